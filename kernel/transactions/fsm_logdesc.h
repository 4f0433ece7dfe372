/*
 * fsm_logdesc: journal descriptors, the copies of a journal, and the
 * session's cache of open journal files.
 *
 * A transaction's journal has one copy, a file, in the journal directory of
 * every partition the transaction touches. All copies hold the same bytes
 * from the end of the label on; only their labels differ (partition,
 * timestamp, source; the version and the generation are the journal's).
 * The descriptor (fsmLogDesc) holds the positions, the ids of the micro
 * transaction, the label timestamp, the format version and generation and
 * one file entry per copy, newest first.
 *
 * Invariants:
 * - Every copy in the descriptor carries the descriptor's currentTimestamp
 *   in its label. Whenever a copy leaves, the timestamp is raised and
 *   rewritten in every remaining copy, so a copy that missed a change is
 *   older than the descriptor and is rebuilt when reconnected; a copy that
 *   is newer than the descriptor is refused (4717).
 * - A copy being filled carries timestamp 0 until its bytes equal the
 *   others'; only then is its real timestamp written. It is filled through
 *   the verified reader, record by record.
 * - Every use of a journal file (a new label) takes a new generation: the
 *   file's previous one plus one when it is known (kept in the cache, or
 *   read from the label the file held when it was opened), else one from
 *   the clock. A copy of another use (another generation) is never taken
 *   as the journal's: it is rebuilt when reconnected.
 * - A copy that cannot be written, synced, truncated, reopened or read is
 *   dropped by declaring its partition down (fsmDownControllerById); the
 *   operation fails only when that is refused (the primary partition).
 * - Journal files stay open in the cache after their transaction and are
 *   reused by truncation; ending a journal only marks them deleted.
 * - Copies are created under the process umask.
 *
 * Results are 4000 and 0 (failure signalled), and while reading 4020 for
 * the end of the journal and fsmLogCheckFails for a record whose check does
 * not hold (which ends the journal just the same). In no-journal mode adding, reconnecting and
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
    fsmLogEndOfJournal = 4020, /* end of file where a record was expected */
    fsmLogCheckFails = 4026,   /* a record whose check does not hold: the journal ends there */
    fsmLogCacheHostMax = 63,   /* characters of a cached journal host */
    fsmLogCachePathMax = 255,  /* characters of a cached journal path */
    fsmLogCreateFlags = 0x42,  /* read-write, create (emptied after its label is read) */
    fsmLogCreateMode = 0666,   /* before the process umask */
    fsmLogReopenFlags = 0x82,  /* read-write, exclusive bit */
    fsmLogNoPartition = 65535  /* the partition of a journal opened for printing */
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
    char *host; /* owned */
    char *path; /* owned */
    int fd;     /* -1 until opened */
    uint32_t lfdId;
    struct fsmLogFileEntry *next;
    uint8_t state; /* fsmLogSrcType of the copy */
    uint8_t done;  /* used by the all-copies walks */
} fsmLogFileEntry;

typedef struct fsmLogDesc {
    uint8_t flags;
    uint8_t beotCounter;
    uint8_t currentId;
    int32_t position;   /* reading: next byte; writing: start of the last record */
    int32_t lastLength; /* header included; the next record goes at position + this */
    uint32_t tid;
    int32_t lastLogicalStart;
    int32_t lastLogicalLength;
    int32_t lastLogicalId;
    int32_t infoStart;
    int32_t infoLength; /* non-zero once INFO has been written or read */
    int32_t firstConnectStart;
    int32_t firstConnectLength;
    int32_t phaseThreeStart; /* recovery: where the index undo walks back from */
    uint32_t currentTimestamp;
    uint8_t version;        /* format version: of write_log_start, or read from the label */
    uint32_t generation;    /* the use's generation (version 21), as version */
    fsmLogFileEntry *files; /* newest first */
} fsmLogDesc;

