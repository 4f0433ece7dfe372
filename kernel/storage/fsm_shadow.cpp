// The transaction's page records (shadow pages and deleted pages), their
// table, and the writers of page buffers.
#include "storage/fsm_shadow.h"

#include <stdint.h>
#include <string.h>

#include "index/fim.h"
#include "platform/fos.h"
#include "platform/fst.h"
#include "storage/fsm_session.h"
#include "storage/fsm_cache.h"
#include "storage/fsm_debug.h"
#include "storage/fsm_io.h"
#include "storage/fsm_map.h"
#include "storage/fsm_ocrec.h"
#include "storage/fsm_page.h"
#include "storage/fsm_pageconv.h"
#include "storage/fsm_slot.h"
#include "storage/fsm_verify.h"
#include "transactions/fsm_tran.h"
#include "storage/fsm_image.h"

namespace {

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
    locSync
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

fsmSessionData *session() { return fsmGetWS(); }

bool isShadowList(fsmSessionData *ws, tfsmSP **list) {
    return ws != nullptr && ws->curTran != nullptr && list == &ws->curTran->shadowPages;
}

void unlink(tfsmSP *record, tfsmSP **list) {
    if (record->prev != nullptr)
        record->prev->next = record->next;
    else if (*list == record)
        *list = record->next;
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

}  // namespace

extern "C" {

// ---- Page records -----------------------------------------------------------------

tfsmSP *fsmCreateSP(uint32_t logicalPage, uint32_t oldPage, uint32_t newPage, xfsmOc *pOc,
                    tfsmSP **list, int location) {
    if (!FSM_CHECK(list) || !FSM_CHECK(pOc)) return nullptr;
    fsmSessionData *ws = session();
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
            fsmErr(location, fsmMsgShadowTwice, int(record->db), int(record->oc),
                   int(newPage), int(logicalPage), int(oldPage), int(other->lPage),
                   int(other->oldPage));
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

tfsmSP *fsmFindSP(fsmBC *pBc) {
    fsmSessionData *ws = session();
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

fsmResult fsmDeleteSP(tfsmSP *record, tfsmSP **list) {
    if (!FSM_CHECK(record) || !FSM_CHECK(list)) return fsmFailure;
    fsmSessionData *ws = session();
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

int fsmFrshw(fsmBC *pBc) {
    fsmSessionData *ws = session();
    if (ws == nullptr || ws->curTran == nullptr || ws->curTran->shadowPages == nullptr) return 0;
    tfsmSP *record = fsmFindSP(pBc);
    if (record == nullptr) return 0;
    const bool hadOld = record->oldPage != 0;
    fsmDeleteSP(record, &ws->curTran->shadowPages);
    return hadOld ? 1 : -1;
}

// ---- Writing ---------------------------------------------------------------------

fsmResult fsmWriteOutPgBuf(fsmBC *pBc, uint32_t physicalPage, int sync, int keep) {
    if (!FSM_CHECK(pBc) || !FSM_CHECK(pBc->pgp) || !FSM_CHECK(pBc->file)) return fsmFailure;
    fsmSessionData *ws = session();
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
            fsmInternalError("Page %d of OC %d:%d is large but the SP fbit is set",
                             int(pBc->lPage), int(dbOf(pBc)), int(oc));
            return fsmFailure;
        }
    }

    const int needed = fsmPageConvNeeded(pg->arch);
    if (needed < 0) return fsmFailure;
    if (needed > 0 && fsmConvPage(pBc->pgp, fsmConvWrite) != fsmOK) return fsmFailure;

    if (pBc->isNew)
        ws->stats.newPagesWritten++;
    else
        ws->stats.oldPagesWritten++;
    ws->stats.diskBytesWritten += ws->pageSize;
    if (fsmIOPutPages(pBc->file, physicalPage, 1, pBc->pgp) == 0) {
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

fsmResult fsmWritePage(fsmBC *pBc, int sync, int keep) {
    if (!FSM_CHECK(pBc) || !FSM_CHECK(pBc->pgp)) return fsmFailure;
    fsmSessionData *ws = session();
    if (pBc->pinCount != 1)  // S4: written only when pinned exactly once
        return fsmErr(locWritePin, fsmMsgWritePin, int(pBc->lPage), int(pBc->pNum),
                      int(pBc->pinCount));
    if (pBc->updated == 0) {
        if (!keep) fsmInvalidateBuffer(pBc);
        return fsmOK;
    }

    xfsmOc *pOc = pBc->pOc;
    const uint32_t lPage = pBc->lPage;
    uint32_t target = pBc->pNum;
    tfsmSP *made = nullptr;  // the record this write added
    bool moved = false;      // the page goes to a new physical page

    if (pOc != nullptr) {
        if (!FSM_CHECK(ws->curTran)) return fsmFailure;
        tfsmSP **shadows = &ws->curTran->shadowPages;
        if (!keep && header(pBc)->hole < ws->pageSize && fsmTidyPage(pBc) != fsmOK)
            return fsmFailure;

        if (fsmFindSP(pBc) != nullptr) {
            // S3: already moved (or made) in this transaction: in place.
        } else if (pBc->isNew) {
            made = fsmCreateSP(lPage, 0, target, pOc, shadows, locPageWrite);
            if (made == nullptr) return fsmFailure;
        } else {
            uint32_t *entry = mapEntry(pBc);
            if (!FSM_CHECK(entry)) return fsmFailure;
            // The pin keeps the buffer while the allocation may read and
            // evict pages.
            pBc->pinCount++;
            uint32_t page = fsmAlloc(pOc, 1, nullptr);
            if (pBc->pinCount <= 0) {
                fsmErr(locShadowUnpin, fsmMsgUnpin, int(pBc->pNum), int(lPage));
                return fsmFailure;
            }
            pBc->pinCount--;
            if (page == 0) return fsmFailure;
            // S1: a page older than the transaction goes to a new page.
            made = fsmCreateSP(lPage, pBc->pNum, page, pOc, shadows, locPageWrite);
            if (made == nullptr) {
                fsmFreeOcFp(pOc, page, 1);  // not referenced by anything
                return fsmFailure;
            }
            target = page;
            moved = true;
            if (keep) {
                // S2: the map names the new page (the kept buffer is written there).
                *entry = (*entry & kMapHighBits) | target;
                pOc->pvmap->flag = 1;
                pBc->pNum = target;
            }
        }
    }

    fsmResult rc = fimProcessDirtyPage(pBc, 0) ? fsmOK : fsmFailure;
    if (rc != fsmOK)
        fsmErr(locIndexManager, fsmMsgIndexFailed);
    else
        rc = fsmWriteOutPgBuf(pBc, target, sync, keep);
    if (rc != fsmOK) {
        // Without keep nothing points at the new page yet; the record must
        // go, or commit would release the page the map still names.
        if (made != nullptr && !keep) fsmDeleteSP(made, &ws->curTran->shadowPages);
        return fsmFailure;
    }

    if (moved && !keep) {
        uint32_t *entry = &pOc->pvmap->entries[lPage];
        *entry = (*entry & kMapHighBits) | target;
        pOc->pvmap->flag = 1;
    }
    return fsmOK;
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
