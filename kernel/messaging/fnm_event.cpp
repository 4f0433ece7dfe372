// Events-monitor datagrams: packing, sending, receiving, unpacking.
#include "messaging/fnm_event.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

#include "fileaccess/fnm_file.h"
#include "platform/feh.h"
#include "platform/fos.h"

namespace {

int putResource(CPackageBuffer &b, const fvlsResourceId &id) { return fnmPutResourceId(&b, &id); }
int putClient(CPackageBuffer &b, const fvlsClientId &id) { return fnmPutClientId(&b, &id); }

void putWords(CPackageBuffer &b, const uint32_t *words, int count) {
    for (int i = 0; i < count; ++i) fnmPutU32(&b, words[i]);
}

bool getWords(CPackageBufferIn &b, uint32_t *words, int count) {
    for (int i = 0; i < count; ++i)
        if (fnmGetU32(&b, &words[i]) != 0) return false;
    return true;
}

}  // namespace

int PackEvmnMsg(CPackageBuffer &b, fvlsEventsMonitorMessage &m) {
    fnmPutU32(&b, m.sequence);
    fnmPutU32(&b, m.kind);
    switch (m.kind) {
    case fvlsEvmnLock: {
        const fvlsLockMessage &x = m.body.lock;
        fnmPutTS(&b, x.timestamp);
        fnmPutU32(&b, x.word1);
        putResource(b, x.resource);
        fnmPutU32(&b, x.word2);
        putClient(b, x.client);
        fnmPutU32(&b, x.word3);
        break;
    }
    case fvlsEvmnUnlock: {
        const fvlsUnlockMessage &x = m.body.unlock;
        fnmPutTS(&b, x.timestamp);
        fnmPutU32(&b, x.word1);
        putResource(b, x.resource);
        fnmPutU32(&b, x.word2);
        break;
    }
    case fvlsEvmnBeginTransaction: {
        const fvlsBeginTransactionMessage &x = m.body.beginTransaction;
        fnmPutTS(&b, x.timestamp);
        putWords(b, x.words, 3);
        fnmPutInlineString(&b, x.text, sizeof x.text);
        putClient(b, x.client);
        fnmPutU32(&b, x.word4);
        break;
    }
    case fvlsEvmnEndTransaction:
        fnmPutTS(&b, m.body.endTransaction.timestamp);
        putWords(b, m.body.endTransaction.words, 4);
        break;
    case fvlsEvmnDowngrade:
        fnmPutTS(&b, m.body.downgrade.timestamp);
        putWords(b, m.body.downgrade.words, 2);
        break;
    case fvlsEvmnWaitFailed: {
        const fvlsWaitFailedMessage &x = m.body.waitFailed;
        fnmPutTS(&b, x.timestamp);
        fnmPutU32(&b, x.word1);
        putResource(b, x.resource);
        fnmPutU32(&b, x.word2);
        fnmPutU32(&b, x.word3);
        break;
    }
    case fvlsEvmnWaitSucceeded: {
        const fvlsWaitSucceededMessage &x = m.body.waitSucceeded;
        fnmPutTS(&b, x.timestamp);
        fnmPutU32(&b, x.word1);
        putResource(b, x.resource);
        fnmPutU32(&b, x.word2);
        putClient(b, x.client);
        fnmPutU32(&b, x.word3);
        break;
    }
    case fvlsEvmnDeadlockFirst:
        fnmPutTS(&b, m.body.deadlockFirst.timestamp);
        fnmPutU32(&b, m.body.deadlockFirst.word);
        break;
    case fvlsEvmnDeadlock:
        fnmPutU32(&b, m.body.deadlock.word);
        break;
    case fvlsEvmnConnect: {
        const fvlsConnectMessage &x = m.body.connect;
        fnmPutTS(&b, x.timestamp);
        putClient(b, x.client);
        fnmPutU32(&b, x.word1);
        fnmPutU32(&b, x.word2);
        break;
    }
    case fvlsEvmnDisconnect:
        fnmPutTS(&b, m.body.disconnect.timestamp);
        fnmPutU32(&b, m.body.disconnect.word);
        break;
    case fvlsEvmnLspmStopped:
        fnmPutTS(&b, m.body.lspmStopped.timestamp);
        fnmPutU32(&b, m.body.lspmStopped.word);
        break;
    default:
        printf("PackEvmnMsg(): msg type %d is  not coded yet.\n", static_cast<int>(m.kind));
        fflush(stdout);
        break;
    }
    return b.overflow ? -1 : 0;
}

