// Activating proposals: classes defined and changed at run time through
// the metaobject library, stored by the schema evolution back end and read
// by new processes, each step in a child process of its own over a scratch
// federation (driver runs store the classes a test starts from).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "faulty_files.h"
#include "fdbps_model.h"
#include "fvas.h"
#include "index/fim_session.h"
#include "objects/fom_tran.h"
#include "su_federation.h"
#include "transactions/fsm_lock.h"

namespace {

using namespace fvas;
using ::testing::HasSubstr;
using ::testing::Not;

// The numbers the end-to-end run asks for (activated_items.cpp reads them).
constexpr unsigned kPType = (16u << 16) | 200u;
// Equals 1048777, one more than kPType. The end-to-end test expects both numbers in decimal in its
// output.
constexpr unsigned kQType = (16u << 16) | 201u;
// One association number shared by both ends of the relationship, P::q and Q::ps.
constexpr unsigned kAssoc = (16u << 16) | 210u;

// Schema "s" (16) with C (an int32) related to E: C::e to-one, E::cs
// to-many.
const char kStored[] = R"(class s/C
base */fvObj
member i int32
assoc e s/E inverse=cs inversemany
class s/E
base */fvObj
member k int32
assoc cs s/C inverse=e many
class shop/Maker
base */fvObj
member id int32
)";

// Filled by the message handler inside a child process. The test process never sees these entries,
// so a child has to print them for a test to check them.
std::vector<std::string> g_messages;
void keepMessage(const char *text) { g_messages.push_back(text); }

// The lookup returns a const module, but proposing and activating change it, hence the cast.
d_Module &schemaS() { return const_cast<d_Module &>(d_Module::topLevel().resolve_module("s")); }

// The modules that still hold a schema reference (none between operations).
unsigned schemaRefsHeld() {
    // Counts the top level module as 0 or 1 and adds one for each named module with a reference,
    // so 0 means that an operation has let go of all of them.
    Top_Level_Module &top = d_Module::topLevel();
    unsigned held = top.schemaRef() != nullptr;
    for (auto &m : top.named_modules()) held += m.elementP()->schemaRef() != nullptr;
    return held;
}

// Narrows the position to the unsigned that the get, set and get_relationship calls here are
// given.
unsigned at(const Class_Object &o, const char *name) {
    return static_cast<unsigned>(o.position_in_class(name));
}

class Activation : public fvtest::TempDirTest {
protected:
    // The federation is made afresh for each test with the classes of kStored, so tests may evolve
    // them without affecting one another. A fatal failure while making it ends the set-up before
    // boot is set.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(sutest::makeFederation(dir.path(), kStored));
        boot = dir.file("test.boot");
    }

    // body in a child with a session in mode (locking off); its output.
    // The body's result is the exit status; 0 commits the session's
    // transaction when it is active (9 when that fails).
    // With faultyFiles the session's files are opened under
    // ScopedFaultyLocalFiles (whose syncs the body may make fail).
    fvtest::ChildResult inChild(fvMode mode, const std::function<int(sutest::Session &)> &body,
                                bool faultyFiles = false) {
        // Everything below runs in the child, which always leaves through _exit. Destructors of
        // the session and of the fault scope therefore do not run, and whatever must reach the
        // disk has to be committed before that.
        return fvtest::runInChild([&] {
            // Unbuffered output keeps what the body printed even if the child dies before the
            // fflush at the end.
            setvbuf(stdout, nullptr, _IONBF, 0);
            std::unique_ptr<fvtest::ScopedFaultyLocalFiles> faults;
            // Has to exist before the session is constructed, because only files opened under it
            // can be made to fail later.
            if (faultyFiles) faults.reset(new fvtest::ScopedFaultyLocalFiles);
            sutest::Session s(boot, mode);
            d_Module::set_evolution_message_handler(keepMessage);
            // Starts as a failure, so only a body that returns 0 can make the child succeed.
            int status = 1;
            try {
                status = body(s);
            } catch (asException &e) {
                // An exception the body lets through becomes status 8 with its code printed, which
                // keeps it apart from the small numbers the bodies return for their own failures.
                printf("uncaught %u %s\n", e.code(), static_cast<const char *>(e));
                status = 8;
            }
            // A body that ended or aborted its transaction itself is left alone here. A body that
            // returns nonzero gets no commit, so its uncommitted changes are dropped.
            if (status == 0 && s.t.isActive() && s.t.commit() != 1) status = 9;
            if (status != 0)
                for (const std::string &text : g_messages) printf("message %s\n", text.c_str());
            fflush(stdout);
            _exit(status);
        });
    }

    // A new process's view of class name in schema "s": its shape number
    // and attribute names, or "none".
    std::string storedView(const char *name) {
        // Uses a child so that the answer comes from the stored schema and not from proposals or
        // classes held in another process's memory.
        const fvtest::ChildResult r = inChild(fvcRead, [&](sutest::Session &) {
            const d_Class &c = schemaS().resolve_class(name, 0);
            // A class that was not found converts to 0, which is how a missing class is told from
            // a stored one without an exception.
            if (unsigned(c) == 0) {
                printf("none\n");
                return 0;
            }
            printf("shape %u:", c.shape_number());
            // Relationships are listed among the attributes: the evolved C shows as " i e n",
            // where e is its relationship to E.
            for (auto a = c.defines_attribute_begin(); a != c.defines_attribute_end(); ++a)
                printf(" %s", (*a).name());
            printf("\n");
            return 0;
        });
        // EXPECT and not ASSERT, because ASSERT can only be used in functions that return void.
        EXPECT_TRUE(r.exited && r.exitStatus == 0) << r.out << r.err;
        return r.out;
    }

    std::string boot;
};

