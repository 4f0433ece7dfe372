// The lock server's hash table, resource keys and mode tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "fvtest.h"
#include "lockserver/fls_hash.h"
#include "lockserver/fls_locktable.h"
#include "lockserver/fls_modes.h"

namespace {

// Checks the tables under the lock server: the generic hash table, the resource keys and lock
// table entries, the per-partition reference counts, and the mode tables. The hash tests store
// small integers in place of pointers, so keys and values need no memory of their own and compare
// by number. The key tests then show which ids count at each level, both for equality and for the
// hash. The mode tests cover the modes a request needs at each level, which modes can be held
// together, and what two modes combine to.
void *num(intptr_t n) { return reinterpret_cast<void *>(n); }

// Owns one hash table for the length of a test. The defaults are a load bound of 5 and a growth
// factor of 2.0. The constructor uses EXPECT_EQ because a fatal gtest assertion returns from its
// function and cannot be used in a constructor.
struct Table {
    hash_table t{};
    explicit Table(uint32_t size, uint32_t maxLoad = 5) {
        EXPECT_EQ(hash_table_init(&t, hash_table_numcmp, hash_table_numhash, size, maxLoad, 2.0, 0),
                  0);
    }
    ~Table() { hash_table_freeAll(&t); }
};

TEST(LockServerHash, SizesAreRaisedToElevenAndThenToAPrime) {
    // Sizes below 11 become 11, and others go up to the next prime unless they are prime already:
    // 24 passes 25 to 28 and gives 29, while 100003 stays.
    struct Case {
        uint32_t asked, bins;
    } cases[] = {{0, 11},  {10, 11},         {11, 11},        {12, 13},
                 {24, 29}, {100003, 100003}, {100004, 100019}};
    for (const Case &c : cases) {
        Table table(c.asked);
        EXPECT_EQ(table.t.bins, c.bins) << c.asked;
    }
}

TEST(LockServerHash, SecondInitialisationIsRefused) {
    Table table(0);
    EXPECT_EQ(hash_table_init(&table.t, hash_table_numcmp, hash_table_numhash, 50, 5, 2.0, 0), -1);
    // Still 11 bins, so the refused call for 50 left the existing table as it was.
    EXPECT_EQ(table.t.bins, 11u);
}

TEST(LockServerHash, GrowsOnlyWhenTheIntegerLoadPassesTheBound) {
    Table table(0);
    for (intptr_t k = 1; k <= 66; ++k) ASSERT_EQ(hash_table_insert(&table.t, num(k), num(k)), 0);
    EXPECT_EQ(table.t.bins, 11u) << "66 / 11 = 6 passes 5 only for the next insertion";
    // The load is tested before the node is added, in integer division. Insertion 66 saw 65 / 11 =
    // 5 and did not grow, while this one sees 66 / 11 = 6. The 11 bins double to 22, and the next
    // prime is 23.
    ASSERT_EQ(hash_table_insert(&table.t, num(67), num(67)), 0);
    EXPECT_EQ(table.t.bins, 23u);
    EXPECT_EQ(table.t.nodes, 67u);
    for (intptr_t k = 1; k <= 67; ++k) EXPECT_EQ(hash_table_lookup(&table.t, num(k)), num(k)) << k;
}

TEST(LockServerHash, InsertReplacesAndRemoveHandsBackTheStoredKey) {
    Table table(0);
    EXPECT_EQ(hash_table_insert(&table.t, num(5), num(50)), 0);
    // A result of 1 means that the key existed and its value was replaced, so the node count stays
    // at 1. A new key gives 0.
    EXPECT_EQ(hash_table_insert(&table.t, num(5), num(51)), 1);
    EXPECT_EQ(table.t.nodes, 1u);

    hash_node *created = nullptr;
    EXPECT_EQ(hash_table_find_or_create(&table.t, num(5), &created), num(51));
    EXPECT_EQ(created, nullptr);
    // For a missing key the result is null and created points to the new node, whose value the
    // caller has to fill in.
    EXPECT_EQ(hash_table_find_or_create(&table.t, num(6), &created), nullptr);
    ASSERT_NE(created, nullptr);
    created->value = num(60);
    EXPECT_EQ(hash_table_lookup(&table.t, num(6)), num(60));

    const void *key = num(6);
    EXPECT_EQ(hash_table_remove(&table.t, &key), num(60));
    EXPECT_EQ(key, num(6));
    EXPECT_EQ(hash_table_remove(&table.t, &key), nullptr);
    EXPECT_EQ(table.t.nodes, 1u);
}

TEST(LockServerHash, ForeachDeletingEveryNodeEmptiesTheTable) {
    Table table(0);
    for (intptr_t k = 1; k <= 40; ++k) hash_table_insert(&table.t, num(k), num(k));
    // The callback's result steers the walk: nodes can be deleted while it runs, and a stop makes
    // hash_table_foreach return 0 instead of 1.
    auto drop = [](const void *, void *, void *) { return HASH_TABLE_DELETE; };
    EXPECT_EQ(hash_table_foreach(&table.t, drop, nullptr), 1);
    EXPECT_EQ(table.t.nodes, 0u);
    EXPECT_EQ(hash_table_calc_bins_used(&table.t), 0u);

    hash_table_insert(&table.t, num(1), num(1));
    auto stop = [](const void *, void *, void *) { return HASH_TABLE_STOP; };
    EXPECT_EQ(hash_table_foreach(&table.t, stop, nullptr), 0);
}

TEST(LockServerHash, DumpWritesOneLinePerNode) {
    fvtest::TempDir dir;
    Table table(0);
    hash_table_insert(&table.t, num(0x2A), num(0x1F));
    ASSERT_EQ(hash_table_dump(&table.t, dir.file("dump").c_str()), 0);
    std::ifstream in(dir.file("dump"));
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    // Value and key are written in upper-case hexadecimal, value first.
    EXPECT_EQ(line, "value=1F,key=2A");
    EXPECT_FALSE(std::getline(in, line));
}

TEST(LockServerHash, PrimesAndSquareRoots) {
    EXPECT_EQ(hash_table_next_prime(22), 23u);
    EXPECT_EQ(hash_table_next_prime(46), 47u);
    // Trial division has to include the square root itself, or 121 would pass as a prime.
    EXPECT_EQ(hash_table_next_prime(121), 127u);  // 11 squared is caught
    EXPECT_EQ(my_sqrt(-4), 0);
    EXPECT_NEAR(my_sqrt(100003), 316.232, 0.01);
}

TEST(LockServerHash, StringHashIsReducedToTheSize) {
    EXPECT_EQ(hash_table_strhash("", 11), 0u);
    EXPECT_EQ(hash_table_strhash("a", 11), 97u % 11);
    // Each step multiplies by 997 and adds the character: 97 * 997 + 98 = 96807, which is below
    // the size and so stays unreduced.
    EXPECT_EQ(hash_table_strhash("ab", 1000003), (97u * 997u + 98u) % 1000003);
}

// ---- Resource keys ---------------------------------------------------------

flsuResrc key(uint32_t level, uint16_t a, uint16_t b = 0, uint16_t c = 0, uint16_t d = 0) {
    flsuResrc k{};
    k.level = level;
    k.id[0] = a;
    k.id[1] = b;
    k.id[2] = c;
    k.id[3] = d;
    return k;
}

TEST(LockServerKeys, OnlyTheIdsOfTheLevelTellResourcesApart) {
    // Level 1 counts only the first two ids, 7 and 2. The differing third and fourth ids must
    // change neither equality nor hash, or equal keys could land in different bins.
    flsuResrc a = key(1, 7, 2, 5, 9), b = key(1, 7, 2, 6, 10);
    EXPECT_EQ(compare_resrc(&a, &b), 0);
    EXPECT_EQ(hash_resrc(&a, 11), hash_resrc(&b, 11));

    flsuResrc c = key(1, 7, 3);
    EXPECT_NE(compare_resrc(&a, &c), 0);
    flsuResrc fd = key(0, 7, 2, 5, 9);
    EXPECT_NE(compare_resrc(&a, &fd), 0) << "levels differ";
    // The two keys have the same content and still compare as different, so a key of such a level
    // cannot be found again.
    flsuResrc l4 = key(4, 7), l4b = key(4, 7);
    EXPECT_NE(compare_resrc(&l4, &l4b), 0) << "no level above 3 is keyed";
}

TEST(LockServerKeys, HashByLevel) {
    flsuResrc k0 = key(0, 0x1234), k1 = key(1, 0x1234, 0x5678), k2 = key(2, 1, 2, 3),
              k3 = key(3, 1, 2, 3, 0x77), k5 = key(5, 1);
    // Size 0 asks for the raw hash without reduction. Level 0 gives the first id, level 1 packs
    // two ids into 32 bits, level 2 mixes three, level 3 uses the fourth id alone, and level 5
    // gives all ones.
    EXPECT_EQ(hash_resrc(&k0, 0), 0x1234u);
    EXPECT_EQ(hash_resrc(&k1, 0), 0x12345678u);
    EXPECT_EQ(hash_resrc(&k2, 0), 1u ^ (2u << 16) ^ ((~3u << 17) | 3u));
    EXPECT_EQ(hash_resrc(&k3, 0), 0x77u);
    EXPECT_EQ(hash_resrc(&k5, 0), 0xFFFFFFFFu);
}

TEST(LockServerKeys, RequestEntriesKeepTheLow16BitsOfTheirIds) {
    flmReqEntry e{};
    e.resource.level = 2;
    // 0x10007 becomes 7, so ids that differ only above bit 15 name the same resource.
    e.resource.ids[0] = 0x10007;
    e.resource.ids[1] = 3;
    e.resource.ids[2] = 0xFFFF0009;
    flsuResrc k = flsKeyOfEntry(&e);
    EXPECT_EQ(k.id[0], 7);
    EXPECT_EQ(k.id[2], 9);
}

TEST(LockServerKeys, LockTableEntriesOwnTheirKeys) {
    CLockTable table{};
    ASSERT_TRUE(lock_table_init(&table, 0));
    uint32_t stat = 0;
    LkTblEntry *e;
    {
        flsuResrc temporary = key(2, 7, 3, 11, 99);
        // The level argument 1 counts, not the key's own level 2. The entry is therefore found
        // below by a level 1 key with ids 7 and 3, and the ids 11 and 99 play no part.
        e = lock_table_find_or_add(&table, &temporary, 1, &stat);
        EXPECT_EQ(stat, uint32_t(flmRcSfree));
        ASSERT_NE(e, nullptr);
        temporary = key(9, 9, 9, 9);  // the caller's key changes; the table's must not
    }
    flsuResrc asked = key(1, 7, 3);
    EXPECT_EQ(lock_table_find(&table, &asked, 1), e);
    EXPECT_EQ(lock_table_find_or_add(&table, &asked, 1, &stat), e);
    EXPECT_EQ(stat, uint32_t(flmRcSfnd));
    EXPECT_EQ(get_number_of_lock_bins(&table), 1u);
    lock_table_remove_entry(&table, e);
    EXPECT_EQ(lock_table_find(&table, &asked, 1), nullptr);
    flsLockTableFree(&table);
}

TEST(LockServerKeys, Latches) {
    // At level 2 the third id decides: 0, 1 and 32767 are latches and 2 is not. The level 1 key
    // has third id 0 and is still no latch.
    flsuResrc zero = key(2, 7, 3, 0), one = key(2, 7, 3, 1), mid = key(2, 7, 3, 2),
              high = key(2, 7, 3, 32767), ap = key(1, 7, 0);
    EXPECT_TRUE(is_latch(&zero));
    EXPECT_TRUE(is_latch(&one));
    EXPECT_FALSE(is_latch(&mid));
    EXPECT_TRUE(is_latch(&high));
    EXPECT_FALSE(is_latch(&ap));
}

TEST(LockServerRefCounts, CountPerPartitionAndInTotal) {
    Req r{};
    EXPECT_EQ(rf_get_ref_cnt_for_lfd(nullptr, 1), -1);
    EXPECT_EQ(rf_ref_cnt_incr(&r, 1), 1);
    EXPECT_EQ(rf_ref_cnt_incr(&r, 2), 2);
    // Increment and decrement return the total over all partitions, here 3, while the count of
    // partition 1 alone is 2. A decrement without a count to take gives -1.
    EXPECT_EQ(rf_ref_cnt_incr(&r, 1), 3);
    EXPECT_EQ(rf_get_ref_cnt_for_lfd(&r, 1), 2);
    EXPECT_EQ(rf_get_ref_cnt_for_lfd(&r, 3), 0);
    EXPECT_EQ(rf_ref_cnt_decr(&r, 3), -1);
    EXPECT_EQ(rf_ref_cnt_decr(&r, 2), 2);
    EXPECT_EQ(rf_ref_cnt_decr(&r, 2), -1) << "its count is 0 now";
    rf_ref_cnt_init_iter(&r);
    // Partition 2 is still listed although its count has dropped to 0. The iteration ends with 0.
    EXPECT_EQ(rf_ref_cnt_iter_next(&r), 2u) << "newest first";
    EXPECT_EQ(rf_ref_cnt_iter_next(&r), 1u);
    EXPECT_EQ(rf_ref_cnt_iter_next(&r), 0u);
    rf_nuke_ref_cnt(&r);
    EXPECT_EQ(rf_get_ref_cnt(&r), 0u);
}

// ---- Mode tables ----------------------------------------------------------

TEST(LockServerModes, RequestModesPerLevel) {
    // modes holds the expected mode for each level from 0 down to the requested one, with
    // intention modes above the target: flmC at level 2 needs flmIC, flmIC, flmC. Refused requests
    // list none, so only their status is checked.
    struct Case {
        uint32_t mode, level, status;
        std::vector<uint32_t> modes;
    } cases[] = {
        {flmC, 2, flmRcOK, {flmIC, flmIC, flmC}},
        {flmS, 1, flmRcOK, {flmIS, flmS}},
        {flmR, 2, flmRcOK, {flmIS, flmIS, flmR}},
        {flmX, 2, flmRcOK, {flmIX, flmIX, flmX}},
        {flmLastX, 0, flmRcOK, {flmLastX}},
        {flmLastX, 1, flmRcInvLockMode, {}},
        {0, 2, flmRcInvLockMode, {}},
        {9, 0, flmRcInvLockMode, {}},
        {flmS, 3, flmRcInvResrcType, {}},
    };
    for (const Case &c : cases) {
        flmReqEntry e{};
        e.resource.level = c.level;
        e.mode = c.mode;
        uint32_t modes[flsMaxLevels] = {};
        ASSERT_EQ(uint32_t(initModeArray(&e, modes)), c.status) << c.mode << " at " << c.level;
        for (size_t l = 0; l < c.modes.size(); ++l) EXPECT_EQ(modes[l], c.modes[l]) << l;
    }
}

TEST(LockServerModes, CompatibilityIsSymmetric) {
    for (uint32_t a = 0; a < flsTableModes; ++a)
        for (uint32_t b = 0; b < flsTableModes; ++b) EXPECT_EQ(CmpTbl[a][b], CmpTbl[b][a]);
}

TEST(LockServerModes, UpdatersBesideReaders) {
    EXPECT_TRUE(modesCompatible(flmS, flmC));
    EXPECT_FALSE(modesCompatible(flmR, flmC));
    EXPECT_FALSE(modesCompatible(flmC, flmC)) << "one flmC holder at a time";
    EXPECT_FALSE(modesCompatible(flmLastX, flmIS)) << "flmLastX is looked up as flmX";
    // The loop relies on the modes from flmNL to flmX being consecutive numbers. flmIC goes with
    // flmS but not with flmR, flmC or flmX.
    for (uint32_t held = flmNL; held <= flmX; ++held) {
        bool conflict = held == flmR || held == flmC || held == flmX;
        EXPECT_EQ(modesCompatible(flmIC, held), !conflict) << held;
    }
}

TEST(LockServerModes, Conversions) {
    // Neither mode covers the other, so the result is the stronger flmX. A combination with
    // flmLastX also comes out as flmX.
    EXPECT_EQ(flsConvertMode(flmIX, flmS), uint32_t(flmX));
    EXPECT_EQ(flsConvertMode(flmS, flmIC), uint32_t(flmS));
    EXPECT_EQ(flsConvertMode(flmIS, flmC), uint32_t(flmC));
    EXPECT_EQ(flsConvertMode(flmLastX, flmIS), uint32_t(flmX));
    // The first mode is the one asked for and the second the one that covers it: flmR covers flmS,
    // but not the other way round.
    EXPECT_TRUE(flsModeCovered(flmS, flmR));
    EXPECT_FALSE(flsModeCovered(flmR, flmS));
    EXPECT_FALSE(flsModeCovered(flmS, flmIX));
    EXPECT_EQ(flsAncestorMode(flmLastX), uint32_t(flmIX));
    EXPECT_EQ(flsAncestorMode(flmC), uint32_t(flmIC));
    // A number that is no mode yields flmNL rather than a read past the table.
    EXPECT_EQ(flsAncestorMode(9), uint32_t(flmNL));
}

}  // namespace
