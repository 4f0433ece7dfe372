/* A C program's view of the C interface: the headers compile as C, and the
 * records have the layout the C++ side gives them (fci_layout_test.cpp
 * compares). */
#include <stddef.h>

#include "api/c/fci_assoc.h"
#include "api/c/fci_cont.h"
#include "api/c/fci_handle.h"
#include "api/c/fci_init.h"
#include "api/c/fci_key.h"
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

/* Creates a keyed object of the class near the database under a text key
 * of 12 bytes at the offset, names it in the database, and finds it again
 * by key and by name: 1 when both find the object created, else 0. */
int fciCKeyedAndNamed(unsigned db, unsigned type, int32_t offset) {
    fomHandle scope, made, byKey, byName;
    fciKey key;
    fvId id;
    int found;
    scope.kind = fciKindDB;
    scope.oid.db = (uint16_t)db;
    scope.oid.oc = scope.oid.page = scope.oid.slot = 0;
    key.type = fciKeyString;
    key.attribute = offset;
    key.size = 12;
    key.value = "from C";
    if (!fciCreateKeyObj(type, &scope, &key, &made)) return 0;
    id = fciGetObjId(&made);
    if (!fciNameObj(&made, &scope, "made in C") || !fciCloseObj(&made)) return 0;
    if (!fciLookupKeyObj(&scope, &key, fvcRead, &byKey, type)) return 0;
    if (!fciLookupObj(&scope, "made in C", fvcNoOpen, &byName)) return 0;
    found = fciGetObjId(&byKey).slot == id.slot && fciGetObjId(&byName).slot == id.slot &&
            fciGetObjId(&byName).page == id.page;
    fciCloseObj(&byKey);
    return found;
}

/* Links each target to the source from C and reads the end back: the
 * number of targets the walk then delivers, or -1 when a link failed. */
int fciCLinkAll(fomHandle *source, uint32_t word, fomHandle *targets, int n) {
    int k;
    for (k = 0; k < n; ++k)
        if (fciAddAssoc(source, word, &targets[k]) != 1) return -1;
    for (k = 0; k < n; ++k)
        if (fciIsAssocExist(source, word, &targets[k]) != 1) return -1;
    return fciCCountTargets(source, word);
}

/* Sizes an int array from C to n elements valued 1 to n, then doubles
 * each through a second look-up: the sum of the elements, or -1. */
long fciCFillInts(void *array, unsigned n) {
    int *at = (int *)fciResizeVar(array, n, sizeof(int));
    unsigned k;
    long sum = 0;
    if (at == NULL) return -1;
    for (k = 0; k < n; ++k) at[k] = (int)(k + 1);
    at = (int *)fciGetVar(array, n - 1, sizeof(int));
    if (at == NULL || fciGetVArraySize(array) != n) return -1;
    for (k = 0; k < n; ++k) sum += at[k] *= 2;
    return sum;
}
