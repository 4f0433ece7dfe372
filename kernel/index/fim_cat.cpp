// The storage manager's and the object manager's catalogs.
#include "index/fim_cat.h"

#include <cstring>

#include "index/fim_btree.h"
#include "index/fim_cmp.h"
#include "index/fim_key.h"
#include "index/fim_page.h"
#include "index/fim_session.h"
#include "objects/fom.h"
#include "objects/fom_err.h"
#include "storage/cache/fsm_cache.h"
#include "storage/base/fsm_err.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/format/fsm_ocrec.h"
#include "storage/containers/fsm_ocset.h"
#include "storage/base/fsm_session.h"

namespace {

// The catalog selector travels inside the pointer argument itself: `openCatalog` casts the integer
// to a pointer and this cast turns it back, so the pointer must not be dereferenced.
int buildCatalog(fimICB *icb, const void *which) {
    return fimDefICatShape(icb, int(reinterpret_cast<intptr_t>(which)));
}

// Opens the catalog once and keeps the descriptor in the session's slot. Later calls get that same
// descriptor, so binding it to another container replaces the earlier binding for all its holders.
// A failed open leaves the slot null, and the next call tries again.
int openCatalog(const fsmOID *id, int which, fimIndexDesc **slot, fimIndexDesc **out) {
    if (*slot != nullptr) {
        *out = *slot;
        return fimSuccess;
    }
    fimIndexDesc *d = nullptr;
    if (fimOpenBT(id, fimModeRead, 0, buildCatalog, reinterpret_cast<const void *>(intptr_t(which)),
                  &d) != fimSuccess)
        return 0;
    *slot = d;
    *out = d;
    return fimSuccess;
}

// Forgets what the previous binding left in the descriptor.
void resetBinding(fimIndexDesc *d) {
    // The pins go first: the path cleared below records the pages of the descent.
    fimUnpinDesc(d);
    memset(d->path, 0, sizeof d->path);
    d->curEntry = nullptr;
    d->entryValid = 0;
    d->scanActive = 0;
}

bool catalogOpen(const fimIndexDesc *d) {
    return d != nullptr && d->icb != nullptr && !(d->icb->flags & fimIcbDeleted) &&
           d->icb->shape != nullptr && (d->icb->flags & fimIcbCatalog);
}

// Creates a catalog tree in the bound container; its root page.
uint32_t createTree(fimIndexDesc *d) {
    // The flag is set only while the tree is being built.
    d->icb->flags |= fimIcbCreated;
    const int r = fimCreateBTree(d, 0);
    // The control block outlives the transaction that created this tree.
    d->icb->flags &= uint8_t(~fimIcbCreated);
    // Page number 0 stands for failure, so callers test the root instead of a result code.
    return r == fimSuccess ? d->icb->shape->root : 0;
}

}  // namespace

