/*
 * fvst.h: the Smalltalk binding (libfvst), its one public header.
 *
 * Flat C entry points that a Smalltalk virtual machine, or any other
 * caller with a foreign-function interface, binds by name. The library
 * owns no database logic: each entry turns its plain arguments into the
 * kernel's C or C++ interface types, makes one or a few kernel calls and
 * returns a plain word.
 *
 * The convention every entry follows:
 *
 * - Words. Numbers (identifier words, type numbers, modes, counts,
 *   statuses) are 32-bit `int` or `unsigned`; 8-bit and 16-bit arguments
 *   take a whole `int` of which only the low bits are used. Addresses
 *   (contexts, handle records, cells, texts, buffers, callbacks) are
 *   pointer-sized.
 *
 * - The context comes last. An entry that works on a session takes the
 *   context (from stglueInitThread, stglueNewContext or fvcInit) as its
 *   last argument and first makes it current in the calling thread, even
 *   when another thread has it current too; it stays current when the
 *   entry returns, so a virtual machine may call from any of its threads.
 *   Entries without a context act on the process, or on whatever session
 *   the calling thread has current. stglueRegErrorHandler and
 *   stglueTermThread leave the thread without a current session.
 *
 * - Identifier word pairs. An object identifier (database, container,
 *   page, slot: four 16-bit numbers) travels as two words, always in this
 *   order: dbOc = database x 65536 + container, pageSlot = page x 65536 +
 *   slot. A database travels as its number in one word.
 *
 * - Handle records. A record from stglueNewFciHandle begins with the C
 *   interface's fomHandle, so the same address is a `fomHandle *` for the
 *   C interface; the kernel links it into the session's handle list while
 *   it holds an open object. The caller frees it with
 *   stglueDeleteFciHandle. stglueRecordSize gives the size of every
 *   record a caller allocates itself.
 *
 * - Results. An operation returns 1 on success and 0 on failure, the
 *   failure having been signalled first to the session's error handler (the
 *   one stglueRegErrorHandler installs); predicates and iterator advances
 *   return 1 or 0; database, partition and federation numbers come back
 *   zero-extended; texts are addresses of NUL-terminated text the kernel
 *   owns.
 *
 * - The binding's own errors, signalled at level 3 (system error) with no
 *   handle before the kernel is called: fvstErrNullPtr when a context,
 *   record, cell or text the entry needs is null, fvstErrStatus when a
 *   kernel status is not success, fvstErrOid when an identifier is not
 *   valid. Kernel refusals reach the handler with their own numbers.
 */
#ifndef FV_FVST_H
#define FV_FVST_H

#include <stddef.h>
#include <stdint.h>

#include "fv_error.h"
#include "fvc.h"

#if defined(__GNUC__)
#define FVST_API __attribute__((visibility("default")))
#else
#define FVST_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Shared pieces -------------------------------------------------------------------------- */

/* The binding's error numbers (their texts: "Null pointer", "fvStatus
 * returned was not fvcSuccess", "oid is not valid"). */
enum { fvstErrNullPtr = 16000, fvstErrStatus = 16001, fvstErrOid = 16002 };

/* A handle record. The kernel's handle-list links follow the fomHandle;
 * they are the kernel's, never written by the caller. */
typedef struct fvstHandle {
    fomHandle handle;
    void *next;
    void *prev;
} fvstHandle;

/* Kinds of record a caller may allocate itself, for stglueRecordSize.
 * Each section of this header numbers its own kinds in its own range:
 * contexts and settings 1-9, objects 10-19, partitions 20-29, indexes
 * 30-39, storage 40-49, arrays and strings 50-59. */
enum {
    fvstRecordHandle = 1,       /* a handle record (fvstHandle) */
    fvstRecordTransCell = 2,    /* the transaction cell of stglueStartTrans */
    fvstRecordId = 3,           /* an identifier (fvId) */
    fvstRecordLockStats = 4,    /* stglueGetStats's buffer */
    fvstRecordStorageStats = 5, /* stglueFsmGetStats's buffer */
    fvstRecordObjectStats = 6   /* stglueFomGetStats's buffer */
};

/* The size in bytes of a record of that kind; 0 for a kind not known. */
FVST_API int stglueRecordSize(int kind);

/* ---- Contexts, threads and transactions ------------------------------------------------------ */

/* The error handler a caller installs: the level (0 message to 4 fatal),
 * the record (number, default text), the handle concerned or null, the
 * formatted text; its result goes back to the code that signalled. */
typedef fvErrorHandler fvstErrorHandler;

/* Starts the kernel (fvInit with these values); the current context, or
 * null when the kernel could not start (invalid sizes). */
FVST_API void *fvcInit(int fileTableSize, int initialPages, int maximumPages,
                       int installSignalHandler);
/* The first call in the process starts the kernel (no signal handler) and
 * returns its initial context; every later call a new context with a
 * session of its own. The context is current in the calling thread,
 * object conversion is off in it, transitional association changes are
 * allowed, and it outlives the threads that use it: only
 * stglueTermThread ends it. */
FVST_API void *stglueInitThread(int fileTableSize, int initialPages, int maximumPages);
/* A new context with a session of those page-buffer counts, made current
 * in the calling thread. Its session ends when the last thread that has
 * it current ends. */
FVST_API void *stglueNewContext(int initialPages, int maximumPages);
/* Makes ctx current in the calling thread. */
FVST_API void fvSwitchThread(void *ctx);
/* Detaches the calling thread from its session; then, when ctx is not
 * null, ends ctx and its session. A context that another thread still has
 * current is not ended: 441 is reported and the context stays valid. */
FVST_API void stglueTermThread(void *ctx);
/* The kernel's end-of-process clean-up (once per process). */
FVST_API void stglueExitCleanup(void);
/* The kernel's version text. */
FVST_API const char *stglueGetVersion(void);
/* Allows transitional association changes process-wide. */
FVST_API void stglueAllowTransitionalAssocChanges(void);
/* Installs handler as ctx's error handler; returns the handler it had.
 * The calling thread is left with no current session. */
FVST_API fvstErrorHandler stglueRegErrorHandler(fvstErrorHandler handler, void *ctx);
/* A new null handle record; null (16000) without a context. */
FVST_API fvstHandle *stglueNewFciHandle(void *ctx);
/* Closes the record's object if open and frees the record; null does
 * nothing. */
FVST_API void stglueDeleteFciHandle(fvstHandle *handle, void *ctx);
/* Begins a transaction (transMode 8: many readers, one writer; indexMode
 * to the index manager) and opens the federation of bootFilePath in
 * openMode, recovering it first when recover is not 0. The cell holds -1
 * until the kernel numbers the transaction. Returns the federation's
 * number; 0 when the begin is refused (cell untouched) or the open fails
 * (the transaction stays begun). */
FVST_API int stglueStartTrans(int32_t *transCell, int transMode, int indexMode, int openMode,
                              const char *bootFilePath, int recover, void *ctx);
/* Commit; commit keeping the locks and cache; the same with the update
 * locks downgraded to read when downgrade is 1 (any other value holds
 * them); abort. 1 or 0. */
FVST_API int stglueCommitTrans(int32_t *transCell, void *ctx);
FVST_API int stglueCommitHoldTrans(int32_t *transCell, void *ctx);
FVST_API int stglueCommitDowngradeTrans(int32_t *transCell, int downgrade, void *ctx);
FVST_API int stglueAbortTrans(int32_t *transCell, void *ctx);
/* 1 while ctx's session has a transaction, else 0. */
FVST_API int stglueIsTransActive(void *ctx);

/* ---- Settings, statistics and the lock server --------------------------------------------- */

/* The session runs without a lock server. 1 or 0. */
FVST_API int stglueNoLock(void *ctx);
/* The lock wait in seconds for later requests (above 14400: for ever). */
FVST_API int stglueSetLockWait(int wait, void *ctx);
/* Hot mode on (non-zero) or off; the kernel's result. */
FVST_API int stglueSetHotMode(int flag, void *ctx);
/* The remote-call time-out in seconds; 0 when the environment set it. */
FVST_API int stglueSetRpcTimeout(int seconds, void *ctx);
/* The local host name, in a buffer of the calling thread that the next
 * call from the same thread overwrites (16001 when it cannot be had). */
FVST_API const char *stglueLocalHostName(void *ctx);
/* Copy the lock client's, the storage manager's and the object manager's
 * counters into buffer (their sizes: stglueRecordSize). */
FVST_API int stglueGetStats(void *buffer, void *ctx);
FVST_API int stglueFsmGetStats(void *buffer, void *ctx);
FVST_API int stglueFomGetStats(void *buffer, void *ctx);
/* Print the object and storage managers' statistics to standard output;
 * stglueRunStatus ignores its two numbers. */
FVST_API int stglueRunStatus(int unused1, int unused2, void *ctx);
FVST_API int stglueFciRunStatus(void *ctx);
/* Data-server usage: 0 preferred, 1 only, 2 none, 3 local and remote
 * (the environment's setting wins). */
FVST_API int stglueSetDIZUsage(int usage);
/* The environment variable FV_FD_BOOT, or null when it is not set. */
FVST_API const char *stglueFV_FD_BOOT(void);
/* 1 when a lock server answers on host (null: this host), else 0. */
FVST_API int stglueCheckLS(const char *host);
/* Loads and starts the in-process lock server; 0 when the plug-in
 * cannot be loaded. */
FVST_API int stglueStartInternalLS(void);
/* Stops the in-process lock server (waiting up to code seconds, forcing
 * when flag is not 0) and unloads it when it stopped. */
FVST_API int stglueStopInternalLS(int code, int flag);

/* ---- Objects, handles and associations ---------------------------------------------------- */
/* Records a caller allocates for this section (stglueRecordSize): the C
 * interface's iterator record (its first member a fomHandle, so it is a
 * handle record too) and its key record. */
enum {
    fvstRecordIterator = 10, /* fciIterator */
    fvstRecordKey = 11       /* fciKey */
};

/* Object life and access. "h" is a handle record, "out" a record that
 * receives a result; (dbOc, pageSlot) an identifier word pair from which
 * the entry builds a temporary handle. stglueCreateObj answers the new
 * object's pageSlot word, stglueCreateObjPtr its data address (0 on
 * failure, out made null). stglueCloseObj closes only an open record (a
 * null address or an identifier record: nothing, result 0).
 * stglueGetObjPtr answers an open record's data without a kernel call and
 * opens an identifier record for read. stglueGetObject closes h (a record
 * holding nothing reports so), sets the identifier, opens it for update,
 * or for read when that is refused: the data address or 0; the form "2"
 * takes page and slot as two words (low 16 bits). stglueCopyObj answers 1
 * also when the copy is refused: the handler and out tell. */
FVST_API int stglueCreateObj(unsigned typeN, unsigned dbOc, unsigned pageSlot, fvstHandle *out,
                             void *ctx);
