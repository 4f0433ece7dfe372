// The schema access lock: each step in a new process over one scratch
// federation, as programs meet a lock that another program set. A refused
// load reports through the session's error handler and ends the process;
// the handler here prints the record and the sleeps the fake clock saw.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <functional>
#include <string>

#include "fvas.h"
#include "fvtest.h"
#include "platform/feh.h"
#include "su_federation.h"
#include "types/ftm.h"

namespace {

using fvas::d_Module;
using fvas::Top_Level_Module;
using ::testing::HasSubstr;

const char kSchema[] = "class s/A\nbase */fvObj\nmember i int32\n";

const char kDenied[] = "libas: Programmatical access to this database schema is denied";

const unsigned long long kKey = 0x0123456789ABCDEFull;
const unsigned long long kKey2 = 0xFEDCBA9876543210ull;
const unsigned long long kKey3 = 42;
const unsigned long long kWrong = 0x1111111122222222ull;

unsigned long long swapped(unsigned long long k) { return (k << 32) | (k >> 32); }

fvtest::FakeClock *childClock = nullptr;

// Prints each record with the sleeps so far, so that the parent sees the
// wait before the refusal.
int printReport(fvErrorLevel level, const fvError *record, const void *, const char *text) {
    std::string sleeps;
    if (childClock != nullptr)
        for (unsigned s : childClock->sleeps()) sleeps += " " + std::to_string(s);
    printf("report %d %u %s; sleeps%s\n", int(level), record->number, text ? text : "",
           sleeps.c_str());
    fflush(stdout);
    return 0;
}

class AccessLock : public fvtest::TempDirTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(sutest::makeFederation(dir.path(), kSchema));
        boot = dir.file("test.boot");
    }
    // body in a new process with an update session, the fake clock and the
    // printing handler; the child's outcome.
    fvtest::ChildResult inProcess(const std::function<void(sutest::Session &)> &body) {
        return fvtest::runInChild([&] {
            setvbuf(stdout, nullptr, _IONBF, 0);
            sutest::Session s(boot, fvcUpdate);
            fvtest::FakeClock clock;
            childClock = &clock;
            fehSessionDataGetFunction()->errorHandler = printReport;
            body(s);
            _exit(0);
        });
    }
    // A step that must end normally; what it printed.
    std::string step(const std::function<void(sutest::Session &)> &body) {
        const fvtest::ChildResult r = inProcess(body);
        EXPECT_TRUE(r.exited && r.exitStatus == 0) << r.out << r.err;
        return r.out;
    }
    // A step that must be refused: one wait of a second, the report, exit 1.
    void refused(const std::function<void(sutest::Session &)> &body) {
        const fvtest::ChildResult r = inProcess(body);
        EXPECT_TRUE(r.exited && r.exitStatus == 1) << r.out << r.err;
        EXPECT_THAT(r.out, HasSubstr("report 2 15609 " + std::string(kDenied) + "; sleeps 1\n"))
            << r.out;
        EXPECT_THAT(r.out, ::testing::Not(HasSubstr("loaded"))) << r.out;
    }
    // Commits a step's changes; a failed commit shows in the output.
    static void commit(sutest::Session &s) {
        if (s.t.commit() != 1) printf("commit failed\n");
    }
    static void loaded(const Top_Level_Module &top) {
        printf("loaded A %d\n", unsigned(top.resolve_class("A", 0)) != 0);
    }
    std::string boot;
};

TEST_F(AccessLock, KeyHelpersKeepOrSwapTheHalves) {
    for (unsigned long long key : {0ull, kKey, kKey2, 0xFFFFFFFFull, 0xFFFFFFFF00000000ull}) {
        SCOPED_TRACE(key);
        fpiRef<fvObj> ref;
        unsigned long long k = key, back = 0;
        d_Module::writeKeyReorder(&ref, &k);
        d_Module::readKeyReorder(&back, &ref);
        EXPECT_EQ(back, key);
        d_Module::readKeyNoReorder(&back, &ref);
        EXPECT_EQ(back, swapped(key));
        d_Module::writeKeyNoReorder(&ref, &k);
        d_Module::readKeyNoReorder(&back, &ref);
        EXPECT_EQ(back, key);
        d_Module::readKeyReorder(&back, &ref);
        EXPECT_EQ(back, swapped(key));
    }
    // The current order puts the upper half in the first word.
    fpiRef<fvObj> ref;
    unsigned long long k = kKey;
    d_Module::writeKeyReorder(&ref, &k);
    uint32_t words[2];
    memcpy(words, &ref.id, sizeof words);
    EXPECT_EQ(words[0], 0x01234567u);
    EXPECT_EQ(words[1], 0x89ABCDEFu);
}

