// The text of the dump records: a class record with one member of each
// kind, written by hand from the record format, is loaded into empty
// records with every field checked and written back byte for byte; the
// reader's edge cases and errors; the member records' kind-less
// operations.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <sstream>
#include <string>

#include "fvsu.h"
#include "su_errors.h"

namespace {

using sutest::signalled;

// Every kind once; template and nameless nested class names; a default of
// each value form; a base-class change with a path.
const char kGolden[] =
    "\n"
    "  class Pair<int, char>\n"
    "  basic\n"
    "  65538 1000003\n"
    "  2 3 9 1 9 0 0\n"
    "  {\n"
    "    Embedded\n"
    "    : public Base\n"
    "    1000001\n"
    "    1 0 0 1\n"
    "    base change: 4 2 2 {\n"
    "      3\n"
    "      4\n"
    "    }\n"
    "\n"
    "    Basic\n"
    "    public int32 count[3]\n"
    "    2 1 0 1\n"
    "    default: 7\n"
    "\n"
    "    Basic\n"
    "    private uint64 big\n"
    "    3 2 0 1\n"
    "    default: 4294967293 4294967295\n"
    "\n"
    "    VArrayBasic\n"
    "    protected fvVArray(int16[2]) samples[5]\n"
    "    4 3 1\n"
    "\n"
    "    VArrayStruct\n"
    "    public fvVArray(Outer::unnamed 3) points\n"
    "    1000002\n"
    "    5 4 0\n"
    "\n"
    "    VArrayOid\n"
    "    public fvVArray(fvShortRef(ANY_CLASS)[4]) refs\n"
    "    0\n"
    "    6 5 0\n"
    "\n"
    "    Oid\n"
    "    public fvRef(Maker) maker[2]\n"
    "    65540\n"
    "    7 6 0\n"
    "\n"
    "    BiAssoc\n"
    "    public fvHandle(Maker) makers[] <-> parts[]\n"
    "    134217729\n"
    "    1 65540\n"
    "    3 0\n"
    "    1 0 2 0 3\n"
    "    8 7 0\n"
    "\n"
    "    UniAssoc\n"
    "    private fvHandle(Pair<int, char>) next --> \n"
    "    201326594\n"
    "    2 65538\n"
    "    0 1 0 3 2\n"
    "    9 8 0\n"
    "  }\n";

// Each test takes a record through text. The load helpers turn text into a suClass, dump turns it
// back, member picks out one loaded member, and withMembers builds a small record around
// hand-written member text. What the library reports along the way is read from signalled(), which
// collects across loads until a test clears it.
class SuClassTextTest : public sutest::SuErrorTest {
protected:
    // Reads the word "class" as the dump tool does, then the record.
    static int load(suClass &cls, std::istream &in) {
        // The >> skips the newline and blanks a record opens with, so cls.load starts just behind
        // "class". The -1 keeps a missing keyword apart from the 0 of a refused record and the 1
        // of a loaded one.
        std::string word;
        in >> word;
        if (word != "class") return -1;
        return cls.load(in);
    }
    static int load(suClass &cls, const std::string &text) {
        // The stream lives only for this call, so text after the first record is lost. To read
        // several records, pass one stream to the other overload again and again.
        std::istringstream in(text);
        return load(cls, in);
    }
    static std::string dump(suClass &cls) {
        std::ostringstream out;
        // EXPECT and not ASSERT, since a fatal assertion returns without a value and can't stand
        // in a function that returns a string. After a failed dump the caller still gets whatever
        // was written.
        EXPECT_EQ(cls.dump(out), 1);
        return out.str();
    }
    // Index counts from 0 in list order. An index past the end and a member of another kind both
    // give nullptr, so callers put ASSERT_NE before their first use of the pointer.
    template <class T> static T *member(suClass &cls, unsigned index) {
        suListLink *l = cls.members.head;
        for (unsigned i = 0; l != nullptr && i < index; ++i) l = l->next;
        return l != nullptr ? dynamic_cast<T *>(static_cast<suMember *>(l->item)) : nullptr;
    }
    // Head of a class record with n members and the given member text.
    static std::string withMembers(unsigned n, const std::string &members,
                                   const char *close = "  }\n") {
        // n is written twice, as the highest id and as the member count, and is not checked
        // against the member text, so a test can make the two disagree. Class number and shape are
        // both 5. An empty close leaves the record without its "  }".
        return "\n  class C\n  basic\n  5 5\n  1 0 " + std::to_string(n) + " 0 " +
               std::to_string(n) + " 0 0\n  {" + members + close;
    }
};

TEST_F(SuClassTextTest, GoldenRecordLoadsIntoEveryFieldAndDumpsBackByteForByte) {
    suClass cls;
    // Fatal, because the checks below walk the member list and dereference what they find there.
    ASSERT_EQ(load(cls, kGolden), 1);
    EXPECT_TRUE(signalled().empty());

    // The blank after the comma is part of the name, so a template name can't be read as a single
    // whitespace-delimited word.
    EXPECT_STREQ(cls.className, "Pair<int, char>");
    EXPECT_EQ(cls.classType, ftiClassBASIC);
    EXPECT_EQ(cls.classNumber, 65538u);
    EXPECT_EQ(cls.shapeNumber, 1000003u);
    // The line "2 3 9 1 9 0 0" supplies, in this order, version, flags, highest id,
    // must-be-persistent, member count, deleted and evolve-existing.
    EXPECT_EQ(cls.versionNumber, 2);
    EXPECT_EQ(cls.flags, 3u);
    EXPECT_EQ(cls.highestID, 9u);
    EXPECT_EQ(cls.mustBePersistent, 1);
    EXPECT_EQ(cls.memberCount, 9u);
    EXPECT_EQ(cls.isDeleted, 0);
    EXPECT_EQ(cls.evolveExisting, 0);
    // The record text has no place for a schema or for embedded shapes, so both are still empty
    // after a load.
    EXPECT_EQ(cls.schema, nullptr);
    EXPECT_EQ(cls.embeddedShapes.length(), 0u);
    ASSERT_EQ(cls.members.length(), 9u);
    for (suListLink *l = cls.members.head; l != nullptr; l = l->next) {
        suMember *m = static_cast<suMember *>(l->item);
        // Loading also ties each member back to the class that holds it, which the text itself
        // doesn't state.
        EXPECT_EQ(m->toClass(), &cls);
        EXPECT_EQ(m->hasBeenChecked(), 0);
    }

    auto *base = member<suEmbedded>(cls, 0);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->memberType(), ftiMemberEMBEDDED);
    EXPECT_EQ(base->isSuperClass(), 1);
    EXPECT_EQ(base->visibility(), ftiVisPUBLIC);
    EXPECT_STREQ(base->className(), "Base");
    EXPECT_EQ(base->memberName(), nullptr);  // a base class has no member name
    EXPECT_EQ(base->embeddedClass(), 1000001u);
    // For an embedded member the general otherClass() answers with the embedded class, here the
    // 1000001 on the line after the name.
    EXPECT_EQ(base->otherClass(), 1000001u);
    EXPECT_EQ(base->memberID(), 1u);
    EXPECT_EQ(base->position(), 0);
    // The last number of "1 0 0 1" says that a "base change:" block follows. In "4 2 2 {" the
    // numbers are the referenced member, the change class and the path length, and the braces hold
    // that many member ids, 3 and 4.
    EXPECT_EQ(base->hasChangedBase(), 1);
    suChangeBase *change = base->changeBase();
    ASSERT_NE(change, nullptr);
    EXPECT_EQ(change->referencedMember, 4u);
    EXPECT_EQ(change->changeClass, 2);
    EXPECT_EQ(change->pathLength, 2u);
    EXPECT_EQ(change->member, base);
    ASSERT_EQ(change->path.length(), 2u);
    // A path entry is the member id itself stored in the pointer-sized item, not the address of
    // one. Convert it as here and never dereference it.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(change->path.head->item), 3u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(change->path.tail->item), 4u);

