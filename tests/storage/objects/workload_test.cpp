// A randomised object workload over many seeds: objects are created, resized
// across the small/large boundary under their identifiers, and deleted, in
// transactions that commit. After every commit the page check of every
// page and the container check are clean and every surviving object holds
// exactly its bytes; at the end a new process opens the file afresh and
// finds every object again, and nothing else.
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ocset_fixture.h"
#include "storage/objects/fsm_iter.h"
#include "storage/objects/fsm_obj.h"
#include "storage/objects/fsm_resize.h"

namespace {

constexpr uint32_t kOcNum = 3;

// Packs the four identifier fields into 16-bit lanes, db lowest and slot highest, so that an
// identifier can serve as a map key. For example db 1, oc 3, page 5, slot 2 gives
// 0x0002000500030001. oidOf reads the lanes back, so both must keep the same shifts.
uint64_t keyOf(const fsmOID &o) {
    return uint64_t(o.db) | uint64_t(o.oc) << 16 | uint64_t(o.page) << 32 | uint64_t(o.slot) << 48;
}
fsmOID oidOf(uint64_t k) {
    return fsmOID{uint16_t(k), uint16_t(k >> 16), uint16_t(k >> 32), uint16_t(k >> 48)};
}

class Workload : public OcSet, public ::testing::WithParamInterface<unsigned> {
protected:
    using Model = std::map<uint64_t, std::vector<uint8_t>>;

    // Seeded once from the test parameter. Operations, lengths, contents and picks all draw from
    // it, so adding or dropping a draw changes everything a seed does afterwards.
    std::mt19937 rng;
    // The expected contents, by packed identifier. An entry changes only after the storage calls
    // of its operation have succeeded.
    Model model;

    // Half the draws give 8 to 2007 bytes, a quarter 8140 to 8169 and a quarter 8153 to 38152, so
    // resizes often move between small and large.
    int randomLength() {
        switch (rng() % 4) {
        case 0:
        case 1: return 8 + int(rng() % 2000);
        case 2: return 8140 + int(rng() % 30);  // either side of 8152/8153
        default: return 8153 + int(rng() % 30000);
        }
    }
    std::vector<uint8_t> randomBytes(int length) {
        std::vector<uint8_t> d(static_cast<size_t>(length));
        for (auto &b : d) b = uint8_t(rng());
        return d;
    }
    // The messages signalled so far, for failure reports.
    static std::string messages() {
        std::string all;
        for (const Signalled &s : signalled())
            all += std::to_string(s.number) + " " + s.text + "\n";
        return all;
    }
    // Needs a non-empty model, since the modulo would otherwise divide by zero; doStep sees to
    // that by creating when the model is empty.
    uint64_t pick() {
        auto it = model.begin();
        std::advance(it, rng() % model.size());
        return it->first;
    }

    // Pages of the container still pinned (every object is closed between
    // operations, so none should be).
    std::string pinnedPages() {
        std::string pinned;
        xfsmOc *pOc = rec(kOcNum);
        for (uint32_t l = 1; pOc != nullptr && l <= pOc->pvmap->lPages; l++)
            for (int kind : {fsmLookupSmall, fsmLookupLarge})
                if (fsmBC *b = fsmBufferLookup(l, pOc, kind, ws); b != nullptr && b->pinCount != 0)
                    pinned += " " + std::to_string(l) + (kind ? "L" : "") + "=" +
                              std::to_string(b->pinCount);
        return pinned;
    }

