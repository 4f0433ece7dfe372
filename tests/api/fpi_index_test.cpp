// The index classes: their kind tests and layouts, the unit's registration
// through the type manager's queue, key fields resolved through the stored
// schema's look-ups, key descriptions collecting them, and
// objects of every class linked, committed and read back in a new process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "api_fixture.h"
#include "ftm_entries.h"
#include "fvtest.h"
#include "sysdb_fixture.h"
#include "api/c/fci_assoc.h"
#include "api/fpi_assoc.h"
#include "api/fpi_hlist.h"
#include "api/fpi_index.h"
#include "api/fpi_lookup.h"
#include "index/fim_reg.h"
#include "objlocks_ls_fixture.h"
#include "objects/fom_lock.h"
#include "index/fim_session.h"
#include "storage/containers/fsm_cont.h"
#include "storage/containers/fsm_ocset.h"
#include "storage/format/fsm_ocrec.h"
#include "prototype_vtable.h"
#include "schema/fti_member.h"
#include "schema_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(IndexClasses, EachAnswersItsOwnNumberAndItsBasesKinds) {
    const string_holder holder(fvcInternalObj);
    const fvIndexBase index(fvcInternalObj);
    const fvKeyedIndex keyed(fvcInternalObj);
    const fvKeyField field(fvcInternalObj);
    const fvKeyDesc desc(fvcInternalObj);
    const unsigned numbers[] = {1000, 1001, 1002, 1008, 4097, 4098, 4099, 4100, 4101, 4102};
    const struct {
        const fvObj *object;
        unsigned type;
        const char *name;
        std::vector<unsigned> kinds;
    } cases[] = {
        {&holder, 4097, "string_holder", {1001, 4097}},
        {&index, 4098, "fvIndexBase", {1001, 1008, 4098}},
        {&keyed, 4099, "fvKeyedIndex", {1001, 1008, 4098, 4099}},
        {&field, 4100, "fvKeyField", {1001, 4100}},
        {&desc, 4102, "fvKeyDesc", {1001, 4101, 4102}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.object->fvGetTypeN(), c.type);
        EXPECT_STREQ(c.object->fvGetTypeName(), c.name);
        for (unsigned n : numbers) {
            const bool expected = std::find(c.kinds.begin(), c.kinds.end(), n) != c.kinds.end();
            EXPECT_EQ(c.object->fvIsKindOf(n) != 0, expected) << c.name << " of " << n;
        }
    }
    // The abstract class's own members, through its derived class.
    EXPECT_TRUE(desc.fvIndexDescBase::fvIsKindOf(4101));
    EXPECT_FALSE(desc.fvIndexDescBase::fvIsKindOf(4102));
    EXPECT_STREQ(desc.fvIndexDescBase::fvGetTypeName(), "fvIndexDescBase");
    EXPECT_EQ(desc.fvIndexDescBase::fvGetTypeN(), 4101u);

    const fpiItr<fvKeyDesc> itr;
    EXPECT_EQ(itr.typeNumber(), 4102u);
    EXPECT_EQ(itr.iteratorKind(), fpiItrNone);
    EXPECT_EQ(itr.state(), nullptr);
    EXPECT_TRUE(itr.isNullHandle());
}

// The memory of an object built by its prototype constructor in zeroed
// storage, with values written where the type manager lays the members out.
template <class T> struct Poked {
    alignas(T) unsigned char bytes[sizeof(T)] = {};
    T *object;
    explicit Poked(uint32_t type)
        : object(new (bytes) T(fvcInternalObj)), entry(ftmFindEntry(type)) {}
    ~Poked() { object->~T(); }
    template <class V> void put(uint32_t record, V value) {
        ASSERT_LT(record, entry->nAligns);
        ASSERT_LE(entry->aligns[record].offset + sizeof value, sizeof(T));
        memcpy(bytes + entry->aligns[record].offset, &value, sizeof value);
    }
    uint32_t offset(uint32_t record) const { return entry->aligns[record].offset; }
    const ftmEntry *entry;
};

TEST(IndexClasses, MembersLieWhereTheTypeManagerLaysThemOut) {
    const struct {
        uint32_t type;
        size_t size;
    } sizes[] = {{4097, sizeof(string_holder)},   {4098, sizeof(fvIndexBase)},
                 {4099, sizeof(fvKeyedIndex)},    {4100, sizeof(fvKeyField)},
                 {4101, sizeof(fvIndexDescBase)}, {4102, sizeof(fvKeyDesc)}};
    for (const auto &s : sizes) {
        uint32_t size = 0, align = 0;
        ASSERT_EQ(ftmStructSizeAndAlign(s.type, ftmLocalMachType, &size, &align), 1) << s.type;
        EXPECT_EQ(size, s.size) << s.type;
    }

    Poked<string_holder> holder(4097);
    EXPECT_EQ(reinterpret_cast<const unsigned char *>(&holder.object->text()),
              holder.bytes + holder.offset(1));

    Poked<fvKeyedIndex> index(4098);
    index.put<uint8_t>(1, 5);
    index.put<uint32_t>(3, 0xA1B2C3D4u);
    EXPECT_EQ(index.object->get_domain(), 5);
    EXPECT_EQ(index.object->version_of_schema(), 0xA1B2C3D4u);
    // The trees' container and the two roots follow, 4-aligned, in the size.
    EXPECT_EQ(index.offset(2), 18u);
    EXPECT_EQ(index.offset(5) + 4, sizeof(fvIndexBase));

    Poked<fvKeyField> field(4100);
    field.put<uint32_t>(2, 1840001u);
    field.put<uint32_t>(3, 11u);
    field.put<uint32_t>(4, 6u);
    field.put<uint32_t>(5, 4u);
    EXPECT_EQ(field.object->getTypeN(), 1840001u);
    EXPECT_EQ(field.object->getID(), 11u);
    EXPECT_EQ(field.object->getType(), 6u);
    EXPECT_EQ(field.object->getLength(), 4u);
    EXPECT_EQ(reinterpret_cast<const unsigned char *>(&field.object->path()),
              field.bytes + field.offset(1));
    EXPECT_EQ(field.offset(7) + 4, sizeof(fvKeyField));

    // The description's class number, then (in the base's tail padding) the
    // unique flag and the key fields.
    Poked<fvKeyDesc> desc(4102);
    const ftmEntry *descBase = ftmFindEntry(4101);
    memcpy(desc.bytes + descBase->aligns[1].offset, "\x44\x33\x22\x11", 4);
    desc.put<uint8_t>(1, 1);
    EXPECT_EQ(desc.object->getTypeN(), 0x11223344u);
    EXPECT_EQ(desc.object->isUnique(), 1);
    EXPECT_EQ(desc.offset(1), 20u);
    EXPECT_EQ(desc.object->nField(), 0u);
    EXPECT_EQ(desc.offset(2), 24u);
}

TEST(IndexClasses, TheUnitQueuesOneFunctionThatRegistersEveryConcreteClass) {
    // The process start queued the unit's function: no schema is loaded, so
    // it has not run yet.
    const uint32_t types[] = {4097, 4098, 4099, 4100, 4101, 4102};
    for (uint32_t t : types) {
        ASSERT_NE(ftmFindEntry(t), nullptr) << t;
        ftmFindEntry(t)->shape.vtable = nullptr;
    }
    ASSERT_EQ(ftmInitVTables(), ftmOK);
    EXPECT_EQ(ftmFindEntry(4097)->shape.vtable, vtableOf<string_holder>());
    EXPECT_EQ(ftmFindEntry(4098)->shape.vtable, vtableOf<fvIndexBase>());
    EXPECT_EQ(ftmFindEntry(4099)->shape.vtable, vtableOf<fvKeyedIndex>());
    EXPECT_EQ(ftmFindEntry(4100)->shape.vtable, vtableOf<fvKeyField>());
    EXPECT_EQ(ftmFindEntry(4101)->shape.vtable, nullptr);  // abstract: no prototype
    EXPECT_EQ(ftmFindEntry(4102)->shape.vtable, vtableOf<fvKeyDesc>());
    // Each queued function runs once.
    ftmFindEntry(4102)->shape.vtable = nullptr;
    ASSERT_EQ(ftmInitVTables(), ftmOK);
    EXPECT_EQ(ftmFindEntry(4102)->shape.vtable, nullptr);
    fpiIndexInitVTables();
    EXPECT_EQ(ftmFindEntry(4102)->shape.vtable, vtableOf<fvKeyDesc>());
    // A number of the unit's range that the schema does not know is passed
    // over without an error.
    const fvKeyField prototype(fvcInternalObj);
    ftmStealVtbls(4555, &prototype);
    EXPECT_EQ(ftmPendingInitError(), nullptr);
}

// ---- Key fields -------------------------------------------------------------------------------

// The key classes live in schema "Keys" (number 28, whose class numbers
// begin at 1835008): stored descriptions whose member ids are those of the
// layouts the type manager has for them, so key fields resolve their paths
// through the stored schema's own look-ups.
constexpr unsigned kKeysSchema = 28;
constexpr uint32_t kItemType = 1840001;  // the indexed class
constexpr uint32_t kDerived = 1840002;   // a class whose member lies in its base's embedded part
constexpr uint32_t kBase = 1840003;
constexpr uint32_t kSpot = 1840004;
constexpr uint32_t kOther = 1840005;  // another class with a 32-bit member
constexpr uint32_t kTitle = 1840006;  // a fixed-length string class
constexpr uint32_t kRec = 1840007;    // records with a key and a group, for index scans
constexpr uint32_t kRecX = 1840008;   // derived from kRec

