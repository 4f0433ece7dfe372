/* The public C header's own twins of the handle and identifier types, seen
 * from a C unit that includes nothing else (fci_layout_test.cpp compares
 * them with the kernel's records), and its iterator record. */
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
    case 8: return sizeof(fciIterator);
    case 9: return offsetof(fciIterator, kind);
    case 10: return offsetof(fciIterator, state);
    case 11: return offsetof(fciIterator, classFilter);
    case 12: return offsetof(fomItHandle, predicate);
    case 13: return offsetof(fomItHandle, level);
    default: return 0;
    }
}
