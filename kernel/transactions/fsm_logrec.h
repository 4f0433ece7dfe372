/*
 * fsm_logrec: journal records in memory, the record buffer, and the codecs
 * that turn one into the other.
 *
 * Every payload kind of fsm_logfmt.h has a plain record here with its
 * fields in file order, and three functions named after the kind's word
 * (oc, add, link, ...): encode_<word> appends the payload to a buffer,
 * decode_<word> reads it back field by field, free_<word>_fields releases
 * what the record owns. Journals are read record by record through the
 * verified reader (fsmLogReadRecord, fsm_logdesc.h), which hands the
 * payload to the decoders only once the record's check holds. Strings,
 * page maps, pages, region lists, container records, index keys, replica
 * names and tie-breakers are separate heap blocks (fosMalloc) owned by
 * their record.
 *
 * Decoding is bounded: a decoder reads only the bytes the buffer holds
 * (the record's length), refuses a field that would run past them (4641),
 * and a record that leaves bytes over is refused by the caller (4713); a
 * counted field whose count disagrees with its own contents (a page map,
 * a region list or a page image of another size) is refused with 4641
 * before anything is converted. A failed decode releases whatever it
 * allocated, so the record holds nothing and needs no release.
 *
 * Byte order: the buffer carries the journal's machine type. Writing
 * always uses the local one (23); reading takes it from the label
 * (get_mach_type, which also keeps it as the session's journal machine
 * type) and converts every u16 and u32, page image, page map, region list
 * and container record from it, with the storage manager's conversions.
 * Index keys are left as they are (the index manager reads them with
 * fsmLogMach()).
 *
 * Every function returns 4000 on success and 0 after a signalled failure.
 * One growable array per session (fsmLogArray) serves every record the
 * session encodes or reads; it grows to 1.5 times the need and never
 * shrinks, so steady-state journal traffic allocates nothing.
 */
#ifndef FV_TRANSACTIONS_FSM_LOGREC_H
#define FV_TRANSACTIONS_FSM_LOGREC_H

#include <stddef.h>
#include <stdint.h>

#include "storage/base/fsm_err.h"
#include "storage/base/fsm_handle.h"
#include "transactions/fsm_logfmt.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsmVmap fsmVmap;
typedef struct fsmRegion fsmRegion;
typedef struct ocDisk ocDisk;

/* ---- The record buffer -------------------------------------------------------------- */

/* The session's growable byte array. */
typedef struct fsmLogArray {
    uint8_t *data; /* null while capacity is 0 */
    uint32_t capacity;
} fsmLogArray;

/* A cursor over the session's array: end is the number of valid bytes
 * when reading, pos the next byte to read or write. mach is the machine
 * type the bytes are in (the local type for writing). */
typedef struct log_buf {
    uint32_t end;
    uint32_t pos;
    fsmLogArray *array;
    int mach;
} log_buf;

/* Makes the array when *array is null; capacity 0, no data. 4000 or 0. */
int fsmLogArrayInit(fsmLogArray **array);
/* Releases the data and the array; *array becomes null. */
void fsmLogArrayFreeFields(fsmLogArray **array);

/* end 0, pos 0, the given array, the session's journal machine type. */
void log_buf_init(log_buf *buf, fsmLogArray *array);
/* Ensures capacity n (grown to n * 1.5); 4509 with n on failure, the array
 * unchanged. */
int log_buf_need(log_buf *buf, uint32_t n);
/* Copies n bytes in for reading: end = n, pos = 0. */
int log_buf_fill_from_memory(log_buf *buf, const void *bytes, uint32_t n);

/* ---- Records -------------------------------------------------------------------------- */

typedef struct fsmLogRecLabel {
    uint8_t arch;
    uint8_t version;
    uint32_t log_lfd;
    uint32_t timestamp;
    uint8_t src;
    uint32_t generation; /* version 21; 0 in a version 20 label */
    uint32_t check;      /* as read; computed when encoding */
} fsmLogRecLabel;

typedef struct fsmLog {
    uint32_t tranId;
    int32_t offset;  /* back-link to the previous record's start */
    uint32_t length; /* payload bytes */
    uint8_t id;
    uint8_t type;
} fsmLog;

