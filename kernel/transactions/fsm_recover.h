/*
 * fsm_recover: rolling a transaction back from its undo journal.
 *
 * Phase one scans the journal forward from INFO through the verified
 * reader, finds where the valid chain of records ends (the first record
 * cut short or failing its check, or whose back-link or micro-transaction
 * id does not continue the chain; never the file size), classifies the
 * transaction (empty, committed, prepared, to undo) and gathers the
 * logical records for the object manager. Phase two walks back from the
 * last valid record to the end of the last logical record: it first puts
 * back whole every page the range holds an image of (the oldest image of
 * each, without reading the page, which a power loss may have torn), then
 * undoes every other physical record except on those pages, syncs the
 * database files and only then truncates the journal to its logical end
 * (rules T6 and T8 of the transactions README). Phase three, called by
 * the object manager while it undoes the logical lists, undoes the index
 * entry records through the index manager.
 *
 * Every undo writes a before-image or a link back, so running recovery
 * again after a crash inside it gives the same result (rule T6 of the
 * transactions README). Results are 4000 and 0 (signalled). Everything is
 * the current session's; nothing is locked.
 */
#ifndef FV_TRANSACTIONS_FSM_RECOVER_H
#define FV_TRANSACTIONS_FSM_RECOVER_H

#include <stdint.h>

#include "transactions/fsm_logdesc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsmFileDesc fsmFileDesc;

/* One partition the journal names (a CONNECT record). */
typedef struct fsmRecLfdNode {
    fsmLogRecRef ref; /* owned strings */
    struct fsmRecLfdNode *next;
} fsmRecLfdNode;

/* A database or partition number (created and deleted lists). */
typedef struct fsmRecDbNode {
    uint16_t id;
    struct fsmRecDbNode *next;
} fsmRecDbNode;

/* A logical record the object manager undoes; record is owned (for ADDOC
 * and DELOC a reduced copy without the replica list). images: for an
 * attach (ATTACHDB), the before-images journalled directly after it (FPMAP
 * of page 0, UPDATE of each root record), oldest first, owned; its undo
 * puts them back, and phase two leaves them to it. */
typedef struct fsmOMRecList {
    int kind;
    fsmLogRecord *record;
    struct fsmOMRecList *next;
    struct fsmOMRecList *images;
} fsmOMRecList;

/* The journal descriptor as recovery left it; files are shared. */
typedef struct fsmLogDescSnapshot {
    uint8_t flags;
    uint8_t currentId;
    int32_t position;
    int32_t lastLength;
    uint32_t tid;
    int32_t lastLogicalStart;
    int32_t lastLogicalLength;
    int32_t lastLogicalId;
    int32_t infoStart;
    int32_t infoLength;
    fsmLogFileEntry *files;
} fsmLogDescSnapshot;

struct fsmRecoverLists {
    fsmLogDescSnapshot snapshot;
    fsmRecLfdNode *partitions; /* newest first */
    fsmRecDbNode *created;     /* CREDB and CRELFD numbers, newest first */
    fsmRecDbNode *deleted;     /* DELDB numbers, newest first */
    fsmOMRecList *omList;      /* newest first */
    uint8_t committed;         /* nothing to undo */
    uint8_t prepared;          /* a PREPARE record was found */
    uint8_t indexEntries;      /* index entry records were found (phase three) */
};
typedef struct fsmRecoverLists fsmRecoverLists;

/* What the journal information scan reports. */
typedef struct fsmLogInfo {
    uint32_t tranId;
    uint32_t pid;
    uint32_t uid;
    uint32_t fdId;
    uint32_t lfdId; /* the partition whose directory holds this copy */
    char host[256];
    int machineType;
    int32_t committed;
    int32_t prepared;          /* only when no commit record was found */
    int32_t severalPartitions; /* more than one CONNECT record */
    uint8_t prepareData[272];  /* i32 type, then the data text */
} fsmLogInfo;

enum {
    fsmPrepareDataMax = 267 /* characters of the prepare data kept by the scan */
};

/* Recovers the session's primary journal with the two-phase state (0 in
 * doubt, 1 commit, 2 abort) and copies the session's lists to lists. */
