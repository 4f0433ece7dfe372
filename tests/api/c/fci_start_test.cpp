// Starting the kernel through the C interface and its options: the lock
// wait and its limit, the ring of name buffers, the description of a handle
// given with an error once fciInit installed it, and the two ways a probe
// keeps quiet.
// The public header comes first: it must stand on its own, and it must
// declare every function as the interface's module headers do (a C++ unit
// that sees two different declarations of an extern "C" function does not
// compile).
#include "fvc.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "api/c/fci_handle.h"
#include "api/c/fci_init.h"
#include "api/c/fci_object.h"
#include "api/c/fci_start.h"
#include "api/fpi_err.h"
#include "fci_fixture.h"
#include "fvtest.h"
#include "objects/fom_session.h"
#include "transactions/fsm_lock.h"

namespace {

using namespace fcitest;

fomHandle numbered(uint8_t kind, fvId id) {
    fomHandle h{};
    h.kind = kind;
    h.oid = fpiOidFromId(id);
    return h;
}

// ---- A C program ------------------------------------------------------------------------------

// The program includes the public header alone and was built as C99 with
// warnings as errors. Nothing in it starts the process as the C++
// interface's units do, so fciInit must: else there is no name buffer.
TEST(CProgram, ACProgramThatCallsOnlyInitGetsNamesAndRunsATransaction) {
    fvtest::TempDir dir;
    const std::string where = dir.path();
    const fvtest::ChildResult child = fvtest::runInChild([&] {
        if (chdir(where.c_str()) != 0) _exit(126);
        execl(FVC_SMOKE_PROGRAM, FVC_SMOKE_PROGRAM, static_cast<char *>(nullptr));
        _exit(127);
    });
    ASSERT_TRUE(child.exited) << child.err;
    EXPECT_EQ(child.exitStatus, 0) << "step " << child.exitStatus << "\n" << child.err;
    EXPECT_EQ(child.out, "OID = #5-0-0-0, class = fvDBObj\n");
}

// ---- Options ----------------------------------------------------------------------------------

TEST_F(CInterface, TheLockWaitIsKeptUpTo14400SecondsAndUnlimitedAbove) {
    const struct {
        unsigned asked;
        int stored;
    } cases[] = {{0, 0}, {30, 30}, {14400, 14400}, {14401, INT_MAX}, {0xFFFFFFFFu, INT_MAX}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.asked);
        EXPECT_EQ(fciSetLockWait(c.asked), 1);
        EXPECT_EQ(fsmLockReqCtrl(), c.stored);
    }
    EXPECT_STREQ(context(), "fciSetLockWait()");
    // Retries times interval, with the same limit; a negative product is
    // a huge unsigned wait, so it waits without limit rather than not at
    // all.
    EXPECT_EQ(fciSetLockRetry(10, 6), 1);
    EXPECT_EQ(fsmLockReqCtrl(), 60);
    EXPECT_EQ(fciSetLockRetry(120, 121), 1);
    EXPECT_EQ(fsmLockReqCtrl(), INT_MAX);
    EXPECT_EQ(fciSetLockRetry(-1, 5), 1);
    EXPECT_EQ(fsmLockReqCtrl(), INT_MAX);
}

TEST_F(CInterface, TheThirteenthNameOverwritesTheFirst) {
    char *first = fciGetAvailNameString();
    ASSERT_NE(first, nullptr);
    strcpy(first, "first");
    for (int k = 1; k < fciNameBufferCount; ++k) {
        char *other = fciGetAvailNameString();
        ASSERT_NE(other, first) << k;
        strcpy(other, "other");
    }
    EXPECT_STREQ(first, "first");
    char *thirteenth = fciGetAvailNameString();
    EXPECT_EQ(thirteenth, first);
    strcpy(thirteenth, "thirteenth");
    EXPECT_STREQ(first, "thirteenth");
}

TEST(CInterfaceTables, ModeWordsBeyondTheTableAreEmpty) {
    EXPECT_STREQ(fciModeSig(1), "reading");
    EXPECT_STREQ(fciModeSig(2), "updating");
    for (unsigned mode : {0u, 3u, 5u, 9u, 0xFFFFFFFFu}) EXPECT_STREQ(fciModeSig(mode), "") << mode;
}

// ---- The description of a handle given with an error ---------------------------------------

// The printed messages of the session while alive, through the default
// error handler (which writes the context line) into a string.
class PrintedMessages {
public:
    PrintedMessages() : block_(fehSessionDataGetFunction()) {
        saved_ = *block_;
        block_->errorHandler = fvDefErrorHandler;
        block_->msgHandler = [](const char *text) { PrintedMessages::text_ += text; };
        text_.clear();
    }
    ~PrintedMessages() {
        block_->errorHandler = saved_.errorHandler;
        block_->msgHandler = saved_.msgHandler;
        block_->objContextFunc = saved_.objContextFunc;
    }
    // The last line of what was printed: the context line.
    static std::string lastLine() {
        const size_t at = text_.rfind('\n');
        return at == std::string::npos ? std::string() : text_.substr(at + 1);
    }
    static void clear() { text_.clear(); }

private:
    fehSessionData *block_;
    fehSessionData saved_;
    static std::string text_;
};
std::string PrintedMessages::text_;

