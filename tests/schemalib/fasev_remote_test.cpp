// Taking in the schema changes of other processes: a process that built
// its metaobjects earlier brings them up to date after driver runs (other
// processes) added or evolved classes, each step in a child process over a
// scratch federation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <fstream>
#include <functional>
#include <string>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "admin/fdc.h"
#include "admin/fdc_fd.h"
#include "fileaccess/fnm_host.h"
#include "fvas.h"
#include "ipls_server.h"
#include "su_federation.h"

namespace {

using namespace fvas;
using ::testing::HasSubstr;

const char kStored[] = R"(class s/C
base */fvObj
member i int32
assoc e s/E inverse=cs inversemany
class s/E
base */fvObj
member k int32
assoc cs s/C inverse=e many
class s/Pt
member x int32
class s/H
base */fvObj
member a int32
member pt embedded class=s/Pt
)";

// H loses its embedded part.
const char kDropPart[] = R"(class s/Pt
member x int32
class s/H
base */fvObj
member a int32
)";

const char kAddD[] = R"(class s/D
base */fvObj
member d float64
)";

// C gains a member: a new shape; E stays.
const char kEvolveC[] = R"(class s/C
base */fvObj
member i int32
member n int16
assoc e s/E inverse=cs inversemany
class s/E
base */fvObj
member k int32
assoc cs s/C inverse=e many
)";

d_Module &schemaS() { return const_cast<d_Module &>(d_Module::topLevel().resolve_module("s")); }

class RemoteChanges : public fvtest::TempDirTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(sutest::makeFederation(dir.path(), kStored));
        boot = dir.file("test.boot");
    }

    // Another process's driver run of kind over classes; true when it
    // stored them.
    bool otherProcessStores(int kind, const char *classes) {
        const std::string file = dir.file("change.txt");
        std::ofstream(file) << classes;
        const fvtest::ChildResult r = sutest::runProgram(
            {FDBPS_DRIVER_PATH, boot, std::to_string(kind), file, "--nolock"});
        if (!(r.exited && r.exitStatus == 0))
            printf("driver: %s%s\n", r.out.c_str(), r.err.c_str());
        return r.exited && r.exitStatus == 0;
    }

    // body in a child with a session in mode (locking off) that has loaded
    // the metaobjects; its output. The exit status is the body's result.
    fvtest::ChildResult inChild(fvMode mode, const std::function<int(sutest::Session &)> &body) {
        return fvtest::runInChild([&] {
            setvbuf(stdout, nullptr, _IONBF, 0);
            sutest::Session s(boot, mode);
            d_Module::topLevel();
            int status = 1;
            try {
                status = body(s);
            } catch (asException &e) {
                printf("uncaught %u %s\n", e.code(), static_cast<const char *>(e));
                status = 8;
            }
            if (status == 0 && s.t.isActive() && s.t.commit() != 1) status = 9;
            fflush(stdout);
            _exit(status);
        });
    }

    std::string boot;
};

TEST_F(RemoteChanges, AClassAnotherProcessAddedIsTakenInOnce) {
    const fvtest::ChildResult r = inChild(fvcUpdate, [&](sutest::Session &s) {
        d_Module &m = schemaS();
        printf("D before %u\n", unsigned(m.resolve_class("D", 0)) != 0);
        if (s.t.commit() != 1) return 2;
        if (!otherProcessStores(1, kAddD)) return 3;
        // Without an active transaction: none is active after.
        unsigned count = 77;
        int result = m.activate_remote_schema_changes(s.t, s.fd, &count, 1);
        const d_Class &d = m.resolve_class("D", 0);
        printf("first %d count %u active %d D %d d %d\n", result, count, int(s.t.isActive()),
               int(unsigned(d) != 0), int(unsigned(d.resolve_attribute("d")) != 0));
        // A transaction in no MROW mode (an update transaction is one).
        if (s.t.start(fvcRead) != 1 || s.fd.open(boot.c_str(), fvcUpdate) != 1) return 4;
        count = 77;
        result = m.activate_remote_schema_changes(s.t, s.fd, &count, 1);
        printf("second %d count %u active %d\n", result, count, int(s.t.isActive()));
        // A null count: nothing stored, the same answer.
        printf("null count %d\n", m.activate_remote_schema_changes(s.t, s.fd, nullptr, 1));
        return 0;
    });
    ASSERT_TRUE(r.exited && r.exitStatus == 0) << r.out << r.err;
    EXPECT_EQ(r.out,
              "D before 0\n"
              "first 1 count 1 active 0 D 1 d 1\n"
              "second 1 count 0 active 1\n"
              "null count 1\n");
}

