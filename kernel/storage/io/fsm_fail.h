/*
 * fsm_fail: failure processing of replicated databases.
 *
 * When an operation on one image of a database fails, the image's failure
 * is turned into a view action: the image leaves the view, or a newer view
 * is fetched or forced, a new closest image is chosen and the caller goes
 * on. Only a database with a single image and no tie-breaker, or a failed
 * negotiation, makes the failure final. Every entry returns 0 at once while
 * the session's internal-error latch is closed.
 */
#ifndef FV_STORAGE_FSM_FAIL_H
#define FV_STORAGE_FSM_FAIL_H

#include <stdint.h>

#include "storage/base/fsm_err.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsmFileDesc fsmFileDesc;
typedef struct fsmFileReplDesc fsmFileReplDesc;

/* Kinds of failed operation; the write kind changes the action step. (The
 * result word fsmFailure, 0, is another thing: fsm_err.h.) */
typedef enum fsmFailureKind {
    fsmFailRead = 1,
    fsmFailWrite = 2,
    fsmFailSync = 3,
    fsmFailClose = 4,
    fsmFailTruncate = 5,
    fsmFailLock = 6, /* a lock-server call, or marking an image replicated */
    fsmFailOpen = 7,
    fsmFailRemove = 9
} fsmFailureKind;

/* Makes an available image the file's closest (the one reads go to);
 * 4000, or 0 after a signalled failure. The second form runs failure
 * processing when opening the chosen image fails (the first does, too). */
fsmResult fsmChooseClosest(fsmFileDesc *fileDesc);
fsmResult fsmDoChooseClosest(fsmFileDesc *fileDesc, int processFailures);

/* Processes the failure of one image (its lastError says what failed);
 * 4000 when the database can go on, 0 when the failure is final. */
fsmResult fsmProcessFileFailure(fsmFileDesc *fileDesc, fsmFileReplDesc *image, fsmFailureKind kind,
                                const char *text);
/* The same for a lock-server status of the image's partition. */
fsmResult fsmProcessLockFailure(fsmFileDesc *fileDesc, fsmFileReplDesc *image, fsmFailureKind kind,
                                const char *text, int status);

/* true when the database is replicated and the lock-server status can be
 * renegotiated (14, 31 to 35). */
bool fsmIsRenegotiableError(fsmFileDesc *fileDesc, int status);

/* Checks the file's view with the tie-breaker's lock server before a
 * replicated write, truncation or close; 4000 when current or brought up
 * to date, else 0. */
fsmResult fsmCheckView(fsmFileDesc *fileDesc);

#ifdef __cplusplus
}
#endif

#endif
