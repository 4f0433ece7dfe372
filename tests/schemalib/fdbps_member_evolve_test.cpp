// Data-member entries in an evolving session: evolve against the stored
// member, mark_added for a member the stored class lacks, and store_changes
// writing a rename and a visibility change in place. The stored classes are
// made by a kind-1 driver run on a scratch federation; each test drives the
// entries in a new process over them and prints what it saw.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fdbps.h"
#include "fdbps_model.h"
#include "fv.h"
#include "fvtest.h"
#include "schema/fti_class.h"
#include "schema/fti_schema.h"

namespace {

using ::testing::HasSubstr;

// The stored schema every test starts from. E is a plain struct; R, Q and
// D are persistent; fvId and fvShortId stand for the identifier structs a
// VArray of references may be stored as.
const char kStored[] = R"(class */fvId
member w uint32
class */fvShortId
member w uint32
class s/E
member x int32
class s/R
base */fvObj
member n int32
class s/Q
base */fvObj
member n int32
class s/D
base */fvObj
member n int32
class s/A
base */fvObj
member i int32
member c charptr
member h int16 dims=3
member p int32 access=private
member taken int8
member r ref class=s/R
member sr shortref class=s/R
member q ref class=s/Q
member d ref class=s/D
member e embedded class=s/E
member vi int32 collection=1
member vr ref collection=1 class=s/R
member ids embedded collection=1 class=*/fvId
member sids embedded collection=1 class=*/fvShortId
member vs embedded collection=1 class=s/E
assoc toR s/R
)";

std::vector<std::string> reported;
void record(fdbps_boole isError, const void *, const char *text) {
    reported.push_back(std::string(isError ? "E: " : "W: ") + text);
}

// One described member, as fdbps_add_class_member would make it.
struct Described {
    const char *name;
    fdbps_access_kind access;
    fdbps_type_kind type;
    unsigned long size;
    fdbps_collection_kind collection;
    unsigned long element;
    const char *cls;  // "schema/name", or null
    const char *previous;
};

constexpr fdbps_access_kind kPub = fdbps_PUBLIC, kPriv = fdbps_PRIVATE;
constexpr fdbps_collection_kind kVA = fdbps_VARRAY_COLLECTION;

// The classes of the run the entries see: Q is being deleted, s/Run is
// described but not stored, and in a renaming run R and E are being renamed
// to R2 and E2.
struct EvolvingRun {
    std::map<std::string, internal_class *> records;
    std::vector<std::unique_ptr<pclass>> classes;
    session *s = nullptr;

    explicit EvolvingRun(bool renaming) {
        s = new session("unused.boot", 1, 1, fdbps_EVOLVE_UPGRADE, 1, record);
        xsession = s;
        pclass::init_renamed(0);
        if (renaming) {
            renamed("R2", "R");
            renamed("E2", "E");
        }
        pclass::add_to_deleted(get("s/Q"));
        auto described = std::make_unique<pclass>(get("s/Run"), 2, 0);
        get("s/Run")->pcls = described.get();
        pclass *replaced = nullptr;
        s->enter(described.get(), &replaced);
        classes.push_back(std::move(described));
    }
    ~EvolvingRun() {
        pclass::remove_renamed();
        s->classTable.clear();
        delete s;
        xsession = nullptr;
        for (auto &r : records) {
            r.second->pcls = nullptr;
            fdbps_free_class(r.second);
        }
    }
    internal_class *get(const std::string &key) {
        auto at = records.find(key);
        if (at != records.end()) return at->second;
        const size_t slash = key.find('/');
        internal_class *c =
            fdbps_get_class(key.substr(slash + 1).c_str(), key.substr(0, slash).c_str());
        records[key] = c;
        return c;
    }
    void renamed(const char *now, const char *before) {
        internal_class *c = get(std::string("s/") + now);
        c->previousName = strdup(before);
        classes.push_back(std::make_unique<pclass>(c, 2, 0));
        c->pcls = classes.back().get();
        pclass::add_to_renamed(c);
    }
    std::unique_ptr<member> make(const Described &d) {
        return std::make_unique<member>(d.name, d.access, d.type, d.size, d.collection, d.element,
                                        d.cls ? get(d.cls) : nullptr, d.previous);
    }
};

