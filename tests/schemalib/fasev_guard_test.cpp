// The library's clean-up guards and its type-manager lock block: the commit
// guard on a real federation (what it committed is read back by a new
// process, a failed commit injected through the local file system), the
// cell-list guard, the guard that empties the back-end class cache, and
// nested lock blocks against a second thread.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "faulty_files.h"
#include "fasev_guard.h"
#include "fasev_session.h"
#include "fv.h"
#include "fvtest.h"
#include "su_federation.h"

namespace {

using fvas::linkedLong;

// ---- Commit guard ------------------------------------------------------------------------------

class CommitGuard : public fvtest::TempDirTest {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(sutest::makeFederation(dir.path(), "")); }
    std::string boot() const { return dir.file("test.boot"); }

    // In a new process: "1" or "0" for each database name, whether the
    // federation holds it.
    std::string existing(std::initializer_list<const char *> names) {
        const std::string bootFile = boot();
        const fvtest::ChildResult child = fvtest::runInChild([&] {
            alarm(60);
            sutest::Session s(bootFile, fvcRead);
            for (const char *name : names) {
                fpiHandle<fvDBObj> db;
                printf("%d", db.exist(s.fd, name));
            }
            fflush(stdout);
            _exit(0);
        });
        EXPECT_TRUE(child.exited && child.exitStatus == 0) << child.err;
        return child.out;
    }
};

TEST_F(CommitGuard, CommitsUnlessCancelledAlsoWhenAnExceptionLeavesItsScope) {
    const struct {
        const char *database;
        bool cancel, raise, failCommit;
        const char *outcome;  // "<committed()> <transaction still active>"
    } cases[] = {
        {"plain", false, false, false, "1 0"},
        {"raised", false, true, false, "1 0"},
        {"cancelled", true, false, false, "0 1"},
        {"cancelledRaised", true, true, false, "0 1"},
        // A write refused at commit: the storage manager aborts.
        {"failed", false, false, true, "0 0"},
    };
    const std::string bootFile = boot();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.database);
        // Exit codes: 0 as expected, else the step that was not.
        const fvtest::ChildResult child = fvtest::runInChild([&] {
            alarm(60);
            // The faulty files are in place before the kernel opens any.
            fvtest::ScopedFaultyLocalFiles faultyFiles;
            sutest::Session s(bootFile, fvcUpdate);
            {
                fpiHandle<fvDBObj> db = new (s.fd) fvDBObj(c.database);
                if (db.isNullHandle()) _exit(5);
            }
            bool committed = false, thrown = false;
            try {
                fvas::asAutoCleanCommit guard(&s.t);
                if (c.cancel) guard.cancel();
                if (c.failCommit) {
                    // Only the new database's own file refuses its writes, so
                    // the kernel's abort of the failed commit can undo the rest.
                    const std::string file = std::string(c.database) + ".";
                    fvtest::localFileFaults().failWrite = [file](const std::string &path) {
                        return path.find(file) != std::string::npos;
                    };
                    committed = guard.commit_now();
                    fvtest::localFileFaults().failWrite = nullptr;
                    // The action ran once: the destructor does not retry.
                    if (guard.commit_now() != committed) _exit(6);
                }
                if (c.raise) throw std::runtime_error("leaving the guard's scope");
                if (!c.failCommit) committed = guard.commit_now();
                if (guard.committed() != committed) _exit(7);
            } catch (const std::runtime_error &) {
                thrown = true;
                committed = s.t.state == fpiTransCommitted;
            }
            if (thrown != c.raise) _exit(8);
            const bool active = s.t.isActive();
            printf("%d %d", committed ? 1 : 0, active ? 1 : 0);
            fflush(stdout);
            if (active && s.t.abort() != 1) _exit(9);
            _exit(0);
        });
        ASSERT_TRUE(child.exited) << child.err;
        EXPECT_EQ(child.exitStatus, 0) << child.err;
        EXPECT_EQ(child.out, c.outcome) << child.err;
    }
    EXPECT_EQ(existing({"plain", "raised", "cancelled", "cancelledRaised", "failed"}), "11000");
}

// ---- Cell-list guard ---------------------------------------------------------------------------

