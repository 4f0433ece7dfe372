/*
 * Objects in memory: creation, activation, opening, update mode, closing.
 *
 * The bytes of an object move like this (see fom_obj.h): the slot holds
 * the stored form in the page writer's layout; the object in memory is a
 * zero-filled block of copy space of the class's memory size, reached from
 * the slot through the copy address in the first 8 bytes of its place.
 */
#include "objects/fom_obj.h"

#include <string.h>

#include <utility>
#include <vector>

#include "objects/fom_cat.h"
#include "objects/fom_db.h"
#include "objects/fom_inline.h"
#include "objects/fom_oc.h"
#include "objects/fom_page.h"
#include "objects/fom_shape.h"
#include "objects/fom_var.h"
#include "objects/fom_vers.h"
#include "platform/fvcv.h"
#include "storage/cache/fsm_cache.h"
#include "storage/pages/fsm_copy.h"
#include "storage/base/fsm_err.h"
#include "storage/objects/fsm_key.h"
#include "storage/pages/fsm_large.h"
#include "storage/objects/fsm_obj.h"
#include "storage/objects/fsm_resize.h"
#include "storage/format/fsm_ocrec.h"
#include "storage/containers/fsm_ocset.h"
#include "storage/pages/fsm_pageconv.h"
#include "storage/format/fsm_pgfmt.h"
#include "storage/base/fsm_session.h"
#include "storage/pages/fsm_slot.h"
#include "types/ftm.h"

