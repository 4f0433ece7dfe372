// The class side of the stored schema: the memory layouts of the classes
// and descriptors against their type entries, the generated type identity,
// one object of each class committed and read back in a new process (and
// found at its stored offsets on the page), the class description's fields,
// flags, class number and member list, and the member objects.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/c/fci_init.h"
#include "fv.h"
#include "objects/fom_obj.h"
#include "schema/fti_class.h"
#include "schema/fti_number.h"
#include "schema/fti_schema.h"
#include "storage/containers/fsm_cont.h"
#include "storage/objects/fsm_obj.h"
#include "storage/pages/fsm_slot.h"
#include "types/ftm.h"
#include "types/ftm_err.h"
#include "sysdb_fixture.h"

// Reaches the private members of the classes for the layout table.
struct ftiClassLayout {
    // Subtracts the object's address from the member's, so the result is the byte offset within
    // the complete object, base parts included. Both parameters are references: a copy of either
    // would give an address that has nothing to do with the layout.
    template <class T, class M> static uint32_t at(const T &object, const M &member) {
        return uint32_t(reinterpret_cast<const char *>(&member) -
                        reinterpret_cast<const char *>(&object));
    }
    // One expected layout. `type` is the key for `ftmFindEntry`, and `offsets` must stand in the
    // same order as the entry's align records, because the test compares the two index by index.
    struct Row {
        uint32_t type;
        uint32_t size;
        std::vector<uint32_t> offsets;  // every member layout record, the base first
    };
    static std::vector<Row> rows();
};

// Builds one object of each class as a local, measures it and keeps only the numbers, so the
// objects may go out of scope before the rows are used. The persistent classes are built with
// `fvcInternalObj` and the descriptors with their default constructors; no database is opened for
// either.
std::vector<ftiClassLayout::Row> ftiClassLayout::rows() {
    std::vector<Row> r;
    {
        const ftiClass c(fvcInternalObj);
        // The leading 0 stands for the base's record, and the 19 members follow in the order of
        // the type entry. A new member of `ftiClass` needs its offset here at the same place as
        // its record there.
        r.push_back({2032,
                     sizeof c,
                     {0,
                      at(c, c.className_),
                      at(c, c.shapeNumber_),
                      at(c, c.versionNumber_),
                      at(c, c.classType_),
                      at(c, c.isUndefined_),
                      at(c, c.flags_),
                      at(c, c.highestID_),
                      at(c, c.mustBePersistent_),
                      at(c, c.membersReordered_),
                      at(c, c.accessMode_),
                      at(c, c.objectId_),
                      at(c, c.membersChanged_),
                      at(c, c.openCount_),
                      at(c, c.physicalMemberCount_),
                      at(c, c.memberCount_),
                      at(c, c.memberList_),
                      at(c, c.deleted_),
                      at(c, c.further_),
                      at(c, c.staticData_)}});
    }
    // No members of its own are listed, so the base's record is the whole row and `sizeof` does
    // without an object.
    r.push_back({2057, sizeof(ftiClassChangeInfo), {0}});
    {
        const ftiChangeDetail d(fvcInternalObj);
        r.push_back({2058, sizeof d, {0, at(d, d.memberId_), at(d, d.changeType_)}});
    }
    {
        const ftiDefault d(fvcInternalObj);
        r.push_back({2059, sizeof d, {0, at(d, d.dataType_)}});
    }
// One row for each default class with a typed value. The order of the rows is free, as with 2067
// between 2062 and 2063, because the test looks up each entry by its number.
#define VALUE_ROW(C, N) \
    { \
        const C d(fvcInternalObj); \
        r.push_back({N, sizeof d, {0, at(d, d.value_)}}); \
    }
    VALUE_ROW(ftiDefault_int8, 2060)
    VALUE_ROW(ftiDefault_int16, 2061)
    VALUE_ROW(ftiDefault_int32, 2062)
    VALUE_ROW(ftiDefault_int64, 2067)
    VALUE_ROW(ftiDefault_float32, 2063)
    VALUE_ROW(ftiDefault_float64, 2064)
#undef VALUE_ROW
    {
        const ftiChangeBaseClass d(fvcInternalObj);
        r.push_back({2065,
                     sizeof d,
                     {0, at(d, d.referencedMember_), at(d, d.changeClass_), at(d, d.path_)}});
    }
    {
        const ftmSchemaChange s(fvcInternalObj);
        // Each of the four elements of `reserved_` has a record of its own, so the array takes
        // four offsets and not one.
        r.push_back({2066,
                     sizeof s,
                     {0, at(s, s.schemaVersion_), at(s, s.protected_), at(s, s.verification_),
                      at(s, s.reserved_[0]), at(s, s.reserved_[1]), at(s, s.reserved_[2]),
                      at(s, s.reserved_[3])}});
    }
    {
        const ftiMemberPersist m(fvcInternalObj);
        r.push_back({2035, sizeof m, {0, at(m, m.name_)}});
    }
    {
        const ftiMember m;
        // The root of the descriptors has no base record, so this row starts with its first
        // member's measured offset where the others start with 0.
        r.push_back({2104,
                     sizeof m,
                     {at(m, m.name_), at(m, m.memberType_), at(m, m.visibility_),
                      at(m, m.memberId_), at(m, m.position_), at(m, m.isInternal_),
                      at(m, m.inserting_), at(m, m.reserved0_), at(m, m.reserved1_)}});
    }
    {
        const ftiBasicDesc d;
        r.push_back({2103, sizeof d, {0, at(d, d.baseType_), at(d, d.arraySize_)}});
    }
    {
        const ftiOidDesc d;
        r.push_back({2105,
                     sizeof d,
                     {0, at(d, d.referencedClass_), at(d, d.isShortOid_), at(d, d.arraySize_)}});
    }
    {
        const ftiEmbeddedDesc d;
        r.push_back({2106,
                     sizeof d,
                     {0, at(d, d.embeddedShape_), at(d, d.isSuperClass_), at(d, d.arraySize_)}});
    }
    {
        const ftiAssocDesc d;
        r.push_back(
            {2108,
             sizeof d,
             {0, at(d, d.isDefined_), at(d, d.assocNum_), at(d, d.encodedAssocNum_),
              at(d, d.otherClass_), at(d, d.toMany_), at(d, d.inlineMode_), at(d, d.copyMode_),
              at(d, d.versioning_), at(d, d.propagation_), at(d, d.inhibit_)}});
    }
    // Adds no fields to the association descriptor, so the only record is that of the base.
    r.push_back({2107, sizeof(ftiUniAssocDesc), {0}});
    {
        const ftiBiAssocDesc d;
        r.push_back({2109,
                     sizeof d,
                     {0, at(d, d.otherMember_), at(d, d.direction_), at(d, d.isSelfInverse_),
                      at(d, d.otherToMany_)}});
    }
    {
        const ftiVArrayDesc d;
        r.push_back(
            {2111,
             sizeof d,
             {0, at(d, d.isLVArray_), at(d, d.elementArraySize_), at(d, d.varrayArraySize_)}});
    }
    {
        const ftiVArrayBasicDesc d;
        r.push_back({2110, sizeof d, {0, at(d, d.elementType_)}});
    }
    {
        const ftiVArrayStructDesc d;
        r.push_back({2112, sizeof d, {0, at(d, d.elementShape_)}});
    }
    {
        const ftiVArrayOidDesc d;
        r.push_back({2113, sizeof d, {0, at(d, d.referencedClass_), at(d, d.isShortOid_)}});
    }
    {
        const ftiMethodDesc d;
        r.push_back({2114, sizeof d, {0, at(d, d.methodType_)}});
    }
// A stored member object adds just its descriptor to its base, so one offset is enough here. The
// fields inside the descriptor are covered by the descriptor's own row, such as 2103 for the one
// in 2036.
#define PERSIST_ROW(C, N) \
    { \
        const C p(fvcInternalObj); \
        r.push_back({N, sizeof p, {0, at(p, p.desc_)}}); \
    }
    PERSIST_ROW(ftiBasicPersist, 2036)
    PERSIST_ROW(ftiOidPersist, 2039)
    PERSIST_ROW(ftiEmbeddedPersist, 2041)
    PERSIST_ROW(ftiUniAssocPersist, 2043)
    PERSIST_ROW(ftiBiAssocPersist, 2046)
    PERSIST_ROW(ftiVArrayBasicPersist, 2048)
    PERSIST_ROW(ftiVArrayStructPersist, 2051)
    PERSIST_ROW(ftiVArrayOidPersist, 2070)
    PERSIST_ROW(ftiMethodPersist, 2053)
#undef PERSIST_ROW
    return r;
}

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Compares what the compiler laid out with what the type entries say about local memory. A field
// added, removed or moved in a class has to be matched in its type entry, or the size, the record
// count or an offset differs here.
TEST(StoredSchemaClasses, MemoryLayoutIsTheTypeEntrysLocalLayout) {
    ftmProcessInit();
    const std::vector<ftiClassLayout::Row> rows = ftiClassLayout::rows();
    // Fixes the number of classes covered, so a row dropped from the table fails here instead of
    // passing unnoticed: 25 written out or made by `VALUE_ROW`, and 9 made by `PERSIST_ROW`.
    ASSERT_EQ(rows.size(), 34u);
    for (const auto &row : rows) {
        const ftmEntry *e = ftmFindEntry(row.type);
        // Has to end the test, since the next lines read through the entry.
        ASSERT_NE(e, nullptr) << row.type;
        SCOPED_TRACE(e->id.name);
        EXPECT_EQ(e->local_size, row.size);
        // Fatal, unlike the size check above it, because the loop below runs to `nAligns` and
        // would read past the end of `offsets` if the counts differed.
        ASSERT_EQ(e->nAligns, row.offsets.size());
        for (uint32_t i = 0; i < e->nAligns; ++i)
            EXPECT_EQ(e->aligns[i].offset, row.offsets[i]) << i;
    }
}