FVST_API void *stglueCreateObjPtr(unsigned typeN, fvstHandle *nearHandle, fvstHandle *out,
                                  void *ctx);
FVST_API int stglueOpenObj(fvstHandle *h, unsigned mode, void *ctx);
FVST_API int stglueUpdateObj(fvstHandle *h, void *ctx);
FVST_API int stglueCloseObj(fvstHandle *h, void *ctx);
FVST_API int stglueGetObjOpenMode(fvstHandle *h, void *ctx);
FVST_API int stglueIsObjValid(fvstHandle *h, void *ctx);
FVST_API void *stglueGetObjPtr(fvstHandle *h, void *ctx);
FVST_API void *stglueGetObject(fvstHandle *h, unsigned dbOc, unsigned pageSlot, void *ctx);
FVST_API void *stglueGetObject2(fvstHandle *h, unsigned dbOc, unsigned page, unsigned slot,
                                void *ctx);
/* Delete without propagation along associations (objects, containers). */
FVST_API int stglueDelete(unsigned dbOc, unsigned pageSlot, void *ctx);
FVST_API int stglueDeleteCont(unsigned dbOc, unsigned pageSlot, void *ctx);
FVST_API int stglueMoveObj(fvstHandle *h, fvstHandle *nearHandle, void *ctx);
FVST_API int stglueCopyObj(fvstHandle *h, fvstHandle *nearHandle, fvstHandle *out, void *ctx);
/* Lock modes: 0 read, 1 update. */
FVST_API int stglueLockNoPropObj(fvstHandle *h, int lockMode, void *ctx);
FVST_API int stglueLockObj2(unsigned dbOc, unsigned pageSlot, int lockMode, void *ctx);
FVST_API int stglueCheckInObj(fvstHandle *h, void *ctx);
FVST_API int stglueCheckOutObj(fvstHandle *h, int mode, void *ctx);
FVST_API int stglueObjContainedIn(fvstHandle *h, fvstHandle *out, void *ctx);
FVST_API int stglueReplaceObjType(unsigned typeN, fvstHandle *h, void *ctx);
FVST_API int stglueReplaceObjType2(unsigned typeN, unsigned dbOc, unsigned pageSlot, void *ctx);

/* Class of an object: the stored shape number; the kind test (the class
 * itself or one derived from it); the class name (page and slot as two
 * words, low 16 bits each, in the form "2"). */
FVST_API unsigned stglueGetObjTypeN(fvstHandle *h, void *ctx);
FVST_API int stglueIsKindOf(unsigned typeN, unsigned dbOc, unsigned pageSlot, void *ctx);
FVST_API const char *stglueTypeName(unsigned dbOc, unsigned pageSlot, void *ctx);
FVST_API const char *stglueTypeName2(unsigned dbOc, unsigned page, unsigned slot, void *ctx);

/* Identifier parts of handle records and of identifier records (fvId).
 * Every assignment closes an open object first. The "Plus" forms answer
 * the stored shape number of the new identifier's object, the others h. */
FVST_API fvstHandle *stglueSetHandleOidByParts(fvstHandle *h, unsigned dbOc, unsigned pageSlot,
                                               void *ctx);
FVST_API unsigned stglueSetHandleOidByPartsPlus(fvstHandle *h, unsigned dbOc, unsigned pageSlot,
                                                void *ctx);
FVST_API fvstHandle *stglueSetHandleOidByParts2(fvstHandle *h, unsigned dbOc, unsigned page,
                                                unsigned slot, void *ctx);
FVST_API unsigned stglueSetHandleOidByPartsPlus2(fvstHandle *h, unsigned dbOc, unsigned page,
                                                 unsigned slot, void *ctx);
FVST_API fvstHandle *stglueSetHandleObjectNumber(fvstHandle *h, unsigned pageSlot, void *ctx);
FVST_API fvstHandle *stglueSetHandlePageSlot(fvstHandle *h, unsigned page, unsigned slot,
                                             void *ctx);
FVST_API unsigned stglueGetHandleContainerNumber(fvstHandle *h, void *ctx);
FVST_API unsigned stglueGetHandleObjectNumber(fvstHandle *h, void *ctx);
FVST_API unsigned stglueGetHandlePageNumber(fvstHandle *h, void *ctx);
FVST_API unsigned stglueGetHandleSlotNumber(fvstHandle *h, void *ctx);
FVST_API unsigned stglueGetOC(fvstHandle *h, void *ctx);
FVST_API unsigned stglueGetOidContainerNumber(const fvId *idRecord, void *ctx);
FVST_API unsigned stglueGetOidObjectNumber(const fvId *idRecord, void *ctx);
FVST_API void stglueSetOidObjectNumber(fvId *idRecord, unsigned pageSlot, void *ctx);

/* Names in scopes, look-ups by name and by key, the scopes an object is
 * named in and the objects named in a scope (iterator records), versions.
 * stglueGetObjName answers the name or 0. */
FVST_API int stglueNameObj(fvstHandle *h, fvstHandle *scopeHandle, const char *name, void *ctx);
FVST_API int stglueUnnameObj(fvstHandle *h, fvstHandle *scopeHandle, const char *name, void *ctx);
FVST_API const char *stglueGetObjName(fvstHandle *h, fvstHandle *scopeHandle, void *ctx);
FVST_API int stglueLookupObj(fvstHandle *scopeHandle, const char *name, unsigned mode,
                             fvstHandle *out, void *ctx);
FVST_API int stglueLookupKeyObj(fvstHandle *scopeHandle, fciKey *keyRecord, unsigned mode,
                                fvstHandle *out, unsigned typeN, void *ctx);
FVST_API int stglueNameScopeItrInit(fvstHandle *h, fciIterator *iterator, void *ctx);
FVST_API int stglueNameScopeItrNext(fciIterator *iterator, void *ctx);
FVST_API int stglueNameObjItrInit(fvstHandle *scopeHandle, fciIterator *iterator, void *ctx);
FVST_API int stglueNameObjItrNext(fciIterator *iterator, void *ctx);
FVST_API int stglueGetObjDefaultVers(fvstHandle *h, fvstHandle *out, void *ctx);
FVST_API int stglueSetObjDefaultVers(fvstHandle *h, void *ctx);
FVST_API int stglueGetObjPrevVers(fvstHandle *h, fvstHandle *out, void *ctx);
FVST_API int stglueSetObjVersStatus(fvstHandle *h, unsigned status, void *ctx);

/* Associations, named by their association word; the inverse end is kept
 * in step. stglueFindAssoc delivers the first target into out (opened in
 * mode unless 0) and stglueIsAssocExist answers whether target (null: any
 * target) is linked; neither reports a missing link to the handler. */
FVST_API int stglueAddAssoc(fvstHandle *h, unsigned assoc, fvstHandle *target, void *ctx);
FVST_API int stglueSetAssoc(fvstHandle *h, unsigned assoc, fvstHandle *target, void *ctx);
FVST_API int stglueSubAssoc(fvstHandle *h, unsigned assoc, fvstHandle *target, void *ctx);
FVST_API int stglueDelAssoc(fvstHandle *h, unsigned assoc, void *ctx);
FVST_API int stglueFindAssoc(fvstHandle *h, unsigned assoc, fvstHandle *out, unsigned mode,
                             void *ctx);
FVST_API int stglueIsAssocExist(fvstHandle *h, unsigned assoc, fvstHandle *target, void *ctx);
FVST_API int stglueAssocItrInit(fvstHandle *h, unsigned assoc, unsigned mode, fciIterator *iterator,
                                void *ctx);
FVST_API int stglueAssocItrNext(fciIterator *iterator, void *ctx);

/* ---- Partitions, images and replication --------------------------------------------------- */

/*
 * Partitions, databases and federations are named by their numbers (the
 * low 16 bits count); a container by a handle record h. Each operation of
 * the C++ interface has a plain fsg form, which takes no context and runs
 * in the session current in the calling thread, beside its stglue entry,
 * which makes ctx current first and calls the plain form. Yes/no answers
 * are 1 or 0; partition numbers come back zero-extended (0: none); texts
 * are the kernel's, valid until the next call of the same kind. Entries
 * declared void report failures only to the error handler.
 */
FVST_API int fsgAPDelete(unsigned apNumber);
FVST_API int stglueAPDelete(unsigned apNumber, void *ctx);
/* The partition handle's close result. */
FVST_API int fsgAPClose(unsigned apNumber);
FVST_API int fsgAPIsAvailable(unsigned apNumber);
FVST_API int stglueAPIsAvailable(unsigned apNumber, void *ctx);
/* The same as fsgAPIsAvailable, under the name Smalltalk code has bound. */
FVST_API int fsgAPIsAvaliable(unsigned apNumber);
/* 1 read, 2 update, 0 not open. */
FVST_API int fsgAPOpenMode(unsigned apNumber);
FVST_API int stglueAPOpenMode(unsigned apNumber, void *ctx);
FVST_API int fsgAPUpdate(unsigned apNumber);
FVST_API int stglueAPUpdate(unsigned apNumber, void *ctx);
/* Every container the partition controls goes back to its database. */
FVST_API int stglueAPReturnAll(unsigned apNumber, void *ctx);
/* Moves the database's only image to the partition. */
FVST_API int fsgDBChangePartition(unsigned dbNumber, unsigned apNumber);
FVST_API int stglueDBChangePartition(unsigned dbNumber, unsigned apNumber, void *ctx);
/* The partition of the database's only image, 0 after a failure. */
FVST_API int fsgDBContainingPartition(unsigned dbNumber);
FVST_API int stglueDBContainingPartition(unsigned dbNumber, void *ctx);
/* The partition controlling the container, 0 when none does. */
FVST_API int fsgContControlledBy(fvstHandle *h);
FVST_API int stglueContControlledBy(fvstHandle *h, void *ctx);
FVST_API int fsgContReturnControl(fvstHandle *h);
FVST_API int stglueContReturnControl(fvstHandle *h, void *ctx);
FVST_API int fsgContTransferControl(fvstHandle *h, unsigned apNumber);
FVST_API int stglueContTransferControl(fvstHandle *h, unsigned apNumber, void *ctx);
/* The database's images: availability, replication (more than one
 * image), their number, whether one is in the partition and usable. */
FVST_API int fsgDBIsAvailable(unsigned dbNumber);
FVST_API int stglueDBIsAvailable(unsigned dbNumber, void *ctx);
FVST_API int fsgDBIsReplicated(unsigned dbNumber);
FVST_API int stglueDBIsReplicated(unsigned dbNumber, void *ctx);
FVST_API int fsgDBNumImages(unsigned dbNumber);
FVST_API int stglueDBNumImages(unsigned dbNumber, void *ctx);
FVST_API int fsgDBHasImageIn(unsigned dbNumber, unsigned apNumber);
FVST_API int stglueDBHasImageIn(unsigned dbNumber, unsigned apNumber, void *ctx);
FVST_API int fsgDBIsImageAvailable(unsigned dbNumber, unsigned apNumber);
FVST_API int stglueDBIsImageAvailable(unsigned dbNumber, unsigned apNumber, void *ctx);
/* The file, host and directory of the image in the partition; null when
 * they cannot be read. */
