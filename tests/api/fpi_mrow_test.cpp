// Multiple readers and one writer between processes at the real lock
// server, which runs in a process of its own (objlocks_ls_fixture.h). A
// reader in an MROW transaction holds a container beside the writer and
// keeps reading the version it opened while the writer commits twice; the
// old versions stay while it reads and the next update open after it ended
// tidies them away; meanwhile other readers come and a second writer is
// refused. A reader may turn writer only while nobody committed since it
// read, and a federation-MROW transaction (fvTrans's default mode) reads
// the last commit before its start and may update a container it read
// only while nobody committed it since. Each time a new process that opens
// with recovery finds the last commit.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "api_fixture.h"
#include "error_recorder.h"
#include "objlocks_ls_fixture.h"
#include "objects/fom_tran.h"
#include "storage/base/fsm_msg.h"
#include "storage/format/fsm_ocrec.h"
#include "storage/containers/fsm_ocset.h"

namespace {

using namespace objlocks;

// Objects on more than one page, so that a reader meets pages it has not
// read before the writer changed them.
constexpr int kObjects = 600;
// The lock server's refusal of a conflicting lock.
constexpr uint32_t kLockConflict = 3001;
// The value a reader turned writer gives object 1.
constexpr int32_t kMarked = -7;
constexpr int32_t kNone = INT32_MIN;  // no value of its own expected

int32_t valueFor(int generation, int i) { return generation * 100000 + i; }

// The physical pages the container record's map in use names.
std::set<uint32_t> mapPages(const xfsmOc *pOc) {
    std::set<uint32_t> pages;
    for (unsigned l = 1; l <= pOc->pvmap->lPages; l++)
        if (const uint32_t p = pOc->pvmap->entries[l] & fsmVmapPageMask) pages.insert(p);
    return pages;
}

// The pages of the container record's free map.
std::set<uint32_t> freePages(const xfsmOc *pOc) {
    const ocDiskRegion *r = pOc->extFreeMap != nullptr
                                ? static_cast<const ocDiskRegion *>(pOc->extFreeMap)
                                : pOc->ocDisk.freeMap;
    std::set<uint32_t> pages;
    for (uint32_t i = 1; i < r[0].size; i++)
        for (uint32_t k = 0; k < r[i].size; k++) pages.insert(r[i].pNum + k);
    return pages;
}

bool disjoint(const std::set<uint32_t> &a, const std::set<uint32_t> &b) {
    for (uint32_t p : a)
        if (b.count(p)) return false;
    return true;
}

class MrowProcesses : public TwoProcesses {
protected:
    // The transactions journal, so that recovery has something to read.
    MrowProcesses() { journal = true; }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(TwoProcesses::SetUp());
        apitest::declareClasses();
        fciSetIsSMInit(1);
        ASSERT_NO_FATAL_FAILURE(beginHere());
        const fsmOID box = newContainer(kSysDb, "mrow");
        oc = box.oc;
        ASSERT_NE(oc, 0);
        container = fpiIdFromOid(box);
        for (int i = 0; i < kObjects; i++) {
            const fsmOID o = create(kSysDb, oc, apitest::kTypeT);
            fpiHandle<apitest::TObj> h(fpiIdFromOid(o));
            ASSERT_EQ(h.open(fvcUpdate), 1) << errors();
            h->value = valueFor(0, i);
            ids.push_back(fpiIdFromOid(o));
        }
        releaseObjects();
        fsmSetAllowOpenCatalogsAtCommit(1);
        ASSERT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();
        fsmSetLockReqCtrl(5);
    }
    void TearDown() override {
        reader.kill();
        TwoProcesses::TearDown();
    }

    // In the current transaction: every object holds generation's value,
    // object 1 the value first when one is given.
    static bool allHold(const std::vector<fvId> &ids, int generation, int32_t first = kNone) {
        for (int i = 0; i < int(ids.size()); i++) {
            fpiHandle<apitest::TObj> h(ids[size_t(i)]);
            if (h.open(fvcRead) != 1) {
                fprintf(stderr, "object %d cannot be opened:\n%s", i, errors().c_str());
                return false;
            }
            const int32_t expected = first != kNone && i == 1 ? first : valueFor(generation, i);
            if (h->value != expected) {
                fprintf(stderr, "object %d holds %d, not %d\n", i, int(h->value), int(expected));
                return false;
            }
        }
        return true;
    }

