// Opening containers: cached records validated by the lock server's
// timestamp, open counts and upgrades, and the refusals of an open.
#include <algorithm>
#include <iterator>

#include "ocset_fixture.h"

namespace {
// The message types, modes and containers of calls, for comparisons.
struct Sent {
    uint32_t type, mode, container, flags;
    bool operator==(const Sent &o) const {
        return type == o.type && mode == o.mode && container == o.container && flags == o.flags;
    }
};
std::ostream &operator<<(std::ostream &os, const Sent &s) {
    return os << "{" << s.type << ", mode " << s.mode << ", oc " << s.container << ", flags "
              << s.flags << "}";
}
// Every entry naming the container or its companion, in order.
std::vector<Sent> entriesFor(const std::vector<fvtest::LockCall> &calls, uint32_t oc) {
    std::vector<Sent> out;
    for (const fvtest::LockCall &c : calls)
        for (const flmReqEntry &e : c.entries)
            if (e.resource.ids[2] == oc || e.resource.ids[2] == oc + fsmCompanionOffset)
                out.push_back({c.type, e.mode, e.resource.ids[2], e.flags});
    return out;
}
// The last n of them.
std::vector<Sent> lastFor(const std::vector<fvtest::LockCall> &calls, uint32_t oc, size_t n) {
    std::vector<Sent> all = entriesFor(calls, oc);
    return std::vector<Sent>(all.size() > n ? all.end() - long(n) : all.begin(), all.end());
}
const uint32_t kCompanion = fsmCompanionOffset;
}  // namespace

class OcOpen : public OcSet {};

TEST_F(OcOpen, CachedContainerIsReusedOnlyWhileTheTimestampIsUnchanged) {
    makeCommitted(4);
    freeAll();  // the creation's cached copy carries no lock-server timestamp
    locks.timestamp = 7;
    ASSERT_EQ(fsmOpenOc(4, fd, fsmOcRead), fsmOK);
    xfsmOc *first = rec(4);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->timestamp[0], 7u);
    ASSERT_EQ(commit(), fsmOK);
    EXPECT_EQ(first->lockMode, 0u);
    EXPECT_EQ(first->openCount, fsmOcCachedCount);

    // Second transaction, nobody committed meanwhile: no root-page read.
    begin();
    const uint32_t reads = ws->stats.diskReads;
    ASSERT_EQ(fsmOpenOc(4, fd, fsmOcRead), fsmOK);
    EXPECT_EQ(rec(4), first);
    EXPECT_EQ(first->openCount, 0);
    EXPECT_NE(first->lockMode, 0u);
    EXPECT_EQ(ws->stats.diskReads, reads);
    EXPECT_EQ(ws->closedHead, nullptr);
    ASSERT_EQ(commit(), fsmOK);

    // Third transaction: the lock server reports another timestamp.
    begin();
    locks.timestamp = 8;
    ASSERT_EQ(fsmOpenOc(4, fd, fsmOcRead), fsmOK);
    EXPECT_GT(ws->stats.diskReads, reads);
    ASSERT_NE(rec(4), nullptr);
    EXPECT_EQ(rec(4)->timestamp[0], 8u);
    EXPECT_EQ(rec(4)->openCount, 0);
}

TEST_F(OcOpen, SecondOpenCountsAndReadThenUpdateUpgrades) {
    makeCommitted(5);
    freeAll();
    ASSERT_EQ(fsmOpenOc(5, fd, fsmOcRead), fsmOK);
    const size_t requests = lockRequests();
    ASSERT_EQ(fsmOpenOc(5, fd, fsmOcRead), fsmOK);
    EXPECT_EQ(rec(5)->openCount, 1);
    EXPECT_EQ(lockRequests(), requests);  // no second lock
    EXPECT_EQ(rec(5)->lockMode, uint32_t(flmR));

    ASSERT_EQ(fsmOpenOc(5, fd, fsmOcUpdate), fsmOK);
    EXPECT_EQ(rec(5)->openCount, 2);
    EXPECT_EQ(rec(5)->openMode, fsmOcUpdate);
    EXPECT_EQ(rec(5)->lockMode, uint32_t(flmC));
    // The container in flmC, the companion in flmX; then the extra
    // requests go and flmC stays.
    const std::vector<Sent> sent = entriesFor(lockCalls(), 5);
    const Sent upgrade[] = {{fnmDizMsgLsLock2, flmC, 5, 0},
                            {fnmDizMsgLsLock2, flmX, 5 + kCompanion, 0}};
    EXPECT_NE(std::search(sent.begin(), sent.end(), std::begin(upgrade), std::end(upgrade)),
              sent.end())
        << ::testing::PrintToString(sent);
    EXPECT_EQ(lockCalls().back().type, uint32_t(fnmDizMsgLsUnlockOC));
    EXPECT_TRUE(tran->updating);
}

