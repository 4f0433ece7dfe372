// File-access operations on names and directories, copies, replication
// marks, the open information, asynchronous I/O and the down lists.
#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include "fileaccess/fnm_file.h"
#include "fileaccess/fnm_file_internal.h"
#include "platform/fos.h"

namespace {

// Carries out operations on paths by resolving host and path to their real names and calling the
// function table chosen for that host. Copying is built on the descriptor calls, and a rename
// falls back on it when one table cannot do the move. Replication marks and asynchronous requests
// work on the descriptor entry instead: a mark closes the file object and reopens it under the new
// identity, while a request pins the entry and fnmAioWait or fnmAioForget unpins it. The session
// data hold the last error, the open-file count and the requests already finished. The down lists
// are tables kept for the whole process.
bool emptyPath(const char *path) { return path == nullptr || path[0] == '\0'; }

// fnmGetRealNameNm is handed these arrays without their lengths, so they must keep exactly these
// sizes.
struct RealName {
    char host[fnmHostNameSize];
    char path[fnmPathNameSize];
};

void resolve(const char *host, const char *path, RealName *real) {
    fnmGetRealNameNm(host, path, real->host, real->path);
}

// Closes a descriptor without letting the close replace the session's last
// error.
void closeKeepingError(int fd) {
    // The save must come before fnmClose and the restore after it, so the caller still reports the
    // failure that made it give up.
    fnmError saved;
    fnmGetLastError(&saved);
    fnmClose(fd);
    fnmSetLastErrorRecord(&saved);
}

}  // namespace

