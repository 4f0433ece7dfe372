// Containers controlled by partitions: moving a container into the boot
// partition's system database and back, the physical numbers of the
// partition with their free list and counter, the refusals that change
// nothing, the reference lists, user varrays, the removal list and the
// undo of an aborted move. The FD has no partitions: its boot partition
// 0xFFFF keeps its system database in database 1's file, and database 9
// has a file of its own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sysdb_fixture.h"
#include "objects/fom_iter.h"
#include "objects/fom_lfd.h"
#include "objects/fom_ocloc.h"
#include "objects/fom_pref.h"
#include "objects/fom_var.h"

namespace {

// Has to be a database other than 1: containers of database 1 already live in the boot partition's
// file, so moving them is refused.
constexpr uint16_t kDb = 9;

// Each test compares the state before and after an operation through the helpers here, which open
// the catalog, copy out what they need and close it again. Expected values are written relative to
// an earlier pool() snapshot, so no test depends on the counter's starting value.
class Moves : public SystemDatabase {
protected:
    void SetUp() override {
        // A fatal assertion only returns from the function it is in, so the wrapper is needed to
        // stop SetUp when the base part fails.
        ASSERT_NO_FATAL_FAILURE(SystemDatabase::SetUp());
        ASSERT_NO_FATAL_FAILURE(makeDatabase(kDb, "nine"));
    }

    uint16_t newContainer(const char *name) {
        const int oc = fomNewOC(kDb, 0, 0, 0, name, 0);
        EXPECT_GT(oc, 0) << errors();
        return uint16_t(oc);
    }

    // The system database's root: counter and free list.
    struct Numbers {
        uint32_t counter = 0;
        std::vector<uint32_t> freeList;
    };
    // Both values are copied while the root is open, since the root and the array are reached
    // through its handle. The handle is closed before the container that was opened for it.
    Numbers pool() {
        Numbers n;
        EXPECT_EQ(fomOpenCatOC(kSysDb, fomDBModeRead), fomSuccess);
        fomHandle root;
        EXPECT_EQ(fomLookupDBRoot(&root, kSysDb, fomDBModeRead), fomSuccess) << errors();
        auto *r = static_cast<fomDBRoot2 *>(root.data);
        n.counter = r->hiOcId;
        // A list that was never allocated has no data to read. It is reported as empty, the same
        // as an allocated list with no entries.
        if (r->indexes->handle.slot != fomVarrayAbsent) {
            const uint32_t count = fomUserVarNumEntries(r->indexes);
            const auto *e = static_cast<const uint32_t *>(fomUserVarData(r->indexes, 4));
            n.freeList.assign(e, e + count);
        }
        fomCloseObj(&root, 0, om);
        fomCloseCatOC(kSysDb, fomDBModeRead);
        return n;
    }
    // Writes the counter straight into the root and leaves the commit to the caller. It returns
    // void because ASSERT macros need that, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void setCounter(uint32_t counter) {
        ASSERT_EQ(fomOpenCatOC(kSysDb, fomDBModeUpdate), fomSuccess);
        fomHandle root;
        ASSERT_EQ(fomLookupDBRoot(&root, kSysDb, fomDBModeUpdate), fomSuccess) << errors();
        static_cast<fomDBRoot2 *>(root.data)->hiOcId = counter;
        fomCloseObj(&root, 0, om);
        fomCloseCatOC(kSysDb, fomDBModeUpdate);
    }

    // The count of id in the partition's database references (partition
    // true) or in db's partition references.
    uint32_t refs(bool partitionList, uint16_t owner, uint16_t id) {
        // With partitionList true the owner is ignored: the list read is the one in the system
        // database's FD root. Otherwise the owner names the database whose own root holds the
        // list.
        const uint16_t catalog = partitionList ? kSysDb : owner;
        EXPECT_EQ(fomOpenCatOC(catalog, fomDBModeRead), fomSuccess);
        fomHandle root;
        uint32_t count = 0;
        // The two lookups return different root types. Each cast has to match its lookup, although
        // both types call the list sdbEntries.
        if (partitionList) {
            EXPECT_EQ(fomLookupFDRoot(catalog, &root, fomDBModeRead), fomSuccess) << errors();
            count = fomRefCount(static_cast<fomRoot2 *>(root.data)->sdbEntries, id);
        } else {
            EXPECT_EQ(fomLookupDBRoot(&root, catalog, fomDBModeRead), fomSuccess) << errors();
            count = fomRefCount(static_cast<fomDBRoot2 *>(root.data)->sdbEntries, id);
        }
        fomCloseObj(&root, 0, om);
        fomCloseCatOC(catalog, fomDBModeRead);
        return count;
    }

