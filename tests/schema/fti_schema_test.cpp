// The master schema object and the schemas on a booted federation (tests/
// support's SystemDatabase): the master object made in container 3 of
// database 1 and initialised by ftmInitSchema, schemas created, found and
// numbered through the schema handle, the generated members of the classes,
// and their memory layout against their type-26 entries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "api/c/fci_init.h"
#include "fv.h"
#include "fvtest.h"
#include "schema_fixture.h"
#include "sysdb_fixture.h"
#include "objects/fom_obj.h"
#include "schema/fti_class.h"
#include "schema/fti_number.h"
#include "schema/fti_schema.h"
#include "storage/objects/fsm_obj.h"
#include "storage/containers/fsm_ocset.h"
#include "types/ftm_err.h"

// Equality of two ids is whatever fpiSameId answers. It stands at global scope beside fvId, so
// argument-dependent lookup finds it from inside the templates of gtest.
inline bool operator==(const fvId &a, const fvId &b) { return fpiSameId(a, b); }

// The members' offsets, by the friendship the classes grant.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
struct ftiSchemaLayout {
    // offsetof reaches the private members here because the classes name this struct as a friend.
    // The order of the list matters: it is compared element by element with the records of the
    // type entry, so a member added to ftmSchema needs its place here too.
    static std::vector<size_t> master() {
        return {offsetof(ftmSchema, name_), offsetof(ftmSchema, tmVersion_),
                offsetof(ftmSchema, schemaVersion_), offsetof(ftmSchema, nextSchemaNumber_),
                offsetof(ftmSchema, reserved_)};
    }
    static std::vector<size_t> schema() {
        std::vector<size_t> o = {offsetof(ftiSchema, schemaName_),
                                 offsetof(ftiSchema, currentClassNumber_),
                                 offsetof(ftiSchema, currentAssocNumber_),
                                 offsetof(ftiSchema, schemaNumber_)};
        // reserved_ is described in the type entry as four records of 4 bytes, not as one array,
        // so four offsets are pushed: the start of reserved_ plus 0, 4, 8 and 12.
        for (size_t i = 0; i < 4; i++) o.push_back(offsetof(ftiSchema, reserved_) + 4 * i);
        return o;
    }
};
#pragma GCC diagnostic pop

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Compares the compiler's view of the five classes with the type entries that describe them: the
// object size, then the offsets of the members a class declares itself. An empty list means the
// entry must hold nothing but base-class records.
TEST(SchemaClassLayouts, MatchTheirTypeEntries) {
    const struct {
        uint32_t type;
        size_t size;
        std::vector<size_t> offsets;
    } cases[] = {
        {ftiTypeSchemaCont, sizeof(ftmSchemaCont), {}},
        {ftiTypeMasterSchema, sizeof(ftmSchema), ftiSchemaLayout::master()},
        {ftiTypeSchema, sizeof(ftiSchema), ftiSchemaLayout::schema()},
        {ftiTypeNumberScope, sizeof(ftiNumberScope), {}},
        {ftiTypeNameScope, sizeof(ftiNameScope), {}},
    };
    for (const auto &c : cases) {
        const ftmEntry *e = ftmFindEntry(c.type);
        // Fatal, because the entry is dereferenced straight after; the streamed type number tells
        // which case failed.
        ASSERT_NE(e, nullptr) << c.type;
        EXPECT_EQ(e->local_size, c.size) << c.type;
        // Base-class records first, then the class's own members.
        std::vector<size_t> own;
        for (uint32_t i = 0; i < e->nAligns; i++) {
            // A record carrying the ftmAtSuperClass bit describes a base. It is skipped, since the
            // expected lists hold own members alone.
            if ((e->aligns[i].type & ftmAtSuperClass) == 0) own.push_back(e->aligns[i].offset);
        }
        EXPECT_EQ(own, c.offsets) << c.type;
    }
}