FVST_API const char *fsgDBGetImageFileName(unsigned dbNumber, unsigned apNumber);
FVST_API const char *stglueDBGetImageFileName(unsigned dbNumber, unsigned apNumber, void *ctx);
FVST_API const char *fsgDBGetImageHostName(unsigned dbNumber, unsigned apNumber);
FVST_API const char *stglueDBGetImageHostName(unsigned dbNumber, unsigned apNumber, void *ctx);
FVST_API const char *fsgDBGetImagePathName(unsigned dbNumber, unsigned apNumber);
FVST_API const char *stglueDBGetImagePathName(unsigned dbNumber, unsigned apNumber, void *ctx);
/* The image's weight (0 when it cannot be read), and its setter. */
FVST_API int fsgDBGetImageWeight(unsigned dbNumber, unsigned apNumber);
FVST_API int stglueDBGetImageWeight(unsigned dbNumber, unsigned apNumber, void *ctx);
FVST_API void fsgDBSetImageWeight(unsigned dbNumber, unsigned apNumber, unsigned weight);
FVST_API void stglueDBSetImageWeight(unsigned dbNumber, unsigned apNumber, unsigned weight,
                                     void *ctx);
/* The tie-breaker's partition (0: none); partition 0 removes it. */
FVST_API int fsgDBGetTieBreaker(unsigned dbNumber);
FVST_API int stglueDBGetTieBreaker(unsigned dbNumber, void *ctx);
FVST_API void fsgDBSetTieBreaker(unsigned dbNumber, unsigned apNumber);
FVST_API void stglueDBSetTieBreaker(unsigned dbNumber, unsigned apNumber, void *ctx);
/* A new image of the database in the partition, its file on host at path
 * (null: beside the partition's system database); Replicate2 always
 * takes those defaults. */
FVST_API void fsgDBReplicate(unsigned dbNumber, unsigned apNumber, const char *host,
                             const char *path, unsigned weight);
FVST_API void stglueDBReplicate(unsigned dbNumber, unsigned apNumber, const char *host,
                                const char *path, unsigned weight, void *ctx);
FVST_API void stglueDBReplicate2(unsigned dbNumber, unsigned apNumber, unsigned weight,
                                 void *ctx);
/* Deletes the image in the partition; the last image only when flag is
 * not 0, and then the database with it. */
FVST_API void fsgDBDeleteImage(unsigned dbNumber, unsigned apNumber, int flag);
FVST_API void stglueDBDeleteImage(unsigned dbNumber, unsigned apNumber, int flag, void *ctx);
/*
 * Heap iterators, advanced, read and freed with the iterator entries of
 * the indexes section: the containers of a database that filter selects
 * (3 all, 4 those in the database's own file, 5 those a partition
 * controls), the databases with an image in a partition, the containers a
 * partition controls, each opened in mode; null when the kernel refused
 * the start. The partitions holding an image of a database: always an
 * iterator, whose first advance ends it when the start was refused.
 */
FVST_API void *fsgInitContainerItr(unsigned dbNumber, int mode, int filter);
FVST_API void *stglueInitContainerItr(unsigned dbNumber, int mode, int filter, void *ctx);
FVST_API void *fsgInitAPForDBsItr(unsigned apNumber, int mode);
FVST_API void *stglueInitAPForDBsItr(unsigned apNumber, int mode, void *ctx);
FVST_API void *fsgInitAPForContsItr(unsigned apNumber, int mode);
FVST_API void *stglueInitAPForContsItr(unsigned apNumber, int mode, void *ctx);
FVST_API void *fsgInitDBImageInAPItr(unsigned dbNumber);
FVST_API void *stglueInitDBImageInAPItr(unsigned dbNumber, void *ctx);

/* A new partition of the federation with the locations given (null:
 * the kernel's defaults; the name and lock-server host are required); its
 * number, or 0. */
FVST_API int stglueNewAP(unsigned fdNumber, const char *systemName, const char *lockServerHost,
                         const char *sysDBFileHost, const char *sysDBFilePath,
                         const char *bootFileHost, const char *bootFilePath,
                         const char *jnlDirHost, const char *jnlDirPath, void *ctx);
/* As stglueNewDB, the database placed in the partition. */
FVST_API int stglueCreateDBinAP(unsigned fdNumber, unsigned apNumber, const char *name,
                                unsigned defaultContainerPages, unsigned defaultContainerGrowth,
                                const char *host, const char *path, unsigned imageWeight,
                                unsigned dbNumber, void *ctx);

/* The C interface's partition operations (fvc.h), each after making ctx
 * current. The existence probe signals nothing. */
FVST_API int stglueOpenAP(unsigned fdNumber, const char *systemName, int mode, void *ctx);
FVST_API int stglueIsAPExist(unsigned fdNumber, const char *systemName, void *ctx);
FVST_API int stglueIsAPValid(unsigned apNumber, void *ctx);
FVST_API const char *stglueGetAPName(unsigned apNumber, void *ctx);
FVST_API const char *stglueGetAPLockServerHost(unsigned apNumber, void *ctx);
FVST_API const char *stglueGetAPSysDBFileHost(unsigned apNumber, void *ctx);
FVST_API const char *stglueGetAPSysDBFilePath(unsigned apNumber, void *ctx);
FVST_API const char *stglueGetAPBootFileHost(unsigned apNumber, void *ctx);
FVST_API const char *stglueGetAPBootFilePath(unsigned apNumber, void *ctx);
FVST_API const char *stglueGetAPJnlDirHost(unsigned apNumber, void *ctx);
FVST_API const char *stglueGetAPJnlDirPath(unsigned apNumber, void *ctx);
/* Empty texts keep a location. */
FVST_API int stglueChangeAP(unsigned apNumber, const char *lockServerHost,
                            const char *sysDBFileHost, const char *sysDBFilePath,
                            const char *bootFileHost, const char *bootFilePath,
                            const char *jnlDirHost, const char *jnlDirPath, void *ctx);
FVST_API int stglueMarkAPOffline(unsigned apNumber, void *ctx);
FVST_API int stglueMarkAPOnline(unsigned apNumber, void *ctx);
FVST_API int stglueIsAPOffline(unsigned apNumber, void *ctx);
/* Returns the moved containers and drops the images and tie-breaker
 * roles the partition holds. */
FVST_API int stglueReturnAllAP(unsigned apNumber, void *ctx);
FVST_API int stglueTransferControlDB(unsigned dbNumber, unsigned apNumber, void *ctx);
FVST_API int stglueReturnControlDB(unsigned dbNumber, void *ctx);
FVST_API int stglueTransferControlContObj(fvstHandle *h, unsigned apNumber, void *ctx);
/* The name Smalltalk code has bound for returning a container's control. */
FVST_API int sglueReturnControlContObj(fvstHandle *h, void *ctx);
/* Controlling partitions (0 when the kernel finds none) and the boot
 * partition. */
FVST_API int stglueContObjControlledBy(fvstHandle *h, void *ctx);
FVST_API int stglueDBControlledBy(unsigned dbNumber, void *ctx);
FVST_API int stglueFDControlledBy(unsigned fdNumber, void *ctx);
FVST_API int stglueGetFDBootAP(unsigned fdNumber, void *ctx);
/* Iterations into the caller's fciIterator record: the partitions of a
 * federation, the databases with an image in a partition (Next: the
 * number, 0 at the end), the containers a partition controls (Next: 1
 * with the container in the record, 0 at the end). */
FVST_API int stglueFDForAPsItrInit(unsigned fdNumber, int mode, fciIterator *iterator,
                                   void *ctx);
FVST_API int stglueFDForAPsItrNext(fciIterator *iterator, void *ctx);
FVST_API int stglueAPForDBsItrInit(unsigned apNumber, int mode, fciIterator *iterator,
                                   void *ctx);
FVST_API int stglueAPForDBsItrNext(fciIterator *iterator, void *ctx);
FVST_API int stglueAPForContsItrInit(unsigned apNumber, int mode, fciIterator *iterator,
                                     void *ctx);
FVST_API int stglueAPForContsItrNext(fciIterator *iterator, void *ctx);
/* Prints the federation's files into the file at reportPath (created or
 * emptied); 0 with nothing signalled when it cannot be opened. */
FVST_API int stglueDumpCatalog(unsigned fdNumber, const char *reportPath, unsigned fileNameFormat,
                               int flag, void *ctx);

/* The process-wide offline mode (0 ignore offline partitions, 1 honour
 * them; other values are refused); reading a replicated database without
 * a quorum; forcing a new view of its images. The kernel's results. */
FVST_API int fsgFvGetOfflineMode(void);
FVST_API int stglueFvGetOfflineMode(void *ctx);
FVST_API int stglueFvSetOfflineMode(int mode, void *ctx);
FVST_API int stglueEnableNonQuorumRead(unsigned dbNumber, void *ctx);
FVST_API int stglueDisableNonQuorumRead(unsigned dbNumber, void *ctx);
FVST_API int stglueIsNonQuorumReadEnabled(unsigned dbNumber, void *ctx);
FVST_API int stglueNegotiateDBView(unsigned dbNumber, int flag, void *ctx);

/* ---- Indexes and scans -------------------------------------------------------------------- */
/* Heap iterators: the scans below (and the container, database and
 * partition walks) answer one by address. Next answers 1 when a new
 * current element was reached, 0 at the end; GetIndexIteratorHandle opens
 * the current element into h with h's own reference (h stays valid after
 * the iterator moves or is freed); Delete frees it (null: nothing). The
 * fsg forms take no context and act in the calling thread's session. */
FVST_API int fsgNextIndexIterator(void *iterator);
FVST_API int stglueNextIndexIterator(void *iterator, void *ctx);
FVST_API int fsgGetIndexIteratorHandle(void *iterator, fvstHandle *h);
FVST_API int stglueGetIndexIteratorHandle(void *iterator, fvstHandle *h, void *ctx);
FVST_API int fsgDeleteIndexIterator(void *iterator);
FVST_API int stglueDeleteIndexIterator(void *iterator, void *ctx);

/* Predicate scans of the objects of class typeN in a container, a
 * database, the federated database or the targets of a to-many
 * association of h; an index serves the predicate when index use is on
 * and one fits. The iterator, or 0 when the kernel refused the scan (bad
 * predicate, invalid scope: signalled). stglueFDScanItrInitNew scans
 * without a predicate. */
FVST_API void *fsgInitScanContainerIndex(fvstHandle *h, unsigned typeN, const char *predicate,
                                         unsigned accessMode, unsigned mode);
FVST_API void *stglueInitScanContainerIndex(fvstHandle *h, unsigned typeN, const char *predicate,
                                            unsigned accessMode, unsigned mode, void *ctx);
