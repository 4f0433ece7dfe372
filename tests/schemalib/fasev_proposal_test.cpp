// Proposals: the property proposals' change operations and back-end
// answers, the position model of a proposed class with its errors (each
// refused call must leave the class as it was), and, over stored classes a
// driver run wrote, the persistence decision, copying stored properties and
// member positions through proposed and stored base classes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <functional>
#include <string>

#include "fvas.h"
#include "su_federation.h"

namespace {

using fvas::Class_Position;
using fvas::d_Class;
using fvas::d_Module;
using fvas::fvFloatType;
using fvas::fvIntegerType;
using fvas::fvNumberType;
using fvas::fvPTR_t;
using fvas::fvUINT64_t;
using fvas::Proposed_Base_Class;
using fvas::Proposed_Basic_Attribute;
using fvas::Proposed_Class;
using fvas::Proposed_Embedded_Class_Attribute;
using fvas::Proposed_Property;
using fvas::Proposed_Ref_Attribute;
using fvas::Proposed_Relationship;
using fvas::Proposed_VArray_Attribute;
using fvas::d_PRIVATE;
using fvas::d_PROTECTED;
using fvas::d_PUBLIC;
using ::testing::HasSubstr;

// Widening to long long keeps unsigned 32-bit results readable: a position of 4294967295 prints as
// that number instead of -1. A value of type unsigned long long above the signed range would not
// survive, which is why the ~0ULL default further down is compared first and only the result is
// printed.
std::string num(long long n) { return std::to_string(n); }
// Accessors such as inverse_name() and otherClassName() may return null, and building a
// std::string from null is undefined. The word "null" also keeps an absent name apart from an
// empty one in the expected strings.
std::string str(const char *s) { return s != nullptr ? s : "null"; }

// "ok R" with the call's result, or "error CODE TEXT" for what it raised.
std::string outcome(const std::function<int()> &call) {
    // Just fvas::asError and its subclasses become text here. Any other exception leaves the
    // helper and fails the test that called it.
    try {
        return "ok " + num(call());
    } catch (const fvas::asError &e) {
        // The error object converts to its message text, so one string comparison checks both the
        // code and the wording, including names and positions built into the message.
        return "error " + num(e.code()) + " " + static_cast<const char *>(e);
    }
}

// The class as a line: base classes and properties with their positions
// (and previous names), then both counters.
std::string layout(const Proposed_Class &c) {
    // Comparing this one string checks both lists, their order and the two counters together, so a
    // refused call that changed just a counter would still show up.
    std::string s = "bases:";
    for (const auto &e : c.base_class_list()) {
        s += std::string(" ") + e->name() + "@" + num(e->position());
        // "N@2<A" reads as base N at position 2 that was formerly A. Previous names are shown for
        // base classes alone; a renamed property looks like any other here.
        if (e->previous_name() != nullptr) s += std::string("<") + e->previous_name();
    }
    s += " props:";
    for (const auto &e : c.attributes())
        s += std::string(" ") + e->name() + "@" + num(e->position());
    // Base classes and properties share one numbering with the bases first, so n counts both.
    // Bases A@0 B@1 and properties x@2 y@3 give n=4 b=2, and the first property sits at position
    // b.
    return s + " n=" + num(c.number_of_attribute_positions()) +
           " b=" + num(c.number_of_base_classes());
}

/* ---- Proposed properties ----------------------------------------------------------------- */

Proposed_Relationship bidirectional(const char *inverse, unsigned char inverseToMany = 1,
                                    unsigned number = 7) {
    // A null inverse makes the association unidirectional, and the cases that want one also pass 0
    // for inverseToMany and number. Everything else is fixed, so the cases differ just in the
    // inverse side.
    return Proposed_Relationship(d_PUBLIC, "rel", "Other", 1, 0, 1, 2, 3, 4, inverse, inverseToMany,
                                 number);
}

// Prints the whole inverse side at once, so a refused change can be shown to leave every one of
// these values alone and an accepted one to leave no stale part behind.
std::string inverses(const Proposed_Relationship &r) {
    return "inverse=" + str(r.inverse_name()) + " previous=" + str(r.previousInverseName()) +
           " many=" + num(r.inverse_is_to_many()) + " number=" + num(r.specified_assoc_number()) +
           " kind=" + num(r.member_kind());
}

// Each case builds its own proposals inside its function and folds return values and resulting
// state into one string, so the order of the cases does not matter.
TEST(ProposedProperty, ChangeOperationsAndAnswers) {
    struct Case {
        const char *what;
        std::function<std::string()> run;
        const char *expected;
    } cases[] = {
        {"array size 0 is stored as 1; change_array_size(0) stores 0",
         [] {
             Proposed_Basic_Attribute a("a", fvIntegerType(fvbInt32), d_PUBLIC, 0);
             std::string s = num(a.array_size());
             s += " " + num(a.change_array_size(0));
             return s + " " + num(a.array_size());
         },
         "1 1 0"},
        {"only 1 makes a reference short",
         [] {
             // Kind 19 is the long reference and 20 the short one. The calls pass 1, 2 and 0 and
             // each returns 1, so the return value reports acceptance, not a change: 2 switches
             // back to 19 and 0 leaves 19 as it is.
             Proposed_Ref_Attribute r("r", d_PUBLIC, 1, "T", fvas::d_Ref_Type_t);
             std::string s = num(r.fdbps_type());
             for (unsigned char v : {1, 2, 0}) {
                 s += " " + num(r.change_short(v));
                 s += ":" + num(r.fdbps_type());
             }
             return s;
         },
         "19 1:20 1:19 1:19"},
        {"only 1 makes VArray reference elements short; basic elements refuse",
         [] {
             // Starting from a short element (kind 20) makes the first step meaningful: passing 2
             // must turn shortness off, giving 19 and element_is_short 0, before passing 1 turns
             // it on again.
             Proposed_VArray_Attribute v("v", fvas::Short_Ref_Type_t, "T", d_PUBLIC, 1);
             std::string s = num(v.fdbps_type());
             for (unsigned char k : {2, 1}) {
                 s += " " + num(v.change_element_short(k));
                 s += ":" + num(v.fdbps_type()) + ":" + num(v.element_is_short());
             }
             // The element here is a basic type, so there is no reference to shorten and the call
             // answers 0 instead of raising.
             Proposed_VArray_Attribute basic("b", fvbInt16, d_PUBLIC, 1);
             return s + " basic " + num(basic.change_element_short(1));
         },
         "20 1:19:0 1:20:1 basic 0"},
        {"change_to_bidirectional on a bidirectional association changes nothing",
         [] {
             // The arguments of the refused call differ from the stored values in name, to-many
             // flag and number, so a partial update of any of them would be visible.
             Proposed_Relationship r = bidirectional("inv");
             return num(r.change_to_bidirectional("other", 0, 9)) + " " + inverses(r);
         },
         "0 inverse=inv previous=null many=1 number=7 kind=7"},
        {"change_inverse on a unidirectional association changes nothing",
         [] {
             Proposed_Relationship r = bidirectional(nullptr, 0, 0);
             return num(r.change_inverse("x")) + " " + inverses(r);
         },
         "0 inverse=null previous=null many=0 number=0 kind=6"},
        {"two change_inverse calls keep the first replacement as previous",
         [] {
             // The previous name is always one step back: after i1 it is i0, after i2 it is i1,
             // and i0 is no longer kept. A caller that needs the original inverse must read it
             // before the second change.
             Proposed_Relationship r = bidirectional("i0");
             std::string s = num(r.change_inverse("i1"));
             s += num(r.change_inverse("i2"));
             return s + " " + inverses(r);
         },
         "11 inverse=i2 previous=i1 many=1 number=7 kind=7"},
        {"changing direction keeps the member kind of construction",
         [] {
             // An association built without an inverse has kind 6, but this one was built with an
             // inverse and stays 7 while it is unidirectional. Going unidirectional also clears
             // the to-many flag and the number and does not keep "inv" as a previous name.
             Proposed_Relationship r = bidirectional("inv");
             std::string s = num(r.change_to_unidirectional());
             s += " " + inverses(r);
             s += " / " + num(r.change_to_bidirectional("back", 0, 5));
             return s + " " + inverses(r);
         },
         "1 inverse=null previous=null many=0 number=0 kind=7 / 1 inverse=back previous=null "
         "many=0 number=5 kind=7"},
        {"element changes are refused for the wrong element form",
         [] {
             // Of the six leading zeros, five are refusals and the second is the element base type
             // of a reference array, which must still be 0 after the first refusal.
             Proposed_VArray_Attribute refs("r", fvas::d_Ref_Type_t, "T", d_PUBLIC, 1);
             Proposed_VArray_Attribute embedded("e", "E", d_PUBLIC, 1);
             Proposed_VArray_Attribute basic("b", fvbInt8, d_PUBLIC, 1);
             std::string s = num(refs.change_element_base_type(fvbInt32));
             s += num(refs.element_base_type());
             s += num(refs.change_element_embedded_class("X"));
             s += num(embedded.change_element_base_type(fvbInt32));
             s += num(embedded.change_element_referenced_class("X"));
             s += num(basic.change_element_embedded_class("X"));
             // Read after the refusals, these names must still be the T and E of construction, not
             // the X that was passed.
             s += " " + str(refs.element_referenced_class_name()) + " " +
                  str(embedded.element_embedded_class_name());
             // The accepted counterpart: a basic element takes a new basic type, returns 1, and
             // the back-end kind moves from 0 for fvbInt8 to 1 for fvbUInt8.
             s += " " + num(basic.change_element_base_type(fvbUInt8));
             return s + ":" + num(basic.fdbps_type());
         },
         "000000 T E 1:1"},
        {"back-end kinds of the other forms",
         [] {
             // A relationship answers 0, the same number a char or 8-bit integer attribute gives,
             // so this kind alone does not tell them apart. An array with base type 0 answers 18
             // like one with embedded elements.
             Proposed_Relationship r = bidirectional("inv");
             Proposed_VArray_Attribute noType("v", fvBaseType(0), d_PUBLIC, 1);
             Proposed_VArray_Attribute embedded("e", "E", d_PUBLIC, 1);
             Proposed_VArray_Attribute refs("r", fvas::d_Ref_Type_t, "T", d_PUBLIC, 1);
             Proposed_Embedded_Class_Attribute member("m", "E", d_PUBLIC, 2);
             return num(r.fdbps_type()) + " " + num(noType.fdbps_type()) + " " +
                    num(embedded.fdbps_type()) + " " + num(refs.fdbps_type()) + " " +
                    num(member.fdbps_type());
         },
         "0 18 18 19 18"},
        {"an unmappable base type is refused when the back-end kind is asked",
         [] {
             // Construction accepts both types; the mapping is looked up when fdbps_type() is
             // called, so that is where a caller has to expect the error. Both forms raise the
             // same code and text, so the message does not tell which form was asked.
             Proposed_Basic_Attribute a("a", fvIntegerType(fvbVString), d_PUBLIC, 1);
             Proposed_VArray_Attribute v("v", fvBaseType(10), d_PUBLIC, 1);
             const std::string s = outcome([&] { return a.fdbps_type(); });
             return s + " / " + outcome([&] { return v.fdbps_type(); });
         },
         "error 15589 libas: Unable to create Proposed_Basic_Attribute of type fvUNKNOWN_TYPE / "
         "error 15589 libas: Unable to create Proposed_Basic_Attribute of type fvUNKNOWN_TYPE"},
        {"a default exists only when given, even 0; its bytes are readable",
         [] {
             Proposed_Basic_Attribute none("n", fvFloatType(fvbFloat64), d_PUBLIC, 1);
             // Passing the extra argument is what creates a default, whatever its value. Code that
             // asks whether a default exists must call has_default_value() and not test the value
             // against 0.
             Proposed_Basic_Attribute zero("z", fvIntegerType(fvbInt16), d_PUBLIC, 1, 0LL);
             Proposed_Basic_Attribute big("u", fvUINT64_t(), d_PUBLIC, 1, ~0ULL);
             Proposed_Embedded_Class_Attribute e("e", "E", d_PUBLIC, 1);
             unsigned long long bytes;
             // Copying the bytes reads the value without assuming anything about the alignment or
             // type behind the returned address.
             memcpy(&bytes, big.defaultValueAddress(), sizeof bytes);
             // The first three digits are 0 for the attribute without a default and 1, 1 for the
             // zero default. Then come the base type of the unsigned 64-bit attribute, the byte
             // comparison, and the null address an embedded member answers.
             return num(none.has_default_value()) + num(zero.has_default_value()) +
                    num(zero.defaultValueIsValid()) + " " + num(big.base_type()) + " " +
                    num(bytes == ~0ULL) + " " + num(e.defaultValueAddress() == nullptr);
         },
         "011 24 1 1"},
        {"two proposals with the same name and contents are unequal",
         [] {
             Proposed_Basic_Attribute a("same", fvIntegerType(fvbInt32), d_PUBLIC, 1);
             Proposed_Basic_Attribute b("same", fvIntegerType(fvbInt32), d_PUBLIC, 1);
             // Equality goes by identity, so a equals just itself. The conversion to unsigned
             // tells a real proposal from the null one and gives the same value for both, so it
             // must not be used to compare proposals.
             return num(a == b) + num(a != b) + num(a == a) + num(unsigned(a) == unsigned(b));
         },
         "0111"},
        {"names referred to are copies of the caller's text",
         [] {
             // The strings are reassigned after construction, which overwrites or releases the
             // text behind the pointers that were passed. A proposal that had kept those pointers
             // would read x, y or z characters or freed memory.
             std::string related = "Related", inverse = "back", element = "Element";
             Proposed_Relationship r(d_PUBLIC, "rel", related.c_str(), 0, 0, 0, 0, 0, 0,
                                     inverse.c_str(), 0, 0);
             Proposed_VArray_Attribute v("v", element.c_str(), d_PUBLIC, 1);
             related.assign(40, 'x');
             inverse.assign(40, 'y');
             element.assign(40, 'z');
             return str(r.related_class_name()) + " " + str(r.inverse_name()) + " " +
                    str(v.otherClassName());
         },
         "Related back Element"},
        {"rename twice leaves the intermediate name as previous",
         [] {
             // The name "a" is lost after the second rename, so resolving by previous name would
             // then find this property under "b" and no longer under "a".
             Proposed_Ref_Attribute r("a", d_PUBLIC, 1, "T", fvas::d_Ref_Type_t);
             r.rename("b");
             r.rename("c");
             return str(r.name()) + " " + str(r.previous_name());
         },
         "c b"},
        {"an unattached property has no position and reads no class",
         [] {
             Proposed_Basic_Attribute a("a", fvIntegerType(fvbChar), d_PUBLIC, 1);
             Proposed_VArray_Attribute v("v", fvbInt8, d_PUBLIC, 1);
             // The two joined digits are the collection kinds: 0 for the plain attribute and 1 for
             // the array. The -1 in front is the position of a property no class has taken.
             return num(a.position()) + " " + num(a.fdbps_type()) + " " + num(a.collectionKind()) +
                    num(v.collectionKind()) + " " + str(a.otherClassName()) + " " +
                    str(v.otherClassName());
         },
         "-1 0 01 null null"},
        {"a reference-element kind other than the two reference kinds is refused",
         [] {
             // The constructor itself raises, so no array object comes into being. The return
             // value exists just to fit the int() signature that outcome() takes.
             return outcome([] {
                 Proposed_VArray_Attribute v("v", fvas::d_Class_t, "T", d_PUBLIC, 1);
                 return 1;
             });
         },
         "error 15574 libas: An fvAsType argument to Proposed_Class::add_varray_attribute() may "
         "only be d_Ref_Type_t or Short_Ref_Type_t (to distinguish fvRef from fvShortRef fvVArray "
         "elements), but d_Class_t was supplied"},
    };
    // EXPECT_EQ lets the remaining cases run after a failure, and the printed description tells
    // which one it was.
    for (const Case &c : cases) EXPECT_EQ(c.run(), c.expected) << c.what;
}

TEST(ProposedProperty, BaseTypesMapToBackEndKinds) {
    // Char and signed 8-bit share kind 0, and the numbers are not contiguous: they jump from 7 to
    // 10 and from 11 to 13. The mapping therefore cannot be replaced by arithmetic on the type.
    const struct {
        fvBaseType type;
        int kind;
    } table[] = {{fvbChar, 0},   {fvbInt8, 0},     {fvbUInt8, 1},    {fvbInt16, 2},
                 {fvbUInt16, 3}, {fvbInt32, 4},    {fvbUInt32, 5},   {fvbInt64, 6},
                 {fvbUInt64, 7}, {fvbFloat32, 10}, {fvbFloat64, 11}, {fvbPointer, 13}};
    for (const auto &row : table) {
        // fvIntegerType wraps the float and pointer types here as well, so the kind has to follow
        // from the base type it carries and not from the wrapper's class. The array form must
        // agree with it for the same type.
        Proposed_Basic_Attribute a("a", fvIntegerType(row.type), d_PUBLIC, 1);
        Proposed_VArray_Attribute v("v", row.type, d_PUBLIC, 1);
        EXPECT_EQ(a.fdbps_type(), row.kind) << row.type;
        EXPECT_EQ(v.fdbps_type(), row.kind) << row.type;
    }
}

/* ---- Positions in a proposed class ------------------------------------------------------- */

// A class with bases A, B and properties x, y: positions A 0, B 1, x 2, y 3.
struct TwoBasesTwoProps {
    // Built from a name alone, the class has no previous shape. The cases that supply a default
    // value depend on that to be refused.
    Proposed_Class c{"C", 0};
    TwoBasesTwoProps() {
        c.add_base_class(-1, d_PUBLIC, "A");
        c.add_base_class(-1, d_PROTECTED, "B");
        c.add_basic_attribute(-1, d_PUBLIC, "x", 1, fvbInt32);
        c.add_basic_attribute(-1, d_PUBLIC, "y", 1, fvbInt32);
    }
};

// Each case makes one call on a fresh class and checks two things, the answer or error and the
// complete layout afterwards. A refusal that left half an insertion behind fails on the second.
TEST(ProposedClass, PositionsAppendInsertAndRefuse) {
    const std::string start = "bases: A@0 B@1 props: x@2 y@3 n=4 b=2";
    struct Case {
        const char *what;
        std::function<int(Proposed_Class &)> call;
        // Written in the form outcome() produces, so "ok 0" is a call that found nothing to do and
        // "error ..." is one that raised.
        const char *result;
        const char *after;  // null: unchanged
    } cases[] = {
        {"-1 appends",
         [](Proposed_Class &c) { return c.add_ref_attribute(-1, d_PUBLIC, "z", 1, "T", 0); },
         "ok 1", "bases: A@0 B@1 props: x@2 y@3 z@4 n=5 b=2"},
        {"the count appends",
         [](Proposed_Class &c) { return c.add_embedded_class_attribute(4, d_PUBLIC, "z", 1, "E"); },
         "ok 1", "bases: A@0 B@1 props: x@2 y@3 z@4 n=5 b=2"},
        {"the first property position inserts in front",
         [](Proposed_Class &c) { return c.add_varray_attribute(2, d_PUBLIC, "z", 1, "E"); }, "ok 1",
         "bases: A@0 B@1 props: z@2 x@3 y@4 n=5 b=2"},
        {"the count + 1 is too high",
         [](Proposed_Class &c) { return c.add_basic_attribute(5, d_PUBLIC, "z", 1, fvbInt8); },
         "error 15554 libas: Cannot add proposed attribute C::z at position 5; it only has 4 "
         "attributes",
         nullptr},
        {"-2 counts as a large unsigned position",
         [](Proposed_Class &c) { return c.add_varray_attribute(-2, d_PUBLIC, "z", 1, 1, "T"); },
         "error 15554 libas: Cannot add proposed attribute C::z at position 4294967294; it only "
         "has 4 attributes",
         nullptr},
        {"a base-class position is refused to a property",
         [](Proposed_Class &c) {
             // Position 1 belongs to base B. Properties start at the number of base classes, here
             // 2, and a lower position raises a different error from one that is too high.
             return c.add_unidirectional_relationship(1, d_PUBLIC, "z", "T", 0, 0, 0, 0, 0, 0);
         },
         "error 15555 libas: Cannot add proposed attribute C::z at position 1; positions 0 "
         "through 1 are base classes",
         nullptr},
        {"a base inserted at 0 moves every property up",
         [](Proposed_Class &c) { return c.add_base_class(0, d_PUBLIC, "Z"); }, "ok 1",
         "bases: Z@0 A@1 B@2 props: x@3 y@4 n=5 b=3"},
        {"a base position beyond the bases is refused",
         [](Proposed_Class &c) { return c.add_base_class(3, d_PUBLIC, "Z"); },
         "error 15575 libas: Cannot add Z as base class number 3 of C; it only has 2 base classes",
         nullptr},
        {"a null base name is refused",
         [](Proposed_Class &c) { return c.add_base_class(-1, d_PUBLIC, nullptr); },
         "error 15553 libas: Proposed_Class::add_base_class encountered null object name", nullptr},
        {"the class's own name is refused as a base",
         [](Proposed_Class &c) { return c.add_base_class(-1, d_PUBLIC, "C"); },
         "error 15592 libas: Class C inherits from itself", nullptr},
        {"change_base_class keeps the old base and appends the new one",
         [](Proposed_Class &c) { return c.change_base_class("A", "N"); }, "ok 1",
         "bases: A@0 B@1 N@2<A props: x@3 y@4 n=5 b=3"},
        {"change_base_class of a missing base",
         [](Proposed_Class &c) { return c.change_base_class("Q", "N"); }, "ok 0", nullptr},
        {"change_base_class with a null name",
         [](Proposed_Class &c) { return c.change_base_class("A", nullptr); },
         "error 15553 libas: Proposed_Class::change_base_class encountered null object name",
         nullptr},
        {"moving to the position it has", [](Proposed_Class &c) { return c.move_property("y", 3); },
         "ok 1", nullptr},
        {"moving a property forward", [](Proposed_Class &c) { return c.move_property("y", 2); },
         "ok 1", "bases: A@0 B@1 props: y@2 x@3 n=4 b=2"},
        {"moving a property past the end is refused and leaves it",
         [](Proposed_Class &c) { return c.move_property("x", 4); },
         "error 15554 libas: Cannot add proposed attribute C::x at position 4; it only has 4 "
         "attributes",
         nullptr},
        {"moving a property among the bases is refused and leaves it",
         [](Proposed_Class &c) { return c.move_property("x", 0); },
         "error 15555 libas: Cannot add proposed attribute C::x at position 0; positions 0 "
         "through 1 are base classes",
         nullptr},
        {"moving a base class", [](Proposed_Class &c) { return c.move_base_class("B", 0); }, "ok 1",
         "bases: B@0 A@1 props: x@2 y@3 n=4 b=2"},
        {"moving a base class past the bases is refused",
         [](Proposed_Class &c) { return c.move_base_class("A", 2); },
         "error 15575 libas: Cannot add A as base class number 2 of C; it only has 2 base classes",
         nullptr},
        {"moving, deleting a missing or null name",
         [](Proposed_Class &c) {
             // The five answers are added so that one number covers them; 0 means none of the
             // calls reported success. The last one names A, which exists as a base class but is
             // not found as a property.
             return c.move_property("q", 2) + c.move_base_class(nullptr, 0) +
                    c.delete_property(nullptr) + c.delete_base_class("q") + c.move_property("A", 2);
         },
         "ok 0", nullptr},
        {"deleting a property", [](Proposed_Class &c) { return c.delete_property("x"); }, "ok 1",
         "bases: A@0 B@1 props: y@2 n=3 b=2"},
        {"deleting a base class lowers both counters",
         [](Proposed_Class &c) { return c.delete_base_class("A"); }, "ok 1",
         "bases: B@0 props: x@1 y@2 n=3 b=1"},
        {"a default on a class without a previous shape, even 0",
         [](Proposed_Class &c) {
             // 0LL selects the form that takes a default, so this is refused even though the value
             // is zero. The same call without that argument would be accepted.
             return c.add_basic_attribute(-1, d_PUBLIC, "z", 1, fvIntegerType(fvbInt32), 0LL);
         },
         "error 15591 libas: Class C is unevolved; illegal to supply default value for member z",
         nullptr},
        {"a float default likewise",
         [](Proposed_Class &c) {
             return c.add_basic_attribute(-1, d_PUBLIC, "z", 1, fvFloatType(fvbFloat32), 1.5);
         },
         "error 15591 libas: Class C is unevolved; illegal to supply default value for member z",
         nullptr},
    };
    for (const Case &k : cases) {
        // Built anew for each case, since several calls shift the positions that later cases rely
        // on.
        TwoBasesTwoProps t;
        // Stops the test if the starting layout is off, because the expected positions below would
        // then mean nothing.
        ASSERT_EQ(layout(t.c), start);
        // The call must run before the layout is read on the next line, and outcome() absorbs the
        // error so that the check after a refusal still takes place.
        EXPECT_EQ(outcome([&] { return k.call(t.c); }), k.result) << k.what;
        EXPECT_EQ(layout(t.c), k.after != nullptr ? k.after : start) << k.what;
    }
}

// The add operation is called with plain base types first and with the library's number type
// objects last. Both routes must end in the same attribute: fvbUInt64 and fvUINT64 each give base
// type 24 and kind 7.
TEST(ProposedClass, FormsChosenByTheNumberType) {
    Proposed_Class c("C", 0);
    c.add_basic_attribute(-1, d_PUBLIC, "f", 1, fvbFloat32);
    c.add_basic_attribute(-1, d_PUBLIC, "u", 1, fvbUInt64);
    c.add_basic_attribute(-1, d_PUBLIC, "p", 1, fvbPointer);
    c.add_basic_attribute(-1, d_PUBLIC, "w", 1, fvas::fvUINT64);
    c.add_basic_attribute(-1, d_PUBLIC, "q", 1, fvas::fvPTR);
    std::string s;
    for (auto it = c.defines_property_begin(); it != c.defines_property_end(); ++it) {
        // The cast holds because basic attributes are all that was added to this class. Adding
        // another form above would need a check of the property's kind first.
        const auto &a = static_cast<const Proposed_Basic_Attribute &>(*it);
        s += std::string(a.name()) + ":" + num(a.base_type()) + ":" + num(a.fdbps_type()) + " ";
    }
    EXPECT_EQ(s, "f:8:10 u:24:7 p:13:13 w:24:7 q:13:13 ");
}

TEST(ProposedClass, LookupsTakeTheFirstOfANameAndRemovedEntriesStayReadable) {
    Proposed_Class c("C", 0);
    c.add_base_class(-1, d_PUBLIC, "A");
    // Names need not be unique within a class: both properties called x are accepted, at positions
    // 1 and 2 behind base A.
    c.add_basic_attribute(-1, d_PUBLIC, "x", 1, fvbInt32);
    c.add_ref_attribute(-1, d_PRIVATE, "x", 1, "T", 1);
    Proposed_Property &first = c.resolve_property("x");
    EXPECT_EQ(first.position(), 1);
    // Together with position 1 this shows that the integer attribute was found and not the
    // reference added later under the same name.
    EXPECT_TRUE(first.is_basic_type());
    // A failed lookup returns a reference to a null proposal whose unsigned conversion is 0. It
    // does not raise, so callers must test the result before using it.
    EXPECT_EQ(unsigned(c.resolve_property(nullptr)), 0u);
    EXPECT_EQ(unsigned(c.resolve_property("none")), 0u);
    EXPECT_EQ(unsigned(c.resolve_base_class("none")), 0u);
    EXPECT_EQ(unsigned(Proposed_Class::nullProposal()), 0u);

    // Renaming through the reference changes the entry in place: the class now lists y at 1 and x
    // at 2, and the entry can be found by its former name.
    first.rename("y");
    EXPECT_EQ(&c.resolvePropertyByPreviousName("x"), &first);
    // The lookup by previous name ignores current names, so y is not found although a property is
    // called that now.
    EXPECT_EQ(unsigned(c.resolvePropertyByPreviousName("y")), 0u);

    // The second x is now the first of its name: delete acts on it. The
    // caller's pointers to removed entries stay valid until the class goes.
    Proposed_Property &second = c.resolve_property("x");
    // Both references are taken before the deletions because the lookups would no longer return
    // these entries afterwards.
    Proposed_Base_Class &base = c.resolve_base_class("A");
    EXPECT_EQ(c.delete_property("x"), 1);
    EXPECT_EQ(c.delete_base_class("A"), 1);
    // Removal detaches an entry: its position becomes -1 and its class null, while its own data,
    // such as the name, can still be read.
    EXPECT_EQ(second.position(), -1);
    EXPECT_EQ(base.position(), -1);
    EXPECT_STREQ(second.name(), "x");
    EXPECT_EQ(second.defined_in_class(), nullptr);
    // It stood at 1 behind base A. Deleting the later x did not move it, but deleting A lowered it
    // to 0.
    EXPECT_EQ(first.position(), 0);
    EXPECT_EQ(layout(c), "bases: props: y@0 n=1 b=0");

    c.rename("D");
    c.rename("E");
    EXPECT_STREQ(c.previous_name(), "D");
    // A class proposed by name answers 0 here, while the proposals made over a stored class
    // further down answer 1.
    EXPECT_EQ(c.isInternallyHeapAllocated(), 0);
    EXPECT_EQ(c.has_added_virtual_table(), 0);
    c.add_virtual_table();
    EXPECT_EQ(c.has_added_virtual_table(), 1);
}

TEST(ProposedClass, AttachingTakesEntriesMadeElsewhere) {
    // The second argument is the requested shape number, read back below as 3.
    Proposed_Class c("C", 3);
    // Both entries are handed over to the class on attachment, so the test does not delete them.
    auto *p = new Proposed_Embedded_Class_Attribute("e", "E", d_PUBLIC, 1);
    auto *b = new Proposed_Base_Class("B", d_PRIVATE, "Old");
    // The property is attached first and stands at 0. Attaching the base at 0 afterwards pushes it
    // to 1, so the result does not depend on adding base classes first.
    c.attachProposedAttribute(p, -1);
    c.attachProposedBaseClass(b, 0);
    EXPECT_EQ(p->defined_in_class(), &c);
    EXPECT_EQ(b->defined_in_class(), &c);
    EXPECT_EQ(layout(c), "bases: B@0<Old props: e@1 n=2 b=1");
    EXPECT_EQ(c.specified_shape_number(), 3u);
    // Refused property positions name the entry and leave the class alone;
    // the entry stays the caller's.
    Proposed_Basic_Attribute loose("l", fvIntegerType(fvbInt8), d_PUBLIC, 1);
    EXPECT_THAT(outcome([&] {
                    c.attachProposedAttribute(&loose, 0);
                    return 1;
                }),
                HasSubstr("error 15555"));
    EXPECT_EQ(loose.defined_in_class(), nullptr);
    EXPECT_EQ(layout(c), "bases: B@0<Old props: e@1 n=2 b=1");
    // An entry an add_ operation built and could not attach is not listed,
    // and the error that names it can still be read.
    try {
        c.add_ref_attribute(7, d_PUBLIC, "late", 1, "T", 0);
        // Reached when the call did not raise; without it the test would pass silently when the
        // error is missing. The same goes for the base class below.
        ADD_FAILURE() << "position 7 was accepted";
    } catch (const fvas::AddProposedPropertyErrorHi &e) {
        // The entry was built inside the add operation and the caller never had a pointer to it,
        // so the error object is the way to learn which property was refused.
        EXPECT_STREQ(e.proposed_property_of()->name(), "late");
        EXPECT_EQ(e.proposed_embedding_class_of(), &c);
    }
    try {
        c.add_base_class(5, d_PUBLIC, "Late");
        ADD_FAILURE() << "base position 5 was accepted";
    } catch (const fvas::AddProposedBaseClassError &e) {
        EXPECT_STREQ(e.proposed_base_class_of()->name(), "Late");
    }
    // The same layout as before the three refused calls, counters included.
    EXPECT_EQ(layout(c), "bases: B@0<Old props: e@1 n=2 b=1");
}

/* ---- Over stored classes ----------------------------------------------------------------- */

// s/P is persistence-capable, s/T is not; s/K has a member of every kind
// the proposals describe; s/E is its embedded, referenced and related
// class; s/H holds the base-class members the position searches reach.
const char kStored[] = R"(class s/P
base */fvObj
member p int32
class s/T
member t int32
class s/E
base */fvObj
member e int16
assoc back s/K inverse=bi many
class s/K
base */fvObj
member i int16 dims=3
member d float64
member em embedded class=s/T
member r ref class=s/E
member sr shortref class=s/E
member vb uint8 collection=1
member ve embedded class=s/T collection=1
member vr shortref class=s/E collection=1
assoc uni s/E inline
assoc bi s/E inverse=back inversemany copy=3
class s/H
base s/T
member count int32
member h int32
)";

