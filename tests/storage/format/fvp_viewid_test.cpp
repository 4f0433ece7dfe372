// View ids: their order across the sequence wrap, by host and process,
// null ids, copies and printed forms.
#include "storage/format/fvp_viewid.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fvtest.h"
#include "platform/feh.h"
#include "platform/fos.h"
#include "captured_output.h"

namespace {

// Builds view ids and view arguments by hand and checks how they are ordered, recognised as null,
// copied and printed. Ids live in a stack wrapper that owns a heap copy of the host and hands it
// back through fvpDtorId, while view arguments are initialised and destroyed explicitly in the
// tests. Printed forms are written to a captured FILE and compared as whole strings, so a change
// of spacing or wording fails a test too.
class ViewIdTest : public ::testing::Test {
protected:
    void SetUp() override { fehProcessInit(); }
};

// A view id on the stack whose host is a heap copy owned by it.
struct Id {
    fvpViewId id;
    // A null host stays null rather than becoming "", so tests can tell the two apart. The text is
    // duplicated because the destructor gives the id's parts up through fvpDtorId.
    Id(uint32_t sequence, const char *host, uint32_t pid, uint32_t fd = 0, uint32_t db = 0) {
        fvpInitId(&id);
        id.fdId = fd;
        id.dbId = db;
        id.sequence = sequence;
        id.pid = pid;
        id.host = host ? fv_strdup(host) : nullptr;
    }
    ~Id() { fvpDtorId(&id); }
};

// The order tests fix only the direction of a comparison, so its size is dropped: -100 gives 0 - 1
// = -1.
int sign(int v) { return (v > 0) - (v < 0); }

using fvtest::captured;

TEST_F(ViewIdTest, OrderBySequenceAcrossTheWrap) {
    // The results follow a - b read as signed 32 bits: 0 - 0xFFFFFFFF is 1, so 0 is newer. At
    // exactly half the range the difference is 0x80000000 both ways and the first operand wins, so
    // swapping the operands does not change the sign there.
    struct Case {
        uint32_t a, b;
        int expected;
    } cases[] = {
        {5, 3, 1},
        {3, 5, -1},
        {0, 0xFFFFFFFFu, 1},   // wrapped forward: newer
        {0xFFFFFF9Cu, 0, -1},  // -100 against 0: older
        {0x7FFFFFFFu, 0, 1},
        {0x80000001u, 0, -1},  // more than half ahead counts as behind
        {0x80000000u, 0, 1},   // exactly half apart: newer ...
        {0, 0x80000000u, 1},   // ... from both sides
        {7, 7, 0},
    };
    for (const Case &c : cases) {
        Id a(c.a, "h", 1), b(c.b, "h", 1);
        EXPECT_EQ(sign(fvpViewIdCmp(&a.id, &b.id)), c.expected) << std::hex << c.a << " vs " << c.b;
    }
}

TEST_F(ViewIdTest, EqualSequencesOrderByHostThenPid) {
    // The pids run against the hosts (900 with "a", 1 with "b"), so the result shows that the host
    // decides before the pid.
    Id a(4, "a", 900), b(4, "b", 1);
    EXPECT_LT(fvpViewIdCmp(&a.id, &b.id), 0);
    EXPECT_GT(fvpViewIdCmp(&b.id, &a.id), 0);

    Id nullHost(4, nullptr, 10), emptyHost(4, "", 10);
    EXPECT_EQ(fvpViewIdCmp(&nullHost.id, &emptyHost.id), 0);

    Id low(4, "h", 10), high(4, "h", 11);
    EXPECT_LT(fvpViewIdCmp(&low.id, &high.id), 0);
    EXPECT_GT(fvpViewIdCmp(&high.id, &low.id), 0);

    // The pid difference is taken as signed 32 bits, as every peer takes it.
    Id big(4, "h", 0x80000000u), small(4, "h", 1);
    // 0x80000000 - 1 is 0x7FFFFFFF, which is positive, so big orders after small. Comparing the
    // two pids as signed numbers would give the opposite.
    EXPECT_GT(fvpViewIdCmp(&big.id, &small.id), 0);

    // The federation and database ids play no part in the order.
    Id x(4, "h", 10, 1, 2), y(4, "h", 10, 3, 4);
    EXPECT_EQ(fvpViewIdCmp(&x.id, &y.id), 0);
}

TEST_F(ViewIdTest, NullIds) {
    Id empty(0, "", 0);
    EXPECT_EQ(fvpIdIsNull(&empty.id), 1);
    Id none(0, nullptr, 0);
    EXPECT_EQ(fvpIdIsNull(&none.id), 1);
    // Each of these ids has just one part set; a host, a sequence or a federation id alone is
    // enough to make an id not null.
    Id named(0, "h", 0), numbered(1, nullptr, 0), withFd(0, nullptr, 0, 7);
    EXPECT_EQ(fvpIdIsNull(&named.id), 0);
    EXPECT_EQ(fvpIdIsNull(&numbered.id), 0);
    EXPECT_EQ(fvpIdIsNull(&withFd.id), 0);
}

TEST_F(ViewIdTest, CopiesOwnTheirParts) {
    Id from(9, "hostA", 42, 7, 12);
    // The target starts with a host of its own, so the copy has to replace a value and not just
    // fill an empty id.
    Id to(1, "old", 1);
    ASSERT_EQ(fvpCopyId(&to.id, &from.id), 1);
    EXPECT_STREQ(to.id.host, "hostA");
    EXPECT_NE(to.id.host, from.id.host);
    EXPECT_EQ(to.id.sequence, 9u);
    EXPECT_EQ(to.id.pid, 42u);
    EXPECT_EQ(to.id.fdId, 7u);
    EXPECT_EQ(to.id.dbId, 12u);

    fvpAPDesc aps[2] = {{3, fvpAPUp, fvpSynced, fvpOutOfSync}, {5, fvpAPDown, 0, 1}};
    fvpViewArg source;
    fvpInitArg(&source);
    fvpCopyId(&source.id, &from.id);
    source.numAPs = 2;
    // The array is on the heap because fvpDtorArg disposes of it at the end of the test.
    source.aps = static_cast<fvpAPDesc *>(fosMalloc(sizeof aps));
    memcpy(source.aps, aps, sizeof aps);

    fvpViewArg target;
    fvpInitArg(&target);
    ASSERT_EQ(fvpCopyArg(&target, &source), 1);
    ASSERT_EQ(target.numAPs, 2u);
    EXPECT_NE(target.aps, source.aps);
    EXPECT_EQ(memcmp(target.aps, aps, sizeof aps), 0);
    EXPECT_EQ(fvpViewIdCmp(&target.id, &source.id), 0);

    // Copying an argument with no partitions replaces the old array with none.
    fvpViewArg empty;
    fvpInitArg(&empty);
    ASSERT_EQ(fvpCopyArg(&target, &empty), 1);
    EXPECT_EQ(target.numAPs, 0u);
    EXPECT_EQ(target.aps, nullptr);
    EXPECT_EQ(target.id.host, nullptr);

    fvpDtorArg(&source);
    fvpDtorArg(&target);
    fvpDtorArg(&empty);
    EXPECT_EQ(source.aps, nullptr);
    EXPECT_EQ(source.id.host, nullptr);
}

TEST_F(ViewIdTest, PrintedForms) {
    Id id(3, "hostA", 4711, 7, 12);
    EXPECT_EQ(captured([&](FILE *f) { fvpFormatViewId(f, &id.id); }), "<7:12,3:hostA:4711>");
    EXPECT_EQ(captured([&](FILE *f) { fvpFormatViewId(f, nullptr); }), "<NULL View Id>");
    // The sequence is printed as a signed number, so 0xFFFFFFFF appears as -1.
    Id noHost(0xFFFFFFFFu, nullptr, 1);
    EXPECT_EQ(captured([&](FILE *f) { fvpFormatViewId(f, &noHost.id); }), "<0:0,-1:<NULL>:1>");

    fvpAPDesc aps[3] = {
        {1, fvpAPUp, fvpSynced, fvpOutOfSync},  // lock synced, data out of sync
        {12, fvpAPDown, fvpOutOfSync, fvpSynced},
        {3, 7, 9, 8},
    };
    fvpViewArg arg;
    fvpInitArg(&arg);
    fvpCopyId(&arg.id, &id.id);
    arg.numAPs = 3;
    arg.aps = aps;
    EXPECT_EQ(captured([&](FILE *f) { fvpPrintArg(f, &arg, 1); }),
              "    view_id = <7:12,3:hostA:4711>\n"
              "    num_APs = 3\n"
              "         0: lfdid= 1, status=Up dizSync=OutOfSync lockSync=Synced\n"
              "         1: lfdid=12, status=Down dizSync=Synced lockSync=OutOfSync\n"
              "         2: lfdid= 3, status=<Unknown fvpAPStatus> "
              "dizSync=<Unknown fvpServerStatus> lockSync=<Unknown fvpServerStatus>\n");
    // The array is on the stack, so it is detached before fvpDtorArg, which then has only the
    // copied id to release.
    arg.aps = nullptr;
    arg.numAPs = 0;
    fvpDtorArg(&arg);
}

}  // namespace
