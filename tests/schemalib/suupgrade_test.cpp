// Upgrading stored classes from class records: newFtiClass by what the
// schema already holds, the queries, the counters and the change details,
// over classes a driver run stored in a scratch federation. Each test runs
// in a child process that prints what it saw.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "error_recorder.h"
#include "fvsu.h"
#include "schema/fti_number.h"
#include "su_federation.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A persistent (one int32), B derived from A; C evolved once, its new
// member with the default 7.
const char kStored[] = R"(class s/A
base */fvObj
member i int32
class s/B
base s/A
member j int32
class s/C
base */fvObj
member k int32
)";

// Gives null when the record does not parse. Callers in a child turn that into an exit status,
// which the parent's check on the child reports.
std::unique_ptr<suClass> loadClass(const std::string &text) {
    auto cls = std::make_unique<suClass>();
    std::istringstream in(text);
    if (cls->load(in) != 1) return nullptr;
    return cls;
}

// A class record without members: name, shape, version, flags word,
// isDeleted, evolveExisting.
std::string record(const char *name, unsigned shape, int version, unsigned flags = 0,
                   int deleted = 0, int evolve = 0) {
    // The shape argument fills both numbers of the third line, and the braces hold an empty member
    // list. record("A", 7, 2) yields "A", "basic", "7 7", "2 0 0 0 0 0 0" and the two braces, each
    // on its own line.
    std::ostringstream text;
    text << name << "\n  basic\n  " << shape << ' ' << shape << "\n  " << version << ' ' << flags
         << " 0 0 0 " << deleted << ' ' << evolve << "\n  {\n  }\n";
    return text.str();
}

std::string readFile(FILE *f) {
    // The library wrote through this same FILE, so its position is at the end of the log; without
    // going back to the start nothing would be read.
    rewind(f);
    std::string text;
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    return text;
}

// Every shape of the schema: "name/shape/version" in shape order.
std::string shapes(ftiSchemaRef &schema) {
    std::ostringstream out;
    fpiItr<ftiClass> it;
    if (schema->toClasses(it, fvcRead) != 1) return "?";
    std::vector<std::pair<unsigned, std::string>> all;
    while (it.next()) {
        fpiHandle<ftiClass> &h = it;
        all.push_back({h->shapeNumber(), std::string(h->className()) + "/" +
                                             std::to_string(h->versionNumber()) +
                                             (h->is_deleted() ? "/deleted" : "")});
    }
    // Pairs compare by their first part, the shape number. A shape with a higher number than the
    // stored ones therefore lands at the end of the text, and a test can compare with the earlier
    // text plus a suffix.
    std::sort(all.begin(), all.end());
    for (auto &a : all) out << a.second << ' ';
    return out.str();
}

// Every test builds its own federation in its own temporary directory, so shapes saved by one test
// cannot show up in another. The work is done inside inChild(), and the parent judges only the
// text that comes back.
class Upgrade : public fvtest::TempDirTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(sutest::makeFederation(dir.path(), kStored));
        boot = dir.file("test.boot");
    }
    // Runs body in a child over the federation opened for update with
    // schema "s"; its standard output.
    std::string inChild(const std::function<void(ftiSchemaRef &)> &body) {
        // An assertion that failed in the child would not reach the parent's test result. The
        // bodies therefore print what they see and leave with a non-zero status, 5 to 9, when a
        // step of the set-up fails; the number tells which kind of step it was.
        const fvtest::ChildResult r = fvtest::runInChild([&] {
            sutest::Session s(boot, fvcUpdate);
            ftiSchemaRef schema;
            if (schema.find("s", fvcUpdate) != 1) _exit(5);
            body(schema);
            // _exit() does not flush the stdio buffers, so the printed text would be lost without
            // this. It runs no destructors either: the session and the schema handle are not
            // closed on this path.
            fflush(stdout);
            _exit(0);
        });
        EXPECT_TRUE(r.exited && r.exitStatus == 0) << r.out << r.err;
        return r.out;
    }
    std::string boot;
};

