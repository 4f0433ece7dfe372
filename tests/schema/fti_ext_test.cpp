// The run-time schema update and the purge: classes defined in a running
// process enter its type tables and are used without a new boot; versions
// of an evolved class activate in order; classes leave the tables (entries
// kept readable for whoever holds them), leave the stored schema, or go with
// their objects; the purge leaves one version per evolved class. And the
// object manager's side of an upgrade, on objects a first process stored
// before the schema changed and a new process opens: the verification and
// protection checks, upgrade mode and the container's schema version.
//
// The tests that open stored objects under the changed schema run in a new
// process (schema_fixture.h: runInNewProcess and the suite InNewProcess),
// which loads the schema as an application does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/c/fci_init.h"
#include "api/fpi_gen.h"
#include "api/fpi_index.h"
#include "index/fim_btree.h"
#include "index/fim_key.h"
#include "index/fim_open.h"
#include "index/fim_page.h"
#include "index/fim_session.h"
#include "fv.h"
#include "fvtest.h"
#include "objects/fom_cat.h"
#include "objects/fom_catcls.h"
#include "objects/fom_db.h"
#include "objects/fom_oc.h"
#include "objects/fom_err.h"
#include "objects/fom_index.h"
#include "objects/fom_obj.h"
#include "objects/fom_ocb.h"
#include "objects/fom_session.h"
#include "schema/fti_class.h"
#include "schema/fti_ext.h"
#include "schema/fti_number.h"
#include "schema/fti_schema.h"
#include "schema/ftm_load.h"
#include "storage/containers/fsm_ocset.h"
#include "types/ftm.h"
#include "types/ftm_err.h"
#include "runtime_schema.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using namespace schematest;

// A new process that boots the federation the parent made.
class InNewProcess : public NewProcess {
protected:
    void boot() {
        ASSERT_NO_FATAL_FAILURE(bootAndBegin(fomDBModeUpdate));
        signalled().clear();
    }

    // Opens the object for read: the result, and the numbers it signalled.
    std::pair<int, std::vector<uint32_t>> open(const fsmOID &oid) {
        signalled().clear();
        fomHandle h = closed(oid);
        const fomResult r = fomOpenObj(&h, fomOpenRead, 0, om);
        if (r == fomSuccess) fomCloseObj(&h, 0, om);
        return {r, numbers()};
    }
    // What open() answers for an object refused with the message.
    static std::pair<int, std::vector<uint32_t>> refused(uint32_t message) {
        return {fomFailure, {message}};
    }
};

}  // namespace

/* ---- The update list ---------------------------------------------------------------------------- */

TEST(UpdateListOfARuntimeUpdate, KeepsOneCopyPerShapeAndGrowsFromTenToTwentyAtTheTenth) {
    UpdateList list;
    EXPECT_EQ(ftiExt::addToUpdateList(list, 0), 0);
    for (unsigned s = 1; s <= 9; ++s) ASSERT_EQ(ftiExt::addToUpdateList(list, 100 + s), 1);
    EXPECT_EQ(list.shapes.size(), 10u);
    EXPECT_EQ(ftiExt::addToUpdateList(list, 105), 1);
    EXPECT_EQ(list.count, 9u);
    // The tenth shape leaves no room for the closing 0: the array grows.
    ASSERT_EQ(ftiExt::addToUpdateList(list, 110), 1);
    EXPECT_EQ(list.count, 10u);
    EXPECT_EQ(list.shapes.size(), 20u);
    EXPECT_EQ(list.shapes[9], 110u);
    EXPECT_EQ(list.shapes[10], 0u);
}

/* ---- Into the tables ------------------------------------------------------------------------------ */

