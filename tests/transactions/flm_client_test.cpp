// Lock client services against a scripted in-process lock server installed
// through the local-connection hook: argument checks and their order,
// batching, bypass, counting, transactions, queries and view calls.
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "fileaccess/fnm_host.h"
#include "fvtest.h"
#include "lock_fixture.h"
#include "lock_peer.h"
#include "platform/fos.h"

namespace {

using fvtest::defaultLockAnswer;
using fvtest::LockAction;

// A fixture in which every test starts with one open handle to the in-process server, taken under
// the local host name. TearDown ends whatever `handle` points to, so a test that ends the handle
// itself, or passes it to a call that does, must set the member to null afterwards, or it would be
// ended twice.
class LockClient : public LockSession {
protected:
    void SetUp() override {
        LockSession::SetUp();
        handle = flmGetConn(host.c_str(), 1);
        ASSERT_NE(handle, nullptr);
    }
    void TearDown() override {
        // The handle goes before the base fixture is torn down, the reverse of the order in SetUp.
        flmTermConn(handle);
        LockSession::TearDown();
    }
    // Answers the n-th request of type (from 1) through fill, the others
    // as a lock server of this protocol would.
    void onNth(uint32_t type, int n, std::function<LockAction(void *)> fill) {
        // The count lives behind a shared pointer because the answer function is stored and may be
        // copied after onNth has returned; copies then go on with one count. Every onNth call
        // starts a new count at zero and puts its own script in place of the previous one.
        auto seen = std::make_shared<int>(0);
        server.setAnswer([=](uint32_t t, const void *q, void *r) {
            // The type is compared first, so requests of other types do not move the count. The
            // n-th match gets its reply from fill alone, without the default answer.
            if (t == type && ++*seen == n) return fill(r);
            return defaultLockAnswer(t, q, r);
        });
    }
    // Builds a fill for onNth that writes the code into the first 32-bit word of the reply. It
    // therefore suits only replies whose result comes first, such as those to the lock, probe and
    // begin requests it is used with here.
    static std::function<LockAction(void *)> status(uint32_t code) {
        return [code](void *r) {
            *static_cast<uint32_t *>(r) = code;
            return LockAction::Reply;
        };
    }
    // Entry counts of the requests of type, and the first container of each.
    std::vector<size_t> batches(uint32_t type) {
        // One element per message, in the order sent, so the length of the result is also the
        // number of messages: a lock of 120 entries gives 50, 50, 20.
        std::vector<size_t> sizes;
        for (const auto &c : server.calls().all())
            if (c.type == type) sizes.push_back(c.entries.size());
        return sizes;
    }
    std::vector<uint32_t> firstContainers(uint32_t type) {
        std::vector<uint32_t> first;
        // The third id of a resource is its container number, which LockRequest::of counts up from
        // 0, so the first container of a batch tells where in the request that batch began.
        // Messages without entries add nothing, and the result can then be shorter than that of
        // batches.
        for (const auto &c : server.calls().all())
            if (c.type == type && !c.entries.empty()) first.push_back(c.entries[0].resource.ids[2]);
        return first;
    }

