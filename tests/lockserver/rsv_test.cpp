// Reservations: records and counts, the stored file byte for byte, owners'
// conflicts, the probe path, refusals that leave nothing behind, and the
// reload at start.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "fvtest.h"
#include "lockserver/fls_rsv.h"
#include "lockserver/fls_service.h"
#include "ls_fixture.h"

namespace {

using lstest::container;

// Reservation requests travel in partition 0 (65535 at the server).
const uint32_t kNoPartition = 0;

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t wordAt(const std::string &bytes, size_t offset) {
    uint32_t w;
    std::memcpy(&w, bytes.data() + offset, 4);  // the writer's byte order: this machine's
    return w;
}

class Reservations : public lstest::LockServerTest {
protected:
    fvtest::TempDir dir;
    flsRsvTable table;

    void SetUp() override {
        LockServerTest::SetUp();
        ASSERT_EQ(flsRsvInit(&table, dir.path().c_str()), uint32_t(flmRcOK));
        ASSERT_EQ(flsinitlockserver_7sr(s), uint32_t(flmRcOK));
    }
    std::string file() const { return dir.file("fvRsvTb6"); }

    uint32_t beginAs(uint32_t user) { return begin(kNoPartition, 0, nullptr, user); }
    uint32_t reserve(uint32_t tid, uint32_t user, std::vector<flmReqEntry> entries, uint32_t wait = 0) {
        flmProtLockArg a = request(tid, entries, wait, kNoPartition, user);
        flmStat r{};
        flsreserve2_7s(s, &table, &a, &r);
        tmTick(&s->clock);
        return r.result;
    }
    uint32_t release(uint32_t tid, uint32_t user, std::vector<flmReqEntry> entries) {
        flmProtLockArg a = request(tid, entries, 0, kNoPartition, user);
        flmStat r{};
        flsrelease2_7s(s, &table, &a, &r);
        tmTick(&s->clock);
        return r.result;
    }
    uint32_t lockAs(uint32_t tid, uint32_t user, flmReqEntry e) {
        std::vector<flmReqEntry> entries{e};
        flmProtLockArg a = request(tid, entries, 0, kNoPartition, user);
        uint32_t rc = flsDoLock(s, &a, nullptr, 0);
        tmTick(&s->clock);
        return rc;
    }
    const flsRsvRecord *record(const flmReqEntry &e, uint32_t owner) {
        uint32_t index = 0;
        return HashRsvTbl(&table, &e, owner, &index) == flmRcSfnd ? &table.records[index] : nullptr;
    }
    std::vector<uint32_t> owners(const flmReqEntry &e, uint32_t wanted, uint32_t start = 0,
                                 uint32_t *more = nullptr) {
        flmRsvOwnersArg a{};
        a.resource = e.resource;
        a.wanted = wanted;
        a.start = start;
        flmRsvOwners r{};
        flsgetrsvowners_7s(s, &table, &a, &r);
        if (more != nullptr) *more = r.more;
        return std::vector<uint32_t>(r.userIds, r.userIds + r.count);
    }
};

TEST_F(Reservations, SameContainerTwiceIsOneRecordWhoseCountFollowsTheReleases) {
    uint32_t t = beginAs(500);
    const flmReqEntry c = container(9, flmX);
    ASSERT_EQ(reserve(t, 500, {c}), uint32_t(flmRcOK));
    ASSERT_EQ(reserve(t, 500, {c}), uint32_t(flmRcOK));
    const flsRsvRecord *r = record(c, 500);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->count, 2u);
    int inUse = 0;
    for (const flsRsvRecord &x : table.records) inUse += x.state != flsRsvEmpty;
    EXPECT_EQ(inUse, 1);

    ASSERT_EQ(release(t, 500, {c}), uint32_t(flmRcOK));
    ASSERT_NE(record(c, 500), nullptr);
    EXPECT_EQ(record(c, 500)->count, 1u);
    EXPECT_EQ(record(c, 500)->state, uint32_t(flmX));
    // The user's lock is still held: another user is refused.
    uint32_t other = beginAs(600);
    EXPECT_EQ(lock(other, container(9, flmS), 0, nullptr, kNoPartition), uint32_t(flmRcCannotGrant));