namespace {

fomSessionData *sessionOr(fomSessionData *ws) { return ws != nullptr ? ws : fomGetWS(); }

void setNullOpen(fomHandle *h) {
    h->kind = 0;
    h->data = nullptr;
    h->ocb = nullptr;
}

void setOpen(fomHandle *h, fomOCB *ocb) {
    h->kind = 0;
    h->data = ocb->handle.pObject;
    h->ocb = ocb;
}

void setClosed(fomHandle *h, const fsmOID &oid) {
    h->kind = fomHandleClosed;
    h->data = nullptr;
    h->ocb = nullptr;
    h->oid = oid;
}

/* ---- Catalog holds: the count of levels held, by database ---- */

uintptr_t heldLevels(fomSessionData *ws, uint16_t db) {
    void *count = nullptr;
    if (ws->catalogHolds == nullptr || !fst_lookup(ws->catalogHolds, fst_key(db), &count)) return 0;
    return reinterpret_cast<uintptr_t>(count);
}

void setHeldLevels(fomSessionData *ws, uint16_t db, uintptr_t count) {
    fst_key key = fst_key(db);
    if (count == 0) {
        if (ws->catalogHolds != nullptr) fst_delete(ws->catalogHolds, &key, nullptr);
        return;
    }
    if (ws->catalogHolds == nullptr) ws->catalogHolds = fst_init_table(fst_numcmp, fst_numhash);
    if (ws->catalogHolds != nullptr)
        fst_insert(ws->catalogHolds, key, reinterpret_cast<void *>(count));
}

/* The object keeps the level its open took; an object holding one already
 * (it cannot: its catalog was open) gives the new one back at once. */
void holdCatalog(fomOCB *ocb, uint16_t db, fomSessionData *ws) {
    if (ocb->holdsCatalog) {
        fomReleaseCatalogHold(db);
        return;
    }
    ocb->holdsCatalog = 1;
    setHeldLevels(ws, db, heldLevels(ws, db) + 1);
}

/* The identifier a near handle stands for: closed, its identifier; open,
 * its object's; open without a control block, all zero. */
fsmOID nearOid(const fomHandle *nearHandle) {
    fsmOID oid{};
    if (nearHandle == nullptr) return oid;
    if (nearHandle->kind == fomHandleClosed) return nearHandle->oid;
    if (nearHandle->ocb != nullptr) return fomOCBOid(nearHandle->ocb);
    return oid;
}

/* Where a new object goes: the near handle's identifier, container 0
 * standing for the database's default container. A near identifier of
 * database 0 names no database: the plain creations (fomNewObj, fomNewObjS)
 * still ask for the default container there, the creations from given
 * bytes and of keyed objects (fomNewObj2, fomNewKObj) pass container 0 on
 * as it is (withoutDb false), and the refusal names what was asked for. */
fsmOID placeNear(const fomHandle *nearHandle, bool withoutDb) {
    fsmOID oid = nearOid(nearHandle);
    if (oid.oc == 0 && (withoutDb || oid.db != 0)) oid.oc = fomDefaultContainer;
    return oid;
}

/* The shape check of creation: 2545 unknown, 2634 not the current shape,
 * 2635 deleted. */
ftmEntry *checkedShape(uint32_t type) {
    ftmEntry *shape = ftmFindShape(type);
    if (shape == nullptr) {
        fomErr(fomMsgUnknownType, type);
        return nullptr;
    }
    if (!shape->latest) {
        fomErr(fomMsgShapeEvolved, type);
        return nullptr;
    }
    if (shape->deleted) {
        fomErr(fomMsgShapeDeleted, type);
        return nullptr;
    }
    return shape;
}

/* Slot type byte of a new object. */
uint8_t newTypeByte(const ftmEntry *shape) {
    const uint8_t versionStatus = static_cast<uint8_t>(shape->shape.versioning & 3);
    return static_cast<uint8_t>((versionStatus << fomSlotVersionShift) |
                                (shape->shape.newContainer ? fomSlotContainerObject : 0));
}

/* Creates the slot of a new object; a container not open in the
 * transaction is opened for update once (2135 when that fails, with the
 * output closed on the near identifier). */
fsmResult createSlot(uint8_t typeByte, const ftmEntry *shape, fomOCB *ocb, uint32_t dbOc,
                     uint32_t pageSlot, bool retry, fomHandle *out) {
    const int length = static_cast<int>(shape->shape.size);
    const auto create = [&] {
        return fsmCreateVar(typeByte, nullptr, length, &ocb->handle, dbOc, pageSlot, 0, 1, nullptr);
    };
    if (!retry) return create();
    bool openFailed = false;
    const fsmResult r = fomRetryWithOCOpen(dbOc, fomOpenUpdate, create, &openFailed);
    if (openFailed) {
        setClosed(out, fsmOidFromWords(dbOc, pageSlot));
        fomErr(fomMsgCannotOpenContainer, int(dbOc & 0xFFFF), int(dbOc >> 16));
    }
    return r;
}

/* Gives back a new slot whose activation failed: nothing of it stays. */
void dropNewSlot(fomOCB *ocb, fomSessionData *ws) {
    fsmDeleteVar(&ocb->handle, 1);
    fomFreeOCB(ocb, ws);
}

/* The count of a successful open. */
void countOpen(fomSessionData *ws, bool multiple) {
    ws->stats[fomStatObjectsOpened]++;
    if (multiple) ws->stats[fomStatMultipleOpens]++;
}

/* The type number at an object's place in its page's byte order. */
bool storedTypeNumber(const void *place, int arch, uint32_t *type) {
    return fsmObjTypeWord(place, arch, type) == fsmOK;
}

/* The varray group of a new or activated object: one block per varray,
 * member i holding block i. Members hold {page, slot} (activation) or
 * nothing (creation) before. */
void attachGroup(fomOCB *ocb, const ftmEntry *shape, fomVCB *group, void *bytes, bool stored) {
    for (uint32_t i = 0; i < shape->shape.nVArray; ++i) {
        fomVCB *vcb = &group[i];
        uint8_t *member = static_cast<uint8_t *>(bytes) + shape->shape.offset[i];
        uint16_t page = 0, slot = 0;
        if (stored) fomGetStoredVarrayRef(member, &page, &slot);
        vcb->owner = ocb;
        vcb->handle.pBc = nullptr;
        if (page == 0) {
            vcb->handle.slot = fomVarrayAbsent;
            vcb->handle.pObject = nullptr;
        } else {
            vcb->handle.slot = fomVarrayNotOpen;
            vcb->handle.pObject = reinterpret_cast<void *>((uintptr_t(page) << 16) |
                                                           uintptr_t(slot));
        }
        fomSetVarVNum(vcb, i);
        fomSetVcbMember(bytes, shape, i, vcb);
    }
}

/* Finds the active object's control block after an answer 4001: through
 * its bytes, or by identifier on its buffer. Bytes not copied out are not
 * an active object of this session. */
fomOCB *activeOCB(const fsmHandle *sh, int openFlags) {
    if (openFlags & fomOpenFindByOid) return fomFindOCB(sh);
    if (sh->pBc == nullptr || !fsmIsObjectCopiedOutP(sh, fsmGetWS())) {
        fomErr(fomMsgInternal);
        return nullptr;
    }
    return fomObjOCB(sh->pObject);
}


/* Shuts down the open varrays of a group without their owner: those of the
 * old shape go back to their pages as read; those of a failed new shape are
 * dropped unconverted, since their slots may hold bytes of neither shape. */
void closeGroupVarrays(fomOCB *ocb, fomVCB *group, bool convert, fomSessionData *ws) {
    const ftmEntry *shape = fomOCBShape(ocb);
    for (uint32_t i = 0; group != nullptr && i < shape->shape.nVArray; ++i) {
        fomVCB *vcb = &group[i];
        if (vcb->handle.slot == fomVarrayInMemory) {
            fomReleaseInMemoryVarray(vcb);
        } else if (vcb->handle.slot < fomVarrayInMemory && vcb->handle.pBc != nullptr) {
            if (convert && shutdown_varray(vcb, fomShutForce, ws) == fomSuccess) continue;
            if (fsmIsObjectCopiedOutP(&vcb->handle, fsmGetWS())) {
                uint32_t memSize = 0;
                fomCalculateVarraySize(vcb, nullptr, nullptr, nullptr, nullptr, &memSize, 1);
                fsmDeallocateCopySpace(vcb->handle.pObject, fomCopySize(memSize));
                fsmMarkCopiedBack(&vcb->handle);
            }
            fomVarMarkNotOpen(vcb);
        }
    }
}

/* Brings an object just activated in an older shape (its control block
 * oldOcb, not yet on its buffer's chain, its group and its copy) to the
 * latest shape of its class: a new control block with a new copy and
 * group takes its place. In memory only the slot is left as it was;
 * otherwise it is resized to the latest stored size (the object is open for
 * update). On failure everything of both shapes is released and the slot
 * is left to the caller to close; a failure after the run changed storage
 * makes the transaction abort. */
fomResult upgradeShape(fomOCB *oldOcb, fomVCB *oldGroup, void *oldCopy, bool inMemoryOnly,
                       fomOCB **out, fomSessionData *ws) {
    ftmEntry *shape = fomOCBShape(oldOcb);
    const uint32_t type = shape->typeN;
    const int mode = fomOCBMode(oldOcb);
    ws->objectConversionForced = 1;
    fomOCB *ocb = nullptr;
    fomVCB *group = nullptr;
    void *copy = nullptr;
    ftmEntry *latest = ftmGet_latest_shape(shape);
    auto release = [&](bool convertOld) {
        if (ocb != nullptr) {
            closeGroupVarrays(ocb, group, false, ws);
            if (group != nullptr) fomFreeVCBs(ocb, group, ws);
            fomFreeOCB(ocb, ws);
        }
        if (copy != nullptr) fsmDeallocateCopySpace(copy, fomCopySize(latest->local_size));
        closeGroupVarrays(oldOcb, oldGroup, convertOld, ws);
        fomFreeVCBs(oldOcb, oldGroup, ws);
        fsmDeallocateCopySpace(oldCopy, fomCopySize(shape->local_size));
        fomFreeOCB(oldOcb, ws);
        return fomFailure;
    };
    if (latest == nullptr) {
        fomErr(fomMsgNoNewShape, type);
        return release(true);
    }
    /* A class's conversion function does not run inside another one (the
     * object is then not opened, without a message of its own). Refused
     * before the program runs, so that nothing reaches storage. */
    const bool convert = latest->convFunction != nullptr && ws->conversionWrapper != nullptr;
    if (latest->convFunction != nullptr && ws->activationFlag) return release(true);
    copy = fsmAllocateCopySpace(fomCopySize(latest->local_size));
    if (copy == nullptr) {
        fomErr(fomMsgNoCacheMemory);
        return release(true);
    }
    ocb = fomNewOCB(ws);
    if (ocb == nullptr) return release(true);
    ocb->handle = oldOcb->handle;
    memcpy(ocb->placeBytes, oldOcb->placeBytes, sizeof ocb->placeBytes);
    fomSetOCBShape(ocb, latest, mode);
    group = fomAllocVCBs(latest->shape.nVArray, ws);
    if (latest->shape.nVArray != 0 && group == nullptr) return release(true);
    attachGroup(ocb, latest, group, copy, false);

    const fsmOID oid = fomOCBOid(oldOcb);
    if (fomConvertObjShape(&oid, oldOcb, shape, latest, oldCopy, copy, inMemoryOnly ? 1 : 0) !=
        fomSuccess) {
        fomErr(fomMsgCannotReshape, type);
        return release(true);
    }
    if (convert) {
        ws->activationFlag = 1;
        ws->conversionWrapper(&oid, latest->convFunction, copy, oldCopy, latest, shape);
        ws->activationFlag = 0;
    }
    /* The old shape's varrays still open were only read: back to their
     * pages as they were. */
    closeGroupVarrays(oldOcb, oldGroup, true, ws);
    if (!inMemoryOnly && latest->shape.size != shape->shape.size) {
        fsmHandle moved{};
        if (fsmResizeRedVar(int(latest->shape.size), &ocb->handle, &moved) == fsmFailure) {
            fomErr(fomMsgReshapeResize, type);
            fsmSetAbortFlag(fsmMustAbort);
            return release(false);
        }
        ocb->handle.slot = moved.slot;
        ocb->handle.pBc = moved.pBc;
        ocb->handle.pObject = moved.pObject;
    }
    fomFreeVCBs(oldOcb, oldGroup, ws);
    fsmDeallocateCopySpace(oldCopy, fomCopySize(shape->local_size));
    fomFreeOCB(oldOcb, ws);
    ocb->reshapedInMemory = inMemoryOnly ? 1 : 0;
    fsmMarkCopiedOut(&ocb->handle, copy);
    ocb->handle.openCount = 1;
    ocb->link = ocb->handle.pBc->pOCB;
    ocb->handle.pBc->pOCB = ocb;
    fomSetMemoryWords(latest, copy);
    *out = ocb;
    return fomSuccess;
}

}  // namespace