extern "C" {

/* ---- Names ------------------------------------------------------------------------ */

int fnmRemove(const char *host, const char *path) { return fnmReplRemove(host, path, 0, nullptr); }

// The partition takes part in choosing the table as well as in the call itself; fnmRemove passes
// partition 0 and a null view for a file without replication.
int fnmReplRemove(const char *host, const char *path, unsigned partition, fvpViewId *view) {
    if (emptyPath(path)) {
        fnmSetLastErrorErrno(ENOENT);
        return -1;
    }
    RealName real;
    resolve(host, path, &real);
    fnmFileAccessFunctions *table = fnmFileSystemForRepl(real.host, partition);
    return table->remove(real.host, real.path, partition, view);
}

// Tries the table's own rename when both names belong to one table and one host, and otherwise
// copies the file and removes the old name. The fallback is not atomic: when the copy succeeds and
// the removal fails, the result is -1 and both names exist.
int fnmRename(const char *oldHost, const char *oldPath, const char *newHost, const char *newPath) {
    if (emptyPath(oldPath) || emptyPath(newPath)) {
        fnmSetLastErrorErrno(ENOENT);
        return -1;
    }
    RealName from, to;
    resolve(oldHost, oldPath, &from);
    resolve(newHost, newPath, &to);
    fnmFileAccessFunctions *fromTable = fnmFileSystemFor(from.host);
    fnmFileAccessFunctions *toTable = fnmFileSystemFor(to.host);
    if (fromTable == toTable && fnmSameHost(from.host, to.host)) {
        int result = fromTable->rename(from.host, from.path, to.path);
        // Only EXDEV leads on to the copy. Any other failure, such as a missing source, would also
        // defeat the copy or be hidden by it, so it is returned as it is.
        if (result == 0 || fnmGetLastErrorCode() != EXDEV) return result;
    }
    if (fnmCopy(from.host, from.path, to.host, to.path) != 0) return -1;
    return fnmRemove(oldHost, oldPath);
}

// Unlike fnmRename this does not fall back on a copy: names on different tables or hosts give
// EXDEV, and so does a table's own EXDEV. A caller that needs the move done in one step can
// therefore rely on a result of 0.
int fnmRenameInPlace(const char *oldHost, const char *oldPath, const char *newHost,
                     const char *newPath) {
    if (emptyPath(oldPath) || emptyPath(newPath)) {
        fnmSetLastErrorErrno(ENOENT);
        return -1;
    }
    RealName from, to;
    resolve(oldHost, oldPath, &from);
    resolve(newHost, newPath, &to);
    fnmFileAccessFunctions *table = fnmFileSystemFor(from.host);
    if (table != fnmFileSystemFor(to.host) || !fnmSameHost(from.host, to.host)) {
        fnmSetLastErrorErrno(EXDEV);
        return -1;
    }
    return table->rename(from.host, from.path, to.path);
}

int fnmCopy(const char *fromHost, const char *fromPath, const char *toHost, const char *toPath) {
    if (emptyPath(fromPath) || emptyPath(toPath)) {
        fnmSetLastErrorErrno(ENOENT);
        return -1;
    }
    // Creating the destination empties it: a copy onto its own source would
    // lose the file.
    RealName from, to;
    resolve(fromHost, fromPath, &from);
    resolve(toHost, toPath, &to);
    // The comparison uses the resolved names, so two spellings that resolve to the same host and
    // path are caught before the destination is opened with O_TRUNC.
    if (strcmp(from.path, to.path) == 0 && fnmSameHost(from.host, to.host)) {
        fnmSetLastErrorErrno(EINVAL);
        return -1;
    }
    int source = fnmOpen(fromHost, fromPath, O_RDONLY | fnmCopyFlag, 0);
    if (source < 0) return -1;
    // The mode is read before the destination is opened because that open passes it on; a failure
    // here leaves the destination untouched.
    unsigned mode = 0;
    if (fnmGetMode(source, &mode) != 0) {
        closeKeepingError(source);
        return -1;
    }
    int destination = fnmOpen(toHost, toPath, O_WRONLY | O_CREAT | O_TRUNC | fnmCopyFlag, mode);
    if (destination < 0) {
        closeKeepingError(source);
        return -1;
    }
    char *block = (char *)fosMalloc(fnmCopyBlockSize);
    // From here on both descriptors are open, so failures only clear ok and fall through to the
    // common cleanup below instead of returning.
    bool ok = block != nullptr;
    if (!ok) fnmSetLastErrorErrno(ENOMEM);
    while (ok) {
        int n = fnmRead(source, block, fnmCopyBlockSize);
        if (n < 0) {
            // A read error has already been recorded by fnmRead; a count of 0 is the end of the
            // file and the one way out of the loop with ok still true.
            ok = false;
        } else if (n == 0) {
            break;
        } else {
            int written = fnmWrite(destination, block, (unsigned)n);
            if (written != n) {
                // A short write without an error of its own is a full disk.
                if (written >= 0) fnmSetLastErrorErrno(ENOSPC);
                ok = false;
            }
        }
    }
    fosFree(block);
    // Both closes may record errors of their own, so the error of the loop is set aside first and
    // put back when the copy failed. What was written to the destination so far stays there.
    fnmError saved;
    fnmGetLastError(&saved);
    int destinationClose = fnmClose(destination);
    int sourceClose = fnmClose(source);
    if (!ok) {
        fnmSetLastErrorRecord(&saved);
        return -1;
    }
    // A failed close of the destination fails the copy, since a back end may report a delayed
    // write error only then. fnmRename depends on this, because it removes the source after a
    // result of 0.
    if (destinationClose != 0) return -1;
    return sourceClose;
}

int fnmPathExists(const char *host, const char *path) {
    if (emptyPath(path)) {
        fnmSetLastErrorErrno(ENOENT);
        return fnmExistsUnknown;
    }
    RealName real;
    resolve(host, path, &real);
    return fnmFileSystemFor(real.host)->exists(real.host, real.path);
}

// Folds the kinds of existing object into 1 but passes the unknown and absent codes through. With
// the local back end a directory's 4 becomes 1 while the 2 for an absent file stays 2, so callers
// must compare with 1 and not just test for nonzero.
int fnmExists(const char *host, const char *path) {
    int code = fnmPathExists(host, path);
    if (code == fnmExistsUnknown || code == fnmExistsAbsent) return code;
    return 1;
}

// A yes-or-no question that leaves the session's last error as it was. A failed lookup therefore
// looks the same as a path that is not a directory.
int fnmIsDirectory(const char *host, const char *path) {
    fnmError saved;
    fnmGetLastError(&saved);
    int code = fnmPathExists(host, path);
    fnmSetLastErrorRecord(&saved);
    return code == fnmExistsDirectory;
}

int fnmSyncDirectoryOf(const char *host, const char *path) {
    if (emptyPath(path)) {
        fnmSetLastErrorErrno(ENOENT);
        return -1;
    }
    // The empty path is refused before this test, so it is an error even while syncing is switched
    // off.
    if (fnmNoSync()) return 0;
    RealName real;
    resolve(host, path, &real);
    fnmFileAccessFunctions *table = fnmFileSystemFor(real.host);
    // A table may leave syncDir null; the call then counts as done.
    if (table->syncDir == nullptr) return 0;
    // The directory is the resolved path up to its last separator ("/" for
    // a name at the root; "." for a name without any directory).
    char directory[fnmPathNameSize];
    const char *slash = strrchr(real.path, '/');
    if (slash == nullptr) {
        strcpy(directory, ".");
    } else {
        // For "/a/b" the last separator is at index 2, so two characters are copied and "/a" is
        // synced. For "/b" the index is 0, and the length is forced to 1 to keep the "/". The
        // result always fits, as directory is as large as real.path.
        const size_t length = slash == real.path ? 1 : size_t(slash - real.path);
        memcpy(directory, real.path, length);
        directory[length] = '\0';
    }
    return table->syncDir(real.host, directory);
}

/* ---- Directories --------------------------------------------------------------------- */

fnmReadDirBase *fnmOpenDir(const char *host, const char *path) {
    if (emptyPath(path)) {
        fnmSetLastErrorErrno(ENOENT);
        return nullptr;
    }
    RealName real;
    resolve(host, path, &real);
    fnmFileAccessFunctions *table = fnmFileSystemFor(real.host);
    fnmReadDirBase *dir = table->openDir(real.host, real.path);
    if (dir == nullptr) fnmUncacheFileSystem(table, real.host);
    return dir;
}

const char *fnmReadDir(fnmReadDirBase *dir) { return (dir != nullptr) ? dir->next() : nullptr; }

void fnmReadDirGetLastError(fnmReadDirBase *dir, fnmError *error) {
    // Cleared first, so that a null dir yields an empty error record and not whatever the caller's
    // memory held.
    fnmErrorClear(error);
    if (dir != nullptr && error != nullptr) dir->getLastError(*error);
}

// The object is deleted whatever close returns, so dir must not be used again even after a
// failure. Null is accepted and counts as closed.
int fnmCloseDir(fnmReadDirBase *dir) {
    if (dir == nullptr) return 0;
    int result = dir->close();
    delete dir;
    return result;
}

/* ---- Replication marks and open information --------------------------------------------- */

int fnmMarkReplicated(int fd, unsigned partition, fvpViewId *view) {
    fnmFdEntry *entry = fnmFdLookup(fd);
    if (entry == nullptr) return -1;
    fnmFileDescInfo *info = &entry->info;
    // A nonzero partition is what marks an entry as replicated, so marking it a second time is
    // refused with EINVAL.
    if (info->partition != 0) {
        fnmSetLastErrorErrno(EINVAL);
        return -1;
    }
    fnmSessionData *data = fnmSessionDataGet();
    if (info->file != nullptr) {
        int result = info->file->close();
        // A failed close returns before anything is changed: the entry keeps its file object,
        // partition and table.
        if (result != 0) return result;
        delete info->file;
        info->file = nullptr;
        if (data->numOpenFiles > 0) data->numOpenFiles--;
    }
    info->partition = partition;
    // Only the pointer is stored, so the view must stay valid for as long as the entry refers to
    // it.
    info->view = view;
    info->fileSystem = &Diz;
    // The marks and the table are set before this call because the reopen works from the entry. If
    // it fails they stay set.
    return fnmReopenFileIfNeeded(entry);
}

int fnmMarkNonReplicated(int fd) {
    fnmFdEntry *entry = fnmFdLookup(fd);
    if (entry == nullptr) return -1;
    if (entry->info.partition == 0) {
        fnmSetLastErrorErrno(EINVAL);
        return -1;
    }
    fnmFileDescInfo *info = &entry->info;
    info->partition = 0;
    info->view = nullptr;
    // Without an open file object, clearing the marks is enough; the next reopen no longer sees
    // them.
    if (info->file == nullptr) return 0;
    // The open file object sends the partition and view it was opened with
    // on every request: it is reopened without them, so that the data
    // server serves the file as an unreplicated one from now on. A failed
    // close leaves the entry without a file object, which its next
    // operation reopens.
    fnmSessionData *data = fnmSessionDataGet();
    const int closed = info->file->close();
    delete info->file;
    info->file = nullptr;
    // The count is lowered once for the deleted object, and the test keeps it from going below
    // zero.
    if (data->numOpenFiles > 0) data->numOpenFiles--;
    if (closed != 0) return closed;
    return fnmReopenFileIfNeeded(entry);
}

// Stores up to fnmOpenInfoSize bytes in the session, replacing the earlier ones. Null data sets
// the length to 0, which drops the stored information; a length that is too large returns -1 and
// changes nothing.
int fvfs_set_info(const char *data, unsigned length, fvfsSetInfoUse use) {
    if (length > fnmOpenInfoSize) return -1;
    fnmSessionData *session = fnmSessionDataGet();
    if (length > 0 && data != nullptr) memcpy(session->openInfo, data, length);
    session->openInfoLength = (data != nullptr) ? length : 0;
    session->openInfoOnce = (use == fvfsSetInfoUseOnce) ? 1 : 0;
    return 0;
}

}  // extern "C"

