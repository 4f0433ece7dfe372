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

#include "fvas.h"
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

d_Module &schemaS() {
    return const_cast<d_Module &>(d_Module::topLevel().resolve_module("s"));
}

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
        if (!(r.exited && r.exitStatus == 0)) printf("driver: %s%s\n", r.out.c_str(), r.err.c_str());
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
        const d_Class *partner =
            unsigned(cs) != 0 ? static_cast<const d_Relationship &>(cs).other_class() : nullptr;
        printf("result %d count %u new %d after old %d n %d partner names it %d\n", result, count,
               int(now.shape_number() != old.shape_number()), int(&now.previous_shape() == &old),
               int(unsigned(now.resolve_attribute("n")) != 0), int(partner == &now));
        return 0;
    });
    ASSERT_TRUE(r.exited && r.exitStatus == 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("result 1 count 1 new 1 after old 1 n 1 partner names it 1\n"));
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

}  // namespace