    // One operation; false (with a message) on an unexpected answer.
    bool step(std::string *why) {
        const bool ok = doStep(why);
        const std::string pinned = pinnedPages();
        // The pin text is written only when the operation itself succeeded, so that it does not
        // replace the message doStep left.
        if (ok && !pinned.empty()) *why = lastOp + " left pins:" + pinned;
        return ok && pinned.empty();
    }
    std::string lastOp;
    bool doStep(std::string *why) {
        // Half creations, so that the container fills up over the rounds.
        const unsigned draw = rng() % 4;
        // Draws 0 and 1 create, 2 becomes op 1 (resize) and 3 becomes op 2 (delete). An empty
        // model forces a create, as there is nothing to pick.
        const unsigned op = model.empty() || draw < 2 ? 0 : draw - 1;
        lastOp = op == 0 ? "create" : op == 1 ? "resize" : "delete";
        if (op == 0) {
            const int length = randomLength();
            std::vector<uint8_t> data = randomBytes(length);
            fsmHandle h{};
            // The container identifier is one word with the database in the low 16 bits and the
            // container number above it. In the failure returns the comma operator sets the
            // message first and then yields false.
            if (fsmCreateVar(1, data.data(), length, &h, kDb | (kOcNum << 16), 0, 0, 1, ws) !=
                fsmOK)
                return *why = "create " + std::to_string(length), false;
            fsmOID o{};
            fsmHanFillOid(&h, &o);
            if (fsmCloseVar(&h, 1, ws) != fsmOK) return *why = "close after create", false;
            model[keyOf(o)] = data;
            return true;
        }
        const uint64_t k = pick();
        fsmOID o = oidOf(k);
        fsmHandle h{};
        uint8_t type;
        if (fsmOpenVar(&o, fsmObjUpdate, &h, &type, 1, 0, ws) != fsmOK)
            return *why = "open for " + std::string(op == 1 ? "resize" : "delete"), false;
        if (op == 1) {
            const int length = randomLength();
            // Two handles go into the resize: h stays on the object as opened, while body is the
            // one whose size, bytes and identifier are used afterwards and the one that is closed.
            fsmHandle body = h;
            lastOp += " " + std::to_string(fsmHanObjSize(&h)) + (h.slot == 0 ? "L" : "") + "->" +
                      std::to_string(length);
            // Both fsmOK and fsmNotFound count as success here; any other answer fails the step.
            const fsmResult r = fsmResizeRedVar(length, &h, &body);
            if (r != fsmOK && r != fsmNotFound)
                return *why = "resize " + std::to_string(fsmHanObjSize(&h)) + " to " +
                              std::to_string(length),
                       false;
            // Must come before the copy below, which writes length bytes through body.pObject.
            if (fsmHanObjSize(&body) != length) return *why = "resized length", false;
            std::vector<uint8_t> data = randomBytes(length);
            memcpy(body.pObject, data.data(), data.size());
            if (fsmCloseVar(&body, 1, ws) != fsmOK) return *why = "close after resize", false;
            fsmOID reported{};
            fsmHanFillOid(&body, &reported);
            // The model keeps its key over a resize, so an object going from 2000 to 9000 bytes
            // must still answer to the identifier it was created with.
            if (keyOf(reported) != k) return *why = "identifier changed by resize", false;
            model[k] = data;
        } else {
            // There is no close on this path; the pin check in step shows whether the delete let
            // go of its pages.
            if (fsmDeleteVar(&h, 1) != fsmOK) return *why = "delete", false;
            model.erase(k);
        }
        return true;
    }

    // Every surviving object opens with its bytes, and a scan finds exactly
    // them. Returns a text per fault (empty: none).
    std::string verifyObjects() {
        std::string faults;
        for (const auto &[k, bytes] : model) {
            fsmOID o = oidOf(k);
            fsmHandle h{};
            uint8_t type;
            if (fsmOpenVar(&o, fsmObjRead, &h, &type, 1, 0, ws) != fsmOK) {
                faults += "cannot open #" + std::to_string(o.page) + "-" + std::to_string(o.slot) +
                          "\n";
                continue;
            }
            // The size is compared first, so memcmp runs only when both sides have the same
            // length.
            if (fsmHanObjSize(&h) != int(bytes.size()) ||
                memcmp(h.pObject, bytes.data(), bytes.size()) != 0)
                faults += "bytes of #" + std::to_string(o.page) + "-" + std::to_string(o.slot) +
                          "\n";
            fsmCloseVar(&h, 1, ws);
        }
        size_t seen = 0;
        fsmOID cursor{kDb, uint16_t(kOcNum), 0, 0};
        fsmBC *cursorBuf = nullptr;
        int open = 0;
        // start is 1 for the first call only; later calls continue from cursor and cursorBuf,
        // which carry the position between them.
        for (int start = 1;; start = 0) {
            fsmHandle h{};
            const fsmResult r = fsmNextObj(fsmScanFind, &h, nullptr, nullptr, nullptr, 0,
                                           &cursorBuf, &open, &cursor, fsmScanForward, start, ws);
            if (r != fsmOK) {
                if (r != fsmEnd) faults += "scan failed\n";
                break;
            }
            // After a successful call cursor holds the identifier of the object found.
            if (model.count(keyOf(cursor)) == 0) faults += "scan found an unknown object\n";
            seen++;
        }
        // Catches objects the scan missed or returned twice, which the lookup in the loop cannot
        // notice.
        if (seen != model.size())
            faults += "scan saw " + std::to_string(seen) + " of " + std::to_string(model.size()) +
                      "\n";
        return faults;
    }