// Starts the kernel in a test's process and opens the federation in a
// transaction for update.
struct Opened {
    fvTrans t;
    fpiHandle<fvFDObj> fd;
    ftiSchemaRef schema;
    explicit Opened(const std::string &boot) {
        if (fvInit(64, 200, 2000, 0) != 1 || fvNoLock() != 1) _exit(3);
        if (t.start(fvcUpdate) != 1 || fd.open(boot.c_str(), fvcUpdate) != 1) _exit(4);
        if (schema.find("s", fvcRead) != 1) _exit(5);
        fdbps_client_ereporter = record;
        fdbps_fatal_errors = 0;
    }
};

int positionOf(ftiClassRef &c, const char *name) {
    for (int i = 0; i < int(c->memberCount()); i++)
        if (strcmp(c->member(i).memberName(), name) == 0) return i;
    return -1;
}

std::string joined(const std::vector<std::string> &lines) {
    std::string all;
    for (const auto &l : lines) all += "[" + l + "]";
    return all;
}

class MemberEvolution : public fvtest::TempDirTest {
protected:
    void SetUp() override {
        const fvtest::ChildResult made = fvtest::runInChild([&] {
            std::string path = FDBPS_NEWFD_PATH, target = dir.path();
            char *argv[] = {&path[0], &target[0], nullptr};
            execv(argv[0], argv);
            _exit(127);
        });
        ASSERT_TRUE(made.exited && made.exitStatus == 0) << made.err;
        boot = dir.file("test.boot");
        const std::string file = dir.file("stored.txt");
        std::ofstream(file) << kStored;
        const fvtest::ChildResult stored = fvtest::runInChild([&] {
            std::vector<std::string> args{FDBPS_DRIVER_PATH, boot, "1", file, "--nolock"};
            std::vector<char *> argv;
            for (auto &a : args) argv.push_back(&a[0]);
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        });
        ASSERT_TRUE(stored.exited && stored.exitStatus == 0) << stored.out << stored.err;
    }
    std::string boot;
};

// ---- evolve ---------------------------------------------------------------------------------

struct EvolveCase {
    const char *what;
    Described member;
    int verdict;
    bool takesId;  // the entry holds the stored member's id afterwards
    std::vector<std::string> messages;
    bool fatal;
    bool renaming = false;  // R and E are being renamed to R2 and E2 in the run
};