    ASSERT_EQ(release(t, 500, {c}), uint32_t(flmRcOK));
    EXPECT_EQ(record(c, 500), nullptr);
    uint32_t index = 0;
    EXPECT_EQ(HashRsvTbl(&table, &c, 500, &index), uint32_t(flmRcSfree));
    EXPECT_EQ(table.records[index].state, uint32_t(flsRsvReleased));
    EXPECT_EQ(lock(other, container(9, flmS), 0, nullptr, kNoPartition), uint32_t(flmRcOK));
}

TEST_F(Reservations, TheFileIsTheTableByteForByte) {
    uint32_t t = beginAs(500);
    flmReqEntry c = container(700, flmC, 12);
    c.resource.ids[4] = 0x5151;  // the sixth word travels unchanged
    c.flags = 0x0BADCAFE;
    ASSERT_EQ(reserve(t, 500, {c}), uint32_t(flmRcOK));
    const std::string bytes = readFile(file());
    ASSERT_EQ(bytes.size(), 20480u);
    // Container 700 hashes to record 700 - 511 = 189; ten words of 4 bytes.
    const size_t at = 189 * 40;
    const uint32_t expected[10] = {500, 2, lstest::kFd, 12, 700, 0, 0x5151, flmC, 0x0BADCAFE, 1};
    for (int w = 0; w < 10; ++w) EXPECT_EQ(wordAt(bytes, at + 4 * w), expected[w]) << "word " << w;
    size_t stray = 0;
    for (size_t i = 0; i < bytes.size(); ++i) stray += (i < at || i >= at + 40) && bytes[i] != 0;
    EXPECT_EQ(stray, 0u) << "bytes outside the record";
    struct stat st;
    ASSERT_EQ(stat((file() + ".temp").c_str(), &st), -1) << "the new file was renamed over the old";
}

TEST_F(Reservations, AnotherUsersConflictingReservationIsRefused) {
    uint32_t first = beginAs(500), second = beginAs(600);
    ASSERT_EQ(reserve(first, 500, {container(9, flmX)}), uint32_t(flmRcOK));
    EXPECT_EQ(reserve(second, 600, {container(9, flmS)}), uint32_t(flmRcCannotGrant));
    EXPECT_EQ(record(container(9, flmS), 600), nullptr);
    // The user's own transactions are not blocked by the reservation.
    EXPECT_EQ(lockAs(first, 500, container(9, flmX)), uint32_t(flmRcOK));
    EXPECT_EQ(lockAs(second, 600, container(9, flmS)), uint32_t(flmRcCannotGrant));
}

TEST_F(Reservations, ProbingStartsAtTheKeyIdModulo511AndWrapsBeforeRecord511) {
    uint32_t t = beginAs(500);
    ASSERT_EQ(reserve(t, 500, {container(511, flmS)}), uint32_t(flmRcOK));
    EXPECT_EQ(table.records[0].ids[2], 511u);
    EXPECT_EQ(table.records[0].count, 1u);
    // A second resource with the same home takes the next probe (home + 1).
    ASSERT_EQ(reserve(t, 500, {container(511, flmS, 4)}), uint32_t(flmRcOK));
    EXPECT_EQ(table.records[1].ids[1], 4u);
    // Home 510: the second probe wraps past record 510 to record 0's
    // neighbour, never to record 511.
    ASSERT_EQ(reserve(t, 500, {container(510, flmS)}), uint32_t(flmRcOK));
    ASSERT_EQ(reserve(t, 500, {container(510, flmS, 4)}), uint32_t(flmRcOK));
    EXPECT_EQ(table.records[510].ids[2], 510u);
    // 510 + 1 wraps to record 0 (taken by another resource), then 0 + 3.
    EXPECT_EQ(table.records[3].ids[1], 4u);
    EXPECT_EQ(table.records[3].ids[2], 510u);
    EXPECT_EQ(table.records[511].state, uint32_t(flsRsvEmpty));
}

