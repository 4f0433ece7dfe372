// Member annotations in the stored schema: the name they give the member's
// stored member object in its class description's scope, and how they
// share that name with the tags other bindings write in the same form.
#include <gtest/gtest.h>

#include <stdint.h>

#include <string>

#include "fvj_annotation.h"
#include "schema/fti_class.h"
#include "schema/fti_schema.h"
#include "schema_fixture.h"

namespace {

class StoredAnnotations : public ClassHandles {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ClassHandles::SetUp());
        ASSERT_EQ(star.find("*", fvcUpdate), 1) << errors();
        ASSERT_NO_FATAL_FAILURE(makeClass(star, "Tagged", {"m0", "m1", "m2", "m3", "m4"}));
        ASSERT_EQ(cls.find("Tagged", star, 0, ftiAccessUPDATE), 1) << errors();
    }

    long long ref() { return static_cast<long long>(intptr_t(&cls)); }
    long long member(int position) { return static_cast<long long>(intptr_t(&cls->member(position))); }

    // The stored member object's name in the class's scope; "(none)" without one.
    std::string storedName(int position) {
        fpiHandle<ftiMemberPersist> stored;
        if (!cls->getMemberPersistByPosition(position, stored)) return "(no member)";
        const char *name = stored.getObjName(cls.handle());
        return name == nullptr ? "(none)" : name;
    }

    // Names the member object directly, as another binding's tag does.
    void nameDirectly(int position, const char *name) {
        fpiHandle<ftiMemberPersist> stored;
        ASSERT_EQ(cls->getMemberPersistByPosition(position, stored), 1);
        const char *old = stored.getObjName(cls.handle());
        if (old != nullptr) {
            const std::string copy = old;
            ASSERT_EQ(stored.unnameObj(cls.handle(), copy.c_str()), 1) << errors();
        }
        ASSERT_EQ(stored.nameObj(cls.handle(), name), 1) << errors();
    }

    std::string read(int position) {
        char *text = AnnotationManager::annotation(member(position), ref());
        std::string s = text == nullptr ? "(null)" : text;
        free(text);
        return s;
    }

    ftiSchemaRef star;
    ftiClassRef cls;
};

TEST_F(StoredAnnotations, TheNameIsThePositionPrefixAndTheText) {
    EXPECT_EQ(storedName(3), "(none)");
    EXPECT_EQ(read(3), "");
    AnnotationManager::setAnnotation(member(3), ref(), "key");
    EXPECT_EQ(storedName(3), "    3:key");
    EXPECT_EQ(read(3), "key");
    EXPECT_EQ(AnnotationManager::annotationLength(member(3), ref()), 3u);
    EXPECT_EQ(AnnotationManager::isAnnotatedWith(member(3), ref(), "key"), 1);
    EXPECT_EQ(AnnotationManager::isAnnotatedWith(member(3), ref(), "Key"), 0);
    EXPECT_EQ(storedName(4), "(none)");

    AnnotationManager::setAnnotation(member(3), ref(), "a");
    AnnotationManager::setAnnotation(member(3), ref(), "b");
    EXPECT_EQ(storedName(3), "    3:b");

    AnnotationManager::setAnnotation(member(3), ref(), "");
    EXPECT_EQ(storedName(3), "    3:");
    EXPECT_EQ(read(3), "");
    EXPECT_EQ(AnnotationManager::isAnnotatedWith(member(3), ref(), ""), 1);
    EXPECT_TRUE(signalled().empty()) << errors();
}

TEST_F(StoredAnnotations, ATagAndAnAnnotationReplaceEachOther) {
    ASSERT_NO_FATAL_FAILURE(nameDirectly(3, "    3:boolean"));
    EXPECT_EQ(read(3), "boolean");
    AnnotationManager::setAnnotation(member(3), ref(), "key");
    EXPECT_EQ(storedName(3), "    3:key");
    ASSERT_NO_FATAL_FAILURE(nameDirectly(3, "    3:char"));
    EXPECT_EQ(read(3), "char");
    EXPECT_EQ(AnnotationManager::isAnnotatedWith(member(3), ref(), "key"), 0);
}

TEST_F(StoredAnnotations, NamesOfOtherFormsReadAsNoText) {
    // A position wider than five digits still reads; a name without the
    // prefix, or shorter than it, is no annotation.
    const struct {
        const char *stored;
        const char *text;
    } cases[] = {{"123456:far", "far"}, {"plain", ""}, {"  ", ""}};
    for (const auto &c : cases) {
        ASSERT_NO_FATAL_FAILURE(nameDirectly(2, c.stored));
        EXPECT_EQ(read(2), c.text) << c.stored;
    }
}

TEST_F(StoredAnnotations, ARefusedTextKeepsTheOldOne) {
    AnnotationManager::setAnnotation(member(1), ref(), "old");
    signalled().clear();
    AnnotationManager::setAnnotation(member(1), ref(), std::string(2000, 'x').c_str());
    EXPECT_FALSE(signalled().empty());
    EXPECT_EQ(storedName(1), "    1:old");
}

TEST_F(StoredAnnotations, AMemberOutsideTheClassHasNoTextAndTakesNone) {
    ftiBasicDesc loose("loose", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
    const long long looseRef = static_cast<long long>(intptr_t(&loose));
    char *text = AnnotationManager::annotation(looseRef, ref());
    EXPECT_STREQ(text, "");
    free(text);
    AnnotationManager::setAnnotation(looseRef, ref(), "k");
    EXPECT_FALSE(signalled().empty());  // the naming call's invalid handle
    for (int i = 0; i < 5; ++i) EXPECT_EQ(storedName(i), "(none)") << i;
}

}  // namespace
