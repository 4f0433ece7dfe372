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
using ::testing::Not;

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
// The severity becomes a prefix of the text, so one expected string in the tables checks both the
// wording and whether it was an error or a warning.
void record(fdbps_boole isError, const void *, const char *text) {
    reported.push_back(std::string(isError ? "E: " : "W: ") + text);
}

// One described member, as fdbps_add_class_member would make it.
struct Described {
    const char *name;
    fdbps_access_kind access;
    fdbps_type_kind type;
    // Number of array elements, 1 for a plain member. A stored plain member counts as 0 instead,
    // which is why one message reads "from 0 to 2", yet 1 against 0 is not taken as a change.
    unsigned long size;
    fdbps_collection_kind collection;
    // Elements per entry of a VArray, 1 for a plain one. Anything that alters it on a stored
    // VArray is refused, as the row with 2 shows.
    unsigned long element;
    const char *cls;  // "schema/name", or null
    // The stored name when the member is being renamed, otherwise null. The tests look up the
    // stored position by this name when it is set.
    const char *previous;
};

constexpr fdbps_access_kind kPub = fdbps_PUBLIC, kPriv = fdbps_PRIVATE;
constexpr fdbps_collection_kind kVA = fdbps_VARRAY_COLLECTION;

// The classes of the run the entries see: Q is being deleted, s/Run is
// described but not stored, and in a renaming run R and E are being renamed
// to R2 and E2.
struct EvolvingRun {
    // One record for each "schema/name", so that all entries naming a class share the same pointer
    // and each record is freed once.
    std::map<std::string, internal_class *> records;
    // Owns the described classes. The records' pcls and the session's table only point into it.
    std::vector<std::unique_ptr<pclass>> classes;
    session *s = nullptr;

    explicit EvolvingRun(bool renaming) {
        s = new session("unused.boot", 1, 1, fdbps_EVOLVE_UPGRADE, 1, record);
        // The session is made current before any class is described.
        xsession = s;
        // The renamed list is reached through static calls, and one process makes a new run for
        // every table row. It is started afresh here and removed in the destructor, so the names
        // of a renaming row do not carry over to the next.
        pclass::init_renamed(0);
        if (renaming) {
            renamed("R2", "R");
            renamed("E2", "E");
        }
        // Q is only listed as deleted in this run, and its stored class stays as it was. D is the
        // opposite: marked deleted in the federation and not listed here. The two lead to
        // different messages.
        pclass::add_to_deleted(get("s/Q"));
        auto described = std::make_unique<pclass>(get("s/Run"), 2, 0);
        get("s/Run")->pcls = described.get();
        pclass *replaced = nullptr;
        // Entered in the session's table without being stored, so a reference to s/Run can be
        // resolved only through the session.
        s->enter(described.get(), &replaced);
        classes.push_back(std::move(described));
    }
    ~EvolvingRun() {
        pclass::remove_renamed();
        // The table is emptied before the session is deleted because the class entered in it
        // belongs to the classes vector, not to the session.
        s->classTable.clear();
        delete s;
        xsession = nullptr;
        for (auto &r : records) {
            // The link is cut before the record is freed, since the class it points to is owned by
            // the classes vector. That vector is destroyed after this body has run.
            r.second->pcls = nullptr;
            fdbps_free_class(r.second);
        }
    }
    internal_class *get(const std::string &key) {
        auto at = records.find(key);
        if (at != records.end()) return at->second;
        // Splits at the first slash, so "s/E2" becomes schema "s" and name "E2". Every key must
        // contain a slash. Note that fdbps_get_class takes the name first.
        const size_t slash = key.find('/');
        internal_class *c = fdbps_get_class(key.substr(slash + 1).c_str(),
                                            key.substr(0, slash).c_str());
        records[key] = c;
        return c;
    }
    void renamed(const char *now, const char *before) {
        internal_class *c = get(std::string("s/") + now);
        // The old name is given without a schema, as a heap copy held by the record. The record
        // gets its name and its class before it goes on the renamed list.
        c->previousName = strdup(before);
        classes.push_back(std::make_unique<pclass>(c, 2, 0));
        c->pcls = classes.back().get();
        pclass::add_to_renamed(c);
    }
    std::unique_ptr<member> make(const Described &d) {
        // A class that was not seen before gets a bare record with no pcls. Naming "s/Nope" is
        // thus enough to present a class that is neither stored nor described.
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
        // Each failing step leaves with its own exit status, 3 to 5 here and higher numbers in the
        // tests, so the printed status tells which step failed.
        if (fvInit(64, 200, 2000, 0) != 1 || fvNoLock() != 1) _exit(3);
        if (t.start(fvcUpdate) != 1 || fd.open(boot.c_str(), fvcUpdate) != 1) _exit(4);
        if (schema.find("s", fvcRead) != 1) _exit(5);
        // Set directly because no session exists yet. The entries report through this pointer, and
        // the flag has to start clear.
        fdbps_client_ereporter = record;
        fdbps_fatal_errors = 0;
    }
};