TEST_F(RemoteChanges, AnEvolvedClassGetsItsNewShapeAfterTheOldAndItsPartnerFollows) {
    const fvtest::ChildResult r = inChild(fvcUpdate, [&](sutest::Session &s) {
        d_Module &m = schemaS();
        const d_Class &old = m.resolve_class("C", 0);
        if (s.t.commit() != 1) return 2;
        if (!otherProcessStores(4, kEvolveC)) return 3;
        // A transaction in no MROW mode (an update transaction is one).
        if (s.t.start(fvcRead) != 1 || s.fd.open(boot.c_str(), fvcUpdate) != 1) return 4;
        unsigned count = 77;
        const int result = m.activate_remote_schema_changes(s.t, s.fd, &count, 1);
        const d_Class &now = m.resolve_class("C", 0);
        const d_Class &e = m.resolve_class("E", 0);
        const d_Attribute &cs = e.resolve_attribute("cs");
        const d_Class *partner = unsigned(cs) != 0
                                     ? static_cast<const d_Relationship &>(cs).other_class()
                                     : nullptr;
        // No shape keeps a kernel class handle after the call.
        unsigned held = 0;
        for (auto it = m.defines_begin(); it != m.defines_end(); ++it)
            if ((*it).is_class())
                for (const d_Class *c = static_cast<const d_Class *>(&*it); c != nullptr;
                     c = c->previousShapeP())
                    held += c->classRef() != nullptr;
        printf("handles held %u\n", held);
        printf("result %d count %u new %d after old %d n %d partner names it %d\n", result, count,
               int(now.shape_number() != old.shape_number()), int(&now.previous_shape() == &old),
               int(unsigned(now.resolve_attribute("n")) != 0), int(partner == &now));
        return 0;
    });
    ASSERT_TRUE(r.exited && r.exitStatus == 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("result 1 count 1 new 1 after old 1 n 1 partner names it 1\n"));
    EXPECT_THAT(r.out, HasSubstr("handles held 0\n"));
}

// Both MROW modes (an update transaction runs in one) with locking off:
// the changes cannot be looked at.
TEST_F(RemoteChanges, InMROWWithLockingOffNothingIsLookedAt) {
    const fvtest::ChildResult r = inChild(fvcUpdate, [&](sutest::Session &s) {
        d_Module &m = schemaS();
        if (s.t.commit() != 1) return 2;
        if (!otherProcessStores(1, kAddD)) return 3;
        for (fvMode mode : {fvcMROW, fvcUpdate}) {
            if (s.t.start(mode) != 1 || s.fd.open(boot.c_str(), fvcRead) != 1) return 4;
            unsigned count = 77;
            const int result = m.activate_remote_schema_changes(s.t, s.fd, &count, 1);
            printf("result %d count %u D %d\n", result, count,
                   int(unsigned(m.resolve_class("D", 0)) != 0));
            if (s.t.commit() != 1) return 5;
        }
        return 0;
    });
    ASSERT_TRUE(r.exited && r.exitStatus == 0) << r.out << r.err;
    EXPECT_EQ(r.out, "result 0 count 0 D 0\nresult 0 count 0 D 0\n");
}


// A part reached through an attribute that another process's evolution
// removed: once the new shape is taken in, reopening the part is refused.
TEST_F(RemoteChanges, APartWhoseAttributeEvolutionRemovedIsRefusedOnReopen) {
    const fvtest::ChildResult r = inChild(fvcUpdate, [&](sutest::Session &s) {
        d_Module &m = schemaS();
        Class_Object h = Class_Object::new_persistent_object(m.resolve_class("H", 0),
                                                             fpiHandle<fvObj>(fvId{1, 0, 0, 0}));
        const fpiRef<fvObj> ref = static_cast<fpiRef<fvObj>>(h);
        if (s.t.commit() != 1) return 2;
        if (!otherProcessStores(4, kDropPart)) return 3;
        if (s.t.start(fvcRead) != 1 || s.fd.open(boot.c_str(), fvcUpdate) != 1) return 4;
        Class_Object o{ref};
        Class_Object part = o.get_class_obj(unsigned(o.position_in_class("pt")), 0);
        unsigned count = 0;
        const int result = m.activate_remote_schema_changes(s.t, s.fd, &count, 1);
        printf("result %d count %u pt %d\n", result, count,
               int(unsigned(m.resolve_class("H", 0).resolve_attribute("pt")) != 0));
        // The object read again in a new transaction, for update: in the
        // newest shape.
        if (s.t.commit() != 1) return 5;
        if (s.t.start(fvcRead) != 1 || s.fd.open(boot.c_str(), fvcUpdate) != 1) return 6;
        try {
            part.reopen(fvcUpdate, 0, nullptr);
            printf("reopened\n");
        } catch (AccessDeletedAttribute &e) {
            printf("refused %u\n", e.code());
        }
        return 0;
    });
    ASSERT_TRUE(r.exited && r.exitStatus == 0) << r.out << r.err;
    EXPECT_EQ(r.out, "result 1 count 1 pt 0\nrefused 15578\n");
}

