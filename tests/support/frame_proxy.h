// A TCP proxy on loopback between the kernel's clients and a server of the
// framed protocol, for tests of what a lost message does: it forwards
// every connection both ways and, while armed, counts the frames clients
// send; at the chosen one it drops it (and everything after it on that
// connection: the client waits in vain), cuts it short (half of it, then
// both sides closed), or has the server killed before it is forwarded
// (the test's callback kills and restarts the server, or kills the client
// that sent it). One fault per arming.
#ifndef FV_TESTS_SUPPORT_FRAME_PROXY_H
#define FV_TESTS_SUPPORT_FRAME_PROXY_H

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fvtest {

enum class FrameFault { None, Drop, Cut, KillServer };

const char *frameFaultName(FrameFault fault);

// Whether the proxy counts: a word another process may set (it lives in
// memory shared across fork).
struct FrameProxyArm {
    std::atomic<int> armed{0};
};
// An arm in an anonymous shared mapping, for a proxy whose client is a
// forked child; free with freeSharedArm.
FrameProxyArm *newSharedArm();
void freeSharedArm(FrameProxyArm *arm);

class FrameProxy {
public:
    // Forwards to 127.0.0.1:serverPort; counts while *arm is set.
    FrameProxy(uint16_t serverPort, FrameProxyArm *arm);
    ~FrameProxy();
    FrameProxy(const FrameProxy &) = delete;
    FrameProxy &operator=(const FrameProxy &) = delete;

    uint16_t port() const { return port_; }
    // The fault at the n-th counted frame (1 for the first); kill is
    // called for KillServer, from the proxy's thread. With a type (one of
    // fnmDizMsgType) only the frames of that type are counted.
    void setFault(FrameFault fault, int n, std::function<void()> kill = nullptr,
                  int type = -1);
    // Frames counted since the last setFault, and whether the fault hit.
    int counted() const { return counted_.load(); }
    bool faulted() const { return faulted_.load(); }
    // Closes every connection (a fault's dropped one too).
    void closeAll();
    // Holds the proxy's thread still while the lock lives: it then holds no
    // lock of the memory allocator, so this process may fork a child that
    // allocates.
    std::unique_lock<std::mutex> quiet();

private:
    struct Link {
        int client = -1, server = -1;
        std::vector<uint8_t> frame;  // the client's frame being gathered
        uint32_t need = 0;           // bytes of it still to come
        bool blackHole = false;      // dropped: nothing more is forwarded
    };
    void run();
    void fromClient(Link &link, const uint8_t *bytes, size_t n);
    void close(Link &link);

    FrameProxyArm *arm_;
    uint16_t serverPort_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::mutex mutex_;
    std::condition_variable started_;
    bool running_ = false;
    std::vector<Link> links_;
    FrameFault fault_ = FrameFault::None;
    int faultAt_ = 0;
    int faultType_ = -1;  // the type counted, or -1 for every frame
    std::function<void()> kill_;
    std::atomic<int> counted_{0};
    std::atomic<bool> faulted_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace fvtest

#endif
