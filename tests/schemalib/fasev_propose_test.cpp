// Proposing classes to a module: new classes, new shapes and new versions
// of classes a driver process stored, the rules that refuse a proposal, the
// look-up, removal and clearing of proposals, and the steps that prepare a
// module's set of proposals for activation. Every case runs in a new
// process that loads the stored schema.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sanitizer/lsan_interface.h>
#include <stdio.h>
#include <string.h>

#include <functional>
#include <string>

#include "fvas.h"
#include "su_federation.h"

namespace {

using fvas::asError;
using fvas::d_Class;
using fvas::d_Module;
using fvas::Proposed_Base_Class;
using fvas::Proposed_Class;
using fvas::Proposed_Property;
using fvas::Top_Level_Module;
using ::testing::HasSubstr;

// Schema s: Item derives from Base and Mixin, has a virtual table, basic
// members (the test gives some of them defaults), an array, an embedded Part, long and
// short references, the three VArray forms and two associations; Peer is
// the other end of Item's bidirectional one.
const char kStored[] = R"(class s/Base
base */fvObj
member b int32
class s/Mixin
member m int8
class s/Part
member p int16
class s/Other
base */fvObj
member o int8
class s/Item vtable
base s/Base
base s/Mixin access=protected
member count int32
member ratio float64
member big uint64
member ptr pointer
member tag int8
member arr int16 dims=3
member part embedded class=s/Part
member link ref class=s/Other
member slink shortref class=s/Other
member nums int16 collection=1
member parts embedded class=s/Part collection=1
member refs shortref class=s/Other collection=1
assoc peer s/Peer inverse=items inversemany
assoc uni s/Other
class s/Peer
base */fvObj
assoc items s/Item inverse=peer many
class s/Odd
base */fvObj
member i int32
member cp charptr
)";

class Proposing : public fvtest::TempDirTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(sutest::makeFederation(dir.path(), kStored));
        boot = dir.file("test.boot");
    }
    // body in a new process with a read session; what it prints.
    std::string inProcess(const std::function<void()> &body) {
        const fvtest::ChildResult r = fvtest::runInChild([&] {
            setvbuf(stdout, nullptr, _IONBF, 0);
            sutest::Session s(boot, fvcRead);
            body();
            fflush(stdout);
            _exit(0);
        });
        EXPECT_TRUE(r.exited && r.exitStatus == 0) << r.out << r.err;
        return r.out;
    }
    std::string boot;
};

// The code an operation raised, or "ok".
std::string raised(const std::function<void()> &op) {
    try {
        op();
    } catch (const asError &e) {
        return std::to_string(e.code()) + " " + static_cast<const char *>(e);
    }
    return "ok";
}

d_Module &moduleS() { return const_cast<d_Module &>(d_Module::topLevel().resolve_module("s")); }

size_t countProposals(const d_Module &m) { return m.proposedClasses().size(); }

// One line per entry of a proposal, in position order.
std::string describe(const Proposed_Class &p) {
    std::string out;
    char line[256];
    for (auto b = p.base_class_list_begin(); b != p.base_class_list_end(); ++b) {
        snprintf(line, sizeof line, "%d base %s access %d\n", (*b).position(), (*b).name(),
                 int((*b).access_kind()));
        out += line;
    }
    for (auto a = p.defines_property_begin(); a != p.defines_property_end(); ++a) {
        const Proposed_Property &q = *a;
        const char *other = q.otherClassName();
        snprintf(line, sizeof line, "%d %s kind %u size %u type %d other %s", q.position(),
                 q.name(), q.member_kind(), q.array_size(), int(q.fdbps_type()),
                 other ? other : "-");
        out += line;
        if (q.is_basic_type()) {
            const auto &basic = static_cast<const fvas::Proposed_Basic_Attribute &>(q);
            if (basic.has_default_value() && basic.base_type() == fvbPointer)
                snprintf(line, sizeof line, " default %p",
                         static_cast<void *>(basic.default_value()));
            else if (basic.has_default_value())
                snprintf(line, sizeof line, " default %g", double(basic.default_value()));
            else line[0] = '\0';
            out += line;
        }
        if (q.is_relationship_type()) {
            const auto &r = static_cast<const fvas::Proposed_Relationship &>(q);
            snprintf(line, sizeof line, " inverse %s many %d inverse-many %d number-set %d",
                     r.inverse_name() ? r.inverse_name() : "-", int(r.is_to_many()),
                     int(r.inverse_is_to_many()), int(r.specified_assoc_number() != 0));
            out += line;
        }
        out += "\n";
    }
    return out;
}

