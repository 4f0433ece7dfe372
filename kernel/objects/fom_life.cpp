/*
 * Deleting, copying, moving and retyping objects (see fom_life.h).
 */
#include "objects/fom_life.h"

#include <string.h>

#include "index/fim.h"
#include "objects/fom_assoc.h"
#include "objects/fom_inline.h"
#include "objects/fom_obj.h"
#include "objects/fom_oc.h"
#include "objects/fom_ocb.h"
#include "objects/fom_session.h"
#include "objects/fom_var.h"
#include "platform/fss.h"
#include "storage/pages/fsm_copy.h"
#include "storage/base/fsm_err.h"
#include "storage/objects/fsm_obj.h"
#include "storage/objects/fsm_resize.h"
#include "storage/base/fsm_session.h"
#include "types/ftm.h"

namespace {

/* Process-wide: set at library start from the setting and by the call. */
int suppressIndexUpdateOnDelete = 0;

constexpr uint32_t kVersionAssoc = 0x240003E8; /* the source to its new version */
// Only bits 3 to 5 of a source varray's type value reach the copy's varray: 0x2B, for example,
// passes on 0x28.
constexpr uint8_t kCopiedVarrayBits = 0x38;    /* propagation and versioning bits */

// Leaves a handle that counts as open but has no object behind it. A second delete through it
// finds data null and returns success without touching anything.
void setNullOpen(fomHandle *h) {
    h->kind = 0;
    h->data = nullptr;
    h->ocb = nullptr;
}

// Both sides are compared under fomAssocMatchMask, so two numbers that differ only in bits outside
// the mask count as the same association.
bool isNameAssoc(uint32_t number) {
    const uint32_t n = number & fomAssocMatchMask;
    return n == (fomAssocNamedInScope & fomAssocMatchMask) ||
           n == (fomAssocScopeOfNamed & fomAssocMatchMask);
}

/* The source of a copy or move, open: opened for read here when closed. */
struct Source {
    fomHandle *handle;
    bool openedHere = false;

