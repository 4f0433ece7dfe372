// The persistent base class: layouts, transient and persistent objects,
// the enclosing object, deletion, the class tests.
#include <gtest/gtest.h>

#include <cstring>

#include "api_fixture.h"

namespace {

using apitest::ApiObjects;
using apitest::openCount;
using apitest::TObj;
using apitest::UObj;

// Every class with a type number has the memory layout (type 26) the type
// manager computes for it.
TEST(BaseClassLayout, SizesAndOffsetsMatchTheLocalLayout) {
    apitest::declareClasses();
    const struct {
        uint32_t type;
        size_t size;
    } cases[] = {
        {fpiTypeAbstractObj, sizeof(fvAbstractObj)},
        {fpiTypeObj, sizeof(fvObj)},
        {apitest::kTypeT, sizeof(TObj)},
        {fpiTypeContObj, sizeof(fvContObj)},
        {fpiTypeDefaultContObj, sizeof(fvDefaultContObj)},
        {fpiTypeGCContObj, sizeof(fvGCContObj)},
        {fpiTypeGCRootsCont, sizeof(fvGCRootsCont)},
        {fpiTypeSysIndex, sizeof(fvSysIndex)},
        {fpiTypeCheckOutInfoObj, sizeof(fvCheckOutInfoObj)},
        {fpiTypeGeneObj, sizeof(fvGeneObj)},
        {fpiTypeStringHolder, sizeof(string_holder)},
        {fpiTypeIndexBase, sizeof(fvIndexBase)},
        {fpiTypeKeyedIndex, sizeof(fvKeyedIndex)},
        {fpiTypeKeyField, sizeof(fvKeyField)},
        {fpiTypeIndexDescBase, sizeof(fvIndexDescBase)},
        {fpiTypeKeyDesc, sizeof(fvKeyDesc)},
    };
    // The first check is fatal because size means nothing once the layout call has failed. The
    // type number is printed, since a bare size mismatch would not tell which class is off.
    for (const auto &c : cases) {
        uint32_t size = 0, align = 0;
        ASSERT_EQ(ftmStructSizeAndAlign(c.type, ftmLocalMachType, &size, &align), 1) << c.type;
        EXPECT_EQ(size, c.size) << c.type;
    }
    EXPECT_EQ(sizeof(fvObj), 16u);
    // The header word is the association array's member, at the default
    // varray offset.
    const ftmEntry *object = ftmFindEntry(fpiTypeObj);
    ASSERT_NE(object, nullptr);
    ASSERT_EQ(object->shape.nVArray, 1u);
    EXPECT_EQ(object->shape.offset[0], uint32_t(ftmDefaultVarrayOffset));
    // The header word is filled in before the object is constructed over it. The check passes only
    // if the fvcInternalObj constructor leaves that word alone and fvDysoc reads it from the same
    // offset. A constructor that cleared the word would cut a loaded object off from its header.
    alignas(fvObj) unsigned char bytes[sizeof(fvObj)] = {};
    const uintptr_t marker = 0x1122334455667788u;
    memcpy(bytes + ftmDefaultVarrayOffset, &marker, sizeof marker);
    auto *o = new (bytes) fvObj(fvcInternalObj);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(o->fvDysoc()), marker);
    const ftmEntry *t = ftmFindEntry(apitest::kTypeT);
    const TObj sample;
    // The real offset is taken by subtracting addresses in a live object, because offsetof is not
    // guaranteed for a class with virtual functions.
    EXPECT_EQ(t->aligns[1].offset, uint32_t(reinterpret_cast<const char *>(&sample.value) -
                                            reinterpret_cast<const char *>(&sample)));
}

using BaseClass = ApiObjects;

