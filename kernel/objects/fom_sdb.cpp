/*
 * The session's system-database cache: a set of database ids in an fst
 * table keyed by the number itself.
 */
#include "objects/fom_sdb.h"

#include <string.h>

#include "objects/fom_boot.h"
#include "objects/fom_cat.h"
#include "objects/fom_catcls.h"
#include "objects/fom_db.h"
#include "objects/fom_obj.h"
#include "objects/fom_var.h"
#include "objects/fom_session.h"
#include "platform/fst.h"

namespace {

/* One entry of a reference list: u16 id, then u32 count. */
struct SDBEnt {
    uint16_t id;
    uint32_t count;
};
// The list is read in place through this struct. Its layout is the id at 0, two bytes of padding
// and the count at 4, so the stride is 8; any other size would misread each entry after the first.
static_assert(sizeof(SDBEnt) == 8, "reference list entry");

// Shared by check, update and reset. A missing session and a missing set give the same error, and
// the caller then only has to return fomFailure.
fst_table *cacheOrSignal() {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr || ws->containerCache == nullptr) {
        fomErr(fomMsgNilSDBCache);
        return nullptr;
    }
    return ws->containerCache;
}

bool add(fst_table *t, uint16_t db) { return fst_insert(t, fst_key(db), nullptr) >= 0; }

/* Every database the boot partition root references; the catalog
 * container of the boot partition is open. */
fomResult fillFromRoot(fst_table *t) {
    fomSessionData *ws = fomGetWS();
    const uint16_t sysDb = fomSystemDBOf(ws->bootPartition);
    fomHandle root;
    // Nothing is open yet when this fails, so returning early skips the close at the end.
    if (fomLookupFDRoot(sysDb, &root, 1) != fomSuccess) return fomFailure;
    fomVCB *refs = static_cast<fomRoot2 *>(root.data)->sdbEntries;
    fomResult r = fomSuccess;
    // A root without a list, or with an absent one, is no error: the set stays empty and the
    // result is success.
    if (refs != nullptr && refs->handle.slot != fomVarrayAbsent) {
        // A list that is not open yet has to be opened before its bytes can be read.
        if (refs->handle.slot >= fomVarrayNotOpen) r = fomOpenVar(refs, ws);
        const auto *bytes = r == fomSuccess ? static_cast<const uint8_t *>(fomVarBytes(refs))
                                            : nullptr;
        if (bytes != nullptr) {
            uint32_t count = 0;
            // The number of entries is in the first four bytes; the entries themselves start
            // fomVarrayHeaderLarge bytes in.
            memcpy(&count, bytes, sizeof count);
            const auto *entries = reinterpret_cast<const SDBEnt *>(bytes + fomVarrayHeaderLarge);
            for (uint32_t i = 0; i < count && r == fomSuccess; i++)
                if (!add(t, entries[i].id)) r = fomFailure;
        }
    }
    // Reached on success and failure alike once the root was found, so the handle is closed in
    // both cases.
    fomCloseObj(&root, 0, ws);
    return r;
}

}  // namespace

extern "C" {

fomResult fomCreateSDBCache(void) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) {
        fomErr(fomMsgNotInitialized);
        return fomFailure;
    }
    if (ws->containerCache != nullptr) return fomSuccess;
    ws->containerCache = fst_init_table(fst_numcmp, fst_numhash);
    if (ws->containerCache == nullptr) {
        fomErr(fomMsgSDBCacheInit);
        return fomFailure;
    }
    return fomSuccess;
}

fomResult fomInitSDBCache(void) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) return fomFailure;
    if (ws->containerCache != nullptr) return fomSuccess;
    if (fomCreateSDBCache() != fomSuccess) return fomFailure;
    // A partly filled set must not survive: the next call would find the pointer set and report
    // success with databases missing.
    if (fillFromRoot(ws->containerCache) != fomSuccess) {
        fst_free_table(ws->containerCache);
        ws->containerCache = nullptr;
        return fomFailure;
    }
    return fomSuccess;
}

fomResult fomFakeTheSDBCache(void) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) return fomFailure;
    if (ws->containerCache != nullptr) return fomSuccess;
    if (fomCreateSDBCache() != fomSuccess) return fomFailure;
    return add(ws->containerCache, fomGlobalDB) ? fomSuccess : fomFailure;
}

fomResult fomCheckSDBCache(uint16_t db) {
    fst_table *t = cacheOrSignal();
    if (t == nullptr) return fomFailure;
    // Absence is fomEnd, not fomFailure, so callers can tell "not in the set" from "there is no
    // set".
    return fst_lookup(t, fst_key(db), nullptr) ? fomSuccess : fomEnd;
}

fomResult fomUpdateSDBCache(uint16_t db) {
    fst_table *t = cacheOrSignal();
    if (t == nullptr) return fomFailure;
    return add(t, db) ? fomSuccess : fomFailure;
}

fomResult fomResetSDBCache(void) {
    fst_table *t = cacheOrSignal();
    if (t == nullptr) return fomFailure;
    fst_free_table(t);
    // Clearing the pointer lets the set be created again and keeps fomSessionTerm from freeing the
    // table twice.
    fomGetWS()->containerCache = nullptr;
    return fomSuccess;
}

}  // extern "C"