    // A handle that is already open is used as it stands. One that is open but has no data or no
    // ocb fails, so after success the callers can use source->ocb directly.
    fomResult open() {
        if (handle->kind == fomHandleClosed) {
            if (fomOpenObj2(handle, fomOpenRead, nullptr) != fomSuccess) return fomFailure;
            openedHere = true;
        }
        return handle->data != nullptr && handle->ocb != nullptr ? fomSuccess : fomFailure;
    }
    // Closes only what open() opened, so a caller's own open handle stays open. The flag is
    // cleared first, which makes a second call a harmless success.
    fomResult close() {
        if (!openedHere) return fomSuccess;
        openedHere = false;
        return fomCloseObj(handle, 0, nullptr);
    }
};

/* The behaviour of an association for the copy mode: 0 none, 1 drop,
 * 2 move, 3 copy. */
int behaviourOf(const ftmAssocShape *a, int mode) {
    // Every mode other than fomCopyModeCopy takes the version behaviour, so the mode is not
    // checked for validity here.
    return mode == fomCopyModeCopy ? a->copy_mode : a->version_mode;
}

/* Opens the other object for update (closed handle of the identifier),
 * runs step on it and closes it again. */
template <typename Step> fomResult withOther(const fsmOID &oid, Step step) {
    // The object is closed even when step fails. A failed step decides the result; after a good
    // step the result is that of the close, so a failing close is not lost.
    fomHandle other = fomClosedHandle(oid);
    if (fomOpenObj2(&other, fomOpenUpdate, nullptr) != fomSuccess) return fomFailure;
    fomResult r = step(other);
    const fomResult closed = fomCloseObj(&other, 0, nullptr);
    return r == fomSuccess ? closed : r;
}

/* A new object of the source's class with its bytes and copies of its
 * varrays. */
fomResult makeCopy(fomHandle *source, const fomHandle *nearHandle, fomHandle *out,
                   bool *arrayCopied) {
    fomSessionData *ws = fomGetWS();
    fomOCB *src = source->ocb;
    const ftmEntry *shape = fomOCBShape(src);
    *arrayCopied = false;
    // The source's bytes serve as the initial contents, so data and ocb of the source must be
    // valid; Source::open() has checked both for the callers.
    if (fomNewObj2(shape->typeN, nearHandle, out, source->data, shape->shape.size, ws) !=
        fomSuccess)
        return fomFailure;
    for (uint32_t i = 0; i < shape->shape.nVArray; ++i) {
        fomVCB *from = fomVcbN(src, i);
        // An absent varray is not created in the copy. When varray 0 is the absent one,
        // arrayCopied stays false and the callers skip their walk over the associations.
        if (from == nullptr || from->handle.slot == fomVarrayAbsent) continue;
        if (fomOpenVar(from, ws) != fomSuccess) return fomFailure;
        uint32_t stored = 0, mem = 0;
        fomCalculateVarraySize(from, nullptr, nullptr, &stored, nullptr, &mem, 1);
        // Varray 0 holds the associations and is created and copied at its stored size. With
        // stored 40 and mem 64, varray 0 copies 40 bytes, while any other varray copies 64.
        if (i == 0) mem = stored;
        fomVCB *to = fomVcbN(out->ocb, i);
        if (to == nullptr || fomNewVar(to, stored, mem) != fomSuccess) return fomFailure;
        /* The memory form: the copy converts it for its own page. */
        memcpy(fomVarBytes(to), fomVarBytes(from), mem);
        fsmMaskHanType(&to->handle, fsmHanType(&from->handle) & kCopiedVarrayBits);
        if (i == 0) *arrayCopied = true;
    }
    return fomSuccess;
}

/* Clears the name entries the copy took over with the source's array. */
void dropNames(fomVCB *array) {
    // Entries are cleared in place in the given array only; the objects at the other end are not
    // opened. A number of 0 marks an empty entry.
    for (uint32_t i = 0; i < fomAssocCount(array); ++i) {
        uint32_t number;
        fomAssocEntryAt(array, i, &number, nullptr);
        if (number != 0 && isNameAssoc(number)) fomAssocClearEntry(array, i);
    }
}

/* Index entries of the open object: removed unless the switch is on. */
fomResult removeIndexEntries(fomHandle *handle) {
    if (suppressIndexUpdateOnDelete) return fomSuccess;
    return fimUpdateIndexes(handle, fimOpDeleted) == fimSuccess ? fomSuccess : fomFailure;
}

/* Gives back the copy space of the object (it is marked copied back). */
void releaseCopySpace(fomOCB *ocb) {
    const ftmEntry *shape = fomOCBShape(ocb);
    // An object that has no copy space needs nothing. Otherwise the size comes from the shape the
    // ocb has now, so this must run before fomSetOCBShape puts another shape there.
    if (!fsmIsObjectCopiedOutP(&ocb->handle, fsmGetWS())) return;
    // The space is given back while pObject still points at it; only then is the handle marked.
    fsmDeallocateCopySpace(ocb->handle.pObject, fomCopySize(shape->local_size));
    fsmMarkCopiedBack(&ocb->handle);
}

}  // namespace

