// Stand-ins for the storage manager's neighbours (transaction layer,
// index manager, object manager) and for the storage modules not built yet
// (failure processing of images, debugging aids), linked only into tests.
// They follow the contracts in their simplest modes: no locks (transaction
// id -2, every lock granted at once), no journal (brackets and records
// succeed and do nothing), no views to negotiate. The lock client is the
// real one, in its no-lock (bypass) mode. Tests steer the object manager's
// page callbacks and its container and object opening (used by the object
// queries) through fvdouble::Fom and failure processing through
// fvdouble::Fail.
#ifndef FV_TESTS_SUPPORT_DOUBLES_H
#define FV_TESTS_SUPPORT_DOUBLES_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "objects/fom.h"
#include "storage/fsm_cache.h"

namespace fvdouble {

// The no-lock transaction id.
constexpr uint32_t kNoLockTranId = 0xFFFFFFFEu; // -2

struct FomState {
    // Answer of fomIsPageAvailable; default: available unless pinned.
    std::function<int(fsmBC *)> isPageAvailable;
    int savePageResult = 2000;
    int abortPageResult = 2000;
    std::vector<fsmBC *> savedPages;    // fomSavePage calls, in order
    std::vector<int> saveKinds;
    std::vector<fsmBC *> abortedPages;  // fomAbortPage calls
    std::vector<int> abortTranReasons;  // fomAbortTranSystem calls
    // Opening containers and objects for the object queries: fomOpenOC
    // fails (0) and fomOCExists answers 2000 unless steered.
    std::function<int(uint32_t dbOc, int mode)> openOC;
    std::function<int(uint16_t db, uint16_t oc)> ocExists;
    std::function<int(fomHandle *handle, int mode)> openObj;
    std::function<int(fomHandle *handle)> closeObj;
    std::vector<std::pair<uint32_t, int>> openOCs;         // (dbOc, mode) asked
    std::vector<std::pair<uint16_t, int>> closedCatalogs;  // (db, mode) closed
    int omCatIndexOpens = 0;  // fimOpenOMcatIndex calls
};

// The object manager's state seen by the stand-in; reset() between tests.
FomState &Fom();
void resetFom();

// Calls the stand-in journal saw.
struct LogState {
    int startXact = 0, endXact = 0, abortXact = 0;
    int depth = 0;
    int cleanCalls = 0;
};
LogState &Log();
void resetLog();

// The container lock requests the stand-in saw, and what it answers. By
// default every request is granted at once, no timestamp is known (first
// word 0xFFFFFFFF) and nobody else uses a container or federation MROW.
struct LockCall {
    char op;       // 'L' fsmLockOc, 'N' NoSignal, 'V' Vnum, 'U' fsmUlockOc2
    uint32_t db, oc;
    int mode, kind;  // kind: fsmLockKind*/fsmUlockKind* (Vnum: 1)
    uint32_t vNum;   // Vnum and unlock calls
};
struct LockState {
    uint32_t timestamp[2] = {0xFFFFFFFFu, 0};  // given to every out timestamp
    int lockResult = 4000;      // fsmLockOc and fsmLockOcVnum
    int noSignalResult = 4000;  // fsmLockOcNoSignal (4001: conflict)
    int probeOcResult = 4000;   // fsmProbeOc (4020: another holder)
    int probeFDmrowResult = 4000;
    uint32_t fdHiTimestamp = 0;  // fsmGetFdHiTimestamp
    std::vector<LockCall> calls;
};
LockState &Locks();
void resetLocks();

// Calls the reconnect callback registered with the lock client, as a
// reconnection to a lock server would.
void reconnectLockServer();

// Failure processing of images (storage/fsm_fail.h). Reads go to the first
// available image; the failure of the only image (no tie-breaker) is final;
// a failed image of a replicated database is handled as `mode` says. Every
// entry answers 0, and the view check fails, while the session's
// internal-error latch is closed.
enum class FailMode {
    Drop,   // the image leaves, another available one becomes the closest
    Keep,   // processing copes and the image stays
    Refuse  // the failure is final
};
struct FailState {
    FailMode mode = FailMode::Drop;
    std::vector<std::pair<int, std::string>> fileFailures;  // (kind, text) processed
};
FailState &Fail();
void resetFail();

// Debugging aids: the write hook's calls per kind ("Data", ...); the hook
// never stops the process.
struct DebugState {
    std::map<std::string, int> writeHooks;
};
DebugState &Debug();
void resetDebug();

}  // namespace fvdouble

#endif
