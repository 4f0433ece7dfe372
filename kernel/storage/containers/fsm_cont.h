/*
 * fsm_cont: creating, deleting, moving and replacing containers, the
 * transaction's lists of deleted and moved containers, and giving a
 * deleted container's pages back to its file.
 *
 * Creating a container allocates its first pages from the file (the first
 * is the root page), writes the root record into slot 1 of the root page,
 * stores the first map version (unless the caller stores one itself) and
 * enters {physical number -> root page} in the file's catalog. The new
 * record is open for update (lock mode flmX) in the creating transaction.
 *
 * Deleting takes the record out of the session's table onto the
 * transaction's deleted list (or its moved list), removes the catalog
 * entry (or sets its root page to 0 when the container moves to another
 * file) and drops the container's cached pages. The pages stay allocated
 * until the commit gives them back to the file (fsmDelOcExt); an abort
 * restores everything from the journal.
 *
 * Moving a container copies it compactly into the other file (fsm_copy_oc.h)
 * and deletes it in its old file, normally keeping a root-page-0 catalog
 * entry there (a later open in the old file answers 4025); replacing a
 * container by a copy stores the copy at once and keeps no record.
 *
 * Invariants: a record is in the session's table or on one of the two
 * lists, never both; a container on the deleted list counts as deleted for
 * the rest of the transaction (4517); the catalog container (0x7FFF) is
 * never versioned, takes no locks, writes no journal record and has no
 * catalog entry. Everything belongs to the current session.
 */
#ifndef FV_STORAGE_FSM_CONT_H
#define FV_STORAGE_FSM_CONT_H

#include <stdint.h>

#include "storage/base/fsm_err.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsmFileDesc fsmFileDesc;
typedef struct fsmLogOcRec fsmLogOcRec;
typedef struct ocDisk ocDisk;
typedef struct tfsmTr tfsmTr;
typedef struct xfsmOc xfsmOc;

/* Creation flags. */
enum {
    fsmCreateChangeEntry = 0x02, /* the catalog entry exists with root 0: change it */
    fsmCreateNoMap = 0x10,       /* store no map (the caller stores one) */
    fsmCreateNoJournal = 0x20,   /* write no journal record */
    fsmCreateNoLocks = 0x40,     /* neither the container nor the file lock */
    fsmCreateNotVersioned = 0x80,
    fsmCreateFileLockOnly = 0x400
};

/* Deletion flags. */
enum {
    fsmDeleteKeepEntry = 0x01, /* keep the catalog entry with root page 0 */
    fsmDeleteToMoved = 0x04,   /* the moved list instead of the deleted list */
    fsmDeleteNoLock = 0x40     /* take no container lock */
};

/* Creates the container and adds its record to the session's table. 4000,
 * or 0 after 4563 (a record for (database, container) is open in the
 * table) or a failure of the creation. */
fsmResult fsmCreateOc(fsmFileDesc *fileDesc, uint32_t physical, uint32_t database,
                      uint32_t container, uint32_t initial, uint32_t incr, uint32_t hashPages,
                      uint32_t hashDivisor, uint32_t flags, uint32_t schemaVersion);

/* The creation itself: the record, open for update, not in the table;
 * null after a signalled failure (4543 outside a transaction, 4509, 4604;
 * the last-status word 4020 when the file cannot be used for update).
 * With the session's hash percentage set, hashPages is initial * percent
 * / 100 for the root record and the map alike. */
xfsmOc *fsmCreateOcPhysical(fsmFileDesc *fileDesc, uint32_t physical, uint32_t database,
                            uint32_t container, uint32_t initial, uint32_t incr, uint32_t hashPages,
                            uint32_t hashDivisor, uint32_t flags, uint32_t schemaVersion);

/* The root record of a new container, every other field zero: root page
 * `root`, extent {root, initial}, free map {root + 1, initial - 1}, its
 * recorded `initial` capped as the first map's (fsmFirstMapEntries),
 * version 1 when versioned (else 0) and vNum 1. */
void fsmInitOcDisk(ocDisk *disk, uint32_t database, uint32_t container, uint32_t root,
                   uint32_t initial, uint32_t incr, uint32_t hashPages, uint32_t hashDivisor,
                   int versioned, uint32_t schemaVersion);

/* Deletes container `container` of the file's own database (physical
 * number = container number, no data, flags 0). */
fsmResult fsmDeleteOc(uint32_t container, fsmFileDesc *fileDesc);
/* Whether the file's catalog lists the physical number with a root page:
 * 1, 0 (silently), -1 after a signalled failure to read the file. */
int fsmOcPhysicalListed(fsmFileDesc *fileDesc, uint32_t physical);
/* 4000, or 0 after 4517 (already deleted in this transaction) or another
 * signalled failure (last-status 4020 when the file cannot be updated). */
