// Dump records made from a stored schema: class numbers of single and
// later versions, member records of every stored kind by position, the
// names that stand in for missing or any class, and the refusals of
// suNewMem. The classes are stored (and one evolved) by driver processes
// in a scratch federation; each test reads them in a child process that
// prints what the records hold.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "fvsu.h"
#include "schema/fti_number.h"
#include "su_errors.h"
#include "su_federation.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Point is embedded in Part and evolved once (with Part, which embeds
// it); Base, Maker and the rest keep one version.
const char kStored[] = R"(class s/Point
member x int32
class s/Base
base */fvObj
member i int32
class s/Maker
base */fvObj
member n int32
assoc parts s/Part inverse=makers many inversemany
class s/Part
base s/Base
member p embedded class=s/Point
member pts embedded class=s/Point collection=1
member nums int16 dims=3 collection=1
member m ref class=s/Maker
member ms shortref class=s/Maker collection=1
assoc makers s/Maker inverse=parts many inversemany
assoc next s/Maker
)";

// Point gains y. Part is given again with the same members because the class it embeds has
// changed. Base and Maker are left out and so stay at one version, which the class number test
// relies on.
const char kEvolved[] = R"(class s/Point
member x int32
member y int32
class s/Part
base s/Base
member p embedded class=s/Point
member pts embedded class=s/Point collection=1
member nums int16 dims=3 collection=1
member m ref class=s/Maker
member ms shortref class=s/Maker collection=1
assoc makers s/Maker inverse=parts many inversemany
assoc next s/Maker
)";

// Every test sees the same history: two versions of Point and Part, one of Base and Maker. The
// bodies run in a child through inChild and print what they find; the parent then matches parts of
// that text.
class StoredRecords : public fvtest::TempDirTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(sutest::makeFederation(dir.path(), kStored));
        boot = dir.file("test.boot");
        const std::string file = dir.file("evolved.txt");
        std::ofstream(file) << kEvolved;
        // The second driver run works on the federation that the first one filled, so the order is
        // fixed: kStored must be in place before kEvolved can change it.
        const fvtest::ChildResult evolved = sutest::runProgram(
            {FDBPS_DRIVER_PATH, boot, "3", file, "--nolock"});
        ASSERT_TRUE(evolved.exited && evolved.exitStatus == 0) << evolved.out << evolved.err;
    }
    // Runs body in a child over the federation (schema "s", mode); its
    // standard output, with every libsu error printed as "error N: TEXT".
    std::string inChild(fvMode mode, const std::function<void(ftiSchemaRef &)> &body) {
        // The error handler is replaced after Session has started the kernel, and before the
        // schema lookup, so libsu errors from there on land in the returned text. A body must not
        // rely on a commit, since the child ends with _exit.
        const fvtest::ChildResult r = fvtest::runInChild([&] {
            sutest::Session s(boot, mode);
            fehSessionDataGetFunction()->errorHandler = printError;
            ftiSchemaRef schema;
            if (schema.find("s", mode) != 1) _exit(5);
            body(schema);
            fflush(stdout);
            _exit(0);
        });
        // EXPECT rather than ASSERT, because ASSERT needs a function returning void. The output is
        // returned even when the child failed.
        EXPECT_TRUE(r.exited && r.exitStatus == 0) << r.out << r.err;
        return r.out;
    }
    static int printError(fvErrorLevel level, const fvError *record, const void *,
                          const char *text) {
        // Errors with numbers outside 15025 to 15040 are dropped without a trace. A test that
        // finds no "error" in the output has therefore shown only that nothing in this range was
        // signalled.
        if (record->number >= 15025 && record->number <= 15040)
            printf("error %u level %d: %s\n", record->number, int(level), text ? text : "");
        return 0;
    }
    std::string boot;
};

