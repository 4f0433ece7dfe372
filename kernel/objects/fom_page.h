/*
 * fom_page: the page callbacks and the shut-down of objects.
 *
 * Active objects and open varrays of a page buffer are in memory form:
 * copies in copy space (or, for a varray that fits and holds no pointer,
 * its place on the page) with virtual-table words and fomVCB pointers.
 * Before the storage manager reuses, writes or drops a buffer it calls
 * the object manager (fom.h: fomSavePage, fomAbortPage,
 * fomIsPageAvailable, fomHoldPage, fomUnholdPage) so that the page is put
 * back into disk form:
 *
 *   shut-down  for each object: its varray members get their stored form
 *              {page, slot}; its place on the page is zeroed for its stored
 *              length, the copy converted into it (memory layout to the
 *              page's machine type), word 0 set to the type number in the
 *              page's byte order; the copy is released, the slot marked
 *              copied back and closed, the control blocks freed. Padding
 *              and pointer-table slots are therefore 0 on the page.
 *   discard    a clean page (save kind 2) or an aborted one drops its
 *              control blocks and copies without converting: its buffer
 *              is given up anyway.
 *   hold       a write in the middle of a transaction: the page is put in
 *              disk form, but every copy is kept (in the session's
 *              copy-space table) and every varray block pushed on the
 *              session's stack. Unhold reuses the kept copies unconverted,
 *              restoring only word 0 and the varray words, so live 64-bit
 *              pointers in the copies survive the write. One page at a
 *              time per session.
 *
 * Results: 2000, or 0 after a signalled failure; fomIsPageAvailable 1 or 0.
 * Per session; nothing is locked.
 */
#ifndef FV_OBJECTS_FOM_PAGE_H
#define FV_OBJECTS_FOM_PAGE_H

#include <stdint.h>

#include "objects/fom.h"
#include "objects/fom_err.h"
#include "objects/fom_ocb.h"
#include "objects/fom_session.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsmSessionData fsmSessionData;

/* Shut-down flags. */
enum {
    fomShutCleanDrop = 1, /* a clean page or varray may be dropped without conversion */
    fomShutForce = 2,     /* objects still open are closed by force */
    fomShutHold = 4,      /* disk form for a write; control blocks and copies kept */
    fomShutDiscard = 8    /* drop everything without conversion */
};

/* Shuts one object down (its last close): disk form, slot closed, control
 * blocks freed. */
fomResult fomShutdownObject(fomOCB *ocb, fomSessionData *ws, fsmSessionData *sws);
fomResult shutdown_page(fsmBC *pBc, int flags, fomVCBStack *stack);
fomResult shutdown_object(fomOCB *ocb, int flags, fomVCBStack *stack, fomSessionData *ws);
fomResult shutdown_varray(fomVCB *vcb, int flags, fomSessionData *ws);
fomResult discard_page(fsmBC *pBc, int flags, fomSessionData *ws);
/* Keeps a copy during a hold under its control block (an fomOCB or
 * fomVCB address); takes it back (null when none was kept). */
fomResult fomSaveCopySpace(const void *block, void *copy);
void *fomRestoreCopySpace(const void *block);
/* Consistency of a page's control blocks when the session checks every
 * page (2702 after printing each fault), else 2000. */
fomResult fomCheckPage(fsmBC *pBc);
/* Counts one debugging error. */
void fomDebugError(void);

/* Process-wide debugging counters (0 at start). */
extern int check_page_event_counter;
extern int check_page_target_event;
extern int om_debug_total_errors;

#ifdef __cplusplus
}
#endif

#endif
