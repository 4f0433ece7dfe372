/*
 * fdc_tidy: tidying (compacting) database files, one database or the whole
 * federated database, inside the frame of a tool run.
 *
 * Every file is tidied by the storage manager (fsmTidyFileNew): its
 * containers are copied compactly into a scratch file, which then takes
 * the file's place. The two options, the scratch file's host and
 * directory, are handed on unchanged (empty: beside the file). The file is
 * held exclusively while it is tidied; the lock taken for the tidy is
 * given back afterwards.
 *
 * Each file tidied prints a block naming it (its database or partition,
 * host, path) followed by "*Tidied*" or "*Not Tidied*" on the output file
 * (standard output when null), through the message catalog. The output
 * file belongs to the caller and is never closed here.
 *
 * Two kinds of database are passed over and still count as success: a
 * database marked read-only ("*Not Tidied*"), whose file nobody may
 * rewrite, and a replicated one (2724, with a pointer to the README's
 * section on replicated databases), whose images would have to be tidied
 * in step.
 *
 * Results: 2000 on success, 0 after a signalled failure (or a tidy that
 * failed with the storage manager's own message).
 */
#ifndef FV_ADMIN_FDC_TIDY_H
#define FV_ADMIN_FDC_TIDY_H

#include <stdint.h>
#include <stdio.h>

#include "admin/fdc_err.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The error numbers of the tidy operations. */
enum {
    fdcErrTidyFDOpenCat = 2710,  /* the catalog container did not open */
    fdcErrTidyFDReadCat = 2711,  /* the federation's root was not found */
    fdcErrTidyFDOpenDB = 2712,   /* database number: its file could not be had */
    fdcErrTidyOpenDB = 2720,     /* database number: it did not open */
    fdcErrTidyFileDesc = 2721,   /* database number: its file could not be had */
    fdcErrTidyIterImages = 2722, /* database number: its images could not be listed */
    fdcErrTidyImageInfo = 2723,  /* database number: its image's file unreadable */
    fdcErrTidyReplicated = 2724  /* database number: skipped, replicated */
};

/* The catalog numbers of the lines the tidy operations print. */
enum {
    fdcLineTidyDB = 2800,        /* name, number, host, read-only text, path */
    fdcLineTidyDBDone = 2801,    /* "*Tidied*" */
    fdcLineTidyDBNotDone = 2802, /* "*Not Tidied*" */
    fdcLineTidyFD = 2810,        /* the federation's name and number */
    fdcLineTidyFDFile = 2811,    /* the federation's file: host, path */
    fdcLineTidyFDDone = 2812,
    fdcLineTidyFDNotDone = 2813,
    fdcLineTidyAP = 2815, /* partition name, number, host, path */
    fdcLineTidyAPDone = 2816,
    fdcLineTidyAPNotDone = 2817
};

extern const fvError fdcTidyDBErrs[]; /* 2720-2724 */
extern const fvError fdcTidyFDErrs[]; /* 2710-2712 */

/* Tidies the file of database dbId (opened for update). A read-only
 * database prints its block and "*Not Tidied*" and counts as success; a
 * database with two or more images is skipped with 2724 (the database
 * closed again) and counts as success. 2000, or 0. */
int fdcTidyDB(int dbId, FILE *out, const char *scratchHost, const char *scratchDirectory);

/* Tidies the system-database file of partitionId (its catalog and the
 * containers it controls), printing the partition's block. 2000, or 0. */
int Tidy_LFD_DB(int partitionId, FILE *out, const char *scratchHost, const char *scratchDirectory);

/* Tidies the whole federation fdId (the session's open one): every
 * partition's system database and every database in catalog order, then
 * the federation's own file (the boot partition's system database). The
 * failure of one file does not stop the others, but makes the result 0.
 * 2000, or 0. */
int fdcTidyFD(int fdId, FILE *out, const char *scratchHost, const char *scratchDirectory);

/* The database entry of the global catalog after *key (0: the first):
 * *key and *dbId get its number, *isPartitionDB whether it is a
 * partition's system database. The catalog container is opened and closed
 * again on every call, so no catalog page is held while a file is tidied.
 * 2000, 2001 at the end, 0 after a failure. */
int next_db(uint16_t *key, unsigned short *dbId, int *isPartitionDB);

/* The end of fdcTidyFD: how 2 closes the global catalog container first
 * and counts as a failure; the output file is flushed. 2000 for how 0,
 * else 0. */
int fdcExitTidyFD(int how, FILE *out);

#ifdef __cplusplus
}
#endif

#endif
