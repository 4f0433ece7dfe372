// Object and varray control blocks: the per-session pools, the chains on
// page buffers, varray numbers and open counts; and the object queries on
// real objects of a database file (the storage tests' object fixture), with
// control blocks hung on them as activation does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <memory>
#include <set>
#include <vector>

#include "doubles.h"
#include "error_recorder.h"
#include "obj_fixture.h"
#include "objects/fom_ocb.h"
#include "objects/fom_session.h"
#include "platform/fcm.h"
#include "storage/containers/fsm_cont.h"
#include "storage/containers/fsm_ocset.h"
#include "types/ftm.h"

namespace {

// The object manager registers before any test session is made.
const bool started = [] {
    fehProcessInit();
    fomProcessInit();
    return true;
}();

// A shape with n varray members at 8, 16, ... (varray 0 at the default
// offset); not registered with the type manager.
struct FakeShape {
    // The entry's shape points into the offsets vector, so the vector must keep its size and the
    // FakeShape must outlive every control block that refers to it. With n = 2 the offsets are the
    // default one and the default plus 8.
    explicit FakeShape(uint32_t n, uint32_t type = 4242) : offsets(n) {
        entry.reset(new ftmEntry());
        entry->typeN = type;
        entry->shape.nVArray = n;
        for (uint32_t i = 0; i < n; ++i) offsets[i] = ftmDefaultVarrayOffset + 8 * i;
        entry->shape.offset = offsets.data();
    }
    std::unique_ptr<ftmEntry> entry;
    std::vector<uint32_t> offsets;
};

// Gives each test a session of its own, so its pools start empty and the block counts and
// statistics begin from known values.
class FomPools : public ::testing::Test {
protected:
    void SetUp() override {
        session_ = fcmSessionCreate(fcmComponentParamEnd);
        ASSERT_NE(session_, nullptr);
        fcmSessionCurrentSet(session_);
        recorder_.reset(new fvtest::ErrorRecorder);
        ws = fomGetWS();
        ASSERT_NE(ws, nullptr);
    }
    void TearDown() override {
        // The recorder goes first, while its session is still the current one. The initial session
        // is then made current, so that the session being destroyed is no longer in use.
        recorder_.reset();
        fcmSessionCurrentSet(fcmSessionInitialGet());
        fcmSessionDestroy(session_);
    }
    fomSessionData *ws = nullptr;
    std::unique_ptr<fvtest::ErrorRecorder> recorder_;

private:
    fcmSession *session_ = nullptr;
};

// ---- Control blocks -------------------------------------------------------------

TEST_F(FomPools, The257thControlBlockOpensASecondBlockAndFreedOnesComeBackLastFirst) {
    std::vector<fomOCB *> taken;
    for (int i = 0; i < 256; ++i) taken.push_back(fomNewOCB(ws));
    // The statistic counts control blocks by the block of 256 they are allocated in, not as they
    // are handed out. It therefore stands at 256 here and jumps to 512 with the 257th.
    EXPECT_EQ(ws->stats[fomStatNewOCBs], 256u);
    EXPECT_EQ(ws->blocks.count, 1u);
    // Linked in address order: a block hands them out in order.
    for (int i = 1; i < 256; ++i) EXPECT_EQ(taken[i], taken[i - 1] + 1);
    EXPECT_EQ(ws->ocbFree, nullptr);

    fomOCB *next = fomNewOCB(ws);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(ws->stats[fomStatNewOCBs], 512u);
    EXPECT_EQ(ws->blocks.count, 2u);
    // The new control block lies outside the address range of the first block.
    EXPECT_TRUE(next < taken.front() || next > taken.back());

    // Freed control blocks go to the head of the free list: 20, freed last, comes back first, then
    // 10. After those two the second block goes on where it stopped, at next + 1.
    fomFreeOCB(taken[10], ws);
    fomFreeOCB(taken[20], ws);
    EXPECT_EQ(fomNewOCB(ws), taken[20]);
    EXPECT_EQ(fomNewOCB(ws), taken[10]);
    EXPECT_EQ(fomNewOCB(ws), next + 1);
    EXPECT_EQ(ws->blocks.count, 2u);
    EXPECT_TRUE(recorder_->entries().empty());
}

TEST_F(FomPools, ANewControlBlockIsCleared) {
    fomOCB *ocb = fomNewOCB(ws);
    ocb->handle.openCount = 9;
    ocb->shapeWord = 0x1234;
    // Freeing and taking again returns the same memory, so the zeros checked below come from
    // clearing it and not from a fresh allocation.
    fomFreeOCB(ocb, ws);
    fomOCB *again = fomNewOCB(ws);
    ASSERT_EQ(again, ocb);
    EXPECT_EQ(again->handle.openCount, 0);
    EXPECT_EQ(again->shapeWord, 0u);
    EXPECT_EQ(again->link, nullptr);
}

TEST_F(FomPools, ShapeWordKeepsTheShapeAndTheOpenMode) {
    FakeShape shape(1);
    fomOCB *ocb = fomNewOCB(ws);
    // The shape's address and the mode share one word, with the lowest bit set for update. That
    // works because an aligned ftmEntry has an even address. Setting the shape replaces the whole
    // word.
    for (int mode : {fomOpenRead, fomOpenUpdate}) {
        fomSetOCBShape(ocb, shape.entry.get(), mode);
        EXPECT_EQ(fomOCBShape(ocb), shape.entry.get());
        EXPECT_EQ(fomOCBMode(ocb), mode);
        EXPECT_EQ(ocb->shapeWord & 1u, mode == fomOpenUpdate ? 1u : 0u);
    }
}

// ---- Varray groups -----------------------------------------------------------------

TEST_F(FomPools, GroupsComeFromChunksSizedByTheirCount) {
    // A chunk holds 256 groups of one or two; larger groups share a chunk of about 42 varray
    // blocks. Fourteen groups of 3 and six of 7 make 42, and four groups of 10 make 40.
    const struct {
        uint32_t size, groupsPerChunk;
    } cases[] = {{1, 256}, {2, 256}, {3, 14}, {7, 6}, {10, 4}};
    for (const auto &c : cases) {
        const uint32_t blocks = ws->blocks.count;
        std::set<fomVCB *> groups;
        // A set, so that a group handed out twice would make the count too small.
        for (uint32_t g = 0; g < c.groupsPerChunk; ++g) groups.insert(fomAllocVCBs(c.size, ws));
        EXPECT_EQ(groups.size(), c.groupsPerChunk) << c.size;
        EXPECT_EQ(ws->blocks.count, blocks + 1) << c.size;
        EXPECT_EQ(ws->vcbFree[c.size], nullptr) << c.size;
        // The chunk is used up exactly, as the empty free list shows, so one more group has to
        // bring in a second chunk.
        fomAllocVCBs(c.size, ws);
        EXPECT_EQ(ws->blocks.count, blocks + 2) << "chunk of size " << c.size << " overflowed";
    }
}

TEST_F(FomPools, TenVarraysUseTheListOfTenElevenAreAllocatedAlone) {
    FakeShape ten(10), eleven(11);
    fomOCB *a = fomNewOCB(ws);
    fomOCB *b = fomNewOCB(ws);
    // fomFreeVCBs is given no count; the control block's shape tells it how large the group is.
    // Without a shape the group could not be put on the right list.
    fomSetOCBShape(a, ten.entry.get(), fomOpenRead);
    fomSetOCBShape(b, eleven.entry.get(), fomOpenRead);

    const uint32_t blocks = ws->blocks.count;
    fomVCB *g10 = fomAllocVCBs(10, ws);
    ASSERT_NE(g10, nullptr);
    EXPECT_EQ(ws->blocks.count, blocks + 1);  // a chunk of four groups
    // One group of the chunk of four was taken, so others remain on the list for size 10.
    ASSERT_NE(ws->vcbFree[10], nullptr);
    for (int i = 0; i < 10; ++i) g10[i].owner = a;  // a whole group is writable
    fomFreeVCBs(a, g10, ws);
    // The freed group becomes the head of its list, and the next request for ten gets it back.
    EXPECT_EQ(ws->vcbFree[10], g10);
    EXPECT_EQ(fomAllocVCBs(10, ws), g10);

    fomVCB *g11 = fomAllocVCBs(11, ws);
    ASSERT_NE(g11, nullptr);
    for (int i = 0; i < 11; ++i) g11[i].owner = b;
    // Groups of more than ten are allocated singly: the count of pooled blocks does not move, and
    // freeing one puts it on none of the lists.
    EXPECT_EQ(ws->blocks.count, blocks + 1);  // not a pooled chunk
    fomFreeVCBs(b, g11, ws);                  // freed (the leak checker and ASan watch)
    for (fomVCB *head : ws->vcbFree) EXPECT_NE(head, g11);
    EXPECT_TRUE(recorder_->entries().empty());
}

TEST_F(FomPools, AnEmptyGroupIsAnInternalError) {
    EXPECT_EQ(fomAllocVCBs(0, ws), nullptr);
    EXPECT_EQ(allocate_chunk(11, ws), fomFailure);
    // The parentheses build a vector of two equal numbers, one for each refused call: a group of
    // 0, and a pooled chunk for groups of 11.
    EXPECT_EQ(recorder_->numbers(), std::vector<uint32_t>(2, fomMsgInternal));
}

// ---- Varray numbers and open counts ------------------------------------------------

TEST(FomVarrayNumber, StoredAsModuloPlusOneAndQuotient) {
    // The first byte is the number modulo 255, plus 1, and the second is the number divided by
    // 255. So 254 gives 255 and 0, 255 gives 1 and 1, and 509 (254 over, once) gives 255 and 1.
    // The plus 1 keeps the first byte from being 0.
    const struct {
        uint32_t number;
        uint8_t low, high;
    } cases[] = {{0, 1, 0},   {1, 2, 0},     {253, 254, 0}, {254, 255, 0},
                 {255, 1, 1}, {509, 255, 1}, {510, 1, 2}};
    for (const auto &c : cases) {
        fomVCB vcb{};
        fomSetVarVNum(&vcb, c.number);
        uint8_t bytes[2];
        // Reads the raw bytes, which pins the layout itself: the two parts have to be the first
        // two bytes of the block.
        memcpy(bytes, &vcb, 2);  // the first two bytes of the block
        EXPECT_EQ(bytes[0], c.low) << c.number;
        EXPECT_EQ(bytes[1], c.high) << c.number;
        EXPECT_EQ(fomVarVNum(&vcb), c.number);
    }
}

// ---- Chains -------------------------------------------------------------------------

std::vector<fomVCB *> chain(const fsmBC &b) {
    std::vector<fomVCB *> out;
    const fomVCB *previous = nullptr;
    for (fomVCB *v = b.pVCB; v != nullptr; v = v->next) {
        EXPECT_EQ(v->prev, previous) << "back link";
        out.push_back(v);
        previous = v;
    }
    return out;
}

TEST(FomVCBChain, LinkPushesAtTheHeadAndUnlinkKeepsTheRestLinked) {
    fsmBC b{};
    fomVCB v[3]{};
    for (fomVCB &x : v) fomLinkVCB2(&x, &b);
    // Each link goes in at the head, so the order is the reverse of the linking.
    EXPECT_EQ(chain(b), (std::vector<fomVCB *>{&v[2], &v[1], &v[0]}));
    fomUnlinkVCB2(&v[1], &b);  // middle
    EXPECT_EQ(chain(b), (std::vector<fomVCB *>{&v[2], &v[0]}));
    // Unlinking also clears the block's own two pointers, so it keeps no way back into the chain
    // it left.
    EXPECT_EQ(v[1].next, nullptr);
    EXPECT_EQ(v[1].prev, nullptr);
    fomUnlinkVCB2(&v[2], &b);  // head
    EXPECT_EQ(chain(b), (std::vector<fomVCB *>{&v[0]}));
    fomUnlinkVCB2(&v[0], &b);  // last
    EXPECT_EQ(b.pVCB, nullptr);
}

TEST(FomVCBChain, ReplaceTakesTheHeadInPlaceOrMovesToTheNewBuffer) {
    fsmBC b{}, other{};
    fomVCB v[3]{}, n{};
    for (fomVCB &x : v) {
        // fomReplaceVCB is given no buffer and finds the chain through the block's handle, so pBc
        // has to be set as well as the link.
        x.handle.pBc = &b;
        fomLinkVCB2(&x, &b);
    }
    // Head: the new block takes the old one's place and links.
    n.handle.pBc = &b;
    fomReplaceVCB(&v[2], &n);
    EXPECT_EQ(chain(b), (std::vector<fomVCB *>{&n, &v[1], &v[0]}));
    EXPECT_EQ(v[2].next, nullptr);

    // Inside: unlinked there, pushed on the new block's own buffer.
    fomVCB m{};
    // The new block belongs to another buffer, and the replacement goes there: v[1] leaves the
    // chain of b, and m becomes the head of the other chain.
    m.handle.pBc = &other;
    fomReplaceVCB(&v[1], &m);
    EXPECT_EQ(chain(b), (std::vector<fomVCB *>{&n, &v[0]}));
    EXPECT_EQ(chain(other), (std::vector<fomVCB *>{&m}));

    // Not linked, or an empty chain: nothing changes.
    fomVCB loose{}, unused{};
    // The block names buffer b but is not on its chain. The replacement has to notice this and
    // leave the chain as it is.
    loose.handle.pBc = &b;
    fomReplaceVCB(&loose, &unused);
    EXPECT_EQ(chain(b), (std::vector<fomVCB *>{&n, &v[0]}));
    fsmBC empty{};
    loose.handle.pBc = &empty;
    fomReplaceVCB(&loose, &unused);
    EXPECT_EQ(empty.pVCB, nullptr);
}

TEST(FomVCBChain, CopyTakesPlaceNotIdentity) {
    fsmBC b{};
    fomOCB owner{};
    fomVCB s{}, t{};
    fomSetVarVNum(&s, 3);
    s.handle.slot = 7;
    s.handle.pBc = &b;
    s.handle.pObject = &b;
    s.owner = &owner;
    fomSetVarVNum(&t, 5);
    // The copy takes the slot, the buffer and the object pointer. The target keeps its own varray
    // number, 5, and its owner, which is still null.
    copyVCB(&s, &t);
    EXPECT_EQ(t.handle.slot, 7);
    EXPECT_EQ(t.handle.pBc, &b);
    EXPECT_EQ(t.handle.pObject, &b);
    EXPECT_EQ(fomVarVNum(&t), 5u);
    EXPECT_EQ(t.owner, nullptr);
}

TEST_F(FomPools, ControlBlocksMoveBetweenBuffersAndFreeOnlyFromTheirChain) {
    FakeShape shape(2);
    fsmBC a{}, b{};
    fomOCB *x = fomNewOCB(ws);
    fomOCB *y = fomNewOCB(ws);
    fomSetOCBShape(x, shape.entry.get(), fomOpenRead);
    // Pushes x and then y, so x ends up behind y. The move below therefore has to take a control
    // block from the end of the chain, not from its head.
    for (fomOCB *o : {x, y}) {
        o->link = a.pOCB;
        a.pOCB = o;
    }
    fomChangeOCBLinks(x, &a, &b);
    EXPECT_EQ(a.pOCB, y);
    EXPECT_EQ(y->link, nullptr);
    EXPECT_EQ(b.pOCB, x);
    EXPECT_EQ(x->link, nullptr);

    fomVCB *group = fomAllocVCBs(2, ws);
    // The control block is looked for on the given buffer's chain before anything is freed. When
    // it is not there, neither it nor its group is touched, so both can be freed by the correct
    // call below.
    EXPECT_EQ(fomFreeOCBPlus(x, group, &a, ws), fomFailure);  // not on a's chain
    EXPECT_EQ(recorder_->numbers(), std::vector<uint32_t>{fomMsgInternal});
    EXPECT_EQ(b.pOCB, x);
    EXPECT_EQ(fomFreeOCBPlus(x, group, &b, ws), fomSuccess);
    EXPECT_EQ(b.pOCB, nullptr);
    EXPECT_EQ(ws->ocbFree, x);
    // The group went back to the list for size 2, the number of varrays in x's shape.
    EXPECT_EQ(ws->vcbFree[2], group);
}

// ---- Objects of a database file ------------------------------------------------------

class FomObjects : public objtest::ObjSession {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ObjSession::SetUp());
        // The session exists once the base fixture is set up, so its object manager data can be
        // fetched no earlier.
        om = fomGetWS();
        ASSERT_NE(om, nullptr);
    }

    // Activates the object as the object manager does: a control block on
    // the buffer's chain, a varray group, varray 0's member pointing at the
    // group. The handle is the open handle of the object.
    fomHandle activate(const fsmHandle &h, const ftmEntry *shape, int mode = fomOpenRead) {
        fomOCB *ocb = fomNewOCB(om);
        fomSetOCBShape(ocb, shape, mode);
        // The assignment replaces the whole handle, so the open count is set after it.
        ocb->handle = h;
        ocb->handle.openCount = 1;
        ocb->link = h.pBc->pOCB;
        h.pBc->pOCB = ocb;
        fomVCB *group = fomAllocVCBs(shape->shape.nVArray, om);
        for (uint32_t i = 0; i < shape->shape.nVArray; ++i) {
            group[i].owner = ocb;
            fomSetVarVNum(&group[i], i);
            fomVCB *p = &group[i];
            // Every varray member in the object's bytes gets the address of its own block. The way
            // from an object's bytes to its control block runs through varray 0's member and that
            // block's owner.
            memcpy(static_cast<uint8_t *>(h.pObject) + shape->shape.offset[i], &p, sizeof p);
        }
        fomHandle open{};
        // Kind 0 with data and a control block is an open handle; the same kind with all fields
        // zero is what the tests use as a deleted one.
        open.kind = 0;
        open.data = h.pObject;
        open.ocb = ocb;
        return open;
    }
    static fomHandle closed(const fsmOID &oid) {
        fomHandle c{};
        c.kind = fomHandleClosed;
        c.oid = oid;
        return c;
    }
    // A closed handle kept for the test's lifetime.
    const fomHandle *cl(const fsmOID &oid) {
        // The container is a deque because push_back leaves references to its elements valid. In a
        // vector, growth could move the handles and break pointers returned earlier.
        kept.push_back(closed(oid));
        return &kept.back();
    }
    // Takes the container out of the session's table (its objects are then
    // "not open" to the storage manager); fomOpenOC puts it back.
    void closeContainer() {
        ASSERT_TRUE(fsmContTableRemove(oc));
        // Stands in for the real open: it puts the container back into the table and answers 2000,
        // which is success. A test that calls this should make the question that reopens the
        // container, or the container stays out of the table.
        fvdouble::Fom().openOC = [this](uint32_t, int) {
            fsmContTableAdd(oc);
            return 2000;
        };
    }

    fomSessionData *om = nullptr;
    FakeShape shape{2, 7001};
    std::deque<fomHandle> kept;
};

