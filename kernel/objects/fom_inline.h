/*
 * fom_inline: associations kept in members of the object (inline), their
 * inverses, and the treatment of inverses when an object is copied,
 * versioned or moved.
 *
 * Stored forms in the owner's memory copy:
 *
 *   long to-one    8-byte member   the target's identifier {db, oc, page, slot};
 *                                  page 0 is no link
 *   short to-one   4-byte member   {page, slot} in the owner's db and container
 *   long to-many   varray member   u32 count, then 8-byte identifiers
 *   short to-many  varray member   u32 count, then 4-byte {page, slot}
 *
 * A removed element is zeroed whole (a hole) and the count drops only when
 * the last counted element goes; the varray's compaction kind (3 long, 2
 * short) squeezes holes out when it is shut down. A to-many varray's
 * capacity is its byte size less 4, over the element size.
 *
 * The relation code names the width and both ends' cardinalities:
 *
 *   long  1 one/one  2 many/one  3 one/many  4 many/many  5 one/-  6 many/-
 *   short 7 one/one  8 many/one  9 one/many 10 many/many 11 one/- 12 many/-
 *
 * (this end first; "-" is a one-way association). Short links stay inside
 * the owner's container: a short link to another container is refused
 * with 2534 and nothing changes.
 *
 * Every change needs the owner open for update (it is upgraded). A target
 * given closed is opened for update and closed again; an open handle
 * without an object is refused. A failed inverse removal (2542) marks the
 * transaction for abort, so that a one-sided link is never committed.
 *
 * Results: 2000, or 0 after a signalled failure, unless a call says else.
 */
#ifndef FV_OBJECTS_FOM_INLINE_H
#define FV_OBJECTS_FOM_INLINE_H

#include <stdint.h>

#include "objects/fom.h"
#include "objects/fom_err.h"
#include "objects/fom_ocb.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ftmAssocShape ftmAssocShape;
typedef struct ftmEntry ftmEntry;

/* Relation codes. */
enum fomInlineRelation {
    fomRelLongOneOne = 1,
    fomRelLongManyOne = 2,
    fomRelLongOneMany = 3,
    fomRelLongManyMany = 4,
    fomRelLongOneNone = 5,
    fomRelLongManyNone = 6,
    fomRelShortOneOne = 7,
    fomRelShortManyOne = 8,
    fomRelShortOneMany = 9,
    fomRelShortManyMany = 10,
    fomRelShortOneNone = 11,
    fomRelShortManyNone = 12,
    fomRelShortBase = 6 /* a short code is the long one plus 6 */
};

enum {
    fomInlineLongSize = 8,
    fomInlineShortSize = 4,
    fomInlineHeader = 4,
    /* Options of the remove-all calls. */
    fomInlineSkipContainer = 2, /* targets in the owner's container keep their inverse */
    fomInlineSkipDatabase = 3,  /* targets in the owner's database keep their inverse */
    fomInlineAllTargets = 9
};

/* ---- One end, no inverse work ---------------------------------------------------- */

/* Appends the target to the owner's to-many varray, creating it (its
 * declared initial size, 6 when none) or growing it as needed. */
fomResult fomIAssoc1(uint32_t number, fomVCB *array, const fsmOID *target, int isLong);
/* Stores the target in the owner's to-one field. */
fomResult fomEAssoc1(void *owner, void *field, const fsmOID *target, int isLong);
/* Removes up to count occurrences (0: all) of the target; 2000 even when
 * none was there. */
fomResult fomIDAssoc1(fomVCB *array, const fsmOID *target, uint32_t count, int isLong);
/* Clears the owner's to-one field. */
fomResult fomEDAssoc1(void *owner, void *field, const fsmOID *target, int isLong);
/* 1 and *index when the target occurs at or after start, else 0. */
int fomIFindAssoc1(fomVCB *array, const fsmOID *target, int isLong, uint32_t start,
                   uint32_t *index);

/* ---- Both ends --------------------------------------------------------------------- */

fomResult fomIAssocObj(uint32_t number, fomVCB *array, const fomHandle *target, int code);
fomResult fomEAssocObj(uint32_t number, void *owner, void *field, const fomHandle *target,
                       int code);
fomResult fomIDAssocObj(uint32_t number, fomVCB *array, const fomHandle *target, uint32_t count,
                        int code);
fomResult fomEDAssocObj(uint32_t number, void *owner, void *field, const fomHandle *target,
                        int code);
/* Removes every link of a to-many member (option 9) and deletes the
 * varray; options 2 and 3 (fom_assoc.h fomDAAll modes) leave targets in
 * the owner's container or database alone. fomIDAssocAll_option and
 * fomEDAssocAll_option are declared in fom_assoc.h. */
fomResult fomIDAssocAll(uint32_t number, fomVCB *array, int code);
fomResult fomEDAssocAll(uint32_t number, void *owner, void *field, int code);

/* ---- Tests (1 or 0) --------------------------------------------------------------- */

int fomIAssocExists(fomVCB *array, const fomHandle *target, int isLong);
int fomIAssocPresent(fomVCB *array, int isLong);

/* ---- Copy, versioning and move ----------------------------------------------------- */

/* 2000 when the object may be placed near the handle: always within its
 * container, and from container 2 to the default container of its
 * database; elsewhere only when no short inline association of its class
 * must follow it (copy mode 2 or 3). Else 2534 and 0. */
fomResult fomIECpMvOK(const fomHandle *source, const fomHandle *nearHandle);
/* Applies each inline association's copy mode (which 1) or versioning
 * mode (else) to the copy of the source. */
fomResult fomIECopyInv(const fomHandle *source, const fomHandle *copy, int which);
/* Points the inverses of the object's bidirectional inline associations at
 * it (after a move). */
fomResult fomIEMoveInv(const fomHandle *object);
/* The per-association steps of the two calls above. owner is the object's
 * bytes; array its to-many varray; field its to-one member. */
fomResult fomIDrop(const ftmAssocShape *assoc, fomVCB *array);
fomResult fomEDrop(const ftmAssocShape *assoc, void *owner, void *field);
fomResult fomICopyInv(const ftmAssocShape *assoc, fomVCB *array);
fomResult fomECopyInv(const ftmAssocShape *assoc, void *owner, void *field);
fomResult fomIMoveInv(const ftmAssocShape *assoc, fomVCB *array);
fomResult fomEMoveInv(const ftmAssocShape *assoc, void *owner, void *field);

/* ---- Reference validation after a schema upgrade ---------------------------------- */

/* Clears the object's references (association entries, reference members
 * and varrays of references) whose target is not a valid object of the
 * class at the other end. */
fomResult fomValidateRefs(fomOCB *ocb, const ftmEntry *shape);
/* Clears entries of the default association array whose target is not a
 * valid object, whose number is unknown, or whose target is outside the
 * association's other-end class. */
fomResult fomMakeDAssocValid(fomVCB *array);
/* 2000 when the object is of the class or derives from it, else 0 (no
 * signal). */
fomResult fomOidInAssocDomain(const fsmOID *oid, const ftmEntry *cls);
/* Clears entries of the default association array whose target is not a
 * valid object. */
fomResult fomPurgeAssoc(fomVCB *array);

#ifdef __cplusplus
}
#endif

#endif
