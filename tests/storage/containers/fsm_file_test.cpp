// Database files and their descriptors: a new file's record on disk, page
// 0 written by a machine of the other byte order, the page-size probe,
// reuse and reopening of descriptors, verification, quorum time-outs and
// the closing of a file's containers.
#include <sys/stat.h>

#include <cstring>

#include "file_support.h"
#include "storage/pages/fsm_fetch.h"
#include "storage/containers/fsm_file.h"
#include "storage/format/fsm_filerec.h"
#include "storage/io/fsm_io.h"
#include "storage/containers/fsm_oc.h"

using namespace filetest;

namespace {

// Copies the bytes with memcpy because the offset need not be aligned for a uint32_t. The value
// comes out in the byte order of the host, so this suits only files written by the same kind of
// machine. The caller must see to it that at + 4 stays within the vector; nothing checks it here.
uint32_t get32(const std::vector<uint8_t> &b, size_t at) {
    uint32_t v;
    memcpy(&v, &b[at], 4);
    return v;
}
uint16_t get16(const std::vector<uint8_t> &b, size_t at) {
    uint16_t v;
    memcpy(&v, &b[at], 2);
    return v;
}

// The umask can be read only by setting it, so it is set to 0 and put back at once. Between the
// two calls the whole process runs without a mask, so no other thread should be creating files
// then.
mode_t umaskNow() {
    mode_t m = umask(0);
    umask(m);
    return m;
}

class DatabaseFile : public FileSession {};

TEST_F(DatabaseFile, NewFileRecordIsLaidOutAsSpecifiedOnDisk) {
    std::string p = path("db5");
    fsmSetAccessMode(0640);
    fsmFileDesc *fd = fsmCreateFileAndReplica(5, "", p.c_str(), controller(7), 1, 0);
    ASSERT_NE(fd, nullptr) << (signalled().empty() ? "" : signalled().back().text);
    EXPECT_EQ(fsmGetFileDescByDB(5), fd);
    EXPECT_EQ(fd->numReplicas, 1);
    EXPECT_TRUE(fd->isOpen && fd->verified && fd->updateTSPending);
    EXPECT_EQ(fd->openMode, 2);
    EXPECT_EQ(standIns().catalogsMade, 1);
    // Both layers are closed before the file is read back, so that the bytes compared below come
    // from the file itself and not from an open descriptor or buffer.
    ASSERT_EQ(fsmCloseFileDesc(fd), fsmOK);
    fnmCloseAllFDs();

    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    // The umask still applies to the mode that was set: 0640 stays 0640 under 022 but becomes 0600
    // under 077.
    EXPECT_EQ(st.st_mode & 0777, 0640u & ~umaskNow());

    auto disk = readFile(p);
    ASSERT_GE(disk.size(), kPageSize);
    EXPECT_EQ(disk[0], 23);                      // writer's machine type
    EXPECT_EQ(disk[1], 249);                     // file format
    EXPECT_EQ(disk[29], 254);                    // release byte
    // The slot directory grows down from the page's end in entries of six bytes: flags, offset,
    // length. With 8192-byte pages slot 1 starts at 8186, its offset is at 8188 and its length at
    // 8190.
    EXPECT_EQ(get16(disk, 6), 1);                // one slot
    EXPECT_EQ(get16(disk, kPageSize - 4), 32);   // record at 32
    EXPECT_EQ(get16(disk, kPageSize - 2), 312);  // 312 bytes
    const size_t r = 32;
    EXPECT_EQ(get32(disk, r + 0), 1u);    // numPages
    EXPECT_EQ(get16(disk, r + 8), 5);     // dbId
    EXPECT_GT(get32(disk, r + 128), 0u);  // ver: raised by every write
    EXPECT_NE(get32(disk, r + 132), 0u);  // catOcRoot
    EXPECT_NE(get32(disk, r + 136), 0u);  // catIndexRoot
    // The first map entry is a header whose size counts the entries in use, itself included, so an
    // empty map holds 1. Entries take 8 bytes from 140 up to updateTS at 300, which gives room for
    // 20.
    EXPECT_EQ(get32(disk, r + 140), 0u);  // fpMap header {0, 1}
    EXPECT_EQ(get32(disk, r + 144), 1u);
    EXPECT_EQ(get32(disk, r + 300), 0u);  // updateTS
    EXPECT_EQ(get32(disk, r + 304), 0u);  // fpMapPage
    EXPECT_EQ(get32(disk, r + 308), 0u);  // fdHiTS of an ordinary database
    // These loops cover the bytes not compared above, so that together the checks account for the
    // 312 bytes of the record. The last one spans the 19 unused map entries, from 148 to 299.
    for (size_t i : {4u, 5u, 6u, 7u}) EXPECT_EQ(disk[r + i], 0) << i;
    for (size_t i = 10; i < 128; i++) EXPECT_EQ(disk[r + i], 0) << i;
    for (size_t i = 148; i < 300; i++) EXPECT_EQ(disk[r + i], 0) << i;
}

// No access mode is set here, so the 0640 of another test must not carry over. Under a umask of
// 022 the file gets 0644.
TEST_F(DatabaseFile, CreationModeDefaultsTo0666UnderTheUmask) {
    std::string p = path("db6");
    fsmFileDesc *fd = fsmCreateFileAndReplica(6, "", p.c_str(), controller(7), 1, 1);
    ASSERT_NE(fd, nullptr);
    EXPECT_EQ(fsmGetFileDescByDB(6), nullptr);  // made apart from the table
    EXPECT_EQ(fsmClearFileDescEntry(fd), fsmOK);
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~umaskNow());
}

