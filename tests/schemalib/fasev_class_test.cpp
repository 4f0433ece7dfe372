// Class metaobjects: position chains, the layout of attached members
// against a hand-written class, look-ups, position searches and the
// iterators over a small hierarchy, and shapes. The stored schemas are
// written by fdbps_driver runs into scratch federations; each reading
// process is a forked child that loads the schema as a new process would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stddef.h>
#include <stdio.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <vector>
#include <string>

#include "fvas.h"
#include "fasev_class.h"
#include "fasev_module.h"
#include "su_federation.h"

namespace {

using fvas::Class_Position;
using fvas::d_Attribute;
using fvas::d_Class;
using fvas::d_Module;
using ::testing::HasSubstr;

/* ---- Position chains --------------------------------------------------------------------- */

// A chain of the given positions (front first).
Class_Position chain(std::initializer_list<unsigned> positions) {
    // The chain is built from the back, because each node takes the nodes behind it in its
    // constructor. For {3, 4} the loop runs once, with i = 1, and makes the node for 4; the
    // returned front then holds 3 and points to it. The front is returned by value and only the
    // rest is allocated. An empty list makes v.at(0) throw, so callers pass at least one position.
    Class_Position *rest = nullptr;
    std::vector<unsigned> v(positions);
    for (size_t i = v.size(); i-- > 1;) rest = new Class_Position(v[i], rest);
    return Class_Position(v.at(0), rest);
}

// Walks the nodes through nextP and joins their positions with commas, so chain({7, 8}) prints as
// [7,8]. Going node by node avoids the conversion to a number, which throws for a chain of more
// than one node.
std::string text(const Class_Position &p) {
    std::string s;
    for (const Class_Position *e = &p; e != nullptr; e = e->nextP())
        s += (s.empty() ? "" : ",") + std::to_string(e->position());
    return "[" + s + "]";
}

TEST(ClassPosition, NullTestsAndConversions) {
    EXPECT_TRUE(Class_Position::null == 0);
    // Position 0 is a real position, that of the first attribute. The comparison with 0 therefore
    // asks whether the position is null, not whether its number is zero.
    EXPECT_FALSE(Class_Position(0, nullptr) == 0);
    EXPECT_TRUE(Class_Position(0, nullptr) != 0);
    EXPECT_EQ(unsigned(Class_Position(5, nullptr)), 5u);
    const Class_Position deep = chain({3, 4});
    // Only a single node has a number to convert to. The exception still carries the front
    // position, 3 of [3,4].
    try {
        (void)unsigned(deep);
        ADD_FAILURE() << "a chain converted to a number";
    } catch (const fvas::ConvertDeepPositionToInt &e) {
        EXPECT_EQ(e.code(), 15564u);
        EXPECT_EQ(e.position(), 3u);
    }
}

// The cases with different lengths appear in both orders, so that either side can be the one whose
// chain ends first. A comparison that stopped at the end of one chain would take [1] and [1,2] as
// equal.
TEST(ClassPosition, EqualityWalksBothChains) {
    struct Case {
        std::initializer_list<unsigned> a, b;
        bool equal;
    } cases[] = {{{1, 2}, {1, 2}, true},
                 {{1, 2}, {1}, false},
                 {{1}, {1, 2}, false},
                 {{1}, {1}, true},
                 {{1, 2}, {1, 3}, false}};
    for (const Case &c : cases) {
        const Class_Position a = chain(c.a), b = chain(c.b);
        EXPECT_EQ(a == b, c.equal) << text(a) << " vs " << text(b);
    }
}

TEST(ClassPosition, CopiesAndAssignmentsOwnTheirChains) {
    // A longer chain is overwritten by a shorter one: the nodes for 5 and 6 must not stay behind
    // the new front.
    Class_Position target = chain({4, 5, 6});
    target = chain({1});
    EXPECT_EQ(text(target), "[1]");

    Class_Position source = chain({7, 8});
    target = source;
    // The change is made to the node behind the front, which is where a shared chain would show.
    // That target still reads [7,8] proves that the assignment copied the nodes and not just the
    // pointer to them.
    source.nextP()->set_position(99);
    EXPECT_EQ(text(target), "[7,8]");

    // The copy is taken after the change above, so it starts as [7,99]. Setting the front of
    // source to 0 afterwards must leave it alone.
    const Class_Position copy(source);
    source.set_position(0);
    EXPECT_EQ(text(copy), "[7,99]");

    // Self-assignment has to keep the chain; an assignment that freed its own nodes before copying
    // would lose the 8.
    target = target;
    EXPECT_EQ(text(target), "[7,8]");
}

/* ---- Stored schemas ---------------------------------------------------------------------- */

// The result of a reading child: its exit status and what it printed.
fvtest::ChildResult readIn(const std::string &boot, const std::function<void()> &body) {
    // The session is opened inside the child, before body runs, so the parent process never loads
    // the schema itself. Whatever body prints comes back in the out member of the result, which
    // the tests compare as one string.
    return fvtest::runInChild([&] {
        sutest::Session s(boot, fvcRead);
        try {
            body();
        } catch (const fvas::asError &e) {
            // A library error becomes a line of output and the child still exits 0. Such an error
            // therefore shows up as a difference in the compared text, not in the exit status.
            printf("error %u %s\n", e.code(), static_cast<const char *>(e));
        }
        // _exit does not flush the stdio buffers, so without this call the printed lines could be
        // lost.
        fflush(stdout);
        _exit(0);
    });
}

// A look-up that finds nothing answers a null object, whose conversion to unsigned is 0. The child
// then ends with status 7, so a missing class fails the test at its exit check instead of letting
// the body go on with a null object. The names are given without their module, as in "D" for s/D.
const d_Class &classNamed(const char *name) {
    const d_Class &c = d_Module::topLevel().resolve_class(name, 0);
    if (unsigned(c) == 0) {
        printf("no class %s\n", name);
        fflush(stdout);
        _exit(7);
    }
    return c;
}

// The class as the schema compiler would generate it for kLaidOut, written
// by hand: a base with a virtual table, then the members in order.
struct LaidOutInner {
    // The int32_t after the int16_t normally brings two bytes of padding, so the embedded class
    // tests alignment inside a member as well as between members.
    int16_t p;
    int32_t b;
};
// Deriving from fvObj puts the base part first. The stored counterpart shows this as a base-class
// attribute at position 0, ahead of the seven members.
class LaidOut : public fvObj {
    fpiGeneratedMembers(LaidOut, fvObj, 0)
    LaidOut() {}
    explicit LaidOut(fvInternalObj tag) : fvObj(tag) {}

