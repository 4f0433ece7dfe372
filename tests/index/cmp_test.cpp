// Comparators over the key type codes, the positioning compare of partial
// keys, and a tree written in another machine type answering as a local one.
#include <cmath>
#include <limits>

#include "index_fixture.h"

namespace {

// Vector storage from the default allocator is aligned, so placing the value at offset 1 gives an
// odd address. Readers of the result must therefore start at data() + 1; byte 0 is padding.
template <typename T> std::vector<uint8_t> bytes(T v) {
    std::vector<uint8_t> b(sizeof v + 1);
    memcpy(b.data() + 1, &v, sizeof v);  // at an odd address
    return b;
}

// `value` goes in as the comparator's first operand and `field` as its second; `expected` is the
// order of value relative to field.
struct CmpCase {
    const char *name;
    fimCmpFunc cmp;
    std::vector<uint8_t> value, field;
    int expected;
};

// The 64-bit rows are picked so that comparing one half alone gives the wrong answer: 1 << 32
// against 2 has the smaller low word, and 0x80000000 against 1 turns negative if the low word is
// taken as signed. The short identifier row expects 0x00010002 to be greater than 0x00020001, the
// reverse of their order as plain integers, because the low halves 2 and 1 decide first.
TEST(Comparators, OrderEveryTypeCodeOnUnalignedOperands) {
    const CmpCase cases[] = {
        {"u8 edge", fimCmpUint8, bytes<uint8_t>(255), bytes<uint8_t>(0), fimGreater},
        {"i16 sign", fimCmpInt16, bytes<int16_t>(-1), bytes<int16_t>(1), fimLess},
        {"u16 edge", fimCmpUint16, bytes<uint16_t>(0xFFFF), bytes<uint16_t>(1), fimGreater},
        {"i32 sign", fimCmpInt32, bytes<int32_t>(INT32_MIN), bytes<int32_t>(INT32_MAX), fimLess},
        {"u32 edge", fimCmpUint32, bytes<uint32_t>(0x80000000u), bytes<uint32_t>(1), fimGreater},
        {"u32 equal", fimCmpUint32, bytes<uint32_t>(7), bytes<uint32_t>(7), fimEqual},
        {"f32", fimCmpFloat32, bytes<float>(-0.5f), bytes<float>(0.25f), fimLess},
        {"f64", fimCmpFloat64, bytes<double>(1e300), bytes<double>(-1e300), fimGreater},
        {"i64 high word", fimCmpInt64, bytes<int64_t>(int64_t(1) << 32), bytes<int64_t>(2),
         fimGreater},
        {"i64 sign", fimCmpInt64, bytes<int64_t>(-1), bytes<int64_t>(0), fimLess},
        {"i64 low word unsigned", fimCmpInt64, bytes<int64_t>(0x80000000LL), bytes<int64_t>(1),
         fimGreater},
        {"u64 high word", fimCmpUint64, bytes<uint64_t>(0x100000000ull),
         bytes<uint64_t>(0xFFFFFFFFull), fimGreater},
        {"u64 edge", fimCmpUint64, bytes<uint64_t>(~0ull), bytes<uint64_t>(0), fimGreater},
        {"class", fimCmpTypeClassN, bytes<uint32_t>(4097), bytes<uint32_t>(4099), fimLess},
        {"short oid page first", fimCmpShortOid, bytes<uint32_t>(0x00010002),
         bytes<uint32_t>(0x00020001), fimGreater},
    };
    for (const CmpCase &c : cases)
        EXPECT_EQ(c.cmp(c.value.data() + 1, c.field.data() + 1), c.expected) << c.name;
    // Identifiers: database and container, then page and slot, unsigned.
    const fsmOID a{1, 2, 0xFFFF, 1}, b{1, 3, 0, 0}, z{1, 0, 0, 0};
    // Container 2 against 3 decides before the page is looked at, although a's page 0xFFFF is far
    // above b's 0.
    EXPECT_EQ(fimCmpLongOid(&a, &b), fimLess);
    EXPECT_EQ(fimCmpLongOid(&b, &a), fimGreater);
    EXPECT_EQ(fimCmpDBOCOid(&z, &a), fimEqual);  // a zero container matches any
    EXPECT_EQ(fimCmpDBOCOid(&a, &b), fimLess);
    // Characters and strings up to the width.
    EXPECT_EQ(fimCmpChar("abcX", "abcY", 3), fimEqual);
    EXPECT_EQ(fimCmpString("abd", "abc", 8, 0, 0, fimKeyFixed16), fimGreater);
    // A null value ranks as the empty string: equal to "" and below any string with a character in
    // it.
    EXPECT_EQ(fimCmpString(nullptr, "", 8, 0, 0, fimKeyFixed16), fimEqual);
    EXPECT_EQ(fimCmpString(nullptr, "a", 8, 0, 0, fimKeyFixed16), fimLess);
    // A prefix-form string that fills its prefix, without its zero byte.
    const char field[12] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0, 0, 0, 0};
    // The eight characters match and both sides end there; with a ninth character in the value,
    // the same field compares as smaller.
    EXPECT_EQ(fimCmpString("abcdefgh", field, 12, 0, 0, fimKeyPrefix15), fimEqual);
    EXPECT_EQ(fimCmpString("abcdefghi", field, 12, 0, 0, fimKeyPrefix15), fimGreater);
}

