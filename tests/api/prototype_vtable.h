// The virtual table a persistent class's prototype carries: the word a
// unit's registration hands the type manager for the class.
#ifndef FV_TESTS_API_PROTOTYPE_VTABLE_H
#define FV_TESTS_API_PROTOTYPE_VTABLE_H

#include <string.h>

#include "api/fpi_obj.h"

template <class T> const void *vtableOf() {
    const T prototype(fvcInternalObj);
    const void *word = nullptr;
    memcpy(&word, &prototype, sizeof word);
    return word;
}

#endif
