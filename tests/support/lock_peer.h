// Scripted lock servers for the lock client's tests of what it sends and
// of answers no real server gives (failed exchanges, foreign handshakes): a
// peer on loopback that speaks the framed protocol through the real message
// codec (on a thread of the test process, or in a process of its own), and
// a connection installed through the lock client's local-connection hook.
// All answer every request through the same kind of script and record what
// they were asked. Tests that need a real lock server start the in-process
// one (lockserver/fls_ipls.h).
#ifndef FV_TESTS_SUPPORT_LOCK_PEER_H
#define FV_TESTS_SUPPORT_LOCK_PEER_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "messaging/fnm_msg.h"
#include "fvtest.h"
#include "socket_io.h"
#include "transactions/flm_conn.h"

namespace fvtest {

// What a scripted server does with one request.
enum class LockAction {
    Reply,  // send the reply record
    Close,  // drop the connection without answering (the fake: the exchange fails)
};

// Fills reply, the reply type's record (cleared), for the request of type
// (an fnmDizMsgType of the lock protocol). Heap parts put into reply must
// come from fosMalloc (fv_strdup); they are released after sending.
using LockAnswer = std::function<LockAction(uint32_t type, const void *request, void *reply)>;

// A lock server of this protocol: initconn answers level 3 with the
// matching check word; begintrans hands out 0x10001, 0x20001, ...; every
// other request gets status 0.
LockAction defaultLockAnswer(uint32_t type, const void *request, void *reply);

// One request as the server saw it.
struct LockCall {
    uint32_t type = 0;
    // Lock requests (lock, unlock, probe, reservations, unlockoc):
    uint32_t partition = 0, tranId = 0, userId = 0, wait = 0;
    std::vector<flmReqEntry> entries;
    // End-transaction requests: the four head words and the list; a
    // resync-db request its four words; a begin its head and tail words.
    std::vector<uint32_t> words;
};

// The calls seen, shared between a server and the test thread.
class LockCalls {
public:
    void add(uint32_t type, const void *request);
    std::vector<LockCall> all() const;
    std::vector<uint32_t> types() const;
    size_t size() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<LockCall> calls_;
};

// A lock server on 127.0.0.1 at an ephemeral port, served by one thread
// with a session of its own. It accepts any number of connections.
class LockServerPeer {
public:
    explicit LockServerPeer(LockAnswer answer = defaultLockAnswer);
    ~LockServerPeer();
    LockServerPeer(const LockServerPeer &) = delete;
    LockServerPeer &operator=(const LockServerPeer &) = delete;

    // "127.0.0.1:port", the host text the client connects to.
    const std::string &host() const { return listener_.host(); }
    uint16_t port() const { return listener_.port(); }
    // Replaces the script (between exchanges).
    void setAnswer(LockAnswer answer);
    LockCalls &calls() { return calls_; }
    // Connections accepted so far.
    int connections() const { return connections_.load(); }

private:
    void serve();
    LockAction answer(uint32_t type, const void *request, void *reply);

    fvtest::PeerListener listener_;
    std::mutex answerMutex_;
    LockAnswer answer_;
    LockCalls calls_;
    std::atomic<int> connections_{0};
    std::thread thread_;
};

// The peer above in a process of its own, for tests whose clients run in
// forked children: a serving thread in the test process could hold the
// allocator's lock at one of those forks and leave the child waiting on it
// for ever. The process is forked when the object is made, so make it
// before the test starts any thread (a construction in a process running
// other threads is reported as a failure). It serves on its main thread
// and writes every request it answers to a record file in a temporary
// directory of its own, before it replies: once a client has its answer,
// calls() shows the request. The script is fixed at construction.
class ForkedLockServerPeer {
public:
    explicit ForkedLockServerPeer(LockAnswer answer = defaultLockAnswer);
    // Stops the process and waits for it (killed if it does not end).
    ~ForkedLockServerPeer();
    ForkedLockServerPeer(const ForkedLockServerPeer &) = delete;
    ForkedLockServerPeer &operator=(const ForkedLockServerPeer &) = delete;

    bool started() const { return pid_ > 0; }
    int pid() const { return pid_; }
    // "127.0.0.1:port", the host text a client connects to.
    const std::string &host() const { return listener_.host(); }
    // The requests answered since the construction or the last clearCalls().
    std::vector<LockCall> calls() const;
    void clearCalls();

private:
    TempDir dir_;
    std::string record_;
    long from_ = 0;  // where calls() starts reading the record
    fvtest::PeerListener listener_;
    int pid_ = -1;
    int control_ = -1;  // the process stops when this closes
};

// Makes every connection the lock client creates for a local host a
// scripted in-process one for its lifetime (through flmLocalConnFunction),
// and puts the previous hook back at its end.
class ScopedLocalLockServer {
public:
    explicit ScopedLocalLockServer(LockAnswer answer = defaultLockAnswer);
    ~ScopedLocalLockServer();
    ScopedLocalLockServer(const ScopedLocalLockServer &) = delete;
    ScopedLocalLockServer &operator=(const ScopedLocalLockServer &) = delete;

    void setAnswer(LockAnswer answer) { state_->answer = std::move(answer); }
    LockCalls &calls() { return state_->calls; }
    // Connections made through the hook so far.
    int connections() const { return state_->made; }

    struct State {
        LockAnswer answer;
        LockCalls calls;
        int made = 0;
    };

private:
    static flmConnectionInfo *make(const char *host);
    flmLocalConnFunc previous_;
    std::shared_ptr<State> state_;
};

}  // namespace fvtest

#endif