// Both < and > are false when an operand is NaN, so neither order can be established. Here the NaN
// is the value operand; infinity among the fields makes no difference.
TEST(Comparators, NotANumberComparesEqualToEveryValue) {
    const float nanf = std::numeric_limits<float>::quiet_NaN();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (float f : {-1.0f, 0.0f, 3.5f, std::numeric_limits<float>::infinity()})
        EXPECT_EQ(fimCmpFloat32(&nanf, &f), fimEqual) << f;
    for (double v : {-1e10, 0.0, 42.0}) EXPECT_EQ(fimCmpFloat64(&nan, &v), fimEqual) << v;
}

class Compare : public IndexFile {};

TEST_F(Compare, AKeyWithOnlyItsFirstFieldSetPositionsBeforeEveryEntryExtendingIt) {
    fimIndexDesc *d = userIndex({u32Key(), {5000, fimKeyUint32, 4, 12, 2}}, true);
    // Nine entries go in as {1,1}, {1,2} up to {3,3}, so each value of the first field owns three
    // neighbouring positions.
    for (uint32_t a = 1; a <= 3; a++)
        for (uint32_t b = 1; b <= 3; b++) {
            fimSetKeyData(d, 0, fimOpEQ, &a);
            fimSetKeyData(d, 1, fimOpEQ, &b);
            ASSERT_EQ(insertUser(d, oidOf(a * 10 + b)), fimSuccess);
        }
    uint32_t a = 2;
    fimSetKeyData(d, 0, fimOpEQ, &a);
    // The count of leading fields that take part in the compare: 1 here, 2 in the test below where
    // both fields are set. A prefix does not count as a match, so the search reports a position
    // even though three entries begin with 2.
    d->key.positioning = 1;
    EXPECT_EQ(fimSrchBTree(d, 0), fimPositionSet);
    // Positions count from 0, and the entries beginning with 1 occupy 0 to 2.
    EXPECT_EQ(d->path[0].position, 3u);  // before {2, 1}
    fimUnpinDesc(d);
}