// The objects are built with the fvcInternalObj constructor on the stack, so type numbers, names
// and kinds are checked without a booted federation.
TEST(SchemaClasses, AnswerTheirNumbersNamesAndKinds) {
    const ftmSchemaCont cont(fvcInternalObj);
    const ftmSchema master(fvcInternalObj);
    const ftiSchema schema(fvcInternalObj);
    const ftiNumberScope numbers(fvcInternalObj);
    const ftiNameScope names(fvcInternalObj);
    const struct {
        const fvObj *object;
        unsigned type;
        const char *name;
        bool container;
    } cases[] = {
        {&cont, 3000, "ftmSchemaCont", true},  {&master, 2001, "ftmSchema", false},
        {&schema, 2034, "ftiSchema", true},    {&numbers, 2055, "ftiNumberScope", false},
        {&names, 2056, "ftiNameScope", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.object->fvGetTypeN(), c.type);
        EXPECT_STREQ(c.object->fvGetTypeName(), c.name);
        EXPECT_TRUE(c.object->fvIsKindOf(c.type)) << c.name;
        EXPECT_TRUE(c.object->fvIsKindOf(1001)) << c.name;
        EXPECT_FALSE(c.object->fvIsKindOf(1000)) << c.name;
        // Kind 1002 is answered by the two container classes, 3000 and 2034, and refused by the
        // other three. The comparison with 0 turns the integer answer into a bool that can be
        // matched with the flag.
        EXPECT_EQ(c.object->fvIsKindOf(1002) != 0, c.container) << c.name;
        // A kind the object does not have: ftiSchema (2034) is asked for 2001, the others for
        // 2034, so no object is asked for its own number.
        EXPECT_FALSE(c.object->fvIsKindOf(c.type == 2034 ? 2001 : 2034)) << c.name;
    }
}

// The constructor takes name, schema number, class counter and association counter. A counter
// given as 0 takes a default that depends on the schema number: 1000000 for schema 0, 1 for the
// class counter of schema 16. A nonzero counter such as 40 is kept as given.
TEST(SchemaClasses, ANewSchemaStartsItsCountersByItsNumber) {
    const ftiSchema zero("*", 0, 0, 0);
    EXPECT_STREQ(zero.schemaName(), "*");
    EXPECT_EQ(zero.currentClassNumber(), 1000000u);
    EXPECT_EQ(zero.currentAssocNumber(), 1000000u);
    const ftiSchema other("app", 16, 0, 40);
    EXPECT_EQ(other.currentClassNumber(), 1u);
    EXPECT_EQ(other.currentAssocNumber(), 40u);
    EXPECT_EQ(other.schemaNumber(), 16u);
    const ftmSchema m;
    EXPECT_STREQ(m.name(), "ferv_schema");
    EXPECT_EQ(m.tmVersion(), 2000u);
    EXPECT_EQ(m.nextSchemaNumber(), 16u);
}

// ---- On a booted federation --------------------------------------------------------------

class StoredSchema : public InitialisedSchema {
protected:
    void SetUp() override {
        // A fatal failure inside the base SetUp returns from that function alone, so the macro is
        // needed to stop here before the database handle is set.
        ASSERT_NO_FATAL_FAILURE(InitialisedSchema::SetUp());
        database.setNumber(kSysDb);
    }

    // Copies the four parts of the stored OID into an fvId and makes a handle from it. The handle
    // is not opened here; a test that reads the master through it calls open first.
    static fpiHandle<ftmSchema> masterHandle() {
        const fsmOID *o = systemSchemaId();
        return fpiHandle<ftmSchema>(fvId{o->db, o->oc, o->page, o->slot});
    }

    fpiHandle<fvDBObj> database;
};