TEST_F(DatabaseFile, SystemDatabaseOfTheFirstPartitionStartsWithFdHiTS1) {
    std::string p = path("sys");
    fsmFileDesc *fd = fsmCreateFileAndReplica(0xFFFF, "", p.c_str(), controller(0xFFFF), 1, 0);
    ASSERT_NE(fd, nullptr);
    ASSERT_EQ(fsmCloseFileDesc(fd), fsmOK);
    auto disk = readFile(p);
    // fdHiTS lies 308 bytes into the record at 32, so at byte 340 of the page. Database 5 above
    // has 0 in the same place.
    EXPECT_EQ(get32(disk, 32 + 308), 1u);
}

TEST_F(DatabaseFile, ExistingFileIsNotOverwrittenByCreation) {
    std::string p = path("there");
    // The three bytes serve as a marker: a creation that truncated or wrote to the file before
    // failing would change them.
    writeFile(p, {1, 2, 3});
    EXPECT_EQ(fsmCreateFileAndReplica(5, "", p.c_str(), controller(7), 1, 0), nullptr);
    EXPECT_THAT(numbers(), ::testing::Contains(fsmMsgFileOpen));
    EXPECT_EQ(fsmGetFileDescByDB(5), nullptr);
    EXPECT_EQ(readFile(p), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(DatabaseFile, PageSizeProbeReadsEitherByteOrder) {
    for (int arch : {kLittle, kBig}) {
        SCOPED_TRACE(arch);
        std::string p = path("probe" + std::to_string(arch));
        FileRecordValues v;
        v.dbId = 12;
        writeFile(p, buildPage0(arch, v));
        // Starts at 0 so that the 8192 can only have come from the call.
        int size = 0;
        EXPECT_EQ(fsmGetFilePageSize("", p.c_str(), &size), fsmOK);
        EXPECT_EQ(size, 8192);
    }
    int size = 0;
    EXPECT_EQ(fsmGetFilePageSize("", path("none").c_str(), &size), 0);
    EXPECT_THAT(numbers(), ::testing::Contains(fsmMsgFileOpen));
    // The two bytes are the right machine type and file format, but the file ends there. The open
    // succeeds and the failure comes from reading the page, hence a different message from that of
    // the missing file.
    writeFile(path("tiny"), {23, 249});
    EXPECT_EQ(fsmGetFilePageSize("", path("tiny").c_str(), &size), 0);
    EXPECT_THAT(numbers(), ::testing::Contains(fsmMsgReadPage));
}

TEST_F(DatabaseFile, RecordWrittenInTheOtherByteOrderReadsBack) {
    FileRecordValues v;
    // The values have differing bytes, so a field left unconverted, or converted at the wrong
    // width, reads back as another number. The free runs end at 0x10020, below the 0x12345 pages
    // the record claims; the file itself has only two.
    v.numPages = 0x12345;
    v.dbId = 0x0A0B;
    v.ver = 0x01020304;
    v.catOcRoot = 0x11223344;
    v.catIndexRoot = 0x55667788;
    v.runs = {{100, 3}, {0x10000, 0x20}};
    v.updateTS = 0xCAFE0001;
    v.fdHiTS = 77;
    std::string p = path("big");
    auto page = buildPage0(kBig, v);
    page.resize(kPageSize * 2);
    writeFile(p, page);

    fsmFileDesc *fd = fsmOpenFile("", p.c_str(), 0, controller(3), v.dbId);
    ASSERT_NE(fd, nullptr) << (signalled().empty() ? "" : signalled().back().text);
    EXPECT_EQ(fd->numPages, int32_t(v.numPages));
    fsmBC *pBc = fsmGetFilePg(fd, 1, 0);
    ASSERT_NE(pBc, nullptr);
    const fileDisk *rec = fsmGetFileRecord(pBc->pgp, nullptr);
    EXPECT_EQ(rec->numPages, v.numPages);
    EXPECT_EQ(rec->dbId, v.dbId);
    // Written as the bytes 01 02 03 04, which a little-endian host reads as 0x04030201.
    EXPECT_EQ(rec->ver, 0x04030201u);  // never converted: read as stored
    EXPECT_EQ(rec->catOcRoot, v.catOcRoot);
    EXPECT_EQ(rec->catIndexRoot, v.catIndexRoot);
    // The header's pNum holds the total of free pages in the runs, 3 + 0x20 = 0x23, and its size
    // is 3 for the header and two runs.
    EXPECT_EQ(rec->fpMap[0].pNum, 0x23u);
    EXPECT_EQ(rec->fpMap[0].size, 3u);
    EXPECT_EQ(rec->fpMap[1].pNum, 100u);
    EXPECT_EQ(rec->fpMap[2].pNum, 0x10000u);
    EXPECT_EQ(rec->fpMap[2].size, 0x20u);
    EXPECT_EQ(rec->updateTS, v.updateTS);
    EXPECT_EQ(rec->fpMapPage, 0u);
    EXPECT_EQ(rec->fdHiTS, 77u);
    // Gives back the pin taken by fsmGetFilePg. rec points into that page, so it must not be used
    // after this.
    pBc->pinCount--;
}

TEST_F(DatabaseFile, DamagedFileRecordIsRefusedBeforeItIsUsed) {
    // Page 0 built from the layout, then one field damaged in the writer's
    // byte order. The record is at 32; slot 1's entry at the page's end.
    const size_t slot1 = kPageSize - 6, rec = 32;
    // Offsets count from the start of the page. Offset 8000 fails because 312 bytes from there end
    // at 8312, past the page; a count of 21 is one more than the 20 inline entries; map page 50
    // lies outside a file of two pages.
    struct Case {
        const char *what;
        size_t at;
        unsigned width;
        uint32_t value;
        uint32_t message;
    } cases[] = {
        {"record offset past the page", slot1 + 2, 2, 8000, fsmMsgSlotOutOfRange},
        {"record offset odd", slot1 + 2, 2, 33, fsmMsgSlotOutOfRange},
        {"record slot free", slot1, 1, 0x80, fsmMsgSlotOutOfRange},
        {"file of no pages", rec + 0, 4, 0, fsmMsgMapChain},
        {"free-map count past the inline list", rec + 144, 4, 21, fsmMsgMapChain},
        {"free-map count far past the list", rec + 144, 4, 0xFFFFFFF0u, fsmMsgMapChain},
        {"free-map count of zero", rec + 144, 4, 0, fsmMsgMapChain},
        {"external free map past the file", rec + 304, 4, 50, fsmMsgMapChain},
    };
    for (int arch : {kLittle, kBig}) {
        const bool big = arch == kBig;
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (big ? " (big-endian)" : ""));
            // Without this a message left by an earlier case could satisfy the check below.
            signalled().clear();
            FileRecordValues v;
            v.numPages = 2;
            v.dbId = 40;
            auto page = buildPage0(arch, v);
            // Writes the low width bytes of value in the writer's order. For 8000, which is
            // 0x1F40, a big-endian page gets 1F 40 and a little-endian one 40 1F.
            for (unsigned i = 0; i < c.width; i++) {
                const unsigned shift = 8 * (big ? c.width - 1 - i : i);
                page[c.at + i] = uint8_t(c.value >> shift);
            }
            // The length agrees with numPages, so the damaged field is the only thing wrong with
            // the file.
            page.resize(2 * kPageSize);
            const std::string p = path("damaged");
            writeFile(p, page);
            EXPECT_EQ(fsmOpenFile("", p.c_str(), 0, controller(3), v.dbId), nullptr);
            EXPECT_THAT(numbers(), ::testing::Contains(c.message));
            // The next case writes another page under the same path and database number, so
            // neither this one's cached page nor its open file may remain.
            fsmClearCache();
            fnmCloseAllFDs();
        }
    }
}