int positionOf(ftiClassRef &c, const char *name) {
    // Compares whole names and gives -1 when none matches, which the callers take to mean that the
    // member is new. For A, position 0 is its base, so data members come after it.
    for (int i = 0; i < int(c->memberCount()); i++)
        if (strcmp(c->member(i).memberName(), name) == 0) return i;
    return -1;
}

std::string joined(const std::vector<std::string> &lines) {
    std::string all;
    // The brackets show where each message ends, which matters because some texts end in a space.
    // No messages give an empty string.
    for (const auto &l : lines) all += "[" + l + "]";
    return all;
}

class MemberEvolution : public fvtest::TempDirTest {
protected:
    void SetUp() override {
        const fvtest::ChildResult made = fvtest::runInChild([&] {
            // execv needs writable argument strings, hence the local copies.
            std::string path = FDBPS_NEWFD_PATH, target = dir.path();
            char *argv[] = {&path[0], &target[0], nullptr};
            execv(argv[0], argv);
            // Reached only if execv fails. The status then differs from 0 and the assertion below
            // stops the test before its body runs.
            _exit(127);
        });
        ASSERT_TRUE(made.exited && made.exitStatus == 0) << made.err;
        boot = dir.file("test.boot");
        const std::string file = dir.file("stored.txt");
        // The unnamed stream is destroyed at the end of this statement, so the file is written out
        // and closed before the driver reads it.
        std::ofstream(file) << kStored;
        const fvtest::ChildResult stored = fvtest::runInChild([&] {
            std::vector<std::string> args{FDBPS_DRIVER_PATH, boot, "1", file, "--nolock"};
            std::vector<char *> argv;
            // The pointers lead into the strings of args, so the list must be complete before they
            // are collected. The null pointer at the end is required by execv.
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
    // As the rows show, 0 is no change, 1 a change of name or visibility alone, 2 a change that
    // needs a new layout, 3 a refusal, and 5 a stored member at the given position that is not the
    // described one.
    int verdict;
    // True in the rows with verdict 0, 1 or 2. After a refusal or a mismatch the entry must not
    // hold the stored id.
    bool takesId;  // the entry holds the stored member's id afterwards
    std::vector<std::string> messages;
    // An ordinary refusal reports an error but leaves the flag clear. In the table below only the
    // embedded member without a class raises it.
    bool fatal;
    bool renaming = false;  // R and E are being renamed to R2 and E2 in the run
};

// Some rows settle which check wins. Making p public and float64 gives only the type message and
// verdict 2, so the layout change covers the visibility. Retyping c to int32 with 2 elements gives
// only the type error, without a word about the size. A renamed and retyped member is reported
// under its new name, j. A VArray of fvId counts as one of long references: described as fdbps_REF
// it is unchanged, and only the short form gives a warning.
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
    {"embedded unchanged",
     {"e", kPub, fdbps_EMBEDDED, 1, 0, 1, "s/E", nullptr},
     0,
     true,
     {},
     false},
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
    {"VArray unchanged",
     {"vi", kPub, fdbps_INT32, 1, kVA, 1, nullptr, nullptr},
     0,
     true,
     {},
     false},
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
    // Used for the child's output as well as for the expectation, so the two sides cannot drift
    // apart in format. A bool passed for fatal prints as 0 or 1.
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
            // The update handles live only in this block and are released before A is read. The
            // deletion is made within the open transaction, which the rows then see.
            ftiClassRef d;
            if (forUpdate.find("s", fvcUpdate) != 1 ||
                d.find("D", forUpdate, 0, ftiAccessUPDATE) != 1 || d->mark_deleted() != 1)
                _exit(6);
        }
        ftiClassRef a;
        if (a.find("A", o.schema, 0, ftiAccessREAD) != 1) _exit(7);
        for (const EvolveCase &c : kEvolveCases) {
            // Every row gets its own run, while the stored class a is shared by all of them. The
            // rows therefore rely on evolve leaving a as it found it.
            EvolvingRun run(c.renaming);
            // Cleared after the run is set up, so that only what evolve itself reports is
            // compared.
            reported.clear();
            fdbps_fatal_errors = 0;
            std::unique_ptr<member> m = run.make(c.member);
            const char *storedName = c.member.previous ? c.member.previous : c.member.name;
            // No member zz is stored, so its row gets the position of i. evolve then finds a
            // different name there, which is the case for verdict 5. For a rename the position is
            // that of the old name.
            int position = positionOf(a, strcmp(storedName, "zz") == 0 ? "i" : storedName);
            // An absent member gives 0, and the test below for a non-zero id keeps that from being
            // counted as an id taken over.
            const unsigned storedId = position < 0 ? 0 : a->member(position).memberID();
            // The return value must equal the verdict kept in the entry. If they differ, -2 is
            // printed, which no row expects.
            const int v = m->evolve(a, position);
            printf("%s: %s %s\n", c.what,
                   outcome(v == m->verdict ? v : -2, storedId != 0 && m->memberId == storedId,
                           fdbps_fatal_errors)
                       .c_str(),
                   joined(reported).c_str());
        }
        // _exit does not write out buffered output, so without the flush the lines could be lost.
        fflush(stdout);
        _exit(0);
    });
    ASSERT_TRUE(r.exited && r.exitStatus == 0) << r.exitStatus << r.err;
    std::istringstream lines(r.out);
    for (const EvolveCase &c : kEvolveCases) {
        std::string line;
        // Lines and rows are matched by position. If the child printed too few, line stays empty
        // and the comparison fails at the row concerned.
        std::getline(lines, line);
        EXPECT_EQ(line, std::string(c.what) + ": " + outcome(c.verdict, c.takesId, c.fatal) + " " +
                            joined(c.messages));
    }
}

