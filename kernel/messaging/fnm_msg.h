/*
 * fnm_msg: the message catalogue.
 *
 * One record per message type 0 to 157 with the fields of its body in wire
 * order (field kinds of fnm_pack.h), and the three dispatchers that pack,
 * unpack and free a message by its type. Several types share one record
 * (and one layout); a request and its reply never do. Every record is a
 * plain C struct; the table fnmMsgCatalogue() gives, per type, its name and
 * the size of the record its body fills.
 *
 * Ownership: Unpackage_Msg first clears the type's record (its catalogue
 * size; types with an empty body leave the record untouched), then fills
 * it; strings, buffer data, string lists, view-id hosts, partition arrays
 * and counted entry arrays are heap blocks that belong to the record until
 * fnmFreeMsg releases them. fnmFreeMsg releases every heap part the unpack
 * can create, for every type, also after a failed unpack, and sets released
 * pointers to null and released lengths and counts to 0; calling it twice
 * is harmless. The record itself is the caller's.
 *
 * Bounds: everything read is checked against the body length, counts
 * against their record's capacity (fnmOwnerListMax entries,
 * fnmVersionListMax numbers, fnmViewArgMaxAPs partitions, fnmDizBufferMax
 * bytes) and against what the rest of the body can hold; a violation fails
 * the unpack with errno 22 (EINVAL) in the session's last error.
 */
#ifndef FV_MESSAGING_FNM_MSG_H
#define FV_MESSAGING_FNM_MSG_H

#include <stddef.h>
#include <stdint.h>

#include "messaging/fnm_pack.h"

#ifndef __cplusplus
#error "messaging/fnm_msg.h needs C++"
#endif

