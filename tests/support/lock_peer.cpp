// Scripted lock servers for the lock client's tests (lock_peer.h): the
// loopback peer, the local-connection hook and the record of requests.
#include "lock_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "messaging/fnm_pack.h"
#include "socket_io.h"
#include "platform/fcm.h"
#include "platform/fos.h"
#include "transactions/flm.h"

namespace fvtest {

namespace {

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

std::atomic<uint32_t> nextTransaction{1};

}  // namespace

LockAction defaultLockAnswer(uint32_t type, const void *, void *reply) {
    if (type == fnmDizMsgLsInitConn) {
        auto *stat = static_cast<flmInitConnStat *>(reply);
        stat->level = flmServerProtocolLevel;
        stat->check = flmInitConnCheckWord(flmServerProtocolLevel);
    } else if (type == fnmDizMsgLsBeginTrans) {
        static_cast<flmProtBeginTransStat *>(reply)->tranId = (nextTransaction++ << 16) | 1;
    }
    return LockAction::Reply;
}

// ---- Calls ---------------------------------------------------------------------------

void LockCalls::add(uint32_t type, const void *request) {
    LockCall call;
    call.type = type;
    if (isLockRequest(type)) {
        auto *r = static_cast<const flmProtLockArg *>(request);
        call.partition = r->request;
        call.tranId = r->tranId;
        call.userId = r->userId;
        call.wait = r->waitTime;
        if (r->entries != nullptr) call.entries.assign(r->entries, r->entries + r->count);
    } else if (isEndTransRequest(type)) {
        auto *r = static_cast<const flmProtEndTransArg *>(request);
        call.words.assign(r->head, r->head + 4);
        if (r->words != nullptr) call.words.insert(call.words.end(), r->words, r->words + r->count);
    } else if (type == fnmDizMsgLsResyncDB) {
        auto *r = static_cast<const flmResyncDBArg *>(request);
        call.words.assign(r->words, r->words + 4);
    } else if (type == fnmDizMsgLsBeginTrans) {
        auto *r = static_cast<const flmProtBeginTransArg *>(request);
        call.words.assign(r->head, r->head + 3);
        call.words.insert(call.words.end(), r->tail, r->tail + 3);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
}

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
    flmProcessInit();
    thread_ = std::thread([this] { serve(); });
}

LockServerPeer::~LockServerPeer() {
    listener_.wake("lock-server peer");
    thread_.join();
}

void LockServerPeer::setAnswer(LockAnswer answer) {
    std::lock_guard<std::mutex> lock(answerMutex_);
    answer_ = std::move(answer);
}

LockAction LockServerPeer::answer(uint32_t type, const void *request, void *reply) {
    std::lock_guard<std::mutex> lock(answerMutex_);
    return answer_(type, request, reply);
}

void LockServerPeer::serve() {
    // The codec reports through the current session: the peer has its own.
    fcmThreadInit();
    fcmSession *session = fcmSessionCreate(fcmComponentParamEnd);
    fcmSessionCurrentSet(session);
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
        if (length > fnmPackageAreaSize) return false;
        fnmUnpackInit(in.get(), type, length);
        if (length > 0 && !readFully(fd, in->body, length)) return false;
        memset(request.get(), 0, sizeof *request);
        if (Unpackage_Msg(*in, request.get()) != 0) {
            ADD_FAILURE() << "the lock-server peer cannot unpack type " << type;
            fnmFreeMsg(fnmDizMsgType(type), request.get());
            return false;
        }
        calls_.add(type, request.get());
        memset(reply.get(), 0, sizeof *reply);
        LockAction action = answer(type, request.get(), reply.get());
        fnmFreeMsg(fnmDizMsgType(type), request.get());
        bool keep = true;
        if (action == LockAction::Reply) {
            fnmPackInit(out.get());
            keep = Package_Msg(*out, fnmDizMsgType(type + 1), reply.get()) == 0 &&
                   sendFully(fd, out->data, size_t(out->used));
        } else {
            keep = false;
        }
        fnmFreeMsg(fnmDizMsgType(type + 1), reply.get());
        return keep;
    };

    for (;;) {
        std::vector<pollfd> fds = {{listener_.wakeFd(), POLLIN, 0}, {listener_.fd(), POLLIN, 0}};
        for (int c : clients) fds.push_back({c, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0) continue;
        if (fds[0].revents != 0) break;
        if (fds[1].revents & POLLIN) {
            int c = accept(listener_.fd(), nullptr, nullptr);
            if (c >= 0) {
                clients.push_back(c);
                connections_++;
            }
        }
        for (size_t i = 2; i < fds.size(); ++i) {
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

// ---- The connection installed through the hook --------------------------------------

namespace {

// Every operation records the request, clears the result and asks the
// script; a Close answer fails the exchange.
class ScriptedConnection : public flmConnectionInfo {
public:
    ScriptedConnection(const char *host, std::shared_ptr<ScopedLocalLockServer::State> state)
        : flmConnectionInfo(host), state_(std::move(state)) {}

    template <class Result, class Request>
    int run(fnmDizMsgType type, Result *result, Request *request) {
        state_->calls.add(type, request);
        memset(result, 0, sizeof *result);
        return state_->answer(type, request, result) == LockAction::Reply ? flmRcOK : flmRcCommErr;
    }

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
    std::shared_ptr<ScopedLocalLockServer::State> state_;
};

// The hook is a plain function: it reaches the live script through this.
std::shared_ptr<ScopedLocalLockServer::State> activeLocal;

}  // namespace

ScopedLocalLockServer::ScopedLocalLockServer(LockAnswer answer)
    : previous_(flmLocalConnFunction), state_(std::make_shared<State>()) {
    flmProcessInit();
    state_->answer = std::move(answer);
    activeLocal = state_;
    flmLocalConnFunction = &ScopedLocalLockServer::make;
}

ScopedLocalLockServer::~ScopedLocalLockServer() {
    flmLocalConnFunction = previous_;
    activeLocal.reset();
}

flmConnectionInfo *ScopedLocalLockServer::make(const char *host) {
    if (!activeLocal) return nullptr;
    activeLocal->made++;
    return new ScriptedConnection(host, activeLocal);
}

}  // namespace fvtest
