// Tests of the kernel hash table.
#include "platform/fst.h"

#include <gtest/gtest.h>

#include <climits>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fvtest.h"
#include "platform/feh.h"
#include "platform/fos.h"


namespace {

// Checks the fst hash table from its prime search and built-in hash functions up to growth,
// deletion, generators, walks and copies. The tests read the table's fields and bucket chains
// directly as well as calling its interface, so they fix the chain order and bucket counts and not
// just lookup results. Small integers stand for both keys and values through the conversion
// helpers, while string tests pass pointers whose text must outlive the table's use of them. The
// test that limits the address space runs in a child, because a lowered limit stays for the life
// of the process.
fst_key num(intptr_t n) { return static_cast<fst_key>(n); }
fst_key str(const char *s) { return reinterpret_cast<fst_key>(s); }
// Makes a pointer that is compared but not dereferenced. Callers often add an offset such as k + 1
// so that key 0 does not carry a null value.
void *val(intptr_t n) { return reinterpret_cast<void *>(n); }

class FstTest : public ::testing::Test {
protected:
    void SetUp() override { fehProcessInit(); }
};

// The keys of one bucket's chain, front first.
std::vector<fst_key> chain(const fst_table *table, int bucket) {
    std::vector<fst_key> keys;
    for (const fst_entry *e = table->bins[bucket]; e != nullptr; e = e->next)
        keys.push_back(e->key);
    return keys;
}

// The bucket holding key, or -1.
int bucketHolding(const fst_table *table, fst_key key) {
    // Scans the buckets without using the hash, so the result is an independent check of where the
    // hash should have put the key.
    for (int i = 0; i < table->num_bins; i++)
        for (const fst_entry *e = table->bins[i]; e != nullptr; e = e->next)
            if (e->key == key) return i;
    return -1;
}

// ---- Primes -------------------------------------------------------------------

TEST(FstPrimeTest, NextPrimeTable) {
    struct Case {
        int n, expected;
    } cases[] = {{0, 1},
                 {1, 1},
                 {2, 2},
                 {3, 3},
                 {4, 5},
                 {20, 23},
                 {24, 29},
                 {23, 23},
                 {97, 97},
                 {98, 101},
                 {-5, 1},
                 {1000000000, 1000000007},
                 {INT_MAX, INT_MAX}};
    // The result is the smallest prime not below n, or 1 for anything under 2: 24 passes 25 and 27
    // before reaching 29. INT_MAX is itself prime, so the search ends there without stepping past
    // the int range.
    for (const Case &c : cases) EXPECT_EQ(fst_next_prime(c.n), c.expected) << "n = " << c.n;
}

TEST(FstPrimeTest, IsPrimeTable) {
    struct Case {
        unsigned m;
        int expected;
    } cases[] = {
        {0, 0},
        {1, 0},
        {2, 1},
        {3, 1},
        {4, 0},
        {5, 1},
        {9, 0},
        {25, 0},
        {49, 0},
        {97, 1},
        {2147483647u, 1},
        {65521u * 65521u, 0},  // a prime square whose divisor search ends right at its root
        {4294967291u, 1},      // largest 32-bit prime: the divisor passes 65535
        {4294967295u, 0},
    };
    // For 4294967291 the odd divisors go up to 65535 and then 65537, whose square wraps to 131073
    // in 32 bits. A loop that compares such a square with m would not stop where it should.
    for (const Case &c : cases) EXPECT_EQ(fst_is_prime(c.m), c.expected) << "m = " << c.m;
}

// ---- Built-in hash and compare functions --------------------------------------

TEST(FstBuiltinTest, NumHashIsAbsoluteValueModBucketsIncludingMostNegative) {
    struct Case {
        int32_t key;
        int buckets;
        int expected;
    } cases[] = {
        {0, 11, 0},
        {7, 11, 7},
        {-7, 11, 7},
        {-12, 11, 1},
        {INT32_MAX, 11, static_cast<int>(2147483647u % 11)},
        {INT32_MIN, 11, static_cast<int>(2147483648u % 11)},
        {INT32_MIN, 3, 2},
        {INT32_MIN, 1, 0},
    };
    // The magnitude of -12 is 12, and 12 % 11 = 1. INT32_MIN has no positive int counterpart, so
    // its magnitude must be formed as unsigned 2147483648, which leaves 2 for three buckets.
    for (const Case &c : cases) {
        // An int key widened with or without its sign hashes the same.
        EXPECT_EQ(fst_numhash(num(c.key), c.buckets), c.expected) << c.key;
        // Zero-extended, -7 becomes 0xFFFFFFF9 in a wide key. It must still hash as 7, so the hash
        // has to look at the low 32 bits as a signed number.
        EXPECT_EQ(fst_numhash(static_cast<fst_key>(static_cast<uint32_t>(c.key)), c.buckets),
                  c.expected)
            << c.key;
    }
}

TEST(FstBuiltinTest, PtrHashUsesTheWholePointerShiftedByTwo) {
    // Bit 40 is lost if the key is cut to 32 bits: it would then hash like 0. Shifted whole, 2^38
    // % 11 = 3, which the last check tells apart from 0.
    const fst_key high = fst_key(1) << 40;
    EXPECT_EQ(fst_ptrhash(0x1000, 11), static_cast<int>((0x1000 >> 2) % 11));
    EXPECT_EQ(fst_ptrhash(high, 11), static_cast<int>((high >> 2) % 11));
    // The two lowest bits are shifted out, so 0x1003 and 0x1000 both become 0x400, and 1024 % 11 =
    // 1.
    EXPECT_EQ(fst_ptrhash(0x1003, 11), fst_ptrhash(0x1000, 11));
    EXPECT_NE(fst_ptrhash(high, 11), fst_ptrhash(0, 11));
}

TEST(FstBuiltinTest, StrHashTable) {
    struct Case {
        const char *s;
        int buckets;
        int expected;
    } cases[] = {
        {"", 11, 0},
        {"", 1, 0},
        {"a", 1000, 97},
        {"ab", 100000, 97 * 997 + 98},
        {"\xff", 11, 1},      // -1, not 255
        {"\x80", 1000, 128},  // -128, not 128
        {"a\xff", 100000, 97 * 997 - 1},
        {"\xff\xff", 100000, 997 + 1},  // -998
        // A sum that wraps to exactly -2147483648.
        {"\"6(|+E", 11, static_cast<int>(2147483648u % 11)},
        {"\"6(|+E", 3, 2},
    };
    // Each step multiplies the sum by 997 and adds the next character as a signed value; the
    // magnitude is then taken modulo the bucket count. For "ab" this is 97 * 997 + 98 = 96807. For
    // two 0xff bytes it is -1 * 997 - 1 = -998, hashed as 998.
    for (const Case &c : cases)
        EXPECT_EQ(fst_strhash(str(c.s), c.buckets), c.expected) << '"' << c.s << '"';
}

TEST(FstBuiltinTest, CompareFunctionsAreZeroOnlyForEqualWords) {
    // Keys differing only above bit 31 must not compare equal.
    const fst_key high = fst_key(1) << 32;
    // The two keys differ by 2^32, so a difference narrowed to int would be 0 and make them look
    // equal.
    EXPECT_NE(fst_ptrcmp(high, 0), 0);
    EXPECT_NE(fst_numcmp(high, 0), 0);
    EXPECT_EQ(fst_ptrcmp(high, high), 0);
    EXPECT_LT(fst_numcmp(num(-1), num(1)), 0);
    // The true difference is 4294967295, which becomes -1 in 32 bits. A compare that subtracts in
    // int would therefore get the order backwards.
    EXPECT_GT(fst_numcmp(num(INT32_MAX), num(INT32_MIN)), 0);
    // Pointer keys are ordered as unsigned words, so the all-ones key is the largest and not -1.
    EXPECT_LT(fst_ptrcmp(1, ~fst_key(0)), 0);

    // Two separate buffers, so equality has to come from the text and not from the addresses.
    char a[] = "key", b[] = "key";
    EXPECT_EQ(fst_strcmp(str(a), str(b)), 0);
    EXPECT_LT(fst_strcmp(str("abc"), str("abd")), 0);
}

// ---- Construction and growth ----------------------------------------------------

TEST_F(FstTest, DefaultsAndZeroBuckets) {
    fst_table *t = fst_init_table(fst_numcmp, fst_numhash);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->num_bins, 11);
    EXPECT_EQ(t->max_density, 5);
    EXPECT_EQ(t->grow_factor, 2.0);
    EXPECT_EQ(t->reorder_flag, 0);
    EXPECT_EQ(t->num_entries, 0);
    fst_free_table(t);