// Proposes P (an int32 x and a to-one q) and Q (the to-many inverse ps).
void proposePQ(d_Module &s) {
    // P names Q before Q is proposed, so the name cannot be resolved yet at this point. Both
    // proposals must be present by the time the set is activated.
    Proposed_Class *p = s.propose_new_class("P", kPType);
    p->add_base_class(-1, d_PUBLIC, "fvObj");
    p->add_basic_attribute(-1, d_PUBLIC, "x", 1, fvNumberType(fvbInt32));
    // The two ends mirror each other. Here the third number is 0 (to-one) and the 1 after "ps"
    // says that the inverse is to-many; in Q the third number is 1 and the one after "q" is 0.
    p->add_bidirectional_relationship(-1, d_PUBLIC, "q", "Q", 0, 0, 0, 0, 0, 0, "ps", 1, kAssoc);
    Proposed_Class *q = s.propose_new_class("Q", kQType);
    q->add_base_class(-1, d_PUBLIC, "fvObj");
    q->add_bidirectional_relationship(-1, d_PUBLIC, "ps", "P", 0, 0, 1, 0, 0, 0, "q", 0, kAssoc);
}

// ---- The worked example of the schema library's README, verbatim ----

// Inside a transaction on the federation open for update; the schema
// "shop" is stored. The references of the objects made go to gears.
int defineAndStore(fvTrans &trans, fpiHandle<fvFDObj> &fd, std::vector<fpiRef<fvObj>> &gears) {
    using namespace fvas;
    // Returns 1 when the class was activated and the gears were made, else 0. It does not commit:
    // the objects become lasting only when the caller commits the transaction.
    d_Module &shop = const_cast<d_Module &>(d_Module::topLevel().resolve_module("shop"));
    // No type number is passed here, unlike in proposePQ, so nothing in this example may depend on
    // which number the class gets.
    Proposed_Class *gear = shop.propose_new_class("Gear");
    gear->add_base_class(-1, d_PUBLIC, "fvObj");
    gear->add_basic_attribute(-1, d_PUBLIC, "number", 1, fvNumberType(fvbInt32));
    gear->add_basic_attribute(-1, d_PUBLIC, "weight", 1, fvNumberType(fvbFloat64));
    // The class refers to itself by name while it is still only a proposal.
    gear->add_unidirectional_relationship(-1, d_PUBLIC, "next", "Gear", 0, 0, 0, 0, 0, 0);
    // With -1, -2 and -1 the restarted transaction keeps the caller's open mode, lock wait and
    // index mode; the end-to-end and MROW tests check this.
    if (shop.activate_proposals(trans, fd, fvMode(-1), -2, fvIndexMode(-1), 1) != 1)
        return 0;  // refused: the reason went to the evolution message handler

    // The transaction is active again and Gear is a class of the module.
    const d_Class &cls = shop.resolve_class("Gear", 0);
    const fpiHandle<fvObj> near(fvId{1, 0, 0, 0});
    // Makes number 1, 2, 3 with weight 0, 0.5, 1. Members are found by name through
    // position_in_class, since there is no generated class to give them.
    for (int k = 0; k < 3; ++k) {
        Class_Object o = Class_Object::new_persistent_object(cls, near);
        o.set(unsigned(o.position_in_class("number")), Numeric_Value((long long)k + 1, fvbInt32));
        o.set(unsigned(o.position_in_class("weight")), Numeric_Value(0.5 * k, fvbFloat64));
        // The first gear has nothing to refer to. Each later one refers to the gear made just
        // before it, so the chain runs 3 to 2 to 1.
        if (!gears.empty())
            o.get_relationship(unsigned(o.position_in_class("next")))
                .set(fpiHandle<fvObj>(gears.back().id));
        // Appended only after the link is set. Were it done earlier, back() would be the new gear
        // itself and it would refer to itself.
        gears.push_back(static_cast<fpiRef<fvObj>>(o));
    }
    return 1;
}