fsmResult fsmDeleteOcPhysical(fsmFileDesc *fileDesc, uint32_t physical, uint32_t database,
                              uint32_t container, void *data, uint32_t flags);

/* Removes the container's catalog entry, or (keep 1) sets its root page
 * to 0. 4000 or 0. */
fsmResult fsmDelOCluster(xfsmOc *pOc, int keep);
/* Catalog entries under the file lock (update): root page 0; the given
 * root page (created, left when equal, or changed); removed. 4000 or 0. */
fsmResult fsmMarkOcMoved(fsmFileDesc *fileDesc, uint32_t physical);
fsmResult fsmRecOCluster(fsmFileDesc *fileDesc, uint32_t physical, uint32_t rootPage);
fsmResult fsmDeleteOcEntry(fsmFileDesc *fileDesc, uint32_t physical);

/* Gives every page of the (deleted) container's extent back to its
 * file's free map. 4000 or 0. */
fsmResult fsmDelOcExt(xfsmOc *pOc);

/* The transaction's lists. */
void fsmAddOcToDeletedOcList(xfsmOc *pOc);
void fsmAddOcToMovedOcList(xfsmOc *pOc);
/* true when (database, container) is on the transaction's deleted list. */
bool fsmInDeletedOClistP(uint32_t database, uint32_t container);
/* The head of the deleted list (previous null) or the record after
 * previous; null at the end, or after 4566 when the session's
 * transaction record is not the current transaction's. */
xfsmOc *fsmGetNextDelOc(xfsmOc *previous);
/* Frees every record of both lists and empties them. */
void fsmFreeOcLists(tfsmTr *transaction);
/* Forgets the containers of a file that is deleted in the transaction:
 * their pages go with the file, so none is given back at commit. */
void fsmForgetFileInOcLists(fsmFileDesc *fileDesc);

/* Moves container (database, container) from physical number fromPhysical
 * of fromFile to toPhysical of toFile: a cached copy of it is dropped, the
 * container is copied (fsm_copy_oc.h, with the copy and creation flags of
 * `flags`), deleted in fromFile with `data` and the same flags (with
 * fsmDeleteKeepEntry | fsmDeleteToMoved the old file's catalog keeps a
 * root-page-0 entry and the old record goes on the moved list), and the
 * copy's record enters the session's table, open for update. 4000 or 0. */
fsmResult fsmMoveOc(uint32_t database, uint32_t container, fsmFileDesc *fromFile,
                    uint32_t fromPhysical, fsmFileDesc *toFile, uint32_t toPhysical, void *data,
                    uint32_t flags);

/* Replaces the container in toFile by a copy of it from fromFile that keeps
 * its map version and update time: the copy's map is stored as a new
 * version and its root record written, journalled, inside a nested journal
 * bracket on toFile; the copy's record is freed (it does not enter the
 * table). 4000 or 0 (the bracket aborted). */
fsmResult fsmReplOc(uint32_t database, uint32_t container, fsmFileDesc *fromFile,
                    uint32_t fromPhysical, fsmFileDesc *toFile, uint32_t toPhysical,
                    uint32_t flags);

/* Recovery: undo the creation or the deletion a journal record describes.
 * 4000 or 0 (4516, 4809, 4866). */
fsmResult fsmUndoCreateOc(const fsmLogOcRec *record);
fsmResult fsmUndoDeleteOc(const fsmLogOcRec *record);

/* ---- Records of the session's open-container table ------------------------------
 * Thin forms of the table operations (fsm_ocset.h) that creation and
 * deletion use, and reading a record straight from its root page. */

/* Adds the record at the head of its chain. */
void fsmContTableAdd(xfsmOc *pOc);
/* The record of (database, container) in the table, or null. */
xfsmOc *fsmContTableFind(uint32_t database, uint32_t container);
/* Takes the record out of its chain (and the closed queue): 4000 when it
 * was in the chain, 4001 when it was not. */
fsmResult fsmContTableRemove(xfsmOc *pOc);
/* Reads the record of the container whose root page is given (slot 1
 * converted to the local form, the current map version), open in mode
 * (1 read, 2 update) with lock mode lockMode and no timestamp; not in the
 * table. Null after a signalled failure (4505, 4509, 4610 when the root
 * record names another container than physical). */
xfsmOc *fsmContReadRecord(fsmFileDesc *fileDesc, uint32_t physical, uint32_t rootPage, int mode,
                          uint32_t lockMode);
/* Writes the record's root record into slot 1 of its root page. 4000 or
 * 0. */
fsmResult fsmContWriteRoot(xfsmOc *pOc);
/* Frees the record with its maps, saved buffers and shadow-page records. */
void fsmContFreeRecord(xfsmOc *pOc);

#ifdef __cplusplus
}
#endif

#endif
