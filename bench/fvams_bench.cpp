// The data server program on loopback: a 256 MiB file written
// sequentially in 64 KiB requests and synced, then read back, through
// fvams and as a local file; a whole resynchronisation of that image from
// one server to another, against cp of the same file; a resynchronisation
// of the 1% of its pages written since the target fell behind. Bytes per
// second are the file's bytes moved (the image's size for a whole copy,
// the changed pages for the diff).
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fileaccess/fnm_file.h"
#include "fvams_process.h"
#include "messaging/fnm_diz.h"
#include "storage/format/fvp_viewtable.h"
#include "view_arg.h"

namespace {

const uint64_t kImageBytes = uint64_t(256) << 20;
const unsigned kRequest = 65536;
const unsigned kPartitionA = 3, kPartitionB = 4;

struct Env {
    std::string dir;
    std::unique_ptr<fvtest::FvamsProcess> a, b;
    std::string rootA, rootB;
    fvtest::View first{1, {fvtest::up(kPartitionA), fvtest::up(kPartitionB)}};
    fvtest::View second{2, {fvtest::up(kPartitionA), fvtest::down(kPartitionB)}};  // B down
    uint64_t changedBytes = 0;
    std::string error;
};

Env *env() {
    static Env *e = nullptr;
    if (e != nullptr) return e;
    e = new Env();
    fnmProcessInit();
    char pattern[] = "/tmp/fvams-bench-XXXXXX";
    e->dir = mkdtemp(pattern);
    for (const char *name : {"a", "b"}) {
        const std::string base = e->dir + "/" + name;
        auto server = fvtest::fvamsUnder(base);
        if (!server->start()) e->error = server->error();
        (name[0] == 'a' ? e->a : e->b) = std::move(server);
    }
    e->rootA = e->dir + "/a/root";
    e->rootB = e->dir + "/b/root";
    return e;
}

void cleanUp() {
    static Env *e = env();
    e->a.reset();
    e->b.reset();
    std::error_code ignored;
    std::filesystem::remove_all(e->dir, ignored);
}

// Writes the whole file sequentially and syncs it: false on a failure.
bool writeImage(int fd, std::vector<char> &block) {
    for (uint64_t at = 0; at < kImageBytes; at += kRequest)
        if (fnmSeekWrite(fd, fnmFileOffsetMake(at), block.data(), kRequest) != int(kRequest))
            return false;
    return fnmSync(fd) == 0;
}

bool readImage(int fd, std::vector<char> &block) {
    for (uint64_t at = 0; at < kImageBytes; at += kRequest)
        if (fnmSeekRead(fd, fnmFileOffsetMake(at), block.data(), kRequest) != int(kRequest))
            return false;
    return true;
}

void useServer(bool served) {
    fvSetDIZUsage(served ? fnmDizLocalAndRemote : fnmNoDiz);
    fnmSetDizPort(served ? uint16_t(env()->a->port()) : 0);
}

std::string imagePath(bool served) {
    return served ? env()->rootA + "/image.fv" : env()->dir + "/local.fv";
}

void BM_WriteAndSync(benchmark::State &state) {
    const bool served = state.range(0) != 0;
    if (!env()->error.empty()) return state.SkipWithError(env()->error.c_str());
    useServer(served);
    std::vector<char> block(kRequest);
    std::mt19937 random(1);
    for (char &c : block) c = char(random());
    for (auto _ : state) {
        const int fd = fnmOpen("", imagePath(served).c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || !writeImage(fd, block)) return state.SkipWithError("the write failed");
        fnmClose(fd);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * kImageBytes));
    state.SetLabel(served ? "through fvams" : "local file");
}
BENCHMARK(BM_WriteAndSync)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_Read(benchmark::State &state) {
    const bool served = state.range(0) != 0;
    if (!env()->error.empty()) return state.SkipWithError(env()->error.c_str());
    useServer(served);
    std::vector<char> block(kRequest);
    for (auto _ : state) {
        const int fd = fnmOpen("", imagePath(served).c_str(), O_RDONLY, 0);
        if (fd < 0 || !readImage(fd, block)) return state.SkipWithError("the read failed");
        fnmClose(fd);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * kImageBytes));
    state.SetLabel(served ? "through fvams" : "local file");
}
BENCHMARK(BM_Read)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// Server a copies its image (partition 3) to server b's (partition 4).
bool resync() {
    const std::string source = env()->rootA + "/image.fv", target = env()->rootB + "/image.fv";
    const int socket = fnmDizStartResync(env()->a->host().c_str(), source.c_str(), kPartitionA,
                                         env()->b->host().c_str(), target.c_str(), kPartitionB,
                                         &env()->second.arg.id);
    return socket >= 0 && fnmDizCompleteResync(socket) == 0;
}

