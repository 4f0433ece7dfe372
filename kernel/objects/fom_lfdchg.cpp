/*
 * Changing partitions: creating one with its system database and boot
 * file, writing partition and FD-wide information, marking a partition
 * offline or online.
 */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "fileaccess/fnm_file.h"
#include "fileaccess/fnm_host.h"
#include "names/fns.h"
#include "objects/fom_boot.h"
#include "objects/fom_cat.h"
#include "objects/fom_catcls.h"
#include "objects/fom_db.h"
#include "objects/fom_dbrep.h"
#include "objects/fom_file.h"
#include "objects/fom_later.h"
#include "objects/fom_life.h"
#include "objects/fom_lfd.h"
#include "objects/fom_newdb.h"
#include "objects/fom_newfd.h"
#include "objects/fom_obj.h"
#include "objects/fom_pref.h"
#include "objects/fom_oc.h"
#include "objects/fom_text.h"
#include "objects/fom_tran.h"
#include "platform/fos.h"
#include "storage/base/fsm_err.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/containers/fsm_ocset.h"
#include "storage/containers/fsm_replica.h"
#include "storage/startup/fsm.h"
#include "transactions/flm.h"
#include "transactions/fsm_lock.h"
#include "transactions/fsm_log.h"

namespace {

const char kSystemDBType[] = "FDDB";
const char kBootType[] = "boot";
// The longest partition name a file can be named after: the name, a dot
// and the type make one component of at most 255 characters.
constexpr size_t kNamedFileMax = 255 - 1 - (sizeof kSystemDBType - 1);
static_assert(sizeof kSystemDBType == sizeof kBootType, "both types are as long");

void clearFileId(fomFileId *id) { memset(id, 0, sizeof *id); }

// The directory part of path ("." when it has none).
void directoryOf(const char *path, char *out, size_t size) {
    const char *slash = strrchr(path, '/');
    if (slash == nullptr) {
        fomCopyText(out, size, ".");
        return;
    }
    const size_t n = slash == path ? 1 : size_t(slash - path);
    snprintf(out, size, "%.*s", int(n), path);
}

// Whether a location is given with a path (which resolveGiven takes).
bool givenWithPath(const fomFileId *given) { return given != nullptr && given->path[0] != '\0'; }

// A location as given: resolved when it has a host and a path or only a
// path; 2182 for a host without a path; 2001 when nothing is given.
fomResult resolveGiven(const fomFileId *given, fomFileId *out) {
    clearFileId(out);
    if (given == nullptr || (given->host[0] == '\0' && given->path[0] == '\0')) return fomEnd;
    if (given->path[0] == '\0') {
        fomErr(fomMsgHostWithoutPath);
        return fomFailure;
    }
    char host[fnmHostNameSize] = "", path[fnmPathNameSize] = "";
    fnmGetRealName(given->host, given->path, host, path);
    fomCopyText(out->host, sizeof out->host, host);
    fomCopyText(out->path, sizeof out->path, path);
    return fomSuccess;
}

// name.type in directory on host, resolved.
void nameInDirectory(const char *host, const char *directory, const char *name, const char *type,
                     fomFileId *out) {
    char realHost[fnmHostNameSize] = "", realDir[fnmPathNameSize] = "";
    fnmGetRealName(host, directory, realHost, realDir);
    const char *pieces[] = {name};
    char path[fnmPathNameSize] = "";
    fnmCreateName(realHost, realDir, 1, pieces, 0, type, path);
    clearFileId(out);
    fomCopyText(out->host, sizeof out->host, realHost);
    fomCopyText(out->path, sizeof out->path, path);
}

// 2000 when the boot file of a new partition does not exist yet; else
// 2192 (it exists) or 2664 (its existence cannot be told), 0.
fomResult bootFileIsNew(const fomFileId &boot) {
    errno = 0;
    const int exists = fnmExists(boot.host, boot.path);
    if (exists == fnmExistsAbsent) return fomSuccess;
    if (exists == fnmExistsUnknown)
        fomErr(fomMsgBootFileUnknown, boot.host, boot.path, strerror(errno));
    else fomErr(fomMsgBootFileExists, boot.host, boot.path);
    return fomFailure;
}

// Whether partition's name is taken, asked without the lookup's own
// messages.
bool partitionNameTaken(const char *name) {
    fomSessionData *ws = fomGetWS();
    const uint32_t signalling = ws->signalErrors;
    fomClearSignalErr();
    const uint16_t id = fomGetLFDID(ws->fdNumber, name);
    if (signalling) fomSetSignalErr();
    return id != 0;
}

// A location given with a host and a path, resolved; else not given.
bool givenWithHost(const fomFileId *given, fomFileId *out) {
    clearFileId(out);
    if (given == nullptr || given->host[0] == '\0' || given->path[0] == '\0') return false;
    char host[fnmHostNameSize] = "", path[fnmPathNameSize] = "";
    fnmGetRealName(given->host, given->path, host, path);
    fomCopyText(out->host, sizeof out->host, host);
    fomCopyText(out->path, sizeof out->path, path);
    return true;
}

// Stores a given file identity in the catalog object, or reads the stored
// one into value.
fomResult storeOrRead(bool given, fnmDiskFileId *stored, fomFileId *value) {
    return given ? fomSetFileId(stored, value) : fomGetFileId(stored, value);
}

// The partition object gets what is given; what is not given is read from
// it, so that the caller has the complete set.
fomResult set_lfd_obj(uint16_t partition, char *lockHost, bool lockGiven, fomFileId *sys,
                      bool sysGiven, fomFileId *boot, bool bootGiven, fomFileId *journal,
                      bool journalGiven) {
    fomSessionData *ws = fomGetWS();
    fomHandle h;
    if (fomOpenLFDObj(partition, fomDBModeUpdate, &h) != fomSuccess) return fomFailure;
    auto *p = static_cast<fomLFD *>(h.data);
    bool ok = storeOrRead(sysGiven, &p->info.systemDB, sys) == fomSuccess &&
              storeOrRead(bootGiven, &p->bootFile, boot) == fomSuccess &&
              storeOrRead(journalGiven, &p->info.journalDir, journal) == fomSuccess;
    if (lockGiven) fomCopyText(p->info.lockHost, sizeof p->info.lockHost, lockHost);
    else fomCopyText(lockHost, fomHostSize, p->info.lockHost);
    if (fomCloseObj(&h, 0, ws) != fomSuccess) ok = false;
    if (fomCloseCatOC(fomGlobalDB, fomDBModeUpdate) != fomSuccess) ok = false;
    return ok ? fomSuccess : fomFailure;
}

// The partition's root gets the complete connection information, and the
// FD number and name when given.
fomResult set_lfd_root(uint16_t partition, const char *lockHost, const fomFileId *sys,
                       const fomFileId *journal, uint32_t fdNumber, const char *fdName) {
    fomSessionData *ws = fomGetWS();
    if (fomOpenLFD(partition, fomDBModeUpdate) != fomSuccess ||
        fomLockLFD(partition, fomLockX) != fomSuccess)
        return fomFailure;
    const uint16_t catalog = fomSystemDBOf(partition);
    fomHandle root;
    if (fomOpenCatFDRoot(catalog, &root, fomDBModeUpdate) != fomSuccess) return fomFailure;
    auto *r = static_cast<fomRoot2 *>(root.data);
    bool ok = fomSetFileId(&r->info.systemDB, sys) == fomSuccess &&
              fomSetFileId(&r->info.journalDir, journal) == fomSuccess;
    fomCopyText(r->info.lockHost, sizeof r->info.lockHost, lockHost);
    if (fdNumber != 0) r->fdNumber = fdNumber;
    if (fdName != nullptr && fdName[0] != '\0') fomCopyText(r->fdName, sizeof r->fdName, fdName);
    if (fomCloseObj(&root, 0, ws) != fomSuccess) ok = false;
    if (fomCloseCatOC(catalog, fomDBModeUpdate) != fomSuccess) ok = false;
    return ok ? fomSuccess : fomFailure;
}

// A partition's information as it was before a change, kept while its
// journal record is written (the record points into these buffers).
struct PartitionBefore {
    fsmLogRecChgLFD record;
    fomFileId sys, journal, boot, rootSys, rootJournal, newSys, newBoot;
    char lock[fomHostSize], rootLock[fomHostSize];
    char rootName[fomCatNameSize], rootFdName[fomCatNameSize];
    char bootLock[fnsHostMax + 1], bootSysHost[fnsHostMax + 1], bootSysPath[fnsPathMax + 1];
    char bootJournalHost[fnsHostMax + 1], bootJournalPath[fnsPathMax + 1];
};

// Journals partition's information before a change of it (record 140):
// its partition object and its root, where the change moves its
// system-database file (movedTo, null: it stays) and the boot file the
// change writes (bootWritten, null: none) with that file's values when
// it exists. The catalogs' containers close in micro transactions of
// their own, so that an abort does not roll their pages back: the undo
// puts every field back from the record. The partition is opened for
// update (its root is read there).
fomResult journal_partition_change(uint16_t partition, const fomFileId *movedTo,
                                   const fomFileId *bootWritten) {
    fomSessionData *ws = fomGetWS();
    auto *b = new (std::nothrow) PartitionBefore();
    if (b == nullptr) {
        fomErr(fomMsgNoWorkspace);
        return fomFailure;
    }
    const std::unique_ptr<PartitionBefore> owned(b);
    fsmLogRecChgLFD &r = b->record;
    r.lfdId = partition;

    fomHandle lfd;
    if (fomOpenLFDObj(partition, fomDBModeRead, &lfd) != fomSuccess) return fomFailure;
    auto *p = static_cast<fomLFD *>(lfd.data);
    r.flags = p->flags;
    const bool read = fomGetFdConnectInfo(&p->info, &b->sys, &b->journal, b->lock) == fomSuccess &&
                      fomGetFileId(&p->bootFile, &b->boot) == fomSuccess;
    fomCloseObj(&lfd, 0, ws);
    if (fomCloseCatOC(fomGlobalDB, fomDBModeRead) != fomSuccess || !read) return fomFailure;

    // The global catalog's root is the root of the FD's first partition.
    const uint16_t catalog = fomSystemDBOf(partition);
    if (catalog != fomGlobalDB && fomOpenLFD(partition, fomDBModeUpdate) != fomSuccess)
        return fomFailure;
    fomHandle root;
    if (fomOpenCatFDRoot(catalog, &root, fomDBModeRead) != fomSuccess) return fomFailure;
    auto *rt = static_cast<fomRoot2 *>(root.data);
    r.rootFlags = rt->flags;
    r.rootFdNumber = rt->fdNumber;
    fomCopyText(b->rootName, sizeof b->rootName, rt->name);
    fomCopyText(b->rootFdName, sizeof b->rootFdName, rt->fdName);
    const bool rootRead =
        fomGetFdConnectInfo(&rt->info, &b->rootSys, &b->rootJournal, b->rootLock) == fomSuccess;
    fomCloseObj(&root, 0, ws);
    if (fomCloseCatOC(catalog, fomDBModeRead) != fomSuccess || !rootRead) return fomFailure;

    if (movedTo != nullptr) {
        r.moved = 1;
        b->newSys = *movedTo;
    }
    if (bootWritten != nullptr && bootWritten->path[0] != '\0') {
        b->newBoot = *bootWritten;
        long fd = 0, named = 0, page = 0;
        int kind = 0;
        // A boot file that cannot be read is not put back: the change
        // writes a new one in its place.
        if (fnmExists(bootWritten->host, bootWritten->path) == 1 &&
            fnsGetLfdInfo(b->bootLock, b->bootSysHost, b->bootSysPath, b->bootJournalHost,
                          b->bootJournalPath, &fd, &named, &page, &kind, bootWritten->host,
                          bootWritten->path) == fnsOk) {
            r.bootSaved = 1;
            r.bootKind = uint32_t(kind);
            r.bootFdNumber = uint32_t(fd);
            r.bootPartition = uint32_t(named);
            r.bootPageSize = uint32_t(page);
        }
    }
    r.lockHost = b->lock;
    r.sysHost = b->sys.host;
    r.sysPath = b->sys.path;
    r.journalHost = b->journal.host;
    r.journalPath = b->journal.path;
    r.bootHost = b->boot.host;
    r.bootPath = b->boot.path;
    r.rootName = b->rootName;
    r.rootFdName = b->rootFdName;
    r.rootLockHost = b->rootLock;
    r.rootSysHost = b->rootSys.host;
    r.rootSysPath = b->rootSys.path;
    r.rootJournalHost = b->rootJournal.host;
    r.rootJournalPath = b->rootJournal.path;
    r.newSysHost = b->newSys.host;
    r.newSysPath = b->newSys.path;
    r.newBootHost = b->newBoot.host;
    r.newBootPath = b->newBoot.path;
    r.bootLockHost = b->bootLock;
    r.bootSysHost = b->bootSysHost;
    r.bootSysPath = b->bootSysPath;
    r.bootJournalHost = b->bootJournalHost;
    r.bootJournalPath = b->bootJournalPath;
    return fsmLogChangeLFD(&r) ? fomSuccess : fomFailure;
}

// Sets or clears bit 0 of the flag word of the partition object and the
// partition's root, reaching the partition whatever its offline state.
fomResult change_offline(uint16_t partition, bool online) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) return fomFailure;
    const uint32_t ignored = ws->ignoreOffline;
    ws->ignoreOffline = 1;
    const uint16_t catalog = fomSystemDBOf(partition);
    fomResult result = fomFailure;
    if (journal_partition_change(partition, nullptr, nullptr) == fomSuccess &&
        fomOpenLFD(partition, fomDBModeUpdate) == fomSuccess &&
        fomOpenCatOC(catalog, fomDBModeUpdate) == fomSuccess) {
        fomHandle root, lfd;
        if (fomLookupFDRoot(catalog, &root, fomDBModeUpdate) == fomSuccess) {
            if (fomOpenLFDObj(partition, fomDBModeUpdate, &lfd) == fomSuccess) {
                auto *r = static_cast<fomRoot2 *>(root.data);
                auto *p = static_cast<fomLFD *>(lfd.data);
                if (online) {
                    r->flags &= ~1u;
                    p->flags &= ~1u;
                } else {
                    r->flags |= 1u;
                    p->flags |= 1u;
                }
                const bool closed = fomCloseObj(&lfd, 0, ws) == fomSuccess;
                result = closed ? fomSuccess : fomFailure;
                if (fomCloseCatOC(fomGlobalDB, fomDBModeUpdate) != fomSuccess) result = fomFailure;
            }
            if (fomCloseObj(&root, 0, ws) != fomSuccess) result = fomFailure;
        }
        if (fomCloseCatOC(catalog, fomDBModeUpdate) != fomSuccess) result = fomFailure;
    }
    ws->ignoreOffline = ignored;
    return result;
}