    auto *count = member<suBasic>(cls, 1);
    ASSERT_NE(count, nullptr);
    EXPECT_STREQ(count->memberName(), "count");
    EXPECT_EQ(count->baseType(), ftiTypeINT32);
    EXPECT_EQ(count->arraySize(), 3u);
    EXPECT_EQ(count->hasDefaultVal(), 1);
    int32_t seven = 0;
    // defaultValue() gives the raw bytes, so the value is copied out with the width of the
    // member's base type. The cast-free copy needs no assumption about alignment.
    memcpy(&seven, count->defaultValue(), sizeof seven);
    EXPECT_EQ(seven, 7);

    auto *big = member<suBasic>(cls, 2);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->visibility(), ftiVisPRIVATE);
    uint64_t value = 0;
    // A 64-bit default is written as two 32-bit numbers, low half first: 4294967295 * 2^32 +
    // 4294967293 = 2^64 - 3. Swapped halves would give another value.
    memcpy(&value, big->defaultValue(), sizeof value);
    EXPECT_EQ(value, 18446744073709551613ull);  // 2^64 - 3, bit for bit

    auto *samples = member<suVArrayBasic>(cls, 3);
    ASSERT_NE(samples, nullptr);
    EXPECT_EQ(samples->visibility(), ftiVisPROTECTED);
    EXPECT_EQ(samples->elementType(), ftiTypeINT16);
    // In "fvVArray(int16[2]) samples[5]" the size inside the parentheses belongs to the element
    // and the one after the member name to the varray member, so 2 and 5 must not change places.
    EXPECT_EQ(samples->elementArraySize(), 2u);
    EXPECT_EQ(samples->varrayArraySize(), 5u);
    EXPECT_STREQ(samples->memberName(), "samples");
    EXPECT_EQ(samples->isInternal(), 1);
    EXPECT_EQ(samples->isLVArray(), 0);

    auto *points = member<suVArrayStruct>(cls, 4);
    ASSERT_NE(points, nullptr);
    EXPECT_STREQ(points->elementClassName(), "Outer::unnamed 3");
    EXPECT_EQ(points->elementClass(), 1000002u);
    // An element without brackets has size 0, not 1, which lets the writer tell "T" from "T[1]".
    EXPECT_EQ(points->elementArraySize(), 0u);
    EXPECT_STREQ(points->memberName(), "points");

    auto *refs = member<suVArrayOid>(cls, 5);
    ASSERT_NE(refs, nullptr);
    EXPECT_STREQ(refs->referencedClassName(), "ANY_CLASS");
    // Only the word before the inner parenthesis, fvShortRef or fvRef, decides this; maker below
    // has fvRef and gives 0. A reference to ANY_CLASS carries class number 0.
    EXPECT_EQ(refs->isShortOid(), 1);
    EXPECT_EQ(refs->elementArraySize(), 4u);
    EXPECT_EQ(refs->referencedClass(), 0u);

    auto *maker = member<suOid>(cls, 6);
    ASSERT_NE(maker, nullptr);
    EXPECT_STREQ(maker->referencedClassName(), "Maker");
    EXPECT_EQ(maker->isShortOid(), 0);
    EXPECT_EQ(maker->arraySize(), 2u);
    EXPECT_EQ(maker->referencedClass(), 65540u);
    EXPECT_EQ(maker->position(), 6);

    auto *makers = member<suBiAssoc>(cls, 7);
    ASSERT_NE(makers, nullptr);
    EXPECT_STREQ(makers->memberName(), "makers");
    EXPECT_STREQ(makers->otherClassName(), "Maker");
    EXPECT_STREQ(makers->otherMemberName(), "parts");
    // Each end of "makers[] <-> parts[]" has its own brackets, and each pair makes its own end
    // to-many.
    EXPECT_EQ(makers->toMany(), 1);
    EXPECT_EQ(makers->otherToMany(), 1);
    EXPECT_EQ(makers->codedNumber(), 134217729u);
    // The line "1 65540" holds the raw association number and the other class, and "3 0" the other
    // member and the direction. The five numbers after them are propagation, inhibit, copy, inline
    // mode and versioning.
    EXPECT_EQ(makers->rawAssocNum(), 1u);
    EXPECT_EQ(makers->otherClass(), 65540u);
    EXPECT_EQ(makers->otherMember(), 3u);
    EXPECT_EQ(makers->direction(), 0);
    EXPECT_EQ(makers->propagation(), 1);
    EXPECT_EQ(makers->inhibit(), 0);
    EXPECT_EQ(makers->copy(), 2);
    EXPECT_EQ(makers->inlineMode(), 0);
    EXPECT_EQ(makers->versioning(), 3);
    EXPECT_EQ(makers->isPhysical(), 0);

    auto *next = member<suUniAssoc>(cls, 8);
    ASSERT_NE(next, nullptr);
    EXPECT_STREQ(next->otherClassName(), "Pair<int, char>");
    EXPECT_STREQ(next->memberName(), "next");
    // No brackets after "next" means to-one. A one-way association names no member on the other
    // side, so its text also lacks the line with other member and direction that makers has.
    EXPECT_EQ(next->toMany(), 0);
    EXPECT_EQ(next->codedNumber(), 201326594u);
    EXPECT_EQ(next->rawAssocNum(), 2u);
    EXPECT_EQ(next->otherClass(), 65538u);
    EXPECT_EQ(next->inhibit(), 1);
    EXPECT_EQ(next->inlineMode(), 3);
    EXPECT_EQ(next->versioning(), 2);
    EXPECT_EQ(next->isPhysical(), 1);
    EXPECT_EQ(next->memberID(), 9u);

    // The comparison covers blanks too, among them the one the writer leaves after "-->". The
    // reader doesn't need that blank: a later test loads an arrow followed directly by a newline.
    EXPECT_EQ(dump(cls), kGolden);
}

