/*
 * fom_dbrep: database images. An image is a copy of a database's file
 * held by one partition with a voting weight; the catalog keeps one image
 * object (class 22) per image, linked from the database location (class
 * 15, global catalog) by association 0x24000004 in link order, and one
 * database object (class 11) in the catalog of the image's partition
 * holding the file's host and path. A database may also have one
 * tie-breaker (class 23, link 0x34000005), a partition that votes without
 * a file.
 *
 * Invariants:
 * - The location's numReplicas equals the number of linked image
 *   objects: each creation adds 1 and each deletion subtracts 1, in the
 *   same catalog change as the link.
 * - Every weight is above 0 (2194 before anything changes).
 * - A partition holds at most one image of a database (2190).
 * - An image exists once its image object, its database object and its
 *   file exist; it is made in that order (fomDoNewDBReplica) and removed
 *   in that order (fomDoDeleteDBReplica). Each step is journalled before
 *   it is made, so that an abort or recovery undoes it; a failure after
 *   the first change aborts the transaction (2589) and answers 2002.
 *
 * The storage manager reads a database through one file descriptor that
 * lists its images; fomGetFileDescFromDBRepls builds or refreshes it from
 * the image objects (partition and weight; host and path are asked for
 * later through fomGetReplNames, fom.h).
 *
 * Results: 2000 done, 2001 none or the end, 2002 the transaction was
 * aborted (callers pass it on and do nothing further), 2003 an image
 * object was made or deleted but the change could not be completed, 0 a
 * signalled failure.
 */
#ifndef FV_OBJECTS_FOM_DBREP_H
#define FV_OBJECTS_FOM_DBREP_H

#include <stdint.h>

#include "objects/fom.h"
#include "objects/fom_err.h"
#include "objects/fom_iter.h"
#include "objects/fom_life.h"
#include "objects/fom_session.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsmControlDesc fsmControlDesc;
typedef struct fsmFileDesc fsmFileDesc;
typedef struct fsmLogReplList fsmLogReplList;

enum {
    fomAssocDBRep = 0x24000004,       /* DB location -> its images */
    fomAssocDBTieBreaker = 0x34000005 /* DB location -> its tie-breaker */
};

/* How fomDoNewDBReplica comes by the image's file. */
enum {
    fomReplNewDBFile = 0,    /* the file of a new database */
    fomReplNewImageFile = 1, /* the file of a new image */
    fomReplExistingFile = 2  /* an existing file (attach) */
};

/* ---- Image objects (the DB location open) ---------------------------------------------- */

/* The image of partition among the location's links, opened in mode (0
 * closed again, 1 read, 2 update); it walks with it. 2000, 2001, 0. */
fomResult fomFindDBRepObjItr(fomHandle *location, uint16_t partition, fomHandle *image,
                             uint8_t mode, fomItHandle *it);
fomResult fomFindDBRepObj(fomHandle *location, uint16_t partition, fomHandle *image, uint8_t mode);
/* The images in link order, opened in mode. 2000, 2001 at the end, 0. */
fomResult fomIterRepInDB(fomHandle *location, uint8_t mode, uint16_t closePrevious, fomItHandle *it,
                         fomHandle *image);
fomResult fomNextRepInDB(fomItHandle *it, fomHandle *image);
/* Creates the image object of partition with *weight near the location,
 * links it and counts it (2190 an image of the partition exists, 2194 a
 * weight below 1). 2000, 0, or 2003. */
fomResult fomCreateDBRepObj(fomHandle *location, uint16_t partition, const int32_t *weight);
/* Sets the open image's partition and weight (each may be null; 2194 a
 * weight below 1). 2000 or 0. */
fomResult fomSetDBRepObj(fomHandle *image, const uint16_t *partition, const int32_t *weight);
/* Deletes the image object of partition and uncounts it (2195 none).
 * 2000, 0, or 2003. */
fomResult fomDeleteDBRepObj(fomHandle *location, uint16_t partition);

/* ---- Questions (each opens and closes the global catalog) -------------------------- */

fomResult fomNumDBReplicas(uint16_t db, uint32_t *count);
fomResult fomIsDBReplicated(uint16_t db, int *replicated);
/* The partition of the first image: 2000, 2001 no image, 0. */
fomResult fomIterLFDForDBRep(uint16_t db, uint16_t *partition);
/* The partition of the only image of db (2196 more than one, 2651 none).
 * 2000 or 0. */
