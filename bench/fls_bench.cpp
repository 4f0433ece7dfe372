// The lock server's core through direct calls: lock and unlock of
// uncontended container locks (locks per second; each lock takes the
// container and its two ancestors, each unlock gives all three back), and
// the deadlock search from the head of a chain of a thousand transactions
// each waiting for the next.
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <cstdint>
#include <vector>

#include "fileaccess/fnm_file.h"
#include "lockserver/fls_graph.h"
#include "lockserver/fls_lock.h"
#include "lockserver/fls_server.h"
#include "lockserver/fls_trans.h"
#include "platform/feh.h"

namespace {

constexpr uint32_t kFd = 7;

// Stands in for the client of a request that has to wait: results are dropped and no timeout is
// armed, so a queued request stays queued until the server is destroyed.
struct Quiet {
    flsLockResultDestination base;
    Quiet() {
        base.sendResult = [](flsLockResultDestination *, const flmProtLockArg *, uint32_t) {
            return 0;
        };
        base.clientID = [](const flsLockResultDestination *) { return uintptr_t(1); };
        base.establishTimeout = [](flsLockResultDestination *, Req *, uint32_t) {};
        base.cancelTimeout = [](flsLockResultDestination *, Req *) {};
    }
};

// The partition, 1, is the same value that request() puts in its request field, so locks are asked
// for in the partition where the transaction began.
uint32_t beginTransaction(flsServer *s) {
    flmProtBeginTransArg a{};
    a.head[flsBeginPartition] = 1;
    a.head[flsBeginFdId] = kFd;
    flmProtBeginTransStat r{};
    flsbegintrans_7s(s, &a, &r);
    return r.tranId;
}

// Only the last id varies, so different values of c name different containers under the same
// ancestors.
flmReqEntry container(uint32_t c, uint32_t mode) {
    flmReqEntry e{};
    e.resource.level = flmResrcDB;
    e.resource.ids[0] = kFd;
    e.resource.ids[1] = 3;
    e.resource.ids[2] = c;
    e.mode = mode;
    return e;
}

// Keeps the pointer to the caller's entry, not a copy, so the entry must outlive the use of the
// returned argument.
flmProtLockArg request(uint32_t tid, flmReqEntry *entry, uint32_t wait) {
    flmProtLockArg a{};
    a.request = 1;
    a.tranId = tid;
    a.waitTime = wait;
    a.count = 1;
    a.entries = entry;
    return a;
}

void startProcess() {
    fehProcessInit();
    fnmProcessInit();
}

void BM_LockUnlockUncontended(benchmark::State &state) {
    startProcess();
    flsServer *s = flsServerCreate();
    uint32_t tid = beginTransaction(s);
    const uint32_t containers = static_cast<uint32_t>(state.range(0));
    uint32_t i = 0;
    for (auto _ : state) {
        // The remainder is taken before the addition: with 1000 containers the ids cycle through 2
        // to 1001, with 1 the id is always 2.
        flmReqEntry e = container(2 + i++ % containers, flmX);
        flmProtLockArg a = request(tid, &e, 0);
        if (flsDoLock(s, &a, nullptr, 0) != flmRcOK) state.SkipWithError("lock refused");
        flmStat r;
        // Takes the same argument as the lock, so nothing stays held when the next iteration
        // starts.
        flsunlock2_7s(s, &a, &r);
        if (r.result != flmRcOK) state.SkipWithError("unlock refused");
    }
    state.SetItemsProcessed(state.iterations());
    flsServerDestroy(s);
}
BENCHMARK(BM_LockUnlockUncontended)->Arg(1)->Arg(1000)->ArgName("containers");

void BM_DeadlockSearchOverWaitChain(benchmark::State &state) {
    startProcess();
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    flsServer *s = flsServerCreate();
    Quiet quiet;
    std::vector<uint32_t> tids;
    for (uint32_t i = 0; i < n; ++i) {
        tids.push_back(beginTransaction(s));
        // Transaction i gets container 2 + i for itself, which gives each later waiter exactly one
        // holder to wait for.
        flmReqEntry e = container(2 + i, flmX);
        flmProtLockArg a = request(tids[i], &e, 0);
        flsDoLock(s, &a, nullptr, 0);
    }
    // Transaction i waits for i + 1: the search from the head walks all.
    for (uint32_t i = n - 1; i-- > 0;) {
        // With n = 1000 the first pass has i = 998 and asks for container 1001, held by
        // transaction 999; the last has i = 0 and asks for container 3. Transaction 999 waits for
        // nobody, so the chain has an end and no cycle.
        flmReqEntry e = container(2 + i + 1, flmX);
        flmProtLockArg a = request(tids[i], &e, flmWaitForever);
        if (flsDoLock(s, &a, &quiet.base, 0) != flmRcWaiting) state.SkipWithError("no wait");
    }
    // One item is one whole search from the head, not one transaction visited.
    for (auto _ : state) benchmark::DoNotOptimize(dgCkDeadlock(&s->graph, &s->tids, tids[0]));
    state.SetItemsProcessed(state.iterations());
    // The waits are still queued here, so quiet must still exist.
    flsServerDestroy(s);
}
BENCHMARK(BM_DeadlockSearchOverWaitChain)->Arg(1000)->ArgName("transactions");

}  // namespace

FV_BENCHMARK_MAIN();
