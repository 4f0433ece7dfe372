// RPC settings, RPC clients and the services the NFS clients share.
#include "fileaccess/fnm_rpc.h"

#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fileaccess/fnm_file.h"
#include "fileaccess/fnm_host.h"
#include "platform/fos.h"
#include "platform/fss.h"
#include "platform/fst.h"

// Holds the RPC time-out and transfer-size settings and builds the clients that use them. The
// time-out and tries are kept in the session block, the sizes in process-wide variables; a value
// taken from the environment sets a flag that turns the later user setter into a no-op.
// fnmRpcClientSetUp combines these settings with fnmClntCreate to make a ready client, and
// fnmRpcClientDestroy ends it. A failed call must be turned into an error record before its client
// is destroyed, because the RPC status is read from the client. The rest are helpers for paths,
// exclusive creates and listings, plus a table of hosts marked down.
uint8_t Rpc_Timeout_Set_By_Env_Var = 0;
uint8_t Nfs_Max_Data_Set_By_Env_Var = 0;

namespace {

struct NfsSizes {
    unsigned maxData;
    unsigned readDirMaxBytes;
};

NfsSizes nfs2Sizes = {fnmNfsDefaultMaxData, fnmNfs2DefaultReadDirBytes};
NfsSizes nfs3Sizes = {fnmNfsDefaultMaxData, fnmNfs3DefaultReadDirBytes};

// Made by the first fnmDownRPCHost; null means that no host was ever marked. The table owns its
// keys, which are copies of the host names.
fst_table *downedRPCHostTable = nullptr;

// A decimal number of 0 or more, as the settings are read; -1 otherwise.
long parseSetting(const char *text) {
    // The whole text must be a number: "30" gives 30, while "30s", "-5" and an empty text give -1.
    // errno is cleared first because strtol reports overflow through errno and leaves it alone on
    // success.
    if (text == nullptr || *text == '\0') return -1;
    char *end = nullptr;
    errno = 0;
    long value = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 0) return -1;
    return value;
}

// With the version 2 bounds 304 and 2720, n = 100 gives 100 and 304, n = 1000 gives 1000 and 1000,
// and n = 8192 gives 8192 and 2720. Both 0 and 9000 are out of range and give 8192 and 2720.
void setSizes(NfsSizes &sizes, unsigned n, unsigned minDir, unsigned maxDir) {
    if (n >= 1 && n <= fnmNfsDefaultMaxData) {
        sizes.maxData = n;
        sizes.readDirMaxBytes = n < minDir ? minDir : (n > maxDir ? maxDir : n);
    } else {
        sizes.maxData = fnmNfsDefaultMaxData;
        sizes.readDirMaxBytes = maxDir;
    }
}

}  // namespace

// ---- Time-out ----------------------------------------------------------------

extern "C" void fnmSetRpcTimeout(int seconds) {
    if (seconds <= 0) return;
    fnmSessionData *session = fnmSessionDataGet();
    if (session == nullptr) return;
    session->rpcTimeoutSeconds = seconds;
    session->rpcTimeoutMicroseconds = 0;
    // Rounds up to whole minutes: 60 seconds give 1 try, 61 give 2, 120 give 2 and 150 give 3. The
    // result is at least 1.
    session->rpcTries = seconds <= 60 ? 1u : (unsigned)(seconds / 60 + (seconds % 60 ? 1 : 0));
}

extern "C" int fnmGetRpcTimeout(void) {
    fnmSessionData *session = fnmSessionDataGet();
    return session ? (int)session->rpcTimeoutSeconds : fnmRpcDefaultTimeout;
}

extern "C" unsigned fnmGetRpcTries(void) {
    fnmSessionData *session = fnmSessionDataGet();
    return session ? session->rpcTries : 1u;
}

extern "C" int fnmUserSetRpcTimeout(int seconds) {
    if (Rpc_Timeout_Set_By_Env_Var) return 0;
    fnmSetRpcTimeout(seconds);
    return 1;
}

extern "C" void fnmInitRpcTimeout(void) {
    long value = parseSetting(fssGetEnv("RPC_TIMEOUT"));
    if (value < 0) return;
    // Calls the plain setter, not the user one, so a flag set by an earlier session does not keep
    // the value from this one. The bound keeps a large long from changing its value in the cast to
    // int.
    fnmSetRpcTimeout(value > 0x7fffffffL ? 0x7fffffff : (int)value);
    Rpc_Timeout_Set_By_Env_Var = 1;
}