typedef struct fsmLogPMapDesc {
    uint16_t db;
    uint16_t oc;
    uint32_t page;
    uint16_t slot;
} fsmLogPMapDesc;

/* An image of a database as the journal records it; a tie-breaker is one
 * whose two names are null. */
typedef struct fsmLogReplName {
    char *sysName;
    char *fName;
    uint32_t weight;
    uint32_t lfdId;
    char *lockHost;
} fsmLogReplName;
typedef fsmLogReplName fsmLogTieBkr;

typedef struct fsmLogReplList {
    int32_t hasTieBkr;
    fsmLogTieBkr *tieBkr;
    int32_t numReplicas;
    fsmLogReplName **replicas; /* numReplicas pointers */
} fsmLogReplList;

typedef struct fsmIdxkey {
    uint32_t length;
    uint8_t *bytes; /* null when length is 0 */
} fsmIdxkey;

typedef struct fsmLogRecInfo {
    uint32_t flags;
    uint32_t tranId;
    uint32_t pid;
    uint32_t uid;
    uint32_t fd;
    uint32_t primary_lfd;
    char *transHost;
} fsmLogRecInfo;

typedef struct fsmLogRecAdd {
    fsmLogPMapDesc mapDesc;
    uint32_t next;
    uint32_t last;
} fsmLogRecAdd;

typedef struct fsmLogRecDelMap {
    fsmLogPMapDesc mapDesc;
    fsmVmap *vmap;
} fsmLogRecDelMap;

typedef struct fsmLogRecUpdate {
    ocDisk *oc; /* 404 bytes, local form */
} fsmLogRecUpdate;

typedef struct fsmLogRecFPMap {
    void *page; /* the session's page size, local form */
} fsmLogRecFPMap;

typedef struct fsmLogRecOc {
    uint16_t db;
    uint16_t oc;
    uint16_t physOc;
    uint16_t physDb;
    uint32_t flags;
    uint32_t rootPage;
    char *name;
    fsmLogReplList replList;
} fsmLogRecOc;

typedef struct fsmLogRecDelLargeMap {
    fsmLogPMapDesc mapDesc;
    fsmVmap *vmap;
    fsmRegion *regions; /* entry 0: {total pages, entries} */
} fsmLogRecDelLargeMap;

typedef struct fsmLogRecUpgradeFile {
    uint16_t dbId;
    uint8_t oldVersion;
    uint8_t oldRelease;
    uint8_t newVersion;
    uint8_t newRelease;
} fsmLogRecUpgradeFile;

typedef struct fsmLogRecLink {
    uint32_t ppage;
    uint32_t next;
    uint32_t npage;
    uint32_t prev;
} fsmLogRecLink;

typedef struct fsmLogRecPrepare {
    int32_t type;
    char *data;
} fsmLogRecPrepare;

/* PAGE: a page of a database file as the file stored it before its first
 * write in place (fsm_logfmt.h). bytes is null (size 0) for a page the
 * transaction made: nothing to put back. The bytes are the stored page,
 * in the page's own machine type, and are never converted here. */
typedef struct fsmLogRecPage {
    uint16_t dbId;
    uint32_t page;
    uint32_t size; /* 0, or the session's page size */
    uint8_t *bytes;
} fsmLogRecPage;

typedef struct fsmLogRecDB {
    uint16_t dbId;
} fsmLogRecDB;

typedef struct fsmLogRecRef {
    uint32_t lfdId;
    uint32_t tid;
    char *lockHost;
    char *journalHost;
    char *journalPath;
    uint8_t upgraded;
} fsmLogRecRef;

typedef struct fsmLogRecMoveOc {
    uint16_t dbId;
    uint16_t ocNum;
    uint32_t homeLfd;
    uint32_t oldLfd;
    uint32_t newLfd;
} fsmLogRecMoveOc;

typedef struct fsmLogRecMoveDB {
    uint16_t type;
    uint16_t dbId;
    uint32_t srcLfd;
    uint32_t dstLfd;
    char *dbName;
    char *sysName;
    char *fName;
} fsmLogRecMoveDB;

