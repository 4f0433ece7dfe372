// Objects on a warm cache: creating (and closing) small objects, opening by
// identifier and closing, and a full scan of a container. Items per second
// are objects per second.
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "db_file.h"
#include "platform/fcm.h"
#include "platform/feh.h"
#include "platform/fos.h"
#include "index/fim_session.h"
#include "storage/startup/fsm.h"
#include "storage/containers/fsm_cont.h"
#include "storage/objects/fsm_iter.h"
#include "storage/objects/fsm_obj.h"
#include "storage/containers/fsm_oc.h"

namespace {

constexpr unsigned kPageSize = 8192;
constexpr uint16_t kDb = 5, kOc = 2;
constexpr uint32_t kPages = 200000;

// A session with one database file in a temporary directory and one
// container open for update, its pages allocated from a large extent; made
// as the storage tests make theirs.
struct Container {
    fsmSessionData *ws = nullptr;
    dbtest::DbFile file;
    xfsmOc *oc = nullptr;
    std::string dir;

    Container() {
        fehProcessInit();
        fsmProcessInit();
        fimProcessInit();
        fcmSessionCurrentSet(fcmSessionCreate(fcmComponentParamEnd));
        dbtest::startStorage(kPageSize, 256, 0, true, "bench");
        ws = fsmGetWS();
        char tmpl[] = "/tmp/fvobjbenchXXXXXX";
        dir = mkdtemp(tmpl);
        file.makeFile(kDb, dir + "/db.fv");
        oc = dbtest::newTableContainer(file.fd, kDb, kOc, kPages, 64);
    }
    ~Container() {
        fsmContTableRemove(oc);
        file.detachTran();
        fcmSession *s = fcmSessionCurrentGetFunction();
        fcmSessionCurrentSet(fcmSessionInitialGet());
        fcmSessionDestroy(s);
        file.freeTran();
        fosFree(oc->pvmap);
        fosFree(oc);
        unlink((dir + "/db.fv").c_str());
        rmdir(dir.c_str());
    }
    // A closed object of `length` bytes: its identifier; false when the
    // creation failed (the storage manager has signalled why).
    bool make(int length, fsmOID *oid) {
        std::vector<uint8_t> data(size_t(length), 7);
        fsmHandle h{};
        if (fsmCreateVar(1, data.data(), length, &h, uint32_t(kDb) | (uint32_t(kOc) << 16), 0, 0,
                         1, ws) != fsmOK)
            return false;
        fsmHanFillOid(&h, oid);
        fsmCloseVar(&h, 1, ws);
        made_bytes += uint64_t(length) + kSlotCost;
        return true;
    }
    // Whether the container is near the most pages one may hold (65,535
    // logical pages): the creation benchmark then takes a new one.
    bool nearlyFull() const { return made_bytes >= kFullBytes; }

  private:
    static constexpr uint64_t kSlotCost = 16;  // alignment and slot entry, at most
    static constexpr uint64_t kFullBytes = uint64_t(48000) * kPageSize;
    uint64_t made_bytes = 0;
};

void BM_ObjectCreateClose(benchmark::State &state) {
    auto c = std::make_unique<Container>();
    const int length = int(state.range(0));
    for (auto _ : state) {
        if (c->nearlyFull()) {
            state.PauseTiming();
            c.reset();
            c = std::make_unique<Container>();
            state.ResumeTiming();
        }
        fsmOID oid{};
        if (!c->make(length, &oid)) {
            state.SkipWithError("an object could not be created");
            break;
        }
        benchmark::DoNotOptimize(oid);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ObjectCreateClose)->Arg(64)->Arg(1000);

void BM_ObjectOpenClose(benchmark::State &state) {
    Container c;
    std::vector<fsmOID> oids(10000);
    for (fsmOID &oid : oids)
        if (!c.make(64, &oid)) return state.SkipWithError("an object could not be created");
    size_t i = 0;
    for (auto _ : state) {
        fsmOID oid = oids[i++ % oids.size()];
        fsmHandle h{};
        uint8_t type;
        fsmOpenVar(&oid, fsmObjRead, &h, &type, 1, 0, c.ws);
        fsmCloseVar(&h, 1, c.ws);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ObjectOpenClose);

void BM_ContainerScan(benchmark::State &state) {
    Container c;
    const int objects = int(state.range(0));
    for (int i = 0; i < objects; i++) {
        fsmOID oid{};
        if (!c.make(64, &oid)) return state.SkipWithError("an object could not be created");
    }
    int64_t seen = 0;
    for (auto _ : state) {
        fsmOID cursor{kDb, kOc, 0, 0};
        fsmBC *cursorBuf = nullptr;
        int open = 0;
        for (int start = 1;; start = 0) {
            fsmHandle h{};
            if (fsmNextObj(fsmScanFind, &h, nullptr, nullptr, nullptr, 0, &cursorBuf, &open,
                           &cursor, fsmScanForward, start, c.ws) != fsmOK)
                break;
            seen++;
        }
    }
    state.SetItemsProcessed(seen);
}
BENCHMARK(BM_ContainerScan)->Arg(10000);

}  // namespace

FV_BENCHMARK_MAIN();