TEST_F(CInterface, AfterInitAnErrorOnAHandleDescribesItByItsKind) {
    const fvId objectId = newObject(fpiTypeObj);
    fomHandle open = closedHandle(objectId);
    ASSERT_EQ(fciOpenObj(&open, fvcRead), 1) << errors();

    PrintedMessages printed;
    // The kernel is up already: a second start does nothing else but still
    // installs the description.
    ASSERT_EQ(fciInit(), 1) << errors();
    ASSERT_EQ(fciInit(), 1) << errors();
    EXPECT_EQ(fehSessionDataGetFunction()->objContextFunc, &fciGetObjContext);

    int dummy = 0;
    fomHandle noBlock{};
    noBlock.data = &dummy;
    const std::string where = "#" + std::to_string(objectId.db) + "-" +
                              std::to_string(objectId.oc) + "-" + std::to_string(objectId.page) +
                              "-" + std::to_string(objectId.slot);
    const struct {
        const char *what;
        fomHandle handle;
        std::string line;
    } cases[] = {
        {"open, no control block", noBlock, "- context = #0-0-0-0, which is not valid"},
        {"open", open, "- context = " + where + ", class = fvObj, openMode = fvcRead"},
        {"identifier", numbered(1, {1, 2, 3, 4}), "- context = #1-2-3-4"},
        {"federation", numbered(fciKindFD, {7, 0, 0, 0}), "- context = #7-0-0-0, class = fvFDObj"},
        {"database", numbered(fciKindDB, {5, 0, 0, 0}), "- context = #5-0-0-0, class = fvDBObj"},
        {"partition", numbered(fciKindAP, {3, 0, 0, 0}), "- context = #3-0-0-0, class = fvAPObj"},
        {"unknown kind", numbered(9, {1, 2, 3, 4}), "- Unknown object handle (state = 9) ?"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        PrintedMessages::clear();
        fciSignal(fvErrorLevelError, &fpieHandleNotValid, &c.handle);
        const std::string line = PrintedMessages::lastLine();
        // The line is indented under the message's header.
        const size_t text = line.find('-');
        ASSERT_NE(text, std::string::npos) << line;
        EXPECT_GT(text, 0u);
        EXPECT_EQ(line.find_first_not_of(' '), text) << line;
        EXPECT_EQ(line.substr(text), c.line);
    }

    // A refusal of the interface itself carries it too.
    PrintedMessages::clear();
    EXPECT_EQ(fciGetDBID(&open), 0u);
    const std::string line = PrintedMessages::lastLine();
    EXPECT_NE(line.find("class = fvObj, openMode = fvcRead"), std::string::npos) << line;
    EXPECT_EQ(fciCloseObj(&open), 1);
}

// ---- Probes that keep quiet ----------------------------------------------------------------

TEST_F(CInterface, AProbeSilencesTheObjectManagerAndPutsTheSwitchBackAsItWas) {
    ASSERT_NE(fomIsSignalErr(), 0u);
    {
        fciQuietObjectManager quiet;
        EXPECT_EQ(fomIsSignalErr(), 0u);
        {
            fciQuietObjectManager nested;
            EXPECT_EQ(fomIsSignalErr(), 0u);
        }
        // The inner probe found the switch off and leaves it off.
        EXPECT_EQ(fomIsSignalErr(), 0u);
    }
    EXPECT_NE(fomIsSignalErr(), 0u);
}

TEST_F(CInterface, AProbeUnderTheNullHandlerTellsNobodyAndPutsTheHandlerBack) {
    fehSessionData *block = fehSessionDataGetFunction();
    const fvErrorHandler before = block->errorHandler;
    {
        fciNullHandlerScope quiet;
        EXPECT_EQ(block->errorHandler, &fvNullErrorHandler);
        fomHandle bad = numbered(fciKindDB, {5, 0, 0, 0});
        EXPECT_EQ(fciGetFDID(&bad), 0u);
    }
    EXPECT_EQ(block->errorHandler, before);
    EXPECT_TRUE(signalled().empty()) << errors();
    // Afterwards refusals are reported again.
    fomHandle bad = numbered(fciKindDB, {5, 0, 0, 0});
    EXPECT_EQ(fciGetFDID(&bad), 0u);
    EXPECT_EQ(signalled().size(), 1u);
}

}  // namespace