typedef struct fsmLogRecLFD {
    uint16_t dbId;
    char *sysName;
    char *fName;
    char *bootSysName;
    char *bootFName;
} fsmLogRecLFD;

typedef struct fsmLogRecNewIdx {
    fsmOID idx;
} fsmLogRecNewIdx;

typedef struct fsmLogRecDelIdx {
    fsmOID idx;
    uint8_t domain;
    uint16_t idxOc;
    uint32_t rootPage;
    uint32_t rootPage2;
    fsmOID desc;
} fsmLogRecDelIdx;

typedef struct fsmLogRecIdx {
    fsmOID idx;
    fsmIdxkey key;
} fsmLogRecIdx;

typedef struct fsmLogRecCreateDBRepObj {
    uint16_t dbId;
    uint32_t lfdId;
    int32_t numReplicas;
} fsmLogRecCreateDBRepObj;

typedef struct fsmLogRecDBRepFile {
    uint16_t dbId;
    uint32_t lfdId;
    fsmLogReplList replList;
} fsmLogRecDBRepFile;

typedef struct fsmLogRecDelDBRepObj {
    uint16_t dbId;
    uint32_t lfdId;
    uint32_t weight;
    int32_t numReplicas;
} fsmLogRecDelDBRepObj;

typedef struct fsmLogRecDelDBObj {
    uint16_t dbId;
    uint32_t lfdId;
    char *dbName;
    char *sysName;
    char *fName;
} fsmLogRecDelDBObj;

/* The location of a database that lost its quorum in a purge of
 * partitions and went as a whole: its number, name and flags. */
typedef struct fsmLogRecDelDBLoc {
    uint16_t dbId;
    uint32_t flags;
    char *name;
} fsmLogRecDelDBLoc;

typedef struct fsmLogRecChgDBRepWt {
    uint16_t dbId;
    uint32_t lfdId;
    uint32_t weight;
} fsmLogRecChgDBRepWt;

typedef struct fsmLogRecMvDBRepFile {
    uint16_t dbId;
    uint32_t lfdId;
    uint32_t catalogOnly;
    char *sysName;
    char *fName;
    fsmLogReplList replList;
} fsmLogRecMvDBRepFile;

typedef struct fsmLogRecDBTieBkrObj {
    uint16_t dbId;
    uint32_t lfdId;
} fsmLogRecDBTieBkrObj;

typedef struct fsmLogRecDBTieBkr {
    uint16_t type;
    uint16_t dbId;
    fsmLogTieBkr *oldTieBkr; /* null when absent */
    fsmLogTieBkr *newTieBkr;
    fsmLogReplList replList;
} fsmLogRecDBTieBkr;

typedef struct fsmLogRecAttachDB {
    uint16_t oldDbId;
    uint16_t newDbId;
    char *host;
    char *path;
} fsmLogRecAttachDB;

/* A partition removed from the FD. The partition's number leads; the
 * catalog objects the removal takes from the global catalog follow, so
 * that an undo can make them again: the partition object, the location
 * of its system database and that location's image of the partition. A
 * record of the first layout holds the number only (catalog 0 when it is
 * read); it has nothing to put back. catalog is not stored: it is 1 when
 * the fields after lfdId are. */
typedef struct fsmLogRecNukeLFD {
    uint32_t lfdId;
    uint32_t catalog;
    /* The partition object. */
    uint32_t flags;
    uint32_t weight;
    char *name;
    char *bootHost;
    char *bootPath;
    char *sysHost;
    char *sysPath;
    char *journalHost;
    char *journalPath;
    char *lockHost;
    /* The location of its system database (location 0: there was none),
     * and the weight of its image there (0: none). */
    uint32_t location;
    char *locationName;
    uint32_t locationFlags;
    uint32_t imageWeight;
} fsmLogRecNukeLFD;

/* A partition's information before a change of it (its files, journal
 * directory, lock host, flags, the FD's name and number in its root):
 * the partition object of the global catalog and the partition's root.
 * moved: the system-database file is renamed to newSysHost:newSysPath.
 * newBootHost:newBootPath names the boot file the change writes (none
 * when empty); bootSaved: it existed, with the values boot* (its kind,
 * FD number, partition, 65535 for none, and page size). */
