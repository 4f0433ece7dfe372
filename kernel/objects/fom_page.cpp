/*
 * Page callbacks and shut-down of objects (see fom_page.h).
 */
#include "objects/fom_page.h"

#include <stdio.h>
#include <string.h>

#include "objects/fom_obj.h"
#include "objects/fom_shape.h"
#include "objects/fom_var.h"
#include "platform/fvcv.h"
#include "storage/cache/fsm_cache.h"
#include "storage/pages/fsm_copy.h"
#include "storage/base/fsm_err.h"
#include "storage/objects/fsm_obj.h"
#include "storage/format/fsm_pgfmt.h"
#include "storage/base/fsm_session.h"
#include "storage/pages/fsm_slot.h"
#include "types/ftm.h"

// Moves catalog objects and their varrays between their memory form and the form stored on a page,
// when the storage manager saves, aborts, holds or releases a page buffer. Shutting down converts
// the memory copies back into the page, while discarding drops the copies unconverted. A hold
// converts the page but keeps the objects' copies in a session table and their varray blocks on a
// stack, and fomUnholdPage uses both to make the same objects live again, so the two calls must
// come in pairs. fomCheckPage compares the chains of control blocks with the page when checking is
// switched on.
int check_page_event_counter = 0;
// When the number of fomCheckPage calls reaches this value, fomDebugError is called once, which
// gives a debugger a fixed place to stop. 0 switches this off.
int check_page_target_event = 0;
// Grows with each fault fomCheckPage reports and also when the target event is reached, so it can
// be above zero without any fault.
int om_debug_total_errors = 0;

namespace {

// A page with neither chain needs no conversion. The callbacks use this to leave early, before
// they ask for a session.
bool hasBlocks(const fsmBC *pBc) { return pBc->pOCB != nullptr || pBc->pVCB != nullptr; }

/* The stored form of a varray member: {0, 0} absent, the open varray's
 * {page, slot}, or the kept reference of one not opened. */
void writeStoredRef(uint8_t *member, const fomVCB *vcb) {
    /* A varray held in memory only was never stored: its owner, reshaped
     * in memory only, is never written either. */
    if (vcb->handle.slot == fomVarrayAbsent || vcb->handle.slot == fomVarrayInMemory) {
        fomSetStoredVarrayRef(member, 0, 0);
    } else if (vcb->handle.slot == fomVarrayNotOpen) {
        // For a varray that is not opened, pObject is no address but the stored reference packed
        // into it, the page in the high 16 bits and the slot in the low 16. 0x00120003 gives page
        // 0x12, slot 3.
        const uintptr_t ref = reinterpret_cast<uintptr_t>(vcb->handle.pObject);
        fomSetStoredVarrayRef(member, static_cast<uint16_t>(ref >> 16),
                              static_cast<uint16_t>(ref & 0xFFFF));
    } else {
        fomSetStoredVarrayRef(member, static_cast<uint16_t>(vcb->handle.pBc->lPage),
                              vcb->handle.slot);
    }
}

/* Drops an open varray without converting it: its copy goes back, the
 * slot is marked copied back and the block becomes not opened. */
void dropVarray(fomVCB *vcb) {
    // Changes that exist only in the memory copy are lost, so this is for pages that are thrown
    // away or were not updated.
    fsmSessionData *sws = fsmGetWS();
    if (fsmIsObjectCopiedOutP(&vcb->handle, sws)) {
        uint32_t memSize = 0;
        // The size is worked out again from the varray, because the copy space must be given back
        // with the size it takes in memory, which can differ from its size on the page. This has
        // to happen while the block is still open.
        fomCalculateVarraySize(vcb, nullptr, nullptr, nullptr, nullptr, &memSize, 1);
        fsmDeallocateCopySpace(vcb->handle.pObject, fomCopySize(memSize));
        fsmMarkCopiedBack(&vcb->handle);
    }
    fomVarMarkNotOpen(vcb);
}

/* The object's type number written into word 0 of its place, in the
 * page's byte order. */
void writeTypeNumber(void *place, uint32_t type, int arch) {
    fvcvConvInt32Array(fsmLocalMachType, arch, 1, &type, place);
}

/* Counts the opens of an object closed by force and zeroes its count. */
void forceClosed(fomOCB *ocb, fomSessionData *ws) {
    // The object must be open: with a count of 0 the subtraction would wrap around. A count of 3
    // adds 3 to the closed objects and 2 to the multiple closes.
    const uint16_t opens = ocb->handle.openCount;
    ws->stats[fomStatObjectsClosed] += opens;
    ws->stats[fomStatMultipleCloses] += opens - 1u;
    ocb->handle.openCount = 0;
}

/* Puts an object's memory form back on its page: stored length zeroed,
 * the copy converted into it, word 0 the type number. On failure the
 * place again holds the copy's address and the object stays active. */
bool convertToPage(fomOCB *ocb, const ftmEntry *shape, void *copy) {
    // While an object is copied out, the start of its place holds the copy's address. Zeroing the
    // whole place removes that address and any old bytes the conversion does not write, so that
    // neither reaches the stored page. The copy itself is neither changed nor freed here.
    void *place = fsmGetOnPageLocation(&ocb->handle);
    const int arch = fomPageArch(ocb->handle.pBc);
    const int length = fsmHanObjSize(&ocb->handle);
    memset(place, 0, size_t(length));
    if (ftmConvert(shape->typeN, copy, place, ftmLocalMachType, arch) != ftmOK) {
        fsmSetCopyAddress(place, copy);
        return false;
    }
    writeTypeNumber(place, shape->typeN, arch);
    return true;
}

fomSessionData *requireWS() {
    // Signals the missing session itself, so callers only have to return a failure.
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) fomErr(fomMsgNoSessionBlock);
    return ws;
}

}  // namespace

