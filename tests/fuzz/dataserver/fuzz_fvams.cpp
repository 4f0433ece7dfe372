// libFuzzer target over the data server's network input. The server is the
// data server program's own (fvamsRun, in a thread of this process, on a
// free loopback port), serving a root in a temporary directory beside
// another directory it must never touch. The input is a script played on
// up to four TCP connections to it:
//   byte 0: the number of connections, 1 + (byte & 3);
//   then steps, each a byte whose low two bits pick the connection and
//   whose next two bits say what happens:
//     0  raw bytes: a count byte n, then n bytes sent as they are;
//     1  a frame: a type byte (a data-server request, or one of a few types
//        no data server serves), a two-byte big-endian body length (taken
//        modulo 4096), then that many body bytes;
//     2  the connection is closed;
//     3  what the connection has received so far is read away.
// Every "/tmp/fvamsfuzz-@@@@@@" in what is sent becomes the temporary
// directory's name (as long), so that seeds name the served root. At the
// end every connection closes its sending side and reads until the server
// closes it. The server must stay within its memory, close every
// connection, and leave the directory beside its root as it was.
#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "fvams/fvams_server.h"
#include "fvams_script.h"
#include "messaging/fnm_frame.h"

namespace {

using fvamsfuzz::kPlaceholder;
const int kEndWaitMs = 10000;

std::string gDir;  // same length as kPlaceholder
uint16_t gPort = 0;

int64_t nowMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

uint32_t typeOf(uint8_t b) { return fvamsfuzz::kTypes[b % fvamsfuzz::kTypeCount]; }

std::string header(uint32_t type, uint32_t length) {
    unsigned char h[fnmFrameHeaderSize] = {fnmFrameMagic, fnmFrameVersion};
    for (int i = 0; i < 4; ++i) {
        h[fnmFrameOffsetType + i] = uint8_t(type >> (24 - 8 * i));
        h[fnmFrameOffsetBodyLength + i] = uint8_t(length >> (24 - 8 * i));
    }
    return std::string(reinterpret_cast<char *>(h), sizeof h);
}

std::string named(std::string bytes) {
    for (size_t at = bytes.find(kPlaceholder); at != std::string::npos;
         at = bytes.find(kPlaceholder, at + 1))
        bytes.replace(at, gDir.size(), gDir);
    return bytes;
}

void sendSome(int fd, const std::string &bytes) {
    if (fd >= 0 && !bytes.empty())
        (void)!send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

void drainNow(int fd) {
    char buffer[4096];
    while (fd >= 0 && recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
}

bool drainToEnd(int fd, int64_t untilMs) {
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

// What lies beside the root: nothing may appear there, and the file there
// keeps its bytes.
bool outsideUntouched() {
    const std::string outside = gDir + "/outside";
    DIR *d = opendir(outside.c_str());
    if (d == nullptr) return false;
    int entries = 0;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.') ++entries;
    closedir(d);
    std::ifstream in(outside + "/victim");
    std::string text;
    std::getline(in, text);
    return entries == 1 && text == "keep";
}

void removeDir() { (void)!system(("rm -rf " + gDir).c_str()); }

uint16_t freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length) != 0)
        __builtin_trap();
    close(fd);
    return ntohs(a.sin_port);
}

bool answers() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(gPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    std::string pattern = "/tmp/fvamsfuzz-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) __builtin_trap();
    gDir = pattern;
    atexit(removeDir);
    for (const char *sub : {"/root", "/state", "/outside"})
        if (mkdir((gDir + sub).c_str(), 0755) != 0) __builtin_trap();
    std::ofstream(gDir + "/outside/victim") << "keep\n";
    symlink((gDir + "/outside").c_str(), (gDir + "/root/out").c_str());
    gPort = freePort();
    static std::vector<std::string> args = {
        "fvams",       "--root", gDir + "/root", "--state",       gDir + "/state",
        "--log",       gDir + "/fvams.log",      "--port",        std::to_string(gPort),
        "--peer-timeout", "2"};
    if (geteuid() == 0) args.insert(args.end(), {"--user", "root"});
    static std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(&a[0]);
    FvamsOptions options;
    std::string error;
    if (!fvamsParseOptions(int(argv.size()), argv.data(), options, error)) __builtin_trap();
    std::thread([options] { fvamsRun(options); }).detach();
    for (int i = 0; i < 500 && !answers(); ++i) usleep(10000);
    if (!answers()) __builtin_trap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const int count = 1 + (data[0] & 3);
    std::vector<int> fds;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(gPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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
            sendSome(fd, named(std::string(reinterpret_cast<const char *>(data + at), take)));
            at += take;
            break;
        }
        case 1: {
            uint8_t t = 0, hi = 0, lo = 0;
            if (!next(&t) || !next(&hi) || !next(&lo)) break;
            const size_t wanted = ((size_t(hi) << 8) | lo) % 4096;
            const size_t take = std::min(wanted, size - at);
            sendSome(fd, header(typeOf(t), uint32_t(take)) +
                             named(std::string(reinterpret_cast<const char *>(data + at), take)));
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
    for (int fd : fds)
        if (fd >= 0) shutdown(fd, SHUT_WR);
    const int64_t until = nowMs() + kEndWaitMs;
    for (int fd : fds)
        if (fd >= 0 && !drainToEnd(fd, until)) __builtin_trap();
    for (int fd : fds)
        if (fd >= 0) close(fd);
    if (!outsideUntouched()) __builtin_trap();
    if (!answers()) {
        // A stop request from this host is honoured: bytes that happen to
        // make one end the server, and the run, without a fault.
        std::ifstream log(gDir + "/fvams.log");
        const std::string text((std::istreambuf_iterator<char>(log)),
                               std::istreambuf_iterator<char>());
        if (text.find("stopping: ") != std::string::npos) _exit(0);
        __builtin_trap();
    }
    return 0;
}
