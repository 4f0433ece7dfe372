// libFuzzer target over the data server's network input. The server is the
// data server program's own (fvamsRun, in a thread of this process, on a
// free loopback port), serving a root in a temporary directory beside
// another directory it must never touch. The input is the script of
// frame_script.h played on up to four TCP connections to it; a frame
// step's type is a data-server request, or one of a few types no data
// server serves, its body length taken modulo 4096. Every
// "/tmp/fvamsfuzz-@@@@@@" in what is sent becomes the temporary
// directory's name (as long), so that seeds name the served root. The
// server must stay within its memory, close every connection, and leave
// the directory beside its root as it was.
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

#include "frame_script.h"
#include "fvams/fvams_server.h"
#include "fvams_script.h"

namespace {

using fvamsfuzz::kPlaceholder;
const int kEndWaitMs = 10000;

std::string gDir;  // same length as kPlaceholder
uint16_t gPort = 0;

uint32_t typeOf(uint8_t b) { return fvamsfuzz::kTypes[b % fvamsfuzz::kTypeCount]; }

std::string named(std::string bytes) {
    for (size_t at = bytes.find(kPlaceholder); at != std::string::npos;
         at = bytes.find(kPlaceholder, at + 1))
        bytes.replace(at, gDir.size(), gDir);
    return bytes;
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
    const fuzzscript::Target target = {typeOf, 4096, named};
    if (!fuzzscript::play(data, size, gPort, target, kEndWaitMs)) __builtin_trap();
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
