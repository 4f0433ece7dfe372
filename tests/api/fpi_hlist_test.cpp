// The session's handle list: transaction end, marks, the object manager's
// move and delete callbacks, dereference guards, d_Ref_Any conversions.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "api_fixture.h"
#include "objects/fom_life.h"
#include "ocset_fixture.h"
#include "platform/fcm.h"
#include "storage_commit.h"

namespace {

using apitest::ApiObjects;
using apitest::openCount;
using apitest::TObj;
using apitest::UObj;

using HandleList = ApiObjects;

// A linked identifier handle.
std::unique_ptr<fpiHandle<fvObj>> linked(const fvId &id) {
    // Assigning from another handle links the target, while a handle just built from an identifier
    // stays unlinked, hence the detour over source. The handle lives on the heap because the list
    // runs through its own prev and next members: its address must stay the same when the pointer
    // is returned.
    auto h = std::make_unique<fpiHandle<fvObj>>();
    const fpiHandle<fvObj> source(id);
    *h = source;
    return h;
}

// The list is built in the order before, older, middle, database, newer, after. Releasing newer
// therefore reaches just after, and releasing older reaches middle, database and after, while
// before stands ahead of both marks and keeps its identifier.
TEST_F(HandleList, ReleasingAMarkEmptiesExactlyTheHandlesLinkedAfterIt) {
    auto before = linked({1, 2, 3, 4});
    fpiHandle<fvObj> *older = fvSetMark();
    ASSERT_NE(older, nullptr);
    EXPECT_TRUE(fpiIsMark(older));
    auto middle = linked({1, 2, 3, 5});
    auto database = std::make_unique<fpiHandle<fvObj>>(fvId{7, 0, 0, 0});
    database->open(fvcRead);  // refused (55), but linked
    fpiHandle<fvObj> *newer = fvSetMark();
    auto after = linked({1, 2, 3, 6});

    // The newest mark: only what follows it.
    ASSERT_EQ(fvReleaseMark(newer), 1);
    EXPECT_TRUE(after->isNullHandle());
    EXPECT_FALSE(after->isLinked());
    EXPECT_TRUE(middle->id() == (fvId{1, 2, 3, 5}));
    EXPECT_TRUE(before->id() == (fvId{1, 2, 3, 4}));
    // A released handle is used again and links again.
    *after = *before;
    EXPECT_TRUE(after->isLinked());

    // The older mark: everything after it, the newer handle too; kinds 2 to
    // 4 keep their kind with number 0.
    ASSERT_EQ(fvReleaseMark(older), 1);
    // These two held identifiers, yet once emptied they report the object kind with a null
    // identifier. The database handle below keeps its own kind.
    for (auto *h : {middle.get(), after.get()}) {
        EXPECT_TRUE(h->isNullHandle());
        EXPECT_EQ(h->kind(), fpiKindObject);
        EXPECT_FALSE(h->isLinked());
    }
    EXPECT_EQ(database->kind(), fpiKindDB);
    EXPECT_TRUE(database->isNullHandle());
    EXPECT_TRUE(before->id() == (fvId{1, 2, 3, 4}));
    EXPECT_TRUE(before->isLinked());
}

// A mark belongs to the session that was current when it was set. Releasing it from another
// session gives 138, while an ordinary handle and a null pointer are no marks and give 137.
TEST_F(HandleList, AMarkOfAnotherSessionOrNoMarkIsRefused) {
    fcmSession *mine = fcmSessionCurrentGetFunction();
    fcmSession *other = fcmSessionCreate(fcmComponentParamEnd);
    fcmSessionCurrentSetShared(other);
    fpiHandle<fvObj> *foreign = fvSetMark();
    fcmSessionCurrentSetShared(mine);
    auto mineHandle = linked({1, 2, 3, 4});
    signalled().clear();
    EXPECT_EQ(fvReleaseMark(foreign), 0);
    EXPECT_EQ(fvReleaseMark(mineHandle.get()), 0);
    EXPECT_EQ(fvReleaseMark(nullptr), 0);
    EXPECT_EQ(numbers(), (std::vector<uint32_t>{138, 137, 137}));
    EXPECT_TRUE(mineHandle->id() == (fvId{1, 2, 3, 4}));
    EXPECT_TRUE(fpiIsMark(foreign));
    // The refusal left the mark intact, so it can still be released once its own session is
    // current. The first session is made current again before the other one is destroyed.
    fcmSessionCurrentSetShared(other);
    EXPECT_EQ(fvReleaseMark(foreign), 1);
    fcmSessionCurrentSetShared(mine);
    fcmSessionDestroy(other);
}

TEST_F(HandleList, DeleteCallbackNullsTheOtherOpenHandles) {
    TObj *t = create();
    TObj *bystander = create();
    fpiHandle<fvObj> deleting(t);
    // Copying an open handle opens it again, so t now has three references: deleting, a and b. The
    // handle on bystander shows that the callback goes by identifier.
    fpiHandle<fvObj> a(deleting), b(deleting), other(bystander);
    const fsmOID oid = fpiOidFromId(idOf(t));
    // The last argument is the handle doing the deletion, which the callback spares. The other
    // handles on this identifier become null.
    fpiClearHandle(&oid, 2, &deleting.h);
    EXPECT_TRUE(a.isNullHandle());
    EXPECT_TRUE(b.isNullHandle());
    EXPECT_TRUE(deleting.isOpen());
    EXPECT_TRUE(other.isOpen());
    // The object manager owned those references; nothing was given back.
    EXPECT_EQ(openCount(t), 3);
}

TEST_F(HandleList, ContainerAndDatabaseCallbacksCloseEveryHandleInside) {
    TObj *t = create(), *u = create();
    // Two handles on t, keep and copy, make its count 2. One handle is open on the second object
    // in the same container.
    fpiHandle<fvObj> keep(t), inside(u), copy(keep);
    auto elsewhere = linked({objtest::kDb, 9, 1, 1});
    const fsmOID container{objtest::kDb, objtest::kOc, 0, 0};
    // Page and slot 0 make the identifier name the whole container. The spared handle keeps its
    // reference and copy gives its own back, so the count of t goes from 2 to 1.
    fpiClearHandle(&container, 0, &keep.h);
    EXPECT_TRUE(keep.isOpen());
    EXPECT_TRUE(inside.isNullHandle());
    EXPECT_TRUE(copy.isNullHandle());
    EXPECT_EQ(openCount(t), 1);  // the copy's reference was given back
    EXPECT_EQ(elsewhere->kind(), fpiKindId);
    const fsmOID database{objtest::kDb, 0, 0, 0};
    // With no handle to spare, keep is emptied too. The handle on container 9 survives even though
    // its database matches, because it holds an identifier and has nothing open.
    fpiClearHandle(&database, 0, nullptr);
    EXPECT_TRUE(keep.isNullHandle());
    EXPECT_EQ(elsewhere->kind(), fpiKindId);
}

// Before the callback from has two references (moving and other) and to has one (moved). Reopening
// other on the new object raises to to 2, while from stays at 2 and moving still names the old
// identifier.
TEST_F(HandleList, MoveCallbackReopensTheOtherHandlesOnTheNewObject) {
    TObj *from = create(1), *to = create(2);
    fpiHandle<fvObj> moving(from), other(moving), moved(to);
    const fsmOID oid = fpiOidFromId(idOf(from));
    fpiChangeHandle(&oid, 1, &moving.h, &moved.h);
    EXPECT_TRUE(other == moved);
    EXPECT_EQ(openCount(to), 2);
    EXPECT_TRUE(moving.id() == idOf(from));
    EXPECT_EQ(openCount(from), 2);  // the moving handle's and the other's, left to the mover
}

// ---- Through the object manager's delete and move ------------------------------------

TEST_F(HandleList, DeletingAnObjectNullsTheOtherHandlesOnIt) {
    TObj *t = create(3), *bystander = create(4);
    fpiHandle<fvObj> a(t), b(a), other(bystander);
    // Taken before the deletion, because t must not be touched afterwards. The identifier then
    // shows that the object is gone.
    const fvId id = idOf(t);
    // The counter is static and shared by all objects of the class, so it is reset just before the
    // step it measures.
    TObj::destroyed = 0;
    signalled().clear();
    delete t;  // persistent: deleted by the object manager, once destroyed
    EXPECT_TRUE(signalled().empty());
    EXPECT_EQ(TObj::destroyed, 1);
    EXPECT_TRUE(a.isNullHandle());
    EXPECT_TRUE(b.isNullHandle());
    EXPECT_TRUE(other.isOpen());
    EXPECT_EQ(openCount(bystander), 1);
    EXPECT_FALSE(id.isValid());
    EXPECT_TRUE(signalled().empty());
}

TEST_F(HandleList, MovingAnObjectReopensTheOtherHandlesOnTheMovedOne) {
    TObj *t = create(9);
    fpiHandle<fvObj> moving(t), other(moving);
    const fvId before = idOf(t);
    const fomHandle near = nearContainer();
    fomHandle out{};
    // The object manager itself calls fpiChangeHandle during the move, so the arguments are the
    // real ones and not those chosen by the test above.
    ASSERT_EQ(fomMoveObj(&moving.h, &near, &out, fpiChangeHandle), fomSuccess);
    // Takes over the reference that the move left in out. With the one that other got when it was
    // reopened, the moved object's count is 2.
    fpiHandle<fvObj> moved(static_cast<fvObj *>(out.data));
    ASSERT_TRUE(other.isOpen());
    EXPECT_TRUE(other == moved);
    EXPECT_FALSE(other.id() == before);
    EXPECT_EQ(static_cast<TObj *>(*other)->value, 9);
    EXPECT_EQ(openCount(*moved), 2);
}

TEST_F(HandleList, DeletingAContainerClosesEveryHandleIntoItButTheDeletingOne) {
    fomHandle c{};
    const fomHandle near = nearContainer();
    ASSERT_EQ(fomNewCObj(objmem::kTypeC, &near, &c), fomSuccess);
    fpiHandle<fvObj> container(static_cast<fvObj *>(c.data));
    TObj *t = create(), *u = create();
    fpiHandle<fvObj> a(t), b(a), other(u);
    // Names container 9 by identifier, so it should come through the deletion unchanged.
    auto outside = linked({objtest::kDb, 9, 1, 1});
    // The object manager calls back before it removes the container; the
    // removal itself needs the federation catalog, which this fixture has
    // not, and fails afterwards.
    fomDeleteObj(&container.h, fpiClearHandle, nullptr);
    EXPECT_TRUE(a.isNullHandle());
    EXPECT_TRUE(b.isNullHandle());
    EXPECT_TRUE(other.isNullHandle());
    EXPECT_EQ(outside->kind(), fpiKindId);
    EXPECT_TRUE(container.isNullHandle());  // the object manager closed it itself
}

TEST_F(HandleList, GuardsGiveTheirReferenceBackUnlessATransactionEnded) {
    TObj *t = create();
    fpiHandle<fvObj> h(t);
    const fvId id = idOf(t);
    {
        // The guard takes over the reference that fpiRefPin made, raising the count from 1 to 2,
        // and returns it when the scope ends.
        fvDerefBase guard(fpiRefPin(&id, fvcRead));
        EXPECT_EQ(guard.object(), t);
        EXPECT_EQ(openCount(t), 2);
        fvDerefBase second(t);
        // This guard was built from a bare pointer. The count is 3 after this call, and when both
        // guards have gone it is back at 1.
        second.pinCompensate();
        EXPECT_EQ(openCount(t), 3);
    }
    EXPECT_EQ(openCount(t), 1);
    {
        fvDerefBase guard(fpiRefPin(&id, fvcRead));
        // Turns h into an identifier handle and makes the guard forget its object. The guard's
        // destructor then has nothing to return, so the count stays at 2: the references of h and
        // of the guard are both left.
        fpiSwizzleHList();  // the transaction's end: nothing given back
        EXPECT_EQ(guard.object(), nullptr);
        EXPECT_EQ(h.kind(), fpiKindId);
    }
    EXPECT_EQ(openCount(t), 2);
    EXPECT_EQ(fpiRefPin(&fvcNullId, fvcRead), nullptr);
}

TEST_F(HandleList, RefAnyConversionsCheckTheClassAndKeepTheIdentifier) {
    TObj *t = create();
    UObj *u = create<UObj>();
    fpiHandle<fvObj> ht(t), hu(u);
    const d_Ref_Any toT{idOf(t)}, toU{idOf(u)};
    signalled().clear();
    // The typed handle checks the class of the object behind the reference but does not stay open
    // on it: it ends as an identifier handle.
    fpiHandle<TObj> good(toT);
    EXPECT_TRUE(signalled().empty());
    EXPECT_EQ(good.kind(), fpiKindId);
    EXPECT_TRUE(good.id() == idOf(t));
    // A wrong class is signalled with 351, yet the identifier is taken all the same. Callers have
    // to look at the signal, since the handle looks like any other.
    fpiHandle<TObj> bad(toU);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{351});
    EXPECT_TRUE(bad.id() == idOf(u));
    fpiRef<TObj> ref(toU);
    EXPECT_TRUE(ref.id == idOf(u));
    // The checks gave back what they pinned.
    EXPECT_EQ(openCount(t), 1);
    EXPECT_EQ(openCount(u), 1);
    // The untyped handle takes the identifier without asking.
    signalled().clear();
    const fpiHandle<fvObj> any(toU);
    EXPECT_TRUE(signalled().empty());
    const fpiHandle<TObj> none(d_Ref_Any{fvcNullId});
    EXPECT_TRUE(none.isNullHandle());
}

