// Modules: a stored schema loaded into metaobjects by a new process after
// driver processes stored and evolved its classes; look-ups by name and
// number, named modules, the counters, the kernel references and the purge
// of shapes that another process dropped.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "fvas.h"
#include "schema/fti_ext.h"
#include "su_federation.h"
#include "platform/feh.h"
#include "types/ftm.h"

namespace {

using fvas::d_Class;
using fvas::d_Meta_Object;
using fvas::d_Module;
using fvas::Top_Level_Module;
using ::testing::HasSubstr;
using ::testing::Not;

// s/A evolves through three shapes; s/B is its bidirectional partner. The
// two classes named "CDLzzZ" and "CDMfwD" hash to one key. Schema t holds a
// class of its own and a class named like the module "s".
std::string schemaS(const std::string &extraA) {
    return "class s/A\nbase */fvObj\nmember i int32\n" + extraA +
           "assoc toB s/B inverse=toA\n"
           "class s/B\nbase */fvObj\nassoc toA s/A inverse=toB\n"
           "class s/CDLzzZ\nbase */fvObj\nmember x int8\n"
           "class s/CDMfwD\nbase */fvObj\nmember y int16\n";
}
const char kSchemaT[] = "class t/X\nbase */fvObj\nmember x int32\nclass t/s\nbase */fvObj\n";

class Modules : public fvtest::TempDirTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(sutest::makeFederation(dir.path(), schemaS("")));
        boot = dir.file("test.boot");
        ASSERT_EQ(drive(3, schemaS("member j int16\n")), "");
        ASSERT_EQ(drive(3, schemaS("member j int16\nmember k float64\n")), "");
        ASSERT_EQ(drive(1, kSchemaT), "");
    }
    // A driver run of the kind; its output when it failed, else empty.
    std::string drive(int kind, const std::string &text) {
        const std::string file = dir.file("run" + std::to_string(++runs) + ".txt");
        std::ofstream(file) << text;
        const fvtest::ChildResult r = sutest::runProgram(
            {FDBPS_DRIVER_PATH, boot, std::to_string(kind), file, "--nolock"});
        return r.exited && r.exitStatus == 0 ? "" : "driver failed: " + r.out + r.err;
    }
    // body in a new process with a session in mode; what it prints.
    std::string inProcess(fvMode mode, const std::function<void(sutest::Session &)> &body) {
        const fvtest::ChildResult r = fvtest::runInChild([&] {
            // Unbuffered, so that a child that dies shows how far it got.
            setvbuf(stdout, nullptr, _IONBF, 0);
            sutest::Session s(boot, mode);
            body(s);
            fflush(stdout);
            _exit(0);
        });
        EXPECT_TRUE(r.exited && r.exitStatus == 0) << r.out << r.err;
        return r.out;
    }
    std::string boot;
    int runs = 0;
};

// Counts the entries of a module's member table and chain that are a name.
int inTable(const d_Module &m, const char *name) {
    int n = 0;
    for (const auto &e : m.defines())
        if (strcmp(static_cast<d_Meta_Object *>(e.second)->name(), name) == 0) ++n;
    return n;
}
int inChain(const d_Module &m, const char *name) {
    int n = 0;
    for (d_Meta_Object *p = m.first(); p != nullptr; p = p->nextP())
        if (strcmp(p->name(), name) == 0) ++n;
    return n;
}

