// Creating, deleting, moving and replacing containers, the transaction's
// container lists and the return of a deleted container's pages at commit.
#include "storage/containers/fsm_cont.h"

#include <cstring>

#include "objects/fom.h"
#include "platform/fcm.h"
#include "platform/fos.h"
#include "storage/base/fsm_session.h"
#include "storage/cache/fsm_cache.h"
#include "storage/containers/fsm_catalog.h"
#include "storage/containers/fsm_copy_oc.h"
#include "storage/base/fsm_debug.h"
#include "storage/pages/fsm_fetch.h"
#include "storage/containers/fsm_file.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/format/fsm_filerec.h"
#include "storage/pages/fsm_map.h"
#include "storage/containers/fsm_oc.h"
#include "storage/containers/fsm_ocset.h"
#include "storage/pages/fsm_page.h"
#include "storage/pages/fsm_pgcheck.h"
#include "storage/pages/fsm_shadow.h"
#include "storage/pages/fsm_slot.h"
#include "transactions/flm.h"
#include "transactions/fsm_lock.h"
#include "transactions/fsm_log.h"
#include "transactions/fsm_tran.h"

namespace {

// Place codes handed to fsmErr and to the unpin calls, so a message can be traced to its spot.
// They count up from 41201 without gaps, so a new one inserted in the middle renumbers the ones
// after it. A few serve more than one place: locReadAlloc also reports the victim array of
// dropCachedPages, and locCreateNoTran also a deletion outside a transaction.
enum {
    locCreateNoTran = 41201,
    locCreateAlloc,
    locCreateMapAlloc,
    locCreateRootSlot,
    locCreateExists,
    locDeleteTwice,
    locListTran,
    locReadVersion,
    locReadAlloc,
    locReadOther,
    locUndoNotOpen,
    locUndoOpen,
    locUndoNoOc,
    locUndoDelNotOpen,
    locUndoDelOpen,
    locUnpin,
};

enum { lockRead = flmS, lockUpdate = flmX };

inline fsmPG *pageOf(const fsmBC *pBc) { return reinterpret_cast<fsmPG *>(pBc->pgp); }

inline fsmOcTimestamp *tsOf(xfsmOc *pOc) {
    return reinterpret_cast<fsmOcTimestamp *>(pOc->timestamp);
}

// Gives back the pin this module's fetch took.
void unpin(fsmBC *pBc) {
    if (pBc != nullptr) fsmUnpinBuf(pBc, locUnpin);
}

// The root page the file's catalog lists for a physical number, read under
// the file page's read lock: 1 listed, 0 not listed, -1 the file page could
// not be read (signalled).
int lookupPhysical(fsmFileDesc *fd, uint32_t physical, uint32_t *root) {
    // The last argument, 1, asks for the file lock along with the page, which the fsmUlockFile
    // below gives back. Code that already holds the lock, such as underFileLock, passes 0 instead.
    fsmBC *fp = fsmGetFilePg(fd, fsmFilePgRead, 1);
    const int found = fp == nullptr ? -1 : fsmLookupCatEntry(fp, physical, root) == fsmOK ? 1 : 0;
    if (fp != nullptr) unpin(fp);
    fsmUlockFile(fd);
    return found;
}

// Gives back the pin of a page of no container, dropping it from the
// cache once nobody pins it.
void release(fsmBC *pBc) {
    if (pBc != nullptr) fsmUnpinUnowned(pBc, locUnpin);
}

// The catalog change of a creation, under the file page.
fsmResult enterCatalog(fsmFileDesc *fd, uint32_t physical, uint32_t root, uint32_t flags) {
    // This takes no lock of its own: unless fsmCreateNoLocks was given, fsmCreateOcPhysical holds
    // the file lock in update mode around it. With fsmCreateChangeEntry the number must already be
    // listed with root 0, as fsmMarkOcMoved or a deletion that keeps the entry leaves it, and 0 is
    // replaced by the new root.
    fsmBC *fp = fsmGetFilePg(fd, fsmFilePgRead, 0);
    if (fp == nullptr) return fsmFailure;
    const fsmResult result = (flags & fsmCreateChangeEntry)
                                 ? fsmChangeCatEntry(fp, physical, 0, root)
                                 : fsmCreateCatEntry(fp, physical, root);
    unpin(fp);
    return result == fsmOK ? fsmOK : fsmFailure;
}

// Runs a catalog change on the file page under the file lock (update).
template <typename F> fsmResult underFileLock(fsmFileDesc *fd, F change) {
    // The lock spans the whole of the callback, so a callback may look an entry up and change it
    // in one step, as fsmRecOCluster does. The page is pinned only while the callback runs, so its
    // pointer must not be kept. Any result other than fsmOK comes back as fsmFailure.
    if (fsmLockFile(fd, flmX) != fsmOK) return fsmFailure;
    fsmBC *fp = fsmGetFilePg(fd, fsmFilePgRead, 0);
    const bool ok = fp != nullptr && change(fp) == fsmOK;
    if (fp != nullptr) unpin(fp);
    fsmUlockFile(fd);
    return ok ? fsmOK : fsmFailure;
}

}  // namespace