TEST_F(RuntimeSchema, AClassDefinedInTheRunningProcessIsUsableWithoutANewBoot) {
    ftiSchemaRef shop;
    ASSERT_NO_FATAL_FAILURE(makeShop(shop, 40));
    ftiBasicDesc a("a", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
    ftiBasicDesc b("b", ftiTypeFLOAT64, 0, ftiVisPUBLIC, 0, 0);
    const unsigned gadget = makeClass(shop, "Gadget", {&a, &b});
    ASSERT_NE(gadget, 0u) << errors();

    // Not in the tables yet: no object of it can be made.
    fomHandle near = nearSchema(), h{};
    EXPECT_EQ(fomNewObj(gadget, &near, &h, 0, 0, 0, nullptr), fomFailure);
    EXPECT_THAT(numbers(), ElementsAre(uint32_t(fomMsgUnknownType)));
    signalled().clear();

    UpdateList list;
    ASSERT_EQ(ftiExt::updateRuntimeSchema(gadget, list), 1) << errors();
    ftmEntry *e = ftmFindEntry(gadget);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->flags & ftmFlagProcessed);
    EXPECT_EQ(list.count, 1u);
    EXPECT_EQ(list.shapes[0], gadget);
    // Its base lists it as a subclass.
    ftmEntry *base = ftmFindEntry(fpiTypeObj);
    ASSERT_NE(base, nullptr);
    bool listed = false;
    for (uint32_t i = 0; i < base->nSubClasses; ++i) listed |= base->subClasses[i] == e;
    EXPECT_TRUE(listed);

    // A second update finds it in the tables: nothing is loaded (a load of
    // an initialised entry would signal) and the list keeps one copy.
    ftiClassRef again;
    ASSERT_EQ(again.find(gadget), 1) << errors();
    ASSERT_EQ(ftiExt::updateRuntimeSchema(again, list), 1) << errors();
    EXPECT_EQ(ftmFindEntry(gadget), e);
    EXPECT_EQ(list.count, 1u);
    EXPECT_THAT(numbers(), IsEmpty()) << errors();

    // Objects of it are made, stored and read back in the same process.
    const fsmOID oid = newObject(gadget, a.memberID(), 4711);
    ASSERT_NE(oid.page, 0) << errors();
    ASSERT_NO_FATAL_FAILURE(commit());
    fomHandle back = closed(oid);
    ASSERT_EQ(fomOpenObj(&back, fomOpenRead, 0, om), fomSuccess) << errors();
    int32_t read = 0;
    memcpy(&read, static_cast<uint8_t *>(back.data) + ftmMemberOffset(gadget, a.memberID()),
           sizeof read);
    EXPECT_EQ(read, 4711);
    EXPECT_EQ(fomOCBShape(back.ocb), e);
    fomCloseObj(&back, 0, om);
}

TEST_F(RuntimeSchema, ThreeVersionsActivateInOrderAndALoadedOneOnlyLosesItsLatestMark) {
    ftiSchemaRef shop;
    ASSERT_NO_FATAL_FAILURE(makeShop(shop, 41));
    const unsigned part = intClass(shop, "Part", "a");
    ASSERT_NE(part, 0u) << errors();
    // Version 1 alone is in the tables, as the latest shape.
    ASSERT_EQ(ftiExt::updateRuntimeSchema(part), 1) << errors();
    ftmEntry *v1 = ftmFindEntry(part);
    ASSERT_NE(v1, nullptr);
    EXPECT_EQ(v1->latest, 1);

    const unsigned s2 = evolve(shop, part, {"a", "b"});
    const unsigned s3 = evolve(shop, part, {"a", "b", "c"});
    ASSERT_NE(s2 * s3, 0u) << errors();
    UpdateList list;
    ASSERT_EQ(ftiExt::activateEvolvedSchema(part, list), 1) << errors();
    ASSERT_EQ(list.count, 3u);
    EXPECT_EQ(list.shapes[0], part);
    EXPECT_EQ(list.shapes[1], s2);
    EXPECT_EQ(list.shapes[2], s3);
    // The entry already laid out stays and only loses its latest mark.
    EXPECT_EQ(ftmFindEntry(part), v1);
    EXPECT_EQ(v1->latest, 0);
    ftmEntry *v2 = ftmFindEntry(s2), *v3 = ftmFindEntry(s3);
    ASSERT_NE(v2, nullptr);
    ASSERT_NE(v3, nullptr);
    EXPECT_TRUE(v2->flags & ftmFlagProcessed);
    EXPECT_TRUE(v3->flags & ftmFlagProcessed);
    EXPECT_EQ(v2->latest, 0);
    EXPECT_EQ(v3->latest, 1);
    EXPECT_EQ(ftmGet_latest_shape(v1), v3);
    EXPECT_EQ(ftmLatest_shape_num(part), s3);
    EXPECT_FALSE(ftmIsMostRecentShape(s2));
    EXPECT_TRUE(ftmIsMostRecentShape(s3));
    EXPECT_THAT(numbers(), IsEmpty()) << errors();
}

