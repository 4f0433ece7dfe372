/*
 * fdc_backup: the lists a backup tool works from, written in one short
 * catalog scan and handed back one item at a time.
 *
 * A backup runs, in one session and one transaction of the open
 * federation: fdcBRIterLFD (the partitions' catalogs, their moved
 * containers and their journals), fdcBRIterDB (the user databases; it
 * closes the container lists and returns the first container), then
 * fdcBRNextOC until 2001 and fdcBRNextJnl until 2001. Writing the lists
 * first keeps the catalog scan short while the tool may take long over
 * each item.
 *
 * The three list files are text files in the current directory; their
 * bytes are a format that backup tools read:
 *
 *   "fdcfile1"  every container, one line each:
 *               "[%d %d %d %d]\n": logical database and container, then
 *               the physical pair where it is stored (equal to the first
 *               unless the container was moved to a partition). Every
 *               database contributes first the line of its catalog
 *               container (db 1 db 1). The database pass ends the list
 *               with "[0 0 0 0]\n".
 *   "fdcfile2"  the containers selected for this backup, in the same
 *               form: a full backup selects the catalog lines and the
 *               containers of kind 2, an incremental one also every
 *               container changed since the given time (and every
 *               container of a partition's catalog that changed).
 *   "fdcfile3"  one line per journal file of a partition:
 *               "[%d %s %s %s %u ]\n": partition number, federation
 *               name, journal host, journal path, the low 32 bits of the
 *               file's size.
 *
 * The journal list is read back with field widths that fit the caller's
 * buffers (fdcBRFDNameSize, fdcBRHostSize, fdcBRPathSize); a longer field
 * fails with 2705 rather than overrunning them.
 *
 * Every failure signals one message of fdcBRIterOCErrs (bound in session
 * component 11 by fdcBRIterLFD) and returns 0; a failed listing removes
 * "fdcfile1" and "fdcfile2". The list files stay in the current directory
 * unless removeFiles was set, in which case each is deleted once read to
 * its end.
 */
#ifndef FV_ADMIN_FDC_BACKUP_H
#define FV_ADMIN_FDC_BACKUP_H

#include <stdint.h>
#include <stdio.h>

#include "admin/fdc_err.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The error numbers of the backup lists. */
enum {
    fdcErrBROpenCat = 2700,  /* a catalog container did not open */
    fdcErrBRReadCat = 2701,  /* a catalog could not be read */
    fdcErrBRCloseCat = 2702, /* a catalog container did not close */
    fdcErrBROpenDB = 2703,   /* database number: it did not open */
    fdcErrBRNoUserDB = 2704, /* the federation holds no user database */
    fdcErrBRListFile = 2705, /* a list file could not be written or read */
    fdcErrBRIsFDDB = 2706    /* whether a database is a partition's unknown */
};

extern const fvError fdcBRIterOCErrs[]; /* 2700-2706 */

/* The list files' names, in the current directory. */
extern const char fdcBRContainerList[]; /* "fdcfile1" */
extern const char fdcBRSelectedList[];  /* "fdcfile2" */
extern const char fdcBRJournalList[];   /* "fdcfile3" */

/* The caller's buffers of fdcBRNextJnl, terminator included. */
enum { fdcBRFDNameSize = 1025, fdcBRHostSize = 257, fdcBRPathSize = 1025 };

/* The iteration record: the tool's, passed to every call. */
typedef struct fdcBRIterRec {
    FILE *list1;    /* "fdcfile1": every container */
    FILE *list2;    /* "fdcfile2": the containers selected */
    FILE *list3;    /* "fdcfile3": the journal files */
    uint32_t since; /* the threshold of an incremental backup */
    uint8_t incremental;
    uint8_t removeFiles; /* delete each list once read to its end */
    int32_t started;     /* the reading of lists 1 and 2 has begun */
} fdcBRIterRec;

/* Opens the three lists for writing and lists every partition: its
 * catalog's containers and moved containers, its journals. 2000, or 0. */
int fdcBRIterLFD(uint32_t since, uint8_t incremental, uint8_t removeFiles, fdcBRIterRec *record);
/* Lists every user database's containers, ends and closes lists 1 and 2.
 * 2000 with the first identifier (first database, 1, first database,
 * 1), or 0 (the four outputs 0, lists 1 and 2 removed). */
int fdcBRIterDB(fdcBRIterRec *record, short *db, short *oc, short *physDb, short *physOc);
/* The next container of the list in use (list 2 for an incremental
 * backup, else list 1), after the first identifier: 2000, 2001 at the end
 * (the outputs 0; with removeFiles both lists closed and deleted), or 0. */
int fdcBRNextOC(fdcBRIterRec *record, short *db, short *oc, short *physDb, short *physOc);
/* The next journal file: 2000; 2001 at the end (texts emptied, the
 * numbers 0; with removeFiles the list closed and deleted); 0 after 2705
 * (the list unreadable, or a field longer than its buffer). */
int fdcBRNextJnl(fdcBRIterRec *record, short *partition, char *fdName, char *host, char *path,
                 uint32_t *size);

/* ---- Steps ---------------------------------------------------------------------------- */

/* Lists database db (open) into lists 1 and 2: its catalog line, then its
 * containers (those controlled by another partition are listed by that
 * partition), and for a partition's system database the containers moved
 * there. 2000, or 0. */
int fdcBRIterOC(int db, fdcBRIterRec *record, int fromPartitionPass);
/* Lists the journals of the federation in partition's journal directory
 * into list 3. 2000, or 0. */
int fdcBRIterJnl(fdcBRIterRec *record, int partition);
/* For a partition's system database db (others are passed over): opens
 * it, lists its journals (*status) and containers (*containerStatus).
 * 2000 in both when all went well. */
int doLFD(fdcBRIterRec *record, int db, unsigned *status, unsigned *containerStatus);
/* The end of a listing: how 2 closes the global catalog container first;
 * how 0 returns 2000 with the first identifier; any other value zeroes
 * the outputs, removes "fdcfile1" and "fdcfile2" and returns 0. */
int fdcExitBRIterOC(int how, short *db, short *oc, short *physDb, short *physOc);
/* Whether the last change of database db (open), or of its container oc,
 * is at or after since: 1, 0 when older, -1 when it cannot be read. */
int fdcCheckDbTS(int db, uint32_t since);
int fdcCheckOcTS(int db, int oc, uint32_t since);

#ifdef __cplusplus
}
#endif

#endif
