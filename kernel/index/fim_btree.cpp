// Search, positioning, insertion, deletion and page split of one tree.
#include "index/fim_btree.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "index/fim_cmp.h"
#include "index/fim_key.h"
#include "index/fim_open.h"
#include "index/fim_page.h"
#include "index/fim_session.h"
#include "objects/fom_err.h"
#include "storage/cache/fsm_cache.h"
#include "storage/base/fsm_err.h"
#include "storage/format/fsm_ocrec.h"
#include "storage/base/fsm_session.h"

namespace {

const fimIShape *shapeOf(const fimIndexDesc *d) { return d->icb->shape; }

bool isCatalog(const fimIndexDesc *d) { return (d->icb->flags & fimIcbCatalog) != 0; }

// A user index whose identifier tree is open beside it.
bool hasOidTree(const fimIndexDesc *d) {
    return !isCatalog(d) && !shapeOf(d)->oidTree && d->oidDesc != nullptr;
}

uint32_t pageNo(const fsmBC *b) { return fimPgGet32(b->pgp, fimPgNumber); }
int levelOf(const fsmBC *b) { return fimPgLevelOf(b->pgp); }
int countOf(const fsmBC *b) { return fimPgGet16(b->pgp, fimPgCount); }
int freeBytesOf(const fsmBC *b) { return fimPgGet16(b->pgp, fimPgFreeBytes); }
int freeAreaOf(const fsmBC *b) { return fimPgGet16(b->pgp, fimPgFreeArea); }
uint32_t nextOf(const fsmBC *b) { return fimPgGet32(b->pgp, fimPgNext); }
uint32_t prevOf(const fsmBC *b) { return fimPgGet32(b->pgp, fimPgPrev); }
int machOf(const fsmBC *b) { return fimPgMach(b->pgp); }

int lenAt(const fimIndexDesc *d, int level) {
    return level == 0 ? shapeOf(d)->leafLen : shapeOf(d)->interiorLen;
}

// Leaf: entry `pos`; interior: the leftmost child slot (0) or entry `pos`.
uint8_t *entryAt(const fimIndexDesc *d, const fsmBC *b, int pos) {
    if (levelOf(b) == 0) return b->pgp + fimPgHeaderSize + pos * shapeOf(d)->leafLen;
    if (pos == 0) return b->pgp + fimPgHeaderSize;
    return b->pgp + fimPgFirstInterior + (pos - 1) * shapeOf(d)->interiorLen;
}

uint32_t childAt(const fimIndexDesc *d, const fsmBC *b, int pos) {
    const uint8_t *at = pos == 0 ? b->pgp + fimPgHeaderSize
                                 : entryAt(d, b, pos) + shapeOf(d)->interiorLen - fimChildSize;
    return fimPageU32(b->pgp, at);
}

void unpin(fsmBC *&b) {
    if (b != nullptr) fimPgUnpin(b);
    b = nullptr;
}

// A page whose chain links or interior entries changed: its reserved flag
// 37 described it as it was (fim_pgfmt.h).
void clearReserved37(fsmBC *b) { b->pgp[fimPgReserved37] = 0; }

// Entries that left the page leave zeros behind them (fim_pgfmt.h): the
// `bytes` after the free-area offset are cleared.
void clearVacated(fsmBC *b, int bytes) { memset(b->pgp + freeAreaOf(b), 0, size_t(bytes)); }

// Converts the current leaf entry into the descriptor's entry copy.
bool convertCurrent(fimIndexDesc *d) {
    d->entryValid = 0;
    if (d->curPage == nullptr || levelOf(d->curPage) != 0) return false;
    const int pos = int(d->path[0].position);
    if (pos >= countOf(d->curPage)) return false;
    if (fimConvertIndexObj(d, entryAt(d, d->curPage, pos), d->entry, machOf(d->curPage),
                           fsmLocalMachType, 0) == nullptr)
        return false;
    d->entryValid = 1;
    return true;
}

void recordLevel(fimIndexDesc *d, const fsmBC *b, uint32_t pos) {
    fimPathLevel &l = d->path[levelOf(b)];
    l.page = pageNo(b);
    l.position = pos;
    l.updCount = fimPgUpdCounter(b->pgp);
    l.reserved = b->pgp[fimPgReserved37];
}

// A page read for a search or change, checked before it is used.
fsmBC *readPage(fimIndexDesc *d, uint32_t page, int mode) {
    if (!FSM_CHECK(page != 0)) return nullptr;
    fsmBC *b = fimGetPage(d, page, mode);
    if (b == nullptr) return nullptr;
    if (!fimPgSane(shapeOf(d), b)) {
        fimPgUnpin(b);
        return nullptr;
    }
    return b;
}

// Takes the descriptor's pin on a page read for read up to update.
bool upgrade(fimIndexDesc *d, fsmBC *&b) { return fimUpgradePage(d, &b) != 0; }

/* ---- Building a leaf entry ---------------------------------------------------------- */

void putString(uint8_t *dst, size_t room, const char *s) {
    const size_t n = s != nullptr ? strnlen(s, room) : 0;
    memcpy(dst, s, n);
    memset(dst + n, 0, room - n);
}

/* ---- String holders of entries ------------------------------------------------------ */

// The holder reference of prefix-form key field `f` in an entry of machine
// type `type` (leaf or interior: the key fields lie alike), local.
fimHolderRef holderOf(const fimKeyField &f, const uint8_t *entry, int type) {
    fimHolderRef ref{0, 0};
    fimConvertSoid(entry + f.entryOffset + f.width - fimHolderRefSize, &ref, type,
                   fsmLocalMachType);
    return ref;
}

// Deletes the holder objects an entry owns (prefix-form strings longer
// than their prefix). False when one could not be deleted.
bool dropHolders(const fimIndexDesc *d, const uint8_t *entry, int type) {
    const fimIShape *s = shapeOf(d);
    if (s->oidTree || isCatalog(d)) return true;
    bool ok = true;
    for (int i = 0; i < s->nFields - 2; i++) {
        const fimKeyField &f = s->fields[i];
        if (!fimIsPrefixString(f.code)) continue;
        const fimHolderRef ref = holderOf(f, entry, type);
        if (ref.page == 0) continue;
        if (fimDeleteVString(s->database, s->container, ref) != fimSuccess) ok = false;
    }
    return ok;
}

// A separator copied from a leaf entry (local format) gets holders of its
// own: each long string is read back whole and put into a new holder, so
// that deleting either entry leaves the other's string.
bool ownSeparator(const fimIndexDesc *d, uint8_t *sep) {
    const fimIShape *s = shapeOf(d);
    if (s->oidTree || isCatalog(d)) return true;
    for (int i = 0; i < s->nFields - 2; i++) {
        const fimKeyField &f = s->fields[i];
        if (!fimIsPrefixString(f.code)) continue;
        uint8_t *at = sep + f.entryOffset + f.width - fimHolderRefSize;
        const fimHolderRef ref = holderOf(f, sep, fsmLocalMachType);
        if (ref.page == 0) continue;
        char *whole = fimRetrieveString(s->database, s->container, ref, f.code);
        if (whole == nullptr) return false;
        const fimHolderRef own = fimCreateVString(whole);
        free(whole);
        if (own.page == 0 && own.slot == 0) return false;
        memcpy(at, &own, sizeof own);
    }
    return true;
}

// The leaf entry of the search key, in the machine type of `page`.
bool makeLeafEntry(fimIndexDesc *d, const fsmBC *page, uint8_t *out) {
    const fimIShape *s = shapeOf(d);
    const fimSearchKey *k = &d->key;
    const int type = machOf(page);
    memset(out, 0, s->leafLen);
    auto put = [&](const fimKeyField *f) -> bool {
        uint8_t *dst = out + f->entryOffset;
        const char *str = static_cast<const char *>(f->searchValue);
        if (fimIsPrefixString(f->code)) {
            const size_t room = f->width - fimHolderRefSize;
            putString(dst, room, str);
            if (str == nullptr || strlen(str) <= room) return true;
            // A longer string lies whole in a holder object of its own, named
            // in the last bytes in the page's machine type.
            const fimHolderRef ref = fimCreateVString(str);
            if (ref.page == 0 && ref.slot == 0) return false;
            return fimConvertSoid(&ref, dst + room, fsmLocalMachType, type) != 0;
        }
        if (fimIsFixedString(f->code) || f->code == fimKeyChar1 || f->code == fimKeyChar2) {
            putString(dst, f->width, str);
            return true;
        }
        if (f->searchValue == nullptr) return true;
        return fimConvertField(f->searchValue, dst, f->code, f->width, fsmLocalMachType, type, 1);
    };
    for (int i = 0; i < k->inUse && i < k->nFields; i++)
        if (!put(&k->fields[i])) {
            dropHolders(d, out, type);
            return false;
        }
    if (!s->oidTree && !isCatalog(d)) {
        const int oidField = s->nFields - 2;
        if (k->inUse <= oidField && !put(&k->fields[oidField])) return false;
        const fimKeyField &cls = s->fields[s->nFields - 1];
        uint32_t classType = k->classType;
        if (!fimConvertField(&classType, out + cls.entryOffset, fimKeyClass, 4, fsmLocalMachType,
                             type, 1))
            return false;
    }
    return true;
}

/* ---- Identifier tree ------------------------------------------------------------------ */

// Saves and restores what an identifier-tree descriptor holds around a use
// of it for another purpose.
struct OidState {
    fsmBC *curPage, *parentPage;
    uint8_t *curEntry;
    fimPathLevel path[fimMaxLevels];
    fimSearchKey key;
    bool saved = false;
};

void saveOid(fimIndexDesc *o, OidState *st) {
    st->curPage = o->curPage;
    st->parentPage = o->parentPage;
    st->curEntry = o->curEntry;
    memcpy(st->path, o->path, sizeof st->path);
    st->saved = fimSaveSrchKey(o, &st->key) != 0;
    o->curPage = o->parentPage = nullptr;
}

void restoreOid(fimIndexDesc *o, OidState *st) {
    fimUnpinDesc(o);
    o->curPage = st->curPage;
    o->parentPage = st->parentPage;
    o->curEntry = st->curEntry;
    memcpy(o->path, st->path, sizeof st->path);
    if (st->saved) fimDoRestoreSrchKey(o, &st->key);
}

// Points the identifier-tree entries of the given leaf entries (in the
// machine type of `page`) at page `target`.
bool updateLPages(fimIndexDesc *d, const fsmBC *page, int first, int n, uint32_t target) {
    if (!hasOidTree(d) || n <= 0) return true;
    fimIndexDesc *o = d->oidDesc;
    const fimIShape *s = shapeOf(d);
    const fimKeyField &oidField = s->fields[s->nFields - 2];
    OidState st;
    saveOid(o, &st);
    bool ok = true;
    for (int i = first; i < first + n && ok; i++) {
        fsmOID oid;
        ok = fimConvertoid(entryAt(d, page, i) + oidField.entryOffset, &oid, machOf(page),
                           fsmLocalMachType) != 0;
        if (!ok) break;
        fimSetSrchKey2nd(o, &oid, 0);
        const int r = fimSrchBTree(o, 0);
        if (r != fimSuccess) {
            fimUnpinDesc(o);
            if (r != 0) fomErr(fomMsgIdxNonLeafUpdate2);
            ok = false;
            break;
        }
        ok = upgrade(o, o->curPage);
        if (ok) {
            uint8_t *e = entryAt(o, o->curPage, int(o->path[0].position));
            fimSetPageU32(o->curPage->pgp, e + fimOidEntryLeafPage, target);
        }
        fimUnpinDesc(o);
    }
    restoreOid(o, &st);
    return ok;
}

/* ---- Descriptors after a split ------------------------------------------------------- */

// Where position `pos` at `level` lands after a page kept `leftCount`
// entries (leaf) or children (interior): on the left page or, shifted, on
// the right page.
bool movesRight(int level, uint32_t pos, uint32_t leftCount) {
    return level == 0 ? pos > leftCount : pos >= leftCount;
}

void moveDesc(fimIndexDesc *x, bool self, int level, fsmBC *leftB, fsmBC *rightB,
              uint32_t leftCount, uint32_t root) {
    fimPathLevel &l = x->path[level];
    const bool right = movesRight(level, l.position, leftCount);
    fsmBC *to = right ? rightB : leftB;
    if (right) l.position -= leftCount;
    const uint32_t from = l.page;
    l.page = pageNo(to);
    if (root != 0 && level + 1 < fimMaxLevels) {
        x->path[level + 1].page = root;
        x->path[level + 1].position = right ? 1 : 0;
    }
    if (level == 0) {
        const bool held = x->curPage != nullptr;
        if (held && !self && pageNo(x->curPage) != l.page) {
            fsmBC *old = x->curPage;
            fimPgpin(to);
            x->curPage = to;
            if (pageNo(old) == from || root != 0) fimPgUnpin(old);
        }
        if (held) x->curEntry = entryAt(x, to, int(l.position));
    }
}

}  // namespace

