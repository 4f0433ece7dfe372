// Opening containers: the session's open-container table, lock modes,
// opening, reopening and validating cached records, and upgrades.
#include <cstring>

#include "objects/fom.h"
#include "platform/fcm.h"
#include "platform/fos.h"
#include "storage/base/fsm_session.h"
#include "storage/cache/fsm_cache.h"
#include "storage/containers/fsm_catalog.h"
#include "storage/containers/fsm_cont.h"
#include "storage/io/fsm_ctrl.h"
#include "storage/base/fsm_debug.h"
#include "storage/pages/fsm_fetch.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/format/fsm_keyidx.h"
#include "storage/pages/fsm_large.h"
#include "storage/pages/fsm_map.h"
#include "storage/containers/fsm_oc.h"
#include "storage/containers/fsm_ocset.h"
#include "storage/pages/fsm_page.h"
#include "storage/pages/fsm_pgcheck.h"
#include "storage/pages/fsm_shadow.h"
#include "storage/pages/fsm_slot.h"
#include "transactions/fsm_lock.h"
#include "transactions/fsm_tran.h"

namespace {

/* The installed stand-ins (tests only; see fsmSetOcSetStandIns). */
fsmOcSetStandIns standIns;

// The numbers run on from 143001 in the order listed, so a name put in the middle shifts the
// numbers of those after it; add new ones at the end.
enum {
    locNoTran = 143001,
    locDeleted,
    locNotInDb,
    locNoMemory,
    locReadOnly,
    locOther,
    locVersion,
    locTidy,
    locUpReadOnly,
    locUpChanged,
    locUpConflict,
    locScratch,
    locStaleUpdate,
    locUpStale,
    locUnpin,
    locUpBcOcUnpin,
};

// A federation-MROW transaction reads each container as of its start; a
// version read that another user has replaced since cannot be updated:
// its changes would be laid over a superseded map. 4576 then.
fsmResult refuseStaleUpdate(const xfsmOc *pOc, int location) {
    // A record without a map has nothing to compare and passes. With map version 7 loaded and 9 in
    // the root record, the update is refused.
    if (pOc->pvmap == nullptr || pOc->pvmap->vNum == pOc->ocDisk.vNum) return fsmOK;
    return fsmErr(location, fsmMsgUpgradeStale, int(pOc->ocDisk.logicalDbId),
                  int(pOc->ocDisk.ocNum));
}

// Process-wide and held by value, so the installer's record need not outlive the call. It starts
// empty, and runTidy then succeeds without doing anything.
fsmTidyHandlers tidyHandlers = {};

// Lets a plain two-word array be passed where the lock calls take a timestamp record; callers then
// read the words back one by one.
inline fsmOcTimestamp *tsOf(uint32_t *words) { return reinterpret_cast<fsmOcTimestamp *>(words); }

// Used before the root record is read, when the number is all there is to go by: container 1 and
// the catalog container count as unversioned, others as versioned. A record already in the table
// gives its own version flag instead.
inline bool presumedVersioned(uint32_t container) {
    return container != 1 && container != fsmCatalogOcNum;
}

// Gives back the pin of a page buffer this module fetched, dropping it
// when no one else pins or owns it.
void release(fsmBC *pBc) {
    if (pBc != nullptr) fsmUnpinUnowned(pBc, locUnpin);
}

// The queue is singly linked, so the walk carries the previous record along to relink around the
// one removed and to move the tail back. A record that is not queued, such as an open one, is left
// as it is.
void leaveClosedQueue(fsmSessionData *ws, xfsmOc *pOc) {
    xfsmOc *prev = nullptr;
    for (xfsmOc *p = ws->closedHead; p != nullptr; prev = p, p = p->closedNext) {
        if (p != pOc) continue;
        (prev ? prev->closedNext : ws->closedHead) = p->closedNext;
        // When the only record leaves, prev is still null, so head and tail both end up null.
        if (ws->closedTail == p) ws->closedTail = prev;
        p->closedNext = nullptr;
        return;
    }
}

// Takes the record out of its chain and the closed queue.
void unlinkRecord(fsmSessionData *ws, xfsmOc *pOc) {
    // The chain is found from ocDisk.ocNum, so that number must not change while the record is in
    // the table. The result is ignored: a record that is not in the chain is no error here.
    if (ws->ocHash != nullptr)
        fsmRemoveOcFromChain(&ws->ocHash->chains[pOc->ocDisk.ocNum % ws->ocHash->count], pOc);
    leaveClosedQueue(ws, pOc);
}

// Counts open and cached records alike by walking every chain. The quota test in fsmOpenOcByRoot
// needs more than the quota: with a quota of 100 nothing is dropped at 100 records, one cached
// record at 101.
int recordCount(const fsmSessionData *ws) {
    int n = 0;
    if (ws->ocHash == nullptr) return 0;
    for (int i = 0; i < ws->ocHash->count; i++)
        for (xfsmOc *p = ws->ocHash->chains[i]; p != nullptr; p = p->next) n++;
    return n;
}

// Callers ask this first where tidying costs extra work, such as taking the version resource or
// giving up the root page.
bool tidyInstalled() { return tidyHandlers.tidyOc != nullptr; }

// A missing handler counts as success, so opens and upgrades go on with the old versions still
// stored. A failing handler gets a message here that names the container, and the caller must then
// undo its own work.
fsmResult runTidy(xfsmOc *pOc) {
    if (!tidyInstalled()) return fsmOK;
    if (tidyHandlers.tidyOc(pOc) == fsmOK) return fsmOK;
    fsmErr(locTidy, fsmMsgTidyOpen, pOc->ocDisk.logicalDbId, pOc->ocDisk.ocNum);
    return fsmFailure;
}

// The mode requested for the other images is taken from pOc->lockMode, so callers must set that
// field to the new mode before calling. The flag is set only after the locks are granted.
bool lockOtherImages(xfsmOc *pOc) {
    if (!fomLockOtherRepls(pOc->ocDisk.logicalDbId, pOc->ocDisk.ocNum, pOc->fileDesc->dbId,
                           int(pOc->lockMode), pOc->ocDisk.version))
        return false;
    pOc->otherImagesLocked = 1;
    return true;
}

// A container of database 1 in the primary partition's system database
// has images in other partitions that an update must lock too.
bool needsOtherImages(const xfsmOc *pOc) {
    // The cheap test on the database number comes first, so for other databases the primary
    // controller is not looked up. Without a primary controller there are no images to lock.
    if (pOc->ocDisk.logicalDbId != 1) return false;
    fsmControlDesc *primary = fsmPrimaryController();
    return primary != nullptr && pOc->fileDesc->dbId == fsmControllerLfdId(primary);
}

// The stored map at bytes (available bytes) as a local copy, or null.
fsmVmap *readStored(const uint8_t *bytes, size_t available, int arch) {
    // Bytes too short for a map header are turned away before anything is read from them. The
    // caller owns a returned copy and gives it back with fosFree.
    if (available < fsmVmapHeaderSize) return nullptr;
    return fsmReadVmap(bytes, available, arch);
}

// Reads the record of a container from its root page (pinned, given
// back in *rootOut) with the external map copies; null after a signalled
// failure.
xfsmOc *readRecord(fsmSessionData *ws, const fsmOcId *id, uint32_t rootPage, fsmBC **rootOut) {
    fsmFileDesc *fd = id->fileDesc;
    fsmBC *root = fsmGetPage(fd, rootPage, id->physical, fsmFetchRead, nullptr, ws);
    if (root == nullptr) return nullptr;
    // Zeroed memory lets fsmFreepOc run on a half-filled record: the parts not yet read are null
    // pointers.
    xfsmOc *pOc = static_cast<xfsmOc *>(fosCalloc(1, sizeof(xfsmOc)));
    if (pOc == nullptr) {
        fsmErr(locNoMemory, fsmMsgNoMemory, int(sizeof(xfsmOc)));
        release(root);
        return nullptr;
    }
    bool ok = fsmGetOcDisk(root->pgp, ws->pageSize, &pOc->ocDisk) == fsmOK;
    pOc->physOcNum = id->physical;
    pOc->fileDesc = fd;
    // Until the caller stores the lock server's value, the record carries no timestamp, and
    // validate never accepts such a record from the cache.
    pOc->timestamp[0] = fsmOcNoTimestamp;
    if (ok && pOc->ocDisk.freeMapPage != 0) {
        fsmRegion *list = nullptr;
        uint32_t bytes = 0;
        ok = fsmReadFpMap2(fd, pOc->ocDisk.freeMapPage, &list, &bytes) == fsmOK;
        // Stored even when the read failed, so that whatever was allocated is freed with the
        // record below.
        pOc->extFreeMap = list;
        pOc->extFreeMapLength = bytes;
    }
    if (ok && pOc->ocDisk.extentPage != 0) {
        // The page goes through the session's shared work buffer, which the next user overwrites,
        // so the part that is kept is copied to memory of the record's own.
        uint8_t *scratch = fsmOcScratch(ws, fsmScratchOcRead, locScratch);
        const size_t body = size_t(ws->pageSize) - fsmPageHeaderSize;
        ok = scratch != nullptr && fsmReadSPage(fd, scratch, pOc->ocDisk.extentPage) == fsmOK;
        // An external extent is one map page: its count within the page.
        ok = ok &&
             fsmRegionCountCheck(reinterpret_cast<const fsmRegion *>(scratch + fsmPageHeaderSize),
                                 fsmRegionsPerMapPage(ws->pageSize)) == fsmOK;
        if (ok) {
            // The copy holds the page body without its header and is made only after the region
            // count has been checked against what one map page can hold.
            pOc->extExtent = fosMalloc(body);
            if (pOc->extExtent == nullptr) {
                fsmErr(locNoMemory, fsmMsgNoMemory, int(body));
                ok = false;
            } else {
                memcpy(pOc->extExtent, scratch + fsmPageHeaderSize, body);
            }
        }
    }
    // One exit for all failures after the allocation: the root pin is given back and the record
    // freed with whatever it had gathered. On success the pin passes to the caller through
    // rootOut.
    if (!ok) {
        release(root);
        fsmFreepOc(pOc);
        return nullptr;
    }
    *rootOut = root;
    return pOc;
}

// Declared ahead because the opens below call it, while its body needs upOc, which is defined
// after them.
fsmResult reopen(fsmSessionData *ws, xfsmOc *pOc, int mode, flmLockMode lock, uint32_t version);

}  // namespace

