// Index upkeep: the dirty page table, re-checking objects and pages,
// per-object upkeep, container upkeep at commit and before scans, and the
// removal of deleted containers' and databases' entries from global
// indexes.
#include "index/fim_upkeep.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <utility>
#include <vector>

#include "index/fim.h"
#include "index/fim_btree.h"
#include "index/fim_cmp.h"
#include "index/fim_create.h"
#include "index/fim_key.h"
#include "index/fim_obj.h"
#include "index/fim_open.h"
#include "index/fim_page.h"
#include "index/fim_reg.h"
#include "index/fim_session.h"
#include "objects/fom.h"
#include "objects/fom_err.h"
#include "storage/base/fsm_err.h"
#include "storage/base/fsm_session.h"
#include "storage/cache/fsm_cache.h"
#include "storage/containers/fsm_cont.h"
#include "storage/containers/fsm_ocset.h"
#include "storage/format/fsm_ocrec.h"
#include "storage/format/fsm_pgfmt.h"
#include "storage/pages/fsm_fetch.h"
#include "storage/pages/fsm_slot.h"
#include "storage/objects/fsm_obj.h"

namespace {

constexpr uint16_t kGlobalDB = 1;
constexpr uint16_t kCatalogOC = 1;

// The dirty page table, ordered by page, then database, then container.
struct PageKey {
    uint16_t db;
    uint16_t oc;
    uint32_t page;
    bool operator<(const PageKey &o) const {
        if (page != o.page) return page < o.page;
        if (db != o.db) return db < o.db;
        return oc < o.oc;
    }
};

// An object whose new key met an entry of a unique index during a pass
// over pages: the entry may belong to an object the pass has not re-checked
// yet (two objects trading keys in one transaction), so the object is
// tried again when the pass is over.
struct Deferred {
    fsmOID index;
    fsmOID object;
};

struct DirtyTable {
    std::set<PageKey> pages;
    PageKey at{};  // the walk's last page
    std::vector<Deferred> deferred;
};

DirtyTable *table(bool create) {
    fimSessionData *ws = fimGetWS();
    if (ws == nullptr) return nullptr;
    if (ws->dirtyPages == nullptr && create) {
        ws->dirtyPages = new (std::nothrow) DirtyTable;
        if (ws->dirtyPages == nullptr) fomErr(fomMsgIdxNoMemory);
    }
    return static_cast<DirtyTable *>(ws->dirtyPages);
}

fsmOID idOf(const fomHandle *h) {
    if (h->kind == fomHandleClosed) return h->oid;
    return fomGetObjOID(h->data);
}

bool scopesLoaded(uint16_t db, uint16_t oc) {
    return fimContainersIndexesFound(db, oc) && fimContainersIndexesFound(db, 0) &&
           fimContainersIndexesFound(kGlobalDB, 0);
}

bool inContainer(const PageKey &k, uint16_t db, uint16_t oc) {
    return db == 0 || (k.db == db && k.oc == oc);
}

// Whether a buffer changed in this transaction: the index-check mark of a
// page buffer is its change (the storage manager's dirty count or its
// changed mark, which the write clears after the index manager saw it).
bool changedInTransaction(const fsmBC *b) { return b->updated != 0 || b->changed != 0; }

bool isIndexPage(const fsmBC *b) {
    if (b->pgp == nullptr) return true;
    const fsmPG *pg = reinterpret_cast<const fsmPG *>(b->pgp);
    return (pg->flag & fsmPgIndex) != 0 && !(pg->flag & fsmPgLarge);
}

// Whether a page is to be checked: no index page, its container open and
// marked changed since it was last brought up to date, not the file's own
// (its record, the storage catalog); and in mode 2 an updated buffer, in
// mode 1 a changed buffer while the session changed pages. force: the page was read again from the table
// and counts as changed.
bool qualifies(const fsmBC *b, bool force) {
    if (b == nullptr || isIndexPage(b)) return false;
    const xfsmOc *pOc = b->pOc;
    // A page read again from the table was marked when it was recorded;
    // its container may have been closed (and its mark cleared) since.
    // The file's own pages (its record, its catalog) hold no objects.
    if (pOc == nullptr || (!pOc->dirty && !force) || pOc->ocDisk.ocNum == 0 ||
        pOc->ocDisk.ocNum == fsmCatalogOcNum)
        return false;
    const int mode = fimGetIndexMode();
    if (mode == 2 && (b->updated != 0 || force)) return true;
    const fsmSessionData *sws = fsmGetWS();
    return mode != 3 && sws != nullptr && sws->changed && (force || changedInTransaction(b));
}

// The indexes of the container's scopes loaded into the registry (the
// container object opened for the load when they are not loaded yet).
bool loadScopes(uint16_t db, uint16_t oc) {
    if (scopesLoaded(db, oc)) return true;
    // A container without a container object (the trees' container of a
    // global index) has no indexes of its own; nor has one whose record
    // names no object (container 0 holds none).
    fsmOID owned{};
    if (fsmGetOcOID(db, oc, &owned) != fsmOK || owned.oc == 0) {
        if (fimCreateIndexTable() != fimSuccess) return false;
        fimMarkContainersIndexesFound(db, oc);
        return fimGetAllIndexesAtDBScope(db) == fimSuccess &&
               (db == kGlobalDB || fimGetAllIndexesAtFDScope() == fimSuccess);
    }
    // The container is open (its page or object is at hand): its object
    // is opened by identifier, so that no further opening of the container
    // is left for the commit to find.
    fomHandle owner = fomClosedHandle(owned);
    const xfsmOc *open = fsmFindOcHash(db, oc);
    const int opened = open != nullptr && open->lockMode != 0
                           ? fimWrapper_fomOpenObj(&owner, 1, 0)
                           : fimWrapper_fomOpenContObj(db, oc, &owner, 1);
    if (opened != fimSuccess) return false;
    const int r = fimGetAllIndexesOfOC(&owner, db, oc);
    fomCloseObj(&owner, 0, nullptr);
    return r == fimSuccess;
}

// The indexes that apply to an object of the class in (db, oc).
std::vector<fsmOID> applying(uint32_t classType, uint16_t db, uint16_t oc) {
    std::vector<fsmOID> out;
    const fimIterStart start{classType, db, oc};
    if (fimInitIndexIter2(&start) != fimSuccess) return out;
    fsmOID id{};
    while (fimNextIndexIter(db, oc, &id) == fimSuccess) out.push_back(id);
    return out;
}

// Open descriptors of a page's check, one per index, closed together.
class OpenIndexes {
public:
    ~OpenIndexes() {
        for (auto &e : open_) fimCloseIndex(e.second);
    }
    // The index opened with its identifier tree (mode 5); null after a
    // failure; *deleted for an index marked deleted.
    fimIndexDesc *get(const fsmOID &index, bool *deleted) {
        *deleted = false;
        auto found = open_.find(key(index));
        fimIndexDesc *d = nullptr;
        if (found != open_.end()) {
            d = found->second;
        } else {
            fomHandle h = fomClosedHandle(index);
            if (fimOpenIndex(&h, fimModeMaintain, &d, 1) != fimSuccess) return nullptr;
            open_[key(index)] = d;
        }
        *deleted = (d->icb->flags & fimIcbDeleted) != 0;
        return d;
    }

private:
    static uint64_t key(const fsmOID &o) {
        return uint64_t(o.db) | uint64_t(o.oc) << 16 | uint64_t(o.page) << 32 |
               uint64_t(o.slot) << 48;
    }
    std::map<uint64_t, fimIndexDesc *> open_;
};

// The identifiers of the objects of a page, in slot order: the large
// object of a large page; else every slot holding an object, a moved body
// by its home identifier.
std::vector<fsmOID> objectsOf(const fsmBC *b, uint16_t db, uint16_t oc) {
    std::vector<fsmOID> out;
    const fsmPG *pg = reinterpret_cast<const fsmPG *>(b->pgp);
    const uint16_t page = uint16_t(b->lPage);
    if (pg->flag & fsmPgLarge) {
        if ((pg->type & fsmSlotKindMask) != fsmSlotKindVarray) out.push_back(fsmOID{db, oc, page, 0});
        return out;
    }
    const unsigned ps = fsmGetWS()->pageSize;
    for (unsigned s = 1; s <= pg->highSlot; s++) {
        const fsmSlot *e = fsmSlotOf(b->pgp, ps, s);
        const uint8_t kind = e->type & fsmSlotKindMask;
        if (kind == fsmSlotKindVarray || kind == fsmSlotKindNamed) continue;
        switch (e->flag & fsmSlotStateMask) {
        case fsmSlotNormal:
            out.push_back(fsmOID{db, oc, page, uint16_t(s)});
            break;
        case fsmSlotRedChild: {
            fsmRedTrailer t;
            memcpy(&t, b->pgp + e->offset + fsmRedTrailerOffset(e->length), sizeof t);
            out.push_back(fsmOID{db, oc, t.homePage, t.homeSlot});
            break;
        }
        default:  // free, or a home slot whose body lives elsewhere
            break;
        }
    }
    return out;
}

// Removes the entries of (db, oc) (oc 0: of the database) from one open
// index: every identifier-tree entry with the prefix and its main entry.
int dropEntriesOf(fimIndexDesc *d, uint16_t db, uint16_t oc) {
    fimIndexDesc *o = d->oidDesc;
    for (;;) {
        const fsmOID prefix{db, oc, 0, 0};
        if (fimSetSrchKey2nd(o, &prefix, 0) != fimSuccess) return 0;
        const int r = fimDbOcSrchBTree(o);
        if (r == 0) return 0;
        if (r != fimSuccess) return fimSuccess;
        if (!o->entryValid) {
            if (fimConvertIndexObj(o, o->curEntry, o->entry, fimPgMach(o->curPage->pgp),
                                   fsmLocalMachType, 0) == nullptr) {
                fimUnpinDesc(o);
                return 0;
            }
            o->entryValid = 1;
        }
        const fsmOID oid = fimGetOID(o);
        fimUnpinDesc(o);
        if (fimSetSrchKey2nd(o, &oid, 0) != fimSuccess) return 0;
        const int located = fimLocateObject(d);
        if (located != fimSuccess) {
            if (located != 0) fomErr(fomMsgIdxNoUserEntry, 0);
            return 0;
        }
        if (fimUpdateIdxDelObj(d, &oid) != fimSuccess) return 0;
    }
}

// The index's key description lies in the database.
bool descriptionIn(const fsmOID &index, uint16_t db) {
    fomHandle h = fomClosedHandle(index);
    fomHandle desc{};
    if (!fimObj()->getAssoc(&h, fimKeyDescLink, &desc, 0)) return false;
    return fimObj()->getObjId(&desc).db == db;
}

}  // namespace