    // Order and types must stay in step with the member lines of g/LaidOut in kLaidOut, since the
    // test compares the two layouts offset by offset. Small members stand before larger ones here,
    // as the int8_t before the double, so that a layout without padding would give different
    // offsets.
    int8_t c;
    double d;
    int16_t h[3];
    fvId r;
    fvShortId sr;
    fpiVArray<int32_t> v;
    LaidOutInner e;
};
// The member order under g/LaidOut is that of the hand-written class. g/Empty has neither base nor
// members and covers the lower limit of the layout computation.
const char kLaidOut[] = R"(class g/Inner
member p int16
member b int32
class g/LaidOut
base */fvObj
member c int8
member d float64
member h int16 dims=3
member r ref
member sr shortref
member v int32 collection=1
member e embedded class=g/Inner
class g/Empty
)";

// Finds the offset by applying the member pointer to aligned raw storage and subtracting the start
// address. No LaidOut is constructed, and only addresses are formed, nothing is read. offsetof is
// not used because its support for a class with virtual functions and a base is conditional.
template <class M> size_t offsetIn(M LaidOut::*member) {
    alignas(LaidOut) static unsigned char storage[sizeof(LaidOut)];
    const LaidOut *object = reinterpret_cast<const LaidOut *>(storage);
    return size_t(reinterpret_cast<const unsigned char *>(&(object->*member)) - storage);
}

// Each test gets its own directory from the base fixture. The boot file name must match the one
// that evolve passes to the driver, or later runs would not reach the federation made here.
class StoredClass : public fvtest::TempDirTest {
protected:
    std::string boot() const { return dir.file("test.boot"); }
};

TEST_F(StoredClass, AttachedMembersLieWhereTheCompilerPutsThem) {
    ASSERT_NO_FATAL_FAILURE(sutest::makeFederation(dir.path(), kLaidOut));
    const fvtest::ChildResult r = readIn(boot(), [] {
        const d_Class &c = classNamed("LaidOut");
        // The count of 8 is the fvObj base class plus seven members: a base class takes an
        // attribute position like a member does.
        printf("size %u attributes %u\n", c.dimension(), c.number_of_attributes());
        for (unsigned p = 0; p < c.number_of_attributes(); ++p) {
            const d_Attribute &a = c.attribute_at_position(p);
            printf("%s %u %u %u base=%u\n", a.name(), a.offset(), a.element_size(), a.array_size(),
                   a.is_base_class());
        }
        const d_Class &empty = classNamed("Empty");
        printf("empty align %u attributes %u\n", empty.align(), empty.number_of_attributes());
    });
    ASSERT_TRUE(r.exited && r.exitStatus == 0) << r.exitStatus << r.out << r.err;
    std::ostringstream expected;
    // Sizes and offsets come from the compiler that builds the test, so the expectation follows
    // the platform. For h the element size is 2 and the array size 3: the size is that of one
    // element, not of the whole array.
    expected << "size " << sizeof(LaidOut) << " attributes 8\n"
             << "fvObj 0 " << sizeof(fvObj) << " 1 base=1\n"
             << "c " << offsetIn(&LaidOut::c) << " 1 1 base=0\n"
             << "d " << offsetIn(&LaidOut::d) << " 8 1 base=0\n"
             << "h " << offsetIn(&LaidOut::h) << " 2 3 base=0\n"
             << "r " << offsetIn(&LaidOut::r) << " " << sizeof(fvId) << " 1 base=0\n"
             << "sr " << offsetIn(&LaidOut::sr) << " " << sizeof(fvShortId) << " 1 base=0\n"
             << "v " << offsetIn(&LaidOut::v) << " " << sizeof(fpiVArray<int32_t>) << " 1 base=0\n"
             << "e " << offsetIn(&LaidOut::e) << " " << sizeof(LaidOutInner) << " 1 base=0\n"
             << "empty align 1 attributes 0\n";
    EXPECT_EQ(r.out, expected.str()) << r.err;
}

