// The schema load: classes created with the schema interface in one process
// are loaded by a new process into type entries with their local layouts,
// association entries, class-change links and change lists, subclasses and
// upgrade lists; a failing class fails the load and leaves no half-built
// entry; objects of a loaded class written by one process are read back by
// another at their type-26 offsets, and lie on the page at type-23 ones.
//
// Every load runs in a new process (schema_fixture.h: runInNewProcess and
// the suite InNewProcess), since a process loads one schema in its lifetime.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stddef.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/c/fci_assoc.h"
#include "api/c/fci_handle.h"
#include "api/c/fci_init.h"
#include "api/c/fci_object.h"
#include "api/c/fci_varray.h"
#include "api/fpi_err.h"
#include "api/fpi_gen.h"
#include "fv.h"
#include "fvtest.h"
#include "objects/fom_obj.h"
#include "objects/fom_oc.h"
#include "objects/fom_ocb.h"
#include "objects/fom_var.h"
#include "platform/fcm.h"
#include "platform/feh.h"
#include "schema/fti_class.h"
#include "schema/fti_number.h"
#include "schema/fti_schema.h"
#include "schema/ftm_load.h"
#include "storage/cache/fsm_cache.h"
#include "storage/objects/fsm_obj.h"
#include "storage/containers/fsm_ocset.h"
#include "storage/pages/fsm_page.h"
#include "types/ftm.h"
#include "types/ftm_err.h"
#include "schema_fixture.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

using namespace schematest;

// The class of the objects written and read back: its number is given to
// the class description the parent makes, so the loaded entry is its type.
constexpr uint32_t kItemType = (16u << 16) | 40u;

}  // namespace

// A persistent class in the generated pattern; its unit registers it when
// the program that uses it starts (registerItemUnit), as a unit linked
// into that program would.
class Item : public fvObj {
    fpiGeneratedMembers(Item, fvObj, kItemType)

    Item() : a(0), b(0), c(0), d(0) {}
    explicit Item(fvInternalObj tag) : fvObj(tag) {}

    int8_t a;
    int32_t b;
    double c;
    int16_t d;
};

namespace {

void itemVTables() { fpiStealVTable<Item>(); }

void registerItemUnit() {
    Item::fvAssocRegister();
    ftmAddToVTableInitList(itemVTables);
}

// The members of a class of basic members as the compiler lays them out.
struct PlainMirror {
    int8_t a;
    int32_t b;
    double c;
    uint16_t d[3];
    int64_t e;
};

// The bytes of the object's slot on its page (the stored form).
std::vector<uint8_t> storedBytes(fsmSessionData *ws, unsigned pageSize, const fvId &id) {
    xfsmOc *oc = fsmContTableFind(id.db, id.oc);
    if (oc == nullptr) return {};
    fsmBC *b = fsmBufferLookup(id.page, oc, fsmLookupSmall, ws);
    if (b == nullptr) return {};
    const fsmSlot *e = fsmSlotOf(b->pgp, pageSize, id.slot);
    return std::vector<uint8_t>(b->pgp + e->offset, b->pgp + e->offset + e->length);
}

// Where a member of Item lies in an Item.
template <class M> size_t memberOffset(M Item::*member) {
    alignas(Item) static unsigned char storage[sizeof(Item)];
    const Item *item = reinterpret_cast<const Item *>(storage);
    return size_t(reinterpret_cast<const unsigned char *>(&(item->*member)) - storage);
}

uint64_t at(const std::vector<uint8_t> &bytes, size_t offset, size_t width) {
    uint64_t v = 0;
    if (offset + width <= bytes.size()) memcpy(&v, bytes.data() + offset, width);
    return v;
}

/* ---- The parent: a federation with an initialised schema ------------------------------------ */

class SchemaLoad : public SchemaClasses {
protected:
    // A persistent class with members made by the descriptors, saved; its
    // class number.
    static unsigned makeClass(ftiSchemaRef &schema, const char *name,
                              std::vector<ftiMember *> members, unsigned number = 0) {
        ftiClassRef c;
        if (c.create(name, schema, number, 0) != 1) return 0;
        c->setClassType(ftiClassBASIC);
        for (ftiMember *m : members)
            if (c->addMemberAfter(*m, 0u, 0) != 1) return 0;
        const unsigned n = c->classNumber();
        return c.save() == 1 ? n : 0;
    }
    static unsigned basicClass(ftiSchemaRef &schema, const char *name,
                               std::vector<std::pair<const char *, ftiBaseType>> members) {
        std::vector<ftiBasicDesc> descs;
        descs.reserve(members.size());
        for (const auto &m : members) descs.emplace_back(m.first, m.second, 0, ftiVisPUBLIC, 0, 0);
        std::vector<ftiMember *> list;
        for (auto &d : descs) list.push_back(&d);
        return makeClass(schema, name, list);
    }

    // The descriptions of fvObj and fvContObj in schema "*", so that
    // classes can derive from them; the load skips them (hard-wired types).
    void describeObjectBase() {
        ftiSchemaRef star;
        ASSERT_EQ(star.create("*"), 1) << errors();
        const struct {
            const char *name;
            uint32_t type;
            int classType;
        } bases[] = {{"fvObj", fpiTypeObj, ftiClassBASIC},
                     {"fvContObj", fpiTypeContObj, ftiClassCONTAINER}};
        for (const auto &b : bases)
            ASSERT_NO_FATAL_FAILURE(describeBuiltIn(star, b.name, b.type, b.classType));
    }

    // A new shape of a class with one int32 member "a" and one uint16 "u",
    // with a default value of u and a base change recorded; detailKind 3
    // adds a detail of an unknown kind. Its shape number.
    unsigned newShape(ftiSchemaRef &shop, unsigned classNumber, unsigned detailKind = 0) {
        fpiVArray<unsigned> changed;
        ftiClassRef next;
        if (next.change(classNumber, shop, changed) != 1) return 0;
        ftiBasicDesc a("a", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
        ftiBasicDesc u("u", ftiTypeUINT16, 0, ftiVisPUBLIC, 0, 0);
        if (next->addMemberAfter(a, 0u, 0) != 1 || next->addMemberAfter(u, 0u, 0) != 1) return 0;
        newA = a.memberID();
        newU = u.memberID();
        unsigned short dflt = 0xBEEF;
        if (next.setDefault(u.memberID(), ftiTypeUINT16, &dflt) != 1) return 0;
        unsigned path[] = {3, 1};
        if (next.setChangeBase(a.memberID(), 1, 1, 2, path) != 1) return 0;
        if (detailKind != 0) {
            fpiHandle<ftiClassChangeInfo> info;
            next->toPreviousState(info, fvcUpdate);
            if (!info.isValid()) return 0;
            fpiHandle<ftiChangeDetail> detail(new (info) ftiChangeDetail(info, 9, detailKind));
            if (!detail.isValid()) return 0;
        }
        const unsigned shape = next->shapeNumber();
        return next.save() == 1 ? shape : 0;
    }
    // The member ids of a and u in the last new shape.
    unsigned newA = 0, newU = 0;

    // What the tests "InNewProcess.<tests>", run in a new process that
    // must pass them, printed after mark ("" when they did not).
    std::string printedInNewProcess(const std::string &tests, const std::string &mark,
                                    const std::map<std::string, unsigned long> &values = {}) {
        const fvtest::ChildResult child = runNewProcess(tests, bootFile, values);
        EXPECT_TRUE(child.exited && child.exitStatus == 0) << child.out << child.err;
        EXPECT_THAT(child.out, ::testing::HasSubstr("[       OK ] InNewProcess.")) << child.out;
        const size_t at = child.out.find(mark);
        EXPECT_NE(at, std::string::npos) << child.out;
        return at == std::string::npos ? std::string() : child.out.substr(at + mark.size());
    }
};

/* ---- The child: a new process that boots the federation --------------------------------- */

class InNewProcess : public NewProcess {
protected:
    // Opens the federation as an application does: its schema is loaded.
    void boot(uint8_t mode = fomDBModeRead) {
        signalled().clear();
        fomNoLock();
        int32_t id = 0;
        ASSERT_EQ(fomBeginTran(&id, 0, 0), fomSuccess) << errors();
        uint32_t fd = 0;
        booted = fomGetFDID(nullptr, bootFile.c_str(), &fd, mode, nullptr) == fomSuccess;
        controller = om->bootController;
        tran = ws->curTran;
    }

    static ftmEntry *entry(const char *key) { return ftmFindEntry(uint32_t(value(key))); }