TEST_F(DatabaseFile, PageZeroFlaggedAsAnIndexOrLargePageIsRefused) {
    // Either flag once exempted page 0 from the small page's checks, and a
    // slot directory reaching past the page then made the record's bound
    // wrap. Page 0 is a small page whatever its flags say.
    const size_t flagAt = 28, highSlotAt = 6;
    for (int arch : {kLittle, kBig}) {
        const bool big = arch == kBig;
        for (uint8_t flag : {uint8_t(fsmPgIndex), uint8_t(fsmPgLarge)}) {
            // With 1 the directory is sound, so the flag alone has to cause the refusal. The next
            // value is 2049, whose six-byte entries would need 12294 bytes, and 0xFFFF is the
            // largest the field can hold.
            for (uint16_t highSlot : {uint16_t(1), uint16_t(kPageSize / 4 + 1), uint16_t(0xFFFF)}) {
                SCOPED_TRACE(std::to_string(flag) + " " + std::to_string(highSlot) +
                             (big ? " (big-endian)" : ""));
                signalled().clear();
                FileRecordValues v;
                v.numPages = 2;
                v.dbId = 40;
                auto page = buildPage0(arch, v);
                page[flagAt] |= flag;
                // The slot count is two bytes at offset 6 in the writer's order: the high byte
                // comes first on a big-endian page and second on a little-endian one.
                page[highSlotAt + (big ? 0 : 1)] = uint8_t(highSlot >> 8);
                page[highSlotAt + (big ? 1 : 0)] = uint8_t(highSlot);
                page.resize(2 * kPageSize);
                const std::string p = path("flagged");
                writeFile(p, page);
                EXPECT_EQ(fsmOpenFile("", p.c_str(), 0, controller(3), v.dbId), nullptr);
                EXPECT_THAT(numbers(), ::testing::Contains(fsmMsgSlotOutOfRange));
                fsmClearCache();
                fnmCloseAllFDs();
            }
        }
    }
}