    // As a member it is in place before SetUp takes the handle and is still there when TearDown
    // ends it, so the connection has its server for the whole test.
    fvtest::ScopedLocalLockServer server;
    std::string host = fnmLocalHostName();
    flmSrvrHndl *handle = nullptr;
};

// ---- Batching -----------------------------------------------------------------------

TEST_F(LockClient, LocksGoInBatchesOfFiftyAndCountOncePerCall) {
    // The sizes sit on both sides of the limit: 50 entries still fit in one message, while 51 make
    // a full one and a second holding just container 50.
    struct Case {
        uint32_t count;
        std::vector<size_t> batches;
        std::vector<uint32_t> first;
    } cases[] = {
        {1, {1}, {0}},
        {50, {50}, {0}},
        {51, {50, 1}, {0, 50}},
        {120, {50, 50, 20}, {0, 50, 100}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        server.calls().clear();
        LockRequest r = LockRequest::of(c.count);
        EXPECT_EQ(flmLock(r.get(), handle), flmRcOK);
        EXPECT_EQ(batches(fnmDizMsgLsLock2), c.batches);
        EXPECT_EQ(firstContainers(fnmDizMsgLsLock2), c.first);
    }
    // The four calls sent 1 + 1 + 2 + 3 = 7 messages, yet both counters stand at 4, because a call
    // is counted and not its batches.
    EXPECT_EQ(stat(flmStatLock), 4u);
    EXPECT_EQ(stat(flmStatTotal), 4u);
}

TEST_F(LockClient, RefusedSecondBatchReleasesOnlyTheFirst) {
    // Of the batches 0-49, 50-99 and 100-119 the first is granted and the second refused, so the
    // third must never be sent. The client then gives back what it holds from this call, which is
    // the first batch alone.
    onNth(fnmDizMsgLsLock2, 2, status(flmRcDeadlock));
    LockRequest r = LockRequest::of(120, 0x30001, 60);
    EXPECT_EQ(flmLock(r.get(), handle), flmRcDeadlock);
    EXPECT_EQ(server.calls().types(),
              (std::vector<uint32_t>{fnmDizMsgLsLock2, fnmDizMsgLsLock2, fnmDizMsgLsUnlock2}));
    auto calls = server.calls().all();
    ASSERT_EQ(calls[2].entries.size(), 50u);
    // The release has to name exactly containers 0 to 49; naming one from the refused batch would
    // unlock something this call was never granted.
    for (uint32_t i = 0; i < 50; ++i) EXPECT_EQ(calls[2].entries[i].resource.ids[2], i);
    EXPECT_EQ(calls[2].tranId, 0x30001u);
    // A refusal part-way is not counted.
    EXPECT_EQ(stat(flmStatLock), 0u);
    EXPECT_EQ(stat(flmStatTotal), 0u);
}

TEST_F(LockClient, FailedExchangeEndsTheLockWithoutReleasing) {
    // Close breaks off the exchange without a reply, unlike a refusal, which is a reply with a
    // code. The first batch has been granted by then, but no unlock follows.
    onNth(fnmDizMsgLsLock2, 2, [](void *) { return LockAction::Close; });
    LockRequest r = LockRequest::of(120);
    EXPECT_EQ(flmLock(r.get(), handle), flmRcCommErr);
    EXPECT_EQ(batches(fnmDizMsgLsLock2), (std::vector<size_t>{50, 50}));
    EXPECT_TRUE(batches(fnmDizMsgLsUnlock2).empty());
    // A call cut off by a failed exchange is counted, whereas the refused call in the test before
    // leaves the counter at 0.
    EXPECT_EQ(stat(flmStatLock), 1u);
}

TEST_F(LockClient, UnlockGoesOnPastARefusedBatchAndStopsAtAFailedExchange) {
    auto n = std::make_shared<int>(0);
    server.setAnswer([n](uint32_t t, const void *q, void *r) {
        if (t == fnmDizMsgLsUnlock2) {
            ++*n;
            // The second and third batches fail with different codes, so the value returned shows
            // which of them won: the first refusal would come back as flmRcCannotUnLock, the last
            // one as flmRcNotLocked.
            static_cast<flmStat *>(r)->result = *n == 2   ? flmRcCannotUnLock
                                                : *n == 3 ? flmRcNotLocked
                                                          : 0;
        }
        return defaultLockAnswer(t, q, r);
    });
    LockRequest r = LockRequest::of(120);
    EXPECT_EQ(flmUnLock(r.get(), handle), flmRcNotLocked);  // the last batch's status
    EXPECT_EQ(batches(fnmDizMsgLsUnlock2), (std::vector<size_t>{50, 50, 20}));

    server.calls().clear();
    // This replaces the script above, so its count starts afresh and the second message of the
    // next call is the one closed. The batch of 20 is then never sent.
    onNth(fnmDizMsgLsUnlock2, 2, [](void *) { return LockAction::Close; });
    EXPECT_EQ(flmUnLock(r.get(), handle), flmRcCommErr);
    EXPECT_EQ(batches(fnmDizMsgLsUnlock2), (std::vector<size_t>{50, 50}));
    // Both unlock calls are counted, the one with refused batches and the one whose exchange
    // failed.
    EXPECT_EQ(stat(flmStatUnlock), 2u);
}

TEST_F(LockClient, ProbeStopsAtTheFirstLockThatWouldConflict) {
    // A refusal in the first batch already settles the answer, so the other 70 entries are not
    // asked about. Nothing was locked, so there is nothing to release either.
    onNth(fnmDizMsgLsProbe, 1, status(flmRcCannotGrant));
    LockRequest r = LockRequest::of(120);
    EXPECT_EQ(flmProbe(r.get(), handle, 0, nullptr), flmRcCannotGrant);
    EXPECT_EQ(batches(fnmDizMsgLsProbe), (std::vector<size_t>{50}));
    // A refused probe is counted, while a refused lock is not.
    EXPECT_EQ(stat(flmStatProbe), 1u);
}

TEST_F(LockClient, ReservationsAndUnlockOCSendEveryEntryInOneMessage) {
    // 120 entries would make three messages if the limit of fifty applied; these three operations
    // send them whole, so each must show one message of 120.
    LockRequest r = LockRequest::of(120, 42);
    EXPECT_EQ(flmReserve(r.get(), handle), flmRcOK);
    EXPECT_EQ(flmRelease(r.get(), handle), flmRcOK);
    EXPECT_EQ(flmUnLockOC(r.get(), handle).result, flmRcOK);
    EXPECT_EQ(batches(fnmDizMsgLsReserve2), (std::vector<size_t>{120}));
    EXPECT_EQ(batches(fnmDizMsgLsRelease2), (std::vector<size_t>{120}));
    EXPECT_EQ(batches(fnmDizMsgLsUnlockOC), (std::vector<size_t>{120}));
    // The transaction number 42 comes from the request, but the user is never given by the caller:
    // the client fills in the number of the user running the process.
    for (const auto &c : server.calls().all()) {
        EXPECT_EQ(c.userId, uint32_t(getuid()));
        EXPECT_EQ(c.tranId, 42u);
    }
    EXPECT_EQ(stat(flmStatReserve), 1u);
    EXPECT_EQ(stat(flmStatRelease), 1u);
    EXPECT_EQ(stat(flmStatUnlockOC), 1u);
}

TEST_F(LockClient, TheRequestCarriesViewPartitionTransactionAndWait) {
    fvpViewArg view;
    fvpInitArg(&view);
    view.id.sequence = 9;
    LockRequest r = LockRequest::of(1, 0x50001, 30);
    fvpViewId seen;
    fvpInitId(&seen);
    // The recorded calls are not asked for the view, so the answer function picks its id out of
    // the request itself, and only from a lock request, since the cast to flmProtLockArg would be
    // wrong for other types.
    server.setAnswer([&seen](uint32_t t, const void *q, void *reply) {
        if (t == fnmDizMsgLsLock2) seen = static_cast<const flmProtLockArg *>(q)->viewId;
        return defaultLockAnswer(t, q, reply);
    });
    EXPECT_EQ(flmLockVp(r.get(), handle, 4, &view), flmRcOK);
    auto calls = server.calls().all();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].partition, 4u);
    EXPECT_EQ(calls[0].tranId, 0x50001u);
    EXPECT_EQ(calls[0].wait, 30u);
    EXPECT_EQ(calls[0].userId, uint32_t(getuid()));
    EXPECT_EQ(seen.sequence, 9u);
}

