/*
 * fom_var: varrays of objects.
 *
 * A varray member of an object is stored in a slot of its own (kind 0x40)
 * in the object's container; the object's member word refers to it. Its
 * bytes are a 32-bit element count and the elements, from byte 4 when an
 * element takes at most 4 bytes (or the varray holds an inline
 * association), else from byte 8. The stored size follows the stored
 * element size, the memory size the memory layout's.
 *
 * Memory form: a varray is used in place only when its memory size is at
 * most its stored size, its elements hold no pointer and its place is
 * 8-aligned; otherwise it lives in zero-filled copy space, like objects.
 * Varray 0 of every object is its association array (fom_assoc.h), whose
 * format is the same in every layout and which is converted here entry by
 * entry when the page has the other byte order.
 *
 * A fomVCB moves between absent (slot 0xFFFF), not opened (0xFFFE, data the
 * stored reference page << 16 | slot) and open (slot, buffer, bytes, on its
 * buffer's chain).
 *
 * Results: 2000, or 0 after a signalled failure. Per session.
 */
#ifndef FV_OBJECTS_FOM_VAR_H
#define FV_OBJECTS_FOM_VAR_H

#include <stddef.h>
#include <stdint.h>

#include "objects/fom_err.h"
#include "objects/fom_ocb.h"
#include "objects/fom_session.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    fomVarrayKind = 0x40,     /* kind byte of a varray's slot */
    fomVarrayHeaderSmall = 4, /* count only */
    fomVarrayHeaderLarge = 8, /* count and a zero word */
    /* Compaction kinds, bits 1-2 of a varray slot's type byte. */
    fomTidyShift = 1,
    fomTidyMask = 0x06,
    fomTidyNone = 0,
    fomTidyAssoc = 1,     /* association entries whose number is 0 */
    fomTidyShortOids = 2, /* short identifiers {0, 0} */
    fomTidyLongOids = 3,  /* long identifiers all zero, from byte 4 */
    /* Directions of the association-array conversion. */
    fomFromPage = 1,
    fomToPage = 2
};

/* Creates the varray's slot near its owner (stored size) and makes it open;
 * memSize 0 means the stored size. A varray that cannot be used in place
 * gets zero-filled copy space of its memory size. */
fomResult fomNewVar(fomVCB *vcb, uint32_t storedSize, uint32_t memSize);
/* Opens a varray that exists but is not opened (2000 at once when open;
 * 2134 when absent): the slot is opened in the owner's mode and its bytes
 * converted to memory form. A failure leaves it not opened. */
fomResult fomOpenVar(fomVCB *vcb, fomSessionData *ws);
/* Resizes the varray's slot; the owner must be open for update (2550). */
fomResult fomResizeVar(fomVCB *vcb, uint32_t storedSize, uint32_t memSize);
/* Deletes the varray's slot (opening it first when not opened); the block
 * becomes absent. The owner must be open for update. */
fomResult fomDeleteVar(fomVCB *vcb);
/* Converts an open varray's elements between the page's machine type and
 * the memory layout (26): into memory, into copy space unless it can be
 * used in place; out of memory, into its place on the page, the copy then
 * released (kept under the block when keepCopy is set, for a hold). The
 * type manager's answer (1000), or 0. */
int fomConvVar(fomVCB *vcb, int fromMachType, int toMachType);
int fomConvVarKeep(fomVCB *vcb, int fromMachType, int toMachType, int keepCopy);
/* Sizes of an open varray; every output may be null. The count is read
 * from its first word, in the page's byte order unless countIsLocal. */
void fomCalculateVarraySize(const fomVCB *vcb, uint32_t *count, uint32_t *storedElemSize,
                            uint32_t *storedSize, uint32_t *memElemSize, uint32_t *memSize,
                            int countIsLocal);
/* Sizes of a varray of count elements of the block's member. */
void fomVarraySizesFor(const fomVCB *vcb, uint32_t count, uint32_t *storedSize, uint32_t *memSize);
/* 1 when the varray can live at its place on the page (see above). */
int fomVarrayInPlace(const fomVCB *vcb, uint32_t storedSize, uint32_t memSize, const void *place);
/* Converts an association array (count, capacity, entries of a 32-bit
 * number and four 16-bit words) between machine types; direction 1 from
 * the page, 2 to the page. */
fomResult fomConvAssoc(const void *unused, void *bytes, int fromMachType, int toMachType,
                       int direction);
fomResult do_convert_assoc(void *bytes, int fromMachType, int toMachType, int direction);
/* Squeezes out the holes of a varray (kinds above) and clears its kind. */
void tidy_assocs(fomVCB *vcb, int kind);
/* The compaction kind of an open varray. */
int fomVarrayTidyKind(const fomVCB *vcb);
/* The open varray's bytes. */
void *fomVarBytes(const fomVCB *vcb);
/* Makes an open varray not opened (stored reference from its buffer's page
 * and its slot) and takes it off its buffer's chain. */
void fomVarMarkNotOpen(fomVCB *vcb);
/* The type manager's view of a varray block, built here, where the block
 * is known: the element size of the VArray it stands for (stored; local
 * into localSize), from its member record in the object's type entry, 0
 * when there is none; isInline set for the VArray of an inline
 * association; and its first element, null when the varray is not open. */
uint32_t ftmGetVArraySize(fomVCB *vcb, uint32_t *localSize);
uint32_t ftmGetVArraySizeInline(fomVCB *vcb, uint32_t *localSize, int *isInline);
void *ftmGetVArrayHead(fomVCB *vcb);

#ifdef __cplusplus
}
#endif

#endif