extern "C" {

/* ---- Search and positioning ------------------------------------------------------ */

int fimSrchBTpage(fimIndexDesc *d) {
    fsmBC *b = d->curPage;
    const int level = levelOf(b);
    // A leaf searches entries 0 to n - 1; an interior page entries 1 to
    // n - 1, position 0 being its leftmost child, which has no key.
    int low = level == 0 ? 0 : 1;
    int high = countOf(b);
    // Invariant: the entries before `low` are less than the key, the
    // entries from `high` on greater. The tree keeps its full keys unique,
    // so at most one entry of a page compares equal.
    while (low < high) {
        const int mid = low + (high - low) / 2;
        const int r = fimStartCompare(d, b, entryAt(d, b, mid));
        if (r == fimEqual) {
            recordLevel(d, b, uint32_t(mid));
            d->curEntry = entryAt(d, b, mid);
            return fimSuccess;
        }
        if (r == fimLess) high = mid;
        else if (r == fimGreater) low = mid + 1;
        else return 0;
    }
    // `low` is the first entry greater than the key: where a leaf would
    // insert it; on an interior page the child before it leads to it.
    const int pos = level == 0 ? low : low - 1;
    recordLevel(d, b, uint32_t(pos));
    d->curEntry = entryAt(d, b, pos);
    return fimPositionSet;
}

uint32_t fimGetPgFromIObj(fimIndexDesc *d) {
    return childAt(d, d->curPage, int(d->path[levelOf(d->curPage)].position));
}

int fimSrchBTree(fimIndexDesc *d, int) {
    if (!fimCheckOpen(d)) return 0;
    fimSessionData *ws = fimGetWS();
    const fimIShape *s = shapeOf(d);
    ws->stats.lookups++;
    fimUnpinDesc(d);
    memset(d->path, 0, sizeof d->path);
    d->entryValid = 0;
    d->curEntry = nullptr;
    ws->treeContainer = fsmOID{s->database, s->container, 0, 0};

    fsmBC *parent = nullptr;
    uint32_t page = s->root;
    int expected = -1;
    for (;;) {
        fsmBC *b = readPage(d, page, fimPgRead);
        if (b != nullptr && expected >= 0 && !FSM_CHECK(levelOf(b) == expected)) unpin(b);
        if (b == nullptr) {
            unpin(parent);
            return 0;
        }
        d->curPage = b;
        const int r = fimSrchBTpage(d);
        if (r == 0) {
            unpin(parent);
            unpin(d->curPage);
            return 0;
        }
        if (levelOf(b) == 0) {
            d->parentPage = parent;
            if (r == fimSuccess) convertCurrent(d);
            return r;
        }
        // Two pins at most: the page just searched and its parent.
        expected = levelOf(b) - 1;
        page = fimGetPgFromIObj(d);
        unpin(parent);
        parent = b;
        d->curPage = nullptr;
    }
}

int fimSrchIndex(fimIndexDesc *d, int mode) { return fimSrchBTree(d, mode); }

void fimUnpinDesc(fimIndexDesc *d) {
    if (d == nullptr) return;
    unpin(d->parentPage);
    unpin(d->curPage);
}

int fimLinSrchBTree(fimIndexDesc *d, int) {
    if (!fimCheckOpen(d)) return 0;
    fimUnpinDesc(d);
    memset(d->path, 0, sizeof d->path);
    d->entryValid = 0;
    uint32_t page = shapeOf(d)->root;
    for (;;) {
        fsmBC *b = readPage(d, page, fimPgRead);
        if (b == nullptr) return 0;
        recordLevel(d, b, 0);
        if (levelOf(b) == 0) {
            d->curPage = b;
            d->curEntry = entryAt(d, b, 0);
            if (countOf(b) == 0) return fimPositionSet;
            return convertCurrent(d) ? fimSuccess : (unpin(d->curPage), 0);
        }
        page = childAt(d, b, 0);
        fimPgUnpin(b);
    }
}

int fimNextIObj(fimIndexDesc *d) {
    if (!fimCheckOpen(d)) return 0;
    if (!FSM_CHECK(d->curPage != nullptr)) return 0;
    d->entryValid = 0;
    uint32_t pos = d->path[0].position + 1;
    fsmBC *b = d->curPage;
    while (pos >= uint32_t(countOf(b))) {
        const uint32_t next = nextOf(b);
        if (next == 0) {
            d->path[0].position = uint32_t(countOf(b));
            d->curEntry = b->pgp + freeAreaOf(b);
            return fimPositionSet;
        }
        fsmBC *nb = readPage(d, next, fimPgRead);
        if (nb == nullptr) return 0;
        if (b != d->curPage) fimPgUnpin(b);  // an empty page passed over
        b = nb;
        pos = 0;
        if (!FSM_CHECK(levelOf(b) == 0)) {
            fimPgUnpin(b);
            return 0;
        }
    }
    d->curPage = b;
    recordLevel(d, b, pos);
    d->curEntry = entryAt(d, b, int(pos));
    return convertCurrent(d) ? fimSuccess : 0;
}

int fimStepIObj(fimIndexDesc *d) {
    fsmBC *before = d->curPage;
    const int r = fimNextIObj(d);
    if (r == 0) {
        fimUnpinDesc(d);
        return 0;
    }
    if (d->curPage != before && before != nullptr) fimPgUnpin(before);
    return r;
}

int fimSetSrchKey2nd(fimIndexDesc *o, const fsmOID *oid, uint32_t leafPage) {
    if (o == nullptr || o->icb == nullptr) return fomErr(fomMsgIdxNotOpen), 0;
    if (o->key.fields == nullptr && fimSetSrchKey(o, &o->key, nullptr) != fimSuccess) return 0;
    o->key.positioning = 1;
    o->key.inUse = 1;
    if (oid != nullptr && (oid->db | oid->oc | oid->page | oid->slot) != 0)
        fimSetKeyData(o, 0, fimOpEQ, oid);
    if (leafPage != 0) {
        fimSetKeyData(o, 1, fimOpEQ, &leafPage);
        o->key.inUse = 2;
    } else {
        fimSetKeyData(o, 1, fimOpEQ, nullptr);
    }
    return fimSuccess;
}

int fimSrch1stBTPage(fimIndexDesc *d, uint32_t pageNumber) {
    fsmBC *b = readPage(d, pageNumber, fimPgUpdate);
    if (b == nullptr) return 0;
    const int n = countOf(b);
    if (levelOf(b) != 0 || n == 0) {
        fimPgUnpin(b);
        return 0;
    }
    const fimIShape *s = shapeOf(d);
    const fimKeyField &oidField = s->fields[s->nFields - 2];
    const void *want = d->oidDesc->key.fields[0].searchValue;
    int found = n == 1 ? 0 : -1;
    for (int i = 0; found < 0 && i < n; i++) {
        uint8_t oid[8];
        if (!fimConvertoid(entryAt(d, b, i) + oidField.entryOffset, oid, machOf(b),
                           fsmLocalMachType))
            break;
        if (want != nullptr && fimCmpLongOid(want, oid) == fimEqual) found = i;
    }
    if (found < 0) {
        fimPgUnpin(b);
        return 0;
    }
    fimUnpinDesc(d);
    d->curPage = b;
    recordLevel(d, b, uint32_t(found));
    d->curEntry = entryAt(d, b, found);
    convertCurrent(d);
    return fimSuccess;
}

int fimLocateObject(fimIndexDesc *d) {
    if (!fimCheckOpen(d) || d->oidDesc == nullptr) return 0;
    fimIndexDesc *o = d->oidDesc;
    const int r = fimSrchBTree(o, 0);
    unpin(o->parentPage);
    if (r == 0) return 0;
    if (r != fimSuccess) {
        unpin(o->curPage);
        return fimPositionSet;
    }
    const uint32_t leaf = fimGetUint32(o->entry + fimOidEntryLeafPage);
    if (fimSrch1stBTPage(d, leaf) != fimSuccess) {
        fomErr(fomMsgIdxNoUserEntry, int(leaf));
        unpin(o->curPage);
        return 0;
    }
    return fimSuccess;
}

int fimDbOcSrchBTree(fimIndexDesc *o) {
    if (!fimCheckOpen(o)) return 0;
    fimKeyField &f = o->key.fields[0];
    const fimCmpFunc saved = f.cmp;
    const uint8_t inUse = o->key.inUse;
    f.cmp = fimCmpDBOCOid;
    f.op = fimOpEQ;
    o->key.inUse = 1;
    int r = fimLinSrchBTree(o, 0);
    while (r == fimSuccess) {
        const int c = fimSrchCompare(o, o->curPage, o->curEntry);
        if (c == 0 || c == fimScanMatch || c == fimScanPast) {
            r = c == 0 ? 0 : c == fimScanMatch ? fimSuccess : fimEnd;
            break;
        }
        fsmBC *before = o->curPage;
        r = fimNextIObj(o);
        if (o->curPage != before) fimPgUnpin(before);
    }
    if (r == fimPositionSet || r == 0) unpin(o->curPage);
    f.cmp = saved;
    o->key.inUse = inUse;
    return r;
}

fsmOID fimGetObjID(const fimIndexDesc *d) { return fimGetOID(d); }

/* ---- Creating a tree ------------------------------------------------------------------- */

int fimCreateBTree(fimIndexDesc *d, int oidTree) {
    if (!fimCheckOpen(d)) return 0;
    fsmBC *b = fimGetNewPg(d);
    if (b == nullptr) return 0;
    const uint32_t page = pageNo(b);
    fimPgUnpin(b);
    fimIShape *s = d->icb->shape;
    if (oidTree) s->oidRoot = page;
    else s->root = page;
    return fimSuccess;
}

/* ---- Descriptor copies and moves ----------------------------------------------------- */

fimIndexDesc *fimCopyIndexDesc(fimIndexDesc *d) {
    fimIndexDesc *c = static_cast<fimIndexDesc *>(calloc(1, sizeof(fimIndexDesc)));
    if (c == nullptr) return fomErr(fomMsgIdxNoMemory), nullptr;
    c->icb = d->icb;
    c->pOc = d->pOc;
    memcpy(c->path, d->path, sizeof c->path);
    c->next = d->icb->firstDesc;
    if (c->next != nullptr) c->next->prev = c;
    d->icb->firstDesc = c;
    return c;
}

void fimFreeIndexDesc(fimIndexDesc *c) {
    if (c == nullptr) return;
    fimICB *icb = c->icb;
    if (c->prev != nullptr) c->prev->next = c->next;
    else if (icb->firstDesc == c) icb->firstDesc = c->next;
    if (c->next != nullptr) c->next->prev = c->prev;
    free(c);
}

void fimFixIDescs(fimICB *icb, fimIndexDesc *d, uint32_t left, uint32_t right, uint32_t root,
                  int level, uint32_t leftCount) {
    // Buffers of the two pages are found through the splitting descriptor's
    // own pins (see splitInto); this entry point serves descriptors that
    // hold no pins.
    for (fimIndexDesc *x = icb->firstDesc; x != nullptr; x = x->next) {
        if (x != d && level != 0) continue;
        fimPathLevel &l = x->path[level];
        if (l.page != (root != 0 ? root : left)) continue;
        const bool r = movesRight(level, l.position, leftCount);
        if (r) l.position -= leftCount;
        l.page = r ? right : left;
        if (root != 0 && level + 1 < fimMaxLevels) x->path[level + 1] = {root, r ? 1u : 0u, 0, 0};
    }
}

void fimPrintBTreeEntries(fimIndexDesc *d) {
    if (!fimCheckOpen(d)) return;
    int r = fimLinSrchBTree(d, 0);
    int n = 0;
    while (r == fimSuccess) {
        const fsmOID oid = fimGetOID(d);
        printf("ObjNum : %d \t OBJOID : %d-%d-%d-%d\n", n++, oid.db, oid.oc, oid.page, oid.slot);
        fsmBC *before = d->curPage;
        r = fimNextIObj(d);
        if (d->curPage != before) fimPgUnpin(before);
    }
    if (r == 0) printf("Something wrong!!! \n");
    fimUnpinDesc(d);
}

}  // extern "C"

