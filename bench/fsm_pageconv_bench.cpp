// Page conversion: a busy page of a big-endian machine type converted to
// the local form (as on every read of such a page) and back (every write).
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <cstring>
#include <vector>

#include "platform/fcm.h"
#include "platform/feh.h"
#include "index/fim_session.h"
#include "storage/startup/fsm.h"
#include "storage/pages/fsm_page.h"
#include "storage/pages/fsm_pageconv.h"

namespace {

// Builds one synthetic page in big-endian form and times fsmConvPage on it, in place, in two ways.
// One benchmark restores the stored page before each conversion, since converting overwrites its
// input; the other converts there and back, so each round works on the result of the last. Both
// first construct a Session, which starts the storage manager with a matching page size and stays
// alive until the benchmark returns.
constexpr unsigned kPage = 8192;

struct Session {
    Session() {
        fehProcessInit();
        fsmProcessInit();
        fimProcessInit();
        fcmSessionCurrentSet(fcmSessionCreate(fcmComponentParamEnd));
        fsmInit(0, 10, 10, kPage, 1, "bench");
    }
    ~Session() {
        fcmSession *s = fcmSessionCurrentGetFunction();
        // The initial session becomes current before the destroy, so the session being destroyed
        // is no longer the current one.
        fcmSessionCurrentSet(fcmSessionInitialGet());
        fcmSessionDestroy(s);
    }
};

void be16(std::vector<uint8_t> &b, unsigned at, unsigned v) {
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}
void be32(std::vector<uint8_t> &b, unsigned at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = uint8_t(v >> (24 - 8 * i));
}

// 200 slots of 24-byte bodies, every fourth a moved body with a trailer,
// every tenth body freed as a hole (so 20 holes in the chain).
std::vector<uint8_t> busyBigEndianPage() {
    std::vector<uint8_t> b(kPage, 0);
    const unsigned slots = 200, body = 24;
    unsigned holeCount = 0, firstHole = 0, prevHole = 0;
    for (unsigned n = 1; n <= slots; n++) {
        // Bodies grow up from byte 32 and 6-byte slot entries grow down from the page end: slot 10
        // has its body at 32 + 9 * 24 = 248 and its entry at 8192 - 60 = 8132.
        unsigned offset = 32 + (n - 1) * body;
        unsigned entry = kPage - 6 * n;
        if (n % 10 == 0) {
            b[entry] = 0x80;  // free slot, its body a hole
            // A hole holds its own size, then the offset of the next hole: the one at 248 links to
            // 488. The last link stays 0.
            be16(b, offset, body);
            if (prevHole) be16(b, prevHole + 2, offset);
            else firstHole = offset;
            prevHole = offset;
            holeCount++;
            continue;
        }
        // Multiples of 20 were freed above, so 40 slots are moved, not 50.
        bool moved = n % 4 == 0;
        b[entry] = moved ? 0xC0 : 0x00;
        be16(b, entry + 2, offset);
        be16(b, entry + 4, moved ? 13 : 20);
        // (13 + 11) & ~7 is 24, so the trailer fills bytes 20 to 23, the last four of the body.
        if (moved) be32(b, offset + ((13 + 11) & ~7u) - 4, 0x00050006);
    }
    unsigned freeArea = 32 + slots * body;
    b[0] = 3;  // Sun4/SPARC
    be16(b, 4, 7);
    be16(b, 6, slots);
    // Free bytes with the holes counted in: 8192 - 4832 - 1200 + 20 * 24 = 2640.
    be16(b, 10, kPage - freeArea - 6 * slots + holeCount * body);
    be16(b, 12, firstHole);
    be16(b, 14, freeArea);
    be32(b, 16, 12);
    return b;
}

void BM_ConvertBigEndianPageToLocal(benchmark::State &state) {
    Session session;
    const std::vector<uint8_t> stored = busyBigEndianPage();
    std::vector<uint8_t> page(kPage);
    for (auto _ : state) {
        memcpy(page.data(), stored.data(), kPage);
        if (fsmConvPage(page.data(), fsmConvRead) != fsmOK) state.SkipWithError("conversion");
        benchmark::DoNotOptimize(page.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kPage);
}
BENCHMARK(BM_ConvertBigEndianPageToLocal);

void BM_ConvertBigEndianPageRoundTrip(benchmark::State &state) {
    Session session;
    std::vector<uint8_t> page = busyBigEndianPage();
    for (auto _ : state) {
        if (fsmConvPage(page.data(), fsmConvRead) != fsmOK ||
            fsmConvPage(page.data(), fsmConvWrite) != fsmOK)
            state.SkipWithError("conversion");
        benchmark::DoNotOptimize(page.data());
    }
}
BENCHMARK(BM_ConvertBigEndianPageRoundTrip);

}  // namespace

FV_BENCHMARK_MAIN();
