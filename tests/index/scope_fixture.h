// Indexes over objects of a booted federation (tests/support's
// SystemDatabase with an initialised stored schema): two user classes, Item
// and its subclass Sub, laid out for the type manager and described in the
// stored schema (schema "Scopes"), and helpers that make index objects in
// a scope the way the object manager does (index object, key description
// and key fields, the links to the description and to the scope's list
// owner, scope kind and trees' container) and create their trees.
#ifndef FV_TESTS_INDEX_SCOPE_FIXTURE_H
#define FV_TESTS_INDEX_SCOPE_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ftm_entries.h"
#include "schema_fixture.h"
#include "api/fpi_index.h"
#include "index/fim_btree.h"
#include "index/fim_create.h"
#include "index/fim_key.h"
#include "index/fim_obj.h"
#include "index/fim_open.h"
#include "index/fim_page.h"
#include "index/fim_reg.h"
#include "index/fim_session.h"
#include "objects/fom_newdb.h"
#include "objects/fom_obj.h"
#include "objects/fom_ocb.h"
#include "schema/fti_member.h"
#include "storage/containers/fsm_ocset.h"

namespace scopes {

// The identifiers of the objects in an index, in key order, and the number
// of its identifier tree's entries, read from both trees. False when the
// index could not be opened or closed (the cause signalled).
struct Entries {
    std::vector<fsmOID> objects;
    size_t oidEntries = 0;
};
inline bool readEntries(const fsmOID &index, Entries *e) {
    fomHandle h{};
    h.kind = fomHandleClosed;
    h.oid = index;
    fimIndexDesc *d = nullptr;
    if (fimOpenIndex(&h, fimModeRead, &d, 1) != fimSuccess || d == nullptr) return false;
    for (int r = fimLinSrchBTree(d, 0); r == fimSuccess;) {
        e->objects.push_back(fimGetObjID(d));
        fsmBC *before = d->curPage;
        r = fimNextIObj(d);
        if (d->curPage != before) fimPgUnpin(before);
    }
    fimUnpinDesc(d);
    fimIndexDesc *o = d->oidDesc;
    for (int r = fimLinSrchBTree(o, 0); r == fimSuccess;) {
        e->oidEntries++;
        fsmBC *before = o->curPage;
        r = fimNextIObj(o);
        if (o->curPage != before) fimPgUnpin(before);
    }
    fimUnpinDesc(o);
    return fimCloseIndex(d) == fimSuccess;
}

// Schema "Scopes" (number 29): its class numbers begin at 29 << 16.
constexpr unsigned kSchema = 29;
constexpr uint32_t kItem = 1900545;
constexpr uint32_t kSub = 1900546;
constexpr uint32_t kLater = 1900547;  // a subclass of Item the schema gains late

// The objects in memory (type 26), as the type manager lays them out.
class Item : public fvObj {
public:
    explicit Item(fvInternalObj tag) : fvObj(tag) {}
    int fvIsKindOf(unsigned int t) const override { return t == kItem || fvObj::fvIsKindOf(t); }
    unsigned int fvGetTypeN() const override { return kItem; }
    int32_t key;
    int32_t other;
    char code[10];
    char name[10];
};
class Sub : public Item {
public:
    explicit Sub(fvInternalObj tag) : Item(tag) {}
    int fvIsKindOf(unsigned int t) const override { return t == kSub || Item::fvIsKindOf(t); }
    unsigned int fvGetTypeN() const override { return kSub; }
    int32_t extra;
};

inline ftmAlignData withId(ftmAlignData r, uint32_t id) {
    r.id = id;
    return r;
}

// The layouts, once per process.
inline void declareLayouts() {
    static const bool once = [] {
        ftmEntry *object = ftmFindEntry(fpiTypeObj);
        ftmEntry *item = complete(kItem, {withId(base(object), 10), withId(rec(ftmAtInt32), 11),
                                          withId(rec(ftmAtInt32), 12),
                                          withId(rec(ftmAtInt8 | ftmAtArray, nullptr, 10), 13),
                                          withId(rec(ftmAtInt8 | ftmAtArray, nullptr, 10), 14)});
        item->id.name = "Item";
        ftmEntry *sub = complete(kSub, {withId(base(item), 21), withId(rec(ftmAtInt32), 22)});
        sub->id.name = "Sub";
        const Item i(fvcInternalObj);
        ftmStealVtbls(kItem, &i);
        const Sub s(fvcInternalObj);
        ftmStealVtbls(kSub, &s);
        return true;
    }();
    (void)once;
}

class IndexScopes : public InitialisedSchema {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(InitialisedSchema::SetUp());
        fpiIndexInitVTables();
        declareLayouts();
        ASSERT_NO_FATAL_FAILURE(defineClasses());
        ASSERT_NO_FATAL_FAILURE(commit());
        signalled().clear();
    }
    void TearDown() override {
        releaseObjects();
        InitialisedSchema::TearDown();
    }

