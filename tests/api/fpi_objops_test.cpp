// Object operations through handles: the type of each kind of handle, the
// system scopes, naming and look-up by name, and the refusals of keyed
// look-ups (in their order, before anything is copied).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "api_fixture.h"
#include "objects/fom_name.h"
#include "storage/objects/fsm_key.h"

namespace {

using ::testing::ElementsAre;
using apitest::TObj;
using apitest::UObj;

constexpr uint32_t kTypeN = 1810021;

// Counts the notifications of copying and moving; answers `answer`.
class NObj : public fvObj {
public:
    static const uint32_t fpiTypeN = kTypeN;
    // The value is deliberately not set here: this constructor leaves the member as it finds it,
    // so the tests can rely on the value passed to create.
    explicit NObj(fvInternalObj tag) : fvObj(tag) {}
    int fvIsKindOf(unsigned int t) const override { return t == kTypeN || fvObj::fvIsKindOf(t); }
    unsigned int fvGetTypeN() const override { return kTypeN; }
    // The comma operator counts the call first and then yields the answer, so a refused
    // notification is counted too.
    int fvCopyInit() override { return ++copies, answer; }
    int fvPreMoveInit() override { return ++preMoves, answer; }
    // Answers 1 whatever `answer` holds, so in the move tests a refusal can come only from the
    // pre-move step.
    int fvPostMoveInit() override { return ++postMoves, 1; }
    int32_t value;
    // Shared by all objects of the class, because a copy or a moved object is a different instance
    // from the one the test created. SetUp resets them for each test.
    static int copies, preMoves, postMoves, answer;
};
int NObj::copies = 0, NObj::preMoves = 0, NObj::postMoves = 0, NObj::answer = 1;

class ObjOps : public apitest::ApiObjects {
protected:
    // Set in the constructor, which runs before SetUp, so the value is in place when the base
    // fixture sets up.
    ObjOps() { hashPages = 4; }  // the container holds names and keys
    void SetUp() override {
        // A fatal failure inside the base SetUp returns only from that function; without this
        // wrapper the lines below would run on a half-built fixture.
        ASSERT_NO_FATAL_FAILURE(ApiObjects::SetUp());
        // The class is described once per process, at the first test's SetUp. The entry for
        // fpiTypeObj must exist by then, as it is the base of the layout, and the layout is
        // completed before the sample object supplies its virtual tables.
        static const bool once = [] {
            complete(kTypeN, {base(ftmFindEntry(fpiTypeObj)), rec(ftmAtInt32)});
            const NObj sample(fvcInternalObj);
            ftmStealVtbls(kTypeN, &sample);
            return true;
        }();
        (void)once;
        NObj::copies = NObj::preMoves = NObj::postMoves = 0;
        NObj::answer = 1;
    }
    // Writes kind and identifier straight into the handle without looking anything up, so the
    // tests can build handles that name no object or have an unknown kind.
    static fpiHandle<fvObj> raw(uint8_t kind, fsmOID oid) {
        fpiHandle<fvObj> h;
        h.h.kind = kind;
        h.h.oid = oid;
        return h;
    }
};

TEST_F(ObjOps, TheTypeOfEachKindOfHandle) {
    TObj *t = create(3);
    fpiHandle<fvObj> open(t);
    fpiHandle<fvObj> id(apitest::ApiObjects::idOf(t));
    // A database handle has a type only when it names the database itself: 7-0-0-0 gives 1004,
    // while 7-1-0-0 gives 0. Null and unknown kinds also give 0.
    const struct {
        const char *what;
        fpiHandle<fvObj> handle;
        unsigned type;
    } cases[] = {
        {"null", fpiHandle<fvObj>(), 0},
        {"database #7-0-0-0", raw(fpiKindDB, {7, 0, 0, 0}), 1004},
        {"database #7-1-0-0", raw(fpiKindDB, {7, 1, 0, 0}), 0},
        {"federation #1-0-0-0", raw(fpiKindFD, {1, 0, 0, 0}), 1003},
        {"partition #3-0-0-0", raw(fpiKindAP, {3, 0, 0, 0}), 1009},
        {"kind 5", raw(5, {1, 0, 0, 0}), 0},
        {"open object", open, apitest::kTypeT},
        {"identifier", id, apitest::kTypeT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.handle.typeN(), c.type);
    }
    // The rows that answer 0 must do so silently; only a dangling identifier is worth a message.
    EXPECT_TRUE(numbers().empty());
    // An identifier handle naming no object is refused.
    EXPECT_EQ(raw(fpiKindId, {0, 0, 0, 5}).typeN(), 0u);
    EXPECT_THAT(numbers(), ElementsAre(906));
}

TEST_F(ObjOps, TypeNamesOfTheKindsOfHandle) {
    TObj *t = create();
    fpiHandle<fvObj> open(t);
    EXPECT_STREQ(raw(fpiKindFD, {1, 0, 0, 0}).typeName(), "fvFDObj");
    EXPECT_STREQ(raw(fpiKindDB, {1, 0, 0, 0}).typeName(), "fvDBObj");
    EXPECT_STREQ(raw(fpiKindAP, {1, 0, 0, 0}).typeName(), "fvAPObj");
    EXPECT_EQ(raw(6, {1, 0, 0, 0}).typeName(), nullptr);
    EXPECT_EQ(raw(fpiKindId, {0, 0, 0, 9}).typeName(), nullptr);
    const char *name = open.typeName();
    const char *expected = ftmGetTypeName(apitest::kTypeT);
    // Compares addresses, not text: the name must be the type manager's own string and not a copy
    // that someone would have to free.
    EXPECT_EQ(name, expected);
}

TEST_F(ObjOps, SizeOfAnIdentifierHandleOpensAndClosesTheObject) {
    TObj *t = create(3);
    fpiHandle<fvObj> open(t);
    const int bytes = open.size();
    EXPECT_GT(bytes, 0);
    // Read while the open handle holds the object, so a reference left behind by the next call
    // would show as one more.
    const int before = apitest::openCount(t);
    fpiHandle<fvObj> id(apitest::ApiObjects::idOf(t));
    EXPECT_EQ(id.size(), bytes);
    // The handle must come back as it was, still a bare identifier, although the object had to be
    // opened to learn its size.
    EXPECT_EQ(id.kind(), fpiKindId);
    EXPECT_EQ(apitest::openCount(t), before);
    EXPECT_EQ(fpiHandle<fvObj>().size(), 0);
    EXPECT_TRUE(numbers().empty());
}

TEST_F(ObjOps, EachKindOfHandleStandsForItsSystemScope) {
    TObj *t = create();
    fpiHandle<fvObj> open(t);
    const fsmOID self = fomOCBOid(fpiObjOCB(t));
    // A federation handle always maps to database 1, even when it names 9. A database keeps its
    // own number, 7 giving 7-2-0-0; a partition does too but differs in the slot, 4 giving
    // 4-2-0-1. An object is its own scope.
    const struct {
        fpiHandle<fvObj> handle;
        fsmOID scope;
    } cases[] = {
        {raw(fpiKindFD, {9, 0, 0, 0}), {1, 2, 0, 0}},
        {raw(fpiKindDB, {7, 0, 0, 0}), {7, 2, 0, 0}},
        {raw(fpiKindAP, {4, 0, 0, 0}), {4, 2, 0, 1}},
        {open, self},
    };
    for (const auto &c : cases) {
        fsmOID got{};
        ASSERT_EQ(fpiUserScopeToSysScope(c.handle, &got), 1);
        EXPECT_EQ(got.db, c.scope.db);
        EXPECT_EQ(got.oc, c.scope.oc);
        EXPECT_EQ(got.page, c.scope.page);
        EXPECT_EQ(got.slot, c.scope.slot);
    }
}

TEST_F(ObjOps, NamingThroughADatabaseHandleNamesInItsSystemScope) {
    TObj *t = create(5);
    UObj *u = create<UObj>(6);
    fpiHandle<fvObj> ht(t), hu(u);
    const fpiHandle<fvObj> db = raw(fpiKindDB, {objtest::kDb, 0, 0, 0});
    ASSERT_EQ(ht.nameObj(db, "first"), 1) << ::testing::PrintToString(numbers());
    ASSERT_EQ(hu.nameObj(db, "second"), 1);

    // The name is recorded in #5-2-0-0.
    const fsmOID scope{objtest::kDb, 2, 0, 0};
    fsmOID named{};
    // Read back through the object manager rather than the handle calls, so a wrong scope cannot
    // cancel out between naming and look-up. The length 5 leaves out the terminating zero.
    ASSERT_EQ(fomGetByName(&scope, fsmKeyChars, "first", 5, &named), fomSuccess);
    EXPECT_EQ(named.page, fomOCBOid(fpiObjOCB(t)).page);
    EXPECT_EQ(named.slot, fomOCBOid(fpiObjOCB(t)).slot);

    fpiHandle<fvObj> found;
    ASSERT_EQ(fpiLookupObj(apitest::kTypeT, found, db, "first", fvcRead), 1);
    // The same address as t: the look-up finds the buffer already open and does not load a second
    // one.
    EXPECT_EQ(*found, t);
    // The class filter: an object of another class is not delivered.
    fpiHandle<fvObj> other;
    EXPECT_EQ(fpiLookupObj(apitest::kTypeT, other, db, "second", fvcRead), 0);
    // Asking for the base class lets the same name through, which shows that the refusal above
    // came from the filter and not from the name.
    EXPECT_EQ(fpiLookupObj(fpiTypeObj, other, db, "second", fvcNoOpen), 1);
    EXPECT_EQ(other.kind(), fpiKindId);
    EXPECT_EQ(fpiLookupObj(fpiTypeObj, other, db, "missing", fvcRead), 0);

    ASSERT_EQ(ht.unnameObj(db, "first"), 1);
    EXPECT_EQ(fpiLookupObj(fpiTypeObj, other, db, "first", fvcRead), 0);
}

TEST_F(ObjOps, KeyedLookUpsAreRefusedInOrderBeforeAnythingIsCopied) {
    TObj *t = create();
    fpiHandle<fvObj> scope(t);
    const fpiHandle<fvObj> fd = raw(fpiKindFD, {1, 0, 0, 0});
    const fpiHandle<fvObj> ap = raw(fpiKindAP, {2, 0, 0, 0});
    // Both strings are used with a key size of 8: this one fills it exactly, the next is one
    // character too long.
    const std::string fits(8, 'k');
    const std::string over(9, 'k');
    const std::string huge(fpiKeyBufferSize + 100, 'h');
    int key = 7;
    // Each row spoils one thing in an otherwise valid call with class T, an open scope, a 4-byte
    // integer key and mode 1, so the number expected belongs to that one check.
    const struct {
        const char *what;
        unsigned type;
        // Kept as a pointer to the base because fvcNullHandle and the local handles are used side
        // by side.
        const fvHandleBase *scope;
        fvKey key;
        unsigned mode;
        uint32_t number;
    } cases[] = {
        {"null scope", apitest::kTypeT, &fvcNullHandle, {fvcKeyInt32, 0, 4, &key}, 1, 76},
        {"container class", fpiTypeContObj, &scope, {fvcKeyInt32, 0, 4, &key}, 1, 19},
        {"key type 8", apitest::kTypeT, &scope, {8, 0, 4, &key}, 1, 911},
        {"mode 10", apitest::kTypeT, &scope, {fvcKeyInt32, 0, 4, &key}, 10, 908},
        {"string one byte over",
         apitest::kTypeT,
         &scope,
         {fvcKeyString, 0, 8, over.c_str()},
         1,
         74},
        {"key larger than the buffer",
         apitest::kTypeT,
         &scope,
         {fvcKeyString, 0, unsigned(huge.size()), huge.c_str()},
         1,
         74},
        {"federation scope", apitest::kTypeT, &fd, {fvcKeyInt32, 0, 4, &key}, 1, 75},
        {"partition scope", apitest::kTypeT, &ap, {fvcKeyInt32, 0, 4, &key}, 1, 322},
    };
    fpiSessionData *d = fpiSessionDataGetFunction();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        signalled().clear();
        // The fill is a sentinel: if either end of the buffer changes, a refused call has already
        // written to it.
        memset(d->keyBuffer, 'Q', sizeof d->keyBuffer);
        fpiHandle<fvObj> result;
        EXPECT_EQ(fpiLookupObj(c.type, result, *c.scope, c.key, fvMode(c.mode)), 0);
        EXPECT_THAT(numbers(), ElementsAre(c.number));
        EXPECT_EQ(d->keyBuffer[0], 'Q');
        EXPECT_EQ(d->keyBuffer[sizeof d->keyBuffer - 1], 'Q');
    }
    // A string of exactly the key size is copied and looked up.
    signalled().clear();
    fpiHandle<fvObj> result;
    // The result is ignored, since no object has to match; only the copied key matters.
    fpiLookupObj(apitest::kTypeT, result, scope, fvKey{fvcKeyString, 0, 8, fits.c_str()}, fvcRead);
    EXPECT_EQ(std::string(d->keyBuffer, 8), fits);
    // The fill from the last refused row is still there, so an unchanged ninth byte shows that
    // exactly 8 bytes were copied, with no terminator.
    EXPECT_EQ(d->keyBuffer[8], 'Q');
    // Other messages are allowed here; only the length refusal is ruled out.
    EXPECT_THAT(numbers(), ::testing::Not(::testing::Contains(74u)));
}

