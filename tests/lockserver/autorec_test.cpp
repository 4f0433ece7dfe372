// Automatic recovery: when a begin runs the recovery program, what the
// recovery log shows, the recovered list, which client names the boot file
// recovered, where the program is found (beside the server program, beside
// the plug-in, on the search path), a program that cannot be started, a
// journal the reclaim cannot read, "-FV_NO_AUTOREC", and the built recovery
// program found beside the plug-in.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lockserver/fls_autorec.h"
#include "lockserver/fls_net.h"
#include "fvtest.h"
#include "ls_fixture.h"
#include "fileaccess/fnm_host.h"
#include "names/fns.h"
#include "storage/startup/fsm.h"
#include "transactions/flm.h"

namespace {

using namespace lstest;

std::string readFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class AutoRecovery : public LockServerTest {
protected:
    void SetUp() override {
        LockServerTest::SetUp();
        fnsProcessInit();
        flmProcessInit();
        fsmProcessInit();
        ASSERT_EQ(mkdir(dir.file("jnl").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(dir.file("bin").c_str(), 0755), 0);
        boot = dir.file("fed.boot");
        ASSERT_EQ(fnsSetLfdInfo("localhost", "", dir.file("fed.FDDB").c_str(), "",
                                dir.file("jnl").c_str(), long(kFd), 3, 8192, nullptr, boot.c_str(),
                                fnsKindBootFile),
                  fnsOk);
        // A recovery program that only says how it was called.
        const std::string program = dir.file("bin/fvlsrec");
        std::ofstream(program) << "#!/bin/sh\necho \"fvlsrec ran: $*\"\n";
        ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    }
    void TearDown() override {
        flsAutoRecDestroy(rec);
        LockServerTest::TearDown();
    }
    // Recovery state of the server; the program found beside serverProgram.
    void start(const std::string &serverProgram) {
        rec = flsAutoRecCreate(s, dir.path().c_str(),
                               serverProgram.empty() ? nullptr : serverProgram.c_str());
        ASSERT_NE(rec, nullptr);
    }
    uint32_t beginOn(uint32_t partition) { return beginNaming(partition, boot); }
    uint32_t beginNaming(uint32_t partition, const std::string &name) {
        flmProtBeginTransArg a{};
        a.head[flsBeginPartition] = partition;
        a.head[flsBeginFdId] = kFd;
        a.text1 = const_cast<char *>(name.c_str());
        a.text2 = const_cast<char *>("clienthost");
        a.tail[flsBeginUserId] = 100;
        a.tail[flsBeginProcessId] = 4242;
        a.tail[flsBeginMachine] = flmMachineType;
        flmProtBeginTransStat r{};
        flsbegintrans_7s(s, &a, &r);
        return r.result;
    }
    // The host the boot file's name resolves to.
    std::string host() const {
        char h[fnmHostNameSize] = "", p[fnmPathNameSize] = "";
        fnmGetRealName(nullptr, boot.c_str(), h, p);
        return h;
    }
    std::string log() const { return readFile(dir.file("fvlsrec.log")); }
    size_t runs() const { return count(log(), "Recovery of " + boot); }

    fvtest::TempDir dir;
    std::string boot;
    flsAutoRec *rec = nullptr;
};

TEST(AutoRecoveryPaths, ProgramBesideTheServerOrOnTheSearchPath) {
    struct Case {
        const char *reference, *expected;
    } cases[] = {{"/opt/fv/bin/fvls", "/opt/fv/bin/fvlsrec"},
                 {"d:\\fv\\fvls", "d:\\fv\\fvlsrec"},
                 {"[fv.bin]fvls", "[fv.bin]fvlsrec"},
                 {"fvls", "fvlsrec"},
                 {nullptr, "fvlsrec"}};
    for (const Case &k : cases) {
        char out[256];
        buildFullPath(out, sizeof out, "fvlsrec", k.reference, "/\\]");
        EXPECT_STREQ(out, k.expected) << (k.reference ? k.reference : "null");
    }
}

// The first begin for a federation and partition runs the program with its
// arguments, its output in the log; the second does not; partition 0 never.
TEST_F(AutoRecovery, RunsOncePerFederationAndPartition) {
    start(dir.file("bin/fvls"));
    EXPECT_EQ(beginOn(0), uint32_t(flmRcOK));
    EXPECT_EQ(runs(), 0u);
    EXPECT_EQ(beginOn(3), uint32_t(flmRcOK));
    EXPECT_EQ(runs(), 1u);
    EXPECT_NE(log().find("fvlsrec ran: lsrecover " + host() + " " + boot + " 3\n"),
              std::string::npos)
        << log();
    EXPECT_TRUE(rcIsFDRecovered(rec, kFd, 3));
    EXPECT_EQ(beginOn(3), uint32_t(flmRcOK));
    EXPECT_EQ(beginOn(4), uint32_t(flmRcOK));
    EXPECT_EQ(runs(), 2u);
    EXPECT_EQ(count(log(), "fvlsrec ran"), 2u);
}

// Only a client of this host names what recovery runs on: a client of
// another host is refused until a client of this host has named the
// federation's boot file, and then recovers with that file, never with the
// name it gives itself.
TEST_F(AutoRecovery, AClientOfAnotherHostNeverNamesWhatIsRecovered) {
    start(dir.file("bin/fvls"));
    const auto remoteBegin = [&](uint32_t partition, const std::string &name) {
        flsSetCurrentClient(s, 1);
        flsSetCurrentClientRemote(s, 1);
        return beginNaming(partition, name);
    };
    EXPECT_EQ(remoteBegin(3, boot), uint32_t(flmRcFDNotRecovered));
    EXPECT_EQ(runs(), 0u);
    EXPECT_NE(log().find("Refused to recover federation " + std::to_string(kFd) + " partition 3"),
              std::string::npos)
        << log();
    flsSetCurrentClient(s, 2);  // of this host
    EXPECT_EQ(beginOn(3), uint32_t(flmRcOK));
    EXPECT_EQ(runs(), 1u);
    // Another partition, a name of the client's own: the registered file.
    const std::string other = dir.file("other.boot");
    EXPECT_EQ(remoteBegin(4, other), uint32_t(flmRcOK));
    EXPECT_EQ(runs(), 2u);
    EXPECT_EQ(log().find(other), std::string::npos) << log();
}

// A program that cannot be started is an error in the log and to the begin
// that needed it (30); nothing is reclaimed and the pair is tried again at
// the next begin, which runs the program once it is there.
TEST_F(AutoRecovery, AProgramThatCannotBeStartedFailsTheBegin) {
    start(dir.file("missing/fvls"));
    EXPECT_EQ(beginOn(3), uint32_t(flmRcFDNotRecovered));
    const std::string program = dir.file("missing/fvlsrec");
    EXPECT_NE(log().find("Error: execl(" + program + ", " + program + ", lsrecover, " + host() +
                         ", " + boot + ", 3)\n"),
              std::string::npos)
        << log();
    EXPECT_NE(log().find("Error: the recovery program " + program +
                         " could not be started (No such file or directory); " + boot +
                         " is not recovered\n"),
              std::string::npos)
        << log();
    EXPECT_FALSE(rcIsFDRecovered(rec, kFd, 3));

    ASSERT_EQ(rename(dir.file("bin").c_str(), dir.file("missing").c_str()), 0);
    EXPECT_EQ(beginOn(3), uint32_t(flmRcOK));
    EXPECT_EQ(count(log(), "fvlsrec ran: lsrecover"), 1u) << log();
    EXPECT_TRUE(rcIsFDRecovered(rec, kFd, 3));
}

// A journal whose information cannot be read (a label of no known version)
// fails the reclaim: logged, the begin refused, the pair not recovered.
// Passed over, its transaction would hold no lock and its id would be free
// for the next begin.
TEST_F(AutoRecovery, AJournalTheReclaimCannotReadFailsTheBegin) {
    start(dir.file("bin/fvls"));
    std::ofstream(dir.file("jnl/unreadable.JNL")) << std::string(64, '\x7f');
    EXPECT_EQ(beginOn(3), uint32_t(flmRcFDNotRecovered));
    EXPECT_NE(log().find("Error: the locks named by the journals of " + boot +
                         " could not be taken; it is not recovered\n"),
              std::string::npos)
        << log();
    EXPECT_FALSE(rcIsFDRecovered(rec, kFd, 3));
    bool named = false;
    for (const auto &e : errors->entries())
        if (e.number == 3619 && e.text.find("unreadable.JNL") != std::string::npos) named = true;
    EXPECT_TRUE(named) << "the unreadable journal was not named";
    errors->clear();
    // A journal that holds no transaction (nothing past its label) is
    // passed over.
    std::ofstream(dir.file("jnl/unreadable.JNL"), std::ios::trunc);
    EXPECT_EQ(beginOn(3), uint32_t(flmRcOK));
    EXPECT_TRUE(rcIsFDRecovered(rec, kFd, 3));
}

// The plug-in (no server program to stand beside) looks for the program
// beside its own library, in the installed layout's bin/ and the build
// tree's tools/, before the search path.
TEST_F(AutoRecovery, ThePluginFindsTheProgramBesideItsLibraryBeforeTheSearchPath) {
    ASSERT_EQ(mkdir(dir.file("onpath").c_str(), 0755), 0);
    const std::string onPath = dir.file("onpath/fvlsrec");
    std::ofstream(onPath) << "#!/bin/sh\necho \"fvlsrec on the path ran\"\n";
    ASSERT_EQ(chmod(onPath.c_str(), 0755), 0);
    fvtest::ScopedEnv path("PATH", dir.file("onpath").c_str());
    uint32_t partition = 3;
    for (const char *layout : {"bin", "tools"}) {
        SCOPED_TRACE(layout);
        const std::string top = dir.file(std::string("prefix-") + layout);
        for (const std::string &d : {top, top + "/lib", top + "/" + layout})
            ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
        const std::string beside = top + "/" + layout + "/fvlsrec";
        std::ofstream(beside) << "#!/bin/sh\necho \"fvlsrec beside ran: $*\"\n";
        ASSERT_EQ(chmod(beside.c_str(), 0755), 0);
        flsAutoRecDestroy(rec);
        start("");
        snprintf(rec->besideDirectory, sizeof rec->besideDirectory, "%s/lib/", top.c_str());
        EXPECT_EQ(beginOn(partition), uint32_t(flmRcOK));
        EXPECT_NE(log().find("fvlsrec beside ran: lsrecover " + host() + " " + boot + " " +
                             std::to_string(partition) + "\n"),
                  std::string::npos)
            << log();
        ++partition;
    }
    EXPECT_EQ(count(log(), "fvlsrec on the path ran"), 0u) << log();
    // Nothing beside the library: the search path's.
    flsAutoRecDestroy(rec);
    start("");
    snprintf(rec->besideDirectory, sizeof rec->besideDirectory, "%s/", dir.file("nothing").c_str());
    EXPECT_EQ(beginOn(partition), uint32_t(flmRcOK));
    EXPECT_EQ(count(log(), "fvlsrec on the path ran"), 1u) << log();
}

// A reclaim that fails (the boot file names no readable journal directory)
// refuses the begin with 30 and leaves the pair to be tried again.
TEST_F(AutoRecovery, FailedReclaimRefusesTheBeginAndIsRetried) {
    start(dir.file("bin/fvls"));
    ASSERT_EQ(rmdir(dir.file("jnl").c_str()), 0);
    EXPECT_EQ(beginOn(3), uint32_t(flmRcFDNotRecovered));
    EXPECT_FALSE(rcIsFDRecovered(rec, kFd, 3));
    errors->clear();
    ASSERT_EQ(mkdir(dir.file("jnl").c_str(), 0755), 0);
    EXPECT_EQ(beginOn(3), uint32_t(flmRcOK));
    EXPECT_EQ(runs(), 2u);
}

// "-FV_NO_AUTOREC" switches recovery off: no begin runs the program.
TEST_F(AutoRecovery, NoAutorecArgumentNeverRunsTheProgram) {
    flsService *service = flsServiceCreate(dir.path().c_str(), 1);
    ASSERT_NE(service, nullptr);
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    {
        LsServer net(service, &mutex);
        flsServer *own = s;
        s = service->server;
        start(dir.file("bin/fvls"));
        net.setAutoRecovery(rec);
        char program[] = "fvls", flag[] = "-FV_NO_AUTOREC";
        char *argv[] = {program, flag, nullptr};
        EXPECT_EQ(net.processArguments(2, argv), 1);
        EXPECT_EQ(beginOn(3), uint32_t(flmRcOK));
        EXPECT_EQ(beginOn(4), uint32_t(flmRcOK));
        EXPECT_EQ(runs(), 0u);
        flsAutoRecDestroy(rec);
        rec = nullptr;
        s = own;
    }
    flsServiceDestroy(service);
}

// The log keeps the record of earlier recoveries when recovery starts;
// only the boot files among the start arguments start it anew, and are
// then recovered at once.
TEST_F(AutoRecovery, OnlyBootFileArgumentsStartTheLogAnew) {
    const std::string earlier = "\nearlier: Recovery of another federation\n";
    std::ofstream(dir.file("fvlsrec.log")) << earlier;
    flsService *service = flsServiceCreate(dir.path().c_str(), 1);
    ASSERT_NE(service, nullptr);
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    {
        LsServer net(service, &mutex);
        flsServer *own = s;
        s = service->server;
        start(dir.file("bin/fvls"));
        EXPECT_EQ(log(), earlier);
        EXPECT_EQ(beginOn(3), uint32_t(flmRcOK));
        EXPECT_EQ(log().compare(0, earlier.size(), earlier), 0) << log();
        EXPECT_EQ(runs(), 1u);
        net.setAutoRecovery(rec);
        char program[] = "fvls";
        std::vector<char> bootArgument(boot.begin(), boot.end());
        bootArgument.push_back('\0');
        char *argv[] = {program, bootArgument.data(), nullptr};
        EXPECT_EQ(net.processArguments(2, argv), 1);
        EXPECT_EQ(log().find("earlier"), std::string::npos) << log();
        EXPECT_NE(log().find("File initialized by LockServer\n"), std::string::npos) << log();
        flsAutoRecDestroy(rec);
        rec = nullptr;
        s = own;
    }
    flsServiceDestroy(service);
}

// The boot file is the client's word: nothing runs unless it names an
// existing boot file of the federation the begin names.
TEST_F(AutoRecovery, NothingRunsForANameThatIsNotABootFileOfTheFederation) {
    start(dir.file("bin/fvls"));
    const std::string other = dir.file("other.boot");
    ASSERT_EQ(fnsSetLfdInfo("localhost", "", dir.file("other.FDDB").c_str(), "",
                            dir.file("jnl").c_str(), long(kFd + 1), 3, 8192, nullptr, other.c_str(),
                            fnsKindBootFile),
              fnsOk);
    const std::string plain = dir.file("plain.txt");
    std::ofstream(plain) << "not a boot file\n";
    const std::string names[] = {dir.file("absent.boot"), plain, other, "",
                                 "; touch " + dir.file("marker")};
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(beginNaming(3, name), uint32_t(flmRcFDNotRecovered));
        EXPECT_EQ(count(log(), "fvlsrec ran"), 0u) << log();
        EXPECT_EQ(count(log(), "Recovery of"), 0u) << log();
        errors->clear();
    }
    EXPECT_EQ(count(log(), "it is not a boot file of federation 7"), 5u) << log();
    EXPECT_FALSE(rcIsFDRecovered(rec, kFd, 3));
    EXPECT_EQ(beginOn(3), uint32_t(flmRcOK));
    EXPECT_EQ(count(log(), "fvlsrec ran"), 1u) << log();
}

// The program is executed, never read by a shell: a file named like it on
// the search path that is no program is passed over for the next one.
TEST_F(AutoRecovery, TheProgramIsNeverHandedToAShell) {
    ASSERT_EQ(mkdir(dir.file("first").c_str(), 0755), 0);
    const std::string script = dir.file("first/fvlsrec");
    std::ofstream(script) << "touch " << dir.file("marker") << "\n";  // no interpreter line
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    fvtest::ScopedEnv path("PATH", dir.file("first").c_str());
    start("");
    rec->besideDirectory[0] = '\0';  // the search path's candidates only
    // No candidate could be executed: the begin fails.
    EXPECT_EQ(beginOn(3), uint32_t(flmRcFDNotRecovered));
    EXPECT_NE(access(dir.file("marker").c_str(), F_OK), 0) << "a shell read the file";
    EXPECT_NE(log().find("Error: execl(fvlsrec, fvlsrec, lsrecover, "), std::string::npos) << log();
    EXPECT_NE(log().find("could not be started (Exec format error)"), std::string::npos) << log();
    // With a program after it on the search path, that one runs.
    fvtest::ScopedEnv both("PATH", (dir.file("first") + ":" + dir.file("bin")).c_str());
    EXPECT_EQ(beginOn(4), uint32_t(flmRcOK));
    EXPECT_NE(access(dir.file("marker").c_str(), F_OK), 0);
    EXPECT_NE(log().find("fvlsrec ran: lsrecover " + host() + " " + boot + " 4\n"),
              std::string::npos)
        << log();
}

// The 1025th pair does not fit: automatic recovery is switched off.
TEST_F(AutoRecovery, FullRecoveredListSwitchesRecoveryOff) {
    start(dir.file("bin/fvls"));
    for (uint32_t p = 1; p <= flsRecoveredMax; ++p) rcMarkFDRecovered(rec, kFd, p);
    EXPECT_EQ(s->autorec, 1);
    rcMarkFDRecovered(rec, kFd + 1, 1);
    EXPECT_EQ(s->autorec, 0);
    EXPECT_FALSE(rcIsFDRecovered(rec, kFd + 1, 1));
}

// The built recovery program, found beside the plug-in's library with
// nothing of it on the search path, recovers a federation without
// journals.
TEST_F(AutoRecovery, BuiltProgramBesideThePlugin) {
    fvtest::ScopedEnv path("PATH", dir.file("jnl").c_str());
    start("");
    EXPECT_EQ(beginOn(3), uint32_t(flmRcOK));
    EXPECT_NE(log().find("fvlsrec: nothing to recover"), std::string::npos) << log();
}

}  // namespace