    bool booted = false;
};

/* ---- What is built is what is loaded ------------------------------------------------------- */

TEST_F(SchemaLoad, ClassesBuiltWithTheSchemaInterfaceAreLoadedAsBuilt) {
    ASSERT_NO_FATAL_FAILURE(describeObjectBase());
    // The schema handle stays alive over the commit, as an application's
    // may: its objects, still open, are written in their stored form and
    // the new process loads them (here and in the tests below).
    ftiSchemaRef shop;
    ASSERT_EQ(shop.create("Shop"), 1) << errors();
    std::map<std::string, unsigned long> v;

    // Basic members only: the loaded layout is the compiler's.
    {
        ftiBasicDesc a("a", ftiTypeINT8, 0, ftiVisPUBLIC, 0, 0);
        ftiBasicDesc b("b", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
        ftiBasicDesc c("c", ftiTypeFLOAT64, 0, ftiVisPUBLIC, 0, 0);
        ftiBasicDesc d("d", ftiTypeUINT16, 3, ftiVisPUBLIC, 0, 0);
        ftiBasicDesc e("e", ftiTypeINT64, 0, ftiVisPUBLIC, 0, 0);
        v["plain"] = makeClass(shop, "Plain", {&a, &b, &c, &d, &e});
        ASSERT_NE(v["plain"], 0u) << errors();
        ftiClassRef plain;
        ASSERT_EQ(plain.find("Plain", shop, 0, ftiAccessREAD), 1) << errors();
        unsigned size = 0, align = 0, mask = 0;
        plain->sizeAndAlignment(size, align, mask);
        EXPECT_EQ(size, sizeof(PlainMirror));
        EXPECT_EQ(align, alignof(PlainMirror));
    }
    // A virtual-table pointer and two data members.
    {
        ftiBasicDesc vptr("vptr", ftiTypeVTABLE_PTR, 0, ftiVisPRIVATE, 0, 1);
        ftiBasicDesc x("x", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
        ftiBasicDesc y("y", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
        v["virt"] = makeClass(shop, "Virt", {&vptr, &x, &y});
        ASSERT_NE(v["virt"], 0u) << errors();
    }
    // Associations: one not inline, one inline to-many.
    {
        v["target"] = basicClass(shop, "Target", {{"t", ftiTypeINT32}});
        ASSERT_NE(v["target"], 0u) << errors();
        ftiBasicDesc o("o", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
        ftiUniAssocDesc many("many", 0, unsigned(v["target"]), 1, ftiInlineNONE, 1, 1, 0, 0,
                             ftiVisPUBLIC, 0, 0);
        ftiUniAssocDesc inl("inl", 0, unsigned(v["target"]), 1, ftiInlineLONG, 1, 1, 0, 0,
                            ftiVisPUBLIC, 0, 0);
        v["owner"] = makeClass(shop, "Owner", {&o, &many, &inl});
        ASSERT_NE(v["owner"], 0u) << errors();
        v["manyWord"] = many.encodedAssocNum();
        v["inlWord"] = inl.encodedAssocNum();
        v["inlId"] = inl.memberID();
    }
    // A base class and a class derived from it.
    {
        v["base"] = basicClass(shop, "Base", {{"k", ftiTypeINT32}});
        ASSERT_NE(v["base"], 0u) << errors();
        ftiEmbeddedDesc super("Base", unsigned(v["base"]), 1, 0, ftiVisPUBLIC, 0, 0);
        ftiBasicDesc m("m", ftiTypeINT16, 0, ftiVisPUBLIC, 0, 0);
        v["derived"] = makeClass(shop, "Derived", {&super, &m});
        ASSERT_NE(v["derived"], 0u) << errors();
    }
    // Two shapes of one class.
    {
        v["partOld"] = basicClass(shop, "Part", {{"a", ftiTypeINT32}});
        ASSERT_NE(v["partOld"], 0u) << errors();
        v["partNew"] = newShape(shop, unsigned(v["partOld"]));
        ASSERT_NE(v["partNew"], 0u) << errors();
        v["newA"] = newA;
        v["newU"] = newU;
    }
    // A class derived from fvObj.
    {
        ftiEmbeddedDesc super("fvObj", fpiTypeObj, 1, 0, ftiVisPUBLIC, 0, 0);
        ftiBasicDesc a("a", ftiTypeINT8, 0, ftiVisPUBLIC, 0, 0);
        v["persistent"] = makeClass(shop, "Persistent", {&super, &a});
        ASSERT_NE(v["persistent"], 0u) << errors();
    }
    // A basic class derived from fvContObj: its objects are containers.
    {
        ftiEmbeddedDesc super("fvContObj", fpiTypeContObj, 1, 0, ftiVisPUBLIC, 0, 0);
        ftiBasicDesc n("n", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
        v["box"] = makeClass(shop, "Box", {&super, &n});
        ASSERT_NE(v["box"], 0u) << errors();
        ftiClassRef box;
        ASSERT_EQ(box.find("Box", shop, 0, ftiAccessREAD), 1) << errors();
        EXPECT_EQ(box->classType(), ftiClassBASIC);
    }
    EXPECT_THAT(numbers(), ::testing::IsEmpty()) << errors();
    runInNewProcess("Built*", v);
}

FVTEST_CHILD_F(InNewProcess, BuiltBasicMembersHaveTheCompilersLayout, kBootEnv) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_TRUE(booted) << errors();
    EXPECT_EQ(ftmSchemaLoadStatus, ftmOK);
    ftmEntry *e = entry("plain");
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->flags & ftmFlagInitialized);
    EXPECT_TRUE(e->flags & ftmFlagProcessed);
    EXPECT_STREQ(ftmEntryFullName(e), "Shop/Plain%1");
    EXPECT_EQ(e->local_size, sizeof(PlainMirror));
    EXPECT_EQ(e->local_align, alignof(PlainMirror));
    ASSERT_EQ(e->nAligns, 5u);
    const struct {
        uint32_t type, count, offset;
    } records[] = {{ftmAtInt8, 1, offsetof(PlainMirror, a)},
                   {ftmAtInt32, 1, offsetof(PlainMirror, b)},
                   {ftmAtFloat64, 1, offsetof(PlainMirror, c)},
                   {ftmAtUnsigned | ftmAtInt16 | ftmAtArray, 3, offsetof(PlainMirror, d)},
                   {ftmAtInt64, 1, offsetof(PlainMirror, e)}};
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(e->aligns[i].type, records[i].type) << i;
        EXPECT_EQ(e->aligns[i].array_size, records[i].count) << i;
        EXPECT_EQ(e->aligns[i].offset, records[i].offset) << i;
        EXPECT_EQ(e->aligns[i].id, i + 1) << i;
    }
    EXPECT_TRUE(e->shape.isPersistent);
    // Schema 16's ten classes are numbered above 999999.
    EXPECT_EQ(ftmGetNumberOfUserClasses(), 10u);

    // A second load answers the first one's status and changes nothing.
    const size_t entries = size_t(ftmGetShapeTable()->num_entries);
    fomHandle none = fcivNullHandle;
    EXPECT_EQ(ftmLoadSchema(&none), ftmOK);
    EXPECT_EQ(ftmLoadSchema(nullptr), ftmOK);
    EXPECT_EQ(size_t(ftmGetShapeTable()->num_entries), entries);
    EXPECT_EQ(ftmFindEntry(uint32_t(value("plain"))), e);
}

FVTEST_CHILD_F(InNewProcess, BuiltVTablePointerAndAssociations, kBootEnv) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_TRUE(booted) << errors();
    // The pointer takes no record; the class has a virtual table.
    ftmEntry *virt = entry("virt");
    ASSERT_NE(virt, nullptr);
    EXPECT_EQ(virt->nAligns, 2u);
    EXPECT_TRUE(virt->flags & ftmFlagHasVTable);
    EXPECT_TRUE(virt->flags & ftmFlagHasVirtualMember);
    EXPECT_EQ(virt->aligns[0].offset, 8u);
    EXPECT_EQ(virt->local_size, 16u);

    ftmEntry *owner = entry("owner");
    ftmEntry *target = entry("target");
    ASSERT_NE(owner, nullptr);
    // "o" and the inline end; the other end has an entry and no record.
    ASSERT_EQ(owner->nAligns, 2u);
    EXPECT_EQ(owner->aligns[0].type, uint32_t(ftmAtInt32));
    const ftmAlignData &inl = owner->aligns[1];
    EXPECT_EQ(inl.type, uint32_t(ftmAtVArray | ftmAtStruct | ftmAtInline));
    EXPECT_EQ(inl.oidBase, ftmFindEntry(5001));  // long references
    EXPECT_EQ(inl.struct_ref, ftmVArrayEntry());
    EXPECT_EQ(inl.id, uint32_t(value("inlId")));
    ftmAssocShape *many = ftmFindAssocShape(uint32_t(value("manyWord")));
    ftmAssocShape *inlined = ftmFindAssocShape(uint32_t(value("inlWord")));
    ASSERT_NE(many, nullptr);
    ASSERT_NE(inlined, nullptr);
    EXPECT_EQ(many->to_many, 1);
    EXPECT_EQ(many->inline_mode, 0);
    EXPECT_EQ(many->is_bidirectional, 0);
    EXPECT_EQ(many->target, target);
    EXPECT_EQ(many->inlineField, nullptr);
    EXPECT_EQ(inlined->inline_mode, ftiInlineLONG);
    EXPECT_EQ(inlined->inlineField, &owner->aligns[1]);
    EXPECT_EQ(inl.assoc, inlined);
    EXPECT_EQ(inl.target, target);
    int onList = 0;
    for (ftmAssocShape *a = owner->assocList; a != nullptr; a = a->next)
        onList += a == many || a == inlined;
    EXPECT_EQ(onList, 2);
    EXPECT_EQ(owner->shape.num_inlines, 1u);
}

FVTEST_CHILD_F(InNewProcess, BuiltVersionsSubclassesAndBases, kBootEnv) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_TRUE(booted) << errors();
    // The older shape leads to the newer one; the newer has the changes.
    ftmEntry *older = entry("partOld");
    ftmEntry *newer = entry("partNew");
    ASSERT_NE(older, nullptr);
    ASSERT_NE(newer, nullptr);
    EXPECT_EQ(older->latest, 0);
    EXPECT_EQ(newer->latest, 1);
    EXPECT_TRUE(ftmSchemaHasMultipleShapes());
    ASSERT_NE(older->classChange, nullptr);
    ASSERT_NE(newer->classChange, nullptr);
    EXPECT_EQ(older->classChange->newer, newer);
    EXPECT_EQ(newer->classChange->older, older);
    EXPECT_EQ(ftmGet_latest_shape(older), newer);
    ftmChangeList *list = newer->classChange->changes;
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->nBaseChanges, 1u);
    // Newest first: the base change, then the default.
    ftmChangeRecord *r = list->head;
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->kind, uint32_t(ftmChangeKindBase));
    const auto *base = reinterpret_cast<const ftmChangeBase *>(r);
    EXPECT_EQ(r->memberId, value("newA"));
    EXPECT_EQ(base->referenced_member, 1u);
    EXPECT_EQ(base->changeClass, 2);
    ASSERT_EQ(base->pathLength, 2u);
    EXPECT_EQ(base->path[0], 3u);
    EXPECT_EQ(base->path[1], 1u);
    r = r->next;
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->kind, uint32_t(ftmChangeKindDefault));
    const auto *dflt = reinterpret_cast<const ftmChangeDefault *>(r);
    EXPECT_EQ(r->memberId, value("newU"));
    EXPECT_EQ(dflt->layoutType, uint32_t(ftmAtUnsigned | ftmAtInt16));
    // The uint16 keeps its two bytes, and only them.
    EXPECT_THAT(std::vector<uint8_t>(dflt->value, dflt->value + 8),
                ElementsAre(0xEF, 0xBE, 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(r->next, nullptr);

    // The base knows its subclass; the derived class starts with its base.
    ftmEntry *baseEntry = entry("base");
    ftmEntry *derived = entry("derived");
    ASSERT_NE(baseEntry, nullptr);
    ASSERT_NE(derived, nullptr);
    ASSERT_EQ(baseEntry->nSubClasses, 1u);
    EXPECT_EQ(baseEntry->subClasses[0], derived);
    ASSERT_EQ(derived->nAligns, 2u);
    EXPECT_EQ(derived->aligns[0].type, uint32_t(ftmAtStruct | ftmAtSuperClass));
    EXPECT_EQ(derived->aligns[0].struct_ref, baseEntry);
    EXPECT_TRUE(ftmIsKindOf(derived->typeN, baseEntry->typeN));

    // fvObj's description was skipped: the built-in entry is as it was.
    ftmEntry *obj = ftmFindEntry(fpiTypeObj);
    EXPECT_TRUE(obj->flags & ftmFlagHardwired);
    EXPECT_STREQ(obj->id.name, "fvObj");
    EXPECT_EQ(obj->shape.tmiDesc.kind, fomHandleClosed);
    EXPECT_NE(obj->shape.tmiDesc.oid.page, 0);
    ftmEntry *persistent = entry("persistent");
    ASSERT_NE(persistent, nullptr);
    EXPECT_EQ(persistent->aligns[0].struct_ref, obj);
    EXPECT_EQ(persistent->local_size, obj->local_size + 8);  // a byte, padded to 8
    EXPECT_TRUE(ftmIsKindOf(persistent->typeN, fpiTypeObj));
    EXPECT_FALSE(persistent->shape.newContainer);
    ftmEntry *box = entry("box");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->shape.newContainer);
    EXPECT_EQ(box->shape.initPages, 4u);
}

