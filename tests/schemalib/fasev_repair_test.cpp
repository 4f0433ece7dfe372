// Repairing stored class descriptions (d_Module::sanitize): a process that
// is killed while it holds descriptions open leaves their open count and
// member-list word stored; a later process repairs them, each step in a
// process of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "fvas.h"
#include "fileaccess/fnm_host.h"
#include "fvtest.h"
#include "ipls_server.h"
#include "objects/fom_tran.h"
#include "transactions/fsm_lock.h"
#include "su_federation.h"

namespace {

using fvas::d_Module;
using ::testing::HasSubstr;

const char kSchemas[] =
    "class s/A\nbase */fvObj\nmember i int32\n"
    "class s/B\nbase */fvObj\nmember j int16\n"
    "class t/X\nbase */fvObj\nmember x int32\n";

class Repair : public fvtest::TempDirTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(sutest::makeFederation(dir.path(), kSchemas));
        boot = dir.file("test.boot");
    }
    fvtest::ChildResult inProcess(fvMode mode, const std::function<void(sutest::Session &)> &body) {
        return fvtest::runInChild([&] {
            setvbuf(stdout, nullptr, _IONBF, 0);
            sutest::Session s(boot, mode);
            body(s);
            _exit(0);
        });
    }
    std::string step(fvMode mode, const std::function<void(sutest::Session &)> &body) {
        const fvtest::ChildResult r = inProcess(mode, body);
        EXPECT_TRUE(r.exited && r.exitStatus == 0) << r.out << r.err;
        return r.out;
    }
    // Opens the descriptions of the classes for update, as a program
    // changing them does, commits with them open and is killed: the
    // stored open count is 1 and the member-list word set.
    void killHoldingOpen(std::vector<std::pair<const char *, const char *>> classes) {
        const fvtest::ChildResult r = inProcess(fvcUpdate, [&](sutest::Session &s) {
            for (const auto &c : classes) {
                auto *schema = new ftiSchemaRef;
                auto *ref = new ftiClassRef;
                if (schema->find(c.first, fvcUpdate) != 1 ||
                    ref->find(c.second, *schema, 0, ftiAccessUPDATE) != 1 ||
                    ref->description()->_setUpMemberList() != 1)
                    _exit(5);
                ref->description()->fvUpdate();
            }
            if (s.t.commit() != 1) _exit(6);
            raise(SIGKILL);
        });
        ASSERT_TRUE(r.signaled && r.signal == SIGKILL) << r.out << r.err;
    }
    // The stored open count and member-list word of each description of the
    // schemas, read without a class handle (which would count itself).
    static void printStored() {
        for (const char *name : {"s", "t"}) {
            ftiSchemaRef schema;
            fpiItr<ftiClass> classes;
            if (schema.find(name, fvcRead) != 1 || schema->toClasses(classes, fvcRead) != 1) {
                printf("schema %s unreadable\n", name);
                continue;
            }
            while (classes.next()) {
                fpiHandle<ftiClass> &h = classes;
                printf("%s/%s open %d list %d\n", name, h->className(), h->openCount(),
                       int(h->hasMemberListWord()));
            }
            classes.end();
        }
    }
    std::string boot;
};

TEST_F(Repair, SanitizeClearsWhatAKilledProcessLeftAndRestartsTheTransaction) {
    ASSERT_NO_FATAL_FAILURE(killHoldingOpen({{"s", "A"}, {"t", "X"}}));
    const std::string before = step(fvcRead, [](sutest::Session &) { printStored(); });
    ASSERT_THAT(before, HasSubstr("s/A open 1 list 1\n"));
    ASSERT_THAT(before, HasSubstr("t/X open 1 list 1\n"));
    ASSERT_THAT(before, HasSubstr("s/B open 0 list 0\n"));

    // With the caller's transaction active: active again afterwards, in
    // the same MROW mode and lock wait, the federation open in its mode.
    const std::string out = step(fvcUpdate, [](sutest::Session &s) {
        d_Module::topLevel();
        fsmSetLockReqCtrl(17);
        const int mrow = fomGetTransMROWMode();
        printf("sanitize %d\n", d_Module::sanitize(s.t, s.fd));
        printf("active %d mrow %d wait %d open %d\n", int(s.t.isActive()),
               int(fomGetTransMROWMode() == mrow), fsmLockReqCtrl(), int(s.fd.openMode()));
        if (s.t.commit() != 1) printf("commit failed\n");
    });
    EXPECT_THAT(out, HasSubstr("sanitize 1\nactive 1 mrow 1 wait 17 open 2\n"));
    const std::string after = step(fvcRead, [](sutest::Session &) { printStored(); });
    EXPECT_THAT(after, HasSubstr("s/A open 0 list 0\n"));
    EXPECT_THAT(after, HasSubstr("t/X open 0 list 0\n"));
    EXPECT_THAT(after, HasSubstr("s/B open 0 list 0\n"));
    // The repaired descriptions load and name their members.
    EXPECT_THAT(step(fvcRead,
                     [](sutest::Session &) {
                         const auto &a = d_Module::topLevel().resolve_class("A", 0);
                         printf("A attributes %u\n", a.number_of_attributes());
                     }),
                HasSubstr("A attributes 2\n"));
}