// ---- Transfer sizes ----------------------------------------------------------------

extern "C" void fnmNfs2SetMaxData(unsigned n) {
    setSizes(nfs2Sizes, n, fnmNfs2MinReadDirBytes, fnmNfs2DefaultReadDirBytes);
}

extern "C" void fnmNfs3SetMaxData(unsigned n) {
    setSizes(nfs3Sizes, n, fnmNfs3MinReadDirBytes, fnmNfs3DefaultReadDirBytes);
}

extern "C" unsigned fnmNfs2MaxData(void) { return nfs2Sizes.maxData; }
extern "C" unsigned fnmNfs2ReadDirMaxBytes(void) { return nfs2Sizes.readDirMaxBytes; }
extern "C" unsigned fnmNfs3MaxData(void) { return nfs3Sizes.maxData; }
extern "C" unsigned fnmNfs3ReadDirMaxBytes(void) { return nfs3Sizes.readDirMaxBytes; }

extern "C" void fnmSetNfsMaxData(unsigned bytes) {
    if (Nfs_Max_Data_Set_By_Env_Var) return;
    fnmNfs3SetMaxData(bytes);
    fnmNfs2SetMaxData(bytes);
}

extern "C" void fnmInitNfsMaxData(void) {
    long value = parseSetting(fssGetEnv("NFS_MAX_DATA"));
    if (value < 0) return;
    // Values beyond an unsigned word are as out of range as any above 8192.
    unsigned bytes = value > 0xffffffffL ? 0u : (unsigned)value;
    // A value of 0, given or substituted above, takes the default branch of setSizes, and the
    // setting still counts as made by the environment.
    fnmNfs3SetMaxData(bytes);
    fnmNfs2SetMaxData(bytes);
    Nfs_Max_Data_Set_By_Env_Var = 1;
}

// ---- Clients ------------------------------------------------------------------------

extern "C" CLIENT *fnmClntCreate(const char *host, unsigned program, unsigned version,
                                 const char *protocol) {
    struct hostent *entry = host ? fnmGetHostByName(host) : nullptr;
    if (entry == nullptr) {
        rpc_createerr.cf_stat = RPC_UNKNOWNHOST;
        return nullptr;
    }
    // Checked before the copy below, which takes exactly the size of an IPv4 address from the
    // entry.
    if (entry->h_addrtype != AF_INET || entry->h_addr_list[0] == nullptr) {
        rpc_createerr.cf_stat = RPC_SYSTEMERROR;
        rpc_createerr.cf_error.re_errno = EAFNOSUPPORT;
        return nullptr;
    }
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    memcpy(&address.sin_addr, entry->h_addr_list[0], sizeof address.sin_addr);
    address.sin_port = 0;  // asks the host's port mapper

    struct protoent *proto = protocol ? getprotobyname(protocol) : nullptr;
    if (proto == nullptr) {
        rpc_createerr.cf_stat = RPC_UNKNOWNPROTO;
        rpc_createerr.cf_error.re_errno = EPFNOSUPPORT;
        return nullptr;
    }
    // RPC_ANYSOCK makes the library open a socket of its own, which it also closes when the client
    // is destroyed.
    int sock = RPC_ANYSOCK;
    if (proto->p_proto == IPPROTO_TCP) {
        return clnttcp_create(&address, program, version, &sock, 0, 0);
    }
    if (proto->p_proto == IPPROTO_UDP) {
        // This is the interval between resends, not the limit of the whole call; fnmRpcClientSetUp
        // sets that limit with CLSET_TIMEOUT.
        struct timeval retry = {fnmRpcUdpRetrySeconds, 0};
        // Sized explicitly: the library's default datagram size is too
        // small for a full transfer with its attributes.
        return clntudp_bufcreate(&address, program, version, retry, &sock, fnmRpcUdpBufferSize,
                                 fnmRpcUdpBufferSize);
    }
    // Reached by a protocol the system knows but that is neither TCP nor UDP.
    rpc_createerr.cf_stat = RPC_SYSTEMERROR;
    rpc_createerr.cf_error.re_errno = EPFNOSUPPORT;
    return nullptr;
}

extern "C" int fnmGetRpcClientError(CLIENT *client) {
    struct rpc_err error;
    // The zeroed record stands for RPC_SUCCESS, so a null client gives the bare base, 10000. A
    // timed-out call has status 5 and gives 10005.
    memset(&error, 0, sizeof error);
    if (client != nullptr) clnt_geterr(client, &error);
    return fnmRpcErrorBase + (int)error.re_status;
}