// The member records of a class, one per position, in order.
struct Records {
    suClass cls;
    // The suClass constructor fills in the class fields but leaves the member list empty; the loop
    // adds the records. A position that suNewMem refuses is skipped, so the list can be shorter
    // than memberCount, and callers compare the two.
    explicit Records(ftiClassRef &ref) : cls(ref) {
        for (int p = 0; p < int(ref->memberCount()); ++p) {
            suMember *m = nullptr;
            if (suNewMem(ref, p, m) == 1) {
                // Points back at the cls inside this object, so the Records has to stay where it
                // was built while its members are in use.
                m->set_toClass(&cls);
                cls.members.append(m);
            }
        }
    }
    suMember *at(unsigned index) {
        suListLink *l = cls.members.head;
        for (unsigned i = 0; l != nullptr && i < index; ++i) l = l->next;
        return l != nullptr ? static_cast<suMember *>(l->item) : nullptr;
    }
};

// Compares a class with one version, Base, with two shapes of an evolved one, Point. For a single
// version the class number equals the shape number. Once there are two, both shapes share one
// class number, which differs from the newer shape number.
TEST_F(StoredRecords, ClassNumbersFollowTheVersionRule) {
    const std::string out = inChild(fvcRead, [](ftiSchemaRef &schema) {
        ftiClassRef base, point2;
        if (base.find("Base", schema, 0, ftiAccessREAD) != 1 ||
            point2.find("Point", schema, 0, ftiAccessREAD) != 1)
            _exit(6);
        // The older shape of Point: the other description of that name.
        unsigned oldShape = 0;
        // A lookup by name yields the newest Point only, so the older shape has to be found by
        // going through all class descriptions of the schema. The name must match and the shape
        // number differ; with one evolution that leaves a single candidate.
        fpiItr<ftiClass> it;
        if (schema->toClasses(it, fvcRead) != 1) _exit(6);
        while (it.next()) {
            fpiHandle<ftiClass> &h = it;
            if (strcmp(h->className(), "Point") == 0 && h->shapeNumber() != point2->shapeNumber())
                oldShape = h->shapeNumber();
        }
        ftiClassRef point1;
        // oldShape still 0 means that no second Point was seen, so it is tested before the number
        // is used for a lookup.
        if (oldShape == 0 || point1.findShape(oldShape) == 0) _exit(7);
        suClass b(base), p1(point1), p2(point2);
        printf("base class=shape %d\n", b.classNumber == b.shapeNumber);
        printf("base version %d flags %u deleted %d type %s\n", b.versionNumber, b.flags,
               b.isDeleted, suClassTypeString(b.classType));
        printf("point shapes differ %d\n", p1.shapeNumber != p2.shapeNumber);
        printf("point same class number %d\n", p1.classNumber == p2.classNumber);
        printf("point class=shape %d\n", p2.classNumber == p2.shapeNumber);
        // The upper 16 bits of a class number hold the schema number: 0x0010003C, for example,
        // belongs to schema 16, since 0x0010003C >> 16 is 16.
        printf("point class in schema %d\n",
               (p2.classNumber >> 16) == schema->schemaNumber() && p2.classNumber != 0);
        printf("point kernel number %d\n", p2.classNumber == point2->classNumber());
        // Records compare by class, shape and version, whatever their members.
        suClass again(point2);
        suMember *m = nullptr;
        // Gives the second record a member that p2 lacks, so that their equality below says
        // something.
        if (suNewMem(point2, 0, m) == 1) again.members.append(m);
        printf("p1==p2 %d p2==p2' %d\n", p1 == p2, p2 == again);
        printf("names %s %s\n", b.className, p2.className);
        // These come from the stored description and not from the record's list, which is empty
        // here. Point has x and y with ids 1 and 2, hence "2 2".
        printf("counts %u %u\n", p2.memberCount, p2.highestID);
    });
    EXPECT_THAT(out, HasSubstr("base class=shape 1\n"));
    EXPECT_THAT(out, HasSubstr("base version 1 flags 0 deleted 0 type basic\n"));
    EXPECT_THAT(out, HasSubstr("point shapes differ 1\n"));
    EXPECT_THAT(out, HasSubstr("point same class number 1\n"));
    // The two numbers coincide for Base and part ways for Point, which is what makes mixing them
    // up visible in the member tests.
    EXPECT_THAT(out, HasSubstr("point class=shape 0\n"));
    EXPECT_THAT(out, HasSubstr("point class in schema 1\n"));
    EXPECT_THAT(out, HasSubstr("point kernel number 1\n"));
    EXPECT_THAT(out, HasSubstr("p1==p2 0 p2==p2' 1\n"));
    EXPECT_THAT(out, HasSubstr("names Base Point\n"));
    EXPECT_THAT(out, HasSubstr("counts 2 2\n"));
    EXPECT_THAT(out, Not(HasSubstr("error")));
}

