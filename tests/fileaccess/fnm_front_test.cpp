// The file-access front end: descriptors and the open-file limit, routing,
// errors, name operations, replication marks, asynchronous I/O and the
// down lists.
#include <errno.h>
#include <fcntl.h>
#include <rpc/rpc.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fileaccess/fnm_file.h"
#include "fileaccess/fnm_local.h"
#include "fnm_fake_fs.h"
#include "fvtest.h"
#include "seams.h"
#include "platform/feh.h"
#include "platform/fos.h"

using fnmtest::CountingFile;
using fnmtest::FakeRemoteFs;
using fnmtest::fakeCalls;
using fnmtest::remoteHost;

namespace {

// Exercises the file-access front end through its public calls and compares the results with the
// files on disk, the session's last error and the descriptor entries. Most tests use local files
// in a temporary directory; those about remote hosts install FakeRemoteFs, which serves the same
// files and records which table was called. The usage settings and probe answers must be set
// before the call they are to steer. Limits, usage settings and the mount table belong to the
// process, so the fixture puts them back after each test.
void writeFile(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

bool fileExists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The descriptor's entry, looked up without refreshing its LRU stamp.
fnmFdEntry *peek(int fd) {
    // Reads the session's table directly. The result is null for an unknown number, and the entry
    // belongs to the table, so a pointer to it must not be used after the descriptor is closed.
    fst_table *table = fnmSessionDataGet()->fdTable;
    void *value = nullptr;
    if (table == nullptr || !fst_lookup(table, (fst_key)(intptr_t)fd, &value)) return nullptr;
    return (fnmFdEntry *)value;
}

// Starts each test with a known limit, a cleared last error and an empty mount table, and undoes
// process-wide settings afterwards. The mtab file it writes lies in the test's own directory, so
// listings of that directory contain it.
class FrontTest : public fvtest::TempDirTest {
protected:
    void SetUp() override {
        fnmProcessInit();
        // An empty mount table: every path of the test is local.
        writeFile(dir.file("mtab"), "");
        fnmSetMountTablePath(dir.file("mtab").c_str());
        fnmInitMaxOpenFiles(fnmDefaultMaxOpenFiles);
        fnmClearLastError();
    }
    void TearDown() override {
        // Descriptors are closed first, while the settings they were opened under still stand.
        fnmCloseAllFDs();
        fnmSetMountTablePath(nullptr);
        fnmInitMaxOpenFiles(fnmDefaultMaxOpenFiles);
        fvSetDIZUsage(fnmDizPreferred);
        fvSetNFS3Usage(fnmNfs3Preferred);
    }
    // Creates or empties a local file and returns its open descriptor. After writing content the
    // position is at the end of it, so a test that wants to read from the start has to seek. A
    // failure is reported but does not stop the calling test.
    int create(const std::string &name, const std::string &content = "") {
        int fd = fnmOpen("", dir.file(name).c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(fd, fnmFirstFd) << fnmGetLastErrorString();
        if (!content.empty()) {
            EXPECT_EQ((int)content.size(), fnmWrite(fd, content.data(), (unsigned)content.size()));
        }
        return fd;
    }
    // Looks at type and code together, because the same number can occur under several kinds of
    // error.
    void expectLastError(fnmErrorType type, int code) {
        fnmError error;
        fnmGetLastError(&error);
        EXPECT_EQ(type, error.type);
        EXPECT_EQ(code, error.code);
    }
};

/* ---- Descriptors and the open-file limit ---------------------------------------------- */

TEST_F(FrontTest, NinthOpenClosesLeastRecentlyUsedAndReopenKeepsPositionAndData) {
    // 8 is also the lowest limit the setting allows, which keeps the number of files needed here
    // small.
    fnmInitMaxOpenFiles(8);
    ASSERT_EQ(8u, fnmMaxOpenFiles());
    int first = create("f0", "abcdef");
    ASSERT_EQ(0, fnmSeek(first, fnmFileOffsetMake(2)));
    // Only element 0 is set here; the loop fills 1 to 7, and the ninth open goes into element 8.
    int fds[9] = {first};
    for (int i = 1; i < 8; ++i) fds[i] = create("f" + std::to_string(i), "x");
    EXPECT_EQ(8u, fnmNumOpenFiles());
    ASSERT_NE(nullptr, peek(first)->info.file);

    fds[8] = create("f8", "y");
    EXPECT_EQ(8u, fnmNumOpenFiles());
    // Descriptor and entry survive; only the file behind them is closed. A null info.file
    // therefore means closed for room, not an invalid descriptor.
    EXPECT_EQ(nullptr, peek(first)->info.file) << "the least recently used file stays open";
    for (int i = 1; i < 9; ++i) EXPECT_NE(nullptr, peek(fds[i])->info.file);

    // The reopen neither creates nor truncates, and the position is kept.
    char buffer[8] = {};
    // The position 2 set before the close has to survive in the entry: reading 2 bytes of "abcdef"
    // from there gives "cd". Reading also reopens the file, which pushes out the next one.
    ASSERT_EQ(2, fnmRead(first, buffer, 2));
    EXPECT_STREQ("cd", buffer);
    EXPECT_NE(nullptr, peek(first)->info.file);
    EXPECT_EQ(nullptr, peek(fds[1])->info.file) << "the next least recently used makes room";
    EXPECT_EQ(8u, fnmNumOpenFiles());
    EXPECT_EQ("abcdef", readFile(dir.file("f0")));
    // create() passed O_CREAT and O_TRUNC too. The stored flags must have lost them, or a reopen
    // would empty the file.
    EXPECT_EQ(O_RDWR, peek(first)->info.flags);
}

TEST_F(FrontTest, EveryFilePinnedMakesTheNextOpenFailWithEmfile) {
    fnmInitMaxOpenFiles(8);
    int fds[8];
    for (int i = 0; i < 8; ++i) {
        fds[i] = create("p" + std::to_string(i));
        // A pinned entry may not be closed to make room. With all eight pinned there is no
        // candidate left.
        peek(fds[i])->info.pinned = 1;
    }
    EXPECT_EQ(-1, fnmOpen("", dir.file("p8").c_str(), O_RDWR | O_CREAT, 0644));
    expectLastError(fnmErrorTypeErrno, EMFILE);
    EXPECT_EQ(EMFILE, errno);
    EXPECT_FALSE(fileExists(dir.file("p8"))) << "the refused open must not reach the disk";
    // One unpinned file is enough room.
    peek(fds[3])->info.pinned = 0;
    int fd = fnmOpen("", dir.file("p8").c_str(), O_RDWR | O_CREAT, 0644);
    EXPECT_GE(fd, fnmFirstFd);
    // The unpinned file is the one that was closed, although others had been used less recently.
    EXPECT_EQ(nullptr, peek(fds[3])->info.file);
}

// The limit stays between 8 and 24. A setting takes the place of the number of files: "100" with 5
// files gives 24, while "10" with 50 files gives 10. Without a setting the number of files is
// clamped in the same way: 3 becomes 8, 12 stays 12 and 50 becomes 24.
TEST_F(FrontTest, OpenFileLimitSetting) {
    struct Case {
        const char *setting;  // "MAX_OPEN_FILES", or null for none
        unsigned files;
        unsigned limit;
    } cases[] = {
        {"3", 50, 8},  {"100", 5, 24},  {"7", 50, 8},      {"8", 50, 8},      {"10", 50, 10},
        {"-1", 5, 24}, {nullptr, 3, 8}, {nullptr, 50, 24}, {nullptr, 24, 24}, {nullptr, 12, 12},
    };
    for (const Case &c : cases) {
        // The guard lasts for one pass of the loop, so no case sees the setting of the one before;
        // a null setting stands for a variable that is not set.
        fvtest::ScopedEnv env("FV_MAX_OPEN_FILES", c.setting);
        EXPECT_EQ(1, fnmInitMaxOpenFiles(c.files));
        EXPECT_EQ(c.limit, fnmMaxOpenFiles())
            << "setting " << (c.setting ? c.setting : "(none)") << ", files " << c.files;
    }
}

TEST_F(FrontTest, DescriptorNumbersStartAt2000AndWrapBackToIt) {
    fnmSessionData *data = fnmSessionDataGet();
    int a = create("a");
    EXPECT_GE(a, fnmFirstFd);
    // The largest int is still handed out, and the next number goes back to the first one instead
    // of overflowing.
    data->nextFd = INT_MAX;
    EXPECT_EQ(INT_MAX, create("b"));
    EXPECT_EQ(fnmFirstFd, data->nextFd);

    // A number still in use is refused, and the file just opened is closed.
    data->nextFd = a;
    // The count is taken before the refused open, so that an equal count afterwards shows that no
    // open file was left behind without a descriptor.
    unsigned open = fnmNumOpenFiles();
    EXPECT_EQ(-1, fnmOpen("", dir.file("c").c_str(), O_RDWR | O_CREAT, 0644));
    expectLastError(fnmErrorTypeErrno, EMFILE);
    EXPECT_EQ(open, fnmNumOpenFiles());
}

// Refusals decided from the arguments, before a file is opened: a null or empty path gives ENOENT,
// and the read-only host name gives EACCES for any access that includes writing. The missing file
// at the end fails in the open itself.
TEST_F(FrontTest, OpenRefusals) {
    EXPECT_EQ(-1, fnmOpen("", nullptr, O_RDONLY, 0));
    expectLastError(fnmErrorTypeErrno, ENOENT);
    EXPECT_EQ(-1, fnmOpen("", "", O_RDONLY, 0));
    expectLastError(fnmErrorTypeErrno, ENOENT);

    writeFile(dir.file("ro"), "data");
    for (int access : {O_WRONLY, O_RDWR}) {
        EXPECT_EQ(-1, fnmOpen("fv_qt_local_read", dir.file("ro").c_str(), access, 0));
        expectLastError(fnmErrorTypeErrno, EACCES);
    }
    int fd = fnmOpen("fv_qt_local_read", dir.file("ro").c_str(), O_RDONLY, 0);
    EXPECT_GE(fd, fnmFirstFd);
    // The special host name is kept in the entry as it was given.
    EXPECT_EQ("fv_qt_local_read", std::string(peek(fd)->info.host));
    // The comparison is exact: another case is an ordinary local host.
    EXPECT_GE(fnmOpen("FV_QT_LOCAL_READ", dir.file("ro").c_str(), O_RDWR, 0), fnmFirstFd);

    EXPECT_EQ(-1, fnmOpen("", dir.file("missing").c_str(), O_RDONLY, 0));
    expectLastError(fnmErrorTypeErrno, ENOENT);
}

// Calls on a number that has no entry. 1999 lies just below the first number handed out, 4242 is
// merely not in use.
TEST_F(FrontTest, UnknownDescriptorIsEbadf) {
    char buffer[4];
    fnmFileOffset size;
    unsigned mode;
    EXPECT_EQ(-1, fnmRead(1999, buffer, 4));
    expectLastError(fnmErrorTypeErrno, EBADF);
    EXPECT_EQ(-1, fnmSeekWrite(4242, fnmFileOffsetMake(0), buffer, 4));
    EXPECT_EQ(-1, fnmSync(4242));
    EXPECT_EQ(-1, fnmSyncNeeded(4242));
    EXPECT_EQ(-1, fnmGetSize(4242, &size));
    // size was not initialised, so the zeros must come from the failed call: outputs are cleared
    // even when the answer is -1. The same holds for mode below.
    EXPECT_EQ(0u, size.high + size.low);
    EXPECT_EQ(-1, fnmGetMode(4242, &mode));
    EXPECT_EQ(0u, mode);
    EXPECT_EQ(-1, fnmClose(4242));
    expectLastError(fnmErrorTypeErrno, EBADF);

    int fd = create("gone");
    EXPECT_EQ(0, fnmClose(fd));
    // Closing removes the entry, so a second close meets an unknown number.
    EXPECT_EQ(-1, fnmClose(fd));
}

TEST_F(FrontTest, ReadWriteSizeModeTruncateThroughDescriptors) {
    int fd = create("rw");
    // The file is empty, so a write at 10 leaves a gap of ten bytes in front. 5 bytes end at 15
    // and the next 3 at 18, which is the size expected below.
    ASSERT_EQ(5, fnmSeekWrite(fd, fnmFileOffsetMake(10), "hello", 5));
    EXPECT_EQ(1, fnmSyncNeeded(fd));
    ASSERT_EQ(3, fnmWrite(fd, "abc", 3));  // at 15, after the last write
    fnmFileOffset size;
    ASSERT_EQ(0, fnmGetSize(fd, &size));
    EXPECT_EQ(0u, size.high);
    EXPECT_EQ(18u, size.low);
    unsigned mode = 0;
    ASSERT_EQ(0, fnmGetMode(fd, &mode));
    EXPECT_TRUE(S_ISREG(mode));
    char buffer[32] = {};
    // 32 bytes are asked for, but only 18 - 10 = 8 are there: a short read returns the number of
    // bytes read and is no error.
    EXPECT_EQ(8, fnmSeekRead(fd, fnmFileOffsetMake(10), buffer, sizeof buffer));
    EXPECT_STREQ("helloabc", buffer);
    EXPECT_EQ(0, fnmRead(fd, buffer, 4)) << "the position is at the end after the read";
    // Cuts the file within the written text, leaving the ten bytes of the gap and two more.
    ASSERT_EQ(0, fnmTruncate(fd, fnmFileOffsetMake(12)));
    ASSERT_EQ(0, fnmGetSize(fd, &size));
    EXPECT_EQ(12u, size.low);
    EXPECT_EQ(0, fnmSync(fd));
    EXPECT_EQ(0, fnmSyncNeeded(fd));
}

// 0xFFFFFFF0 + 0x20 is 0x100000010, so the low word wraps to 0x10 and the high word takes the
// carry. Adding 0 afterwards must not carry a second time.
TEST_F(FrontTest, OffsetAddCarriesIntoTheHighWord) {
    fnmFileOffset offset = {0, 0xFFFFFFF0u};
    fnmFileOffset_add32(&offset, 0x20);
    EXPECT_EQ(1u, offset.high);
    EXPECT_EQ(0x10u, offset.low);
    fnmFileOffset_add32(&offset, 0);
    EXPECT_EQ(1u, offset.high);
}

TEST_F(FrontTest, SyncCallsTheFileOnlyAfterAWrite) {
    FakeRemoteFs fake;
    // Sends the remote host's files to the fake data server table, whose files are CountingFile
    // objects; only there can the syncs be counted.
    fvSetDIZUsage(fnmDizOnly);
    writeFile(dir.file("s"), "");
    int fd = fnmOpen(remoteHost, dir.file("s").c_str(), O_RDWR, 0);
    ASSERT_GE(fd, fnmFirstFd);
    EXPECT_EQ(0, fnmSync(fd));
    // The descriptor has written nothing, so sync answers success without calling the file.
    EXPECT_EQ(0, CountingFile::syncs);
    ASSERT_EQ(1, fnmWrite(fd, "z", 1));
    EXPECT_EQ(0, fnmSync(fd));
    EXPECT_EQ(1, CountingFile::syncs);
    EXPECT_EQ(0, fnmSync(fd));
    EXPECT_EQ(1, CountingFile::syncs);
}

// A failed sync made nothing durable: the file stays to be synced, and the
// next sync reaches it (and fails again while the file's syncs fail)
// instead of answering success for writes that never reached the disk.
TEST_F(FrontTest, AFailedSyncLeavesTheFileToSyncAgain) {
    FakeRemoteFs fake;
    fvSetDIZUsage(fnmDizOnly);
    writeFile(dir.file("f"), "");
    int fd = fnmOpen(remoteHost, dir.file("f").c_str(), O_RDWR, 0);
    ASSERT_GE(fd, fnmFirstFd);
    ASSERT_EQ(1, fnmWrite(fd, "z", 1));
    CountingFile::failSyncs = true;
    EXPECT_EQ(-1, fnmSync(fd));
    // The mark that a sync is needed must outlast the failure; the second sync below relies on it
    // to reach the file at all.
    EXPECT_EQ(1, fnmSyncNeeded(fd));
    EXPECT_EQ(-1, fnmSync(fd));
    EXPECT_EQ(2, CountingFile::syncs);
    CountingFile::failSyncs = false;
    EXPECT_EQ(0, fnmSync(fd));
    // Two failed syncs and one that worked. The sync after this one finds the mark cleared and
    // leaves the counter at 3.
    EXPECT_EQ(3, CountingFile::syncs);
    EXPECT_EQ(0, fnmSyncNeeded(fd));
    EXPECT_EQ(0, fnmSync(fd));
    EXPECT_EQ(3, CountingFile::syncs);
    EXPECT_EQ(0, fnmClose(fd));
}

// A truncation, by fnmTruncate or by an open with O_TRUNC, changes the file
// like a write: the next sync must reach the file, or the truncation may
// be undone by a power loss long after it was reported done.
TEST_F(FrontTest, SyncCallsTheFileAfterATruncation) {
    FakeRemoteFs fake;
    fvSetDIZUsage(fnmDizOnly);
    writeFile(dir.file("t"), "0123456789");
    int fd = fnmOpen(remoteHost, dir.file("t").c_str(), O_RDWR, 0);
    ASSERT_GE(fd, fnmFirstFd);
    ASSERT_EQ(0, fnmTruncate(fd, fnmFileOffsetMake(4)));
    // Nothing was written through this descriptor, so the mark can only come from the truncation.
    EXPECT_EQ(1, fnmSyncNeeded(fd));
    EXPECT_EQ(0, fnmSync(fd));
    EXPECT_EQ(1, CountingFile::syncs);
    EXPECT_EQ(0, fnmSync(fd));
    EXPECT_EQ(1, CountingFile::syncs) << "nothing changed since the last sync";
    EXPECT_EQ(0, fnmClose(fd));

    fd = fnmOpen(remoteHost, dir.file("t").c_str(), O_RDWR | O_TRUNC, 0);
    ASSERT_GE(fd, fnmFirstFd);
    // Here the open itself changed the file, so the new descriptor starts with the mark set
    // although no other call was made on it.
    EXPECT_EQ(1, fnmSyncNeeded(fd));
    EXPECT_EQ(0, fnmSync(fd));
    EXPECT_EQ(2, CountingFile::syncs);
    EXPECT_EQ(0, fnmClose(fd));

    fd = fnmOpen(remoteHost, dir.file("t").c_str(), O_RDWR, 0);
    ASSERT_GE(fd, fnmFirstFd);
    EXPECT_EQ(0, fnmSyncNeeded(fd)) << "an open without O_TRUNC changes nothing";
    EXPECT_EQ(0, fnmClose(fd));
}

TEST_F(FrontTest, CloseAllClosesEveryDescriptor) {
    // 30 descriptors are more than the limit allows to be open at once, so some entries have no
    // open file when everything is closed.
    for (int i = 0; i < 30; ++i) create("c" + std::to_string(i));
    EXPECT_EQ(fnmMaxOpenFiles(), fnmNumOpenFiles());
    fnmCloseAllFDs();
    EXPECT_EQ(0u, fnmNumOpenFiles());
    // The table must be empty as well: the open count alone would miss the entries whose file was
    // already closed to make room.
    EXPECT_EQ(0, fnmSessionDataGet()->fdTable->num_entries);
}

/* ---- Routing ------------------------------------------------------------------------ */

TEST_F(FrontTest, RoutingByUsageAndProbes) {
    FakeRemoteFs fake;
    writeFile(dir.file("r"), "");
    struct Case {
        bool local;
        int dizUsage;
        int nfs3Usage;
        bool dizRunning;
        bool nfs3Running;
        const char *table;  // "local" when no fake was called
    } cases[] = {
        {true, fnmDizPreferred, fnmNfs3Preferred, true, true, "local"},
        {true, fnmDizOnly, fnmNfs3Preferred, true, true, "local"},
        {true, fnmDizLocalAndRemote, fnmNoNfs3, false, false, "diz"},
        {false, fnmDizOnly, fnmNoNfs3, false, false, "diz"},
        {false, fnmDizLocalAndRemote, fnmNoNfs3, false, false, "diz"},
        {false, fnmDizPreferred, fnmNoNfs3, true, false, "diz"},
        {false, fnmDizPreferred, fnmNfs3Preferred, false, true, "nfs3"},
        {false, fnmDizPreferred, fnmNfs3Preferred, false, false, "nfs2"},
        {false, fnmNoDiz, fnmNfs3Preferred, true, true, "nfs3"},
        {false, fnmNoDiz, fnmNfs3Only, false, false, "nfs3"},
        {false, fnmNoDiz, fnmNoNfs3, true, true, "nfs2"},
        {false, 9, 7, true, true, "nfs2"},
        {false, 9, fnmNfs3Only, true, false, "nfs3"},
    };
    for (const Case &c : cases) {
        fvSetDIZUsage(c.dizUsage);
        fvSetNFS3Usage(c.nfs3Usage);
        FakeRemoteFs::dizRunning = c.dizRunning;
        FakeRemoteFs::nfs3Running = c.nfs3Running;
        fakeCalls().clear();
        // The existence test needs no descriptor, so no open file carries over from case to case.
        // The file is really there, so each table gives the same answer and only the recorded
        // table differs.
        int code = fnmPathExists(c.local ? "" : remoteHost, dir.file("r").c_str());
        EXPECT_EQ(fnmExistsFile, code);
        // The local table is not replaced by the fake, so an empty call list is how a local route
        // shows itself.
        std::string table = fakeCalls().empty() ? "local" : fakeCalls().back().table;
        EXPECT_EQ(c.table, table) << "local " << c.local << " diz " << c.dizUsage << " nfs3 "
                                  << c.nfs3Usage << " probes " << c.dizRunning << c.nfs3Running;
    }
}

TEST_F(FrontTest, ReplicatedFilesGoToTheDataServer) {
    writeFile(dir.file("repl"), "");
    // Without a data server on the host the open fails with the data
    // server's error: the file is never opened locally.
    EXPECT_EQ(-1, fnmReplOpen("", dir.file("repl").c_str(), O_RDWR, 0, 3, nullptr));
    fnmError refused;
    fnmGetLastError(&refused);
    EXPECT_EQ(fnmErrorTypeDiz, refused.type);
    // Only the first 49 characters, up to the word "host", are compared, because what follows them
    // depends on the machine.
    EXPECT_EQ(0, strncmp(refused.text, "Can not connect to Ferravantis DIZ server on host", 49))
        << refused.text;

    FakeRemoteFs fake;
    fvpViewId view;
    fvpInitId(&view);
    int fd = fnmReplOpen("", dir.file("repl").c_str(), O_RDWR, 0, 3, &view);
    ASSERT_GE(fd, fnmFirstFd);
    ASSERT_EQ(1u, fakeCalls().size());
    EXPECT_EQ("diz", fakeCalls()[0].table);
    EXPECT_EQ(3u, fakeCalls()[0].partition);
    // The entry holds the caller's pointer and not a copy, so the view has to live as long as the
    // descriptor uses it.
    EXPECT_EQ(&view, peek(fd)->info.view);
    EXPECT_EQ(&Diz, peek(fd)->info.fileSystem);
}

TEST_F(FrontTest, FailedNfs2OpenWithRpcErrorForgetsTheHostsProbeAnswers) {
    FakeRemoteFs fake;
    FakeRemoteFs::failOpensOf = "nfs2";
    fnmSessionData *data = fnmSessionDataGet();
    // The session gets two tables of the test's own, so that their contents are known exactly. The
    // session's own tables are remembered and put back at the end.
    fst_table *dizCache = fst_init_table(fst_strcmp, fst_strhash);
    fst_table *nfs3Cache = fst_init_table(fst_strcmp, fst_strhash);
    fst_table *savedDiz = data->dizProbeCache;
    fst_table *savedNfs3 = data->nfs3ProbeCache;
    data->dizProbeCache = dizCache;
    data->nfs3ProbeCache = nfs3Cache;
    fst_insert(dizCache, (fst_key)fv_strdup(remoteHost), nullptr);
    int *answer = (int *)fosMalloc(sizeof(int));
    *answer = 0;
    fst_insert(nfs3Cache, (fst_key)fv_strdup(remoteHost), answer);
    // A second host shows that only the failing host's answers are dropped and the rest of the
    // cache is kept.
    fst_insert(dizCache, (fst_key)fv_strdup("other"), nullptr);

    // The path need not exist: the fake refuses the open before it touches the disk.
    EXPECT_EQ(-1, fnmOpen(remoteHost, "/export/f", O_RDONLY, 0));
    expectLastError(fnmErrorTypeRpc, 10005);
    void *value;
    EXPECT_EQ(0, fst_lookup(dizCache, (fst_key)remoteHost, &value));
    EXPECT_EQ(0, fst_lookup(nfs3Cache, (fst_key)remoteHost, &value));
    EXPECT_EQ(1, fst_lookup(dizCache, (fst_key) "other", &value));

    // A failure of another kind keeps the answers.
    fst_insert(dizCache, (fst_key)fv_strdup(remoteHost), nullptr);
    FakeRemoteFs::failOpensOf.clear();
    EXPECT_EQ(-1, fnmOpen(remoteHost, dir.file("missing").c_str(), O_RDONLY, 0));
    expectLastError(fnmErrorTypeErrno, ENOENT);
    EXPECT_EQ(1, fst_lookup(dizCache, (fst_key)remoteHost, &value));

    // The session's pointers are restored before the tables are freed, so the session does not
    // point to freed tables.
    data->dizProbeCache = savedDiz;
    data->nfs3ProbeCache = savedNfs3;
    fst_free_table_2(dizCache);
    fst_free_table_2(nfs3Cache);
}

// The usage variables, once read, block the setters for the rest of the process, so each case runs
// in a child of its own and leaves the other tests alone.
TEST(FrontUsage, EnvironmentWinsOverTheSetters) {
    fnmProcessInit();
    struct Case {
        const char *diz;
        const char *nfs3;
        const char *expected;
    } cases[] = {
        {"DIZOnly", nullptr, "diz"},
        {"NoDIZ", "NFS3Only", "nfs3"},
        {"NoDIZ", "NoNFS3", "nfs2"},
        // An unknown word keeps the value, yet the setter stays blocked.
        {"dizonly", "NoNFS3", "nfs2"},
    };
    for (const Case &c : cases) {
        fvtest::ChildResult child = fvtest::runInChild([&] {
            FakeRemoteFs fake;
            fvtest::ScopedEnv diz("FV_DIZ_USAGE", c.diz);
            fvtest::ScopedEnv nfs3("FV_NFS3_USAGE", c.nfs3);
            // The variables have to be in place before these two calls read them, and the setters
            // come after, so that they would win if they were not blocked.
            fnmInitDizUsage();
            fnmInitNfs3Usage();
            // If this setter took effect, the route would be "diz" in all four cases. The three
            // that expect NFS therefore show that it was ignored.
            fvSetDIZUsage(fnmDizLocalAndRemote);
            // Without FV_NFS3_USAGE this setter would not be blocked, so it is tried only where
            // the variable is set.
            if (c.nfs3 != nullptr) fvSetNFS3Usage(fnmNfs3Only);
            fnmPathExists(remoteHost, "/");
            // The child's standard output is the way the result gets back to the parent, which
            // compares it with the expected table name.
            printf("%s", fakeCalls().empty() ? "none" : fakeCalls().back().table.c_str());
        });
        ASSERT_TRUE(child.exited) << child.err;
        EXPECT_EQ(0, child.exitStatus) << child.err;
        EXPECT_EQ(c.expected, child.out) << c.diz << " / " << (c.nfs3 ? c.nfs3 : "(none)");
    }
}

/* ---- Errors ------------------------------------------------------------------------- */

TEST_F(FrontTest, ErrorTextsByKind) {
    struct Case {
        int type;
        int code;
        const char *text;
        std::string expected;
    } cases[] = {
        {fnmErrorTypeNM, 16711, nullptr, "Simulated communication failure"},
        {fnmErrorTypeNM, 16700, nullptr, "Quorum view error: too old"},
        {fnmErrorTypeNM, 16712, nullptr, "Invalid DIZ request"},
        {fnmErrorTypeNM, 16699, nullptr, "unknown NM error"},
        {fnmErrorTypeNfs, 9999, nullptr, "NFS error 9999"},
        {fnmErrorTypeNfs, 13, nullptr,
         "NFS cannot access (could be due to permissions or a symbolic link)"},
        {fnmErrorTypeNfs, 10008, nullptr, "NFS server I/O Error:  server busy"},
        {fnmErrorTypeNone, 0, nullptr, "no error"},
        {fnmErrorTypeNone, 5, nullptr, "no error type, error=5"},
        {7, 3, nullptr, "unknown error type, error=3"},
        {fnmErrorTypeErrno, ENOENT, "errno type", strerror(ENOENT)},
        {fnmErrorTypeErrno, 99999, nullptr, "unknown errno value"},
        {fnmErrorTypeDiz, 16706, nullptr, "Server temporarily unavailable: being resynced"},
        {fnmErrorTypeDiz, EACCES, "", strerror(EACCES)},
        {fnmErrorTypeDiz, 5, "the server's own words", "the server's own words"},
        {fnmErrorTypeDiz, 99999, nullptr, "DIZ error 99999"},
        {fnmErrorTypeRpc, 10000 + RPC_TIMEDOUT, nullptr, clnt_sperrno(RPC_TIMEDOUT)},
        {fnmErrorTypeRpc, 5, nullptr, "unknown RPC error"},
        {fnmErrorTypeRpc, 10999, nullptr, "unknown RPC error"},
    };
    for (const Case &c : cases) {
        // Set to 0 so that the value seen afterwards must have been put there by fnmSetLastError.
        errno = 0;
        fnmSetLastError(c.code, (fnmErrorType)c.type, c.text);
        EXPECT_EQ(c.code, errno);
        EXPECT_EQ(c.expected, fnmGetLastErrorString()) << "kind " << c.type << " code " << c.code;
        EXPECT_EQ(c.code, fnmGetLastErrorCode());
        EXPECT_EQ(c.expected, fnmFileGetErrorString());
    }
}

// The setters for one kind fill in the type and also set errno. Copying a whole fnmError record
// into the last error leaves errno alone, which lets a saved error be put back without disturbing
// it.
TEST_F(FrontTest, SettersByKindSetErrnoAndRecordCopiesDoNot) {
    struct Case {
        void (*set)(int);
        fnmErrorType type;
        int code;
        const char *text;
    } cases[] = {
        {fnmSetLastErrorErrno, fnmErrorTypeErrno, EPERM, "errno type"},
        {fnmSetLastErrorNet, fnmErrorTypeErrno, ECONNREFUSED, ""},
        {fnmSetLastErrorNFS, fnmErrorTypeNfs, 70, ""},
        {fnmSetLastErrorNM, fnmErrorTypeNM, 16711, ""},
        {fnmSetLastErrorRpc, fnmErrorTypeRpc, 10013, ""},
    };
    for (const Case &c : cases) {
        errno = 0;
        c.set(c.code);
        EXPECT_EQ(c.code, errno);
        fnmError error;
        fnmGetLastError(&error);
        EXPECT_EQ(c.type, error.type);
        EXPECT_EQ(c.code, error.code);
        EXPECT_STREQ(c.text, error.text);
    }
    fnmSetLastErrorDiz(42, "busy");
    EXPECT_EQ(42, errno);
    EXPECT_STREQ("busy", fnmGetLastErrorString());

    fnmError record = {fnmErrorTypeNM, 16703, ""};
    errno = 0;
    fnmSetLastError(record);
    EXPECT_EQ(0, errno);
    EXPECT_EQ(16703, fnmGetLastErrorCode());

    // A text that is too long is cut and not refused: of 400 characters 255 are kept.
    std::string longText(400, 'w');
    fnmSetLastErrorDiz(1, longText.c_str());
    EXPECT_EQ(255u, strlen(fnmGetLastErrorString()));

    fnmClearLastError();
    fnmGetLastError(record);
    EXPECT_EQ(fnmErrorTypeNone, record.type);
    EXPECT_EQ(0, record.code);
    EXPECT_STREQ("", record.text);
    // Null records are accepted and answered with null.
    EXPECT_EQ(nullptr, fnmErrorString(nullptr));
    EXPECT_EQ(nullptr, fnmErrorClear(nullptr));
}

// A bare number has no kind, so fnmStrError has to find one. When the last error has the same code
// its text is used: 2 was set as an NFS error and gives that text. Otherwise the number is tried
// against the known codes, and 99999 ends as an error without a type.
TEST_F(FrontTest, StrErrorOfABareNumber) {
    fnmSetLastErrorNFS(2);
    EXPECT_STREQ("Quorum view error: file does not exist", fnmStrError(16703));
    EXPECT_STREQ("No such file or directory", fnmStrError(2)) << "the last error's own text";
    EXPECT_EQ(2, fnmGetLastErrorCode()) << "the last error is not changed";
    EXPECT_EQ(std::string(clnt_sperrno(RPC_UNKNOWNHOST)), fnmStrError(10000 + RPC_UNKNOWNHOST));
    EXPECT_EQ(std::string(strerror(EACCES)), fnmStrError(EACCES));
    EXPECT_STREQ("no error type, error=99999", fnmStrError(99999));
    fnmSetLastErrorNM(16711);
    EXPECT_STREQ("Simulated communication failure", fnmStrError(16711));
}

TEST_F(FrontTest, FirstWriteErrorIsKept) {
    // Used without opening a file, because recording errors needs none.
    fnmFileUnix file;
    file.setWriteError(fnmErrorTypeErrno, ENOSPC, nullptr);
    fnmError second = {fnmErrorTypeNM, 16708, ""};
    // The second error replaces the last one but not the first, so the original cause of a series
    // of failed writes stays readable until clear().
    file.setWriteError(second);
    fnmError first, last;
    file.getFirstWriteError(first);
    file.getLastError(last);
    EXPECT_EQ(ENOSPC, first.code);
    EXPECT_EQ(16708, last.code);
    EXPECT_EQ(16708, fnmGetLastErrorCode());
    file.clear();
    file.getFirstWriteError(first);
    EXPECT_EQ(0, first.code);

    // The same through real writes: a read-only descriptor, then an offset
    // beyond any file.
    writeFile(dir.file("w"), "w");
    int fd = fnmOpen("", dir.file("w").c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, fnmFirstFd);
    EXPECT_EQ(-1, fnmWrite(fd, "x", 1));
    expectLastError(fnmErrorTypeErrno, EBADF);
    // With the high word all ones the offset is beyond what a signed 64-bit file offset can hold,
    // so it is refused with an error of the NM kind, while the first write error remains EBADF.
    EXPECT_EQ(-1, fnmSeekWrite(fd, fnmFileOffset{0xFFFFFFFFu, 0}, "x", 1));
    expectLastError(fnmErrorTypeNM, 16709);
    peek(fd)->info.file->getFirstWriteError(first);
    EXPECT_EQ(fnmErrorTypeErrno, first.type);
    EXPECT_EQ(EBADF, first.code);
}

/* ---- Names ---------------------------------------------------------------------------- */

TEST_F(FrontTest, RenameOnOneFileSystemIsARename) {
    writeFile(dir.file("old"), "content");
    EXPECT_EQ(0, fnmRename("", dir.file("old").c_str(), "", dir.file("new").c_str()));
    EXPECT_FALSE(fileExists(dir.file("old")));
    EXPECT_EQ("content", readFile(dir.file("new")));
    // An empty source path and a null destination path are both refused with ENOENT.
    EXPECT_EQ(-1, fnmRename("", "", "", dir.file("x").c_str()));
    expectLastError(fnmErrorTypeErrno, ENOENT);
    EXPECT_EQ(-1, fnmRename("", dir.file("new").c_str(), "", nullptr));
    expectLastError(fnmErrorTypeErrno, ENOENT);
}

namespace {

// Answers as the system does when source and destination lie on different devices, so the copying
// path can be tested within one directory.
int renameCrossDevice(const char *, const char *, const char *) {
    fnmSetLastErrorErrno(EXDEV);
    return -1;
}

// Keeps LocalFs's rename answering EXDEV for its lifetime.
struct CrossDeviceRename {
    CrossDeviceRename() : guard(fnmFsLocal, withCrossDeviceRename()) {}
    static fnmFileAccessFunctions withCrossDeviceRename() {
        fnmFileAccessFunctions ops = LocalFs;
        ops.rename = renameCrossDevice;
        return ops;
    }
    fvtest::ScopedFileSystem guard;
};

// Stepping by 7 through 26 letters visits all of them before repeating, since 7 and 26 have no
// common factor: a, h, o, v, c and so on. The pattern repeats every 26 bytes, so a block of a
// power of two in length that lands in the wrong place changes the text.
std::string pattern(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = (char)('a' + (i * 7) % 26);
    return s;
}

}  // namespace

TEST_F(FrontTest, RenameAfterExdevCopiesKeepsModeAndRemovesSource) {
    CrossDeviceRename exdev;
    std::string content = pattern(20000);  // three blocks of the copy
    writeFile(dir.file("src"), content);
    ASSERT_EQ(0, chmod(dir.file("src").c_str(), 0604));
    writeFile(dir.file("dst"), "an older, longer destination file to be replaced in full");
    // Fixes the mask for the call, so that the expected mode does not depend on the mask the test
    // was started with: a mask of 077 could turn 0604 into 0600. It is restored before the ASSERT,
    // which may leave the function.
    mode_t saved = umask(022);
    int result = fnmRename("", dir.file("src").c_str(), "", dir.file("dst").c_str());
    umask(saved);
    ASSERT_EQ(0, result) << fnmGetLastErrorString();
    EXPECT_FALSE(fileExists(dir.file("src")));
    EXPECT_EQ(content, readFile(dir.file("dst")));
    struct stat st;
    ASSERT_EQ(0, stat(dir.file("dst").c_str(), &st));
    EXPECT_EQ(0604u, st.st_mode & 07777);
    // The copy opens both files itself and has to close them again.
    EXPECT_EQ(0u, fnmNumOpenFiles());
}

TEST_F(FrontTest, RenameAcrossHostsCopiesAndRemovesSource) {
    FakeRemoteFs fake;
    // With the data server and NFS version 3 both switched off, the remote host is served by the
    // nfs2 table, which the loop below expects.
    fvSetDIZUsage(fnmNoDiz);
    fvSetNFS3Usage(fnmNoNfs3);
    std::string content = pattern(9000);
    writeFile(dir.file("here"), content);
    ASSERT_EQ(0, chmod(dir.file("here").c_str(), 0640));
    ASSERT_EQ(0, fnmRename("", dir.file("here").c_str(), remoteHost, dir.file("there").c_str()))
        << fnmGetLastErrorString();
    EXPECT_FALSE(fileExists(dir.file("here")));
    EXPECT_EQ(content, readFile(dir.file("there")));
    struct stat st;
    ASSERT_EQ(0, stat(dir.file("there").c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
    // The destination was created through the remote table with the copy
    // flags and the source's mode; no rename was tried across hosts.
    bool created = false;
    // Without this flag the loop would also pass if no open had been recorded at all.
    for (const auto &call : fakeCalls()) {
        EXPECT_NE("rename", call.op);
        if (call.op == "open") {
            EXPECT_EQ("nfs2", call.table);
            EXPECT_EQ(0x4000241, call.flags);
            EXPECT_EQ(0640u, call.mode & 07777);
            created = true;
        }
    }
    EXPECT_TRUE(created);
}

// The source may be removed only after the copy is complete. Two failures are tried: one when the
// destination is opened, one when it is written.
TEST_F(FrontTest, FailedCopyLeavesTheSourceInPlace) {
    CrossDeviceRename exdev;
    writeFile(dir.file("keep"), "precious");
    // The destination's directory does not exist.
    EXPECT_EQ(-1, fnmRename("", dir.file("keep").c_str(), "", dir.file("no/dir/f").c_str()));
    expectLastError(fnmErrorTypeErrno, ENOENT);
    EXPECT_EQ("precious", readFile(dir.file("keep")));

    // The destination fails its writes half-way.
    FakeRemoteFs fake;
    fvSetDIZUsage(fnmDizOnly);
    // Set after the fake is built and cleared by its destructor. It affects the destination only,
    // because the source is read through the local table.
    CountingFile::failWrites = true;
    EXPECT_EQ(-1, fnmRename("", dir.file("keep").c_str(), remoteHost, dir.file("far").c_str()));
    expectLastError(fnmErrorTypeErrno, EIO);
    EXPECT_EQ("precious", readFile(dir.file("keep")));
    // The failed copies must not leave their files open.
    EXPECT_EQ(0u, fnmNumOpenFiles());
}

// The rename that must not copy: on one file system it renames; across
// devices or hosts it fails with EXDEV and leaves both files as they were.
TEST_F(FrontTest, RenameInPlaceNeverCopies) {
    writeFile(dir.file("a"), "first");
    ASSERT_EQ(0, fnmRenameInPlace("", dir.file("a").c_str(), "", dir.file("b").c_str()));
    EXPECT_FALSE(fileExists(dir.file("a")));
    EXPECT_EQ("first", readFile(dir.file("b")));

    writeFile(dir.file("dst"), "destination");
    {
        // The block ends the forced EXDEV before the next part, so the second refusal comes from
        // the two hosts being different and not from the replaced rename.
        CrossDeviceRename exdev;
        EXPECT_EQ(-1, fnmRenameInPlace("", dir.file("b").c_str(), "", dir.file("dst").c_str()));
        expectLastError(fnmErrorTypeErrno, EXDEV);
    }
    FakeRemoteFs fake;
    fvSetDIZUsage(fnmNoDiz);
    fvSetNFS3Usage(fnmNoNfs3);
    EXPECT_EQ(-1, fnmRenameInPlace("", dir.file("b").c_str(), remoteHost, dir.file("dst").c_str()));
    expectLastError(fnmErrorTypeErrno, EXDEV);
    // The refusal across hosts is decided before a remote table is called, so nothing on the other
    // host could have changed.
    EXPECT_TRUE(fakeCalls().empty());
    EXPECT_EQ("first", readFile(dir.file("b")));
    EXPECT_EQ("destination", readFile(dir.file("dst")));
}

// A copy that opened its destination first would empty the very file it is about to read, so
// identical names have to be caught before that.
TEST_F(FrontTest, CopyOntoItselfIsRefusedAndKeepsTheFile) {
    writeFile(dir.file("self"), "data");
    EXPECT_EQ(-1, fnmCopy("", dir.file("self").c_str(), "", dir.file("self").c_str()));
    expectLastError(fnmErrorTypeErrno, EINVAL);
    EXPECT_EQ("data", readFile(dir.file("self")));
}

// fnmExists has three answers: 1 for there, 2 for not there and 0 when the question could not be
// answered, as for a path below a plain file. fnmPathExists tells files from directories.
TEST_F(FrontTest, ExistenceTests) {
    writeFile(dir.file("f"), "");
    EXPECT_EQ(2, fnmExists("", dir.file("none").c_str()));
    expectLastError(fnmErrorTypeErrno, ENOENT);
    EXPECT_EQ(1, fnmExists("", dir.file("f").c_str()));
    EXPECT_EQ(1, fnmExists("", dir.path().c_str()));
    EXPECT_EQ(fnmExistsDirectory, fnmPathExists("", dir.path().c_str()));
    EXPECT_EQ(fnmExistsFile, fnmPathExists("", dir.file("f").c_str()));
    EXPECT_EQ(0, fnmPathExists("", ""));
    expectLastError(fnmErrorTypeErrno, ENOENT);
    EXPECT_EQ(0, fnmExists("", dir.file("f/below").c_str()));
    expectLastError(fnmErrorTypeErrno, ENOTDIR);

    // A last error is planted first, because fnmIsDirectory has to leave it alone, even for a name
    // that does not exist.
    fnmSetLastErrorNM(16702);
    EXPECT_EQ(1, fnmIsDirectory("", dir.path().c_str()));
    EXPECT_EQ(0, fnmIsDirectory("", dir.file("f").c_str()));
    EXPECT_EQ(0, fnmIsDirectory("", dir.file("none").c_str()));
    expectLastError(fnmErrorTypeNM, 16702);
}

// A name's durability: the directory that holds the path is synced
// through the table that serves the path's host; a table without the
// operation has nothing to sync.
TEST_F(FrontTest, DirectorySyncGoesToTheDirectoryOfThePathThroughItsTable) {
    // The file itself need not exist; only its directory is opened and synced. In the next call
    // the directory is missing, and that is an error.
    EXPECT_EQ(0, fnmSyncDirectoryOf("", dir.file("not-yet-made").c_str()))
        << fnmGetLastErrorString();
    EXPECT_EQ(-1, fnmSyncDirectoryOf("", dir.file("none/f").c_str()));
    expectLastError(fnmErrorTypeErrno, ENOENT);
    EXPECT_EQ(-1, fnmSyncDirectoryOf("", ""));
    expectLastError(fnmErrorTypeErrno, ENOENT);
    {
        FakeRemoteFs fake;
        fvSetDIZUsage(fnmNoDiz);
        fvSetNFS3Usage(fnmNoNfs3);
        // The fake passes the sync on to the local disk, so the directory has to be there.
        ASSERT_EQ(0, mkdir(dir.file("sub").c_str(), 0700));
        struct Case {
            std::string path, directory;
        };
        // The last part of the path is taken off: ".../sub/f" gives ".../sub". For "/f" that would
        // leave nothing, so the root has to come out as "/" and not as an empty name.
        for (const Case &c : {Case{dir.file("sub/f"), dir.file("sub")}, Case{"/f", "/"}}) {
            fakeCalls().clear();
            EXPECT_EQ(0, fnmSyncDirectoryOf(remoteHost, c.path.c_str())) << c.path;
            ASSERT_EQ(1u, fakeCalls().size()) << c.path;
            EXPECT_EQ("nfs2", fakeCalls()[0].table);
            EXPECT_EQ("syncDir", fakeCalls()[0].op);
            EXPECT_EQ(c.directory, fakeCalls()[0].path);
        }
    }
    fnmFileAccessFunctions withoutSync = LocalFs;
    withoutSync.syncDir = nullptr;
    fvtest::ScopedFileSystem local(fnmFsLocal, withoutSync);
    // The same path failed above because its directory is missing. With a null syncDir the
    // directory is not looked at, and the answer is success.
    EXPECT_EQ(0, fnmSyncDirectoryOf("", dir.file("none/f").c_str()));
}

TEST_F(FrontTest, RemoveAndListings) {
    writeFile(dir.file("one"), "");
    writeFile(dir.file("two"), "");
    fnmReadDirBase *listing = fnmOpenDir("", dir.path().c_str());
    ASSERT_NE(nullptr, listing);
    std::vector<std::string> names;
    while (const char *name = fnmReadDir(listing)) names.push_back(name);
    // Directory entries come in no fixed order, so they are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{".", "..", "mtab", "one", "two"}), names);
    fnmError error;
    // fnmReadDir returns null both at the end and on failure, so the listing's own error has to be
    // read to tell them apart; code 0 means the end was reached.
    fnmReadDirGetLastError(listing, &error);
    EXPECT_EQ(0, error.code);
    EXPECT_EQ(0, fnmCloseDir(listing));

    EXPECT_EQ(0, fnmRemove("", dir.file("one").c_str()));
    EXPECT_FALSE(fileExists(dir.file("one")));
    EXPECT_EQ(-1, fnmRemove("", dir.file("one").c_str()));
    expectLastError(fnmErrorTypeErrno, ENOENT);
    EXPECT_EQ(-1, fnmRemove("", ""));
    expectLastError(fnmErrorTypeErrno, ENOENT);

    EXPECT_EQ(nullptr, fnmOpenDir("", dir.file("absent").c_str()));
    expectLastError(fnmErrorTypeErrno, ENOENT);
    EXPECT_EQ(nullptr, fnmOpenDir("", nullptr));
}

/* ---- Replication marks, open information -------------------------------------------------- */

TEST_F(FrontTest, MarkReplicatedReopensThroughTheDataServer) {
    fvpViewId view;
    fvpInitId(&view);
    int fd = create("img", "data");
    FakeRemoteFs fake;
    // The data server fails the reopen: the descriptor is marked but has no
    // file.
    FakeRemoteFs::failOpensOf = "diz";
    EXPECT_EQ(-1, fnmMarkReplicated(fd, 4, &view));
    expectLastError(fnmErrorTypeRpc, 10005);
    // The mark is kept although the reopen failed, so the descriptor cannot fall back to the local
    // file. The old file is closed, which is why no file is open.
    EXPECT_EQ(&Diz, peek(fd)->info.fileSystem);
    EXPECT_EQ(nullptr, peek(fd)->info.file);
    EXPECT_EQ(0u, fnmNumOpenFiles());
    // A descriptor that is already marked is refused with EINVAL, even though it has no open file.
    EXPECT_EQ(-1, fnmMarkReplicated(fd, 4, &view));
    expectLastError(fnmErrorTypeErrno, EINVAL);

    // When it answers, the next operation reopens with the stored flags.
    FakeRemoteFs::failOpensOf.clear();
    fakeCalls().clear();
    char buffer[4] = {};
    // The read finds no open file and opens it first, this time with success; that open is the
    // single call recorded.
    EXPECT_EQ(4, fnmSeekRead(fd, fnmFileOffsetMake(0), buffer, 4));
    ASSERT_EQ(1u, fakeCalls().size());
    EXPECT_EQ("diz", fakeCalls()[0].table);
    EXPECT_EQ(O_RDWR, fakeCalls()[0].flags);
    EXPECT_EQ(0u, fakeCalls()[0].mode);
    EXPECT_EQ(4u, fakeCalls()[0].partition);

    // Unmarked, the open file is opened again through the data server,
    // now without a partition.
    fakeCalls().clear();
    EXPECT_EQ(0, fnmMarkNonReplicated(fd));
    ASSERT_EQ(1u, fakeCalls().size());
    EXPECT_EQ("diz", fakeCalls()[0].table);
    EXPECT_EQ(O_RDWR, fakeCalls()[0].flags);
    EXPECT_EQ(0u, fakeCalls()[0].partition);
    // The file was open when the mark was removed, so it is reopened at once and not at the next
    // operation.
    EXPECT_NE(nullptr, peek(fd)->info.file);
    EXPECT_EQ(4, fnmSeekRead(fd, fnmFileOffsetMake(0), buffer, 4));
    EXPECT_EQ(0u, peek(fd)->info.partition);
    EXPECT_EQ(nullptr, peek(fd)->info.view);
    // Unmarking clears partition and view but keeps the data server as the file system.
    EXPECT_EQ(&Diz, peek(fd)->info.fileSystem);
    EXPECT_EQ(-1, fnmMarkNonReplicated(fd));
    expectLastError(fnmErrorTypeErrno, EINVAL);
    EXPECT_EQ(-1, fnmMarkNonReplicated(4242));
    expectLastError(fnmErrorTypeErrno, EBADF);
}

TEST_F(FrontTest, OpenInformation) {
    std::string big(fnmOpenInfoSize + 1, 'i');
    // One byte more than the room available is refused; exactly fnmOpenInfoSize bytes still fit.
    EXPECT_EQ(-1, fvfs_set_info(big.data(), (unsigned)big.size(), fvfsSetInfoUseOnce));
    fnmSessionData *data = fnmSessionDataGet();
    EXPECT_EQ(0, fvfs_set_info(big.data(), fnmOpenInfoSize, fvfsSetInfoUseOnce));
    EXPECT_EQ((unsigned)fnmOpenInfoSize, data->openInfoLength);
    EXPECT_EQ(1u, data->openInfoOnce);
    // A use value outside the known ones is accepted and means that the information is not limited
    // to one open. The new call also replaces the earlier bytes and length.
    EXPECT_EQ(0, fvfs_set_info("abc", 3, (fvfsSetInfoUse)7));
    EXPECT_EQ(3u, data->openInfoLength);
    EXPECT_EQ(0u, data->openInfoOnce);
    EXPECT_EQ(0, memcmp("abc", data->openInfo, 3));
}

/* ---- Asynchronous I/O ---------------------------------------------------------------------- */

namespace {

// Holds a single request: starting another before the wait overwrites it. The tests therefore keep
// at most one request at the fake at a time.
fnmAioCb *pendingCompletion = nullptr;
int aioWrites = 0;
int aioSyncs = 0;

int fakeAioWrite(fnmFileBase *, fnmAioCb *cb) {
    ++aioWrites;
    // Takes at most 65536 bytes in one go, and lengthSent tells how much was taken; for a request
    // of 100 bytes that is all of it.
    cb->lengthSent = cb->length > 65536 ? 65536 : cb->length;
    pendingCompletion = cb;
    return 0;
}
int fakeAioSync(fnmFileBase *, fnmAioCb *cb) {
    ++aioSyncs;
    pendingCompletion = cb;
    return 0;
}
// Hands out the waiting request once; until the next start it answers null.
fnmAioCb *fakeAioWait() {
    fnmAioCb *done = pendingCompletion;
    pendingCompletion = nullptr;
    return done;
}

}  // namespace

// An ordinary local file is refused with EPERM by the read, the sync and the wait alike, while a
// descriptor without an entry gives EBADF.
TEST_F(FrontTest, AsynchronousIoNeedsADataServerFile) {
    int fd = create("a");
    fnmAioCb cb = {};
    cb.fd = fd;
    EXPECT_EQ(-1, fnmAioSeekRead(&cb));
    expectLastError(fnmErrorTypeErrno, EPERM);
    EXPECT_EQ(-1, fnmAioSync(&cb));
    expectLastError(fnmErrorTypeErrno, EPERM);
    fnmAioCb *list[] = {&cb};
    EXPECT_EQ(nullptr, fnmAioWait(1, list));
    expectLastError(fnmErrorTypeErrno, EPERM);
    cb.fd = 4242;
    EXPECT_EQ(-1, fnmAioWrite(&cb));
    expectLastError(fnmErrorTypeErrno, EBADF);
}

TEST_F(FrontTest, SyncWithNothingToSyncCompletesAtOnceAndComesFirst) {
    FakeRemoteFs fake;
    // Filled by position: the null entries are operations this test does not call.
    fvtest::ScopedDizAio aio({nullptr, fakeAioWrite, fakeAioSync, fakeAioWait, nullptr});
    aioWrites = aioSyncs = 0;
    // Sends even local names to the data server table, without which the asynchronous calls would
    // be refused.
    fvSetDIZUsage(fnmDizLocalAndRemote);
    writeFile(dir.file("d"), "");
    int fd = fnmOpen("", dir.file("d").c_str(), O_RDWR, 0);
    ASSERT_GE(fd, fnmFirstFd);

    fnmAioCb sync1 = {};
    sync1.fd = fd;
    // Starts at -1, so the 0 seen after the call shows that the request was completed by the call
    // itself, without reaching the fake's sync.
    sync1.result = -1;
    ASSERT_EQ(0, fnmAioSync(&sync1));
    EXPECT_EQ(0, aioSyncs);
    EXPECT_EQ(0, sync1.result);
    // The entry stays pinned until the request has been collected by fnmAioWait, even though the
    // sync is already complete; a pinned file is not closed to make room.
    EXPECT_EQ(1u, peek(fd)->info.pinned);

    char data[100] = {};
    fnmAioCb write = {};
    write.fd = fd;
    write.offset = fnmFileOffsetMake(1000);
    write.buffer = data;
    write.length = sizeof data;
    ASSERT_EQ(0, fnmAioSeekWrite(&write));
    // The position moves when the write is started and not when it is collected: 1000 + 100 =
    // 1100. The sync mark is set at the same moment.
    EXPECT_EQ(1100u, peek(fd)->info.position.low);
    EXPECT_EQ(1u, peek(fd)->info.syncNeeded);

    fnmAioCb *list[] = {&sync1, &write};
    EXPECT_EQ(&sync1, fnmAioWait(2, list)) << "completed at once comes first";
    // The finished sync was handed out by the first wait, so this one asks the fake and gets the
    // write. With both collected, the pin count is back at 0 and a further wait has nothing to
    // return.
    EXPECT_EQ(&write, fnmAioWait(2, list));
    EXPECT_EQ(0u, peek(fd)->info.pinned);
    EXPECT_EQ(nullptr, fnmAioWait(2, list));

    fnmAioCb sync2 = {};
    sync2.fd = fd;
    ASSERT_EQ(0, fnmAioSync(&sync2));
    EXPECT_EQ(1, aioSyncs);
    // The mark is already cleared when the sync has been started, before its completion is
    // collected.
    EXPECT_EQ(0u, peek(fd)->info.syncNeeded);
    fnmAioCb *list2[] = {&sync2};
    EXPECT_EQ(&sync2, fnmAioWait(1, list2));
}

/* ---- Down lists ---------------------------------------------------------------------------- */

TEST_F(FrontTest, DownListsSimulateFailures) {
    EXPECT_EQ(0, fnmIsHostDown("h1"));
    fnmDownHost("h1");
    // Added twice on purpose: a single fnmUpHost below has to be enough, so the list does not
    // count its entries.
    fnmDownHost("h1");
    // Cleared so that the error seen next must have been set by the question itself.
    fnmClearLastError();
    EXPECT_EQ(1, fnmIsHostDown("h1"));
    expectLastError(fnmErrorTypeNM, 16711);
    EXPECT_STREQ("Simulated communication failure", fnmGetLastErrorString());
    EXPECT_EQ(0, fnmIsHostDown("h2"));
    EXPECT_EQ(0, fnmIsHostDown(nullptr));
    fnmUpHost("h1");
    EXPECT_EQ(0, fnmIsHostDown("h1"));

    fnmDownLFD(7);
    fnmClearLastError();
    // Host h2 is not on the list, so the answer comes from descriptor 7 alone; with 8 the same
    // host counts as up.
    EXPECT_EQ(1, fnmIsHostOrLFDDown("h2", 7));
    expectLastError(fnmErrorTypeNM, 16711);
    EXPECT_EQ(0, fnmIsHostOrLFDDown("h2", 8));
    fnmUpLFD(7);
    EXPECT_EQ(0, fnmIsHostOrLFDDown("h2", 7));

    int fd = create("down");
    // Uses the name stored in the entry, which is the one fnm_is_fd_down goes by, and takes it off
    // the list again so that later tests do not meet a host marked down.
    fnmDownHost(peek(fd)->info.host);
    EXPECT_EQ(1, fnm_is_fd_down(&peek(fd)->info));
    fnmUpHost(peek(fd)->info.host);
    EXPECT_EQ(0, fnm_is_fd_down(&peek(fd)->info));
}

}  // namespace