extern "C" {

void fomReadIndexSwitchSetting(void) {
    // Only the presence of the setting counts, not its value: even "0" turns the switch on. When
    // the setting is absent the switch keeps its present state.
    if (fssGetEnv("OM_SUPPRESS_INDEX_UPDATE_ON_DELETE") != nullptr) suppressIndexUpdateOnDelete = 1;
}

// The value is reduced to 0 or 1, so after a call with 5 the query returns 1.
void fomSetSuppressIndexUpdateOnDelete(int value) { suppressIndexUpdateOnDelete = value != 0; }
int fomSuppressIndexUpdateOnDelete(void) { return suppressIndexUpdateOnDelete; }

/* ---- Deletion ----------------------------------------------------------------------------- */

fomResult fomDelIndxVarObj(fomHandle *handle, int assocMode) {
    if (handle->kind == fomHandleClosed || handle->ocb == nullptr) return fomFailure;
    // Index entries go first, while the object's associations and varrays still exist. A failure
    // further down does not bring them back; undoing that is left to the transaction.
    if (removeIndexEntries(handle) != fomSuccess) return fomFailure;
    fomOCB *ocb = handle->ocb;
    const ftmEntry *shape = fomOCBShape(ocb);
    // A type without varrays has no association array either, so nothing remains to be removed.
    if (shape->shape.nVArray == 0) return fomSuccess;
    const int mode = assocMode == fomDeleteAllAssocs ? fomDAAllEveryone : fomDAAllNamesOnly;
    // The associations live in varray 0, so they must be taken apart before the loop below deletes
    // that varray.
    if (fomDAAll(fomVcbN(ocb, 0), mode) != fomSuccess) {
        fomErr(fomMsgDeleteAssocs);
        return fomFailure;
    }
    for (uint32_t i = 0; i < shape->shape.nVArray; ++i) {
        fomVCB *vcb = fomVcbN(ocb, i);
        if (vcb == nullptr || vcb->handle.slot == fomVarrayAbsent) continue;
        if (fomDeleteVar(vcb) != fomSuccess) {
            fomErr(fomMsgVarrayDelete);
            return fomFailure;
        }
    }
    return fomSuccess;
}

fomResult fomDeleteObj(fomHandle *handle, fomStillOpenFn stillOpen, fomBeforeDeleteFn before) {
    // The bracket lasts until the return and so spans the whole deletion. fomDeleteSMObj calls the
    // internal function without it.
    const fsmCallBracket call;
    return fomDeleteObj_internal(handle, stillOpen, before, fomDeleteAllAssocs);
}

fomResult fomDeleteObj_internal(fomHandle *handle, fomStillOpenFn stillOpen,
                                fomBeforeDeleteFn before, int assocMode) {
    fomSessionData *ws = fomGetWS();
    if (handle->kind != fomHandleClosed) {
        // The null open handle, as an earlier delete leaves it, has nothing to delete and counts
        // as success.
        if (handle->data == nullptr) return fomSuccess;
        // An object open for another mode is upgraded before anything is removed. The upgrade is
        // tried only when the ocb exists and is not yet in update mode.
        if (handle->ocb == nullptr || (fomOCBMode(handle->ocb) != fomOpenUpdate &&
                                       fomDoUpdateObj(handle->ocb) != fomSuccess)) {
            fomErr(fomMsgDeleteOpenUpdate);
            return fomFailure;
        }
    } else {
        ws->activatingForDeletion = 1;
        const fomResult opened = fomOpenObj2(handle, fomOpenUpdate, ws);
        // The flag is set for this one open only. It is reset before the result is looked at, so a
        // failed open cannot leave it on for later opens.
        ws->activatingForDeletion = 0;
        if (opened != fomSuccess) {
            fomErr(fomMsgDeleteOpenUpdate);
            return fomFailure;
        }
    }
    fomOCB *ocb = handle->ocb;
    // A copy, not a pointer: the ocb is closed or freed below, but the identifier is still needed
    // for the container deletion and the catalog hold.
    const fsmOID oid = fomOCBOid(ocb);
    if (before != nullptr) before(handle->data);

    // For a container object the callback always hears 0 further opens. The object is closed and
    // the handle nulled before fomDeleteOC works on the container, so the handle is null even if
    // that call fails.
    if (fsmHanType(&ocb->handle) & fomSlotContainerObject) {
        if (stillOpen != nullptr) stillOpen(&oid, 0, handle);
        if (fomCloseObj(handle, 0, ws) != fomSuccess) return fomFailure;
        setNullOpen(handle);
        return fomDeleteOC(oid.db, oid.oc);
    }

    if (fomDelIndxVarObj(handle, assocMode) != fomSuccess) return fomFailure;
    // openCount includes this open, so a count of 3 is reported as 2 further opens. The call comes
    // before the ocb is freed, while the handle still leads to it.
    if (ocb->handle.openCount > 1 && stillOpen != nullptr)
        stillOpen(&oid, ocb->handle.openCount - 1u, handle);
    fomVCB *group = fomOCBGroup(ocb);
    releaseCopySpace(ocb);
    // fomFreeOCBPlus ends the ocb, yet the slot is deleted after it, so the storage handle is
    // copied out first. The group, the buffer and the catalog hold are taken from the ocb early
    // for the same reason.
    fsmHandle slot = ocb->handle;
    fsmBC *pBc = ocb->handle.pBc;
    const bool heldCatalog = fomTakeCatalogHold(ocb) != 0;
    fomFreeOCBPlus(ocb, group, pBc, ws);
    fomResult result = fomSuccess;
    if (fsmDeleteVar(&slot, 1) == fsmOK) {
        setNullOpen(handle);
        // The hold was taken off the ocb before the free and is released only once the slot is
        // really gone.
        if (heldCatalog) fomReleaseCatalogHold(oid.db);
    } else {
        /* The object's associations and varrays are gone already: only an
         * abort puts the transaction back together. */
        fomErr(fomMsgDeleteBody);
        fomAbortTranSystem(ws->tranId);
        result = fomFailure;
    }
    ws->stats[fomStatObjectsDeleted]++;
    return result;
}

// Starts from a storage handle: its identifier becomes a closed handle, which the internal delete
// opens itself. Only the name associations are taken apart, and the answer is 1 or 0 instead of a
// fomResult.
int fomDeleteSMObj(fsmHandle *storage) {
    const fsmOID oid = fsmHanOid(storage, nullptr);
    fomHandle handle = fomClosedHandle(oid);
    return fomDeleteObj_internal(&handle, nullptr, nullptr, fomDeleteNamesOnly) == fomSuccess;
}

int fomPClean(fomHandle *handle, int closeFlag, fsmHandle *storage) {
    int result = fomSuccess;
    if (closeFlag && handle != nullptr) result = fomCloseObj(handle, 0, nullptr);
    if (storage != nullptr && storage->pObject != nullptr) return fsmDeleteVar(storage, 1);
    return result;
}

/* ---- Copy ---------------------------------------------------------------------------------- */

fomResult lock_other(fomOCB *ocb, int mode) {
    // fomCopyObj runs this before it creates anything, so an associated object that cannot be
    // opened for update stops the copy while no new object exists yet.
    fomVCB *array = fomVcbN(ocb, 0);
    const uint32_t count = fomAssocCount(array);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t number;
        fsmOID to;
        fomAssocEntryAt(array, i, &number, &to);
        if (number == 0 || isNameAssoc(number)) continue;
        const ftmAssocShape *a = ftmFindAssocShape(number);
        if (a == nullptr) continue;
        const int behaviour = behaviourOf(a, mode);
        if (behaviour != ftmAssocMove && behaviour != ftmAssocCopy) continue;
        // The step does nothing; opening for update and closing again is the whole purpose.
        if (withOther(to, [](fomHandle &) -> fomResult { return fomSuccess; }) != fomSuccess)
            return fomFailure;
    }
    return fomSuccess;
}

