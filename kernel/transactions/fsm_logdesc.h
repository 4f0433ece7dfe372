/*
 * fsm_logdesc: journal descriptors, the copies of a journal, and the
 * session's cache of open journal files.
 *
 * A transaction's journal has one copy, a file, in the journal directory of
 * every partition the transaction touches. All copies hold the same bytes
 * from offset 11 on; only their labels differ (partition, timestamp,
 * source). The descriptor (fsmLogDesc) holds the positions, the ids of the
 * micro transaction, the label timestamp and one file entry per copy,
 * newest first.
 *
 * Invariants:
 * - Every copy in the descriptor carries the descriptor's currentTimestamp
 *   in its label. Whenever a copy leaves, the timestamp is raised and
 *   rewritten in every remaining copy, so a copy that missed a change is
 *   older than the descriptor and is rebuilt when reconnected; a copy that
 *   is newer than the descriptor is refused (4717).
 * - A copy being filled carries timestamp 0 until its bytes equal the
 *   others'; only then is its real timestamp written.
 * - A copy that cannot be written, synced, truncated, reopened or read is
 *   dropped by declaring its partition down (fsmDownControllerById); the
 *   operation fails only when that is refused (the primary partition).
 * - Journal files stay open in the cache after their transaction and are
 *   reused by truncation; ending a journal only marks them deleted.
 * - Copies are created under the process umask.
 *
 * Results are 4000 and 0 (failure signalled), and 4020 for the end of the
 * journal while reading. In no-journal mode adding, reconnecting and
 * disconnecting copies succeed without touching a file. Everything here is
 * per session: nothing is locked.
 */
#ifndef FV_TRANSACTIONS_FSM_LOGDESC_H
#define FV_TRANSACTIONS_FSM_LOGDESC_H

#include <stdint.h>

#include "transactions/fsm_logrec.h"
#include "transactions/fsm_logsess.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsmControlDesc fsmControlDesc;
typedef struct fnmError fnmError;

enum {
    fsmLogEndOfJournal = 4020,   /* end of file where a record was expected */
    fsmLogCacheHostMax = 63,     /* characters of a cached journal host */
    fsmLogCachePathMax = 255,    /* characters of a cached journal path */
    fsmLogCopyChunk = 4096,      /* bytes per step when a joining copy is filled */
    fsmLogSkipChunk = 2048,      /* bytes per step of skip_log_bytes */
    fsmLogCreateFlags = 0x242,   /* read-write, create, truncate */
    fsmLogCreateMode = 0666,     /* before the process umask */
    fsmLogReopenFlags = 0x82,    /* read-write, exclusive bit */
    fsmLogNoPartition = 65535    /* the partition of a journal opened for printing */
};

/* The kinds under which journal writes and truncations reach the write
 * hook (fsm_debug.h): every record write, the truncation that ends a micro
 * transaction, and the one before commit-and-hold resets the journal. */
extern const char fsmLogHookRecord[];  /* "do_encode_and_write" */
extern const char fsmLogHookEndXact[]; /* "fsmLogEndXact truncate" */
extern const char fsmLogHookReset[];   /* "before reset truncate" */

/* Descriptor flags. */
enum {
    fsmLogFlagSyncPending = 0x01,
    fsmLogFlagBegun = 0x02,
    fsmLogFlagBeotWritten = 0x04,
    fsmLogFlagOpen = 0x08
};

typedef struct fsmLogFileEntry {
    char *host;           /* owned */
    char *path;           /* owned */
    int fd;               /* -1 until opened */
    uint32_t lfdId;
    struct fsmLogFileEntry *next;
    uint8_t state;        /* fsmLogSrcType of the copy */
    uint8_t done;         /* used by the all-copies walks */
} fsmLogFileEntry;