FVST_API void *fsgInitScanDbIndex(unsigned dbNumber, unsigned typeN, const char *predicate,
                                  unsigned accessMode, unsigned mode);
FVST_API void *stglueInitScanDbIndex(unsigned dbNumber, unsigned typeN, const char *predicate,
                                     unsigned accessMode, unsigned mode, void *ctx);
FVST_API void *fsgInitScanFDIndex(unsigned fdNumber, unsigned typeN, const char *predicate,
                                  unsigned accessMode, unsigned mode);
FVST_API void *stglueInitScanFDIndex(unsigned fdNumber, unsigned typeN, const char *predicate,
                                     unsigned accessMode, unsigned mode, void *ctx);
FVST_API void *stglueFDScanItrInitNew(unsigned fdNumber, unsigned typeN, unsigned mode, void *ctx);
FVST_API void *fsgInitPredicateScanAssociation(fvstHandle *h, unsigned assoc, unsigned typeN,
                                               const char *predicate, unsigned accessMode,
                                               unsigned mode);
FVST_API void *stglueInitPredicateScanAssociation(fvstHandle *h, unsigned assoc, unsigned typeN,
                                                  const char *predicate, unsigned accessMode,
                                                  unsigned mode, void *ctx);

/* Indexes by name. A key description of class typeN with one key field
 * per member name of fieldList (separated by blanks and commas; string
 * keys of at most 24 characters) is made in the scope's store, the
 * container "fvDBKeyDescs" of the database (made when missing: hash 10, 5
 * pages, 10 percent growth) or, for the federated database, the container
 * "fvFDKeyDescs" of the database "FvFDRoots" (both made when missing); the
 * index is built over the scope and the description named indexName in
 * the store. Create answers 1 when the index was built and named; 0
 * without a word for a missing scope, field list or class, and 0 after
 * the kernel's refusal (of a key field, the index, or a name the store
 * holds already), the description and key fields made then removed. Delete
 * drops the named description with its index; Has answers whether the
 * store holds the name. Both make a missing store; Has answers 0 for a
 * database store it had to make. */
FVST_API int stglueCreateContainerIndex(fvstHandle *h, const char *indexName, unsigned typeN,
                                        const char *fieldList, int unique, void *ctx);
FVST_API int stglueCreateDBIndex(unsigned dbNumber, const char *indexName, unsigned typeN,
                                 const char *fieldList, int unique, void *ctx);
FVST_API int stglueCreateFDIndex(unsigned fdNumber, const char *indexName, unsigned typeN,
                                 const char *fieldList, int unique, void *ctx);
FVST_API void stglueDeleteContainerIndex(fvstHandle *h, const char *indexName, void *ctx);
FVST_API void stglueDeleteDBIndex(unsigned dbNumber, const char *indexName, void *ctx);
FVST_API void stglueDeleteFDIndex(unsigned fdNumber, const char *indexName, void *ctx);
FVST_API int stglueHasContainerIndex(fvstHandle *h, const char *indexName, void *ctx);
FVST_API int stglueHasDBIndex(unsigned dbNumber, const char *indexName, void *ctx);
FVST_API int stglueHasFDIndex(unsigned fdNumber, const char *indexName, void *ctx);
/* Brings the object's entries in its container's indexes up to date
 * after a change of its key members; only in a transaction of index mode
 * 3 (explicit). */
FVST_API void stglueUpdateIndexes(unsigned dbOc, unsigned pageSlot, void *ctx);
/* Index use by predicate scans on (non-zero) or off; answers 1. */
FVST_API int stglueUseIndex(int flag, void *ctx);
/* Keep the index containers of databases and the federated database open
 * across commits; the kernel's result. */
FVST_API int stglueKeepGlobalIndicesOpen(void *ctx);

/* ---- Containers, databases and the federated database -------------------------------------- */

/* The iteration records of this section are those of the objects
 * section (fvstRecordIterator). */

/*
 * The federated database is named by the number stglueStartTrans
 * returned, a database by its number, a container by a handle record.
 * Texts are the C interface's name buffers (valid until twelve further
 * names were returned). Iterator records (fciIterator, fvc.h, size
 * stglueRecordSize(fvstRecordIterator)) are the caller's: Init positions
 * the record, each Next delivers one element (1, or a database number)
 * and answers 0 at the end. Entries that take a report path write the
 * kernel's report into that file (created or emptied).
 */
/* Locks the federation: fcivLockMode's read (3) or update (7). */
FVST_API int stglueLockFD(unsigned fdNumber, int mode, void *ctx);
FVST_API const char *stglueGetFDName(unsigned fdNumber, void *ctx);
FVST_API const char *stglueGetFDLockServerName(unsigned fdNumber, void *ctx);
/* 0 for federation 0. */
FVST_API int stglueGetFDPageSize(unsigned fdNumber, void *ctx);
/* 1 read, 2 update, otherwise 0. */
FVST_API int stglueGetFDOpenMode(unsigned fdNumber, void *ctx);
/* h becomes a federation handle of the number; returns h. */
FVST_API fvstHandle *stglueSetHandleByFDID(fvstHandle *h, unsigned fdNumber, void *ctx);
/* The federation's boot-file path (text1), lock-server host (text2) and
 * number (0 keeps it), each when given; 0 without asking the kernel when
 * the report file cannot be opened. */
FVST_API int stglueChangeFD(unsigned fdNumber, const char *text1, const char *text2,
                            unsigned number, const char *reportPath, void *ctx);
/* Tidies every database and partition file of the federation; 0 without
 * asking the kernel when the report file cannot be opened. */
FVST_API int stglueTidyFD(unsigned fdNumber, const char *reportPath, void *ctx);
/* The databases of the federation (Next: the number, 0 at the end); the
 * objects of class typeN in all of them (1001: every object). */
FVST_API int stglueFDItrInit(unsigned fdNumber, int mode, fciIterator *iterator, void *ctx);
FVST_API int stglueFDItrNext(fciIterator *iterator, void *ctx);
FVST_API int stglueFDScanItrInit(unsigned fdNumber, unsigned typeN, int mode,
                                 fciIterator *iterator, void *ctx);
FVST_API int stglueFDScanItrNext(fciIterator *iterator, void *ctx);

/* A new database of the federation: its default container of
 * defaultContainerPages pages growing by defaultContainerGrowth percent
 * (0: 4 pages, 50 percent), its file on host at path (null: the kernel's
 * default), its first image's weight, and dbNumber (0: the next free
 * number; otherwise 2 to 65534). The new database's number, or 0 when
 * none was made. */
FVST_API int stglueNewDB(unsigned fdNumber, const char *name, unsigned defaultContainerPages,
                         unsigned defaultContainerGrowth, const char *host, const char *path,
                         unsigned imageWeight, unsigned dbNumber, void *ctx);
/* The number of the database of that name, opened in mode (0: only
 * looked up); 0 when not found. */
FVST_API int stglueOpenDB(unsigned fdNumber, const char *name, int mode, void *ctx);
FVST_API int stglueDeleteDB(unsigned dbNumber, void *ctx);
/* Probes: they signal nothing, and a null name or number 0 is 0. */
FVST_API int stglueIsDBExist(unsigned fdNumber, const char *name, void *ctx);
FVST_API int stglueIsDBValid(unsigned dbNumber, void *ctx);
FVST_API const char *stglueGetDBName(unsigned dbNumber, void *ctx);
/* The host and the path of the database's file. */
FVST_API const char *stglueGetDBHostName(unsigned dbNumber, void *ctx);
FVST_API const char *stglueGetDBFileName(unsigned dbNumber, void *ctx);
/* 1 read, 2 update, otherwise 0. */
FVST_API int stglueGetDBOpenMode(unsigned dbNumber, void *ctx);
/* The database number of a database or identifier handle (0, signalled,
 * for another kind). */
FVST_API int stglueGetDBId(fvstHandle *h, void *ctx);
/* h becomes a database handle of the number; returns h. The AP form does
 * exactly the same: it too makes a database handle. */
FVST_API fvstHandle *stglueSetHandleByDBID(fvstHandle *h, unsigned dbNumber, void *ctx);
FVST_API fvstHandle *stglueSetHandleByAPID(fvstHandle *h, unsigned number, void *ctx);
FVST_API int stglueIsReadOnly(unsigned dbNumber, void *ctx);
FVST_API void stglueSetReadOnly(unsigned dbNumber, int flag, void *ctx);
/* Points the catalog at the database's file moved to host:path (text1
 * must be empty: a database keeps its name). The report goes to the file
 * at reportPath, or to standard output when no path is given or the file
 * cannot be opened; the change runs either way. */
FVST_API int stglueChangeDB(unsigned dbNumber, const char *text1, const char *host,
                            const char *path, const char *reportPath, void *ctx);
/* The containers of the database; the scan: typeN 1002 the containers,
 * otherwise the objects of that class. */
FVST_API int stglueDBItrInit(unsigned dbNumber, int mode, fciIterator *iterator, void *ctx);
FVST_API int stglueDBItrNext(fciIterator *iterator, void *ctx);
FVST_API int stglueDBScanItrInit(unsigned dbNumber, unsigned typeN, int mode,
                                 fciIterator *iterator, void *ctx);
FVST_API int stglueDBScanItrNext(fciIterator *iterator, void *ctx);

/* A container of class typeN near a database or object handle, named
 * (an empty name is none), with hash pages, initial pages and growth
 * percent; out gets its container object. */
FVST_API int stglueCreateContObj(unsigned typeN, fvstHandle *nearHandle, const char *name,
                                 unsigned hash, unsigned initialPages, unsigned percentGrowth,
                                 fvstHandle *out, void *ctx);
FVST_API int stglueOpenContObj(unsigned dbNumber, const char *name, int mode, fvstHandle *out,
                               void *ctx);
/* closeMode 1 also closes the container itself, giving up its lock. */
FVST_API int stglueCloseContObj(fvstHandle *h, int closeMode, void *ctx);
/* Probes: they signal nothing, and a null name or number 0 is 0. */
FVST_API int stglueIsContObjExist(unsigned dbNumber, const char *name, void *ctx);
FVST_API int stglueIsContObjExistOpen(unsigned dbNumber, const char *name, int mode,
                                      fvstHandle *out, void *ctx);
/* The database's default container into out: its identifier, or opened
 * in mode (mode 0 leaves it closed). */
FVST_API int stglueGetDefaultContObj(unsigned dbNumber, fvstHandle *out, void *ctx);
FVST_API int stglueGetDefaultContObjOpen(unsigned dbNumber, int mode, fvstHandle *out, void *ctx);
FVST_API const char *stglueGetContObjName(fvstHandle *h, void *ctx);
/* The number of the database holding the container. */
FVST_API int stglueContObjContainedIn(fvstHandle *h, void *ctx);
/* In a many-readers transaction: 1 when a newer version of the container
 * was committed. */