extern "C" {

/* ---- Copies kept during a hold ------------------------------------------------------ */

fomResult fomSaveCopySpace(const void *block, void *copy) {
    fomSessionData *ws = fomGetWS();
    // The table is made when the session first keeps a copy, and the address of the control block
    // is the key. The copy stays allocated while it is listed.
    if (ws->copySpaces == nullptr) {
        ws->copySpaces = fst_init_table(fst_ptrcmp, fst_ptrhash);
        if (ws->copySpaces == nullptr) {
            fomErr(fomMsgNoCacheMemory);
            return fomFailure;
        }
    }
    if (fst_insert(ws->copySpaces, reinterpret_cast<fst_key>(block), copy) < 0) {
        fomErr(fomMsgNoCacheMemory);
        return fomFailure;
    }
    return fomSuccess;
}

// Takes the entry out of the table, so a kept copy is handed back once and a second request gets
// null. Null also means that no copy was kept, which fomUnholdPage treats differently for varrays
// and for objects.
void *fomRestoreCopySpace(const void *block) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr || ws->copySpaces == nullptr) return nullptr;
    fst_key key = reinterpret_cast<fst_key>(block);
    void *copy = nullptr;
    if (!fst_delete(ws->copySpaces, &key, &copy)) return nullptr;
    return copy;
}

/* ---- Shut-down ------------------------------------------------------------------------- */

fomResult shutdown_varray(fomVCB *vcb, int flags, fomSessionData *ws) {
    (void)ws;
    // A slot value from fomVarrayNotOpen upwards is a marker, not a slot on a page, so there is
    // nothing to write back and the call succeeds.
    if (vcb->handle.slot >= fomVarrayNotOpen || vcb->handle.pBc == nullptr) return fomSuccess;
    fomOCB *owner = vcb->owner;
    const bool ownerOpen = owner->handle.openCount != 0;
    if (ownerOpen && !(flags & fomShutForce)) {
        fomErr(fomMsgOpenOnClosedPage);
        return fomFailure;
    }
    // Tidying is done only for an owner open for update, and before the conversion, so that the
    // tidied array is what reaches the page.
    if (fomOCBMode(owner) == fomOpenUpdate) {
        const int kind = fomVarrayTidyKind(vcb);
        if (kind != fomTidyNone) tidy_assocs(vcb, kind);
    }
    // A hold keeps the block open only if its owner is in use. The varray of a closed owner is
    // closed in full and read again when next needed.
    const bool keep = (flags & fomShutHold) && ownerOpen;
    const int arch = fomPageArch(vcb->handle.pBc);
    // Varray number 0 is converted where it lies, with no separate memory layout. If page and
    // machine share a byte order, its bytes are already right and nothing is done.
    if (fomVarVNum(vcb) == 0) {
        /* The association array has one format in every layout: only the
         * byte order can differ. */
        if (fomPageOtherByteOrder(arch) &&
            fomConvAssoc(nullptr, vcb->handle.pObject, fsmLocalMachType, arch, fomToPage) !=
                fomSuccess)
            return fomFailure;
    } else if (fomConvVarKeep(vcb, ftmLocalMachType, arch, keep ? 1 : 0) != ftmOK) {
        return fomFailure;
    }
    if (keep) {
        fsmSetClose(&vcb->handle, 0);
        return fomSuccess;
    }
    // The result is kept in a variable because the block must be marked not open whether or not
    // the close succeeds.
    const fsmResult closed = fsmCloseVar(&vcb->handle, 0, nullptr);
    fomVarMarkNotOpen(vcb);
    return closed == fsmOK ? fomSuccess : fomFailure;
}