TEST_F(StoredSchema, InitialisationFillsTheMasterObjectAndItsScopes) {
    fpiHandle<ftmSchema> master = masterHandle();
    ASSERT_EQ(master.open(fvcRead), 1) << errors();
    EXPECT_EQ(master.id().db, kSysDb);
    EXPECT_EQ(master.id().oc, fomSchemaContainer);
    EXPECT_STREQ(master->name(), "ferv_schema");
    EXPECT_EQ(master->tmVersion(), 2000u);
    EXPECT_EQ(master->schemaVersion(), 2u);
    EXPECT_EQ(master->nextSchemaNumber(), 16u);
    EXPECT_EQ(ftm_schema_version_number(), 2u);

    fpiHandle<ftiNameScope> names;
    fpiHandle<ftiNumberScope> numberScope;
    master->toNameScope(names, fvcRead);
    master->toNumberScope(numberScope, fvcRead);
    ASSERT_TRUE(names.isValid() && numberScope.isValid()) << errors();
    EXPECT_EQ(names.id().oc, fomSchemaContainer);
    EXPECT_TRUE(names->toSystemSchema(fvcRead) == master);
    EXPECT_TRUE(numberScope->toSystemSchema(fvcRead) == master);
    // The master's own name scope hangs on the master, not on an ftiSchema, so this end stays
    // empty while toSystemSchema is set.
    EXPECT_EQ(names->exist_toTMIschema(), 0);
    // Schema "*" only, made for the kernel's index classes; schema 0 is
    // registered with the type manager.
    EXPECT_EQ(master->exist_toAllTMIschemas(), 1);
    EXPECT_EQ(master->exist_toTMIschema(), 1);
    ftiSchemaRef star;
    ASSERT_EQ(star.find("*", fvcRead), 1) << errors();
    EXPECT_EQ(star->schemaNumber(), 0u);
    // Zero is a real answer here, the number of schema "*", and the lookup by number gives the
    // name back.
    EXPECT_EQ(ftmSchemaNumberByName("*"), 0);
    EXPECT_STREQ(ftmSchemaNameByNumber(0), "*");
    EXPECT_TRUE(ftmSchemaLoaded);
    EXPECT_EQ(ftmSchemaLoadStatus, ftmOK);
    EXPECT_THAT(numbers(), IsEmpty());
}

TEST_F(StoredSchema, ASecondInitialisationIsRefusedWhileASchemaIsLoaded) {
    // With this flag at 0 the call on the same master returns 0 and signals 1108, leaving the
    // loaded schema in place.
    ftmClearSchemaTest = 0;
    fomHandle master = {};
    // The handle is made by hand, closed and carrying the OID of the existing master, so the
    // refusal concerns the object that is already initialised.
    master.kind = fomHandleClosed;
    master.oid = ftmSchemaOID;
    EXPECT_EQ(ftmInitSchema(&master), 0);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{1108});
}

