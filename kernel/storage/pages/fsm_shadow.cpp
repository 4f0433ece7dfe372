// The transaction's page records (shadow pages and deleted pages), their
// table, and the writers of page buffers.
#include "storage/pages/fsm_shadow.h"

#include <stdint.h>
#include <string.h>

#include <vector>

#include "index/fim.h"
#include "platform/fos.h"
#include "platform/fst.h"
#include "storage/base/fsm_session.h"
#include "storage/cache/fsm_cache.h"
#include "storage/base/fsm_debug.h"
#include "storage/io/fsm_io.h"
#include "storage/pages/fsm_map.h"
#include "storage/format/fsm_ocrec.h"
#include "storage/pages/fsm_page.h"
#include "storage/pages/fsm_pageconv.h"
#include "storage/pages/fsm_slot.h"
#include "storage/pages/fsm_verify.h"
#include "transactions/fsm_tran.h"
#include "storage/io/fsm_image.h"

namespace {

/* The installed stand-ins (tests only; see fsmSetShadowStandIns). */
fsmShadowStandIns standIns;

// Location numbers printed after the messages, one per call site.
enum {
    locNoMemory = 10601,
    locTableNoMemory,
    locDeleteMissing,
    locWritePin,
    locIndexPin,
    locShadowUnpin,
    locPageWrite,
    locIndexManager,
    locWritePNum,
    locSync,
    locRunUnpin,
};

constexpr uint32_t kMapHighBits = ~uint32_t(fsmVmapPageMask);

fsmPG *header(fsmBC *pBc) { return reinterpret_cast<fsmPG *>(pBc->pgp); }

// The table's key is the record itself; two records are the same key when
// database, container and new physical page are equal. The database takes
// part in the comparison as it does in the hash: two files can each have a
// container of the same number that moved a page to the same physical
// page, and those are different pages.
int compareRecords(fst_key a, fst_key b) {
    const tfsmSP *x = reinterpret_cast<const tfsmSP *>(a);
    const tfsmSP *y = reinterpret_cast<const tfsmSP *>(b);
    return !(x->newPage == y->newPage && x->oc == y->oc && x->db == y->db);
}

int hashRecord(fst_key key, int buckets) {
    const tfsmSP *r = reinterpret_cast<const tfsmSP *>(key);
    uint32_t bits = (r->newPage << 16) + (uint32_t(r->oc) << 8) + r->db;
    int64_t v = int32_t(bits);
    if (v < 0) v = -v;
    return int(v % buckets);
}

bool isShadowList(fsmSessionData *ws, tfsmSP **list) {
    return ws != nullptr && ws->curTran != nullptr && list == &ws->curTran->shadowPages;
}

void unlink(tfsmSP *record, tfsmSP **list) {
    if (record->prev != nullptr) record->prev->next = record->next;
    else if (*list == record) *list = record->next;
    if (record->next != nullptr) record->next->prev = record->prev;
    record->next = record->prev = nullptr;
}

// The open container's map entry of the buffer's logical page, or null.
uint32_t *mapEntry(fsmBC *pBc) {
    xfsmOc *pOc = pBc->pOc;
    if (pOc == nullptr || pOc->pvmap == nullptr) return nullptr;
    if (pBc->lPage == 0 || pBc->lPage >= pOc->pvmap->mapSize) return nullptr;
    return &pOc->pvmap->entries[pBc->lPage];
}

uint32_t dbOf(const fsmBC *pBc) {
    if (pBc->pOc != nullptr) return pBc->pOc->ocDisk.logicalDbId;
    return pBc->file != nullptr ? pBc->file->dbId : 0;
}

// ---- Page records -----------------------------------------------------------------

// The bodies of fsmCreateSP, fsmFindSP and fsmDeleteSP, given the session's
// block. Each asks the installed stand-in first, so that the calls from
// within this file reach it as the public calls do.
tfsmSP *createSP(fsmSessionData *ws, uint32_t logicalPage, uint32_t oldPage, uint32_t newPage,
                 xfsmOc *pOc, tfsmSP **list, int location) {
    if (standIns.createSP != nullptr)
        return standIns.createSP(logicalPage, oldPage, newPage, pOc, list, location);
    if (!FSM_CHECK(list) || !FSM_CHECK(pOc)) return nullptr;
    tfsmSP *record = static_cast<tfsmSP *>(fosCalloc(1, sizeof(tfsmSP)));
    if (record == nullptr) {
        fsmErr(location, fsmMsgNoMemory, int(sizeof(tfsmSP)));
        return nullptr;
    }
    record->oc = pOc->ocDisk.ocNum;
    record->db = pOc->ocDisk.logicalDbId;
    record->lPage = logicalPage;
    record->oldPage = oldPage;
    record->newPage = newPage;
    record->pOc = pOc;

    if (isShadowList(ws, list) && newPage != 0) {
        if (ws->shadowTable == nullptr) {
            ws->shadowTable = fst_init_table(compareRecords, hashRecord);
            if (ws->shadowTable == nullptr) {
                fosFree(record);
                fsmErr(locTableNoMemory, fsmMsgNoMemory, int(sizeof(fst_table)));
                return nullptr;
            }
        }
        void *existing = nullptr;
        if (fst_lookup(ws->shadowTable, fst_key(record), &existing)) {
            const tfsmSP *other = static_cast<const tfsmSP *>(existing);
            fsmErr(location, fsmMsgShadowTwice, int(record->db), int(record->oc), int(newPage),
                   int(logicalPage), int(oldPage), int(other->lPage), int(other->oldPage));
            fosFree(record);
            return nullptr;
        }
        if (fst_add_direct(ws->shadowTable, fst_key(record), record) < 0) {
            fosFree(record);
            fsmErr(locTableNoMemory, fsmMsgNoMemory, int(sizeof(fst_entry)));
            return nullptr;
        }
    }
    record->next = *list;
    record->prev = nullptr;
    if (*list != nullptr) (*list)->prev = record;
    *list = record;
    return record;
}

tfsmSP *findSP(const fsmSessionData *ws, fsmBC *pBc) {
    if (standIns.findSP != nullptr) return standIns.findSP(pBc);
    if (pBc == nullptr || pBc->pOc == nullptr || ws == nullptr || ws->curTran == nullptr ||
        ws->shadowTable == nullptr)
        return nullptr;
    tfsmSP probe{};
    probe.newPage = pBc->pNum;
    probe.oc = pBc->pOc->ocDisk.ocNum;
    probe.db = pBc->pOc->ocDisk.logicalDbId;
    void *found = nullptr;
    if (!fst_lookup(ws->shadowTable, fst_key(&probe), &found)) return nullptr;
    return static_cast<tfsmSP *>(found);
}

fsmResult deleteSP(fsmSessionData *ws, tfsmSP *record, tfsmSP **list) {
    if (standIns.deleteSP != nullptr) return standIns.deleteSP(record, list);
    if (!FSM_CHECK(record) || !FSM_CHECK(list)) return fsmFailure;
    fsmResult result = fsmOK;
    if (isShadowList(ws, list) && record->newPage != 0) {
        fst_key key = fst_key(record);
        void *value = nullptr;
        if (ws->shadowTable == nullptr || !fst_delete(ws->shadowTable, &key, &value)) {
            fsmErr(locDeleteMissing, fsmMsgShadowMissing, int(record->db), int(record->newPage));
            result = fsmFailure;
        } else if (value != record) {
            // Another record had the key: it stays in the table.
            fst_add_direct(ws->shadowTable, key, value);
        }
    }
    // The record goes in any case: a list entry whose table entry was lost
    // would otherwise be released twice.
    unlink(record, list);
    fosFree(record);
    return result;
}

}  // namespace