/* One cached journal file. */
struct fsmLogCacheEntry {
    int fd;
    int ownerLock; /* the file's owner lock (fnm_owner.h), -1 when none */
    uint32_t lfdId;
    uint32_t generation; /* of the file's last use; 0 while not known */
    uint8_t deleted;
    uint8_t own; /* a journal of this session's (not one reopened to recover) */
    /* The label of the file's next use (nextLabel: the next generation,
     * timestamp 1, source "Original") is on disk, made durable by the last
     * commit record's sync, and no record of that generation is in the file
     * (rule C4): the next use may begin without emptying the file. */
    uint8_t nextLabelDurable;
    uint8_t nextLabel[fsmLogLabelSize];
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
    fsmLogOwnerGone = 0,   /* no open journal file holds the journal: its process is gone */
    fsmLogOwnerLive = 1,   /* an open journal file holds it, of this process or another */
    fsmLogOwnerUnknown = 2 /* the file cannot be locked: ask the process check */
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
 * (and tid, currentTimestamp, version and generation). */
void fsmLogRewindDesc(fsmLogDesc *desc);
void fsmLogResetDesc(fsmLogDesc *desc);
void fsmLogInitDescFields(fsmLogDesc *desc);
void fsmLogClearDesc(fsmLogDesc *desc);
/* Puts the descriptor at the last record that counts (the last logical
 * record, or INFO when none ends after it), so that the next record written
 * follows it; returns where that record ends, the journal's logical end. */
int32_t fsmLogPositionAtLogicalEnd(fsmLogDesc *desc);
/* The partition's entry, or null after internal error 4643. */
fsmLogFileEntry *find_file_entry(fsmLogDesc *desc, uint32_t lfdId);
/* Adds an entry (copies of host and path) at the head; 4000 or 0. */
int add_file_entry(fsmLogDesc *desc, uint32_t lfdId, const char *host, const char *path, int fd,
                   int state);

/* ---- Copies ------------------------------------------------------------------------- */

/* A handle of host::path made empty and synced (a cached file is truncated
 * and its deleted mark cleared; otherwise the file is opened or created and
 * truncated), the generation of the label it held kept in its cache entry
 * first; -1 after 4323 or 4537. */
int create_log_file(uint32_t lfdId, const char *host, const char *path);
/* The file of a new journal's first copy: as create_log_file, except that
 * a cached file whose next label the last commit made durable (rule C4) is
 * taken as it stands, neither truncated nor synced; write_log_start then
 * finds that label on disk. */
int begin_log_file(uint32_t lfdId, const char *host, const char *path);
/* An open handle of an existing copy, positioned at 0; -1 with the file
 * access error in *error (reopen_log_file also signals 4334). */
int reopen_log_file_no_sig(uint32_t lfdId, const char *host, const char *path, fnmError *error);
int reopen_log_file(uint32_t lfdId, const char *host, const char *path);
/* Begins a new use of the first copy's file: version 21, a new generation
 * (the file's last one plus one, else one from the clock), currentTimestamp
 * raised; writes the label {23, 21, lfdId, timestamp, "Original",
 * generation, check} at position + last length, unsynced; the label then
 * counts as the record at 0 of length 19. A file begun by begin_log_file
 * holds that label already and is not written; should the label differ
 * from the one made durable (C4), it is written and synced before any
 * record. */
int write_log_start(fsmLogDesc *desc, uint32_t lfdId);
/* Rule C4, with the commit record: writes the label of the next use of the
 * journal's file (the next generation, timestamp 1, "Original") over the
 * label of this use, for the commit record's sync to make durable. Only a
 * journal of version 21 with one copy, cached, takes it: 1 when written,
 * 0 when none is taken (nothing written), -1 when the write failed,
 * unsignalled (the label on disk is then unknown: restore_log_label). */
int write_next_log_label(fsmLogDesc *desc);
/* Writes the label of the current use back over a next label that its
 * commit record did not make durable; 4000, or 0 after 4704. */
int restore_log_label(fsmLogDesc *desc);
/* Marks the next label written by write_next_log_label as durable (the
 * commit record's sync returned). */
void next_log_label_durable(fsmLogDesc *desc);
/* Adds a copy for a partition that joins: a label with timestamp 0, the
 * journal's records as the verified reader reads them from the first copy,
 * then the real label. */
int do_add_new_file(fsmLogDesc *desc, fsmControlDesc *controller, int src);
/* do_add_new_file for a partition that joins, after syncing the copies
 * there are (they hold the record that names the partition). */
int fsmLogAddNewFile(fsmLogDesc *desc, fsmControlDesc *controller);
/* Brings the partition's copy back into a resumed transaction: reopened
 * when its timestamp is current and it holds the journal's bytes up to the
 * journal's end (position + last length), rebuilt when older, of another
 * use (another version or generation; "Original" becomes "Updated"), with
 * other bytes up to that end or a label that is zeros or fails its check,
 * recreated when missing, refused when newer (4717 unless the
 * quiet-reopen count is set; the partition is recorded either way). */
int fsmLogReconnectFile(fsmLogDesc *desc, fsmControlDesc *controller);
/* Drops the partition's copy: with removeFromList the cached file is
 * closed and forgotten, else it is marked deleted. 4875 without entry. */
int fsmLogRemoveFileEntry(fsmLogDesc *desc, uint32_t lfdId, int removeFromList);
/* Raises currentTimestamp and rewrites it in every copy's label (version
 * 21: the whole label, check included, in one write). */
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
/* Opens every reachable copy's file anew where it is and puts the new
 * descriptor in the copy's place (and its cache entry's), closing the old
 * one: a copy whose server connection failed is reached again. Nothing is
 * signalled; fsmFailure when a copy cannot be opened now (the copies
 * opened before it keep their new descriptors). */
int fsmLogRefreshCopies(fsmLogDesc *desc);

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
/* The label at the descriptor's position (0), of either version; the
 * descriptor takes its version and generation. 4000; 4020 when the file is
 * shorter than the label; 0 after a message (another version 4618, a
 * version 21 label whose check does not hold 4619). */
int read_label(fsmLogDesc *desc, fsmLogRecLabel *label);

/* A record as the verified reader hands it over. */
typedef struct fsmLogVerified {
    fsmLog header;
    int32_t start;     /* where the record starts */
    uint32_t size;     /* its bytes: header, payload and (version 21) check */
    uint32_t stored;   /* version 21: the check that follows the payload */
    uint32_t computed; /* version 21: the check of the bytes read */
    log_buf payload;   /* the session's array holds the whole record; the
                            cursor frames the payload for fsmLogDecodePayload */
} fsmLogVerified;

/* The verified reader: every reader of a journal (recovery's scan and undo,
 * the information scan, lock reclaim, the printer, the filling of a copy)
 * reads its records through it. Reads the record at the descriptor's
 * position whole and moves the position past it. In a journal of version
 * 21 the record's check is verified before anything is handed over; a
 * journal of version 20 has none. 4000; 4020 when the file ends inside
 * the record (size is 0 when it ends inside the header, else header and
 * size are as the header says); fsmLogCheckFails when the check does not
 * hold (header, stored and computed as read); 0 after a message. */
int fsmLogReadRecord(fsmLogDesc *desc, fsmLogVerified *record);
/* Whether a reader's status ends the journal: 4020 or fsmLogCheckFails. */
static inline int fsmLogJournalEnds(int rc) {
    return rc == fsmLogEndOfJournal || rc == fsmLogCheckFails;
}
/* Reads the label and the INFO record from the position; null pointers
 * mean the caller does not want them. An INFO record cut short or whose
 * check does not hold is the end of the journal (4020): it was never
 * whole. Other statuses of the reads are returned as they are; a first
 * record other than INFO is 4640. */
int start_reading_log(fsmLogDesc *desc, fsmLogRecInfo *info, fsmLogRecLabel *label);

#ifdef __cplusplus
}
#endif

#endif
