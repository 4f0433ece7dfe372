/*
 * fom_lfd: reaching the autonomous partitions of a federated database.
 *
 * A partition has its own system database, boot file, lock server and
 * journal directory; the global catalog (database 1) keeps one partition
 * object per partition. This module names the session's journal file in a
 * partition, reads partition information from the session, the partition
 * root or the global catalog, opens a partition inside a transaction
 * (registering its controller with the storage manager and opening its
 * system database through fom_boot) and upgrades an open partition to
 * update.
 *
 * A failure that means the partition cannot be reached now (offline, being
 * removed, its lock server or file unreachable) sets the session's
 * partition-unavailable flag, so that fomOpenReplController can tell it
 * from a real failure.
 */
#ifndef FV_OBJECTS_FOM_LFD_H
#define FV_OBJECTS_FOM_LFD_H

#include <stdint.h>

#include "objects/fom.h"
#include "objects/fom_err.h"
#include "objects/fom_session.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsmControlDesc fsmControlDesc;

/* The journal file type and the fixed pieces of its name. */
extern const char fomJournalType[]; /* "JNL" */

/* Names the session's journal file of partition in the chosen directory:
 * the journal move's when it names the partition, else location when it
 * has a host (and then a path: 2182 otherwise) or a path, else
 * defaultLocation. 2000 or 0. */
fomResult fomAssnJnl(const fomFileId *location, const fomFileId *defaultLocation,
                     uint16_t partition, fomFileId *journalFile);
/* Records that partition's journal directory is being moved (host and
 * directory at most 256 characters each). */
void fomLFDJnlFileChanging(uint16_t partition, const char *host, const char *directory);

/* Partition information; null outputs are not wanted. bootFile is asked
 * of the global catalog, the rest of the session for the boot
 * partition. */
fomResult fomGetLFDInfo(uint16_t partition, fomFileId *systemDBFile, fomFileId *journalDir,
                        char *lockHost, fomFileId *bootFile, char *name, char *fdName,
                        uint32_t *offline);
fomResult fomGetLFDInfoGlobal(uint16_t partition, fomFileId *systemDBFile, fomFileId *journalDir,
                              char *lockHost, fomFileId *bootFile, char *name, char *fdName,
                              uint32_t *offline);
/* Opens the global catalog container in mode and the partition object;
 * the catalog container is closed again on failure. */
fomResult fomOpenLFDObj(uint16_t partition, uint8_t mode, fomHandle *out);

/* Opens a partition in mode (upgrading an open one); entry (may be null)
 * gets its FD table entry. 2000 or 0. */
fomResult fomDoOpenLFD(uint16_t partition, uint8_t mode, fomFDTab **entry);
fomResult fomOpenLFD(uint16_t partition, uint8_t mode);
/* Opens (or upgrades) the partition by its files: 2117 when the object
 * manager is not initialised or the session has no transaction, 2181
 * outside an offline boot partition or under local autonomy, 2159 before
 * the session booted. */
fomResult fomOpenPartition(const fomFileId *systemDBFile, const char *lockHost,
                           const fomFileId *journalDir, uint8_t mode, uint16_t partition,
                           fomFDTab **entry);
fomResult fomConnectFD(const fomFileId *systemDBFile, const char *lockHost,
                       const fomFileId *journalDir, uint16_t partition, uint8_t mode,
                       fomFDTab **entry);
/* Registers the partition's controller with the storage manager. */
fomResult fomGetController(uint16_t partition, const char *lockHost, const fomFileId *journalFile,
                           uint8_t mode, fsmControlDesc **out);

/* *available: whether the partition can be reached now (a partition
 * that cannot is recorded as down, its errors dropped). 2000; 2002 it
 * cannot be reached; 0. */
fomResult fomIsAPAvailable(uint16_t partition, int *available);

/* Upgrades an open partition to mode (2 update); 2111 when the
 * transaction is read-only. */
fomResult fomUpgradeFDMode(fomFDTab *entry, uint8_t mode);
fomResult fomUpgradeTxnMode(fomFDTab *entry, uint8_t mode);
fomResult fomUpgradeLFD(uint16_t partition, uint8_t mode);

/* ---- Changing partitions (fom_lfdchg.cpp) -------------------------------------------------- */