extern "C" {

/* ---- The dirty page table --------------------------------------------------------------------- */

int fimAddDirtyPage(uint16_t db, uint16_t oc, uint32_t page) {
    DirtyTable *t = table(true);
    if (t == nullptr) return 0;
    t->pages.insert(PageKey{db, oc, page});
    return fimSuccess;
}

int fimRemoveDirtyPage(uint16_t db, uint16_t oc, uint32_t page) {
    DirtyTable *t = table(false);
    if (t == nullptr || t->pages.erase(PageKey{db, oc, page}) == 0) {
        fomErr(fomMsgIdxHashDelete, int(page));
        return 0;
    }
    return fimSuccess;
}

int fimNextDirtyPage(uint16_t db, uint16_t oc, int restart, fimDirtyPage *out) {
    DirtyTable *t = table(false);
    if (t == nullptr) return fimEnd;
    auto it = restart ? t->pages.begin() : t->pages.upper_bound(t->at);
    for (; it != t->pages.end(); ++it)
        if (inContainer(*it, db, oc)) {
            t->at = *it;
            *out = fimDirtyPage{it->db, it->oc, it->page};
            return fimSuccess;
        }
    return fimEnd;
}

int fimDirtyPageCount(void) {
    DirtyTable *t = table(false);
    return t != nullptr ? int(t->pages.size()) : 0;
}

void fimRemoveAllDirtyPages(uint16_t db, uint16_t oc) {
    DirtyTable *t = table(false);
    if (t == nullptr) return;
    for (auto it = t->pages.begin(); it != t->pages.end();)
        it = inContainer(*it, db, oc) ? t->pages.erase(it) : std::next(it);
}

void fimFreeDirtyPages(void) {
    fimSessionData *ws = fimGetWS();
    if (ws == nullptr) return;
    delete static_cast<DirtyTable *>(ws->dirtyPages);
    ws->dirtyPages = nullptr;
}

/* ---- Open wrappers ------------------------------------------------------------------------------ */

}  // extern "C"