// ---- mark_added -----------------------------------------------------------------------------

struct AddedCase {
    const char *what;
    Described member;
    // Whether the member gets a default before mark_added. This is accepted for the basic member
    // and refused for the VArray.
    bool withDefault;
    int verdict;
    std::vector<std::string> messages;
    // Raised only where the class was looked for and found neither in the schema nor in the run.
    // The rows without a class also say "Internal Error" but leave the flag clear.
    bool fatal;
    bool renaming = false;
};

// An added member ends up at 2 or 3, as there is nothing stored it could match. Each way a
// reference target can be unusable has its own message: missing, not persistent, deleted, or
// renamed away. For s/Nope the failed search reports first and the member's own refusal follows.
const AddedCase kAddedCases[] = {
    {"a basic member", {"k", kPub, fdbps_INT32, 1, 0, 1, nullptr, nullptr}, true, 2, {}, false},
    {"an embedded member",
     {"k", kPub, fdbps_EMBEDDED, 1, 0, 1, "s/E", nullptr},
     false,
     2,
     {},
     false},
    {"an embedded member without a class",
     {"k", kPub, fdbps_EMBEDDED, 1, 0, 1, nullptr, nullptr},
     false,
     3,
     {"E: Internal Error: Cannot find the member class k"},
     false},
    {"a reference without a class",
     {"k", kPub, fdbps_REF, 1, 0, 1, nullptr, nullptr},
     false,
     3,
     {"E: Internal Error: Cannot find the domain class for fvRef/fvShortRef k"},
     false},
    {"a reference to a stored class",
     {"k", kPub, fdbps_SHORT_REF, 1, 0, 1, "s/R", nullptr},
     false,
     2,
     {},
     false},
    {"a reference to a class described in the run, not stored",
     {"k", kPub, fdbps_REF, 1, 0, 1, "s/Run", nullptr},
     false,
     2,
     {},
     false},
    {"a reference to a class neither stored nor described",
     {"k", kPub, fdbps_REF, 1, 0, 1, "s/Nope", nullptr},
     false,
     3,
     {"E: Internal Error: Could not find the class - Nope",
      "E: Cannot add an fvRef/fvShortRef member k to an none existing class s/Nope"},
     true},
    {"a reference to a struct",
     {"k", kPub, fdbps_REF, 1, 0, 1, "s/E", nullptr},
     false,
     3,
     {"E: Cannot add an fvRef/fvShortRef member k to a none persistent class s/E"},
     false},
    {"a reference to a deleted stored class",
     {"k", kPub, fdbps_REF, 1, 0, 1, "s/D", nullptr},
     false,
     3,
     {"E: Cannot add an fvRef/fvShortRef member k to a deleted class s/D"},
     false},
    {"a reference to the old name of a renamed class",
     {"k", kPub, fdbps_REF, 1, 0, 1, "s/R", nullptr},
     false,
     3,
     {"E: Cannot add an fvRef/fvShortRef member k to a class s/R. The class has already renamed."},
     false,
     true},
    {"a VArray of references to a class neither stored nor described",
     {"k", kPub, fdbps_REF, 1, kVA, 1, "s/Nope", nullptr},
     false,
     3,
     {"E: Internal Error: Could not find the class - Nope",
      "E: Cannot add an fvRef/fvShortRef member k to an none existing class s/Nope"},
     true},
    {"a VArray with a default",
     {"k", kPub, fdbps_INT32, 1, kVA, 1, nullptr, nullptr},
     true,
     3,
     {"E: Cannot have a default value for the Varray member k"},
     false},
};

