// The crash harness's file-access seam (crash_files.h).
#include "crash_files.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>

#include "fileaccess/fnm_local.h"
#include "seams.h"

namespace fvtest {
namespace crash {

CrashPlan &plan() {
    static CrashPlan p;
    return p;
}

std::string directoryOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

namespace {

bool losesPower() { return plan().crash >= Crash::PowerLoss; }
void recordName(const char *what, const std::string &path) {
    if (plan().recordNames) plan().names.push_back(std::string(what) + " " + path);
}

std::string preadAll(int fd, uint64_t offset, uint64_t length) {
    std::string s(length, '\0');
    ssize_t n = pread(fd, &s[0], length, off_t(offset));
    s.resize(n > 0 ? size_t(n) : 0);
    return s;
}
uint64_t sizeOf(int fd) {
    off_t end = lseek(fd, 0, SEEK_END);
    return end < 0 ? 0 : uint64_t(end);
}
bool isJournal(const std::string &path) { return path.find("journal") != std::string::npos; }

// With FV_CRASH_TRACE set, every counted operation is logged on standard
// error (number, kind, path, offset, length; a journal record's header
// fields), and so is what a power loss keeps.
bool tracing() {
    static const bool on = getenv("FV_CRASH_TRACE") != nullptr;
    return on;
}
void trace(const char *what, const std::string &path, uint64_t offset, uint64_t length,
           const char *buffer = nullptr) {
    if (!tracing()) return;
    fprintf(stderr, "op %ld %s %s at %llu length %llu", plan().operations + 1, what, path.c_str(),
            (unsigned long long)offset, (unsigned long long)length);
    if (buffer != nullptr && length >= 14 && isJournal(path)) {
        uint32_t tid, back, payload;
        memcpy(&tid, buffer, 4);
        memcpy(&back, buffer + 4, 4);
        memcpy(&payload, buffer + 8, 4);
        fprintf(stderr, " (record tid %u back %u payload %u id %u kind %u)", tid, back, payload,
                unsigned(uint8_t(buffer[12])), unsigned(uint8_t(buffer[13])));
    }
    fputc('\n', stderr);
}

// Undoes the operations, newest first: the file holds its synced bytes.
void rollBack(int fd, const std::vector<Pending> &ops) {
    for (auto it = ops.rbegin(); it != ops.rend(); ++it) {
        if (it->truncate) {
            if (ftruncate(fd, off_t(it->sizeBefore)) != 0) _exit(kPowerLossFailed);
            if (pwrite(fd, it->before.data(), it->before.size(), off_t(it->offset)) < 0)
                _exit(kPowerLossFailed);
        } else {
            if (pwrite(fd, it->before.data(), it->before.size(), off_t(it->offset)) < 0)
                _exit(kPowerLossFailed);
            if (ftruncate(fd, off_t(it->sizeBefore)) != 0) _exit(kPowerLossFailed);
        }
    }
}

// Keeps none of the operations, or a random subset in a random order, the
// last one kept possibly torn at a 512-byte boundary when it may tear.
void keepSome(int fd, const std::string &path, const std::vector<Pending> &ops, std::mt19937 &rng,
              bool mayTear) {
    const unsigned how = rng() % 3;  // 0 drop all, 1 random subset, 2 subset with a torn write
    std::vector<const Pending *> kept;
    if (how != 0)
        for (const Pending &p : ops)
            if (rng() % 2) kept.push_back(&p);
    std::shuffle(kept.begin(), kept.end(), rng);
    if (tracing())
        fprintf(stderr, "power lost (%u): %s, %zu unsynced, %zu kept\n", how, path.c_str(),
                ops.size(), kept.size());
    for (size_t i = 0; i < kept.size(); i++) {
        const Pending &p = *kept[i];
        if (tracing())
            fprintf(stderr, "  kept %s at %llu length %zu\n", p.truncate ? "truncation" : "write",
                    (unsigned long long)p.offset, p.after.size());
        if (p.truncate) {
            if (ftruncate(fd, off_t(p.offset)) != 0) _exit(kPowerLossFailed);
            continue;
        }
        size_t length = p.after.size();
        if (how == 2 && mayTear && i + 1 == kept.size()) {
            // Torn: only the sectors before a 512-byte boundary reached the disk.
            const uint64_t first = (p.offset / 512 + 1) * 512 - p.offset;
            const uint64_t sectors = (length > first ? (length - first) / 512 : 0) + 1;
            length = size_t(std::min<uint64_t>(length, first + 512 * (rng() % sectors)));
        }
        if (pwrite(fd, p.after.data(), length, off_t(p.offset)) < 0)
            _exit(kPowerLossFailed);
    }
}

// Tears the file sector by sector. Moment 0 is the synced file, moment i
// the file after the i-th operation since; each sector takes its bytes
// from a moment of its own, the file its size from another, or from the
// last moment with its last sector from moment 0. A truncation writes no
// sector: bytes it cut off stay on the disk as they were until a write
// replaces them, so a sector past a moment's size holds the disk's bytes
// (zeros where nothing was ever written). Only what was written since the
// last sync tears: a sector no write touched comes back as synced at
// every moment, whatever size the file keeps (a journal emptied but not
// yet synced comes back whole, or empty, never with synced records
// zeroed).
void tearSectors(int fd, const std::string &path, const std::vector<Pending> &ops,
                 std::mt19937 &rng) {
    constexpr uint64_t kSector = 512;
    const size_t moments = ops.size() + 1;
    std::vector<uint64_t> sizes(moments);
    sizes[0] = sizeOf(fd);
    for (size_t i = 0; i < ops.size(); i++)
        sizes[i + 1] = ops[i].truncate ? ops[i].offset
                                       : std::max(sizes[i], ops[i].offset + ops[i].after.size());
    const uint64_t largest = *std::max_element(sizes.begin(), sizes.end());
    const size_t sectors = size_t((largest + kSector - 1) / kSector);
    std::vector<std::vector<size_t>> byMoment(moments);
    for (size_t s = 0; s < sectors; s++) byMoment[rng() % moments].push_back(s);
    const bool sizeKept = rng() % 2 == 0;
    const uint64_t size = sizeKept ? sizes.back() : sizes[rng() % moments];
    if (sizeKept && size > 0) {
        const size_t last = size_t((size - 1) / kSector);
        for (auto &m : byMoment) m.erase(std::remove(m.begin(), m.end(), last), m.end());
        byMoment[0].push_back(last);
    }
    // The file at each moment (a truncation cuts it, a write past its end
    // leaves zeros in the gap) and the disk under it (a truncation leaves it).
    std::string state = preadAll(fd, 0, sizes[0]);
    std::string disk = state;
    std::string torn(largest, '\0');
    for (size_t i = 0; i < moments; i++) {
        for (size_t s : byMoment[i]) {
            const uint64_t at = s * kSector, end = at + kSector;
            for (uint64_t b = at; b < end && b < largest; b++)
                torn[b] = b < state.size() ? state[b] : b < disk.size() ? disk[b] : '\0';
        }
        if (i == ops.size()) break;
        const Pending &p = ops[i];
        if (p.truncate) {
            state.resize(p.offset);
        } else {
            const uint64_t end = p.offset + p.after.size();
            if (state.size() < end) state.resize(end);
            memcpy(&state[p.offset], p.after.data(), p.after.size());
            if (disk.size() < end) disk.resize(end);
            memcpy(&disk[p.offset], p.after.data(), p.after.size());
        }
    }
    if (tracing())
        fprintf(stderr, "power lost (torn sectors): %s, %zu unsynced, size %llu of %llu%s\n",
                path.c_str(), ops.size(), (unsigned long long)size,
                (unsigned long long)sizes.back(), sizeKept ? ", last sector lost" : "");
    if (tracing())
        for (size_t i = 0; i < moments; i++)
            for (size_t s : byMoment[i]) fprintf(stderr, "  sector %zu from moment %zu\n", s, i);
    if (ftruncate(fd, off_t(size)) != 0) _exit(kPowerLossFailed);
    if (pwrite(fd, torn.data(), size_t(size), 0) < 0) _exit(kPowerLossFailed);
}

// Loses some of a directory's changes since its last sync: one chosen at
// random and any other at random, each with every later change of a name
// it touched. The lost ones are undone newest first.
void loseEntries(std::mt19937 &rng) {
    for (auto &[directory, changes] : plan().dirChanges) {
        std::set<std::string> lostNames;
        std::vector<const DirChange *> lost;
        const size_t chosen = changes.empty() ? 0 : rng() % changes.size();
        for (size_t i = 0; i < changes.size(); i++) {
            const DirChange &c = changes[i];
            const bool touchesLost = lostNames.count(c.path) ||
                                     (!c.to.empty() && lostNames.count(c.to));
            if (!touchesLost && i != chosen && rng() % 2) continue;
            lost.push_back(&c);
            lostNames.insert(c.path);
            if (!c.to.empty()) lostNames.insert(c.to);
        }
        if (tracing())
            fprintf(stderr, "power lost: %s, %zu changes not synced, %zu lost\n", directory.c_str(),
                    changes.size(), lost.size());
        for (auto it = lost.rbegin(); it != lost.rend(); ++it) {
            const DirChange &c = **it;
            if (tracing())
                fprintf(stderr, "  lost %s of %s%s\n",
                        c.kind == DirChange::Create   ? "creation"
                        : c.kind == DirChange::Remove ? "removal"
                                                      : "rename",
                        c.path.c_str(), c.to.empty() ? "" : (" to " + c.to).c_str());
            const std::string back = c.kind == DirChange::Rename ? c.to : c.path;
            if (c.kind == DirChange::Create && unlink(c.path.c_str()) != 0)
                _exit(kLoseEntriesFailed);
            if (c.kind == DirChange::Rename && rename(c.to.c_str(), c.path.c_str()) != 0)
                _exit(kLoseEntriesFailed);
            // The removed or replaced file comes back as it was.
            if (!c.kept.empty() && link(c.kept.c_str(), back.c_str()) != 0)
                _exit(kLoseEntriesFailed);
        }
    }
}

// Keeps every operation but puts the journal's first sector back as it
// was synced.
void keepAllButFirstSector(int fd, const std::string &path, const std::vector<Pending> &ops) {
    constexpr uint64_t kSector = 512;
    if (!isJournal(path)) return;
    const uint64_t size = sizeOf(fd);
    rollBack(fd, ops);
    const std::string first = preadAll(fd, 0, std::min<uint64_t>(kSector, sizeOf(fd)));
    for (const Pending &p : ops) {
        if (p.truncate ? ftruncate(fd, off_t(p.offset)) != 0
                       : pwrite(fd, p.after.data(), p.after.size(), off_t(p.offset)) < 0)
            _exit(kPowerLossFailed);
    }
    if (sizeOf(fd) != size || pwrite(fd, first.data(), first.size(), 0) < 0)
        _exit(kPowerLossFailed);
    if (tracing())
        fprintf(stderr, "power lost (first sector old): %s, %zu unsynced\n", path.c_str(),
                ops.size());
}

// Rolls every file back to its last synced bytes and keeps some of the
// operations since as the crash kind says, or loses directory changes.
void losePower() {
    std::mt19937 rng(plan().seed * 7919u + uint32_t(plan().target));
    if (plan().crash == Crash::LostEntries) return loseEntries(rng);
    for (auto &[path, ops] : plan().unsynced) {
        int fd = ::open(path.c_str(), O_RDWR);
        if (fd < 0) continue;
        if (plan().crash == Crash::OldFirstSector) {
            keepAllButFirstSector(fd, path, ops);
            ::close(fd);
            continue;
        }
        rollBack(fd, ops);
        // A journal record is one appended write whose loss the scan's chain
        // test finds; only database pages tear in the plain power loss.
        if (plan().crash == Crash::TornSectors &&
            (isJournal(path) ? plan().tearJournal : plan().tearDatabase))
            tearSectors(fd, path, ops, rng);
        else keepSome(fd, path, ops, rng, plan().crash != Crash::TornSectors && !isJournal(path));
        ::close(fd);
    }
}

void operation() {
    CrashPlan &p = plan();
    if (++p.operations != p.target || p.crash == Crash::None) return;
    if (losesPower()) losePower();
    raise(SIGKILL);
}

// ---- Writes in place caught ------------------------------------------------------

std::string lastComponent(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool copyFile(const std::string &from, const std::string &to) {
    int in = ::open(from.c_str(), O_RDONLY);
    if (in < 0) return errno == ENOENT;
    int out = ::open(to.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    bool ok = out >= 0;
    char chunk[65536];
    for (ssize_t n; ok && (n = ::read(in, chunk, sizeof chunk)) > 0;)
        ok = ::write(out, chunk, size_t(n)) == n;
    ::close(in);
    if (out >= 0) ::close(out);
    return ok;
}

bool writeWhole(const std::string &path, const std::string &bytes) {
    int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    const bool ok = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    if (fd >= 0) ::close(fd);
    return ok;
}

// Before a write of path: when it touches a page to catch, the files as
// they stand and the write go to the capture directory.
void captureWrite(const std::string &path, uint64_t offset, const char *buffer, size_t length) {
    CrashPlan &p = plan();
    auto pages = p.capturePages.find(path);
    if (pages == p.capturePages.end() || length == 0) return;
    const uint64_t first = offset / p.capturePageSize;
    const uint64_t last = (offset + length - 1) / p.capturePageSize;
    bool touches = false;
    for (uint64_t page = first; page <= last && !touches; page++)
        touches = pages->second.count(uint32_t(page)) != 0;
    if (!touches) return;
    const long n = p.operations;
    for (const std::string &file : p.captureFiles)
        if (!copyFile(file, capturedCopy(p.captureDir, n, file))) _exit(kPowerLossFailed);
    std::string write(reinterpret_cast<const char *>(&offset), 8);
    write += path;
    write.push_back('\0');
    write.append(buffer, length);
    if (!writeWhole(p.captureDir + "/" + std::to_string(n) + ".write", write))
        _exit(kPowerLossFailed);
    if (p.onCapture) p.onCapture(n);
}

// A directory change recorded while power loss may lose it.
void recordChange(DirChange change) {
    if (plan().crash != Crash::LostEntries) return;
    plan()
        .dirChanges[directoryOf(change.kind == DirChange::Rename ? change.to : change.path)]
        .push_back(std::move(change));
}

// Keeps the file at path under a hard link in the run's ".removed"
// directory, for a lost removal or rename to put back; its link name.
std::string keepFile(const std::string &path) {
    if (plan().crash != Crash::LostEntries) return "";
    const std::string kept = directoryOf(path) + ".removed";
    mkdir(kept.c_str(), 0700);
    const std::string name = kept + "/" + std::to_string(plan().keptFiles++);
    return link(path.c_str(), name.c_str()) == 0 ? name : "";
}

class CrashFile : public fnmFileUnix {
public:
    std::string path;
    // Traces and counts a write about to happen and, with power loss on,
    // remembers the bytes it overwrites until the next sync.
    void beforeWrite(const fnmFileOffset &offset, const char *buffer, size_t length) {
        trace("write", path, fnmFileOffsetValue(offset), length, buffer);
        recordName("write", path);
        CrashPlan &p = plan();
        if (p.onWrite && p.crash != Crash::None && p.operations < p.target &&
            p.onWrite(path, fnmFileOffsetValue(offset), buffer, length))
            p.target = p.operations + 1;
        operation();
        captureWrite(path, fnmFileOffsetValue(offset), buffer, length);
        if (!losesPower()) return;
        const uint64_t at = fnmFileOffsetValue(offset);
        const uint64_t size = sizeOf(descriptor());
        plan().unsynced[path].push_back(
            {false, at, preadAll(descriptor(), at, length), std::string(buffer, length), size});
    }
    int write(const fnmFileOffset &offset, const char *buffer, unsigned length) override {
        beforeWrite(offset, buffer, length);
        return fnmFileUnix::write(offset, buffer, length);
    }
    // A vectored write is one operation, as for the write hook.
    int writev(const fnmFileOffset &offset, const struct iovec *pieces, int count) override {
        std::string bytes;
        for (int i = 0; i < count; i++)
            bytes.append(static_cast<const char *>(pieces[i].iov_base), pieces[i].iov_len);
        beforeWrite(offset, bytes.data(), bytes.size());
        return fnmFileUnix::writev(offset, pieces, count);
    }
    int sync() override {
        trace("sync", path, 0, 0);
        operation();
        plan().unsynced.erase(path);
        return fnmFileUnix::sync();
    }
    int truncate(const fnmFileOffset &size) override {
        trace("truncate", path, fnmFileOffsetValue(size), 0);
        operation();
        if (losesPower()) {
            const uint64_t to = fnmFileOffsetValue(size);
            const uint64_t was = sizeOf(descriptor());
            if (to < was)
                plan().unsynced[path].push_back(
                    {true, to, preadAll(descriptor(), to, was - to), std::string(), was});
        }
        return fnmFileUnix::truncate(size);
    }
};

fnmFileBase *crashOpen(const char *, const char *path, int flags, unsigned mode, unsigned,
                       fvpViewId *, fnmError &error) {
    const bool creates = (flags & O_CREAT) != 0 && access(path, F_OK) != 0;
    if (creates) {
        trace("create", path, 0, 0);
        operation();
    }
    CrashFile *file = new CrashFile();
    file->path = path;
    if (file->open(path, flags & ~fnmCopyFlag, mode) != 0) {
        file->getLastError(error);
        delete file;
        return nullptr;
    }
    if (creates) {
        recordName("create", path);
        recordChange({DirChange::Create, path, "", ""});
    }
    return file;
}

int crashRemove(const char *, const char *path, unsigned, fvpViewId *) {
    trace("remove", path, 0, 0);
    operation();
    DirChange change{DirChange::Remove, path, "", keepFile(path)};
    const int rc = fnmLocalRemove(path);
    if (rc != 0) {
        if (!change.kept.empty()) unlink(change.kept.c_str());
        return rc;
    }
    plan().unsynced.erase(path);
    recordName("remove", path);
    recordChange(std::move(change));
    return rc;
}

int crashRename(const char *, const char *from, const char *to) {
    trace("rename", from, 0, 0);
    operation();
    DirChange change{DirChange::Rename, from, to, access(to, F_OK) == 0 ? keepFile(to) : ""};
    const int rc = fnmLocalRename(from, to);
    if (rc != 0) {
        if (!change.kept.empty()) unlink(change.kept.c_str());
        return rc;
    }
    // The file's writes not yet synced follow it to its new name.
    auto &unsynced = plan().unsynced;
    unsynced.erase(to);
    if (unsynced.count(from)) {
        unsynced[to] = std::move(unsynced[from]);
        unsynced.erase(from);
    }
    recordName("rename", to);
    recordChange(std::move(change));
    return rc;
}

int crashSyncDir(const char *, const char *path) {
    trace("sync directory", path, 0, 0);
    operation();
    const int rc = fnmLocalSyncDir(path);
    if (rc == 0) {
        plan().dirChanges.erase(path);
        recordName("syncdir", path);
    }
    return rc;
}

}  // namespace

std::string capturedCopy(const std::string &dir, long operation, const std::string &path) {
    return dir + "/" + std::to_string(operation) + "." + lastComponent(path);
}

bool readCapturedWrite(const std::string &dir, long operation, CapturedWrite *out) {
    int fd = ::open((dir + "/" + std::to_string(operation) + ".write").c_str(), O_RDONLY);
    if (fd < 0) return false;
    std::string all;
    char chunk[65536];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) all.append(chunk, size_t(n));
    ::close(fd);
    const size_t end = all.find('\0', 8);
    if (all.size() < 8 || end == std::string::npos) return false;
    memcpy(&out->offset, all.data(), 8);
    out->path = all.substr(8, end - 8);
    out->bytes = all.substr(end + 1);
    return true;
}

fnmFileAccessFunctions crashFileSystem() {
    fnmFileAccessFunctions ops = LocalFs;
    ops.open = crashOpen;
    ops.remove = crashRemove;
    ops.rename = crashRename;
    ops.syncDir = crashSyncDir;
    return ops;
}

void killAfter(pid_t child, long micros) {
    if (micros <= 0) return;
    const timespec t = {micros / 1000000, (micros % 1000000) * 1000};
    nanosleep(&t, nullptr);
    kill(child, SIGKILL);
}

bool killedOrFinished(pid_t child, int *status) {
    *status = 0;
    waitpid(child, status, 0);
    const bool killed = WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL;
    return killed || (WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

}  // namespace crash
}  // namespace fvtest
