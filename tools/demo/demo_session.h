// The kernel calls a demo process makes, in one place for the demo and the
// benchmarks that do its work: starting the kernel with or without the
// in-process lock server, the session's transaction, making a federation
// with the demo's schema, opening it, creating and opening the demo's
// database. Failures print a line on standard error and throw
// demo::Failure; the kernel has signalled its own error before.
#ifndef FV_TOOLS_DEMO_DEMO_SESSION_H
#define FV_TOOLS_DEMO_DEMO_SESSION_H

#include <stdarg.h>

#include <string>

#include "fv.h"

namespace demo {

// A failed step: its message is on standard error.
struct Failure {};
// Prints "fvdemo: " and the message as a line on standard error.
void complain(const char *format, va_list args);
[[noreturn]] void fail(const char *format, ...) __attribute__((format(printf, 1, 2)));
inline void check(bool ok, const char *what) {
    if (!ok) fail("%s", what);
}

// Where a federation lives: its boot file and system-database file in a
// directory that also holds its journals and databases.
struct Place {
    std::string dir;
    int lockPort = 0;  // the lock server's port on this host named in the boot file
    std::string bootFile() const { return dir + "/fvdemo.boot"; }
    std::string systemFile() const { return dir + "/fvdemo.fdb"; }
};

// The size of the kernel's page cache in a demo process: the initial and
// the maximum number of page buffers (pages of 8 KB) that fvInit gives the
// object manager. The pool starts with the initial count and grows as
// pages are needed up to the maximum; a maximum of 0 sets no bound. The
// demo and the benchmarks that do its work take it from their option
// --cache-pages; the default is the demo's 200 to 2,000 pages (16 MB).
struct CachePages {
    unsigned initial = 200;
    unsigned maximum = 2000;
    // "MAXIMUM" or "INITIAL,MAXIMUM". MAXIMUM alone keeps the initial
    // count of 200 (MAXIMUM itself when that is lower and not 0). False,
    // leaving the size as it was, for any other text, an initial count of
    // 0 or one above a maximum that is not 0 (fvInit refuses those).
    bool parse(const char *text);
    // "INITIAL,MAXIMUM", as parse reads it back.
    std::string text() const;
};
// The cache the kernel's next start in this process gets (startKernel,
// startKernelAtLockServers, makeFederation); the default until set.
void setCachePages(const CachePages &pages);
const CachePages &cachePages();

// The schema step: writes the boot file through the name service, starts
// the kernel without locks, makes the federation in a begun transaction,
// defines the demo's classes and commits. A process runs it once, before
// it loads any other schema; the classes reach the type tables of the
// processes that boot the federation afterwards. Returns the federation's
// number.
unsigned makeFederation(const Place &place);

// The journal files (".JNL") in the place's directory, where the boot
// file puts the federation's journals.
unsigned journalsIn(const Place &place);

// Starts the kernel of this process: with the in-process lock server (its
// spool files in the place's directory) and locking on, or with locking
// off.
void startKernel(const Place &place, bool lockServer);
void stopKernel(bool lockServer);
// Starts the kernel of this process with locking on and no lock server of
// its own: the lock servers the boot files name run elsewhere.
void startKernelAtLockServers();

// Writes the place's boot file through the name service: its lock server
// on this host at the place's port, the system-database file and the
// journals in its directory.
void writeBootFile(const Place &place);

// The session's transaction. The mode is the MROW mode as fvTrans::start
// takes it (fvcUpdate federation MROW, fvcMROW multiple readers and one
// writer, any other none); whether the transaction reads or updates is the
// mode the federation is opened in. The demo's work needs no MROW.
class Transaction {
public:
    void start(fvMode mode = fvcRead);
    void commit();

private:
    fvTrans trans_;
};

// Counts the file writes, syncs (of files and directories) and truncations
// of this process from now on, for killAtFileOperation: called before the
// kernel opens any file.
void countFileOperations();
// Kills this process with SIGKILL right before its n-th counted file
// operation from now on (n >= 1).
void killAtFileOperation(long n);
// The counted file operations since killAtFileOperation was called.
long fileOperationsSinceArmed();

// Opens the federation of the place's boot file in mode, after rolling back
// the local transactions that dead processes left, when asked.
fpiHandle<fvFDObj> openFederation(const Place &place, fvMode mode, bool recover);
// A new database of that name in the federation's boot partition.
fpiHandle<fvDBObj> createDatabase(const fpiHandle<fvFDObj> &fd, const char *name);
// The database of that name, opened in mode.
fpiHandle<fvDBObj> openDatabase(const fpiHandle<fvFDObj> &fd, const char *name, fvMode mode);

}  // namespace demo

#endif