/* ---- Versions, the schema compiler and the upgrade lists ----------------------------------- */

TEST_F(SchemaLoad, AStoredVersionOf1999WarnsAndLoads) {
    ftiSchemaRef shop;
    ASSERT_EQ(shop.create("Shop"), 1) << errors();
    std::map<std::string, unsigned long> v;
    v["plain"] = basicClass(shop, "Plain", {{"a", ftiTypeINT32}});
    ASSERT_NE(v["plain"], 0u) << errors();
    {
        // The type-manager version is the master's second own member.
        fomHandle master{};
        master.kind = fomHandleClosed;
        master.oid = ftmSchemaOID;
        ASSERT_EQ(fciOpenObj(&master, fvcUpdate), 1) << errors();
        char *data = static_cast<char *>(fciGetObjVM(&master));
        uint32_t *version = reinterpret_cast<uint32_t *>(data + ftmMemberOffset(2001, 3));
        ASSERT_EQ(*version, 2000u);
        *version = 1999;
        ASSERT_EQ(fciCloseObj(&master), 1) << errors();
    }
    runInNewProcess("Version1999", v);
}

FVTEST_CHILD_F(InNewProcess, Version1999, kBootEnv) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_TRUE(booted) << errors();
    EXPECT_THAT(numbers(), Contains(ftmeIncompatTM.number));
    for (const auto &s : signalled()) {
        if (s.number != ftmeIncompatTM.number) continue;
        EXPECT_EQ(s.level, fvErrorLevelSystemError);
        EXPECT_THAT(s.text, ::testing::HasSubstr("Version 2000"));
        EXPECT_THAT(s.text, ::testing::HasSubstr("Version 1999"));
    }
    EXPECT_EQ(ftmSchemaLoadStatus, ftmOK);
    ftmEntry *e = entry("plain");
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->flags & ftmFlagProcessed);
}

TEST_F(SchemaLoad, WhileTheSchemaCompilerRunsOnlySchemaZeroIsRegistered) {
    ftiSchemaRef shop;
    ASSERT_EQ(shop.create("Shop"), 1) << errors();
    std::map<std::string, unsigned long> v;
    v["plain"] = basicClass(shop, "Plain", {{"a", ftiTypeINT32}});
    ASSERT_NE(v["plain"], 0u) << errors();
    runInNewProcess("SchemaCompiler", v);
}

bool queuedFunctionRan = false;
void queuedFunction() { queuedFunctionRan = true; }

FVTEST_CHILD_F(InNewProcess, SchemaCompiler, kBootEnv) {
    ASSERT_EQ(ftmAddToVTableInitList(queuedFunction), ftmOK);
    ftmDDLActiveTest = ftmDDLActiveValue;
    ASSERT_NO_FATAL_FAILURE(boot());
    ftmDDLActiveTest = 0;
    EXPECT_EQ(ftmSchemaLoadStatus, ftmOK);
    EXPECT_NE(ftmFindSchemaByNumber(0), nullptr);
    EXPECT_EQ(ftmFindSchemaByNumber(16), nullptr);
    const ftmEntry *e = entry("plain");
    EXPECT_TRUE(e == nullptr || !(e->flags & ftmFlagInitialized));
    // A function queued before the load stays queued, unrun.
    EXPECT_FALSE(queuedFunctionRan);
}

TEST_F(SchemaLoad, TheUpgradeListsAreLoadedAndClearedInPostUpgradeMode) {
    ftiSchemaRef shop;
    ASSERT_EQ(shop.create("Shop"), 1) << errors();
    std::map<std::string, unsigned long> v;
    v["base"] = basicClass(shop, "Base", {{"k", ftiTypeINT32}});
    ASSERT_NE(v["base"], 0u) << errors();
    {
        ftiEmbeddedDesc super("Base", unsigned(v["base"]), 1, 0, ftiVisPUBLIC, 0, 0);
        v["derived"] = makeClass(shop, "Derived", {&super});
    }
    v["other"] = basicClass(shop, "Other", {{"o", ftiTypeINT32}});
    v["checked"] = basicClass(shop, "Checked", {{"c", ftiTypeINT32}});
    ASSERT_NE(v["derived"] * v["other"] * v["checked"], 0u) << errors();
    {
        fpiTVArray<unsigned> protectedList, verificationList;
        protectedList.resize(1, 0);
        protectedList[0] = unsigned(v["derived"]);
        verificationList.resize(1, 0);
        verificationList[0] = unsigned(v["checked"]);
        fpiHandle<ftmSchema> master(fpiIdFromOid(ftmSchemaOID));
        ASSERT_EQ(master.open(fvcUpdate), 1) << errors();
        fpiHandle<ftmSchemaChange> summary(new (master)
                                               ftmSchemaChange(7, protectedList, verificationList));
        ASSERT_TRUE(summary.isValid()) << errors();
        ASSERT_EQ(master->set_toChangeSummary(summary), 1) << errors();
    }
    runInNewProcess("UpgradeLists", v);
}

