// The data server's client: view-table calls, the start and completion of
// a resynchronisation, and the server-to-server copy of its source.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "fileaccess/fnm_rpc.h"
#include "messaging/fnm_diz_internal.h"
#include "platform/fss.h"

namespace {

// One request and reply on a connection of its own, released in every
// case: 0 with reply filled (caller frees), or non-zero.
template <class Request, class Reply>
int vpCall(const char *host, fnmDizMsgType requestType, Request &request,
           fnmDizMsgType replyType, Reply &reply) {
    // Cleared before the connection is tried, so the reply is in a defined state on each way out,
    // also when no socket could be had.
    memset(&reply, 0, sizeof reply);
    const int socket = DizConnection::getDizSocket(host);
    if (socket < 0) return -1;
    fnmDizSocketDefault peer = fnmDizWrap(socket);
    const int rc = fnmServerCall(peer, requestType, &request, replyType, &reply);
    // A failed call may have filled part of the reply. It is released here, so a caller frees the
    // reply only after a 0 and must not free it after a failure.
    if (rc != 0) fnmFreeMsg(replyType, &reply);
    DizConnection::shutdownDizSocket(socket);
    return rc;
}

// A call answered by one word (its reply's answer).
template <class Request>
int answerCall(const char *host, fnmDizMsgType requestType, Request &request,
               fnmDizMsgType replyType, uint32_t *answer) {
    // Left uninitialised on purpose: vpCall clears it before anything else.
    fnmDizVpAnswer reply;
    const int rc = vpCall(host, requestType, request, replyType, reply);
    if (rc != 0) return rc;
    // A null answer is allowed for a caller that only wants to know whether the call went through.
    // The word itself is not judged here, so a return of 0 says nothing about what the server
    // decided.
    if (answer != nullptr) *answer = reply.answer;
    fnmFreeMsg(replyType, &reply);
    return 0;
}

// A call about one view id of a partition, answered by one word.
int viewIdCall(const char *host, fnmDizMsgType requestType, fnmDizMsgType replyType,
               const fvpViewId *id, unsigned partitionId, uint32_t *answer) {
    fnmDizVpViewIdRequest request;
    memset(&request, 0, sizeof request);
    // A plain structure copy: whatever the id refers to stays the caller's, and the request is
    // never freed. id must not be null.
    request.viewId = *id;
    request.partitionId = partitionId;
    return answerCall(host, requestType, request, replyType, answer);
}

// A call carrying a whole view of a partition, answered by one word.
int viewArgCall(const char *host, fnmDizMsgType requestType, fnmDizMsgType replyType,
                const fvpViewArg *view, unsigned partitionId, int synced, uint32_t *answer) {
    fnmDizVpViewArgRequest request;
    memset(&request, 0, sizeof request);
    // Shallow as well: the request borrows the contents of the caller's view for the length of the
    // call and releases none of it.
    request.view = *view;
    request.partitionId = partitionId;
    request.sync = uint32_t(synced);
    return answerCall(host, requestType, request, replyType, answer);
}

// A call answered by a status and a view, copied into the caller's record.
template <class Request>
int viewCall(const char *host, fnmDizMsgType requestType, Request &request,
             fnmDizMsgType replyType, uint32_t &status, fvpViewArg &view) {
    fnmDizVpViewReply reply;
    int rc = vpCall(host, requestType, request, replyType, reply);
    // vpCall has already freed the reply on this path; status and view keep their old values.
    if (rc != 0) return rc;
    fvpViewArg copy;
    fvpInitArg(&copy);
    // The view in the reply goes away with fnmFreeMsg below, so the caller needs a copy of its
    // own. It is built in a local first: if copying fails, neither status nor view has been
    // touched.
    if (!fvpCopyArg(&copy, &reply.view)) {
        fnmSetLastErrorErrno(ENOMEM);
        rc = -1;
    } else {
        status = reply.status;
        // Hands the copy over to the caller, who releases it from now on. The former contents of
        // view are overwritten, not released, so it should own nothing when passed in.
        view = copy;
    }
    fnmFreeMsg(replyType, &reply);
    return rc;
}

}  // namespace

