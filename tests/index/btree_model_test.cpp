// The B-tree against a model: thousands of random insertions, deletions,
// look-ups and range scans on a unique user index with its identifier tree,
// checked step by step against a std::map. 512-byte pages and 40-byte keys
// hold nine entries to a leaf, so leaves split, trees grow, emptied leaves
// leave the chain and the root shrinks again all through the run; the
// container is written and opened again (the fixture's commit) every so
// many steps and the whole tree compared after each. The first divergence
// is reported with its step and the seed.
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "index_fixture.h"
#include "transactions/fsm_recover.h"
#include "transactions/fsm_tran.h"

namespace {

using ::testing::HasSubstr;

class BtreeModel : public IndexFile {
protected:
    static constexpr int kKeyWidth = 40;
    static constexpr uint32_t kKeySpace = 1500;

    BtreeModel() { pageSize = 512; }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(IndexFile::SetUp());
        d = userIndex({{5000, fimKeyFixed16, kKeyWidth, 8, 1}}, true, 1, true);
        ASSERT_NE(d, nullptr);
        o = d->oidDesc;
        ASSERT_NE(o, nullptr);
    }

    // Keys of one length, so that their order is the strings' order.
    static std::string keyOf(uint32_t n) {
        char text[kKeyWidth + 1];
        snprintf(text, sizeof text, "key-%06u-%s", n, "abcdefghijklmnopqrstuvwxy");
        return text;
    }
    // The entry's key and identifier; the identifier's slot and page say n.
    static std::string entryKey(const uint8_t *entry) {
        return std::string(reinterpret_cast<const char *>(entry),
                           strnlen(reinterpret_cast<const char *>(entry), kKeyWidth));
    }
    // The search key keeps a pointer to a string value: it is kept here.
    void setKey(const std::string &k) {
        keyText_ = k;
        fimSetKeyData(d, 0, fimOpEQ, keyText_.c_str());
    }

    // 2000 inserted, 2001 present already (nothing changes), 0.
    int insert(uint32_t n) {
        const std::string k = keyOf(n);
        setKey(k);
        const fsmOID oid = oidOf(n);
        const int r = insertUser(d, oid);
        if (r != fimSuccess) return r;
        fimSetSrchKey2nd(o, &oid, d->path[0].page);
        return fimNewIObj(o) == fimSuccess ? fimSuccess : 0;
    }
    // True when the entry was there.
    bool remove(uint32_t n) {
        const std::string k = keyOf(n);
        setKey(k);
        signalled().clear();
        const int r = fimDelIObj(d);
        EXPECT_NE(r, 0);
        const bool absent = !signalled().empty() &&
                            signalled().back().number == fomMsgIdxObjectNotFound;
        signalled().clear();
        if (absent) return false;
        const fsmOID oid = oidOf(n);
        fimSetSrchKey2nd(o, &oid, 0);
        EXPECT_NE(fimDelIObj(o), 0);
        EXPECT_TRUE(signalled().empty());
        return true;
    }
    // The entries from the first key not less than n, at most `limit`, as
    // {key, identifier's number}.
    std::vector<std::pair<std::string, uint32_t>> scan(uint32_t n, size_t limit) {
        std::vector<std::pair<std::string, uint32_t>> out;
        setKey(keyOf(n));
        int r = fimSrchBTree(d, 0);
        if (r == fimPositionSet && d->path[0].position < uint32_t(count(d->curPage->pgp))) {
            // Positioned before an entry that is not converted: read it in place.
            const uint8_t *e = d->curEntry;
            fsmOID oid;
            fimConvertoid(e + kKeyWidth, &oid, d->curPage->pgp[fimPgMachType], fsmLocalMachType);
            out.push_back({entryKey(e), uint32_t(oid.page) << 8 | oid.slot});
        } else if (r == fimSuccess) {
            const fsmOID oid = fimGetOID(d);
            out.push_back({entryKey(static_cast<const uint8_t *>(fimEntryField(d, 0))),
                           uint32_t(oid.page) << 8 | oid.slot});
        }
        while (r != 0 && out.size() < limit) {
            fsmBC *before = d->curPage;
            r = fimNextIObj(d);
            if (d->curPage != before) fimPgUnpin(before);
            if (r != fimSuccess) break;
            const fsmOID oid = fimGetOID(d);
            out.push_back({entryKey(static_cast<const uint8_t *>(fimEntryField(d, 0))),
                           uint32_t(oid.page) << 8 | oid.slot});
        }
        EXPECT_NE(r, 0);
        fimUnpinDesc(d);
        return out;
    }
    std::vector<std::pair<std::string, uint32_t>> expected(const std::map<std::string, uint32_t> &m,
                                                           uint32_t n, size_t limit) {
        std::vector<std::pair<std::string, uint32_t>> out;
        for (auto it = m.lower_bound(keyOf(n)); it != m.end() && out.size() < limit; ++it)
            out.push_back(*it);
        return out;
    }
    // The whole tree: every entry in order, the identifier tree naming the
    // leaf of each, the checker content, nothing left pinned.
    void checkAll(const std::map<std::string, uint32_t> &m, const std::string &where) {
        ASSERT_EQ(scan(0, m.size() + 1), expected(m, 0, m.size() + 1)) << where;
        std::map<uint32_t, uint32_t> leafOf;  // number -> leaf page
        for (uint32_t p : chain(d))
            onPage(d, p, [&](const uint8_t *b) {
                const int len = d->icb->shape->leafLen;
                if (level(b) == 0)
                    for (int i = 0; i < count(b); i++) {
                        fsmOID oid;
                        fimConvertoid(b + 40 + len * i + kKeyWidth, &oid, b[0], fsmLocalMachType);
                        leafOf[uint32_t(oid.page) << 8 | oid.slot] = p;
                    }
                return 0;
            });
        ASSERT_EQ(leafOf.size(), m.size()) << where;
        for (auto &[k, n] : m) {
            const fsmOID oid = oidOf(n);
            fimSetSrchKey2nd(o, &oid, 0);
            ASSERT_EQ(fimSrchBTree(o, 0), fimSuccess) << where << ": " << k;
            EXPECT_EQ(fimGetUint32(fimEntryField(o, 1)), leafOf[n]) << where << ": " << k;
            fimUnpinDesc(o);
        }
        EXPECT_THAT(check(d), HasSubstr("Congratulations")) << where;
        EXPECT_THAT(check(d), HasSubstr("Total number of Objects = " + std::to_string(m.size())))
            << where;
        EXPECT_THAT(pinnedReport(), HasSubstr("0 index pages pinned")) << where;
    }