TEST_F(StoredSchema, CreateNumbersSchemasAndRegistersThemTwice) {
    ftiSchemaRef cpp;
    // Schema "*" already exists from initialisation, so create opens it. That is why the master's
    // next number is still 16 below, and why its first class number is the bare 1000000.
    ASSERT_EQ(cpp.create("*", 0), 1) << errors();
    EXPECT_EQ(cpp->schemaNumber(), 0u);
    EXPECT_EQ(cpp->nextClassNumber(0), 1000000u);
    EXPECT_EQ(cpp->nextAssocNumber(0), 1000000u);
    fpiHandle<ftmSchema> master = masterHandle();
    ASSERT_EQ(master.open(fvcRead), 1);
    EXPECT_EQ(master->nextSchemaNumber(), 16u);
    // Schema "*" is tied to the master by two more ends, toCPPschema and toTMIschema, besides
    // toSystemSchema. An ordinary schema such as A lacks the toCPPschema end, as checked further
    // down.
    EXPECT_TRUE(cpp->toCPPschema(fvcRead) == master);
    EXPECT_TRUE(master->toTMIschema(fvcRead) == cpp.schema());
    EXPECT_TRUE(cpp->toSystemSchema(fvcRead) == master);
    EXPECT_TRUE(cpp.nameScope()->toTMIschema(fvcRead) == cpp.schema());
    EXPECT_TRUE(cpp.numberScope()->toTMIschema(fvcRead) == cpp.schema());
    // Its own container, near the master.
    EXPECT_EQ(cpp.schema().id().db, kSysDb);
    EXPECT_NE(cpp.schema().id().oc, fomSchemaContainer);

    ftiSchemaRef a, b;
    ASSERT_EQ(a.create("A"), 1) << errors();
    ASSERT_EQ(b.create("B", 3), 1) << errors();  // below 16: not given
    EXPECT_EQ(a->schemaNumber(), 16u);
    EXPECT_EQ(b->schemaNumber(), 17u);
    // A class number is the schema number times 65536 plus the number within the schema: 16 *
    // 65536 + 1 = 1048577.
    EXPECT_EQ(a->nextClassNumber(0), ftiBuildClassNumber(16, 1));
    // The master handle opened for read before the two creations sees the raised counter without
    // being opened again: 16 and 17 are taken, so 18 is next.
    EXPECT_EQ(master->nextSchemaNumber(), 18u);
    EXPECT_EQ(a->exist_toCPPschema(), 0);
    // Named by name and by number name in the master's scopes.
    fpiHandle<ftiNameScope> names;
    fpiHandle<ftiNumberScope> numberScope;
    master->toNameScope(names, fvcRead);
    master->toNumberScope(numberScope, fvcRead);
    fpiHandle<ftiSchema> found;
    ASSERT_EQ(found.lookupObj(names, "B", fvcRead), 1);
    EXPECT_TRUE(found == b.schema());
    // The number scope is keyed by text: the schema number in decimal, padded with zeros to ten
    // digits.
    ASSERT_EQ(found.lookupObj(numberScope, "0000000016", fvcRead), 1);
    EXPECT_TRUE(found == a.schema());

    // A given number at or above the next one moves it past.
    ftiSchemaRef c;
    // 40 is above the next number 18, so it is accepted and the counter jumps to 41; automatic
    // numbering then goes on from there and passes over 18 to 39.
    ASSERT_EQ(c.create("C", 40), 1) << errors();
    EXPECT_EQ(c->schemaNumber(), 40u);
    EXPECT_EQ(master->nextSchemaNumber(), 41u);

    // Every schema through the iteration, from schema "*".
    std::set<std::string> all;
    // The names are collected in a set, so the check does not depend on the order in which the
    // iterator gives them.
    fpiItr<ftiSchema> it;
    ASSERT_EQ(ftiSchemaItrInit(it), 1) << errors();
    while (it.next()) all.insert(it->schemaName());
    EXPECT_EQ(all, (std::set<std::string>{"*", "A", "B", "C"}));
    EXPECT_THAT(numbers(), IsEmpty());
}

TEST_F(StoredSchema, CreateOfAnExistingSchemaKeepsItsNumberAndOnlyRaisesItsCounters) {
    {
        ftiSchemaRef a;
        ASSERT_EQ(a.create("A", 0, 10, 0), 1) << errors();
    }
    ftiSchemaRef same;
    // A already holds number 16, so asking for 17 is a conflict: create returns 0 and signals
    // 1235. The list of signals is cleared afterwards because the later checks compare it whole.
    EXPECT_EQ(same.create("A", 17), 0);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{1235});
    signalled().clear();

    // The class counter stands at 10, so 5 would lower it: it is left alone and warning 1252 names
    // the class counter. The association counter is raised to 3. The call still succeeds, since 16
    // is A's own number.
    ASSERT_EQ(same.create("A", 16, 5, 3), 1) << errors();
    EXPECT_EQ(same->currentClassNumber(), 10u);
    EXPECT_EQ(same->currentAssocNumber(), 3u);
    ASSERT_EQ(signalled().size(), 1u);
    EXPECT_EQ(signalled()[0].number, 1252u);
    EXPECT_EQ(signalled()[0].level, fvErrorLevelWarning);
    EXPECT_NE(signalled()[0].text.find("class"), std::string::npos) << signalled()[0].text;
    signalled().clear();
    // 12 raises the class counter without a warning. The zeros ask for nothing: the schema number
    // stays, and the association counter at 3 draws no warning.
    ASSERT_EQ(same.create("A", 0, 12, 0), 1);
    EXPECT_EQ(same->currentClassNumber(), 12u);
    EXPECT_THAT(numbers(), IsEmpty());
}

