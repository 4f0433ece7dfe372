// The metaobject library's error family: every class built from plain
// values is thrown as itself and caught through both bases, copies keep
// their code, text and kept values, and with exceptions off (and for the
// plain errors always) a child process reports once at the catalogue's
// level and exits 1.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "fasev_child.h"
#include "fvas.h"

namespace {

using namespace fvas;
using fasevtest::ChildResult;
using fasevtest::runChild;

// Stand-ins for the metaobjects and reflective objects that some errors
// keep by address only; the errors never look inside them.
alignas(16) char storage[256];
// The offset counts bytes, not elements, and no T is ever constructed there, so the result is good
// for its address alone. The 16-byte alignment of the buffer carries over to offsets that are
// multiples of 16, such as the 0, 32 and 64 used below.
template <class T> T &standIn(size_t at) { return *reinterpret_cast<T *>(storage + at); }

// Four different field values, so a message that printed the fields in the wrong order would not
// read #1-2-3-4.
fvId someId() {
    fvId id;
    id.db = 1;
    id.oc = 2;
    id.page = 3;
    id.slot = 4;
    return id;
}

// One expected outcome per error object. The concrete class is hidden behind the two callables,
// which lets errors of unrelated constructors sit in one vector and be checked by the same loops.
struct Row {
    std::string name;
    unsigned code;
    std::string text;
    int level;
    std::function<void()> raise;           // signal()
    // False when signal() returns normally or throws some other type, so a row cannot pass by not
    // throwing.
    std::function<bool()> caughtAsItself;  // thrown copy caught as its own class
};

// E is deduced as the concrete class, which is what lets the catch clause below name it. The error
// has to be copyable, because each of the two lambdas holds its own copy and std::function copies
// its target.
template <class E> Row row(const char *name, E error, unsigned code, const char *text, int level) {
    Row r;
    r.name = name;
    r.code = code;
    r.text = text;
    r.level = level;
    // Capturing by value keeps the error alive after the constructor's temporary is gone and lets
    // raise be called repeatedly; one test calls it twice per row. Without mutable the captured
    // copy would be const inside the lambda.
    r.raise = [error]() mutable { error.signal(); };
    r.caughtAsItself = [error]() mutable {
        try {
            error.signal();
        } catch (const E &caught) {
            // Both errors convert to const char * for strcmp, so the thrown object is compared
            // with the captured one by text as well as by code.
            return caught.code() == error.code() && strcmp(caught, error) == 0;
        } catch (...) {
        }
        // Reached both when signal() returns and after the catch-all has swallowed a foreign
        // exception.
        return false;
    };
    return r;
}

// Builds a fresh table on each call, shared by the throwing test and the child-process test, so
// both check the same codes and texts. A new exception class needs a row here to be covered by
// either.
std::vector<Row> exceptionRows() {
    fvId id = someId();
    // Made from the same id, so the handle text in the NonHandleClassObject row is also #1-2-3-4.
    fpiRef<fvObj> ref(id);
    // Codes are not unique to a class: NameNotInModule and ProposeEvolutionOfInternal both carry
    // 15562. Nor is a class tied to one code: CantAddModule takes its code from the reason, giving
    // 15596 for a null name, 15597 for an existing module and 15598 for the value 7. Other rows
    // pin edge cases in the text, such as a basic type without a name printing UNKNOWN_TYPE, or a
    // string size of 8 printing as the range [0-7].
    return {
        row("FailedToFindClassByNumber", FailedToFindClassByNumberError(42), 15551,
            "libas: Failed to find class with number 42", 2),
        row("ConstructNumericValue one type", ConstructNumericValueError(fvbPointer), 15552,
            "libas: Attempt to construct Numeric_Value as basic type *", 2),
        row("ConstructNumericValue two types", ConstructNumericValueError(fvbInt64, fvbFloat32),
            15552, "libas: Attempt to construct Numeric_Value as basic type int64 using float32",
            2),
        row("ConstructNumericValue unknown type", ConstructNumericValueError(fvBaseType(10)), 15552,
            "libas: Attempt to construct Numeric_Value as basic type UNKNOWN_TYPE", 2),
        row("UnnamedObject", UnnamedObjectError("d_Module::resolve()"), 15553,
            "libas: d_Module::resolve() encountered null object name", 2),
        row("NonHandleClassObject", NonHandleClassObject(standIn<Class_Object>(0), ref), 15556,
            "libas: fvRef/fvHandle conversion attempted on a Class_Object referring not to the "
            "handle #1-2-3-4 but to an object embedded within it",
            2),
        row("ModuleInit", ModuleInitError("d_Module::load()"), 15557,
            "libas: Failed to initialize module", 3),
        row("CantFindModule", CantFindModule("parts"), 15558,
            "libas: Attempt to find module parts failed", 2),
        row("CantOpenModule", CantOpenModule("parts"), 15559,
            "libas: Attempt to open module parts failed", 2),
        row("FailedToRestartTransaction", FailedToRestartTransaction("d_Module::load()"), 15560,
            "libas: d_Module::load(): Failed to restart transaction", 2),
        row("NameAlreadyInModule", NameAlreadyInModule("Part", "parts"), 15561,
            "libas: Attempting to add already used name Part in scope of module parts", 2),
        row("NameNotInModule", NameNotInModule("Part", "parts"), 15562,
            "libas: Attempting to proposed evolution for class Part, which doesn't exist in "
            "module parts",
            2),
        row("ProposeEvolutionOfInternal", ProposeEvolutionOfInternal("fvObj"), 15562,
            "libas: Attempt to propose evolution of internal class fvObj", 2),
        row("NameAlreadyProposedInModule", NameAlreadyProposedInModule("Part", "parts"), 15563,
            "libas: Attempting to propose already proposed name Part in scope of module parts", 2),
        row("ConvertDeepPositionToInt", ConvertDeepPositionToInt(3), 15564,
            "libas: Class position within derived class at position 3 is not convertible to "
            "integer",
            2),
        row("InvalidHandle", InvalidHandle(id), 15565, "libas: Invalid handle #1-2-3-4", 2),
        row("AssignToNullMO", AssignToNullMO(), 15566,
            "libas: Attempting to assign to designated NULL d_Meta_Object", 2),
        row("BadVArrayIterator",
            BadVArrayIterator(standIn<VArray_Object>(0), standIn<d_Iterator<fvObj>>(64)), 15567,
            "libas: Bad d_Iterator on VArray_Object", 2),
        row("Evolution", EvolutionError("class A: bad member"), 15568,
            "libas: Error: class A: bad member", 2),
        row("DeletedClassObjectDependency",
            DeletedClassObjectDependency(standIn<Persistent_Data_Object>(0)), 15573,
            "libas: Attempt to access an object deriving from Persistent_Data_Object after a "
            "Class_Object on which it depends has been deleted",
            2),
        row("BadProposedVArrayElementType",
            BadProposedVArrayElementType("parts", Basic_Type_t, "Part", d_PUBLIC, 2), 15574,
            "libas: An fvAsType argument to Proposed_Class::add_varray_attribute() may only be "
            "d_Ref_Type_t or Short_Ref_Type_t (to distinguish fvRef from fvShortRef fvVArray "
            "elements), but Basic_Type_t was supplied",
            2),
        row("BadProposedVArrayElementType without text",
            BadProposedVArrayElementType("parts", Short_Ref_Type_t, "Part", d_PUBLIC, 2), 15574,
            "libas: An fvAsType argument to Proposed_Class::add_varray_attribute() may only be "
            "d_Ref_Type_t or Short_Ref_Type_t (to distinguish fvRef from fvShortRef fvVArray "
            "elements), but <unknown kind 25> was supplied",
            2),
        row("ProposedBasicAttributeType",
            ProposedBasicAttributeTypeError("int8", fvbInt8, nullptr, 1, d_PUBLIC, "count", 1),
            15589, "libas: Unable to create Proposed_Basic_Attribute of type fvint8", 2),
        row("CantAddModule reason 0", CantAddModule(nullptr, 5, fvAsAddModuleNullName), 15596,
            "libas: Cannot add module with null name", 2),
        row("CantAddModule reason 1", CantAddModule("parts", 5, fvAsAddModuleExists), 15597,
            "libas: Module parts already exists", 2),
        row("CantAddModule reason 7", CantAddModule("parts", 5, fvAsAddModuleErrorCode(7)), 15598,
            "libas: Attempt to add module parts failed", 2),
        row("FailedToReopenFD", FailedToReopenFD("/tmp/fd.boot", fvcRead), 15604,
            "libas: Failed to reopen federated database /tmp/fd.boot", 2),
        row("AssignToMO", AssignToMO(standIn<d_Meta_Object>(0)), 15607,
            "libas: Attempting to assign to d_Meta_Object; this is prohibited", 2),
        row("StringBounds", StringBoundsError(9, 8, standIn<Optimized_String_Value>(0)), 15610,
            "libas: String index 9 is out of range of [0-7]", 2),
        row("InactiveTransactionOpen", InactiveTransactionOpen(id), 15614,
            "libas: Cannot open #1-2-3-4; no active transaction", 2),
        row("WrongCategoryOfNewObject", WrongCategoryOfNewObject("fvObj", "fvContObj"), 15616,
            "libas: Attempt to create fvContObj object for a class of category fvObj", 2),
        row("ProposeEvolAndVers", ProposeEvolAndVers("parts"), 15617,
            "libas: Attempt to do evolution and versioning in same proposal set for module parts",
            2),
    };
}

// The exception switch is static and so shared by all tests in the process. With 1, signal()
// throws; with other values it would report and exit, taking the test program down with it.
class ErrorFamilyTest : public ::testing::Test {
protected:
    void SetUp() override { asException::_enabled = 1; }
    // Restored afterwards too, so a test body that changed the switch cannot affect whichever test
    // runs next.
    void TearDown() override { asException::_enabled = 1; }
};

TEST_F(ErrorFamilyTest, EveryExceptionIsThrownAsItselfAndCaughtThroughBothBases) {
    // The temporary vector lives until the loop ends, so binding a non-const reference to its
    // elements is fine.
    for (Row &r : exceptionRows()) {
        SCOPED_TRACE(r.name);
        EXPECT_TRUE(r.caughtAsItself());
        // The row's level is not checked here, since it shows only in a report; the child-process
        // test below covers it.
        try {
            r.raise();
            ADD_FAILURE() << "signal returned";
        } catch (const asException &e) {
            EXPECT_EQ(e.code(), r.code);
            EXPECT_STREQ(e, r.text.c_str());
            EXPECT_FALSE(e.is_system_error());
        }
        // A throw is caught by one handler only, so the second base needs a raise of its own.
        try {
            r.raise();
        } catch (const asError &e) {
            EXPECT_EQ(e.code(), r.code);
            EXPECT_STREQ(e, r.text.c_str());
            EXPECT_FALSE(e.is_system_error());
        }
    }
}

TEST_F(ErrorFamilyTest, PlainErrorsAreSystemErrorsWithTheirTexts) {
    // Two pointers make the 16 bytes in the expected text where a pointer is 8 bytes wide.
    NewFail newFail("Class_Position::Class_Position()", sizeof(void *) * 2);
    LostNameOfEvolvedClass lost("Part2", "Part");
    AccessDenied denied;
    // Going through base pointers checks the answer a handler would get knowing only asError. It
    // is the opposite of what the exception classes return, and so tells the two groups apart.
    const asError *all[] = {&newFail, &lost, &denied};
    for (const asError *e : all) EXPECT_TRUE(e->is_system_error());
    EXPECT_EQ(newFail.code(), 15611u);
    EXPECT_STREQ(newFail,
                 "libas: Class_Position::Class_Position(): Attempt to allocate 16 bytes "
                 "of heap memory using 'new' failed");
    EXPECT_EQ(lost.code(), 15605u);
    EXPECT_STREQ(lost, "libas: Failed to find evolved class Part2 (previous name: Part)");
    EXPECT_EQ(denied.code(), 15609u);
    EXPECT_STREQ(denied, "libas: Programmatical access to this database schema is denied");
}

TEST_F(ErrorFamilyTest, BaseConstructorsFormatCutAndCopyTheWholeBuffer) {
    asError empty(15551u);
    EXPECT_EQ(empty.code(), 15551u);
    EXPECT_STREQ(empty, "");
    // A null format must give an empty text, just like the constructor that takes no format at
    // all.
    asError nullFormat(15552u, nullptr);
    EXPECT_STREQ(nullFormat, "");

    const std::string longName(2000, 'n');
    CantFindModule cut(longName.c_str());
    const size_t length = strlen(cut);
    // 1023 characters plus the terminator: the long name is cut, and the text still ends properly.
    EXPECT_EQ(length, 1023u);
    // The fixed prefix is 30 characters long, so 36 characters show it whole plus the first six of
    // the name. The cut therefore falls at the end of the text.
    EXPECT_EQ(std::string(cut).substr(0, 36), "libas: Attempt to find module nnnnnn");

    asError copy(cut);
    EXPECT_EQ(copy.code(), cut.code());
    // memcmp, unlike a string comparison, does not stop at the terminator, so this demands that
    // the full buffer was copied.
    EXPECT_EQ(memcmp(copy.msgP(), cut.msgP(), asErrorTextSize), 0);
    copy.set_code(15650);
    EXPECT_EQ(copy.code(), 15650u);
}

// Kept names are copies: a thrown copy still has them after the caller's
// texts are gone.
TEST_F(ErrorFamilyTest, CopiesKeepCodeTextAndKeptValuesAfterTheCallersTextsAreFreed) {
    // Heap strings, so that they can be freed before anything is thrown. An error that kept the
    // caller's pointer would then be reading released memory.
    std::string *name = new std::string("Part");
    std::string *module = new std::string("parts");
    std::string *element = new std::string("Element");
    // Compared only as an address later on; the error is expected to hand back this same pointer.
    Proposed_Class *proposed = &standIn<Proposed_Class>(32);
    fvId id = someId();

    NameAlreadyInModule inModule(name->c_str(), module->c_str());
    BadProposedVArrayElementType varray(name->c_str(), d_Ref_Type_t, element->c_str(), d_PRIVATE,
                                        7);
    ProposedBasicAttributeTypeError basic("uint64", fvbUInt64, proposed, 3, d_PROTECTED,
                                          name->c_str(), 4);
    CantAddModule add(module->c_str(), 9, fvAsAddModuleExists);
    InvalidHandle handle(id);
    delete name;
    delete module;
    delete element;
    // Changed after InvalidHandle was built, so the later check for db 1 shows that the error
    // holds its own copy of the id and not a reference.
    id.db = 99;

    try {
        inModule.signal();
    } catch (const NameAlreadyInModule &e) {
        EXPECT_STREQ(e.name(), "Part");
        EXPECT_STREQ(e.module_name(), "parts");
        EXPECT_STREQ(e, "libas: Attempting to add already used name Part in scope of module parts");
    }
    try {
        varray.signal();
    } catch (const BadProposedVArrayElementType &e) {
        EXPECT_EQ(e.code(), 15574u);
        EXPECT_STREQ(e.name(), "Part");
        // The first argument, the kind and the element class are checked through separate
        // accessors because the message of this error shows only the kind.
        EXPECT_EQ(e.element_kind(), d_Ref_Type_t);
        EXPECT_STREQ(e.element_class_name(), "Element");
        EXPECT_EQ(e.access_kind(), d_PRIVATE);
        EXPECT_EQ(e.position(), 7u);
    }
    try {
        basic.signal();
    } catch (const ProposedBasicAttributeTypeError &e) {
        // The text carries the type name with fv in front, uint64 becoming fvuint64, while
        // base_type() returns the enum value that was passed separately.
        EXPECT_STREQ(e, "libas: Unable to create Proposed_Basic_Attribute of type fvuint64");
        EXPECT_EQ(e.base_type(), fvbUInt64);
        EXPECT_EQ(e.proposed_class_of(), proposed);
        EXPECT_EQ(e.position(), 3u);
        EXPECT_EQ(e.access_kind(), d_PROTECTED);
        EXPECT_STREQ(e.name(), "Part");
        EXPECT_EQ(e.array_size(), 4u);
    }
    try {
        add.signal();
    } catch (const CantAddModule &e) {
        EXPECT_EQ(e.code(), 15597u);
        EXPECT_STREQ(e.name(), "parts");
        EXPECT_EQ(e.module_number(), 9u);
        EXPECT_EQ(e.reason(), fvAsAddModuleExists);
    }
    try {
        handle.signal();
    } catch (const InvalidHandle &e) {
        // Still 1, although the caller's id now holds 99.
        EXPECT_EQ(e.reference_object_of().db, 1);
        EXPECT_EQ(e.reference_object_of().slot, 4);
    }

    CantAddModule nullName(nullptr, 0, fvAsAddModuleNullName);
    CantAddModule nullCopy(nullName);
    // A null name has to stay null through the copy, neither read as a string nor turned into an
    // empty one.
    EXPECT_EQ(nullCopy.name(), nullptr);
    EXPECT_EQ(nullCopy.code(), 15596u);
}

// ---- Reporting, in child processes ----------------------------------------------------------

void expectOneReport(const ChildResult &child, unsigned code, int level, const std::string &text) {
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.status, 1);
    // ASSERT rather than EXPECT, because the lines below index reports[0]. It leaves only this
    // helper, so the calling test goes on with its next row.
    ASSERT_EQ(child.reports.size(), 1u);
    EXPECT_EQ(child.reports[0].number, code);
    EXPECT_EQ(child.reports[0].level, level);
    EXPECT_EQ(child.reports[0].text, text);
}

