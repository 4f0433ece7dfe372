// Schemas, class references, class descriptions, member descriptors, tags
// and the handle utilities through libfvst, bound by name as a virtual
// machine binds them, on the schema "StTest" (30) of the program's
// federation. Records are allocated at the sizes stglueRecordSize gives.
// Every test aborts its transaction, so the stored schema is the same for
// the next.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "fvst_classes.h"

namespace {

using fvsttest::classes;
using fvsttest::Errors;
using fvsttest::StHolder;
using fvsttest::StRec;
using fvsttest::dbOcOf;
using fvsttest::kSystemDb;

// An entry with C++ linkage, bound by its symbol.
template <class F> F bindSymbol(const char *symbol) { return fvsttest::bind<F>(symbol); }

constexpr unsigned kStTestSchema = 30;
constexpr int kRead = 1, kUpdate = 2;
// Member kinds.
constexpr int kBasic = 1, kEmbedded = 2;

// Memory of the Smalltalk side for a record of that kind, zero-filled,
// freed at the end of the test.
class Memory {
public:
    void *of(int kind) {
        const int size = FVST_BIND(stglueRecordSize)(kind);
        EXPECT_GT(size, 0) << kind;
        blocks_.emplace_back(new char[size_t(size > 0 ? size : 1)]());
        return blocks_.back().get();
    }

private:
    // Blocks of their own: their addresses never change.
    std::vector<std::unique_ptr<char[]>> blocks_;
};

class Schemas : public fvsttest::InTransaction {
protected:
    void TearDown() override {
        // References made in the Smalltalk side's memory end first: they
        // hold the descriptions and schemas open in the transaction.
        for (void *c : classRefs) FVST_BIND(ftiClassRef_close)(c);
        for (void *s : schemaRefs) FVST_BIND(ftiSchemaRef_close)(s);
        for (auto &d : descs) d();
        classRefs.clear();
        schemaRefs.clear();
        descs.clear();
        InTransaction::TearDown();
    }

    // The schema "StTest" found in mode, in a reference of the test.
    void *stTest(int mode = kUpdate) {
        void *s = memory.of(fvstRecordSchemaRef);
        FVST_BIND(ftiSchemaRef_make)(s);
        schemaRefs.push_back(s);
        EXPECT_EQ(FVST_BIND(stglueSchemaRef_findName)(s, "StTest", mode, ctx), 1)
            << numbers(Errors::take());
        return s;
    }
    // An empty class reference in the test's memory.
    void *classRef() {
        void *c = memory.of(fvstRecordClassRef);
        EXPECT_EQ(bindSymbol<decltype(&ftiClassRef_make)>("_Z16ftiClassRef_makeP11ftiClassRef")(
                      static_cast<ftiClassRef *>(c)),
                  c);
        classRefs.push_back(c);
        return c;
    }
    // StRec's description, found by name in mode.
    void *stRec(int mode = kRead) {
        void *c = classRef();
        EXPECT_EQ(FVST_BIND(stglueClassRef_findName)(c, "StRec", stTest(kRead), 0, mode, ctx), 1)
            << numbers(Errors::take());
        return c;
    }
    // A new class of schema StTest (the schema's next number), open for
    // update, with basic int32 members of these names appended in order.
    void *newClass(const char *name, std::vector<const char *> members = {}) {
        void *c = classRef();
        EXPECT_EQ(FVST_BIND(stglueClassRef_create)(c, name, stTest(), 0, 0, ctx), 1)
            << numbers(Errors::take());
        for (const char *m : members)
            EXPECT_EQ(FVST_BIND(stglueClass_addMemberAfterID)(c, basic(m), 0, ctx), 1) << m;
        return c;
    }
    // A basic int32 descriptor, freed at the end of the test.
    void *basic(const char *name) {
        void *d = FVST_BIND(stglueBasicDesc_create)(name, 6, 0, 1, 0, 0, ctx);
        descs.push_back([this, d] { FVST_BIND(stglueBasicDescDelete)(d, ctx); });
        return d;
    }
    // An integer array or update list in the test's memory: nothing in
    // the library frees the heap block behind its first word.
    static void freeArray(void *array) {
        void *block;
        memcpy(&block, array, sizeof block);
        free(block);
        memset(array, 0, sizeof block);
    }
    // The names of the members of a description, in order.
    std::vector<std::string> memberNames(void *c) {
        std::vector<std::string> out;
        const unsigned count = FVST_BIND(stglueClass_memberCount)(c, ctx);
        for (unsigned i = 0; i < count; ++i)
            out.push_back(
                FVST_BIND(ftiMember_memberName)(FVST_BIND(stglueClass_memberPos)(c, int(i), ctx)));
        return out;
    }