namespace {
// Sets the in-open switch around an open.
template <typename Open>
int inOpen(Open open) {
    fimSessionData *ws = fimGetWS();
    const uint8_t before = ws != nullptr ? ws->inOpen : 0;
    if (ws != nullptr) ws->inOpen = 1;
    const int r = open();
    if (ws != nullptr) ws->inOpen = before;
    return r;
}
}  // namespace

extern "C" {

int fimWrapper_fomOpenObj(fomHandle *h, uint8_t mode, int flags) {
    return inOpen([&] { return fomOpenObj(h, mode, flags, nullptr); });
}
int fimWrapper_fomOpenOC(uint32_t dbOc, uint8_t mode) {
    return inOpen([&] { return fomOpenOC(dbOc, nullptr, mode); });
}
int fimWrapper_fomOpenContObj(uint16_t db, uint16_t oc, fomHandle *out, uint8_t mode) {
    return inOpen([&] { return int(fomOpenContObj(db, oc, out, mode, nullptr)); });
}

/* ---- Re-checking one object ---------------------------------------------------------------------- */

int fimUpdateIdxDelObj(fimIndexDesc *d, const fsmOID *oid) {
    if (fimLockDeletedKeysNext(d, oid) != fimSuccess) return 0;
    fimIndexDesc *o = d->oidDesc;
    // The main entry first; the identifier tree's entry is searched again,
    // since removing the main entry may rewrite leaf names.
    fimUnpinDesc(o);
    const uint32_t page = d->curPage != nullptr ? d->curPage->lPage : 0;
    if (fimDelFastIObj(d) == 0) {
        fomErr(fomMsgIdxUserDelete, int(page));
        fimUnpinDesc(d);
        return 0;
    }
    fimUnpinDesc(d);
    if (fimSetSrchKey2nd(o, oid, 0) != fimSuccess || fimDelIObj(o) == 0) {
        fomErr(fomMsgIdxSystemDelete, int(page));
        fimUnpinDesc(o);
        return 0;
    }
    fimUnpinDesc(o);
    return fimSuccess;
}

int fimUpdateIdxExistObj(fimIndexDesc *d, int notIndexable, const fomHandle *object,
                         const fsmOID *oid) {
    if (!notIndexable && fimCompareObj(d, object) == fimScanMatch) {
        // The key did not change: nothing is rewritten.
        fimUnpinDesc(d->oidDesc);
        fimUnpinDesc(d);
        return fimSuccess;
    }
    if (fimUpdateIdxDelObj(d, oid) != fimSuccess) return 0;
    if (notIndexable) return fimSuccess;
    // The deletion may have used the search key; it is filled again.
    if (fimSetSrchKey(d, &d->key, object) != fimSuccess) return 0;
    return fimUpdateIdxNewObj(d, 0, oid);
}

}  // extern "C"

