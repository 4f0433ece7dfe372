// The buffer cache: growth, reuse, eviction, hash, lists.
#include <cstdio>
#include <random>
#include <vector>

#include "storage_fixture.h"
#include "objects/fom_ocb.h"
#include "storage/cache/fsm_cache.h"
#include "storage/pages/fsm_copy.h"
#include "transactions/fsm_tran.h"

using ::testing::ElementsAre;

namespace {

// Page writer stand-in: records the write, the page is clean afterwards
// and its buffer goes back to the free list, as the page writer does.
std::vector<fsmBC *> &writes() {
    static std::vector<fsmBC *> w;
    return w;
}
fsmResult recordingWrite(fsmBC *pBc, int, int) {
    writes().push_back(pBc);
    pBc->updated = 0;
    pBc->changed = 0;
    fsmInvalidateBuffer(pBc);
    return fsmOK;
}

class Cache : public StorageSession {
protected:
    void start(unsigned initial, unsigned maximum) {
        ASSERT_EQ(fsmInit(0, initial, maximum, 8192, 3, "fd"), fsmOK);
        fd = fsmAddFileDesc(5);
        ASSERT_NE(fd, nullptr);
        writes().clear();
        fsmCacheWriters w = {recordingWrite, nullptr, nullptr};
        fsmSetCacheWriters(&w);
    }
    // Takes a buffer for the next page and makes it hold that page.
    fsmBC *load() {
        ++nextPage;
        fsmBC *b = fsmGetFreeBuf(5, 2, nextPage, fsmBufPage, ws);
        if (b != nullptr) {
            b->file = fd;
            b->pNum = nextPage;
        }
        return b;
    }
    fsmFileDesc *fd = nullptr;
    uint32_t nextPage = 0;
};

TEST_F(Cache, PoolGrowsByThirtyThenByTheRestThenReuses) {
    start(10, 45);
    for (int i = 0; i < 10; ++i) ASSERT_NE(load(), nullptr);
    EXPECT_EQ(ws->pageBuffers, 10);
    ASSERT_NE(load(), nullptr);
    EXPECT_EQ(ws->pageBuffers, 40);
    for (int i = 0; i < 29; ++i) ASSERT_NE(load(), nullptr);
    EXPECT_EQ(ws->pageBuffers, 40);
    ASSERT_NE(load(), nullptr);
    EXPECT_EQ(ws->pageBuffers, 45);
    for (int i = 0; i < 4; ++i) ASSERT_NE(load(), nullptr);
    EXPECT_EQ(ws->stats.cleanReused, 0u);
    ASSERT_NE(load(), nullptr);
    EXPECT_EQ(ws->pageBuffers, 45);
    EXPECT_EQ(ws->stats.cleanReused, 1u);
    EXPECT_TRUE(signalled().empty());
    EXPECT_TRUE(fsmValidateChains());
}

TEST_F(Cache, UnboundedPoolGrowsByThirtyEachTime) {
    start(10, 0);
    for (int i = 0; i < 41; ++i) ASSERT_NE(load(), nullptr);
    EXPECT_EQ(ws->pageBuffers, 70);
    EXPECT_EQ(ws->stats.cleanReused, 0u);
}

TEST_F(Cache, AllBuffersHeldAndNoSystemPagesGives4306) {
    start(3, 3);
    for (int i = 0; i < 3; ++i) load()->pinCount = 1;
    EXPECT_EQ(load(), nullptr);
    ASSERT_THAT(numbers(), ElementsAre(fsmMsgNoBuffers));
    EXPECT_EQ(signalled()[0].text,
              "Storage Manager: All buffers are in use and no more can be allocated (104024)");
}

TEST_F(Cache, PagesWithVarraysOfOpenObjectsAreNeverEvicted) {
    start(3, 3);
    fsmBC *held[3] = {load(), load(), load()};
    // An open object's varrays on the first two pages: the object manager
    // does not let those pages go.
    fomOCB owner{};
    owner.handle.openCount = 1;
    fomVCB varrays[3]{};
    for (int i = 0; i < 3; ++i) varrays[i].owner = &owner;
    held[0]->pVCB = &varrays[0];
    held[1]->pVCB = &varrays[1];
    fsmBC *got = load();
    EXPECT_EQ(got, held[2]);

    held[2]->pVCB = &varrays[2];
    EXPECT_EQ(load(), nullptr);
    EXPECT_THAT(numbers(), ElementsAre(fsmMsgNoBuffers));
    EXPECT_EQ(held[0]->file, fd);
    EXPECT_EQ(held[1]->file, fd);
    for (fsmBC *b : held) b->pVCB = nullptr;
}

// Pins: a guard gives back the pin it holds on leaving its scope, once; a
// pin handed on stays; a buffer given up with its page is not unpinned
// again; taking back a pin the buffer does not hold is reported (4600)
// and leaves the count at 0; the last pin of a buffer no container owns
// takes the buffer back to the free list.
TEST_F(Cache, PinGuardsGiveBackExactlyThePinsTheyHold) {
    start(4, 4);
    fsmBC *b = load();
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->pinCount, 0);
    {
        fsmPinGuard held = fsmPinGuard::take(b, 1);
        fsmPinGuard handedOn = fsmPinGuard::take(b, 2);
        EXPECT_EQ(b->pinCount, 2);
        EXPECT_EQ(handedOn.release(), b);
    }
    EXPECT_EQ(b->pinCount, 1);
    {
        fsmPinGuard adopted(b, 3);
        EXPECT_EQ(adopted.unpin(), fsmOK);
        EXPECT_EQ(b->pinCount, 0);
    }
    EXPECT_EQ(b->pinCount, 0);
    {
        fsmPinGuard dropped = fsmPinGuard::take(b, 4);
        b->pinCount = 0;  // as a page deletion leaves it
        dropped.given();
    }
    EXPECT_TRUE(signalled().empty());