    Memory memory;
    std::vector<void *> classRefs, schemaRefs;
    std::vector<std::function<void()>> descs;
};

/* ---- Schemas ---------------------------------------------------------------------------- */

TEST_F(Schemas, TheHeapReferenceIsSchemaZeroAndEndsOnce) {
    void *star = FVST_BIND(stglueSchemaRef)(ctx);
    ASSERT_NE(star, nullptr) << numbers(Errors::take());
    EXPECT_EQ(FVST_BIND(stglueSchema_schemaNumber)(star, ctx), 0u);
    EXPECT_STREQ(FVST_BIND(stglueSchema_schemaName)(star, ctx), "*");
    FVST_BIND(stglueSchemaRefDelete)(star, ctx);
    EXPECT_TRUE(Errors::take().empty());
    FVST_BIND(stglueSchemaRefDelete)(nullptr, ctx);
    EXPECT_EQ(Errors::numbers(), std::vector<unsigned>{16000});
}

TEST_F(Schemas, FindByNameOrNumberAndCreatingAnExistingSchemaMakesNothing) {
    void *byName = stTest(kRead);
    void *byNumber = memory.of(fvstRecordSchemaRef);
    FVST_BIND(ftiSchemaRef_make)(byNumber);
    schemaRefs.push_back(byNumber);
    ASSERT_EQ(FVST_BIND(ftiSchemaRef_findNumber)(byNumber, kStTestSchema, kRead), 1);
    EXPECT_STREQ(FVST_BIND(ftiSchema_schemaName)(byNumber), "StTest");
    EXPECT_EQ(FVST_BIND(ftiSchema_schemaNumber)(byName), kStTestSchema);
    const unsigned classes = FVST_BIND(ftiSchema_currentClassNumber)(byName);

    // Its own name and number: 1, and no new schema.
    void *again = memory.of(fvstRecordSchemaRef);
    FVST_BIND(ftiSchemaRef_make)(again);
    schemaRefs.push_back(again);
    EXPECT_EQ(FVST_BIND(ftiSchemaRef_create)(again, "StTest", kStTestSchema, 0, 0), 1);
    EXPECT_EQ(FVST_BIND(ftiSchema_schemaNumber)(again), kStTestSchema);
    EXPECT_EQ(FVST_BIND(ftiSchema_currentClassNumber)(again), classes);
    EXPECT_TRUE(Errors::take().empty());

    // Another number for that name is the kernel's refusal.
    EXPECT_EQ(FVST_BIND(ftiSchemaRef_create)(again, "StTest", kStTestSchema + 1, 0, 0), 0);
    const std::vector<unsigned> seen = Errors::numbers();
    ASSERT_FALSE(seen.empty());
    EXPECT_LT(seen.front(), 16000u);
    EXPECT_EQ(FVST_BIND(ftiSchema_schemaNumber)(again), kStTestSchema);

    // A reference made from a schema handle (a reference's address serves).
    void *copy = memory.of(fvstRecordSchemaRef);
    ASSERT_EQ(FVST_BIND(stglueSchemaRef_fromHandle)(byName, copy, ctx), copy);
    schemaRefs.push_back(copy);
    EXPECT_STREQ(FVST_BIND(ftiSchema_schemaName)(copy), "StTest");

    // A schema that is not there leaves the reference as it was.
    EXPECT_EQ(FVST_BIND(ftiSchemaRef_findName)(byName, "NoSuchSchema", kRead), 0);
    EXPECT_STREQ(FVST_BIND(ftiSchema_schemaName)(byName), "StTest");
}

TEST_F(Schemas, AssociationNumbersAreGivenOutOnlyByASchemaOpenForUpdate) {
    void *readOnly = stTest(kRead);
    const unsigned before = FVST_BIND(ftiSchema_currentAssocNumber)(readOnly);
    EXPECT_EQ(FVST_BIND(ftiSchema_nextAssocNumber)(readOnly, 0), 0u);
    const std::vector<unsigned> refused = Errors::numbers();
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_LT(refused.front(), 16000u);
    EXPECT_EQ(FVST_BIND(ftiSchema_currentAssocNumber)(readOnly), before);

    void *updating = stTest(kUpdate);
    const unsigned given = FVST_BIND(stglueSchema_nextAssocNumber)(updating, 0, ctx);
    EXPECT_NE(given, 0u) << numbers(Errors::take());
    EXPECT_GT(FVST_BIND(ftiSchema_currentAssocNumber)(updating), before);
}

TEST_F(Schemas, NullSchemaHandlesAnswerNeutrallyAfterTheNullPointerError) {
    EXPECT_STREQ(FVST_BIND(ftiSchema_schemaName)(nullptr), "");
    EXPECT_EQ(FVST_BIND(ftiSchema_schemaNumber)(nullptr), 0u);
    EXPECT_EQ(FVST_BIND(ftiSchema_nextAssocNumber)(nullptr, 0), 0u);
    EXPECT_EQ(FVST_BIND(ftiSchemaRef_findName)(nullptr, "StTest", kRead), 0);
    EXPECT_EQ(Errors::numbers(), (std::vector<unsigned>{16000, 16000, 16000, 16000}));
}

/* ---- Class references, loading and shapes ------------------------------------------------ */

TEST_F(Schemas, ShapesSizesAndMemberOffsetsAgreeWithTheObjectInMemory) {
    const int shape = FVST_BIND(stglueClassToShape)("StRec", ctx);
    // StRec is a class of schema StTest, not of "*".
    EXPECT_EQ(shape, -1);
    EXPECT_EQ(FVST_BIND(stglueClassToShape)("NoSuchClass", ctx), -1);
    EXPECT_GT(FVST_BIND(stglueClassToShape)("fvObj", ctx), 0);
    EXPECT_EQ(FVST_BIND(stglueShapeSize)(0x3FFFFFu, ctx), -1);
    Errors::take();

    void *rec = stRec();
    const unsigned recShape = FVST_BIND(stglueClass_shapeNumber)(rec, ctx);
    EXPECT_EQ(FVST_BIND(stglueShapeSize)(recShape, ctx), int(sizeof(StRec)));
    EXPECT_EQ(FVST_BIND(stglueClassMemberOffset)(rec, "key", ctx), int(offsetof(StRec, key)));
    EXPECT_EQ(FVST_BIND(stglueClassMemberOffsetByShapeN)(recShape, "group", ctx),
              int(offsetof(StRec, group)));
    EXPECT_EQ(FVST_BIND(stglueClassMemberOffset)(rec, "nothing", ctx), -1);
    EXPECT_EQ(FVST_BIND(stglueClassMemberOffsetByShapeN)(recShape, "nothing", ctx), -1);

    // The look-up pair: the layout record and the offset; two zero words
    // for an id the class does not have.
    void *pair = memory.of(fvstRecordMemberDesc);
    EXPECT_NE(FVST_BIND(ftiClassRef_memberDescName)(rec, "values", pair), nullptr);
    uint32_t offset;
    memcpy(&offset, static_cast<char *>(pair) + sizeof(void *), sizeof offset);
    EXPECT_EQ(offset, offsetof(StRec, values));
    memset(pair, 0xFF, size_t(FVST_BIND(stglueRecordSize)(fvstRecordMemberDesc)));
    EXPECT_EQ(FVST_BIND(ftiClassRef_memberDescID)(rec, 9999, pair), nullptr);
    const std::string zeros(size_t(FVST_BIND(stglueRecordSize)(fvstRecordMemberDesc)), '\0');
    EXPECT_EQ(memcmp(pair, zeros.data(), zeros.size()), 0);
}

// The shape helper's references live on its stack: found or not, every
// object it opened is closed again (the session's count of objects opened
// less those closed stays where it was), while a reference kept open shows.
TEST_F(Schemas, ClassToShapeLeavesNoReferenceOpen) {
    auto stillOpen = [&] {
        std::vector<uint32_t> words(size_t(FVST_BIND(stglueRecordSize)(fvstRecordObjectStats)) /
                                    sizeof(uint32_t));
        EXPECT_EQ(FVST_BIND(stglueFomGetStats)(words.data(), ctx), 1);
        constexpr size_t kOpened = 12, kClosed = 16, kMultipleOpens = 24, kMultipleCloses = 17;
        return int64_t(words[kOpened]) - words[kClosed] + words[kMultipleOpens] -
               words[kMultipleCloses];
    };
    const int64_t before = stillOpen();
    for (const char *name : {"NoSuchClass", "StRec", "fvObj"}) {
        FVST_BIND(stglueClassToShape)(name, ctx);
        EXPECT_EQ(stillOpen(), before) << name;
    }
    void *kept = classRef();
    ASSERT_EQ(FVST_BIND(ftiClassRef_findNameNoSchema)(kept, "*/fvObj%1"), 1)
        << numbers(Errors::take());
    EXPECT_GT(stillOpen(), before);
    Errors::take();
}

// Every way of finding StRec finds it; each way asked for a class the
// schema does not have answers 0, and the reference then reaches nothing.
// The kernel keeps a class it cannot find as its pending warning: no
// handler is called. The schema's counters stay as they were.
TEST_F(Schemas, ClassesAreFoundEveryWayAndUnknownOnesAreRefused) {
    void *schema = stTest(kRead);
    const unsigned classCounter = FVST_BIND(ftiSchema_currentClassNumber)(schema);
    const unsigned recShape = FVST_BIND(stglueClass_shapeNumber)(stRec(), ctx);
    const unsigned unknown = kStTestSchema << 16 | 999;
    struct Find {
        const char *what;
        std::function<int(void *)> known, missing;
    };
    const Find finds[] = {
        {"by name",
         [&](void *c) {
             return FVST_BIND(stglueClassRef_findName)(c, "StRec", schema, 0, kRead, ctx);
         },
         [&](void *c) {
             return FVST_BIND(stglueClassRef_findName)(c, "NoSuchClass", schema, 0, kRead, ctx);
         }},
        {"by number",
         [&](void *c) {
             return FVST_BIND(stglueClassRef_findNumber)(c, classes().rec, schema, kRead, ctx);
         },
         [&](void *c) {
             return FVST_BIND(stglueClassRef_findNumber)(c, unknown, schema, kRead, ctx);
         }},
        {"by number alone",
         [&](void *c) {
             return FVST_BIND(stglueClassRef_findNumberNoSchema)(c, classes().rec, ctx);
         },
         [&](void *c) { return FVST_BIND(stglueClassRef_findNumberNoSchema)(c, unknown, ctx); }},
        {"by full name",
         [&](void *c) { return FVST_BIND(ftiClassRef_findNameNoSchema)(c, "StTest/StRec%1"); },
         [&](void *c) {
             return FVST_BIND(ftiClassRef_findNameNoSchema)(c, "StTest/NoSuchClass%1");
         }},
        {"by shape", [&](void *c) { return FVST_BIND(stglueClassRef_findShape)(c, recShape, ctx); },
         [&](void *c) { return FVST_BIND(ftiClassRef_findShape)(c, 0x3FFFFFu); }},
    };
    for (const Find &f : finds) {
        void *found = classRef();
        EXPECT_EQ(f.known(found), 1) << f.what << numbers(Errors::take());
        EXPECT_STREQ(FVST_BIND(stglueClass_className)(found, ctx), "StRec") << f.what;
        void *missing = classRef();
        EXPECT_EQ(f.missing(missing), 0) << f.what;
        EXPECT_STREQ(FVST_BIND(stglueClass_className)(missing, ctx), "") << f.what;
        EXPECT_EQ(FVST_BIND(stglueClass_memberCount)(missing, ctx), 0u) << f.what;
        EXPECT_TRUE(Errors::take().empty()) << f.what;
    }
    EXPECT_EQ(FVST_BIND(ftiSchema_currentClassNumber)(schema), classCounter);
}

TEST_F(Schemas, LoadingAnswersTheShapeOrTheNumberScopeNumberAndReportsAFailureTwice) {
    void *schema = stTest();
    void *rec = stRec();
    EXPECT_EQ(FVST_BIND(ftiClassRef_loadClass)(rec, nullptr), 0u);
    EXPECT_EQ(Errors::numbers(), std::vector<unsigned>{16000});

    // One version: its shape. (A class new to the process: StRec's entry
    // stays as the other tests use it.)
    void *single = newClass("StSingle", {"a"});
    EXPECT_EQ(FVST_BIND(ftiClassRef_closeAndReload)(single, schema),
              FVST_BIND(stglueClass_shapeNumber)(single, ctx))
        << numbers(Errors::take());

    // A second version made by a change: the number the class is named by
    // in the schema, not the new shape.
    void *first = newClass("StVersioned", {"a"});
    const unsigned number = FVST_BIND(stglueClass_classNumber)(first, ctx);
    EXPECT_EQ(number, FVST_BIND(stglueClass_shapeNumber)(first, ctx));
    FVST_BIND(ftiClassRef_close)(first);
    classRefs.erase(std::find(classRefs.begin(), classRefs.end(), first));
    void *ids = memory.of(fvstRecordIntVArray);
    FVST_BIND(fti_initIntVArray)(ids);
    void *second = classRef();
    ASSERT_EQ(FVST_BIND(ftiClassRef_change)(second, number, schema, ids), 1)
        << numbers(Errors::take());
    EXPECT_EQ(FVST_BIND(stglueClass_addMemberAfterID)(second, basic("b"), 0, ctx), 1);
    EXPECT_NE(FVST_BIND(stglueClass_shapeNumber)(second, ctx), number);
    EXPECT_EQ(FVST_BIND(ftiClassRef_closeAndReload)(second, schema), number)
        << numbers(Errors::take());
    freeArray(ids);

    // A reference bound to nothing cannot be loaded: 1328, then 16001.
    Errors::take();
    EXPECT_EQ(FVST_BIND(ftiClassRef_loadClass)(classRef(), schema), 0u);
    const std::vector<unsigned> seen = Errors::numbers();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(std::vector<unsigned>(seen.end() - 2, seen.end()),
              (std::vector<unsigned>{1328, 16001}));
}

TEST_F(Schemas, FromHandleOpensForUpdateOnlyWhatIsOpenForUpdate) {
    // The open mode follows the reference's handle record.
    const size_t modeAt = sizeof(fvstHandle);
    auto modeOf = [&](void *c) {
        int32_t mode;
        memcpy(&mode, static_cast<char *>(c) + modeAt, sizeof mode);
        return mode;
    };
    for (int mode : {kRead, kUpdate}) {
        void *source = stRec(mode);
        void *copy = classRef();
        FVST_BIND(stglueClassRef_fromHandle)(source, copy, ctx);
        EXPECT_EQ(modeOf(copy), mode) << numbers(Errors::take());
        EXPECT_STREQ(FVST_BIND(stglueClass_className)(copy, ctx), "StRec");
    }
    // A record that holds only the description's identifier: read.
    void *source = stRec(kUpdate);
    fvstHandle *byId = record();
    const fvstHandle *held = static_cast<fvstHandle *>(source);
    const unsigned dbOc = FVST_BIND(stglueGetHandleContainerNumber)(const_cast<fvstHandle *>(held),
                                                                    ctx);
    const unsigned pageSlot = FVST_BIND(stglueGetHandleObjectNumber)(const_cast<fvstHandle *>(held),
                                                                     ctx);
    FVST_BIND(stglueSetHandleOidByParts)(byId, dbOc, pageSlot, ctx);
    ASSERT_EQ(byId->handle.kind, 1);
    void *copy = classRef();
    FVST_BIND(ftiClassRef_fromHandle)(byId, copy);
    EXPECT_EQ(modeOf(copy), kRead) << numbers(Errors::take());
}

TEST_F(Schemas, AClearedUpdateListHoldsOneZeroAndRemovesNothing) {
    void *list = memory.of(fvstRecordUpdateList);
    FVST_BIND(ftiClassRef_initUpdateList)(list);
    EXPECT_EQ(FVST_BIND(stglueClassRef_updateRuntimeType2)(classes().rec, list, ctx), 1)
        << numbers(Errors::take());
    auto count = [&] {
        unsigned n;
        memcpy(&n, static_cast<char *>(list) + sizeof(void *), sizeof n);
        return n;
    };
    EXPECT_EQ(count(), 1u);
    EXPECT_EQ(FVST_BIND(fti_fetchIntVArray)(list, 0),
              FVST_BIND(stglueClassToShape)("StRec", ctx) < 0 ? classes().rec : 0u);

    // Cleared: count 0 and one element, 0; removing then takes nothing out.
    FVST_BIND(ftiClassRef_clearUpdateList)(list);
    EXPECT_EQ(count(), 0u);
    EXPECT_EQ(FVST_BIND(fti_fetchIntVArray)(list, 0), 0u);
    EXPECT_EQ(FVST_BIND(stglueClassRef_removeFromRuntimeSchema2)(list, 0, ctx), 1);
    EXPECT_TRUE(Errors::take().empty());
    EXPECT_GT(FVST_BIND(stglueShapeSize)(classes().rec, ctx), 0);
    freeArray(list);
}

/* ---- Class descriptions ----------------------------------------------------------------- */

TEST_F(Schemas, DirectSettersWriteTheDescriptionAsReached) {
    void *c = newClass("StFlags");
    EXPECT_EQ(FVST_BIND(ftiClass_classType)(c), 0);
    EXPECT_EQ(FVST_BIND(ftiClass_setNonPersistent)(c), 1);
    EXPECT_EQ(FVST_BIND(stglueClass_isPersistent)(c, ctx), 0);
    EXPECT_EQ(FVST_BIND(ftiClass_setNonPersistent)(c), 0);

    FVST_BIND(ftiClass_setFlag)(c, 33);
    EXPECT_EQ(FVST_BIND(ftiClass_testFlag)(c, 1), 1);
    EXPECT_EQ(FVST_BIND(ftiClass_testFlag)(c, 33), 1);
    FVST_BIND(ftiClass_resetFlag)(c, 1);
    EXPECT_EQ(FVST_BIND(ftiClass_testFlag)(c, 33), 0);

    FVST_BIND(stglueClass_setUndefined)(c, 255, ctx);
    EXPECT_EQ(FVST_BIND(stglueClass_isUndefined)(c, ctx), -1);
    EXPECT_TRUE(Errors::take().empty());
}

TEST_F(Schemas, MembersAreInsertedByIdAtTheFrontOrTheEndAndNeverDeleted) {
    void *c = newClass("StOrder", {"a", "b"});
    EXPECT_EQ(FVST_BIND(ftiClass_addMemberBeforeID)(c, basic("front"), 0), 1);
    const unsigned bId = FVST_BIND(
        stglueVovMember_memberID)(FVST_BIND(stglueClass_memberName)(c, "b", ctx), ctx);
    EXPECT_EQ(FVST_BIND(stglueClass_addMemberAfterID)(c, basic("end"), 0, ctx), 1);
    EXPECT_EQ(FVST_BIND(ftiClass_addMemberAfterName)(c, basic("afterA"), "a"), 1);
    EXPECT_EQ(FVST_BIND(ftiClass_addMemberBeforeName)(c, basic("beforeB"), "b"), 1);
    EXPECT_EQ(memberNames(c),
              (std::vector<std::string>{"front", "a", "afterA", "beforeB", "b", "end"}))
        << numbers(Errors::take());
    EXPECT_STREQ(FVST_BIND(ftiMember_memberName)(FVST_BIND(stglueClass_memberID)(c, bId, ctx)),
                 "b");

    Errors::take();
    EXPECT_EQ(FVST_BIND(ftiClass_deleteMemberName)(c, "a"), 0);
    std::vector<unsigned> seen = Errors::numbers();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 16001u);
    EXPECT_EQ(FVST_BIND(ftiClass_deleteMemberID)(c, bId), 0);
    seen = Errors::numbers();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 16001u);
    EXPECT_EQ(FVST_BIND(ftiClass_memberCount)(c), 6u);
}