TEST_F(StoredRecords, MemberRecordsOfEveryStoredKind) {
    const std::string out = inChild(fvcRead, [](ftiSchemaRef &schema) {
        ftiClassRef part, point, maker;
        if (part.find("Part", schema, 0, ftiAccessREAD) != 1 ||
            point.find("Point", schema, 0, ftiAccessREAD) != 1 ||
            maker.find("Maker", schema, 0, ftiAccessREAD) != 1)
            _exit(6);
        // One record for each position of Part's newest shape, which covers the embedded, array,
        // reference and association kinds in a single class.
        Records r(part);
        suClass pointRecord(point), makerRecord(maker);
        printf("members %u of %u\n", r.cls.members.length(), part->memberCount());
        // Follows the links directly, so the list's own cursor is not moved.
        for (suListLink *l = r.cls.members.head; l != nullptr; l = l->next) {
            suMember *m = static_cast<suMember *>(l->item);
            printf("%d %s %s id %u vis %s;", m->position(), suMemberTypeString(m->memberType()),
                   m->memberName(), m->memberID(), suVisibilityString(m->visibility()));
            // An embedded member names its class by shape number, because its layout is that of
            // one particular version. The base class is stored as such a member too, with an empty
            // name and isSuperClass set.
            if (auto *e = dynamic_cast<suEmbedded *>(m))
                printf(" class %s super %d shapeIsPointV2 %d", e->className(), e->isSuperClass(),
                       e->embeddedClass() == pointRecord.shapeNumber);
            // An array of embedded objects holds the class number instead. As Point has evolved,
            // its class and shape numbers differ, so a comparison with the wrong one would print
            // 0.
            if (auto *v = dynamic_cast<suVArrayStruct *>(m))
                printf(" element %s isPointClass %d", v->elementClassName(),
                       v->elementClass() == pointRecord.classNumber);
            if (auto *v = dynamic_cast<suVArrayBasic *>(m))
                printf(" element %s esize %u", suBaseTypeString(v->elementType()),
                       v->elementArraySize());
            // The target is held by class number, and short tells a shortref from a ref: m prints
            // 0 and the array ms prints 1.
            if (auto *o = dynamic_cast<suOid *>(m))
                printf(" ref %s short %d isMaker %d", o->referencedClassName(), o->isShortOid(),
                       o->referencedClass() == makerRecord.classNumber);
            if (auto *o = dynamic_cast<suVArrayOid *>(m))
                printf(" ref %s short %d isMaker %d", o->referencedClassName(), o->isShortOid(),
                       o->referencedClass() == makerRecord.classNumber);
            // The two flags are the two ends: makers is declared many with inversemany, so both
            // print 1. The direction is printed for diagnosis and not matched below.
            if (auto *a = dynamic_cast<suBiAssoc *>(m))
                printf(" other %s::%s many %d/%d otherIsMaker %d dir %d", a->otherClassName(),
                       a->otherMemberName(), a->toMany(), a->otherToMany(),
                       a->otherClass() == makerRecord.classNumber, a->direction());
            if (auto *a = dynamic_cast<suUniAssoc *>(m))
                printf(" other %s otherIsMaker %d", a->otherClassName(),
                       a->otherClass() == makerRecord.classNumber);
            printf("\n");
        }
        // The dump of records made from the stored schema reads back equal.
        std::ostringstream text;
        // Round trip: dump, load into an empty record, dump again and compare the texts. Comparing
        // the suClass records would not do, since their equality ignores the members.
        if (r.cls.dump(text) != 1) _exit(7);
        std::istringstream in(text.str());
        std::string word;
        in >> word;
        suClass back;
        printf("reload %d\n", back.load(in));
        std::ostringstream again;
        back.dump(again);
        printf("same text %d\n", again.str() == text.str());
    });
    EXPECT_THAT(out, HasSubstr("members 8 of 8\n"));
    // Two spaces follow "Embedded" because the base class member has no name.
    EXPECT_THAT(out, HasSubstr("0 Embedded  id 1 vis public; class Base super 1"));
    EXPECT_THAT(out,
                HasSubstr("1 Embedded p id 2 vis public; class Point super 0 shapeIsPointV2 1"));
    EXPECT_THAT(out, HasSubstr("2 VArrayStruct pts id 3 vis public; element Point isPointClass 1"));
    // The match stops at the element type; the element array size is printed but not checked.
    EXPECT_THAT(out, HasSubstr("3 VArrayBasic nums id 4 vis public; element int16"));
    EXPECT_THAT(out, HasSubstr("4 Oid m id 5 vis public; ref Maker short 0 isMaker 1"));
    EXPECT_THAT(out, HasSubstr("5 VArrayOid ms id 6 vis public; ref Maker short 1 isMaker 1"));
    EXPECT_THAT(out, HasSubstr("6 BiAssoc makers id 7 vis public; other Maker::parts many 1/1 "
                               "otherIsMaker 1"));
    EXPECT_THAT(out, HasSubstr("7 UniAssoc next id 8 vis public; other Maker otherIsMaker 1"));
    EXPECT_THAT(out, HasSubstr("reload 1\n"));
    EXPECT_THAT(out, HasSubstr("same text 1\n"));
    EXPECT_THAT(out, Not(HasSubstr("error")));
}

