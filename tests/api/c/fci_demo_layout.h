/*
 * The demo's two classes as a C program sees them: plain structs of the
 * classes' memory layout (an object's data as fciGetObjVM gives it). The
 * base object is its virtual-table pointer and its header word; a
 * reference is an identifier; an array member holds its array's value for
 * the fciVar functions. fci_demo_layout_unit.c reports these offsets as a
 * C compiler lays them out, for a C++ unit to compare with the classes.
 */
#ifndef FV_TESTS_API_C_FCI_DEMO_LAYOUT_H
#define FV_TESTS_API_C_FCI_DEMO_LAYOUT_H

#include <stddef.h>
#include <stdint.h>

#include "fvc.h"

/* Schema 16, classes 1 and 2. */
#define FCI_DEMO_SUPPLIER_TYPE ((16u << 16) | 1u)
#define FCI_DEMO_PART_TYPE ((16u << 16) | 2u)

typedef struct fciDemoSupplier {
    void *vptr;
    uint64_t header;
    int32_t code;
    int32_t rating;
    char name[24];
} fciDemoSupplier;

typedef struct fciDemoPart {
    void *vptr;
    uint64_t header;
    int32_t serial;
    int32_t weight;
    int64_t stamp;
    fvId supplier;
    void *values; /* an array of int32_t */
    char label[52];
} fciDemoPart;

#ifdef __cplusplus
extern "C" {
#endif
/* Offsets and sizes of the structs above as the C unit sees them: the
 * supplier's size, code, rating and name, then the part's size, serial,
 * weight, stamp, supplier, values and label (which 0 to 10); 0 past them. */
size_t fciDemoLayout(int which);
#ifdef __cplusplus
}
#endif

#endif