TEST_F(Upgrade, NewFtiClassActsOnWhatTheSchemaHoldsOfTheName) {
    const std::string out = inChild([](ftiSchemaRef &schema) {
        unsigned aVersion;
        {
            ftiClassRef a;
            a.find("A", schema, 0, ftiAccessREAD);
            aVersion = unsigned(a->versionNumber());
        }
        // The numbers are built from the schema's own number, with 900 far above the few stored
        // classes. The cases use base + 1 to base + 5, so new shapes sort behind the old ones and
        // in the order of the cases.
        const unsigned base = ftiBuildClassNumber(schema->schemaNumber(), 900);
        // The cases run in this order against one schema, and what one creates is saved before the
        // next. The flags word 0x80000001 sets bits 0 and 31, the two bits printed later. A is
        // stored with version 1, so the second case repeats that version and the fourth asks for
        // version 2.
        const struct {
            const char *what;
            std::string text;
        } cases[] = {
            {"unknown name", record("Fresh", base + 1, 1, 0x80000001u)},
            {"same name and version", record("A", base + 2, int(aVersion))},
            {"deleted record over a stored class", record("A", base + 3, 7, 0, 1)},
            {"a new version", record("A", base + 4, int(aVersion) + 1)},
            {"evolving the stored class", record("C", base + 5, 3, 0, 0, 1)},
        };
        const std::string before = shapes(schema);
        for (const auto &c : cases) {
            auto rec = loadClass(c.text);
            if (!rec) _exit(6);
            // A new log and a new recorder for each case, so that the printed line holds only what
            // this case logged and raised.
            FILE *log = tmpfile();
            fvtest::ErrorRecorder errors;
            ftiClassRef made, none;
            const int result = rec->newFtiClass(made, none, schema, 0, log);
            printf("%s: %d", c.what, result);
            // The result alone does not say whether a class was made: a deleted record over a
            // stored class returns 1 and leaves the handle without a description. Reading a name
            // or version is done only after this test.
            if (made.description() != nullptr)
                printf(" made %s v%d type %d flags %d/%d undefined %d", made->className(),
                       made->versionNumber(), made->classType(), made->testFlag(0),
                       made->testFlag(31), made->isUndefined());
            for (const auto &e : errors.entries()) printf(" [%u: %s]", e.number, e.text.c_str());
            printf(" log \"%s\"\n", readFile(log).c_str());
            // Saving the new shape stores it in the schema, so the later cases and the second list
            // of shapes work on the result.
            if (made.description() != nullptr) made.save();
        }
        printf("%s\n%s\n", before.c_str(), shapes(schema).c_str());
    });
    EXPECT_THAT(out, HasSubstr("unknown name: 1 made Fresh v1 type 2 flags 1/1 undefined 0 "
                               "log \"Creating class Fresh in schema s\n\"\n"));
    EXPECT_THAT(out, HasSubstr("same name and version: 0 [15040: libsu: Illegal reuse of class "
                               "name \"A\".  Processing terminated.] log \"\"\n"));
    // Success with nothing made and nothing logged: there is no "made" part between the result and
    // the log.
    EXPECT_THAT(out, HasSubstr("deleted record over a stored class: 1 log \"\"\n"));
    EXPECT_THAT(out, HasSubstr("a new version: 1 made A v2 type 2 flags 0/0 undefined 0 log "
                               "\"Creating class A in schema s\n\"\n"));
    // Evolving makes a new shape of the stored class without a log line.
    EXPECT_THAT(out, HasSubstr("evolving the stored class: 1 made C v3 type 2 flags 0/0 "
                               "undefined 0 log \"\"\n"));
    // Only the three successful creations added shapes.
    std::istringstream lines(out.substr(out.rfind("log")));
    // The text from the last "log" on has three lines: the rest of the last case, whose log is
    // empty, then the shapes before and after. The first is read only to get past it.
    std::string skip, before, after;
    std::getline(lines, skip);
    std::getline(lines, before);
    std::getline(lines, after);
    // The suffix is in shape order: base + 1, base + 4 and base + 5. The refused record at base +
    // 2 and the deleted one at base + 3 left no shape.
    EXPECT_EQ(after, before + "Fresh/1 A/2 C/3 ") << out;
}

