// Persistent creation and deletion on a booted federation (tests/support's
// SystemDatabase): the clustering hints and their refusals, unplaced
// creation with the session's default database, default container and
// garbage-collection database, the transient fallback, containers with
// their parameters, keyed objects with padded string keys, the creation
// macros through the session's handle stack, and fvDelete /
// fvDeleteNoProp with the virtual table put back after a failed delete.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "api_fixture.h"
#include "doubles.h"
#include "fvtest.h"
#include "sysdb_fixture.h"
#include "api/fpi_assoc.h"
#include "index/fim_reg.h"
#include "objects/fom_obj.h"
#include "platform/feh.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr uint32_t kTypeN = 1810041;     // a plain persistent class
constexpr uint32_t kTypeK = 1810042;     // a class with a string key
constexpr uint32_t kTypeGC = 8123;       // a garbage-collection class
constexpr uint32_t kTypeNest = 1810043;  // a keyed class creating another in its constructor

// Classes written as generated units write them: their own type number in
// every operator new form.
#define PERSISTENT_NEW(TYPE) \
    static void *operator new(size_t size) { return fpiOperatorNew(TYPE, size); } \
    static void *operator new(size_t size, const fvHandleBase &hint) { \
        return fpiOperatorNew(TYPE, size, hint); \
    } \
    static void *operator new(size_t size, const fvId &hint) { \
        return fpiOperatorNew(TYPE, size, hint); \
    } \
    static void *operator new(size_t size, const fvObj *hint) { \
        return fpiOperatorNew(TYPE, size, hint); \
    } \
    static void *operator new(size_t, void *place) { return place; } \
    static void operator delete(void *address) { fvObj::operator delete(address); } \
    static void operator delete(void *, void *) {}

class NObj : public fvObj {
public:
    static const uint32_t fpiTypeN = kTypeN;
    PERSISTENT_NEW(kTypeN)
    NObj() : value(7) {}
    explicit NObj(int32_t v) : value(v) {}
    explicit NObj(fvInternalObj tag) : fvObj(tag) {}
    int fvIsKindOf(unsigned int t) const override { return t == kTypeN || fvObj::fvIsKindOf(t); }
    unsigned int fvGetTypeN() const override { return kTypeN; }
    ~NObj() override { ++destroyed; }
    int32_t value;
    static int destroyed;
};
int NObj::destroyed = 0;

class KObj : public fvObj {
public:
    static const uint32_t fpiTypeN = kTypeK;
    PERSISTENT_NEW(kTypeK)
    KObj() : value(11) {}
    explicit KObj(fvInternalObj tag) : fvObj(tag) {}
    int fvIsKindOf(unsigned int t) const override { return t == kTypeK || fvObj::fvIsKindOf(t); }
    unsigned int fvGetTypeN() const override { return kTypeK; }
    char name[8];
    int32_t value;
};

class GCObj : public fvObj {
public:
    static const uint32_t fpiTypeN = kTypeGC;
    PERSISTENT_NEW(kTypeGC)
    GCObj() {}
    explicit GCObj(fvInternalObj tag) : fvObj(tag) {}
    int fvIsKindOf(unsigned int t) const override { return t == kTypeGC || fvObj::fvIsKindOf(t); }
    unsigned int fvGetTypeN() const override { return kTypeGC; }
    int32_t value;
};

// Two-way to-many associations between NObj objects, both ends flagged to
// propagate (bits 30 and 31); only kDeleting's shape propagates deletes.
constexpr uint32_t kDeleting = 0xC4000E41u;
constexpr uint32_t kLocking = 0xC4000E42u;

void declareClasses() {
    static const bool once = [] {
        for (const auto &row : {std::make_pair(kDeleting, uint8_t(ftmAssocPropDelete)),
                                std::make_pair(kLocking, uint8_t(ftmAssocPropLock))}) {
            for (uint32_t number : {row.first, fpiInverseAssoc(row.first)}) {
                ftmAssocShape *a = ftmAddAssocEntry(number);
                a->is_bidirectional = 1;
                a->to_many = 1;
                a->prop_mode = row.second;
            }
        }
        ftmEntry *object = ftmFindEntry(fpiTypeObj);
        complete(kTypeN, {base(object), rec(ftmAtInt32)});
        complete(kTypeK, {base(object), rec(ftmAtArray | ftmAtInt8, nullptr, 8), rec(ftmAtInt32)});
        complete(kTypeGC, {base(object), rec(ftmAtInt32)});
        const NObj n(fvcInternalObj);
        ftmStealVtbls(kTypeN, &n);
        const KObj k(fvcInternalObj);
        ftmStealVtbls(kTypeK, &k);
        const GCObj g(fvcInternalObj);
        ftmStealVtbls(kTypeGC, &g);
        return true;
    }();
    (void)once;
}

