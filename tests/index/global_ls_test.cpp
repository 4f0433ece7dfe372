// A unique database-scope index used by two processes at the real
// in-process lock server (in a process of its own): the wait for an equal
// key's creator outside the micro transaction, the end-of-index lock (of an
// insertion and of a scan past the last entry), and the keep-open switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "scope_fixture.h"
#include "index/fim_scan.h"
#include "objects/fom_iter.h"
#include "ipls_server.h"
#include "lock_table.h"
#include "objlocks_ls_fixture.h"
#include "partition_ls_fixture.h"
#include "fvtest.h"
#include "objects/fom_lfd.h"
#include "objects/fom_life.h"
#include "objects/fom_ocloc.h"
#include "fileaccess/fnm_host.h"
#include "objects/fom_lock.h"
#include "objects/fom_pref.h"
#include "objects/fom_session.h"
#include "objects/fom_tran.h"
#include "transactions/flm_proto.h"
#include "transactions/fsm_lock.h"

namespace {

using namespace scopes;
using objlocks::Child;

class GlobalIndexes : public objlocks::WithLockServer<IndexScopes> {
protected:
    // Journalled, so that an abort gives back what a transaction changed in
    // the global index.
    GlobalIndexes() { journal = true; }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(IndexScopes::SetUp());
        db = newDatabase("two");
        mine = newContainer(db, "mine").oc;
        theirs = newContainer(db, "theirs").oc;
        // Objects neither process changes: keys 1 and 50.
        const uint16_t others = newContainer(db, "others").oc;
        one = newObject(db, others, kItem, 1);
        fifty = newObject(db, others, kItem, 50);
        moreObjects();
        index = makeIndex(fimScopeDB, db, 0, kItem, true);
        trees = [&] {
            fomHandle h = closedH(index);
            fimIndexObj fields{};
            EXPECT_EQ(fimReadIndexObj(&h, &fields), fimSuccess);
            return fields.treeContainer;
        }();
        ASSERT_NO_FATAL_FAILURE(commit());
        // No transaction of this process is open while others start.
        releaseObjects();
        ASSERT_EQ(fomAbortTran(0), fomSuccess) << errors();
        ASSERT_NO_FATAL_FAILURE(startServer());
    }
    // Further objects a fixture wants before the index is made.
    virtual void moreObjects() {}

    // Inserts the object into the index: fimProcessNewObject's result.
    int insert(const fsmOID &object) {
        fomHandle ih = closedH(index);
        fimIndexDesc *d = nullptr;
        if (fimOpenIndex(&ih, fimModeUpdate, &d, 1) != fimSuccess) return 0;
        fomHandle oh = closedH(object);
        int r = 0;
        if (fomOpenObj(&oh, 1, 0, om) == fomSuccess) {
            r = fimProcessNewObject(d, &oh, &object);
            fomCloseObj(&oh, 0, om);
        }
        if (fimCloseIndex(d) != fimSuccess) r = 0;
        return r;
    }

    // A holder process takes the end-of-index lock for update and keeps
    // it until told to go on, then commits; this process begins.
    void holdEndOfIndex() {
        const fsmOID id = index;
        ASSERT_NO_FATAL_FAILURE(startHolder(
            [id] {
                fimP(&id, 2);
                return signalled().empty();
            },
            [] { return true; }));
        ASSERT_NO_FATAL_FAILURE(beginHere());
        signalled().clear();
    }
    // The same, and the holder is told to go on.
    void holdEndOfIndexWhileBeginning() {
        ASSERT_NO_FATAL_FAILURE(holdEndOfIndex());
        holder.send('G');
    }
    // The holder was told to go on, committed and ended well.
    void expectHolderDone() {
        EXPECT_EQ(holder.receive(0), 'I');
        EXPECT_EQ(holder.receive(0), 'B');
        EXPECT_EQ(holder.exitStatus(), 0);
    }

    bool treesOpen() const {
        const xfsmOc *pOc = fsmFindOcHash(db, trees);
        return pOc != nullptr && pOc->lockMode != 0;
    }

    uint16_t db = 0, mine = 0, theirs = 0, trees = 0;
    fsmOID index{}, one{}, fifty{};
};

