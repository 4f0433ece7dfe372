// Tidying containers (old map versions, the pages only they used, the map
// pages) and database files (a compact copy moved into place).
#include "storage/objects/fsm_tidy.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <vector>

#include "fileaccess/fnm_file.h"
#include "fileaccess/fnm_host.h"
#include "messaging/fnm_diz.h"
#include "messaging/fnm_pack.h"
#include "messaging/fnm_resync.h"
#include "platform/fos.h"
#include "platform/fss.h"
#include "storage/cache/fsm_cache.h"
#include "storage/containers/fsm_catalog.h"
#include "storage/containers/fsm_cont.h"
#include "storage/containers/fsm_copy_oc.h"
#include "storage/io/fsm_ctrl.h"
#include "storage/base/fsm_debug.h"
#include "storage/pages/fsm_fetch.h"
#include "storage/containers/fsm_file.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/io/fsm_io.h"
#include "storage/objects/fsm_key.h"
#include "storage/format/fsm_keyidx.h"
#include "storage/pages/fsm_large.h"
#include "storage/pages/fsm_map.h"
#include "storage/containers/fsm_oc.h"
#include "storage/containers/fsm_ocset.h"
#include "storage/pages/fsm_page.h"
#include "storage/pages/fsm_pgcheck.h"
#include "storage/base/fsm_session.h"
#include "storage/pages/fsm_shadow.h"
#include "storage/pages/fsm_slot.h"
#include "transactions/fsm_lock.h"
#include "transactions/fsm_log.h"
#include "transactions/fsm_logsess.h"
#include "transactions/fsm_tran.h"

namespace {

enum {
    locTidyScratchPage = 146001,
    locTidyNotDir,
    locTidyFileMode,
    locTidyNotRoot,
    locTidyOcOpen,
    locTidyCopyOpen,
    locTidyMove,
    locTidyRemove,
    locTidyRemoveTemp,
    locTidyFailed,
    locTidyRemoveScratchAfter,
    locUnpin,
};

inline fsmPG *header(const fsmBC *pBc) { return reinterpret_cast<fsmPG *>(pBc->pgp); }

// Gives back the pin of a page buffer this module fetched, dropping it
// when no one else pins or owns it.
void release(fsmBC *pBc) {
    if (pBc != nullptr) fsmUnpinUnowned(pBc, locUnpin);
}

// The entries of a region list kept inline in the root record or in an
// external copy (entry 0: {total, entries}).
struct Regions {
    const fsmRegion *external;
    const ocDiskRegion *inlineList;
    uint32_t count() const { return external ? external[0].size : inlineList[0].size; }
    uint32_t first(uint32_t i) const { return external ? external[i].pNum : inlineList[i].pNum; }
    uint32_t size(uint32_t i) const { return external ? external[i].size : inlineList[i].size; }
};

Regions extentOf(const xfsmOc *pOc) {
    return {static_cast<const fsmRegion *>(pOc->extExtent), pOc->ocDisk.extent};
}
Regions freeMapOf(const xfsmOc *pOc) {
    return {static_cast<const fsmRegion *>(pOc->extFreeMap), pOc->ocDisk.freeMap};
}

// The versions in use: ascending, without duplicates and without 0.
class VersionsInUse {
public:
    void add(uint32_t v) {
        if (v != 0) versions_.push_back(v);
    }
    void settle() {
        std::sort(versions_.begin(), versions_.end());
        versions_.erase(std::unique(versions_.begin(), versions_.end()), versions_.end());
    }
    bool has(uint32_t v) const { return std::binary_search(versions_.begin(), versions_.end(), v); }
    size_t countOtherThan(uint32_t current) const {
        return versions_.size() - (has(current) ? 1 : 0);
    }

private:
    std::vector<uint32_t> versions_;
};

// One container tidy: the record, its root page and the page mark table
// (1: in use or not the container's; 0: the container's and not known to
// be used).
class ContainerTidy {
public:
    ContainerTidy(fsmSessionData *ws, xfsmOc *pOc)
        : ws_(ws), pOc_(pOc), fd_(pOc->fileDesc), ps_(ws->pageSize) {}
    ~ContainerTidy() {
        pOc_->beingTidied = 0;
        release(root_);
        fosFree(scratch_);
    }

    fsmResult run();

private:
    bool sameVnums();
    bool collectVersions(bool *readerUnknown);
    void buildTable();
    void mark(uint32_t page) {
        if (page < marks_.size()) marks_[page] = 1;
    }
    void markRuns(const fsmRegion *runs) {
        for (uint32_t i = 1; i < runs[0].size; i++)
            for (uint32_t p = 0; p < runs[i].size; p++) mark(runs[i].pNum + p);
    }
    bool markCurrentMap();
    bool markVersion(const fsmVmap *map);
    bool walkVersions();
    bool compactChain();
    bool unlinkEmpty(fsmBC *empty, fsmBC **following);
    bool writeInPlace(fsmBC *pBc);
    bool saveImage(uint32_t page);
    bool inExtent(uint32_t page) const;
    bool giveBackToFile();
    bool markSystemPages();
    bool giveBackUnused();
    uint8_t *scratch();

