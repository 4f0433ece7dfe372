// A loopback connection, blocking whole-buffer reads and writes on a
// socket, the big-endian word of a frame header and the listening end of a
// peer, for the scripted peers and the servers' tests.
#ifndef FV_TESTS_SUPPORT_SOCKET_IO_H
#define FV_TESTS_SUPPORT_SOCKET_IO_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace fvtest {

// A TCP connection to 127.0.0.1 at port: -1 when none can be made.
inline int connectTo(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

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

// A socket listening at an ephemeral port of a local address, and the pipe
// that wakes the peer's serving thread (which polls both) for its stop.
class PeerListener {
public:
    explicit PeerListener(const char *address) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        EXPECT_EQ(inet_pton(AF_INET, address, &a.sin_addr), 1) << address;
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
        EXPECT_EQ(listen(fd_, 16), 0);
        EXPECT_EQ(pipe(wake_), 0);
        port_ = ntohs(a.sin_port);
        host_ = std::string(address) + ":" + std::to_string(port_);
    }
    ~PeerListener() {
        close(fd_);
        close(wake_[0]);
        close(wake_[1]);
    }
    PeerListener(const PeerListener &) = delete;
    PeerListener &operator=(const PeerListener &) = delete;

    int fd() const { return fd_; }
    int wakeFd() const { return wake_[0]; }
    // "address:port", the host text a client connects to.
    const std::string &host() const { return host_; }
    uint16_t port() const { return port_; }
    // Tells the serving thread to stop (it then sees wakeFd() readable).
    void wake(const char *peer) {
        char byte = 1;
        if (write(wake_[1], &byte, 1) != 1) ADD_FAILURE() << "cannot stop the " << peer;
    }

private:
    int fd_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::string host_;
};

}  // namespace fvtest

#endif