FVTEST_CHILD_F(InNewProcess, UpgradeLists, kBootEnv) {
    ASSERT_NO_FATAL_FAILURE(boot(fomDBModeUpdate));
    ASSERT_TRUE(booted) << errors();
    const uint32_t base = uint32_t(value("base")), derived = uint32_t(value("derived"));
    const uint32_t other = uint32_t(value("other")), checked = uint32_t(value("checked"));
    // A listed class that derives from a class protects that class too.
    EXPECT_TRUE(ftm_is_protected(derived));
    EXPECT_TRUE(ftm_is_protected(base));
    EXPECT_FALSE(ftm_is_protected(other));
    EXPECT_TRUE(ftm_require_verification(checked));
    EXPECT_FALSE(ftm_require_verification(base));

    EXPECT_EQ(ftm_upgrade_mode(), ftmModeNormal);
    ftm_set_upgrade_mode();
    EXPECT_EQ(ftm_upgrade_mode(), ftmModeUpgrade);
    EXPECT_EQ(ftm_set_post_upgrade_mode(), 1) << errors();
    EXPECT_EQ(ftm_upgrade_mode(), ftmModePostUpgrade);
    // The stored lists are emptied; those in memory stay.
    EXPECT_TRUE(ftm_is_protected(derived));
    {
        fpiHandle<ftmSchema> master(fpiIdFromOid(ftmSchemaOID));
        fpiHandle<ftmSchemaChange> summary;
        master->toChangeSummary(summary, fvcRead);
        ASSERT_TRUE(summary.isValid());
        fpiTVArray<unsigned> *p = summary->protected_classes();
        fpiTVArray<unsigned> *c = summary->verification_classes();
        EXPECT_EQ(p->size(), 0u);
        EXPECT_EQ(c->size(), 0u);
        delete p;
        delete c;
        EXPECT_EQ(summary->schema_version(), 7u);
    }
    ftm_unset_upgrade_mode();
    EXPECT_EQ(ftm_upgrade_mode(), ftmModeNormal);

    // The master's name is the plain one; the test opens and closes it.
    fomHandle master{};
    master.kind = fomHandleClosed;
    master.oid = ftmSchemaOID;
    EXPECT_EQ(ftmSchemaEncoded(&master), 0);
    EXPECT_EQ(fciGetObjOpenMode(&master), 0);
}

/* ---- A class that cannot be loaded ------------------------------------------------------------ */

TEST_F(SchemaLoad, AChangeDetailOfAnUnknownKindFailsTheClassAndTheLoad) {
    ftiSchemaRef shop;
    ASSERT_EQ(shop.create("Shop"), 1) << errors();
    std::map<std::string, unsigned long> v;
    v["partOld"] = basicClass(shop, "Part", {{"a", ftiTypeINT32}});
    ASSERT_NE(v["partOld"], 0u) << errors();
    v["partNew"] = newShape(shop, unsigned(v["partOld"]), 3);
    ASSERT_NE(v["partNew"], 0u) << errors();
    runInNewProcess("UnknownDetail", v);
}

FVTEST_CHILD_F(InNewProcess, UnknownDetail, kBootEnv) {
    ASSERT_NO_FATAL_FAILURE(boot());
    EXPECT_FALSE(booted);
    EXPECT_EQ(ftmSchemaLoadStatus, 0);
    // The failed class left a blank entry: no name, no records, no link.
    const ftmEntry *e = entry("partNew");
    ASSERT_NE(e, nullptr);
    EXPECT_FALSE(e->flags & (ftmFlagInitialized | ftmFlagHasName | ftmFlagProcessed));
    EXPECT_EQ(e->nAligns, 0u);
    EXPECT_EQ(e->aligns, nullptr);
    EXPECT_EQ(e->classChange, nullptr);
    // A later load answers the failure again.
    EXPECT_EQ(ftmLoadSchema(nullptr), 0);
}

TEST_F(SchemaLoad, AMemberThatIsNoMemberObjectFailsItsClassWithALoadProblem) {
    ftiSchemaRef shop;
    ASSERT_EQ(shop.create("Shop"), 1) << errors();
    std::map<std::string, unsigned long> v;
    v["good"] = basicClass(shop, "Good", {{"g", ftiTypeINT32}});
    v["broken"] = basicClass(shop, "Broken", {{"b", ftiTypeINT32}});
    ASSERT_NE(v["good"] * v["broken"], 0u) << errors();
    {
        // A damaged description: its member list leads to a class
        // description, which no member loader reads.
        ftiClassRef broken, good;
        ASSERT_EQ(broken.find("Broken", shop, 0, ftiAccessUPDATE), 1) << errors();
        ASSERT_EQ(good.find("Good", shop, 0, ftiAccessREAD), 1) << errors();
        fpiHandle<ftiMemberPersist> notAMember(good.handle().id());
        ASSERT_EQ(broken->add_toMembers(notAMember), 1) << errors();
    }
    runInNewProcess("NotAMember", v);
}

FVTEST_CHILD_F(InNewProcess, NotAMember, kBootEnv) {
    ASSERT_NO_FATAL_FAILURE(boot());
    EXPECT_FALSE(booted);
    EXPECT_EQ(ftmSchemaLoadStatus, 0);
    const std::string type = std::to_string(value("broken"));
    bool named = false;
    for (const auto &s : signalled())
        if (s.number == ftmeLoadProblem.number && s.level == fvErrorLevelSystemError &&
            s.text.find(type) != std::string::npos)
            named = true;
    EXPECT_TRUE(named) << errors();
    const ftmEntry *e = entry("broken");
    ASSERT_NE(e, nullptr);
    EXPECT_FALSE(e->flags & (ftmFlagInitialized | ftmFlagHasName));
    EXPECT_EQ(e->aligns, nullptr);
}

TEST_F(SchemaLoad, AnAssociationArrayWhoseCountsPassItsObjectFailsTheLoad) {
    ftiSchemaRef shop;
    ASSERT_EQ(shop.create("Shop"), 1) << errors();
    ASSERT_NE(basicClass(shop, "Part", {{"a", ftiTypeINT32}}), 0u) << errors();
    ASSERT_NO_FATAL_FAILURE(commit());
    // Where the master schema object's association array lies in the file:
    // the load walks it first.
    uint32_t page = 0, offset = 0, length = 0;
    {
        fomHandle master{};
        master.kind = fomHandleClosed;
        master.oid = ftmSchemaOID;
        ASSERT_EQ(fomOpenObj(&master, fomOpenRead, 0, om), fomSuccess) << errors();
        fomVCB *array = fomVcbN(master.ocb, 0);
        ASSERT_NE(array, nullptr);
        ASSERT_EQ(fomOpenVar(array, om), fomSuccess) << errors();
        page = array->handle.pBc->pNum;
        const fsmSlot *e = fsmSlotOf(array->handle.pBc->pgp, pageSize, array->handle.slot);
        offset = e->offset;
        length = e->length;
        ASSERT_EQ(fomCloseObj(&master, 0, om), fomSuccess);
    }
    ASSERT_NO_FATAL_FAILURE(commit());
    releaseObjects();
    std::vector<uint8_t> stored(length);
    {
        std::ifstream in(sysFile, std::ios::binary);
        in.seekg(std::streamoff(page) * pageSize + offset);
        ASSERT_TRUE(in.read(reinterpret_cast<char *>(stored.data()), length));
    }
    uint32_t count = 0, capacity = 0;
    memcpy(&count, &stored[0], 4);
    memcpy(&capacity, &stored[4], 4);
    ASSERT_GE(count, 1u);
    ASSERT_LE(8 + 12 * capacity, length);
    // Each damage as the array's stored header (count, capacity); read as
    // it stands, each walks past the object.
    const uint32_t pastObject = (length - 8) / 12 + 1;
    const struct {
        const char *what;
        uint32_t count, capacity;
    } damages[] = {
        {"count past the capacity (two bytes changed)", count | 0x01000100u, capacity},
        {"count and capacity past the object", pastObject, pastObject},
        {"capacity wrapping the bound", count, 0xFFFFFFFFu},
    };
    for (const auto &d : damages) {
        SCOPED_TRACE(d.what);
        std::vector<uint8_t> damaged = stored;
        memcpy(&damaged[0], &d.count, 4);
        memcpy(&damaged[4], &d.capacity, 4);
        {
            std::fstream out(sysFile, std::ios::in | std::ios::out | std::ios::binary);
            out.seekp(std::streamoff(page) * pageSize + offset);
            out.write(reinterpret_cast<const char *>(damaged.data()), length);
            ASSERT_TRUE(out);
        }
        const fvtest::ChildResult child = runNewProcess("DamagedAssociationArray", bootFile);
        EXPECT_TRUE(child.exited) << child.out << child.err;
        EXPECT_EQ(child.exitStatus, 0) << child.out << child.err;
        EXPECT_THAT(child.out, ::testing::HasSubstr("[       OK ] InNewProcess.")) << child.out;
    }
}