fomResult fomLFDofDBRep(uint16_t db, uint16_t *partition);
/* Whether db has an image in partition (*inPartition 1 or 0). 2000 or 0. */
fomResult fomIsDBReplInLFD(uint16_t db, uint16_t partition, int *inPartition);
/* The partition of the image after the one of *partition (2200 when
 * partition holds no image): 2000, 2001 at the end, 0. */
fomResult fomNextLFDForDBRep(uint16_t db, uint16_t *partition);
/* db's image in partition (2200 none): the database's name (name,
 * fomCatNameSize), "yes" or "no" by its read-only bit (readOnly, 4), the
 * weight, and, when any of host (fomHostSize), directory or fileName
 * (fomJournalPathSize each) is asked for, its file from the database
 * object in the partition's catalog (2201 for a partition's system
 * database, 2210 no database object there). Each output may be null.
 * 2000 or 0. */
fomResult fomGetDBRepInfo(uint16_t db, uint16_t partition, char *host, char *directory,
                          char *fileName, char *name, char *readOnly, uint32_t *weight);
/* The partition of db's tie-breaker, 0 when it has none. 2000 or 0. */
fomResult fomGetDBTieBkrInfo(uint16_t db, uint16_t *partition);

/* ---- Weights and tie-breakers (each an exclusive lock on the database) ---------------- */

/* Gives db's image in partition the weight (2194 not above 0, 2200 no
 * image there), journalled and in the session's descriptor; on failure
 * the weight stays. 2000 or 0. */
fomResult fomSetDBRepWeight(uint16_t db, uint16_t partition, int32_t weight);
/* Makes partition db's tie-breaker, or moves the tie-breaker there: 2203
 * the partition holds an image of db, 2209 the tie-breaker is there
 * already. 2000; 0 nothing changed; 2002 the transaction was aborted. */
fomResult fomSetDBTieBkrHost(uint16_t db, uint16_t partition);
/* Removes db's tie-breaker (2652 with the count when it has none). 2000;
 * 0 nothing changed; 2002 the transaction was aborted. */
fomResult fomDeleteDBTieBkr(uint16_t db);
/* The tie-breaker change record of kind (fsmTieBkrAdded, Removed,
 * Changed) for the open location: the old and new tie-breaker entries as
 * the kind needs them and the database's replica list. Nonzero, or 0;
 * released with fsmFreeDBTieBkrLog. */
int fomSetDBTieBkrLog(fomHandle *location, uint16_t oldPartition, uint16_t newPartition, int kind,
                      struct fsmLogRecDBTieBkr *record);
/* A journal entry of the tie-breaker in partition (no file, weight 0,
 * the partition's lock-server host). 2000 or 0; released with
 * fsmFreeTieBkr. */
fomResult fomSetDBTieBkrReplLog(uint16_t partition, struct fsmLogReplName **entry);

/* The replica list of the journal's image records: the tie-breaker and
 * every linked image in link order with its file's host and path (the
 * image of partition, when not 0, takes file instead of its database
 * object's), weight, partition and lock-server host. Nonzero, or 0;
 * released with fsmFreeReplList. */
int build_repl_list(fsmLogReplList *list, fomHandle *location, uint16_t partition,
                    const fomFileId *file);

/* ---- Making and deleting images --------------------------------------------------- */

/* Makes an image of db in partition (controller its controller) with
 * *weight and the file host:path: journal, image object, file (way
 * fomRepl*), database object in the partition's catalog (open for update
 * by the caller, as the global catalog is). fileDesc (may be null) gets
 * the file's descriptor. 2000; 0 nothing changed (2504, 2667 the file
 * exists); 2002 the transaction was aborted. */
fomResult fomDoNewDBReplica(uint16_t db, uint16_t partition, fsmControlDesc *controller,
                            fomHandle *location, const int32_t *weight, const fomFileId *file,
                            fsmFileDesc **fileDesc, int way);
/* Adds an image of db (not a partition's system database, 2198) with
 * weight (above 0, 2194) in partition (not the tie-breaker's, 2212; the
 * database must have an image, 2651): its file is made on host at path
 * (a directory or the file; without a path "<name>.<partition>.<fdname>.DB"
 * beside the partition's system database; a host needs a path, 2158;
 * 2504 and 2667 when the file exists), copied from a current image and
 * voted into the database's view. The database is opened for update and
 * locked exclusively (the FD open for update, 2111). 2000, or 0 (after a
 * change the transaction was aborted, 2589). */
