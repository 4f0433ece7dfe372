// The served roots and the resolution of a client's path beneath one.
#include "dataserver/diz_beneath.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace {

// The links one resolution follows at most, as the system's own limit.
const int kMaxLinks = 40;

std::atomic<int> forcedWalk{0};
// Set once openat2 answered ENOSYS: the walk from then on.
std::atomic<int> noOpenat2{0};

// One open of a component without following it.
int openComponent(int dir, const char *name, bool directory) {
    int flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
    if (directory) flags |= O_DIRECTORY;
    for (;;) {
        const int fd = openat(dir, name, flags);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

std::vector<std::string> components(const std::string &text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= text.size()) {
        size_t slash = text.find('/', at);
        if (slash == std::string::npos) slash = text.size();
        if (slash > at) out.push_back(text.substr(at, slash - at));
        at = slash + 1;
    }
    return out;
}

// The component walk: one descriptor per directory on the way, kept so
// that ".." goes back to the directory the walk came through, and refused
// above the start. A link is read and its target walked in its place by
// the same rule; an absolute target leaves the start and is refused. Only
// the client's own last component may stay a link (followLast unset).
int walkBeneath(int start, const char *rest, bool directory, bool followLast, int *out) {
    struct Step {
        std::string name;
        bool client; // a component of the client's path, not of a link's target
    };
    std::vector<int> stack;
    auto top = [&]() { return stack.empty() ? start : stack.back(); };
    auto fail = [&](int e) {
        for (int fd : stack) close(fd);
        return e;
    };
    // Reversed: the next component is at the back.
    std::vector<Step> pending;
    const std::vector<std::string> given = components(rest);
    for (auto i = given.rbegin(); i != given.rend(); ++i) pending.push_back({*i, true});
    int links = 0;
    while (!pending.empty()) {
        const Step step = pending.back();
        pending.pop_back();
        const bool last = pending.empty();
        if (step.name == ".") continue;
        if (step.name == "..") {
            if (stack.empty()) return fail(EACCES);
            close(stack.back());
            stack.pop_back();
            continue;
        }
        if (step.name.size() > NAME_MAX) return fail(ENAMETOOLONG);
        const int fd = openComponent(top(), step.name.c_str(), false);
        if (fd < 0) return fail(errno);
        struct stat st;
        if (fstat(fd, &st) != 0) {
            const int e = errno;
            close(fd);
            return fail(e);
        }
        if (S_ISLNK(st.st_mode) && !(last && step.client && !followLast)) {
            char target[PATH_MAX + 1];
            const ssize_t n = readlinkat(fd, "", target, PATH_MAX);
            const int e = n < 0 ? errno : 0;
            close(fd);
            if (n < 0) return fail(e);
            if (++links > kMaxLinks) return fail(ELOOP);
            target[n] = '\0';
            if (target[0] == '/') return fail(EACCES);
            const std::vector<std::string> parts = components(target);
            for (auto i = parts.rbegin(); i != parts.rend(); ++i) pending.push_back({*i, false});
            continue;
        }
        if (!last && !S_ISDIR(st.st_mode)) {
            close(fd);
            return fail(ENOTDIR);
        }
        stack.push_back(fd);
    }
    int result;
    if (stack.empty()) {
        result = openComponent(start, ".", true);
        if (result < 0) return errno;
    } else {
        result = stack.back();
        stack.pop_back();
        for (int fd : stack) close(fd);
    }
    struct stat st;
    if (directory && (fstat(result, &st) != 0 || !S_ISDIR(st.st_mode))) {
        close(result);
        return ENOTDIR;
    }
    *out = result;
    return 0;
}

int openat2Beneath(int start, const char *rest, bool directory, bool followLast, int *out) {
    struct open_how how;
    memset(&how, 0, sizeof how);
    how.flags = O_PATH | O_CLOEXEC;
    if (directory) how.flags |= O_DIRECTORY;
    if (!followLast) how.flags |= O_NOFOLLOW;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (;;) {
        const long fd = syscall(SYS_openat2, start, rest, &how, sizeof how);
        if (fd >= 0) {
            *out = int(fd);
            return 0;
        }
        if (errno == EINTR || errno == EAGAIN) continue;
        // EXDEV: the path leaves the start (by "..", an absolute link or
        // a link that points out).
        return errno == EXDEV ? EACCES : errno;
    }
}

}  // namespace

void dizBeneathUseWalk(int walk) { forcedWalk = walk != 0 ? 1 : 0; }

