// The metaobject library's session state: the back-end class cache, the
// translation tables, the class-qualifier match, the back end's reporter
// and the name hasher.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fasev_child.h"
#include "fv.h"
#include "fvas.h"
#include "fvtest.h"
#include "types/ftm.h"

namespace {

using namespace fvas;

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        asException::_enabled = 1;
        asSession::root.delete_fdbpsClasses(nullptr);
    }
    void TearDown() override {
        asSession::root.delete_fdbpsClasses(nullptr);
        asSession::_evolutionMessageHandler = nullptr;
    }
};

TEST_F(SessionTest, ClassCacheMakesOneRecordPerPairAndEmptiesCompletely) {
    asSession &s = asSession::root;
    EXPECT_EQ(s.fdbpsClassCount(), 0u);
    s.delete_fdbpsClasses("ignored");  // on an empty cache: nothing
    EXPECT_EQ(s.fdbpsClassCount(), 0u);

    internal_class *a = s.fdbpsClass("Part", "*");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(s.fdbpsClass("Part", "*"), a);
    EXPECT_EQ(s.fdbpsClassCount(), 1u);

    // Same class in another schema, another class in the same schema.
    internal_class *b = s.fdbpsClass("Part", "other");
    internal_class *c = s.fdbpsClass("Wheel", "*");
    EXPECT_NE(b, a);
    EXPECT_NE(c, a);
    EXPECT_NE(c, b);
    EXPECT_EQ(s.fdbpsClassCount(), 3u);

    // A null name or schema name asks nothing and caches nothing.
    EXPECT_EQ(s.fdbpsClass("Part", nullptr), nullptr);
    EXPECT_EQ(s.fdbpsClass(nullptr, "*"), nullptr);
    EXPECT_EQ(s.fdbpsClassCount(), 3u);

    // The names are the cache's own: a caller's buffer may change.
    char name[] = "Gear";
    internal_class *d = s.fdbpsClass(name, "*");
    name[0] = 'B';
    EXPECT_EQ(s.fdbpsClass("Gear", "*"), d);
    EXPECT_EQ(s.fdbpsClassCount(), 4u);

    s.delete_fdbpsClasses(nullptr);  // the records are freed (leak-checked)
    EXPECT_EQ(s.fdbpsClassCount(), 0u);
}

TEST_F(SessionTest, PendingStateAndStartUpFlag) {
    asSession &s = asSession::root;
    EXPECT_EQ(s.fdbpsState(), fdbps_new_classes_only);
    s.set_fdbpsState(fdbps_versioning);
    EXPECT_EQ(s.fdbpsState(), fdbps_versioning);
    s.set_fdbpsState(fdbps_new_classes_only);
    EXPECT_EQ(s.defaultModuleP(), nullptr);

    EXPECT_EQ(asSession::staticInitializersCalled(), 0);
    asSession::setStaticInitializersCalled();
    EXPECT_EQ(asSession::staticInitializersCalled(), 1);
    asSession::_staticInitializersCalled = 0;
}

// The session's state is written under the type manager's recursive
// critical section: a thread that holds it may call in again, a thread of
// another session waits until it is left. In a child with the kernel
// started, so that each thread has its own session and nesting count; a
// deadlock ends in the alarm.
TEST(SessionLocking, StateChangesTakeTheTypeManagerLock) {
    const fvtest::ChildResult child = fvtest::runInChild([] {
        alarm(60);
        if (fvInit(64, 200, 2000, 0) != 1) _exit(2);
        asSession &s = asSession::root;
        std::atomic<bool> started{false}, done{false};
        ftmCritSectionRecursiveBegin();
        s.set_fdbpsState(fdbps_evolution);  // re-entered by the holder
        if (s.fdbpsClass("Part", "*") == nullptr) _exit(3);
        std::thread other([&] {
            if (fvInitThread() != 1) _exit(4);
            started = true;
            s.set_fdbpsState(fdbps_versioning);
            done = true;
            fvTermThread();
        });
        while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (done || s.fdbpsState() != fdbps_evolution) _exit(5);
        ftmCritSectionRecursiveEnd();
        other.join();
        if (!done || s.fdbpsState() != fdbps_versioning) _exit(6);
        s.delete_fdbpsClasses(nullptr);
        _exit(0);
    });
    EXPECT_TRUE(child.exited) << child.err;
    EXPECT_EQ(child.exitStatus, 0) << child.err;
}