FVST_API int stglueIsContObjUpdated(fvstHandle *h, void *ctx);
/* The objects of class typeN in the container (1001: every object). */
FVST_API int stglueContScanItrInit(fvstHandle *h, unsigned typeN, int mode,
                                   fciIterator *iterator, void *ctx);
FVST_API int stglueContScanItrNext(fciIterator *iterator, void *ctx);
/* Re-reads the open container: 1 when another transaction had committed
 * it since, else 0. */
FVST_API int stglueRefreshOpen(fvstHandle *h, int mode, void *ctx);
FVST_API int stglueContNumPhysicalPages(fvstHandle *h, void *ctx);
FVST_API int stglueContNumLogicalPages(fvstHandle *h, void *ctx);
/* The container's map version number, or -1 when it cannot be read. */
FVST_API int stglueGetContObjTimestamp(fvstHandle *h, void *ctx);
/* The pageSlot word of the container object of container dbOc (0 when
 * the database has no such container). word is received by value and
 * nothing is written through it. */
FVST_API int stglueGetContHandle(unsigned dbOc, void *word, void *ctx);

/* ---- Variable-size arrays, strings and string hashes ----------------------------------------- */
/* Records a caller allocates for this section (stglueRecordSize): the
 * cell that receives a text address (stglueGetVString,
 * stglueGetFvSTString, stglueResizeFvSTString) and the cell that tells
 * whether an array existed (stglueHandleVArray2). */
enum {
    fvstRecordTextCell = 50,   /* char * */
    fvstRecordExistedCell = 51 /* int */
};

/* Variable-size arrays. "array" is an array member's value (a stored
 * array's control block, or a transient array's heap block); the address
 * of element 0 comes back, elements of elementSize bytes follow it. Every
 * element an operation adds is zero. stVArray_clear zeroes elements first
 * to last (16000 for a null array, 16001 for a range outside the array).
 * stglueNewVar makes a new array (count 0: none, 16001); stglueResizeVar
 * and stglueHandleVArray resize, making a missing array (HandleVArray with
 * count 0 leaves a missing array missing, silently; the form "2" writes
 * into existed whether the array was there); stglueGetVar checks the index
 * against the count. */
FVST_API void stVArray_clear(void *array, unsigned elementSize, int first, int last);
FVST_API void stglueVArray_clear(void *array, unsigned elementSize, int first, int last, void *ctx);
FVST_API void *stglueNewVar(void *array, unsigned count, unsigned elementSize, void *ctx);
FVST_API void *stglueResizeVar(void *array, unsigned count, unsigned elementSize, void *ctx);
FVST_API void *stglueHandleVArray(void *array, unsigned count, unsigned elementSize, void *ctx);
FVST_API void *stglueHandleVArray2(void *array, unsigned count, unsigned elementSize, int *existed,
                                   void *ctx);
FVST_API void *stglueGetVar(void *array, unsigned index, unsigned elementSize, void *ctx);
FVST_API unsigned stglueGetVArraySize(void *array, void *ctx);
FVST_API int stglueUpdateVArray(void *array, void *ctx);
FVST_API int fsgIsVArrayExist(void *array);
FVST_API int stglueIsVArrayExist(void *array, void *ctx);

/* Character arrays as texts: the count minus one (the NUL), the first
 * character into head (0 when the array is missing). */
FVST_API int stglueGetVString(void *array, char **head, void *ctx);
FVST_API char *stglueGetVStringNew(void *array, void *ctx);
/* The persistent string class fvSTString (8508): its text's length and
 * first character; resizing to count characters (0: none) and the new
 * first character. An object that cannot be opened, or is no fvSTString,
 * gives 16001 and is left alone, as is head. */
FVST_API int stglueGetFvSTString(fvstHandle *h, char **head, void *ctx);
FVST_API void stglueResizeFvSTString(fvstHandle *h, char **head, unsigned count, void *ctx);

/* The string hash: h = h x 997 + byte (taken signed), modulo 2^32, over
 * the text before its NUL or exactly length bytes (0 or less: 0); negated
 * when negative. "" gives 0, "a" 97, "abc" 96516678. */
FVST_API int fsgStringHash(const char *text);
FVST_API int fsgStringHashWithSize(const char *bytes, int length);

/* ---- Schemas, classes and members ------------------------------------------------------------ */

/* Records of this section a caller may allocate itself (stglueRecordSize):
 * references placed with ftiSchemaRef_make, ftiSchemaRef_fromHandle and
 * ftiClassRef_make, update lists, the pair the member look-ups write,
 * object-reference descriptors of ftiOidDesc_create and integer arrays. */
enum {
    fvstRecordClassRef = 60,   /* a class reference */
    fvstRecordSchemaRef = 61,  /* a schema reference */
    fvstRecordUpdateList = 62, /* an update list */
    fvstRecordMemberDesc = 63, /* a member's layout record and offset */
    fvstRecordOidDesc = 64,    /* an object-reference descriptor */
    fvstRecordIntVArray = 65   /* an integer array */
};

/* ---- Schemas and schema references ---------------------------------------------------------------- */

/* A schema handle is a handle record denoting a stored schema; the address of a schema-
 * reference record serves (its schema handle comes first). A reference the caller allocates
 * itself takes stglueRecordSize(fvstRecordSchemaRef) bytes. */
/* A new reference bound to schema "*" (number 0), open for read; null when that schema is not
 * found (the record is freed again). */
FVST_API void *stglueSchemaRef(void *ctx);
/* Ends the reference (closing the schema and its scopes) and frees it; 16000 for null. */
FVST_API void stglueSchemaRefDelete(void *schemaRef, void *ctx);
/* An empty reference in the caller's memory. */
FVST_API void ftiSchemaRef_make(void *schemaRef);
FVST_API void stglueSchemaRef_make(void *schemaRef, void *ctx);
/* A reference in the caller's memory bound to the schema of the handle, with its scopes:
 * schemaRef, or null. */
FVST_API void *ftiSchemaRef_fromHandle(void *schemaHandle, void *schemaRef);
FVST_API void *stglueSchemaRef_fromHandle(void *schemaHandle, void *schemaRef, void *ctx);
/* Ends the reference in place; the memory stays the caller's. */
FVST_API void ftiSchemaRef_close(void *schemaRef);
FVST_API void stglueSchemaRef_close(void *schemaRef, void *ctx);
/* The schema of that name or number, opened in openMode (1 read, 2 update): 1 or 0 (the
 * reference unchanged). */
FVST_API int ftiSchemaRef_findName(void *schemaRef, const char *schemaName, int openMode);
FVST_API int stglueSchemaRef_findName(void *schemaRef, const char *schemaName, int openMode,
                                      void *ctx);
FVST_API int ftiSchemaRef_findNumber(void *schemaRef, unsigned schemaNumber, int openMode);
FVST_API int stglueSchemaRef_findNumber(void *schemaRef, unsigned schemaNumber, int openMode,
                                        void *ctx);
/* The schema of that name, made when missing (0 for a number takes the kernel's choice); an
 * existing one keeps its number and only raises its counters: 1 or 0. */
FVST_API int ftiSchemaRef_create(void *schemaRef, const char *schemaName, unsigned schemaNumber,
                                 unsigned firstClassNumber, unsigned firstAssocNumber);
FVST_API int stglueSchemaRef_create(void *schemaRef, const char *schemaName, unsigned schemaNumber,
                                    unsigned firstClassNumber, unsigned firstAssocNumber,
                                    void *ctx);
/* The schema's name ("" when the schema cannot be reached), number and counters (0 then). */
FVST_API const char *ftiSchema_schemaName(void *schemaHandle);
FVST_API const char *stglueSchema_schemaName(void *schemaHandle, void *ctx);
FVST_API unsigned ftiSchema_schemaNumber(void *schemaHandle);
FVST_API unsigned stglueSchema_schemaNumber(void *schemaHandle, void *ctx);
FVST_API unsigned ftiSchema_currentClassNumber(void *schemaHandle);
FVST_API unsigned stglueSchema_currentClassNumber(void *schemaHandle, void *ctx);
FVST_API unsigned ftiSchema_currentAssocNumber(void *schemaHandle);
/* Gives out the next association number (assocNumber 0) or records a given one; the schema
 * open for update: the number, or 0 after the kernel's error. */
FVST_API unsigned ftiSchema_nextAssocNumber(void *schemaHandle, unsigned assocNumber);
FVST_API unsigned stglueSchema_nextAssocNumber(void *schemaHandle, unsigned assocNumber, void *ctx);

/* ---- Class references, class loading and the runtime schema --------------------------------------- */

/* A class handle is a handle record denoting a stored class description; the address of a
 * class-reference record serves. A reference the caller allocates itself takes
 * stglueRecordSize(fvstRecordClassRef) bytes (ftiClassRef_make, below, makes it empty). */
FVST_API void *stglueClassRefCreate(void *ctx);
/* Ends the reference (its last user writes pending members back) and frees it. */
FVST_API void stglueClassRefDelete(void *cref, void *ctx);
FVST_API void ftiClassRef_close(void *cref);
/* Binds the reference to the description of the class handle, open for update when the handle
 * is open for update, else for read. */
FVST_API void ftiClassRef_fromHandle(void *classHandle, void *cref);
FVST_API void stglueClassRef_fromHandle(void *classHandle, void *cref, void *ctx);
/* A new class, or a new version when versioning is non-zero (8-bit): 1 or 0. */
FVST_API int ftiClassRef_create(void *cref, const char *className, void *schemaRef,
                                unsigned classNumber, int versioning);
FVST_API int stglueClassRef_create(void *cref, const char *className, void *schemaRef,
                                   unsigned classNumber, int versioning, void *ctx);
/* Finding a description (version 0 the newest, negative counting back; openMode 1 read, 2
 * update): 1 or 0. */
FVST_API int stglueClassRef_findName(void *cref, const char *className, void *schemaRef,
                                     int version, int openMode, void *ctx);
FVST_API int stglueClassRef_findNumber(void *cref, unsigned classNumber, void *schemaRef,
                                       int openMode, void *ctx);
FVST_API int stglueClassRef_findNumberNoSchema(void *cref, unsigned classNumber, void *ctx);
FVST_API int ftiClassRef_findNameNoSchema(void *cref, const char *fullName);
FVST_API int ftiClassRef_findShape(void *cref, unsigned shapeNumber);
FVST_API int stglueClassRef_findShape(void *cref, unsigned shapeNumber, void *ctx);
/* One more use of the description in openMode: 1, or 0 after 16001. */
FVST_API int ftiClassRef_access(void *cref, int openMode);
/* A new version of the class for a change; memberIds (an integer array) receives the classes
 * embedding it: 1 or 0. */
FVST_API int ftiClassRef_change(void *cref, unsigned classNumber, void *schemaRef, void *memberIds);
FVST_API int stglueClassRef_change(void *cref, unsigned classNumber, void *schemaRef,
                                   void *memberIds, void *ctx);
/* Where a member lies: its layout record and offset written into pair
 * (stglueRecordSize(fvstRecordMemberDesc) bytes); the layout record, null when there is no
 * such member. */