// ---- Removing partitions ------------------------------------------------------------------------

// The partition object, then the image object of the partition in its
// system database's location, then that location (global catalog open
// for update).
fomResult delete_lfd_from_catalog(uint16_t partition) {
    fomHandle lfd;
    if (fomLookupLFDObj(fomGlobalDB, &lfd, partition, fomDBModeUpdate) != fomSuccess ||
        fomDeleteLFDObj(fomGlobalDB, &lfd) != fomSuccess)
        return fomFailure;
    fomHandle location;
    const fomResult found = fomProbeCatLocObj(fomGlobalDB, &location, partition, fomDBModeUpdate);
    if (found == fomEnd) return fomSuccess;
    if (found != fomSuccess) return fomFailure;
    const fomResult image = fomDeleteDBRepObj(&location, partition);
    if (image != fomSuccess && image != fomEnd) {
        fomCloseObj(&location, 0, fomGetWS());
        return fomFailure;
    }
    return fomDeleteLocObj(fomGlobalDB, &location);
}

// The removal of partition journalled with the catalog objects it takes
// from the global catalog (the partition object, the location of its
// system database and the partition's image there). That catalog's
// container is closed in a micro transaction of its own, so an abort does
// not roll its pages back: the undo makes the objects again from this
// record.
fomResult journal_removal(uint16_t partition) {
    fomSessionData *ws = fomGetWS();
    fomHandle lfd;
    if (fomOpenLFDObj(partition, fomDBModeRead, &lfd) != fomSuccess) return fomFailure;
    auto fail = [&]() {
        fomCloseCatOC(fomGlobalDB, fomDBModeRead);
        return fomFailure;
    };
    auto *p = static_cast<fomLFD *>(lfd.data);
    fomFileId sys, journal, boot;
    char lock[fomHostSize] = "", name[fomCatNameSize] = "", locationName[fomCatNameSize] = "";
    const bool read = fomGetFdConnectInfo(&p->info, &sys, &journal, lock) == fomSuccess &&
                      fomGetFileId(&p->bootFile, &boot) == fomSuccess;
    fomCopyText(name, sizeof name, p->name);
    fsmLogRecNukeLFD r;
    memset(&r, 0, sizeof r);
    r.lfdId = partition;
    r.catalog = 1;
    r.flags = p->flags;
    r.weight = p->weight;
    fomCloseObj(&lfd, 0, ws);
    if (!read) return fail();
    r.name = name;
    r.bootHost = boot.host;
    r.bootPath = boot.path;
    r.sysHost = sys.host;
    r.sysPath = sys.path;
    r.journalHost = journal.host;
    r.journalPath = journal.path;
    r.lockHost = lock;
    r.locationName = locationName;
    fomHandle location;
    const fomResult found = fomProbeCatLocObj(fomGlobalDB, &location, partition, fomDBModeRead);
    if (found == fomFailure) return fail();
    if (found == fomSuccess) {
        const auto *l = static_cast<const fomDBLocation *>(location.data);
        r.location = 1;
        fomCopyText(locationName, sizeof locationName, l->name);
        r.locationFlags = l->flags;
        fomHandle image;
        const fomResult here = fomFindDBRepObj(&location, partition, &image, fomDBModeRead);
        if (here == fomSuccess) {
            r.imageWeight = static_cast<const fomDBRep *>(image.data)->weight;
            fomCloseObj(&image, 0, ws);
        }
        fomCloseObj(&location, 0, ws);
        if (here == fomFailure) return fail();
    }
    if (fomCloseCatOC(fomGlobalDB, fomDBModeRead) != fomSuccess) return fomFailure;
    return fsmLogOneNukedLFD(&r) ? fomSuccess : fomFailure;
}