TEST(SessionTables, BaseTypesTranslateBothWaysAndHaveSizes) {
    const struct {
        int fv;
        int fti;  // the schema's number, 0 when the library's has none
        unsigned size;
        const char *word;
    } rows[] = {
        {1, 1, 1, "char"},          {2, 2, 1, "int8"},          {3, 3, 1, "uint8"},
        {4, 4, 2, "int16"},         {5, 5, 2, "uint16"},        {6, 6, 4, "int32"},
        {7, 7, 4, "uint32"},        {8, 8, 4, "float32"},       {9, 9, 8, "float64"},
        {13, 13, 8, "*"},           {23, 15, 8, "int64"},       {24, 16, 8, "uint64"},
        {0, 0, 4, "UNKNOWN_TYPE"},  {10, 0, 4, "UNKNOWN_TYPE"}, {15, 0, 4, "UNKNOWN_TYPE"},
        {16, 0, 4, "UNKNOWN_TYPE"}, {25, 0, 4, "UNKNOWN_TYPE"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.fv);
        EXPECT_EQ(asSession::toFtiBase(fvBaseType(r.fv)), r.fti);
        EXPECT_EQ(asSession::elementSizeOf(fvBaseType(r.fv)), r.size);
        EXPECT_STREQ(asBaseTypeWord(fvBaseType(r.fv)), r.word);
        if (r.fti != 0) {
            EXPECT_EQ(asSession::fromFtiBase(ftiBaseType(r.fti)), r.fv);
        }
    }
    // Schema kinds the library has no value for.
    for (int fti : {0, 10, 11, 12, 14, 17})
        EXPECT_EQ(asSession::fromFtiBase(ftiBaseType(fti)), 0) << fti;
}

TEST(SessionTables, AccessModesAndPropagation) {
    EXPECT_EQ(asSession::ftiVisToODMGaccess(ftiVisPUBLIC), d_PUBLIC);
    EXPECT_EQ(asSession::ftiVisToODMGaccess(ftiVisPRIVATE), d_PRIVATE);
    EXPECT_EQ(asSession::ftiVisToODMGaccess(ftiVisPROTECTED), d_PROTECTED);
    EXPECT_EQ(asSession::ftiVisToODMGaccess(ftiVisUNKNOWN), d_ACCESS_UNKNOWN);
    EXPECT_EQ(asSession::ftiVisToODMGaccess(ftiVisibility(9)), d_ACCESS_UNKNOWN);

    EXPECT_EQ(asSession::ODMGaccessToFdbpsAccess(d_PUBLIC), 2);
    EXPECT_EQ(asSession::ODMGaccessToFdbpsAccess(d_PROTECTED), 1);
    EXPECT_EQ(asSession::ODMGaccessToFdbpsAccess(d_PRIVATE), 0);
    EXPECT_EQ(asSession::ODMGaccessToFdbpsAccess(d_ACCESS_UNKNOWN), -1);

    const int modes[][2] = {{0, 0}, {1, 2}, {2, 3}, {3, 1}, {4, 0}, {255, 0}};
    for (const auto &m : modes) {
        EXPECT_EQ(asSession::ftiToFdbpsCopy(static_cast<unsigned char>(m[0])), m[1]) << m[0];
        EXPECT_EQ(asSession::ftiToFdbpsVersion(static_cast<unsigned char>(m[0])), m[1]) << m[0];
    }
    const int bits[][3] = {{0x00, 0, 0}, {0x01, 1, 0}, {0x02, 0, 0}, {0x04, 0, 1}, {0xFF, 1, 1}};
    for (const auto &b : bits) {
        EXPECT_EQ(asSession::ftiToFdbpsLock(static_cast<unsigned char>(b[0])), b[1]) << b[0];
        EXPECT_EQ(asSession::ftiToFdbpsDelete(static_cast<unsigned char>(b[0])), b[2]) << b[0];
    }
}

TEST(SessionTables, KindTextsCoverOneTo38ExceptShortReferences) {
    EXPECT_STREQ(asSession::getStr(1), "d_Scope_t");
    EXPECT_STREQ(asSession::getStr(24), "VArray_Ref_Type_t");
    EXPECT_STREQ(asSession::getStr(26), "Numeric_Value_t");
    EXPECT_STREQ(asSession::getStr(30), "d_Class_t or d_Ref_Type_t");
    EXPECT_STREQ(asSession::getStr(38), "Proposed_VArray_Attribute_t");
    for (int kind : {-1, 0, 25, 39, 1000}) EXPECT_EQ(asSession::getStr(kind), nullptr) << kind;
    int withText = 0;
    for (int kind = 1; kind <= 38; ++kind) withText += asSession::getStr(kind) != nullptr;
    EXPECT_EQ(withText, 37);
    char buffer[32];
    EXPECT_STREQ(asKindWord(25, buffer), "<unknown kind 25>");
    EXPECT_STREQ(asKindWord(18, buffer), "Basic_Type_t");
}

