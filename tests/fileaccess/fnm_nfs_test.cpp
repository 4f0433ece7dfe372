// The NFS version 2 and version 3 clients against real peers: our own test
// server for version 2 (and for version 3 answers real servers never give),
// nfs-ganesha for version 3.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fileaccess/fnm_file.h"
#include "fileaccess/fnm_nfs2.h"
#include "fileaccess/fnm_nfs3.h"
#include "fileaccess/fnm_rpc.h"
#include "fvtest.h"
#include "nfs_peers.h"
#include "platform/feh.h"
#include "platform/fos.h"
#include "platform/fst.h"

// The RPC library keeps small allocations of its port-mapper calls for the
// life of the process.
extern "C" const char *__lsan_default_suppressions() { return "leak:libtirpc.so"; }

namespace {

using fvnfstest::kHost;

// Reads the file straight from the served directory, past the NFS client, so that a test sees what
// really arrived at the server. A missing file gives an empty string, just as an empty one does.
std::string contents(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream is flushed and closed on return, so the server finds the complete data when the test
// goes on.
void writeFile(const std::string &path, const std::string &data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

// Letters advance by 7 modulo 26 and repeat every 26 bytes. As 8192 leaves 2 modulo 26, the second
// transfer piece starts with the letter of index 2 ('o' for seed 0) and not with 'a', so a piece
// put in the wrong place shows up in a comparison.
std::string pattern(size_t n, unsigned seed = 0) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = (char)('a' + (i * 7 + seed) % 26);
    return s;
}

// Returns a copy of the session's last error, for calls that have no error argument of their own.
fnmError lastError() {
    fnmError error;
    fnmGetLastError(&error);
    return error;
}

// Closes before deleting, so a test that returns early still gives up its handle. Tests that close
// the file themselves cause a second close here.
struct FileDeleter {
    void operator()(fnmFileBase *file) const {
        if (file) {
            file->close();
            delete file;
        }
    }
};
using File = std::unique_ptr<fnmFileBase, FileDeleter>;

// Peers are started once per test suite (once per process under ctest,
// which runs every test on its own).
class NfsSuite : public ::testing::Test {
protected:
    // Sets the process up the same way for each suite. The timeout of 10 is also what the
    // port-mapper test puts back after raising it.
    static void startKernel() {
        fehProcessInit();
        fnmProcessInit();
        fnmSetRpcTimeout(10);
        fvSetDIZUsage(fnmNoDiz);
    }
    // These members are static because the suite's set-up makes them once and its tests share
    // them. stopServer releases them.
    static std::unique_ptr<fvtest::TempDir> work;
    static std::unique_ptr<fvnfstest::NfsPeers> peers;
    // Empty when the peer started. Otherwise it says why not, and SetUp skips the tests.
    static std::string skipReason;
    static std::string root;  // the served directory, as the server sees it
    static std::string log;   // fvnfsd's call log

    // Starts the kernel and makes the directory to serve, in a new work
    // directory.
    static void makeExport() {
        startKernel();
        work.reset(new fvtest::TempDir);
        root = work->file("export");
        mkdir(root.c_str(), 0777);
        // The client sends paths built from root, so links in the temporary directory's name are
        // resolved first. If that fails, root keeps the name it had.
        char resolved[PATH_MAX];
        if (realpath(root.c_str(), resolved)) root = resolved;
    }
    // The export and the log name must exist first, because both are handed to the server when it
    // starts. The options select the odd answers that some suites ask for.
    static void startServer(const std::string &mode, const std::vector<std::string> &options) {
        makeExport();
        log = work->file("calls.log");
        peers.reset(new fvnfstest::NfsPeers);
        skipReason = peers->startTestServer(mode, root, log, options);
    }
    static void stopServer() {
        // The peers go before the work directory, since they serve and log inside it.
        peers.reset();
        work.reset();
    }
    void SetUp() override {
        // GTEST_SKIP returns from SetUp here, so the log and the cache are left alone when there
        // is no peer.
        if (!skipReason.empty()) GTEST_SKIP() << skipReason;
        // Empties the log so that calls() reports only what this test caused. In the ganesha suite
        // no server writes this file, and the result is ignored.
        truncate(log.c_str(), 0);
        forgetProbe();
    }
    // Drops the host's cached version 3 answer, which an earlier test of
    // this process may have left for another server.
    static void forgetProbe() {
        fst_table *cache = fnmSessionDataGet()->nfs3ProbeCache;
        // The cache belongs to the session and may not have been made yet, hence the null check
        // below.
        fst_key key = (fst_key)kHost;
        void *value = nullptr;
        // fst_delete replaces key and value with the stored pointers. Those are what must be
        // freed, not kHost, which only served for the lookup.
        if (cache != nullptr && fst_delete(cache, &key, &value)) {
            fosFree((void *)key);
            fosFree(value);
        }
    }
    std::string path(const std::string &name) const { return root + "/" + name; }
    // The calls of one kind in fvnfsd's log, without the kind.
    std::vector<std::string> calls(const std::string &kind) const {
        // The blank after the kind is part of the match, so "READ" does not also pick up READDIR
        // lines. "READ 0 8192" is returned as "0 8192".
        std::vector<std::string> found;
        for (const std::string &line : fvnfstest::readLines(log))
            if (line.compare(0, kind.size() + 1, kind + " ") == 0)
                found.push_back(line.substr(kind.size() + 1));
        return found;
    }
};
std::unique_ptr<fvtest::TempDir> NfsSuite::work;
std::unique_ptr<fvnfstest::NfsPeers> NfsSuite::peers;
std::string NfsSuite::skipReason;
std::string NfsSuite::root;
std::string NfsSuite::log;

// ---- Version 2 against fvnfsd -------------------------------------------------------

class Nfs2Test : public NfsSuite {
protected:
    static void SetUpTestSuite() { startServer("v2", {}); }
    static void TearDownTestSuite() { stopServer(); }
    // The error argument is dropped, so a test that gets an empty File reads the reason from the
    // session's last error.
    File open(const std::string &name, int flags, unsigned mode = 0644) {
        fnmError error;
        return File(fnmNfs2Open(kHost, path(name).c_str(), flags, mode, error));
    }
};

// 20000 bytes go out as 8192 + 8192 + 3616. The log entries give offset and length, so they show
// both the split and the order.
TEST_F(Nfs2Test, ReadsInPiecesOfTheTransferSize) {
    std::string data = pattern(20000);
    writeFile(path("twenty"), data);
    File file = open("twenty", O_RDONLY);
    ASSERT_TRUE(file) << fnmGetLastErrorString();
    std::vector<char> buffer(20000);
    fnmFileOffset zero = {0, 0};
    ASSERT_EQ(file->read(zero, buffer.data(), 20000), 20000);
    EXPECT_EQ(std::string(buffer.data(), 20000), data);
    EXPECT_EQ(calls("READ"), (std::vector<std::string>{"0 8192", "8192 8192", "16384 3616"}));

    // Past the end the server returns less, then nothing: a short count.
    truncate(log.c_str(), 0);
    // Only 1000 bytes remain after 19000. The short reply does not end the read: the client asks
    // again for the other 4000 at 20000, gets nothing, and returns the 1000 it has.
    fnmFileOffset near = {0, 19000};
    EXPECT_EQ(file->read(near, buffer.data(), 5000), 1000);
    EXPECT_EQ(calls("READ"), (std::vector<std::string>{"19000 5000", "20000 4000"}));
}

// The pieces follow from the start offset: 100 + 8192 = 8292, and 10000 - 8192 leaves 1808. The
// file ends at 100 + 10000 = 10100.
TEST_F(Nfs2Test, WritesInPiecesAndReadsBack) {
    File file = open("written", O_CREAT | O_RDWR | O_TRUNC);
    ASSERT_TRUE(file) << fnmGetLastErrorString();
    std::string data = pattern(10000, 3);
    fnmFileOffset at = {0, 100};
    ASSERT_EQ(file->write(at, data.data(), 10000), 10000);
    EXPECT_EQ(calls("WRITE"), (std::vector<std::string>{"100 8192", "8292 1808"}));
    EXPECT_EQ(contents(path("written")).substr(100), data);
    // The nines make a word that getSize leaves unset visible, above all the high word, which must
    // become 0.
    fnmFileOffset size = {9, 9};
    ASSERT_EQ(file->getSize(size), 0);
    EXPECT_EQ(size.high, 0u);
    EXPECT_EQ(size.low, 10100u);
    unsigned mode = 0;
    ASSERT_EQ(file->getMode(mode), 0);
    // The upper bits are the file type, and 0100000 is a regular file. The permissions are checked
    // separately.
    EXPECT_EQ(mode & 0170000, 0100000u);
    EXPECT_EQ(mode & 0777, 0644u);
    fnmFileOffset fifty = {0, 50};
    ASSERT_EQ(file->truncate(fifty), 0);
    EXPECT_EQ(contents(path("written")).size(), 50u);
    EXPECT_EQ(file->sync(), 0);
    EXPECT_EQ(file->isReplicated(), 0);
    // A closed file refuses further calls instead of using a dead handle.
    EXPECT_EQ(file->close(), 0);
    char byte;
    EXPECT_EQ(file->read(fifty, &byte, 1), -1);
    fnmError error;
    file->getLastError(error);
    EXPECT_EQ(error.code, EBADF);
}

// Version 2 has 32-bit offsets, so {1, 0} cannot be expressed. The empty log at the end shows that
// the calls were refused in the client, where cutting the offset to its low word would have hit
// the start of the file.
TEST_F(Nfs2Test, OffsetsOf4GiBGive16709) {
    writeFile(path("small"), "abc");
    File file = open("small", O_RDWR);
    ASSERT_TRUE(file) << fnmGetLastErrorString();
    char buffer[4];
    fnmFileOffset high = {1, 0};
    EXPECT_EQ(file->read(high, buffer, 4), -1);
    fnmError error;
    file->getLastError(error);
    EXPECT_EQ(error.type, fnmErrorTypeNM);
    EXPECT_EQ(error.code, 16709);
    EXPECT_EQ(file->write(high, "x", 1), -1);
    EXPECT_EQ(lastError().code, 16709);
    // The failed write above left the same code, so it is cleared to prove that truncate records
    // its own.
    fnmSetLastErrorErrno(0);
    EXPECT_EQ(file->truncate(high), -1);
    EXPECT_EQ(lastError().code, 16709);
    EXPECT_TRUE(calls("READ").empty());
    EXPECT_TRUE(calls("WRITE").empty());
    EXPECT_TRUE(calls("SETATTR").empty());
    // The last offset below 4 GiB still goes to the server.
    fnmFileOffset below = {0, 0xfffffff0u};
    // The file has three bytes, so a read this far out returns 0, as at any end of file.
    EXPECT_EQ(file->read(below, buffer, 4), 0);
    EXPECT_EQ(contents(path("small")), "abc");
}

// An existing name of whatever type gives EEXIST as an errno error, not as an NFS status. The log
// holds no CREATE, so the client finds the name before it would send one.
TEST_F(Nfs2Test, ExclusiveCreateOfAnExistingNameGivesEEXIST) {
    writeFile(path("plain"), "keep");
    mkdir(path("dir").c_str(), 0755);
    mkfifo(path("fifo").c_str(), 0644);
    for (const char *name : {"plain", "dir", "fifo"}) {
        fnmError error;
        fnmFileBase *file = fnmNfs2Open(kHost, path(name).c_str(), O_CREAT | O_EXCL | O_RDWR, 0644,
                                        error);
        EXPECT_EQ(file, nullptr) << name;
        EXPECT_EQ(error.type, fnmErrorTypeErrno) << name;
        EXPECT_EQ(error.code, EEXIST) << name;
        // Null when the test passes, which delete accepts. It frees the file if the open wrongly
        // succeeded.
        delete file;
    }
    EXPECT_EQ(contents(path("plain")), "keep");
    EXPECT_TRUE(calls("CREATE").empty());
    // A name that does not exist yet must still pass the same exclusive flags.
    File created = open("fresh", O_CREAT | O_EXCL | O_RDWR);
    EXPECT_TRUE(created) << fnmGetLastErrorString();
}

// The directory part is mounted before the last name is looked up, so the last two rows fail at
// the mount. A refused export counts as absent, while a file in place of the directory counts as
// unknown.
TEST_F(Nfs2Test, ExistenceCodes) {
    writeFile(path("plain"), "x");
    mkdir(path("dir").c_str(), 0755);
    mkfifo(path("fifo").c_str(), 0644);
    struct Case {
        std::string path;
        int code;
    } cases[] = {
        {path("plain"), fnmExistsFile},
        {path("dir"), fnmExistsDirectory},
        {path("fifo"), fnmExistsOther},
        {path("missing"), fnmExistsAbsent},
        // Its directory is a file, which the server will not mount.
        {path("plain/below"), fnmExistsUnknown},
        // The server refuses to mount a directory it does not export.
        {"/etc/passwd", fnmExistsAbsent},
    };
    for (const Case &c : cases) EXPECT_EQ(fnmNfs2Exists(kHost, c.path.c_str()), c.code) << c.path;
}

// The status of the refused mount is passed on unchanged with the NFS type. It is not turned into
// an errno error, unlike the EEXIST of an exclusive create.
TEST_F(Nfs2Test, RefusedMountFailsTheOpenWithItsStatus) {
    fnmError error;
    fnmFileBase *file = fnmNfs2Open(kHost, "/etc/fv-test", O_CREAT | O_EXCL | O_RDWR, 0644, error);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(error.type, fnmErrorTypeNfs);
    EXPECT_EQ(error.code, 13);
}

// Without a slash there is no directory to mount. The client decides this itself, and no LOOKUP
// reaches the server.
TEST_F(Nfs2Test, PathWithoutSlashGivesENOTDIR) {
    EXPECT_EQ(fnmNfs2Exists(kHost, "no-slash"), fnmExistsUnknown);
    EXPECT_EQ(lastError().type, fnmErrorTypeErrno);
    EXPECT_EQ(lastError().code, ENOTDIR);
    EXPECT_EQ(fnmNfs2Remove(kHost, "no-slash"), -1);
    EXPECT_EQ(lastError().code, ENOTDIR);
    EXPECT_TRUE(calls("LOOKUP").empty());
}

// Three requests serve 25 names as 10 + 10 + 5. The first number in each log entry is the position
// to continue from, so it must advance by the names handed out and not by those the reply held.
TEST_F(Nfs2Test, ListingOf25NamesComesInBatchesOfTen) {
    mkdir(path("many").c_str(), 0755);
    std::set<std::string> expected;
    for (int i = 0; i < 25; ++i) {
        char name[16];
        snprintf(name, sizeof name, "n%02d", i);
        writeFile(path("many/") + name, "");
        expected.insert(name);
    }
    fnmReadDirBase *listing = fnmNfs2OpenDir(kHost, path("many").c_str());
    ASSERT_NE(listing, nullptr) << fnmGetLastErrorString();
    std::set<std::string> names;
    while (const char *name = listing->next()) names.insert(name);
    // This server's listing has no "." or "..", so the names are compared without a filter.
    EXPECT_EQ(names, expected);
    EXPECT_EQ(listing->next(), nullptr);
    EXPECT_EQ(listing->close(), 0);
    delete listing;
    // Each reply held all that was left; ten were taken, the rest asked again.
    std::vector<std::string> reads = calls("READDIR");
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_EQ(reads[0], "0 2720");
    EXPECT_EQ(reads[1], "10 2720");
    EXPECT_EQ(reads[2], "20 2720");

    // Opening a listing mounts the whole path, so a plain file already fails there and gives an
    // NFS status instead of ENOTDIR.
    EXPECT_EQ(fnmNfs2OpenDir(kHost, path("many/n00").c_str()), nullptr);
    EXPECT_EQ(lastError().type, fnmErrorTypeNfs);  // the MOUNT of a file
}

// The second remove reports the server's status with the NFS type, where the local back end would
// give ENOENT as an errno error.
TEST_F(Nfs2Test, RenameAndRemove) {
    writeFile(path("old"), "data");
    EXPECT_EQ(fnmNfs2Rename(kHost, path("old").c_str(), path("new").c_str()), 0);
    EXPECT_EQ(contents(path("new")), "data");
    EXPECT_EQ(access(path("old").c_str(), F_OK), -1);
    EXPECT_EQ(fnmNfs2Remove(kHost, path("new").c_str()), 0);
    EXPECT_EQ(access(path("new").c_str(), F_OK), -1);
    EXPECT_EQ(fnmNfs2Remove(kHost, path("new").c_str()), -1);
    EXPECT_EQ(lastError().type, fnmErrorTypeNfs);
    EXPECT_EQ(lastError().code, 2);
    // A path renamed to itself needs no call at all, even to no host.
    EXPECT_EQ(fnmNfs2Rename("no-such-host.invalid", "/a/b", "/a/b"), 0);
}

// The offset of 10000 keeps RPC statuses apart from other codes, and the text is still that of the
// bare status.
TEST_F(Nfs2Test, RpcFailuresAreRecordedAs10000PlusTheStatus) {
    EXPECT_EQ(fnmNfs3Exists(kHost, path("x").c_str()), fnmExistsUnknown);
    // This server speaks no version 3: its MOUNT program refuses version 3.
    fnmError error = lastError();
    EXPECT_EQ(error.type, fnmErrorTypeRpc);
    EXPECT_EQ(error.code, 10000 + RPC_PROGVERSMISMATCH);
    EXPECT_STREQ(fnmGetLastErrorString(), fnmClntSperrno(RPC_PROGVERSMISMATCH));
    // A probe that fails counts as "no version 3" and is not an error for the caller.
    EXPECT_EQ(fnmNfs3Running(kHost), 0);
}

TEST_F(Nfs2Test, FrontEndRoutesToVersion2WhenTheProbeFails) {
    // The usage settings hold for the whole process, so they are changed in a child and cannot
    // affect other tests.
    fvtest::ChildResult child = fvtest::runInChild([this] {
        // The variables have to be set before the two init calls below, so that these can pick
        // them up.
        fvtest::ScopedEnv diz("FV_DIZ_USAGE", "NoDIZ");
        fvtest::ScopedEnv nfs3("FV_NFS3_USAGE", "NFS3Preferred");
        fnmInitDizUsage();
        fnmInitNfs3Usage();
        int fd = fnmOpen(kHost, path("routed").c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
        // _exit skips exit handlers and static destructors, which belong to the parent. The exit
        // status tells which step failed: 1 for the open, 2 for the write or close.
        if (fd < 2000) _exit(1);
        if (fnmWrite(fd, "v2", 2) != 2 || fnmClose(fd) != 0) _exit(2);
    });
    ASSERT_TRUE(child.exited) << child.err;
    EXPECT_EQ(child.exitStatus, 0) << child.err;
    EXPECT_EQ(contents(path("routed")), "v2");
    // A CREATE in fvnfsd's log proves the route, because this server was started for version 2
    // only.
    EXPECT_FALSE(calls("CREATE").empty());
}

// ---- No port mapper at all -----------------------------------------------------------------

TEST(NfsWithoutPortMapperTest, MissingPortMapperIsRecordedAsStatus14) {
    fehProcessInit();
    fnmProcessInit();
    fvnfstest::NfsPeers peers;
    // The peers object stays in scope to the end of the test, so whatever it holds to keep the
    // port mapper away lasts through the calls below.
    std::string reason = peers.lockWithoutRpcbind();
    if (!reason.empty()) GTEST_SKIP() << reason;
    fnmSetRpcTimeout(121);  // three tries, each meeting the same failure
    EXPECT_EQ(fnmNfs2Exists(kHost, "/srv/file"), fnmExistsUnknown);
    fnmError error = lastError();
    EXPECT_EQ(error.type, fnmErrorTypeRpc);
    EXPECT_EQ(error.code, 10000 + RPC_PMAPFAILURE);
    // Later tests in the same process expect the timeout that startKernel sets.
    fnmSetRpcTimeout(10);
}

// ---- Version 3 against nfs-ganesha -------------------------------------------------------

class Nfs3GaneshaTest : public NfsSuite {
protected:
    // Ganesha gets a private state directory beside the export, so its own files do not turn up in
    // the listings the tests compare.
    static void SetUpTestSuite() {
        makeExport();
        std::string state = work->file("ganesha");
        mkdir(state.c_str(), 0700);
        // Ganesha writes no call log. The name only gives SetUp a path to truncate.
        log = work->file("unused.log");
        peers.reset(new fvnfstest::NfsPeers);
        skipReason = peers->startGanesha(root, state);
    }
    static void TearDownTestSuite() { stopServer(); }
    File open(const std::string &name, int flags, unsigned mode = 0644) {
        fnmError error;
        return File(fnmNfs3Open(kHost, path(name).c_str(), flags, mode, error));
    }
    // The hook outlives the test that sets it, so it is cleared here, where it also runs after a
    // failed assertion.
    void TearDown() override { fnmNfs3SetBeforeCreateHook(nullptr); }
};

// Walks one file through the front end from create to remove. Most results are also checked in the
// served directory itself, so an error made alike in writing and reading back cannot hide.
TEST_F(Nfs3GaneshaTest, FrontEndServesFilesThroughVersion3) {
    fvSetNFS3Usage(fnmNfs3Preferred);
    std::string a = path("a.db"), b = path("b.db");
    int fd = fnmOpen(kHost, a.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0640);
    ASSERT_GE(fd, 2000) << fnmGetLastErrorString();
    std::string data = pattern(30000, 5);
    fnmFileOffset at = {0, 1000};
    // 30000 bytes from offset 1000 make the size 31000 below. The first 1000 bytes are a hole,
    // which substr(1000) leaves out.
    ASSERT_EQ(fnmSeekWrite(fd, at, data.data(), (unsigned)data.size()), 30000);
    // Synced before the file is read directly in the served directory.
    EXPECT_EQ(fnmSync(fd), 0);
    std::vector<char> back(30000);
    ASSERT_EQ(fnmSeekRead(fd, at, back.data(), 30000), 30000);
    EXPECT_EQ(std::string(back.data(), back.size()), data);
    EXPECT_EQ(contents(a).substr(1000), data);
    fnmFileOffset size = {7, 7};
    ASSERT_EQ(fnmGetSize(fd, &size), 0);
    EXPECT_EQ(size.high, 0u);
    EXPECT_EQ(size.low, 31000u);
    unsigned mode = 0;
    ASSERT_EQ(fnmGetMode(fd, &mode), 0);
    EXPECT_EQ(mode & 0777, 0640u);
    fnmFileOffset cut = {0, 10};
    ASSERT_EQ(fnmTruncate(fd, cut), 0);
    EXPECT_EQ(contents(a).size(), 10u);
    EXPECT_EQ(fnmClose(fd), 0);

    EXPECT_EQ(fnmPathExists(kHost, a.c_str()), fnmExistsFile);
    mkdir(path("sub").c_str(), 0755);
    EXPECT_EQ(fnmPathExists(kHost, path("sub").c_str()), fnmExistsDirectory);
    EXPECT_EQ(fnmRename(kHost, a.c_str(), kHost, b.c_str()), 0);
    // fnmExists has its own codes, 2 for a missing name and 1 for an existing one, which are not
    // those of fnmPathExists.
    EXPECT_EQ(fnmExists(kHost, a.c_str()), 2);
    EXPECT_EQ(fnmExists(kHost, b.c_str()), 1);

    fnmReadDirBase *listing = fnmOpenDir(kHost, root.c_str());
    ASSERT_NE(listing, nullptr) << fnmGetLastErrorString();
    std::set<std::string> names;
    // The two special names are filtered so that the result does not depend on whether the server
    // sends them.
    while (const char *name = fnmReadDir(listing))
        if (strcmp(name, ".") != 0 && strcmp(name, "..") != 0) names.insert(name);
    EXPECT_EQ(fnmCloseDir(listing), 0);
    EXPECT_EQ(names, (std::set<std::string>{"b.db", "sub"}));

    EXPECT_EQ(fnmRemove(kHost, b.c_str()), 0);
    EXPECT_EQ(access(b.c_str(), F_OK), -1);
    EXPECT_EQ(fnmRemove(kHost, b.c_str()), -1);
    EXPECT_EQ(lastError().type, fnmErrorTypeNfs);
    EXPECT_EQ(lastError().code, 2);
}

// All three files are open at once. The second open has neither O_CREAT nor O_TRUNC and must still
// find the seven bytes. Only the third, with O_TRUNC, may empty the file.
TEST_F(Nfs3GaneshaTest, ReopenAfterOpenWithCreateDoesNotEmptyTheFile) {
    File file = open("keep", O_CREAT | O_RDWR | O_TRUNC);
    ASSERT_TRUE(file) << fnmGetLastErrorString();
    fnmFileOffset zero = {0, 0};
    ASSERT_EQ(file->write(zero, "content", 7), 7);
    File again = open("keep", O_RDWR);
    ASSERT_TRUE(again) << fnmGetLastErrorString();
    char buffer[16];
    EXPECT_EQ(again->read(zero, buffer, sizeof buffer), 7);
    File trunc = open("keep", O_RDWR | O_TRUNC);
    ASSERT_TRUE(trunc);
    EXPECT_EQ(contents(path("keep")), "");
}

// Offset {1, 10} is 4294967306. Three bytes there end the file at 2^32 + 13, that is {1, 13}, and
// a read of eight returns just those three.
TEST_F(Nfs3GaneshaTest, WritesAndReadsAbove4GiB) {
    File file = open("big", O_CREAT | O_RDWR | O_TRUNC);
    ASSERT_TRUE(file) << fnmGetLastErrorString();
    fnmFileOffset at = {1, 10};
    ASSERT_EQ(file->write(at, "XYZ", 3), 3) << fnmGetLastErrorString();
    // Zeroed so that the three bytes read form a terminated string.
    char buffer[8] = {0};
    EXPECT_EQ(file->read(at, buffer, 8), 3);
    EXPECT_STREQ(buffer, "XYZ");
    fnmFileOffset size;
    ASSERT_EQ(file->getSize(size), 0);
    EXPECT_EQ(size.high, 1u);
    EXPECT_EQ(size.low, 13u);
    struct stat st;
    ASSERT_EQ(stat(path("big").c_str(), &st), 0);
    EXPECT_EQ((uint64_t)st.st_size, (1ull << 32) + 13);
}

// 5 GiB is {1, 0x40000000}. The size read from the first file is then used to truncate the second,
// so both directions of the conversion are covered.
TEST_F(Nfs3GaneshaTest, FiveGiBSparseFileReportsItsFullSize) {
    std::string big = path("sparse");
    writeFile(big, "");
    ASSERT_EQ(::truncate(big.c_str(), 5ll << 30), 0);
    File file = open("sparse", O_RDONLY);
    ASSERT_TRUE(file) << fnmGetLastErrorString();
    fnmFileOffset size;
    ASSERT_EQ(file->getSize(size), 0);
    EXPECT_EQ(size.high, 1u);
    EXPECT_EQ(size.low, 0x40000000u);
    // And the kernel can make one: truncate to 5 GiB over NFS.
    File made = open("made", O_CREAT | O_RDWR | O_TRUNC);
    ASSERT_TRUE(made);
    ASSERT_EQ(made->truncate(size), 0);
    struct stat st;
    ASSERT_EQ(stat(path("made").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 5ll << 30);
}

// Same rule as for version 2: both a file and a directory give EEXIST as an errno error, and the
// file keeps its content.
TEST_F(Nfs3GaneshaTest, ExclusiveCreateOfExistingNamesGivesEEXIST) {
    writeFile(path("plain"), "keep");
    mkdir(path("dir").c_str(), 0755);
    for (const char *name : {"plain", "dir"}) {
        fnmError error;
        fnmFileBase *file = fnmNfs3Open(kHost, path(name).c_str(), O_CREAT | O_EXCL | O_RDWR, 0644,
                                        error);
        EXPECT_EQ(file, nullptr) << name;
        EXPECT_EQ(error.type, fnmErrorTypeErrno) << name;
        EXPECT_EQ(error.code, EEXIST) << name;
    }
    EXPECT_EQ(contents(path("plain")), "keep");
}

// At file scope because the hook is a plain function that cannot capture the test's variables.
std::string raceTarget;
// Ignores the arguments it is given and writes straight into the served directory, as another
// client's create would appear to this one.
void otherClientCreates(const char *, const char *) { writeFile(raceTarget, "other client"); }

TEST_F(Nfs3GaneshaTest, ExclusiveCreateRacingAnotherClientLeavesItsFileIntact) {
    raceTarget = path("raced");
    // The name does not exist when the open starts and appears only when the hook runs. EEXIST
    // must therefore come from the create itself, not from an earlier look at the name.
    fnmNfs3SetBeforeCreateHook(otherClientCreates);
    fnmError error;
    fnmFileBase *file = fnmNfs3Open(kHost, raceTarget.c_str(), O_CREAT | O_EXCL | O_RDWR, 0644,
                                    error);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(error.type, fnmErrorTypeErrno);
    EXPECT_EQ(error.code, EEXIST);
    EXPECT_EQ(contents(raceTarget), "other client");
}

// There is no call log here, so only the complete set is checked: names must not be lost where one
// batch of ten ends and the next begins.
TEST_F(Nfs3GaneshaTest, ListingHandsOutNamesTenAtATime) {
    mkdir(path("many").c_str(), 0755);
    std::set<std::string> expected;
    for (int i = 0; i < 25; ++i) {
        std::string name = "entry-" + std::to_string(i);
        writeFile(path("many/") + name, "");
        expected.insert(name);
    }
    fnmReadDirBase *listing = fnmNfs3OpenDir(kHost, path("many").c_str());
    ASSERT_NE(listing, nullptr) << fnmGetLastErrorString();
    std::set<std::string> names;
    // Unlike the version 2 server, this one may send "." and "..", which are not in the expected
    // set.
    while (const char *name = listing->next())
        if (strcmp(name, ".") != 0 && strcmp(name, "..") != 0) names.insert(name);
    EXPECT_EQ(names, expected);
    EXPECT_EQ(listing->next(), nullptr);
    listing->close();
    delete listing;
    writeFile(path("notdir"), "");
    EXPECT_EQ(fnmNfs3OpenDir(kHost, path("notdir").c_str()), nullptr);
}

TEST_F(Nfs3GaneshaTest, ProbeIsCachedPerSessionAndDroppedAfterAnRpcFailure) {
    // Run in a child, because it changes both the usage settings and the session's cache. Exit
    // codes 1 to 7 tell which step failed.
    fvtest::ChildResult child = fvtest::runInChild([this] {
        fvtest::ScopedEnv diz("FV_DIZ_USAGE", "NoDIZ");
        fvtest::ScopedEnv nfs3("FV_NFS3_USAGE", "NFS3Preferred");
        fnmInitDizUsage();
        fnmInitNfs3Usage();
        fnmSessionData *session = fnmSessionDataGet();
        if (fnmNfs3Running(kHost) != 1) _exit(1);
        // SetUp has dropped this host's entry, so the one entry counted here comes from the probe
        // just made.
        if (session->nfs3ProbeCache == nullptr || session->nfs3ProbeCache->num_entries != 1)
            _exit(2);
        // A cached answer stands: say this host speaks no version 3.
        void *value = nullptr;
        // The lookup gives the table's own value, so writing through it changes the cached answer.
        fst_lookup(session->nfs3ProbeCache, (fst_key)kHost, &value);
        *(int *)value = 0;
        // The server does speak version 3, so a 0 can only come from the cache and not from a new
        // probe.
        if (fnmNfs3Running(kHost) != 0) _exit(3);
        // The version 2 open fails (no version 2 here) with an RPC error,
        // which drops the host from the cache ...
        std::string name = path("probed");
        if (fnmOpen(kHost, name.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644) != -1) _exit(4);
        fnmError error;
        fnmGetLastError(&error);
        // Only an RPC error proves that the server could not be talked to in this version. The
        // entry must be gone afterwards, or the host would stay on version 2 for the rest of the
        // session.
        if (error.type != fnmErrorTypeRpc) _exit(5);
        if (session->nfs3ProbeCache->num_entries != 0) _exit(6);
        // ... so the next open probes again and goes to version 3.
        int fd = fnmOpen(kHost, name.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
        if (fd < 2000) _exit(7);
        fnmClose(fd);
    });
    ASSERT_TRUE(child.exited) << child.err;
    EXPECT_EQ(child.exitStatus, 0) << child.err;
    EXPECT_EQ(access(path("probed").c_str(), F_OK), 0);
}

// ---- Version 3 answers that real servers never give, from fvnfsd ---------------------------

class Nfs3OddServerTest : public NfsSuite {
protected:
    static void SetUpTestSuite() {
        // The options make fvnfsd leave the handle out of its CREATE replies and answer READ
        // without progress. One test below covers each.
        startServer("v3", {"--create-no-handle", "--read-no-progress"});
    }
    static void TearDownTestSuite() { stopServer(); }
};

// The handle is optional in a version 3 CREATE reply. The log shows one CREATE and one LOOKUP of
// the new name to fetch the handle, and the write proves that this handle works.
TEST_F(Nfs3OddServerTest, CreateReplyWithoutHandleOpensThroughLookup) {
    fnmError error;
    File file(fnmNfs3Open(kHost, path("made").c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600, error));
    ASSERT_TRUE(file) << error.message();
    EXPECT_EQ(calls("CREATE").size(), 1u);
    EXPECT_EQ(calls("LOOKUP"), std::vector<std::string>{"made"});
    fnmFileOffset at = {0, 0};
    EXPECT_EQ(file->write(at, "hello", 5), 5);
    EXPECT_EQ(contents(path("made")), "hello");
}

// A client that simply repeats the request until it has all its bytes would never return from such
// a reply. The read has to give up with EIO, and the log must show a single call.
TEST_F(Nfs3OddServerTest, ReadWithoutProgressFailsInsteadOfLooping) {
    writeFile(path("data"), "some data");
    fnmError error;
    File file(fnmNfs3Open(kHost, path("data").c_str(), O_RDONLY, 0, error));
    ASSERT_TRUE(file) << error.message();
    char buffer[64];
    // Equals 4294967296 + 10, the offset expected in the log below. A client that dropped the high
    // word would log 10.
    fnmFileOffset at = {1, 10};
    EXPECT_EQ(file->read(at, buffer, sizeof buffer), -1);
    file->getLastError(error);
    EXPECT_EQ(error.type, fnmErrorTypeErrno);
    EXPECT_EQ(error.code, EIO);
    // One call, at the 64-bit offset.
    EXPECT_EQ(calls("READ"), std::vector<std::string>{"4294967306 64"});
}

}  // namespace
