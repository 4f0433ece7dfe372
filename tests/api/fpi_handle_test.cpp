// Identifiers, references and handles on real objects: open references
// owned by handles, the identifier ring, refusals, printing.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "api_fixture.h"

namespace {

using apitest::ApiObjects;
using apitest::openCount;
using apitest::TObj;

using Handles = ApiObjects;

// Runs the callback on an in-memory stream and returns what it wrote as a string. The buffer
// starts as zeros and the stream is given one byte less than its 512, so the last byte stays zero
// and the text is terminated. fclose must come before the return, because the stream may hold its
// output back until then.
std::string printed(const std::function<void(FILE *)> &print) {
    char buffer[512] = {};
    FILE *f = fmemopen(buffer, sizeof buffer - 1, "w");
    print(f);
    fclose(f);
    return buffer;
}

// The same identifier 5-0-0-0 gives two kinds: construction recognises that just the database
// number is set and makes a database handle, while assignment makes an identifier handle.
// Construction alone also leaves the handle out of the session's list.
TEST_F(Handles, ConstructionAndAssignmentFromIdentifiersChooseTheKind) {
    const fpiHandle<fvObj> database(fvId{5, 0, 0, 0});
    EXPECT_EQ(database.kind(), fpiKindDB);
    EXPECT_FALSE(database.isLinked());
    fpiHandle<fvObj> assigned;
    assigned = fvId{5, 0, 0, 0};
    EXPECT_EQ(assigned.kind(), fpiKindId);
    const fpiHandle<fvObj> object(fvId{5, 2, 7, 0});
    EXPECT_EQ(object.kind(), fpiKindId);
    EXPECT_TRUE(object.isGoodOID());  // slot 0 is allowed
}

// Follows the object's open count through the handles' lives: 1 from creation, 2 with the copy, 3
// with the assigned handle, 2 once that handle takes an identifier, and 1 when the inner scope
// destroys the copy.
TEST_F(Handles, EachOpenHandleOwnsOneOpenReference) {
    TObj *t = create(7);
    {
        fpiHandle<fvObj> h(t);  // takes over the creation's reference
        EXPECT_EQ(h.kind(), fpiKindObject);
        EXPECT_TRUE(h.isLinked());
        EXPECT_EQ(openCount(t), 1);
        {
            fpiHandle<fvObj> copy(h);
            EXPECT_EQ(openCount(t), 2);
            EXPECT_EQ(copy.get_openMode(), fvcUpdate);
            EXPECT_TRUE(copy == h);
            fpiHandle<fvObj> assigned;
            assigned = copy;
            EXPECT_EQ(openCount(t), 3);
            assigned = fvId{1, 2, 3, 4};  // closes first
            EXPECT_EQ(openCount(t), 2);
            EXPECT_EQ(assigned.kind(), fpiKindId);
        }
        EXPECT_EQ(openCount(t), 1);
        // Gives back the last reference, so from here on the test asks the handle and no longer
        // reads the object's count.
        ASSERT_EQ(h.close(), 1);
        EXPECT_EQ(h.kind(), fpiKindId);
        EXPECT_TRUE(h.id() == *&h);
        EXPECT_EQ(h.close(), 1);  // not open: nothing to do
    }
}

TEST_F(Handles, AnIdentifierHandleOpensOnDereferenceAndByPin) {
    TObj *t = create(11);
    const fvId id = idOf(t);
    // Must outlive the steps below: it keeps the object open for update, which decides the mode
    // seen through h, and it accounts for one of the references in each count.
    fpiHandle<fvObj> creator(t);
    fpiHandle<TObj> h;
    h = id;
    EXPECT_EQ(h.kind(), fpiKindId);
    // Dereferencing opens the object by its identifier and turns h into an object handle. That
    // adds one reference, so the count becomes 2.
    TObj *seen = *h;
    ASSERT_EQ(seen, t);
    EXPECT_EQ(h.kind(), fpiKindObject);
    EXPECT_EQ(h->value, 11);
    EXPECT_EQ(h.get_openMode(), fvcUpdate);  // the object's mode: the creator opened it so
    EXPECT_EQ(openCount(t), 2);
    // A pin adds a reference of its own even though h is already open (2 to 3), and unpin gives
    // back that one while h stays open.
    EXPECT_EQ(h.pin(fvcRead), t);
    EXPECT_EQ(openCount(t), 3);
    h.unpin();
    EXPECT_EQ(openCount(t), 2);
    // An identifier can pin without a lasting handle. Exactly one reference remains afterwards,
    // and the caller has to return it with unpin on the same identifier.
    EXPECT_EQ(id.pin(fvcRead), t);  // the temporary handle's own open is given back
    EXPECT_EQ(openCount(t), 3);
    id.unpin();
    EXPECT_EQ(openCount(t), 2);
}

// A short identifier carries just page and slot. The handle fills in database and container from
// the object it had open, so 9-3 becomes kDb-kOc-9-3.
TEST_F(Handles, AShortIdentifierKeepsTheDatabaseAndContainerOfTheOpenObject) {
    TObj *t = create();
    fpiHandle<fvObj> h(t);
    h = fvShortId{9, 3};  // closes the object: its last reference
    EXPECT_EQ(h.kind(), fpiKindId);
    const fvId id = h.id();
    EXPECT_EQ(id.db, objtest::kDb);
    EXPECT_EQ(id.oc, objtest::kOc);
    EXPECT_EQ(id.page, 9);
    EXPECT_EQ(id.slot, 3);
}

// A null handle equals a null pointer but not a transient object, although neither names anything
// stored. An identifier compares with an object pointer by the same rule.
TEST_F(Handles, ComparisonWithAnObjectPointer) {
    TObj *t = create();
    fpiHandle<fvObj> h(t);
    fpiHandle<fvObj> null;
    TObj transient;
    EXPECT_TRUE(null == static_cast<const fvObj *>(nullptr));
    EXPECT_FALSE(h == static_cast<const fvObj *>(nullptr));
    EXPECT_TRUE(h == t);
    EXPECT_FALSE(h == &transient);
    EXPECT_FALSE(null == &transient);
    fvId id = idOf(t);
    EXPECT_TRUE(id == t);
    EXPECT_FALSE(id == &transient);
    // A transient object leaves an identifier as it was.
    id = &transient;
    EXPECT_TRUE(id == t);
}

TEST_F(Handles, The33rdRingIdentifierOverwritesTheFirst) {
    TObj *a = create(), *b = create();
    fpiHandle<fvObj> ha(a), hb(b);
    // Binds to the ring entry itself, not to a copy, so the test can watch it being overwritten.
    // This conversion takes the first of the 32 entries.
    fvId &first = ha;
    EXPECT_TRUE(first == ha);
    // Takes entries 2 to 32, none of which may be the first one. The comparison above must not use
    // up an entry, or the count would be off by one.
    for (int i = 1; i < 32; ++i) {
        fvId *slot = hb.get_oid();
        EXPECT_NE(slot, &first) << i;
    }
    fvId *thirtyThird = hb.get_oid();
    EXPECT_EQ(thirtyThird, &first);
    // The reference was obtained from ha but now reads as hb's identifier: a ring identifier has
    // to be copied if it is needed beyond the next 31 requests.
    EXPECT_TRUE(first == hb);
    // A handle that is not open answers with its own identifier field.
    fpiHandle<fvObj> id(fvId{1, 2, 3, 4});
    EXPECT_EQ(id.get_oid(), id.get_oid());
}

TEST_F(Handles, RefusalsSignalTheirErrorAndChangeNoObject) {
    TObj *t = create();
    fpiHandle<fvObj> open(t);
    const fvId id = idOf(t);
    {
        fpiHandle<fvObj> h;
        h = id;
        // Takes the handle out of the list and clears its links, so that isLinked below can be
        // true only because the refused open linked it.
        h.unlink();
        h.prev = h.next = nullptr;
        signalled().clear();
        EXPECT_EQ(h.open(static_cast<fvMode>(10)), 0);
        EXPECT_EQ(numbers(), std::vector<uint32_t>{908});
        EXPECT_EQ(h.kind(), fpiKindId);  // as it was, but linked
        EXPECT_TRUE(h.isLinked());
    }
    const struct {
        const char *what;
        fvId id;
        uint32_t error;
        const char *text;
    } cases[] = {
        {"null handle", {0, 0, 0, 0}, 906, "The object handle is not valid"},
        {"page 0", {objtest::kDb, objtest::kOc, 0, 4}, 906, "The object handle is not valid"},
        {"database handle",
         {objtest::kDb, 0, 0, 0},
         55,
         "Cannot open the object for updating because the handle is not valid"},
    };
    // Open and pin are both tried on each handle, and each signals once, hence the same number
    // twice in the expected list.
    for (const auto &c : cases) {
        fpiHandle<fvObj> h(c.id);
        signalled().clear();
        EXPECT_EQ(h.open(fvcUpdate), 0) << c.what;
        EXPECT_EQ(h.pin(fvcUpdate), nullptr) << c.what;
        ASSERT_EQ(numbers(), (std::vector<uint32_t>{c.error, c.error})) << c.what;
        EXPECT_NE(signalled()[0].text.find(c.text), std::string::npos) << signalled()[0].text;
        // Being valid and being openable differ: the database handle answers 1 although its open
        // was refused with 55. The null handle (db 0) and the page 0 handle (container set) answer
        // 0.
        EXPECT_EQ(h.isValid(), c.id.db != 0 && c.id.oc == 0 ? 1 : 0) << c.what;
    }
    EXPECT_EQ(openCount(t), 1);
    EXPECT_EQ(open.get_openMode(), fvcUpdate);
    fpiHandle<fvObj> database(fvId{objtest::kDb, 0, 0, 0}), target;
    signalled().clear();
    // A database handle names no container and is refused with 132. An object handle is accepted,
    // and the target keeps its database and container with page and slot 0.
    EXPECT_EQ(target.set_container(database), 0);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{132});
    EXPECT_EQ(target.set_container(open), 1);
    EXPECT_TRUE(target.id() == (fvId{objtest::kDb, objtest::kOc, 0, 0}));
}