TEST_F(Proposing, AnEvolvedProposalCopiesTheStoredClassInStoredOrder) {
    const std::string out = inProcess([] {
        d_Module &s = moduleS();
        const d_Class &item = s.resolve_class("Item", 0);
        // Defaults of each form the copy converts: integer, float, uint64
        // and pointer.
        auto setDefault = [&](const char *name, const fvas::Numeric_Value &v) {
            const_cast<fvas::d_Attribute &>(item.resolve_attribute(name)).set_defaultValue(v);
        };
        void *address = reinterpret_cast<void *>(0x1234);
        setDefault("count", fvas::Numeric_Value(7LL, fvbInt32));
        setDefault("ratio", fvas::Numeric_Value(2.5, fvbFloat64));
        setDefault("big", fvas::Numeric_Value(9ULL, fvbUInt64));
        setDefault("ptr", fvas::Numeric_Value(&address, fvbPointer));
        Proposed_Class *p = s.propose_evolved_class("Item", 0, 0);
        printf("in list %d module %d previous %d library-made %d vtable %d state %d\n",
               int(countProposals(s) == 1 && s.proposedClasses().front().elementP() == p),
               int(p->proposed_in_module() == &s), int(p->previousShapeP() == &item),
               int(p->isInternallyHeapAllocated()), int(p->has_added_virtual_table()),
               int(fvas::asSession::root.fdbpsState()));
        printf("%s", describe(*p).c_str());
        // A class without a virtual table gets no mark.
        printf("Other vtable %d\n",
               int(s.propose_evolved_class("Other", 0, 0)->has_added_virtual_table()));
    });
    EXPECT_THAT(out, HasSubstr("in list 1 module 1 previous 1 library-made 1 vtable 1 state 1\n"));
    // The members named like the bases become base-class proposals, in
    // stored order with their access; the rest follow in stored order.
    EXPECT_THAT(out, HasSubstr("0 base Base access 0\n"
                               "1 base Mixin access 1\n"
                               "2 count kind 1 size 1 type 4 other - default 7\n"
                               "3 ratio kind 1 size 1 type 11 other - default 2.5\n"
                               "4 big kind 1 size 1 type 7 other - default 9\n"
                               "5 ptr kind 1 size 1 type 13 other - default 0x1234\n"
                               "6 tag kind 1 size 1 type 0 other -\n"
                               "7 arr kind 1 size 3 type 2 other -\n"
                               "8 part kind 2 size 1 type 18 other Part\n"
                               "9 link kind 8 size 1 type 19 other Other\n"
                               "10 slink kind 8 size 1 type 20 other Other\n"
                               "11 nums kind 3 size 1 type 2 other -\n"
                               "12 parts kind 4 size 1 type 18 other Part\n"
                               "13 refs kind 5 size 1 type 20 other Other\n"
                               "14 peer kind 7 size 1 type 0 other Peer inverse items many 0 "
                               "inverse-many 1 number-set 1\n"
                               "15 uni kind 6 size 1 type 0 other Other inverse - many 0 "
                               "inverse-many 0 number-set 0\n"))
        << out;
    EXPECT_THAT(out, HasSubstr("Other vtable 0\n"));
}

