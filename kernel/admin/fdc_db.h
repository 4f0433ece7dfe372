/*
 * fdc_db: the operations on single databases of the open federation
 * (fdc_db.cpp; attaching in fdc_attach.cpp): attaching a database file (possibly made in another federation) under a
 * name and number, copying a database's file, deleting a database, and
 * pointing the catalog at a database file that was moved.
 *
 * Each runs inside the frame of fdc.h (kernel started, transaction begun,
 * federation open for update), reports through its own table and returns
 * 2000, or 0 after signalling. Progress lines go to the output file given
 * (none when null) through the message catalog, with the numbers below.
 *
 * Several numbers of these tables and lines are also numbers of other
 * tables or lines of the back end (a change of a database's file and the
 * catalog dump, for instance, share 2730): every table and every catalog
 * keys a number within its own role, so the numbers stay as they are.
 */
#ifndef FV_ADMIN_FDC_DB_H
#define FV_ADMIN_FDC_DB_H

#include <stdint.h>
#include <stdio.h>

#include "admin/fdc_err.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The error numbers of the database operations. */
typedef enum fdcDBErrCode {
    /* Change of a database's file */
    fdcErrChgDBName = 2750,     /* the name cannot be changed */
    fdcErrChgDBNoId = 2751,     /* no database number */
    fdcErrChgDBNoFile = 2752,   /* host or path missing */
    fdcErrChgDBCloseCat = 2753, /* the partition's catalog did not close */
    fdcErrChgDBClose = 2754,    /* the database object did not close */
    /* Delete */
    fdcErrDelDBInfo = 2810,    /* number: the name could not be read */
    fdcErrDelDBCatalog = 2811, /* number: the catalog entry did not go */
    fdcErrDelDBNoFile = 2812,  /* number, host, path: the file is missing */
    fdcErrDelDB = 2813,        /* number */
    /* Copy */
    fdcErrCopyDBNoName = 2820,    /* name: no such database */
    fdcErrCopyDBNoId = 2821,      /* number: no such database */
    fdcErrCopyDBMismatch = 2822,  /* number, name */
    fdcErrCopyDBOpen = 2823,      /* name, number */
    fdcErrCopyDBFileName = 2824,  /* name, number */
    fdcErrCopyDBLocalName = 2825, /* host, path */
    fdcErrCopyDBExternal = 2826,  /* name, number: external associations */
    fdcErrCopyDBInUse = 2827,     /* name, number */
    fdcErrCopyDBFailed = 2828,    /* destination host, path */
    /* Attach */
    fdcErrAttNameTaken = 2830, /* name */
    fdcErrAttOpenCat = 2831,
    fdcErrAttReadCat = 2832,
    fdcErrAttNoId = 2833,
    fdcErrAttInUse = 2834,    /* number */
    fdcErrAttNoFile = 2835,   /* host, path */
    fdcErrAttFileUsed = 2836, /* host, path, database name, number */
    fdcErrAttIdTaken = 2837,  /* number, database name */
    fdcErrAttTooMany = 2838,
    fdcErrAttCloseCat = 2839,
    fdcErrAttNewObj = 2840,
    fdcErrAttNewObj2 = 2841,
    /* Renumbering an attached file */
    fdcErrMigOpen = 2910,    /* number */
    fdcErrMigMismatch = 2911 /* new number, number of the file */
} fdcDBErrCode;

/* The catalog numbers of their printed lines. */
typedef enum fdcDBLine {
    fdcLineChgDBMapping = 2730, /* number */
    fdcLineChgDBOldHost = 2731,
    fdcLineChgDBNewHost = 2732,
    fdcLineChgDBOldPath = 2733,
    fdcLineChgDBNewPath = 2734,
    fdcLineCopyDBChecking = 2740,
    fdcLineCopyDBHasExt = 2741,
    fdcLineCopyDBNoExt = 2742,
    fdcLineCopyDBCopying = 2744,
    fdcLineCopyDBDone = 2745,   /* host, path */
    fdcLineDelDBCatalog = 2763, /* name, number */
    fdcLineDelDB = 2764         /* name, number */
} fdcDBLine;

extern const fvError fdcChangeDBErrs[]; /* 2750-2754 */
extern const fvError fdcDelDBErrs[];    /* 2810-2813 */
extern const fvError fdcCopyDBErrs[];   /* 2820-2828 */
extern const fvError fdcAttachDBErrs[]; /* 2830-2841 */
extern const fvError fdcMigrateErrs[];  /* 2910-2911 */

/* ---- Delete ------------------------------------------------------------------ */

