// Keyed and named objects: key folding, hash pages, lookups along the
// chain (also past overflow pages and for large keyed objects), prefixes of
// named objects, the key-length limit, and stored map versions found along
// a root chain.
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "obj_fixture.h"
#include "storage/pages/fsm_fetch.h"
#include "storage/objects/fsm_key.h"
#include "storage/format/fsm_keyidx.h"

using ::testing::ElementsAre;

namespace objtest {
namespace {

TEST(FoldKey, Table) {
    const uint16_t u16[] = {1, 2};
    const uint32_t u32[] = {3, 4};
    const uint32_t u64[] = {5, 0xFFFF, 6, 0xFFFF};  // only the first word of each counts
    const int16_t s16[] = {-1, 3};
    struct Case {
        const void *key;
        int length;
        int type;
        uint32_t hash;
    };
    const std::vector<Case> cases = {
        {"abc", 3, fsmKeyChars, 1577058u},
        {"", 0, fsmKeyChars, 0u},
        {"\xff", 1, fsmKeyChars, 0xFFFFFFFFu},  // bytes are signed
        {u16, 4, fsmKeyU16, 1u * 255 + 2},
        {u16, 3, fsmKeyU16, 1u},  // an odd last byte is ignored
        {u32, 4 * 2, fsmKeyU32, 3u * 127 + 4},
        {u32, 7, fsmKeyU32, 3u},  // a short tail is ignored
        {u32, 7, fsmKeyS32, 3u},
        {u64, 16, fsmKeyU64, 5u * 127 + 6},
        {u64, 16, fsmKeyS64, 5u * 127 + 6},
        {s16, 4, fsmKeyS16, uint32_t(-1) * 2u + 3u},
    };
    for (const Case &c : cases) {
        int error = 0;
        EXPECT_EQ(fold_key(c.key, c.length, c.type, &error), c.hash) << c.type << "/" << c.length;
        EXPECT_EQ(error, 0);
    }
    // The prefix of a named key is added to the fold of the name.
    const uint8_t named[] = {7, 0, 0, 0, 'a', 'b', 'c'};
    int error = 0;
    EXPECT_EQ(fsmHashKey(fsmNamedKind, named, 7, fsmKeyChars, &error), 1577058u + 7);
    EXPECT_EQ(fsmHashKey(fsmKeyedKind, "abc", 3, fsmKeyChars, &error), 1577058u);
    // The empty key lands on hash page 1.
    EXPECT_EQ(fsmHashPage(0, 5, 3), 1u);
    EXPECT_EQ(fsmHashPage(1577058u, 7, 2), (1577058u / 2) % 7 + 1);
}

// A named key as the index hashes it: the prefix word, then the name.
std::string namedKey(uint32_t prefix, const std::string &name) {
    std::string key(4, '\0');
    memcpy(&key[0], &prefix, 4);
    return key + name;
}

// The index of a container whose names are made as the name module makes
// them: per name a name record (scope word, length byte, name, the named
// object's identifier) and an identifier record (scope word, identifier,
// name), both looked up by their beginning, so the index has a shape for
// each. Whatever the names, no chain of a shape's table may be much longer
// than the mean, or every insertion (which looks for the same entry
// first) and lookup of that chain pays for all of it. The sets are the
// demo's names; names made to share one value of the chains' hash (which
// the index used before); and names with a long common beginning, which
// the identifier shape sees only the beginning of (all the name records
// of "part-00000" to "part-00999" have the same bytes there).
TEST(KeyIndex, ChainsStayNearTheMeanForEveryNameSet) {
    constexpr uint32_t kNames = 40000;
    auto printed = [](const char *format, uint32_t i) {
        char name[300];
        snprintf(name, sizeof name, format, i);
        return std::string(name);
    };
    // Names of two-character blocks, each block one of a pair that folds
    // to the same value (c1 * 127 + c2 == (c1 + 1) * 127 + (c2 - 127)).
    auto sameFold = [](uint32_t i) {
        std::string name;
        for (int bit = 0; bit < 16; bit++)
            name += (i >> bit) & 1 ? std::string("b\x81", 2) : std::string("a\0", 2);
        return name;
    };
    struct NameSet {
        const char *what;
        std::function<std::string(uint32_t)> name;
        uint32_t scope;
    };
    const std::vector<NameSet> sets = {
        {"the demo's part names", [&](uint32_t i) { return printed("part-%05u", i); }, 3},
        {"the demo's names past 100,000",
         [&](uint32_t i) { return printed("part-%05u", 100000 + i * 23); }, 3},
        {"names folding to one value", sameFold, 9},
        {"a long common beginning",
         [&](uint32_t i) { return std::string(200, 'x') + printed("%06u", i); }, 1},
        {"binary names differing in one word",
         [](uint32_t i) {
             std::string name(12, '\0');
             memcpy(&name[8], &i, 4);
             return name;
         },
         0},
    };
    for (const NameSet &set : sets) {
        SCOPED_TRACE(set.what);
        xfsmOc oc{};
        fsmKeyIndex *index = fsmKeyIndexFor(&oc, 2, 1);
        ASSERT_NE(index, nullptr);
        const int nameLength = int(set.name(0).size());
        const int nameShape = fsmKeyIndexAddShape(index, 0, 5 + nameLength, fsmKeyChars);
        const int oidShape = fsmKeyIndexAddShape(index, 0, 12, fsmKeyChars);
        const int shapeLength[2] = {5 + nameLength, 12};
        auto add = [&](const std::string &record, uint16_t page, uint16_t slot) {
            for (int shape : {nameShape, oidShape}) {
                const int length = shapeLength[shape];
                if (int(record.size()) < length) continue;
                ASSERT_TRUE(fsmKeyIndexInsert(index, shape, fsmKeyIndexHash(record.data(), length),
                                              fsmKeyIndexEntry{page, slot, 1}));
            }
        };
        for (uint32_t i = 0; i < kNames; i++) {
            const std::string name = set.name(i);
            const uint16_t oid[4] = {5, 7, uint16_t(100 + i / 50), uint16_t(1 + i % 50)};
            std::string identifier(8, '\0');
            memcpy(&identifier[0], oid, 8);
            const std::string scope = namedKey(set.scope, "");
            ASSERT_NO_FATAL_FAILURE(add(scope + char(name.size()) + name + identifier,
                                        uint16_t(1 + i / 40), uint16_t(1 + i % 40)));
            ASSERT_NO_FATAL_FAILURE(add(scope + identifier + name, uint16_t(2000 + i / 40),
                                        uint16_t(1 + i % 40)));
        }
        for (int shape : {nameShape, oidShape}) {
            size_t longest = 0;
            double mean = 0;
            fsmKeyIndexChains(index, shape, &longest, &mean);
            EXPECT_LE(double(longest), mean + 12) << "shape " << shapeLength[shape];
        }
        fsmKeyIndexDrop(&oc);
    }
}

// Entries of one hash value (objects whose bytes in a shape are the same)
// are found, kept once each and erased one by one, in any order.
TEST(KeyIndex, EntriesSharingAValueAreKeptFoundAndErasedOneByOne) {
    xfsmOc oc{};
    fsmKeyIndex *index = fsmKeyIndexFor(&oc, 2, 1);
    ASSERT_NE(index, nullptr);
    const int shape = fsmKeyIndexAddShape(index, 0, 8, fsmKeyChars);
    constexpr uint32_t kShared = 7, kOther = 9;
    auto entry = [](int i) { return fsmKeyIndexEntry{uint16_t(3 + i), uint16_t(i % 5 + 1), 2}; };
    auto count = [&](uint32_t hash) {
        fsmKeyIndexEntry found[fsmKeyIndexMaxFound];
        return fsmKeyIndexFind(index, shape, hash, found, fsmKeyIndexMaxFound);
    };
    for (int i = 0; i < 3000; i++) {
        ASSERT_TRUE(fsmKeyIndexInsert(index, shape, kShared, entry(i)));
        ASSERT_TRUE(fsmKeyIndexInsert(index, shape, kShared, entry(i)));  // kept once
    }
    ASSERT_TRUE(fsmKeyIndexInsert(index, shape, kOther, entry(0)));
    EXPECT_EQ(count(kShared), 3000);
    EXPECT_EQ(count(kOther), 1);
    // Erased from the middle, the end and the start, until one is left,
    // which the lookup then gives.
    std::vector<int> order;
    for (int i = 1; i < 3000; i++) order.push_back(i);
    std::mt19937 rng(5);
    std::shuffle(order.begin(), order.end(), rng);
    for (size_t k = 0; k < order.size(); k++) {
        fsmKeyIndexErase(index, shape, kShared, entry(order[k]));
        fsmKeyIndexErase(index, shape, kShared, entry(order[k]));  // gone already: nothing
        ASSERT_EQ(count(kShared), int(3000 - 1 - k));
    }
    fsmKeyIndexEntry found[fsmKeyIndexMaxFound];
    ASSERT_EQ(fsmKeyIndexFind(index, shape, kShared, found, fsmKeyIndexMaxFound), 1);
    EXPECT_EQ(found[0].page, entry(0).page);
    EXPECT_EQ(found[0].slot, entry(0).slot);
    // Several again, then none.
    ASSERT_TRUE(fsmKeyIndexInsert(index, shape, kShared, entry(1)));
    EXPECT_EQ(count(kShared), 2);
    fsmKeyIndexErase(index, shape, kShared, entry(0));
    fsmKeyIndexErase(index, shape, kShared, entry(1));
    EXPECT_EQ(count(kShared), 0);
    EXPECT_EQ(count(kOther), 1);
    // The hash reads every byte, and the length.
    const std::string a = namedKey(1, "abcdefghijk"), b = namedKey(1, "abcdefghijl");
    EXPECT_NE(fsmKeyIndexHash(a.data(), int(a.size())), fsmKeyIndexHash(b.data(), int(b.size())));
    const std::string zeros(16, '\0');
    EXPECT_NE(fsmKeyIndexHash(zeros.data(), 15), fsmKeyIndexHash(zeros.data(), 16));
    fsmKeyIndexDrop(&oc);
}

class Keyed : public ObjSession {
protected:
    void SetUp() override {
        hashPages = 3;
        ObjSession::SetUp();
    }
    // A keyed object whose key (chars) lies at offset 8.
    fsmResult createKeyed(const std::string &key, int length = 64, uint8_t kind = fsmKeyedKind,
                          fsmHandle *out = nullptr) {
        std::vector<uint8_t> data(size_t(length), 0);
        memcpy(&data[8], key.data(), key.size());
        fsmHandle h{};
        const fsmResult r = fsmCreateHash(kind, data.data(), length, &h, dbOc(), 0, nullptr,
                                          int(key.size()), 8, fsmKeyChars);
        if (out != nullptr) {
            *out = h;
        } else if (r == fsmOK) {
            EXPECT_EQ(fsmCloseVar(&h, 1, ws), fsmOK);
        }
        return r;
    }
    fsmResult lookup(const std::string &key, fsmHandle *h, uint8_t kind = fsmKeyedKind) {
        return fsmOpenHash(kOc, kDb, key.data(), int(key.size()), h, fsmObjRead, 8, fsmKeyChars,
                           kind, nullptr, 0);
    }
    static std::string named(uint32_t prefix, const std::string &name) {
        std::string k(4, '\0');
        memcpy(&k[0], &prefix, 4);
        return k + name;
    }
};

TEST_F(Keyed, CreatedObjectIsFoundOnItsHashPage) {
    fsmHandle made{};
    ASSERT_EQ(createKeyed("abc", 64, fsmKeyedKind, &made), fsmOK);
    EXPECT_EQ(made.pBc->lPage, fsmHashPage(1577058u, 3, 1));
    EXPECT_EQ(fsmHanType(&made), fsmKeyedKind);
    ASSERT_EQ(fsmCloseVar(&made, 1, ws), fsmOK);

    fsmHandle h{};
    ASSERT_EQ(lookup("abc", &h), fsmOK);
    EXPECT_EQ(h.pObject, made.pObject);
    EXPECT_EQ(h.pBc->pinCount, 1);
    fsmHandle again{};
    EXPECT_EQ(lookup("abc", &again), fsmNotFound);  // already open
    EXPECT_EQ(h.pBc->pinCount, 1);
    EXPECT_EQ(fsmCloseVar(&h, 1, ws), fsmOK);
    EXPECT_EQ(lookup("abd", &h), fsmFailure);
    EXPECT_EQ(h.pBc, nullptr);
    EXPECT_EQ(ws->stats.keyedLookups, 3u);
    EXPECT_TRUE(signalled().empty());
}

TEST_F(Keyed, EmptyKeyLandsOnHashPage1) {
    fsmHandle h{};
    ASSERT_EQ(createKeyed("", 64, fsmKeyedKind, &h), fsmOK);
    EXPECT_EQ(h.pBc->lPage, 1u);
    EXPECT_EQ(fsmCloseVar(&h, 1, ws), fsmOK);
    ASSERT_EQ(lookup("", &h), fsmOK);
    EXPECT_EQ(h.pBc->lPage, 1u);
    EXPECT_EQ(fsmCloseVar(&h, 1, ws), fsmOK);
}

TEST_F(Keyed, LookupOnHashPageNeverMadeAnswersZeroSilently) {
    fsmHandle h{};
    EXPECT_EQ(lookup("nothing", &h), fsmFailure);
    EXPECT_TRUE(signalled().empty());
    EXPECT_EQ(oc->pvmap->lPages, 3u);
    for (uint32_t l = 1; l <= 3; l++) EXPECT_EQ(oc->pvmap->entries[l], 0u);
}

TEST_F(Keyed, SameNameUnderDifferentPrefixesNeverMatches) {
    ASSERT_EQ(createKeyed(named(1, "name"), 64, fsmNamedKind), fsmOK);
    ASSERT_EQ(createKeyed(named(2, "name"), 64, fsmNamedKind), fsmOK);
    fsmHandle a{}, b{}, c{};
    ASSERT_EQ(lookup(named(1, "name"), &a, fsmNamedKind), fsmOK);
    ASSERT_EQ(lookup(named(2, "name"), &b, fsmNamedKind), fsmOK);
    EXPECT_NE(a.pObject, b.pObject);
    EXPECT_EQ(lookup(named(3, "name"), &c, fsmNamedKind), fsmFailure);
    // A keyed lookup of the same bytes does not find the named objects.
    EXPECT_EQ(lookup(named(1, "name"), &c, fsmKeyedKind), fsmFailure);
    EXPECT_EQ(fsmCloseVar(&a, 1, ws), fsmOK);
    EXPECT_EQ(fsmCloseVar(&b, 1, ws), fsmOK);
    EXPECT_TRUE(signalled().empty());
}

// The name index against the chain walk. Named objects of random keys
// (names of three lengths, so three key shapes; some keys made twice) are
// created and deleted on three hash pages, large enough that chains run
// over overflow pages and emptied pages leave them. After every step a
// lookup, which the index answers once it is filled, opens the object the
// walk of the key's chain finds first, or nothing when the walk finds
// nothing.
TEST_F(Keyed, NamedLookupsFindWhatTheChainWalkFinds) {
    const unsigned seed = 52;
    std::printf("NamedLookupsFindWhatTheChainWalkFinds: seed %u\n", seed);
    std::mt19937 random(seed);
    auto pick = [&](size_t n) { return size_t(random() % n); };
    std::vector<std::string> keys;
    for (int i = 0; i < 120; i++) {
        std::string name;
        const size_t length = size_t(3 + 4 * (i % 3));
        for (size_t c = 0; c < length; c++) name += char('a' + pick(3));
        keys.push_back(named(uint32_t(i % 2), name));
    }
    // The object the walk of the key's chain finds first: {page, slot}, or
    // {0, 0}.
    auto walk = [&](const std::string &key) -> std::pair<uint32_t, int> {
        int error = 0;
        const uint32_t hash = fsmHashKey(fsmNamedKind, key.data(), int(key.size()), fsmKeyChars,
                                         &error);
        const uint32_t page = fsmHashPage(hash, oc->ocDisk.hashPages, oc->ocDisk.hashDivisor);
        if (page > oc->pvmap->lPages || (oc->pvmap->entries[page] & fsmVmapPageMask) == 0)
            return {0, 0};
        fsmBC *start = fsmGetAnyPage(oc->fileDesc, page, fsmFetchRead, oc, fsmKindAny, kOc, ws);
        EXPECT_NE(start, nullptr);
        if (start == nullptr) return {0, 0};
        fsmBC *b = start;
        int slot = 1;
        void *object = nullptr;
        std::pair<uint32_t, int> found{0, 0};
        if (fsmMatchKey(&b, &slot, key.data(), int(key.size()), 8, 8, &object, fsmKeyChars,
                        fsmNamedKind, nullptr, 0, kOc, ws) == fsmOK)
            found = {b->lPage, slot};
        fsmObjUnpin(start);
        return found;
    };
    auto check = [&](int step, const std::string &key) {
        const std::pair<uint32_t, int> expected = walk(key);
        fsmHandle h{};
        const fsmResult r = lookup(key, &h, fsmNamedKind);
        std::pair<uint32_t, int> got{0, 0};
        if (r == fsmOK) {
            got = {h.pBc->lPage, h.slot};
            EXPECT_EQ(fsmCloseVar(&h, 1, ws), fsmOK);
        } else {
            EXPECT_EQ(r, fsmFailure) << "step " << step;
        }
        ASSERT_EQ(got, expected) << "step " << step << " key " << key.substr(4);
    };
    const int lengths[] = {64, 300, 900};
    for (int step = 0; step < 3000; step++) {
        const std::string &key = keys[pick(keys.size())];
        if (pick(10) < 6) {
            ASSERT_EQ(createKeyed(key, lengths[pick(3)], fsmNamedKind), fsmOK) << step;
        } else {
            fsmHandle h{};
            if (fsmOpenHash(kOc, kDb, key.data(), int(key.size()), &h, fsmObjUpdate, 8, fsmKeyChars,
                            fsmNamedKind, nullptr, 0) == fsmOK) {
                ASSERT_EQ(fsmDeleteVar(&h, 1), fsmOK) << step;
            }
        }
        for (int i = 0; i < 3; i++) ASSERT_NO_FATAL_FAILURE(check(step, keys[pick(keys.size())]));
    }
    // Without deletions (which may unlink pages and drop the index) the
    // index fills every shape and answers the lookups.
    for (int round = 0; round < 2; round++)
        for (const std::string &key : keys) ASSERT_NO_FATAL_FAILURE(check(-1, key));
    const fsmKeyIndex *index = fsmKeyIndexIfAny(oc);
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(fsmKeyIndexShapeCount(index), 3);
    EXPECT_TRUE(pagesCheckClean());
    EXPECT_TRUE(signalled().empty());
}

TEST_F(Keyed, KeyOf491BytesIsRefusedForEveryKind) {
    const std::string longest(fsmKeyBufferSize, 'k');
    const std::string tooLong(fsmKeyBufferSize + 1, 'k');
    for (uint8_t kind : {uint8_t(fsmKeyedKind), uint8_t(fsmNamedKind)}) {
        signalled().clear();
        fsmHandle h{};
        EXPECT_EQ(createKeyed(tooLong, 600, kind), fsmFailure);
        EXPECT_EQ(lookup(tooLong, &h, kind), fsmFailure);
        EXPECT_THAT(numbers(), ElementsAre(fsmMsgAssert, fsmMsgAssert));
        ws->internalErrorLatch = 0;
    }
    signalled().clear();
    ASSERT_EQ(createKeyed(longest, 600), fsmOK);
    fsmHandle h{};
    ASSERT_EQ(lookup(longest, &h), fsmOK);
    EXPECT_EQ(fsmCloseVar(&h, 1, ws), fsmOK);
    EXPECT_TRUE(signalled().empty());
}

TEST_F(Keyed, FullHashPageOverflowsIntoItsChain) {
    // One hash page: every key lands on page 1; 40 objects of 1000 bytes
    // need several pages.
    oc->ocDisk.hashPages = 1;
    oc->pvmap->lPages = 1;
    for (int i = 0; i < 40; i++) ASSERT_EQ(createKeyed("key" + std::to_string(i), 1000), fsmOK);
    fsmBC *head = fsmBufferLookup(1, oc, fsmLookupSmall, ws);
    ASSERT_NE(head, nullptr);
    EXPECT_NE(pg(head)->nextPage, 0u);
    for (int i = 39; i >= 0; i--) {
        fsmHandle h{};
        ASSERT_EQ(lookup("key" + std::to_string(i), &h), fsmOK) << i;
        EXPECT_EQ(memcmp(static_cast<uint8_t *>(h.pObject) + 8, ("key" + std::to_string(i)).data(),
                         4),
                  0);
        EXPECT_EQ(fsmCloseVar(&h, 1, ws), fsmOK);
    }
    EXPECT_GT(ws->stats.hashOverflows, 0u);
    EXPECT_TRUE(pagesCheckClean());
    EXPECT_TRUE(signalled().empty());
}

// New pages join a chain right behind its hash page, so each page that
// fills sends the next creation down the pages filled before it. The chain
// here (one hash page, 8 objects of 1000 bytes per page, 100 pages) is
// longer than the cache, as a container's chains are once it holds many
// names: the pages fetched per creation must not grow with it. A deletion
// on a page far down the chain must still give its room to the next object.
TEST_F(Keyed, CreationOnALongChainFetchesAFewPagesAndReusesFreedRoom) {
    oc->ocDisk.hashPages = 1;
    oc->pvmap->lPages = 1;
    auto fetched = [&] { return ws->stats.cacheHits + ws->stats.diskReads; };
    auto pageOfKey = [&](const std::string &key) {
        fsmHandle h{};
        EXPECT_EQ(lookup(key, &h), fsmOK) << key;
        const uint32_t page = h.pBc != nullptr ? h.pBc->lPage : 0;
        if (h.pBc != nullptr) {
            EXPECT_EQ(fsmCloseVar(&h, 1, ws), fsmOK);
        }
        return page;
    };
    uint32_t most = 0;
    for (int i = 0; i < 800; i++) {
        const uint32_t before = fetched();
        ASSERT_EQ(createKeyed("key" + std::to_string(i), 1000), fsmOK) << i;
        most = std::max(most, fetched() - before);
    }
    EXPECT_LE(most, 4u);
    const uint16_t pages = oc->pvmap->lPages;
    EXPECT_GE(pages, 100u);

    // "key10" is on the first page made behind the hash page, now the
    // chain's last: its room goes to the next object.
    const uint32_t farPage = pageOfKey("key10");
    fsmHandle h{};
    ASSERT_EQ(lookup("key10", &h), fsmOK);
    ASSERT_EQ(fsmDeleteVar(&h, 1), fsmOK);
    ASSERT_EQ(createKeyed("again", 1000), fsmOK);
    EXPECT_EQ(pageOfKey("again"), farPage);
    EXPECT_EQ(oc->pvmap->lPages, pages);
    for (int i = 0; i < 800; i += 37) {
        if (i != 10) {
            EXPECT_NE(pageOfKey("key" + std::to_string(i)), 0u) << i;
        }
    }
    EXPECT_TRUE(pagesCheckClean());
    EXPECT_TRUE(signalled().empty());
}

TEST_F(Keyed, LargeKeyedObjectIsLinkedIntoTheChain) {
    oc->ocDisk.hashPages = 1;
    oc->pvmap->lPages = 1;
    ASSERT_EQ(createKeyed("small", 100), fsmOK);
    fsmHandle big{};
    ASSERT_EQ(createKeyed("big", 20000, fsmKeyedKind, &big), fsmOK);
    EXPECT_EQ(big.slot, 0);
    ASSERT_EQ(fsmCloseVar(&big, 1, ws), fsmOK);
    fsmHandle h{};
    ASSERT_EQ(lookup("big", &h), fsmOK);
    EXPECT_EQ(h.slot, 0);
    EXPECT_EQ(fsmHanObjSize(&h), 20000);
    EXPECT_EQ(fsmCloseVar(&h, 1, ws), fsmOK);
    ASSERT_EQ(lookup("small", &h), fsmOK);
    EXPECT_EQ(fsmCloseVar(&h, 1, ws), fsmOK);
    EXPECT_TRUE(signalled().empty());
}

TEST_F(Keyed, ContainerWithoutHashPagesRefuses) {
    oc->ocDisk.hashPages = 0;
    fsmHandle h{};
    EXPECT_EQ(createKeyed("x"), fsmFailure);
    EXPECT_EQ(lookup("x", &h), fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(fsmMsgNoHashPages, fsmMsgNoHashPages));
}

TEST_F(Keyed, UnhashableKeyTypeIsRefused) {
    fsmHandle h{};
    const float f = 1.0f;
    EXPECT_EQ(fsmOpenHash(kOc, kDb, &f, 4, &h, fsmObjRead, 8, 7, fsmKeyedKind, nullptr, 0),
              fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(fsmMsgKeyType));
    signalled().clear();
    uint8_t out[4];
    EXPECT_EQ(fsmConvKey(&f, out, 23, 3, 4, 7), fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(fsmMsgKeyConvType));
}

// Stored map versions: objects whose first words are {vNum, updateTS},
// from slot 2 of the root page on.
TEST_F(Keyed, BestMapByVersionOrTimestamp) {
    fsmHandle root = create(16);  // slot 1: stands for the root record
    fsmBC *rb = root.pBc;
    const uint32_t versions[][2] = {{1, 10}, {3, 30}, {2, 20}, {4, 40}};
    for (auto &v : versions) {
        fsmHandle h{};
        ASSERT_EQ(fsmCreateVar(1, v, 8, &h, dbOc(), near(uint16_t(rb->lPage), 1), 0, 1, ws), fsmOK);
        ASSERT_EQ(h.pBc, rb);
        ASSERT_EQ(fsmCloseVar(&h, 1, ws), fsmOK);
    }
    int slot = 0;
    fsmBC *out = nullptr;
    uint32_t vNum = 0;
    ASSERT_EQ(fsmFindBestMap(rb, 2, 0, &slot, &out, &vNum, kOc, ws), fsmOK);
    EXPECT_EQ(slot, 4);
    EXPECT_EQ(out, rb);
    ASSERT_EQ(fsmFindBestMap(rb, 0, 35, &slot, &out, &vNum, kOc, ws), fsmOK);
    EXPECT_EQ(vNum, 3u);
    EXPECT_EQ(slot, 3);
    EXPECT_EQ(fsmFindBestVNum(rb, 100, &vNum, kOc, ws), fsmOK);
    EXPECT_EQ(vNum, 4u);
    EXPECT_EQ(fsmFindBestMap(rb, 9, 0, &slot, &out, &vNum, kOc, ws), fsmFailure);
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(signalled().empty());

    EXPECT_EQ(fsmFindBestMap(rb, 2, 35, &slot, &out, &vNum, kOc, ws), fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(fsmMsgAssert));
    EXPECT_EQ(ws->internalErrorLatch, 1);
    ws->internalErrorLatch = 0;
    EXPECT_EQ(fsmCloseVar(&root, 1, ws), fsmOK);
}

}  // namespace
}  // namespace objtest
