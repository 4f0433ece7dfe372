// The binding's internal checks, called directly: what they answer and
// what they signal (number, level, no handle) in the current session.
#include <gtest/gtest.h>

#include <vector>

#include "fvst_check.h"
#include "fvst_schema.h"
#include "platform/feh.h"

namespace {

// Calls the binding's check functions and identifier helpers directly and compares their answers
// with small tables. The fixture starts a session, puts remember in place of the session's error
// handler, and restores the earlier handler when the test ends. While installed, remember appends
// what it is told to the file-wide vector seen, which is where a test finds the signal of a
// failing check. The last two tests work on plain values and need neither the session nor seen.
struct Seen {
    int level;
    unsigned number;
    const void *handle;
};
std::vector<Seen> seen;

int remember(fvErrorLevel level, const fvError *record, const void *handle, const char *) {
    seen.push_back({int(level), record->number, handle});
    return 0;
}

class SmalltalkChecks : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(fvInit(16, 50, 100, 0), 1);
        errors_ = fehSessionDataGetFunction();
        // The old handler has to be saved before remember is installed, since TearDown writes
        // saved_ back; in the other order remember would stay in the session after the test.
        saved_ = errors_->errorHandler;
        errors_->errorHandler = remember;
        seen.clear();
    }
    void TearDown() override { errors_->errorHandler = saved_; }

private:
    fehSessionData *errors_ = nullptr;
    fvErrorHandler saved_ = nullptr;
};

TEST_F(SmalltalkChecks, StatusIsGoodOnlyWhenExactlyOne) {
    struct Case {
        int status;
        int answer;
    } const cases[] = {{1, 1}, {0, 0}, {2000, 0}, {-1, 0}};
    for (const Case &c : cases) {
        // Emptied for each status so that the size check below counts this call alone. Otherwise
        // status 2000 would find two records, its own and that of status 0.
        seen.clear();
        EXPECT_EQ(checkStatus(c.status), c.answer) << c.status;
        if (c.answer == 1) {
            EXPECT_TRUE(seen.empty()) << c.status;
        } else {
            // A fatal check, because the next lines read seen[0], which does not exist when
            // nothing was signalled.
            ASSERT_EQ(seen.size(), 1u) << c.status;
            EXPECT_EQ(seen[0].number, 16001u);
            EXPECT_EQ(seen[0].level, int(fvErrorLevelSystemError));
            EXPECT_EQ(seen[0].handle, nullptr);
        }
    }
}

TEST_F(SmalltalkChecks, NullSignalsNullPointerAtSystemLevel) {
    int cell = 0;
    EXPECT_EQ(checkNull(&cell), 1);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(checkNull(nullptr), 0);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].number, 16000u);
    EXPECT_EQ(seen[0].level, int(fvErrorLevelSystemError));
}

TEST(SmalltalkIdentifierWords, SplitIntoFourSixteenBitNumbersAndBack) {
    // Each word splits at bit 16: 0x00070003 gives 7 and 3, 0xFFFF0005 gives 0xFFFF and 5. The
    // page has its top bit set, so a signed 16-bit field would fail the comparison below.
    const fvId id = fvstIdOf(0x00070003u, 0xFFFF0005u);
    EXPECT_EQ(id.db, 7);
    EXPECT_EQ(id.oc, 3);
    EXPECT_EQ(id.page, 0xFFFF);
    EXPECT_EQ(id.slot, 5);
    EXPECT_EQ(fvstDbOcOf(id), 0x00070003u);
    EXPECT_EQ(fvstPageSlotOf(id), 0xFFFF0005u);
}

// The word of a tag or annotation is what follows the colon after the
// number, whatever the number's width; a name without that form has none.
TEST(SmalltalkTagWords, TheWordFollowsTheNumbersColon) {
    struct Case {
        const char *name;
        const char *word;  // null: not a tag
    };
    for (const Case &c : {Case{"    3:boolean", "boolean"}, Case{"   42:char", "char"},
                          Case{"123456:boolean", "boolean"}, Case{"12345678:char", "char"},
                          Case{"    3:booleanx", "booleanx"}, Case{"    3:", ""},
                          Case{"    3:key", "key"}, Case{"3", nullptr}, Case{"", nullptr},
                          Case{"boolean", nullptr}, Case{"    :boolean", nullptr}}) {
        const char *word = fvstTagWord(c.name);
        if (c.word == nullptr) EXPECT_EQ(word, nullptr) << '"' << c.name << '"';
        else EXPECT_STREQ(word, c.word) << '"' << c.name << '"';
    }
    EXPECT_EQ(fvstTagWord(nullptr), nullptr);
}

}  // namespace
