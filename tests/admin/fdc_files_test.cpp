// The file list of a federation and its catalog dump, against golden texts
// (the test's directory and this host's names replaced by placeholders):
// one partition, two partitions, an offline partition, the host::path
// form; the list's order and its look-up.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "admin/fdc_files.h"
#include "api/fpi_fd.h"
#include "admin_fixture.h"
#include "captured_output.h"
#include "error_recorder.h"
#include "fileaccess/fnm_host.h"
#include "objects/fom_boot.h"
#include "objects/fom_lfd.h"
#include "objects/fom_newdb.h"
#include "objects/fom_session.h"

namespace {

using fvadmin::AdminFederation;
using fvadmin::replaced;

class CatalogDump : public AdminFederation {
protected:
    // The dump of the federation by a new process, with placeholders.
    std::string dump(int labels, int nameFormat, int onlyPartition = 0, int partitionIds = 0) {
        fvtest::ChildResult child = tool([&](int fd) {
            fvtest::MemStream out;
            const int result = fdcDumpCatInt(fd, onlyPartition, out.file(), nameFormat, labels,
                                             partitionIds);
            printf("%s[%d]\n", out.text().c_str(), result);
            return true;
        });
        EXPECT_TRUE(child.exited && child.exitStatus == 0)
            << fvtest::describeChildEnd(child) << "\n" << child.out << child.err;
        EXPECT_EQ(child.err, "");
        return placeholders(child.out);
    }

    // A database of name with its image in partition, its file in the
    // test's directory.
    static bool addDatabase(uint32_t fd, uint16_t partition, const char *name,
                            const std::string &directory, int32_t weight = 1) {
        return fomNewDB(fd, partition, name, "", directory.c_str(), nullptr, 0, 0, &weight, 0) !=
               0;
    }