// ---- Type identity --------------------------------------------------------------------------

TEST(StoredSchemaClasses, TypeIdentityFollowsTheClassTable) {
    // The objects are named locals so that the table below can hold plain `fvObj` pointers to
    // them. Calls through those pointers show that each class overrides the identity methods, and
    // not just that the static type answers rightly.
    const ftiClass cls(fvcInternalObj);
    const ftiClassChangeInfo info(fvcInternalObj);
    const ftiChangeDetail detail(fvcInternalObj);
    const ftiDefault dflt(fvcInternalObj);
    const ftiDefault_int8 i8(fvcInternalObj);
    const ftiDefault_int16 i16(fvcInternalObj);
    const ftiDefault_int32 i32(fvcInternalObj);
    const ftiDefault_int64 i64(fvcInternalObj);
    const ftiDefault_float32 f32(fvcInternalObj);
    const ftiDefault_float64 f64(fvcInternalObj);
    const ftiChangeBaseClass base(fvcInternalObj);
    const ftmSchemaChange change(fvcInternalObj);
    const ftiMemberPersist member(fvcInternalObj);
    const ftiBasicPersist basic(fvcInternalObj);
    const ftiOidPersist oid(fvcInternalObj);
    const ftiEmbeddedPersist embedded(fvcInternalObj);
    const ftiUniAssocPersist uni(fvcInternalObj);
    const ftiBiAssocPersist bi(fvcInternalObj);
    const ftiVArrayBasicPersist vb(fvcInternalObj);
    const ftiVArrayStructPersist vs(fvcInternalObj);
    const ftiVArrayOidPersist vo(fvcInternalObj);
    const ftiMethodPersist method(fvcInternalObj);
    const struct {
        const fvObj *object;
        unsigned type;
        const char *name;
        std::vector<unsigned> bases;  // kinds besides its own and 1001
    } cases[] = {
        {&cls, 2032, "ftiClass", {}},
        {&info, 2057, "ftiClassChangeInfo", {}},
        {&detail, 2058, "ftiChangeDetail", {}},
        {&dflt, 2059, "ftiDefault", {2058}},
        {&i8, 2060, "ftiDefault_int8", {2059, 2058}},
        {&i16, 2061, "ftiDefault_int16", {2059, 2058}},
        {&i32, 2062, "ftiDefault_int32", {2059, 2058}},
        {&i64, 2067, "ftiDefault_int64", {2059, 2058}},
        {&f32, 2063, "ftiDefault_float32", {2059, 2058}},
        {&f64, 2064, "ftiDefault_float64", {2059, 2058}},
        {&base, 2065, "ftiChangeBaseClass", {2058}},
        {&change, 2066, "ftmSchemaChange", {}},
        {&member, 2035, "ftiMemberPersist", {}},
        {&basic, 2036, "ftiBasicPersist", {2035}},
        {&oid, 2039, "ftiOidPersist", {2035}},
        {&embedded, 2041, "ftiEmbeddedPersist", {2035}},
        {&uni, 2043, "ftiUniAssocPersist", {2035}},
        {&bi, 2046, "ftiBiAssocPersist", {2035}},
        {&vb, 2048, "ftiVArrayBasicPersist", {2035}},
        {&vs, 2051, "ftiVArrayStructPersist", {2035}},
        {&vo, 2070, "ftiVArrayOidPersist", {2035}},
        {&method, 2053, "ftiMethodPersist", {2035}},
    };
    // Mixes numbers that some classes must accept with numbers that none of them may: 1000, 1002
    // and 2034 are neither the own type nor a listed base of any case, while 1001 must be accepted
    // by all.
    const unsigned probes[] = {1000, 1001, 1002, 2032, 2035, 2058, 2059, 2060, 2034};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.object->fvGetTypeN(), c.type);
        EXPECT_STREQ(c.object->fvGetTypeName(), c.name);
        EXPECT_TRUE(c.object->fvIsKindOf(c.type));
        for (unsigned n : probes) {
            // Works out the answer from the table. For `ftiDefault_int8` that gives true for 2060
            // (its own), 2059 and 2058 (its bases) and 1001, and false for 1000, 1002, 2032, 2035
            // and 2034.
            bool expected = n == c.type || n == 1001;
            for (unsigned b : c.bases) expected = expected || n == b;
            EXPECT_EQ(c.object->fvIsKindOf(n) != 0, expected) << n;
        }
    }
    // The same rule asked directly of the concrete objects, without the table: a grandparent
    // counts as a kind, and the neighbours of 1001 do not.
    EXPECT_TRUE(i8.fvIsKindOf(2058));
    EXPECT_FALSE(cls.fvIsKindOf(1002));
    EXPECT_FALSE(cls.fvIsKindOf(1000));
}

// ---- Descriptors ------------------------------------------------------------------------------

TEST(MemberDescriptors, ConstructorsSetPositionAndInsertionFlagAndNameRule) {
    ftmProcessInit();
    // The arguments after the name are the base type, array size, visibility, member id and
    // internal flag. Position -1 together with the insertion flag 1 marks a descriptor that is not
    // yet in a class's member list; a successful insertion replaces both.
    ftiBasicDesc basic("count", ftiTypeINT64, 3, ftiVisPRIVATE, 7, 1);
    EXPECT_STREQ(basic.memberName(), "count");
    EXPECT_EQ(basic.memberType(), ftiMemberBASIC);
    EXPECT_EQ(basic.position(), -1);
    EXPECT_EQ(basic.isBeingInserted(), 1);
    EXPECT_EQ(basic.memberID(), 7u);
    EXPECT_EQ(basic.isInternal(), 1);
    // A kind-0 descriptor answers "<UNKNOWN>" whatever it was named.
    ftiMember named("x", ftiMemberINVALID, ftiVisPUBLIC, 1, 0);
    EXPECT_STREQ(named.memberName(), "<UNKNOWN>");
    // The kind comes from the constructor that ran and not from the C++ class, so a default-built
    // basic descriptor is still an invalid member.
    const ftiBasicDesc empty;
    EXPECT_EQ(empty.memberType(), ftiMemberINVALID);
}

TEST(MemberDescriptors, SizeAlignmentAndPhysicalByKind) {
    ftmProcessInit();
    ftiBasicDesc int64("a", ftiTypeINT64, 0, ftiVisPUBLIC, 0, 0);
    // Built with array size 5, yet the table expects size 2: `size()` gives the size of one
    // element, and callers that need the whole array must multiply by themselves.
    ftiBasicDesc int16("b", ftiTypeUINT16, 5, ftiVisPUBLIC, 0, 0);
    ftiBasicDesc pointer("c", ftiTypeVTABLE_PTR, 0, ftiVisPUBLIC, 0, 0);
    // The third argument chooses the short reference. A short one takes 4 bytes and a long one 8,
    // but both are aligned to 2.
    ftiOidDesc shortRef("d", 1000001, 1, 0, ftiVisPUBLIC, 0, 0);
    ftiOidDesc longRef("e", 1000001, 0, 0, ftiVisPUBLIC, 0, 0);
    ftiVArrayBasicDesc varray("f", ftiTypeINT8, 0, 0, 0, ftiVisPUBLIC, 0, 0);
    // For associations the storage follows from the to-many flag and the inline mode. Mode 0 takes
    // no room in the object and so is not physical; a to-one end takes 4 bytes in mode 2 and 8 in
    // mode 3; a to-many end in mode 2 takes a whole varray.
    ftiUniAssocDesc notInline("g", 0, 1000001, 0, 0, 1, 1, 0, 0, ftiVisPUBLIC, 0, 0);
    ftiUniAssocDesc longToOne("h", 0, 1000001, 0, 3, 1, 1, 0, 0, ftiVisPUBLIC, 0, 0);
    ftiBiAssocDesc shortToOne("i", 0, 1000001, 0, 0, ftiDirEND1, 0, 0, 2, 1, 1, 0, 0, ftiVisPUBLIC,
                              0, 0);
    // Differs from the descriptor before it in the to-many flag, which turns a 4-byte reference
    // into a varray with the same inline mode.
    ftiBiAssocDesc inlineMany("j", 0, 1000001, 0, 0, ftiDirEND1, 1, 0, 2, 1, 1, 0, 0, ftiVisPUBLIC,
                              0, 0);
    ftiMethodDesc method("k", 3, ftiVisPUBLIC, 0, 0);
    // Taken from the type table and not written as a number, so the expectation follows the
    // varray's size in local memory.
    const unsigned varraySize = ftmVArrayAlign.struct_ref->local_size;
    const struct {
        ftiMember *m;
        unsigned size, align;
        int physical;
    } cases[] = {
        {&int64, 8, 8, 1},      {&int16, 2, 2, 1},
        {&pointer, 8, 8, 1},    {&shortRef, 4, 2, 1},
        {&longRef, 8, 2, 1},    {&varray, varraySize, 8, 1},
        {&notInline, 0, 0, 0},  {&longToOne, 8, 2, 1},
        {&shortToOne, 4, 2, 1}, {&inlineMany, varraySize, 8, 1},
        {&method, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.m->memberName());
        EXPECT_EQ(c.m->size(), c.size);
        EXPECT_EQ(c.m->align(), c.align);
        EXPECT_EQ(c.m->isPhysical(), c.physical);
    }
}