TEST_F(FomObjects, ActiveObjectsAreFoundFromTheirBytesAndTheirBuffer) {
    fsmHandle a = create(64, 0x11);
    fsmHandle b = create(64, 0x22);
    // Both objects are on one page and so on one chain, which means the buffer alone cannot tell
    // them apart.
    ASSERT_EQ(a.pBc, b.pBc);
    const fomHandle ha = activate(a, shape.entry.get());
    const fomHandle hb = activate(b, shape.entry.get());

    const fsmOID oa = oidOf(a), ob = oidOf(b);
    const fsmOID got = fomGetObjOID(a.pObject);
    EXPECT_EQ(memcmp(&got, &oa, sizeof got), 0);
    EXPECT_EQ(fomObjOCB(b.pObject), hb.ocb);
    EXPECT_EQ(fomFindOCB(&a), ha.ocb);
    EXPECT_EQ(fomFindOCB(&b), hb.ocb);
    EXPECT_EQ(fomObjPN(&hb), ob.page);
    EXPECT_EQ(fomObjSN(&hb), ob.slot);
    EXPECT_EQ(fomVarVNum(fomVcbN(ha.ocb, 1)), 1u);
    EXPECT_EQ(fomVcbN(ha.ocb, 1)->owner, ha.ocb);
    // Valid indexes are 0 and 1. Asking for 2 returns null and signals the one internal error
    // checked next.
    EXPECT_EQ(fomVcbN(ha.ocb, 2), nullptr);  // the shape has two
    EXPECT_EQ(numbers(), std::vector<uint32_t>{fomMsgInternal});

    const fsmHandle c = create(64, 0x33);  // on the page, not activated
    EXPECT_EQ(fomFindOCB(&c), nullptr);
}

