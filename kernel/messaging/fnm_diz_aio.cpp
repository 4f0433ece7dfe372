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
    const DizConnectionEntry *entry = fnmDizEntry(socket);
    if (entry != nullptr && entry->aioCount == fnmDizAioDepth) {
        fnmSetLastErrorErrno(EAGAIN);
        return -1;
    }
    return 0;
}

// The slot of the i-th outstanding request of a connection.
int slotOf(const DizConnectionEntry *entry, int i) {
    return (entry->aioFirst + i) % fnmDizAioDepth;
}

// Set while an answer is read for a waiting block: the receive it makes
// must not settle the connection again.
thread_local bool receivingAnswer = false;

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

namespace {

// Completes the oldest unanswered request of the connection with the
// answer on the wire; when the connection broke, every request still
// unanswered on it fails the same way. False when nothing was unanswered.
bool answerNext(int socket, DizConnectionEntry *entry) {
    int i = 0;
    while (i < entry->aioCount && entry->aioDone[slotOf(entry, i)]) ++i;
    if (i == entry->aioCount) return false;
    const int slot = slotOf(entry, i);
    fnmAioCb dropped;
    memset(&dropped, 0, sizeof dropped);
    fnmAioCb *cb = entry->aioCbs[slot] != nullptr ? entry->aioCbs[slot] : &dropped;
    receivingAnswer = true;
    switch (entry->aioTypes[slot]) {
    case aio_rq_read: recv_aio_read_resp(socket, cb); break;
    case aio_rq_write: recv_aio_write_resp(socket, cb); break;
    case aio_rq_sync: recv_aio_sync_resp(socket, cb); break;
    default:
        cb->result = -1;
        fnmErrorClear(&cb->error);
        cb->error.type = fnmErrorTypeErrno;
        cb->error.code = ENOMSG;
        break;
    }
    receivingAnswer = false;
    entry->aioDone[slot] = 1;
    if (!entry->disconnected) return true;
    for (++i; i < entry->aioCount; ++i) {
        const int later = slotOf(entry, i);
        entry->aioDone[later] = 1;
        if (entry->aioCbs[later] == nullptr) continue;
        entry->aioCbs[later]->result = -1;
        entry->aioCbs[later]->error = cb->error;
    }
    return true;
}

// Drops answered requests nobody waits for from the front of the queue.
void dropForgotten(DizConnectionEntry *entry) {
    while (entry->aioCount > 0 && entry->aioCbs[entry->aioFirst] == nullptr &&
           entry->aioDone[entry->aioFirst])
        Clear_Aio_Info(entry->socket);
}

// The oldest request of the connection when it is answered (taken off the
// queue), else null.
fnmAioCb *takeAnswered(fnmSessionData *session, int socket) {
    DizConnectionEntry *entry = fnmDizEntry(socket);
    if (entry == nullptr) return nullptr;
    dropForgotten(entry);
    fnmAioCb *done = nullptr;
    if (entry->aioCount > 0 && entry->aioDone[entry->aioFirst]) {
        done = entry->aioCbs[entry->aioFirst];
        Clear_Aio_Info(socket);
        dropForgotten(entry);
    }
    if (entry->aioCount == 0) fnmDizClearPollSlot(session, socket);
    return done;
}

// Fails every unanswered request on the connection with code.
void failAll(int socket, int code) {
    DizConnectionEntry *entry = fnmDizEntry(socket);
    if (entry == nullptr) return;
    for (int i = 0; i < entry->aioCount; ++i) {
        const int slot = slotOf(entry, i);
        if (entry->aioDone[slot]) continue;
        entry->aioDone[slot] = 1;
        fnmAioCb *cb = entry->aioCbs[slot];
        if (cb == nullptr) continue;
        cb->result = -1;
        fnmErrorClear(&cb->error);
        cb->error.type = fnmErrorTypeErrno;
        cb->error.code = code;
    }
}

}  // namespace

