// Federations and partitions through the C interface, on a booted
// federated database (tests/support's SystemDatabase): opening by boot
// file and the failed open's message, the getters and probes, refusals of
// number 0, the partitions' creation with its location checks, their
// buffers, offline mode, close and delete records, and the catalog dump.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "api/c/fci_db.h"
#include "api/c/fci_fd.h"
#include "api/c/fci_init.h"
#include "api_fixture.h"
#include "doubles.h"
#include "fvtest.h"
#include "objects/fom_lfd.h"
#include "platform/fcm.h"
#include "sysdb_fixture.h"
#include "transactions/fjm.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Checks the C interface's federation and partition calls by three things: the return value, the
// error records that signalled() collects, and the files left on disk. CFederation boots a catalog
// database for each test. Its subclasses set lockHost or journal in their constructors, because
// SetUp reads such settings when it boots, and CPartitions also opens the federation for update.
// Records pile up across calls, so tests clear them before the call they judge. Federations and
// partitions are plain numbers here, and a number opened before a commit is opened again after it
// before further work.
constexpr unsigned kFD = 1;  // the number the fixture's boot file gives

// Base fixture: a booted federation whose number is kFD, with the list of records empty when the
// test body starts. Subclasses must call this SetUp and TearDown from their own.
class CFederation : public SystemDatabase {
protected:
    void SetUp() override {
        fvdouble::resetFom();
        ASSERT_NO_FATAL_FAILURE(SystemDatabase::SetUp());
        // Last step on purpose: whatever booting the database signalled must not count in tests
        // that expect an empty list or an exact one.
        signalled().clear();
    }
    void TearDown() override {
        // Runs before the base teardown so that an offline setting made by a test does not carry
        // over to the next one.
        fomClearIgnoreOffline();
        SystemDatabase::TearDown();
    }
    // The numbers of the records in the order they were signalled. Matching them with ElementsAre
    // therefore checks the count and the order too, and IsEmpty proves that a call stayed silent.
    static std::vector<uint32_t> numbers() {
        std::vector<uint32_t> n;
        for (const auto &s : signalled()) n.push_back(s.number);
        return n;
    }
    // Reads a whole file into a string. A file that cannot be opened gives an empty string, not a
    // failure, so a caller comparing two files must also check that there is some content.
    static std::string slurp(const std::string &path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(CFederation, OpeningByBootFileAnswersTheGettersAndProbes) {
    // Cleared first so that the 1 read after the open can only come from fciOpenFD itself.
    fciSetIsSMInit(0);
    ASSERT_EQ(fciOpenFD(bootFile.c_str(), fvcUpdate), int(kFD)) << errors();
    EXPECT_EQ(fciGetIsSMInit(), 1);
    // The open mode reads back as 2 for update and, as the partition tests show, 1 for read; 0
    // stands for not open, which is also the answer for a number that is not in use.
    EXPECT_EQ(fciGetFDOpenMode(kFD), 2);
    EXPECT_EQ(fciGetFDOpenMode(kFD + 1), 0);
    ASSERT_NE(fciGetFDName(kFD), nullptr);
    EXPECT_STREQ(fciGetFDName(kFD), "catalogtest");
    EXPECT_STREQ(fciGetFDName2(kFD), "catalogtest");
    ASSERT_NE(fciGetFDLockServerName(kFD), nullptr);
    EXPECT_STREQ(fciGetFDLockServerName(kFD), kLockHost);
    EXPECT_EQ(fciGetFDPageSize(kFD), int(pageSize));
    EXPECT_EQ(fciFDControlledBy(kFD), int(fomNoBootPartition));
    EXPECT_EQ(fciGetFDBootAP(kFD), int(fomNoBootPartition));
    EXPECT_THAT(numbers(), IsEmpty());

    // The probes and the zero page size answer without a message.
    EXPECT_EQ(fciIsFDValid(kFD), 1);
    EXPECT_EQ(fciIsFDValid(kFD + 1), 0);
    EXPECT_EQ(fciIsFDValid(0), 0);
    EXPECT_EQ(fciIsFDExist(bootFile.c_str()), 1);
    EXPECT_EQ(fciIsFDExist(""), 0);
    EXPECT_EQ(fciIsFDExist(nullptr), 0);
    // Unlike the calls in the table of refusals below, this getter takes number 0 without
    // signalling 904.
    EXPECT_EQ(fciGetFDPageSize(0), 0);
    EXPECT_THAT(numbers(), IsEmpty());

    // Another number's name cannot be read: null, and the buffer handed out
    // is emptied.
    EXPECT_EQ(fciGetFDName(kFD + 1), nullptr);
    EXPECT_EQ(fciGetFDLockServerName(kFD + 1), nullptr);
    EXPECT_FALSE(signalled().empty());
}

// The open fails on the federation file, not on the boot file: the boot file is valid but names a
// file that does not exist. Record 24 must carry the boot file's path, a word for the mode and the
// cause.
TEST_F(CFederation, AFederationFileThatCannotBeOpenedIsReportedWith24) {
    const std::string lost = dir.file("lost.boot");
    // Writes a proper boot file for lost.fv, which nothing here creates. The page size and lock
    // host are those of the fixture, so the missing file is the only thing wrong.
    ASSERT_EQ(fnsSetLfdInfo(lockHost.c_str(), "", dir.file("lost.fv").c_str(), "",
                            dir.path().c_str(), 1, 0, long(pageSize), "", lost.c_str(), 0),
              fnsOk);
    // Done in a child because it gives up the booted federation, which the parent's teardown still
    // works with. Results come back as printed lines, and exit codes 2 to 5 tell which step
    // failed.
    const fvtest::ChildResult child = fvtest::runInChild([&] {
        releaseObjects();
        // The transaction is ended and the boot state reset before a new transaction begins, so
        // that the opens below start without the fixture's federation.
        if (fomCommitTran(0, 0) != fomSuccess || fomResetBoot() != fomSuccess) _exit(2);
        int32_t id = 0;
        if (fomBeginTran(&id, 0, 0) != fomSuccess) _exit(3);
        // Modes 1 and 2 have a word in the message, "reading" and "updating"; 5 is there as a mode
        // that has none.
        for (fvMode mode : {fvMode(1), fvMode(2), fvMode(5)}) {
            signalled().clear();
            if (fciOpenFD(lost.c_str(), mode) != 0) _exit(4);
            for (const auto &e : signalled())
                if (e.number == 24) printf("mode %u: %s\n", unsigned(mode), e.text.c_str());
        }
        signalled().clear();
        // An empty boot file name also fails the open, but it must not produce record 24; the
        // numbers it does signal are printed for the parent to search.
        if (fciOpenFD("", fvcRead) != 0) _exit(5);
        for (const auto &e : signalled()) printf("empty: %u\n", e.number);
    });
    ASSERT_TRUE(child.exited) << child.err;
    ASSERT_EQ(child.exitStatus, 0) << child.out << child.err;
    const std::string text = "fciOpenFD(): Cannot open the Federated Database \"" + lost +
                             "\" for ";
    const std::string tail = " because opening the Federated Database file failed\n";
    EXPECT_NE(child.out.find("mode 1: " + text + "reading" + tail), std::string::npos) << child.out;
    EXPECT_NE(child.out.find("mode 2: " + text + "updating" + tail), std::string::npos)
        << child.out;
    // With no word for the mode the two halves meet directly, so the expected text has two spaces:
    // "for " followed by " because".
    EXPECT_NE(child.out.find("mode 5: " + text + tail), std::string::npos) << child.out;
    EXPECT_EQ(child.out.find("empty: 24"), std::string::npos) << child.out;
}

// Each call must return 0 and signal exactly one record, from the interface's own check. A second
// record would mean that the call had gone on to the object manager.
TEST_F(CFederation, NumberZeroIsRefusedBeforeTheObjectManager) {
    struct Case {
        const char *context;
        std::function<int()> call;
        uint32_t number;
    };
    // Federation calls expect 904 and partition calls 340. The two entries passing 0x10000 show
    // that the number is cut to 16 bits before the check: 0x10000 & 0xFFFF is 0, so the message
    // also says 0. A new call that takes such a number belongs in this table.
    const std::vector<Case> cases = {
        {"fciCloseFD()", [] { return fciCloseFD(0); }, 904},
        {"fciDeleteFD()", [] { return fciDeleteFD(0); }, 904},
        {"fciLockFD()", [] { return fciLockFD(0x10000, 1); }, 904},  // only 16 bits count
        {"fciUnlockFD()", [] { return fciUnlockFD(0); }, 904},
        {"fciDumpCatalog()", [] { return fciDumpCatalog(0, nullptr, 0, 1); }, 904},
        {"fciChangeFD()", [] { return fciChangeFD(0, nullptr, "elsewhere", 0, nullptr); }, 904},
        {"fciTidyFD()", [] { return fciTidyFD(0, nullptr); }, 904},
        {"fciTidyFDNew()", [] { return fciTidyFDNew(0, nullptr, nullptr, nullptr); }, 904},
        {"fciNewAP()", [] { return fciNewAP(0, "north", "", "", "", "", "", "", ""); }, 904},
        {"fciOpenAP()", [] { return fciOpenAP(0, "north", fvcRead); }, 904},
        {"fciUpdateAP()", [] { return fciUpdateAP(0); }, 340},
        {"fciCloseAP()", [] { return fciCloseAP(0); }, 340},
        {"fciDeleteAP()", [] { return fciDeleteAP(0x10000); }, 340},
        {"fciReturnAllAP()", [] { return fciReturnAllAP(0); }, 340},
        {"fciChangeAP()", [] { return fciChangeAP(0, "", "", "", "", "", "", ""); }, 340},
        {"fciMarkAPOffline()", [] { return fciMarkAPOffline(0); }, 340},
        {"fciIsAPOffline()", [] { return fciIsAPOffline(0); }, 340},
        {"fciAPContainedIn()", [] { return fciAPContainedIn(0); }, 340},
        {"fciGetAPName()", [] { return fciGetAPName(0) != nullptr ? 1 : 0; }, 340},
    };
    for (const Case &c : cases) {
        signalled().clear();
        EXPECT_EQ(c.call(), 0) << c.context;
        ASSERT_THAT(numbers(), ElementsAre(c.number)) << c.context;
        // The record number decides which identifier the text names: 904 goes with FDID, 340 with
        // APID.
        const std::string what = c.number == 904 ? "FDID" : "APID";
        EXPECT_EQ(signalled()[0].text,
                  std::string(c.context) + ": The " + what + " 0 is not valid");
    }
    // The federation is still there and open.
    EXPECT_EQ(fciIsFDValid(kFD), 1);
}

// Dumps one catalog three ways, through the C++ handle, fciDumpCatalog and fciDumpCatalogOld, and
// requires identical bytes in both file name formats.
TEST_F(CFederation, TheCatalogDumpIsTheSameAsThroughCxx) {
    fpiHandle<fvFDObj> fd;
    // This handle also opens the federation for the C calls below, which reach it by the number
    // kFD.
    ASSERT_EQ(fd.open(bootFile.c_str(), fvcUpdate), 1) << errors();
    const std::string cxx = dir.file("cxx.dump"), c = dir.file("c.dump"),
                      old = dir.file("old.dump");
    // Mode "w" truncates, so the second round does not compare against leftovers of the first.
    for (unsigned format : {0u, 1u}) {
        FILE *out = fopen(cxx.c_str(), "w");
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(fd.dumpCatalog(out, fvFileNameFormat(format), 1), 1) << errors();
        fclose(out);
        out = fopen(c.c_str(), "w");
        ASSERT_EQ(fciDumpCatalog(kFD, out, format, 1), 1) << errors();
        fclose(out);
        out = fopen(old.c_str(), "w");
        // The older call takes the same values in another order: the format is third and the
        // output stream last.
        ASSERT_EQ(fciDumpCatalogOld(kFD, nullptr, format, out), 1) << errors();
        fclose(out);
        // Guards the comparisons that follow: three empty files would be equal as well.
        EXPECT_NE(slurp(c).find(sysFile), std::string::npos) << slurp(c);
        EXPECT_EQ(slurp(c), slurp(cxx)) << format;
        EXPECT_EQ(slurp(old), slurp(cxx)) << format;
    }
}

// Deletion takes effect on disk with the commit, so the files are looked for only after it.
TEST_F(CFederation, DeletingTheFederationRemovesItsFiles) {
    ASSERT_EQ(fciOpenFD(bootFile.c_str(), fvcUpdate), int(kFD)) << errors();
    // Another number: the object manager refuses, and without a name to
    // read there is no record of the interface's own.
    EXPECT_EQ(fciDeleteFD(kFD + 1), 0);
    EXPECT_THAT(numbers(), ::testing::Not(::testing::Contains(26u)));
    signalled().clear();
    // The fixture's own objects are let go before the delete, and the commit setting below is made
    // before the commit it applies to.
    releaseObjects();
    ASSERT_EQ(fciDeleteFD(kFD), 1) << errors();
    fsmSetAllowOpenCatalogsAtCommit(1);
    ASSERT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();
    EXPECT_EQ(access(sysFile.c_str(), F_OK), -1);
    EXPECT_EQ(access(bootFile.c_str(), F_OK), -1);
    EXPECT_EQ(fciIsFDExist(bootFile.c_str()), 0);
}

// A lock-server host of 256 characters, the most a boot file holds: one
// more byte with its terminator than a name buffer.
class CLongLockHost : public CFederation {
protected:
    // Set in the constructor because the boot file is written from lockHost during SetUp.
    CLongLockHost() { lockHost = std::string(256, 'h'); }
};

// The 256 characters need 257 bytes with the terminator, one more than the buffer has. The getter
// must return the first 255 and end them inside the buffer.
TEST_F(CLongLockHost, TheLockServerNameIsCutToItsBufferAndTheNextIsUntouched) {
    auto *b = static_cast<fciSessionData *>(fcmComponentData(fcmComponentFci));
    ASSERT_NE(b, nullptr);
    // Name buffers are handed out by this index. Starting it at 0 makes the getter use buffer 0,
    // so the marker put in buffer 1 would show a write past the end.
    b->nextNameBuffer = 0;
    snprintf(b->nameBuffers[1], fciNameBufferSize, "%s", "the next name");
    const char *host = fciGetFDLockServerName(kFD);
    ASSERT_EQ(host, b->nameBuffers[0]) << errors();
    EXPECT_EQ(std::string(host), std::string(fciNameBufferSize - 1, 'h'));
    EXPECT_STREQ(b->nameBuffers[1], "the next name");
}

// ---- Opening with recovery ---------------------------------------------------------------

class CFederationRecovery : public CFederation {
protected:
    // Journaling has to be on before SetUp boots the database; the rollback below depends on what
    // the killed process left there.
    CFederationRecovery() { journal = true; }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(CFederation::SetUp());
        fjmSetRecoveryDriver(fomRecoverManyLogs);
    }
    void TearDown() override {
        // The driver is process-wide for the tests that follow, so it is taken out again before
        // the base teardown.
        fjmSetRecoveryDriver(nullptr);
        CFederation::TearDown();
    }
};

// A child creates a database and is killed before it commits. Opening with recovery must undo that
// work silently and still return the federation open for update.
TEST_F(CFederationRecovery, AKilledUpdateIsRolledBackBeforeTheOpen) {
    const fvtest::ChildResult child = killedBeforeCommit(
        [](uint32_t fd) { return fciNewDB(fd, "ghost") != 0 ? 0 : 4; });
    // The child must have died by a signal. A normal exit would mean that it was not killed in
    // mid-update, and there would be nothing to recover.
    ASSERT_TRUE(child.signaled) << child.exitStatus << child.err;
    signalled().clear();
    ASSERT_EQ(fciRecoverAndOpenFD(bootFile.c_str(), fvcUpdate), int(kFD)) << errors();
    EXPECT_EQ(fciGetFDOpenMode(kFD), 2);
    EXPECT_EQ(fciIsDBExist(kFD, "ghost"), 0);
    EXPECT_THAT(numbers(), IsEmpty());
    // The database can be made again: nothing of the dead one is left.
    EXPECT_NE(fciNewDB(kFD, "ghost"), 0) << errors();
}

// ---- Partitions ---------------------------------------------------------------------------

class CPartitions : public CFederation {
protected:
    // Partition tests run with journaling on, and SetUp leaves the federation open for update,
    // which make() needs.
    CPartitions() { journal = true; }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(CFederation::SetUp());
        ASSERT_EQ(fciOpenFD(bootFile.c_str(), fvcUpdate), int(kFD)) << errors();
        signalled().clear();
    }
    // A partition with its files in the test's directory.
    int make(const std::string &name) {
        // All three locations derive from the name: "east" gives east.FDDB, east.boot and the
        // directory east-jnl. Tests rely on this pattern when they check paths. The host arguments
        // stay empty, and the result is the partition's number or 0.
        const std::string sys = dir.file(name + ".FDDB"), boot = dir.file(name + ".boot");
        const std::string journalDir = dir.file(name + "-jnl");
        mkdir(journalDir.c_str(), 0700);
        return fciNewAP(kFD, name.c_str(), "", "", sys.c_str(), "", boot.c_str(), "",
                        journalDir.c_str());
    }
    // The C interface's session block, which holds its argument and result buffers. The refusal
    // test compares it byte for byte.
    static fciSessionData *block() {
        return static_cast<fciSessionData *>(fcmComponentData(fcmComponentFci));
    }
};