    fsmSessionData *ws_;
    xfsmOc *pOc_;
    fsmFileDesc *fd_;
    unsigned ps_;
    fsmBC *root_ = nullptr;
    uint8_t *scratch_ = nullptr;
    VersionsInUse inUse_;
    std::vector<uint8_t> marks_;
    uint32_t kept_ = 0;
    std::vector<uint32_t> filePages_;  // unlinked map pages outside the extent
    std::set<uint32_t> imaged_;        // pages whose before-image is journalled
};

uint8_t *ContainerTidy::scratch() {
    if (scratch_ == nullptr) {
        scratch_ = static_cast<uint8_t *>(fosMalloc(ps_));
        if (scratch_ == nullptr) fsmErr(locTidyScratchPage, fsmMsgNoMemory, int(ps_));
    }
    return scratch_;
}

bool ContainerTidy::sameVnums() {
    ocDisk stored;
    if (fsmGetOcDisk(root_->pgp, ps_, &stored) != fsmOK) return false;
    if (stored.vNum == pOc_->ocDisk.vNum && stored.vNum == pOc_->oldVnum) return true;
    fsmInternalError(
        "fsmSameVnums: vNum mismatch -- temp_vNum = %d, pOc->ocDisk.vNum = %d, "
        "pOc->oldVnum = %d\n",
        int(stored.vNum), int(pOc_->ocDisk.vNum), int(pOc_->oldVnum));
    return false;
}

// The versions the federation-MROW readers read and those registered at
// the lock server; *readerUnknown when a reader's timestamp is 0.
bool ContainerTidy::collectVersions(bool *readerUnknown) {
    *readerUnknown = false;
    fsmControlDesc *primary = fsmPrimaryController();
    if (primary == nullptr && fd_->closest != nullptr) primary = fd_->closest->controller;
    flmVersionList list;
    memset(&list, 0, sizeof list);
    if (primary != nullptr && fsmGetFDMROWVersionUsageList(primary, &list) != fsmOK) return false;
    const uint32_t readers = std::min<uint32_t>(list.count, fnmVersionListMax);
    for (uint32_t i = 0; i < readers; i++) {
        const uint32_t ts = list.versions[i];
        if (ts == 0) {
            *readerUnknown = true;
            return true;
        }
        uint32_t v = 0;
        if (fsmFindBestVNum(root_, ts, &v, pOc_->physOcNum, ws_) == fsmOK) inUse_.add(v);
    }
    if (fsmGetVersionUsageList(fd_, pOc_->ocDisk.logicalDbId, pOc_->ocDisk.ocNum, &list) != fsmOK)
        return false;
    const uint32_t registered = std::min<uint32_t>(list.count, fnmVersionListMax);
    for (uint32_t i = 0; i < registered; i++) inUse_.add(list.versions[i]);
    inUse_.settle();
    return true;
}

void ContainerTidy::buildTable() {
    const Regions extent = extentOf(pOc_);
    uint32_t end = 0;
    for (uint32_t i = 1; i < extent.count(); i++)
        end = std::max(end, extent.first(i) + extent.size(i));
    marks_.assign(end, 1);
    for (uint32_t i = 1; i < extent.count(); i++)
        for (uint32_t p = 0; p < extent.size(i); p++) marks_[extent.first(i) + p] = 0;
    if (!marks_.empty()) marks_[0] = 1;
}

// The pages of the map in use, read through the cache; a plain page found
// on the way gets its entry's small bit, so the next tidy reads it no more.
bool ContainerTidy::markCurrentMap() {
    fsmVmap *map = pOc_->pvmap;
    for (uint32_t l = 1; l <= map->lPages && l < map->mapSize; l++) {
        const uint32_t entry = map->entries[l];
        const uint32_t page = entry & fsmVmapPageMask;
        if (page == 0) continue;
        mark(page);
        if (entry & fsmVmapSmall) continue;
        fsmBC *b = fsmGetAnyPage(fd_, l, fsmFetchRead, pOc_, fsmKindFirstPageOnly,
                                 pOc_->ocDisk.ocNum, ws_);
        if (b == nullptr) return false;
        if (header(b)->flag & fsmPgLarge) markRuns(fsmLgRunList(b->pgp));
        else map->entries[l] |= fsmVmapSmall;
        fsmUnpinBuf(b, locUnpin);
    }
    return true;
}

// The pages of a kept old version, read straight from the file: its pages
// may have been moved since and their buffers hold newer contents.
bool ContainerTidy::markVersion(const fsmVmap *map) {
    for (uint32_t l = 1; l <= map->lPages && l < map->mapSize; l++) {
        const uint32_t entry = map->entries[l];
        const uint32_t page = entry & fsmVmapPageMask;
        if (page == 0) continue;
        mark(page);
        if (entry & fsmVmapSmall) continue;
        uint8_t *buffer = scratch();
        if (buffer == nullptr || fsmReadRPage(fd_, buffer, page) != fsmOK) return false;
        if (reinterpret_cast<fsmPG *>(buffer)->flag & fsmPgLarge) markRuns(fsmLgRunList(buffer));
    }
    return true;
}

// Journals the page as it is stored (a PAGE record), once per tidy and
// before the tidy first changes it: the pages of the chain are written in
// place, and an aborted tidy, or the recovery of one a power loss tore,
// gets every one of them back byte for byte from these images (T8).
bool ContainerTidy::saveImage(uint32_t page) {
    if (fsmLogNoLog() || !imaged_.insert(page).second) return true;
    return fsmLogPageImageAll(fd_, page, 0) == fsmOK;
}

// Writes a chain page (a page of no container, pinned once by this tidy)
// at its own physical page, its stored image journalled first; it stays
// cached and pinned for the caller.
bool ContainerTidy::writeInPlace(fsmBC *pBc) {
    return saveImage(pBc->pNum) && fsmWritePage(pBc, 0, 1) == fsmOK;
}

// Every stored version along the root page's chain: the current one is
// passed over, a version in use has its pages marked and is kept, any
// other is removed.
bool ContainerTidy::walkVersions() {
    fsmBC *b = root_;
    unsigned from = 2;
    while (b != nullptr) {
        const fsmPG *pg = header(b);
        // An index page was never checked as a page of slots.
        if (fsmPgCheckPlace(b->pgp, fsmPgPlaceMapChain) != fsmOK) {
            if (b != root_) release(b);
            return false;
        }
        const bool large = (pg->flag & fsmPgLarge) != 0;
        const uint32_t next = pg->nextPage;
        const int arch = pg->arch;
        bool removed = false;
        auto consider = [&](const uint8_t *bytes, size_t available) {
            fsmVmap *m = fsmReadVmap(bytes, available, arch);
            if (m == nullptr) return false;  // signalled (4509)
            bool ok = true;
            if (m->vNum == pOc_->ocDisk.vNum) {
                // the current version: its pages are marked already
            } else if (inUse_.has(m->vNum)) {
                ok = markVersion(m);
                kept_++;
            } else {
                ok = saveImage(b->pNum) &&
                     fsmDeleteMap(pOc_, root_, m->vNum, b, 2, large ? 0 : 1, nullptr) == fsmOK;
                removed = true;
            }
            fosFree(m);
            return ok;
        };
        bool ok = true;
        if (large) {
            ok = consider(b->pgp + ps_ / 2, fsmLgLength(b->pgp));
        } else {
            for (unsigned s = from; ok && s <= header(b)->highSlot; s++) {
                const fsmSlot *e = fsmSlotOf(b->pgp, ps_, s);
                if ((e->flag & fsmSlotStateMask) != fsmSlotNormal) continue;
                if (unsigned(e->offset) + unsigned(e->length) > ps_) continue;
                ok = consider(b->pgp + e->offset, size_t(e->length));
            }
        }
        if (!ok) {
            // A large page whose version went is no longer this buffer.
            if (b != root_ && !(large && removed)) release(b);
            return false;
        }
        if (!large && b != root_) {
            ok = writeInPlace(b);
            release(b);
        } else if (large && !removed) {
            release(b);
        }
        if (!ok) return false;
        b = nullptr;
        if (next != 0) {
            b = fsmGetAnyPage(fd_, next, fsmFetchRead, nullptr, fsmKindAny, pOc_->physOcNum, ws_);
            if (b == nullptr) return false;
        }
        from = 1;
    }
    return true;
}

// Unlinks a plain chain page left without slots (its pin is given back
// here, on every path): the link change is journalled (its undo points the
// previous page and the following one at the page again), the previous
// page skips it, the following page (fetched for update, handed back pinned in
// *following) points back past it, and the page is freed. A map page made
// beside the container came from the file and goes back to it (at the end
// of the tidy); one inside the container's extent joins its free map.
bool ContainerTidy::unlinkEmpty(fsmBC *empty, fsmBC **following) {
    fsmPG *pg = header(empty);
    const uint32_t page = empty->pNum, next = pg->nextPage, prev = pg->prev;
    auto fail = [&]() {
        release(empty);
        return false;
    };
    fsmLogLinkRec rec{prev, page, page, next};
    if (!fsmLogLinkAll(&rec, 0)) return fail();
    fsmBC *before = prev == root_->pNum ? root_
                                        : fsmGetAnyPage(fd_, prev, fsmFetchUpdate, nullptr,
                                                        fsmKindAny, pOc_->physOcNum, ws_);
    if (before == nullptr) return fail();
    header(before)->nextPage = next;
    fsmMarkPageChanged(before, ws_);
    if (before != root_) {
        const bool ok = writeInPlace(before);
        release(before);
        if (!ok) return fail();
    }
    if (next != 0) {
        fsmBC *after = fsmGetAnyPage(fd_, next, fsmFetchUpdate, nullptr, fsmKindAny,
                                     pOc_->physOcNum, ws_);
        if (after == nullptr) return fail();
        header(after)->prev = prev;
        fsmMarkPageChanged(after, ws_);
        *following = after;
    }
    pg->nextPage = pg->prev = 0;
    fsmMarkPageChanged(empty, ws_);
    if (!writeInPlace(empty)) return fail();
    release(empty);
    if (!inExtent(page)) {
        filePages_.push_back(page);
        return true;
    }
    return fsmFreeOcFp(pOc_, page, 1) == fsmOK;
}

bool ContainerTidy::inExtent(uint32_t page) const {
    const Regions extent = extentOf(pOc_);
    for (uint32_t i = 1; i < extent.count(); i++)
        if (page >= extent.first(i) && page < extent.first(i) + extent.size(i)) return true;
    return false;
}

// The unlinked map pages that came from the file join its free map, under
// the file lock, the record and an external free map written back.
bool ContainerTidy::giveBackToFile() {
    if (filePages_.empty()) return true;
    if (fsmLockFile(fd_, flmX) != fsmOK) return false;
    fsmBC *fp = fsmGetFilePg(fd_, fsmFilePgUpdate, 0);
    fileDisk *record = fp != nullptr ? fsmGetFileRecord(fp->pgp, nullptr) : nullptr;
    bool ok = record != nullptr && fsmLoadFileFpMap(fd_, record) == fsmOK;
    for (size_t i = 0; ok && i < filePages_.size(); i++)
        ok = fsmFreeFileFp(fd_, record, filePages_[i], 1) == fsmOK;
    if (ok) ok = fsmStoreFileFpMap(fd_, record) == fsmOK;
    if (ok) ok = fsmWriteFilePg(fp, 0) == fsmOK;
    fsmReleaseFileFpMap();
    if (fp != nullptr) fsmUnpinBuf(fp, locUnpin);
    fsmUlockFile(fd_);
    return ok;
}

// Compacts every plain page of the chain; a page left without slots is
// unlinked and freed, every other page is marked (a large one with its
// runs) and written in place. The root page is compacted, written later.
bool ContainerTidy::compactChain() {
    if (fsmTidyPage(root_) != fsmOK) return false;
    mark(root_->pNum);
    uint32_t next = header(root_)->nextPage;
    fsmBC *b = nullptr;
    while (next != 0 || b != nullptr) {
        if (b == nullptr) {
            b = fsmGetAnyPage(fd_, next, fsmFetchRead, nullptr, fsmKindAny, pOc_->physOcNum, ws_);
            if (b == nullptr) return false;
        }
        fsmPG *pg = header(b);
        next = pg->nextPage;
        fsmBC *following = nullptr;
        if (pg->flag & fsmPgLarge) {
            mark(b->pNum);
            markRuns(fsmLgRunList(b->pgp));
            release(b);
        } else {
            if (fsmTidyPage(b) != fsmOK) {
                release(b);
                return false;
            }
            fsmMarkPageChanged(b, ws_);
            if (header(b)->highSlot == 0) {
                if (!unlinkEmpty(b, &following)) {
                    release(following);
                    return false;
                }
            } else {
                mark(b->pNum);
                const bool ok = writeInPlace(b);
                release(b);
                if (!ok) return false;
            }
        }
        b = following;
        if (b != nullptr) next = 0;
    }
    return true;
}

// The free-map overflow chain, the extent overflow page and the free runs
// are the container's and in use as such.
bool ContainerTidy::markSystemPages() {
    for (uint32_t p = pOc_->ocDisk.freeMapPage; p != 0;) {
        mark(p);
        uint8_t *buffer = scratch();
        if (buffer == nullptr || fsmReadSPage(fd_, buffer, p) != fsmOK) return false;
        p = reinterpret_cast<fsmPG *>(buffer)->nextPage;
    }
    if (pOc_->ocDisk.extentPage != 0) mark(pOc_->ocDisk.extentPage);
    const Regions free = freeMapOf(pOc_);
    for (uint32_t i = 1; i < free.count(); i++)
        for (uint32_t p = 0; p < free.size(i); p++) mark(free.first(i) + p);
    return true;
}

// Every page still unmarked goes back to the free map, in runs, unless the
// commit gives it back itself: a page on the transaction's deleted-page
// list, or the old page of a shadow record.
bool ContainerTidy::giveBackUnused() {
    std::set<uint32_t> deleted;
    auto mine = [&](const tfsmSP *sp) {
        return sp->pOc == pOc_ ||
               (sp->db == pOc_->ocDisk.logicalDbId && sp->oc == pOc_->ocDisk.ocNum);
    };
    if (ws_->curTran != nullptr) {
        for (tfsmSP *sp = ws_->curTran->deletedPages; sp != nullptr; sp = sp->next)
            if (mine(sp)) deleted.insert(sp->newPage);
        for (tfsmSP *sp = ws_->curTran->shadowPages; sp != nullptr; sp = sp->next)
            if (mine(sp) && sp->oldPage != 0) deleted.insert(sp->oldPage);
    }
    uint32_t start = 0, length = 0;
    auto flush = [&]() {
        bool ok = length == 0 || fsmFreeOcFp(pOc_, start, length) == fsmOK;
        length = 0;
        return ok;
    };
    for (uint32_t p = 1; p < marks_.size(); p++) {
        const bool unused = marks_[p] == 0 && deleted.count(p) == 0;
        if (unused && length != 0 && start + length == p) {
            length++;
            continue;
        }
        if (!flush()) return false;
        if (unused) {
            start = p;
            length = 1;
        }
    }
    return flush();
}

fsmResult ContainerTidy::run() {
    root_ = fsmGetPage(fd_, pOc_->ocDisk.rootPage, pOc_->physOcNum, fsmFetchRead, nullptr, ws_);
    if (root_ == nullptr) return fsmFailure;
    if (fsmLogCOCForOc(pOc_) != fsmOK || !sameVnums()) return fsmFailure;

    bool readerUnknown = false;
    if (!collectVersions(&readerUnknown)) return fsmFailure;
    if (readerUnknown || inUse_.countOtherThan(pOc_->ocDisk.vNum) >= pOc_->ocDisk.oldVersions)
        return fsmOK;

    pOc_->beingTidied = 1;
    if (!saveImage(root_->pNum)) return fsmFailure;
    fsmMarkPageChanged(root_, ws_);
    buildTable();
    if (!markCurrentMap() || !walkVersions() || !compactChain() || !markSystemPages() ||
        !giveBackUnused())
        return fsmFailure;

    const uint32_t before = pOc_->ocDisk.oldVersions;
    pOc_->ocDisk.oldVersions = kept_;
    fsmBC *root = root_;
    root_ = nullptr;  // written and unpinned by the write-back, also when it fails
    // The file's free map is not journalled: the unlinked map pages that
    // came from the file go back to it last, when every journalled step
    // has succeeded.
    if (fsmWriteBackOcRoot(pOc_, root, nullptr, 1) != fsmOK || !giveBackToFile()) {
        pOc_->ocDisk.oldVersions = before;
        return fsmFailure;
    }
    return fsmOK;
}

/* ---- File tidy ------------------------------------------------------------------------- */

// What the signal handler may touch: the scratch file's local path while
// it is incomplete. Written only with the default signal set blocked.
volatile sig_atomic_t gScratchInUse = 0;
char gScratchPath[fnmPathNameSize];
volatile sig_atomic_t gRestored[fssMaxSignal + 1];

// Async-signal-safe only: unlink, the previous action back, the signal
// again. The report of a failed removal is made outside the handler.
void tidySignalHandler(int signal) {
    if (gScratchInUse) {
        unlink(gScratchPath);
        gScratchInUse = 0;
    }
    if (signal > 0 && signal <= fssMaxSignal) gRestored[signal] = 1;
    fssRestoreOldHandler(signal);
    fssKill(signal);
}

// The handler's record: set with every signal blocked, so that the
// handler never sees half a path.
void setHandlerScratch(const char *host, const char *path, bool inUse) {
    sigset_t old;
    fssBlockSignals(nullptr, &old);
    if (inUse && fnmIsLocalHost(host) && strlen(path) < sizeof gScratchPath) {
        memcpy(gScratchPath, path, strlen(path) + 1);
        gScratchInUse = 1;
    } else {
        gScratchInUse = 0;
    }
    fssSetBlockedSignals(&old);
}

// The signals whose action is the tidy handler (the default set of the
// signal stacks, less those that cannot be caught).
volatile sig_atomic_t gInstalled[fssMaxSignal + 1];

void installHandler() {
    fssPushSignalHandler(nullptr, tidySignalHandler);
    for (int s = 1; s <= fssMaxSignal; s++) {
        struct sigaction action;
        gRestored[s] = 0;
        gInstalled[s] = sigaction(s, nullptr, &action) == 0 &&
                        action.sa_handler == tidySignalHandler;
    }
}

// Pops the handler from every signal it still stands on (the handler
// itself restored the previous action of a signal that arrived).
void removeHandler() {
    for (int s = 1; s <= fssMaxSignal; s++)
        if (gInstalled[s] && !gRestored[s]) fssRestoreOldHandler(s);
}

class FileTidy {
public:
    FileTidy(fsmSessionData *ws, fsmFileDesc *fd) : ws_(ws), fd_(fd) {}
    fsmResult run(const char *scratchHost, const char *scratchDirectory);

private:
    bool prepareNames(const char *scratchHost, const char *scratchDirectory);
    bool createScratch();
    bool copyTimestamps(fsmBC *sourcePage);
    bool copyContainers(fsmBC *sourcePage);
    bool copyOne(uint32_t physical, uint32_t rootPage);
    bool closeDescriptors();
    bool moveIntoPlace();
    void resyncImages();
    void removeScratch();
    void setRecovery(bool inUse);
    void clearRecovery();
    bool transactionEnded() const;

