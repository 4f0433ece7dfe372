// The lists of a backup, made by a tool process each: the files
// "fdcfile1", "fdcfile2" and "fdcfile3" compared byte for byte with texts
// written from their format, the reading of them one item at a time, and
// the failures that leave no list behind.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "admin/fdc_backup.h"
#include "admin_fixture.h"
#include "captured_output.h"
#include "error_recorder.h"
#include "fileaccess/fnm_host.h"
#include "ipls_server.h"
#include "objects/fom.h"
#include "objects/fom_boot.h"
#include "objects/fom_db.h"
#include "objects/fom_lfd.h"
#include "objects/fom_newdb.h"
#include "objects/fom_ocloc.h"
#include "objects/fom_obj.h"
#include "objects/fom_oc.h"
#include "objects/fom_ocloc.h"
#include "objects/fom_session.h"
#include "objects/fom_tran.h"
#include "storage/containers/fsm_file.h"
#include "storage/containers/fsm_ocset.h"

namespace {

using fvadmin::AdminFederation;
using fvadmin::exists;
using fvadmin::readFile;

bool writeText(const std::string &path, const std::string &text) {
    FILE *f = fopen(path.c_str(), "w");
    if (f == nullptr) return false;
    const bool written = fputs(text.c_str(), f) >= 0;
    return fclose(f) == 0 && written;
}

class BackupLists : public AdminFederation {
protected:
    static constexpr uint16_t kParts = 2, kStock = 3;
    // The tools run against a lock server (set once one is started): the
    // change timestamps of an incremental backup come from it.
    bool withLockServer = false;

    std::string list(int n) const { return dir.file("fdcfile" + std::to_string(n)); }

    static bool addDatabase(uint32_t fd, uint16_t partition, const char *name,
                            const std::string &directory) {
        int32_t weight = 1;
        return fomNewDB(fd, partition, name, "", directory.c_str(), nullptr, 0, 0, &weight, 0) != 0;
    }

    bool addPartition(const char *name, uint16_t *id) {
        fomFileId sys = {}, bootId = {};
        snprintf(sys.path, sizeof sys.path, "%s", dir.file(std::string(name) + ".FDDB").c_str());
        snprintf(bootId.path, sizeof bootId.path, "%s",
                 dir.file(std::string(name) + ".boot").c_str());
        return fomNewLFD(name, &sys, nullptr, &bootId, nullptr, 0, 0, id) == fomSuccess;
    }

    // Runs body in a tool process; what it prints and the numbers it
    // signalled ("#n " each) come back.
    std::string run(const std::function<void(int fd)> &body) {
        fvtest::ChildResult child = tool(
            [&](int fd) {
                fvtest::ErrorRecorder errors;
                body(fd);
                for (const auto &e : errors.entries()) printf("#%u ", e.number);
                return true;
            },
            true, "", withLockServer);
        EXPECT_TRUE(child.exited && child.exitStatus == 0)
            << fvtest::describeChildEnd(child) << "\n"
            << child.out << child.err;
        return child.out;
    }

    // The partitions' pass and the databases' pass: their results and the
    // first identifier.
    std::string listAll(uint32_t since, bool incremental, bool removeFiles) {
        return run([&](int) {
            fdcBRIterRec record;
            const int lfd = fdcBRIterLFD(since, incremental, removeFiles, &record);
            short db = -1, oc = -1, pdb = -1, poc = -1;
            const int dbs = lfd == fdcSuccess ? fdcBRIterDB(&record, &db, &oc, &pdb, &poc) : -1;
            printf("%d %d [%d %d %d %d] ", lfd, dbs, db, oc, pdb, poc);
        });
    }

    // The listing of the containers (removing its lists at their end), then
    // both lists as written, every container fdcBRNextOC returns, its last
    // result and whether each list is still there.
    std::string listAndReadContainers(uint32_t since, bool incremental) {
        return run([&](int) {
            fdcBRIterRec record;
            const int lfd = fdcBRIterLFD(since, incremental, 1, &record);
            short db = -1, oc = -1, pdb = -1, poc = -1;
            const int dbs = fdcBRIterDB(&record, &db, &oc, &pdb, &poc);
            printf("%d %d [%d %d %d %d]\n", lfd, dbs, db, oc, pdb, poc);
            printf("%s---\n%s---\n", readFile("fdcfile1").c_str(), readFile("fdcfile2").c_str());
            int r;
            while ((r = fdcBRNextOC(&record, &db, &oc, &pdb, &poc)) == fdcSuccess)
                printf("%d %d %d %d\n", db, oc, pdb, poc);
            printf("%d [%d %d %d %d] %d %d\n", r, db, oc, pdb, poc,
                   int(access("fdcfile1", F_OK)), int(access("fdcfile2", F_OK)));
        });
    }

