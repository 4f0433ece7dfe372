// Storage benchmarks on data servers: a storage session that reaches its
// images through data servers only (no lock servers, no journal), and the
// controllers of its partitions, registered on first use.
#ifndef FV_BENCH_BENCH_DATASERVERS_H
#define FV_BENCH_BENCH_DATASERVERS_H

#include <string>

#include "fileaccess/fnm_file.h"
#include "index/fim_session.h"
#include "platform/fcm.h"
#include "platform/feh.h"
#include "storage/base/fsm_session.h"
#include "storage/io/fsm_ctrl.h"
#include "storage/startup/fsm.h"
#include "transactions/flm.h"
#include "transactions/fsm_lock.h"
#include "transactions/fsm_logsess.h"

namespace fvbench {

// Starts the process's modules and a storage session of this page size
// with federation id 7; "" or what failed.
inline std::string startStorageOnDataServers(unsigned pageSize) {
    fehProcessInit();
    flmProcessInit();
    fsmProcessInit();
    fimProcessInit();
    fnmProcessInit();
    fcmSessionCurrentSet(fcmSessionCreate(fcmComponentParamEnd));
    fsmNoLock();
    fsmNoLog();
    if (fsmInit(0, 10, 0, pageSize, 3, "fd") != fsmOK) return "fsmInit failed";
    fsmGetWS()->noLock = 1;  // data servers only
    fsmGetWS()->fdId = 7;
    return "";
}

// The controller of partition lfdId (partition 1 the primary one).
inline fsmControlDesc *controller(uint32_t lfdId) {
    if (fsmControlDesc *c = fsmGetControllerById(lfdId)) return c;
    fsmControlDesc *c = nullptr;
    const std::string lockHost = "lockhost" + std::to_string(lfdId);
    fsmDoRegisterServer(lfdId, lockHost.c_str(), "jhost", "/journal", lfdId == 1, 1, &c);
    return c;
}

}  // namespace fvbench

#endif