// The offset of KObj's name in memory (the type manager's layout).
unsigned nameOffset() { return ftmFindEntry(kTypeK)->aligns[1].offset; }

// The key of KObj: its name, a string of at most 8 bytes.
fvKey nameKey(const char *text) { return fvKey{fvcKeyString, nameOffset(), 8, text}; }

// Frees a transient object made in place (a macro's fallback) as an
// application does, through the base class's delete.
__attribute__((noinline)) void discard(fvObj *object) { delete object; }

class Creation : public SystemDatabase {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SystemDatabase::SetUp());
        apitest::declareClasses();
        declareClasses();
        fciSetIsSMInit(1);
        session = fpiSessionDataGetFunction();
        ASSERT_NE(session, nullptr);
        database.setNumber(kSysDb);
        NObj::destroyed = 0;
    }
    void TearDown() override {
        fvException::_enabled = 0;
        SystemDatabase::TearDown();
    }

    std::vector<uint32_t> numbers() const {
        std::vector<uint32_t> n;
        for (const auto &s : signalled()) n.push_back(s.number);
        return n;
    }
    // The identifier of a persistent object (null for a transient one).
    static fvId idOf(const fvObj *object) { return object->fvThisId(); }
    static bool persistent(const void *object) { return fpiIsStorePers(object) != 0; }
    // A container of the system database made through the object manager.
    uint16_t newContainer(const char *name) {
        fomHandle nearH{};
        nearH.kind = fomHandleClosed;
        nearH.oid = fsmOID{kSysDb, 0, 0, 0};
        fomHandle h{};
        EXPECT_EQ(fomNewObj(fpiTypeContObj, &nearH, &h, 0, 0, 1, name), fomSuccess) << errors();
        const uint16_t oc = h.ocb != nullptr ? fomOCBOid(h.ocb).oc : 0;
        if (h.ocb != nullptr) fomCloseObj(&h, 0, om);
        return oc;
    }
    // Makes the pending records the default handler's and enables
    // exceptions, for the raising paths.
    void raiseErrors() {
        fehSessionData *errors = fehSessionDataGetFunction();
        savedHandler = errors->errorHandler;
        errors->errorHandler = fvDefErrorHandler;
        errors->count = 0;
        fvException::_enabled = 1;
    }
    void recordErrors() {
        fvException::_enabled = 0;
        fehSessionDataGetFunction()->errorHandler = savedHandler;
    }

    fpiSessionData *session = nullptr;
    fpiHandle<fvDBObj> database;
    fvErrorHandler savedHandler = nullptr;
};

// ---- Unplaced creation ---------------------------------------------------------------------

TEST_F(Creation, WithoutADefaultDatabaseAPlainNewIsTransientAndSignals146) {
    const uint16_t box = newContainer("box");
    for (bool withDefaultContainer : {false, true}) {
        signalled().clear();
        if (withDefaultContainer) session->defaultContHandle = fvId{kSysDb, box, 1, 0};
        NObj *n = new NObj(3);
        EXPECT_FALSE(persistent(n));
        EXPECT_EQ(n->fvDysoc(), nullptr);  // a transient header word
        EXPECT_EQ(n->value, 3);            // the constructor ran
        EXPECT_THAT(numbers(), ElementsAre(146));
        EXPECT_EQ(signalled()[0].text.rfind("new(<handle>): ", 0), 0u) << signalled()[0].text;
        delete n;  // heap memory of the kernel's allocator
    }
}