    EXPECT_EQ(fsmUnpinBuf(b, 5), fsmFailure);
    EXPECT_EQ(b->pinCount, 0);
    EXPECT_THAT(numbers(), ElementsAre(uint32_t(fsmMsgUnpin)));

    ASSERT_EQ(b->pOc, nullptr);
    b->pinCount = 2;
    EXPECT_EQ(fsmUnpinUnowned(b, 6), fsmOK);
    EXPECT_FALSE(fsmCacheIsFree(b));
    EXPECT_EQ(fsmUnpinUnowned(b, 7), fsmOK);
    EXPECT_TRUE(fsmCacheIsFree(b));
    EXPECT_EQ(numbers().size(), 1u);
}

TEST_F(Cache, CleanVictimIsReusedWithoutAWrite) {
    start(2, 2);
    fsmBC *lru = load();
    fsmBC *mru = load();
    fsmBC *got = load();
    EXPECT_EQ(got, lru);
    EXPECT_TRUE(writes().empty());
    EXPECT_EQ(ws->stats.cleanReused, 1u);
    // The old page left the cache; the buffer now holds the new one.
    EXPECT_EQ(fsmSelectBuf(fd, 1, 1, 2, 5, fsmBufPage, ws), nullptr);
    EXPECT_EQ(fsmSelectBuf(fd, 3, 3, 2, 5, fsmBufPage, ws), got);
    EXPECT_EQ(ws->pageRing, got);
    EXPECT_NE(mru, got);
}

TEST_F(Cache, DirtyVictimIsWrittenThroughAndComesBackFree) {
    start(2, 2);
    fsmBC *lru = load();
    load();
    lru->updated = 1;
    lru->changed = 1;
    fsmBC *got = load();
    EXPECT_THAT(writes(), ElementsAre(lru));
    EXPECT_EQ(got, lru);
    EXPECT_EQ(got->pinCount, 0);
    EXPECT_EQ(ws->stats.cleanReused, 0u);
    EXPECT_TRUE(signalled().empty());
}

TEST_F(Cache, DirtyVictimIsNotWrittenAfterTheLatchClosed) {
    start(1, 1);
    load()->updated = 1;
    fsmInternalError("earlier failure");
    signalled().clear();
    EXPECT_EQ(load(), nullptr);
    EXPECT_TRUE(writes().empty());
    EXPECT_TRUE(signalled().empty());
}