// D derives from B1 (itself derived from A) and B2; B1 and D both have an
// x, so a name qualified with B1 must not reach B1's x through D.
const char kHierarchy[] = R"(class s/A
member a int32
class s/B1
base s/A
member p int32
member q int32
member x int16
class s/B2
member r int32
class s/D
base s/B1
base s/B2
member s int32
member x int32
class s/fvString_32
member t int8
class s/fvString_x
member t int8
class s/X
base s/A
member xx int32
class s/Y
base s/A
member yy int32
class s/D2
base s/X
base s/Y
)";

// In D the positions are B1 = 0, B2 = 1, s = 2, x = 3, and in B1 they are A = 0, p = 1, q = 2, x =
// 3. Each number of a result is a position in the class reached so far: q is [0,2], base B1 and
// then its third attribute. The plain name x gives D's own [3], not B1's x.
TEST_F(StoredClass, PositionSearchesFollowBaseClassesAndQualifiers) {
    ASSERT_NO_FATAL_FAILURE(sutest::makeFederation(dir.path(), kHierarchy));
    const fvtest::ChildResult r = readIn(boot(), [] {
        const d_Class &d = classNamed("D");
        for (const char *name : {"r", "q", "a", "s", "x", "B2::r", "B1::r", "B1::x", "D::x", "A::a",
                                 "B1::A::a", "B2::A::a", "nothing", "B2::nothing"}) {
            const Class_Position p = d.position_in_class(name);
            printf("%s %s", name, text(p).c_str());
            // A null position leads to no attribute, so it is only followed after this test. For
            // the others the way back through attribute_at_position must end at the attribute that
            // was asked for.
            if (p != 0) printf(" -> %s", d.attribute_at_position(p).name());
            printf("\n");
        }
        // An attribute metaobject finds its way from its defining class.
        const d_Class &b1 = classNamed("B1");
        // q is looked up in B1, which defines it, but its position is asked of D, so the answer
        // has to include the step through the base class: [0,2].
        printf("q by attribute %s\n", text(d.position_in_class(b1.resolve_attribute("q"))).c_str());
        printf("s by attribute %s\n", text(d.position_in_class(d.resolve_attribute("s"))).c_str());
        // A branch that matches a class name and fails further up does not
        // move the point from which the next base class is matched; the
        // name next to the attribute must be its defining class.
        const d_Class &d2 = classNamed("D2");
        // D2 reaches A twice, through X at position 0 and Y at position 1, so the qualifier
        // decides between [0,0,0] and [1,0,0]. Y::a finds nothing because a is defined in A, not
        // in Y.
        for (const char *name : {"X::A::a", "Y::A::a", "Y::a"})
            printf("D2 %s %s\n", name, text(d2.position_in_class(name)).c_str());
    });
    ASSERT_TRUE(r.exited && r.exitStatus == 0) << r.exitStatus << r.out << r.err;
    // 4294967295, the largest 32-bit unsigned value, is the number that the null position prints.
    EXPECT_EQ(r.out,
              "r [1,0] -> r\n"
              "q [0,2] -> q\n"
              "a [0,0,0] -> a\n"
              "s [2] -> s\n"
              "x [3] -> x\n"
              "B2::r [1,0] -> r\n"
              "B1::r [4294967295]\n"
              "B1::x [4294967295]\n"
              "D::x [3] -> x\n"
              "A::a [0,0,0] -> a\n"
              "B1::A::a [0,0,0] -> a\n"
              "B2::A::a [4294967295]\n"
              "nothing [4294967295]\n"
              "B2::nothing [4294967295]\n"
              "q by attribute [0,2]\n"
              "s by attribute [2]\n"
              "D2 X::A::a [0,0,0]\n"
              "D2 Y::A::a [1,0,0]\n"
              "D2 Y::a [4294967295]\n")
        << r.err;
}