// The library loads the schema in a child process, so the parent process holds no open session or
// proposal lists between tests. The tests compare what the child printed, which is why their
// bodies use printf instead of gtest checks.
class StoredProposal : public fvtest::TempDirTest {
protected:
    std::string boot() const { return dir.file("test.boot"); }

    // Runs body in a child that has the stored schema loaded; what it
    // printed, errors raised by body included.
    std::string inChild(const std::function<void()> &body) {
        // Checks made inside body would be lost with the child's memory; its output and exit
        // status are what comes back.
        const fvtest::ChildResult r = fvtest::runInChild([&] {
            sutest::Session s(boot(), fvcRead);
            // A raised error becomes part of the output, so it appears in the failed comparison
            // with its code and text instead of ending the child abnormally.
            try {
                d_Module::topLevel();
                body();
            } catch (const fvas::asError &e) {
                printf("error %u %s\n", e.code(), static_cast<const char *>(e));
            }
            // _exit does not flush stdio buffers, so without this call the printed results could
            // be lost.
            fflush(stdout);
            // Leaves at once, without returning into the parent's test run and without running
            // destructors, the session's included.
            _exit(0);
        });
        // Nonfatal, so the output is still returned and compared, and the message carries what the
        // child wrote before it stopped.
        EXPECT_TRUE(r.exited && r.exitStatus == 0) << r.exitStatus << r.out << r.err;
        return r.out;
    }
};

