/*
 * fom_assoc: association arrays of objects.
 *
 * Varray 0 of every object is its association array: its end of every
 * association that is not kept in an inline member, and of the system
 * associations (names, versions, check-outs). The array is
 *
 *   count     u32   entries in use, holes included
 *   capacity  u32   entries the varray holds
 *   entries   capacity x 12 bytes: a u32 association number, then the
 *                   associated object's identifier (four u16)
 *
 * in every layout alike (only the byte order of a page can differ, see
 * fom_var.h). Entries are matched on the low 30 bits of their numbers. A
 * removed entry becomes a hole (number 0, database 0), and the count drops
 * only when the last entry goes; holes are squeezed out when the array is
 * shut down (compaction kind 1). The inverse of a number exchanges the
 * ends 1 and 2, the to-one bits 28 and 29 and the per-end flags 30 and 31;
 * end 3 is one-way and has no inverse entry.
 *
 * Changes need the owner open for update (it is upgraded), and for a
 * two-way association the other object too (opened here when closed, and
 * closed again). Results: 2000, or 0 after a signalled failure.
 */
#ifndef FV_OBJECTS_FOM_ASSOC_H
#define FV_OBJECTS_FOM_ASSOC_H

#include <stdint.h>

#include "objects/fom.h"
#include "objects/fom_err.h"
#include "objects/fom_ocb.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    fomAssocDefaultCapacity = 6,   /* entries of a first array without a declared size */
    fomAssocLargeCapacity = 31999, /* above it an array grows by 3000 entries */
    fomAssocLargeGrowth = 3000,
    fomAssocMatchMask = 0x3FFFFFFF,
    fomAssocPropagates = 0x40000000, /* bit 30: this end propagates */
    /* Type bits of the association varray's slot. */
    fomAssocTypePropagation = 0x18,
    fomAssocTypeHasPropagation = 0x10,
    fomAssocTypeVersioning = 0x20,
    /* The container information word of fsmSetOcInfo. */
    fomOcInfoOtherContainer = 2,
    fomOcInfoOtherDatabase = 3,
    /* System associations of names: the object is a scope in which the
     * entry's object is named; the object is named in the entry's scope. */
    fomAssocScopeOfNamed = 0x080003EC,
    fomAssocNamedInScope = 0x040003EC,
    /* Modes of fomDAOne. */
    fomDAOneEvery = 0, /* remove every entry of the number, each with its inverse */
    fomDAOneFirst = 1, /* remove the first one */
    fomDAOneTest = 2,  /* only test: 1 when one exists */
    /* Modes of fomDAAll. */
    fomDAAllEveryone = 1,         /* every association */
    fomDAAllLeavingContainer = 2, /* all but those to the object's own container */
    fomDAAllLeavingDatabase = 3,  /* all but those within its database */
    fomDAAllNamesOnly = 4         /* only names (0 or below: all but names) */
};

/* The number stored on the other object. */
uint32_t fomInverseAssoc(uint32_t number);
/* 1 when the association is one-way (end 3). */
int fomIsOneWayAssoc(uint32_t number);

/* Adds one entry to the array of the block's owner (no inverse). */
fomResult fomAssoc1(uint32_t number, fomVCB *array, const fsmOID *target);
/* Adds the entry and, unless one-way, the inverse entry on the target. */
fomResult fomAssocObj(uint32_t number, fomVCB *array, const fomHandle *target);
/* *exists := 1 when an entry of the number and the target is present. */
fomResult fomAssocObjExists(uint32_t number, fomVCB *array, const fomHandle *target,
                            uint32_t *exists);
/* Removes matching entries of one array (maximum 0: all). */
fomResult fomDAssoc(uint32_t number, fomVCB *array, const fsmOID *target, uint32_t maximum);
fomResult fomDAssoc1(uint32_t number, fomVCB *array, const fsmOID *target);
/* Removes matching entries on both sides. */
fomResult fomDAssocObjAll(uint32_t number, fomVCB *array, const fomHandle *target,
                          uint32_t maximum);
fomResult fomDAssocObj(uint32_t number, fomVCB *array, const fomHandle *target);
/* Mode 2: 1 when an entry of the number exists (2000 when none); mode 1:
 * removes the first such entry on both sides; mode 0: all of them. */
fomResult fomDAOne(fomVCB *array, uint32_t number, int mode);
/* Removes every entry of the number on both sides. */
fomResult fomDAAllT(fomVCB *array, uint32_t number);
/* Removes the associations of an object being deleted (modes above): the
 * entries of its array, with the names they stand for, and then, unless
 * only names go, its inline association members. */
fomResult fomDAAll(fomVCB *array, int mode);

/* Entries of an association array for the object manager's other
 * modules: the count (0 when absent; the array is opened when needed, 0
 * when it cannot be), entry i's number and target, and clearing entry i
 * without inverse work (a hole; the count drops when it was the last). */
uint32_t fomAssocCount(fomVCB *array);
void fomAssocEntryAt(fomVCB *array, uint32_t i, uint32_t *number, fsmOID *target);
void fomAssocClearEntry(fomVCB *array, uint32_t i);
/* Raises the owner container's information word for a link from owner to
 * target: 3 to another database, 2 to another container; the catalog
 * container (1) keeps none. The storage manager's answer as 2000 or 0. */
fomResult fomNoteLinkTarget(const fsmOID *owner, const fsmOID *target);
/* The owner of an association array (or of an inline member) open for
 * update: 2000, or 0 for a null owner or a failed upgrade. */
fomResult fomOwnerForUpdate(fomOCB *owner);
/* The other end of a link, open for update: a closed target is opened into
 * *out (*openedHere becomes 1; the caller closes it), an open one is
 * copied into *out and upgraded. 2000 or 0. */
fomResult fomOpenLinkEnd(const fomHandle *target, fomHandle *out, int *openedHere);

/* The inline members of a deleted object (fom_inline.h; the names an entry
 * stands for go through fom_name.h): fomIDAssocAll_option and
 * fomEDAssocAll_option remove the links of an inline to-many member (its
 * varray block) or clear an inline to-one member, with the relation code
 * of the member's kind and the option
 * (fomDAAll's mode). 2000, or 0 after a signalled failure. */
int fomIDAssocAll_option(uint32_t number, fomVCB *array, int code, int option);
int fomEDAssocAll_option(uint32_t number, void *object, void *field, int code, int option);

#ifdef __cplusplus
}
#endif

#endif