TEST_F(MemberEvolution, AnAddedMemberIsANewLayoutUnlessItsClassOrDefaultIsRefused) {
    const fvtest::ChildResult r = fvtest::runInChild([&] {
        Opened o(boot);
        {
            // D is marked deleted in the schema itself, so the row that refers to it meets a
            // stored but deleted class.
            ftiSchemaRef forUpdate;
            ftiClassRef d;
            if (forUpdate.find("s", fvcUpdate) != 1 ||
                d.find("D", forUpdate, 0, ftiAccessUPDATE) != 1 || d->mark_deleted() != 1)
                _exit(6);
        }
        for (const AddedCase &c : kAddedCases) {
            EvolvingRun run(c.renaming);
            reported.clear();
            fdbps_fatal_errors = 0;
            std::unique_ptr<member> m = run.make(c.member);
            if (c.withDefault) {
                // Four zero bytes, the size of an int32. What the rows look at is that a default
                // is present, not its value.
                m->defaultValue = calloc(1, 4);
                m->defaultSize = 4;
            }
            // Takes no stored class or position, since the member has no stored counterpart.
            // Anything it refuses comes from the entry itself and the class it names.
            const int v = m->mark_added();
            printf("%s: %s %s\n", c.what,
                   outcome(v == m->verdict ? v : -2, m->memberId != 0, fdbps_fatal_errors).c_str(),
                   joined(reported).c_str());
        }
        fflush(stdout);
        _exit(0);
    });
    ASSERT_TRUE(r.exited && r.exitStatus == 0) << r.exitStatus << r.err;
    std::istringstream lines(r.out);
    for (const AddedCase &c : kAddedCases) {
        std::string line;
        std::getline(lines, line);
        // An added member keeps id 0: it is stored under a new one.
        EXPECT_EQ(line, std::string(c.what) + ": " + outcome(c.verdict, false, c.fatal) + " " +
                            joined(c.messages));
    }
}

// ---- store_changes --------------------------------------------------------------------------