const EvolveCase kEvolveCases[] = {
    {"unchanged", {"i", kPub, fdbps_INT32, 1, 0, 1, nullptr, nullptr}, 0, true, {}, false},
    {"int32 to float64",
     {"i", kPub, fdbps_FLOAT64, 1, 0, 1, nullptr, nullptr},
     2,
     true,
     {"W: The type of member i has been changed from int32 to float64."},
     false},
    {"int32 to int16",
     {"i", kPub, fdbps_INT16, 1, 0, 1, nullptr, nullptr},
     2,
     true,
     {"W: The type of member i has been changed from int32 to int16. EXISTING VALUES MAY LOSE "
      "PRECISION."},
     false},
    {"char* to int32",
     {"c", kPub, fdbps_INT32, 1, 0, 1, nullptr, nullptr},
     3,
     false,
     {"E: Cannot change the type of member c from char * to int32"},
     false},
    {"int32 to char*",
     {"i", kPub, fdbps_CHAR_PTR, 1, 0, 1, nullptr, nullptr},
     3,
     false,
     {"E: Cannot change the type of member i from int32 to char *"},
     false},
    {"renamed onto an existing name",
     {"taken", kPub, fdbps_INT32, 1, 0, 1, nullptr, "i"},
     3,
     false,
     {"E: Could not change the member name from i to taken. A member already exists with the "
      "same name"},
     false},
    {"renamed alone", {"j", kPub, fdbps_INT32, 1, 0, 1, nullptr, "i"}, 1, true, {}, false},
    {"renamed and retyped",
     {"j", kPub, fdbps_INT64, 1, 0, 1, nullptr, "i"},
     2,
     true,
     {"W: The type of member j has been changed from int32 to int64."},
     false},
    {"visibility alone",
     {"p", kPub, fdbps_INT32, 1, 0, 1, nullptr, nullptr},
     1,
     true,
     {"W: The visibility of the member p has been changed."},
     false},
    {"visibility and type",
     {"p", kPub, fdbps_FLOAT64, 1, 0, 1, nullptr, nullptr},
     2,
     true,
     {"W: The type of member p has been changed from int32 to float64."},
     false},
    {"another member's position",
     {"zz", kPub, fdbps_INT32, 1, 0, 1, nullptr, nullptr},
     5,
     false,
     {},
     false},
    {"array grown",
     {"h", kPub, fdbps_INT16, 4, 0, 1, nullptr, nullptr},
     2,
     true,
     {"W: The number of elements in member h has been changed from 3 to 4."},
     false},
    {"array made scalar",
     {"h", kPub, fdbps_INT16, 1, 0, 1, nullptr, nullptr},
     2,
     true,
     {"W: The number of elements in member h has been changed from 3 to 1."},
     false},
    {"scalar made an array",
     {"i", kPub, fdbps_INT32, 2, 0, 1, nullptr, nullptr},
     2,
     true,
     {"W: The number of elements in member i has been changed from 0 to 2."},
     false},
    {"refused type, also resized",
     {"c", kPub, fdbps_INT32, 2, 0, 1, nullptr, nullptr},
     3,
     false,
     {"E: Cannot change the type of member c from char * to int32"},
     false},
    {"primitive to reference",
     {"i", kPub, fdbps_REF, 1, 0, 1, "s/R", nullptr},
     3,
     false,
     {"E: Could not change the primitive member i to an fvRef/fvShortRef member"},
     false},
    {"primitive to embedded",
     {"i", kPub, fdbps_EMBEDDED, 1, 0, 1, "s/E", nullptr},
     3,
     false,
     {"E: Error: Could not change the primitive member i to an non-primitive member"},
     false},
    {"short over long reference",
     {"r", kPub, fdbps_SHORT_REF, 1, 0, 1, "s/R", nullptr},
     2,
     true,
     {"W: The fvRef member r has been changed to an fvShortRef one. EXISTING REFERENCES MAY BE "
      "DROPPED."},
     false},
    {"long over short reference",
     {"sr", kPub, fdbps_REF, 1, 0, 1, "s/R", nullptr},
     2,
     true,
     {"W: The fvShortRef member sr has been changed to an fvRef one."},
     false},
    {"reference unchanged", {"r", kPub, fdbps_REF, 1, 0, 1, "s/R", nullptr}, 0, true, {}, false},
    {"reference to the new name of its renamed class",
     {"r", kPub, fdbps_REF, 1, 0, 1, "s/R2", nullptr},
     0,
     true,
     {},
     false,
     true},
    {"reference to the old name of a renamed class",
     {"r", kPub, fdbps_REF, 1, 0, 1, "s/R", nullptr},
     3,
     false,
     {"E: You need to change fvRef/fvShortRef member r to a class s/R. The class has been "
      "renamed."},
     false,
     true},
    {"reference to another class",
     {"r", kPub, fdbps_REF, 1, 0, 1, "s/Q", nullptr},
     3,
     false,
     {"E: Could not change the domain class of (VArray) of fvRef/fvShortRef r "},
     false},
    {"reference to a class deleted in the run",
     {"q", kPub, fdbps_REF, 1, 0, 1, "s/Q", nullptr},
     3,
     false,
     {"E: The class (s/Q) of fvRef/fvShortRef member q is invalid. The class has been deleted"},
     false},
    {"reference to a deleted stored class",
     {"d", kPub, fdbps_REF, 1, 0, 1, "s/D", nullptr},
     3,
     false,
     {"E: Error: Class of an fv(Short)Ref field has been deleted"},
     false},
    {"reference to embedded",
     {"r", kPub, fdbps_EMBEDDED, 1, 0, 1, "s/E", nullptr},
     3,
     false,
     {"E: Could not change the (VArray) of fvRef/fvShortRef r to a non-primitive member"},
     false},
    {"reference to primitive",
     {"r", kPub, fdbps_INT32, 1, 0, 1, nullptr, nullptr},
     3,
     false,
     {"E: Could not change the (VArray) of fvRef/fvShortRef r to a primitive member"},
     false},
    {"embedded unchanged", {"e", kPub, fdbps_EMBEDDED, 1, 0, 1, "s/E", nullptr}, 0, true, {}, false},
    {"embedded class renamed in the run",
     {"e", kPub, fdbps_EMBEDDED, 1, 0, 1, "s/E2", nullptr},
     0,
     true,
     {},
     false,
     true},
    {"embedded of another class",
     {"e", kPub, fdbps_EMBEDDED, 1, 0, 1, "s/R", nullptr},
     3,
     false,
     {"E: Could not change the type of non-primitive member e "},
     false},
    {"embedded without a class",
     {"e", kPub, fdbps_EMBEDDED, 1, 0, 1, nullptr, nullptr},
     3,
     false,
     {"E: Internal Error: Missing class of member e"},
     true},
    {"embedded to reference",
     {"e", kPub, fdbps_REF, 1, 0, 1, "s/R", nullptr},
     3,
     false,
     {"E: Could not change the non-primitive member e to a (short) reference"},
     false},
    {"embedded to primitive",
     {"e", kPub, fdbps_INT32, 1, 0, 1, nullptr, nullptr},
     3,
     false,
     {"E: Could not change the non-primitive (Varray) member e to a primitive one"},
     false},
    {"VArray unchanged", {"vi", kPub, fdbps_INT32, 1, kVA, 1, nullptr, nullptr}, 0, true, {}, false},
    {"VArray element type",
     {"vi", kPub, fdbps_FLOAT64, 1, kVA, 1, nullptr, nullptr},
     2,
     true,
     {"W: The type of member vi has been changed from int32 to float64."},
     false},
    {"VArray made plain",
     {"vi", kPub, fdbps_INT32, 1, 0, 1, nullptr, nullptr},
     3,
     false,
     {"E: Cannot change the VArray member vi has been changed to a non-VArray one"},
     false},
    {"plain made a VArray",
     {"i", kPub, fdbps_INT32, 1, kVA, 1, nullptr, nullptr},
     3,
     false,
     {"E: Error: Cannot change the non-VArray member i has been changed to a VArray one"},
     false},
    {"VArray element arrays",
     {"vi", kPub, fdbps_INT32, 1, kVA, 2, nullptr, nullptr},
     3,
     false,
     {"E: Cannot change the number of elements in a VArray member vi has been changed from 0 to "
      "2"},
     false},
    {"VArray of references made short",
     {"vr", kPub, fdbps_SHORT_REF, 1, kVA, 1, "s/R", nullptr},
     2,
     true,
     {"W: The fvRef member vr has been changed to an fvShortRef one. EXISTING REFERENCES MAY BE "
      "DROPPED."},
     false},
    {"VArray of long identifiers made short references",
     {"ids", kPub, fdbps_SHORT_REF, 1, kVA, 1, "s/R", nullptr},
     2,
     true,
     {"W: The Varray(fvRef) member ids has been changed to a VArray(fvShortRef) one. EXISTING "
      "REFERENCES MAY BE DROPPED."},
     false},
    {"VArray of short identifiers made long references",
     {"sids", kPub, fdbps_REF, 1, kVA, 1, "s/R", nullptr},
     2,
     true,
     {"W: The Varray(fvShortRef) member sids has been changed to a VArray(fvRef) one."},
     false},
    {"VArray of long identifiers as long references",
     {"ids", kPub, fdbps_REF, 1, kVA, 1, "s/R", nullptr},
     0,
     true,
     {},
     false},
    {"VArray of structs as references",
     {"vs", kPub, fdbps_REF, 1, kVA, 1, "s/R", nullptr},
     3,
     false,
     {"E: Could not change the non-primitive (VArray E) member vs to a (short) reference"},
     false},
    {"VArray of structs unchanged",
     {"vs", kPub, fdbps_EMBEDDED, 1, kVA, 1, "s/E", nullptr},
     0,
     true,
     {},
     false},
    {"VArray of structs made primitive",
     {"vs", kPub, fdbps_INT32, 1, kVA, 1, nullptr, nullptr},
     3,
     false,
     {"E: Could not change the non-primitive (Varray) member vs to a primitive one"},
     false},
    {"association to reference",
     {"toR", kPub, fdbps_REF, 1, 0, 1, "s/R", nullptr},
     3,
     false,
     {"E: Error: Could not change the association member toR to an fvRef/fvShortRef member"},
     false},
    {"association to primitive",
     {"toR", kPub, fdbps_INT32, 1, 0, 1, nullptr, nullptr},
     3,
     false,
     {"E: Error: Could not change the assocciation toR to a non-association member"},
     false},
};

