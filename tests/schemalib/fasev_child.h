// Runs a piece of the metaobject library in a child process whose session
// error handler sends every record it receives (level, number, text) back
// through a pipe, and answers how the child ended and what it reported.
// The library ends the process when it reports an error, so the reporting
// paths can only be watched from outside.
#ifndef FV_TESTS_SCHEMALIB_FASEV_CHILD_H
#define FV_TESTS_SCHEMALIB_FASEV_CHILD_H

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "fv_error.h"
#include "platform/feh.h"

namespace fasevtest {

struct Report {
    int level;
    unsigned number;
    std::string text;
};

struct ChildResult {
    bool exited = false;
    int status = -1;  // exit status when exited
    std::vector<Report> reports;
};

inline int &reportFd() {
    static int fd = -1;
    return fd;
}

inline void writeAll(int fd, const void *data, size_t size) {
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n <= 0) _exit(98);
        p += n;
        size -= static_cast<size_t>(n);
    }
}

inline int sendReport(fvErrorLevel level, const fvError *record, const void *, const char *text) {
    const int32_t header[3] = {static_cast<int32_t>(level), static_cast<int32_t>(record->number),
                               static_cast<int32_t>(text ? strlen(text) : 0)};
    writeAll(reportFd(), header, sizeof header);
    if (header[2] > 0) writeAll(reportFd(), text, static_cast<size_t>(header[2]));
    return 0;
}

inline bool readAll(int fd, void *data, size_t size) {
    char *p = static_cast<char *>(data);
    while (size > 0) {
        ssize_t n = read(fd, p, size);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// body must not return: the library ends the child. A child whose body
// returns exits 97, one whose body throws exits 96.
inline ChildResult runChild(const std::function<void()> &body) {
    ChildResult result;
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe";
        return result;
    }
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork";
        return result;
    }
    if (pid == 0) {
        close(fds[0]);
        reportFd() = fds[1];
        fehProcessInit();
        fehSessionData *block = fehSessionDataGetFunction();
        if (block == nullptr) _exit(95);
        block->errorHandler = sendReport;
        try {
            body();
        } catch (...) {
            _exit(96);
        }
        _exit(97);
    }
    close(fds[1]);
    for (;;) {
        int32_t header[3];
        if (!readAll(fds[0], header, sizeof header)) break;
        Report r{header[0], static_cast<unsigned>(header[1]), std::string()};
        r.text.resize(static_cast<size_t>(header[2]));
        if (header[2] > 0 && !readAll(fds[0], &r.text[0], r.text.size())) break;
        result.reports.push_back(r);
    }
    close(fds[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        result.exited = true;
        result.status = WEXITSTATUS(status);
    }
    return result;
}

}  // namespace fasevtest

#endif