TEST_F(SuClassTextTest, RecordsAfterTheFirstReadOnFromWhereTheLastEnded) {
    // Two records in one stream, as the dump tool reads them.
    std::istringstream in(std::string(kGolden) + withMembers(0, "") + "trailing");
    suClass first, second;
    // The first load has to stop right after its own "}". If it read further, the second would not
    // find its "class" and the helper would return -1.
    ASSERT_EQ(load(first, in), 1);
    ASSERT_EQ(load(second, in), 1);
    EXPECT_STREQ(second.className, "C");
    std::string rest;
    in >> rest;
    // Whatever follows the last record stays in the stream for the caller.
    EXPECT_EQ(rest, "trailing");
}

TEST_F(SuClassTextTest, EmptyClassIsOneLineAndReadsBackWithoutMembers) {
    suClass cls;
    cls.set_className("Empty");
    cls.classType = ftiClassNON_PERSISTENT;
    cls.classNumber = cls.shapeNumber = 1000009;
    const std::string text = dump(cls);
    // A new record writes zeros for the seven numbers that were not set. The braces share a line
    // because each member's text brings its own leading newline, and here there is no member to
    // bring one.
    EXPECT_EQ(text,
              "\n  class Empty\n  non-persistent\n  1000009 1000009\n"
              "  0 0 0 0 0 0 0\n  {  }\n");
    suClass back;
    ASSERT_EQ(load(back, text), 1);
    EXPECT_EQ(back.members.length(), 0u);
    EXPECT_EQ(back.classType, ftiClassNON_PERSISTENT);
    EXPECT_EQ(back == cls, 1);
}