TEST_F(OcOpen, FirstOpenRegistersTheVersionItRead) {
    makeCommitted(6);
    freeAll();
    tran->mrow = 1;
    ASSERT_EQ(fsmOpenOc(6, fd, fsmOcRead), fsmOK);
    EXPECT_EQ(rec(6)->lockMode, uint32_t(flmS));
    // The lock of both with the companion in flmR, then the companion's
    // release recording the version read (a mode-10 entry).
    EXPECT_EQ(lastFor(lockCalls(), 6, 4),
              (std::vector<Sent>{{fnmDizMsgLsLock2, flmS, 6, 0},
                                 {fnmDizMsgLsLock2, flmR, 6 + kCompanion, 0},
                                 {fnmDizMsgLsUnlockOC, flmNL, 6 + kCompanion, 0},
                                 {fnmDizMsgLsUnlockOC, flmSetVersionMode, 6,
                                  rec(6)->pvmap->vNum}}));
}

TEST_F(OcOpen, MovedContainerAnswers4025AndLeavesNothing) {
    ASSERT_EQ(fsmMarkOcMoved(fd, 9), fsmOK);
    EXPECT_EQ(fsmOpenOc(9, fd, fsmOcRead), fsmOcReplaced);
    EXPECT_EQ(rec(9), nullptr);
    EXPECT_EQ(lockCalls().back().type, uint32_t(fnmDizMsgLsUnlockOC));  // the lock taken goes
}

TEST_F(OcOpen, UnknownAndDeletedContainers) {
    EXPECT_EQ(fsmOpenOc(11, fd, fsmOcRead), fsmFailure);
    EXPECT_THAT(numbers(), ::testing::Contains(fsmMsgOcNotInDb));
    makeCommitted(12);
    ASSERT_EQ(fsmDeleteOc(12, fd), fsmOK);
    EXPECT_EQ(fsmOpenOc(12, fd, fsmOcRead), fsmFailure);
    EXPECT_EQ(ws->lastStatus, fsmOcDeleted);
    EXPECT_THAT(numbers(), ::testing::Contains(fsmMsgOcDeleted));
}

TEST_F(OcOpen, ReadOnlyCopyOpensForReadOnly) {
    makeCommitted(13);
    freeAll();
    ASSERT_EQ(fsmOpenOc(13, fd, fsmOcRead), fsmOK);
    rec(13)->ocDisk.accessMode = ocDiskReadOnly;
    ASSERT_EQ(fsmContWriteRoot(rec(13)), fsmOK);
    freeAll();

    ASSERT_EQ(fsmOpenOc(13, fd, fsmOcRead), fsmOK);
    signalled().clear();
    EXPECT_EQ(fsmUpOc(rec(13)), fsmFailure);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{fsmMsgReadOnlyOc});
    EXPECT_EQ(rec(13)->openMode, fsmOcRead);
    freeAll();
    signalled().clear();
    EXPECT_EQ(fsmOpenOc(13, fd, fsmOcUpdate), fsmFailure);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{fsmMsgReadOnlyOc});
    EXPECT_EQ(rec(13), nullptr);
}

TEST_F(OcOpen, UpgradeRefusalsInAnMrowTransaction) {
    makeCommitted(14);
    freeAll();
    tran->mrow = 1;

    // Another user committed a new version since this transaction read.
    ASSERT_EQ(fsmOpenOc(14, fd, fsmOcRead), fsmOK);
    xfsmOc *pOc = rec(14);
    std::vector<uint8_t> page(pageSize);
    ASSERT_EQ(fsmReadRPage(fd, page.data(), pOc->ocDisk.rootPage), fsmOK);
    ocDisk stored;
    ASSERT_EQ(fsmGetOcDisk(page.data(), pageSize, &stored), fsmOK);
    stored.vNum++;
    ASSERT_EQ(fsmPutOcDisk(page.data(), pageSize, &stored), fsmOK);
    ASSERT_EQ(fsmWriteRPage(fd, page.data(), pOc->ocDisk.rootPage), fsmOK);
    EXPECT_TRUE(fsmOcIsUpdated(kDb, 14));
    signalled().clear();
    EXPECT_EQ(fsmUpOc(pOc), fsmFailure);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{fsmMsgUpgradeStale});
    EXPECT_EQ(pOc->openMode, fsmOcRead);
    // The companion's lock is released, recording the version in use.
    EXPECT_EQ(lastFor(lockCalls(), 14, 2),
              (std::vector<Sent>{{fnmDizMsgLsUnlockOC, flmNL, 14 + kCompanion, 0},
                                 {fnmDizMsgLsUnlockOC, flmSetVersionMode, 14, pOc->pvmap->vNum}}));

    // Back as it was; now the lock server reports a conflict.
    stored.vNum--;
    ASSERT_EQ(fsmPutOcDisk(page.data(), pageSize, &stored), fsmOK);
    ASSERT_EQ(fsmWriteRPage(fd, page.data(), pOc->ocDisk.rootPage), fsmOK);
    locks.containerLock = flmRcCannotGrant;
    signalled().clear();
    EXPECT_EQ(fsmUpOc(pOc), fsmFailure);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{fsmMsgLockConflict});
    EXPECT_EQ(pOc->lockMode, uint32_t(flmS));

    locks.containerLock = flmRcOK;
    EXPECT_EQ(fsmUpOc(pOc), fsmOK);
    EXPECT_EQ(pOc->lockMode, uint32_t(flmC));
}