// Covers the two ways a look-up can fail: searches by name answer a null object that can still be
// questioned, while a wrong position or a wrongly named string class throws an exception of its
// own type.
TEST_F(StoredClass, LookupsAnswerTheirOwnNullObjectOrTheirError) {
    ASSERT_NO_FATAL_FAILURE(sutest::makeFederation(dir.path(), kHierarchy));
    const fvtest::ChildResult r = readIn(boot(), [] {
        const d_Class &d = classNamed("D");
        // A direct base class's name finds its base-class member; inherited
        // attributes are not own attributes.
        printf("B1 %u base=%u\n", d.resolve_attribute("B1").position(),
               d.resolve_attribute("B1").is_base_class());
        // q belongs to B1, so D's own look-up answers null for it, just as it does for a null
        // name. The last value makes a round trip: x is found by name, then again by its id, and
        // both must be the same attribute.
        printf("q %u null %u x-id %u\n", unsigned(d.resolve_attribute("q")),
               unsigned(d.resolve_attribute(nullptr)),
               unsigned(d.attribute_with_id(d.resolve_attribute("x").id()) ==
                        d.resolve_attribute("x")));
        // s is a plain member, so no relationship is found. The null relationship still has to
        // answer descriptor_kind without an error.
        printf("relationship %u kind %d\n", unsigned(d.resolve_relationship("s")),
               int(d.resolve_relationship("s").descriptor_kind()));
        // Positions start at 0, so the highest one is the count less one: 3 for the four
        // attributes of D.
        printf("last %s\n", d.attribute_at_position(d.number_of_attributes() - 1).name());
        // The class counts as its own base here, and the search goes on through inherited bases,
        // as A is reached only by way of B1. A null or unknown name answers 0 and does not throw.
        for (const char *name :
             std::initializer_list<const char *>{"D", "B1", "A", "B2", nullptr, "Nothing"})
            printf("has %s %d\n", name ? name : "null", d.has_base_class(name));
        // The only stored member of this class is an int8, so the 32 can only come from the digits
        // in the class name. fvString_x below has no digits in that place and throws.
        printf("length %u\n", classNamed("fvString_32").stringLength());
        printf("string %d %d\n", classNamed("fvString_32").is_string_type(), d.is_string_type());
        try {
            classNamed("fvString_x").stringLength();
        } catch (const fvas::NotOptimizedStringType &e) {
            printf("error %u\n", e.code());
        }
        try {
            // 4 is the first position past the end. The message names both the position asked for
            // and the highest valid one, and the test fixes its full wording.
            d.attribute_at_position(d.number_of_attributes());
        } catch (const fvas::AttributeOutOfRange &e) {
            printf("error %u %s\n", e.code(), static_cast<const char *>(e));
        }
        try {
            // s is a plain number: a chain cannot go on behind it.
            d.attribute_at_position(chain({2, 0}));
        } catch (const fvas::AttributeTypeError &e) {
            printf("error %u\n", e.code());
        }
    });
    ASSERT_TRUE(r.exited && r.exitStatus == 0) << r.exitStatus << r.out << r.err;
    EXPECT_EQ(r.out,
              "B1 0 base=1\n"
              "q 0 null 0 x-id 1\n"
              "relationship 0 kind 16\n"
              "last x\n"
              "has D 1\nhas B1 1\nhas A 1\nhas B2 1\nhas null 0\nhas Nothing 0\n"
              "length 32\n"
              "string 1 0\n"
              "error 15615\n"
              "error 15603 libas: Cannot access the attribute at position 4 of class D; its "
              "highest position is 3\n"
              "error 15569\n")
        << r.err;
}

// An inherited walk puts the contents of a base class in the place where the base stands. The two
// x in the attribute list are B1's and, at the end, D's own.
TEST_F(StoredClass, IteratorsWalkAttributesAndBaseClassesDepthFirst) {
    ASSERT_NO_FATAL_FAILURE(sutest::makeFederation(dir.path(), kHierarchy));
    const fvtest::ChildResult r = readIn(boot(), [] {
        const d_Class &d = classNamed("D");
        printf("attributes:");
        for (auto it = d.attributes_plus_inherited_begin(); it != d.attributes_plus_inherited_end();
             ++it)
            printf(" %s", (*it).name());
        // Without dereferencing, only D's own list is walked.
        auto bare = d.attributes_plus_inherited_begin();
        // The step into a base class happens on dereferencing. With ++ alone the walk passes over
        // B1, B2, s and x, hence 4 steps instead of the 7 attributes printed above.
        int steps = 0;
        while (bare != d.attributes_plus_inherited_end()) ++bare, ++steps;
        printf("\nbare steps %d\n", steps);
        printf("bases:");
        // A base class comes before its own bases, so A follows B1 and precedes B2.
        for (auto it = d.base_classes_plus_inherited_begin();
             it != d.base_classes_plus_inherited_end(); ++it)
            printf(" %s", (*it).name());
        const d_Class &b2 = classNamed("B2");
        printf("\nB2 bases empty %d\n",
               b2.base_classes_plus_inherited_begin() == b2.base_classes_plus_inherited_end());
        // A copy walks on its own.
        auto first = d.attributes_plus_inherited_begin();
        // The copy is advanced before it is ever dereferenced, so it moves from B1 straight to B2
        // and then yields r. The original still stands at B1 and yields a, which shows that the
        // two share no walking state.
        auto copy = first;
        ++copy;
        printf("copy %s first %s\n", (*copy).name(), (*first).name());
        printf("own:");
        // This walk does not enter base classes: B1 and B2 appear as entries themselves.
        for (auto it = d.defines_begin(); it != d.defines_end(); ++it) printf(" %s", (*it).name());
        printf("\nkinds %d %d %d\n", d.defines_begin().asType(),
               d.attributes_plus_inherited_begin().asType(),
               d.base_classes_plus_inherited_begin().asType());
    });
    ASSERT_TRUE(r.exited && r.exitStatus == 0) << r.exitStatus << r.out << r.err;
    EXPECT_EQ(r.out,
              "attributes: a p q x r s x\n"
              "bare steps 4\n"
              "bases: B1 A B2\n"
              "B2 bases empty 1\n"
              "copy r first a\n"
              "own: B1 B2 s x\n"
              "kinds 2 4 5\n")
        << r.err;
}

}  // namespace

