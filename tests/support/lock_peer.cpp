// Scripted lock servers for the lock client's tests (lock_peer.h): the
// loopback peer (on a thread or in a process of its own), the
// local-connection hook and the record of requests.
#include "lock_peer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>

#include "messaging/fnm_pack.h"
#include "socket_io.h"
#include "platform/fcm.h"
#include "platform/fos.h"
#include "transactions/flm.h"

namespace fvtest {

namespace {

// These are the types whose request describeCall casts to flmProtLockArg. The cast is unchecked,
// so a type may be listed here only if its request has that layout.
bool isLockRequest(uint32_t type) {
    switch (type) {
    case fnmDizMsgLsUnlockOC:
    case fnmDizMsgLsLock1:
    case fnmDizMsgLsLock2:
    case fnmDizMsgLsUnlock2:
    case fnmDizMsgLsReserve2:
    case fnmDizMsgLsRelease2:
    case fnmDizMsgLsProbe: return true;
    default: return false;
    }
}

// The same rule holds here for flmProtEndTransArg. ReleaseByUserId belongs to this group because
// of its request, although its reply is a plain flmStat.
bool isEndTransRequest(uint32_t type) {
    switch (type) {
    case fnmDizMsgLsEndTrans:
    case fnmDizMsgLsDowngrade:
    case fnmDizMsgLsGetLSTime:
    case fnmDizMsgLsSetLSTime:
    case fnmDizMsgLsReleaseByUserId: return true;
    default: return false;
    }
}

// Atomic because default answers can run on a peer's thread and on a client's own thread at once.
// A forked peer counts on in its own copy, so its ids can repeat those given out in the test
// process.
std::atomic<uint32_t> nextTransaction{1};

}  // namespace

// Fills in just the two replies that need more than zeros. Every other reply goes out as the
// caller cleared it, so a caller must zero the reply before asking.
LockAction defaultLockAnswer(uint32_t type, const void *, void *reply) {
    if (type == fnmDizMsgLsInitConn) {
        auto *stat = static_cast<flmInitConnStat *>(reply);
        stat->level = flmServerProtocolLevel;
        // The check word is computed from the same level that is stored above. A script that
        // answers with another level must recompute it from that level.
        stat->check = flmInitConnCheckWord(flmServerProtocolLevel);
    } else if (type == fnmDizMsgLsBeginTrans) {
        // The counter goes in the upper 16 bits and 1 in the lower: the first id is 0x10001, the
        // second 0x20001. Ids stay distinct for 65535 transactions; at counter 65536 the shift
        // drops the upper bits and the id is 1.
        static_cast<flmProtBeginTransStat *>(reply)->tranId = (nextTransaction++ << 16) | 1;
    }
    return LockAction::Reply;
}

// ---- Calls ---------------------------------------------------------------------------

namespace {

// One request as a server records it.
LockCall describeCall(uint32_t type, const void *request) {
    // Everything is copied out of the request, because serveClients frees it after the answer. A
    // type that no branch below knows is recorded with its type alone.
    LockCall call;
    call.type = type;
    if (isLockRequest(type)) {
        auto *r = static_cast<const flmProtLockArg *>(request);
        call.partition = r->request;
        call.tranId = r->tranId;
        call.userId = r->userId;
        call.wait = r->waitTime;
        // The entry array may be null, in which case the call has no entries whatever the count
        // says.
        if (r->entries != nullptr) call.entries.assign(r->entries, r->entries + r->count);
    } else if (isEndTransRequest(type)) {
        auto *r = static_cast<const flmProtEndTransArg *>(request);
        // The four head words come first and the variable words follow, so a request with a count
        // of 2 gives six words, the variable ones at indexes 4 and 5.
        call.words.assign(r->head, r->head + 4);
        if (r->words != nullptr) call.words.insert(call.words.end(), r->words, r->words + r->count);
    } else if (type == fnmDizMsgLsResyncDB) {
        auto *r = static_cast<const flmResyncDBArg *>(request);
        call.words.assign(r->words, r->words + 4);
    } else if (type == fnmDizMsgLsBeginTrans) {
        auto *r = static_cast<const flmProtBeginTransArg *>(request);
        // Three head words and then three tail words, so the tail starts at index 3 of the
        // recorded words.
        call.words.assign(r->head, r->head + 3);
        call.words.insert(call.words.end(), r->tail, r->tail + 3);
    }
    return call;
}

}  // namespace

// The request is described before the mutex is taken, which keeps the locked part down to the
// append. The caller may free the request once this returns.
void LockCalls::add(uint32_t type, const void *request) {
    LockCall call = describeCall(type, request);
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
}

// Returns a copy made under the mutex, so a test can go through it while the server is still
// adding calls.
std::vector<LockCall> LockCalls::all() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

std::vector<uint32_t> LockCalls::types() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint32_t> t;
    for (const auto &c : calls_) t.push_back(c.type);
    return t;
}