// The files of partitions removed in the transaction, deleted when it
// commits: an abort puts the catalog back, so the files must still be
// there then.
struct PendingRemoval {
    uint16_t partition;
    fomFileId systemDB;
    fomFileId boot;
};
// A boot file to be written as the transaction commits, with the values
// of the partition's changed information.
struct PendingBoot {
    std::string lock, sysHost, sysPath, journalHost, journalPath, bootHost, bootPath;
    long fdNumber, partition, pageSize;
};
struct PendingRemovals {
    fsmEndTransHook previous;
    std::vector<PendingRemoval> files;
    std::vector<PendingBoot> boots;
};

// The session's work owed at the transaction's end, made (and its hook
// registered) on first use; null after 2700.
PendingRemovals *pendingWork(fomSessionData *ws);

void removeFilesAtTransactionEnd(int committed) {
    fomSessionData *ws = fomGetWS();
    auto *pending = ws != nullptr ? static_cast<PendingRemovals *>(ws->pendingRemovals) : nullptr;
    if (pending == nullptr) return;
    ws->pendingRemovals = nullptr;
    fsmRegisterEndTransHook(pending->previous);
    if (committed) {
        for (const PendingRemoval &r : pending->files) {
            fsmFileDesc *fd = fsmGetFileDescByDB(fomSystemDBOf(r.partition));
            if (fd != nullptr) {
                fsmCloseOcsForFile(fd);
                fsmDeleteFileDesc(fd);
            } else {
                fsmDeleteFileByName(r.systemDB.host, r.systemDB.path);
            }
            const int gone = fnsDelLfdInfo(r.boot.host, r.boot.path, fnsKindBootFile);
            if (gone != fnsOk) fnsSignalError(gone, nullptr);
        }
    }
    if (pending->previous != nullptr) pending->previous(committed);
    delete pending;
}

