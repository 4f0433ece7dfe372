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
fomResult fomOpenPartition(const fomFileId *systemDBFile, const char *lockHost,
                           const fomFileId *journalDir, uint8_t mode, uint16_t partition,
                           fomFDTab **entry);
fomResult fomConnectFD(const fomFileId *systemDBFile, const char *lockHost,
                       const fomFileId *journalDir, uint16_t partition, uint8_t mode,
                       fomFDTab **entry);
/* Registers the partition's controller with the storage manager. */
fomResult fomGetController(uint16_t partition, const char *lockHost, const fomFileId *journalFile,
                           uint8_t mode, fsmControlDesc **out);

/* Upgrades an open partition to mode (2 update); 2111 when the
 * transaction is read-only. */
fomResult fomUpgradeFDMode(fomFDTab *entry, uint8_t mode);
fomResult fomUpgradeTxnMode(fomFDTab *entry, uint8_t mode);
fomResult fomUpgradeLFD(uint16_t partition, uint8_t mode);

#ifdef __cplusplus
}
#endif

#endif