    // In a forked child: a session of its own with locking on and its
    // errors recorded, as a new process of the application has, in a
    // transaction of the mode with the federation open in open. 0, or the
    // step that failed for the child's exit code.
    int beginInNewProcess(fvMode transaction, fvMode open, fvTrans &t) {
        fcmSession *session = fcmSessionCreate(fcmComponentParamEnd);
        if (session == nullptr) return 20;
        fcmSessionCurrentSet(session);
        new fvtest::ErrorRecorder;  // the child's, for as long as it lives
        fsmNoLog();
        if (dbtest::startStorage(pageSize, initialBuffers, maxBuffers, true) != fsmOK) return 21;
        ws = fsmGetWS();
        om = fomGetWS();
        fomLock();
        fsmLock();
        fciSetIsSMInit(1);
        if (t.start(transaction) != 1) return 22;
        uint32_t fd = 0;
        if (fomGetFDID(nullptr, bootFile.c_str(), &fd,
                       open == fvcUpdate ? fomDBModeUpdate : fomDBModeRead, nullptr) != fomSuccess)
            return 23;
        return 0;
    }

    // The reader: an MROW transaction of a new process, the federation
    // open in open, that reads object 0 (the container not yet changed
    // since) and says 'H'. Then on each command:
    //   'R' reads every object: 'O' when all hold generation's values and
    //       the container reports a newer version committed as expected;
    //   'W' opens object 1 for update and marks it: 'w' when granted, 'r'
    //       when refused because the container changed since it was read;
    //   'E' commits and ends the process.
    // Anything else it says ('F', 'X') is a failure, told on its stderr.
    void startReader(fvMode open, int generation, bool updatedSince) {
        int down[2], up[2];
        ASSERT_EQ(pipe(down), 0);
        ASSERT_EQ(pipe(up), 0);
        fflush(nullptr);
        reader.pid = fork();
        ASSERT_GE(reader.pid, 0);
        if (reader.pid == 0) {
            close(down[1]);
            close(up[0]);
            auto say = [&](char c) {
                if (c == 'F' || c == 'X') fprintf(stderr, "reader:\n%s", errors().c_str());
                if (write(up[1], &c, 1) != 1) _exit(3);
            };
            fvTrans t;
            if (const int step = beginInNewProcess(fvcMROW, open, t)) {
                say('F');
                _exit(step);
            }
            const fpiHandle<fvContObj> box(container);
            {
                fpiHandle<apitest::TObj> first(ids[0]);
                say(first.open(fvcRead) == 1 && first->value == valueFor(generation, 0) &&
                            box.isUpdated() == 0
                        ? 'H'
                        : 'F');
            }
            for (;;) {
                char c = 0;
                if (read(down[0], &c, 1) != 1) _exit(4);
                if (c == 'E') break;
                if (c == 'R')
                    say(allHold(ids, generation) && box.isUpdated() == int(updatedSince) ? 'O'
                                                                                         : 'X');
                if (c == 'W') {
                    fpiHandle<apitest::TObj> h(ids[1]);
                    signalled().clear();
                    if (h.open(fvcUpdate) == 1) {
                        h->value = kMarked;
                        say('w');
                    } else {
                        const bool stale = fvtest::ErrorRecorder::current()->saw(
                            fsmMsgUpgradeStale);
                        say(stale ? 'r' : 'X');
                    }
                }
            }
            releaseObjects();
            if (t.commit() != 1) {
                fprintf(stderr, "reader's commit:\n%s", errors().c_str());
                _exit(5);
            }
            _exit(0);
        }
        close(down[0]);
        close(up[1]);
        reader.toChild = down[1];
        reader.fromChild = up[0];
        ASSERT_EQ(reader.receive(20000), 'H') << "the reader did not read";
    }
    // Sends the reader a command; its answer.
    char ask(char command) {
        reader.send(command);
        return reader.receive(20000);
    }