fomResult fomCopyObj(fomHandle *source, const fomHandle *nearHandle, fomHandle *out, int mode) {
    if (fomIECpMvOK(source, nearHandle) != fomSuccess) return fomFailure;
    Source src{source};
    if (src.open() != fomSuccess) return fomFailure;
    // Ends the call after the source is open. The close result is ignored because the call fails
    // in any case.
    auto fail = [&]() {
        src.close();
        return fomFailure;
    };
    if (lock_other(source->ocb, mode) != fomSuccess) return fail();
    bool arrayCopied = false;
    if (makeCopy(source, nearHandle, out, &arrayCopied) != fomSuccess) return fail();

    const fsmOID copyOid = fomOCBOid(out->ocb);
    fomVCB *sourceArray = fomVcbN(source->ocb, 0);
    fomVCB *copyArray = fomVcbN(out->ocb, 0);
    fomResult result = fomSuccess;
    if (arrayCopied) {
        // Names must go before the loop, which would otherwise treat them like ordinary
        // associations and open the objects they lead to.
        dropNames(copyArray);
        for (uint32_t i = 0; i < fomAssocCount(copyArray); ++i) {
            uint32_t number;
            fsmOID to;
            fomAssocEntryAt(copyArray, i, &number, &to);
            if (number == 0) continue;
            const ftmAssocShape *a = ftmFindAssocShape(number);
            if (a == nullptr) continue;
            const bool twoWay = !fomIsOneWayAssoc(number);
            switch (behaviourOf(a, mode)) {
            case ftmAssocMove:
                // The copy already has its own entry from the copied array. What remains is to
                // take the link away from the source and, for a two-way association, to give the
                // other object an inverse to the copy.
                result = withOther(to, [&](fomHandle &other) -> fomResult {
                    if (fomDAssocObj(number, sourceArray, &other) != fomSuccess) return fomFailure;
                    if (!twoWay) return fomSuccess;
                    return fomAssoc1(fomInverseAssoc(number), fomVcbN(other.ocb, 0), &copyOid);
                });
                break;
            // Only the copy's entry is cleared; the source keeps its link and the other object is
            // not opened.
            case ftmAssocDrop: fomAssocClearEntry(copyArray, i); break;
            case ftmAssocCopy:
                // The source keeps its link and the other object gains a further inverse, to the
                // copy. A one-way association has no inverse, so nothing is added.
                result = withOther(to, [&](fomHandle &other) -> fomResult {
                    if (!twoWay) return fomSuccess;
                    return fomAssoc1(fomInverseAssoc(number), fomVcbN(other.ocb, 0), &copyOid);
                });
                break;
            default: break;
            }
            if (result != fomSuccess) return fail();
        }
    }
    if (fomIECopyInv(source, out, mode) != fomSuccess) result = fomFailure;
    // The copy takes the source's whole type value, version status included. This must come before
    // the status is read from the copy below and before the source's status is cleared.
    fsmSetHanType(&out->ocb->handle, fsmHanType(&source->ocb->handle));

    if (mode == fomCopyModeVersion && result == fomSuccess) {
        const uint8_t status = (fsmHanType(&out->ocb->handle) & fomSlotVersionMask) >>
                               fomSlotVersionShift;
        // Status 0 makes no version link. Any other status links the source to the copy through
        // the source's association array.
        if (status != 0 && fomAssocObj(kVersionAssoc, sourceArray, out) != fomSuccess)
            result = fomFailure;
        // For example, a source with status 1 passes 1 to the copy and is then set to 0, so a
        // further version made from the same source gets status 0 and no version link. Changing
        // the source needs it in update mode.
        if (status == 1 && result == fomSuccess) {
            /* Linear versioning: only the newest version may branch on. */
            if (fomOCBMode(source->ocb) != fomOpenUpdate &&
                fomDoUpdateObj(source->ocb) != fomSuccess)
                result = fomFailure;
            else
                fsmSetHanType(&source->ocb->handle,
                              fsmHanType(&source->ocb->handle) & ~fomSlotVersionMask);
        }
    }
    // A failing close turns an otherwise complete copy into a failure.
    if (src.close() != fomSuccess) result = fomFailure;
    return result;
}