TEST_F(Compare, ATreeCopiedIntoAnotherMachineTypeAnswersAsTheLocalOne) {
    // The same keys in two trees; the second one's pages are rewritten in
    // big-endian type 3 (entries and update counter converted, the 32-byte
    // header left local as the storage manager holds it in a buffer).
    fimIndexDesc *local = userIndex({{5000, fimKeyInt64, 8, 8, 1}, {5000, fimKeyFloat64, 8, 16, 2}},
                                    false, 1);
    fimIndexDesc *foreign = userIndex(
        {{5000, fimKeyInt64, 8, 8, 1}, {5000, fimKeyFloat64, 8, 16, 2}}, false, 2);
    // The cycles 37, 5 and 11 share no factor, so a key would first repeat after 37 * 5 * 11 =
    // 2035 steps and all 1500 are distinct. Key 38, for example, is {-17 + (3 << 33), 2.5}. The
    // integers cover both signs and differ in the high word too, which exercises both halves of
    // the compare.
    std::vector<std::pair<int64_t, double>> keys;
    for (int i = 0; i < 1500; i++)
        keys.push_back({int64_t(i % 37) - 18 + (int64_t(i % 5) << 33), (i % 11) * 0.5});
    // Both trees take the same keys in the same order, so that entry positions can later be
    // compared one to one.
    for (fimIndexDesc *d : {local, foreign})
        for (size_t i = 0; i < keys.size(); i++) {
            fimSetKeyData(d, 0, fimOpEQ, &keys[i].first);
            fimSetKeyData(d, 1, fimOpEQ, &keys[i].second);
            ASSERT_EQ(insertUser(d, oidOf(uint32_t(i))), fimSuccess);
        }
    const fimIShape *s = foreign->icb->shape;
    // The page list is built once, before the first page is rewritten, so walking the tree never
    // meets a half-converted state.
    for (uint32_t p : chain(foreign)) {
        fsmBC *b = fimGetPage(foreign, p, fimPgUpdate);
        ASSERT_NE(b, nullptr);
        uint8_t *pg = b->pgp;
        const bool leaf = pg[fimPgLevel] == 0;
        const int n = fimPgGet16(pg, fimPgCount);
        std::vector<uint8_t> conv(s->leafLen);
        // Converts through a scratch buffer and copies back over the entry, from type 23, in which
        // the pages were written, to type 3.
        auto convEntry = [&](uint8_t *e, int interior) {
            ASSERT_NE(fimConvertIndexObj(foreign, e, conv.data(), 23, 3, interior), nullptr);
            memcpy(e, conv.data(), s->leafLen);
        };
        if (leaf) {
            for (int i = 0; i < n; i++) convEntry(pg + 40 + i * s->leafLen, 0);
        } else {
            // An interior page starts with a leftmost child that has no key, at offset 40, so it
            // is swapped by hand. The count includes it, hence the loop from 1: with a count of 2
            // there is a single keyed entry, at offset 44.
            uint32_t child = fimGetUint32(pg + 40);
            child = __builtin_bswap32(child);
            memcpy(pg + 40, &child, 4);
            for (int i = 1; i < n; i++) convEntry(pg + 44 + (i - 1) * s->interiorLen, 1);
        }
        uint32_t upd = __builtin_bswap32(fimGetUint32(pg + fimPgUpdCount));
        memcpy(pg + fimPgUpdCount, &upd, 4);
        // Byte 0 states the machine type and must change along with the contents; otherwise the
        // swapped entries would be taken for local ones.
        pg[0] = 3;
        fimPgUnpin(b);
    }
    // Probes run from -20 to 20 while stored low parts stop at -18 and 18, so some fall outside
    // each group. 2.75 is never stored, as the second field holds multiples of 0.5; the other
    // three values are.
    for (int64_t hi = 0; hi < 5; hi++)
        for (int64_t lo = -20; lo <= 20; lo++) {
            const int64_t a = lo + (hi << 33);
            for (double f : {0.0, 0.5, 2.75, 5.0}) {
                int results[2];
                uint32_t positions[2];
                fimIndexDesc *both[2] = {local, foreign};
                for (int t = 0; t < 2; t++) {
                    fimIndexDesc *d = both[t];
                    fimSetKeyData(d, 0, fimOpEQ, &a);
                    fimSetKeyData(d, 1, fimOpEQ, &f);
                    d->key.positioning = 2;
                    results[t] = fimSrchBTree(d, 0);
                    // Read before the descriptor is unpinned, while the search's path still
                    // stands.
                    positions[t] = d->path[0].position;
                    fimUnpinDesc(d);
                }
                // Only agreement between the trees is checked, hit or miss, not a particular
                // outcome.
                EXPECT_EQ(results[0], results[1]) << a << " " << f;
                EXPECT_EQ(positions[0], positions[1]) << a << " " << f;
            }
        }
    // Every entry reads back the same.
    int r0 = fimLinSrchBTree(local, 0), r1 = fimLinSrchBTree(foreign, 0);
    size_t n = 0;
    // Both scans advance in lockstep and the loop stops when either ends, so the checks after it
    // also catch one tree running out early.
    while (r0 == fimSuccess && r1 == fimSuccess) {
        // The 16 bytes are the two 8-byte fields together. They can match only if the field of a
        // type 3 page is handed out in local byte order.
        EXPECT_EQ(memcmp(fimEntryField(local, 0), fimEntryField(foreign, 0), 16), 0) << n;
        n++;
        for (fimIndexDesc *d : {local, foreign}) {
            // Stepping to the next leaf leaves the old page pinned, and releasing it falls to the
            // caller. The page is remembered before the step and unpinned only if the current page
            // changed, since otherwise the scan still stands on it.
            fsmBC *before = d->curPage;
            int r = fimNextIObj(d);
            if (d->curPage != before) fimPgUnpin(before);
            (d == local ? r0 : r1) = r;
        }
    }
    EXPECT_EQ(r0, fimPositionSet);
    EXPECT_EQ(r1, fimPositionSet);
    EXPECT_EQ(n, keys.size());
    fimUnpinDesc(local);
    fimUnpinDesc(foreign);
}

}  // namespace
