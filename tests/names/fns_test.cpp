// Boot files: parsing, defaults, writing and reading back, surviving a
// failed rewrite, open failures, normalised and short names, and signals.
#include "names/fns.h"

#include <memory>
#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fileaccess/fnm_host.h"
#include "error_recorder.h"
#include "fvtest.h"
#include "platform/feh.h"

namespace {

// Writes small boot files into a temporary directory, has the name service parse or rewrite them,
// and compares status, values and file bytes. Reads go through the fixture's read(), which fills a
// BootValues; writes go through fnsSetFdInfo or fvNewFd. Process-wide settings, namely the policy
// override, the write hook, the policy file path and the mount table path, are put back in
// TearDown so that one test's choice does not reach the next. The directory is listed after
// rewrites to catch stray files, so the fixture's own mtab appears in those lists.
std::unique_ptr<fvtest::ErrorRecorder> recorder;  // made by the fixture

// The numbers start at -1, so a default filled in by the reader, such as 65535, can be told from a
// field it left alone. The character arrays start with no defined content and may be looked at
// only after a read that returned 0.
struct BootValues {
    char lockServer[fnsHostMax + 1], fdDbHost[fnsHostMax + 1], fdDbFile[fnsPathMax + 1],
        jnlHost[fnsHostMax + 1], jnlPath[fnsPathMax + 1];
    long fdNumber = -1, lfdNumber = -1, pageSize = -1;
    int kind = -1;
};

class BootFileTest : public fvtest::TempDirTest {
protected:
    void SetUp() override {
        fehProcessInit();
        fnsProcessInit();
        fnsOvrrdNamesvc(0);
        boot = dir.file("fed.boot");
        // Name resolution reads no system mount table.
        std::ofstream(dir.file("mtab")).close();
        fnmSetMountTablePath(dir.file("mtab").c_str());
        recorder.reset(new fvtest::ErrorRecorder);
        recorder->clear();
    }
    void TearDown() override {
        // A hook left in place would make later boot file writes fail.
        fnsSetBootWriteHook(nullptr);
        fnsSetNamesvcPath(nullptr);
        fnmSetMountTablePath(nullptr);
        fnsOvrrdNamesvc(0);
        recorder.reset();
    }

