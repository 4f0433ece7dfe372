// File names and hosts: paths under NFS mounts and through symbolic links,
// special directories, local and pseudo hosts, and the name helpers.
#include "fileaccess/fnm_host.h"

#include <memory>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "fileaccess/fnm_file.h"
#include "error_recorder.h"
#include "fvtest.h"
#include "platform/feh.h"

namespace {

std::unique_ptr<fvtest::ErrorRecorder> recorder;  // made by the fixture

// Each test has its own mount table in its temporary directory. Paths are
// taken from the real (symlink-free) temporary directory, because names
// are compared after their links are expanded.
class HostTest : public fvtest::TempDirTest {
protected:
    void SetUp() override {
        fehProcessInit();
        fnmProcessInit();
        char real[PATH_MAX];
        ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
        root = real;
        mtab = root + "/mtab";
        recorder.reset(new fvtest::ErrorRecorder);
        recorder->clear();
    }
    void TearDown() override {
        fnmSetMountTablePath(nullptr);
        recorder.reset();
    }

    void writeMounts(const std::vector<std::string> &lines) {
        std::ofstream out(mtab, std::ios::trunc);
        for (const std::string &line : lines) out << line << "\n";
        out.close();
        fnmSetMountTablePath(mtab.c_str());
    }

    std::pair<std::string, std::string> real(const char *host, const std::string &path) {
        char realHost[fnmHostNameSize], realPath[fnmPathNameSize];
        fnmGetRealName(host, path.c_str(), realHost, realPath);
        return {realHost, realPath};
    }

    std::string root, mtab;
};

TEST_F(HostTest, PathUnderNfsMountResolvesToServer) {
    ASSERT_EQ(mkdir((root + "/local").c_str(), 0755), 0);
    writeMounts({
        "srv:/export/u " + root + "/u nfs rw,vers=3 0 0",
        "srv2:/export/v/ " + root + "/v/ nfs3 rw 0 0", "/dev/sda2 " + root + "/local ext2 rw 0 0",
        "other:/ " + root + "/w nfs rw 0 0",  // server directory "/" does not count
    });
    auto r = real("", root + "/u/db/f.DB");
    EXPECT_EQ(r.first, "srv");
    EXPECT_EQ(r.second, "/export/u/db/f.DB");

    // Trailing slashes of either side give one "/" in the server path.
    r = real("", root + "/v/f.DB");
    EXPECT_EQ(r.first, "srv2");
    EXPECT_EQ(r.second, "/export/v/f.DB");

    // "." and ".." are removed before the mount table is consulted.
    r = real("", root + "/local/../u/./db/f.DB");
    EXPECT_EQ(r.first, "srv");
    EXPECT_EQ(r.second, "/export/u/db/f.DB");

    // A local ext2 file system stays local and absolute.
    r = real("", root + "/local/db/f.DB");
    EXPECT_EQ(r.first, fnmLocalHostName());
    EXPECT_EQ(r.second, root + "/local/db/f.DB");

    r = real("", root + "/w/f.DB");
    EXPECT_EQ(r.first, fnmLocalHostName());

    // A name that only shares a prefix with the mount directory is not on it.
    r = real("", root + "/uu/f.DB");
    EXPECT_EQ(r.first, fnmLocalHostName());
    EXPECT_EQ(r.second, root + "/uu/f.DB");

    // The front end's form treats "fv_local_host" as this machine too.
    char realHost[fnmHostNameSize], realPath[fnmPathNameSize];
    fnmGetRealNameNm("fv_local_host", (root + "/u/f.DB").c_str(), realHost, realPath);
    EXPECT_STREQ(realHost, "srv");
    EXPECT_STREQ(realPath, "/export/u/f.DB");
    EXPECT_TRUE(recorder->numbers().empty());
}

TEST_F(HostTest, SymbolicLinkIntoMountResolvesToServer) {
    writeMounts({"srv:/export/u " + root + "/u nfs rw 0 0"});
    ASSERT_EQ(symlink((root + "/u/db").c_str(), (root + "/db").c_str()), 0);
    ASSERT_EQ(symlink("u", (root + "/rel").c_str()), 0);
    auto r = real("", root + "/db/f.DB");
    EXPECT_EQ(r.first, "srv");
    EXPECT_EQ(r.second, "/export/u/db/f.DB");
    r = real("", root + "/rel/x/f.DB");
    EXPECT_EQ(r.first, "srv");
    EXPECT_EQ(r.second, "/export/u/x/f.DB");
}

TEST_F(HostTest, SymbolicLinkChainDepthLimit) {
    // target <- l1 <- l2 ... <- l7: six links resolve, seven do not.
    std::string target = root + "/target";
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    std::string previous = target;
    for (int i = 1; i <= 7; ++i) {
        std::string link = root + "/l" + std::to_string(i);
        ASSERT_EQ(symlink(previous.c_str(), link.c_str()), 0);
        previous = link;
    }
    char out[fnmPathNameSize];
    fnmExpandPathName((root + "/l6/f").c_str(), out);
    EXPECT_EQ(std::string(out), target + "/f");
    fnmExpandPathName((root + "/l7/f").c_str(), out);
    EXPECT_NE(std::string(out), target + "/f");

    // A loop of links ends instead of recursing for ever.
    ASSERT_EQ(symlink((root + "/loopB").c_str(), (root + "/loopA").c_str()), 0);
    ASSERT_EQ(symlink((root + "/loopA").c_str(), (root + "/loopB").c_str()), 0);
    fnmExpandPathName((root + "/loopA/f").c_str(), out);
    EXPECT_NE(out[0], '\0');
}

TEST_F(HostTest, SimplifiesSpecialDirectories) {
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"/a/./b//c", "/a/b/c"}, {"/a/b/../c", "/a/c"},  {"/../a", "/a"},
        {"a/../../b", "../b"},   {"../../x", "../../x"}, {"/", "/"},
    };
    // Names that cannot be links (nothing under this directory exists).
    for (const Case &c : cases) {
        std::string in = c.in;
        bool absolute = in[0] == '/';
        char out[fnmPathNameSize];
        if (absolute) {
            fnmExpandPathName((root + "/none" + in).c_str(), out);
            std::string expected = root + "/none" + c.out;
            if (std::string(c.out) == "/") expected = root + "/none";
            if (in == "/../a") expected = root + "/a";
            EXPECT_EQ(std::string(out), expected) << c.in;
        } else {
            fnmExpandPathName(c.in, out);
            EXPECT_STREQ(out, c.out) << c.in;
        }
    }
}