// The check is silent until fvSetCheckHLoop switches it on. After that an unlinked handle still
// passes, but one already in the list is reported as a system error, 139.
TEST_F(HandleList, ALoopIsReportedOnlyWhenTheCheckIsOn) {
    auto h = linked({1, 2, 3, 4});
    signalled().clear();
    fpiCheckHLoop(h.get());
    EXPECT_TRUE(signalled().empty());
    fvSetCheckHLoop();
    fpiHandle<fvObj> unlinkedHandle;
    fpiCheckHLoop(&unlinkedHandle);
    EXPECT_TRUE(signalled().empty());
    fpiCheckHLoop(h.get());
    EXPECT_EQ(numbers(), std::vector<uint32_t>{139});
    EXPECT_EQ(signalled()[0].level, fvErrorLevelSystemError);
}

TEST_F(HandleList, PrintingTheListAtLevelZeroGivesOnlyTheBannerAndCount) {
    // The expected text counts the whole list, so these two must be the only handles linked when
    // it is printed.
    auto a = linked({1, 2, 3, 4});
    auto b = linked({1, 2, 3, 5});
    testing::internal::CaptureStdout();
    fpiPrintHList(0, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "***************************************************\n"
              "List all the handles in the handle stack:\n"
              "\n*** Number of handles = 2\n\n");
}

