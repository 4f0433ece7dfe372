// Object operations through the C interface: deletion with and without
// propagation (and of the null handle), copying and moving (and what may
// not be copied or moved), the class change, the queries on every kind of
// handle, versions, and the refusal of handles that name no object, which
// changes nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/c/fci_cont.h"
#include "api/c/fci_handle.h"
#include "api/c/fci_object.h"
#include "fci_fixture.h"
#include "objects/fom_vers.h"
#include "platform/feh.h"

namespace {

using namespace fcitest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A two-way to-many association between Nodes that propagates deletion.
constexpr uint32_t kDeleting = 0xC4000E61u;

// The static initialiser runs the lambda on the first call alone, so SetUp can call this before
// each test without adding the entries again. The association and its inverse get the same shape
// and the same delete propagation.
void declareDeleting() {
    static const bool once = [] {
        for (uint32_t number : {kDeleting, fpiInverseAssoc(kDeleting)}) {
            ftmAssocShape *a = ftmAddAssocEntry(number);
            a->is_bidirectional = 1;
            a->to_many = 1;
            a->prop_mode = ftmAssocPropDelete;
        }
        return true;
    }();
    (void)once;
}

fomHandle numbered(uint8_t kind, uint16_t number) {
    fomHandle h{};
    h.kind = kind;
    h.oid.db = number;
    return h;
}

// Every byte is 0x5A, so an output handle that tests as null after a call must have been written
// by that call. A zeroed handle would pass the same check even if the call had never touched it.
fomHandle garbage() {
    fomHandle h;
    memset(&h, 0x5A, sizeof h);
    return h;
}

// While alive, the session's error handler records the numbers it is
// given and answers as it was told.
class Answering {
public:
    // Saves the handler found in the session block before replacing it, so the destructor can put
    // it back. The answer and the recorded numbers are static, so two instances alive at once
    // would share them, and the later constructor would overwrite both.
    explicit Answering(int answer)
        : errors_(fehSessionDataGetFunction()), saved_(errors_->errorHandler) {
        answer_ = answer;
        // The lambda has to convert to a plain function pointer and so can capture nothing; that
        // is why it reaches its state through static members.
        errors_->errorHandler = [](fvErrorLevel, const fvError *record, const void *,
                                   const char *) {
            seen.push_back(record->number);
            return answer_;
        };
        // The list outlives the instances, so it is emptied here; otherwise the numbers of an
        // earlier instance would appear in the next comparison.
        seen.clear();
    }
    ~Answering() { errors_->errorHandler = saved_; }
    static std::vector<uint32_t> seen;

private:
    static int answer_;
    // Must stay declared before saved_: members are initialised in declaration order, and saved_
    // is read through this pointer.
    fehSessionData *errors_;
    fvErrorHandler saved_;
};
std::vector<uint32_t> Answering::seen;
int Answering::answer_ = 0;

class CObjects : public CInterface {
protected:
    void SetUp() override {
        // A fatal failure inside the base SetUp returns from that function alone. The wrapper
        // makes this one return as well, so nothing is declared after a failed start.
        ASSERT_NO_FATAL_FAILURE(CInterface::SetUp());
        declareDeleting();
    }
    // Whether the identifier names a live object, asked quietly.
    static bool alive(const fvId &id) {
        // Asks through a fresh closed handle made from the identifier, so the caller's own handles
        // play no part in the answer.
        fomHandle h = closedHandle(id);
        return fciIsObjValid(&h) == 1;
    }
    // The open references the object has after opening it once more.
    static int openCountAfterOneOpen(const fvId &id) {
        // Opens the object, reads the count while the control block is still attached, then closes
        // again. A result of 1 means nobody else holds the object open, 2 would mean one reference
        // was left behind, and -1 means the open itself failed.
        fomHandle h = closedHandle(id);
        if (fciOpenObj(&h, fvcRead) != 1) return -1;
        const int n = h.ocb->handle.openCount;
        fciCloseObj(&h);
        return n;
    }
};

// ---- Deleting -------------------------------------------------------------------------------

TEST_F(CObjects, DeletionFollowsPropagatingAssociationsOnlyWithPropagation) {
    // Two separate pairs, a to b and c to d, are linked by the same deleting association. One pair
    // is then deleted with propagation and the other without, so the difference in outcome comes
    // from the call and not from the data.
    Handle a, b, c, d;
    create<Node>(a);
    create<Node>(b);
    create<Node>(c);
    create<Node>(d);
    ASSERT_EQ(fpiAddAssoc((*a)->fvDysoc(), b, kDeleting, 0), 1) << errors();
    ASSERT_EQ(fpiAddAssoc((*c)->fvDysoc(), d, kDeleting, 0), 1) << errors();
    // The identifiers are taken while the handles are open, because the rest of the test reaches
    // the objects through them after the handles are closed.
    const fvId ida = a.id(), idb = b.id(), idc = c.id(), idd = d.id();
    a.close();
    b.close();
    c.close();
    d.close();
    ASSERT_NO_FATAL_FAILURE(commit());

    fomHandle ha = closedHandle(ida);
    ASSERT_EQ(fciDeleteObj(&ha), 1) << errors();
    EXPECT_TRUE(fciIsNullHandle(&ha));
    EXPECT_FALSE(alive(ida));
    EXPECT_FALSE(alive(idb));

    fomHandle hc = closedHandle(idc);
    ASSERT_EQ(fciOpenObj(&hc, fvcRead), 1);  // open for read: upgraded to delete
    ASSERT_EQ(fciDeleteNoPropObj(&hc), 1) << errors();
    EXPECT_TRUE(fciIsNullHandle(&hc));
    EXPECT_FALSE(alive(idc));
    // The link from c to d propagates deletion just as the one from a to b does, yet d survives:
    // the call ignored the association's own setting.
    EXPECT_TRUE(alive(idd));
    EXPECT_THAT(numbers(), IsEmpty());
}

TEST_F(CObjects, DeletingTheNullHandleIsAWarningAndGivesTheHandlersAnswerWithoutPropagation) {
    fomHandle null{};
    EXPECT_EQ(fciDeleteObj(&null), 1);
    EXPECT_EQ(fciDeleteNoPropObj(&null), 0);
    ASSERT_THAT(numbers(), ElementsAre(56, 61));
    EXPECT_EQ(signalled()[0].level, fvErrorLevelWarning);
    EXPECT_EQ(signalled()[0].text,
              "fciDeleteObj(): Cannot delete the object because the handle is null");
    EXPECT_EQ(signalled()[1].text,
              "fciDeleteNoPropObj(): Cannot delete (without propagation) the object because the "
              "handle is null");
    {
        // With a handler that answers 7, fciDeleteObj still returns 1, while fciDeleteNoPropObj
        // returns 7. The 0 it gave above was therefore the handler's answer too, not a fixed
        // failure value.
        const Answering seven(7);
        EXPECT_EQ(fciDeleteObj(&null), 1);
        EXPECT_EQ(fciDeleteNoPropObj(&null), 7);
        EXPECT_THAT(Answering::seen, ElementsAre(56, 61));
    }
}

TEST_F(CObjects, AHandlerThatAnswersOneToARefusalSendsNothingOn) {
    const fvId id = newObject(apitest::kTypeT);
    // The answer 1 equals the interface's success value. An operation that took a refusal's result
    // for that of a completed step would carry on with a handle it had refused, so each call below
    // also checks that nothing was made or moved.
    const Answering yes(1);
    fomHandle fd = numbered(fciKindFD, 1);
    fomHandle out = garbage();
    // The refusal's answer is returned, and nothing is made or changed.
    EXPECT_EQ(fciCreateObj(apitest::kTypeT, &fd, &out), 1);
    EXPECT_TRUE(fciIsNullHandle(&out));
    // Both the source and the near handle are unusable in this call, yet it records 906 alone, so
    // the source is checked before the near handle.
    fomHandle bad = closedHandle(fvId{kSysDb, 0, 4, 1});
    EXPECT_EQ(fciCopyObj(&bad, &fd, &out), 1);
    EXPECT_TRUE(fciIsNullHandle(&out));
    fomHandle h = closedHandle(id);
    EXPECT_EQ(fciMoveObj(&h, &fd), 1);
    EXPECT_TRUE(sameId(fciGetObjId(&h), id));
    EXPECT_EQ(h.kind, fomHandleClosed);
    // In call order: 53 from the creation near a federation handle, 906 from the copy of an
    // invalid source, and 53 from the move to the same federation handle. One number for each call
    // shows that no later step ran and failed in turn.
    EXPECT_THAT(Answering::seen, ElementsAre(53, 906, 53));
    EXPECT_TRUE(alive(id));
}

// ---- Copying, moving, changing the class -----------------------------------------------------

TEST_F(CObjects, ACopyLandsNearItsNearHandleAndAMoveTakesTheHandleAlong) {
    const uint16_t box = newContainer("box");
    fomHandle out{};
    fomHandle db = numbered(fciKindDB, kSysDb);
    ASSERT_EQ(fciCreateObj(apitest::kTypeT, &db, &out), 1);
    // The value 41 marks this object, so that the copy and the moved object can be recognised by
    // their contents and not just by their identifiers.
    static_cast<apitest::TObj *>(out.data)->value = 41;
    // Kept apart because the move rewrites the handle with the new identifier; without this copy
    // the old place could not be probed afterwards.
    const fvId source = fciGetObjId(&out);
    ASSERT_EQ(fciCloseObj(&out), 1);

    fomHandle h = closedHandle(source);
    // Page and slot are zero, so the identifier names a container and no object in it. That is
    // enough for a near handle, whereas a source handle of that form would be no object.
    fomHandle nearBox = closedHandle(fvId{kSysDb, box, 0, 0});
    fomHandle copy = garbage();
    ASSERT_EQ(fciCopyObj(&h, &nearBox, &copy), 1) << errors();
    EXPECT_EQ(h.kind, fomHandleClosed);  // the source opened for the copy only
    EXPECT_EQ(openCountAfterOneOpen(source), 1);
    EXPECT_EQ(fciGetObjId(&copy).oc, box);
    EXPECT_EQ(static_cast<apitest::TObj *>(copy.data)->value, 41);
    fciCloseObj(&copy);

    ASSERT_EQ(fciMoveObj(&h, &nearBox), 1) << errors();
    // The handle now names the object in its new container, while the identifier saved before the
    // move no longer names a live object.
    EXPECT_EQ(fciGetObjId(&h).oc, box);
    EXPECT_EQ(static_cast<apitest::TObj *>(fciGetObjVM(&h))->value, 41);
    EXPECT_FALSE(alive(source));
    fciCloseObj(&h);
    EXPECT_THAT(numbers(), IsEmpty());
}

TEST_F(CObjects, WhatIsNoObjectOrAContainerIsNeitherCopiedNorMoved) {
    const uint16_t box = newContainer("box");
    fomHandle container{};
    ASSERT_EQ(fciSetContObjHandle(&container, kSysDb, box), 1) << errors();
    const fvId object = newObject(apitest::kTypeT);
    // Each word is the one the message must use for that kind of handle. Kind 5 is none of the
    // known ones and must come out as "unknown" instead of being taken for a neighbouring kind.
    const struct {
        fomHandle h;
        const char *word;
    } cases[] = {
        {numbered(fciKindFD, 1), "federated database"},
        {numbered(fciKindDB, kSysDb), "database"},
        {numbered(fciKindAP, 1), "autonomous partition"},
        {numbered(5, 1), "unknown"},
        {container, "container"},
    };
    fomHandle nearH = closedHandle(object);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.word);
        // Emptied for each case, so that entry 0 is always the copy's refusal (141) and entry 1
        // the move's (142).
        signalled().clear();
        fomHandle h = c.h;
        fomHandle out = garbage();
        EXPECT_EQ(fciCopyObj(&h, &nearH, &out), 0);
        EXPECT_TRUE(fciIsNullHandle(&out));
        EXPECT_EQ(fciMoveObj(&h, &nearH), 0);
        // Compares the whole handle after both calls, so a refusal that altered any field of the
        // source would be noticed, not just one that changed its kind.
        EXPECT_EQ(memcmp(&h, &c.h, sizeof h), 0);
        EXPECT_THAT(numbers(), ElementsAre(141, 142));
        EXPECT_EQ(signalled()[0].text,
                  "fciCopyObj(): Cannot copy a " + std::string(c.word) + " object");
        EXPECT_EQ(signalled()[1].text,
                  "fciMoveObj(): Cannot move a " + std::string(c.word) + " object");
    }
    // A near handle that names no place is refused as creation refuses it.
    signalled().clear();
    fomHandle h = closedHandle(object);
    fomHandle fd = numbered(fciKindFD, 1);
    fomHandle out = garbage();
    EXPECT_EQ(fciCopyObj(&h, &fd, &out), 0);
    EXPECT_EQ(fciMoveObj(&h, &fd), 0);
    EXPECT_THAT(numbers(), ElementsAre(53, 53));
    EXPECT_TRUE(alive(object));
    // A count of 1 shows that the refused copy and move left no open reference on the source, even
    // though the source itself was good.
    EXPECT_EQ(openCountAfterOneOpen(object), 1);
}