// Works in a fixed order: varrays, then their references in the copy, then the object itself, then
// the release of copy and block. With fomShutHold the varrays are only noted on the stack and copy
// and block survive; without it both are freed, and the caller must not use ocb after a success.
fomResult shutdown_object(fomOCB *ocb, int flags, fomVCBStack *stack, fomSessionData *ws) {
    const bool open = ocb->handle.openCount != 0;
    if (open && !(flags & fomShutForce)) {
        fomErr(fomMsgOpenOnClosedPage);
        return fomFailure;
    }
    // Shape, copy, varray group and buffer are fetched now, since the last steps need them after
    // the handle has been closed.
    const bool hold = (flags & fomShutHold) != 0;
    ftmEntry *shape = fomOCBShape(ocb);
    uint8_t *copy = static_cast<uint8_t *>(ocb->handle.pObject);
    fomVCB *group = fomOCBGroup(ocb);
    fsmBC *pBc = ocb->handle.pBc;

    /* Varrays first, last to first. A varray that cannot be shut down
     * keeps its owner active: freeing the owner would free a block still
     * on a buffer's chain. */
    for (uint32_t n = shape->shape.nVArray; n-- > 0;) {
        fomVCB *vcb = &group[n];
        // During a hold every varray block is noted, whatever its state, because the references
        // written below replace the live pointers in the copy. fomUnholdPage pops the blocks to
        // put those pointers back.
        if (hold) {
            if (!fomVCBStackPush(stack, vcb)) {
                fomErr(fomMsgNoCacheMemory);
                return fomFailure;
            }
        } else if (vcb->handle.slot == fomVarrayInMemory) {
            fomReleaseInMemoryVarray(vcb);
        } else if (vcb->handle.slot < fomVarrayNotOpen) {
            // The varray may lie on another page than its owner, so it is that page's update mark
            // that decides. An unchanged page already has the right stored bytes and the copy can
            // simply go; otherwise it must be converted.
            if ((flags & fomShutCleanDrop) && vcb->handle.pBc->updated == 0) dropVarray(vcb);
            else if (shutdown_varray(vcb, flags, ws) != fomSuccess) return fomFailure;
        }
    }
    // This has to follow the varray loop, which changes the blocks' state, and come before the
    // conversion, which carries the references to the page. Without it the memory pointers in the
    // copy would be converted as if they were stored references.
    for (uint32_t n = 0; n < shape->shape.nVArray; ++n)
        writeStoredRef(copy + shape->shape.offset[n], &group[n]);

    if (fomOCBMode(ocb) == fomOpenRead) {
        /* Only read: the slot still holds the stored form except for the
         * copy's address over its first 8 bytes, so those go back and
         * nothing is converted; the page stays byte for byte as it was
         * read. */
        memcpy(fsmGetOnPageLocation(&ocb->handle), ocb->placeBytes, sizeof ocb->placeBytes);
    } else if (!convertToPage(ocb, shape, copy)) {
        /* The object stays active in memory form. */
        for (uint32_t n = 0; n < shape->shape.nVArray; ++n)
            fomSetVcbMember(copy, shape, n, &group[n]);
        // Takes back exactly the blocks pushed above, one for each varray, so a later unhold does
        // not meet entries of an object that was never converted.
        if (hold) {
            fomVCB *popped;
            for (uint32_t n = 0; n < shape->shape.nVArray; ++n) fomVCBStackPop(stack, &popped);
        }
        return fomFailure;
    }
    if (hold) {
        // The copy is kept under the object block's address instead of being freed. The page now
        // has the stored form and can be written, while the block stays on the page's chain for
        // fomUnholdPage to find.
        if (fomSaveCopySpace(ocb, copy) != fomSuccess) return fomFailure;
        fsmMarkCopiedBack(&ocb->handle);
        fsmSetClose(&ocb->handle, open ? 1 : 0);
        return fomSuccess;
    }
    fsmDeallocateCopySpace(copy, fomCopySize(shape->local_size));
    fsmMarkCopiedBack(&ocb->handle);
    // Must come before the block is freed, and only for an open object. The local variable open
    // still tells the close below that the object was in use, although the count is now 0.
    if (open) forceClosed(ocb, ws);
    const fsmResult closed = fsmCloseVar(&ocb->handle, open ? 1 : 0, nullptr);
    fomFreeOCBPlus(ocb, group, pBc, ws);
    return closed == fsmOK ? fomSuccess : fomFailure;
}