    // Starts an MROW transaction of this process with the federation open
    // for update and opens every object for update, giving it generation's
    // value.
    void writeGeneration(fvTrans &t, int generation) {
        ASSERT_EQ(t.start(fvcMROW), 1) << errors();
        uint32_t fd = 0;
        ASSERT_EQ(fomGetFDID(nullptr, bootFile.c_str(), &fd, fomDBModeUpdate, nullptr), fomSuccess)
            << errors();
        for (int i = 0; i < kObjects; i++) {
            fpiHandle<apitest::TObj> h(ids[size_t(i)]);
            ASSERT_EQ(h.open(fvcUpdate), 1) << i << "\n" << errors();
            h->value = valueFor(generation, i);
        }
    }
    void commitHere(fvTrans &t) {
        releaseObjects();
        fsmSetAllowOpenCatalogsAtCommit(1);
        ASSERT_EQ(t.commit(), 1) << errors();
    }

    // In a new process: an MROW transaction that opens object 1 for update
    // is refused at once (the lock server's conflict).
    void expectSecondWriterRefused() {
        const fvtest::ChildResult writer = fvtest::runInChild([&] {
            fvTrans other;
            if (const int step = beginInNewProcess(fvcMROW, fvcUpdate, other)) _exit(step);
            fsmSetLockReqCtrl(0);
            fpiHandle<apitest::TObj> h(ids[1]);
            if (h.open(fvcUpdate) != 0) _exit(6);
            if (!fvtest::ErrorRecorder::current()->saw(kLockConflict)) {
                fprintf(stderr, "%s", errors().c_str());
                _exit(7);
            }
            _exit(0);
        });
        EXPECT_TRUE(writer.exited) << writer.err;
        EXPECT_EQ(writer.exitStatus, 0) << writer.err;
    }

    // A new process that opens the federation with recovery finds every
    // object as generation left it, object 1 holding first when given.
    void expectAfterRecovery(int generation, int32_t first = kNone) {
        const fvtest::ChildResult fresh = fvtest::runInChild([&] {
            fomSessionInitParamData parameters = {64, 0};
            fcmSession *session = fcmSessionCreate(fcmComponentFom, &parameters,
                                                   fcmComponentParamEnd);
            if (session == nullptr) _exit(2);
            fcmSessionCurrentSet(session);
            fomLock();
            fsmLock();
            fvTrans last;
            if (last.start(fvcRead) != 1) _exit(3);
            fpiHandle<fvFDObj> fd;
            if (fd.open(bootFile.c_str(), fvcRead, 1) != 1) _exit(4);
            if (!allHold(ids, generation, first)) _exit(5);
            releaseObjects();
            _exit(last.commit() == 1 ? 0 : 6);
        });
        EXPECT_TRUE(fresh.exited) << fresh.err;
        EXPECT_EQ(fresh.exitStatus, 0) << fresh.err;
    }

    // This session's record of the container.
    const xfsmOc *record() const {
        const xfsmOc *pOc = fsmFindOcHash(kSysDb, oc);
        EXPECT_NE(pOc, nullptr);
        return pOc;
    }

    uint16_t oc = 0;
    fvId container;
    std::vector<fvId> ids;
    Child reader;
};