class Descriptors : public FileSession {
protected:
    // Writes a little-endian file of two pages whose record agrees with its length, and returns
    // its path. The number given here must be the one later passed to fsmOpenFile.
    std::string makeFile(const std::string &name, uint16_t dbId) {
        FileRecordValues v;
        v.dbId = dbId;
        v.numPages = 2;
        auto page = buildPage0(kLittle, v);
        page.resize(2 * kPageSize);
        writeFile(path(name), page);
        return path(name);
    }
};

TEST_F(Descriptors, ReadOpenOfAnUpdateOpenFileReusesIt) {
    std::string p = makeFile("u", 20);
    fsmFileDesc *fd = fsmOpenFile("", p.c_str(), 2, controller(1), 20);
    ASSERT_NE(fd, nullptr);
    int nm = fd->replicas->nmFd;
    EXPECT_EQ(fd->numPages, 2);
    fsmFileDesc *again = fsmOpenFile("", p.c_str(), 0, controller(1), 20);
    EXPECT_EQ(again, fd);
    EXPECT_EQ(fd->replicas->nmFd, nm);  // not reopened
    EXPECT_EQ(fd->openMode, 2);
    // openMode tells how the file is open, accessMode what the latest open asked for.
    // fsmVerifyFileMode goes by the second, so update is refused until fsmUpgradeFileDesc raises
    // it, which needs no reopening here.
    EXPECT_EQ(fd->accessMode, 0);
    EXPECT_FALSE(fsmVerifyFileMode(fd, 2));
    EXPECT_EQ(fsmUpgradeFileDesc(fd), fsmOK);
    EXPECT_EQ(fd->replicas->nmFd, nm);  // already open for update
    EXPECT_TRUE(fsmVerifyFileMode(fd, 2));
}