TEST_F(AccessLock, CodesAreDistinctAndTheLockClassNumberIsFree) {
    EXPECT_EQ(unsigned(fvas::fvcUnlockedCode), 0u);
    EXPECT_NE(fvas::fvcLockedCode52, fvas::fvcLockedCode60);
    EXPECT_NE(fvas::fvcLockedCode52, fvas::fvcUnlockedCode);
    EXPECT_NE(fvas::fvcLockedCode60, fvas::fvcUnlockedCode);
    EXPECT_LT(unsigned(fvas::fvcLockTypeNumber), 1000000u);
    // Neither the built-in table nor the stored default schema of a new
    // federation has a class of that number.
    const std::string out = step([](sutest::Session &) {
        printf("built-in %d\n", ftmFindEntry(fvas::fvcLockTypeNumber) != nullptr);
        ftiSchemaRef schema;
        if (schema.find("*", fvcRead) != 1) return;
        fpiItr<ftiClass> classes;
        if (schema->toClasses(classes, fvcRead) != 1) return;
        int used = 0, all = 0;
        while (classes.next()) {
            fpiHandle<ftiClass> &h = classes;
            ++all;
            if (h->shapeNumber() == fvas::fvcLockTypeNumber ||
                h->classNumber() == fvas::fvcLockTypeNumber)
                ++used;
        }
        classes.end();
        printf("stored used %d of %d\n", used, all > 0 ? 1 : 0);
    });
    EXPECT_THAT(out, HasSubstr("built-in 0\n"));
    EXPECT_THAT(out, HasSubstr("stored used 0 of 1\n"));
}

TEST_F(AccessLock, WithoutLockClassAnyWayLoadsAndUnlockRefuses) {
    EXPECT_THAT(step([](sutest::Session &) { loaded(d_Module::topLevel()); }),
                HasSubstr("loaded A 1\n"));
    EXPECT_THAT(step([](sutest::Session &) { loaded(d_Module::top_level(kWrong)); }),
                HasSubstr("loaded A 1\n"));
    EXPECT_THAT(step([](sutest::Session &) {
                    printf("unlock %d\n", d_Module::unlock_schema(kKey));
                    loaded(d_Module::topLevel());
                }),
                HasSubstr("unlock 0\nloaded A 1\n"));
}

TEST_F(AccessLock, LockChangeUnlockAndRelockAcrossProcesses) {
    EXPECT_THAT(step([](sutest::Session &s) {
                    printf("lock %d\n", d_Module::lock_schema(kKey));
                    commit(s);
                }),
                HasSubstr("lock 1\n"));
    refused([](sutest::Session &) { loaded(d_Module::topLevel()); });
    refused([](sutest::Session &) { loaded(d_Module::top_level(kWrong)); });
    // The halves exchanged open only a lock stored in the older order.
    refused([](sutest::Session &) { loaded(d_Module::top_level(swapped(kKey))); });
    // Setting the lock loads the schema with topLevel() first.
    refused([](sutest::Session &) { printf("lock %d\n", d_Module::lock_schema(kKey2, kKey)); });
    EXPECT_THAT(step([](sutest::Session &) { loaded(d_Module::top_level(kKey)); }),
                HasSubstr("loaded A 1\n"));

    EXPECT_THAT(step([](sutest::Session &s) {
                    loaded(d_Module::top_level(kKey));
                    printf("wrong old %d\n", d_Module::lock_schema(kKey2, kWrong));
                    printf("change %d\n", d_Module::lock_schema(kKey2, kKey));
                    commit(s);
                }),
                HasSubstr("wrong old 0\nchange 1\n"));
    refused([](sutest::Session &) { loaded(d_Module::top_level(kKey)); });
    EXPECT_THAT(step([](sutest::Session &) { loaded(d_Module::top_level(kKey2)); }),
                HasSubstr("loaded A 1\n"));

    EXPECT_THAT(step([](sutest::Session &s) {
                    loaded(d_Module::top_level(kKey2));
                    printf("other key %d\n", d_Module::unlock_schema(kKey));
                    printf("unlock %d\n", d_Module::unlock_schema(kKey2));
                    commit(s);
                }),
                HasSubstr("other key 0\nunlock 1\n"));
    // Cleared, the lock keeps its key: setting it again needs that key.
    EXPECT_THAT(step([](sutest::Session &s) {
                    loaded(d_Module::topLevel());
                    printf("new key alone %d\n", d_Module::lock_schema(kKey3));
                    printf("with kept key %d\n", d_Module::lock_schema(kKey3, kKey2));
                    commit(s);
                }),
                HasSubstr("loaded A 1\nnew key alone 0\nwith kept key 1\n"));
    refused([](sutest::Session &) { loaded(d_Module::topLevel()); });
    EXPECT_THAT(step([](sutest::Session &) { loaded(d_Module::top_level(kKey3)); }),
                HasSubstr("loaded A 1\n"));
}