// The descriptions are built by hand, because a stored class would not hold such dangling
// references. The replacement differs by kind: references and embedded classes also lose their
// number, while associations keep the number of the missing class.
TEST_F(StoredRecords, MissingAndAnyClassesGetTheirStandInNames) {
    const std::string out = inChild(fvcRead, [](ftiSchemaRef &schema) {
        // A well-formed number in this schema that no stored class has.
        const unsigned missing = ftiBuildClassNumber(schema->schemaNumber(), 9000);
        // For an array of references, 0 stands for any class and gets the name ANY_CLASS. The
        // single reference below treats the same 0 as unknown.
        ftiVArrayOidDesc anyRefs("refs", 0, 0, 0, 0, 0, ftiVisPUBLIC, 3, 0);
        suVArrayOid a(anyRefs);
        printf("varray 0: %s %u\n", a.referencedClassName(), a.referencedClass());
        ftiOidDesc noRef("r", 0, 0, 0, ftiVisPUBLIC, 4, 0);
        suOid o(noRef);
        printf("oid 0: %s %u\n", o.referencedClassName(), o.referencedClass());
        // The record does not keep the number it could not resolve: it reports class 0, just as
        // for a reference that had none.
        ftiOidDesc lostRef("r", missing, 1, 0, ftiVisPUBLIC, 4, 0);
        suOid lost(lostRef);
        printf("oid missing: %s %u\n", lost.referencedClassName(), lost.referencedClass());
        ftiBiAssocDesc lostEnd("ends", 5, missing, 1, 3, ftiDirEND1, 1, 0, 0, 0, 0, 0, 0,
                               ftiVisPRIVATE, 6, 0);
        suBiAssoc b(lostEnd);
        printf("bi missing: %s %s %u other %d\n", b.otherClassName(), b.otherMemberName(),
               b.otherMember(), b.otherClass() == missing);
        ftiUniAssocDesc lostUni("one", 5, missing, 0, 0, 0, 0, 0, 0, ftiVisPUBLIC, 7, 0);
        suUniAssoc u(lostUni);
        printf("uni missing: %s other %d\n", u.otherClassName(), u.otherClass() == missing);
        // An embedded member refers to a shape, and shape 0 is not found.
        ftiEmbeddedDesc lostShape("e", 0, 0, 0, ftiVisPUBLIC, 8, 0);
        suEmbedded e(lostShape);
        printf("embedded missing: %s %u\n", e.className(), e.embeddedClass());
        ftiBasicDesc plain("b", ftiTypeINT8, 0, ftiVisPUBLIC, 9, 1);
        suBasic basic(plain);
        printf("basic: %s internal %d default %d\n", basic.memberName(), basic.isInternal(),
               basic.hasDefaultVal());
    });
    EXPECT_THAT(out, HasSubstr("varray 0: ANY_CLASS 0\n"));
    EXPECT_THAT(out, HasSubstr("oid 0: UNKNOWN_CLASS 0\n"));
    EXPECT_THAT(out, HasSubstr("oid missing: UNKNOWN_CLASS 0\n"));
    EXPECT_THAT(out, HasSubstr("bi missing: UNKNOWN_CLASS UNKNOWN_MEMBER_NAME 0 other 1\n"));
    EXPECT_THAT(out, HasSubstr("uni missing: UNKNOWN_CLASS other 1\n"));
    EXPECT_THAT(out, HasSubstr("embedded missing: UNKNOWN_CLASS 0\n"));
    EXPECT_THAT(out, HasSubstr("basic: b internal 1 default 0\n"));
    EXPECT_THAT(out, Not(HasSubstr("error")));
}