// What a new process reads of the newest A: its shape number, "name id
// visibility kind" per member, then the change record of its shape as
// "change id type".
std::string readA(const std::string &boot) {
    // Reading in a separate process with its own transaction shows what was committed, not what
    // the writing process still held in memory.
    const fvtest::ChildResult r = fvtest::runInChild([&] {
        if (fvInit(64, 200, 2000, 0) != 1 || fvNoLock() != 1) _exit(3);
        fvTrans t;
        fpiHandle<fvFDObj> fd;
        if (t.start(fvcRead) != 1 || fd.open(boot.c_str(), fvcRead) != 1) _exit(4);
        ftiSchemaRef schema;
        ftiClassRef c;
        if (schema.find("s", fvcRead) != 1 || c.find("A", schema, 0, ftiAccessREAD) != 1) _exit(5);
        // Printed first, so the first line of the output alone tells whether the class is still in
        // the same shape.
        printf("shape %u\n", c->shapeNumber());
        for (int i = 0; i < int(c->memberCount()); i++) {
            ftiMember &m = c->member(i);
            printf("%s %u %d %d", m.memberName(), m.memberID(), m.visibility(), m.memberType());
            // Only a basic member can be cast to ftiBasicDesc, so other kinds print no base
            // number. An int32 shows up as base=6 and a float64 as base=9.
            if (m.memberType() == ftiMemberBASIC)
                printf(" base=%d", static_cast<ftiBasicDesc &>(m).baseType());
            printf("\n");
        }
        // The change record hangs on the link to the previous shape. A class without one prints no
        // change lines.
        if (c->exist_toPreviousState()) {
            fpiHandle<ftiClassChangeInfo> info = c->toPreviousState(fvcRead);
            fpiItr<ftiChangeDetail> it;
            if (!info.isNullHandle() && info->exist_toChanges() &&
                info->toChanges(it, fvcRead) == 1)
                while (it.next()) {
                    fpiHandle<ftiChangeDetail> &h = it;
                    printf("change %u %u", h->member_id(), h->change_type());
                    auto *dflt = static_cast<ftiDefault *>(static_cast<ftiChangeDetail *>(*h));
                    // The value is read only when the change is of type 2 and holds an int32, as
                    // the last cast requires. Other changes print just their id and type.
                    if (h->change_type() == 2 && dflt->data_type() == ftiTypeINT32)
                        printf(" int32=%d", static_cast<ftiDefault_int32 *>(dflt)->value());
                    printf("\n");
                }
        }
        fflush(stdout);
        _exit(0);
    });
    // A failure comes back as text, so the comparison that follows fails and shows the status and
    // the error output.
    return r.exited && r.exitStatus == 0 ? r.out : "failed " + std::to_string(r.exitStatus) + r.err;
}

// The line of one member in readA's output.
std::string memberLine(const std::string &read, const std::string &name) {
    std::istringstream lines(read);
    std::string line;
    // The space after the name keeps short names apart: "i " does not match the line of ids, nor
    // "s " that of sids. When nothing matches, the returned text is one that no member line can
    // equal.
    while (std::getline(lines, line))
        if (line.compare(0, name.size() + 1, name + " ") == 0) return line;
    return "(no " + name + ")";
}