TEST_F(ObjOps, ACopyLandsNearItsNearObjectAndIsNotified) {
    NObj *source = create<NObj>(41);
    NObj *near = create<NObj>(1);
    fpiHandle<fvObj> hs(source), hn(near);
    fpiHandle<fvObj> copy;
    hs.copy(hn, copy);
    ASSERT_TRUE(copy.isOpen()) << ::testing::PrintToString(numbers());
    const fvId c = copy.id(), n = hn.id(), s = hs.id();
    EXPECT_EQ(c.db, n.db);
    EXPECT_EQ(c.oc, n.oc);
    // Page and slot may not both match the source, or the copy would be the source itself under
    // another handle.
    EXPECT_FALSE(c.page == s.page && c.slot == s.slot);
    // The constructor does not set the value, so 41 can only have come over with the source's
    // contents.
    EXPECT_EQ(static_cast<NObj *>(*copy)->value, 41);
    EXPECT_EQ(NObj::copies, 1);
    EXPECT_TRUE(numbers().empty());

    // A copy whose fvCopyInit says no is reported (143); an invalid source
    // is refused (906) and the result stays null.
    NObj::answer = 0;
    fpiHandle<fvObj> refused;
    hs.copy(hn, refused);
    EXPECT_THAT(numbers(), ElementsAre(143));
    signalled().clear();
    fpiHandle<fvObj> none;
    raw(fpiKindId, {0, 0, 0, 3}).copy(hn, none);
    EXPECT_THAT(numbers(), ElementsAre(906));
    EXPECT_TRUE(none.isNullHandle());
}