// With flags 0 an open object is refused, and without fomShutHold the stack is not touched, which
// is why null can be passed for it.
fomResult fomShutdownObject(fomOCB *ocb, fomSessionData *ws, fsmSessionData *) {
    return shutdown_object(ocb, 0, nullptr, ws);
}

// Varrays go first because the page may hold some whose owners lie on other pages; the object loop
// would not reach those. It stops at the first failure, leaving the blocks already handled shut
// down and the rest active. The page is checked before anything is changed.
fomResult shutdown_page(fsmBC *pBc, int flags, fomVCBStack *stack) {
    fomSessionData *ws = requireWS();
    if (ws == nullptr) return fomFailure;
    if (fomCheckPage(pBc) != fomSuccess) return fomFailure;
    for (fomVCB *vcb = pBc->pVCB, *next; vcb != nullptr; vcb = next) {
        // The successor is read first, because shutting a block down can take it off the chain.
        // The object loop does the same, and there the block may even be freed.
        next = vcb->next;
        if (shutdown_varray(vcb, flags, ws) != fomSuccess) return fomFailure;
    }
    for (fomOCB *ocb = pBc->pOCB, *next; ocb != nullptr; ocb = next) {
        next = ocb->link;
        if (shutdown_object(ocb, flags, stack, ws) != fomSuccess) return fomFailure;
    }
    return fomSuccess;
}

// Removes all blocks of a page that will not be written, so the page's own varrays and objects are
// released without conversion. A varray on another page may still hold changes worth keeping, so
// those are looked at one by one.
fomResult discard_page(fsmBC *pBc, int flags, fomSessionData *ws) {
    for (fomVCB *vcb = pBc->pVCB, *next; vcb != nullptr; vcb = next) {
        next = vcb->next;
        if (vcb->owner->handle.openCount != 0 && !(flags & fomShutForce)) {
            fomErr(fomMsgOpenOnClosedPage);
            return fomFailure;
        }
        dropVarray(vcb);
    }
    for (fomOCB *ocb = pBc->pOCB, *next; ocb != nullptr; ocb = next) {
        next = ocb->link;
        const bool open = ocb->handle.openCount != 0;
        if (open && !(flags & fomShutForce)) {
            fomErr(fomMsgOpenOnClosedPage);
            return fomFailure;
        }
        const ftmEntry *shape = fomOCBShape(ocb);
        fomVCB *group = fomOCBGroup(ocb);
        for (uint32_t n = 0; n < shape->shape.nVArray; ++n) {
            fomVCB *vcb = &group[n];
            if (vcb->handle.slot == fomVarrayInMemory) {
                fomReleaseInMemoryVarray(vcb);
                continue;
            }
            if (vcb->handle.slot >= fomVarrayNotOpen) continue;
            // Dropped when everything is discarded, when the varray lies on this same page, or
            // when its own page has no changes. In the remaining case the other page was updated
            // and stays in use, so the varray is converted and closed properly.
            if ((flags & fomShutDiscard) || vcb->handle.pBc == pBc ||
                ((flags & fomShutCleanDrop) && vcb->handle.pBc->updated == 0))
                dropVarray(vcb);
            else if (shutdown_varray(vcb, flags, ws) != fomSuccess) return fomFailure;
        }
        if (open) {
            forceClosed(ocb, ws);
            // An open object holds one pin on its buffer however often it was opened, so one unpin
            // is enough for an open count of 3. No storage close is called on this path, so the
            // pin has to be released here.
            fsmObjUnpin(pBc);
        }
        fsmDeallocateCopySpace(ocb->handle.pObject, fomCopySize(shape->local_size));
        fsmMarkCopiedBack(&ocb->handle);
        fomFreeOCBPlus(ocb, group, pBc, ws);
    }
    return fomSuccess;
}

