/*
 * fsm_vp: negotiation of the views of replicated databases.
 *
 * A replicated database has images in several partitions, each with a
 * quorum weight, and may have a tie-breaker partition (no data, weight 1).
 * It is read and written only under a view whose Up partitions hold more
 * than half of the total weight. Each partition's lock server and each
 * image's data server keep a view table; a negotiation proposes a view id
 * one newer than the file's view, invites every server, builds the
 * partition list from the answers, checks the quorum, commits the
 * invitations (or aborts every one it made), creates and deletes the view
 * entries of partitions that join or leave, applies the view to the file
 * descriptor and has the stale images brought up to date.
 *
 * Rounds: an answer "a newer invitation is pending" sleeps one second and
 * starts a new round, until the session's negotiation limit (seconds on
 * the kernel's clock, fosClockSeconds) has passed: then 4651. A server
 * holding a view newer than the proposal ends an unforced negotiation
 * with 4024, the descriptor then holding that view; a forced one starts
 * again on it.
 *
 * Weights are summed in 64 bits, so large weights cannot wrap the total.
 * Without a quorum every invitation is aborted, the servers' committed
 * views stay as they were, the images are closed and 4646 is reported,
 * unless a read-only file may be read without a quorum.
 *
 * Answers are storage results: 4000 done, 4024 a newer view was adopted,
 * 0 failure (signalled). Everything runs in the thread of the session that
 * owns the descriptor; nothing is locked.
 */
#ifndef FV_STORAGE_FSM_VP_H
#define FV_STORAGE_FSM_VP_H

#include <stdint.h>

#include "storage/base/fsm_err.h"
#include "storage/format/fvp_viewid.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsmFileDesc fsmFileDesc;
typedef struct fsmFileReplDesc fsmFileReplDesc;
typedef struct fsmControlDesc fsmControlDesc;

/* Negotiation state bits of an image or tie-breaker (vpStatus), zeroed at
 * the end of every negotiation. */
enum {
    fsmVpDizAccepted = 0x01,  /* its data server accepted the invitation */
    fsmVpDizSynced = 0x02,    /* ... and holds current data */
    fsmVpLockAccepted = 0x04, /* its partition's lock server accepted */
    fsmVpLockSynced = 0x08,   /* ... and holds current locks */
    fsmVpNewEntry = 0x10,     /* the lock server made the entry just now */
    fsmVpInView = 0x20        /* the partition is in the view being applied */
};

/* Result of a negotiation that found a view newer than its proposal. */
enum { fsmVpNewerView = 4024 };

/* What a negotiation changes besides the partitions' status; cleared to
 * zero before each use (fsmClearNegotiationArgs). */
typedef struct fsmNegotiationArgs {
    int forceNewView;       /* a newer view a server reports is the base of the next round */
    int noResync;           /* stale images are not brought up to date */
    int tolerateExisting;   /* existing entries may be created again; failed deletions ignored */
    uint32_t partitionLeftOut; /* its image and tie-breaker take no part */
    uint32_t delLfdId;      /* the image leaving the view (0: none) */
    fsmControlDesc *delController; /* null: its servers are not told */
    char *delHost;
    fsmControlDesc *addController; /* the image joining the view (null: none) */
    char *addHost;
    uint32_t addWeight;
    uint32_t weightLfdId;   /* the image whose weight changes (0: none) */
    uint32_t newWeight;
    int addSynced;          /* the added image holds current data */
    uint32_t dropTbLfdId;   /* the tie-breaker leaving (0: none) */
    fsmControlDesc *dropTbController; /* null: its servers are not told */
    fsmControlDesc *addTbController;  /* the tie-breaker joining (null: none) */
    uint32_t addTbUp;       /* result: the added tie-breaker is Up in the committed view */
} fsmNegotiationArgs;

void fsmClearNegotiationArgs(fsmNegotiationArgs *args);

/* Weights of view under args: *total and *up (64-bit sums) and *quorum
 * (up > total / 2, or the two-machine exception: two entries, up ==
 * total / 2 and fehTwoMachine() answering 1). 4000, or 0 after the
 * internal error of an entry without image (weighing 0 and counted as a
 * mismatch while the session tolerates recovery mismatches). */