/* ---- Asynchronous I/O --------------------------------------------------------------------- */

namespace {

// The entry of a data-server descriptor with its file open; null with
// EBADF or EPERM, or the reopen's error.
fnmFdEntry *dizEntry(int fd) {
    fnmFdEntry *entry = fnmFdLookup(fd);
    if (entry == nullptr) return nullptr;
    if (entry->info.fileSystem != &Diz) {
        fnmSetLastErrorErrno(EPERM);
        return nullptr;
    }
    if (fnmReopenFileIfNeeded(entry) != 0) return nullptr;
    return entry;
}

// Queues a request that needs no work from the server, for fnmAioWait to hand out. The array
// starts at 8 slots and doubles when full, to 16, 32 and so on; if it cannot grow, the old array
// and its contents stay in use.
int bypassAio(fnmAioCb *cb) {
    fnmSessionData *data = fnmSessionDataGet();
    if (data->bypassCount == data->bypassCapacity) {
        uint32_t capacity = (data->bypassCapacity == 0) ? 8 : data->bypassCapacity * 2;
        fnmAioCb **grown = (fnmAioCb **)fosRealloc(data->bypass, sizeof(fnmAioCb *) * capacity);
        if (grown == nullptr) {
            fnmSetLastErrorErrno(ENOMEM);
            return -1;
        }
        data->bypass = grown;
        data->bypassCapacity = capacity;
    }
    data->bypass[data->bypassCount++] = cb;
    return 0;
}

}  // namespace