/* Deletes database dbId. catalogOnly: only its catalog entries go (its
 * images and location), its file stays and its name is free again; line
 * 2763. Otherwise the database goes with its containers and its file,
 * destructor (may be null) called for each object first; line 2764. A
 * database whose only file is missing is refused (2812) before anything is
 * deleted: its catalog entry alone can go with catalogOnly. 2000, or 0
 * after 2810 (name unreadable), 2811, 2812 or 2813. */
int fdcDeleteDBwithDestructor(int dbId, int catalogOnly, FILE *out, void (*destructor)(void *));
int fdcDeleteDB(unsigned dbId, unsigned char catalogOnly, FILE *out);

/* ---- Change -------------------------------------------------------------------- */

/* The file of database dbId (one image) now lies at host:path: its
 * database object in its partition's catalog names it (by its real
 * names). The file itself is not touched. Refused before anything is
 * opened: dbId 0 (2751), a new name (2750: a database keeps its name
 * here), host or path missing (2752). With out, the old and new host and
 * path are printed first. 2000, or 0 (2753, 2754, or the object manager's
 * error). */
int fdcChangeDB(int dbId, const char *newName, const char *host, const char *path, FILE *out);

/* ---- Copy ------------------------------------------------------------------------ */

/* Copies the file of a database, named by dbId or name (either may be 0 or
 * empty; when both are given they must agree, 2822), to destPath on
 * destHost (null or empty: this host). Lines 2740 and 2741 or 2742 report
 * the check for external associations; a database with them is refused
 * (2826) unless evenWithExternalAssociations. A destination that is a file
 * of the federation (the database's own file included) is refused (2828)
 * before anything is written. Then 2744, the copy (fomCopyDB) and 2745.
 * 2000, or 0 after 2820, 2821, 2822, 2823 (not opened), 2826 or 2828. */
int fdcCopyDB(int dbId, const char *name, char *destHost, const char *destPath,
              int evenWithExternalAssociations, FILE *out);

/* 1 when a container of database dbId holds associations to another
 * database (its storage-manager kind is 3), else 0; -1 when the containers
 * could not be walked (the object manager's error signalled), which the
 * copy takes as a failure rather than as "none". */
int fdcCheckExt(int dbId);

/* ---- Attach ---------------------------------------------------------------------- */

typedef struct fomDBMap fomDBMap;
typedef struct fomAttachNameFixList fomAttachNameFixList;

/* Attaching database files, possibly made in another federation, runs in
 * three steps in one update transaction. The map (the object manager's
 * attach record) carries, at each index, the number the file had (old)
 * and the number it gets here (new); a tool attaching several files fills
 * it for all of them, calls the first step for each, the second for each,
 * then the third once.
 *
 * Step 1 attaches the file host:path under name as database dbId (0: the
 * next free number, recorded in the federation root) in the boot
 * partition, read-only when readOnly: map->newIds[index] becomes its
 * number and, when map->oldIds[index] is still 0, the file's own number is
 * read into it. The catalog and, when any database of the map is
 * renumbered, every object of the database are renumbered; names in scopes
 * of other attached databases are remembered in names. Refused before
 * anything is changed: a taken name (2830), a file that is missing (2835)
 * or that a database or partition of the federation uses (2836, naming
 * it), a taken number (2837, naming its database). Object-manager failures
 * of the renumbering print a plain line on standard error. fdId and the
 * two unnamed arguments are not used (the session's federation is). 2000
 * or 0. */
int fdcAttachDB(int fdId, int dbId, const char *name, char *host, const char *path, int unused1,
                int unused2, fomDBMap *map, int index, fomAttachNameFixList *names, int readOnly);
/* Step 2: when the database was renumbered, its indexes, its containers'
 * indexes and the federation's indexes are fixed with lock requests
 * suspended (the session's locking switch cleared, and set again after);
 * then its container versions are reset (fdcUpdateOCVer). 2000 or 0. */
int fdcAttachDB_2(unsigned dbId, fomDBMap *map, int index);
/* Step 3: moves the names remembered by step 1, then frees the list. 2000
 * or 0. */
int fdcAttachDB_3(fomAttachNameFixList *names, fomDBMap *map);

/* The version of every container of database dbId, its catalog container
 * last, starts again at 0: the versions the file carries are another
 * federation's lock server's. 2000 or 0. */
int fdcUpdateOCVer(int dbId);

/* Checks that the file of database dbId (opened as dbId) carries newId in
 * its database root. 2000; 0 after 2910 (no root found) or 2911 (the root
 * holds another number; the message names the number found). */
int fdcMigrateDBID(int dbId, unsigned newId);

/* The type test of an object scan: 1 when typeN is 0 or the object's type
 * number is exactly typeN (an open object's through its control block;
 * a stored one's from its type word unless typeNumber gives it). */
int fdcIsKindOf(const void *object, int isHandle, uint32_t typeN, uint32_t typeNumber);

#ifdef __cplusplus
}
#endif

#endif