extern "C" {

tfsmSP *fsmCreateSP(uint32_t logicalPage, uint32_t oldPage, uint32_t newPage, xfsmOc *pOc,
                    tfsmSP **list, int location) {
    return createSP(fsmGetWS(), logicalPage, oldPage, newPage, pOc, list, location);
}

tfsmSP *fsmFindSP(fsmBC *pBc) { return findSP(fsmGetWS(), pBc); }

fsmResult fsmDeleteSP(tfsmSP *record, tfsmSP **list) { return deleteSP(fsmGetWS(), record, list); }

int fsmFrshw(fsmBC *pBc) {
    if (standIns.frshw != nullptr) return standIns.frshw(pBc);
    fsmSessionData *ws = fsmGetWS();
    if (ws == nullptr || ws->curTran == nullptr || ws->curTran->shadowPages == nullptr) return 0;
    tfsmSP *record = findSP(ws, pBc);
    if (record == nullptr) return 0;
    const bool hadOld = record->oldPage != 0;
    deleteSP(ws, record, &ws->curTran->shadowPages);
    return hadOld ? 1 : -1;
}

// ---- Writing ---------------------------------------------------------------------

}  // extern "C"

namespace {

// A page write between its preparation and its completion: where it goes,
// and what the completion must undo or finish.
struct PageOut {
    fsmBC *pBc = nullptr;
    uint32_t target = 0;  // the physical page written
    int needed = 0;       // the page was converted to its stored form
    int keep = 0;
    tfsmSP *made = nullptr;  // the record the write added
    bool moved = false;      // the page goes to a new physical page (S1)
};

// The checks, the conversion to the stored form and the counts of the
// common output; 4000, or 0 with the page as it was.
fsmResult outPrepare(fsmSessionData *ws, PageOut &out) {
    fsmBC *pBc = out.pBc;
    if (!FSM_CHECK(pBc) || !FSM_CHECK(pBc->pgp) || !FSM_CHECK(pBc->file)) return fsmFailure;
    fsmPG *pg = header(pBc);
    const uint32_t oc = pBc->pOc != nullptr ? pBc->pOc->ocDisk.ocNum : 0;

    if (fsmDebugOn(fsmDebugOptTracePage))
        fsmDebugTraceEvent("fsmWriteOutPgBuf", "write page (db %d, oc %d, lpage %ld, ppage %ld)",
                           int(pBc->file->dbId), pBc->pOc != nullptr ? int(oc) : -1,
                           long(pBc->lPage), long(pBc->pNum));
    if (fsmDebugOn(fsmDebugOptVerifyPage | fsmDebugOptVerifyObject) &&
        fsmDebugVerifyPage(pBc, pBc->pgp) != fsmOK)
        return fsmFailure;
    if (pg->pNum != pBc->lPage)
        return fsmErr(locWritePNum, fsmMsgWritePNum, int(pBc->lPage), int(pg->pNum),
                      int(pBc->file->dbId), int(oc));
    if (pBc->pOc != nullptr && (pg->flag & fsmPgLarge)) {
        const uint32_t *entry = mapEntry(pBc);
        if (entry != nullptr && (*entry & fsmVmapSmall)) {
            fsmInternalError("Page %d of OC %d:%d is large but the SP fbit is set", int(pBc->lPage),
                             int(dbOf(pBc)), int(oc));
            return fsmFailure;
        }
    }

    out.needed = fsmPageConvNeeded(pg->arch);
    if (out.needed < 0) return fsmFailure;
    if (out.needed > 0 && fsmConvPage(pBc->pgp, fsmConvWrite) != fsmOK) return fsmFailure;

    if (pBc->isNew) ws->stats.newPagesWritten++;
    else ws->stats.oldPagesWritten++;
    ws->stats.diskBytesWritten += ws->pageSize;
    return fsmOK;
}

// The common output after the bytes went to the file (written: whether
// they did): the marks, the sync, and the page back in its local form or
// dropped. 4000 or 0.
fsmResult outFinish(PageOut &out, bool written, int sync) {
    fsmBC *pBc = out.pBc;
    const int needed = out.needed, keep = out.keep;
    if (!written) {
        // The page stays cached and dirty: keep it in the local form.
        if (needed > 0) fsmConvPage(pBc->pgp, fsmConvRead);
        return fsmFailure;
    }

    if (keep == 0 || pBc->pinCount == 1 || keep == 2) {
        pBc->updated = 0;
        pBc->changed = 0;
    }
    pBc->isNew = 0;

    if (sync == 1 && fsmIOSync(pBc->file) != 0) {
        if (needed > 0) fsmConvPage(pBc->pgp, fsmConvRead);
        return fsmFailure;
    }

    if (keep) {
        if (needed > 0 && fsmConvPage(pBc->pgp, fsmConvRead) != fsmOK) return fsmFailure;
    } else if (pBc->pNum != 0) {
        fsmInvalidateBuffer(pBc);
    }
    return fsmOK;
}

// Takes back the record a failed write made (S2): without keep nothing
// points at the new page yet, and commit would release a page the map
// still names.
void pageForget(fsmSessionData *ws, PageOut &out) {
    if (out.made != nullptr && !out.keep) deleteSP(ws, out.made, &ws->curTran->shadowPages);
    out.made = nullptr;
}

// What fsmWritePage does before the output: the pin check, the shadow
// decision (S1-S3) and the index manager. 4000 with the page to write
// (out.target), fsmNotFound when nothing is to be written (done), or 0.
// allocate false: a page that needs a new physical page is not prepared
// (fsmRetry, nothing done).
fsmResult pagePrepare(fsmSessionData *ws, PageOut &out, bool allocate) {
    fsmBC *pBc = out.pBc;
    const int keep = out.keep;
    if (pBc->pinCount != 1)  // S4: written only when pinned exactly once
        return fsmErr(locWritePin, fsmMsgWritePin, int(pBc->lPage), int(pBc->pNum),
                      int(pBc->pinCount));
    if (pBc->updated == 0) {
        if (!keep) fsmInvalidateBuffer(pBc);
        return fsmNotFound;
    }

    xfsmOc *pOc = pBc->pOc;
    const uint32_t lPage = pBc->lPage;
    out.target = pBc->pNum;

    if (pOc != nullptr) {
        if (!FSM_CHECK(ws->curTran)) return fsmFailure;
        tfsmSP **shadows = &ws->curTran->shadowPages;
        const bool inPlace = pBc->isNew || findSP(ws, pBc) != nullptr;
        if (!inPlace && !allocate) return fsmRetry;
        if (!keep && header(pBc)->hole < ws->pageSize && fsmTidyPage(pBc) != fsmOK)
            return fsmFailure;

        if (findSP(ws, pBc) != nullptr) {
            // S3: already moved (or made) in this transaction: in place.
        } else if (pBc->isNew) {
            out.made = createSP(ws, lPage, 0, out.target, pOc, shadows, locPageWrite);
            if (out.made == nullptr) return fsmFailure;
        } else {
            uint32_t *entry = mapEntry(pBc);
            if (!FSM_CHECK(entry)) return fsmFailure;
            // The pin keeps the buffer while the allocation may read and
            // evict pages.
            fsmPinGuard held = fsmPinGuard::take(pBc, locShadowUnpin);
            uint32_t page = fsmAlloc(pOc, 1, nullptr);
            if (held.unpin() != fsmOK) return fsmFailure;
            if (page == 0) return fsmFailure;
            // S1: a page older than the transaction goes to a new page.
            out.made = createSP(ws, lPage, pBc->pNum, page, pOc, shadows, locPageWrite);
            if (out.made == nullptr) {
                fsmFreeOcFp(pOc, page, 1);  // not referenced by anything
                return fsmFailure;
            }
            out.target = page;
            out.moved = true;
            if (keep) {
                // S2: the map names the new page (the kept buffer is written there).
                *entry = (*entry & kMapHighBits) | out.target;
                pOc->pvmap->flag = 1;
                pBc->pNum = out.target;
            }
        }
    }

    fsmResult rc = fimProcessDirtyPage(pBc, 0) ? fsmOK : fsmFailure;
    if (rc != fsmOK) fsmErr(locIndexManager, fsmMsgIndexFailed);
    else rc = outPrepare(ws, out);
    if (rc != fsmOK) pageForget(ws, out);
    return rc;
}

// Completes fsmWritePage after the output (written: whether the bytes went
// to the file). 4000 or 0.
fsmResult pageFinish(fsmSessionData *ws, PageOut &out, bool written, int sync) {
    if (outFinish(out, written, sync) != fsmOK) {
        pageForget(ws, out);
        return fsmFailure;
    }
    if (out.moved && !out.keep) {
        // S2: the map names the new page once the page is there.
        uint32_t *entry = &out.pBc->pOc->pvmap->entries[out.pBc->lPage];
        *entry = (*entry & kMapHighBits) | out.target;
        out.pBc->pOc->pvmap->flag = 1;
    }
    return fsmOK;
}

}  // namespace

