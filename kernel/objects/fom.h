/*
 * fom: the object manager, as far as the storage manager and the index
 * manager call it.
 *
 * The storage manager calls the object manager back before it reuses,
 * writes, drops or sets aside a page that may hold open objects, asks it to
 * abort a transaction on the system's behalf, and reaches the federation
 * catalog through it. The index manager opens objects and containers
 * through it and takes the object and end-of-index locks of its global
 * indexes. Results 2000, 2001 and 2002 are the object manager's status
 * words; 0 is a failure already signalled.
 */
#ifndef FV_OBJECTS_FOM_H
#define FV_OBJECTS_FOM_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "objects/fom_err.h"
#include "storage/base/fsm_handle.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fcmSession fcmSession;

/* Open-object and varray control blocks: the storage manager reaches them
 * only through the buffer's lists and the handle they embed. */
typedef struct fomOCB fomOCB;
typedef struct fomVCB fomVCB;

/* An object handle: a kind byte, then either the open object (its data and
 * control block) or, closed (kind fomHandleClosed), its identifier. */
enum { fomHandleClosed = 1 };
typedef struct fomHandle {
    uint8_t kind;
    union {
        struct {
            void *data;
            fomOCB *ocb;
        };
        fsmOID oid;
    };
} fomHandle;

/* The closed handle of an object known by its identifier. */
static inline fomHandle fomClosedHandle(fsmOID oid) {
    fomHandle h;
    memset(&h, 0, sizeof h);
    h.kind = fomHandleClosed;
    h.oid = oid;
    return h;
}

/* fomSavePage kinds. */
enum { fomSaveReuse = 1, fomSaveClose = 2, fomSaveCacheAway = 4 };

/* The page is being given up: unlink its control blocks, releasing their
 * pins; non-zero on success. */
int fomAbortPage(fsmBC *pageBuffer);
/* Aborts the current transaction on the system's behalf; 0 and nothing
 * done while the storage fatal flag holds 4022. */
int fomAbortTranSystem(int reason);
/* The object checker of the storage debugging aids: null when the object
 * is valid, else a text; gives back type number, size and type name. */
const char *fomDebugVerifyObj(const void *object, uint32_t length, int machineType, int open,
                              uint32_t *typeNumber, size_t *size, const char **typeName);
/* Activates the object for update and deletes it; non-zero on success. */
int fomDeleteSMObj(fsmHandle *handle);
/* Lock host and journal host (257 characters) then journal path of the
 * partition, from the catalog; 2000 or 0. */
int fomGetControllerInfo(uint32_t lfdId, char *lockHost, char *journalDirectory);
/* The root page of the object manager's catalog index of database db,
 * kept in the object-manager word of the database's catalog container
 * (container 1); 2000, or 0 when the container is not open. */
int fomGetIndexRootPage(uint16_t db, uint32_t *rootPage);
int fomSetIndexRootPage(uint16_t db, uint32_t rootPage);
/* OID of the open object whose data begins at address. */
fsmOID fomGetObjOID(const void *address);
/* Host and path of the database's image in the partition; 1 or 0. */
int fomGetReplNames(uint32_t lfdId, uint32_t dbId, char *host, char *path);
/* Turn the page's objects into their disk form before a write while they
 * stay open (one page at a time); bring them back afterwards. */
int fomHoldPage(fsmBC *pageBuffer);
int fomUnholdPage(fsmBC *pageBuffer, int closeKind);
/* Non-zero (low byte) when the type's shape was deleted by evolution. */
int fomIsDeletedType(uint32_t typeNumber);
/* For the index manager's upkeep (fom_db.h, fom_session.h): the database
 * that holds the file of db (database 1's is the boot partition's system
 * database); the session's hot mode. */
uint16_t fomFileDB(uint16_t db);
/* (fom_index.h) Deletes an index object with its trees; a federation
 * index goes with the database that holds its key description. */
fomResult fomDeleteIndex(fomHandle *index);
int fomSetHotMode(void);
int fomClearHotMode(void);
uint32_t fomIsHotMode(void);
/* 1 when the buffer may be reused (not pinned, not a kept changed page, no
 * varray in use), else 0; no side effect. */
int fomIsPageAvailable(fsmBC *pageBuffer);
int fomLockOtherRepls(uint32_t dbId, uint32_t ocId, uint32_t fileDbId, int lockMode, int versioned);
/* Non-zero when the partition is on the list of partitions being removed. */
int fomOnNukeLFDList(uint16_t partitionId);
int fomOpenAllPartitions(void);
/* 2000 opened; 2002 lock server down (errors kept saved); 0 failed. */
int fomOpenReplController(uint32_t lfdId, int mode);
/* Opens a database (mode 1 read) so that its file descriptor exists;
 * 2000 on success (fom_db.h). */
fomResult fomOpenDB(uint16_t db, uint8_t mode);
/* Opening and closing containers and objects, used by the object queries
 * (fom_ocb.h) when a container is not open or a closed handle must be
 * read. fomOpenOC: the container (DB id low, container id high) wherever it
 * lives, mode 1 read or 2 update (database 1's, in a session booted in a
 * partition, its image there, by the location record); fomCloseCatOC: the DB's catalog
 * container; fomOCExists: 2000, 2001 or 0; fomOpenObj opens a closed
 * handle or re-opens an open one (mode 1 read, 2 update; flags are the
 * storage manager's: 1 accepts a moved body named by its own identifier),
 * fomCloseObj closes it (fom_obj.h). */
