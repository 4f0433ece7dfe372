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
FVST_API int stglueUnnameObj(fvstHandle *h, fvstHandle *scopeHandle, const char *name,
                             void *ctx);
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
FVST_API int stglueAssocItrInit(fvstHandle *h, unsigned assoc, unsigned mode,
                                fciIterator *iterator, void *ctx);
FVST_API int stglueAssocItrNext(fciIterator *iterator, void *ctx);

/* ---- Partitions, images and replication --------------------------------------------------- */
/* (this section's declarations go here) */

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
FVST_API void *stglueFDScanItrInitNew(unsigned fdNumber, unsigned typeN, unsigned mode,
                                      void *ctx);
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
 * the store. Create answers 1 when the index was built; 0 without a word
 * for a missing scope, field list or class, and 0 after the kernel's
 * refusal, the description and key fields made then removed again. Delete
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
/* (this section's declarations go here) */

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
FVST_API void stglueVArray_clear(void *array, unsigned elementSize, int first, int last,
                                 void *ctx);
FVST_API void *stglueNewVar(void *array, unsigned count, unsigned elementSize, void *ctx);
FVST_API void *stglueResizeVar(void *array, unsigned count, unsigned elementSize, void *ctx);
FVST_API void *stglueHandleVArray(void *array, unsigned count, unsigned elementSize, void *ctx);
FVST_API void *stglueHandleVArray2(void *array, unsigned count, unsigned elementSize,
                                   int *existed, void *ctx);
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

#ifdef __cplusplus
}
#endif

#endif