FVST_API void *ftiClassRef_memberDescName(void *cref, const char *memberPath, void *pair);
FVST_API void *ftiClassRef_memberDescID(void *cref, unsigned memberId, void *pair);
/* Loads the description into the type tables (the reload form ends one use first): its class
 * number, or 0 after 1328 and 16001. */
FVST_API unsigned ftiClassRef_loadClass(void *cref, void *schemaHandle);
FVST_API unsigned ftiClassRef_closeAndReload(void *cref, void *schemaHandle);
/* Update lists (stglueRecordSize(fvstRecordUpdateList) bytes): the shapes a run-time update
 * brought into the type tables. */
FVST_API void *stglueClassUpdateListCreate(void *ctx);
FVST_API void ftiClassRef_initUpdateList(void *updateList);
FVST_API void ftiClassRef_clearUpdateList(void *updateList);
FVST_API int ftiClassRef_updateRuntimeSchema2(void *cref, void *updateList);
FVST_API int ftiClassRef_updateRuntimeType2(unsigned classNumber, void *updateList);
FVST_API int stglueClassRef_updateRuntimeType2(unsigned classNumber, void *updateList, void *ctx);
/* Takes every listed shape out of the type tables, stopping at the first failure; fdNumber has
 * no effect. */
FVST_API int ftiClassRef_removeFromRuntimeSchema2(void *updateList, unsigned fdNumber);
FVST_API int stglueClassRef_removeFromRuntimeSchema2(void *updateList, unsigned fdNumber,
                                                     void *ctx);
/* The shape of the newest version of a class of schema "*", or -1; the local size of a shape,
 * or -1; a member's byte offset in a shape's local layout, or -1 when the path names no
 * member. */
FVST_API int stglueClassToShape(const char *className, void *ctx);
FVST_API int stglueShapeSize(unsigned shapeNumber, void *ctx);
FVST_API int stglueClassMemberOffset(void *classHandle, const char *memberPath, void *ctx);
FVST_API int stglueClassMemberOffsetByShapeN(unsigned shapeNumber, const char *memberPath,
                                             void *ctx);

/* ---- Class descriptions --------------------------------------------------------------------------- */

/* Every entry reaches the description through the class handle (opened for read when it holds
 * only an identifier); a null handle gives 16000, and a description that cannot be reached the
 * neutral answer: 0, "" or the invalid member descriptor. */
FVST_API const char *ftiClass_className(void *classHandle);
FVST_API const char *stglueClass_className(void *classHandle, void *ctx);
FVST_API int ftiClass_versionNumber(void *classHandle);
FVST_API int stglueClass_versionNumber(void *classHandle, void *ctx);
FVST_API const char *ftiClass_fullName(void *classHandle);
FVST_API unsigned ftiClass_classNumber(void *classHandle);
FVST_API unsigned stglueClass_classNumber(void *classHandle, void *ctx);
FVST_API unsigned stglueClass_shapeNumber(void *classHandle, void *ctx);
FVST_API int ftiClass_classType(void *classHandle);
FVST_API int stglueClass_isPersistent(void *classHandle, void *ctx);
FVST_API int ftiClass_isUndefined(void *classHandle);
FVST_API int stglueClass_isUndefined(void *classHandle, void *ctx);
FVST_API int ftiClass_mustBePersistent(void *classHandle);
FVST_API int stglueClass_mustBePersistent(void *classHandle, void *ctx);
FVST_API unsigned ftiClass_highestID(void *classHandle);
FVST_API unsigned stglueClass_highestID(void *classHandle, void *ctx);
FVST_API unsigned ftiClass_memberCount(void *classHandle);
FVST_API unsigned stglueClass_memberCount(void *classHandle, void *ctx);
FVST_API int ftiClass_testFlag(void *classHandle, unsigned flag);
FVST_API unsigned stglueClass_size(void *classHandle, void *ctx);
FVST_API unsigned ftiClass_alignment(void *classHandle);
FVST_API unsigned stglueClass_alignment(void *classHandle, void *ctx);
FVST_API unsigned ftiClass_alignmentMask(void *classHandle);
/* The direct setters write the description as reached, without opening it for update. */
FVST_API int ftiClass_setNonPersistent(void *classHandle);
FVST_API void ftiClass_setFlag(void *classHandle, unsigned flag);
FVST_API void ftiClass_resetFlag(void *classHandle, unsigned flag);
FVST_API void stglueClass_setUndefined(void *classHandle, int undefined, void *ctx);
/* Inserting a member descriptor before or after a named member or member id (id 0: the front
 * for before, the end for after; an unknown name or id: the front): the kernel's 1 or 0. */
FVST_API int ftiClass_addMemberBeforeName(void *classHandle, void *member, const char *memberName);
FVST_API int ftiClass_addMemberBeforeID(void *classHandle, void *member, unsigned memberId);
FVST_API int ftiClass_addMemberAfterName(void *classHandle, void *member, const char *memberName);
FVST_API int stglueClass_addMemberAfterID(void *classHandle, void *member, unsigned memberId,
                                          void *ctx);
/* Deleting members is refused by the kernel: 0 after its warning and 16001. */
FVST_API int ftiClass_deleteMemberID(void *classHandle, unsigned memberId);
FVST_API int ftiClass_deleteMemberName(void *classHandle, const char *memberName);
FVST_API int ftiClass_memberTypePos(void *classHandle, int position);
FVST_API int ftiClass_memberTypeName(void *classHandle, const char *memberName);
FVST_API int ftiClass_memberTypeID(void *classHandle, unsigned memberId);
FVST_API void *ftiClass_memberPos(void *classHandle, int position);
FVST_API void *stglueClass_memberPos(void *classHandle, int position, void *ctx);
FVST_API void *stglueClass_memberName(void *classHandle, const char *memberName, void *ctx);
FVST_API void *stglueClass_memberID(void *classHandle, unsigned memberId, void *ctx);
/* The typed look-ups: the descriptor of a member of that kind, else the invalid member
 * descriptor. */
FVST_API void *ftiClass_basicPos(void *classHandle, int position);
FVST_API void *ftiClass_basicName(void *classHandle, const char *memberName);
FVST_API void *ftiClass_basicID(void *classHandle, unsigned memberId);
FVST_API void *stglueEmbeddedAtPos(void *classHandle, int position, void *ctx);
FVST_API void *ftiClass_embeddedName(void *classHandle, const char *memberName);
FVST_API void *ftiClass_embeddedID(void *classHandle, unsigned memberId);
FVST_API void *ftiClass_biAssocPos(void *classHandle, int position);
FVST_API void *ftiClass_biAssocName(void *classHandle, const char *memberName);
FVST_API void *ftiClass_biAssocID(void *classHandle, unsigned memberId);
FVST_API void *ftiClass_uniAssocPos(void *classHandle, int position);
FVST_API void *ftiClass_uniAssocName(void *classHandle, const char *memberName);
FVST_API void *ftiClass_uniAssocID(void *classHandle, unsigned memberId);
FVST_API void *ftiClass_varrayBasicPos(void *classHandle, int position);
FVST_API void *ftiClass_varrayBasicName(void *classHandle, const char *memberName);
FVST_API void *ftiClass_varrayBasicID(void *classHandle, unsigned memberId);
FVST_API void *ftiClass_varrayStructPos(void *classHandle, int position);
FVST_API void *ftiClass_varrayStructName(void *classHandle, const char *memberName);
FVST_API void *ftiClass_varrayStructID(void *classHandle, unsigned memberId);
FVST_API void *ftiClass_varrayOidPos(void *classHandle, int position);
FVST_API void *ftiClass_varrayOidName(void *classHandle, const char *memberName);
FVST_API void *ftiClass_varrayOidID(void *classHandle, unsigned memberId);
FVST_API void *ftiClass_oidPos(void *classHandle, int position);
FVST_API void *ftiClass_oidName(void *classHandle, const char *memberName);
FVST_API void *ftiClass_oidID(void *classHandle, unsigned memberId);
FVST_API void *ftiClass_methodPos(void *classHandle, int position);
FVST_API void *ftiClass_methodName(void *classHandle, const char *memberName);
FVST_API void *ftiClass_methodID(void *classHandle, unsigned memberId);

/* ---- Member descriptors --------------------------------------------------------------------------- */

/* Descriptors made here are the caller's (freed with the matching delete; a null one does
 * nothing); those the look-ups answer are the kernel's. The name is kept by address. 8-bit
 * flags are read back widened with sign, modes without. */
FVST_API void *stglueBasicDesc_create(const char *name, int baseType, unsigned arraySize,
                                      int visibility, unsigned memberId, int internal, void *ctx);
FVST_API void *stglueOidDesc_create(const char *name, unsigned referencedClass, int isShortOid,
                                    unsigned arraySize, int visibility, unsigned memberId,
                                    int internal, void *ctx);
FVST_API void *stglueEmbeddedDesc_create(const char *name, unsigned classNumber, int isSuperClass,
                                         unsigned arraySize, int visibility, unsigned memberId,
                                         int internal, void *ctx);
FVST_API void *stglueAssocDesc_createUni(const char *name, unsigned assocNum, unsigned otherClass,
                                         int toMany, int inlineMode, int copyMode, int versioning,
                                         int propagation, int inhibit, int visibility,
                                         unsigned memberId, int internal, void *ctx);
FVST_API void *stglueAssocDesc_createBi(const char *name, unsigned assocNum, unsigned otherClass,
                                        int isDefined, unsigned otherMember, int direction,
                                        int toMany, int otherToMany, int inlineMode, int copyMode,
                                        int versioning, int propagation, int inhibit,
                                        int visibility, unsigned memberId, int internal, void *ctx);
FVST_API void stglueBasicDescDelete(void *desc, void *ctx);
FVST_API void stglueOidDescDelete(void *desc, void *ctx);
FVST_API void stglueEmbeddedDescDelete(void *desc, void *ctx);
FVST_API void stglueAssocDesc_deleteUni(void *desc, void *ctx);
FVST_API void stglueAssocDesc_deleteBi(void *desc, void *ctx);
/* Any descriptor: its name ("<UNKNOWN>" for the invalid member), kind, visibility, id,
 * position (-1 until placed), internal flag, and whether it takes room in the object. */
