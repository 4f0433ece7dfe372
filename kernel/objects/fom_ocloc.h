/*
 * fom_ocloc: containers controlled by partitions.
 *
 * A container of a database may be controlled by an autonomous partition:
 * its pages then live in the partition's system database file under a
 * physical number of that file, and a location record (catalog class 13,
 * key db << 16 | container) in the partition's catalog ties the container
 * (db, container) to that number. The containers of database 1 have such
 * a record, and an image, in every partition.
 *
 * Physical numbers of a partition's system database come from that
 * database's root: the counter of its highest container id (shared with
 * its own containers, at most 32766) and a free list of released numbers
 * (its varray of u32). A released number equal to the counter lowers the
 * counter; any other joins the list; allocation takes the last number of
 * the list first.
 *
 * User varrays are counted arrays in a catalog object's varray: a u32
 * count of used entries, then the entries, from byte 4 for elements of at
 * most 4 bytes and byte 8 for larger ones; their capacity is what the
 * varray's size holds.
 *
 * Results: 2000 done, 2001 absent where said, 0 after a signalled failure.
 * A move or a replication that fails after it began changing records or
 * containers signals 2589 and aborts the transaction.
 */
#ifndef FV_OBJECTS_FOM_OCLOC_H
#define FV_OBJECTS_FOM_OCLOC_H

#include <stdint.h>
#include <stdio.h>

#include "objects/fom.h"
#include "objects/fom_err.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    fomUserVarMinimum = 3,   /* entries a user varray keeps when it shrinks */
    fomUserVarFirstRoom = 3, /* entries a new list is made with */
    fomMaxPhysicalOc = 32766
};

/* ---- User varrays (the varray must exist; it is opened when not open) ---------------- */

uint32_t fomUserVarNumEntries(fomVCB *vcb);
void *fomUserVarData(fomVCB *vcb, uint32_t elemSize);
/* Creates the varray with room for capacity entries and count 0. */
fomResult fomAllocateUserVar(fomVCB *vcb, uint32_t capacity, uint32_t elemSize);
/* Sets the count to n, growing to header + size * (n * 1.5 + 1) when n
 * entries do not fit, shrinking to header + size * (n + 1) when they fill
 * less than half and n + 1 is at least minimum. */
fomResult fomSizeUserVar(fomVCB *vcb, uint32_t n, uint32_t elemSize, uint32_t minimum);
/* Makes the byte size exactly header + n * size (count n); nothing changes
 * when it already is. */
fomResult fomSizeUserVarExact(fomVCB *vcb, uint32_t n, uint32_t elemSize);
/* The byte size of an open varray. */
uint32_t fomUserVarBytes(fomVCB *vcb);

/* ---- Location records ------------------------------------------------------------------ */

/* A location record of (db, container) in partition's catalog with a new
 * physical number; the partition counts db in its database references.
 * The partition's catalog container is opened and closed here. */
fomResult fomCreateMovedOCEntry(uint16_t partition, uint16_t db, uint16_t container,
                                uint32_t *physical);
/* As fomCreateMovedOCEntry, naming the record name (may be null or empty)
 * in the scope {partition, 1, 0, db}. */
fomResult fomCreateNamedOCEntry(uint16_t partition, uint16_t db, uint16_t container,
                                const char *name, uint32_t *physical);
/* Re-creates a deleted location record with its old physical number
 * (taken off the free list) and name: the undo of a deletion. */
fomResult fomUndoDeleteOCLoc(uint16_t partition, uint16_t db, uint16_t container, uint32_t physical,
                             const char *name);
/* Deletes the record, frees its number (handed back), counts db down in
 * the partition's database references and the partition down in db's
 * partition references. */
fomResult fomDeleteMovedOCEntry(uint16_t partition, uint16_t db, uint16_t container,
                                uint32_t *physical);
/* As fomDeleteMovedOCEntry in the boot partition, leaving db's partition
 * references alone (a container of database 1). */
fomResult fomDeleteGlobalMovedOCEntry(uint16_t db, uint16_t container, uint32_t *physical);
/* As fomDeleteMovedOCEntry keeping db's partition references; physical
 * may be null. */
fomResult fomDeleteOCLocKeepRefs(uint16_t partition, uint16_t db, uint16_t container,
                                 uint32_t *physical);
/* The undo of a creation: fomDeleteOCLocKeepRefs without the number. */
fomResult fomUndoCreateOCLoc(uint16_t partition, uint16_t db, uint16_t container);
/* Opens partition's catalog container (mode) and the record; the catalog
 * container is closed again when the record is absent (2001) or on a
 * failure. */
fomResult fomOpenOCLoc(uint16_t partition, uint16_t db, uint16_t container, fomHandle *out,
                       uint8_t mode);
/* The physical number in the partition's record: 2000, 2001 absent, 0. */
fomResult fomGetPhysOcNum(uint16_t partition, uint16_t db, uint16_t container, uint32_t *physical);

/* ---- Moves and images ------------------------------------------------------------------ */

/* Moves control of (db, container) to target (0: back into the database's
 * own file). 2588 for container 1, 2162 when it is there already: nothing
 * changes. */
fomResult fomMoveOC(uint16_t db, uint16_t container, uint16_t target);
fomResult fomReturnOC(uint16_t db, uint16_t container);
/* Copies (db, container) into partition's system database as its image
 * (replacing an earlier one). 2168 for partition 0, 2162 for the
 * container's own file. */
fomResult fomReplOC(uint16_t db, uint16_t container, uint16_t partition);

/* ---- Dumps ----------------------------------------------------------------------------- */

/* "FreeOCIDs:" and each number one level deeper (the list may be absent). */
void fomDoPrintFreeOCIDs(FILE *stream, fomVCB *list, int indent);
void fomPrintFreeOCIDs(fomVCB *list);

#ifdef __cplusplus
}
#endif

#endif
