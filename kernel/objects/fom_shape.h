/*
 * fom_shape: bringing an object of an older shape up to the latest shape of
 * its class while it is activated, by running the shaping program the type
 * manager builds (ftmGetShapingProg, types/ftm.h).
 *
 * The program runs over the object's old bytes and a zero-filled block of
 * the latest shape's memory size, both in the memory layout (type 26), and
 * over the object's varrays and association array. Varray members of the
 * new bytes hold the new control block's fomVCBs (all absent at the start);
 * a kept varray passes from the old block to the new one, a varray whose
 * elements change is rewritten.
 *
 * Two ways to run: for an object opened in an update transaction the
 * rewritten varrays are written to their slots (makeVCBResize), dropped
 * varrays deleted, and the object's slot is resized afterwards by the
 * caller; in memory only (a read transaction) the page is left as it was:
 * a rewritten varray lives in copy space only (makeVCBAsCopiedOut: its
 * block's slot is fomVarrayInMemory and it is released when its owner is
 * shut down), dropped varrays are left in place, and the old varrays read
 * are shut down back to their pages by the caller.
 *
 * Results: 2000, or 0 after a failure (signalled where the failure has a
 * message; an opcode outside the table and a bound exceeded fail without
 * one, and the activation then signals 2631). A run that fails after it
 * wrote or deleted a varray on a page makes the transaction abort
 * (fsmMustAbort): the object and its varrays would no longer agree. Per
 * session.
 */
#ifndef FV_OBJECTS_FOM_SHAPE_H
#define FV_OBJECTS_FOM_SHAPE_H

#include <stddef.h>
#include <stdint.h>

#include "objects/fom_err.h"
#include "objects/fom_ocb.h"
#include "storage/base/fsm_handle.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ftmEntry ftmEntry;
typedef struct ftmShapingProg ftmShapingProg;

/* Levels of a run: the object itself, or an embedded struct or varray
 * element run by a nested program. */
enum { fomShapeTopLevel = 222, fomShapeNestedLevel = 111 };

/* The association array being rebuilt for one object, shared by the nested
 * runs of its program: the old array's block and bytes (null when the
 * object had none), the new object's block, the rebuilt array (null until a
 * step needs it; copy space of fomCopySize(its size)) and its state. */
typedef struct fomDynamicAssoc {
    fomVCB *oldVcb;
    uint8_t *oldArray;
    fomVCB *newVcb;
    uint8_t *rebuilt;
    uint8_t changed;        /* entries were added, cleared or renumbered */
    uint8_t propagating;    /* an entry took a number of a propagating association */
    uint8_t written;        /* the rebuilt array became the new object's array */
    uint8_t storageChanged; /* a varray was written or deleted on its page */
} fomDynamicAssoc;

/* Reshapes an object from oldShape to newShape (its latest shape): gets the
 * program (anything but 1000 with a program: 2633 with the old type number)
 * and runs it at top level with the two memory sizes as bounds. oldOcb is
 * the object's control block in the old shape, whose group oldBytes holds;
 * newBytes holds the group of the new control block. 2000 or 0. */
fomResult fomConvertObjShape(const fsmOID *oid, fomOCB *oldOcb, ftmEntry *oldShape,
                             ftmEntry *newShape, void *oldBytes, void *newBytes, int inMemoryOnly);

/* Runs a program over old and new bytes (bounds 0: no limit). At top level
 * (fomShapeTopLevel) the association array is opened and rebuilt here and
 * dynamic is ignored; a nested run shares the caller's. 2000 or 0. */
fomResult fomExecuteShapingProg(const fsmOID *oid, fomOCB *oldOcb, void *oldBytes, void *newBytes,
                                uint32_t oldBound, uint32_t newBound, const ftmShapingProg *prog,
                                int inMemoryOnly, int level, fomDynamicAssoc *dynamic);

/* Converts one value between basic layout types (INT8, INT16, INT32,
 * FLOAT32, FLOAT64, INT64; bit 27 of a type word marks it unsigned):
 * integers widen with sign or zero extension and narrow by truncation,
 * floating values become integers by truncation toward zero (NaN gives 0,
 * values beyond the 64-bit range the nearest end). 2000, or 0 for another
 * type. */
fomResult fomConvPrimitive(const void *source, void *target, uint32_t sourceType,
                           uint32_t targetType);

/* Puts new varray bytes (copy space of fomCopySize(length)) into the new
 * member's block: with an open old block the new one takes its slot, which
 * is resized to storedSize; without one (null or absent) a new varray is
 * created. The bytes end in the slot or as its copy (they are released
 * when copied in). 2000, or 0 (the bytes are released). */
fomResult makeVCBResize(fomVCB *oldVcb, fomVCB *newVcb, void *bytes, uint32_t length,
                        uint32_t storedSize);
/* Makes new varray bytes the in-memory form of the new member without
 * touching the page: the block holds them in copy space only (slot
 * fomVarrayInMemory). The old block is left as it is. 2000. */
fomResult makeVCBAsCopiedOut(fomOCB *ocb, fomVCB *oldVcb, fomVCB *newVcb, void *bytes);

/* Releases the copy of a varray held in memory only; the block becomes
 * absent. */
void fomReleaseInMemoryVarray(fomVCB *vcb);

#ifdef __cplusplus
}
#endif

#endif
