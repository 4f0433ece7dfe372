// Objects in memory: creating objects, activating stored ones into
// converted copies, opening, update mode, keyed objects and closing, on
// real pages of a database file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "objmem_fixture.h"
#include "objects/fom_debug.h"
#include "storage/base/fsm_debug.h"
#include "storage/pages/fsm_verify.h"
#include "storage/containers/fsm_cont.h"
#include "storage/objects/fsm_iter.h"
#include "storage/objects/fsm_key.h"
#include "storage/containers/fsm_ocset.h"

namespace {

using namespace objmem;
using ::testing::ElementsAre;

// The object manager registers before any test session is made.
const bool started = [] {
    fehProcessInit();
    fomProcessInit();
    return true;
}();

// The values of the fixture object of class A.
constexpr int16_t kS = -12345;
constexpr int32_t kI = 0x12345678;
constexpr int64_t kL = 0x0123456789ABCDEFll;
constexpr double kD = 3.25;
constexpr uint32_t kP = 0xDEADBEEFu;
const int16_t kElements[3] = {7, -8, 9};

// Stored forms of the fixture, little-endian (type 23) or big-endian
// (type 3, whose layout of class A has the same offsets).
struct Fixture {
    fsmOID varray, assocs, object;
    uint16_t page;
};

class Objects : public ObjMem {
protected:
    // A varray of three int16, an association array with two entries and
    // an object of class A naming both, all on a page of their own. The
    // object's padding bytes (between its int16 and its int32) hold
    // `padding`, as another writer may leave them.
    Fixture putFixture(bool bigEndian = false, uint8_t padding = 0) {
        auto w16 = [&](std::vector<uint8_t> &b, size_t at, uint16_t v) {
            bigEndian ? putBE(b, at, v) : put(b, at, v);
        };
        auto w32 = [&](std::vector<uint8_t> &b, size_t at, uint32_t v) {
            bigEndian ? putBE(b, at, v) : put(b, at, v);
        };
        auto w64 = [&](std::vector<uint8_t> &b, size_t at, uint64_t v) {
            bigEndian ? putBE(b, at, v) : put(b, at, v);
        };
        Fixture f{};
        std::vector<uint8_t> v(10, 0);  // 4 + 3 x 2
        w32(v, 0, 3);
        for (int k = 0; k < 3; ++k) w16(v, 4 + 2 * k, uint16_t(kElements[k]));
        f.varray = putSlot(fomVarrayKind, v, 0, true);
        f.page = f.varray.page;
        std::vector<uint8_t> a(8 + 6 * 12, 0);
        w32(a, 0, 2);
        w32(a, 4, 6);
        const fsmOID targets[2] = {{5, 2, 9, 1}, {6, 3, 4, 2}};
        const uint32_t numbers[2] = {kAssoc, kOneWay};
        for (int k = 0; k < 2; ++k) {
            w32(a, 8 + 12 * k, numbers[k]);
            w16(a, 12 + 12 * k, targets[k].db);
            w16(a, 14 + 12 * k, targets[k].oc);
            w16(a, 16 + 12 * k, targets[k].page);
            w16(a, 18 + 12 * k, targets[k].slot);
        }
        f.assocs = putSlot(fomVarrayKind, a, f.page);
        std::vector<uint8_t> o(cls.a->shape.size, 0);
        w32(o, a23::typeWord, kTypeA);
        w16(o, a23::assocs, f.assocs.page);
        w16(o, a23::assocs + 2, f.assocs.slot);
        w16(o, a23::s, uint16_t(kS));
        o[a23::s + 2] = o[a23::s + 3] = padding;
        w32(o, a23::i, uint32_t(kI));
        w64(o, a23::l, uint64_t(kL));
        uint64_t bits;
        memcpy(&bits, &kD, sizeof bits);
        w64(o, a23::d, bits);
        w32(o, a23::p, kP);
        w16(o, a23::v, f.varray.page);
        w16(o, a23::v + 2, f.varray.slot);
        f.object = putSlot(0, o, f.page);
        EXPECT_EQ(f.object.page, f.page);
        EXPECT_EQ(f.assocs.page, f.page);
        if (bigEndian) bufferOf(f.object)->pgp[0] = 3;
        return f;
    }

