// Objects and containers through the C interface: a caller's handle opened,
// read, upgraded and closed in place with one open reference at most, the
// identifier of every kind of handle, the refusals of handles that name no
// object, and closing containers with and without unlocking them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "api/c/fci_handle.h"
#include "api/c/fci_object.h"
#include "fci_fixture.h"
#include "storage/containers/fsm_ocset.h"

namespace {

using namespace fcitest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Puts the number in oid.db and leaves the rest zero. The tests below use kind 2 for a federation,
// 3 for a database and 4 for a partition, while 7 and 9 are no known kind.
fomHandle numbered(uint8_t kind, uint16_t number) {
    fomHandle h{};
    h.kind = kind;
    h.oid.db = number;
    return h;
}

// ---- Opening, reading, closing ---------------------------------------------------------------

TEST_F(CInterface, AnIdentifierHandleIsOpenedReadUpgradedAndClosedInPlace) {
    const fvId id = newObject(apitest::kTypeT);
    ASSERT_NO_FATAL_FAILURE(commit());

    fomHandle h = closedHandle(id);
    // A closed handle answers 0 even though it names a valid object: the mode tells how this
    // handle is open, not whether the object exists.
    EXPECT_EQ(fciGetObjOpenMode(&h), 0);
    // Opens for reading as a side effect and turns the caller's handle into an open one, so a
    // close is owed from here on.
    auto *t = static_cast<apitest::TObj *>(fciGetObjVM(&h));
    ASSERT_NE(t, nullptr) << errors();
    EXPECT_STREQ(context(), "fciGetObjPtr()");
    // Kind 0 is the open handle, and only then may data and ocb be read, which is why this check
    // stops the test.
    ASSERT_EQ(h.kind, 0);
    EXPECT_EQ(h.data, t);
    EXPECT_EQ(fciGetObjOpenMode(&h), fvcRead);
    EXPECT_TRUE(sameId(fciGetObjId(&h), id));
    ASSERT_EQ(h.ocb->handle.openCount, 1);

    // Asking again, or upgrading, takes no second reference.
    EXPECT_EQ(fciGetObjVM(&h), t);
    ASSERT_EQ(fciOpenObj(&h, fvcUpdate), 1) << errors();
    EXPECT_EQ(fciGetObjOpenMode(&h), fvcUpdate);
    EXPECT_EQ(h.ocb->handle.openCount, 1);
    // Written after the upgrade, through the pointer from the first opening, which the upgrade
    // must leave valid.
    t->value = 42;

    // One close gives the reference back and clears the context text.
    ASSERT_EQ(fciCloseObj(&h), 1) << errors();
    EXPECT_EQ(context(), nullptr);
    EXPECT_EQ(h.kind, fomHandleClosed);
    // Closing turns the handle back into an identifier, so it can be opened again without a new
    // look-up.
    EXPECT_TRUE(sameId(fciGetObjId(&h), id));
    EXPECT_EQ(fciGetObjOpenMode(&h), 0);
    // Closing an identifier handle is nothing to do.
    EXPECT_EQ(fciCloseObj(&h), 1);
    EXPECT_EQ(h.kind, fomHandleClosed);

    // Opened again, the object holds the update and one reference only.
    ASSERT_EQ(fciOpenObj(&h, fvcRead), 1) << errors();
    // Nothing was committed since the write, so the value is seen within the same transaction.
    EXPECT_EQ(static_cast<apitest::TObj *>(h.data)->value, 42);
    EXPECT_EQ(h.ocb->handle.openCount, 1);
    EXPECT_EQ(fciCloseObj(&h), 1);
    EXPECT_THAT(numbers(), IsEmpty());
}

TEST_F(CInterface, HandlesThatNameNoObjectAreRefusedAndLeftAsTheyWere) {
    fomHandle noBlock{};
    // The address merely has to be non-null. With kind 0 and data set the handle looks open, and
    // only the missing control block gives it away.
    noBlock.data = &noBlock;  // data but no control block
    const struct {
        const char *what;
        fomHandle h;
    } cases[] = {
        {"null", fomHandle{}},
        {"no control block", noBlock},
        {"identifier on page 0", closedHandle(fvId{kSysDb, fomDefaultContainer, 0, 1})},
        {"federation", numbered(2, 1)},
        {"database", numbered(3, kSysDb)},
        {"partition", numbered(4, kSysDb)},
        {"unknown kind", numbered(9, 1)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        signalled().clear();
        fomHandle h = c.h;
        EXPECT_EQ(fciOpenObj(&h, fvcRead), 0);
        EXPECT_EQ(fciGetObjVM(&h), nullptr);
        EXPECT_EQ(fciCloseObj(&h), 0);
        EXPECT_EQ(fciGetObjOpenMode(&h), 0);
        // Four calls but three records: asking for the open mode answers 0 silently, while the
        // other three each signal 906.
        EXPECT_THAT(numbers(), ElementsAre(906, 906, 906));
        EXPECT_THAT(texts(), ElementsAre("fciOpenObj(): The object handle is not valid",
                                         "fciGetObjPtr(): The object handle is not valid",
                                         "fciCloseObj(): The object handle is not valid"));
        // The handle must come back byte for byte as it was, so a refused close does not turn it
        // into a null or closed one.
        EXPECT_EQ(memcmp(&h, &c.h, sizeof h), 0);
    }
    // An identifier with slot 0 passes the test: the object manager
    // answers for it.
    signalled().clear();
    fomHandle slotZero = closedHandle(fvId{kSysDb, fomDefaultContainer, 1, 0});
    EXPECT_EQ(fciOpenObj(&slotZero, fvcRead), 0);
    EXPECT_FALSE(numbers().empty());
    // The failure is reported, but not as an invalid handle, which shows that it came from beyond
    // the handle test.
    EXPECT_THAT(numbers(), testing::Not(testing::Contains(906)));
}

TEST_F(CInterface, ANullHandlePointerIsAFatalAssertionNamingTheUnit) {
    EXPECT_EQ(fciOpenObj(nullptr, fvcRead), 0);
    EXPECT_EQ(fciGetObjVM(nullptr), nullptr);
    EXPECT_EQ(fciCloseContObj(nullptr, fciCloseAndUnlock), 0);
    EXPECT_EQ(fciGetObjOpenMode(nullptr), 0);
    // As with invalid handles, the open mode is answered without a record, so the four calls leave
    // three.
    ASSERT_THAT(numbers(), ElementsAre(900, 900, 900));
    for (const auto &s : signalled()) {
        EXPECT_EQ(s.level, fvErrorLevelFatal);
        // The text is matched only up to the line number, so the test does not depend on where the
        // assertion stands.
        EXPECT_NE(s.text.find("Assertion fails (handle != 0) at line "), std::string::npos)
            << s.text;
        EXPECT_NE(s.text.find(" in file fciObject"), std::string::npos) << s.text;
    }
}

TEST_F(CInterface, TheIdentifierOfEveryKindOfHandle) {
    // Stays open until the end of the test, because the first row of the table holds a plain copy
    // of its handle.
    Handle open;
    create<Node>(open);
    const fvId openId = open.id();
    fomHandle noBlock{};
    noBlock.data = &noBlock;
    const fvId someId{kSysDb, fomDefaultContainer, 7, 3};
    // The identifier is reported without being judged: slot 0 is passed through, and a database 5
    // gives 5-0-0-0. Handles with kind 0 but no control block give the null identifier, as there
    // is nothing to read it from.
    const struct {
        const char *what;
        fomHandle h;
        fvId id;
    } cases[] = {
        {"open", open.h, openId},
        {"identifier", closedHandle(someId), someId},
        {"identifier with slot 0", closedHandle(fvId{1, 2, 3, 0}), fvId{1, 2, 3, 0}},
        {"database", numbered(3, 5), fvId{5, 0, 0, 0}},
        {"partition", numbered(4, 2), fvId{2, 0, 0, 0}},
        {"null", fomHandle{}, fvId{0, 0, 0, 0}},
        {"no control block", noBlock, fvId{0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const fvId got = fciGetObjId(&c.h);
        EXPECT_TRUE(sameId(got, c.id))
            << got.db << "-" << got.oc << "-" << got.page << "-" << got.slot;
    }
    // A null pointer is answered with the null identifier, so this function can be asked without a
    // check beforehand.
    EXPECT_TRUE(sameId(fciGetObjId(nullptr), fcivNullId));
}

// ---- Containers --------------------------------------------------------------------------------

TEST_F(CInterface, ClosingAndUnlockingAContainerClosesItInStorage) {
    const uint16_t box = newContainer("box");
    ASSERT_NO_FATAL_FAILURE(commit());

    fomHandle c{};
    ASSERT_EQ(fomOpenCObj(&c, kSysDb, fvcRead, "box"), fomSuccess) << errors();
    // The storage layer's mode is 1 for a container open for reading, 2 for update and 0 when
    // closed; it is separate from the state of the handle.
    ASSERT_EQ(fsmOcOpenMode(kSysDb, box), 1);
    ASSERT_EQ(fciCloseContObj(&c, fciCloseAndUnlock), 1) << errors();
    EXPECT_EQ(c.kind, fomHandleClosed);
    EXPECT_EQ(fsmOcOpenMode(kSysDb, box), 0);

    // Other values close the handle only; the container stays open.
    ASSERT_EQ(fomOpenCObj(&c, kSysDb, fvcRead, "box"), fomSuccess) << errors();
    EXPECT_EQ(fciCloseContObj(&c, fciCloseHandleOnly), 1);
    EXPECT_EQ(c.kind, fomHandleClosed);
    EXPECT_EQ(fsmOcOpenMode(kSysDb, box), 1);
    // Its identifier handle then closes and unlocks it.
    EXPECT_EQ(fciCloseContObj(&c, fciCloseAndUnlock), 1) << errors();
    EXPECT_EQ(fsmOcOpenMode(kSysDb, box), 0);
    EXPECT_THAT(numbers(), IsEmpty());
}

TEST_F(CInterface, AContainerWithAnOpenObjectOrOpenForUpdateIsNotUnlocked) {
    const uint16_t box = newContainer("box");
    // Placed in the box itself, because an open object elsewhere would not hold this container.
    const fvId a = newObject(apitest::kTypeT, box);
    ASSERT_NO_FATAL_FAILURE(commit());

    fomHandle c{};
    ASSERT_EQ(fomOpenCObj(&c, kSysDb, fvcRead, "box"), fomSuccess) << errors();
    fomHandle object = closedHandle(a);
    ASSERT_EQ(fciOpenObj(&object, fvcRead), 1) << errors();
    EXPECT_EQ(fciCloseContObj(&c, fciCloseAndUnlock), 0);
    // Other records may accompany 68, so the list is only searched for it; its text is expected on
    // the last record.
    ASSERT_THAT(numbers(), testing::Contains(68));
    EXPECT_EQ(signalled().back().text,
              "fciCloseContObj(): Cannot close and unlock the Container because the Container is "
              "in update mode or there are still some Basic Objects opened within it");
    EXPECT_EQ(c.kind, fomHandleClosed);  // the handle was closed first
    EXPECT_NE(fsmOcOpenMode(kSysDb, box), 0);
    ASSERT_EQ(fciCloseObj(&object), 1);
    // The same handle, closed by the failed attempt, still names the container, so the call can be
    // repeated once the object is closed.
    EXPECT_EQ(fciCloseContObj(&c, fciCloseAndUnlock), 1) << errors();
    EXPECT_EQ(fsmOcOpenMode(kSysDb, box), 0);

    signalled().clear();
    ASSERT_EQ(fomOpenCObj(&c, kSysDb, fvcUpdate, "box"), fomSuccess) << errors();
    EXPECT_EQ(fciCloseContObj(&c, fciCloseAndUnlock), 0);
    EXPECT_THAT(numbers(), testing::Contains(68));
    // The refused unlock leaves the container open for update in storage.
    EXPECT_EQ(fsmOcOpenMode(kSysDb, box), 2);
}

TEST_F(CInterface, ANullContainerHandleIsNothingToDoAndANumberedOneIsRefused) {
    fomHandle null{};
    EXPECT_EQ(fciCloseContObj(&null, fciCloseAndUnlock), 1);
    EXPECT_THAT(numbers(), IsEmpty());
    for (uint8_t kind : {uint8_t(2), uint8_t(3), uint8_t(4)}) {
        fomHandle h = numbered(kind, kSysDb);
        EXPECT_EQ(fciCloseContObj(&h, fciCloseAndUnlock), 0);
    }
    EXPECT_THAT(numbers(), ElementsAre(906, 906, 906));
    EXPECT_EQ(signalled()[0].text, "fciCloseContObj(): The object handle is not valid");
}

// ---- Creating objects and their classes -------------------------------------------------------

TEST_F(CInterface, ObjectsAreCreatedNearAnObjectAContainerOrADatabase) {
    const uint16_t box = newContainer("near");
    // Lies outside the default container, so the first row can only give box if the new object
    // follows its neighbour.
    const fvId inBox = newObject(kTypeV, box);
    const struct {
        const char *what;
        fomHandle nearH;
        uint16_t oc;
    } cases[] = {
        {"object", closedHandle(inBox), box},
        {"container", closedHandle(fvId{kSysDb, box, 0, 0}), box},
        {"database", numbered(3, kSysDb), fomDefaultContainer},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fomHandle nearH = c.nearH;
        fomHandle out{};
        ASSERT_EQ(fciCreateObj(kTypeV, &nearH, &out), 1) << errors();
        EXPECT_EQ(fciGetObjOpenMode(&out), fvcUpdate);
        EXPECT_EQ(fciGetObjId(&out).oc, c.oc);
        EXPECT_EQ(fciGetObjTypeN(&out), kTypeV);
        EXPECT_EQ(fciCloseObj(&out), 1);
        // Closed, the class is still answered.
        EXPECT_EQ(fciGetObjTypeN(&out), kTypeV);
    }
    EXPECT_THAT(numbers(), IsEmpty());

    // Federations and partitions are no place for an object, nor a handle
    // that names no container; the output is the null handle.
    const struct {
        fomHandle nearH;
        // A federation and a partition have their own records, 53 and 320; handles that lead to no
        // container share 54, among them database number 0.
        uint32_t record;
    } refused[] = {{numbered(2, 1), 53},
                   {numbered(4, 2), 320},
                   {closedHandle(fvId{1, 0, 5, 1}), 54},
                   {numbered(3, 0), 54},
                   {numbered(7, 1), 54}};
    for (const auto &r : refused) {
        signalled().clear();
        fomHandle nearH = r.nearH;
        // The output starts as a good handle, so a refusal that left it alone would hand the
        // caller an unrelated object.
        fomHandle out = closedHandle(inBox);
        EXPECT_EQ(fciCreateObj(kTypeV, &nearH, &out), 0);
        EXPECT_THAT(numbers(), ElementsAre(r.record));
        EXPECT_TRUE(fciIsNullHandle(&out));
    }
}

TEST_F(CInterface, TheClassOfEveryKindOfHandle) {
    const struct {
        const char *what;
        fomHandle h;
        unsigned type;
    } cases[] = {
        {"federation", numbered(2, 1), 1003},
        {"database", numbered(3, 5), 1004},
        {"partition", numbered(4, 2), 1009},
        {"database with a container", closedHandle(fvId{5, 2, 0, 0}), 0},
        {"another kind", numbered(7, 1), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fomHandle h = c.h;
        // closedHandle sets the identifier kind, so the kind is changed here to make a database
        // handle whose container field is also set. It must give 0, not 1004.
        if (std::string(c.what) == "database with a container") h.kind = 3;
        EXPECT_EQ(fciGetObjTypeN(&h), c.type);
    }
    EXPECT_EQ(fciGetObjTypeN(nullptr), 0u);
    // Only the number may be set: a federation handle with a second field
    // is no federation.
    fomHandle federation = numbered(2, 1);
    federation.oid.oc = 2;
    EXPECT_EQ(fciGetObjTypeN(&federation), 0u);
}

}  // namespace