// The C++ classes of the records, in the generated pattern.
class Rec : public fvObj {
    fpiGeneratedMembers(Rec, fvObj, kRec)
    Rec() : key(0), group(0) {}
    explicit Rec(fvInternalObj tag) : fvObj(tag) {}
    int32_t key;
    int32_t group;
};
class RecX : public Rec {
    fpiGeneratedMembers(RecX, Rec, kRecX)
    RecX() : extra(0) {}
    explicit RecX(fvInternalObj tag) : Rec(tag) {}
    int32_t extra;
};

ftmAlignData withId(ftmAlignData r, uint32_t id) {
    r.id = id;
    return r;
}

// The classes' layouts in the type manager, once per process. A method
// takes no room, so the layout has no record of "run".
void declareKeyEntries() {
    static const bool once = [] {
        ftmEntry *object = ftmFindEntry(fpiTypeObj);
        ftmEntry *spot = complete(kSpot, {withId(rec(ftmAtInt32), 23)});
        spot->id.name = "Spot";
        ftmEntry *base = complete(kBase, {withId(rec(ftmAtStruct, spot), 22)});
        base->id.name = "Base";
        complete(kDerived, {withId(::base(base), 21)});
        ftmEntry *title = complete(kTitle, {withId(rec(ftmAtInt8 | ftmAtArray, nullptr, 24), 1)});
        title->id.name = "fvStringOf24";
        complete(kItemType,
                 {withId(::base(object), 10), withId(rec(ftmAtInt32), 11),
                  withId(rec(ftmAtStructPtr), 12),
                  withId(rec(ftmAtInt8 | ftmAtArray, nullptr, 10), 13),
                  withId(rec(ftmAtInt32 | ftmAtArray, nullptr, 4), 14),
                  withId(rec(ftmAtStruct, title), 15), withId(rec(ftmAtVArray | ftmAtInt8), 16),
                  withId(rec(ftmAtStruct, spot), 17), withId(rec(ftmAtUnsigned | ftmAtInt64), 19)});
        complete(kOther, {withId(::base(object), 30), withId(rec(ftmAtInt32), 31)});
        ftmEntry *record = complete(kRec, {withId(::base(object), 40), withId(rec(ftmAtInt32), 41),
                                           withId(rec(ftmAtInt32), 42)});
        record->id.name = "Rec";
        complete(kRecX, {withId(::base(record), 43), withId(rec(ftmAtInt32), 44)});
        const Rec r(fvcInternalObj);
        ftmStealVtbls(kRec, &r);
        const RecX x(fvcInternalObj);
        ftmStealVtbls(kRecX, &x);
        return true;
    }();
    (void)once;
}

class KeyFields : public InitialisedSchema {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(InitialisedSchema::SetUp());
        fpiIndexInitVTables();
        declareKeyEntries();
        ASSERT_NO_FATAL_FAILURE(defineKeyClasses());
        database.setNumber(kSysDb);
        signalled().clear();
    }

    // A class of schema "Keys" with the number and the descriptors in order.
    static void define(ftiSchemaRef &keys, const char *name, unsigned number,
                       const std::vector<ftiMember *> &members) {
        ftiClassRef c;
        ASSERT_EQ(c.create(name, keys, number, 0), 1) << name << errors();
        for (ftiMember *m : members) ASSERT_EQ(c->addMemberAfter(*m, 0u, 0), 1) << name << errors();
        ASSERT_EQ(c->shapeNumber(), number) << name;
        ASSERT_EQ(c.save(), 1) << name << errors();
    }

    static void defineKeyClasses() {
        ftiSchemaRef keys;
        ASSERT_EQ(keys.create("Keys", kKeysSchema), 1) << errors();
        ftiBasicDesc x("x", ftiTypeINT32, 0, ftiVisPUBLIC, 23, 0);
        ASSERT_NO_FATAL_FAILURE(define(keys, "Spot", kSpot, {&x}));
        ftiEmbeddedDesc pos("pos", kSpot, 0, 0, ftiVisPUBLIC, 22, 0);
        ASSERT_NO_FATAL_FAILURE(define(keys, "Base", kBase, {&pos}));
        ftiEmbeddedDesc baseClass("Base", kBase, 1, 0, ftiVisPUBLIC, 21, 0);
        ASSERT_NO_FATAL_FAILURE(define(keys, "Derived", kDerived, {&baseClass}));
        ftiBasicDesc chars("chars", ftiTypeCHAR, 24, ftiVisPUBLIC, 1, 0);
        ASSERT_NO_FATAL_FAILURE(define(keys, "fvStringOf24", kTitle, {&chars}));

        ftiBasicDesc count("count", ftiTypeINT32, 0, ftiVisPUBLIC, 11, 0);
        ftiBasicDesc label("label", ftiTypePTR, 0, ftiVisPUBLIC, 12, 0);
        ftiBasicDesc code("code", ftiTypeCHAR, 10, ftiVisPUBLIC, 13, 0);
        ftiBasicDesc ratios("ratios", ftiTypeINT32, 4, ftiVisPUBLIC, 14, 0);
        ftiEmbeddedDesc title("title", kTitle, 0, 0, ftiVisPUBLIC, 15, 0);
        ftiVArrayBasicDesc notes("notes", ftiTypeINT8, 0, 0, 0, ftiVisPUBLIC, 16, 0);
        ftiEmbeddedDesc where("where", kSpot, 0, 0, ftiVisPUBLIC, 17, 0);
        ftiMethodDesc run("run", 0, ftiVisPUBLIC, 18, 0);
        ftiBasicDesc total("total", ftiTypeUINT64, 0, ftiVisPUBLIC, 19, 0);
        ASSERT_NO_FATAL_FAILURE(
            define(keys, "Item", kItemType,
                   {&count, &label, &code, &ratios, &title, &notes, &where, &run, &total}));
        ftiBasicDesc otherCount("count", ftiTypeINT32, 0, ftiVisPUBLIC, 31, 0);
        ASSERT_NO_FATAL_FAILURE(define(keys, "Other", kOther, {&otherCount}));
        ftiBasicDesc key("key", ftiTypeINT32, 0, ftiVisPUBLIC, 41, 0);
        ftiBasicDesc group("group", ftiTypeINT32, 0, ftiVisPUBLIC, 42, 0);
        ASSERT_NO_FATAL_FAILURE(define(keys, "Rec", kRec, {&key, &group}));
        ftiEmbeddedDesc recBase("Rec", kRec, 1, 0, ftiVisPUBLIC, 43, 0);
        ftiBasicDesc extra("extra", ftiTypeINT32, 0, ftiVisPUBLIC, 44, 0);
        ASSERT_NO_FATAL_FAILURE(define(keys, "RecX", kRecX, {&recBase, &extra}));
    }

    fpiHandle<fvDBObj> database;
};

TEST_F(KeyFields, KeyTypeAndLengthByTheMembersKind) {
    ASSERT_EQ(fomGetPgSize(), 8192);  // a tenth of the page: 819
    const struct {
        const char *path;
        unsigned char truncate;
        int maxLength;
        unsigned type, length, memberId;
        uint32_t error;  // 0: none
    } cases[] = {
        {"count", 0, 0, fvbInt32, 4, 11, 0},
        {"total", 0, 0, fvbUInt64, 8, 19, 0},
        // A pointer is no key.
        {"label", 0, 0, fvbChar, 0, 12, 183},
        // Character arrays: the whole array when truncated, else a string key.
        {"code", 1, 0, fvbChar, 10, 13, 0},
        {"code", 0, 0, fvbChar, 28, 13, 0},
        {"code", 0, 30, fvbChar, 36, 13, 0},
        {"code", 0, 900, fvbChar, 828, 13, 0},
        {"code", 0, -1, fvbChar, 0, 13, 197},
        {"ratios", 0, 0, fvbChar, 0, 14, 182},
        // Embedded strings: a prefix rounded to 8, the holder's 4 bytes unless truncated.
        {"title", 0, 0, fvbString, 28, 15, 0},
        {"title", 1, 0, fvbStringPrefix, 24, 15, 0},
        {"title", 0, 30, fvbString, 36, 15, 0},
        {"title", 1, 30, fvbStringPrefix, 32, 15, 0},
        {"title", 0, 900, fvbString, 828, 15, 0},
        {"title", 1, 900, fvbStringPrefix, 824, 15, 0},
        {"title", 0, -1, fvbChar, 0, 15, 197},
        {"notes", 0, 0, fvbVString, 28, 16, 0},
        {"notes", 1, 8, fvbVStringPrefix, 8, 16, 0},
        // An embedded member that is no string keeps its length and is refused.
        {"where", 0, 0, fvbChar, 28, 17, 183},
        // A method is no member of the layout: its name resolves to nothing.
        {"run", 0, 0, fvbChar, 0, 0, 194},
        // A path that does not resolve: nothing beyond the class is set.
        {"nothing", 0, 0, fvbChar, 0, 0, 194},
        {"count.", 0, 0, fvbChar, 0, 0, 194},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " truncate " + std::to_string(c.truncate) + " length " +
                     std::to_string(c.maxLength));
        signalled().clear();
        const fvKeyField field(kItemType, c.path, c.truncate, c.maxLength);
        EXPECT_EQ(field.getTypeN(), kItemType);
        EXPECT_EQ(field.getType(), c.type);
        EXPECT_EQ(field.getLength(), c.length);
        EXPECT_EQ(field.getID(), c.memberId);
        EXPECT_EQ(field.path().size(), 0u);
        if (c.error == 0) {
            EXPECT_THAT(numbers(), IsEmpty());
        } else {
            ASSERT_EQ(numbers(), std::vector<uint32_t>{c.error});
            EXPECT_EQ(signalled()[0].level, fvErrorLevelError);
        }
    }
    signalled().clear();
    const fvKeyField pointer(kItemType, "label", 0, 0);
    ASSERT_EQ(signalled().size(), 1u);
    EXPECT_NE(signalled()[0].text.find("Indexing on field \"label\" of class "), std::string::npos);
    // A class the schema does not know.
    signalled().clear();
    const fvKeyField unknown(4242, "count", 0, 0);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{185});
    EXPECT_EQ(unknown.getTypeN(), 4242u);
    EXPECT_EQ(unknown.getLength(), 0u);
}