TEST_F(ObjOps, AMovedObjectKeepsItsValueAndTheHandleFollowsIt) {
    NObj *source = create<NObj>(17);
    NObj *near = create<NObj>(2);
    fpiHandle<fvObj> hs(source), hn(near);
    ASSERT_EQ(hs.move(hn), 1) << ::testing::PrintToString(numbers());
    EXPECT_TRUE(hs.isOpen());
    EXPECT_EQ(static_cast<NObj *>(*hs)->value, 17);
    EXPECT_EQ(NObj::preMoves, 1);
    EXPECT_EQ(NObj::postMoves, 1);
    EXPECT_TRUE(numbers().empty());
    // A pre-move refusal stops before anything moves.
    NObj::answer = 0;
    // Taken after the first move, because the identifier must be compared with the object's new
    // place.
    const fvId before = hs.id();
    EXPECT_EQ(hs.move(hn), 0);
    EXPECT_THAT(numbers(), ElementsAre(143));
    EXPECT_TRUE(fpiSameId(hs.id(), before));
    // Still the 1 from the successful move, so the refused one never got as far as the post-move
    // step.
    EXPECT_EQ(NObj::postMoves, 1);
}

// An operation's messages carry its name while it runs, whatever it calls
// on the way; once it returns, messages of later calls that name no
// operation of their own (sysOpen) carry none.
TEST_F(ObjOps, AnOperationsNameLastsAsLongAsTheOperation) {
    TObj *t = create(5);
    NObj *source = create<NObj>(17);
    NObj *near = create<NObj>(2);
    fpiHandle<fvObj> ht(t), hn(near);
    const fpiHandle<fvObj> db = raw(fpiKindDB, {objtest::kDb, 0, 0, 0});
    ASSERT_EQ(ht.nameObj(db, "first"), 1) << ::testing::PrintToString(numbers());
    // An identifier handle: move opens it for update (an operation of its
    // own) before the refused pre-move notification is reported.
    fpiHandle<fvObj> hs(apitest::ApiObjects::idOf(source));
    // Every open of this handle is refused, so it stays a bare identifier and can be used again
    // after each call.
    fpiHandle<fvObj> probe(apitest::ApiObjects::idOf(t));
    // Mode 10 is not valid, so sysOpen has to report something. The list is cleared first so that
    // the text is from this call, and "(none)" stands in when nothing came, because back() on an
    // empty list is undefined.
    const auto sysOpenRefusal = [&] {
        signalled().clear();
        EXPECT_EQ(probe.sysOpen(fvMode(10)), 0);
        return signalled().empty() ? std::string("(none)") : signalled().back().text;
    };
    const std::string unnamed = "The open mode is not valid";
    // Taken right after nameObj has returned, so it already shows that a naming operation leaves
    // no name behind.
    EXPECT_EQ(sysOpenRefusal(), unnamed);

    const struct {
        const char *what;
        // Each lambda has a type of its own; std::function lets them share one table.
        std::function<void()> call;
    } calls[] = {
        {"lookupObj",
         [&] {
             fpiHandle<fvObj> found;
             EXPECT_EQ(fpiLookupObj(apitest::kTypeT, found, db, "first", fvcRead), 1);
         }},
        {"typeN", [&] { EXPECT_EQ(ht.typeN(), apitest::kTypeT); }},
        {"refused move",
         [&] {
             NObj::answer = 0;
             signalled().clear();
             EXPECT_EQ(hs.move(hn), 0);
             // A failing ASSERT leaves only this lambda, so the remaining checks in the loop still
             // run.
             ASSERT_THAT(numbers(), ElementsAre(143));
             // Searching backwards from position 0 can match only at the very start, which makes
             // this a prefix test.
             EXPECT_EQ(signalled()[0].text.rfind("fvHandle(fvObj)::move(): ", 0), 0u)
                 << signalled()[0].text;
             NObj::answer = 1;
         }},
    };
    for (const auto &c : calls) {
        SCOPED_TRACE(c.what);
        c.call();
        // The whole text is compared, so any leftover operation name in front of it fails the
        // check.
        EXPECT_EQ(sysOpenRefusal(), unnamed);
    }
}