typedef struct fsmLogRecChgLFD {
    uint32_t lfdId;
    uint32_t flags;
    uint32_t rootFlags;
    uint32_t rootFdNumber;
    uint32_t moved;
    uint32_t bootSaved;
    uint32_t bootKind;
    uint32_t bootFdNumber;
    uint32_t bootPartition;
    uint32_t bootPageSize;
    /* The partition object. */
    char *lockHost;
    char *sysHost;
    char *sysPath;
    char *journalHost;
    char *journalPath;
    char *bootHost;
    char *bootPath;
    /* The partition's root. */
    char *rootName;
    char *rootFdName;
    char *rootLockHost;
    char *rootSysHost;
    char *rootSysPath;
    char *rootJournalHost;
    char *rootJournalPath;
    /* Where the change puts the file and the boot file. */
    char *newSysHost;
    char *newSysPath;
    char *newBootHost;
    char *newBootPath;
    /* The boot file's values. */
    char *bootLockHost;
    char *bootSysHost;
    char *bootSysPath;
    char *bootJournalHost;
    char *bootJournalPath;
} fsmLogRecChgLFD;

/* Any payload, for callers that read whatever kind comes next. */
typedef union fsmLogRecord {
    fsmLogRecInfo info;
    fsmLogRecAdd add;
    fsmLogRecDelMap delMap;
    fsmLogRecUpdate update;
    fsmLogRecFPMap fpmap;
    fsmLogRecOc oc;
    fsmLogRecDelLargeMap delLargeMap;
    fsmLogRecUpgradeFile upgradeFile;
    fsmLogRecLink link;
    fsmLogRecPrepare prepare;
    fsmLogRecPage page;
    fsmLogRecDB db;
    fsmLogRecRef ref;
    fsmLogRecMoveOc moveOc;
    fsmLogRecMoveDB moveDb;
    fsmLogRecLFD lfd;
    fsmLogRecNewIdx newIdx;
    fsmLogRecDelIdx delIdx;
    fsmLogRecIdx idx;
    fsmLogRecCreateDBRepObj createDbRepObj;
    fsmLogRecDBRepFile dbRepFile;
    fsmLogRecDelDBRepObj delDbRepObj;
    fsmLogRecDelDBObj delDbObj;
    fsmLogRecChgDBRepWt chgDbRepWt;
    fsmLogRecMvDBRepFile mvDbRepFile;
    fsmLogRecDBTieBkrObj dbTieBkrObj;
    fsmLogRecDBTieBkr dbTieBkr;
    fsmLogRecAttachDB attachDb;
    fsmLogRecNukeLFD nukeLfd;
    fsmLogRecChgLFD chgLfd;
    fsmLogRecDelDBLoc delDbLoc;
} fsmLogRecord;

/* ---- Field codecs ---------------------------------------------------------------------- */

int put_bytes(log_buf *buf, const void *src, uint32_t n);
/* 4641 (n, bytes left) when fewer than n bytes are left. */
int get_bytes(log_buf *buf, void *dst, uint32_t n);
int put_uint8(log_buf *buf, uint8_t value);
int get_uint8(log_buf *buf, uint8_t *value);
int put_uint16(log_buf *buf, uint16_t value);
int get_uint16(log_buf *buf, uint16_t *value);
int put_uint32(log_buf *buf, uint32_t value);
int get_uint32(log_buf *buf, uint32_t *value);
int put_int32(log_buf *buf, int32_t value);
int get_int32(log_buf *buf, int32_t *value);
/* Reads the writer's machine type and makes it the buffer's and the
 * session's journal machine type; a type above 25 is refused (4571). */
int get_mach_type(log_buf *buf, uint8_t *type);
/* 4618 (found, 21) unless the byte is a format version this build reads
 * (20 or 21). */
int get_version(log_buf *buf, uint8_t *version);

