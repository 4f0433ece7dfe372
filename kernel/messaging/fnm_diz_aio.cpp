// The data server's client: asynchronous reads, writes and syncs on open
// files, and the wait that completes them.
#include <errno.h>
#include <poll.h>
#include <string.h>

#include "messaging/fnm_diz_internal.h"

namespace {

// A socket above the poll table's size has no slot.
bool hasPollSlot(int socket) { return socket >= 1 && socket <= fnmPollSetSize; }

int sent(int socket, fnmAioCb *cb, aio_rq_type_t type) {
    Set_Aio_Info(socket, cb, type);
    fnmSessionData *session = fnmSessionDataGet();
    const int index = socket - 1;
    session->pollSet[index].fd = socket;
    session->pollSet[index].events = POLLIN;
    session->pollSet[index].revents = 0;
    if (session->pollHighest < index) session->pollHighest = index;
    return 0;
}

// Refuses a request that cannot be sent or waited for: -1 with the last
// error set, nothing sent.
int refuse(int socket) {
    if (socket < 0) {
        fnmSetLastErrorErrno(EBADF);
        return -1;
    }
    if (!hasPollSlot(socket)) {
        fnmSetLastErrorErrno(EMFILE);
        return -1;
    }
    return 0;
}

void setReplyError(fnmAioCb *cb, const fnmError &reply) {
    memset(&cb->error, 0, sizeof cb->error);
    cb->error.type = fnmErrorTypeDiz;
    cb->error.code = reply.code;
    memcpy(cb->error.text, reply.text, sizeof cb->error.text - 1);
    cb->error.text[sizeof cb->error.text - 1] = '\0';
}

// Receives the answer of type on socket into reply: 0, or -1 with the
// session's error copied into the block.
template <class Reply>
int receive(int socket, fnmAioCb *cb, fnmDizMsgType type, Reply &reply) {
    cb->result = -1;
    memset(&reply, 0, sizeof reply);
    fnmDizSocketDefault peer = fnmDizWrap(socket);
    if (fnmReceiveMsg(peer, type, &reply) != 0) {
        fnmFreeMsg(type, &reply);
        fnmGetLastError(&cb->error);
        return -1;
    }
    return 0;
}

}  // namespace

int fnmFileDiz::readAio(fnmAioCb *cb) {
    if (cb->length > unsigned(fnmDizDataMax)) {
        fnmSetLastErrorErrno(E2BIG);
        return -1;
    }
    if (refuse(socket_) != 0) return -1;
    fnmDizReadRequest request;
    memset(&request, 0, sizeof request);
    request.handle = uint32_t(handle_);
    request.offsetHigh = cb->offset.high;
    request.offsetLow = cb->offset.low;
    request.count = cb->length;
    requestView(request.partitionId, request.viewId);
    fnmDizSocketDefault peer = fnmDizWrap(socket_);
    const int rc = fnmSendMsg(peer, fnmDizMsgRead, &request);
    if (rc != 0) return rc;
    return sent(socket_, cb, aio_rq_read);
}

int fnmFileDiz::writeAio(fnmAioCb *cb) {
    const unsigned count =
        cb->length < unsigned(fnmDizDataMax) ? cb->length : unsigned(fnmDizDataMax);
    cb->lengthSent = count;
    if (refuse(socket_) != 0) return -1;
    fnmDizWriteRequest request;
    memset(&request, 0, sizeof request);
    request.handle = uint32_t(handle_);
    request.offsetHigh = cb->offset.high;
    request.offsetLow = cb->offset.low;
    request.data.length = count;
    request.data.data = cb->buffer;
    requestView(request.partitionId, request.viewId);
    fnmDizSocketDefault peer = fnmDizWrap(socket_);
    const int rc = fnmSendMsg(peer, fnmDizMsgWrite, &request);
    if (rc != 0) return rc;
    return sent(socket_, cb, aio_rq_write);
}

int fnmFileDiz::syncAio(fnmAioCb *cb) {
    if (refuse(socket_) != 0) return -1;
    fnmDizHandleRequest request;
    memset(&request, 0, sizeof request);
    request.handle = uint32_t(handle_);
    requestView(request.partitionId, request.viewId);
    fnmDizSocketDefault peer = fnmDizWrap(socket_);
    const int rc = fnmSendMsg(peer, fnmDizMsgSync, &request);
    if (rc != 0) return rc;
    return sent(socket_, cb, aio_rq_sync);
}