extern "C" const char *fnmClntSperrno(int status) { return clnt_sperrno((enum clnt_stat)status); }

extern "C" CLIENT *fnmRpcClientSetUp(const char *host, unsigned program, unsigned version) {
    unsigned tries = fnmGetRpcTries();
    if (tries == 0) tries = 1;
    CLIENT *client = nullptr;
    for (unsigned attempt = 1;; ++attempt) {
        client = fnmClntCreate(host, program, version, "udp");
        if (client != nullptr) break;
        // Only a port-mapper failure is worth another attempt; an unknown host, for example, fails
        // at once. With 3 tries the third port-mapper failure is the one recorded.
        if (rpc_createerr.cf_stat != RPC_PMAPFAILURE || attempt >= tries) {
            fnmSetLastErrorRpc(fnmRpcErrorBase + (int)rpc_createerr.cf_stat);
            return nullptr;
        }
    }
    AUTH *credentials = authunix_create_default();
    // Without Unix credentials the call goes out with none, and the server
    // decides; the handle must never be left without any.
    client->cl_auth = credentials != nullptr ? credentials : authnone_create();
    struct timeval total = {(time_t)fnmGetRpcTimeout(), 0};
    // A total time-out set this way takes precedence over the one passed to each clnt_call.
    clnt_control(client, CLSET_TIMEOUT, (char *)&total);
    return client;
}

extern "C" void fnmRpcClientDestroy(CLIENT *client) {
    if (client == nullptr) return;
    // Callers destroy the client after recording a failure, so whatever the destruction does to
    // the last error is undone at the end.
    fnmError saved;
    fnmGetLastError(&saved);
    // clnt_destroy does not free the credentials, and they can be reached only through the client,
    // so they go first.
    if (client->cl_auth != nullptr) {
        auth_destroy(client->cl_auth);
        client->cl_auth = nullptr;
    }
    clnt_destroy(client);
    fnmSetLastErrorRecord(&saved);
}

// ---- NFS common services -------------------------------------------------------------

extern "C" bool fnmNfsSplitPath(const char *path, char *directory, char *name) {
    const char *slash = path ? strrchr(path, '/') : nullptr;
    if (slash == nullptr) {
        fnmSetLastErrorErrno(ENOTDIR);
        return false;
    }
    size_t length = (size_t)(slash - path);
    // "/vol/a" splits into "/vol" and "a". For "/a" the text before the slash is empty, and taking
    // 1 character keeps the slash itself as the directory. "/vol/" gives an empty name.
    if (length == 0) length = 1;
    // Both lengths are checked before anything is written, so a failure leaves the two buffers
    // untouched; equality fails too, as the terminating null needs a place.
    if (length >= fnmPathNameSize || strlen(slash + 1) >= fnmPathNameSize) {
        fnmSetLastErrorErrno(ENAMETOOLONG);
        return false;
    }
    memcpy(directory, path, length);
    directory[length] = '\0';
    strcpy(name, slash + 1);
    return true;
}

extern "C" fnmError fnmNfsCallError(CLIENT *client, enum clnt_stat call, int status) {
    fnmError error;
    fnmErrorClear(&error);
    // The reply's status means something only when the call went through, so it is ignored
    // otherwise.
    if (call != RPC_SUCCESS) {
        error.type = fnmErrorTypeRpc;
        error.code = fnmGetRpcClientError(client);
    } else {
        error.type = fnmErrorTypeNfs;
        error.code = status;
    }
    return error;
}

extern "C" void fnmNfsRecordCallError(CLIENT *client, enum clnt_stat call, int status) {
    fnmError error = fnmNfsCallError(client, call, status);
    fnmSetLastError(error.code, error.type, nullptr);
}

extern "C" bool fnmNfsLastErrorIsStatus(int status) {
    fnmError error;
    fnmGetLastError(&error);
    return error.type == fnmErrorTypeNfs && error.code == status;
}

extern "C" void fnmNfsFileTakesSessionError(fnmFileBase &file) {
    fnmError error;
    fnmGetLastError(&error);
    file.setLastError(error);
}

extern "C" bool fnmNfsExclusiveMayCreate(fnmFileBase &file, int exists) {
    if (exists == fnmExistsAbsent) return true;
    // A failed test left its code in errno as well as in the session.
    file.setLastError(fnmErrorTypeErrno, exists == fnmExistsUnknown ? errno : EEXIST, nullptr);
    return false;
}

