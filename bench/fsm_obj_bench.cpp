// Objects on a warm cache: creating (and closing) small objects, opening by
// identifier and closing, and a full scan of a container. Items per second
// are objects per second.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/fcm.h"
#include "platform/feh.h"
#include "platform/fos.h"
#include "storage/fsm.h"
#include "storage/fsm_cache.h"
#include "storage/fsm_cont.h"
#include "storage/fsm_filedesc.h"
#include "storage/fsm_io.h"
#include "storage/fsm_iter.h"
#include "storage/fsm_large.h"
#include "storage/fsm_obj.h"
#include "storage/fsm_oc.h"
#include "storage/fsm_shadow.h"
#include "transactions/fsm_tran.h"

// Page writes count through the debugging aids' hook, idle here.
extern "C" void fsmWriteHook(const char *) {}

namespace {

constexpr unsigned kPageSize = 8192;
constexpr uint16_t kDb = 5, kOc = 2;
constexpr uint32_t kPages = 200000;

// A session with one database file in a temporary directory and one
// container open for update, its pages allocated from a large extent.
struct Container {
    fsmSessionData *ws = nullptr;
    fsmFileDesc *fd = nullptr;
    tfsmTr *tr = nullptr;
    xfsmOc *oc = nullptr;
    std::string dir;

    Container() {
        fehProcessInit();
        fsmProcessInit();
        fcmSessionCurrentSet(fcmSessionCreate(fcmComponentParamEnd));
        fsmInit(0, 256, 0, kPageSize, 3, "bench");
        ws = fsmGetWS();
        static const fsmCacheWriters writers = {fsmWritePage, fsmWriteLgVictim, nullptr};
        fsmSetCacheWriters(&writers);
        char tmpl[] = "/tmp/fvobjbenchXXXXXX";
        dir = mkdtemp(tmpl);
        fd = fsmAddFileDesc(kDb);
        fsmFileReplDesc *image =
            fsmAddFileReplDescWithLFD(fd, "", (dir + "/db.fv").c_str(), 2, 1);
        fsmCreateFileSimple(image);
        fd->closest = image;
        fd->numPages = 1;
        tr = static_cast<tfsmTr *>(fosCalloc(1, sizeof(tfsmTr)));
        ws->curTran = tr;
        oc = static_cast<xfsmOc *>(fosCalloc(1, sizeof(xfsmOc)));
        oc->ocDisk.logicalDbId = kDb;
        oc->ocDisk.ocNum = kOc;
        oc->ocDisk.rootPage = 1;
        oc->ocDisk.size = kPages;
        oc->ocDisk.initial = 100;
        oc->ocDisk.incr = 20;
        oc->ocDisk.extent[0] = {kPages, 2};
        oc->ocDisk.extent[1] = {1, kPages};
        oc->ocDisk.freeMap[0] = {kPages - 1, 2};
        oc->ocDisk.freeMap[1] = {2, kPages - 1};
        oc->physOcNum = kOc;
        oc->fileDesc = fd;
        oc->openMode = 2;
        oc->lockMode = 7;
        oc->pvmap = fsmAllocVmap(64);
        oc->pvmap->hint = 1;
        fsmContTableAdd(oc);
    }
    ~Container() {
        fsmContTableRemove(oc);
        for (tfsmSP **list : {&tr->shadowPages, &tr->deletedPages})
            while (*list) fsmDeleteSP(*list, list);
        ws->curTran = nullptr;
        fcmSession *s = fcmSessionCurrentGetFunction();
        fcmSessionCurrentSet(fcmSessionInitialGet());
        fcmSessionDestroy(s);
        fosFree(oc->pvmap);
        fosFree(oc);
        fosFree(tr);
        unlink((dir + "/db.fv").c_str());
        rmdir(dir.c_str());
    }
    // A closed object of `length` bytes: its identifier.
    fsmOID make(int length) {
        std::vector<uint8_t> data(size_t(length), 7);
        fsmHandle h{};
        fsmCreateVar(1, data.data(), length, &h, uint32_t(kDb) | (uint32_t(kOc) << 16), 0, 0, 1,
                     ws);
        fsmOID oid{};
        fsmHanFillOid(&h, &oid);
        fsmCloseVar(&h, 1, ws);
        return oid;
    }
};

void BM_ObjectCreateClose(benchmark::State &state) {
    Container c;
    const int length = int(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(c.make(length));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ObjectCreateClose)->Arg(64)->Arg(1000);

void BM_ObjectOpenClose(benchmark::State &state) {
    Container c;
    std::vector<fsmOID> oids;
    for (int i = 0; i < 10000; i++) oids.push_back(c.make(64));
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
    for (int i = 0; i < objects; i++) c.make(64);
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

BENCHMARK_MAIN();
