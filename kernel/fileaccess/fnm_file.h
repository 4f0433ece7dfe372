/*
 * fnm_file: the file-access front end.
 *
 * Every file the kernel touches (database files, journals, view files, the
 * copies of the administration commands) is reached through this module. A
 * caller names a file by host and path and gets a descriptor (2000 and up,
 * private to the session); the front end resolves the name (fnm_host.h),
 * routes it to one of four file systems (the local back end, the NFS
 * version 2 and version 3 clients, or a data server) and keeps per session a
 * table of descriptors whose file objects it may close and reopen behind the
 * caller's back to stay under the open-file limit.
 *
 * Errors: operations return -1 (null for objects, 0 for tests) on failure
 * and leave the reason in the session's last error (fnmError): a kind
 * beside the number, so errno values, NFS and RPC statuses, data-server
 * errors and this layer's own errors share one channel. Setting an error by
 * kind and code also sets errno to the code.
 *
 * Everything here is per session and used only by the thread in which the
 * session is current, except the process-wide settings (written at process
 * start) and the down lists (a test aid, not guarded).
 *
 * The header is C++ only: the file and listing interfaces are classes. The
 * functions have C linkage.
 */
#ifndef FV_FILEACCESS_FNM_FILE_H
#define FV_FILEACCESS_FNM_FILE_H

#include <poll.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/uio.h>

#include "fileaccess/fnm_host.h"
#include "fv_error.h"
#include "platform/fst.h"
#include "storage/format/fvp_viewid.h"

#ifndef __cplusplus
#error "fileaccess/fnm_file.h needs C++"
#endif

class fnmFileBase;
class fnmReadDirBase;