PendingRemovals *pendingWork(fomSessionData *ws) {
    auto *pending = static_cast<PendingRemovals *>(ws->pendingRemovals);
    if (pending != nullptr) return pending;
    pending = new (std::nothrow) PendingRemovals();
    if (pending == nullptr) {
        fomErr(fomMsgNoWorkspace);
        return nullptr;
    }
    pending->previous = fsmRegisterEndTransHook(removeFilesAtTransactionEnd);
    ws->pendingRemovals = pending;
    return pending;
}

fomResult removeFilesAtCommit(uint16_t partition, const fomFileId &systemDB,
                              const fomFileId &boot) {
    PendingRemovals *pending = pendingWork(fomGetWS());
    if (pending == nullptr) return fomFailure;
    pending->files.push_back({partition, systemDB, boot});
    return fomSuccess;
}

// The votes of a database's images (weights) and tie-breaker (1) that
// stay when the listed partitions go.
struct Votes {
    uint32_t total = 0;
    uint32_t surviving = 0;
    bool touched = false;
    void add(uint16_t partition, uint32_t weight, const std::vector<uint16_t> &removed) {
        total += weight;
        bool gone = false;
        for (uint16_t r : removed) gone = gone || r == partition;
        if (gone) touched = true;
        else surviving += weight;
    }
};

// Every ordinary database with an image or tie-breaker in a removed
// partition keeps its quorum (more than half the votes stay) and loses
// only those, or goes as a whole.
fomResult process_dbs(const std::vector<uint16_t> &removed) {
    fomSessionData *ws = fomGetWS();
    std::vector<uint16_t> dbs;
    for (uint16_t id = 0;;) {
        fomHandle location;
        const fomResult r = fomCatNextDBEntry(fomGlobalDB, &id, &location, fomDBModeRead, 2);
        if (r == fomEnd) break;
        if (r != fomSuccess) return fomFailure;
        if (static_cast<const fomDBLocation *>(location.data)->isFDDB == 0) dbs.push_back(id);
        fomCloseObj(&location, 0, ws);
    }
    for (uint16_t db : dbs) {
        fomHandle location;
        if (fomLookupLocObj(fomGlobalDB, &location, db, fomDBModeUpdate) != fomSuccess)
            return fomFailure;
        Votes votes;
        fomItHandle it;
        fomHandle image;
        fomResult r = fomIterRepInDB(&location, fomDBModeRead, 1, &it, &image);
        for (; r == fomSuccess; r = fomNextRepInDB(&it, &image)) {
            const auto *rep = static_cast<const fomDBRep *>(image.data);
            votes.add(rep->partition, rep->weight, removed);
            fomCloseObj(&image, 0, ws);
        }
        uint16_t tie = 0;
        const fomResult hasTie = r == fomEnd ? fomGetDBTieBkrPartition(&location, &tie) : r;
        if (hasTie == fomSuccess) votes.add(tie, 1, removed);
        fomResult done = hasTie == fomFailure ? fomFailure : fomSuccess;
        if (done == fomSuccess && votes.touched)
            done = votes.surviving > votes.total / 2 ? fomDoPartialNukeOfDB(&location)
                                                     : fomDoCompleteNukeOfDB(&location);
        if (location.kind != fomHandleClosed && location.data != nullptr)
            fomCloseObj(&location, 0, ws);
        if (done != fomSuccess) return fomFailure;
    }
    return fomSuccess;
}

}  // namespace