// Another process, after the commit: the objects read back reflectively.
void printGears(const std::vector<fpiRef<fvObj>> &gears) {
    using namespace fvas;
    // Works from references alone: type name, values and relationship are all found through the
    // stored class.
    for (const fpiRef<fvObj> &ref : gears) {
        Class_Object o{ref};
        // For gear 1 the relationship was never set, so exist() is false and the suffix is left
        // out of its line.
        Relationship_Object next = o.get_relationship(unsigned(o.position_in_class("next")));
        printf("%s %d weighs %g%s\n", o.type_of().name(),
               int(o.get(unsigned(o.position_in_class("number")))),
               double(o.get(unsigned(o.position_in_class("weight")))),
               next.exist() ? ", has a next gear" : "");
    }
}

// ---- End of the example ----

TEST_F(Activation, TheReadmeExampleDefinesAClassAndStoresObjectsWithoutGeneratedCode) {
    // Object ids cross from the writing to the reading process as text, since nothing in memory
    // outlives the first child.
    const std::string refs = dir.file("refs.txt");
    const fvtest::ChildResult stored = inChild(fvcUpdate, [&](sutest::Session &s) {
        std::vector<fpiRef<fvObj>> gears;
        // A refused activation gives status 2, which also makes inChild print the messages with
        // the reason.
        if (defineAndStore(s.t, s.fd, gears) != 1) return 2;
        std::ofstream out(refs);
        for (const fpiRef<fvObj> &r : gears)
            out << r.id.db << ' ' << r.id.oc << ' ' << r.id.page << ' ' << r.id.slot << '\n';
        return out ? 0 : 3;
    });
    ASSERT_TRUE(stored.exited && stored.exitStatus == 0) << stored.out << stored.err;
    const fvtest::ChildResult printed = inChild(fvcRead, [&](sutest::Session &) {
        std::ifstream in(refs);
        std::vector<fpiRef<fvObj>> gears;
        unsigned db, oc, page, slot;
        // Ends when fewer than four numbers are left, so the line break after the last id does not
        // produce an extra reference.
        while (in >> db >> oc >> page >> slot)
            gears.push_back(
                fpiRef<fvObj>(fvId{uint16_t(db), uint16_t(oc), uint16_t(page), uint16_t(slot)}));
        printGears(gears);
        return 0;
    });
    ASSERT_TRUE(printed.exited && printed.exitStatus == 0) << printed.out << printed.err;
    // Compares the whole output, so an extra object, another order or a link on the first gear
    // would fail as well.
    EXPECT_EQ(printed.out,
              "Gear 1 weighs 0\n"
              "Gear 2 weighs 0.5, has a next gear\n"
              "Gear 3 weighs 1, has a next gear\n");
}