// What each proposing operation refuses, and that a refusal adds nothing.
TEST_F(Proposing, RefusedProposalsRaiseAndAddNothing) {
    const std::string out = inProcess([] {
        d_Module &s = moduleS();
        Top_Level_Module &top = d_Module::topLevel();
        Proposed_Class *fresh = s.propose_new_class("Fresh", 0);
        Proposed_Class *other = s.propose_evolved_class("Other", 0, 0);
        other->rename("Renamed");
        const size_t before = countProposals(s);
        const struct {
            const char *what;
            std::function<void()> op;
        } cases[] = {
            {"new null", [&] { s.propose_new_class(static_cast<const char *>(nullptr), 0); }},
            {"new stored", [&] { s.propose_new_class("Item", 0); }},
            {"new proposed", [&] { s.propose_new_class("Fresh", 0); }},
            {"new renamed-to", [&] { s.propose_new_class("Renamed", 0); }},
            {"app proposal named like a proposal",
             [&] {
                 Proposed_Class app("Fresh", 0);
                 s.propose_new_class(&app);
             }},
            {"evolved null", [&] { s.propose_evolved_class(nullptr, 0, 0); }},
            {"versioned null", [&] { s.propose_versioned_class(nullptr, 0, 0); }},
            {"evolved proposed", [&] { s.propose_evolved_class("Fresh", 0, 0); }},
            {"evolved renamed-from", [&] { s.propose_evolved_class("Other", 0, 0); }},
            {"evolved unknown", [&] { s.propose_evolved_class("Nope", 0, 0); }},
            {"evolved internal", [&] { top.propose_evolved_class("fvObj", 0, 0); }},
            {"evolved with an unmappable member", [&] { s.propose_evolved_class("Odd", 0, 0); }},
            {"versioned after evolution", [&] { s.propose_versioned_class("Peer", 0, 0); }},
        };
        for (const auto &c : cases) printf("%s: %s\n", c.what, raised(c.op).c_str());
        // The refused copy that the error names outlives the raise.
        try {
            s.propose_evolved_class("Odd", 0, 0);
        } catch (const fvas::ProposedBasicAttributeTypeError &e) {
            printf("error names %s::%s at %d after %u copied\n", e.proposed_class_of()->name(),
                   e.name(), int(e.position()),
                   e.proposed_class_of()->number_of_attribute_positions());
        }
        printf("added %d top %d\n", int(countProposals(s) - before), int(countProposals(top)));
        // quiet: the renamed proposal for its old name, null for a class
        // the module does not hold.
        printf("quiet renamed %d\n", int(s.propose_evolved_class("Other", 0, 1) == other));
        Proposed_Class *none = s.propose_evolved_class("Nope", 0, 1);
        printf("quiet unknown valid %u added %d\n", unsigned(*none),
               int(countProposals(s) - before));
        // New classes mix with an evolution set.
        printf("new after evolution %d\n", int(s.propose_new_class("Fresh2", 0) != nullptr));
        (void)fresh;
    });
    EXPECT_THAT(out, HasSubstr("new null: 15553 libas: d_Module::propose_new_class encountered "
                               "null object name\n"));
    EXPECT_THAT(out, HasSubstr("new stored: 15561 "));
    EXPECT_THAT(out, HasSubstr("new proposed: 15563 "));
    EXPECT_THAT(out, HasSubstr("new renamed-to: 15563 "));
    EXPECT_THAT(out, HasSubstr("app proposal named like a proposal: 15563 "));
    EXPECT_THAT(out, HasSubstr("evolved null: 15553 libas: d_Module::propose_evolved_class "));
    EXPECT_THAT(out, HasSubstr("versioned null: 15553 libas: d_Module::propose_versioned_class "));
    EXPECT_THAT(out, HasSubstr("evolved proposed: 15563 "));
    EXPECT_THAT(out, HasSubstr("evolved renamed-from: 15563 "));
    EXPECT_THAT(out, HasSubstr("evolved unknown: 15562 "));
    EXPECT_THAT(out, HasSubstr("evolved internal: 15562 libas: Attempt to propose evolution of "
                               "internal class fvObj\n"));
    EXPECT_THAT(out, HasSubstr("evolved with an unmappable member: 15589 libas: Unable to create "
                               "Proposed_Basic_Attribute of type fvUNKNOWN_TYPE\n"));
    EXPECT_THAT(out, HasSubstr("error names Odd::cp at -1 after 2 copied\n"));
    EXPECT_THAT(out, HasSubstr("versioned after evolution: 15617 libas: Attempt to do evolution "
                               "and versioning in same proposal set for module s\n"));
    EXPECT_THAT(out, HasSubstr("added 0 top 0\n"));
    EXPECT_THAT(out, HasSubstr("quiet renamed 1\n"));
    EXPECT_THAT(out, HasSubstr("quiet unknown valid 0 added 0\n"));
    EXPECT_THAT(out, HasSubstr("new after evolution 1\n"));
}