    // Every member of the fixture object, read in memory through the type
    // manager's local offsets.
    void expectFixtureValues(const fomHandle &h) {
        const ftmEntry *a = cls.a;
        const void *m = h.data;
        EXPECT_EQ(get<uintptr_t>(m, 0), reinterpret_cast<uintptr_t>(vtableOf(kTypeA)));
        EXPECT_EQ(get<int16_t>(m, local(a, aS)), kS);
        EXPECT_EQ(get<int32_t>(m, local(a, aI)), kI);
        EXPECT_EQ(get<int64_t>(m, local(a, aL)), kL);
        EXPECT_EQ(get<double>(m, local(a, aD)), kD);
        // A stored pointer moves its low 4 bytes into a zeroed word.
        EXPECT_EQ(get<uint64_t>(m, local(a, aP)), uint64_t(kP));

        fomVCB *v = fomVcbN(h.ocb, 1);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->handle.slot, fomVarrayNotOpen);
        ASSERT_EQ(fomOpenVar(v, om), fomSuccess);
        EXPECT_EQ(get<uint32_t>(v->handle.pObject, 0), 3u);
        const void *head = ftmGetVArrayHead(v);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(get<int16_t>(head, 2 * k), kElements[k]);

        fomVCB *assocs = fomVcbN(h.ocb, 0);
        ASSERT_EQ(fomOpenVar(assocs, om), fomSuccess);
        const void *ab = assocs->handle.pObject;
        EXPECT_EQ(get<uint32_t>(ab, 0), 2u);
        EXPECT_EQ(get<uint32_t>(ab, 4), 6u);
        EXPECT_EQ(get<uint32_t>(ab, 8), kAssoc);
        EXPECT_EQ(get<uint16_t>(ab, 12), 5);
        EXPECT_EQ(get<uint16_t>(ab, 18), 1);
        EXPECT_EQ(get<uint32_t>(ab, 20), kOneWay);
        EXPECT_EQ(get<uint16_t>(ab, 28), 4);
        fomHandle target = closed(fsmOID{6, 3, 4, 2});
        uint32_t exists = 9;
        EXPECT_EQ(fomAssocObjExists(kOneWay, assocs, &target, &exists), fomSuccess);
        EXPECT_EQ(exists, 1u);
    }
};

// ---- Layouts ----------------------------------------------------------------------------

TEST_F(Objects, TestClassesHaveTheirStoredAndMemoryLayouts) {
    EXPECT_EQ(cls.a->shape.size, 40u);
    EXPECT_EQ(cls.a->local_size, 56u);
    EXPECT_EQ(cls.b->shape.size, 40u);
    EXPECT_EQ(cls.b->local_size, 48u);
    // Memory offsets and the stored offsets on type 23 they map to.
    const struct {
        const ftmEntry *entry;
        int member;
        uint32_t local, stored;
    } cases[] = {
        {cls.a, aS, 16, a23::s}, {cls.a, aI, 20, a23::i}, {cls.a, aL, 24, a23::l},
        {cls.a, aD, 32, a23::d}, {cls.a, aP, 40, a23::p}, {cls.a, aV, 48, a23::v},
        {cls.b, bC, 16, b23::c}, {cls.b, bD, 24, b23::d}, {cls.b, bArr, 32, b23::arr},
        {cls.b, bW, 40, b23::w},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(local(c.entry, c.member), c.local) << c.entry->typeN << "/" << c.member;
        uint32_t stored = 0;
        EXPECT_EQ(ftmStoredOffset(c.entry->typeN, c.local, fsmLocalMachType, &stored), ftmOK);
        EXPECT_EQ(stored, c.stored) << c.entry->typeN << "/" << c.member;
    }
    // The second element of B's array, the association array word, and
    // places no value starts at: the virtual-table word, a value's inside.
    uint32_t stored = 0;
    EXPECT_EQ(ftmStoredOffset(kTypeB, 34, fsmLocalMachType, &stored), ftmOK);
    EXPECT_EQ(stored, b23::arr + 2);
    EXPECT_EQ(ftmStoredOffset(kTypeA, ftmDefaultVarrayOffset, fsmLocalMachType, &stored), ftmOK);
    EXPECT_EQ(stored, a23::assocs);
    EXPECT_EQ(ftmStoredOffset(kTypeA, 0, fsmLocalMachType, &stored), 0);
    EXPECT_EQ(ftmStoredOffset(kTypeA, 22, fsmLocalMachType, &stored), 0);
}

// ---- Reading stored objects ---------------------------------------------------------------