TEST_F(FomObjects, TypeOfOpenAndClosedHandles) {
    fsmHandle a = create(64, 0x11);  // stored type word 1000 + 0x11
    const fomHandle open = activate(a, shape.entry.get());
    // An open handle answers from the shape on its control block, 7001, and not from the type word
    // stored in the object, which is 1017.
    EXPECT_EQ(fomGetObjType(&open), 7001u);
    EXPECT_EQ(fomGetObjPhysicalType(&open), 7001u);

    // Closed, while the object is open at the storage manager: its active
    // shape answers (found through the object's bytes).
    EXPECT_EQ(fomGetObjType(cl(oidOf(a))), 7001u);

    // Once the object is closed at the storage manager, the stored type word answers instead: 1000
    // + 0x11 = 1017.
    ASSERT_EQ(fsmCloseVar(&a, 1, ws), fsmOK);
    EXPECT_EQ(fomGetObjType(cl(oidOf(a))), 1000u + 0x11);
    EXPECT_EQ(fomGetObjPhysicalType(cl(oidOf(a))), 1000u + 0x11);

    fomHandle deleted{};
    // A deleted handle and an OID on a page that does not exist both give type 0.
    EXPECT_EQ(fomGetObjType(&deleted), 0u);
    EXPECT_EQ(fomGetObjType(cl(fsmOID{objtest::kDb, objtest::kOc, 900, 3})), 0u);
}