TEST_F(Schemas, APlainlyUpdatedDescriptionRefusesAMemberThatTakesRoom) {
    void *rec = stRec(kUpdate);
    EXPECT_EQ(FVST_BIND(stglueClass_addMemberAfterID)(rec, basic("extra"), 0, ctx), 0);
    const std::vector<unsigned> seen = Errors::numbers();
    ASSERT_FALSE(seen.empty());
    EXPECT_LT(seen.front(), 16000u);
    EXPECT_EQ(FVST_BIND(ftiClass_memberCount)(rec), 5u);
    EXPECT_EQ(FVST_BIND(ftiClass_memberTypeName)(rec, "extra"), 0);
}

TEST_F(Schemas, KindsAndTypedLookUpsOfStRec) {
    void *rec = stRec();
    const unsigned count = FVST_BIND(ftiClass_memberCount)(rec);
    ASSERT_EQ(count, 5u);
    struct Case {
        int position;
        int kind;
    };
    for (const Case &k : {Case{-1, 0}, Case{0, kEmbedded}, Case{1, kBasic}, Case{3, 3}, Case{4, 6},
                          Case{int(count), 0}})
        EXPECT_EQ(FVST_BIND(ftiClass_memberTypePos)(rec, k.position), k.kind) << k.position;
    EXPECT_EQ(FVST_BIND(ftiClass_memberTypeName)(rec, "group"), kBasic);
    EXPECT_EQ(FVST_BIND(ftiClass_memberTypeName)(rec, "nothing"), 0);

    // The embedded base asked for as a basic member: the invalid member.
    void *wrong = FVST_BIND(ftiClass_basicPos)(rec, 0);
    ASSERT_NE(wrong, nullptr);
    EXPECT_STREQ(FVST_BIND(ftiMember_memberName)(wrong), "<UNKNOWN>");
    EXPECT_EQ(FVST_BIND(stglueMember_memberType)(wrong, ctx), 0);
    void *base = FVST_BIND(stglueEmbeddedAtPos)(rec, 0, ctx);
    EXPECT_STREQ(FVST_BIND(ftiMember_memberName)(base), "fvObj");
    EXPECT_EQ(FVST_BIND(stglueEmbeddedDesc_isSuperclass)(base, ctx), 1);
    EXPECT_EQ(FVST_BIND(stglueEmbeddedDesc_embeddedClass)(base, ctx), 1001u);
    EXPECT_STREQ(FVST_BIND(ftiMember_memberName)(
                     FVST_BIND(ftiClass_varrayBasicName)(rec, "values")),
                 "values");
    EXPECT_EQ(FVST_BIND(ftiVArrayBasicDesc_elementType)(FVST_BIND(ftiClass_varrayBasicPos)(rec, 3)),
              6);
    void *links = FVST_BIND(ftiClass_uniAssocName)(rec, "links");
    EXPECT_EQ(FVST_BIND(stglueAssocDesc_otherClass)(links, ctx), classes().rec);
    EXPECT_EQ(FVST_BIND(stglueAssocDesc_encodedAssocNum)(links, ctx), classes().links);
    EXPECT_STREQ(FVST_BIND(ftiMember_memberName)(FVST_BIND(ftiClass_biAssocName)(rec, "links")),
                 "<UNKNOWN>");
    EXPECT_TRUE(Errors::take().empty());
}