// Here the old class is handed in, and that alone makes newFtiClass evolve it: the record's own
// evolveExisting is 0. In the test before, the old handle was empty and the record asked for it,
// and no line was logged.
TEST_F(Upgrade, EvolvingAnOldClassLogsItsShapeAndCarriesTheRecordsValues) {
    const std::string out = inChild([](ftiSchemaRef &schema) {
        const unsigned shape = ftiBuildClassNumber(schema->schemaNumber(), 950);
        // Version 4 and flags word 1, so flag 0 must come out set in the new shape.
        auto rec = loadClass(record("C", shape, 4, 1));
        FILE *log = tmpfile();
        ftiClassRef old, made;
        if (!rec || old.find("C", schema, 0, ftiAccessUPDATE) != 1) _exit(6);
        // Noted before the change for the comparison below. The new shape takes its shape number
        // from the record but stays in the old class: the record's class number, 950 like its
        // shape, is not used.
        const unsigned number = old->classNumber();
        const int result = rec->newFtiClass(made, old, schema, 2, log);
        printf("%d shape %s v%d flag0 %d same class %d\n", result,
               made->shapeNumber() == shape ? "as recorded" : "other", made->versionNumber(),
               made->testFlag(0), made->classNumber() == number);
        printf("%s", readFile(log).c_str());
        // Without a previous version nothing is carried over; with one
        // (this new shape) the highest id is the record's.
        printf("details %d highest %d %u\n", rec->effectChangeDetails(made),
               rec->effectHighestID(made), made->highestID());
    });
    EXPECT_THAT(out, HasSubstr("1 shape as recorded v4 flag0 1 same class 1\n"
                               "Evolving class C to shape number "));
    EXPECT_THAT(out, HasSubstr(" in schema s\ndetails 1 highest 1 0\n"));
}

TEST_F(Upgrade, QueriesAnswerForTheClassAndItsMembers) {
    const std::string out = inChild([](ftiSchemaRef &schema) {
        ftiClassRef a;
        a.find("A", schema, 0, ftiAccessREAD);
        suClass rec(a);
        const unsigned missing = ftiBuildClassNumber(schema->schemaNumber(), 999);
        // A start value that no query stores. The class-only query, asked with member id
        // 0xFFFFFFFF, leaves it at 7, so its answer is in the result alone.
        unsigned char found = 7;
        printf("class only %d found %u\n", rec.existsInSchema(schema, 0xFFFFFFFFu, &found), found);
        // The result is kept in a variable because the order in which arguments are evaluated is
        // not fixed: within one printf, found could be read before the call had set it.
        const int member = rec.existsInSchema(schema, a->highestID(), &found);
        printf("member %d found %u\n", member, found);
        // The result and the flag answer different questions. With a class that exists but has no
        // such member the result is 0 and found is 1; with no such class both are 0.
        const int noMember = rec.existsInSchema(schema, 4242, &found);
        printf("no member %d found %u\n", noMember, found);
        // An empty record with nothing but a class number is enough, since the query looks the
        // class up by that number.
        suClass gone;
        gone.classNumber = missing;
        const int noClass = gone.existsInSchema(schema, 1, &found);
        printf("no class %d found %u, class only %d\n", noClass, found,
               gone.existsInSchema(schema, 0xFFFFFFFFu, &found));
        printf("shape used %d %d\n", suShapeNumberUsed(a->shapeNumber(), schema),
               suShapeNumberUsed(missing, schema));
    });
    EXPECT_EQ(out,
              "class only 1 found 7\n"
              "member 1 found 1\n"
              "no member 0 found 1\n"
              "no class 0 found 0, class only 0\n"
              "shape used 1 0\n");
}

