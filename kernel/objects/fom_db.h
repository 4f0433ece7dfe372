/*
 * fom_db: databases in the session. The open-database table, opening a
 * database's file in a transaction (a partition's system database
 * directly with its controller; any other through its images), upgrading
 * to update, closing, locking, the database's catalog objects (database
 * object, location and root) and finding a database by name or id.
 *
 * The open-database table keeps one entry per database the session uses:
 * blocks of eight entries, the newest block the head; searches visit the
 * blocks from the head and, within a block, positions from the last used
 * one down. A new entry takes the head's next position while there is
 * one, else the first free entry in search order, else a new head block.
 * Blocks go on the session's block list and are freed at session end; the
 * transaction code empties the table at the end of a transaction
 * (fomResetOpenDBs).
 *
 * Catalog pairing: an operation that opens a catalog object opens the
 * catalog container of the database holding it first and closes it again
 * when the object is not found or the lookup fails; on success it is left
 * open for the caller, who closes it (fomCloseCatOC) when done with the
 * object. Every path of a failed lookup or search closes what it opened.
 *
 * Results: 2000, 2001 (not found), 2002 (fomOpenDBChecks: not open yet),
 * 0 failure signalled; calls returning an id give 0 on failure.
 */
#ifndef FV_OBJECTS_FOM_DB_H
#define FV_OBJECTS_FOM_DB_H

#include <stdint.h>

#include "objects/fom.h"
#include "objects/fom_err.h"
#include "objects/fom_session.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsmControlDesc fsmControlDesc;
typedef struct fsmFileDesc fsmFileDesc;

enum {
    fomDBModeNone = 0,
    fomDBModeRead = 1,
    fomDBModeUpdate = 2,
    fomDBModeCreated = 11, /* created or attached in this transaction */
    fomDBBlockEntries = 8,
    fomGlobalDB = 1,
    /* Lock modes of databases and partitions. */
    fomLockIS = 1,
    fomLockIX = 6,
    fomLockX = 7,
    fomDBLockLevel = 1,
    /* Kinds of fomOpenCatDBObj. */
    fomCatKindDBObj = 1,
    fomCatKindLocObj = 2,
    fomCatKindDBRoot = 3,
    fomReadOnlyFlag = 0x01 /* bit 0 of a database location's flags */
};

typedef struct fomDBEntry {
    uint16_t dbId; /* 0: free */
    fsmFileDesc *fileDesc;
    int16_t nesting; /* opens beyond the first */
    uint32_t schemaVersion;
    uint32_t isFDDB;
    uint8_t mode; /* fomDBMode* */
} fomDBEntry;

struct fomOpenDBBlock {
    fomDBEntry entries[fomDBBlockEntries];
    int32_t lastUsed; /* -1 in a new block */
    struct fomOpenDBBlock *next;
};

/* ---- The open-database table -------------------------------------------------------- */

fomResult fomAddDB(uint16_t db, fsmFileDesc *fileDesc, uint8_t mode, uint32_t isFDDB);
/* 2000 with the entry (out may be null), else 0 without a message. */
fomResult fomDBOpened(uint16_t db, fomDBEntry **out);
fomResult fomIsOrigDBOpen(uint16_t db, fomDBEntry **out);
fomResult fomCloseDB(uint16_t db, int closeMode);
fomResult fomQueryDBStats(uint16_t db, uint8_t *mode);
fomResult fomDowngradeDBs(void);
/* Empties every entry (end of transaction); the blocks stay. */
void fomResetOpenDBs(void);

/* ---- Opening files ----------------------------------------------------------------------- */

fomResult fomOpenDBChecks(uint16_t db, uint8_t mode);
fomResult fomOpenDBDirect(uint16_t db, fsmControlDesc *controller, uint8_t mode,
                          const fomFileId *file);
fomResult fomDoOpenDB(uint16_t db, uint8_t mode);
fomResult fomUpgradeDBMode(uint16_t db, fomDBEntry *entry);
fomResult fomOpenDB(uint16_t db, uint8_t mode);
/* The entry of db open in at least mode, opening it when needed (2581). */
fomResult fomGetDB(uint16_t db, uint8_t minimumMode, fomDBEntry **out);
/* The descriptor of an open database (1: the boot partition's system
 * database); 2663 when it is not open. */
