// Stand-ins for the storage manager's neighbours (storage transactions,
// the object manager's modules not built yet), linked only into tests.
// They follow the contracts in their simplest modes: no locks (transaction
// id -2), no views to negotiate. The lock client, the storage-level locks
// and the journal writer are the real modules; tests that need no lock
// server or journal run them in the no-lock and no-journal modes. Tests
// steer the object manager's container opening and creation through
// fvdouble::Fom; the page callbacks and object opening are the real object
// manager's.
#ifndef FV_TESTS_SUPPORT_DOUBLES_H
#define FV_TESTS_SUPPORT_DOUBLES_H

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "objects/fom.h"
#include "storage/cache/fsm_cache.h"

namespace fvdouble {

// The no-lock transaction id.
constexpr uint32_t kNoLockTranId = 0xFFFFFFFEu;  // -2

// A container creation asked of the stand-in.
struct NewOCCall {
    uint16_t db;
    uint8_t kind;
    uint32_t initialPages;
    uint32_t growthPercent;
    std::string name;
    int hashed;
};

struct FomState {
    // The container stand-in of the object-memory tests
    // (fom_container_double.cpp, linked into those tests only, in place of
    // the real container opening and creation): fomOpenOC fails (0) and
    // fomOCExists answers 2000 unless steered; fomNewOC gives the id newOC
    // answers, else 0.
    std::function<int(uint32_t dbOc, int mode)> openOC;
    std::function<int(uint16_t db, uint16_t oc)> ocExists;
    std::function<int(uint16_t db)> newOC;
    std::vector<NewOCCall> newOCs;
    std::vector<std::pair<uint32_t, int>> openOCs;         // (dbOc, mode) asked
    std::vector<std::pair<uint16_t, int>> closedCatalogs;  // (db, mode) closed
};

// The object manager's state seen by the stand-in; reset() between tests.
FomState &Fom();
void resetFom();

// Calls the reconnect callback registered with the lock client, as a
// reconnection to a lock server would.
void reconnectLockServer();


}  // namespace fvdouble

#endif