FVST_API const char *ftiMember_memberName(void *desc);
FVST_API int stglueMember_memberType(void *desc, void *ctx);
FVST_API int stglueMember_visibility(void *desc, void *ctx);
FVST_API unsigned stglueVovMember_memberID(void *desc, void *ctx);
FVST_API int stglueVovMember_position(void *desc, void *ctx);
FVST_API int stglueVovMember_isInternal(void *desc, void *ctx);
FVST_API int stglueMember_isPhysical(void *desc, void *ctx);
/* The descriptors of one kind (the kind is not tested). */
FVST_API int ftiBasicDesc_baseType(void *desc);
FVST_API unsigned ftiBasicDesc_arraySize(void *desc);
FVST_API unsigned ftiOidDesc_referencedClass(void *desc);
FVST_API int ftiOidDesc_isShortOid(void *desc);
FVST_API unsigned ftiOidDesc_arraySize(void *desc);
FVST_API unsigned stglueEmbeddedDesc_embeddedShape(void *desc, void *ctx);
FVST_API int stglueEmbeddedDesc_isSuperclass(void *desc, void *ctx);
FVST_API unsigned ftiEmbeddedDesc_arraySize(void *desc);
FVST_API unsigned stglueEmbeddedDesc_embeddedClass(void *desc, void *ctx);
FVST_API unsigned stglueAssocDesc_assocNum(void *desc, void *ctx);
FVST_API unsigned stglueAssocDesc_encodedAssocNum(void *desc, void *ctx);
FVST_API unsigned stglueAssocDesc_otherClass(void *desc, void *ctx);
FVST_API int stglueAssocDesc_isDefined(void *desc, void *ctx);
FVST_API int stglueAssocDesc_toMany(void *desc, void *ctx);
FVST_API int stglueAssocDesc_inlineMode(void *desc, void *ctx);
FVST_API int stglueAssocDesc_copyMode(void *desc, void *ctx);
FVST_API int stglueAssocDesc_versioning(void *desc, void *ctx);
FVST_API int ftiAssocDesc_propagation(void *desc);
FVST_API int ftiAssocDesc_inhibit(void *desc);
FVST_API int ftiBiAssocDesc_direction(void *desc);
FVST_API unsigned stglueBiAssocDesc_otherMember(void *desc, void *ctx);
FVST_API int stglueBiAssocDesc_otherToMany(void *desc, void *ctx);

/* ---- Member tags and integer arrays --------------------------------------------------------------- */

/* A tag names the member's stored object in the scope of its class description: its position
 * as "%5ld", a colon and "boolean" or "char". A member carries one name there, so one tag
 * replaces the other (and a name the other binding gave it). The tests compare the word after
 * the colon that follows the number. */
FVST_API void ftiSetMemberBoolean(void *classHandle, int position);
FVST_API void stglueSetMemberBoolean(void *classHandle, int position, void *ctx);
FVST_API void ftiSetMemberChar(void *classHandle, int position);
FVST_API void stglueSetMemberChar(void *classHandle, int position, void *ctx);
FVST_API int ftiIsMemberBoolean(void *classHandle, int position);
FVST_API int stglueIsMemberBoolean(void *classHandle, int position, void *ctx);
FVST_API int ftiIsMemberChar(void *classHandle, int position);
FVST_API int stglueIsMemberChar(void *classHandle, int position, void *ctx);
/* Integer arrays (stglueRecordSize(fvstRecordIntVArray) bytes), the member-id lists of the
 * class changes. */
FVST_API void *stglueInitIntVArray(void *ctx);
FVST_API void fti_initIntVArray(void *array);
FVST_API unsigned fti_fetchIntVArray(void *array, unsigned index);

/* ---- Variable-array descriptors and handle utilities ---------------------------------------------- */

FVST_API void *stglueVArrayBasicDesc_create(const char *name, int elementType,
                                            unsigned elementArraySize, int isLVArray,
                                            unsigned varrayArraySize, int visibility,
                                            unsigned memberId, int internal, void *ctx);
FVST_API void *stglueVArrayStructDesc_create(const char *name, unsigned classNumber,
                                             unsigned elementArraySize, int isLVArray,
                                             unsigned varrayArraySize, int visibility,
                                             unsigned memberId, int internal, void *ctx);
FVST_API void *stglueVArrayOidDesc_create(const char *name, unsigned referencedClass,
                                          int isShortOid, unsigned elementArraySize, int isLVArray,
                                          unsigned varrayArraySize, int visibility,
                                          unsigned memberId, int internal, void *ctx);
/* The basic form signals 16000 for a null descriptor; the other two ignore it. */
FVST_API void stglueVArrayBasicDescDelete(void *desc, void *ctx);
FVST_API void stglueVArrayStructDescDelete(void *desc, void *ctx);
FVST_API void stglueVArrayOidDescDelete(void *desc, void *ctx);
FVST_API int ftiVArrayDesc_isLVArray(void *desc);
FVST_API unsigned ftiVArrayDesc_elementArraySize(void *desc);
FVST_API unsigned ftiVArrayDesc_varrayArraySize(void *desc);
FVST_API int ftiVArrayBasicDesc_elementType(void *desc);
FVST_API unsigned ftiVArrayStructDesc_elementShape(void *desc);
FVST_API unsigned stglueVArrayStructDesc_elementClass(void *desc, void *ctx);
FVST_API unsigned stglueVArrayOidDesc_referencedClass(void *desc, void *ctx);
FVST_API int stglueVArrayOidDesc_isShortOid(void *desc, void *ctx);
/* Copies the identifier (an fvId) into the member memberDesc (a pair from
 * ftiClassRef_memberDesc*) locates in the object of objectRef; nothing is opened for update. */
FVST_API void fvSetId(void *objectRef, void *memberDesc, void *id);
/* The handle's identifier as "#db-oc-page-slot", in the session's print buffer. */
FVST_API const char *fvHandleString(void *handle);
/* Traces the database look-up to standard error: 1 when the federation has a database of that
 * name. */
FVST_API int fvciIsHandleExist(unsigned fd, const char *name);

/* ---- Persistent collections and their iterators ------------------------------------------------ */

/* Sets, maps and lists of persistent objects, themselves persistent
 * objects of the collection library (hash sets and maps, sorted sets and
 * maps, lists). Every collection, element, key, value, comparator and
 * container passes as its identifier word pair (dbOc, pageSlot); the entry
 * builds a temporary handle of each pair and calls the library.
 *
 * A collection that cannot be opened for read never reaches the library:
 * the entry returns 0 (or nothing), the kernel's error standing. An object
 * that is no collection of the class the entry needs is refused with the
 * library's 9157. Library refusals (a deleted element 9151, an index out of
 * range 9152, a null comparator 9153, ...) reach the handler with their own
 * numbers and change nothing.
 *
 * Identifier results come back as words: through a word callback (called
 * once with the pageSlot word; the entry returns the dbOc word), a pair
 * callback (called with both words, only for a non-null identifier) or a
 * result cell (named below for each entry). A null callback or cell is
 * refused with 16000 before the library is called, and so is a null
 * comparison function given to an entry that finds its element by that
 * function alone (the Lookup2, Includes2, Remove and RemoveKey forms).
 *
 * A comparison function is handed the words of one stored element and
 * answers 0 when it equals the caller's argument, less than 0 when the
 * stored element comes before it, greater after; a hash collection looks
 * only in the bucket of the hash the call gives, so an element found by
 * value must have been added with that hash. The hash function is accepted
 * for the library and not called. None is kept after the call returns. */
typedef void (*fvstWordCallback)(unsigned int word);
typedef void (*fvstPairCallback)(unsigned int dbOc, unsigned int pageSlot);
typedef int (*fvstCompareFunction)(unsigned int dbOc, unsigned int pageSlot);

/* Creation near an object or container (near): the new collection's
 * pageSlot word (its dbOc word is not returned), 0 when near cannot take a
 * persistent object (no constructor runs). A comparator is taken when its
 * pageSlot word is not 0, a container when its dbOc word is not 0; a
 * comparator pair naming an existing object of another class makes
 * nothing (0, 9158). nA 0: the library's default bucket count. */
FVST_API unsigned stglueCreateTreeSet(unsigned nearDbOc, unsigned nearPageSlot, unsigned cmpDbOc,
                                      unsigned cmpPageSlot, int n, unsigned contADbOc,
                                      unsigned contAPageSlot, unsigned contBDbOc,
                                      unsigned contBPageSlot, void *ctx);
FVST_API unsigned stglueCreateTreeMap(unsigned nearDbOc, unsigned nearPageSlot, unsigned cmpDbOc,
                                      unsigned cmpPageSlot, int n, unsigned contADbOc,
                                      unsigned contAPageSlot, unsigned contBDbOc,
                                      unsigned contBPageSlot, void *ctx);
FVST_API unsigned stglueCreateHashSet(unsigned nearDbOc, unsigned nearPageSlot, unsigned cmpDbOc,
                                      unsigned cmpPageSlot, int nA, int nB, unsigned contADbOc,
                                      unsigned contAPageSlot, unsigned contBDbOc,
                                      unsigned contBPageSlot, void *ctx);
FVST_API unsigned stglueCreateHashMap(unsigned nearDbOc, unsigned nearPageSlot, unsigned cmpDbOc,
                                      unsigned cmpPageSlot, int nA, int nB, unsigned contADbOc,
                                      unsigned contAPageSlot, unsigned contBDbOc,
                                      unsigned contBPageSlot, void *ctx);
FVST_API unsigned stglueCreateList(unsigned nearDbOc, unsigned nearPageSlot, int n,
                                   unsigned contADbOc, unsigned contAPageSlot, unsigned contBDbOc,
                                   unsigned contBPageSlot, void *ctx);

/* Every collection: 1 or 0 (0 also when the collection cannot be
 * opened); size the number of elements. */
FVST_API int stglueTreeAdd(unsigned collDbOc, unsigned collPageSlot, unsigned elemDbOc,
                           unsigned elemPageSlot, void *ctx);
FVST_API int stglueCollectionRemove(unsigned collDbOc, unsigned collPageSlot, unsigned elemDbOc,
                                    unsigned elemPageSlot, void *ctx);
FVST_API int stglueTreeIncludes(unsigned collDbOc, unsigned collPageSlot, unsigned elemDbOc,
                                unsigned elemPageSlot, void *ctx);
FVST_API int stglueHashSetIncludes(unsigned collDbOc, unsigned collPageSlot, unsigned elemDbOc,
                                   unsigned elemPageSlot, void *ctx);
FVST_API int stglueTreeSize(unsigned collDbOc, unsigned collPageSlot, void *ctx);
FVST_API void stglueTreeAddAll(unsigned collDbOc, unsigned collPageSlot, unsigned otherDbOc,
                               unsigned otherPageSlot, void *ctx);
FVST_API void stglueCollectionClear(unsigned collDbOc, unsigned collPageSlot, void *ctx);
/* Drops the elements whose objects were deleted. */
FVST_API void stglueCollectionRemoveAllDeleted(unsigned collDbOc, unsigned collPageSlot, void *ctx);
/* Reopens the collection in the mode (1 read, 2 update). */
FVST_API void stglueCollectionRefresh(unsigned collDbOc, unsigned collPageSlot, int mode,
                                      void *ctx);

/* Sorted collections and lists. stglueTreeAt and stglueTreeComparator:
 * word callback (a set without comparator: the null identifier, 0 to the
 * callback and 0 returned). Indexes count from 0; indexOf and lastIndexOf
 * answer -1 when not found. stglueTreeAtPut answers 1 when the element
 * at index was replaced, else 0. removeRange removes from..to, both
 * included. */