    // Zero or a negative bucket count is raised to one. Without that, the hash would take a
    // remainder by zero.
    for (int buckets : {0, -3}) {
        t = fst_init_table_with_params(fst_numcmp, fst_numhash, buckets, 5, 2.0, 0);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->num_bins, 1);
        EXPECT_EQ(fst_insert(t, num(4), val(40)), 0);
        void *v = nullptr;
        EXPECT_EQ(fst_lookup(t, num(4), &v), 1);
        EXPECT_EQ(v, val(40));
        fst_free_table(t);
    }
}

// Follows four growths at maximum load 5. The table with 11 buckets holds 55 entries; the 56th
// asks for 2 * (11 - 1) = 20 buckets, rounded up to the prime 23. The next limits are 23 * 5 =
// 115, 47 * 5 = 235 and 97 * 5 = 485.
TEST_F(FstTest, DefaultTableGrowsOnThe56thEntryThroughThePrimeSeries) {
    fst_table *t = fst_init_table(fst_numcmp, fst_numhash);
    // Bucket count after each number of entries: it changes when the entry
    // past buckets * 5 is added.
    struct Step {
        int entries, buckets;
    } steps[] = {{55, 11},  {56, 23},  {115, 23}, {116, 47},
                 {235, 47}, {236, 97}, {485, 97}, {486, 193}};
    int added = 0;
    for (const Step &s : steps) {
        // The counter carries on between steps, so each pair of steps stops just before and just
        // after a limit.
        while (added < s.entries) {
            ASSERT_EQ(fst_insert(t, num(added), val(added + 1000)), 0);
            added++;
        }
        EXPECT_EQ(t->num_bins, s.buckets) << "after " << s.entries << " entries";
        EXPECT_EQ(t->num_entries, s.entries);
    }
    // Every entry survived the rebuilds, in the bucket its hash names.
    for (int k = 0; k < added; k++) {
        void *v = nullptr;
        ASSERT_EQ(fst_lookup(t, num(k), &v), 1) << k;
        EXPECT_EQ(v, val(k + 1000));
        // Looks at the real chain position after the rebuilds: an entry left in its old bucket
        // would be caught here with its actual place.
        EXPECT_EQ(bucketHolding(t, num(k)), fst_numhash(num(k), t->num_bins));
    }
    fst_free_table(t);
}

