// The index classes in the stored schema: a new schema describes them in
// schema "*" in their stored layouts, a new process loads those descriptions
// in place of the type manager's built-in rows with the very same layouts,
// and a federated database made without them takes them when it is first
// opened for update, again after that transaction aborted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/fpi_fd.h"
#include "api/fpi_index.h"
#include "fv.h"
#include "fvtest.h"
#include "schema/fti_class.h"
#include "schema/fti_schema.h"
#include "schema/fti_unitclasses.h"
#include "types/ftm.h"
#include "schema_fixture.h"

namespace {

using namespace schematest;

ftiMemberType storedKind(fpiUnitMember::Kind kind) {
    switch (kind) {
    case fpiUnitMember::Base: return ftiMemberEMBEDDED;
    case fpiUnitMember::Basic: return ftiMemberBASIC;
    case fpiUnitMember::VArrayBasic: return ftiMemberVARRAY_BASIC;
    case fpiUnitMember::VArrayRefs: return ftiMemberVARRAY_OID;
    }
    return ftiMemberType(0);
}

std::vector<fpiUnitClass> unitClasses() {
    unsigned count = 0;
    const fpiUnitClass *classes = fpiIndexUnitClasses(&count);
    return std::vector<fpiUnitClass>(classes, classes + count);
}

// Whether schema "*" holds every class of the unit.
bool schemaHoldsAll() {
    for (const fpiUnitClass &unit : unitClasses())
        if (ftiSystemSchemaHasClass(unit.typeN) != 1) return false;
    return true;
}

using IndexClassesInSchema = InitialisedSchema;

TEST_F(IndexClassesInSchema, ANewSchemaDescribesEachIndexClassOnceInItsStoredOrder) {
    ftiSchemaRef star;
    ASSERT_EQ(star.find("*", fvcRead), 1) << errors();
    for (const fpiUnitClass &unit : unitClasses()) {
        SCOPED_TRACE(unit.name);
        ftiClassRef c;
        ASSERT_EQ(c.find(unit.typeN, star, ftiAccessREAD), 1) << errors();
        EXPECT_STREQ(c->className(), unit.name);
        EXPECT_EQ(c->versionNumber(), 1);
        EXPECT_TRUE(c->isPersistent());
        ASSERT_EQ(c->memberCount(), unit.count);
        for (unsigned i = 0; i < unit.count; ++i) {
            ftiMember &m = c->member(int(i));
            EXPECT_STREQ(m.memberName(), unit.members[i].name) << i;
            EXPECT_EQ(m.memberType(), storedKind(unit.members[i].kind)) << i;
            // The built-in rows number their members by position.
            EXPECT_EQ(m.memberID(), i + 1) << i;
        }
        // The process that made the schema keeps its rows: other sessions
        // may be using them.
        EXPECT_TRUE(ftmFindEntry(unit.typeN)->flags & ftmFlagHardwired);
    }
    // The built-in bases are described too, so that the classes embed them.
    EXPECT_EQ(ftiSystemSchemaHasClass(fpiTypeObj), 1);
    EXPECT_EQ(ftiSystemSchemaHasClass(fpiTypeSysIndex), 1);

    // Entering them again changes nothing.
    unsigned count = 0;
    const fpiUnitClass *classes = fpiIndexUnitClasses(&count);
    ASSERT_EQ(ftiEnterUnitClasses(classes, count), 1) << errors();
    ftiClassRef again;
    ASSERT_EQ(again.find(fpiTypeKeyDesc, star, ftiAccessREAD), 1) << errors();
    EXPECT_EQ(again->versionNumber(), 1);
    EXPECT_THAT(numbers(), ::testing::IsEmpty()) << errors();
}

// Installs another entry function for the schema's initialisation while it
// lives, then gives the schema its own back.
class ScopedSchemaEnter {
public:
    explicit ScopedSchemaEnter(fpiSchemaEnterFunc enter) { fpiSetSchemaEnter(enter); }
    ~ScopedSchemaEnter() { fpiSetSchemaEnter(ftiEnterUnitClasses); }
    ScopedSchemaEnter(const ScopedSchemaEnter &) = delete;
    ScopedSchemaEnter &operator=(const ScopedSchemaEnter &) = delete;
};

using IndexClassesLoaded = SchemaClasses;

TEST_F(IndexClassesLoaded, ANewProcessLoadsTheStoredDescriptionsWithTheBuiltInLayouts) {
    ASSERT_NO_FATAL_FAILURE(makeSchemaMaster());
    runInNewProcess("LoadedInPlaceOfTheBuiltInRows");
}

TEST_F(IndexClassesLoaded, ASchemaMadeWithoutThemTakesThemAtTheFirstUpdateOpen) {
    {
        // A schema initialised as before the classes entered new schemas.
        const ScopedSchemaEnter none(nullptr);
        ASSERT_NO_FATAL_FAILURE(makeSchemaMaster());
    }
    EXPECT_FALSE(schemaHoldsAll());
    runInNewProcess("TakenAtTheFirstUpdateOpen");
    // A process after it loads the descriptions the update open entered.
    runInNewProcess("LoadedInPlaceOfTheBuiltInRows");
}

class InNewProcess : public NewProcess {
protected:
    void begin() {
        signalled().clear();
        fomNoLock();
        int32_t id = 0;
        ASSERT_EQ(fomBeginTran(&id, 0, 0), fomSuccess) << errors();
    }
    // Boots the federation through the object manager.
    void boot(uint8_t mode) {
        ASSERT_NO_FATAL_FAILURE(begin());
        uint32_t fd = 0;
        ASSERT_EQ(fomGetFDID(nullptr, bootFile.c_str(), &fd, mode, nullptr), fomSuccess)
            << errors();
    }
    // Opens it for update through the C++ interface, as an application does.
    void openForUpdate() {
        ASSERT_NO_FATAL_FAILURE(begin());
        fpiHandle<fvFDObj> fd;
        ASSERT_EQ(fd.open(bootFile.c_str(), fvcUpdate), 1) << errors();
    }
};

// What a layout is made of, compared record by record.
struct Layout {
    uint32_t localSize, localAlign, storedSize;
    std::vector<std::vector<uint32_t>> records;  // type, count, offset, id, referenced
    bool operator==(const Layout &o) const {
        return localSize == o.localSize && localAlign == o.localAlign &&
               storedSize == o.storedSize && records == o.records;
    }
};

Layout layoutOf(const ftmEntry *e) {
    Layout l{e->local_size, e->local_align, e->shape.size, {}};
    for (uint32_t i = 0; i < e->nAligns; ++i) {
        const ftmAlignData &a = e->aligns[i];
        l.records.push_back({a.type, a.array_size, a.offset, a.id,
                             a.struct_ref != nullptr ? a.struct_ref->typeN : 0});
    }
    return l;
}

FVTEST_CHILD_F(InNewProcess, LoadedInPlaceOfTheBuiltInRows, kBootEnv) {
    std::vector<ftmEntry *> entries;
    std::vector<Layout> builtIn;
    for (const fpiUnitClass &unit : unitClasses()) {
        ftmEntry *e = ftmFindEntry(unit.typeN);
        ASSERT_NE(e, nullptr) << unit.name;
        ASSERT_TRUE(e->flags & ftmFlagHardwired) << unit.name;
        entries.push_back(e);
        builtIn.push_back(layoutOf(e));
    }
    ASSERT_NO_FATAL_FAILURE(boot(fomDBModeRead));
    ASSERT_EQ(ftmSchemaLoadStatus, ftmOK);
    const std::vector<fpiUnitClass> units = unitClasses();
    for (size_t i = 0; i < units.size(); ++i) {
        SCOPED_TRACE(units[i].name);
        ftmEntry *e = ftmFindEntry(units[i].typeN);
        ASSERT_EQ(e, entries[i]);  // replaced where it was: other entries point at it
        EXPECT_FALSE(e->flags & ftmFlagHardwired);
        EXPECT_TRUE(e->flags & ftmFlagProcessed);
        EXPECT_EQ(std::string(ftmEntryFullName(e)), std::string("*/") + units[i].name + "%1");
        EXPECT_TRUE(e->shape.isPersistent);
        EXPECT_TRUE(layoutOf(e) == builtIn[i]);
    }
    EXPECT_TRUE(ftmIsKindOf(fpiTypeKeyedIndex, fpiTypeSysIndex));
    EXPECT_TRUE(ftmIsKindOf(fpiTypeKeyDesc, fpiTypeIndexDescBase));
    EXPECT_THAT(numbers(), ::testing::IsEmpty()) << errors();
    ASSERT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();

    // Opened for update, a schema that holds the classes is left as it is.
    ASSERT_NO_FATAL_FAILURE(openForUpdate());
    EXPECT_THAT(numbers(), ::testing::IsEmpty()) << errors();
    ASSERT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();
}

FVTEST_CHILD_F(InNewProcess, TakenAtTheFirstUpdateOpen, kBootEnv) {
    ASSERT_NO_FATAL_FAILURE(boot(fomDBModeRead));
    ASSERT_EQ(ftmSchemaLoadStatus, ftmOK);
    // Loaded without them: the built-in rows stay.
    EXPECT_FALSE(schemaHoldsAll());
    EXPECT_TRUE(ftmFindEntry(fpiTypeKeyField)->flags & ftmFlagHardwired);
    ASSERT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();

    // The first update open through the interface enters them; its abort
    // takes them out again, and the next update open enters them anew.
    ASSERT_NO_FATAL_FAILURE(openForUpdate());
    EXPECT_TRUE(schemaHoldsAll()) << errors();
    releaseObjects();
    ASSERT_EQ(fomAbortTran(0), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(boot(fomDBModeRead));
    EXPECT_FALSE(schemaHoldsAll());
    ASSERT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();

    ASSERT_NO_FATAL_FAILURE(openForUpdate());
    EXPECT_TRUE(schemaHoldsAll()) << errors();
    ASSERT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();
    // The rows of this process stay: only a load replaces them.
    for (const fpiUnitClass &unit : unitClasses())
        EXPECT_TRUE(ftmFindEntry(unit.typeN)->flags & ftmFlagHardwired) << unit.name;
}

}  // namespace