namespace {

// Re-checks one open object in one open index: 2000, 2001 when its key met
// another object's in a unique index (the object is then in no entry of
// the index), or 0.
int recheck(fimIndexDesc *d, const fomHandle *object, const fsmOID *oid) {
    const int filled = fimSetSrchKey(d, &d->key, object);
    if (filled == 0) return 0;
    const int notIndexable = filled == fimPositionSet;
    if (fimSetSrchKey2nd(d->oidDesc, oid, 0) != fimSuccess) return 0;
    const int located = fimLocateObject(d);
    if (located == fimSuccess) return fimUpdateIdxExistObj(d, notIndexable, object, oid);
    if (located == fimPositionSet) return fimUpdateIdxNewObj(d, notIndexable, oid);
    return 0;
}

}  // namespace

extern "C" {

int fimProcessDirtyObject(fimIndexDesc *d, const fomHandle *object, const fsmOID *oid) {
    const int r = recheck(d, object, oid);
    if (r == fimEnd) {
        fomErr(fomMsgIdxDuplicate, int(oid->db), int(oid->oc), int(oid->page), int(oid->slot));
        return fimSuccess;
    }
    return r;
}

/* ---- Per object ------------------------------------------------------------------------------------ */

int fimUpdateIndexes(const fomHandle *object, int operation) {
    if (object == nullptr) return 0;
    const fsmOID oid = idOf(object);
    if (oid.oc == kCatalogOC) return fimSuccess;
    fomHandle h = *object;
    const bool openedHere = h.kind == fomHandleClosed;
    if (openedHere && fimWrapper_fomOpenObj(&h, 1, 0) != fimSuccess) return 0;
    if (!loadScopes(oid.db, oid.oc)) {
        if (openedHere) fomCloseObj(&h, 0, nullptr);
        return 0;
    }
    const uint32_t classType = fimObj()->getObjTypeN(&h);
    int result = fimSuccess;
    for (const fsmOID &index : applying(classType, oid.db, oid.oc)) {
        fomHandle ih = fomClosedHandle(index);
        if (operation == fimOpDeleted) {
            result = fimDropFromIndex(&h, &ih);
        } else {
            fimIndexDesc *d = nullptr;
            if (fimOpenIndex(&ih, fimModeUpdate, &d, 1) != fimSuccess) {
                result = 0;
            } else if (!(d->icb->flags & fimIcbDeleted)) {
                result = operation == fimOpCreated ? fimProcessNewObject(d, &h, &oid)
                                                   : fimProcessDirtyObject(d, &h, &oid);
            }
            fimCloseIndex(d);
        }
        if (result != fimSuccess) break;
    }
    if (openedHere) fomCloseObj(&h, 0, nullptr);
    return result;
}

int fimUpdateIndexes2(fomHandle *object, int operation) {
    if (fimGetIndexMode() != 3) return fimSuccess;
    const bool hot = fomIsHotMode() != 0;
    if (!hot) fomSetHotMode();
    fomHandle h = *object;
    const bool openedHere = h.kind == fomHandleClosed;
    int result = 0;
    if (!openedHere || fimWrapper_fomOpenObj(&h, 2, 0) == fimSuccess) {
        result = fimUpdateIndexes(&h, operation);
        if (openedHere) fomCloseObj(&h, 0, nullptr);
    }
    if (!hot) fomClearHotMode();
    return result;
}

/* ---- Pages ------------------------------------------------------------------------------------------ */

int fimCheckPage(fsmBC *b, uint16_t db, uint16_t oc, int force) {
    if (fimGetIndexMode() != 2 && !force && !changedInTransaction(b)) return fimSuccess;
    if (oc == kCatalogOC) {
        if (b->pOc != nullptr) b->pOc->dirty = 0;
        return fimSuccess;
    }
    OpenIndexes indexes;
    for (const fsmOID &oid : objectsOf(b, db, oc)) {
        // An object deleted in this transaction keeps its slot until the
        // commit, with a deleted type: it is no object to index.
        fsmOID at = oid;
        uint32_t stored = 0;
        if (fsmIsValid(&at, &stored) != fsmOK || (stored != 0 && fomIsDeletedType(stored)))
            continue;
        fomHandle h = fomClosedHandle(oid);
        if (fimWrapper_fomOpenObj(&h, 1, 0) != fimSuccess) return 0;
        const uint32_t classType = fimObj()->getObjTypeN(&h);
        if (fomIsDeletedType(classType)) {
            fomCloseObj(&h, 0, nullptr);
            continue;
        }
        int result = fimSuccess;
        for (const fsmOID &index : applying(classType, db, oc)) {
            bool deleted = false;
            fimIndexDesc *d = indexes.get(index, &deleted);
            if (d == nullptr) result = 0;
            else if (!deleted) result = recheck(d, &h, &oid);
            if (result == fimEnd) {
                // Another object's entry holds the key: tried again when
                // the pass is over (2010 only if it is still taken at
                // commit).
                DirtyTable *t = table(true);
                if (t != nullptr) t->deferred.push_back(Deferred{index, oid});
                result = t != nullptr ? fimSuccess : 0;
            }
            if (result != fimSuccess) break;
        }
        fomCloseObj(&h, 0, nullptr);
        if (result != fimSuccess) return 0;
    }
    return fimSuccess;
}

int fimProcessDirtyPage(fsmBC *b, int) {
    // The storage manager calls this before it writes the page: the page
    // is only recorded, and checked later from the table.
    fimSessionData *ws = fimGetWS();
    if (ws == nullptr || !qualifies(b, false)) return fimSuccess;
    const xfsmOc *pOc = b->pOc;
    return fimAddDirtyPage(uint16_t(pOc->ocDisk.logicalDbId), uint16_t(pOc->ocDisk.ocNum),
                           b->lPage);
}

}  // extern "C"