    fsmSessionData *ws_;
    fsmFileDesc *fd_;
    // The transaction the tidy runs in, to tell whether a system abort
    // ended it under a failed call.
    const tfsmTr *tran_ = nullptr;
    uint32_t tranId_ = 0;
    fsmFileDesc *scratchFd_ = nullptr;
    fsmFileReplDesc *closest_ = nullptr;
    char sourceHost_[fnmHostNameSize] = "";
    char sourcePath_[fnmPathNameSize] = "";
    char scratchHost_[fnmHostNameSize] = "";
    char scratchPath_[fnmPathNameSize] = "";
    bool scratchMade_ = false;
    bool scratchJournalled_ = false;  // the journal's undo removes it
};

void copyBounded(char *to, size_t size, const char *from) {
    snprintf(to, size, "%s", from != nullptr ? from : "");
}

bool FileTidy::prepareNames(const char *scratchHost, const char *scratchDirectory) {
    const bool directory = scratchDirectory != nullptr && scratchDirectory[0] != '\0';
    if (directory) {
        if (!fnmIsDirectory(scratchHost, scratchDirectory)) {
            fsmErr(locTidyNotDir, fsmMsgTidyScratchDir, scratchHost != nullptr ? scratchHost : "",
                   scratchDirectory);
            return false;
        }
        copyBounded(scratchHost_, sizeof scratchHost_, scratchHost);
        fnmChangeDirName(scratchHost_, sourcePath_, scratchDirectory, scratchPath_);
    } else {
        copyBounded(scratchHost_, sizeof scratchHost_, sourceHost_);
        copyBounded(scratchPath_, sizeof scratchPath_, sourcePath_);
    }
    fnmConcatName(scratchHost_, scratchPath_, "t2", 1);
    return true;
}

void FileTidy::setRecovery(bool inUse) {
    fsmTidyRecovery &r = ws_->tidyRecovery;
    if (r.sourceHost == nullptr) {
        r.sourceHost = fsmStrSave(sourceHost_);
        r.sourcePath = fsmStrSave(sourcePath_);
        r.scratchHost = fsmStrSave(scratchHost_);
        r.scratchPath = fsmStrSave(scratchPath_);
    }
    r.scratchInUse = inUse ? 1 : 0;
    setHandlerScratch(scratchHost_, scratchPath_, inUse);
}

void FileTidy::clearRecovery() {
    fsmTidyRecovery &r = ws_->tidyRecovery;
    setHandlerScratch("", "", false);
    fosFree(r.sourceHost);
    fosFree(r.sourcePath);
    fosFree(r.scratchHost);
    fosFree(r.scratchPath);
    r = fsmTidyRecovery{};
}

bool FileTidy::createScratch() {
    unsigned mode = 0;
    if (closest_->nmFd < 0 || fnmGetMode(closest_->nmFd, &mode) != 0) {
        fsmErr(locTidyFileMode, fsmMsgTidyFileMode, sourcePath_);
        return false;
    }
    fsmSetAccessMode(int(mode & 07777));
    // The signal handler knows the scratch file before it is created: a
    // signal while its catalog is made would otherwise leave it. A file of
    // that name that is there already is not ours (the exclusive create
    // fails on it) and is never named.
    const bool ours = fnmExists(scratchHost_, scratchPath_) == 2;
    if (ours) setRecovery(true);
    scratchFd_ = fsmCreateFileAndReplica(fd_->dbId, scratchHost_, scratchPath_,
                                         closest_->controller, 1, 1);
    fsmSetAccessMode(0);  // used by the creation, or left unused by its failure
    if (scratchFd_ == nullptr) {
        // What a failed creation made is removed with the failure.
        scratchMade_ = ours && fnmExists(scratchHost_, scratchPath_) == 1;
        if (!scratchMade_) setRecovery(false);
        return false;
    }
    scratchMade_ = true;
    scratchJournalled_ = !ws_->noLog;
    setRecovery(true);
    return true;
}

bool FileTidy::copyTimestamps(fsmBC *sourcePage) {
    const fileDisk *from = fsmGetFileRecord(sourcePage->pgp, nullptr);
    fsmBC *to = fsmGetFilePg(scratchFd_, fsmFilePgUpdate, 0);
    if (to == nullptr) return false;
    fileDisk *record = fsmGetFileRecord(to->pgp, nullptr);
    record->updateTS = from->updateTS;
    record->fdHiTS = from->fdHiTS;
    const bool ok = fsmWriteFilePg(to, 0) == fsmOK;
    return fsmUnpinBuf(to, locUnpin) == fsmOK && ok;
}

bool FileTidy::copyOne(uint32_t physical, uint32_t rootPage) {
    if (rootPage == 0) return fsmMarkOcMoved(scratchFd_, physical) == fsmOK;
    uint32_t db = 0, oc = 0;
    if (fsmGetOcNumsFromRoot(fd_, rootPage, &db, &oc) != fsmOK) return false;
    xfsmOc *open = fsmFindOcHash(db, oc);
    if (open != nullptr && open->lockMode != 0) {
        fsmErr(locTidyOcOpen, fsmMsgTidyOcOpen, int(db), int(oc));
        return false;
    }
    fsmFlushAnyCachedCopyOfOc(db, oc);
    xfsmOc *copy = fsmCopyOcNew(db, oc, fd_, physical, scratchFd_, physical, fsmTidyCopyFlags);
    if (copy == nullptr) {
        fsmCloseOcNonF(db, oc, ws_);
        return false;
    }
    // Timestamp 1: no new time; the copy keeps the source's.
    const bool written = fsmWriteBackNewOcVersion(copy, 1, 0, nullptr) == fsmOK;
    fsmContFreeRecord(copy);
    if (!written) {
        fsmCloseOcNonF(db, oc, ws_);
        return false;
    }
    if (fsmCloseOcNonF(db, oc, ws_) != fsmOK) {
        if (ws_->lastStatus == fsmRetry)
            fsmErr(locTidyCopyOpen, fsmMsgTidyCopyOpen, int(db), int(oc));
        return false;
    }
    return true;
}

bool FileTidy::copyContainers(fsmBC *sourcePage) {
    fsmCatItr *it = nullptr;
    uint32_t physical = 0, root = 0;
    fsmResult rc = fsmItrCat(sourcePage, &it, &physical, &root);
    if (rc == fsmFailure) return false;
    if (!copyTimestamps(sourcePage)) {
        fsmEndCatItr(it);
        return false;
    }
    while (rc == fsmOK) {
        if (!copyOne(physical, root)) {
            fsmEndCatItr(it);
            return false;
        }
        rc = fsmNextCat(&it, &physical, &root);
    }
    fsmEndCatItr(it);
    return rc != fsmFailure;
}

// Both descriptors closed, with every buffer and record of either file:
// the source is replaced under its descriptor, the scratch descriptor goes.
bool FileTidy::closeDescriptors() {
    bool ok = fsmCloseFileDesc(fd_) == fsmOK;
    if (fsmCloseFileDesc(scratchFd_) != fsmOK) ok = false;
    fsmFreeFileDesc2(scratchFd_, 0);
    scratchFd_ = nullptr;
    return ok;
}

// The scratch file takes the source's place by one rename on its file
// system. From another file system it is first copied beside the source
// and synced, so that the rename that replaces the source is atomic too.
bool FileTidy::moveIntoPlace() {
    if (fnmRenameInPlace(scratchHost_, scratchPath_, sourceHost_, sourcePath_) == 0) return true;
    if (fnmGetLastErrorCode() != EXDEV) return false;
    char temporary[fnmPathNameSize];
    copyBounded(temporary, sizeof temporary, sourcePath_);
    fnmConcatName(sourceHost_, temporary, "t2", 1);
    bool ok = fnmCopy(scratchHost_, scratchPath_, sourceHost_, temporary) == 0;
    if (ok) {
        const int f = fnmOpen(sourceHost_, temporary, O_RDWR, 0);
        ok = f >= 0;
        if (ok) {
            ok = fnmSync(f) == 0;
            if (fnmClose(f) != 0) ok = false;
        }
    }
    if (ok) ok = fnmRenameInPlace(sourceHost_, temporary, sourceHost_, sourcePath_) == 0;
    if (!ok) {
        fnmError error;
        fnmGetLastError(&error);
        if (fnmExists(sourceHost_, temporary) == 1) fnmRemove(sourceHost_, temporary);
        fnmSetLastErrorRecord(&error);
        return false;
    }
    if (fnmRemove(scratchHost_, scratchPath_) != 0)
        fsmErr(locTidyRemoveScratchAfter, fsmMsgFileDelete, scratchHost_, scratchPath_,
               fnmGetLastErrorString());
    return true;
}

// Every other image is copied from the closest one by its data server, one
// after the other: a data server copies an image to one target at a time
// and refuses a second copy of it while one runs. An image whose copy
// cannot be started or does not complete is marked unavailable. The view
// still counts each image as in step, and a server asked to bring an
// image in step under the view that says so copies nothing: each image's
// entry is first entered again as out of step (with no view it was last
// in step with), so that its server takes the whole tidied file.
void FileTidy::resyncImages() {
    const uint32_t from = fsmImageLfdId(closest_);
    for (fsmFileReplDesc *r = fd_->replicas; r != nullptr; r = r->next) {
        if (r == closest_ || r->fName[0] == '\0' || !r->available) continue;
        uint32_t answer = 0;
        if (fnmDizVpCreateFile(r->sysName, &fd_->view, fsmImageLfdId(r), 0, &answer) != 0 ||
            answer != 0) {
            r->available = 0;
            continue;
        }
        const int socket = fnmDizStartResync(sourceHost_, sourcePath_, from, r->sysName, r->fName,
                                             fsmImageLfdId(r), &fd_->view.id);
        if (socket < 0 || fnmDizCompleteResync(socket) != 0) r->available = 0;
    }
}

// A journal write refused with a message from 4700 on owes the system
// abort, which runs once the outermost call has returned; an abort run
// before the tidy (its caller's) has freed the file table's descriptors
// (the source's among them), dropped every page buffer and ended the
// partitions' controllers. After it nothing of those may be touched.
bool FileTidy::transactionEnded() const {
    return tran_ != nullptr && (ws_->curTran == nullptr || ws_->curTran->tranId != tranId_);
}

void FileTidy::removeScratch() {
    if (!scratchMade_) return;
    scratchMade_ = false;
    // The abort a failure owes undoes the journalled creation itself, and
    // would find the file gone if it were removed here.
    if (scratchJournalled_ && !transactionEnded() && fsmSystemAbortOwed()) {
        setRecovery(false);
        return;
    }
    // The handler keeps the scratch file until it is gone: a signal between
    // would leave it. The abort of a transaction that journalled the
    // scratch file's creation has removed it already.
    fnmError error;
    const bool removed = fnmRemove(scratchHost_, scratchPath_) == 0 ||
                         fnmGetLastErrorCode() == ENOENT;
    fnmGetLastError(&error);
    setRecovery(false);
    if (!removed) {
        fnmSetLastErrorRecord(&error);
        fsmErr(locTidyRemove, fsmMsgFileDelete, scratchHost_, scratchPath_,
               fnmGetLastErrorString());
    }
}

fsmResult FileTidy::run(const char *scratchHost, const char *scratchDirectory) {
    closest_ = fd_->closest != nullptr ? fd_->closest : fd_->replicas;
    clearRecovery();
    if (!FSM_CHECK(closest_ != nullptr)) return fsmFailure;
    fsmBC *sourcePage = nullptr;
    bool handler = false;
    const uint8_t cacheCatalogs = ws_->cacheCatalogs;
    tran_ = ws_->curTran;
    tranId_ = tran_ != nullptr ? tran_->tranId : 0;
    auto fail = [&]() {
        const bool aborted = transactionEnded();
        // The scratch descriptor is the tidy's own (never in the file
        // table): an abort leaves it, and closing it compares buffers and
        // records with it without following them.
        if (scratchFd_ != nullptr) {
            fsmCloseFileDesc(scratchFd_);
            fsmFreeFileDesc2(scratchFd_, 0);
            scratchFd_ = nullptr;
        }
        removeScratch();
        if (!aborted && !fd_->isOpen) fsmReopenFileDesc(fd_);
        fsmErr(locTidyFailed, fsmMsgTidyFile, sourceHost_, sourcePath_);
        if (handler) removeHandler();
        // An abort dropped the buffers with their pins.
        if (!aborted && sourcePage != nullptr) fsmUnpinBuf(sourcePage, locUnpin);
        ws_->cacheCatalogs = cacheCatalogs;
        clearRecovery();
        return fsmFailure;
    };
    copyBounded(sourceHost_, sizeof sourceHost_, closest_->sysName);
    copyBounded(sourcePath_, sizeof sourcePath_, closest_->fName);
    if (!prepareNames(scratchHost, scratchDirectory)) return fail();
    if (fsmLockFile(fd_, flmX) != fsmOK) return fail();
    setRecovery(false);
    installHandler();
    handler = true;
    ws_->cacheCatalogs = 0;

    if (!createScratch()) return fail();
    sourcePage = fsmGetFilePg(fd_, fsmFilePgRead, 0);
    if (sourcePage == nullptr || !copyContainers(sourcePage)) return fail();
    const fsmResult unpinned = fsmUnpinBuf(sourcePage, locUnpin);
    sourcePage = nullptr;
    if (unpinned != fsmOK) return fail();
    if (!closeDescriptors()) return fail();

    sigset_t old;
    fssBlockSignals(nullptr, &old);
    setRecovery(false);
    const bool moved = moveIntoPlace();
    fssSetBlockedSignals(&old);
    if (!moved) {
        fsmErr(locTidyMove, fsmMsgTidyMoveIntoPlace, scratchHost_, scratchPath_, sourceHost_,
               sourcePath_);
        scratchMade_ = fnmExists(scratchHost_, scratchPath_) == 1;
        return fail();
    }
    scratchMade_ = false;
    // W5: the rename made durable before anything is written to the file
    // under its name; otherwise a power loss could bring the old file back
    // and the commit's pages would go with the new one. Either file holds
    // the database, so a failure here fails the tidy only.
    const bool durable = fsmIOSyncDirectoryOf(sourceHost_, sourcePath_) == 0;
    if (fd_->numReplicas > 1) resyncImages();
    const bool reopened = fsmReopenFileDesc(fd_) == fsmOK;
    removeHandler();
    handler = false;
    ws_->cacheCatalogs = cacheCatalogs;
    clearRecovery();
    if (!reopened || !durable) return fail();
    return fsmOK;
}

}  // namespace

