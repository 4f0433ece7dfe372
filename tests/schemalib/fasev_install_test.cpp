// Installing the shapes that a schema change made into a loaded module:
// a process loads the schema and proposes classes, a driver process makes
// the stored classes, and the first process installs and links them the
// way an activation does after the back end ran.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <fstream>
#include <functional>
#include <string>

#include "fvas.h"
#include "fvtest.h"
#include "schema/fti_search.h"
#include "su_federation.h"

namespace {

using namespace fvas;
using ::testing::HasSubstr;

// Only C is stored at the start, so E, F and G are new to the federation while C already has a
// shape that can evolve.
const char kStored[] = "class s/C\nbase */fvObj\nmember i int32\n";

// Test bodies run in a child process, where a failed expectation would not reach the parent. They
// print their findings instead, and the parent matches the text; a step that cannot go on leaves
// with its own exit code, 10 to 14.
class Installing : public fvtest::TempDirTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(sutest::makeFederation(dir.path(), kStored));
        boot = dir.file("test.boot");
    }
    std::string inProcess(const std::function<void(sutest::Session &)> &body) {
        const fvtest::ChildResult r = fvtest::runInChild([&] {
            // _exit does not flush stdio, so buffered output would be lost at the end of the body
            // or at any early exit.
            setvbuf(stdout, nullptr, _IONBF, 0);
            sutest::Session s(boot, fvcUpdate);
            body(s);
            _exit(0);
        });
        EXPECT_TRUE(r.exited && r.exitStatus == 0) << r.out << r.err;
        return r.out;
    }
    // Ends the session's transaction, lets a driver run of the kind store
    // the text, and starts a new transaction that sees it.
    void driveBetween(sutest::Session &s, int kind, const std::string &text) {
        // The driver is a separate process and sees only committed data. The proposals are objects
        // of this process, and the tests go on using their pointers after this call.
        if (s.t.commit() != 1) _exit(10);
        const std::string file = dir.file("run" + std::to_string(++runs) + ".txt");
        // The temporary stream is closed at the end of this statement, so the text is complete on
        // disk before the driver reads it.
        std::ofstream(file) << text;
        const fvtest::ChildResult r = sutest::runProgram(
            {FDBPS_DRIVER_PATH, boot, std::to_string(kind), file, "--nolock"});
        if (!(r.exited && r.exitStatus == 0)) {
            // Printed to stdout because inProcess adds the child's output to its failure message.
            printf("driver failed: %s%s\n", r.out.c_str(), r.err.c_str());
            _exit(11);
        }
        // The open runs only if the transaction started, and the federation handle is opened again
        // for the new transaction.
        if (s.t.start(fvcUpdate) != 1 || s.fd.open(boot.c_str(), fvcUpdate) != 1) _exit(12);
    }
    static d_Module &moduleS() {
        return const_cast<d_Module &>(d_Module::topLevel().resolve_module("s"));
    }
    // Position of the named class in the module's member chain, -1 when
    // absent; how many times it is there.
    static int chainPosition(const d_Module &m, const char *name, int *times) {
        // The walk goes on after the first match to count duplicates: for a chain C, F, E, F the
        // name F gives position 1 and times 2. Members without a name are skipped, as strcmp must
        // not get a null pointer.
        int at = -1, i = 0;
        *times = 0;
        for (d_Meta_Object *p = m.first(); p != nullptr; p = p->nextP(), ++i)
            if (p->name() != nullptr && strcmp(p->name(), name) == 0) {
                if (at < 0) at = i;
                ++*times;
            }
        return at;
    }
    std::string boot;
    int runs = 0;
};

// Proposing E first makes the order meaningful: installing in plain proposal order would put E
// ahead of the F it embeds and the G it derives from.
TEST_F(Installing, AnEmbeddedProposalListedLaterIsInstalledFirstAndOnce) {
    const std::string out = inProcess([&](sutest::Session &s) {
        d_Module &m = moduleS();
        // E embeds F and derives from G; all three are proposed, E first.
        Proposed_Class *e = m.propose_new_class("E");
        e->add_embedded_class_attribute(-1, d_PUBLIC, "f", 1, "F");
        e->add_base_class(-1, d_PUBLIC, "G");
        Proposed_Class *f = m.propose_new_class("F");
        Proposed_Class *g = m.propose_new_class("G");
        driveBetween(s, 1,
                     "class s/F\nmember x int32\n"
                     "class s/G\nbase */fvObj\nmember y int16\n"
                     "class s/E\nbase s/G\nmember f embedded class=s/F\n");
        asTmMutexBlock lock;
        // The schema handle comes first, then the class handles, then the new shapes; all of it
        // runs under the one lock block, which lasts to the end of the body.
        if (m.reestablishSchemaP(fvcRead, lock) != 1) _exit(13);
        m.reestablishFtiClasses(lock);
        unsigned count = 0;
        m.populateClassTables(count);
        printf("count %u activated %d %d %d\n", count, e->isActivated(), f->isActivated(),
               g->isActivated());
        int te = 0, tf = 0, tg = 0;
        const int pe = chainPosition(m, "E", &te), pf = chainPosition(m, "F", &tf),
                  pg = chainPosition(m, "G", &tg);
        // An absent class has position -1, which is less than any real position, so the check for
        // >= 0 keeps a missing F or G from passing as installed earlier.
        printf("F before E %d, G before E %d, once %d %d %d\n", int(pf >= 0 && pf < pe),
               int(pg >= 0 && pg < pe), te, tf, tg);
        // Addresses are compared: name lookup must give the very shape object that the proposal
        // points to.
        printf("current shapes %d %d %d\n", int(&m.resolve_class("E", 0) == e->currentShapeP()),
               int(&m.resolve_class("F", 0) == f->currentShapeP()),
               int(&m.resolve_class("G", 0) == g->currentShapeP()));
        // A second run over the set installs nothing more.
        m.populateClassTables(count);
        // count is not reset and still holds 3, so another installation would show as a larger
        // number, and a second F in the chain as a value above 1.
        chainPosition(m, "F", &tf);
        printf("again count %u F %d\n", count, tf);
        m.relinkRuntimeTables();
        const d_Class &ec = m.resolve_class("E", 0);
        // The expected 2 is one more than the single member f that the text gives E. The list is
        // tested for being empty before its first entry is dereferenced.
        printf("E attributes %u derives from G %d\n", ec.number_of_attributes(),
               int(ec.base_class_list_begin() != ec.base_class_list_end() &&
                   &(*ec.base_class_list_begin()).derives_from() == &m.resolve_class("G", 0)));
        m.clearFtiClasses();
        m.deleteSchemaP();
    });
    EXPECT_THAT(out, HasSubstr("count 3 activated 1 1 1\n"));
    EXPECT_THAT(out, HasSubstr("F before E 1, G before E 1, once 1 1 1\n"));
    EXPECT_THAT(out, HasSubstr("current shapes 1 1 1\n"));
    EXPECT_THAT(out, HasSubstr("again count 3 F 1\n"));
    EXPECT_THAT(out, HasSubstr("E attributes 2 derives from G 1\n"));
}

