/*
 * fsm_log: writing the journal and bracketing transactions.
 *
 * The journal descriptor and the journal array are the journal's records
 * (fsm_logdesc.h, fsm_logrec.h); the storage session holds them by pointer
 * and the journal makes, clears and frees them. The calls below begin,
 * reconnect, reset and end the session's journal, write its records to
 * every copy, bracket micro transactions and commit.
 *
 * Writing a record: its header carries the descriptor's tid, the start of
 * the record before it (back-link), its payload length, the current
 * micro-transaction id and its kind, and its check under the journal's
 * generation follows the payload (none in a journal of version 20, into
 * which only recovery writes); it goes at position + last length of every
 * copy. The first record of every level is preceded by a BEOT with a
 * new id (1 to 254, then 0 for the 255th and 256th, then 1 again) and, in
 * a micro transaction that changes a database file other than the system
 * database, by a COC naming that file. A record other than INFO on a
 * descriptor without INFO is refused (4860).
 *
 * In a session running without a journal every call succeeds without a
 * file. While the session's internal-error latch is closed journal writes
 * return 0. The micro-transaction stack is in the journal's session record
 * (fsm_logsess.h); whether the journal is begun and the commit lock held is
 * the journal's region of the transaction's state, whose diagram is in
 * fsm_tran.h and whose moves these calls make. Nothing is locked.
 */
#ifndef FV_TRANSACTIONS_FSM_LOG_H
#define FV_TRANSACTIONS_FSM_LOG_H

#include <stdint.h>

#include "transactions/fsm_logdesc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsmControlDesc fsmControlDesc;
typedef struct fsmFileDesc fsmFileDesc;
typedef struct fsmRegion fsmRegion;

typedef struct fsmLogAddRec {
    uint16_t db;
    uint16_t oc;
    uint32_t lPage;
    uint16_t slot;
} fsmLogAddRec;

typedef struct fsmLogDelLargeMapRec {
    uint16_t db;
    uint16_t oc;
    uint32_t pPage;
    uint32_t zero;
    fsmRegion *regions;
    void *map;
} fsmLogDelLargeMapRec;

typedef struct fsmLogDelMapRec {
    uint16_t db;
    uint16_t oc;
    uint32_t pPage;
    uint16_t slot;
    void *map;
} fsmLogDelMapRec;

typedef struct fsmLogLinkRec {
    uint32_t page;
    uint32_t next;
    uint32_t prev;
    uint32_t page2;
} fsmLogLinkRec;

typedef struct fsmLogOcRec {
    uint16_t db;
    uint16_t oc;
    uint16_t physOc;
    uint16_t fileDbId;
    uint32_t flags;
    uint32_t rootPage;
    void *callerData;
    fsmLogReplList *replicas;
} fsmLogOcRec;

/* The external identifier of a prepared transaction: a type and, in the
 * same record, its NUL-terminated data text. */
typedef struct fvExternalTransId {
    int32_t type;
    char data[];
} fvExternalTransId;

/* ---- Replica lists ------------------------------------------------------------------ */

/* Fills the caller's list with the file's tie-breaker and images (host,
 * path, weight, partition, lock host) for COC, ADDOC and DELOC records;
 * the caller releases it with fsmFreeReplList. Empty without a journal.
 * 1, or 0 after a signalled failure (the list is then empty). */
int fsmConvertFileDescToLogReplList(fsmFileDesc *fileDesc, fsmLogReplList *list);

/* ---- Journal lifetime --------------------------------------------------------------- */

/* Begins the session's journal in the controller's partition: its first
 * copy, the label and the INFO record. 4000 or 0 (4612 when begun). */
int fsmLogBegin(fsmLogDesc *journalDesc, fsmControlDesc *controller);
/* Attaches the descriptor to an existing journal file and reads its label
 * (an empty file has timestamp 0). 4000 or 0. */
int fsmLogReconnect(fsmLogDesc *journalDesc, uint32_t lfdId, const char *host, const char *path,
                    uint32_t tid);
/* A journal read through a private descriptor while the session's own
 * journal state is kept aside (the information scan, lock reclaim). */
typedef struct fsmLogPrivateRead {
    fsmLogDesc *desc;
    fsmLogSession saved;
} fsmLogPrivateRead;
/* Attaches a private descriptor to the journal at host:path in partition
 * lfdId, the session in direct mode. 4000 or 0; on 0 nothing stays open
 * and the session is as it was. */
int fsmLogOpenPrivate(fsmLogPrivateRead *read, uint32_t lfdId, const char *host, const char *path);
/* Closes and frees the private descriptor and puts the session's journal
 * state back; returns rc, so that a caller can return through it. */
int fsmLogClosePrivate(fsmLogPrivateRead *read, int rc);
/* Ends the session's journal: an aborted one gets its closing ECOM after
 * the last logical record; every copy is marked deleted and the descriptor
 * cleared. 4856 while physical undo is the last record. */
int fsmLogEnd(int committed);
/* Commit-and-hold: truncates the journal back to its INFO (and first
 * CONNECT) and records the partitions again. */
int fsmLogReset(int downgraded);

