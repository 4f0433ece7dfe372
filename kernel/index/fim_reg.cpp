// The session's index registry: scope loading, the class table, the
// iteration of the indexes that apply to an object, counts and
// enumerations of a scope's indexes; and the record of the C interface's
// walks.
#include "index/fim_reg.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <deque>
#include <map>
#include <new>
#include <set>
#include <utility>
#include <vector>

#include "index/fim_key.h"
#include "index/fim_obj.h"
#include "index/fim_session.h"
#include "index/fim_walk.h"
#include "objects/fom.h"
#include "objects/fom_err.h"
#include "types/ftm.h"

namespace {

const fimWalkCalls *walkCalls = nullptr;

constexpr uint16_t kGlobalDB = 1;
constexpr uint16_t kCatalogOC = 1;
// The base class of key descriptions; its first member is the class.
constexpr uint32_t kDescBase = 4101;

bool sameOid(const fsmOID &a, const fsmOID &b) {
    return a.db == b.db && a.oc == b.oc && a.page == b.page && a.slot == b.slot;
}

struct Key {
    uint32_t classType;
    uint16_t db;
    uint16_t oc;
    bool operator<(const Key &o) const {
        if (classType != o.classType) return classType < o.classType;
        if (oc != o.oc) return oc < o.oc;
        return db < o.db;
    }
};

// The registry key of an index of a scope kind: the container scope under
// its container, the database scope under its database, the federation
// under database 1.
Key keyOf(uint32_t classType, const fsmOID &index, int kind) {
    if (kind == fimScopeContainer) return Key{classType, index.db, index.oc};
    if (kind == fimScopeDB) return Key{classType, index.db, 0};
    return Key{classType, kGlobalDB, 0};
}

}  // namespace

// The registry and its companions; one per session, in the session block.
struct fimRegistry {
    std::map<Key, std::vector<fsmOID>> indexes;          // newest first
    std::set<std::pair<uint16_t, uint16_t>> loaded;      // scopes loaded
    std::map<uint32_t, std::vector<uint32_t>> classes;   // class -> indexed classes, newest first
    std::vector<uint32_t> examined;                      // indexed classes entered
    std::deque<fsmOID> pending;                          // the iteration in progress
    // The enumeration of a scope's list (fimInitIterIndex, fimInitIterKeyDesc).
    fomHandle scopeObject{};      // by identifier; kind 0 when none
    uint16_t scopeCatalogDb = 0;  // its catalog container's database, or 0
    uint8_t scopeMode = 0;
    bool scopeStarted = false;    // an index was delivered
    fsmOID scopeLast{};           // the index delivered last
};