TEST_F(Creation, GarbageCollectionClassesGoToTheGCDatabaseWhenNoDefaultIsSet) {
    session->gcDBHandle.setNumber(kSysDb);
    GCObj *g = new GCObj;
    ASSERT_TRUE(persistent(g)) << errors();
    EXPECT_EQ(idOf(g).db, kSysDb);
    EXPECT_EQ(idOf(g).oc, fomDefaultContainer);
    EXPECT_THAT(numbers(), IsEmpty());
    // The same class near an explicit null handle gets no such help.
    GCObj *t = new (fvcNullHandle) GCObj;
    EXPECT_FALSE(persistent(t));
    EXPECT_THAT(numbers(), ElementsAre(146));
    delete t;
    // Without a garbage-collection database the database handle is refused.
    signalled().clear();
    session->gcDBHandle.nullify();
    GCObj *none = new GCObj;
    EXPECT_FALSE(persistent(none));
    EXPECT_THAT(numbers(), ElementsAre(39));
    delete none;
}

TEST_F(Creation, TheDefaultContainerTakesPrecedenceOverTheDefaultDatabase) {
    const uint16_t box = newContainer("box");
    session->defaultDBHandle.setNumber(kSysDb);
    NObj *inDefault = new NObj;
    ASSERT_TRUE(persistent(inDefault)) << errors();
    EXPECT_EQ(idOf(inDefault).oc, fomDefaultContainer);

    session->defaultContHandle = fvId{kSysDb, box, 1, 0};
    NObj *inBox = new NObj(5);
    ASSERT_TRUE(persistent(inBox)) << errors();
    EXPECT_EQ(idOf(inBox).oc, box);
    EXPECT_EQ(inBox->value, 5);
    EXPECT_THAT(numbers(), IsEmpty());

    // Returned open: a handle from the pointer takes the open reference
    // over; what the constructor wrote outlives the commit.
    const fvId id = idOf(inBox);
    {
        fpiHandle<NObj> h(inBox);
        EXPECT_EQ(apitest::openCount(inBox), 1);
        EXPECT_EQ(h.get_openMode(), 2);
    }
    ASSERT_NO_FATAL_FAILURE(commit());
    fpiHandle<NObj> again(id);
    ASSERT_NE(*again, nullptr) << errors();
    EXPECT_EQ(again->value, 5);
}

// ---- Clustering hints ------------------------------------------------------------------------