extern "C" {

/* ---- Offsets ----------------------------------------------------------------- */

/* A 64-bit file offset or size as two unsigned 32-bit words, high first. */
typedef struct fnmFileOffset {
    uint32_t high;
    uint32_t low;
} fnmFileOffset;

static inline fnmFileOffset fnmFileOffsetMake(uint64_t value) {
    fnmFileOffset offset = {(uint32_t)(value >> 32), (uint32_t)value};
    return offset;
}
static inline uint64_t fnmFileOffsetValue(fnmFileOffset offset) {
    return ((uint64_t)offset.high << 32) | offset.low;
}

/* Adds count to the low word, carrying into the high word. */
void fnmFileOffset_add32(fnmFileOffset *offset, unsigned count);

/* ---- Errors ---------------------------------------------------------------------- */

typedef enum fnmErrorType {
    fnmErrorTypeNone = 0,
    fnmErrorTypeErrno = 1, /* a POSIX errno value (also network failures) */
    fnmErrorTypeDiz = 2,   /* a data-server error number, usually with a text */
    fnmErrorTypeNfs = 3,   /* an NFS status */
    fnmErrorTypeNM = 4,    /* this layer's own errors (below) */
    fnmErrorTypeRpc = 5    /* 10000 plus an RPC client status */
} fnmErrorType;

enum {
    fnmErrorTextSize = 256, /* at most 255 characters and the terminator */
    fnmRpcErrorBase = 10000
};

/* Codes of kind fnmErrorTypeNM. */
enum {
    fnmNMQuorumTooOld = 16700,
    fnmNMQuorumTooNew = 16701,
    fnmNMQuorumOutOfSync = 16702,
    fnmNMQuorumNoFile = 16703,
    fnmNMQuorumInternal = 16704,
    fnmNMReplNoDiz = 16705,
    fnmNMServerResyncing = 16706,
    fnmNMDizNotUp = 16707,
    fnmNMLockServerLost = 16708,
    fnmNMOffsetTooLarge = 16709,
    fnmNMOffTUnknown = 16710,
    fnmNMSimulatedFailure = 16711,
    fnmNMInvalidDizRequest = 16712
};

/* An error with its kind; copied by value. */
typedef struct fnmError {
    fnmErrorType type;
    int32_t code;
    char text[fnmErrorTextSize];

    /* The record's text by kind; may format into the record's own text
     * buffer, so the result stays valid until the record changes. Never
     * null. */
    const char *message();
} fnmError;

/* Error records signalled through fciSignal. */
extern const fvError fnmeGetFdLimitsErr;    /* 11010 */
extern const fvError fnmeSetSoftFdLimitErr; /* 11011 */
extern const fvError fnmeMkNfsPathErr;      /* 11027 */
extern const fvError fnmeMkNfsFileErr;      /* 11028 */
extern const fvError fnmeMkNfsSetMntErr;    /* 11029 */

/* The session's last error. Every setter by kind and code also sets errno
 * to the code; texts are cut at 255 characters (null gives ""). */
void fnmSetLastError(int code, fnmErrorType type, const char *text);
void fnmSetLastErrorErrno(int e); /* kind 1, text "errno type" */
void fnmSetLastErrorNet(int e);   /* kind 1, no text */
void fnmSetLastErrorDiz(int code, const char *text);
void fnmSetLastErrorNFS(int code);
void fnmSetLastErrorNM(int code);
void fnmSetLastErrorRpc(int code);
/* Copies a whole record in (errno untouched) or out. */
void fnmSetLastErrorRecord(const fnmError *error);
void fnmGetLastError(fnmError *error);
int fnmGetLastErrorCode(void);
const char *fnmGetLastErrorString(void);
void fnmClearLastError(void);
/* Clears a caller's record (null accepted) and returns it. */
fnmError *fnmErrorClear(fnmError *error);
/* The record's message(), or null for a null record. */
const char *fnmErrorString(fnmError *error);
/* A text for a bare number: the last error's when the codes agree, else
 * the first kind of NM, RPC, errno that knows the number, else kind 0. */
const char *fnmStrError(int code);

/* ---- File systems ------------------------------------------------------------------ */

/* Existence codes of a file-system table. */
enum {
    fnmExistsUnknown = 0, /* the test failed; the error is recorded */
    fnmExistsOther = 1,   /* present, neither regular file nor directory */
    fnmExistsAbsent = 2,
    fnmExistsFile = 3, /* present and not a directory */
    fnmExistsDirectory = 4
};

/* The six operations of one file system. */
typedef struct fnmFileAccessFunctions {
    fnmFileBase *(*open)(const char *host, const char *path, int flags, unsigned mode,
                         unsigned partition, fvpViewId *view, fnmError &error);
    fnmReadDirBase *(*openDir)(const char *host, const char *path);
    int (*remove)(const char *host, const char *path, unsigned partition, fvpViewId *view);
    int (*rename)(const char *host, const char *from, const char *to);
    int (*exists)(const char *host, const char *path);
    /* Makes the names created, renamed and removed in the directory so far
     * durable: 0, or -1 with the last error set. Null in a table: the back
     * end's name operations are durable when they return. */
    int (*syncDir)(const char *host, const char *path);
} fnmFileAccessFunctions;

/* The local back end (fnm_local.h), the NFS clients and the data-server
 * client (messaging/fnm_diz.h). The routing compares table addresses, so
 * each is one object for the life of the process. Until a back end is
 * installed its table keeps entries that fail: NFS with the RPC status
 * "program not registered" (10015), the data server with 16707 ("DIZ
 * server is not up"), or 16705 for a replicated file. A back end installs
 * its operations with fnmInstallFileSystem: the local one is in place from
 * the start, the NFS clients are installed by fnmProcessInit and the
 * data-server client when the library is loaded; tests install theirs the
 * same way and put the previous operations back afterwards. Nothing else
 * writes into the tables. */
extern fnmFileAccessFunctions LocalFs;
extern fnmFileAccessFunctions Nfs2;
extern fnmFileAccessFunctions Nfs3;
extern fnmFileAccessFunctions Diz;

/* The tables by file system, for fnmInstallFileSystem. */
enum { fnmFsLocal = 0, fnmFsNfs2 = 1, fnmFsNfs3 = 2, fnmFsDiz = 3 };
/* Copies the operations into the table of file system `which` (the table
 * keeps its address); the operations it held go to *previous when that is
 * not null. An unknown `which` changes nothing. */
void fnmInstallFileSystem(int which, const fnmFileAccessFunctions *operations,
                          fnmFileAccessFunctions *previous);

/* Probes asked by the routing: whether a data server / an NFS version 3
 * server answers on a host. Until their clients are installed both answer
 * 0 ("not running"); a client installs its probe at its process start, and
 * tests install theirs the same way and put the previous probe back. */
typedef uint8_t (*fnmHostProbeFunc)(const char *host);
/* Installs the probe of file system `which` (fnmFsDiz or fnmFsNfs3; a null
 * probe answers "not running"); the probe it replaces goes to *previous
 * when that is not null. Another `which` changes nothing. */
void fnmInstallHostProbe(int which, fnmHostProbeFunc probe, fnmHostProbeFunc *previous);

/* ---- Settings ---------------------------------------------------------------------- */

/* "DIZ_USAGE" words, in value order. */
enum { fnmDizPreferred = 0, fnmDizOnly = 1, fnmNoDiz = 2, fnmDizLocalAndRemote = 3 };
/* "NFS3_USAGE" words, in value order. */
enum { fnmNfs3Preferred = 0, fnmNfs3Only = 1, fnmNoNfs3 = 2 };

enum {
    fnmDefaultMaxOpenFiles = 24,
    fnmMinMaxOpenFiles = 8,
    fnmFirstFd = 2000,
    /* Open-flag bit that marks the opens of fnmCopy; back ends remove it. */
    fnmCopyFlag = 0x4000000,
    fnmCopyBlockSize = 8192,
    fnmOpenInfoSize = 4096
};

/* Once per process (later calls do nothing): starts error handling and the
 * session manager, registers component 3, reads "DIZ_USAGE",
 * "NFS3_USAGE" and "DIZ_NOT_REQUIRED" and fills the local host names. */
void fnmProcessInit(void);
/* Sets the open-file limit from the size of the application's file table. */
void fnmProcessInitParam(unsigned files);
/* The limit: "MAX_OPEN_FILES" when set, else files; 7 or less gives 8;
 * otherwise capped by the descriptor limits less 8. 1, or 0 when a limit
 * call failed (after a warning). */
int fnmInitMaxOpenFiles(unsigned files);
unsigned fnmMaxOpenFiles(void);
unsigned fnmNumOpenFiles(void);
/* The environment wins over these two setters. */
void fvSetDIZUsage(int usage);
void fvSetNFS3Usage(int usage);
/* Read "DIZ_USAGE" / "NFS3_USAGE" (an unknown word changes nothing, but a
 * present variable still blocks the setters). */
void fnmInitDizUsage(void);
void fnmInitNfs3Usage(void);

/* ---- Descriptors ------------------------------------------------------------------- */

/* What a descriptor remembers between operations. */
typedef struct fnmFileDescInfo {
    fnmFileAccessFunctions *fileSystem; /* the table that opened it; reopens use it */
    fnmFileBase *file;                  /* null while the LRU has closed it */
    fnmFileOffset position;             /* for the operations without an offset */
    uint32_t syncNeeded;                /* set by writes and truncations, cleared by sync */
    char *host;                         /* resolved host, owned */
    char *path;                         /* resolved path, owned */
    /* The flags for reopening: O_TRUNC always removed, O_CREAT and O_EXCL
     * removed when O_CREAT was given, so a reopen never creates or empties. */
    int32_t flags;
    uint32_t pinned;    /* asynchronous request outstanding */
    uint32_t partition; /* nonzero: image of a replicated database */
    fvpViewId *view;    /* the caller's, not copied; null for 0 */
} fnmFileDescInfo;

/* The value of one descriptor-table entry. */
typedef struct fnmFdEntry {
    uint32_t stamp; /* LRU stamp, refreshed by every lookup */
    int32_t fd;
    fnmFileDescInfo info;
} fnmFdEntry;

int fnmOpen(const char *host, const char *path, int flags, unsigned mode);
/* A descriptor (2000 or more) or -1. A nonzero partition marks an image of
 * a replicated database, which must be opened through a data server unless
 * "DIZ_NOT_REQUIRED" is set. */
int fnmReplOpen(const char *host, const char *path, int flags, unsigned mode, unsigned partition,
                fvpViewId *view);
/* The file's close result; the descriptor is gone either way. */
int fnmClose(int fd);
int fnmReplClose(int fd, unsigned partition, fvpViewId *view);
/* Closes every descriptor of the session. */
void fnmCloseAllFDs(void);
/* Counts transferred, or -1; the position becomes the offset plus the
 * count (unchanged on failure). */
int fnmSeekRead(int fd, fnmFileOffset offset, char *buffer, unsigned length);
int fnmSeekWrite(int fd, fnmFileOffset offset, const char *buffer, unsigned length);
/* Writes count pieces one after the other from offset, in one request
 * where the back end can; as fnmSeekWrite. */
int fnmSeekWriteV(int fd, fnmFileOffset offset, const struct iovec *pieces, int count);
int fnmRead(int fd, char *buffer, unsigned length);
int fnmWrite(int fd, const char *buffer, unsigned length);
int fnmSeek(int fd, fnmFileOffset position);
/* Syncs a file written since its last successful sync ("NO_SYNC", read at
 * the first sync of the process, skips the file's sync); a failed sync
 * leaves the file to be synced again. */
int fnmSync(int fd);
/* The sync-needed flag, or -1 for an unknown descriptor. */
int fnmSyncNeeded(int fd);
int fnmGetSize(int fd, fnmFileOffset *size);
int fnmGetMode(int fd, unsigned *mode);
int fnmTruncate(int fd, fnmFileOffset size);
/* Copies the session's last error (the descriptor is not consulted). */
int fnmFileGetError(int fd, fnmError *error);
const char *fnmFileGetErrorString(void);

/* ---- Names, directories, copies ----------------------------------------------------- */

int fnmRemove(const char *host, const char *path);
int fnmReplRemove(const char *host, const char *path, unsigned partition, fvpViewId *view);
/* Renames; across hosts, file systems or after EXDEV copies and then
 * removes the old file (a failed copy leaves it in place). */
int fnmRename(const char *oldHost, const char *oldPath, const char *newHost, const char *newPath);
/* Renames only where the back end can rename: on one host and file
 * system, without the copy. Anything else fails with EXDEV in the last
 * error, leaving both files as they were. 0 or -1. */
int fnmRenameInPlace(const char *oldHost, const char *oldPath, const char *newHost,
                     const char *newPath);
/* Copies in blocks of 8192 bytes; the destination is created or emptied
 * with the source's mode. */
int fnmCopy(const char *fromHost, const char *fromPath, const char *toHost, const char *toPath);
/* 1 present, 2 absent, 0 the test failed. */
int fnmExists(const char *host, const char *path);
/* The table's existence code (0 with ENOENT for a null or empty path). */
int fnmPathExists(const char *host, const char *path);
/* 1 for a directory, else 0; the session's last error is kept. */
int fnmIsDirectory(const char *host, const char *path);
/* Makes the directory entry of the file at path durable (its creation,
 * its arrival by a rename or its removal): syncs the directory that holds
 * it, through the back end that serves the file's host. A file's own sync
 * does not make its name durable, so every name whose presence or absence
 * recovery relies on is followed by this call. "NO_SYNC" skips it as it
 * skips the files' syncs. 0, or -1 with the last error set. */
int fnmSyncDirectoryOf(const char *host, const char *path);

fnmReadDirBase *fnmOpenDir(const char *host, const char *path);
/* The next name (owned by the listing), or null at the end or on failure. */
const char *fnmReadDir(fnmReadDirBase *dir);
void fnmReadDirGetLastError(fnmReadDirBase *dir, fnmError *error);
/* Closes and destroys the listing; the close result. */
int fnmCloseDir(fnmReadDirBase *dir);

/* ---- Replication marks and open information ------------------------------------------ */

/* Makes an open descriptor an image of a replicated database: its file is
 * reopened through the data server. EINVAL when it already is one. */
int fnmMarkReplicated(int fd, unsigned partition, fvpViewId *view);
/* Clears the partition and view (the file system stays); an open file is
 * reopened without them, so the data server serves it unreplicated. 0, or
 * -1 when the close or the reopen failed (the next operation reopens).
 * EINVAL when the descriptor has no partition. */
int fnmMarkNonReplicated(int fd);

typedef enum fvfsSetInfoUse { fvfsSetInfoUseAlways = 0, fvfsSetInfoUseOnce = 1 } fvfsSetInfoUse;
/* Keeps up to 4096 bytes sent with every data-server open (only the next
 * one when use is fvfsSetInfoUseOnce); -1 when longer. */
int fvfs_set_info(const char *data, unsigned length, fvfsSetInfoUse use);

/* ---- Asynchronous I/O (data-server files only) ------------------------------------------ */

typedef struct fnmAioCb {
    int32_t fd;
    fnmFileOffset offset;
    char *buffer;
    uint32_t length; /* requested */
    int32_t result;  /* bytes transferred, 0 for a sync, -1 on failure */
    fnmError error;
    uint32_t lengthSent; /* for a write: the length capped at 65536 */
} fnmAioCb;

/* The data-server half of asynchronous I/O. Until the data-server client
 * is installed every entry records 16707 and fails (-1, or null from
 * wait; forget does nothing). */
typedef struct fnmDizAioFunctions {
    int (*read)(fnmFileBase *file, fnmAioCb *cb);
    int (*write)(fnmFileBase *file, fnmAioCb *cb);
    int (*sync)(fnmFileBase *file, fnmAioCb *cb);
    fnmAioCb *(*wait)(void);
    void (*forget)(fnmAioCb *cb);
} fnmDizAioFunctions;
/* Installs the data-server half (the client at its process start; tests
 * the same way, putting the previous record back): the functions it
 * replaces go to *previous when that is not null; null functions change
 * nothing, and a null field is the failing entry above. */
void fnmInstallDizAio(const fnmDizAioFunctions *functions, fnmDizAioFunctions *previous);

/* EBADF for an unknown descriptor, EPERM for one not served by a data
 * server. The descriptor stays pinned (never closed by the LRU) until
 * fnmAioWait returns its block. */
int fnmAioSeekRead(fnmAioCb *cb);
int fnmAioRead(fnmAioCb *cb);
int fnmAioSeekWrite(fnmAioCb *cb);
int fnmAioWrite(fnmAioCb *cb);
int fnmAioSync(fnmAioCb *cb);
/* The next completed block (those completed at once first, last in first
 * out), or null. */
fnmAioCb *fnmAioWait(int count, fnmAioCb **list);
/* Gives up an outstanding request that will not be waited for (after a
 * wait that timed out): the block may be freed, and its answer, should it
 * still come, is dropped. */
void fnmAioForget(fnmAioCb *cb);

/* ---- Down lists (a test aid simulating communication failures) ------------------------ */

void fnmDownHost(const char *host);
void fnmUpHost(const char *host);
/* 1 when listed, recording 16711 ("Simulated communication failure"). */
int fnmIsHostDown(const char *host);
void fnmDownLFD(unsigned partition);
void fnmUpLFD(unsigned partition);
int fnmIsHostOrLFDDown(const char *host, unsigned partition);
int fnm_is_fd_down(const fnmFileDescInfo *info);

/* ---- Session block (component 3) ------------------------------------------------------- */

enum { fnmPollSetSize = 1024 };

typedef struct fnmSessionData {
    /* Name buffers, local host name and canonical host-name cache. */
    fnmHostSessionData host;
    uint32_t numOpenFiles;
    /* Asynchronous requests completed at once (fnmAioSync with nothing to
     * sync), returned first by fnmAioWait. */
    uint32_t bypassCapacity;
    uint32_t bypassCount;
    fnmAioCb **bypass;
    /* RPC tries and time-out, also the messaging's receive time-out. */
    uint32_t rpcTries;
    long rpcTimeoutSeconds;
    long rpcTimeoutMicroseconds;
    int lastClosedSocket;
    struct pollfd pollSet[fnmPollSetSize];
    int pollHighest;
    /* Probe caches: owned host-name keys. The data-server cache's values are
     * answers held in the value word; the NFS version 3 cache's values are
     * allocated integers. */
    fst_table *dizProbeCache;
    fst_table *dizConnections; /* socket to connection, owned by the client */
    fst_table *nfs3ProbeCache;
    fst_table *fdTable; /* descriptor to fnmFdEntry */
    int32_t nextFd;
    uint32_t lruStamp;
    uint32_t connectAttempts;
    fnmError lastError;
    fnmError scratchError;
    uint32_t openInfoOnce;
    uint32_t openInfoLength;
    char openInfo[fnmOpenInfoSize];
    uint32_t securityContexts;
} fnmSessionData;

/* The current session's block (starting the module when needed). */
fnmSessionData *fnmSessionDataGet(void);
void fnmSessionInit(void);
void fnmSessionTerm(void);

} /* extern "C" */