/* ---- Splits --------------------------------------------------------------------------- */

namespace {

int splitPoint(const fimIndexDesc *d, int n) {
    if (isCatalog(d) && n > 3) return n - 3;
    return n / 2;
}

// Moves the upper part of `page` (from split point k) into `right`; with
// `left` (root growth) the lower part goes there. Fills the separator
// (local format, interior length, child not set) and *leftCount.
bool pageSplit(fimIndexDesc *d, fsmBC *page, fsmBC *left, fsmBC *right, uint8_t *sep,
               uint32_t *leftCount) {
    const int level = levelOf(page);
    const int n = countOf(page);
    const int k = splitPoint(d, n);
    const int L = lenAt(d, level);
    fimClearReserved(page);
    fimClearReserved(right);
    if (left != nullptr) fimClearReserved(left);
    const int machType = machOf(page);
    int movedBytes, movedEntries;
    if (level == 0) {
        uint8_t *from = entryAt(d, page, k);
        movedBytes = (n - k) * L;
        memcpy(right->pgp + fimPgHeaderSize, from, movedBytes);
        movedEntries = n - k;
        fimUpdBTreePgHdr(right, fimHdrAdded, movedBytes, movedEntries);
        if (!updateLPages(d, right, 0, n - k, pageNo(right))) return false;
        if (!fimConvertIndexObj(d, right->pgp + fimPgHeaderSize, sep, machType, fsmLocalMachType,
                                0) ||
            !ownSeparator(d, sep))
            return false;
    } else {
        uint8_t *ek = entryAt(d, page, k);
        if (!fimConvertIndexObj(d, ek, sep, machType, fsmLocalMachType, 1)) return false;
        memcpy(right->pgp + fimPgHeaderSize, ek + L - fimChildSize, fimChildSize);
        const int rest = (n - 1 - k) * L;
        memcpy(right->pgp + fimPgFirstInterior, ek + L, rest);
        movedEntries = n - k;
        fimUpdBTreePgHdr(right, fimHdrAdded, fimChildSize + rest, movedEntries);
        movedBytes = L + rest;  // entry k leaves with its key
    }
    *leftCount = uint32_t(k);
    if (left != nullptr) {
        const int keep = level == 0 ? k * L : fimChildSize + (k - 1) * L;
        memcpy(left->pgp + fimPgHeaderSize, page->pgp + fimPgHeaderSize, keep);
        fimUpdBTreePgHdr(left, fimHdrAdded, keep, k);
        if (level == 0 && !updateLPages(d, left, 0, k, pageNo(left))) return false;
        return true;
    }
    fimUpdBTreePgHdr(page, fimHdrRemoved, movedBytes, movedEntries);
    clearVacated(page, int(fsmGetWS()->pageSize) - freeAreaOf(page));
    return true;
}

bool insertSeparator(fimIndexDesc *d, int level, const uint8_t *sep, uint32_t child);

// Gives the splitting descriptor and, at the leaf level, the others their
// place after `page` split into `leftB` and `rightB` (root: the grown root's
// number, the page then being neither). The splitting descriptor's pin
// moves with it; `held` is the buffer it held.
void fixDescs(fimIndexDesc *d, int level, fsmBC *leftB, fsmBC *rightB, uint32_t oldPage,
              uint32_t leftCount, uint32_t root) {
    for (fimIndexDesc *x = d->icb->firstDesc; x != nullptr; x = x->next) {
        if (x != d && level != 0) continue;
        if (x->path[level].page != oldPage) continue;
        if (x != d && x->curPage == nullptr) {
            fimPathLevel &l = x->path[level];
            const bool r = movesRight(level, l.position, leftCount);
            if (r) l.position -= leftCount;
            l.page = pageNo(r ? rightB : leftB);
            if (root != 0 && level + 1 < fimMaxLevels)
                x->path[level + 1] = {root, r ? 1u : 0u, 0, 0};
            continue;
        }
        moveDesc(x, x == d, level, leftB, rightB, leftCount, root);
    }
}

// Gives back the pages a root growth allocated before it failed; false, the
// growth's result whatever the deletions give. A page that cannot be freed
// was signalled by the storage manager and stays allocated in this
// transaction only, like the rest of the failed growth (see splitPage).
bool abandonGrowth(fsmBC *left, fsmBC *right) {
    if (left != nullptr) fimDeletePg(left);
    if (right != nullptr) fimDeletePg(right);
    return false;
}

// Splits `*page` (pinned once by the caller, for update) at `level`, which
// is not the root. On return *page is the half where the descriptor's
// position lies, pinned once for the caller.
bool splitPage(fimIndexDesc *d, int level, fsmBC **page) {
    fsmBC *P = *page;
    fsmBC *N = fimGetNewPg(d);
    if (N == nullptr) return false;
    fimInitBTreePage(N, level, machOf(P));
    const uint32_t oldNext = nextOf(P);
    fimPgSet32(N->pgp, fimPgNext, oldNext);
    fimPgSet32(N->pgp, fimPgPrev, pageNo(P));
    fimPgSet32(P->pgp, fimPgNext, pageNo(N));
    if (oldNext != 0) {
        fsmBC *nb = readPage(d, oldNext, fimPgUpdate);
        if (nb == nullptr) {
            fimPgUnpin(N);
            return false;
        }
        fimPgSet32(nb->pgp, fimPgPrev, pageNo(N));
        clearReserved37(nb);
        fimPgUnpin(nb);
    }
    std::vector<uint8_t> sep(shapeOf(d)->interiorLen + shapeOf(d)->leafLen);
    uint32_t leftCount = 0;
    if (!pageSplit(d, P, nullptr, N, sep.data(), &leftCount)) {
        fimPgUnpin(N);
        return false;
    }
    // The entries are split between the two pages now, and the parent does
    // not name the new one yet. A failure from here on (the parent finding
    // no room and failing to split in turn, a page that cannot be read or
    // allocated) returns with the tree half split, and nothing here puts
    // the entries back: every page changed was read for update or
    // allocated through the storage manager's cache, so each is a shadow
    // copy of this transaction (fim_page.h). The failure is signalled and
    // the caller's operation fails; the transaction's abort then restores
    // the tree as last committed.
    const uint32_t parentPos = d->path[level + 1].position;
    const bool right = movesRight(level, d->path[level].position, leftCount);
    fixDescs(d, level, P, N, pageNo(P), leftCount, 0);
    // The descriptor keeps one pin, on the half it is on now.
    fsmBC *mine = right ? N : P;
    fimPgUnpin(right ? P : N);
    *page = mine;
    // The separator goes after the parent's position of the split page.
    d->path[level + 1].position = parentPos;
    if (!insertSeparator(d, level + 1, sep.data(), pageNo(N))) return false;
    if (right) d->path[level + 1].position++;
    return true;
}

// Grows the tree at the root `*page` (pinned once by the caller, for
// update); on return *page is the new page of `level` where the descriptor's
// position lies, pinned once for the caller, and the root is one level
// higher with one entry.
bool growRoot(fimIndexDesc *d, int level, fsmBC **page) {
    fsmBC *R = *page;
    const int machType = machOf(R);
    fsmBC *L = fimGetNewPg(d);
    if (L == nullptr) return false;
    fsmBC *Rt = fimGetNewPg(d);
    if (Rt == nullptr) return abandonGrowth(L, nullptr);
    fimInitBTreePage(L, level, machType);
    fimInitBTreePage(Rt, level, machType);
    const uint32_t rootNo = pageNo(R), lNo = pageNo(L), rNo = pageNo(Rt);
    const uint32_t oldNext = nextOf(R);
    fimPgSet32(Rt->pgp, fimPgNext, oldNext);
    fimPgSet32(Rt->pgp, fimPgPrev, lNo);
    fimPgSet32(L->pgp, fimPgNext, rNo);
    fimPgSet32(L->pgp, fimPgPrev, rootNo);
    if (oldNext != 0) {
        fsmBC *nb = readPage(d, oldNext, fimPgUpdate);
        if (nb == nullptr) return abandonGrowth(L, Rt);
        fimPgSet32(nb->pgp, fimPgPrev, rNo);
        clearReserved37(nb);
        fimPgUnpin(nb);
    }
    std::vector<uint8_t> sep(shapeOf(d)->interiorLen + shapeOf(d)->leafLen);
    uint32_t leftCount = 0;
    if (!pageSplit(d, R, L, Rt, sep.data(), &leftCount)) return abandonGrowth(L, Rt);
    // The root keeps its page number, one level higher. From here a failure
    // leaves the tree half grown, undone only by the transaction's abort,
    // as after a split (splitPage).
    fimInitBTreePage(R, level + 1, machType);
    fimPgSet32(R->pgp, fimPgNext, lNo);
    fimPgSet32(R->pgp, fimPgPrev, 0);
    fimSetPageU32(R->pgp, R->pgp + fimPgHeaderSize, lNo);
    fimUpdBTreePgHdr(R, fimHdrAdded, fimChildSize, 1);
    const bool right = movesRight(level, d->path[level].position, leftCount);
    fixDescs(d, level, L, Rt, rootNo, leftCount, rootNo);
    // The separator (child Rt) becomes entry 1 of the root.
    const int IL = shapeOf(d)->interiorLen;
    uint8_t *e1 = R->pgp + fimPgFirstInterior;
    if (!fimConvertIndexObj(d, sep.data(), e1, fsmLocalMachType, machType, 1)) return false;
    fimSetPageU32(R->pgp, e1 + IL - fimChildSize, rNo);
    fimUpdBTreePgHdr(R, fimHdrAdded, IL, 1);
    d->path[level + 1] = {rootNo, right ? 1u : 0u, fimPgUpdCounter(R->pgp), 0};
    fimPgUnpin(R);
    fsmBC *mine = right ? Rt : L;
    fimPgUnpin(right ? L : Rt);
    *page = mine;
    return true;
}

// Makes room for one entry on `*page` at `level` by a split or by growing
// the root.
bool makeRoom(fimIndexDesc *d, int level, fsmBC **page) {
    if (pageNo(*page) == shapeOf(d)->root) return growRoot(d, level, page);
    return splitPage(d, level, page);
}

// Inserts the separator (local format; its child set here) into the page
// at `level` named by the descriptor's path, after its position.
bool insertSeparator(fimIndexDesc *d, int level, const uint8_t *sep, uint32_t child) {
    if (!FSM_CHECK(level < fimMaxLevels && d->path[level].page != 0)) return false;
    fsmBC *P = readPage(d, d->path[level].page, fimPgUpdate);
    if (P == nullptr) return false;
    const int IL = shapeOf(d)->interiorLen;
    if (freeBytesOf(P) < IL) {
        clearReserved37(P);
        if (!makeRoom(d, level, &P)) {
            fimPgUnpin(P);
            return false;
        }
    }
    const int pos = int(d->path[level].position) + 1;
    uint8_t *at = entryAt(d, P, pos);
    uint8_t *end = P->pgp + freeAreaOf(P);
    fimBackMove(at, at + IL, size_t(end - at));
    bool ok = fimConvertIndexObj(d, sep, at, fsmLocalMachType, machOf(P), 1) != nullptr;
    if (ok) {
        fimSetPageU32(P->pgp, at + IL - fimChildSize, child);
        fimUpdBTreePgHdr(P, fimHdrAdded, IL, 1);
    } else {
        memmove(at, at + IL, size_t(end - at));
    }
    fimPgUnpin(P);
    return ok;
}

// Whether inserting into the leaf of the descent path would have to grow
// the tree past fimMaxLevels levels.
bool wouldOverflow(fimIndexDesc *d, fsmBC *leaf) {
    if (freeBytesOf(leaf) >= shapeOf(d)->leafLen) return false;
    if (pageNo(leaf) == shapeOf(d)->root) return levelOf(leaf) + 1 >= fimMaxLevels;
    for (int level = 1; level < fimMaxLevels; level++) {
        fsmBC *b = readPage(d, d->path[level].page, fimPgRead);
        if (b == nullptr) return false;  // the split itself will report it
        const bool full = freeBytesOf(b) < shapeOf(d)->interiorLen;
        const bool root = pageNo(b) == shapeOf(d)->root;
        fimPgUnpin(b);
        if (!full) return false;
        if (root) return level + 1 >= fimMaxLevels;
    }
    return true;
}

}  // namespace