    static void define(ftiSchemaRef &schema, const char *name, unsigned number,
                       const std::vector<ftiMember *> &members) {
        ftiClassRef c;
        ASSERT_EQ(c.create(name, schema, number, 0), 1) << name << errors();
        for (ftiMember *m : members) ASSERT_EQ(c->addMemberAfter(*m, 0u, 0), 1) << name << errors();
        ASSERT_EQ(c.save(), 1) << name << errors();
    }
    static void defineClasses() {
        ftiSchemaRef schema;
        ASSERT_EQ(schema.create("Scopes", kSchema), 1) << errors();
        ftiBasicDesc key("key", ftiTypeINT32, 0, ftiVisPUBLIC, 11, 0);
        ftiBasicDesc other("other", ftiTypeINT32, 0, ftiVisPUBLIC, 12, 0);
        ftiBasicDesc code("code", ftiTypeCHAR, 10, ftiVisPUBLIC, 13, 0);
        ftiBasicDesc name("name", ftiTypeCHAR, 10, ftiVisPUBLIC, 14, 0);
        ASSERT_NO_FATAL_FAILURE(define(schema, "Item", kItem, {&key, &other, &code, &name}));
        ftiEmbeddedDesc itemBase("Item", kItem, 1, 0, ftiVisPUBLIC, 21, 0);
        ftiBasicDesc extra("extra", ftiTypeINT32, 0, ftiVisPUBLIC, 22, 0);
        ASSERT_NO_FATAL_FAILURE(define(schema, "Sub", kSub, {&itemBase, &extra}));
    }

    static fomHandle closedH(const fsmOID &oid) {
        fomHandle h{};
        h.kind = fomHandleClosed;
        h.oid = oid;
        return h;
    }
    static fsmOID idOf(const fvHandleBase &h) {
        const fvId id = static_cast<const fpiHandle<fvObj> &>(h).id();
        return fsmOID{id.db, id.oc, id.page, id.slot};
    }

    // A new database of the federation; its number.
    uint16_t newDatabase(const char *name) {
        const int32_t weight = 1;
        const int db = fomNewDB(om->fdNumber, kBootPartition, name, "", "", nullptr, 0, 0, &weight,
                                0);
        EXPECT_GT(db, 1) << errors();
        return uint16_t(db);
    }
    // A new container of db (hashed: with room for names); its container
    // object's identifier (the container's number in .oc).
    fsmOID newContainer(uint16_t db, const char *name, bool hashed = false) {
        fomHandle nearH = closedH(fsmOID{db, 2, 0, 0});
        fomHandle h{};
        EXPECT_EQ(fomNewObj(1002, &nearH, &h, 0, 0, hashed ? 1 : 0, name), fomSuccess) << errors();
        if (h.ocb == nullptr) return fsmOID{};
        const fsmOID oid = fomOCBOid(h.ocb);
        EXPECT_EQ(fomCloseObj(&h, 0, om), fomSuccess);
        return oid;
    }
    // The container object of (db, oc), which must be open.
    static fsmOID containerObject(uint16_t db, uint16_t oc) {
        fsmOID oid{};
        EXPECT_EQ(fsmGetOcOID(db, oc, &oid), fsmOK);
        return oid;
    }

    // A new object of the class in (db, oc) with the key; its identifier.
    fsmOID newObject(uint16_t db, uint16_t oc, uint32_t type, int32_t key) {
        fomHandle nearH = closedH(fsmOID{db, oc, 0, 0});
        fomHandle h{};
        EXPECT_EQ(fomNewObj(type, &nearH, &h, 0, 0, 0, nullptr), fomSuccess) << errors();
        if (h.ocb == nullptr) return fsmOID{};
        static_cast<Item *>(h.data)->key = key;
        const fsmOID oid = fomOCBOid(h.ocb);
        EXPECT_EQ(fomCloseObj(&h, 0, om), fomSuccess);
        return oid;
    }

    struct KeySpec {
        const char *path;
        int maxLength;
    };

