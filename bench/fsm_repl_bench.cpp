// Replicated writes: 10,000 page writes and the commit's sync of the file,
// to a database of three images (each behind its own data server on
// loopback, the three written in parallel), to one image behind one data
// server, and to a local file. Pages per second are the pages written.
// A single image under a view shows what one answered write per page
// costs against the one-way writes of a plain image behind a data server.
//
// The figure to watch is the three images against the one behind a data
// server: the replicated requests go to the three servers before any
// answer is awaited, so the three should cost little more than the one.
#include <benchmark/benchmark.h>

#include "bench_dataservers.h"
#include "bench_main.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fvams_process.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/containers/fsm_vp.h"
#include "storage/io/fsm_io.h"

namespace {

constexpr unsigned kPageSize = 8192;
constexpr uint32_t kPages = 10000;

struct Env {
    std::string dir;
    std::vector<std::unique_ptr<fvtest::FvamsProcess>> servers;
    fsmFileDesc *three = nullptr, *one = nullptr, *oneUnderView = nullptr, *local = nullptr;
    std::string error;
};

std::string makeFile(const std::string &path) {
    std::ofstream(path, std::ios::binary) << std::string(kPageSize, '\0');
    return path;
}

// A database whose images are at hosts (partitions 1, 2, ...) and paths,
// opened for update; with more than one image (or underView), under a view
// of sequence 1 entered at every server.
fsmFileDesc *database(uint16_t dbId, const std::vector<std::string> &hosts,
                      const std::vector<std::string> &paths, std::string *error,
                      bool underView = false) {
    fsmFileDesc *fd = fsmAddFileDesc(dbId);
    std::vector<fvpAPDesc> aps;
    for (size_t i = 0; i < hosts.size(); i++) {
        const uint32_t lfd = uint32_t(i + 1);
        fsmAddFileReplDesc(fd, hosts[i].c_str(), paths[i].c_str(), fvbench::controller(lfd), 1);
        aps.push_back({lfd, fvpAPUp, fvpSynced, fvpSynced});
    }
    fd->openMode = fd->accessMode = fsmOpenUpdate;
    fd->isOpen = 1;
    if (hosts.size() == 1 && !underView) {
        if (fsmOpenFileReplDescSimple(fd->replicas, fsmOpenUpdate) != fsmOK)
            *error = "cannot open " + paths[0];
        fd->closest = fd->replicas;
        return fd;
    }
    fvpViewArg view;
    fvpInitArg(&view);
    view.id.fdId = 7;
    view.id.dbId = dbId;
    view.id.host = const_cast<char *>("bench");
    view.id.pid = 1;
    view.id.sequence = 1;
    view.numAPs = uint32_t(aps.size());
    view.aps = aps.data();
    fvpCopyArg(&fd->view, &view);
    fd->viewInitialized = 1;
    for (fsmFileReplDesc *r = fd->replicas; r != nullptr; r = r->next) {
        if (fsmVpCreateFile(fd, r->sysName, &fd->view, 1, r->controller, 0) != fsmOK ||
            fsmOpenFileReplDesc(fd, r, fsmOpenUpdate) != fsmOK)
            *error = std::string("cannot enter or open the image at ") + r->sysName;
    }
    fd->closest = fd->replicas;
    return fd;
}

Env *env() {
    static Env *e = nullptr;
    if (e != nullptr) return e;
    e = new Env();
    e->error = fvbench::startStorageOnDataServers(kPageSize);
    char pattern[] = "/tmp/fvrepl-bench-XXXXXX";
    e->dir = mkdtemp(pattern);
    std::vector<std::string> hosts, paths;
    for (int i = 0; i < 3; i++) {
        const std::string base = e->dir + "/s" + std::to_string(i);
        auto server = fvtest::fvamsUnder(base);
        if (!server->start()) e->error = server->error();
        hosts.push_back(server->host());
        paths.push_back(makeFile(base + "/root/three.db"));
        e->servers.push_back(std::move(server));
    }
    if (!e->error.empty()) return e;
    e->three = database(9, hosts, paths, &e->error);
    e->one = database(10, {hosts[0]}, {makeFile(e->dir + "/s0/root/one.db")}, &e->error);
    e->oneUnderView =
        database(12, {hosts[1]}, {makeFile(e->dir + "/s1/root/view.db")}, &e->error, true);
    e->local = database(11, {""}, {makeFile(e->dir + "/local.db")}, &e->error);
    return e;
}

void writeAndCommit(benchmark::State &state, fsmFileDesc *Env::*which) {
    Env *e = env();
    if (!e->error.empty()) {
        state.SkipWithError(e->error.c_str());
        return;
    }
    fsmFileDesc *fd = e->*which;
    std::vector<char> page(kPageSize, 'p');
    for (auto _ : state) {
        for (uint32_t p = 0; p < kPages; p++) {
            page[0] = char(p);
            if (fsmIOPutPages(fd, p + 1, 1, page.data()) != int(kPageSize)) {
                state.SkipWithError("a page write failed");
                return;
            }
        }
        if (fsmIOSync(fd) != 0) {
            state.SkipWithError("the commit's sync failed");
            return;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kPages);
}

void BM_ThreeImagesOnDataServers(benchmark::State &state) { writeAndCommit(state, &Env::three); }
void BM_OneImageOnADataServer(benchmark::State &state) { writeAndCommit(state, &Env::one); }
void BM_OneImageUnderAView(benchmark::State &state) { writeAndCommit(state, &Env::oneUnderView); }
void BM_LocalFile(benchmark::State &state) { writeAndCommit(state, &Env::local); }

BENCHMARK(BM_ThreeImagesOnDataServers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OneImageOnADataServer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OneImageUnderAView)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LocalFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    const unsigned failed = fvbench::runBenchmarks();
    return fvbench::finishOnDataServers(env()->servers, env()->dir, failed);
}
