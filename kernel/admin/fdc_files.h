/*
 * fdc_files: the list of the files that make up a federated database, and
 * the catalog dump printed from it.
 *
 * The list holds, for each autonomous partition, its system-database file
 * (kind 3), its boot file (kind 1) and its journal directory (kind 0),
 * followed by the images of databases held in that partition (kind 2). It
 * is built per call from the catalog of the federation open in the
 * session, and freed by its user (fdcFreeFileInfo). An image whose
 * partition is offline can be listed without its host and path (its names
 * hidden): it still has its database's name, read-only text and weight.
 */
#ifndef FV_ADMIN_FDC_FILES_H
#define FV_ADMIN_FDC_FILES_H

#include <stdint.h>
#include <stdio.h>

#include "admin/fdc_err.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The kinds of file entries. */
typedef enum fdcFileKind {
    fdcJournalDir = 0,
    fdcBootFile = 1,
    fdcDBImageFile = 2,
    fdcPartitionFile = 3
} fdcFileKind;

/* The forms a file name is printed in. */
typedef enum fdcNameFormat {
    fdcNativeName = 0, /* the path under which this machine sees the file */
    fdcHostPathName = 1 /* host::path */
} fdcNameFormat;

/* One file of the federation; texts owned by the entry. */
typedef struct fdcFileInfo {
    char *host;          /* null: an offline image with its names hidden */
    char *path;          /* likewise */
    int kind;            /* fdcFileKind */
    uint32_t partition;  /* the partition the file belongs to (16 bits) */
    int number;          /* database (kind 2) or partition (kind 3) number, else 0 */
    char *name;          /* database, partition or lock-server host (kind 0), else null */
    char *readOnly;      /* kind 2: "yes" or "no", else null */
    struct fdcFileInfo *prev;
    struct fdcFileInfo *next;
    uint32_t weight;     /* kind 2: the image's weight */
    uint32_t offline;    /* bit 0, kind 2: the controlling partition is offline */
} fdcFileInfo;

/* The list of the open federation, ordered by partition; null after a
 * signalled failure (2881, 2883, 2884 or the object manager's). */
fdcFileInfo *fdcGetFileInfo(int hideOffline);
void fdcFreeFileInfo(fdcFileInfo *list);
/* The first entry of kind, or null. */
fdcFileInfo *fdcFindFileInfo(fdcFileInfo *list, int kind);
/* 2000 when an entry has host and path: nameOut (fomCatNameSize bytes) and
 * numberOut get its name and number for kinds 2 and 3, else "" and 0.
 * 0 when not found or nameOut is null. */
int fdcChkIfFileInFD(fdcFileInfo *list, const char *host, const char *path, char *nameOut,
                     short *numberOut);
/* Prints every entry to standard output, for debugging. */
void fdcDumpFileInfo(fdcFileInfo *list);

/* ---- The list's parts ------------------------------------------------------- */

/* Appends an entry at the end of the list whose head *list is (null: it
 * becomes the head); the texts are copied. The new entry, or null. */
fdcFileInfo *AddLink(fdcFileInfo **list, const char *host, const char *path, int kind,
                     uint32_t partition, int number, const char *name, const char *readOnly);
/* The same with an image's weight and offline flag. */
fdcFileInfo *AddLink2(fdcFileInfo **list, const char *host, const char *path, int kind,
                      uint32_t partition, int number, const char *name, const char *readOnly,
                      uint32_t weight, uint32_t offline);
/* Unlinks entry and links it again directly after after. */
void MoveLink(fdcFileInfo **list, fdcFileInfo *after, fdcFileInfo *entry);
/* Frees one unlinked entry with its texts. */
void FreeLink(fdcFileInfo *entry);
/* Orders the list: each partition's three files, then the images it
 * holds. count: the number of partitions. */
void OrderFiles(fdcFileInfo **list, int count);
/* Appends partition's system-database file, boot file and journal
 * directory. 2000 or 0. */
int addLfdFiles(fdcFileInfo **list, uint16_t partition);
/* Appends every image of database db. 2000 or 0. */
int addDbFiles(fdcFileInfo **list, uint16_t db, int hideOffline);
/* *offline: whether partition is marked offline. 2000 or 0. */
int getOfflineStatus(uint16_t partition, int *offline);
/* The end of fdcGetFileInfo: how 2 closes the catalog container and gives
 * 0; 0 gives 2000; anything else 0. */
int fdcExitGetFI(int how);

/* ---- The catalog dump ---------------------------------------------------------- */

/* fdcDumpCatInt(fdId, 0, out, nameFormat, labels, 0). */
int fdcDumpCat(int fdId, FILE *out, int labels, int nameFormat);
/* Prints the files of the federation (of onlyPartition when not 0) to
 * out, with their labels when labels is set. 2000 or 0. */
int fdcDumpCatInt(int fdId, int onlyPartition, FILE *out, int nameFormat, int labels,
                  int showPartitionIds);
/* Prints one file name in nameFormat; 1 when a line was printed (a file
 * without a native form signals 2731 through holder and prints nothing). */
int PrintFileName(const char *host, const char *path, int nameFormat, FILE *out,
                  const fdcErrorHolder *holder);

#ifdef __cplusplus
}
#endif

#endif
