// What the servers' tests look at from outside: a server process's memory
// and threads, and key files with a given mode.
#ifndef FV_TESTS_SUPPORT_SERVER_PROBES_H
#define FV_TESTS_SUPPORT_SERVER_PROBES_H

#include <sys/stat.h>
#include <sys/types.h>

#include <fstream>
#include <string>

#include "fvtest.h"

namespace fvtest {

// A process's resident memory and threads, from /proc.
struct Footprint {
    long rssKb = 0;
    long threads = 0;
};
inline Footprint footprintOf(pid_t pid) {
    Footprint f;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") status >> f.rssKb;
        else if (key == "Threads:") status >> f.threads;
    }
    return f;
}

// A key file of the test's own user, holding key, with mode.
inline std::string keyFile(const TempDir &dir, const std::string &name, const std::string &key,
                           mode_t mode) {
    const std::string path = dir.file(name);
    std::ofstream(path) << key << "\n";
    chmod(path.c_str(), mode);
    return path;
}

}  // namespace fvtest

#endif
