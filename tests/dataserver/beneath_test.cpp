// A client's path resolved beneath a served root: the same table of
// paths through openat2 and through the component walk used where the
// system lacks it.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "dataserver/diz_beneath.h"
#include "fvtest.h"

namespace {

// Builds a small directory tree in a temporary directory, a served root beside an outside
// directory with symbolic links within and between them, and checks which client paths resolve
// beneath the root and which error the others give. SetUp picks the resolver from the test
// parameter, makes the tree and then registers the root in roots_. The tests pass each path to
// roots_ and use the resulting dizBeneath through its path(). Each test runs once per resolver, so
// both must agree on every row of the tables.
class BeneathTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        dizBeneathUseWalk(GetParam() ? 1 : 0);
        root_ = dir_.file("root");
        outside_ = dir_.file("outside");
        mkdir(root_.c_str(), 0755);
        mkdir(outside_.c_str(), 0755);
        mkdir((root_ + "/sub").c_str(), 0755);
        mkdir((root_ + "/sub/deep").c_str(), 0755);
        std::ofstream(root_ + "/file.fv") << "in";
        std::ofstream(root_ + "/sub/deep/file.fv") << "deep";
        std::ofstream(outside_ + "/secret") << "out";
        // Links that stay inside: up, read from sub, climbs one level to the root's own file.fv.
        symlink("sub/deep", (root_ + "/inward").c_str());
        symlink("../file.fv", (root_ + "/sub/up").c_str());
        symlink(outside_.c_str(), (root_ + "/absolute").c_str());
        symlink("../outside", (root_ + "/relative-out").c_str());
        // From sub/deep the three steps up pass sub and the root and reach the directory that
        // holds outside. The target exists, so a refusal comes from the boundary and not from a
        // missing file.
        symlink("../../../outside/secret", (root_ + "/sub/deep/escape").c_str());
        symlink("missing.fv", (root_ + "/dangling").c_str());
        symlink("loop2", (root_ + "/loop1").c_str());
        symlink("loop1", (root_ + "/loop2").c_str());
        std::string error;
        ASSERT_TRUE(roots_.add(root_, error)) << error;
    }
    // The choice of resolver is held outside the fixture, so it is put back for later tests in the
    // same process. GoogleTest runs this even when an assertion in SetUp fails.
    void TearDown() override { dizBeneathUseWalk(0); }

    // What the resolved descriptor reads, or the error.
    std::string contentOf(const dizBeneath &at) {
        const int fd = open(at.path(), O_RDONLY);
        // The error text matches no expected content, so a failed open shows up as a mismatch that
        // carries its errno.
        if (fd < 0) return "error " + std::to_string(errno);
        char buffer[64];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        close(fd);
        return n < 0 ? "error" : std::string(buffer, size_t(n));
    }

    // Declared first and so destroyed last, after roots_.
    fvtest::TempDir dir_;
    std::string root_, outside_;
    dizRoots roots_;
};

TEST_P(BeneathTest, PathsResolveInsideTheRootOrAreRefused) {
    struct Case {
        std::string path;
        int code;             // of resolve
        std::string content;  // what a file reached reads
    };
    // A ".." is accepted while the path stays within the root: sub/../file.fv reads "in", but
    // sub/../../outside/secret climbs one level too far and gives EACCES.
    const Case cases[] = {
        {root_ + "/file.fv", 0, "in"},
        {root_ + "//sub///deep/file.fv", 0, "deep"},
        {root_ + "/sub/../file.fv", 0, "in"},
        {root_ + "/inward/file.fv", 0, "deep"},
        {root_ + "/sub/up", 0, "in"},
        {root_ + "/absolute/secret", EACCES, ""},
        {root_ + "/relative-out/secret", EACCES, ""},
        {root_ + "/sub/deep/escape", EACCES, ""},
        {root_ + "/../outside/secret", EACCES, ""},
        {root_ + "/sub/../../outside/secret", EACCES, ""},
        {outside_ + "/secret", EACCES, ""},
        {"relative/file.fv", EACCES, ""},
        {root_ + "/dangling", ENOENT, ""},
        {root_ + "/missing/file.fv", ENOENT, ""},
        {root_ + "/file.fv/below", ENOTDIR, ""},
        {root_ + "/loop1", ELOOP, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        dizBeneath at;
        EXPECT_EQ(roots_.resolve(c.path.c_str(), at), c.code);
        if (c.code == 0) {
            EXPECT_EQ(contentOf(at), c.content);
        }
    }
    // The root itself, by its given and its real name.
    char real[PATH_MAX];
    // The two names differ when the temporary directory is itself reached through a link.
    ASSERT_NE(realpath(root_.c_str(), real), nullptr);
    for (const std::string &path : {root_, std::string(real), root_ + "/"}) {
        dizBeneath at;
        EXPECT_EQ(roots_.resolve(path.c_str(), at), 0) << path;
    }
}

TEST_P(BeneathTest, AParentIsResolvedAndTheLastNameLeftAlone) {
    struct Case {
        std::string path;
        int code;
        // Compared only when code is 0.
        std::string name;
    };
    // The root itself is refused because its parent lies outside, and a last component of ".." is
    // refused too.
    const Case cases[] = {
        {root_ + "/new.fv", 0, "new.fv"},
        {root_ + "/inward/new.fv", 0, "new.fv"},
        {root_ + "/absolute", 0, "absolute"},  // the link itself, to remove or rename
        {root_ + "/absolute/new.fv", EACCES, ""},
        {root_ + "/relative-out/new.fv", EACCES, ""},
        {root_, EACCES, ""},
        {root_ + "/sub/..", EACCES, ""},
        {root_ + "/missing/new.fv", ENOENT, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        dizBeneath at;
        ASSERT_EQ(roots_.resolveParent(c.path.c_str(), at), c.code);
        if (c.code != 0) continue;
        EXPECT_EQ(at.name(), c.name);
        // The name is reached through the directory's descriptor.
        struct stat st;
        // lstat does not follow the last link, so "absolute" is found as a link, while new.fv
        // exists in neither directory.
        EXPECT_EQ(lstat(at.path(), &st) == 0, c.name != "new.fv");
    }
}

INSTANTIATE_TEST_SUITE_P(BothWays, BeneathTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? std::string("ComponentWalk")
                                               : std::string("Openat2");
                         });

}  // namespace
