// A fresh lock server per test, driven by direct calls as the dispatcher
// would drive it (the clock ticks after every request), with destinations
// that record what they are told.
#ifndef FV_TESTS_LOCKSERVER_LS_FIXTURE_H
#define FV_TESTS_LOCKSERVER_LS_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "error_recorder.h"
#include "fileaccess/fnm_file.h"
#include "lockserver/fls_lock.h"
#include "lockserver/fls_server.h"
#include "lockserver/fls_stamp.h"
#include "lockserver/fls_trans.h"
#include "platform/fcm.h"
#include "platform/feh.h"
#include "transactions/flm_proto.h"

namespace lstest {

constexpr uint32_t kFd = 7;  // the federated database of every test

// A resource: level 0 the federated database, 1 partition p, 2 container c
// of database d.
inline flmReqEntry fdEntry(uint32_t mode, uint32_t fd = kFd) {
    flmReqEntry e{};
    e.resource.level = flmResrcFD;
    e.resource.ids[0] = fd;
    e.mode = mode;
    return e;
}
// Builds on fdEntry, so ids[0] is kFd and the ids not set here stay 0.
inline flmReqEntry apEntry(uint32_t partition, uint32_t mode) {
    flmReqEntry e = fdEntry(mode);
    e.resource.level = flmResrcAP;
    e.resource.ids[1] = partition;
    return e;
}
// The container comes first in the parameters but last in the ids: container(5, flmX) gives level
// flmResrcDB and ids 7, 3, 5.
inline flmReqEntry container(uint32_t c, uint32_t mode, uint32_t db = 3) {
    flmReqEntry e = fdEntry(mode);
    e.resource.level = flmResrcDB;
    e.resource.ids[1] = db;
    e.resource.ids[2] = c;
    return e;
}

// Records every result it is handed. With timeouts set it behaves as a
// socket client's destination: a limited wait goes on the server's
// time-out list.
struct Destination {
    // self() casts the server's pointer straight back to a Destination, which works only while
    // base is the first member.
    flsLockResultDestination base;  // first: the server sees only this
    flsServer *server = nullptr;
    uintptr_t client = 0;
    bool timeouts = false;
    bool failDelivery = false;
    std::vector<uint32_t> results;
    int established = 0;
    int cancelled = 0;

    explicit Destination(flsServer *s, uintptr_t id, bool socketLike = false)
        : server(s), client(id), timeouts(socketLike) {
        base.sendResult = &send;
        base.clientID = &clientId;
        base.establishTimeout = &establish;
        base.cancelTimeout = &cancel;
    }
    // The pointer leads into this object, so the Destination must stay alive and in place while a
    // request that was given it is still pending.
    flsLockResultDestination *get() { return &base; }
    // 0xDEAD means that nothing has been delivered yet, which tells a request still waiting from
    // one answered with a status.
    uint32_t last() const { return results.empty() ? 0xDEADu : results.back(); }

private:
    static Destination *self(const flsLockResultDestination *d) {
        return reinterpret_cast<Destination *>(const_cast<flsLockResultDestination *>(d));
    }
    static int send(flsLockResultDestination *d, const flmProtLockArg *, uint32_t status) {
        // The status is recorded even when failDelivery makes the call report failure, so a test
        // can see that delivery was tried.
        self(d)->results.push_back(status);
        return self(d)->failDelivery ? -1 : 0;
    }
    static uintptr_t clientId(const flsLockResultDestination *d) { return self(d)->client; }
    static void establish(flsLockResultDestination *d, Req *r, uint32_t seconds) {
        // The call is counted in either mode, but the request goes on the time-out list only for a
        // socket-like destination. cancel makes the same distinction, so timeouts must not change
        // while a request is on the list.
        self(d)->established++;
        if (self(d)->timeouts) tlInsert(self(d)->server, r, seconds);
    }
    static void cancel(flsLockResultDestination *d, Req *r) {
        self(d)->cancelled++;
        if (self(d)->timeouts) tlDel(self(d)->server, r);
    }
};

// The server runs in a session of its own, as the listener thread's and
// an in-process caller's requests do; what it signals is recorded.
class LockServerTest : public ::testing::Test {
protected:
    flsServer *s = nullptr;
    std::unique_ptr<fvtest::ErrorRecorder> errors;