TEST_F(CPartitions, CreatedAndFoundByName) {
    const int east = make("east");
    ASSERT_NE(east, 0) << errors();
    ASSERT_NE(fciGetAPName(east), nullptr) << errors();
    EXPECT_STREQ(fciGetAPName(east), "east");
    EXPECT_STREQ(fciGetAPName2(east), "east");
    EXPECT_EQ(fciAPContainedIn(east), int(kFD));
    ASSERT_NE(fciGetAPSysDBFilePath(east), nullptr) << errors();
    EXPECT_EQ(std::string(fciGetAPSysDBFilePath(east)), dir.file("east.FDDB"));
    EXPECT_EQ(std::string(fciGetAPBootFilePath(east)), dir.file("east.boot"));
    EXPECT_THAT(numbers(), IsEmpty());
    ASSERT_NO_FATAL_FAILURE(commit());
    ASSERT_EQ(fciOpenFD(bootFile.c_str(), fvcUpdate), int(kFD)) << errors();

    // Probes and a name that is not there answer without a message.
    EXPECT_EQ(fciIsAPExist(kFD, "east"), 1);
    EXPECT_EQ(fciIsAPExist(kFD, "nowhere"), 0);
    EXPECT_EQ(fciIsAPExist(kFD, ""), 0);
    EXPECT_EQ(fciIsAPExist(kFD, nullptr), 0);
    EXPECT_EQ(fciIsAPExist(0, "east"), 0);
    EXPECT_EQ(fciIsAPValid(unsigned(east)), 1);
    EXPECT_EQ(fciIsAPValid(0), 0);
    EXPECT_EQ(fciOpenAP(kFD, "nowhere", fvcRead), 0);
    EXPECT_EQ(fciGetAPOpenMode(0), 0);
    EXPECT_THAT(numbers(), IsEmpty());

    // Mode 0 only looks the number up; a mode opens.
    EXPECT_EQ(fciOpenAP(kFD, "east", fvcNoOpen), east) << errors();
    EXPECT_EQ(fciGetAPOpenMode(east), 0);
    EXPECT_EQ(fciOpenAP(kFD, "east", fvcRead), east) << errors();
    EXPECT_EQ(fciGetAPOpenMode(east), 1);
    EXPECT_EQ(fciUpdateAP(east), 1) << errors();
    EXPECT_EQ(fciGetAPOpenMode(east), 2);
    EXPECT_EQ(fciCloseAP(east), 1) << errors();
    EXPECT_EQ(fciGetAPOpenMode(east), 0);

    // Closing it again fails in the object manager; the record with the
    // name follows.
    signalled().clear();
    EXPECT_EQ(fciCloseAP(east), 0);
    ASSERT_FALSE(signalled().empty());
    // Only the last record is checked, since the object manager's own records come before it and
    // their number is not fixed here.
    EXPECT_EQ(signalled().back().number, 304u) << errors();
    EXPECT_EQ(signalled().back().text,
              "fciCloseAP(): Cannot close the Autonomous Partition \"east\"");
}