size_t LockCalls::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_.size();
}

void LockCalls::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
}

// ---- The peer on loopback --------------------------------------------------------------

LockServerPeer::LockServerPeer(LockAnswer answer)
    : listener_("127.0.0.1"), answer_(std::move(answer)) {
    // The thread starts in the constructor's body, when all members are initialized, because
    // serve() uses the listener, the answer, the calls and the connection count straight away.
    flmProcessInit();
    thread_ = std::thread([this] { serve(); });
}

LockServerPeer::~LockServerPeer() {
    // The wake makes poll in serveClients report the stop descriptor, which ends its loop. The
    // join must come before the members go, since the thread uses them until it returns.
    listener_.wake("lock-server peer");
    thread_.join();
}

// Waits for an answer in progress, and the next request gets the new script. A script must not
// call this itself: answer() holds the same mutex while the script runs, so it would deadlock.
void LockServerPeer::setAnswer(LockAnswer answer) {
    std::lock_guard<std::mutex> lock(answerMutex_);
    answer_ = std::move(answer);
}

LockAction LockServerPeer::answer(uint32_t type, const void *request, void *reply) {
    std::lock_guard<std::mutex> lock(answerMutex_);
    return answer_(type, request, reply);
}

namespace {

// Serves the clients of the listening socket listenFd until stopFd becomes
// readable or hangs up. record sees every request before answer fills its
// reply (a request that cannot be unpacked: record with a null request,
// and the connection is dropped); accepted counts the connections.
void serveClients(int listenFd, int stopFd, const LockAnswer &answer,
                  const std::function<void(uint32_t type, const void *request)> &record,
                  std::atomic<int> *accepted) {
    // The codec reports through the current session: the peer has its own.
    fcmThreadInit();
    fcmSession *session = fcmSessionCreate(fcmComponentParamEnd);
    fcmSessionCurrentSet(session);
    // One set of buffers serves all the clients, since messages are handled one at a time from
    // header to reply.
    auto in = std::make_unique<CPackageBufferIn>();
    auto out = std::make_unique<CPackageBuffer>();
    auto request = std::make_unique<fnmAllPossibleRequests>();
    auto reply = std::make_unique<fnmAllPossibleRequests>();
    std::vector<int> clients;

    // One message from fd: false when the connection is to be dropped.
    auto serveOne = [&](int fd) {
        uint8_t header[fnmFrameHeaderSize];
        if (!readFully(fd, header, sizeof header)) return false;
        uint32_t type = bigEndian(header + fnmFrameOffsetType);
        uint32_t length = bigEndian(header + fnmFrameOffsetBodyLength);
        // The length comes from the wire, so it is checked against the package area before any
        // byte of the body is read into the buffer.
        if (length > fnmPackageAreaSize) return false;
        fnmUnpackInit(in.get(), type, length);
        if (length > 0 && !readFully(fd, in->body, length)) return false;
        // Zeroed so that, when unpacking stops halfway, fnmFreeMsg finds zeros in the fields that
        // were not reached and not leftovers of the previous message.
        memset(request.get(), 0, sizeof *request);
        if (Unpackage_Msg(*in, request.get()) != 0) {
            record(type, nullptr);
            fnmFreeMsg(fnmDizMsgType(type), request.get());
            return false;
        }
        // Recording comes before the reply is sent, so a test whose client has its reply will find
        // the request among the calls.
        record(type, request.get());
        memset(reply.get(), 0, sizeof *reply);
        LockAction action = answer(type, request.get(), reply.get());
        // The request is freed before the reply is packed, so an answer must not leave pointers
        // into the request in its reply.
        fnmFreeMsg(fnmDizMsgType(type), request.get());
        bool keep = true;
        if (action == LockAction::Reply) {
            fnmPackInit(out.get());
            // A reply's type is its request's type plus one. A reply that cannot be packed is not
            // sent, and the connection is dropped just as for a failed send.
            keep = Package_Msg(*out, fnmDizMsgType(type + 1), reply.get()) == 0 &&
                   sendFully(fd, out->data, size_t(out->used));
        } else {
            keep = false;
        }
        // Runs whether or not a reply was sent, so anything an answer attaches to the reply is
        // released through fnmFreeMsg under the reply's type.
        fnmFreeMsg(fnmDizMsgType(type + 1), reply.get());
        return keep;
    };

    for (;;) {
        // The list is rebuilt each round: the stop descriptor at index 0, the listening socket at
        // 1 and the clients from 2 on.
        std::vector<pollfd> fds = {{stopFd, POLLIN, 0}, {listenFd, POLLIN, 0}};
        for (int c : clients) fds.push_back({c, POLLIN, 0});
        // A failed poll, for instance one interrupted by a signal, is simply tried again; the wait
        // itself has no time limit.
        if (poll(fds.data(), fds.size(), -1) < 0) continue;
        // Any event counts, not only POLLIN: the forked peer is stopped by closing a pipe that
        // never carries data, which shows up as POLLHUP. Requests still waiting in this round are
        // not served.
        if (fds[0].revents != 0) break;
        if (fds[1].revents & POLLIN) {
            int c = accept(listenFd, nullptr, nullptr);
            if (c >= 0) {
                // The new client is not in this round's fds, so it is first served after the next
                // poll.
                clients.push_back(c);
                if (accepted != nullptr) (*accepted)++;
            }
        }
        // Loops over fds and not over clients, so the erase below does not disturb the iteration.
        for (size_t i = 2; i < fds.size(); ++i) {
            // A hang-up or error also goes to serveOne, whose read then fails, and the connection
            // is closed here.
            if (fds[i].revents == 0) continue;
            if (!serveOne(fds[i].fd)) {
                close(fds[i].fd);
                clients.erase(std::find(clients.begin(), clients.end(), fds[i].fd));
            }
        }
    }
    for (int c : clients) close(c);
    fcmSessionCurrentSet(nullptr);
    fcmSessionDestroy(session);
}

}  // namespace

