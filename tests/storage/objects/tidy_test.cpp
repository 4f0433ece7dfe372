// Tidying: old map versions of a container removed when no reader uses
// them (through the open path), the pages only they used and the map
// pages left empty given back; a whole file copied compactly and moved into
// place, and every way that can fail leaving the source as it was.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fvams_fixture.h"
#include "journal_format.h"
#include "storage_commit.h"
#include "ocset_fixture.h"
#include "seams.h"
#include "storage/base/fsm_debug.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/containers/fsm_vp.h"
#include "storage/io/fsm_image.h"
#include "storage/io/fsm_io.h"
#include "storage/objects/fsm_key.h"
#include "storage/pages/fsm_large.h"
#include "storage/pages/fsm_map.h"
#include "storage/objects/fsm_obj.h"
#include "storage/objects/fsm_tidy.h"
#include "storage/pages/fsm_verify.h"
#include "transactions/fsm_recover.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsSubsetOf;

std::vector<uint8_t> wholeFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<uint8_t> bytes(in ? size_t(in.tellg()) : 0);
    in.seekg(0);
    in.read(reinterpret_cast<char *>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

/* ---- Container tidy ----------------------------------------------------------------- */

// A stored map version as it is on the disk: its number, time, the page
// that holds it and the physical pages it names.
struct StoredMap {
    uint32_t vNum = 0;
    uint32_t updateTS = 0;
    uint32_t holder = 0;
    std::set<uint32_t> pages;
};

class TidyOc : public OcSet {
protected:
    static constexpr uint32_t kOc = 30;
    uint32_t oc_ = kOc;
    // A map of 1200 entries takes 4816 bytes: the root page holds one
    // version, every chain page one more.
    static constexpr uint32_t kInitial = 1200;

    // Container oc_ with three stored versions: the current one (time
    // 300) and two old ones kept for readers (times 100 and 200). Each
    // update changes an existing page (its old page stays with the old
    // version) and adds one.
    void buildHistory(uint32_t initial = kInitial) {
        fvtest::ScopedTidyHandlers none(nullptr);
        ASSERT_NO_FATAL_FAILURE(makeCommitted(oc_, initial));
        ASSERT_EQ(fsmOpenOc(oc_, fd, fsmOcUpdate), fsmOK);
        for (uint8_t i = 0; i < 3; i++) pages_.push_back(addPage(rec(oc_), uint8_t(0x10 + i)));
        ASSERT_EQ(fvtest::commitStorage(100), fsmOK);
        ASSERT_NO_FATAL_FAILURE(begin());
        for (uint32_t k = 1; k <= 2; k++) {
            ASSERT_EQ(fsmOpenOc(oc_, fd, fsmOcUpdate), fsmOK);
            ASSERT_NO_FATAL_FAILURE(setMarker(rec(oc_), pages_[k - 1], uint8_t(0x20 + k)));
            pages_.push_back(addPage(rec(oc_), uint8_t(0x30 + k)));
            locks.probeOc = 1;  // another holder: the old version stays
            ASSERT_EQ(fvtest::commitStorage(100 + 100 * k), fsmOK);
            locks.probeOc = 0;
            ASSERT_NO_FATAL_FAILURE(begin());
        }
        ASSERT_EQ(rec(oc_)->ocDisk.oldVersions, 2u);
        root_ = rec(oc_)->ocDisk.rootPage;
    }

    // A page as it is in the file now.
    std::vector<uint8_t> page(uint32_t p) const {
        std::ifstream in(file, std::ios::binary);
        std::vector<uint8_t> bytes(pageSize, 0);
        in.seekg(std::streamoff(p) * pageSize);
        in.read(reinterpret_cast<char *>(bytes.data()), std::streamsize(pageSize));
        return bytes;
    }

    // Every stored version along the chain of the root page, on the disk.
    std::vector<StoredMap> storedMaps() {
        std::vector<StoredMap> maps;
        unsigned from = 2;
        for (uint32_t p = root_; p != 0; from = 1) {
            std::vector<uint8_t> bytes = page(p);
            for (unsigned s = from; s <= hdr(bytes)->highSlot; s++) {
                const fsmSlot *e = slotOf(bytes, s);
                if ((e->flag & fsmSlotStateMask) != fsmSlotNormal) continue;
                StoredMap m;
                m.vNum = at<uint32_t>(bytes, e->offset);
                m.updateTS = at<uint32_t>(bytes, e->offset + 4u);
                m.holder = p;
                const uint16_t lPages = at<uint16_t>(bytes, e->offset + 8u);
                for (uint32_t l = 1; l <= lPages; l++) {
                    const uint32_t entry = at<uint32_t>(bytes, e->offset + 16u + 4 * l);
                    if ((entry & fsmVmapPageMask) != 0) m.pages.insert(entry & fsmVmapPageMask);
                }
                maps.push_back(m);
            }
            p = hdr(bytes)->nextPage;
        }
        return maps;
    }
    // The chain of map pages behind the root page, on the disk.
    std::vector<uint32_t> chain() {
        std::vector<uint32_t> pages;
        for (uint32_t p = hdr(page(root_))->nextPage; p != 0; p = hdr(page(p))->nextPage)
            pages.push_back(p);
        return pages;
    }
    // Free in the file: map pages come from the file, beside the extent.
    bool fileFree(uint32_t p) {
        const std::vector<uint8_t> p0 = page(0);
        fileDisk r;
        memcpy(&r, &p0[fsmFileRecOffset(p0.data(), pageSize)], sizeof r);
        for (uint32_t i = 1; i < r.fpMap[0].size; i++)
            if (p >= r.fpMap[i].pNum && p < r.fpMap[i].pNum + r.fpMap[i].size) return true;
        return false;
    }
    bool isFree(const xfsmOc *pOc, uint32_t page) { return inRegions(pOc->ocDisk.freeMap, page); }
    static const StoredMap &version(const std::vector<StoredMap> &maps, uint32_t ts) {
        for (const StoredMap &m : maps)
            if (m.updateTS == ts) return m;
        static const StoredMap none;
        return none;
    }

    std::vector<uint32_t> pages_;
    uint32_t root_ = 0;
};

// Which old versions a reader still uses decides what the open for update
// tidies: versions in use stay with their pages; the others go, with the
// pages only they used and the map pages they leave empty.
TEST_F(TidyOc, OpeningForUpdateRemovesTheVersionsNoReaderUses) {
    struct Case {
        const char *name;
        std::vector<uint32_t> readers;     // federation-MROW reader timestamps
        std::vector<uint32_t> registered;  // by time; turned into version numbers
        std::vector<uint32_t> kept;        // the old versions left, by time
    } cases[] = {
        {"a reader and a registered version", {250}, {100}, {100, 200}},
        {"a reader whose version is unknown", {0}, {}, {100, 200}},
        {"one registered version", {}, {200}, {200}},
        {"a reader older than every version", {50}, {}, {}},
        {"nothing in use", {}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(buildHistory());
        const std::vector<StoredMap> before = storedMaps();
        ASSERT_EQ(before.size(), 3u);
        const std::vector<uint32_t> chainBefore = chain();
        ASSERT_EQ(chainBefore.size(), 2u);  // the versions of times 200 and 300
        const std::vector<uint8_t> fileBefore = wholeFile(file);

        locks.mrowReaders = c.readers;
        locks.versions.clear();
        for (uint32_t ts : c.registered) locks.versions.push_back(version(before, ts).vNum);
        signalled().clear();
        ASSERT_EQ(fsmOpenOc(oc_, fd, fsmOcUpdate), fsmOK);
        EXPECT_TRUE(signalled().empty());
        xfsmOc *pOc = rec(oc_);
        EXPECT_EQ(pOc->ocDisk.oldVersions, c.kept.size());
        EXPECT_EQ(pOc->beingTidied, 0);

        const std::vector<StoredMap> after = storedMaps();
        std::vector<uint32_t> times;
        for (const StoredMap &m : after) times.push_back(m.updateTS);
        std::vector<uint32_t> expected = c.kept;
        expected.push_back(300);
        std::sort(times.begin(), times.end());
        EXPECT_EQ(times, expected);
        if (c.kept.size() == 2) {
            EXPECT_EQ(wholeFile(file), fileBefore);  // nothing written
        } else {
            // The pages only removed versions used are free; the pages of
            // the versions left are not.
            std::set<uint32_t> used;
            for (const StoredMap &m : after) used.insert(m.pages.begin(), m.pages.end());
            std::set<uint32_t> onlyRemoved;
            for (const StoredMap &m : before)
                for (uint32_t p : m.pages)
                    if (used.count(p) == 0) onlyRemoved.insert(p);
            EXPECT_FALSE(onlyRemoved.empty());
            for (uint32_t p : onlyRemoved) EXPECT_TRUE(isFree(pOc, p)) << "page " << p;
            for (uint32_t p : used) EXPECT_FALSE(isFree(pOc, p)) << "page " << p;
            // The map page of the version of time 200 went with it when it
            // was removed: unlinked from the chain and free.
            const bool kept200 = std::find(c.kept.begin(), c.kept.end(), 200u) != c.kept.end();
            const uint32_t page200 = version(before, 200).holder;
            const std::vector<uint32_t> links = chain();
            EXPECT_EQ(std::find(links.begin(), links.end(), page200) != links.end(), kept200);
            EXPECT_EQ(fileFree(page200) || isFree(pOc, page200), !kept200);
            if (!kept200) {
                EXPECT_THAT(chain(), ElementsAre(version(before, 300).holder));
                EXPECT_EQ(hdr(page(version(before, 300).holder))->prev, root_);
            }
            // The root record on the disk says the same.
            ocDisk stored;
            ASSERT_EQ(fsmGetOcDisk(page(root_).data(), pageSize, &stored), fsmOK);
            EXPECT_EQ(stored.oldVersions, c.kept.size());
            EXPECT_EQ(stored.freeMap[0].pNum, pOc->ocDisk.freeMap[0].pNum);
            EXPECT_EQ(fsmDebugVerifyOc(pOc), fsmOK);

            // Growth takes the freed pages first.
            const uint32_t lowest = *std::min_element(onlyRemoved.begin(), onlyRemoved.end());
            const uint32_t l = addPage(pOc, 0x55);
            EXPECT_EQ(pOc->pvmap->entries[l] & fsmVmapPageMask, lowest);
        }
        EXPECT_EQ(fvtest::commitStorage(400), fsmOK);
        ASSERT_NO_FATAL_FAILURE(begin());
        // The next case starts on a container of its own.
        oc_++;
        pages_.clear();
    }
}

// Maps of more than a page are large objects whose first pages make up the
// chain: a removed one gives back its first page and its runs, and the
// chain keeps only the current version.
TEST_F(TidyOc, LargeMapVersionsGoWithTheirRuns) {
    ASSERT_NO_FATAL_FAILURE(buildHistory(2100));  // 8416-byte maps
    ASSERT_EQ(chain().size(), 3u);
    xfsmOc *pOc = rec(oc_);
    const uint32_t freeBefore = pOc->ocDisk.freeMap[0].pNum;
    ASSERT_EQ(fsmOpenOc(oc_, fd, fsmOcUpdate), fsmOK);
    pOc = rec(oc_);
    EXPECT_EQ(pOc->ocDisk.oldVersions, 0u);
    const std::vector<uint32_t> links = chain();
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(hdr(page(links[0]))->flag & fsmPgLarge, fsmPgLarge);
    EXPECT_EQ(hdr(page(links[0]))->prev, root_);
    // Two maps of a first page and a one-page run each, and the two pages
    // the updates moved.
    EXPECT_GE(pOc->ocDisk.freeMap[0].pNum, freeBefore + 6);
    EXPECT_EQ(fsmDebugVerifyOc(pOc), fsmOK);
    ASSERT_EQ(fvtest::commitStorage(400), fsmOK);
    ASSERT_NO_FATAL_FAILURE(reopen());
    ASSERT_EQ(fsmOpenOc(oc_, fd, fsmOcUpdate), fsmOK);
    EXPECT_EQ(rec(oc_)->ocDisk.oldVersions, 0u);
    addPage(rec(oc_), 0x66);
    EXPECT_EQ(fvtest::commitStorage(500), fsmOK);
}

// A page the transaction already deleted (here the pages of a large object
// deleted before the tidy) is given back by the commit, never by the tidy
// too: the commit would find it free already.
TEST_F(TidyOc, APageOnTheDeletedListIsNotFreedTwice) {
    {
        fvtest::ScopedTidyHandlers none(nullptr);
        ASSERT_NO_FATAL_FAILURE(makeCommitted(kOc, 60));
        ASSERT_EQ(fsmOpenOc(kOc, fd, fsmOcUpdate), fsmOK);
        std::vector<uint8_t> data(3 * pageSize, 0x77);
        fsmHandle h{};
        ASSERT_EQ(fsmCreateVar(1, data.data(), int(data.size()), &h, kDb | (kOc << 16), 0, 0, 1,
                               ws),
                  fsmOK);
        fsmOID large{};
        ASSERT_EQ(fsmHanFillOid(&h, &large), fsmOK);
        ASSERT_EQ(fsmCloseVar(&h, 1, ws), fsmOK);
        ASSERT_EQ(fvtest::commitStorage(100), fsmOK);
        ASSERT_NO_FATAL_FAILURE(begin());
        // An old version kept for a reader.
        ASSERT_EQ(fsmOpenOc(kOc, fd, fsmOcUpdate), fsmOK);
        addPage(rec(kOc), 0x11);
        locks.probeOc = 1;
        ASSERT_EQ(fvtest::commitStorage(200), fsmOK);
        locks.probeOc = 0;
        ASSERT_NO_FATAL_FAILURE(begin());

        ASSERT_EQ(fsmOpenOc(kOc, fd, fsmOcUpdate), fsmOK);
        ASSERT_EQ(rec(kOc)->ocDisk.oldVersions, 1u);
        uint8_t type = 0;
        ASSERT_EQ(fsmOpenVar(&large, fsmObjUpdate, &h, &type, 1, 0, ws), fsmOK);
        ASSERT_EQ(fsmDeleteVar(&h, 1), fsmOK);
    }
    std::set<uint32_t> deleted;
    for (tfsmSP *sp = tran->deletedPages; sp != nullptr; sp = sp->next) deleted.insert(sp->newPage);
    ASSERT_FALSE(deleted.empty());

    signalled().clear();
    ASSERT_EQ(fsmTidyOc(rec(kOc)), fsmOK);
    EXPECT_EQ(rec(kOc)->ocDisk.oldVersions, 0u);
    for (uint32_t p : deleted) EXPECT_FALSE(isFree(rec(kOc), p)) << "page " << p;
    EXPECT_EQ(fvtest::commitStorage(300), fsmOK);
    EXPECT_TRUE(signalled().empty());
    ASSERT_NO_FATAL_FAILURE(begin());
    ASSERT_EQ(fsmOpenOc(kOc, fd, fsmOcRead), fsmOK);
    for (uint32_t p : deleted) EXPECT_TRUE(isFree(rec(kOc), p)) << "page " << p;
    EXPECT_EQ(fsmDebugVerifyOc(rec(kOc)), fsmOK);
}

// The tidy trace: the setting's switch, or the call, prints one line per
// container tidy.
TEST_F(TidyOc, TheTraceNamesTheContainer) {
    ASSERT_NO_FATAL_FAILURE(buildHistory());
    // Nothing cached: the open reads the root page and tidies from there.
    // Clearing the cache ends the running transaction's controller, which
    // does not own the scripted server's connection: it goes first.
    dropConnection();
    ASSERT_NO_FATAL_FAILURE(reopen());
    fsmSetTidyOcTrace();
    testing::internal::CaptureStderr();
    ASSERT_EQ(fsmOpenOc(kOc, fd, fsmOcUpdate), fsmOK);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("fsmTidyOc called on OC 12-30\n"), std::string::npos) << err;
    ws->traceTidy = 0;
    EXPECT_EQ(rec(kOc)->ocDisk.oldVersions, 0u);
    EXPECT_EQ(fvtest::commitStorage(400), fsmOK);
}

// A tidy that fails after it changed pages aborts its bracket; the
// transaction's abort, run as the object manager runs it (the physical undo
// through the journal, then the end of the journal and of the lock-server
// transaction), restores every version, link and page byte for byte.
TEST_F(TidyOc, AFailedTidyIsUndoneByTheAbort) {
    ASSERT_NO_FATAL_FAILURE(buildHistory());
    // The tidy runs in a transaction with a journal, which the undo reads.
    ASSERT_EQ(fvtest::commitStorage(), fsmOK);
    journalOn();
    ASSERT_NO_FATAL_FAILURE(begin());
    const std::vector<StoredMap> before = storedMaps();
    const std::vector<uint32_t> chainBefore = chain();
    const std::vector<uint8_t> fileBefore = wholeFile(file);
    const std::vector<uint8_t> rootBefore = page(root_);
    // The emptied map page goes back to the file last, under the file's
    // update lock, which the lock server refuses: by then versions are
    // removed, pages freed, the chain relinked and the root record written.
    locks.fileUpdateLock = 1;
    EXPECT_EQ(fsmOpenOc(oc_, fd, fsmOcUpdate), fsmFailure);
    locks.fileUpdateLock = 0;
    // The tidy wrote its changes before it failed: the undo has work to do.
    EXPECT_NE(page(root_), rootBefore);
    EXPECT_NE(wholeFile(file), fileBefore);
    // The unlink's link record, as the journal holds it (records laid out
    // by the format, journal_format.h; the payload's u32s are the page
    // whose next link the undo sets, that link, the page whose back link
    // it sets, that link): its undo points the neighbours at the unlinked
    // page again.
    const uint32_t unlinked = version(before, 200).holder;
    const auto at200 = std::find(chainBefore.begin(), chainBefore.end(), unlinked);
    ASSERT_NE(at200, chainBefore.end());
    const uint32_t prev = at200 == chainBefore.begin() ? root_ : *(at200 - 1);
    const uint32_t next = at200 + 1 == chainBefore.end() ? 0 : *(at200 + 1);
    std::vector<std::vector<uint32_t>> links;
    const std::vector<uint8_t> jnl = wholeFile(journal);
    for (const fvtest::jfmt::Record &r : fvtest::jfmt::walk(jnl)) {
        const size_t p = r.start + fsmLogHeaderSize;
        if (r.kind == FSM_LOG_LINK && r.length == fsmLogLinkSize && r.verified)
            links.push_back({at<uint32_t>(jnl, p), at<uint32_t>(jnl, p + 4),
                             at<uint32_t>(jnl, p + 8), at<uint32_t>(jnl, p + 12)});
    }
    EXPECT_THAT(links, ElementsAre(ElementsAre(prev, unlinked, next, unlinked)));
    fsmRecoverLists lists{};
    ASSERT_EQ(fsmPreAbort(tran->tranId, fv2PCAbort, &lists), fsmOK);
    fsmLogFreeRecoverLists(&lists);
    ASSERT_EQ(fsmFinishAbortTran(tran->tranId, 0), fsmOK);
    EXPECT_EQ(wholeFile(file), fileBefore);
    // The abort freed the file descriptors: the next transaction opens the
    // file again.
    fd = nullptr;
    dropConnection();
    ASSERT_NO_FATAL_FAILURE(reopen());
    {
        fvtest::ScopedTidyHandlers none(nullptr);
        ASSERT_EQ(fsmOpenOc(oc_, fd, fsmOcRead), fsmOK);
    }
    EXPECT_EQ(rec(oc_)->ocDisk.oldVersions, 2u);
    EXPECT_EQ(storedMaps().size(), before.size());
    EXPECT_EQ(chain(), chainBefore);
    EXPECT_EQ(fsmDebugVerifyOc(rec(oc_)), fsmOK);
}

/* ---- File tidy ------------------------------------------------------------------------ */

class TidyFile : public ContainerFile {
protected:
    void SetUp() override {
        ContainerFile::SetUp();
        if (HasFatalFailure()) return;
        scratch = dir.file("cont.t2.fv");
    }

    fsmOID put(uint32_t oc, int length, uint8_t fill) {
        std::vector<uint8_t> data(size_t(length), fill);
        for (size_t i = 0; i < data.size(); i += 7) data[i] = uint8_t(i / 7 + fill);
        fsmHandle h{};
        fsmOID o{};
        EXPECT_EQ(fsmCreateVar(1, data.data(), length, &h, kDb | (oc << 16), 0, 0, 1, ws), fsmOK);
        if (h.pBc == nullptr) return o;
        EXPECT_EQ(fsmHanFillOid(&h, &o), fsmOK);
        EXPECT_EQ(fsmCloseVar(&h, 1, ws), fsmOK);
        objects[key(o)] = data;
        return o;
    }
    void putKeyed(uint32_t oc, const std::string &k) {
        std::vector<uint8_t> data(96, uint8_t(k.size()));
        memcpy(&data[8], k.data(), k.size());
        fsmHandle h{};
        ASSERT_EQ(fsmCreateHash(fsmKeyedKind, data.data(), int(data.size()), &h, kDb | (oc << 16),
                                0, nullptr, int(k.size()), 8, fsmKeyChars),
                  fsmOK);
        ASSERT_EQ(fsmCloseVar(&h, 1, ws), fsmOK);
        keyed[k] = data;
    }
    static uint64_t key(const fsmOID &o) {
        return uint64_t(o.oc) << 32 | uint64_t(o.page) << 16 | o.slot;
    }
    std::vector<uint8_t> bytesOf(fsmOID oid) {
        fsmHandle h{};
        uint8_t type = 0;
        if (fsmOpenVar(&oid, fsmObjRead, &h, &type, 1, 0, ws) != fsmOK) return {};
        const uint8_t *p = static_cast<const uint8_t *>(h.pObject);
        std::vector<uint8_t> out(p, p + fsmHanObjSize(&h));
        fsmCloseVar(&h, 1, ws);
        return out;
    }
    std::vector<uint8_t> keyedBytes(uint32_t oc, const std::string &k) {
        fsmHandle h{};
        if (fsmOpenHash(oc, kDb, k.data(), int(k.size()), &h, fsmObjRead, 8, fsmKeyChars,
                        fsmKeyedKind, nullptr, 0) != fsmOK)
            return {};
        const uint8_t *p = static_cast<const uint8_t *>(h.pObject);
        std::vector<uint8_t> out(p, p + fsmHanObjSize(&h));
        fsmCloseVar(&h, 1, ws);
        return out;
    }

    // A database of several containers: many objects of which most are
    // deleted again, keyed objects, large objects of several runs, a
    // moved-container entry and known timestamps in the file record.
    void fill() {
        ASSERT_NE(create(3, 40, 20, 0), nullptr);
        ASSERT_NE(create(4, 20, 20, 3), nullptr);
        ASSERT_NE(create(5, 10, 50, 0), nullptr);
        std::vector<fsmOID> many;
        for (int i = 0; i < 400; i++) many.push_back(put(3, 200 + i % 50, uint8_t(i)));
        for (int i = 0; i < 12; i++) putKeyed(4, "key-" + std::to_string(i));
        put(5, int(3 * pageSize), 0xA1);
        ASSERT_EQ(fvtest::commitStorage(), fsmOK);
        ASSERT_NO_FATAL_FAILURE(begin());
        // Pieces of a second large object between new pages: its runs are
        // apart in the source.
        ASSERT_EQ(fsmOpenOc(5, fd, fsmOcUpdate), fsmOK);
        put(5, int(5 * pageSize) + 100, 0xB2);
        ASSERT_EQ(fsmMarkOcMoved(fd, 9), fsmOK);
        ASSERT_EQ(fsmOpenOc(3, fd, fsmOcUpdate), fsmOK);
        for (size_t i = 0; i < many.size(); i++) {
            if (i % 10 == 0) continue;
            fsmHandle h{};
            uint8_t type = 0;
            ASSERT_EQ(fsmOpenVar(&many[i], fsmObjUpdate, &h, &type, 1, 0, ws), fsmOK);
            ASSERT_EQ(fsmDeleteVar(&h, 1), fsmOK);
            objects.erase(key(many[i]));
        }
        fsmBC *fp = fsmGetFilePg(fd, fsmFilePgUpdate, 0);
        ASSERT_NE(fp, nullptr);
        fileDisk *r = fsmGetFileRecord(fp->pgp, nullptr);
        r->updateTS = 0x01020304;
        r->fdHiTS = 0x0A0B0C0D;
        ASSERT_EQ(fsmWriteFilePg(fp, 0), fsmOK);
        fp->pinCount--;
        ASSERT_EQ(fvtest::commitStorage(), fsmOK);
        ASSERT_NO_FATAL_FAILURE(reopen());
    }

    // Reads every object back from the file as it is now; the mismatches.
    std::vector<std::string> mismatches() {
        std::vector<std::string> bad;
        for (uint32_t oc : {3u, 4u, 5u})
            if (fsmOpenOc(oc, fd, fsmOcRead) != fsmOK) bad.push_back("open " + std::to_string(oc));
        for (const auto &o : objects) {
            fsmOID oid{kDb, uint16_t(o.first >> 32), uint16_t(o.first >> 16),
                       uint16_t(o.first & 0xFFFF)};
            if (bytesOf(oid) != o.second) bad.push_back("object " + std::to_string(o.first));
        }
        for (const auto &k : keyed)
            if (keyedBytes(4, k.first) != k.second) bad.push_back("keyed " + k.first);
        for (uint32_t oc : {3u, 4u, 5u})
            if (fsmCloseOcNonF(kDb, oc, ws) != fsmOK) bad.push_back("close " + std::to_string(oc));
        return bad;
    }

    std::string scratch;
    std::map<uint64_t, std::vector<uint8_t>> objects;
    std::map<std::string, std::vector<uint8_t>> keyed;
};

TEST_F(TidyFile, TheCompactCopyReplacesTheFileWithEveryObjectAndTimestamp) {
    ASSERT_NO_FATAL_FAILURE(fill());
    const size_t sizeBefore = wholeFile(file).size();
    ASSERT_EQ(fsmTidyFileNew(fd, "", nullptr), fsmOK);
    EXPECT_TRUE(signalled().empty());
    EXPECT_FALSE(exists(scratch));
    EXPECT_EQ(ws->tidyRecovery.scratchInUse, 0);
    EXPECT_EQ(ws->tidyRecovery.scratchPath, nullptr);
    EXPECT_EQ(fvtest::commitStorage(), fsmOK);

    const std::vector<uint8_t> after = wholeFile(file);
    EXPECT_LT(after.size(), sizeBefore);
    const std::vector<uint8_t> p0 = disk(0);
    EXPECT_EQ(at<uint32_t>(p0, fsmFileRecOffset(p0.data(), pageSize) + 300), 0x01020304u);
    EXPECT_EQ(at<uint32_t>(p0, fsmFileRecOffset(p0.data(), pageSize) + 308), 0x0A0B0C0Du);

    // A new process opens the tidied file and reads every object.
    fvtest::ChildResult child = fvtest::runInChild([&] {
        reopen();
        for (const std::string &m : mismatches()) printf("%s\n", m.c_str());
        uint32_t root = 1;
        onFilePage([&](fsmBC *fp) { return fsmLookupCatEntryAny(fp, 9, &root); });
        printf("moved entry root %u\n", root);
    });
    EXPECT_TRUE(child.exited && child.exitStatus == 0) << child.err;
    EXPECT_EQ(child.out, "moved entry root 0\n");
}

// Every container keeps its map version number and update time: the copy
// is the same version of the container, stored anew, not a newer one.
TEST_F(TidyFile, EveryContainerKeepsItsMapVersion) {
    ASSERT_NO_FATAL_FAILURE(fill());
    struct Version {
        uint32_t stored, map, updateTS;
    };
    auto versions = [&] {
        std::map<uint32_t, Version> v;
        for (uint32_t oc : {3u, 4u, 5u}) {
            EXPECT_EQ(fsmOpenOc(oc, fd, fsmOcRead), fsmOK);
            const xfsmOc *p = fsmContTableFind(kDb, oc);
            if (p == nullptr) continue;
            v[oc] = {p->ocDisk.vNum, p->pvmap->vNum, p->ocDisk.updateTS};
            EXPECT_EQ(fsmCloseOcNonF(kDb, oc, ws), fsmOK);
        }
        return v;
    };
    const std::map<uint32_t, Version> before = versions();
    ASSERT_EQ(before.size(), 3u);
    // Containers 3 and 5 were updated after they were made.
    EXPECT_GT(before.at(3).stored, 1u);
    ASSERT_EQ(fsmTidyFileNew(fd, "", nullptr), fsmOK);
    EXPECT_EQ(fvtest::commitStorage(), fsmOK);
    ASSERT_NO_FATAL_FAILURE(reopen());
    const std::map<uint32_t, Version> after = versions();
    for (const auto &v : before) {
        SCOPED_TRACE(v.first);
        ASSERT_TRUE(after.count(v.first));
        EXPECT_EQ(after.at(v.first).stored, v.second.stored);
        EXPECT_EQ(after.at(v.first).map, v.second.map);
        EXPECT_EQ(after.at(v.first).updateTS, v.second.updateTS);
    }
}

// The scratch file on another file system: copied beside the source
// first, then renamed over it.
TEST_F(TidyFile, AScratchFileOnAnotherFileSystemIsCopiedBesideTheSourceFirst) {
    ASSERT_NO_FATAL_FAILURE(fill());
    fvtest::TempDir other;
    static std::vector<std::string> renames;
    static fnmFileAccessFunctions original;
    renames.clear();
    original = LocalFs;
    fnmFileAccessFunctions ops = LocalFs;
    ops.rename = [](const char *host, const char *from, const char *to) {
        renames.push_back(from);
        if (renames.size() == 1) {
            fnmSetLastErrorErrno(EXDEV);
            return -1;
        }
        return original.rename(host, from, to);
    };
    {
        fvtest::ScopedFileSystem fs(fnmFsLocal, ops);
        ASSERT_EQ(fsmTidyFileNew(fd, "", other.path().c_str()), fsmOK);
    }
    EXPECT_THAT(renames, ElementsAre(other.file("cont.t2.fv"), scratch));
    EXPECT_FALSE(exists(other.file("cont.t2.fv")));
    EXPECT_FALSE(exists(scratch));
    EXPECT_EQ(fvtest::commitStorage(), fsmOK);
    ASSERT_NO_FATAL_FAILURE(reopen());
    EXPECT_THAT(mismatches(), ElementsAre());
}

// Every failure leaves the source byte for byte as it was, removes the
// scratch file and ends with 4402.
TEST_F(TidyFile, FailuresLeaveTheSourceAsItWas) {
    ASSERT_NO_FATAL_FAILURE(fill());
    const std::string plain = dir.file("plain");
    fvtest::TempDir other;
    std::ofstream(plain) << "x";
    static int renameError = 0;
    fnmFileAccessFunctions failingRename = LocalFs;
    failingRename.rename = [](const char *, const char *, const char *) {
        fnmSetLastErrorErrno(renameError);
        return -1;
    };
    struct Case {
        const char *name;
        const char *scratchDirectory;
        bool openContainer;
        int renameError;
        uint32_t message;
    } cases[] = {
        {"scratch path is a regular file", plain.c_str(), false, 0, fsmMsgTidyScratchDir},
        {"a container is open", nullptr, true, 0, fsmMsgTidyOcOpen},
        {"the move into place fails", nullptr, false, EIO, fsmMsgTidyMoveIntoPlace},
        {"the copy beside the source cannot be renamed", other.path().c_str(), false, EXDEV,
         fsmMsgTidyMoveIntoPlace},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> before = wholeFile(file);
        if (c.openContainer) {
            ASSERT_EQ(fsmOpenOc(5, fd, fsmOcRead), fsmOK);
        }
        signalled().clear();
        renameError = c.renameError;
        {
            fvtest::ScopedFileSystem fs(fnmFsLocal, c.renameError ? failingRename : LocalFs);
            EXPECT_EQ(fsmTidyFileNew(fd, "", c.scratchDirectory), fsmFailure);
        }
        EXPECT_THAT(numbers(), Contains(c.message));
        EXPECT_EQ(numbers().back(), uint32_t(fsmMsgTidyFile));
        EXPECT_EQ(wholeFile(file), before);
        EXPECT_FALSE(exists(scratch));
        EXPECT_FALSE(exists(other.file("cont.t2.fv")));
        EXPECT_EQ(ws->tidyRecovery.scratchPath, nullptr);
        if (c.openContainer) {
            ASSERT_EQ(fsmCloseOcNonF(kDb, 5, ws), fsmOK);
        }
        ASSERT_NO_FATAL_FAILURE(reopen());
        EXPECT_THAT(mismatches(), ElementsAre());
    }
}

// A signal while the containers are copied removes the scratch file and
// still ends the process as the signal's previous action says.
TEST_F(TidyFile, ASignalDuringTheCopyRemovesTheScratchFile) {
    ASSERT_NO_FATAL_FAILURE(fill());
    const std::vector<uint8_t> before = wholeFile(file);
    fvtest::ChildResult child = fvtest::runInChild([&] {
        // The debug hook runs at each container creation: the scratch
        // file's own catalog, then the first copy.
        fsmRegisterDebugHook([](fcmSession *) {
            static int calls = 0;
            if (++calls == 2) raise(SIGTERM);
        });
        fsmTidyFileNew(fd, "", nullptr);
        printf("not stopped\n");
    });
    EXPECT_TRUE(child.signaled);
    EXPECT_EQ(child.signal, SIGTERM);
    EXPECT_EQ(child.out, "");
    EXPECT_FALSE(exists(scratch));
    EXPECT_EQ(wholeFile(file), before);
}

// A database of three images in partitions 1 to 3, each on a data server
// of its own (the first serves the test's directory, where the database
// was made), under a view in which all three are up and synced.
class TidyReplicatedFile : public TidyFile {
protected:
    void SetUp() override {
        TidyFile::SetUp();
        if (HasFatalFailure()) return;
        fnmProcessInit();
        servers.push_back(std::make_unique<fvtest::FvamsProcess>(
            std::vector<std::string>{dir.path()}, dir.file("state"), dir.file("s0.log")));
        mkdir(dir.file("state").c_str(), 0755);
        for (int i = 1; i < 3; i++) servers.push_back(fvtest::makeServer(dir, "s" + std::to_string(i)));
        for (auto &server : servers) ASSERT_TRUE(server->start()) << server->error();
        paths = {file, dir.file("s1/root/cont.fv"), dir.file("s2/root/cont.fv")};
    }
    void TearDown() override {
        fsmFreeFileDescs();
        fsmCleanControllers(1);
        fnmCloseAllFDs();
        fd = nullptr;
        TidyFile::TearDown();
    }

    // The filled database closed, copied to the other two images, and
    // opened as the replicated file in a new transaction.
    void replicate() {
        ASSERT_EQ(fvtest::commitStorage(), fsmOK);
        ASSERT_EQ(fsmClearCache(), fsmOK);
        fd = nullptr;
        for (size_t i = 1; i < paths.size(); i++)
            std::ofstream(paths[i], std::ios::binary) << fvtest::readWhole(file);
        ASSERT_NO_FATAL_FAILURE(begin());
        fd = fsmAddFileDesc(kDb);
        ASSERT_NE(fd, nullptr);
        view = std::make_unique<fvtest::View>(1, std::vector<fvpAPDesc>{});
        view->arg.id.dbId = kDb;
        for (uint32_t lfd = 1; lfd <= 3; lfd++) {
            fsmControlDesc *c = fsmGetControllerById(lfd);
            if (c == nullptr) {
                ASSERT_EQ(fsmDoRegisterServer(lfd, "", "", journal.c_str(), 0, 1, &c), fsmOK);
            }
            const std::string host = servers[lfd - 1]->host();
            ASSERT_NE(fsmAddFileReplDesc(fd, host.c_str(), paths[lfd - 1].c_str(), c, 1), nullptr);
            view->aps.push_back(fvtest::up(lfd));
        }
        view->arg.numAPs = uint32_t(view->aps.size());
        view->arg.aps = view->aps.data();
        ASSERT_TRUE(fvpCopyArg(&fd->view, &view->arg));
        fd->viewInitialized = 1;
        fd->isOpen = 1;
        fd->openMode = fd->accessMode = fsmOpenUpdate;
        for (fsmFileReplDesc *r = fd->replicas; r != nullptr; r = r->next) {
            ASSERT_EQ(fsmVpCreateFile(fd, r->sysName, &fd->view, 1, r->controller, 0), fsmOK);
            ASSERT_EQ(fsmOpenFileReplDesc(fd, r, fsmOpenUpdate), fsmOK);
        }
        fd->closest = fsmGetFileReplDescByLFD(fd, 1);
    }

    std::vector<std::unique_ptr<fvtest::FvamsProcess>> servers;
    std::vector<std::string> paths;
    std::unique_ptr<fvtest::View> view;
};

// The tidied file replaces the closest image, and the other two images are
// brought in step through their data servers: the three files hold the
// same pages, fewer than before, and every object reads back.
TEST_F(TidyReplicatedFile, TheOtherImagesAreBroughtInStepThroughTheirDataServers) {
    ASSERT_NO_FATAL_FAILURE(fill());
    ASSERT_NO_FATAL_FAILURE(replicate());
    const size_t sizeBefore = wholeFile(file).size();
    ASSERT_EQ(fsmTidyFileNew(fd, "", nullptr), fsmOK);
    EXPECT_TRUE(signalled().empty());
    for (fsmFileReplDesc *r = fd->replicas; r != nullptr; r = r->next)
        EXPECT_EQ(r->available, 1) << fsmImageLfdId(r);
    EXPECT_EQ(fvtest::commitStorage(), fsmOK);
    const std::vector<uint8_t> first = wholeFile(paths[0]);
    EXPECT_LT(first.size(), sizeBefore);
    EXPECT_EQ(wholeFile(paths[1]), first);
    EXPECT_EQ(wholeFile(paths[2]), first);
    ASSERT_NO_FATAL_FAILURE(begin());
    EXPECT_THAT(mismatches(), ElementsAre());
}

TEST_F(TidyFile, TheNumbersOfAContainerFromItsRootPage) {
    xfsmOc *c6 = create(6, 10, 20, 0);
    ASSERT_NE(c6, nullptr);
    const uint32_t root = c6->ocDisk.rootPage;
    const fsmOID o = put(6, 100, 1);
    ASSERT_EQ(fvtest::commitStorage(), fsmOK);
    ASSERT_NO_FATAL_FAILURE(begin());
    uint32_t db = 0, oc = 0;
    ASSERT_EQ(fsmGetOcNumsFromRoot(fd, root, &db, &oc), fsmOK);
    EXPECT_EQ(db, kDb);
    EXPECT_EQ(oc, 6u);
    // A data page of the container is no root page.
    ASSERT_EQ(fsmOpenOc(6, fd, fsmOcRead), fsmOK);
    const uint32_t data = fsmFindOcHash(kDb, 6)->pvmap->entries[o.page] & fsmVmapPageMask;
    ASSERT_NE(data, 0u);
    signalled().clear();
    EXPECT_EQ(fsmGetOcNumsFromRoot(fd, data, &db, &oc), fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(uint32_t(fsmMsgTidyNotRootPage)));
}

}  // namespace