// For use inside a child body: a missing class ends the whole process. The lookup answers with a
// null class and does not raise, hence the conversion to unsigned as the test.
const d_Class &storedClass(const char *name) {
    const d_Class &c = d_Module::topLevel().resolve_class(name, 0);
    if (unsigned(c) == 0) {
        printf("no class %s\n", name);
        fflush(stdout);
        // A status other than 0 fails the check in inChild(), so a mistake in the schema text is
        // reported as such and not as a wrong answer.
        _exit(7);
    }
    return c;
}

// An application's proposal entered in the top-level module's proposal
// list, as proposing does, so that searches find it.
Proposed_Class *enter(Proposed_Class *p) {
    d_Module::topLevel().proposedClasses().push_back(p);
    return p;
}

TEST_F(StoredProposal, PersistenceIsDecidedOnceFromStoredClassesNamesAndProposals) {
    ASSERT_NO_FATAL_FAILURE(sutest::makeFederation(dir.path(), kStored));
    const std::string out = inChild([] {
        // The root names count without a stored class of that name.
        for (const char *root : {"fvObj", "fvContObj", "fvDBObj", "fvFDObj", "fvGeneObj"}) {
            Proposed_Base_Class b(root, d_PUBLIC, nullptr);
            // Shows which names are answered from the schema and which by name alone. Here fvObj
            // is stored because stored classes derive from it; the other four are not.
            const bool stored = unsigned(d_Module::topLevel().resolve_class(root, 0)) != 0;
            printf("%s%s %d ", root, stored ? "" : "(not stored)", b.persistent_capable());
        }
        // An unknown base class answers 0 here and does not raise, unlike the position search,
        // which fails with an error when it reaches one.
        Proposed_Base_Class none("Nowhere", d_PUBLIC, nullptr), t("T", d_PUBLIC, nullptr);
        printf("Nowhere %d T %d\n", none.persistent_capable(), t.persistent_capable());

        // Without a stored class of its name, the bases decide; the answer
        // is kept when the bases change.
        Proposed_Class *q = enter(new Proposed_Class("Q", 0));
        q->add_base_class(-1, d_PUBLIC, "T");
        q->add_base_class(-1, d_PUBLIC, "P");
        Proposed_Class n("N", 0);
        n.add_base_class(-1, d_PUBLIC, "Q");  // persistent through a proposal
        // Asking fixes the answer: N stays 1 although its bases are then swapped for T.
        printf("N %d", n.persistent_capable());
        n.delete_base_class("Q");
        n.add_base_class(-1, d_PUBLIC, "T");
        printf(" after %d;", n.persistent_capable());
        Proposed_Class m("M", 0);
        // The same rule in the other direction. With no bases yet the answer is 0, and it stays 0
        // after fvObj is added, so callers should complete the base classes before asking.
        printf(" M %d", m.persistent_capable());
        m.add_base_class(-1, d_PUBLIC, "fvObj");
        printf(" after %d;", m.persistent_capable());

        // A proposal of a stored class keeps the stored class's answer.
        Proposed_Class evolvedT(storedClass("T"), 0);
        evolvedT.add_base_class(-1, d_PUBLIC, "fvObj");
        Proposed_Class evolvedP(storedClass("P"), 0);
        evolvedP.delete_base_class("fvObj");
        printf(" T %d P %d", evolvedT.persistent_capable(), evolvedP.persistent_capable());
        // The previous shape is compared by address: the proposal points at the stored class
        // itself and not at a copy.
        printf(" module %d previous %d internal %d\n",
               evolvedT.proposed_in_module() == storedClass("T").defined_in_module(),
               evolvedT.previousShapeP() == &storedClass("T"),
               evolvedT.isInternallyHeapAllocated());

        // Two proposals that name each other as bases end the walk.
        Proposed_Class *x = enter(new Proposed_Class("X", 0));
        Proposed_Class *y = enter(new Proposed_Class("Y", 0));
        // Y's first base leads to X and from there back to Y, so a walk from Y meets itself before
        // it gets to P.
        x->add_base_class(-1, d_PUBLIC, "Y");
        y->add_base_class(-1, d_PUBLIC, "X");
        y->add_base_class(-1, d_PUBLIC, "P");
        // Asked in either order, both end persistence-capable through P.
        const int yFirst = y->persistent_capable();
        printf("cycle %d %d\n", x->persistent_capable(), yFirst);
    });
    EXPECT_EQ(out,
              "fvObj 1 fvContObj(not stored) 1 fvDBObj(not stored) 1 fvFDObj(not stored) 1 "
              "fvGeneObj(not stored) 1 Nowhere 0 T 0\n"
              "N 1 after 1; M 0 after 0; T 0 P 1 module 1 previous 1 internal 1\n"
              "cycle 1 1\n");
}