void LockServerPeer::serve() {
    serveClients(
        listener_.fd(), listener_.wakeFd(),
        [this](uint32_t type, const void *request, void *reply) {
            // Goes through the member function, not a copy of the script, so that setAnswer works
            // while the thread is running.
            return answer(type, request, reply);
        },
        [this](uint32_t type, const void *request) {
            if (request == nullptr)
                ADD_FAILURE() << "the lock-server peer cannot unpack type " << type;
            else
                calls_.add(type, request);
        },
        &connections_);
}

// ---- The peer in a process of its own ---------------------------------------------------

namespace {

// A record of one request in the forked peer's file: its words, then the
// entries and words of the LockCall. unpacked is 0 for a request the peer
// could not unpack.
struct CallRecordHead {
    // Eight 32-bit words, 32 bytes, in memory layout, as the same program writes and reads them.
    // The last two are counts: a call with two entries and no words takes 32 bytes plus two
    // flmReqEntry.
    uint32_t unpacked, type, partition, tranId, userId, wait, entries, words;
};

// The threads of this process.
int threadCount() {
    // Linux lists one directory per thread here. If it cannot be opened the count is 0, which the
    // constructor refuses as well, since it accepts exactly 1.
    int count = 0;
    if (DIR *tasks = opendir("/proc/self/task")) {
        while (dirent *e = readdir(tasks))
            if (e->d_name[0] != '.') ++count;
        closedir(tasks);
    }
    return count;
}

}  // namespace

