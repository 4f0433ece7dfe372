/*
 * fvc.h: the C interface of the kernel, its one public header.
 *
 * Compiles as C99 and as C++. Everything a C program needs to start the
 * kernel, open federations, partitions and databases, run transactions
 * and work with handles is declared here; nothing else need be included.
 */
#ifndef FV_FVC_H
#define FV_FVC_H

#include <stdint.h>
#include <stdio.h>

/* ---- Types, handles and null values ------------------------------------------------------ */

/*
 * Identifiers (fvId: database, container, page, slot; fvShortId: page and
 * slot) are passed by value; open modes (fvMode) are 0 no open, 1 read, 2
 * update. An object handle (fomHandle) is a kind byte, then either an open
 * object (kind 0: its data and its control block) or an identifier (kind
 * 1 an object, 2 a federation, 3 a database, 4 a partition; kinds 2 to 4
 * hold their number in the identifier's db field and zeros elsewhere). A
 * handle is the caller's and is passed by address; C programs read it
 * through the functions below rather than its fields.
 *
 * A C++ unit sees the kernel's own definitions of these types (so it may
 * also include the C++ interface); a C unit sees plain structs of the
 * same layout.
 */
#ifdef __cplusplus
#include "api/fpi_handle.h"
#include "objects/fom.h"
#else
#ifndef FV_C_ID_TWINS
#define FV_C_ID_TWINS
typedef struct fvId {
    uint16_t db;
    uint16_t oc;
    uint16_t page;
    uint16_t slot;
} fvId;
typedef struct fvShortId {
    uint16_t page;
    uint16_t slot;
} fvShortId;
typedef unsigned fvMode;
enum { fvcNoOpen = 0, fvcRead = 1, fvcUpdate = 2 };
#endif
#ifndef FV_OBJECTS_FOM_H
/* The object manager's handle. The anonymous members are C11 (and a GNU
 * extension to C99, marked as such so that pedantic C99 builds accept
 * them): they give C the member names C++ code uses. */
#if defined(__GNUC__)
#define FV_FVC_EXTENSION __extension__
#else
#define FV_FVC_EXTENSION
#endif
typedef struct fomHandle {
    uint8_t kind;
    FV_FVC_EXTENSION union {
        FV_FVC_EXTENSION struct {
            void *data;
            struct fomOCB *ocb;
        };
        fvId oid;
    };
} fomHandle;
#undef FV_FVC_EXTENSION
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Handle kinds: 0 open object, 1 identifier, then federation, database
 * and partition by number. */
#ifndef FV_FCI_KINDS
#define FV_FCI_KINDS
enum { fciKindOpen = 0, fciKindId = 1, fciKindFD = 2, fciKindDB = 3, fciKindAP = 4 };
#endif

/* The null handle (kind 0, nothing open), identifier and short
 * identifier: all zero. */
extern const fomHandle fcivNullHandle;
extern const fvId fcivNullId;
extern const fvShortId fcivNullShortId;

/* Names of the open modes 0 to 2 in messages: "fvcNoOpen", "fvcRead",
 * "fvcUpdate". */
extern const char *const fcivModeName[3];
/* The word for open modes 0 to 2 in the message of a federation file
 * that cannot be opened: "", "reading", "updating". */
extern const char *const fcivModeSig[3];
/* Lock-mode numbers for callers: read 3, update 7. */
extern const int32_t fcivLockMode[2];
/* The object manager's key type of the interface's key types 0 to 8. */
extern const int32_t fcivKeyType[9];
/* The direction and cardinality fields of an association word's inverse,
 * indexed by the field's value. */
extern const int32_t fcivInvAssocDir[4];
extern const int32_t fcivInvAssocCar[4];

/* ---- Start-up and options ----------------------------------------------------------------- */

/* Each start first runs the interfaces' process start (once per process);
 * each installs the function that describes a handle given with an
 * error. fciInit: a file table of 12, 200 to 500 page buffers, the signal
 * handler installed; 1, or 0 when the kernel could not start. A second
 * start finds the kernel up and answers 1. */