// Runs in two steps: this process defines P and Q and stores five linked pairs, then a separate
// program built with classes for the same type numbers reads them by the ids in the file.
TEST_F(Activation, ClassesDefinedAtRunTimeHoldObjectsThatGeneratedClassesRead) {
    const std::string ids = dir.file("ids.txt");
    const fvtest::ChildResult made = inChild(fvcUpdate, [&](sutest::Session &s) {
        d_Module &m = schemaS();
        proposePQ(m);
        // Taken before the activation, which ends and restarts the transaction, to compare the
        // settings of the restarted one with them.
        const int wait = fsmLockReqCtrl(), index = fimGetIndexMode();
        const int mrow = fomGetTransMROWMode();
        const int result = m.activate_proposals(s.t, s.fd, fvMode(-1), -2, fvIndexMode(-1), 1);
        // The wait and index fields are printed as 1 when unchanged, not as the modes themselves.
        // The mrow field is the mode itself, or -1 if it changed. The last field is 0 once the
        // module has no proposals left.
        printf("result %d active %d mrow %d wait %d index %d open %u proposals %d\n", result,
               int(s.t.isActive()), fomGetTransMROWMode() == mrow ? mrow : -1,
               int(fsmLockReqCtrl() == wait), int(fimGetIndexMode() == index),
               unsigned(fomGetTransOpenMode()),
               int(m.proposed_classes_begin() != m.proposed_classes_end()));
        // Looked up after the activation, when the proposals have become classes of the module. A
        // class that is missing converts to 0 and ends the body below, before any object is made.
        const d_Class &p = m.resolve_class("P", 0);
        const d_Class &q = m.resolve_class("Q", 0);
        printf("P %u x %u q %u Q %u ps %u\n", unsigned(p), unsigned(p.resolve_attribute("x")) != 0,
               unsigned(p.resolve_attribute("q")) != 0, unsigned(q),
               unsigned(q.resolve_attribute("ps")) != 0);
        if (result != 1 || unsigned(p) == 0 || unsigned(q) == 0) return 1;

        const fpiHandle<fvObj> near(fvId{1, 0, 0, 0});
        std::ofstream out(ids);
        for (unsigned k = 0; k < 5; ++k) {
            Class_Object po = Class_Object::new_persistent_object(p, near);
            Class_Object qo = Class_Object::new_persistent_object(q, near);
            // Gives x the values 1, 11, 21, 31 and 41.
            po.set(at(po, "x"), Numeric_Value((long long)(10 * k + 1), fvbInt32));
            const fpiRef<fvObj> qref = static_cast<fpiRef<fvObj>>(qo);
            // Only the to-one end is set by this code; the ps end of Q is not written explicitly.
            if (po.get_relationship(at(po, "q")).set(fpiHandle<fvObj>(qref.id)) != 1) return 2;
            // Each line holds eight numbers, the id of the P object followed by the id of its Q
            // object, so the reader must take them in pairs.
            for (const fpiRef<fvObj> &r : {static_cast<fpiRef<fvObj>>(po), qref})
                out << r.id.db << ' ' << r.id.oc << ' ' << r.id.page << ' ' << r.id.slot << ' ';
            out << '\n';
        }
        return out ? 0 : 3;
    });
    ASSERT_TRUE(made.exited && made.exitStatus == 0) << made.out << made.err;
    EXPECT_THAT(made.out,
                HasSubstr("result 1 active 1 mrow 2 wait 1 index 1 open 2 proposals 0\n"));
    // 1048776 is (16 << 16) + 200 and 1048777 is (16 << 16) + 201, so this shows that the
    // requested type numbers were really given.
    EXPECT_THAT(made.out, HasSubstr("P 1048776 x 1 q 1 Q 1048777 ps 1\n"));

    // Reached only if the first child committed, because inChild reports status 0 only after a
    // successful commit.
    const fvtest::ChildResult read = sutest::runProgram({ACTIVATED_ITEMS_PATH, boot, ids});
    EXPECT_TRUE(read.exited && read.exitStatus == 0) << read.out << read.err;
    EXPECT_THAT(read.out, HasSubstr("read 5 pairs, 0 mismatches"));
}

TEST_F(Activation, EvolvingAStoredClassGivesOldObjectsTheDefaultAndLeavesNoTransaction) {
    const std::string ids = dir.file("ids.txt");
    // The objects must be stored and committed before the class changes, so that they exist in the
    // old shape when they are read at the end.
    const fvtest::ChildResult stored = inChild(fvcUpdate, [&](sutest::Session &) {
        const d_Class &c = schemaS().resolve_class("C", 0);
        const fpiHandle<fvObj> near(fvId{1, 0, 0, 0});
        std::ofstream out(ids);
        for (unsigned k = 0; k < 3; ++k) {
            Class_Object o = Class_Object::new_persistent_object(c, near);
            o.set(at(o, "i"), Numeric_Value((long long)k, fvbInt32));
            const fpiRef<fvObj> r = static_cast<fpiRef<fvObj>>(o);
            out << r.id.db << ' ' << r.id.oc << ' ' << r.id.page << ' ' << r.id.slot << '\n';
        }
        return out ? 0 : 3;
    });
    ASSERT_TRUE(stored.exited && stored.exitStatus == 0) << stored.out << stored.err;
    // Taken between storing and evolving, as the value the later view must differ from.
    const std::string before = storedView("C");

    // Activated without an active transaction: none is active after.
    const fvtest::ChildResult evolved = inChild(fvcUpdate, [&](sutest::Session &s) {
        d_Module &m = schemaS();
        // This reference is used again after the activation, both for its shape number and for its
        // address.
        const d_Class &old = m.resolve_class("C", 0);
        Proposed_Class *c = m.propose_evolved_class("C");
        // The trailing 5 is the default, which the objects stored earlier must show for the member
        // they were stored without.
        c->add_basic_attribute(-1, d_PUBLIC, "n", 1, fvIntegerType(fvbInt32), 5);
        // Ends the session's transaction on purpose, so that the activation starts without an
        // active one. The handle s.fd is still passed to it.
        if (s.t.commit() != 1) return 2;
        const int result = m.activate_proposals(s.t, s.fd, fvMode(-1), -2, fvIndexMode(-1), 1);
        const d_Class &now = m.resolve_class("C", 0);
        // "linked" compares addresses: the new class must point back to the very object that
        // described the class before, not to a second description of the same shape.
        printf("result %d active %d new shape %d linked %d\n", result, int(s.t.isActive()),
               int(now.shape_number() != old.shape_number()), int(&now.previous_shape() == &old));
        return 0;
    });
    ASSERT_TRUE(evolved.exited && evolved.exitStatus == 0) << evolved.out << evolved.err;
    EXPECT_THAT(evolved.out, HasSubstr("result 1 active 0 new shape 1 linked 1\n"));
    const std::string after = storedView("C");
    EXPECT_NE(after, before);
    // The new attribute comes after the existing i and e, so adding at position -1 appended it.
    EXPECT_THAT(after, HasSubstr(" i e n\n"));

    const fvtest::ChildResult read = inChild(fvcRead, [&](sutest::Session &) {
        std::ifstream in(ids);
        unsigned db, oc, page, slot, k = 0;
        while (in >> db >> oc >> page >> slot) {
            // The object was stored without n, so its position has to come from the object's
            // current class and not from the shape it was written in.
            Class_Object o{
                fpiRef<fvObj>(fvId{uint16_t(db), uint16_t(oc), uint16_t(page), uint16_t(slot)})};
            printf("%u: i %d n %d\n", k++, int(o.get(at(o, "i"))), int(o.get(at(o, "n"))));
        }
        return 0;
    });
    ASSERT_TRUE(read.exited && read.exitStatus == 0) << read.out << read.err;
    // The values of i are the ones stored at the start, 0 to 2, and n is 5 in all three.
    EXPECT_EQ(read.out, "0: i 0 n 5\n1: i 1 n 5\n2: i 2 n 5\n");
}