TEST_F(Creation, EachKindOfHintPlacesTheObjectOrIsRefused) {
    const uint16_t box = newContainer("box");
    NObj *anchor = new (database) NObj;
    ASSERT_TRUE(persistent(anchor)) << errors();
    const fvId anchorId = idOf(anchor);
    fpiHandle<fvObj> open(anchor);
    fpiHandle<fvObj> boxObject(fvId{kSysDb, box, 1, 0});

    fpiHandle<fvFDObj> fd;
    fd.setNumber(1);
    fpiHandle<fvAPObj> ap;
    ap.set_APID(1);
    fpiHandle<fvDBObj> notADatabase;
    notADatabase.setNumber(kSysDb);
    notADatabase.h.oid.oc = 3;
    fpiHandle<fvDBObj> databaseZero;
    fpiHandle<fvObj> pageZero(fvId{kSysDb, box, 0, 0});
    fpiHandle<fvObj> nullObject;
    fpiHandle<fvObj> oddKind;
    oddKind.h.kind = 7;
    oddKind.h.oid = fsmOID{kSysDb, box, 1, 0};
    fpiHandle<fvObj> onlyDatabase(fvId{kSysDb, 0, 0, 0});  // becomes a database handle

    // A null hint (kind 0 without pointers, any other kind with a null
    // identifier) gives the transient fallback and 146; a refused one
    // gives null and its record.
    enum Outcome { placed, refused, fallback };
    struct Case {
        const char *what;
        const fvHandleBase *hint;
        Outcome outcome;
        uint32_t error;      // the refusal's record
        uint16_t container;  // where a placed object goes
    } cases[] = {
        {"database", &database, placed, 0, fomDefaultContainer},
        {"identifier with only the database", &onlyDatabase, placed, 0, fomDefaultContainer},
        {"open object", &open, placed, 0, anchorId.oc},
        {"identifier", &boxObject, placed, 0, box},
        {"federation", &fd, refused, 53, 0},
        {"partition", &ap, refused, 320, 0},
        {"database with a container number", &notADatabase, refused, 39, 0},
        {"identifier with page 0", &pageZero, refused, 906, 0},
        {"kind 7", &oddKind, refused, 54, 0},
        {"null object handle", &nullObject, fallback, 146, 0},
        {"database 0", &databaseZero, fallback, 146, 0},
    };
    EXPECT_EQ(onlyDatabase.kind(), fpiKindDB);
    for (const Case &c : cases) {
        signalled().clear();
        void *memory = fpiNewObj(kTypeN, sizeof(NObj), *c.hint);
        switch (c.outcome) {
        case placed: {
            ASSERT_NE(memory, nullptr) << c.what << errors();
            auto *n = ::new (memory) NObj;
            EXPECT_EQ(idOf(n).db, kSysDb) << c.what;
            EXPECT_EQ(idOf(n).oc, c.container) << c.what;
            EXPECT_THAT(numbers(), IsEmpty()) << c.what;
            break;
        }
        case fallback:
            ASSERT_NE(memory, nullptr) << c.what;
            EXPECT_FALSE(persistent(memory)) << c.what;
            EXPECT_THAT(numbers(), ElementsAre(c.error)) << c.what;
            fosFree(memory);
            break;
        case refused: {
            EXPECT_EQ(memory, nullptr) << c.what;
            EXPECT_THAT(numbers(), ElementsAre(c.error)) << c.what;
            // operator new never gives null: the refused hint yields a
            // transient object.
            signalled().clear();
            NObj *t = new (*c.hint) NObj;
            EXPECT_FALSE(persistent(t)) << c.what;
            EXPECT_THAT(numbers(), ElementsAre(c.error)) << c.what;
            delete t;
            break;
        }
        }
    }
    // The object near the open object is on a page of its container.
    NObj *near = new (anchor) NObj;
    EXPECT_EQ(idOf(near).oc, anchorId.oc);
    // Near a transient object: a transient object, without a message.
    signalled().clear();
    NObj stack;
    NObj *t = new (&stack) NObj;
    EXPECT_FALSE(persistent(t));
    EXPECT_THAT(numbers(), IsEmpty());
    delete t;
    // Through an identifier: a temporary handle of it.
    NObj *byId = new (fvId{kSysDb, box, 1, 0}) NObj;
    EXPECT_EQ(idOf(byId).oc, box);
}

TEST_F(Creation, ARefusedHintIsRaisedBeforeAnyMemoryIsTaken) {
    fpiHandle<fvFDObj> fd;
    fd.setNumber(1);
    const uint32_t before = fomGetWS()->stats[fomStatObjectsCreated];
    raiseErrors();
    EXPECT_THROW(new (fd) NObj, fvException);
    // The null hint's 146 is raised too (no default database).
    EXPECT_THROW(new NObj, fvException);
    recordErrors();
    // The sanitizer's leak check would see a fallback taken before the
    // raise; the object manager made nothing.
    EXPECT_EQ(fomGetWS()->stats[fomStatObjectsCreated], before);
}

// ---- Containers ---------------------------------------------------------------------------------

TEST_F(Creation, ContainerParametersArePassedOnAndTooManyPagesAreRefused) {
    // A named container of five pages and 20 percent growth.
    fvContObj *named = new ("parts", 0, 5, 20, database) fvContObj;
    ASSERT_TRUE(persistent(named)) << errors();
    fpiHandle<fvContObj> c(named);
    EXPECT_STREQ(c.name(), "parts");
    EXPECT_EQ(c.nPage(), 5);
    EXPECT_EQ(c.percentGrow(), 20);
    EXPECT_NE(c.id().oc, fomDefaultContainer);
    // An empty name makes an unnamed container.
    fvContObj *unnamed = new ("", 1, 0, 0, database) fvContObj;
    ASSERT_TRUE(persistent(unnamed)) << errors();
    fpiHandle<fvContObj> u(unnamed);
    EXPECT_EQ(u.name(), nullptr);
    EXPECT_NE(u.id().oc, c.id().oc);
    EXPECT_THAT(numbers(), IsEmpty());

    // 65536 initial pages: 8 with its text, no container made.
    const uint64_t before = fomGetWS()->stats[fomStatObjectsCreated];
    EXPECT_EQ(fpiNewContObj(fpiTypeContObj, sizeof(fvContObj), "big", 1, 65536, 0, database),
              nullptr);
    ASSERT_THAT(numbers(), ElementsAre(8));
    EXPECT_NE(signalled()[0].text.find("initial pages requested for the new container (65536)"),
              std::string::npos)
        << signalled()[0].text;
    EXPECT_EQ(fomGetWS()->stats[fomStatObjectsCreated], before);
    fpiHandle<fvContObj> big;
    EXPECT_EQ(big.exist(database, "big"), 0);
    // The container forms have no null-hint fallback: a null database
    // handle is refused by the hint check.
    signalled().clear();
    fpiHandle<fvDBObj> none;
    EXPECT_EQ(fpiNewContObj(fpiTypeContObj, sizeof(fvContObj), "x", 1, 0, 0, none), nullptr);
    EXPECT_THAT(numbers(), ElementsAre(39));
}