extern "C" {

/* ---- Clearing and removing partitions ----------------------------------------------------------- */

fomResult fomReturnOCsToDB(uint16_t partition) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) return fomFailure;
    const uint16_t catalog = fomSystemDBOf(partition);
    if (fomOpenCatOC(catalog, fomDBModeUpdate) != fomSuccess) {
        fomErr(fomMsgFDDelete);
        return fomFailure;
    }
    // Collected first: each return deletes a location record.
    std::vector<std::pair<uint16_t, uint16_t>> moved;
    uint16_t position[2] = {0, 0};
    for (;;) {
        fomHandle loc;
        const fomResult r = fomCatNextOCLocEntry(catalog, position, &loc, fomDBModeRead);
        if (r == fomEnd) break;
        if (r != fomSuccess) {
            fomCloseCatOC(catalog, fomDBModeUpdate);
            fomErr(fomMsgFDDelete);
            return fomFailure;
        }
        const auto *l = static_cast<const fomOCLoc *>(loc.data);
        if (l->dbId != fomGlobalDB) moved.emplace_back(l->dbId, l->ocId);
        fomCloseObj(&loc, 0, ws);
    }
    for (const auto &m : moved) {
        if (fomReturnOC(m.first, m.second) != fomSuccess) {
            fomCloseCatOC(catalog, fomDBModeUpdate);
            fomErr(fomMsgFDDelete);
            return fomFailure;
        }
    }
    if (fomCloseCatOC(catalog, fomDBModeUpdate) != fomSuccess) {
        fomErr(fomMsgFDDelete);
        return fomFailure;
    }
    return fomSuccess;
}

fomResult fomClearLFD(uint16_t partition, int removePartition, int imageOption,
                      fomStillOpenFn clearHandles, fomBeforeDeleteFn destructor) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) return fomFailure;
    if (ws->tranOpenMode != fomDBModeUpdate) {
        fomErr(fomMsgFDReadOnly);
        return fomFailure;
    }
    if (fomOpenLFD(partition, fomDBModeUpdate) != fomSuccess) return fomFailure;
    if (fomReturnOCsToDB(partition) != fomSuccess) return fomFailure;

    // Tie-breakers in the partition, then the images in it.
    if (fomOpenCatOC(fomGlobalDB, fomDBModeUpdate) != fomSuccess) return fomFailure;
    std::vector<uint16_t> dbs;
    for (uint16_t id = 0;;) {
        fomHandle location;
        const fomResult r = fomCatNextDBEntry(fomGlobalDB, &id, &location, fomDBModeUpdate, 2);
        if (r == fomEnd) break;
        if (r != fomSuccess) {
            fomCloseCatOC(fomGlobalDB, fomDBModeUpdate);
            return fomFailure;
        }
        uint16_t tie = 0;
        const fomResult hasTie = fomGetDBTieBkrPartition(&location, &tie);
        const bool ok = hasTie != fomFailure && (hasTie != fomSuccess || tie != partition ||
                                                 fomDeleteDBTieBkrObj(&location) == fomSuccess);
        if (static_cast<const fomDBLocation *>(location.data)->isFDDB == 0) dbs.push_back(id);
        fomCloseObj(&location, 0, ws);
        if (!ok) {
            fomCloseCatOC(fomGlobalDB, fomDBModeUpdate);
            return fomFailure;
        }
    }
    if (fomCloseCatOC(fomGlobalDB, fomDBModeUpdate) != fomSuccess) return fomFailure;
    for (uint16_t db : dbs) {
        fomHandle location;
        if (fomOpenLocObj(fomGlobalDB, db, &location, fomDBModeRead) != fomSuccess)
            return fomFailure;
        fomHandle image;
        const fomResult here = fomFindDBRepObj(&location, partition, &image, 0);
        const uint32_t images = static_cast<const fomDBLocation *>(location.data)->numReplicas;
        fomCloseObj(&location, 0, ws);
        fomCloseCatOC(fomGlobalDB, fomDBModeRead);
        if (here == fomFailure) return fomFailure;
        if (here != fomSuccess) continue;
        fomResult r;
        if (images > 1) {
            r = fomDoDeleteDBReplica(db, partition, 0, 0);
        } else if (imageOption) {
            r = fomDeleteDBwithDestructor(db, clearHandles, destructor);
        } else {
            fomErr(fomMsgLastImage, int(db));
            r = fomFailure;
        }
        if (r != fomSuccess) return fomFailure;
    }
    if (!removePartition) return fomSuccess;

    // The partition itself: its catalog objects now, its files at commit.
    fomFileId systemDB, boot;
    if (fomGetLFDInfoGlobal(partition, &systemDB, nullptr, nullptr, &boot, nullptr, nullptr,
                            nullptr) != fomSuccess)
        return fomFailure;
    if (journal_removal(partition) != fomSuccess) return fomFailure;
    if (fomOpenCatOC(fomGlobalDB, fomDBModeUpdate) != fomSuccess) return fomFailure;
    if (delete_lfd_from_catalog(partition) != fomSuccess) {
        fomCloseCatOC(fomGlobalDB, fomDBModeUpdate);
        return fomFailure;
    }
    // Before the close, which copies the catalog into the other partitions.
    fomDropPartition(partition);
    if (fomCloseCatOC(fomGlobalDB, fomDBModeUpdate) != fomSuccess) return fomFailure;
    if (removeFilesAtCommit(partition, systemDB, boot) != fomSuccess) return fomFailure;
    // The FD table entry stays until the transaction ends: the partition
    // took part in it and is closed with the others.
    ws->stats[fomStatPartitionsDeleted]++;
    return fomSuccess;
}