TEST_F(Objects, AType23PageOpensWithEveryMemberAndClosesBackToItsBytes) {
    const Fixture f = putFixture();
    const std::vector<uint8_t> fixture = pageBytes(f.page);

    fomHandle h = closed(f.object);
    ASSERT_EQ(fomOpenObj(&h, fomOpenRead, 0, om), fomSuccess);
    EXPECT_EQ(h.kind, 0);
    EXPECT_EQ(fomOCBMode(h.ocb), fomOpenRead);
    EXPECT_EQ(fomObjOCB(h.data), h.ocb);
    EXPECT_EQ(om->stats[fomStatObjectsOpened], 1u);
    // The copy's address is in the first 8 bytes of the object's place.
    EXPECT_EQ(fsmGetCopyAddress(fsmGetOnPageLocation(&h.ocb->handle)), h.data);
    ASSERT_NO_FATAL_FAILURE(expectFixtureValues(h));

    ASSERT_EQ(fomCloseObj(&h, 0, om), fomSuccess);
    EXPECT_EQ(h.kind, fomHandleClosed);
    EXPECT_EQ(bufferOf(f.object)->pOCB, nullptr);
    EXPECT_EQ(bufferOf(f.object)->pVCB, nullptr);
    EXPECT_EQ(copyBlocksInUse(), 0);
    EXPECT_EQ(pageBytes(f.page), fixture);
    EXPECT_TRUE(numbers().empty());
}

TEST_F(Objects, ABigEndianPageConvertsOnOpenAndBackByteForByte) {
    const Fixture f = putFixture(true);
    const std::vector<uint8_t> fixture = pageBytes(f.page);
    fomHandle h = closed(f.object);
    ASSERT_EQ(fomOpenObj(&h, fomOpenUpdate, 0, om), fomSuccess);
    ASSERT_NO_FATAL_FAILURE(expectFixtureValues(h));
    // Opened for update and unchanged: shut-down writes the same bytes.
    ASSERT_EQ(fomCloseObj(&h, 0, om), fomSuccess);
    EXPECT_EQ(pageBytes(f.page), fixture);
}

// Copying an object out changes only the first 8 bytes of its place (the
// copy's address); closing an object only read puts them back and converts
// nothing, so even bytes a conversion would not give back (padding another
// writer left) stay as they were, in either byte order.
TEST_F(Objects, AnObjectOnlyReadAndClosedLeavesItsPageByteForByte) {
    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian page" : "type-23 page");
        const Fixture f = putFixture(bigEndian, 0xA5);
        const std::vector<uint8_t> before = pageBytes(f.page);
        fomHandle h = closed(f.object);
        ASSERT_EQ(fomOpenObj(&h, fomOpenRead, 0, om), fomSuccess);
        ASSERT_NO_FATAL_FAILURE(expectFixtureValues(h));
        ASSERT_EQ(fomCloseObj(&h, 0, om), fomSuccess);
        EXPECT_EQ(pageBytes(f.page), before);
        EXPECT_EQ(copyBlocksInUse(), 0);
    }
}

// Type 23 has the memory's byte order, so its objects are activated by
// block moves; a big-endian page runs the conversion program. Both give
// the same object in memory (the varray words, which hold control blocks,
// aside).
TEST_F(Objects, MovedAndConvertedActivationsGiveTheSameObject) {
    ASSERT_NE(ftmSelectConvProg(cls.a, 23, ftmLocalMachType)->moves, nullptr);
    ASSERT_EQ(ftmSelectConvProg(cls.a, 3, ftmLocalMachType)->moves, nullptr);
    std::vector<uint8_t> copies[2];
    for (const bool bigEndian : {false, true}) {
        const Fixture f = putFixture(bigEndian);
        fomHandle h = closed(f.object);
        ASSERT_EQ(fomOpenObj(&h, fomOpenRead, 0, om), fomSuccess);
        std::vector<uint8_t> &copy = copies[bigEndian ? 1 : 0];
        const uint8_t *bytes = static_cast<const uint8_t *>(h.data);
        copy.assign(bytes, bytes + cls.a->local_size);
        for (uint32_t n = 0; n < cls.a->shape.nVArray; ++n)
            memset(&copy[cls.a->shape.offset[n]], 0, sizeof(void *));
        ASSERT_EQ(fomCloseObj(&h, 0, om), fomSuccess);
    }
    EXPECT_EQ(copies[0], copies[1]);
    EXPECT_EQ(get<int64_t>(copies[0].data(), local(cls.a, aL)), kL);
}