TEST_F(Schemas, NullClassHandlesAnswerNeutrallyAndChangeNothing) {
    std::vector<std::function<long()>> calls = {
        [&] { return long(strlen(FVST_BIND(ftiClass_className)(nullptr))); },
        [&] { return long(FVST_BIND(stglueClass_memberCount)(nullptr, ctx)); },
        [&] { return long(FVST_BIND(ftiClass_setNonPersistent)(nullptr)); },
        [&] { return long(FVST_BIND(ftiClass_memberTypePos)(nullptr, 0)); },
        [&] { return long(FVST_BIND(stglueClass_size)(nullptr, ctx)); },
        [&] { return long(FVST_BIND(ftiClass_addMemberBeforeID)(nullptr, basic("x"), 0)); },
        [&] { return long(FVST_BIND(stglueClassMemberOffset)(nullptr, "key", ctx)) + 1; },
        [&] {
            return long(
                FVST_BIND(stglueMember_memberType)(FVST_BIND(ftiClass_oidPos)(nullptr, 0), ctx));
        },
    };
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i](), 0) << i;
        EXPECT_EQ(Errors::numbers(), std::vector<unsigned>{16000}) << i;
    }
}

// A class or schema handle that holds the identifier of no object: the open
// reports its own failure, and every entry answers its neutral value
// without reading through the missing description or writing anything.
TEST_F(Schemas, AHandleThatCannotBeOpenedAnswersNeutrally) {
    fvstHandle *rec = newRec(1);
    fvstHandle *ghost = record();
    FVST_BIND(stglueSetHandleOidByParts)
    (ghost, FVST_BIND(stglueGetHandleContainerNumber)(rec, ctx), 0x7FF0u << 16 | 1, ctx);
    ASSERT_EQ(ghost->handle.kind, 1);
    Errors::take();
    struct Answer {
        const char *what;
        std::function<long()> call;
        long neutral;
    };
    const Answer answers[] = {
        {"className", [&] { return long(strlen(FVST_BIND(ftiClass_className)(ghost))); }, 0},
        {"memberCount", [&] { return long(FVST_BIND(stglueClass_memberCount)(ghost, ctx)); }, 0},
        {"classNumber", [&] { return long(FVST_BIND(ftiClass_classNumber)(ghost)); }, 0},
        {"setNonPersistent", [&] { return long(FVST_BIND(ftiClass_setNonPersistent)(ghost)); }, 0},
        {"memberTypePos", [&] { return long(FVST_BIND(ftiClass_memberTypePos)(ghost, 0)); }, 0},
        {"addMemberAfterID",
         [&] { return long(FVST_BIND(stglueClass_addMemberAfterID)(ghost, basic("x"), 0, ctx)); },
         0},
        {"memberOffset",
         [&] { return long(FVST_BIND(stglueClassMemberOffset)(ghost, "key", ctx)); }, -1},
        {"basicPos kind",
         [&] {
             return long(
                 FVST_BIND(stglueMember_memberType)(FVST_BIND(ftiClass_basicPos)(ghost, 0), ctx));
         },
         0},
        {"isMemberBoolean", [&] { return long(FVST_BIND(ftiIsMemberBoolean)(ghost, 0)); }, 0},
        {"schemaName", [&] { return long(strlen(FVST_BIND(ftiSchema_schemaName)(ghost))); }, 0},
        {"schemaNumber", [&] { return long(FVST_BIND(ftiSchema_schemaNumber)(ghost)); }, 0},
    };
    for (const Answer &a : answers) {
        EXPECT_EQ(a.call(), a.neutral) << a.what;
        // The open's own report, and no null pointer of the binding's.
        const std::vector<unsigned> seen = Errors::numbers();
        ASSERT_EQ(seen.size(), 1u) << a.what;
        EXPECT_LT(seen.front(), 16000u) << a.what;
    }
    // The setters have nothing to write into.
    FVST_BIND(ftiSetMemberBoolean)(ghost, 0);
    FVST_BIND(ftiClass_setFlag)(ghost, 3);
    FVST_BIND(stglueClass_setUndefined)(ghost, 1, ctx);
    for (unsigned n : Errors::numbers()) EXPECT_LT(n, 16000u);
}

