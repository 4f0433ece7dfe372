/* A C program's view of the C interface: the headers compile as C, and the
 * records have the layout the C++ side gives them (fci_layout_test.cpp
 * compares). */
#include <stddef.h>

#include "api/c/fci_assoc.h"
#include "api/c/fci_handle.h"
#include "api/c/fci_init.h"
#include "api/c/fci_object.h"
#include "api/c/fci_varray.h"

size_t fciCLayout(int which) {
    switch (which) {
    case 0: return sizeof(fomHandle);
    case 1: return sizeof(fvId);
    case 2: return sizeof(fvShortId);
    case 3: return sizeof(fciIterator);
    case 4: return offsetof(fciIterator, kind);
    case 5: return offsetof(fciIterator, state);
    case 6: return offsetof(fciIterator, classFilter);
    default: return 0;
    }
}

/* Walks an association from C: the number of targets, or -1 when the
 * walk could not start. */
int fciCCountTargets(fomHandle *source, uint32_t word) {
    fciIterator itr;
    int n = 0;
    if (!fciAssocItrInit(source, word, 0, &itr)) return -1;
    while (fciAssocItrNext(&itr)) {
        fvId id = fciGetObjId(&itr.handle);
        if (id.db != 0 && fciGetObjOpenMode(&itr.handle) == 0) ++n;
    }
    return n;
}