FVTEST_CHILD_F(InNewProcess, DamagedAssociationArray, kBootEnv) {
    ASSERT_NO_FATAL_FAILURE(boot());
    EXPECT_FALSE(booted);
    EXPECT_EQ(ftmSchemaLoadStatus, 0);
    EXPECT_THAT(numbers(), Contains(uint32_t(fomMsgVarrayOpen))) << errors();
    EXPECT_THAT(numbers(), Contains(2554u)) << errors();
}

TEST_F(SchemaLoad, AClassWhoseSubclassesCannotBeWalkedFailsTheLoadWithItsMessage) {
    ftiSchemaRef shop;
    ASSERT_EQ(shop.create("Shop"), 1) << errors();
    std::map<std::string, unsigned long> v;
    v["part"] = basicClass(shop, "Part", {{"a", ftiTypeINT32}});
    ASSERT_NE(v["part"], 0u) << errors();
    runInNewProcess("NoSubclassWalk", v);
}

FVTEST_CHILD_F(InNewProcess, NoSubclassWalk, kBootEnv) {
    // The subclass link's association entry claims an inline field that no
    // class description has: the walk over a class's subclasses cannot
    // start, while the walk over its members can.
    ftmAssocShape *link = ftmFindAssocShape(ftiClass::toSubClasses_fvAssocN);
    ASSERT_NE(link, nullptr);
    ASSERT_EQ(link->inlineField, nullptr);
    const uint8_t inlineMode = link->inline_mode;
    link->inline_mode = 2;
    ASSERT_NO_FATAL_FAILURE(boot());
    link->inline_mode = inlineMode;
    EXPECT_FALSE(booted);
    EXPECT_EQ(ftmSchemaLoadStatus, 0);
    bool signalledHere = false;
    for (const auto &s : signalled())
        if (s.number == ftmeSchemaIter.number && s.level == fvErrorLevelSystemError)
            signalledHere = true;
    EXPECT_TRUE(signalledHere) << errors();
    EXPECT_THAT(numbers(), Contains(uint32_t(fomMsgLoadSchema))) << errors();
    // The load stops at the first class it reads (the index classes of
    // schema "*" come before the test's own) and leaves it blank: no class
    // stays half loaded, and a row it did not reach stays built in.
    const uint32_t reached[] = {uint32_t(value("part")), fpiTypeStringHolder, fpiTypeIndexBase,
                                fpiTypeKeyedIndex,       fpiTypeKeyField,     fpiTypeIndexDescBase,
                                fpiTypeKeyDesc};
    bool blanked = false;
    for (const uint32_t type : reached) {
        const ftmEntry *e = ftmFindEntry(type);
        if (e == nullptr || (e->flags & ftmFlagHardwired)) continue;
        EXPECT_FALSE(e->flags & ftmFlagInitialized) << type;
        blanked = true;
    }
    EXPECT_TRUE(blanked);
}

/* ---- Objects of a loaded class ------------------------------------------------------------------ */

