// Events-monitor datagrams: packing, sending, receiving, unpacking.
#include "messaging/fnm_event.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

#include "fileaccess/fnm_file.h"
#include "platform/fos.h"

namespace {

// One pass over the fields of a datagram, packing them into a send buffer
// or unpacking them from a receive buffer, so that each layout below is
// written once for both directions and the two cannot disagree. Packing
// goes on whatever happens (a buffer that overflowed only marks itself and
// takes nothing more); unpacking reads nothing after the first field that
// could not be read whole.
class Fields {
public:
    explicit Fields(CPackageBuffer &out) : out_(&out), in_(nullptr) {}
    explicit Fields(CPackageBufferIn &in) : out_(nullptr), in_(&in) {}

    // Whether every field so far was read (always true when packing).
    bool ok() const { return ok_; }

    Fields &word(uint32_t &value) {
        if (out_ != nullptr) fnmPutU32(out_, value);
        else if (ok_) ok_ = fnmGetU32(in_, &value) == 0;
        return *this;
    }
    Fields &words(uint32_t *values, int count) {
        for (int i = 0; i < count; ++i) word(values[i]);
        return *this;
    }
    Fields &stamp(time_t &value) {
        if (out_ != nullptr) fnmPutTS(out_, value);
        else if (ok_) ok_ = fnmGetTS(in_, &value) == 0;
        return *this;
    }
    Fields &text(char *value, size_t capacity) {
        if (out_ != nullptr) fnmPutInlineString(out_, value, capacity);
        else if (ok_) ok_ = fnmGetInlineString(in_, value, capacity) == 0;
        return *this;
    }
    Fields &resource(fvlsResourceId &value) {
        if (out_ != nullptr) fnmPutResourceId(out_, &value);
        else if (ok_) ok_ = fnmGetResourceId(in_, &value) == 0;
        return *this;
    }
    Fields &client(fvlsClientId &value) {
        if (out_ != nullptr) fnmPutClientId(out_, &value);
        else if (ok_) ok_ = fnmGetClientId(in_, &value) == 0;
        return *this;
    }

private:
    CPackageBuffer *out_;
    CPackageBufferIn *in_;
    bool ok_ = true;
};

// The body of the message's kind, in wire order (the layouts of
// fnm_event.h); false for a kind that has no body.
bool walkBody(Fields &f, fvlsEventsMonitorMessage &m) {
    switch (m.kind) {
    case fvlsEvmnLock: {
        fvlsLockMessage &x = m.body.lock;
        f.stamp(x.timestamp)
            .word(x.word1)
            .resource(x.resource)
            .word(x.word2)
            .client(x.client)
            .word(x.word3);
        return true;
    }
    case fvlsEvmnUnlock: {
        fvlsUnlockMessage &x = m.body.unlock;
        f.stamp(x.timestamp).word(x.word1).resource(x.resource).word(x.word2);
        return true;
    }
    case fvlsEvmnBeginTransaction: {
        fvlsBeginTransactionMessage &x = m.body.beginTransaction;
        f.stamp(x.timestamp)
            .words(x.words, 3)
            .text(x.text, sizeof x.text)
            .client(x.client)
            .word(x.word4);
        return true;
    }
    case fvlsEvmnEndTransaction:
        f.stamp(m.body.endTransaction.timestamp).words(m.body.endTransaction.words, 4);
        return true;
    case fvlsEvmnDowngrade:
        f.stamp(m.body.downgrade.timestamp).words(m.body.downgrade.words, 2);
        return true;
    case fvlsEvmnWaitFailed: {
        fvlsWaitFailedMessage &x = m.body.waitFailed;
        f.stamp(x.timestamp).word(x.word1).resource(x.resource).word(x.word2).word(x.word3);
        return true;
    }
    case fvlsEvmnWaitSucceeded: {
        fvlsWaitSucceededMessage &x = m.body.waitSucceeded;
        f.stamp(x.timestamp)
            .word(x.word1)
            .resource(x.resource)
            .word(x.word2)
            .client(x.client)
            .word(x.word3);
        return true;
    }
    case fvlsEvmnDeadlockFirst:
        f.stamp(m.body.deadlockFirst.timestamp).word(m.body.deadlockFirst.word);
        return true;
    case fvlsEvmnDeadlock: f.word(m.body.deadlock.word); return true;
    case fvlsEvmnConnect: {
        fvlsConnectMessage &x = m.body.connect;
        f.stamp(x.timestamp).client(x.client).word(x.word1).word(x.word2);
        return true;
    }
    case fvlsEvmnDisconnect:
        f.stamp(m.body.disconnect.timestamp).word(m.body.disconnect.word);
        return true;
    case fvlsEvmnLspmStopped:
        f.stamp(m.body.lspmStopped.timestamp).word(m.body.lspmStopped.word);
        return true;
    default: return false;
    }
}

void sayNotCoded(const char *function, uint32_t kind) {
    printf("%s(): msg type %d is  not coded yet.\n", function, static_cast<int>(kind));
    fflush(stdout);
}

}  // namespace