int fsmLogRecover(int state, fsmRecoverLists *lists);
/* Phase three: the index entry records, undone backwards. */
int fsmLogRecoverIndexOp(void);
int fsmClearRecoveryLists(fsmRecoverLists *lists);
void fsmClearLists(void);
int fsmIsDBInDeletedList(uint32_t dbId);
void fsmLogFreeRecoverLists(fsmRecoverLists *lists);
/* The file descriptor of a database as a journal record's replica list
 * describes it; made (marked as made by recovery) when missing. */
fsmFileDesc *fsmConvertLogReplListToFileDesc(uint32_t dbId, const fsmLogReplList *replList);
/* The kinds of change a tie-breaker record (130) names. */
enum { fsmTieBkrAdded = 1, fsmTieBkrRemoved = 2, fsmTieBkrChanged = 3 };
/* Phase one's image changes, each applied to the file descriptor of the
 * record's database, which is made from the record's list (marked as made
 * by recovery) when there is none; the descriptor, or null after a
 * signalled failure (4875 for a broken rule), with no descriptor changed.
 * A record whose list holds no image, or lacks the partition the record
 * names, is refused: no image is guessed.
 * - kind 120 (an image file created): the list's image of lfdId is added;
 *   kind 122 (deleted): the image of lfdId is removed, or left out of a
 *   descriptor made from the list. An image already added or removed
 *   stays so, so a scan run again changes nothing.
 * - 125: the moved image takes the record's new host and path.
 * - 130: type 1 sets the new tie-breaker (one already set breaks the
 *   rule "!fileDesc->tieBreaker"), type 2 removes it, type 3 replaces it. */
fsmFileDesc *fsmConvertRepFileLogToFileDesc(uint32_t dbId, const fsmLogReplList *replList,
                                            int kind, uint32_t lfdId);
fsmFileDesc *fsmConvertMvRepFileLogToFileDesc(const fsmLogRecMvDBRepFile *rec);
fsmFileDesc *fsmConvertTieBkrLogToFileDesc(const fsmLogRecDBTieBkr *rec);
/* The orphan check by weights, for a transaction whose lock server cannot
 * be asked: for every file of the session with more than one image or a
 * tie-breaker (its view initialised), the weights of the images in its
 * current view (available) are summed, in 64 bits, by where their
 * partition's copy of the journal came from (fsmLogSrcType). With half =
 * (total weight, plus one for a tie-breaker) / 2: more than half recreated
 * makes the transaction an orphan (*orphan 1); half or less updated and
 * original together leaves the file undecided; otherwise it is no orphan.
 * 4000 with *orphan; 0 after a signal: 4587 with tid when every such file
 * was undecided, or a failed rule (4875) or missing journal copy. No such
 * file: no orphan. */
int fsmLogOrphanByWeights(fsmLogDesc *desc, uint32_t tid, int *orphan);
/* Phase one again on the session's journal (the second pass of the
 * recovery driver): the session's lists are cleared and the journal read
 * from its start; *noUndo is 1 when it needs no undo (committed, no work,
 * an orphan), else 0. The lists and the container-close list are released
 * again. 4000, or 0 after a signal. */
int fsmRescanLogs(int *noUndo);
/* Puts the session's journal descriptor, reconnected to the journal a
 * first pass recovered (fsmPreRecovery), back where that pass left it:
 * position, last and last logical record, id and INFO record, from the
 * lists' snapshot (the descriptor's files stay its own), so that the
 * logical undo and the journal's end continue it. 4000, or 0 after a
 * signal (a snapshot of another transaction breaks a rule, 4875). */
int fsmReconnectTrans(const fsmRecoverLists *lists);
/* The information of a journal (its INFO record, commit, prepare and
 * partition count, read up to the first record that ends the journal):
 * 4000; 4020 without a message when the journal ends before its INFO
 * record is whole (empty, only a label, INFO cut short or failing its
 * check: a process died while creating it, no transaction began there); 0
 * after a message. */
int fsmGetLogInfo(const char *host, const char *path, fsmLogInfo *info);

#ifdef __cplusplus
}
#endif

#endif