TEST_F(FomObjects, AClosedContainerIsOpenedForTheQuestion) {
    fsmHandle a = create(64, 0x44);
    ASSERT_EQ(fsmCloseVar(&a, 1, ws), fsmOK);
    const fomHandle h = closed(oidOf(a));
    ASSERT_NO_FATAL_FAILURE(closeContainer());
    EXPECT_EQ(fomGetObjType(&h), 1000u + 0x44);
    ASSERT_EQ(fvdouble::Fom().openOCs.size(), 1u);
    // The question opened the container once, in read mode, with database and container packed as
    // in the OID.
    EXPECT_EQ(fvdouble::Fom().openOCs[0].first, fsmOidDbOc(&h.oid));
    EXPECT_EQ(fvdouble::Fom().openOCs[0].second, fomOpenRead);
    EXPECT_TRUE(fvdouble::Fom().closedCatalogs.empty());  // container 2, not the catalog

    // When it cannot be opened the answer is 0.
    ASSERT_TRUE(fsmContTableRemove(oc));
    fvdouble::Fom().openOC = nullptr;
    EXPECT_EQ(fomGetObjType(&h), 0u);
    fsmContTableAdd(oc);
}

TEST_F(FomObjects, EvolvedClassAnswersItsLatestShapeUnlessPhysical) {
    ftmEntry *older = ftmNewEntry(7101);
    ftmEntry *newer = ftmNewEntry(7102);
    ASSERT_NE(older, nullptr);
    ASSERT_NE(newer, nullptr);
    // Links the two shapes so that 7101 is the older form and 7102 the latest. The object below is
    // stored with 7101 in its first word.
    ftmClassChange change{};
    change.newer = newer;
    change.older = older;
    older->classChange = &change;
    older->latest = 0;
    newer->latest = 1;
    set_multiple_shapes();

    std::vector<uint8_t> body(64, 0);
    const uint32_t typeWord = 7101;
    memcpy(body.data(), &typeWord, 4);
    fsmHandle h{};
    ASSERT_EQ(fsmCreateVar(1, body.data(), 64, &h, dbOc(), near(0, 0), 0, 1, ws), fsmOK);
    ASSERT_EQ(fsmCloseVar(&h, 1, ws), fsmOK);
    const fomHandle c = closed(oidOf(h));
    // The logical type follows the change to the latest shape, 7102, while the physical type
    // remains the stored 7101.
    EXPECT_EQ(fomGetObjType(&c), 7102u);
    EXPECT_EQ(fomGetObjPhysicalType(&c), 7101u);
    // The change record is a local of this test, while the entry was registered with the type
    // manager. The pointer is cleared before the record goes out of scope.
    older->classChange = nullptr;
}

