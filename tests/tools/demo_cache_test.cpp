// The demo's cache size as its option --cache-pages gives it: the forms
// it takes, and the texts it refuses without changing the size (those
// fvInit would refuse, and those that are no counts).
#include <gtest/gtest.h>

#include "demo/demo_session.h"

namespace {

TEST(DemoCachePages, ReadsItsFormsAndRefusesTheRestUnchanged) {
    const struct {
        const char *text;
        bool ok;
        unsigned initial, maximum;  // after the call (the default when refused)
    } cases[] = {
        {"32768", true, 200, 32768},  // the maximum alone keeps the initial 200
        {"50", true, 50, 50},         // ... or takes the maximum when lower
        {"0", true, 200, 0},          // no bound
        {"10,20", true, 10, 20},
        {"20,20", true, 20, 20},
        {"500,0", true, 500, 0},
        {"0,20", false, 200, 2000},  // fvInit refuses an initial count of 0
        {"30,20", false, 200, 2000},  // ... and a maximum below it
        {"", false, 200, 2000},
        {"-5", false, 200, 2000},
        {"12x", false, 200, 2000},
        {"10,", false, 200, 2000},
        {",10", false, 200, 2000},
        {"1,2,3", false, 200, 2000},
        {"4294967296", false, 200, 2000},
    };
    for (const auto &c : cases) {
        demo::CachePages pages;
        EXPECT_EQ(pages.parse(c.text), c.ok) << c.text;
        EXPECT_EQ(pages.initial, c.initial) << c.text;
        EXPECT_EQ(pages.maximum, c.maximum) << c.text;
        if (c.ok) {
            demo::CachePages back;
            EXPECT_TRUE(back.parse(pages.text().c_str())) << pages.text();
            EXPECT_EQ(back.initial, pages.initial) << pages.text();
            EXPECT_EQ(back.maximum, pages.maximum) << pages.text();
        }
    }
}

}  // namespace