TEST_F(KeyFields, AMemberInsideABaseClassKeepsItsPathAndItsName) {
    const fvKeyField field(kDerived, "Base::pos.x", 0, 0);
    EXPECT_THAT(numbers(), IsEmpty());
    EXPECT_EQ(field.getID(), 0u);
    ASSERT_EQ(field.path().size(), 3u);
    EXPECT_THAT(std::vector<unsigned>(field.path().head(), field.path().head() + 3),
                ElementsAre(21u, 22u, 23u));
    EXPECT_EQ(field.getType(), unsigned(fvbInt32));
    char *name = field.getName();
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "Base::pos.x");
    delete[] name;
    EXPECT_EQ(field.isNamed("Base::pos.x"), 1);
    EXPECT_EQ(field.isNamed("x"), 0);
    EXPECT_EQ(field.isNamed(nullptr), 0);
    EXPECT_EQ(field.isConsistent(), 1);

    const fvKeyField copy(field);
    EXPECT_EQ(copy.isSameAs(&field), 1);
    EXPECT_EQ(copy.getType(), field.getType());
    const fvKeyField direct(kItemType, "count", 0, 0);
    char *directName = direct.getName();
    EXPECT_STREQ(directName, "count");
    delete[] directName;
    EXPECT_EQ(direct.isConsistent(), 1);
    // The same member id in another class is the same key field.
    const fvKeyField other(kOther, "count", 0, 0);
    EXPECT_EQ(other.isSameAs(&direct), 0);  // ids 31 and 11
    EXPECT_EQ(direct.isSameAs(&copy), 0);
    // A key type the member does not have is inconsistent.
    fvKeyField wrong(kDerived, "Base::pos.x", 0, 0);
    wrong.nullify();
    EXPECT_EQ(wrong.path().size(), 0u);
    EXPECT_EQ(wrong.getID(), 0u);
    EXPECT_EQ(wrong.getType(), unsigned(fvbChar));
    EXPECT_EQ(wrong.getLength(), 4u);
    EXPECT_EQ(wrong.getTypeN(), kDerived);
}

// ---- Objects of the unit through commits and processes -----------------------------------------

TEST_F(KeyFields, AKeyDescriptionCollectsKeyFieldsOfItsClassOnce) {
    fvKeyDesc *desc = new (database) fvKeyDesc(kItemType, 1);
    ASSERT_TRUE(fpiIsStorePers(desc)) << errors();
    fpiHandle<fvKeyDesc> hd(desc);
    fpiHandle<fvKeyField> count(new (hd) fvKeyField(kItemType, "count", 0, 0));
    fpiHandle<fvKeyField> again(new (hd) fvKeyField(kItemType, "count", 0, 0));
    fpiHandle<fvKeyField> title(new (hd) fvKeyField(kItemType, "title", 1, 0));
    fpiHandle<fvKeyField> foreign(new (hd) fvKeyField(kOther, "count", 0, 0));
    ASSERT_THAT(numbers(), IsEmpty());

    ASSERT_EQ(desc->addField(count), 1) << errors();
    // By identifier: the caller's handle keeps its kind.
    fpiHandle<fvKeyField> byId(title.id());
    ASSERT_EQ(desc->addField(byId), 1) << errors();
    EXPECT_EQ(byId.kind(), fpiKindId);
    EXPECT_EQ(desc->addField(again), 0);
    EXPECT_EQ(desc->addField(foreign), 0);
    EXPECT_EQ(desc->addField(fpiHandle<fvKeyField>()), 0);
    EXPECT_EQ(numbers(), (std::vector<uint32_t>{192, 200, 191}));
    EXPECT_EQ(signalled()[0].level, fvErrorLevelWarning);
    EXPECT_NE(signalled()[0].text.find("typeN = 1840001, name = count"), std::string::npos);
    // A handle of an object of another class is no key field.
    signalled().clear();
    fpiHandle<fvObj> plain(new (hd) fvObj);
    fpiHandle<fvKeyField> notAField(plain.id());
    EXPECT_EQ(desc->addField(notAField), 0);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{191});
    ASSERT_EQ(desc->nField(), 2u);
    EXPECT_EQ(desc->field(0).id, count.id());
    EXPECT_EQ(desc->field(1).id, title.id());
    // A layout of the class that has lost member 15 (title): the
    // description is not consistent, while one of count alone is, as is one
    // without key fields.
    ftmAlignData *titleRecord = nullptr;
    ftmEntry *item = ftmFindEntry(kItemType);
    for (uint32_t i = 0; i < item->nAligns; ++i)
        if (item->aligns[i].id == 15) titleRecord = &item->aligns[i];
    ASSERT_NE(titleRecord, nullptr);
    EXPECT_EQ(desc->isConsistent(), 1);
    titleRecord->id = 99;
    EXPECT_EQ(desc->isConsistent(), 0);
    fvKeyDesc *counted = new (database) fvKeyDesc(kItemType, 0);
    fpiHandle<fvKeyDesc> hcounted(counted);
    ASSERT_EQ(counted->addField(count), 1) << errors();
    EXPECT_EQ(counted->isConsistent(), 1);
    fvKeyDesc *empty = new (database) fvKeyDesc(kItemType, 0);
    fpiHandle<fvKeyDesc> he(empty);
    EXPECT_EQ(empty->isConsistent(), 1);

    // Indexes: the scope is checked first, then the key fields.
    signalled().clear();
    EXPECT_EQ(desc->createIndex(fpiHandle<fvObj>()), 0);
    EXPECT_EQ(empty->createIndex(hd), 0);
    EXPECT_EQ(desc->createIndex(hd), 0);
    // One that passes the checks is made; a second one in the same scope is
    // refused, and a description without an index there has none to drop.
    EXPECT_EQ(counted->createIndex(hd), 1) << errors();
    EXPECT_EQ(counted->createIndex(hd), 0);
    EXPECT_EQ(desc->dropIndex(hd), 0);
    EXPECT_EQ(numbers(), (std::vector<uint32_t>{190, 189, 198, 186, 187}));
    titleRecord->id = 15;
}

// A creation the index manager refuses (the key is too large for five
// entries on a page) aborts the transaction from below the interface; its
// messages begin with the operation's name as every message of the
// interface does. The case runs in a process of its own that ends without
// touching the handles the abort turned.
TEST_F(KeyFields, AFailedIndexCreationsMessagesBeginWithTheOperationsName) {
    const fvtest::ChildResult child = fvtest::runInChild([&] {
        fvContObj *box = new ("refused", 0, 0, 0, database) fvContObj;
        fpiHandle<fvContObj> scope(box);
        fvKeyDesc *desc = new (scope) fvKeyDesc(kItemType, 0);
        fpiHandle<fvKeyDesc> hd(desc);
        for (const char *path : {"code", "title"}) {
            fpiHandle<fvKeyField> f(new (hd) fvKeyField(kItemType, path, 0, 1000));
            if (desc->addField(f) != 1) _exit(2);
        }
        signalled().clear();
        const int r = desc->createIndex(scope);
        for (const auto &s : signalled()) printf("%u|%s\n", s.number, s.text.c_str());
        fflush(stdout);
        _exit(r == 0 ? 0 : 3);
    });
    ASSERT_TRUE(child.exited) << child.err;
    ASSERT_EQ(child.exitStatus, 0) << child.out << child.err;
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = child.out.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(child.out.substr(at, end - at));
    std::vector<std::string> numbersSeen;
    for (const std::string &line : lines) {
        const size_t bar = line.find('|');
        ASSERT_NE(bar, std::string::npos) << line;
        numbersSeen.push_back(line.substr(0, bar));
        EXPECT_EQ(line.compare(bar + 1, 26, "fvKeyDesc::createIndex(): "), 0) << line;
    }
    EXPECT_EQ(numbersSeen, (std::vector<std::string>{"2154", "2589"})) << child.out;
}