/* ---- Move ---------------------------------------------------------------------------------- */

fomResult fomMoveObj(fomHandle *source, const fomHandle *nearHandle, fomHandle *out,
                     fomMoveStillOpenFn stillOpen) {
    if (fomIECpMvOK(source, nearHandle) != fomSuccess) return fomFailure;
    Source src{source};
    if (src.open() != fomSuccess) return fomFailure;
    bool arrayCopied = false;
    if (makeCopy(source, nearHandle, out, &arrayCopied) != fomSuccess) {
        src.close();
        return fomFailure;
    }
    const fsmOID movedOid = fomOCBOid(out->ocb);
    fomVCB *sourceArray = fomVcbN(source->ocb, 0);
    fomVCB *movedArray = fomVcbN(out->ocb, 0);
    if (arrayCopied) {
        // Names are not carried to the moved object; those of the source are removed when it is
        // deleted below.
        dropNames(movedArray);
        for (uint32_t i = 0; i < fomAssocCount(movedArray); ++i) {
            uint32_t number;
            fsmOID to;
            fomAssocEntryAt(movedArray, i, &number, &to);
            if (number == 0 || ftmFindAssocShape(number) == nullptr) continue;
            fomResult r;
            // A one-way association has no inverse in the other object, so a closed handle that
            // names it is enough and it need not be opened for update.
            if (fomIsOneWayAssoc(number)) {
                const fomHandle other = fomClosedHandle(to);
                r = fomDAssocObj(number, sourceArray, &other);
            } else {
                // The other object is opened once for both steps: the link with the source is
                // taken away, then an inverse to the moved object is added.
                r = withOther(to, [&](fomHandle &other) -> fomResult {
                    if (fomDAssocObj(number, sourceArray, &other) != fomSuccess) return fomFailure;
                    return fomAssoc1(fomInverseAssoc(number), fomVcbN(other.ocb, 0), &movedOid);
                });
            }
            if (r == fomSuccess) r = fomNoteLinkTarget(&movedOid, &to);
            if (r != fomSuccess) {
                src.close();
                return fomFailure;
            }
        }
    }
    fsmSetHanType(&out->ocb->handle, fsmHanType(&source->ocb->handle));
    const uint32_t opens = source->ocb->handle.openCount;
    // Reported while source and moved object are both still open, so the callback can go from the
    // old handle to the new one. An openCount of 3 is reported as 2.
    if (opens > 1 && stillOpen != nullptr) {
        const fsmOID oid = fomOCBOid(source->ocb);
        stillOpen(&oid, opens - 1, source, out);
    }
    // The delete also ends the source's handle, so src.close() is not called on this path. No
    // callback is passed because the further opens have just been reported.
    if (fomDeleteObj(source, nullptr, nullptr) != fomSuccess) return fomFailure;
    if (fomIEMoveInv(out) != fomFailure) return fomSuccess;
    /* The source is gone and its inverses were removed with it: the moved
     * object's links are one-sided, so the transaction must not commit. */
    fomErr(fomMsgAssocCreate);
    fsmSetAbortFlag(fsmMustAbort);
    return fomFailure;
}