    // Gives 0 for a container that is in its own database's file. The call's result is not
    // checked, so 0 also comes back if the lookup fails without setting the partition.
    uint16_t controller(uint16_t oc) {
        uint16_t partition = 0;
        fomOCLocation(kDb, oc, &partition);
        return partition;
    }

    // Hands the result code on, because fomEnd is an expected answer here: the container has no
    // physical number in the partition.
    fomResult physical(uint16_t oc, uint32_t *number) {
        return fomGetPhysOcNum(kBootPartition, kDb, oc, number);
    }

    // The container opens (read) in the current transaction.
    bool opens(uint16_t oc) {
        // The id packs the database in the low 16 bits and the container in the high 16. Container
        // 2 of database 9 is 0x00020009.
        return fomOpenOC(uint32_t(kDb) | uint32_t(oc) << 16, nullptr, fomDBModeRead) == fomSuccess;
    }
};

TEST_F(Moves, AContainerMovesIntoThePartitionAndBackWithItsNameAndReferences) {
    const uint16_t oc = newContainer("moved");
    ASSERT_NO_FATAL_FAILURE(commit());
    // Taken after the container exists but before the move, so the difference seen later comes
    // from the move alone.
    const Numbers before = pool();

    ASSERT_EQ(fomMoveOC(kDb, oc, kBootPartition), fomSuccess) << errors();
    EXPECT_EQ(controller(oc), kBootPartition);
    uint32_t number = 0;
    ASSERT_EQ(physical(oc, &number), fomSuccess) << errors();
    // The number is the counter after its increment: a counter of 4 gives number 5 and then stands
    // at 5 itself.
    EXPECT_EQ(number, before.counter + 1);
    EXPECT_EQ(pool().counter, before.counter + 1);
    EXPECT_EQ(refs(true, kBootPartition, kDb), 1u);
    EXPECT_EQ(refs(false, kDb, kBootPartition), 1u);
    // The location record carries the container's name in the partition.
    uint16_t found = 0;
    uint32_t foundNumber = 0;
    ASSERT_EQ(fomLocalOCLookup(&found, &foundNumber, kDb, "moved"), fomSuccess) << errors();
    EXPECT_EQ(found, oc);
    EXPECT_EQ(foundNumber, number);
    ASSERT_NO_FATAL_FAILURE(commit());
    EXPECT_TRUE(opens(oc)) << errors();

    // Where it already is: 2162, nothing changes.
    signalled().clear();
    EXPECT_EQ(fomMoveOC(kDb, oc, kBootPartition), fomFailure);
    // Fatal on purpose: the lines below index the first message, which must exist.
    ASSERT_EQ(numbers().size(), 1u);
    EXPECT_EQ(numbers()[0], uint32_t(fomMsgAlreadyThere));
    EXPECT_EQ(signalled()[0].text, "Object Manager: Attempt to move or replicate container 9:" +
                                       std::to_string(oc) + " to where it already is");
    EXPECT_EQ(physical(oc, &number), fomSuccess);
    EXPECT_EQ(number, before.counter + 1);

    ASSERT_EQ(fomReturnOC(kDb, oc), fomSuccess) << errors();
    EXPECT_EQ(controller(oc), 0);
    EXPECT_EQ(physical(oc, &number), fomEnd);
    // The highest number came back: the counter went down.
    EXPECT_EQ(pool().counter, before.counter);
    EXPECT_TRUE(pool().freeList.empty());
    EXPECT_EQ(refs(true, kBootPartition, kDb), 0u);
    EXPECT_EQ(refs(false, kDb, kBootPartition), 0u);
    ASSERT_NO_FATAL_FAILURE(commit());
    EXPECT_TRUE(opens(oc)) << errors();
    signalled().clear();
    // The container is home again, so a second return gets the same refusal as a move to the place
    // it is already in.
    EXPECT_EQ(fomReturnOC(kDb, oc), fomFailure);
    EXPECT_EQ(numbers()[0], uint32_t(fomMsgAlreadyThere));
}