TEST_F(KeyFields, EveryClassOfTheUnitIsCommittedAndReadBackInANewProcess) {
    fvContObj *box = new ("box", 0, 0, 0, database) fvContObj;
    ASSERT_TRUE(fpiIsStorePers(box)) << errors();
    fpiHandle<fvContObj> hc(box);
    fvKeyDesc *desc = new (hc) fvKeyDesc(kItemType, 1);
    fpiHandle<fvKeyDesc> hd(desc);
    fpiHandle<fvKeyField> count(new (hd) fvKeyField(kItemType, "count", 0, 0));
    fpiHandle<fvKeyField> path(new (hd) fvKeyField(kDerived, "Base::pos.x", 0, 0));
    fpiHandle<fvKeyField> title(new (hd) fvKeyField(kItemType, "title", 0, 30));
    // A persistent copy takes the path into its own stored array.
    fpiHandle<fvKeyField> copied(new (hd) fvKeyField(*path.operator->()));
    ASSERT_EQ(desc->addField(count), 1) << errors();
    ASSERT_EQ(desc->addField(title), 1) << errors();
    // The text of the handle-and-text form is not used.
    fvKeyedIndex *index = new (hc, "not used") fvKeyedIndex;
    ASSERT_TRUE(fpiIsStorePers(index)) << errors();
    EXPECT_EQ(index->version_of_schema(), ftm_schema_version_number());
    fpiHandle<fvKeyedIndex> hi(index);
    ASSERT_EQ(index->set_description(hd), 1) << errors();
    ASSERT_EQ(index->set_container(hc), 1) << errors();
    // Both ends of both associations answer at once.
    EXPECT_EQ(desc->exist_indexes(hi), 1);
    EXPECT_TRUE(box->exist_indexes(hi));
    // description is to-one: a second description is refused, the first kept.
    fvKeyDesc *second = new (hc) fvKeyDesc(kItemType, 0);
    fpiHandle<fvKeyDesc> h2(second);
    EXPECT_EQ(index->set_description(h2), 0);
    EXPECT_EQ(second->add_indexes(hi), 0);
    EXPECT_EQ(numbers(), (std::vector<uint32_t>{101, 101}));
    EXPECT_EQ(second->exist_indexes(), 0);
    string_holder *holder = new (hi) string_holder;
    ASSERT_TRUE(fpiIsStorePers(holder)) << errors();
    fpiHandle<string_holder> hh(holder);
    holder->text() = "a text longer than the prefix of its key";

    // d_Ref_Any conversions check the class of the handle's base class.
    signalled().clear();
    const fpiHandle<fvKeyedIndex> fromAny(d_Ref_Any{hi.id()});
    EXPECT_EQ(fromAny.id(), hi.id());
    EXPECT_THAT(numbers(), IsEmpty());
    const fpiHandle<fvKeyDesc> wrongDesc(d_Ref_Any{hi.id()});
    const fpiHandle<fvGCRootsCont> wrongCont(d_Ref_Any{hc.id()});
    EXPECT_EQ(numbers(), (std::vector<uint32_t>{351, 351}));
    EXPECT_EQ(wrongCont.id(), hc.id());  // the identifier is taken all the same

    const fvId descId = hd.id(), indexId = hi.id(), holderId = hh.id(), boxId = hc.id();
    const fvId countId = count.id(), pathId = path.id(), titleId = title.id();
    const fvId copiedId = copied.id();
    const uint32_t version = index->version_of_schema();
    for (fvHandleBase *h :
         std::vector<fvHandleBase *>{&hc, &hd, &count, &path, &title, &copied, &hi, &h2, &hh})
        static_cast<fpiHandle<fvObj> *>(h)->nullify();
    ASSERT_NO_FATAL_FAILURE(commit());

    const fvtest::ChildResult child = fvtest::runInChild([&] {
        if (const int step = bootInNewProcess(fomDBModeRead)) _exit(step);
        auto fail = [](int step, const char *what) {
            fprintf(stderr, "%s\n", what);
            _exit(step);
        };
        const fpiHandle<fvKeyDesc> d(descId);
        if (!d.open(fvcRead)) fail(10, "description");
        if (strcmp(d->fvGetTypeName(), "fvKeyDesc") != 0) fail(11, "description class");
        if (d->getTypeN() != kItemType || d->isUnique() != 1) fail(12, "description members");
        if (d->nField() != 2 || !(d->field(0).id == countId) || !(d->field(1).id == titleId))
            fail(13, "key fields");
        const fpiHandle<fvKeyField> c(countId), p(pathId), t(titleId);
        if (!c.open(fvcRead) || !p.open(fvcRead) || !t.open(fvcRead)) fail(14, "fields open");
        if (c->getID() != 11 || c->getType() != fvbInt32 || c->getLength() != 4) fail(15, "count");
        if (p->getID() != 0 || p->path().size() != 3 || p->path()[2] != 23) fail(16, "path");
        if (t->getType() != fvbString || t->getLength() != 36) fail(17, "title");
        if (!p->fvIsKindOf(fpiTypeKeyField)) fail(18, "field class");
        const fpiHandle<fvKeyField> cp(copiedId);
        if (!cp.open(fvcRead) || !cp->isSameAs(*p) || cp->getTypeN() != kDerived ||
            !(cp.id() == copiedId) || cp->path().size() != 3)
            fail(19, "copied field");

        const fpiHandle<fvKeyedIndex> i(indexId);
        if (!i.open(fvcRead)) fail(20, "index");
        if (!i->fvIsKindOf(fpiTypeSysIndex) || i->fvGetTypeN() != fpiTypeKeyedIndex)
            fail(21, "index class");
        if (i->version_of_schema() != version || i->get_domain() != 0) fail(22, "index members");
        fpiHandle<fvIndexDescBase> got;
        i->description(got, fvcRead);
        if (!(got.id() == descId)) fail(23, "description end");
        fpiRef<fvContObj> where;
        i->container(where, fvcNoOpen);
        if (!(where.id == boxId) || !i->exist_container()) fail(24, "container end");
        fpiItr<fvIndexBase> all;
        if (!d->indexes(all, fvcRead)) fail(25, "indexes start");
        int n = 0;
        while (all.next()) {
            if (!(all.id() == indexId) || all->fvGetTypeN() != fpiTypeKeyedIndex)
                fail(26, "indexes element");
            ++n;
        }
        if (n != 1) fail(27, "indexes count");
        const fpiHandle<fvContObj> b(boxId);
        if (!b.open(fvcRead) || !b->exist_indexes(i)) fail(28, "container's list");

        const fpiHandle<string_holder> h(holderId);
        if (!h.open(fvcRead) ||
            strcmp(h->text().head(), "a text longer than the prefix of its key") != 0)
            fail(30, "holder");
        _exit(0);
    });
    ASSERT_TRUE(child.exited);
    EXPECT_EQ(child.exitStatus, 0) << child.err;
}

// ---- Indexes in their scopes, lookup keys and index scans -------------------------------------

constexpr uint16_t kDataDb = 2;

// A handle of a federated database or database as an object handle, as the
// scope arguments take it.
fpiHandle<fvObj> numbered(uint8_t kind, uint16_t number) {
    fpiHandle<fvObj> h;
    h.h.kind = kind;
    h.h.oid.db = number;
    return h;
}

// Records in a container of database 2: keys 0 to 99, group key % 10;
// every fourth one of the derived class.
class IndexScopes : public KeyFields {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(KeyFields::SetUp());
        ASSERT_NO_FATAL_FAILURE(makeDatabase(kDataDb, "data"));
        data.setNumber(kDataDb);
        box = fpiHandle<fvContObj>(new ("box", 0, 0, 0, data) fvContObj);
        ASSERT_TRUE(box.isOpen()) << errors();
        for (int32_t i = 0; i < 100; ++i) {
            Rec *r = i % 4 == 3 ? new (box) RecX : new (box) Rec;
            ASSERT_TRUE(fpiIsStorePers(r)) << errors();
            fpiHandle<Rec> h(r);
            r->key = i;
            r->group = i % 10;
        }
        dbScope = numbered(fpiKindDB, kDataDb);
        signalled().clear();
    }

    void TearDown() override {
        // The handles go before the session does.
        box.nullify();
        KeyFields::TearDown();
    }

    // Commits; the container's handle names it again afterwards. Other open
    // handles are the caller's to let go before.
    void commitKeepingBox() {
        const fvId boxId = box.id();
        box.nullify();
        ASSERT_NO_FATAL_FAILURE(commit());
        box = boxId;
    }

    // A key description of Rec over the members, made in the container.
    fpiHandle<fvKeyDesc> describe(std::vector<const char *> paths, unsigned char unique = 0) {
        fvKeyDesc *d = new (box) fvKeyDesc(kRec, unique);
        fpiHandle<fvKeyDesc> h(d);
        for (const char *path : paths) {
            fpiHandle<fvKeyField> f(new (h) fvKeyField(kRec, path, 0, 0));
            EXPECT_EQ(d->addField(f), 1) << path << errors();
        }
        return h;
    }

    // Whether the database's catalog container is open: an operation that
    // reads index objects in it must close it again, or the next commit is
    // refused (4506).
    static bool catalogOpen(uint16_t db) {
        const xfsmOc *p = fsmFindOcHash(db, 1);
        return p != nullptr && p->lockMode != 0;
    }

    // The keys an iterator delivers, in order.
    template <class T> static std::vector<int32_t> keys(fpiItr<T> &itr) {
        std::vector<int32_t> out;
        while (itr.next()) out.push_back(static_cast<const Rec *>(*itr)->key);
        return out;
    }

    fpiHandle<fvDBObj> data;
    fpiHandle<fvContObj> box;
    fpiHandle<fvObj> dbScope;
};