TEST_F(StoredProposal, ModuleProposalTakesTheStoredClassAsPreviousShape) {
    ASSERT_NO_FATAL_FAILURE(sutest::makeFederation(dir.path(), kStored));
    const std::string out = inChild([] {
        const fvas::Top_Level_Module &top = d_Module::topLevel();
        // Given a module, the constructor looks the name up there: K is stored and becomes the
        // previous shape, while New is not found and is left without one.
        Proposed_Class existing("K", top, 2), fresh("New", top, 0);
        // The second number is a test for null, so 1 means that New has no previous shape.
        printf("%d %d %d %d\n", existing.previousShapeP() == &storedClass("K"),
               fresh.previousShapeP() == nullptr, existing.isInternallyHeapAllocated(),
               existing.proposed_in_module() == &top);
        // A default is allowed once there is a previous shape.
        printf("%d %d ",
               existing.add_basic_attribute(-1, d_PUBLIC, "n", 1, fvIntegerType(fvbInt16), -3LL),
               existing.add_basic_attribute(-1, d_PUBLIC, "p", 1, fvPTR_t(), nullptr));
        const auto &n = static_cast<const Proposed_Basic_Attribute &>(
            existing.resolve_property("n"));
        // The negative value checks that the default comes back with its sign from a 16-bit
        // attribute.
        printf("%d %lld\n", n.has_default_value(), static_cast<long long>(n.default_value()));
    });
    EXPECT_EQ(out, "1 1 1 1\n1 1 1 -3\n");
}