TEST_F(StoredRecords, ReassigningFromAStoredClassKeepsMembersAndOtherFlagBits) {
    const std::string out = inChild(fvcRead, [](ftiSchemaRef &schema) {
        ftiClassRef part, base;
        if (part.find("Part", schema, 0, ftiAccessREAD) != 1 ||
            base.find("Base", schema, 0, ftiAccessREAD) != 1)
            _exit(6);
        Records r(part);
        // Sets bits at both ends of the word. Base has flags 0, so the assignment clears the low 3
        // and leaves f0000000: the low bits are taken from the stored class and the top ones kept.
        r.cls.flags = 0xF0000003u;
        r.cls.evolveExisting = 1;
        suSchema s(schema);
        r.cls.schema = &s;
        // Assigning a class handle refreshes what describes the stored class, such as the name. It
        // leaves the record's own state alone, so the result is called Base yet still lists the 8
        // member records of Part.
        r.cls = base;
        printf("name %s members %u flags %x evolve %d schema %d\n", r.cls.className,
               r.cls.members.length(), r.cls.flags, r.cls.evolveExisting, r.cls.schema == &s);
        // schemaRef is the address of the caller's handle and not a copy, so the handle has to
        // outlive the suSchema record.
        printf("schema %s number %d ref %d\n", s.schemaName,
               s.schemaNumber == schema->schemaNumber(), s.schemaRef == &schema);
    });
    EXPECT_THAT(out, HasSubstr("name Base members 8 flags f0000000 evolve 1 schema 1\n"));
    EXPECT_THAT(out, HasSubstr("schema s number 1 ref 1\n"));
}

TEST_F(StoredRecords, AMethodPositionIsRefusedWith15026) {
    // Opened for update because the body inserts a member into Base.
    const std::string out = inChild(fvcUpdate, [](ftiSchemaRef &schema) {
        ftiClassRef base;
        if (base.find("Base", schema, 0, ftiAccessUPDATE) != 1) _exit(6);
        ftiMethodDesc method("run", 0, ftiVisPUBLIC, 0, 0);
        // The count before the insertion is also the position the method gets, since inserting
        // before the end appends. The int32 member i stays just ahead of it, at end - 1.
        const int end = int(base->memberCount());
        printf("inserted %d\n", base->_insertBefore(end, method, 1));
        suMember *untouched = nullptr;
        printf("method %d null %d\n", suNewMem(base, end, untouched), untouched == nullptr);
        // Refusal concerns the position and not the class: the basic member of the same class
        // still gets its record.
        printf("basic %d\n", suNewMem(base, end - 1, untouched));
        // suNewMem hands the new record to the caller. Here it is not appended to a class, so it
        // is deleted directly.
        delete untouched;
    });  // the transaction is not committed
    EXPECT_THAT(out, HasSubstr("inserted 1\n"));
    // The error line comes first because the handler prints during the call, before the result is
    // printed. A refused position returns 0 and leaves the pointer null.
    EXPECT_THAT(out, HasSubstr("error 15026 level 2: libsu: Attempt to dump schema class with "
                               "method. Processing terminated.\nmethod 0 null 1\n"));
    EXPECT_THAT(out, HasSubstr("basic 1\n"));
}