extern "C" {

/* ---- Shared helpers ----------------------------------------------------------------- */

int fomPageOtherByteOrder(int arch) {
    return fvcvDataFormatArray[arch] != fvcvDataFormatArray[ftmLocalMachType];
}

int fomPageNeedsConversion(int arch) {
    return fomPageOtherByteOrder(arch) ||
           fcvArchs[arch].layoutClass != fcvArchs[ftmLocalMachType].layoutClass;
}

int fomPageArch(const fsmBC *pBc) { return pBc->pgp[0]; }

size_t fomCopySize(size_t size) {
    size = (size + 7) & ~size_t(7);
    return size < 8 ? 8 : size;
}

void fomSetMemoryWords(const ftmEntry *shape, void *bytes) {
    uint8_t *b = static_cast<uint8_t *>(bytes);
    const ftmObjectShape &s = shape->shape;
    for (uint32_t k = 0; k < s.swizzle_prog_length && s.swizzle_prog != nullptr; ++k) {
        const ftmSwizzleStep &step = s.swizzle_prog[k];
        if (step.kind == ftmSwizzleVTable)
            memcpy(b + step.offset, &step.address, sizeof step.address);
    }
    /* The class's own word last: a base's step at 0 must not replace it. */
    memcpy(b, &s.vtable, sizeof s.vtable);
}

void fomGetStoredVarrayRef(const void *member, uint16_t *page, uint16_t *slot) {
    const uint8_t *m = static_cast<const uint8_t *>(member);
    memcpy(page, m, sizeof *page);
    memcpy(slot, m + 2, sizeof *slot);
}

void fomSetStoredVarrayRef(void *member, uint16_t page, uint16_t slot) {
    uint8_t *m = static_cast<uint8_t *>(member);
    memset(m, 0, fomVarrayWordSize);
    memcpy(m, &page, sizeof page);
    memcpy(m + 2, &slot, sizeof slot);
}

void fomSetVcbMember(void *bytes, const ftmEntry *shape, uint32_t index, fomVCB *vcb) {
    memcpy(static_cast<uint8_t *>(bytes) + shape->shape.offset[index], &vcb, sizeof vcb);
}

fomVCB *fomOCBGroup(const fomOCB *ocb) {
    const ftmEntry *shape = fomOCBShape(ocb);
    if (shape == nullptr || shape->shape.nVArray == 0 || ocb->handle.pObject == nullptr)
        return nullptr;
    fomVCB *vcb;
    memcpy(&vcb, static_cast<const uint8_t *>(ocb->handle.pObject) + shape->shape.offset[0],
           sizeof vcb);
    return vcb;
}

fsmOID fomOCBOid(const fomOCB *ocb) { return fsmHanOid(&ocb->handle, nullptr); }

void fomPinOnFirstOpen(fomOCB *ocb) {
    ocb->handle.pBc->pinCount++;
    fsmObjRaiseHighPin(&ocb->handle);
}

/* ---- Activation of new objects --------------------------------------------------------- */

fomResult fomInitNewObj(fomOCB *ocb, ftmEntry *shape) {
    return fomDoInitNewObj(ocb, shape, 1, nullptr, 0);
}

fomResult fomInitNewObjNoClear(fomOCB *ocb, ftmEntry *shape, const void *bytes) {
    return fomDoInitNewObj(ocb, shape, 0, bytes, 0);
}

fomResult fomDoInitNewObj(fomOCB *ocb, ftmEntry *shape, int clear, const void *bytes,
                          int reinitialise) {
    fomSessionData *ws = fomGetWS();
    const int arch = fomPageArch(ocb->handle.pBc);
    /* A page in the memory layout would need no copy: it never occurs,
     * since the memory layout is never stored. */
    if (!fomPageNeedsConversion(arch)) {
        fomErr(fomMsgNativeCopyOut, shape->id.name, arch);
        return fomFailure;
    }
    /* Everything that can fail comes before the slot is marked copied out. */
    fomVCB *group = fomAllocVCBs(shape->shape.nVArray, ws);
    if (group == nullptr) return fomFailure;
    const size_t memSize = fomCopySize(shape->local_size);
    void *copy = fsmAllocateCopySpace(memSize);
    if (copy == nullptr) {
        fomFreeVCBs(ocb, group, ws);
        return fomFailure;
    }
    /* Copy space is zero-filled: members without constructors start 0. */
    if (!clear && bytes != nullptr) memcpy(copy, bytes, shape->local_size);
    fsmMarkCopiedOut(&ocb->handle, copy);

    fomSetOCBShape(ocb, shape, fomOpenUpdate);
    if (!reinitialise) {
        ocb->handle.openCount = 1;
        ocb->link = ocb->handle.pBc->pOCB;
        ocb->handle.pBc->pOCB = ocb;
    }
    attachGroup(ocb, shape, group, copy, false);
    fomSetMemoryWords(shape, copy);
    return fomSuccess;
}

/* ---- Creation ---------------------------------------------------------------------------- */

fomResult fomNewObj(uint32_t type, const fomHandle *nearHandle, fomHandle *out,
                    uint32_t initialPages, uint32_t growthPercent, int hashed,
                    const char *containerName) {
    return fomNewObjInternal(type, nearHandle, out, initialPages, growthPercent, hashed,
                             containerName, 0);
}

fomResult fomNewObjInternal(uint32_t type, const fomHandle *nearHandle, fomHandle *out,
                            uint32_t initialPages, uint32_t growthPercent, int hashed,
                            const char *containerName, uint8_t containerKind) {
    const fsmOID oid = placeNear(nearHandle, true);
    return fomNewObjInOC(type, fsmOidDbOc(&oid), fsmOidPageSlot(&oid), out, initialPages,
                         growthPercent, hashed, containerName, containerKind);
}

namespace {

fomResult newObject(uint32_t type, uint32_t dbOc, uint32_t pageSlot, fomHandle *out,
                    uint32_t initialPages, uint32_t growthPercent, int hashed,
                    const char *containerName, uint8_t containerKind, bool singlePage) {
    const fsmCallBracket call;
    fomSessionData *ws = fomGetWS();
    setNullOpen(out);
    ftmEntry *shape = checkedShape(type);
    if (shape == nullptr) return fomFailure;
    if (singlePage && fsmIsLargeSize(shape->shape.size, fsmGetWS()->pageSize)) {
        fomErr(fomMsgInternal);
        return fomFailure;
    }
    bool newContainer = false;
    if (shape->shape.newContainer) {
        const uint32_t pages = initialPages != 0 ? initialPages : shape->shape.initPages;
        const uint32_t growth = growthPercent != 0 ? growthPercent : shape->shape.extPages;
        const int oc = fomNewOC(static_cast<uint16_t>(dbOc & 0xFFFF), containerKind, pages, growth,
                                containerName, hashed);
        if (oc == 0) return fomFailure;
        dbOc = (dbOc & 0xFFFF) | (uint32_t(oc) << 16);
        pageSlot &= 0xFFFF0000u;
        newContainer = true;
    }
    fomOCB *ocb = fomNewOCB(ws);
    if (ocb == nullptr) return fomFailure;
    if (createSlot(newTypeByte(shape), shape, ocb, dbOc, pageSlot, true, out) != fsmOK) {
        if (out->kind != fomHandleClosed) setNullOpen(out);
        fomFreeOCB(ocb, ws);
        return fomFailure;
    }
    if (fomInitNewObj(ocb, shape) != fomSuccess) {
        dropNewSlot(ocb, ws);
        return fomFailure;
    }
    setOpen(out, ocb);
    if (newContainer) {
        const fsmOID oid = fomOCBOid(ocb);
        fsmSetOcOID(dbOc & 0xFFFF, dbOc >> 16, &oid);
    }
    ws->stats[fomStatObjectsCreated]++;
    return fomSuccess;
}

}  // namespace

fomResult fomNewObjInOC(uint32_t type, uint32_t nearDbOc, uint32_t nearPageSlot, fomHandle *out,
                        uint32_t initialPages, uint32_t growthPercent, int hashed,
                        const char *containerName, uint8_t containerKind) {
    return newObject(type, nearDbOc, nearPageSlot, out, initialPages, growthPercent, hashed,
                     containerName, containerKind, false);
}

fomResult fomNewObjS(uint32_t type, const fomHandle *nearHandle, fomHandle *out,
                     uint32_t initialPages, uint32_t growthPercent, int hashed,
                     const char *containerName) {
    const fsmOID oid = placeNear(nearHandle, true);
    return newObject(type, fsmOidDbOc(&oid), fsmOidPageSlot(&oid), out, initialPages, growthPercent,
                     hashed, containerName, 0, true);
}

fomResult fomNewObj2(uint32_t type, const fomHandle *nearHandle, fomHandle *out, const void *bytes,
                     uint32_t size, fomSessionData *ws) {
    ws = sessionOr(ws);
    setNullOpen(out);
    ftmEntry *shape = ftmFindShape(type);
    if (shape == nullptr) return fomFailure;
    if (!shape->latest) {
        fomErr(fomMsgShapeEvolved, type);
        return fomFailure;
    }
    if (shape->deleted) {
        fomErr(fomMsgShapeDeleted, type);
        return fomFailure;
    }
    if (size != shape->shape.size || shape->shape.newContainer) return fomFailure;
    const fsmOID oid = placeNear(nearHandle, false);
    fomOCB *ocb = fomNewOCB(ws);
    if (ocb == nullptr) return fomFailure;
    /* The slot starts zero-filled; the given bytes are the memory form and
     * reach the page when the object is shut down. */
    if (createSlot(newTypeByte(shape), shape, ocb, fsmOidDbOc(&oid), fsmOidPageSlot(&oid), true,
                   out) != fsmOK) {
        if (out->kind != fomHandleClosed) setNullOpen(out);
        fomFreeOCB(ocb, ws);
        return fomFailure;
    }
    if (fomInitNewObjNoClear(ocb, shape, bytes) != fomSuccess) {
        dropNewSlot(ocb, ws);
        return fomFailure;
    }
    setOpen(out, ocb);
    ws->stats[fomStatObjectsCreated]++;
    return fomSuccess;
}

fomResult fomNewCObj(uint32_t type, const fomHandle *nearHandle, fomHandle *out) {
    fomSessionData *ws = fomGetWS();
    ftmEntry *shape = checkedShape(type);
    setNullOpen(out);
    if (shape == nullptr) return fomFailure;
    const fsmOID near = nearOid(nearHandle);
    fomOCB *ocb = fomNewOCB(ws);
    if (ocb == nullptr) return fomFailure;
    if (createSlot(newTypeByte(shape), shape, ocb, fsmOidDbOc(&near), fsmOidPageSlot(&near), false,
                   out) != fsmOK) {
        fomFreeOCB(ocb, ws);
        return fomFailure;
    }
    if (fomInitNewObj(ocb, shape) != fomSuccess) {
        dropNewSlot(ocb, ws);
        return fomFailure;
    }
    setOpen(out, ocb);
    const fsmOID oid = fomOCBOid(ocb);
    fsmSetOcOID(near.db, near.oc, &oid);
    ws->stats[fomStatObjectsCreated]++;
    return fomSuccess;
}

fomResult fomNewKObj(uint32_t type, const fomHandle *nearHandle, fomHandle *out, const void *key,
                     uint16_t keyOffset, int keyLength, int hashKind) {
    fomSessionData *ws = fomGetWS();
    setNullOpen(out);
    ftmEntry *shape = checkedShape(type);
    if (shape == nullptr) return fomFailure;
    if (shape->shape.newContainer) {
        fomErr(fomMsgKeyedContainer);
        return fomFailure;
    }
    /* The caller's offset is one in memory; the page holds the key at the
     * stored offset of the same member. */
    uint32_t storedOffset = 0;
    if (keyLength < 0 || keyOffset + size_t(keyLength) > shape->local_size ||
        ftmStoredOffset(type, keyOffset, fsmLocalMachType, &storedOffset) != ftmOK) {
        fomErr(fomMsgInternal);
        return fomFailure;
    }
    const fsmOID oid = placeNear(nearHandle, false);
    fomOCB *ocb = fomNewOCB(ws);
    if (ocb == nullptr) return fomFailure;
    const uint8_t typeByte = static_cast<uint8_t>(newTypeByte(shape) | fomSlotKeyed);
    const int length = static_cast<int>(shape->shape.size);
    bool openFailed = false;
    const fsmResult r = fomRetryWithOCOpen(
        fsmOidDbOc(&oid), fomOpenUpdate,
        [&] {
            return fsmCreateHash(typeByte, nullptr, length, &ocb->handle, fsmOidDbOc(&oid),
                                 fsmOidPageSlot(&oid), key, keyLength,
                                 static_cast<int>(storedOffset), hashKind);
        },
        &openFailed);
    if (openFailed) fomErr(fomMsgCannotOpenContainer, int(oid.db), int(oid.oc));
    if (r != fsmOK) {
        fomFreeOCB(ocb, ws);
        return fomFailure;
    }
    if (fomInitNewObj(ocb, shape) != fomSuccess) {
        dropNewSlot(ocb, ws);
        return fomFailure;
    }
    /* The object is copied out: its memory form takes the key as well. */
    memcpy(static_cast<uint8_t *>(ocb->handle.pObject) + keyOffset, key, size_t(keyLength));
    setOpen(out, ocb);
    ws->stats[fomStatObjectsCreated]++;
    return fomSuccess;
}

/* ---- Update mode ------------------------------------------------------------------------- */

fomResult do_sm_upgrade_obj(fomOCB *ocb) {
    if (fsmSetVarUpdate(&ocb->handle) == fsmOK) return fomSuccess;
    const fsmOID oid = fomOCBOid(ocb);
    if (fomOpenOCForRetry(fsmOidDbOc(&oid), fomOpenUpdate) != fomSuccess) return fomFailure;
    // The object's catalog was open (read) already: the reopen raised it
    // to update and by one level, which is given back (catalog holds).
    if (oid.oc == fomCatalogContainer) fomCloseCatOC(oid.db, fomOpenUpdate);
    return fsmSetVarUpdate(&ocb->handle) == fsmOK ? fomSuccess : fomFailure;
}

fomResult fomPropagateUpdate(fomOCB *ocb) {
    const ftmEntry *shape = fomOCBShape(ocb);
    fomVCB *group = fomOCBGroup(ocb);
    for (uint32_t i = 0; group != nullptr && i < shape->shape.nVArray; ++i) {
        fomVCB *vcb = &group[i];
        if (vcb->handle.slot < fomVarrayInMemory) fsmSetVarUpdate(&vcb->handle);
    }
    return fomSuccess;
}

fomResult fomDoUpdateObj(fomOCB *ocb) {
    /* Reshaped in memory only: its slot holds an older shape, which the
     * memory form cannot be written back into. */
    if (ocb->reshapedInMemory) {
        fomErr(fomMsgCannotReshape, int(fomOCBShape(ocb)->typeN));
        return fomFailure;
    }
    if (do_sm_upgrade_obj(ocb) != fomSuccess) return fomFailure;
    fomSetOCBShape(ocb, fomOCBShape(ocb), fomOpenUpdate);
    return fomPropagateUpdate(ocb);
}

/* ---- Activation -------------------------------------------------------------------------- */

fomResult fomActivateObj(fsmHandle *sh, int mode, fomOCB **out, fomSessionData *ws) {
    ws = sessionOr(ws);
    *out = nullptr;
    if (mode != fomOpenRead && mode != fomOpenUpdate) fomErr(fomMsgBadActivateMode, mode);
    /* The open took the slot: a failure closes it again, so that nothing
     * of the activation stays. */
    auto fail = [&](fomOCB *ocb) {
        if (ocb != nullptr) fomFreeOCB(ocb, ws);
        fsmCloseVar(sh, 1, nullptr);
        return fomFailure;
    };
    fomOCB *ocb = fomNewOCB(ws);
    if (ocb == nullptr) return fail(nullptr);
    ocb->handle = *sh;
    void *place = sh->pObject;
    const int arch = fomPageArch(sh->pBc);
    uint32_t type = 0;
    if (!storedTypeNumber(place, arch, &type)) return fail(ocb);
    ftmEntry *shape = ftmFindShape(type);
    if (shape == nullptr) {
        fomErr(fomMsgUnknownType, type);
        return fail(ocb);
    }
    /* An object a deletion opens whose shape is to be deleted on access
     * (a deleted shape, or an older shape of a deleted class) is activated
     * as stored: it is only deleted, never read, reshaped or validated. */
    const bool doomed = ws->activatingForDeletion && ftmShouldDelete(shape);
    /* Every page of this build is converted, so the refusal of deleted
     * shapes comes before the check of protected ones: a deleted shape
     * whose references still await the upgrade application says so. */
    if (shape->deleted && !doomed) {
        if (ftm_upgrade_mode() == ftmModeNormal && ftm_is_protected(type))
            fomErr(fomMsgProtectedShape, type);
        else fomErr(fomMsgShapeDeleted, type);
        return fail(ocb);
    }
    /* Objects of a type listed for verification are opened only by the
     * upgrade application. The cheap test first: the lists matter only
     * once a class has several shapes. */
    if (!doomed && ftmSchemaHasMultipleShapes() && ftm_require_verification(type) &&
        ftm_upgrade_mode() == ftmModeNormal) {
        fomErr(fomMsgNeedsUpgrade, type);
        return fail(ocb);
    }
    if (!fomPageNeedsConversion(arch)) {
        fomErr(fomMsgNativeCopyOut, shape->id.name, arch);
        return fail(ocb);
    }
    /* An older shape is brought up to its class's latest shape: for good in
     * an update transaction (the object then opens for update), in memory
     * only otherwise. With conversion off it is activated as stored. */
    const bool upgrade = !doomed && !shape->latest && ws->objectConversion;
    const bool inMemoryOnly = upgrade && ws->tranOpenMode != fomDBModeUpdate;
    if (upgrade && !inMemoryOnly && mode != fomOpenUpdate) {
        if (do_sm_upgrade_obj(ocb) != fomSuccess) return fail(ocb);
        mode = fomOpenUpdate;
    }
    fomVCB *group = fomAllocVCBs(shape->shape.nVArray, ws);
    if (group == nullptr) return fail(ocb);
    fomSetOCBShape(ocb, shape, mode == fomOpenUpdate ? fomOpenUpdate : fomOpenRead);
    const size_t memSize = fomCopySize(shape->local_size);
    void *copy = fsmAllocateCopySpace(memSize);
    if (copy == nullptr) {
        fomFreeVCBs(ocb, group, ws);
        return fail(ocb);
    }
    /* Stored form (page type, byte order kept) to memory form: members
     * move to their memory offsets, pointer-sized words widen. */
    if (ftmConvert(type, place, copy, arch, ftmLocalMachType) != ftmOK) {
        fsmDeallocateCopySpace(copy, memSize);
        fomFreeVCBs(ocb, group, ws);
        return fail(ocb);
    }
    memcpy(ocb->placeBytes, place, sizeof ocb->placeBytes);
    attachGroup(ocb, shape, group, copy, true);
    if (upgrade) {
        fomOCB *reshaped = nullptr;
        if (upgradeShape(ocb, group, copy, inMemoryOnly, &reshaped, ws) != fomSuccess) {
            fsmCloseVar(sh, 1, nullptr);
            return fomFailure;
        }
        ocb = reshaped;
        /* The reshaped object is active by now (its references are read
         * and cleared through it), so a failed validation takes the open
         * back as a close would: the page gets the object as it was read,
         * or, in an update transaction, in the latest shape its slot was
         * resized to. */
        if (fomValidateUpgradedObject(ocb, fomOCBShape(ocb), type, ws) != fomSuccess) {
            ocb->handle.openCount = 0;
            fsmObjUnpin(ocb->handle.pBc);
            fomShutdownObject(ocb, ws, nullptr);
            return fomFailure;
        }
    } else {
        /* Nothing fails from here: the page's place now holds the copy's
         * address, and the bytes it replaced are kept for a read-only
         * shut-down. */
        fsmMarkCopiedOut(&ocb->handle, copy);
        ocb->handle.openCount = 1;
        ocb->link = sh->pBc->pOCB;
        sh->pBc->pOCB = ocb;
        fomSetMemoryWords(shape, copy);
    }
    ws->stats[fomStatObjectsOpened]++;
    *sh = ocb->handle;
    *out = ocb;
    return fomSuccess;
}

fomResult fomReactivateObj(fsmHandle *sh, uint8_t mode, int openFlags, fomOCB **out,
                           fomSessionData *ws) {
    ws = sessionOr(ws);
    *out = nullptr;
    fomOCB *ocb = activeOCB(sh, openFlags);
    if (ocb == nullptr) return fomFailure;
    const int before = fomIncObjOpenCount(ocb);
    if (before < 0) return fomFailure;
    if (before == 0) fomPinOnFirstOpen(ocb);
    if (mode == fomOpenUpdate && fomOCBMode(ocb) != fomOpenUpdate &&
        fomDoUpdateObj(ocb) != fomSuccess) {
        return fomFailure;
    }
    countOpen(ws, true);
    *out = ocb;
    return fomSuccess;
}

fomResult do_upgrade(fomHandle *handle, int mode, int openFlags, fomSessionData *ws) {
    ws = sessionOr(ws);
    fomOCB *ocb = handle->ocb;
    if (handle->data == nullptr || ocb == nullptr || ocb->handle.openCount == 0) {
        fomErr(fomMsgBadUpgradeHandle);
        return fomFailure;
    }
    if (mode == fomOpenUpdate) {
        if (fomOCBMode(ocb) == fomOpenUpdate) fsmSetIndexOutdated(&ocb->handle);
        else if (fomDoUpdateObj(ocb) != fomSuccess) return fomFailure;
    }
    if (!(openFlags & (fomOpenNoCount | fomOpenNoCount2)) && fomIncObjOpenCount(ocb) < 0)
        return fomFailure;
    if (!(openFlags & fomOpenNoStats)) countOpen(ws, true);
    return fomSuccess;
}

fomResult do_slower_open(fomHandle *handle, int mode, int storageAnswer, fsmHandle *sh,
                         uint8_t typeByte, int openFlags, int storageFlags, fomSessionData *ws) {
    ws = sessionOr(ws);
    fsmOID oid = handle->oid;
    // The open opens the object's catalog itself: the object holds it
    // (catalog holds, fom_obj.h), and a failed open gives it back.
    bool catalogOpened = false;
    if (storageAnswer == fsmFailure) {
        const fomResult opened = fomOpenOCForRetry(fsmOidDbOc(&oid), static_cast<uint8_t>(mode));
        if (opened == fomFailure) return fomFailure;
        catalogOpened = opened == fomSuccess && oid.oc == fomCatalogContainer;
        if (opened == fomSuccess)
            storageAnswer = fsmOpenVar(&oid, mode, sh, &typeByte, 1, storageFlags, nullptr);
    }
    auto failed = [&]() {
        if (catalogOpened) fomReleaseCatalogHold(oid.db);
        return fomFailure;
    };
    if (storageAnswer != fsmOK && storageAnswer != fsmNotFound) return failed();
    if (typeByte & fomSlotVarray) {
        if (storageAnswer == fsmOK) fsmCloseVar(sh, 1, nullptr);
        fomErr(fomMsgVarrayAsObject);
        return failed();
    }
    fomOCB *ocb = nullptr;
    const fomResult r = storageAnswer == fsmNotFound
                            ? fomReactivateObj(sh, static_cast<uint8_t>(mode), openFlags, &ocb, ws)
                            : fomActivateObj(sh, mode, &ocb, ws);
    if (r != fomSuccess) return failed();
    if (catalogOpened) holdCatalog(ocb, oid.db, ws);
    setOpen(handle, ocb);
    return fomSuccess;
}

namespace {

fomResult openClosed(fomHandle *handle, uint8_t mode, int storageFlags, int openFlags,
                     fomSessionData *ws) {
    fsmOID oid = handle->oid;
    fsmHandle sh{};
    uint8_t typeByte = 0;
    const fsmResult r = fsmOpenVar(&oid, mode, &sh, &typeByte, 1, storageFlags, nullptr);
    if (r == fsmNotFound) {
        if (typeByte & fomSlotVarray) {
            fomErr(fomMsgVarrayAsObject);
            return fomFailure;
        }
        fomOCB *ocb = nullptr;
        if (fomReactivateObj(&sh, mode, 0, &ocb, ws) != fomSuccess) return fomFailure;
        setOpen(handle, ocb);
        return fomSuccess;
    }
    return do_slower_open(handle, mode, r, &sh, typeByte, openFlags, storageFlags, ws);
}

// An open for update of a versioned object, where the open may version,
// works on a new version (fom_vers.h); the handle then denotes it.
bool makesVersion(const fomHandle *handle, uint8_t mode, int openFlags) {
    if (!(openFlags & fomOpenMayVersion) || mode != fomOpenUpdate) return false;
    const uint8_t type = fsmHanType(&handle->ocb->handle);
    return (type & fomSlotVersionMask) != 0 && !(type & fomSlotContainerObject);
}

fomResult openObject(fomHandle *handle, uint8_t mode, int storageFlags, int upgradeFlags,
                     int openFlags, fomSessionData *ws) {
    const fsmCallBracket call;
    ws = sessionOr(ws);
    if (handle->kind != fomHandleClosed) return do_upgrade(handle, mode, upgradeFlags, ws);
    if (openClosed(handle, mode, storageFlags, openFlags, ws) != fomSuccess) return fomFailure;
    if (!makesVersion(handle, mode, openFlags) || do_version(handle, ws) == fomSuccess)
        return fomSuccess;
    // The open failed: what the handle holds now is not left open.
    if (handle->kind != fomHandleClosed) fomCloseObj(handle, 0, ws);
    return fomFailure;
}

}  // namespace

int fomOpenObj(fomHandle *handle, uint8_t mode, int storageFlags, fomSessionData *ws) {
    return openObject(handle, mode, storageFlags, 0, fomOpenMayVersion, ws);
}

fomResult fomOpenObj1(fomHandle *handle, uint8_t mode, int storageFlags, fomSessionData *ws) {
    return openObject(handle, mode, storageFlags, fomOpenNoStats | fomOpenNoCount,
                      fomOpenMayVersion, ws);
}

fomResult fomOpenObj2(fomHandle *handle, uint8_t mode, fomSessionData *ws) {
    return openObject(handle, mode, 0, 0, 0, ws);
}

int fomOpenOrUpgrade(fomHandle *h, uint8_t mode, int *openedHere, fomSessionData *ws) {
    *openedHere = 0;
    if (h->kind == fomHandleClosed) {
        if (fomOpenObj2(h, mode, ws) != fomSuccess) return 0;
        *openedHere = 1;
        return 1;
    }
    if (h->data == nullptr || h->ocb == nullptr) {
        fomErr(fomMsgHandleNoObject);
        return 0;
    }
    if (mode == fomOpenUpdate && fomOCBMode(h->ocb) != fomOpenUpdate &&
        fomDoUpdateObj(h->ocb) != fomSuccess)
        return 0;
    return 1;
}

void *fomOidVM(const fsmOID *oid, int mode, fomSessionData *ws) {
    ws = sessionOr(ws);
    fomHandle h{};
    setClosed(&h, *oid);
    if (openObject(&h, static_cast<uint8_t>(mode), 0, 0, 0, ws) != fomSuccess) return nullptr;
    return h.data;
}

fomResult fomUpdateOid(const fsmOID *oid) {
    fomSessionData *ws = fomGetWS();
    void *bytes = fomOidVM(oid, fomOpenUpdate, ws);
    if (bytes == nullptr) return fomFailure;
    fomOCB *ocb = fomObjOCB(bytes);
    /* Take the open back: the object stays marked updated. */
    if (--ocb->handle.openCount == 0) fsmObjUnpin(ocb->handle.pBc);
    return fomSuccess;
}

fomResult fomOpenKObj(fomHandle *out, const fomHandle *nearHandle, int mode, const void *key,
                      uint16_t keyOffset, int keyLength, int hashKind, fsmTypeTest test,
                      uint32_t wanted) {
    fomSessionData *ws = fomGetWS();
    if (mode == 0) mode = fomOpenRead;
    const fsmOID near = nearOid(nearHandle);
    setNullOpen(out);
    /* Pages hold the key at its stored offset, open objects at the
     * caller's memory offset. The stored offset is that of the objects'
     * class; the wanted type names it (0: keys at the same offsets). */
    uint32_t storedOffset = keyOffset;
    if (wanted != 0 &&
        ftmStoredOffset(wanted, keyOffset, fsmLocalMachType, &storedOffset) != ftmOK) {
        fomErr(fomMsgInternal);
        return fomFailure;
    }
    fsmHandle sh{};
    const fsmResult r = fomRetryWithOCOpen(fsmOidDbOc(&near), static_cast<uint8_t>(mode), [&] {
        return fsmOpenHashAt(near.oc, near.db, key, keyLength, &sh, mode,
                             static_cast<int>(storedOffset), keyOffset, hashKind, fsmKeyedKind,
                             test, wanted);
    });
    if (r != fsmOK && r != fsmNotFound) return fomFailure;
    const uint8_t typeByte = fsmHanType(&sh);
    if (typeByte & fomSlotVarray) {
        if (r == fsmOK) fsmCloseVar(&sh, 1, nullptr);
        fomErr(fomMsgVarrayAsObject);
        return fomFailure;
    }
    fomOCB *ocb = nullptr;
    const fomResult a = r == fsmNotFound ? fomReactivateObj(&sh, static_cast<uint8_t>(mode),
                                                            fomOpenFindByOid, &ocb, ws)
                                         : fomActivateObj(&sh, mode, &ocb, ws);
    if (a != fomSuccess) return fomFailure;
    setOpen(out, ocb);
    return fomSuccess;
}

fomResult fomOpenCObjById(fomHandle *out, uint16_t db, uint16_t oc, int mode) {
    fomSessionData *ws = fomGetWS();
    const uint32_t dbOc = uint32_t(db) | (uint32_t(oc) << 16);
    if (fomOpenOC(dbOc, nullptr, static_cast<uint8_t>(mode)) != fomSuccess) return fomFailure;
    fsmOID oid{};
    if (fsmGetOcOID(db, oc, &oid) != fsmOK) return fomFailure;
    setClosed(out, oid);
    return fomOpenObj2(out, static_cast<uint8_t>(mode), ws);
}

fomResult fomOpenNextObjOnPg(fsmBC *pBc, int *position, fomHandle *out) {
    fomSessionData *ws = fomGetWS();
    const fsmPG *pg = reinterpret_cast<const fsmPG *>(pBc->pgp);
    const unsigned ps = fsmGetWS()->pageSize;
    const int arch = pg->arch;
    const bool large = (pg->flag & fsmPgLarge) != 0;
    const int high = large ? 0 : pg->highSlot;
    auto deletedShape = [&](const void *object) {
        uint32_t type = 0;
        return storedTypeNumber(object, arch, &type) && fomIsDeletedType(type);
    };
    for (int s = *position; s <= high; ++s) {
        if (large) {
            if (pg->type & fomSlotVarray) continue;
            if (!(pg->flag & fsmPgOpen) && deletedShape(fsmObjAddress(pBc, 0))) continue;
        } else {
            if (s < 1) continue;
            const fsmSlot *e = fsmSlotOf(pBc->pgp, ps, static_cast<unsigned>(s));
            const uint8_t state = e->flag & fsmSlotStateMask;
            if (state == fsmSlotDel || state == fsmSlotRed) continue;
            if (e->type & fomSlotVarray) continue;
            if (!(e->flag & fsmSlotOpen) && deletedShape(fsmObjAddress(pBc, s))) continue;
        }
        fsmOID oid{};
        if (pBc->pOc != nullptr) {
            oid.db = pBc->pOc->ocDisk.logicalDbId;
            oid.oc = pBc->pOc->ocDisk.ocNum;
        }
        oid.page = static_cast<uint16_t>(pBc->lPage);
        oid.slot = static_cast<uint16_t>(s);
        setClosed(out, oid);
        /* A moved body is opened by its own identifier (storage flag 1). */
        if (fomOpenObj(out, fomOpenRead, 1, ws) == fomSuccess) {
            *position = s;
            return fomSuccess;
        }
        if (out->kind != fomHandleClosed && out->ocb != nullptr) fomCloseObj(out, 0, ws);
    }
    return fomEnd;
}

fomResult fomDisableObjectConversion(void) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) {
        fomErr(fomMsgNoSessionBlock);
        return fomFailure;
    }
    if (ws->objectConversionForced) return fomFailure;
    ws->objectConversion = 0;
    return fomSuccess;
}