namespace {

fimRegistry *registry(bool create) {
    fimSessionData *ws = fimGetWS();
    if (ws == nullptr) return nullptr;
    if (ws->registry == nullptr && create) {
        ws->registry = new (std::nothrow) fimRegistry;
        if (ws->registry == nullptr) fomErr(fomMsgIdxNoMemory);
    }
    return ws->registry;
}

// ---- Object access --------------------------------------------------------------------------

// A walk on a record of the C interface's, freed with the object.
class Walk {
public:
    Walk() {
        const fimWalkCalls *w = fimWalk();
        if (w != nullptr) record_ = calloc(1, w->iteratorSize);
    }
    ~Walk() { free(record_); }
    Walk(const Walk &) = delete;
    Walk &operator=(const Walk &) = delete;
    void *record() const { return record_; }
    fomHandle *handle() const { return static_cast<fomHandle *>(record_); }
    bool ok() const { return record_ != nullptr; }

private:
    void *record_ = nullptr;
};

// Starts a walk over the index list of an open (or closed) scope object.
bool startList(fomHandle *owner, void *record, int mode) {
    const fimWalkCalls *w = fimWalk();
    if (w == nullptr || record == nullptr) return false;
    return w->assocInit(owner, fimIndexListLink, mode, record) == 1;
}

// Opens the list owner of a scope: a container scope's object as it is
// given (opened for read when closed), a database's or the federation's
// catalog container and its object. *catalogDb names the catalog container
// opened here (0 none), which closeOwner closes again.
bool openOwner(fomHandle *scope, fomHandle *owner, uint16_t *catalogDb, bool *openedHere) {
    *catalogDb = 0;
    *openedHere = false;
    if (scope->kind == fimScopeHandleDB || scope->kind == fimScopeHandleFD) {
        const uint16_t db = scope->kind == fimScopeHandleFD ? kGlobalDB : scope->oid.db;
        if (fomOpenContObj(db, kCatalogOC, owner, 1, nullptr) != fimSuccess) return false;
        *catalogDb = db;
        *openedHere = true;
        return true;
    }
    *owner = *scope;
    if (owner->kind == fomHandleClosed) {
        if (fomOpenObj(owner, 1, 0, nullptr) != fimSuccess) return false;
        *openedHere = true;
    }
    return true;
}

void closeOwner(fomHandle *owner, uint16_t catalogDb, bool openedHere) {
    if (openedHere) fomCloseObj(owner, 0, nullptr);
    if (catalogDb != 0) fomCloseCatOC(catalogDb, 1);
}

// The class type number a key description (open) holds: the first
// member of the description's base class; 0 when it cannot be read.
uint32_t classOfDesc(fomHandle *desc) {
    const uint32_t type = fimObj()->getObjTypeN(desc);
    const ftmEntry *base = ftmFindEntry(kDescBase);
    uint32_t at = 0;
    if (type == 0 || base == nullptr || base->nAligns < 2 || !ftmFindOffset(type, kDescBase, &at))
        return 0;
    uint32_t c = 0;
    memcpy(&c, static_cast<const uint8_t *>(desc->data) + at + base->aligns[1].offset, sizeof c);
    return c;
}

// The class of an index's key description: 2000, 2001 when the index has
// no description, 0.
int keyDescClass(fomHandle *index, uint32_t *classType) {
    *classType = 0;
    fomHandle desc{};
    if (!fimObj()->getAssoc(index, fimKeyDescLink, &desc, 1)) return 0;
    if (desc.kind != 0 || desc.ocb == nullptr) return fimEnd;
    const uint32_t c = classOfDesc(&desc);
    fimObj()->closeObj(&desc);
    if (c == 0) return fomErr(fomMsgIdxBadDefinition), 0;
    *classType = c;
    return fimSuccess;
}

// Registers under its key unless it is there; the handle goes to the head.
bool addIndex(fimRegistry *r, const Key &k, const fsmOID &index, bool *already) {
    std::vector<fsmOID> &list = r->indexes[k];
    *already = std::any_of(list.begin(), list.end(),
                           [&](const fsmOID &o) { return sameOid(o, index); });
    if (!*already) list.insert(list.begin(), index);
    return true;
}

// The list of indexed classes a class is a kind of: entered ones as they
// were entered; a class the table does not know yet (a subclass the schema
// gained after its bases were entered) gets its list now.
const std::vector<uint32_t> &classList(fimRegistry *r, uint32_t classType) {
    auto found = r->classes.find(classType);
    if (found != r->classes.end()) return found->second;
    std::vector<uint32_t> &list = r->classes[classType];
    // examined is in entry order; the newest goes first.
    for (auto it = r->examined.rbegin(); it != r->examined.rend(); ++it)
        if (*it == classType || ftmIsKindOf(classType, *it)) list.push_back(*it);
    return list;
}

}  // namespace