    void SetUp() override {
        fehProcessInit();
        fnmProcessInit();
        session_ = fcmSessionCreate(fcmComponentParamEnd);
        ASSERT_NE(session_, nullptr);
        fcmSessionCurrentSet(session_);
        // The recorder comes after the session is current and before the server is created, so
        // that errors signalled during creation are caught too.
        errors = std::make_unique<fvtest::ErrorRecorder>();
        s = flsServerCreate();
        ASSERT_NE(s, nullptr);
    }
    void TearDown() override {
        // The server is destroyed before the check, so errors signalled while it shuts down also
        // fail the test.
        flsServerDestroy(s);
        // A test that provokes an error on purpose must clear the recorder before it ends.
        // entries()[0] is evaluated only when the expectation fails, and then the list has a first
        // entry.
        EXPECT_TRUE(errors->entries().empty()) << "signalled: " << errors->entries()[0].text;
        errors.reset();
        fcmSessionCurrentSet(fcmSessionInitialGet());
        fcmSessionDestroy(session_);
    }

    // Begins a transaction in a partition (0 for none); the status in *status.
    uint32_t begin(uint32_t partition = 1, uint32_t tid = 0, uint32_t *status = nullptr,
                   uint32_t user = 100, uint32_t fd = kFd) {
        flmProtBeginTransArg a{};
        a.head[flsBeginTid] = tid;
        a.head[flsBeginPartition] = partition;
        a.head[flsBeginFdId] = fd;
        a.text1 = const_cast<char *>("/dbs/fed.boot");
        a.text2 = const_cast<char *>("clienthost");
        a.tail[flsBeginUserId] = user;
        a.tail[flsBeginProcessId] = 4242;
        a.tail[flsBeginMachine] = flmMachineType;
        flmProtBeginTransStat r{};
        flsbegintrans_7s(s, &a, &r);
        // The dispatcher's tick after a request is done by hand in these helpers; without it,
        // requests that follow each other would see the same clock.
        tmTick(&s->clock);
        // A caller that passes status judges the outcome itself; without it, a begin that is not
        // answered flmRcOK fails the test.
        if (status != nullptr) *status = r.result;
        else EXPECT_EQ(r.result, uint32_t(flmRcOK)) << "begin";
        return r.tranId;
    }

    // The result points into entries and does not copy them, so the vector must outlive it and
    // must not be resized meanwhile. It is taken by reference for that reason, and a temporary
    // will not compile.
    flmProtLockArg request(uint32_t tid, std::vector<flmReqEntry> &entries, uint32_t wait = 0,
                           uint32_t partition = 1, uint32_t user = 100) {
        flmProtLockArg a{};
        a.request = partition;
        a.tranId = tid;
        a.userId = user;
        a.waitTime = wait;
        a.count = uint32_t(entries.size());
        a.entries = entries.data();
        return a;
    }

