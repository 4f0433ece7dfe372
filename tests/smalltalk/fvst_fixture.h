// What the Smalltalk binding's tests share. A test program stands in for a
// Smalltalk virtual machine: it links nothing of the kernel, loads libfvst
// with dlopen and binds each entry by name with dlsym, calling it through
// the header's prototype (FVST_BIND). The error handler it installs is a
// plain C function that records what reaches it.
#ifndef FV_TESTS_SMALLTALK_FVST_FIXTURE_H
#define FV_TESTS_SMALLTALK_FVST_FIXTURE_H

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "fvst.h"

namespace fvsttest {

// libfvst, loaded once per process as a virtual machine loads it.
inline void *library() {
    static void *handle = [] {
        void *h = dlopen(FVST_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (h == nullptr) ADD_FAILURE() << "dlopen: " << dlerror();
        return h;
    }();
    return handle;
}

// The entry of that name, typed by the caller; a failure when it is not
// exported.
template <class F> F bind(const char *name) {
    void *address = library() != nullptr ? dlsym(library(), name) : nullptr;
    if (address == nullptr) ADD_FAILURE() << name << " is not exported by libfvst";
    return reinterpret_cast<F>(address);
}

#define FVST_BIND(name) fvsttest::bind<decltype(&name)>(#name)

// One error as the handler saw it.
struct Signalled {
    int level;
    unsigned number;
    std::string text;
};

// What reached recordError, in order, from every thread.
class Errors {
public:
    static void add(int level, unsigned number, const char *text) {
        const std::lock_guard<std::mutex> hold(lock());
        all().push_back({level, number, text != nullptr ? text : ""});
    }
    static std::vector<Signalled> take() {
        const std::lock_guard<std::mutex> hold(lock());
        std::vector<Signalled> taken;
        taken.swap(all());
        return taken;
    }
    // The numbers taken, in order.
    static std::vector<unsigned> numbers() {
        std::vector<unsigned> out;
        for (const Signalled &s : take()) out.push_back(s.number);
        return out;
    }

private:
    // Never destroyed: the kernel's end-of-process clean-up runs after the
    // program's statics are gone and may still report to the handler.
    static std::mutex &lock() {
        static std::mutex *m = new std::mutex;
        return *m;
    }
    static std::vector<Signalled> &all() {
        static std::vector<Signalled> *v = new std::vector<Signalled>;
        return *v;
    }
};

// The handler the tests install: records and answers 0, as a Smalltalk
// handler that has noted the error does.
extern "C" inline int recordError(fvErrorLevel level, const fvError *record, const void *,
                                  const char *text) {
    Errors::add(int(level), record != nullptr ? record->number : 0, text);
    return 0;
}

// A fresh directory under $TMPDIR (or /tmp), removed with its contents.
class TempDir {
public:
    TempDir() {
        const char *base = getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base ? base : "/tmp") +
                              "/fvst-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data()) != nullptr) path_ = buffer.data();
        else ADD_FAILURE() << "mkdtemp failed for " << pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Runs a command line through the shell; its exit status (-1 when it did
// not end normally) and its standard output.
inline int run(const std::string &command, std::string *output = nullptr) {
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    std::string out;
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int status = pclose(pipe);
    if (output != nullptr) *output = out;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Where the in-process lock server of the next start keeps its files
// (dir, not the system's spool directory). The plug-in is loaded here
// first, from the search path; the kernel's later load by the same name
// gets this copy. False when it is not found.
inline bool lockServerSpoolIn(const TempDir &dir) {
    void *plugin = dlopen("libfv_ipls.so.6", RTLD_NOW);
    if (plugin == nullptr) {
        ADD_FAILURE() << dlerror();
        return false;
    }
    auto setSpool = reinterpret_cast<void (*)(const char *)>(
        dlsym(plugin, "flmIPLSSetSpoolDirectory"));
    if (setSpool == nullptr) return false;
    setSpool((dir.path() + "/").c_str());
    return true;
}

// Makes a federation in dir with the helper program (as an application's
// schema step would, before any lock server runs); its boot file.
inline std::string makeFederation(const TempDir &dir) {
    std::string out;
    const int status = run(std::string(FVST_MAKE_FEDERATION) + " " + dir.path(), &out);
    EXPECT_EQ(status, 0) << out;
    return dir.file("st.boot");
}

}  // namespace fvsttest

#endif