namespace {

/* ---- Shapes ------------------------------------------------------------------------------ */

// Three shapes of s/C: [Base, c, k], then k replaced by e, then f added.
const char kShape1[] =
    "class s/Base\nmember b int32\nclass s/C\nbase s/Base\nmember c int32\n"
    "member k int32\n";
// The member count stays the same as in the first shape, so only the identity of the member at
// position 2 tells the two apart. The third shape differs from this one in its count. The
// adjusting test relies on both differences.
const char kShape2[] =
    "class s/Base\nmember b int32\nclass s/C\nbase s/Base\nmember c int32\n"
    "member e int32\n";
const char kShape3[] =
    "class s/Base\nmember b int32\nclass s/C\nbase s/Base\nmember c int32\n"
    "member e int32\nmember f int32\n";

// A driver run of kind 3 (a new shape for a changed class) or 2 (a new
// version).
void evolve(const std::string &dir, const char *classes, const char *kind = "3") {
    // Needs a federation already made in dir, since the driver works on its boot file. The
    // assertion at the end only leaves this helper, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    const std::string file = dir + "/evolve.txt";
    // The stream is a temporary, closed at the end of this statement, so the text is completely
    // written before the driver reads it.
    std::ofstream(file) << classes;
    const fvtest::ChildResult r = sutest::runProgram(
        {FDBPS_DRIVER_PATH, dir + "/test.boot", kind, file, "--nolock"});
    ASSERT_TRUE(r.exited && r.exitStatus == 0) << r.out << r.err;
}

// Lists the class's own attributes in position order, base classes included, as in "Base c k".
std::string names(const d_Class &c) {
    std::string s;
    for (auto it = c.defines_attribute_begin(); it != c.defines_attribute_end(); ++it)
        s += std::string(s.empty() ? "" : " ") + (*it).name();
    return s;
}

// A second metaobject of a stored shape, attached with previous as the
// shape whose inheritance records it takes over; never destroyed (the child
// ends with _exit).
d_Class *freshShape(const d_Class &like, d_Class *previous, const fvas::asTmMutexBlock &) {
    // The stored shape must be found before the class is built from the reference, and members
    // exist only after attachMembers. The lock parameter is not used in the body; it obliges the
    // caller to have a mutex block. Callers also reestablish the module's schema first. A shape
    // that cannot be found ends the child with status 8.
    ftiClassRef *ref = new ftiClassRef();
    if (ref->findShape(like.shape_number()) != 1) _exit(8);
    d_Class *c = new d_Class(*ref, like.defined_in(), 0, 0);
    c->attachMembers(previous, 0);
    return c;
}

class StoredShapes : public StoredClass {
protected:
    // The order of the runs makes the shape chain: each driver run adds its shape as the newest,
    // so previous_shape leads from [Base c e f] to [Base c e] and then to [Base c k].
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(sutest::makeFederation(dir.path(), kShape1));
        ASSERT_NO_FATAL_FAILURE(evolve(dir.path(), kShape2));
        ASSERT_NO_FATAL_FAILURE(evolve(dir.path(), kShape3));
    }
};

