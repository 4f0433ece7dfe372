/*
 * fsm_iter: iterating over the objects of a container and over the objects
 * an index scan delivers.
 *
 * A container scan walks the logical pages of the container's page map
 * (forward from page 1, or backward from the last page) and their slots
 * (up from 1, or down from highSlot), from a cursor kept by the caller: an
 * identifier (slot 0 with a page stands for the place before that page's
 * first slot) and the buffer of the page last returned. Pages without a
 * page-map entry are skipped without being fetched; index pages are
 * skipped. Free slots, varrays and named objects (kind bit 6) and moved
 * bodies never appear by themselves: a redirected object appears once, at
 * its home slot's place, with the handle on its moved body.
 *
 * In update mode (2) an object whose type the deleted-type test accepts is
 * handed to the delete callback and skipped. Each call resumes from the
 * cursor; a scan has no state of its own. Per session; the only lock is
 * the one taken when a mode-2 scan takes the container for update.
 */
#ifndef FV_STORAGE_FSM_ITER_H
#define FV_STORAGE_FSM_ITER_H

#include <stdint.h>

#include "storage/base/fsm_err.h"
#include "storage/base/fsm_handle.h"
#include "storage/objects/fsm_key.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsmBC fsmBC;
typedef struct fsmSessionData fsmSessionData;
typedef struct fimIndexDesc fimDesc;

/* The deleted-type test (non-zero low byte: the type was deleted) and the
 * delete callback (non-zero: deleted). */
typedef int (*fsmDeletedTypeTest)(uint32_t typeNumber);
typedef int (*fsmDeleteCallback)(fsmHandle *handle);

enum {
    fsmScanFind = 0,   /* find only */
    fsmScanRead = 1,   /* open for reading */
    fsmScanUpdate = 2, /* open for update */
    fsmScanForward = 1,
    fsmScanBackward = -1
};

/* The next object of the scan after *cursor (from the start when start is
 * set) in direction +1 or -1 that `test` accepts for `wanted` (every
 * object when test is null). *cursor and *cursorBuf are advanced to it;
 * *open tells whether it was open already. In modes 1 and 2 the object is
 * opened and its buffer pinned (the caller closes it). 4000 found, 4001
 * found and already open (no pin), 4002 end, 0 failure (4532 on a
 * continuing call whose container is not open, and 4020 in the last-status
 * word). */
fsmResult fsmNextObj(int mode, fsmHandle *handle, fsmTypeTest test, fsmDeletedTypeTest deleted,
                     fsmDeleteCallback deleteObject, uint32_t wanted, fsmBC **cursorBuf, int *open,
                     fsmOID *cursor, int direction, int start, fsmSessionData *ws);

/* The next object of an index scan whose type `test` accepts for `wanted`
 * (every object when test is null); the iterator is the scan's index
 * descriptor (index/fim.h). The first argument is not read. 4000
 * with *oid, 4002 at the end (remembered in the iterator: later calls
 * answer 4002 at once), 0 failure. */
fsmResult fsmNextIObj(const void *unused, fsmTypeTest test, uint32_t wanted, fsmOID *oid,
                      fimDesc *iterator, int start);

/* Tests slot `slot` of the buffer's page for a scan: 4000 accepted (the
 * handle filled, *typeWord and *open given), 4020 skipped, 4023 deleted by
 * the callback, 0 failure. */
fsmResult check_obj(fsmBC *pBc, int slot, fsmTypeTest test, uint32_t wanted,
                    fsmDeletedTypeTest deleted, fsmDeleteCallback deleteObject, int mode,
                    fsmHandle *handle, int *open, uint32_t *typeWord);

/* The moved body of the redirected slot: its page fetched for reading
 * (pinned) and its slot. 4000, or 0. */
fsmResult get_child(fsmBC *pBc, int slot, fsmBC **childBuf, int *childSlot);

#ifdef __cplusplus
}
#endif

#endif