TEST_F(StoredProposal, StoredPropertiesAreCopiedByKind) {
    ASSERT_NO_FATAL_FAILURE(sutest::makeFederation(dir.path(), kStored));
    const std::string out = inChild([] {
        const d_Class &k = storedClass("K");
        Proposed_Class c("K2", 0);
        // The stored iteration yields the base class along with the members, which is why eleven
        // calls succeed for ten members. The entry for fvObj lands in the list of base classes,
        // giving b=1 and n=11.
        for (auto it = k.defines_attribute_begin(); it != k.defines_attribute_end(); ++it)
            printf("%d", c.add_property(-1, d_PROTECTED, *it));
        printf("\n%s\n", layout(c).c_str());
        // Base classes are not in this list, so the printed lines start with i at position 1.
        for (const auto &e : c.attributes()) {
            const Proposed_Property &p = *e.elementP();
            // Both reference forms share descriptor kind 37 and differ in the back-end type, 19 or
            // 20. Access is 1 throughout because the copy takes the d_PROTECTED passed to
            // add_property().
            printf("%s kind=%d type=%d array=%u other=%s coll=%d access=%d", p.name(),
                   p.descriptor_kind(), p.fdbps_type(), p.array_size(),
                   str(p.otherClassName()).c_str(), p.collectionKind(), p.access_kind());
            if (p.is_relationship_type()) {
                // The check above makes the cast valid; the inverse and copy settings exist on
                // relationships alone.
                const auto &r = static_cast<const Proposed_Relationship &>(p);
                // The association number is reduced to zero or not, since its actual value is not
                // something this test fixes: uni has none and bi carries one over.
                printf(" inline=%d many=%d copy=%d inverse=%s inverse-many=%d number=%d",
                       r.is_inline(), r.is_to_many(), r.copy_mode(), str(r.inverse_name()).c_str(),
                       r.inverse_is_to_many(), r.specified_assoc_number() != 0);
            }
            printf("\n");
        }
    });
    EXPECT_EQ(out,
              "11111111111\n"
              "bases: fvObj@0 props: i@1 d@2 em@3 r@4 sr@5 vb@6 ve@7 vr@8 uni@9 bi@10 n=11 b=1\n"
              "i kind=34 type=2 array=3 other=null coll=0 access=1\n"
              "d kind=34 type=11 array=1 other=null coll=0 access=1\n"
              "em kind=35 type=18 array=1 other=T coll=0 access=1\n"
              "r kind=37 type=19 array=1 other=E coll=0 access=1\n"
              "sr kind=37 type=20 array=1 other=E coll=0 access=1\n"
              "vb kind=38 type=1 array=1 other=null coll=1 access=1\n"
              "ve kind=38 type=18 array=1 other=T coll=1 access=1\n"
              "vr kind=38 type=20 array=1 other=E coll=1 access=1\n"
              "uni kind=36 type=0 array=1 other=E coll=0 access=1 inline=1 many=0 copy=1 "
              "inverse=null inverse-many=0 number=0\n"
              "bi kind=36 type=0 array=1 other=E coll=0 access=1 inline=0 many=0 copy=2 "
              "inverse=back inverse-many=1 number=1\n");
}

