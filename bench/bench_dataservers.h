// Storage benchmarks on data servers: a storage session that reaches its
// images through data servers only (no lock servers, no journal), and the
// controllers of its partitions, registered on first use.
#ifndef FV_BENCH_BENCH_DATASERVERS_H
#define FV_BENCH_BENCH_DATASERVERS_H

#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "fileaccess/fnm_file.h"
#include "fvams_process.h"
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

// Stops the servers and removes the benchmark's directory; the program's
// exit status (1 when a benchmark failed or the directory stayed).
inline int finishOnDataServers(std::vector<std::unique_ptr<fvtest::FvamsProcess>> &servers,
                               const std::string &dir, unsigned failed) {
    servers.clear();
    const std::string command = "rm -rf '" + dir + "'";
    if (system(command.c_str()) != 0) return 1;
    return failed == 0 ? 0 : 1;
}

}  // namespace fvbench

#endif