// ---- Argument checks -----------------------------------------------------------------

enum class Op { Lock, Probe, Unlock, Reserve, Release, UnlockOC };

// Brings the six operations to one signature, so that tables and loops can go through them. Probe
// is given partition 0 and no view, and the status of UnlockOC is taken out of the structure it
// returns.
int run(Op op, flmLockArg *arg, flmSrvrHndl *h) {
    switch (op) {
    case Op::Lock: return flmLock(arg, h);
    case Op::Probe: return flmProbe(arg, h, 0, nullptr);
    case Op::Unlock: return flmUnLock(arg, h);
    case Op::Reserve: return flmReserve(arg, h);
    case Op::Release: return flmRelease(arg, h);
    case Op::UnlockOC: return int(flmUnLockOC(arg, h).result);
    }
    // Reached only by a value outside the enumeration; -1 is not an expected code in any row of
    // the table below, so such a value would fail its case.
    return -1;
}

TEST_F(LockClient, ArgumentChecksInTheirOrderAndWithTheirCodes) {
    // A wait may be 0 to 14400, or exactly 2147483647, the largest signed 32-bit value, which
    // means no limit. The values between are refused, and so is -1, which arrives as 0xFFFFFFFF.
    const uint32_t tid = 0x10001, forever = 2147483647;
    // Rows with two mistakes fix the order of the checks through the code that comes back. Mode 9
    // at level 5 gives 11 and not 3, so the mode goes first; mode 9 with wait 14401 gives 11 and
    // not 2, so the entries go before the wait. A change in the order changes these answers even
    // though the request is refused either way.
    struct Case {
        const char *what;
        Op op;
        uint32_t tranId, wait;
        std::vector<flmReqEntry> entries;
        int expected;
        bool sent;
    } cases[] = {
        {"mode 9 is refused before anything is sent",
         Op::Lock,
         tid,
         0,
         {entry(0), entry(1, 9)},
         11,
         false},
        {"the mode is checked before the level", Op::Lock, tid, 0, {entry(0, 9, 5)}, 11, false},
        {"level 5", Op::Lock, tid, 0, {entry(0, flmX, 5)}, 3, false},
        {"mode 8 passes at any level", Op::Lock, tid, 0, {entry(0, 8, 0), entry(1, 8, 4)}, 0, true},
        {"wait 14400", Op::Lock, tid, 14400, {entry(0)}, 0, true},
        {"wait 14401", Op::Lock, tid, 14401, {entry(0)}, 2, false},
        {"wait -1", Op::Lock, tid, 0xFFFFFFFFu, {entry(0)}, 2, false},
        {"wait without limit", Op::Lock, tid, forever, {entry(0)}, 0, true},
        {"entries are checked before the wait", Op::Lock, tid, 14401, {entry(0, 9)}, 11, false},
        {"transaction 65535 cannot lock", Op::Lock, 65535, 0, {entry(0)}, 18, false},
        {"transaction 65535 cannot probe", Op::Probe, 65535, 0, {entry(0)}, 18, false},
        {"transaction 65535 can unlock", Op::Unlock, 65535, 0, {entry(0)}, 0, true},
        {"probe does not check the wait", Op::Probe, tid, 14401, {entry(0)}, 0, true},
        {"reservations stop at mode 7", Op::Reserve, 5, 0, {entry(0, 8)}, 11, false},
        {"a reservation in mode 7", Op::Reserve, 5, 0, {entry(0, 7)}, 0, true},
        {"unlock checks only the level", Op::Unlock, tid, 0, {entry(0, 9)}, 0, true},
        {"unlock with mode 10 sets a version",
         Op::Unlock,
         tid,
         0,
         {entry(0, flmSetVersionMode)},
         0,
         true},
        {"unlock at level 5", Op::Unlock, tid, 0, {entry(0, flmX, 5)}, 3, false},
        {"release checks only the level", Op::Release, 5, 0, {entry(0, 9)}, 0, true},
        {"unlockoc at level 5", Op::UnlockOC, tid, 0, {entry(0, flmX, 5)}, 3, false},
        {"no entries: success without a message", Op::Lock, tid, 0, {}, 0, false},
        {"no entries to unlock", Op::UnlockOC, tid, 0, {}, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Without this the messages of earlier rows would be counted with this one's.
        server.calls().clear();
        LockRequest r(c.tranId, c.wait, c.entries);
        EXPECT_EQ(run(c.op, r.get(), handle), c.expected);
        // No row has more than two entries, so an accepted request is exactly one message. The
        // rows without entries succeed and still send nothing, which is why `sent` is kept apart
        // from the expected code.
        EXPECT_EQ(server.calls().size(), c.sent ? 1u : 0u);
    }
}

TEST_F(LockClient, NoConnectionGives12AndNoOpenHandleGives18) {
    LockRequest r = LockRequest::of(1);
    // The request itself is valid, so the missing handle is the only thing these calls can be
    // refused for.
    for (Op op : {Op::Lock, Op::Probe, Op::Unlock, Op::Reserve, Op::Release, Op::UnlockOC})
        EXPECT_EQ(run(op, r.get(), nullptr), flmRcInvSrvrHndl);
    EXPECT_EQ(flmEndTransLFD(nullptr, nullptr).result, flmRcInvSrvrHndl);

    // A handle made without counting it as open, and none other open.
    flmTermConn(handle);
    // The fixture's own handle counts as open and would let the calls below pass the check, so it
    // has to end first; TearDown must not meet it again.
    handle = nullptr;
    // flmCreateConnInt gives a usable pointer but leaves the count of open handles at 0. The
    // operations look at that count as well as at the pointer, and answer 18 instead of 12 without
    // sending a message.
    flmSrvrHndl *uncounted = flmCreateConnInt(host.c_str(), 1);
    ASSERT_NE(uncounted, nullptr);
    EXPECT_EQ(openHandles(), 0);
    for (Op op : {Op::Lock, Op::Probe, Op::Unlock, Op::Reserve, Op::Release, Op::UnlockOC})
        EXPECT_EQ(run(op, r.get(), uncounted), flmRcInvTransId);
    EXPECT_EQ(server.calls().size(), 0u);
    // As the handle was never counted as open, it is dropped with flmNukeConn and not with
    // flmTermConn, which the tests use for counted ones.
    flmNukeConn(uncounted);
}

// ---- Bypass -------------------------------------------------------------------------

TEST_F(LockClient, BypassAnswersSuccessWithoutMessagesOrCounting) {
    flmBypass();
    EXPECT_FALSE(flmActive());
    LockRequest r = LockRequest::of(120);
    // Mode, level and wait are all out of range here; outside bypass this request would be refused
    // with 11 for its mode.
    LockRequest bad(0x10001, 14401, {entry(0, 9, 5)});
    EXPECT_EQ(flmLock(r.get(), handle), 0);
    EXPECT_EQ(flmLock(bad.get(), handle), 0);  // bypass comes before the entry checks
    EXPECT_EQ(flmUnLock(r.get(), handle), 0);
    EXPECT_EQ(flmProbe(r.get(), handle, 0, nullptr), 0);
    EXPECT_EQ(flmReserve(r.get(), handle), 0);
    uint32_t ts = 77;
    flmReqEntry one = entry(3);
    EXPECT_EQ(flmLock1(0x10001, 0, &one, handle, 0, nullptr, &ts), 0);
    EXPECT_EQ(flmGetOCStat(&one.resource, handle).result, 0u);
    flmVersionList list;
    // A count set beforehand shows that bypass leaves the list alone: a cleared or filled list
    // would no longer say 3.
    list.count = 3;
    flmGetVersionListRequest vreq = {one.resource, 0x10001};
    EXPECT_EQ(flmGetVersionUsageList(&vreq, &list, handle), 0);
    EXPECT_EQ(list.count, 3u);  // untouched
    // Starts at a value that is not a success, so the 0 checked below must have been written by
    // the call, even though no server was asked.
    int status = -1;
    fvpViewId id;
    fvpInitId(&id);
    EXPECT_EQ(flmVpCheckViewId(&id, 2, nullptr, &status), fvpCheckViewIdSame);
    EXPECT_EQ(status, 0);
    // A null handle still has no connection.
    EXPECT_EQ(flmLock(r.get(), nullptr), flmRcInvSrvrHndl);
    EXPECT_EQ(server.calls().size(), 0u);
    EXPECT_EQ(stats(), std::vector<uint32_t>(flmStatCount, 0));

    flmResume();
    EXPECT_TRUE(flmActive());
    // The same request of 120 entries goes out again as three batches, so bypass has left nothing
    // behind on the handle.
    EXPECT_EQ(flmLock(r.get(), handle), 0);
    EXPECT_EQ(batches(fnmDizMsgLsLock2).size(), 3u);
}

// ---- One entry with its container timestamp ------------------------------------------

TEST_F(LockClient, LockOneAsksForTheTimestampInTheSameExchangeAtLevelTwoAndUp) {
    server.setAnswer([](uint32_t t, const void *q, void *r) {
        if (t == fnmDizMsgLsLock1) static_cast<flmTmStmpInfo *>(r)->timestamp[1] = 4711;
        return defaultLockAnswer(t, q, r);
    });
    // The timestamp is asked for together with the lock only when the server's protocol level is
    // at least 2. This connection therefore goes through the handshake, which records the level,
    // and the recorded calls are cleared afterwards so that the handshake is not taken for part of
    // the lock.
    flmConnResult c = flmInitConn(host.c_str());  // the handshake gives level 3
    ASSERT_EQ(c.status, 0);
    EXPECT_EQ(flmGetConnectionInfo(c.conn)->protocolLevel, flmServerProtocolLevel);
    server.calls().clear();
    flmReqEntry one = entry(3, flmC);
    uint32_t ts = 0;
    EXPECT_EQ(flmLock1(0x10001, 5, &one, c.conn, 2, nullptr, &ts), 0);
    EXPECT_EQ(ts, 4711u);
    auto calls = server.calls().all();
    // One message has to bring back both the lock and the timestamp; a client that asked for the
    // timestamp separately would show two.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].type, uint32_t(fnmDizMsgLsLock1));
    EXPECT_EQ(calls[0].userId, uint32_t(getuid()));
    EXPECT_EQ(calls[0].partition, 2u);
    EXPECT_EQ(stat(flmStatLock), 1u);

    // A failed exchange is not counted.
    onNth(fnmDizMsgLsLock1, 1, [](void *) { return LockAction::Close; });
    EXPECT_EQ(flmLock1(0x10001, 5, &one, c.conn, 2, nullptr, &ts), flmRcCommErr);
    // Still 1 from the successful call. This differs from flmLock, which counts a call whose
    // second batch fails in the exchange.
    EXPECT_EQ(stat(flmStatLock), 1u);
    flmTermConn(c.conn);
}

// ---- Transactions ---------------------------------------------------------------------

TEST_F(LockClient, BeginRunsTheHandshakeThenBeginsAndHandsBackTheHandle) {
    flmProtBeginTransArg seen;
    std::string fdName, clientHost;
    server.setAnswer([&](uint32_t t, const void *q, void *r) {
        if (t == fnmDizMsgLsBeginTrans) {
            // The structure copy takes over only the pointers to the two texts, so the texts
            // themselves are copied into strings while the request is still there to be read.
            seen = *static_cast<const flmProtBeginTransArg *>(q);
            fdName = seen.text1 ? seen.text1 : "";
            clientHost = seen.text2 ? seen.text2 : "";
            static_cast<flmProtBeginTransStat *>(r)->tranId = 0x40003;
            return LockAction::Reply;
        }
        return defaultLockAnswer(t, q, r);
    });
    flmBeginTransLFDArg arg = {};
    arg.lfdId = 3;
    arg.fdId = 7;
    fv_strcpyn(arg.fdName, "/fd/boot", int(sizeof arg.fdName));
    fv_strcpyn(arg.lockHost, host.c_str(), int(sizeof arg.lockHost));
    int before = openHandles();
    flmConnResult r = flmBeginTransLFD(&arg);
    ASSERT_EQ(r.status, 0);
    ASSERT_NE(r.conn, nullptr);
    EXPECT_EQ(r.tranId, 0x40003u);
    // The new transaction number is handed back twice, in the result and on the handle, and the
    // two must agree.
    EXPECT_EQ(r.conn->tranId, 0x40003u);
    EXPECT_EQ(openHandles(), before + 1);
    EXPECT_EQ(server.calls().types(),
              (std::vector<uint32_t>{fnmDizMsgLsInitConn, fnmDizMsgLsBeginTrans}));
    EXPECT_EQ(seen.head[0], 0u);
    // The two numbers are easily swapped: lfdId, here 3, goes before fdId, here 7, although both
    // are plain integers and the compiler would accept either order.
    EXPECT_EQ(seen.head[1], 3u);
    EXPECT_EQ(seen.head[2], 7u);
    EXPECT_EQ(fdName, "/fd/boot");
    EXPECT_EQ(clientHost, flmSession()->localHost);
    EXPECT_EQ(seen.tail[0], uint32_t(getuid()));
    EXPECT_EQ(seen.tail[1], uint32_t(getpid()));
    EXPECT_EQ(seen.tail[2], 23u);
    EXPECT_EQ(stat(flmStatInit), 1u);
    // The handshake and the begin each add to the total, but only the handshake adds to
    // flmStatInit.
    EXPECT_EQ(stat(flmStatTotal), 2u);
    flmTermConn(r.conn);
}

TEST_F(LockClient, BeginThatFailsLeavesNoHandle) {
    flmBeginTransLFDArg arg = {};
    fv_strcpyn(arg.lockHost, host.c_str(), int(sizeof arg.lockHost));
    int before = openHandles();

    // First half: the handshake goes through and the begin itself is refused. The handle made for
    // the handshake must be gone again, so the number of open handles returns to what it was.
    onNth(fnmDizMsgLsBeginTrans, 1, status(flmRcShuttingDown));
    flmConnResult r = flmBeginTransLFD(&arg);
    EXPECT_EQ(r.status, flmRcShuttingDown);
    EXPECT_EQ(r.conn, nullptr);
    EXPECT_EQ(openHandles(), before);
    EXPECT_EQ(stat(flmStatInit), 1u);  // the handshake had succeeded

    // A refused handshake: nothing more is sent and nothing is counted.
    server.calls().clear();
    // Second half: the handshake is refused. Every other request would be answered without an
    // error, so the code that comes back can only be the handshake's.
    server.setAnswer([](uint32_t t, const void *, void *reply) {
        if (t == fnmDizMsgLsInitConn)
            static_cast<flmInitConnStat *>(reply)->result = flmRcIncompatible;
        return LockAction::Reply;
    });
    flmTermConn(handle);  // with no user left the connection can go
    handle = nullptr;
    // The fixture's handle was part of the number noted at the start, so that number drops with
    // it.
    before--;
    flmNukeConnForce(host.c_str());
    r = flmBeginTransLFD(&arg);  // on a fresh connection, not yet initialised
    EXPECT_EQ(r.status, flmRcIncompatible);
    EXPECT_EQ(r.conn, nullptr);
    EXPECT_EQ(openHandles(), before);
    // Still the 1 of the first half, as a refused handshake adds nothing.
    EXPECT_EQ(stat(flmStatInit), 1u);
}

TEST_F(LockClient, RegisterSendsTheFileNameAndNoRecoverDoesNot) {
    std::vector<std::string> names;
    server.setAnswer([&](uint32_t t, const void *q, void *r) {
        if (t == fnmDizMsgLsRegisterFd || t == fnmDizMsgLsNoRecoverFd) {
            const char *n = static_cast<const flmProtBeginTransArg *>(q)->text1;
            // A null name is written down as a visible word, so that a missing name can be told
            // from an empty one in the comparison. Both calls below get the same argument with
            // fdName set, so the difference lies in what each of them sends.
            names.push_back(n ? n : "(none)");
        }
        return defaultLockAnswer(t, q, r);
    });
    flmBeginTransLFDArg arg = {};
    arg.fdId = 7;
    fv_strcpyn(arg.fdName, "/fd/boot", int(sizeof arg.fdName));
    fv_strcpyn(arg.lockHost, host.c_str(), int(sizeof arg.lockHost));
    flmConnResult a = flmRegisterFD(&arg);
    flmConnResult b = flmNoRecoverFD(&arg);
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(b.status, 0);
    EXPECT_EQ(names, (std::vector<std::string>{"/fd/boot", "(none)"}));
    EXPECT_EQ(stat(flmStatInit), 2u);
    // Two calls, each a handshake and a request of its own, make four.
    EXPECT_EQ(stat(flmStatTotal), 4u);
    flmTermConn(a.conn);
    flmTermConn(b.conn);
}

TEST_F(LockClient, EndTransSendsTheListAndEndsTheHandle) {
    // The ids follow the structure in memory, so the buffer holds the structure plus room for two
    // ids, aligned as the structure needs. Setting count above 2 would make the client read past
    // its end.
    alignas(flmEndTransArg) unsigned char storage[sizeof(flmEndTransArg) + 2 * sizeof(uint32_t)];
    flmEndTransArg *arg = reinterpret_cast<flmEndTransArg *>(storage);
    *arg = flmEndTransArg{1, 0, 4, 0};
    // The argument starts with a count of 0, its last field, and with an empty list the handle
    // must survive. A caller therefore still has to end it, unlike after a call that sends
    // something.
    int before = openHandles();
    // Nothing to end: nothing sent, the handle stays.
    flmTmStmpInfo t = flmEndTransLFD(arg, handle);
    EXPECT_EQ(t.result, 0u);
    EXPECT_EQ(server.calls().size(), 0u);
    EXPECT_EQ(openHandles(), before);

    arg->count = 2;
    arg->ids[0] = 0x10001;
    arg->ids[1] = 0x20001;
    onNth(fnmDizMsgLsEndTrans, 1, [](void *r) {
        static_cast<flmTmStmpInfo *>(r)->timestamp[1] = 99;
        return LockAction::Reply;
    });
    t = flmEndTransLFD(arg, handle);
    // The call has ended the handle, so the member is cleared to keep TearDown from ending it
    // again.
    handle = nullptr;  // ended
    EXPECT_EQ(t.result, 0u);
    EXPECT_EQ(t.timestamp[1], 99u);
    auto calls = server.calls().all();
    ASSERT_EQ(calls.size(), 1u);
    // On the wire the count comes first, then the other three fields in their order, then the ids:
    // {1, 0, 4} with two ids becomes 2, 1, 0, 4, 0x10001, 0x20001.
    EXPECT_EQ(calls[0].words, (std::vector<uint32_t>{2, 1, 0, 4, 0x10001, 0x20001}));
    EXPECT_EQ(openHandles(), before - 1);
    EXPECT_EQ(stat(flmStatEndTrans), 1u);

    // flmEndTrans is the same for partition 65535, and a failed exchange
    // ends the handle too.
    handle = flmGetConn(host.c_str(), 1);
    server.calls().clear();
    onNth(fnmDizMsgLsEndTrans, 1, [](void *) { return LockAction::Close; });
    t = flmEndTrans(arg, handle);
    handle = nullptr;
    EXPECT_EQ(t.result, uint32_t(flmRcCommErr));
    // The argument still says partition 4 from above, so the 65535 in that place was put there by
    // flmEndTrans.
    EXPECT_EQ(server.calls().all()[0].words[3], 65535u);
    // The handle taken anew raised the number to `before`; one less shows that it was ended
    // although no reply came.
    EXPECT_EQ(openHandles(), before - 1);
}

TEST_F(LockClient, DowngradeClockAndReleaseByUserLayouts) {
    alignas(flmEndTransArg) unsigned char storage[sizeof(flmEndTransArg) + sizeof(uint32_t)];
    flmEndTransArg *arg = reinterpret_cast<flmEndTransArg *>(storage);
    *arg = flmEndTransArg{1, flmS, 0, 1};
    arg->ids[0] = 0x10001;
    EXPECT_EQ(flmDownGrade(arg, handle).result, 0u);
    flmLSTimeArg time = {12345, 0x10001};
    EXPECT_EQ(flmSetLSTime(&time, handle).result, 0u);
    alignas(flmIdList) unsigned char users[sizeof(flmIdList) + 2 * sizeof(uint32_t)];
    flmIdList *list = reinterpret_cast<flmIdList *>(users);
    // An empty list is answered with success on the spot, so of the four calls in this test three
    // reach the server.
    list->count = 0;
    EXPECT_EQ(flmReleaseByUserId(list, handle), 0);  // nothing sent
    list->count = 2;
    list->ids[0] = 500;
    list->ids[1] = 501;
    EXPECT_EQ(flmReleaseByUserId(list, handle), 0);

    auto calls = server.calls().all();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].type, uint32_t(fnmDizMsgLsDowngrade));
    EXPECT_EQ(calls[0].words, (std::vector<uint32_t>{1, 1, flmS, 0, 0x10001}));
    EXPECT_EQ(calls[1].type, uint32_t(fnmDizMsgLsSetLSTime));
    // The clock request uses the same layout as the downgrade: a count of 1, the time in the next
    // word, two zeros, and the transaction as the only id.
    EXPECT_EQ(calls[1].words, (std::vector<uint32_t>{1, 12345, 0, 0, 0x10001}));
    EXPECT_EQ(calls[2].type, uint32_t(fnmDizMsgLsReleaseByUserId));
    EXPECT_EQ(calls[2].words, (std::vector<uint32_t>{2, 0, 0, 0, 500, 501}));
    EXPECT_NE(flmGetConnectionInfo(handle), nullptr);  // downgrade keeps the handle
    EXPECT_EQ(stat(flmStatDownGrade), 1u);
    EXPECT_EQ(stat(flmStatReleaseByUserId), 1u);
    EXPECT_EQ(stat(flmStatTotal), 3u);  // the clock counts only in the total
}