/* ---- Out of the tables and the schema ----------------------------------------------------------- */

TEST_F(RuntimeSchema, ARemovedEntryLeavesTheTablesAndStaysReadableForItsHolder) {
    ftiSchemaRef shop;
    ASSERT_NO_FATAL_FAILURE(makeShop(shop, 42));
    unsigned goneMember = 0;
    const unsigned kept = intClass(shop, "Kept", "a");
    const unsigned gone = intClass(shop, "Gone", "b", &goneMember);
    ASSERT_NE(kept * gone, 0u) << errors();
    ASSERT_NO_FATAL_FAILURE(activate({kept, gone}));
    ftmEntry *base = ftmFindEntry(fpiTypeObj);

    // A base whose subclass list does not hold the class: the removal fails
    // and the entry stays.
    ASSERT_EQ(ftiExt::removeFromDerivedList(base, kept), 1);
    EXPECT_EQ(ftiExt::removeFromDerivedList(base, kept), 0);
    {
        ftiClassRef k;
        ASSERT_EQ(k.find(kept), 1) << errors();
        EXPECT_EQ(ftiExt::removeFromRuntimeSchema(k), 0);
    }
    EXPECT_NE(ftmFindEntry(kept), nullptr);

    // Another thread holds the entry while it is removed, and reads it after.
    ftmEntry *held = ftmFindEntry(gone);
    ASSERT_NE(held, nullptr);
    const ftmEntryId goneId = {42, 1, "Gone"};
    EXPECT_EQ(ftmFindEntryById(&goneId), held);
    std::promise<void> found, removed;
    std::future<std::string> reader = std::async(std::launch::async, [&] {
        ftmEntry *mine = ftmFindEntry(gone);
        found.set_value();
        removed.get_future().wait();
        if (mine == nullptr) return std::string("not found");
        std::string seen = mine->id.name;
        for (uint32_t i = 0; i < mine->nAligns; ++i)
            seen += ":" + std::to_string(mine->aligns[i].id);
        return seen;
    });
    found.get_future().wait();
    {
        ftiClassRef g;
        EXPECT_EQ(g.find(gone), 1) << errors();
        EXPECT_EQ(ftiExt::removeFromRuntimeSchema(g), 1) << errors();
    }
    removed.set_value();
    EXPECT_EQ(reader.get(), "Gone:1:" + std::to_string(goneMember));
    EXPECT_EQ(ftmFindEntry(gone), nullptr);
    EXPECT_EQ(ftmFindShape(gone), nullptr);
    EXPECT_EQ(ftmFindEntryById(&goneId), nullptr);
    for (uint32_t i = 0; i < base->nSubClasses; ++i) EXPECT_NE(base->subClasses[i], held);
    // The held entry is still whole.
    EXPECT_STREQ(held->id.name, "Gone");
    EXPECT_THAT(numbers(), IsEmpty()) << errors();
}