/* ---- Micro transactions -------------------------------------------------------------- */

/* A nested bracket (at most 4 deep) around changes of a file's system
 * pages; *level is the new depth (0 without a journal). Its records are
 * cut off again when it ends, after the file has been synced; a bracket
 * that wrote no record ends without either (rule T7). Opened at level 0
 * in a transaction on a replicated file, it first names the file there
 * (fsmLogPageZeroInPlace) unless the journal already does: the bracket may
 * write the file's page 0 in place to one image after the other. */
int fsmLogStartXact(fsmFileDesc *fileDesc, int *level);
int fsmLogEndXact(int level);
/* A level that wrote records stays open, marked aborted: further records
 * (4853), its end (4852) and commit (4871) are refused until recovery
 * rolls the transaction back. */
int fsmLogAbortXact(int level);
int fsmIsTranAborted(void);

/* ---- Prepare and commit --------------------------------------------------------------- */

/* Take "GJSO" shared through the primary controller, then write PREPARE
 * or ECOM with a sync and flush. A failed ECOM is cut off the journal
 * again (rule T4) and releases "GJSO". */
int fsmLogPrepare(const fvExternalTransId *externalTransId);
int fsmLogCommitPrepared(void);
int fsmLogCommit(void);
/* As fsmLogCommit, for a transaction that writes nothing to its journal
 * after its commit record (no pages of deleted containers to give back,
 * T5) and ends it: with the commit record, the label of the journal file's
 * next use is written and made durable by the same sync (rule C4), so that
 * the session's next journal of that file begins without emptying and
 * syncing it. A journal of several copies is committed as by fsmLogCommit. */
int fsmLogCommitEnding(void);
/* Whether the commit's lock on "GJSO" is held; cleared when the
 * transaction's locks are released. */
int fsmLogCommitLocked(void);
void fsmLogClearCommitLock(void);

/* ---- Record writers: 4000, or 0 after a signal ------------------------------------------ */

int fsmLogAdd(const fsmLogAddRec *record, int sync);
int fsmLogDelMap(const fsmLogDelMapRec *record, int sync);
int fsmLogDelLargeMap(const fsmLogDelLargeMapRec *record, int sync);
int fsmLogOcUpdate(const void *rootRecord, int sync);
int fsmLogLink(const fsmLogLinkRec *record, int sync);
int fsmLogFPMap(const void *page, int sync);
/* PAGE: the page of the file as the file holds it (read from an image),
 * or, when fresh is set (a page the transaction made and has not written
 * yet), a record that it held nothing to put back. Once per page while
 * the journal holds the record: a later call for the same page writes
 * nothing, until a cut of the journal (the end of the micro transaction
 * that wrote it, commit-and-hold, recovery) takes the record away. The
 * storage manager calls it before its first record naming the page, and
 * before the page's first write in place, so that the record holds the
 * page as it stood before anything of the journal's changed it: recovery
 * writes it back whole, a page torn by a power loss included (rule T8). */
int fsmLogPageImage(fsmFileDesc *fileDesc, uint32_t page, int fresh);
/* kind: FSM_LOG_COC, FSM_LOG_ADDOC or FSM_LOG_DELOC. */
int fsmLogOc(int kind, const fsmLogOcRec *record, int sync);
/* A COC naming the whole file. */
int fsmLogCOCForFile(fsmFileDesc *fileDesc);
int fsmLogCreateDB(uint32_t dbId);
int fsmLogDeleteDB(uint32_t dbId);
int fsmLogCreateLFD(uint32_t id, const char *sysName, const char *fName, const char *bootSysName,
                    const char *bootFName);
int fsmLogDeleteLFD(uint32_t id);
/* A partition removed from the FD (kind 132), with the catalog objects
 * its removal takes (written in the later layout when removed->catalog is
 * set). The strings stay the caller's. */
int fsmLogOneNukedLFD(const fsmLogRecNukeLFD *removed);
/* A partition's information as it was before a change (kind 140). The
 * strings stay the caller's. */
int fsmLogChangeLFD(const fsmLogRecChgLFD *before);
/* Writes nothing. */
int fsmLogCreateFD(void);
int fsmLogAttachDB(uint32_t oldDbId, uint32_t newDbId, const char *host, const char *path);
int fsmLogMoveOc(uint32_t dbId, uint32_t ocNum, uint32_t homeLfd, uint32_t oldLfd, uint32_t newLfd);
int fsmLogMoveDB(const fsmLogRecMoveDB *record);
/* Records of database images (the caller keeps the record's memory):
 * an image object created (119), an image object deleted (121), an image
 * file deleted (122, with the images as they were), a database object
 * deleted from a partition's catalog (123). */
int fsmLogCreateDBRepObj(const fsmLogRecCreateDBRepObj *record);
int fsmLogDelDBRepObj(const fsmLogRecDelDBRepObj *record);
int fsmLogDelDBRepFile(const fsmLogRecDBRepFile *record);
int fsmLogDelDBObj(const fsmLogRecDelDBObj *record);
/* The location of a database a purge of partitions removed as a whole
 * (141), journalled after the objects of its images, tie-breaker and
 * database objects, so that the undo (newest first) makes it first. */