// What the back end is told: the session's kind, and the members of the
// classes described, read from its working model before its phases run.
TEST_F(Activation, TheBackEndIsToldTheKindTheDimensionsDefaultsAndInverseNames) {
    const fvtest::ChildResult r = inChild(fvcUpdate, [&](sutest::Session &s) {
        d_Module &m = schemaS();
        // The attributes cover a dimension above 1, a plain scalar and defaults of 2, 4 and 8
        // bytes, one for each branch of the printing below.
        Proposed_Class *c = m.propose_evolved_class("C");
        c->add_basic_attribute(-1, d_PUBLIC, "arr", 3, fvNumberType(fvbInt32));
        c->add_basic_attribute(-1, d_PUBLIC, "one", 1, fvNumberType(fvbInt32));
        c->add_basic_attribute(-1, d_PUBLIC, "small", 1, fvIntegerType(fvbInt16), -2);
        // 1.5 and -0.25 are exact in binary floating point, so they print unchanged after being
        // stored as a float and a double.
        c->add_basic_attribute(-1, d_PUBLIC, "real", 1, fvFloatType(fvbFloat32), 1.5);
        c->add_basic_attribute(-1, d_PUBLIC, "wide", 1, fvFloatType(fvbFloat64), -0.25);
        Proposed_Relationship &e = static_cast<Proposed_Relationship &>(c->resolve_property("e"));
        // Changes only the proposal. The stored association of E is still called cs, and the last
        // expectation shows that this is the name passed on.
        e.change_inverse("cs2");
        // Fetched before the commit below, while the federation handle is still in use under an
        // active transaction.
        const std::string name = s.fd.name();
        if (s.t.commit() != 1) return 2;
        set_fdbps_internal_end_invoked(0);
        // Opens the back end's session directly instead of through activate_proposals, so that the
        // body can stop after the description and look at the model. Kind 4 is the evolving
        // session with the upgrade flag.
        fdbps_begin(name.c_str(), 4, 1, asSession::fdbps_error_reporter, 1);
        linkedLong *numbers = nullptr;
        // Frees the list that the next call may fill, whichever way this scope is left.
        asAutoCleanLinkedLong dropNumbers(&numbers);
        m.proposedClassToFDBPS(*c, numbers);
        for (pclass *pc : xsession->classes) {
            // The session may hold other classes as well, so only the entries of C are printed.
            if (strcmp(pc->cls->name, "C") != 0) continue;
            for (mbr *entry : pc->entries) {
                // Entries are of several kinds. Those that are neither a member nor an
                // association, such as the base entry, match no cast and print nothing.
                if (member *mem = dynamic_cast<member *>(entry)) {
                    printf("%s size %lu", mem->name, (unsigned long)mem->arraySize);
                    // The size decides how the bytes are read: 2 as int16, 4 as float only when
                    // the type is FLOAT32, 8 as double. A member without a default prints just its
                    // size, as arr and one do.
                    if (mem->defaultValue != nullptr && mem->defaultSize == 2)
                        printf(" default %d", int(*static_cast<int16_t *>(mem->defaultValue)));
                    if (mem->defaultValue != nullptr && mem->defaultSize == 4 &&
                        mem->type == fdbps_FLOAT32)
                        printf(" default %g", double(*static_cast<float *>(mem->defaultValue)));
                    if (mem->defaultValue != nullptr && mem->defaultSize == 8)
                        printf(" default %g", *static_cast<double *>(mem->defaultValue));
                    printf("\n");
                } else if (association *a = dynamic_cast<association *>(entry)) {
                    printf("%s inverse %s\n", a->name, a->inverseName ? a->inverseName : "-");
                }
            }
        }
        // Drops the session without running its phases, so nothing is evolved. The global pointer
        // is cleared as well, because it would otherwise refer to a deleted object.
        delete xsession;
        xsession = nullptr;
        asSession::root.delete_fdbpsClasses(nullptr);
        return 0;
    });
    ASSERT_TRUE(r.exited && r.exitStatus == 0) << r.out << r.err;
    // The dimension 3 arrives as the array size, while a plain attribute has size 1, not 0.
    EXPECT_THAT(r.out, HasSubstr("arr size 3\n"));
    EXPECT_THAT(r.out, HasSubstr("one size 1\n"));
    EXPECT_THAT(r.out, HasSubstr("small size 1 default -2\n"));
    EXPECT_THAT(r.out, HasSubstr("real size 1 default 1.5\n"));
    EXPECT_THAT(r.out, HasSubstr("wide size 1 default -0.25\n"));
    // Re-pointed: the back end still matches the stored inverse.
    EXPECT_THAT(r.out, HasSubstr("e inverse cs\n"));
}