fomResult fomGetFileDesc(uint16_t db, fsmFileDesc **out);
/* The database that holds the file of db: db itself, except database 1,
 * whose file is the boot partition's system database. */
uint16_t fomFileDB(uint16_t db);

/* ---- Locks --------------------------------------------------------------------------------- */

fomResult fomLockDB(uint16_t db, int lockMode);
fomResult fomLockDBByFileDesc(fsmFileDesc *fileDesc, int lockMode);
fomResult fomLockDBRepl(uint16_t db, uint16_t partition, int lockMode);
fomResult fomLockDBReplDirect(uint16_t db, int lockMode, fsmControlDesc *controller);
fomResult fomUnlockDB(uint16_t db);

/* ---- Catalog objects of databases ---------------------------------------------------------- */

fomResult fomOpenCatDBObj(uint16_t catalogDb, uint16_t db, fomHandle *out, uint8_t mode, int kind,
                          int probe);
fomResult fomOpenDBObj(uint16_t catalogDb, uint16_t db, fomHandle *out, uint8_t mode);
fomResult fomOpenLocObj(uint16_t catalogDb, uint16_t db, fomHandle *out, uint8_t mode);
fomResult fomOpenDBRootObj(uint16_t catalogDb, uint16_t db, fomHandle *out, uint8_t mode);
fomResult fomProbeDBObj(uint16_t catalogDb, uint16_t db, fomHandle *out, uint8_t mode);
fomResult fomProbeLocObj(uint16_t catalogDb, uint16_t db, fomHandle *out, uint8_t mode);
/* 2000 when the database object is in the boot partition's catalog. */
fomResult fomIsDBlocal(uint16_t db);

/* ---- Names, existence, ids ----------------------------------------------------------------- */

uint16_t fomGetDBID(uint32_t fdNumber, const char *name);
uint16_t fomGetLFDID(uint32_t fdNumber, const char *name);
fomResult fomGetDBObjByName(uint16_t catalogDb, const char *name, fomHandle *out);
fomResult fomGetLocObjByName(const char *name, fomHandle *out, uint32_t isFDDB);
fomResult fomGetDBName(uint16_t db, char *name);
/* Host, directory (may be null) and full path of the file of db's only
 * image; 2522 when its database object or file identity is unreadable. */
fomResult fomGetDBIDPath(uint16_t db, char *host, char *directory, char *fileName);
/* Copies the file of db to path on host (null or empty: this host): the
 * database is opened for update and locked exclusively (mode 7), and the
 * storage manager copies its file from an image that is in step. The
 * destination is created or emptied; the caller keeps it off the
 * federation's own files. 2000 or 0. */
fomResult fomCopyDB(uint16_t db, const char *host, const char *path);
/* Replaces host and path (257 bytes each) by their real names. */
void fomCanonicalPath(char *host, char *path);
fomResult fomDBExists(uint16_t db);
fomResult fomIsValidDB(uint16_t db);
fomResult fomIsValidLFD(uint16_t partition);
fomResult fomIsDBFDDB(uint16_t db, uint32_t *isFDDB);
fomResult fomDBinFD(uint16_t db, uint32_t *fdNumber);
fomResult fomLFDinFD(uint16_t partition, uint32_t *fdNumber);
int fomInDeleteDB(void);
/* Set and cleared by the deletion of a database (process-wide). */
void fomSetInDeleteDB(int flag);
int fomGetDbReadMode(uint16_t db, uint8_t *flag);
int fomSetReadMode(uint16_t db, uint8_t flag);
/* Confirms the built-in shapes of the classes the object manager reads
 * directly; 1, or 0 at the first refusal. */
int fomDefaultShapes(void);
/* The schema version number the catalog records (the session's). */
uint32_t fomSchemaVersion(void);

#ifdef __cplusplus
}
#endif

#endif