TEST_F(MemberEvolution, InPlaceChangesRenameAndReexposeTheStoredMemberOnly) {
    const std::string before = readA(boot);
    const fvtest::ChildResult r = fvtest::runInChild([&] {
        Opened o(boot);
        EvolvingRun run(false);
        // Taken from the run, so the record is the same one that any entry naming s/A would get.
        internal_class *a = run.get("s/A");
        pclass evolving(a, 2, 0);
        a->pcls = &evolving;
        const Described entries[] = {
            {"j", kPub, fdbps_INT32, 1, 0, 1, nullptr, "i"},        // renamed
            {"p", kPub, fdbps_INT32, 1, 0, 1, nullptr, nullptr},    // was private
            {"h", kPriv, fdbps_INT16, 4, 0, 1, nullptr, nullptr},   // reshaped: not in place
            {"taken", kPub, fdbps_INT8, 1, 0, 1, nullptr, nullptr}  // unchanged
        };
        std::vector<std::unique_ptr<member>> members;
        {
            // The read handle on A is released at the end of this block, before the entries write
            // to the class.
            ftiClassRef stored;
            if (stored.find("A", o.schema, 0, ftiAccessREAD) != 1) _exit(6);
            for (const Described &d : entries) {
                members.push_back(run.make(d));
                // For j this is the position of i, its old name. The three others are found under
                // their own.
                int position = positionOf(stored, d.previous ? d.previous : d.name);
                printf("%s verdict %d\n", d.name, members.back()->evolve(stored, position));
            }
        }
        evolving.begin();
        // The argument 1 asks for changes in place. All four return 1, although h has verdict 2
        // and taken has 0: success here also covers having nothing to do in place. The comparison
        // at the end shows that neither was written.
        for (auto &m : members) printf("%s stored %d\n", m->name, m->store_changes(1));
        evolving.end();
        // Committed before the process ends, because readA looks at the federation from another
        // process.
        const int committed = o.t.commit();
        printf("fatal %d commit %d\n", fdbps_fatal_errors, committed);

        // A member whose id the class does not have cannot be changed in
        // place.
        if (o.t.start(fvcUpdate) != 1 || o.fd.open(boot.c_str(), fvcUpdate) != 1) _exit(7);
        // Drops the warnings from the first part, so that only the failure of lost is printed.
        reported.clear();
        member lost("lost", kPub, fdbps_INT32, 1, 0, 1, nullptr, nullptr);
        // The id and the verdict are set by hand instead of by evolve. Verdict 1 makes
        // store_changes look for a member to alter, and 999 is meant to match none.
        lost.memberId = 999;
        lost.verdict = 1;
        evolving.begin();
        const int stored = lost.store_changes(1);
        printf("lost stored %d fatal %d %s\n", stored, fdbps_fatal_errors,
               joined(reported).c_str());
        evolving.end();
        // Nothing from the failed attempt is kept, so the later reading reflects only the first
        // transaction.
        o.t.abort();
        fflush(stdout);
        _exit(0);
    });
    ASSERT_TRUE(r.exited && r.exitStatus == 0) << r.exitStatus << r.err;
    EXPECT_EQ(r.out,
              "j verdict 1\np verdict 1\nh verdict 2\ntaken verdict 0\n"
              "j stored 1\np stored 1\nh stored 1\ntaken stored 1\n"
              "fatal 0 commit 1\n"
              "lost stored 0 fatal 1 [E: Internal Error: Could not change the visibility of member "
              "class]\n");
    const std::string after = readA(boot);
    // The same class version; i is now j under its id, p is public, h and
    // the rest are untouched.
    const std::string i = memberLine(before, "i");
    // Everything after the name must be equal. A line such as "i 12 1 1 base=6" has to become "j
    // 12 1 1 base=6", with the same id, visibility and type.
    EXPECT_EQ(memberLine(after, "j"), "j" + i.substr(1));
    EXPECT_EQ(memberLine(after, "i"), "(no i)");
    std::string p = memberLine(before, "p");
    EXPECT_THAT(p, HasSubstr(" 2 1 base=6"));  // private
    // Replaces the four characters " 2 1" by " 1 1": the visibility goes from 2, private, to 1,
    // public, and the member kind stays 1.
    p.replace(p.find(" 2 1 base"), 4, " 1 1");
    EXPECT_EQ(memberLine(after, "p"), p);
    // Compares the whole listing and not just the two lines. A new shape number, a changed h or a
    // shifted order would all show up here.
    std::string expected = before;
    expected.replace(expected.find(i), i.size(), memberLine(after, "j"));
    expected.replace(expected.find(memberLine(before, "p")), memberLine(before, "p").size(), p);
    EXPECT_EQ(after, expected);
}