extern "C" fnmReadDirBase *fnmNfsOpenListing(fnmReadDirBase *listing, const char *host,
                                             const char *path) {
    if (listing == nullptr) {
        fnmSetLastErrorErrno(ENOMEM);
        return nullptr;
    }
    // Takes ownership of the listing: after a failure the caller's pointer is dead, and the reason
    // is whatever open left as the session's last error.
    if (listing->open(host, path) != 0) {
        delete listing;
        return nullptr;
    }
    return listing;
}

void fnmNfsNameList::reset() {
    count = 0;
    // An index past the batch makes next() return null until first() has started a batch.
    index = fnmNfsNameBatch;
    more = 1;
}

// After first() on a batch of 3, two calls return names 1 and 2 and the third returns null without
// moving the index. The pointer leads into the batch, so refilling it overwrites the name.
const char *fnmNfsNameList::next() { return index + 1 < count ? names[++index] : nullptr; }

void fnmNfsNameList::clear() { count = 0; }

bool fnmNfsNameList::add(const char *name) {
    // A false answer tells the caller that entries were left out, which it passes on to first() as
    // moreToRead.
    if (count == fnmNfsNameBatch) return false;
    fv_strcpyn(names[count], name, fnmNfsNameSlotSize);
    ++count;
    return true;
}

const char *fnmNfsNameList::first(bool moreToRead) {
    if (count == 0) {
        // An empty batch ends the listing even when moreToRead is true, so a reply without names
        // cannot cause endless reads.
        more = 0;
        index = fnmNfsNameBatch;
        return nullptr;
    }
    more = moreToRead;
    index = 0;
    return names[0];
}

// ---- Credentials and descriptor limits --------------------------------------------------------

extern "C" uid_t fnmGetEUid(void) { return geteuid(); }
extern "C" gid_t fnmGetEGid(void) { return getegid(); }

extern "C" int fnmGetFdLimits(int *soft, int *hard) {
    if (soft) *soft = fnmFixedFdLimit;
    if (hard) *hard = fnmFixedFdLimit;
    return 0;
}

extern "C" int fnmSetSoftFdLimit(int n) {
    if (n <= fnmFixedFdLimit) return 0;
    errno = EINVAL;
    return -1;
}

extern "C" int fnmUseMaxFds(void) {
    int soft = 0, hard = 0;
    if (fnmGetFdLimits(&soft, &hard) != 0) return -1;
    // Both limits are the same fixed number, so this condition does not hold and the function
    // returns 0.
    if (soft < hard) return fnmSetSoftFdLimit(hard);
    return 0;
}

// ---- Test aid: hosts marked down -----------------------------------------------------------------

extern "C" void fnmDownRPCHost(const char *host) {
    if (host == nullptr) return;
    if (downedRPCHostTable == nullptr) {
        downedRPCHostTable = fst_init_table(fst_strcmp, fst_strhash);
        if (downedRPCHostTable == nullptr) return;
    }
    // A host already marked keeps its first key; no second copy is made.
    if (fst_lookup(downedRPCHostTable, (fst_key)host, nullptr)) return;
    char *copy = fv_strdup(host);
    if (copy == nullptr) return;
    // The table keeps the copy as its key; when the insertion fails the copy still belongs to this
    // function.
    if (fst_insert(downedRPCHostTable, (fst_key)copy, nullptr) < 0) fosFree(copy);
}

extern "C" void fnmUpRPCHost(const char *host) {
    if (host == nullptr || downedRPCHostTable == nullptr) return;
    fst_key key = (fst_key)host;
    // The key is passed by address so that the table's stored pointer comes back; that copy is
    // freed, not the caller's host.
    if (fst_delete(downedRPCHostTable, &key, nullptr)) fosFree((void *)key);
}

extern "C" int fnm_is_rpc_host_down(const char *host) {
    if (host == nullptr || downedRPCHostTable == nullptr) return 0;
    return fst_lookup(downedRPCHostTable, (fst_key)host, nullptr) ? 1 : 0;
}

// ---- Back-end registration ------------------------------------------------------------------

#include "fileaccess/fnm_nfs2.h"
#include "fileaccess/fnm_nfs3.h"

extern "C" void fnmNfsRegister(void) {
    fnmNfs2Register();
    fnmNfs3Register();
}