fsmResult fsmComputeWeights(fsmFileDesc *file, const fvpViewArg *view,
                            const fsmNegotiationArgs *args, uint64_t *total, uint64_t *up,
                            int *quorum);

/* Whether the descriptor's available images (and an available
 * tie-breaker, weight 1) hold a quorum of all its images' weights, under
 * the same rule as a view's (the two-machine exception included): 1 or 0.
 * A file read without a quorum, or left by a negotiation that found none,
 * answers 0. */
int fsmImagesHoldQuorum(const fsmFileDesc *file);

/* Sets the tie-breaker's entry of view Down when the images alone hold a
 * majority; 4000 or 0. */
fsmResult fsmPossiblyDropTieBreaker(fsmFileDesc *file, fvpViewArg *view, fsmNegotiationArgs *args);

/* One negotiation under args: 4000, 4024, or 0. */
fsmResult fsmDoNegotiate(fsmFileDesc *file, fsmNegotiationArgs *args);

/* Applies view to the descriptor: images of Down entries become
 * unavailable and are closed, those of Up entries available again. 4000
 * or 0 (a partition in only one of the view and the descriptor). */
fsmResult fsmUpdateFileDesc(fsmFileDesc *file, const fvpViewArg *view,
                            const fsmNegotiationArgs *args);

/* View-table entries of one partition at its data server (host, none when
 * null or empty) and its lock server. 4000 or 0. */
fsmResult fsmVpCreateFile(fsmFileDesc *file, const char *host, const fvpViewArg *view, int synced,
                          fsmControlDesc *controller, int tolerateExisting);
fsmResult fsmVpDeleteFile(fsmFileDesc *file, const char *host, const fvpViewId *viewId,
                          fsmControlDesc *controller, int ignoreErrors);

/* A new view without partitionLeftOut (0: none). A file with one image and
 * no tie-breaker has no view: its image becomes unavailable and 4646 is
 * reported. */
fsmResult fsmNegotiateVP(fsmFileDesc *file, unsigned partitionLeftOut);
/* A new view even over a newer one found at a server; stale images are
 * brought up to date only with resync. Same single-image rule. */
fsmResult fsmForceNewView(fsmFileDesc *file, int resync);

/* ---- View retrieval, resynchronisation of stale images, non-quorum reads --------
 *
 * The view of a file is learnt from the lock server and the data server of
 * one image; a server that reports a pending invitation is asked again
 * after pauses of 1, 2, 4, ... seconds on the kernel's clock while the
 * pauses stay below the session's negotiation limit. Stale images are
 * brought up to date from an image whose data (or locks) the view counts
 * as current: the data by a copy between the two data servers, the locks
 * by the source lock server handing them to the target's. Results: 4000
 * done, 4020 not now or not available, 0 failure (signalled, except where
 * a server simply does not answer). */

/* The view of file from the servers of image (the lock server first,
 * unless lock servers are bypassed), applied to the descriptor. The newer
 * form takes only a view newer than the file's: the same view again is an
 * internal error. */
fsmResult fsmGetOneView(fsmFileDesc *file, fsmFileReplDesc *image);
fsmResult fsmGetOneNewerView(fsmFileDesc *file, fsmFileReplDesc *image);

/* An image whose data (server 0) or locks (server 1) the view counts as
 * current, preferring the closest one and skipping the image args delete;
 * null when none (for the data after message 4399). */
fsmFileReplDesc *fsmVpGetResyncSrc(fsmFileDesc *file, fvpViewArg *view, fvpServerType server,
                                   const fsmNegotiationArgs *args);
/* The entry of partition lfdId in view; null after the internal error. */
fvpAPDesc *fsmVpViewEntry(fsmFileDesc *file, const fvpViewArg *view, uint32_t lfdId);
/* The lock-server host of a controller ("" for none). */
const char *fsmVpLockHost(const fsmControlDesc *controller);

/* Brings every available stale image of the file's view up to date, data
 * then locks, and tells the servers when any was: 4000 or 0. Run by the
 * negotiation after it applied a view. */