/* ---- Change of type ------------------------------------------------------------------------ */

fomResult fomMigrateObj(uint32_t type, fomHandle *handle) {
    // The type is looked up before the handle is opened or anything removed, so an unknown type
    // leaves the object as it was.
    ftmEntry *shape = ftmFindShape(type);
    if (shape == nullptr) {
        fomErr(fomMsgUnknownType, type);
        return fomFailure;
    }
    if (handle->kind == fomHandleClosed) {
        if (fomOpenObj2(handle, fomOpenUpdate, nullptr) != fomSuccess) {
            fomErr(fomMsgRetypeOpen);
            return fomFailure;
        }
    } else {
        if (handle->data == nullptr || handle->ocb == nullptr) return fomFailure;
        if (fomOCBMode(handle->ocb) != fomOpenUpdate && fomDoUpdateObj(handle->ocb) != fomSuccess) {
            fomErr(fomMsgRetypeOpen);
            return fomFailure;
        }
    }
    fomOCB *ocb = handle->ocb;
    if (fsmHanType(&ocb->handle) & fomSlotContainerObject) {
        fomErr(fomMsgRetypeContainer);
        return fomFailure;
    }
    // Any other open would keep using bytes that are about to change shape and perhaps place, so
    // the change is refused unless this is the only one.
    if (ocb->handle.openCount > 1) {
        fomErr(fomMsgRetypeOpenTwice);
        return fomFailure;
    }
    // From here to the new shape the order matters: associations, varrays, copy space and their
    // control blocks are all found through the old shape.
    if (fomDelIndxVarObj(handle, fomDeleteAllAssocs) != fomSuccess) return fomFailure;
    fomSessionData *ws = fomGetWS();
    fomVCB *group = fomOCBGroup(ocb);
    releaseCopySpace(ocb);
    fomFreeVCBs(ocb, group, ws);

    fsmHandle moved{};
    // Remembered because ocb->handle.pBc is overwritten below, while relinking needs both the old
    // and the new buffer.
    fsmBC *oldBuffer = ocb->handle.pBc;
    // The resize may give the object another slot, buffer or address. It reports them in moved,
    // from which the ocb is brought up to date.
    if (fsmResizeRedVar(static_cast<int>(shape->shape.size), &ocb->handle, &moved) == fsmFailure) {
        fomErr(fomMsgRetypeResize);
        return fomFailure;
    }
    if (moved.pBc != oldBuffer) fomChangeOCBLinks(ocb, oldBuffer, moved.pBc);
    ocb->handle.slot = moved.slot;
    ocb->handle.pBc = moved.pBc;
    ocb->handle.pObject = moved.pObject;
    fomSetOCBShape(ocb, shape, fomOpenUpdate);
    if (fomDoInitNewObj(ocb, shape, 0, nullptr, 1) != fomSuccess) return fomFailure;
    // The bytes may have moved, so the caller's pointer is renewed last. On success the handle
    // stays open for update, even if it came in closed.
    handle->data = ocb->handle.pObject;
    return fomSuccess;
}

}  // extern "C"