int put_counted_bytes(log_buf *buf, uint32_t n, const void *bytes);
/* n = 0 yields null; otherwise n bytes allocated (4509) and read. */
int get_counted_bytes(log_buf *buf, uint32_t *n, void **bytes);
int allocate_and_get_bytes(log_buf *buf, uint32_t n, void **bytes);
/* A null string is count 0; otherwise length + 1 bytes with the NUL. */
int put_string(log_buf *buf, const char *string);
/* Count 0 yields null; a last byte other than NUL is 4714. */
int get_string(log_buf *buf, char **string);
int put_oid(log_buf *buf, const fsmOID *oid);
int get_oid(log_buf *buf, fsmOID *oid);
int put_map_desc(log_buf *buf, const fsmLogPMapDesc *desc);
int get_map_desc(log_buf *buf, fsmLogPMapDesc *desc);
int put_idxkey(log_buf *buf, const fsmIdxkey *key);
int get_idxkey(log_buf *buf, fsmIdxkey *key);
/* Counted page map (16 + 4 x mapSize bytes), converted; null for count 0. */
int put_vmap(log_buf *buf, const fsmVmap *vmap);
int get_vmap(log_buf *buf, fsmVmap **vmap);
/* Counted page image of the session's page size, its machine byte set to
 * the journal's type and converted as a system page; null for count 0. */
int put_map_page(log_buf *buf, const void *page);
int get_map_page(log_buf *buf, void **page);
/* Counted region list (8 x entries bytes), converted as 32-bit words. */
int put_region_map(log_buf *buf, const fsmRegion *regions);
int get_region_map(log_buf *buf, fsmRegion **regions);
/* The 404-byte container record, no count; converted on reading. */
int put_oc_disk(log_buf *buf, const ocDisk *record);
int get_oc_disk(log_buf *buf, ocDisk **record);
/* Replica names, tie-breakers and lists; the invariants (names and lock
 * host present, weight not 0 for images, partition not 0) are checked
 * field by field on both sides (4875). */
int put_tie_bkr(log_buf *buf, const fsmLogTieBkr *tieBkr);
int get_tie_bkr(log_buf *buf, fsmLogTieBkr **tieBkr);
int put_tie_bkr_wrapper(log_buf *buf, const fsmLogTieBkr *tieBkr);
int get_tie_bkr_wrapper(log_buf *buf, fsmLogTieBkr **tieBkr);
int put_repl_list(log_buf *buf, const fsmLogReplList *list);
int get_repl_list(log_buf *buf, fsmLogReplList *list);
/* 4000 when an image of the list has that partition, else 0 (no signal). */
int lfd_in_repl_list(const fsmLogReplList *list, uint32_t lfdId);

/* Releases a tie-breaker's lock host and the tie-breaker; null is fine. */
void fsmFreeTieBkr(fsmLogTieBkr *tieBkr);
/* Releases what a tie-breaker record (kind 130) owns: its old and new
 * tie-breakers and its replica list; the record itself is the caller's.
 * Null is fine. */
void fsmFreeDBTieBkrLog(fsmLogRecDBTieBkr *record);
/* Releases the list's tie-breaker, every image (with its strings) and the
 * array; the list itself is the caller's and ends empty. A null list or an
 * image without its names is a failed check (4875). */
void fsmFreeReplList(fsmLogReplList *list);

/* ---- Checks (CRC-32C, fsm_logfmt.h) ------------------------------------------------------ */

/* The CRC-32C of n bytes continuing from crc (0 to start): the CRC of a
 * then b is fsmLogCrc32c(fsmLogCrc32c(0, a, na), b, nb). */
uint32_t fsmLogCrc32c(uint32_t crc, const void *bytes, size_t n);
/* A record's check: the generation's four bytes, least significant first,
 * then the n bytes of the record's header and payload. */
uint32_t fsmLogRecordCheck(uint32_t generation, const void *record, uint32_t n);
/* Whether the n bytes at the start of a file hold a whole label of version
 * 21 that verifies; its generation in *generation. Nothing is signalled:
 * the writer asks this of a file it is about to empty. */
int fsmLogLabelGenerationOf(const uint8_t *bytes, uint32_t n, uint32_t *generation);

/* ---- Record codecs ---------------------------------------------------------------------- */

/* The label: version 20 is the first five fields; version 21 adds the
 * generation and the check, which encode_label computes and decode_label
 * verifies (4619 when it does not hold). */