extern "C" {

void Set_Aio_Info(int socket, fnmAioCb *cb, aio_rq_type_t type) {
    DizConnectionEntry *entry = fnmDizEntry(socket);
    if (entry == nullptr || entry->aioCount == fnmDizAioDepth) return;
    const int slot = slotOf(entry, entry->aioCount);
    entry->aioCbs[slot] = cb;
    entry->aioTypes[slot] = type;
    entry->aioDone[slot] = 0;
    entry->aioCount++;
}

void Get_Aio_Info(int socket, fnmAioCb **cb, aio_rq_type_t *type) {
    DizConnectionEntry *entry = fnmDizEntry(socket);
    const bool any = entry != nullptr && entry->aioCount > 0;
    if (cb != nullptr) *cb = any ? entry->aioCbs[entry->aioFirst] : nullptr;
    if (type != nullptr) *type = any ? entry->aioTypes[entry->aioFirst] : aio_rq_none;
}

void Clear_Aio_Info(int socket) {
    DizConnectionEntry *entry = fnmDizEntry(socket);
    if (entry == nullptr || entry->aioCount == 0) return;
    entry->aioCbs[entry->aioFirst] = nullptr;
    entry->aioFirst = (entry->aioFirst + 1) % fnmDizAioDepth;
    entry->aioCount--;
}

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
    DizConnectionEntry *entry = fnmDizEntry(socket);
    if (entry == nullptr) return nullptr;
    if (!answerNext(socket, entry)) fnmSetLastErrorErrno(ENOMSG);
    return takeAnswered(fnmSessionDataGet(), socket);
}

void fnmDizSettleAio(int socket) {
    if (receivingAnswer) return;
    DizConnectionEntry *entry = fnmDizEntry(socket);
    if (entry == nullptr) return;
    while (answerNext(socket, entry)) {
    }
}

void fnmDizAioForget(fnmAioCb *cb) {
    if (cb == nullptr) return;
    fnmSessionData *session = fnmSessionDataGet();
    for (int i = 0; i <= session->pollHighest && i < fnmPollSetSize; ++i) {
        if (session->pollSet[i].fd < 0) continue;
        DizConnectionEntry *entry = fnmDizEntry(i + 1);
        if (entry == nullptr) continue;
        for (int k = 0; k < entry->aioCount; ++k)
            if (entry->aioCbs[slotOf(entry, k)] == cb) entry->aioCbs[slotOf(entry, k)] = nullptr;
        dropForgotten(entry);
        if (entry->aioCount == 0) fnmDizClearPollSlot(session, i + 1);
    }
}

fnmAioCb *fnmDizAioWait(void) {
    fnmSessionData *session = fnmSessionDataGet();
    const int timeoutMs = fnmDizReceiveTimeoutMs();
    for (;;) {
        // Answers read already (ahead of a synchronous exchange, or behind
        // a broken connection) come first.
        for (int i = 0; i <= session->pollHighest && i < fnmPollSetSize; ++i) {
            if (session->pollSet[i].fd < 0) continue;
            fnmAioCb *done = takeAnswered(session, i + 1);
            if (done != nullptr) return done;
        }
        struct pollfd entries[fnmPollSetSize];
        const int count = session->pollHighest + 1;
        if (count > 0) memcpy(entries, session->pollSet, sizeof entries[0] * size_t(count));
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
        // Every connection with an answer is read from: one wait serves
        // the answers of several servers.
        for (int i = 0; i < count; ++i) {
            if (entries[i].fd < 0) continue;
            if (entries[i].revents & POLLNVAL) {
                // Not a descriptor any more: nothing will ever come.
                failAll(i + 1, EBADF);
                if (fnmDizEntry(i + 1) == nullptr) fnmDizClearPollSlot(session, i + 1);
                continue;
            }
            if (entries[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                DizConnectionEntry *entry = fnmDizEntry(i + 1);
                if (entry == nullptr || !answerNext(i + 1, entry))
                    fnmDizClearPollSlot(session, i + 1);
            }
        }
    }
}

}  // extern "C"