// ---- Queries and version lists ----------------------------------------------------------

TEST_F(LockClient, QueriesKeepTheirAnswerInTheSessionUntilTheNextCall) {
    // The entries and texts are allocated with the library's own functions because the client
    // takes them over and later frees them; a literal or a local here would be handed to that
    // free. The owner list already has room for its first entry, so just its text is allocated.
    server.setAnswer([](uint32_t t, const void *q, void *r) {
        if (t == fnmDizMsgLsGetLockStat2) {
            auto *s = static_cast<flmLockStat *>(r);
            s->count = 2;
            s->entries = static_cast<flmLockStatEntry *>(fosCalloc(2, sizeof(flmLockStatEntry)));
            s->entries[0].text1 = fv_strdup("fd");
            s->entries[1].text2 = fv_strdup("host");
        } else if (t == fnmDizMsgLsGetRsrcOwners2) {
            auto *l = static_cast<flmRsrcOwnerLst *>(r);
            l->count = 1;
            l->entries[0].text8 = fv_strdup("fd");
            l->entries[0].word0 = 0x10001;
        }
        return defaultLockAnswer(t, q, r);
    });
    flmLockStatArg arg = {{0, 0, 0, 50, 0}};
    flmLockStat *s = flmGetLockStat(&arg, handle);
    ASSERT_EQ(s->result, 0u);
    ASSERT_EQ(s->count, 2u);
    EXPECT_STREQ(s->entries[0].text1, "fd");
    // The next call releases the previous answer first (the sanitizer's
    // leak check sees to it), and the caller may free one itself.
    s = flmGetLockStat(&arg, handle);
    EXPECT_EQ(s->count, 2u);
    // Freeing by hand also clears the entries pointer, so an answer released this way no longer
    // points to freed memory while it stays in the session.
    flmFreeLockStat(s);
    EXPECT_EQ(s->entries, nullptr);

    flmRsrcOwnersArg owners = {0x10001};
    flmRsrcOwnerLst *l = flmGetRsrcOwners(&owners, handle);
    EXPECT_EQ(l->words[0], 0u);
    ASSERT_EQ(l->count, 1u);
    EXPECT_STREQ(l->entries[0].text8, "fd");
    EXPECT_EQ(stat(flmStatGetLockStat), 2u);
    EXPECT_EQ(stat(flmStatGetRsrcOwners), 1u);

    // Without a connection and after a failed exchange the status says so.
    EXPECT_EQ(flmGetWaiters(&arg, nullptr)->result, uint32_t(flmRcInvSrvrHndl));
    onNth(fnmDizMsgLsGetTransInfo2, 1, [](void *) { return LockAction::Close; });
    EXPECT_EQ(flmGetTransInfo(&owners, handle)->words[0], uint32_t(flmRcCommErr));
}