// The verifier's check of an object reads its class number in the byte
// order of the object's page: the objects of a big-endian page are named
// with their class and stored size and pass.
TEST_F(Objects, TheVerifierNamesTheClassOfObjectsOfABigEndianPage) {
    const fsmObjChecker previous = fsmDebugChecker();
    fsmDebugInit(nullptr, fomDebugVerifyObj);
    const Fixture f = putFixture(true);
    FILE *out = tmpfile();
    ASSERT_NE(out, nullptr);
    FILE *trace = fsmDebugSwapTraceFile(out);
    const fsmResult verified = fsmDebugVerifyPage(bufferOf(f.object), nullptr);
    fsmDebugDumpPage(out, bufferOf(f.object), nullptr, fsmDumpPageLevelAll);
    fsmDebugSwapTraceFile(trace);
    fsmDebugInit(nullptr, previous);
    std::string text(size_t(ftell(out)), '\0');
    rewind(out);
    ASSERT_EQ(fread(&text[0], 1, text.size(), out), text.size());
    fclose(out);
    EXPECT_EQ(verified, fsmOK) << text;
    const std::string named = ", type " + std::to_string(kTypeA) + " (" +
                              ftmGetTypeName(kTypeA) + "), size " +
                              std::to_string(cls.a->shape.size);
    EXPECT_NE(text.find(named), std::string::npos) << text;
    EXPECT_EQ(text.find("invalid"), std::string::npos) << text;
}

TEST_F(Objects, ReopeningUsesTheActiveObjectAndCountsMultipleOpens) {
    const Fixture f = putFixture();
    fomHandle first = closed(f.object), second = closed(f.object);
    ASSERT_EQ(fomOpenObj(&first, fomOpenRead, 0, om), fomSuccess);
    get<int16_t>(first.data, 0);
    // A change in memory shows that the second open does not convert again.
    memcpy(static_cast<uint8_t *>(first.data) + local(cls.a, aI), "\x01\x00\x00\x00", 4);
    ASSERT_EQ(fomOpenObj(&second, fomOpenRead, 0, om), fomSuccess);
    EXPECT_EQ(second.ocb, first.ocb);
    EXPECT_EQ(get<int32_t>(second.data, local(cls.a, aI)), 1);
    EXPECT_EQ(first.ocb->handle.openCount, 2);
    EXPECT_EQ(om->stats[fomStatMultipleOpens], 1u);
    EXPECT_EQ(bufferOf(f.object)->pinCount, 1);  // one pin for the object

    // An open handle opened again counts (the caller closes each copy of
    // it); fomOpenObj1 does not count.
    fomHandle copyOfFirst = first;
    ASSERT_EQ(fomOpenObj(&first, fomOpenRead, 0, om), fomSuccess);
    EXPECT_EQ(first.ocb->handle.openCount, 3);
    ASSERT_EQ(fomOpenObj1(&first, fomOpenUpdate, 0, om), fomSuccess);
    EXPECT_EQ(first.ocb->handle.openCount, 3);
    EXPECT_EQ(fomOCBMode(first.ocb), fomOpenUpdate);

    fomOCB *ocb = first.ocb;
    ASSERT_EQ(fomCloseObj(&first, 0, om), fomSuccess);
    ASSERT_EQ(fomCloseObj(&second, 0, om), fomSuccess);
    EXPECT_EQ(om->stats[fomStatMultipleCloses], 2u);
    EXPECT_EQ(bufferOf(f.object)->pOCB, ocb);  // one open left
    ASSERT_EQ(fomCloseObj(&copyOfFirst, 0, om), fomSuccess);
    EXPECT_EQ(om->stats[fomStatMultipleCloses], 2u);
    // That close was the last: shut down and unpinned.
    EXPECT_EQ(bufferOf(f.object)->pOCB, nullptr);
    EXPECT_EQ(bufferOf(f.object)->pinCount, 0);
}