fomResult fomSetConversionFunction(const char *className, void (*function)(void)) {
    return ftmRegisterConvFunction(className, function) == ftmOK ? fomSuccess : fomFailure;
}

fomResult fomSetUpgradeConversion(void) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) {
        fomErr(fomMsgNoSessionBlock);
        return fomFailure;
    }
    /* Objects already activated were checked outside upgrade mode. */
    if (ws->fdShortName[0] != '\0') {
        fomErr(fomMsgUpgradeModeLate);
        return fomFailure;
    }
    ftm_set_upgrade_mode();
    return fomSuccess;
}

uint32_t fomContSchemaVersion(const fomHandle *container) {
    return fsmOCObjectSchemaVersion(container->oid.db, container->oid.oc);
}

fomResult fomMakeOcSchemaCurrent(const fomHandle *container) {
    const uint32_t db = container->oid.db, oc = container->oid.oc;
    /* The version is part of the container's root record, written when a
     * container open for update is closed. */
    if (fsmOcOpenMode(db, oc) != fsmOcUpdate &&
        fomOpenOC(db | (oc << 16), nullptr, fomOpenUpdate) != fomSuccess)
        return fomFailure;
    return fsmSetOCObjectSchemaVersion(db, oc, ftm_schema_version_number()) == fsmOK ? fomSuccess
                                                                                     : fomFailure;
}

