/*
 * fom_lock: explicit locks on objects and containers.
 *
 * An object is locked at the granularity of its page, a container object
 * as its container. Every lock is one entry of resource level 2 sent to
 * the lock servers of the database's file (fsmLockArg on the descriptor
 * of the open database):
 *
 *   object (by handle or identifier)  {FD number, database, container, page, 0}
 *   container object                  {FD number, database, container, 0, 0}
 *
 * The container name is the storage manager's own container resource, so
 * a container locked here is locked for every container lock of another
 * transaction. The FD number is the session's. The wait is the session's
 * lock wait (fsmLockReqCtrl), 0 for a conditional request. Releases carry
 * mode 7. Database 1 (the catalog database) is named by its file, the
 * boot partition's system database, both when it is locked and when it is
 * released, so a release always frees what the lock took.
 *
 * Lock modes 2, 5, 6 and 7 (flmIC, flmC, flmIX, flmX) need the object open
 * for update, the others for read (fomLockOpenMode). A lock by identifier
 * opens a database that is not open yet (for update for modes 5 and 7);
 * the other forms need it open (2586). A granted update lock of a catalog
 * container is also taken at the other partitions' images of database 1.
 *
 * Locking switch: when the session does not request locks (fomNoLock),
 * everything here succeeds without a request: the forms answering the
 * lock server's code give 0, the others 2000.
 *
 * Results: 2000 or 0 after a signalled failure; the ...ByID, conditional
 * and unconditional forms give the lock server's code (0 granted). A
 * refusal is signalled once: by the storage manager for the forms that ask
 * it to, by fomLockObj and fomUnlockObj with flmSignalError naming the
 * object. Locks belong to the session's transaction at the lock server;
 * waiting happens in the lock client; nothing is locked locally.
 */
#ifndef FV_OBJECTS_FOM_LOCK_H
#define FV_OBJECTS_FOM_LOCK_H

#include <stdint.h>

#include "objects/fom.h"
#include "objects/fom_err.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct flmLockArg flmLockArg;
typedef struct fsmFileDesc fsmFileDesc;

enum {
    /* Resource level of every object-manager lock entry. */
    fomLockLevel = 2,
    /* The modes of fomLockConditional and fomLockUnconditional. */
    fomLockModeUpdate = 2,
    /* Kinds of fomEOFIndexLock. */
    fomEOFLockUpdate = 2
};

/* The open mode (1 read, 2 update) a lock mode needs. */
uint8_t fomLockOpenMode(int lockMode);
/* The descriptor of the open file of db (database 1: the boot
 * partition's system database); 2586 when it is not open. */
fomResult fomLockFileOf(uint16_t db, fsmFileDesc **out);

/* ---- Objects ------------------------------------------------------------------------ */

/* Locks the object's page, waiting; a refusal is signalled naming the
 * object. */
fomResult fomLockObj(const fomHandle *handle, int lockMode);
/* The lock server's code (0 granted); conditional 1: no waiting. */
int fomLockObjByID(const fsmOID *oid, int lockMode, int conditional);
int fomDoLockObjByID(uint32_t fdNumber, const fsmOID *oid, int lockMode, int conditional);
/* fomLockConditional and fomLockUnconditional (mode 2 asks for flmC, any
 * other for flmS in MROW mode and flmR otherwise; 0 granted) are declared
 * in fom.h, which the index manager reaches. */
/* Locks the object's page with the handle opened in the lock mode's open
 * mode (a closed handle is opened here and closed again). */
fomResult fomLockNObj(const fomHandle *handle, int lockMode);
/* Releases the object's page lock; a refusal is signalled. */
fomResult fomUnlockObj(const fomHandle *handle);
/* fomUnlockObjByID: in fom.h. */
int fomDoUnlockObjByID(uint32_t fdNumber, const fsmOID *oid);

/* ---- Containers ---------------------------------------------------------------------- */

/* The container of a container object's handle, with the session's lock
 * wait and the storage manager's signal. */
fomResult fomLockCObj(const fomHandle *handle, int lockMode);
fomResult fomUnlockCObj(const fomHandle *handle);
/* The container (db, container) in lockMode with the given wait; signal
 * 1 lets the storage manager signal a refusal. */
fomResult fomLockCObj2(uint16_t db, uint16_t container, int lockMode, int wait, int signal);
fomResult fomUnlockCObj2(uint16_t db, uint16_t container);

/* ---- End of an index ------------------------------------------------------------------ */

/* fomEOFIndexLock and fomEOFIndexUnlock lock and release the end of an
 * index (resource id; container packed as database low, container high)
 * at every partition, flmC for kind 2, flmR otherwise: the lock gives 0
 * when granted and 1 after a refusal (a wait that ran out) was signalled,
 * the release always 0. Declared in fom.h, which the index manager
 * reaches. */

#ifdef __cplusplus
}
#endif

#endif
