/*
 * fnm_rpc: RPC settings, RPC clients and the services the NFS clients share.
 *
 * The kernel reaches NFS servers itself, as an ONC RPC client (libtirpc).
 * This module holds what the version 2 and version 3 clients have in
 * common: the per-session RPC time-out (which the data-server and
 * lock-server messaging also use as their receive time-out) and its tries,
 * the process-wide NFS transfer sizes, client creation over UDP or TCP,
 * the set-up and destruction of the clients of one request, the recording
 * of RPC failures (10000 plus the RPC status, kind fnmErrorTypeRpc), the
 * credentials, the platform's descriptor limits and a test aid that marks
 * hosts down.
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
    fnmFixedFdLimit = 32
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
CLIENT *fnmClntCreate(const char *host, unsigned program, unsigned version,
                      const char *protocol);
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
 * tables (Nfs2, Nfs3) and the version 3 probe of the routing. Runs when the
 * library is loaded; calling it again does nothing more. */
void fnmNfsRegister(void);

#ifdef __cplusplus
}
#endif

#endif