TEST_F(Modules, LoadingBuildsTheTopLevelModuleWithNamedModulesAndEveryShape) {
    const std::string out = inProcess(fvcRead, [](sutest::Session &) {
        Top_Level_Module &top = d_Module::topLevel();
        printf("cached %d\n", &d_Module::topLevel() == &top);
        for (auto it = top.named_modules_begin(); it != top.named_modules_end(); ++it)
            printf("named %s %u top=%d\n", (*it).name(), (*it).id(), int((*it).is_top_level()));
        printf("top id %u top=%d\n", top.id(), int(top.is_top_level()));
        const d_Module &s = top.resolve_module("s");
        const d_Module &t = top.resolve_module("t");
        printf("s named begin==end %d\n", int(s.named_modules_begin() == s.named_modules_end()));

        // Three shapes of s/A, linked; tables hold every shape number and
        // the type number, the chain and the member table only the newest.
        const d_Class &a = s.resolve_class("A", 0);
        int shapes = 0, inTypes = 0;
        for (const d_Class *c = &a; c != nullptr; c = c->previousShapeP()) {
            ++shapes;
            if (c->previousShapeP() != nullptr && c->previousShapeP()->nextShapeP() != c)
                printf("broken link\n");
            if (&s.findInHashTable(c->shape_number()) == c) ++inTypes;
        }
        printf("A shapes %d in types %d newest %d\n", shapes, inTypes,
               int(a.nextShapeP() == nullptr));
        // The type number is the first shape's: that entry keeps the first
        // shape entered under it.
        const d_Class *first = &a;
        while (first->previousShapeP() != nullptr) first = first->previousShapeP();
        printf("type number first shape %d entry %d\n",
               int(a.type_number() == first->shape_number()),
               int(&s.findInHashTable(a.type_number()) == first));
        printf("A chain %d table %d\n", inChain(s, "A"), inTable(s, "A"));

        // Internal classes: the default schema's kernel classes only.
        const d_Class &obj = top.resolve_class("fvObj", 0);
        printf("fvObj internal %d root %d; A internal %d\n", int(obj.is_internal()),
               int(obj.isRootObj()), int(a.is_internal()));

        // Where names are found.
        printf("A from top %d, from t %d\n", int(&top.resolve_class("A", 0) == &a),
               unsigned(t.resolve_class("A", 0)));
        printf("t/X from s %u\n", unsigned(s.resolve_class("X", 0)));
        printf("s is class %d\n", int(top.resolve("s", 0).is_class()));
        printf("module s %d\n", int(&top.resolve_module("s") == &s));
        const d_Class &c1 = s.resolve_class("CDLzzZ", 0), &c2 = s.resolve_class("CDMfwD", 0);
        printf("same hash %d both %d %d\n",
               int(fvas::asSession::stringHashObj()("CDLzzZ") ==
                   fvas::asSession::stringHashObj()("CDMfwD")),
               int(strcmp(c1.name(), "CDLzzZ") == 0), int(strcmp(c2.name(), "CDMfwD") == 0));

        // Versions: 0 the latest, the existing number, a missing one.
        const unsigned v = a.version_number();
        printf("version 0 %d, existing %d, missing %u\n", int(&s.resolve_class("A", 0) == &a),
               int(v == 0 || &s.resolve_class("A", int(v)) == &a),
               unsigned(s.resolve_class("A", int(v) + 7)));
        // Numbers: a shape of a named module from the top, not from another.
        const d_Class *oldest = &a;
        while (oldest->previousShapeP() != nullptr) oldest = oldest->previousShapeP();
        printf("oldest from top %d from t %u\n",
               int(&top.resolve_type(oldest->shape_number()) == oldest),
               unsigned(t.resolve_type(oldest->shape_number())));
        printf("nulls %u %u %u %u\n", unsigned(top.resolve(nullptr, 0)),
               unsigned(top.resolve_type(nullptr)), unsigned(top.resolve_module(nullptr)),
               unsigned(top.resolve_type(0u)));
        // The partner sees the newest shape of A.
        const d_Class &b = s.resolve_class("B", 0);
        printf("B attributes %u\n", b.number_of_attributes());
    });
    EXPECT_THAT(out, HasSubstr("cached 1\n"));
    EXPECT_THAT(out, HasSubstr("named s 33554448 top=0\n"));
    EXPECT_THAT(out, HasSubstr("named t 33554449 top=0\n"));
    EXPECT_THAT(out, HasSubstr("top id 33554432 top=1\n"));
    EXPECT_THAT(out, HasSubstr("s named begin==end 1\n"));
    EXPECT_THAT(out, HasSubstr("A shapes 3 in types 3 newest 1\n"));
    EXPECT_THAT(out, Not(HasSubstr("broken link")));
    EXPECT_THAT(out, HasSubstr("type number first shape 1 entry 1\n"));
    EXPECT_THAT(out, HasSubstr("A chain 1 table 1\n"));
    EXPECT_THAT(out, HasSubstr("fvObj internal 1 root 1; A internal 0\n"));
    EXPECT_THAT(out, HasSubstr("A from top 1, from t 0\n"));
    EXPECT_THAT(out, HasSubstr("t/X from s 0\n"));
    EXPECT_THAT(out, HasSubstr("s is class 1\n"));
    EXPECT_THAT(out, HasSubstr("module s 1\n"));
    EXPECT_THAT(out, HasSubstr("same hash 1 both 1 1\n"));
    EXPECT_THAT(out, HasSubstr("version 0 1, existing 1, missing 0\n"));
    EXPECT_THAT(out, HasSubstr("oldest from top 1 from t 0\n"));
    EXPECT_THAT(out, HasSubstr("nulls 0 0 0 0\n"));
}

