/*
 * fnm_rpc: RPC settings, RPC clients and the services the NFS clients share.
 *
 * The kernel reaches NFS servers itself, as an ONC RPC client (libtirpc).
 * This module holds what the version 2 and version 3 clients have in
 * common: the per-session RPC time-out (which the data-server and
 * lock-server messaging also use as their receive time-out) and its tries,
 * the process-wide NFS transfer sizes, client creation over UDP or TCP,
 * the set-up and destruction of the clients of one request, the recording
 * of RPC failures (10000 plus the RPC status, kind fnmErrorTypeRpc) and of
 * NFS and MOUNT statuses (kind fnmErrorTypeNfs), the steps every NFS
 * operation takes the same way in both versions (splitting a path, the
 * existence test of an exclusive create, making file and listing objects,
 * handing out the names of a directory read), the credentials, the
 * platform's descriptor limits and a test aid that marks hosts down.
 *
 * State: the tries and the time-out live in the file-access session block
 * (fnmSessionData) and are used only by the session's thread. The transfer
 * sizes and the two "set by the environment" flags are process-wide,
 * written at process start or by the setters and read without a lock. The
 * down table is process-wide and unguarded (a test aid).
 */
#ifndef FV_FILEACCESS_FNM_RPC_H
#define FV_FILEACCESS_FNM_RPC_H

#include <stdint.h>
#include <sys/types.h>
#include <rpc/rpc.h>

#include "fileaccess/fnm_rpc64.h"

#ifdef __cplusplus
#include <errno.h>

#include "fileaccess/fnm_file.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum {
    fnmNfsProgram = 100003,
    fnmMountProgram = 100005,
    fnmNfsVersion2 = 2,
    fnmNfsVersion3 = 3,
    fnmMountVersion1 = 1, /* with NFS version 2 */
    fnmMountVersion3 = 3, /* with NFS version 3 */

    fnmRpcDefaultTimeout = 25,   /* seconds, at every session start */
    fnmRpcUdpRetrySeconds = 5,   /* resend interval of a UDP client */
    fnmNfsDefaultMaxData = 8192, /* bytes per READ or WRITE call, and the cap */
    fnmNfs2DefaultReadDirBytes = 2720,
    fnmNfs2MinReadDirBytes = 304,
    fnmNfs3DefaultReadDirBytes = 2800,
    fnmNfs3MinReadDirBytes = 312,
    /* Send and receive buffers of a UDP client: the largest transfer plus
     * room for the RPC header and the attributes, well under 32 KiB. */
    fnmRpcUdpBufferSize = fnmNfsDefaultMaxData + 1024,
    /* The platform's fixed answer for the descriptor limits. */
    fnmFixedFdLimit = 32,
    /* Directory listings of both NFS clients. */
    fnmNfsNameSlotSize = 1025, /* one name of a directory batch */
    fnmNfsNameBatch = 10       /* names handed out per directory read */
};

/* ---- Time-out ------------------------------------------------------------ */

/* Set once "RPC_TIMEOUT" was applied: from then on fnmUserSetRpcTimeout
 * does nothing. */
extern uint8_t Rpc_Timeout_Set_By_Env_Var;

/* A positive value becomes the session's time-out (microseconds 0) with 1
 * try up to 60 seconds, else one try per whole or begun minute. 0 or less
 * changes nothing. */
void fnmSetRpcTimeout(int seconds);
/* The session's time-out in seconds. */
int fnmGetRpcTimeout(void);
/* The session's tries of a client creation that meets a port-mapper
 * failure. */
unsigned fnmGetRpcTries(void);
/* The programming interface's setter: 0 and nothing done when the
 * environment set the time-out, else fnmSetRpcTimeout and 1. */
int fnmUserSetRpcTimeout(int seconds);
/* At every session start: applies "RPC_TIMEOUT" when present and a
 * decimal number of 0 or more (0 leaves the default but still marks the
 * setting as made by the environment). */
void fnmInitRpcTimeout(void);

/* ---- Transfer sizes --------------------------------------------------------- */

extern uint8_t Nfs_Max_Data_Set_By_Env_Var;

/* Unless the environment set it, applies the value to both clients. */
void fnmSetNfsMaxData(unsigned bytes);
/* Applies "NFS_MAX_DATA" (a decimal number of 0 or more) to both clients
 * and marks it as set by the environment. Once per process, at its start. */
void fnmInitNfsMaxData(void);
/* 1 to 8192: the transfer size becomes n and the directory-read count n
 * bounded to 304..2720 (version 2) or 312..2800 (version 3); any other
 * value restores 8192 and 2720 / 2800. */
void fnmNfs2SetMaxData(unsigned n);
void fnmNfs3SetMaxData(unsigned n);
unsigned fnmNfs2MaxData(void);
unsigned fnmNfs2ReadDirMaxBytes(void);
unsigned fnmNfs3MaxData(void);
unsigned fnmNfs3ReadDirMaxBytes(void);

/* ---- Clients -------------------------------------------------------------------- */

/* A client of (program, version) on host over "udp" or "tcp", the port
 * asked of the host's port mapper; null with the library's creation status
 * (rpc_createerr): 13 unknown host, 17 unknown protocol, 12 with error
 * number 97 for a host that is not IPv4, or the library's own status. */
