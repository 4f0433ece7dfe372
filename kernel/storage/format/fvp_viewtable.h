/*
 * fvp view table: the committed views of the replicated images a server
 * keeps, and their ".VPL" view file.
 *
 * Every server that takes part in view negotiation (the lock server of a
 * partition, the data server of an image) keeps one table per process. An
 * entry is keyed by (partition, federated-database id, database id) and
 * holds the committed view, whether the image (or, at a lock server, its
 * lock state) is in sync with it, and at most one pending invitation to a
 * newer view. An invitation neither committed nor aborted lapses 10 seconds
 * after it was accepted (the clock is fosClockSeconds).
 *
 * Every committed change rewrites the whole view file: the table is stored
 * into "<file>.temp" (created under the process umask, synced) and renamed
 * over "<file>", so a crash leaves either the old or the new file. Only the
 * committed state is stored; after a restart every entry counts as new. A
 * failed write is counted and reported as "not written"; the in-memory
 * change stays and the next good write stores the whole table.
 *
 * The file is plain text: "%d\n" with the entry count, then one line per
 * entry: partition, synced flag, partition count; the committed view id as
 * fd, db, sequence, host, pid (a missing host is "<fv_null_host>"); the last
 * synced id in the same form only when not synced; four numbers per
 * partition (id, status, lock-server sync, data-server sync). The loader
 * bounds every token (numbers to 32 bits, hosts to 255 characters,
 * partitions to fvpViewFileMaxPartitions) and stops at the first bad one.
 *
 * Locking: none. The callers serialise every call of the process (the lock
 * server under its server mutex, the data server under its view-table
 * mutex).
 *
 * Result views: a view returned inside a result record is the table's own
 * (or the shared null view), not a copy; it stays valid until the next call
 * that changes or removes that entry. Callers that keep it copy it.
 */
#ifndef FV_STORAGE_FVP_VIEWTABLE_H
#define FV_STORAGE_FVP_VIEWTABLE_H

#include <stdint.h>

#include "storage/format/fvp_viewid.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    /* Seconds an accepted invitation stays pending. */
    fvpInvitationLapseSeconds = 10,
    /* Partitions of one view the loader accepts (the wire's limit). */
    fvpViewFileMaxPartitions = 4160,
    /* Longest host name the view file carries. */
    fvpViewFileMaxHost = 255
};

/* Host written for a view id without host. */
#define FVP_NULL_HOST_TEXT "<fv_null_host>"

/* Data-server callbacks for its replication log. */
typedef void (*fvpStartLoggingFunc)(uint32_t fdId, uint32_t dbId, uint32_t partition,
                                    const fvpViewArg *view);
typedef void (*fvpStopLoggingFunc)(uint32_t fdId, uint32_t dbId, uint32_t partition);
typedef void (*fvpDeleteLogFunc)(uint32_t fdId, uint32_t dbId, uint32_t partition);

/* Status 0 synced, 1 unknown file, 2 not synced, 3 invitation pending; the
 * committed view for 0 and 2, the null view otherwise. */
typedef struct fvpGetViewRetval {
    uint32_t status;
    fvpViewArg view;
} fvpGetViewRetval;

/* Code 0 accepted (synced), 1 accepted (not synced), 2 accepted (new entry),
 * 3 a newer invitation is pending, 4 the proposal is not newer than the
 * committed view, 5 failure; the committed view for 0, 1, 2, 4, else the
 * null view. */
typedef struct fvpNewInviteRetval {
    uint32_t code;
    fvpViewArg view;
} fvpNewInviteRetval;

/* 0 done; 1 the table's view is newer; 2 older; 3 unknown file; 4 the view
 * file was not written; 5 a partition of the argument is not in the view. */
typedef enum fvpUpdateSyncRetval {
    fvpUpdateSyncDone = 0,
    fvpUpdateSyncTableNewer = 1,
    fvpUpdateSyncTableOlder = 2,
    fvpUpdateSyncUnknown = 3,
    fvpUpdateSyncNotWritten = 4,
    fvpUpdateSyncNoPartition = 5
} fvpUpdateSyncRetval;