// The schema library README's worked example, as it stands there.
void listSchema(const char *schemaName) {
    using namespace fvas;
    const Top_Level_Module &top = d_Module::topLevel();
    const d_Module &schema = top.resolve_module(schemaName);
    if (unsigned(schema) == 0) return;  // no such schema
    for (auto m = schema.defines_begin(); m != schema.defines_end(); ++m) {
        if (!(*m).is_class()) continue;
        const d_Class &cls = static_cast<const d_Class &>(*m);
        printf("%s (%u bytes, shape %u)\n", cls.name(), cls.dimension(), cls.shape_number());
        for (auto a = cls.defines_attribute_begin(); a != cls.defines_attribute_end(); ++a)
            printf("  %-8s %-20s offset %u\n", (*a).name(), (*a).type_of()->name(), (*a).offset());
    }
}

TEST_F(Modules, TheReadmeExampleListsAStoredSchemasClassesAndAttributes) {
    const std::string out = inProcess(fvcRead, [](sutest::Session &) { listSchema("s"); });
    EXPECT_THAT(out, ::testing::ContainsRegex("^A \\([0-9]+ bytes, shape [0-9]+\\)\n"
                                              "  fvObj .*\n  i +int32 +offset [0-9]+\n"
                                              "  j +int16 .*\n  k +float64 .*\n  toB .*\n"))
        << out;
    EXPECT_THAT(out, HasSubstr("\nB ("));
    EXPECT_THAT(out, HasSubstr("\nCDLzzZ ("));
}

TEST_F(Modules, TheLockClassIsNeverAMetaobject) {
    // Written directly into the default schema, as the schema lock does.
    const fvtest::ChildResult wrote = fvtest::runInChild([&] {
        sutest::Session s(boot, fvcUpdate);
        ftiSchemaRef schema;
        if (schema.find("*", fvcUpdate) != 1) _exit(5);
        ftiClassRef lock;
        if (lock.create(fvas::fvcLockFtiClassName, schema, fvas::fvcLockTypeNumber, 0) != 1)
            _exit(6);
        if (lock.save() != 1 || s.t.commit() != 1) _exit(7);
        _exit(0);
    });
    ASSERT_TRUE(wrote.exited && wrote.exitStatus == 0) << wrote.out << wrote.err;
    const std::string out = inProcess(fvcRead, [](sutest::Session &) {
        Top_Level_Module &top = d_Module::topLevel();
        printf("by name %u by number %u\n", unsigned(top.resolve("__k", 0)),
               unsigned(top.resolve_type(unsigned(fvas::fvcLockTypeNumber))));
    });
    EXPECT_THAT(out, HasSubstr("by name 0 by number 0\n"));
}

