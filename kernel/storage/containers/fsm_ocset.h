/*
 * fsm_ocset: the session's set of open containers: opening, upgrading,
 * closing at commit, caching closed containers with their page buffers,
 * and the queries on open containers.
 *
 * Opening a container takes its locks at the lock server, reads its root
 * record and the right version of its page map into an open-container
 * record (xfsmOc, fsm_oc.h) and enters the record in the session's
 * open-container table (fsmSessionData.ocHash: chain = container number
 * modulo the chain count, new records at the head). At commit every open
 * container is closed: its dirty pages are written (to shadow pages), a
 * changed map is stored as a new version, the old version is removed
 * unless a reader may still use it, and the root record is written last.
 * A closed container may be cached away: record and page buffers stay in
 * the session (lock mode 0, open count 255, on the closed queue) and the
 * next open validates them against the container timestamp the lock
 * server returns instead of reading the root page again.
 *
 * Invariants:
 *   - a record is open (lock mode not 0) or cached (lock mode 0, open
 *     mode 1, open count 255, its buffers on its saved lists, unhashed);
 *   - (database, container) has at most one record in the table;
 *   - a cached record is on the closed queue, except container 1 of
 *     database 1 and of the session's own system database;
 *   - the root record on disk names the previous map version until the
 *     new map and every page it references are written: the root page is
 *     written last (directly, or last on the system-page list);
 *   - an old map version is removed, and the pages it alone referenced
 *     given back, only when no reader can still use it (no other holder of
 *     the container and no federation MROW reader).
 *
 * Locking: all state belongs to the session; between processes the
 * container lock and its version resource at the lock server order
 * readers and writers (versioned: readers flmS beside one flmC updater;
 * otherwise flmR readers, flmX updater).
 *
 * Failures are signalled here with their numbers; results are 4000 or 0
 * (and the outcomes 4020, 4023, 4024, 4025 as documented). The session's
 * last-status word tells "file not usable in that mode" (4020) and
 * "deleted in this transaction" (4023) from other failures.
 */
#ifndef FV_STORAGE_FSM_OCSET_H
#define FV_STORAGE_FSM_OCSET_H

#include <stdint.h>

#include "platform/fst.h"
#include "storage/base/fsm_err.h"
#include "storage/base/fsm_handle.h"
#include "transactions/flm.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsmBC fsmBC;
typedef struct fsmFileDesc fsmFileDesc;
typedef struct fsmSessionData fsmSessionData;
typedef struct fsmOcTimestamp fsmOcTimestamp;
typedef struct xfsmOc xfsmOc;

/* Open modes requested by callers; a record is open in mode 1 or 2. */
enum {
    fsmOcRead = 1,
    fsmOcUpdate = 2,
    fsmOcReadIntent = 4,  /* read with an intention lock (flmIS) */
    fsmOcUpdateIntent = 5 /* update with an intention lock (flmIX) */
};

/* Close kinds. */
enum {
    fsmCloseFree = 0,    /* close and free the record */
    fsmCloseHold = 1,    /* stays open after the commit */
    fsmCloseCache = 2,   /* record and pages cached away */
    fsmCloseHoldRead = 3 /* held, back to read after the commit */
};

enum {
    fsmOcCachedCount = 255, /* open count of a cached record */
    fsmOcNoTimestamp = 0xFFFFFFFFu,
    /* The session's work buffers (fsmSessionData.scratchBuffers) of this
     * module: the page read at open and query time, and the extent page
     * written back without a system-page list. */
    fsmScratchOcRead = 3,
    fsmScratchOcWrite = 4
};

/* Which container to open: the file, the container's number there (the
 * catalog key), and its logical numbers. */
typedef struct fsmOcId {
    fsmFileDesc *fileDesc;
    uint32_t physical;
    uint32_t database;
    uint32_t container;
} fsmOcId;

/* ---- Opening ------------------------------------------------------------------- */

/* Opens a container in openMode (fsmOcRead ...). rootPage 0 looks it up in
 * the file's catalog; mapVersion 0 reads the current map (for read in a
 * federation-MROW transaction: the last version committed before its
 * start; an open for update always takes the current one); takeLocks 0
 * (the catalog container) takes no lock. 4000 opened (a second open in the
 * transaction only counts); 4025 the container was moved (catalog root 0);
 * 0 failure, last-status 4020 when the file cannot be used in the mode,
 * 4023 when the container is on the transaction's deleted list (4517);
 * 4576 for update of a mapVersion that is no longer the current one. */
fsmResult fsmOpenOcByRoot(const fsmOcId *id, int openMode, uint32_t rootPage, uint32_t mapVersion,
                          int takeLocks);
fsmResult fsmOpenOcPhysical(fsmFileDesc *fileDesc, uint32_t physical, uint32_t database,
                            uint32_t container, int openMode);