TEST_F(BaseClass, ATransientObjectIsNeitherUpdatedNorUnpinnedNorIdentified) {
    TObj *heap = new TObj;
    TObj stack;
    // Heap and stack objects must answer alike: there is no header word to go through, so the
    // calls succeed without doing anything or give an empty result.
    for (TObj *o : {heap, &stack}) {
        EXPECT_EQ(o->fvDysoc(), nullptr);
        EXPECT_EQ(o->fvUpdate(), 1);
        EXPECT_EQ(o->fvUnpin(), 1);
        EXPECT_TRUE(o->fvThisId().isNull());
        EXPECT_EQ(o->fvGetSize(), 0);
        // The handle starts with a non-null identifier, so a call that merely handed it back
        // unchanged would fail the next check.
        fpiHandle<fvObj> h(fvId{1, 2, 3, 4});
        EXPECT_TRUE(o->fvThis(h, fvcRead).isNullHandle());
        EXPECT_EQ(fpiIsStorePers(o), 0);
    }
    // Cleared here so that the exact list below covers both deletes: the ordinary one must stay
    // silent and only the null one may warn.
    signalled().clear();
    delete heap;  // freed by the kernel's allocator (the sanitizer checks the pairing)
    // The stack object is still alive at this point, so the count is 1 and not 2.
    EXPECT_EQ(TObj::destroyed, 1);
    fvObj::operator delete(nullptr);
    ASSERT_EQ(numbers(), std::vector<uint32_t>{148});
    EXPECT_EQ(signalled()[0].level, fvErrorLevelWarning);
}

TEST_F(BaseClass, PersistenceFollowsTheBuffersAndTheSessionFlags) {
    TObj *t = create();
    // The handle takes over the reference that create left, so the object's open count stays 1
    // here; the counts in the tests below rest on this.
    fpiHandle<fvObj> h(t);
    int local = 0;
    fcmSession *session = fcmSessionCurrentGetFunction();
    EXPECT_EQ(fpiIsPersistent(t, session), 1);  // copy space counts
    // An address inside the object counts as well as its start.
    EXPECT_EQ(fpiIsPersistent(&t->value, session), 1);
    EXPECT_EQ(fpiIsPersistent(&local, session), 0);
    EXPECT_EQ(fpiIsPersistent(nullptr, session), 0);
    // Each switch is put back before the next one is tried, so each 0 has a single cause.
    fpiSessionDataGetFunction()->allTransient = 1;
    EXPECT_EQ(fpiIsPersistent(t, session), 0);
    fpiSessionDataGetFunction()->allTransient = 0;
    fciSetIsSMInit(0);
    EXPECT_EQ(fpiIsPersistent(t, session), 0);
    // Restored before the handle goes out of scope and closes the object.
    fciSetIsSMInit(1);
}

TEST_F(BaseClass, APersistentObjectAnswersThroughItsHeaderWord) {
    TObj *t = create(5);
    fpiHandle<fvObj> h(t);
    fvId id{0, 0, 0, 0};
    t->fvThisId(id);
    EXPECT_TRUE(id == h);
    EXPECT_EQ(t->fvGetSize(), fomGetObjSize(&h.h));
    EXPECT_GT(t->fvGetSize(), 0);
    fpiHandle<fvObj> byId, open;
    t->fvThis(byId, fvcNoOpen);
    EXPECT_EQ(byId.kind(), fpiKindId);
    EXPECT_TRUE(byId == h);
    t->fvThis(open, fvcRead);
    EXPECT_TRUE(open.isOpen());
    EXPECT_TRUE(open.isLinked());
    // One reference for h and one for open; byId holds only an identifier and adds none.
    EXPECT_EQ(openCount(t), 2);
    EXPECT_EQ(t->fvIncOpenCount(), 1);
    EXPECT_EQ(openCount(t), 3);
    // Updating an object that is already open must not take a further reference, so the count
    // stays at the 3 reached above.
    EXPECT_EQ(t->fvUpdate(), 1);
    EXPECT_EQ(openCount(t), 3);
}

TEST_F(BaseClass, UnpinningGivesBackEveryReferenceAndClosesTheHandles) {
    TObj *t = create();
    fpiHandle<fvObj> a(t), b(a), c(a);
    t->fvIncOpenCount();  // a reference no handle holds
    // Taken while the object is open; after the unpin t may no longer be dereferenced.
    const fvId id = idOf(t);
    fvDerefBase guard(fpiRefPin(&id, fvcRead));
    // Three handles, the reference taken by hand and the guard's pin make 5.
    EXPECT_EQ(openCount(t), 5);
    EXPECT_EQ(t->fvUnpin(), 1);
    for (auto *h : {&a, &b, &c}) {
        EXPECT_EQ(h->kind(), fpiKindId);
        EXPECT_TRUE(h->id() == id);
    }
    // The guard held one of the five references, so it must let go of its pointer too, or it would
    // later give back a reference that is already gone.
    EXPECT_EQ(guard.object(), nullptr);
    // The object is shut down; it opens again through its identifier.
    EXPECT_NE(*a, nullptr);
    // Only a was opened again; b and c still hold bare identifiers, so the count is 1.
    EXPECT_EQ(openCount(static_cast<fvObj *>(a.get_vm())), 1);
}