TEST_F(Modules, AddModuleRefusesBadNamesAndCountersOnlyGrow) {
    const std::string out = inProcess(fvcUpdate, [](sutest::Session &) {
        Top_Level_Module &top = d_Module::topLevel();
        const size_t named = top.named_modules().size();
        for (const char *name : {"", "s"}) {
            try {
                d_Module::add_module(name, 0);
                printf("added %s\n", name);
            } catch (const fvas::CantAddModule &e) {
                printf("refused '%s' %u\n", name, e.code());
            }
        }
        printf("named unchanged %d\n", int(top.named_modules().size() == named));
        // The critical section was left by the refusals.
        std::atomic<bool> entered(false);
        std::thread other([&] {
            fvas::asTmMutexBlock block;
            entered = true;
        });
        other.join();
        printf("other thread entered %d\n", int(entered.load()));

        d_Module &s = const_cast<d_Module &>(top.resolve_module("s"));
        const unsigned n = s.next_type_number();
        printf("schema bits %u\n", n >> 16);
        printf("same %d\n", s.set_next_type_number(n));
        printf("smaller %d\n", s.set_next_type_number(n - 1));
        printf("unchanged %d\n", int(s.next_type_number() == n));
        printf("larger %d\n", s.set_next_type_number(n + 5));
        printf("now %d\n", int(s.next_type_number() == n + 5));
        const unsigned a = s.next_assoc_number();
        printf("assoc same %d larger %d\n", s.set_next_assoc_number(a),
               s.set_next_assoc_number(a + 3));
        printf("no schema handle %d\n", int(s.schemaRef() == nullptr));

        d_Module &u = d_Module::add_module("u", 0);
        printf("added u %d listed %d found %d\n", int(strcmp(u.name(), "u") == 0),
               int(top.named_modules().size() == named + 1), int(&top.resolve_module("u") == &u));
    });
    EXPECT_THAT(out, HasSubstr("refused '' 15596\n"));
    EXPECT_THAT(out, HasSubstr("refused 's' 15597\n"));
    EXPECT_THAT(out, HasSubstr("named unchanged 1\n"));
    EXPECT_THAT(out, HasSubstr("other thread entered 1\n"));
    EXPECT_THAT(out, HasSubstr("schema bits 16\n"));
    EXPECT_THAT(out, HasSubstr("same 0\nsmaller 0\nunchanged 1\nlarger 1\nnow 1\n"));
    EXPECT_THAT(out, HasSubstr("assoc same 0 larger 1\n"));
    EXPECT_THAT(out, HasSubstr("no schema handle 1\n"));
    EXPECT_THAT(out, HasSubstr("added u 1 listed 1 found 1\n"));
}

TEST_F(Modules, KernelReferencesAreHeldOnlyWhileNeeded) {
    const std::string out = inProcess(fvcRead, [](sutest::Session &) {
        Top_Level_Module &top = d_Module::topLevel();
        const d_Module &sc = top.resolve_module("s");
        d_Module &s = const_cast<d_Module &>(sc);
        // After the load no module holds a schema, no class a class handle.
        printf("loaded: schema %d class %d\n", int(s.schemaRef() == nullptr),
               int(s.resolve_class("A", 0).classRef() == nullptr));
        fvas::asTmMutexBlock lock;
        printf("update on read-only %d schema %d\n", s.reestablishSchemaP(fvcUpdate, lock),
               int(s.schemaRef() == nullptr));
        printf("read %d\n", s.reestablishSchemaP(fvcRead, lock));
        // A shape already known is answered without installing anything.
        ftiClassRef ref;
        if (ref.find("A", *s.schemaRef(), 0, ftiAccessREAD) != 1) _exit(8);
        unsigned count = 0;
        unsigned char added = 7;
        d_Class *found = s.findOrAddShape(ref, count, added);
        printf("known shape %d added %d count %u\n", int(found == &s.resolve_class("A", 0)),
               int(added), count);
        ref.save();
        // The schema guard made over a module drops the module's handle,
        // unless cancelled.
        {
            fvas::asAutoCleanFtiSchema kept(&s);
            kept.cancel();
        }
        printf("kept %d\n", int(s.schemaRef() != nullptr));
        { fvas::asAutoCleanFtiSchema drop(&s); }
        printf("dropped %d\n", int(s.schemaRef() == nullptr));
    });
    EXPECT_THAT(out, HasSubstr("loaded: schema 1 class 1\n"));
    EXPECT_THAT(out, HasSubstr("update on read-only 0 schema 1\n"));
    EXPECT_THAT(out, HasSubstr("read 1\n"));
    EXPECT_THAT(out, HasSubstr("known shape 1 added 7 count 0\n"));
    EXPECT_THAT(out, HasSubstr("kept 1\ndropped 1\n"));
}