TEST_F(GlobalIndexes, AnEqualKeyIsRefusedAfterItsCreatorEndsAndTheWaitHoldsNoTree) {
    // The holder inserts an object with key 5 and keeps it locked for
    // update with its transaction open; told to go on, it inserts another
    // one (which needs the trees' container) and commits.
    ASSERT_NO_FATAL_FAILURE(startHolder(
        [&] {
            const fsmOID five = newObject(db, theirs, kItem, 5);
            const fomHandle h = closedH(five);
            return insert(five) == fimSuccess && fomLockObj(&h, flmC) == fomSuccess &&
                   signalled().empty();
        },
        [&] { return insert(newObject(db, theirs, kItem, 6)) == fimSuccess && signalled().empty(); }));
    ASSERT_NO_FATAL_FAILURE(beginHere());
    const fsmOID mineToo = newObject(db, mine, kItem, 5);
    signalled().clear();
    holder.send('G');
    EXPECT_EQ(insert(mineToo), fimSuccess) << errors();
    // Refused as a duplicate only once the holder had used the index and
    // was committing.
    EXPECT_EQ(numbers(), std::vector<uint32_t>{fomMsgIdxDuplicate}) << errors();
    expectHolderDone();
    const Entries e = entries(index);
    EXPECT_EQ(e.objects.size(), 4u);
    for (const fsmOID &o : e.objects) EXPECT_FALSE(o == mineToo);
}

// A unique key whose deleter has not ended yet: a second inserter of that
// key (at its commit) waits for the deleter's outcome. When the deleter
// aborts, its object is in the index again and the inserter is refused as
// for any equal key (2010, its object stays out); when it commits, the
// inserter's object takes the key. Either way the index holds one
// committed object per key and never loses the deleter's. The deleted
// object holds the last key (its next key is the end of the index) or one
// before another on a page of its own.
class DeletedKeys : public GlobalIndexes {
protected:
    // Key 70 on a page of its own: the next key of key 50 is an object
    // that no lock of key 50's page covers.
    void moreObjects() override { seventy = newObject(db, newContainer(db, "far").oc, kItem, 70); }

    // The holder deletes the object of the key and ends as told; this
    // process commits a new object of the same key meanwhile. (One case a
    // test: the holder is forked before this process talks to the lock
    // server, so that the two share no connection.)
    void race(int32_t key, bool deleterCommits) {
        const fsmOID deleted = key == 50 ? fifty : seventy;
        ASSERT_NO_FATAL_FAILURE(startHolder(
            [deleted] {
                fomHandle h = closedH(deleted);
                return fomOpenObj(&h, fomOpenUpdate, 0, nullptr) == fomSuccess &&
                       fomDeleteObj(&h, nullptr, nullptr) == fomSuccess && signalled().empty();
            },
            nullptr, deleterCommits));
        ASSERT_NO_FATAL_FAILURE(beginHere());
        const fsmOID second = newObject(db, mine, kItem, key);
        signalled().clear();
        holder.send('G');
        releaseObjects();
        fsmSetAllowOpenCatalogsAtCommit(1);
        ASSERT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();
        // The commit's insertion ended only after the deleter had.
        EXPECT_EQ(holder.receive(0), 'B');
        EXPECT_EQ(holder.exitStatus(), 0);
        // Refused as an equal key when the deleter's object came back.
        EXPECT_EQ(numbers(), deleterCommits ? std::vector<uint32_t>{}
                                            : std::vector<uint32_t>{fomMsgIdxDuplicate})
            << errors();
        ASSERT_NO_FATAL_FAILURE(beginHere());
        std::vector<fsmOID> want = {one, fifty, seventy};
        if (deleterCommits) want[key == 50 ? 1 : 2] = second;
        const Entries after = entries(index);
        EXPECT_EQ(after.objects, want);
        EXPECT_EQ(after.oidEntries, 3u);
    }

    fsmOID seventy{};
};

TEST_F(DeletedKeys, AnInserterOfTheLastKeyWaitsAndIsRefusedWhenTheDeleterAborts) {
    race(70, false);
}
TEST_F(DeletedKeys, AnInserterOfAKeyBeforeAnotherWaitsAndIsRefusedWhenTheDeleterAborts) {
    race(50, false);
}
TEST_F(DeletedKeys, AnInserterOfTheLastKeyWaitsAndTakesItWhenTheDeleterCommits) {
    race(70, true);
}
TEST_F(DeletedKeys, AnInserterOfAKeyBeforeAnotherWaitsAndTakesItWhenTheDeleterCommits) {
    race(50, true);
}