// Versioning proposals make a new version of the class; evolution a new
// shape of the same version.
TEST_F(Activation, AVersioningSetMakesANewVersionAndAnEvolutionANewShape) {
    const fvtest::ChildResult r = inChild(fvcUpdate, [&](sutest::Session &s) {
        d_Module &m = schemaS();
        // The dependent class first: preparing would propose its evolution.
        Proposed_Class *e = m.propose_versioned_class("E");
        e->add_basic_attribute(-1, d_PUBLIC, "w", 1, fvNumberType(fvbInt32));
        Proposed_Class *c = m.propose_versioned_class("C");
        c->add_basic_attribute(-1, d_PUBLIC, "v", 1, fvNumberType(fvbInt32));
        // One activation covers both versioned classes. It leaves the transaction active again,
        // which lets the same body make and activate a second set below.
        int result = m.activate_proposals(s.t, s.fd, fvMode(-1), -2, fvIndexMode(-1), 1);
        printf("versioned %d C version %u\n", result, m.resolve_class("C", 0).version_number());
        // E was versioned just above and is evolved now, so its current shape already belongs to
        // version 2.
        Proposed_Class *k = m.propose_evolved_class("E");
        k->add_basic_attribute(-1, d_PUBLIC, "z", 1, fvNumberType(fvbInt32));
        result = m.activate_proposals(s.t, s.fd, fvMode(-1), -2, fvIndexMode(-1), 1);
        const d_Class &now = m.resolve_class("E", 0);
        // Both numbers must be 2: the evolution keeps the version, and the previous shape is the
        // one the versioning made, not the original version 1.
        printf("evolved %d E version %u previous version %u\n", result, now.version_number(),
               now.previous_shape().version_number());
        return 0;
    });
    ASSERT_TRUE(r.exited && r.exitStatus == 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("versioned 1 C version 2\n"));
    EXPECT_THAT(r.out, HasSubstr("evolved 1 E version 2 previous version 2\n"));
}

