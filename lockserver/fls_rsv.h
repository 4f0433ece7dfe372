/*
 * fls_rsv: reservations and the reservation table file.
 *
 * A reservation is a lock held for a user rather than a transaction: a
 * transaction reserves resources in its user's name, the server enters the
 * user as a lock owner whose id is the user id (below 65536, so never a
 * transaction id), grants the locks to that owner and records each
 * reserved resource in a table of 512 records that is stored whole in the
 * reservation file after every change. The user's own transactions are not
 * blocked by the user's reservations (fls_lock.h); other owners are.
 *
 * The file "fvRsvTb6" in the spool directory is the table byte for byte:
 * 512 records of ten 32-bit words in the byte order of the machine that
 * wrote it (flsRsvRecord). Records 0 to 510 are reached by hashing; record
 * 511 never is.
 *
 * Failure: every change is stored before it is answered. When the file
 * cannot be written the change is undone (records and locks) and the
 * request answers 19 (the file could not be opened) or 17 (the write or
 * the sync failed); the previous file stays whole, because a new file is
 * written beside it and renamed over it. Nothing here ends the process.
 *
 * Every function runs under the server mutex.
 */
#ifndef FV_LOCKSERVER_FLS_RSV_H
#define FV_LOCKSERVER_FLS_RSV_H

#include <stddef.h>
#include <stdint.h>

#include "lockserver/fls_server.h"
#include "transactions/flm_proto.h"

extern "C" {

enum {
    flsRsvRecords = 512,
    flsRsvHashRecords = 511, /* records 0 to 510 */
    flsRsvFileSize = 20480,  /* 512 records of 40 bytes */
    flsRsvOwnersMax = 50,    /* owner ids one listing returns */
    flsRsvPathSize = 1088
};

/* File name of the table in the spool directory, and of the new table
 * while it is written. */
#define FLS_RSV_FILE_NAME "fvRsvTb6"
#define FLS_RSV_TEMP_SUFFIX ".temp"
/* The file as it was read, kept beside it when it held damaged records. */
#define FLS_RSV_DAMAGED_SUFFIX ".damaged"
/* The spool directory a server uses unless told otherwise. */
#define FLS_DEFAULT_SPOOL_DIRECTORY "/usr/spool/ferv/"

/* Record states; 1 to 7 are in use, holding that lock mode. */
enum {
    flsRsvEmpty = 0,   /* never used: ends every search */
    flsRsvReleased = 9 /* reusable */
};

/* One record, as stored: bytes 4 to 35 are the owner's request entry as it
 * was requested, with the mode word doubling as the state. */
typedef struct flsRsvRecord {
    uint32_t owner;  /* 0: the user id holding the reservation */
    uint32_t level;  /* 4: flmResrcType */
    uint32_t ids[5]; /* 8..24: ids 0 to 3, then the entry's sixth word */
    uint32_t state;  /* 28: flsRsvEmpty, a mode 1 to 7, flsRsvReleased */
    uint32_t flags;  /* 32: the entry's flag word */
    uint32_t count;  /* 36: reservations of this owner on this resource */
} flsRsvRecord;

typedef struct flsRsvTable {
    flsRsvRecord records[flsRsvRecords];
    char path[flsRsvPathSize];        /* the reservation file */
    uint32_t owners[flsRsvOwnersMax]; /* the last owner listing */
} flsRsvTable;

/* Empties the table and names its file in directory (null or "" for the
 * default spool directory; a '/' is put between them when missing). 0, or
 * 19 when the name does not fit. */
uint32_t flsRsvInit(flsRsvTable *table, const char *directory);

/* Reads the file over the emptied table (creating an empty file when it is
 * absent; at most 20480 bytes are read) and locks every stored
 * reservation again for its owner, who is entered in the transaction table
 * in partition 65535: one lock per record, counting the record's
 * reservations at once. A record the server cannot have written (a state
 * no record has; in use with an owner above 65535, a level above 2, a
 * count of 0 or more than a lock counts, away from where the table finds
 * it, conflicting with another user's, or more than the owner's lock can
 * count) is damaged: it is reported (3553), released, and the file as read
 * is kept beside the table as "fvRsvTb6.damaged" (3554; 3556 when it
 * cannot be) before the table is stored without it. The server's tables
 * must exist. 0, or the status of the last re-lock that failed for want
 * of memory or room; 19 after signalling 3551 when the file cannot be
 * opened (a missing spool directory among the reasons), 17 after
 * signalling 3552 when it cannot be read. */
uint32_t flsRsvLoad(flsServer *server, flsRsvTable *table);

/* Stores the whole table: a new file beside the old one, synced, renamed
 * over it. 0; 19 open failure; 17 write or sync failure. */
uint32_t flsRsvStore(const flsRsvTable *table);

/* The record of the entry's resource and owner. 200 found (*index is the
 * record); 201 not found, *index a record to use (the first released one
 * on the probe path, else the empty one that ended it); 202 no record
 * free; 3 level above 3; 11 a record in an invalid state on the path
 * (*index names it). */
uint32_t HashRsvTbl(const flsRsvTable *table, const flmReqEntry *entry, uint32_t owner,
                    uint32_t *index);

/* Reserves every entry for the user of the request's transaction: refused
 * with 2 when it would wait, 18 for an unknown transaction, 11 for a mode
 * outside 1 to 7; the owner's lock request's refusal (1 when another owner
 * holds a conflicting lock); 10 when the table is full; 17 or 19 when the
 * file could not be stored. Any refusal leaves locks, records and file as
 * they were. */
void flsreserve2_7s(flsServer *server, flsRsvTable *table, const flmProtLockArg *request,
                    flmStat *result);
/* Releases one reservation of every entry and the owner's lock on it: 18
 * for an unknown transaction; 17 or 19 when the file could not be stored
 * (nothing changes); else the status of the unlock. */
void flsrelease2_7s(flsServer *server, flsRsvTable *table, const flmProtLockArg *request,
                    flmStat *result);
/* Always 5 (flmRcCannotUnLock): nothing is released by user id. */
void flsreleasebyuserid_7s(flsServer *server, const flmProtEndTransArg *request, flmStat *result);
/* The users holding reservations on the resource, walking its granted
 * list from the tail (where the owners' locks sit) towards the head: at
 * most 50 ids in table->owners (the result points there), the number of
 * further owners, 7 for a position of 512 or more; all 0 when the
 * resource has no entry. */
void flsgetrsvowners_7s(flsServer *server, flsRsvTable *table, const flmRsvOwnersArg *request,
                        flmRsvOwners *result);

}  // extern "C"

static_assert(sizeof(flsRsvRecord) == 40, "a stored reservation record is 40 bytes");
static_assert(offsetof(flsRsvRecord, level) == 4, "reservation record layout");
static_assert(offsetof(flsRsvRecord, ids) == 8, "reservation record layout");
static_assert(offsetof(flsRsvRecord, state) == 28, "reservation record layout");
static_assert(offsetof(flsRsvRecord, flags) == 32, "reservation record layout");
static_assert(offsetof(flsRsvRecord, count) == 36, "reservation record layout");
static_assert(sizeof(((flsRsvTable *)0)->records) == flsRsvFileSize,
              "the reservation file is the table");

#endif