extern "C" {

// In this and the following wrappers a non-zero return means the call itself failed and the result
// was not written; the server's verdict comes separately, through answer or result.
int fnmDizVpCreateFile(const char *host, const fvpViewArg *view, unsigned partitionId, int synced,
                       uint32_t *answer) {
    return viewArgCall(host, fnmDizMsgVpCreateFile, fnmDizMsgVpCreateFileResult, view, partitionId,
                       synced, answer);
}

int fnmDizVpDeleteFile(const char *host, const fvpViewId *id, unsigned partitionId,
                       uint32_t *answer) {
    return viewIdCall(host, fnmDizMsgVpDeleteFile, fnmDizMsgVpDeleteFileResult, id, partitionId,
                      answer);
}

int fnmDizVpGetView(const char *host, unsigned fdId, unsigned dbId, unsigned partitionId,
                    fvpGetViewRetval *result) {
    fnmDizVpGetViewRequest request;
    request.fdId = fdId;
    request.dbId = dbId;
    request.partitionId = partitionId;
    return viewCall(host, fnmDizMsgVpGetView, request, fnmDizMsgVpGetViewResult, result->status,
                    result->view);
}

int fnmDizVpNewInvite(const char *host, const fvpViewId *proposal, unsigned partitionId,
                      fvpNewInviteRetval *result) {
    fnmDizVpViewIdRequest request;
    memset(&request, 0, sizeof request);
    request.viewId = *proposal;
    request.partitionId = partitionId;
    return viewCall(host, fnmDizMsgVpNewInvite, request, fnmDizMsgVpNewInviteResult, result->code,
                    result->view);
}

int fnmDizVpAbortInvite(const char *host, const fvpViewId *id, unsigned partitionId,
                        uint32_t *answer) {
    return viewIdCall(host, fnmDizMsgVpAbortInvite, fnmDizMsgVpAbortInviteResult, id, partitionId,
                      answer);
}

int fnmDizVpCommitInvite(const char *host, const fvpViewArg *view, unsigned partitionId,
                         int synced, uint32_t *answer) {
    return viewArgCall(host, fnmDizMsgVpCommitInvite, fnmDizMsgVpCommitInviteResult, view,
                       partitionId, synced, answer);
}

int fnmDizVpUpdateSync(const char *host, const fvpViewArg *view, unsigned partitionId,
                       uint32_t *answer) {
    // An update of the sync states carries no sync flag of its own.
    return viewArgCall(host, fnmDizMsgVpUpdateSync, fnmDizMsgVpUpdateSyncResult, view, partitionId,
                       0, answer);
}

// ---- Resynchronisation ----------------------------------------------------------------------

int fnmDizStartResync(const char *sourceHost, const char *sourcePath, unsigned sourcePartition,
                      const char *targetHost, const char *targetPath, unsigned targetPartition,
                      const fvpViewId *view) {
    // Only the sending half: the request goes out and the function returns without reading the
    // reply. The returned socket then belongs to the caller, who must pass it to
    // fnmDizCompleteResync to collect the result and release the connection.
    const int socket = DizConnection::getDizSocket(sourceHost);
    if (socket < 0) return -1;
    fnmDizStartResyncRequest request;
    memset(&request, 0, sizeof request);
    // The casts only satisfy the request's non-const fields. The strings are borrowed for the
    // send, and the request is not freed.
    request.sourcePath = const_cast<char *>(sourcePath);
    request.targetHost = const_cast<char *>(targetHost);
    request.targetPath = const_cast<char *>(targetPath);
    request.targetPartition = targetPartition;
    request.partitionId = sourcePartition;
    if (view != nullptr) request.viewId = *view;
    fnmDizSocketDefault peer = fnmDizWrap(socket);
    if (fnmSendMsg(peer, fnmDizMsgStartResync, &request) != 0) {
        // With the send failed there is no reply to wait for, so the connection is released here
        // and the caller has nothing to clean up.
        DizConnection::shutdownDizSocket(socket);
        return -1;
    }
    return socket;
}

// Second half of fnmDizStartResync: blocks for the result on the socket that call returned. The
// socket is released on success and failure alike, so call this once per started resynchronisation
// and do not use the socket afterwards.
int fnmDizCompleteResync(int socket) {
    long wait = fnmDizResyncTimeoutDefault;
    const char *setting = fssGetEnv("RESYNC_TIMEOUT");
    if (setting != nullptr && setting[0] != '\0') wait = strtol(setting, nullptr, 10);
    fnmSessionData *session = fnmSessionDataGet();
    // The longer of the two time-outs wins: a setting of 600 with a session time-out of 900 waits
    // 900 seconds, with a session time-out of 30 it waits 600. Text without leading digits reads
    // as 0, which leaves any positive session time-out in force.
    if (session->rpcTimeoutSeconds > wait) wait = session->rpcTimeoutSeconds;
    // The whole time-out (seconds, microseconds, tries) is put back on
    // every path.
    const long seconds = session->rpcTimeoutSeconds;
    const long microseconds = session->rpcTimeoutMicroseconds;
    const uint32_t tries = session->rpcTries;
    fnmSetRpcTimeout(int(wait));
    fnmDizErrorResult reply;
    memset(&reply, 0, sizeof reply);
    fnmDizSocketDefault peer = fnmDizWrap(socket);
    int rc = fnmReceiveMsg(peer, fnmDizMsgStartResyncResult, &reply);
    // Written back field by field, because fnmSetRpcTimeout takes whole seconds only. Done before
    // the outcome is looked at, so later calls of this session do not inherit the long wait.
    session->rpcTimeoutSeconds = seconds;
    session->rpcTimeoutMicroseconds = microseconds;
    session->rpcTries = tries;
    // The message arrived, but it can still report that the copy failed. The error text is part of
    // the reply, so it is recorded before the reply is freed.
    if (rc == 0 && reply.error.code != 0) {
        fnmSetLastErrorDiz(reply.error.code, reply.error.text);
        rc = -1;
    }
    fnmFreeMsg(fnmDizMsgStartResyncResult, &reply);
    DizConnection::shutdownDizSocket(socket);
    return rc;
}

}  // extern "C"

