/*
 * Owner locks: open-file-description locks on descriptors of their own.
 */
#include "fileaccess/fnm_owner.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <map>

#include "fileaccess/fnm_file.h"
#include "fileaccess/fnm_host.h"

namespace {

// The locks this process holds: a lock's number (never reused, so that a
// number a child inherited and closed cannot name a lock the child took
// since) to its descriptor. Guarded by gMutex; a child made by fork closes
// its copies and forgets them (see fnm_owner.h).
pthread_mutex_t gMutex = PTHREAD_MUTEX_INITIALIZER;
std::map<int, int> *gHeld = nullptr;
int gNextLock = 1;
pthread_once_t gOnce = PTHREAD_ONCE_INIT;

void beforeFork() { pthread_mutex_lock(&gMutex); }
void afterForkParent() { pthread_mutex_unlock(&gMutex); }
void afterForkChild() {
    if (gHeld != nullptr) {
        for (const auto &held : *gHeld) close(held.second);
        gHeld->clear();
    }
    pthread_mutex_unlock(&gMutex);
}

void startOnce() {
    gHeld = new std::map<int, int>;
    pthread_atfork(beforeFork, afterForkParent, afterForkChild);
}

// The number of a newly held descriptor.
int remember(int fd) {
    pthread_once(&gOnce, startOnce);
    pthread_mutex_lock(&gMutex);
    const int lock = gNextLock;
    gNextLock = gNextLock == 0x7FFFFFFF ? 1 : gNextLock + 1;
    (*gHeld)[lock] = fd;
    pthread_mutex_unlock(&gMutex);
    return lock;
}

// The descriptor of a lock, forgotten; -1 when the lock is unknown.
int forget(int lock) {
    pthread_once(&gOnce, startOnce);
    pthread_mutex_lock(&gMutex);
    int fd = -1;
    auto held = gHeld->find(lock);
    if (held != gHeld->end()) {
        fd = held->second;
        gHeld->erase(held);
    }
    pthread_mutex_unlock(&gMutex);
    return fd;
}

// A whole-file write lock as the OFD calls want it (l_pid must be 0).
struct flock wholeFile() {
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    lock.l_pid = 0;
    return lock;
}

// Errors of fcntl that mean the file system keeps no such locks.
bool noLocksThere(int e) { return e == ENOLCK || e == EOPNOTSUPP || e == EINVAL || e == ENOSYS; }

int openRetrying(const char *path, int flags, unsigned mode) {
    int fd;
    do fd = open(path, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// 1 when path names the file open at fd, 0 when it names another file or
// none, -1 when that cannot be told (errno set).
int namesFile(const char *path, int fd) {
    struct stat open, named;
    if (fstat(fd, &open) != 0) return -1;
    if (stat(path, &named) != 0) return errno == ENOENT ? 0 : -1;
    return open.st_dev == named.st_dev && open.st_ino == named.st_ino ? 1 : 0;
}

// Waits 1, 2, 4, ... milliseconds before the next attempt.
void backOff(int attempt) {
    struct timespec wait = {0, (1L << attempt) * 1000000L};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

int fail(int e) {
    fnmSetLastErrorErrno(e);
    return -1;
}

}  // namespace

extern "C" {

int fnmOwnerLock(const char *host, const char *path, int create, unsigned mode, int *lock,
                 int *created) {
    if (created != nullptr) *created = 0;
    if (path == nullptr || path[0] == '\0' || lock == nullptr) return fail(ENOENT);
    *lock = -1;
    if (!fnmIsLocalHost(host)) return fnmOwnerNoLocks;
    for (int attempt = 0; attempt < fnmOwnerTries; ++attempt) {
        bool made = false;
        int fd = -1;
        if (create) {
            // Made through the file-access layer, as every file the kernel
            // makes is (its seams see the new name); the lock then takes a
            // descriptor of its own.
            const int madeFd = fnmOpen(host, path, O_RDWR | O_CREAT | O_EXCL, mode);
            if (madeFd >= 0) {
                fnmClose(madeFd);
                made = true;
            } else {
                fnmError e;
                fnmGetLastError(&e);
                const int code = e.type == fnmErrorTypeErrno ? e.code : EIO;
                if (code != EEXIST) return fail(code);
            }
        }
        if (fd < 0) {
            fd = openRetrying(path, O_RDWR, 0);
            if (fd < 0 && errno == ENOENT) {
                if (!create) return fnmOwnerAbsent;
                continue;  // removed since the exclusive create found it
            }
            if (fd < 0) return fail(errno);
        }
        struct flock whole = wholeFile();
        int rc;
        do rc = fcntl(fd, F_OFD_SETLK, &whole);
        while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            const int e = errno;
            close(fd);
            if (noLocksThere(e)) return fnmOwnerNoLocks;
            if (e != EAGAIN && e != EACCES) return fail(e);
            // A maker of a file is asked to wait a moment: the holder may
            // be one that found the file just made, not yet locked, and
            // took it for one left by a dead process (it removes it and
            // lets go at once).
            if (!create || attempt + 1 == fnmOwnerTries) return fnmOwnerBusy;
            backOff(attempt);
            continue;
        }
        // The holder that removes a file removes it while it holds the
        // lock: a file locked after that is no longer the one the path
        // names, and the path is locked again.
        const int same = namesFile(path, fd);
        if (same < 0) {
            const int e = errno;
            close(fd);
            return fail(e);
        }
        if (same == 0) {
            close(fd);
            if (!create) return fnmOwnerAbsent;
            continue;
        }
        *lock = remember(fd);
        if (created != nullptr) *created = made ? 1 : 0;
        return fnmOwnerTaken;
    }
    return fail(EAGAIN);
}

void fnmOwnerUnlock(int lock) {
    if (lock < 0) return;
    const int fd = forget(lock);
    if (fd >= 0) close(fd);
}

int fnmOwnerProbe(const char *host, const char *path) {
    if (path == nullptr || path[0] == '\0') return fail(ENOENT);
    if (!fnmIsLocalHost(host)) return fnmOwnerNoLocks;
    const int fd = openRetrying(path, O_RDONLY, 0);
    if (fd < 0) return errno == ENOENT ? int(fnmOwnerAbsent) : fail(errno);
    struct flock whole = wholeFile();
    int rc;
    do rc = fcntl(fd, F_OFD_GETLK, &whole);
    while (rc != 0 && errno == EINTR);
    const int e = errno;
    close(fd);
    if (rc != 0) return noLocksThere(e) ? int(fnmOwnerNoLocks) : fail(e);
    return whole.l_type == F_UNLCK ? int(fnmOwnerFree) : int(fnmOwnerBusy);
}

}  // extern "C"