// Proposed Base (count, b) and Other (count); Derived has bases Base and
// Other and no count; Own has the same bases and a count of its own.
void proposeHierarchy() {
    Proposed_Class *base = enter(new Proposed_Class("Base", 0));
    // The order matters for the expected paths: in Base, b is at 0 and count at 1, while in Other
    // count is at 0. The two counts can thus be told apart by position.
    base->add_basic_attribute(-1, d_PUBLIC, "b", 1, fvbInt8);
    base->add_basic_attribute(-1, d_PUBLIC, "count", 1, fvbInt32);
    Proposed_Class *other = enter(new Proposed_Class("Other", 0));
    other->add_basic_attribute(-1, d_PUBLIC, "count", 1, fvbInt32);
    // In both classes Base is at 0, Other at 1 and d at 2. Own adds count at 3, and that is the
    // sole difference between them.
    for (const char *name : {"Derived", "Own"}) {
        Proposed_Class *d = enter(new Proposed_Class(name, 0));
        d->add_base_class(-1, d_PUBLIC, "Base");
        d->add_base_class(-1, d_PUBLIC, "Other");
        d->add_basic_attribute(-1, d_PUBLIC, "d", 1, fvbInt8);
        if (strcmp(name, "Own") == 0) d->add_basic_attribute(-1, d_PUBLIC, "count", 1, fvbInt32);
    }
}

