// A forced negotiation of the view of a database with three images, each
// behind its own data server on loopback (lock servers bypassed): every
// round invites, commits and applies a new view (negotiations per second).
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "db_file.h"
#include "fileaccess/fnm_file.h"
#include "fvams_process.h"
#include "index/fim_session.h"
#include "platform/fcm.h"
#include "platform/feh.h"
#include "storage/base/fsm_session.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/containers/fsm_vp.h"
#include "storage/io/fsm_ctrl.h"
#include "storage/startup/fsm.h"

namespace {

// Sets up one database with three images and then times nothing but repeated calls of
// fsmForceNewView on its file descriptor. The fixture's constructor does all the preparation:
// storage start-up, a server, file and registered partition for each image, and a first view
// entered for every replica. It reports trouble through its error string, which the benchmark must
// check before it uses the descriptor. The destructor runs in either case and clears up what was
// made.
constexpr uint16_t kDb = 9;
constexpr int kImages = 3;

struct ThreeImages {
    std::string dir, error;
    std::vector<std::unique_ptr<fvtest::FvamsProcess>> servers;
    fsmFileDesc *fd = nullptr;

    ThreeImages() {
        fehProcessInit();
        fsmProcessInit();
        fimProcessInit();
        fnmProcessInit();
        fcmSessionCurrentSet(fcmSessionCreate(fcmComponentParamEnd));
        if (dbtest::startStorage(8192, 64, 0, false, "bench") != fsmOK) {
            error = "storage start-up failed";
            return;
        }
        fsmSessionData *ws = fsmGetWS();
        ws->noLock = 1;
        // The same number goes into view.id.fdId below, so the first view carries this session's
        // identity.
        ws->fdId = 7;
        char pattern[] = "/tmp/fvvp-bench-XXXXXX";
        dir = mkdtemp(pattern);
        fd = fsmAddFileDesc(kDb);
        std::vector<fvpAPDesc> aps;
        for (int i = 0; i < kImages; i++) {
            const std::string base = dir + "/s" + std::to_string(i);
            // The server is given root and state as its directories, so they are made before it
            // starts.
            mkdir(base.c_str(), 0755);
            mkdir((base + "/root").c_str(), 0755);
            mkdir((base + "/state").c_str(), 0755);
            servers.push_back(std::make_unique<fvtest::FvamsProcess>(
                std::vector<std::string>{base + "/root"}, base + "/state", base + ".log"));
            if (!servers.back()->start()) {
                error = servers.back()->error();
                return;
            }
            const std::string path = base + "/root/f.db";
            // The temporary stream is closed at the end of the statement, so the one zeroed page
            // is in the file before the image is registered.
            std::ofstream(path, std::ios::binary) << std::string(8192, '\0');
            // Partitions count from 1: image 0 is partition 1 with lock host lockhost1, and only
            // that one is registered with lfd == 1 true.
            const uint32_t lfd = uint32_t(i + 1);
            fsmControlDesc *c = nullptr;
            const std::string lockHost = "lockhost" + std::to_string(lfd);
            if (fsmDoRegisterServer(lfd, lockHost.c_str(), "jhost", "/journal", lfd == 1, 1, &c) !=
                    fsmOK ||
                fsmAddFileReplDesc(fd, servers.back()->host().c_str(), path.c_str(), c, 1) ==
                    nullptr) {
                error = "image set-up failed";
                return;
            }
            aps.push_back({lfd, fvpAPUp, fvpSynced, fvpSynced});
        }
        fvpViewArg view;
        fvpInitArg(&view);
        view.id.fdId = 7;
        view.id.dbId = kDb;
        view.id.sequence = 1;
        view.id.host = const_cast<char *>("bench");
        view.numAPs = uint32_t(aps.size());
        view.aps = aps.data();
        // fd->view must be filled before the loop below, which hands its address to
        // fsmVpCreateFile for each replica.
        fvpCopyArg(&fd->view, &view);
        fd->viewInitialized = 1;
        fd->isOpen = 1;
        // A failure does not stop the loop; the error stays set and the benchmark is skipped.
        for (fsmFileReplDesc *r = fd->replicas; r != nullptr; r = r->next)
            if (fsmVpCreateFile(fd, r->sysName, &fd->view, 1, r->controller, 0) != fsmOK)
                error = "view entry set-up failed";
    }
    ~ThreeImages() {
        // The server objects go first, since their roots, state directories and logs lie in the
        // tree removed next. An empty dir means start-up failed before the directory was made.
        servers.clear();
        if (!dir.empty()) {
            const std::string command = "rm -rf '" + dir + "'";
            if (system(command.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir.c_str());
        }
    }
};

void BM_ForcedNegotiationThreeImages(benchmark::State &state) {
    // Built outside the timed loop, so starting the servers does not count; the library may call
    // this function more than once, each time with a fresh set.
    ThreeImages env;
    if (!env.error.empty()) {
        state.SkipWithError(env.error.c_str());
        return;
    }
    for (auto _ : state) {
        if (fsmForceNewView(env.fd, 1) != fsmOK) {
            state.SkipWithError("the negotiation failed");
            return;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    // The sequence began at 1 in the set-up, so the counter shows how far the rounds have moved
    // it.
    state.counters["views"] = double(env.fd->view.id.sequence);
}
BENCHMARK(BM_ForcedNegotiationThreeImages)->Unit(benchmark::kMillisecond);

}  // namespace

FV_BENCHMARK_MAIN();