TEST_F(Upgrade, SchemaCountersAreOnlyRaised) {
    const std::string out = inChild([](ftiSchemaRef &schema) {
        const unsigned classes = schema->currentClassNumber(),
                       assocs = schema->currentAssocNumber();
        suSchema rec(schema);
        // One counter is set just below the schema's value and the other to 0; neither may pull
        // the schema's counter down, as numbers already given out could then be given out again.
        rec.set_currentClassNumber(classes - 1);
        rec.set_currentAssocNumber(0);
        rec.effectMaxTypeNumberInSchema(schema);
        rec.effectMaxAssocNumberInSchema(schema);
        // The differences are unsigned and are cast to int, so a lowered counter would print as a
        // negative number: one less gives 4294967295, shown as -1.
        printf("lower: %+d %+d\n", int(schema->currentClassNumber() - classes),
               int(schema->currentAssocNumber() - assocs));
        rec.set_currentClassNumber(classes + 100);
        rec.set_currentAssocNumber(assocs + 5);
        rec.effectMaxTypeNumberInSchema(schema);
        rec.effectMaxAssocNumberInSchema(schema);
        printf("higher: %+d %+d\n", int(schema->currentClassNumber() - classes),
               int(schema->currentAssocNumber() - assocs));
    });
    EXPECT_EQ(out, "lower: +0 +0\nhigher: +100 +5\n");
}