TEST_F(GlobalIndexes, AKeyAboveEveryKeyTakesAndReleasesTheEndOfIndexLock) {
    const fsmOID id = index;
    ASSERT_NO_FATAL_FAILURE(holdEndOfIndexWhileBeginning());
    const fsmOID top = newObject(db, mine, kItem, 100);
    EXPECT_EQ(insert(top), fimSuccess) << errors();
    EXPECT_TRUE(signalled().empty()) << errors();
    // It waited for the holder's end-of-index lock.
    expectHolderDone();
    // And gave its own back at once: with this transaction still open,
    // another takes the end of the index for update without waiting.
    const fvtest::ChildResult other = fvtest::runInChild([&] {
        if (const int step = bootInNewProcess(fomDBModeUpdate, true)) _exit(step);
        fsmSetLockReqCtrl(0);
        // The end-of-index resource, for update, without waiting.
        const fomResult r = fomLockAllReplsIndex(id.db, id.oc, 0,
                                                 fomGetFDNumber() + fimEOFResourceBase, flmC);
        _exit(r == fomSuccess ? 0 : 10);
    });
    ASSERT_TRUE(other.exited);
    EXPECT_EQ(other.exitStatus, 0) << other.err;
}

TEST_F(GlobalIndexes, AScanPastTheLastEntryTakesAndReleasesTheEndOfIndexLock) {
    const fsmOID id = index;
    ASSERT_NO_FATAL_FAILURE(holdEndOfIndexWhileBeginning());
    fomHandle scope = fimScopeHandle(fimScopeHandleDB, db);
    fomItHandle it{};
    fomHandle item{};
    std::vector<fsmOID> seen;
    int r = fimIterAllScope(&scope, 0, 1, &it, &item, &id);
    for (; r == fomSuccess; r = fomNextIObj(&it, &item)) seen.push_back(item.oid);
    EXPECT_EQ(r, fomEnd) << errors();
    EXPECT_EQ(fomCloseIterator(&it), fomSuccess);
    EXPECT_TRUE(signalled().empty()) << errors();
    // Keys 1 and 50; the scan ended only after the holder gave the end of
    // the index back.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], fifty);
    expectHolderDone();
    // The scan holds neither the end of the index nor its trees' container,
    // but read locks on what it delivered.
    EXPECT_FALSE(treesOpen());
    const fsmOID delivered = fifty;
    const fvtest::ChildResult other = fvtest::runInChild([&] {
        if (const int step = bootInNewProcess(fomDBModeUpdate, true)) _exit(step);
        fsmSetLockReqCtrl(0);
        if (fomLockAllReplsIndex(id.db, id.oc, 0, fomGetFDNumber() + fimEOFResourceBase, flmC) !=
            fomSuccess)
            _exit(10);
        _exit(fomLockConditional(&delivered, 2) != int(flmRcOK) ? 0 : 11);
    });
    ASSERT_TRUE(other.exited);
    EXPECT_EQ(other.exitStatus, 0) << other.err;
}

// The end of the index held by another transaction for longer than this
// session waits: a scan past the last entry and an insertion above every
// key fail with the lock server's message instead of going on as if the
// lock were granted.
TEST_F(GlobalIndexes, AnEndOfIndexLockThatIsNotGrantedInTimeFailsTheScanAndTheInsertion) {
    ASSERT_NO_FATAL_FAILURE(holdEndOfIndex());
    fsmSetLockReqCtrl(1);
    fomHandle scope = fimScopeHandle(fimScopeHandleDB, db);
    fomItHandle it{};
    fomHandle item{};
    int delivered = 0;
    int r = fimIterAllScope(&scope, 0, 1, &it, &item, &index);
    for (; r == fomSuccess; r = fomNextIObj(&it, &item)) delivered++;
    EXPECT_EQ(r, fomFailure);
    EXPECT_EQ(delivered, 2);
    EXPECT_EQ(fomCloseIterator(&it), fomSuccess);
    EXPECT_FALSE(signalled().empty());
    signalled().clear();
    EXPECT_EQ(insert(newObject(db, mine, kItem, 100)), 0);
    EXPECT_FALSE(signalled().empty());
    holder.send('G');
    EXPECT_EQ(holder.receive(20000), 'I');
    EXPECT_EQ(holder.receive(20000), 'B');
    EXPECT_EQ(holder.exitStatus(), 0);
}