// A container controlled by the partition is deleted from the
// partition's system database: its location record goes, its physical
// number comes back, and the deletion commits.
TEST_F(Moves, AMovedContainerIsDeletedFromThePartitionsFile) {
    const uint16_t oc = newContainer("gone");
    ASSERT_NO_FATAL_FAILURE(commit());
    const Numbers before = pool();
    ASSERT_EQ(fomMoveOC(kDb, oc, kBootPartition), fomSuccess) << errors();
    // The move is committed first, so the deletion meets a container whose place in the partition
    // is already permanent.
    ASSERT_NO_FATAL_FAILURE(commit());
    ASSERT_EQ(fomDeleteOC(kDb, oc), fomSuccess) << errors();
    uint32_t number = 0;
    EXPECT_EQ(physical(oc, &number), fomEnd);
    ASSERT_NO_FATAL_FAILURE(commit());
    EXPECT_EQ(physical(oc, &number), fomEnd);
    EXPECT_EQ(pool().counter, before.counter);
    EXPECT_FALSE(opens(oc));
    signalled().clear();
}

TEST_F(Moves, TheCatalogContainerDoesNotMove) {
    EXPECT_EQ(fomMoveOC(kDb, fomCatalogContainer, kBootPartition), fomFailure);
    ASSERT_EQ(numbers().size(), 1u);
    EXPECT_EQ(signalled()[0].text, "Object Manager: illegal attempt to move catalog container 9:1");
}

TEST_F(Moves, FreedNumbersGoToTheListUnlessHighestAndTheLastFreedComesFirst) {
    const uint16_t a = newContainer("a"), b = newContainer("b"), c = newContainer("c"),
                   d = newContainer("d");
    // Read before any move: a, b and c then get base + 1, base + 2 and base + 3. The fourth
    // container is held back to show which freed number is reused.
    const uint32_t base = pool().counter;
    for (uint16_t oc : {a, b, c}) ASSERT_EQ(fomMoveOC(kDb, oc, kBootPartition), fomSuccess);
    EXPECT_EQ(pool().counter, base + 3);
    ASSERT_EQ(fomReturnOC(kDb, b), fomSuccess) << errors();
    ASSERT_EQ(fomReturnOC(kDb, a), fomSuccess) << errors();
    EXPECT_EQ(pool().counter, base + 3);
    // Neither number was the highest, so the counter stays and both go to the list in the order
    // they were freed. With base 0, returning b and then a leaves {2, 1}.
    EXPECT_EQ(pool().freeList, (std::vector<uint32_t>{base + 2, base + 1}));
    ASSERT_EQ(fomMoveOC(kDb, d, kBootPartition), fomSuccess) << errors();
    uint32_t number = 0;
    ASSERT_EQ(physical(d, &number), fomSuccess);
    // The number is taken from the end of the list, where a's was put last, and the counter is not
    // touched.
    EXPECT_EQ(number, base + 1);
    EXPECT_EQ(pool().freeList, (std::vector<uint32_t>{base + 2}));
    ASSERT_EQ(fomReturnOC(kDb, c), fomSuccess) << errors();
    // c held base + 3, the highest, so the counter steps down by one. It stops at base + 2 even
    // though that number is itself free on the list; going past it would have given base + 1.
    EXPECT_EQ(pool().counter, base + 2);
    // Four moves less three returns leave only d in the partition, hence one reference.
    EXPECT_EQ(refs(false, kDb, kBootPartition), 1u);
    ASSERT_NO_FATAL_FAILURE(commit());
    EXPECT_TRUE(opens(d)) << errors();
}

TEST_F(Moves, AnExhaustedCounterRefusesTheMoveBeforeAnythingChanges) {
    const uint16_t oc = newContainer("full");
    // A move with no freed number to reuse needs counter + 1, so a counter already at the maximum
    // leaves nothing to give out.
    ASSERT_NO_FATAL_FAILURE(setCounter(fomMaxPhysicalOc));
    ASSERT_NO_FATAL_FAILURE(commit());
    signalled().clear();
    EXPECT_EQ(fomMoveOC(kDb, oc, kBootPartition), fomFailure);
    ASSERT_EQ(numbers().size(), 1u) << errors();
    EXPECT_EQ(signalled()[0].text,
              "Object Manager: Cannot move any more containers to local partition, because "
              "maximum allowable number of moved containers (32766) has been reached.");
    // The transaction goes on: nothing moved, nothing was aborted.
    EXPECT_NE(om->tranId, 0);
    EXPECT_EQ(controller(oc), 0);
    EXPECT_EQ(pool().counter, uint32_t(fomMaxPhysicalOc));
    EXPECT_TRUE(opens(oc)) << errors();
}

