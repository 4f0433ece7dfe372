// The fixture of the storage and partition tests: a federation of the
// test's own, made by the helper program, worked on in a transaction of a
// context of the test's own without a lock server; the entries bound by
// name as a virtual machine binds them.
#ifndef FV_TESTS_SMALLTALK_FVST_STORAGE_FIXTURE_H
#define FV_TESTS_SMALLTALK_FVST_STORAGE_FIXTURE_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fvst.h"
#include "fvst_fixture.h"

namespace fvststorage {

using fvsttest::Errors;

// Tests give this class number to createContObj and to the scans by class alike; the two must
// agree, or a scan would miss the containers the test made.
constexpr unsigned kContainerClass = 1002;

// Copies the whole file through its stream buffer. A file that cannot be opened gives an empty
// string, so a missing report and an empty one look the same to the caller.
inline std::string contentsOf(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// What the code under it writes to standard output (descriptor 1).
class CapturedStdout {
public:
    // Works on the descriptor rather than on the stdio stream, so text the library writes to
    // descriptor 1 is caught however it is written. O_TRUNC empties the file at the start, which
    // lets a loop capture into the same name round after round without reading the previous
    // round's text.
    explicit CapturedStdout(const std::string &file) : file_(file) {
        // Text still buffered from before the capture must leave for the old destination first;
        // otherwise a later flush would put it into the file.
        fflush(stdout);
        saved_ = dup(1);
        const int to = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(to, 1);
        // Descriptor 1 now refers to the open file by itself, so the extra descriptor can go.
        close(to);
    }
    // Covers a test that leaves its scope early through a fatal assertion. After text() it does
    // nothing, because restore() runs its work once.
    ~CapturedStdout() { restore(); }
    // Ends the capture before reading: restore() flushes what stdio still holds into the file,
    // which would otherwise look cut short. Output after this call goes to the real standard
    // output again.
    std::string text() {
        restore();
        return contentsOf(file_);
    }

private:
    void restore() {
        if (saved_ < 0) return;
        // The flush must come before dup2, while descriptor 1 is still the file, or the last
        // captured text would land on the real output.
        fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
        saved_ = -1;
    }
    std::string file_;
    // The duplicate of the original standard output during a capture, and -1 when there is nothing
    // to put back.
    int saved_ = -1;
};

// The entries the tests call, bound by name as a virtual machine binds
// them.
struct Entries {
    // decltype does not evaluate its operand, so the header supplies just the type and the pointer
    // itself comes from FVST_BIND. These initializers run whenever an Entries is made, which for
    // the fixture means once per test, before SetUp.
    decltype(&stglueInitThread) initThread = FVST_BIND(stglueInitThread);
    decltype(&stglueRegErrorHandler) regErrorHandler = FVST_BIND(stglueRegErrorHandler);
    decltype(&stglueNoLock) noLock = FVST_BIND(stglueNoLock);
    decltype(&stglueStartTrans) startTrans = FVST_BIND(stglueStartTrans);
    decltype(&stglueCommitTrans) commitTrans = FVST_BIND(stglueCommitTrans);
    decltype(&stglueAbortTrans) abortTrans = FVST_BIND(stglueAbortTrans);
    decltype(&stglueIsTransActive) isTransActive = FVST_BIND(stglueIsTransActive);
    decltype(&stglueTermThread) termThread = FVST_BIND(stglueTermThread);
    decltype(&stglueNewFciHandle) newHandle = FVST_BIND(stglueNewFciHandle);
    decltype(&stglueDeleteFciHandle) deleteHandle = FVST_BIND(stglueDeleteFciHandle);

    decltype(&stglueNewDB) newDB = FVST_BIND(stglueNewDB);
    decltype(&stglueOpenDB) openDB = FVST_BIND(stglueOpenDB);
    decltype(&stglueGetDBOpenMode) getDBOpenMode = FVST_BIND(stglueGetDBOpenMode);
    decltype(&stglueGetDBName) getDBName = FVST_BIND(stglueGetDBName);
    decltype(&stglueGetDBFileName) getDBFileName = FVST_BIND(stglueGetDBFileName);
    decltype(&stglueIsDBExist) isDBExist = FVST_BIND(stglueIsDBExist);
    // This walk keeps its place in an fciIterator the caller owns. The next call answers the
    // database number itself, and 0 at the end.
    decltype(&stglueFDItrInit) fdItrInit = FVST_BIND(stglueFDItrInit);
    decltype(&stglueFDItrNext) fdItrNext = FVST_BIND(stglueFDItrNext);
    decltype(&stglueSetHandleByDBID) setHandleByDBID = FVST_BIND(stglueSetHandleByDBID);
    decltype(&stglueSetHandleByAPID) setHandleByAPID = FVST_BIND(stglueSetHandleByAPID);
    decltype(&stglueChangeDB) changeDB = FVST_BIND(stglueChangeDB);
    decltype(&stglueChangeFD) changeFD = FVST_BIND(stglueChangeFD);
    decltype(&stglueCreateContObj) createContObj = FVST_BIND(stglueCreateContObj);
    decltype(&stglueCloseContObj) closeContObj = FVST_BIND(stglueCloseContObj);
    // Takes database and container packed in one word, (db << 16) | oc: database 5 and container 3
    // give 327683. The answer is packed the same way, (page << 16) | slot, and is 0 for a
    // container the database does not have.
    decltype(&stglueGetContHandle) getContHandle = FVST_BIND(stglueGetContHandle);
    decltype(&stglueContControlledBy) contControlledBy = FVST_BIND(stglueContControlledBy);
    // Unlike the stglue form above, this one takes no context.
    decltype(&fsgContControlledBy) plainContControlledBy = FVST_BIND(fsgContControlledBy);
    decltype(&stglueContObjControlledBy) contObjControlledBy = FVST_BIND(stglueContObjControlledBy);
    decltype(&stglueDumpCatalog) dumpCatalog = FVST_BIND(stglueDumpCatalog);

    decltype(&stglueNewAP) newAP = FVST_BIND(stglueNewAP);
    decltype(&stglueGetAPSysDBFilePath) getAPSysDBFilePath = FVST_BIND(stglueGetAPSysDBFilePath);
    decltype(&stglueDBGetTieBreaker) getTieBreaker = FVST_BIND(stglueDBGetTieBreaker);
    decltype(&stglueDBSetTieBreaker) setTieBreaker = FVST_BIND(stglueDBSetTieBreaker);
    decltype(&stglueDBReplicate) replicate = FVST_BIND(stglueDBReplicate);
    decltype(&stglueDBReplicate2) replicate2 = FVST_BIND(stglueDBReplicate2);
    decltype(&stglueDBGetImageFileName) getImageFileName = FVST_BIND(stglueDBGetImageFileName);
    decltype(&stglueDBNumImages) numImages = FVST_BIND(stglueDBNumImages);
    decltype(&stglueDBHasImageIn) hasImageIn = FVST_BIND(stglueDBHasImageIn);
    decltype(&stglueDBGetImageWeight) getImageWeight = FVST_BIND(stglueDBGetImageWeight);
    decltype(&stglueDBGetImagePathName) getImagePathName = FVST_BIND(stglueDBGetImagePathName);
    decltype(&stglueDBGetImageHostName) getImageHostName = FVST_BIND(stglueDBGetImageHostName);
    decltype(&stglueGetDBHostName) getDBHostName = FVST_BIND(stglueGetDBHostName);

    decltype(&stglueOpenAP) openAP = FVST_BIND(stglueOpenAP);
    decltype(&stglueIsAPExist) isAPExist = FVST_BIND(stglueIsAPExist);
    decltype(&stglueIsAPValid) isAPValid = FVST_BIND(stglueIsAPValid);
    decltype(&stglueGetAPName) getAPName = FVST_BIND(stglueGetAPName);
    decltype(&stglueGetAPBootFilePath) getAPBootFilePath = FVST_BIND(stglueGetAPBootFilePath);
    decltype(&stglueGetAPJnlDirPath) getAPJnlDirPath = FVST_BIND(stglueGetAPJnlDirPath);
    decltype(&stglueGetAPLockServerHost) getAPLockServerHost = FVST_BIND(stglueGetAPLockServerHost);
    decltype(&stglueChangeAP) changeAP = FVST_BIND(stglueChangeAP);
    decltype(&stglueMarkAPOffline) markAPOffline = FVST_BIND(stglueMarkAPOffline);
    decltype(&stglueMarkAPOnline) markAPOnline = FVST_BIND(stglueMarkAPOnline);
    decltype(&stglueIsAPOffline) isAPOffline = FVST_BIND(stglueIsAPOffline);
    decltype(&stglueFDForAPsItrInit) fdForAPsItrInit = FVST_BIND(stglueFDForAPsItrInit);
    decltype(&stglueFDForAPsItrNext) fdForAPsItrNext = FVST_BIND(stglueFDForAPsItrNext);
    decltype(&stglueAPForDBsItrInit) apForDBsItrInit = FVST_BIND(stglueAPForDBsItrInit);
    decltype(&stglueAPForDBsItrNext) apForDBsItrNext = FVST_BIND(stglueAPForDBsItrNext);
    decltype(&stglueCreateDBinAP) createDBinAP = FVST_BIND(stglueCreateDBinAP);
    decltype(&stglueDBContainingPartition) containingPartition = FVST_BIND(
        stglueDBContainingPartition);
    decltype(&stglueDBControlledBy) dbControlledBy = FVST_BIND(stglueDBControlledBy);

    // The iterators these three starters return are opaque pointers that share the next, handle
    // and delete entries below. A step that answers 1 comes before reading the handle, and the
    // caller ends the walk with deleteIterator.
    decltype(&stglueInitContainerItr) initContainerItr = FVST_BIND(stglueInitContainerItr);
    decltype(&stglueInitAPForDBsItr) initAPForDBsItr = FVST_BIND(stglueInitAPForDBsItr);
    decltype(&stglueInitDBImageInAPItr) initDBImageInAPItr = FVST_BIND(stglueInitDBImageInAPItr);
    decltype(&stglueNextIndexIterator) nextIterator = FVST_BIND(stglueNextIndexIterator);
    decltype(&stglueGetIndexIteratorHandle) iteratorHandle = FVST_BIND(
        stglueGetIndexIteratorHandle);
    decltype(&stglueDeleteIndexIterator) deleteIterator = FVST_BIND(stglueDeleteIndexIterator);

    decltype(&stglueGetDefaultContObjOpen) getDefaultContObjOpen = FVST_BIND(
        stglueGetDefaultContObjOpen);
    // Failure is -1 here, not 0, since 0 can be a real reading.
    decltype(&stglueGetContObjTimestamp) contTimestamp = FVST_BIND(stglueGetContObjTimestamp);
    decltype(&stglueContNumPhysicalPages) contPhysicalPages = FVST_BIND(stglueContNumPhysicalPages);
    decltype(&stglueIsDBValid) isDBValid = FVST_BIND(stglueIsDBValid);
    decltype(&stglueIsContObjExist) isContObjExist = FVST_BIND(stglueIsContObjExist);
    decltype(&stglueGetDBId) getDBId = FVST_BIND(stglueGetDBId);
    decltype(&stglueContTransferControl) contTransferControl = FVST_BIND(stglueContTransferControl);
    decltype(&stglueContReturnControl) contReturnControl = FVST_BIND(stglueContReturnControl);
    decltype(&stglueTransferControlContObj) transferControlContObj = FVST_BIND(
        stglueTransferControlContObj);
    // The name begins with sglue, not stglue. Entries are bound by name, so the spelling has to
    // stay exactly as the library has it.
    decltype(&sglueReturnControlContObj) returnControlContObj = FVST_BIND(
        sglueReturnControlContObj);
    decltype(&stglueFvGetOfflineMode) getOfflineMode = FVST_BIND(stglueFvGetOfflineMode);
    decltype(&stglueFvSetOfflineMode) setOfflineMode = FVST_BIND(stglueFvSetOfflineMode);
    decltype(&stglueIsReadOnly) isReadOnly = FVST_BIND(stglueIsReadOnly);
    decltype(&stglueSetReadOnly) setReadOnly = FVST_BIND(stglueSetReadOnly);
    decltype(&stglueDeleteDB) deleteDB = FVST_BIND(stglueDeleteDB);
    decltype(&stglueSetHandleByFDID) setHandleByFDID = FVST_BIND(stglueSetHandleByFDID);
    decltype(&stglueGetFDName) getFDName = FVST_BIND(stglueGetFDName);
    decltype(&stglueGetFDPageSize) getFDPageSize = FVST_BIND(stglueGetFDPageSize);
    decltype(&stglueGetFDOpenMode) getFDOpenMode = FVST_BIND(stglueGetFDOpenMode);
    decltype(&stglueGetFDLockServerName) getFDLockServerName = FVST_BIND(stglueGetFDLockServerName);
    decltype(&stglueLockFD) lockFD = FVST_BIND(stglueLockFD);
    decltype(&stglueDBChangePartition) changePartition = FVST_BIND(stglueDBChangePartition);
    decltype(&stglueTransferControlDB) transferControlDB = FVST_BIND(stglueTransferControlDB);
    decltype(&stglueReturnControlDB) returnControlDB = FVST_BIND(stglueReturnControlDB);
    decltype(&stglueAPReturnAll) apReturnAll = FVST_BIND(stglueAPReturnAll);
    decltype(&stglueReturnAllAP) returnAllAP = FVST_BIND(stglueReturnAllAP);
    decltype(&stglueAPDelete) apDelete = FVST_BIND(stglueAPDelete);
    // Both spellings are bound as separate entries; they take a partition number and no context.
    decltype(&fsgAPIsAvaliable) apIsAvaliable = FVST_BIND(fsgAPIsAvaliable);
    decltype(&fsgAPIsAvailable) apIsAvailable = FVST_BIND(fsgAPIsAvailable);
    decltype(&stglueGetFDBootAP) getFDBootAP = FVST_BIND(stglueGetFDBootAP);
    decltype(&stglueFDControlledBy) fdControlledBy = FVST_BIND(stglueFDControlledBy);
    // Switching on or off answers 2000 on success, as negotiateDBView does, so a test must not
    // compare these with 1.
    decltype(&stglueEnableNonQuorumRead) enableNonQuorumRead = FVST_BIND(stglueEnableNonQuorumRead);
    decltype(&stglueDisableNonQuorumRead) disableNonQuorumRead = FVST_BIND(
        stglueDisableNonQuorumRead);
    decltype(&stglueIsNonQuorumReadEnabled) isNonQuorumReadEnabled = FVST_BIND(
        stglueIsNonQuorumReadEnabled);
    decltype(&stglueNegotiateDBView) negotiateDBView = FVST_BIND(stglueNegotiateDBView);
    decltype(&stglueDBScanItrInit) dbScanItrInit = FVST_BIND(stglueDBScanItrInit);
    decltype(&stglueDBScanItrNext) dbScanItrNext = FVST_BIND(stglueDBScanItrNext);
    // Unlike fdItrNext, the next call here answers 1 for a step taken and leaves the container in
    // the iterator's own handle field.
    decltype(&stglueDBItrInit) dbItrInit = FVST_BIND(stglueDBItrInit);
    decltype(&stglueDBItrNext) dbItrNext = FVST_BIND(stglueDBItrNext);
    decltype(&stglueFDScanItrInit) fdScanItrInit = FVST_BIND(stglueFDScanItrInit);
    decltype(&stglueFDScanItrNext) fdScanItrNext = FVST_BIND(stglueFDScanItrNext);
    decltype(&stglueTidyFD) tidyFD = FVST_BIND(stglueTidyFD);
    decltype(&stglueOpenContObj) openContObj = FVST_BIND(stglueOpenContObj);
    decltype(&stglueRefreshOpen) refreshOpen = FVST_BIND(stglueRefreshOpen);
    decltype(&stglueGetContObjName) getContObjName = FVST_BIND(stglueGetContObjName);
    decltype(&stglueContObjContainedIn) contObjContainedIn = FVST_BIND(stglueContObjContainedIn);
};

// Googletest builds a new fixture for each test, so federation, context and transaction are never
// shared between tests. SetUp leaves a transaction open on fd, the test works through st with ctx,
// and TearDown deletes the records and aborts what is still uncommitted.
class Storage : public ::testing::Test {
protected:
    void SetUp() override {
        boot = fvsttest::makeFederation(dir);
        ctx = st.initThread(64, 200, 2000);
        ASSERT_NE(ctx, nullptr);
        // The handler is registered per context, so a test that starts a second context has to
        // register it there too. It comes before noLock and startTrans so that their errors are
        // recorded.
        st.regErrorHandler(fvsttest::recordError, ctx);
        ASSERT_EQ(st.noLock(ctx), 1);
        // Answers the federation's number, or 0 on failure. The 2 is the open mode that
        // getFDOpenMode later reads back.
        fd = st.startTrans(&cell, 0, 0, 2, boot.c_str(), 0, ctx);
        ASSERT_NE(fd, 0) << text(Errors::take());
        // Drops anything signalled during the start, so a test that expects no errors sees its own
        // alone.
        Errors::take();
    }
    // The records go before the transaction that opened their objects.
    void TearDown() override {
        for (fvstHandle *h : records) st.deleteHandle(h, ctx);
        records.clear();
        // No transaction is active if a commit succeeded and the following start failed, hence the
        // question before the abort.
        if (st.isTransActive(ctx)) st.abortTrans(&cell, ctx);
    }

    // Gives one line per error, number first: 4390 with text "x" becomes "4390 x". In the form <<
    // text(Errors::take()) it runs only when the assertion fails, so a passing assertion leaves
    // the recorded errors for later checks.
    static std::string text(const std::vector<fvsttest::Signalled> &errors) {
        std::string t;
        for (const auto &e : errors) t += std::to_string(e.number) + " " + e.text + "\n";
        return t;
    }
    // Commits and begins the next transaction on the same federation.
    void commitAndBegin() {
        // A fatal assertion returns from this helper alone, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_EQ(st.commitTrans(&cell, ctx), 1) << text(Errors::take());
        // The new transaction must answer the same federation number, because tests go on using fd
        // after the call.
        ASSERT_EQ(st.startTrans(&cell, 0, 0, 2, boot.c_str(), 0, ctx), fd) << text(Errors::take());
    }
    // Answers the new database's number, or 0 when refused. The final 0 before the context asks
    // for no particular number and leaves the choice to the kernel.
    int newDB(const char *name) {
        return st.newDB(unsigned(fd), name, 0, 0, nullptr, nullptr, 1, 0, ctx);
    }
    // A handle record, freed with the fixture.
    fvstHandle *record() {
        // The list owns the record, so a test must not delete it itself. Records for another
        // context are made and deleted by hand, since TearDown passes ctx. EXPECT is used because
        // ASSERT cannot return from a function with a result.
        fvstHandle *h = st.newHandle(ctx);
        EXPECT_NE(h, nullptr);
        records.push_back(h);
        return h;
    }
    // A new partition with its files in the test's directory.
    int newPartition(const std::string &name) {
        // For "east" the files are east.FDDB and east.boot; the directory itself takes the
        // journals. Unused texts are passed empty because the binding refuses a null lock host.
        const std::string sys = dir.file(name + ".FDDB"), bootFile = dir.file(name + ".boot");
        return st.newAP(unsigned(fd), name.c_str(), "", "", sys.c_str(), "", bootFile.c_str(), "",
                        dir.path().c_str(), ctx);
    }

    Entries st;
    fvsttest::TempDir dir;
    std::string boot;
    void *ctx = nullptr;
    // Start, commit and abort all get this same address, so it must live as long as the
    // transaction, which a local in SetUp would not.
    int32_t cell = 0;
    int fd = 0;
    std::vector<fvstHandle *> records;
};

}  // namespace fvststorage

#endif