// ---- Transaction end, on committed pages -------------------------------------------------

class CommittedHandles : public OcSet {
protected:
    static constexpr uint32_t kOc = 6;
    // Builds on the storage fixture: the container is committed first and then opened for update,
    // so objects can be made in it. The wrappers are needed because a fatal failure inside a
    // called function returns from that function alone, and set-up would otherwise go on.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(OcSet::SetUp());
        ASSERT_NO_FATAL_FAILURE(makeCommitted(kOc));
        ASSERT_EQ(fsmOpenOc(kOc, fd, fsmOcUpdate), fsmOK);
        apitest::declareClasses();
        fciSetIsSMInit(1);
    }
};

TEST_F(CommittedHandles, AtCommitOpenHandlesBecomeIdentifiersAndReopenOnDereference) {
    fomHandle created{};
    fomHandle nearContainer{};
    // A closed handle with page and slot 0 names the container as the place for the new object,
    // without opening anything.
    nearContainer.kind = fomHandleClosed;
    nearContainer.oid = fsmOID{kDb, uint16_t(kOc), 0, 0};
    ASSERT_EQ(fomNewObj(apitest::kTypeT, &nearContainer, &created, 0, 0, 0, nullptr), fomSuccess);
    auto *t = static_cast<TObj *>(created.data);
    t->value = 4242;
    fpiHandle<TObj> h(t);
    const fvId id = h.id();
    // Has to run before the commit, while the object is still in memory: h becomes an identifier
    // handle with the same identifier and no longer refers to the object's address.
    fpiSwizzleHList();
    EXPECT_EQ(h.kind(), fpiKindId);
    EXPECT_TRUE(h.id() == id);
    ASSERT_EQ(fvtest::commitStorage(), fsmOK);

    begin();
    // The new transaction must open the container again before the handle is dereferenced, since
    // that loads the object from it.
    ASSERT_EQ(fsmOpenOc(kOc, fd, fsmOcUpdate), fsmOK);
    // The old pointer t is not used after the commit. Dereferencing h finds the object again by
    // its identifier and returns its present address.
    TObj *again = *h;
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(h.kind(), fpiKindObject);
    // No other handle has the object open, so the dereference opens it for reading, although it
    // was created for update in the earlier transaction.
    EXPECT_EQ(h.get_openMode(), fvcRead);
    EXPECT_EQ(again->value, 4242);
    EXPECT_EQ(again->fvGetTypeN(), apitest::kTypeT);
    EXPECT_TRUE(h.id() == id);
}

}  // namespace
