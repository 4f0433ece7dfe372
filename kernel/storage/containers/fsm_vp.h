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

/* ---- Failure processing's use of view retrieval ----------------------------- */

/* Learns a view newer than the file's from the servers of image and
 * applies it to the descriptor: 4000, 4020 when none is newer, or 0. */
fsmResult fsmGetOneNewerView(fsmFileDesc *file, fsmFileReplDesc *image);

#ifdef __cplusplus
}
#endif

#endif
