// A scripted data server for the data-server client's tests: a peer on
// loopback that speaks the framed protocol through the real message codec,
// answers every request through a script and records what it was asked.
// It can hold answers back and send them later in any order, send
// heartbeats before an answer, or drop a connection instead of answering.
#ifndef FV_TESTS_SUPPORT_DIZ_PEER_H
#define FV_TESTS_SUPPORT_DIZ_PEER_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "messaging/fnm_msg.h"
#include "socket_io.h"

namespace fvtest {

// What the server does with one request.
enum class DizAction {
    Reply,  // send the reply record
    Close,  // drop the connection without answering
    Silent, // answer nothing (one-way requests)
    Hold,   // pack the reply now and keep it until releaseHeld()
};

// One request: its type, the accepted connection it came on (1 for the
// first connection, ...), the request record, the reply record (the reply
// type's, cleared; heap parts must come from fosMalloc or fv_strdup and are
// freed after packing) and the heartbeats to send before the reply.
struct DizExchange {
    uint32_t type = 0;
    int connection = 0;
    const void *request = nullptr;
    void *reply = nullptr;
    int heartbeats = 0;
};

using DizAnswer = std::function<DizAction(DizExchange &)>;

// A data server that accepts everything: connect answers versions 3..3;
// open gives handle 7; a read returns the count asked for, byte i of the
// file being (i & 0xFF); a stop request answers status 1; a one-way write
// (type 10) gets no answer; every other reply is cleared (no error).
DizAction defaultDizAnswer(DizExchange &exchange);

// One request as the server saw it.
struct DizCall {
    uint32_t type = 0;
    int connection = 0;
    std::string path;            // open, remove, exists, listing, purge host, resync source
    uint32_t handle = 0;         // requests about an open file
    uint64_t offset = 0;         // reads and writes
    uint32_t count = 0;          // read count, or the bytes a write carried
    uint32_t partitionId = 0;    // also of view-table requests
    uint32_t credentialLength = 0;
    std::string openInfo;
    uint32_t pid = 0;            // purge
    uint32_t mode = 0;           // stop; the sync word of view-table requests
    uint32_t sequence = 0;       // view-table requests: the view id's sequence number
};

// The server at an ephemeral port of a local address (127.0.0.1 unless
// given), served by one thread with a session of its own. It accepts any
// number of connections.
class DizServerPeer {
public:
    explicit DizServerPeer(DizAnswer answer = defaultDizAnswer, const char *address = "127.0.0.1");
    ~DizServerPeer();
    DizServerPeer(const DizServerPeer &) = delete;
    DizServerPeer &operator=(const DizServerPeer &) = delete;

    // "address:port", the host text the client connects to.
    const std::string &host() const { return listener_.host(); }
    uint16_t port() const { return listener_.port(); }
    void setAnswer(DizAnswer answer);
    std::vector<DizCall> calls() const;
    // The calls of one type.
    std::vector<DizCall> calls(uint32_t type) const;
    // Connections accepted so far.
    int connections() const { return connections_.load(); }
    // Waits (up to five seconds) until n answers are held.
    bool waitHeld(size_t n);
    // Sends the held answers, in reverse order of arrival when asked to,
    // and returns once they are sent.
    void releaseHeld(bool reverse);

private:
    void serve();

    struct Held {
        int fd;
        std::vector<uint8_t> bytes;
    };

    fvtest::PeerListener listener_;
    mutable std::mutex mutex_;  // script, calls, held answers and sends
    DizAnswer answer_;
    std::vector<DizCall> calls_;
    std::vector<Held> held_;
    std::atomic<int> connections_{0};
    std::thread thread_;
};

}  // namespace fvtest

#endif