    // The page check of every small page and the container check.
    std::string verifyPages(xfsmOc *pOc) {
        std::string faults;
        // The flag is raised only around the container check and put back to 0 before the pages
        // are read.
        ws->checkOc = 1;
        if (fsmCheckOc(pOc) != 1) faults += "container check\n";
        ws->checkOc = 0;
        // Page numbers start at 1, and the second bound keeps the index inside the map's entries.
        for (uint32_t l = 1; l <= pOc->pvmap->lPages && l < pOc->pvmap->mapSize; l++) {
            if ((pOc->pvmap->entries[l] & fsmVmapPageMask) == 0) continue;
            fsmBC *b = fsmGetAnyPage(fd, l, fsmFetchRead, pOc, fsmKindAny, kOcNum, ws);
            if (b == nullptr) {
                faults += "page " + std::to_string(l) + " unreadable\n";
                continue;
            }
            const fsmPG *pg = reinterpret_cast<const fsmPG *>(b->pgp);
            // Large and index pages are still fetched, so an unreadable one is reported, but
            // check_sizes is not run on them.
            if (!(pg->flag & (fsmPgLarge | fsmPgIndex)) && !check_sizes(b))
                faults += "page check of " + std::to_string(l) + "\n";
            // Gives back the pin from the fetch; without this the pinnedPages check that follows
            // in the test would report the page.
            b->pinCount--;
        }
        return faults;
    }
};

TEST_P(Workload, SurvivingObjectsStayIntactAcrossCommitsAndProcesses) {
    rng.seed(GetParam());
    makeCommitted(kOcNum, 20);
    for (int round = 0; round < 4; round++) {
        ASSERT_EQ(fsmOpenOc(kOcNum, fd, fsmOcUpdate), fsmOK);
        for (int i = 0; i < 40; i++) {
            std::string why;
            ASSERT_TRUE(step(&why))
                << "seed " << GetParam() << " round " << round << ": " << why << "\n"
                << messages();
        }
        ASSERT_EQ(commit(), fsmOK) << "seed " << GetParam() << " round " << round << "\n"
                                   << messages();
        // The checks run in a new transaction, which stays open into the next round, where the
        // container is opened again for update.
        begin();
        ASSERT_EQ(fsmOpenOc(kOcNum, fd, fsmOcRead), fsmOK);
        EXPECT_EQ(verifyPages(rec(kOcNum)), "") << "seed " << GetParam() << " round " << round;
        EXPECT_EQ(pinnedPages(), "") << "after page check, round " << round;
        EXPECT_EQ(verifyObjects(), "") << "seed " << GetParam() << " round " << round;
        EXPECT_EQ(pinnedPages(), "") << "after object check, round " << round;
    }
    // Ends the transaction begun for the last round's checks before the child opens the file.
    ASSERT_EQ(commit(), fsmOK);

    // The child reports through its output and exit status, which the parent checks below. It
    // compares the file with the model reached through the captured this.
    const fvtest::ChildResult child = fvtest::runInChild([this] {
        // Nothing of this session's memory is used: the file is opened
        // afresh and every page read from it.
        reopen();
        begin();
        std::string faults;
        if (fsmOpenOc(kOcNum, fd, fsmOcRead) != fsmOK) {
            faults = "open\n";
        } else {
            faults = verifyPages(rec(kOcNum)) + verifyObjects();
        }
        fputs(faults.c_str(), stdout);
        // _exit does not flush stdio buffers, so without this the fault text could be lost.
        fflush(stdout);
        _exit(faults.empty() ? 0 : 1);
    });
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.exitStatus, 0) << child.out << child.err;
    begin();
}

// The upper end of Range is exclusive, so seeds 1 to 24 run, each with 4 rounds of 40 operations.
INSTANTIATE_TEST_SUITE_P(Seeds, Workload, ::testing::Range(1u, 25u));

}  // namespace