fomResult fomValidateUpgradedObject(fomOCB *ocb, const ftmEntry *latest, uint32_t oldType,
                                    fomSessionData *ws) {
    ws = sessionOr(ws);
    if (ftm_upgrade_mode() == ftmModeNormal || !ws->objectConversion ||
        !ftm_require_verification(oldType))
        return fomSuccess;
    const fomResult r = fomValidateRefs(ocb, latest);
    if (r != fomSuccess) fomErr(fomMsgValidateRefs, oldType);
    return r;
}

/* ---- Closing --------------------------------------------------------------------------- */

int fomCloseObj(fomHandle *handle, int, fomSessionData *ws) {
    const fsmCallBracket call;
    ws = sessionOr(ws);
    if (handle->kind == fomHandleClosed) {
        fomErr(fomMsgCloseNotOpen);
        return fomFailure;
    }
    fomOCB *ocb = handle->ocb;
    if (ocb == nullptr) return fomSuccess;
    const fsmOID oid = fomOCBOid(ocb);
    if (ocb->handle.openCount == 0) {
        setClosed(handle, oid);
        return fomSuccess;
    }
    ocb->handle.openCount--;
    setClosed(handle, oid);
    ws->stats[fomStatObjectsClosed]++;
    if (ocb->handle.openCount > 0) {
        ws->stats[fomStatMultipleCloses]++;
        return fomSuccess;
    }
    fsmObjUnpin(ocb->handle.pBc);
    // The catalog goes after the object: closing it frees the pages.
    const bool heldCatalog = fomTakeCatalogHold(ocb) != 0;
    const fomResult r = ws->hotMode ? fomSuccess : fomShutdownObject(ocb, ws, nullptr);
    if (heldCatalog) fomReleaseCatalogHold(oid.db);
    return r;
}