TEST_F(SchemaLoad, ObjectsOfALoadedClassAreReadBackAtTheirLayoutOffsets) {
    ASSERT_NO_FATAL_FAILURE(describeObjectBase());
    ftiSchemaRef shop;
    ASSERT_EQ(shop.create("Shop"), 1) << errors();
    {
        ftiEmbeddedDesc super("fvObj", fpiTypeObj, 1, 0, ftiVisPUBLIC, 0, 0);
        ftiBasicDesc a("a", ftiTypeINT8, 0, ftiVisPUBLIC, 0, 0);
        ftiBasicDesc b("b", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
        ftiBasicDesc c("c", ftiTypeFLOAT64, 0, ftiVisPUBLIC, 0, 0);
        ftiBasicDesc d("d", ftiTypeINT16, 0, ftiVisPUBLIC, 0, 0);
        ASSERT_EQ(makeClass(shop, "Item", {&super, &a, &b, &c, &d}, kItemType), kItemType)
            << errors();
    }
    ASSERT_NO_FATAL_FAILURE(commit());
    releaseObjects();
    // The second process writes, the third reads.
    const std::string written = printedInNewProcess("WriteItems", "ITEMS ");
    ASSERT_FALSE(written.empty());
    std::istringstream ids(written);
    unsigned long first = 0, second = 0;
    ids >> first >> second;
    const fvtest::ChildResult reader = runNewProcess("ReadItems", bootFile,
                                                     {{"first", first}, {"second", second}});
    EXPECT_TRUE(reader.exited) << reader.out << reader.err;
    EXPECT_EQ(reader.exitStatus, 0) << reader.out << reader.err;
    EXPECT_THAT(reader.out, ::testing::HasSubstr("[       OK ] InNewProcess.")) << reader.out;
}

FVTEST_CHILD_F(InNewProcess, WriteItems, kBootEnv) {
    registerItemUnit();
    ASSERT_NO_FATAL_FAILURE(boot(fomDBModeUpdate));
    ASSERT_TRUE(booted) << errors();
    ASSERT_NE(ftmFindEntry(kItemType)->shape.vtable, nullptr);
    const fvId near = fpiIdFromOid(ftmSchemaOID);
    fpiHandle<Item> one(new (near) Item);
    fpiHandle<Item> two(new (near) Item);
    ASSERT_TRUE(one.isValid() && two.isValid()) << errors();
    one->a = -5;
    one->b = 70000;
    one->c = 2.5;
    one->d = -300;
    two->a = 9;
    two->b = -1;
    two->c = -0.125;
    two->d = 12345;
    const fvId first = one.id(), second = two.id();
    one.close();
    two.close();
    releaseObjects();
    fsmSetAllowOpenCatalogsAtCommit(1);
    ASSERT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();
    printf("ITEMS %lu %lu\n", packId(first), packId(second));
}

FVTEST_CHILD_F(InNewProcess, ReadItems, kBootEnv) {
    registerItemUnit();
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_TRUE(booted) << errors();
    // Every member's record lies where the compiler put it.
    const struct {
        uint32_t id;
        size_t offset;
    } members[] = {{2, memberOffset(&Item::a)},
                   {3, memberOffset(&Item::b)},
                   {4, memberOffset(&Item::c)},
                   {5, memberOffset(&Item::d)}};
    for (const auto &m : members) {
        const ftmAlignData *a = ftmMemberAlign(kItemType, m.id);
        ASSERT_NE(a, nullptr) << m.id;
        EXPECT_EQ(a->offset, m.offset) << m.id;
    }
    EXPECT_EQ(ftmFindEntry(kItemType)->local_size, sizeof(Item));

    const struct {
        const char *key;
        int8_t a;
        int32_t b;
        double c;
        int16_t d;
    } expected[] = {{"first", -5, 70000, 2.5, -300}, {"second", 9, -1, -0.125, 12345}};
    for (const auto &x : expected) {
        const fvId id = idValue(x.key);
        fpiHandle<Item> h(id);
        const Item *item = *h;
        ASSERT_NE(item, nullptr) << x.key << errors();
        EXPECT_EQ(item->a, x.a) << x.key;
        EXPECT_EQ(item->b, x.b) << x.key;
        EXPECT_EQ(item->c, x.c) << x.key;
        EXPECT_EQ(item->d, x.d) << x.key;
        // The page holds type 23's layout: the 8-byte object header, then
        // a, b at 12, the double at 16, d at 24, 32 bytes in all.
        const std::vector<uint8_t> bytes = storedBytes(ws, pageSize, id);
        ASSERT_EQ(bytes.size(), 32u) << x.key;
        EXPECT_EQ(int8_t(at(bytes, 8, 1)), x.a) << x.key;
        EXPECT_EQ(int32_t(at(bytes, 12, 4)), x.b) << x.key;
        double c = 0;
        memcpy(&c, bytes.data() + 16, sizeof c);
        EXPECT_EQ(c, x.c) << x.key;
        EXPECT_EQ(int16_t(at(bytes, 24, 2)), x.d) << x.key;
    }
}

/* ---- Objects of an evolved class ----------------------------------------------------------------- */

namespace {

// Member ids of the class Gadget, the same in its three versions.
enum : unsigned { kGadgetBase = 1, kGadgetA = 2, kGadgetRef = 3, kGadgetArr = 4, kGadgetC = 5 };

}  // namespace

// Version 1 of Gadget holds an int32, a long reference and two int16;
// version 2 adds an int32 with the default 7; version 3 makes the
// reference short and the array four long. Objects stored as version 1 are
// read as version 3 by a new process.
TEST_F(SchemaLoad, ObjectsStoredAsAnOlderVersionAreReadAsTheLatestInANewProcess) {
    ASSERT_NO_FATAL_FAILURE(describeObjectBase());
    ftiSchemaRef shop;
    ASSERT_EQ(shop.create("Shop"), 1) << errors();
    const unsigned target = basicClass(shop, "Target", {{"t", ftiTypeINT32}});
    ASSERT_NE(target, 0u) << errors();
    unsigned gadget = 0, v1 = 0, v2 = 0, v3 = 0;
    {
        ftiEmbeddedDesc super("fvObj", fpiTypeObj, 1, 0, ftiVisPUBLIC, kGadgetBase, 0);
        ftiBasicDesc a("a", ftiTypeINT32, 0, ftiVisPUBLIC, kGadgetA, 0);
        ftiOidDesc r("r", target, 0, 0, ftiVisPUBLIC, kGadgetRef, 0);
        ftiBasicDesc arr("arr", ftiTypeINT16, 2, ftiVisPUBLIC, kGadgetArr, 0);
        gadget = makeClass(shop, "Gadget", {&super, &a, &r, &arr});
        ASSERT_NE(gadget, 0u) << errors();
        ftiClassRef c;
        ASSERT_EQ(c.find("Gadget", shop, 0, ftiAccessREAD), 1) << errors();
        v1 = c->shapeNumber();
    }
    auto evolve = [&](bool shortRef, unsigned arrSize, bool withDefault) {
        fpiVArray<unsigned> changed;
        ftiClassRef next;
        if (next.change(gadget, shop, changed) != 1) return 0u;
        ftiEmbeddedDesc super("fvObj", fpiTypeObj, 1, 0, ftiVisPUBLIC, kGadgetBase, 0);
        ftiBasicDesc a("a", ftiTypeINT32, 0, ftiVisPUBLIC, kGadgetA, 0);
        ftiOidDesc r("r", target, shortRef ? 1 : 0, 0, ftiVisPUBLIC, kGadgetRef, 0);
        ftiBasicDesc arr("arr", ftiTypeINT16, arrSize, ftiVisPUBLIC, kGadgetArr, 0);
        ftiBasicDesc c("c", ftiTypeINT32, 0, ftiVisPUBLIC, kGadgetC, 0);
        for (ftiMember *m : std::vector<ftiMember *>{&super, &a, &r, &arr, &c})
            if (next->addMemberAfter(*m, 0u, 0) != 1) return 0u;
        int seven = 7;
        if (withDefault && next.setDefault(unsigned(kGadgetC), ftiTypeINT32, &seven) != 1)
            return 0u;
        const unsigned shape = next->shapeNumber();
        return next.save() == 1 ? shape : 0u;
    };
    v2 = evolve(false, 2, true);
    ASSERT_NE(v2, 0u) << errors();
    v3 = evolve(true, 4, false);
    ASSERT_NE(v3, 0u) << errors();

    // Two objects stored as version 1 in the schema's container, in the
    // layout of machine type 23: the object header (type number, association
    // array), a at 8, the reference at 12, the array at 20.
    const uint32_t dbOc = kSysDb | (uint32_t(fomSchemaContainer) << 16);
    const struct {
        int32_t a;
        fvId ref;
        int16_t arr[2];
    } stored[] = {{-41, {kSysDb, fomSchemaContainer, 6, 2}, {300, -5}},
                  {70000, {kSysDb, 2, 9, 1}, {-1, 32767}}};
    std::map<std::string, unsigned long> values{{"v1", v1}, {"v3", v3}};
    for (int k = 0; k < 2; ++k) {
        std::vector<uint8_t> bytes(24, 0);
        memcpy(&bytes[0], &v1, 4);
        memcpy(&bytes[8], &stored[k].a, 4);
        memcpy(&bytes[12], &stored[k].ref, 8);
        memcpy(&bytes[20], stored[k].arr, 4);
        fsmHandle h{};
        ASSERT_EQ(fsmCreateVar(0, bytes.data(), int(bytes.size()), &h, dbOc, 0, 0, 1, ws), fsmOK);
        values[k == 0 ? "first" : "second"] = packId(fpiIdFromOid(fsmHanOid(&h, nullptr)));
        ASSERT_EQ(fsmCloseVar(&h, 1, ws), fsmOK);
    }
    runInNewProcess("ReadEvolved", values);
}

FVTEST_CHILD_F(InNewProcess, ReadEvolved, kBootEnv) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_TRUE(booted) << errors();
    const uint32_t v3 = uint32_t(value("v3"));
    EXPECT_EQ(ftmLatest_shape_num(uint32_t(value("v1"))), v3);
    const struct {
        const char *key;
        int32_t a;
        uint16_t page, slot;
        int16_t arr[2];
    } expected[] = {{"first", -41, 6, 2, {300, -5}},
                    // A reference into another container is cleared when it
                    // becomes short.
                    {"second", 70000, 0, 0, {-1, 32767}}};
    for (const auto &x : expected) {
        fomHandle h{};
        h.kind = fomHandleClosed;
        const fvId id = idValue(x.key);
        h.oid = fsmOID{id.db, id.oc, id.page, id.slot};
        ASSERT_EQ(fomOpenObj(&h, fomOpenRead, 0, om), fomSuccess) << x.key << errors();
        EXPECT_EQ(fomOCBShape(h.ocb)->typeN, v3) << x.key;
        const uint8_t *m = static_cast<const uint8_t *>(h.data);
        int32_t a = 0, c = 0;
        memcpy(&a, m + ftmMemberOffset(v3, kGadgetA), 4);
        memcpy(&c, m + ftmMemberOffset(v3, kGadgetC), 4);
        EXPECT_EQ(a, x.a) << x.key;
        EXPECT_EQ(c, 7) << x.key;  // the default of the member added by version 2
        uint16_t ref[2];
        memcpy(ref, m + ftmMemberOffset(v3, kGadgetRef), 4);
        EXPECT_EQ(ref[0], x.page) << x.key;
        EXPECT_EQ(ref[1], x.slot) << x.key;
        int16_t arr[4];
        memcpy(arr, m + ftmMemberOffset(v3, kGadgetArr), sizeof arr);
        EXPECT_EQ(arr[0], x.arr[0]) << x.key;
        EXPECT_EQ(arr[1], x.arr[1]) << x.key;
        EXPECT_EQ(arr[2], 0) << x.key;  // grown: the new elements start 0
        EXPECT_EQ(arr[3], 0) << x.key;
        EXPECT_EQ(fomCloseObj(&h, 0, om), fomSuccess) << errors();
    }
    EXPECT_THAT(numbers(), ::testing::IsEmpty()) << errors();
}

/* ---- The C-interface calls the load reads through ----------------------------------------------- */

class CInterfaceCalls : public SchemaLoad {};

TEST_F(CInterfaceCalls, VArrayIndexPastTheEndIsRefusedWithTheValidRange) {
    fpiTVArray<unsigned> three;
    three.resize(3, 0);
    void *array = nullptr;
    memcpy(&array, &three, sizeof array);
    EXPECT_NE(fciGetVar(array, 2, 4), nullptr);
    EXPECT_EQ(fciGetVArraySize(array), 3u);
    signalled().clear();
    EXPECT_EQ(fciGetVar(array, 3, 4), nullptr);
    ASSERT_EQ(signalled().size(), 1u);
    EXPECT_EQ(signalled()[0].number, fpieVArrayBound.number);
    EXPECT_THAT(signalled()[0].text,
                ::testing::HasSubstr("VArray index out of bounds - valid range is [0:2], but the "
                                     "index passed in was 3"));
}

TEST_F(CInterfaceCalls, AnIteratorOfAnotherKindIsRefusedAndAClosedHandleHasNoOpenMode) {
    fciIterator other{};
    other.kind = fciItrCont;
    EXPECT_EQ(fciAssocItrNext(&other), 0);
    ASSERT_FALSE(signalled().empty());
    EXPECT_EQ(signalled().back().number, 153u);

    fomHandle master{};
    master.kind = fomHandleClosed;
    master.oid = ftmSchemaOID;
    EXPECT_EQ(fciGetObjOpenMode(&master), 0);
    ASSERT_EQ(fciOpenObj(&master, fvcRead), 1) << errors();
    EXPECT_EQ(fciGetObjOpenMode(&master), 1);
    EXPECT_EQ(fciCloseObj(&master), 1);
    EXPECT_EQ(fciGetObjOpenMode(&master), 0);
    EXPECT_EQ(fciGetObjOpenMode(nullptr), 0);
}

// The object manager's boot and its new federated databases reach the load
// and the initialisation through the type manager's record, which this
// module installs when the library is loaded, before any test runs.
TEST(SchemaStoreRecord, TheSchemaLoadInstallsItsCallsAtLibraryLoad) {
    const ftmSchemaStore store = ftmGetSchemaStore();
    EXPECT_EQ(store.load, &ftmLoadStoredSchema);
    EXPECT_EQ(store.init, &ftmInitStoredSchema);
}