TEST_F(MemberEvolution, ANewShapeTakesTheKeptIdsAndTheAddedMembersDefault) {
    const std::string before = readA(boot);
    const fvtest::ChildResult r = fvtest::runInChild([&] {
        Opened o(boot);
        EvolvingRun run(false);
        internal_class *a = run.get("s/A");
        pclass evolving(a, 2, 0);
        a->pcls = &evolving;
        const Described entries[] = {
            {"i", kPub, fdbps_FLOAT64, 1, 0, 1, nullptr, nullptr},
            {"p", kPriv, fdbps_INT32, 1, 0, 1, nullptr, nullptr},
            {"k", kPub, fdbps_INT32, 1, 0, 1, nullptr, nullptr},  // added, default 7
        };
        std::vector<std::unique_ptr<member>> members;
        // Carried out of the block below, as the new shape is asked for by class number once the
        // read handle is gone.
        unsigned classNumber = 0;
        ::base objectBase(run.get("*/fvObj"), kPub, nullptr);
        {
            ftiClassRef stored;
            if (stored.find("A", o.schema, 0, ftiAccessREAD) != 1) _exit(6);
            classNumber = stored->classNumber();
            // The base has an id of its own at position 0. It is taken over by hand, since the
            // base does not go through evolve here.
            objectBase.memberId = stored->member(0).memberID();
            for (const Described &d : entries) {
                members.push_back(run.make(d));
                int position = positionOf(stored, d.name);
                // A position of -1 means the stored class lacks the member, so k is marked as
                // added while i and p are judged against what is stored.
                const int v = position < 0 ? members.back()->mark_added()
                                           : members.back()->evolve(stored, position);
                printf("%s verdict %d\n", d.name, v);
            }
        }
        const int32_t seven = 7;
        // back() is k only because k is the last of the entries. The default is a heap copy of
        // four bytes, which fits its int32 type.
        members.back()->defaultValue = malloc(sizeof seven);
        memcpy(members.back()->defaultValue, &seven, sizeof seven);
        members.back()->defaultSize = sizeof seven;
        {
            // The new shape is made and saved, and its handles released, before any entry is
            // stored into it.
            ftiSchemaRef forUpdate;
            ftiClassRef shape;
            fpiVArray<unsigned> changed;
            if (forUpdate.find("s", fvcUpdate) != 1 ||
                shape.change(classNumber, forUpdate, changed) != 1 || shape.save() != 1)
                _exit(7);
        }
        evolving.begin();
        // The base is stored ahead of the members, which matches its place in the stored class.
        objectBase.store();
        // The argument 0 writes the entries into the new shape, where the in-place test passes 1.
        // p is stored as well, although its verdict is 0, and must come out with an identical
        // line.
        for (auto &m : members) printf("%s stored %d\n", m->name, m->store_changes(0));
        evolving.end();
        const int committed = o.t.commit();
        printf("fatal %d commit %d %s\n", fdbps_fatal_errors, committed, joined(reported).c_str());
        fflush(stdout);
        _exit(0);
    });
    ASSERT_TRUE(r.exited && r.exitStatus == 0) << r.exitStatus << r.err;
    EXPECT_EQ(r.out,
              "i verdict 2\np verdict 0\nk verdict 2\n"
              "i stored 1\np stored 1\nk stored 1\n"
              "fatal 0 commit 1 [W: The type of member i has been changed from int32 to "
              "float64.]\n");
    const std::string after = readA(boot);
    const std::string i = memberLine(before, "i"), p = memberLine(before, "p");
    // Skips the name and the space, two characters, to reach the id. strtoul stops at the next
    // space.
    const unsigned iId = unsigned(strtoul(i.c_str() + 2, nullptr, 10));
    // Compares the first lines, which hold the shape number. Here it has to differ, unlike in the
    // in-place test.
    EXPECT_NE(after.substr(0, after.find('\n')), before.substr(0, before.find('\n')));
    // i keeps its id with its new type; p is the same member.
    EXPECT_EQ(memberLine(after, "i"), "i " + std::to_string(iId) + " 1 1 base=9");
    EXPECT_EQ(memberLine(after, "p"), p);
    // k is new: an id no stored member had, and its default recorded under
    // that id.
    const std::string k = memberLine(after, "k");
    const unsigned kId = unsigned(strtoul(k.c_str() + 2, nullptr, 10));
    EXPECT_EQ(memberLine(before, "k"), "(no k)");
    // The entry itself kept id 0 when it was marked as added, so a positive number shows that
    // storing gave it one.
    EXPECT_GT(kId, 0u);
    EXPECT_THAT(before, Not(HasSubstr(" " + std::to_string(kId) + " 1 ")));
    EXPECT_THAT(after, HasSubstr("change " + std::to_string(kId) + " 2 int32=7\n"));
}

}  // namespace