int fciInit(void);
int fciInitCache(int fileTableSize, int initialBuffers, int maximumBuffers);
/* The signal handler only when signalHandler is 1. */
int fciInitOption(int fileTableSize, int initialBuffers, int maximumBuffers, int signalHandler);
/* The lock-request wait in seconds: up to 14400 as given, above it
 * without limit. 1. */
int fciSetLockWait(unsigned seconds);
/* fciSetLockWait(retries * interval). */
int fciSetLockRetry(int retries, int interval);
/* The session runs without a lock server; 1 or 0. */
int fciNoLock(void);
/* Prints the kernel's statistics to standard output; 1. */
int fciRunStatus(void);
/* Describes the handle (a fomHandle) given with an error; installed by
 * the starts, called by the error component. */
void fciGetObjContext(const void *handle, char *text);
/* The session's flag "a federation was created, replaced or opened
 * through this interface" (0 or 1), and its setter (low 8 bits). */
int fciGetIsSMInit(void);
void fciSetIsSMInit(int value);
/* The next of the session's twelve name buffers (256 bytes): a returned
 * name stays valid until twelve further names were returned. Null when
 * the interface was not started. */
char *fciGetAvailNameString(void);

/* ---- Federations and partitions ----------------------------------------------------------- */

/*
 * Federation and partition numbers are unsigned 16-bit values (only the
 * low 16 bits of an argument count); 0 is never valid and is refused with
 * 904 (federation) or 340 (partition) before anything is done. Results are
 * 1 or 0, or the number or text asked for (0 or null on failure, after a
 * message). Federation names and the lock-server name are returned in the
 * session's ring of twelve name buffers (valid until twelve further names
 * were returned); each partition getter has one buffer of its own, which
 * its next call overwrites. A failed close, delete, lock or unlock adds a
 * record with the name (25 to 28, 304, 305).
 */

/* Create the federation of a boot file written beforehand (the Replace form
 * deletes an existing one first), or boot from the boot file and open it in
 * mode (1 read, 2 update; a federation file that cannot be opened gives 24
 * with "reading" or "updating"). The federation's number, or 0. */
int fciNewFD(const char *bootFile);
int fciReplaceFD(const char *bootFile);
int fciOpenFD(const char *bootFile, fvMode mode);
/* fciOpenFD after rolling back the local journals of dead processes. */
int fciRecoverAndOpenFD(const char *bootFile, fvMode mode);
int fciCloseFD(unsigned fd);
int fciDeleteFD(unsigned fd);
/* lockMode: fcivLockMode[0] read, fcivLockMode[1] update. */
int fciLockFD(unsigned fd, int lockMode);
int fciUnlockFD(unsigned fd);
/* Probes; they signal nothing. */
int fciIsFDExist(const char *bootFile);
int fciIsFDValid(unsigned fd);
char *fciGetFDName(unsigned fd);
char *fciGetFDName2(unsigned fd);
char *fciGetFDLockServerName(unsigned fd);
/* 0 for fd 0, signalling nothing. */
int fciGetFDPageSize(unsigned fd);
/* 1 read, 2 update, otherwise 0. */
int fciGetFDOpenMode(unsigned fd);
/* The federation's files, printed to out (null: standard output). */
int fciDumpCatalog(unsigned fd, FILE *out, unsigned nameFormat, unsigned char labels);
int fciDumpCatalogOld(unsigned fd, FILE *ignored, unsigned nameFormat, FILE *out);
/* New lock-server host, number and boot-file path where given (null or
 * empty texts and the number 0 keep a value); written by the commit. */
int fciChangeFD(unsigned fd, const char *bootPath, const char *lockServer, unsigned newNumber,
                FILE *out);