TEST_F(FstTest, GrowthSizeUsesNPlusOneUpToTenBucketsAndNMinusOneAbove) {
    struct Case {
        int buckets;
        double growth;
        int expected;
    } cases[] = {
        {1, 2.0, 5},     // 2 * 2 = 4 -> 5
        {10, 2.0, 23},   // 2 * 11 = 22 -> 23
        {11, 2.0, 23},   // 2 * 10 = 20 -> 23
        {12, 2.0, 23},   // 2 * 11 = 22 -> 23
        {13, 2.0, 29},   // 2 * 12 = 24 -> 29
        {11, 1.55, 17},  // 15.5 truncated to 15 -> 17
        {11, -1.0, 1},   // a negative product gives the smallest table
    };
    for (const Case &c : cases) {
        // Maximum load 1: the table grows when the entry past `buckets` is added.
        fst_table *t = fst_init_table_with_params(fst_numcmp, fst_numhash, c.buckets, 1, c.growth,
                                                  0);
        // Fills the table to exactly one entry per bucket, the last count at which it must not
        // grow.
        for (int k = 0; k < c.buckets; k++) fst_add_direct(t, num(k), nullptr);
        EXPECT_EQ(t->num_bins, c.buckets);
        fst_add_direct(t, num(c.buckets), nullptr);
        EXPECT_EQ(t->num_bins, c.expected) << c.buckets << " x " << c.growth;
        EXPECT_EQ(t->num_entries, c.buckets + 1);
        // Lookups must survive any new size, including the case where 11 buckets shrink to 1 and
        // every entry shares a single chain.
        for (int k = 0; k <= c.buckets; k++) EXPECT_EQ(fst_lookup(t, num(k), nullptr), 1);
        fst_free_table(t);
    }
}

TEST_F(FstTest, MaximumLoadBelowOneIsOne) {
    // A load of 0 is raised to 1, so 11 entries still fit in 11 buckets without growth.
    fst_table *t = fst_init_table_with_params(fst_numcmp, fst_numhash, 11, 0, 2.0, 0);
    EXPECT_EQ(t->max_density, 1);
    for (int k = 0; k < 11; k++) fst_insert(t, num(k), nullptr);
    EXPECT_EQ(t->num_bins, 11);
    fst_free_table(t);
}

// Filled by the report handler below. In the growth test this happens in the child, which
// therefore prints the contents for the parent to compare.
std::vector<unsigned> fstTestReports;
void fstTestRecordReport(const ferError *record, unsigned, const void *, const char *, unsigned) {
    fstTestReports.push_back(record->number);
}