TEST_F(SuClassTextTest, CharDefaultWritesTheLabelAloneAndTheNextTextContinuesTheLine) {
    const std::string members =
        "\n    Basic\n    public char c\n    1 0 0 1\n    default: "
        "\n    Basic\n    public float32 f\n    2 1 0 1\n"
        "    default: 1069547520\n";
    const std::string text = withMembers(2, members);
    suClass cls;
    // The flag 1 in "1 0 0 1" promises a default, but for char the label is all there is. The
    // reader must not take the next word, "Basic", as the value.
    ASSERT_EQ(load(cls, text), 1);
    auto *c = member<suBasic>(cls, 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->hasDefaultVal(), 1);
    auto *f = member<suBasic>(cls, 1);
    ASSERT_NE(f, nullptr);
    float v = 0;
    // 1069547520 is 0x3FC00000: sign 0, exponent field 127 and a fraction of one half, which makes
    // 1.5. Copying the bits keeps them intact, where a numeric conversion would give 1069547520.0.
    memcpy(&v, f->defaultValue(), sizeof v);
    EXPECT_EQ(v, 1.5f);  // float32 defaults are their bit pattern
    EXPECT_EQ(dump(cls), text);
    EXPECT_NE(dump(cls).find("    default: \n    Basic"), std::string::npos);

    // As the last member, "  }" continues the label's line.
    const std::string last = withMembers(
        1, "\n    Basic\n    public char c\n    1 0 0 1\n    default: ");
    suClass alone;
    // Here the word behind the label is the closing brace, which must end the record and not be
    // consumed as a default. The three blanks in "default:   }" are one from the label and two
    // from "  }".
    ASSERT_EQ(load(alone, last), 1);
    EXPECT_EQ(dump(alone), last);
    EXPECT_NE(last.find("default:   }\n"), std::string::npos);
}

