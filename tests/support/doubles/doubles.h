// Stand-ins for the storage manager's neighbours (transaction layer and
// lock client, index manager, object manager), linked only into tests.
// They follow the neighbours' contracts in their simplest modes: no locks
// (transaction id -2, every lock granted at once, view calls bypassed) and
// no journal (brackets and records succeed and do nothing). Tests steer the
// object manager's page callbacks through fvdouble::Fom.
#ifndef FV_TESTS_SUPPORT_DOUBLES_H
#define FV_TESTS_SUPPORT_DOUBLES_H

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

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
};

// The object manager's state seen by the stand-in; reset() between tests.
FomState &Fom();
void resetFom();

// Calls the stand-in journal saw.
struct LogState {
    int startXact = 0, endXact = 0, abortXact = 0;
    int depth = 0;
    int initDesc = 0, arrayInit = 0, arrayFree = 0;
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

// Plays the lock client reconnecting to a lock server.
void reconnectLockServer();

}  // namespace fvdouble

#endif