/* physical = container, database = the file's database id. */
fsmResult fsmOpenOc(uint32_t container, fsmFileDesc *fileDesc, int openMode);
/* Reopens a record already in the table; 4024 when there is none. */
fsmResult fsmQuickOpenOC(uint32_t database, uint32_t container, int openMode);

/* Upgrades an open container to update (flmC versioned, else flmX): 4000,
 * or 0 (4356 read-only copy, 4576 another user committed since the read
 * or since the federation-MROW transaction's start,
 * 4577 lock conflict; last-status 4020 file not usable for update). The
 * second form takes the container owning a page buffer and keeps the
 * buffer's marks and pin across the upgrade. */
fsmResult fsmUpOc(xfsmOc *pOc);
fsmResult fsmUpBcOc(fsmBC *pBc);

/* The lock mode for an open mode; *openMode becomes 1 or 2. */
flmLockMode fsmSetOcOpenLockMode(int versioned, int *openMode);

/* Reads the map version the transaction must see (version, or the FD-MROW
 * version, or ocDisk.vNum) from the root page (pinned buffer) and its
 * chain into pOc->pvmap; sets oldVnum. 4000 or 0 (4505, 4509). */
fsmResult fsmGetOcPVMap(xfsmOc *pOc, fsmBC *root, uint32_t version);

/* Tidying old map versions belongs to a higher module; opening calls it
 * up through this record, which that module installs once per process.
 * tidyOc is called with the version resource held in flmX: 4000 or 0.
 * Without it old versions stay stored and counted. */
typedef struct fsmTidyHandlers {
    fsmResult (*tidyOc)(xfsmOc *pOc);
} fsmTidyHandlers;

/* Process-wide; null fields or a null record: no such handler. Tests
 * install theirs the same way and put the previous record back
 * (fsmGetTidyHandlers). */
void fsmSetTidyHandlers(const fsmTidyHandlers *handlers);
/* The handlers installed now (all fields null when none). */
fsmTidyHandlers fsmGetTidyHandlers(void);

/* ---- The table and the quota ------------------------------------------------------ */

void fsmAddOcHash(xfsmOc *pOc, fsmSessionData *session);
/* The record of (database, container), open or cached, or null. */
xfsmOc *fsmFindOcHash(uint32_t database, uint32_t container);
/* Takes the record out of the table and the closed queue and frees it. */
void fsmFreeOcHash(xfsmOc *pOc);
void fsmFreeOcEntry(uint32_t database, uint32_t container);
/* Drops the record of (database, container) when it is only cached. */
void fsmFlushAnyCachedCopyOfOc(uint32_t database, uint32_t container);
/* Frees the record's maps, saved buffers and shadow-page records, and the
 * record (Fields: not the record). */
void fsmFreepOc(xfsmOc *pOc);
void fsmFreepOcFields(xfsmOc *pOc);
/* The session's work buffer `which` (fsmScratchOc*), one page made on first
 * use; null after 4509 (signalled with the caller's location). */
uint8_t *fsmOcScratch(fsmSessionData *session, int which, int location);
/* Drops every record of the file from the table; 4000. */
fsmResult fsmRemoveFileOcs(fsmFileDesc *fileDesc);
/* Takes the record out of the chain: 4000 when it was there, 4001 when
 * it was not. */
fsmResult fsmRemoveOcFromChain(xfsmOc **chainHead, xfsmOc *pOc);
/* Records the table may hold before cached ones are dropped; a negative
 * quota means half the session's page buffers. fsmSetOcQuota returns the
 * previous quota. */
int fsmGetOcQuota(fsmSessionData *session);
int fsmSetOcQuota(int quota);

/* ---- Closing ------------------------------------------------------------------------ */

/* Closes an open container at commit (kind fsmClose*): writes its dirty
 * pages unless sysPages is given, stores a changed map as a new version
 * stamped with timestamp (1: none), writes the root record, and frees,
 * caches or keeps the record. sysPages is the session's system-page list
 * (&fsmSessionData.sysPageList) or null to write system pages at once.
 * 4000 or 0 (4366, 4542, 4400, internal errors). */
fsmResult fsmCloseOc(xfsmOc *pOc, int kind, uint32_t timestamp, fsmBC **sysPages, int journal,
                     fsmSessionData *session);
/* Closes one level of opening, or the container inside its own journal
 * bracket and releases its locks (4532 when not open). */
fsmResult fsmCloseOcForce(uint32_t database, uint32_t container, int journalSync,
                          fsmSessionData *session);
/* Releases a container open for read before commit; last-status 4020 and
 * 0 when it is open for update or a page is pinned; 4603 for a changed
 * page. */
fsmResult fsmCloseOcNonF(uint32_t database, uint32_t container, fsmSessionData *session);
fsmResult fsmCloseHOneOc(uint32_t database, uint32_t container);
fsmResult fsmDoFullUnlockOc(xfsmOc *pOc, fsmOcTimestamp *timestamp);

