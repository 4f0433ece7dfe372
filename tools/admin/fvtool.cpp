// The administration tools' shared frame (fvtool.h).
#include "fvtool.h"

#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "admin/fdc.h"
#include "admin/fdc_err.h"
#include "api/fpi_init.h"
#include "objects/fom_err.h"
#include "objects/fom_tran.h"
#include "platform/feh.h"

namespace fvtool {

namespace {

// The first character must be a digit, which shuts out the leading blanks and signs strtol would
// accept: "-5", "+5" and " 5" are refused. Values above INT_MAX are refused too, so callers can
// cast to int. On refusal *out keeps its old value, and number() relies on that for its default.
bool isWholeNumber(const std::string &text, bool positive, long *out) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    errno = 0;
    char *end = nullptr;
    const long value = strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value > INT_MAX || (positive && value <= 0)) return false;
    if (out != nullptr) *out = value;
    return true;
}

// Takes the value word from a tool's option table, not what the user typed.
bool isHostPath(const char *value) {
    return value != nullptr &&
           (strcmp(value, "HOST::PATH") == 0 || strcmp(value, "HOST::DIR") == 0);
}

// A bad command line: the reason and the usage on standard error, exit 2.
[[noreturn]] void refuse(const Description &tool, const std::string &reason) {
    fprintf(stderr, "%s : %s\n%s", tool.name, reason.c_str(), usage(tool).c_str());
    exit(kBadCommandLine);
}

/* The kernel's messages, each after the tool's prefix (the frame's own
 * messages carry it already). */
std::string messagePrefix;

void prefixedMessage(const char *text) {
    const bool hasPrefix = strstr(text, messagePrefix.c_str()) != nullptr;
    fprintf(stderr, "%s%s\n", hasPrefix ? "" : messagePrefix.c_str(), text);
    fflush(stderr);
}

// The handler gets nothing but the text, so the prefix has to be in messagePrefix before this is
// called. Without session data nothing is installed.
void installMessageHandler() {
    if (fehSessionData *b = fehSessionDataGetFunction()) b->msgHandler = prefixedMessage;
}

}  // namespace

// "h::/a" gives host "h" and path "/a"; "/a" leaves the host empty. "::/a", "h::" and "a::b::c"
// are refused. *out is written only on success, and a null out just checks the text.
bool HostPath::parse(const std::string &text, HostPath *out) {
    const size_t at = text.find("::");
    HostPath parsed;
    if (at == std::string::npos) {
        parsed.path = text;
    } else {
        parsed.host = text.substr(0, at);
        parsed.path = text.substr(at + 2);
        if (parsed.host.empty() || parsed.path.find("::") != std::string::npos) return false;
    }
    if (parsed.path.empty()) return false;
    if (out != nullptr) *out = parsed;
    return true;
}

std::string usage(const Description &tool) {
    std::string line = std::string("usage: ") + tool.name + " [-help]";
    if (tool.noLock) line += " [-nolock]";
    for (const Option &o : tool.options) {
        std::string text = o.name;
        if (o.value != nullptr) text += std::string(" ") + o.value;
        line += o.required ? " " + text : " [" + text + "]";
    }
    line += " BOOTFILE";
    for (size_t i = 0; i < tool.args.size(); ++i) {
        const bool last = i + 1 == tool.args.size();
        if (last && tool.repeatLast) line += std::string(" [") + tool.args[i] + " ...]";
        else line += std::string(" ") + tool.args[i];
    }
    return line + "\n  " + tool.what +
           "\n  BOOTFILE may be left out when FV_FD_BOOT names the boot file.\n";
}

// Either the object comes out complete or the process exits here, so the tools index args()
// without checking its size. Options may stand before, between or after the positional words.
CommandLine::CommandLine(const Description &tool, int argc, char **argv) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-help") {
            fputs(usage(tool).c_str(), stdout);
            exit(kDone);
        }
        // A lone "-" or an empty word counts as positional.
        if (a.size() < 2 || a[0] != '-') {
            positional.push_back(a);
            continue;
        }
        if (a == "-nolock" && tool.noLock) {
            values_[a] = "";
            continue;
        }
        const Option *option = nullptr;
        for (const Option &o : tool.options)
            if (a == o.name) option = &o;
        // refuse() does not return, so option is not null below.
        if (option == nullptr) refuse(tool, "unknown option " + a);
        if (values_.count(a) != 0) refuse(tool, "option " + a + " given twice");
        // A flag is stored as an empty string: value() gives null for it, and only has() tells
        // that it was given.
        if (option->value == nullptr) {
            values_[a] = "";
            continue;
        }
        if (i + 1 >= argc) refuse(tool, "option " + a + " needs its value " + option->value);
        // The next word is taken as the value even when it starts with "-".
        const std::string v = argv[++i];
        const char *kind = option->value;
        // N must be at least 1, which leaves 0 free as a tool's default for "not given"; TIME may
        // be 0.
        const bool ok = strcmp(kind, "N") == 0      ? isWholeNumber(v, true, nullptr)
                        : strcmp(kind, "TIME") == 0 ? isWholeNumber(v, false, nullptr)
                        : isHostPath(kind)          ? HostPath::parse(v, nullptr)
                                                    : !v.empty();
        if (!ok) refuse(tool, "bad value \"" + v + "\" of " + a + " (" + kind + ")");
        values_[a] = v;
    }
    for (const Option &o : tool.options)
        if (o.required && !has(o.name))
            refuse(tool, std::string("option ") + o.name + " is missing");

    // The arguments every run needs besides the boot file.
    const size_t needed = tool.args.size() - (tool.repeatLast && !tool.args.empty() ? 1 : 0);
    const char *fromEnvironment = getenv("FV_FD_BOOT");
    size_t next = 0;
    // The boot file on the command line wins over FV_FD_BOOT once there are enough words. With two
    // needed arguments, three words give boot file plus two, while two words need the variable.
    // With none needed, the first word is always the boot file.
    if (positional.size() >= needed + 1) {
        boot_ = positional[next++];
    } else if (fromEnvironment != nullptr && *fromEnvironment != '\0') {
        boot_ = fromEnvironment;
    } else {
        refuse(tool, positional.empty() ? "the boot file is missing" : "an argument is missing");
    }
    // Too few arguments can remain only when the boot file came from the environment.
    args_.assign(positional.begin() + long(next), positional.end());
    if (args_.size() < needed)
        refuse(tool, std::string("argument ") + tool.args[args_.size()] + " is missing");
    if (!tool.repeatLast && args_.size() > tool.args.size())
        refuse(tool, "unexpected argument " + args_[tool.args.size()]);
}

