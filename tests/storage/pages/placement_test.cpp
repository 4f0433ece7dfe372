// Page placement finds a cached page with room without walking the cache,
// from its per-container counts of free space and its lists of pages by
// free space. These tests hold it to the full walk of every cached page:
// - a randomised workload (creations of many sizes, resizes, deletions,
//   commits, with a small buffer pool so that pages are evicted and read
//   back) is run once as the kernel runs it and once with placement made to
//   walk the whole cache at every search; both runs must give every object
//   the same identifier and leave byte-identical files; it runs in a
//   container without hash pages and in one with hash pages, where keyed
//   objects fill hash and overflow pages that plain objects may not take;
// - after every step of the first run, the counts must not deny room that
//   the walk (kept here as the reference) finds on some cached page.
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "storage_commit.h"
#include "ocset_fixture.h"
#include "storage/objects/fsm_key.h"
#include "storage/objects/fsm_obj.h"
#include "storage/objects/fsm_resize.h"

namespace {

constexpr uint32_t kOcNum = 4;

// The reference: the walk over every cached page buffer of the container,
// with the room check placement uses; whether some buffer passes.
bool walkFindsRoom(fsmSessionData *ws, const xfsmOc *pOc, unsigned room) {
    fsmBC *anchor = fsmCacheRingAnchor(ws, fsmBufPage);
    fsmBC *b = anchor;
    while (b != nullptr) {
        if (b->file != nullptr && b->pOc == pOc && b->pgp != nullptr && fsmPageHasRoom(b, room))
            return true;
        b = fsmCacheRingPrev(b);
        if (b == anchor) break;
    }
    return false;
}

// Parameters: the workload's seed and the container's hash pages (with
// hash pages, half the creations are keyed objects on the hash chains, so
// that hash pages and overflow pages with room are cached beside the pages
// that plain objects may take).
class Placement : public OcSet,
                  public ::testing::WithParamInterface<std::tuple<unsigned, unsigned>> {
protected:
    Placement() { maxBuffers = 40; }
    unsigned seed() const { return std::get<0>(GetParam()); }
    unsigned hashPages() const { return std::get<1>(GetParam()); }
    uint32_t nextKey = 0;

    std::mt19937 rng;
    std::vector<fsmOID> live;
    std::string trace;  // every identifier made or kept, in order

    int randomLength() {
        switch (rng() % 8) {
        case 0: return 8140 + int(rng() % 30);  // either side of the large boundary
        case 1: return 8153 + int(rng() % 20000);
        case 2: return 1000 + int(rng() % 3000);
        default: return 1 + int(rng() % 400);
        }
    }
    static std::string text(const fsmOID &o) {
        return std::to_string(o.page) + "-" + std::to_string(o.slot) + " ";
    }

    // One operation; false with why on an unexpected answer.
    bool step(std::string *why) {
        const unsigned draw = rng() % 6;
        const unsigned op = live.empty() || draw < 3 ? 0 : draw < 5 ? 1 : 2;
        const int length = randomLength();
        const uint8_t fill = uint8_t(rng());
        std::vector<uint8_t> data(size_t(length), fill);
        if (op == 0) {
            fsmHandle h{};
            const uint32_t dbOc = kDb | (kOcNum << 16);
            const bool keyed = hashPages() != 0 && rng() % 2 == 0;
            if (keyed) {
                const uint32_t key = ++nextKey;
                const int keyedLength = 8 + length % 400;
                data.resize(size_t(keyedLength));
                memcpy(data.data(), &key, sizeof key);
                if (fsmCreateHash(fsmKeyedKind, data.data(), keyedLength, &h, dbOc, 0, &key,
                                  int(sizeof key), 0, fsmKeyU32) != fsmOK)
                    return *why = "keyed create " + std::to_string(keyedLength), false;
            } else if (fsmCreateVar(1, data.data(), length, &h, dbOc, 0, 0, 1, ws) != fsmOK) {
                return *why = "create " + std::to_string(length), false;
            }
            fsmOID o{};
            fsmHanFillOid(&h, &o);
            if (fsmCloseVar(&h, 1, ws) != fsmOK) return *why = "close after create", false;
            live.push_back(o);
            trace += (keyed ? "k" : "c") + text(o);
            return true;
        }
        const size_t at = rng() % live.size();
        fsmOID o = live[at];
        fsmHandle h{};
        uint8_t type;
        if (fsmOpenVar(&o, fsmObjUpdate, &h, &type, 1, 0, ws) != fsmOK)
            return *why = "open " + text(o), false;
        if (op == 1) {
            fsmHandle body = h;
            const fsmResult r = fsmResizeRedVar(length, &h, &body);
            if (r != fsmOK && r != fsmNotFound) return *why = "resize", false;
            memcpy(body.pObject, data.data(), data.size());
            if (fsmCloseVar(&body, 1, ws) != fsmOK) return *why = "close after resize", false;
            fsmOID where{};
            fsmHanFillOid(&body, &where);
            trace += "r" + text(where);
        } else {
            if (fsmDeleteVar(&h, 1) != fsmOK) return *why = "delete", false;
            live.erase(live.begin() + long(at));
            trace += "d" + text(o);
        }
        return true;
    }

    // Room sizes the counts deny although the walk finds them.
    std::string deniedRoom() {
        std::string denied;
        const xfsmOc *pOc = rec(kOcNum);
        for (unsigned room = 14; room <= pageSize; room += 2)
            if (walkFindsRoom(ws, pOc, room) && !fsmCacheMayHaveRoom(ws, pOc, room))
                denied += std::to_string(room) + " ";
        return denied;
    }

    // The workload of one seed; the identifiers it made, in order, and any
    // fault found on the way.
    std::string run(unsigned seed, bool fullWalk, std::string *faults) {
        rng.seed(seed);
        nextKey = 0;
        ws->placementWalks = fullWalk ? 1 : 0;
        live.clear();
        trace.clear();
        for (int round = 0; round < 4; round++) {
            if (fsmOpenOc(kOcNum, fd, fsmOcUpdate) != fsmOK) return *faults += "open\n", trace;
            for (int i = 0; i < 120; i++) {
                std::string why;
                if (!step(&why)) return *faults += why + "\n", trace;
                if (!fullWalk) {
                    const std::string denied = deniedRoom();
                    if (!denied.empty())
                        return *faults += "room denied after step " + std::to_string(i) +
                                          " of round " + std::to_string(round) + ": " +
                                          denied.substr(0, 60) + "\n",
                               trace;
                }
            }
            if (fvtest::commitStorage() != fsmOK) return *faults += "commit\n", trace;
            begin();
        }
        return trace;
    }

    std::vector<uint8_t> fileBytes() const {
        std::ifstream in(file, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
    }
    void putFileBytes(const std::vector<uint8_t> &bytes) const {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    }
};

TEST_P(Placement, CountedSearchChoosesThePagesOfTheFullWalkAndWritesTheSameFile) {
    ASSERT_EQ(fsmCreateOc(fd, kOcNum, kDb, kOcNum, 20, 20, hashPages(), 1, 0, 3), fsmOK);
    ASSERT_EQ(commit(), fsmOK);
    begin();
    const std::vector<uint8_t> start = fileBytes();

    // Each run in a child of the same parent, from the same file.
    std::string traces[2];
    std::vector<uint8_t> files[2];
    for (int fullWalk = 0; fullWalk < 2; fullWalk++) {
        putFileBytes(start);
        const fvtest::ChildResult child = fvtest::runInChild([&] {
            std::string faults;
            const std::string trace = run(seed(), fullWalk != 0, &faults);
            fputs(trace.c_str(), stdout);
            fputs(faults.c_str(), stderr);
            fflush(stdout);
            fflush(stderr);
            _exit(faults.empty() ? 0 : 1);
        });
        ASSERT_TRUE(child.exited);
        ASSERT_EQ(child.exitStatus, 0) << (fullWalk ? "full walk: " : "counted: ") << child.err;
        traces[fullWalk] = child.out;
        files[fullWalk] = fileBytes();
    }
    EXPECT_FALSE(traces[0].empty());
    EXPECT_EQ(traces[0], traces[1]);
    EXPECT_EQ(files[0].size(), files[1].size());
    EXPECT_TRUE(files[0] == files[1]) << "the files differ";
    putFileBytes(start);
}

INSTANTIATE_TEST_SUITE_P(Seeds, Placement,
                         ::testing::Combine(::testing::Range(1u, 9u), ::testing::Values(0u, 3u)));

}  // namespace
