// The scripted data server of the data-server client's tests (diz_peer.h).
#include "diz_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

#include "fileaccess/fnm_file.h"
#include "messaging/fnm_pack.h"
#include "platform/fcm.h"
#include "platform/fos.h"
#include "socket_io.h"

namespace fvtest {

namespace {

// Runs a framed-message server on one thread: serve() polls the listener and its clients, unpacks
// one request at a time, logs it as a DizCall, asks the script for an action, then sends, holds or
// withholds the reply. The test's thread shares the script, the call log and the held answers with
// it under mutex_. The script runs with that mutex held, so it must not call setAnswer(), calls(),
// waitHeld() or releaseHeld() on the same peer, which would lock it twice.
DizCall record(uint32_t type, int connection, const fnmAllPossibleRequests &r) {
    DizCall call;
    call.type = type;
    call.connection = connection;
    auto text = [](const char *s) { return std::string(s != nullptr ? s : ""); };
    switch (type) {
    case fnmDizMsgKill: call.mode = r.kill.mode; break;
    case fnmDizMsgOpen:
        call.path = text(r.open.path);
        call.partitionId = r.open.partitionId;
        call.credentialLength = r.open.credential.length;
        // Copied by length, not as a C string, so zero bytes inside the data survive.
        if (r.open.openInfo.data != nullptr)
            call.openInfo.assign(r.open.openInfo.data, r.open.openInfo.length);
        break;
    case fnmDizMsgRead:
        call.handle = r.read.handle;
        // The high word is widened before the shift, since shifting a 32-bit value by 32 is
        // undefined; high 1 and low 2 give 0x100000002.
        call.offset = (uint64_t(r.read.offsetHigh) << 32) | r.read.offsetLow;
        call.count = r.read.count;
        call.partitionId = r.read.partitionId;
        call.credentialLength = r.read.credential.length;
        break;
    case fnmDizMsgWriteNoView:
    case fnmDizMsgWrite:
    case fnmDizMsgResyncWrite:
        call.handle = r.write.handle;
        call.offset = (uint64_t(r.write.offsetHigh) << 32) | r.write.offsetLow;
        call.count = r.write.data.length;
        call.partitionId = r.write.partitionId;
        call.credentialLength = r.write.credential.length;
        break;
    case fnmDizMsgClose:
    case fnmDizMsgSync:
    case fnmDizMsgGetSize:
    case fnmDizMsgGetMode:
        call.handle = r.handle.handle;
        call.partitionId = r.handle.partitionId;
        call.credentialLength = r.handle.credential.length;
        break;
    case fnmDizMsgRemove: call.path = text(r.remove.path); break;
    case fnmDizMsgRename: call.path = text(r.rename.oldPath); break;
    case fnmDizMsgExists: call.path = text(r.exists.path); break;
    case fnmDizMsgListDir: call.path = text(r.listDir.path); break;
    case fnmDizMsgStartResync: call.path = text(r.startResync.sourcePath); break;
    case fnmDizMsgPurgeProcess:
        call.path = text(r.purge.host);
        call.pid = r.purge.pid;
        break;
    case fnmDizMsgVpCreateFile:
    case fnmDizMsgVpCommitInvite:
    case fnmDizMsgVpUpdateSync:
        call.partitionId = r.vpViewArg.partitionId;
        call.mode = r.vpViewArg.sync;
        call.sequence = r.vpViewArg.view.id.sequence;
        break;
    case fnmDizMsgVpDeleteFile:
    case fnmDizMsgVpNewInvite:
    case fnmDizMsgVpAbortInvite:
        call.partitionId = r.vpViewId.partitionId;
        call.sequence = r.vpViewId.viewId.sequence;
        break;
    case fnmDizMsgVpGetView: call.partitionId = r.vpGetView.partitionId; break;
    default: break;
    }
    return call;
}

}  // namespace

DizAction defaultDizAnswer(DizExchange &exchange) {
    auto *reply = static_cast<fnmAllPossibleRequests *>(exchange.reply);
    auto *request = static_cast<const fnmAllPossibleRequests *>(exchange.request);
    switch (exchange.type) {
    case fnmDizMsgConnect:
        reply->connectResult.lowVersion = 3;
        reply->connectResult.highVersion = 3;
        break;
    case fnmDizMsgKill: reply->stopResult.status = 1; break;
    case fnmDizMsgOpen: reply->openResult.handle = 7; break;
    case fnmDizMsgRead: {
        const uint32_t count = request->read.count;
        const uint64_t offset = (uint64_t(request->read.offsetHigh) << 32) | request->read.offsetLow;
        reply->readResult.count = int32_t(count);
        reply->readResult.data.length = count;
        // Asks for at least one byte, so a read of 0 does not depend on what an allocation of size
        // 0 returns.
        reply->readResult.data.data = static_cast<char *>(fosMalloc(count > 0 ? count : 1));
        // The pattern follows the file offset, not the position in the reply: offset 254 with
        // count 4 gives 254, 255, 0, 1.
        for (uint32_t i = 0; i < count; ++i)
            reply->readResult.data.data[i] = char((offset + i) & 0xFF);
        break;
    }
    case fnmDizMsgWriteNoView: return DizAction::Silent;
    default: break;
    }
    return DizAction::Reply;
}

DizServerPeer::DizServerPeer(DizAnswer answer, const char *address)
    : listener_(address), answer_(std::move(answer)) {
    fnmProcessInit();
    thread_ = std::thread([this] { serve(); });
}

DizServerPeer::~DizServerPeer() {
    // The wake ends the endless poll in serve(), without which join() would not return; the join
    // must precede the destruction of the members the thread uses.
    listener_.wake("data-server peer");
    thread_.join();
}

void DizServerPeer::setAnswer(DizAnswer answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = std::move(answer);
}

std::vector<DizCall> DizServerPeer::calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

std::vector<DizCall> DizServerPeer::calls(uint32_t type) const {
    // calls() locks and returns a copy, so the filter runs unlocked; locking here too would take
    // the mutex twice.
    std::vector<DizCall> all = calls();
    std::vector<DizCall> some;
    for (const DizCall &c : all)
        if (c.type == type) some.push_back(c);
    return some;
}

bool DizServerPeer::waitHeld(size_t n) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
        {
            // The lock ends with this block: serve() needs it to add held answers, so sleeping
            // with it would keep the count from growing.
            std::lock_guard<std::mutex> lock(mutex_);
            if (held_.size() >= n) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

void DizServerPeer::releaseHeld(bool reverse) {
    // Kept through the sends, so these bytes cannot mix with a reply serve() sends on the same
    // connection, and serve() cannot close a descriptor midway.
    std::lock_guard<std::mutex> lock(mutex_);
    if (reverse) std::reverse(held_.begin(), held_.end());
    for (const Held &h : held_)
        if (!sendFully(h.fd, h.bytes.data(), h.bytes.size()))
            ADD_FAILURE() << "the data-server peer cannot send a held answer";
    held_.clear();
}

void DizServerPeer::serve() {
    // The codec reports through the current session: the peer has its own.
    fcmThreadInit();
    fcmSession *session = fcmSessionCreate(fcmComponentParamEnd);
    fcmSessionCurrentSet(session);
    auto in = std::make_unique<CPackageBufferIn>();
    auto out = std::make_unique<CPackageBuffer>();
    auto request = std::make_unique<fnmAllPossibleRequests>();
    auto reply = std::make_unique<fnmAllPossibleRequests>();
    struct Client {
        int fd;
        int number;
    };
    std::vector<Client> clients;

    // Packs one message into out: false when it cannot be packed.
    auto pack = [&](uint32_t type, void *message) {
        fnmPackInit(out.get());
        return Package_Msg(*out, fnmDizMsgType(type), message) == 0;
    };

    // One message from a client: false when the connection is to be dropped.
    auto serveOne = [&](const Client &client) {
        uint8_t header[fnmFrameHeaderSize];
        if (!readFully(client.fd, header, sizeof header)) return false;
        const uint32_t type = bigEndian(header + fnmFrameOffsetType);
        const uint32_t length = bigEndian(header + fnmFrameOffsetBodyLength);
        // The length comes off the wire, so it is bounded before it decides how much is read into
        // in->body.
        if (length > fnmPackageAreaSize) return false;
        fnmUnpackInit(in.get(), type, length);
        if (length > 0 && !readFully(client.fd, in->body, length)) return false;
        // Cleared so that freeing after a failed unpack does not meet pointers left from the
        // previous request.
        memset(request.get(), 0, sizeof *request);
        if (Unpackage_Msg(*in, request.get()) != 0) {
            ADD_FAILURE() << "the data-server peer cannot unpack type " << type;
            fnmFreeMsg(fnmDizMsgType(type), request.get());
            return false;
        }
        memset(reply.get(), 0, sizeof *reply);
        // Taken after the reads, so a client that sends slowly does not keep the test out of
        // calls() or setAnswer().
        std::lock_guard<std::mutex> lock(mutex_);
        // Logged before the script runs, so requests that are then dropped or left unanswered
        // appear too; record() copies the strings because the request is freed below.
        calls_.push_back(record(type, client.number, *request));
        DizExchange exchange;
        exchange.type = type;
        exchange.connection = client.number;
        exchange.request = request.get();
        exchange.reply = reply.get();
        const DizAction action = answer_(exchange);
        fnmFreeMsg(fnmDizMsgType(type), request.get());
        bool keep = true;
        if (action == DizAction::Reply || action == DizAction::Hold) {
            // Heartbeats go out at once even for Hold; only the reply itself waits. They come
            // before the reply is packed because both use the buffer out.
            for (int i = 0; keep && i < exchange.heartbeats; ++i)
                keep = pack(fnmDizMsgHeartBeat, nullptr) &&
                       sendFully(client.fd, out->data, size_t(out->used));
            if (keep && !pack(type + 1, reply.get())) {
                ADD_FAILURE() << "the data-server peer cannot pack type " << type + 1;
                keep = false;
            }
            if (keep && action == DizAction::Reply)
                keep = sendFully(client.fd, out->data, size_t(out->used));
            // The bytes are copied because the next message overwrites out.
            if (keep && action == DizAction::Hold)
                held_.push_back({client.fd, std::vector<uint8_t>(out->data, out->data + out->used)});
        } else if (action == DizAction::Close) {
            keep = false;
        }
        // Reached for each action, so heap parts a script put into a reply it then chose not to
        // send are released too.
        fnmFreeMsg(fnmDizMsgType(type + 1), reply.get());
        return keep;
    };

    int accepted = 0;
    for (;;) {
        // Rebuilt each round as clients come and go: slot 0 is the wake descriptor, slot 1 the
        // listener, and clients start at slot 2.
        std::vector<pollfd> fds = {{listener_.wakeFd(), POLLIN, 0}, {listener_.fd(), POLLIN, 0}};
        for (const Client &c : clients) fds.push_back({c.fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0) continue;
        // Tested first, so a stop wins over requests ready in the same round.
        if (fds[0].revents != 0) break;
        // Accepting precedes the closes below, so a new descriptor cannot reuse a number still
        // listed in fds.
        if (fds[1].revents & POLLIN) {
            int c = accept(listener_.fd(), nullptr, nullptr);
            if (c >= 0) {
                // Numbers come from a running count, not from the size of clients: after
                // connections 1 and 2 the next is 3, even if 1 has closed.
                clients.push_back({c, ++accepted});
                connections_++;
            }
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            // Looked up by descriptor because an erase earlier in this round shifts the positions
            // in clients away from those in fds.
            auto it = std::find_if(clients.begin(), clients.end(),
                                   [&](const Client &c) { return c.fd == fds[i].fd; });
            if (!serveOne(*it)) {
                std::lock_guard<std::mutex> lock(mutex_);
                // Held answers go before the close: the system may give the same descriptor number
                // to a later connection, and releaseHeld() would send them there.
                held_.erase(std::remove_if(held_.begin(), held_.end(),
                                           [&](const Held &h) { return h.fd == fds[i].fd; }),
                            held_.end());
                close(fds[i].fd);
                clients.erase(it);
            }
        }
    }
    for (const Client &c : clients) close(c.fd);
    // Detached first, so the thread's current session does not point at a destroyed one.
    fcmSessionCurrentSet(nullptr);
    fcmSessionDestroy(session);
}

}  // namespace fvtest
