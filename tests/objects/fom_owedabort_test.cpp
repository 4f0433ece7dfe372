// A journal write refused (message 4704) inside a call that creates a
// container or a database owes the system abort: the call's own failure
// path (the container creation's undo, the clean-up of the database file
// being made) still uses its handles and descriptors, and the abort runs
// only when the outermost call returns. The transaction has then ended
// aborted, nothing the call made is left, and a new transaction sees the
// federation as before.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>

#include <functional>
#include <string>

#include "faulty_files.h"
#include "fvtest.h"
#include "storage/base/fsm_err.h"
#include "storage/base/fsm_msg.h"
#include "sysdb_fixture.h"

namespace {

bool isJournal(const std::string &path) {
    return path.size() > 4 && path.compare(path.size() - 4, 4, ".JNL") == 0;
}

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

class OwedAbort : public SystemDatabase {
public:
    // For the operations' table.
    using SystemDatabase::dir;
    using SystemDatabase::om;

protected:
    OwedAbort() { journal = true; }

    // Runs the call with the n-th journal write from now refused (and,
    // unless onlyThat, every one after it that the call itself makes: the
    // abort it owes, run as it returns, writes again); true when the call
    // succeeded.
    // The number of journal writes asked for goes to `writes`.
    bool withRefusedWrite(int n, bool onlyThat, const std::function<bool()> &call, int *writes) {
        static int seen;
        seen = 0;
        fvtest::localFileFaults().failWrite = [n, onlyThat](const std::string &file) {
            if (!isJournal(file)) return false;
            ++seen;
            if (n == 0) return false;
            return onlyThat ? seen == n : seen >= n && fsmGetWS()->callDepth > 0;
        };
        const bool ok = call();
        fvtest::localFileFaults().failWrite = nullptr;
        *writes = seen;
        return ok;
    }

    // Begins a transaction and opens the FD for update, as the fixture
    // does; true on success.
    bool beginWithFD() {
        int32_t id = 0;
        uint32_t fd = 0;
        return fomBeginTran(&id, 0, 0) == fomSuccess &&
               fomGetFDID(nullptr, bootFile.c_str(), &fd, fomDBModeUpdate, nullptr) == fomSuccess;
    }