TEST_F(Objects, HotModeKeepsTheObjectActiveAfterItsLastClose) {
    const Fixture f = putFixture();
    ASSERT_EQ(fomSetHotMode(), fomSuccess);
    fomHandle h = closed(f.object);
    ASSERT_EQ(fomOpenObj(&h, fomOpenRead, 0, om), fomSuccess);
    void *copy = h.data;
    ASSERT_EQ(fomCloseObj(&h, 0, om), fomSuccess);
    fsmBC *b = bufferOf(f.object);
    EXPECT_NE(b->pOCB, nullptr);
    EXPECT_EQ(b->pinCount, 0);
    EXPECT_EQ(fomIsPageAvailable(b), 1);
    // Opened again: the same copy, pinned again.
    ASSERT_EQ(fomOpenObj(&h, fomOpenRead, 0, om), fomSuccess);
    EXPECT_EQ(h.data, copy);
    EXPECT_EQ(b->pinCount, 1);
    EXPECT_EQ(fomIsPageAvailable(b), 0);
    ASSERT_EQ(fomCloseObj(&h, 0, om), fomSuccess);
    // Reusing the buffer shuts the hot object down.
    EXPECT_EQ(fomSavePage(b, fomSaveReuse), fomSuccess);
    EXPECT_EQ(b->pOCB, nullptr);
    EXPECT_EQ(copyBlocksInUse(), 0);
}

TEST_F(Objects, OpeningRefusals) {
    const Fixture f = putFixture();
    const std::vector<uint8_t> before = pageBytes(f.page);
    std::vector<uint8_t> older(40, 0), unknown(40, 0);
    put<uint32_t>(older, 0, kTypeOld);
    put<uint32_t>(unknown, 0, 1899999);
    const fsmOID olderOid = putSlot(0, older, f.page);
    const fsmOID unknownOid = putSlot(0, unknown, f.page);
    const std::vector<uint8_t> page = pageBytes(f.page);

    const struct {
        fsmOID oid;
        std::vector<uint32_t> messages;
    } cases[] = {
        {f.varray, {fomMsgVarrayAsObject}},
        // An older shape with no newer version to reach has no program.
        {olderOid, {fomMsgNoShapingProgram, fomMsgCannotReshape}},
        {unknownOid, {fomMsgUnknownType}},
    };
    for (const auto &c : cases) {
        fomHandle h = closed(c.oid);
        EXPECT_EQ(fomOpenObj(&h, fomOpenUpdate, 0, om), fomFailure);
        EXPECT_EQ(numbers(), c.messages);
        signalled().clear();
        // Nothing stays: the handle closed, the slot closed, no copy, no
        // control block, the page as it was.
        EXPECT_EQ(h.kind, fomHandleClosed);
        EXPECT_FALSE(entry(bufferOf(c.oid), c.oid.slot)->flag & fsmSlotOpen);
        EXPECT_EQ(copyBlocksInUse(), 0);
        EXPECT_EQ(bufferOf(c.oid)->pOCB, nullptr);
        EXPECT_EQ(bufferOf(c.oid)->pinCount, 0);
        EXPECT_EQ(pageBytes(f.page), page);
    }
    (void)before;

    // Closing a closed handle.
    fomHandle h = closed(f.object);
    EXPECT_EQ(fomCloseObj(&h, 0, om), fomFailure);
    EXPECT_THAT(numbers(), ElementsAre(fomMsgCloseNotOpen));
    // An open handle without a control block closes silently.
    fomHandle none{};
    EXPECT_EQ(fomCloseObj(&none, 0, om), fomSuccess);
}

TEST_F(Objects, UpdateModeMarksTheObjectsPageAndItsOpenVarrays) {
    // The varray on a page of its own, the object elsewhere.
    std::vector<uint8_t> v(10, 0);
    put<uint32_t>(v, 0, 3);
    const fsmOID varray = putSlot(fomVarrayKind, v, 0, true);
    std::vector<uint8_t> o(40, 0);
    put<uint32_t>(o, a23::typeWord, kTypeA);
    put<uint16_t>(o, a23::v, varray.page);
    put<uint16_t>(o, a23::v + 2, varray.slot);
    const fsmOID object = putSlot(0, o, 0, true);
    ASSERT_NE(object.page, varray.page);

    fomHandle h = closed(object);
    ASSERT_EQ(fomOpenObj(&h, fomOpenRead, 0, om), fomSuccess);
    EXPECT_EQ(fomVcbN(h.ocb, 0)->handle.slot, fomVarrayAbsent);
    ASSERT_EQ(fomOpenVar(fomVcbN(h.ocb, 1), om), fomSuccess);
    fsmBC *objectPage = bufferOf(object), *varrayPage = bufferOf(varray);
    objectPage->updated = varrayPage->updated = 0;  // as if written
    ASSERT_EQ(fomOpenObj(&h, fomOpenUpdate, 0, om), fomSuccess);
    EXPECT_EQ(fomOCBMode(h.ocb), fomOpenUpdate);
    EXPECT_NE(objectPage->updated, 0);
    EXPECT_NE(varrayPage->updated, 0);
    // An object already in update mode only marks its index entries.
    ASSERT_EQ(fomOpenObj(&h, fomOpenUpdate, 0, om), fomSuccess);
    EXPECT_EQ(h.ocb->handle.openCount, 3);
    fomHandle bad = h;
    bad.ocb = nullptr;
    EXPECT_EQ(do_upgrade(&bad, fomOpenRead, 0, om), fomFailure);
    EXPECT_THAT(numbers(), ElementsAre(fomMsgBadUpgradeHandle));
}