int fomTakeCatalogHold(fomOCB *ocb) {
    if (ocb == nullptr || !ocb->holdsCatalog) return 0;
    ocb->holdsCatalog = 0;
    return 1;
}

void fomReleaseCatalogHold(uint16_t db) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) return;
    const uintptr_t held = heldLevels(ws, db);
    // A level the commit gave back already is not given back twice.
    if (held == 0) return;
    setHeldLevels(ws, db, held - 1);
    if (fsmOcOpenMode(db, fomCatalogContainer) != 0) fomCloseCatOC(db, fomOpenRead);
}

void fomReleaseCatalogHolds(void) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr || ws->catalogHolds == nullptr) return;
    std::vector<std::pair<uint16_t, uintptr_t>> holds;
    fst_generator *g = fst_init_gen(ws->catalogHolds);
    fst_key key = 0;
    void *count = nullptr;
    while (fst_gen(g, &key, &count))
        holds.emplace_back(uint16_t(key), reinterpret_cast<uintptr_t>(count));
    fst_free_gen(g);
    fomForgetCatalogHolds();
    for (const auto &h : holds)
        for (uintptr_t i = 0; i < h.second && fsmOcOpenMode(h.first, fomCatalogContainer) != 0; ++i)
            fomCloseCatOC(h.first, fomOpenRead);
}

void fomForgetCatalogHolds(void) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr || ws->catalogHolds == nullptr) return;
    fst_free_table(ws->catalogHolds);
    ws->catalogHolds = nullptr;
}

}  // extern "C"