TEST_F(Cache, HeldSystemPagesAreWrittenBeforeGivingUp) {
    start(1, 1);
    fsmBC *sys = load();
    sys->pinCount = 1;
    fsmAddToSysPageList(sys);
    static fsmBC *held;
    held = sys;
    fsmCacheWriters w = {recordingWrite, nullptr, []() -> fsmResult {
                             fsmSessionData *s = fsmGetWS();
                             s->sysPageList = held->sysPageNext;
                             held->sysPageNext = nullptr;
                             held->pinCount = 0;
                             return fsmOK;
                         }};
    fsmSetCacheWriters(&w);
    EXPECT_EQ(load(), sys);
    EXPECT_EQ(ws->sysPageList, fsmListEnd);
}

TEST_F(Cache, HashKeySeparatesPartitionsOfDatabaseOne) {
    start(2, 0);
    EXPECT_EQ(fsmHash(7, 2, 9, ws), (7u << 22 | 2u << 12) + 9u);
    uint32_t tranId = 0;
    fsmControlDesc *primary = nullptr;
    // Without locks a transaction begins with id -2 and sets the primary partition.
    ASSERT_EQ(fsmBeginTran(&tranId, &primary, 3, "", "", "", 0, 0), fsmOK);
    EXPECT_EQ(tranId, 0xFFFFFFFEu);
    const uint32_t inThree = fsmHash(1, 2, 9, ws);
    EXPECT_EQ(inThree, (3u << 22 | 2u << 12) + 9u);
    ASSERT_EQ(fsmBeginTran(&tranId, &primary, 4, "", "", "", 0, 0), fsmOK);
    EXPECT_NE(fsmHash(1, 2, 9, ws), inThree);
    // Only the low ten bits of the container take part.
    EXPECT_EQ(fsmHash(7, 5, 9, ws), fsmHash(7, 5 + 1024, 9, ws));
}

TEST_F(Cache, SelectFindsThroughAnchorOrChain) {
    start(4, 0);
    fsmBC *a = load();
    fsmBC *b = load();
    EXPECT_EQ(fsmSelectBuf(fd, 2, 2, 2, 5, fsmBufPage, ws), b);
    EXPECT_EQ(ws->stats.cacheHits, 0u);  // the anchor: no chain search
    EXPECT_EQ(fsmSelectBuf(fd, 1, 1, 2, 5, fsmBufPage, ws), a);
    EXPECT_EQ(ws->stats.cacheHits, 1u);
    EXPECT_EQ(ws->pageRing, a);
    // Another file's page with the same numbers is not a hit.
    fsmFileDesc *other = fsmAddFileDesc(6);
    EXPECT_EQ(fsmSelectBuf(other, 1, 1, 2, 5, fsmBufPage, ws), nullptr);
}

TEST_F(Cache, FreeListRefusesHeldAndDoubleFreedBuffers) {
    start(2, 2);
    fsmBC *b = load();
    EXPECT_EQ(fsmAddToFreeList(b), 0);
    EXPECT_THAT(numbers(), ElementsAre(fsmMsgFreeListHeld));
    EXPECT_EQ(fsmInvalidateBuffer(b), fsmOK);
    // The buffer is the last on its list, and is still known to be free.
    EXPECT_EQ(fsmAddToFreeList(b), 0);
    EXPECT_THAT(numbers(), ElementsAre(fsmMsgFreeListHeld, fsmMsgFreeListTwice));
    EXPECT_EQ(fsmInvalidateBuffer(b), 0);  // holds no page any more
}

TEST_F(Cache, InvalidatingASystemPageKeepsItInMemory) {
    start(2, 2);
    fsmBC *b = load();
    fsmAddToSysPageList(b);
    EXPECT_EQ(fsmInvalidateBuffer(b), fsmRetry);
    EXPECT_EQ(b->file, fd);
    EXPECT_EQ(b->pLastNextHash, nullptr);
    EXPECT_EQ(b->freeNext, nullptr);
}

TEST_F(Cache, RemoveBufEmptiesTheCachePinnedPagesIncluded) {
    start(3, 3);
    fsmBC *a = load();
    fsmBC *b = load();
    b->pinCount = 2;
    EXPECT_EQ(fsmRemoveBuf(), fsmOK);
    EXPECT_EQ(a->file, nullptr);
    EXPECT_EQ(b->pinCount, 0);
    EXPECT_EQ(fsmSelectBuf(fd, 1, 1, 2, 5, fsmBufPage, ws), nullptr);
}