TEST_F(GlobalIndexes, WithTheKeepOpenSwitchNoContainerIsClosedAndNoNextKeyLockIsTaken) {
    // The holder locks the object of key 50, the next key of every key
    // inserted below 50.
    const fsmOID next = fifty;
    ASSERT_NO_FATAL_FAILURE(startHolder(
        [next] {
            const fomHandle h = closedH(next);
            return fomLockObj(&h, flmX) == fomSuccess;
        },
        [] { return true; }));
    ASSERT_NO_FATAL_FAILURE(beginHere());
    // Without the switch an operation leaves the trees' container closed.
    EXPECT_EQ(insert(newObject(db, mine, kItem, 70)), fimSuccess) << errors();
    EXPECT_FALSE(treesOpen());
    ASSERT_EQ(fvKeepGlobalIndicesOpen(), fimSuccess);
    const auto start = std::chrono::steady_clock::now();
    const xfsmOc *kept = nullptr;
    for (int32_t key : {10, 20, 30}) {
        EXPECT_EQ(insert(newObject(db, mine, kItem, key)), fimSuccess) << errors();
        ASSERT_TRUE(treesOpen());
        if (kept == nullptr) kept = fsmFindOcHash(db, trees);
        EXPECT_EQ(fsmFindOcHash(db, trees), kept);
    }
    // No lock of key 50's object was asked for: nothing waited for the
    // holder.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(signalled().empty()) << errors();
    holder.send('G');
    EXPECT_EQ(holder.exitStatus(), 0);
    EXPECT_EQ(entries(index).objects.size(), 6u);
    // The switch lasts until the end of the transaction, whose commit may
    // leave the kept container open; the next transaction closes it again.
    ASSERT_NO_FATAL_FAILURE(commit());
    EXPECT_EQ(insert(newObject(db, mine, kItem, 80)), fimSuccess) << errors();
    EXPECT_FALSE(treesOpen());
}

// ---- A session booted in a partition with a lock server of its own -------------------------

// Database "nine" lies in the federation's own partition, at the FD's lock
// server; its container "moved" is controlled by partition "east", whose
// lock server runs in a process of its own. The container, the database
// and the federation each have an index over Item's key; the container's
// objects are in all three.
class PartitionBootedUpkeep : public objlocks::WithLockServer<IndexScopes> {
protected:
    PartitionBootedUpkeep() {
        eastPort = fvtest::freeLoopbackPort();
        eastLockHost = std::string(fnmLocalHostName()) + ":" + std::to_string(eastPort);
    }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(IndexScopes::SetUp());
        releaseObjects();
        ASSERT_EQ(fomAbortTran(0), fomSuccess) << errors();
        ASSERT_NO_FATAL_FAILURE(startServer());
        ASSERT_NO_FATAL_FAILURE(objlocks::startPartitionServer(
            dir, "east", dir.file("east.FDDB"), eastLockHost, eastPort, pageSize, &eastServer));
        locking = true;
        ASSERT_NO_FATAL_FAILURE(bootAndBegin(fomDBModeUpdate));
        fsmSetLockReqCtrl(30);
        db = newDatabase("nine");
        moved = newContainer(db, "moved").oc;
        for (int32_t k : {5, 3, 9, 1}) keys[newObject(db, moved, kItem, k)] = k;
        indexes = {makeIndex(fimScopeContainer, db, moved, kItem, false),
                   makeIndex(fimScopeDB, db, 0, kItem, true),
                   makeIndex(fimScopeFD, 0, 0, kItem, false)};
        ASSERT_NO_FATAL_FAILURE(commitAndEnd());
        ASSERT_NO_FATAL_FAILURE(bootAndBegin(fomDBModeUpdate));
        fomFileId sys = fileId("", dir.file("east.FDDB")), boot = fileId("", eastBoot());
        ASSERT_EQ(fomNewLFD("east", &sys, nullptr, &boot, eastLockHost.c_str(), 0, 0, &east),
                  fomSuccess)
            << errors();
        ASSERT_EQ(fomMoveOC(db, moved, east), fomSuccess) << errors();
        ASSERT_NO_FATAL_FAILURE(commitAndEnd());
    }
    void TearDown() override {
        objlocks::WithLockServer<IndexScopes>::TearDown();
        eastServer.kill();
    }

    std::string eastBoot() const { return dir.file("east.boot"); }

    void commitAndEnd() {
        releaseObjects();
        fsmSetAllowOpenCatalogsAtCommit(1);
        ASSERT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();
        ASSERT_EQ(fomResetBoot(), fomSuccess) << errors();
    }

    [[noreturn]] static void failStep(int step) {
        fprintf(stderr, "step %d\n%s", step, errors().c_str());
        _exit(step);
    }

    // Runs steps in a child process booted through the partition's boot
    // file, with locks, then commits there; what the child printed. A step
    // that fails exits the child with its number: below 10 the boot, 9 a
    // boot outside the partition, 99 the commit.
    std::string inEastProcess(const std::function<void()> &steps) {
        const std::string boot = eastBoot();
        const fvtest::ChildResult child = fvtest::runInChild([&] {
            bootFile = boot;
            if (const int step = bootInNewProcess(fomDBModeUpdate, true)) failStep(step);
            if (om->bootPartition != east) failStep(9);
            steps();
            releaseObjects();
            if (fomCommitTran(0, 0) != fomSuccess) failStep(99);
            fflush(stdout);
            _exit(0);
        });
        EXPECT_TRUE(child.exited) << child.err;
        EXPECT_EQ(child.exitStatus, 0) << child.err;
        return child.out;
    }

    // In a transaction of this process: every index holds exactly the
    // objects, in key order, in both trees.
    void checkIndexes(const char *when) {
        SCOPED_TRACE(when);
        ASSERT_NO_FATAL_FAILURE(bootAndBegin(fomDBModeRead));
        for (const fsmOID &index : indexes) {
            const Entries e = entries(index);
            EXPECT_EQ(e.objects, inKeyOrder(keys)) << index;
            EXPECT_EQ(e.oidEntries, keys.size()) << index;
        }
        ASSERT_NO_FATAL_FAILURE(commitAndEnd());
    }

    uint16_t eastPort = 0;
    std::string eastLockHost;
    objlocks::Child eastServer;
    uint16_t db = 0, moved = 0, east = 0;
    KeyedObjects keys{&oidLess};
    std::vector<fsmOID> indexes;
};