// A member record whose id the class's change details name is missing:
// the detail is reported and skipped, the others are recorded.
TEST_F(Upgrade, ChangeDetailsAreRecordedForTheMembersTheRecordHas) {
    const std::string out = inChild([](ftiSchemaRef &schema) {
        unsigned number;
        {
            ftiClassRef c;
            c.find("C", schema, 0, ftiAccessREAD);
            number = c->classNumber();
        }
        ftiClassRef next;
        fpiVArray<unsigned> changed;
        if (next.change(number, schema, changed) != 1) _exit(6);
        const int32_t seven = 7;
        // More than 32 bits, to show how the dump writes it: as two words, the low one first.
        // 0xFFFFFFFD is 4294967293 and 0xFFFFFFFF is 4294967295, the pair expected at the end of
        // this test.
        const unsigned long long big = 0xFFFFFFFFFFFFFFFDull;
        ftiBasicDesc k("k", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
        ftiBasicDesc d("d", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
        ftiBasicDesc u("u", ftiTypeUINT64, 0, ftiVisPUBLIC, 0, 0);
        // Inserting at memberCount() appends, so the members stand in the order k, d, u. Only d
        // and u then get defaults, and these become the change details to be recorded.
        for (ftiBasicDesc *m : {&k, &d, &u})
            if (next->_insertBefore(int(next->memberCount()), *m, 1) != 1) _exit(7);
        if (next.setDefault(d.memberID(), ftiTypeINT32, const_cast<int32_t *>(&seven)) != 1 ||
            next.setDefault(u.memberID(), ftiTypeUINT64,
                            const_cast<unsigned long long *>(&big)) != 1)
            _exit(8);
        suClass rec(next);
        // Records for k and u only.
        for (int position : {0, 2}) {
            suMember *m = nullptr;
            // Position 1, the member d, is left out on purpose: its default of 7 is then a change
            // detail without a member record. set_toClass ties each new record to its class before
            // it joins the list.
            if (suNewMem(next, position, m) != 1) _exit(9);
            m->set_toClass(&rec);
            rec.members.append(m);
        }
        // Created after the set-up, so it holds only errors raised while the details are recorded.
        fvtest::ErrorRecorder errors;
        printf("recorded %d", rec.recordChangeDetails(next));
        for (const auto &e : errors.entries()) printf(" [%u: %s]", e.number, e.text.c_str());
        std::ostringstream text;
        rec.dump(text);
        printf("\n%s", text.str().c_str());
    });
    // The missing member raises an error, yet the call returns 1: one detail that cannot be placed
    // does not stop the ones behind it, and the default of u still reaches the dump.
    EXPECT_THAT(out, HasSubstr("recorded 1 [15025: libsu: Error occurred in service "
                               "suMemberList::find(). Processing terminated.]\n"));
    EXPECT_THAT(out, HasSubstr("    default: 4294967293 4294967295\n"));
    EXPECT_THAT(out, Not(HasSubstr("default: 7")));
}

// One member record of each kind becomes the kernel descriptor of its
// kind with the record's values (position -1), and the single-value
// writers put one value of the record into a descriptor.
TEST_F(Upgrade, MemberRecordsBecomeDescriptorsOfTheirKind) {
    const std::string out = inChild([](ftiSchemaRef &schema) {
        unsigned a;
        {
            ftiClassRef ha;
            ha.find("A", schema, 0, ftiAccessREAD);
            a = ha->classNumber();
        }
        const std::string n = std::to_string(a);
        // One record of each kind, with ids 5 to 12 and mostly different sizes and numbers, so
        // that a value put into the wrong field changes the expected text. The five properties are
        // 1 2 3 4 5 for the same reason and print as "12345".
        auto rec = loadClass("R\n basic\n 0 0\n 1 0 0 0 8 0 0\n {\n"
                             " Basic\n private uint16 b[3]\n 5 0 1 1\n default: 513\n"
                             " Embedded\n public A e[2]\n " + n + "\n 6 1 0 0\n"
                             " VArrayBasic\n protected fvVArray(int16[4]) vb[2]\n 7 2 0\n"
                             " VArrayStruct\n public fvVArray(A[3]) vs\n " + n + "\n 8 3 0\n"
                             " VArrayOid\n public fvVArray(fvShortRef(A)[5]) vo\n " + n +
                             "\n 9 4 0\n"
                             " Oid\n public fvRef(A) o[6]\n " + n + "\n 10 5 0\n"
                             " UniAssoc\n public fvHandle(A) u[] -->\n 77\n 40 " + n +
                             "\n 1 2 3 4 5\n 11 6 0\n"
                             " BiAssoc\n public fvHandle(A) bi[] <-> inv[]\n 88\n 41 " + n +
                             "\n 3 2\n 1 2 3 4 5\n 12 7 0\n }\n");
        if (!rec) _exit(6);
        // The loop uses the list's own cursor, so nothing in the body may call first(), next() or
        // cut() on rec->members.
        for (void *item = rec->members.first(); item != nullptr; item = rec->members.next()) {
            suMember *m = static_cast<suMember *>(item);
            // The descriptor is a new object that belongs to the caller; suDeleteFtiMem at the end
            // of the body releases it. The casts below rely on memberType() telling which class it
            // really is.
            ftiMember *d = m->newFtiMem();
            if (d == nullptr) _exit(7);
            printf("%d %s id %u pos %d vis %d int %d:", int(d->memberType()), d->memberName(),
                   d->memberID(), d->position(), int(d->visibility()), int(d->isInternal()));
            // The class number of A depends on the federation, so it is printed as "A" to keep the
            // expected text fixed. Other numbers appear as they are, which exposes a wrong
            // reference.
            const auto same = [a](unsigned x) { return x == a ? "A" : std::to_string(x); };
            switch (d->memberType()) {
            case ftiMemberBASIC: {
                auto &b = static_cast<ftiBasicDesc &>(*d);
                printf(" type %d size %u", int(b.baseType()), b.arraySize());
                break;
            }
            case ftiMemberEMBEDDED: {
                auto &e = static_cast<ftiEmbeddedDesc &>(*d);
                printf(" shape %s super %d size %u", same(e.embeddedShape()).c_str(),
                       e.isSuperClass(), e.arraySize());
                // Setting the value in the record does not touch the descriptor already made;
                // effectOtherClass carries it over. 4242 differs from A's number, so the printed
                // value can only come from this write.
                static_cast<suEmbedded *>(m)->set_otherClass(4242);
                static_cast<suEmbedded *>(m)->effectOtherClass(e);
                printf(" written %u", e.embeddedShape());
                break;
            }
            case ftiMemberVARRAY_BASIC: {
                auto &v = static_cast<ftiVArrayBasicDesc &>(*d);
                printf(" element %d %u varray %u large %d", int(v.elementType()),
                       v.elementArraySize(), v.varrayArraySize(), v.isLVArray());
                break;
            }
            case ftiMemberVARRAY_STRUCT: {
                auto &v = static_cast<ftiVArrayStructDesc &>(*d);
                printf(" element %s %u", same(v.elementShape()).c_str(), v.elementArraySize());
                static_cast<suVArrayStruct *>(m)->set_otherClass(4243);
                static_cast<suVArrayStruct *>(m)->effectOtherClass(v);
                printf(" written %u", v.elementShape());
                break;
            }
            case ftiMemberVARRAY_OID: {
                auto &v = static_cast<ftiVArrayOidDesc &>(*d);
                printf(" refers %s short %d %u", same(v.referencedClass()).c_str(),
                       v.isShortOid(), v.elementArraySize());
                break;
            }
            case ftiMemberOID: {
                auto &o = static_cast<ftiOidDesc &>(*d);
                printf(" refers %s short %d size %u", same(o.referencedClass()).c_str(),
                       o.isShortOid(), o.arraySize());
                break;
            }
            case ftiMemberUNI_ASSOC: {
                // The record holds 77 on the line after its declaration, but the descriptor's word
                // prints as 0: newFtiMem does not carry the coded number over.
                auto &u = static_cast<ftiUniAssocDesc &>(*d);
                printf(" number %u other %s many %d props %d%d%d%d%d defined %d word %u",
                       u.assocNum(), same(u.otherClass()).c_str(), u.toMany(), u.propagation(),
                       u.inhibit(), u.copyMode(), u.inlineMode(), u.versioning(), u.isDefined(),
                       u.encodedAssocNum());
                break;
            }
            case ftiMemberBI_ASSOC: {
                auto &b = static_cast<ftiBiAssocDesc &>(*d);
                auto *r = static_cast<suBiAssoc *>(m);
                printf(" number %u other %s inverse %u dir %d many %d/%d defined %d word %u",
                       b.assocNum(), same(b.otherClass()).c_str(), b.otherMember(),
                       int(b.direction()), b.toMany(), b.otherToMany(), b.isDefined(),
                       b.encodedAssocNum());
                // The record gets its new values first, then each writer copies one of them. The
                // coded number was not changed, so effectCodedAssocNum brings over the loaded 88,
                // where the descriptor had 0 before.
                r->set_otherClass(4244);
                r->set_otherMember(9);
                r->effectOtherClass(b);
                r->effectOtherMember(b);
                r->effectCodedAssocNum(b);
                printf(" written %u %u %u", b.otherClass(), b.otherMember(), b.encodedAssocNum());
                break;
            }
            default:
                break;
            }
            printf("\n");
            suDeleteFtiMem(d);
        }
    });
    EXPECT_EQ(out,
              "1 b id 5 pos -1 vis 2 int 1: type 5 size 3\n"
              "2 e id 6 pos -1 vis 1 int 0: shape A super 0 size 2 written 4242\n"
              "3 vb id 7 pos -1 vis 3 int 0: element 4 4 varray 2 large 0\n"
              "4 vs id 8 pos -1 vis 1 int 0: element A 3 written 4243\n"
              "5 vo id 9 pos -1 vis 1 int 0: refers A short 1 5\n"
              "8 o id 10 pos -1 vis 1 int 0: refers A short 0 size 6\n"
              "6 u id 11 pos -1 vis 1 int 0: number 40 other A many 1 props 12345 defined 0 "
              "word 0\n"
              "7 bi id 12 pos -1 vis 1 int 0: number 41 other A inverse 3 dir 2 many 1/1 "
              "defined 1 word 0 written 4244 9 88\n");
}

}  // namespace