int fciTidyFD(unsigned fd, FILE *out);
int fciTidyFDNew(unsigned fd, FILE *out, const char *option1, const char *option2);
/* The boot partition's number (0xFFFF without partitions). */
int fciFDControlledBy(unsigned fd);
int fciGetFDBootAP(unsigned fd);
/* Create a partition of the open federation. Every location must be given
 * (an empty text takes the default); hosts hold at most 256 characters and
 * paths at most 1024, and a null or longer text is refused with 307 before
 * anything is done. The new number, or 0. */
int fciNewAP(unsigned fd, const char *name, const char *lockServerHost, const char *sysDBHost,
             const char *sysDBPath, const char *bootHost, const char *bootPath,
             const char *journalHost, const char *journalPath);
/* The number of the partition of that name (0, signalling nothing, when
 * there is none), opened in mode unless mode is 0. */
int fciOpenAP(unsigned fd, const char *name, fvMode mode);
int fciUpdateAP(unsigned ap);
int fciCloseAP(unsigned ap);
int fciDeleteAP(unsigned ap);
/* As fciDeleteAP, but the partition stays. */
int fciReturnAllAP(unsigned ap);
int fciIsAPExist(unsigned fd, const char *name);
int fciIsAPValid(unsigned ap);
int fciGetAPOpenMode(unsigned ap);
char *fciGetAPName(unsigned ap);
char *fciGetAPName2(unsigned ap);
char *fciGetAPLockServerHost(unsigned ap);
char *fciGetAPSysDBFileHost(unsigned ap);
char *fciGetAPSysDBFilePath(unsigned ap);
char *fciGetAPBootFileHost(unsigned ap);
char *fciGetAPBootFilePath(unsigned ap);
char *fciGetAPJnlDirHost(unsigned ap);
char *fciGetAPJnlDirPath(unsigned ap);
int fciAPContainedIn(unsigned ap);
/* The checks of fciNewAP; empty texts keep a value. */
int fciChangeAP(unsigned ap, const char *lockServerHost, const char *sysDBHost,
                const char *sysDBPath, const char *bootHost, const char *bootPath,
                const char *journalHost, const char *journalPath);
int fciMarkAPOffline(unsigned ap);
int fciMarkAPOnline(unsigned ap);
int fciIsAPOffline(unsigned ap);
/* 0: offline partitions are ignored; 1: they are not; other values are
 * refused (0) and change nothing. */
int fciSetOfflineMode(int mode);
int fciGetOfflineMode(void);

/* ---- Databases ----------------------------------------------------------------------------- */

/*
 * Database numbers are unsigned 16-bit values; 0 is refused with 905 (and
 * a federation number 0 with 904) before anything is done. Names, hosts
 * and paths are returned in the ring of name buffers. A failed close,
 * delete, lock or unlock adds a record with the name (40 to 43).
 */

/* Create a database in the boot partition (the InAP forms: in partition
 * ap), its file on host and path (null: beside the partition's system
 * database), its default container of sizeA pages growing by sizeB
 * percent (0: defaults). The Replace forms delete an existing database of
 * the name first. The new number, or 0. */
int fciNewDB(unsigned fd, const char *name);
int fciReplaceDB(unsigned fd, const char *name);
int fciNewCustomDB(unsigned fd, const char *name, unsigned sizeA, unsigned sizeB, const char *host,
                   const char *path);
int fciReplaceCustomDB(unsigned fd, const char *name, unsigned sizeA, unsigned sizeB,
                       const char *host, const char *path);
int fciNewCustomDBInAP(unsigned fd, unsigned short ap, char *name, unsigned sizeA, unsigned sizeB,
                       char *host, char *path);
int fciNewCustomDBInAP2(unsigned fd, unsigned short ap, char *name, unsigned sizeA, unsigned sizeB,
                        char *host, char *path);
/* The number of the database of that name, opened in mode unless mode is
 * 0; 0 when not found or not opened. */