// The kind of a set: new classes mix with either; versioning then
// evolution is refused like the reverse; deleting keeps the kind.
TEST_F(Proposing, VersioningThenEvolutionIsRefusedAndDeletingKeepsTheKind) {
    const std::string out = inProcess([] {
        d_Module &s = moduleS();
        s.propose_new_class("Fresh", 0);
        printf("state after new %d\n", int(fvas::asSession::root.fdbpsState()));
        printf("delete new %d\n", s.delete_proposal("Fresh"));
        Proposed_Class *v = s.propose_versioned_class("Other", 0, 0);
        printf("state after versioning %d\n", int(fvas::asSession::root.fdbpsState()));
        printf("evolution: %s\n", raised([&] { s.propose_evolved_class("Peer", 0, 0); }).c_str());
        // The only proposal of the set.
        const int first = s.delete_proposal("Other");
        const int again = s.delete_proposal("Other");
        printf("delete only %d, again %d, null %d, left %d\n", first, again,
               s.delete_proposal(nullptr), int(countProposals(s)));
        printf("state after deleting %d\n", int(fvas::asSession::root.fdbpsState()));
        // The pointer a caller held stays valid until the set is cleared.
        printf("deleted still named %s\n", v->name());
        printf("evolution still refused: %s\n",
               raised([&] { s.propose_evolved_class("Peer", 0, 0); }).substr(0, 5).c_str());
        printf("new mixes %d\n", int(s.propose_new_class("Fresh2", 0) != nullptr));
        printf("versioning goes on %d\n", int(s.propose_versioned_class("Peer", 0, 0) != nullptr));
    });
    EXPECT_THAT(out, HasSubstr("state after new 0\ndelete new 1\nstate after versioning 2\n"));
    EXPECT_THAT(out, HasSubstr("evolution: 15617 libas: Attempt to do evolution and versioning in "
                               "same proposal set for module s\n"));
    EXPECT_THAT(out, HasSubstr("delete only 1, again 0, null 0, left 0\n"));
    EXPECT_THAT(out, HasSubstr("state after deleting 2\n"));
    EXPECT_THAT(out, HasSubstr("deleted still named Other\n"));
    EXPECT_THAT(out, HasSubstr("evolution still refused: 15617\n"));
    EXPECT_THAT(out, HasSubstr("new mixes 1\nversioning goes on 1\n"));
}

// Look-ups across modules, and clearing: what the library made is freed
// (the leak check in the child finds nothing), an application's proposal
// stays usable.
TEST_F(Proposing, LookUpsAndClearingFreeOnlyTheLibrarysProposals) {
    const std::string out = inProcess([] {
        d_Module &s = moduleS();
        Top_Level_Module &top = d_Module::topLevel();
        Proposed_Class *fresh = s.propose_new_class("Fresh", 0);
        s.propose_evolved_class("Item", 0, 0);
        top.propose_new_class("TopFresh", 0);
        Proposed_Class *app = new Proposed_Class("App", 0);
        printf("app accepted %d\n", int(s.propose_new_class(app) == app));
        s.delete_proposal("Item");

        printf("find Fresh %d from top %d App %d missing %u null %u\n",
               int(&d_Module::findProposal("Fresh") == fresh),
               int(&top.resolve_proposed_class("Fresh") == fresh),
               int(&d_Module::findProposal("App") == app),
               unsigned(d_Module::findProposal("Missing")),
               unsigned(s.resolve_proposed_class(nullptr)));
        printf("s sees top's %u\n", unsigned(s.resolve_proposed_class("TopFresh")));
        const char *stored = d_Module::moduleNameFromClassName("Item");
        const char *proposed = d_Module::moduleNameFromClassName("Fresh");
        const char *topProposed = d_Module::moduleNameFromClassName("TopFresh");
        printf("module of Item %s Fresh %s TopFresh %s Missing %s\n", stored ? stored : "-",
               proposed ? proposed : "-", topProposed ? topProposed : "-",
               d_Module::moduleNameFromClassName("Missing") ? "?" : "-");

        // Not recursive: only the top-level module's own.
        top.clear_proposalsRecursive(0);
        printf("after top only: top %d s %d\n", int(countProposals(top)), int(countProposals(s)));
        top.clear_proposalsRecursive(1);
        printf("after recursive: s %d\n", int(countProposals(s)));
        printf("app alive %s adds %d\n", app->name(),
               app->add_basic_attribute(-1, fvas::d_PUBLIC, "x", 1, fvas::fvIntegerType(fvbInt32)));
        printf("leaks with app held %d\n", __lsan_do_recoverable_leak_check());
        delete app;
        printf("leaks %d\n", __lsan_do_recoverable_leak_check());
    });
    EXPECT_THAT(out, HasSubstr("app accepted 1\n"));
    EXPECT_THAT(out, HasSubstr("find Fresh 1 from top 1 App 1 missing 0 null 0\n"));
    EXPECT_THAT(out, HasSubstr("s sees top's 0\n"));
    EXPECT_THAT(out, HasSubstr("module of Item s Fresh s TopFresh * Missing -\n"));
    EXPECT_THAT(out, HasSubstr("after top only: top 0 s 2\n"));
    EXPECT_THAT(out, HasSubstr("after recursive: s 0\n"));
    EXPECT_THAT(out, HasSubstr("app alive App adds 1\n"));
    EXPECT_THAT(out, HasSubstr("leaks with app held 0\n"));
    EXPECT_THAT(out, HasSubstr("leaks 0\n"));
}