TEST_F(Objects, NextObjectOnAPageSkipsVarraysAndDeletedShapes) {
    const Fixture f = putFixture();
    std::vector<uint8_t> gone(40, 0);
    put<uint32_t>(gone, 0, kTypeGone);
    putSlot(0, gone, f.page);
    fsmBC *b = bufferOf(f.object);
    int position = 1;
    fomHandle h{};
    ASSERT_EQ(fomOpenNextObjOnPg(b, &position, &h), fomSuccess);
    EXPECT_EQ(position, f.object.slot);
    EXPECT_EQ(fomOCBOid(h.ocb).slot, f.object.slot);
    ASSERT_EQ(fomCloseObj(&h, 0, om), fomSuccess);
    position++;
    EXPECT_EQ(fomOpenNextObjOnPg(b, &position, &h), fomEnd);
}

// The object manager's kind-of test as the storage scan calls it: a stored
// object by its type word, an open one (its copy, whose first word is a
// virtual-table pointer) by its shape; a class, its bases, or any class
// when none is wanted.
TEST_F(Objects, TheKindOfTestAcceptsTheClassAndItsBasesStoredOrOpen) {
    const Fixture f = putFixture();
    fsmBC *b = bufferOf(f.object);
    const auto scanAccepts = [&](uint32_t wanted) {
        fsmHandle found{};
        int open = -1;
        uint32_t typeWord = 0;
        const fsmResult r = check_obj(b, f.object.slot, fomTypeTest, wanted, nullptr, nullptr,
                                      fsmScanRead, &found, &open, &typeWord);
        EXPECT_TRUE(r == fsmOK || r == fsmRetry) << r;
        return r == fsmOK;
    };
    for (const bool opened : {false, true}) {
        SCOPED_TRACE(opened ? "open" : "stored");
        fomHandle h = closed(f.object);
        if (opened) {
            ASSERT_EQ(fomOpenObj(&h, fomOpenRead, 0, om), fomSuccess);
        }
        EXPECT_TRUE(scanAccepts(kTypeA));
        EXPECT_TRUE(scanAccepts(1001));  // fvObj, its base
        EXPECT_FALSE(scanAccepts(kTypeB));
        EXPECT_FALSE(scanAccepts(kTypeK));
        if (opened) {
            ASSERT_EQ(fomCloseObj(&h, 0, om), fomSuccess);
        }
    }
    // By type number alone, without an object.
    struct Case {
        uint32_t type, wanted;
        int accepted;
    };
    for (const Case &c : {Case{kTypeK, kTypeK, 1}, Case{kTypeK, 1001, 1}, Case{1001, kTypeK, 0},
                          Case{kTypeK, 0, 1}, Case{4242, 1001, 0}, Case{0, kTypeA, 0}})
        EXPECT_EQ(fomTypeTest(nullptr, 0, c.wanted, c.type), c.accepted)
            << c.type << " as " << c.wanted;
    EXPECT_TRUE(numbers().empty());
}

// ---- Creating objects -------------------------------------------------------------------