/* Stores the container's map as a new version and writes its root record.
 * A versioned container's vNum grows with a timestamp above 1, and without
 * one when a version of it is stored already; a map stored where none is
 * (a copy that keeps its source's version) keeps its number. */
fsmResult fsmWriteBackNewOcVersion(xfsmOc *pOc, uint32_t timestamp, int journal, fsmBC **sysPages);
fsmResult fsmWriteBackOcRoot(xfsmOc *pOc, fsmBC *root, fsmBC **sysPages, int journal);
fsmResult fsmLogCOCForOc(xfsmOc *pOc);

/* Writes every dirty buffer owned by a container, small then large. */
fsmResult fsmWriteAllDirtyPages(int kind);

/* The system-page list: add (pin 1: pushed; pin 2 and already listed: the
 * extra pin dropped; else 4531), write in the order added, free. */
fsmResult fsmAdd_pBc_Sys_pages(fsmBC *pBc, fsmBC **sysPages);
fsmResult fsmWriteAllOcSysPgs(fsmBC **sysPages);
void fsmFreeSysPages(fsmBC **sysPages);

void fsmFreeShadowEntries(xfsmOc *pOc);
void fsmCacheAwayOc(xfsmOc *pOc);
void fsmRestoreOcPages(xfsmOc *pOc);
void fsmClearSavedOcPages(xfsmOc *pOc);
/* With the check-containers switch: true when every page of the container
 * is accounted for exactly once, else false (4643); true when the switch is
 * off. */
bool fsmCheckOc(xfsmOc *pOc);

/* ---- Queries and per-container information --------------------------------------- */

int fsmOcOpenMode(uint32_t database, uint32_t container);
/* 1 when a container of the file is open (read or update) in the transaction;
 * a record the cache kept from an earlier one is not open. */
int fsmFileHasOpenOcs(const fsmFileDesc *fileDesc);
int fsmOcVersionNo(uint32_t database, uint32_t container, uint32_t *vNum);
fsmResult fsmGetOcPages(uint32_t database, uint32_t container, uint32_t *size, uint32_t *incr,
                        uint32_t *hashDivisor, uint32_t *mapSize);
fsmResult fsmGetOcTimestamp(uint32_t database, uint32_t container, fsmOcTimestamp *timestamp);
fsmResult fsmGetOcFileAndOcNum(uint32_t database, uint32_t container, fsmFileDesc **fileDesc,
                               uint32_t *physical);
bool fsmOcIsUpdated(uint32_t database, uint32_t container);
fsmResult fsmGetOcTS(uint32_t database, uint32_t container, uint32_t *updateTS);
bool fsmAnyOcOpenInFile(const fsmFileDesc *fileDesc);
/* Inserts the database number of every open container 1. */
void fsmGetOpenCatalogs(fst_table *table);
/* The next open record after previous (null: the first), null at the end. */
xfsmOc *fsmGetNextOpenOc(xfsmOc *previous);
void fsmHashFactor(int percent);
/* Drops every cached record and invalidates the file descriptors not open
 * in the session after a lock-server reconnect; 4396 and 0 while the
 * transaction still uses that lock host. */
fsmResult fsmInvalidateCachedData(const char *lockHost);

fsmResult fsmSetOcInfo(uint32_t database, uint32_t container, uint32_t word);
fsmResult fsmGetOcInfo(uint32_t database, uint32_t container, uint32_t *word);
fsmResult fsmSetOcOID(uint32_t database, uint32_t container, const fsmOID *oid);
fsmResult fsmGetOcOID(uint32_t database, uint32_t container, fsmOID *oid);
fsmResult fsmSetOCIndexSchemaVersion(uint32_t database, uint32_t container, uint32_t version);
uint32_t fsmOCIndexSchemaVersion(uint32_t database, uint32_t container);
fsmResult fsmSetOCObjectSchemaVersion(uint32_t database, uint32_t container, uint32_t version);
uint32_t fsmOCObjectSchemaVersion(uint32_t database, uint32_t container);
fsmResult fsmResetOcVer(uint32_t database, uint32_t container);

/* ---- Stand-ins for tests -------------------------------------------------- */
/* Closing containers without their pages. While a record is installed, each
 * call it names with a non-null member goes to that member instead (the
 * database-file tests record the closes asked). Process-wide: installed
 * before the sessions that use it start, and read only afterwards. A null
 * record puts the real calls back; fsmGetOcSetStandIns gives the installed
 * record (every member null when none), for a guard to put it back. */
typedef struct fsmOcSetStandIns {
    fsmResult (*closeOc)(xfsmOc *pOc, int kind, uint32_t timestamp, fsmBC **sysPages, int journal,
                         fsmSessionData *session);
    fsmResult (*removeFileOcs)(fsmFileDesc *fileDesc);
} fsmOcSetStandIns;
void fsmSetOcSetStandIns(const fsmOcSetStandIns *standIns);
const fsmOcSetStandIns *fsmGetOcSetStandIns(void);

#ifdef __cplusplus
}
#endif

#endif
