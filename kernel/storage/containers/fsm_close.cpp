// Closing containers: writing their pages, storing new map versions and
// root records, the system-page list, caching closed containers with
// their buffers, and the container consistency check.
#include <cstring>
#include <vector>

#include "objects/fom.h"
#include "platform/fcm.h"
#include "platform/fos.h"
#include "storage/base/fsm_session.h"
#include "storage/cache/fsm_cache.h"
#include "storage/containers/fsm_cont.h"
#include "storage/io/fsm_ctrl.h"
#include "storage/base/fsm_debug.h"
#include "storage/pages/fsm_fetch.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/io/fsm_io.h"
#include "storage/format/fsm_keyidx.h"
#include "storage/pages/fsm_map.h"
#include "storage/containers/fsm_oc.h"
#include "storage/containers/fsm_ocset.h"
#include "storage/pages/fsm_page.h"
#include "storage/pages/fsm_shadow.h"
#include "storage/pages/fsm_verify.h"
#include "transactions/fsm_lock.h"
#include "transactions/fsm_log.h"
#include "storage/pages/fsm_large.h"
#include "transactions/fsm_tran.h"


namespace {

enum {
    locReadPvmap = 144001,
    locPinned,
    locBackwards,
    locSysList,
    locNotOpen,
    locReadOnlyChanged,
    locScratch,
    locNoTimestampTableMemory,
    locWriteUnpin,
    locSysListUnpin,
    locRootUnpin,
};

inline fsmPG *pageOf(const fsmBC *pBc) { return reinterpret_cast<fsmPG *>(pBc->pgp); }

// The buffers of a kind owned by the record, collected first: writing and
// dropping pages reorders the rings. The cache answers from the record's
// own list, so this costs what the container holds, not the whole cache.
std::vector<fsmBC *> ownedBuffers(fsmSessionData *ws, int kind, const xfsmOc *pOc) {
    std::vector<fsmBC *> out;
    fsmCacheCollect(
        ws, kind, pOc,
        [](fsmBC *b, void *found) {
            static_cast<std::vector<fsmBC *> *>(found)->push_back(b);
            return 1;
        },
        &out);
    return out;
}

// Writes one buffer of a container for a close of the given kind; page
// buffers go through the run when one is given.
fsmResult writeOne(fsmBC *pBc, int kind, fsmPageRun *run = nullptr) {
    xfsmOc *pOc = pBc->pOc;
    if (pOc != nullptr && pOc->ocDisk.ocNum == fsmCatalogOcNum) kind = fsmCloseFree;
    bool held = false;
    if (kind == fsmCloseHold || kind == fsmCloseHoldRead) {
        if (pBc->updated == 0) return fsmOK;
        if (!fomHoldPage(pBc)) return fsmFailure;
        held = true;
    } else if (!fomSavePage(pBc, kind == fsmCloseCache ? fomSaveCacheAway : fomSaveClose)) {
        return fsmFailure;
    }
    auto done = [&](fsmResult rc) {
        if (held && !fomUnholdPage(pBc, kind)) rc = fsmFailure;
        return rc;
    };
    if (pBc->pinCount != 0) {
        if (pageOf(pBc)->flag & fsmPgIndex) {
            pBc->pinCount = 0;
        } else {
            fsmErr(locPinned, fsmMsgClosePinned, pOc ? pOc->ocDisk.logicalDbId : 0,
                   pOc ? pOc->ocDisk.ocNum : 0, int(pBc->lPage), int(pBc->pinCount));
            return done(fsmFailure);
        }
    }
    if (pBc->updated == 0) {
        if (kind == fsmCloseFree) fsmInvalidateBuffer(pBc);
        return done(fsmOK);
    }
    // A write takes the page pinned exactly once (S4); the pin is the write's.
    fsmPinGuard writing = fsmPinGuard::take(pBc, locWriteUnpin);
    fsmResult rc = pBc->flag == fsmBufLarge ? fsmWriteLg(pBc, 0, kind)
                   : run != nullptr         ? fsmWritePageInRun(run, pBc, kind)
                                            : fsmWritePage(pBc, 0, kind);
    if (kind == fsmCloseCache) {
        pBc->updated = 0;
        pBc->changed = 0;
    }
    if (writing.unpin() != fsmOK) rc = fsmFailure;
    return done(rc);
}

fsmResult writeContainerBuffers(fsmSessionData *ws, xfsmOc *pOc, int kind) {
    for (int bufferKind : {fsmBufPage, fsmBufLarge})
        for (fsmBC *b : ownedBuffers(ws, bufferKind, pOc))
            if (b->file != nullptr && b->pOc == pOc && writeOne(b, kind) != fsmOK)
                return fsmFailure;
    return fsmOK;
}

void restoreToTable(fsmSessionData *ws, xfsmOc *pOc) {
    if (fsmFindOcHash(pOc->ocDisk.logicalDbId, pOc->ocDisk.ocNum) != pOc) fsmAddOcHash(pOc, ws);
}

fsmControlDesc *closestController(const xfsmOc *pOc) {
    const fsmFileReplDesc *image = pOc->fileDesc->closest;
    return image != nullptr ? image->controller : nullptr;
}

// Gives the map a new version stamped with ts.
void stamp(xfsmOc *pOc, uint32_t ts) {
    pOc->pvmap->updateTS = ts;
    pOc->pvmap->vNum++;
    pOc->ocDisk.updateTS = ts;
    pOc->ocDisk.vNum = pOc->pvmap->vNum;
}

// May the old map version go? 4000 yes, 4020 keep, 0 failure.
fsmResult canCleanPvmap(xfsmOc *pOc, fsmBC *root) {
    const fsmPG *pg = pageOf(root);
    if (pg->highSlot < 2 && pg->nextPage == 0) return fsmOK;
    fsmControlDesc *ctrl = closestController(pOc);
    if (pOc->ocDisk.version) {
        if (pOc->lockMode != flmX) {
            int rc = fsmProbeOc(pOc);
            if (rc != fsmOK) return rc;
        }
        return fsmProbeFDmrow(ctrl);
    }
    int rc = fsmProbeFDmrow(ctrl);
    const uint32_t lastSeen = ctrl != nullptr ? ctrl->fdTimestamp : 0;
    if (rc == fsmRetry || pOc->pvmap->vNum == 0) {
        uint32_t high = 0;
        if (fsmGetFdHiTimestamp(ctrl, &high) != fsmOK) return fsmFailure;
        if (rc == fsmRetry) {
            if (high > lastSeen) stamp(pOc, high);
            return fsmRetry;
        }
        stamp(pOc, high);
    }
    return rc;
}

// Shadow-page and deleted-page records of the container; with giveBack
// their old pages (shadows) and deleted pages go back to its free map
// first.
fsmResult dropPageRecords(fsmSessionData *ws, xfsmOc *pOc, bool giveBack) {
    if (ws->curTran == nullptr) return fsmOK;
    fsmResult result = fsmOK;
    struct {
        tfsmSP **list;
        bool shadows;
    } lists[2] = {{&ws->curTran->shadowPages, true}, {&ws->curTran->deletedPages, false}};
    for (auto &l : lists) {
        for (tfsmSP *sp = *l.list; sp != nullptr;) {
            tfsmSP *next = sp->next;
            const bool mine = sp->pOc == pOc ||
                              (sp->pOc == nullptr && sp->db == pOc->ocDisk.logicalDbId &&
                               sp->oc == pOc->ocDisk.ocNum);
            if (mine) {
                const uint32_t page = l.shadows ? sp->oldPage : sp->newPage;
                if (giveBack && page != 0 && fsmFreeOcFp(pOc, page, 1) != fsmOK)
                    result = fsmFailure;
                fsmDeleteSP(sp, l.list);
            }
            sp = next;
        }
    }
    return result;
}

// Page-state names of the consistency check.
const char *const kStateNames[] = {"unclaimed",
                                   "oc extent",
                                   "oc data",
                                   "oc large object child",
                                   "oc free",
                                   "oc root page",
                                   "oc root page overflow",
                                   "oc map child",
                                   "oc fp overflow",
                                   "oc extent overflow"};

}  // namespace