TEST_F(SuClassTextTest, InputEndingBeforeTheCloseLoadsUncountedAndAWrongCountIs15039) {
    const std::string oneMember = "\n    Basic\n    public int8 b\n    1 0 0 0\n";
    suClass truncated;
    // Input that ends between two members counts as a normal end, and the member count is then not
    // compared: 3 announced, 1 read, result 1 and no error. An end inside a member is refused with
    // 15028 instead.
    ASSERT_EQ(load(truncated, withMembers(3, oneMember, "")), 1);
    EXPECT_EQ(truncated.members.length(), 1u);
    EXPECT_TRUE(signalled().empty());

    suClass counted;
    // The same member text, now with its "  }". Reaching the brace is what triggers the comparison
    // of announced and read members.
    EXPECT_EQ(load(counted, withMembers(3, oneMember)), 0);
    ASSERT_EQ(signalled().size(), 1u);
    EXPECT_EQ(signalled()[0].number, 15039u);
    EXPECT_EQ(signalled()[0].level, fvErrorLevelError);
    EXPECT_EQ(signalled()[0].text,
              "libsu: Expected 3 members in class C but saw 1.  Processing terminated.");
    EXPECT_EQ(counted.members.length(), 1u);  // what was read stays
}

TEST_F(SuClassTextTest, VArrayAndReferenceTypeWordsReadAsTheFormatSays) {
    // An isShort of -1 marks rows whose kind has no reference, and it is never compared. The
    // "anything(uint8)" row shows that for VArrayBasic the word before the parenthesis isn't
    // checked.
    const struct {
        const char *kind;
        const char *typeWord;
        const char *name;  // element or referenced class, or base type
        unsigned elementSize;
        int isShort;
    } rows[] = {
        {"VArrayBasic", "fvVArray(int32[4])", "int32", 4, -1},
        {"VArrayBasic", "fvVArray(int32)", "int32", 0, -1},
        {"VArrayBasic", "anything(uint8)", "uint8", 0, -1},
        {"VArrayStruct", "fvVArray(Point)", "Point", 0, -1},
        {"VArrayStruct", "fvVArray(Point[7])", "Point", 7, -1},
        {"VArrayStruct", "fvVArray(Pair<int, char>)", "Pair<int, char>", 0, -1},
        {"VArrayOid", "fvVArray(fvRef(Part)[4])", "Part", 4, 0},
        {"VArrayOid", "fvVArray(fvShortRef(Part))", "Part", 0, 1},
        {"VArrayOid", "fvVArray(fvRef(A::unnamed 3))", "A::unnamed 3", 0, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.typeWord);
        // An array of a basic type refers to no class, so its text has no class number line. An
        // extra 77 there would be read as the member id.
        const bool needsClass = strcmp(r.kind, "VArrayBasic") != 0;
        const std::string members = std::string("\n    ") + r.kind + "\n    public " + r.typeWord +
                                    " v[2]\n" + (needsClass ? "    77\n" : "") + "    1 0 0\n";
        suClass cls;
        ASSERT_EQ(load(cls, withMembers(1, members)), 1);
        // Fetched through the common base, so that the sizes and the name are checked once for all
        // rows. The casts below then pick the checks for the kind that was really created.
        auto *v = member<suVArray>(cls, 0);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->elementArraySize(), r.elementSize);
        EXPECT_EQ(v->varrayArraySize(), 2u);
        EXPECT_STREQ(v->memberName(), "v");
        if (auto *b = dynamic_cast<suVArrayBasic *>(v)) {
            EXPECT_STREQ(suBaseTypeString(b->elementType()), r.name);
        } else if (auto *s = dynamic_cast<suVArrayStruct *>(v)) {
            EXPECT_STREQ(s->elementClassName(), r.name);
            EXPECT_EQ(s->elementClass(), 77u);
        } else if (auto *o = dynamic_cast<suVArrayOid *>(v)) {
            EXPECT_STREQ(o->referencedClassName(), r.name);
            EXPECT_EQ(o->isShortOid(), r.isShort);
            EXPECT_EQ(o->referencedClass(), 77u);
        }
    }
    EXPECT_TRUE(signalled().empty());

    const std::string embedded =
        "\n    Embedded\n    private Outer::unnamed 3 inner[2]\n    1000004\n    1 0 0 0\n";
    suClass cls;
    ASSERT_EQ(load(cls, withMembers(1, embedded)), 1);
    auto *e = member<suEmbedded>(cls, 0);
    ASSERT_NE(e, nullptr);
    // The class name has a blank of its own, so the 3 has to stay with the class and only "inner"
    // becomes the member name. Without the leading ":" the member is not a base class.
    EXPECT_STREQ(e->className(), "Outer::unnamed 3");
    EXPECT_STREQ(e->memberName(), "inner");
    EXPECT_EQ(e->arraySize(), 2u);
    EXPECT_EQ(e->isSuperClass(), 0);
    EXPECT_EQ(e->hasChangedBase(), 0);

    // An association end with a sized "[" is to-many; the digits do not count.
    const std::string uni =
        "\n    UniAssoc\n    public fvHandle(T) ends[12] -->\n    1\n    2 3\n"
        "    0 0 0 0 0\n    1 0 0\n";
    suClass assoc;
    ASSERT_EQ(load(assoc, withMembers(1, uni)), 1);
    auto *u = member<suUniAssoc>(assoc, 0);
    ASSERT_NE(u, nullptr);
    EXPECT_STREQ(u->memberName(), "ends");
    EXPECT_EQ(u->toMany(), 1);
}

