/*
 * fsm_copy: copy space and copied-out objects.
 *
 * An open object whose in-memory form does not fit its place on the page
 * lives in the session's copy space: the page keeps the object's slot, the
 * slot (or, for a large object, the page) is marked copied out, and the
 * first 8 bytes of the object's place on the page hold the address of the
 * copy (every body is a multiple of 8 and at least 8 bytes long, so the
 * address fits; it is read and written only through the two helpers
 * below, never as an aligned word).
 *
 * Copy space allocates small blocks from size bins of fixed-size slots;
 * each bin is a list of regions of up to 128 slots tracked by a bitmap;
 * blocks of 16384 bytes or more get a region of their own. Every region is
 * also a memory range of the session (kind 2), so that the cache can tell
 * copy space from page memory. Blocks are 8-aligned and zero-filled.
 *
 * Copy space belongs to one session; nothing is locked.
 */
#ifndef FV_STORAGE_FSM_COPY_H
#define FV_STORAGE_FSM_COPY_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "storage/base/fsm_err.h"
#include "storage/base/fsm_handle.h"
#include "storage/base/fsm_session.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsmSessionData fsmSessionData;

enum {
    fsmCopyLargeBin = 9,
    fsmCopyRegionSlots = 128,    /* slots of a region of small slot sizes */
    fsmCopyRegionBytes = 131072, /* bytes of a region of large slot sizes */
    fsmCopiedOutMark = 0x10      /* slot flag, or page flag for a large object */
};

/* Slot sizes of bins 0 to 8: 64 to 16384. */
extern const size_t fsmCopyBinSizes[fsmCopyLargeBin];

typedef struct fsmCopyRegion {
    int slotCount;
    uint32_t bitmap[4]; /* bit i of word i / 32: slot i in use */
    uint8_t *memory;
    struct fsmCopyRegion *next; /* next region of the same bin */
} fsmCopyRegion;

/* The bin of a request: the first whose slot size is greater than size,
 * or 9 from 16384 bytes on. */
int fsmCopyBinOf(size_t size);

/* A zero-filled block of at least size bytes, or null (4509 signalled). */
void *fsmAllocateCopySpace(size_t size);
/* Gives a block back; size must be the one it was allocated with. */
void fsmDeallocateCopySpace(void *block, size_t size);
/* Releases every region of every bin. */
void fsmReleaseCopySpace(fsmSessionData *session);

/* The copy address kept at an object's place on the page. */
void *fsmGetCopyAddress(const void *place);
void fsmSetCopyAddress(void *place, const void *copy);

/* Sets the copied-out mark, stores copy at the object's place and makes it
 * the handle's object address. */
void fsmMarkCopiedOut(fsmHandle *handle, void *copy);
/* Clears the mark; the place on the page becomes the handle's object
 * address again, and is returned. */
void *fsmMarkCopiedBack(fsmHandle *handle);
/* The object's place on its page (page + slot offset, or page + half a
 * page for slot 0), copied out or not. */
void *fsmGetOnPageLocation(const fsmHandle *handle);
/* The copied-out mark: 0x10 or 0. */
int fsmIsObjectCopiedOutP(const fsmHandle *handle, const fsmSessionData *session);
/* Moves a copied-out object to a block of newSize rounded up to a multiple
 * of 8 (at least 8), copying the smaller size; 4000, or 0 after 4509 with
 * nothing changed. */
fsmResult fsmResizeCopyOutRegion(void *object, fsmBC *pBc, int slot, size_t oldSize, size_t newSize,
                                 fsmHandle *handle);

/* Prints the bins (regions, used and free slots) to out. */
void fsmPrintCopySpace(FILE *out);

#ifdef __cplusplus
}
#endif

#endif