extern "C" {

/* ---- The system-page list ------------------------------------------------------------ */

fsmResult fsmAdd_pBc_Sys_pages(fsmBC *pBc, fsmBC **sysPages) {
    if (pBc->sysPageNext == nullptr && pBc->pinCount == 1) {
        pBc->sysPageNext = *sysPages;
        *sysPages = pBc;
        return fsmOK;
    }
    if (pBc->sysPageNext != nullptr && pBc->pinCount == 2) {
        // Already on the list, which holds its one pin: the caller's goes.
        return fsmUnpinBuf(pBc, locSysListUnpin);
    }
    return fsmErr(locSysList, fsmMsgWritePin, int(pBc->lPage), int(pBc->pNum), int(pBc->pinCount));
}

fsmResult fsmWriteAllOcSysPgs(fsmBC **sysPages) {
    // The list is pushed at its head: reversed, it is the order of adding.
    std::vector<fsmBC *> order;
    for (fsmBC *b = *sysPages; b != nullptr && b != fsmListEnd; b = b->sysPageNext)
        order.push_back(b);
    *sysPages = fsmListEnd;
    for (fsmBC *b : order) b->sysPageNext = nullptr;
    for (size_t i = order.size(); i-- > 0;) {
        fsmBC *b = order[i];
        fsmResult rc = b->flag == fsmBufLarge ? fsmWriteLg(b, 0, 0) : fsmWritePage(b, 0, 0);
        if (fsmUnpinBuf(b, locSysListUnpin) != fsmOK) rc = fsmFailure;  // the list's pin
        if (rc != fsmOK) {
            // The pages not written stay on the list, in their order.
            for (size_t k = 0; k < i; k++) {
                order[k]->sysPageNext = *sysPages;
                *sysPages = order[k];
            }
            fsmBC *rev = fsmListEnd;
            for (fsmBC *p = *sysPages; p != fsmListEnd;) {
                fsmBC *n = p->sysPageNext;
                p->sysPageNext = rev;
                rev = p;
                p = n;
            }
            *sysPages = rev;
            return fsmFailure;
        }
    }
    return fsmOK;
}

void fsmFreeSysPages(fsmBC **sysPages) {
    for (fsmBC *b = *sysPages; b != nullptr && b != fsmListEnd;) {
        fsmBC *next = b->sysPageNext;
        b->sysPageNext = nullptr;
        fsmUnpinBuf(b, locSysListUnpin);  // the list's pin
        b->updated = 0;
        b->changed = 0;
        fsmInvalidateBuffer(b);
        b = next;
    }
    *sysPages = fsmListEnd;
}

/* ---- Writing ----------------------------------------------------------------------------- */

// The page buffers go out in ring order as before; runs of physically
// adjacent pages among them are written with one vectored write each.
fsmResult fsmWriteAllDirtyPages(int kind) {
    fsmSessionData *ws = fsmGetWS();
    for (fsmBC *anchor :
         {fsmCacheRingAnchor(ws, fsmBufPage), fsmCacheRingAnchor(ws, fsmBufLarge)}) {
        std::vector<fsmBC *> dirty;
        if (anchor == nullptr) continue;
        fsmBC *b = anchor;
        do {
            if (b->file != nullptr && b->pOc != nullptr && b->pOc->lockMode != 0 && b->updated)
                dirty.push_back(b);
            b = fsmCacheRingNext(b);
        } while (b != anchor);
        fsmPageRun *run = anchor->flag == fsmBufPage ? fsmPageRunStart() : nullptr;
        for (fsmBC *d : dirty) {
            if (d->file != nullptr && d->updated && writeOne(d, kind, run) != fsmOK) {
                fsmPageRunEnd(run);
                return fsmFailure;
            }
        }
        if (fsmPageRunEnd(run) != fsmOK) return fsmFailure;
    }
    return fsmOK;
}

void fsmFreeShadowEntries(xfsmOc *pOc) { dropPageRecords(fsmGetWS(), pOc, false); }

fsmResult fsmLogCOCForOc(xfsmOc *pOc) {
    fsmLogReplList replicas;
    if (!fsmConvertFileDescToLogReplList(pOc->fileDesc, &replicas)) return fsmFailure;
    fsmLogOcRec rec{pOc->ocDisk.logicalDbId,
                    pOc->ocDisk.ocNum,
                    uint16_t(pOc->physOcNum),
                    pOc->fileDesc->dbId,
                    0,
                    pOc->ocDisk.rootPage,
                    nullptr,
                    &replicas};
    int ok = fsmLogOcAll(FSM_LOG_COC, &rec, 0);
    fsmFreeReplList(&replicas);
    return ok ? fsmOK : fsmFailure;
}

fsmResult fsmWriteBackOcRoot(xfsmOc *pOc, fsmBC *root, fsmBC **sysPages, int journal) {
    fsmSessionData *ws = fsmGetWS();
    fsmFileDesc *fd = pOc->fileDesc;
    // The caller's pin of the root: given back here, or kept by the list.
    fsmPinGuard held(root, locRootUnpin);
    auto fail = [&]() { return fsmFailure; };
    if (ws->checkOc && !fsmCheckOc(pOc)) return fail();
    if (pOc->ocDisk.freeMapPage != 0 && pOc->extFreeMap != nullptr &&
        fsmUpdateFpMap(fd, pOc->ocDisk.freeMapPage, pOc->physOcNum,
                       static_cast<fsmRegion *>(pOc->extFreeMap), 0, journal, nullptr) != fsmOK)
        return fail();
    if (pOc->ocDisk.extentPage != 0 && pOc->extExtent != nullptr) {
        // Written straight to the file: the page holds region pairs, which
        // the buffer cache would convert as slots when it is foreign. No
        // record names it, but a page torn in place is repaired only from
        // its stored bytes in the journal (T8).
        uint8_t *page = fsmOcScratch(ws, fsmScratchOcWrite, locScratch);
        if (page == nullptr || fsmReadSPage(fd, page, pOc->ocDisk.extentPage) != fsmOK)
            return fail();
        if (journal && fsmLogPageImageAll(fd, pOc->ocDisk.extentPage, 0) != fsmOK) return fail();
        memcpy(page + fsmPageHeaderSize, pOc->extExtent, size_t(ws->pageSize) - fsmPageHeaderSize);
        reinterpret_cast<fsmPG *>(page)->arch = fsmLocalMachType;
        if (fsmWriteSPage(fd, page, pOc->ocDisk.extentPage) != fsmOK) return fail();
    }
    if (journal) {
        // T8: the root page is written in place; its stored bytes go to the
        // journal before the first record that names it (none when the
        // caller's records imaged it already).
        ocDisk before;
        if (fsmGetOcDisk(root->pgp, ws->pageSize, &before) != fsmOK) return fail();
        if (fsmLogPageImageAll(fd, root->pNum, root->isNew) != fsmOK) return fail();
        if (!fsmLogOcUpdateAll(&before, 0)) return fail();
    }
    if (fsmPutOcDisk(root->pgp, ws->pageSize, &pOc->ocDisk) != fsmOK) return fail();
    if (sysPages != nullptr) {
        if (!fsmAdd_pBc_Sys_pages(root, sysPages)) return fail();
        held.release();  // the list holds the pin (or gave back the second one)
        return fsmOK;
    }
    fsmResult rc = fsmWritePage(root, 0, 0);
    if (held.unpin() != fsmOK) rc = fsmFailure;
    return rc;
}

fsmResult fsmWriteBackNewOcVersion(xfsmOc *pOc, uint32_t timestamp, int journal, fsmBC **sysPages) {
    fsmSessionData *ws = fsmGetWS();
    fsmVmap *map = pOc->pvmap;
    if (!FSM_CHECK(map != nullptr)) return fsmFailure;
    // A map stored in a file where no version of the container is stored
    // yet (a copy that keeps its source's version) keeps its number.
    const bool versionStored = pOc->oldVnum != 0 || pOc->versionZeroStored;
    if (pOc->ocDisk.version && (timestamp > 1 || versionStored)) {
        // 0 and 1 stand for "no timestamp"; the version still grows so that
        // a kept old version and the new one never share a vNum.
        if (timestamp > 1) {
            if (timestamp < map->updateTS)
                return fsmErr(locBackwards, fsmMsgUpdateTs, int(timestamp), pOc->ocDisk.logicalDbId,
                              pOc->ocDisk.ocNum, int(map->updateTS));
            map->updateTS = timestamp;
            pOc->ocDisk.updateTS = timestamp;
        }
        map->vNum++;
        pOc->ocDisk.vNum = map->vNum;
    }
    if (fsmDebugOn(fsmDebugOptTraceContainer))
        fsmDebugTraceEvent("fsmCloseOc",
                           "Writing back version %d (old is %d(%d)) of container %d-%d",
                           int(map->vNum), int(pOc->oldVnum), int(pOc->ocDisk.oldVersions),
                           int(pOc->ocDisk.logicalDbId), int(pOc->ocDisk.ocNum));
    if (journal && fsmLogCOCForOc(pOc) != fsmOK) return fsmFailure;
    // Pages of no container are cached under the physical number their
    // header carries; under the logical one a chain link made while the
    // map is stored would go to a second copy of the root page.
    fsmBC *root = fsmGetPage(pOc->fileDesc, pOc->ocDisk.rootPage, pOc->physOcNum, fsmFetchUpdate,
                             nullptr, ws);
    if (root == nullptr) return fsmFailure;
    fsmPinGuard held(root, locRootUnpin);
    auto fail = [&]() { return fsmFailure; };
    // T8: the root page is written in place: its stored bytes go to the
    // journal before the records of the maps it holds.
    if (journal && fsmLogPageImageAll(pOc->fileDesc, root->pNum, root->isNew) != fsmOK)
        return fail();
    bool removed = false;
    if (pOc->oldVnum != 0 || pOc->versionZeroStored) {
        fsmResult may = canCleanPvmap(pOc, root);
        if (may == fsmFailure) return fail();
        if (may == fsmOK) {
            if (fsmDeleteMap(pOc, root, pOc->oldVnum, nullptr, 2, journal, sysPages) != fsmOK)
                return fail();
            removed = true;
        } else {
            pOc->ocDisk.oldVersions++;
        }
    }
    pOc->oldVnum = pOc->pvmap->vNum;
    pOc->versionZeroStored = 0;
    fsmHandle handle{};
    if (fsmCreateMap(pOc, root, &handle, journal, sysPages) == nullptr) return fail();
    if (dropPageRecords(ws, pOc, removed) != fsmOK) return fail();
    return fsmWriteBackOcRoot(pOc, held.release(), sysPages, journal);  // its pin goes on
}

/* ---- Closing ------------------------------------------------------------------------------- */

fsmResult fsmCloseOc(xfsmOc *pOc, int kind, uint32_t timestamp, fsmBC **sysPages, int journal,
                     fsmSessionData *session) {
    if (const auto closeOc = fsmGetOcSetStandIns()->closeOc)
        return closeOc(pOc, kind, timestamp, sysPages, journal, session);
    fsmSessionData *ws = fsmSessionOr(session);
    if (!FSM_CHECK(pOc != nullptr)) return fsmFailure;
    if (pOc->ocDisk.ocNum != fsmCatalogOcNum) fsmCallDebugHook(ws);  // as when opening
    const uint32_t db = pOc->ocDisk.logicalDbId, oc = pOc->ocDisk.ocNum;
    if (fsmDebugOn(fsmDebugOptTraceContainer))
        fsmDebugTraceEvent("fsmCloseOc", "close container %d-%d (%s)", int(db), int(oc),
                           kind == fsmCloseHold || kind == fsmCloseHoldRead ? "hold"
                           : kind == fsmCloseCache                          ? "cache"
                                                                            : "no hold");
    if (fsmDebugOn(fsmDebugOptVerifyContainer) && fsmDebugVerifyOc(pOc) != fsmOK) return fsmFailure;
    // The name index and placement's memory of full chains live while the
    // container is open: a later open may see pages that others changed in
    // between.
    fsmKeyIndexDrop(pOc);
    fsmPlacementForget(pOc);
    fsmCacheRoomReturnAside(ws, pOc);
    if (pOc->lockMode == 0) return fsmOK;
    if (kind == fsmCloseFree) {
        fsmRemoveOcFromChain(&ws->ocHash->chains[oc % ws->ocHash->count], pOc);
    }
    // A failed close leaves the record in the table for the abort.
    auto fail = [&]() {
        if (kind == fsmCloseFree) restoreToTable(ws, pOc);
        return fsmFailure;
    };
    if (pOc->openMode == fsmOcRead && pOc->pvmap != nullptr && pOc->pvmap->flag) {
        fsmErr(locReadPvmap, fsmMsgReadMapChanged, int(db), int(oc));
        return fail();
    }
    if (kind == fsmCloseFree || pOc->openMode == fsmOcUpdate) {
        if (sysPages == nullptr && writeContainerBuffers(ws, pOc, kind) != fsmOK) return fail();
        if (pOc->pvmap != nullptr && pOc->pvmap->flag) {
            // The file's own catalog (0x7FFF) is no image of anything: every
            // file has its own.
            if (db == 1 && oc != fsmCatalogOcNum) {
                // The images are copied from this record, as the close has
                // it: in the table for the copy, so that neither it nor the
                // object manager's reads open the container again from
                // its last written version.
                if (kind == fsmCloseFree) restoreToTable(ws, pOc);
                const int updated = fomUpdateOtherReplicas(db, oc, pOc->fileDesc->dbId);
                if (kind == fsmCloseFree)
                    fsmRemoveOcFromChain(&ws->ocHash->chains[oc % ws->ocHash->count], pOc);
                if (!updated) return fail();
                if (sysPages == nullptr && kind != fsmCloseCache &&
                    writeContainerBuffers(ws, pOc, kind) != fsmOK)
                    return fail();
            }
            if (pOc->lockMode != flmX) {
                if (fsmLockOc(pOc->fileDesc, db, oc, flmX, fsmLockKindVersion, nullptr,
                              pOc->ocDisk.version) != fsmOK)
                    return fail();
                if (kind == fsmCloseHold || kind == fsmCloseHoldRead) pOc->closing = 1;
            }
            if (fsmWriteBackNewOcVersion(pOc, timestamp, journal, sysPages) != fsmOK) return fail();
            pOc->pvmap->flag = 0;
            if (kind == fsmCloseCache) fsmCacheAwayOc(pOc);
            else if (kind == fsmCloseFree) fsmFreepOc(pOc);
            return oc == fsmCatalogOcNum || fsmCheckSysBufs() == fsmOK ? fsmOK : fsmFailure;
        }
        if (kind == fsmCloseFree) {
            fsmFreepOc(pOc);
            return fsmOK;
        }
    }
    if (kind == fsmCloseCache) fsmCacheAwayOc(pOc);
    return fsmOK;
}

fsmResult fsmDoFullUnlockOc(xfsmOc *pOc, fsmOcTimestamp *timestamp) {
    if (pOc->otherImagesLocked) {
        pOc->otherImagesLocked = 0;
        return fomUnlockAllRepls(pOc->ocDisk.logicalDbId, pOc->ocDisk.ocNum, pOc->fileDesc->dbId,
                                 reinterpret_cast<uint32_t *>(timestamp))
                   ? fsmOK
                   : fsmFailure;
    }
    return fsmUlockOc2(pOc->fileDesc, pOc->ocDisk.logicalDbId, pOc->ocDisk.ocNum, fsmUlockKindOc,
                       timestamp, 0);
}

fsmResult fsmCloseOcForce(uint32_t database, uint32_t container, int journalSync,
                          fsmSessionData *session) {
    fsmSessionData *ws = fsmSessionOr(session);
    if (fsmDebugOn(fsmDebugOptTraceContainer))
        fsmDebugTraceEvent("fsmCloseOcForce", "force close container %d-%d", int(database),
                           int(container));
    ws->lastStatus = 0;
    xfsmOc *pOc = fsmFindOcHash(database, container);
    if (pOc == nullptr || pOc->lockMode == 0) {
        if (!fsmInDeletedOClistP(database, container))
            fsmErr(locNotOpen, fsmMsgOcNotOpen, int(container), int(database));
        ws->lastStatus = fsmRetry;
        return fsmFailure;
    }
    if (pOc->openCount > 0) {
        pOc->openCount--;
        return fsmOK;
    }
    if (database == 1 && pOc->openMode == fsmOcUpdate && !fomOpenAllPartitions()) return fsmFailure;
    // Taken before the close: a kind-0 close frees the record.
    fsmFileDesc *fd = pOc->fileDesc;
    const uint8_t otherImages = pOc->otherImagesLocked;
    const bool wasUpdate = pOc->openMode == fsmOcUpdate;
    const bool catalog = container == fsmCatalogOcNum;
    const int kind = catalog ? fsmCloseFree : ws->cacheCatalogs ? fsmCloseCache : fsmCloseFree;
    int bracket = 0;
    if (fsmLogStartXact(fd, &bracket) != fsmOK) return fsmFailure;
    if (fsmCloseOc(pOc, kind, 1, nullptr, journalSync, ws) != fsmOK) {
        fsmLogAbortXact(bracket);
        return fsmFailure;
    }
    if (fd->needsSync && fsmIOSync(fd) != 0) {
        fsmLogAbortXact(bracket);
        return fsmFailure;
    }
    if (fsmLogEndXact(bracket) != fsmOK) return fsmFailure;
    if (catalog) return fsmOK;
    xfsmOc *cached = kind == fsmCloseCache ? pOc : nullptr;
    uint32_t ts[2] = {fsmOcNoTimestamp, 0};
    fsmResult rc;
    if (otherImages) {
        rc = fomUnlockAllRepls(database, container, fd->dbId, ts) ? fsmOK : fsmFailure;
    } else {
        rc = fsmUlockOc2(fd, database, container, fsmUlockKindOc,
                         reinterpret_cast<fsmOcTimestamp *>(ts), 0);
    }
    if (cached != nullptr && wasUpdate) {
        cached->timestamp[0] = ts[0];
        cached->timestamp[1] = ts[1];
    }
    return rc;
}

fsmResult fsmCloseOcNonF(uint32_t database, uint32_t container, fsmSessionData *session) {
    fsmSessionData *ws = fsmSessionOr(session);
    if (fsmDebugOn(fsmDebugOptTraceContainer))
        fsmDebugTraceEvent("fsmCloseOcNonF", "close container %d-%d", int(database),
                           int(container));
    ws->lastStatus = 0;
    xfsmOc *pOc = fsmFindOcHash(database, container);
    if (pOc == nullptr || pOc->lockMode == 0) {
        if (fsmInDeletedOClistP(database, container)) {
            ws->lastStatus = fsmRetry;
            return fsmFailure;
        }
        return fsmOK;
    }
    if (pOc->openCount > 0) pOc->openCount--;
    if (pOc->openMode == fsmOcUpdate) {
        ws->lastStatus = fsmRetry;
        return fsmFailure;
    }
    for (int kind : {fsmBufPage, fsmBufLarge}) {
        for (fsmBC *b : ownedBuffers(ws, kind, pOc)) {
            if (b->pinCount > 0) {
                ws->lastStatus = fsmRetry;
                return fsmFailure;
            }
            if (b->updated)
                return fsmErr(locReadOnlyChanged, fsmMsgReadOnlyPage, int(database), int(container),
                              int(b->lPage));
            if (!fomSavePage(b, ws->cacheBuffers ? fomSaveCacheAway : fomSaveClose))
                return fsmFailure;
            if (!ws->cacheBuffers) fsmInvalidateBuffer(b);
        }
    }
    fsmFileDesc *fd = pOc->fileDesc;
    if (ws->cacheBuffers && container != fsmCatalogOcNum) {
        fsmCacheAwayOc(pOc);
    } else {
        fsmFreeOcHash(pOc);
    }
    if (fsmUlockOc2(fd, database, container, fsmUlockKindOc, nullptr, 0) != fsmOK)
        return fsmFailure;
    return fsmCheckSysBufs();
}

fsmResult fsmCloseHOneOc(uint32_t, uint32_t) { return fsmOK; }

/* ---- Caching away and restoring -------------------------------------------------------- */

void fsmCacheAwayOc(xfsmOc *pOc) {
    fsmSessionData *ws = fsmGetWS();
    if (pOc->ocDisk.ocNum == fsmCatalogOcNum) {
        fsmInternalError("Attempt to cache SM catalog for db %d\n", pOc->ocDisk.logicalDbId);
        return;
    }
    const bool tracing = fsmDebugOn(fsmDebugOptTraceContainer);
    if (tracing)
        fsmDebugTraceEvent("fsmCacheAwayOc", "saving pages for %d-%d", int(pOc->ocDisk.logicalDbId),
                           int(pOc->ocDisk.ocNum));
    fsmBC **lists[2] = {&pOc->savedSmall, &pOc->savedLarge};
    const int kinds[2] = {fsmBufPage, fsmBufLarge};
    for (int k = 0; k < 2; k++) {
        for (fsmBC *b : ownedBuffers(ws, kinds[k], pOc)) {
            if (b->sysPageNext != nullptr) continue;
            if (tracing)
                fsmDebugTraceEvent("fsmCacheAwayOc",
                                   k == 0 ? "small buffer lpage %d, ppage %d"
                                          : "large buffer lpage %d, ppage %d",
                                   int(b->lPage), int(b->pNum));
            fomSavePage(b, fomSaveCacheAway);
            fsmCacheUnhash(b);
            // Saved buffers are chained through the file-page link, which
            // the cache uses only for page-0 buffers.
            b->filePgNext = *lists[k];
            *lists[k] = b;
            b->updated = 0;
            b->changed = 0;
            b->pinCount = 0;
        }
    }
    fsmKeyIndexDrop(pOc);
    pOc->closing = 0;
    pOc->dirty = 0;
    pOc->lockMode = 0;
    pOc->openCount = fsmOcCachedCount;
    pOc->openMode = fsmOcRead;
    if (pOc->ocDisk.ocNum == 1 && pOc->ocDisk.logicalDbId == 1) return;
    for (xfsmOc *p = ws->closedHead; p != nullptr; p = p->closedNext)
        if (p == pOc) return;
    pOc->closedNext = nullptr;
    if (ws->closedTail != nullptr) ws->closedTail->closedNext = pOc;
    else ws->closedHead = pOc;
    ws->closedTail = pOc;
}

}  // extern "C"