TEST_F(Objects, ANewObjectIsAZeroFilledCopyWithItsMemoryWords) {
    fomHandle h{};
    ASSERT_EQ(fomNewObj(kTypeA, nullptr, &h, 0, 0, 0, nullptr), fomFailure);  // database 0
    signalled().clear();
    const fomHandle near = closed(fsmOID{objtest::kDb, 0, 0, 0});  // container 0 means 2
    ASSERT_EQ(fomNewObj(kTypeA, &near, &h, 0, 0, 0, nullptr), fomSuccess);
    EXPECT_EQ(om->stats[fomStatObjectsCreated], 1u);
    fomOCB *ocb = h.ocb;
    EXPECT_EQ(fomOCBOid(ocb).oc, objtest::kOc);
    EXPECT_EQ(fomOCBMode(ocb), fomOpenUpdate);
    EXPECT_EQ(ocb->handle.openCount, 1);
    EXPECT_EQ(fsmHanObjSize(&ocb->handle), 40);
    EXPECT_NE(fsmIsObjectCopiedOutP(&ocb->handle, ws), 0);
    EXPECT_EQ(fsmGetCopyAddress(fsmGetOnPageLocation(&ocb->handle)), h.data);
    EXPECT_EQ(get<uintptr_t>(h.data, 0), reinterpret_cast<uintptr_t>(vtableOf(kTypeA)));
    for (uint32_t n = 0; n < 2; ++n) {
        fomVCB *v = fomVcbN(ocb, n);
        EXPECT_EQ(v->handle.slot, fomVarrayAbsent);
        EXPECT_EQ(v->owner, ocb);
        EXPECT_EQ(fomVarVNum(v), n);
    }
    const uint8_t *m = static_cast<const uint8_t *>(h.data);
    for (size_t k = local(cls.a, aS); k < local(cls.a, aV); ++k) EXPECT_EQ(m[k], 0) << k;
}

TEST_F(Objects, CreationRefusals) {
    const fomHandle near = nearContainer();
    const struct {
        uint32_t type;
        uint32_t message;
    } cases[] = {{1899999, fomMsgUnknownType},
                 {kTypeOld, fomMsgShapeEvolved},
                 {kTypeGone, fomMsgShapeDeleted}};
    for (const auto &c : cases) {
        fomHandle h{};
        h.kind = fomHandleClosed;
        EXPECT_EQ(fomNewObj(c.type, &near, &h, 0, 0, 0, nullptr), fomFailure);
        EXPECT_THAT(numbers(), ElementsAre(c.message));
        signalled().clear();
        EXPECT_EQ(h.kind, 0);
        EXPECT_EQ(h.data, nullptr);
        EXPECT_EQ(h.ocb, nullptr);
    }
    fomHandle h{};
    int32_t key = 1;
    EXPECT_EQ(fomNewKObj(kTypeC, &near, &h, &key, 16, 4, fsmKeyS32), fomFailure);
    EXPECT_THAT(numbers(), ElementsAre(fomMsgKeyedContainer));
    signalled().clear();
    // Copy's creation with a size other than the stored size: silent.
    std::vector<uint8_t> bytes(cls.a->local_size, 0);
    EXPECT_EQ(fomNewObj2(kTypeA, &near, &h, bytes.data(), 56, om), fomFailure);
    EXPECT_TRUE(numbers().empty());
    EXPECT_EQ(copyBlocksInUse(), 0);
}

TEST_F(Objects, NewObjectFromMemoryBytesKeepsThemInItsCopy) {
    const fomHandle near = nearContainer();
    std::vector<uint8_t> bytes(cls.a->local_size, 0);
    put<int32_t>(bytes, local(cls.a, aI), 99);
    fomHandle h{};
    ASSERT_EQ(fomNewObj2(kTypeA, &near, &h, bytes.data(), 40, om), fomSuccess);
    EXPECT_EQ(get<int32_t>(h.data, local(cls.a, aI)), 99);
    EXPECT_EQ(get<uintptr_t>(h.data, 0), reinterpret_cast<uintptr_t>(vtableOf(kTypeA)));
}

TEST_F(Objects, AContainerClassMakesAContainerAndBecomesItsContainerObject) {
    fvdouble::Fom().newOC = [](uint16_t) { return int(objtest::kOc); };
    const fomHandle near = closed(fsmOID{objtest::kDb, 9, 4, 3});
    fomHandle h{};
    ASSERT_EQ(fomNewObj(kTypeC, &near, &h, 0, 0, 1, "boxes"), fomSuccess);
    ASSERT_EQ(fvdouble::Fom().newOCs.size(), 1u);
    const fvdouble::NewOCCall &call = fvdouble::Fom().newOCs[0];
    EXPECT_EQ(call.db, objtest::kDb);
    EXPECT_EQ(call.initialPages, 7u);  // the class's defaults for 0
    EXPECT_EQ(call.growthPercent, 30u);
    EXPECT_EQ(call.name, "boxes");
    EXPECT_EQ(call.hashed, 1);
    EXPECT_EQ(fsmHanType(&h.ocb->handle) & fomSlotContainerObject, fomSlotContainerObject);
    fsmOID cobj{};
    ASSERT_EQ(fsmGetOcOID(objtest::kDb, objtest::kOc, &cobj), fsmOK);
    const fsmOID oid = fomOCBOid(h.ocb);
    EXPECT_EQ(std::make_tuple(cobj.db, cobj.oc, cobj.page, cobj.slot),
              std::make_tuple(oid.db, oid.oc, oid.page, oid.slot));

    fvdouble::Fom().newOC = nullptr;  // the container cannot be made
    EXPECT_EQ(fomNewObj(kTypeC, &near, &h, 2, 5, 0, ""), fomFailure);
    EXPECT_EQ(fvdouble::Fom().newOCs[1].initialPages, 2u);
    EXPECT_EQ(h.ocb, nullptr);
}