// Makes image.fv on server a an image of partition 3 whose page log runs
// (view 2 leaves partition 4 down), once.
bool prepareImage() {
    static int prepared = 0;
    if (prepared != 0) return prepared > 0;
    prepared = -1;
    Env &e = *env();
    uint32_t answer = 0;
    fvpNewInviteRetval invite;
    fvpInitArg(&invite.view);
    if (fnmDizVpCreateFile(e.a->host().c_str(), &e.first.arg, kPartitionA, 1, &answer) != 0 ||
        fnmDizVpNewInvite(e.a->host().c_str(), &e.second.arg.id, kPartitionA, &invite) != 0 ||
        fnmDizVpCommitInvite(e.a->host().c_str(), &e.second.arg, kPartitionA, 1, &answer) != 0 ||
        answer != 0)
        return false;
    fvpDtorArg(&invite.view);
    prepared = 1;
    return true;
}

void BM_FullResync(benchmark::State &state) {
    if (!env()->error.empty()) return state.SkipWithError(env()->error.c_str());
    if (!prepareImage()) return state.SkipWithError("the views could not be set up");
    for (auto _ : state) {
        state.PauseTiming();
        // Server b knows no view of the image: the whole file is needed.
        uint32_t answer = 0;
        fnmDizVpDeleteFile(env()->b->host().c_str(), &env()->first.arg.id, kPartitionB, &answer);
        state.ResumeTiming();
        if (!resync()) return state.SkipWithError("the resynchronisation failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations() * kImageBytes));
    state.SetLabel("fvams to fvams");
}
BENCHMARK(BM_FullResync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_CopyWithCp(benchmark::State &state) {
    const std::string command =
        "cp " + env()->rootA + "/image.fv " + env()->dir + "/cp-copy.fv && sync -f " + env()->dir;
    for (auto _ : state)
        if (system(command.c_str()) != 0) return state.SkipWithError("cp failed");
    state.SetBytesProcessed(int64_t(state.iterations() * kImageBytes));
    state.SetLabel("cp and sync");
}
BENCHMARK(BM_CopyWithCp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_DiffResync(benchmark::State &state) {
    if (!env()->error.empty()) return state.SkipWithError(env()->error.c_str());
    if (!prepareImage()) return state.SkipWithError("the views could not be set up");
    // 1% of the pages written through server a while partition 4 is down.
    useServer(true);
    fvpViewId view = env()->second.arg.id;
    const int fd =
        fnmReplOpen("", (env()->rootA + "/image.fv").c_str(), O_RDWR, 0, kPartitionA, &view);
    if (fd < 0) return state.SkipWithError("the image did not open");
    const uint64_t pages = kImageBytes / 4096;
    std::mt19937 random(2);
    std::set<uint64_t> changed;
    while (changed.size() < pages / 100) changed.insert(random() % pages);
    std::vector<char> page(4096, 'p');
    for (uint64_t p : changed)
        if (fnmSeekWrite(fd, fnmFileOffsetMake(p * 4096), page.data(), 4096) != 4096)
            return state.SkipWithError("a write failed");
    fnmSync(fd);
    fnmClose(fd);
    for (auto _ : state) {
        state.PauseTiming();
        // Server b was in step at view 1: the logged pages will do.
        uint32_t answer = 0;
        fnmDizVpDeleteFile(env()->b->host().c_str(), &env()->first.arg.id, kPartitionB, &answer);
        fnmDizVpCreateFile(env()->b->host().c_str(), &env()->first.arg, kPartitionB, 1, &answer);
        state.ResumeTiming();
        if (!resync()) return state.SkipWithError("the resynchronisation failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations() * changed.size() * 4096));
    state.SetLabel("1% of the pages");
}
BENCHMARK(BM_DiffResync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const unsigned failed = fvbench::runBenchmarks();
    benchmark::Shutdown();
    cleanUp();
    return failed == 0 ? 0 : 1;
}