/* ---- The callbacks --------------------------------------------------------------------- */

int fomSavePage(fsmBC *pBc, int kind) {
    // Indexed by kind, with entry 0 only filling the place, as kinds start at 1. Kind 1 refuses
    // open objects, 2 drops what is unchanged, 3 drops everything, and 4 converts everything,
    // closing open objects by force.
    static const int flagsOfKind[] = {-1, 0, fomShutCleanDrop | fomShutForce,
                                      fomShutCleanDrop | fomShutForce | fomShutDiscard,
                                      fomShutForce};
    if (kind < 1 || kind > 4) {
        fomErr(fomMsgUnknownSaveKind);
        return fomFailure;
    }
    if (!hasBlocks(pBc)) return fomSuccess;
    fomSessionData *ws = requireWS();
    if (ws == nullptr) return fomFailure;
    const int flags = flagsOfKind[kind];
    // Kind 2 goes both ways: with pBc->updated at 0 the copies are dropped, while on an updated
    // page they are converted first so that the changes reach it. Kinds 1 and 4 always convert.
    if ((flags & fomShutDiscard) || ((flags & fomShutCleanDrop) && pBc->updated == 0))
        return discard_page(pBc, flags, ws);
    return shutdown_page(pBc, flags, nullptr);
}

// Drops everything even if the page was updated, with the same flags as kind 3 of fomSavePage,
// because the changes of an aborted page must not be converted into it.
int fomAbortPage(fsmBC *pBc) {
    if (!hasBlocks(pBc)) return fomSuccess;
    fomSessionData *ws = requireWS();
    if (ws == nullptr) return fomFailure;
    return discard_page(pBc, fomShutCleanDrop | fomShutForce | fomShutDiscard, ws);
}

// The pin count covers open objects on this page only. A varray here can belong to an open object
// on another page, which adds no pin, so the chain is walked for such owners as well.
int fomIsPageAvailable(fsmBC *pBc) {
    if (pBc->pinCount > 0) return 0;
    for (const fomVCB *vcb = pBc->pVCB; vcb != nullptr; vcb = vcb->next)
        if (vcb->owner != nullptr && vcb->owner->handle.openCount != 0) return 0;
    return 1;
}

int fomHoldPage(fsmBC *pBc) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) return hasBlocks(pBc) ? (fomErr(fomMsgNoSessionBlock), 0) : fomSuccess;
    // A session can hold one page at a time, since heldBuffer and heldStack exist once. A second
    // hold would mix the varray blocks of two pages.
    if (ws->heldBuffer != nullptr) {
        fomErr(fomMsgPageNotUnheld, int(ws->heldBuffer->lPage));
        return fomFailure;
    }
    // Recorded before the early return, so that a page without blocks is also matched by its
    // fomUnholdPage.
    ws->heldBuffer = pBc;
    if (!hasBlocks(pBc)) return fomSuccess;
    if (shutdown_page(pBc, fomShutHold | fomShutForce, ws->heldStack) != fomSuccess) {
        /* The page is in a mixed form and must not be written; the
         * transaction cannot go on with it. */
        ws->heldBuffer = nullptr;
        return fomFailure;
    }
    return fomSuccess;
}

