// The lock client against the real lock server (the in-process one): what
// batches, refusals and timestamps do to the locks a server holds.
#include <vector>

#include "ipls_server.h"
#include "lock_fixture.h"

namespace {

class LockClientAtServer : public LockSession {
protected:
    fvtest::ScopedInProcessLockServer server;

    flmConnResult begin() {
        flmBeginTransLFDArg a{};
        a.fdId = 7;
        fv_strcpyn(a.fdName, "/dbs/fed.boot", int(sizeof a.fdName));
        fv_strcpyn(a.lockHost, server.host().c_str(), int(sizeof a.lockHost));
        flmConnResult r = flmBeginTransLFD(&a);
        EXPECT_EQ(r.status, flmRcOK);
        return r;
    }
    void end(const flmConnResult &t) {
        alignas(flmEndTransArg) unsigned char storage[sizeof(flmEndTransArg) + sizeof(uint32_t)];
        flmEndTransArg *a = reinterpret_cast<flmEndTransArg *>(storage);
        a->kind = 0;
        a->mode = 0;
        a->partition = 0;
        a->count = 1;
        a->ids[0] = t.tranId;
        EXPECT_EQ(flmEndTrans(a, t.conn).result, uint32_t(flmRcOK));
    }
};

TEST_F(LockClientAtServer, ARefusedBatchGivesBackWhatTheEarlierBatchesTook) {
    ASSERT_TRUE(server.started());
    flmConnResult holder = begin(), other = begin();
    LockRequest held(holder.tranId, 0, {entry(55)});
    ASSERT_EQ(flmLock(held.get(), holder.conn), flmRcOK);
    // Containers 0 to 59 in two batches; the second meets container 55.
    LockRequest sixty = LockRequest::of(60, other.tranId);
    EXPECT_EQ(flmLock(sixty.get(), other.conn), flmRcCannotGrant);
    LockRequest first(holder.tranId, 0, {entry(0), entry(49)});
    EXPECT_EQ(flmLock(first.get(), holder.conn), flmRcOK) << "the first batch was given back";
    end(holder);
    end(other);
}

TEST_F(LockClientAtServer, LockOneBringsTheContainersTimestamp) {
    ASSERT_TRUE(server.started());
    flmConnResult t = begin();
    flmReqEntry e = entry(9, flmS);
    uint32_t stamp = 0;
    ASSERT_EQ(flmLock1(t.tranId, 0, &e, t.conn, 0, nullptr, &stamp), flmRcOK);
    EXPECT_NE(stamp, 0u);
    flmTmStmpInfo again = flmGetOCStat(&e.resource, t.conn);
    EXPECT_EQ(again.result, uint32_t(flmRcOK));
    EXPECT_EQ(again.timestamp[1], stamp) << "unchanged while nobody updated it";
    end(t);
}

}  // namespace
