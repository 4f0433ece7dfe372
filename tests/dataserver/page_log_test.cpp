// Page logs and the log table of resynchronisation: which pages a write
// marks, how a log grows, and what the target's coverage check answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "dataserver/diz_resync.h"

namespace {

// Checks the marking of 4096-byte pages at two levels: the page log of a single image, and the
// source and target tables, which find an image's log by the value of its id. A test creates a
// log, feeds it write ranges and then asks which pages are marked. create_log has to come first,
// because without a log both log_write and page_updated answer 0. The ids used here differ in
// their partition alone, which is enough to make them separate images.
repl_id_t image(uint32_t partition) { return repl_id_t{{7, 9, partition}}; }

TEST(PageLog, WritesMarkEveryPageTheyTouch) {
    struct Case {
        uint64_t offset;
        unsigned length;
        std::vector<unsigned> marked;
    };
    // A write of at least one byte marks pages offset / 4096 to (offset + length - 1) / 4096: 2
    // bytes at 4095 end at byte 4096, so pages 0 and 1 are marked. In the last case 2^32 / 4096 is
    // 1048576 and 8192 adds 2, giving page 1048578.
    const std::vector<Case> cases = {
        {4095, 1, {0}},
        {4095, 2, {0, 1}},
        {4096, 4096, {1}},
        {0, 0, {}},
        {(uint64_t(1) << 32) + 8192, 10, {1048578}},  // offsets on 64 bits
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.offset);
        fv_resync_trgt_c table;
        repl_id_t id = image(3);
        ASSERT_EQ(table.create_log(&id, nullptr, 0), 1);
        EXPECT_EQ(table.log_write(&id, fnmFileOffsetMake(c.offset), c.length), 1);
        // Page 1048577 is the unmarked neighbour just below the far page. Cut to 32 bits, the far
        // offset would become 8192 and mark page 2 instead, so page 2 is probed as well.
        for (unsigned page : {0u, 1u, 2u, 1048577u, 1048578u}) {
            const bool expected =
                std::find(c.marked.begin(), c.marked.end(), page) != c.marked.end();
            EXPECT_EQ(table.page_updated(&id, fnmFileOffsetMake(uint64_t(page) * 4096), 1) == 1,
                      expected)
                << "page " << page;
        }
    }
}

TEST(PageLog, GrowsToCoverTheMarkedPage) {
    struct Case {
        unsigned pages;
        unsigned page;
        unsigned capacity;
    };
    // 28160 is 110 * 256, the last multiple of 256 not above 28192. 5120 is 20 * 256, the first
    // multiple not below 5000, since doubling 10 would not reach that page.
    const std::vector<Case> cases = {
        {0, 8191, 8192},   // 0 means 8192
        {0, 8192, 16384},  // doubled
        {0, 12000, 16384},
        {0, 20000, 28160},  // 20000 + 8192 rounded down to 256
        {10, 5000, 5120},   // a small log still reaches the page
        {10, 15, 20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.page);
        fv_page_log_c log(c.pages);
        EXPECT_EQ(log.mark_page(c.page), 1);
        EXPECT_EQ(log.capacity(), c.capacity);
        EXPECT_TRUE(log.page_marked(c.page));
        EXPECT_FALSE(log.page_marked(c.page - 1));
        EXPECT_FALSE(log.page_marked(c.capacity)) << "past the capacity is never marked";
        EXPECT_EQ(log.clear_page(c.page), 1);
        EXPECT_FALSE(log.page_marked(c.page));
        EXPECT_EQ(log.clear_page(c.capacity), 0);
    }
}

TEST(PageLog, TheTargetCheckNeedsEveryPageOfTheRange) {
    fv_resync_trgt_c table;
    repl_id_t id = image(3);
    repl_id_t other = image(4);
    EXPECT_EQ(table.page_updated(&id, fnmFileOffsetMake(0), 1), 0) << "no log";
    ASSERT_EQ(table.create_log(&id, nullptr, 16), 1);
    table.log_write(&id, fnmFileOffsetMake(0), 4096);
    table.log_write(&id, fnmFileOffsetMake(8192), 4096);
    EXPECT_EQ(table.page_updated(&id, fnmFileOffsetMake(0), 4096), 1);
    EXPECT_EQ(table.page_updated(&id, fnmFileOffsetMake(0), 12288), 0) << "page 1 is not marked";
    EXPECT_EQ(table.page_updated(&id, fnmFileOffsetMake(4096), 1), 0);
    EXPECT_EQ(table.page_updated(&other, fnmFileOffsetMake(0), 1), 0);
    EXPECT_EQ(table.log_write(&other, fnmFileOffsetMake(0), 1), 0) << "no log for that image";
}

TEST(PageLog, TheTableKeepsOneLogPerImageAndItsFirstView) {
    fv_resync_src_c table;
    repl_id_t id = image(3);
    fvpViewId first;
    fvpInitId(&first);
    first.sequence = 4;
    fvpViewId later = first;
    later.sequence = 5;
    EXPECT_EQ(table._in_progress(&id), 0);
    EXPECT_EQ(table.get_view(&id), nullptr);
    ASSERT_EQ(table.create_log(&id, &first, 10), 1);
    table.log_write(&id, fnmFileOffsetMake(0), 1);
    // An active log keeps its view and marks when asked again.
    ASSERT_EQ(table.create_log(&id, &later, 10), 1);
    EXPECT_EQ(table.get_view(&id)->sequence, 4u);
    EXPECT_EQ(table.get_num_pages(&id), 10u);
    EXPECT_EQ(table._in_progress(&id), 1);
    table.stop_log(&id);
    EXPECT_EQ(table._in_progress(&id), 0);
    // A stopped log starts again at the new view, keeping its marks.
    ASSERT_EQ(table.create_log(&id, &later, 10), 1);
    EXPECT_EQ(table.get_view(&id)->sequence, 5u);
    repl_id_t copy = image(3);
    EXPECT_EQ(table.get_num_pages(&copy), 10u) << "found by value, not by address";
    table.delete_log(&id);
    EXPECT_EQ(table.get_num_pages(&id), 0u);
    // The log is created again before closeit, so that the 0 pages reported at the end are the
    // work of closeit and not of the delete_log above.
    ASSERT_EQ(table.create_log(&id, &first, 0), 1);
    table.closeit();
    EXPECT_EQ(table.create_log(&id, &first, 0), 0) << "no table after closeit";
    EXPECT_EQ(table.get_num_pages(&id), 0u);
}

}  // namespace
