// Conversion of one object between its stored layout (type 23) and the
// memory layout (26), the cost every activation and every page write pays
// in this build, beside a plain memcpy of the same stored bytes. Run for
// ftiClass (2032, 88 bytes stored, 26 commands) and fomRoot2 (10, 868 bytes
// stored, mostly character arrays).
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/feh.h"
#include "types/ftm.h"

namespace {

struct Buffers {
    std::vector<uint8_t> stored;
    std::vector<uint8_t> memory;
};

Buffers buffersFor(uint32_t type) {
    fehProcessInit();
    ftmProcessInit();
    uint32_t size = 0;
    ftmStructSizeAndAlign(type, 23, &size, nullptr);
    Buffers b{std::vector<uint8_t>(size), std::vector<uint8_t>(ftmFindEntry(type)->local_size)};
    for (uint32_t i = 0; i < size; ++i) b.stored[i] = static_cast<uint8_t>(i * 37 + 11);
    return b;
}

void BM_ConvertIntoMemory(benchmark::State &state) {
    const uint32_t type = static_cast<uint32_t>(state.range(0));
    Buffers b = buffersFor(type);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            ftmConvert(type, b.stored.data(), b.memory.data(), 23, ftmLocalMachType));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConvertIntoMemory)->Arg(2032)->Arg(10)->ArgName("type");

void BM_ConvertOutOfMemory(benchmark::State &state) {
    const uint32_t type = static_cast<uint32_t>(state.range(0));
    Buffers b = buffersFor(type);
    ftmConvert(type, b.stored.data(), b.memory.data(), 23, ftmLocalMachType);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            ftmConvert(type, b.memory.data(), b.stored.data(), ftmLocalMachType, 23));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConvertOutOfMemory)->Arg(2032)->Arg(10)->ArgName("type");

// The floor: copying the stored bytes as they are.
void BM_MemcpyStoredBytes(benchmark::State &state) {
    const uint32_t type = static_cast<uint32_t>(state.range(0));
    Buffers b = buffersFor(type);
    for (auto _ : state) {
        std::memcpy(b.memory.data(), b.stored.data(), b.stored.size());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MemcpyStoredBytes)->Arg(2032)->Arg(10)->ArgName("type");

}  // namespace

FV_BENCHMARK_MAIN();