TEST_F(OcOpen, QuotaDropsTheOldestCachedRecordPerOpen) {
    for (uint32_t oc : {21u, 22u, 23u, 24u, 25u})
        ASSERT_EQ(fsmCreateOc(fd, oc, kDb, oc, 10, 20, 0, 1, 0, 3), fsmOK);
    ASSERT_EQ(commit(), fsmOK);
    begin();
    fsmFreeOcHash(rec(25));
    // Cached in commit order; four records against a quota of two.
    fsmSetOcQuota(2);
    xfsmOc *oldest = ws->closedHead;
    ASSERT_NE(oldest, nullptr);
    const uint32_t gone = oldest->ocDisk.ocNum;
    ASSERT_EQ(fsmOpenOc(25, fd, fsmOcRead), fsmOK);
    EXPECT_EQ(rec(gone), nullptr);
    int cached = 0;
    for (xfsmOc *p = ws->closedHead; p != nullptr; p = p->closedNext) cached++;
    EXPECT_EQ(cached, 3);
    EXPECT_EQ(fsmSetOcQuota(-1), 2);
}

// Opening a container for update tidies its old map versions through the
// tidy handlers the tidying module installs: the handler sees the record,
// a refusal fails the open with 4624, and without handlers the versions
// stay stored and counted.
class OcOpenTidy : public OcSet {
protected:
    // Container oc committed twice, its first map version kept for a reader.
    void keepOldVersion(uint32_t oc) {
        makeCommitted(oc);
        ASSERT_EQ(fsmOpenOc(oc, fd, fsmOcUpdate), fsmOK);
        addPage(rec(oc), 0x11);
        locks.probeOc = 1;  // another holder: the old version stays
        ASSERT_EQ(commit(), fsmOK);
        locks.probeOc = 0;
        begin();
        ASSERT_EQ(rec(oc)->ocDisk.oldVersions, 1u);
    }
    static std::vector<xfsmOc *> &seen() {
        static std::vector<xfsmOc *> records;
        return records;
    }
    static fsmResult &answer() {
        static fsmResult result = fsmOK;
        return result;
    }
    static fsmResult tidy(xfsmOc *pOc) {
        seen().push_back(pOc);
        return answer();
    }
};

TEST_F(OcOpenTidy, UpdateOpenCallsTheInstalledHandler) {
    struct Case {
        const char *name;
        bool installed;
        fsmResult answer;
        fsmResult open;
        std::vector<uint32_t> messages;
    } cases[] = {
        {"no handler", false, fsmOK, fsmOK, {}},
        {"tidied", true, fsmOK, fsmOK, {}},
        {"refused", true, fsmFailure, fsmFailure, {fsmMsgTidyOpen}},
    };
    const fsmTidyHandlers handlers = {tidy};
    const fsmTidyHandlers before = fsmGetTidyHandlers();
    uint32_t oc = 20;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        keepOldVersion(++oc);
        seen().clear();
        answer() = c.answer;
        signalled().clear();
        fvtest::ScopedTidyHandlers installed(c.installed ? &handlers : nullptr);
        EXPECT_EQ(fsmOpenOc(oc, fd, fsmOcUpdate), c.open);
        ASSERT_EQ(seen().size(), c.installed ? 1u : 0u);
        if (c.open == fsmOK && c.installed) {
            EXPECT_EQ(seen()[0], rec(oc));  // the record being opened
        }
        EXPECT_EQ(numbers(), c.messages);
        if (!c.installed) {
            EXPECT_EQ(rec(oc)->ocDisk.oldVersions, 1u);
        }
        ASSERT_EQ(commit(), fsmOK);
        begin();
    }
    // The guards put back the handlers that were installed before.
    EXPECT_EQ(fsmGetTidyHandlers().tidyOc, before.tidyOc);
}