TEST_F(HostTest, MountTableIsReadAgainWhenAPathMatchesNothing) {
    // The long mount directory makes the whole (missing) directory of the
    // first lookup a candidate, so that the miss leaves no local entry.
    writeMounts({"srv:/export/u " + root + "/a-rather-long-mount-directory nfs rw 0 0"});
    EXPECT_EQ(real("", root + "/late/f.DB").first, fnmLocalHostName());
    std::ofstream(mtab, std::ios::app) << "late:/export/late " << root << "/late nfs rw 0 0\n";
    auto r = real("", root + "/late/f.DB");
    EXPECT_EQ(r.first, "late");
    EXPECT_EQ(r.second, "/export/late/f.DB");
}

TEST_F(HostTest, LocalAndPseudoHosts) {
    writeMounts({});
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(root.c_str()), 0);
    auto r = real("", "x/f.DB");
    EXPECT_EQ(chdir(cwd), 0);
    EXPECT_EQ(r.first, fnmLocalHostName());
    EXPECT_EQ(r.second, root + "/x/f.DB");

    // A remote host keeps its name and its path as given.
    r = real("remote-host.invalid", "rel/f.DB");
    EXPECT_EQ(r.first, "remote-host.invalid");
    EXPECT_EQ(r.second, "rel/f.DB");

    r = real("fv_qt_local_read", "");
    EXPECT_EQ(r.first, "fv_qt_local_read");
    EXPECT_EQ(r.second, ".");
    r = real("FV_LOCAL_HOST", "/tmp_mnt/a/b");
    EXPECT_EQ(r.second, "/a/b");

    EXPECT_EQ(fnmIsLocalHost(""), 1);
    EXPECT_EQ(fnmIsLocalHost(nullptr), 1);
    EXPECT_EQ(fnmIsLocalHost("Fv_Qt_Local_Write"), 1);
    EXPECT_EQ(fnmIsLocalHost(fnmLocalHostName()), 1);
    EXPECT_EQ(fnmSameHost("", ""), 1);
    EXPECT_EQ(fnmSameHost("", "srv"), 0);
    EXPECT_EQ(fnmSameHost("SRV", "srv"), 1);
    EXPECT_EQ(fnmSameHost("fv_local_host", fnmLocalHostName()), 1);

    EXPECT_EQ(Safe_strcasecmp(nullptr, nullptr), 0);
    EXPECT_EQ(Safe_strcasecmp(nullptr, "a"), 1);
    EXPECT_EQ(Safe_strcasecmp("a", nullptr), -1);
    EXPECT_EQ(Safe_strcasecmp("ABC", "abc"), 0);
}

TEST_F(HostTest, FindLocalMapsServerPathsThroughTheMountTable) {
    // "localhost" resolves everywhere; it must not be this machine's
    // canonical name for the mount-table path to be taken.
    if (fnmIsLocalHost("localhost")) GTEST_SKIP() << "localhost is this host's canonical name";
    writeMounts({"localhost:/export/u/ " + root + "/u nfs rw 0 0"});
    char local[fnmPathNameSize];
    EXPECT_EQ(fnmFindLocal("localhost", "/export/u/db/f.DB", local, 1, 1), 1);
    EXPECT_EQ(std::string(local), root + "/u/db/f.DB");
    // Only a path below the server directory matches when absoluteOnly is set.
    EXPECT_EQ(fnmFindLocal("localhost", "/export/u", local, 1, 1), 0);
    EXPECT_EQ(fnmFindLocal("localhost", "/export/uu/f", local, 1, 1), 0);
    EXPECT_EQ(fnmFindLocal("localhost", "relative", local, 1, 1), 0);
    // Without noAutomount the mapped path must exist.
    ASSERT_EQ(mkdir((root + "/u").c_str(), 0755), 0);
    EXPECT_EQ(fnmFindLocal("localhost", "/export/u/missing", local, 0, 1), 0);
    EXPECT_EQ(fnmFindLocal("localhost", "/export/u", local, 1, 0), 1);
    EXPECT_EQ(std::string(local), root + "/u");
    // Pseudo hosts (case counts) map a path to itself.
    EXPECT_EQ(fnmFindLocal("fv_local_host", "any/path", local, 0, 1), 1);
    EXPECT_STREQ(local, "any/path");
}

