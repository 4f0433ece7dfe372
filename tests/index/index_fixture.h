// A database file with one container (kOc) open for update in a
// transaction (ContainerFile), and helpers to open user indexes built from
// key-field definitions, catalog-shaped trees, and to walk and check trees.
#ifndef FV_TESTS_INDEX_FIXTURE_H
#define FV_TESTS_INDEX_FIXTURE_H

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cont_fixture.h"
#include "index/fim_btree.h"
#include "index/fim_cat.h"
#include "index/fim_cmp.h"
#include "index/fim_key.h"
#include "index/fim_page.h"
#include "index/fim_session.h"
#include "storage/format/fsm_ocrec.h"
#include "storage/containers/fsm_ocset.h"
#include "storage/pages/fsm_pageconv.h"
#include "captured_output.h"

class IndexFile : public ContainerFile {
protected:
    static constexpr uint16_t kOc = 10;

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ContainerFile::SetUp());
        pOc = create(kOc, 10, 50, 0);
        ASSERT_NE(pOc, nullptr);
    }
    void TearDown() override {
        for (fimIndexDesc *d : open_) fimCloseIndex(d);
        open_.clear();
        ContainerFile::TearDown();
    }

    // A user index over the given key fields in kOc (each field's member
    // offset is a placeholder: no objects are read), with its tree created.
    fimIndexDesc *userIndex(std::vector<fimKeyFieldDef> keys, bool unique, uint16_t slot = 1,
                            bool withOidTree = false) {
        keys_.push_back(keys);
        fimIndexDef def{};
        def.fileDesc = fd;
        def.database = kDb;
        def.container = kOc;
        def.unique = unique;
        def.scope = 5;
        def.classType = 5000;
        def.shapeType = 4100;
        def.nKeys = uint32_t(keys_.back().size());
        def.keys = keys_.back().data();
        defs_.push_back(def);
        const fsmOID id{kDb, kOc, 77, slot};
        fimIndexDesc *d = nullptr;
        auto build = [](fimICB *icb, const void *src) {
            return fimBuildIndexShape(icb, static_cast<const fimIndexDef *>(src));
        };
        if (fimOpenBT(&id, fimModeUpdate, 0, build, &defs_.back(), &d) != fimSuccess)
            return nullptr;
        open_.push_back(d);
        if (d->icb->shape->root == 0) {
            EXPECT_EQ(fimCreateBTree(d, 0), fimSuccess);
        }
        if (withOidTree) {
            auto buildOid = [](fimICB *icb, const void *src) {
                return fimDefSecondBTreeShape(icb, static_cast<const fimIndexDef *>(src));
            };
            fimIndexDesc *o = nullptr;
            EXPECT_EQ(fimOpenBT(&id, fimModeUpdate, 1, buildOid, &defs_.back(), &o), fimSuccess);
            EXPECT_EQ(fimCreateBTree(o, 0), fimSuccess);
            d->oidDesc = o;
        }
        return d;
    }
    static fimKeyFieldDef u32Key() { return {5000, fimKeyUint32, 4, 8, 1}; }

    // A tree of a catalog's shape in kOc (the index manager's catalog shapes
    // over a container of the test's choosing).
    fimIndexDesc *catalogTree(int which, uint16_t slot = 9) {
        const fsmOID id{0, 0, 1, slot};
        fimIndexDesc *d = nullptr;
        auto build = [](fimICB *icb, const void *src) {
            return fimDefICatShape(icb, int(reinterpret_cast<intptr_t>(src)));
        };
        if (fimOpenBT(&id, fimModeUpdate, 0, build, reinterpret_cast<const void *>(intptr_t(which)),
                      &d) != fimSuccess)
            return nullptr;
        open_.push_back(d);
        fimIShape *s = d->icb->shape;
        s->fileDesc = fd;
        s->database = kDb;
        s->container = kOc;
        d->pOc = pOc;
        EXPECT_EQ(fimCreateBTree(d, 0), fimSuccess);
        return d;
    }

    // A second descriptor of the same index.
    fimIndexDesc *openAgain(fimIndexDesc *d) {
        fimIndexDesc *d2 = nullptr;
        if (fimOpenBT(&d->icb->indexId, fimModeUpdate, (d->icb->flags & fimIcbOidTree) != 0,
                      nullptr, nullptr, &d2) != fimSuccess)
            return nullptr;
        d2->pOc = d->pOc;
        open_.push_back(d2);
        return d2;
    }

    int insertU32(fimIndexDesc *d, uint32_t key, uint32_t value) {
        fimSetKeyData(d, 0, fimOpEQ, &key);
        fimSetKeyData(d, 1, fimOpEQ, &value);
        return fimNewIObj(d);
    }
    int insertCat16(fimIndexDesc *d, uint16_t key, uint32_t value) {
        fimSetKeyData(d, 0, fimOpEQ, &key);
        fimSetKeyData(d, 1, fimOpEQ, &value);
        return fimNewIObj(d);
    }
    // A user-index entry: key fields set by the caller, the identifier here.
    int insertUser(fimIndexDesc *d, const fsmOID &oid) {
        const int oidField = d->icb->shape->nFields - 2;
        fimSetKeyData(d, oidField, fimOpEQ, &oid);
        return fimNewIObj(d);
    }
    static fsmOID oidOf(uint32_t n) {
        return fsmOID{kDb, 20, uint16_t(n >> 8), uint16_t(n & 0xFF)};
    }

    // The pinned buffer of a tree page (the caller unpins it).
    fsmBC *page(fimIndexDesc *d, uint32_t number) { return fimGetPage(d, number, fimPgRead); }
    template <typename F> auto onPage(fimIndexDesc *d, uint32_t number, F f) {
        fsmBC *b = page(d, number);
        EXPECT_NE(b, nullptr);
        auto r = f(b->pgp);
        fimPgUnpin(b);
        return r;
    }
    static uint16_t count(const uint8_t *p) { return fimPgGet16(p, fimPgCount); }
    static uint8_t level(const uint8_t *p) { return p[fimPgLevel]; }
    static uint32_t nextPg(const uint8_t *p) { return fimPgGet32(p, fimPgNext); }

    // The pages met walking next from the root.
    std::vector<uint32_t> chain(fimIndexDesc *d) {
        std::vector<uint32_t> out;
        for (uint32_t p = d->icb->shape->root; p != 0 && out.size() < 100000;
             p = onPage(d, p, [](const uint8_t *b) { return nextPg(b); }))
            out.push_back(p);
        return out;
    }
    // The keys (field 0 as u32) of every leaf entry in chain order.
    std::vector<uint32_t> leafKeysU32(fimIndexDesc *d) {
        std::vector<uint32_t> out;
        int r = fimLinSrchBTree(d, 0);
        while (r == fimSuccess) {
            out.push_back(fimGetUint32(fimEntryField(d, 0)));
            fsmBC *before = d->curPage;
            r = fimNextIObj(d);
            if (d->curPage != before) fimPgUnpin(before);
        }
        EXPECT_EQ(r, fimPositionSet);
        fimUnpinDesc(d);
        return out;
    }
    // What the checker prints.
    std::string check(fimIndexDesc *d, const char *answers = "yyyyyyyyyy") {
        char *buf = nullptr;
        size_t len = 0;
        FILE *out = open_memstream(&buf, &len);
        FILE *in = fmemopen(const_cast<char *>(answers), strlen(answers), "r");
        EXPECT_EQ(fimCheckIndexTo(d, out, in), fimSuccess);
        fclose(in);
        fclose(out);
        std::string s(buf, len);
        free(buf);
        return s;
    }
    std::string pinnedReport() { return fvtest::captured(fimCheckIndexPagesTo); }
    // Writes the container's pages (the stand-in transactions' commit) and
    // opens it again for update; descriptors are rebound.
    void commitContainer() {
        for (fimIndexDesc *d : open_) fimUnpinDesc(d);
        ASSERT_EQ(fsmCloseOcForce(kDb, kOc, 1, ws), fsmOK);
        ASSERT_EQ(fsmOpenOcPhysical(fd, kOc, kDb, kOc, fsmOcUpdate), fsmOK);
        pOc = fsmFindOcHash(kDb, kOc);
        ASSERT_NE(pOc, nullptr);
        for (fimIndexDesc *d : open_) {
            d->pOc = pOc;
            if (d->oidDesc) d->oidDesc->pOc = pOc;
        }
    }

    xfsmOc *pOc = nullptr;

private:
    std::vector<fimIndexDesc *> open_;
    std::vector<std::vector<fimKeyFieldDef>> keys_{};
    std::vector<fimIndexDef> defs_{};
};

#endif