TEST_F(IndexScopes, AnIndexIsCreatedFoundAndDroppedInEachScope) {
    fpiHandle<fvKeyDesc> hd = describe({"key"});
    fvKeyDesc *desc = static_cast<fvKeyDesc *>(*hd);
    const fpiHandle<fvObj> fdScope = numbered(fpiKindFD, 1);
    ASSERT_EQ(desc->createIndex(box), 1) << errors();
    ASSERT_EQ(desc->createIndex(dbScope), 1) << errors();
    ASSERT_EQ(desc->createIndex(fdScope), 1) << errors();
    EXPECT_THAT(numbers(), IsEmpty());
    // The global index objects were made and are found inside their
    // catalogs' brackets: the catalogs are not left open for the commit.
    fpiHandle<fvIndexBase> probe;
    EXPECT_EQ(desc->getIndex(fdScope, probe), 1);
    EXPECT_FALSE(catalogOpen(kDataDb));
    EXPECT_FALSE(catalogOpen(1));

    // Each scope finds its own index, of its own domain.
    const struct {
        const fpiHandle<fvObj> *scope;
        uint8_t domain;
    } scopes[] = {{&box, 5}, {&dbScope, 3}, {&fdScope, 2}};
    std::vector<fvId> found;
    for (const auto &c : scopes) {
        fpiHandle<fvIndexBase> index;
        ASSERT_EQ(desc->getIndex(*c.scope, index), 1) << int(c.domain);
        ASSERT_TRUE(index.open(fvcRead));
        const fvIndexBase *i = static_cast<const fvIndexBase *>(*index);
        EXPECT_EQ(i->fvGetTypeN(), fpiTypeKeyedIndex);
        EXPECT_EQ(i->get_domain(), c.domain);
        EXPECT_EQ(i->objectTypeN(), kRec);
        EXPECT_EQ(i->sameDomain(*c.scope), 1);
        fpiHandle<fvIndexDescBase> back;
        EXPECT_EQ(i->getIndexDesc(back), 1);
        EXPECT_EQ(back.id(), hd.id());
        found.push_back(index.id());
        fpiRef<fvIndexBase> ref;
        EXPECT_EQ(desc->getIndex(*c.scope, ref), 1);
        EXPECT_EQ(ref.id, index.id());
    }
    EXPECT_FALSE(found[0] == found[1]);
    EXPECT_FALSE(found[1] == found[2]);
    EXPECT_STREQ(desc->getTypeName(), "Rec");

    // A second index in a scope is refused; the first one stays.
    EXPECT_EQ(desc->createIndex(dbScope), 0);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{186});
    signalled().clear();
    ASSERT_EQ(desc->dropIndex(box), 1) << errors();
    fpiHandle<fvIndexBase> none;
    EXPECT_EQ(desc->getIndex(box, none), 0);
    EXPECT_TRUE(none.isNullHandle());
    EXPECT_EQ(desc->dropIndex(box), 0);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{187});
    fpiHandle<fvIndexBase> kept;
    EXPECT_EQ(desc->getIndex(dbScope, kept), 1);
    EXPECT_EQ(kept.id(), found[1]);

    // Scope handles the object manager cannot take.
    signalled().clear();
    fpiHandle<fvObj> withContainer = numbered(fpiKindDB, kDataDb);
    withContainer.h.oid.oc = 3;
    fpiHandle<fvObj> partition = numbered(fpiKindAP, 1);
    fpiHandle<fvObj> self = desc->fvObj::fvThis(fvcNoOpen);
    EXPECT_EQ(fpiNewIndex(withContainer, self), 0);
    EXPECT_EQ(fpiNewIndex(partition, self), 0);
    EXPECT_EQ(numbers(), (std::vector<uint32_t>{39, 907}));
}

// The database's key-description store is made once, with its settings,
// and found again by a later call, in the same transaction and after a
// commit; a database that is not there gets no store.
TEST_F(IndexScopes, TheKeyDescriptionStoreIsCreatedOnceAndThenReused) {
    fpiHandle<fvContObj> probe;
    EXPECT_EQ(probe.exist(data, "fvDBKeyDescs", fvcRead), 0);
    fpiHandle<fvContObj> store;
    int created = 0;
    ASSERT_EQ(fpiKeyDescStore(data, store, &created), 1) << errors();
    EXPECT_EQ(created, 1);
    ASSERT_FALSE(store.isNullHandle());
    EXPECT_STREQ(store.name(), "fvDBKeyDescs");
    EXPECT_NE(store.hash(), 0);  // hashed
    EXPECT_EQ(store.nPage(), 5);
    EXPECT_EQ(store.percentGrow(), 10);
    const fvId first = store.id();
    fvKeyDesc *desc = new (store) fvKeyDesc(kRec, 1);
    ASSERT_NE(desc, nullptr) << errors();
    const fvId descId = fpiHandle<fvKeyDesc>(desc).id();
    EXPECT_EQ(descId.oc, first.oc);

    fpiHandle<fvContObj> again;
    ASSERT_EQ(fpiKeyDescStore(data, again, &created), 1) << errors();
    EXPECT_EQ(created, 0);
    EXPECT_EQ(again.id(), first);
    store.nullify();
    again.nullify();
    ASSERT_NO_FATAL_FAILURE(commitKeepingBox());
    fpiHandle<fvContObj> later;
    ASSERT_EQ(fpiKeyDescStore(data, later), 1) << errors();
    EXPECT_EQ(later.id(), first);
    later.nullify();
    EXPECT_THAT(numbers(), IsEmpty());

    fpiHandle<fvDBObj> missing;
    missing.setNumber(kDataDb + 40);
    fpiHandle<fvContObj> none;
    EXPECT_EQ(fpiKeyDescStore(missing, none), 0);
    EXPECT_TRUE(none.isNullHandle());
    signalled().clear();
}

TEST_F(IndexScopes, DeletingADescriptionDeletesItsIndexesAndKeyFields) {
    fpiHandle<fvKeyDesc> hd = describe({"group", "key"});
    fvKeyDesc *desc = static_cast<fvKeyDesc *>(*hd);
    ASSERT_EQ(desc->createIndex(box), 1) << errors();
    ASSERT_EQ(desc->createIndex(dbScope), 1) << errors();
    std::vector<fvId> gone = {desc->field(0).id, desc->field(1).id};
    for (const fpiHandle<fvObj> *scope : {static_cast<fpiHandle<fvObj> *>(&box), &dbScope}) {
        fpiHandle<fvIndexBase> index;
        ASSERT_EQ(desc->getIndex(*scope, index), 1);
        gone.push_back(index.id());
    }
    fvLookupKey key(kRec, 1);
    const int32_t seven = 7;
    fvEqualLookupField byGroup(kRec, "group", &seven);
    ASSERT_EQ(key.addField(byGroup), 1);
    ASSERT_EQ(key.anyIndex(dbScope), 1);

    fpiHandle<fvObj> doomed(hd);
    ASSERT_EQ(fvDelete(doomed), 1) << errors();
    for (const fvId &id : gone) EXPECT_EQ(fpiHandle<fvObj>(id).isValid(), 0);
    EXPECT_EQ(key.anyIndex(dbScope), 0);
    EXPECT_EQ(key.anyIndex(box), 0);
    // The records themselves stay.
    fpiItr<Rec> all;
    ASSERT_EQ(all.scan(box, fvcRead), 1);
    EXPECT_EQ(keys(all).size(), 100u);
}

TEST_F(IndexScopes, ALookupKeyHoldsAsManyFieldsAsItsCapacity) {
    const int32_t v = 1;
    fvEqualLookupField a(kRec, "key", &v);
    fvGreaterThanLookupField b(kRec, "group", &v);
    fvLessThanLookupField c(kRec, "key", &v);
    fvLookupKey key(kRec, 2);
    EXPECT_EQ(key.addField(a), 1);
    EXPECT_EQ(key.addField(b), 1);
    EXPECT_EQ(key.addField(c), 0);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{184});
    ASSERT_EQ(key.nField(), 2u);
    EXPECT_EQ(key.field(0), &a);
    EXPECT_EQ(key.field(1), &b);
    EXPECT_EQ(key.field(2), nullptr);

    // Each class fixes its operator; a field keeps the value's address.
    EXPECT_EQ(a.getRelatOp(), fvEqual);
    EXPECT_EQ(b.getRelatOp(), fvGreaterThan);
    EXPECT_EQ(fvLessThanEqualLookupField(kRec, "key", &v).getRelatOp(), fvLessThanEqual);
    EXPECT_EQ(fvGreaterThanEqualLookupField(kRec, "key", &v).getRelatOp(), fvGreaterThanEqual);
    EXPECT_EQ(a.getValue(), &v);
    EXPECT_EQ(a.getID(), 41u);
    EXPECT_EQ(a.getType(), unsigned(fvbInt32));
    EXPECT_EQ(a.getLength(), 4u);
    EXPECT_EQ(a.isNamed("key"), 1);
    EXPECT_EQ(a.isNamed("group"), 0);
    // A string member named by its path takes the default 28-byte key.
    const char *text = "a title";
    const fvEqualLookupField title(kItemType, "title", text);
    EXPECT_EQ(title.getLength(), 28u);
    EXPECT_EQ(title.getType(), unsigned(fvbString));
    const fvKeyField field(kItemType, "count", 0, 0);
    fvLessThanEqualLookupField fromField(field, &v);
    EXPECT_EQ(fromField.getID(), 11u);
    fromField.nullify();
    EXPECT_EQ(fromField.getValue(), nullptr);
    EXPECT_EQ(fromField.getID(), 0u);
    EXPECT_EQ(fromField.getRelatOp(), fvLessThanEqual);
}

TEST_F(IndexScopes, AScanIsRefusedBeforeAnythingStarts) {
    fpiHandle<fvKeyDesc> hd = describe({"key"});
    ASSERT_EQ(static_cast<fvKeyDesc *>(*hd)->createIndex(box), 1) << errors();
    const int32_t v = 5;
    fvEqualLookupField byKey(kRec, "key", &v);
    fvLookupKey key(kRec, 1);
    ASSERT_EQ(key.addField(byKey), 1);
    const fvLookupKey empty(kRec, 1);
    fpiItr<Rec> itr;
    EXPECT_EQ(itr.scan(box, empty), 0);
    EXPECT_EQ(itr.scan(box, key, fvMode(10)), 0);
    EXPECT_EQ(itr.scan(numbered(fpiKindAP, 1), key), 0);
    EXPECT_EQ(itr.scan(fpiHandle<fvObj>(), key), 0);
    // An iterator of fvObj, or of a base class of the indexed class, would
    // meet objects it does not know.
    fpiItr<fvObj> any;
    EXPECT_EQ(any.scan(box, key), 0);
    EXPECT_EQ(numbers(), (std::vector<uint32_t>{193, 908, 334, 907, 188}));
    // Every message names the operation at its head.
    for (const auto &s : signalled())
        EXPECT_EQ(s.text.rfind("<fvItr>.scan(<lookupKey>): ", 0), 0u) << s.text;
    EXPECT_FALSE(itr.next());

    // No index serves the key: 0 and nothing signalled.
    signalled().clear();
    fvEqualLookupField byGroup(kRec, "group", &v);
    fvLookupKey other(kRec, 1);
    ASSERT_EQ(other.addField(byGroup), 1);
    EXPECT_EQ(other.anyIndex(box), 0);
    EXPECT_EQ(itr.scan(box, other), 0);
    EXPECT_EQ(key.anyIndex(dbScope), 0);
    EXPECT_EQ(itr.scan(dbScope, key), 0);
    EXPECT_THAT(numbers(), IsEmpty());
    EXPECT_FALSE(itr.next());
}