int fciOpenDB(unsigned fd, const char *name, fvMode mode);
int fciCloseDB(unsigned db);
int fciDeleteDB(unsigned db);
int fciLockDB(unsigned db, int lockMode);
int fciUnlockDB(unsigned db);
/* Probes; they signal nothing. */
int fciIsDBExist(unsigned fd, const char *name);
int fciIsDBValid(unsigned db);
char *fciGetDBName(unsigned db);
char *fciGetDBName2(unsigned db);
char *fciGetDBHostName(unsigned db);
char *fciGetDBPathName(unsigned db);
char *fciGetDBFileName(unsigned db);
/* The default container: its identifier (kind 1) in out, or open in mode
 * (kind 0; mode 0 leaves the identifier). */
int fciGetDefaultContObj(unsigned db, fomHandle *out);
int fciGetDefaultContObjOpen(unsigned db, fvMode mode, fomHandle *out);
/* The open federation's number; 0 for db 0, signalling nothing. */
int fciDBContainedIn(unsigned db);
int fciGetDBOpenMode(unsigned db);
/* The database's file now lies at host:path; its name stays. */
int fciChangeDB(unsigned db, const char *newName, const char *host, const char *path, FILE *out);
int fciTidyDB(unsigned db, FILE *out);
int fciTidyDBNew(unsigned db, FILE *out, const char *option1, const char *option2);
/* The partition holding the database's only image, or 0. */
int fciDBControlledBy(unsigned db);
int fciTransferControlDB(unsigned db, unsigned ap);
int fciReturnControlDB(unsigned db);

/* ---- Transactions, handles and printing --------------------------------------------------- */

/* Transactions: the identifier is the caller's variable, written by the
 * starts and read by the ends; each answers 1, or 0 after an error. */
int fciStartTrans(int *transaction);
/* Multiple readers and one writer. */
int fciStartTransMROW(int *transaction);
/* Sets the lock wait as fciSetLockWait does unless it is -12753 (keep the
 * current one), then starts a transaction of the mode (0, or 8 for
 * multiple readers and one writer). */
int fciStartTransOption(int *transaction, int mode, unsigned lockWait);
int fciAbortTrans(int *transaction);
int fciCommitTrans(int *transaction);
/* Commits and keeps the locks; the transaction goes on. */
int fciCommitHoldTrans(int *transaction);
/* As fciCommitHoldTrans, the locks downgraded to read when downgrade is 1. */
int fciCommitDowngradeTrans(int *transaction, int downgrade);
/* Objects of other layouts or class versions are no longer converted. */
int fciDisableObjectConversion(void);

/* Identifiers of a handle: an open handle's object's, another's own; the
 * null values for a handle that names nothing. */
fvId fciGetObjId(const fomHandle *handle);
fvShortId fciGetObjShortId(const fomHandle *handle);
/* The handle becomes a federation, database or partition handle of the
 * number; returns it. An open handle must be closed first. */
fomHandle *fciSetHandleByFDID(fomHandle *handle, unsigned number);
fomHandle *fciSetHandleByDBID(fomHandle *handle, unsigned number);
fomHandle *fciSetHandleByAPID(fomHandle *handle, unsigned number);
/* The handle becomes the identifier of page and slot in the database and
 * container it names now; returns it. */
fomHandle *fciSetHandleByShortId(fomHandle *handle, fvShortId id);
/* The handle becomes the open handle of an object's data (no open
 * reference is taken); null data gives the null handle. Returns it. */
fomHandle *fciSetHandleByPtr(fomHandle *handle, const void *object);
/* The number of a federation, partition or database handle (a database
 * also from an identifier handle); another handle is refused with 23, 303
 * or 39 and gives 0. */
unsigned fciGetFDID(const fomHandle *handle);
unsigned fciGetAPID(const fomHandle *handle);
unsigned fciGetDBID(const fomHandle *handle);
/* 1 when both handles name the same identifier. */
int fciIsHandleEqual(const fomHandle *a, const fomHandle *b);
/* 1 when the address lies in the data of the session's cache, once a
 * federation was opened through this interface; else 0. */
int fciIsStorePers(const void *address);

/* Printing: a null stream is standard output; the list printers write to
 * standard output. */