extern "C" {

int fnmAioSeekRead(fnmAioCb *cb) {
    fnmFdEntry *entry = dizEntry(cb->fd);
    if (entry == nullptr) return -1;
    // Pinned before the request starts, because the request uses the entry's file object until it
    // has finished.
    entry->info.pinned = 1;
    return fnmDizAio.read(entry->info.file, cb);
}

int fnmAioRead(fnmAioCb *cb) {
    fnmFdEntry *entry = fnmFdLookup(cb->fd);
    if (entry == nullptr) return -1;
    // The block takes the entry's current position, which reading does not move here.
    cb->offset = entry->info.position;
    return fnmAioSeekRead(cb);
}

int fnmAioSeekWrite(fnmAioCb *cb) {
    fnmFdEntry *entry = dizEntry(cb->fd);
    if (entry == nullptr) return -1;
    entry->info.pinned = 1;
    entry->info.syncNeeded = 1;
    int result = fnmDizAio.write(entry->info.file, cb);
    // The position is set past what was sent: offset 4096 with lengthSent 512 gives 4608, where
    // the next fnmAioWrite begins.
    entry->info.position = cb->offset;
    fnmFileOffset_add32(&entry->info.position, cb->lengthSent);
    return result;
}

int fnmAioWrite(fnmAioCb *cb) {
    fnmFdEntry *entry = fnmFdLookup(cb->fd);
    if (entry == nullptr) return -1;
    cb->offset = entry->info.position;
    return fnmAioSeekWrite(cb);
}

int fnmAioSync(fnmAioCb *cb) {
    fnmFdEntry *entry = dizEntry(cb->fd);
    if (entry == nullptr) return -1;
    entry->info.pinned = 1;
    if (entry->info.syncNeeded) {
        int result = fnmDizAio.sync(entry->info.file, cb);
        // The flag is cleared once the sync request has been accepted, not when it completes; a
        // later write sets it again.
        if (result == 0) entry->info.syncNeeded = 0;
        return result;
    }
    // Nothing was written since the last sync, so the block is completed at once with result 0 and
    // queued. The caller still collects it through fnmAioWait like any other request.
    cb->result = 0;
    if (bypassAio(cb) != 0) {
        entry->info.pinned = 0;
        return -1;
    }
    return 0;
}

fnmAioCb *fnmAioWait(int count, fnmAioCb **list) {
    // The list is only checked here, with null slots skipped; the block returned is whichever
    // request is finished, not necessarily one from the list.
    for (int i = 0; i < count; ++i) {
        if (list[i] == nullptr) continue;
        fnmFdEntry *entry = fnmFdLookup(list[i]->fd);
        if (entry == nullptr) return nullptr;
        if (entry->info.fileSystem != &Diz) {
            fnmSetLastErrorErrno(EPERM);
            return nullptr;
        }
    }
    fnmSessionData *data = fnmSessionDataGet();
    fnmAioCb *done = nullptr;
    // Queued blocks go first, the newest before the older ones, so that a caller does not wait on
    // the server while a finished request is at hand.
    if (data->bypassCount > 0) done = data->bypass[--data->bypassCount];
    else done = fnmDizAio.wait();
    if (done != nullptr) {
        fnmFdEntry *entry = fnmFdLookup(done->fd);
        if (entry != nullptr) entry->info.pinned = 0;
    }
    return done;
}

void fnmAioForget(fnmAioCb *cb) {
    if (cb == nullptr) return;
    fnmDizAio.forget(cb);
    fnmFdEntry *entry = fnmFdLookup(cb->fd);
    if (entry != nullptr) entry->info.pinned = 0;
}

}  // extern "C"