extern "C" {

fsmResult fsmTidyOc(xfsmOc *pOc) {
    fsmSessionData *ws = fsmGetWS();
    if (!FSM_CHECK(pOc != nullptr && pOc->fileDesc != nullptr && pOc->pvmap != nullptr))
        return fsmFailure;
    if (fsmDebugOn(fsmDebugOptTraceContainer))
        fsmDebugTraceEvent("fsmTidyOc", "Tidy container %d in db %d", int(pOc->physOcNum),
                           int(pOc->fileDesc->dbId));
    if (ws->traceTidy)
        fprintf(stderr, "fsmTidyOc called on OC %d-%d\n", int(pOc->ocDisk.logicalDbId),
                int(pOc->physOcNum));
    // Tidying unlinks emptied chain pages.
    fsmKeyIndexDrop(pOc);
    int bracket = 0;
    if (fsmLogStartXact(pOc->fileDesc, &bracket) != fsmOK) return fsmFailure;
    fsmResult rc;
    {
        ContainerTidy tidy(ws, pOc);
        rc = tidy.run();
    }
    if (rc == fsmOK && fsmCheckSysBufs() != fsmOK) rc = fsmFailure;
    if (rc == fsmOK) return fsmLogEndXact(bracket) == fsmOK ? fsmOK : fsmFailure;
    fsmLogAbortXact(bracket);
    return fsmFailure;
}

void fsmTidyInstall(void) {
    const fsmTidyHandlers handlers = {fsmTidyOc};
    fsmSetTidyHandlers(&handlers);
}

void fsmSetTidyOcTrace(void) {
    fsmSessionData *ws = fsmGetWS();
    if (ws != nullptr) ws->traceTidy = 1;
}

fsmResult fsmTidyFileNew(fsmFileDesc *fileDesc, const char *scratchHost,
                         const char *scratchDirectory) {
    if (!FSM_CHECK(fileDesc != nullptr)) return fsmFailure;
    // Declared first: the abort a failure owes runs after the tidy's own
    // clean-up.
    const fsmCallBracket call;
    FileTidy tidy(fsmGetWS(), fileDesc);
    return tidy.run(scratchHost, scratchDirectory);
}

fsmResult fsmGetOcNumsFromRoot(fsmFileDesc *fileDesc, uint32_t rootPage, uint32_t *database,
                               uint32_t *container) {
    fsmSessionData *ws = fsmGetWS();
    if (!FSM_CHECK(fileDesc != nullptr && database != nullptr && container != nullptr))
        return fsmFailure;
    uint8_t *page = static_cast<uint8_t *>(fosMalloc(ws->pageSize));
    if (page == nullptr) return fsmErr(locTidyScratchPage, fsmMsgNoMemory, int(ws->pageSize));
    fsmResult rc = fsmReadRPage(fileDesc, page, rootPage);
    if (rc == fsmOK && reinterpret_cast<fsmPG *>(page)->pNum != rootPage)
        rc = fsmErr(locTidyNotRoot, fsmMsgTidyNotRootPage);
    ocDisk record;
    if (rc == fsmOK) rc = fsmGetOcDisk(page, ws->pageSize, &record);
    if (rc == fsmOK) {
        *database = record.logicalDbId;
        *container = record.ocNum;
    }
    fosFree(page);
    return rc;
}

}  // extern "C"