extern "C" {

const fsmOID fimSMcatOID = {0, 0, 0, 1};
const fsmOID fimOMcatOID = {0, 0, 0, 2};

int fimOpenSMcatIndex(fimIndexDesc **descriptor) {
    fimSessionData *ws = fimGetWS();
    if (ws == nullptr) return fomErr(fomMsgIdxNotFound), 0;
    return openCatalog(&fimSMcatOID, fimSMCatalog, &ws->smCat, descriptor);
}

int fimOpenOMcatIndex(fimIndexDesc **descriptor) {
    fimSessionData *ws = fimGetWS();
    if (ws == nullptr) return fomErr(fomMsgIdxNotFound), 0;
    return openCatalog(&fimOMcatOID, fimOMCatalog, &ws->omCat, descriptor);
}

// Binds the shared descriptor to one container's tree, with the root page supplied by the caller.
// Returns 1 when bound, else 0. A null `fileDesc` is refused before the reset, which leaves the
// previous binding as it was.
int fimFindSMcatIndex(fsmFileDesc *fileDesc, uint16_t container, uint32_t rootPage,
                      fimIndexDesc *d) {
    if (!catalogOpen(d)) return fomErr(fomMsgIdxNotOpen), 0;
    if (!FSM_CHECK(fileDesc != nullptr)) return 0;
    resetBinding(d);
    fimIShape *s = d->icb->shape;
    s->fileDesc = fileDesc;
    s->database = fileDesc->dbId;
    s->container = container;
    s->root = rootPage;
    xfsmOc *pOc = fsmFindOcHash(fileDesc->dbId, container);
    // A container block that is missing, unlocked or tied to another file descriptor does not fail
    // the binding; `pOc` is then null, which `fimCreateSMcatIndex` refuses.
    d->pOc = pOc != nullptr && pOc->lockMode != 0 && pOc->fileDesc == fileDesc ? pOc : nullptr;
    return 1;
}

// Unlike the storage manager's variant, this one requires a locked container block and looks up
// the root page itself. The shape is written only after both are known.
int fimFindOMcatIndex(uint16_t database, uint16_t container, fimIndexDesc *d) {
    if (!catalogOpen(d)) return fomErr(fomMsgIdxNotOpen), 0;
    resetBinding(d);
    xfsmOc *pOc = fsmFindOcHash(database, container);
    if (pOc != nullptr && pOc->lockMode == 0) pOc = nullptr;
    if (!FSM_CHECK(pOc != nullptr && pOc->fileDesc != nullptr)) return 0;
    uint32_t root = 0;
    if (fomGetIndexRootPage(database, &root) != fomSuccess) return 0;
    fimIShape *s = d->icb->shape;
    s->fileDesc = pOc->fileDesc;
    s->database = database;
    s->container = container;
    s->root = root;
    d->pOc = pOc;
    return 1;
}

int fimCreateSMcatIndex(fsmFileDesc *fileDesc, uint16_t container, uint32_t *rootPage) {
    fimIndexDesc *d = nullptr;
    // Root 0 is a placeholder, since no tree exists yet; `createTree` puts the new root in the
    // shape. `rootPage` is written only on success.
    if (fimOpenSMcatIndex(&d) != fimSuccess || !fimFindSMcatIndex(fileDesc, container, 0, d) ||
        d->pOc == nullptr) {
        fomErr(fomMsgIdxNotFound);
        return 0;
    }
    const uint32_t root = createTree(d);
    if (root == 0) {
        fomErr(fomMsgIdxNotFound);
        return 0;
    }
    *rootPage = root;
    return fimSuccess;
}

int fimCreateOMcatIndex(uint16_t database, uint16_t container) {
    fimIndexDesc *d = nullptr;
    if (fimOpenOMcatIndex(&d) != fimSuccess) return fomErr(fomMsgIdxNotFound), 0;
    xfsmOc *pOc = fsmFindOcHash(database, container);
    if (pOc == nullptr || pOc->lockMode == 0 || pOc->fileDesc == nullptr) {
        fomErr(fomMsgIdxNotFound);
        return 0;
    }
    // The binding is done by hand because `fimFindOMcatIndex` asks for the database's recorded
    // root page, which is set only after the tree has been created below.
    resetBinding(d);
    fimIShape *s = d->icb->shape;
    s->fileDesc = pOc->fileDesc;
    s->database = database;
    s->container = container;
    s->root = 0;
    d->pOc = pOc;
    const uint32_t root = createTree(d);
    if (root == 0 || fomSetIndexRootPage(database, root) != fomSuccess) {
        fomErr(fomMsgIdxNotFound);
        return 0;
    }
    return fimSuccess;
}

int fimStartICatItr(fimIndexDesc *d) {
    if (!catalogOpen(d)) return fomErr(fomMsgIdxNotOpen), 0;
    const int r = fimLinSrchBTree(d, 0);
    // No page stays pinned between iterator calls; `fimNextICatItr` finds its place again by key.
    fimUnpinDesc(d);
    return r;
}

// Searches afresh for the descriptor's search key, then moves to the entry after it, so page
// changes between calls do not matter. Returns 2000 with an entry, 2002 at the end, or 0.
int fimNextICatItr(fimIndexDesc *d) {
    if (d == nullptr || d->icb == nullptr || !(d->icb->flags & fimIcbCatalog)) return 0;
    int r = fimSrchBTree(d, 0);
    if (r == 0) return 0;
    // Remembered because `fimNextIObj` may replace `curPage` while the old leaf stays pinned.
    fsmBC *leaf = d->curPage;
    d->scanActive = 1;
    // A position equal to the entry count lies past this leaf's last entry, so the greater key, if
    // there is one, is in a following leaf and the other branch handles it.
    if (r == fimPositionSet && d->path[0].position < uint32_t(fimPgGet16(leaf->pgp, fimPgCount))) {
        // The key was deleted meanwhile: the position already holds the
        // next greater key.
        d->curEntry = leaf->pgp + fimPgHeaderSize + d->path[0].position * d->icb->shape->leafLen;
        // The entry is converted from the page's machine type into `d->entry` while the leaf is
        // still pinned, so `fimEntryField` can read it after the unpin.
        r = fimConvertIndexObj(d, d->curEntry, d->entry, fimPgMach(leaf->pgp), fsmLocalMachType, 0)
                ? fimSuccess
                : 0;
        d->entryValid = r == fimSuccess;
    } else {
        // With 5 entries and position 5, this gives 4, the last entry, from which the step moves
        // on to the next leaf.
        if (r == fimPositionSet) d->path[0].position--;  // the next step lands on the greater key
        r = fimNextIObj(d);
        // `fimUnpinDesc` releases the current page, which is no longer this leaf once the step has
        // crossed over.
        if (d->curPage != leaf && d->curPage != nullptr) fimPgUnpin(leaf);
    }
    fimUnpinDesc(d);
    return r;
}

// The result points into the descriptor's converted entry, so it must be used before the next step
// or rebinding. It is null when no entry is valid or the field number is outside 0 to `nFields` -
// 1.
const void *fimEntryField(const fimIndexDesc *d, int field) {
    if (d == nullptr || !d->entryValid || d->icb == nullptr || d->icb->shape == nullptr)
        return nullptr;
    const fimIShape *s = d->icb->shape;
    if (field < 0 || field >= s->nFields) return nullptr;
    return d->entry + s->fields[field].entryOffset;
}

}  // extern "C"