// Preparing a set: a renamed class's new name reaches every property of
// the module's proposals that named the old one.
TEST_F(Proposing, RenamingAProposalReachesEveryPropertyThatNamedIt) {
    const std::string out = inProcess([] {
        using fvas::d_PUBLIC;
        d_Module &s = moduleS();
        Proposed_Class *a = s.propose_new_class("A", 0);
        Proposed_Class *user = s.propose_new_class("User", 0);
        user->add_base_class(-1, d_PUBLIC, "Base");
        user->add_ref_attribute(-1, d_PUBLIC, "ref", 1, "A", 0);
        user->add_embedded_class_attribute(-1, d_PUBLIC, "emb", 2, "A");
        user->add_varray_attribute(-1, d_PUBLIC, "va", 1, "A");
        user->add_varray_attribute(-1, d_PUBLIC, "vr", 1, 1, "A");
        user->add_varray_attribute(-1, d_PUBLIC, "vb", 1, fvas::fvIntegerType(fvbInt16));
        user->add_unidirectional_relationship(-1, d_PUBLIC, "uni", "A", 0, 0, 0, 0, 0, 0);
        user->add_bidirectional_relationship(-1, d_PUBLIC, "bi", "A", 0, 0, 1, 0, 0, 0, "back", 0,
                                             0);
        user->add_ref_attribute(-1, d_PUBLIC, "keep", 1, "Other", 0);
        a->add_bidirectional_relationship(-1, d_PUBLIC, "back", "User", 0, 0, 0, 0, 0, 0, "bi", 1,
                                          0);
        a->add_ref_attribute(-1, d_PUBLIC, "self", 1, "A", 0);
        a->rename("B");
        s.integrateRenamedClasses(*a);
        printf("%s", describe(*user).c_str());
        printf("%s", describe(*a).c_str());
        // The renamed pair still matches: the other end's inverse names
        // this relationship.
        printf("check: %s\n", raised([&] {
                                  s.checkAssocIntegrity(*user);
                                  s.checkAssocIntegrity(*a);
                              }).c_str());
    });
    EXPECT_THAT(out, HasSubstr("0 base Base access 0\n"
                               "1 ref kind 8 size 1 type 19 other B\n"
                               "2 emb kind 2 size 2 type 18 other B\n"
                               "3 va kind 4 size 1 type 18 other B\n"
                               "4 vr kind 5 size 1 type 20 other B\n"
                               "5 vb kind 3 size 1 type 2 other -\n"
                               "6 uni kind 6 size 1 type 0 other B inverse - many 0 "
                               "inverse-many 0 number-set 0\n"
                               "7 bi kind 7 size 1 type 0 other B inverse back many 1 "
                               "inverse-many 0 number-set 0\n"
                               "8 keep kind 8 size 1 type 19 other Other\n"))
        << out;
    EXPECT_THAT(out, HasSubstr("0 back kind 7 size 1 type 0 other User inverse bi many 0 "
                               "inverse-many 1 number-set 0\n"
                               "1 self kind 8 size 1 type 19 other B\n"));
    EXPECT_THAT(out, HasSubstr("check: ok\n"));
}

