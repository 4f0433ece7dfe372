// Slot allocation on a busy page: bodies placed in the free area or in
// holes, and a creation that must first compact the page.
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <cstdlib>
#include <cstring>

#include "platform/fcm.h"
#include "platform/feh.h"
#include "index/fim_session.h"
#include "storage/startup/fsm.h"
#include "storage/pages/fsm_page.h"
#include "storage/pages/fsm_slot.h"

namespace {

constexpr unsigned kPageSize = 8192;

struct BusyPage {
    fsmSessionData *ws = nullptr;
    uint8_t *page = nullptr;
    fsmBC bc{};

    BusyPage() {
        fehProcessInit();
        fsmProcessInit();
        fimProcessInit();
        fcmSessionCurrentSet(fcmSessionCreate(fcmComponentParamEnd));
        fsmInit(0, 4, 4, kPageSize, 1, "bench");
        ws = fsmGetWS();
        page = static_cast<uint8_t *>(aligned_alloc(kPageSize, kPageSize));
        memset(page, 0, kPageSize);
        fsmFormatPageHdr(page, kPageSize, fsmLocalMachType, 1, 1);
        bc.pgp = page;
    }
    ~BusyPage() {
        free(page);
        fcmSession *s = fcmSessionCurrentGetFunction();
        fcmSessionCurrentSet(fcmSessionInitialGet());
        fcmSessionDestroy(s);
    }
    int create(int length) {
        fsmHandle h{};
        return fsmCreateSlot(&bc, 0x40, nullptr, length, &h, 0, 0, ws);
    }
    // Fills the page with bodies of the given length, then frees every
    // other one: many holes, a long free-slot chain, no free area left.
    void fillAndPunch(int length) {
        while (create(length) != 0) {
        }
        const unsigned high = reinterpret_cast<fsmPG *>(page)->highSlot;
        for (unsigned s = 1; s < high; s += 2) fsmDeleteSlot(&bc, int(s));
    }
};

// Create and delete a 16-byte object on a page of 24-byte bodies with
// every other one freed: the body goes into the first fitting hole.
void BM_SlotCreateDeleteInHoles(benchmark::State &state) {
    BusyPage busy;
    busy.fillAndPunch(24);
    for (auto _ : state) {
        const int s = busy.create(16);
        if (s == 0) {
            state.SkipWithError("no room");
            break;
        }
        fsmDeleteSlot(&busy.bc, s);
    }
}
BENCHMARK(BM_SlotCreateDeleteInHoles);

// A 32-byte object on a page whose holes are all 24 bytes: no hole fits,
// so every creation compacts the page (the page is restored from a copy
// each time; the 8 KB copy is part of the measured time).
void BM_SlotCreateAfterCompaction(benchmark::State &state) {
    BusyPage busy;
    busy.fillAndPunch(24);
    uint8_t image[kPageSize];
    memcpy(image, busy.page, kPageSize);
    for (auto _ : state) {
        memcpy(busy.page, image, kPageSize);
        if (busy.create(32) == 0) {
            state.SkipWithError("no room");
            break;
        }
    }
}
BENCHMARK(BM_SlotCreateAfterCompaction);

}  // namespace

FV_BENCHMARK_MAIN();
