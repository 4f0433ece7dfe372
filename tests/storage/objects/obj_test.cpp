// Objects and handles: creation on either side of the small/large boundary,
// open marks and counters, redirected objects seen through their home
// identifier, deletion of both halves of a moved object, and the questions
// asked about an identifier.
#include <cstring>
#include <vector>

#include "obj_fixture.h"
#include "storage/objects/fsm_resize.h"

using ::testing::ElementsAre;

namespace objtest {
namespace {

class Objects : public ObjSession {};

TEST_F(Objects, ObjectOf8152BytesIsSmallAndOf8153BytesLarge) {
    fsmHandle small = create(8152, 0x11);
    ASSERT_NE(small.pBc, nullptr);
    EXPECT_NE(small.slot, 0);
    EXPECT_EQ(fsmHanObjSize(&small), 8152);
    EXPECT_FALSE(pg(small.pBc)->flag & fsmPgLarge);
    EXPECT_EQ(static_cast<uint8_t *>(small.pObject)[100], 0x11);

    fsmHandle large = create(8153, 0x22);
    ASSERT_NE(large.pBc, nullptr);
    EXPECT_EQ(large.slot, 0);
    EXPECT_EQ(fsmHanObjSize(&large), 8153);
    EXPECT_TRUE(pg(large.pBc)->flag & fsmPgLarge);
    EXPECT_TRUE(pg(large.pBc)->flag & fsmPgOpen);
    EXPECT_EQ(large.pBc->pinCount, 1);
    EXPECT_EQ(static_cast<uint8_t *>(large.pObject)[8152], 0x22);
    EXPECT_EQ(ws->stats.objectsCreated, 2u);
    EXPECT_EQ(ws->stats.objectsOpen, 2u);

    // Both come back by identifier after closing, with their bytes.
    const fsmOID so = oidOf(small), lo = oidOf(large);
    EXPECT_EQ(lo.slot, 0);
    ASSERT_EQ(fsmCloseVar(&small, 1, ws), fsmOK);
    ASSERT_EQ(fsmCloseVar(&large, 1, ws), fsmOK);
    for (fsmOID o : {so, lo}) {
        fsmHandle h{};
        uint8_t type = 0;
        ASSERT_EQ(fsmOpenVar(&o, fsmObjRead, &h, &type, 1, 0, ws), fsmOK);
        EXPECT_EQ(type, 1);
        EXPECT_EQ(fsmHanObjSize(&h), o.slot == 0 ? 8153 : 8152);
        EXPECT_EQ(static_cast<uint8_t *>(h.pObject)[5000], o.slot == 0 ? 0x22 : 0x11);
        EXPECT_EQ(fsmCloseVar(&h, 1, ws), fsmOK);
    }
    EXPECT_TRUE(signalled().empty());
}

TEST_F(Objects, SecondOpenAnswers4001AndTakesNoPin) {
    fsmHandle h = create(100);
    const fsmOID o = oidOf(h);
    fsmBC *b = h.pBc;
    ASSERT_EQ(fsmCloseVar(&h, 1, ws), fsmOK);
    EXPECT_EQ(b->pinCount, 0);
    EXPECT_FALSE(entry(b, o.slot)->flag & fsmSlotOpen);

    const uint32_t opened = ws->stats.objectsOpened, open = ws->stats.objectsOpen;
    fsmOID id = o;
    fsmHandle a{}, c{};
    uint8_t type = 0;
    ASSERT_EQ(fsmOpenVar(&id, fsmObjRead, &a, &type, 1, 0, ws), fsmOK);
    EXPECT_EQ(b->pinCount, 1);
    EXPECT_EQ(fsmOpenVar(&id, fsmObjRead, &c, &type, 1, 0, ws), fsmNotFound);
    EXPECT_EQ(c.pObject, a.pObject);
    EXPECT_EQ(b->pinCount, 1);
    EXPECT_EQ(ws->stats.objectsOpened, opened + 2);
    EXPECT_EQ(ws->stats.objectsOpen, open + 1);

    // Closed once, the mark is gone; a further close is refused.
    EXPECT_EQ(fsmCloseVar(&a, 1, ws), fsmOK);
    EXPECT_EQ(b->pinCount, 0);
    EXPECT_EQ(fsmCloseVar(&c, 1, ws), fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(fsmMsgObjNotOpen));
}

TEST_F(Objects, OpenRefusals) {
    fsmHandle h = create(64);
    fsmOID o = oidOf(h);
    fsmHandle x{};
    uint8_t type;
    struct Case {
        fsmOID oid;
        uint32_t message;
    };
    const std::vector<Case> cases = {
        {{kDb, kOc, o.page, uint16_t(o.slot + 5)}, fsmMsgSlotRange},  // beyond highSlot
        {{kDb, kOc, 15, 1}, fsmMsgUnknownPage},                       // page without a map entry
        {{0, 0, 0, 0}, fsmMsgNullOid},                                // the null identifier
    };
    for (const Case &c : cases) {
        signalled().clear();
        fsmOID id = c.oid;
        EXPECT_EQ(fsmOpenVar(&id, fsmObjRead, &x, &type, 1, 0, ws), fsmFailure);
        EXPECT_THAT(numbers(), ElementsAre(c.message));
        EXPECT_EQ(x.pBc, nullptr);
    }
    // A container that is not open: no message, last-status 4020.
    signalled().clear();
    fsmOID other{kDb, 9, 1, 1};
    EXPECT_EQ(fsmOpenVar(&other, fsmObjRead, &x, &type, 1, 0, ws), fsmFailure);
    EXPECT_TRUE(signalled().empty());
    EXPECT_EQ(ws->lastStatus, fsmRetry);
    EXPECT_EQ(fsmCloseVar(&h, 1, ws), fsmOK);
}

// A page filled so that the object at `home` cannot grow in place, then
// grown under its identifier: its body moves to another page.
class Redirected : public ObjSession {
protected:
    void SetUp() override {
        ObjSession::SetUp();
        obj = create(1000, 0x33);
        homeOid = oidOf(obj);
        // Fill the rest of the home page with neighbours.
        for (int i = 0; i < 6; i++) {
            fsmHandle n = create(1000, uint8_t(0x40 + i), 1, homeOid.page, 1);
            ASSERT_EQ(oidOf(n).page, homeOid.page);
            neighbours.push_back(n);
        }
        fsmHandle moved = obj;
        ASSERT_EQ(fsmResizeRedVar(3000, &obj, &moved), fsmOK);
        obj = moved;
        ASSERT_NE(obj.pBc->lPage, homeOid.page);
        childOid = {kDb, kOc, uint16_t(obj.pBc->lPage), obj.slot};
        ASSERT_EQ(fsmCloseVar(&obj, 1, ws), fsmOK);
        signalled().clear();
    }
    fsmHandle obj{};
    fsmOID homeOid{}, childOid{};
    std::vector<fsmHandle> neighbours;
};

TEST_F(Redirected, HomeIdentifierOpensTheMovedBodyAndReportsTheHomeIdentifier) {
    fsmBC *homeBuf = fsmBufferLookup(homeOid.page, oc, fsmLookupSmall, ws);
    ASSERT_NE(homeBuf, nullptr);
    EXPECT_EQ(entry(homeBuf, homeOid.slot)->flag & fsmSlotStateMask, fsmSlotRed);

    fsmOID id = homeOid;
    fsmHandle h{};
    uint8_t type = 0;
    ASSERT_EQ(fsmOpenVar(&id, fsmObjRead, &h, &type, 1, 0, ws), fsmOK);
    EXPECT_EQ(h.pBc->lPage, childOid.page);
    EXPECT_EQ(h.slot, childOid.slot);
    EXPECT_EQ(fsmHanObjSize(&h), 3000);
    EXPECT_EQ(static_cast<uint8_t *>(h.pObject)[999], 0x33);
    const fsmOID reported = fsmHanOid(&h, ws);
    EXPECT_EQ(reported.page, homeOid.page);
    EXPECT_EQ(reported.slot, homeOid.slot);
    EXPECT_EQ(reported.db, kDb);
    EXPECT_EQ(reported.oc, kOc);

    // Valid through the home identifier only.
    uint32_t typeWord = 7;
    EXPECT_EQ(fsmIsValid(&homeOid, &typeWord), fsmOK);
    EXPECT_EQ(typeWord, 0u);  // open
    EXPECT_EQ(fsmIsValid(&childOid, &typeWord), fsmFailure);
    EXPECT_EQ(fsmCloseVar(&h, 1, ws), fsmOK);
    EXPECT_EQ(fsmIsValid(&homeOid, &typeWord), fsmOK);
    EXPECT_EQ(typeWord, 1000u + 0x33);
    EXPECT_TRUE(signalled().empty());
}

TEST_F(Redirected, MovedBodyOpenedDirectlyNeedsTheAcceptFlag) {
    fsmOID id = childOid;
    fsmHandle h{};
    uint8_t type;
    EXPECT_EQ(fsmOpenVar(&id, fsmObjRead, &h, &type, 1, 0, ws), fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(fsmMsgOpenMoved));

    signalled().clear();
    id = childOid;
    ASSERT_EQ(fsmOpenVar(&id, fsmObjRead, &h, &type, 1, 1, ws), fsmOK);
    EXPECT_EQ(id.page, homeOid.page);  // rewritten to the home identifier
    EXPECT_EQ(id.slot, homeOid.slot);
    EXPECT_EQ(h.slot, childOid.slot);
    EXPECT_EQ(fsmCloseVar(&h, 1, ws), fsmOK);
    EXPECT_TRUE(signalled().empty());
}

TEST_F(Redirected, UpdateOpenMovesTheBodyHomeWhenThereIsRoom) {
    // Without room at home the body stays where it is.
    fsmOID id = homeOid;
    fsmHandle h{};
    uint8_t type;
    ASSERT_EQ(fsmOpenVar(&id, fsmObjUpdate, &h, &type, 1, 0, ws), fsmOK);
    EXPECT_EQ(h.pBc->lPage, childOid.page);
    ASSERT_EQ(fsmCloseVar(&h, 1, ws), fsmOK);

    // Deleted from the top down, the neighbours give their bodies back to
    // the free area (a hole below it would not count as room).
    for (auto n = neighbours.rbegin(); n != neighbours.rend(); ++n)
        ASSERT_EQ(fsmDeleteVar(&*n, 1), fsmOK);
    ASSERT_EQ(fsmOpenVar(&id, fsmObjUpdate, &h, &type, 1, 0, ws), fsmOK);
    EXPECT_EQ(h.pBc->lPage, homeOid.page);
    EXPECT_EQ(h.slot, homeOid.slot);
    EXPECT_EQ(fsmHanObjSize(&h), 3000);
    EXPECT_EQ(static_cast<uint8_t *>(h.pObject)[500], 0x33);
    const fsmSlot *e = entry(h.pBc, h.slot);
    EXPECT_EQ(e->flag & fsmSlotStateMask, fsmSlotNormal);
    EXPECT_TRUE(e->flag & fsmSlotOpen);
    EXPECT_EQ(h.pBc->pinCount, 1);
    // The moved slot is gone: its page held nothing else and was released.
    EXPECT_EQ(oc->pvmap->entries[childOid.page] & fsmVmapPageMask, 0u);
    EXPECT_TRUE(pagesCheckClean());
    EXPECT_EQ(fsmCloseVar(&h, 1, ws), fsmOK);
    EXPECT_TRUE(signalled().empty());
}

TEST_F(Redirected, DeletingTheObjectDeletesBothSlotsAndReleasesEveryPin) {
    fsmOID id = homeOid;
    fsmHandle h{};
    uint8_t type;
    ASSERT_EQ(fsmOpenVar(&id, fsmObjRead, &h, &type, 1, 0, ws), fsmOK);
    const uint32_t open = ws->stats.objectsOpen;
    fsmBC *homeBuf = fsmBufferLookup(homeOid.page, oc, fsmLookupSmall, ws);
    ASSERT_NE(homeBuf, nullptr);
    const int homePins = homeBuf->pinCount;  // the neighbours' pins

    // An unpin flag other than 1 still gives the home page's fetch pin back.
    ASSERT_EQ(fsmDeleteVar(&h, 0), fsmOK);
    EXPECT_EQ(h.pBc, nullptr);
    EXPECT_EQ(ws->stats.objectsOpen, open - 1);
    EXPECT_EQ(homeBuf->pinCount, homePins);
    EXPECT_EQ(entry(homeBuf, homeOid.slot)->flag & fsmSlotStateMask, fsmSlotDel);
    EXPECT_EQ(oc->pvmap->entries[childOid.page] & fsmVmapPageMask, 0u);
    uint32_t tw;
    EXPECT_EQ(fsmIsValid(&homeOid, &tw), fsmFailure);
    EXPECT_TRUE(pagesCheckClean());
    EXPECT_TRUE(signalled().empty());
}

TEST_F(Redirected, LargeMovedBodyIsReachedThroughItsHomeOnly) {
    fsmOID id = homeOid;
    fsmHandle h{};
    uint8_t type;
    ASSERT_EQ(fsmOpenVar(&id, fsmObjRead, &h, &type, 1, 0, ws), fsmOK);
    fsmHandle body = h;
    // The old moved body was alone on its page, which goes with it (4001).
    ASSERT_EQ(fsmResizeRedVar(20000, &h, &body), fsmNotFound);
    ASSERT_EQ(body.slot, 0);
    const fsmOID largeOid{kDb, kOc, uint16_t(body.pBc->lPage), 0};
    ASSERT_EQ(fsmCloseVar(&body, 1, ws), fsmOK);

    ASSERT_EQ(fsmOpenVar(&id, fsmObjRead, &h, &type, 1, 0, ws), fsmOK);
    EXPECT_EQ(h.slot, 0);
    EXPECT_EQ(fsmHanObjSize(&h), 20000);
    const fsmOID reported = fsmHanOid(&h, ws);
    EXPECT_EQ(reported.page, homeOid.page);
    EXPECT_EQ(reported.slot, homeOid.slot);
    EXPECT_EQ(fsmCloseVar(&h, 1, ws), fsmOK);

    fsmOID direct = largeOid;
    EXPECT_EQ(fsmOpenVar(&direct, fsmObjRead, &h, &type, 1, 0, ws), fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(fsmMsgOpenMoved));
    uint32_t tw;
    EXPECT_EQ(fsmIsValid(&largeOid, &tw), fsmFailure);
    EXPECT_EQ(fsmIsValid(&homeOid, &tw), fsmOK);
}

TEST_F(Objects, CreateHintOfFirstPageAfterHashPagesActsAsNoHint) {
    fsmHandle a = create(64);
    const fsmOID first = oidOf(a);
    oc->ocDisk.curPage = first.page;
    fsmHandle b = create(64, 0x5A, 1, 1, 1);  // page hashPages + 1, slot 1
    EXPECT_EQ(oidOf(b).page, first.page);     // went to curPage
    EXPECT_EQ(fsmCloseVar(&a, 1, ws), fsmOK);
    EXPECT_EQ(fsmCloseVar(&b, 1, ws), fsmOK);
}

TEST_F(Objects, HandleQuestionsAndUpdateMarks) {
    fsmHandle h = create(40, 0x5A, 0x81);
    EXPECT_EQ(fsmHanType(&h), 0x81);
    fsmMaskHanType(&h, 0x02);
    EXPECT_EQ(fsmHanType(&h), 0x83);
    fsmSetHanType(&h, 0x01);
    EXPECT_EQ(fsmHanType(&h), 0x01);

    void *address = nullptr;
    uint32_t tw = 0;
    const fsmOID o = oidOf(h);
    EXPECT_EQ(fsmGetObjType(&o, &address, &tw), fsmNotFound);  // open
    EXPECT_EQ(address, h.pObject);
    fsmBC *b = h.pBc;
    ASSERT_EQ(fsmCloseVar(&h, 1, ws), fsmOK);
    EXPECT_EQ(fsmGetObjType(&o, &address, &tw), fsmOK);
    EXPECT_EQ(tw, 1000u + 0x5A);

    b->updated = 0;
    b->changed = 0;
    fsmHandle again{};
    fsmOID id = o;
    ASSERT_EQ(fsmOpenOid(&id, fsmObjRead, &again), fsmOK);
    EXPECT_EQ(fsmSetVarUpdate(&again), fsmOK);
    EXPECT_EQ(b->updated, 1);
    EXPECT_EQ(b->changed, 1);
    EXPECT_EQ(fsmCloseVar(&again, 1, ws), fsmOK);
}

// Placement in a hashed container looks through the cached pages of the
// container for one with room. Its hash pages are cached with all their
// room (as while names are being made), so the cache always holds pages of
// the container with room that new objects may not take; the full pages the
// container fills stay cached as well (the pool grows). Placing objects
// must read as many page headers with hundreds of full pages cached as
// with a few.
class HashedPlacement : public ObjSession {
protected:
    HashedPlacement() { hashPages = 8; }