TEST_F(RuntimeSchema, AClassWithAnAssociationIsNotRemovedFromTheSchemaAndOneWithoutIs) {
    ftiSchemaRef shop;
    ASSERT_NO_FATAL_FAILURE(makeShop(shop, 43));
    const unsigned target = intClass(shop, "Target", "t");
    ftiUniAssocDesc link("link", 0, target, 1, ftiInlineNONE, 1, 1, 0, 0, ftiVisPUBLIC, 0, 0);
    const unsigned owner = makeClass(shop, "Owner", {&link});
    ASSERT_NE(target * owner, 0u) << errors();

    ftiClassRef o;
    ASSERT_EQ(o.find(owner), 1) << errors();
    EXPECT_EQ(ftiExt::removeFromTMI(o), 0);
    EXPECT_THAT(numbers(), ElementsAre(ftieHAS_ASSOCS_NO_DEL.number));
    EXPECT_EQ(o->memberCount(), 2u);
    o.save();
    signalled().clear();
    ftiClassRef stillThere;
    EXPECT_EQ(stillThere.find("Owner", shop, 0, ftiAccessREAD), 1) << errors();
    EXPECT_EQ(stillThere.find(owner, shop, ftiAccessREAD), 1) << errors();

    // Target has no association member of its own: it goes, names first.
    ftiClassRef tg;
    ASSERT_EQ(tg.find(target, shop, ftiAccessUPDATE), 1) << errors();
    ASSERT_EQ(ftiExt::removeFromTMI(tg), 1) << errors();
    signalled().clear();
    ftiClassRef byName, byNumber, byShape;
    EXPECT_EQ(byName.find("Target", shop, 0, ftiAccessREAD), 0);
    EXPECT_EQ(byNumber.find(target, shop, ftiAccessREAD), 0);
    EXPECT_EQ(byShape.findShape(target), 0);
}

TEST_F(RuntimeSchema, RemovingAClassWithItsObjectsDeletesThemAndClearsTheirHandles) {
    ftiSchemaRef shop;
    ASSERT_NO_FATAL_FAILURE(makeShop(shop, 44));
    const unsigned doomed = intClass(shop, "Doomed", "a");
    const unsigned other = intClass(shop, "Other", "k");
    ASSERT_NE(doomed * other, 0u) << errors();
    ASSERT_NO_FATAL_FAILURE(activate({doomed, other}));
    const fsmOID first = newObject(doomed), second = newObject(doomed), kept = newObject(other);
    ASSERT_NE(first.page * second.page * kept.page, 0) << errors();
    ASSERT_NO_FATAL_FAILURE(commit());

    fpiHandle<fvObj> held(fpiIdFromOid(first));
    ASSERT_EQ(held.open(fvcRead), 1) << errors();
    fpiHandle<fvFDObj> fd;
    {
        ftiClassRef d;
        ASSERT_EQ(d.find(doomed, shop, ftiAccessUPDATE), 1) << errors();
        ASSERT_EQ(ftiExt::removePersType(d, fd), 1) << errors();
    }
    EXPECT_FALSE(held.isValid());
    EXPECT_EQ(ftmFindEntry(doomed), nullptr);
    signalled().clear();
    for (const fsmOID &oid : {first, second}) {
        fomHandle h = closed(oid);
        EXPECT_EQ(fomOpenObj(&h, fomOpenRead, 0, om), fomFailure);
    }
    signalled().clear();
    fomHandle h = closed(kept);
    ASSERT_EQ(fomOpenObj(&h, fomOpenRead, 0, om), fomSuccess) << errors();
    fomCloseObj(&h, 0, om);
    ftiClassRef byNumber;
    EXPECT_EQ(byNumber.find(doomed, shop, ftiAccessREAD), 0);
}

/* ---- The purge ------------------------------------------------------------------------------------ */