    // A partition named name with its files in the test's directory.
    bool addPartition(const char *name, uint16_t *id) {
        fomFileId sys = {}, bootId = {};
        snprintf(sys.path, sizeof sys.path, "%s", dir.file(std::string(name) + ".FDDB").c_str());
        snprintf(bootId.path, sizeof bootId.path, "%s",
                 dir.file(std::string(name) + ".boot").c_str());
        return fomNewLFD(name, &sys, nullptr, &bootId, nullptr, 0, 0, id) == fomSuccess;
    }
};

// One partition: the federation's name, number and file, its boot file,
// journal directory and lock host, then each database with the short
// labels; without labels only the file names.
TEST_F(CatalogDump, OnePartitionDumpsTheFederationThenItsDatabases) {
    const std::string d = dir.path();
    ASSERT_NO_FATAL_FAILURE(makeFederation([&](uint32_t fd) {
        return addDatabase(fd, fomGetBootLFDID(), "parts", d) &&
               addDatabase(fd, fomGetBootLFDID(), "orders", d);
    }));
    EXPECT_EQ(dump(1, fdcNativeName),
              "FD Name   = plant\n"
              "FD ID     = 7\n"
              "FD File   = <DIR>/plant.fdb\n"
              "Boot File = <DIR>/plant.boot\n"
              "Jnl Dir   = <DIR>\n"
              "Lock Host = <HOST>\n"
              "\n"
              "DB Name   = parts\n"
              "DB ID     = 2\n"
              "DB Read Only = no\n"
              "DB Image  = <DIR>/parts.plant.DB\n"
              "\n"
              "DB Name   = orders\n"
              "DB ID     = 3\n"
              "DB Read Only = no\n"
              "DB Image  = <DIR>/orders.plant.DB\n"
              "\n[2000]\n");
    EXPECT_EQ(dump(0, fdcNativeName),
              "<DIR>/plant.fdb\n<DIR>/plant.boot\n<DIR>\n<DIR>/parts.plant.DB\n"
              "<DIR>/orders.plant.DB\n[2000]\n");
    EXPECT_EQ(dump(0, fdcHostPathName),
              "<HOST>::<DIR>/plant.fdb\n<HOST>::<DIR>/plant.boot\n<HOST>::<DIR>\n"
              "<HOST>::<DIR>/parts.plant.DB\n<HOST>::<DIR>/orders.plant.DB\n[2000]\n");
}

// Two partitions: the federation's name and number once, an "AP Name"
// block per partition followed by the images it holds, with their
// weights; an image in an offline partition prints the unavailable line.
TEST_F(CatalogDump, TwoPartitionsDumpAnAPBlockEachWithImageWeights) {
    const std::string d = dir.path();
    // The partition's id, checked where it is made (in a child).
    const uint16_t east = 3;
    ASSERT_NO_FATAL_FAILURE(makeFederation([&](uint32_t fd) {
        uint16_t made = 0;
        return addDatabase(fd, fomGetBootLFDID(), "parts", d) && addPartition("east", &made) &&
               made == east &&
               addDatabase(fd, east, "orders", d, 3) &&
               addDatabase(fd, fomGetBootLFDID(), "stock", d, 2);
    }));
    const std::string bootBlock =
        "\nAP Name   = plant\n"
        "AP ID     = 65535\n"
        "AP File   = <DIR>/plant.fdb\n"
        "Boot File = <DIR>/plant.boot\n"
        "Jnl Dir   = <DIR>\n"
        "Lock Host = <HOST>\n"
        "\n"
        "    DB Name   = parts\n"
        "    DB ID     = 2\n"
        "    DB Read Only = no\n"
        "    DB Image Weight = 1\n"
        "    DB Image  = <DIR>/parts.plant.DB\n"
        "\tAP ID     = 65535\n"
        "\n"
        "    DB Name   = stock\n"
        "    DB ID     = 5\n"
        "    DB Read Only = no\n"
        "    DB Image Weight = 2\n"
        "    DB Image  = <DIR>/stock.plant.DB\n"
        "\tAP ID     = 65535\n";
    const std::string eastBlock = "\nAP Name   = east\n"
                                  "AP ID     = 3\n"
                                  "AP File   = <DIR>/east.FDDB\n"
                                  "Boot File = <DIR>/east.boot\n"
                                  "Jnl Dir   = <DIR>\n"
                                  "Lock Host = <HOST>\n"
                                  "\n"
                                  "    DB Name   = orders\n"
                                  "    DB ID     = 4\n"
                                  "    DB Read Only = no\n"
                                  "    DB Image Weight = 3\n"
                                  "    DB Image  = ";
    const std::string fdLines = "FD Name   = plant\nFD ID     = 7\n";
    EXPECT_EQ(dump(1, fdcNativeName, 0, 1),
              fdLines + bootBlock + eastBlock +
                  "<DIR>/orders.plant.DB\n\tAP ID     = 3\n\n[2000]\n");
    // Only one partition; without partition numbers.
    EXPECT_EQ(dump(1, fdcNativeName, 3, 0),
              fdLines + eastBlock.substr(0) + "<DIR>/orders.plant.DB\n\n[2000]\n");

    // The east partition offline: its image's file name is not shown.
    fvtest::ChildResult offline = tool([&](int) { return fomMarkLFDOffline(east) == fomSuccess; });
    ASSERT_TRUE(offline.exited && offline.exitStatus == 0) << offline.err;
    EXPECT_EQ(dump(1, fdcNativeName),
              fdLines + replaced(bootBlock, "\tAP ID     = 65535\n", "") + eastBlock +
                  "<file name is unavailable: the controlling AP is offline>\n\n[2000]\n");
}

// The list's look-up: the journal directory is in the federation, with
// number 0 and an empty name; a database image gives its number and name;
// an unknown file is not in it.
TEST_F(CatalogDump, FileLookUpGivesNumbersAndNamesOfImagesOnly) {
    const std::string d = dir.path();
    ASSERT_NO_FATAL_FAILURE(makeFederation(
        [&](uint32_t fd) { return addDatabase(fd, fomGetBootLFDID(), "parts", d); }));
    fvtest::ChildResult child = tool([&](int) {
        fdcFileInfo *list = fdcGetFileInfo(0);
        if (list == nullptr) return false;
        const fdcFileInfo *journal = fdcFindFileInfo(list, fdcJournalDir);
        const fdcFileInfo *image = fdcFindFileInfo(list, fdcDBImageFile);
        char name[256] = "x";
        short number = -1;
        auto look = [&](const char *what, const fdcFileInfo *e, const char *path) {
            const int found = fdcChkIfFileInFD(list, e->host, path, name, &number);
            printf("%s %d %d [%s]\n", what, found, number, name);
        };
        look("journal", journal, journal->path);
        look("image", image, image->path);
        look("other", image, "/no/such/file");
        printf("null name %d\n", fdcChkIfFileInFD(list, image->host, image->path, nullptr,
                                                   &number));
        printf("no kind 9 %d\n", fdcFindFileInfo(list, 9) == nullptr ? 1 : 0);
        fdcFreeFileInfo(list);
        return true;
    });
    ASSERT_TRUE(child.exited && child.exitStatus == 0) << child.err;
    EXPECT_EQ(child.out, "journal 2000 0 []\nimage 2000 2 [parts]\nother 0 0 []\n"
                         "null name 0\nno kind 9 1\n");
}

// The C++ dump: to its stream, or to standard output when that is null;
// the two-stream form writes only to its second stream (standard output
// when null) and never to its first; a null handle is refused with 23.
TEST_F(CatalogDump, HandleDumpWritesToItsStreamOrStandardOutput) {
    ASSERT_NO_FATAL_FAILURE(makeFederation());
    fvtest::ChildResult child = tool([&](int number) {
        fvId id = {uint16_t(number), 0, 0, 0};
        const fpiHandle<fvFDObj> fd{fpiRef<fvFDObj>(id)};
        fvtest::MemStream first, second;
        printf("<1>");
        fflush(stdout);
        const int toFirst = fd.dumpCatalog(first.file(), fvcHostPathFileName, (unsigned char)0);
        printf("<2>");
        fflush(stdout);
        const int toNull = fd.dumpCatalog(first.file(), fvcHostPathFileName, (FILE *)nullptr);
        fflush(stdout);
        printf("<3>");
        const int toSecond = fd.dumpCatalog(first.file(), fvcNativeFileName, second.file());
        const std::string firstText = first.text();
        printf("<4>%d %d %d\n[%s]\n[%s]\n", toFirst, toNull, toSecond, firstText.c_str(),
               second.text().c_str());
        fvtest::ErrorRecorder errors;
        const fpiHandle<fvFDObj> null;
        const int refused = null.dumpCatalog(nullptr, fvcNativeFileName, (unsigned char)1);
        printf("null %d %u\n", refused, errors.entries().empty() ? 0 : errors.entries()[0].number);
        return true;
    });
    ASSERT_TRUE(child.exited && child.exitStatus == 0) << child.err;
    EXPECT_EQ(placeholders(child.out),
              "<1><2>FD Name   = plant\n"
              "FD ID     = 7\n"
              "FD File   = <HOST>::<DIR>/plant.fdb\n"
              "Boot File = <HOST>::<DIR>/plant.boot\n"
              "Jnl Dir   = <HOST>::<DIR>\n"
              "Lock Host = <HOST>\n"
              "\n"
              "<3><4>1 1 1\n"
              "[<HOST>::<DIR>/plant.fdb\n<HOST>::<DIR>/plant.boot\n<HOST>::<DIR>\n]\n"
              "[FD Name   = plant\n"
              "FD ID     = 7\n"
              "FD File   = <DIR>/plant.fdb\n"
              "Boot File = <DIR>/plant.boot\n"
              "Jnl Dir   = <DIR>\n"
              "Lock Host = <HOST>\n"
              "\n]\n"
              "null 0 23\n");
}

// Ordering: each partition's entries that do not follow its run move
// directly after it, so that they end in reverse order.
TEST(FileListOrder, StrayEntriesFollowTheirPartitionsRunReversed) {
    struct Row {
        int kind;
        uint32_t partition;
        const char *path;
    } rows[] = {
        {fdcPartitionFile, 1, "p1"}, {fdcBootFile, 1, "b1"}, {fdcJournalDir, 1, "j1"},
        {fdcDBImageFile, 1, "a"},    {fdcPartitionFile, 2, "p2"}, {fdcBootFile, 2, "b2"},
        {fdcJournalDir, 2, "j2"},    {fdcDBImageFile, 1, "b"},    {fdcDBImageFile, 2, "c"},
        {fdcDBImageFile, 1, "d"},
    };
    fdcFileInfo *list = nullptr;
    for (const Row &r : rows)
        ASSERT_NE(AddLink(&list, "h", r.path, r.kind, r.partition, 0, nullptr, nullptr), nullptr);
    OrderFiles(&list, 2);
    std::string order, backwards;
    const fdcFileInfo *last = nullptr;
    for (const fdcFileInfo *e = list; e != nullptr; last = e, e = e->next)
        order += std::string(e->path) + " ";
    for (const fdcFileInfo *e = last; e != nullptr; e = e->prev)
        backwards = std::string(e->path) + " " + backwards;
    EXPECT_EQ(order, "p1 b1 j1 a d b p2 b2 j2 c ");
    EXPECT_EQ(backwards, order);
    fdcFreeFileInfo(list);
}
}  // namespace