fomResult fomLogAllNukedLFDs(const fomLFDList *list) {
    for (const fomLFDList *n = list; n != nullptr; n = n->next)
        if (journal_removal(n->partition) != fomSuccess) return fomFailure;
    return fomSuccess;
}

fomResult fomNukeLFDs(const fomLFDList *list) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) return fomFailure;
    std::vector<uint16_t> removed;
    for (const fomLFDList *n = list; n != nullptr; n = n->next) {
        if (fomAddToNukeLFDList(n->partition) != fomSuccess) {
            fomClearNukeLFDList();
            return fomFailure;
        }
        removed.push_back(n->partition);
    }
    auto fail = [&]() {
        fomClearNukeLFDList();
        return fomFailure;
    };
    if (fomLogAllNukedLFDs(list) != fomSuccess) return fail();
    fsmSetAllowOpenCatalogsAtCommit(1);
    if (fomOpenCatOC(fomGlobalDB, fomDBModeUpdate) != fomSuccess) return fail();
    bool ok = process_dbs(removed) == fomSuccess;
    for (size_t i = 0; ok && i < removed.size(); i++) {
        ok = delete_lfd_from_catalog(removed[i]) == fomSuccess;
        if (ok) fomDropPartition(removed[i]);
    }
    if (fomCloseCatOC(fomGlobalDB, fomDBModeUpdate) != fomSuccess) ok = false;
    fomClearNukeLFDList();
    return ok ? fomSuccess : fomFailure;
}

fomResult fomNukeLFDsWithTran(const char *bootPath, const fomLFDList *list) {
    int32_t id = 0;
    if (fomBeginTran(&id, 0, 0) != fomSuccess) return fomFailure;
    uint32_t fd = 0;
    if (fomGetFDID(nullptr, bootPath, &fd, fomDBModeUpdate, nullptr) != fomSuccess ||
        fomNukeLFDs(list) != fomSuccess) {
        fomAbortTran(0);
        return fomFailure;
    }
    return fomCommitTran(0, 0) == fomSuccess ? fomSuccess : fomFailure;
}

/* ---- Partition and FD-wide information -------------------------------------------------------- */

fomResult fomDoSetLFDInfo(uint16_t partition, const char *lockHost, fomFileId *systemDBFile,
                          fomFileId *bootFile, fomFileId *journalDir, uint32_t fdNumber,
                          const char *fdName, int moveFile) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) return fomFailure;
    fomFileId sys, boot, journal;
    const bool sysGiven = givenWithHost(systemDBFile, &sys);
    const bool bootGiven = givenWithHost(bootFile, &boot);
    const bool journalGiven = givenWithHost(journalDir, &journal);
    const bool lockGiven = lockHost != nullptr && lockHost[0] != '\0';
    char lock[fomHostSize] = "";
    if (lockGiven) fomCopyText(lock, sizeof lock, lockHost);
    // The system-database file moves when it is given new names with
    // moveFile. A file of the new name would be replaced by the rename: it
    // is refused before anything changes.
    bool moving = false;
    if (moveFile && sysGiven) {
        fomFileId current;
        if (fomGetLFDInfoGlobal(partition, &current, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr) != fomSuccess)
            return fomFailure;
        moving = strcmp(current.host, sys.host) != 0 || strcmp(current.path, sys.path) != 0;
        if (moving && fnmExists(sys.host, sys.path) != fnmExistsAbsent) {
            fomErr(fomMsgFileCreate);
            fomErr(fomMsgFileExists, sys.host, sys.path);
            return fomFailure;
        }
    }
    // The boot file written is the given one, else the partition's own.
    fomFileId bootWritten = boot;
    if (!bootGiven && fomGetLFDInfoGlobal(partition, nullptr, nullptr, nullptr, &bootWritten,
                                          nullptr, nullptr, nullptr) != fomSuccess)
        return fomFailure;
    if (journal_partition_change(partition, moving ? &sys : nullptr, &bootWritten) != fomSuccess)
        return fomFailure;
    if (set_lfd_obj(partition, lock, lockGiven, &sys, sysGiven, &boot, bootGiven, &journal,
                    journalGiven) != fomSuccess)
        return fomFailure;
    if (set_lfd_root(partition, lock, &sys, &journal, fdNumber, fdName) != fomSuccess)
        return fomFailure;
    // The catalog names the new file now: one that could not be moved there
    // must not be committed that way.
    if (moving && fsmMoveLFDFileRepl(fomSystemDBOf(partition), sys.host, sys.path) != fsmOK) {
        fomErr(fomMsgUnrecoverable);
        fomAbortTranSystem(ws->tranId);
        return fomFailure;
    }
    const long number = long(fdNumber != 0 ? fdNumber : ws->fdNumber);
    // The boot file of an FD without partitions names none. It is written
    // as the transaction commits: a boot file that named the new journal
    // directory or lock server before then would send the recovery of a
    // process that died meanwhile away from the journal it left.
    const long named = partition == fomNoBootPartition ? 0 : long(partition);
    PendingRemovals *pending = pendingWork(ws);
    if (pending == nullptr) return fomFailure;
    pending->boots.push_back({lock, sys.host, sys.path, journal.host, journal.path, boot.host,
                              boot.path, number, named, long(ws->pageSize)});
    if (systemDBFile != nullptr) *systemDBFile = sys;
    if (bootFile != nullptr) *bootFile = boot;
    if (journalDir != nullptr) *journalDir = journal;
    return fomSuccess;
}