ForkedLockServerPeer::ForkedLockServerPeer(LockAnswer answer)
    : record_(dir_.file("requests")), listener_("127.0.0.1") {
    // fork() copies only the calling thread. A mutex that another thread held at that moment would
    // stay locked in the child for good, so the peer insists on being alone.
    const int threads = threadCount();
    if (threads != 1) {
        ADD_FAILURE() << "the forked lock-server peer is made while " << threads
                      << " threads run: make it before the test starts any";
        return;
    }
    // Opened before the fork so that the child inherits it. With O_APPEND each write lands at the
    // end of the file, which is what clearCalls and calls() count on.
    const int out = open(record_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    int control[2];
    if (out < 0 || pipe(control) != 0) {
        ADD_FAILURE() << "the forked lock-server peer cannot make its record or pipe";
        if (out >= 0) close(out);
        return;
    }
    // The listener already exists here, so both processes share its socket and the port is known
    // to the test before the child runs.
    pid_ = fork();
    if (pid_ == 0) {
        // The child must give up its copy of the write end. While it held one, the parent's close
        // would cause no hang-up and the child would never stop.
        close(control[1]);
        flmProcessInit();
        // The script runs on the child's copy of memory: whatever it changes stays there, and the
        // test learns of requests through the record file alone.
        serveClients(
            listener_.fd(), control[0], answer,
            [out](uint32_t type, const void *request) {
                LockCall call;
                if (request != nullptr) call = describeCall(type, request);
                const CallRecordHead head = {request != nullptr, type, call.partition,
                                             call.tranId, call.userId, call.wait,
                                             uint32_t(call.entries.size()),
                                             uint32_t(call.words.size())};
                std::string bytes(reinterpret_cast<const char *>(&head), sizeof head);
                if (!call.entries.empty())
                    bytes.append(reinterpret_cast<const char *>(call.entries.data()),
                                 call.entries.size() * sizeof(flmReqEntry));
                if (!call.words.empty())
                    bytes.append(reinterpret_cast<const char *>(call.words.data()),
                                 call.words.size() * sizeof(uint32_t));
                // One append per request: the reader never sees half of one
                // that was written before the reply.
                if (::write(out, bytes.data(), bytes.size()) != ssize_t(bytes.size())) _exit(3);
            },
            nullptr);
        // _exit skips the exit handlers and stdio flushing inherited from the test process, which
        // would otherwise run a second time in the child.
        _exit(0);
    }
    // The parent needs neither of these: the child writes the record, and calls() opens the file
    // by name.
    close(out);
    close(control[0]);
    if (pid_ < 0) {
        ADD_FAILURE() << "cannot fork the lock-server peer";
        close(control[1]);
        return;
    }
    control_ = control[1];
}

ForkedLockServerPeer::~ForkedLockServerPeer() {
    if (control_ != -1) close(control_);
    if (pid_ <= 0) return;
    // It stops as soon as it sees the pipe closed; one that hangs is killed.
    int status = 0;
    // Up to 200 tries 50 ms apart, so about ten seconds before the child is killed.
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // A status other than 0 fails the test too, such as the 3 with which the child leaves
            // after an incomplete write to its record.
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                ADD_FAILURE() << "the forked lock-server peer " << describeChildEnd(status);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid_, SIGKILL);
    // Waits without WNOHANG, because the killed child still has to be reaped.
    waitpid(pid_, nullptr, 0);
    ADD_FAILURE() << "the forked lock-server peer did not stop";
}