extern "C" {

/* ---- Creating ---------------------------------------------------------------------- */

void fsmInitOcDisk(ocDisk *disk, uint32_t database, uint32_t container, uint32_t root,
                   uint32_t initial, uint32_t incr, uint32_t hashPages, uint32_t hashDivisor,
                   int versioned, uint32_t schemaVersion) {
    // Clearing first leaves every field not set below at 0, among them extentPage, where 0 means
    // that the extent is held inline.
    memset(disk, 0, sizeof *disk);
    disk->logicalDbId = static_cast<uint16_t>(database);
    disk->ocNum = static_cast<uint16_t>(container);
    disk->rootPage = root;
    disk->hashPages = static_cast<uint16_t>(hashPages);
    disk->hashDivisor = static_cast<uint16_t>(hashDivisor);
    disk->initial = static_cast<uint16_t>(fsmFirstMapEntries(initial));
    disk->size = initial;
    disk->incr = static_cast<uint16_t>(incr);
    disk->indexSchemaVersion = disk->objectSchemaVersion = schemaVersion;
    disk->version = versioned ? 1 : 0;
    disk->vNum = 1;
    // Entry 0 of a region map is a header: the total number of pages and the number of entries,
    // itself included. The real regions start at entry 1. With initial 8 and root 100 the extent
    // becomes {8, 2}, {100, 8}. fsmDelOcExt relies on this layout when it walks the entries.
    disk->extent[0] = {initial, 2};
    disk->extent[1] = {root, initial};
    // The root page is in use from the start, so the free map begins one page later and is one
    // page shorter. With initial 8 and root 100 it becomes {7, 2}, {101, 7}.
    disk->freeMap[0] = {initial - 1, 2};
    disk->freeMap[1] = {root + 1, initial - 1};
}

/* ---- The open-container table ---------------------------------------------------- */

void fsmContTableAdd(xfsmOc *pOc) { fsmAddOcHash(pOc, fsmGetWS()); }

// The record found may be open or merely cached. Callers that care test lockMode, which is 0 for a
// cached one, and those that need a certain file compare fileDesc and physOcNum, because the key
// is only the logical id.
xfsmOc *fsmContTableFind(uint32_t database, uint32_t container) {
    return fsmFindOcHash(database, container);
}

// Unlinks the record from its hash chain and, if it is there, from the closed queue, but does not
// free it; that is left to the caller. The result tells only whether the chain removal worked, not
// whether the queue held the record.
fsmResult fsmContTableRemove(xfsmOc *pOc) {
    fsmSessionData *ws = fsmGetWS();
    // The chain is picked by container number alone, so containers of different databases can
    // share one: with 100 chains, number 205 lands in chain 5.
    xfsmOc **chain = &ws->ocHash->chains[pOc->ocDisk.ocNum % ws->ocHash->count];
    const fsmResult found = fsmRemoveOcFromChain(chain, pOc);
    // The closed queue, when the record was cached away.
    xfsmOc *prev = nullptr;
    for (xfsmOc *p = ws->closedHead; p; prev = p, p = p->closedNext) {
        // The queue is singly linked, so prev is carried along to patch the link before p. With no
        // prev, p was the head and closedHead moves on; if p was also the tail, the tail falls
        // back to prev, which is null once the queue is empty.
        if (p != pOc) continue;
        (prev ? prev->closedNext : ws->closedHead) = p->closedNext;
        if (ws->closedTail == p) ws->closedTail = prev;
        ws->closedCount--;
        p->closedNext = nullptr;
        break;
    }
    return found;
}

void fsmContFreeRecord(xfsmOc *pOc) { fsmFreepOc(pOc); }

// Builds an in-memory record from disk: the descriptor from the root page, then the map whose
// version equals the descriptor's vNum. The record is not entered in the open-container table, so
// the caller owns it. On failure it returns null with its pins given back and the record freed.
xfsmOc *fsmContReadRecord(fsmFileDesc *fd, uint32_t physical, uint32_t rootPage, int mode,
                          uint32_t lockMode) {
    fsmSessionData *ws = fsmGetWS();
    fsmBC *root = fsmGetPage(fd, rootPage, physical, fsmFetchRead, nullptr, ws);
    if (root == nullptr) return nullptr;
    xfsmOc *pOc = static_cast<xfsmOc *>(fosCalloc(1, sizeof(xfsmOc)));
    if (pOc == nullptr) {
        fsmErr(locReadAlloc, fsmMsgNoMemory, static_cast<int>(sizeof(xfsmOc)));
        release(root);
        return nullptr;
    }
    bool ok = fsmGetOcDisk(root->pgp, ws->pageSize, &pOc->ocDisk) == fsmOK;
    // The descriptor stores its own root page number, so a mismatch shows that this page is not
    // the root of the container asked for.
    if (ok && pOc->ocDisk.rootPage != rootPage) {
        fsmErr(locReadOther, fsmMsgWrongOc, pOc->ocDisk.logicalDbId, pOc->ocDisk.ocNum, fd->dbId,
               physical);
        ok = false;
    }
    // The current map version: from slot 2 of the root page along its chain.
    fsmBC *b = root;
    // On the root page the search starts at slot 2, past the descriptor. On the pages chained
    // behind it, from is set to 1, since they carry no descriptor.
    unsigned from = 2;
    while (ok && pOc->pvmap == nullptr && b != nullptr) {
        const fsmPG *pg = pageOf(b);
        // An index page was never checked as a page of slots.
        if (fsmPgCheckPlace(b->pgp, fsmPgPlaceMapChain) != fsmOK) {
            ok = false;
            break;
        }
        // A large page holds one map, starting at the middle of the page, with its length stored
        // at fsmLgLengthOffset. Other pages hold maps in slots, several versions possibly side by
        // side. A map of the wrong version is freed at once and the search goes on.
        if (pg->flag & fsmPgLarge) {
            uint32_t length;
            memcpy(&length, b->pgp + fsmLgLengthOffset, sizeof length);
            fsmVmap *m = fsmReadVmap(b->pgp + ws->pageSize / 2, length, pg->arch);
            if (m == nullptr) ok = false;
            else if (m->vNum == pOc->ocDisk.vNum) pOc->pvmap = m;
            else fosFree(m);
        } else {
            for (unsigned s = from; ok && s <= pg->highSlot && pOc->pvmap == nullptr; s++) {
                fsmSlot *e = fsmSlotOf(b->pgp, ws->pageSize, s);
                // Slots that are not in the normal state, or too short to hold even a map header,
                // cannot be a map and are passed over without failing the read.
                if ((e->flag & fsmSlotStateMask) != fsmSlotNormal || e->length < fsmVmapHeaderSize)
                    continue;
                fsmVmap *m = fsmReadVmap(b->pgp + e->offset, size_t(e->length), pg->arch);
                if (m == nullptr) ok = false;
                else if (m->vNum == pOc->ocDisk.vNum) pOc->pvmap = m;
                else fosFree(m);
            }
        }
        if (!ok || pOc->pvmap != nullptr) break;
        // The link must be read before the page is released, because pg points into that page's
        // buffer. The root stays pinned through the whole walk and is released once, after the
        // loop, which is why every release of b is guarded against b being the root.
        uint32_t next = pg->nextPage;
        if (b != root) release(b);
        b = next ? fsmGetAnyPage(fd, next, fsmFetchRead, nullptr, fsmKindAny, physical, ws)
                 : nullptr;
        if (next && b == nullptr) ok = false;
        from = 1;
    }
    if (b != nullptr && b != root) release(b);
    release(root);
    // The chain ended without a map of the current version. The other failures have ok cleared
    // already, so this message is given only for a complete but fruitless search.
    if (ok && pOc->pvmap == nullptr) {
        fsmErr(locReadVersion, fsmMsgNoVersion, pOc->ocDisk.vNum, 0, pOc->ocDisk.logicalDbId,
               pOc->ocDisk.ocNum);
        ok = false;
    }
    if (!ok) {
        fsmContFreeRecord(pOc);
        return nullptr;
    }
    pOc->physOcNum = physical;
    pOc->fileDesc = fd;
    pOc->openMode = static_cast<uint8_t>(mode);
    pOc->lockMode = lockMode;
    // The same starting value that fsmCreateOcPhysical uses when it takes no container lock and so
    // gets no timestamp from one.
    pOc->timestamp[0] = 0xFFFFFFFFu;
    pOc->oldVnum = pOc->pvmap->vNum;
    return pOc;
}

// Writes only the descriptor in ocDisk back into the root page; the map is not touched. After a
// failed fsmPutOcDisk the page is released here, but once it is passed to fsmWritePage this
// function no longer gives back the pin.
fsmResult fsmContWriteRoot(xfsmOc *pOc) {
    fsmSessionData *ws = fsmGetWS();
    fsmBC *root = fsmGetPage(pOc->fileDesc, pOc->ocDisk.rootPage, pOc->physOcNum, fsmFetchUpdate,
                             nullptr, ws);
    if (root == nullptr) return fsmFailure;
    if (fsmPutOcDisk(root->pgp, ws->pageSize, &pOc->ocDisk) != fsmOK) {
        release(root);
        return fsmFailure;
    }
    return fsmWritePage(root, 0, 0);
}

/* ---- Creating ------------------------------------------------------------------------ */

xfsmOc *fsmCreateOcPhysical(fsmFileDesc *fd, uint32_t physical, uint32_t database,
                            uint32_t container, uint32_t initial, uint32_t incr, uint32_t hashPages,
                            uint32_t hashDivisor, uint32_t flags, uint32_t schemaVersion) {
    if (!FSM_CHECK(fd != nullptr)) return nullptr;
    if (!FSM_CHECK(initial > hashPages)) return nullptr;
    fsmSessionData *ws = fsmGetWS();
    fsmCallDebugHook(ws);
    // The catalog container is made without versions, locks or a journal record, and further down
    // it gets no catalog entry either.
    if (container == fsmCatalogOcNum)
        flags |= fsmCreateNotVersioned | fsmCreateNoLocks | fsmCreateNoJournal;
    if (fsmDebugOn(fsmDebugOptTraceContainer))
        fsmDebugTraceEvent("fsmCreateOc", "create container %d in db %d, size %d, incr %d, hash %d",
                           int(container), int(database), int(initial), int(incr), int(hashPages));
    ws->lastStatus = 0;
    if (!fsmVerifyFileMode(fd, 2)) {
        ws->lastStatus = fsmRetry;
        return nullptr;
    }
    if (ws->curTran == nullptr) {
        fsmErr(locCreateNoTran, fsmMsgNoTransaction);
        return nullptr;
    }
    // With a hash percentage set, the root record and the first map agree
    // on the derived count, so that logical pages 1..hashPages are the hash
    // pages and new pages are numbered above them.
    if (ws->ocHashPercent != 0) hashPages = initial * ws->ocHashPercent / 100;
    // Tested again because the count may just have been derived. At least one page must remain
    // beside the hash pages: 50 pages at 100 percent give 50 hash pages, and 50 > 50 fails.
    if (!FSM_CHECK(initial > hashPages)) return nullptr;

    // These values stand when no container lock is asked for; otherwise fsmLockOc is given the
    // array to fill with the timestamp that ends up in the record.
    uint32_t ts[2] = {0xFFFFFFFFu, 0};
    if (!(flags & (fsmCreateNoLocks | fsmCreateFileLockOnly))) {
        int wait = (flags & fsmCreateNotVersioned) ? 0 : 1;
        if (fsmLockOc(fd, database, container, flmX, fsmLockKindOc,
                      reinterpret_cast<fsmOcTimestamp *>(ts), wait) != fsmOK)
            return nullptr;
    }
    const bool fileLocked = !(flags & fsmCreateNoLocks);
    if (fileLocked && fsmLockFile(fd, flmX) != fsmOK) return nullptr;
    // Common exit for failures after the file lock was taken. It gives back the pinned page, the
    // record and the file lock; the container lock is not released here. A caller passes null for
    // a page that it no longer has to unpin.
    auto fail = [&](fsmBC *pinned, xfsmOc *record) -> xfsmOc * {
        if (pinned) unpin(pinned);
        fsmContFreeRecord(record);
        if (fileLocked) fsmUlockFile(fd);
        return nullptr;
    };

    uint32_t root = fsmAllocF(fd, physical, initial, 0, 0);
    if (root == 0) return fail(nullptr, nullptr);

    xfsmOc *pOc = static_cast<xfsmOc *>(fosCalloc(1, sizeof(xfsmOc)));
    if (pOc == nullptr) {
        fsmErr(locCreateAlloc, fsmMsgNoMemory, static_cast<int>(sizeof(xfsmOc)));
        return fail(nullptr, nullptr);
    }
    fsmInitOcDisk(&pOc->ocDisk, database, container, root, initial, incr, hashPages, hashDivisor,
                  (flags & fsmCreateNotVersioned) == 0, schemaVersion);
    pOc->physOcNum = physical;
    pOc->fileDesc = fd;
    pOc->openMode = fsmOcUpdate;
    pOc->lockMode = flmX;
    pOc->timestamp[0] = (flags & fsmCreateNoLocks) ? 0xFFFFFFFFu : ts[0];
    pOc->timestamp[1] = (flags & fsmCreateNoLocks) ? 0 : ts[1];
    ws->curTran->updating = 1;

    pOc->pvmap = fsmAllocVmap(fsmFirstMapEntries(initial));
    if (pOc->pvmap == nullptr) return fail(nullptr, pOc);
    // The map's version must match the 1 that fsmInitOcDisk put into vNum, because
    // fsmContReadRecord accepts only a map with the descriptor's version.
    pOc->pvmap->vNum = 1;
    pOc->pvmap->lPages = static_cast<uint16_t>(hashPages);
    pOc->pvmap->hint = 1;
    pOc->pvmap->flag = 1;

    // The record goes to the journal before the root page and the catalog entry are written, so
    // that recovery knows of a creation that stopped halfway. fsmUndoCreateOc finds the container
    // again by the file id and physical number stored here.
    if (!(flags & fsmCreateNoJournal)) {
        fsmLogReplList replicas;
        if (!fsmConvertFileDescToLogReplList(fd, &replicas)) return fail(nullptr, pOc);
        fsmLogOcRec rec{static_cast<uint16_t>(database),
                        static_cast<uint16_t>(container),
                        static_cast<uint16_t>(physical),
                        fd->dbId,
                        flags,
                        root,
                        nullptr,
                        &replicas};
        int ok = fsmLogOcAll(FSM_LOG_ADDOC, &rec, 1);
        fsmFreeReplList(&replicas);
        if (!ok) return fail(nullptr, pOc);
    }

    fsmBC *rootBc = fsmGetPage(fd, root, physical, fsmFetchNew, nullptr, ws);
    if (rootBc == nullptr) return fail(nullptr, pOc);
    pageOf(rootBc)->physOcNum = static_cast<uint16_t>(physical);
    fsmHandle h{};
    // The descriptor must land in the fixed slot ocDiskSlot: fsmGetOcDisk and fsmPutOcDisk are
    // given only the page, not a slot number. Any other slot therefore counts as a failure.
    if (fsmCreateSlot(rootBc, 0, &pOc->ocDisk, ocDiskSize, &h, 0, 0, ws) != ocDiskSlot) {
        fsmErr(locCreateRootSlot, fsmMsgNoSlot, database, 0, root, pageOf(rootBc)->freeBytes,
               ocDiskSize);
        return fail(rootBc, pOc);
    }
    // oldVnum names the map version that is on disk. Without a map there is none, so it is 0;
    // otherwise it is the version just stored.
    if (!(flags & fsmCreateNoMap)) {
        if (fsmCreateMap(pOc, rootBc, nullptr, 0, nullptr) == nullptr) return fail(rootBc, pOc);
        pOc->oldVnum = pOc->pvmap->vNum;
    } else {
        pOc->oldVnum = 0;
    }
    // Storing the map may have changed size, curPage or the region maps.
    if (fsmPutOcDisk(rootBc->pgp, ws->pageSize, &pOc->ocDisk) != fsmOK) return fail(rootBc, pOc);
    if (fsmWritePage(rootBc, 0, 0) != fsmOK) return fail(nullptr, pOc);

    // The entry comes last, so that the catalog never leads to a root page whose descriptor has
    // not been written yet.
    if (container != fsmCatalogOcNum && enterCatalog(fd, physical, root, flags) != fsmOK)
        return fail(nullptr, pOc);
    if (fileLocked) fsmUlockFile(fd);
    if (fsmDebugOn(fsmDebugOptTraceContainer))
        fsmDebugTraceEvent("fsmCreateOc", "created container %d with root page %ld", int(container),
                           long(root));
    return pOc;
}

// Adds the open-container table to fsmCreateOcPhysical. An existing record with a lockMode is a
// container in use and is refused; one with lockMode 0 is only cached and gives way, but not
// before the creation has succeeded, so a failure leaves the table as it was.
fsmResult fsmCreateOc(fsmFileDesc *fd, uint32_t physical, uint32_t database, uint32_t container,
                      uint32_t initial, uint32_t incr, uint32_t hashPages, uint32_t hashDivisor,
                      uint32_t flags, uint32_t schemaVersion) {
    xfsmOc *existing = fsmContTableFind(database, container);
    if (existing != nullptr && existing->lockMode != 0) {
        fsmErr(locCreateExists, fsmMsgOcExists, database, container);
        return fsmFailure;
    }
    xfsmOc *pOc = fsmCreateOcPhysical(fd, physical, database, container, initial, incr, hashPages,
                                      hashDivisor, flags, schemaVersion);
    if (pOc == nullptr) return fsmFailure;
    // A merely cached copy of the old container is stale now.
    if (existing != nullptr) {
        fsmContTableRemove(existing);
        fsmContFreeRecord(existing);
    }
    fsmContTableAdd(pOc);
    return fsmOK;
}

/* ---- Catalog entries ----------------------------------------------------------------- */

fsmResult fsmDelOCluster(xfsmOc *pOc, int keep) {
    uint32_t physical = pOc->physOcNum, root = pOc->ocDisk.rootPage;
    return underFileLock(pOc->fileDesc, [&](fsmBC *fp) {
        return keep ? fsmChangeCatEntry(fp, physical, root, 0) : fsmDeleteCatEntry(fp, physical);
    });
}

fsmResult fsmMarkOcMoved(fsmFileDesc *fd, uint32_t physical) {
    return underFileLock(fd, [&](fsmBC *fp) { return fsmCreateCatEntry(fp, physical, 0); });
}

// Restores an entry whatever state it is in, so running it twice does no harm. For root 57: no
// entry, one is created; an entry kept with root 0, it is changed from 0 to 57; already 57,
// nothing is done.
fsmResult fsmRecOCluster(fsmFileDesc *fd, uint32_t physical, uint32_t rootPage) {
    return underFileLock(fd, [&](fsmBC *fp) {
        uint32_t current = 0;
        if (fsmLookupCatEntryAny(fp, physical, &current) != fsmOK)
            return fsmCreateCatEntry(fp, physical, rootPage);
        if (current == rootPage) return fsmResult(fsmOK);
        return fsmChangeCatEntry(fp, physical, current, rootPage);
    });
}

fsmResult fsmDeleteOcEntry(fsmFileDesc *fd, uint32_t physical) {
    return underFileLock(fd, [&](fsmBC *fp) { return fsmDeleteCatEntry(fp, physical); });
}

/* ---- Deleting ------------------------------------------------------------------------ */

namespace {
// Drops every cached page of the deleted container; 0 when the object
// manager refuses to give one up.
bool dropCachedPages(fsmSessionData *ws, xfsmOc *pOc) {
    // Pages and large buffers sit in two separate rings, so both are searched. A ring is circular
    // and its anchor is a buffer too, hence the do loops that visit the anchor first and stop on
    // coming back to it.
    fsmBC *rings[2] = {fsmCacheRingAnchor(ws, fsmBufPage), fsmCacheRingAnchor(ws, fsmBufLarge)};
    for (fsmBC *anchor : rings) {
        if (anchor == nullptr) continue;
        // Collect first: invalidating moves large buffers in their ring.
        std::size_t n = 0;
        fsmBC *b = anchor;
        do {
            n++;
            b = fsmCacheRingNext(b);
        } while (b != anchor);
        fsmBC **victims = static_cast<fsmBC **>(fosCalloc(n, sizeof(fsmBC *)));
        if (victims == nullptr) {
            fsmErr(locReadAlloc, fsmMsgNoMemory, static_cast<int>(n * sizeof(fsmBC *)));
            return false;
        }
        std::size_t k = 0;
        b = anchor;
        do {
            // A buffer belongs to the container if it points to this very record. One without a
            // record is matched by file and physical number instead, leaving out page 0.
            bool mine = b->file != nullptr &&
                        (b->pOc == pOc || (b->pOc == nullptr && b->file == pOc->fileDesc &&
                                           pageOf(b)->physOcNum == pOc->physOcNum && b->pNum != 0));
            if (mine) victims[k++] = b;
            b = fsmCacheRingNext(b);
        } while (b != anchor);
        bool ok = true;
        for (std::size_t i = 0; ok && i < k; i++) {
            // The object manager is asked before the buffer is touched. A refusal ends the pass:
            // victims already handled stay invalidated, the later ones keep their contents, and
            // the caller gets a failure.
            if (!fomAbortPage(victims[i])) {
                ok = false;
                break;
            }
            victims[i]->updated = 0;
            victims[i]->changed = 0;
            fsmInvalidateBuffer(victims[i]);
            victims[i]->pinCount = 0;
        }
        fosFree(victims);
        if (!ok) return false;
    }
    return true;
}

// Frees the transaction's shadow-page records of the container.
void dropShadowRecords(tfsmTr *tr, xfsmOc *pOc) {
    tfsmSP **lists[2] = {&tr->shadowPages, &tr->deletedPages};
    for (tfsmSP **list : lists) {
        for (tfsmSP *sp = *list; sp;) {
            // The link is read first because fsmDeleteSP takes sp off the list. The list head is
            // passed along so that it can be moved when sp is the first entry.
            tfsmSP *next = sp->next;
            if (sp->pOc == pOc ||
                (sp->db == pOc->ocDisk.logicalDbId && sp->oc == pOc->ocDisk.ocNum))
                fsmDeleteSP(sp, list);
            sp = next;
        }
    }
}
}  // namespace

// Returns 1 if listed, 0 if not, and -1 for a null file or an unreadable file page, so the result
// must not be used as a plain truth value.
int fsmOcPhysicalListed(fsmFileDesc *fd, uint32_t physical) {
    if (!FSM_CHECK(fd != nullptr)) return -1;
    uint32_t root = 0;
    return lookupPhysical(fd, physical, &root);
}

// Takes the container out of the catalog and the cache but leaves its pages allocated; fsmDelOcExt
// returns those. That is what lets fsmUndoDeleteOc bring the container back by restoring its entry
// alone. Needs a writable file and a current transaction, and refuses a container already on the
// deleted list.
fsmResult fsmDeleteOcPhysical(fsmFileDesc *fd, uint32_t physical, uint32_t database,
                              uint32_t container, void *data, uint32_t flags) {
    if (!FSM_CHECK(fd != nullptr)) return fsmFailure;
    fsmSessionData *ws = fsmGetWS();
    fsmCallDebugHook(ws);
    if (fsmDebugOn(fsmDebugOptTraceContainer))
        fsmDebugTraceEvent("fsmDeleteOc", "delete container %d in db %d", int(container),
                           int(database));
    ws->lastStatus = 0;
    if (!fsmVerifyFileMode(fd, 2)) {
        ws->lastStatus = fsmRetry;
        return fsmFailure;
    }
    if (fsmInDeletedOClistP(database, container)) {
        fsmErr(locDeleteTwice, fsmMsgOcDeleted, container);
        return fsmFailure;
    }
    if (ws->curTran == nullptr) {
        fsmErr(locCreateNoTran, fsmMsgNoTransaction);
        return fsmFailure;
    }
    if (!(flags & fsmDeleteNoLock)) {
        int wait = (container == 1 || container == fsmCatalogOcNum) ? 0 : 1;
        if (fsmLockOc(fd, database, container, flmX, fsmLockKindOc, nullptr, wait) != fsmOK)
            return fsmFailure;
    }

    xfsmOc *pOc = fsmContTableFind(database, container);
    // The table is keyed by logical id, so the record found may describe the same container in
    // another file or under another physical number. Such a record stays in the table, and the one
    // to delete is read from disk.
    if (pOc != nullptr && pOc->fileDesc == fd && pOc->physOcNum == physical) {
        fsmContTableRemove(pOc);
    } else {
        pOc = nullptr;
        uint32_t root = 0;
        const int found = lookupPhysical(fd, physical, &root);
        if (found != 1) {
            // Only "not listed" is reported here; for -1 the failed page read has already
            // signalled its own error.
            if (found == 0) fsmErr(locReadOther, fsmMsgOcNotInDb, container, database);
            return fsmFailure;
        }
        pOc = fsmContReadRecord(fd, physical, root, 2, flmX);
        if (pOc == nullptr) return fsmFailure;
    }

    fsmLogReplList replicas;
    int logged = fsmConvertFileDescToLogReplList(fd, &replicas);
    fsmLogOcRec rec{static_cast<uint16_t>(database),
                    static_cast<uint16_t>(container),
                    static_cast<uint16_t>(physical),
                    fd->dbId,
                    flags,
                    pOc->ocDisk.rootPage,
                    data,
                    &replicas};
    if (logged) {
        logged = fsmLogOcAll(FSM_LOG_DELOC, &rec, 1);
        fsmFreeReplList(&replicas);
    }
    // The record is on a list from here on, so that the transaction's end
    // frees it whatever happens next.
    if (flags & fsmDeleteToMoved) fsmAddOcToMovedOcList(pOc);
    else fsmAddOcToDeletedOcList(pOc);
    if (!logged) return fsmFailure;
    // The catalog is changed only once the journal record was written, since that record carries
    // the root page needed to restore the entry.
    if (fsmDelOCluster(pOc, (flags & fsmDeleteKeepEntry) ? 1 : 0) != fsmOK) return fsmFailure;
    if (!dropCachedPages(ws, pOc)) return fsmFailure;
    pOc->savedSmall = pOc->savedLarge = nullptr;
    dropShadowRecords(ws->curTran, pOc);
    return fsmOK;
}

// Short form for a container whose physical number equals its logical one and whose database is
// the file's own, with locking and journal and without any flags.
fsmResult fsmDeleteOc(uint32_t container, fsmFileDesc *fd) {
    if (!FSM_CHECK(fd != nullptr)) return fsmFailure;
    return fsmDeleteOcPhysical(fd, container, fd->dbId, container, nullptr, 0);
}

/* ---- Moving and replacing -------------------------------------------------------------- */

fsmResult fsmMoveOc(uint32_t database, uint32_t container, fsmFileDesc *fromFile,
                    uint32_t fromPhysical, fsmFileDesc *toFile, uint32_t toPhysical, void *data,
                    uint32_t flags) {
    fsmCallDebugHook(nullptr);
    fsmFlushAnyCachedCopyOfOc(database, container);
    xfsmOc *copy = fsmCopyOcNew(database, container, fromFile, fromPhysical, toFile, toPhysical,
                                flags);
    if (copy == nullptr) return fsmFailure;
    if (fsmDeleteOcPhysical(fromFile, fromPhysical, database, container, data, flags) != fsmOK) {
        fsmContFreeRecord(copy);
        return fsmFailure;
    }
    // The copy enters the table only now because it has the same logical id as the source. During
    // the deletion a lookup by that id could otherwise have met the copy instead of the source's
    // record.
    fsmContTableAdd(copy);
    return fsmOK;
}

// Writes a copy under the source's version and leaves the source in place. The copy's record is
// never entered in the table; it serves only for the write-back and is freed whether that works or
// not.
fsmResult fsmReplOc(uint32_t database, uint32_t container, fsmFileDesc *fromFile,
                    uint32_t fromPhysical, fsmFileDesc *toFile, uint32_t toPhysical,
                    uint32_t flags) {
    xfsmOc *copy = fsmCopyOcNew(database, container, fromFile, fromPhysical, toFile, toPhysical,
                                flags | fsmCopyKeepVersion);
    if (copy == nullptr) return fsmFailure;
    int bracket = 0;
    if (fsmLogStartXact(copy->fileDesc, &bracket) != fsmOK) {
        fsmContFreeRecord(copy);
        return fsmFailure;
    }
    // Timestamp 1: no new time; the copy keeps the source's.
    fsmResult rc = fsmWriteBackNewOcVersion(copy, 1, 1, nullptr);
    if (rc == fsmOK) fsmLogEndXact(bracket);
    else fsmLogAbortXact(bracket);
    fsmContFreeRecord(copy);
    return rc == fsmOK ? fsmOK : fsmFailure;
}

/* ---- Giving the pages back ------------------------------------------------------------ */

fsmResult fsmDelOcExt(xfsmOc *pOc) {
    fsmFileDesc *fd = pOc->fileDesc;
    int bracket = 0;
    if (fsmLogStartXact(fd, &bracket) != fsmOK) return fsmFailure;
    if (fsmLockFile(fd, flmX) != fsmOK) {
        fsmLogAbortXact(bracket);
        return fsmFailure;
    }
    fsmBC *fp = fsmGetFilePg(fd, fsmFilePgUpdate, 0);
    fileDisk *record = fp ? fsmGetFileRecord(fp->pgp, nullptr) : nullptr;
    bool ok = record != nullptr && fsmLoadFileFpMap(fd, record) == fsmOK;

    // The extent: the external copy when the container has one, else inline.
    fsmRegion *extent = nullptr;
    fsmRegion inlineExtent[ocDiskInlineRegions];
    bool ownExtent = false;
    if (ok && pOc->ocDisk.extentPage != 0) {
        // A map already loaded belongs to the record and must not be freed here; one read from
        // extentPage is this function's own. ownExtent keeps the two apart.
        if (pOc->extExtent != nullptr) {
            extent = static_cast<fsmRegion *>(pOc->extExtent);
        } else {
            ok = fsmReadFpMap(fd, pOc->ocDisk.extentPage, &extent) == fsmOK;
            ownExtent = ok;
        }
    } else if (ok) {
        memcpy(inlineExtent, pOc->ocDisk.extent, sizeof inlineExtent);
        extent = inlineExtent;
    }
    // Entry 0 is the header whose size counts the entries including itself: {8, 2}, {100, 8} frees
    // one region, 8 pages from page 100. ok is tested first because extent is still null when an
    // earlier step failed.
    for (uint32_t i = 1; ok && i < extent[0].size; i++)
        ok = fsmFreeFileFp(fd, record, extent[i].pNum, extent[i].size) == fsmOK;
    if (ownExtent) fosFree(extent);
    // The regions were freed in the loaded map only; this puts the result into the file record,
    // and the page holding that record is written next.
    if (ok) ok = fsmStoreFileFpMap(fd, record) == fsmOK;
    // T5, T7: the pages given back are on disk before the journal ends; a
    // bracket without records no longer syncs its file at its end.
    if (ok) ok = fsmWriteFilePg(fp, 1) == fsmOK;
    fsmReleaseFileFpMap();
    if (fp) unpin(fp);
    if (!ok) {
        fsmLogAbortXact(bracket);
        fsmUlockFile(fd);
        return fsmFailure;
    }
    fsmLogEndXact(bracket);
    fsmUlockFile(fd);
    return fsmOK;
}

/* ---- The transaction's lists --------------------------------------------------------- */

void fsmAddOcToDeletedOcList(xfsmOc *pOc) {
    tfsmTr *tr = fsmGetWS()->curTran;
    pOc->next = tr->deletedOcs;
    tr->deletedOcs = pOc;
}

void fsmAddOcToMovedOcList(xfsmOc *pOc) {
    tfsmTr *tr = fsmGetWS()->curTran;
    pOc->next = tr->movedOcs;
    tr->movedOcs = pOc;
}

bool fsmInDeletedOClistP(uint32_t database, uint32_t container) {
    fsmSessionData *ws = fsmGetWS();
    if (ws == nullptr || ws->curTran == nullptr) return false;
    for (xfsmOc *p = ws->curTran->deletedOcs; p; p = p->next)
        if (p->ocDisk.logicalDbId == database && p->ocDisk.ocNum == container) return true;
    return false;
}

// Start with null and pass each record back to get the next one. The previous record must still
// exist at that point, so it may not be freed before the call. Null marks the end, but also a
// missing transaction, which is signalled.
xfsmOc *fsmGetNextDelOc(xfsmOc *previous) {
    if (previous != nullptr) return previous->next;
    fsmSessionData *ws = fsmGetWS();
    if (ws->curTran == nullptr) {
        fsmErr(locListTran, fsmMsgBadTranId, 0);
        return nullptr;
    }
    return ws->curTran->deletedOcs;
}

// Frees the records of both lists, not the containers' pages. The heads are cleared afterwards, so
// a second call finds nothing to free.
void fsmFreeOcLists(tfsmTr *tr) {
    if (tr == nullptr) return;
    xfsmOc **heads[2] = {&tr->deletedOcs, &tr->movedOcs};
    for (xfsmOc **head : heads) {
        for (xfsmOc *p = *head; p;) {
            xfsmOc *next = p->next;
            fsmContFreeRecord(p);
            p = next;
        }
        *head = nullptr;
    }
}

// Frees the listed records that refer to this file descriptor, so that none is left pointing at
// it. Records of other files keep their order.
void fsmForgetFileInOcLists(fsmFileDesc *fileDesc) {
    fsmSessionData *ws = fsmGetWS();
    if (ws == nullptr || ws->curTran == nullptr) return;
    xfsmOc **heads[2] = {&ws->curTran->deletedOcs, &ws->curTran->movedOcs};
    for (xfsmOc **head : heads) {
        // link points at the pointer that leads to the current record, be it the list head or a
        // next field, so the first record needs no special case. After a removal link stays put,
        // since it already leads to the following record.
        for (xfsmOc **link = head; *link != nullptr;) {
            xfsmOc *p = *link;
            if (p->fileDesc != fileDesc) {
                link = &p->next;
                continue;
            }
            *link = p->next;
            fsmContFreeRecord(p);
        }
    }
}

/* ---- Recovery ------------------------------------------------------------------------- */

fsmResult fsmUndoCreateOc(const fsmLogOcRec *rec) {
    fsmFileDesc *fd = fsmFindFileDesc(rec->fileDbId);
    if (fd == nullptr) {
        fsmErr(locUndoNotOpen, fsmMsgDbNotOpen, rec->fileDbId);
        return fsmFailure;
    }
    if (!fsmVerifyFileMode(fd, 2) && fsmUpgradeFileDesc(fd) != fsmOK) {
        fsmErr(locUndoOpen, fsmMsgRecoveryOpen, rec->fileDbId);
        return fsmFailure;
    }
    uint32_t root = 0;
    fsmBC *fp = fsmGetFilePg(fd, fsmFilePgRead, 0);
    if (fp == nullptr) return fsmFailure;
    const bool found = fsmLookupCatEntry(fp, rec->physOc, &root) == fsmOK;
    unpin(fp);
    if (!found) return fsmOK;  // nothing was entered: nothing to undo
    // The table holds a container by its logical id: for one of database
    // 1's containers that is the session's own, not the image of it that
    // the record made in a partition's file, whose pages alone go back.
    xfsmOc *pOc = fsmContTableFind(rec->db, rec->oc);
    if (pOc != nullptr && (pOc->fileDesc != fd || pOc->physOcNum != rec->physOc)) pOc = nullptr;
    bool inTable = pOc != nullptr;
    if (pOc == nullptr) pOc = fsmContReadRecord(fd, rec->physOc, root, 2, flmX);
    if (pOc == nullptr) {
        fsmErr(locUndoNoOc, fsmMsgIndexFailed);
        return fsmFailure;
    }
    // This mirrors enterCatalog: an entry that was filled from 0 goes back to 0, and one that was
    // created is deleted.
    fsmResult rc = (rec->flags & fsmCreateChangeEntry)
                       ? underFileLock(fd,
                                       [&](fsmBC *p) {
                                           return fsmChangeCatEntry(p, rec->physOc, root, 0);
                                       })
                       : fsmDeleteOcEntry(fd, rec->physOc);
    // The pages go back only after the entry is gone, so the catalog never lists a root page that
    // is already free for other use.
    if (rc == fsmOK) rc = fsmDelOcExt(pOc);
    if (inTable) fsmContTableRemove(pOc);
    fsmContFreeRecord(pOc);
    return rc;
}

fsmResult fsmUndoDeleteOc(const fsmLogOcRec *rec) {
    fsmFileDesc *fd = fsmFindFileDesc(rec->fileDbId);
    if (fd == nullptr) {
        fsmErr(locUndoDelNotOpen, fsmMsgDbNotOpen, rec->fileDbId);
        return fsmOK;  // nothing to undo in a file that is not open here
    }
    if (!fsmVerifyFileMode(fd, 2) && fsmUpgradeFileDesc(fd) != fsmOK) {
        fsmErr(locUndoDelOpen, fsmMsgRecoveryOpen, rec->fileDbId);
        return fsmFailure;
    }
    // The entry is all that has to be restored, because the deletion did not free the container's
    // pages. The root page comes from the journal record, as the entry may be gone or hold 0.
    return fsmRecOCluster(fd, rec->physOc, rec->rootPage);
}

}  // extern "C"