    // lock2 with the given destination (null: none).
    uint32_t lock(uint32_t tid, std::vector<flmReqEntry> entries, uint32_t wait = 0,
                  Destination *d = nullptr, uint32_t partition = 1) {
        flmProtLockArg a = request(tid, entries, wait, partition);
        // The current client is set only when a destination is given, and nothing here sets it
        // back afterwards.
        if (d != nullptr) flsSetCurrentClient(s, d->client);
        // This is the direct return value; what the server delivers through the destination is
        // collected separately in its results.
        uint32_t rc = flsDoLock(s, &a, d ? d->get() : nullptr, 0);
        tmTick(&s->clock);
        return rc;
    }
    uint32_t lock(uint32_t tid, flmReqEntry e, uint32_t wait = 0, Destination *d = nullptr,
                  uint32_t partition = 1) {
        return lock(tid, std::vector<flmReqEntry>{e}, wait, d, partition);
    }
    uint32_t probe(uint32_t tid, flmReqEntry e, uint32_t partition = 1) {
        std::vector<flmReqEntry> entries{e};
        flmProtLockArg a = request(tid, entries, 0, partition);
        flmStat r{};
        flsprobe_7s(s, &a, &r);
        tmTick(&s->clock);
        return r.result;
    }
    uint32_t unlock(uint32_t tid, std::vector<flmReqEntry> entries, uint32_t partition = 1) {
        flmProtLockArg a = request(tid, entries, 0, partition);
        flmStat r{};
        flsunlock2_7s(s, &a, &r);
        tmTick(&s->clock);
        return r.result;
    }
    uint32_t unlock(uint32_t tid, flmReqEntry e, uint32_t partition = 1) {
        return unlock(tid, std::vector<flmReqEntry>{e}, partition);
    }
    flmTmStmpInfo endTrans(std::vector<uint32_t> tids, uint32_t kind = flsEndPlain,
                           uint32_t partition = 1) {
        // The number of ids goes in both head[0] and count, so two ids give 2 in each. words
        // points into the by-value vector, which lives until the handler returns.
        flmProtEndTransArg a{};
        a.head[0] = uint32_t(tids.size());
        a.head[flsEndKind] = kind;
        a.head[flsEndPartition] = partition;
        a.count = uint32_t(tids.size());
        a.words = tids.data();
        flmTmStmpInfo r{};
        flsendtrans_7s(s, &a, &r);
        tmTick(&s->clock);
        return r;
    }
    uint32_t end(uint32_t tid, uint32_t kind = flsEndPlain, uint32_t partition = 1) {
        return endTrans({tid}, kind, partition).result;
    }
    uint32_t downgrade(uint32_t tid, uint32_t mode) {
        uint32_t ids[1] = {tid};
        flmProtEndTransArg a{};
        a.head[0] = 1;
        a.head[flsEndKind] = 1;
        a.head[flsEndMode] = mode;
        a.count = 1;
        a.words = ids;
        flmTmStmpInfo r{};
        flsdowngrade_7s(s, &a, &r);
        tmTick(&s->clock);
        return r.result;
    }
    // Only the entry's resource is sent, so its mode has no effect. The second word of the
    // timestamp is what tests compare.
    uint32_t stamp(flmReqEntry e) {
        flmProtTmStmpArg a{};
        a.resource = e.resource;
        flmTmStmpInfo r{};
        flsgetocstat_7s(s, &a, &r);
        tmTick(&s->clock);
        EXPECT_EQ(r.result, uint32_t(flmRcOK));
        return r.timestamp[1];
    }

    // What the owner holds on a resource: its mode and its references in
    // one partition (0 and 0 when it holds nothing).
    struct Held {
        uint32_t mode;
        int refs;
        uint32_t total;
    };
    // Reads the lock table directly, without a request or a tick. The level is passed apart from
    // the entry, so it decides at which level the lookup is made. A resource without an entry and
    // one not granted to tid both give zeros; refs counts the given partition, while total is the
    // grant's refTotal.
    Held held(uint32_t tid, flmReqEntry e, uint32_t level, uint32_t partition = 1) {
        const LkTblEntry *entry = lock_table_find_entry(&s->lockTable, &e, level);
        const Req *g = entry ? flsGrantedOf(entry, tid) : nullptr;
        if (g == nullptr) return {0, 0, 0};
        return {g->mode, rf_get_ref_cnt_for_lfd(g, flsPartitionOf(partition)), g->refTotal};
    }
    // Follows the wait chain from waitHead, so granted requests are not counted; a resource
    // without a table entry gives 0.
    uint32_t queued(flmReqEntry e, uint32_t level) {
        const LkTblEntry *entry = lock_table_find_entry(&s->lockTable, &e, level);
        uint32_t n = 0;
        for (const Req *q = entry ? entry->waitHead : nullptr; q; q = q->queueNext) ++n;
        return n;
    }
    // Looks in the server's transaction table without sending a request, so the clock does not
    // move.
    bool known(uint32_t tid) { return chkTid(&s->tids, tid) != 0; }

private:
    fcmSession *session_ = nullptr;
};

}  // namespace lstest

#endif