// The page writes waiting to go out together: physically adjacent pages of
// one file, in the order they were handed in, each pinned by the run.
struct fsmPageRun {
    std::vector<PageOut> outs;
};

namespace {

constexpr size_t kMaxRunPages = 1024;

// Writes the waiting pages with one vectored write and completes each;
// 4000, or 0 when the write or a completion failed (every page is
// completed either way).
fsmResult flushRun(fsmSessionData *ws, fsmPageRun *run) {
    if (run->outs.empty()) return fsmOK;
    std::vector<const void *> pages;
    pages.reserve(run->outs.size());
    for (const PageOut &o : run->outs) pages.push_back(o.pBc->pgp);
    const PageOut &first = run->outs.front();
    const bool written = fsmIOPutPagesV(first.pBc->file, first.target, uint32_t(pages.size()),
                                        pages.data()) != 0;
    fsmResult rc = fsmOK;
    for (PageOut &o : run->outs) {
        if (pageFinish(ws, o, written, 0) != fsmOK) rc = fsmFailure;
        // The run's pin (fsmWritePageInRun).
        if (fsmUnpinBuf(o.pBc, locRunUnpin) != fsmOK) rc = fsmFailure;
    }
    run->outs.clear();
    return rc;
}

}  // namespace

extern "C" {

fsmPageRun *fsmPageRunStart(void) { return new fsmPageRun; }

fsmResult fsmWritePageInRun(fsmPageRun *run, fsmBC *pBc, int keep) {
    if (!FSM_CHECK(run) || !FSM_CHECK(pBc) || !FSM_CHECK(pBc->pgp)) return fsmFailure;
    fsmSessionData *ws = fsmGetWS();
    PageOut out;
    out.pBc = pBc;
    out.keep = keep;
    const fsmResult prepared = pagePrepare(ws, out, false);
    if (prepared == fsmRetry) {
        // The page needs a new physical page, whose allocation may read and
        // write: what waits goes out first, then this page alone.
        if (flushRun(ws, run) != fsmOK) return fsmFailure;
        return fsmWritePage(pBc, 0, keep);
    }
    if (prepared == fsmNotFound) return fsmOK;
    if (prepared != fsmOK) return fsmFailure;
    if (!run->outs.empty()) {
        const PageOut &last = run->outs.back();
        if (last.pBc->file != pBc->file || out.target != last.target + 1 ||
            run->outs.size() >= kMaxRunPages) {
            if (flushRun(ws, run) != fsmOK) {
                pageFinish(ws, out, false, 0);
                return fsmFailure;
            }
        }
    }
    pBc->pinCount++;  // the run holds it until flushRun gives it back
    run->outs.push_back(out);
    return fsmOK;
}

fsmResult fsmPageRunFlush(fsmPageRun *run) {
    if (!FSM_CHECK(run)) return fsmFailure;
    return flushRun(fsmGetWS(), run);
}

fsmResult fsmPageRunEnd(fsmPageRun *run) {
    if (run == nullptr) return fsmOK;
    const fsmResult rc = flushRun(fsmGetWS(), run);
    delete run;
    return rc;
}

fsmResult fsmWriteOutPgBuf(fsmBC *pBc, uint32_t physicalPage, int sync, int keep) {
    PageOut out;
    out.pBc = pBc;
    out.target = physicalPage;
    out.keep = keep;
    fsmSessionData *ws = fsmGetWS();
    if (outPrepare(ws, out) != fsmOK) return fsmFailure;
    const bool written = fsmIOPutPages(pBc->file, physicalPage, 1, pBc->pgp) != 0;
    return outFinish(out, written, sync);
}

fsmResult fsmWritePage(fsmBC *pBc, int sync, int keep) {
    if (!FSM_CHECK(pBc) || !FSM_CHECK(pBc->pgp)) return fsmFailure;
    fsmSessionData *ws = fsmGetWS();
    PageOut out;
    out.pBc = pBc;
    out.keep = keep;
    const fsmResult prepared = pagePrepare(ws, out, true);
    if (prepared == fsmNotFound) return fsmOK;
    if (prepared != fsmOK) return fsmFailure;
    const bool written = fsmIOPutPages(pBc->file, out.target, 1, pBc->pgp) != 0;
    return pageFinish(ws, out, written, sync);
}

fsmResult fsmWriteIndexPage(fsmBC *pBc, int sync, int keep) {
    if (!FSM_CHECK(pBc)) return fsmFailure;
    if (pBc->pinCount != 1)
        return fsmErr(locIndexPin, fsmMsgWritePin, int(pBc->lPage), int(pBc->pNum),
                      int(pBc->pinCount));
    if (pBc->updated != 0) return fsmWriteOutPgBuf(pBc, pBc->pNum, sync, keep);
    if (!keep) fsmInvalidateBuffer(pBc);
    return fsmOK;
}

}  // extern "C"

extern "C" {

void fsmSetShadowStandIns(const fsmShadowStandIns *installed) {
    standIns = installed != nullptr ? *installed : fsmShadowStandIns{};
}

const fsmShadowStandIns *fsmGetShadowStandIns(void) { return &standIns; }

}  // extern "C"