fomResult fomWriteChangedBootFiles(void) {
    fomSessionData *ws = fomGetWS();
    auto *pending = ws != nullptr ? static_cast<PendingRemovals *>(ws->pendingRemovals) : nullptr;
    if (pending == nullptr) return fomSuccess;
    // In the order of the changes: a later one of the same file wins.
    for (const PendingBoot &b : pending->boots) {
        const int written = fnsSetLfdInfo(
            b.lock.c_str(), b.sysHost.c_str(), b.sysPath.c_str(), b.journalHost.c_str(),
            b.journalPath.c_str(), b.fdNumber, b.partition, b.pageSize, b.bootHost.c_str(),
            b.bootPath.c_str(), fnsKindBootFile);
        if (written != fnsOk) {
            fnsSignalError(written, nullptr);
            return fomFailure;
        }
    }
    pending->boots.clear();
    return fomSuccess;
}

fomResult fomSetLFDInfo(uint16_t partition, const char *lockHost, fomFileId *systemDBFile,
                        fomFileId *bootFile, fomFileId *journalDir, int moveFile) {
    return fomDoSetLFDInfo(partition, lockHost, systemDBFile, bootFile, journalDir, 0, nullptr,
                           moveFile);
}

fomResult fomDoSetGlobalInfo(uint32_t fdNumber, const char *fdName, int globalOnly) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) return fomFailure;
    const bool named = fdName != nullptr && fdName[0] != '\0';
    if (fdNumber == 0 && !named) return fomSuccess;
    // The FD's name is a component of its databases' file names.
    if (named && fomCheckFileNamePart(fdName, fomCatNameSize - 1) != fomSuccess) {
        fomErr(fomMsgBadFDName);
        return fomFailure;
    }
    // The global catalog's root is the root of the FD's first partition.
    if (journal_partition_change(fomNoBootPartition, nullptr, nullptr) != fomSuccess)
        return fomFailure;
    fomHandle root;
    if (fomOpenCatFDRoot(fomGlobalDB, &root, fomDBModeUpdate) != fomSuccess) {
        fomErr(fomMsgFDDelete);
        return fomFailure;
    }
    auto fail = [&]() {
        fomCloseCatOC(fomGlobalDB, fomDBModeUpdate);
        return fomFailure;
    };
    auto *r = static_cast<fomRoot2 *>(root.data);
    if (fdNumber != 0) r->fdNumber = fdNumber;
    if (named) {
        fomCopyText(r->name, sizeof r->name, fdName);
        fomCopyText(r->fdName, sizeof r->fdName, fdName);
    }
    if (fomCloseObj(&root, 0, ws) != fomSuccess) return fail();
    if (!globalOnly) {
        // Collected first: each change reopens the global catalog.
        std::vector<uint16_t> partitions;
        for (uint16_t p = 0;;) {
            fomHandle lfd;
            const fomResult r2 = fomCatNextLFDEntry(&p, &lfd, fomDBModeRead);
            if (r2 == fomEnd) break;
            if (r2 != fomSuccess) return fail();
            fomCloseObj(&lfd, 0, ws);
            partitions.push_back(p);
        }
        for (uint16_t p : partitions) {
            fomFileId none;
            clearFileId(&none);
            fomFileId sys = none, boot = none, journal = none;
            if (fomDoSetLFDInfo(p, nullptr, &sys, &boot, &journal, fdNumber, fdName, 0) !=
                fomSuccess)
                return fail();
        }
    }
    if (fdNumber != 0) ws->fdNumber = fdNumber;
    if (fomCloseCatOC(fomGlobalDB, fomDBModeUpdate) != fomSuccess) return fomFailure;
    return fomSuccess;
}

fomResult fomSetGlobalInfo(uint32_t fdNumber, const char *fdName) {
    return fomDoSetGlobalInfo(fdNumber, fdName, 0);
}

/* ---- Offline and online ----------------------------------------------------------------------- */

fomResult fomMarkLFDOnline(uint16_t partition) { return change_offline(partition, true); }
fomResult fomMarkLFDOffline(uint16_t partition) { return change_offline(partition, false); }

/* ---- Creating a partition ------------------------------------------------------------------ */