TEST_F(Descriptors, UpdateOpenOfAReadOpenFileReopensIt) {
    std::string p = makeFile("r", 21);
    fsmFileDesc *fd = fsmOpenFile("", p.c_str(), 0, controller(1), 21);
    ASSERT_NE(fd, nullptr);
    int nm = fd->replicas->nmFd;
    fsmFileDesc *again = fsmOpenFile("", p.c_str(), 2, controller(1), 21);
    // The descriptor keeps its address although the file beneath it is reopened, so pointers held
    // by earlier callers stay good.
    EXPECT_EQ(again, fd);
    EXPECT_NE(fd->replicas->nmFd, nm);
    EXPECT_EQ(fd->openMode, 2);
    EXPECT_EQ(fd->accessMode, 2);
}

TEST_F(Descriptors, ChangedTimestampInvalidatesTheDescriptorBeforeUse) {
    std::string p = makeFile("t", 22);
    fsmFileDesc *fd = fsmOpenFile("", p.c_str(), 0, controller(1), 22);
    ASSERT_NE(fd, nullptr);
    fsmUnVerifyFileDescs();  // a new transaction
    EXPECT_EQ(fd->verified, 0);
    // The controller pointer goes with the verification, while the partition number stays, so the
    // image can still be matched to partition 1 when it is next opened.
    EXPECT_EQ(fd->replicas->controller, nullptr);
    EXPECT_EQ(fd->replicas->lfdId, 1u);  // kept while open
    int nm = fd->replicas->nmFd;
    // Locks on, at a partition whose lock server is not asked: no timestamp
    // (0xFFFFFFFF) is known there.
    ws->noLock = 0;
    controller(1)->bypass = 1;
    // A stamp of 5 taken at partition 1 cannot equal the 0xFFFFFFFF found there now, and this
    // mismatch is what forces the file to be closed and read again.
    fd->timestamp = 5;
    fd->tsLfdId = 1;
    fsmFileDesc *again = fsmOpenFile("", p.c_str(), 0, controller(1), 22);
    ASSERT_EQ(again, fd);
    EXPECT_NE(fd->replicas->nmFd, nm);  // closed and read again
    EXPECT_EQ(fd->verified, 1);
    EXPECT_EQ(fd->replicas->controller, controller(1));
}

