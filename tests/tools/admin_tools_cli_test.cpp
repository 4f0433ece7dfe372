// The command lines of every administration tool: -help prints the usage on
// standard output and exits 0; a bad command line (an unknown option, a
// missing argument or value, a malformed number or HOST::PATH) exits 2
// with the reason and the usage on standard error, before the kernel
// starts: the scratch directory, which holds a federation, stays byte for
// byte as it was, and no journal appears.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "admin_tools.h"
#include "fvtest.h"

namespace {

using fvtools::runTool;

struct Case {
    const char *tool;
    // Command lines the tool must refuse; "B" stands for the boot file.
    std::vector<std::vector<std::string>> bad;
};

const std::vector<Case> kCases = {
    {"fvnewfd",
     {{"-bogus", "B"},
      {},
      {"-pagesize", "x", "B"},
      {"-fdnumber", "0", "B"},
      {"B", "-jnldir"},
      {"B", "extra"}}},
    {"fvdumpcatalog", {{"-bogus", "B"}, {}, {"-ap"}, {"-labels", "B"}}},
    {"fvchangefd",
     {{"-bogus", "B"},
      {"-fdnumber", "7"},
      {"-fdfile", "::/x", "B"},
      {"-jnldir", "h::", "B"},
      {"-fdfile", "a::b::c", "B"},
      {"-fdnumber", "-3", "B"},
      {"B"}}},
    {"fvlockfd", {{"-bogus", "B"}, {}, {"-nolock", "B"}}},
    {"fvunlockfd", {{"-bogus", "B"}, {}, {"-nolock", "B"}, {"B", "-lockserver"}}},
    {"fvcopyfd", {{"-bogus", "B", "D"}, {"B"}, {"B", "D", "E"}, {"-host", "B", "D"}}},
    {"fvinstallfd",
     {{"-bogus", "B"},
      {},
      {"-dbdir", "::D", "B"},
      {"-jnldir", "h::", "B"},
      {"-fdnumber", "n", "B"},
      {"-fdfile", "h::/a::b", "B"}}},
    {"fvdeletefd", {{"-bogus", "B"}, {}, {"-force"}, {"B", "B"}}},
    {"fvattachdb",
     {{"-bogus", "-name", "x", "B", "F"},
      {"B", "F"},
      {"-name", "x", "B"},
      {"-name"},
      {"-name", "x", "-id", "0", "B", "F"}}},
    {"fvcopydb", {{"-bogus", "B", "x", "D"}, {"B", "x"}, {"-host"}, {"B", "x", "D", "E"}}},
    {"fvchangedb",
     {{"-bogus", "-host", "h", "-path", "p", "B", "x"},
      {"-host", "h", "B", "x"},
      {"-path", "p", "B", "x"},
      {"-host", "h", "-path", "p", "B"}}},
    {"fvdeletedb", {{"-bogus", "B", "x"}, {"B"}, {"-catalogonly", "B"}, {"B", "x", "y"}}},
    {"fvbackuplist",
     {{"-bogus", "B"}, {}, {"-since", "x", "B"}, {"-since", "-1", "B"}, {"B", "-keep"}}},
    {"fvtidy",
     {{"-bogus", "B"}, {}, {"-scratch", "h::", "B"}, {"-scratch", "::d", "B"}, {"B", "-scratch"}}},
};

// A case shows as its tool in test names and messages.
void PrintTo(const Case &c, std::ostream *os) { *os << c.tool; }

class ToolCommandLines : public fvtest::TempDirTest {};

// One case per tool, so that the tools' cases run side by side.
class EveryTool : public ToolCommandLines, public ::testing::WithParamInterface<Case> {};

TEST_P(EveryTool, HelpGoesToStandardOutputAndBadLinesTouchNothing) {
    const std::string boot = dir.file("plant.boot");
    // A federation in the scratch directory, for the tools to leave alone.
    fvtools::ToolRun made = runTool("fvnewfd", {"-nolock", "-lockserver", "127.0.0.1:1", boot},
                                    dir.path());
    ASSERT_EQ(made.status, 0) << made.describe();
    const auto before = fvtools::snapshot(dir.path());
    ASSERT_EQ(before.size(), 2u);

    {
        const Case &c = GetParam();
        fvtools::ToolRun help = runTool(c.tool, {"-help"}, dir.path());
        EXPECT_EQ(help.status, 0) << help.describe();
        EXPECT_EQ(help.out.rfind(std::string("usage: ") + c.tool + " [-help]", 0), 0u) << help.out;
        EXPECT_EQ(help.err, "");
        const std::string usage = help.out;
        // A bad option before -help is still a bad command line.
        EXPECT_EQ(runTool(c.tool, {"-bogus", "-help"}, dir.path()).status, 2);

        for (std::vector<std::string> line : c.bad) {
            std::string shown;
            for (std::string &a : line) {
                if (a == "B") a = boot;
                if (a == "D") a = dir.path();
                shown += a + " ";
            }
            SCOPED_TRACE(shown);
            fvtools::ToolRun bad = runTool(c.tool, line, dir.path());
            EXPECT_EQ(bad.status, 2) << bad.describe();
            EXPECT_EQ(bad.out, "");
            EXPECT_EQ(bad.err.rfind(std::string(c.tool) + " : ", 0), 0u) << bad.err;
            EXPECT_TRUE(fvtools::contains(bad.err, usage)) << bad.err;
            EXPECT_TRUE(fvtools::snapshot(dir.path()) == before) << "the directory changed";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Tools, EveryTool, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             return std::string(info.param.tool);
                         });

// BOOTFILE may be left out when FV_FD_BOOT names it; an argument then
// still missing is a bad command line.
TEST_F(ToolCommandLines, TheBootFileComesFromTheEnvironmentWhenLeftOut) {
    const std::string boot = dir.file("plant.boot");
    ASSERT_EQ(runTool("fvnewfd", {"-nolock", "-lockserver", "127.0.0.1:1"}, dir.path(),
                      {"FV_FD_BOOT=" + boot})
                  .status,
              0);
    EXPECT_TRUE(fvtools::exists(boot));
    fvtools::ToolRun dump = runTool("fvdumpcatalog", {"-nolock", "-nolabels"}, dir.path(),
                                    {"FV_FD_BOOT=" + boot});
    EXPECT_EQ(dump.status, 0) << dump.describe();
    EXPECT_TRUE(fvtools::contains(dump.out, dir.file("plant.FDDB"))) << dump.out;
}

}  // namespace