// A shape read again takes its old metaobject's place: in the member
// table, among the shapes and in the member chain, whose head and tail move
// with it.
TEST_F(Modules, ReinstallingAClassReplacesItAtTheChainsEnds) {
    const std::string out = inProcess(fvcRead, [](sutest::Session &) {
        Top_Level_Module &top = d_Module::topLevel();
        d_Module &s = const_cast<d_Module &>(top.resolve_module("s"));
        fvas::asTmMutexBlock lock;
        if (s.reestablishSchemaP(fvcRead, lock) != 1) _exit(8);
        for (const char *end : {"head", "tail"}) {
            d_Class *old = static_cast<d_Class *>(end[0] == 'h' ? s.first() : s.lastScopeObjP());
            d_Meta_Object *neighbour = end[0] == 'h' ? old->nextP() : old->prevP();
            const std::string name = old->name();
            d_Class *before = old->previousShapeP();
            auto *ref = new ftiClassRef;
            if (ref->find(name.c_str(), *s.schemaRef(), 0, ftiAccessREAD) != 1) _exit(9);
            d_Class *now = s.reinstallClass(*ref, old);
            const bool atEnd = end[0] == 'h' ? s.first() == now : s.lastScopeObjP() == now;
            const bool linked = end[0] == 'h'
                                    ? neighbour->prevP() == now && now->nextP() == neighbour
                                    : neighbour->nextP() == now && now->prevP() == neighbour;
            printf("%s %s end %d linked %d named %d shapes %d\n", end, name.c_str(), int(atEnd),
                   int(linked), int(&s.resolve_class(name.c_str(), 0) == now),
                   int(now->previousShapeP() == before &&
                       (before == nullptr || before->nextShapeP() == now)));
        }
        s.deleteSchemaP();
    });
    EXPECT_THAT(out, HasSubstr("head A end 1 linked 1 named 1 shapes 1\n"));
    EXPECT_THAT(out, ::testing::ContainsRegex("tail [A-Za-z]+ end 1 linked 1 named 1 shapes 1\n"));
}

// Shapes another process stored after the load are installed on demand: a
// new shape of a known class follows its old newest shape, a new class
// counts as one.
TEST_F(Modules, FindOrAddShapeInstallsShapesStoredAfterTheLoad) {
    const std::string out = inProcess(fvcRead, [&](sutest::Session &session) {
        Top_Level_Module &top = d_Module::topLevel();
        d_Module &s = const_cast<d_Module &>(top.resolve_module("s"));
        const d_Class *oldA = &s.resolve_class("A", 0);
        if (session.t.commit() != 1) _exit(10);
        printf("%s", drive(4, schemaS("member j int16\nmember k float64\nmember l int8\n") +
                                  "class s/N\nbase */fvObj\nmember n int32\n")
                         .c_str());
        if (session.t.start(fvcRead) != 1 || session.fd.open(boot.c_str(), fvcRead) != 1) _exit(11);
        fvas::asTmMutexBlock lock;
        if (s.reestablishSchemaP(fvcRead, lock) != 1) _exit(12);
        unsigned count = 0;
        for (const char *name : {"A", "N"}) {
            ftiClassRef ref;
            if (ref.find(name, *s.schemaRef(), 0, ftiAccessREAD) != 1) _exit(13);
            unsigned char added = 0;
            d_Class *cls = s.findOrAddShape(ref, count, added);
            printf("%s added %d count %u found %d", name, int(added), count,
                   int(cls != nullptr && &s.resolve_class(name, 0) == cls));
            if (cls != nullptr && cls->previousShapeP() != nullptr)
                printf(" follows old %d", int(cls->previousShapeP() == oldA));
            printf("\n");
        }
        s.deleteSchemaP();
    });
    EXPECT_THAT(out, HasSubstr("A added 1 count 0 found 1 follows old 1\n"));
    EXPECT_THAT(out, HasSubstr("N added 1 count 1 found 1\n"));
}