int PackEvmnMsg(CPackageBuffer &b, fvlsEventsMonitorMessage &m) {
    Fields fields(b);
    fields.word(m.sequence).word(m.kind);
    if (!walkBody(fields, m)) sayNotCoded("PackEvmnMsg", m.kind);
    return b.overflow ? -1 : 0;
}

int UnpackEvmnMsg(CPackageBufferIn &b, fvlsEventsMonitorMessage &m) {
    Fields fields(b);
    // A head that did not arrive whole says nothing about the kind.
    if (!fields.word(m.sequence).word(m.kind).ok()) return -1;
    if (!walkBody(fields, m)) sayNotCoded("UnpackEvmnMsg", m.kind);
    return fields.ok() ? 0 : -1;
}

int SendEvmnMsg(int &socket, void *data, int length, sockaddr_in *address, unsigned addressLength) {
    if (length <= 0) return 0;
    ssize_t sent;
    do {
        sent = sendto(socket, data, static_cast<size_t>(length), MSG_NOSIGNAL,
                      reinterpret_cast<struct sockaddr *>(address),
                      static_cast<socklen_t>(addressLength));
    } while (sent < 0 && errno == EINTR);
    return sent == length ? 0 : -1;
}

int fnmSendEvmnMsg(int &socket, fvlsEventsMonitorMessage &message, sockaddr_in *address,
                   unsigned addressLength) {
    CPackageBuffer buffer;
    fnmPackInit(&buffer);
    if (PackEvmnMsg(buffer, message) != 0) return -1;
    return SendEvmnMsg(socket, buffer.data, buffer.used, address, addressLength);
}

int Receive_Raw_Evmn_Bytes(fnmDizSocket &socket, int quiet, void *buffer, int size, int timeoutMs,
                           int *received) {
    // A datagram's time-out is the monitor's to expect: not reported.
    int got = Receive_Raw_Once(socket, quiet, 0, buffer, size, timeoutMs);
    if (got < 0) return -1;
    if (received != nullptr) *received = got;
    return 0;
}

int Receive_Raw_Evmn_Msg(fnmDizSocket &socket, int quiet, CPackageBufferIn &buffer, int timeoutMs) {
    int received = 0;
    if (Receive_Raw_Evmn_Bytes(socket, quiet, buffer.body, fnmPackageAreaSize, timeoutMs,
                               &received) != 0)
        return -1;
    // The unpacker reads only what arrived.
    fnmUnpackInit(&buffer, 0, static_cast<uint32_t>(received));
    return 0;
}

int fnmReceiveAnyEvmnMsg(fnmDizSocket &socket, fvlsEventsMonitorMessage &message, int timeoutMs) {
    CPackageBufferIn *buffer = fnmNewReceiveBuffer();
    if (buffer == nullptr) return -1;
    int result = Receive_Raw_Evmn_Msg(socket, 1, *buffer, timeoutMs);
    if (result == 0) result = UnpackEvmnMsg(*buffer, message);
    fosFree(buffer);
    return result;
}