TEST(MemberDescriptors, TheInvalidDescriptorIsBuiltOnceWithTheFirstName) {
    ftmProcessInit();
    // Both calls return the same object, so a name passed after the first call has no effect. The
    // text itself can't be compared through `memberName()`, which answers "<UNKNOWN>" for this
    // kind.
    ftiMember &first = ftiMember::getInvalidMember("first");
    ftiMember &second = ftiMember::getInvalidMember("second");
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(first.memberType(), ftiMemberINVALID);
    EXPECT_EQ(first.position(), -1);
    EXPECT_EQ(first.isInternal(), 1);
    EXPECT_EQ(first.memberID(), 0u);
}

// The class lookups the descriptors use come from the class handles' record;
// without it a class is "not found".
unsigned shapeOf(unsigned classNumber) {
    // Knows two classes: 1000042 has shape 5001 and 1048601 has shape 1048600. The answer 0 means
    // "not found".
    return classNumber == 1000042 ? 5001 : classNumber == 1048601 ? 1048600 : 0;
}
// The way back exists for shape 5001 only; shape 1048600 is used just for its size.
unsigned classOf(unsigned shape) { return shape == 5001 ? 1000042 : 0; }
int sizeOf(unsigned shape, unsigned *size, unsigned *alignment) {
    // Knows only shape 1048600 and leaves the outputs untouched for others. Shape 5001 is refused
    // on purpose, so the size that the test expects for it can come only from its type entry.
    if (shape != 1048600) return 0;
    *size = 24;
    *alignment = 8;
    return 1;
}

TEST(MemberDescriptors, ClassLookupsGoThroughTheRegisteredRecord) {
    ftmProcessInit();
    const ftiClassLookup lookup = {shapeOf, classOf, sizeOf};
    {
        // Built before a record is registered: the class number is accepted, but neither the shape
        // nor the class can be found, and both read as 0.
        ftiEmbeddedDesc none("id", 1000042, 0, 0, ftiVisPUBLIC, 0, 0);
        EXPECT_EQ(none.embeddedShape(), 0u);
        EXPECT_EQ(none.embeddedClass(), 0u);
    }
    // The former record is kept to be put back at the end. The schema code holds the pointer
    // itself, and `lookup` is a local, so leaving it registered would let later tests call through
    // a dead object.
    const ftiClassLookup *before = ftiSetClassLookup(&lookup);
    ftiEmbeddedDesc id("id", 1000042, 0, 0, ftiVisPUBLIC, 0, 0);
    EXPECT_EQ(id.embeddedShape(), 5001u);
    EXPECT_EQ(id.embeddedClass(), 1000042u);
    // The shape's type entry gives the size (fvIdBase: 8, aligned to 2).
    EXPECT_EQ(id.size(), 8u);
    EXPECT_EQ(id.align(), 2u);
    // The element descriptor of a varray takes the same path: class 1000042 becomes shape 5001
    // when it is built, and the shape leads back to the class.
    ftiVArrayStructDesc elements("ids", 1000042, 0, 0, 0, ftiVisPUBLIC, 0, 0);
    EXPECT_EQ(elements.elementShape(), 5001u);
    EXPECT_EQ(elements.elementClass(), 1000042u);
    // A shape without a type entry: its class description's size.
    ftiEmbeddedDesc later("later", 1048601, 0, 0, ftiVisPUBLIC, 0, 0);
    EXPECT_EQ(later.size(), 24u);
    EXPECT_EQ(later.align(), 8u);
    // Returns the record that was active, which proves that the address is stored and not a copy.
    // The descriptor built above then loses its size, so `size()` asks the record on each call
    // instead of remembering 24.
    EXPECT_EQ(ftiSetClassLookup(before), &lookup);
    // Gone again: no size either.
    EXPECT_EQ(later.size(), 0u);
}

// ---- Stored objects ---------------------------------------------------------------------------

class SchemaClassObjects : public SystemDatabase {
protected:
    void SetUp() override {
        // A fatal failure in the base fixture returns only from the base's `SetUp`; the wrapper
        // makes it stop this one too, before anything uses a database that did not open.
        ASSERT_NO_FATAL_FAILURE(SystemDatabase::SetUp());
        fciSetIsSMInit(1);
        ftiSchemaUnitInitVTables();
        // The master schema object in the schema container, made as a new
        // federated database makes it: every object here is placed near it.
        fomHandle master{};
        // Packs the database number into the low 16 bits and the container number into the high
        // 16. Database 2 and container 3, for example, would give 0x00030002.
        const uint32_t dbOc = uint32_t(kSysDb) | (uint32_t(fomSchemaContainer) << 16);
        ASSERT_EQ(fomNewObjInOC(ftiTypeMasterSchema, dbOc, 0, &master, 0, 0, 0, nullptr, 0),
                  fomSuccess)
            << errors();
        fsmOID oid;
        // The object id has to be taken while the handle is still open. It is then entered as the
        // container's object and, after the close, kept as the placement hint for all objects of
        // the tests.
        ASSERT_EQ(fomHanFillOid(&master, &oid), fomSuccess);
        ASSERT_EQ(fsmSetOcOID(kSysDb, fomSchemaContainer, &oid), fsmOK);
        ASSERT_EQ(fomCloseObj(&master, 0, om), fomSuccess);
        masterId = fpiIdFromOid(oid);
        // Starts each test with an empty record of signalled errors, so the `IsEmpty()` checks
        // speak only of what the test itself did.
        signalled().clear();
    }


    // Reduces the signalled errors to their numbers, which lets one matcher check them and print
    // them on failure.
    std::vector<uint32_t> numbers() const {
        std::vector<uint32_t> n;
        for (const auto &s : signalled()) n.push_back(s.number);
        return n;
    }

    // Near the master object: in the schema container.
    fvId schemaContainer() const { return masterId; }

    // Zero until `SetUp` has made the master object; objects may be placed with it only after
    // that.
    fvId masterId{};

    // A class description in the schema container, open as a class handle
    // opens it for a new class.
    fpiHandle<ftiClass> newClass(const char *name, int accessMode = ftiAccessNEW_CLASS) {
        // The id given to `new` is a clustering hint that places the description in the schema
        // container. The handle made from it keeps the object open for the caller after this
        // returns.
        ftiClass *c = new (schemaContainer()) ftiClass;
        // `EXPECT` and not `ASSERT`, because a fatal assertion returns without a value and can't
        // be used in a function that returns a handle.
        EXPECT_TRUE(fpiIsStorePers(c)) << errors();
        fpiHandle<ftiClass> h(c);
        c->setClassName(name);
        c->setAccessMode(accessMode);
        c->setOpenCount(1);
        return h;
    }

    // The names of the members in position order.
    static std::vector<std::string> names(ftiClass *c) {
        std::vector<std::string> n;
        // The cast matters: `member(int)` looks up by position, and `member(unsigned)` looks up by
        // member id. Without it the loop would ask for ids 0, 1, 2 and so on, which stop matching
        // the order as soon as a member is inserted in front.
        for (unsigned i = 0; i < c->memberCount(); ++i) n.push_back(c->member(int(i)).memberName());
        return n;
    }