typedef struct fomSessionData fomSessionData;
int fomOpenOC(uint32_t dbOc, void *unused, uint8_t mode);
int fomCloseCatOC(uint16_t db, uint8_t mode);
int fomOCExists(uint16_t db, uint16_t oc);
int fomOpenObj(fomHandle *handle, uint8_t mode, int flags, fomSessionData *ws);
int fomCloseObj(fomHandle *handle, int unused, fomSessionData *ws);
/* Creating a container (by object creation of a container class): the new
 * container id, or 0 after a signalled failure. */
int fomNewOC(uint16_t db, uint8_t kind, uint32_t initialPages, uint32_t growthPercent,
             const char *name, int hashed);
/* ---- Stand-ins for tests -------------------------------------------------- */
/* Container opening and creation steered by a test. While a record is
 * installed, each call it names with a non-null member goes to that member
 * instead (the object-memory tests work on a container placed in the
 * session's table by hand). Process-wide: installed before the sessions that
 * use it start, and read only afterwards. A null record puts the real calls
 * back; fomGetContainerStandIns gives the installed record (every member
 * null when none), for a guard to put it back. */
typedef struct fomContainerStandIns {
    int (*openOC)(uint32_t dbOc, void *unused, uint8_t mode);
    int (*closeCatOC)(uint16_t db, uint8_t mode);
    int (*ocExists)(uint16_t db, uint16_t oc);
    int (*newOC)(uint16_t db, uint8_t kind, uint32_t initialPages, uint32_t growthPercent,
                 const char *name, int hashed);
} fomContainerStandIns;
void fomSetContainerStandIns(const fomContainerStandIns *standIns);
const fomContainerStandIns *fomGetContainerStandIns(void);

/* ---- As far as the index manager calls it ------------------------------------ */
/* The object locks of next-key locking (fom_lock.cpp): a conditional (no
 * wait) or unconditional lock of the object's page, mode 2 update (flmC),
 * else read (flmS in MROW mode, flmR otherwise), and the release by
 * identifier; the lock server's code, 0 granted. The end of an index
 * (resource id, the index identifier's database low and container high)
 * locked at every partition, flmC for kind 2 and flmR otherwise (0
 * granted, 1 after the refusal was signalled), and released (always 0).
 * With locking off all of them give 0 at once. */
int fomLockConditional(const fsmOID *oid, int mode);
int fomLockUnconditional(const fsmOID *oid, int mode);
/* The read lock a deleter of a unique key keeps on the next key's object
 * page: flmR in every transaction mode (an MROW read would sit beside an
 * inserter's update lock), conditional or waiting the session's lock
 * wait; the lock server's code, 0 granted. */
int fomLockKeyRead(const fsmOID *oid, int conditional);
int fomUnlockObjByID(const fsmOID *oid);
int fomEOFIndexLock(uint32_t resourceId, uint32_t dbOc, void *unused, int kind);
int fomEOFIndexUnlock(uint32_t resourceId, uint32_t dbOc);
/* The session's transaction id (0 none, -1 begun with its storage
 * transaction not started yet) and federated-database number
 * (fom_session.cpp). */
int32_t fomGetTranId(void);
/* 1 while the session's transaction is a reader of multiple readers and
 * one writer: begun in an MROW mode (it reads the versions of containers
 * that were committed when it read them, or when it began) with the
 * federation open for read; else 0 (fom_session.cpp). */
int fomIsMROWReader(void);
uint32_t fomGetFDNumber(void);
/* Opens the container (one level, as fomOpenOC) and its container object
 * into out in mode (1 read, 2 update); 2000 or 0 (fom_oc.cpp). */
fomResult fomOpenContObj(uint16_t db, uint16_t container, fomHandle *out, uint8_t mode,
                         fcmSession *session);
/* Counts a container closed on the object manager's behalf (the index
 * manager's forced close of a global index's trees' container). */
void fomCountOCClosed(void);

/* The object manager's index scan (fom_iter.h), which the index manager
 * starts on the descriptor of a scan it has positioned: the record keeps
 * the descriptor until fomCloseIterator closes it. The predicate is the
 * storage scan's type test (storage/objects/fsm_key.h: fsmTypeTest). */
typedef struct fomItHandle fomItHandle;
typedef struct fimIndexDesc fimIndexDesc;
fomResult fomIterIndex(const fomHandle *unused, uint8_t openMode, uint16_t closePrevious,
                       fomItHandle *it, fomHandle *item,
                       int (*predicate)(const void *, int, uint32_t, uint32_t),
                       uint32_t classFilter, fimIndexDesc *index);

/* The object manager's end-of-process clean-up. */
void process_cleanup(void);
/* Shut the page down for the object manager (how: 1 reuse, 2 close, 4 cache
 * away); 2000 or 0. */
int fomSavePage(fsmBC *pageBuffer, int how);
/* The kind-of test handed to the keyed and iteration calls: 1 when the
 * object (its type word, or an open object's copy; or the type number when
 * not 0) is of the wanted class or derives from it, or when wanted is 0;
 * else 0. */
int fomTypeTest(const void *typeWord, int open, uint32_t wanted, uint32_t typeNumber);
int fomUnlockAllRepls(uint32_t dbId, uint32_t ocId, uint32_t fileDbId, uint32_t *timestamp);
int fomUpdateOtherReplicas(uint32_t dbId, uint32_t ocId, uint32_t fileDbId);

#ifdef __cplusplus
}
static_assert(sizeof(fomHandle) == 24, "fomHandle size");
static_assert(offsetof(fomHandle, data) == 8, "fomHandle.data");
static_assert(offsetof(fomHandle, oid) == 8, "fomHandle.oid");
#endif

#endif