#define FSM_LOG_CODEC(word, type) \
    int encode_##word(log_buf *buf, const type *record); \
    int decode_##word(log_buf *buf, type *record); \
    void free_##word##_fields(type *record);

FSM_LOG_CODEC(header, fsmLog)
FSM_LOG_CODEC(label, fsmLogRecLabel)
FSM_LOG_CODEC(log_info, fsmLogRecInfo)
FSM_LOG_CODEC(add, fsmLogRecAdd)
FSM_LOG_CODEC(del_map, fsmLogRecDelMap)
FSM_LOG_CODEC(update, fsmLogRecUpdate)
FSM_LOG_CODEC(fpmap, fsmLogRecFPMap)
FSM_LOG_CODEC(oc, fsmLogRecOc)
FSM_LOG_CODEC(del_large_map, fsmLogRecDelLargeMap)
FSM_LOG_CODEC(upgrade_file, fsmLogRecUpgradeFile)
FSM_LOG_CODEC(link, fsmLogRecLink)
FSM_LOG_CODEC(prepare, fsmLogRecPrepare)
FSM_LOG_CODEC(page, fsmLogRecPage)
FSM_LOG_CODEC(db, fsmLogRecDB)
FSM_LOG_CODEC(ref, fsmLogRecRef)
FSM_LOG_CODEC(move_oc, fsmLogRecMoveOc)
FSM_LOG_CODEC(move_db, fsmLogRecMoveDB)
FSM_LOG_CODEC(lfd, fsmLogRecLFD)
FSM_LOG_CODEC(new_idx, fsmLogRecNewIdx)
FSM_LOG_CODEC(del_idx, fsmLogRecDelIdx)
FSM_LOG_CODEC(idx, fsmLogRecIdx)
FSM_LOG_CODEC(create_dbrep_obj, fsmLogRecCreateDBRepObj)
FSM_LOG_CODEC(dbrep_file, fsmLogRecDBRepFile)
FSM_LOG_CODEC(del_dbrep_obj, fsmLogRecDelDBRepObj)
FSM_LOG_CODEC(del_db_obj, fsmLogRecDelDBObj)
FSM_LOG_CODEC(chg_dbrep_wt, fsmLogRecChgDBRepWt)
FSM_LOG_CODEC(mv_dbrep_file, fsmLogRecMvDBRepFile)
FSM_LOG_CODEC(db_tiebkr_obj, fsmLogRecDBTieBkrObj)
FSM_LOG_CODEC(db_tiebkr, fsmLogRecDBTieBkr)
FSM_LOG_CODEC(attach_db, fsmLogRecAttachDB)
FSM_LOG_CODEC(nuke_lfd, fsmLogRecNukeLFD)
FSM_LOG_CODEC(chg_lfd, fsmLogRecChgLFD)
FSM_LOG_CODEC(del_db_loc, fsmLogRecDelDBLoc)

#undef FSM_LOG_CODEC

/* ---- Any kind ------------------------------------------------------------------------------ */

/* The table of record kinds (FSM_LOG_KINDS in fsm_logrec.cpp) gives each
 * kind of fsm_logfmt.h one row: its name, its payload's codec (or none),
 * what recovery's scan does with it and how it is undone. The codecs, the
 * names and every list of kinds in recovery derive from the table. */

/* What recovery's first phase (the scan from INFO to the end of the
 * chain, fsm_recover.cpp) does with a record of the kind. */
typedef enum fsmLogScanAction {
    fsmLogScanRefused,        /* INFO: the journal's first record, refused later (4807) */
    fsmLogScanNothing,        /* read over: undone later, or a mark the scan keeps none of */
    fsmLogScanBegin,          /* BEOT: the micro-transaction id from here on */
    fsmLogScanPrepared,       /* PREPARE: the transaction is prepared */
    fsmLogScanCommitted,      /* ECOM: the transaction committed */
    fsmLogScanContainer,      /* COC: the container the page records after it change */
    fsmLogScanContainerEntry, /* ADDOC, DELOC: a catalog entry for the object manager */
    fsmLogScanContainerDone,  /* COMOC: drops its container's ADDOC and DELOC entries */
    fsmLogScanDeletedDb,      /* DELDB: a database deleted, for the object manager */
    fsmLogScanCreatedDb,      /* CREDB: a database created, for the object manager */
    fsmLogScanCreatedFile,    /* CRELFD: a partition file created, for the object manager */
    fsmLogScanPartition,      /* CONNECT: a partition the transaction joined */
    fsmLogScanDeletedFile,    /* DELLFD: drops the container entries of its database */
    fsmLogScanLogical,        /* to the object manager's list as it is */
    fsmLogScanImages          /* an image file created, deleted or moved, or a tie-breaker
                                 changed: applied to the database's file descriptor, then
                                 to the object manager's list */
} fsmLogScanAction;