TEST_F(StoredSchema, NextClassNumberGivesOutRecordsAndRefuses) {
    ftiSchemaRef cpp, a;
    ASSERT_EQ(cpp.create("*"), 1) << errors();
    ASSERT_EQ(a.create("A", 0, 7, 7), 1) << errors();
    ASSERT_EQ(a->schemaNumber(), 16u);
    // The counter was started at 7, so the result is 16 * 65536 + 7 = 1048583, and the counter
    // moves on to 8.
    EXPECT_EQ(a->nextClassNumber(0), 1048583u);
    EXPECT_EQ(a->currentClassNumber(), 8u);
    // A given number records itself; one below the counter changes nothing.
    EXPECT_EQ(a->nextClassNumber(ftiBuildClassNumber(16, 20)), ftiBuildClassNumber(16, 20));
    EXPECT_EQ(a->currentClassNumber(), 21u);
    // A number without a schema part is taken as one within this schema, so 3 comes back as 16 *
    // 65536 + 3. The counter stays at 21 because 3 lies below it.
    EXPECT_EQ(a->nextClassNumber(3), ftiBuildClassNumber(16, 3));
    EXPECT_EQ(a->currentClassNumber(), 21u);
    EXPECT_THAT(numbers(), IsEmpty());

    // Another schema's number.
    const unsigned foreign = ftiBuildClassNumber(17, 3);
    // Class and association numbers differ here. A class number of schema 17 is refused with 0 and
    // error 1254, while the same value given as an association number is returned unchanged,
    // signals nothing and leaves the counter at 7.
    EXPECT_EQ(a->nextClassNumber(foreign), 0u);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{1254});
    EXPECT_EQ(a->nextAssocNumber(foreign), foreign);
    EXPECT_EQ(a->nextAssocNumber(1000005), 1000005u);  // schema 0's, on schema 16
    EXPECT_EQ(a->currentAssocNumber(), 7u);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{1254});
    signalled().clear();

    // The last numbers of a schema.
    ftiSchemaRef full;
    ASSERT_EQ(full.create("F", 0, 65535, 0), 1) << errors();
    // 65535 is the last number that fits the low 16 bits. It is still given out and leaves the
    // counter at 65536; the next request returns 0 with 1216 and does not move the counter.
    EXPECT_EQ(full->nextClassNumber(0), ftiBuildClassNumber(full->schemaNumber(), 65535));
    EXPECT_EQ(full->nextClassNumber(0), 0u);
    EXPECT_EQ(full->currentClassNumber(), 65536u);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{1216});
    signalled().clear();
    // Schema "*" numbers from 1000000 without a schema part, so its limit is 1048575 = 16 * 65536
    // - 1, just below the first number block of schema 16.
    ASSERT_EQ(cpp.create("*", 0, 1048575, 0), 1);
    EXPECT_EQ(cpp->nextClassNumber(0), 1048575u);
    EXPECT_EQ(cpp->nextClassNumber(0), 0u);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{1216});
}