std::string text(const Class_Position &p) {
    std::string s;
    // Each link is a position within one class, starting at the class searched. [0,1] means the
    // base at 0, then position 1 inside it. A single 4294967295 means that nothing was found.
    for (const Class_Position *e = &p; e != nullptr; e = e->nextP())
        s += (s.empty() ? "" : ",") + num(e->position());
    return "[" + s + "]";
}

TEST_F(StoredProposal, MemberPositionsRunThroughProposedAndStoredBases) {
    ASSERT_NO_FATAL_FAILURE(sutest::makeFederation(dir.path(), kStored));
    const std::string out = inChild([] {
        // The proposals must be entered before findProposal() is asked for them and before any
        // search has to resolve Base or Other by name.
        proposeHierarchy();
        Proposed_Class *derived = &d_Module::findProposal("Derived");
        Proposed_Class *own = &d_Module::findProposal("Own");
        // The names cover plain, qualified, doubly qualified, incomplete and null input. A class's
        // own member comes before its bases, so Own answers [3] for count where Derived answers
        // [0,1] from its first base.
        const struct {
            Proposed_Class *cls;
            const char *name;
        } searches[] = {
            {own, "count"},
            {derived, "count"},
            {derived, "Base::count"},
            {derived, "Derived::Base::count"},
            {own, "Other::count"},
            {own, "X::Own::count"},
            {derived, "Other::count"},
            {derived, "Base::"},
            {derived, "b"},
            {derived, "Other::b"},
            {derived, nullptr},
            {derived, "Derived::d"},
        };
        // Other::count gives [1,0] in Derived but nothing in Own, whose own count is the one
        // difference. X::Own::count still gives [3], so the unknown outer qualifier X does not
        // prevent the match.
        for (const auto &s : searches)
            printf("%s %s %s\n", s.cls->name(), str(s.name).c_str(),
                   text(s.cls->position_in_class(s.name)).c_str());

        // Through stored bases: H (T, count, h) and, behind P, fvObj.
        Proposed_Class mixed("Mixed", 0);
        // The bases take positions 0, 1 and 2. In H the base T is at 0, count at 1 and h at 2, so
        // h is found at [1,2] and t, one level further down, at [1,0,0].
        mixed.add_base_class(-1, d_PUBLIC, "Derived");
        mixed.add_base_class(-1, d_PUBLIC, "H");
        mixed.add_base_class(-1, d_PUBLIC, "P");
        // The search goes depth first: plain count gives [0,0,1], through Derived into Base,
        // although H at position 1 defines count directly. Qualifying it as H::count is what
        // reaches [1,1].
        for (const char *name : {"h", "H::h", "t", "H::T::t", "count", "H::count", "p"})
            printf("Mixed %s %s\n", name, text(mixed.position_in_class(name)).c_str());
    });
    EXPECT_EQ(out,
              "Own count [3]\n"
              "Derived count [0,1]\n"
              "Derived Base::count [0,1]\n"
              "Derived Derived::Base::count [0,1]\n"
              "Own Other::count [4294967295]\n"
              "Own X::Own::count [3]\n"
              "Derived Other::count [1,0]\n"
              "Derived Base:: [4294967295]\n"
              "Derived b [0,0]\n"
              "Derived Other::b [4294967295]\n"
              "Derived null [4294967295]\n"
              "Derived Derived::d [2]\n"
              "Mixed h [1,2]\n"
              "Mixed H::h [1,2]\n"
              "Mixed t [1,0,0]\n"
              "Mixed H::T::t [1,0,0]\n"
              "Mixed count [0,0,1]\n"
              "Mixed H::count [1,1]\n"
              "Mixed p [2,1]\n");
}