// ---- The creation macros ---------------------------------------------------------------------

TEST_F(Creation, TheMacrosHandTheNewObjectOverThroughTheHandleStack) {
    fpiHandle<fvContObj> c;
    fvContObj *made = fvNewCont(fvContObj, c, database, "macro", 1, 0, 0);
    ASSERT_TRUE(persistent(made)) << errors();
    EXPECT_TRUE(c.isOpen());
    EXPECT_TRUE(c.isLinked());
    EXPECT_EQ(*c, made);
    EXPECT_EQ(apitest::openCount(made), 1);  // the handle's one reference
    EXPECT_EQ(session->hanStack->top, session->hanStack->base);

    // A class that is no container class: 150 with its name, a transient
    // object and a null handle.
    fpiHandle<fvObj> n;
    NObj *t = fvNewCont(NObj, n, database, "no", 1, 0, 0, 9);
    EXPECT_FALSE(persistent(t));
    EXPECT_EQ(t->value, 9);
    EXPECT_TRUE(n.isNullHandle());
    ASSERT_THAT(numbers(), ElementsAre(150));
    EXPECT_NE(signalled()[0].text.find('"' + std::string(ftmGetTypeName(kTypeN)) + '"'),
              std::string::npos)
        << signalled()[0].text;
    discard(t);
    EXPECT_EQ(session->hanStack->top, session->hanStack->base);

    // Several containers at once: the first number, the others after it;
    // each then gets its container object.
    signalled().clear();
    const unsigned first = fvNewConts(fvContObj, database, 3, 1, 0, 0);
    ASSERT_NE(first, 0u) << errors();
    for (unsigned oc = first; oc < first + 3; ++oc) {
        fpiHandle<fvObj> object;
        void *memory = fpiNewContObjObj(fpiTypeContObj, object, oc, database);
        ASSERT_NE(memory, nullptr) << oc << errors();
        ::new (memory) fvContObj;
        EXPECT_TRUE(object.isOpen());
        EXPECT_EQ(object.id().oc, oc);
        EXPECT_EQ(fomOCBOid(object.h.ocb).db, kSysDb);
    }
    EXPECT_THAT(numbers(), IsEmpty());
    fpiHandle<fvFDObj> fd;
    fd.setNumber(1);
    signalled().clear();
    EXPECT_EQ(fvNewConts(fvContObj, fd, 3, 1, 0, 0), 0u);
    EXPECT_THAT(numbers(), ElementsAre(53));
}

TEST_F(Creation, WithTheHandleStackFullTheResultTakesTheObjectOver) {
    std::vector<fpiHanStackEntry *> pushed;
    while (fpiHanStackEntry *e = fpiHanStackPush()) pushed.push_back(e);
    EXPECT_EQ(pushed.size(), size_t(fpiHanStackEntries));
    fpiHandle<fvContObj> c;
    fvContObj *made = fvNewCont(fvContObj, c, database, "full", 1, 0, 0);
    ASSERT_TRUE(persistent(made)) << errors();
    EXPECT_TRUE(c.isOpen());
    EXPECT_EQ(*c, made);
    EXPECT_EQ(apitest::openCount(made), 1);
    fpiHandle<fvObj> unused;
    while (!pushed.empty()) {
        fpiHanStackPop(pushed.back(), unused, nullptr);
        pushed.pop_back();
    }
    EXPECT_EQ(session->hanStack->top, session->hanStack->base);
}