TEST_F(MrowProcesses, ReaderKeepsItsVersionWhileTheWriterCommitsTwiceAndTidyFollows) {
    ASSERT_NE(record(), nullptr);
    const std::set<uint32_t> first = mapPages(record());
    ASSERT_NO_FATAL_FAILURE(startReader(fvcRead, 0, true));

    // The writer opens the container for update beside the reader.
    fvTrans t;
    ASSERT_NO_FATAL_FAILURE(writeGeneration(t, 1));
    // Meanwhile another reader reads the last commit, and a second writer
    // is refused.
    const fvtest::ChildResult another = fvtest::runInChild([&] {
        fvTrans other;
        if (const int step = beginInNewProcess(fvcMROW, fvcRead, other)) _exit(step);
        fsmSetLockReqCtrl(0);
        if (!allHold(ids, 0)) _exit(6);
        releaseObjects();
        _exit(other.commit() == 1 ? 0 : 7);
    });
    EXPECT_EQ(another.exitStatus, 0) << another.err;
    ASSERT_NO_FATAL_FAILURE(expectSecondWriterRefused());
    ASSERT_NO_FATAL_FAILURE(commitHere(t));

    // The version the reader reads stays stored, and so do its pages.
    EXPECT_EQ(record()->ocDisk.oldVersions, 1u);
    const std::set<uint32_t> second = mapPages(record());
    EXPECT_TRUE(disjoint(first, freePages(record())));

    ASSERT_NO_FATAL_FAILURE(writeGeneration(t, 2));
    ASSERT_NO_FATAL_FAILURE(commitHere(t));
    EXPECT_EQ(record()->ocDisk.oldVersions, 2u);
    const std::set<uint32_t> third = mapPages(record());
    EXPECT_TRUE(disjoint(first, freePages(record())));
    EXPECT_TRUE(disjoint(first, third));

    // Pages it had not read before the writer's commits included.
    EXPECT_EQ(ask('R'), 'O') << "the reader did not see its own version";
    reader.send('E');
    EXPECT_EQ(reader.exitStatus(), 0);

    // No reader left: the next update open tidies the old versions away,
    // and the pages only they used become free (or serve this
    // transaction's changes).
    ASSERT_NO_FATAL_FAILURE(writeGeneration(t, 3));
    EXPECT_EQ(record()->ocDisk.oldVersions, 0u);
    const std::set<uint32_t> free = freePages(record()), now = mapPages(record());
    for (const std::set<uint32_t> *old : {&first, &second}) {
        for (uint32_t p : *old) {
            if (!third.count(p)) {
                EXPECT_TRUE(free.count(p) || now.count(p)) << "page " << p << " was not freed";
            }
        }
    }
    ASSERT_NO_FATAL_FAILURE(commitHere(t));
    ASSERT_NO_FATAL_FAILURE(expectAfterRecovery(3));
}

TEST_F(MrowProcesses, ReaderTurnsWriterOnlyWhileNobodyCommittedSinceItRead) {
    // The writer commits after the reader read: the reader's update open
    // is refused and its transaction goes on to commit.
    ASSERT_NO_FATAL_FAILURE(startReader(fvcUpdate, 0, true));
    fvTrans t;
    ASSERT_NO_FATAL_FAILURE(writeGeneration(t, 1));
    ASSERT_NO_FATAL_FAILURE(commitHere(t));
    EXPECT_EQ(ask('W'), 'r');
    EXPECT_EQ(ask('R'), 'O');
    reader.send('E');
    EXPECT_EQ(reader.exitStatus(), 0);

    // Nobody commits after the next reader read: it becomes the writer,
    // and a second writer is refused until it commits.
    ASSERT_NO_FATAL_FAILURE(startReader(fvcUpdate, 1, false));
    EXPECT_EQ(ask('W'), 'w');
    ASSERT_NO_FATAL_FAILURE(expectSecondWriterRefused());
    reader.send('E');
    EXPECT_EQ(reader.exitStatus(), 0);
    ASSERT_NO_FATAL_FAILURE(expectAfterRecovery(1, kMarked));
}

// A reader kept its version while the writer committed twice, and ended.
// A federation-MROW
// transaction begun after both commits reads the last one, and its first
// open of the container for update (it has read nothing of it) opens the
// last version and tidies the older ones away.
TEST_F(MrowProcesses, FederationMrowTransactionAfterTwoCommitsReadsAndUpdatesTheLast) {
    ASSERT_NO_FATAL_FAILURE(startReader(fvcRead, 0, true));
    fvTrans t;
    ASSERT_NO_FATAL_FAILURE(writeGeneration(t, 1));
    ASSERT_NO_FATAL_FAILURE(commitHere(t));
    ASSERT_NO_FATAL_FAILURE(writeGeneration(t, 2));
    ASSERT_NO_FATAL_FAILURE(commitHere(t));
    reader.send('E');
    EXPECT_EQ(reader.exitStatus(), 0);
    ASSERT_EQ(record()->ocDisk.oldVersions, 2u);

    for (const bool readFirst : {true, false}) {
        SCOPED_TRACE(readFirst ? "read" : "update");
        const fvtest::ChildResult next = fvtest::runInChild([&] {
            fvTrans other;
            if (const int step = beginInNewProcess(fvcUpdate, fvcUpdate, other)) _exit(step);
            if (readFirst) {
                if (!allHold(ids, 2)) _exit(6);
            } else {
                fpiHandle<apitest::TObj> h(ids[1]);
                if (h.open(fvcUpdate) != 1) {
                    fprintf(stderr, "update open:\n%s", errors().c_str());
                    _exit(7);
                }
                if (h->value != valueFor(2, 1)) _exit(8);
                h->value = kMarked;
                const xfsmOc *pOc = fsmFindOcHash(kSysDb, oc);
                if (pOc == nullptr || pOc->ocDisk.oldVersions != 0) _exit(9);
            }
            releaseObjects();
            fsmSetAllowOpenCatalogsAtCommit(1);
            _exit(other.commit() == 1 ? 0 : 10);
        });
        EXPECT_TRUE(next.exited) << next.err;
        EXPECT_EQ(next.exitStatus, 0) << next.err;
    }
    ASSERT_NO_FATAL_FAILURE(expectAfterRecovery(2, kMarked));
}