    // The bytes of the object's slot on its page (the stored, type-23 form).
    std::vector<uint8_t> storedBytes(const fvId &id) {
        // Goes from the container table to the page's buffer and from there to the slot, whose
        // entry gives the offset and length within the page. If the container or the page is not
        // found, the result is empty, which then shows up as a wrong size or value in the caller's
        // checks.
        xfsmOc *oc = fsmContTableFind(id.db, id.oc);
        if (oc == nullptr) return {};
        fsmBC *b = fsmBufferLookup(id.page, oc, fsmLookupSmall, ws);
        if (b == nullptr) return {};
        const fsmSlot *e = fsmSlotOf(b->pgp, pageSize, id.slot);
        // Copies the bytes out, so the result does not depend on how long the page stays in its
        // buffer.
        return std::vector<uint8_t>(b->pgp + e->offset, b->pgp + e->offset + e->length);
    }
};

// One object of each class, with known values.
struct Made {
    // Holds ids only. They are the one thing that means the same in the child process, where
    // handles and object addresses of the parent have no value.
    fvId cls, info, detail, dflt, i8, i16, i32, i64, f32, f64, base, change;
    fvId member, basic, oid, embedded, uni, bi, vb, vs, vo, method;
};

// Runs in three steps: make and commit one object of each class, drop the parent's open objects,
// then read everything back in a child. The child checks each object twice, through the accessors
// and as raw bytes at fixed offsets, so an error that writing and reading share, and that
// therefore cancels out, is still seen.
TEST_F(SchemaClassObjects, EachClassIsReadBackInANewProcessAndLiesAtItsStoredOffsets) {
    Made m{};
    {
        ftiClass *c = new (schemaContainer()) ftiClass;
        ASSERT_TRUE(fpiIsStorePers(c)) << errors();
        fpiHandle<ftiClass> hc(c);
        c->setClassName("Part");
        c->setShapeNumber(1048581);
        c->setVersionNumber(3);
        c->setClassType(ftiClassBASIC);
        c->setUndefined(0);
        // Flag 5 is bit 5, which the child finds on the page as 0x20.
        c->setFlag(5);
        c->markMustBePersistent(1);
        c->mark_deleted();
        // An id whose four parts all differ, so a swapped part is visible. On the page it reads as
        // 0x0004000300020001, with the database number in the lowest 16 bits.
        c->setStaticData(fpiRef<fvObj>(fvId{1, 2, 3, 4}));
        m.cls = hc.id();

        ftiClassChangeInfo *info = new (hc) ftiClassChangeInfo;
        fpiHandle<ftiClassChangeInfo> hi(info);
        // Makes this class the old side of a change, so it has a next state and the child must
        // find `isCurrentShape()` to be 0.
        ASSERT_EQ(info->set_toOldDescription(hc), 1) << errors();
        m.info = hi.id();
        const unsigned path[] = {1, 2, 3};
        // Member ids 7 to 15 are all different, so mixed-up objects can't match. For the integer
        // defaults the argument before the value tells signed from unsigned: 0xF6 with 1 is the
        // int8 value -10, while 4000000000 with 0 is recorded as `ftiTypeUINT32`, although
        // `value()` returns it as an `int32_t`. All nine are attached to the change record through
        // `hi`.
        const struct {
            fvObj *object;
            fvId *id;
        } details[] = {
            {new (hc) ftiChangeDetail(hi, 7, 4), &m.detail},
            {new (hc) ftiDefault(hi, 8, ftiTypeINT32), &m.dflt},
            {new (hc) ftiDefault_int8(hi, 9, 1, 0xF6), &m.i8},
            {new (hc) ftiDefault_int16(hi, 10, 1, 0xFFFE), &m.i16},
            {new (hc) ftiDefault_int32(hi, 11, 0, 4000000000u), &m.i32},
            {new (hc) ftiDefault_int64(hi, 12, 1, 0xFFFFFFFFFFFFFFFBull), &m.i64},
            {new (hc) ftiDefault_float32(hi, 13, 2.5f), &m.f32},
            {new (hc) ftiDefault_float64(hi, 14, -0.125), &m.f64},
            {new (hc) ftiChangeBaseClass(hi, 15, 16, 1, 3, path), &m.base},
        };
        for (const auto &d : details) {
            // Checked before a handle is made, since a failed creation leaves no object whose id
            // could be recorded.
            ASSERT_TRUE(fpiIsStorePers(d.object)) << errors();
            fpiHandle<fvObj> h(d.object);
            *d.id = h.id();
        }
        // Each varray is sized first and then set element by element. The different lengths, 2 and
        // 1, let the child tell the two lists apart.
        fpiTVArray<unsigned> prot, verif;
        prot.resize(2, 0);
        prot.iset(0, 1000001);
        prot.iset(1, 1000002);
        verif.resize(1, 0);
        verif.iset(0, 1048581);
        fpiHandle<ftmSchemaChange> hs(new (hc) ftmSchemaChange(4, prot, verif));
        m.change = hs.id();

        // The descriptors are plain locals; the persistent objects made from them below carry the
        // contents into the database. Ids 3 to 11 and unlike values in neighbouring fields make
        // sure that a field read from the wrong offset does not match by chance.
        ftiBasicDesc basic("count", ftiTypeINT32, 4, ftiVisPRIVATE, 3, 0);
        ftiOidDesc oid("owner", 1000005, 1, 2, ftiVisPUBLIC, 4, 0);
        ftiEmbeddedDesc embedded("base", 0, 1, 0, ftiVisPROTECTED, 5, 1);
        // After the name come the association number, other class, to-many flag, inline mode, copy
        // mode, versioning, propagation and inhibit flags. The values 1, 2, 1, 2, 4, 8 let the raw
        // checks find to-many at byte 64, inline at 65, propagation at 68 and inhibit at 69.
        ftiUniAssocDesc uni("next", 2044, 1000007, 1, 2, 1, 2, 4, 8, ftiVisPUBLIC, 6, 0);
        ftiBiAssocDesc bi("peer", 2045, 1000008, 1, 9, ftiDirEND2, 0, 1, 3, 1, 1, 1, 0,
                          ftiVisPRIVATE, 7, 0);
        // The 2 is the element's array size, the 1 marks the long form and the 3 is the varray's
        // own array size. The page keeps them in another order: the flag at 48, then 2 at 52 and 3
        // at 56.
        ftiVArrayBasicDesc vb("ints", ftiTypeINT16, 2, 1, 3, ftiVisPUBLIC, 8, 0);
        ftiVArrayStructDesc vs("parts", 0, 0, 0, 0, ftiVisPUBLIC, 9, 0);
        ftiVArrayOidDesc vo("refs", 1000009, 1, 0, 0, 2, ftiVisPUBLIC, 10, 0);
        ftiMethodDesc method("run", 42, ftiVisPUBLIC, 11, 0);
        // The base class stored by itself: it has a name but no descriptor of its own, so the
        // child expects an invalid member from `common()`.
        fpiHandle<ftiMemberPersist> plain(new (hc) ftiMemberPersist("plain"));
        m.member = plain.id();
        fpiHandle<ftiBasicPersist> hb(new (hc) ftiBasicPersist(basic));
        fpiHandle<ftiOidPersist> ho(new (hc) ftiOidPersist(oid));
        fpiHandle<ftiEmbeddedPersist> he(new (hc) ftiEmbeddedPersist(embedded));
        fpiHandle<ftiUniAssocPersist> hu(new (hc) ftiUniAssocPersist(uni));
        fpiHandle<ftiBiAssocPersist> hbi(new (hc) ftiBiAssocPersist(bi));
        fpiHandle<ftiVArrayBasicPersist> hvb(new (hc) ftiVArrayBasicPersist(vb));
        fpiHandle<ftiVArrayStructPersist> hvs(new (hc) ftiVArrayStructPersist(vs));
        fpiHandle<ftiVArrayOidPersist> hvo(new (hc) ftiVArrayOidPersist(vo));
        fpiHandle<ftiMethodPersist> hm(new (hc) ftiMethodPersist(method));
        // These setters return 1 only when they change the value. The coded numbers are set after
        // creation, so the child also sees that a later write reaches the descriptor inside the
        // stored object.
        EXPECT_EQ(hu->set_codedNumber(0x1C0007FC), 1);
        EXPECT_EQ(hbi->set_codedNumber(0x780007FD), 1);
        // The descriptor was built with element class 0, so the shape 1048581 that the child reads
        // can only come from this call.
        EXPECT_EQ(hvs->set_elementClass(1048581), 1);
        m.basic = hb.id();
        m.oid = ho.id();
        m.embedded = he.id();
        m.uni = hu.id();
        m.bi = hbi.id();
        m.vb = hvb.id();
        m.vs = hvs.id();
        m.vo = hvo.id();
        m.method = hm.id();
        EXPECT_THAT(numbers(), IsEmpty()) << errors();
    }
    ASSERT_NO_FATAL_FAILURE(commit());
    // Comes after the commit and before the child starts, so the parent no longer holds the
    // objects open while the child reads them.
    releaseObjects();

    // Failures can't be reported with test assertions here, because the child's results would not
    // reach the parent. Everything goes through the exit status and the text on stderr: a failed
    // boot exits with its step, mismatches with 9, and success with 0.
    const fvtest::ChildResult child = fvtest::runInChild([&] {
        if (const int step = bootInNewProcess(fomDBModeRead)) _exit(step);
        fciSetIsSMInit(1);
        int failures = 0;
        // Counts and goes on instead of leaving at the first mismatch, so one run lists all the
        // fields that differ.
        auto check = [&](bool ok, const char *what) {
            if (!ok) {
                fprintf(stderr, "mismatch: %s\n", what);
                ++failures;
            }
        };
        // The stored value of width bytes at a type-23 offset.
        auto at = [&](const fvId &id, unsigned offset, unsigned width) -> uint64_t {
            const std::vector<uint8_t> bytes = storedBytes(id);
            // Copies into the low bytes of a zeroed 64-bit value, which on a little-endian host
            // gives the number without sign extension: a stored -2 of two bytes reads as 0xFFFE. A
            // range past the end of the slot is not read and gives 0.
            uint64_t v = 0;
            if (offset + width <= bytes.size()) memcpy(&v, bytes.data() + offset, width);
            return v;
        };
        {
            fpiHandle<ftiClass> c(m.cls);
            check(*c != nullptr, "class opens");
            check(strcmp(c->className(), "Part") == 0, "class name");
            check(c->shapeNumber() == 1048581 && c->versionNumber() == 3, "shape, version");
            check(c->classType() == ftiClassBASIC && c->isPersistent(), "class type");
            check(c->isUndefined() == 0 && c->testFlag(5) && !c->testFlag(4), "flags");
            check(c->mustBePersistent() == 1 && c->is_deleted() != 0, "marks");
            check(fpiSameId(c->getStaticData().id, fvId{1, 2, 3, 4}), "static data");
            check(c->isCurrentShape() == 0, "a next state");
            // Type-23 offsets (the first 8 bytes of an open object's place
            // hold its copy's address).
            check(at(m.cls, 12, 4) == 1048581 && at(m.cls, 16, 4) == 3, "raw shape, version");
            check(at(m.cls, 20, 4) == 2 && at(m.cls, 24, 1) == 0, "raw type, undefined");
            // 0x20 is 1 shifted left by 5, the flag set above.
            check(at(m.cls, 28, 4) == 0x20 && at(m.cls, 36, 1) == 1, "raw flags, must");
            check(at(m.cls, 72, 4) == 1, "raw deleted");
            check(at(m.cls, 80, 8) == 0x0004000300020001ull, "raw static data");
            check(storedBytes(m.cls).size() == ftmFindEntry(2032)->shape.size, "stored size");
        }
        {
            fpiHandle<ftiClassChangeInfo> i(m.info);
            fpiHandle<ftiClass> old = i->toOldDescription(fvcRead);
            check(fpiSameId(old.id(), m.cls), "change record's old description");
            fpiItr<ftiChangeDetail> it;
            i->toChanges(it, fvcRead);
            int n = 0;
            while (it.next()) ++n;
            // One for each entry of `details`. Only the count is checked, not the order in which
            // the association returns them.
            check(n == 9, "nine details");
        }
        {
            fpiHandle<ftiChangeDetail> d(m.detail);
            check(d->member_id() == 7 && d->change_type() == 4, "detail");
            check(at(m.detail, 8, 4) == 7 && at(m.detail, 12, 4) == 4, "raw detail");
            fpiHandle<ftiDefault> f(m.dflt);
            // The constructor got no change type; a default sets 2 by itself, and its data type is
            // the one passed in.
            check(f->data_type() == ftiTypeINT32 && f->change_type() == 2, "default");
            check(at(m.dflt, 16, 4) == ftiTypeINT32, "raw default");
        }
        {
            fpiHandle<ftiDefault_int8> a(m.i8);
            fpiHandle<ftiDefault_int16> b(m.i16);
            fpiHandle<ftiDefault_int32> c(m.i32);
            fpiHandle<ftiDefault_int64> d(m.i64);
            fpiHandle<ftiDefault_float32> e(m.f32);
            fpiHandle<ftiDefault_float64> f(m.f64);
            check(a->value() == -10 && a->data_type() == ftiTypeINT8, "int8");
            check(b->value() == -2 && b->data_type() == ftiTypeINT16, "int16");
            // 4000000000 does not fit a signed 32-bit value and reads as -294967296 on the usual
            // two's complement host. The data type `ftiTypeUINT32` is what tells a caller to take
            // the bits as unsigned.
            check(c->value() == int32_t(4000000000u) && c->data_type() == ftiTypeUINT32, "int32");
            check(d->value() == -5 && d->data_type() == ftiTypeINT64, "int64");
            check(e->value() == 2.5f && e->data_type() == ftiTypeFLOAT32, "float32");
            check(f->value() == -0.125 && f->data_type() == ftiTypeFLOAT64, "float64");
            check(at(m.i8, 20, 1) == 0xF6 && at(m.i16, 20, 2) == 0xFFFE, "raw int8, int16");
            check(at(m.i32, 20, 4) == 4000000000u, "raw int32");
            check(at(m.i64, 20, 8) == 0xFFFFFFFFFFFFFFFBull, "raw int64");
            // The raw bits are copied into a float and not converted, since a cast would turn the
            // bit pattern into a number. The 4-byte copy takes the low half of the 64-bit value,
            // which relies on little-endian order.
            float f32 = 0;
            const uint64_t f32bits = at(m.f32, 20, 4);
            memcpy(&f32, &f32bits, 4);
            double f64 = 0;
            const uint64_t f64bits = at(m.f64, 20, 8);
            memcpy(&f64, &f64bits, 8);
            check(f32 == 2.5f && f64 == -0.125, "raw floats");
            // The value starts at byte 20 in both. Eight bytes end at 28 and the object is rounded
            // up to 32; one byte ends at 21 and is rounded up to 24.
            check(storedBytes(m.i64).size() == 32 && storedBytes(m.i8).size() == 24,
                  "stored sizes of the defaults");
        }
        {
            fpiHandle<ftiChangeBaseClass> b(m.base);
            // No constructor argument was 2, so the class works out the stored change code by
            // itself.
            check(b->referenced_member() == 16 && b->changeClass() == 2, "base change");
            // Returns a new array that belongs to the caller, which is why it is deleted after the
            // check. The two lists of the schema change below follow the same rule.
            fpiTVArray<unsigned> *p = b->path();
            check(p->size() == 3 && (*p)[0] == 1 && (*p)[2] == 3, "path");
            delete p;
            check(at(m.base, 16, 4) == 16 && at(m.base, 20, 1) == 2, "raw base change");
            fpiHandle<ftmSchemaChange> s(m.change);
            check(s->schema_version() == 4, "summary version");
            fpiTVArray<unsigned> *prot = s->protected_classes();
            fpiTVArray<unsigned> *verif = s->verification_classes();
            check(prot->size() == 2 && (*prot)[1] == 1000002, "protected");
            check(verif->size() == 1 && (*verif)[0] == 1048581, "verification");
            delete prot;
            delete verif;
            check(at(m.change, 8, 4) == 4, "raw summary");
        }
        {
            fpiHandle<ftiMemberPersist> plain(m.member);
            check(strcmp(plain->name(), "plain") == 0, "plain name");
            check(plain->common().memberType() == ftiMemberINVALID, "plain common");
            // The descriptor's name is valid before anything else touched it.
            fpiHandle<ftiBasicPersist> b(m.basic);
            // The descriptor lies inside the stored object, so its name has to be made valid for
            // this process when the object is opened. It is therefore read first, before another
            // accessor could do that work.
            const ftiBasicDesc &d = b->description();
            check(d.memberName() != nullptr && strcmp(d.memberName(), "count") == 0,
                  "descriptor name");
            check(d.baseType() == ftiTypeINT32 && d.arraySize() == 4, "basic");
            check(d.visibility() == ftiVisPRIVATE && d.memberID() == 3, "basic member");
            // The member never went into a class's list, so the state given by the descriptor's
            // constructor is what was stored.
            check(d.position() == -1 && d.isBeingInserted() == 1, "basic state");
            check(at(m.basic, 16, 4) == 1 && at(m.basic, 20, 4) == 2, "raw kind, visibility");
            // Position -1 compares as 0xFFFFFFFF because the helper returns the four bytes without
            // a sign.
            check(at(m.basic, 24, 4) == 3 && at(m.basic, 28, 4) == 0xFFFFFFFF, "raw id, position");
            check(at(m.basic, 33, 1) == 1, "raw insertion flag");
            // An address of a virtual table is good only in the process that made it, so the page
            // holds 0 in its place.
            check(at(m.basic, 44, 4) == 0, "raw descriptor vtable slot");
            check(at(m.basic, 48, 4) == ftiTypeINT32 && at(m.basic, 52, 4) == 4, "raw basic");
        }
        {
            fpiHandle<ftiOidPersist> o(m.oid);
            check(o->description().referencedClass() == 1000005, "oid");
            check(at(m.oid, 48, 4) == 1000005 && at(m.oid, 52, 1) == 1 && at(m.oid, 56, 4) == 2,
                  "raw oid");
            fpiHandle<ftiEmbeddedPersist> e(m.embedded);
            check(e->description().isSuperClass() == 1 && e->common().isInternal() == 1,
                  "embedded");
            check(at(m.embedded, 52, 1) == 1 && at(m.embedded, 32, 1) == 1, "raw embedded");
            fpiHandle<ftiUniAssocPersist> u(m.uni);
            check(u->codedNumber() == 0x1C0007FC && u->propagation() == 4, "uni");
            check(strcmp(u->common().memberName(), "next") == 0, "uni name");
            // The plain association number and the coded one are separate fields, at 52 and 56;
            // setting the coded one has left 2044 as it was.
            check(at(m.uni, 52, 4) == 2044 && at(m.uni, 56, 4) == 0x1C0007FC, "raw uni number");
            check(at(m.uni, 60, 4) == 1000007 && at(m.uni, 64, 1) == 1, "raw uni other");
            check(at(m.uni, 65, 1) == 2 && at(m.uni, 68, 1) == 4 && at(m.uni, 69, 1) == 8,
                  "raw uni modes");
            fpiHandle<ftiBiAssocPersist> b(m.bi);
            const ftiBiAssocDesc &bd = b->description();
            check(bd.otherMember() == 9 && bd.direction() == ftiDirEND2, "bi");
            check(bd.otherToMany() == 1 && bd.inlineMode() == 3 && bd.isDefined() == 1, "bi flags");
            check(at(m.bi, 48, 1) == 1 && at(m.bi, 56, 4) == 0x780007FD, "raw bi word");
            // The other member's id, then the direction, where `ftiDirEND2` is stored as 1, and
            // the to-many flag of the other end.
            check(at(m.bi, 72, 4) == 9 && at(m.bi, 76, 4) == 1 && at(m.bi, 81, 1) == 1, "raw bi");
            check(storedBytes(m.bi).size() == ftmFindEntry(2046)->shape.size, "bi stored size");
        }
        {
            fpiHandle<ftiVArrayBasicPersist> vb(m.vb);
            check(vb->description().elementType() == ftiTypeINT16, "varray basic");
            check(vb->description().varrayArraySize() == 3, "varray count");
            check(at(m.vb, 48, 1) == 1 && at(m.vb, 52, 4) == 2 && at(m.vb, 56, 4) == 3,
                  "raw varray");
            check(at(m.vb, 60, 4) == ftiTypeINT16, "raw element type");
            fpiHandle<ftiVArrayStructPersist> vs(m.vs);
            check(vs->description().elementShape() == 1048581, "varray struct");
            check(at(m.vs, 60, 4) == 1048581, "raw element shape");
            fpiHandle<ftiVArrayOidPersist> vo(m.vo);
            check(vo->description().referencedClass() == 1000009, "varray oid");
            check(at(m.vo, 60, 4) == 1000009 && at(m.vo, 64, 1) == 1, "raw varray oid");
            fpiHandle<ftiMethodPersist> mp(m.method);
            check(mp->description().methodType() == 42, "method");
            check(at(m.method, 48, 4) == 42, "raw method");
        }
        // Leaves without running destructors or the test framework's own exit code, which belong
        // to the parent.
        _exit(failures == 0 ? 0 : 9);
    });
    // Separates a child that ended by itself from one that was killed, for which the exit status
    // would say nothing.
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.exitStatus, 0) << child.err;
}