    // A federation-MROW reader in a process of its own: it stamps the
    // federation with the next timestamp, which the next update's commit
    // gives what it changes.
    void readAtNextTimestamp() {
        const std::string bootFile = boot(), d = dir.path();
        fvtest::ChildResult child = fvtest::runInChild([&] {
            if (chdir(d.c_str()) != 0) _exit(90);
            fdcAppInit("reader", nullptr);
            int fd = 0;
            if (fdcAppStart(0, 0, fomMrowFD, 1, bootFile.c_str(), &fd, 1) != 0) _exit(91);
            if (fdcAppEnd(1, 0) != 0) _exit(93);
            _exit(fdcExit(0, fdcExitCloseOutput));
        });
        ASSERT_TRUE(child.exited && child.exitStatus == 0)
            << fvtest::describeChildEnd(child) << "\n"
            << child.out << child.err;
    }

    // The last-change timestamp of every database, in a process of its
    // own: the next backup's threshold is one above the highest.
    uint32_t nextSince(const std::vector<uint16_t> &dbs) {
        const std::string out = run([&](int) {
            uint32_t highest = 0;
            for (uint16_t db : dbs) {
                fomDBEntry *e = nullptr;
                uint32_t ts = 0;
                if (fomGetDB(db, fomDBModeRead, &e) != fomSuccess || fsmGetDbTS(db, &ts) != fsmOK)
                    return;
                if (ts > highest) highest = ts;
            }
            printf("%u", highest + 1);
        });
        return uint32_t(strtoul(out.c_str(), nullptr, 10));
    }
};

// A federation of partitions only: the partitions' pass succeeds, the
// databases' pass fails with 2704 and removes the container lists.
TEST_F(BackupLists, AFederationWithoutUserDatabasesFailsWith2704) {
    ASSERT_NO_FATAL_FAILURE(makeFederation([&](uint32_t) {
        uint16_t east = 0;
        return addPartition("east", &east);
    }));
    EXPECT_EQ(listAll(0, false, false), "2000 0 [0 0 0 0] #2704 ");
    EXPECT_FALSE(exists(list(1)));
    EXPECT_FALSE(exists(list(2)));
}

// A full backup: every container in "fdcfile1" (the federation's own
// database 1 holds containers 1 to 4 from its creation), each database's
// catalog line first; in "fdcfile2" only the catalog lines and the containers of
// kind 2; both end with the terminating line. The reading returns the
// lines of "fdcfile1" after the first identifier, then 2001, and with
// removeFiles deletes both lists.
TEST_F(BackupLists, AFullBackupListsEveryContainerAndSelectsCatalogsAndKind2) {
    const std::string d = dir.path();
    ASSERT_NO_FATAL_FAILURE(makeFederation([&](uint32_t fd) {
        // A container of kind 2 is not versioned: it is closed for good
        // before the commit.
        return addDatabase(fd, fomGetBootLFDID(), "parts", d) &&
               fomNewOC(kParts, 0, 0, 0, "plain", 0) == 3 &&
               fomNewOC(kParts, 2, 0, 0, "special", 0) == 4 &&
               fsmCloseOcForce(kParts, 4, 0, nullptr) == fsmOK &&
               addDatabase(fd, fomGetBootLFDID(), "stock", d);
    }));
    const std::string out = listAndReadContainers(0, false);
    EXPECT_EQ(out,
              "2000 2000 [1 1 1 1]\n"
              // fdcfile1
              "[1 1 1 1]\n"
              "[1 2 1 2]\n"
              "[1 3 1 3]\n"
              "[1 4 1 4]\n"
              "[2 1 2 1]\n"
              "[2 2 2 2]\n"
              "[2 3 2 3]\n"
              "[2 4 2 4]\n"
              "[3 1 3 1]\n"
              "[3 2 3 2]\n"
              "[0 0 0 0]\n"
              "---\n"
              // fdcfile2
              "[1 1 1 1]\n"
              "[2 1 2 1]\n"
              "[2 4 2 4]\n"
              "[3 1 3 1]\n"
              "[0 0 0 0]\n"
              "---\n"
              "1 2 1 2\n"
              "1 3 1 3\n"
              "1 4 1 4\n"
              "2 1 2 1\n"
              "2 2 2 2\n"
              "2 3 2 3\n"
              "2 4 2 4\n"
              "3 1 3 1\n"
              "3 2 3 2\n"
              "2001 [0 0 0 0] -1 -1\n");
}

// An incremental backup after one container changed (the change stamped
// by the lock server's federation timestamp, which a federation-MROW
// reader raised): "fdcfile1" still lists every container, also those of
// the databases that did not change; "fdcfile2" the catalog lines and the
// changed container only, and the reading returns exactly those after the first
// identifier, then 2001 with both lists deleted.
TEST_F(BackupLists, AnIncrementalBackupSelectsTheChangedContainer) {
    fvtest::ForkedLockServer server;
    ASSERT_TRUE(server.started());
    lockHost = server.tcpHost();
    withLockServer = true;
    const std::string d = dir.path();
    ASSERT_NO_FATAL_FAILURE(makeFederation([&](uint32_t fd) {
        return addDatabase(fd, fomGetBootLFDID(), "parts", d) &&
               fomNewOC(kParts, 0, 0, 0, "plain", 0) == 3 &&
               addDatabase(fd, fomGetBootLFDID(), "stock", d);
    }));
    const uint32_t since = nextSince({1, kParts, kStock});
    ASSERT_GT(since, 1u);
    ASSERT_NO_FATAL_FAILURE(readAtNextTimestamp());
    run([](int) {
        fomHandle nearH{};
        nearH.kind = fomHandleClosed;
        nearH.oid = fsmOID{kParts, 3, 0, 0};
        fomHandle h{};
        if (fomNewObj(1001, &nearH, &h, 0, 0, 0, nullptr) == fomSuccess)
            fomCloseObj(&h, 0, fomGetWS());
        else printf("not made ");
    });
    const std::string out = listAndReadContainers(since, true);
    EXPECT_EQ(out,
              "2000 2000 [1 1 1 1]\n"
              // fdcfile1
              "[1 1 1 1]\n"
              "[1 2 1 2]\n"
              "[1 3 1 3]\n"
              "[1 4 1 4]\n"
              "[2 1 2 1]\n"
              "[2 2 2 2]\n"
              "[2 3 2 3]\n"
              "[3 1 3 1]\n"
              "[3 2 3 2]\n"
              "[0 0 0 0]\n"
              "---\n"
              // fdcfile2
              "[1 1 1 1]\n"
              "[2 1 2 1]\n"
              "[2 3 2 3]\n"
              "[3 1 3 1]\n"
              "[0 0 0 0]\n"
              "---\n"
              "2 1 2 1\n"
              "2 3 2 3\n"
              "3 1 3 1\n"
              "2001 [0 0 0 0] -1 -1\n");
}

// A container moved to partition east is listed by east's pass with
// east's physical pair, after east's catalog, its own container and the
// federation's containers east keeps (the federation's catalog among
// them, which a full backup always selects), and not again by its
// database, whose other containers stay in its own file.
TEST_F(BackupLists, AMovedContainerIsListedWithThePartitionsPhysicalPair) {
    const std::string d = dir.path();
    constexpr uint16_t kEast = 3;
    ASSERT_NO_FATAL_FAILURE(makeFederation([&](uint32_t fd) {
        uint16_t east = 0;
        return addDatabase(fd, fomGetBootLFDID(), "parts", d) &&
               fomNewOC(kParts, 0, 0, 0, "plain", 0) == 3 && addPartition("east", &east) &&
               east == kEast;
    }));
    EXPECT_EQ(run([](int) { printf("%d ", fomMoveOC(kParts, 3, kEast)); }), "2000 ");
    const std::string out = run([&](int) {
        fdcBRIterRec record;
        const int lfd = fdcBRIterLFD(0, 0, 0, &record);
        short db = -1, oc = -1, pdb = -1, poc = -1;
        const int dbs = fdcBRIterDB(&record, &db, &oc, &pdb, &poc);
        printf("%d %d\n%s---\n%s", lfd, dbs, readFile("fdcfile1").c_str(),
               readFile("fdcfile2").c_str());
    });
    EXPECT_EQ(out,
              "2000 2000\n"
              "[1 1 1 1]\n"
              "[1 2 1 2]\n"
              "[1 3 1 3]\n"
              "[1 4 1 4]\n"
              "[3 1 3 1]\n"
              "[3 2 3 2]\n"
              "[1 1 3 3]\n"
              "[1 2 3 4]\n"
              "[1 3 3 5]\n"
              "[1 4 3 6]\n"
              "[2 3 3 7]\n"
              "[2 1 2 1]\n"
              "[2 2 2 2]\n"
              "[0 0 0 0]\n"
              "---\n"
              "[1 1 1 1]\n"
              "[3 1 3 1]\n"
              "[1 1 3 3]\n"
              "[2 1 2 1]\n"
              "[0 0 0 0]\n");
}

// Each partition's journals go to "fdcfile3", one line each with the
// partition, the federation's name, the journal's host and path and its
// size (compared with the files of the journal directory when listed, the
// listing process's own journal among them for both partitions, which
// share the directory); the reading returns the
// same lines and, with removeFiles, deletes the list at its end.
TEST_F(BackupLists, TheJournalsAreListedWithTheirSizes) {
    const std::string d = dir.path();
    ASSERT_NO_FATAL_FAILURE(makeFederation([&](uint32_t fd) {
        uint16_t east = 0;
        return addDatabase(fd, fomGetBootLFDID(), "parts", d) && addPartition("east", &east) &&
               east == 3;
    }));
    // Earlier tool runs leave their ended journals behind.
    run([](int) {});
    const std::string out = run([&](int) {
        fdcBRIterRec record;
        const int lfd = fdcBRIterLFD(0, 0, 1, &record);
        std::set<std::string> listed, read;
        std::istringstream lines(readFile("fdcfile3"));
        for (std::string line; std::getline(lines, line);) listed.insert(line);
        short partition = 0;
        char fdName[fdcBRFDNameSize], host[fdcBRHostSize], path[fdcBRPathSize];
        uint32_t size = 0;
        int r;
        while ((r = fdcBRNextJnl(&record, &partition, fdName, host, path, &size)) == fdcSuccess)
            read.insert("[" + std::to_string(uint16_t(partition)) + " " + fdName + " " + host +
                        " " + path + " " + std::to_string(size) + " ]");
        // Every journal listed is a journal file of the directory, with
        // its size (this process's own journal, still growing, at most its
        // size now); that journal is listed under each partition (both
        // keep their journals in the one directory).
        const std::string ownMark = "_" + std::to_string(getpid()) + "_";
        bool allFiles = !listed.empty(), ownIn65535 = false, ownIn3 = false;
        for (const std::string &line : listed) {
            int number = 0, end = 0;
            char lineName[64], lineHost[300], linePath[1100];
            unsigned lineSize = 0;
            struct stat st;
            const bool parsed = sscanf(line.c_str(), "[%d %63s %299s %1099s %u ]%n", &number,
                                       lineName, lineHost, linePath, &lineSize, &end) == 5 &&
                                size_t(end) == line.size();
            const std::string journal = parsed ? linePath : "";
            const bool own = journal.find(ownMark) != std::string::npos;
            const bool fits = parsed && (number == 65535 || number == 3) &&
                              lineName == std::string("plant") &&
                              lineHost == std::string(fnmLocalHostName()) &&
                              journal.rfind(d + "/", 0) == 0 && journal.size() > 4 &&
                              journal.compare(journal.size() - 4, 4, ".JNL") == 0 &&
                              stat(linePath, &st) == 0 &&
                              (own ? lineSize <= uint32_t(st.st_size)
                                   : lineSize == uint32_t(st.st_size));
            allFiles = allFiles && fits;
            if (fits && own && number == 65535) ownIn65535 = true;
            if (fits && own && number == 3) ownIn3 = true;
        }
        const bool own = ownIn65535 && ownIn3;
        printf("%d %d %d %d %d [%d %s %s %s %u] %d\n", lfd, int(allFiles), int(own),
               int(read == listed), r, partition, fdName, host, path, size,
               int(access("fdcfile3", F_OK)));
        for (const std::string &line : listed) printf("%s\n", line.c_str());
    });
    // The end clears the outputs.
    EXPECT_EQ(out.substr(0, out.find('\n') + 1), "2000 1 1 1 2001 [0    0] -1\n") << out;
}

// The journal list read back with field widths that fit the caller's
// buffers: a field one character longer than its buffer holds (or far
// longer) fails with 2705 and writes nothing past the buffer; the size is
// read as unsigned.
TEST_F(BackupLists, AJournalLineTooLongForItsBufferFailsWith2705) {
    ASSERT_NO_FATAL_FAILURE(makeFederation());
    struct Case {
        size_t name, host, path;
        const char *result;
    };
    const Case cases[] = {
        {1024, 256, 1024, "2000 3000000000"},
        {1025, 1, 1, "0 #2705"},
        {1, 257, 1, "0 #2705"},
        {1, 3000, 1, "0 #2705"},
        {1, 1, 1025, "0 #2705"},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(writeText(list(3), "[3 " + std::string(c.name, 'n') + " " +
                                           std::string(c.host, 'h') + " " +
                                           std::string(c.path, 'p') + " 3000000000 ]\n"));
        const std::string out = run([&](int) {
            fdcBRIterRec record = {};
            // Buffers of exactly the sizes the interface names, so that the
            // sanitizer sees a byte written past any of them.
            std::vector<char> fdName(fdcBRFDNameSize), host(fdcBRHostSize), path(fdcBRPathSize);
            short partition = 0;
            uint32_t size = 0;
            const int r = fdcBRNextJnl(&record, &partition, fdName.data(), host.data(), path.data(),
                                       &size);
            printf("%d", r);
            if (r == fdcSuccess)
                printf(" %u %d %zu %zu %zu", size, partition, strlen(fdName.data()),
                       strlen(host.data()), strlen(path.data()));
            printf(" ");
        });
        EXPECT_EQ(out.substr(0, out.size() - 1), c.result == std::string("2000 3000000000")
                                                     ? "2000 3000000000 3 1024 256 1024"
                                                     : c.result)
            << c.name << " " << c.host << " " << c.path;
    }
}

// The container lists read from files written by hand in their format: a
// full backup reads "fdcfile1" after its first line, an incremental one
// "fdcfile2"; the terminating line ends the reading with 2001 (the lists
// kept without removeFiles), and a list that ends without it fails with
// 2705.
TEST_F(BackupLists, TheContainerListsAreReadFromTheirFormat) {
    ASSERT_NO_FATAL_FAILURE(makeFederation());
    struct Case {
        const char *list1, *list2;
        int incremental;
        const char *read;
    };
    const Case cases[] = {
        {"[1 1 1 1]\n[2 5 3 9]\n[4 1 4 1]\n[0 0 0 0]\n", "[1 1 1 1]\n[4 1 4 1]\n[0 0 0 0]\n", 0,
         "2 5 3 9;4 1 4 1;2001 0 0 0 0;|0 0"},
        {"[1 1 1 1]\n[2 5 3 9]\n[4 1 4 1]\n[0 0 0 0]\n", "[1 1 1 1]\n[4 1 4 1]\n[0 0 0 0]\n", 1,
         "4 1 4 1;2001 0 0 0 0;|0 0"},
        {"[1 1 1 1]\n[2 5 3 9]\n", "[1 1 1 1]\n", 0, "2 5 3 9;0 #2705 |0 0"},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(writeText(list(1), c.list1));
        ASSERT_TRUE(writeText(list(2), c.list2));
        const std::string out = run([&](int) {
            fdcBRIterRec record = {};
            record.incremental = uint8_t(c.incremental);
            short db, oc, pdb, poc;
            int r;
            while ((r = fdcBRNextOC(&record, &db, &oc, &pdb, &poc)) == fdcSuccess)
                printf("%d %d %d %d;", db, oc, pdb, poc);
            if (r == fdcEnd) printf("%d %d %d %d %d;", r, db, oc, pdb, poc);
            else printf("%d ", r);
        });
        EXPECT_EQ(out + "|" + std::to_string(access(list(1).c_str(), F_OK)) + " " +
                      std::to_string(access(list(2).c_str(), F_OK)),
                  c.read)
            << c.list1;
    }
}

// A list that cannot be written fails at once with 2705 and leaves no
// list of its own behind (here a directory stands where a list would go).
TEST_F(BackupLists, AListThatCannotBeWrittenFailsAtOnceAndLeavesNothing) {
    ASSERT_NO_FATAL_FAILURE(makeFederation(
        [&](uint32_t fd) { return addDatabase(fd, fomGetBootLFDID(), "parts", dir.path()); }));
    for (int blocked = 1; blocked <= 3; ++blocked) {
        ASSERT_EQ(mkdir(list(blocked).c_str(), 0755), 0);
        EXPECT_EQ(listAll(0, false, false), "0 -1 [-1 -1 -1 -1] #2705 ") << blocked;
        for (int n = 1; n <= 3; ++n) {
            if (n != blocked) {
                EXPECT_FALSE(exists(list(n))) << blocked << " " << n;
            }
        }
        ASSERT_EQ(rmdir(list(blocked).c_str()), 0);
    }
}

}  // namespace
