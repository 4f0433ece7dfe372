// The demo's schema step (tools/fvdemoschema) run as a program of its own
// on a directory, for tests that make a federation of the demo's classes:
// a process that holds the classes' generated unit cannot make the schema.
#ifndef FV_TESTS_SUPPORT_DEMO_SCHEMA_STEP_H
#define FV_TESTS_SUPPORT_DEMO_SCHEMA_STEP_H

#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace fvtest {

// Runs program (the schema step's path) on dir: true when it succeeded.
inline bool runDemoSchemaStep(const char *program, const std::string &dir) {
    fflush(stdout);
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        if (freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
        execl(program, program, dir.c_str(), "0", nullptr);
        _exit(127);
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace fvtest

#endif