TEST_F(Modules, AThrownLoadLeavesTheCriticalSectionAndCachesNothing) {
    const fvtest::ChildResult r = fvtest::runInChild([&] {
        // The kernel started but no transaction: the default schema cannot
        // be found. The kernel's failure to open the master schema is
        // fatal unless the application's handler carries on, as this one.
        if (fvInit(64, 200, 2000, 0) != 1 || fvNoLock() != 1) _exit(3);
        fehSessionDataGetFunction()->errorHandler = [](fvErrorLevel, const fvError *, const void *,
                                                       const char *) { return 0; };
        try {
            d_Module::topLevel();
            printf("loaded\n");
        } catch (const fvas::asException &e) {
            printf("thrown %u\n", e.code());
        }
        printf("cached %d\n", int(fvas::asSession::root.defaultModuleP() != nullptr));
        std::atomic<bool> entered(false);
        std::thread other([&] {
            fvas::asTmMutexBlock block;
            entered = true;
        });
        for (int i = 0; i < 500 && !entered; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        printf("other thread entered %d\n", int(entered.load()));
        fflush(stdout);
        if (!entered) _exit(9);
        other.join();
        _exit(0);
    });
    ASSERT_TRUE(r.exited && r.exitStatus == 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("thrown 15558\n"));
    EXPECT_THAT(r.out, HasSubstr("cached 0\n"));
    EXPECT_THAT(r.out, HasSubstr("other thread entered 1\n"));
}

// A load that throws once the top-level module is made (a reference to a
// class whose description is gone) caches nothing: the next call loads again
// and throws again instead of answering the freed module.
TEST_F(Modules, ALoadThrownWhileAttachingMembersCachesNoModule) {
    ASSERT_EQ(drive(1, "class s/R\nbase */fvObj\nmember r ref class=s/Fwd\n"), "");
    const fvtest::ChildResult removed = fvtest::runInChild([&] {
        sutest::Session s(boot, fvcUpdate);
        ftiSchemaRef schema;
        ftiClassRef fwd;
        if (schema.find("s", fvcUpdate) != 1 || fwd.find("Fwd", schema, 0, ftiAccessUPDATE) != 1)
            _exit(5);
        if (ftiExt::removeFromTMI(fwd) != 1 || s.t.commit() != 1) _exit(6);
        _exit(0);
    });
    ASSERT_TRUE(removed.exited && removed.exitStatus == 0) << removed.out << removed.err;
    const std::string out = inProcess(fvcRead, [](sutest::Session &) {
        for (int call = 1; call <= 2; ++call) {
            try {
                d_Module::topLevel();
                printf("call %d loaded\n", call);
            } catch (const fvas::asException &e) {
                printf("call %d thrown %u cached %d\n", call, e.code(),
                       int(fvas::asSession::root.defaultModuleP() != nullptr));
            }
        }
    });
    EXPECT_THAT(out, ::testing::ContainsRegex("call 1 thrown [0-9]+ cached 0\ncall 2 thrown "
                                              "[0-9]+ cached 0\n"));
}

TEST_F(Modules, DeletingPurgedShapesWithNoShapesLeftDestroysEveryClassAndKeepsOtherTypes) {
    const std::string out = inProcess(fvcRead, [](sutest::Session &) {
        Top_Level_Module &top = d_Module::topLevel();
        d_Module &s = const_cast<d_Module &>(top.resolve_module("s"));
        int typesBefore = 0;
        for (d_Meta_Object *m = top.first(); m != nullptr; m = m->nextP())
            if (m->is_type() && !m->is_class()) ++typesBefore;
        fvas::asTmMutexBlock lock;
        fvas::linkedLong *none = nullptr;
        printf("deleted %d\n", s.deletePurgedShapes(none, lock));
        int classes = 0;
        for (d_Meta_Object *m = s.first(); m != nullptr; m = m->nextP()) classes += m->is_class();
        int typesAfter = 0;
        for (d_Meta_Object *m = top.first(); m != nullptr; m = m->nextP())
            if (m->is_type() && !m->is_class()) ++typesAfter;
        printf("classes %d table %zu types %zu A %u other types kept %d (%d)\n", classes,
               s.defines().size(), s.types().size(), unsigned(top.resolve_class("A", 0)),
               int(typesAfter == typesBefore), typesBefore);
    });
    EXPECT_THAT(out, HasSubstr("deleted 1\n"));
    EXPECT_THAT(out, HasSubstr("classes 0 table 0 types 0 A 0 other types kept 1"));
}

TEST_F(Modules, PurgeActiveSchemaDropsTheShapesAnotherProcessPurged) {
    const std::string out = inProcess(fvcRead, [&](sutest::Session &session) {
        Top_Level_Module &top = d_Module::topLevel();
        const d_Module &s = top.resolve_module("s");
        const d_Class &a = s.resolve_class("A", 0);
        const unsigned newest = a.shape_number();
        const unsigned oldest = a.previousShapeP()->previousShapeP()->shape_number();
        printf("before %zu shapes\n", s.types().size());
        // Another process purges the old shapes between two transactions.
        if (session.t.commit() != 1) _exit(10);
        const fvtest::ChildResult purged = sutest::runProgram({FASEV_PURGE_PATH, boot});
        printf("purged %d\n", int(purged.exited && purged.exitStatus == 0));
        if (session.t.start(fvcRead) != 1 || session.fd.open(boot.c_str(), fvcRead) != 1) _exit(11);
        // Until this process learns of the purge, nothing goes.
        const int unflagged = d_Module::purgeActiveSchema();
        printf("unflagged %d oldest kept %d\n", unflagged,
               int(unsigned(s.findInHashTable(oldest)) != 0));
        // The kernel's purge flag is per process: raised here as the
        // kernel would after its own purge.
        set_ftm_schema_was_purged(1);
        const int result = d_Module::purgeActiveSchema();
        printf("result %d flag %d\n", result, ftm_schema_was_purged());
        printf("newest kept %d oldest gone %u previous %d\n", int(&s.findInHashTable(newest) == &a),
               unsigned(s.findInHashTable(oldest)), int(a.previousShapeP() == nullptr));
    });
    EXPECT_THAT(out, HasSubstr("purged 1\n"));
    EXPECT_THAT(out, HasSubstr("unflagged 1 oldest kept 1\n"));
    EXPECT_THAT(out, HasSubstr("result 1 flag 0\n"));
    EXPECT_THAT(out, HasSubstr("newest kept 1 oldest gone 0 previous 1\n"));
}

// The back end's non-error texts reach the handler set on the modules; a
// null handler drops them.
TEST(ModuleEvolutionHandler, ReceivesTheBackEndsMessagesUntilRemoved) {
    static std::string got;
    got.clear();
    d_Module::set_evolution_message_handler([](const char *text) { got += text; });
    EXPECT_NE(d_Module::evolution_message_handler(), nullptr);
    fvas::asSession::fdbps_error_reporter(0, nullptr, "a class was added");
    d_Module::set_evolution_message_handler(nullptr);
    EXPECT_EQ(d_Module::evolution_message_handler(), nullptr);
    fvas::asSession::fdbps_error_reporter(0, nullptr, "dropped");
    EXPECT_EQ(got, "a class was added");
}

}  // namespace
