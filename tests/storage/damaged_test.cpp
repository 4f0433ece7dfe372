// Damaged database files: pages and records that fail their checks are
// refused with the storage manager's message before anything in them is
// used, whether the page is in this machine's form or converted from
// another; marks that only memory may set are dropped when a page is read;
// every page the checks accept converts back on writing; and new database
// files get the process umask.
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <random>
#include <vector>

#include "storage_commit.h"
#include "obj_fixture.h"
#include "ocset_fixture.h"
#include "storage/objects/fsm_iter.h"
#include "storage/pages/fsm_pageconv.h"
#include "storage/pages/fsm_pgcheck.h"

namespace {

using ::testing::ElementsAre;
using Bytes = std::vector<uint8_t>;

constexpr unsigned kPage = 8192;
constexpr int kLocal = fsmLocalMachType;
constexpr int kSparc = 3;  // big-endian IEEE: converted on read

// Writes page fields in one byte order, as the page's writer laid them out.
struct Layout {
    bool big;
    Bytes &b;
    void u16(unsigned at, uint16_t v) {
        b[at + (big ? 0 : 1)] = uint8_t(v >> 8);
        b[at + (big ? 1 : 0)] = uint8_t(v);
    }
    void u32(unsigned at, uint32_t v) {
        for (int i = 0; i < 4; i++) b[at + (big ? i : 3 - i)] = uint8_t(v >> (24 - 8 * i));
    }
    void slot(unsigned n, uint8_t flag, uint16_t offset, uint16_t length) {
        const unsigned at = kPage - 6 * n;
        b[at] = flag;
        u16(at + 2, offset);
        u16(at + 4, length);
    }
    void hole(unsigned at, uint16_t size, uint16_t next) {
        u16(at, size);
        u16(at + 2, next);
    }
};

// Header field offsets of fsmPG.
enum { hHighSlot = 6, hFreeSlot = 8, hFreeBytes = 10, hHole = 12, hFreeArea = 14 };

// A sound small page: slot 1 a body at 32 (20 bytes), slot 2 a moved body
// at 56 (13 bytes, trailer at 76), a hole at 80 (16 bytes), slot 5 a body
// at 96 (24 bytes), a hole at 120 (8 bytes), free area from 128; slot 3
// free, slot 4 redirected elsewhere.
Bytes soundPage(int arch) {
    const bool big = arch == kSparc;
    Bytes b(kPage, 0);
    for (unsigned i = 32; i < 128; i++) b[i] = uint8_t(0xA0 + i % 16);
    Layout l{big, b};
    b[0] = uint8_t(arch);
    l.u16(4, 7);
    l.u16(hHighSlot, 5);
    l.u16(hFreeSlot, 3);
    l.u16(hFreeBytes, uint16_t(kPage - 128 - 30 + 24));
    l.u16(hHole, 80);
    l.u16(hFreeArea, 128);
    l.u32(16, 12);
    l.slot(1, 0x00, 32, 20);
    l.slot(2, 0xC0, 56, 13);
    l.slot(3, 0x80, 0, 0);
    l.slot(4, 0x40, 0x0203, 5);
    l.slot(5, 0x01, 96, 24);
    l.u16(76, 0x0102);
    l.u16(78, 0x0003);
    l.hole(80, 16, 120);
    l.hole(120, 8, 0);
    return b;
}

// One damage per fault the checks must find, and its message.
struct Damage {
    const char *what;
    void (*apply)(Layout &);
    uint32_t message;
};
const Damage kDamages[] = {
    {"slot directory past the page", [](Layout &l) { l.u16(hHighSlot, 1400); },
     fsmMsgSlotOutOfRange},
    {"slot directory over the objects", [](Layout &l) { l.u16(hHighSlot, (kPage - 100) / 6); },
     fsmMsgSlotOutOfRange},
    {"free slot past the directory", [](Layout &l) { l.u16(hFreeSlot, 6); }, fsmMsgSlotOutOfRange},
    {"free area inside the header", [](Layout &l) { l.u16(hFreeArea, 24); }, fsmMsgHoleChain},
    {"free area misaligned", [](Layout &l) { l.u16(hFreeArea, 130); }, fsmMsgHoleChain},
    {"body past the free area", [](Layout &l) { l.slot(5, 0x01, 112, 24); }, fsmMsgSlotOutOfRange},
    {"body inside the header", [](Layout &l) { l.slot(1, 0x00, 16, 20); }, fsmMsgSlotOutOfRange},
    {"body misaligned", [](Layout &l) { l.slot(1, 0x00, 36, 20); }, fsmMsgSlotOutOfRange},
    {"negative length", [](Layout &l) { l.slot(1, 0x00, 32, 0x8001); }, fsmMsgSlotOutOfRange},
    {"free-slot link past the directory", [](Layout &l) { l.slot(3, 0x80, 0, 9); },
     fsmMsgSlotOutOfRange},
    {"hole record misaligned", [](Layout &l) { l.u16(hHole, 82); }, fsmMsgHoleChain},
    {"holes overlapping", [](Layout &l) { l.hole(80, 48, 120); }, fsmMsgHoleChain},
    {"holes touching", [](Layout &l) { l.hole(80, 40, 120); }, fsmMsgHoleChain},
    {"hole in the slot directory", [](Layout &l) { l.hole(120, 8, kPage - 24); }, fsmMsgHoleChain},
    {"hole of no size", [](Layout &l) { l.hole(120, 0, 0); }, fsmMsgHoleChain},
    {"hole chain looping", [](Layout &l) { l.hole(120, 8, 80); }, fsmMsgHoleChain},
    {"free bytes miscounted", [](Layout &l) { l.u16(hFreeBytes, kPage - 128 - 30 + 32); },
     fsmMsgHoleChain},
};

class DamagedPage : public StorageSession {
protected:
    void SetUp() override {
        StorageSession::SetUp();
        ASSERT_EQ(fsmInit(0, 10, 0, kPage, 3, "fd"), fsmOK);
    }
    // A page as the read path takes it: converted when its type needs it,
    // then checked. 4000 or 0.
    static fsmResult readPath(Bytes &page) {
        const int needed = fsmPageConvNeeded(page[0]);
        if (needed < 0) return fsmFailure;
        if (needed > 0 && fsmConvPage(page.data(), fsmConvRead) != fsmOK) return fsmFailure;
        return fsmPgCheckRead(page.data(), kPage);
    }
};

TEST_F(DamagedPage, SoundPagesPassInBothForms) {
    for (int arch : {kLocal, kSparc}) {
        Bytes page = soundPage(arch);
        EXPECT_EQ(readPath(page), fsmOK) << arch;
        Bytes local = soundPage(kLocal);
        local[0] = uint8_t(arch);  // the page keeps its writer's type
        EXPECT_EQ(page, local) << arch;
    }
    EXPECT_TRUE(signalled().empty());
}

TEST_F(DamagedPage, EachFaultIsRefusedWithItsMessageInEitherForm) {
    for (int arch : {kLocal, kSparc}) {
        for (const Damage &d : kDamages) {
            SCOPED_TRACE(std::string(d.what) + (arch == kLocal ? " (local)" : " (converted)"));
            signalled().clear();
            Bytes page = soundPage(arch);
            Layout l{arch == kSparc, page};
            d.apply(l);
            const Bytes before = page;
            EXPECT_EQ(readPath(page), fsmFailure);
            ASSERT_FALSE(numbers().empty());
            EXPECT_EQ(numbers().front(), d.message);
            // A page in this machine's form is not touched by a refusal.
            if (arch == kLocal) {
                EXPECT_EQ(page, before);
            }
        }
    }
}

TEST_F(DamagedPage, LargePageRunListPastItsPlaceIsRefused) {
    Bytes page(kPage, 0);
    Layout l{false, page};
    page[0] = kLocal;
    page[28] = fsmPgLarge;
    l.u32(fsmLgLengthOffset, 5000);
    l.u32(fsmLgRunListOffset, 1);
    l.u32(fsmLgRunListOffset + 4, 2);
    l.u32(fsmLgRunFurtherOffset, 900);
    l.u32(fsmLgRunFurtherOffset + 4, 1);
    EXPECT_EQ(fsmPgCheckRead(page.data(), kPage), fsmOK);
    l.u32(fsmLgRunListOffset + 4, fsmLgMaxRunEntries(kPage) + 1);
    EXPECT_EQ(fsmPgCheckRead(page.data(), kPage), fsmFailure);
    EXPECT_THAT(numbers(), ElementsAre(fsmMsgRunListTooLong));
}

TEST_F(DamagedPage, CopiedOutMarksReadFromDiskAreDropped) {
    Bytes page = soundPage(kLocal);
    Layout l{false, page};
    l.slot(1, fsmCopiedOutMark | fsmSlotOpen | 0x04, 32, 20);
    l.slot(5, fsmCopiedOutMark, 96, 24);
    ASSERT_EQ(fsmPgCheckRead(page.data(), kPage), fsmOK);
    // Only the copied-out mark goes; the state, open mark and other bits stay.
    EXPECT_EQ(page[kPage - 6], fsmSlotOpen | 0x04);
    EXPECT_EQ(page[kPage - 30], 0x00);
    EXPECT_EQ(page[kPage - 12], fsmSlotRedChild);

    Bytes large(kPage, 0);
    Layout g{false, large};
    large[0] = kLocal;
    large[28] = fsmPgLarge | fsmPgCopiedOut | fsmPgOpen;
    g.u32(fsmLgRunListOffset + 4, 1);
    ASSERT_EQ(fsmPgCheckRead(large.data(), kPage), fsmOK);
    EXPECT_EQ(large[28], fsmPgLarge | fsmPgOpen);
}

TEST_F(DamagedPage, EveryPageAcceptedOnReadingConvertsBackOnWriting) {
    // Damage a converted page at random in its header, slot directory,
    // trailer and hole records; whatever reading accepts must convert back
    // to exactly the bytes that were read.
    std::vector<unsigned> places;
    for (unsigned i = 4; i < 32; i++) places.push_back(i);
    for (unsigned i : {76u, 77u, 78u, 79u, 80u, 81u, 82u, 83u, 120u, 121u, 122u, 123u})
        places.push_back(i);
    for (unsigned i = kPage - 30; i < kPage; i++) places.push_back(i);
    std::mt19937 random(15);
    unsigned accepted = 0;
    for (int round = 0; round < 20000; round++) {
        Bytes stored = soundPage(kSparc);
        const int changes = 1 + int(random() % 3);
        for (int c = 0; c < changes; c++)
            stored[places[random() % places.size()]] = uint8_t(random());
        Bytes page = stored;
        signalled().clear();
        if (fsmConvPage(page.data(), fsmConvRead) != fsmOK ||
            fsmPgCheck(page.data(), kPage) != fsmOK)
            continue;
        accepted++;
        ASSERT_EQ(fsmConvPage(page.data(), fsmConvWrite), fsmOK) << "round " << round;
        ASSERT_EQ(page, stored) << "round " << round;
    }
    EXPECT_GT(accepted, 100u);
}

TEST_F(DamagedPage, PageCheckOfTheDebuggingAidsStaysInsideThePage) {
    struct Case {
        const char *what;
        uint16_t field, value;
    } cases[] = {
        {"slot directory past the page", hHighSlot, 0xFFFF},
        {"hole record at the page's end", hHole, kPage - 2},
        {"hole record misaligned", hHole, 82},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        signalled().clear();
        Bytes page = soundPage(kLocal);
        Layout{false, page}.u16(c.field, c.value);
        fsmBC buffer{};
        buffer.pgp = page.data();
        EXPECT_FALSE(check_sizes(&buffer));
        EXPECT_THAT(numbers(), ::testing::Contains(fsmMsgInconsistent));
    }
    Bytes page = soundPage(kLocal);
    fsmBC buffer{};
    buffer.pgp = page.data();
    EXPECT_TRUE(check_sizes(&buffer));
}

// ---- Pages read through the fetch: the object scan --------------------------------

class DamagedScan : public objtest::ObjSession {
protected:
    // Three closed objects on one page, written to its disk page and dropped
    // from the cache; the logical page.
    uint32_t pageOnDisk() {
        uint32_t l = 0;
        for (int i = 0; i < 3; i++) {
            fsmHandle h = create(40, uint8_t(0x30 + i));
            l = h.pBc->lPage;
            EXPECT_EQ(fsmCloseVar(&h, 1, ws), fsmOK);
        }
        fsmBC *b = fsmBufferLookup(l, oc, fsmLookupSmall, ws);
        EXPECT_NE(b, nullptr);
        b->pinCount = 1;
        EXPECT_EQ(fsmWritePage(b, 0, 0), fsmOK);
        return l;
    }
    uint32_t physical(uint32_t l) const { return oc->pvmap->entries[l] & fsmVmapPageMask; }
    void patch(uint32_t phys, unsigned at, const void *bytes, size_t n) {
        std::fstream f(dir.file("db.fv"), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(std::streamoff(phys) * kPage + at);
        f.write(static_cast<const char *>(bytes), std::streamsize(n));
    }
    fsmResult scanAll(int *seen) {
        fsmOID cursor{objtest::kDb, objtest::kOc, 0, 0};
        fsmBC *cursorBuf = nullptr;
        *seen = 0;
        for (int start = 1;; start = 0) {
            fsmHandle h{};
            int open = 0;
            const fsmResult r = fsmNextObj(fsmScanFind, &h, nullptr, nullptr, nullptr, 0,
                                           &cursorBuf, &open, &cursor, fsmScanForward, start, ws);
            if (r != fsmOK) return r;
            EXPECT_NE(h.pObject, nullptr);
            ++*seen;
        }
    }
};

TEST_F(DamagedScan, BodyOffsetOutsideThePageIsRefusedWhenThePageIsRead) {
    const uint32_t l = pageOnDisk();
    const uint16_t offset = 8000;  // past the free area
    patch(physical(l), kPage - 6 * 2 + 2, &offset, 2);
    int seen = 0;
    EXPECT_EQ(scanAll(&seen), fsmFailure);
    EXPECT_EQ(seen, 0);
    EXPECT_THAT(numbers(), ElementsAre(fsmMsgSlotOutOfRange));
}

TEST_F(DamagedScan, CopiedOutMarkOnDiskIsDroppedAndTheObjectIsOnItsPage) {
    const uint32_t l = pageOnDisk();
    const uint8_t mark = fsmCopiedOutMark;
    patch(physical(l), kPage - 6 * 2, &mark, 1);
    int seen = 0;
    EXPECT_EQ(scanAll(&seen), fsmEnd);
    EXPECT_EQ(seen, 3);
    fsmBC *b = fsmGetPage(fd, l, objtest::kOc, fsmFetchRead, oc, ws);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(entry(b, 2)->flag & fsmCopiedOutMark, 0);
    EXPECT_EQ(fsmObjAddress(b, 2), b->pgp + entry(b, 2)->offset);
    fsmObjUnpin(b);
    EXPECT_TRUE(signalled().empty());
}

// ---- Container root pages ----------------------------------------------------------

class DamagedRoot : public OcSet {};

TEST_F(DamagedRoot, DamagedRootPageOrRecordFailsTheOpen) {
    struct Case {
        const char *what;
        unsigned at;  // byte offset in the root page; the record is at its slot's offset
        bool inRecord;
        uint32_t value;
        uint32_t message;
    } cases[] = {
        {"highest slot before the page's start", hHighSlot, false, 0xFFFF, fsmMsgSlotOutOfRange},
        {"inline extent count past its list", offsetof(ocDisk, extent[0].size), true, 21,
         fsmMsgMapChain},
        {"inline free-map count of zero", offsetof(ocDisk, freeMap[0].size), true, 0,
         fsmMsgMapChain},
    };
    uint32_t oc = 4;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(makeCommitted(oc));
        ASSERT_NE(rec(oc), nullptr);
        const uint32_t root = rec(oc)->ocDisk.rootPage;
        ASSERT_EQ(fvtest::commitStorage(), fsmOK);
        std::vector<uint8_t> page = disk(root);
        const unsigned at = c.inRecord ? unsigned(slotOf(page, ocDiskSlot)->offset) + c.at : c.at;
        if (c.inRecord) memcpy(&page[at], &c.value, 4);
        else {
            const uint16_t v = uint16_t(c.value);
            memcpy(&page[at], &v, 2);
        }
        {
            std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(std::streamoff(root) * pageSize);
            f.write(reinterpret_cast<const char *>(page.data()), pageSize);
        }
        // Nothing of the container stays cached: its root page is read.
        ASSERT_NO_FATAL_FAILURE(reopen());
        signalled().clear();
        EXPECT_EQ(fsmOpenOc(oc, fd, fsmOcRead), fsmFailure);
        EXPECT_THAT(numbers(), ::testing::Contains(c.message));
        EXPECT_EQ(rec(oc), nullptr);
        ++oc;
    }
}

TEST_F(DamagedRoot, RootPageFlaggedAsAnIndexOrLargePageFailsTheOpen) {
    // A root page holds its record in slot 1: the flags that would exempt
    // it from the small page's checks, or make its map walk read it as a
    // large object, are damage.
    const struct {
        const char *what;
        uint8_t flag;
        uint16_t highSlot;
    } cases[] = {
        {"index page", fsmPgIndex, 0},
        {"index page, directory past the page", fsmPgIndex, 0xFFFF},
        {"large page", fsmPgLarge, 0},
        {"large page, directory past the page", fsmPgLarge, 0xFFFF},
    };
    uint32_t oc = 4;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(makeCommitted(oc));
        ASSERT_NE(rec(oc), nullptr);
        const uint32_t root = rec(oc)->ocDisk.rootPage;
        ASSERT_EQ(fvtest::commitStorage(), fsmOK);
        std::vector<uint8_t> page = disk(root);
        page[28] |= c.flag;
        if (c.highSlot != 0) memcpy(&page[hHighSlot], &c.highSlot, 2);
        {
            std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(std::streamoff(root) * pageSize);
            f.write(reinterpret_cast<const char *>(page.data()), pageSize);
        }
        ASSERT_NO_FATAL_FAILURE(reopen());
        signalled().clear();
        EXPECT_EQ(fsmOpenOc(oc, fd, fsmOcRead), fsmFailure);
        // A large page's own check, when its header fails it, comes first.
        EXPECT_THAT(numbers(), ::testing::Contains(
                                   ::testing::AnyOf(fsmMsgSlotOutOfRange, fsmMsgRunListTooLong)));
        EXPECT_EQ(rec(oc), nullptr);
        ++oc;
    }
}

// ---- New files and the umask ----------------------------------------------------------

class NewFileMode : public DbSession {};

TEST_F(NewFileMode, DatabaseFilesAreCreatedUnderTheProcessUmask) {
    struct Case {
        mode_t mask;
        uint16_t db;
    } cases[] = {{022, 21}, {077, 22}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mask);
        const std::string p = dir.file("umask" + std::to_string(c.db) + ".fv");
        dbtest::DbFile file;
        const mode_t old = umask(c.mask);
        const fsmResult made = file.makeFile(c.db, p);
        umask(old);
        file.detachTran();
        file.freeTran();
        ASSERT_EQ(made, fsmOK);
        struct stat st;
        ASSERT_EQ(stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0666u & ~c.mask);
        EXPECT_EQ(st.st_mode & (S_IWGRP | S_IWOTH), 0u);
    }
}

}  // namespace