TEST_F(Handles, ValidityIsAskedWithoutMessages) {
    TObj *t = create();
    fpiHandle<fvObj> h(t);
    fpiHandle<fvObj> byId(idOf(t));
    // Page 3900 holds no object in this container, so the identifier is well formed but leads
    // nowhere. The list of signals stays empty even for this one.
    fpiHandle<fvObj> missing(fvId{objtest::kDb, objtest::kOc, 3900, 1});
    signalled().clear();
    EXPECT_EQ(h.isValid(), 1);
    EXPECT_EQ(byId.isValid(), 1);
    EXPECT_TRUE(idOf(t).isValid());
    EXPECT_EQ(missing.isValid(), 0);
    EXPECT_FALSE((fvId{objtest::kDb, objtest::kOc, 3900, 1}).isValid());
    EXPECT_TRUE(signalled().empty());
}

TEST_F(Handles, PrintedForms) {
    const fvId id{1, 2, 3, 4};
    char buffer[100];
    EXPECT_STREQ(id.sprint(buffer), "#1-2-3-4");
    // Without a buffer sprint still returns the text, so the caller need not supply storage. The
    // question marks stand where a short identifier has no database and container.
    EXPECT_STREQ((fvShortId{3, 4}).sprint(nullptr), "#?-?-3-4");
    // The second argument decides the line end: 1 adds a newline, 0 leaves it out.
    EXPECT_EQ(printed([&](FILE *f) { id.print(f, 1); }), "#1-2-3-4\n");
    EXPECT_EQ(printed([&](FILE *f) { (fvShortId{3, 4}).print(f, 0); }), "#?-?-3-4");
    TObj *t = create();
    fpiHandle<fvObj> open(t);
    const fvId oid = idOf(t);
    // Built at run time because the object's identifier is known only after its creation.
    char expected[128];
    snprintf(expected, sizeof expected, "OID = #%d-%d-%d-%d, class = %s, openMode = fvcUpdate\n",
             oid.db, oid.oc, oid.page, oid.slot, ftmGetTypeName(apitest::kTypeT));
    const struct {
        fpiHandle<fvObj> handle;
        std::string text;
    } cases[] = {
        {fpiHandle<fvObj>(), "OID = #0-0-0-0, which is not valid\n"},
        {fpiHandle<fvObj>(fvId{5, 0, 0, 0}), "OID = #5-0-0-0, class = fvDBObj\n"},
        {fpiHandle<fvObj>(fvId{5, 6, 3900, 1}), "Invalid handle: OID = #5-6-3900-1\n"},
    };
    for (const auto &c : cases) EXPECT_EQ(printed([&](FILE *f) { c.handle.print1(f); }), c.text);
    EXPECT_EQ(printed([&](FILE *f) { open.print1(f); }), expected);
}

}  // namespace

namespace {

TEST_F(Handles, SignallingWithAndWithoutAHandle) {
    TObj *t = create();
    fpiHandle<fvObj> h(t);
    // Clears the operation's name, which would otherwise stand at the head of the message and
    // break the exact comparison below.
    fpiSetOperation(nullptr);
    signalled().clear();
    EXPECT_EQ(fvSignal(fvErrorLevelError, fpieVTable, nullptr, "do this"), 0);
    ASSERT_EQ(signalled().size(), 1u);
    // No handle: the record's text alone, without an object line.
    EXPECT_EQ(signalled()[0].text, "Cannot do this because the VTable pointer is 0");
    // By value: the copy's open reference goes back after the signal.
    EXPECT_EQ(fvSignal(fvErrorLevelWarning, fpieVTable, h, "do that"), 0);
    EXPECT_EQ(openCount(t), 1);
    // The list was not cleared between the two calls, so it holds both signals: the error and the
    // warning carry the same number.
    EXPECT_EQ(numbers(), (std::vector<uint32_t>{69, 69}));
}

}  // namespace