TEST_F(Descriptors, TenPassesWithoutAQuorumGive4592) {
    std::vector<std::string> paths = {makeFile("q1", 23), path("q2")};
    fsmFileDesc *fd = fsmAllocFileDesc(23);
    fsmAddFileReplDesc(fd, "", paths[1].c_str(), controller(2), 1);
    fsmAddFileReplDesc(fd, "", paths[0].c_str(), controller(1), 1);
    // Out of sync: each failure forces a new view (agreed at once here,
    // "SM_DISABLE_VP") that keeps the image, which fails again.
    ws->vpDisabled = 1;
    faults().failOpens.insert(paths[1]);
    faults().failOpenError = fnmNMQuorumOutOfSync;
    EXPECT_EQ(fsmOpenFileReplDescs(fd, 2), 0);
    ASSERT_FALSE(signalled().empty());
    EXPECT_EQ(signalled().back().number, fsmMsgQuorumTimeout);
    // The time-out does not mark the image at the head of the list unavailable, so a later open
    // may try it again.
    EXPECT_EQ(fd->replicas->available, 1);
    EXPECT_EQ(fsmIOClose(fd), 0);
    fsmFreeFileDesc2(fd, 0);
}

TEST_F(Descriptors, ClosingContainersOfAFileWithAnUpdateOpenContainerAnswersRetry) {
    std::string p = makeFile("c", 24);
    fsmFileDesc *fd = fsmOpenFile("", p.c_str(), 2, controller(1), 24);
    ASSERT_NE(fd, nullptr);
    xfsmOc update{}, read{}, other{};
    update.fileDesc = fd;
    update.openMode = 2;
    read.fileDesc = fd;
    read.openMode = 1;
    other.openMode = 1;  // another file's
    // The chains now point at objects on this test's stack, so they have to be emptied before it
    // returns.
    ws->ocHash->chains[3] = &update;
    // The read container stands behind the update one, so the walk must go on past the container
    // it cannot close.
    update.next = &read;
    ws->ocHash->chains[7] = &other;
    ws->cacheBuffers = 0;
    // Failure is 0, with the reason in lastStatus. The call is not all or nothing: the read
    // container has been closed by the time it answers retry.
    EXPECT_EQ(fsmCloseOcsForFile(fd), 0);
    EXPECT_EQ(ws->lastStatus, fsmRetry);
    EXPECT_EQ(standIns().closed, (std::vector<xfsmOc *>{&read}));

    standIns().closed.clear();
    // The test takes the closed container off the chain itself, leaving only the update one, which
    // must still give 0.
    update.next = nullptr;
    EXPECT_EQ(fsmCloseOcsForFile(fd), 0);  // still the update one
    ws->ocHash->chains[3] = &read;
    read.next = nullptr;
    EXPECT_EQ(fsmCloseOcsForFile(fd), fsmOK);
    // Success also clears the fsmRetry left by the calls before.
    EXPECT_EQ(ws->lastStatus, 0);
    ws->ocHash->chains[3] = nullptr;
    ws->ocHash->chains[7] = nullptr;
}

TEST_F(Descriptors, CleaningClosesAndFreesEveryDescriptor) {
    std::string p = makeFile("k", 25);
    fsmFileDesc *fd = fsmOpenFile("", p.c_str(), 2, controller(1), 25);
    ASSERT_NE(fd, nullptr);
    // Unlike fsmGetFileDescByDB, which just returns null for an unknown number, this lookup also
    // signals a message.
    EXPECT_EQ(fsmGetFileDescByDBwithSignal(99), nullptr);
    EXPECT_THAT(numbers(), ::testing::Contains(fsmMsgDbNotOpen));
    EXPECT_EQ(fsmCleanFileDescs(1), fsmOK);
    // The descriptor has been freed, so fd must not be touched from here on; the table and the
    // count of open files are checked instead.
    EXPECT_EQ(fsmGetFileDescByDB(25), nullptr);
    EXPECT_EQ(fnmNumOpenFiles(), 0u);
}

}  // namespace
