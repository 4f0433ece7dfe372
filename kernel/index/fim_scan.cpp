// Index scans and the choice of an index: choosing the best index of a
// scope for a predicate, starting scans, positioning with the remembered
// update counter and the redo search, and the scan steps with their locks.
#include "index/fim_scan.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "index/fim.h"
#include "index/fim_btree.h"
#include "index/fim_cmp.h"
#include "index/fim_create.h"
#include "index/fim_obj.h"
#include "index/fim_open.h"
#include "index/fim_page.h"
#include "index/fim_reg.h"
#include "index/fim_session.h"
#include "index/fim_upkeep.h"
#include "objects/fom.h"
#include "objects/fom_err.h"
#include "storage/base/fsm_err.h"
#include "storage/base/fsm_session.h"
#include "storage/cache/fsm_cache.h"
#include "storage/containers/fsm_cont.h"
#include "storage/containers/fsm_ocset.h"
#include "storage/format/fsm_ocrec.h"
#include "storage/pages/fsm_fetch.h"
#include "transactions/flm_proto.h"
#include "types/ftm.h"

namespace {

bool isStringCode(uint32_t c) { return c == 15 || c == 16 || c == 19 || c == 20; }

// Whether a predicate field describes a key field: the same class, the
// same member path, and the same code (any two string codes agree).
bool describes(const fimPredField &p, const fimKeyField &f) {
    if (p.pathLen != f.pathLen || p.path == nullptr || f.path == nullptr ||
        memcmp(p.path, f.path, f.pathLen * sizeof(uint32_t)) != 0)
        return false;
    if (p.code != f.code && !(isStringCode(p.code) && isStringCode(f.code))) return false;
    return p.classType == f.classType || ftmIsSameClass(p.classType, f.classType);
}

bool append(fimCandidates *c, const fimCandidate &item) {
    if (c->count == c->capacity) {
        const int capacity = c->capacity == 0 ? 8 : c->capacity * 2;
        void *grown = realloc(c->items, size_t(capacity) * sizeof(fimCandidate));
        if (grown == nullptr) return false;
        c->items = static_cast<fimCandidate *>(grown);
        c->capacity = capacity;
    }
    c->items[c->count++] = item;
    return true;
}

/* ---- Bringing a scope up to date ----------------------------------------------------------- */

// In index mode 2, after pages were changed in the transaction: the open
// containers of the scope, and for a database or the federation the
// containers deleted in the transaction. A container that is not open has
// no changed page in this session and needs nothing.
bool bringUpToDate(const fomHandle *scope) {
    fsmSessionData *sws = fsmGetWS();
    if (fimGetIndexMode() != 2 || sws == nullptr || !sws->changed || sws->curTran == nullptr)
        return true;
    const bool fd = scope->kind == fimScopeHandleFD;
    const bool db = scope->kind == fimScopeHandleDB;
    fsmOID at{};
    if (db) at = scope->oid;
    else if (!fd) at = scope->kind == fomHandleClosed ? scope->oid : fomGetObjOID(scope->data);
    auto inScope = [&](const xfsmOc *p) {
        if (fd) return true;
        if (p->ocDisk.logicalDbId != at.db) return false;
        return db || p->ocDisk.ocNum == at.oc;
    };
    // Collected first: the upkeep opens and closes containers itself.
    std::vector<std::pair<uint16_t, uint16_t>> open;
    for (xfsmOc *p = fsmGetNextOpenOc(nullptr); p != nullptr; p = fsmGetNextOpenOc(p))
        if (inScope(p))
            open.emplace_back(uint16_t(p->ocDisk.logicalDbId), uint16_t(p->ocDisk.ocNum));
    for (const auto &c : open) {
        xfsmOc *p = fsmFindOcHash(c.first, c.second);
        if (p != nullptr && p->lockMode != 0 && fimUpdateIndexesofOC(p) == 0) return false;
    }
    if (!fd && !db) return true;
    for (xfsmOc *p = fsmGetNextDelOc(nullptr); p != nullptr; p = fsmGetNextDelOc(p))
        if (inScope(p) && fimDelOcEntries(p) == 0) return false;
    return true;
}

// Fixed-width search values are kept in their fields, so that the
// predicate's variables may go while the scan runs.
void keepValues(fimSearchKey *k) {
    for (int i = 0; i < k->inUse; i++) {
        fimKeyField *f = &k->fields[i];
        if (f->searchValue == nullptr || isVarChar(f->code) || f->code == fimKeyChar1 ||
            f->code == fimKeyChar2 || f->width > sizeof f->oidStorage)
            continue;
        memmove(f->oidStorage, f->searchValue, f->width);
        f->searchValue = f->currentValue = f->oidStorage;
    }
}

// The bytes of a numeric key code's value, 0 for the others.
uint32_t numericWidth(uint32_t code) {
    switch (code) {
    case fimKeyUint8: return 1;
    case fimKeyInt16:
    case fimKeyUint16: return 2;
    case fimKeyInt32:
    case fimKeyUint32:
    case fimKeyFloat32:
    case fimKeyShortOid: return 4;
    case fimKeyFloat64:
    case fimKeyInt64:
    case fimKeyUint64:
    case fimKeyLongOid: return 8;
    default: return 0;
    }
}

// The bytes of a character-array member at the end of the member path, 0
// when the path names none.
uint32_t charArrayBytes(uint32_t classType, uint32_t pathLen, const uint32_t *path) {
    const ftmEntry *e = ftmFindEntry(classType);
    for (uint32_t k = 0; e != nullptr && k < pathLen; k++) {
        const ftmAlignData *found = nullptr;
        for (uint32_t i = 0; i < e->nAligns && found == nullptr; i++)
            if (e->aligns[i].id == path[k]) found = &e->aligns[i];
        if (found == nullptr) return 0;
        if (k + 1 == pathLen)
            return (found->type & ftmAtArray) && (found->type & ftmAtTypeMask) == ftmAtInt8
                       ? found->array_size
                       : 0;
        e = found->struct_ref;
    }
    return 0;
}

// The predicate fields the scan's entries cannot decide, as search-key
// fields of their own (fim_rec.h, the descriptor's residual): a field that
// names no key field of the index, and one on a key field that keeps only
// a string's prefix (the prefix decides the order, the whole string the
// match); with everyField, every field of the predicate. 2000, or 0 after a
// signalled failure.
int buildResidual(const fimPredicate *pred, const fimIShape *s, bool everyField,
                  fimSearchKey *out) {
    *out = fimSearchKey{};
    std::vector<const fimPredField *> left;
    for (int j = 0; j < pred->count; j++) {
        const fimPredField &p = pred->fields[j];
        bool decided = everyField;
        for (int i = 0; i < s->nFields - 2 && !decided && !everyField; i++) {
            const fimKeyField &f = s->fields[i];
            decided = p.classType == f.classType && p.pathLen == f.pathLen && p.path != nullptr &&
                      memcmp(p.path, f.path, f.pathLen * sizeof(uint32_t)) == 0 &&
                      (p.code == f.code || (isStringCode(p.code) && isStringCode(f.code))) &&
                      !fimIsFixedString(f.code);
        }
        if (!decided || everyField) left.push_back(&p);
    }
    if (left.empty()) return fimSuccess;
    fimKeyField *fields = static_cast<fimKeyField *>(calloc(left.size(), sizeof(fimKeyField)));
    if (fields == nullptr) return fomErr(fomMsgIdxNoMemory), 0;
    out->fields = fields;
    out->nFields = uint8_t(left.size());
    for (size_t i = 0; i < left.size(); i++) {
        const fimPredField &p = *left[i];
        fimKeyField *f = &fields[i];
        const int32_t offset =
            p.pathLen > 0 && p.path != nullptr
                ? ftmFindMemberOffset(p.classType, int(p.pathLen), p.path, nullptr, nullptr)
                : -1;
        if (offset <= 0 || !fimKnownCode(p.code)) {
            fimDoFreeIkKey(out);
            return fomErr(fomMsgIdxBadDefinition), 0;
        }
        f->path = static_cast<uint32_t *>(malloc(p.pathLen * sizeof(uint32_t)));
        if (f->path == nullptr) {
            fimDoFreeIkKey(out);
            return fomErr(fomMsgIdxNoMemory), 0;
        }
        memcpy(f->path, p.path, p.pathLen * sizeof(uint32_t));
        f->pathLen = p.pathLen;
        f->classType = p.classType;
        f->code = p.code;
        f->memberOffset = uint32_t(offset);
        f->cmp = fimComparatorFor(p.code);
        f->op = p.op;
        f->width = numericWidth(p.code);
        if (p.code == fimKeyChar1 || p.code == fimKeyChar2)
            f->width = charArrayBytes(p.classType, p.pathLen, p.path);
        f->searchValue = f->currentValue = p.value;
        out->inUse = uint8_t(i + 1);
    }
    return fimSuccess;
}

int objectHolds(fimSearchKey *k, const fomHandle *object);

// Whether the object satisfies every residual field of the scan (values
// read from the object as the session sees it). 1 yes, 0 no, -1 after a
// signalled failure.
int residualHolds(fimIndexDesc *d, const fsmOID &oid) {
    fomHandle h = fomClosedHandle(oid);
    if (fimWrapper_fomOpenObj(&h, fimModeRead, 0) != fimSuccess) return -1;
    const int holds = objectHolds(&d->residual, &h);
    fomCloseObj(&h, 0, nullptr);
    return holds;
}

// The same on an object open in the handle.
int objectHolds(fimSearchKey *k, const fomHandle *object) {
    fomHandle h = *object;
    const uint8_t *data = static_cast<const uint8_t *>(fimObj()->getObjVM(&h));
    const uint32_t type = fimObj()->getObjTypeN(&h);
    int holds = data != nullptr && type != 0 ? 1 : -1;
    for (int i = 0; i < k->inUse && holds == 1; i++) {
        fimKeyField *f = &k->fields[i];
        uint32_t adjust = 0;
        if (type != f->classType &&
            (!ftmIsKindOf(type, f->classType) ||
             !ftmAdjustOffsetToBase(&adjust, f->classType, type))) {
            holds = 0;
            break;
        }
        const void *value = nullptr;
        const int got = fimSetKeyFromObj(&h, data + adjust, f, &value);
        if (got == 0) {
            holds = -1;
            break;
        }
        // A string the index could not hold (null, too long) matches nothing.
        if (got != fimSuccess || value == nullptr) {
            holds = 0;
            break;
        }
        int r;
        if (isStringCode(f->code) || (f->code >= 17 && f->code <= 22)) {
            const char *v = static_cast<const char *>(f->searchValue);
            const int c = strcoll(v != nullptr ? v : "", static_cast<const char *>(value));
            r = c < 0 ? fimLess : c > 0 ? fimGreater : fimEqual;
        } else if (f->code == fimKeyChar1 || f->code == fimKeyChar2) {
            r = f->searchValue != nullptr && f->width > 0
                    ? fimCmpChar(f->searchValue, value, f->width)
                    : fimCmpError;
        } else {
            r = f->cmp != nullptr && f->searchValue != nullptr ? f->cmp(f->searchValue, value)
                                                               : fimCmpError;
        }
        if (r == fimCmpError) {
            fomErr(fomMsgIdxBadDefinition);
            holds = -1;
        } else if (!fimOpHolds(f->op, r)) {
            holds = 0;
        }
    }
    return holds;
}

/* ---- A reader's answer ------------------------------------------------------------------- */

// The objects of the scope that satisfy the predicate, in the state the
// reader reads, with their key fields' values for the order.
struct SnapshotItem {
    fsmOID oid;
    uint32_t classType;
    std::vector<std::string> keys;  // each key field's value (bytes or text)
};
struct Snapshot {
    std::vector<SnapshotItem> items;
    size_t next = 0;
};

// The value of one key field of the object, in a form the order compares:
// a string's text, the bytes of any other field. False when the object
// cannot be keyed (it would not be in the index either).
bool keyValue(const fomHandle *object, const uint8_t *data, fimKeyField f, std::string *out) {
    const void *value = nullptr;
    if (fimSetKeyFromObj(object, data, &f, &value) != fimSuccess || value == nullptr) return false;
    if (fimIsPrefixString(f.code) || fimIsFixedString(f.code)) {
        *out = static_cast<const char *>(value);
        if (fimIsFixedString(f.code) && out->size() > f.width) out->resize(f.width);
    } else {
        out->assign(static_cast<const char *>(value), f.width);
    }
    return true;
}

// The index's order of two gathered objects: key field by key field, then
// by identifier.
bool keyOrder(const fimIShape *s, const SnapshotItem &a, const SnapshotItem &b) {
    for (size_t i = 0; i < a.keys.size() && i < b.keys.size(); i++) {
        const fimKeyField &f = s->fields[i];
        const std::string &x = a.keys[i], &y = b.keys[i];
        int r;
        if (fimIsPrefixString(f.code) || fimIsFixedString(f.code)) {
            const int c = strcoll(x.c_str(), y.c_str());
            r = c < 0 ? fimLess : c > 0 ? fimGreater : fimEqual;
        } else if (f.code == fimKeyChar1 || f.code == fimKeyChar2) {
            r = fimCmpChar(x.data(), y.data(), f.width);
        } else {
            r = f.cmp != nullptr ? f.cmp(x.data(), y.data()) : fimEqual;
        }
        if (r != fimEqual) return r == fimLess;
    }
    return fimCmpLongOid(&a.oid, &b.oid) == fimLess;
}

struct Gathering {
    fimIndexDesc *d;
    fimSearchKey predicate;
    Snapshot *snapshot;
};

int gather(void *context, const fomHandle *object, const fsmOID *oid) {
    Gathering *g = static_cast<Gathering *>(context);
    const int holds = g->predicate.inUse > 0 ? objectHolds(&g->predicate, object) : 1;
    if (holds < 0) return 0;
    if (holds == 0) return fimSuccess;
    const fimIShape *s = g->d->icb->shape;
    fomHandle h = *object;
    const uint8_t *data = static_cast<const uint8_t *>(fimObj()->getObjVM(&h));
    const uint32_t type = fimObj()->getObjTypeN(&h);
    uint32_t adjust = 0;
    if (data == nullptr || type == 0 ||
        (type != s->classType && !ftmAdjustOffsetToBase(&adjust, s->classType, type)))
        return fimSuccess;
    SnapshotItem item{*oid, type, {}};
    for (int i = 0; i < s->nFields - 2; i++) {
        std::string v;
        if (!keyValue(&h, data + adjust, s->fields[i], &v)) return fimSuccess;
        item.keys.push_back(std::move(v));
    }
    g->snapshot->items.push_back(std::move(item));
    return fimSuccess;
}

// Gathers the reader's answer of the scan into the descriptor. 2000 or 0.
int takeSnapshot(fimIndexDesc *d, fomHandle *index, const fimPredicate *predicate) {
    auto *snapshot = new (std::nothrow) Snapshot;
    if (snapshot == nullptr) return fomErr(fomMsgIdxNoMemory), 0;
    Gathering g{d, {}, snapshot};
    int r = predicate != nullptr && predicate->count > 0
                ? buildResidual(predicate, d->icb->shape, true, &g.predicate)
                : fimSuccess;
    if (r == fimSuccess) {
        keepValues(&g.predicate);
        r = fimVisitScopeObjects(d->icb->shape, index, gather, &g);
    }
    fimDoFreeIkKey(&g.predicate);
    if (r != fimSuccess) {
        delete snapshot;
        return 0;
    }
    const fimIShape *s = d->icb->shape;
    std::sort(snapshot->items.begin(), snapshot->items.end(),
              [s](const SnapshotItem &a, const SnapshotItem &b) { return keyOrder(s, a, b); });
    d->snapshot = snapshot;
    return fimSuccess;
}

// The next object of the reader's answer as the descriptor's current entry
// (its identifier and class fields): 2000, or 2001 at the end.
int snapshotStep(fimIndexDesc *d) {
    Snapshot *snapshot = static_cast<Snapshot *>(d->snapshot);
    if (snapshot->next >= snapshot->items.size()) return fimEnd;
    const SnapshotItem &item = snapshot->items[snapshot->next++];
    const fimIShape *s = d->icb->shape;
    memset(d->entry, 0, s->leafLen);
    memcpy(d->entry + s->fields[s->nFields - 2].entryOffset, &item.oid, sizeof item.oid);
    memcpy(d->entry + s->fields[s->nFields - 1].entryOffset, &item.classType,
           sizeof item.classType);
    d->entryValid = 1;
    return fimSuccess;
}

// The scan's descriptor holds its trees' container only inside a step: a
// global index's container, opened by the open or by the search key's
// build, is given back before the scan starts.
bool releaseTrees(fimIndexDesc *d) {
    if (!fimIsGlobalIndex(d) || d->pOc == nullptr) return true;
    return fimEndMicroTxn(d) == fimSuccess;
}

// Holds a catalog container open for as long as it lives, when the object
// lies in one.
class CatalogBracket {
public:
    explicit CatalogBracket(const fsmOID &object)
        : db_(object.oc == kCatalogContainer ? object.db : 0) {
        if (db_ != 0 && fomOpenOC(uint32_t(db_) | uint32_t(kCatalogContainer) << 16, nullptr,
                                  fimModeRead) != fimSuccess)
            failed_ = true;
    }
    ~CatalogBracket() {
        if (db_ != 0 && !failed_) fomCloseCatOC(db_, fimModeRead);
    }
    CatalogBracket(const CatalogBracket &) = delete;
    CatalogBracket &operator=(const CatalogBracket &) = delete;
    bool ok() const { return !failed_; }

private:
    static constexpr uint16_t kCatalogContainer = 1;
    uint16_t db_;
    bool failed_ = false;
};

int startScan(fomHandle *scope, int mode, int closePrevious, fomItHandle *record,
              fomHandle *item, fsmTypeTest test, uint32_t classFilter, const fsmOID *index,
              const fimPredicate *predicate, bool upkeep) {
    if (index == nullptr || (index->db | index->oc | index->page | index->slot) == 0) {
        fomErr(fomMsgIdxNotFound);
        return 0;
    }
    if (upkeep && scope != nullptr && !bringUpToDate(scope)) return 0;
    // A global index object lies in its database's catalog container, which
    // must not stay open past the call (the commit refuses it): opened here
    // around the reading of the index, closed as often as it was opened.
    const CatalogBracket catalog(*index);
    if (!catalog.ok()) return 0;
    fomHandle ih = fomClosedHandle(*index);
    const bool withKey = predicate != nullptr && predicate->count > 0;
    fimSearchKey key{};
    if (withKey && fimBuildSearchKey(predicate->fields, predicate->count, &ih, &key) != fimSuccess)
        return 0;
    fimIndexDesc *d = nullptr;
    if (fimOpenIndex(&ih, mode != 0 ? mode : fimModeRead, &d, 0) != fimSuccess) {
        fimDoFreeIkKey(&key);
        return 0;
    }
    if (withKey) {
        fimDoFreeIkKey(&d->key);
        d->key = key;
        keepValues(&d->key);
        fimFindStartKey(d);
        if (buildResidual(predicate, d->icb->shape, false, &d->residual) != fimSuccess) {
            fimCloseIndex(d);
            return 0;
        }
        keepValues(&d->residual);
    } else if (fimSetSrchKey(d, &d->key, nullptr) == fimSuccess) {
        // No field in use: every entry qualifies, from the first on.
        d->key.inUse = 0;
        d->key.positioning = 0;
    } else {
        fimCloseIndex(d);
        return 0;
    }
    d->scanActive = 1;
    d->scanFlags = 0;
    if (!releaseTrees(d)) {
        fimCloseIndex(d);
        return 0;
    }
    // A reader of multiple readers and one writer is answered from the
    // objects it reads, not from the trees (fim_scan.h).
    if (fimIsGlobalIndex(d) && fomIsMROWReader() && takeSnapshot(d, &ih, predicate) != fimSuccess) {
        fimCloseIndex(d);
        return 0;
    }
    const fomResult r = fomIterIndex(nullptr, uint8_t(mode), uint16_t(closePrevious), record, item,
                                     test, classFilter, d);
    if (r == fomFailure) {
        // Closing the descriptor clears the record's hold on it.
        fimCloseIndex(d);
        return 0;
    }
    return r;
}

// The leaf page of the remembered position, read again: the page when it
// is still a leaf of an index whose update counter is the remembered one
// and holds the position, else null (nothing pinned). *failed after a
// signalled failure.
fsmBC *rememberedLeaf(fimIndexDesc *d, bool *failed) {
    *failed = false;
    const fimPathLevel &at = d->path[0];
    if (at.page == 0 || d->pOc == nullptr) return nullptr;
    fsmBC *b = nullptr;
    const int r = fimGetDirtyPage(d, &b, at.page, fimPgRead);
    if (r != fsmOK || b == nullptr) {
        // 4020: the page is gone; anything else was signalled.
        *failed = r != fsmRetry;
        return nullptr;
    }
    const uint8_t *p = b->pgp;
    const bool same = (p[fimPgFlags] & fimPgIndexFlag) && fimPgLevelOf(p) == 0 &&
                      fimPgGet32(p, fimPgNumber) == at.page &&
                      fimPgUpdCounter(p) == at.updCount &&
                      fimPgGet16(p, fimPgPageSize) == fsmGetWS()->pageSize &&
                      at.position < fimPgGet16(p, fimPgCount);
    if (same) return b;
    // Not necessarily an index page any more: given back by count.
    fsmUnpinBuf(b, __LINE__);
    return nullptr;
}

}  // namespace