TEST_F(RuntimeSchema, APurgeLeavesTheLatestOfThreeVersionsUnderItsOwnNumber) {
    ftiSchemaRef shop;
    ASSERT_NO_FATAL_FAILURE(makeShop(shop, 45));
    const unsigned part = intClass(shop, "Part", "a");
    ASSERT_NE(part, 0u) << errors();
    // A reference to the class from elsewhere in the schema, by its number.
    ftiOidDesc ref("part", part, 0, 0, ftiVisPUBLIC, 0, 0);
    const unsigned holder = makeClass(shop, "Holder", {&ref});
    ASSERT_NE(holder, 0u) << errors();
    const unsigned s2 = evolve(shop, part, {"a", "b"});
    const unsigned s3 = evolve(shop, part, {"a", "b", "c"});
    ASSERT_NE(s2 * s3, 0u) << errors();
    // A class of schema "*" numbered below 1000000, evolved once.
    unsigned sysNew = 0;
    {
        ftiSchemaRef star;
        ASSERT_EQ(star.find("*", fvcUpdate), 1) << errors();
        ftiClassRef sys;
        ASSERT_EQ(sys.create("SysThing", star, 2500, 0), 1) << errors();
        sys->setClassType(ftiClassBASIC);
        ASSERT_EQ(sys.save(), 1) << errors();
        fpiVArray<unsigned> changed;
        ftiClassRef next;
        ASSERT_EQ(next.change(2500, star, changed), 1) << errors();
        sysNew = next->shapeNumber();
        ASSERT_EQ(next.save(), 1) << errors();
    }
    fvId records[2];
    {
        ftiClassRef v1, v2;
        ASSERT_EQ(v1.findShape(part), 1) << errors();
        ASSERT_EQ(v2.findShape(s2), 1) << errors();
        fpiHandle<ftiClassChangeInfo> r1, r2;
        v1->toNextState(r1, fvcRead);
        v2->toNextState(r2, fvcRead);
        records[0] = r1.id();
        records[1] = r2.id();
    }
    ASSERT_NO_FATAL_FAILURE(commit());

    ASSERT_EQ(ftiPurgeSchema(), 1) << errors();
    EXPECT_TRUE(ftm_schema_was_purged());
    signalled().clear();
    ftiSchemaRef again;
    ASSERT_EQ(again.find("Shop", fvcRead), 1) << errors();
    // Versions 1 and 2 and both change records are gone.
    {
        ftiClassRef v1, v2;
        EXPECT_EQ(v1.findShape(part), 0);
        EXPECT_EQ(v2.findShape(s2), 0);
        for (const fvId &id : records) {
            fpiHandle<ftiClassChangeInfo> r(id);
            EXPECT_NE(r.open(fvcRead), 1);
        }
    }
    signalled().clear();
    // Version 3 is the only one, named by its own shape number.
    {
        ftiClassRef byOld, byOwn;
        EXPECT_EQ(byOld.find(part, again, ftiAccessREAD), 0);
        ASSERT_EQ(byOwn.find(s3, again, ftiAccessREAD), 1) << errors();
        EXPECT_EQ(byOwn->shapeNumber(), s3);
        EXPECT_FALSE(byOwn->exist_toPreviousState());
        EXPECT_EQ(byOwn->classNumber(), s3);
        EXPECT_EQ(byOwn->memberCount(), 4u);
    }
    signalled().clear();
    // The reference elsewhere names shape 3.
    {
        ftiClassRef h;
        ASSERT_EQ(h.find(holder, again, ftiAccessREAD), 1) << errors();
        const ftiMember &m = h->member("part");
        ASSERT_EQ(m.memberType(), ftiMemberOID);
        EXPECT_EQ(static_cast<const ftiOidDesc &>(m).referencedClass(), s3);
    }
    // The system class below 1000000 is untouched: it keeps its link to its
    // newer version.
    {
        ftiClassRef sys;
        ASSERT_EQ(sys.findShape(2500), 1) << errors();
        EXPECT_TRUE(sys->exist_toNextState());
        ftiClassRef newer;
        ASSERT_EQ(newer.findShape(sysNew), 1) << errors();
        EXPECT_TRUE(newer->exist_toPreviousState());
    }
    EXPECT_THAT(numbers(), IsEmpty()) << errors();
}

/* ---- Objects stored before the schema changed, opened by a new process ------------------------- */