fomResult fomNewDBReplica(uint16_t db, uint16_t partition, const char *host, const char *path,
                          int32_t weight);
/* Deletes db's image in partition (2200 none there; 2199 a partition's
 * system database), its file too unless keepFile. The last image is
 * refused (2193) unless deleteDBIfLast: then the whole database goes
 * (fomDeleteDBwithDestructor with clearHandles and destructor). An image
 * that cannot be reached after one forced renegotiation of the view is
 * refused (2301). 2000, or 0 (after a change the transaction was
 * aborted, 2589). */
fomResult fomDeleteDBReplica(uint16_t db, uint16_t partition, int deleteDBIfLast, int keepFile,
                             fomStillOpenFn clearHandles, fomBeforeDeleteFn destructor);
/* The journal record of the file of db's image in partition (file its
 * host and path) for the open location: the replica list of every image
 * in which that image carries file. Nonzero, or 0; released with
 * fsmFreeReplList on its list. */
int fomSetDBRepFileLogEntry(uint16_t db, uint16_t partition, fomHandle *location,
                            const fomFileId *file, struct fsmLogRecDBRepFile *record);
/* Deletes the image of db in partition: image object, database object,
 * and unless keepFile its file. 2000, 0, 2002. */
fomResult fomDoDeleteDBReplica(uint16_t db, uint16_t partition, int keepFile, int deletingDB);
/* Deletes every image of db (and its tie-breaker), keeping the files when
 * asked (2651 when it has no image). 2000, 0, 2002. */
fomResult fomDeleteAllDBReplicas(uint16_t db, int keepFiles);

/* ---- Tie-breakers and the images of removed partitions ------------------------------------- */

/* The open location's tie-breaker object opened in mode (0: closed again,
 * the close's result): 2000, 2001 none, 0. */
fomResult fomFindDBTieBkrObj(fomHandle *location, fomHandle *out, uint8_t mode);
/* The partition of the open location's tie-breaker: 2000, 2001 none, 0. */
fomResult fomGetDBTieBkrPartition(fomHandle *location, uint16_t *partition);
/* Creates the tie-breaker object of partition near the location, links
 * and counts it (2191 the database has one). 2000, 0, or 2003. */
fomResult fomCreateDBTieBkrObj(fomHandle *location, uint16_t partition);
/* Deletes the open location's tie-breaker object (2653 none), hands back
 * its partition (may be null) and clears the location's tie-breaker
 * count. 2000 or 0. */
fomResult fomDeleteDBTieBkrObj2(fomHandle *location, uint16_t *partition);
fomResult fomDeleteDBTieBkrObj(fomHandle *location);
/* The database of the open location (global catalog open for update)
 * keeps its quorum without the partitions on the removal list
 * (fomOnNukeLFDList): its images and tie-breaker there go from the
 * catalog, and a descriptor of the session follows the catalog; the
 * files stay. 2000 or 0. */
fomResult fomDoPartialNukeOfDB(fomHandle *location);
/* The database goes with the removed partitions: its database objects in
 * the partitions that stay, its image and tie-breaker objects and its
 * location; nothing is journalled and no file is touched. 2000 or 0. */
fomResult fomDoCompleteNukeOfDB(fomHandle *location);

/* ---- Moving an image to another partition ------------------------------------------------- */

/* Moves db's image in partition from to partition to (its file stays):
 * the database object moves between the partitions' catalogs and the
 * image object names the new partition, each step journalled; with
 * controllingOnly, from must hold the database's only image (2197). The
 * database must not be open for update (2170) nor have open containers
 * (2213); a partition's system database cannot move (2594). 2000, or 0
 * (after a change the transaction is aborted, 2589). */
fomResult fomDoMoveLFDofDBRep(uint16_t db, uint16_t from, uint16_t to, int controllingOnly);
fomResult fomMoveLFDofDBRep(uint16_t db, uint16_t from, uint16_t to);

/* ---- The storage manager's file descriptor ------------------------------------------ */

/* The descriptor of db built or refreshed from its image objects (access
 * mode 0 read, 2 update), not opened; null on failure. Images, their
 * weights and the tie-breaker follow the catalog. */
fsmFileDesc *fomGetFileDescFromDBRepls(uint16_t db, int mode);
/* The same, opened in mode. */
fsmFileDesc *fomOpenReplFile(uint16_t db, int mode);

#ifdef __cplusplus
}
#endif

#endif