typedef struct fsmLogDesc {
    uint8_t flags;
    uint8_t beotCounter;
    uint8_t currentId;
    int32_t position;         /* reading: next byte; writing: start of the last record */
    int32_t lastLength;       /* header included; the next record goes at position + this */
    uint32_t tid;
    int32_t lastLogicalStart;
    int32_t lastLogicalLength;
    int32_t lastLogicalId;
    int32_t infoStart;
    int32_t infoLength;       /* non-zero once INFO has been written or read */
    int32_t firstConnectStart;
    int32_t firstConnectLength;
    int32_t phaseThreeStart;  /* recovery: where the index undo walks back from */
    uint32_t currentTimestamp;
    fsmLogFileEntry *files;   /* newest first */
} fsmLogDesc;

/* One cached journal file. */
struct fsmLogCacheEntry {
    int fd;
    int ownerLock;        /* the file's owner lock (fnm_owner.h), -1 when none */
    uint32_t lfdId;
    uint8_t deleted;
    uint8_t own;          /* a journal of this session's (not one reopened to recover) */
    char host[fsmLogCacheHostMax + 1];
    char path[fsmLogCachePathMax + 1];
    struct fsmLogCacheEntry *next;
};

/* A journal whose owner the session found gone, locked by the session
 * until its recovery reopens it (fsmLogOwnerState); or one of the
 * session's own journals closed without being ended (a failed abort left
 * it for recovery), whose lock the session keeps. */
struct fsmLogHeldJournal {
    int ownerLock;
    char host[fsmLogCacheHostMax + 1];
    char path[fsmLogCachePathMax + 1];
    struct fsmLogHeldJournal *next;
};

/* What fsmLogOwnerState finds. */
enum {
    fsmLogOwnerGone = 0,    /* no open journal file holds the journal: its process is gone */
    fsmLogOwnerLive = 1,    /* an open journal file holds it, of this process or another */
    fsmLogOwnerUnknown = 2  /* the file cannot be locked: ask the process check */
};

/* ---- Descriptor ------------------------------------------------------------------- */

/* Makes the descriptor when *desc is null, then clears it (the file list is
 * emptied without closing anything). 4000 or 0 (4509). */
int fsmLogInitDesc(fsmLogDesc **desc);
/* Releases every file entry without closing its file; the list is empty. */
void fsmFreeLogDescFields(fsmLogDesc *desc);
/* The nested clearing steps: rewind (positions and the last logical
 * record), reset (and the sync-pending and BEOT-written flags), init (and
 * the BEOT counter, the id, INFO, first CONNECT, begun and open), clear
 * (and tid and currentTimestamp). */
void fsmLogRewindDesc(fsmLogDesc *desc);
void fsmLogResetDesc(fsmLogDesc *desc);
void fsmLogInitDescFields(fsmLogDesc *desc);
void fsmLogClearDesc(fsmLogDesc *desc);
/* The partition's entry, or null after internal error 4643. */
fsmLogFileEntry *find_file_entry(fsmLogDesc *desc, uint32_t lfdId);
/* Adds an entry (copies of host and path) at the head; 4000 or 0. */
int add_file_entry(fsmLogDesc *desc, uint32_t lfdId, const char *host, const char *path,
                   int fd, int state);

/* ---- Copies ------------------------------------------------------------------------- */

/* A handle of host::path made empty (a cached file is truncated and its
 * deleted mark cleared; otherwise the file is created); -1 after 4323 or
 * 4537. */
int create_log_file(uint32_t lfdId, const char *host, const char *path);
/* An open handle of an existing copy, positioned at 0; -1 with the file
 * access error in *error (reopen_log_file also signals 4334). */
int reopen_log_file_no_sig(uint32_t lfdId, const char *host, const char *path,
                           fnmError *error);
int reopen_log_file(uint32_t lfdId, const char *host, const char *path);
/* Raises currentTimestamp and writes the first copy's label {23, 20,
 * lfdId, timestamp, "Original"} at position + last length, unsynced; the
 * label then counts as the record at 0 of length 11. */
int write_log_start(fsmLogDesc *desc, uint32_t lfdId);
/* Adds a copy for a partition that joins: a label with timestamp 0, the
 * journal's bytes from 11 on, then the real label. */