extern "C" {

void fimSetWalkCalls(const fimWalkCalls *calls) { walkCalls = calls; }
const fimWalkCalls *fimWalk(void) { return walkCalls; }

/* ---- Bookkeeping ------------------------------------------------------------------------ */

int fimCreateIndexTable(void) { return registry(true) != nullptr ? fimSuccess : 0; }

int fimContainersIndexesFound(uint16_t db, uint16_t oc) {
    fimRegistry *r = registry(false);
    return r != nullptr && r->loaded.count({db, oc}) != 0 ? 1 : 0;
}

void fimMarkContainersIndexesFound(uint16_t db, uint16_t oc) {
    if (fimRegistry *r = registry(true)) r->loaded.insert({db, oc});
}

void fimIndexesFree(void) {
    fimRegistry *r = registry(false);
    if (r == nullptr) return;
    r->scopeObject = fomHandle{};
    r->indexes.clear();
    r->loaded.clear();
    r->pending.clear();
}

void fimRegistryTerm(void) {
    fimSessionData *ws = fimGetWS();
    if (ws == nullptr) return;
    delete ws->registry;
    ws->registry = nullptr;
}

void fimFreeIndexTypeTable(void) {
    if (fimRegistry *r = registry(false)) r->classes.clear();
}

void fimFreeClassesExamined(void) {
    if (fimRegistry *r = registry(false)) r->examined.clear();
}

void fimDumpContainerTable(void) {
    printf("Dump of im container table:\n");
    fimRegistry *r = registry(false);
    if (r == nullptr) return;
    for (const auto &s : r->loaded) printf("\tdb=%3d oc=%3d\n", int(s.first), int(s.second));
}

/* ---- Classes ------------------------------------------------------------------------------ */

int fimIsTypeExamined(uint32_t classType) {
    fimRegistry *r = registry(false);
    return r != nullptr && std::find(r->examined.begin(), r->examined.end(), classType) !=
                               r->examined.end()
               ? 1
               : 0;
}

int fimUpdateIndexTypeTable(uint32_t classType) {
    fimRegistry *r = registry(true);
    if (r == nullptr) return 0;
    if (fimIsTypeExamined(classType)) return fimSuccess;
    r->examined.push_back(classType);
    // The class itself and every subclass whose list exists get it first;
    // lists made later are built from the examined classes.
    for (auto &entry : r->classes)
        if (entry.first == classType || ftmIsKindOf(entry.first, classType))
            entry.second.insert(entry.second.begin(), classType);
    if (r->classes.find(classType) == r->classes.end()) classList(r, classType);
    ftmSubClassNode *subs = nullptr;
    ftmGetSubClassList(classType, &subs);
    for (const ftmSubClassNode *n = subs; n != nullptr; n = n->next)
        if (r->classes.find(n->type) == r->classes.end()) classList(r, n->type);
    ftmDelSubClassList(subs);
    return fimSuccess;
}

/* ---- Loading ------------------------------------------------------------------------------ */

int fimGetAllIndexesAtScope(fomHandle *scopeObject, uint16_t db, uint16_t oc, int kind) {
    fimRegistry *r = registry(true);
    if (r == nullptr) return 0;
    Walk walk;
    if (!walk.ok()) return fomErr(fomMsgIdxNoMemory), 0;
    if (!startList(scopeObject, walk.record(), 0)) return 0;
    const fimWalkCalls *w = fimWalk();
    bool first = true;
    while (w->assocNext(walk.record())) {
        fomHandle index = *walk.handle();
        const fsmOID id = index.oid;
        uint32_t classType = 0;
        const int c = keyDescClass(&index, &classType);
        if (c == 0) {
            // Run the walk to its end: it may hold the last target open.
            while (w->assocNext(walk.record())) {
            }
            return 0;
        }
        if (c != fimSuccess) continue;  // an index without a description
        if (fimUpdateIndexTypeTable(classType) != fimSuccess) return 0;
        bool already = false;
        addIndex(r, keyOf(classType, fsmOID{db, oc, id.page, id.slot}, kind), id, &already);
        if (first && already) {
            // The scope was registered before.
            while (w->assocNext(walk.record())) {
            }
            break;
        }
        first = false;
    }
    const uint16_t markOc = kind == fimScopeContainer ? oc : 0;
    const uint16_t markDb = kind == fimScopeFD ? kGlobalDB : db;
    fimMarkContainersIndexesFound(markDb, markOc);
    return fimSuccess;
}

int fimGetAllIndexesAtDBScope(uint16_t db) {
    if (fimContainersIndexesFound(db, 0)) return fimSuccess;
    fomHandle owner{};
    if (fomOpenContObj(db, kCatalogOC, &owner, 1, nullptr) != fimSuccess) return 0;
    const int r = fimGetAllIndexesAtScope(&owner, db, 0, db == kGlobalDB ? fimScopeFD : fimScopeDB);
    fomCloseObj(&owner, 0, nullptr);
    fomCloseCatOC(db, 1);
    return r;
}

int fimGetAllIndexesAtFDScope(void) { return fimGetAllIndexesAtDBScope(kGlobalDB); }

int fimGetAllIndexesOfOC(fomHandle *containerObject, uint16_t db, uint16_t oc) {
    if (fimCreateIndexTable() != fimSuccess) return 0;
    if (!fimContainersIndexesFound(db, oc) &&
        fimGetAllIndexesAtScope(containerObject, db, oc, fimScopeContainer) != fimSuccess)
        return 0;
    // The federation is the scope of database 1: one list, loaded once.
    if (fimGetAllIndexesAtDBScope(db) != fimSuccess) return 0;
    if (db != kGlobalDB && fimGetAllIndexesAtFDScope() != fimSuccess) return 0;
    return fimSuccess;
}

/* ---- Iteration ----------------------------------------------------------------------------- */

int fimInitIndexIter2(const fimIterStart *start) {
    fimRegistry *r = registry(true);
    if (r == nullptr) return 0;
    r->pending.clear();
    const std::vector<uint32_t> &classes = classList(r, start->classType);
    if (classes.empty()) return fimEnd;
    // Container indexes first, then the database's, then the federation's;
    // for database 1 the last two are one list.
    const Key scopes[3] = {Key{0, start->database, start->container}, Key{0, start->database, 0},
                           Key{0, kGlobalDB, 0}};
    const int nScopes = start->database == kGlobalDB ? 2 : 3;
    for (int s = 0; s < nScopes; s++)
        for (uint32_t c : classes) {
            Key k = scopes[s];
            k.classType = c;
            auto found = r->indexes.find(k);
            if (found == r->indexes.end()) continue;
            for (const fsmOID &o : found->second) r->pending.push_back(o);
        }
    return r->pending.empty() ? fimEnd : fimSuccess;
}

int fimInitIndexIter(fomHandle *object) {
    fomHandle h = *object;
    const bool openedHere = h.kind == fomHandleClosed;
    if (openedHere && fomOpenObj(&h, 1, 0, nullptr) != fimSuccess) return 0;
    const fsmOID id = fomGetObjOID(h.data);
    fimIterStart start{fimObj()->getObjTypeN(&h), id.db, id.oc};
    if (openedHere) fomCloseObj(&h, 0, nullptr);
    return fimInitIndexIter2(&start);
}

int fimNextIndexIter(uint16_t, uint16_t, fsmOID *index) {
    fimRegistry *r = registry(false);
    if (r == nullptr || r->pending.empty()) return fimEnd;
    *index = r->pending.front();
    r->pending.pop_front();
    return fimSuccess;
}

void fimSavePrevList(void **list, void **position) {
    *list = nullptr;
    *position = nullptr;
    fimRegistry *r = registry(false);
    if (r == nullptr || r->pending.empty()) return;
    auto *saved = new (std::nothrow) std::deque<fsmOID>;
    if (saved == nullptr) return;
    saved->swap(r->pending);
    *list = saved;
}

void fimRestorePrevList(void *list, void *) {
    fimRegistry *r = registry(false);
    auto *saved = static_cast<std::deque<fsmOID> *>(list);
    if (r != nullptr) {
        r->pending.clear();
        if (saved != nullptr) r->pending.swap(*saved);
    }
    delete saved;
}

/* ---- Keeping the registry current ---------------------------------------------------------- */

int fimAddHashEntry(uint32_t classType, const fsmOID *index, int kind) {
    fimRegistry *r = registry(true);
    if (r == nullptr) return 0;
    if (fimUpdateIndexTypeTable(classType) != fimSuccess) return 0;
    bool already = false;
    addIndex(r, keyOf(classType, *index, kind), *index, &already);
    return fimSuccess;
}

int fimDeleteHashEntry(uint32_t classType, const fsmOID *index, int kind) {
    fimRegistry *r = registry(false);
    if (r == nullptr) return fimEnd;
    auto found = r->indexes.find(keyOf(classType, *index, kind));
    if (found == r->indexes.end()) return fimEnd;
    std::vector<fsmOID> &list = found->second;
    const auto at =
        std::find_if(list.begin(), list.end(), [&](const fsmOID &o) { return sameOid(o, *index); });
    if (at == list.end()) return fimEnd;
    list.erase(at);
    r->pending.erase(std::remove_if(r->pending.begin(), r->pending.end(),
                                    [&](const fsmOID &o) { return sameOid(o, *index); }),
                     r->pending.end());
    return fimSuccess;
}

int fimBuildHashEntryForDel(fomHandle *index) {
    fomHandle h = *index;
    const bool openedHere = h.kind == fomHandleClosed;
    if (openedHere && fomOpenObj(&h, 1, 0, nullptr) != fimSuccess) return 0;
    const fsmOID id = fomGetObjOID(h.data);
    int result = fimSuccess;
    if (id.oc == kCatalogOC) {
        result = fimGetAllIndexesAtDBScope(id.db);
    } else {
        fomHandle owner{};
        if (fomOpenContObj(id.db, id.oc, &owner, 1, nullptr) != fimSuccess) {
            result = 0;
        } else {
            result = fimGetAllIndexesOfOC(&owner, id.db, id.oc);
            fomCloseObj(&owner, 0, nullptr);
        }
    }
    if (openedHere) fomCloseObj(&h, 0, nullptr);
    return result;
}

/* ---- Counting and enumerating ----------------------------------------------------------------- */

int fimGetIndexType(fomHandle *index, uint32_t *classType) {
    const int r = keyDescClass(index, classType);
    if (r == fimSuccess) return fimSuccess;
    if (r == fimEnd) fomErr(fomMsgIdxBadDefinition);
    return 0;
}

int fimScopeIndexN(fomHandle *scope) {
    fomHandle owner{};
    uint16_t catalogDb = 0;
    bool openedHere = false;
    if (!openOwner(scope, &owner, &catalogDb, &openedHere)) return -1;
    int n = 0;
    Walk walk;
    if (walk.ok() && startList(&owner, walk.record(), 0)) {
        while (fimWalk()->assocNext(walk.record())) n++;
    } else {
        n = -1;
    }
    closeOwner(&owner, catalogDb, openedHere);
    return n;
}

int fimContIndexN(fomHandle *scopeObject) { return fimScopeIndexN(scopeObject); }

fomHandle fimScopeHandle(int kind, uint16_t db) {
    fomHandle scope{};
    scope.kind = static_cast<uint8_t>(kind);
    if (kind == fimScopeHandleDB) scope.oid = fsmOID{db, 0, 0, 0};
    return scope;
}

int fimDBScopeIndexN(uint16_t db) {
    fomHandle scope = fimScopeHandle(fimScopeHandleDB, db);
    return fimScopeIndexN(&scope);
}

int fimFDScopeIndexN(void) {
    fomHandle scope = fimScopeHandle(fimScopeHandleFD, 0);
    return fimScopeIndexN(&scope);
}

int fimAnyIndexN(fomHandle *object) {
    fomHandle h = *object;
    const bool openedHere = h.kind == fomHandleClosed;
    if (openedHere && fomOpenObj(&h, 1, 0, nullptr) != fimSuccess) return 0;
    const fsmOID id = fomGetObjOID(h.data);
    if (openedHere) fomCloseObj(&h, 0, nullptr);
    fomHandle owner{};
    if (fomOpenContObj(id.db, id.oc, &owner, 1, nullptr) != fimSuccess) return 0;
    const int own = fimContIndexN(&owner);
    fomCloseObj(&owner, 0, nullptr);
    if (own > 0) return 1;
    if (fimDBScopeIndexN(id.db) > 0) return 1;
    return id.db != kGlobalDB && fimFDScopeIndexN() > 0 ? 1 : 0;
}

int fimAnyIndexRegistered(uint16_t db, uint16_t oc) {
    fimRegistry *r = registry(false);
    if (r == nullptr) return 0;
    for (const auto &e : r->indexes)
        if (!e.second.empty() && e.first.db == db && e.first.oc == oc) return 1;
    return fimAnyGlobalIndexRegistered(db);
}

int fimAnyGlobalIndexRegistered(uint16_t db) {
    fimRegistry *r = registry(false);
    if (r == nullptr) return 0;
    for (const auto &e : r->indexes)
        if (!e.second.empty() && e.first.oc == 0 && (e.first.db == db || e.first.db == kGlobalDB))
            return 1;
    return 0;
}

int fimOpenScopeOwner(fomHandle *scope, fomHandle *owner, uint16_t *catalogDb, int *openedHere) {
    bool opened = false;
    const bool ok = openOwner(scope, owner, catalogDb, &opened);
    *openedHere = opened ? 1 : 0;
    return ok ? fimSuccess : 0;
}

void fimCloseScopeOwner(fomHandle *owner, uint16_t catalogDb, int openedHere) {
    closeOwner(owner, catalogDb, openedHere != 0);
}

void fimEndIndexIter(fimIndexIter *it) {
    if (it == nullptr) return;
    if (it->walk != nullptr && it->started) {
        // Run the walk out: it may hold its last target open.
        while (fimWalk()->assocNext(it->walk)) {
        }
    }
    free(it->walk);
    it->walk = nullptr;
    it->started = 0;
}

int fimGetNextIndex(fomHandle *scopeObject, fimIndexIter *it, fsmOID *index, uint32_t *classType,
                    int mode) {
    const fimWalkCalls *w = fimWalk();
    if (w == nullptr) return 0;
    if (!it->started) {
        it->walk = calloc(1, w->iteratorSize);
        if (it->walk == nullptr) return fomErr(fomMsgIdxNoMemory), 0;
        if (!startList(scopeObject, it->walk, mode == 0 ? 0 : 1)) {
            free(it->walk);
            it->walk = nullptr;
            return 0;
        }
        it->started = 1;
    }
    if (!w->assocNext(it->walk)) {
        free(it->walk);
        it->walk = nullptr;
        it->started = 0;
        return fimEnd;
    }
    fomHandle *h = static_cast<fomHandle *>(it->walk);
    *index = h->kind == fomHandleClosed ? h->oid : fomGetObjOID(h->data);
    *classType = 0;
    fomHandle probe = fomClosedHandle(*index);
    const int c = keyDescClass(&probe, classType);
    if (c == 0) {
        fimEndIndexIter(it);
        return 0;
    }
    return fimSuccess;
}

int fimNextIndex(fomHandle *scopeObject, uint32_t classType, fimIndexIter *it, fsmOID *index) {
    for (;;) {
        uint32_t c = 0;
        const int r = fimGetNextIndex(scopeObject, it, index, &c, 0);
        if (r != fimSuccess) return r;
        if (c != 0 && (c == classType || ftmIsKindOf(classType, c))) return fimSuccess;
    }
}

int fimInitIterIndex(fomHandle *scope, int mode) {
    fimRegistry *r = registry(true);
    if (r == nullptr) return 0;
    fomHandle owner{};
    uint16_t catalogDb = 0;
    bool openedHere = false;
    if (!openOwner(scope, &owner, &catalogDb, &openedHere)) return 0;
    // The enumeration keeps the scope object by identifier and opens it
    // again for each step: a catalog container is not held between them.
    r->scopeObject = fomClosedHandle(fomGetObjOID(owner.data));
    r->scopeMode = uint8_t(mode);
    r->scopeStarted = false;
    closeOwner(&owner, catalogDb, openedHere);
    r->scopeCatalogDb = catalogDb;
    return fimSuccess;
}

}  // extern "C"