/* How a record of the kind is undone. The physical undo (recovery's
 * second phase and the abort, walking back from the end of the journal to
 * the last logical record) meets only the kinds up to fsmLogUndoLink and
 * refuses any other (4807); the index entries and the logical records are
 * undone afterwards by their own passes. */
typedef enum fsmLogUndoAction {
    fsmLogUndoNothing,        /* BEOT, PREPARE: nothing to put back */
    fsmLogUndoContainer,      /* COC: the records before it change the previous container */
    fsmLogUndoAdd,            /* ADD: the page added to the map is taken out again */
    fsmLogUndoDeleteMap,      /* DELETE_MAP: the page map as it was */
    fsmLogUndoUpdateOc,       /* UPDATE_OC: the container record as it was */
    fsmLogUndoFpMap,          /* FPMAP: the map page's stored bytes put back */
    fsmLogUndoDeleteLargeMap, /* DELETE_LARGE_MAP: the large object's page map as it was */
    fsmLogUndoUpgradeFile,    /* UPGRADE_FILE: the file page's old version and release */
    fsmLogUndoPage,           /* PAGE: the page's stored bytes put back whole */
    fsmLogUndoLink,           /* LINK: the neighbours' links as they were */
    fsmLogUndoIndexEntry,     /* CRIOBJ, DLIOBJ: by the index manager (fsmLogRecoverIndexOp) */
    fsmLogUndoLogical,        /* by the object manager, from recovery's lists */
    fsmLogUndoNone            /* INFO, BCOM, ECOM: nothing is undone */
} fsmLogUndoAction;

/* One row of the table. */
typedef struct fsmLogKindInfo {
    const char *name; /* as fsm_logfmt.h names it ("FSM_LOG_COC") */
    int empty;        /* 1: the record has no payload */
    fsmLogScanAction scan;
    fsmLogUndoAction undo;
} fsmLogKindInfo;

/* The table's row of a kind, or null for a number that is no kind. */
const fsmLogKindInfo *fsmLogKindOf(int kind);
/* 1 for a kind of the table (payload or not), 0 for any other number. */
int fsmLogKindKnown(int kind);
/* 1 for the kinds without payload (BEOT, BCOM and ECOM). */
int fsmLogKindEmpty(int kind);
/* The kind's name as the format table gives it ("FSM_LOG_COC"), or null. */
const char *fsmLogKindName(int kind);

/* Appends the payload of a record of that kind. 4000, 0 after a signal,
 * or 4001 (nothing written, nothing signalled) for an unknown kind. */
int fsmLogEncodePayload(log_buf *buf, int kind, const fsmLogRecord *record);
/* Decodes a payload of that kind from the buffer, which holds exactly the
 * payload (end = length), and checks that it was used up (4713 with the
 * bytes used and the length). On failure the record holds nothing.
 * 4001 without signal for an unknown kind. */
int fsmLogDecodePayload(log_buf *buf, int kind, fsmLogRecord *record);
/* Releases what a decoded record of that kind owns. */
void fsmLogFreeRecord(int kind, fsmLogRecord *record);
/* Header, payload and (version 21) the record check under the generation,
 * as one block from offset 0 of the buffer: header's length is set to the
 * payload size. The writer then writes buf->pos bytes. 4000, 0 or 4001 as
 * above. */
int fsmLogEncodeRecord(log_buf *buf, fsmLog *header, const fsmLogRecord *record, int version,
                       uint32_t generation);

#ifdef __cplusplus
}
#endif

#endif