/* ---- Member descriptors ----------------------------------------------------------------- */

TEST_F(Schemas, AssociationDescriptorsReadBackWhatTheyWereMadeWith) {
    void *uni = FVST_BIND(stglueAssocDesc_createUni)("u", 7, classes().rec, 255, 255, 2, 3, 4, 5, 1,
                                                     11, 0, ctx);
    EXPECT_EQ(FVST_BIND(stglueMember_memberType)(uni, ctx), 6);
    EXPECT_EQ(FVST_BIND(stglueAssocDesc_isDefined)(uni, ctx), 0);
    EXPECT_EQ(FVST_BIND(stglueAssocDesc_encodedAssocNum)(uni, ctx), 0u);
    EXPECT_EQ(FVST_BIND(stglueAssocDesc_toMany)(uni, ctx), -1);
    EXPECT_EQ(FVST_BIND(stglueAssocDesc_inlineMode)(uni, ctx), 255);
    EXPECT_EQ(FVST_BIND(stglueVovMember_position)(uni, ctx), -1);
    FVST_BIND(stglueAssocDesc_deleteUni)(uni, ctx);

    void *bi = FVST_BIND(stglueAssocDesc_createBi)("bi", 9, 1234, 1, 77, 1, 1, 255, 3, 4, 5, 6, 7,
                                                   2, 12, 255, ctx);
    struct Read {
        const char *what;
        long value, expected;
    };
    for (const Read &r : {
             Read{"name", long(strcmp(FVST_BIND(ftiMember_memberName)(bi), "bi")), 0},
             Read{"kind", FVST_BIND(stglueMember_memberType)(bi, ctx), 7},
             Read{"assocNum", FVST_BIND(stglueAssocDesc_assocNum)(bi, ctx), 9},
             Read{"otherClass", FVST_BIND(stglueAssocDesc_otherClass)(bi, ctx), 1234},
             Read{"isDefined", FVST_BIND(stglueAssocDesc_isDefined)(bi, ctx), 1},
             Read{"otherMember", FVST_BIND(stglueBiAssocDesc_otherMember)(bi, ctx), 77},
             Read{"direction", FVST_BIND(ftiBiAssocDesc_direction)(bi), 1},
             Read{"toMany", FVST_BIND(stglueAssocDesc_toMany)(bi, ctx), 1},
             Read{"otherToMany", FVST_BIND(stglueBiAssocDesc_otherToMany)(bi, ctx), -1},
             Read{"inlineMode", FVST_BIND(stglueAssocDesc_inlineMode)(bi, ctx), 3},
             Read{"copyMode", FVST_BIND(stglueAssocDesc_copyMode)(bi, ctx), 4},
             Read{"versioning", FVST_BIND(stglueAssocDesc_versioning)(bi, ctx), 5},
             Read{"propagation", FVST_BIND(ftiAssocDesc_propagation)(bi), 6},
             Read{"inhibit", FVST_BIND(ftiAssocDesc_inhibit)(bi), 7},
             Read{"visibility", FVST_BIND(stglueMember_visibility)(bi, ctx), 2},
             Read{"memberId", FVST_BIND(stglueVovMember_memberID)(bi, ctx), 12},
             Read{"internal", FVST_BIND(stglueVovMember_isInternal)(bi, ctx), -1},
             Read{"encoded", FVST_BIND(stglueAssocDesc_encodedAssocNum)(bi, ctx), 0},
         })
        EXPECT_EQ(r.value, r.expected) << r.what;
    FVST_BIND(stglueAssocDesc_deleteBi)(bi, ctx);
    EXPECT_TRUE(Errors::take().empty());
}