// LeakSanitizer reports any cell that no guard (or owner) freed.
TEST(LinkedLongGuard, AGuardOverAHeadDestroysWhatTheHeadHoldsWhenTheGuardEnds) {
    linkedLong *head = nullptr;
    {
        fvas::asAutoCleanLinkedLong guard(&head);
        EXPECT_EQ(guard.linkedLong_of(), nullptr);
        for (unsigned long n = 1; n <= 3; ++n) {
            head = new linkedLong(head);
            head->set_number(n);
        }
    }
    EXPECT_EQ(head, nullptr);

    // A head that stays null: nothing to do.
    linkedLong *none = nullptr;
    { fvas::asAutoCleanLinkedLong guard(&none); }
    EXPECT_EQ(none, nullptr);

    // Cancelled: the cells stay with their owner.
    linkedLong *kept = new linkedLong(nullptr);
    {
        fvas::asAutoCleanLinkedLong guard(&kept);
        EXPECT_EQ(guard.linkedLong_of(), kept);
        kept = new linkedLong(kept);
        guard.cancel();
        EXPECT_EQ(guard.cleanup_is_cancelled(), 1);
    }
    ASSERT_NE(kept, nullptr);
    EXPECT_NE(kept->nextP(), nullptr);
    delete kept;

    // The cell form owns the cell and the cells behind it.
    linkedLong *second = new linkedLong(nullptr);
    linkedLong *first = new linkedLong(second);
    {
        fvas::asAutoCleanLinkedLong guard(first);
        EXPECT_EQ(guard.linkedLong_of(), first);
        EXPECT_EQ(guard.cleanup_is_cancelled(), 0);
    }
}

TEST(LinkedLongGuard, ANullCellIsAFailedAllocationThatEndsTheProcess) {
    const fvtest::ChildResult child = fvtest::runInChild([] {
        fvas::asAutoCleanLinkedLong guard(static_cast<linkedLong *>(nullptr));
        _exit(0);
    });
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.exitStatus, 1);
    // The handler wraps long lines: the text is matched up to the size.
    EXPECT_NE(child.err.find("#15611: libas: linkedLong::linkedLong(): Attempt to allocate " +
                             std::to_string(sizeof(linkedLong))),
              std::string::npos)
        << child.err;
}

// ---- Class-cache guard -------------------------------------------------------------------------

TEST(FdbpsClassesGuard, EmptiesTheWholeCacheUnlessCancelled) {
    fvas::asSession &session = fvas::asSession::root;
    session.delete_fdbpsClasses(nullptr);
    ASSERT_NE(session.fdbpsClass("A", "*"), nullptr);
    ASSERT_NE(session.fdbpsClass("B", "other"), nullptr);
    {
        fvas::asAutoCleanFdbpsClasses guard(nullptr);
        guard.cancel();
    }
    EXPECT_EQ(session.fdbpsClassCount(), 2u);
    { fvas::asAutoCleanFdbpsClasses guard(nullptr); }
    EXPECT_EQ(session.fdbpsClassCount(), 0u);
}

// ---- Type-manager lock block -------------------------------------------------------------------

TEST(TmMutexBlock, NestedBlocksDoNotBlockAndAnotherThreadWaitsForTheOutermost) {
    // In a child with the kernel started, so that every thread has its own
    // session and recursion count; a deadlock ends in the alarm.
    const fvtest::ChildResult child = fvtest::runInChild([] {
        alarm(60);
        if (fvInit(64, 200, 2000, 0) != 1) _exit(2);
        std::atomic<bool> started{false}, entered{false};
        std::thread other;
        {
            fvas::asTmMutexBlock outer;
            {
                fvas::asTmMutexBlock inner;
                fvas::asTmMutexBlock innermost;
            }
            other = std::thread([&] {
                if (fvInitThread() != 1) _exit(3);
                started = true;
                {
                    fvas::asTmMutexBlock block;
                    entered = true;
                }
                fvTermThread();
            });
            while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // The inner blocks are gone but the outer one holds the section.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            if (entered) _exit(4);
            // Still re-entrant for this thread while the other one waits.
            { fvas::asTmMutexBlock again; }
        }
        other.join();
        if (!entered) _exit(5);
        // Left exactly once per block: the section is free again here.
        { fvas::asTmMutexBlock last; }
        _exit(0);
    });
    EXPECT_TRUE(child.exited) << child.err;
    EXPECT_EQ(child.exitStatus, 0) << child.err;
}

}  // namespace