TEST_F(StoredShapes, OlderShapesAttachOnFirstUseAndNewerOnesTakeOverTheirBaseRecords) {
    const fvtest::ChildResult r = readIn(boot(), [] {
        // The look-up by name answers the newest shape; the older ones are reached only by going
        // back from it.
        const d_Class &newest = classNamed("C");
        const d_Class &middle = newest.previous_shape();
        const d_Class &oldest = middle.previous_shape();
        printf("shapes distinct %d\n", newest.shape_number() != middle.shape_number() &&
                                           middle.shape_number() != oldest.shape_number());
        printf("newest [%s] middle [%s] oldest [%s]\n", names(newest).c_str(),
               names(middle).c_str(), names(oldest).c_str());
        // Both ends of the shape chain are null objects, with value 0.
        printf("ends %u %u\n", unsigned(newest.next_shape()), unsigned(oldest.previous_shape()));
        // Shapes of one class share its class number and differ in shape number. A new version, by
        // contrast, gets a class number of its own.
        printf("same class %d\n", oldest.classNumber() == newest.classNumber());
        // Older shapes attached on demand do not register in their bases.
        printf("Base subclasses %zu\n", classNamed("Base").sub_class_list().size());

        fvas::asTmMutexBlock lock;
        d_Module &m = *newest.defined_in_module();
        // The module has to answer 1 here before further metaobjects are attached by hand; status
        // 9 tells this failure apart from a shape that is not found.
        if (m.reestablishSchemaP(fvcRead, lock) != 1) _exit(9);
        d_Class &old = const_cast<d_Class &>(oldest);
        // The pointer is remembered before the new metaobject is attached, so that the comparison
        // below can tell whether the same record was taken over or another one made.
        fvas::d_Inheritance *record = old.base_class_list().front().elementP();
        d_Class *taking = freshShape(middle, &old, lock);
        fvas::d_Inheritance *taken = taking->base_class_list().front().elementP();
        // The record is shared, not moved: it is in the base lists of both shapes afterwards, but
        // its inherits_to end now names the newer one.
        printf("reused %d to-new %d still-in-old %d\n", taken == record,
               &record->inherits_to() == taking,
               old.base_class_list().front().elementP() == record);
    });
    ASSERT_TRUE(r.exited && r.exitStatus == 0) << r.exitStatus << r.out << r.err;
    EXPECT_EQ(r.out,
              "shapes distinct 1\n"
              "newest [Base c e f] middle [Base c e] oldest [Base c k]\n"
              "ends 0 0\n"
              "same class 1\n"
              "Base subclasses 1\n"
              "reused 1 to-new 1 still-in-old 1\n")
        << r.err;
}

TEST_F(StoredShapes, AdjustingKeepsTheAttributesOfUnchangedLeadingMembers) {
    const fvtest::ChildResult r = readIn(boot(), [] {
        const d_Class &newest = classNamed("C");
        const d_Class &middle = newest.previous_shape();
        const d_Class &oldest = middle.previous_shape();
        fvas::asTmMutexBlock lock;
        d_Module &m = *newest.defined_in_module();
        if (m.reestablishSchemaP(fvcRead, lock) != 1) _exit(9);

        // Each case: a metaobject attached for one shape, then brought up to
        // date with the stored members of another.
        struct Case {
            const char *what;
            const d_Class *from, *to;
        } cases[] = {{"unchanged", &middle, &middle},
                     {"id changed at 2", &oldest, &middle},
                     {"count changed", &middle, &newest}};
        for (const Case &c : cases) {
            // With no previous shape given, the metaobject takes over no inheritance records, and
            // each case starts from a separate one.
            d_Class *cls = freshShape(*c.from, nullptr, lock);
            // Addresses are collected because identity is the question: an attribute that was
            // rebuilt with the same contents would not count as kept.
            std::vector<const d_Attribute *> before;
            for (unsigned p = 0; p < cls->number_of_attributes(); ++p)
                before.push_back(&cls->attribute_at_position(p));
            // The new reference must be in place before adjustNoninlineRels, which brings the
            // attributes in line with the class's current reference. From [Base c k] to [Base c e]
            // positions 0 and 1 are kept and position 2 is replaced. From three to four members
            // the count differs and none is kept.
            ftiClassRef *ref = new ftiClassRef();
            if (ref->findShape(c.to->shape_number()) != 1) _exit(8);
            cls->set_classRef(ref);
            cls->adjustNoninlineRels();
            printf("%s: [%s] kept", c.what, names(*cls).c_str());
            // The bound matters when the count grows: position 3 of the new list has no
            // counterpart among the three remembered addresses.
            for (unsigned p = 0; p < cls->number_of_attributes(); ++p)
                printf(" %d", p < before.size() && &cls->attribute_at_position(p) == before[p]);
            // The alignment counts the members left in place too.
            printf(" align %u\n", cls->align());
        }
    });
    ASSERT_TRUE(r.exited && r.exitStatus == 0) << r.exitStatus << r.out << r.err;
    EXPECT_EQ(r.out,
              "unchanged: [Base c e] kept 1 1 1 align 4\n"
              "id changed at 2: [Base c e] kept 1 1 0 align 4\n"
              "count changed: [Base c e f] kept 0 0 0 0 align 4\n")
        << r.err;
}

}  // namespace

namespace {

/* ---- Redirection and static data --------------------------------------------------------- */

const char kUsers[] = R"(class s/T
base */fvObj
member n int32
class s/U
base */fvObj
member r ref class=s/T
member vr ref class=s/T collection=1
assoc one s/T
assoc many s/T many
)";