TEST_F(Schemas, EmbeddedAndReferenceDescriptorsKeepShapesAndClasses) {
    void *none = FVST_BIND(stglueEmbeddedDesc_create)("e", 0, 0, 2, 1, 3, 0, ctx);
    EXPECT_EQ(FVST_BIND(stglueEmbeddedDesc_embeddedShape)(none, ctx), 0u);
    EXPECT_EQ(FVST_BIND(stglueEmbeddedDesc_embeddedClass)(none, ctx), 0u);
    EXPECT_EQ(FVST_BIND(ftiEmbeddedDesc_arraySize)(none), 2u);
    FVST_BIND(stglueEmbeddedDescDelete)(none, ctx);
    Errors::take();

    void *rec = FVST_BIND(stglueEmbeddedDesc_create)("r", classes().rec, 0, 0, 1, 3, 0, ctx);
    EXPECT_NE(FVST_BIND(stglueEmbeddedDesc_embeddedShape)(rec, ctx), 0u);
    EXPECT_EQ(bindSymbol<decltype(&ftiEmbeddedDesc_embeddedClass)>(
                  "_Z29ftiEmbeddedDesc_embeddedClassP15ftiEmbeddedDesc")(
                  static_cast<ftiEmbeddedDesc *>(rec)),
              classes().rec);
    FVST_BIND(stglueEmbeddedDescDelete)(rec, ctx);

    // A reference descriptor built in the Smalltalk side's memory.
    auto oidCreate = bindSymbol<decltype(&ftiOidDesc_create)>(
        "_Z17ftiOidDesc_createPcjcj13ftiVisibilityjcP10ftiOidDesc");
    void *oid = memory.of(fvstRecordOidDesc);
    char name[] = "ref";
    oidCreate(name, classes().rec, char(-1), 4, ftiVisibility(1), 21, 0,
              static_cast<ftiOidDesc *>(oid));
    EXPECT_EQ(FVST_BIND(stglueMember_memberType)(oid, ctx), 8);
    EXPECT_EQ(FVST_BIND(ftiOidDesc_referencedClass)(oid), classes().rec);
    EXPECT_EQ(FVST_BIND(ftiOidDesc_isShortOid)(oid), -1);
    EXPECT_EQ(FVST_BIND(ftiOidDesc_arraySize)(oid), 4u);
    EXPECT_EQ(FVST_BIND(stglueMember_isPhysical)(oid, ctx), 1);
    EXPECT_TRUE(Errors::take().empty());
    oidCreate(name, 0, 0, 0, ftiVisibility(1), 0, 0, nullptr);
    EXPECT_EQ(Errors::numbers(), std::vector<unsigned>{16000});

    // A basic descriptor without a name reads null; deleting null
    // descriptors does nothing.
    void *unnamed = FVST_BIND(stglueBasicDesc_create)(nullptr, 6, 0, 1, 0, 0, ctx);
    EXPECT_EQ(FVST_BIND(ftiMember_memberName)(unnamed), nullptr);
    FVST_BIND(stglueBasicDescDelete)(unnamed, ctx);
    FVST_BIND(stglueBasicDescDelete)(nullptr, ctx);
    FVST_BIND(stglueAssocDesc_deleteBi)(nullptr, ctx);
    FVST_BIND(stglueOidDescDelete)(nullptr, ctx);
    FVST_BIND(stglueEmbeddedDescDelete)(nullptr, ctx);
    EXPECT_TRUE(Errors::take().empty());
}

/* ---- Member tags and integer arrays ------------------------------------------------------ */

TEST_F(Schemas, TagsAreOneNamePerMemberAndFollowTheMember) {
    void *c = newClass("StTags", {"a", "b", "c", "d"});
    EXPECT_EQ(FVST_BIND(stglueIsMemberBoolean)(c, 3, ctx), 0);
    FVST_BIND(stglueSetMemberBoolean)(c, 3, ctx);
    EXPECT_EQ(FVST_BIND(ftiIsMemberBoolean)(c, 3), 1) << numbers(Errors::take());
    EXPECT_EQ(FVST_BIND(ftiIsMemberChar)(c, 3), 0);
    // Twice: the name is there already, nothing is named again.
    FVST_BIND(ftiSetMemberBoolean)(c, 3);
    EXPECT_TRUE(Errors::take().empty());
    EXPECT_EQ(FVST_BIND(ftiIsMemberBoolean)(c, 3), 1);

    // Char replaces Boolean.
    FVST_BIND(ftiSetMemberChar)(c, 2);
    FVST_BIND(ftiSetMemberBoolean)(c, 2);
    FVST_BIND(stglueSetMemberChar)(c, 2, ctx);
    EXPECT_EQ(FVST_BIND(stglueIsMemberChar)(c, 2, ctx), 1);
    EXPECT_EQ(FVST_BIND(ftiIsMemberBoolean)(c, 2), 0);
    EXPECT_TRUE(Errors::take().empty());

    // The member moves to 4: the number in its name is not compared.
    EXPECT_EQ(FVST_BIND(ftiClass_addMemberBeforeID)(c, basic("front"), 0), 1);
    EXPECT_EQ(FVST_BIND(ftiIsMemberBoolean)(c, 4), 1);
    EXPECT_EQ(FVST_BIND(ftiIsMemberBoolean)(c, 3), 0);

    // No member at a position of eight digits: the naming refuses, and
    // the formatting does not overflow.
    FVST_BIND(ftiSetMemberBoolean)(c, 12345678);
    EXPECT_FALSE(Errors::take().empty());
    EXPECT_EQ(FVST_BIND(ftiIsMemberBoolean)(c, 12345678), 0);
    // No class: nothing, and nothing signalled.
    FVST_BIND(ftiSetMemberBoolean)(nullptr, 3);
    EXPECT_EQ(FVST_BIND(ftiIsMemberBoolean)(nullptr, 3), 0);
    EXPECT_TRUE(Errors::take().empty());
}

