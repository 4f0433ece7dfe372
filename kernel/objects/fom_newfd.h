/*
 * fom_newfd: creating and deleting a federated database.
 *
 * A new FD's boot file names no partition (0xFFFF): its system database is
 * the global database 1, and the system-database file is written as the
 * file of database 1, the database booting opens. Creation makes, in one
 * update transaction: the file with its first image (journalled, so an
 * abort or recovery removes it), catalog container 1, the database root,
 * the FD root (FD number, name, connection information), default
 * container 2 ("_fvDefaultContObj"), schema container 3 with the master
 * schema object, and in the global catalog the partition object, the
 * database location of the system database and its image object.
 *
 * Deletion removes every ordinary database with its image files, every
 * other partition's system-database and boot files, the boot partition's
 * system-database file and, unless asked to keep it, the boot file.
 *
 * Results: 2000 done, 0 failure signalled.
 */
#ifndef FV_OBJECTS_FOM_NEWFD_H
#define FV_OBJECTS_FOM_NEWFD_H

#include <stdint.h>

#include "objects/fom.h"
#include "objects/fom_err.h"
#include "objects/fom_session.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsmControlDesc fsmControlDesc;

/* Creates the FD of bootPath; an FD that opens is overwritten only with
 * replace (else 2102, untouched). *fdNumber: the new FD's number, 0 on
 * failure. pages/growth: of the default container (0: 4 pages, 10
 * percent; negative pages: none). Needs a begun transaction. */
fomResult fomNewFD(const char *bootPath, uint32_t *fdNumber, int replace, int defaultContainerPages,
                   int defaultContainerGrowth);
/* The creation itself, in a begun transaction not yet started in the
 * storage manager (id -1, else 2129); a boot file naming a partition is
 * refused (2178). A failure aborts the transaction. */
fomResult fomMakeFD(const char *bootPath, uint32_t *fdNumber, int defaultContainerPages,
                    int defaultContainerGrowth);
/* Creates only the empty system-database file of the boot partition (for
 * a restore); no catalog. */
fomResult fomBRmakeFD(const char *bootPath, uint32_t *fdNumber, int accessMode);
/* One system database with its catalog, for partition (0xFFFF: a new FD).
 * entry (may be null) receives the FD table entry. */
fomResult fomCreateFDFile(const char *name, fsmControlDesc *controller,
                          const fomFileId *systemDBFile, const fomFileId *journalFile,
                          const fomFileId *bootFile, const char *lockHost, uint16_t partition,
                          int defaultContainerPages, int defaultContainerGrowth, fomFDTab **entry);

/* Deletes the session's FD (fdNumber must be it, 2105), keeping the boot
 * file when asked. The transaction stays open on failure. */
fomResult fomDoDeleteFD(uint32_t fdNumber, int keepBootFile);
fomResult fomDeleteFD(uint32_t fdNumber);

#ifdef __cplusplus
}
#endif

#endif