/* Creates partition name with its system database (images of database
 * 1's containers, default container 2 of pages/growth as for a new FD),
 * its catalog objects in the global catalog and its boot file. Empty
 * locations take defaults: the system database name.FDDB in the current
 * directory, the boot file name.boot beside it, the journal beside the
 * system database, the lock host the system database's host. The
 * locations given are resolved and handed back; *partition gets the new
 * id. 2000; 0 after 2114, 2111, 2160, 2182, 2166 (the name is taken),
 * 2192 (the boot file exists), 2664 before anything changed; a later
 * failure leaves the transaction to be aborted, and the abort removes
 * what was made. */
fomResult fomNewLFD(const char *name, fomFileId *systemDBFile, const fomFileId *journalDir,
                    fomFileId *bootFile, const char *lockHost, int defaultContainerPages,
                    int defaultContainerGrowth, uint16_t *partition);

/* Writes partition information: each location given with a host and a
 * path, and the lock host when not empty, go to the partition object and
 * the partition's root; what is not given is read back from the
 * partition object into the caller's buffers (which may be null). The FD
 * number (when not 0) and name (when not empty) go to the root. The
 * partition's boot file is rewritten from the complete set as the
 * transaction commits (fomWriteChangedBootFiles). moveFile: the
 * system-database file is moved to the new name by the storage manager (a
 * file of that name is refused, 2504 and 2667, before anything changes; a
 * failed move aborts the transaction, 2589). The partition's information
 * as it was is journalled first (record 140): an abort or the recovery of
 * a process that died puts the catalog, the file and the boot file back.
 * 2000 or 0. */
fomResult fomDoSetLFDInfo(uint16_t partition, const char *lockHost, fomFileId *systemDBFile,
                          fomFileId *bootFile, fomFileId *journalDir, uint32_t fdNumber,
                          const char *fdName, int moveFile);
fomResult fomSetLFDInfo(uint16_t partition, const char *lockHost, fomFileId *systemDBFile,
                        fomFileId *bootFile, fomFileId *journalDir, int moveFile);
/* Writes the boot files the transaction's changes of partitions owe, in
 * the order of the changes; called by commit, commit-and-hold and prepare
 * before the storage manager's commit. 2000, or 0 after the name
 * service's error (the transaction stays open; its abort puts back the
 * boot files written). */
fomResult fomWriteChangedBootFiles(void);
/* The FD number (not 0) and name (not empty) in the global root and,
 * unless globalOnly, in every partition's root and boot file; a new
 * number becomes the session's. 2000 or 0 (2518). */
fomResult fomDoSetGlobalInfo(uint32_t fdNumber, const char *fdName, int globalOnly);
fomResult fomSetGlobalInfo(uint32_t fdNumber, const char *fdName);

/* Clears or sets the offline bit of the partition object and the
 * partition's root; the partition is reached whatever its state. */
fomResult fomMarkLFDOnline(uint16_t partition);
fomResult fomMarkLFDOffline(uint16_t partition);

/* A list of partition ids. */
typedef struct fomLFDList {
    uint16_t partition;
    struct fomLFDList *next;
} fomLFDList;

/* Gives every container that partition controls back to its database
 * (those of database 1, its images, stay). 2000 or 0 (2518). */
fomResult fomReturnOCsToDB(uint16_t partition);
/* Clears a partition: its containers go back, the tie-breakers and
 * images in it are deleted (a database whose only image it holds is
 * deleted with imageOption, else 2193 refuses); with removePartition the
 * partition goes from the catalog too, and its system-database and boot
 * files are deleted when the transaction commits (an abort leaves them).
 * The callbacks are those of database deletion (fom_newdb.h). */
fomResult fomClearLFD(uint16_t partition, int removePartition, int imageOption,
                      void (*clearHandles)(const fsmOID *, uint32_t, fomHandle *),
                      void (*destructor)(void *));
/* Removes the listed partitions from the catalog (they may be
 * unreachable): journalled per partition; each ordinary database with an
 * image or tie-breaker there keeps its quorum when the votes that stay
 * (image weights, 1 for a tie-breaker) are more than half of all, and
 * then loses only those, else goes as a whole. No file is touched. The
 * removal list is empty again afterwards. 2000 or 0. */
fomResult fomNukeLFDs(const fomLFDList *list);
/* The same in a transaction of its own on the FD of bootPath, committed
 * (aborted on failure). */
fomResult fomNukeLFDsWithTran(const char *bootPath, const fomLFDList *list);
fomResult fomLogAllNukedLFDs(const fomLFDList *list);

/* Moves db's only image from partition from (0: wherever it is) to
 * partition to (fomDoMoveLFDofDBRep, fom_dbrep.h). 2000 or 0. */
fomResult fomLogMoveDB(uint16_t db, uint16_t from, uint16_t to);

#ifdef __cplusplus
}
#endif

#endif