// Makes the held page live again in three passes: varrays, objects, then the varray pointers
// inside the objects. A failure in one block is noted and the others are still handled, so that as
// many blocks as possible return to memory form.
int fomUnholdPage(fsmBC *pBc, int kind) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) return hasBlocks(pBc) ? (fomErr(fomMsgNoSessionBlock), 0) : fomSuccess;
    if (ws->heldBuffer != pBc) {
        fomErr(fomMsgPageNotUnheld,
               int(ws->heldBuffer != nullptr ? ws->heldBuffer->lPage : pBc->lPage));
        return fomFailure;
    }
    ws->heldBuffer = nullptr;
    fomResult result = fomSuccess;
    // Kind 3 ends the update: objects that were open for update come back open for reading, and no
    // block is marked for update again.
    const bool endsUpdate = kind == 3;
    for (fomVCB *vcb = pBc->pVCB; vcb != nullptr; vcb = vcb->next) {
        const int arch = fomPageArch(pBc);
        // The association array was converted in place without a kept copy, so it is converted
        // back the same way, and only if the byte orders differ.
        if (fomVarVNum(vcb) == 0) {
            if (fomPageOtherByteOrder(arch) &&
                fomConvAssoc(nullptr, vcb->handle.pObject, arch, fsmLocalMachType, fomFromPage) !=
                    fomSuccess)
                result = fomFailure;
        } else if (void *copy = fomRestoreCopySpace(vcb)) {
            /* The kept copy is the memory form: live pointers in it stay. */
            fsmMarkCopiedOut(&vcb->handle, copy);
        } else if (fomConvVar(vcb, arch, ftmLocalMachType) != ftmOK) {
            result = fomFailure;
        }
        fsmSetOpen(&vcb->handle, 0);
        const fomOCB *owner = vcb->owner;
        if (owner->handle.openCount != 0 && fomOCBMode(owner) == fomOpenUpdate && !endsUpdate)
            fsmSetVarUpdate(&vcb->handle);
    }
    for (fomOCB *ocb = pBc->pOCB; ocb != nullptr; ocb = ocb->link) {
        ftmEntry *shape = fomOCBShape(ocb);
        void *copy = fomRestoreCopySpace(ocb);
        // A hold keeps a copy for each object on the page, so a missing one is an internal error.
        // For a varray it is normal, and the loop above then converts it from the page.
        if (copy == nullptr) {
            fomErr(fomMsgInternal);
            result = fomFailure;
            continue;
        }
        // The bytes must be saved before the next call, since marking the object as copied out
        // puts the copy's address over them. A later shut-down of an object that was only read
        // writes them back.
        memcpy(ocb->placeBytes, fsmGetOnPageLocation(&ocb->handle), sizeof ocb->placeBytes);
        fsmMarkCopiedOut(&ocb->handle, copy);
        fomSetMemoryWords(shape, copy);
        if (ocb->handle.openCount != 0) {
            fsmSetOpen(&ocb->handle, 1);
            if (fomOCBMode(ocb) == fomOpenUpdate) {
                // The page already has the object's final form, so it is set to read mode. A later
                // shut-down then restores the saved bytes instead of converting again.
                if (endsUpdate) fomSetOCBShape(ocb, shape, fomOpenRead);
                else fsmSetVarUpdate(&ocb->handle);
            }
        } else {
            fsmSetOpen(&ocb->handle, 0);
            fomSetOCBShape(ocb, shape, fomOpenRead);
        }
    }
    fomVCB *vcb;
    // This must follow the object loop, because handle.pObject points to the memory copy again
    // only after it. Each pop replaces a stored reference in the owner with the live block, and
    // the loop leaves the stack empty for the next hold.
    while (fomVCBStackPop(ws->heldStack, &vcb)) {
        const fomOCB *owner = vcb->owner;
        fomSetVcbMember(owner->handle.pObject, fomOCBShape(owner), fomVarVNum(vcb), vcb);
    }
    if (fomCheckPage(pBc) != fomSuccess) result = fomFailure;
    return result;
}

/* ---- The page check -------------------------------------------------------------------- */

void fomDebugError(void) { om_debug_total_errors++; }