// A schema whose master object holds a pending change summary: A, derived
// from B, deleted with the upgrade flag while R refers to B.
TEST(StoredSchemaRecord, ProtectedClassesComeFromThePendingChangeSummary) {
    fvtest::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(sutest::makeFederation(dir.path(),
                                                   "class s/B\nbase */fvObj\n"
                                                   "member b int32\nclass s/A\n"
                                                   "base s/B\nmember a int32\n"
                                                   "class s/R\nbase */fvObj\n"
                                                   "member r ref class=s/B\n"));
    const std::string boot = dir.file("test.boot");
    // Called before and after the deletion. Each call starts a new child with its own session, so
    // the second one reads what the driver run has stored in between.
    const auto readSchema = [&] {
        const fvtest::ChildResult r = fvtest::runInChild([&] {
            sutest::Session s(boot, fvcRead);
            ftiSchemaRef schema;
            if (schema.find("s", fvcRead) != 1) _exit(5);
            // Stays 0 when A is not found, which is the expected outcome of the second call.
            unsigned aShape = 0;
            {
                ftiClassRef a;
                const fpiQuietScope quiet;
                if (a.find("A", schema, 0, ftiAccessREAD) == 1) aShape = a->shapeNumber();
            }
            suSchema record(schema);
            printf("name %s number %d counters %d %d\n", record.schemaName,
                   record.schemaNumber == schema->schemaNumber(),
                   record.currentClassNumber == schema->currentClassNumber(),
                   record.currentAssocNumber == schema->currentAssocNumber());
            printf("A %u protected", aShape);
            // The list items are numbers kept in the pointer field itself and must not be
            // dereferenced; the cast through uintptr_t gets the number back.
            for (suListLink *l = record.protectedClasses.head; l != nullptr; l = l->next)
                printf(" %u", unsigned(reinterpret_cast<uintptr_t>(l->item)));
            printf("\n");
            fflush(stdout);
            _exit(0);
        });
        EXPECT_TRUE(r.exited && r.exitStatus == 0) << r.out << r.err;
        return r.out;
    };
    const std::string before = readSchema();
    EXPECT_THAT(before, HasSubstr("name s number 1 counters 1 1\n"));
    // Cuts the number out of the line "A N protected": at is the place just behind "A ", and the
    // next space ends the number. From "A 1048636 protected" it takes "1048636".
    const size_t at = before.find("A ") + 2;
    const std::string aShape = before.substr(at, before.find(' ', at) - at);
    // The newline directly behind "protected" shows that the list is empty while no change is
    // pending.
    EXPECT_THAT(before, HasSubstr("A " + aShape + " protected\n"));

    const std::string file = dir.file("delete.txt");
    std::ofstream(file) << "delete s/A\n";
    const fvtest::ChildResult deleted = sutest::runProgram(
        {FDBPS_DRIVER_PATH, boot, "4", file, "--nolock"});
    ASSERT_TRUE(deleted.exited && deleted.exitStatus == 0) << deleted.out << deleted.err;
    // A is no longer found, hence the 0, yet its former shape number is now the one protected
    // entry. That number had to be read before the deletion, as the lookup can no longer supply
    // it.
    EXPECT_THAT(readSchema(), HasSubstr("A 0 protected " + aShape + "\n"));
}

}  // namespace