TEST_F(Repair, SanitizeWithoutATransactionStartsOneAndLeavesNoneActive) {
    ASSERT_NO_FATAL_FAILURE(killHoldingOpen({{"s", "B"}}));
    const std::string out = step(fvcUpdate, [](sutest::Session &s) {
        d_Module::topLevel();
        if (s.t.commit() != 1) printf("commit failed\n");
        printf("sanitize %d\n", d_Module::sanitize(s.t, s.fd));
        printf("active %d\n", int(s.t.isActive()));
    });
    EXPECT_THAT(out, HasSubstr("sanitize 1\nactive 0\n"));
    EXPECT_THAT(step(fvcRead, [](sutest::Session &) { printStored(); }),
                HasSubstr("s/B open 0 list 0\n"));
}

TEST_F(Repair, ASchemaThatCannotBeUpdatedGivesZero) {
    ASSERT_NO_FATAL_FAILURE(killHoldingOpen({{"s", "A"}}));
    // In a read transaction no schema can be had for update: 0 for every
    // module, and the transaction is active again.
    const std::string out = step(fvcRead, [](sutest::Session &s) {
        d_Module::topLevel();
        fvas::asTmMutexBlock lock;
        d_Module &sModule = const_cast<d_Module &>(d_Module::topLevel().resolve_module("s"));
        printf("one %d\n", sModule.sanitizeOneModule(lock));
        printf("schema kept %d\n", int(sModule.schemaRef() != nullptr));
        (void)s;
    });
    EXPECT_THAT(out, HasSubstr("one 0\nschema kept 0\n"));
    EXPECT_THAT(step(fvcRead, [](sutest::Session &) { printStored(); }),
                HasSubstr("s/A open 1 list 1\n"));
}

// A process at a lock server reads schema t while another repairs: t
// cannot be had for update, its module answers 0, and s is repaired all
// the same.
TEST_F(Repair, AModuleWhoseSchemaIsHeldGivesZeroWhileTheOthersAreRepaired) {
    // A federation of its own, whose lock server is a process of its own.
    const std::string fed = dir.file("served");
    ASSERT_EQ(mkdir(fed.c_str(), 0755), 0);
    ASSERT_NO_FATAL_FAILURE(sutest::makeFederation(fed, kSchemas,
                                                   std::string(fnmLocalHostName()) + ":" +
                                                       std::to_string(fvtest::freeLoopbackPort())));
    boot = fed + "/test.boot";
    ASSERT_NO_FATAL_FAILURE(killHoldingOpen({{"s", "A"}, {"t", "X"}}));
    const std::string spool = dir.file("spool");
    ASSERT_EQ(mkdir(spool.c_str(), 0755), 0);
    const int server = fvtest::startLockServerProcess(boot, spool);
    ASSERT_GT(server, 0);
    struct Reaper {
        int pid;
        ~Reaper() {
            if (pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    } serverReaper{server};

    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    fflush(nullptr);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        close(ready[0]);
        close(release[1]);
        fvTrans t;
        fpiHandle<fvFDObj> fd;
        ftiSchemaRef schema;
        char c = 'H';
        if (fvInit(64, 200, 2000, 0) != 1 || t.start(fvcRead, 30) != 1 ||
            fd.open(boot.c_str(), fvcRead) != 1 || schema.find("t", fvcRead) != 1)
            c = 'F';
        if (write(ready[1], &c, 1) != 1) _exit(3);
        // Holds its read lock on t until the test is done.
        if (read(release[0], &c, 1) < 0) _exit(4);
        t.abort();
        _exit(0);
    }
    Reaper holderReaper{holder};
    close(ready[1]);
    close(release[0]);
    char said = 0;
    ASSERT_EQ(read(ready[0], &said, 1), 1);
    close(ready[0]);
    ASSERT_EQ(said, 'H') << "the holder did not take schema t";

    const fvtest::ChildResult r = fvtest::runInChild([&] {
        setvbuf(stdout, nullptr, _IONBF, 0);
        fvTrans t;
        fpiHandle<fvFDObj> fd;
        // The load reads t beside its holder; the repair asks for it
        // for update without waiting.
        if (fvInit(64, 200, 2000, 0) != 1 || t.start(fvcRead, 0) != 1 ||
            fd.open(boot.c_str(), fvcUpdate) != 1)
            _exit(3);
        d_Module::topLevel();
        printf("sanitize %d active %d\n", d_Module::sanitize(t, fd), int(t.isActive()));
        if (t.commit() != 1) printf("commit failed\n");
        _exit(0);
    });
    close(release[1]);
    EXPECT_TRUE(r.exited && r.exitStatus == 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("sanitize 0 active 1\n"));
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    holderReaper.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const fvtest::ChildResult after = fvtest::runInChild([&] {
        setvbuf(stdout, nullptr, _IONBF, 0);
        if (fvInit(64, 200, 2000, 0) != 1) _exit(3);
        fvTrans t;
        fpiHandle<fvFDObj> fd;
        if (t.start(fvcRead, 30) != 1 || fd.open(boot.c_str(), fvcRead) != 1) _exit(4);
        printStored();
        t.commit();
        _exit(0);
    });
    EXPECT_TRUE(after.exited && after.exitStatus == 0)
        << after.exitStatus << after.out << after.err;
    EXPECT_THAT(after.out, HasSubstr("s/A open 0 list 0\n")) << after.err;
    EXPECT_THAT(after.out, HasSubstr("t/X open 1 list 1\n")) << after.err;
}

}  // namespace
