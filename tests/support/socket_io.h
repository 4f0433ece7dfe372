// Blocking whole-buffer reads and writes on a socket, and the big-endian
// word of a frame header, for the scripted peers of the messaging tests.
#ifndef FV_TESTS_SUPPORT_SOCKET_IO_H
#define FV_TESTS_SUPPORT_SOCKET_IO_H

#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace fvtest {

// Reads exactly n bytes: false when the peer closed or failed first.
inline bool readFully(int fd, void *buffer, size_t n) {
    uint8_t *p = static_cast<uint8_t *>(buffer);
    while (n > 0) {
        ssize_t got = recv(fd, p, n, 0);
        if (got <= 0) return false;
        p += got;
        n -= size_t(got);
    }
    return true;
}

// Sends exactly n bytes (never raising SIGPIPE): false on failure.
inline bool sendFully(int fd, const void *buffer, size_t n) {
    const uint8_t *p = static_cast<const uint8_t *>(buffer);
    while (n > 0) {
        ssize_t sent = send(fd, p, n, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        p += sent;
        n -= size_t(sent);
    }
    return true;
}

inline uint32_t bigEndian(const uint8_t *p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

}  // namespace fvtest

#endif
