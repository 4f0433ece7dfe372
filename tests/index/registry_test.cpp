// The session's index registry over index objects of real scopes: which
// indexes apply to an object of a class in a container, in which order,
// for subclasses (also ones the schema gains later) and for database 1,
// whose database and federation scopes are one list.
#include <gtest/gtest.h>

#include <vector>

#include "scope_fixture.h"

namespace {

using namespace scopes;

class Registry : public IndexScopes {};

TEST_F(Registry, ContainerIndexesComeFirstThenTheDatabasesThenTheFederations) {
    const uint16_t db = newDatabase("two");
    const uint16_t oc = newContainer(db, "box").oc;
    // A database-scope index on the base class made first, a container
    // index on the subclass after it, a federation index on the base last.
    const fsmOID onBase = makeIndex(fimScopeDB, db, 0, kItem, false);
    const fsmOID onSub = makeIndex(fimScopeContainer, db, oc, kSub, false);
    const fsmOID federation = makeIndex(fimScopeFD, 0, 0, kItem, false);
    ASSERT_NO_FATAL_FAILURE(commit());
    // A new transaction: the registry is loaded from the stored lists.
    EXPECT_EQ(applying(kSub, db, oc), (std::vector<fsmOID>{onSub, onBase, federation}));
    EXPECT_EQ(applying(kItem, db, oc), (std::vector<fsmOID>{onBase, federation}));
    // Another container of the database sees only the global ones.
    const uint16_t other = newContainer(db, "other").oc;
    EXPECT_EQ(applying(kSub, db, other), (std::vector<fsmOID>{onBase, federation}));
    // One index in each scope's list.
    fomHandle scope{};
    scope.kind = fimScopeHandleDB;
    scope.oid = fsmOID{db, 0, 0, 0};
    EXPECT_EQ(fimScopeIndexN(&scope), 1);
    EXPECT_EQ(fimFDScopeIndexN(), 1);
    EXPECT_EQ(fimDBScopeIndexN(db), 1);
}

TEST_F(Registry, IndexesMadeInTheSessionApplyAtOnceAndDeletedOnesNoMore) {
    const uint16_t oc = newContainer(kSysDb, "box").oc;
    const fsmOID first = makeIndex(fimScopeContainer, kSysDb, oc, kItem, false);
    EXPECT_EQ(applying(kSub, kSysDb, oc), (std::vector<fsmOID>{first}));
    const fsmOID second = makeIndex(fimScopeContainer, kSysDb, oc, kItem, true);
    // Newest first within a scope and class.
    EXPECT_EQ(applying(kSub, kSysDb, oc), (std::vector<fsmOID>{second, first}));
    fomHandle h = closedH(first);
    ASSERT_EQ(fimDeleteIndex(&h), fimSuccess) << errors();
    EXPECT_EQ(applying(kSub, kSysDb, oc), (std::vector<fsmOID>{second}));
}

TEST_F(Registry, ABaseClassIndexAppliesToASubclassTheSchemaGainsLater) {
    const uint16_t oc = newContainer(kSysDb, "box").oc;
    const fsmOID onBase = makeIndex(fimScopeContainer, kSysDb, oc, kItem, false);
    EXPECT_EQ(applying(kItem, kSysDb, oc), (std::vector<fsmOID>{onBase}));
    // The class table knows Item and Sub; Later comes after.
    static ftmEntry *later = [] {
        ftmEntry *e = complete(kLater, {withId(base(ftmFindEntry(kItem)), 41),
                                        withId(rec(ftmAtInt32), 42)});
        e->id.name = "Later";
        return e;
    }();
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(applying(kLater, kSysDb, oc), (std::vector<fsmOID>{onBase}));
}

TEST_F(Registry, AnObjectOfDatabaseOneMeetsEachFederationIndexOnce) {
    const uint16_t oc = newContainer(kSysDb, "box").oc;
    const fsmOID unique = makeIndex(fimScopeFD, 0, 0, kItem, true);
    const fsmOID plain = makeIndex(fimScopeFD, 0, 0, kItem, false);
    ASSERT_NO_FATAL_FAILURE(commit());
    EXPECT_EQ(applying(kItem, kSysDb, oc), (std::vector<fsmOID>{plain, unique}));
    // Loading again changes nothing: the list was registered once.
    EXPECT_EQ(applying(kItem, kSysDb, oc), (std::vector<fsmOID>{plain, unique}));
    // Inserting an object through every index that applies: one entry
    // each, no duplicate refused.
    const fsmOID object = newObject(kSysDb, oc, kItem, 7);
    signalled().clear();
    for (const fsmOID &index : applying(kItem, kSysDb, oc)) {
        fomHandle ih = closedH(index);
        fimIndexDesc *d = nullptr;
        ASSERT_EQ(fimOpenIndex(&ih, fimModeUpdate, &d, 1), fimSuccess) << errors();
        fomHandle oh = closedH(object);
        ASSERT_EQ(fomOpenObj(&oh, 1, 0, om), fomSuccess);
        EXPECT_EQ(fimProcessNewObject(d, &oh, &object), fimSuccess) << errors();
        fomCloseObj(&oh, 0, om);
        EXPECT_EQ(fimCloseIndex(d), fimSuccess);
    }
    EXPECT_TRUE(signalled().empty()) << errors();
    EXPECT_EQ(entries(unique).objects, std::vector<fsmOID>{object});
    EXPECT_EQ(entries(plain).objects, std::vector<fsmOID>{object});
}

}  // namespace