TEST_F(FomObjects, Validity) {
    fsmHandle a = create(64, 0x51);
    const fomHandle open = activate(a, shape.entry.get());
    EXPECT_EQ(fomIsValidObj3(&open), fomSuccess);
    fomHandle deleted{};
    // A deleted handle gives fomEnd here, apart from the fomFailure of an object that cannot be
    // valid. fomIsValidObj turns both into fomFailure.
    EXPECT_EQ(fomIsValidObj3(&deleted), fomEnd);
    EXPECT_EQ(fomIsValidObj(&deleted), fomFailure);

    fsmHandle b = create(64, 0x52);
    ASSERT_EQ(fsmCloseVar(&b, 1, ws), fsmOK);
    const fomHandle cb = closed(oidOf(b));
    EXPECT_EQ(fomIsValidObj3(&cb), fomSuccess);
    EXPECT_EQ(fomIsValidObj(&cb), fomSuccess);

    // A shape marked deleted by evolution makes its objects invalid.
    ftmEntry *gone = ftmNewEntry(1000 + 0x52);
    ASSERT_NE(gone, nullptr);
    gone->deleted = 1;
    EXPECT_EQ(fomIsDeletedType(1000 + 0x52), 1);
    EXPECT_EQ(fomIsValidObj3(&cb), fomFailure);
    gone->deleted = 0;
    EXPECT_EQ(fomIsDeletedType(1000 + 0x52), 0);

    EXPECT_EQ(fomIsValidObj3(cl(fsmOID{objtest::kDb, objtest::kOc, 900, 3})), fomFailure);

    // Container not open: it must exist (any other answer is passed back),
    // then it is opened and asked again.
    ASSERT_NO_FATAL_FAILURE(closeContainer());
    // The double answers 2001, which is fomEnd. That answer is passed back unchanged, and the
    // container is not opened.
    fvdouble::Fom().ocExists = [](uint16_t, uint16_t) { return 2001; };
    EXPECT_EQ(fomIsValidObj3(&cb), fomEnd);
    EXPECT_TRUE(fvdouble::Fom().openOCs.empty());
    // Removing the override brings back the double's own answer, so the question now gets as far
    // as opening the container through the function set in closeContainer.
    fvdouble::Fom().ocExists = nullptr;
    EXPECT_EQ(fomIsValidObj3(&cb), fomSuccess);
    EXPECT_EQ(fvdouble::Fom().openOCs.size(), 1u);
}