TEST_F(HostTest, NfsNameErrorsAreSignalled) {
    writeMounts({"srv:/export/u " + root + "/u nfs rw 0 0"});
    char host[fnmHostNameSize], path[fnmPathNameSize];
    EXPECT_EQ(fnmMkNfsFile(host, path, (root + "/missing").c_str(), 0), 0);
    EXPECT_EQ(fnmMkNfsPath(host, path, "relative/dir"), 0);
    ASSERT_EQ(recorder->numbers().size(), 2u);
    EXPECT_EQ(recorder->numbers()[0], 11028u);
    EXPECT_EQ(recorder->numbers()[1], 11027u);

    // An existing local directory: empty host, path unchanged.
    EXPECT_EQ(fnmMkNfsPath(host, path, root.c_str()), 4000);
    EXPECT_STREQ(host, "");
    EXPECT_EQ(std::string(path), root);

    fnmSetMountTablePath((root + "/no-such-mtab").c_str());
    recorder->clear();
    EXPECT_EQ(real("", root + "/u/f.DB").first, fnmLocalHostName());
    ASSERT_EQ(recorder->numbers().size(), 1u);
    EXPECT_EQ(recorder->numbers()[0], 11029u);
}

TEST_F(HostTest, CreateConcatAndChangeNames) {
    struct CreateCase {
        const char *directory;
        std::vector<const char *> components;
        int separate;
        const char *type;
        const char *expected;
    } creates[] = {
        {"/d/", {"a", "b"}, 1, "DB", "/d/a.b.DB"},
        {"/d", {"x"}, 0, "JNL", "/d/x.JNL"},
        {"/d", {"a", "b"}, 0, "DB", "/d/ab.DB"},
        {"/d", {"a", nullptr, "b"}, 1, nullptr, "/d/a.b"},
        {"", {"f"}, 1, "DB", "f.DB"},
        {"C:\\d", {"f", "g"}, 1, "DB", "C:\\d\\f.g.DB"},
        {"disk:[d]", {"a", "b"}, 1, "DB", "disk:[d]ab.DB"},
    };
    for (const CreateCase &c : creates) {
        char out[fnmPathNameSize];
        fnmCreateName(nullptr, c.directory, static_cast<unsigned>(c.components.size()),
                      const_cast<const char **>(c.components.data()), c.separate, c.type, out);
        EXPECT_STREQ(out, c.expected) << c.directory;
    }

    char path[fnmPathNameSize] = "/d/f.DB";
    fnmConcatName(nullptr, path, "t2", 1);
    EXPECT_STREQ(path, "/d/f.t2.DB");
    char plain[fnmPathNameSize] = "/d.x/f";
    fnmConcatName(nullptr, plain, "t2", 0);
    EXPECT_STREQ(plain, "/d.x/ft2");

    char out[fnmPathNameSize];
    fnmChangeDirName(nullptr, "/a/b/f.DB", "/n", out);
    EXPECT_STREQ(out, "/n/f.DB");
    fnmChangeDirName(nullptr, "/a/b/f.DB", "", out);
    EXPECT_STREQ(out, "/a/b/f.DB");
    fnmChangeDirName(nullptr, "", "/n", out);
    EXPECT_STREQ(out, "/n");

    // The result never overruns its buffer.
    std::string longDir(2000, 'd');
    fnmCreateName(nullptr, longDir.c_str(), 0, nullptr, 0, "DB", out);
    EXPECT_EQ(strlen(out), static_cast<size_t>(fnmPathNameSize - 1));
}

TEST_F(HostTest, PathAndFileParts) {
    struct Case {
        const char *name, *path, *file;
    } cases[] = {
        {"/a/b/f.DB", "/a/b", "f.DB"},
        {"f.DB", "", "f.DB"},
        {"/f", "/", "f"},
        {"C:\\f.DB", "C:\\", "f.DB"},
        {"\\f", "\\", "f"},
        {"a\\b\\c", "a\\b", "c"},
        {"disk:[d]f.DB", "disk:[d]f.DB", "f.DB"},
        {"", "", ""},
    };
    for (const Case &c : cases) {
        EXPECT_STREQ(fnmPathName(c.name), c.path) << c.name;
        EXPECT_STREQ(fnmFileName(c.name), c.file) << c.name;
        EXPECT_EQ(fnmHasPath(c.name), c.path[0] != '\0') << c.name;
    }
}

}  // namespace