namespace {

// Tries the objects whose keys met another object's in a unique index
// again, round after round while one of them finds its key free. Those
// left wait for the next pass; at commit (final) the key of each is taken
// by an object that keeps it: 2010, and the object stays out of that
// index. 2000 or 0.
int retryDeferred(bool final) {
    DirtyTable *t = table(false);
    if (t == nullptr || t->deferred.empty()) return fimSuccess;
    std::vector<Deferred> left;
    left.swap(t->deferred);
    for (bool progress = true; progress && !left.empty();) {
        progress = false;
        std::vector<Deferred> again;
        for (const Deferred &e : left) {
            // Deleted since: nothing to index.
            fsmOID at = e.object;
            uint32_t stored = 0;
            if (fsmIsValid(&at, &stored) != fsmOK || (stored != 0 && fomIsDeletedType(stored))) {
                progress = true;
                continue;
            }
            fomHandle h = fomClosedHandle(e.object);
            if (fimWrapper_fomOpenObj(&h, 1, 0) != fimSuccess) return 0;
            OpenIndexes indexes;
            bool deleted = false;
            fimIndexDesc *d = indexes.get(e.index, &deleted);
            const int r = d == nullptr ? 0 : deleted ? fimSuccess : recheck(d, &h, &e.object);
            fomCloseObj(&h, 0, nullptr);
            if (r == fimEnd) again.push_back(e);
            else if (r != fimSuccess) return 0;
            else progress = true;
        }
        left.swap(again);
    }
    if (!final) {
        t->deferred.swap(left);
        return fimSuccess;
    }
    for (const Deferred &e : left)
        fomErr(fomMsgIdxDuplicate, int(e.object.db), int(e.object.oc), int(e.object.page),
               int(e.object.slot));
    return fimSuccess;
}

// Checks one page read again from the table (or found updated in the
// cache), with the container's indexes loaded.
int processPage(fsmBC *b) {
    if (!qualifies(b, true)) return fimSuccess;
    fimSessionData *ws = fimGetWS();
    const uint16_t db = uint16_t(b->pOc->ocDisk.logicalDbId);
    const uint16_t oc = uint16_t(b->pOc->ocDisk.ocNum);
    const uint8_t before = ws->pageProcessing;
    ws->pageProcessing = 1;
    int r = loadScopes(db, oc) ? fimCheckPage(b, db, oc, 1) : 0;
    ws->pageProcessing = before;
    return r;
}

}  // namespace