// Each row needs a child because reporting ends the process. The switch is set inside the
// callable, so the parent's own value stays as it was.
TEST(ErrorReportingTest, WithExceptionsOffEveryExceptionReportsOnceAtItsLevelAndExits1) {
    for (Row &r : exceptionRows()) {
        SCOPED_TRACE(r.name);
        ChildResult child = runChild([&r] {
            asException::_enabled = 0;
            r.raise();
        });
        expectOneReport(child, r.code, r.level, r.text);
    }
}

TEST(ErrorReportingTest, AnySwitchValueOtherThanOneReports) {
    ChildResult child = runChild([] {
        // Neither 0 nor 1, which shows that throwing is tied to the exact value 1 and not to any
        // non-zero one.
        asException::_enabled = 2;
        CantOpenModule("parts").signal();
    });
    expectOneReport(child, 15559, 2, "libas: Attempt to open module parts failed");
}

// These are raised through ferravantis_error() directly instead of signal().
TEST(ErrorReportingTest, PlainErrorsReportAndExitWithExceptionsOn) {
    const struct {
        std::function<void()> raise;
        unsigned code;
        int level;
        const char *text;
    } rows[] = {
        {[] { NewFail("X::f()", 24).ferravantis_error(); }, 15611, 3,
         "libas: X::f(): Attempt to allocate 24 bytes of heap memory using 'new' failed"},
        {[] { LostNameOfEvolvedClass("B", "A").ferravantis_error(); }, 15605, 3,
         "libas: Failed to find evolved class B (previous name: A)"},
        {[] { AccessDenied().ferravantis_error(); }, 15609, 2,
         "libas: Programmatical access to this database schema is denied"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.code);
        ChildResult child = runChild([&r] {
            // Set to the value that makes signal() throw, to show that it does not turn these
            // errors into exceptions.
            asException::_enabled = 1;
            r.raise();
        });
        expectOneReport(child, r.code, r.level, r.text);
    }
}

