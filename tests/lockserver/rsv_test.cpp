// Reservations: records and counts, the stored file byte for byte, owners'
// conflicts, the probe path, refusals that leave nothing behind, and the
// reload at start.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

std::string file(const fvtest::TempDir &dir) { return dir.file("fvRsvTb6"); }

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
    uint32_t reserve(uint32_t tid, uint32_t user, std::vector<flmReqEntry> entries,
                     uint32_t wait = 0) {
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
    EXPECT_EQ(lock(other, container(9, flmS), 0, nullptr, kNoPartition),
              uint32_t(flmRcCannotGrant));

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

    struct Stored {
        uint32_t index;
        uint32_t words[10];  // owner, level, ids 0 to 3, sixth word, state, flags, count
    };
    // A reservation file of the given records, every other record empty.
    std::string writeFile(const std::vector<Stored> &records) {
        std::string bytes(20480, '\0');
        for (const Stored &r : records) std::memcpy(&bytes[r.index * 40], r.words, 40);
        std::ofstream(dir.file("fvRsvTb6"), std::ios::binary) << bytes;
        return bytes;
    }
    // A record of owner on container c of database 3 in mode, count times.
    static Stored onContainer(uint32_t index, uint32_t owner, uint32_t c, uint32_t mode,
                              uint32_t count) {
        return {index, {owner, flmResrcDB, lstest::kFd, 3, c, 0, 0, mode, 0, count}};
    }
};

TEST_F(ReservationFile, AStoredCountIsTakenAtOnceHoweverLarge) {
    // The largest count a lock can hold: a start that locked it once per
    // reservation would not end for hours.
    writeFile({onContainer(9, 77, 9, flmX, 0x7FFFFFFFu)});
    fvtest::ChildResult child = fvtest::runInChild([&] {
        alarm(20);
        flsService *v = flsServiceCreate(dir.path().c_str(), 0);
        if (v == nullptr || flsServiceStart(v) != flmRcOK) _exit(2);
        s = v->server;
        if (held(77, container(9, flmX), flmResrcDB, kNoPartition).refs != 0x7FFFFFFF) _exit(3);
        if (held(77, container(9, flmX), flmResrcFD, kNoPartition).refs != 0x7FFFFFFF) _exit(4);
        _exit(0);
    });
    EXPECT_FALSE(child.signaled) << "signal " << child.signal;
    EXPECT_TRUE(child.exited && child.exitStatus == 0) << child.exitStatus;
}

TEST_F(ReservationFile, DamagedRecordsAreReportedAndSkippedAndTheFileIsKeptAside) {
    Stored badState = onContainer(9, 77, 9, flmX, 1);
    badState.words[7] = 8;  // no record has state 8
    Stored level3 = {23, {85, flmResrcLevel3, lstest::kFd, 3, 5, 23, 0, flmS, 0, 1}};
    const std::vector<Stored> damaged = {
        badState,
        onContainer(20, 80, 20, flmS, 0),            // in use, counting nothing
        onContainer(21, 80, 21, flmS, 0xFFFFFFFFu),  // more than a lock counts
        onContainer(22, 70000, 22, flmS, 1),         // a transaction's id, not a user's
        level3,                                      // a level no lock request has
        onContainer(40, 80, 30, flmS, 1),            // home 30 is empty: never found there
        onContainer(51, 81, 50, flmS, 1),            // a second record for the same
        onContainer(61, 83, 60, flmX, 1),            // conflicts with user 82's flmX
        onContainer(71, 84, 71, flmS, 1),            // user 84's database lock is full
    };
    std::vector<Stored> all = damaged;
    all.push_back(onContainer(10, 78, 9, flmS, 3));  // behind the bad state on 9's path
    all.push_back(onContainer(50, 81, 50, flmS, 1));
    all.push_back(onContainer(60, 82, 60, flmX, 1));
    all.push_back(onContainer(70, 84, 70, flmS, 0x7FFFFFFFu));
    const std::string original = writeFile(all);
    // An earlier damaged file stays as it is.
    std::ofstream(dir.file("fvRsvTb6.damaged")) << "kept before";

    flsService *v = flsServiceCreate(dir.path().c_str(), 0);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(flsServiceStart(v), uint32_t(flmRcOK));
    std::vector<uint32_t> reported;
    for (const auto &e : errors->entries())
        if (e.number == 3553)
            reported.push_back(uint32_t(std::stoul(e.text.substr(e.text.find("record ") + 7))));
    std::vector<uint32_t> expected;
    for (const Stored &r : damaged) expected.push_back(r.index);
    std::sort(reported.begin(), reported.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(reported, expected);
    EXPECT_TRUE(errors->saw(3554));
    errors->clear();

    // The file as read is kept; the table is stored without the damage.
    EXPECT_EQ(readFile(dir.file("fvRsvTb6.damaged")), "kept before");
    EXPECT_EQ(readFile(dir.file("fvRsvTb6.damaged.1")), original);
    const std::string stored = readFile(file(dir));
    ASSERT_EQ(stored.size(), 20480u);
    for (const Stored &r : damaged)
        EXPECT_EQ(wordAt(stored, r.index * 40 + 28), uint32_t(flsRsvReleased)) << r.index;
    EXPECT_EQ(wordAt(stored, 10 * 40 + 28), uint32_t(flmS));

    // The sound records hold, with their counts.
    flsServer *saved = s;
    s = v->server;
    EXPECT_EQ(held(78, container(9, flmS), flmResrcDB, kNoPartition).refs, 3);
    EXPECT_EQ(held(82, container(60, flmX), flmResrcDB, kNoPartition).refs, 1);
    EXPECT_EQ(held(83, container(60, flmX), flmResrcDB, kNoPartition).refs, 0);
    EXPECT_EQ(held(84, container(70, flmS), flmResrcDB, kNoPartition).refs, 0x7FFFFFFF);
    EXPECT_EQ(held(84, container(71, flmS), flmResrcDB, kNoPartition).refs, 0);
    // A reservation searched past where the bad state was is served.
    uint32_t t = begin(kNoPartition, 0, nullptr, 79);
    std::vector<flmReqEntry> one{container(9, flmS)};
    flmProtLockArg r = request(t, one, 0, kNoPartition, 79);
    flmStat st{};
    flsreserve2_7s(s, &v->reservations, &r, &st);
    EXPECT_EQ(st.result, uint32_t(flmRcOK));
    s = saved;
    flsServiceDestroy(v);
}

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
