// The frame every administration tool shares: its command line, its usage,
// and one run of the kernel's administration back end (kernel/admin):
// start, open the federation, one operation, close and commit, exit.
//
// A tool's exit status is 0 when the operation was done, 1 when it failed
// (the kernel's message on standard error, after "TOOL : "), and 2 for a
// bad command line (an unknown option, a missing or malformed value or
// argument): the usage then goes to standard error and nothing has been
// touched, since the kernel is not started before the command line is
// read whole. -help prints the usage on standard output and exits 0.
#ifndef FV_TOOLS_ADMIN_FVTOOL_H
#define FV_TOOLS_ADMIN_FVTOOL_H

#include <stdio.h>

#include <map>
#include <string>
#include <vector>

namespace fvtool {

enum { kDone = 0, kFailed = 1, kBadCommandLine = 2 };

// One option of a tool besides -help and -nolock. value names what follows
// the option in the usage; null for a flag. The value is checked by its
// name: "N" a whole number above 0, "TIME" a whole number, "HOST::PATH"
// and "HOST::DIR" a host and a path (see HostPath), anything else any
// non-empty text.
struct Option {
    const char *name;
    const char *value;
    bool required;
};

// What a tool takes.
struct Description {
    const char *name;                // the program's name, "fvnewfd"
    std::vector<Option> options;     // in the order of the usage
    std::vector<const char *> args;  // the arguments after BOOTFILE, in order
    bool repeatLast;                 // the last argument may repeat (and be left out)
    bool noLock;                     // -nolock is taken (the tool opens a federation)
    const char *what;                // what the tool does, printed under the usage
};

// A host and a path: "HOST::PATH", or a path alone on this host (host
// empty). Malformed: an empty path, an empty host before "::", a second
// "::".
struct HostPath {
    std::string host, path;
    static bool parse(const std::string &text, HostPath *out);
};

class CommandLine {
public:
    // Reads the command line whole: after -help the usage is printed on
    // standard output and the process exits 0; a bad command line prints
    // the reason and the usage on standard error and exits 2. BOOTFILE may
    // be left out when FV_FD_BOOT names it (the first argument is the boot
    // file only when all the arguments the tool needs are there besides).
    CommandLine(const Description &tool, int argc, char **argv);

    bool has(const char *option) const { return values_.count(option) != 0; }
    // The option's value, or null when it was not given (or is a flag).
    const char *value(const char *option) const;
    // A checked "N" or "TIME" option's value, or otherwise.
    long number(const char *option, long otherwise) const;
    // A checked "HOST::PATH" option's parts (both empty when not given).
    HostPath hostPath(const char *option) const;
    bool noLock() const { return has("-nolock"); }
    const std::string &bootFile() const { return boot_; }
    // The arguments after the boot file.
    const std::vector<std::string> &args() const { return args_; }

private:
    std::map<std::string, std::string> values_;
    std::string boot_;
    std::vector<std::string> args_;
};

// The usage of a tool, as -help prints it.
std::string usage(const Description &tool);

// One run of the back end. The output file is standard output; the
// kernel's messages go to standard error, each after "TOOL : ".
class Run {
public:
    explicit Run(const char *name);

    // Starts the kernel (without a lock server when noLock, refused while
    // one runs on the federation's lock host), begins the transaction and
    // opens the federation of bootFile (openMode 1 read, 2 update). With
    // recover, this host's dead transactions of the federation are rolled
    // back first, so that a tool never acts on what a crash left half
    // written. 0, or the exit status 1 (the frame's message signalled).
    int start(bool noLock, const std::string &bootFile, int openMode, bool recover);
    // Starts the kernel and begins a transaction without opening a
    // federation. 0 or 1.
    int startKernel(bool noLock, const std::string &bootFile);
    int fd() const { return fd_; }

    // The operation succeeded: closes the federation, commits and ends the
    // run. 0, or 1 when the close or the commit failed.
    int end();
    // The operation failed (its message signalled): aborts and ends the
    // run with 1.
    int fail();
    // Ends a run whose transaction the operation ended itself.
    int finish(int status);
    // Prints "TOOL : text" on standard error (a failure the tool itself
    // finds, such as a name that names no database).
    void complain(const char *format, ...) __attribute__((format(printf, 2, 3)));

private:
    std::string name_;
    int fd_ = 0;
};

// Asks on the terminal whether to go on ("TOOL : question (y/n)? "). true
// for an answer starting with y. Without a terminal on standard input it
// asks nothing: true when force, otherwise false after saying why on
// standard error. With a terminal force answers yes without asking.
bool confirm(const char *tool, const std::string &question, bool force);

// The absolute form of path (relative to the current directory); path
// itself when it is absolute or cannot be made so.
std::string absolutePath(const std::string &path);

}  // namespace fvtool

#endif