TEST_F(Reservations, AFullProbePathRefusesWith10AndKeepsNothingOfTheRequest) {
    uint32_t t = beginAs(500);
    // Containers 511 of databases 1, 2, ... all start at record 0; the
    // probe path (steps 1, 3, 5, ... up to 509) reaches 148 records.
    for (uint32_t db = 1; db <= 148; ++db)
        ASSERT_EQ(reserve(t, 500, {container(511, flmS, db)}), uint32_t(flmRcOK)) << db;
    const std::string before = readFile(file());
    EXPECT_EQ(reserve(t, 500, {container(30, flmX, 1), container(511, flmS, 149)}),
              uint32_t(flmRcRsvTblFull));
    EXPECT_EQ(record(container(30, flmX, 1), 500), nullptr);
    EXPECT_EQ(readFile(file()), before);
    uint32_t other = beginAs(600);
    EXPECT_EQ(lock(other, container(30, flmX, 1), 0, nullptr, kNoPartition), uint32_t(flmRcOK))
        << "the refused reservation's locks were given back";
}

TEST_F(Reservations, RefusalsOfTheRequestItself) {
    uint32_t t = beginAs(500);
    EXPECT_EQ(reserve(t, 500, {container(9, flmX)}, 5), uint32_t(flmRcInvReqCtrl));
    EXPECT_EQ(reserve(0x7FFF0001, 500, {container(9, flmX)}), uint32_t(flmRcInvTransId));
    EXPECT_EQ(release(0x7FFF0001, 500, {container(9, flmX)}), uint32_t(flmRcInvTransId));
    // Modes that a record's state could not hold.
    EXPECT_EQ(reserve(t, 500, {lstest::fdEntry(flmLastX)}), uint32_t(flmRcInvLockMode));
    EXPECT_EQ(reserve(t, 500, {container(9, flmNL)}), uint32_t(flmRcInvLockMode));
    EXPECT_EQ(owners(container(9, flmX), 10, 512).size(), 0u);
    flmProtEndTransArg byUser{};
    flmStat r{};
    flsreleasebyuserid_7s(s, &byUser, &r);
    EXPECT_EQ(r.result, uint32_t(flmRcCannotUnLock));
}

TEST_F(Reservations, AFileThatCannotBeWrittenUndoesTheChange) {
    uint32_t t = beginAs(500);
    ASSERT_EQ(reserve(t, 500, {container(9, flmS)}), uint32_t(flmRcOK));
    const std::string before = readFile(file());
    // A directory where the new file would go: the open fails.
    ASSERT_EQ(mkdir((file() + ".temp").c_str(), 0700), 0);
    EXPECT_EQ(reserve(t, 500, {container(10, flmX)}), uint32_t(flmRcRsvTblOpenErr));
    EXPECT_EQ(record(container(10, flmX), 500), nullptr);
    uint32_t other = beginAs(600);
    EXPECT_EQ(lock(other, container(10, flmX), 0, nullptr, kNoPartition), uint32_t(flmRcOK));
    EXPECT_EQ(release(t, 500, {container(9, flmS)}), uint32_t(flmRcRsvTblOpenErr));
    ASSERT_NE(record(container(9, flmS), 500), nullptr);
    EXPECT_EQ(record(container(9, flmS), 500)->count, 1u);
    EXPECT_EQ(lock(other, container(9, flmX), 0, nullptr, kNoPartition), uint32_t(flmRcCannotGrant))
        << "the reservation that could not be released still holds";
    EXPECT_EQ(readFile(file()), before);
}