extern "C" {

void fimFreeCandidates(fimCandidates *c) {
    free(c->items);
    c->items = nullptr;
    c->count = c->capacity = 0;
}

int fimMatchKeys(const fimPredicate *pred, fomHandle *keyDesc, const fsmOID *index,
                 fimCandidates *candidates) {
    fimIShape *shape = static_cast<fimIShape *>(calloc(1, sizeof(fimIShape)));
    if (shape == nullptr) return fomErr(fomMsgIdxNoMemory), 0;
    if (fimGetIndexKeyShape(keyDesc, shape) != fimSuccess) {
        fimFreeShape(shape);
        return 0;
    }
    std::vector<bool> counted(size_t(pred->count), false);
    int matched = 0;
    for (int i = 0; i < shape->nFields - 2 && matched < pred->count; i++) {
        int here = 0;
        for (int j = 0; j < pred->count; j++)
            if (!counted[size_t(j)] && describes(pred->fields[j], shape->fields[i])) {
                counted[size_t(j)] = true;
                here++;
            }
        if (here == 0) break;
        matched += here;
    }
    fimFreeShape(shape);
    if (matched == 0) return fimSuccess;
    fomHandle ih = fomClosedHandle(*index);
    uint32_t classType = 0;
    if (fimGetIndexType(&ih, &classType) != fimSuccess) return 0;
    if (!append(candidates, fimCandidate{*index, matched, classType}))
        return fomErr(fomMsgIdxNoMemory), 0;
    return fimEnd;
}

int fimGetBestIndex(fomHandle *scope, fsmOID *index, uint32_t *classType,
                    const fimPredicate *pred) {
    *index = fsmOID{0, 0, 0, 0};
    *classType = 0;
    if (scope == nullptr || pred == nullptr) return 0;
    if (fimScopeIndexN(scope) <= 0) return 0;
    fomHandle owner{};
    uint16_t catalogDb = 0;
    int openedHere = 0;
    if (fimOpenScopeOwner(scope, &owner, &catalogDb, &openedHere) != fimSuccess) return 0;
    fimIndexIter it{};
    fimCandidates candidates{};
    int result = fimSuccess;
    for (;;) {
        fsmOID id{};
        const int r = fimNextIndex(&owner, pred->classType, &it, &id);
        if (r == fimEnd) break;
        if (r != fimSuccess) {
            result = 0;
            break;
        }
        fomHandle ih = fomClosedHandle(id);
        fomHandle desc{};
        if (!fimObj()->getAssoc(&ih, fimKeyDescLink, &desc, fimModeRead)) {
            result = 0;
            break;
        }
        // An index without a key description is passed over.
        if (desc.kind != 0 || desc.ocb == nullptr) continue;
        const int m = fimMatchKeys(pred, &desc, &id, &candidates);
        fimObj()->closeObj(&desc);
        if (m == 0) {
            result = 0;
            break;
        }
    }
    fimEndIndexIter(&it);
    if (result == fimSuccess) {
        const fimCandidate *best = nullptr;
        for (int i = 0; i < candidates.count; i++)
            if (best == nullptr || candidates.items[i].matched > best->matched)
                best = &candidates.items[i];
        if (best != nullptr) {
            *index = best->index;
            *classType = best->classType;
        }
    }
    fimFreeCandidates(&candidates);
    fimCloseScopeOwner(&owner, catalogDb, openedHere);
    return result;
}

int fimIterScope(fomHandle *scope, int mode, int closePrevious, fomItHandle *record,
                 fomHandle *item, fsmTypeTest test, uint32_t classFilter, const fsmOID *index,
                 const fimPredicate *predicate) {
    return startScan(scope, mode, closePrevious, record, item, test, classFilter, index,
                     predicate, true);
}

int fimIterAllScope(fomHandle *scope, int mode, int closePrevious, fomItHandle *record,
                    fomHandle *item, const fsmOID *index) {
    return startScan(scope, mode, closePrevious, record, item, nullptr, 0, index, nullptr,
                     false);
}

void fimFreeScanSnapshot(fimIndexDesc *d) {
    delete static_cast<Snapshot *>(d->snapshot);
    d->snapshot = nullptr;
}

void fimAttachScan(fimDesc *d, fimDesc **holder) {
    if (d != nullptr) d->scan = holder;
}

const void *fimScanObjRef(const fimDesc *d) {
    if (d == nullptr || !d->entryValid || d->icb == nullptr || d->icb->shape == nullptr)
        return nullptr;
    const fimIShape *s = d->icb->shape;
    for (int i = 0; i < s->nFields; i++)
        if (s->fields[i].code == fimKeyLongOid) return d->entry + s->fields[i].entryOffset;
    return nullptr;
}

int fimRedoSearch(fimIndexDesc *d) {
    if (!FSM_CHECK(d->entryValid)) return 0;
    fimSearchKey remembered{};
    const int built = fimInitSrchKeyFromShape(d, &remembered);
    if (built != fimSuccess) {
        fimDoFreeIkKey(&remembered);
        return 0;
    }
    // The scan's own key stays aside while the remembered entry is sought
    // by its whole key (with its identifier), compared in full.
    fimSearchKey scanKey = d->key;
    d->key = remembered;
    if (d->key.nFields > 0 && d->key.fields[0].cmp == fimCmpDBOCOid)
        d->key.fields[0].cmp = fimCmpLongOid;
    const int r = fimSrchBTree(d, 0);
    fimDoFreeIkKey(&d->key);
    d->key = scanKey;
    if (r == 0) return 0;
    if (d->parentPage != nullptr) {
        fimPgUnpin(d->parentPage);
        d->parentPage = nullptr;
    }
    // Found: the next step goes past it. Gone: the position is where it
    // would be, and the next step lands on the entry now there.
    if (r == fimPositionSet) d->path[0].position -= 1;
    return fimSuccess;
}

int fimPositionNextObj(fimIndexDesc *d, int first) {
    if (!fimCheckOpen(d)) return 0;
    if (first) {
        const int r = fimSrchBTree(d, 0);
        if (r == 0) return 0;
        if (d->parentPage != nullptr) {
            fimPgUnpin(d->parentPage);
            d->parentPage = nullptr;
        }
        // One back (from 0 to the position before the first entry): the
        // first step lands on the entry found.
        d->path[0].position -= 1;
    } else {
        bool failed = false;
        fsmBC *leaf = rememberedLeaf(d, &failed);
        if (failed) return 0;
        if (leaf != nullptr) {
            fimUnpinDesc(d);
            d->curPage = leaf;
            d->curEntry = leaf->pgp + fimPgHeaderSize + d->path[0].position * d->icb->shape->leafLen;
        } else if (fimRedoSearch(d) != fimSuccess) {
            return 0;
        }
    }
    for (;;) {
        const int r = fimStepIObj(d);
        if (r == 0) return 0;
        if (r == fimPositionSet) {
            fimUnpinDesc(d);
            return fimPositionSet;
        }
        const int c = fimSrchCompare(d, d->curPage, d->curEntry);
        if (c == fimScanMatch) return fimSuccess;
        if (c == fimScanPast) return fimEnd;
        if (c == 0) {
            fimUnpinDesc(d);
            return 0;
        }
    }
}

}  // extern "C"