fsmResult fsmResyncAfterView(fsmFileDesc *file, fsmNegotiationArgs *args);
/* Brings one image up to date, locks then data; with noRetry a busy lock
 * server or a file-access failure of the image fails rather than
 * answering 4020. */
fsmResult fsmResyncReplica(fsmFileDesc *file, fsmFileReplDesc *image, int noRetry);
/* Forces a new view with resynchronisation and returns an image whose data
 * is current, or null. */
fsmFileReplDesc *fsmGetInSyncReplFile(fsmFileDesc *file);
/* The image becomes available or not as its entry in the file's view is Up
 * or Down (unavailable, it stops being the closest image). 4000 or 0. */
fsmResult fsmSetAvailByFileView(fsmFileDesc *file, fsmFileReplDesc *image);
/* Prints to standard output the view that the lock server (lockServer 1)
 * or the data server on host holds for the file: 4000, or 0 when the
 * server could not be asked. */
fsmResult fsmDumpView(unsigned fdId, unsigned dbId, unsigned partitionId, char *host,
                      int lockServer);

/* ---- Image and tie-breaker changes ---------------------------------------------
 *
 * Each change checks its arguments (a missing one is the internal
 * assertion failure 4875), fills a negotiation record and negotiates with
 * force new view. A file with one image and no tie-breaker has no view:
 * its first two-partition view (one sequence past the file's, the image
 * synced, the new partition not) is entered at the servers directly, and
 * going back to one image deletes the entries and the partition list.
 * For a descriptor rebuilt from the journal (fromLog) a plain forced
 * negotiation tolerating existing entries runs first, and entries that
 * exist or are gone already are accepted. A partition whose controller
 * must be opened and is down is 4383 (an image) or 4384 (a tie-breaker).
 * Results: 4000, 4024 (a newer view was adopted instead), or 0. */

/* Adds an image in controller's partition served by host with weight. */
fsmResult fsmNegotiateCreateReplica(fsmFileDesc *file, fsmControlDesc *controller, char *host,
                                    unsigned weight);
/* Adds a tie-breaker in controller's partition; *tieBreakerUp tells
 * whether it is Up in the new view. */
fsmResult fsmNegotiateAddTieBreaker(fsmFileDesc *file, fsmControlDesc *controller,
                                    int *tieBreakerUp);
/* An image (host given) or the tie-breaker (host null) of a partition
 * that left the view without its servers being told comes back: a forced
 * negotiation that accepts the entries its servers still hold. The caller
 * then adds its descriptor. */
fsmResult fsmNegotiateRejoin(fsmFileDesc *file, fsmControlDesc *controller, char *host,
                             unsigned weight, int *tieBreakerUp);
/* Removes an image; leaveServers leaves its data and lock servers as
 * they are. With two images and no tie-breaker the remaining image will
 * stand alone: the view is renegotiated without resynchronisation. */
fsmResult fsmNegotiateDeleteReplica(fsmFileDesc *file, fsmFileReplDesc *image, int leaveServers);
/* Removes the tie-breaker; with a single image its view is deleted. */
fsmResult fsmNegotiateDeleteTieBreaker(fsmFileDesc *file, int leaveServers);
/* Moves an image to newController's partition (same host and path). */
fsmResult fsmNegotiateMoveReplica(fsmFileDesc *file, fsmFileReplDesc *image,
                                  fsmControlDesc *newController);
fsmResult fsmNegotiateChangeTieBreaker(fsmFileDesc *file, fsmControlDesc *newController,
                                       int *tieBreakerUp);
/* The image stays in its partition, served by newHost; its data counts as
 * synced. */
fsmResult fsmNegotiateMoveReplHost(fsmFileDesc *file, fsmFileReplDesc *image, char *newHost);
/* Renegotiates only when newWeight would cost the current view its
 * quorum. */
fsmResult fsmCheckNewWeight(fsmFileDesc *file, fsmFileReplDesc *image, unsigned newWeight);

#ifdef __cplusplus
}
#endif

#endif