/* ---- File and listing interfaces ----------------------------------------------------------- */

/* Memory of every back-end object comes from fosMalloc; a failed
 * allocation makes the new-expression yield null. */
class CDizFileBase {
public:
    static void *operator new(size_t size) noexcept;
    static void operator delete(void *pointer) noexcept;
    virtual ~CDizFileBase();
    virtual int close() = 0;
};

/* An open file of one back end, with its last error and its first write
 * error (kept for the storage manager's failure processing). */
class fnmFileBase : public CDizFileBase {
public:
    fnmFileBase();
    virtual ~fnmFileBase();
    virtual int close() = 0;
    /* Clears both error records. */
    virtual void clear();
    /* Set the object's last error, then the session's. */
    virtual void setLastError(const fnmError &error);
    virtual void setLastError(fnmErrorType type, int code, const char *text);
    /* As setLastError, keeping the first write error. */
    virtual void setWriteError(fnmError &error);
    virtual void setWriteError(fnmErrorType type, int code, const char *text);
    virtual void getLastError(fnmError &error);
    virtual void getFirstWriteError(fnmError &error);
    /* The count read (short only at end of file), or -1. */
    virtual int read(const fnmFileOffset &offset, char *buffer, unsigned length) = 0;
    virtual int write(const fnmFileOffset &offset, const char *buffer, unsigned length) = 0;
    /* Writes the pieces one after the other from offset, as one request
     * where the back end can (the local one: pwritev); the count written
     * (short after a failure, whose error is set) or -1. This default
     * writes piece by piece. */
    virtual int writev(const fnmFileOffset &offset, const struct iovec *pieces, int count);
    virtual int sync() = 0;
    virtual int getSize(fnmFileOffset &size) = 0;
    /* The mode word as the back end reports it (permission bits, with the
     * type bits where the back end has them). */
    virtual int getMode(unsigned &mode) = 0;
    virtual int truncate(const fnmFileOffset &size) = 0;
    virtual int isReplicated() = 0;

protected:
    fnmError firstWriteError_;
    fnmError lastError_;
};

/* A directory listing. */
class fnmReadDirBase {
public:
    static void *operator new(size_t size) noexcept;
    static void operator delete(void *pointer) noexcept;
    fnmReadDirBase();
    virtual void clear();
    virtual ~fnmReadDirBase();
    virtual void setLastError(const fnmError &error);
    /* Kind and code with an empty text. */
    virtual void setLastError(fnmErrorType type, int code);
    virtual void getLastError(fnmError &error);
    virtual int close() = 0;
    /* The next name (owned by the listing, valid until the next call), or
     * null at the end (last error code 0) or on failure. */
    virtual const char *next() = 0;
    /* Starts the listing; the local listing ignores the host. */
    virtual int open(const char *host, const char *path) = 0;

protected:
    fnmError lastError_;
};

/* C++ forms of the record copies. */
inline void fnmSetLastError(const fnmError &error) { fnmSetLastErrorRecord(&error); }
inline void fnmGetLastError(fnmError &error) { fnmGetLastError(&error); }

#endif