extern "C" {

/* ---- Connection and stop ---------------------------------------------------- */

/* 0: the first message on a data-server connection. */
typedef struct fnmDizConnectRequest {
    uint32_t lowVersion;
    uint32_t highVersion;
    uint32_t rpcTimeout; /* the client's RPC time-out in seconds */
    fnmDizId client;
} fnmDizConnectRequest;

/* 1 */
typedef struct fnmDizConnectResult {
    uint32_t lowVersion;
    uint32_t highVersion;
    fnmDizId server;
    fnmDizBuffer credential; /* the server's security credential */
    fnmError error;
} fnmDizConnectResult;

/* 2: stop request. The credential is sent when set but optional on the
 * wire; an unpacked request never carries one (it is read and dropped). */
typedef struct fnmDizKillRequest {
    uint32_t mode; /* 0xFFFFFFFF or 0 */
    fnmDizId requester;
    fnmDizBuffer credential;
} fnmDizKillRequest;

/* 3 */
typedef struct fnmDizStopResult {
    uint32_t status; /* 1: the server stops */
    char *text;
} fnmDizStopResult;

/* ---- Files ----------------------------------------------------------------------- */

/* 4 (no view part on the wire), 27. The flags are file-access (Linux)
 * values in memory and the data server's encoding on the wire. */
typedef struct fnmDizOpenRequest {
    char *path;
    uint32_t flags;
    uint32_t mode;
    fnmDizBuffer openInfo;
    fnmDizBuffer credential;
    uint32_t partitionId; /* 0: not replicated, no view id follows */
    fvpViewId viewId;
} fnmDizOpenRequest;

/* 5, 28 */
typedef struct fnmDizOpenResult {
    int32_t handle; /* negative on failure */
    fnmError error;
} fnmDizOpenResult;

/* Requests naming only an open file: close 6/29, sync 11/35, get-size
 * 13/37, get-mode 15/39. The no-view types carry no partition id; type 37
 * carries the view twice (read once here; the second copy is dropped). */
typedef struct fnmDizHandleRequest {
    uint32_t handle;
    fnmDizBuffer credential;
    uint32_t partitionId;
    fvpViewId viewId;
} fnmDizHandleRequest;

/* Close replies 7, 30, 52 (the result word travels after the error and is
 * not read) and sync replies 12, 36 (read). */
typedef struct fnmDizResultWordReply {
    uint32_t result;
    fnmError error;
} fnmDizResultWordReply;

/* 8, 31 */
typedef struct fnmDizReadRequest {
    uint32_t handle;
    uint32_t offsetHigh;
    uint32_t offsetLow;
    uint32_t count; /* at most fnmDizDataMax */
    fnmDizBuffer credential;
    uint32_t partitionId;
    fvpViewId viewId;
} fnmDizReadRequest;

/* 9, 32: wire order count, error, data. */
typedef struct fnmDizReadResult {
    int32_t count; /* 0 at end of file, negative on failure */
    fnmDizBuffer data;
    fnmError error;
} fnmDizReadResult;

/* 10 (one-way), 33, 49 */
typedef struct fnmDizWriteRequest {
    uint32_t handle;
    uint32_t offsetHigh;
    uint32_t offsetLow;
    fnmDizBuffer data; /* at most fnmDizDataMax bytes */
    fnmDizBuffer credential;
    uint32_t partitionId;
    fvpViewId viewId;
} fnmDizWriteRequest;

/* 14, 38 */
typedef struct fnmDizSizeResult {
    uint32_t sizeHigh;
    uint32_t sizeLow;
    fnmError error;
} fnmDizSizeResult;

/* 16, 40 */
typedef struct fnmDizModeResult {
    uint32_t mode;
    fnmError error;
} fnmDizModeResult;

/* 17, 41 */
typedef struct fnmDizTruncateRequest {
    uint32_t handle;
    uint32_t lengthHigh;
    uint32_t lengthLow;
    fnmDizBuffer credential;
    uint32_t partitionId;
    fvpViewId viewId;
} fnmDizTruncateRequest;

/* Replies that are an error pair alone: 18, 20, 22, 34, 42, 44, 46, 50. */
typedef struct fnmDizErrorResult {
    fnmError error;
} fnmDizErrorResult;

/* 19 (no view part), 43 */
typedef struct fnmDizRemoveRequest {
    char *path;
    fnmDizBuffer credential;
    uint32_t partitionId;
    fvpViewId viewId;
} fnmDizRemoveRequest;

/* 21 */
typedef struct fnmDizRenameRequest {
    char *oldPath;
    char *newPath;
    fnmDizBuffer credential;
} fnmDizRenameRequest;

/* 23 */
typedef struct fnmDizExistsRequest {
    char *path;
    fnmDizBuffer credential;
} fnmDizExistsRequest;

/* 24 */
typedef struct fnmDizExistsResult {
    uint32_t answer; /* non-zero: the file exists */
    fnmError error;
} fnmDizExistsResult;

/* 25 */
typedef struct fnmDizListDirRequest {
    char *path;
    fnmDizBuffer credential;
} fnmDizListDirRequest;

/* 26 */
typedef struct fnmDizListDirResult {
    fnmDizStringList names;
    fnmError error;
} fnmDizListDirResult;

/* ---- Resynchronisation ---------------------------------------------------------- */

/* Replica id of an image: three words. */
typedef struct fnmDizReplicaId {
    uint32_t words[3];
} fnmDizReplicaId;

/* 45 (one-way; the answer comes as 46 when the copy has ended) */
typedef struct fnmDizStartResyncRequest {
    char *sourcePath;
    char *targetHost;
    char *targetPath;
    uint32_t targetPartition; /* the target image's controller or partition id */
    uint32_t partitionId;     /* the source image's; the view id follows when not 0 */
    fvpViewId viewId;
} fnmDizStartResyncRequest;

/* 47 */
typedef struct fnmDizResyncOpenRequest {
    char *path;
    fnmDizReplicaId replica;
    fvpViewId viewId;
    fvpViewArg view;
    uint32_t keepsLog; /* the source logs the pages written since the target fell behind */
} fnmDizResyncOpenRequest;

/* 48 */
typedef struct fnmDizResyncOpenResult {
    uint32_t checkResult; /* fvpCheckResyncRetval */
    int32_t handle;       /* -1 on failure */
    fnmError error;
} fnmDizResyncOpenResult;

/* 51 */
typedef struct fnmDizResyncCloseRequest {
    uint32_t handle;
    uint32_t mode; /* 1 after a completed copy */
    fnmDizReplicaId replica;
} fnmDizResyncCloseRequest;

/* ---- View protocol (data server 53-66, lock server 133-148) ------------------- */

/* A view argument, a partition id and (except for update-sync, 65 and 147)
 * one more word: create-file 53/137 the synced flag, commit-invite 63 the
 * data-server sync, 145 the lock-server sync. */
typedef struct fnmDizVpViewArgRequest {
    fvpViewArg view;
    uint32_t partitionId;
    uint32_t sync;
} fnmDizVpViewArgRequest;
typedef fnmDizVpViewArgRequest flmVpCreateFileRequest;
typedef fnmDizVpViewArgRequest flmVpCommitInviteRequest;
typedef fnmDizVpViewArgRequest flmVpViewArgRequest;

/* Delete-file, new-invite and abort-invite: 55, 59, 61; 135, 139, 141, 143. */
typedef struct fnmDizVpViewIdRequest {
    fvpViewId viewId;
    uint32_t partitionId;
} fnmDizVpViewIdRequest;
typedef fnmDizVpViewIdRequest flmVpViewIdRequest;

/* Get-view: 57, 133. */
typedef struct fnmDizVpGetViewRequest {
    uint32_t fdId;
    uint32_t dbId;
    uint32_t partitionId;
} fnmDizVpGetViewRequest;
typedef fnmDizVpGetViewRequest flmVpGetViewRequest;

/* The answer word of the view table: 54, 56, 62, 64, 66. */
typedef struct fnmDizVpAnswer {
    uint32_t answer;
} fnmDizVpAnswer;

/* A status or code and the view the table holds: 58, 60. */
typedef struct fnmDizVpViewReply {
    uint32_t status;
    fvpViewArg view;
} fnmDizVpViewReply;

/* Lock-server forms: 136, 138, ...; 134, 142. */
typedef struct flmVpRetval {
    uint32_t status; /* lock-client status */
    uint32_t answer; /* the lock server's view table */
} flmVpRetval;

typedef struct flmVpGetViewRetval {
    uint32_t status;
    uint32_t answer;
    fvpViewArg view;
} flmVpGetViewRetval;

/* ---- Lock server ------------------------------------------------------------------- */

/* 67: the lock client sends 12, 0, 3. */
typedef struct flmInitConnArg {
    uint32_t words[3];
} flmInitConnArg;

/* 69: a server's challenge (server to client, in place of the hello's
 * reply). method 1: the answer is HMAC-SHA256 under the shared key
 * (libfvseccl). */
typedef struct fnmDizAuthChallenge {
    uint32_t method;
    fnmDizBuffer challenge;
} fnmDizAuthChallenge;

/* 70: the client's answer to the challenge. */
typedef struct fnmDizAuthAnswer {
    uint32_t method;
    fnmDizBuffer answer;
} fnmDizAuthAnswer;

enum {
    fnmAuthMethodHmacSha256 = 1,
    /* The most bytes a challenge or an answer may carry. */
    fnmAuthBufferMax = 256
};

/* 68 */
typedef struct flmInitConnStat {
    uint32_t result; /* 39: refused, the client closes the connection */
    uint32_t level;  /* protocol level */
    uint32_t check;  /* the level combined with the shared constant */
    uint32_t word;
} flmInitConnStat;

/* 71, 72: nothing of either record travels; the unpack leaves them alone.
 * The fields serve the in-process connection, which hands the records over
 * unchanged. */
typedef struct flmRsvOwnersArg {
    flmResrc resource;
    uint32_t wanted; /* at most 50 are returned */
    uint32_t start;  /* position to start from, below 512 */
} flmRsvOwnersArg;
typedef struct flmRsvOwners {
    uint32_t result;
    uint32_t more;     /* owners not returned */
    uint32_t count;    /* owners returned */
    uint32_t *userIds; /* count user ids; the caller frees them */
} flmRsvOwners;

/* 73, 75, 123 */
typedef struct flmRsrcOwnersArg {
    uint32_t word;
} flmRsrcOwnersArg;

/* One owner-list entry. The words are named by their offsets in the
 * entry's stored form: on the wire word20 travels before word16. */
typedef struct flmRsrcOwnerEntry {
    uint32_t word0;
    uint32_t word4;
    char *text8;
    char *text12;
    uint32_t word16;
    uint32_t word20;
    uint32_t word24;
} flmRsrcOwnerEntry;

/* 74, 76, 102: eight words, the count, the entries in the record. */
typedef struct flmRsrcOwnerLst {
    uint32_t words[8];
    uint32_t count;
    flmRsrcOwnerEntry entries[fnmOwnerListMax];
} flmRsrcOwnerLst;

/* One lock request entry: the resource, the mode, a flag word. */
typedef struct flmReqEntry {
    flmResrc resource;
    uint32_t mode; /* flmLockMode */
    uint32_t flags;
} flmReqEntry;

/* Lock, unlock, reserve, release, probe, unlock-container: 77, 79, 81,
 * 83, 85, 87, 149. */
typedef struct flmProtLockArg {
    fvpViewId viewId;
    uint32_t request;
    uint32_t tranId;
    uint32_t userId;   /* owner of reservations */
    uint32_t waitTime; /* seconds */
    uint32_t count;    /* at most 50 */
    flmReqEntry *entries;
} flmProtLockArg;

/* 78, 80, 92, 96, 110, 112, 114 */
typedef struct flmTmStmpInfo {
    uint32_t result;
    uint32_t timestamp[2];
} flmTmStmpInfo;

/* 82, 84, 86, 88, 118, 120, 124, 126, 128, 130, 132, 150 */
typedef struct flmStat {
    uint32_t result;
} flmStat;

/* 89, 115 */
typedef struct flm_sys_time_arg {
    uint32_t word;
} flm_sys_time_arg;

/* 90 */
typedef struct flmServerIDStat {
    uint32_t result;
    uint32_t machine; /* bits 0-7 machine type, bits 16-23 flags (1 in-process, 2 stopping) */
    uint32_t pid;
    uint32_t uid;
    uint32_t word;
    char *version;
    char *program;
    char *user;
    char *fourth; /* the in-process lock server leaves it null */
} flmServerIDStat;

/* 91 */
typedef struct flmProtTmStmpArg {
    fvpViewId viewId;
    uint32_t word;
    flmResrc resource;
} flmProtTmStmpArg;

/* 94, 98, 100, 104 */
typedef struct flmProtBeginTransStat {
    uint32_t result;
    uint32_t tranId;
} flmProtBeginTransStat;

/* 95, 109, 111, 113, 117 */
typedef struct flmProtEndTransArg {
    uint32_t head[4];
    uint32_t count;
    uint32_t *words;
} flmProtEndTransArg;

/* 105, 107 */
typedef struct flmLockStatArg {
    uint32_t words[5];
} flmLockStatArg;

/* 106, 108 */
typedef struct flmLockStat {
    uint32_t result;
    uint32_t word;
    uint32_t count;
    flmLockStatEntry *entries;
} flmLockStat;

/* 116 */
typedef struct flm_sys_time_t {
    uint32_t words[2];
} flm_sys_time_t;

/* 119 */
typedef struct flmProt_kill_ls_arg {
    uint32_t force;
} flmProt_kill_ls_arg;

/* 127: the count travels twice; both copies are read into count. */
typedef struct fnmDizUnused127Msg {
    uint32_t word;
    uint32_t count;
    flmProtBeginTransArg *entries;
} fnmDizUnused127Msg;

typedef struct flmResyncPair {
    uint32_t first;
    uint32_t second;
} flmResyncPair;

/* 129: on the wire two words, the pair count, the text, the pairs. */
typedef struct flmStartResyncArg {
    uint32_t word1;
    uint32_t word2;
    char *text;
    uint32_t count;
    flmResyncPair *pairs;
} flmStartResyncArg;

/* 131: start or end flag, database, replica description. */
typedef struct flmResyncDBArg {
    uint32_t words[4];
} flmResyncDBArg;

/* 151 */
typedef struct flmGetVersionListRequest {
    flmResrc resource;
    uint32_t word;
} flmGetVersionListRequest;

/* ---- Other -------------------------------------------------------------------------- */

/* 154 */
typedef struct fnmDizPurgeProcessRequest {
    char *host; /* of the dead process */
    uint32_t pid;
    fnmDizBuffer credential;
} fnmDizPurgeProcessRequest;

/* 155 */
typedef struct fnmDizPurgeProcessResult {
    uint32_t count; /* items purged */
    fnmError error;
} fnmDizPurgeProcessResult;

/* 156: ask a lock server to report events as datagrams to host:port. */
typedef struct CFlsEvmnRequest {
    uint32_t kind; /* 1 to 13 */
    uint32_t word1;
    uint32_t word2;
    char host[fvlsNameSize];
    uint16_t port;
    uint32_t words[4];
} CFlsEvmnRequest;

/* 157 */
typedef struct CFlsEvmnResult {
    uint32_t result;
    uint32_t word;
} CFlsEvmnResult;

/* A record large enough for the body of any type (what a server receives
 * into when it does not know the next type). */
typedef union fnmAllPossibleRequests {
    fnmDizConnectRequest connect;
    fnmDizConnectResult connectResult;
    fnmDizKillRequest kill;
    fnmDizStopResult stopResult;
    fnmDizOpenRequest open;
    fnmDizOpenResult openResult;
    fnmDizHandleRequest handle;
    fnmDizResultWordReply resultWord;
    fnmDizReadRequest read;
    fnmDizReadResult readResult;
    fnmDizWriteRequest write;
    fnmDizSizeResult sizeResult;
    fnmDizModeResult modeResult;
    fnmDizTruncateRequest truncate;
    fnmDizErrorResult errorResult;
    fnmDizRemoveRequest remove;
    fnmDizRenameRequest rename;
    fnmDizExistsRequest exists;
    fnmDizExistsResult existsResult;
    fnmDizListDirRequest listDir;
    fnmDizListDirResult listDirResult;
    fnmDizStartResyncRequest startResync;
    fnmDizResyncOpenRequest resyncOpen;
    fnmDizResyncOpenResult resyncOpenResult;
    fnmDizResyncCloseRequest resyncClose;
    fnmDizVpViewArgRequest vpViewArg;
    fnmDizVpViewIdRequest vpViewId;
    fnmDizVpGetViewRequest vpGetView;
    fnmDizVpAnswer vpAnswer;
    fnmDizVpViewReply vpViewReply;
    flmVpRetval lsVpRetval;
    flmVpGetViewRetval lsVpGetViewRetval;
    flmInitConnArg lsInitConn;
    flmInitConnStat lsInitConnStat;
    fnmDizAuthChallenge authChallenge;
    fnmDizAuthAnswer authAnswer;
    flmRsrcOwnersArg lsRsrcOwnersArg;
    flmRsrcOwnerLst lsRsrcOwnerLst;
    flmProtLockArg lsLock;
    flmTmStmpInfo lsTmStmpInfo;
    flmStat lsStat;
    flm_sys_time_arg lsSysTimeArg;
    flmServerIDStat lsServerId;
    flmProtTmStmpArg lsTmStmpArg;
    flmProtBeginTransArg lsBeginTrans;
    flmProtBeginTransStat lsBeginTransStat;
    flmProtEndTransArg lsEndTrans;
    flmLockStatArg lsLockStatArg;
    flmLockStat lsLockStat;
    flm_sys_time_t lsSysTime;
    flmProt_kill_ls_arg lsKill;
    fnmDizUnused127Msg unused127;
    flmStartResyncArg lsStartResync;
    flmResyncDBArg lsResyncDB;
    flmGetVersionListRequest lsGetVersionList;
    flmVersionList lsVersionList;
    fnmDizPurgeProcessRequest purge;
    fnmDizPurgeProcessResult purgeResult;
    CFlsEvmnRequest evmn;
    CFlsEvmnResult evmnResult;
} fnmAllPossibleRequests;

/* ---- Dispatchers ------------------------------------------------------------------- */

/* Writes the header (magic, version, type, zero reserved bytes) and the body
 * of type from message into an empty send buffer, then the body length at
 * its place in the header. A type of fnmDizMsgTypeCount or above gets the
 * header alone. 0, or -1 when the message does not fit in the buffer or a
 * record's count exceeds its capacity (the session's last error holds
 * EMSGSIZE or EINVAL); then nothing of the buffer may be sent. */
int Package_Msg(CPackageBuffer &buffer, fnmDizMsgType type, void *message);

/* Reads the body of the type in the buffer's header into message, the
 * record of that type (see the top of this header); 0, or -1 with the
 * session's last error set. An unknown type is signalled with
 * fnmeDizUnknownReq at level 3; nothing is read and the result is 0. */
int Unpackage_Msg(CPackageBufferIn &buffer, void *message);

/* Releases the heap parts an unpack of type created in message. */
void fnmFreeMsg(fnmDizMsgType type, void *message);

/* ---- Catalogue ---------------------------------------------------------------------- */

typedef struct fnmMsgInfo {
    const char *name;  /* "fnmDizMsgConnect", ... */
    size_t recordSize; /* the record the body fills; 0 for an empty body */
} fnmMsgInfo;

/* The entry of type, or null for a type of fnmDizMsgTypeCount or above. */
const fnmMsgInfo *fnmMsgCatalogue(uint32_t type);
/* The name of type, or "unknown" for a type outside the catalogue. */
const char *fnmDizMsgTypeName(uint32_t type);

} /* extern "C" */

#endif