TEST_F(Objects, AContainerNotOpenIsOpenedForUpdateElse2135) {
    const fomHandle near = nearContainer();
    ASSERT_TRUE(fsmContTableRemove(oc));
    fvdouble::Fom().openOC = [this](uint32_t, int) {
        fsmContTableAdd(oc);
        return 2000;
    };
    fomHandle h{};
    ASSERT_EQ(fomNewObj(kTypeA, &near, &h, 0, 0, 0, nullptr), fomSuccess);
    ASSERT_EQ(fvdouble::Fom().openOCs.size(), 1u);
    EXPECT_EQ(fvdouble::Fom().openOCs[0].second, fomOpenUpdate);
    ASSERT_EQ(fomCloseObj(&h, 0, om), fomSuccess);

    ASSERT_TRUE(fsmContTableRemove(oc));
    fvdouble::Fom().openOC = nullptr;
    fomHandle g{};
    EXPECT_EQ(fomNewObj(kTypeA, &near, &g, 0, 0, 0, nullptr), fomFailure);
    ASSERT_THAT(numbers(), ElementsAre(fomMsgCannotOpenContainer));
    EXPECT_EQ(signalled()[0].text, "Object Manager: Cannot open the Container #5-2");
    EXPECT_EQ(g.kind, fomHandleClosed);
    EXPECT_EQ(g.oid.oc, objtest::kOc);
    fsmContTableAdd(oc);
}

// ---- Keyed objects ----------------------------------------------------------------------

class KeyedObjects : public ObjMem {
protected:
    KeyedObjects() { hashPages = 4; }
};

TEST_F(KeyedObjects, TheKeyIsHashedAtItsStoredOffsetAndFoundOpenAtItsMemoryOffset) {
    const fomHandle near = nearContainer();
    const int32_t key = 4711;
    // Class K's first member: memory offset 16, stored offset 8.
    fomHandle h{};
    ASSERT_EQ(fomNewKObj(kTypeK, &near, &h, &key, 16, 4, fsmKeyS32), fomSuccess);
    EXPECT_EQ(get<int32_t>(h.data, 16), key);
    EXPECT_EQ(get<int32_t>(fsmGetOnPageLocation(&h.ocb->handle), 8), key);
    EXPECT_EQ(fsmHanType(&h.ocb->handle) & fomSlotKeyed, fomSlotKeyed);

    // Found while open: the same active object.
    fomHandle again{};
    ASSERT_EQ(fomOpenKObj(&again, &near, 0, &key, 16, 4, fsmKeyS32, nullptr, kTypeK), fomSuccess);
    EXPECT_EQ(again.ocb, h.ocb);
    EXPECT_EQ(h.ocb->handle.openCount, 2);
    ASSERT_EQ(fomCloseObj(&again, 0, om), fomSuccess);
    ASSERT_EQ(fomCloseObj(&h, 0, om), fomSuccess);

    // Found on the page after shut-down, and activated.
    ASSERT_EQ(fomOpenKObj(&again, &near, fomOpenRead, &key, 16, 4, fsmKeyS32, nullptr, kTypeK),
              fomSuccess);
    EXPECT_EQ(get<int32_t>(again.data, 16), key);
    const int32_t other = 4712;
    fomHandle none{};
    EXPECT_EQ(fomOpenKObj(&none, &near, fomOpenRead, &other, 16, 4, fsmKeyS32, nullptr, kTypeK),
              fomFailure);
    EXPECT_EQ(none.kind, 0);
    EXPECT_EQ(none.ocb, nullptr);
}

}  // namespace