void fciPrintHandle(const fomHandle *handle, FILE *stream);
void fciPrintHandle2(const fomHandle *handle, FILE *stream);
void fciPrintObjId(const fomHandle *handle, FILE *stream);
/* The session's handle list (head null), or the list behind head. */
void fciPrintHList(const void *head, unsigned detail, unsigned count);
/* The session's dereference guards (head null), or those behind head. */
void fciPrintDList(const void *head);
/* The open objects of the session's cache, with counts. */
void fciPrintObjList(unsigned detail);

/* ---- Objects ---------------------------------------------------------------------------------- */

/* Creates an object of the class near an object, a container or a
 * database handle; out becomes its open handle (update). 1, or 0 with out
 * made null. */
int fciCreateObj(unsigned typeNumber, fomHandle *nearHandle, fomHandle *out);
/* The class type number of the handle's object (1003, 1004, 1009 for
 * federation, database and partition handles); 0 when none. */
unsigned fciGetObjTypeN(const fomHandle *handle);
/* Opens an identifier handle in the mode (1 read, 2 update) or upgrades
 * an open one; one close balances however often it was opened. 1 or 0. */
int fciOpenObj(fomHandle *handle, fvMode mode);
/* Gives an open handle's reference back; the handle becomes the object's
 * identifier handle. 1 or 0. */
int fciCloseObj(fomHandle *handle);
/* The object's data, opening an identifier handle for read first; null
 * after an error. */
void *fciGetObjVM(fomHandle *handle);
/* 1 read or 2 update for an open handle, else 0. */
int fciGetObjOpenMode(const fomHandle *handle);
/* Closes a container object's handle and, when unlock is 1, its container
 * (giving up its lock). 1 or 0. */
int fciCloseContObj(fomHandle *handle, int unlock);

/* ---- Objects and containers ---------------------------------------------------------------- */

/*
 * A scope (of names and keys) is a handle: a federation, database or
 * partition handle stands for the catalog object that holds its names; an
 * object handle is its own scope. A clustering (near) handle is a database
 * (its default container), an object or a container. A string key is
 * padded with zero bytes to its key size, at most 1024 bytes.
 */
#ifndef FV_FCI_KEY
#define FV_FCI_KEY
/* A key, passed by address. */
typedef struct fciKey {
    uint32_t type;     /* 0 to 8: the key's type (fcivKeyType); 6 a zero-terminated text */
    int32_t attribute; /* the key's offset in the object's memory layout */
    uint32_t size;     /* the key's size in bytes, not 0 */
    const void *value; /* the key's bytes */
} fciKey;
enum { fciKeyString = 6, fciMaxKeyType = 8 };
#endif

/* Creation: a keyed object near a database or object scope; a container
 * with its container object; count containers in a row. 1, or 0 with
 * every output made null. */
int fciCreateKeyObj(unsigned typeNumber, fomHandle *nearHandle, fciKey *key, fomHandle *out);
int fciCreateContObj(unsigned typeNumber, fomHandle *nearHandle, const char *name, unsigned hash,
                     unsigned initialPages, unsigned percentGrowth, fomHandle *out);
int fciCreateContObjs(unsigned typeNumber, unsigned count, fomHandle *nearHandle, unsigned hash,
                      unsigned initialPages, unsigned percentGrowth, int keepOpen, fomHandle *out);

/* Updating, deleting (a null handle: a warning), locking (lock mode 1
 * update, else read), check-out (mode 1 read, 2 write) and check-in. 1 or
 * 0 (fciDeleteNoPropObj of a null handle: the handler's answer). */
int fciUpdateObj(fomHandle *handle);
int fciDeleteObj(fomHandle *handle);
int fciDeleteNoPropObj(fomHandle *handle);
int fciLockObj(fomHandle *handle, int lockMode);
int fciLockNoPropObj(fomHandle *handle, int lockMode);
int fciUnlockObj(fomHandle *handle);
int fciUnlockNoPropObj(fomHandle *handle);
int fciCheckInObj(fomHandle *handle);
int fciCheckOutObj(fomHandle *handle, int mode);
/* Copy near a clustering handle into out; move near one (the handle then
 * holds the moved object); change the object's class in place. Neither a
 * federation, database, partition nor container is copied or moved. */