// The upgrade mode is the load's state, guarded by the type manager's
// critical section: while one session's thread holds the section (as a load
// does), another session's change of mode waits, and the holder reads the
// mode it entered with until it leaves.
TEST(UpgradeMode, AChangeWaitsWhileAnotherSessionHoldsTheTypeManagersSection) {
    fehProcessInit();
    ASSERT_EQ(ftmProcessInit(), ftmOK);
    fcmSession *holder = fcmSessionCreate(fcmComponentParamEnd);
    fcmSession *other = fcmSessionCreate(fcmComponentParamEnd);
    ASSERT_TRUE(holder != nullptr && other != nullptr);
    fcmSessionCurrentSet(holder);
    ftm_unset_upgrade_mode();
    std::atomic<bool> started{false}, changed{false};
    ftmCritSectionRecursiveBegin();
    std::thread second([other, &started, &changed] {
        fcmSessionCurrentSet(other);
        started = true;
        ftm_set_upgrade_mode();
        changed = true;
        fcmSessionCurrentSet(nullptr);
    });
    while (!started) std::this_thread::yield();
    // Time for the other thread to make the change, which it makes at once
    // when nothing holds it back.
    for (int i = 0; i < 20 && ftm_upgrade_mode() == ftmModeNormal; i++) usleep(5000);
    EXPECT_EQ(ftm_upgrade_mode(), ftmModeNormal);
    EXPECT_FALSE(changed);
    ftmCritSectionRecursiveEnd();
    second.join();
    EXPECT_TRUE(changed);
    EXPECT_EQ(ftm_upgrade_mode(), ftmModeUpgrade);
    ftm_unset_upgrade_mode();
    fcmSessionCurrentSet(fcmSessionInitialGet());
    fcmSessionDestroy(other);
    fcmSessionDestroy(holder);
}

}  // namespace

/* ---- Objects of older shapes opened for update in a new process ------------------------------------ */

namespace {

// Member ids kept by every version of the reshaped classes.
enum : unsigned {
    kShapedBase = 1,
    kShapedA = 2,
    kShapedV = 3,  // a varray
    kShapedB = 4,  // an int16 (added, removed or moved)
    kShapedLink = 5,
    kShapedCount = 3,  // elements of each varray written
    kShapedDb = 9      // the objects' database
};
const int16_t kShapedElements[kShapedCount] = {11, -22, 33};

// One kind of change between an older shape and the latest: the members
// of each version in order, by id (the varray of int16, or of int32 in the
// latest shape of "rewritten").
struct ShapeChange {
    const char *name;
    std::vector<unsigned> before, after;
    bool wideAfter;  // the varray's elements become int32
};
const std::vector<ShapeChange> &shapeChanges() {
    static const std::vector<ShapeChange> changes = {
        {"Added",
         {kShapedBase, kShapedA, kShapedV},
         {kShapedBase, kShapedA, kShapedV, kShapedB},
         false},
        {"Removed",
         {kShapedBase, kShapedA, kShapedB, kShapedV},
         {kShapedBase, kShapedA, kShapedV},
         false},
        {"Moved",
         {kShapedBase, kShapedA, kShapedB, kShapedV},
         {kShapedBase, kShapedV, kShapedB, kShapedA},
         false},
        {"Rewritten", {kShapedBase, kShapedA, kShapedV}, {kShapedBase, kShapedA, kShapedV}, true},
        {"Dropped", {kShapedBase, kShapedA, kShapedV}, {kShapedBase, kShapedA}, false},
        {"Linked",
         {kShapedBase, kShapedA, kShapedLink},
         {kShapedBase, kShapedA, kShapedLink},
         false},
    };
    return changes;
}

std::string shapeKey(const ShapeChange &c, const char *what) { return c.name + std::string(what); }

// The errors signalled so far, for failure messages.
std::string shapedErrors() {
    std::string text;
    for (const auto &e : signalled()) text += std::to_string(e.number) + " " + e.text + "\n";
    return text;
}

// The varray block of member id in the object's shape; null when the
// shape has none.
fomVCB *varrayOf(const fomHandle &h, uint32_t shape, unsigned id) {
    const ftmEntry *e = ftmFindShape(shape);
    const uint32_t offset = ftmMemberOffset(shape, id);
    for (uint32_t n = 0; e != nullptr && n < e->shape.nVArray; ++n)
        if (e->shape.offset[n] == offset) return fomVcbN(h.ocb, n);
    return nullptr;
}

}  // namespace