TEST_F(FomObjects, SizeVersionStatusAndVersionedMark) {
    fsmHandle a = create(72, 0x61);
    fomHandle open = activate(a, shape.entry.get());
    EXPECT_EQ(fomGetObjSize(&open), 72);
    // The size is known for an open handle only; a closed one gives 0, although the object is
    // still open elsewhere.
    EXPECT_EQ(fomGetObjSize(cl(oidOf(a))), 0);

    // The status is held in the bits 0x30 of the slot type: 0x20 gives 2 and 0x30 gives 3. The
    // last case sets just lower bits, which must not show in the status.
    const struct {
        uint8_t typeBits, status;
    } cases[] = {{0x00, 0}, {0x10, 1}, {0x20, 2}, {0x30, 3}, {0x02 | 0x04, 0}};
    for (const auto &c : cases) {
        fsmSetHanType(&open.ocb->handle, c.typeBits);
        // A value that is no valid status, so that a call which leaves the variable alone can be
        // told from one that writes 0.
        uint8_t status = 0xEE;
        EXPECT_EQ(fomGetObjVS(&open, &status), fomSuccess);
        EXPECT_EQ(status, c.status) << int(c.typeBits);
    }
    fomHandle deleted{};
    uint8_t status = 0xEE;
    EXPECT_EQ(fomGetObjVS(&deleted, &status), fomFailure);
    EXPECT_EQ(status, 0xEE);  // not read

    // A closed handle is answered through a real open (objects tests).
    fomHandle c = closed(oidOf(a));

    EXPECT_EQ(fomVersioned(&open), 0);
    const uint32_t mark = 99;
    // The mark is the first word of the object's bytes; 99 there makes the open object versioned.
    // The closed handle of the same object still answers 0.
    memcpy(open.data, &mark, 4);
    EXPECT_EQ(fomVersioned(&open), 1);
    EXPECT_EQ(fomVersioned(&c), 0);
}