namespace {

// One step of the session's scope enumeration: the next index (2000),
// 2001 at the end, 0.
int nextOfScope(fimRegistry *r, fsmOID *index, uint32_t *classType) {
    const uint16_t catalogDb = r->scopeCatalogDb;
    if (catalogDb != 0 && fomOpenOC(uint32_t(catalogDb) | uint32_t(kCatalogOC) << 16, nullptr, 1) !=
                              fimSuccess)
        return 0;
    fomHandle owner = r->scopeObject;
    int result = 0;
    if (fomOpenObj(&owner, 1, 0, nullptr) == fimSuccess) {
        // The walk is started again and moved past what was delivered:
        // the list may not be held open between steps.
        const fimWalkCalls *w = fimWalk();
        Walk walk;
        result = fimEnd;
        if (walk.ok() && startList(&owner, walk.record(), 0)) {
            bool passed = !r->scopeStarted;
            while (w->assocNext(walk.record())) {
                const fsmOID id = walk.handle()->oid;
                if (!passed) {
                    passed = sameOid(id, r->scopeLast);
                    continue;
                }
                *index = id;
                fomHandle probe = fomClosedHandle(id);
                const int c = keyDescClass(&probe, classType);
                if (c == 0) {
                    result = 0;
                } else {
                    if (c != fimSuccess) *classType = 0;
                    result = fimSuccess;
                }
                while (w->assocNext(walk.record())) {
                }
                break;
            }
        } else {
            result = 0;
        }
        fomCloseObj(&owner, 0, nullptr);
    }
    if (catalogDb != 0) fomCloseCatOC(catalogDb, 1);
    return result;
}

}  // namespace