TEST_F(LockClient, VersionListFillsTheCallersList) {
    server.setAnswer([](uint32_t t, const void *q, void *r) {
        if (t == fnmDizMsgLsGetVersionList) {
            auto *v = static_cast<flmVersionList *>(r);
            v->count = 2;
            v->versions[0] = 3;
            v->versions[1] = 0;
        }
        return defaultLockAnswer(t, q, r);
    });
    flmVersionList list;
    list.count = 0;
    flmGetVersionListRequest request = {entry(3).resource, 0x10001};
    EXPECT_EQ(flmGetVersionUsageList(&request, &list, handle), 0);
    EXPECT_EQ(list.count, 2u);
    EXPECT_EQ(list.versions[0], 3u);
    EXPECT_EQ(flmGetVersionUsageList(&request, &list, nullptr), flmRcInvSrvrHndl);
    // The second call had no handle and never reached the server, so both counters stay at 1.
    EXPECT_EQ(stat(flmStatVersionList), 1u);
    EXPECT_EQ(stat(flmStatTotal), 1u);
}

// ---- View tables --------------------------------------------------------------------------

// Runs one view operation; its answer.
using VpCall = std::function<int(flmSrvrHndl *, int *)>;

TEST_F(LockClient, ViewCallsGiveTheirFailureAnswerWithTheLockStatus) {
    fvpViewArg view;
    fvpInitArg(&view);
    fvpViewId id;
    fvpInitId(&id);
    // Each operation has its own answer for failure, and some share one: 5 stands for three of
    // them. The answer alone therefore does not tell why a call failed; the reason comes through
    // the separate status, which the loop checks beside it.
    struct Case {
        const char *what;
        uint32_t type;
        int failure;
        VpCall call;
    } cases[] = {
        {"create", fnmDizMsgLsVpCreateFile, 3,
         [&](flmSrvrHndl *h, int *s) { return flmVpCreateFile(&view, 2, 1, h, s); }},
        {"delete", fnmDizMsgLsVpDeleteFile, 2,
         [&](flmSrvrHndl *h, int *s) { return flmVpDeleteFile(&id, 2, h, s); }},
        {"new invite", fnmDizMsgLsVpNewInvite, 5,
         [&](flmSrvrHndl *h, int *s) {
             // The returned structure carries a view whose memory belongs to the caller, so it is
             // released here before the code alone is passed on.
             fvpNewInviteRetval r = flmVpNewInvite(&id, 2, h, s);
             fvpDtorArg(&r.view);
             return int(r.code);
         }},
        {"abort invite", fnmDizMsgLsVpAbortInvite, 4,
         [&](flmSrvrHndl *h, int *s) { return flmVpAbortInvite(&id, 2, h, s); }},
        {"update sync", fnmDizMsgLsVpUpdateSync, 5,
         [&](flmSrvrHndl *h, int *s) { return int(flmVpUpdateSync(&view, 2, h, s)); }},
        {"commit invite", fnmDizMsgLsVpCommitInvite, 6,
         [&](flmSrvrHndl *h, int *s) { return flmVpCommitInvite(&view, 2, 1, h, s); }},
        {"get view", fnmDizMsgLsVpGetView, 4,
         [&](flmSrvrHndl *h, int *s) {
             fvpGetViewRetval r = flmVpGetView(7, 1, 2, h, s);
             fvpDtorArg(&r.view);
             return int(r.status);
         }},
        {"check view id", fnmDizMsgLsVpCheckViewId, 5,
         [&](flmSrvrHndl *h, int *s) { return int(flmVpCheckViewId(&id, 2, h, s)); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int status = -1;
        EXPECT_EQ(c.call(nullptr, &status), c.failure);
        EXPECT_EQ(status, flmRcInvSrvrHndl);

        // With a handle but no reply the answer is the same as without a handle, and only the
        // status changes, from flmRcInvSrvrHndl to flmRcCommErr.
        onNth(c.type, 1, [](void *) { return LockAction::Close; });
        EXPECT_EQ(c.call(handle, &status), c.failure);
        EXPECT_EQ(status, flmRcCommErr);

        onNth(c.type, 1, [](void *r) {
            auto *v = static_cast<flmVpRetval *>(r);  // status and answer lead both replies
            v->status = 0;
            v->answer = 1;
            return LockAction::Reply;
        });
        EXPECT_EQ(c.call(handle, &status), 1);
        EXPECT_EQ(status, 0);
    }
    // Eight operations with two calls each that had a handle, one closed and one answered, make
    // 16. The calls with a null handle are left out, while a failed exchange is counted.
    EXPECT_EQ(stat(flmStatTotal), 16u);  // counted only in the total
}

TEST_F(LockClient, GetViewHandsTheRepliedViewToTheCaller) {
    server.setAnswer([](uint32_t t, const void *q, void *r) {
        if (t == fnmDizMsgLsVpGetView) {
            // The host text and the access point array are allocated, since they pass through the
            // client to the caller, who frees them with fvpDtorArg at the end of the test.
            auto *v = static_cast<flmVpGetViewRetval *>(r);
            v->answer = 2;
            v->view.id.sequence = 8;
            v->view.id.host = fv_strdup("proposer");
            v->view.numAPs = 1;
            v->view.aps = static_cast<fvpAPDesc *>(fosCalloc(1, sizeof(fvpAPDesc)));
            v->view.aps[0].lfdId = 2;
        }
        return defaultLockAnswer(t, q, r);
    });
    int status = -1;
    fvpGetViewRetval r = flmVpGetView(7, 1, 2, handle, &status);
    EXPECT_EQ(status, 0);
    // The 2 is the server's `answer`; the lock status travels separately and is the 0 checked
    // above.
    EXPECT_EQ(r.status, 2u);
    EXPECT_EQ(r.view.id.sequence, 8u);
    EXPECT_STREQ(r.view.id.host, "proposer");
    ASSERT_EQ(r.view.numAPs, 1u);
    EXPECT_EQ(r.view.aps[0].lfdId, 2u);
    fvpDtorArg(&r.view);
}

// ---- Statistics -------------------------------------------------------------------------

TEST_F(LockClient, StatusPrintsTheCountersUnderTheTime) {
    // The clock is held still because the heading contains the current time; the expected text is
    // built from the same number, so the two agree whenever the test runs.
    fvtest::FakeClock clock(1700000000);
    // 60 entries need two messages for the lock and two for the unlock, but the printed counters
    // say 1 for each, and 3 in total with the version list call.
    LockRequest r = LockRequest::of(60);
    ASSERT_EQ(flmLock(r.get(), handle), 0);
    ASSERT_EQ(flmUnLock(r.get(), handle), 0);
    flmVersionList list;
    flmGetVersionListRequest request = {entry(3).resource, 0x10001};
    ASSERT_EQ(flmGetVersionUsageList(&request, &list, handle), 0);

    time_t now = 1700000000;
    // The text is compared character by character, so the uneven padding and the flsendtrans_7
    // line that appears twice are part of what is checked. A change to any line of the printout
    // has to be made here too.
    std::string expected = std::string("\n***************************************************\n") +
                           " Lock Manager Statistics " + fv_linux_ctime_r(&now) + "\n" +
                           "number of flslock_7 calls made:                1\n"
                           "number of flsunlock_7 calls made:              1\n"
                           "number of flsgetlockstat_7 calls made:         0\n"
                           "number of flsgetwaiters_7 calls made:         0\n"
                           "number of flsendtrans_7 calls made:     0\n"
                           "number of flsreserve_7 calls made:             0\n"
                           "number of flsrelease_7 calls made:             0\n"
                           "number of flsinitlm_7 calls made:              0\n"
                           "number of flsgetrsvowners_7 calls made:        0\n"
                           "number of flsgetrsrcowners_7 calls made:         0\n"
                           "number of flsgettransinfo_7 calls made:         0\n"
                           "number of flsgetocstat_7 calls made:         0\n"
                           "number of flsunlockoc_7 calls made:         0\n"
                           "number of flsendtrans_7 calls made:         0\n"
                           "number of flsdowngrade_7 calls made:         0\n"
                           "number of flsprobetrans_7 calls made:         0\n"
                           "number of flsprobe_7 calls made:         0\n"
                           "total number of flsgetversionlist_7 calls made:             1\n"
                           "total number of rpc calls made:             3\n"
                           "***************************************************\n\n";
    testing::internal::CaptureStdout();
    flmStatus();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
}

}  // namespace
