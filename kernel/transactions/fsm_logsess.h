/*
 * fsm_logsess: the journal's per-session state and the session-wide
 * journal modes.
 *
 * The storage manager's session block holds one pointer to this record;
 * the journal makes it on first use and frees it when the session ends
 * (fsmLogSessionTerm). The record belongs to one session and is used by
 * the thread in which that session is current; nothing is locked.
 *
 * Switches that the storage session block keeps itself and the journal
 * uses: the no-journal mode (noLog, set by fsmNoLog), the deferred-sync
 * switch (queueLogSyncs, off when "NO_QUEUE_LOG_SYNCS" is present at
 * session start), the journal trace switch (logPrintMode), the
 * controller-open-failed indicator (partitionDown), the journal
 * counters, and the journal's region of the transaction's state
 * (tranState.journal: begun, commit lock held; transactions/fsm_tran.h).
 */
#ifndef FV_TRANSACTIONS_FSM_LOGSESS_H
#define FV_TRANSACTIONS_FSM_LOGSESS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsmLogCacheEntry fsmLogCacheEntry;
typedef struct fsmLogHeldJournal fsmLogHeldJournal;
typedef struct fsmLogDesc fsmLogDesc;
typedef struct fsmFileDesc fsmFileDesc;
typedef struct fsmLogRecOc fsmLogRecOc;

enum {
    /* Levels of micro transactions nested in a transaction (level 0). */
    fsmLogMaxXactDepth = 4,
    /* fsmLogXact.flags */
    fsmLogXactWritten = 0x01, /* a BEOT opened this level: records were written */
    fsmLogXactAborted = 0x02
};

/* One level of the micro-transaction stack: what the level changes and the
 * descriptor state to go back to when it ends. Level 0 stands for the
 * transaction itself. */
typedef struct fsmLogXact {
    uint8_t flags;
    uint8_t savedId;
    uint8_t savedBeotWritten;
    fsmFileDesc *file;
    int32_t savedPosition;
    int32_t savedLastLength;
    int32_t savedLogicalStart;
    int32_t savedLogicalLength;
    int32_t savedLogicalId;
    fsmLogDesc *desc;
} fsmLogXact;

/* A page whose whole before-image (a PAGE record, fsm_logfmt.h) the
 * session's journal holds, and where that record starts. */
typedef struct fsmLogImagedPage {
    uint16_t dbId;
    uint32_t page;
    int32_t start;
} fsmLogImagedPage;

/* A file the session's journal names at level 0 for the in-place writes
 * of its page 0 (fsmLogPageZeroInPlace), and where that COC starts. */
typedef struct fsmLogNamedFile {
    uint16_t dbId;
    int32_t start;
} fsmLogNamedFile;

typedef struct fsmLogSession {
    uint8_t recoveryMode;     /* fsmSetRecoveryMode .. fsmClearRecoveryMode */
    uint8_t directMode;       /* a foreign journal is read: reopens bypass the cache */
    int logMach;              /* machine type of the journal being read */
    uint32_t primaryLfd;      /* where the session's journal was begun or reconnected */
    uint32_t newerJournalLfd; /* partition holding a newer copy (reconnect) */
    int quietReopenCount;     /* non-zero: a newer copy is not signalled */
    int reopenInRecovery;     /* non-zero while recovery opens a partition it names
                                 (fsmLogOpenReplController): its controller reaches
                                 the journal's copy there */
    int replayDepth;          /* raised while dead transactions are recovered
                                 (fsmLogBeginReplay): the journal recovery
                                 reconnected is the transaction's own */
    uint32_t *unreachable;    /* partitions whose copies count as unreachable */
    int unreachableCount;
    int unreachableCapacity;
    fsmLogCacheEntry *cache; /* open journal files, newest first */
    fsmLogHeldJournal *held; /* journals found gone, locked until recovered */
    fsmLogHeldJournal *left; /* own journals closed unended, still locked */
    int xactDepth;           /* 0 to fsmLogMaxXactDepth */
    fsmLogXact xacts[fsmLogMaxXactDepth + 1];
    /* The pages the session's journal holds a before-image of, each once
     * (fsmLogPageImage): an entry goes when a cut of the journal takes its
     * record, and all go when a journal begins or ends. */
    fsmLogImagedPage *imaged;
    int imagedCount;
    int imagedCapacity;
    uint8_t *imageScratch; /* one page: the stored bytes an image reads */
    /* The files named for their page-0 writes, each once, forgotten as the
     * imaged pages are. */
    fsmLogNamedFile *named;
    int namedCount;
    int namedCapacity;
    /* A copy of the last COC written at level 0 and its start (null when
     * none, or when a cut took it): the container that the level-0 records
     * after it belong to in recovery. */
    fsmLogRecOc *lastCoc;
    int32_t lastCocStart;
} fsmLogSession;