TEST_F(IndexScopes, AScanDeliversTheSelectedObjectsOfTheIteratorsClassInKeyOrder) {
    fpiHandle<fvKeyDesc> hd = describe({"key"});
    fvKeyDesc *desc = static_cast<fvKeyDesc *>(*hd);
    const fpiHandle<fvObj> fdScope = numbered(fpiKindFD, 1);
    for (const fpiHandle<fvObj> *scope :
         {static_cast<const fpiHandle<fvObj> *>(&box), static_cast<const fpiHandle<fvObj> *>(&dbScope), &fdScope})
        ASSERT_EQ(desc->createIndex(*scope), 1) << errors();
    hd.nullify();
    ASSERT_NO_FATAL_FAILURE(commitKeepingBox());

    const int32_t low = 10, high = 20;
    fvGreaterThanEqualLookupField from(kRec, "key", &low);
    fvLessThanLookupField below(kRec, "key", &high);
    fvLookupKey key(kRec, 2);
    ASSERT_EQ(key.addField(from), 1);
    ASSERT_EQ(key.addField(below), 1);
    const std::vector<int32_t> all = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    const struct {
        const fpiHandle<fvObj> *scope;
        int32_t kind;
    } scopes[] = {{&box, fpiItrIndexScanCont},
                  {&dbScope, fpiItrIndexScanDB},
                  {&fdScope, fpiItrIndexScanFD}};
    fpiItr<Rec> itr;
    fpiItr<RecX> derived;
    for (const auto &c : scopes) {
        SCOPED_TRACE(c.kind);
        ASSERT_EQ(key.anyIndex(*c.scope), 1);
        ASSERT_EQ(itr.scan(*c.scope, key), 1) << errors();
        EXPECT_EQ(itr.iteratorKind(), c.kind);
        EXPECT_EQ(keys(itr), all);
        // A derived class's iterator takes only its own objects.
        ASSERT_EQ(derived.scan(*c.scope, key), 1) << errors();
        EXPECT_EQ(keys(derived), (std::vector<int32_t>{11, 15, 19}));
    }
    // The identifier form; a range that selects nothing is an empty scan.
    const int32_t past = 1000;
    fvGreaterThanLookupField beyond(kRec, "key", &past);
    fvLookupKey nothing(kRec, 1);
    ASSERT_EQ(nothing.addField(beyond), 1);
    ASSERT_EQ(itr.scan(box.id(), nothing), 1) << errors();
    EXPECT_FALSE(itr.next());
    // Ended early, a scan gives its index back and steps no more.
    ASSERT_EQ(itr.scan(box, key), 1);
    ASSERT_TRUE(itr.next());
    EXPECT_EQ(itr.end(), 1);
    EXPECT_FALSE(itr.next());
    EXPECT_THAT(numbers(), IsEmpty());
    // The global indexes' objects were read inside their catalogs' brackets.
    EXPECT_FALSE(catalogOpen(kDataDb));
    EXPECT_FALSE(catalogOpen(1));
}

TEST_F(IndexScopes, TheIndexWithTheMostLeadingMatchesServesTheKey) {
    fpiHandle<fvKeyDesc> byKey = describe({"key"});
    fpiHandle<fvKeyDesc> byGroupKey = describe({"group", "key"});
    fpiHandle<fvKeyDesc> byGroup = describe({"group"});
    for (auto *h : {&byKey, &byGroupKey, &byGroup})
        ASSERT_EQ(static_cast<fvKeyDesc *>(**h)->createIndex(box), 1) << errors();
    auto indexOf = [&](fpiHandle<fvKeyDesc> &h) {
        fpiHandle<fvIndexBase> index;
        EXPECT_EQ(static_cast<fvKeyDesc *>(*h)->getIndex(box, index), 1);
        return index.id();
    };
    auto chosen = [&](const fvLookupKey &key) {
        fsmOID index{};
        uint32_t cls = 0;
        EXPECT_EQ(fpiBestIndexForKey(box, key, &index, &cls), 1);
        EXPECT_EQ(cls, kRec);
        return fpiIdFromOid(index);
    };
    const int32_t g = 3, k = 13;
    fvEqualLookupField onKey(kRec, "key", &k);
    fvEqualLookupField onGroup(kRec, "group", &g);
    fvLookupKey both(kRec, 2);
    ASSERT_EQ(both.addField(onKey), 1);
    ASSERT_EQ(both.addField(onGroup), 1);
    EXPECT_EQ(chosen(both), indexOf(byGroupKey));
    fvLookupKey keyOnly(kRec, 1);
    ASSERT_EQ(keyOnly.addField(onKey), 1);
    EXPECT_EQ(chosen(keyOnly), indexOf(byKey));
    // Equal counts: the first index met.
    fvLookupKey groupOnly(kRec, 1);
    ASSERT_EQ(groupOnly.addField(onGroup), 1);
    EXPECT_EQ(chosen(groupOnly), indexOf(byGroupKey));

    fpiItr<Rec> itr;
    ASSERT_EQ(itr.scan(box, both), 1) << errors();
    EXPECT_EQ(keys(itr), std::vector<int32_t>{13});
}

// An index scan delivers exactly the objects a plain scan with the same
// predicate delivers, whichever fields of the key the predicate holds: a
// range on the leading field with an equality on the next one goes on past
// entries of other groups, and a field the index does not hold is checked
// on the object.
TEST_F(IndexScopes, AnIndexScanFindsWhatAPlainScanWithThePredicateFinds) {
    fpiHandle<fvKeyDesc> keyGroup = describe({"key", "group"});
    fpiHandle<fvKeyDesc> groupKey = describe({"group", "key"});
    const fpiHandle<fvObj> fdScope = numbered(fpiKindFD, 1);
    for (const fpiHandle<fvObj> *scope : {static_cast<const fpiHandle<fvObj> *>(&box),
                                          static_cast<const fpiHandle<fvObj> *>(&dbScope)})
        ASSERT_EQ(static_cast<fvKeyDesc *>(*keyGroup)->createIndex(*scope), 1) << errors();
    ASSERT_EQ(static_cast<fvKeyDesc *>(*groupKey)->createIndex(fdScope), 1) << errors();
    keyGroup.nullify();
    groupKey.nullify();
    ASSERT_NO_FATAL_FAILURE(commitKeepingBox());

    struct Term {
        const char *member;
        fvRelatOp op;
        int32_t value;
    };
    const std::vector<std::vector<Term>> predicates = {
        {{"key", fvGreaterThanEqual, 2}, {"group", fvEqual, 5}},
        {{"group", fvEqual, 5}, {"key", fvGreaterThanEqual, 2}},
        {{"key", fvGreaterThan, 10}, {"key", fvLessThanEqual, 60}, {"group", fvEqual, 3}},
        {{"key", fvLessThan, 50}, {"group", fvGreaterThanEqual, 7}},
        {{"key", fvGreaterThanEqual, 30}, {"group", fvLessThan, 2}},
        {{"group", fvGreaterThan, 6}, {"key", fvLessThan, 40}},
        {{"group", fvLessThanEqual, 1}, {"key", fvGreaterThan, 90}},
        {{"key", fvEqual, 45}, {"group", fvEqual, 5}},
        {{"key", fvEqual, 45}, {"group", fvEqual, 4}},
    };
    auto holds = [](const Rec &r, const Term &t) {
        const int32_t v = strcmp(t.member, "key") == 0 ? r.key : r.group;
        switch (t.op) {
        case fvLessThan: return v < t.value;
        case fvLessThanEqual: return v <= t.value;
        case fvEqual: return v == t.value;
        case fvGreaterThan: return v > t.value;
        case fvGreaterThanEqual: return v >= t.value;
        }
        return false;
    };
    const fpiHandle<fvObj> *scopes[] = {&box, &dbScope, &fdScope};
    for (size_t p = 0; p < predicates.size(); ++p) {
        std::vector<std::unique_ptr<fvLookupFieldBase>> fields;
        fvLookupKey key(kRec, unsigned(predicates[p].size()));
        for (const Term &t : predicates[p]) {
            fields.emplace_back(new fvLookupFieldBase(kRec, t.member, &t.value, t.op));
            ASSERT_EQ(key.addField(*fields.back()), 1);
        }
        std::multiset<int32_t> expected;
        fpiItr<Rec> all;
        ASSERT_EQ(all.scan(box, fvcRead), 1) << errors();
        while (all.next()) {
            const Rec &r = *static_cast<const Rec *>(*all);
            bool ok = true;
            for (const Term &t : predicates[p]) ok = ok && holds(r, t);
            if (ok) expected.insert(r.key);
        }
        for (const fpiHandle<fvObj> *scope : scopes) {
            SCOPED_TRACE("predicate " + std::to_string(p) + ", scope kind " +
                         std::to_string(int(scope->kind())));
            fpiItr<Rec> itr;
            ASSERT_EQ(itr.scan(*scope, key), 1) << errors();
            const std::vector<int32_t> got = keys(itr);
            EXPECT_EQ(std::multiset<int32_t>(got.begin(), got.end()), expected);
        }
    }
    EXPECT_THAT(numbers(), IsEmpty());
}