    fimIndexDesc *d = nullptr, *o = nullptr;

private:
    std::string keyText_;
};

TEST_F(BtreeModel, InsertsDeletesLookupsAndScansFollowAMapAcrossCommits) {
    const uint32_t seed = 5409;
    const int steps = 10000, commitEvery = 2500;
    std::printf("B-tree model: seed %u, %d steps\n", seed, steps);
    std::mt19937 rng(seed);
    std::map<std::string, uint32_t> model;
    int inserted = 0, duplicates = 0, removed = 0, absent = 0, maxLevel = 0;
    for (int step = 0; step < steps; step++) {
        const uint32_t n = rng() % kKeySpace;
        const std::string k = keyOf(n);
        const uint32_t op = rng() % 10;
        const std::string where = "step " + std::to_string(step) + " seed " + std::to_string(seed);
        if (op < 4 || (op < 6 && model.size() < kKeySpace / 3)) {
            const int r = insert(n);
            const bool fresh = model.emplace(k, n).second;
            ASSERT_EQ(r, fresh ? fimSuccess : fimEnd) << where << ": insert " << k;
            (fresh ? inserted : duplicates)++;
        } else if (op < 7) {
            const bool was = remove(n);
            ASSERT_EQ(was, model.erase(k) == 1) << where << ": delete " << k;
            (was ? removed : absent)++;
        } else if (op < 9) {
            setKey(k);
            const int r = fimSrchBTree(d, 0);
            const auto it = model.find(k);
            ASSERT_EQ(r, it != model.end() ? fimSuccess : fimPositionSet)
                << where << ": look-up " << k;
            if (r == fimSuccess) {
                const fsmOID oid = fimGetOID(d);
                EXPECT_EQ(uint32_t(oid.page) << 8 | oid.slot, n) << where;
            }
            fimUnpinDesc(d);
        } else {
            ASSERT_EQ(scan(n, 12), expected(model, n, 12)) << where << ": scan from " << k;
        }
        ASSERT_TRUE(signalled().empty()) << where << ": " << signalled().front().text;
        if (step % 100 == 0)
            maxLevel = std::max(maxLevel, onPage(d, d->icb->shape->root,
                                                 [](const uint8_t *p) { return int(level(p)); }));
        if ((step + 1) % commitEvery == 0) {
            ASSERT_NO_FATAL_FAILURE(checkAll(model, where + " before the commit"));
            ASSERT_NO_FATAL_FAILURE(commitContainer());
            ASSERT_NO_FATAL_FAILURE(checkAll(model, where + " after the commit"));
        }
    }
    std::printf("inserted %d (refused as present %d), deleted %d (absent %d), levels up to %d\n",
                inserted, duplicates, removed, absent, maxLevel + 1);
    EXPECT_GE(maxLevel, 2);
    EXPECT_GT(removed, 500);
}

// The same on a catalog-shaped tree (which stays open across the end of a
// transaction) through a real commit, then an abort: the abort of a
// transaction that split, grew, emptied and shrank the tree gives back the
// tree as committed, page for page (the tree has no undo of its own).
class BtreeModelAbort : public IndexFile {
protected:
    BtreeModelAbort() { pageSize = 512; }