// ---- Class descriptions --------------------------------------------------------------------

TEST_F(SchemaClassObjects, FieldsAndFlags) {
    fpiHandle<ftiClass> h = newClass("Part");
    ftiClass *c = *h;
    c->setClassType(ftiClassBASIC);
    // Refused with 0 once the class has a known type, and the type stays as it was. Only the
    // change from `ftiClassUNKNOWN` is accepted.
    EXPECT_EQ(c->setNonPersistent(), 0);
    EXPECT_EQ(c->classType(), ftiClassBASIC);
    c->setClassType(ftiClassUNKNOWN);
    EXPECT_EQ(c->setNonPersistent(), 1);
    EXPECT_EQ(c->classType(), ftiClassNON_PERSISTENT);
    EXPECT_EQ(c->isPersistent(), 0);
    // Flag n is bit n mod 32.
    c->setFlag(34);
    // 34 mod 32 is 2, so the two numbers share one bit: setting 34 sets 2, and clearing 2 clears
    // 34.
    EXPECT_EQ(c->testFlag(2), 1);
    c->resetFlag(2);
    EXPECT_EQ(c->testFlag(34), 0);
    // Returns 1 only for the call that sets the mark, so a caller can tell whether the class was
    // deleted already.
    EXPECT_EQ(c->mark_deleted(), 1);
    EXPECT_EQ(c->mark_deleted(), 0);
    EXPECT_THAT(numbers(), IsEmpty());
}