// A set the back end refuses, a write failure at the back end's commit and
// a failed commit of the caller's transaction all give 0 and leave the
// stored schema, the proposals and the caller's transaction as they were.
TEST_F(Activation, ARefusedOrUncommittedChangeGivesZeroAndChangesNothing) {
    // Every case is compared with this one view, so a change left behind by an earlier case would
    // also fail the later ones.
    const std::string before = storedView("C");
    struct Case {
        // Only labels the case in a failure report; the three flags decide what the child does.
        const char *what;
        bool callerActive;
        bool failSyncs;
        bool toMany;
    };
    const Case cases[] = {
        {"to-one proposed as to-many", true, false, true},
        {"write failure at the back end's commit", false, true, false},
        {"failed commit of the caller's transaction", true, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new child, so its proposals, messages and faults start out empty.
        const fvtest::ChildResult r = inChild(
            fvcUpdate,
            [&](sutest::Session &s) {
                d_Module &m = schemaS();
                Proposed_Class *p = m.propose_evolved_class("C");
                if (c.toMany) {
                    // In the stored schema C::e is to-one, and this is the change that the back
                    // end is expected to refuse. The other two cases propose a harmless new
                    // attribute, so that only the failing sync can stop them.
                    static_cast<Proposed_Relationship &>(p->resolve_property("e"))
                        .change_to_many(1);
                } else {
                    p->add_basic_attribute(-1, d_PUBLIC, "n", 1, fvNumberType(fvbInt32));
                }
                // True in the third case only. Without a pending write the caller's commit might
                // have nothing to sync, and the failure would then come later than this case
                // intends.
                if (c.callerActive && c.failSyncs) {
                    // Something for the caller's commit to write.
                    Class_Object::new_persistent_object(m.resolve_class("E", 0),
                                                        fpiHandle<fvObj>(fvId{1, 0, 0, 0}));
                }
                if (!c.callerActive && s.t.commit() != 1) return 2;
                // Switched on after the set-up and the commit above, so that only syncs made by
                // the activation fail.
                if (c.failSyncs)
                    fvtest::localFileFaults().failSync = [](const std::string &) { return true; };
                const int result = m.activate_proposals(s.t, s.fd, fvMode(-1), -2, fvIndexMode(-1),
                                                        1);
                // Lifted before the state is printed and the transaction aborted, so the faults
                // affect nothing but the activation.
                fvtest::localFileFaults().failSync = nullptr;
                printf("result %d active %d kept %d refs %u messages %zu\n", result,
                       int(s.t.isActive()), int(unsigned(m.resolve_proposed_class("C")) != 0),
                       schemaRefsHeld(), g_messages.size());
                // Printed here because inChild prints messages only for a nonzero status, and this
                // body returns 0 although the activation was refused.
                for (const std::string &text : g_messages) printf("message %s\n", text.c_str());
                // Without the abort inChild would commit the still active transaction, and with it
                // the object of E made in the third case.
                if (s.t.isActive()) s.t.abort();
                return 0;
            },
            c.failSyncs);
        ASSERT_TRUE(r.exited && r.exitStatus == 0) << r.out << r.err;
        // Checks that the transaction is active exactly when the caller's was, that the proposal
        // can still be resolved and that no module holds a schema reference. The message count is
        // printed but not compared.
        EXPECT_THAT(r.out, HasSubstr(std::string("result 0 active ") +
                                     (c.callerActive ? "1" : "0") + " kept 1 refs 0"))
            << r.out;
        // Holds for the first two cases, where the back end reports an error. In the third the
        // caller's own commit fails, and no such message is required.
        if (!c.failSyncs || !c.callerActive) {
            EXPECT_THAT(r.out, HasSubstr("message libas: Error: ")) << r.out;
        }
        EXPECT_EQ(storedView("C"), before);
    }
}

// A VArray of a persistent class is refused while the proposals are
// described: raised, the caller's transaction active again, nothing stored.
TEST_F(Activation, AVArrayOfAPersistentClassIsRefusedAndChangesNothing) {
    const fvtest::ChildResult r = inChild(fvcUpdate, [&](sutest::Session &s) {
        d_Module &m = schemaS();
        Proposed_Class *v = m.propose_new_class("V");
        v->add_base_class(-1, d_PUBLIC, "fvObj");
        // C is persistent, as it derives from fvObj, and that makes it unfit as the element class
        // of a VArray.
        v->add_varray_attribute(-1, d_PUBLIC, "cs", 1, "C");
        // Only this error type is expected. Another asException would pass on to inChild and end
        // the child with status 8.
        try {
            m.activate_proposals(s.t, s.fd, fvMode(-1), -2, fvIndexMode(-1), 1);
            printf("not refused\n");
        } catch (ProposeVArrayPersistentError &e) {
            // All three facts are read in the handler, right after the throw, so they show the
            // state the exception itself leaves.
            printf("refused %u active %d kept %d refs %u\n", e.code(), int(s.t.isActive()),
                   int(unsigned(m.resolve_proposed_class("V")) != 0), schemaRefsHeld());
        }
        return 0;
    });
    ASSERT_TRUE(r.exited && r.exitStatus == 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("refused 15590 active 1 kept 1 refs 0\n"));
    // The body returned 0 with the transaction active, so inChild committed it; the proposal V
    // must not have been stored by that commit.
    EXPECT_EQ(storedView("V"), "none\n");
}

// A proposal that embeds one listed after it: that one is installed
// first, once, and the embedding class's member is of its class.
TEST_F(Activation, AnEmbeddedProposalListedLaterIsInstalledFirstAndOnce) {
    const fvtest::ChildResult r = inChild(fvcUpdate, [&](sutest::Session &s) {
        d_Module &m = schemaS();
        // A is proposed first and names B, which does not exist yet. Installing in the order of
        // the proposals would leave b without a class.
        Proposed_Class *a = m.propose_new_class("A");
        a->add_base_class(-1, d_PUBLIC, "fvObj");
        a->add_embedded_class_attribute(-1, d_PUBLIC, "b", 1, "B");
        Proposed_Class *b = m.propose_new_class("B");
        b->add_basic_attribute(-1, d_PUBLIC, "y", 1, fvNumberType(fvbInt16));
        const int result = m.activate_proposals(s.t, s.fd, fvMode(-1), -2, fvIndexMode(-1), 1);
        const d_Class &ca = m.resolve_class("A", 0);
        const d_Class &cb = m.resolve_class("B", 0);
        // Counts the classes called B in the module. Two would mean that B was installed once for
        // A and again at its own turn.
        unsigned named = 0;
        for (auto it = m.defines_begin(); it != m.defines_end(); ++it)
            if ((*it).name() != nullptr && strcmp((*it).name(), "B") == 0) ++named;
        const d_Attribute &member = ca.resolve_attribute("b");
        // Compares addresses, so the member's type must be the same object that resolving "B"
        // gives and not a copy of it.
        printf("result %d B once %d typed %d\n", result, int(named == 1),
               int(unsigned(member) != 0 && member.type_of() == &cb));
        return 0;
    });
    ASSERT_TRUE(r.exited && r.exitStatus == 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("result 1 B once 1 typed 1\n"));
}

// The restarted transaction runs in the MROW mode the caller's was started
// with (also mode 8), with its lock wait and index mode.
TEST_F(Activation, TheRestartKeepsTheMROWModeTheTransactionWasStartedWith) {
    // Does not use inChild, because the transaction has to be started here with its own MROW mode,
    // lock wait and index mode.
    const fvtest::ChildResult r = fvtest::runInChild([&] {
        if (fvInit(64, 200, 2000, 0) != 1 || fvNoLock() != 1) _exit(3);
        fvTrans t;
        fpiHandle<fvFDObj> fd;
        if (t.start(fvcMROW, 17, fvcIndexEager) != 1 || fd.open(boot.c_str(), fvcUpdate) != 1)
            _exit(4);
        d_Module &m = schemaS();
        Proposed_Class *n = m.propose_new_class("N");
        n->add_base_class(-1, d_PUBLIC, "fvObj");
        n->add_basic_attribute(-1, d_PUBLIC, "v", 1, fvNumberType(fvbUInt16));
        // Read back instead of assumed, so the output shows the mode in force before and after the
        // activation.
        const int before = fomGetTransMROWMode();
        const int result = m.activate_proposals(t, fd, fvMode(-1), -2, fvIndexMode(-1), 1);
        // The lock wait must still be the 17 given to start, and the index mode the one
        // fvcIndexEager stands for, which prints as 2.
        printf("result %d mrow %d then %d wait %d index %d\n", result, before,
               fomGetTransMROWMode(), fsmLockReqCtrl(), fimGetIndexMode());
        t.commit();
        fflush(stdout);
        _exit(0);
    });
    ASSERT_TRUE(r.exited && r.exitStatus == 0) << r.out << r.err;
    EXPECT_EQ(r.out, "result 1 mrow 8 then 8 wait 17 index 2\n");
}

TEST_F(Activation, AHandleNamingNoFederationIsRefusedBeforeAnythingChanges) {
    const fvtest::ChildResult r = inChild(fvcUpdate, [&](sutest::Session &s) {
        d_Module &m = schemaS();
        m.propose_evolved_class("C")->add_basic_attribute(-1, d_PUBLIC, "n", 1,
                                                          fvNumberType(fvbInt32));
        // Never opened, so it names no federation that the activation could reopen after ending
        // the transaction.
        fpiHandle<fvFDObj> none;
        // The first pass tries activate_proposals and the second activate_remote_schema_changes.
        // Both work on the same proposal, so the second pass also relies on the first having kept
        // it.
        for (int remote = 0; remote < 2; ++remote) {
            try {
                if (remote) {
                    m.activate_remote_schema_changes(s.t, none, nullptr, 1);
                } else {
                    m.activate_proposals(s.t, none, fvMode(-1), -2, fvIndexMode(-1), 1);
                }
                printf("not refused\n");
            } catch (FailedToReopenFD &e) {
                printf("refused %u active %d kept %d\n", e.code(), int(s.t.isActive()),
                       int(unsigned(m.resolve_proposed_class("C")) != 0));
            }
        }
        return 0;
    });
    ASSERT_TRUE(r.exited && r.exitStatus == 0) << r.out << r.err;
    // An exact match with one line for each entry point. The transaction is still active both
    // times, so the handle was rejected before the caller's transaction was ended.
    EXPECT_EQ(r.out, "refused 15604 active 1 kept 1\nrefused 15604 active 1 kept 1\n");
}

}  // namespace
