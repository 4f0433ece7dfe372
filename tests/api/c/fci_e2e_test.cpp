// The C interface end to end: three processes of a C program built from
// the public header alone (fci_e2e_step.c), each a step on the same
// federation in this test's directory. The boot file is written here
// through the name service; the steps create, change and read back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fvtest.h"
#include "names/fns.h"

extern char **environ;

namespace {

struct Step {
    int status = -1;  // the exit code, or -1 when the step did not exit
    std::string out;
};

// Runs the step program with the arguments, its standard output and error
// in one file of the directory.
Step runStep(const fvtest::TempDir &dir, const std::vector<std::string> &arguments) {
    const std::string log = dir.file("step.out");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> all = {FCI_E2E_STEP};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (std::string &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    Step step;
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, FCI_E2E_STEP, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return step;
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) step.status = WEXITSTATUS(status);
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    step.out = text.str();
    return step;
}

TEST(CInterfaceEndToEnd, ThreeProcessesCreateChangeAndReadBack) {
    fvtest::TempDir dir;
    const std::string boot = dir.file("e2e.boot");
    ASSERT_EQ(fnsSetLfdInfo("127.0.0.1:1", "", dir.file("e2e.fv").c_str(), "", dir.path().c_str(),
                            7, 0, 8192, "", boot.c_str(), 0),
              fnsOk);

    const Step created = runStep(dir, {"create", boot, dir.path()});
    ASSERT_EQ(created.status, 0) << created.out;
    EXPECT_NE(created.out.find("federation 7 database "), std::string::npos) << created.out;
    EXPECT_EQ(access(dir.file("east.FDDB").c_str(), F_OK), 0);

    const Step changed = runStep(dir, {"change", boot, "lockhost.example"});
    ASSERT_EQ(changed.status, 0) << changed.out;

    const Step read = runStep(dir, {"read", boot});
    ASSERT_EQ(read.status, 0) << read.out;
    EXPECT_NE(read.out.find("lock server lockhost.example\n"), std::string::npos) << read.out;
    EXPECT_NE(read.out.find("partition east\n"), std::string::npos) << read.out;
}

}  // namespace