fomResult fomCheckPage(fsmBC *pBc) {
    // Counted before the session and checkAllPages are looked at, so the number of an event is the
    // same whether or not checking is on.
    if (++check_page_event_counter == check_page_target_event && check_page_target_event != 0)
        fomDebugError();
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr || !ws->checkAllPages) return fomSuccess;
    int faults = 0;
    // Prints and counts a fault but does not stop the check, so one run lists everything wrong
    // with the page. The single error is signalled at the end.
    auto fault = [&](const char *format, auto... args) {
        printf(format, args...);
        fomDebugError();
        faults++;
    };
    const unsigned ps = fsmGetWS()->pageSize;
    if (pBc->file == nullptr) {
        if (hasBlocks(pBc)) fault("Control blocks found on invalidated page\n");
    } else {
        const fsmPG *pg = reinterpret_cast<const fsmPG *>(pBc->pgp);
        const bool large = (pg->flag & fsmPgLarge) != 0;
        /* The bytes of a block: its copy's address is kept at its place
         * when it is copied out. */
        auto checkBlock = [&](const fsmHandle &h, const char *closed, const char *system,
                              const char *wrong, const char *range, const char *deleted,
                              const char *redirected, const char *offsets) {
            // The remaining tests need a real slot number, so a marker value ends the check of
            // this block here.
            if (h.slot >= fomVarrayNotOpen) {
                fault(closed);
                return;
            }
            if (pBc->pOc == nullptr) {
                fault(system);
                return;
            }
            if (h.pBc != pBc) fault(wrong);
            const unsigned slot = h.slot;
            unsigned expected;
            // On a large page, and for slot 0, the object starts at half the page size and no slot
            // entry is read: with a page size of 4096 that is offset 2048.
            if (large || slot == 0) {
                expected = ps / 2;
            } else {
                // The range test must come before the slot entry is read, because an entry beyond
                // highSlot would be unrelated bytes of the page.
                if (slot > pg->highSlot) {
                    fault(range);
                    return;
                }
                const fsmSlot *e = fsmSlotOf(pBc->pgp, ps, slot);
                if ((e->flag & fsmSlotStateMask) == fsmSlotDel) fault(deleted);
                if ((e->flag & fsmSlotStateMask) == fsmSlotRed) fault(redirected);
                expected = e->offset;
            }
            const uint8_t *place = pBc->pgp + expected;
            const void *actual = fsmIsObjectCopiedOutP(&h, fsmGetWS())
                                     ? fsmGetCopyAddress(place)
                                     : static_cast<const void *>(place);
            // pObject must agree with the page: the address stored at the place for a block that
            // is copied out, the place itself otherwise.
            if (actual != h.pObject) {
                const long got = static_cast<const uint8_t *>(h.pObject) - pBc->pgp;
                fault(offsets, int(got), int(expected));
            }
        };
        for (const fomVCB *vcb = pBc->pVCB; vcb != nullptr; vcb = vcb->next)
            checkBlock(vcb->handle, "Closed VCB on page VCB list\n",
                       "Open VCB found on system page\n", "VCB linked to wrong page\n",
                       "VCB has out of range slot number\n", "Open VCB found for deleted slot\n",
                       "Open VCB found for redirected slot\n",
                       "VCB has offset %d, but slot has offset %d\n");
        // Recomputes what the buffer claims: one pin for each object with a nonzero open count,
        // and the highest place among those objects.
        int pins = 0;
        long highPin = 0;
        for (const fomOCB *ocb = pBc->pOCB; ocb != nullptr; ocb = ocb->link) {
            checkBlock(ocb->handle, "Closed OCB on page OCB list\n",
                       "Open OCB found on system page\n", "OCB linked to wrong page\n",
                       "OCB has out of range slot number\n", "Open OCB found for deleted slot\n",
                       "Open OCB found for redirected slot\n",
                       "OCB has offset %d, but slot has offset %d\n");
            if (ocb->handle.openCount == 0) continue;
            pins++;
            const uint8_t *place = static_cast<const uint8_t *>(fsmGetOnPageLocation(&ocb->handle));
            if (place - pBc->pgp > highPin) highPin = place - pBc->pgp;
        }
        const long storedHigh = pBc->highPin != nullptr ? pBc->highPin - pBc->pgp : 0;
        // Only a stored value that is too low is a fault. It may lie above the computed one, while
        // the pin count below has to match exactly.
        if (highPin > storedHigh)
            fault("Computed high pin = %d, but stored high pin = %d\n", int(highPin),
                  int(storedHigh));
        if (pins != pBc->pinCount)
            fault("Computed pin count = %d, but stored pin count = %d\n", pins, int(pBc->pinCount));
    }
    if (faults == 0) return fomSuccess;
    fomErr(fomMsgInternal);
    return fomFailure;
}

}  // extern "C"