TEST_F(CObjects, TheClassOfAnObjectIsReplacedInPlace) {
    const fvId id = newObject(apitest::kTypeT);
    fomHandle h = closedHandle(id);
    ASSERT_EQ(fciReplaceObjType(apitest::kTypeU, &h), 1) << errors();
    // The context carries the name fciReplaceObj, not that of the C function called. The refusal
    // messages use the same shorter name, so the table of calls further down lists it that way.
    EXPECT_STREQ(context(), "fciReplaceObj()");
    EXPECT_EQ(fciGetObjTypeN(&h), apitest::kTypeU);
    EXPECT_TRUE(sameId(fciGetObjId(&h), id));
    fciCloseObj(&h);
    // The object manager's refusal makes the handle null.
    h = closedHandle(id);
    // Here the handle is lost, unlike the refusal of a handle that names no object, which leaves
    // every byte as it was. A caller that wants to go on with the object must have kept its
    // identifier.
    EXPECT_EQ(fciReplaceObjType(99999, &h), 0);
    EXPECT_TRUE(fciIsNullHandle(&h));
    EXPECT_FALSE(numbers().empty());
}

// ---- Queries ----------------------------------------------------------------------------------

TEST_F(CObjects, QueriesAnswerForEveryKindOfHandle) {
    constexpr uint16_t kOther = 5;
    ASSERT_NO_FATAL_FAILURE(makeDatabase(kOther, "other"));
    const fvId id = newObject(kTypeV);
    fomHandle open = closedHandle(id);
    ASSERT_EQ(fciOpenObj(&open, fvcRead), 1);
    const int size = fciGetObjSize(&open);
    EXPECT_GT(size, 0);
    // The size is asked through a closed handle while another handle holds the object open. Both
    // must give the same size, the closed one must stay closed, and the open one must still count
    // a single reference.
    fomHandle closed = closedHandle(id);
    EXPECT_EQ(fciGetObjSize(&closed), size);
    EXPECT_EQ(closed.kind, fomHandleClosed);
    EXPECT_EQ(open.ocb->handle.openCount, 1);  // measured through an open of its own

    // Class and validity are separate answers. A database handle has class 1004 even when no such
    // database was made, as with 9, while validity is 1 for the database created above and 0 for
    // both 9 and the system database.
    const struct {
        const char *what;
        fomHandle h;
        unsigned type;
        int kindOfObject;
        int valid;
    } cases[] = {
        {"open", open, kTypeV, 1, 1},
        {"identifier", closed, kTypeV, 1, 1},
        {"no such object", closedHandle(fvId{kSysDb, fomDefaultContainer, 90, 3}), 0, 0, 0},
        {"database", numbered(fciKindDB, kOther), 1004, 0, 1},
        {"system database", numbered(fciKindDB, kSysDb), 1004, 0, 0},
        {"database 9", numbered(fciKindDB, 9), 1004, 0, 0},
        {"null", fomHandle{}, 0, 0, 0},
        {"unknown kind", numbered(8, 1), 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        signalled().clear();
        EXPECT_EQ(fciGetObjTypeN(&c.h), c.type);
        EXPECT_EQ(fciIsKindOf(&c.h, fpiTypeObj), c.kindOfObject);
        // Type 0 means the handle has no class, so the check that a handle is a kind of its own
        // class makes sense for the other rows alone.
        if (c.type != 0) {
            EXPECT_EQ(fciIsKindOf(&c.h, c.type), 1);
        }
        EXPECT_EQ(fciIsObjValid(&c.h), c.valid);
        // Queries answer 0 for a missing object, a null handle or an unknown kind without
        // signalling, so callers can use them as probes.
        EXPECT_THAT(numbers(), IsEmpty());
    }
    EXPECT_STREQ(fciGetObjTypeName(&open), ftmGetTypeName(kTypeV));
    fomHandle db = numbered(fciKindDB, kSysDb);
    EXPECT_STREQ(fciGetObjTypeName(&db), ftmGetTypeName(1004));
    fomHandle null{};
    EXPECT_EQ(fciGetObjTypeName(&null), nullptr);
    EXPECT_EQ(fciGetObjSize(&null), 0);
    fciCloseObj(&open);
}

TEST_F(CObjects, AnObjectIsContainedInItsContainersObject) {
    const uint16_t box = newContainer("box");
    const fvId id = newObject(apitest::kTypeT, box);
    fomHandle container{};
    ASSERT_EQ(fciSetContObjHandle(&container, kSysDb, box), 1) << errors();
    fomHandle h = closedHandle(id);
    fomHandle out = garbage();
    // The container is itself an object, so the resulting handle can be passed straight to the
    // container queries: object to container here, then container to database number below.
    ASSERT_EQ(fciObjContainedIn(&h, &out), 1) << errors();
    EXPECT_TRUE(sameId(fciGetObjId(&out), fciGetObjId(&container)));
    EXPECT_EQ(fciContObjContainedIn(&out), kSysDb);
    EXPECT_STREQ(context(), "fciContObjcontainedIn()");
    EXPECT_STREQ(fciGetContObjName(&out), "box");
}

// ---- Versions ---------------------------------------------------------------------------------

TEST_F(CObjects, AFirstVersionHasNoPreviousVersionAndNoGenealogy) {
    const fvId id = newObject(apitest::kTypeT);
    ASSERT_NO_FATAL_FAILURE(commit());
    fomHandle h = closedHandle(id);
    fomHandle prev = garbage();
    // Having no previous version is an ordinary answer: the result is 0 with a null handle and no
    // error. The caller needs the error record to tell it from a failure, which returns 0 as well.
    EXPECT_EQ(fciGetObjPrevVers(&h, &prev), 0);
    EXPECT_TRUE(fciIsNullHandle(&prev));
    EXPECT_EQ(h.kind, fomHandleClosed);
    EXPECT_EQ(openCountAfterOneOpen(id), 1);
    EXPECT_THAT(numbers(), IsEmpty());

    EXPECT_EQ(fciGetObjVersStatus(&h), 0);
    fomHandle def = garbage();
    // Unlike the previous version, a missing default version is reported, with 81, because the
    // association to the genealogy is not there to follow.
    EXPECT_EQ(fciGetObjDefaultVers(&h, &def), 0);
    EXPECT_TRUE(fciIsNullHandle(&def));
    ASSERT_THAT(numbers(), ElementsAre(81));
    EXPECT_EQ(signalled()[0].text,
              "fciGetObjDefaultVers(): Cannot get the default version because the association "
              "from the object to the genealogy object cannot be found");
}

TEST_F(CObjects, AnObjectThatCannotBeOpenedHasNoPreviousVersionToGive) {
    fomHandle gone = closedHandle(fvId{kSysDb, fomDefaultContainer, 90, 3});
    const fomHandle before = gone;
    fomHandle prev = garbage();
    EXPECT_EQ(fciGetObjPrevVers(&gone, &prev), 0);
    ASSERT_FALSE(numbers().empty());
    // The last error is compared instead of the whole list, which leaves room for errors signalled
    // by the failed open before the interface adds its own 84.
    EXPECT_EQ(numbers().back(), 84u);
    EXPECT_EQ(signalled().back().text,
              "fciGetObjPrevVers(): Cannot get the previous version because the object cannot be "
              "opened for reading to get the association");
    EXPECT_TRUE(fciIsNullHandle(&prev));
    EXPECT_EQ(memcmp(&gone, &before, sizeof gone), 0);
}

TEST_F(CObjects, TheDefaultVersionIsTheObjectMadeDefault) {
    const fvId id = newObject(apitest::kTypeT);
    fomHandle h = closedHandle(id);
    // A new object has no genealogy and is refused a default version with 81, as shown above;
    // after this call the same query succeeds.
    ASSERT_EQ(fciSetObjDefaultVers(&h), 1) << errors();
    EXPECT_EQ(h.kind, fomHandleClosed);
    fomHandle def = garbage();
    ASSERT_EQ(fciGetObjDefaultVers(&h, &def), 1) << errors();
    EXPECT_TRUE(sameId(fciGetObjId(&def), id));
    // The handle itself may take the answer.
    ASSERT_EQ(fciGetObjDefaultVers(&h, &h), 1) << errors();
    EXPECT_TRUE(sameId(fciGetObjId(&h), id));
    // Both def and h still hold answers at this point, yet the count is 1: the answers name the
    // object without keeping it open.
    EXPECT_EQ(openCountAfterOneOpen(id), 1);
}

TEST_F(CObjects, ANewVersionLeadsBackToItsPreviousOne) {
    const fvId id = newObject(apitest::kTypeT);
    fomHandle h = closedHandle(id);
    ASSERT_EQ(fciSetObjVersStatus(&h, 1), 1) << errors();
    EXPECT_EQ(fciGetObjVersStatus(&h), 1);
    ASSERT_NO_FATAL_FAILURE(commit());
    // Opening a versioned object for update makes its next version.
    fomHandle next = closedHandle(id);
    // Opened through the object manager directly, whose success value is fomSuccess and not the
    // interface's 1.
    ASSERT_EQ(fomOpenObj(&next, fvcUpdate, 1, om), fomSuccess) << errors();
    // Fatal on purpose: if the update had opened the same object, the previous version asked for
    // below would prove nothing.
    ASSERT_FALSE(sameId(fciGetObjId(&next), id));
    fomHandle prev = garbage();
    ASSERT_EQ(fciGetObjPrevVers(&next, &prev), 1) << errors();
    EXPECT_TRUE(sameId(fciGetObjId(&prev), id));
    fciCloseObj(&next);
}

// ---- Refusals -----------------------------------------------------------------------------------

TEST_F(CObjects, HandlesThatNameNoObjectAreRefusedByEveryOperationAndChangeNothing) {
    // Four ways to name no object: a database, a federation, an identifier whose page is 0, and a
    // kind that does not exist. The third has the kind of a proper closed handle, so it has to be
    // refused by its identifier.
    const fomHandle bad[] = {numbered(fciKindDB, kSysDb), numbered(fciKindFD, 1),
                             closedHandle(fvId{kSysDb, fomDefaultContainer, 0, 1}), numbered(6, 1)};
    using Call = int (*)(fomHandle *);
    // Lambdas without captures convert to one function pointer type, which lets calls with
    // different parameters share a table. The name is the one expected in the message. A new
    // operation on object handles belongs here if it refuses with 0 and error 906.
    const struct {
        const char *name;
        Call call;
    } calls[] = {
        {"fciUpdateObj", [](fomHandle *h) { return fciUpdateObj(h); }},
        {"fciDeleteObj", [](fomHandle *h) { return fciDeleteObj(h); }},
        {"fciDeleteNoPropObj", [](fomHandle *h) { return fciDeleteNoPropObj(h); }},
        {"fciLockObj", [](fomHandle *h) { return fciLockObj(h, 1); }},
        {"fciLockNoPropObj", [](fomHandle *h) { return fciLockNoPropObj(h, 1); }},
        {"fciUnlockObj", [](fomHandle *h) { return fciUnlockObj(h); }},
        {"fciUnlockNoPropObj", [](fomHandle *h) { return fciUnlockNoPropObj(h); }},
        {"fciCheckInObj", [](fomHandle *h) { return fciCheckInObj(h); }},
        {"fciCheckOutObj", [](fomHandle *h) { return fciCheckOutObj(h, 1); }},
        {"fciReplaceObj", [](fomHandle *h) { return fciReplaceObjType(apitest::kTypeU, h); }},
        {"fciSetObjVersStatus", [](fomHandle *h) { return fciSetObjVersStatus(h, 1); }},
        {"fciSetObjDefaultVers", [](fomHandle *h) { return fciSetObjDefaultVers(h); }},
        {"fciGetObjSize", [](fomHandle *h) { return fciGetObjSize(h); }},
        {"fciObjContainedIn",
         [](fomHandle *h) {
             fomHandle out{};
             return fciObjContainedIn(h, &out);
         }},
        {"fciGetObjPrevVers",
         [](fomHandle *h) {
             fomHandle out{};
             return fciGetObjPrevVers(h, &out);
         }},
        {"fciGetObjDefaultVers",
         [](fomHandle *h) {
             fomHandle out{};
             return fciGetObjDefaultVers(h, &out);
         }},
    };
    for (const fomHandle &b : bad) {
        for (const auto &c : calls) {
            SCOPED_TRACE(c.name);
            signalled().clear();
            // A fresh copy for each call, since the operations may write to their handle; the
            // original stays intact for the comparison and for the next call.
            fomHandle h = b;
            EXPECT_EQ(c.call(&h), 0);
            // Exactly one error for each call: a second number would mean the operation went on
            // after refusing the handle.
            EXPECT_THAT(numbers(), ElementsAre(906));
            EXPECT_EQ(signalled()[0].text,
                      std::string(c.name) + "(): The object handle is not valid");
            EXPECT_EQ(memcmp(&h, &b, sizeof h), 0);
        }
    }
    fomHandle h = bad[0];
    // Kept out of the table because its refusal value is 3. It cannot be 0, which is the status of
    // an ordinary object without versions.
    EXPECT_EQ(fciGetObjVersStatus(&h), 3);
}

TEST_F(CObjects, LocksAndCheckOutsAreTakenAndGivenBack) {
    const fvId id = newObject(apitest::kTypeT);
    ASSERT_NO_FATAL_FAILURE(commit());
    fomHandle h = closedHandle(id);
    // A lock of each sort is taken and then released in reverse order through a handle that stays
    // closed. The count of 1 afterwards shows that none of the four calls left the object open.
    EXPECT_EQ(fciLockObj(&h, 1), 1) << errors();
    EXPECT_EQ(fciLockNoPropObj(&h, 0), 1) << errors();
    EXPECT_EQ(fciUnlockNoPropObj(&h), 1) << errors();
    EXPECT_EQ(fciUnlockObj(&h), 1) << errors();
    EXPECT_EQ(h.kind, fomHandleClosed);
    EXPECT_EQ(openCountAfterOneOpen(id), 1);

    ASSERT_EQ(fciCheckOutObj(&h, 1), 1) << errors();
    // Asked of the object manager, not of the interface, so the check-out and its return are
    // confirmed by the state itself and not just by the calls' own results.
    EXPECT_EQ(fomQueryObjChk(&h, 1), 1);
    ASSERT_EQ(fciCheckInObj(&h), 1) << errors();
    EXPECT_EQ(fomQueryObjChk(&h, 1), 0);
    // A second check-in has no check-out to give back.
    EXPECT_EQ(fciCheckInObj(&h), 0);
    EXPECT_FALSE(numbers().empty());
}

// ---- Containers -----------------------------------------------------------------------------

TEST_F(CObjects, ContainerQueriesRefuseHandlesThatNameNoContainer) {
    fomHandle bad = numbered(fciKindDB, kSysDb);
    // The timestamp query refuses with -1, the other queries and both control calls with 0, so a
    // caller cannot test all of them for failure in the same way.
    EXPECT_EQ(fciGetContObjTimestamp(&bad), -1);
    EXPECT_EQ(fciGetContObjOpenMode(&bad), 0);
    EXPECT_EQ(fciIsContObjUpdated(&bad), 0);
    EXPECT_EQ(fciContObjContainedIn(&bad), 0u);
    EXPECT_EQ(fciContObjControlledBy(&bad), 0u);
    EXPECT_EQ(fciTransferControlContObj(&bad, 2), 0);
    EXPECT_EQ(fciReturnControlContObj(&bad), 0);
    EXPECT_THAT(numbers(), ElementsAre(906, 906, 906, 906, 906, 906, 906));
    EXPECT_EQ(signalled()[0].text, "fciGetContObjTimestamp: The object handle is not valid");
    EXPECT_EQ(fciGetContObjName(&bad), nullptr);
    // Still the seven errors counted above: the name query returns a null pointer without
    // signalling, so its callers must check the pointer.
    EXPECT_EQ(signalled().size(), 7u);
}

TEST_F(CObjects, AContainerIsFoundOpenedAndDescribedByName) {
    const uint16_t box = newContainer("box");
    ASSERT_NO_FATAL_FAILURE(commit());
    // The container has to be unopened at the start; otherwise mode 1 after the first probe would
    // not show that the probe was what read it.
    ASSERT_EQ(fsmOcOpenMode(kSysDb, box), 0);

    // The probes leave nothing open and say nothing.
    EXPECT_EQ(fciIsContObjExist(kSysDb, "box"), 1);
    EXPECT_EQ(fsmOcOpenMode(kSysDb, box), 1);  // the container, read
    EXPECT_EQ(fciIsContObjExist(kSysDb, "none"), 0);
    // Database 0 and a null name simply do not exist as far as the probe is concerned, whereas
    // fciOpenContObj refuses the same arguments with errors further down.
    EXPECT_EQ(fciIsContObjExist(0, "box"), 0);
    EXPECT_EQ(fciIsContObjExist(kSysDb, nullptr), 0);
    fomHandle out = garbage();
    EXPECT_EQ(fciIsContObjExistOpen(kSysDb, "none", fvcRead, &out), 0);
    EXPECT_TRUE(fciIsNullHandle(&out));
    EXPECT_THAT(numbers(), IsEmpty());
    ASSERT_EQ(fciIsContObjExistOpen(kSysDb, "box", fvcRead, &out), 1);
    EXPECT_EQ(fciGetObjOpenMode(&out), fvcRead);
    EXPECT_EQ(fciCloseContObj(&out, fciCloseHandleOnly), 1);

    fomHandle c = garbage();
    ASSERT_EQ(fciOpenContObj(kSysDb, "box", fvcUpdate, &c), 1) << errors();
    EXPECT_EQ(fciGetContObjOpenMode(&c), 2);
    EXPECT_STREQ(fciGetContObjName(&c), "box");
    EXPECT_EQ(fciContObjContainedIn(&c), kSysDb);
    // Updated by another since it was read: only a read container of a
    // multiple-readers transaction can be.
    EXPECT_EQ(fciIsContObjUpdated(&c), 0);
    // Refusal is -1 here, so any other value counts as a timestamp.
    EXPECT_NE(fciGetContObjTimestamp(&c), -1);
    // The answer 0 is also what a refused handle gives. The empty error list checked next is what
    // shows that this 0, and the one from fciIsContObjUpdated, are real answers.
    EXPECT_EQ(fciContObjControlledBy(&c), 0u);
    EXPECT_THAT(numbers(), IsEmpty());

    // Refusals of a name or database that cannot be.
    EXPECT_EQ(fciOpenContObj(0, "box", fvcRead, &out), 0);
    EXPECT_EQ(fciOpenContObj(kSysDb, nullptr, fvcRead, &out), 0);
    EXPECT_EQ(fciTransferControlContObj(&c, 0), 0);
    // In call order: 905 for database 0, 900 for the null name, and 340 for the transfer to 0,
    // where the handle itself is good and the target is refused.
    EXPECT_THAT(numbers(), ElementsAre(905, 900, 340));
    EXPECT_EQ(fciGetObjOpenMode(&c), fvcUpdate);  // a refusal closes nothing
    fciCloseObj(&c);
}

}  // namespace