namespace {
// A saved buffer still holds the page it held when it was set aside:
// the cache may have reused or freed it since (it was not pinned).
bool stillSaved(const fsmBC *b, const xfsmOc *pOc, int kind) {
    return b->flag == kind && b->pOc == pOc && b->file == pOc->fileDesc && !fsmCacheIsHashed(b) &&
           !fsmCacheIsFree(b) && b->sysPageNext == nullptr;
}
}  // namespace

extern "C" {

void fsmRestoreOcPages(xfsmOc *pOc) {
    if (pOc->ocDisk.ocNum == fsmCatalogOcNum) return;
    const bool tracing = fsmDebugOn(fsmDebugOptTraceContainer);
    if (tracing)
        fsmDebugTraceEvent("fsmRestoreOcPages", "restoring pages for %d-%d",
                           int(pOc->ocDisk.logicalDbId), int(pOc->ocDisk.ocNum));
    fsmBC **lists[2] = {&pOc->savedSmall, &pOc->savedLarge};
    const int kinds[2] = {fsmBufPage, fsmBufLarge};
    for (int k = 0; k < 2; k++) {
        for (fsmBC *b = *lists[k]; b != nullptr;) {
            fsmBC *next = b->filePgNext;
            b->filePgNext = nullptr;
            if (stillSaved(b, pOc, kinds[k])) {
                if (tracing)
                    fsmDebugTraceEvent("fsmRestoreOcPages",
                                       k == 0 ? "restoring small buffer lpage %d, ppage %d"
                                              : "restoring large buffer lpage %d, ppage %d",
                                       int(b->lPage), int(b->pNum));
                fsmAddToHashTable(b, pOc->ocDisk.logicalDbId, pOc->ocDisk.ocNum, b->lPage,
                                  kinds[k]);
            }
            b = next;
        }
        *lists[k] = nullptr;
    }
}

void fsmClearSavedOcPages(xfsmOc *pOc) {
    fsmSessionData *ws = fsmGetWS();
    if (fsmDebugOn(fsmDebugOptTraceContainer) && pOc->ocDisk.ocNum != fsmCatalogOcNum)
        fsmDebugTraceEvent("fsmClearSavedOcPages", "clearing saved pages for %d-%d",
                           int(pOc->ocDisk.logicalDbId), int(pOc->ocDisk.ocNum));
    fsmBC **lists[2] = {&pOc->savedSmall, &pOc->savedLarge};
    const int kinds[2] = {fsmBufPage, fsmBufLarge};
    for (int k = 0; k < 2; k++) {
        for (fsmBC *b = *lists[k]; b != nullptr;) {
            fsmBC *next = b->filePgNext;
            b->filePgNext = nullptr;
            if (ws != nullptr && stillSaved(b, pOc, kinds[k])) {
                if (b->flag == fsmBufLarge && b->largeMem != nullptr) {
                    ws->largeMemInUse -= int((b->largePages + 2) * ws->pageSize);
                    fosFree(b->largeMem);
                    fsmCacheSetLargeMemory(ws, b, nullptr, nullptr);
                    b->largePages = 0;
                    b->largeLength = 0;
                }
                b->file = nullptr;
                b->pOc = nullptr;
                b->updated = 0;
                b->changed = 0;
                b->pinCount = 0;
                fsmCacheRoomChanged(ws, b);
                fsmAddToFreeList(b);
            }
            b = next;
        }
        *lists[k] = nullptr;
    }
}

/* ---- Consistency check ------------------------------------------------------------------ */

bool fsmCheckOc(xfsmOc *pOc) {
    fsmSessionData *ws = fsmGetWS();
    if (ws == nullptr || !ws->checkOc) return true;
    const ocDiskRegion *extent = pOc->extExtent ? static_cast<const ocDiskRegion *>(pOc->extExtent)
                                                : pOc->ocDisk.extent;
    const ocDiskRegion *freeMap = pOc->extFreeMap
                                      ? static_cast<const ocDiskRegion *>(pOc->extFreeMap)
                                      : pOc->ocDisk.freeMap;
    uint32_t end = 0;
    for (uint32_t i = 1; i < extent[0].size; i++)
        if (extent[i].pNum + extent[i].size > end) end = extent[i].pNum + extent[i].size;
    std::vector<uint8_t> state;
    try {
        state.assign(size_t(end) + 1, 0);
    } catch (...) {
        fsmInternalError("CheckOc: Cannot init mark table");
        return false;
    }
    const uint32_t db = pOc->ocDisk.logicalDbId, oc = pOc->ocDisk.ocNum;
    bool ok = true;
    for (uint32_t i = 1; ok && i < extent[0].size; i++) {
        for (uint32_t p = extent[i].pNum; p < extent[i].pNum + extent[i].size; p++) {
            if (state[p] != 0) {
                fsmInternalError("CheckOc: oc %d:%d: Page %d is in the extent map twice", int(db),
                                 int(oc), int(p));
                ok = false;
                break;
            }
            state[p] = 1;
        }
    }
    auto mark = [&](uint32_t p, uint8_t s) {
        if (!ok) return;
        if (p >= state.size() || state[p] == 0) {
            if (s == 8) return;
            fsmInternalError("CheckOc: oc %d:%d: Page %d (%s) is not in the oc extent map", int(db),
                             int(oc), int(p), kStateNames[s]);
            ok = false;
            return;
        }
        if (state[p] != 1) {
            fsmInternalError("CheckOc: oc %d:%d: Page %d is marked both as %s and %s", int(db),
                             int(oc), int(p), kStateNames[s], kStateNames[state[p]]);
            ok = false;
            return;
        }
        state[p] = s;
    };
    if (pOc->ocDisk.extentPage) mark(pOc->ocDisk.extentPage, 9);
    if (pOc->ocDisk.freeMapPage) mark(pOc->ocDisk.freeMapPage, 8);
    for (uint32_t i = 1; ok && i < freeMap[0].size; i++)
        for (uint32_t p = freeMap[i].pNum; ok && p < freeMap[i].pNum + freeMap[i].size; p++)
            mark(p, 4);
    if (pOc->pvmap != nullptr)
        for (uint32_t l = 1; ok && l <= pOc->pvmap->lPages && l < pOc->pvmap->mapSize; l++) {
            uint32_t p = pOc->pvmap->entries[l] & fsmVmapPageMask;
            if (p != 0) mark(p, 2);
        }
    mark(pOc->ocDisk.rootPage, 5);
    return ok;
}

}  // extern "C"
