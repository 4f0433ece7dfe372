// Catalog lookups of containers: 10,000 named containers in one database
// (the system database, made directly as the catalog tests make it), then
// lookups of a random container by id (its catalog entry probed and read)
// and by name (its name record, then its entry). Each lookup opens and
// closes the catalog container, as every catalog operation does. The
// files live on /dev/shm when there is one, so that the creation's syncs
// cost nothing; lookups touch no file once the pages are cached.
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "db_file.h"
#include "objects/fom_cat.h"
#include "objects/fom_catcls.h"
#include "objects/fom_db.h"
#include "objects/fom_oc.h"
#include "objects/fom_session.h"
#include "platform/fcm.h"
#include "platform/fos.h"
#include "storage/startup/fsm.h"
#include "storage/io/fsm_ctrl.h"
#include "storage/containers/fsm_file.h"
#include "transactions/fsm_lock.h"
#include "transactions/fsm_logsess.h"
#include "transactions/fsm_tran.h"

namespace {

constexpr unsigned kPageSize = 8192;
constexpr int kContainers = 10000;
constexpr uint16_t kSysDb = 1;

std::string tempDir() {
    struct stat st;
    std::string base = stat("/dev/shm", &st) == 0 ? "/dev/shm" : "/tmp";
    std::string tmpl = base + "/fvcatbenchXXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    return mkdtemp(buf.data());
}

struct Catalog {
    std::string dir;
    fsmControlDesc *controller = nullptr;
    std::vector<uint16_t> ids;
    bool ready = false;

    Catalog() {
        fomProcessInit();
        fcmSession *session = fcmSessionCreate(fcmComponentParamEnd);
        fcmSessionCurrentSet(session);
        fsmNoLock();
        fsmNoLog();
        dbtest::startStorage(kPageSize, 4096, 0, true, "bench");
        fomSessionData *om = fomGetWS();
        dir = tempDir();
        controller = static_cast<fsmControlDesc *>(fosCalloc(1, sizeof(fsmControlDesc)));
        controller->lfdId = kSysDb;
        controller->available = 1;
        strcpy(om->fdShortName, "bench");
        om->fdNumber = 1;
        om->bootPartition = kSysDb;
        om->bootController = controller;
        snprintf(om->fdFile.path, sizeof om->fdFile.path, "%s/system.fv", dir.c_str());
        om->pageSize = kPageSize;
        om->locking = 0;
        uint32_t id = 0;
        fsmControlDesc *primary = nullptr;
        if (fsmBeginTran(&id, &primary, kSysDb, "", "", "", 2, 0) != fsmOK) return;
        om->tranId = int32_t(id);
        om->tranOpenMode = fomDBModeUpdate;
        if (fsmCreateFileAndReplica(kSysDb, "", om->fdFile.path, controller, 1, 0) == nullptr ||
            fomOpenDBDirect(kSysDb, controller, fomDBModeUpdate, &om->fdFile) != fomSuccess ||
            fomCreateCatOC(kSysDb, kSysDb) != fomSuccess || fomOpenCatOC(kSysDb, 2) != fomSuccess)
            return;
        fomHandle root;
        if (fomCreateDBRoot(kSysDb, &root) != fomSuccess) return;
        static_cast<fomDBRoot2 *>(root.data)->dbId = kSysDb;
        static_cast<fomDBRoot2 *>(root.data)->hiOcId = 1;
        fomCloseObj(&root, 0, om);
        fomCloseCatOC(kSysDb, 2);
        // The default container is hashed: its container object is keyed.
        if (fomNewOC(kSysDb, 0, 0, 0, "", 1) != 2) return;
        for (int i = 0; i < kContainers; i++) {
            const int oc = fomNewOC(kSysDb, 0, 0, 0, ("container" + std::to_string(i)).c_str(), 0);
            if (oc == 0) return;
            ids.push_back(uint16_t(oc));
        }
        ready = true;
    }
};

Catalog &catalog() {
    static Catalog c;
    return c;
}

void BM_LookupById(benchmark::State &state) {
    Catalog &c = catalog();
    if (!c.ready) {
        state.SkipWithError("catalog not made");
        return;
    }
    std::mt19937 rng(7);
    for (auto _ : state) {
        const uint16_t oc = c.ids[rng() % c.ids.size()];
        if (fomOCExists(kSysDb, oc) != fomSuccess) {
            state.SkipWithError("container not found");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LookupById);

void BM_LookupByName(benchmark::State &state) {
    Catalog &c = catalog();
    if (!c.ready) {
        state.SkipWithError("catalog not made");
        return;
    }
    std::vector<std::string> names;
    for (int i = 0; i < kContainers; i++) names.push_back("container" + std::to_string(i));
    std::mt19937 rng(7);
    for (auto _ : state) {
        const size_t i = rng() % names.size();
        uint16_t oc = 0;
        if (fomOCLookupByName(kSysDb, names[i].c_str(), &oc) != fomSuccess || oc != c.ids[i]) {
            state.SkipWithError("container not found by name");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LookupByName);

}  // namespace

FV_BENCHMARK_MAIN();