fomResult fomNewLFD(const char *name, fomFileId *systemDBFile, const fomFileId *journalDir,
                    fomFileId *bootFile, const char *lockHost, int defaultContainerPages,
                    int defaultContainerGrowth, uint16_t *partition) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) return fomFailure;
    if (partition != nullptr) *partition = 0;
    if (ws->fdShortName[0] == '\0' || fomIsFDOpen(ws->bootPartition, nullptr) != fomSuccess) {
        fomErr(fomMsgFDNotOpen);
        return fomFailure;
    }
    if (ws->tranOpenMode != fomDBModeUpdate) {
        fomErr(fomMsgFDReadOnly);
        return fomFailure;
    }
    if (name == nullptr || name[0] == '\0') {
        fomErr(fomMsgBadPartitionName);
        return fomFailure;
    }
    // The name is stored whole in the catalog and names the partition's
    // files unless both are given, with a type of at most four letters.
    const bool namesFiles = !givenWithPath(systemDBFile) || !givenWithPath(bootFile);
    if (fomCheckFileNamePart(name, namesFiles ? kNamedFileMax : fomCatNameSize - 1) !=
        fomSuccess) {
        fomErr(fomMsgBadPartitionName);
        return fomFailure;
    }

    // The system-database file: as given, else named after the partition
    // in the current directory.
    fomFileId sysFile;
    fomResult given = resolveGiven(systemDBFile, &sysFile);
    if (given == fomFailure) return fomFailure;
    if (given == fomEnd) {
        char cwd[fnmPathNameSize] = "";
        if (getcwd(cwd, sizeof cwd) == nullptr) fomCopyText(cwd, sizeof cwd, ".");
        nameInDirectory("", cwd, name, kSystemDBType, &sysFile);
    }
    char sysDir[fnmPathNameSize] = "";
    directoryOf(sysFile.path, sysDir, sizeof sysDir);

    // The boot file: as given, else beside the system-database file.
    fomFileId boot;
    given = resolveGiven(bootFile, &boot);
    if (given == fomFailure) return fomFailure;
    if (given == fomEnd) nameInDirectory(sysFile.host, sysDir, name, kBootType, &boot);

    char lock[fomHostSize] = "";
    fomCopyText(lock, sizeof lock,
             lockHost != nullptr && lockHost[0] != '\0' ? lockHost : sysFile.host);

    if (partitionNameTaken(name)) {
        fomErr(fomMsgPartitionNameTaken);
        return fomFailure;
    }
    // The boot file is checked before anything is journalled: the undo of
    // the creation removes the boot file it names, and must never remove
    // one that was there before.
    if (bootFileIsNew(boot) != fomSuccess) return fomFailure;

    fomHandle root;
    if (fomOpenCatFDRoot(fomGlobalDB, &root, fomDBModeUpdate) != fomSuccess) return fomFailure;
    auto fail = [&]() {
        fomCloseCatOC(fomGlobalDB, fomDBModeUpdate);
        return fomFailure;
    };
    uint16_t id = 0;
    const fomResult allocated = fomGetNextDBID(&root, &id);
    fomCloseObj(&root, 0, ws);
    if (allocated != fomSuccess) return fail();

    if (!fsmLogCreateLFD(id, sysFile.host, sysFile.path, boot.host, boot.path)) return fail();
    fsmLogRecCreateDBRepObj image;
    memset(&image, 0, sizeof image);
    image.dbId = id;
    image.lfdId = id;
    if (!fsmLogCreateDBRepObj(&image)) return fail();

    if (ws->locking) {
        flmBeginTransLFDArg request;
        memset(&request, 0, sizeof request);
        request.lfdId = id;
        request.fdId = ws->fdNumber;
        fv_strcpyn(request.lockHost, lock, int(sizeof request.lockHost));
        const flmConnResult r = flmNoRecoverFD(&request);
        if (r.status != flmRcOK) {
            flmSignalError(r.status, nullptr);
            return fail();
        }
        flmCloseConn(r.conn);
    }

    fomFileId sysLocation, journalFile;
    clearFileId(&sysLocation);
    fomCopyText(sysLocation.host, sizeof sysLocation.host, sysFile.host);
    fomCopyText(sysLocation.path, sizeof sysLocation.path, sysDir);
    if (fomAssnJnl(journalDir, &sysLocation, id, &journalFile) != fomSuccess) return fail();
    char journalDirectory[fnmPathNameSize] = "";
    directoryOf(journalFile.path, journalDirectory, sizeof journalDirectory);

    const int written = fnsSetLfdInfo(lock, sysFile.host, sysFile.path, journalFile.host,
                                      journalDirectory, long(ws->fdNumber), long(id),
                                      long(ws->pageSize), boot.host, boot.path, 1);
    if (written != fnsOk) {
        fnsSignalError(written, nullptr);
        return fail();
    }
    fsmControlDesc *controller = nullptr;
    if (fomGetController(id, lock, &journalFile, fomDBModeUpdate, &controller) != fomSuccess)
        return fail();
    if (fomLockLFDDirect(id, fomLockX, controller) != fomSuccess) return fail();
    fomFDTab *entry = nullptr;
    if (fomCreateFDFile(name, controller, &sysFile, &journalFile, &boot, lock, id,
                        defaultContainerPages, defaultContainerGrowth, &entry) != fomSuccess)
        return fail();
    entry->mode = fomDBModeUpdate;
    fomCopyText(entry->lockHost, sizeof entry->lockHost, lock);
    fomCopyText(entry->journalHost, sizeof entry->journalHost, journalFile.host);
    fomCopyText(entry->journalPath, sizeof entry->journalPath, journalFile.path);
    fsmFileDesc *descriptor = fsmGetFileDescByDB(id);
    if (descriptor == nullptr || fsmLockOcExt(descriptor, id, fomCatalogContainer, fomLockX) == 0)
        return fail();
    // Before the global catalog's close: the close copies the catalog,
    // with the new partition's object, into every partition's image.
    if (fomAddPartition(id) != fomSuccess) return fail();

    if (fomCloseCatOC(fomGlobalDB, fomDBModeUpdate) != fomSuccess) return fomFailure;
    ws->stats[fomStatPartitionsCreated]++;
    if (systemDBFile != nullptr) *systemDBFile = sysFile;
    if (bootFile != nullptr) *bootFile = boot;
    if (partition != nullptr) *partition = id;
    return fomSuccess;
}

/* ---- Moving a database's image between partitions --------------------------------------------- */

fomResult fomLogMoveDB(uint16_t db, uint16_t from, uint16_t to) {
    if (from == 0 && fomLFDofDBRep(db, &from) != fomSuccess) return fomFailure;
    return fomDoMoveLFDofDBRep(db, from, to, 1);
}

}  // extern "C"