// Tags are stored names: committed, another process reads them through the
// C++ interface as "%5ld:" and the word, the form the Java binding's member
// annotations have.
TEST_F(Schemas, CommittedTagsAreTheMembersNamesInTheClassScope) {
    void *c = newClass("StTagged", {"a", "b", "c", "d", "e"});
    FVST_BIND(ftiSetMemberBoolean)(c, 3);
    FVST_BIND(ftiSetMemberChar)(c, 1);
    EXPECT_TRUE(Errors::take().empty());
    for (void *r : classRefs) FVST_BIND(ftiClassRef_close)(r);
    for (void *r : schemaRefs) FVST_BIND(ftiSchemaRef_close)(r);
    classRefs.clear();
    schemaRefs.clear();
    ASSERT_NO_FATAL_FAILURE(commitAndBegin());

    std::string out;
    ASSERT_EQ(fvsttest::run(
                  std::string(FVST_INSPECT_TAGS) + " " + classes().boot + " StTest StTagged", &out),
              0)
        << out;
    EXPECT_EQ(out,
              "member 0 a name -\n"
              "member 1 b name     1:char\n"
              "member 2 c name -\n"
              "member 3 d name     3:boolean\n"
              "member 4 e name -\n");
}

TEST_F(Schemas, AnEmptyIntegerArrayReportsItsEmptiness) {
    void *array = memory.of(fvstRecordIntVArray);
    memset(array, 0xAB, size_t(FVST_BIND(stglueRecordSize)(fvstRecordIntVArray)));
    FVST_BIND(fti_initIntVArray)(array);
    FVST_BIND(fti_initIntVArray)(nullptr);
    EXPECT_TRUE(Errors::take().empty());
    FVST_BIND(fti_fetchIntVArray)(array, 0);
    const std::vector<fvsttest::Signalled> seen = Errors::take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].level, 2);
    EXPECT_LT(seen[0].number, 16000u);
}

/* ---- VArray descriptors and utilities --------------------------------------------------- */

TEST_F(Schemas, VArrayDescriptorsAndTheElementClassAfterEvolution) {
    void *basicArray = FVST_BIND(stglueVArrayBasicDesc_create)("v", 9, 2, 255, 3, 1, 4, 0, ctx);
    EXPECT_EQ(FVST_BIND(stglueMember_memberType)(basicArray, ctx), 3);
    EXPECT_EQ(FVST_BIND(ftiVArrayDesc_isLVArray)(basicArray), -1);
    EXPECT_EQ(FVST_BIND(ftiVArrayDesc_elementArraySize)(basicArray), 2u);
    EXPECT_EQ(FVST_BIND(ftiVArrayDesc_varrayArraySize)(basicArray), 3u);
    EXPECT_EQ(FVST_BIND(ftiVArrayBasicDesc_elementType)(basicArray), 9);
    FVST_BIND(stglueVArrayBasicDescDelete)(basicArray, ctx);

    void *oids = FVST_BIND(stglueVArrayOidDesc_create)("o", classes().rec, 255, 0, 0, 0, 1, 5, 0,
                                                       ctx);
    EXPECT_EQ(FVST_BIND(stglueVArrayOidDesc_isShortOid)(oids, ctx), -1);
    EXPECT_EQ(FVST_BIND(stglueVArrayOidDesc_referencedClass)(oids, ctx), classes().rec);
    FVST_BIND(stglueVArrayOidDescDelete)(oids, ctx);
    EXPECT_TRUE(Errors::take().empty());

    FVST_BIND(stglueVArrayBasicDescDelete)(nullptr, ctx);
    EXPECT_EQ(Errors::numbers(), std::vector<unsigned>{16000});
    FVST_BIND(stglueVArrayOidDescDelete)(nullptr, ctx);
    FVST_BIND(stglueVArrayStructDescDelete)(nullptr, ctx);
    EXPECT_TRUE(Errors::take().empty());

    auto elementClass = bindSymbol<decltype(&ftiVArrayStructDesc_elementClass)>(
        "_Z32ftiVArrayStructDesc_elementClassP19ftiVArrayStructDesc");
    auto structs = [&](unsigned classNumber) {
        void *d = FVST_BIND(stglueVArrayStructDesc_create)("s", classNumber, 0, 0, 0, 1, 6, 0, ctx);
        descs.push_back([this, d] { FVST_BIND(stglueVArrayStructDescDelete)(d, ctx); });
        return d;
    };
    void *missing = structs(0);
    EXPECT_EQ(FVST_BIND(ftiVArrayStructDesc_elementShape)(missing), 0u);
    EXPECT_EQ(elementClass(static_cast<ftiVArrayStructDesc *>(missing)), 0u);

    // One version: the element class is its shape.
    void *elem = newClass("StElem", {"x"});
    const unsigned number = FVST_BIND(ftiClass_classNumber)(elem);
    FVST_BIND(ftiClassRef_close)(elem);
    classRefs.erase(std::find(classRefs.begin(), classRefs.end(), elem));
    void *single = structs(number);
    EXPECT_EQ(FVST_BIND(ftiVArrayStructDesc_elementShape)(single), number);
    EXPECT_EQ(elementClass(static_cast<ftiVArrayStructDesc *>(single)), number);

    // A change makes a new shape; a descriptor of the class now holds
    // that shape, and its element class is still the class number, taken
    // from the schema's number scope.
    void *ids = memory.of(fvstRecordIntVArray);
    FVST_BIND(fti_initIntVArray)(ids);
    void *changed = classRef();
    ASSERT_EQ(FVST_BIND(stglueClassRef_change)(changed, number, stTest(), ids, ctx), 1)
        << numbers(Errors::take());
    EXPECT_EQ(FVST_BIND(stglueClass_addMemberAfterID)(changed, basic("y"), 0, ctx), 1);
    const unsigned newShape = FVST_BIND(stglueClass_shapeNumber)(changed, ctx);
    EXPECT_NE(newShape, number);
    FVST_BIND(ftiClassRef_close)(changed);
    classRefs.erase(std::find(classRefs.begin(), classRefs.end(), changed));
    void *evolved = structs(number);
    EXPECT_EQ(FVST_BIND(ftiVArrayStructDesc_elementShape)(evolved), newShape);
    EXPECT_EQ(FVST_BIND(stglueVArrayStructDesc_elementClass)(evolved, ctx), number);
    freeArray(ids);
}