// Objects stored in an older shape, opened for update by a process that
// loads the schema: each kind of change the shaping programs make (a
// member added, removed or moved, a varray rewritten with wider elements
// or dropped, an inline link moved into the association array) reshapes
// the object at its open, and the update commits it in the latest shape,
// which a third process reads back.
TEST_F(SchemaLoad, ObjectsOfOlderShapesAreReshapedWhenANewProcessOpensThemForUpdate) {
    ASSERT_NO_FATAL_FAILURE(describeObjectBase());
    ftiSchemaRef shop;
    ASSERT_EQ(shop.create("Shop"), 1) << errors();
    unsigned target = 0;
    {
        ftiEmbeddedDesc super("fvObj", fpiTypeObj, 1, 0, ftiVisPUBLIC, 0, 0);
        ftiBasicDesc t("t", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
        target = makeClass(shop, "Target", {&super, &t});
    }
    ASSERT_NE(target, 0u) << errors();
    // The members of one version, in the order given. ftiMember has no
    // virtual destructor: each descriptor lives in a deque of its own type.
    struct Members {
        std::deque<ftiEmbeddedDesc> bases;
        std::deque<ftiBasicDesc> basics;
        std::deque<ftiVArrayBasicDesc> varrays;
        std::deque<ftiUniAssocDesc> links;
        std::vector<ftiMember *> list;
    };
    auto members = [&](const std::vector<unsigned> &ids, bool wide, bool linkInline) {
        auto made = std::make_unique<Members>();
        for (unsigned id : ids) {
            switch (id) {
            case kShapedBase:
                made->bases.emplace_back("fvObj", fpiTypeObj, 1, 0, ftiVisPUBLIC, id, 0);
                made->list.push_back(&made->bases.back());
                break;
            case kShapedA:
            case kShapedB:
                made->basics.emplace_back(id == kShapedA ? "a" : "b",
                                          id == kShapedA ? ftiTypeINT32 : ftiTypeINT16, 0,
                                          ftiVisPUBLIC, id, 0);
                made->list.push_back(&made->basics.back());
                break;
            case kShapedV:
                made->varrays.emplace_back("v", wide ? ftiTypeINT32 : ftiTypeINT16, 0, 0, 0,
                                           ftiVisPUBLIC, id, 0);
                made->list.push_back(&made->varrays.back());
                break;
            default:
                made->links.emplace_back("link", 0, target, 0, linkInline ? ftiInlineLONG : 0, 1,
                                         1, 0, 0, ftiVisPUBLIC, id, 0);
                made->list.push_back(&made->links.back());
                break;
            }
        }
        return made;
    };
    std::map<std::string, unsigned long> values{{"target", target}};
    for (const ShapeChange &c : shapeChanges()) {
        SCOPED_TRACE(c.name);
        auto made = members(c.before, false, true);
        const unsigned number = makeClass(shop, c.name, made->list);
        ASSERT_NE(number, 0u) << errors();
        ftiClassRef found;
        ASSERT_EQ(found.find(c.name, shop, 0, ftiAccessREAD), 1) << errors();
        values[shapeKey(c, "Class")] = number;
        values[shapeKey(c, "Before")] = found->shapeNumber();
    }
    // The objects lie in a database of their own (this process keeps the
    // pages of database 1 it read for the classes' changes), in a
    // container made without a container object, as fomNewOC makes it,
    // before the schema had classes.
    ASSERT_NO_FATAL_FAILURE(makeDatabase(kShapedDb, "shaped"));
    const int container = fomNewOC(kShapedDb, 0, 0, 0, "shaped", 0);
    ASSERT_GT(container, 0) << errors();
    values["container"] = unsigned(container);
    ASSERT_NO_FATAL_FAILURE(commit());
    releaseObjects();
    // A second process writes the objects in the first shapes.
    const std::string written = printedInNewProcess("WriteOlderShapes", "SHAPED ", values);
    ASSERT_FALSE(written.empty());
    std::istringstream ids(written);
    unsigned long targetId = 0;
    ids >> targetId;
    values["targetId"] = targetId;
    for (const ShapeChange &c : shapeChanges()) ids >> values[shapeKey(c, "Id")];

    // The classes change here; this process never opens the objects.
    ASSERT_EQ(shop.find("Shop", fvcUpdate), 1) << errors();
    for (const ShapeChange &c : shapeChanges()) {
        SCOPED_TRACE(c.name);
        fpiVArray<unsigned> changed;
        ftiClassRef next;
        ASSERT_EQ(next.change(unsigned(values[shapeKey(c, "Class")]), shop, changed), 1)
            << errors();
        auto made = members(c.after, c.wideAfter, false);
        for (ftiMember *m : made->list) ASSERT_EQ(next->addMemberAfter(*m, 0u, 0), 1) << errors();
        values[shapeKey(c, "After")] = next->shapeNumber();
        ASSERT_EQ(next.save(), 1) << errors();
    }
    ASSERT_NO_FATAL_FAILURE(commit());
    releaseObjects();
    // A third process opens them for update, a fourth reads them.
    runInNewProcess("UpdateOlderShapes", values);
    runInNewProcess("ReadReshaped", values);
}

namespace {

// The fixture's values written into an object: a and b; into a new
// object of its first shape (fresh) also the varray's int16 elements and
// the inline link to target.
void writeShaped(const fomHandle &h, uint32_t shape, int32_t a, int16_t b, const fsmOID &target,
                 bool fresh = true) {
    uint8_t *m = static_cast<uint8_t *>(h.data);
    memcpy(m + ftmMemberOffset(shape, kShapedA), &a, 4);
    if (ftmMemberAlign(shape, kShapedB) != nullptr)
        memcpy(m + ftmMemberOffset(shape, kShapedB), &b, 2);
    if (!fresh) return;
    if (fomVCB *v = varrayOf(h, shape, kShapedV)) {
        uint32_t stored = 0, mem = 0;
        fomVarraySizesFor(v, kShapedCount, &stored, &mem);
        ASSERT_EQ(fomNewVar(v, stored, mem), fomSuccess) << shapedErrors();
        const uint32_t count = kShapedCount;
        memcpy(v->handle.pObject, &count, 4);
        memcpy(ftmGetVArrayHead(v), kShapedElements, sizeof kShapedElements);
    }
    if (const ftmAlignData *link = ftmMemberAlign(shape, kShapedLink))
        memcpy(m + link->offset, &target, sizeof target);
}

// The values an object of shape holds: a, b (when the shape has it), the
// varray's elements (int32 when wide), and the link to target, inline or
// as an entry of the association array.
void checkShaped(const fomHandle &h, uint32_t shape, int32_t a, int16_t b, bool wide,
                 const fsmOID &target, bool linked) {
    const uint8_t *m = static_cast<const uint8_t *>(h.data);
    int32_t gotA = 0;
    memcpy(&gotA, m + ftmMemberOffset(shape, kShapedA), 4);
    EXPECT_EQ(gotA, a);
    if (ftmMemberAlign(shape, kShapedB) != nullptr) {
        int16_t gotB = 0;
        memcpy(&gotB, m + ftmMemberOffset(shape, kShapedB), 2);
        EXPECT_EQ(gotB, b);
    }
    if (fomVCB *v = varrayOf(h, shape, kShapedV)) {
        ASSERT_EQ(fomOpenVar(v, nullptr), fomSuccess) << shapedErrors();
        uint32_t count = 0;
        memcpy(&count, v->handle.pObject, 4);
        ASSERT_EQ(count, uint32_t(kShapedCount));
        const uint8_t *head = static_cast<const uint8_t *>(ftmGetVArrayHead(v));
        for (unsigned k = 0; k < kShapedCount; ++k) {
            int32_t element = 0;
            if (wide) {
                memcpy(&element, head + 4 * k, 4);
            } else {
                int16_t narrow = 0;
                memcpy(&narrow, head + 2 * k, 2);
                element = narrow;
            }
            EXPECT_EQ(element, kShapedElements[k]) << k;
        }
    }
    if (!linked) return;
    if (const ftmAlignData *link = ftmMemberAlign(shape, kShapedLink)) {
        fsmOID got{};
        memcpy(&got, m + link->offset, sizeof got);
        EXPECT_EQ(memcmp(&got, &target, sizeof got), 0);
        return;
    }
    // The link moved into the association array: an entry names the
    // target.
    fomVCB *array = fomVcbN(h.ocb, 0);
    ASSERT_EQ(fomOpenVar(array, nullptr), fomSuccess) << shapedErrors();
    const uint8_t *bytes = static_cast<const uint8_t *>(array->handle.pObject);
    uint32_t count = 0;
    memcpy(&count, bytes, 4);
    bool found = false;
    for (uint32_t k = 0; k < count; ++k) {
        uint32_t number = 0;
        fsmOID oid{};
        memcpy(&number, bytes + 8 + 12 * k, 4);
        memcpy(&oid, bytes + 12 + 12 * k, sizeof oid);
        found = found || (number != 0 && memcmp(&oid, &target, sizeof oid) == 0);
    }
    EXPECT_TRUE(found) << "no entry for the link";
}

// The fixture's values of the kind with index i: a, and b (0 for the
// member the change adds).
int32_t shapedA(int i) { return 1000 + i; }
int16_t shapedB(int i) { return int16_t(-1 - i); }
bool addsB(const ShapeChange &c) {
    return std::count(c.before.begin(), c.before.end(), kShapedB) == 0 &&
           std::count(c.after.begin(), c.after.end(), kShapedB) != 0;
}
bool hasLink(const ShapeChange &c) {
    return std::count(c.before.begin(), c.before.end(), kShapedLink) != 0;
}

}  // namespace

FVTEST_CHILD_F(InNewProcess, WriteOlderShapes, kBootEnv) {
    ASSERT_NO_FATAL_FAILURE(boot(fomDBModeUpdate));
    ASSERT_TRUE(booted) << errors();
    const uint16_t container = uint16_t(value("container"));
    fomHandle near{};
    near.kind = fomHandleClosed;
    near.oid = fsmOID{kShapedDb, uint16_t(container), 0, 0};
    fomHandle target{};
    ASSERT_EQ(fomNewObj(uint32_t(value("target")), &near, &target, 0, 0, 0, nullptr), fomSuccess)
        << errors();
    const fsmOID targetId = fomOCBOid(target.ocb);
    ASSERT_EQ(fomCloseObj(&target, 0, om), fomSuccess);
    std::string printed = "SHAPED " + std::to_string(packId(targetId));
    int index = 0;
    for (const ShapeChange &c : shapeChanges()) {
        SCOPED_TRACE(c.name);
        const uint32_t shape = uint32_t(value(shapeKey(c, "Before").c_str()));
        fomHandle h{};
        ASSERT_EQ(fomNewObj(shape, &near, &h, 0, 0, 0, nullptr), fomSuccess) << errors();
        ASSERT_NO_FATAL_FAILURE(writeShaped(h, shape, shapedA(index), shapedB(index), targetId));
        index++;
        printed += " " + std::to_string(packId(fomOCBOid(h.ocb)));
        ASSERT_EQ(fomCloseObj(&h, 0, om), fomSuccess) << errors();
    }
    releaseObjects();
    fsmSetAllowOpenCatalogsAtCommit(1);
    ASSERT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();
    printf("%s\n", printed.c_str());
}

FVTEST_CHILD_F(InNewProcess, UpdateOlderShapes, kBootEnv) {
    ASSERT_NO_FATAL_FAILURE(boot(fomDBModeUpdate));
    ASSERT_TRUE(booted) << errors();
    const fsmOID target = idValue<fsmOID>("targetId");
    int index = 0;
    for (const ShapeChange &c : shapeChanges()) {
        SCOPED_TRACE(c.name);
        const uint32_t after = uint32_t(value(shapeKey(c, "After").c_str()));
        fomHandle h{};
        h.kind = fomHandleClosed;
        h.oid = idValue<fsmOID>(shapeKey(c, "Id").c_str());
        signalled().clear();
        ASSERT_EQ(fomOpenObj(&h, fomOpenUpdate, 0, om), fomSuccess) << errors();
        EXPECT_EQ(fomOCBShape(h.ocb)->typeN, after);
        ASSERT_NO_FATAL_FAILURE(checkShaped(h, after, shapedA(index), addsB(c) ? 0 : shapedB(index),
                                            c.wideAfter, target, hasLink(c)));
        // The update: a grows by 100, b is set.
        ASSERT_NO_FATAL_FAILURE(
            writeShaped(h, after, shapedA(index) + 100, shapedB(index), target, false));
        index++;
        ASSERT_EQ(fomCloseObj(&h, 0, om), fomSuccess) << errors();
    }
    releaseObjects();
    fsmSetAllowOpenCatalogsAtCommit(1);
    ASSERT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();
}

FVTEST_CHILD_F(InNewProcess, ReadReshaped, kBootEnv) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_TRUE(booted) << errors();
    const fsmOID target = idValue<fsmOID>("targetId");
    int index = 0;
    for (const ShapeChange &c : shapeChanges()) {
        SCOPED_TRACE(c.name);
        const uint32_t after = uint32_t(value(shapeKey(c, "After").c_str()));
        const fsmOID id = idValue<fsmOID>(shapeKey(c, "Id").c_str());
        fomHandle h{};
        h.kind = fomHandleClosed;
        h.oid = id;
        ASSERT_EQ(fomOpenObj(&h, fomOpenRead, 0, om), fomSuccess) << errors();
        ASSERT_NO_FATAL_FAILURE(checkShaped(h, after, shapedA(index) + 100, shapedB(index),
                                            c.wideAfter, target, hasLink(c)));
        index++;
        ASSERT_EQ(fomCloseObj(&h, 0, om), fomSuccess) << errors();
        // The page holds the latest shape: the object was reshaped there.
        const std::vector<uint8_t> bytes = storedBytes(ws, pageSize, fpiIdFromOid(id));
        uint32_t stored = 0;
        ASSERT_GE(bytes.size(), 4u);
        memcpy(&stored, bytes.data(), 4);
        EXPECT_EQ(stored, after);
    }
}
