// libFuzzer target over the lock server's network input. The input is a
// script played on up to four TCP connections to a fresh server (its
// socket loop in a thread of its own, as the plug-in runs it):
//   byte 0: the number of connections, 1 + (byte & 3);
//   then steps, each a byte whose low two bits pick the connection and
//   whose next two bits say what happens:
//     0  raw bytes: a count byte n, then n bytes sent as they are;
//     1  a frame: a type byte (a request type of the protocol, or one of a
//        few types no server serves), a two-byte big-endian body length
//        (taken modulo 1024), then that many body bytes;
//     2  the connection is closed;
//     3  what the connection has received so far is read away.
// At the end every connection closes its sending side and reads until the
// server closes it. The server must stay within its memory, answer or
// drop every client, and stop when asked: a connection it never closes,
// or a loop that does not stop, is a hang.
#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "dataserver/diz_error.h"
#include "fileaccess/fnm_file.h"
#include "lockserver/fls_net.h"
#include "lockserver/fls_service.h"
#include "messaging/fnm_frame.h"
#include "messaging/fnm_transport.h"
#include "platform/fcm.h"
#include "platform/feh.h"
#include "transactions/flm.h"

namespace {

std::string gSpool;
const int kEndWaitMs = 10000;

int discard(fvErrorLevel, const fvError *, const void *, const char *) { return 0; }
int quiet(int, const char *, ...) { return 0; }

void emptySpool() {
    if (DIR *d = opendir(gSpool.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') unlink((gSpool + "/" + e->d_name).c_str());
        closedir(d);
    }
}

void removeSpool() {
    emptySpool();
    rmdir(gSpool.c_str());
}

// The types a frame step names: every request of the lock protocol, a
// reply type, and types no server serves.
uint32_t typeOf(uint8_t b) {
    static const uint32_t extra[] = {0, 68, 121, 153, 157, 158, 256, 0xFFFFFFFFu};
    const uint32_t requests = (fnmDizMsgLsEventsMonitor - fnmDizMsgLsInitConn) + 1;  // 67..156
    if (b < requests) return fnmDizMsgLsInitConn + b;
    return extra[(b - requests) % (sizeof extra / sizeof extra[0])];
}

std::string header(uint32_t type, uint32_t length) {
    unsigned char h[fnmFrameHeaderSize] = {fnmFrameMagic, fnmFrameVersion};
    for (int i = 0; i < 4; ++i) {
        h[fnmFrameOffsetType + i] = uint8_t(type >> (24 - 8 * i));
        h[fnmFrameOffsetBodyLength + i] = uint8_t(length >> (24 - 8 * i));
    }
    return std::string(reinterpret_cast<char *>(h), sizeof h);
}

void sendSome(int fd, const std::string &bytes) {
    // Never waits: a connection the server does not read now keeps what
    // its buffers take.
    if (fd >= 0 && !bytes.empty())
        (void)!send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

void drainNow(int fd) {
    char buffer[4096];
    while (fd >= 0 && recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
}

// Reads until the server closes the connection; false when it does not
// within the wait.
bool drainToEnd(int fd, int64_t untilMs) {
    char buffer[4096];
    for (;;) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        const int64_t left = untilMs - (int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
        if (left <= 0) return false;
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, int(left)) <= 0) continue;
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return true;
    }
}

int64_t nowMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fehProcessInit();
    fnmProcessInit();
    flmProcessInit();
    fcmSession *session = fcmSessionCreate(fcmComponentParamEnd);
    if (session == nullptr) __builtin_trap();
    fcmSessionCurrentSet(session);
    if (fehSessionData *errors = fehSessionDataGetFunction()) errors->errorHandler = discard;
    flsSyslogFunction = quiet;
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") +
                          "/fvlsnetfuzz-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) __builtin_trap();
    gSpool = pattern;
    atexit(removeSpool);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    emptySpool();
    flsService *service = flsServiceCreate(gSpool.c_str(), 0);
    if (service == nullptr || flsServiceStart(service) != flmRcOK) __builtin_trap();
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    LsServer *net = new LsServer(service, &mutex);
    const int listenSocket = flsGetListenSocket("127.0.0.1", 0);
    if (listenSocket < 0) __builtin_trap();
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(listenSocket, reinterpret_cast<sockaddr *>(&address), &length);
    std::thread listener([net, listenSocket] {
        fcmThreadInit();
        fcmSession *session = fcmSessionCreate(fcmComponentParamEnd);
        fcmSessionCurrentSet(session);
        if (fehSessionData *errors = fehSessionDataGetFunction()) errors->errorHandler = discard;
        net->handleRequests(listenSocket);
        fcmSessionCurrentSet(nullptr);
        fcmSessionDestroy(session);
    });

    const int count = 1 + (data[0] & 3);
    std::vector<int> fds;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < count; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            __builtin_trap();
        fds.push_back(fd);
    }
    size_t at = 1;
    auto next = [&](uint8_t *out) {
        if (at >= size) return false;
        *out = data[at++];
        return true;
    };
    uint8_t step;
    while (next(&step)) {
        int &fd = fds[size_t(step & 3) % fds.size()];
        switch ((step >> 2) & 3) {
        case 0: {
            uint8_t n = 0;
            if (!next(&n)) break;
            const size_t take = std::min<size_t>(n, size - at);
            sendSome(fd, std::string(reinterpret_cast<const char *>(data + at), take));
            at += take;
            break;
        }
        case 1: {
            uint8_t t = 0, hi = 0, lo = 0;
            if (!next(&t) || !next(&hi) || !next(&lo)) break;
            const size_t wanted = ((size_t(hi) << 8) | lo) % 1024;
            const size_t take = std::min(wanted, size - at);
            sendSome(fd, header(typeOf(t), uint32_t(take)) +
                             std::string(reinterpret_cast<const char *>(data + at), take));
            at += take;
            break;
        }
        case 2:
            if (fd >= 0) close(fd);
            fd = -1;
            break;
        default: drainNow(fd); break;
        }
    }
    // Every connection says it is done and is read to its end: the server
    // answers or drops each.
    for (int fd : fds)
        if (fd >= 0) shutdown(fd, SHUT_WR);
    const int64_t until = nowMs() + kEndWaitMs;
    for (int fd : fds)
        if (fd >= 0 && !drainToEnd(fd, until)) __builtin_trap();
    for (int fd : fds)
        if (fd >= 0) close(fd);
    net->requestStop();
    listener.join();
    flsServiceDestroy(service);
    delete net;
    return 0;
}
