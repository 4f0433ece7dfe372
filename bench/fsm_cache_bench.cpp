// The buffer cache's hit path and a miss that evicts a clean page.
#include <benchmark/benchmark.h>

#include "bench_main.h"
#include <malloc.h>

#include "platform/fcm.h"
#include "platform/feh.h"
#include "index/fim_session.h"
#include "storage/cache/fsm_cache.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/startup/fsm.h"

namespace {

struct Pool {
    fsmSessionData *ws = nullptr;
    fsmFileDesc *fd = nullptr;
    uint32_t next = 0;

    explicit Pool(unsigned buffers) {
        fehProcessInit();
        fsmProcessInit();
        fimProcessInit();
        fcmSessionCurrentSet(fcmSessionCreate(fcmComponentParamEnd));
        fsmInit(0, buffers, buffers, 8192, 1, "bench");
        ws = fsmGetWS();
        fd = fsmAddFileDesc(5);
        for (unsigned i = 0; i < buffers; ++i) load();
    }
    // The pages name a file descriptor with no image, which the session's
    // end would find and refuse to close: the cache is emptied and the
    // descriptor freed first.
    ~Pool() {
        fsmRemoveBuf();
        fsmFreeFileDesc(fd);
        fcmSession *s = fcmSessionCurrentGetFunction();
        fcmSessionCurrentSet(fcmSessionInitialGet());
        fcmSessionDestroy(s);
    }
    fsmBC *load() {
        ++next;
        fsmBC *b = fsmGetFreeBuf(5, 2, next, fsmBufPage, ws);
        if (b != nullptr) {
            b->file = fd;
            b->pNum = next;
        }
        return b;
    }
};

// Heap bytes in use (0 under the address sanitizer, which keeps its own).
size_t heapInUse() { return mallinfo2().uordblks; }

// Two pages looked up in turn: each lookup misses the anchor, searches the
// chain and moves the page to the front of the ring.
void BM_CacheHit(benchmark::State &state) {
    Pool pool(1000);
    const size_t before = heapInUse();
    uint32_t pages[2] = {10, 20};
    int i = 0;
    for (auto _ : state) {
        uint32_t p = pages[i ^= 1];
        benchmark::DoNotOptimize(fsmSelectBuf(pool.fd, p, p, 2, 5, fsmBufPage, pool.ws));
    }
    const size_t grown = heapInUse() - before;
    state.counters["heap_growth_bytes"] = static_cast<double>(grown);
    if (grown != 0) state.SkipWithError("the hit path allocated");
}
BENCHMARK(BM_CacheHit);

// Every lookup misses: the least recently used clean buffer is reused.
void BM_CacheMissEvictsClean(benchmark::State &state) {
    Pool pool(static_cast<unsigned>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(pool.load());
    state.counters["clean_reused"] = pool.ws->stats.cleanReused;
}
BENCHMARK(BM_CacheMissEvictsClean)->Arg(100)->Arg(1000);

}  // namespace

FV_BENCHMARK_MAIN();
