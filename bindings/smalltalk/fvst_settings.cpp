// The binding's settings, statistics and in-process lock server (fvst.h).
#include <stdlib.h>

#include "fileaccess/fnm_file.h"
#include "fileaccess/fnm_host.h"
#include "fvst_check.h"
#include "objects/fom_session.h"
#include "storage/startup/fsm.h"
#include "transactions/flm.h"

namespace {

enum { kHostNameSize = 128 };

// One buffer per thread: a caller copies the name after the call returns,
// and a call from another thread meanwhile must not overwrite it.
thread_local char hostName[kHostNameSize];

}  // namespace

int stglueNoLock(void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fciNoLock() == 1 ? 1 : 0;
}

// The kernel's setter returns nothing; the word means nothing either.
int stglueSetLockWait(int wait, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    fvSetLockWait(wait);
    return 1;
}

int stglueSetHotMode(int flag, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fvSetHotMode((unsigned char)flag);
}

int stglueSetRpcTimeout(int seconds, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fvSetRpcTimeout(seconds);
}

const char *stglueLocalHostName(void *ctx) {
    if (!fvstEnterChecked(ctx)) return hostName;
    if (fnmGetHostName(hostName, kHostNameSize) != 0) checkStatus(0);
    return hostName;
}

int stglueGetStats(void *buffer, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(buffer)) return 0;
    flmGetStats(static_cast<uint32_t *>(buffer));
    return 1;
}

int stglueFsmGetStats(void *buffer, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(buffer)) return 0;
    return fsmGetStats(static_cast<fsmStats *>(buffer));
}

int stglueFomGetStats(void *buffer, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(buffer)) return 0;
    return fomGetStats(buffer);
}

int stglueRunStatus(int, int, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fvRunStatus();
}

int stglueFciRunStatus(void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fciRunStatus();
}

// The kernel's setter returns nothing; the word means nothing either.
int stglueSetDIZUsage(int usage) {
    fvSetDIZUsage(usage);
    return 1;
}

// Read by this exact name: the kernel's own settings carry a prefix.
const char *stglueFV_FD_BOOT(void) { return getenv("FV_FD_BOOT"); }

int stglueCheckLS(const char *host) { return fvCheckLS(host) & 0xFF; }

int stglueStartInternalLS(void) { return fvStartInternalLS(nullptr, nullptr); }

int stglueStopInternalLS(int code, int flag) {
    return fvStopInternalLS(code, (unsigned char)flag);
}
