// The recover loop, without a virtual machine or a federation: scan calls
// that stand in for the kernel's, so that the calls the loop makes, their
// flags and what it reports can be seen for every size of the scan.
#include <gtest/gtest.h>

#include <vector>

#include "fvj_trans.h"

namespace {

// The prepared branches a scan walks and the calls made so far.
struct Scan {
    int total = 0;
    int given = 0;
    int failOnCall = 0;  // 1-based; its result is XAER_RMERR
    std::vector<long> flags;
};
Scan scan;

int scanCall(XID *xids, long count, int rmid, long flags) {
    scan.flags.push_back(flags);
    EXPECT_EQ(rmid, 0);
    EXPECT_EQ(count, long(jfvRecoverBatch));
    if (int(scan.flags.size()) == scan.failOnCall) return XAER_RMERR;
    int n = 0;
    for (; n < count && scan.given < scan.total; ++n, ++scan.given) {
        xids[n] = XID{};
        xids[n].formatID = scan.given;
    }
    return n;
}

void collect(const XID &xid, void *context) {
    static_cast<std::vector<long> *>(context)->push_back(xid.formatID);
}

TEST(JavaRecover, BatchesOfFifteenUntilACallFillsFewer) {
    const struct {
        int prepared;
        int failOnCall;
        int result;
        int calls;
    } cases[] = {
        {0, 0, 0, 1},                           // nothing: no second call
        {5, 0, 5, 1},   {15, 0, 15, 2},         // a full batch: one more call, which finds nothing
        {20, 0, 20, 2},                         // 15 then 5
        {45, 0, 45, 4}, {3, 1, XAER_RMERR, 1},  // the first call's error is the result
        {20, 2, 15, 2},                         // a continuation's error ends the loop, unreported
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.prepared << " prepared, failing call " << c.failOnCall);
        scan = Scan{c.prepared, 0, c.failOnCall, {}};
        std::vector<long> reported;
        EXPECT_EQ(jfvRecoverAll(scanCall, scanCall, collect, &reported), c.result);
        ASSERT_EQ(int(scan.flags.size()), c.calls);
        EXPECT_EQ(scan.flags[0], TMSTARTRSCAN);
        for (size_t i = 1; i < scan.flags.size(); ++i) EXPECT_EQ(scan.flags[i], TMNOFLAGS);
        const int expected = c.result < 0 ? 0 : c.result;
        ASSERT_EQ(int(reported.size()), expected);
        for (int i = 0; i < expected; ++i)
            EXPECT_EQ(reported[size_t(i)], i);  // in order, once each
    }
}

}  // namespace