TEST(ErrorReportingTest, CodesOutsideTheFamilyReportAsTheFallbackAtLevel3) {
    // One code above the range, one just below the fallback code 15550, and zero.
    for (unsigned code : {15650u, 15549u, 0u}) {
        SCOPED_TRACE(code);
        ChildResult child = runChild([code] { asError(code, "anything").ferravantis_error(); });
        // The error's own text is dropped along with its code: "anything" never reaches the
        // report, which reads AS.
        expectOneReport(child, 15550, 3, "AS");
    }
    // Codes borne by no class but inside the range keep their text.
    ChildResult child = runChild([] { asError(15599, "libas: x").ferravantis_error(); });
    expectOneReport(child, 15599, 2, "libas: x");
}

TEST(ErrorReportingTest, NamesReachTheHandlerVerbatimAndLongTextsAreCut) {
    // The name holds conversion specifiers. If the finished text were used as a format again on
    // its way to the handler, %s and %n would be interpreted instead of arriving as typed.
    ChildResult percent = runChild([] {
        asException::_enabled = 0;
        CantFindModule("a%s%n").signal();
    });
    expectOneReport(percent, 15558, 2, "libas: Attempt to find module a%s%n failed");

    const std::string longName(2000, 'x');
    ChildResult cut = runChild([&longName] {
        asException::_enabled = 0;
        CantFindModule(longName.c_str()).signal();
    });
    // Builds the full text and cuts it the way the error does: 30 characters of prefix leave room
    // for 993 of the 2000 x's, and the closing " failed" is lost.
    const std::string expected = ("libas: Attempt to find module " + longName).substr(0, 1023);
    expectOneReport(cut, 15558, 2, expected);
}

}  // namespace