int dizOpenBeneath(int dir, const char *rest, bool directory, bool followLast, int *fd) {
    *fd = -1;
    if (rest == nullptr || rest[0] == '/') return EACCES;
    if (forcedWalk == 0 && noOpenat2 == 0) {
        const int e = openat2Beneath(dir, rest, directory, followLast, fd);
        if (e != ENOSYS) return e;
        noOpenat2 = 1;
    }
    return walkBeneath(dir, rest, directory, followLast, fd);
}

// ---- dizBeneath ------------------------------------------------------------------------------

dizBeneath::~dizBeneath() {
    if (fd_ >= 0) close(fd_);
}

void dizBeneath::set(int fd, const std::string &name) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
    name_ = name;
    path_ = "/proc/self/fd/" + std::to_string(fd);
    if (!name.empty()) path_ += "/" + name;
}

// ---- dizRoots ------------------------------------------------------------------------------

dizRoots::~dizRoots() {
    for (const Root &r : roots_) close(r.fd);
}

bool dizRoots::add(const std::string &directory, std::string &error) {
    char real[PATH_MAX];
    if (directory.empty() || realpath(directory.c_str(), real) == nullptr) {
        error = directory + ": " + strerror(errno);
        return false;
    }
    const int fd = open(real, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = directory + (errno == ENOTDIR ? ": not a directory" : ": " + std::string(strerror(errno)));
        return false;
    }
    Root r;
    // The given name as clients may spell it: absolute (else the real
    // path alone counts), without trailing slashes.
    r.given = directory[0] == '/' ? directory : std::string(real);
    while (r.given.size() > 1 && r.given.back() == '/') r.given.pop_back();
    r.real = real;
    r.fd = fd;
    roots_.push_back(r);
    return true;
}

bool dizRoots::syncFileSystems() const {
    bool synced = true;
    for (const Root &r : roots_) {
        // The root's own descriptor is O_PATH, which syncfs does not take.
        const int fd = openat(r.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || syncfs(fd) != 0) synced = false;
        if (fd >= 0) close(fd);
    }
    return synced;
}

int dizRoots::split(const char *path, const Root *&root, std::string &rest) const {
    if (path == nullptr || path[0] == '\0') return ENOENT;
    if (path[0] != '/') return EACCES;
    if (strlen(path) >= PATH_MAX) return ENAMETOOLONG;
    // Repeated slashes read as one; a trailing one is dropped.
    std::string name;
    for (const char *p = path; *p != '\0'; ++p)
        if (*p != '/' || name.empty() || name.back() != '/') name += *p;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    const Root *best = nullptr;
    size_t bestLength = 0;
    for (const Root &r : roots_) {
        for (const std::string *prefix : {&r.given, &r.real}) {
            const std::string &p = *prefix;
            const bool top = p == "/";
            if (name != p && !top &&
                !(name.size() > p.size() && name.compare(0, p.size(), p) == 0 && name[p.size()] == '/'))
                continue;
            const size_t length = top ? 1 : p.size();
            if (best == nullptr || length > bestLength) {
                best = &r;
                bestLength = length;
            }
        }
    }
    if (best == nullptr) return EACCES;
    root = best;
    rest = bestLength >= name.size() ? std::string(".") : name.substr(bestLength);
    while (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
    if (rest.empty()) rest = ".";
    return 0;
}

int dizRoots::resolve(const char *path, dizBeneath &out) const {
    const Root *root = nullptr;
    std::string rest;
    int e = split(path, root, rest);
    if (e != 0) return e;
    int fd = -1;
    e = dizOpenBeneath(root->fd, rest.c_str(), false, true, &fd);
    if (e != 0) return e;
    out.set(fd, "");
    return 0;
}

int dizRoots::resolveParent(const char *path, dizBeneath &out) const {
    const Root *root = nullptr;
    std::string rest;
    int e = split(path, root, rest);
    if (e != 0) return e;
    const size_t slash = rest.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : rest.substr(0, slash);
    const std::string name = slash == std::string::npos ? rest : rest.substr(slash + 1);
    // The root itself has no name in it to make or remove.
    if (name.empty() || name == "." || name == "..") return EACCES;
    if (name.size() > NAME_MAX) return ENAMETOOLONG;
    int fd = -1;
    e = dizOpenBeneath(root->fd, directory.c_str(), true, true, &fd);
    if (e != 0) return e;
    out.set(fd, name);
    return 0;
}