FVST_API unsigned stglueTreeAt(unsigned collDbOc, unsigned collPageSlot, int index,
                               fvstWordCallback callback, void *ctx);
FVST_API int stglueTreeIndexOf(unsigned collDbOc, unsigned collPageSlot, unsigned elemDbOc,
                               unsigned elemPageSlot, int from, void *ctx);
FVST_API int stglueTreeLastIndexOf(unsigned collDbOc, unsigned collPageSlot, unsigned elemDbOc,
                                   unsigned elemPageSlot, int from, void *ctx);
FVST_API unsigned stglueTreeComparator(unsigned collDbOc, unsigned collPageSlot,
                                       fvstWordCallback callback, void *ctx);
FVST_API void stglueTreeCompact(unsigned collDbOc, unsigned collPageSlot, void *ctx);
FVST_API int stglueTreeInsertBefore(unsigned collDbOc, unsigned collPageSlot, int index,
                                    unsigned elemDbOc, unsigned elemPageSlot, void *ctx);
FVST_API int stglueTreeAtPut(unsigned collDbOc, unsigned collPageSlot, int index, unsigned elemDbOc,
                             unsigned elemPageSlot, void *ctx);
FVST_API void stglueTreeListAddAllBeforeIndex(unsigned collDbOc, unsigned collPageSlot,
                                              unsigned otherDbOc, unsigned otherPageSlot, int index,
                                              void *ctx);
FVST_API void stglueTreeListRemoveRange(unsigned collDbOc, unsigned collPageSlot, int from, int to,
                                        void *ctx);

/* Maps. The bind entries use the comparison form only when compare is not
 * 0. Lookup hands a found value to the pair callback (not called when the
 * key is not bound); Lookup2 writes the dbOc word of the value found to
 * the cell and returns its pageSlot word, or returns 0 and leaves the cell
 * when nothing is found. RemoveKey: 1 when an entry was removed. */
FVST_API void stglueTreeBind(unsigned collDbOc, unsigned collPageSlot, unsigned keyDbOc,
                             unsigned keyPageSlot, unsigned valueDbOc, unsigned valuePageSlot,
                             fvstCompareFunction compare, void *ctx);
FVST_API void stglueHashBind(unsigned collDbOc, unsigned collPageSlot, unsigned keyDbOc,
                             unsigned keyPageSlot, unsigned valueDbOc, unsigned valuePageSlot,
                             unsigned hash, fvstCompareFunction compare,
                             fvstCompareFunction hashFunction, void *ctx);
FVST_API void stglueTreeLookup(unsigned collDbOc, unsigned collPageSlot, unsigned keyDbOc,
                               unsigned keyPageSlot, fvstPairCallback callback, void *ctx);
FVST_API void stglueHashLookup(unsigned collDbOc, unsigned collPageSlot, unsigned keyDbOc,
                               unsigned keyPageSlot, fvstPairCallback callback, void *ctx);
FVST_API unsigned stglueTreeLookup2(unsigned collDbOc, unsigned collPageSlot, unsigned *cell,
                                    fvstCompareFunction compare, void *ctx);
FVST_API unsigned stglueHashLookup2(unsigned collDbOc, unsigned collPageSlot, unsigned hash,
                                    unsigned *cell, fvstCompareFunction compare, void *ctx);
FVST_API int stglueHashMapRemoveKey(unsigned collDbOc, unsigned collPageSlot, unsigned hash,
                                    fvstCompareFunction compare, void *ctx);

/* Sets searched with the caller's functions: 1 or 0. stglueTreeSetAdd
 * passes compare on even when it is 0 (then the plain add). stglueHashAdd
 * first checks that the element exists (16002 and 0 when not, the set not
 * opened); with compare 0 it adds by identifier. */
FVST_API int stglueTreeSetAdd(unsigned collDbOc, unsigned collPageSlot, unsigned elemDbOc,
                              unsigned elemPageSlot, fvstCompareFunction compare, void *ctx);
FVST_API int stglueHashAdd(unsigned collDbOc, unsigned collPageSlot, unsigned elemDbOc,
                           unsigned elemPageSlot, unsigned hash, fvstCompareFunction compare,
                           fvstCompareFunction hashFunction, void *ctx);
FVST_API int stglueTreeIncludes2(unsigned collDbOc, unsigned collPageSlot,
                                 fvstCompareFunction compare, void *ctx);
FVST_API int stglueHashSetIncludes2(unsigned collDbOc, unsigned collPageSlot, unsigned hash,
                                    fvstCompareFunction compare, void *ctx);
FVST_API int stglueTreeSetRemove(unsigned collDbOc, unsigned collPageSlot,
                                 fvstCompareFunction compare, void *ctx);
FVST_API int stglueHashSetRemove(unsigned collDbOc, unsigned collPageSlot, unsigned hash,
                                 fvstCompareFunction compare, void *ctx);

/* The sizing settings of the collection's administrator, stored as given
 * (0: the library's default). */
FVST_API void stglueMaxBucketsPerContainer(unsigned collDbOc, unsigned collPageSlot, unsigned n,
                                           void *ctx);
FVST_API void stglueMaxNodesPerContainer(unsigned collDbOc, unsigned collPageSlot, unsigned n,
                                         void *ctx);
FVST_API void stglueMaxVArraysPerContainer(unsigned collDbOc, unsigned collPageSlot, unsigned n,
                                           void *ctx);

/* The library's order of two identifiers (database, container, page, slot:
 * -1, 0 or 1) and its hash of one. */
FVST_API int stglueCompareFvId(unsigned aDbOc, unsigned aPageSlot, unsigned bDbOc,
                               unsigned bPageSlot, void *ctx);
FVST_API int stglueHashFvId(unsigned aDbOc, unsigned aPageSlot, void *ctx);
/* Deletes the one object, not following its associations: 1, or 0
 * (signalled; a null identifier is a warning). */
FVST_API int stglueFvDelete(unsigned objDbOc, unsigned objPageSlot, void *ctx);

/* Iterators: a heap object of the library, walking the elements (a map's
 * keys, or its values) in the collection's order as they were when it was
 * made; the caller deletes it with stglueTreeIteratorFinalize. 0 when the
 * collection cannot be opened. The word callback entries call the callback
 * once with the pageSlot word and return the dbOc word; the cell entries
 * write the pageSlot word to the cell and return the dbOc word; the null
 * identifier (past the end, nothing current) gives 0 and 0. */
FVST_API void *stglueIterator(unsigned collDbOc, unsigned collPageSlot, void *ctx);
FVST_API void *stglueKeyIterator(unsigned collDbOc, unsigned collPageSlot, void *ctx);
FVST_API void *stglueValueIterator(unsigned collDbOc, unsigned collPageSlot, void *ctx);
FVST_API unsigned stglueTreeIteratorNext(void *iter, fvstWordCallback callback, void *ctx);
FVST_API unsigned stglueTreeIteratorNextX(void *iter, unsigned *cell, void *ctx);
FVST_API unsigned stglueTreeIteratorPrevious(void *iter, fvstWordCallback callback, void *ctx);
FVST_API unsigned stglueTreeIteratorCurrent(void *iter, unsigned *cell, void *ctx);
FVST_API unsigned stglueTreeIteratorCurrentValue(void *iter, unsigned *cell, void *ctx);
FVST_API unsigned stglueTreeIteratorAt(void *iter, int index, fvstWordCallback callback, void *ctx);
/* -1 when nothing is current. */
FVST_API int stglueCollectionIteratorCurrentIndex(void *iter, void *ctx);
FVST_API int stglueTreeIteratorHasNext(void *iter, void *ctx);
/* On the session current in the calling thread. */
FVST_API int stglueTreeIteratorHasPrevious(void *iter);
/* Puts the cursor before the element (GoTo2: the element of the words a,
 * b); 1 when found. */
FVST_API int stglueCollectionIteratorGoTo(void *iter, unsigned elemDbOc, unsigned elemPageSlot,
                                          void *ctx);
FVST_API int stglueCollectionIteratorGoTo2(void *iter, unsigned a, unsigned b, void *ctx);
FVST_API void stglueCollectionIteratorMoveCurrentTo(void *iter, unsigned elemDbOc,
                                                    unsigned elemPageSlot, void *ctx);
/* Remove and Set change the collection at the current element. */
FVST_API void stglueTreeIteratorRemove(void *iter, void *ctx);
FVST_API void stglueTreeIteratorSet(void *iter, unsigned elemDbOc, unsigned elemPageSlot,
                                    void *ctx);
/* Deletes the iterator; 0: nothing. */
FVST_API void stglueTreeIteratorFinalize(void *iter, void *ctx);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
/* Seven entries have C++ linkage, as a Smalltalk side that has always bound
 * them by their C++ names expects: their symbols are the mangled forms of
 * these prototypes. The types are the kernel's; a caller without them
 * passes addresses. */
#include <stdint.h>
class ftiClassRef;
class ftiOidDesc;
class ftiEmbeddedDesc;
class ftiVArrayStructDesc;
class ftiObjectRef;
struct ftiMemberDesc;
class fvObj;
template <class T> class fpiHandle;
enum ftiVisibility : int32_t;

/* An empty class reference in the caller's memory
 * (stglueRecordSize(fvstRecordClassRef) bytes): cref, or null. */
FVST_API ftiClassRef *ftiClassRef_make(ftiClassRef *cref);
/* An object-reference descriptor built in the caller's memory
 * (stglueRecordSize(fvstRecordOidDesc) bytes); 16000 for null. */
FVST_API void ftiOidDesc_create(char *name, unsigned int referencedClass, char isShortOid,
                                unsigned int arraySize, ftiVisibility visibility,
                                unsigned int memberId, char internal, ftiOidDesc *desc);
/* The class number of the embedded class or element class: the shape
 * number of a single-version class, else its number in the schema's
 * number scope; 0 when the shape is not found. */
FVST_API unsigned ftiEmbeddedDesc_embeddedClass(ftiEmbeddedDesc *desc);
FVST_API unsigned ftiVArrayStructDesc_elementClass(ftiVArrayStructDesc *desc);
/* Assigns the handle to the handle member memberDesc locates in the
 * object of objectRef (an open source is opened again); nothing is
 * opened for update. */
FVST_API void fvSetHandle(ftiObjectRef *objectRef, ftiMemberDesc *memberDesc,
                          fpiHandle<fvObj> *handle);

/* An error handler of the kernel's form that does nothing and answers 0;
 * nothing installs it. */
template <class T> class fpiRef;
FVST_API int anErrorHandler(fvErrorLevel level, fvError &record, fpiHandle<fvObj> *handle,
                            char *text);
/* 1 when an object with the reference's identifier exists; otherwise
 * 16002 (level 3, no handle) and 0. On the calling thread's session. */
FVST_API int checkOid(fpiRef<fvObj> &ref);
#endif

#endif
