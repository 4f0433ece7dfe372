// The stored form of member annotations: which part of a member object's
// name is the text.
#include <gtest/gtest.h>

#include <string>

#include "fvj_annotation.h"

namespace {

struct NameCase {
    const char *stored;
    const char *text;  // null: the name holds no annotation
};

TEST(JavaAnnotationText, TheTextFollowsTheColonAfterThePosition) {
    const std::string longText(2000, 'x');
    const std::string longName = "    7:" + longText;
    const NameCase cases[] = {
        {"    3:key", "key"},
        {"    0:", ""},
        {"    3:a:b", "a:b"},          // a colon in the text stays in it
        {"99999:k", "k"},
        {"123456:key", "key"},         // six digits: no fixed prefix width
        {"12345678:boolean", "boolean"},
        {"    3: spaced", " spaced"},
        {"", nullptr},
        {"  ", nullptr},               // shorter than a prefix: never read past its end
        {"    3", nullptr},
        {"key", nullptr},
        {":key", nullptr},
        {"  x3:key", nullptr},
    };
    for (const NameCase &c : cases) {
        const char *text = AnnotationManager::textOf(c.stored);
        if (c.text == nullptr) {
            EXPECT_EQ(text, nullptr) << '"' << c.stored << '"';
        } else {
            ASSERT_NE(text, nullptr) << '"' << c.stored << '"';
            EXPECT_STREQ(text, c.text) << '"' << c.stored << '"';
        }
    }
    EXPECT_EQ(AnnotationManager::textOf(longName.c_str()), longText);
    EXPECT_EQ(AnnotationManager::textOf(nullptr), nullptr);
}

TEST(JavaAnnotationText, WithoutAClassThereIsNoText) {
    char out[4] = "abc";
    AnnotationManager::getAnnotation(0, 0, out);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(AnnotationManager::annotationLength(0, 0), 0u);
    EXPECT_EQ(AnnotationManager::isAnnotatedWith(0, 0, ""), 0);
    AnnotationManager::setAnnotation(0, 0, "key");  // nothing to name: does nothing
}

}  // namespace