TEST_F(Moves, AReferenceCountsPerIdAndAnAbsentOneIsAnInternalError) {
    // Database 9 is added twice and the ids go in as 9, 12, 4. The iteration below can then show
    // that a repeated id is listed once and that the order is not the order of insertion.
    for (int i = 0; i < 2; i++) ASSERT_EQ(fomAddDBRefToLFD(kBootPartition, kDb), fomSuccess);
    ASSERT_EQ(fomAddDBRefToLFD(kBootPartition, 12), fomSuccess);
    ASSERT_EQ(fomAddDBRefToLFD(kBootPartition, 4), fomSuccess);
    EXPECT_EQ(refs(true, kBootPartition, kDb), 2u);
    // The databases a partition references, ascending.
    std::vector<uint16_t> ids;
    fomItHandle it{};
    fomHandle item{};
    // The loop stops on any result but success, so the status is checked afterwards to tell a
    // normal end from a failure.
    for (fomResult r = fomIterSDBforLFD(kBootPartition, &it, &item); r == fomSuccess;
         r = fomNextSDBforLFD(&it, &item))
        ids.push_back(item.oid.db);
    EXPECT_EQ(ids, (std::vector<uint16_t>{4, kDb, 12}));
    EXPECT_EQ(it.status, fomEnd);

    // Two additions need two deletions. The first lowers the count from 2 to 1, the second removes
    // the reference, and a third is refused.
    for (int i = 0; i < 2; i++) ASSERT_EQ(fomDeleteDBRefFromLFD(kBootPartition, kDb), fomSuccess);
    EXPECT_EQ(refs(true, kBootPartition, kDb), 0u);
    signalled().clear();
    EXPECT_EQ(fomDeleteDBRefFromLFD(kBootPartition, kDb), fomFailure);
    EXPECT_EQ(numbers(), (std::vector<uint32_t>{uint32_t(fomMsgDBRefMissing)}));
    EXPECT_EQ(refs(true, kBootPartition, 12), 1u);
    signalled().clear();
    // The opposite direction: partition 3 was never added to database 9's list, so this deletion
    // fails with its own message.
    EXPECT_EQ(fomDeleteLFDRefFromDB(kDb, 3), fomFailure);
    EXPECT_EQ(numbers(), (std::vector<uint32_t>{uint32_t(fomMsgLFDRefMissing)}));
}

// A user varray of 4-byte entries grows by half plus one when its count
// does not fit and shrinks to count + 1 when it fills less than half, unless
// that is below the minimum of 3.
TEST_F(Moves, UserVarraysGrowAndShrinkByTheirRule) {
    const struct {
        // The bytes are 4 plus 4 per entry of capacity. Setting 4 in 3 gives 4 + 2 + 1 = 7
        // entries, 32 bytes. Setting 2 in 15 gives 3 entries, 16 bytes. Setting 1 in 15 would give
        // 2, below the minimum, so all 15 stay, 64 bytes. Setting 3 in 3 fits, 16 bytes.
        uint32_t capacity, count, bytes;
    } cases[] = {{3, 4, 32}, {15, 2, 16}, {15, 1, 64}, {3, 3, 16}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.capacity) + " set to " + std::to_string(c.count));
        ASSERT_EQ(fomOpenCatOC(kDb, fomDBModeUpdate), fomSuccess);
        fomHandle root;
        ASSERT_EQ(fomLookupDBRoot(&root, kDb, fomDBModeUpdate), fomSuccess) << errors();
        fomVCB *list = static_cast<fomDBRoot2 *>(root.data)->indexes;
        // The cases share one list in the database root, so the array left by the previous round
        // is deleted before a new one is allocated.
        if (list->handle.slot != fomVarrayAbsent) {
            ASSERT_EQ(fomDeleteVar(list), fomSuccess);
        }
        ASSERT_EQ(fomAllocateUserVar(list, c.capacity, 4), fomSuccess) << errors();
        EXPECT_EQ(fomUserVarBytes(list), 4 + 4 * c.capacity);
        ASSERT_EQ(fomSizeUserVar(list, c.count, 4, fomUserVarMinimum), fomSuccess) << errors();
        EXPECT_EQ(fomUserVarBytes(list), c.bytes);
        EXPECT_EQ(fomUserVarNumEntries(list), c.count);
        // Exact sizing adds no headroom: 5 entries take 4 + 20 = 24 bytes, whatever the capacity
        // was before.
        ASSERT_EQ(fomSizeUserVarExact(list, 5, 4), fomSuccess);
        EXPECT_EQ(fomUserVarBytes(list), 24u);
        fomCloseObj(&root, 0, om);
        fomCloseCatOC(kDb, fomDBModeUpdate);
    }
}