int fciCopyObj(fomHandle *handle, fomHandle *nearHandle, fomHandle *out);
int fciMoveObj(fomHandle *handle, fomHandle *nearHandle);
int fciReplaceObjType(unsigned typeNumber, fomHandle *handle);

/* Queries: the class name, the class test, the stored size, whether the
 * handle names something that exists, the object's container object. */
const char *fciGetObjTypeName(const fomHandle *handle);
int fciIsKindOf(const fomHandle *handle, unsigned typeNumber);
int fciGetObjSize(const fomHandle *handle);
int fciIsObjValid(const fomHandle *handle);
int fciObjContainedIn(const fomHandle *handle, fomHandle *out);

/* Versions: the status (0 to 2; 3 when unreadable), the default version of
 * the object's genealogy, the previous version (0 with out null for a
 * first version). */
int fciGetObjVersStatus(fomHandle *handle);
int fciSetObjVersStatus(fomHandle *handle, unsigned status);
int fciGetObjDefaultVers(fomHandle *handle, fomHandle *out);
int fciSetObjDefaultVers(fomHandle *handle);
int fciGetObjPrevVers(fomHandle *handle, fomHandle *out);

/* Names and keys: a name in a scope (fciGetObjName answers in a name
 * buffer, or null), look-ups by name and by key (of the class or a class
 * derived from it), opening in the mode. */
int fciNameObj(fomHandle *handle, fomHandle *scope, const char *name);
const char *fciGetObjName(fomHandle *handle, fomHandle *scope);
int fciUnnameObj(fomHandle *handle, fomHandle *scope, const char *name);
int fciLookupObj(fomHandle *scope, const char *name, fvMode mode, fomHandle *out);
int fciLookupKeyObj(fomHandle *scope, fciKey *key, fvMode mode, fomHandle *out,
                    unsigned typeNumber);

/* Containers by name and number: existence probes (silent), opening, the
 * name (a name buffer), open mode, updated-by-another flag, timestamp (-1
 * for an invalid handle), database, the handle of a container object by
 * number, and control by partitions. */
int fciIsContObjExist(unsigned db, const char *name);
int fciIsContObjExistOpen(unsigned db, const char *name, fvMode mode, fomHandle *out);
int fciOpenContObj(unsigned db, const char *name, fvMode mode, fomHandle *out);
const char *fciGetContObjName(const fomHandle *handle);
int fciGetContObjOpenMode(const fomHandle *handle);
int fciIsContObjUpdated(const fomHandle *handle);
long fciGetContObjTimestamp(const fomHandle *handle);
unsigned fciContObjContainedIn(const fomHandle *handle);
int fciSetContObjHandle(fomHandle *out, unsigned db, unsigned container);
unsigned fciContObjControlledBy(const fomHandle *handle);
int fciTransferControlContObj(fomHandle *handle, unsigned ap);
int fciReturnControlContObj(fomHandle *handle);

/* ---- Associations and variable-size arrays ---------------------------------------------- */

/* An array is the value of an array member: a stored array's control
 * block or a transient array's heap block. Element storage starts 4 bytes
 * after the count for elements of at most 4 bytes, else 8. */
void *fciGetVar(void *array, unsigned index, unsigned elementSize);
unsigned fciGetVArraySize(void *array);
void *fciNewVar(void *array, unsigned count, unsigned elementSize);
int fciOpenVar(void *array);
void *fciResizeVar(void *array, unsigned count, unsigned elementSize);
int fciUpdateVArray(void *array);
int fciDeleteVArray(void *array);

/* Links of an object's association ends, named by association word. The
 * end is an inline to-one field, an inline to-many array or the default
 * association array, as the association's shape says; a one-way word
 * (end field 3) keeps no inverse. A null target makes a change return 1
 * and do nothing. Refusals: 906 bad handle, 101 a to-one end already
 * linked, 102 / 105 a source that cannot be opened for update, 107 an
 * unknown word, 108 a short link out of the source's container. */