int UnpackEvmnMsg(CPackageBufferIn &b, fvlsEventsMonitorMessage &m) {
    if (fnmGetU32(&b, &m.sequence) != 0 || fnmGetU32(&b, &m.kind) != 0) return -1;
    bool ok = true;
    switch (m.kind) {
    case fvlsEvmnLock: {
        fvlsLockMessage &x = m.body.lock;
        ok = fnmGetTS(&b, &x.timestamp) == 0 && fnmGetU32(&b, &x.word1) == 0 &&
             fnmGetResourceId(&b, &x.resource) == 0 && fnmGetU32(&b, &x.word2) == 0 &&
             fnmGetClientId(&b, &x.client) == 0 && fnmGetU32(&b, &x.word3) == 0;
        break;
    }
    case fvlsEvmnUnlock: {
        fvlsUnlockMessage &x = m.body.unlock;
        ok = fnmGetTS(&b, &x.timestamp) == 0 && fnmGetU32(&b, &x.word1) == 0 &&
             fnmGetResourceId(&b, &x.resource) == 0 && fnmGetU32(&b, &x.word2) == 0;
        break;
    }
    case fvlsEvmnBeginTransaction: {
        fvlsBeginTransactionMessage &x = m.body.beginTransaction;
        ok = fnmGetTS(&b, &x.timestamp) == 0 && getWords(b, x.words, 3) &&
             fnmGetInlineString(&b, x.text, sizeof x.text) == 0 &&
             fnmGetClientId(&b, &x.client) == 0 && fnmGetU32(&b, &x.word4) == 0;
        break;
    }
    case fvlsEvmnEndTransaction:
        ok = fnmGetTS(&b, &m.body.endTransaction.timestamp) == 0 &&
             getWords(b, m.body.endTransaction.words, 4);
        break;
    case fvlsEvmnDowngrade:
        ok = fnmGetTS(&b, &m.body.downgrade.timestamp) == 0 &&
             getWords(b, m.body.downgrade.words, 2);
        break;
    case fvlsEvmnWaitFailed: {
        fvlsWaitFailedMessage &x = m.body.waitFailed;
        ok = fnmGetTS(&b, &x.timestamp) == 0 && fnmGetU32(&b, &x.word1) == 0 &&
             fnmGetResourceId(&b, &x.resource) == 0 && fnmGetU32(&b, &x.word2) == 0 &&
             fnmGetU32(&b, &x.word3) == 0;
        break;
    }
    case fvlsEvmnWaitSucceeded: {
        fvlsWaitSucceededMessage &x = m.body.waitSucceeded;
        ok = fnmGetTS(&b, &x.timestamp) == 0 && fnmGetU32(&b, &x.word1) == 0 &&
             fnmGetResourceId(&b, &x.resource) == 0 && fnmGetU32(&b, &x.word2) == 0 &&
             fnmGetClientId(&b, &x.client) == 0 && fnmGetU32(&b, &x.word3) == 0;
        break;
    }
    case fvlsEvmnDeadlockFirst:
        ok = fnmGetTS(&b, &m.body.deadlockFirst.timestamp) == 0 &&
             fnmGetU32(&b, &m.body.deadlockFirst.word) == 0;
        break;
    case fvlsEvmnDeadlock:
        ok = fnmGetU32(&b, &m.body.deadlock.word) == 0;
        break;
    case fvlsEvmnConnect: {
        fvlsConnectMessage &x = m.body.connect;
        ok = fnmGetTS(&b, &x.timestamp) == 0 && fnmGetClientId(&b, &x.client) == 0 &&
             fnmGetU32(&b, &x.word1) == 0 && fnmGetU32(&b, &x.word2) == 0;
        break;
    }
    case fvlsEvmnDisconnect:
        ok = fnmGetTS(&b, &m.body.disconnect.timestamp) == 0 &&
             fnmGetU32(&b, &m.body.disconnect.word) == 0;
        break;
    case fvlsEvmnLspmStopped:
        ok = fnmGetTS(&b, &m.body.lspmStopped.timestamp) == 0 &&
             fnmGetU32(&b, &m.body.lspmStopped.word) == 0;
        break;
    default:
        printf("UnpackEvmnMsg(): msg type %d is  not coded yet.\n", static_cast<int>(m.kind));
        fflush(stdout);
        break;
    }
    return ok ? 0 : -1;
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
    struct pollfd poller;
    poller.fd = socket.getSocket();
    poller.events = POLLIN;
    poller.revents = 0;
    int ready;
    do {
        ready = poll(&poller, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    char host[fnmHostInfoSize];
    if (ready < 0) {
        const char *detail = set_nm_net_error_and_get_string(errno);
        fciSignal(fvErrorLevelSystemError, &fnmeDizRecvErr, nullptr, socket.host_info(host),
                  detail ? detail : "unknown error code");
        return -1;
    }
    if (ready == 0) {
        fnmSetLastErrorNet(ETIMEDOUT);
        return -1;
    }
    ssize_t got;
    do {
        got = recv(socket.getSocket(), buffer, static_cast<size_t>(size), 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0 && errno == ECONNRESET) got = 0;
    if (got < 0) {
        const char *detail = set_nm_net_error_and_get_string(errno);
        fciSignal(fvErrorLevelSystemError, &fnmeDizRecvErr, nullptr, socket.host_info(host),
                  detail ? detail : "unknown error code");
        return -1;
    }
    if (got == 0) {
        if (!quiet)
            fciSignal(fvErrorLevelSystemError, &fnmeDizBrokenConnectionErr, nullptr,
                      socket.host_info(host));
        fnmSetLastErrorNet(ECONNRESET);
        return -1;
    }
    if (received != nullptr) *received = static_cast<int>(got);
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
    CPackageBufferIn *buffer = static_cast<CPackageBufferIn *>(fosMalloc(sizeof(CPackageBufferIn)));
    if (buffer == nullptr) {
        fnmSetLastErrorNet(ENOMEM);
        return -1;
    }
    int result = Receive_Raw_Evmn_Msg(socket, 1, *buffer, timeoutMs);
    if (result == 0) result = UnpackEvmnMsg(*buffer, message);
    fosFree(buffer);
    return result;
}