// "verdict V id Y|N fatal F messages" for one case.
std::string outcome(int verdict, bool tookId, int fatal) {
    std::ostringstream o;
    o << "verdict " << verdict << " id " << (tookId ? "Y" : "N") << " fatal " << fatal;
    return o.str();
}

TEST_F(MemberEvolution, EvolveJudgesEachStoredKindAgainstTheDescribedMember) {
    const fvtest::ChildResult r = fvtest::runInChild([&] {
        Opened o(boot);
        {
            // D's stored class is deleted before the entries look at it.
            ftiSchemaRef forUpdate;
            ftiClassRef d;
            if (forUpdate.find("s", fvcUpdate) != 1 ||
                d.find("D", forUpdate, 0, ftiAccessUPDATE) != 1 || d->mark_deleted() != 1)
                _exit(6);
        }
        ftiClassRef a;
        if (a.find("A", o.schema, 0, ftiAccessREAD) != 1) _exit(7);
        for (const EvolveCase &c : kEvolveCases) {
            EvolvingRun run(c.renaming);
            reported.clear();
            fdbps_fatal_errors = 0;
            std::unique_ptr<member> m = run.make(c.member);
            const char *storedName = c.member.previous ? c.member.previous : c.member.name;
            int position = positionOf(a, strcmp(storedName, "zz") == 0 ? "i" : storedName);
            const unsigned storedId = position < 0 ? 0 : a->member(position).memberID();
            const int v = m->evolve(a, position);
            printf("%s: %s %s\n", c.what,
                   outcome(v == m->verdict ? v : -2, storedId != 0 && m->memberId == storedId,
                           fdbps_fatal_errors)
                       .c_str(),
                   joined(reported).c_str());
        }
        fflush(stdout);
        _exit(0);
    });
    ASSERT_TRUE(r.exited && r.exitStatus == 0) << r.exitStatus << r.err;
    std::istringstream lines(r.out);
    for (const EvolveCase &c : kEvolveCases) {
        std::string line;
        std::getline(lines, line);
        EXPECT_EQ(line, std::string(c.what) + ": " + outcome(c.verdict, c.takesId, c.fatal) + " " +
                            joined(c.messages));
    }
}
}  // namespace
