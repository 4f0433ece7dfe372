// The fault-injecting proxy of the framed protocol (frame_proxy.h).
#include "frame_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "messaging/fnm_frame.h"

namespace fvtest {

namespace {

// Relays loopback TCP connections through one thread and spoils a chosen client frame when asked.
// The thread polls the listener and both sockets of its links; client bytes are gathered into
// whole frames, which are counted while armed and then forwarded or faulted, while server bytes
// pass on unparsed. The links and fault settings are shared with the test's threads under mutex_,
// which the thread lets go while it waits in poll().
uint32_t bigEndianAt(const uint8_t *p) {
    // Widened before the shift, as a byte promotes to int and 0x80 or more would reach its sign
    // bit; 00 00 01 02 gives 258.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Loops because send() may take only part of the bytes. MSG_NOSIGNAL makes a peer that has gone a
// false result instead of a SIGPIPE.
bool sendAll(int fd, const uint8_t *bytes, size_t n) {
    while (n > 0) {
        const ssize_t sent = send(fd, bytes, n, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes += sent;
        n -= size_t(sent);
    }
    return true;
}

}  // namespace

const char *frameFaultName(FrameFault fault) {
    switch (fault) {
    case FrameFault::Drop: return "dropped";
    case FrameFault::Cut: return "cut short";
    case FrameFault::KillServer: return "its server killed";
    default: return "none";
    }
}

FrameProxyArm *newSharedArm() {
    void *at = mmap(nullptr, sizeof(FrameProxyArm), PROT_READ | PROT_WRITE,
                    MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    // Constructed in the mapping itself, so that a child forked later shares this very word. With
    // the null of a failed mapping a FrameProxy forwards but never counts.
    return at == MAP_FAILED ? nullptr : new (at) FrameProxyArm;
}

void freeSharedArm(FrameProxyArm *arm) {
    if (arm != nullptr) munmap(arm, sizeof *arm);
}

FrameProxy::FrameProxy(uint16_t serverPort, FrameProxyArm *arm)
    : arm_(arm), serverPort_(serverPort) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is left 0, so the system picks a free port, read back below. On failure port()
    // stays 0 and no thread is started.
    if (bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        listen(listener_, 64) != 0 || pipe(wake_) != 0)
        return;
    socklen_t length = sizeof a;
    getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &length);
    port_ = ntohs(a.sin_port);
    // Started when its thread has taken all it takes outside the mutex, so
    // that quiet() holds it still from the first fork on.
    std::unique_lock<std::mutex> lock(mutex_);
    thread_ = std::thread([this] { run(); });
    started_.wait(lock, [this] { return running_; });
}

FrameProxy::~FrameProxy() {
    stop_ = true;
    // Wakes poll() at once instead of after its timeout of up to 200 ms. The join comes before the
    // closing, as the thread uses the sockets until then.
    if (wake_[1] >= 0) (void)!write(wake_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
    closeAll();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void FrameProxy::setFault(FrameFault fault, int n, std::function<void()> kill, int type) {
    std::lock_guard<std::mutex> lock(mutex_);
    fault_ = fault;
    faultAt_ = n;
    faultType_ = type;
    kill_ = std::move(kill);
    // Counting restarts and the one-shot fault may hit again, so n is relative to this call.
    counted_ = 0;
    faulted_ = false;
}

void FrameProxy::closeAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Link &link : links_) close(link);
    links_.clear();
}

void FrameProxy::close(Link &link) {
    if (link.client >= 0) ::close(link.client);
    if (link.server >= 0) ::close(link.server);
    link.client = link.server = -1;
}

// Called with mutex_ held. TCP keeps no message boundaries, so a call may bring part of a frame or
// several: a 10-byte body arriving as 4 and then 6 bytes takes need from 10 to 6 to 0, and only
// then is the frame handled. A body length of 0 completes with the header.
void FrameProxy::fromClient(Link &link, const uint8_t *bytes, size_t n) {
    while (n > 0 && link.client >= 0) {
        // The header first, then the body it announces.
        if (link.frame.size() < size_t(fnmFrameHeaderSize)) {
            const size_t take = std::min(n, size_t(fnmFrameHeaderSize) - link.frame.size());
            link.frame.insert(link.frame.end(), bytes, bytes + take);
            bytes += take;
            n -= take;
            if (link.frame.size() < size_t(fnmFrameHeaderSize)) return;
            link.need = bigEndianAt(link.frame.data() + fnmFrameOffsetBodyLength);
        }
        const size_t take = std::min<size_t>(n, link.need);
        link.frame.insert(link.frame.end(), bytes, bytes + take);
        bytes += take;
        n -= take;
        link.need -= uint32_t(take);
        if (link.need > 0) return;
        // A whole frame.
        std::vector<uint8_t> frame;
        frame.swap(link.frame);
        if (link.blackHole) continue;
        const bool counts =
            faultType_ < 0 || bigEndianAt(frame.data() + fnmFrameOffsetType) == uint32_t(faultType_);
        // Counting stops once the fault has hit, so counted() then stays at the n given to
        // setFault().
        if (arm_ != nullptr && arm_->armed.load() != 0 && !faulted_ && counts) {
            if (++counted_ == faultAt_ && fault_ != FrameFault::None) {
                faulted_ = true;
                switch (fault_) {
                // This continues the outer loop: later frames are still gathered, then thrown away
                // at the blackHole test.
                case FrameFault::Drop: link.blackHole = true; continue;
                case FrameFault::Cut:
                    sendAll(link.server, frame.data(), frame.size() / 2);
                    close(link);
                    return;
                case FrameFault::KillServer:
                    // mutex_ is held by this thread, so the callback must not call setFault(),
                    // closeAll() or quiet(), which would lock it again.
                    if (kill_) kill_();
                    close(link);
                    return;
                default: break;
                }
            }
        }
        if (!sendAll(link.server, frame.data(), frame.size())) close(link);
    }
}

// The caller must let the lock go before it calls setFault() or closeAll() or destroys the proxy,
// since these need the mutex too.
std::unique_lock<std::mutex> FrameProxy::quiet() { return std::unique_lock<std::mutex>(mutex_); }

void FrameProxy::run() {
    // Memory is taken and given back only under the mutex (quiet()): the
    // poll list keeps its storage from round to round.
    std::vector<uint8_t> buffer(1 << 16);
    std::vector<pollfd> polled;
    polled.reserve(64);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = true;
    }
    started_.notify_all();
    while (!stop_) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            polled.clear();
            polled.push_back({wake_[0], POLLIN, 0});
            polled.push_back({listener_, POLLIN, 0});
            for (const Link &link : links_) {
                polled.push_back({link.client, POLLIN, 0});
                // Once a dropped link's server has closed, this is -1, which poll() ignores.
                polled.push_back({link.server, POLLIN, 0});
            }
        }
        if (poll(polled.data(), nfds_t(polled.size()), 200) <= 0) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        if (polled[1].revents & POLLIN) {
            const int client = accept(listener_, nullptr, nullptr);
            if (client >= 0) {
                Link link;
                link.client = client;
                link.server = socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_port = htons(serverPort_);
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                int one = 1;
                setsockopt(link.server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                setsockopt(link.client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                // A new link is not in this round's poll list; its first bytes are read in the
                // next.
                if (connect(link.server, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
                    close(link);
                else
                    links_.push_back(link);
            }
        }
        for (size_t i = 2; i + 1 < polled.size(); i += 2) {
            // The links are as they were polled: none is added or removed
            // but here, under the mutex.
            Link &link = links_[(i - 2) / 2];
            if (link.client < 0) continue;
            if (polled[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t got = recv(link.client, buffer.data(), buffer.size(), 0);
                if (got <= 0) close(link);
                else fromClient(link, buffer.data(), size_t(got));
            }
            // The client is tested again because handling its bytes just above may have closed the
            // link.
            if (link.client >= 0 && (polled[i + 1].revents & (POLLIN | POLLHUP | POLLERR))) {
                const ssize_t got = recv(link.server, buffer.data(), buffer.size(), 0);
                // A dropped link stays open and silent: its client waits.
                if (got <= 0) {
                    if (!link.blackHole) {
                        close(link);
                    } else {
                        ::close(link.server);
                        link.server = -1;
                    }
                } else if (!link.blackHole && !sendAll(link.client, buffer.data(), size_t(got))) {
                    close(link);
                }
            }
        }
        // Closed links leave the list.
        std::vector<Link> open;
        // Only the client's socket decides: a dropped link without a server stays, so that its
        // client goes on waiting.
        for (Link &link : links_)
            if (link.client >= 0) open.push_back(link);
        links_.swap(open);
    }
}

}  // namespace fvtest