namespace {

// One step of a scan, without the residual check: fimSrchNextObj's
// results.
int scanStep(fimIndexDesc *d, int first) {
    const bool global = fimIsGlobalIndex(d) != 0;
    if (global && fimStartMicroTxn(d) != fimSuccess) return 0;
    const int r = fimPositionNextObj(d, first);
    int result = r;
    if (r == fimSuccess || r == fimEnd) {
        const fsmOID oid = fimGetOID(d);
        fimUnpinDesc(d);
        if (global) {
            // The entry's object (also the first one past the range) is
            // read-locked; a lock another transaction holds is awaited
            // outside the micro transaction.
            // A lock the session's wait does not get fails the step with
            // the lock server's message, as opening the object would: the
            // caller must not take the scan for complete.
            int locked = fomLockConditional(&oid, 1);
            if (locked == int(flmRcCannotGrant)) {
                if (fimEndMicroTxn(d) != fimSuccess) {
                    result = 0;
                } else {
                    locked = fomLockUnconditional(&oid, 1);
                    if (locked != int(flmRcOK)) flmSignalError(locked, &oid);
                }
            } else if (locked != int(flmRcOK)) {
                flmSignalError(locked, &oid);
            }
            if (locked != int(flmRcOK)) result = 0;
        }
    }
    if (global && d->microTxn && fimEndMicroTxn(d) != fimSuccess) result = 0;
    if (r != fimPositionSet || result == 0) return result;
    // Past the last entry: the end of the index is locked and released
    // again (awaited, if need be, with the trees' container given back); a
    // refusal fails the step.
    if (global) {
        if (fimLockIndexEOF(d) != fimSuccess) return 0;
        fimUnlockIndexEOF(d);
    }
    return fimEnd;
}

}  // namespace

extern "C" {

int fimSrchNextObj(fimDesc *d, int first) {
    if (d == nullptr || !fimCheckOpen(d)) return 0;
    if (d->snapshot != nullptr) return snapshotStep(d);
    for (;;) {
        const int r = scanStep(d, first);
        first = 0;
        if (r != fimSuccess || d->residual.inUse == 0) return r;
        // The entry's key qualified; the object decides the rest.
        const int holds = residualHolds(d, fimGetOID(d));
        if (holds < 0) return 0;
        if (holds > 0) return fimSuccess;
    }
}

}  // extern "C"