int do_add_new_file(fsmLogDesc *desc, fsmControlDesc *controller, int src);
int fsmLogAddNewFile(fsmLogDesc *desc, fsmControlDesc *controller);
/* Brings the partition's copy back into a resumed transaction: reopened
 * when its timestamp is current, rebuilt when older ("Original" becomes
 * "Updated"), recreated when missing, refused when newer (4717 unless the
 * quiet-reopen count is set; the partition is recorded either way). */
int fsmLogReconnectFile(fsmLogDesc *desc, fsmControlDesc *controller);
/* Drops the partition's copy: with removeFromList the cached file is
 * closed and forgotten, else it is marked deleted. 4875 without entry. */
int fsmLogRemoveFileEntry(fsmLogDesc *desc, uint32_t lfdId, int removeFromList);
/* Raises currentTimestamp and rewrites it in every copy's label. */
int update_timestamps(fsmLogDesc *desc);

/* ---- All copies --------------------------------------------------------------------- */

/* Each walks every copy; a copy that fails (or is unreachable) has its
 * partition declared down and the walk starts again. */
int do_log_write(fsmLogDesc *desc, int32_t offset, const void *bytes, uint32_t n);
int do_log_sync(fsmLogDesc *desc);
/* Calls the write hook with hookKind (when not null) before truncating. */
int do_log_truncate(fsmLogDesc *desc, int32_t length, const char *hookKind);
int do_log_mark_deleted(fsmLogDesc *desc);
int fsmLogClose(fsmLogDesc *desc);
/* If not open: reopens every copy, then (fsmLogReopen) inits the
 * descriptor and sets begun, or (NoRewind) keeps the positions. */
int fsmLogReopen(fsmLogDesc *desc);
int fsmLogReopenNoRewind(fsmLogDesc *desc);

/* ---- Deferred sync ------------------------------------------------------------------ */

/* A write that asks for a sync: syncs all copies at once when deferral is
 * off, else marks the sync pending. */
int queue_log_requests(fsmLogDesc *desc);
/* Syncs the session journal's pending sync; the mark stays when the sync
 * fails. */
int fsmFlushLogRequests(void);

/* ---- Disconnecting partitions and the cache -------------------------------------------- */

int fsmDisconnectLog(fsmLogDesc *desc, uint32_t lfdId);
int fsmFinishDisconnectingLog(fsmLogDesc *desc, fsmControlDesc *controller);
int fsmCheckIfLogIsDisconnected(uint32_t lfdId, const char *journalHost, const char *journalPath);
/* 1 when the controller's journal file is cached and marked deleted. */
int fsmLogMarkedDeletedInLogList(fsmControlDesc *controller);
/* Closes every cached file, removes those marked deleted, empties the
 * cache (nothing before the storage manager has started). */
void fsmDeleteCachedLogFiles(void);
/* Forgets every cached file without closing or removing it, and the own
 * journals left unended; their owner locks are released. */
void fsmClearLogList(void);

/* ---- Ownership ---------------------------------------------------------------------- */

/* Every journal file the session cache holds carries the file's owner lock
 * (fnm_owner.h) for as long as it is cached; a journal of the session's
 * own closed without being ended (a failed abort left it) keeps it while
 * the session lives, and its next journal of that name takes it back. A
 * new journal's file is locked before it is emptied, and a journal another
 * open file holds is not taken (4537, "Device or resource busy"); a
 * journal reopened for recovery takes the lock when it is free and goes
 * on without it when it is not (a forced recovery, or this process's own
 * clean-up at its end, whose closed journal files stay locked until the
 * process ends).
 *
 * Whether the process that wrote the journal at host::path still holds it,
 * told by its owner lock and never by a process number: live when an open
 * journal file holds the lock, gone when none does, unknown when the file
 * cannot be locked (a remote journal host: the caller falls back to its
 * process check). With hold, a journal found gone stays locked by the
 * session, so that no other process takes it between this check and its
 * recovery: the recovery's reopen of the journal takes the lock over, and
 * fsmLogReleaseHeldJournal lets go of one the session did not reopen. */
int fsmLogOwnerState(const char *host, const char *path, int hold);
/* Releases the held lock of host::path (null host and path: every one). */
void fsmLogReleaseHeldJournal(const char *host, const char *path);