    int put(fimIndexDesc *c, uint32_t k) { return insertU32(c, k, k ^ 0x5555u); }
    int drop(fimIndexDesc *c, uint32_t k) {
        fimSetKeyData(c, 0, fimOpEQ, &k);
        fimSetKeyData(c, 1, fimOpEQ, nullptr);
        signalled().clear();
        const int r = fimDelIObj(c);
        const bool absent = !signalled().empty() &&
                            signalled().back().number == fomMsgIdxObjectNotFound;
        signalled().clear();
        return r == 0 ? 0 : absent ? fimEnd : fimSuccess;
    }
    // Every entry in order, as {key, value}.
    std::vector<std::pair<uint32_t, uint32_t>> entries(fimIndexDesc *c) {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        int r = fimLinSrchBTree(c, 0);
        while (r == fimSuccess) {
            out.push_back({fimGetUint32(fimEntryField(c, 0)), fimGetUint32(fimEntryField(c, 1))});
            fsmBC *before = c->curPage;
            r = fimNextIObj(c);
            if (c->curPage != before) fimPgUnpin(before);
        }
        EXPECT_EQ(r, fimPositionSet);
        fimUnpinDesc(c);
        return out;
    }
    static std::vector<std::pair<uint32_t, uint32_t>> modelEntries(
        const std::map<uint32_t, uint32_t> &m) {
        return {m.begin(), m.end()};
    }
    // Opens the trees' container again in the transaction now running and
    // binds the tree to it.
    void bind(fimIndexDesc *c) {
        ASSERT_EQ(fsmOpenOcPhysical(fd, kOc, kDb, kOc, fsmOcUpdate), fsmOK);
        pOc = fsmFindOcHash(kDb, kOc);
        ASSERT_NE(pOc, nullptr);
        c->icb->shape->fileDesc = fd;
        c->pOc = pOc;
    }
};

TEST_F(BtreeModelAbort, AnAbortGivesBackTheCommittedTree) {
    const uint32_t seed = 5410;
    std::printf("B-tree abort model: seed %u\n", seed);
    std::mt19937 rng(seed);
    fimIndexDesc *c = catalogTree(fimOMCatalog);
    ASSERT_NE(c, nullptr);
    std::map<uint32_t, uint32_t> model;
    auto randomSteps = [&](int n, std::map<uint32_t, uint32_t> &m, const char *phase) {
        for (int step = 0; step < n; step++) {
            const uint32_t k = rng() % 4000;
            if (rng() % 3 != 0) {
                const bool fresh = m.emplace(k, k ^ 0x5555u).second;
                ASSERT_EQ(put(c, k), fresh ? fimSuccess : fimEnd)
                    << phase << " step " << step << " seed " << seed;
            } else {
                const bool was = m.erase(k) == 1;
                ASSERT_EQ(drop(c, k), was ? fimSuccess : fimEnd)
                    << phase << " step " << step << " seed " << seed;
            }
        }
    };
    ASSERT_NO_FATAL_FAILURE(randomSteps(3000, model, "before the commit"));
    ASSERT_EQ(entries(c), modelEntries(model));
    fimUnpinDesc(c);
    ASSERT_EQ(commit(), fsmOK) << ::testing::PrintToString(numbers());
    // The next transaction writes a journal, which the abort reads.
    journalOn();
    ASSERT_NO_FATAL_FAILURE(begin());
    ASSERT_NO_FATAL_FAILURE(bind(c));
    ASSERT_EQ(entries(c), modelEntries(model));
    const std::vector<uint32_t> committedChain = chain(c);
    const int committedLevel = onPage(c, c->icb->shape->root,
                                      [](const uint8_t *p) { return int(level(p)); });
    // Changes enough to split, grow or shrink and empty leaves, then abort.
    std::map<uint32_t, uint32_t> changed = model;
    ASSERT_NO_FATAL_FAILURE(randomSteps(1500, changed, "in the aborted transaction"));
    for (uint32_t k = 0; k < 4000; k += 2) {
        changed.erase(k);
        ASSERT_NE(drop(c, k), 0);
    }
    ASSERT_EQ(entries(c), modelEntries(changed));
    ASSERT_NE(chain(c), committedChain);
    fimUnpinDesc(c);
    fsmRecoverLists lists{};
    ASSERT_EQ(fsmPreAbort(tran->tranId, fv2PCAbort, &lists), fsmOK)
        << ::testing::PrintToString(numbers());
    fsmLogFreeRecoverLists(&lists);
    ASSERT_EQ(fsmFinishAbortTran(tran->tranId, 0), fsmOK) << ::testing::PrintToString(numbers());
    // The abort freed the file descriptors: the next transaction opens the
    // file and the container again.
    fd = nullptr;
    ASSERT_NO_FATAL_FAILURE(reopen());
    ASSERT_NO_FATAL_FAILURE(bind(c));
    EXPECT_EQ(entries(c), modelEntries(model));
    EXPECT_EQ(chain(c), committedChain);
    EXPECT_EQ(onPage(c, c->icb->shape->root, [](const uint8_t *p) { return int(level(p)); }),
              committedLevel);
    EXPECT_THAT(check(c), HasSubstr("Congratulations"));
    // And the tree goes on from there.
    ASSERT_NO_FATAL_FAILURE(randomSteps(1000, model, "after the abort"));
    EXPECT_EQ(entries(c), modelEntries(model));
}

}  // namespace
