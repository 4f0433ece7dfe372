// The crash harness's file-access seam: every write, sync, truncation and
// name change of a local file (and sync of a directory) is counted, and the
// process dies (SIGKILL) at the operation a plan names, before it happens;
// with a power-loss kind it first puts the files back as a lost power would
// leave them. Installed in a child process with fvtest::ScopedFileSystem
// over fnmFsLocal; the plan is set before the child's work starts.
//
// FV_CRASH_TRACE logs every counted operation on standard error (number,
// kind, path, offset, length; a journal record's header fields), and what a
// power loss keeps.
#ifndef FV_TESTS_SUPPORT_CRASH_FILES_H
#define FV_TESTS_SUPPORT_CRASH_FILES_H

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fileaccess/fnm_file.h"

namespace fvtest {
namespace crash {

// The child's exit codes when simulating the power loss failed.
constexpr int kPowerLossFailed = 90;     // writing or truncating a file
constexpr int kLoseEntriesFailed = 91;   // undoing a directory change

// How the process dies. The power-loss kinds first undo every write and
// truncation not yet synced, then keep some of them:
//   PowerLoss    none, or a random subset in any order, one write of a
//                database file possibly torn at a 512-byte boundary;
//   TornSectors  every 512-byte sector from some moment since the file's
//                last sync and the size from some moment, or the last
//                moment's size with the last sector lost (the file system
//                kept the size but not the data); the journal's sectors
//                tear only with tearJournal, else its writes are kept
//                whole or not at all;
//   LostEntries  every write and truncation kept, but files created,
//                renamed or removed since their directory's last sync lose
//                that change: one of a directory's changes at least, and
//                any other at random.
//   OldFirstSector  every write and truncation kept, but the journal's
//                first sector (its label, and the records that begin it)
//                keeps its synced bytes: the one case of torn sectors where
//                a reused journal's new label is lost and all that follows
//                it is kept.
enum class Crash { None, Kill, PowerLoss, TornSectors, LostEntries, OldFirstSector };

// One write or truncation not yet synced, with what it replaced.
struct Pending {
    bool truncate;
    uint64_t offset;     // write offset, or the new size
    std::string before;  // bytes it overwrote (write) or cut off (truncation)
    std::string after;   // bytes written
    uint64_t sizeBefore;
};

// A change of a directory not yet synced. A removed file (and a file a
// rename replaced) is kept under a hard link in the run's ".removed"
// directory, so that a lost change can put it back.
struct DirChange {
    enum Kind { Create, Remove, Rename } kind;
    std::string path;  // created or removed; renamed from
    std::string to;    // renamed to
    std::string kept;  // the removed or replaced file's link ("": none)
};

struct CrashPlan {
    Crash crash = Crash::None;
    bool tearDatabase = true, tearJournal = false;  // which files TornSectors tears
    long target = 0;                                // the operation that does not happen
    uint32_t seed = 0;
    long operations = 0;  // writes, syncs, truncations and name changes so far
    std::map<std::string, std::vector<Pending>> unsynced;      // by file
    std::map<std::string, std::vector<DirChange>> dirChanges;  // by directory
    int keptFiles = 0;
    // With recordNames: the name changes, directory syncs and writes, in
    // order ("create PATH", "remove PATH", "rename TO", "syncdir DIRECTORY",
    // "write PATH").
    bool recordNames = false;
    std::vector<std::string> names;
    // Writes in place caught as they happen, for the parent to tear them
    // apart afterwards: every write that touches a page of capturePages
    // (file path to page numbers, pages of capturePageSize bytes) is made
    // as usual, but first the files of captureFiles are copied as they
    // stand into captureDir ("N.NAME", N the write's operation and NAME
    // the file's last path component; a file that does not exist is not
    // copied) with the write itself ("N.write"), and onCapture(N) runs.
    std::map<std::string, std::set<uint32_t>> capturePages;
    uint32_t capturePageSize = 8192;
    std::vector<std::string> captureFiles;
    std::string captureDir;
    std::function<void(long)> onCapture;
    // Picks the kill point by what is written: called before every counted
    // write (file, offset, bytes) while the plan's target is not reached;
    // when it answers true, that write is the operation that does not happen.
    std::function<bool(const std::string &, uint64_t, const char *, size_t)> onWrite;
};

// A write caught before it was made: the file, the offset and the bytes.
struct CapturedWrite {
    std::string path;
    uint64_t offset = 0;
    std::string bytes;
};
// The write caught at `operation` in `dir`; false when there is none.
bool readCapturedWrite(const std::string &dir, long operation, CapturedWrite *out);
// Where the copy of `path` taken before the write at `operation` is.
std::string capturedCopy(const std::string &dir, long operation, const std::string &path);

// The process's plan (one per process: the seam's functions read it).
CrashPlan &plan();
// The directory part of a path ("." when it has none).
std::string directoryOf(const std::string &path);
// The local back end with every file operation counted.
fnmFileAccessFunctions crashFileSystem();

// The parent's side of a run: kills the child with SIGKILL after the
// microseconds (nothing when they are not above 0).
void killAfter(pid_t child, long micros);
// Waits for the child: true when SIGKILL ended it or it ran to its end
// (exit 0); *status is the wait status.
bool killedOrFinished(pid_t child, int *status);

}  // namespace crash
}  // namespace fvtest

#endif
