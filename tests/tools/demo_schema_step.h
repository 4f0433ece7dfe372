// The demo's schema step (fvdemoschema) run as its own program on a
// directory: a process that holds the demo classes' generated unit cannot
// make the schema. The including target defines FVDEMOSCHEMA_PATH.
#ifndef FV_TESTS_TOOLS_DEMO_SCHEMA_STEP_H
#define FV_TESTS_TOOLS_DEMO_SCHEMA_STEP_H

#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

inline bool makeDemoFederation(const std::string &dir) {
    fflush(stdout);
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        if (freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
        execl(FVDEMOSCHEMA_PATH, FVDEMOSCHEMA_PATH, dir.c_str(), "0", nullptr);
        _exit(127);
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

#endif