TEST_F(BaseClass, TheEnclosingObjectOfAnAddress) {
    TObj *held = create(), *unheld = create();
    fpiHandle<fvObj> h(held);
    // The member of an object a handle holds: a copy of that handle.
    fpiHandle<fvObj> found = fvObj::enclosingPersistentObject(&held->value);
    EXPECT_TRUE(found.isOpen());
    EXPECT_TRUE(found == h);
    // One reference for h and one for the copy in found.
    EXPECT_EQ(openCount(held), 2);
    // Inside an object no handle holds: its identifier from the object
    // manager.
    fpiHandle<fvObj> byId;
    fvObj::enclosingPersistentObject(&unheld->value, byId);
    EXPECT_EQ(byId.kind(), fpiKindId);
    EXPECT_TRUE(byId.id() == idOf(unheld));
    // A transient address: the null handle.
    int local = 0;
    fpiRef<fvObj> ref;
    fvObj::enclosingPersistentObject(&local, ref);
    EXPECT_TRUE(ref.id.isNull());
    EXPECT_TRUE(fvObj::enclosingPersistentObject(&local).isNullHandle());
    // No handle ever took over the reference create left on this object, so it is given back by
    // hand through a handle built from the object's address and its control block.
    fomHandle closing{};
    closing.data = unheld;
    closing.ocb = fpiObjOCB(unheld);
    fomCloseObj(&closing, 0, om);
}

TEST_F(BaseClass, ClassTests) {
    TObj *t = create();
    UObj *u = create<UObj>();
    fpiHandle<fvObj> ht(t), hu(u);
    EXPECT_EQ(fpiIsKindOf_2(fpiTypeObj, fpiTypeObj), 1);
    EXPECT_EQ(fpiIsKindOf_2(apitest::kTypeT, fpiTypeObj), 1);
    EXPECT_EQ(fpiIsKindOf_2(apitest::kTypeU, apitest::kTypeT), 0);
    // An unknown number answers 0 even against the root class.
    EXPECT_EQ(fpiIsKindOf_2(4242424, fpiTypeObj), 0);  // no such class
    // The third argument is the class asked about. The class tested comes from the object itself,
    // from the fourth argument when the pointer is null, or, with 0 as the second argument, from a
    // type number the pointer leads to.
    EXPECT_EQ(fpiIsKindOf(reinterpret_cast<char *>(u), 1, apitest::kTypeU, 0), 1);
    EXPECT_EQ(fpiIsKindOf(reinterpret_cast<char *>(u), 1, apitest::kTypeT, 0), 0);
    EXPECT_EQ(fpiIsKindOf(nullptr, 1, fpiTypeObj, apitest::kTypeT), 1);
    uint32_t number = apitest::kTypeT;
    EXPECT_EQ(fpiIsKindOf(reinterpret_cast<char *>(&number), 0, fpiTypeObj, 0), 1);
    EXPECT_EQ(fpiReferenceTypeNumber(77), 1u);
}

TEST_F(BaseClass, TheDestructorCallbackRunsTheVirtualDestructorInPlace) {
    TObj *t = create();
    fpiHandle<fvObj> h(t);
    // Only the destructor runs; the storage stays, so the handle can still close the object
    // afterwards.
    fpiInvokeObjDt(reinterpret_cast<char *>(t));
    EXPECT_EQ(TObj::destroyed, 1);
    fpiInvokeObjDt(nullptr);
    // Without a virtual-table pointer: a warning naming the object.
    uintptr_t saved = 0;
    // The virtual-table pointer is the first word of the object, so saving and clearing that many
    // bytes is enough to blank it.
    memcpy(&saved, t, sizeof saved);
    memset(static_cast<void *>(t), 0, sizeof saved);
    signalled().clear();
    fpiInvokeObjDt(reinterpret_cast<char *>(t));
    // Put back before any check, because a failing ASSERT returns at once and the handle would
    // then close an object without its virtual table.
    memcpy(static_cast<void *>(t), &saved, sizeof saved);
    ASSERT_EQ(numbers(), std::vector<uint32_t>{69});
    EXPECT_NE(signalled()[0].text.find("Cannot call the object destructor because the VTable "
                                       "pointer is 0"),
              std::string::npos)
        << signalled()[0].text;
    // Still 1 from the first call: neither the null address nor the blanked object reached a
    // destructor.
    EXPECT_EQ(TObj::destroyed, 1);
}

}  // namespace
