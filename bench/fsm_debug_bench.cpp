// The write hook as every page and journal write calls it: switched off
// (the usual case) and armed with a target that is never reached.
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include "storage/base/fsm_debug.h"

namespace {

void BM_WriteHookOff(benchmark::State &state) {
    fsmEnableWriteHooks(0);
    for (auto _ : state) fsmWriteHook("Data");
    benchmark::DoNotOptimize(fsmWriteCount());
}
BENCHMARK(BM_WriteHookOff);

void BM_WriteHookArmedFarAway(benchmark::State &state) {
    fsmSetWriteCount(0);
    fsmSetIODeath(0x7FFFFFFF);
    fsmEnableWriteHooks(1);
    for (auto _ : state) fsmWriteHook("Data");
    fsmEnableWriteHooks(0);
    benchmark::DoNotOptimize(fsmWriteCount());
}
BENCHMARK(BM_WriteHookArmedFarAway);

}  // namespace

FV_BENCHMARK_MAIN();
