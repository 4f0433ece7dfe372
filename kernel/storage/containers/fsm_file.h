/*
 * fsm_file: database files: creating a file with its first image, reading
 * and writing the file record (fsm_filerec.h), the database timestamps and
 * the scrub of free pages.
 *
 * A file record changes only while the file is locked exclusively and
 * inside a journal bracket. numPages grows when pages are allocated beyond
 * the end of the file and shrinks when a free tail is given back;
 * fpMapPage, once set, stays set. New files are created with the caller's
 * mode (fsmSetAccessMode) or 0666, under the process umask.
 *
 * Everything runs in the session's thread; the zero page is made once per
 * session under the process-wide null-page mutex.
 */
#ifndef FV_STORAGE_FSM_FILE_H
#define FV_STORAGE_FSM_FILE_H

#include <stdint.h>

#include "storage/base/fsm_err.h"
#include "storage/format/fsm_filerec.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsmControlDesc fsmControlDesc;
typedef struct fsmFileDesc fsmFileDesc;

enum {
    fsmFirstPartition = 0xFFFF, /* its system database starts with fdHiTS 1 */
    fsmGlobalSystemDB = 1       /* the first partition's system database as opened */
};

/* Creates the file of a new database on host sysName, path fName, in the
 * partition of controller (a further image when the database already has
 * images). With freshDescriptor the descriptor is made apart from the file
 * table. The descriptor, or null after a signalled failure. */
fsmFileDesc *fsmCreateFileAndReplica(uint32_t dbId, const char *sysName, const char *fName,
                                     fsmControlDesc *controller, int weight, int freshDescriptor);

/* The file record in a (local-form) buffer of page 0, found and checked
 * through fsmFileRecordOf (fsm_pgcheck.h); copies dbId and numPages into
 * the descriptor when one is given. Null after 4584 or 4606, which a page
 * 0 fetched by fsmGetFilePg never gives: its record was checked when it
 * was read. */
fileDisk *fsmGetFileRecord(void *pageBuffer, fsmFileDesc *fileDesc);

/* Reads page 0 under a read lock (released again); *dbId from the record.
 * 4000 or 0. */
fsmResult fsmGetFileInfo(fsmFileDesc *fileDesc, uint32_t *dbId);

/* The page size of a database file from the first 32 bytes of page 0 in
 * either byte order; 4000 or 0 (4301, 4515). */
fsmResult fsmGetFilePageSize(const char *sysName, const char *fName, int *pageSize);

/* The number of the database a file holds, for a caller that must know it
 * before it opens the file under a number: that of the session's
 * descriptor of the file when it has one (a descriptor is only kept for a
 * file whose record gave its number), else from the record of its page 0,
 * read without opening the file as a database (no descriptor, no lock,
 * nothing kept). Page 0 gets the checks of every page 0 read (its place,
 * conversion, the page, the record). 4000 with *dbId; 4020 with nothing
 * signalled when the file cannot be read now (the open that follows
 * reports that in its own words); 0 after a signalled refusal of a damaged
 * page 0. Needs the session's storage manager started (its page size). */
fsmResult fsmProbeFileDbId(const char *sysName, const char *fName, uint32_t *dbId);

/* updateTS of a database's record; needs a transaction (4543), an open
 * database (4516). 4000 or 0. */
fsmResult fsmGetDbTS(uint32_t dbId, uint32_t *ts);

/* Sets updateTS to the FD timestamp of the controller of the file's
 * closest image, inside a journal bracket; clears updateTSPending. The
 * file lock it takes is given back once page 0 is written (a lock the
 * transaction held before stays held: the lock server counts grants),
 * unless the file is replicated or the session still pins page 0: then
 * it is kept to the transaction's end. */
fsmResult fsmWriteUpdateTS(fsmFileDesc *fileDesc);

/* Overwrites every free page of every container of the file with zeros;
 * 4000 or 0. */
fsmResult fsmInitFile(fsmFileDesc *fileDesc);
fsmResult fsmInitOc(fsmFileDesc *fileDesc, uint32_t rootPage, uint32_t containerNumber);

/* The session's zero-on-delete switch: while on, deleting an object
 * clears its bytes in the page. */
fsmResult fsmSetInitFlag(void);
void fsmReSetInitFlag(void);
bool fsmInitFlag(void);

#ifdef __cplusplus
}
#endif

#endif