// fvTrans::start's default mode begins a federation-MROW transaction,
// which reads every container as of its start. Another process commits a
// container after that start. Read first, the container's update open is
// refused with 4576 (the version read is no longer the current one), not
// laid over the newer map, and the session goes on; opened for update
// first (nothing of it read), it works on the current version.
TEST_F(MrowProcesses, FederationMrowUpdateOfAContainerChangedSinceItWasReadIsRefused) {
    int32_t last = valueFor(0, 1);  // object 1's value as last committed
    for (const bool readFirst : {false, true}) {
        SCOPED_TRACE(readFirst ? "after a read" : "direct");
        fvTrans t;
        ASSERT_EQ(t.start(fvcUpdate), 1) << errors();
        uint32_t fd = 0;
        ASSERT_EQ(fomGetFDID(nullptr, bootFile.c_str(), &fd, fomDBModeUpdate, nullptr), fomSuccess)
            << errors();
        const fvtest::ChildResult writer = fvtest::runInChild([&] {
            fvTrans other;
            if (const int step = beginInNewProcess(fvcMROW, fvcUpdate, other)) _exit(step);
            {
                fpiHandle<apitest::TObj> h(ids[1]);
                if (h.open(fvcUpdate) != 1) _exit(6);
                h->value = last + 1;
            }
            releaseObjects();
            fsmSetAllowOpenCatalogsAtCommit(1);
            _exit(other.commit() == 1 ? 0 : 7);
        });
        ASSERT_EQ(writer.exitStatus, 0) << writer.err;
        fpiHandle<apitest::TObj> h(ids[1]);
        if (!readFirst) {
            ASSERT_EQ(h.open(fvcUpdate), 1) << errors();
            EXPECT_EQ(h->value, last + 1);
            h->value = last + 2;
            h.close();
            ASSERT_NO_FATAL_FAILURE(commitHere(t));
            last += 2;
            continue;
        }
        ASSERT_EQ(h.open(fvcRead), 1) << errors();
        EXPECT_EQ(h->value, last);  // as of the transaction's start
        signalled().clear();
        EXPECT_EQ(h.open(fvcUpdate), 0);
        EXPECT_EQ(numbers(), std::vector<uint32_t>{fsmMsgUpgradeStale}) << errors();
        h.close();
        releaseObjects();
        ASSERT_EQ(t.abort(fvcClearHandles), 1) << errors();

        // A transaction begun after the commit updates the container.
        ASSERT_EQ(t.start(fvcUpdate), 1) << errors();
        ASSERT_EQ(fomGetFDID(nullptr, bootFile.c_str(), &fd, fomDBModeUpdate, nullptr), fomSuccess)
            << errors();
        fpiHandle<apitest::TObj> again(ids[1]);
        ASSERT_EQ(again.open(fvcUpdate), 1) << errors();
        EXPECT_EQ(again->value, last + 1);
        again->value = last + 2;
        again.close();
        ASSERT_NO_FATAL_FAILURE(commitHere(t));
        last += 2;
    }
    ASSERT_NO_FATAL_FAILURE(expectAfterRecovery(0, last));
}

}  // namespace