TEST_F(RuntimeSchema, ObjectsStoredBeforeAnUpgradeWaitForTheUpgradeApplication) {
    ftiSchemaRef shop;
    ASSERT_NO_FATAL_FAILURE(makeShop(shop, 46));
    std::map<std::string, unsigned long> v;
    unsigned a = 0, b = 0, c = 0;
    const unsigned checked = intClass(shop, "Checked", "a", &a);
    const unsigned guarded = intClass(shop, "Guarded", "b", &b);
    const unsigned dropped = intClass(shop, "Dropped", "c", &c);
    ASSERT_NE(checked * guarded * dropped, 0u) << errors();
    ASSERT_NO_FATAL_FAILURE(activate({checked, guarded, dropped}));
    v["checked"] = packId(newObject(checked, a, 11));
    v["guarded"] = packId(newObject(guarded, b, 22));
    v["dropped"] = packId(newObject(dropped, c, 33));
    // The container the objects live in was written under an older schema.
    ASSERT_EQ(fsmSetOCObjectSchemaVersion(ftmSchemaOID.db, ftmSchemaOID.oc, 1), fsmOK);
    ASSERT_NO_FATAL_FAILURE(commit());

    // The schema changes: Checked gets a new shape and must be verified;
    // Guarded and Dropped are deleted, Guarded protected.
    ftiSchemaRef changing;
    ASSERT_EQ(changing.find("Shop", fvcUpdate), 1) << errors();
    v["checkedNew"] = evolve(changing, checked, {"a", "x"});
    ASSERT_NE(v["checkedNew"], 0u) << errors();
    for (unsigned cls : {guarded, dropped}) {
        ftiClassRef d;
        ASSERT_EQ(d.find(cls, changing, ftiAccessUPDATE), 1) << errors();
        ASSERT_EQ(d.mark_deleted(changing), 1) << errors();
    }
    {
        fpiTVArray<unsigned> protectedList, verificationList;
        protectedList.resize(1, 0);
        protectedList[0] = guarded;
        verificationList.resize(1, 0);
        verificationList[0] = checked;
        fpiHandle<ftmSchema> master(fpiIdFromOid(ftmSchemaOID));
        ASSERT_EQ(master.open(fvcUpdate), 1) << errors();
        fpiHandle<ftmSchemaChange> summary(new (master)
                                               ftmSchemaChange(3, protectedList, verificationList));
        ASSERT_TRUE(summary.isValid()) << errors();
        ASSERT_EQ(master->set_toChangeSummary(summary), 1) << errors();
    }
    v["checkedType"] = checked;
    v["guardedType"] = guarded;
    v["droppedType"] = dropped;
    runInNewProcess("UpgradeChecks", v);
}

FVTEST_CHILD_F(InNewProcess, UpgradeChecks, kBootEnv) {
    // Upgrade mode is set before a federation is open, never after.
    ASSERT_EQ(fomSetUpgradeConversion(), fomSuccess) << errors();
    EXPECT_EQ(ftm_upgrade_mode(), ftmModeUpgrade);
    ftm_unset_upgrade_mode();
    ASSERT_NO_FATAL_FAILURE(boot());
    EXPECT_EQ(fomSetUpgradeConversion(), fomFailure);
    EXPECT_THAT(numbers(), ElementsAre(uint32_t(fomMsgUpgradeModeLate)));
    EXPECT_EQ(ftm_upgrade_mode(), ftmModeNormal);

    const fsmOID checked = idValue<fsmOID>("checked"), guarded = idValue<fsmOID>("guarded"),
                 dropped = idValue<fsmOID>("dropped");
    const uint32_t checkedType = uint32_t(value("checkedType"));
    EXPECT_TRUE(ftm_require_verification(checkedType));
    // Outside upgrade mode: the object of a type to verify is refused, and
    // so is one of a deleted shape, the protected one with its own message.
    EXPECT_EQ(open(checked), refused(fomMsgNeedsUpgrade));
    EXPECT_EQ(open(guarded), refused(fomMsgProtectedShape));
    EXPECT_EQ(open(dropped), refused(fomMsgShapeDeleted));
    // Objects of the deleted shapes are to be deleted when met.
    EXPECT_TRUE(ftmIsDeletedShape(uint32_t(value("droppedType"))));
    EXPECT_TRUE(ftmIsDeletedShape(uint32_t(value("guardedType"))));

    // In upgrade mode, with conversion off, the object of the type to verify
    // opens in its stored shape; deleted shapes stay refused.
    ftm_set_upgrade_mode();
    ASSERT_EQ(fomDisableObjectConversion(), fomSuccess);
    signalled().clear();
    fomHandle h = closed(checked);
    ASSERT_EQ(fomOpenObj(&h, fomOpenRead, 0, om), fomSuccess) << errors();
    EXPECT_EQ(fomOCBShape(h.ocb)->typeN, checkedType);
    int32_t a = 0;
    memcpy(&a, static_cast<uint8_t *>(h.data) + ftmMemberOffset(checkedType, 2), sizeof a);
    EXPECT_EQ(a, 11);
    fomCloseObj(&h, 0, om);
    EXPECT_EQ(open(guarded), refused(fomMsgShapeDeleted));
    ftm_unset_upgrade_mode();

    // The container's objects were stored under schema version 1; it is
    // made current, and stays so in the next transaction.
    fomHandle container = closed(fsmOID{checked.db, checked.oc, 0, 0});
    ASSERT_EQ(fomOpenOC(checked.db | (uint32_t(checked.oc) << 16), nullptr, fomOpenRead),
              fomSuccess)
        << errors();
    EXPECT_EQ(fomContSchemaVersion(&container), 1u);
    ASSERT_EQ(fomMakeOcSchemaCurrent(&container), fomSuccess) << errors();
    EXPECT_EQ(fomContSchemaVersion(&container), ftm_schema_version_number());
    EXPECT_NE(ftm_schema_version_number(), 1u);
    releaseObjects();
    fsmSetAllowOpenCatalogsAtCommit(1);
    ASSERT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_EQ(fomOpenOC(checked.db | (uint32_t(checked.oc) << 16), nullptr, fomOpenRead),
              fomSuccess)
        << errors();
    EXPECT_EQ(fomContSchemaVersion(&container), ftm_schema_version_number());
}