extern "C" {

int fimNewIObj(fimIndexDesc *d) {
    if (!fimCheckOpen(d)) return 0;
    const int found = fimSrchBTree(d, 0);
    if (found == 0) return 0;
    if (found == fimSuccess && shapeOf(d)->unique) {
        // A global index first waits for the equal key's object (fim_open.h).
        const int equal = fimLockEqualKeyObj(d);
        if (equal != fimPositionSet) return equal;
    }
    unpin(d->parentPage);
    const int nextKey = fimInstantLockNextObj(d);
    if (nextKey != fimSuccess) {
        fimUnpinDesc(d);
        return nextKey == fimEnd ? fimEnd : 0;
    }
    if (!upgrade(d, d->curPage)) {
        fimUnpinDesc(d);
        return 0;
    }
    fsmBC *leaf = d->curPage;
    fimClearReserved(leaf);
    const int LL = shapeOf(d)->leafLen;
    std::vector<uint8_t> entry(LL);
    if (!makeLeafEntry(d, leaf, entry.data())) {
        fimUnpinDesc(d);
        return 0;
    }
    if (fimWriteInsLogRec(d) != fimSuccess) {
        dropHolders(d, entry.data(), machOf(leaf));
        fimUnpinDesc(d);
        return 0;
    }
    if (wouldOverflow(d, leaf)) {
        fomErr(fomMsgIdxTooManyLevels, int(fimMaxLevels));
        dropHolders(d, entry.data(), machOf(leaf));
        fimUnpinDesc(d);
        return 0;
    }
    fimGetWS()->stats.insertions++;
    if (freeBytesOf(leaf) < LL) {
        OidState st;
        if (hasOidTree(d)) saveOid(d->oidDesc, &st);
        const bool ok = makeRoom(d, 0, &d->curPage);
        if (hasOidTree(d)) restoreOid(d->oidDesc, &st);
        if (!ok) {
            // The holders go with the transaction's abort, which a failed
            // split needs anyway (splitPage).
            fimUnpinDesc(d);
            return 0;
        }
        leaf = d->curPage;
        // The entry was built for the old page's machine type: the new page
        // has the same one.
    }
    uint8_t *at = entryAt(d, leaf, int(d->path[0].position));
    uint8_t *end = leaf->pgp + freeAreaOf(leaf);
    fimBackMove(at, at + LL, size_t(end - at));
    memcpy(at, entry.data(), LL);
    fimUpdBTreePgHdr(leaf, fimHdrAdded, LL, 1);
    d->curEntry = at;
    convertCurrent(d);
    fimUnpinDesc(d);
    return fimSuccess;
}

int fimDelVStringObjs(fimIndexDesc *d) {
    if (d->curPage == nullptr) return 0;
    const uint8_t *entry = entryAt(d, d->curPage, int(d->path[levelOf(d->curPage)].position));
    return dropHolders(d, entry, machOf(d->curPage)) ? fimSuccess : 0;
}

}  // extern "C"