TEST_F(Reservations, OwnersAreListedFromTheTailAtMostFiftyAtATime) {
    const flmReqEntry c = container(9, flmS);
    for (uint32_t user = 1000; user < 1060; ++user)
        ASSERT_EQ(reserve(beginAs(user), user, {c}), uint32_t(flmRcOK)) << user;
    uint32_t more = 0;
    std::vector<uint32_t> listed = owners(c, 100, 0, &more);
    ASSERT_EQ(listed.size(), 50u);
    EXPECT_EQ(more, 10u);
    // A transaction's own lock sits before the owners' run and is not listed.
    uint32_t t = beginAs(2000);
    ASSERT_EQ(lock(t, c, 0, nullptr, kNoPartition), uint32_t(flmRcOK));
    listed = owners(c, 100, 0, &more);
    EXPECT_EQ(listed.size() + more, 60u);
    for (uint32_t id : listed) EXPECT_LT(id, 65536u);
    EXPECT_TRUE(owners(container(77, flmS), 10).empty());
}

// ---- The reload at start -----------------------------------------------------------

class ReservationFile : public lstest::LockServerTest {
protected:
    fvtest::TempDir dir;
};

TEST_F(ReservationFile, StoredReservationsAreLockedAgainAtStart) {
    // Written by hand from the layout: user 77 holds container 9 of
    // database 3 in flmX, twice.
    std::string bytes(20480, '\0');
    const uint32_t rec[10] = {77, 2, lstest::kFd, 3, 9, 0, 0, flmX, 0, 2};
    std::memcpy(&bytes[9 * 40], rec, sizeof rec);
    std::ofstream(dir.file("fvRsvTb6"), std::ios::binary) << bytes;

    flsService *v = flsServiceCreate(dir.path().c_str(), 0);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(flsServiceStart(v), uint32_t(flmRcOK));
    flsServer *saved = s;
    s = v->server;
    uint32_t t = begin(kNoPartition, 0, nullptr, 600);
    EXPECT_EQ(lock(t, container(9, flmS), 0, nullptr, kNoPartition), uint32_t(flmRcCannotGrant));
    flmRsvOwnersArg a{};
    a.resource = container(9, flmX).resource;
    a.wanted = 10;
    flmRsvOwners owners{};
    flsgetrsvowners_7s(s, &v->reservations, &a, &owners);
    ASSERT_EQ(owners.count, 1u);
    EXPECT_EQ(owners.userIds[0], 77u);
    // Both stored reservations hold: one release leaves the lock.
    uint32_t mine = begin(kNoPartition, 0, nullptr, 77);
    std::vector<flmReqEntry> one{container(9, flmX)};
    flmProtLockArg r = request(mine, one, 0, kNoPartition, 77);
    flmStat st{};
    flsrelease2_7s(s, &v->reservations, &r, &st);
    EXPECT_EQ(st.result, uint32_t(flmRcOK));
    EXPECT_EQ(lock(t, container(9, flmS), 0, nullptr, kNoPartition), uint32_t(flmRcCannotGrant));
    flsrelease2_7s(s, &v->reservations, &r, &st);
    EXPECT_EQ(st.result, uint32_t(flmRcOK));
    EXPECT_EQ(lock(t, container(9, flmS), 0, nullptr, kNoPartition), uint32_t(flmRcOK));
    s = saved;
    flsServiceDestroy(v);
}

TEST_F(ReservationFile, AMissingSpoolDirectoryFailsTheStartWithoutEndingTheProcess) {
    flsService *v = flsServiceCreate(dir.file("absent").c_str(), 0);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(flsServiceStart(v), uint32_t(flmRcRsvTblOpenErr));
    ASSERT_TRUE(errors->saw(3551));
    EXPECT_NE(errors->entries()[0].text.find(dir.file("absent/fvRsvTb6")), std::string::npos);
    errors->clear();
    flsServiceDestroy(v);
}

TEST_F(ReservationFile, ALongerFileIsReadOnlyToTheTablesSize) {
    std::string bytes(20480 + 4096, '\x7F');
    std::memset(&bytes[0], 0, 20480);
    std::ofstream(dir.file("fvRsvTb6"), std::ios::binary) << bytes;
    flsService *v = flsServiceCreate(dir.path().c_str(), 0);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(flsServiceStart(v), uint32_t(flmRcOK));
    for (const flsRsvRecord &r : v->reservations.records) ASSERT_EQ(r.state, uint32_t(flsRsvEmpty));
    flsServiceDestroy(v);
}

}  // namespace