int fciAddAssoc(fomHandle *source, uint32_t word, fomHandle *target);
int fciSetAssoc(fomHandle *source, uint32_t word, fomHandle *target);
int fciSubAssoc(fomHandle *source, uint32_t word, fomHandle *target);
int fciSubAssocAll(fomHandle *source, uint32_t word, fomHandle *target, unsigned count);
int fciDelAssoc(fomHandle *source, uint32_t word);
int fciGetAssoc(fomHandle *source, uint32_t word, fomHandle *out, fvMode mode);
int fciFindAssoc(fomHandle *source, uint32_t word, fomHandle *out, fvMode mode);
int fciIsAssocExist(fomHandle *source, uint32_t word, fomHandle *target);
/* The relation code (1 to 12) of an association shape; *isLong, when not
 * null, 1 for long links. */
struct ftmAssocShape;
int fciGetInlineRelation(struct ftmAssocShape *shape, unsigned char *isLong);

/* ---- Iterators ------------------------------------------------------------------------------- */

/*
 * An iteration is a pair of an Init, which positions the caller's record
 * on the first element (its status 2000) or at the end (2001, its handle
 * null) and answers 1, and a Next, which answers 1 (or the element's
 * number) while an element is in the record's handle and 0 at the end.
 * The first Next reports the element the Init delivered. A Next given a
 * record of a kind it does not step signals its "iterator type is wrong"
 * error, answers 0 and leaves the record as it was. Kinds: 1 association,
 * 2 container contents, 3 container scan, 4 databases of a federation, 5
 * federation scan, 6 containers of a database, 7 database scan, 9 name
 * scopes, 10 named objects, 11 next versions, 12 inline association, 17
 * partitions of a federation, 18 databases of a partition, 19 containers
 * of a partition. The record's fields past kind and firstDelivered are
 * the object manager's; C programs read the handle and leave the rest.
 */