TEST(SessionNames, MatchClassQualifier) {
    const struct {
        const char *full;
        size_t cursor;  // offset of the cursor in full
        const char *cls;
        bool matches;
        size_t moved;  // cursor offset afterwards
        unsigned char atStart;
    } rows[] = {
        {"A::B::x", 6, "B", true, 3, 0}, {"A::x", 3, "A", true, 0, 1},
        {"A::x", 3, "AB", false, 3, 0},  {"A::B::x", 6, "A::B", true, 0, 1},
        {"XA::x", 4, "A", true, 1, 0},   {"A::B::x", 6, "C", false, 6, 0},
        {"AB", 2, "A", false, 2, 0},     // no "::" in front of the cursor
        {"::x", 2, "", true, 0, 1},      // an empty name matches at the start
        {"A::x", 3, "BA", false, 3, 0},  // longer than the text before "::"
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.full) + " / " + r.cls);
        const char *cursor = r.full + r.cursor;
        unsigned char atStart = 0;
        EXPECT_EQ(asSession::matchClassQualifier(r.full, cursor, r.cls, atStart), r.matches);
        EXPECT_EQ(static_cast<size_t>(cursor - r.full), r.moved);
        EXPECT_EQ(atStart, r.atStart);
    }
    // The flag is only ever set, never cleared.
    const char *full = "A::B::x";
    const char *cursor = full + 6;
    unsigned char atStart = 1;
    EXPECT_TRUE(asSession::matchClassQualifier(full, cursor, "B", atStart));
    EXPECT_EQ(atStart, 1);
}

TEST(SessionNames, MemberWithoutStoredClassKeepsItsOwnName) {
    ftiMember member("count", ftiMemberBASIC, ftiVisPUBLIC, 1, 0);
    ftiClassRef none;
    EXPECT_EQ(asSession::memberOrInheritedClassName(none, member, 0), "count");
}

std::vector<std::string> &handled() {
    static std::vector<std::string> texts;
    return texts;
}
void keepText(const char *text) { handled().push_back(text); }

TEST_F(SessionTest, BackEndErrorsBecomeEvolutionErrorsAndOtherTextsGoToTheHandler) {
    try {
        asSession::fdbps_error_reporter(1, nullptr, "Class A: 50% changed");
        ADD_FAILURE() << "no throw";
    } catch (const EvolutionError &e) {
        EXPECT_EQ(e.code(), 15568u);
        EXPECT_STREQ(e, "libas: Error: Class A: 50% changed");
    }
    // No handler: the warning is dropped.
    handled().clear();
    asSession::fdbps_error_reporter(0, nullptr, "a warning");
    EXPECT_TRUE(handled().empty());
    asSession::_evolutionMessageHandler = keepText;
    asSession::fdbps_error_reporter(0, nullptr, "a warning");
    asSession::fdbps_error_reporter(2, nullptr, "not an error either");
    ASSERT_EQ(handled().size(), 2u);
    EXPECT_EQ(handled()[0], "a warning");
    EXPECT_EQ(handled()[1], "not an error either");
}

TEST(SessionReporting, BackEndErrorWithExceptionsOffReportsAndExits) {
    fasevtest::ChildResult child = fasevtest::runChild([] {
        asException::_enabled = 0;
        asSession::fdbps_error_reporter(1, nullptr, "Class A: bad");
    });
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.status, 1);
    ASSERT_EQ(child.reports.size(), 1u);
    EXPECT_EQ(child.reports[0].number, 15568u);
    EXPECT_EQ(child.reports[0].level, 2);
    EXPECT_EQ(child.reports[0].text, "libas: Error: Class A: bad");
}

TEST(SessionHasher, KnownHashesAndLongNames) {
    const os_string_hasher1 &h = asSession::stringHashObj();
    EXPECT_EQ(h.modulus(), 1073741827);
    EXPECT_EQ(h(std::string()), 536870913);
    EXPECT_EQ(h(std::string("abc")), 523069085);
    EXPECT_EQ(h("abc"), 523069085);
    // Characters above 127 count as negative (signed characters); this one
    // leaves the sign bit set, so the magnitude is taken.
    const char high[] = {'\xE9', '\0'};
    EXPECT_EQ(h(high), 536869935);
    // Long names overflow many times; the result stays in range (and the
    // arithmetic is free of undefined behaviour under the sanitizers).
    const std::string longName(10000, 'z');
    const int32_t v = h(longName);
    EXPECT_GE(v, 0);
    EXPECT_LT(v, 1073741827);
    EXPECT_EQ(v, h(longName.c_str()));
}

}  // namespace