/* 0 same view; 1 the given id is older; 2 newer; 3 not synced; 4 unknown. */
typedef enum fvpCheckViewIdRetval {
    fvpCheckViewIdSame = 0,
    fvpCheckViewIdOlder = 1,
    fvpCheckViewIdNewer = 2,
    fvpCheckViewIdNotSynced = 3,
    fvpCheckViewIdUnknown = 4
} fvpCheckViewIdRetval;

/* 0 the image can catch up from the given view (its last synced view is not
 * older); 1 it needs everything (unknown file, or no usable last synced
 * view); 2 already synced with that view; 3 refused (the table's view, or a
 * pending invitation, is newer). */
typedef enum fvpCheckResyncRetval {
    fvpCheckResyncFromView = 0,
    fvpCheckResyncFull = 1,
    fvpCheckResyncSynced = 2,
    fvpCheckResyncRefused = 3
} fvpCheckResyncRetval;

/* ---- Start and end ------------------------------------------------------- */

/* Records the server type (fvpServerType); a data server keeps the three
 * callbacks (any may be null). Then makes the table, names the file
 * "<baseName>.VPL" (number 0) or "<baseName>_<number>.VPL" in the working
 * directory and loads it. 1 when the table was made (a load failure does
 * not fail the start), else 0. A table already there is dropped first. */
int fvpInit(int serverType, const char *baseName, int number, fvpStartLoggingFunc startLogging,
            fvpStopLoggingFunc stopLogging, fvpDeleteLogFunc deleteLog);
/* The lock server's start: type 1, the file in directory (null or "" for
 * the working directory; a '/' is put between them when missing). */
int fvpInitLS(const char *baseName, const char *directory, int number);
/* Frees the table and the file name. */
void fvpTerminate(void);

/* ---- Operations (the entry is found by partition and the argument's
 * federated-database id and database id) ---------------------------------- */

/* Replaces any entry of the key by a new one holding a copy of view. 0 done;
 * 2 the view file was not written; 3 the entry could not be made. */
int fvpCreateFile(const fvpViewArg *view, uint32_t partition, int synced);
/* 0 done; 1 unknown file; 2 removal or writing failed. */
int fvpDeleteFile(const fvpViewId *viewId, uint32_t partition);
fvpGetViewRetval fvpGetView(uint32_t fdId, uint32_t dbId, uint32_t partition);
/* 1 with a copy of the committed view in *view (the caller frees it with
 * fvpDtorArg); 0 for an unknown file or when the copy cannot be made. */
int fvpGetViewInternal(uint32_t fdId, uint32_t dbId, uint32_t partition, fvpViewArg *view);
fvpCheckResyncRetval fvpCheckResync(uint32_t fdId, uint32_t dbId, uint32_t partition,
                                    const fvpViewId *fromViewId, const fvpViewArg *view);
fvpNewInviteRetval fvpNewInvite(const fvpViewId *proposedViewId, uint32_t partition);
/* 0 done; 1 unknown file; 2 no invitation pending; 3 the view is older than
 * the invitation; 4 newer; 5 the view file was not written; 6 the view could
 * not be copied (nothing changed). */
int fvpCommitInvite(const fvpViewArg *view, uint32_t partition, int synced);
/* 0 done; 1 unknown file; 2 no invitation pending; 3 another id. The file is
 * not written. */
int fvpAbortInvite(const fvpViewId *viewId, uint32_t partition);
fvpUpdateSyncRetval fvpUpdateSync(const fvpViewArg *view, uint32_t partition);
fvpCheckViewIdRetval fvpCheckViewId(const fvpViewId *viewId, uint32_t partition);
/* 1 when the entry became synced and the file was written; 0 for an
 * unknown or already synced entry or when the file was not written. */
int fvpFileSynced(uint32_t fdId, uint32_t dbId, uint32_t partition);

/* ---- The view file --------------------------------------------------------- */

/* Writes the table to path (created under the umask, synced); 1 or 0. */
int fvpStoreTable(const char *path);
/* Adds the entries of path to the table; 0 (with one more error counted) on
 * a missing file, a bad token or a key already in the table, keeping the
 * entries read before; 1 when every entry was read. */
int fvpLoadTable(const char *path);

/* Number of view-file errors since process start. */
unsigned fvpViewFileErrorCount(void);

#ifdef __cplusplus
}
#endif

#endif