TEST_F(SuClassTextTest, MalformedRecordsAreRefusedWithTheirCodeAndTheWordSeen) {
    // Each row breaks off or goes wrong at one point, and its message quotes the word the reader
    // held there. withMembers still adds "  }" behind every row, so in the "public int8" row the
    // input ends only after that brace.
    const struct {
        const char *members;
        unsigned code;
        const char *text;
    } rows[] = {
        {"\n    VArrayBasic\n    public fvVArray(int32 v\n", 15031,
         "libsu: Failed to parse delimiter ')' in \"int32\".  Processing terminated."},
        {"\n    VArrayOid\n    public fvVArray(Part) v\n", 15032,
         "libsu: While parsing dump file, failed to match \"fvShortRef\" || \"fvRef\" (saw "
         "\"fvVArray(Part)\").  Processing terminated."},
        {"\n    Oid\n    public fvHandle(Part) p\n", 15032,
         "libsu: While parsing dump file, failed to match \"\"fvShortRef\" || \"fvRef\"\" (saw "
         "\"fvHandle(Part)\").  Processing terminated."},
        {"\n    Basic\n    public int33 b\n", 15030,
         "libsu: Syntactically invalid string \"int33\" seen while parsing dump file.  "
         "Processing terminated."},
        {"\n    Method\n", 15026,
         "libsu: Attempt to dump schema class with method. Processing terminated."},
        {"\n    Invalid\n", 15027,
         "libsu: Attempt to dump schema class with unknown member type. Processing terminated."},
        {"\n    Basic\n    public int8 b\n    x 0 0 0\n", 15025,
         "libsu: Error occurred in service suGrab32bit. Processing terminated."},
        {"\n    Basic\n    public int8 b\n    1 0 0 1\n    default 7\n", 15032,
         "libsu: While parsing dump file, failed to match \"default:\" (saw \"default\").  "
         "Processing terminated."},
        {"\n    Embedded\n    : public B\n    5\n    1 0 0 1\n    base change: 1 2 1 {\n"
         "      x\n",
         15025, "libsu: Error occurred in service suGrabSubUInt. Processing terminated."},
        {"\n    BiAssoc\n    public fvHandle(T) a --> b\n", 15032,
         "libsu: While parsing dump file, failed to match \"<->\" (saw \"-->\").  Processing "
         "terminated."},
        {"\n    Basic\n    public int8", 15028,
         "libsu: Unexpected end of file seen while parsing dump file.  Processing terminated."},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.members);
        // Cleared for each row, so that an error left from the row before can't satisfy the
        // checks. The last signal is the one compared, and back() needs the list to be non-empty,
        // hence the ASSERT.
        signalled().clear();
        suClass cls;
        EXPECT_EQ(load(cls, withMembers(1, r.members)), 0);
        ASSERT_FALSE(signalled().empty());
        EXPECT_EQ(signalled().back().number, r.code);
        EXPECT_EQ(signalled().back().text, r.text);
    }

    // The class head: an unknown class type, and a missing "{".
    signalled().clear();
    suClass head;
    // Class type words are matched with their case: "basic" loads everywhere else, "Basic" is
    // refused.
    EXPECT_EQ(load(head, "class C\n  Basic\n"), 0);
    EXPECT_EQ(signalled().back().number, 15030u);
    EXPECT_STREQ(head.className, "C");  // kept as read
    // Head fields may share one line, as any whitespace separates them. A wrong character where
    // "{" belongs gives 15032, while input that ends there gives 15029, a different code from the
    // 15028 for an end inside a member.
    EXPECT_EQ(load(head, "class C basic 1 1 0 0 0 0 0 0 0 ["), 0);
    EXPECT_EQ(signalled().back().number, 15032u);
    EXPECT_EQ(load(head, "class C basic 1 1 0 0 0 0 0 0 0"), 0);
    EXPECT_EQ(signalled().back().number, 15029u);
}

