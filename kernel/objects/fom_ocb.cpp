/*
 * Object and varray control blocks: their per-session pools and their
 * chains on page buffers.
 */
#include "objects/fom_ocb.h"

#include <string.h>

#include "platform/fos.h"
#include "storage/cache/fsm_cache.h"
#include "storage/objects/fsm_obj.h"
#include "types/ftm.h"

namespace {

/* Groups per chunk of the free list for groups of size n. */
uint32_t groupsPerChunk(uint32_t n) {
    if (n <= 2) return fomSmallGroupChunk;
    // Size 3 gives 1024 / 72 = 14 groups and size 10 gives 1024 / 240 = 4; the division rounds
    // down.
    const uint32_t groups = fomGroupChunkBytes / (fomGroupChunkUnit * n);
    return groups < 2 ? 2 : groups;
}

// Going through bytes rather than the 16-bit count fixes which half of the number sits first,
// whatever the machine's byte order.
uint8_t *numberBytes(fomVCB *vcb) { return reinterpret_cast<uint8_t *>(&vcb->handle.openCount); }
const uint8_t *numberBytes(const fomVCB *vcb) {
    return reinterpret_cast<const uint8_t *>(&vcb->handle.openCount);
}

}  // namespace

extern "C" {

/* ---- Control blocks ------------------------------------------------------------ */

fomOCB *fomNewOCB(fomSessionData *ws) {
    // The list is refilled only when empty, so setting its head to the new block below drops no
    // free entries.
    if (ws->ocbFree == nullptr) {
        auto *block = static_cast<fomOCB *>(fosCalloc(fomOCBBlockCount, sizeof(fomOCB)));
        if (block == nullptr) {
            fomErr(fomMsgNoCacheMemory);
            return nullptr;
        }
        /* Only a recorded block may feed the list: an unrecorded one would
         * never be freed. */
        if (fomAddBlock(block) != fomSuccess) {
            fosFree(block);
            return nullptr;
        }
        for (int i = 0; i < fomOCBBlockCount - 1; ++i) block[i].link = &block[i + 1];
        block[fomOCBBlockCount - 1].link = nullptr;
        ws->ocbFree = block;
        // Counts control blocks allocated, not handed out: it grows by 256 per refill and stays
        // put when a freed one is reused.
        ws->stats[fomStatNewOCBs] += fomOCBBlockCount;
    }
    fomOCB *ocb = ws->ocbFree;
    ws->ocbFree = ocb->link;
    // A recycled control block still carries its last object's fields, and even a fresh one
    // carries its free-list link.
    memset(ocb, 0, sizeof *ocb);
    return ocb;
}

// The free list and the buffer chain share the link field, so the control block must be off its
// buffer's chain before this call; fomFreeOCBPlus sees to that.
void fomFreeOCB(fomOCB *ocb, fomSessionData *ws) {
    ocb->link = ws->ocbFree;
    ws->ocbFree = ocb;
}

/* ---- Varray groups --------------------------------------------------------------- */

fomResult allocate_chunk(uint32_t n, fomSessionData *ws) {
    // The size also indexes vcbFree, so it is checked before anything is allocated or linked.
    if (n < 1 || n > fomMaxPooledGroup) {
        fomErr(fomMsgInternal);
        return fomFailure;
    }
    const uint32_t groups = groupsPerChunk(n);
    auto *chunk = static_cast<fomVCB *>(fosCalloc(size_t(groups) * n, sizeof(fomVCB)));
    if (chunk == nullptr) {
        fomErr(fomMsgNoCacheMemory);
        return fomFailure;
    }
    if (fomAddBlock(chunk) != fomSuccess) {
        fosFree(chunk);
        return fomFailure;
    }
    /* Free groups are linked through the next field of their first block. */
    for (uint32_t g = 0; g < groups; ++g)
        chunk[g * n].next = g + 1 < groups ? &chunk[(g + 1) * n] : ws->vcbFree[n];
    // The last new group already points at the former head, so a refill of a list that is not
    // empty keeps its old groups.
    ws->vcbFree[n] = chunk;
    return fomSuccess;
}

fomVCB *fomAllocVCBs(uint32_t count, fomSessionData *ws) {
    if (count == 0) {
        fomErr(fomMsgInternal);
        return nullptr;
    }
    // Such a group is not recorded with fomAddBlock; its release is the fosFree in fomFreeVCBs.
    if (count > fomMaxPooledGroup) {
        auto *group = static_cast<fomVCB *>(fosCalloc(count, sizeof(fomVCB)));
        if (group == nullptr) fomErr(fomMsgNoCacheMemory);
        return group;
    }
    if (ws->vcbFree[count] == nullptr && allocate_chunk(count, ws) != fomSuccess) return nullptr;
    fomVCB *group = ws->vcbFree[count];
    ws->vcbFree[count] = group->next;
    // Clears every member of the group, including the first one's next, which was the free-list
    // link.
    memset(group, 0, count * sizeof *group);
    return group;
}

void fomFreeVCBs(fomOCB *ocb, fomVCB *group, fomSessionData *ws) {
    if (group == nullptr) return;
    // The group's size is stored nowhere in the group, so the owner must still have a shape with
    // the varray count used at allocation; another count would put the group on the wrong list.
    const ftmEntry *shape = fomOCBShape(ocb);
    const uint32_t count = shape != nullptr ? shape->shape.nVArray : 0;
    if (count < 1 || count > fomMaxPooledGroup) {
        /* A group above 10 was allocated alone. */
        if (count > fomMaxPooledGroup) fosFree(group);
        else fomErr(fomMsgInternal);
        return;
    }
    group->next = ws->vcbFree[count];
    ws->vcbFree[count] = group;
}

fomResult fomFreeOCBPlus(fomOCB *ocb, fomVCB *group, fsmBC *pBc, fomSessionData *ws) {
    // Walking the address of each link lets the head and a later member be unlinked by the same
    // assignment.
    fomOCB **link = &pBc->pOCB;
    while (*link != nullptr && *link != ocb) link = &(*link)->link;
    if (*link == nullptr) {
        fomErr(fomMsgInternal);
        return fomFailure;
    }
    *link = ocb->link;
    // The group goes first because its size is read from the control block, which must not be back
    // in the pool yet. A null group is accepted.
    fomFreeVCBs(ocb, group, ws);
    fomFreeOCB(ocb, ws);
    return fomSuccess;
}

/* ---- Chains --------------------------------------------------------------------- */

void fomChangeOCBLinks(fomOCB *ocb, fsmBC *oldBuffer, fsmBC *newBuffer) {
    // A control block missing from the old chain is no error here, unlike in fomFreeOCBPlus: it is
    // still pushed on the new one. With the same buffer twice it just moves to the head.
    for (fomOCB **link = &oldBuffer->pOCB; *link != nullptr; link = &(*link)->link) {
        if (*link == ocb) {
            *link = ocb->link;
            break;
        }
    }
    ocb->link = newBuffer->pOCB;
    newBuffer->pOCB = ocb;
}

fomOCB *fomFindOCB(const fsmHandle *handle) {
    if (handle == nullptr || handle->pBc == nullptr) return nullptr;
    // Handles are matched by database, container, page and slot, not by address, so a different
    // handle to the same object finds its control block.
    const fsmOID wanted = fsmHanOid(handle, nullptr);
    for (fomOCB *ocb = handle->pBc->pOCB; ocb != nullptr; ocb = ocb->link) {
        fsmOID oid{};
        fsmHanFillOid(&ocb->handle, &oid);
        if (oid.db == wanted.db && oid.oc == wanted.oc && oid.page == wanted.page &&
            oid.slot == wanted.slot)
            return ocb;
    }
    return nullptr;
}

// Both links are overwritten, so the block must not be on another chain at this point.
void fomLinkVCB2(fomVCB *vcb, fsmBC *pBc) {
    vcb->prev = nullptr;
    vcb->next = pBc->pVCB;
    if (pBc->pVCB != nullptr) pBc->pVCB->prev = vcb;
    pBc->pVCB = vcb;
}

void fomUnlinkVCB2(fomVCB *vcb, fsmBC *pBc) {
    // The head is moved while the block's next is still intact; the links are cleared last.
    if (pBc->pVCB == vcb) pBc->pVCB = vcb->next;
    if (vcb->prev != nullptr) vcb->prev->next = vcb->next;
    if (vcb->next != nullptr) vcb->next->prev = vcb->prev;
    vcb->next = vcb->prev = nullptr;
}

/* When the old block heads its buffer's chain the new one takes its links
 * in place; elsewhere in the chain it is unlinked and the new block goes on
 * its own buffer's chain. */
void fomReplaceVCB(fomVCB *oldVcb, fomVCB *newVcb) {
    fsmBC *pBc = oldVcb->handle.pBc;
    if (pBc == nullptr || pBc->pVCB == nullptr) return;
    if (pBc->pVCB == oldVcb) {
        newVcb->next = oldVcb->next;
        newVcb->prev = oldVcb->prev;
        pBc->pVCB = newVcb;
        if (oldVcb->next != nullptr && oldVcb->next->prev == oldVcb) oldVcb->next->prev = newVcb;
        oldVcb->next = oldVcb->prev = nullptr;
        return;
    }
    // Not the head and without neighbours means the old block is on no chain, so the new one is
    // not linked either.
    if (oldVcb->prev == nullptr && oldVcb->next == nullptr) return;
    fomUnlinkVCB2(oldVcb, pBc);
    // The new block's handle must be filled before the call, since its buffer decides the chain
    // and may differ from the old one's.
    if (newVcb->handle.pBc != nullptr) fomLinkVCB2(newVcb, newVcb->handle.pBc);
}

// The handle is copied field by field because its open count holds the target's own varray number,
// which a whole-handle copy would overwrite.
void copyVCB(const fomVCB *source, fomVCB *target) {
    target->handle.slot = source->handle.slot;
    target->handle.pBc = source->handle.pBc;
    target->handle.pObject = source->handle.pObject;
}

/* ---- Varray members and numbers ------------------------------------------------- */

fomVCB *fomVcbN(const fomOCB *ocb, uint32_t index) {
    const ftmEntry *shape = fomOCBShape(ocb);
    if (shape == nullptr || index >= shape->shape.nVArray || ocb->handle.pObject == nullptr) {
        fomErr(fomMsgInternal);
        return nullptr;
    }
    fomVCB *vcb;
    // The member is read with memcpy, so its offset in the object need not be aligned for a
    // pointer.
    memcpy(&vcb, static_cast<const uint8_t *>(ocb->handle.pObject) + shape->shape.offset[index],
           sizeof vcb);
    return vcb;
}

uint32_t fomVarVNum(const fomVCB *vcb) {
    const uint8_t *b = numberBytes(vcb);
    // Bytes 91 and 2 give 91 + 510 - 1 = 600. A zeroed block with no number set yet gives
    // 0xFFFFFFFF, not 0.
    return uint32_t(b[0]) + 255u * b[1] - 1u;
}

void fomSetVarVNum(fomVCB *vcb, uint32_t number) {
    uint8_t *b = numberBytes(vcb);
    // Number 600 is stored as 600 mod 255 + 1 = 91 and 600 div 255 = 2. The low byte is thus 1 to
    // 255, never 0, and the largest number that fits is 255 * 255 + 254 = 65279.
    b[0] = static_cast<uint8_t>(number % 255 + 1);
    b[1] = static_cast<uint8_t>(number / 255);
}

/* Beyond 0xFFFF the count would wrap to 0, and a later close would shut
 * the object down under live handles: the open fails instead. */
int fomIncObjOpenCount(fomOCB *ocb) {
    const uint16_t before = ocb->handle.openCount;
    if (before == fomMaxOpenCount) {
        const fsmOID oid = fsmHanOid(&ocb->handle, nullptr);
        fomErr(fomMsgOpenedTooOften, oid.db, oid.oc, oid.page, oid.slot, int(before));
        return -1;
    }
    ocb->handle.openCount = static_cast<uint16_t>(before + 1);
    // A result of 0 tells the caller that this was the first open, which is why the old count is
    // returned and not the new one.
    return before;
}

}  // extern "C"
