// Objects in memory on a warm cache: activating a stored 100-byte object
// (converted into a copy) and closing it (opened for read: the 8 bytes the
// copy's address covered are put back on its page),
// re-opening it while it stays active (hot mode), and creating one. Items
// per second are objects per second; bench_storage_obj gives the storage
// manager's own open and create figures beside them, so the cost of the
// conversion is the difference.
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "db_file.h"
#include "objects/fom.h"
#include "objects/fom_obj.h"
#include "objects/fom_session.h"
#include "platform/fcm.h"
#include "platform/fos.h"
#include "storage/startup/fsm.h"
#include "storage/containers/fsm_cont.h"
#include "storage/objects/fsm_obj.h"
#include "storage/containers/fsm_oc.h"
#include "types/ftm.h"

namespace {

constexpr unsigned kPageSize = 8192;
constexpr uint16_t kDb = 5, kOc = 2;
constexpr uint32_t kPages = 200000;
// A class of 100 stored bytes (108 in memory): the object base, then 23
// int32 members.
constexpr uint32_t kType = 1900001;
constexpr uint32_t kStoredSize = 100;

ftmAlignData rec(uint32_t type, ftmEntry *ref = nullptr) {
    ftmAlignData a = {};
    a.type = type;
    a.array_size = 1;
    a.struct_ref = ref;
    return a;
}

// Declared once per process, its virtual-table word registered.
void declareClass() {
    static const bool once = [] {
        std::vector<ftmAlignData> records = {
            rec(ftmAtSuperClass | ftmAtStruct, ftmFindEntry(1001))};
        for (int k = 0; k < 23; ++k) records.push_back(rec(ftmAtInt32));
        ftmEntry *e = ftmNewEntry(kType);
        e->aligns = new ftmAlignData[records.size()];
        memcpy(e->aligns, records.data(), records.size() * sizeof(ftmAlignData));
        e->nAligns = uint32_t(records.size());
        e->flags |= ftmFlagInitialized;
        if (ftmProcessEntry(e) != ftmOK || e->shape.size != kStoredSize) {
            fprintf(stderr, "the benchmark class has %u stored bytes, not %u\n", e->shape.size,
                    kStoredSize);
            abort();
        }
        static uintptr_t vtable[2];
        std::vector<uint8_t> sample(e->local_size, 0);
        const uintptr_t word = reinterpret_cast<uintptr_t>(vtable);
        memcpy(sample.data(), &word, sizeof word);
        ftmStealVtbls(kType, sample.data());
        return true;
    }();
    (void)once;
}

// A session with the object manager, one database file in a temporary
// directory and one container open for update; made as the object tests
// make theirs.
struct Session {
    fsmSessionData *ws = nullptr;
    dbtest::DbFile file;
    xfsmOc *oc = nullptr;
    std::string dir;

    Session() {
        fomProcessInit();
        fcmSessionCurrentSet(fcmSessionCreate(fcmComponentParamEnd));
        dbtest::startStorage(kPageSize, 256, 0, true, "bench");
        ws = fsmGetWS();
        char tmpl[] = "/tmp/fvactbenchXXXXXX";
        dir = mkdtemp(tmpl);
        file.makeFile(kDb, dir + "/db.fv");
        oc = dbtest::newTableContainer(file.fd, kDb, kOc, kPages, 64);
        declareClass();
    }
    ~Session() {
        // The object manager's blocks go with their pages first.
        for (int kind : {fsmBufPage, fsmBufLarge}) {
            fsmBC *anchor = fsmCacheRingAnchor(ws, kind);
            if (anchor == nullptr) continue;
            fsmBC *b = anchor;
            do {
                if (b->pOCB != nullptr || b->pVCB != nullptr) fomAbortPage(b);
                b = fsmCacheRingNext(b);
            } while (b != anchor);
        }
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
    static fomHandle nearContainer() {
        fomHandle h{};
        h.kind = fomHandleClosed;
        h.oid = fsmOID{kDb, kOc, 0, 0};
        return h;
    }
    // A stored object of the class, closed: its identifier.
    fsmOID make() {
        std::vector<uint8_t> data(kStoredSize, 0);
        memcpy(data.data(), &kType, 4);
        fsmHandle h{};
        fsmCreateVar(0, data.data(), int(data.size()), &h, uint32_t(kDb) | (uint32_t(kOc) << 16), 0,
                     0, 1, ws);
        fsmOID oid{};
        fsmHanFillOid(&h, &oid);
        fsmCloseVar(&h, 1, ws);
        return oid;
    }
};

// Activation and the last close: the stored bytes converted into a new
// copy, and back onto the page.
void BM_ActivateClose(benchmark::State &state) {
    Session s;
    fomSessionData *om = fomGetWS();
    std::vector<fsmOID> oids;
    for (int i = 0; i < 10000; i++) oids.push_back(s.make());
    size_t i = 0;
    for (auto _ : state) {
        fomHandle h{};
        h.kind = fomHandleClosed;
        h.oid = oids[i++ % oids.size()];
        if (fomOpenObj(&h, fomOpenRead, 0, om) != fomSuccess) abort();
        benchmark::DoNotOptimize(h.data);
        fomCloseObj(&h, 0, om);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ActivateClose);

// In hot mode the object stays active after its last close: a re-open
// finds its control block and copy.
void BM_ReopenActiveClose(benchmark::State &state) {
    Session s;
    fomSessionData *om = fomGetWS();
    fomSetHotMode();
    std::vector<fsmOID> oids;
    for (int i = 0; i < 10000; i++) oids.push_back(s.make());
    size_t i = 0;
    for (auto _ : state) {
        fomHandle h{};
        h.kind = fomHandleClosed;
        h.oid = oids[i++ % oids.size()];
        if (fomOpenObj(&h, fomOpenRead, 0, om) != fomSuccess) abort();
        benchmark::DoNotOptimize(h.data);
        fomCloseObj(&h, 0, om);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReopenActiveClose);

// Creation: the slot, a zero-filled copy with its memory words, and the
// close that converts it onto the page.
void BM_CreateClose(benchmark::State &state) {
    Session s;
    fomSessionData *om = fomGetWS();
    const fomHandle near = Session::nearContainer();
    for (auto _ : state) {
        fomHandle h{};
        if (fomNewObj(kType, &near, &h, 0, 0, 0, nullptr) != fomSuccess) abort();
        benchmark::DoNotOptimize(h.data);
        fomCloseObj(&h, 0, om);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CreateClose);

}  // namespace

FV_BENCHMARK_MAIN();