TEST_F(SchemaClassObjects, ClassNumberOfOneVersionIsItsShapeElseItsNumberName) {
    // A schema "Shop" (number 16), its own container, with a number scope.
    fpiHandle<ftiSchema> shop(new ("", 1, 4, 10, schemaContainer()) ftiSchema("Shop", 16, 0, 0));
    ASSERT_TRUE(shop.isOpen()) << errors();
    fpiHandle<ftiNumberScope> scope(new (shop) ftiNumberScope);
    ASSERT_EQ(shop->set_toNumberScope(scope), 1) << errors();

    // No change record leads to this class, so its number is its shape number. The name in the
    // number scope is deliberately a different number, 9, which shows that it is not consulted.
    fpiHandle<ftiClass> single = newClass("Single");
    single->setShapeNumber(1048581);
    ASSERT_EQ(single->set_toSchema(shop), 1) << errors();
    ASSERT_EQ(single.nameObj(scope, "0000000009"), 1) << errors();
    EXPECT_EQ(single->classNumber(), 1048581u);

    fpiHandle<ftiClass> later = newClass("Later");
    later->setShapeNumber(1048590);
    // A change record with this class as its new side makes it a later version. From here on its
    // number no longer comes from the shape 1048590 but is built from the schema's number and the
    // class's name in the number scope.
    fpiHandle<ftiClassChangeInfo> info(new (later) ftiClassChangeInfo);
    ASSERT_EQ(info->set_toNewDescription(later), 1) << errors();
    // Without a schema there is no number.
    EXPECT_EQ(later->classNumber(), 0u);
    ASSERT_EQ(later->set_toSchema(shop), 1) << errors();
    // Not named in the number scope.
    EXPECT_EQ(later->classNumber(), 0u);
    ASSERT_EQ(later.nameObj(scope, "0000000005"), 1) << errors();
    // The name "0000000005" is read as 5 and joined with the schema number 16. The class has a
    // change record behind it but none ahead, so it is still the current shape.
    EXPECT_EQ(later->classNumber(), ftiBuildClassNumber(16, 5));
    EXPECT_EQ(later->isCurrentShape(), 1);
    // A schema without a number scope.
    ASSERT_EQ(shop->del_toNumberScope(), 1) << errors();
    EXPECT_EQ(later->classNumber(), 0u);
    EXPECT_THAT(numbers(), IsEmpty()) << errors();
}