/* ---- Indexes after a schema change -------------------------------------------------------------- */

namespace {

fomHandle databaseScope(uint16_t db) {
    fomHandle h{};
    h.kind = 3;  // a database by number
    h.oid = fsmOID{db, 0, 0, 0};
    return h;
}

std::vector<fsmOID> indexesOfDatabase(uint16_t db) {
    const fomHandle scope = databaseScope(db);
    uint32_t count = 0;
    fsmOID *ids = nullptr;
    EXPECT_EQ(fomGetIndexAllIndexesInScope(&count, &ids, &scope), fomSuccess);
    std::vector<fsmOID> out(ids, ids + count);
    free(ids);
    return out;
}

}  // namespace

// A class loses a member that a database-scope index keys on: the first
// open of the database for update in a process that loads the new schema
// deletes that index; an index on a member the class keeps stays, with
// every entry.
TEST_F(RuntimeSchema, AnIndexOnAMemberTheClassLostIsDeletedWhenItsDatabaseIsOpenedForUpdate) {
    ftiSchemaRef shop;
    ASSERT_NO_FATAL_FAILURE(makeShop(shop, 48));
    ftiBasicDesc a("a", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
    ftiBasicDesc b("b", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
    const unsigned rec = makeClass(shop, "Rec", {&a, &b});
    ASSERT_NE(rec, 0u) << errors();
    ASSERT_NO_FATAL_FAILURE(activate({rec}));
    fpiIndexInitVTables();
    constexpr uint16_t kDb = 7;
    ASSERT_NO_FATAL_FAILURE(makeDatabase(kDb, "indexed"));
    fomHandle nearDb{};
    nearDb.kind = fomHandleClosed;
    nearDb.oid = fsmOID{kDb, 2, 0, 0};
    fsmOID first{};
    for (int i = 0; i < 10; i++) {
        fomHandle h{};
        ASSERT_EQ(fomNewObj(rec, &nearDb, &h, 0, 0, 0, nullptr), fomSuccess) << errors();
        for (unsigned member : {2u, 3u}) {
            const int32_t value = i * int32_t(member);
            memcpy(static_cast<uint8_t *>(h.data) + ftmMemberOffset(rec, member), &value,
                   sizeof value);
        }
        if (i == 0) fomHanFillOid(&h, &first);
        fomCloseObj(&h, 0, om);
    }
    const fomHandle scope = databaseScope(kDb);
    for (const char *member : {"a", "b"}) {
        fpiHandle<fvObj> nearFirst(fpiIdFromOid(first));
        fvKeyDesc *desc = new (nearFirst) fvKeyDesc(rec, 0);
        fpiHandle<fvKeyDesc> hd(desc);
        fpiHandle<fvKeyField> f(new (hd) fvKeyField(rec, member, 0, 0));
        ASSERT_EQ(desc->addField(f), 1) << errors();
        fomHandle descHandle{};
        descHandle.kind = fomHandleClosed;
        descHandle.oid = fsmOID{hd.id().db, hd.id().oc, hd.id().page, hd.id().slot};
        hd.nullify();
        ASSERT_EQ(fomNewIndex(fpiTypeKeyedIndex, 3, &scope, &descHandle), fomSuccess) << errors();
    }
    const std::vector<fsmOID> made = indexesOfDatabase(kDb);
    ASSERT_EQ(made.size(), 2u);
    ASSERT_NO_FATAL_FAILURE(commit());

    // The new shape of Rec keeps a (its member id) and drops b.
    ftiSchemaRef changing;
    ASSERT_EQ(changing.find("Shop", fvcUpdate), 1) << errors();
    {
        fpiVArray<unsigned> changed;
        ftiClassRef next;
        ASSERT_EQ(next.change(rec, changing, changed), 1) << errors();
        ftiEmbeddedDesc super("fvObj", fpiTypeObj, 1, 0, ftiVisPUBLIC, 0, 0);
        ASSERT_EQ(next->addMemberAfter(super, 0u, 0), 1) << errors();
        ftiBasicDesc kept("a", ftiTypeINT32, 0, ftiVisPUBLIC, a.memberID(), 0);
        ASSERT_EQ(next->addMemberAfter(kept, 0u, 0), 1) << errors();
        ASSERT_EQ(next.save(), 1) << errors();
    }
    // The database's indexes were last checked under an older schema
    // version (the schema's upgrade raises the number it runs under).
    ASSERT_EQ(fomOpenCatOC(kDb, fomDBModeUpdate), fomSuccess) << errors();
    fomHandle root{};
    ASSERT_EQ(fomLookupDBRoot(&root, kDb, fomDBModeUpdate), fomSuccess) << errors();
    static_cast<fomDBRoot2 *>(root.data)->indexSchemaVersion = ftm_schema_version_number() - 1;
    fomCloseObj(&root, 0, om);
    fomCloseCatOC(kDb, fomDBModeUpdate);
    // The list keeps the indexes in the order they were made: a, then b.
    runInNewProcess("IndexesAfterTheChange", {{"db", kDb}, {"onA", packId(made[0])}});
}

FVTEST_CHILD_F(InNewProcess, IndexesAfterTheChange, kBootEnv) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_TRUE(ftmSchemaHasMultipleShapes());
    const uint16_t db = uint16_t(value("db"));
    const fsmOID onA = idValue<fsmOID>("onA");
    fomHandle index{};
    index.kind = fomHandleClosed;
    index.oid = onA;
    fimIndexObj fields{};
    ASSERT_EQ(fimReadIndexObj(&index, &fields), fimSuccess) << errors();
    ASSERT_EQ(indexesOfDatabase(db).size(), 2u);
    // Opened for read: nothing is checked.
    ASSERT_EQ(fomOpenDB(db, fomDBModeRead), fomSuccess) << errors();
    ASSERT_EQ(indexesOfDatabase(db).size(), 2u);
    ASSERT_EQ(fomCloseDB(db, 1), fomSuccess) << errors();
    ASSERT_EQ(fomOpenDB(db, fomDBModeUpdate), fomSuccess) << errors();
    const std::vector<fsmOID> left = indexesOfDatabase(db);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(packId(left[0]), packId(onA));
    // Every object is still in the kept index.
    fimIndexDesc *d = nullptr;
    ASSERT_EQ(fimOpenIndex(&index, fimModeRead, &d, 0), fimSuccess) << errors();
    int n = 0;
    for (int r = fimLinSrchBTree(d, 0); r == fimSuccess; n++) {
        fsmBC *before = d->curPage;
        r = fimNextIObj(d);
        if (d->curPage != before) fimPgUnpin(before);
    }
    fimUnpinDesc(d);
    fimCloseIndex(d);
    EXPECT_EQ(n, 10);
    EXPECT_EQ(fimReadIndexObj(&index, &fields), fimSuccess) << errors();
    EXPECT_EQ(fields.schemaVersion, ftm_schema_version_number());
}