extern "C" {

int fimGetNextIndexObj(fomHandle *index) {
    fimRegistry *r = registry(false);
    if (r == nullptr || r->scopeObject.kind != fomHandleClosed) return fimEnd;
    fsmOID id{};
    uint32_t classType = 0;
    const int n = nextOfScope(r, &id, &classType);
    if (n != fimSuccess) {
        r->scopeObject = fomHandle{};
        return n;
    }
    r->scopeStarted = true;
    r->scopeLast = id;
    *index = fomClosedHandle(id);
    if (r->scopeMode != 0 && fomOpenObj(index, r->scopeMode, 0, nullptr) != fimSuccess) return 0;
    return fimSuccess;
}

int fimInitIterKeyDesc(fomHandle *scope, uint32_t, int mode) {
    return fimInitIterIndex(scope, mode);
}

int fimGetNextKeyDesc(uint32_t classType, fomHandle *keyDesc, int mode) {
    fimRegistry *r = registry(false);
    if (r == nullptr || r->scopeObject.kind != fomHandleClosed) return fimEnd;
    for (;;) {
        fsmOID id{};
        uint32_t c = 0;
        const int n = nextOfScope(r, &id, &c);
        if (n != fimSuccess) {
            r->scopeObject = fomHandle{};
            return n;
        }
        r->scopeStarted = true;
        r->scopeLast = id;
        if (c == 0 || !(c == classType || ftmIsKindOf(classType, c))) continue;
        fomHandle index = fomClosedHandle(id);
        *keyDesc = fomHandle{};
        if (!fimObj()->getAssoc(&index, fimKeyDescLink, keyDesc, mode)) return 0;
        return fimSuccess;
    }
}

}  // extern "C"