int fsmLogDelDBLoc(const fsmLogRecDelDBLoc *record);
/* Records of image weights, moved image files and tie-breakers: an
 * image's old weight (124); an image file moved, with its new host and
 * path and the images as they were (125); a tie-breaker object created
 * (127), moved (128, with its old partition) or deleted (129); a file's
 * tie-breaker added (type 1), removed (2) or changed (3), with the old
 * and the new one and the images (130). */
int fsmLogChgDBRepWeight(const fsmLogRecChgDBRepWt *record);
int fsmLogMvDBRepFile(const fsmLogRecMvDBRepFile *record);
int fsmLogCreateDBTieBkrObj(const fsmLogRecDBTieBkrObj *record);
int fsmLogChgDBTieBkrObj(const fsmLogRecDBTieBkrObj *record);
int fsmLogDelDBTieBkrObj(const fsmLogRecDBTieBkrObj *record);
int fsmLogDBTieBkr(const fsmLogRecDBTieBkr *record);
/* A file's view renegotiated (after a partial purge of a database): a COC
 * naming the whole file. */
int fsmLogRenegotiation(fsmFileDesc *fileDesc);
/* Page 0 of a replicated file open for update may come to differ between
 * its images: the commit's timestamp step and the growth of the file write
 * it in place to the images one after the other, with no record to undo,
 * so a process that dies between two of those writes, or a file that lost
 * its quorum after one image took them, leaves some images with the new
 * page 0 and others with the old. A COC naming the whole file, written at
 * the level the caller stands at (level 0 before a micro transaction on
 * the file opens, at commit before the timestamp step, and at abort),
 * where no micro transaction's end cuts it: a rollback of the journal then
 * opens the file and writes its page 0 to every image of the view before
 * the journal can end (rule T9). At level 0 a file is named once, until a
 * cut takes the record, and the last container COC written there is
 * written again after it, so that the container's records that follow
 * still belong to it. It asks for no sync of its own: a process killed
 * after it leaves the record in the journal's files, and the journal's
 * next sync (at the latest the commit record's) makes it durable with the
 * others. 0 for an unreplicated file or without a journal; else the
 * writer's result. */
int fsmLogPageZeroInPlace(fsmFileDesc *fileDesc);
/* CONNECT: a partition the transaction uses; the first one after INFO is
 * kept by commit-and-hold. */
int fsmLogController(uint32_t lfdId, uint32_t tranId, const char *lockHost, const char *journalHost,
                     const char *journalPath, int upgraded);
int fsmLogWriteIdx(const fsmLogRecIdx *record, int isDelete);
int fsmLogWriteNewIdx(const fsmOID *oid);
int fsmLogWriteDelIdx(const fsmLogRecDelIdx *record);

/* The entry points of the storage, index and object managers: 0 while the
 * internal-error latch is closed, 4000 without a journal, else the plain
 * writer's result. The physical records (ADD, DELETE, UPDATE, LINK, FPMAP,
 * PAGE) always ask for the deferred sync. */
int fsmLogAddAll(const fsmLogAddRec *record, int flush);
int fsmLogDelMapAll(const fsmLogDelMapRec *record, int flush);
int fsmLogDelLargeMapAll(const fsmLogDelLargeMapRec *record, int flush);
int fsmLogOcUpdateAll(const void *rootRecord, int flush);
int fsmLogLinkAll(const fsmLogLinkRec *record, int flag);
int fsmLogFPMapAll(const void *page, int flag);
int fsmLogPageImageAll(fsmFileDesc *fileDesc, uint32_t page, int fresh);
int fsmLogOcAll(int kind, const fsmLogOcRec *record, int flush);
int fsmLogDeleteDBAll(uint32_t dbId);
int fsmLogWriteIdxAll(const fsmLogRecIdx *record, int isDelete);
int fsmLogWriteNewIdxAll(const fsmOID *oid);
int fsmLogWriteDelIdxAll(const fsmLogRecDelIdx *record);

/* An image file created (120): the file's tie-breaker and images, then
 * the new image of controller's partition. */
int fsmLogCreateDBRepFileList(fsmFileDesc *fileDesc, uint32_t dbId, const char *sysName,
                              const char *fName, fsmControlDesc *controller, int weight);
/* Opens the controller of a partition the recovered journal names (its
 * CONNECT record, in the session's recovery lists) in mode, as the
 * primary one when it is the session's primary partition, with the
 * attempt's errors held back: 4000 (errors dropped); 4020 when its lock
 * server or journal copy could not be reached (the session's
 * partition-down flag; the errors stay saved for the caller to resignal or
 * free); 0 after the errors were signalled again. A partition the lists do
 * not name is an internal error ("Can't find secondary record for AP %d"). */
int fsmLogOpenReplController(uint32_t lfdId, int mode);
/* The file page's format version and release rewritten: a COC naming the
 * whole file, then UPGRADE_FILE with the old and the new bytes. */
int fsmLogUpgradeFilePg(fsmFileDesc *fileDesc, int newVersion, int newRelease, int oldVersion,
                        int oldRelease);

#ifdef __cplusplus
}
#endif

#endif