// The association checks at preparation: the other end proposed or stored
// and pointing back, and no short relationship that is not inline.
TEST_F(Proposing, AssociationChecksNeedTheOtherEndAndInlineShortRelationships) {
    const std::string out = inProcess([] {
        using fvas::d_PUBLIC;
        d_Module &s = moduleS();
        Top_Level_Module &top = d_Module::topLevel();
        struct Case {
            const char *what;
            std::function<void(Proposed_Class &)> fill;
        };
        const Case cases[] = {
            {"other end nowhere",
             [](Proposed_Class &p) {
                 p.add_bidirectional_relationship(-1, d_PUBLIC, "r", "Ghost", 0, 0, 0, 0, 0, 0,
                                                  "back", 0, 0);
             }},
            {"stored end points at another class",
             [](Proposed_Class &p) {
                 p.add_bidirectional_relationship(-1, d_PUBLIC, "r", "Peer", 0, 0, 0, 0, 0, 0,
                                                  "items", 0, 0);
             }},
            {"stored end has no such member",
             [](Proposed_Class &p) {
                 p.add_bidirectional_relationship(-1, d_PUBLIC, "r", "Peer", 0, 0, 0, 0, 0, 0,
                                                  "nothing", 0, 0);
             }},
            {"proposed end with another inverse",
             [&](Proposed_Class &p) {
                 Proposed_Class *q = top.propose_new_class("Q", 0);
                 q->add_bidirectional_relationship(-1, d_PUBLIC, "toP", p.name(), 0, 0, 0, 0, 0, 0,
                                                   "elsewhere", 0, 0);
                 p.add_bidirectional_relationship(-1, d_PUBLIC, "toQ", "Q", 0, 0, 0, 0, 0, 0, "toP",
                                                  0, 0);
             }},
            {"proposed end in another module",
             [&](Proposed_Class &p) {
                 Proposed_Class *q = top.propose_new_class("Q", 0);
                 q->add_bidirectional_relationship(-1, d_PUBLIC, "toP", p.name(), 0, 0, 0, 0, 0, 0,
                                                   "toQ", 0, 0);
                 p.add_bidirectional_relationship(-1, d_PUBLIC, "toQ", "Q", 0, 0, 0, 0, 0, 0, "toP",
                                                  0, 0);
             }},
            {"proposed end renamed its relationship",
             [&](Proposed_Class &p) {
                 Proposed_Class *q = s.propose_new_class("Q", 0);
                 q->add_bidirectional_relationship(-1, d_PUBLIC, "old", p.name(), 0, 0, 0, 0, 0, 0,
                                                   "toQ", 0, 0);
                 q->resolve_property("old").rename("toP");
                 p.add_bidirectional_relationship(-1, d_PUBLIC, "toQ", "Q", 0, 0, 0, 0, 0, 0, "old",
                                                  0, 0);
             }},
            {"short not inline",
             [](Proposed_Class &p) {
                 p.add_unidirectional_relationship(-1, d_PUBLIC, "r", "Other", 0, 1, 0, 0, 0, 0);
             }},
            {"short inline",
             [](Proposed_Class &p) {
                 p.add_unidirectional_relationship(-1, d_PUBLIC, "r", "Other", 1, 1, 0, 0, 0, 0);
             }},
        };
        for (const Case &c : cases) {
            Proposed_Class *p = s.propose_new_class("P", 0);
            c.fill(*p);
            printf("%s: %s\n", c.what, raised([&] { s.checkAssocIntegrity(*p); }).c_str());
            top.clear_proposalsRecursive(1);
        }
        // An evolved class keeps its stored relationship: the stored other
        // end names it, also under the name it had before a rename.
        Proposed_Class *item = s.propose_evolved_class("Item", 0, 0);
        printf("evolved Item: %s\n", raised([&] { s.checkAssocIntegrity(*item); }).c_str());
        item->resolve_property("peer").rename("partner");
        printf("relationship renamed: %s\n", raised([&] { s.checkAssocIntegrity(*item); }).c_str());
        // Proposing a short relationship that is not inline is accepted; the
        // check refuses it.
        printf("proposed short dynamic %d\n",
               item->add_unidirectional_relationship(-1, d_PUBLIC, "dyn", "Other", 0, 1, 0, 0, 0,
                                                     0));
        printf("then: %s\n", raised([&] { s.checkAssocIntegrity(*item); }).substr(0, 5).c_str());
    });
    EXPECT_THAT(out, HasSubstr("other end nowhere: 15602 libas: Cannot activate the set of "
                               "proposals which includes the relationship P::r because the other "
                               "end, Ghost::back, does not exist in the proposal set\n"));
    EXPECT_THAT(out, HasSubstr("stored end points at another class: 15602 "));
    EXPECT_THAT(out, HasSubstr("stored end has no such member: 15602 "));
    EXPECT_THAT(out, HasSubstr("proposed end with another inverse: 15602 "));
    EXPECT_THAT(out, HasSubstr("proposed end in another module: ok\n"));
    EXPECT_THAT(out, HasSubstr("proposed end renamed its relationship: ok\n"));
    EXPECT_THAT(out, HasSubstr("short not inline: 15618 libas: Illegal proposal of dynamic "
                               "(non-inline) relationship P::r using short references\n"));
    EXPECT_THAT(out, HasSubstr("short inline: ok\n"));
    EXPECT_THAT(out, HasSubstr("evolved Item: ok\n"));
    EXPECT_THAT(out, HasSubstr("relationship renamed: ok\n"));
    EXPECT_THAT(out, HasSubstr("proposed short dynamic 1\nthen: 15618\n"));
}

