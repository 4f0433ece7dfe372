// Benchmarks of the conversion driver: one 8192-byte page of a big-endian
// machine type converted to the local type, as records run through a
// conversion program, in place and into a second buffer.
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/feh.h"
#include "platform/fvcv.h"

namespace {

constexpr int kPageSize = 8192;
constexpr int kBigEndian = 3;  // Sun4/SPARC
constexpr int kStoredLocal = 23;

std::vector<uint8_t> bigEndianPage() {
    std::vector<uint8_t> page(kPageSize);
    for (int i = 0; i < kPageSize; i++) page[i] = static_cast<uint8_t>(i * 131 + 7);
    return page;
}

// 2048 records of one u32: one command per record.
void BM_PageOfU32Records(benchmark::State &state) {
    fehProcessInit();
    const fcvConvCmdEntry program[] = {{fcvConvUInt32, 0, 0, 1, 0, 0},
                                       {fcvEndCmdList, 0, 0, 0, 0, 0}};
    std::vector<uint8_t> page = bigEndianPage();
    const bool inPlace = state.range(0) != 0;
    std::vector<uint8_t> target(kPageSize);
    for (auto _ : state) {
        uint8_t *out = inPlace ? page.data() : target.data();
        int rc = fvcvConvArray(0, kBigEndian, kStoredLocal, program, kPageSize / 4, 4, 4,
                               page.data(), out);
        benchmark::DoNotOptimize(rc);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kPageSize);
}
BENCHMARK(BM_PageOfU32Records)->Arg(0)->Arg(1)->ArgName("inPlace");

// One record of the whole page: a mixed program of repeated commands
// (u16, u32, f64 and characters), the shape of a page of objects.
void BM_PageAsOneMixedRecord(benchmark::State &state) {
    fehProcessInit();
    // 256 groups of 32 bytes: 4 u16, 2 u32, 2 f64, 8 characters.
    const fcvConvCmdEntry program[] = {{fcvConvUInt16, 0, 0, 4 * 256, 2, 2},        // region of u16
                                       {fcvConvUInt32, 2048, 2048, 2 * 256, 4, 4},  // region of u32
                                       {fcvConvDFloat, 4096, 4096, 256, 8, 8},      // region of f64
                                       {fcvConvChar, 6144, 6144, 2048, 1, 1},       // characters
                                       {fcvEndCmdList, 0, 0, 0, 0, 0}};
    std::vector<uint8_t> page = bigEndianPage();
    std::vector<uint8_t> target(kPageSize);
    for (auto _ : state) {
        int rc = fvcvConvArray(0, kBigEndian, kStoredLocal, program, 1, kPageSize, kPageSize,
                               page.data(), target.data());
        benchmark::DoNotOptimize(rc);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kPageSize);
}
BENCHMARK(BM_PageAsOneMixedRecord);

// The page's u32 words through the integer-array entry point.
void BM_PageOfU32Array(benchmark::State &state) {
    fehProcessInit();
    std::vector<uint8_t> page = bigEndianPage();
    for (auto _ : state) {
        int rc = fvcvConvInt32Array(kBigEndian, kStoredLocal, kPageSize / 4, page.data(),
                                    page.data());
        benchmark::DoNotOptimize(rc);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kPageSize);
}
BENCHMARK(BM_PageOfU32Array);

// A page of IEEE doubles into VAX D (1024 values).
void BM_PageOfDoublesToVaxD(benchmark::State &state) {
    fehProcessInit();
    const fcvConvCmdEntry program[] = {{fcvConvDFloat, 0, 0, kPageSize / 8, 8, 8},
                                       {fcvEndCmdList, 0, 0, 0, 0, 0}};
    std::vector<uint8_t> page(kPageSize);
    for (int i = 0; i < kPageSize / 8; i++) {
        double d = 1.0 + i * 0.25;
        memcpy(page.data() + 8 * i, &d, 8);
    }
    std::vector<uint8_t> target(kPageSize);
    for (auto _ : state) {
        int rc = fvcvConvArray(0, kStoredLocal, 5, program, 1, kPageSize, kPageSize, page.data(),
                               target.data());
        benchmark::DoNotOptimize(rc);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kPageSize);
}
BENCHMARK(BM_PageOfDoublesToVaxD);

}  // namespace

FV_BENCHMARK_MAIN();