extern "C" {

int fimProcessDirtyList(uint16_t db, uint16_t oc, int) {
    fimSessionData *ws = fimGetWS();
    if (ws == nullptr) return 0;
    const uint8_t before = ws->listProcessing;
    ws->listProcessing = 1;
    int result = fimSuccess;
    fimDirtyPage e{};
    for (int r = fimNextDirtyPage(db, oc, 1, &e); r == fimSuccess && result == fimSuccess;
         r = fimNextDirtyPage(db, oc, 0, &e)) {
        xfsmOc *pOc = fsmFindOcHash(e.database, e.container);
        bool reopened = false;
        if (pOc == nullptr || pOc->lockMode == 0) {
            // Closed since the page was written (an unversioned container
            // is closed before the commit): opened again for the check and
            // closed after it. A container that is gone is left.
            if (fimWrapper_fomOpenOC(uint32_t(e.database) | uint32_t(e.container) << 16, 2) !=
                fimSuccess)
                continue;
            pOc = fsmFindOcHash(e.database, e.container);
            reopened = true;
        }
        auto closeAgain = [&] {
            if (!reopened) return;
            if (fsmCloseOcForce(e.database, e.container, 0, nullptr) != fsmOK) result = 0;
            else fomCountOCClosed();
        };
        fsmBC *b = nullptr;
        const fsmResult got = fsmGetAnyValidPage(&b, e.page, fsmFetchRead, pOc);
        if (got == fsmRetry || (got == fsmOK && b == nullptr)) {
            fimRemoveDirtyPage(e.database, e.container, e.page);
            closeAgain();
            continue;
        }
        if (got != fsmOK) {
            result = 0;
            closeAgain();
            break;
        }
        result = processPage(b);
        fimRemoveDirtyPage(e.database, e.container, e.page);
        fsmUnpinBuf(b, 0);
        closeAgain();
    }
    fimRemoveAllDirtyPages(db, oc);
    ws->listProcessing = before;
    if (result == fimSuccess) result = retryDeferred(false);
    return result;
}

int fimProcessList(fcmSession *) {
    fimSessionData *ws = fimGetWS();
    if (ws == nullptr || ws->listProcessing || ws->inOpen || ws->indexMode != 2) return 1;
    if (fimDirtyPageCount() < fimDuePages) return 1;
    return fimProcessDirtyList(0, 0, 2) == fimSuccess ? 1 : 0;
}

/* ---- Containers ------------------------------------------------------------------------------------- */

int fimComBuffPgs(xfsmOc *pOc, int forScan) {
    fsmSessionData *sws = fsmGetWS();
    const uint16_t db = uint16_t(pOc->ocDisk.logicalDbId);
    const uint16_t oc = uint16_t(pOc->ocDisk.ocNum);
    const int mode = fimGetIndexMode();
    for (int kind : {int(fsmBufPage), int(fsmBufLarge)}) {
        fsmBC *anchor = fsmCacheRingAnchor(sws, kind);
        if (anchor == nullptr) continue;
        fsmBC *b = anchor;
        do {
            const bool ours =
                b->pOc == pOc || (b->pOc == nullptr && b->file != nullptr &&
                                  b->file == pOc->fileDesc && b->pgp != nullptr &&
                                  reinterpret_cast<const fsmPG *>(b->pgp)->physOcNum ==
                                      pOc->physOcNum);
            if (ours && b->pgp != nullptr && b->updated != 0 && !isIndexPage(b) &&
                (mode == 2 || changedInTransaction(b)) && fimAddDirtyPage(db, oc, b->lPage) == 0)
                return 0;
            b = fsmCacheRingNext(b);
        } while (b != anchor);
    }
    if (fimProcessDirtyList(db, oc, mode) != fimSuccess) return 0;
    if (forScan && mode != 2) pOc->dirty = 0;
    return fimSuccess;
}

int fimCommitContIndexes(xfsmOc *pOc) {
    const uint16_t db = uint16_t(pOc->ocDisk.logicalDbId);
    const uint16_t oc = uint16_t(pOc->ocDisk.ocNum);
    if (oc != kCatalogOC) {
        if (!loadScopes(db, oc)) return 0;
        if (fimAnyIndexRegistered(db, oc) && fimComBuffPgs(pOc, 0) != fimSuccess) return 0;
    }
    fimRemoveAllDirtyPages(db, oc);
    pOc->dirty = 0;
    return fimSuccess;
}

int fimUpdateIndexesofOC(xfsmOc *pOc) {
    const uint16_t db = uint16_t(pOc->ocDisk.logicalDbId);
    const uint16_t oc = uint16_t(pOc->ocDisk.ocNum);
    if (!pOc->dirty || oc == kCatalogOC) return fimSuccess;
    if (!loadScopes(db, oc)) return 0;
    if (!fimAnyIndexRegistered(db, oc)) return fimSuccess;
    return fimComBuffPgs(pOc, 1);
}

int fimCommitUpkeep(void) {
    fsmSessionData *sws = fsmGetWS();
    if (sws == nullptr || sws->curTran == nullptr) return fimSuccess;
    if (fimGetIndexMode() != 3 && sws->changed) {
        // Collected first: the upkeep opens and closes containers itself.
        std::vector<std::pair<uint16_t, uint16_t>> updated;
        for (xfsmOc *p = fsmGetNextOpenOc(nullptr); p != nullptr; p = fsmGetNextOpenOc(p))
            if (p->lockMode != 0 && p->openMode == fsmOcUpdate && p->dirty)
                updated.emplace_back(uint16_t(p->ocDisk.logicalDbId), uint16_t(p->ocDisk.ocNum));
        for (const auto &c : updated) {
            xfsmOc *p = fsmFindOcHash(c.first, c.second);
            if (p != nullptr && p->lockMode != 0 && fimCommitContIndexes(p) != fimSuccess) return 0;
        }
        // Pages written before their container was closed.
        if (fimDirtyPageCount() > 0 && fimProcessDirtyList(0, 0, fimGetIndexMode()) != fimSuccess)
            return 0;
    }
    // Objects whose key another object's entry still held after their
    // container's pass (two objects of different containers may trade
    // keys): every container is up to date now.
    if (retryDeferred(true) != fimSuccess) return 0;
    std::vector<std::pair<uint16_t, uint16_t>> deleted;
    for (xfsmOc *p = fsmGetNextDelOc(nullptr); p != nullptr; p = fsmGetNextDelOc(p))
        deleted.emplace_back(uint16_t(p->ocDisk.logicalDbId), uint16_t(p->ocDisk.ocNum));
    for (const auto &c : deleted)
        for (xfsmOc *p = fsmGetNextDelOc(nullptr); p != nullptr; p = fsmGetNextDelOc(p))
            if (p->ocDisk.logicalDbId == c.first && p->ocDisk.ocNum == c.second) {
                if (fimDelOcEntries(p) != fimSuccess) return 0;
                break;
            }
    return fimSuccess;
}

/* ---- Entries of deleted containers and databases ---------------------------------------------- */

int fimDelOcEntries(xfsmOc *pOc) {
    // Every deleted container is looked at, changed in this transaction or
    // not: its objects may have entries from earlier transactions.
    const uint16_t db = uint16_t(pOc->ocDisk.logicalDbId);
    const uint16_t oc = uint16_t(pOc->ocDisk.ocNum);
    if (oc == kCatalogOC) return fimSuccess;
    if (fimGetAllIndexesAtDBScope(db) != fimSuccess) return 0;
    if (fimGetAllIndexesAtFDScope() != fimSuccess) return 0;
    if (fimAnyGlobalIndexRegistered(db) &&
        (fimProcessGlobalIndexes(db, oc, fimScopeDB) != fimSuccess ||
         fimProcessGlobalIndexes(db, oc, fimScopeFD) != fimSuccess))
        return 0;
    pOc->dirty = 0;
    return fimSuccess;
}

int fimDelDbEntries(uint16_t db) {
    if (fimGetAllIndexesAtFDScope() != fimSuccess) return 0;
    if (!fimAnyGlobalIndexRegistered(kGlobalDB)) return fimSuccess;
    return fimProcessGlobalIndexes(db, 0, fimScopeFD);
}

int fimProcessGlobalIndexes(uint16_t db, uint16_t oc, int kind) {
    const uint16_t home = kind == fimScopeFD ? kGlobalDB : db;
    fomHandle owner{};
    if (fimWrapper_fomOpenContObj(home, kCatalogOC, &owner, 1) != fimSuccess) return 0;
    std::vector<fsmOID> indexes;
    fimIndexIter it{};
    fsmOID index{};
    uint32_t classType = 0;
    int r;
    while ((r = fimGetNextIndex(&owner, &it, &index, &classType, 0)) == fimSuccess)
        if (classType != 0) indexes.push_back(index);
    fomCloseObj(&owner, 0, nullptr);
    fomCloseCatOC(home, 1);
    if (r == 0) return 0;
    for (const fsmOID &id : indexes) {
        // A federation index whose description lay in a removed database
        // goes with that database.
        fomHandle ih = fomClosedHandle(id);
        if (oc == 0 && kind == fimScopeFD && descriptionIn(id, db)) {
            if (fomDeleteIndex(&ih) != fomSuccess) return 0;
            continue;
        }
        fimIndexDesc *d = nullptr;
        if (fimOpenIndex(&ih, fimModeMaintain, &d, 1) != fimSuccess) return 0;
        int result = fimSuccess;
        if (!(d->icb->flags & fimIcbDeleted)) result = dropEntriesOf(d, db, oc);
        fimCloseIndex(d);
        if (result != fimSuccess) return 0;
    }
    return fimSuccess;
}

}  // extern "C"