CLIENT *fnmClntCreate(const char *host, unsigned program, unsigned version, const char *protocol);
/* 10000 plus the status of the client's last call. */
int fnmGetRpcClientError(CLIENT *client);
/* The library's text for a status. */
const char *fnmClntSperrno(int status);

/* The client of one request as the NFS and MOUNT clients use it: UDP,
 * created again after a port-mapper failure up to the session's tries,
 * default Unix credentials, total time-out the session's time-out. Null
 * with 10000 plus the creation status as the session's last error. */
CLIENT *fnmRpcClientSetUp(const char *host, unsigned program, unsigned version);
/* Destroys the credentials and then the client (null accepted), keeping
 * the session's last error as it was. */
void fnmRpcClientDestroy(CLIENT *client);

/* ---- Credentials and descriptor limits ---------------------------------------------- */

uid_t fnmGetEUid(void);
gid_t fnmGetEGid(void);
/* Both 32; returns 0. */
int fnmGetFdLimits(int *soft, int *hard);
/* 0 for n of 32 or less; otherwise errno EINVAL and -1. */
int fnmSetSoftFdLimit(int n);
/* Raises the soft limit to the hard one when lower; 0, or -1 when a limit
 * call failed. */
int fnmUseMaxFds(void);

/* ---- Test aid -------------------------------------------------------------------- */

/* A process-wide list of host names marked down; nothing in the system
 * consults it. */
void fnmDownRPCHost(const char *host);
void fnmUpRPCHost(const char *host);
int fnm_is_rpc_host_down(const char *host);

/* ---- Back-end registration -------------------------------------------------------- */

/* Installs the NFS version 2 and version 3 clients in the front end's
 * tables (Nfs2, Nfs3) and the version 3 probe of the routing;
 * fnmProcessInit calls it, and calling it again does nothing more. */
void fnmNfsRegister(void);

#ifdef __cplusplus
}

/* ---- NFS common services (C++: they use the file-access records) ------------------- */

extern "C" {

/* Splits a path at its last "/": directory gets the text before it ("/"
 * when that is the first character), name the text after it; each holds
 * fnmPathNameSize characters. False with the session's last error ENOTDIR
 * (no "/") or ENAMETOOLONG. */
bool fnmNfsSplitPath(const char *path, char *directory, char *name);

/* The error of a failed NFS or MOUNT call, with an empty text: kind
 * fnmErrorTypeRpc and fnmGetRpcClientError(client) when the call itself
 * failed (call is not RPC_SUCCESS), else kind fnmErrorTypeNfs and the
 * reply's status. */
fnmError fnmNfsCallError(CLIENT *client, enum clnt_stat call, int status);
/* The same as the session's last error (errno too). */
void fnmNfsRecordCallError(CLIENT *client, enum clnt_stat call, int status);
/* Whether the session's last error is the NFS or MOUNT status given. */
bool fnmNfsLastErrorIsStatus(int status);
/* Makes the session's last error the file's last error too. */
void fnmNfsFileTakesSessionError(fnmFileBase &file);

/* The existence test of an exclusive create, given its answer for the
 * name: true when the name is absent. Otherwise false with the file's last
 * error of kind fnmErrorTypeErrno: EEXIST when the name exists, the code
 * the failed test left in errno when the test failed. */
bool fnmNfsExclusiveMayCreate(fnmFileBase &file, int exists);

/* Opens a new listing of an NFS client: the listing, or null when it could
 * not be allocated (ENOMEM) or opened (then it is destroyed). */
fnmReadDirBase *fnmNfsOpenListing(fnmReadDirBase *listing, const char *host, const char *path);

/* The names of one directory read of a listing, handed out one at a time. */
typedef struct fnmNfsNameList {
    unsigned count; /* names in the batch */
    char names[fnmNfsNameBatch][fnmNfsNameSlotSize];
    unsigned index; /* last name returned */
    int more;       /* more to read */

    /* No names, more to read: a listing's state before its first read. */
    void reset();
    /* The next name of the batch, or null when the batch is used up. */
    const char *next();
    /* Starts a new batch: no names. */
    void clear();
    /* Copies a name of the reply into the batch (cut to the slot); false,
     * with nothing copied, when the batch is already full. */
    bool add(const char *name);
    /* Ends the filling of a batch; moreToRead tells whether entries were
     * left out or the reply did not end the directory. The first name, or
     * null (and nothing more to read) when the reply held no names. */
    const char *first(bool moreToRead);
} fnmNfsNameList;

} /* extern "C" */

/* A new file object of an NFS client (File: fnmFileNfs2 or fnmFileNfs3),
 * opened: the object, or null with its last error in error (ENOMEM, also as
 * the session's last error, when it could not be allocated). */
template <class File> fnmFileBase *fnmNfsOpenFile(const char *host, const char *path, int flags,
                                                  unsigned mode, fnmError &error) {
    File *file = new File;
    if (file == nullptr) {
        fnmSetLastErrorErrno(ENOMEM);
        fnmGetLastError(&error);
        return nullptr;
    }
    if (file->open(host, path, flags, mode) != 0) {
        file->getLastError(error);
        delete file;
        return nullptr;
    }
    return file;
}

#endif

#endif
