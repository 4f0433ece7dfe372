// Running the administration tools (tools/admin) as the shell runs them:
// each a process of its own, exec'd from the built program, in a directory
// the test names, standard input from /dev/null (no terminal), standard
// output and error captured, FV_FD_BOOT unset unless given, TMPDIR the
// directory it runs in unless given.
#ifndef FV_TESTS_TOOLS_ADMIN_TOOLS_H
#define FV_TESTS_TOOLS_ADMIN_TOOLS_H

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "fvtest.h"

namespace fvtools {

struct ToolRun {
    int status = -1;  // the exit status; -1 when the tool did not exit
    std::string out, err;
    std::string describe() const { return "exit " + std::to_string(status) + "\n" + out + err; }
};

inline std::string toolPath(const std::string &tool) {
    return std::string(FVADMIN_TOOLS_DIR) + "/" + tool;
}

// Runs tool with args in directory cwd (the test's own), with the settings
// ("NAME=value") added to its environment.
inline ToolRun runTool(const std::string &tool, const std::vector<std::string> &args,
                       const std::string &cwd, const std::vector<std::string> &settings = {}) {
    const std::string path = toolPath(tool);
    std::vector<std::string> all = {path};
    all.insert(all.end(), args.begin(), args.end());
    fvtest::ChildResult child = fvtest::runInChild([&] {
        if (chdir(cwd.c_str()) != 0) _exit(126);
        const int null = open("/dev/null", O_RDONLY);
        if (null < 0 || dup2(null, 0) < 0) _exit(126);
        unsetenv("FV_FD_BOOT");
        // What a tool writes in a temporary directory stays in the test's.
        setenv("TMPDIR", cwd.c_str(), 1);
        setenv("FVLSREC_TEST_NO_WAIT", "1", 1);
        for (const std::string &s : settings) {
            const size_t eq = s.find('=');
            setenv(s.substr(0, eq).c_str(), s.substr(eq + 1).c_str(), 1);
        }
        std::vector<char *> argv;
        for (std::string &a : all) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        _exit(127);
    });
    ToolRun run;
    run.status = child.exited ? child.exitStatus : -1;
    run.out = child.out;
    run.err = child.err;
    return run;
}

inline std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Every file under dir (relative name → bytes), for byte-for-byte checks.
inline void snapshotInto(const std::string &dir, const std::string &prefix,
                         std::map<std::string, std::string> &out) {
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return;
    while (const dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string full = dir + "/" + name;
        struct stat st;
        if (lstat(full.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) snapshotInto(full, prefix + name + "/", out);
        else out[prefix + name] = readFile(full);
    }
    closedir(d);
}
inline std::map<std::string, std::string> snapshot(const std::string &dir) {
    std::map<std::string, std::string> files;
    snapshotInto(dir, "", files);
    return files;
}

inline bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// The names of the files in dir that end in suffix.
inline std::vector<std::string> filesEndingIn(const std::string &dir, const std::string &suffix) {
    std::vector<std::string> found;
    for (const auto &f : snapshot(dir))
        if (f.first.size() >= suffix.size() &&
            f.first.compare(f.first.size() - suffix.size(), suffix.size(), suffix) == 0)
            found.push_back(f.first);
    return found;
}

}  // namespace fvtools

#endif