// With locking on, against the real lock server in a process of its own
// (the boot file names it): the MROW short-cut reads the schema again only
// when its container was updated.
class RemoteChangesWithLockServer : public RemoteChanges {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(RemoteChanges::SetUp());
        const uint16_t port = fvtest::freeLoopbackPort();
        const std::string lockHost = std::string(fnmLocalHostName()) + ":" + std::to_string(port);
        // The federation and its boot file name the server from now on.
        const fvtest::ChildResult moved = fvtest::runInChild([&] {
            fdcAppInit("test", nullptr);
            int fd = 0;
            if (fdcAppStart(1, 0, 0, 1, boot.c_str(), &fd, 2) != 0) _exit(2);
            if (fdcChangeFD(0, lockHost.c_str(), 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr) != fdcSuccess)
                _exit(3);
            _exit(fdcAppEnd(1, 0) == 0 ? 0 : 4);
        });
        ASSERT_TRUE(moved.exited && moved.exitStatus == 0) << moved.out << moved.err;
        const std::string spool = dir.file("spool");
        ASSERT_EQ(mkdir(spool.c_str(), 0755), 0);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        fflush(nullptr);
        server = fork();
        ASSERT_GE(server, 0);
        if (server == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            close(ready[0]);
            fvtest::ScopedInProcessLockServer ls(boot, port, spool);
            const char answer = ls.started() ? 'R' : 'F';
            if (write(ready[1], &answer, 1) != 1) _exit(1);
            for (;;) pause();
        }
        close(ready[1]);
        char answer = 0;
        ASSERT_EQ(read(ready[0], &answer, 1), 1);
        close(ready[0]);
        ASSERT_EQ(answer, 'R') << "the lock server did not start";
    }
    void TearDown() override {
        if (server > 0) {
            kill(server, SIGKILL);
            waitpid(server, nullptr, 0);
        }
    }

    // body in a child whose session has locking on, in an MROW transaction
    // on the federation open for read, the metaobjects loaded.
    fvtest::ChildResult lockingChild(
        const std::function<int(fvTrans &, fpiHandle<fvFDObj> &)> &body) {
        return fvtest::runInChild([&] {
            setvbuf(stdout, nullptr, _IONBF, 0);
            if (fvInit(64, 200, 2000, 0) != 1) _exit(3);
            fvTrans t;
            fpiHandle<fvFDObj> fd;
            if (t.start(fvcMROW) != 1 || fd.open(boot.c_str(), fvcRead) != 1) _exit(4);
            d_Module::topLevel();
            int status = 1;
            try {
                status = body(t, fd);
            } catch (asException &e) {
                printf("uncaught %u %s\n", e.code(), static_cast<const char *>(e));
                status = 8;
            }
            if (t.isActive()) t.commit();
            fflush(stdout);
            _exit(status);
        });
    }

    pid_t server = -1;
};

TEST_F(RemoteChangesWithLockServer, InMROWOnlyAnUpdatedSchemaIsReadAgain) {
    const fvtest::ChildResult r = lockingChild([&](fvTrans &t, fpiHandle<fvFDObj> &fd) {
        d_Module &m = schemaS();
        unsigned count = 77;
        const int result = m.activate_remote_schema_changes(t, fd, &count, 1);
        printf("unchanged %d count %u active %d\n", result, count, int(t.isActive()));
        // Another process adds D while this MROW transaction reads.
        const std::string file = dir.file("change.txt");
        std::ofstream(file) << kAddD;
        const fvtest::ChildResult added = sutest::runProgram({FDBPS_DRIVER_PATH, boot, "1", file});
        if (!(added.exited && added.exitStatus == 0)) {
            printf("driver: %s%s\n", added.out.c_str(), added.err.c_str());
            return 3;
        }
        count = 77;
        const int after = m.activate_remote_schema_changes(t, fd, &count, 1);
        printf("updated %d count %u D %d\n", after, count,
               int(unsigned(m.resolve_class("D", 0)) != 0));
        return 0;
    });
    ASSERT_TRUE(r.exited && r.exitStatus == 0) << r.out << r.err;
    EXPECT_EQ(r.out, "unchanged 1 count 0 active 1\nupdated 1 count 1 D 1\n");
}

TEST_F(RemoteChangesWithLockServer, AClassAnotherProcessAddedIsTakenIn) {
    const fvtest::ChildResult r = lockingChild([&](fvTrans &t, fpiHandle<fvFDObj> &fd) {
        d_Module &m = schemaS();
        if (t.commit() != 1) return 2;
        const std::string file = dir.file("change.txt");
        std::ofstream(file) << kAddD;
        const fvtest::ChildResult added = sutest::runProgram({FDBPS_DRIVER_PATH, boot, "1", file});
        if (!(added.exited && added.exitStatus == 0)) {
            printf("driver: %s%s\n", added.out.c_str(), added.err.c_str());
            return 3;
        }
        // Outside MROW: every description is looked at.
        unsigned count = 77;
        int result = m.activate_remote_schema_changes(t, fd, &count, 1);
        printf("first %d count %u D %d\n", result, count,
               int(unsigned(m.resolve_class("D", 0)) != 0));
        count = 77;
        result = m.activate_remote_schema_changes(t, fd, &count, 1);
        printf("second %d count %u\n", result, count);
        return 0;
    });
    ASSERT_TRUE(r.exited && r.exitStatus == 0) << r.out << r.err;
    EXPECT_EQ(r.out, "first 1 count 1 D 1\nsecond 1 count 0\n");
}

}  // namespace