// Caps the address space at its present size plus 1 GB, so that one huge
// allocation fails (null: the test support asks the sanitizer for that)
// while the small ones still succeed.
bool capAddressSpace() {
    // VmSize is the current address space in kB. Adding 2^30 bytes to it leaves room for small
    // allocations but not for an array of about 8 GB.
    FILE *status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return false;
    char line[256];
    unsigned long long sizeKb = 0;
    while (std::fgets(line, sizeof line, status) != nullptr)
        if (std::sscanf(line, "VmSize: %llu kB", &sizeKb) == 1) break;
    std::fclose(status);
    // Still 0 if the line was not found. Going on would cap the process at 1 GB in total, perhaps
    // less than it already uses.
    if (sizeKb == 0) return false;
    rlimit limit;
    // Lowers the hard limit along with the soft one, and an unprivileged process cannot raise that
    // again. This is why the function is called inside a child.
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(sizeKb * 1024 + (1ull << 30));
    return setrlimit(RLIMIT_AS, &limit) == 0;
}

TEST_F(FstTest, GrowthThatCannotGetItsBucketArrayKeepsTheOldOne) {
    fvtest::ChildResult r = fvtest::runInChild([] {
        ferErrorHandlerRegister(fstTestRecordReport);
        // 1e8 * 10 -> 1000000007 buckets: 8 GB, beyond the cap.
        fst_table *t = fst_init_table_with_params(fst_numcmp, fst_numhash, 11, 5, 1e8, 0);
        // 55 entries are exactly 11 * 5, so the table is full but has not yet tried to grow when
        // the cap is set.
        for (int k = 0; k < 55; k++) fst_insert(t, num(k), val(k + 1));
        // If the limit cannot be set, the child prints this line instead of the counts, and the
        // parent's comparison fails with it in view.
        if (!capAddressSpace()) {
            std::printf("no cap\n");
            return;
        }
        // The load limit is passed here and again on the next insert, because the failed growth
        // left 11 buckets. Both entries must still be added to the old array.
        fst_insert(t, num(55), val(56));
        fst_insert(t, num(56), val(57));
        int found = 0;
        for (int k = 0; k < 57; k++) {
            void *v = nullptr;
            // Checks the value as well as the key, so an entry that was kept but damaged would not
            // be counted.
            if (fst_lookup(t, num(k), &v) == 1 && v == val(k + 1)) found++;
        }
        std::printf("bins=%d entries=%d found=%d reports=%zu first=%u\n", t->num_bins,
                    t->num_entries, found, fstTestReports.size(),
                    fstTestReports.empty() ? 0u : fstTestReports[0]);
        fst_free_table(t);
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    // Two failed growths (the 56th and 57th adds), each reported as a calloc failure.
    EXPECT_EQ(r.out, "bins=11 entries=57 found=57 reports=2 first=403\n") << r.err;
}

// ---- Insert, find-or-add, delete ---------------------------------------------------

TEST_F(FstTest, InsertReplacesAnExistingValueWithoutAddingAnEntry) {
    fst_table *t = fst_init_table(fst_numcmp, fst_numhash);
    EXPECT_EQ(fst_insert(t, num(-42), val(1)), 0);
    // -42 and 42 have the same magnitude and so share bucket 42 % 11 = 9. The compare function
    // alone keeps them apart.
    EXPECT_EQ(fst_insert(t, num(42), val(2)), 0);
    EXPECT_EQ(fst_insert(t, num(-42), val(3)), 1);
    EXPECT_EQ(t->num_entries, 2);
    void *v = nullptr;
    EXPECT_EQ(fst_lookup(t, num(-42), &v), 1);
    EXPECT_EQ(v, val(3));
    EXPECT_EQ(fst_lookup(t, num(42), &v), 1);
    EXPECT_EQ(v, val(2));

    // A missing key leaves the out-value alone; null out-pointers are fine.
    v = val(99);
    EXPECT_EQ(fst_lookup(t, num(7), &v), 0);
    EXPECT_EQ(v, val(99));
    EXPECT_EQ(fst_lookup(t, num(42), nullptr), 1);

    // Receives the address of the value cell inside the entry, so writing through it changes the
    // table without another insert.
    void **slot = nullptr;
    EXPECT_EQ(fst_find(t, num(7), &slot), 0);
    ASSERT_EQ(fst_find(t, num(42), &slot), 1);
    *slot = val(20);
    EXPECT_EQ(fst_lookup(t, num(42), &v), 1);
    EXPECT_EQ(v, val(20));
    fst_free_table(t);
}

TEST_F(FstTest, FindOrAddGivesANullCellForANewKeyAndTheSameCellAfterwards) {
    fst_table *t = fst_init_table(fst_numcmp, fst_numhash);
    void **slot = nullptr;
    // Returns 0 because the key was new. The entry already counts, with a null value until the
    // caller fills the cell.
    ASSERT_EQ(fst_find_or_add(t, num(5), &slot), 0);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(*slot, nullptr);
    EXPECT_EQ(t->num_entries, 1);
    *slot = val(50);

    void **again = nullptr;
    EXPECT_EQ(fst_find_or_add(t, num(5), &again), 1);
    EXPECT_EQ(again, slot);
    EXPECT_EQ(*again, val(50));
    EXPECT_EQ(t->num_entries, 1);

    // A cell survives growth: rebuilding moves entries, not cells.
    for (int k = 100; k < 200; k++) fst_insert(t, num(k), nullptr);
    // The table now has 101 entries, past the limit of 55, so at least one rebuild has taken place
    // before the cell address is compared.
    EXPECT_GT(t->num_bins, 11);
    ASSERT_EQ(fst_find(t, num(5), &again), 1);
    EXPECT_EQ(again, slot);
    fst_free_table(t);
}

TEST_F(FstTest, DeleteHandsBackTheStoredKeyAndValue) {
    // String keys through the general (non-inline) path: the caller's key is
    // a different buffer with the same text, and gets the stored pointer back.
    fst_table *t = fst_init_table(fst_strcmp, fst_strhash);
    char *stored = fv_strdup("alpha");
    fst_insert(t, str(stored), val(1));
    fst_insert(t, str("beta"), val(2));

    char probe[] = "alpha";
    // The key argument works both ways: it carries the text to look for in, and the stored pointer
    // out.
    fst_key key = str(probe);
    void *v = nullptr;
    ASSERT_EQ(fst_delete(t, &key, &v), 1);
    EXPECT_EQ(key, str(stored));
    EXPECT_EQ(v, val(1));
    EXPECT_EQ(t->num_entries, 1);
    EXPECT_EQ(fst_lookup(t, str(probe), nullptr), 0);
    // Deleting an entry does not free its key. The caller gets the pointer back for this purpose
    // and here releases the copy made by fv_strdup.
    fosFree(reinterpret_cast<void *>(key));

    // A missing key changes nothing, neither the table nor the caller's words.
    char missing[] = "gamma";
    key = str(missing);
    v = val(77);
    EXPECT_EQ(fst_delete(t, &key, &v), 0);
    EXPECT_EQ(key, str(missing));
    EXPECT_EQ(v, val(77));
    EXPECT_EQ(t->num_entries, 1);

    key = str("beta");
    // A null value pointer means the caller does not want the value.
    EXPECT_EQ(fst_delete(t, &key, nullptr), 1);
    EXPECT_EQ(t->num_entries, 0);
    fst_free_table(t);
}

TEST_F(FstTest, AddDirectKeepsDuplicatesNewestFirst) {
    fst_table *t = fst_init_table(fst_numcmp, fst_numhash);
    fst_add_direct(t, num(9), val(1));
    // This call does not search for an existing key, so the same key gets a second entry in front
    // of the first. Lookup and delete both meet the newer one first.
    fst_add_direct(t, num(9), val(2));
    EXPECT_EQ(t->num_entries, 2);
    void *v = nullptr;
    fst_lookup(t, num(9), &v);
    EXPECT_EQ(v, val(2));
    fst_key key = num(9);
    // Removes one entry, not every entry with this key, which uncovers the older value 1.
    fst_delete(t, &key, &v);
    EXPECT_EQ(v, val(2));
    fst_lookup(t, num(9), &v);
    EXPECT_EQ(v, val(1));
    fst_free_table(t);
}

TEST_F(FstTest, MostNegativeAndWideKeysLandInValidBucketsAndStayDistinct) {
    fst_table *t = fst_init_table(fst_numcmp, fst_numhash);
    // Includes both ends of the int range, where taking a magnitude or a difference in int would
    // overflow and could give a negative bucket number.
    const intptr_t keys[] = {INT32_MIN, INT32_MAX, -1, 0, 1};
    for (intptr_t k : keys) fst_insert(t, num(k), val(k));
    for (intptr_t k : keys) {
        void *v = nullptr;
        ASSERT_EQ(fst_lookup(t, num(k), &v), 1) << k;
        EXPECT_EQ(v, val(k));
        EXPECT_EQ(bucketHolding(t, num(k)), fst_numhash(num(k), t->num_bins));
    }
    fst_free_table(t);

    // Pointers differing only above bit 31 are different keys.
    fst_table *p = fst_init_table(fst_ptrcmp, fst_ptrhash);
    const fst_key base = 0x7f0000001000u;
    // Has the same low 32 bits as base, so a compare working on int would treat the second insert
    // as a replacement and leave one entry.
    const fst_key alias = base + (fst_key(1) << 32);
    fst_insert(p, base, val(1));
    fst_insert(p, alias, val(2));
    EXPECT_EQ(p->num_entries, 2);
    void *v = nullptr;
    fst_lookup(p, alias, &v);
    EXPECT_EQ(v, val(2));
    EXPECT_EQ(bucketHolding(p, alias), fst_ptrhash(alias, p->num_bins));
    fst_free_table(p);
}

// A table whose functions are neither built-in fast path: keys are strings
// compared without regard to case.
int caseCalls;
int caseCompare(fst_key a, fst_key b) {
    caseCalls++;
    return strcasecmp(reinterpret_cast<const char *>(a), reinterpret_cast<const char *>(b));
}
// Lowers each character before mixing it in, because keys that compare equal must also hash to the
// same bucket; otherwise "NAME" would be looked for in the wrong chain. The arithmetic is
// unsigned, so it may wrap, and the remainder is a valid bucket for any positive count.
int caseHash(fst_key key, int buckets) {
    caseCalls++;
    unsigned h = 0;
    for (const char *s = reinterpret_cast<const char *>(key); *s; s++)
        h = h * 31 + static_cast<unsigned>(std::tolower(static_cast<unsigned char>(*s)));
    return static_cast<int>(h % static_cast<unsigned>(buckets));
}

TEST_F(FstTest, CustomCompareAndHashDecideEquality) {
    fst_table *t = fst_init_table(caseCompare, caseHash);
    caseCalls = 0;
    EXPECT_EQ(fst_insert(t, str("Name"), val(1)), 0);
    // Finds the entry for "Name" and replaces its value, so the return is 1 and the count stays at
    // 1.
    EXPECT_EQ(fst_insert(t, str("NAME"), val(2)), 1);
    EXPECT_GT(caseCalls, 0);
    EXPECT_EQ(t->num_entries, 1);
    void *v = nullptr;
    EXPECT_EQ(fst_lookup(t, str("name"), &v), 1);
    EXPECT_EQ(v, val(2));
    // Growth rehashes through the caller's hash.
    static char names[80][8];
    // The table keeps the pointers and not the text, so each key needs its own buffer that
    // outlasts the loop. A single reused buffer would make every key read the same.
    for (int i = 0; i < 80; i++) {
        std::snprintf(names[i], sizeof names[i], "k%d", i);
        fst_insert(t, str(names[i]), val(i));
    }
    // "Name" and the 80 new keys make 81 entries: over 55, so the table grew to 23 buckets, but
    // under 23 * 5 = 115, so it grew once.
    EXPECT_EQ(t->num_bins, 23);
    for (int i = 0; i < 80; i++) {
        char upper[8];
        std::snprintf(upper, sizeof upper, "K%d", i);
        ASSERT_EQ(fst_lookup(t, str(upper), &v), 1) << upper;
        EXPECT_EQ(v, val(i));
        EXPECT_EQ(bucketHolding(t, str(names[i])), caseHash(str(names[i]), t->num_bins));
    }
    fst_free_table(t);
}

// ---- Move-to-front and generators ----------------------------------------------------

TEST_F(FstTest, MoveToFrontReordersOnlyWhenSet) {
    for (int moveToFront : {0, 1}) {
        // A single bucket puts every entry in one chain, so its order can be read directly. New
        // entries go to the front, giving 3, 2, 1.
        fst_table *t = fst_init_table_with_params(fst_numcmp, fst_numhash, 1, 5, 2.0, moveToFront);
        for (int k = 1; k <= 3; k++) fst_insert(t, num(k), val(k));
        EXPECT_EQ(chain(t, 0), (std::vector<fst_key>{3, 2, 1}));
        void *v = nullptr;
        // Key 1 is last in the chain. With the flag set it moves to the front and the others keep
        // their order: 1, 3, 2.
        fst_lookup(t, num(1), &v);
        EXPECT_EQ(v, val(1));
        EXPECT_EQ(chain(t, 0),
                  moveToFront ? (std::vector<fst_key>{1, 3, 2}) : (std::vector<fst_key>{3, 2, 1}));
        // A delete of a middle entry after reordering keeps the chain whole.
        fst_key key = num(3);
        // After the move key 3 is in the middle, so the delete depends on the links having been
        // rejoined correctly.
        fst_delete(t, &key, nullptr);
        EXPECT_EQ(chain(t, 0),
                  moveToFront ? (std::vector<fst_key>{1, 2}) : (std::vector<fst_key>{2, 1}));
        fst_free_table(t);
    }
}

TEST_F(FstTest, GeneratorSurvivesDeletingTheEntryJustReturned) {
    fst_table *t = fst_init_table(fst_numcmp, fst_numhash);
    for (int k = 0; k < 100; k++) fst_insert(t, num(k), val(k + 1));
    std::set<fst_key> seen;
    fst_generator *g = fst_init_gen(t);
    fst_key key;
    void *v;
    // The body deletes the entry it has just been given, so the generator must already know its
    // next entry before it returns the current one.
    while (fst_gen(g, &key, &v)) {
        EXPECT_EQ(v, val(static_cast<intptr_t>(key) + 1));
        EXPECT_TRUE(seen.insert(key).second) << "returned twice: " << key;
        // A copy, because fst_delete writes the stored key back through its argument.
        fst_key doomed = key;
        ASSERT_EQ(fst_delete(t, &doomed, nullptr), 1);
    }
    EXPECT_EQ(fst_gen(g, &key, nullptr), 0);  // stays at the end
    fst_free_gen(g);
    EXPECT_EQ(seen.size(), 100u);
    EXPECT_EQ(t->num_entries, 0);

    // A generator on the emptied table must end on its first call.
    g = fst_init_gen(t);
    EXPECT_EQ(fst_gen(g, &key, &v), 0);
    fst_free_gen(g);
    fst_free_table(t);
}

TEST_F(FstTest, GeneratorSuspendsMoveToFrontUntilFreed) {
    // A maximum load of 10 keeps the four entries in one bucket, so the order of the whole table
    // is one chain.
    fst_table *t = fst_init_table_with_params(fst_numcmp, fst_numhash, 1, 10, 2.0, 1);
    for (int k = 1; k <= 4; k++) fst_insert(t, num(k), val(k));
    fst_generator *g = fst_init_gen(t);
    // Creating the generator clears the table's own flag. A lookup during the loop would otherwise
    // relink the chain under the generator, which could then skip entries or repeat them.
    EXPECT_EQ(t->reorder_flag, 0);
    std::vector<fst_key> order;
    fst_key key;
    while (fst_gen(g, &key, nullptr)) {
        order.push_back(key);
        fst_lookup(t, num(1), nullptr);  // would move 1 to the front
    }
    EXPECT_EQ(order, (std::vector<fst_key>{4, 3, 2, 1}));
    // Freeing the generator is what restores the flag, so leaving this out would keep
    // move-to-front off for the table.
    fst_free_gen(g);
    EXPECT_EQ(t->reorder_flag, 1);
    fst_lookup(t, num(1), nullptr);
    EXPECT_EQ(chain(t, 0), (std::vector<fst_key>{1, 4, 3, 2}));
    fst_free_table(t);
}

// ---- Walk -----------------------------------------------------------------------------

struct Walk {
    std::vector<fst_key> visited;
    int answerEven;  // the answer given for even keys
    // Zero can mean "never" because the keys used with this walk start at 1.
    fst_key stopAt;  // answer FST_STOP at this key (0: never)
};
// Records the key before choosing an answer, so the key that stops the walk is also in the list.
// The stop test comes first and wins over the answer for even keys. Odd keys always continue.
int walkStep(fst_key key, void *, void *argument) {
    Walk *w = static_cast<Walk *>(argument);
    w->visited.push_back(key);
    if (key == w->stopAt) return FST_STOP;
    return key % 2 == 0 ? w->answerEven : FST_CONTINUE;
}

TEST_F(FstTest, ForeachVisitsBucketByBucketAndDeletesOnAnswerTwo) {
    // Three buckets: keys 1..9 give chains {9,6,3}, {7,4,1}, {8,5,2}.
    fst_table *t = fst_init_table_with_params(fst_numcmp, fst_numhash, 3, 5, 2.0, 0);
    // Nine entries are below the limit of 3 * 5 = 15, so the three chains stay as described. Each
    // chain runs from newest to oldest.
    for (int k = 1; k <= 9; k++) fst_insert(t, num(k), val(k));
    const std::vector<fst_key> order{9, 6, 3, 7, 4, 1, 8, 5, 2};

    Walk w{{}, FST_CONTINUE, 0};
    EXPECT_EQ(fst_foreach(t, walkStep, &w), 1);
    EXPECT_EQ(w.visited, order);

    w = Walk{{}, FST_DELETE, 0};
    EXPECT_EQ(fst_foreach(t, walkStep, &w), 1);
    // The order matches the first walk although four entries are removed along the way, so the
    // walk reads on correctly past each deleted entry.
    EXPECT_EQ(w.visited, order);
    EXPECT_EQ(t->num_entries, 5);
    // k % 2 is also the expected lookup result: 1 for the odd keys that remain, 0 for the deleted
    // even ones.
    for (int k = 1; k <= 9; k++) EXPECT_EQ(fst_lookup(t, num(k), nullptr), k % 2) << k;

    // The chains are now {9,3}, {7,1} and {5}. Stopping at 7 leaves 1 and 5 unvisited, and the
    // return value 0 tells a stopped walk from a finished one.
    w = Walk{{}, FST_CONTINUE, 7};
    EXPECT_EQ(fst_foreach(t, walkStep, &w), 0);
    EXPECT_EQ(w.visited, (std::vector<fst_key>{9, 3, 7}));

    // An answer outside the three goes on; the walk still ends.
    w = Walk{{}, 7, 0};
    // Puts back one even key, since odd keys always answer FST_CONTINUE and the unknown answer 7
    // would not be given without it. With the five odd keys that makes six visits.
    fst_insert(t, num(2), nullptr);
    EXPECT_EQ(fst_foreach(t, walkStep, &w), 1);
    EXPECT_EQ(w.visited.size(), 6u);
    fst_free_table(t);
}

// ---- Copy and free ---------------------------------------------------------------------

TEST_F(FstTest, CopyHasTheSameParametersAndReversedChains) {
    // Every parameter differs from the default, so a copy built with default settings would fail
    // the checks. Nine entries stay under 3 * 4 = 12, so no growth changes the chains.
    fst_table *t = fst_init_table_with_params(fst_numcmp, fst_numhash, 3, 4, 3.0, 1);
    for (int k = 1; k <= 9; k++) fst_insert(t, num(k), val(k * 10));
    fst_table *c = fst_copy(t);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->compare, t->compare);
    EXPECT_EQ(c->hash, t->hash);
    EXPECT_EQ(c->num_bins, 3);
    EXPECT_EQ(c->num_entries, 9);
    EXPECT_EQ(c->max_density, 4);
    EXPECT_EQ(c->grow_factor, 3.0);
    EXPECT_EQ(c->reorder_flag, 1);
    for (int b = 0; b < 3; b++) {
        // The chains are compared before any lookup, because both tables have move-to-front set
        // and a lookup would reorder them.
        std::vector<fst_key> original = chain(t, b), copied = chain(c, b);
        EXPECT_EQ(copied, std::vector<fst_key>(original.rbegin(), original.rend()));
    }
    for (int k = 1; k <= 9; k++) {
        void *v = nullptr;
        EXPECT_EQ(fst_lookup(c, num(k), &v), 1);
        EXPECT_EQ(v, val(k * 10));
    }
    // The entries are the copy's own.
    fst_key key = num(5);
    fst_delete(c, &key, nullptr);
    // Replaces a value and, just above, removes a key in the copy. The source must still hold key
    // 5 and the value 10 for key 1, which shows that the two tables share no entries.
    fst_insert(c, num(1), val(0));
    void *v = nullptr;
    EXPECT_EQ(fst_lookup(t, num(5), nullptr), 1);
    fst_lookup(t, num(1), &v);
    EXPECT_EQ(v, val(10));
    fst_free_table(c);
    fst_free_table(t);
}

TEST_F(FstTest, FreeTable2FreesKeysAndValuesSkippingNulls) {
    // The leak checker fails this test if a key or value is left behind.
    fst_table *t = fst_init_table(fst_strcmp, fst_strhash);
    // Both parts come from the fos allocation functions because fst_free_table_2 releases them
    // along with the table. Literals or stack buffers, as used in other tests, must not be passed
    // to it.
    fst_insert(t, str(fv_strdup("one")), fosMalloc(16));
    fst_insert(t, str(fv_strdup("two")), nullptr);
    fst_table *n = fst_init_table(fst_numcmp, fst_numhash);
    // Key 0 is a null pointer when seen as memory to free, so this covers the skipped key, while
    // "two" above covers the skipped value.
    fst_insert(n, num(0), fosMalloc(8));
    fst_free_table_2(t);
    fst_free_table_2(n);
}

}  // namespace