// Covers evolving a stored class, then checks each clean-up guard twice: cancelled, it must leave
// its state alone; uncancelled, it must clear that state when its block ends.
TEST_F(Installing, ANewShapeFollowsTheOldOneWithoutCountingAndTheGuardsFinish) {
    const std::string out = inProcess([&](sutest::Session &s) {
        d_Module &m = moduleS();
        // The old shape and its attribute count are taken before the change, since the name C
        // resolves to the new shape afterwards.
        d_Class *old = const_cast<d_Class *>(&m.resolve_class("C", 0));
        const unsigned oldAttributes = old->number_of_attributes();
        Proposed_Class *c = m.propose_evolved_class("C");
        driveBetween(s, 3, "class s/C\nbase */fvObj\nmember i int32\nmember j int16\n");
        asTmMutexBlock lock;
        if (m.reestablishSchemaPRecursive(fvcRead, 0, lock, "test") != 1) _exit(13);
        m.reestablishFtiClassesRecursive(0, lock, "test");
        // Read before the new shape is installed, when the reestablished class handle is still
        // expected on the old one.
        printf("handle on previous %d\n", int(old->classRef() != nullptr));
        // count stays 0 here, unlike the 3 for the new classes of the other test, so the
        // installation itself has to be shown through the shape pointers below.
        unsigned count = 0;
        m.populateClassTablesRecursive(count, 0);
        const d_Class *now = c->currentShapeP();
        printf("count %u new shape %d after old %d latest %d\n", count,
               int(now != nullptr && now != old),
               int(now != nullptr && now->previousShapeP() == old),
               int(&m.resolve_class("C", 0) == now));
        m.relinkRuntimeTablesRecursive(0);
        printf("one attribute more %d\n", int(now->number_of_attributes() == oldAttributes + 1));
        printf("j %d\n", unsigned(now->resolve_attribute("j")) != 0);

        // The guards that end an activation: a cancelled one does nothing.
        {
            // The member lookup comes first so that the cache has an entry; with an empty cache, a
            // cancelled guard could not be told from one that had emptied it.
            ftiClassRef ref;
            if (ref.find("C", *m.schemaRef(), 0, ftiAccessREAD) != 1) _exit(14);
            ref.memberDesc("j");
        }
        {
            asAutoCleanFtiMemberCache kept;
            kept.cancel();
        }
        printf("member cache kept %d\n", int(ftiMemberCacheHead() != nullptr));
        { asAutoCleanFtiMemberCache emptied; }
        printf("member cache emptied %d\n", int(ftiMemberCacheHead() == nullptr));
        {
            asAutoCleanClearFtiClasses kept(&m, 0);
            kept.cancel();
        }
        printf("kept handle %d\n", int(now->classRef() != nullptr));
        { asAutoCleanClearFtiClasses dropped(&m, 0); }
        printf("dropped handle %d\n", int(now->classRef() == nullptr));
        // A nonzero state is set first, so that the 0 printed at the end shows the uncancelled
        // guard reset it along with removing the proposals.
        asSession::root.set_fdbpsState(fdbps_state(1));
        {
            asAutoCleanEvolState kept(&m, 0);
            kept.cancel();
        }
        printf("proposals kept %d\n", int(m.proposed_classes_begin() != m.proposed_classes_end()));
        { asAutoCleanEvolState cleared(&m, 0); }
        printf("proposals cleared %d state %d\n",
               int(m.proposed_classes_begin() == m.proposed_classes_end()),
               int(asSession::root.fdbpsState()));
        m.deleteSchemaPRecursive(0, "test");
    });
    EXPECT_THAT(out, HasSubstr("handle on previous 1\n"));
    EXPECT_THAT(out, HasSubstr("count 0 new shape 1 after old 1 latest 1\n"));
    EXPECT_THAT(out, HasSubstr("one attribute more 1\n"));
    EXPECT_THAT(out, HasSubstr("j 1\n"));
    // Both lines are matched as one string, so they must follow each other directly and in this
    // order.
    EXPECT_THAT(out, HasSubstr("member cache kept 1\nmember cache emptied 1\n"));
    EXPECT_THAT(out, HasSubstr("kept handle 1\ndropped handle 1\n"));
    EXPECT_THAT(out, HasSubstr("proposals kept 1\nproposals cleared 1 state 0\n"));
}

}  // namespace