TEST_F(StoredClass, ANewShapeTakesOverTheTypesThatUsedTheOldOne) {
    ASSERT_NO_FATAL_FAILURE(sutest::makeFederation(dir.path(), kUsers));
    const fvtest::ChildResult r = readIn(boot(), [] {
        const d_Class &t = classNamed("T");
        const d_Class &u = classNamed("U");
        fvas::asTmMutexBlock lock;
        d_Module &m = *t.defined_in_module();
        if (m.reestablishSchemaP(fvcRead, lock) != 1) _exit(9);
        // This is a second metaobject of T's stored shape. The different name makes visible which
        // of the two a type refers to afterwards.
        d_Class *renamed = freshShape(t, nullptr, lock);
        renamed->set_name("Tx");
        // Both associations lead to T, and they share one relationship type although one is to-one
        // and the other to-many. The pointer is kept across the update, so the later check also
        // shows that the type was redirected in place.
        const fvas::d_Type *one = u.resolve_attribute("one").type_of();
        printf("shared %d\n", one == u.resolve_attribute("many").type_of());
        // Called on the new class with the old one as argument: types that pointed to the old
        // class point to the new one afterwards.
        renamed->updateExternalPointers(const_cast<d_Class *>(&t));
        // Relationship types are renamed from the new class; reference and
        // VArray names are built from the class number, which the module
        // still maps to the registered shape.
        for (const char *a : {"one", "many"})
            printf("%s %s\n", a, u.resolve_attribute(a).type_of()->name());
        printf("other %d referenced %d\n",
               static_cast<const fvas::Relationship_Type *>(one)->other_class() == renamed,
               static_cast<const fvas::d_Ref_Type *>(u.resolve_attribute("r").type_of())
                       ->referenced_type() == renamed);
    });
    ASSERT_TRUE(r.exited && r.exitStatus == 0) << r.exitStatus << r.out << r.err;
    EXPECT_EQ(r.out,
              "shared 1\n"
              "one fvHandle(Tx)->\n"
              "many fvHandle(Tx)->\n"
              "other 1 referenced 1\n")
        << r.err;
}

TEST_F(StoredShapes, TheStaticReferenceIsTheNewestUsableOne) {
    // readIn opens its session for reading, so this test starts the child itself with an update
    // session. It therefore also has to flush and exit on its own at the end of the body.
    const fvtest::ChildResult r = fvtest::runInChild([&] {
        sutest::Session s(boot(), fvcUpdate);
        const d_Class &newest = classNamed("C");
        const d_Class &middle = newest.previous_shape();
        const d_Class &oldest = middle.previous_shape();
        // The two references differ only in the page number. A reference with page 0 can be set,
        // but it is passed over when another shape searches for one.
        const fvId usable{3, 4, 5, 6}, pageZero{3, 4, 0, 6};
        printf("set %d %d\n", const_cast<d_Class &>(middle).set_static_ref(fpiRef<fvObj>(usable)),
               const_cast<d_Class &>(newest).set_static_ref(fpiRef<fvObj>(pageZero)));
        // The oldest shape has no reference of its own. The newest shape's has page 0 and is
        // skipped, so the answer is the middle one's, 3-4-5-6.
        fvId got = oldest.get_static_ref().id;
        printf("oldest %u-%u-%u-%u\n", got.db, got.oc, got.page, got.slot);
        // The newest shape still answers the reference that was set on it, page 0 included.
        got = newest.get_static_ref().id;
        printf("newest %u-%u-%u-%u\n", got.db, got.oc, got.page, got.slot);
        // The schema access-lock class never has one.
        fvas::asTmMutexBlock lock;
        if (newest.defined_in_module()->reestablishSchemaP(fvcRead, lock) != 1) _exit(9);
        d_Class *lockClass = freshShape(middle, nullptr, lock);
        // The class number alone makes the difference: the same stored shape accepted a reference
        // above, but with this number the setter answers 0 and the reference stays null.
        lockClass->set_classNumber(fvas::fvcLockTypeNumber);
        printf("lock %d null %d\n", lockClass->set_static_ref(fpiRef<fvObj>(usable)),
               lockClass->get_static_ref().id.isNull());
        fflush(stdout);
        _exit(0);
    });
    ASSERT_TRUE(r.exited && r.exitStatus == 0) << r.exitStatus << r.out << r.err;
    EXPECT_EQ(r.out,
              "set 1 1\n"
              "oldest 3-4-5-6\n"
              "newest 3-4-0-6\n"
              "lock 0 null 1\n")
        << r.err;
}

}  // namespace