TEST_F(StoredSchema, FindByNameOrClassNumberAndRefuseUpdatesOfASchemaOpenForRead) {
    {
        ftiSchemaRef cpp, a;
        ASSERT_EQ(cpp.create("*"), 1) << errors();
        ASSERT_EQ(a.create("A"), 1) << errors();
    }
    ASSERT_NO_FATAL_FAILURE(commit());
    ftiSchemaRef a;
    ASSERT_EQ(a.find("A", fvcRead), 1) << errors();
    // Giving out a number would change the counter, which a schema opened for read does not allow:
    // the result is 0 with error 1215, and the counter stays at 1.
    EXPECT_EQ(a->nextClassNumber(0), 0u);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{1215});
    EXPECT_EQ(a->currentClassNumber(), 1u);
    signalled().clear();

    ftiSchemaRef byClass, byPlainNumber, missing;
    // An integer passed to find is a class number, and its schema part is what counts: 1048583 /
    // 65536 is 16, so A is found although no class 7 was made. A plain 16 has schema part 0 and
    // leads to schema "*", not to schema 16.
    ASSERT_EQ(byClass.find(1048583u, fvcRead), 1) << errors();
    EXPECT_EQ(byClass->schemaNumber(), 16u);
    ASSERT_EQ(byPlainNumber.find(16u, fvcRead), 1) << errors();
    EXPECT_STREQ(byPlainNumber->schemaName(), "*");
    // Not there: the pending warning only.
    EXPECT_EQ(missing.find("nope", fvcRead), 0);
    EXPECT_EQ(missing.find(ftiBuildClassNumber(30, 1), fvcRead), 0);
    EXPECT_THAT(numbers(), IsEmpty());
    EXPECT_STREQ(ftmMessageBuffer(), "Schema '0000000030' was not found in this FDDB");

    // By a known handle: open for read with its scopes.
    ftiSchemaRef known(a.schema());
    EXPECT_TRUE(known.schema() == a.schema());
    EXPECT_TRUE(known.nameScope() == a.nameScope());
    EXPECT_THAT(numbers(), IsEmpty());
}

TEST_F(StoredSchema, ASchemaNumberPastTenBitsIsRefusedAndNothingChanges) {
    ftiSchemaRef last;
    // 1023 is the largest number that fits ten bits. It is accepted and pushes the master's
    // counter to 1024, a value that can no longer be given out.
    ASSERT_EQ(last.create("last", 1023), 1) << errors();
    fpiHandle<ftmSchema> master = masterHandle();
    ASSERT_EQ(master.open(fvcRead), 1);
    EXPECT_EQ(master->nextSchemaNumber(), 1024u);
    ftiSchemaRef over, given, taken;
    // The first create would take 1024 from the counter, the second asks for 2000 outright. Both
    // fail with 1218 and leave the counter where it was.
    EXPECT_EQ(over.create("over"), 0);
    EXPECT_EQ(given.create("given", 2000), 0);
    EXPECT_EQ(numbers(), (std::vector<uint32_t>{1218, 1218}));
    EXPECT_EQ(master->nextSchemaNumber(), 1024u);
    signalled().clear();
    // A number held by another schema is refused before anything is made.
    EXPECT_EQ(taken.create("taken", 1023), 0);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{1231});
    signalled().clear();
    // A fresh reference is used for each name, so a schema left half made by a refused create
    // would show up as found.
    for (const char *name : {"over", "given", "taken"}) {
        ftiSchemaRef none;
        EXPECT_EQ(none.find(name, fvcRead), 0) << name;
    }
    EXPECT_THAT(numbers(), IsEmpty());
}