#ifdef __cplusplus
}
#include "api/c/fci_conv.h"
extern "C" {
#else
#ifndef FV_OBJECTS_FOM_ITER_H
typedef struct fomItHandle {
    uint16_t status; /* 2000 an element held, 2001 the end */
    uint16_t phase;
    uint32_t assocNumber;
    uint32_t nextIndex;
    uint16_t openMode;
    uint16_t closePrevious;
    void *array;
    fvId position;
    fvId skip;
    uint32_t classFilter;
    int (*predicate)(const void *, int, uint32_t, uint32_t);
    uint32_t scanWord;
    uint32_t longFlag;
    void *index;
    uint16_t catalogDb;
    uint16_t subKind;
    void *cursorBuffer;
    uint16_t heldDb;
    uint16_t heldOc;
    uint16_t firstDB;
    uint16_t level;
} fomItHandle;
#endif
#ifndef FV_API_C_FCI_CONV_H
enum fciIteratorKind {
    fciItrAssoc = 1,
    fciItrCont = 2,
    fciItrContScan = 3,
    fciItrFD = 4,
    fciItrFDScan = 5,
    fciItrDB = 6,
    fciItrDBScan = 7,
    fciItrNameScope = 9,
    fciItrNameObj = 10,
    fciItrNextVers = 11,
    fciItrInlineAssoc = 12,
    fciItrFDForAPs = 17,
    fciItrAPForDBs = 18,
    fciItrAPForConts = 19
};
typedef struct fciIterator {
    fomHandle handle; /* the current element */
    uint8_t kind;
    uint8_t firstDelivered;
    fomItHandle state;    /* status first */
    uint32_t classFilter; /* database scans: the class wanted, 0 none */
} fciIterator;
#endif
#endif

/* The class test the container and federation scans use: 1 when the
 * candidate (its type word, an open object's data, or typeNumber when not
 * 0) is of class wanted or derives from it; everything passes for wanted
 * 0 or 1001. */
int fciIsKindOf2(const void *typeWord, int open, uint32_t wanted, uint32_t typeNumber);

/* The targets of the source's association end named by word, each opened
 * in mode (0: delivered closed); an identifier source is opened for read
 * while the walk holds a target, a source the caller had open stays open.
 * An invalid source: 906; a word without an end: 107. fciAssocItrNext
 * steps kinds 1 and 12 (another: 153). */
int fciAssocItrInit(fomHandle *source, uint32_t word, fvMode mode, fciIterator *iterator);
int fciAssocItrNext(fciIterator *iterator);

/* Every object of the container of the handle's object, opened in mode
 * (0: delivered closed); the scan only those of class typeNumber and its
 * subclasses (1001: every object). An invalid handle: 906; a walk that
 * cannot start: 112. fciContItrNext steps both kinds (another: 154). */
int fciContItrInit(fomHandle *container, fvMode mode, fciIterator *iterator);
int fciContItrNext(fciIterator *iterator);
int fciContScanItrInit(fomHandle *container, unsigned typeNumber, fvMode mode,
                       fciIterator *iterator);
int fciContScanItrNext(fciIterator *iterator);

/* The containers of database db: each container object opened in mode
 * (closed for 0). The scan: typeNumber 1002 the containers as well,
 * otherwise the objects of that class and its subclasses (1001 or 0:
 * every object). Database 0: 905; a walk that cannot start: 152 with the
 * number. fciDBItrNext steps both kinds (another: 156), fciDBScanItrNext
 * the scan only. */
int fciDBItrInit(unsigned db, fvMode mode, fciIterator *iterator);
int fciDBItrNext(fciIterator *iterator);
int fciDBScanItrInit(unsigned db, unsigned typeNumber, fvMode mode, fciIterator *iterator);
int fciDBScanItrNext(fciIterator *iterator);

/* The databases of federation fd (Next: the database's number, 0 at the
 * end), and the objects of a class and its subclasses in all of them
 * (1001: every object). Federation 0: 904; a walk that cannot start: 151
 * with the number; a record of another kind: 155. */
int fciFDItrInit(unsigned fd, fvMode mode, fciIterator *iterator);
unsigned fciFDItrNext(fciIterator *iterator);
int fciFDScanItrInit(unsigned fd, unsigned typeNumber, fvMode mode, fciIterator *iterator);
int fciFDScanItrNext(fciIterator *iterator);

/* The partitions of federation fd (Next: the partition's number; 904,
 * 326, 327), the databases of partition ap (Next: the database's number;
 * 340, 329, 330) and the containers partition ap controls (340, 332,
 * 333). */
int fciFDForAPsItrInit(unsigned fd, fvMode mode, fciIterator *iterator);
unsigned fciFDForAPsItrNext(fciIterator *iterator);
int fciAPForDBsItrInit(unsigned ap, fvMode mode, fciIterator *iterator);
unsigned fciAPForDBsItrNext(fciIterator *iterator);
int fciAPForContsItrInit(unsigned ap, fvMode mode, fciIterator *iterator);
int fciAPForContsItrNext(fciIterator *iterator);

/* The scopes the object is named in, as the handles scopes are named
 * with: a database handle, a federation handle with the open federation's
 * number, a partition handle, or an object's identifier (906, 118, 157).
 * An identifier handle is opened for read and stays open while the walk
 * holds a scope. */
int fciNameScopeItrInit(fomHandle *object, fciIterator *iterator);
int fciNameScopeItrNext(fciIterator *iterator);
/* The objects named in the scope object, delivered closed (906, 120,
 * 158). */
int fciNameObjItrInit(fomHandle *scope, fciIterator *iterator);
int fciNameObjItrNext(fciIterator *iterator);
/* The versions made from the object, opened in mode (906, 119, 159). */
int fciNextVersItrInit(fomHandle *object, fvMode mode, fciIterator *iterator);
int fciNextVersItrNext(fciIterator *iterator);

#ifdef __cplusplus
}
#endif

#endif