// Preparing proposes the classes whose stored form depends on a changed
// class: subclasses, classes embedding it, the other ends of its
// bidirectional relationships, and both names of a replaced base class.
TEST_F(Proposing, DependentClassesAreProposedForEvolution) {
    const std::string out = inProcess([] {
        d_Module &s = moduleS();
        auto names = [&] {
            std::string n;
            for (auto p = s.proposed_classes_begin(); p != s.proposed_classes_end(); ++p)
                n += std::string(n.empty() ? "" : " ") + (*p).name();
            return n;
        };
        const struct {
            const char *what;
            std::function<Proposed_Class *()> propose;
        } cases[] = {
            {"base class", [&] { return s.propose_evolved_class("Base", 0, 0); }},
            {"embedded class", [&] { return s.propose_evolved_class("Part", 0, 0); }},
            {"other end", [&] { return s.propose_evolved_class("Peer", 0, 0); }},
            {"unrelated", [&] { return s.propose_evolved_class("Other", 0, 0); }},
            {"replaced base",
             [&] {
                 Proposed_Class *p = s.propose_new_class("N", 0);
                 p->add_base_class(-1, fvas::d_PUBLIC, "Other");
                 p->change_base_class("Other", "Mixin");
                 return p;
             }},
        };
        for (const auto &c : cases) {
            Proposed_Class *p = c.propose();
            // Preparation walks the list while it grows.
            for (auto q = s.proposed_classes_begin(); q != s.proposed_classes_end(); ++q)
                s.proposeDependentClasses(*q);
            printf("%s: %s\n", c.what, names().c_str());
            (void)p;
            s.clear_proposals();
            fvas::asSession::root.set_fdbpsState(fvas::fdbps_new_classes_only);
        }
        // A class already proposed is left as it was.
        Proposed_Class *item = s.propose_evolved_class("Item", 0, 0);
        item->delete_property("count");
        s.proposeDependentClasses(*s.propose_evolved_class("Base", 0, 0));
        printf("kept %d count %u\n", int(countProposals(s)),
               unsigned(s.resolve_proposed_class("Item").resolve_property("count")));
        s.clear_proposals();
        // A changed class named like one of its stored subclasses.
        Proposed_Class *base = s.propose_evolved_class("Base", 0, 0);
        base->rename("Item");
        printf("self: %s\n", raised([&] { s.proposeDependentClasses(*base); }).c_str());
        s.clear_proposals();
        fvas::asSession::root.set_fdbpsState(fvas::fdbps_new_classes_only);
        // In a versioning set the dependent classes must be proposed for
        // versioning first: preparing proposes their evolution.
        Proposed_Class *part = s.propose_versioned_class("Part", 0, 0);
        printf("versioning: %s\n",
               raised([&] { s.proposeDependentClasses(*part); }).substr(0, 5).c_str());
        s.propose_versioned_class("Item", 0, 0);
        printf("after versioning Item: %s\n",
               raised([&] { s.proposeDependentClasses(*part); }).c_str());
    });
    // Item in turn brings Peer, the other end of its relationship.
    EXPECT_THAT(out, HasSubstr("base class: Base Item Peer\n"));
    EXPECT_THAT(out, HasSubstr("embedded class: Part Item Peer\n"));
    EXPECT_THAT(out, HasSubstr("other end: Peer Item\n"));
    EXPECT_THAT(out, HasSubstr("unrelated: Other\n"));
    EXPECT_THAT(out, HasSubstr("replaced base: N Mixin Other Item Peer\n"));
    EXPECT_THAT(out, HasSubstr("kept 2 count 0\n"));
    EXPECT_THAT(out, HasSubstr("self: 15592 libas: Class Item inherits from itself\n"));
    EXPECT_THAT(out, HasSubstr("versioning: 15617\n"));
    EXPECT_THAT(out, HasSubstr("after versioning Item: ok\n"));
}

}  // namespace