/* ---- Deletion ------------------------------------------------------------------------ */

namespace {

int delNLPobj(fimIndexDesc *d);

// Removes the emptied page held as the descriptor's current page (pinned
// once, for update).
int delBTpage(fimIndexDesc *d) {
    fsmBC *b = d->curPage;
    const fimIShape *s = shapeOf(d);
    const int level = levelOf(b);
    if (pageNo(b) == s->root) {
        if (level == 0) {
            fimInitBTreePage(b, 0, machOf(b));
            fimSetPageU32(b->pgp, b->pgp + fimPgUpdCount, fimPgUpdCounter(b->pgp) + 1);
            recordLevel(d, b, 0);
            unpin(d->curPage);
            return fimPositionSet;
        }
    }
    if (!FSM_CHECK(level + 1 < fimMaxLevels && d->path[level + 1].page != 0)) return 0;
    const uint32_t prev = prevOf(b), next = nextOf(b);
    if (prev != 0) {
        fsmBC *pb = readPage(d, prev, fimPgUpdate);
        if (pb == nullptr) return 0;
        fimPgSet32(pb->pgp, fimPgNext, next);
        clearReserved37(pb);
        fimPgUnpin(pb);
    }
    if (next != 0) {
        fsmBC *nb = readPage(d, next, fimPgUpdate);
        if (nb == nullptr) return 0;
        fimPgSet32(nb->pgp, fimPgPrev, prev);
        clearReserved37(nb);
        fimPgUnpin(nb);
    }
    fsmBC *parent = readPage(d, d->path[level + 1].page, fimPgUpdate);
    if (parent == nullptr) return 0;
    // The page goes: its buffer loses every pin.
    d->curPage = nullptr;
    if (!fimDeletePg(b)) {
        fimPgUnpin(parent);
        return 0;
    }
    d->curPage = parent;
    d->curEntry = entryAt(d, parent, int(d->path[level + 1].position));
    return delNLPobj(d);
}

// Copies the single surviving child (and below it any chain of single-child
// pages) into the root.
bool shrink(fimIndexDesc *d, fsmBC *root, int removedPos) {
    const uint32_t rootNo = pageNo(root);
    uint32_t survivor = removedPos != 0 ? childAt(d, root, 0) : childAt(d, root, 1);
    fsmBC *S = readPage(d, survivor, fimPgUpdate);
    if (S == nullptr) return false;
    while (levelOf(S) > 0 && countOf(S) == 1) {
        const uint32_t below = childAt(d, S, 0);
        d->path[levelOf(S)].page = 0;
        if (!fimDeletePg(S)) return false;
        S = readPage(d, below, fimPgUpdate);
        if (S == nullptr) return false;
    }
    const uint32_t sNo = pageNo(S);
    const bool leaf = levelOf(S) == 0;
    memcpy(root->pgp, S->pgp, fsmGetWS()->pageSize);
    fimPgSet32(root->pgp, fimPgNumber, rootNo);
    fimPgSet32(root->pgp, fimPgPrev, 0);
    const uint32_t after = nextOf(root);
    if (!fimDeletePg(S)) return false;
    if (after != 0) {
        fsmBC *nb = readPage(d, after, fimPgUpdate);
        if (nb == nullptr) return false;
        fimPgSet32(nb->pgp, fimPgPrev, rootNo);
        fimPgUnpin(nb);
    }
    for (int l = levelOf(root) + 1; l < fimMaxLevels; l++) d->path[l] = {};
    d->path[levelOf(root)].page = rootNo;
    if (leaf && hasOidTree(d)) {
        OidState st;
        saveOid(d->oidDesc, &st);
        const int r = fimUpd2ndBTree(d->oidDesc, sNo, rootNo);
        restoreOid(d->oidDesc, &st);
        if (r == 0) return false;
    }
    return true;
}

// Deletes the current interior position of the descriptor's current page
// (pinned once, for update).
int delNLPobj(fimIndexDesc *d) {
    fsmBC *P = d->curPage;
    const int level = levelOf(P);
    const int pos = int(d->path[level].position);
    const int n = countOf(P);
    clearReserved37(P);
    if (n <= 1) return delBTpage(d);
    // The key that leaves: entry `pos`, or entry 1 when the leftmost child
    // goes (entry 1's child takes its place).
    if (!dropHolders(d, entryAt(d, P, pos == 0 ? 1 : pos), machOf(P))) {
        unpin(d->curPage);
        return 0;
    }
    if (pageNo(P) == shapeOf(d)->root && n == 2) {
        if (!shrink(d, P, pos)) {
            unpin(d->curPage);
            return 0;
        }
        recordLevel(d, P, pos == 0 ? 0 : uint32_t(countOf(P)));
        unpin(d->curPage);
        return fimSuccess;
    }
    const int IL = shapeOf(d)->interiorLen;
    uint8_t *at = entryAt(d, P, pos);
    uint8_t *end = P->pgp + freeAreaOf(P);
    memmove(at, at + IL, size_t(end - (at + IL)));
    fimUpdBTreePgHdr(P, fimHdrRemoved, IL, 1);
    clearVacated(P, IL);
    unpin(d->curPage);
    return fimSuccess;
}

// Removes the current leaf entry of the descriptor's current page (pinned,
// for update).
int removeLeafEntry(fimIndexDesc *d) {
    fsmBC *leaf = d->curPage;
    const int LL = shapeOf(d)->leafLen;
    fimClearReserved(leaf);
    fimDelVStringObjs(d);
    uint8_t *at = entryAt(d, leaf, int(d->path[0].position));
    uint8_t *end = leaf->pgp + freeAreaOf(leaf);
    memmove(at, at + LL, size_t(end - (at + LL)));
    fimUpdBTreePgHdr(leaf, fimHdrRemoved, LL, 1);
    clearVacated(leaf, LL);
    unpin(d->curPage);
    return fimSuccess;
}

}  // namespace