TEST_F(StoredSchema, GeneratedCreationAndAssociationEnds) {
    ftiSchemaRef cpp;
    ASSERT_EQ(cpp.create("*"), 1) << errors();
    // With a name text an object is placed as without it.
    ftiNameScope *plain = new (cpp.schema()) ftiNameScope;
    ftiNameScope *named = new (cpp.schema(), "ignored") ftiNameScope;
    // The pointers are checked before handles are made from them, as the later steps need objects
    // that really were placed in the database.
    ASSERT_TRUE(fpiIsStorePers(plain) && fpiIsStorePers(named)) << errors();
    fpiHandle<ftiNameScope> p(plain), n(named);
    EXPECT_EQ(n.id().oc, p.id().oc);
    EXPECT_EQ(n.id().oc, cpp.schema().id().oc);
    EXPECT_TRUE(plain->fvThis(fvcRead) == p);

    // A schema made directly, without scopes.
    ftiSchema *bare = new ("", 1, 0, 0, database) ftiSchema("bare", 99, 0, 0);
    ASSERT_TRUE(fpiIsStorePers(bare)) << errors();
    fpiHandle<ftiSchema> b(bare);
    EXPECT_EQ(plain->exist_toTMIschema(), 0);
    EXPECT_EQ(plain->exist_toSystemSchema(), 0);
    // Setting one end sets the other too: after this call the schema's toNameScope leads back to
    // the same scope.
    ASSERT_EQ(plain->set_toTMIschema(b), 1) << errors();
    EXPECT_EQ(plain->exist_toTMIschema(b), 1);
    EXPECT_TRUE(bare->toNameScope(fvcRead) == p);
    // The schema's end is to-one as well: a second scope is refused.
    EXPECT_EQ(named->set_toTMIschema(b), 0);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{101});
    signalled().clear();
    // A null handle clears the to-one end, and its inverse.
    ASSERT_EQ(plain->set_toTMIschema(fpiHandle<ftiSchema>()), 1) << errors();
    EXPECT_EQ(plain->exist_toTMIschema(), 0);
    EXPECT_EQ(bare->exist_toNameScope(), 0);

    // The one-way end of the schema container class.
    ftmSchemaCont *holder = new ("", 0, 0, 0, database) ftmSchemaCont;
    ASSERT_TRUE(fpiIsStorePers(holder)) << errors();
    fpiHandle<ftmSchemaCont> h(holder);
    EXPECT_EQ(h.typeN(), 3000u);
    EXPECT_EQ(holder->exist_toSchemaObject(), 0);
    fpiHandle<ftmSchema> master = masterHandle();
    ASSERT_EQ(holder->set_toSchemaObject(master), 1) << errors();
    EXPECT_TRUE(holder->toSchemaObject(fvcRead) == master);
    ASSERT_EQ(holder->del_toSchemaObject(), 1);
    EXPECT_EQ(holder->exist_toSchemaObject(), 0);
    EXPECT_THAT(numbers(), IsEmpty());
}

// The stored bytes of an object on its page (machine type 23, little
// endian): the container opened for read first.
std::vector<uint8_t> storedBytes(const fvId &id, size_t length) {
    fsmOID oid{id.db, id.oc, id.page, id.slot};
    if (fomOpenOC(fsmOidDbOc(&oid), nullptr, 1) != fomSuccess) return {};
    void *address = nullptr;
    uint32_t typeWord = 0;
    if (fsmGetObjType(&oid, &address, &typeWord) != fsmOK || address == nullptr) return {};
    const auto *bytes = static_cast<const uint8_t *>(address);
    return {bytes, bytes + length};
}

// Puts four bytes together with the lowest first, so d0 07 00 00 reads as 0x07d0 = 2000. The casts
// come before the shifts to keep the top byte out of the sign bit of an int. The offset plus 3
// must lie inside the vector.
uint32_t word(const std::vector<uint8_t> &bytes, size_t offset) {
    return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 |
           uint32_t(bytes[offset + 2]) << 16 | uint32_t(bytes[offset + 3]) << 24;
}