// Reads the whole file again on each call and decodes it from from_ on, so it may be called
// repeatedly while the peer is serving.
std::vector<LockCall> ForkedLockServerPeer::calls() const {
    std::vector<LockCall> calls;
    std::ifstream in(record_, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = size_t(from_);
    while (at + sizeof(CallRecordHead) <= bytes.size()) {
        CallRecordHead head;
        memcpy(&head, bytes.data() + at, sizeof head);
        at += sizeof head;
        const size_t entryBytes = size_t(head.entries) * sizeof(flmReqEntry),
                     wordBytes = size_t(head.words) * sizeof(uint32_t);
        // The loop condition ensured that a whole head fits, so at is at most the size and the
        // subtraction cannot wrap.
        if (bytes.size() - at < entryBytes + wordBytes) {
            ADD_FAILURE() << "the forked lock-server peer's record ends inside a request";
            break;
        }
        if (head.unpacked == 0) {
            ADD_FAILURE() << "the forked lock-server peer cannot unpack type " << head.type;
            // Such a record has no body: the child wrote it from an empty LockCall, with both
            // counts 0, so the next head follows directly.
            continue;
        }
        LockCall call;
        call.type = head.type;
        call.partition = head.partition;
        call.tranId = head.tranId;
        call.userId = head.userId;
        call.wait = head.wait;
        call.entries.resize(head.entries);
        // The size test avoids calling memcpy with the pointer of an empty vector, which may be
        // null.
        if (entryBytes > 0) memcpy(call.entries.data(), bytes.data() + at, entryBytes);
        at += entryBytes;
        call.words.resize(head.words);
        if (wordBytes > 0) memcpy(call.words.data(), bytes.data() + at, wordBytes);
        at += wordBytes;
        calls.push_back(std::move(call));
    }
    return calls;
}

// Leaves the file alone, as the child is still appending to it, and moves the reading start to its
// present end. With 96 bytes on file, calls() then begins at offset 96.
void ForkedLockServerPeer::clearCalls() {
    struct stat st;
    from_ = stat(record_.c_str(), &st) == 0 ? long(st.st_size) : 0;
}

// ---- The connection installed through the hook --------------------------------------

namespace {

// Every operation records the request, clears the result and asks the
// script; a Close answer fails the exchange.
class ScriptedConnection : public flmConnectionInfo {
public:
    ScriptedConnection(const char *host, std::shared_ptr<ScopedLocalLockServer::State> state)
        : flmConnectionInfo(host), state_(std::move(state)) {}

    // Does in process what serveClients does over a socket, without packing: the script gets the
    // caller's own structs. No lock is held around the script, so one used from several threads
    // must guard its own state.
    template <class Result, class Request>
    int run(fnmDizMsgType type, Result *result, Request *request) {
        state_->calls.add(type, request);
        memset(result, 0, sizeof *result);
        return state_->answer(type, request, result) == LockAction::Reply ? flmRcOK : flmRcCommErr;
    }

    // Each override pairs a message type with the structs of its signature. The pairing matters,
    // because describeCall chooses its cast by the type alone.
    int begintrans(flmProtBeginTransStat *r, flmProtBeginTransArg *q) override {
        return run(fnmDizMsgLsBeginTrans, r, q);
    }
    int killls(flmStat *r, flmProt_kill_ls_arg *q) override { return run(fnmDizMsgLsKillLS, r, q); }
    int endtrans(flmTmStmpInfo *r, flmProtEndTransArg *q) override {
        return run(fnmDizMsgLsEndTrans, r, q);
    }
    int lock2(flmStat *r, flmProtLockArg *q) override { return run(fnmDizMsgLsLock2, r, q); }
    int lock1(flmTmStmpInfo *r, flmProtLockArg *q) override { return run(fnmDizMsgLsLock1, r, q); }
    int downgrade(flmTmStmpInfo *r, flmProtEndTransArg *q) override {
        return run(fnmDizMsgLsDowngrade, r, q);
    }
    int unlock2(flmStat *r, flmProtLockArg *q) override { return run(fnmDizMsgLsUnlock2, r, q); }
    int initconn(flmInitConnStat *r, flmInitConnArg *q) override {
        return run(fnmDizMsgLsInitConn, r, q);
    }
    int setlstime(flmTmStmpInfo *r, flmProtEndTransArg *q) override {
        return run(fnmDizMsgLsSetLSTime, r, q);
    }
    int getlstime(flmTmStmpInfo *r, flmProtEndTransArg *q) override {
        return run(fnmDizMsgLsGetLSTime, r, q);
    }
    int getocstat(flmTmStmpInfo *r, flmProtTmStmpArg *q) override {
        return run(fnmDizMsgLsGetOCStat, r, q);
    }
    // This takes a flmProtBeginTransArg like begintrans, but describeCall reads those words only
    // for BeginTrans, so here just the type is recorded.
    int registerfd(flmProtBeginTransStat *r, flmProtBeginTransArg *q) override {
        return run(fnmDizMsgLsRegisterFd, r, q);
    }
    int norecoverfd(flmProtBeginTransStat *r, flmProtBeginTransArg *q) override {
        return run(fnmDizMsgLsNoRecoverFd, r, q);
    }
    int probe(flmStat *r, flmProtLockArg *q) override { return run(fnmDizMsgLsProbe, r, q); }
    int probetrans(flmStat *r, flmRsrcOwnersArg *q) override {
        return run(fnmDizMsgLsProbeTrans, r, q);
    }
    int getreadonlytransinfo(flmRsrcOwnerLst *r, flmProtBeginTransArg *q) override {
        return run(fnmDizMsgLsGetReadOnlyTransInfo, r, q);
    }
    int startresync(flmStat *r, flmStartResyncArg *q) override {
        return run(fnmDizMsgLsStartResync, r, q);
    }
    int resyncdb(flmStat *r, flmResyncDBArg *q) override { return run(fnmDizMsgLsResyncDB, r, q); }
    int getlockstat2(flmLockStat *r, flmLockStatArg *q) override {
        return run(fnmDizMsgLsGetLockStat2, r, q);
    }
    int getrsrcowners2(flmRsrcOwnerLst *r, flmRsrcOwnersArg *q) override {
        return run(fnmDizMsgLsGetRsrcOwners2, r, q);
    }
    int releasebyuserid(flmStat *r, flmProtEndTransArg *q) override {
        return run(fnmDizMsgLsReleaseByUserId, r, q);
    }
    int getrsvowners(flmRsvOwners *r, flmRsvOwnersArg *q) override {
        return run(fnmDizMsgLsGetRsvOwners, r, q);
    }
    int gettransinfo2(flmRsrcOwnerLst *r, flmRsrcOwnersArg *q) override {
        return run(fnmDizMsgLsGetTransInfo2, r, q);
    }
    int getwaiters2(flmLockStat *r, flmLockStatArg *q) override {
        return run(fnmDizMsgLsGetWaiters2, r, q);
    }
    int systime(flm_sys_time_t *r, flm_sys_time_arg *q) override {
        return run(fnmDizMsgLsSysTime, r, q);
    }
    int release2(flmStat *r, flmProtLockArg *q) override { return run(fnmDizMsgLsRelease2, r, q); }
    int reserve2(flmStat *r, flmProtLockArg *q) override { return run(fnmDizMsgLsReserve2, r, q); }
    int unlockoc(flmTmStmpInfo *r, flmProtLockArg *q) override {
        return run(fnmDizMsgLsUnlockOC, r, q);
    }
    // From here to the end of the overrides, describeCall knows none of the types, so a test sees
    // that the calls were made but not their arguments.
    int vpcreatefile(flmVpRetval *r, flmVpCreateFileRequest *q) override {
        return run(fnmDizMsgLsVpCreateFile, r, q);
    }
    int vpdeletefile(flmVpRetval *r, flmVpViewIdRequest *q) override {
        return run(fnmDizMsgLsVpDeleteFile, r, q);
    }
    int vpgetview(flmVpGetViewRetval *r, flmVpGetViewRequest *q) override {
        return run(fnmDizMsgLsVpGetView, r, q);
    }
    int vpnewinvite(flmVpGetViewRetval *r, flmVpViewIdRequest *q) override {
        return run(fnmDizMsgLsVpNewInvite, r, q);
    }
    int vpcommitinvite(flmVpRetval *r, flmVpCommitInviteRequest *q) override {
        return run(fnmDizMsgLsVpCommitInvite, r, q);
    }
    int vpabortinvite(flmVpRetval *r, flmVpViewIdRequest *q) override {
        return run(fnmDizMsgLsVpAbortInvite, r, q);
    }
    int vpcheckviewid(flmVpRetval *r, flmVpViewIdRequest *q) override {
        return run(fnmDizMsgLsVpCheckViewId, r, q);
    }
    int vpupdatesync(flmVpRetval *r, flmVpViewArgRequest *q) override {
        return run(fnmDizMsgLsVpUpdateSync, r, q);
    }
    int getversionlist(flmVersionList *r, flmGetVersionListRequest *q) override {
        return run(fnmDizMsgLsGetVersionList, r, q);
    }
    int serverid(flmServerIDStat *r, flm_sys_time_arg *q) override {
        return run(fnmDizMsgLsServerId, r, q);
    }

private:
    // Shared ownership keeps the script and the calls alive for a connection that outlasts its
    // ScopedLocalLockServer.
    std::shared_ptr<ScopedLocalLockServer::State> state_;
};

// The hook is a plain function: it reaches the live script through this.
std::shared_ptr<ScopedLocalLockServer::State> activeLocal;

}  // namespace

ScopedLocalLockServer::ScopedLocalLockServer(LockAnswer answer)
    : previous_(flmLocalConnFunction), state_(std::make_shared<State>()) {
    flmProcessInit();
    state_->answer = std::move(answer);
    // The script is in place before the hook is installed, so make() finds it from its first call.
    // The earlier hook was saved in the initializer list, before this overwrites it.
    activeLocal = state_;
    flmLocalConnFunction = &ScopedLocalLockServer::make;
}

ScopedLocalLockServer::~ScopedLocalLockServer() {
    // The hook is put back before the script is let go, so new connections go to the earlier hook
    // again.
    flmLocalConnFunction = previous_;
    activeLocal.reset();
}

flmConnectionInfo *ScopedLocalLockServer::make(const char *host) {
    // Without a live script there is no connection to give. Otherwise the new object passes to the
    // caller, as nothing here keeps or deletes it.
    if (!activeLocal) return nullptr;
    activeLocal->made++;
    return new ScriptedConnection(host, activeLocal);
}

}  // namespace fvtest