TEST_F(StoredProposal, AnUnknownBaseRaisesWhenTheSearchReachesIt) {
    ASSERT_NO_FATAL_FAILURE(sutest::makeFederation(dir.path(), kStored));
    const std::string out = inChild([] {
        // Nowhere comes before P, which defines p: the search stops there.
        Proposed_Class u("U", 0);
        // Added first, own stands at 0 until the two bases are put in front of it and move it to
        // 2.
        u.add_basic_attribute(-1, d_PUBLIC, "own", 1, fvbInt8);
        u.add_base_class(-1, d_PUBLIC, "Nowhere");
        u.add_base_class(-1, d_PUBLIC, "P");
        // Found among the class's own members, so the bases are not looked up and the unknown one
        // does no harm.
        printf("own %s\n", text(u.position_in_class("own")).c_str());
        // The qualifier does not let the search skip ahead: P::p also has to pass Nowhere on its
        // way to P and fails with the same error.
        for (const char *name : {"p", "P::p"}) {
            // Inside the loop, so the error raised for the first name does not keep the second
            // from being tried.
            try {
                printf("%s %s\n", name, text(u.position_in_class(name)).c_str());
            } catch (const fvas::FailedToFindClassByNameError &e) {
                printf("%s error %u %s\n", name, e.code(), static_cast<const char *>(e));
            }
        }
    });
    EXPECT_EQ(out,
              "own [2]\n"
              "p error 15601 libas: Cannot find class Nowhere in module *\n"
              "P::p error 15601 libas: Cannot find class Nowhere in module *\n");
}

}  // namespace