TEST_F(Schemas, SetIdWritesTheFourNumbersIntoTheMemberAndNothingForNull) {
    fvstHandle *object = newRec(5, 6);
    void *rec = stRec();
    void *pair = memory.of(fvstRecordMemberDesc);
    ASSERT_NE(FVST_BIND(ftiClassRef_memberDescName)(rec, "key", pair), nullptr);
    Errors::take();

    FVST_BIND(fvSetId)(object, pair, nullptr);
    EXPECT_EQ(Errors::numbers(), std::vector<unsigned>{16000});
    FVST_BIND(fvSetId)(nullptr, pair, object);
    EXPECT_EQ(Errors::numbers(), std::vector<unsigned>{16000});
    EXPECT_EQ(data(object)->key, 5);
    EXPECT_EQ(data(object)->group, 6);

    // The identifier's four 16-bit numbers over key and group.
    const uint16_t id[4] = {1, 2, 3, 4};
    FVST_BIND(fvSetId)(object, pair, const_cast<uint16_t *>(id));
    EXPECT_TRUE(Errors::take().empty());
    EXPECT_EQ(data(object)->key, 1 | 2 << 16);
    EXPECT_EQ(data(object)->group, 3 | 4 << 16);
}

// fvSetHandle assigns a handle to the handle held in the member's storage,
// as handles are assigned (a closed source gives a closed handle of the
// same identifier), and writes nothing past the member.
TEST_F(Schemas, SetHandleAssignsTheHandleInTheMemberAndNothingElse) {
    auto setHandle = bindSymbol<decltype(&fvSetHandle)>(
        "_Z11fvSetHandleP12ftiObjectRefP13ftiMemberDescP9fpiHandleI5fvObjE");
    fvstHandle *holder = record();
    ASSERT_NE(FVST_BIND(stglueCreateObj)(classes().holder, dbOcOf(kSystemDb, 0), 0, holder, ctx), 0)
        << numbers(Errors::take());
    ASSERT_EQ(holder->handle.kind, 0);
    auto *data = static_cast<StHolder *>(holder->handle.data);
    data->after = 99;
    const std::string zeros(sizeof data->held, '\0');

    // The layout the kernel gives the class is the one the test reads.
    void *c = classRef();
    ASSERT_EQ(FVST_BIND(stglueClassRef_findName)(c, "StHolder", stTest(kRead), 0, kRead, ctx), 1)
        << numbers(Errors::take());
    ASSERT_EQ(FVST_BIND(stglueClassMemberOffset)(c, "held", ctx), int(offsetof(StHolder, held)));
    ASSERT_EQ(FVST_BIND(stglueClassMemberOffset)(c, "after", ctx), int(offsetof(StHolder, after)));
    void *pair = memory.of(fvstRecordMemberDesc);
    ASSERT_NE(FVST_BIND(ftiClassRef_memberDescName)(c, "held", pair), nullptr);
    void *nowhere = memory.of(fvstRecordMemberDesc);
    EXPECT_EQ(FVST_BIND(ftiClassRef_memberDescID)(c, 9999, nowhere), nullptr);

    // The source: a record holding only the identifier of a StRec.
    fvstHandle *rec = newRec(1, 2);
    fvstHandle *source = record();
    FVST_BIND(stglueSetHandleOidByParts)
    (source, FVST_BIND(stglueGetHandleContainerNumber)(rec, ctx),
     FVST_BIND(stglueGetHandleObjectNumber)(rec, ctx), ctx);
    ASSERT_EQ(source->handle.kind, 1);
    const std::string sourceText = FVST_BIND(fvHandleString)(source);
    Errors::take();

    auto *target = reinterpret_cast<ftiObjectRef *>(holder);
    auto *member = static_cast<ftiMemberDesc *>(pair);
    auto *handle = reinterpret_cast<fpiHandle<fvObj> *>(source);
    // A null argument: 16000 and nothing written; no member there: 16001.
    struct Refused {
        const char *what;
        ftiObjectRef *object;
        ftiMemberDesc *member;
        fpiHandle<fvObj> *handle;
        unsigned error;
    };
    for (const Refused &r : {Refused{"no object", nullptr, member, handle, 16000},
                             Refused{"no member", target, nullptr, handle, 16000},
                             Refused{"no handle", target, member, nullptr, 16000},
                             Refused{"no such member", target,
                                     static_cast<ftiMemberDesc *>(nowhere), handle, 16001}}) {
        setHandle(r.object, r.member, r.handle);
        const std::vector<unsigned> seen = Errors::numbers();
        ASSERT_FALSE(seen.empty()) << r.what;
        EXPECT_EQ(seen.back(), r.error) << r.what;
        EXPECT_EQ(std::string(reinterpret_cast<char *>(data->held), sizeof data->held), zeros)
            << r.what;
    }

    setHandle(target, member, handle);
    EXPECT_TRUE(Errors::take().empty());
    auto *held = reinterpret_cast<fvstHandle *>(data->held);
    EXPECT_EQ(held->handle.kind, 1);
    EXPECT_EQ(FVST_BIND(fvHandleString)(held), sourceText);
    EXPECT_EQ(data->after, 99);

    // An assigned handle joins the session's list of handles; the object's
    // memory goes with the transaction, so the test takes it out again as
    // the handle's destructor would.
    if (held->prev != nullptr) {
        static_cast<fvstHandle *>(held->prev)->next = held->next;
        static_cast<fvstHandle *>(held->next)->prev = held->prev;
        held->next = held->prev = nullptr;
    }
}

TEST_F(Schemas, HandleTextAndTheTracedDatabaseTest) {
    fvstHandle *h = record();
    FVST_BIND(stglueSetHandleOidByParts)(h, 1u << 16 | 2, 3u << 16 | 4, ctx);
    EXPECT_STREQ(FVST_BIND(fvHandleString)(h), "#1-2-3-4");

    testing::internal::CaptureStderr();
    const int found = FVST_BIND(fvciIsHandleExist)(0, "x");
    const std::string trace = testing::internal::GetCapturedStderr();
    EXPECT_EQ(found, 0);
    EXPECT_EQ(trace, "isHandleExist(0, x)\nresult is 0\n");
}

}  // namespace

namespace {

// The records a Smalltalk side places in its own memory for the schema
// entries, at their x86-64 sizes (not the 28, 60 and 48 bytes of a 32-bit
// build).
TEST(RecordSizes, SchemaRecordsHaveTheNativeSizes) {
    auto size = FVST_BIND(stglueRecordSize);
    const struct {
        int kind, bytes;
    } records[] = {{fvstRecordClassRef, 48},   {fvstRecordSchemaRef, 120},
                   {fvstRecordUpdateList, 16}, {fvstRecordMemberDesc, 16},
                   {fvstRecordOidDesc, 56},    {fvstRecordIntVArray, 8}};
    for (const auto &r : records) EXPECT_EQ(size(r.kind), r.bytes) << r.kind;
    EXPECT_EQ(size(66), 0);
}

}  // namespace