extern "C" {

void Set_Aio_Info(int socket, fnmAioCb *cb, aio_rq_type_t type) {
    DizConnectionEntry *entry = fnmDizEntry(socket);
    if (entry == nullptr) return;
    entry->aioCb = cb;
    entry->aioType = type;
}

void Get_Aio_Info(int socket, fnmAioCb **cb, aio_rq_type_t *type) {
    DizConnectionEntry *entry = fnmDizEntry(socket);
    if (cb != nullptr) *cb = entry != nullptr ? entry->aioCb : nullptr;
    if (type != nullptr) *type = entry != nullptr ? entry->aioType : aio_rq_none;
}

void Clear_Aio_Info(int socket) { Set_Aio_Info(socket, nullptr, aio_rq_none); }

fnmAioCb *recv_aio_read_resp(int socket, fnmAioCb *cb) {
    fnmDizReadResult reply;
    if (receive(socket, cb, fnmDizMsgReadResult, reply) != 0) return cb;
    setReplyError(cb, reply.error);
    if (reply.error.code == 0) {
        const int32_t got = reply.count;
        if (got > 0 && (uint32_t(got) > cb->length || reply.data.length < uint32_t(got))) {
            // More than was asked for (or than came): nothing is copied.
            fnmErrorClear(&cb->error);
            cb->error.type = fnmErrorTypeErrno;
            cb->error.code = EPROTO;
        } else {
            cb->result = got;
            if (got > 0) memcpy(cb->buffer, reply.data.data, size_t(got));
        }
    }
    fnmFreeMsg(fnmDizMsgReadResult, &reply);
    return cb;
}

fnmAioCb *recv_aio_write_resp(int socket, fnmAioCb *cb) {
    fnmDizErrorResult reply;
    if (receive(socket, cb, fnmDizMsgWriteResult, reply) != 0) return cb;
    setReplyError(cb, reply.error);
    if (reply.error.code == 0) cb->result = int32_t(cb->lengthSent);
    fnmFreeMsg(fnmDizMsgWriteResult, &reply);
    return cb;
}

fnmAioCb *recv_aio_sync_resp(int socket, fnmAioCb *cb) {
    fnmDizResultWordReply reply;
    if (receive(socket, cb, fnmDizMsgSyncResult, reply) != 0) return cb;
    setReplyError(cb, reply.error);
    if (reply.error.code == 0) cb->result = 0;
    fnmFreeMsg(fnmDizMsgSyncResult, &reply);
    return cb;
}

fnmAioCb *recv_aio_response(int socket) {
    fnmAioCb *cb = nullptr;
    aio_rq_type_t type = aio_rq_none;
    Get_Aio_Info(socket, &cb, &type);
    if (cb == nullptr) return nullptr;
    fnmAioCb *done = nullptr;
    switch (type) {
    case aio_rq_read: done = recv_aio_read_resp(socket, cb); break;
    case aio_rq_write: done = recv_aio_write_resp(socket, cb); break;
    case aio_rq_sync: done = recv_aio_sync_resp(socket, cb); break;
    default: fnmSetLastErrorErrno(ENOMSG); break;
    }
    fnmDizClearPollSlot(fnmSessionDataGet(), socket);
    return done;
}

fnmAioCb *fnmDizAioWait(void) {
    fnmSessionData *session = fnmSessionDataGet();
    const int timeoutMs = fnmDizReceiveTimeoutMs();
    for (;;) {
        struct pollfd entries[fnmPollSetSize];
        memcpy(entries, session->pollSet, sizeof entries);
        const int count = session->pollHighest + 1;
        const int ready = poll(entries, nfds_t(count > 0 ? count : 0), timeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            fnmSetLastErrorNet(errno);
            return nullptr;
        }
        if (ready == 0) {
            fnmSetLastErrorErrno(ETIMEDOUT);
            return nullptr;
        }
        for (int i = 0; i < count; ++i) {
            if (entries[i].fd < 0) continue;
            if (entries[i].revents & POLLNVAL) {
                // Not a descriptor any more: nothing will ever come.
                fnmDizClearPollSlot(session, i + 1);
                continue;
            }
            if (entries[i].revents & (POLLIN | POLLHUP | POLLERR)) return recv_aio_response(i + 1);
        }
    }
}

}  // extern "C"