// A returned path is valid only until the next call of the same getter: asking for west changes
// the text that the pointer obtained for east shows. A caller that needs both must copy the first.
TEST_F(CPartitions, EachGetterKeepsOneBufferThatTheNextCallOverwrites) {
    const int east = make("east");
    const int west = make("west");
    ASSERT_NE(east, 0) << errors();
    ASSERT_NE(west, 0) << errors();
    char *first = fciGetAPJnlDirPath(east);
    ASSERT_NE(first, nullptr) << errors();
    EXPECT_EQ(std::string(first), dir.file("east-jnl"));
    char *second = fciGetAPJnlDirPath(west);
    EXPECT_EQ(second, first);
    EXPECT_EQ(std::string(first), dir.file("west-jnl"));
    // Another getter has a buffer of its own.
    char *name = fciGetAPName(east);
    EXPECT_NE(name, first);
    EXPECT_EQ(std::string(first), dir.file("west-jnl"));
    // make() passes empty hosts for both locations, so the two getters must agree. Each has its
    // own buffer, which lets both results be used in one expression.
    EXPECT_STREQ(fciGetAPJnlDirHost(east), fciGetAPSysDBFileHost(east));
}

// Every location is checked before the first one is copied, so a bad last argument leaves no trace
// of the good ones before it.
TEST_F(CPartitions, LocationsThatDoNotFitAreRefusedBeforeAnyCopy) {
    // The argument buffers hold something already: a refusal leaves them.
    const unsigned east = unsigned(make("east"));
    ASSERT_NE(east, 0u) << errors();
    // One character too many in each case. A 257-byte host buffer holds 256 characters and the
    // terminator; the path is the slash plus 1024 characters, 1025 in all, for a buffer that holds
    // 1024.
    const std::string longHost(257, 'h');
    const std::string longPath = "/" + std::string(1024, 'p');
    const std::string sys = dir.file("north.FDDB"), boot = dir.file("north.boot");
    struct Case {
        const char *what;
        std::function<int()> call;
        const char *argument;
        int size;
    };
    const int fd = int(kFD);
    // Each case spoils one argument and names it with its buffer size as the message must give
    // them. A null location is refused with the same record 307 as one that is too long.
    const std::vector<Case> cases = {
        {"host of 257",
         [&] {
             return fciNewAP(fd, "north", "", longHost.c_str(), sys.c_str(), "", boot.c_str(), "",
                             "");
         },
         "sysDBHost", 257},
        {"lock host of 257",
         [&] {
             return fciNewAP(fd, "north", longHost.c_str(), "", sys.c_str(), "", boot.c_str(), "",
                             "");
         },
         "lockServerHost", 257},
        {"path of 1025",
         [&] {
             return fciNewAP(fd, "north", "", "", sys.c_str(), "", boot.c_str(), "",
                             longPath.c_str());
         },
         "journalPath", 1025},
        {"null location",
         [&] { return fciNewAP(fd, "north", "", "", sys.c_str(), nullptr, boot.c_str(), "", ""); },
         "bootHost", 257},
        {"change: host of 257",
         [&] { return fciChangeAP(east, "", "", "", longHost.c_str(), "", "", ""); }, "bootHost",
         257},
    };
    for (const Case &c : cases) {
        // Copies the whole session block before the call; block() + 1 is the address just past it.
        // Creating east has already used the buffers, so an unwanted copy would change bytes.
        const std::vector<char> before(reinterpret_cast<const char *>(block()),
                                       reinterpret_cast<const char *>(block() + 1));
        signalled().clear();
        EXPECT_EQ(c.call(), 0) << c.what;
        ASSERT_THAT(numbers(), ElementsAre(307u)) << c.what << "\n" << errors();
        EXPECT_NE(signalled()[0].text.find(std::string(c.argument) + " is longer than its " +
                                           std::to_string(c.size) + "-byte"),
                  std::string::npos)
            << signalled()[0].text;
        const std::vector<char> after(reinterpret_cast<const char *>(block()),
                                      reinterpret_cast<const char *>(block() + 1));
        EXPECT_TRUE(before == after) << c.what;
    }
    // A null name is the fatal assertion.
    for (const std::function<int()> &call : std::vector<std::function<int()>>{
             [&] { return fciNewAP(fd, nullptr, "", "", sys.c_str(), "", boot.c_str(), "", ""); },
             [] { return fciOpenAP(kFD, nullptr, fvcRead); }}) {
        signalled().clear();
        EXPECT_EQ(call(), 0);
        EXPECT_THAT(numbers(), ElementsAre(900u));
    }
    // Together with the two file checks this shows that no refused call got as far as creating a
    // partition or its files.
    EXPECT_EQ(fciIsAPExist(kFD, "north"), 0);
    EXPECT_EQ(access(sys.c_str(), F_OK), -1);
    EXPECT_EQ(access(boot.c_str(), F_OK), -1);
}

