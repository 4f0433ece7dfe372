// Versions, genealogy and default versions, check-out and check-in of
// objects on tests/support's SystemDatabase (locking off; the check-out
// locks between two processes are in fom_lock_ls_test.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objlocks_fixture.h"
#include "objects/fom_iter.h"
#include "objects/fom_vers.h"
#include "types/ftm.h"

namespace {

using namespace objlocks;

// Takes objects through new versions, default versions and check-outs, and judges the result by
// status, associations and messages. The helpers take identifiers and open and close a handle of
// their own on each call, so they can be used while a test holds other handles. openForUpdate
// shows whether a version was made: it returns the same identifier for a change in place and
// another one for a new version. Check-outs are recorded under the name that the current user name
// source returns, so the tests switch that source to act as different users.
class Versions : public ObjectsFixture {
protected:
    void TearDown() override {
        // Reset here and not at the end of a test, because TearDown also runs after a fatal
        // assertion has left the test early.
        fomSetUserNameSource(nullptr);
        ObjectsFixture::TearDown();
    }

    uint8_t status(const fsmOID &oid) {
        fomHandle h = closedHandle(oid);
        // A value that the tests do not use as a status, so a call that fails without setting it
        // shows up in the comparison.
        uint8_t vs = 0xFF;
        EXPECT_EQ(fomGetObjVS(&h, &vs), fomSuccess) << errors();
        return vs;
    }
    // The targets of an association of the object.
    std::vector<fsmOID> targets(const fsmOID &oid, uint32_t number) {
        std::vector<fsmOID> out;
        fomHandle h = closedHandle(oid);
        EXPECT_EQ(fomOpenObj2(&h, fomOpenRead, om), fomSuccess);
        fomItHandle it;
        fomHandle item{};
        // The first call positions the iterator and yields the first target, fomNextVia the rest.
        // An object without such associations gives an empty list.
        for (fomResult r = fomIterVia(fomVcbN(h.ocb, 0), number, 0, 0, &it, &item, om);
             r == fomSuccess; r = fomNextVia(&it, &item))
            out.push_back(item.oid);
        fomCloseObj(&h, 0, om);
        return out;
    }
    // Opens for update as an application does; the identifier it gives.
    fsmOID openForUpdate(const fsmOID &oid) {
        fomHandle h = closedHandle(oid);
        EXPECT_EQ(fomOpenObj(&h, fomOpenUpdate, 0, om), fomSuccess) << errors();
        // Taken from the opened object, not from the identifier asked for, since the open may lead
        // to a new version. A failed open gives an all-zero identifier.
        const fsmOID got = h.ocb != nullptr ? fomOCBOid(h.ocb) : fsmOID{};
        fomCloseObj(&h, 0, om);
        return got;
    }
};

TEST_F(Versions, LinearVersioningBranchesOnlyFromTheNewestVersion) {
    const fsmOID v1 = create();
    fomHandle h = closedHandle(v1);
    // Status 1 is linear versioning: the open for update below makes v2, which takes over status 1
    // while v1 drops to 0.
    ASSERT_EQ(fomSetObjVS(&h, 1, om), fomSuccess) << errors();
    // The counter is compared with this starting value, so versions made earlier do not matter.
    const uint32_t before = om->stats[fomStatNewVersions];

    const fsmOID v2 = openForUpdate(v1);
    EXPECT_FALSE(same(v2, v1));
    EXPECT_EQ(om->stats[fomStatNewVersions], before + 1);
    EXPECT_EQ(status(v1), 0);
    EXPECT_EQ(status(v2), 1);
    const std::vector<fsmOID> next = targets(v1, fomAssocNextVersion);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_TRUE(same(next[0], v2));
    // The link is checked from both ends: v1 names v2 as next, v2 names v1 as previous.
    const std::vector<fsmOID> previous = targets(v2, fomAssocPrevVersion);
    ASSERT_EQ(previous.size(), 1u);
    EXPECT_TRUE(same(previous[0], v1));
    // The old version is now changed in place; the new one versions on.
    EXPECT_TRUE(same(openForUpdate(v1), v1));
    EXPECT_FALSE(same(openForUpdate(v2), v2));
    // Two in total, from v1 and from v2; the second open of v1 added none.
    EXPECT_EQ(om->stats[fomStatNewVersions], before + 2);
    // Opens inside the object manager and opens for read never version.
    fomHandle inner = closedHandle(v2);
    ASSERT_EQ(fomOpenObj2(&inner, fomOpenUpdate, om), fomSuccess);
    EXPECT_TRUE(same(fomOCBOid(inner.ocb), v2));
    fomCloseObj(&inner, 0, om);
    fomHandle reader = closedHandle(v2);
    ASSERT_EQ(fomOpenObj(&reader, fomOpenRead, 0, om), fomSuccess);
    EXPECT_TRUE(same(fomOCBOid(reader.ocb), v2));
    fomCloseObj(&reader, 0, om);
}

TEST_F(Versions, BranchingVersioningKeepsEveryVersionVersionable) {
    const fsmOID v1 = create();
    fomHandle h = closedHandle(v1);
    ASSERT_EQ(fomSetObjVS(&h, 2, om), fomSuccess);
    // With status 2 the same object is opened twice and yields two different versions, both
    // hanging on v1.
    const fsmOID a = openForUpdate(v1), b = openForUpdate(v1);
    EXPECT_FALSE(same(a, v1));
    EXPECT_FALSE(same(b, v1));
    EXPECT_FALSE(same(a, b));
    // Unlike linear versioning, making a version leaves the status of the old one as it was.
    EXPECT_EQ(status(v1), 2);
    EXPECT_EQ(targets(v1, fomAssocNextVersion).size(), 2u);
}

TEST_F(Versions, VersionStatusOfAContainerObjectIsRefusedAndUnchanged) {
    const fsmOID cobj = newContainer(kSysDb, "versionless");
    const uint8_t was = status(cobj);
    // Once through a closed handle and once through an open one, as the refusal must not depend on
    // the handle's state.
    for (bool open : {false, true}) {
        fomHandle h = closedHandle(cobj);
        if (open) {
            ASSERT_EQ(fomOpenObj2(&h, fomOpenRead, om), fomSuccess);
        }
        // Cleared so that the last message belongs to this call and not to the previous round.
        signalled().clear();
        EXPECT_EQ(fomSetObjVS(&h, 1, om), fomFailure);
        ASSERT_FALSE(signalled().empty());
        EXPECT_EQ(signalled().back().number, uint32_t(fomMsgContainerVersion)) << open;
        if (open) fomCloseObj(&h, 0, om);
        EXPECT_EQ(status(cobj), was);
    }
    fomHandle gene{};
    fomHandle h = closedHandle(cobj);
    signalled().clear();
    // Making a container object a default version is refused with the same message as changing its
    // status.
    EXPECT_EQ(fomSetDefV(&h, &gene), fomFailure);
    EXPECT_EQ(signalled().back().number, uint32_t(fomMsgContainerVersion));
}

TEST_F(Versions, SetVersionStatusThroughEveryKindOfHandle) {
    const fsmOID o = create();
    fomHandle closed = closedHandle(o);
    EXPECT_EQ(fomSetObjVS(&closed, 3, om), fomSuccess);
    EXPECT_EQ(status(o), 3);
    fomHandle reader = closedHandle(o);
    ASSERT_EQ(fomOpenObj2(&reader, fomOpenRead, om), fomSuccess);
    EXPECT_EQ(fomSetObjVS(&reader, 1, om), fomSuccess);
    EXPECT_EQ(status(o), 1);
    fomHandle writer = closedHandle(o);
    ASSERT_EQ(fomOpenObj2(&writer, fomOpenUpdate, om), fomSuccess);
    // The reader is still open here; the change goes through the writer, and status() sees it
    // before either is closed.
    EXPECT_EQ(fomSetObjVS(&writer, 0, om), fomSuccess);
    EXPECT_EQ(status(o), 0);
    fomCloseObj(&writer, 0, om);
    fomCloseObj(&reader, 0, om);
    // Committed, the status stays.
    ASSERT_NO_FATAL_FAILURE(commit());
    EXPECT_EQ(status(o), 0);
}

TEST_F(Versions, FirstDefaultVersionMakesTheGenealogyTheNextReplacesTheDefault) {
    const fsmOID v1 = create();
    fomHandle h = closedHandle(v1);
    ASSERT_EQ(fomSetObjVS(&h, 2, om), fomSuccess);
    fomHandle none{};
    // Having no default version yet is answered with fomEnd, not reported as a failure.
    EXPECT_EQ(fomGetDefV(&h, &none), fomEnd);

    fomHandle gene{};
    // fomPositionSet tells that the genealogy object was made by this call; the later call, which
    // finds it there, returns fomSuccess.
    EXPECT_EQ(fomSetDefV(&h, &gene), fomPositionSet) << errors();
    // Kind 0 means the handle came back open, which has to hold before its ocb is used; the caller
    // closes it.
    ASSERT_EQ(gene.kind, 0);
    EXPECT_EQ(fomGetObjType(&gene), uint32_t(fomClassGeneObj));
    const fsmOID geneOid = fomOCBOid(gene.ocb);
    fomCloseObj(&gene, 0, om);
    fomHandle found{};
    ASSERT_EQ(fomGetDefV(&h, &found), fomSuccess);
    // The handle found names the genealogy object, not the version; the default version itself is
    // reached through an association, as below.
    EXPECT_TRUE(same(found.oid, geneOid));

    // A new version belongs to the same genealogy; made the default, it
    // replaces the first.
    const fsmOID v2 = openForUpdate(v1);
    fomHandle h2 = closedHandle(v2);
    fomHandle gene2{};
    EXPECT_EQ(fomSetDefV(&h2, &gene2), fomSuccess) << errors();
    ASSERT_EQ(gene2.kind, 0);
    EXPECT_TRUE(same(fomOCBOid(gene2.ocb), geneOid));
    fomCloseObj(&gene2, 0, om);
    const std::vector<fsmOID> defaults = targets(geneOid, fomAssocDefaultVersion);
    ASSERT_EQ(defaults.size(), 1u);
    EXPECT_TRUE(same(defaults[0], v2));
    // The inverse association is gone from v1 as well, so neither side still calls it the default.
    EXPECT_TRUE(targets(v1, fomInverseAssoc(fomAssocDefaultVersion)).empty());
    // Both versions stay in the genealogy; only the default has moved.
    EXPECT_EQ(targets(geneOid, fomAssocVersions).size(), 2u);
}

// ---- Check-out and check-in --------------------------------------------------------------

const char *alice() { return "alice"; }
const char *bob() { return "bob"; }
// More characters than the record's name field holds.
const char *longName() { return "a-user-name-longer-than-the-record-holds-by-far"; }

TEST_F(Versions, CheckOutRecordMatchesTheTypeManagersLayout) {
    const ftmEntry *e = ftmFindEntry(fomClassCheckOutInfo);
    ASSERT_NE(e, nullptr);
    // Guards the indexes 1 to 3 used below. The offsets must agree because the tests read a stored
    // record by casting its data to fomCheckOutInfo.
    ASSERT_GE(e->nAligns, 4u);
    EXPECT_EQ(e->aligns[1].offset, offsetof(fomCheckOutInfo, mode));
    EXPECT_EQ(e->aligns[2].offset, offsetof(fomCheckOutInfo, user));
    EXPECT_EQ(e->aligns[2].array_size, uint32_t(fomChkUserField));
    EXPECT_EQ(e->aligns[3].offset, offsetof(fomCheckOutInfo, time));
    EXPECT_EQ(e->local_size, sizeof(fomCheckOutInfo));
}

TEST_F(Versions, CheckOutsAreCountedByModeAndCheckedInByTheirUser) {
    const fsmOID o = create();
    fomHandle h = closedHandle(o);
    fomSetUserNameSource(alice);
    ASSERT_EQ(fomChkOutObj(&h, fomChkWrite), fomSuccess) << errors();
    fomSetUserNameSource(bob);
    // A read check-out is accepted beside alice's write check-out of the same object.
    ASSERT_EQ(fomChkOutObj(&h, fomChkRead), fomSuccess) << errors();
    // The handle is left closed, so the same one serves for the calls that follow.
    EXPECT_EQ(h.kind, fomHandleClosed);
    EXPECT_EQ(fomQueryObjChk(&h, fomChkWrite), 1);
    EXPECT_EQ(fomQueryObjChk(&h, fomChkRead), 1);
    ASSERT_NO_FATAL_FAILURE(commit());

    // The record says who and how.
    const std::vector<fsmOID> records = targets(o, fomAssocCheckOuts);
    // One record for each check-out, in the order they were made: records[0] is alice's,
    // records[1] bob's. The checks further down rely on that order.
    ASSERT_EQ(records.size(), 2u);
    fomHandle r = closedHandle(records[0]);
    ASSERT_EQ(fomOpenObj2(&r, fomOpenRead, om), fomSuccess);
    const auto *rec = static_cast<const fomCheckOutInfo *>(r.data);
    EXPECT_EQ(rec->mode, fomChkWrite);
    EXPECT_STREQ(rec->user, "alice");
    EXPECT_GT(rec->time, 0);
    fomCloseObj(&r, 0, om);

    // Someone who checked nothing out: 2562, nothing changes.
    fomSetUserNameSource([] { return "carol"; });
    signalled().clear();
    EXPECT_EQ(fomChkInObj(&h), fomFailure);
    ASSERT_FALSE(signalled().empty());
    EXPECT_EQ(signalled().back().number, uint32_t(fomMsgNotCheckedOut));
    EXPECT_EQ(targets(o, fomAssocCheckOuts).size(), 2u);

    // Bob's check-in takes bob's record only, and deletes it.
    fomSetUserNameSource(bob);
    // Check-in is given no mode; the record is found by the current user name.
    EXPECT_EQ(fomChkInObj(&h), fomSuccess) << errors();
    EXPECT_EQ(fomQueryObjChk(&h, fomChkRead), 0);
    EXPECT_EQ(fomQueryObjChk(&h, fomChkWrite), 1);
    // The record object itself is deleted, not just its association with o.
    EXPECT_FALSE(exists(records[1]));
    EXPECT_TRUE(exists(records[0]));
    fomSetUserNameSource(alice);
    EXPECT_EQ(fomChkInObj(&h), fomSuccess) << errors();
    EXPECT_EQ(fomQueryObjChk(&h, fomChkWrite), 0);
}

TEST_F(Versions, UserNameLongerThanTheRecordCannotCheckOut) {
    const fsmOID o = create();
    fomHandle h = closedHandle(o);
    fomSetUserNameSource(longName);
    signalled().clear();
    EXPECT_EQ(fomChkOutObj(&h, fomChkWrite), fomFailure);
    ASSERT_FALSE(signalled().empty());
    EXPECT_EQ(signalled().back().number, uint32_t(fomMsgCheckOutRecord));
    // A name that does not fit is refused, not shortened, and no record is left attached to the
    // object.
    EXPECT_TRUE(targets(o, fomAssocCheckOuts).empty());
    // Its check-in finds nothing either.
    EXPECT_EQ(fomChkInObj(&h), fomFailure);
    EXPECT_EQ(signalled().back().number, uint32_t(fomMsgNotCheckedOut));
}

}  // namespace