// An index on one member serves a key that also holds another member: that
// field is checked on each object the index delivers.
TEST_F(IndexScopes, AKeyFieldTheIndexDoesNotHoldIsCheckedOnTheObject) {
    fpiHandle<fvKeyDesc> byKey = describe({"key"});
    ASSERT_EQ(static_cast<fvKeyDesc *>(*byKey)->createIndex(box), 1) << errors();
    ASSERT_EQ(static_cast<fvKeyDesc *>(*byKey)->createIndex(dbScope), 1) << errors();
    byKey.nullify();
    ASSERT_NO_FATAL_FAILURE(commitKeepingBox());
    const int32_t from = 20, below = 70, group = 4;
    fvGreaterThanEqualLookupField onKey(kRec, "key", &from);
    fvEqualLookupField onGroup(kRec, "group", &group);
    fvLessThanLookupField under(kRec, "key", &below);
    fvLookupKey key(kRec, 3);
    ASSERT_EQ(key.addField(onGroup), 1);
    ASSERT_EQ(key.addField(onKey), 1);
    ASSERT_EQ(key.addField(under), 1);
    for (const fpiHandle<fvObj> *scope : {static_cast<const fpiHandle<fvObj> *>(&box),
                                          static_cast<const fpiHandle<fvObj> *>(&dbScope)}) {
        fpiItr<Rec> itr;
        ASSERT_EQ(itr.scan(*scope, key), 1) << errors();
        EXPECT_EQ(keys(itr), (std::vector<int32_t>{24, 34, 44, 54, 64}));
    }
    EXPECT_THAT(numbers(), IsEmpty());
}

TEST_F(IndexScopes, KeyDescriptionsOfAScopeAreWalkedForTheirClass) {
    fpiHandle<fvKeyDesc> byKey = describe({"key"});
    fpiHandle<fvKeyDesc> byGroup = describe({"group"});
    ASSERT_EQ(static_cast<fvKeyDesc *>(*byKey)->createIndex(box), 1) << errors();
    ASSERT_EQ(static_cast<fvKeyDesc *>(*byGroup)->createIndex(dbScope), 1) << errors();
    auto walk = [&](const fvHandleBase &scope, unsigned typeN) {
        std::vector<fvId> seen;
        fpiItr<fvKeyDesc> itr;
        EXPECT_EQ(fpiInitScanKeyDescItr(itr, scope, typeN, fvcRead), 1) << errors();
        EXPECT_EQ(itr.iteratorKind(), fpiItrContScan);
        while (fpiNextKeyDesc(itr)) seen.push_back(itr.id());
        EXPECT_TRUE(itr.isNullHandle());
        return seen;
    };
    EXPECT_EQ(walk(box, kRec), std::vector<fvId>{byKey.id()});
    EXPECT_EQ(walk(dbScope, kRec), std::vector<fvId>{byGroup.id()});
    EXPECT_EQ(walk(dbScope, kRecX), std::vector<fvId>{byGroup.id()});
    EXPECT_THAT(walk(box, kOther), IsEmpty());

    fpiItr<fvKeyDesc> itr;
    EXPECT_EQ(fpiInitScanKeyDescItr(itr, fpiHandle<fvObj>(), kRec, fvcRead), 0);
    EXPECT_EQ(fpiInitScanKeyDescItr(itr, box, kRec, fvMode(10)), 0);
    EXPECT_EQ(fpiInitScanKeyDescItr(itr, numbered(fpiKindAP, 1), kRec, fvcRead), 0);
    EXPECT_EQ(numbers(), (std::vector<uint32_t>{907, 908, 334}));
}

TEST_F(IndexScopes, AnExplicitUpdateReKeysAnObjectOnlyInExplicitMode) {
    fpiHandle<fvKeyDesc> hd = describe({"key"});
    ASSERT_EQ(static_cast<fvKeyDesc *>(*hd)->createIndex(box), 1) << errors();
    hd.nullify();
    ASSERT_NO_FATAL_FAILURE(commitKeepingBox());
    const int32_t seven = 7, moved = 700;
    fvEqualLookupField at7(kRec, "key", &seven);
    fvEqualLookupField at700(kRec, "key", &moved);
    fvLookupKey key7(kRec, 1), key700(kRec, 1);
    ASSERT_EQ(key7.addField(at7), 1);
    ASSERT_EQ(key700.addField(at700), 1);
    auto count = [&](const fvLookupKey &key) {
        fpiItr<Rec> itr;
        EXPECT_EQ(itr.scan(box, key), 1) << errors();
        return keys(itr).size();
    };
    fpiItr<Rec> itr;
    ASSERT_EQ(itr.scan(box, key7, fvcUpdate), 1);
    ASSERT_TRUE(itr.next());
    fpiHandle<fvObj> object(itr);
    itr.end();
    static_cast<Rec *>(*object)->key = moved;

    const int saved = fimGetIndexMode();
    fimSetIndexMode(2);
    EXPECT_EQ(fvUpdateIndexes(object, fvIndexObjChanged), 1);
    fimSetIndexMode(3);
    EXPECT_EQ(count(key700), 0u);
    EXPECT_EQ(fvUpdateIndexes(object, fvIndexObjChanged), 1) << errors();
    EXPECT_EQ(count(key700), 1u);
    EXPECT_EQ(count(key7), 0u);
    fimSetIndexMode(saved);
}

}  // namespace

namespace {

// A global index object read through an application's handle: once the
// handle lets go, its catalog is closed again and the commit succeeds
// without the allowance for open catalogs.
TEST_F(IndexScopes, AGlobalIndexReadThroughAHandleLeavesNoCatalogOpenAtCommit) {
    fpiHandle<fvKeyDesc> hd = describe({"key"});
    const fpiHandle<fvObj> fdScope = numbered(fpiKindFD, 1);
    ASSERT_EQ(static_cast<fvKeyDesc *>(*hd)->createIndex(dbScope), 1) << errors();
    ASSERT_EQ(static_cast<fvKeyDesc *>(*hd)->createIndex(fdScope), 1) << errors();
    const fvId descId = hd.id();
    hd.nullify();
    ASSERT_NO_FATAL_FAILURE(commitKeepingBox());
    fsmSetAllowOpenCatalogsAtCommit(0);
    const fpiHandle<fvObj> *scopes[] = {&dbScope, &fdScope};
    // Outlives the commit, as an application's handle may.
    fpiHandle<fvIndexBase> held;
    {
        fpiHandle<fvKeyDesc> desc(descId);
        ASSERT_TRUE(desc.open(fvcRead)) << errors();
        for (const fpiHandle<fvObj> *scope : scopes) {
            fpiHandle<fvIndexBase> index;
            ASSERT_EQ(desc->getIndex(*scope, index), 1) << errors();
            ASSERT_TRUE(index.open(fvcRead)) << errors();
            EXPECT_EQ(index->objectTypeN(), kRec);
            fpiHandle<fvIndexBase> copy(index);
            EXPECT_TRUE(copy.isOpen());
            // Raised to update and back: the catalog's levels stay as many.
            EXPECT_EQ(copy.open(fvcUpdate), 1) << errors();
        }
        // The description's indexes opened by its iterator.
        fpiItr<fvIndexBase> all;
        ASSERT_EQ(desc->indexes(all, fvcRead), 1) << errors();
        int seen = 0;
        while (all.next()) ++seen;
        EXPECT_EQ(seen, 2);
        ASSERT_EQ(desc->getIndex(fdScope, held), 1) << errors();
        ASSERT_TRUE(held.open(fvcRead)) << errors();
    }
    EXPECT_FALSE(catalogOpen(kDataDb));
    EXPECT_TRUE(catalogOpen(1));
    box.nullify();
    // The application's commit turns its open handles into identifiers;
    // the object the handle holds still holds its catalog.
    fpiSwizzleHList();
    ASSERT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(bootAndBegin(fomDBModeUpdate));
    EXPECT_EQ(held->objectTypeN(), kRec);
    held.nullify();
    EXPECT_FALSE(catalogOpen(1));
    EXPECT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(bootAndBegin(fomDBModeUpdate));
}

}  // namespace