TEST_F(SchemaClassObjects, InsertionPositionsClampAndUnknownKeysGoToTheFront) {
    fpiHandle<ftiClass> h = newClass("Part");
    ftiClass *c = *h;
    ftiBasicDesc a("a", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
    ftiBasicDesc b("b", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
    ftiBasicDesc x("x", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
    ftiBasicDesc y("y", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
    ftiBasicDesc z("z", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
    ftiMethodDesc w("w", 0, ftiVisPUBLIC, 0, 0);
    // The list grows as a; a b; x a b; y x a b; z y x a b; z y x a w b. An unknown name or id puts
    // the new member in front, even with `addMemberAfter`, while id 0 means the end for "after"
    // and the front for "before".
    ASSERT_EQ(c->addMemberAfter(a, 0u, 0), 1) << errors();  // id 0: append
    EXPECT_EQ(c->isUndefined(), 0);
    ASSERT_EQ(c->addMemberAfter(b, 0u, 0), 1) << errors();
    // Appending keeps the positions of the members already there, so the mark stays 0; the first
    // insertion in front sets it.
    EXPECT_EQ(c->membersReordered(), 0);
    ASSERT_EQ(c->addMemberBefore(x, 0u, 0), 1) << errors();  // id 0: the front
    EXPECT_EQ(c->membersReordered(), 1);
    ASSERT_EQ(c->addMemberBefore(y, "nobody"), 1) << errors();
    ASSERT_EQ(c->addMemberAfter(z, 99u, 0), 1) << errors();
    ASSERT_EQ(c->addMemberAfter(w, "a"), 1) << errors();
    EXPECT_THAT(names(c), ElementsAre("z", "y", "x", "a", "w", "b"));
    EXPECT_EQ(c->memberCount(), 6u);
    // One less than all members, because the method `w` takes no room in an object.
    EXPECT_EQ(c->physicalMemberCount(), 5u);
    // Ids are given in insertion order; positions are those at insertion.
    EXPECT_EQ(c->highestID(), 6u);
    EXPECT_EQ(c->member("x").memberID(), 3u);
    // The unsigned argument is an id: z was the fifth to be inserted, though it stands at position
    // 0. The expected text is a `std::string` so that contents are compared and not pointers.
    EXPECT_EQ(c->member(5u).memberName(), std::string("z"));
    EXPECT_EQ(c->memberType("w"), ftiMemberMETHOD);
    EXPECT_EQ(c->memberType(1u), ftiMemberBASIC);
    EXPECT_EQ(c->memberType("nobody"), ftiMemberINVALID);
    // An `int` argument is a position, and with six members 6 is the first one past the end.
    EXPECT_EQ(c->memberType(6), ftiMemberINVALID);
    EXPECT_EQ(c->_findMemberByName("nobody"), ftiNoPosition);
    EXPECT_EQ(c->_findMemberByID(77), ftiNoPosition);
    // No such member: the invalid descriptor with the record's text.
    EXPECT_EQ(c->member(6).memberType(), ftiMemberINVALID);
    EXPECT_THAT(numbers(), IsEmpty()) << errors();
    // The list hangs on the open description. Tests that add members drop it before they end,
    // except the one that leaves it in storage on purpose and empties its handles instead.
    c->dropMemberList();
}

TEST_F(SchemaClassObjects, TheListGrowsByAQuarterAndGivenIdsRaiseTheHighest) {
    fpiHandle<ftiClass> h = newClass("Wide");
    ftiClass *c = *h;
    std::vector<ftiBasicDesc> members;
    // Room for all 13 at once, so the descriptors are not copied to a new place while the vector
    // grows.
    members.reserve(13);
    for (int i = 0; i < 13; ++i) {
        // Id 0 asks the class to assign the next id; only the third member brings its own.
        const unsigned id = i == 2 ? 7u : 0u;
        members.emplace_back("m", ftiTypeINT8, 0, ftiVisPUBLIC, id, 0);
    }
    // Room starts at 10. The eleventh member finds it full and adds a quarter, 10 + 10 / 4 = 12;
    // the thirteenth does so again, 12 + 12 / 4 = 15. The division drops the remainder.
    const unsigned sizes[] = {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 12, 12, 15};
    for (int i = 0; i < 13; ++i) {
        ASSERT_EQ(c->addMemberAfter(members[i], 0u, 0), 1) << i << errors();
        EXPECT_EQ(c->memberList()->size(), sizes[i]) << i;
    }
    // Ids 1, 2, then 7 given, then 8 onwards.
    EXPECT_EQ(members[1].memberID(), 2u);
    EXPECT_EQ(members[3].memberID(), 8u);
    // The given 7 becomes the highest id, and the ten members after it take 8 to 17. Ids 3 to 6
    // are never handed out.
    EXPECT_EQ(c->highestID(), 17u);
    // The insertion writes position, id and insertion flag back into the caller's descriptor, not
    // only into the list's entry.
    EXPECT_EQ(members[12].position(), 12);
    EXPECT_EQ(members[12].isBeingInserted(), 0);
    c->dropMemberList();
}

TEST_F(SchemaClassObjects, RefusedInsertionsLeaveTheDescriptionAsItWas) {
    fpiHandle<ftiClass> h = newClass("Part", ftiAccessUPDATE);
    ftiClass *c = *h;
    ftiBasicDesc first("first", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
    // Undefined, empty and open for update: it becomes a new class.
    ASSERT_EQ(c->addMemberAfter(first, 0u, 0), 1) << errors();
    EXPECT_EQ(c->accessMode(), ftiAccessNEW_CLASS);
    // The first insertion has just turned the class into a new one, where the cases for update
    // would not be refused, so the mode is put back.
    c->setAccessMode(ftiAccessUPDATE);

    // One refused insertion: the mode the class is opened in, the member offered, whether it goes
    // to the end or before "first", and the number of the error expected.
    struct Case {
        const char *what;
        int mode;
        ftiMember *member;
        bool atEnd;
        uint32_t record;
    };
    ftiBasicDesc basic("basic", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
    ftiMethodDesc method("method", 0, ftiVisPUBLIC, 0, 0);
    ftiUniAssocDesc uni("uni", 0, 1000001, 0, 0, 1, 1, 0, 0, ftiVisPUBLIC, 0, 0);
    // Claims the kind `ftiMemberBASIC` but is built from the root class itself, so it carries no
    // type; the class refuses it even though the kind looks valid.
    ftiMember root("root", ftiMemberBASIC, ftiVisPUBLIC, 0, 0);
    const Case cases[] = {
        {"read only", ftiAccessREAD, &method, true, ftieREAD_ONLY_CLASS.number},
        {"storage needs a version", ftiAccessUPDATE, &basic, true, ftieVERSIONING_REQUIRED.number},
        {"not at the end", ftiAccessUPDATE, &method, false, ftieVERSIONING_REQUIRED.number},
        {"association on a non-persistent class", ftiAccessNEW_CLASS, &uni, true,
         ftieASSOC_ON_NON_PERSISTENT.number},
        {"abstract descriptor", ftiAccessNEW_CLASS, &root, true, ftieCAN_NOT_USE_FTIMEMBER.number},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        c->setAccessMode(k.mode);
        // Cleared for each case, so the last record looked at below belongs to this insertion and
        // not to the one before.
        signalled().clear();
        const unsigned before = c->highestID();
        const int result = k.atEnd ? c->addMemberAfter(*k.member, 0u, 0)
                                   : c->addMemberBefore(*k.member, "first");
        EXPECT_EQ(result, 0);
        ASSERT_FALSE(signalled().empty());
        EXPECT_EQ(signalled().back().number, k.record);
        EXPECT_EQ(c->memberCount(), 1u);
        // A refusal must not use up an id, change the count or move a member; otherwise a later
        // successful insertion would leave a gap or a wrong order.
        EXPECT_EQ(c->highestID(), before);
        EXPECT_EQ(c->membersReordered(), 0);
        EXPECT_THAT(names(c), ElementsAre("first"));
    }
    // A method appended to a class open for update needs no new version.
    c->setAccessMode(ftiAccessUPDATE);
    signalled().clear();
    // The same descriptor was refused in two cases above and still works, so a refusal leaves it
    // usable. "first" is the last member, so inserting after it counts as the end, and the
    // physical count stays 1.
    EXPECT_EQ(c->addMemberAfter(method, "first"), 1) << errors();
    EXPECT_EQ(c->physicalMemberCount(), 1u);
    EXPECT_THAT(numbers(), IsEmpty());
    c->dropMemberList();
}

TEST_F(SchemaClassObjects, DeletionWarnsAndModificationChangesNothing) {
    fpiHandle<ftiClass> h = newClass("Part");
    ftiBasicDesc a("a", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
    ASSERT_EQ(h->addMemberAfter(a, 0u, 0), 1) << errors();
    // Both forms, by name and by id, return 0 and signal a warning each; the member stays in the
    // list, as the count at the end shows.
    EXPECT_EQ(h->deleteMember("a"), 0);
    EXPECT_EQ(h->deleteMember(1u), 0);
    ASSERT_EQ(signalled().size(), 2u);
    EXPECT_EQ(signalled()[0].number, ftieNOT_IMPLEMENTED_YET.number);
    EXPECT_EQ(signalled()[0].level, fvErrorLevelWarning);
    EXPECT_EQ(h->modifyMember(a), 1);
    EXPECT_EQ(h->memberCount(), 1u);
    h->dropMemberList();
}

TEST_F(SchemaClassObjects, AListLeftInStorageIsNotFollowedInANewProcess) {
    fpiHandle<ftiClass> h = newClass("Part");
    ftiBasicDesc a("a", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
    ftiBasicDesc b("b", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
    ASSERT_EQ(h->addMemberAfter(a, 0u, 0), 1) << errors();
    ASSERT_EQ(h->addMemberAfter(b, 0u, 0), 1) << errors();
    // The class handle's write-back: the members in list order.
    for (int i = 0; i < 2; ++i) {
        // Fetches the stored object that belongs to the list entry and ties it to the class. The
        // loop runs in position order because the child sets up its list from this association and
        // expects "b" at position 1.
        fpiHandle<ftiMemberPersist> stored;
        ASSERT_EQ(h->getMemberPersistByPosition(i, stored), 1);
        ASSERT_EQ(h->add_toMembers(stored), 1) << errors();
    }
    // The list stays in the description; its handles end with the
    // transaction.
    ftiMemberList *list = h->memberList();
    ASSERT_NE(list, nullptr);
    // Lets go of the member objects but not of the list, so its pointer is still in the
    // description when it is committed.
    for (unsigned i = 0; i < list->size(); ++i) (*list)[i].nullify();
    // Taken before the handle is emptied, since the child has only the id to find the class by.
    const fvId id = h.id();
    h.nullify();
    ASSERT_NO_FATAL_FAILURE(commit());
    releaseObjects();
    const fvtest::ChildResult child = fvtest::runInChild([&] {
        if (const int step = bootInNewProcess(fomDBModeRead)) _exit(step);
        fciSetIsSMInit(1);
        fpiHandle<ftiClass> c(id);
        if (*c == nullptr) _exit(6);
        // Must come before any member access, because `member()` sets up a list when there is
        // none. The pointer stored by the parent would be an address from another process, so it
        // has to read as null here. Each exit status names the check that failed.
        if (c->memberList() != nullptr) _exit(7);
        // The open count and the access mode do come back as they were stored; it is the list
        // pointer alone, of these three, that is cleared.
        if (c->openCount() != 1 || c->accessMode() != ftiAccessNEW_CLASS) _exit(8);
        // Set up again from the stored members.
        if (strcmp(c->member(1).memberName(), "b") != 0) _exit(9);
        if (c->memberList() == nullptr) _exit(10);
        _exit(0);
    });
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.exitStatus, 0) << child.err;
}

// ---- Member objects and the generated accessors ---------------------------------------------

TEST_F(SchemaClassObjects, MemberObjectSettersWriteOnlyWhatChanges) {
    fpiHandle<ftiClass> hc = newClass("Part");
    ftiBasicDesc basic("count", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
    ftiUniAssocDesc uni("next", 0, 1000001, 0, 0, 1, 1, 0, 0, ftiVisPUBLIC, 0, 0);
    fpiHandle<ftiBasicPersist> hb(new (hc) ftiBasicPersist(basic));
    fpiHandle<ftiUniAssocPersist> hu(new (hc) ftiUniAssocPersist(uni));
    fpiHandle<ftiMemberPersist> plain(new (hc) ftiMemberPersist);
    // All ids are taken first and then all handles emptied, so that after the commit each object
    // is opened afresh and its open mode shows what the setters do.
    const fvId basicId = hb.id(), uniId = hu.id(), plainId = plain.id();
    hb.nullify();
    hu.nullify();
    plain.nullify();
    hc.nullify();
    ASSERT_NO_FATAL_FAILURE(commit());

    fpiHandle<ftiBasicPersist> reader(basicId);
    ASSERT_EQ(reader.open(fvcRead), 1);
    // The current value: 0 and the object stays open for read.
    EXPECT_EQ(reader->set_visibility(ftiVisPUBLIC), 0);
    EXPECT_EQ(reader.get_openMode(), 1);
    // A different value makes the setter open the object for update by itself, and the mode goes
    // from 1 to 2. A caller that holds an object for read thus gets it upgraded only when there is
    // something to write.
    EXPECT_EQ(reader->set_visibility(ftiVisPROTECTED), 1);
    EXPECT_EQ(reader.get_openMode(), 2);
    EXPECT_EQ(reader->visibility(), ftiVisPROTECTED);
    // Kinds without an association word.
    EXPECT_EQ(reader->codedNumber(), 255u);
    // 255 stands for "no such field" on kinds that are not associations; the setter on them
    // changes nothing and answers 0.
    EXPECT_EQ(reader->propagation(), 255);
    EXPECT_EQ(reader->set_codedNumber(5), 0);

    fpiHandle<ftiUniAssocPersist> u(uniId);
    EXPECT_EQ(u->set_codedNumber(0x1C0007FC), 1);
    EXPECT_EQ(u->set_codedNumber(0x1C0007FC), 0);
    // The descriptor was built with propagation 0 and other class 1000001, so setting either again
    // counts as no change and returns 0.
    EXPECT_EQ(u->set_propagation(0), 0);
    EXPECT_EQ(u->set_propagation(4), 1);
    EXPECT_EQ(u->set_otherClass(1000001), 0);
    EXPECT_EQ(u->set_otherClass(1000002), 1);
    EXPECT_EQ(u->description().otherClass(), 1000002u);

    // The base class's descriptor is the invalid one, named with 1214's text.
    fpiHandle<ftiMemberPersist> p(plainId);
    EXPECT_STREQ(p->name(), "");
    p->rename("renamed");
    EXPECT_STREQ(p->name(), "renamed");
    EXPECT_EQ(p->common().memberType(), ftiMemberINVALID);
    EXPECT_EQ(p->visibility(), ftiVisUNKNOWN);
    // Without a descriptor of its own the object has no visibility to store, so the setter answers
    // 0 and signals no error.
    EXPECT_EQ(p->set_visibility(ftiVisPUBLIC), 0);
    EXPECT_THAT(numbers(), IsEmpty()) << errors();
}

TEST_F(SchemaClassObjects, GeneratedCreationAndAssociationAccessors) {
    fpiHandle<ftiClass> hc = newClass("Part");
    // The form with a name text places like the form without it.
    fpiHandle<ftiClass> plain(new (hc) ftiClass);
    fpiHandle<ftiClass> named(new (hc, "ignored") ftiClass);
    EXPECT_EQ(plain.id().oc, hc.id().oc);
    EXPECT_EQ(named.id().oc, plain.id().oc);
    EXPECT_EQ(named.id().db, plain.id().db);

    // Nothing associated yet.
    EXPECT_EQ(hc->exist_toSchema(), 0);
    EXPECT_EQ(hc->exist_toSuperClasses(), 0);
    EXPECT_EQ(hc->exist_toNextState(), 0);
    // A to-many end of a to-many pair, both sides in step.
    ASSERT_EQ(hc->add_toSuperClasses(plain), 1) << errors();
    EXPECT_EQ(plain->exist_toSubClasses(hc), 1);
    ASSERT_EQ(hc->add_toSuperClasses(named), 1) << errors();
    fpiItr<ftiClass> it;
    ASSERT_EQ(hc->toSuperClasses(it, fvcRead), 1);
    int n = 0;
    while (it.next()) ++n;
    EXPECT_EQ(n, 2);
    ASSERT_EQ(hc->sub_toSuperClasses(plain), 1);
    // Without an argument the call asks whether there is any association at all, and with a handle
    // whether there is one to that object.
    EXPECT_EQ(plain->exist_toSubClasses(), 0);

    // A to-one end: set, read back by value and into a handle, clear with
    // a null handle.
    fpiHandle<ftiClassChangeInfo> info(new (hc) ftiClassChangeInfo);
    ASSERT_EQ(hc->set_toNextState(info), 1) << errors();
    EXPECT_TRUE(hc->toNextState(fvcRead) == info);
    fpiHandle<ftiClass> old;
    info->toOldDescription(old, fvcRead);
    EXPECT_TRUE(old == hc);
    // Clears the old description of the change record too, so neither side keeps a link to the
    // other.
    ASSERT_EQ(hc->set_toNextState(fpiHandle<ftiClassChangeInfo>()), 1) << errors();
    EXPECT_EQ(hc->exist_toNextState(), 0);
    EXPECT_EQ(info->exist_toOldDescription(), 0);

    // fvThis typed to the class, and the typed look-up.
    fpiHandle<ftiClass> self = hc->fvThis(fvcRead);
    EXPECT_TRUE(self == hc);
    // Names live in a hashed container: a schema's.
    fpiHandle<ftiSchema> box(new ("", 1, 4, 10, schemaContainer()) ftiSchema("Box", 17, 0, 0));
    fpiHandle<ftiNameScope> container(new (box) ftiNameScope);
    ASSERT_EQ(hc.nameObj(container, "Part"), 1) << errors();
    fpiHandle<ftiClass> found;
    EXPECT_EQ(found.lookupObj(container, "Part"), 1);
    EXPECT_TRUE(found == hc);
    // The name exists but belongs to a class of another type. The look-up through a handle of the
    // wrong type returns 0 and, as the last check shows, signals no error, so callers must look at
    // the result.
    fpiHandle<ftiChangeDetail> wrong;
    EXPECT_EQ(wrong.lookupObj(container, "Part"), 0);
    EXPECT_THAT(numbers(), IsEmpty()) << errors();
}

}  // namespace