TEST_F(FomObjects, ContainerObjectOfAnObject) {
    const fsmOID containerObject = {objtest::kDb, objtest::kOc, 1, 9};
    ASSERT_EQ(fsmSetOcOID(objtest::kDb, objtest::kOc, &containerObject), fsmOK);
    fsmHandle a = create(64, 0x71);
    const fomHandle open = activate(a, shape.entry.get());
    for (const fomHandle &h : {open, closed(oidOf(a))}) {
        fomHandle out;
        // Filled with 0xEE so that any field the call leaves unset shows up in the comparison.
        memset(&out, 0xEE, sizeof out);
        EXPECT_EQ(fomGetCObj(&h, &out), fomSuccess);
        EXPECT_EQ(out.kind, fomHandleClosed);
        EXPECT_EQ(memcmp(&out.oid, &containerObject, sizeof out.oid), 0);
    }

    fomHandle deleted{}, out;
    memset(&out, 0xEE, sizeof out);
    EXPECT_EQ(fomGetCObj(&deleted, &out), fomFailure);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{fomMsgDeletedObject});
    // On failure the result is still cleared, so the caller gets an all-zero handle in place of
    // the 0xEE bytes.
    EXPECT_EQ(out.kind, 0);
    EXPECT_EQ(out.data, nullptr);
    EXPECT_EQ(out.ocb, nullptr);

    // Container not open: opened and asked again.
    ASSERT_NO_FATAL_FAILURE(closeContainer());
    EXPECT_EQ(fomGetCObj(cl(oidOf(a)), &out), fomSuccess);
    EXPECT_EQ(memcmp(&out.oid, &containerObject, sizeof out.oid), 0);
    EXPECT_EQ(fvdouble::Fom().openOCs.size(), 1u);
}

TEST_F(FomObjects, OpenCountStopsAt0xFFFFWith2604) {
    fsmHandle a = create(64, 0x21);
    fomOCB *ocb = activate(a, shape.entry.get()).ocb;
    // activate counts one open already; the test starts from 0.
    ocb->handle.openCount = 0;
    const fsmOID o = oidOf(a);
    // The return value is the count before the increment: 0 and then 1, with 2 stored.
    EXPECT_EQ(fomIncObjOpenCount(ocb), 0);
    EXPECT_EQ(fomIncObjOpenCount(ocb), 1);
    EXPECT_EQ(ocb->handle.openCount, 2);
    ocb->handle.openCount = 0xFFFE;
    // The last increment that works goes from 0xFFFE to 0xFFFF. The next one returns -1 and leaves
    // the count as it is, so it does not wrap round to 0.
    EXPECT_EQ(fomIncObjOpenCount(ocb), 0xFFFE);
    EXPECT_EQ(ocb->handle.openCount, 0xFFFF);
    EXPECT_TRUE(signalled().empty());
    EXPECT_EQ(fomIncObjOpenCount(ocb), -1);
    EXPECT_EQ(ocb->handle.openCount, 0xFFFF);
    ASSERT_EQ(numbers(), std::vector<uint32_t>{fomMsgOpenedTooOften});
    EXPECT_EQ(signalled()[0].level, fvErrorLevelSystemError);
    EXPECT_EQ(signalled()[0].text, "Object Manager: Object " + std::to_string(o.db) + "-" +
                                       std::to_string(o.oc) + "-" + std::to_string(o.page) + "-" +
                                       std::to_string(o.slot) + " opened too many times (65535)");
}

