// A file-system plug-in (libfvfs) for tests that lose a data server's power.
//
// Built as libfvfs.so.1 in a directory of its own; a data server started
// with that directory first on its library path (FvamsProcess::
// usePowerLossPlugin) serves its files through it. It hands every
// operation to the native back end and remembers, per file, what each write
// and truncation since the file's last sync replaced. A power loss puts
// every such file back to its synced bytes and kills the process (SIGKILL),
// as a machine that lost its power keeps only what was synced:
//   SIGUSR1  the power goes at the next sync request, before it is done;
//   SIGUSR2  the power goes now.
// A dedicated thread takes both signals; the record and the operation it
// records happen under one mutex, which the power loss holds until the
// process is gone, so no write slips in between.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "dataserver/fvfs.h"

namespace {

// One write or truncation not yet synced and what it replaced.
struct Pending {
    uint64_t offset;
    std::string before;  // the bytes it overwrote (a truncation: that it cut off)
    uint64_t sizeBefore;
};

std::mutex mutex;
std::map<std::string, std::vector<Pending>> unsynced;  // by path
bool armed = false;                                    // the power goes at the next sync

uint64_t offsetOf(fvfsFileOffset at) { return (uint64_t(at.high) << 32) | at.low; }

// Under the mutex: every file back to its synced bytes, then the end.
[[noreturn]] void losePower() {
    size_t writes = 0;
    for (auto &[path, ops] : unsynced) {
        const int fd = ::open(path.c_str(), O_RDWR);
        if (fd < 0) continue;
        for (auto it = ops.rbegin(); it != ops.rend(); ++it, ++writes) {
            if (!it->before.empty() &&
                pwrite(fd, it->before.data(), it->before.size(), off_t(it->offset)) < 0)
                _exit(90);
            if (ftruncate(fd, off_t(it->sizeBefore)) != 0) _exit(90);
        }
        ::close(fd);
    }
    if (getenv("FV_CRASH_TRACE") != nullptr)
        fprintf(stderr, "fvfs: power lost, %zu unsynced writes of %zu files dropped\n", writes,
                unsynced.size());
    raise(SIGKILL);
    _exit(91);
}

class PowerFile : public fvfsFile {
public:
    PowerFile(fvfsFile *inner, std::string path) : inner_(inner), path_(std::move(path)) {}
    ~PowerFile() override { delete inner_; }

    int open(const char *path, int flags, int mode, const fvfsCredentials *credentials,
             const fvfsBuffer *openInfo) override {
        path_ = path;
        return take(inner_->open(path, flags, mode, credentials, openInfo));
    }
    int close(const fvfsCredentials *credentials) override {
        return take(inner_->close(credentials));
    }
    int read(fvfsFileOffset offset, char *buffer, int length,
             const fvfsCredentials *credentials) override {
        return take(inner_->read(offset, buffer, length, credentials));
    }
    int write(fvfsFileOffset offset, const char *buffer, int length,
              const fvfsCredentials *credentials) override {
        std::lock_guard<std::mutex> lock(mutex);
        Pending p{offsetOf(offset), std::string(), size(credentials)};
        if (length > 0) {
            p.before.resize(size_t(length));
            const int got = inner_->read(offset, &p.before[0], length, credentials);
            p.before.resize(got > 0 ? size_t(got) : 0);
        }
        unsynced[path_].push_back(std::move(p));
        return take(inner_->write(offset, buffer, length, credentials));
    }
    int sync(const fvfsCredentials *credentials) override {
        std::lock_guard<std::mutex> lock(mutex);
        if (armed) losePower();
        const int result = take(inner_->sync(credentials));
        if (result == 0) unsynced.erase(path_);
        return result;
    }
    int truncate(fvfsFileOffset to, const fvfsCredentials *credentials) override {
        std::lock_guard<std::mutex> lock(mutex);
        const uint64_t was = size(credentials), at = offsetOf(to);
        Pending p{at, std::string(), was};
        if (at < was) {
            p.before.resize(size_t(was - at));
            const int got = inner_->read(to, &p.before[0], int(was - at), credentials);
            p.before.resize(got > 0 ? size_t(got) : 0);
        }
        unsynced[path_].push_back(std::move(p));
        return take(inner_->truncate(to, credentials));
    }
    int getSize(fvfsFileOffset &out, const fvfsCredentials *credentials) override {
        return take(inner_->getSize(out, credentials));
    }
    int getMode(int &mode, const fvfsCredentials *credentials) override {
        return take(inner_->getMode(mode, credentials));
    }

private:
    int take(int result) {
        inner_->getErrorInfo(error_);
        return result;
    }
    uint64_t size(const fvfsCredentials *credentials) {
        fvfsFileOffset at = {0, 0};
        return inner_->getSize(at, credentials) == 0 ? offsetOf(at) : 0;
    }