/* The current session's record, made on first use; null without a storage
 * session or after 4509. */
fsmLogSession *fsmLogSessionGet(void);
/* Frees the session's journal state: the cache entries (files are not
 * closed: the file-access session closes them; owner locks are released),
 * the held journals, the session descriptor and the record. Called when
 * the storage session ends. */
void fsmLogSessionTerm(void);

/* The pages imaged in the session's journal: whether (dbId, page) is, and
 * its record's start noted (1, or 0 after 4509); every entry whose record
 * starts at or after `offset` forgotten (0: all), when the journal is cut
 * there or a journal begins or ends. The files named for their page-0
 * writes and the last level-0 COC are forgotten with them. */
int fsmLogPageImaged(uint16_t dbId, uint32_t page);
int fsmLogNotePageImage(uint16_t dbId, uint32_t page, int32_t start);
void fsmLogForgetImagesFrom(int32_t offset);

/* The files named for their page-0 writes: whether dbId is, and its COC's
 * start noted (1, or 0 after 4509). */
int fsmLogFileNamed(uint16_t dbId);
int fsmLogNoteFileNamed(uint16_t dbId, int32_t start);
/* The last COC written at level 0: a copy of record kept with its start
 * (1, or 0 after 4509), and taken back by the caller, who frees it with
 * fsmLogFreeCocCopy (null when none is kept). */
int fsmLogNoteLevelZeroCoc(const fsmLogRecOc *record, int32_t start);
fsmLogRecOc *fsmLogTakeLevelZeroCoc(void);
void fsmLogFreeCocCopy(fsmLogRecOc *copy);

/* No-journal mode: every journal operation succeeds without a file. */
void fsmNoLog(void);
int fsmLogNoLog(void);
void fsmSetRecoveryMode(void);
void fsmClearRecoveryMode(void);
int fsmLogRecoveryMode(void);
/* Whether recovery is opening a partition's controller from the journal's
 * record of it: the controller joins the journal's copy in that partition
 * (and, with a lock server, the transaction the server knows) instead of
 * beginning anything. */
int fsmLogReopeningPartitions(void);

/* Brackets the recovery of dead transactions (raised and lowered in
 * pairs, they nest): meanwhile the session's journal is the one recovery
 * reconnected, and the primary controller upgraded for the undo joins it
 * instead of beginning a new one. fsmLogReplaying is non-zero inside. */
void fsmLogBeginReplay(void);
void fsmLogEndReplay(void);
int fsmLogReplaying(void);

/* The machine type of the journal being read (the local type until a
 * label has been read). */
int fsmLogMach(void);
void fsmLogSetMach(int machineType);
/* The machine type's name, or "Unknown machine type". */
const char *fsmTransMach(int machineType);

/* Partitions whose journal copies are treated as unreachable: every file
 * operation on such a copy fails as if the file could not be reached
 * (file-access error 16711). For test programs and recovery. */
void fsmDownLogForLFD(uint32_t lfdId);
void fsmUpLogForLFD(uint32_t lfdId);
int fsmLogIsUnreachable(uint32_t lfdId);

#ifdef __cplusplus
}
#endif

#endif
