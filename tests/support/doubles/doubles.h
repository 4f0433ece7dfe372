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

// Plays the lock client reconnecting to a lock server.
void reconnectLockServer();

// Entries of the catalog stand-in: container number to root page, per
// database file.
std::map<uint16_t, uint32_t> &CatalogOf(uint16_t dbId);

}  // namespace fvdouble

#endif