    fvfsFile *inner_;
    std::string path_;
};

class PowerFileSystem : public fvfsFileSystemDesc {
public:
    explicit PowerFileSystem(fvfsFileSystemDesc *native)
        : fvfsFileSystemDesc(native->cleanup), native_(native) {}

    int getSecurityToken(fvfsSecurityStruct &token, sockaddr &peer, fvfsError &error) override {
        return native_->getSecurityToken(token, peer, error);
    }
    fvfsFile *openFile(const char *path, int flags, int mode, fvfsError &error,
                       const fvfsCredentials *credentials, const fvfsBuffer *openInfo) override {
        std::lock_guard<std::mutex> lock(mutex);
        struct stat st;
        const bool creates = (flags & O_CREAT) != 0 && stat(path, &st) != 0;
        fvfsFile *inner = native_->openFile(path, flags, mode, error, credentials, openInfo);
        if (inner == nullptr) return nullptr;
        PowerFile *file = new (std::nothrow) PowerFile(inner, path);
        if (file == nullptr) {
            delete inner;
            fvfsErrorSet(error, fvfsOutOfMemory, "out of memory");
            return nullptr;
        }
        // A file made since the last sync comes back empty.
        if (creates) unsynced[path].push_back(Pending{0, std::string(), 0});
        return file;
    }
    fvfsDirectory *openDir(const char *path, fvfsError &error,
                           const fvfsCredentials *credentials) override {
        return native_->openDir(path, error, credentials);
    }
    int exists(const char *path, fvfsFileExistence &result, fvfsError &error,
               const fvfsCredentials *credentials) override {
        return native_->exists(path, result, error, credentials);
    }
    int remove(const char *path, fvfsError &error, const fvfsCredentials *credentials) override {
        std::lock_guard<std::mutex> lock(mutex);
        const int result = native_->remove(path, error, credentials);
        if (result == 0) unsynced.erase(path);
        return result;
    }
    int rename(const char *from, const char *to, fvfsError &error,
               const fvfsCredentials *credentials) override {
        std::lock_guard<std::mutex> lock(mutex);
        const int result = native_->rename(from, to, error, credentials);
        if (result == 0) {
            // The writes not yet synced follow the file to its new name.
            unsynced.erase(to);
            auto it = unsynced.find(from);
            if (it != unsynced.end()) {
                unsynced[to] = std::move(it->second);
                unsynced.erase(from);
            }
        }
        return result;
    }

private:
    fvfsFileSystemDesc *native_;
};

void takeSignals(sigset_t signals) {
    for (;;) {
        int signal = 0;
        if (sigwait(&signals, &signal) != 0) continue;
        std::lock_guard<std::mutex> lock(mutex);
        if (signal == SIGUSR2) losePower();
        armed = true;
    }
}

}  // namespace

extern "C" fvfsFileSystemDesc *fvfsGetFileSystem(fvfsFileSystemDesc *native) {
    static PowerFileSystem *power = nullptr;
    if (power != nullptr || native == nullptr) return power != nullptr ? power : native;
    // The server's threads are made later and inherit the blocked signals;
    // only the plug-in's thread takes them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGUSR1);
    sigaddset(&signals, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread(takeSignals, signals).detach();
    power = new PowerFileSystem(native);
    return power;
}