namespace {

/* ---- Attaching and its guards ------------------------------------------------------------ */

TEST_F(StoredClass, AttachingIsSkippedWhileInProgressAndItsGuardsAlwaysAct) {
    ASSERT_NO_FATAL_FAILURE(sutest::makeFederation(dir.path(), kHierarchy));
    const fvtest::ChildResult r = readIn(boot(), [] {
        const d_Class &b1 = classNamed("B1");
        fvas::asTmMutexBlock lock;
        if (b1.defined_in_module()->reestablishSchemaP(fvcRead, lock) != 1) _exit(9);
        ftiClassRef *ref = new ftiClassRef();
        if (ref->findShape(b1.shape_number()) != 1) _exit(8);
        // The class is built by hand because freshShape would attach its members at once, and the
        // test needs it unattached.
        d_Class *c = new d_Class(*ref, b1.defined_in(), 0, 0);
        {
            // While this guard's mark is on the class, attachMembers returns without attaching
            // anything, which keeps a nested call from starting the work again.
            fvas::asAutoCleanCurrentlyAttaching busy(c);
            c->attachMembers(nullptr, 0);
            printf("nested attached %d\n", c->areMembersAttached());
            // Cancelling does not keep the mark: it is still cleared when the guard leaves its
            // block, as the value 0 printed next shows.
            busy.cancel();
        }
        printf("mark after cancelled guard %u\n", c->currentlyAttachingMembers());
        // The same call now does its work, since the mark is gone. The 4 attributes are A, p, q
        // and x, and the mark is back at 0 when the call returns.
        c->attachMembers(nullptr, 0);
        printf("attached %d count %u mark %u\n", c->areMembersAttached(), c->number_of_attributes(),
               c->currentlyAttachingMembers());
        { fvas::asAutoCleanFtiClassDelete drop(c->classRef(), c); }
        // The guard in the block above has already run its destructor, and the class no longer
        // holds a reference.
        printf("reference %d\n", c->classRef() != nullptr);
        // The guard is given the address of the pointer, not the chain, so it can also reset the
        // caller's variable to null.
        fvas::Class_Position *chainP = new Class_Position(1, new Class_Position(2, nullptr));
        { fvas::asAutoCleanClassPosition freeIt(&chainP); }
        printf("chain %d\n", chainP != nullptr);
    });
    ASSERT_TRUE(r.exited && r.exitStatus == 0) << r.exitStatus << r.out << r.err;
    EXPECT_EQ(r.out,
              "nested attached 0\n"
              "mark after cancelled guard 0\n"
              "attached 1 count 4 mark 0\n"
              "reference 0\n"
              "chain 0\n")
        << r.err;
}

}  // namespace

namespace {

/* ---- Chain iterators --------------------------------------------------------------------- */

TEST_F(StoredClass, ChainIteratorsEndAtTheNullMetaobject) {
    ASSERT_NO_FATAL_FAILURE(sutest::makeFederation(dir.path(), kHierarchy));
    const fvtest::ChildResult r = readIn(boot(), [] {
        const d_Module &s = d_Module::topLevel().resolve_module("s");
        int types = 0, allTypes = 1;
        fvas::type_iterator it = s.defines_types_begin();
        // isAtEnd is already true on the last type, so the body runs 8 times for the 9 classes of
        // s. The printed count adds the one that was left out.
        for (; !it.isAtEnd(); ++it) {
            ++types;
            allTypes &= (*it).is_type();
        }
        // The last metaobject of the chain already counts as the end; one
        // step further is the null type.
        const fvas::d_Type *last = it.typeP();
        // Steps off the chain. typeP is then a null pointer, but dereferencing the iterator still
        // gives a null type whose value is 0.
        ++it;
        printf("types %d all %d last %d then %d value %u kind %d\n", types + 1, allTypes,
               last != nullptr && last->nextP() == nullptr, it.typeP() == nullptr, unsigned(*it),
               it.asType());
        int members = 0;
        fvas::meta_object_iterator m = s.defines_begin();
        // Unlike isAtEnd, the comparison with defines_end lets the last member through, so this
        // loop counts all 9 and needs no correction.
        for (; m != s.defines_end(); m++) ++members;
        printf("members %d end value %u attr %d kind %d\n", members, unsigned(*m),
               int(m.is_attr_iterator()), m.asType());
    });
    ASSERT_TRUE(r.exited && r.exitStatus == 0) << r.exitStatus << r.out << r.err;
    // s holds A, B1, B2, D, fvString_32, fvString_x, X, Y, D2.
    EXPECT_EQ(r.out,
              "types 9 all 1 last 1 then 1 value 0 kind 3\n"
              "members 9 end value 0 attr 0 kind 2\n")
        << r.err;
}

}  // namespace

namespace {

/* ---- Versions ---------------------------------------------------------------------------- */

TEST_F(StoredClass, EveryVersionKnowsTheLatestOne) {
    ASSERT_NO_FATAL_FAILURE(
        sutest::makeFederation(dir.path(), "class s/V\nbase */fvObj\nmember n int32\n"));
    // Kind "2" makes a new version where the default would add a shape. The first version stays a
    // class of its own that can be looked up by number.
    ASSERT_NO_FATAL_FAILURE(
        evolve(dir.path(), "class s/V\nbase */fvObj\nmember n int32\nmember m int32\n", "2"));
    const fvtest::ChildResult r = readIn(boot(), [] {
        const d_Module &module = d_Module::topLevel().resolve_module("s");
        // The second argument selects the version, where classNamed passes 0.
        const d_Class &first = module.resolve_class("V", 1);
        const d_Class &second = module.resolve_class("V", 2);
        printf("versions %u %u distinct %d\n", first.version_number(), second.version_number(),
               first.classNumber() != second.classNumber());
        // Addresses are compared, so the older version must lead to the very metaobject that the
        // look-up for version 2 answers. The latest version answers itself.
        printf("latest %d %d\n", &first.latest_version() == &second,
               &second.latest_version() == &second);
    });
    ASSERT_TRUE(r.exited && r.exitStatus == 0) << r.exitStatus << r.out << r.err;
    EXPECT_EQ(r.out, "versions 1 2 distinct 1\nlatest 1 1\n") << r.err;
}

}  // namespace