TEST_F(Cache, AddToHashTwiceIsAFailedAssertion) {
    start(2, 2);
    fsmBC *b = load();
    EXPECT_EQ(fsmAddToHashTable(b, 5, 2, 1, fsmBufPage), 0);
    ASSERT_THAT(numbers(), ElementsAre(fsmMsgAssert));
    EXPECT_NE(signalled()[0].text.find("!pBc->pNextHash && !pBc->pLastNextHash"),
              std::string::npos);
}

TEST_F(Cache, InBufKnowsPageMemoryAndCopySpace) {
    start(2, 2);
    fsmBC *b = load();
    int local = 0;
    EXPECT_TRUE(fsmInBuf(b->pgp + 100, ws));
    EXPECT_FALSE(fsmInBuf(&local, ws));
    void *copy = fsmAllocateCopySpace(40);
    EXPECT_TRUE(fsmInBuf(copy, ws));
    fsmDeallocateCopySpace(copy, 40);
    fsmReleaseCopySpace(ws);  // the bin's last region stays until released
    EXPECT_FALSE(fsmInBuf(copy, ws));
}

// fsmInBuf answers from an index by address; the answers must be those of
// a walk of every range and large buffer. Copy space comes and goes in
// every bin (regions made and released) while the pool grows; the probes
// are each range's edges and addresses around them, inside and out.
TEST_F(Cache, InBufAgreesWithAWalkOfTheRangesAsTheyComeAndGo) {
    const unsigned seed = 5204;
    std::printf("InBufAgreesWithAWalkOfTheRangesAsTheyComeAndGo: seed %u\n", seed);
    std::mt19937 random(seed);
    start(4, 0);
    auto walked = [&](const uint8_t *a) {
        for (const fsmMemRange *r = ws->ranges; r != nullptr; r = r->next)
            if ((r->location == fsmRangeInBufferPool || r->location == fsmRangeCopySpace) &&
                a >= r->first && a <= r->end)
                return true;
        const fsmBC *anchor = fsmCacheRingAnchor(ws, fsmBufLarge);
        const fsmBC *b = anchor;
        do {
            if (b != nullptr && b->pgp != nullptr && a >= b->pgp &&
                a <= b->pgp + ws->pageSize / 2 + b->largeLength)
                return true;
            b = b != nullptr ? fsmCacheRingNext(b) : nullptr;
        } while (b != nullptr && b != anchor);
        return false;
    };
    const size_t sizes[] = {8, 40, 200, 1000, 5000, 70000};
    std::vector<std::pair<void *, size_t>> held;
    int local = 0;
    for (int step = 0; step < 3000; step++) {
        if (random() % 3 != 0 || held.empty()) {
            const size_t size = sizes[random() % 6];
            void *block = fsmAllocateCopySpace(size);
            ASSERT_NE(block, nullptr);
            held.push_back({block, size});
        } else {
            const size_t i = random() % held.size();
            fsmDeallocateCopySpace(held[i].first, held[i].second);
            held[i] = held.back();
            held.pop_back();
        }
        if (step % 500 == 0) load();
        std::vector<const uint8_t *> probes = {reinterpret_cast<const uint8_t *>(&local)};
        for (const fsmMemRange *r = ws->ranges; r != nullptr; r = r->next) {
            if (r->first == nullptr) continue;
            for (const uint8_t *p : {r->first, r->end}) {
                probes.push_back(p - 1);
                probes.push_back(p);
                probes.push_back(p + 1);
            }
            probes.push_back(r->first + (r->end - r->first) / 2);
        }
        for (const auto &h : held) probes.push_back(static_cast<const uint8_t *>(h.first));
        for (const uint8_t *p : probes) ASSERT_EQ(fsmInBuf(p, ws), walked(p)) << "step " << step;
    }
    for (const auto &h : held) fsmDeallocateCopySpace(h.first, h.second);
    fsmReleaseCopySpace(ws);
}

TEST_F(Cache, CheckSysBufsFindsStraySystemPages) {
    start(2, 2);
    ws->checkSysBufs = 1;
    fsmBC *b = load();  // a page of no container, not on the list
    EXPECT_EQ(fsmCheckSysBufs2(b), fsmOK);
    EXPECT_EQ(fsmCheckSysBufs(), 0);
    ASSERT_THAT(numbers(), ElementsAre(fsmMsgInternal));
}

}  // namespace