// ---- Server-to-server copy ----------------------------------------------------------------------

int fnmDizResync::open(char *host, char *path, unsigned id0, unsigned id1, unsigned id2,
                       fvpViewId *view, fvpViewArg *viewArg, int haveLog,
                       fvpCheckResyncRetval &check) {
    // Opening again drops a connection left from an earlier open, without sending a close message
    // for its handle.
    if (socket >= 0) DizConnection::shutdownDizSocket(socket);
    socket = DizConnection::getDizSocket(host);
    if (socket < 0) return -1;
    fnmDizResyncOpenRequest request;
    memset(&request, 0, sizeof request);
    request.path = path;
    request.replica.words[0] = id0;
    request.replica.words[1] = id1;
    request.replica.words[2] = id2;
    if (view != nullptr) request.viewId = *view;
    if (viewArg != nullptr) request.view = *viewArg;
    request.keepsLog = uint32_t(haveLog);
    fnmDizResyncOpenResult reply;
    memset(&reply, 0, sizeof reply);
    fnmDizSocketDefault peer = fnmDizWrap(socket);
    int result = -1;
    if (fnmServerCall(peer, fnmDizMsgResyncOpen, &request, fnmDizMsgResyncOpenResult, &reply) ==
        0) {
        // A handle of -1 is the server's refusal, with the reason in the error record. check and
        // handle are set only on success.
        if (reply.handle == -1) {
            fnmSetLastErrorDiz(reply.error.code, reply.error.text);
        } else {
            check = fvpCheckResyncRetval(reply.checkResult);
            handle = reply.handle;
            result = 0;
        }
    }
    fnmFreeMsg(fnmDizMsgResyncOpenResult, &reply);
    if (result != 0) {
        DizConnection::shutdownDizSocket(socket);
        // A negative socket marks the object as not open; write and closeit test for it before
        // using the handle.
        socket = -1;
    }
    return result;
}

