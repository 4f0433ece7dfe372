// Adding an image to a database of 256 MiB: the checks, the first view
// entered at both data servers, the new file made and brought up to date
// by a copy between the two servers, the first image reopened as a
// replicated file and the new one opened (each behind its own data server
// on loopback, lock servers bypassed). Beside it, plain copies of the same
// file: through the two data servers by the client (fnmCopy) and by `cp`
// on this host. Bytes per second are the database's bytes.
//
// The figure to watch is the added image against fnmCopy: the image's
// bytes go from server to server without passing through the client, so
// adding it should cost no more than the client's own copy.
#include <benchmark/benchmark.h>

#include "bench_dataservers.h"
#include "bench_main.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fvams_process.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/containers/fsm_replica.h"
#include "storage/io/fsm_io.h"

namespace {

constexpr unsigned kPageSize = 8192;
constexpr int64_t kBytes = int64_t(256) << 20;

struct Env {
    std::string dir, error, source, target;
    std::vector<std::unique_ptr<fvtest::FvamsProcess>> servers;
    std::vector<std::string> hosts;
    uint16_t nextDb = 9;
};

Env *env() {
    static Env *e = nullptr;
    if (e != nullptr) return e;
    e = new Env();
    e->error = fvbench::startStorageOnDataServers(kPageSize);
    char pattern[] = "/tmp/fvimgadd-bench-XXXXXX";
    e->dir = mkdtemp(pattern);
    for (int i = 0; i < 2; i++) {
        auto server = fvtest::fvamsUnder(e->dir + "/s" + std::to_string(i));
        if (!server->start()) e->error = server->error();
        e->hosts.push_back(server->host());
        e->servers.push_back(std::move(server));
    }
    // The database: 256 MiB of pages that differ, so that nothing of the
    // copy can be skipped.
    e->source = e->dir + "/s0/root/db.fv";
    e->target = e->dir + "/s1/root/image.fv";
    std::ofstream out(e->source, std::ios::binary);
    std::string page(kPageSize, 'd');
    for (int64_t p = 0; p < kBytes / kPageSize; p++) {
        page[0] = char(p);
        page[1] = char(p >> 8);
        out.write(page.data(), std::streamsize(page.size()));
    }
    if (!out) e->error = "cannot write the database file";
    return e;
}

bool ready(benchmark::State &state, Env *e) {
    if (e->error.empty()) return true;
    state.SkipWithError(e->error.c_str());
    return false;
}

void BM_AddImage(benchmark::State &state) {
    Env *e = env();
    if (!ready(state, e)) return;
    for (auto _ : state) {
        state.PauseTiming();
        // A database number of its own each time, so that no view of an
        // earlier round is at the servers.
        fsmFileDesc *fd = fsmAddFileDesc(e->nextDb++);
        fsmAddFileReplDesc(fd, e->hosts[0].c_str(), e->source.c_str(), fvbench::controller(1), 1);
        fd->openMode = fd->accessMode = fsmOpenUpdate;
        fd->isOpen = 1;
        const bool opened = fsmOpenFileReplDescSimple(fd->replicas, fsmOpenUpdate) == fsmOK;
        fd->closest = fd->replicas;
        unlink(e->target.c_str());
        state.ResumeTiming();
        if (!opened || fsmCreateReplica(fd, fd->dbId, e->hosts[1].c_str(), e->target.c_str(),
                                        fvbench::controller(2), 1) != fd) {
            state.SkipWithError("adding the image failed");
            return;
        }
        state.PauseTiming();
        fsmIOClose(fd);
        fsmFreeFileDesc(fd);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}

void BM_CopyThroughDataServers(benchmark::State &state) {
    Env *e = env();
    if (!ready(state, e)) return;
    for (auto _ : state) {
        if (fnmCopy(e->hosts[0].c_str(), e->source.c_str(), e->hosts[1].c_str(),
                    e->target.c_str()) != 0) {
            state.SkipWithError("fnmCopy failed");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}

void BM_CopyWithCp(benchmark::State &state) {
    Env *e = env();
    if (!ready(state, e)) return;
    const std::string command = "cp '" + e->source + "' '" + e->target + "'";
    for (auto _ : state) {
        if (system(command.c_str()) != 0) {
            state.SkipWithError("cp failed");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}

BENCHMARK(BM_AddImage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CopyThroughDataServers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CopyWithCp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    const unsigned failed = fvbench::runBenchmarks();
    return fvbench::finishOnDataServers(env()->servers, env()->dir, failed);
}