namespace {

// An index whose key cannot fit a page (2154) fails after its index object
// was made (2589): the object manager aborts the transaction from below
// once the creation has returned. Every handle of the session that was
// open during the call is then an identifier handle of its object, as the
// application's abort that keeps handles leaves it, so its next use,
// assignment and destruction touch nothing the abort freed; the next
// transaction finds the committed index in the container's list and scans
// through it.
TEST_F(IndexScopes, AFailedCreationLeavesEveryOpenHandleAnIdentifierOfItsObject) {
    {
        fpiHandle<fvKeyDesc> kept = describe({"key"});
        ASSERT_EQ(static_cast<fvKeyDesc *>(*kept)->createIndex(box), 1) << errors();
    }
    ASSERT_NO_FATAL_FAILURE(commitKeepingBox());
    ASSERT_TRUE(box.open(fvcUpdate)) << errors();
    const fvId boxId = box.id();
    const fvtest::ChildResult child = fvtest::runInChild([&] {
        auto fail = [](int step, const std::string &what) {
            fprintf(stderr, "%s\n", what.c_str());
            _exit(step);
        };
        fpiItr<Rec> all;
        if (all.scan(box, fvcUpdate) != 1 || !all.next()) fail(2, "scan " + errors());
        fpiHandle<Rec> record(all);
        const fvId recordId = record.id();
        record->group = 77;  // undone by the abort
        fvKeyDesc *big = new (box) fvKeyDesc(kItemType, 0);
        fpiHandle<fvKeyDesc> desc(big);
        for (const char *path : {"code", "title"}) {
            fpiHandle<fvKeyField> f(new (desc) fvKeyField(kItemType, path, 0, 900));
            if (big->addField(f) != 1) fail(3, "field " + errors());
        }
        const fvId descId = desc.id();
        signalled().clear();
        if (big->createIndex(box) != 0) fail(4, "created");
        const std::vector<uint32_t> seen = numbers();
        if (std::find(seen.begin(), seen.end(), 2154u) == seen.end() ||
            std::find(seen.begin(), seen.end(), 2589u) == seen.end())
            fail(5, "messages " + errors());
        if (fomIsTransActive()) fail(6, "still active");
        for (const fvHandleBase *h :
             {static_cast<const fvHandleBase *>(&box), static_cast<const fvHandleBase *>(&record),
              static_cast<const fvHandleBase *>(&desc), static_cast<const fvHandleBase *>(&all)})
            if (h->kind() != fpiKindId) fail(7, "a handle is not an identifier");
        if (!(box.id() == boxId) || !(record.id() == recordId) || !(desc.id() == descId))
            fail(8, "a handle names another object");
        // Assigned, copied and destroyed: nothing is given back twice.
        fpiHandle<Rec> copy(record);
        record = copy;
        all.nullify();
        desc.nullify();

        int32_t tranId = 0;
        uint32_t fd = 0;
        if (fomBeginTran(&tranId, 0, 0) != fomSuccess ||
            fomGetFDID(nullptr, bootFile.c_str(), &fd, fomDBModeUpdate, nullptr) != fomSuccess)
            fail(13, "the next transaction " + errors());
        if (!record.open(fvcRead) || record->group == 77) fail(9, "record " + errors());
        // The container's list of indexes, through the C interface, holds
        // the committed index.
        if (box.open(fvcRead) != 1) fail(14, "box " + errors());
        fciIterator listed{};
        int indexes = 0;
        if (fciAssocItrInit(&box.h, fimIndexListLink, fvcRead, &listed) != 1)
            fail(15, "the index list " + errors());
        while (fciAssocItrNext(&listed) == 1) ++indexes;
        if (indexes != 1) fail(16, "indexes listed: " + std::to_string(indexes));
        fpiHandle<fvObj> gone(descId);
        {
            fpiNullHandlerScope quiet;
            if (gone.open(fvcRead)) fail(10, "the description outlived the abort");
        }
        const int32_t low = 90;
        fvGreaterThanEqualLookupField from(kRec, "key", &low);
        fvLookupKey key(kRec, 1);
        fpiItr<Rec> found;
        if (key.addField(from) != 1 || key.anyIndex(box) != 1 || found.scan(box, key) != 1)
            fail(11, "index scan " + errors());
        int n = 0;
        while (found.next()) ++n;
        if (n != 10) fail(12, "index scan found " + std::to_string(n));
        box.nullify();
        record.nullify();
        copy.nullify();
        _exit(0);
    });
    EXPECT_TRUE(child.exited && child.exitStatus == 0) << fvtest::describeChildEnd(child) << "\n"
                                                       << child.err;
}

}  // namespace

// ---- Index scans between processes at the lock server ------------------------------------------

namespace {

// The records of IndexScopes and a database-scope index on their key, with
// the real lock server in a process of its own; a holder process takes
// locks and keeps its transaction open until told to commit.
class IndexScansBetweenProcesses : public objlocks::WithLockServer<IndexScopes> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(IndexScopes::SetUp());
        fpiHandle<fvKeyDesc> hd = describe({"key"});
        ASSERT_EQ(static_cast<fvKeyDesc *>(*hd)->createIndex(dbScope), 1) << errors();
        hd.nullify();
        // One record on a page of its own, keyed above every other.
        fpiHandle<fvContObj> apart(new ("apart", 0, 0, 0, data) fvContObj);
        fpiHandle<Rec> last(new (apart) Rec);
        last->key = 1000;
        lastId = last.id();
        last.nullify();
        apart.nullify();
        ASSERT_NO_FATAL_FAILURE(commitKeepingBox());
        // No transaction of this process is open while others start.
        box.nullify();
        releaseObjects();
        ASSERT_EQ(fomAbortTran(0), fomSuccess) << errors();
        ASSERT_NO_FATAL_FAILURE(startServer());
    }

    fvId lastId{};
};

// A scan that reaches an object another transaction holds waits as long as
// the session's lock wait; when that runs out, the step fails with the
// lock server's message, as opening the object does, instead of ending as
// if the scan were complete.
TEST_F(IndexScansBetweenProcesses, AStepThatCannotLockItsObjectFailsWithTheLockError) {
    const fsmOID held = fpiOidFromId(lastId);
    ASSERT_NO_FATAL_FAILURE(startHolder([held] {
        fomHandle h{};
        h.kind = fomHandleClosed;
        h.oid = held;
        return fomLockObj(&h, flmC) == fomSuccess;
    }));
    ASSERT_NO_FATAL_FAILURE(beginHere());
    fsmSetLockReqCtrl(1);
    signalled().clear();
    // The plain look-up of the held object.
    fpiHandle<Rec> plain(lastId);
    EXPECT_EQ(plain.open(fvcRead), 0);
    const std::vector<uint32_t> lookUp = numbers();
    ASSERT_FALSE(lookUp.empty());
    signalled().clear();

    const int32_t from = 95;
    fvGreaterThanEqualLookupField onKey(kRec, "key", &from);
    fvLookupKey key(kRec, 1);
    ASSERT_EQ(key.addField(onKey), 1);
    fpiItr<Rec> itr;
    ASSERT_EQ(itr.scan(dbScope, key), 1) << errors();
    std::vector<int32_t> seen;
    while (itr.next()) seen.push_back(static_cast<const Rec *>(*itr)->key);
    EXPECT_EQ(seen, (std::vector<int32_t>{95, 96, 97, 98, 99}));
    // Stopped, not ended: the lock's message was signalled.
    EXPECT_EQ(numbers(), std::vector<uint32_t>{lookUp.back()}) << errors();
    holder.send('G');
    EXPECT_EQ(holder.receive(20000), 'B');
    EXPECT_EQ(holder.exitStatus(), 0);
}

// A writer changes a key from 1000 to 205 and brings the database's index
// up to date with its transaction still open, so that the index's trees
// hold its uncommitted entry. A reader of multiple readers and one writer
// reads 1000 in the object: its index scans answer from that state (the
// object under 1000, nothing under 205), and after the writer's commit a
// new reader's scans answer from the new state.
TEST_F(IndexScansBetweenProcesses, AReadersScanAnswersFromTheStateTheReaderReads) {
    const fsmOID moved = fpiOidFromId(lastId);
    ASSERT_NO_FATAL_FAILURE(startHolder([this, moved] {
        fomHandle h{};
        h.kind = fomHandleClosed;
        h.oid = moved;
        if (fomOpenObj(&h, fomOpenUpdate, 0, om) != fomSuccess) return false;
        static_cast<Rec *>(h.data)->key = 205;
        if (fomCloseObj(&h, 0, om) != fomSuccess) return false;
        // The writer's own index scan (in index mode 2) brings the index
        // up to date and finds its change: the index's trees hold the new
        // key before the commit.
        const int saved = fimGetIndexMode();
        fimSetIndexMode(2);
        const int32_t newKey = 205;
        fvEqualLookupField onKey(kRec, "key", &newKey);
        fvLookupKey key(kRec, 1);
        bool found = false;
        if (key.addField(onKey) == 1) {
            fpiItr<Rec> itr;
            found = itr.scan(dbScope, key) == 1 && itr.next() && itr.id() == fpiIdFromOid(moved);
        }
        fimSetIndexMode(saved);
        return found;
    }));
    auto read = [&](int32_t from, int32_t to) {
        fvGreaterThanEqualLookupField low(kRec, "key", &from);
        fvLessThanEqualLookupField high(kRec, "key", &to);
        fvLookupKey key(kRec, 2);
        EXPECT_EQ(key.addField(low), 1);
        EXPECT_EQ(key.addField(high), 1);
        fpiItr<Rec> itr;
        EXPECT_EQ(itr.scan(dbScope, key), 1) << errors();
        std::vector<int32_t> seen = keys(itr);
        EXPECT_TRUE(signalled().empty()) << errors();
        return seen;
    };
    auto beginReader = [&] {
        locking = true;
        fomLock();
        fsmLock();
        int32_t id = 0;
        ASSERT_EQ(fomBeginTran(&id, fomMrowFD, 0), fomSuccess) << errors();
        uint32_t fd = 0;
        ASSERT_EQ(fomGetFDID(nullptr, bootFile.c_str(), &fd, fomDBModeRead, nullptr), fomSuccess)
            << errors();
        fsmSetLockReqCtrl(1);
        signalled().clear();
    };
    ASSERT_NO_FATAL_FAILURE(beginReader());
    EXPECT_EQ(read(205, 205), std::vector<int32_t>{});
    EXPECT_EQ(read(1000, 1000), std::vector<int32_t>{1000});
    // A range over both keys, and one that the old key alone falls in:
    // key order as the index delivers it.
    EXPECT_EQ(read(97, 2000), (std::vector<int32_t>{97, 98, 99, 1000}));
    EXPECT_EQ(read(200, 300), std::vector<int32_t>{});
    releaseObjects();
    ASSERT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();

    holder.send('G');
    EXPECT_EQ(holder.receive(20000), 'B');
    EXPECT_EQ(holder.exitStatus(), 0);
    ASSERT_NO_FATAL_FAILURE(beginReader());
    EXPECT_EQ(read(205, 205), std::vector<int32_t>{205});
    EXPECT_EQ(read(1000, 1000), std::vector<int32_t>{});
    EXPECT_EQ(read(97, 2000), (std::vector<int32_t>{97, 98, 99, 205}));
    releaseObjects();
    ASSERT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();
}

}  // namespace