TEST_F(FomObjects, PrintOCBsListsTheActiveObjectsOfEachBuffer) {
    fsmHandle a = create(64, 0x11);
    activate(a, shape.entry.get(), fomOpenUpdate);
    // Differs from the first object in mode (read) and open count, so the two printed entries
    // cannot be mixed up.
    fomHandle second = activate(create(64, 0x12), shape.entry.get());
    second.ocb->handle.openCount = 3;
    fomOCB *shutDown = fomNewOCB(om);  // on the chain without data: closed
    shutDown->link = a.pBc->pOCB;
    // Pushed at the head by hand. The printout must pass over it and go on to the two objects
    // behind it.
    a.pBc->pOCB = shutDown;

    // Printing needs the object manager initialised; this process never
    // ran fvInit, so first the refusal.
    testing::internal::CaptureStdout();
    EXPECT_EQ(fomPrintOCBs(), fomFailure);
    // The heading is printed before the check for initialisation, so it appears even though the
    // call fails.
    EXPECT_EQ(
        testing::internal::GetCapturedStdout(),
        "\nEntered fomPrintOCBs.\n* = New buffer. [OID] Open Mode..Open Count..Type..pObject");
    EXPECT_EQ(numbers(), std::vector<uint32_t>{fomMsgNotInitialized});

    // Initialised (in a child, as it happens once per process): the chain
    // is listed newest first; a block without data counts as closed.
    const fvtest::ChildResult r = fvtest::runInChild([] {
        fomProcessInitParam(64, 0);
        fomPrintOCBs();
    });
    const auto entry = [](const fomHandle &h, char mode, int count) {
        const fsmOID o = fsmHanOid(&h.ocb->handle, nullptr);
        char text[128];
        snprintf(text, sizeof text, "[%d %d %d %d] %c..%d..%d..%#lX  ", o.db, o.oc, o.page, o.slot,
                 mode, count, 7001,
                 static_cast<unsigned long>(reinterpret_cast<uintptr_t>(h.data)));
        return std::string(text);
    };
    // The first handle from activate was not kept, so it is rebuilt here from the object's bytes.
    fomHandle first{};
    first.data = a.pObject;
    first.ocb = fomObjOCB(a.pObject);
    // Second comes before first because new control blocks go in at the head. The block without
    // data is not listed but makes the count of closed ones 1, and the single star marks the one
    // buffer all three hang on.
    EXPECT_EQ(r.out,
              "\nEntered fomPrintOCBs.\n* = New buffer. [OID] Open Mode..Open Count..Type..pObject"
              "\n*" +
                  entry(second, 'R', 3) + entry(first, 'W', 1) +
                  "\nNumber of active buffers    = 1\n"
                  "Number of open OCBs found   = 2\n"
                  "Number of closed OCBs found = 1\n"
                  "Leaving fomPrintOCBs\n");
}

// An object of a database's catalog container (container 1): a question
// that had to open that container closes it again.
class FomCatalogObjects : public DbFileSession {
protected:
    // Set in the constructor so that the value is in place before the base fixture's SetUp runs.
    FomCatalogObjects() { dbId = objtest::kDb; }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(DbFileSession::SetUp());
        catalog = dbtest::newTableContainer(fd, objtest::kDb, 1, objtest::kPages, 20);
    }
    void TearDown() override {
        // The container leaves the session's table before the base tears the session down, and its
        // memory is freed after that. In another order the table could still point at freed
        // memory.
        if (catalog != nullptr) fsmContTableRemove(catalog);
        DbFileSession::TearDown();
        if (catalog != nullptr) fosFree(catalog->pvmap);
        fosFree(catalog);
    }
    xfsmOc *catalog = nullptr;
};

TEST_F(FomCatalogObjects, AQuestionThatOpenedTheCatalogClosesItAgain) {
    std::vector<uint8_t> body(64, 0);
    const uint32_t typeWord = 16;
    memcpy(body.data(), &typeWord, 4);
    fsmHandle h{};
    ASSERT_EQ(fsmCreateVar(1, body.data(), 64, &h, uint32_t(objtest::kDb) | (1u << 16), 0, 0, 1,
                           ws),
              fsmOK);
    ASSERT_EQ(fsmCloseVar(&h, 1, ws), fsmOK);
    fomHandle c{};
    c.kind = fomHandleClosed;
    ASSERT_EQ(fsmHanFillOid(&h, &c.oid), fsmOK);
    ASSERT_EQ(c.oid.oc, 1);

    ASSERT_TRUE(fsmContTableRemove(catalog));
    // The double adds the container to the table, as a real open would, and reports success.
    fvdouble::Fom().openOC = [this](uint32_t, int) {
        fsmContTableAdd(catalog);
        return 2000;
    };
    EXPECT_EQ(fomGetObjPhysicalType(&c), 16u);
    // The question opened the catalog itself, so it has to close it once, in the read mode it was
    // opened with.
    ASSERT_EQ(fvdouble::Fom().closedCatalogs.size(), 1u);
    EXPECT_EQ(fvdouble::Fom().closedCatalogs[0].first, objtest::kDb);
    EXPECT_EQ(fvdouble::Fom().closedCatalogs[0].second, fomOpenRead);

    // The double just records the close and leaves the container in the table. It is taken out by
    // hand so that the validity question has to open it again, which brings the closes to two.
    ASSERT_TRUE(fsmContTableRemove(catalog));
    EXPECT_EQ(fomIsValidObj3(&c), fomSuccess);
    EXPECT_EQ(fvdouble::Fom().closedCatalogs.size(), 2u);
}

}  // namespace