int fnmDizResync::write(fnmFileOffset offset, const char *data, unsigned length,
                        unsigned partitionId, fvpViewId *view) {
    // Sends the data in pieces of at most fnmDizDataMax bytes, each answered before the next goes
    // out. A length of twice that maximum plus 10 makes three requests, the last of 10 bytes.
    // Length 0 sends nothing and returns 0, even without a connection.
    unsigned done = 0;
    while (done < length) {
        const unsigned count = length - done < unsigned(fnmDizDataMax) ? length - done
                                                                       : unsigned(fnmDizDataMax);
        // Computed afresh from the unchanged start offset each round, since done already counts
        // all earlier pieces.
        fnmFileOffset at = offset;
        fnmFileOffset_add32(&at, done);
        fnmDizWriteRequest request;
        memset(&request, 0, sizeof request);
        request.handle = uint32_t(handle);
        request.offsetHigh = at.high;
        request.offsetLow = at.low;
        request.data.length = count;
        request.data.data = const_cast<char *>(data + done);
        fnmDizRequestView(partitionId, view, request.partitionId, request.viewId);
        fnmDizErrorResult reply;
        memset(&reply, 0, sizeof reply);
        if (socket < 0) {
            fnmSetLastErrorErrno(EBADF);
            return -1;
        }
        fnmDizSocketDefault peer = fnmDizWrap(socket);
        if (fnmServerCall(peer, fnmDizMsgResyncWrite, &request, fnmDizMsgResyncWriteResult,
                          &reply) != 0) {
            fnmFreeMsg(fnmDizMsgResyncWriteResult, &reply);
            return -1;
        }
        // Kept in a local because the reply, error text included, is freed before the code decides
        // whether to go on.
        const int code = reply.error.code;
        if (code != 0) fnmSetLastErrorDiz(code, reply.error.text);
        fnmFreeMsg(fnmDizMsgResyncWriteResult, &reply);
        // Pieces accepted earlier are not undone, and the return value does not tell how many
        // there were. The connection is left for closeit to end.
        if (code != 0) return -1;
        done += count;
    }
    return int(done);
}

// Ends the session begun by open, passing done to the server as the mode. Afterwards the object is
// not open, whatever the result: a second call fails with EBADF, and writing again needs a new
// open.
int fnmDizResync::closeit(int done, unsigned id0, unsigned id1, unsigned id2) {
    fnmDizResyncCloseRequest request;
    memset(&request, 0, sizeof request);
    request.handle = uint32_t(handle);
    request.mode = uint32_t(done);
    request.replica.words[0] = id0;
    request.replica.words[1] = id1;
    request.replica.words[2] = id2;
    fnmDizResultWordReply reply;
    memset(&reply, 0, sizeof reply);
    int result = -1;
    if (socket < 0) {
        fnmSetLastErrorErrno(EBADF);
    } else {
        fnmDizSocketDefault peer = fnmDizWrap(socket);
        if (fnmServerCall(peer, fnmDizMsgResyncClose, &request, fnmDizMsgResyncCloseResult,
                          &reply) == 0) {
            if (reply.error.code != 0) fnmSetLastErrorDiz(reply.error.code, reply.error.text);
            else result = 0;
        }
        fnmFreeMsg(fnmDizMsgResyncCloseResult, &reply);
        // Released even when the server reported an error, so a failed close cannot be repeated on
        // this connection.
        DizConnection::shutdownDizSocket(socket);
    }
    socket = -1;
    return result;
}