    // Page headers placement read to make n objects of 200 bytes (39 a page).
    uint32_t headersReadPlacing(int n) {
        const uint32_t before = ws->placementReads;
        for (int i = 0; i < n; i++) {
            fsmHandle h = create(200, uint8_t(i));
            EXPECT_EQ(fsmCloseVar(&h, 1, ws), fsmOK);
        }
        return ws->placementReads - before;
    }
};

TEST_F(HashedPlacement, HeadersReadDoNotGrowWithTheFullPagesCached) {
    for (uint32_t l = 1; l <= hashPages; l++) {
        fsmBC *b = fsmGetPage(fd, l, kOc, fsmFetchUpdate, oc, ws);
        ASSERT_NE(b, nullptr);
        b->pinCount--;
    }
    const uint32_t fewCached = headersReadPlacing(1000);  // about 26 pages
    headersReadPlacing(10000);                            // 256 more, all cached
    EXPECT_GE(ws->pageBuffers, 280);
    const uint32_t manyCached = headersReadPlacing(1000);
    EXPECT_GT(fewCached, 0u);
    EXPECT_LE(manyCached, fewCached + fewCached / 8)
        << "with few full pages cached " << fewCached << ", with many " << manyCached;
    // Every object went to a page above the hash pages, none on a chain.
    EXPECT_TRUE(pagesCheckClean());
    EXPECT_TRUE(signalled().empty());
}

}  // namespace
}  // namespace objtest