// A keyed class whose constructor creates another keyed object through a
// macro: the inner creation uses the entry above the outer one.
class Nest : public fvObj {
public:
    static const uint32_t fpiTypeN = kTypeNest;
    PERSISTENT_NEW(kTypeNest)
    Nest() : value(1) {
        fpiHandle<fvObj> h;
        inner = fvNewKey(KObj, h, scope, nameKey("inner"));
        innerOpen = h.isOpen();
    }
    explicit Nest(fvInternalObj tag) : fvObj(tag) {}
    int fvIsKindOf(unsigned int t) const override { return t == kTypeNest || fvObj::fvIsKindOf(t); }
    unsigned int fvGetTypeN() const override { return kTypeNest; }
    char name[8];
    int32_t value;
    static fpiHandle<fvDBObj> scope;
    static KObj *inner;
    static bool innerOpen;
};
fpiHandle<fvDBObj> Nest::scope;
KObj *Nest::inner = nullptr;
bool Nest::innerOpen = false;

TEST_F(Creation, KeyedObjectsPadTheirStringKeysAndRefuseLongerOnes) {
    struct Case {
        const char *key;
        uint32_t error;
        const char stored[8];
    } cases[] = {
        {"ABCDEFGH", 0, {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}},  // exactly the key size
        {"AB", 0, {'A', 'B', 0, 0, 0, 0, 0, 0}},                    // zero-padded
        {"ABCDEFGHI", 71, {}},                                      // one byte longer
    };
    for (const Case &c : cases) {
        signalled().clear();
        memset(session->keyBuffer, 'Q', sizeof session->keyBuffer);
        fpiHandle<fvObj> h;
        KObj *k = fvNewKey(KObj, h, database, nameKey(c.key));
        if (c.error != 0) {
            EXPECT_FALSE(persistent(k)) << c.key;
            EXPECT_TRUE(h.isNullHandle()) << c.key;
            EXPECT_THAT(numbers(), ElementsAre(c.error)) << c.key;
            EXPECT_EQ(session->keyBuffer[0], 'Q') << "nothing copied for " << c.key;
            discard(k);
            continue;
        }
        ASSERT_TRUE(persistent(k)) << c.key << errors();
        EXPECT_TRUE(h.isOpen());
        EXPECT_EQ(memcmp(k->name, c.stored, 8), 0) << c.key;
        EXPECT_EQ(k->value, 11);
        // The key finds it.
        fpiHandle<fvObj> found;
        ASSERT_EQ(fpiLookupObj(kTypeK, found, database, nameKey(c.key), fvcRead), 1) << errors();
        EXPECT_TRUE(found == h);
    }
    // A key size the session's key buffer cannot hold: 71 before any copy.
    signalled().clear();
    std::string huge(2000, 'x');
    fpiHandle<fvObj> out;
    EXPECT_EQ(fpiNewKeyObj(kTypeK, out, database,
                           fvKey{fvcKeyString, nameOffset(), 1500, huge.c_str()}),
              0);
    EXPECT_THAT(numbers(), ElementsAre(71));

    // Scopes and classes that cannot hold keyed objects.
    fpiHandle<fvFDObj> fd;
    fd.setNumber(1);
    fpiHandle<fvAPObj> ap;
    ap.set_APID(1);
    fpiHandle<fvObj> oddKind;
    oddKind.h.kind = 9;
    struct Refusal {
        const fvHandleBase *scope;
        unsigned typeN;
        unsigned keyType;
        uint32_t error;
    } refusals[] = {
        {&fd, kTypeK, fvcKeyString, 72},
        {&ap, kTypeK, fvcKeyString, 321},
        {&oddKind, kTypeK, fvcKeyString, 73},
        {&database, kTypeK, 8, 911},
        {&database, fpiTypeDBObj, fvcKeyString, 77},
        {&database, fpiTypeFDObj, fvcKeyString, 77},
    };
    for (const Refusal &r : refusals) {
        signalled().clear();
        fvKey key = nameKey("k");
        key.type = r.keyType;
        void *memory = fpiNewKeyForMacro(sizeof(KObj), r.typeN, *r.scope, key);
        EXPECT_FALSE(persistent(memory));
        EXPECT_THAT(numbers(), ElementsAre(r.error));
        fosFree(memory);
    }

    // A creation inside a constructor's creation.
    signalled().clear();
    static const bool once = [] {
        complete(kTypeNest, {base(ftmFindEntry(fpiTypeObj)),
                             rec(ftmAtArray | ftmAtInt8, nullptr, 8), rec(ftmAtInt32)});
        const Nest sample(fvcInternalObj);
        ftmStealVtbls(kTypeNest, &sample);
        return true;
    }();
    (void)once;
    Nest::scope.setNumber(kSysDb);
    fpiHandle<fvObj> outer;
    Nest *nest = fvNewKey(Nest, outer, database, nameKey("outer"));
    ASSERT_TRUE(persistent(nest)) << errors();
    ASSERT_TRUE(persistent(Nest::inner)) << errors();
    EXPECT_TRUE(Nest::innerOpen);
    EXPECT_EQ(*outer, static_cast<fvObj *>(nest));
    EXPECT_NE(static_cast<fvObj *>(Nest::inner), static_cast<fvObj *>(nest));
    EXPECT_EQ(session->hanStack->top, session->hanStack->base);
}