/* ---- Reading ----------------------------------------------------------------------- */

/* Reads n bytes of the first copy at the descriptor's position, advancing
 * it. A copy that fails is dropped and the next one read. End of file:
 * 4020 when eofIsError is 0, else internal error 4643. */
int do_log_read_sig_eof(fsmLogDesc *desc, uint32_t n, void *buffer, int eofIsError);
/* Fills the buffer (the session's array) with n bytes of the journal at the
 * descriptor's position: 4000, 4020 (end of file) or 0. */
int log_buf_fill(log_buf *buf, fsmLogDesc *desc, uint32_t n);
/* Fills the buffer from a plain handle at an offset. */
int log_buf_fill_from_file(log_buf *buf, int fd, uint32_t offset, uint32_t n);
int skip_log_bytes(fsmLogDesc *desc, uint32_t n);
/* The label (11 bytes) and the header (14 bytes) at the position. */
int read_label(fsmLogDesc *desc, uint32_t length, fsmLogRecLabel *label);
int read_header(fsmLogDesc *desc, uint32_t length, fsmLog *header);
/* The payload of the header's kind: 4000, 4020 (cut short), 0, or 4001
 * without signal for an unknown kind. */
int fsmLogReadPayload(fsmLogDesc *desc, const fsmLog *header, fsmLogRecord *record);
/* Reads the label and the INFO record from the position; null pointers
 * mean the caller does not want them. Statuses of the reads are returned
 * as they are; a first record other than INFO is 4640. */
int start_reading_log(fsmLogDesc *desc, fsmLogRecInfo *info, fsmLogRecLabel *label);

#define FSM_LOG_READER(word, type) \
    int read_##word(fsmLogDesc *desc, uint32_t length, type *record);
FSM_LOG_READER(log_info, fsmLogRecInfo)
FSM_LOG_READER(add, fsmLogRecAdd)
FSM_LOG_READER(del_map, fsmLogRecDelMap)
FSM_LOG_READER(update, fsmLogRecUpdate)
FSM_LOG_READER(fpmap, fsmLogRecFPMap)
FSM_LOG_READER(oc, fsmLogRecOc)
FSM_LOG_READER(del_large_map, fsmLogRecDelLargeMap)
FSM_LOG_READER(upgrade_file, fsmLogRecUpgradeFile)
FSM_LOG_READER(link, fsmLogRecLink)
FSM_LOG_READER(prepare, fsmLogRecPrepare)
FSM_LOG_READER(db, fsmLogRecDB)
FSM_LOG_READER(ref, fsmLogRecRef)
FSM_LOG_READER(move_oc, fsmLogRecMoveOc)
FSM_LOG_READER(move_db, fsmLogRecMoveDB)
FSM_LOG_READER(lfd, fsmLogRecLFD)
FSM_LOG_READER(new_idx, fsmLogRecNewIdx)
FSM_LOG_READER(del_idx, fsmLogRecDelIdx)
FSM_LOG_READER(idx, fsmLogRecIdx)
FSM_LOG_READER(create_dbrep_obj, fsmLogRecCreateDBRepObj)
FSM_LOG_READER(dbrep_file, fsmLogRecDBRepFile)
FSM_LOG_READER(del_dbrep_obj, fsmLogRecDelDBRepObj)
FSM_LOG_READER(del_db_obj, fsmLogRecDelDBObj)
FSM_LOG_READER(chg_dbrep_wt, fsmLogRecChgDBRepWt)
FSM_LOG_READER(mv_dbrep_file, fsmLogRecMvDBRepFile)
FSM_LOG_READER(db_tiebkr_obj, fsmLogRecDBTieBkrObj)
FSM_LOG_READER(db_tiebkr, fsmLogRecDBTieBkr)
FSM_LOG_READER(attach_db, fsmLogRecAttachDB)
FSM_LOG_READER(nuke_lfd, fsmLogRecNukeLFD)
#undef FSM_LOG_READER

#ifdef __cplusplus
}
#endif

#endif