// The pointer refers to text held in values_, so it must not outlive this object.
const char *CommandLine::value(const char *option) const {
    const auto found = values_.find(option);
    return found == values_.end() || found->second.empty() ? nullptr : found->second.c_str();
}

long CommandLine::number(const char *option, long otherwise) const {
    long n = otherwise;
    const char *v = value(option);
    if (v != nullptr) isWholeNumber(v, false, &n);
    return n;
}

// The result of parse() can be ignored, since the constructor has already checked the text. Both
// parts stay empty when the option was not given.
HostPath CommandLine::hostPath(const char *option) const {
    HostPath parts;
    if (const char *v = value(option)) HostPath::parse(v, &parts);
    return parts;
}

/* ---- The run ---------------------------------------------------------------------------- */

Run::Run(const char *name) : name_(name) {
    messagePrefix = std::string(name) + " : ";
    fdcAppInit(name, stdout);
    /* The process's initial session exists from here on: the messages of
     * the kernel's start already carry the prefix. */
    fpiProcessInit();
    installMessageHandler();
}

// Returns 0 with a transaction begun, else the status of the step that failed. The no-lock setting
// has to come before the transaction. Tools that must act before the federation is opened, or that
// create it, call this instead of start().
int Run::startKernel(bool noLock, const std::string &bootFile) {
    if (int status = fdcInit()) return status;
    installMessageHandler();
    if (noLock)
        if (int status = fdcNoLock(1, bootFile.c_str())) return status;
    return fdcBeginTran(0, 1);
}

// Recovery runs before the federation is opened, and fd() has its value only after this returns 0.
int Run::start(bool noLock, const std::string &bootFile, int openMode, bool recover) {
    if (int status = startKernel(noLock, bootFile)) return status;
    if (recover && fomRecoverLocal(nullptr, bootFile.c_str(), nullptr, nullptr) != fomSuccess)
        return fail();
    return fdcGetFDID(bootFile.c_str(), &fd_, openMode);
}

// For a run whose transaction is still open and succeeded; fail() aborts it instead, and finish()
// only exits, for runs with no transaction left to end.
int Run::end() {
    fflush(stdout);
    if (int status = fdcAppEnd(1, 0)) return status;
    return fdcExit(kDone, fdcExitCloseOutput);
}

int Run::fail() {
    fflush(stdout);
    return fdcExit(kFailed, fdcExitAbort);
}

int Run::finish(int status) {
    fflush(stdout);
    return fdcExit(status, fdcExitCloseOutput);
}

// Adds the prefix and the newline itself and does not end the run; the caller still returns
// fail().
void Run::complain(const char *format, ...) {
    fflush(stdout);
    fprintf(stderr, "%s : ", name_.c_str());
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
}

// The tools ask before they build a Run, so a "no" leaves the federation unopened. End of input
// counts as "no", and only the first character decides: "yes" agrees, " y" does not.
bool confirm(const char *tool, const std::string &question, bool force) {
    if (force) return true;
    if (!isatty(STDIN_FILENO)) {
        fprintf(stderr,
                "%s : not on a terminal, so nothing was asked or deleted: give -force to delete\n",
                tool);
        return false;
    }
    fprintf(stderr, "%s : %s (y/n)? ", tool, question.c_str());
    fflush(stderr);
    char answer[64] = "";
    if (fgets(answer, sizeof answer, stdin) == nullptr) return false;
    return answer[0] == 'y' || answer[0] == 'Y';
}

// Joins without resolving: "../x" in /a/b becomes "/a/b/../x". Text with "::" is left alone, as
// its path may belong to another host. Call it before any chdir(), as fvbackuplist does.
std::string absolutePath(const std::string &path) {
    if (path.empty() || path[0] == '/' || path.find("::") != std::string::npos) return path;
    char here[PATH_MAX];
    if (getcwd(here, sizeof here) == nullptr) return path;
    return std::string(here) + "/" + path;
}

}  // namespace fvtool