// A module's own test: a code that grants nothing makes the module look at
// its schema's lock class, and a set lock refuses the load there.
TEST_F(AccessLock, AModuleGivenNoGrantTestsItsOwnSchema) {
    EXPECT_THAT(step([](sutest::Session &s) {
                    printf("lock %d\n", d_Module::lock_schema(kKey));
                    commit(s);
                }),
                HasSubstr("lock 1\n"));
    refused([](sutest::Session &) {
        Top_Level_Module &top = d_Module::top_level(kKey);
        fvas::asTmMutexBlock lock;
        if (top.reestablishSchemaP(fvcRead, lock) != 1) _exit(8);
        top.loadClassesWithoutAttributes(nullptr, fvas::fvcUnlockedCode);
    });
}

TEST_F(AccessLock, UncommittedLockReachesNoOtherProcess) {
    EXPECT_THAT(step([](sutest::Session &s) {
                    printf("lock %d\n", d_Module::lock_schema(kKey));
                    if (s.t.abort() != 1) printf("abort failed\n");
                }),
                HasSubstr("lock 1\n"));
    EXPECT_THAT(step([](sutest::Session &) { loaded(d_Module::topLevel()); }),
                HasSubstr("loaded A 1\n"));
}

TEST_F(AccessLock, OlderWordOrderOpensWithEitherOrder) {
    // A lock as an older program stored it: state 52, lower half first.
    EXPECT_THAT(step([](sutest::Session &s) {
                    printf("lock %d\n", d_Module::lock_schema(kKey));
                    ftiSchemaRef schema;
                    ftiClassRef lockClass;
                    if (schema.find("*", fvcUpdate) != 1 ||
                        lockClass.find(fvas::fvcLockFtiClassName, schema, 0, ftiAccessUPDATE) != 1)
                        return;
                    fpiRef<fvObj> ref;
                    unsigned long long k = kKey;
                    d_Module::writeKeyNoReorder(&ref, &k);
                    lockClass.description()->setStateWord(fvas::fvcLockedCode52);
                    lockClass.description()->setStaticData(ref);
                    if (lockClass.save() != 1) return;
                    commit(s);
                    printf("written\n");
                }),
                HasSubstr("lock 1\nwritten\n"));
    refused([](sutest::Session &) { loaded(d_Module::topLevel()); });
    refused([](sutest::Session &) { loaded(d_Module::top_level(kWrong)); });
    EXPECT_THAT(step([](sutest::Session &) { loaded(d_Module::top_level(kKey)); }),
                HasSubstr("loaded A 1\n"));
    EXPECT_THAT(step([](sutest::Session &) { loaded(d_Module::top_level(swapped(kKey))); }),
                HasSubstr("loaded A 1\n"));
    // The first successful lock_schema stores it in the current order.
    EXPECT_THAT(step([](sutest::Session &s) {
                    loaded(d_Module::top_level(kKey));
                    printf("relock %d\n", d_Module::lock_schema(kKey2, swapped(kKey)));
                    commit(s);
                }),
                HasSubstr("relock 1\n"));
    refused([](sutest::Session &) { loaded(d_Module::top_level(swapped(kKey2))); });
    EXPECT_THAT(step([](sutest::Session &) { loaded(d_Module::top_level(kKey2)); }),
                HasSubstr("loaded A 1\n"));
}

}  // namespace
