/* The public C header's own twins of the handle and identifier types, seen
 * from a C unit that includes nothing else (fci_layout_test.cpp compares
 * them with the kernel's records). */
#include <stddef.h>

#include "fvc.h"

size_t fvcPublicLayout(int which) {
    switch (which) {
    case 0: return sizeof(fomHandle);
    case 1: return offsetof(fomHandle, data);
    case 2: return offsetof(fomHandle, ocb);
    case 3: return offsetof(fomHandle, oid);
    case 4: return sizeof(fvId);
    case 5: return offsetof(fvId, slot);
    case 6: return sizeof(fvShortId);
    case 7: return sizeof(fvMode);
    default: return 0;
    }
}
