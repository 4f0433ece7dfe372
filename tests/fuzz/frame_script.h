// The script the network fuzz targets play on a server: up to four TCP
// connections to 127.0.0.1 at a port, driven by the input:
//   byte 0: the number of connections, 1 + (byte & 3);
//   then steps, each a byte whose low two bits pick the connection and
//   whose next two bits say what happens:
//     0  raw bytes: a count byte n, then n bytes sent as they are;
//     1  a frame: a type byte (mapped by the target to a message type), a
//        two-byte big-endian body length (taken modulo the target's
//        limit), then that many body bytes;
//     2  the connection is closed;
//     3  what the connection has received so far is read away.
// At the end every connection closes its sending side and reads until the
// server closes it. Sends never wait: a connection the server does not read
// keeps what its buffers take.
#pragma once

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "messaging/fnm_frame.h"

namespace fuzzscript {

inline int64_t nowMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

inline std::string header(uint32_t type, uint32_t length) {
    unsigned char h[fnmFrameHeaderSize] = {fnmFrameMagic, fnmFrameVersion};
    for (int i = 0; i < 4; ++i) {
        h[fnmFrameOffsetType + i] = uint8_t(type >> (24 - 8 * i));
        h[fnmFrameOffsetBodyLength + i] = uint8_t(length >> (24 - 8 * i));
    }
    return std::string(reinterpret_cast<char *>(h), sizeof h);
}

inline void sendSome(int fd, const std::string &bytes) {
    if (fd >= 0 && !bytes.empty())
        (void)!send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

inline void drainNow(int fd) {
    char buffer[4096];
    while (fd >= 0 && recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
}

// Reads until the server closes the connection; false when it does not
// within the wait.
inline bool drainToEnd(int fd, int64_t untilMs) {
    char buffer[4096];
    for (;;) {
        const int64_t left = untilMs - nowMs();
        if (left <= 0) return false;
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, int(left)) <= 0) continue;
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return true;
    }
}

// How a target reads its script: the message type of a frame step's type
// byte, the limit its body lengths are taken modulo, and what it makes of
// the bytes it sends (nullptr: sent as they are).
struct Target {
    uint32_t (*typeOf)(uint8_t);
    size_t bodyLimit;
    std::string (*rewrite)(std::string);
};

// Plays the script of data on connections to 127.0.0.1:port; false (or a
// trap where no connection can be made) when the server leaves one open
// past waitMs after the end.
inline bool play(const uint8_t *data, size_t size, uint16_t port, const Target &target,
                 int waitMs) {
    if (size == 0) return true;
    auto bytes = [&](const uint8_t *from, size_t n) {
        std::string text(reinterpret_cast<const char *>(from), n);
        return target.rewrite != nullptr ? target.rewrite(text) : text;
    };
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int count = 1 + (data[0] & 3);
    std::vector<int> fds;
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
            sendSome(fd, bytes(data + at, take));
            at += take;
            break;
        }
        case 1: {
            uint8_t t = 0, hi = 0, lo = 0;
            if (!next(&t) || !next(&hi) || !next(&lo)) break;
            const size_t wanted = ((size_t(hi) << 8) | lo) % target.bodyLimit;
            const size_t take = std::min(wanted, size - at);
            sendSome(fd, header(target.typeOf(t), uint32_t(take)) + bytes(data + at, take));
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
    const int64_t until = nowMs() + waitMs;
    bool closed = true;
    for (int fd : fds)
        if (fd >= 0 && closed) closed = drainToEnd(fd, until);
    for (int fd : fds)
        if (fd >= 0) close(fd);
    return closed;
}

}  // namespace fuzzscript