extern "C" {

void fsmSetTidyHandlers(const fsmTidyHandlers *handlers) {
    // The record is copied, and null clears the handlers, so putting back a copy from
    // fsmGetTidyHandlers restores the earlier state exactly.
    tidyHandlers = handlers != nullptr ? *handlers : fsmTidyHandlers{};
}

fsmTidyHandlers fsmGetTidyHandlers(void) { return tidyHandlers; }

// The lock mode of an open in openMode (intents become their open mode);
// the opens of this module pass their block down.
static flmLockMode openLockMode(fsmSessionData *ws, int versioned, int *openMode) {
    // Besides choosing the lock, this reduces the mode to 1 or 2: mode 5 gives flmIX with mode 2,
    // mode 4 gives flmIS with mode 1. The intent survives only in the lock mode, so callers must
    // keep the returned lock.
    switch (*openMode) {
    case fsmOcUpdate: return versioned ? flmC : flmX;
    case fsmOcReadIntent: *openMode = fsmOcRead; return flmIS;
    case fsmOcUpdateIntent: *openMode = fsmOcUpdate; return flmIX;
    default: {
        *openMode = fsmOcRead;
        // A read in an MROW transaction takes flmS, which can stand beside an flmC updater; other
        // reads take flmR. A session without a transaction counts as not MROW.
        const bool mrow = ws != nullptr && ws->curTran != nullptr && ws->curTran->mrow;
        return mrow ? flmS : flmR;
    }
    }
}

flmLockMode fsmSetOcOpenLockMode(int versioned, int *openMode) {
    return openLockMode(fsmGetWS(), versioned, openMode);
}

/* ---- The table -------------------------------------------------------------------- */

void fsmAddOcHash(xfsmOc *pOc, fsmSessionData *session) {
    fsmSessionData *ws = fsmSessionOr(session);
    // With 8 chains, container 17 goes to chain 1. Nothing here looks for an existing record of
    // the same pair, so the caller must have done that first.
    xfsmOc *&head = ws->ocHash->chains[pOc->ocDisk.ocNum % ws->ocHash->count];
    pOc->next = head;
    head = pOc;
}

// Open and cached records are both returned; callers tell them apart by lockMode.
static xfsmOc *findRecord(fsmSessionData *ws, uint32_t database, uint32_t container) {
    if (ws == nullptr || ws->ocHash == nullptr) return nullptr;
    for (xfsmOc *p = ws->ocHash->chains[container % ws->ocHash->count]; p; p = p->next)
        if (p->ocDisk.logicalDbId == database && p->ocDisk.ocNum == container) return p;
    return nullptr;
}

xfsmOc *fsmFindOcHash(uint32_t database, uint32_t container) {
    return findRecord(fsmGetWS(), database, container);
}

fsmResult fsmRemoveOcFromChain(xfsmOc **chainHead, xfsmOc *pOc) {
    // The walk holds the address of the link rather than the record, so removing the first record
    // needs no special case: the link changed is then the chain head itself.
    for (xfsmOc **at = chainHead; *at != nullptr; at = &(*at)->next) {
        if (*at != pOc) continue;
        *at = pOc->next;
        pOc->next = nullptr;
        return fsmOK;
    }
    return fsmNotFound;
}

void fsmFreepOcFields(xfsmOc *pOc) {
    if (pOc == nullptr) return;
    // The pointers are set to null after freeing, so the record can be filled again or passed here
    // a second time without a double free.
    fsmClearSavedOcPages(pOc);
    fsmFreeShadowEntries(pOc);
    fsmKeyIndexDrop(pOc);
    fosFree(pOc->extExtent);
    fosFree(pOc->extFreeMap);
    fosFree(pOc->pvmap);
    pOc->extExtent = pOc->extFreeMap = nullptr;
    pOc->extFreeMapLength = 0;
    pOc->pvmap = nullptr;
}

uint8_t *fsmOcScratch(fsmSessionData *ws, int which, int location) {
    // The buffer is made once and stays with the session. Calls with the same index share it, so
    // its contents hold only until the next use of that index.
    void *&s = ws->scratchBuffers[which];
    if (s == nullptr) {
        s = fosMalloc(ws->pageSize);
        if (s == nullptr) fsmErr(location, fsmMsgNoMemory, int(ws->pageSize));
    }
    return static_cast<uint8_t *>(s);
}

void fsmFreepOc(xfsmOc *pOc) {
    if (pOc == nullptr) return;
    // This does not touch the table or the closed queue. A record that is linked there must be
    // unlinked first, or the chain would keep a pointer to freed memory; freeRecord does both.
    fsmFreepOcFields(pOc);
    fosFree(pOc);
}

static void freeRecord(fsmSessionData *ws, xfsmOc *pOc) {
    if (pOc == nullptr) return;
    // Unlinking comes first because it reads the container number and the links from the record
    // that is freed below.
    unlinkRecord(ws, pOc);
    // Pages set aside for placement under this address are offered again
    // to a record made later at the same address.
    fsmCacheRoomReturnAside(ws, pOc);
    fsmFreepOc(pOc);
}

void fsmFreeOcHash(xfsmOc *pOc) { freeRecord(fsmGetWS(), pOc); }

void fsmFreeOcEntry(uint32_t database, uint32_t container) {
    fsmSessionData *ws = fsmGetWS();
    freeRecord(ws, findRecord(ws, database, container));
}

void fsmFlushAnyCachedCopyOfOc(uint32_t database, uint32_t container) {
    fsmSessionData *ws = fsmGetWS();
    xfsmOc *pOc = findRecord(ws, database, container);
    // Lock mode 0 marks a cached record. One that is open in the transaction stays, since its
    // locks and changed pages still count.
    if (pOc != nullptr && pOc->lockMode == 0) freeRecord(ws, pOc);
}

fsmResult fsmRemoveFileOcs(fsmFileDesc *fileDesc) {
    if (standIns.removeFileOcs != nullptr) return standIns.removeFileOcs(fileDesc);
    fsmSessionData *ws = fsmGetWS();
    if (ws == nullptr || ws->ocHash == nullptr) return fsmOK;
    for (int i = 0; i < ws->ocHash->count; i++) {
        for (xfsmOc *p = ws->ocHash->chains[i]; p != nullptr;) {
            // The successor is fetched before the record goes, because freeing clears its link and
            // releases its memory. Open and cached records of the file are both dropped.
            xfsmOc *next = p->next;
            if (p->fileDesc == fileDesc) freeRecord(ws, p);
            p = next;
        }
    }
    return fsmOK;
}

int fsmGetOcQuota(fsmSessionData *session) {
    fsmSessionData *ws = fsmSessionOr(session);
    // With -1 stored and 2000 page buffers the quota is 1000. Zero is a real quota and is returned
    // as it is.
    return ws->closedCount < 0 ? ws->pageBuffers / 2 : ws->closedCount;
}

int fsmSetOcQuota(int quota) {
    fsmSessionData *ws = fsmGetWS();
    // The stored value is returned, not the computed one, so a negative setting can be put back
    // and goes on following the number of page buffers.
    int previous = ws->closedCount;
    ws->closedCount = quota;
    return previous;
}

/* ---- Reading the map ------------------------------------------------------------------ */

static fsmResult readMap(fsmSessionData *ws, xfsmOc *pOc, fsmBC *root, uint32_t version) {
    // An explicit version wins over everything else. With version 0 a federation-MROW transaction
    // chooses by timestamp, and any other takes the number in the root record.
    uint32_t target = version;
    uint32_t fdHigh = 0;
    const bool fdMrow = version == 0 && ws->curTran != nullptr && ws->curTran->fdMrow;
    if (fdMrow) fdHigh = fsmFDHiTimestamp(pOc);
    else if (target == 0) target = pOc->ocDisk.vNum;

    fsmVmap *best = nullptr;
    bool ok = true;
    fsmBC *b = root;
    // On the root page the scan begins at slot 2; slot 1 there is not tried as a map. Pages
    // further along the chain are scanned from slot 1.
    unsigned from = 2;
    while (ok && b != nullptr) {
        const fsmPG *pg = reinterpret_cast<const fsmPG *>(b->pgp);
        // An index page was never checked as a page of slots.
        if (fsmPgCheckPlace(b->pgp, fsmPgPlaceMapChain) != fsmOK) {
            ok = false;
            break;
        }
        auto consider = [&](const uint8_t *bytes, size_t available) {
            // Each copy made here either becomes best or is freed at once, so at most one is held.
            // With a start of 50 and versions 7 (stamp 40), 8 (stamp 40) and 9 (stamp 60), version
            // 9 is too late and 8 replaces 7.
            fsmVmap *m = readStored(bytes, available, pg->arch);
            if (m == nullptr) return;
            // Of the versions stamped before the transaction's start, the
            // last committed (the highest vNum), which is the one tidying
            // keeps for it (fsmFindBestMap). Versions committed while no
            // federation-MROW transaction read share one stamp, so the
            // stamp alone cannot tell them apart.
            bool take = fdMrow ? m->updateTS < fdHigh && (best == nullptr || m->vNum > best->vNum)
                               : m->vNum == target && best == nullptr;
            if (take) {
                fosFree(best);
                best = m;
            } else {
                fosFree(m);
            }
        };
        // A large page holds a single map, which starts at the middle of the page: at byte 4096
        // for a page of 8192.
        if (pg->flag & fsmPgLarge) {
            consider(b->pgp + ws->pageSize / 2, fsmLgLength(b->pgp));
        } else {
            for (unsigned s = from; s <= pg->highSlot; s++) {
                fsmSlot *e = fsmSlotOf(b->pgp, ws->pageSize, s);
                // Slots not in the normal state are passed over, and so are entries whose offset
                // plus length would run past the page end. Neither stops the search.
                if ((e->flag & fsmSlotStateMask) != fsmSlotNormal) continue;
                if (unsigned(e->offset) + unsigned(e->length) > ws->pageSize) continue;
                consider(b->pgp + e->offset, e->length);
            }
        }
        // An exact version number can end the search at once. The timestamp choice must read the
        // whole chain, since a later page may hold a higher version that still qualifies.
        if (best != nullptr && !fdMrow) break;
        // The link is read before the release, because pg points into the buffer about to be given
        // up. The root page is pinned by the caller and is not released here.
        uint32_t next = pg->nextPage;
        if (b != root) release(b);
        b = nullptr;
        if (next != 0) {
            b = fsmGetAnyPage(pOc->fileDesc, next, fsmFetchRead, nullptr, fsmKindAny,
                              pOc->physOcNum, ws);
            if (b == nullptr) ok = false;
        }
        from = 1;
    }
    // Leaving the loop early can leave a chain page pinned; it is given back here.
    if (b != nullptr && b != root) release(b);
    if (!ok) {
        // The record still has its earlier map at this point; nothing in it changes until a
        // replacement has been found.
        fosFree(best);
        return fsmFailure;
    }
    if (best == nullptr) {
        fsmErr(locVersion, fsmMsgNoVersion, int(target), int(fdHigh), pOc->ocDisk.logicalDbId,
               pOc->ocDisk.ocNum);
        return fsmFailure;
    }
    // The stored flag and hint are overwritten, so a freshly loaded map starts from the same
    // values whichever version was read.
    best->flag = 0;
    best->hint = 1;
    // Another map version may place the names elsewhere.
    fsmKeyIndexDrop(pOc);
    fsmPlacementForget(pOc);
    fsmCacheRoomReturnAside(fsmGetWS(), pOc);
    // The old map is freed only now, after the key index and the placement data that belong to it
    // have been dropped.
    fosFree(pOc->pvmap);
    pOc->pvmap = best;
    pOc->oldVnum = best->vNum;
    return fsmOK;
}

fsmResult fsmGetOcPVMap(xfsmOc *pOc, fsmBC *root, uint32_t version) {
    return readMap(fsmGetWS(), pOc, root, version);
}

/* ---- Opening ------------------------------------------------------------------------ */

fsmResult fsmOpenOcByRoot(const fsmOcId *id, int openMode, uint32_t rootPage, uint32_t mapVersion,
                          int takeLocks) {
    // The path is: look in the table, check the file mode, reopen if possible; otherwise lock,
    // find the root page, read the record and the map, tidy, release the version resource and
    // enter the record in the table. Locks come before the first read, so what is read stays valid
    // under them.
    fsmSessionData *ws = fsmGetWS();
    if (!FSM_CHECK(ws != nullptr) || !FSM_CHECK(id != nullptr && id->fileDesc != nullptr))
        return fsmFailure;
    // The catalog container is opened only inside the catalog's own
    // brackets; the hook sees the containers the callers open.
    if (id->container != fsmCatalogOcNum) fsmCallDebugHook(ws);
    // Cleared on entry, so that a caller looking at the word after a failure sees the reason for
    // this open and not an earlier one.
    ws->lastStatus = 0;
    fsmFileDesc *fd = id->fileDesc;
    const uint32_t db = id->database, oc = id->container, physical = id->physical;
    if (fsmDebugOn(fsmDebugOptTraceContainer))
        fsmDebugTraceEvent("fsmOpenOc", "open container %d-%d (%d-%d) for %s", int(db), int(oc),
                           int(fd->dbId), int(physical),
                           openMode == fsmOcUpdate ? "update" : "read");
    if (ws->curTran == nullptr) return fsmErr(locNoTran, fsmMsgNoTransaction);
    xfsmOc *found = findRecord(ws, db, oc);
    xfsmOc *second = nullptr;
    int versioned = presumedVersioned(oc);
    if (found != nullptr) {
        if (found->fileDesc == fd && found->physOcNum == physical) {
            versioned = found->ocDisk.version;
        } else if (found->lockMode != 0) {
            // The record is open under another file or number. The refusal waits until after the
            // catalog lookup, so a moved container is still reported as 4025.
            second = found;
            found = nullptr;
        } else {
            // A cached record of another copy is of no use to this open, and dropping it keeps the
            // pair unique in the table.
            freeRecord(ws, found);
            found = nullptr;
        }
    }
    int mode = openMode;
    flmLockMode lock = openLockMode(ws, versioned, &mode);
    // Checked before any lock is requested, so there is nothing to undo here.
    if (!fsmVerifyFileMode(fd, mode)) {
        ws->lastStatus = fsmRetry;
        return fsmFailure;
    }
    if (found != nullptr) {
        fsmResult rc = reopen(ws, found, mode, lock, mapVersion);
        // Stale means that the cached record did not hold and has been freed; found must not be
        // used from here on, and the open goes on as a first one.
        if (rc != fsmOcStale) return rc;
    }
    if (fsmInDeletedOClistP(db, oc)) {
        ws->lastStatus = fsmOcDeleted;
        return fsmErr(locDeleted, fsmMsgOcDeleted, int(oc));
    }

    // Without locks this value stays, so a record opened that way carries no timestamp to validate
    // against later.
    uint32_t ts[2] = {fsmOcNoTimestamp, 0};
    bool locked = false, both = false;
    if (takeLocks) {
        // A versioned container opened in a mode other than flmX also takes the version resource,
        // which stays held while the root record and map are read. An upgrade from a shared read
        // asks for the same resource in flmX, so the two cannot overlap.
        both = versioned && lock != flmX;
        if (fsmLockOc(fd, db, oc, lock, both ? fsmLockKindBoth : fsmLockKindOc, tsOf(ts),
                      presumedVersioned(oc) ? 1 : 0) != fsmOK)
            return fsmFailure;
        locked = true;
    }
    fsmBC *root = nullptr;
    xfsmOc *pOc = nullptr;
    // Undoes what this open did; the result word of the open.
    auto fail = [&](fsmResult result) -> fsmResult {
        // Both may still be null here. The record is freed without being unlinked, so once it is
        // in the table the caller must call unlinkRecord before this.
        release(root);
        root = nullptr;
        fsmFreepOc(pOc);
        pOc = nullptr;
        // If the locks cannot be given back, plain failure replaces the result asked for, so a
        // 4025 can turn into 0.
        if (locked &&
            fsmUlockOc2(fd, db, oc, both ? fsmUlockKindBoth : fsmUlockKindOc, nullptr, 0) != fsmOK)
            return fsmFailure;
        return result;
    };

    // The file page is pinned only while the entry is copied out; the pin and the file lock go
    // back before the result is judged.
    if (rootPage == 0) {
        fsmBC *fp = fsmGetFilePg(fd, fsmFilePgRead, 1);
        if (fp == nullptr) return fail(fsmFailure);
        uint32_t entry = 0;
        const bool present = fsmLookupCatEntryAny(fp, physical, &entry) == fsmOK;
        fsmUnpinBuf(fp, locUnpin);
        fsmUlockFile(fd);
        if (!present) {
            fsmErr(locNotInDb, fsmMsgOcNotInDb, int(oc), int(db));
            return fail(fsmFailure);
        }
        // An entry that exists with root 0 means moved, which the caller can act on and which gets
        // no message. A missing entry was signalled above as an error.
        if (entry == 0) return fail(fsmOcReplaced);
        rootPage = entry;
    }
    if (second != nullptr) {
        fsmInternalError("Attempt to open second copy (%d:%d) of oc %d:%d (%d:%d)\n", int(fd->dbId),
                         int(physical), int(db), int(oc), int(second->fileDesc->dbId),
                         int(second->physOcNum));
        return fail(fsmFailure);
    }
    // Quota: each open of a container not in the table drops at most one
    // cached record, the one cached longest. The catalog container, opened
    // around each catalog operation (also inside other opens) and never
    // cached, does not count as such an open.
    if (oc != fsmCatalogOcNum && ws->closedHead != nullptr && ws->closedHead != ws->closedTail &&
        recordCount(ws) > fsmGetOcQuota(ws))
        freeRecord(ws, ws->closedHead);

    pOc = readRecord(ws, id, rootPage, &root);
    if (pOc == nullptr) return fail(fsmFailure);
    if (!pOc->ocDisk.version && versioned) {
        versioned = 0;
        const flmLockMode corrected = lock == flmC ? flmX : lock == flmS ? flmR : lock;
        if (both) {
            if (fsmUlockOc2(fd, db, oc, fsmUlockKindVersion, nullptr, 0) != fsmOK)
                return fail(fsmFailure);
            both = false;
        } else if (locked && corrected != lock) {
            if (fsmUlockOc2(fd, db, oc, fsmUlockKindOc, nullptr, 0) != fsmOK)
                return fail(fsmFailure);
            locked = false;
            if (fsmLockOc(fd, db, oc, corrected, fsmLockKindOc, tsOf(ts), 0) != fsmOK)
                return fail(fsmFailure);
            locked = true;
            release(root);
            root = nullptr;
            fsmFreepOc(pOc);
            pOc = readRecord(ws, id, rootPage, &root);
            if (pOc == nullptr) return fail(fsmFailure);
        }
        lock = corrected;
    }
    // These fields are set before the checks and the image locks below, because lockOtherImages
    // reads the lock mode from the record.
    pOc->openMode = uint8_t(mode);
    pOc->lockMode = lock;
    pOc->timestamp[0] = ts[0];
    pOc->timestamp[1] = ts[1];
    // The comparison relies on the numeric order of the lock modes, so that order must not be
    // changed without looking here.
    if (pOc->ocDisk.accessMode == ocDiskReadOnly && lock > flmR) {
        fsmErr(locReadOnly, fsmMsgReadOnlyOc, int(db), int(oc), int(fd->dbId), int(physical));
        return fail(fsmFailure);
    }
    // The page must name the pair that was asked for. This has to come before the record enters
    // the table, because the chain is chosen from the number read from the page.
    if (pOc->ocDisk.logicalDbId != db || pOc->ocDisk.ocNum != oc) {
        fsmErr(locOther, fsmMsgWrongOc, pOc->ocDisk.logicalDbId, pOc->ocDisk.ocNum, int(db),
               int(oc));
        return fail(fsmFailure);
    }
    // A first open for update has read nothing of the container in this
    // transaction: it works on the current version, also in a
    // federation-MROW transaction (whose reads are of its start). Only a
    // container read first and changed since is refused (fsmUpOc).
    const uint32_t version =
        mode == fsmOcUpdate && mapVersion == 0 ? pOc->ocDisk.vNum : mapVersion;
    if (readMap(ws, pOc, root, version) != fsmOK) return fail(fsmFailure);
    // This catches an update that names an old version: mapVersion 5 with 8 in the root record is
    // refused, while mapVersion 0 has been turned into 8 above and passes.
    if (mode == fsmOcUpdate && refuseStaleUpdate(pOc, locStaleUpdate) != fsmOK)
        return fail(fsmFailure);
    if (pOc->ocDisk.oldVersions != 0 && (lock == flmX || (mode == fsmOcUpdate && lock == flmC)) &&
        tidyInstalled()) {
        // The root pin is given back before the handler runs, and the pointer cleared so that fail
        // does not release it a second time.
        release(root);
        root = nullptr;
        if (runTidy(pOc) != fsmOK) return fail(fsmFailure);
        root = fsmGetPage(fd, rootPage, physical, fsmFetchRead, nullptr, ws);
        if (root == nullptr) return fail(fsmFailure);
    }
    release(root);
    root = nullptr;
    // The first open counts as 0 and each further one adds 1, so a container opened three times
    // stands at 2.
    pOc->openCount = 0;
    pOc->dirty = 0;
    if (both) {
        // Releasing the version resource with the version read registers
        // it at the lock server as in use by this reader.
        if (fsmUlockOc2(fd, db, oc, fsmUlockKindVersion, nullptr, pOc->pvmap->vNum) != fsmOK)
            return fail(fsmFailure);
        // From here on a failure gives back only the container lock, because the version resource
        // has just been released.
        both = false;
    }
    // The record can now be found by others in the session, so each failure below unlinks it
    // before fail frees it.
    fsmAddOcHash(pOc, ws);
    if (mode == fsmOcUpdate) {
        ws->curTran->updating = 1;
        if (needsOtherImages(pOc) && !lockOtherImages(pOc)) {
            unlinkRecord(ws, pOc);
            return fail(fsmFailure);
        }
    }
    if (fsmDebugOn(fsmDebugOptTraceContainer))
        fsmDebugTraceEvent("fsmOpenOc",
                           "read container %d-%d (version %d, timestamp %d) in mode %s", int(db),
                           int(oc), int(pOc->pvmap->vNum), int(ts[0]),
                           mode == fsmOcUpdate ? "update" : "read");
    // The catalog container is left out of this check. A failure undoes the whole open, although
    // the record was already complete.
    if (oc != fsmCatalogOcNum && fsmCheckSysBufs() != fsmOK) {
        unlinkRecord(ws, pOc);
        return fail(fsmFailure);
    }
    return fsmOK;
}

fsmResult fsmOpenOcPhysical(fsmFileDesc *fileDesc, uint32_t physical, uint32_t database,
                            uint32_t container, int openMode) {
    fsmOcId id{fileDesc, physical, database, container};
    // Root page 0 and map version 0 leave both to be found: the root through the catalog, the map
    // by the rules of the transaction.
    return fsmOpenOcByRoot(&id, openMode, 0, 0, 1);
}

fsmResult fsmOpenOc(uint32_t container, fsmFileDesc *fileDesc, int openMode) {
    if (!FSM_CHECK(fileDesc != nullptr)) return fsmFailure;
    return fsmOpenOcPhysical(fileDesc, container, fileDesc->dbId, container, openMode);
}

fsmResult fsmQuickOpenOC(uint32_t database, uint32_t container, int openMode) {
    fsmSessionData *ws = fsmGetWS();
    if (!FSM_CHECK(ws != nullptr)) return fsmFailure;
    ws->lastStatus = 0;
    xfsmOc *pOc = findRecord(ws, database, container);
    // No message is signalled, since a caller may simply go on to a full open. The same result
    // comes back when a cached record fails its validation in reopen.
    if (pOc == nullptr) return fsmOcStale;
    int mode = openMode;
    // The record is at hand, so its own version flag decides the lock and nothing has to be
    // presumed from the number.
    flmLockMode lock = openLockMode(ws, pOc->ocDisk.version, &mode);
    // A record may outlast the opening of its file. The descriptor must be open again and allow
    // the mode, else the caller gets 4020 in the last-status word.
    if (pOc->fileDesc->isOpen && fsmVerifyFileMode(pOc->fileDesc, mode))
        return reopen(ws, pOc, mode, lock, 0);
    ws->lastStatus = fsmRetry;
    return fsmFailure;
}

/* ---- Upgrading -------------------------------------------------------------------- */

// The upgrade of fsmUpOc; the opens of this module pass their block down.
static fsmResult upOc(fsmSessionData *ws, xfsmOc *pOc) {
    if (!FSM_CHECK(pOc != nullptr) || !FSM_CHECK(ws != nullptr)) return fsmFailure;
    // A container already open for update is done, so calling this again costs no lock request.
    if (pOc->openMode == fsmOcUpdate) return fsmOK;
    fsmCallDebugHook(ws);
    fsmFileDesc *fd = pOc->fileDesc;
    const uint32_t db = pOc->ocDisk.logicalDbId, oc = pOc->ocDisk.ocNum;
    if (!fsmVerifyFileMode(fd, fsmOcUpdate)) {
        ws->lastStatus = fsmRetry;
        return fsmFailure;
    }
    const int versioned = pOc->ocDisk.version;
    const flmLockMode target = versioned ? flmC : flmX;
    if (pOc->ocDisk.accessMode == ocDiskReadOnly)
        return fsmErr(locUpReadOnly, fsmMsgReadOnlyOc, int(db), int(oc), int(fd->dbId),
                      int(pOc->physOcNum));
    // Refused before any lock is asked for, so no undo is needed.
    if (refuseStaleUpdate(pOc, locUpStale) != fsmOK) return fsmFailure;
    const bool mrow = ws->curTran != nullptr && ws->curTran->mrow;
    int made = 0;  // the release kind of the requests made here
    // Releases just the requests this upgrade made; the lock held on entry is not among them when
    // only the version resource was taken. The record's lock mode must be put back by the caller
    // of undo.
    auto undo = [&]() {
        if (made != 0) fsmUlockOc2(fd, db, oc, made, nullptr, pOc->ocDisk.vNum);
        return fsmFailure;
    };
    const flmLockMode held = flmLockMode(pOc->lockMode);
    if (held == flmR) {
        if (fsmLockOc(fd, db, oc, target, fsmLockKindBoth, nullptr, versioned) != fsmOK)
            return fsmFailure;
        made = fsmUlockKindBoth;
        if (!ws->noLock && needsOtherImages(pOc)) {
            pOc->lockMode = target;
            if (!lockOtherImages(pOc)) {
                pOc->lockMode = held;
                return undo();
            }
        }
    } else if (held == flmS || held == flmIS) {
        // The version resource is taken first and exclusively, so the version compared below
        // cannot be replaced before the update lock is asked for.
        if (fsmLockOc(fd, db, oc, flmX, fsmLockKindVersion, nullptr, versioned) != fsmOK)
            return fsmFailure;
        made = fsmUlockKindVersion;
        if (versioned && mrow) {
            // Under flmS an updater may have committed since this container was opened, and ocDisk
            // in the record would not show it. The root record is therefore read again into the
            // work buffer: 12 in the record and 13 on disk means a commit in between, and the
            // upgrade is refused.
            uint8_t *scratch = fsmOcScratch(ws, fsmScratchOcRead, locScratch);
            ocDisk stored;
            if (scratch == nullptr || fsmReadRPage(fd, scratch, pOc->ocDisk.rootPage) != fsmOK ||
                fsmGetOcDisk(scratch, ws->pageSize, &stored) != fsmOK)
                return undo();
            ws->stats.diskReads++;
            if (stored.vNum != pOc->ocDisk.vNum) {
                fsmErr(locUpChanged, fsmMsgUpgradeStale, int(db), int(oc));
                return undo();
            }
        }
        if (!ws->noLock) {
            int rc = fsmLockOcNoSignal(fd, db, oc, target, fsmLockKindOc, nullptr,
                                       versioned && mrow ? 0 : 1);
            // The request signals nothing itself. This result stands for a conflict with another
            // holder and gets its own message; other failures are undone without one.
            if (rc == fsmNotFound) {
                fsmErr(locUpConflict, fsmMsgLockConflict, int(db), int(oc));
                return undo();
            }
            if (rc != fsmOK) return undo();
            if (needsOtherImages(pOc)) {
                // Set early because lockOtherImages takes the mode from the record; it is put back
                // if the images cannot be locked.
                pOc->lockMode = target;
                if (!lockOtherImages(pOc)) {
                    pOc->lockMode = held;
                    return undo();
                }
            }
        }
    }
    // The record changes to update only after the requests above have been granted.
    pOc->lockMode = target;
    pOc->openMode = fsmOcUpdate;
    if (pOc->ocDisk.oldVersions != 0 && runTidy(pOc) != fsmOK) return undo();
    if (made != 0 && fsmUlockOc2(fd, db, oc, made, nullptr, pOc->ocDisk.vNum) != fsmOK)
        return fsmFailure;
    if (ws->curTran != nullptr) ws->curTran->updating = 1;
    return fsmOK;
}

fsmResult fsmUpOc(xfsmOc *pOc) { return upOc(fsmGetWS(), pOc); }

fsmResult fsmUpBcOc(fsmBC *pBc) {
    if (!FSM_CHECK(pBc != nullptr) || !FSM_CHECK(pBc->pOc != nullptr)) return fsmFailure;
    // The marks are saved and cleared, so whatever runs during the upgrade, tidying included,
    // meets the buffer as unchanged. They are put back on failure too.
    const uint16_t updated = pBc->updated;
    const int32_t changed = pBc->changed;
    pBc->updated = 0;
    pBc->changed = 0;
    // Pinned so that writing the container keeps the buffer in place.
    fsmPinGuard held = fsmPinGuard::take(pBc, locUpBcOcUnpin);
    fsmResult rc = fsmUpOc(pBc->pOc);
    // A failed unpin turns even a successful upgrade into a failure.
    if (held.unpin() != fsmOK) rc = fsmFailure;
    pBc->updated = updated;
    pBc->changed = changed;
    return rc;
}

}  // extern "C"