TEST_F(CPartitions, ChangedLocationsAndOfflineMarksReadBack) {
    const int east = make("east");
    ASSERT_NE(east, 0) << errors();
    ASSERT_NO_FATAL_FAILURE(commit());
    ASSERT_EQ(fciOpenFD(bootFile.c_str(), fvcUpdate), int(kFD)) << errors();
    // Empty strings mean "leave as it is": only the lock host is given, and the system database
    // path must still read as make() set it.
    ASSERT_EQ(fciChangeAP(east, "lockhost.example", "", "", "", "", "", ""), 1) << errors();
    ASSERT_NE(fciGetAPLockServerHost(east), nullptr) << errors();
    EXPECT_STREQ(fciGetAPLockServerHost(east), "lockhost.example");
    EXPECT_EQ(std::string(fciGetAPSysDBFilePath(east)), dir.file("east.FDDB"));

    EXPECT_EQ(fciIsAPOffline(east), 0);
    ASSERT_EQ(fciMarkAPOffline(east), 1) << errors();
    EXPECT_EQ(fciIsAPOffline(east), 1);
    ASSERT_EQ(fciMarkAPOnline(east), 1) << errors();
    EXPECT_EQ(fciIsAPOffline(east), 0);
}

// A refused value returns 0, signals nothing and keeps the present mode.
TEST_F(CPartitions, OfflineModeTakesZeroAndOneOnly) {
    struct Step {
        int set;
        int result;
        int mode;
    };
    // Each row gives the value set, the result and the mode afterwards. The value 2 is tried in
    // both modes: after 0 the mode stays 0, after 1 it stays 1, so a refusal cannot be mistaken
    // for a reset. The last row returns to 0.
    const Step steps[] = {{0, 1, 0}, {2, 0, 0}, {1, 1, 1}, {2, 0, 1}, {-1, 0, 1}, {0, 1, 0}};
    for (const Step &s : steps) {
        EXPECT_EQ(fciSetOfflineMode(s.set), s.result) << s.set;
        EXPECT_EQ(fciGetOfflineMode(), s.mode) << s.set;
    }
    EXPECT_THAT(numbers(), IsEmpty());
}

// The catalog forgets the partition at once, within the transaction, while the file is checked
// only after the commit.
TEST_F(CPartitions, DeletingAPartitionRemovesItFromTheCatalog) {
    const int east = make("east");
    ASSERT_NE(east, 0) << errors();
    ASSERT_NO_FATAL_FAILURE(commit());
    ASSERT_EQ(fciOpenFD(bootFile.c_str(), fvcUpdate), int(kFD)) << errors();
    ASSERT_EQ(fciDeleteAP(east), 1) << errors();
    EXPECT_EQ(fciIsAPExist(kFD, "east"), 0);
    ASSERT_NO_FATAL_FAILURE(commit());
    EXPECT_EQ(access(dir.file("east.FDDB").c_str(), F_OK), -1);
    // A partition that is gone has no name for the record.
    signalled().clear();
    // The second delete still fails with 0, but record 305, which would quote the partition's
    // name, must be absent.
    EXPECT_EQ(fciDeleteAP(east), 0);
    EXPECT_THAT(numbers(), ::testing::Not(::testing::Contains(305u)));
}

}  // namespace