TEST_F(Moves, TheRemovalListHoldsEachPartitionOnceUntilCleared) {
    EXPECT_EQ(fomOnNukeLFDList(5), 0);
    ASSERT_EQ(fomAddToNukeLFDList(5), fomSuccess);
    // Adding a partition that is already listed is a success, not an error.
    ASSERT_EQ(fomAddToNukeLFDList(5), fomSuccess);
    ASSERT_EQ(fomAddToNukeLFDList(7), fomSuccess);
    EXPECT_NE(fomOnNukeLFDList(5), 0);
    EXPECT_NE(fomOnNukeLFDList(7), 0);
    EXPECT_EQ(fomOnNukeLFDList(6), 0);
    // A partition being removed is not opened.
    signalled().clear();
    // The FD has no partition 5, yet the message is the one for a partition being removed.
    EXPECT_EQ(fomOpenLFD(5, fomDBModeRead), fomFailure);
    EXPECT_EQ(numbers(), (std::vector<uint32_t>{uint32_t(fomMsgNukedPartition)}));
    fomClearNukeLFDList();
    EXPECT_EQ(fomOnNukeLFDList(5), 0);
    EXPECT_EQ(fomNumAPs(), 1u);
}

TEST_F(Moves, ReplicatingToPartitionZeroOrIntoTheSameFileIsRefused) {
    const uint16_t oc = newContainer("image");
    signalled().clear();
    EXPECT_EQ(fomReplOC(kDb, oc, 0), fomFailure);
    EXPECT_EQ(numbers(), (std::vector<uint32_t>{uint32_t(fomMsgReplicateToZero)}));
    // Database 1's containers already live in the boot partition's file.
    signalled().clear();
    EXPECT_EQ(fomReplOC(kSysDb, fomDefaultContainer, kBootPartition), fomFailure);
    EXPECT_EQ(numbers(), (std::vector<uint32_t>{uint32_t(fomMsgAlreadyThere)}));
    EXPECT_NE(om->tranId, 0);
}

class JournalledMoves : public Moves {
protected:
    // Set in the constructor because GoogleTest calls SetUp only after construction, so the flag
    // is in place when the database is made.
    JournalledMoves() { journal = true; }
};

TEST_F(JournalledMoves, AbortedMovesLeaveCatalogsAndFilesAsTheyWere) {
    const uint16_t stays = newContainer("stays"), back = newContainer("back");
    // Committed in the partition before the snapshot, so the abort has a return to undo as well as
    // a move.
    ASSERT_EQ(fomMoveOC(kDb, back, kBootPartition), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commit());
    const Numbers before = pool();
    uint32_t backNumber = 0;
    ASSERT_EQ(physical(back, &backNumber), fomSuccess);

    // One container moves in, the other one goes back; then the abort.
    ASSERT_EQ(fomMoveOC(kDb, stays, kBootPartition), fomSuccess) << errors();
    // Both changes touch the shared numbers. If back holds 1, stays gets 2, and returning 1 puts
    // it on the free list because it is not the highest. The abort has to take the counter back to
    // 1 and that entry off the list.
    ASSERT_EQ(fomReturnOC(kDb, back), fomSuccess) << errors();
    // Object handles are let go before the abort ends the transaction they belong to. The checks
    // then need a new transaction, which bootAndBegin starts.
    releaseObjects();
    ASSERT_EQ(fomAbortTran(0), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(bootAndBegin(fomDBModeUpdate));

    EXPECT_EQ(controller(stays), 0);
    EXPECT_EQ(controller(back), kBootPartition);
    uint32_t number = 0;
    EXPECT_EQ(physical(stays, &number), fomEnd);
    ASSERT_EQ(physical(back, &number), fomSuccess);
    // The container has its old number back, not merely some number in the partition.
    EXPECT_EQ(number, backNumber);
    EXPECT_EQ(pool().counter, before.counter);
    EXPECT_EQ(pool().freeList, before.freeList);
    EXPECT_EQ(refs(true, kBootPartition, kDb), 1u);
    EXPECT_EQ(refs(false, kDb, kBootPartition), 1u);
    EXPECT_TRUE(opens(stays)) << errors();
    EXPECT_TRUE(opens(back)) << errors();
    // And they move as before.
    ASSERT_EQ(fomMoveOC(kDb, stays, kBootPartition), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commit());
    EXPECT_TRUE(opens(stays)) << errors();
}

}  // namespace