TEST_F(SuClassTextTest, OversizedWordsAreRefusedWithoutOverrun) {
    // A member-kind word over 1,023 characters, and a path element over 99.
    const std::string kind(2000, 'K');
    suClass cls;
    EXPECT_EQ(load(cls, withMembers(1, "\n    " + kind + "\n")), 0);
    EXPECT_EQ(signalled().back().number, 15033u);

    signalled().clear();
    // 100 digits is the shortest element over the limit. It is refused for its length with 15033,
    // not as a bad number, which would be 15025 as for the "x" in the malformed rows.
    const std::string element(100, '1');
    suClass path;
    EXPECT_EQ(load(path, withMembers(1,
                                     "\n    Embedded\n    : public B\n    5\n    1 0 0 1\n"
                                     "    base change: 1 2 1 {\n      " +
                                         element + "\n    }\n  }\n")),
              0);
    ASSERT_EQ(signalled().size(), 1u);
    EXPECT_EQ(signalled()[0].number, 15033u);
}

TEST_F(SuClassTextTest, KindsWithoutAFieldReportAndAnswerZero) {
    suMember *m = nullptr;
    // suNewMem hands the new record out through its second argument, and the caller owns it, so a
    // unique_ptr takes it over at once. The kind asked for is not stored as its member type.
    ASSERT_EQ(suNewMem(ftiMemberBASIC, m), 1);
    std::unique_ptr<suMember> basic(m);
    EXPECT_EQ(basic->memberType(), ftiMemberINVALID);  // set by the caller
    basic->set_memberType(ftiMemberBASIC);
    EXPECT_EQ(basic->otherClass(), 0u);  // the process goes on
    EXPECT_EQ(basic->otherMember(), 0u);
    EXPECT_EQ(basic->set_otherClass(5), 0);
    EXPECT_EQ(basic->set_otherMember(5), 0);
    EXPECT_EQ(basic->hasOtherClass(), 0);
    // Four signals come from the two getters and the two setters. hasOtherClass() answers 0
    // without a report, so it is the call to make before using the others.
    ASSERT_EQ(signalled().size(), 4u);
    EXPECT_EQ(signalled()[0].number, 15025u);
    EXPECT_EQ(signalled()[0].text,
              "libsu: Error occurred in service suMember::otherClass(). Processing terminated.");
    EXPECT_EQ(signalled()[3].text,
              "libsu: Error occurred in service suMember::set_otherMember(). "
              "Processing terminated.");

    signalled().clear();
    ASSERT_EQ(suNewMem(ftiMemberEMBEDDED, m), 1);
    std::unique_ptr<suMember> embedded(m);
    embedded->set_memberType(ftiMemberEMBEDDED);
    // The unsigned and the double overload each refuse and report, and neither leaves a default
    // behind. Asking hasDefaultVal() adds no signal, so the count below is 2.
    EXPECT_EQ(embedded->set_defaultVal(7u), 0);
    EXPECT_EQ(embedded->set_defaultVal(1.5), 0);
    EXPECT_EQ(embedded->hasDefaultVal(), 0);
    ASSERT_EQ(signalled().size(), 2u);
    EXPECT_EQ(signalled()[0].number, 15038u);
    EXPECT_EQ(signalled()[0].text,
              "libsu: Default value illegal for type Embedded.  Processing terminated.");
    // Unlike a basic member, an embedded one has a class to refer to, so the same setter succeeds
    // here.
    EXPECT_EQ(embedded->set_otherClass(1000007), 1);
    EXPECT_EQ(embedded->otherClass(), 1000007u);

    signalled().clear();
    suMember *untouched = basic.get();
    // A refused kind returns 0 and leaves the output pointer as it was, so a caller must test the
    // result and not the pointer. The codes are the ones the reader gives for the words "Method"
    // and "Invalid".
    EXPECT_EQ(suNewMem(ftiMemberMETHOD, untouched), 0);
    EXPECT_EQ(suNewMem(12, untouched), 0);
    EXPECT_EQ(untouched, basic.get());
    ASSERT_EQ(signalled().size(), 2u);
    EXPECT_EQ(signalled()[0].number, 15026u);
    EXPECT_EQ(signalled()[1].number, 15027u);

    // Defaults of each width sit at the start of the 8 bytes.
    auto *b = static_cast<suBasic *>(basic.get());
    // The cast selects the unsigned short overload, as a plain 0xBEEF is an int. Two bytes are
    // then read back from the front of the buffer, and setting the value also turns
    // hasDefaultVal() on.
    EXPECT_EQ(b->set_defaultVal(static_cast<unsigned short>(0xBEEF)), 1);
    uint16_t s = 0;
    memcpy(&s, b->defaultValue(), sizeof s);
    EXPECT_EQ(s, 0xBEEF);
    EXPECT_EQ(b->hasDefaultVal(), 1);

    // Member records compare by id; class records by number, shape and version.
    suMember *other = nullptr;
    ASSERT_EQ(suNewMem(ftiMemberOID, other), 1);
    std::unique_ptr<suMember> oid(other);
    // One is an Oid and the other a Basic with a default, yet they are equal, because neither was
    // given an id. Equality says nothing about kind or content.
    EXPECT_EQ(*oid == *basic, 1);
}

}  // namespace
