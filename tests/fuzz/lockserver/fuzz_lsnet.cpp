// libFuzzer target over the lock server's network input: the script of
// frame_script.h played on up to four TCP connections to a fresh server
// (its socket loop in a thread of its own, as the plug-in runs it); a
// frame step's type is a request type of the protocol, or one of a few
// types no server serves, its body length taken modulo 1024. The server
// must stay within its memory, answer or drop every client, and stop when
// asked: a connection it never closes, or a loop that does not stop, is a
// hang.
#include <arpa/inet.h>
#include <dirent.h>
#include <pthread.h>
#include <stdlib.h>

#include <string>
#include <thread>

#include "dataserver/diz_error.h"
#include "frame_script.h"
#include "fileaccess/fnm_file.h"
#include "lockserver/fls_net.h"
#include "lockserver/fls_service.h"
#include "messaging/fnm_transport.h"
#include "platform/fcm.h"
#include "platform/feh.h"
#include "transactions/flm.h"

namespace {

std::string gSpool;
const int kEndWaitMs = 10000;

int discard(fvErrorLevel, const fvError *, const void *, const char *) { return 0; }
int quiet(int, const char *, ...) { return 0; }

void emptySpool() {
    if (DIR *d = opendir(gSpool.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') unlink((gSpool + "/" + e->d_name).c_str());
        closedir(d);
    }
}

void removeSpool() {
    emptySpool();
    rmdir(gSpool.c_str());
}

// The types a frame step names: every request of the lock protocol, a
// reply type, and types no server serves.
uint32_t typeOf(uint8_t b) {
    static const uint32_t extra[] = {0, 68, 121, 153, 157, 158, 256, 0xFFFFFFFFu};
    const uint32_t requests = (fnmDizMsgLsEventsMonitor - fnmDizMsgLsInitConn) + 1;  // 67..156
    if (b < requests) return fnmDizMsgLsInitConn + b;
    return extra[(b - requests) % (sizeof extra / sizeof extra[0])];
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fehProcessInit();
    fnmProcessInit();
    flmProcessInit();
    fcmSession *session = fcmSessionCreate(fcmComponentParamEnd);
    if (session == nullptr) __builtin_trap();
    fcmSessionCurrentSet(session);
    if (fehSessionData *errors = fehSessionDataGetFunction()) errors->errorHandler = discard;
    flsSyslogFunction = quiet;
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") +
                          "/fvlsnetfuzz-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) __builtin_trap();
    gSpool = pattern;
    atexit(removeSpool);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    emptySpool();
    flsService *service = flsServiceCreate(gSpool.c_str(), 0);
    if (service == nullptr || flsServiceStart(service) != flmRcOK) __builtin_trap();
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    LsServer *net = new LsServer(service, &mutex);
    const int listenSocket = flsGetListenSocket("127.0.0.1", 0);
    if (listenSocket < 0) __builtin_trap();
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(listenSocket, reinterpret_cast<sockaddr *>(&address), &length);
    std::thread listener([net, listenSocket] {
        fcmThreadInit();
        fcmSession *session = fcmSessionCreate(fcmComponentParamEnd);
        fcmSessionCurrentSet(session);
        if (fehSessionData *errors = fehSessionDataGetFunction()) errors->errorHandler = discard;
        net->handleRequests(listenSocket);
        fcmSessionCurrentSet(nullptr);
        fcmSessionDestroy(session);
    });

    const fuzzscript::Target target = {typeOf, 1024, nullptr};
    if (!fuzzscript::play(data, size, ntohs(address.sin_port), target, kEndWaitMs))
        __builtin_trap();
    net->requestStop();
    listener.join();
    flsServiceDestroy(service);
    delete net;
    return 0;
}