// A process booted through the partition's boot file changes the moved
// container's objects without looking at any index in its transaction:
// one process changes two keys, the next deletes an object and makes one.
// Each commit brings the container's, the database's and the federation's
// index up to date, as a process booted in the federation's own partition
// does, while the container stays locked at the partition's server.
TEST_F(PartitionBootedUpkeep, EveryIndexIsUpToDateAtEachCommit) {
    const fsmOID changed = keys.begin()->first;
    const fsmOID alsoChanged = std::prev(keys.end())->first;
    const fsmOID deleted = std::next(keys.begin())->first;
    keys[changed] = 40;
    keys[alsoChanged] = 2;
    ASSERT_NO_FATAL_FAILURE(inEastProcess([&] {
        for (const fsmOID &o : {changed, alsoChanged}) {
            fomHandle h = closedH(o);
            if (fomOpenObj(&h, fomOpenUpdate, 0, om) != fomSuccess) failStep(11);
            static_cast<Item *>(h.data)->key = keys[o];
            fomCloseObj(&h, 0, om);
        }
        if (objlocks::heldAt(eastLockHost, flmResrcDB, om->fdNumber, db, moved) < 0)
            failStep(12);
        if (objlocks::heldAt(lockHost, flmResrcDB, om->fdNumber, db, moved) >= 0) failStep(13);
    }));
    ASSERT_NO_FATAL_FAILURE(checkIndexes("changed keys"));

    const std::string made = inEastProcess([&] {
        fomHandle h = closedH(deleted);
        if (fomOpenObj(&h, fomOpenUpdate, 0, om) != fomSuccess ||
            fomDeleteObj(&h, nullptr, nullptr) != fomSuccess)
            failStep(14);
        const fsmOID o = newObject(db, moved, kItem, 7);
        printf("%u %u %u %u\n", unsigned(o.db), unsigned(o.oc), unsigned(o.page),
               unsigned(o.slot));
    });
    unsigned id[4] = {};
    ASSERT_EQ(sscanf(made.c_str(), "%u %u %u %u", &id[0], &id[1], &id[2], &id[3]), 4) << made;
    keys.erase(deleted);
    keys[fsmOID{uint16_t(id[0]), uint16_t(id[1]), uint16_t(id[2]), uint16_t(id[3])}] = 7;
    ASSERT_NO_FATAL_FAILURE(checkIndexes("deleted and made"));
}

}  // namespace