// ---- Deletion ---------------------------------------------------------------------------------

TEST_F(Creation, DeleteRefusesNullAndInvalidNumberedHandles) {
    fpiHandle<fvObj> null;
    raiseErrors();
    // A warning: 0, nothing raised.
    int r = -1;
    EXPECT_NO_THROW(r = fvDelete(null));
    EXPECT_EQ(r, 0);
    EXPECT_NO_THROW(r = fvDeleteNoProp(null));
    EXPECT_EQ(r, 0);
    recordErrors();
    // Federation, database and partition handles of number 0 are not
    // valid.
    fpiHandle<fvFDObj> fd;
    fpiHandle<fvDBObj> noDatabase;
    fpiHandle<fvAPObj> ap;
    signalled().clear();
    EXPECT_EQ(fvDelete(null), 0);
    EXPECT_EQ(fvDeleteNoProp(null), 0);
    EXPECT_EQ(fvDelete(fd), 0);
    EXPECT_EQ(fvDelete(noDatabase), 0);
    EXPECT_EQ(fvDelete(ap), 0);
    EXPECT_EQ(fvDeleteNoProp(database), 0);
    fpiHandle<fvObj> dbAsObject(fvId{kSysDb, 0, 0, 0});
    EXPECT_EQ(fvDeleteNoProp(dbAsObject), 0);
    // A database handle with a container number names no database.
    fpiHandle<fvObj> notADatabase(fvId{kSysDb, 0, 0, 0});
    notADatabase.h.oid.oc = 2;
    EXPECT_EQ(fvDelete(notADatabase), 0);
    EXPECT_TRUE(database.isValidDB());
    EXPECT_THAT(numbers(), ElementsAre(56, 61, 23, 39, 303, 66, 66, 39));
    EXPECT_EQ(signalled()[0].level, fvErrorLevelWarning);
    EXPECT_EQ(signalled()[1].level, fvErrorLevelWarning);
    EXPECT_EQ(signalled()[0].text.rfind("fvDelete(): ", 0), 0u) << signalled()[0].text;
    EXPECT_EQ(signalled()[1].text.rfind("fvDeleteNoProp(): ", 0), 0u) << signalled()[1].text;
}

TEST_F(Creation, DeleteRunsTheDestructorAndClearsTheSessionsHandles) {
    for (bool withPropagation : {true, false}) {
        NObj *n = new (database) NObj;
        ASSERT_TRUE(persistent(n)) << errors();
        const fvId id = idOf(n);
        fpiHandle<NObj> h(n);
        fpiHandle<NObj> other(h);
        NObj::destroyed = 0;
        EXPECT_EQ(withPropagation ? fvDelete(h) : fvDeleteNoProp(h), 1) << errors();
        EXPECT_EQ(NObj::destroyed, 1);
        EXPECT_FALSE(h.isOpen());
        EXPECT_FALSE(other.isOpen());
        fpiHandle<fvObj> gone(id);
        EXPECT_EQ(gone.isValid(), 0);
    }
    // By identifier: opened for update first.
    NObj *n = new (database) NObj;
    fpiHandle<fvObj> byId(idOf(n));
    fpiHandle<fvObj>(n).close();
    EXPECT_EQ(fvDelete(byId), 1) << errors();
    EXPECT_THAT(numbers(), IsEmpty());
}