    // The stream closes on return, so the bytes are in the file before the code under test opens
    // it. Binary mode keeps them exactly as given.
    void writeFile(const std::string &path, const std::string &text) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    // A missing file comes back as an empty string, the same as an empty one.
    std::string readFile(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::vector<std::string> directoryEntries() {
        std::vector<std::string> names;
        DIR *d = opendir(dir.path().c_str());
        while (struct dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
        // readdir promises no order, so the names are sorted to compare with a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }
    // A null path means the fixture's boot file, while an empty string is passed on as it is; the
    // tests use that to reach the "FV_FD_BOOT" lookup.
    int read(BootValues *v, const char *path = nullptr) {
        return fnsGetFdInfo(v->lockServer, v->fdDbHost, v->fdDbFile, v->jnlHost, v->jnlPath,
                            &v->fdNumber, &v->lfdNumber, &v->pageSize, &v->kind,
                            path ? path : boot.c_str());
    }

    std::string boot;
};

TEST_F(BootFileTest, ParserCases) {
    const std::string key33(33, 'k');
    struct Case {
        const char *what;
        std::string text;
        int status;
        std::string jnlPath;  // expected when the status is 0
    } cases[] = {
        {"minimal", "fvFDNumber=12\nfvPageSize=8192\nfvLockServerName=lsh\n", 0, ""},
        {"quoted space", "fvJNLPath=\"/a b/c\"\n", 0, "/a b/c"},
        {"spaces outside quotes dropped", "fvJNLPath = /a b \n", 0, "/ab"},
        {"tab dropped", "fvJNLPath=/a\tb\n", 0, "/ab"},
        {"equals in value", "fvJNLPath=/a=b\n", 0, "/a=b"},
        {"later line wins", "fvJNLPath=/one\nfvJNLPath=/two\n", 0, "/two"},
        {"comment line", "# written by hand\nfvJNLPath=/j\n", 0, "/j"},
        {"MROW accepted", "fvMROW=yes\nfvJNLPath=/j\n", 0, "/j"},
        {"empty lines at end", "fvJNLPath=/j\n\n  \n\t\n", 0, "/j"},
        {"empty file", "", 0, ""},
        {"indented hash is no comment", "  # note\nfvJNLPath=/j\n", 10, ""},
        {"empty line between", "fvFDNumber=1\n\nfvJNLPath=/j\n", 10, ""},
        {"empty line first", "\nfvJNLPath=/j\n", 10, ""},
        {"line without equals", "fvJNLPath\n", 10, ""},
        {"unknown key", "fvSomething=1\n", 10, ""},
        {"key case counts", "fvjnlpath=/j\n", 10, ""},
        {"33-character key", key33 + "=1\n", 10, ""},
        {"17-digit number", "fvFDNumber=12345678901234567\n", 10, ""},
        {"16-digit number", "fvFDNumber=1234567890123456\n", 0, ""},
        {"over-long host", "fvJNLHost=" + std::string(257, 'h') + "\n", 10, ""},
    };
    // Each refusal in the table gives the same status, 10. Blank lines are accepted only after the
    // last entry, and a hash starts a comment only in the first column. On a refusal the values
    // are not examined.
    for (const Case &c : cases) {
        writeFile(boot, c.text);
        BootValues v;
        EXPECT_EQ(read(&v), c.status) << c.what;
        if (c.status == 0) {
            EXPECT_EQ(std::string(v.jnlPath), c.jnlPath) << c.what;
        }
    }
}

TEST_F(BootFileTest, MissingValuesTakeTheirDefaults) {
    writeFile(boot, "fvFDNumber=12\nfvPageSize=8192\nfvLockServerName=lsh\n");
    BootValues v;
    ASSERT_EQ(read(&v), 0);
    EXPECT_EQ(v.fdNumber, 12);
    EXPECT_EQ(v.pageSize, 8192);
    EXPECT_STREQ(v.lockServer, "lsh");
    EXPECT_EQ(v.lfdNumber, 65535);
    EXPECT_STREQ(v.fdDbHost, "");
    EXPECT_STREQ(v.fdDbFile, "");
    EXPECT_STREQ(v.jnlHost, "");
    EXPECT_STREQ(v.jnlPath, "");
    EXPECT_EQ(v.kind, 1);

    // Text that is not a number reads as 0 and is no error, unlike a number of 17 digits. v still
    // holds 12 and 65535 from the first read, so both checks show the fields were written again.
    writeFile(boot, "fvFDNumber=abc\nfvLFDNumber=3\n");
    ASSERT_EQ(read(&v), 0);
    EXPECT_EQ(v.fdNumber, 0);
    EXPECT_EQ(v.lfdNumber, 3);
}

TEST_F(BootFileTest, FilteredSizeCap) {
    // 82 lines of 257 stored characters and a last line of 61: 21135 in all.
    std::string text;
    // "fvFDDBHost=" is 11 characters, so a line is 11 + 245 + 1 = 257 and 82 of them make 21074;
    // the last, without a newline, adds 11 + 50 = 61. Repeating one key is allowed, which lets the
    // file grow without any value being too long.
    for (int i = 0; i < 82; ++i) text += "fvFDDBHost=" + std::string(245, 'h') + "\n";
    text += "fvFDDBHost=" + std::string(50, 'h');
    ASSERT_EQ(text.size(), 21135u);
    BootValues v;
    writeFile(boot, text);
    EXPECT_EQ(read(&v), 0);
    // One character more, 21136, crosses the cap and gives 7, not the parser's 10.
    writeFile(boot, text + "h");
    EXPECT_EQ(read(&v), 7);
    // Comments do not count towards the cap.
    writeFile(boot, "#" + std::string(30000, 'c') + "\n" + text);
    EXPECT_EQ(read(&v), 0);
}

TEST_F(BootFileTest, WriteReadRoundTrip) {
    // The call has no argument for fvLFDNumber, which is written as 65535. The file name contains
    // a space and must come out in quotes, since the parser drops spaces outside them.
    ASSERT_EQ(fnsSetFdInfo("lsh", "dbh", "/d b/sys.FDB", "jh", "/j", 42, 4096, boot.c_str()), 0);
    EXPECT_EQ(readFile(boot),
              "fvFDNumber=42\nfvLFDNumber=65535\nfvPageSize=4096\nfvLockServerName=lsh\n"
              "fvFDDBHost=dbh\nfvFDDBFileName=\"/d b/sys.FDB\"\nfvJNLHost=jh\nfvJNLPath=/j\n");
    BootValues v;
    ASSERT_EQ(read(&v), 0);
    EXPECT_STREQ(v.fdDbFile, "/d b/sys.FDB");
    EXPECT_EQ(v.fdNumber, 42);
    EXPECT_EQ(v.lfdNumber, 65535);

    // A value that would not read back as written is refused untouched.
    std::string before = readFile(boot);
    // Written as it is, this path would add a second fvFDNumber line, and as the later line wins,
    // the file would read back as 9 instead of 1.
    EXPECT_EQ(
        fnsSetFdInfo("lsh", nullptr, nullptr, nullptr, "/j\nfvFDNumber=9", 1, 0, boot.c_str()), 10);
    EXPECT_EQ(readFile(boot), before);

    // "FV_FD_BOOT" names the boot file when no path is given.
    fvtest::ScopedEnv env("FV_FD_BOOT", boot.c_str());
    ASSERT_EQ(read(&v, ""), 0);
    EXPECT_EQ(v.fdNumber, 42);
}

TEST_F(BootFileTest, NewFdOnParseableFileWritesNothing) {
    writeFile(boot, "fvFDNumber=7\n# keep me\n");
    struct stat before, after;
    ASSERT_EQ(stat(boot.c_str(), &before), 0);
    // The file lacks most keys but parses, and that is enough to count as an existing FD: status
    // 8.
    EXPECT_EQ(fvNewFd("lsh", "h", "/f", "h", "/j", 99, 8192, boot.c_str(), 1), 8);
    EXPECT_EQ(readFile(boot), "fvFDNumber=7\n# keep me\n");
    ASSERT_EQ(stat(boot.c_str(), &after), 0);
    // Equal text alone would not show a rewrite that put a new file in place; the inode number
    // would change.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(directoryEntries(), (std::vector<std::string>{"fed.boot", "mtab"}));

    // A file that does not parse is replaced.
    writeFile(boot, "garbage\n");
    EXPECT_EQ(fvNewFd("lsh", nullptr, nullptr, nullptr, nullptr, 99, 8192, boot.c_str(), 1), 0);
    BootValues v;
    ASSERT_EQ(read(&v), 0);
    EXPECT_EQ(v.fdNumber, 99);

    // The file now parses, yet the answer is 5 and not 8: the kind is refused before the existing
    // file counts.
    EXPECT_EQ(fvNewFd("lsh", nullptr, nullptr, nullptr, nullptr, 1, 1, boot.c_str(), 3), 5);
}

// The hook is given a byte count and fails the operation by returning non-zero. A count above 0
// stands for a write and 0 for a sync, so the two functions each break one stage. The comma
// expression counts the call and then yields 1.
int failedCalls = 0;
int failWrites(size_t bytes) { return bytes > 0 ? (++failedCalls, 1) : 0; }
int failSyncs(size_t bytes) { return bytes == 0 ? (++failedCalls, 1) : 0; }

TEST_F(BootFileTest, BootFileSurvivesAFailedRewrite) {
    ASSERT_EQ(fnsSetFdInfo("lsh", nullptr, nullptr, nullptr, nullptr, 5, 8192, boot.c_str()), 0);
    const std::string original = readFile(boot);
    for (fnsBootWriteHook hook : {failWrites, failSyncs}) {
        failedCalls = 0;
        fnsSetBootWriteHook(hook);
        EXPECT_EQ(fnsSetFdInfo("other", nullptr, nullptr, nullptr, nullptr, 6, 4096, boot.c_str()),
                  12);
        // Exactly one refusal: the rewrite stops at the first failure and does not try again.
        EXPECT_EQ(failedCalls, 1);
        EXPECT_EQ(readFile(boot), original);
        // No temporary file is left beside it.
        EXPECT_EQ(directoryEntries(), (std::vector<std::string>{"fed.boot", "mtab"}));
    }
    fnsSetBootWriteHook(nullptr);
    // The same call with the hook removed succeeds, so the failures above came from the hook and
    // not from the arguments.
    ASSERT_EQ(fnsSetFdInfo("other", nullptr, nullptr, nullptr, nullptr, 6, 4096, boot.c_str()), 0);
    BootValues v;
    ASSERT_EQ(read(&v), 0);
    EXPECT_EQ(v.fdNumber, 6);
    EXPECT_EQ(directoryEntries(), (std::vector<std::string>{"fed.boot", "mtab"}));
}

TEST_F(BootFileTest, OpenFailuresAndRemoval) {
    BootValues v;
    // A file that cannot be opened gives 11 for reading; writing into a directory that does not
    // exist gives 12.
    EXPECT_EQ(read(&v, dir.file("missing.boot").c_str()), 11);
    EXPECT_EQ(fnsSetFdInfo("h", nullptr, nullptr, nullptr, nullptr, 1, 1,
                           dir.file("no/such/dir.boot").c_str()),
              12);
    {
        // A null value takes the variable out of the environment, so an empty path has nothing to
        // fall back on and the status is 1.
        fvtest::ScopedEnv env("FV_FD_BOOT", nullptr);
        EXPECT_EQ(read(&v, ""), 1);
    }
    writeFile(boot, "fvFDNumber=1\n");
    EXPECT_EQ(fnsDelFdInfo(boot.c_str()), 0);
    EXPECT_NE(access(boot.c_str(), F_OK), 0);
    // The boot file is already gone, so a read would give 11; getting 5 shows that the policy is
    // looked at before the file.
    fnsOvrrdNamesvc(2);
    EXPECT_EQ(read(&v), 5);
    EXPECT_EQ(fnsDelLfdInfo(nullptr, boot.c_str(), 2), 5);
}

TEST_F(BootFileTest, NormalisedAndShortNames) {
    char host[fnsHostMax + 1], path[fnsPathMax + 1];
    // The split is at the first "::", so a later one stays in the path. The result is 1 with a
    // host part and 0 without.
    EXPECT_EQ(fnsCrackNormFdName(host, path, "h1::/p::q"), 1);
    EXPECT_STREQ(host, "h1");
    EXPECT_STREQ(path, "/p::q");
    EXPECT_EQ(fnsCrackNormFdName(host, path, "/plain/path"), 0);
    EXPECT_EQ(fnsIsNormFdName("h::/p"), 1);
    EXPECT_EQ(fnsIsNormFdName("/p"), 0);
    EXPECT_EQ(fnsIsNormFdName(""), 0);

    char buffer[8];
    // The last 3 in that sum is the "::" and the terminating zero. A buffer one byte short gives
    // nullptr, not a shortened name.
    EXPECT_EQ(fnsBuildNormFdName("ab", "/cd", buffer, 7), nullptr);  // needs 2 + 3 + 3 = 8
    EXPECT_STREQ(fnsBuildNormFdName("ab", "/cd", buffer, 8), "ab::/cd");

    // The directory or host part goes first, then a final ".boot"; an inner dot stays, as in
    // "fed.x". A name left empty or longer than 30 characters gives nullptr.
    EXPECT_STREQ(fnsShortFdName("/a/b/fed.boot"), "fed");
    EXPECT_STREQ(fnsShortFdName("host:fed.x.boot"), "fed.x");
    EXPECT_EQ(fnsShortFdName("/a/.boot"), nullptr);
    EXPECT_EQ(fnsShortFdName(("/a/" + std::string(31, 'n') + ".boot").c_str()), nullptr);
    EXPECT_STREQ(fnsShortFdName(("/a/" + std::string(30, 'n')).c_str()),
                 std::string(30, 'n').c_str());

    EXPECT_STREQ(fnsNormFdName("h::/p"), "h::/p");
    char real[PATH_MAX];
    // The temporary directory may lie behind a symbolic link, and the expected name is built from
    // the resolved path.
    ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
    std::string expected = std::string(fnmLocalHostName()) + "::" + real + "/fed.boot";
    EXPECT_EQ(std::string(fnsNormFdName((std::string(real) + "/fed.boot").c_str())), expected);
}

TEST_F(BootFileTest, PolicyAndSignals) {
    int kind = 0;
    EXPECT_EQ(fnsGetNamesvc(nullptr), 2);
    EXPECT_EQ(fnsGetNamesvc(&kind), 0);
    EXPECT_EQ(kind, 1);
    EXPECT_STREQ(fnsNamesvcStr(1), "boot_file");
    EXPECT_EQ(fnsNamesvcStr(2), nullptr);
    EXPECT_EQ(fnsNamesvcVal("boot_file"), 1);
    EXPECT_EQ(fnsNamesvcVal("other"), 9999);
    // 0 selects the default policy, 1; an unknown number gives 9999, the same value that an
    // unknown name gives.
    EXPECT_EQ(getNamesvcVfy(0), 1);
    EXPECT_EQ(getNamesvcVfy(7), 9999);

    fnsSetNamesvcPath(dir.file("fvname.svc").c_str());
    EXPECT_EQ(fnsSetNamesvc(1), 0);
    EXPECT_EQ(readFile(dir.file("fvname.svc")), "boot_file\n");
    EXPECT_EQ(fnsSetNamesvc(2), 5);
    fnsSetNamesvcPath(dir.file("no/dir/fvname.svc").c_str());
    // The directory does not exist, so no policy file can be written there, and the call is still
    // expected to return 0.
    EXPECT_EQ(fnsSetNamesvc(1), 0);

    // The number is 7000 plus the status for 0 and 8, giving 7000 and 7008. A status without its
    // own message, like 99, is recorded as 7026 with the status in the text, not as 7099. Only
    // status 0 is a warning.
    fnsSignalError(0, nullptr);
    fnsSignalError(8, nullptr);
    uint64_t oid = 0x0001000200030004ull;
    fnsSignalError(99, &oid);
    // Nothing cleared the recorder since SetUp, so a count of 3 also shows that the calls above
    // recorded no errors of their own.
    ASSERT_EQ(recorder->entries().size(), 3u);
    EXPECT_EQ(recorder->entries()[0].level, fvErrorLevelWarning);
    EXPECT_EQ(recorder->entries()[0].number, 7000u);
    EXPECT_EQ(recorder->entries()[1].level, fvErrorLevelSystemError);
    EXPECT_EQ(recorder->entries()[1].number, 7008u);
    EXPECT_EQ(recorder->entries()[1].text, "FD already exists.");
    EXPECT_EQ(recorder->entries()[2].number, 7026u);
    EXPECT_EQ(recorder->entries()[2].text, "Name Service error 99 occurred.");
}

}  // namespace