TEST_F(ObjOps, DeletingThroughAHandleFirstOpensTheObjectForUpdate) {
    // A null handle: nothing to do, and success.
    fpiHandle<fvObj> none;
    EXPECT_EQ(fpiDelOpenObj(none, 1), 1);
    // Invalid handles, with and without propagation.
    fpiHandle<fvObj> bad = raw(fpiKindId, {0, 0, 0, 4});
    EXPECT_EQ(fpiDelOpenObj(bad, 1), 0);
    EXPECT_EQ(fpiDelOpenObj(bad, 0), 0);
    // One message for each call: 57 with propagation and 62 without.
    EXPECT_THAT(numbers(), ElementsAre(57, 62));
    signalled().clear();
    // An identifier handle is opened for update; a read handle upgraded.
    TObj *t = create(2);
    fpiHandle<fvObj> open(t);
    // The identifier is read from t before the close below, after which t may no longer be valid.
    fpiHandle<fvObj> id(apitest::ApiObjects::idOf(t));
    // Closed and opened again for reading only, so that the mode checked at the end can come only
    // from an upgrade.
    ASSERT_EQ(open.close(), 1);
    ASSERT_EQ(open.open(fvcRead), 1);
    EXPECT_EQ(fpiDelOpenObj(id, 1), 1);
    // The handle had only an identifier, so being open now shows that the delete opened it and
    // left it that way.
    EXPECT_TRUE(id.isOpen());
    EXPECT_EQ(fpiDelOpenObj(open, 0), 1);
    // Mode 2 is update: the read handle was upgraded in place.
    EXPECT_EQ(open.get_openMode(), 2);
    EXPECT_TRUE(numbers().empty());
}

}  // namespace