/* ---- Down lists ------------------------------------------------------------------------- */

namespace {

fst_table *downedHostTable = nullptr;
fst_table *downedLfdTable = nullptr;

}  // namespace

extern "C" {

void fnmDownHost(const char *host) {
    if (host == nullptr) return;
    // The table is made on first use. A failed allocation, here or for the copy below, leaves the
    // host unmarked without an error.
    if (downedHostTable == nullptr) {
        downedHostTable = fst_init_table(fst_strcmp, fst_strhash);
        if (downedHostTable == nullptr) return;
    }
    void *value = nullptr;
    if (fst_lookup(downedHostTable, (fst_key)host, &value)) return;
    // The table keeps the key pointer, so it gets its own copy of the name. The lookup before it
    // stops a repeated call from adding a second copy.
    char *copy = fv_strdup(host);
    if (copy == nullptr) return;
    if (fst_insert(downedHostTable, (fst_key)copy, nullptr) < 0) fosFree(copy);
}

void fnmUpHost(const char *host) {
    if (host == nullptr || downedHostTable == nullptr) return;
    fst_key key = (fst_key)host;
    void *value = nullptr;
    // The free relies on fst_delete replacing key with the stored pointer, which is the copy made
    // by fnmDownHost and not the caller's string.
    if (fst_delete(downedHostTable, &key, &value)) fosFree((void *)key);
}

int fnmIsHostDown(const char *host) {
    void *value = nullptr;
    if (downedHostTable == nullptr || host == nullptr ||
        !fst_lookup(downedHostTable, (fst_key)host, &value))
        return 0;
    fnmSetLastErrorNM(fnmNMSimulatedFailure);
    return 1;
}

void fnmDownLFD(unsigned partition) {
    if (downedLfdTable == nullptr) {
        downedLfdTable = fst_init_table(fst_numcmp, fst_numhash);
        if (downedLfdTable == nullptr) return;
    }
    // The partition number itself serves as the key, so there is nothing to copy or to free in
    // fnmUpLFD.
    fst_insert(downedLfdTable, (fst_key)partition, nullptr);
}

void fnmUpLFD(unsigned partition) {
    if (downedLfdTable == nullptr) return;
    fst_key key = (fst_key)partition;
    void *value = nullptr;
    fst_delete(downedLfdTable, &key, &value);
}

// The host is tested first, then the partition. Partition 0 means no replication and is not looked
// up, so fnmDownLFD(0) has no effect here. Either hit records the simulated failure in the
// session.
int fnmIsHostOrLFDDown(const char *host, unsigned partition) {
    if (fnmIsHostDown(host)) return 1;
    void *value = nullptr;
    if (partition != 0 && downedLfdTable != nullptr &&
        fst_lookup(downedLfdTable, (fst_key)partition, &value)) {
        fnmSetLastErrorNM(fnmNMSimulatedFailure);
        return 1;
    }
    return 0;
}

int fnm_is_fd_down(const fnmFileDescInfo *info) {
    return (info != nullptr) ? fnmIsHostOrLFDDown(info->host, info->partition) : 0;
}

}  // extern "C"