namespace {

// Validates a cached record against the lock server: 4000 (reopened),
// 4024 (dropped), 0 (lock refused).
fsmResult validate(fsmSessionData *ws, xfsmOc *pOc, int mode, flmLockMode lock, uint32_t version) {
    // These cases are settled before any lock is requested, so the record can be dropped with
    // nothing to release.
    if (pOc->ocDisk.ocNum == fsmCatalogOcNum || (version != 0 && version != pOc->pvmap->vNum)) {
        freeRecord(ws, pOc);
        return fsmOcStale;
    }
    fsmFileDesc *fd = pOc->fileDesc;
    const uint32_t db = pOc->ocDisk.logicalDbId, oc = pOc->ocDisk.ocNum;
    // In a session without locks this value stays, the test below fails, and the cached record is
    // dropped and read afresh.
    uint32_t ts[2] = {fsmOcNoTimestamp, 0};
    if (!ws->noLock) {
        // A versioned container also tells the lock server which version the cached record holds.
        int rc = pOc->ocDisk.version
                     ? fsmLockOcVnum(fd, db, oc, lock, tsOf(ts), 1, pOc->ocDisk.vNum)
                     : fsmLockOc(fd, db, oc, lock, fsmLockKindOc, tsOf(ts), 0);
        // The record stays cached and queued as it was, so a later open can try it again.
        if (rc != fsmOK) return fsmFailure;
    }
    const bool tracing = fsmDebugOn(fsmDebugOptTraceContainer);
    // Both words must agree and neither side may lack a timestamp: 500 and 2 against 500 and 3 is
    // not a match.
    bool valid = ts[0] != fsmOcNoTimestamp && pOc->timestamp[0] != fsmOcNoTimestamp &&
                 ts[0] == pOc->timestamp[0] && ts[1] == pOc->timestamp[1];
    if (!valid && tracing)
        fsmDebugTraceEvent("fsmOpenOc", "invalidating %d-%d time: (%d != %d)", int(db), int(oc),
                           int(ts[0]), int(pOc->timestamp[0]));
    // The record may have been opened on an older map, say version 7 while its root record says 9.
    // Such a map must not pass for the current one.
    if (valid && pOc->ocDisk.vNum != pOc->pvmap->vNum) {
        valid = false;
        if (tracing)
            fsmDebugTraceEvent("fsmOpenOc", "invalidating %d-%d vNum: (%d > %d)", int(db), int(oc),
                               int(pOc->ocDisk.vNum), int(pOc->pvmap->vNum));
    }
    // The cached map is too new for this transaction: with a start of 50 a map stamped 60 is
    // dropped, and the full open then looks for an earlier version in the chain.
    if (valid && ws->curTran != nullptr && ws->curTran->fdMrow &&
        fsmFDHiTimestamp(pOc) < pOc->pvmap->updateTS) {
        valid = false;
        if (tracing)
            fsmDebugTraceEvent("fsmOpenOc", "invalidating %d-%d FDMROW: (%d > %d)", int(db),
                               int(oc), int(pOc->pvmap->updateTS), int(fsmFDHiTimestamp(pOc)));
    }
    if (!valid) {
        // The lock obtained above goes back first, because the full open that follows requests its
        // own.
        if (!ws->noLock) fsmUlockOc2(fd, db, oc, fsmUlockKindOc, nullptr, 0);
        freeRecord(ws, pOc);
        return fsmOcStale;
    }
    if (tracing)
        fsmDebugTraceEvent("fsmOpenOc", "validating %d-%d (%d == %d)", int(db), int(oc), int(ts[0]),
                           int(pOc->timestamp[0]));
    // The record must leave the queue before it counts as open, since the quota in fsmOpenOcByRoot
    // frees the queue's head without looking at its lock mode.
    leaveClosedQueue(ws, pOc);
    pOc->lockMode = lock;
    pOc->openMode = uint8_t(mode);
    fsmRestoreOcPages(pOc);
    if (mode == fsmOcUpdate && ws->curTran != nullptr) ws->curTran->updating = 1;
    return fsmOK;
}

fsmResult reopen(fsmSessionData *ws, xfsmOc *pOc, int mode, flmLockMode lock, uint32_t version) {
    if (pOc->lockMode != 0) {
        // Tested from left to right, so an upgrade is tried only when a container open for read is
        // wanted for update. The count grows only on success.
        if (mode == fsmOcRead || pOc->openMode == fsmOcUpdate || upOc(ws, pOc) == fsmOK) {
            pOc->openCount++;
            return fsmOK;
        }
        return fsmFailure;
    }
    fsmResult rc = validate(ws, pOc, mode, lock, version);
    if (rc != fsmOK) return rc;
    if (version != 0 && version != pOc->pvmap->vNum) {
        fsmInternalError("Can't open version %d of oc %d:%d, ver. %d is already open", int(version),
                         pOc->ocDisk.logicalDbId, pOc->ocDisk.ocNum, int(pOc->pvmap->vNum));
        return fsmFailure;
    }
    if (pOc->ocDisk.accessMode == ocDiskReadOnly && pOc->lockMode > flmR)
        return fsmErr(locReadOnly, fsmMsgReadOnlyOc, pOc->ocDisk.logicalDbId, pOc->ocDisk.ocNum,
                      int(pOc->fileDesc->dbId), int(pOc->physOcNum));
    // Unlike a first open, a reopened record holds no version resource here, so it is taken just
    // for the handler and released whatever the handler returns. The outcome is looked at
    // afterwards.
    if (mode == fsmOcUpdate && pOc->ocDisk.oldVersions != 0 && tidyInstalled()) {
        fsmFileDesc *fd = pOc->fileDesc;
        const uint32_t db = pOc->ocDisk.logicalDbId, oc = pOc->ocDisk.ocNum;
        if (fsmLockOc(fd, db, oc, flmX, fsmLockKindVersion, nullptr, pOc->ocDisk.version) != fsmOK)
            return fsmFailure;
        fsmResult tidied = runTidy(pOc);
        fsmUlockOc2(fd, db, oc, fsmUlockKindVersion, nullptr, 0);
        if (tidied != fsmOK) return fsmFailure;
    }
    pOc->openCount++;  // 255 + 1: back to 0, the first open of this transaction
    // These marks belong to the transaction that used the record before and must not carry over
    // into this one.
    pOc->otherImagesLocked = pOc->refreshTimestamp = pOc->fullRelease = 0;
    if (mode == fsmOcUpdate && !ws->noLock && needsOtherImages(pOc) && !lockOtherImages(pOc)) {
        pOc->openCount--;
        return fsmFailure;
    }
    return fsmOK;
}

}  // namespace

extern "C" {

void fsmSetOcSetStandIns(const fsmOcSetStandIns *installed) {
    // The record is copied, so the caller's own may go away; null empties every member and the
    // real calls run again.
    standIns = installed != nullptr ? *installed : fsmOcSetStandIns{};
}

// The pointer leads to the live record, not to a copy. A guard must copy the contents before it
// installs another, or it would put back the new one.
const fsmOcSetStandIns *fsmGetOcSetStandIns(void) { return &standIns; }

}  // extern "C"