    // An index object of the class over the key fields, in the scope of the
    // kind (5: the container (db, oc); 3: database db; 2: the federation),
    // made as the object manager makes it, and its trees created
    // (fimCreateIndex's result in *created). Its identifier.
    fsmOID makeIndex(int kind, uint16_t db, uint16_t oc, uint32_t type, bool unique,
                     const std::vector<KeySpec> &keys = {{"key", 0}}, int *created = nullptr) {
        const uint16_t home = kind == fimScopeFD ? kSysDb : db;
        // The description and its key fields live in a container of their
        // own in the database (a federation index's in database db when
        // given, else in the system database).
        const uint16_t keysHome = kind == fimScopeFD && db != 0 ? db : home;
        fsmOID &keyBox = keysOf_[keysHome];
        if (keyBox.db == 0) keyBox = newContainer(keysHome, "keys");
        fpiHandle<fvObj> nearKeys(fvId{keyBox.db, keyBox.oc, keyBox.page, keyBox.slot});
        fvKeyDesc *desc = new (nearKeys) fvKeyDesc(type, unique ? 1 : 0);
        fpiHandle<fvKeyDesc> hd(desc);
        for (const KeySpec &k : keys) {
            fpiHandle<fvKeyField> f(new (hd) fvKeyField(type, k.path, 0, k.maxLength));
            EXPECT_EQ(desc->addField(f), 1) << errors();
        }
        // The index object: in the indexed container, or in the catalog
        // container with a container of its own for the trees.
        uint16_t listOc = oc, trees = oc;
        if (kind != fimScopeContainer) {
            // As the object manager makes it: a container of kind 2, which
            // keeps no versions of its map.
            listOc = 1;
            const std::string name = "trees" + std::to_string(++treeCount_);
            trees = uint16_t(fomNewOC(home, 2, 0, 0, name.c_str(), 0));
            EXPECT_NE(trees, 0) << errors();
        }
        EXPECT_EQ(fomOpenOC(uint32_t(home) | uint32_t(listOc) << 16, nullptr, 2), fomSuccess)
            << errors();
        const fsmOID ownerId = containerObject(home, listOc);
        fomHandle nearH = closedH(fsmOID{home, listOc, 0, 0});
        fomHandle h{};
        EXPECT_EQ(fomNewObj(fpiTypeKeyedIndex, &nearH, &h, 0, 0, 0, nullptr), fomSuccess)
            << errors();
        if (h.ocb == nullptr) return fsmOID{};
        const fsmOID id = fomOCBOid(h.ocb);
        fvKeyedIndex *index = static_cast<fvKeyedIndex *>(h.data);
        EXPECT_EQ(index->set_description(hd), 1) << errors();
        fpiHandle<fvContObj> owner(fvId{ownerId.db, ownerId.oc, ownerId.page, ownerId.slot});
        EXPECT_EQ(index->set_container(owner), 1) << errors();
        hd.nullify();
        EXPECT_EQ(fomCloseObj(&h, 0, om), fomSuccess);
        h = closedH(id);
        fimIndexObj fields{};
        fields.scope = uint8_t(kind == fimScopeFD || kind == fimScopeDB ? kind : fimScopeContainer);
        fields.treeContainer = trees;
        EXPECT_EQ(fimWriteIndexObj(&h, &fields), fimSuccess) << errors();
        const int r = fimCreateIndex(&h);
        if (created != nullptr) *created = r;
        else EXPECT_EQ(r, fimSuccess) << errors();
        if (kind != fimScopeContainer) fomCloseCatOC(home, 2);
        return id;
    }

    // The identifiers of the objects in an index, in key order, and the
    // number of identifier-tree entries.
    Entries entries(const fsmOID &index) {
        Entries e;
        EXPECT_TRUE(readEntries(index, &e)) << errors();
        return e;
    }

    // The indexes that apply to an object of the class in (db, oc), in the
    // iteration's order, after the container's scopes were loaded.
    std::vector<fsmOID> applying(uint32_t type, uint16_t db, uint16_t oc) {
        std::vector<fsmOID> out;
        fomHandle owner{};
        EXPECT_EQ(fomOpenContObj(db, oc, &owner, 1, nullptr), fomSuccess) << errors();
        EXPECT_EQ(fimGetAllIndexesOfOC(&owner, db, oc), fimSuccess) << errors();
        fomCloseObj(&owner, 0, om);
        const fimIterStart start{type, db, oc};
        int r = fimInitIndexIter2(&start);
        fsmOID id{};
        while (r == fimSuccess && fimNextIndexIter(db, oc, &id) == fimSuccess) out.push_back(id);
        return out;
    }

private:
    int treeCount_ = 0;
    std::map<uint16_t, fsmOID> keysOf_;
};

inline bool sameOid(const fsmOID &a, const fsmOID &b) {
    return a.db == b.db && a.oc == b.oc && a.page == b.page && a.slot == b.slot;
}

inline bool oidLess(const fsmOID &a, const fsmOID &b) {
    return std::tie(a.db, a.oc, a.page, a.slot) < std::tie(b.db, b.oc, b.page, b.slot);
}

// Objects with their keys, by identifier.
using KeyedObjects = std::map<fsmOID, int32_t, bool (*)(const fsmOID &, const fsmOID &)>;

// What an index over the key must hold for the objects: identifiers in key
// order, ties by identifier.
inline std::vector<fsmOID> inKeyOrder(const KeyedObjects &m) {
    std::vector<std::pair<int32_t, fsmOID>> keyed;
    for (const auto &e : m) keyed.emplace_back(e.second, e.first);
    std::sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) {
        return a.first != b.first ? a.first < b.first : oidLess(a.second, b.second);
    });
    std::vector<fsmOID> out;
    for (const auto &e : keyed) out.push_back(e.second);
    return out;
}

}  // namespace scopes

inline bool operator==(const fsmOID &a, const fsmOID &b) { return scopes::sameOid(a, b); }
inline std::ostream &operator<<(std::ostream &o, const fsmOID &id) {
    return o << "#" << id.db << "-" << id.oc << "-" << id.page << "-" << id.slot;
}

#endif