extern "C" {

int fimDelIObj(fimIndexDesc *d) {
    if (!fimCheckOpen(d)) return 0;
    const int r = fimSrchBTree(d, 0);
    if (r == 0) return 0;
    if (r != fimSuccess) {
        fimUnpinDesc(d);
        fomErr(fomMsgIdxObjectNotFound);
        return fimSuccess;
    }
    unpin(d->parentPage);
    fimGetWS()->stats.deletions++;
    if (!upgrade(d, d->curPage)) {
        fimUnpinDesc(d);
        return 0;
    }
    d->entryValid = 0;
    if (countOf(d->curPage) > 1) return removeLeafEntry(d);
    fimDelVStringObjs(d);
    return delBTpage(d);
}

int fimDelFastIObj(fimIndexDesc *d) {
    if (!fimCheckOpen(d) || !FSM_CHECK(d->curPage != nullptr)) return 0;
    fimGetWS()->stats.deletions++;
    if (fimWriteDelLogRec(d) != fimSuccess) {
        fimUnpinDesc(d);
        return 0;
    }
    unpin(d->parentPage);
    if (!upgrade(d, d->curPage)) {
        fimUnpinDesc(d);
        return 0;
    }
    if (countOf(d->curPage) > 1) {
        d->entryValid = 0;
        return removeLeafEntry(d);
    }
    // The only entry: the descent path to the leaf is established again from
    // the entry's own key.
    fimSearchKey saved;
    if (!convertCurrent(d) || !fimSaveSrchKey(d, &saved)) {
        fimUnpinDesc(d);
        return 0;
    }
    fimSearchKey fromEntry{};
    const bool oidTree = shapeOf(d)->oidTree || isCatalog(d);
    int r = fimInitSrchKeyFromShape(d, &fromEntry);
    if (r == fimSuccess) {
        fimUnpinDesc(d);
        fimDoRestoreSrchKey(d, &fromEntry);
        d->key.positioning = oidTree ? 1 : d->key.inUse;
        r = fimSrchBTree(d, 0);
    }
    if (r != fimSuccess) {
        fimUnpinDesc(d);
        fimDoFreeIkKey(&fromEntry);
        fimDoRestoreSrchKey(d, &saved);
        return 0;
    }
    unpin(d->parentPage);
    int result = 0;
    if (upgrade(d, d->curPage)) {
        d->entryValid = 0;
        fimDelVStringObjs(d);
        result = delBTpage(d);
    } else {
        fimUnpinDesc(d);
    }
    fimDoRestoreSrchKey(d, &saved);
    return result;
}

int fimUpd2ndBTree(fimIndexDesc *o, uint32_t oldPage, uint32_t newPage) {
    if (!fimCheckOpen(o)) return 0;
    uint32_t page = shapeOf(o)->root;
    while (page != 0) {
        fsmBC *b = readPage(o, page, fimPgRead);
        if (b == nullptr) return 0;
        const uint32_t next = nextOf(b);
        if (levelOf(b) == 0) {
            bool changed = false;
            for (int i = 0; i < countOf(b); i++) {
                uint8_t *e = entryAt(o, b, i);
                if (fimPageU32(b->pgp, e + fimOidEntryLeafPage) != oldPage) continue;
                if (!changed) {
                    if (!upgrade(o, b)) {
                        fimPgUnpin(b);
                        return 0;
                    }
                    changed = true;
                    e = entryAt(o, b, i);
                }
                fimSetPageU32(b->pgp, e + fimOidEntryLeafPage, newPage);
            }
        }
        fimPgUnpin(b);
        page = next;
    }
    return fimSuccess;
}

}  // extern "C"