TEST_F(Creation, DeleteFollowsAssociationsThatPropagateDeletes) {
    NObj *a = new (database) NObj(1);
    NObj *b = new (database) NObj(2);
    NObj *c = new (database) NObj(3);
    ASSERT_TRUE(persistent(a) && persistent(b) && persistent(c)) << errors();
    fpiHandle<fvObj> ha(a), hb(b), hc(c);
    ASSERT_EQ(fpiAddAssoc(a->fvDysoc(), hb, kDeleting, 0), 1) << errors();
    ASSERT_EQ(fpiAddAssoc(a->fvDysoc(), hc, kLocking, 0), 1) << errors();
    const fvId idA = idOf(a), idB = idOf(b), idC = idOf(c);
    ha.close();
    hb.close();
    hc.close();
    ASSERT_NO_FATAL_FAILURE(commit());
    NObj::destroyed = 0;
    fpiHandle<fvObj> start(idA), reached(idB);
    ASSERT_EQ(reached.open(fvcRead), 1) << errors() << signalled().size();
    EXPECT_EQ(fvDelete(start), 1) << errors();
    // B went with A, its destructor run and the session's handle on it
    // cleared; C, reached only by lock propagation, stays without A's link.
    EXPECT_EQ(NObj::destroyed, 2);
    EXPECT_FALSE(reached.isOpen());
    EXPECT_EQ(fpiHandle<fvObj>(idB).isValid(), 0);
    fpiHandle<fvObj> kept(idC);
    ASSERT_EQ(kept.isValid(), 1);
    EXPECT_EQ(fpiExistAssoc((*kept)->fvDysoc(), fpiInverseAssoc(kLocking), fpiHandle<fvObj>()), 0);
}

TEST_F(Creation, DeletingAContainerObjectDeletesTheContainer) {
    fvContObj *made = new ("doomed", 1, 0, 0, database) fvContObj;
    ASSERT_TRUE(persistent(made)) << errors();
    fpiHandle<fvContObj> c(made);
    const uint16_t oc = c.id().oc;
    EXPECT_EQ(fvDelete(c), 1) << errors();
    EXPECT_TRUE(c.isNullHandle());
    ASSERT_NO_FATAL_FAILURE(commit());
    fpiHandle<fvContObj> gone;
    EXPECT_EQ(gone.exist(database, "doomed"), 0);
    fomHandle h{};
    EXPECT_NE(fomOpenCObjById(&h, kSysDb, oc, fomOpenRead), fomSuccess);
}

TEST_F(Creation, AFailedDeleteLeavesTheVirtualTableInPlace) {
    NObj *n = new (database) NObj(4);
    ASSERT_TRUE(persistent(n)) << errors();
    fpiHandle<NObj> h(n);
    void *vptr = nullptr;
    memcpy(&vptr, n, sizeof vptr);
    // The index upkeep of the deletion fails: the session knows an index of
    // the class in the object's container that cannot be opened. The object
    // manager changes nothing and the delete fails after the destructor
    // ran.
    const fvId id = h.id();
    const fsmOID broken{id.db, id.oc, 9999, 1};
    ASSERT_EQ(fimAddHashEntry(kTypeN, &broken, fimScopeContainer), fimSuccess);
    fimMarkContainersIndexesFound(id.db, id.oc);
    fimMarkContainersIndexesFound(id.db, 0);
    fimMarkContainersIndexesFound(1, 0);
    for (bool withPropagation : {true, false}) {
        NObj::destroyed = 0;
        EXPECT_EQ(withPropagation ? fvDelete(h) : fvDeleteNoProp(h), 0);
        EXPECT_EQ(NObj::destroyed, 1);
        void *after = nullptr;
        memcpy(&after, n, sizeof after);
        EXPECT_EQ(after, vptr);
        ASSERT_TRUE(h.isOpen());
        EXPECT_EQ(h->fvGetTypeN(), kTypeN);  // usable through its own table
        EXPECT_EQ(h->value, 4);
    }
    ASSERT_EQ(fimDeleteHashEntry(kTypeN, &broken, fimScopeContainer), fimSuccess);
    EXPECT_EQ(fvDelete(h), 1) << errors();
}

}  // namespace