TEST_F(StoredSchema, ObjectsOfEachClassAreReadBackInANewProcess) {
    // Ids are plain values and outlive the block, while the handles and the schema reference end
    // with it, before the commit and the release of the objects.
    fvId schemaId{}, numberScopeId{}, nameScopeId{}, holderId{};
    {
        ftiSchemaRef a;
        ASSERT_EQ(a.create("app", 0, 42, 9), 1) << errors();
        schemaId = a.schema().id();
        numberScopeId = a.numberScope().id();
        nameScopeId = a.nameScope().id();
        ftmSchemaCont *holder = new ("", 0, 0, 0, database) ftmSchemaCont;
        ASSERT_TRUE(fpiIsStorePers(holder)) << errors();
        fpiHandle<ftmSchemaCont> h(holder);
        ASSERT_EQ(holder->set_toSchemaObject(masterHandle()), 1) << errors();
        holderId = h.id();
    }
    const fsmOID masterOid = ftmSchemaOID;
    const fvId masterId{masterOid.db, masterOid.oc, masterOid.page, masterOid.slot};
    ASSERT_NO_FATAL_FAILURE(commit());
    releaseObjects();
    // The child reports through its exit status: a failed check leaves with a code of its own, and
    // 0 is reached after the last one. The parent then needs just the number to tell which step
    // failed.
    const fvtest::ChildResult child = fvtest::runInChild([&] {
        if (const int step = bootInNewProcess(fomDBModeRead)) _exit(step);
        fciSetIsSMInit(1);
        // No schema is loaded here: the schema classes' tables by hand.
        ftiSchemaUnitInitVTables();
        // The master's OID was copied in the parent and is set by hand here, ahead of the lookup
        // by name further down.
        ftmSchemaOID = masterOid;
        // The page bytes at the stored offsets: name reference at 8, then
        // the words.
        const std::vector<uint8_t> m = storedBytes(masterId, 28);
        if (m.size() != 28) _exit(20);
        if (word(m, 8) == 0 || word(m, 12) != 2000 || word(m, 16) != 2 || word(m, 20) != 17 ||
            word(m, 24) != 0)
            _exit(21);
        // 24 bytes up to the end of the schema number plus four reserved words of 4 make 40. The
        // values 42, 9 and 16 are the two counters and the number from the creation above.
        const std::vector<uint8_t> b = storedBytes(schemaId, 40);
        if (b.size() != 40) _exit(22);
        if (word(b, 8) == 0 || word(b, 12) != 42 || word(b, 16) != 9 || word(b, 20) != 16)
            _exit(23);
        for (size_t o = 24; o < 40; o += 4) {
            if (word(b, o) != 0) _exit(24);
        }

        fpiHandle<ftiSchema> s(schemaId);
        // The handle was made from an id and never opened explicitly; dereferencing it brings the
        // object in, and null means that failed.
        const ftiSchema *o = *s;
        if (o == nullptr) _exit(6);
        if (strcmp(o->schemaName(), "app") != 0 || o->schemaNumber() != 16) _exit(7);
        if (o->currentClassNumber() != 42 || o->currentAssocNumber() != 9) _exit(8);
        if (!(o->toNumberScope(fvcRead) == fpiHandle<fvObj>(numberScopeId))) _exit(9);
        ftiSchemaRef byName;
        if (byName.find("app", fvcRead) != 1 || !(byName.schema() == s)) _exit(10);
        // 2055 + 1 is 2056, the type number of ftiNameScope. The type is checked as well as the
        // identity, so two scopes swapped in the reference would be noticed.
        if (byName.nameScope().typeN() != 2055 + 1 ||
            !(byName.nameScope() == fpiHandle<fvObj>(nameScopeId)))
            _exit(11);
        if (byName.numberScope().typeN() != 2055) _exit(12);
        fpiHandle<ftmSchema> master(masterId);
        if (master.open(fvcRead) != 1 || strcmp(master->name(), "ferv_schema") != 0) _exit(13);
        if (master->nextSchemaNumber() != 17 || master->fvGetTypeN() != 2001) _exit(14);
        fpiHandle<ftmSchemaCont> holder(holderId);
        if (holder.open(fvcRead) != 1 || holder->fvGetTypeN() != 3000) _exit(15);
        if (!(holder->toSchemaObject(fvcRead) == master)) _exit(16);
        _exit(0);
    });
    // Checked apart from the status, since a child ended by a signal has no meaningful exit code.
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.exitStatus, 0) << child.err;
}

}  // namespace