    // Journal files stay open from one transaction to the next: the
    // faulty files are in place before the first.
    fvtest::ScopedFaultyLocalFiles faultyFiles;
};

struct Operation {
    const char *name;
    // Makes the thing in the running transaction; true on success.
    std::function<bool(OwedAbort *)> make;
    // Whether it is there, in a transaction with the FD open.
    std::function<bool(OwedAbort *)> present;
};

constexpr uint16_t kNewDb = 7;

const Operation kOperations[] = {
    {"Container", [](OwedAbort *) { return fomNewOC(1, 0, 0, 0, "refused", 0) != 0; },
     [](OwedAbort *) {
         uint16_t oc = 0;
         return fomOCLookupByName(1, "refused", &oc) == fomSuccess && oc != 0;
     }},
    {"Database",
     [](OwedAbort *t) {
         const std::string path = t->dir.file("db7.fv");
         const int32_t weight = 1;
         return fomNewDB(t->om->fdNumber, fomNoBootPartition, "seven", "", path.c_str(), nullptr, 0,
                         0, &weight, kNewDb) == kNewDb;
     },
     [](OwedAbort *t) {
         return fomDBExists(kNewDb) == fomSuccess || exists(t->dir.file("db7.fv"));
     }},
};

struct RefusalCase {
    const char *name;
    bool onlyThat;  // only the n-th write is refused; else every one of the call from it
};

class RefusedJournalWrite : public OwedAbort,
                            public ::testing::WithParamInterface<std::tuple<int, RefusalCase>> {};

// Every journal write of the operation in turn, each in a process of its
// own: the refusal fails the call, which returns with the transaction
// aborted (message 4704 among its messages, the abort run after the
// call's failure path, nothing freed under it) and, when the abort could
// write its journal, nothing of the operation left.
// Each child begins its transaction itself, so that its journal is its
// own use of the file: a transaction left open here would be every
// child's, and a child's next transaction (the check below) would empty
// and relabel its journal under the next child, whose abort would then
// find none of its own records (they fail their check under the new
// label's generation) and undo nothing.
TEST_P(RefusedJournalWrite, EndsTheTransactionAbortedOnceTheCallHasReturned) {
    const Operation &op = kOperations[std::get<0>(GetParam())];
    const RefusalCase &c = std::get<1>(GetParam());
    releaseObjects();
    fsmSetAllowOpenCatalogsAtCommit(1);
    ASSERT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();
    tran = nullptr;
    // Exit codes of the child: 0 as expected, else the step that was not.
    auto attempt = [&](int n) {
        return fvtest::runInChild([&] {
            if (!beginWithFD()) {
                fprintf(stderr, "%s", errors().c_str());
                _exit(8);
            }
            int writes = 0;
            const bool made = withRefusedWrite(
                n, c.onlyThat, [&] { return op.make(this); }, &writes);
            if (n == 0) {
                printf("%d\n", writes);
                fflush(stdout);
                // Nothing of it stays for the next process.
                releaseObjects();
                _exit(made && fomAbortTran(0) == fomSuccess ? 0 : 2);
            }
            if (made) _exit(3);
            bool journalWrite = false;
            for (uint32_t number : numbers()) journalWrite |= number == fsmMsgJournalWrite;
            if (!journalWrite) {
                fprintf(stderr, "%s", errors().c_str());
                _exit(4);
            }
            if (om->tranId != 0 || fsmAbortFlag() != 0) _exit(5);
            if (!beginWithFD()) _exit(6);
            if (op.present(this)) {
                fprintf(stderr, "%s", errors().c_str());
                _exit(7);
            }
            _exit(0);
        });
    };
    const fvtest::ChildResult clean = attempt(0);
    ASSERT_TRUE(clean.exited && clean.exitStatus == 0) << clean.err;
    const int total = std::stoi(clean.out);
    ASSERT_GT(total, 0);
    for (int n = 1; n <= total; ++n) {
        const fvtest::ChildResult r = attempt(n);
        EXPECT_TRUE(r.exited && r.exitStatus == 0)
            << "journal write " << n << " of " << total << ": status " << r.exitStatus
            << (r.signaled ? " signal " + std::to_string(r.signal) : std::string()) << "\n"
            << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryWrite, RefusedJournalWrite,
    ::testing::Combine(::testing::Range(0, int(sizeof kOperations / sizeof kOperations[0])),
                       ::testing::Values(RefusalCase{"OnlyThatWrite", true},
                                         RefusalCase{"EveryWriteFromIt", false})),
    [](const ::testing::TestParamInfo<std::tuple<int, RefusalCase>> &info) {
        return std::string(kOperations[std::get<0>(info.param)].name) + "_" +
               std::get<1>(info.param).name;
    });

// Outside any bracketed call the abort stays owed: the transaction is
// marked and refuses its commit, which then runs the abort; a bracketed
// call that returns runs it too.
TEST_F(OwedAbort, AMessageOutsideEveryCallIsOwedUntilTheCommit) {
    const int32_t tranId = om->tranId;
    ASSERT_NE(tranId, 0);
    signalled().clear();
    fsmErr(1, fsmMsgJournalWrite, 1, "host", "path", "text");
    EXPECT_EQ(om->tranId, tranId);  // nothing freed yet
    EXPECT_EQ(fsmAbortFlag(), fsmMustAbort);
    releaseObjects();
    EXPECT_EQ(fomCommitTran(0, 0), fomFailure);
    EXPECT_EQ(om->tranId, 0);
    EXPECT_EQ(fsmAbortFlag(), 0);

    ASSERT_NO_FATAL_FAILURE(bootAndBegin(fomDBModeUpdate));
    fsmErr(1, fsmMsgJournalWrite, 1, "host", "path", "text");
    releaseObjects();
    {
        const fsmCallBracket outer;
        { const fsmCallBracket inner; }
        EXPECT_NE(om->tranId, 0);  // an inner call leaves it owed
    }
    EXPECT_EQ(om->tranId, 0);
}

}  // namespace
