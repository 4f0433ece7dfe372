// The transaction table: slot search, partition lists, and the two request
// lists of a transaction.
#include "lockserver/fls_tidtbl.h"

#include <string.h>

#include "platform/fos.h"

namespace {

// Finds transaction ids in a hashed slot table and keeps, per slot, a list of partitions and the
// heads of the granted and waiting request lists. HashTidTbl decides where an id is or may go;
// AddToRwst takes a slot when an id's first request is granted, and RmFrRwst gives it up with the
// last. Deleted slots stay marked so that searches pass over them, until a periodic rebuild drops
// the marks no longer needed. Requests remember their slot number, so live entries must not move.
TidTblEntry &at(TidTbl *tids, uint32_t slot) { return tids->slot[slot]; }
const TidTblEntry &at(const TidTbl *tids, uint32_t slot) { return tids->slot[slot]; }

void clearClient(TidTbl *tids, uint32_t slot) {
    TidTblEntry &e = at(tids, slot);
    e.userId = e.federationId = e.processId = 0;
    e.machineType = 0;
    e.readOnly = 0;
    tids->fdName[slot][0] = '\0';
    tids->hostName[slot][0] = '\0';
}

}  // namespace

extern "C" {

int flsTidTblInit(TidTbl *tids) {
    for (uint32_t s = 0; s < flsTidSlots; ++s) {
        TidTblEntry &e = at(tids, s);
        memset(&e, 0, sizeof e);
        e.lfdList = static_cast<uint16_t *>(fosCalloc(flsLfdListInitial, sizeof(uint16_t)));
        if (e.lfdList == nullptr) {
            // The clean-up walks every slot, including those this loop has not reached, so the
            // table must come in zeroed, as flsServerCreate leaves it.
            flsTidTblFree(tids);
            return 0;
        }
        e.lfdCapacity = flsLfdListInitial;
        tids->fdName[s][0] = '\0';
        tids->hostName[s][0] = '\0';
    }
    tids->deletionsSincePurge = 0;
    return 1;
}

void flsTidTblFree(TidTbl *tids) {
    for (uint32_t s = 0; s < flsTidSlots; ++s) {
        fosFree(at(tids, s).lfdList);
        at(tids, s).lfdList = nullptr;
        at(tids, s).lfdCapacity = 0;
    }
}

// Only the upper 16 bits choose the start: 0x00050001 and 0x00050002 both begin at 5 %
// flsTidHashSlots, and an id below 65536, such as a reservation owner's, begins at slot 0.
uint32_t flsHomeSlot(uint32_t tid) { return (tid >> 16) % flsTidHashSlots; }

uint32_t HashTidTbl(const TidTbl *tids, uint32_t tid, uint32_t *slot) {
    const uint32_t none = flsTidSlots;
    uint32_t firstDeleted = none;
    uint32_t pos = flsHomeSlot(tid);
    // The odd steps add up to squares, so the path visits home, home+1, home+4, home+9 and so on,
    // wrapping round. It covers about half the slots, so "full" means this id's path is exhausted,
    // not that no slot is free.
    for (uint32_t step = 1; step < flsTidHashSlots; step += 2) {
        const TidTblEntry &e = at(tids, pos);
        switch (e.state) {
        case flsSlotDeleted:
            // The search goes on after a reusable slot, because the id may sit further along;
            // stopping here could enter it twice.
            if (firstDeleted == none) firstDeleted = pos;
            break;
        case flsSlotNeverUsed: *slot = firstDeleted != none ? firstDeleted : pos; return flmRcSfree;
        case flsSlotInUse:
            if (e.tid == tid) {
                *slot = pos;
                return flmRcSfnd;
            }
            break;
        default: *slot = pos; return flmRcIntnlHashErr;
        }
        pos += step;
        if (pos >= flsTidHashSlots) pos -= flsTidHashSlots;
    }
    if (firstDeleted != none) {
        *slot = firstDeleted;
        return flmRcSfree;
    }
    // *slot is left unset in this case and must not be read.
    return flmRcSfull;
}

int flsSlotOf(const TidTbl *tids, uint32_t tid) {
    uint32_t slot;
    return HashTidTbl(tids, tid, &slot) == flmRcSfnd ? static_cast<int>(slot) : -1;
}

int chkTid(const TidTbl *tids, uint32_t tid) { return flsSlotOf(tids, tid) >= 0; }

int chkTidApid(const TidTbl *tids, uint32_t tid, uint32_t partition) {
    int slot = flsSlotOf(tids, tid);
    return slot >= 0 && ll_lfd_list_member(tids, static_cast<uint32_t>(slot), partition);
}

void flsSlotTake(TidTbl *tids, uint32_t slot, uint32_t tid) {
    TidTblEntry &e = at(tids, slot);
    e.state = flsSlotInUse;
    e.tid = tid;
    e.grantedHead = e.waitingHead = nullptr;
    clearClient(tids, slot);
    ll_clear_lfd_list(tids, slot);
}

void flsSlotDelete(TidTbl *tids, uint32_t slot) {
    TidTblEntry &e = at(tids, slot);
    // Marking the slot never used instead would cut the paths of other ids that were placed beyond
    // it. The requests themselves are not freed.
    e.state = flsSlotDeleted;
    e.grantedHead = e.waitingHead = nullptr;
    ll_clear_lfd_list(tids, slot);
    // Without a rebuild the marks only accumulate: searches would lengthen
    // with the transactions served instead of those live.
    if (++tids->deletionsSincePurge >= flsTidPurgeInterval) flsTidPurgeDeleted(tids);
}

void flsTidPurgeDeleted(TidTbl *tids) {
    for (uint32_t s = 0; s < flsTidHashSlots; ++s)
        if (at(tids, s).state == flsSlotDeleted) at(tids, s).state = flsSlotNeverUsed;
    // The same path HashTidTbl follows, up to the slot the id holds.
    for (uint32_t s = 0; s < flsTidHashSlots; ++s) {
        if (at(tids, s).state != flsSlotInUse) continue;
        uint32_t pos = flsHomeSlot(at(tids, s).tid);
        for (uint32_t step = 1; pos != s && step < flsTidHashSlots; step += 2) {
            // Puts back the marks that live ids depend on. An id with home 5 stored in slot 9 is
            // reached through 5, 6 and 9; if slot 6 had been deleted, the first pass made it never
            // used, and a search would end there unless it is marked deleted again.
            if (at(tids, pos).state == flsSlotNeverUsed) at(tids, pos).state = flsSlotDeleted;
            pos += step;
            if (pos >= flsTidHashSlots) pos -= flsTidHashSlots;
        }
    }
    tids->deletionsSincePurge = 0;
}

// ---- Partition lists ---------------------------------------------------------

void ll_init_lfd_list(TidTbl *tids, uint32_t slot) {
    TidTblEntry &e = at(tids, slot);
    e.lfdUsed = e.lfdCount = e.lfdCursor = 0;
    if (e.lfdList != nullptr) memset(e.lfdList, 0, e.lfdCapacity * sizeof(uint16_t));
}

void ll_clear_lfd_list(TidTbl *tids, uint32_t slot) { ll_init_lfd_list(tids, slot); }

int ll_copy_lfd_list(TidTbl *tids, uint32_t from, uint32_t to) {
    TidTblEntry &src = at(tids, from);
    TidTblEntry &dst = at(tids, to);
    if (dst.lfdCapacity != src.lfdCapacity || dst.lfdList == nullptr) {
        size_t n = src.lfdCapacity ? src.lfdCapacity : 1;
        uint16_t *list = static_cast<uint16_t *>(fosRealloc(dst.lfdList, n * sizeof(uint16_t)));
        if (list == nullptr) return 0;
        dst.lfdList = list;
    }
    dst.lfdCapacity = src.lfdCapacity;
    dst.lfdCount = src.lfdCount;
    dst.lfdUsed = src.lfdUsed;
    dst.lfdCursor = 0;
    // lfdUsed counts positions including holes, lfdCount just the partitions: {4, 0, 9} has used 3
    // and count 2. Copying by count would lose the 9.
    if (src.lfdUsed > 0) memcpy(dst.lfdList, src.lfdList, src.lfdUsed * sizeof(uint16_t));
    return 1;
}

int ll_lfd_list_member(const TidTbl *tids, uint32_t slot, uint32_t partition) {
    const TidTblEntry &e = at(tids, slot);
    // Zero marks a hole in the list, so without this test it would be found as a member after a
    // deletion.
    if (partition == 0) return 0;
    for (uint16_t i = 0; i < e.lfdUsed; ++i)
        if (e.lfdList[i] == partition) return 1;
    return 0;
}

int ll_lfd_list_insert(TidTbl *tids, uint32_t slot, uint32_t partition) {
    TidTblEntry &e = at(tids, slot);
    if (e.lfdCapacity == 0 || partition == 0 || partition > 0xFFFF) return 0;
    if (ll_lfd_list_member(tids, slot, partition)) return 0;
    // Holes are filled before the list grows: inserting 7 into {4, 0, 9} gives {4, 7, 9} with
    // lfdUsed still 3.
    for (uint16_t i = 0; i < e.lfdUsed; ++i) {
        if (e.lfdList[i] != 0) continue;
        e.lfdList[i] = static_cast<uint16_t>(partition);
        e.lfdCount++;
        return 1;
    }
    if (e.lfdUsed == e.lfdCapacity) {
        uint32_t capacity = e.lfdCapacity * 2u;
        // The capacity is kept in 16 bits, so 32768 cannot double to 65536 and counts as a failed
        // growth.
        uint16_t *list = capacity > 0xFFFF
                             ? nullptr
                             : static_cast<uint16_t *>(
                                   fosRealloc(e.lfdList, capacity * sizeof(uint16_t)));
        if (list == nullptr) {
            // Capacity 0 makes later insertions refuse, while the partitions already listed can
            // still be found.
            e.lfdCapacity = 0;
            return 0;
        }
        e.lfdList = list;
        e.lfdCapacity = static_cast<uint16_t>(capacity);
    }
    e.lfdList[e.lfdUsed++] = static_cast<uint16_t>(partition);
    e.lfdCount++;
    return 1;
}

int ll_lfd_list_delete(TidTbl *tids, uint32_t slot, uint32_t partition) {
    TidTblEntry &e = at(tids, slot);
    if (partition == 0) return 0;
    for (uint16_t i = 0; i < e.lfdUsed; ++i) {
        if (e.lfdList[i] != partition) continue;
        // The entry becomes a hole and the rest stay put, so a walk in progress keeps its place;
        // removing the last partition resets the list and its cursor.
        e.lfdList[i] = 0;
        if (--e.lfdCount == 0) ll_clear_lfd_list(tids, slot);
        return 1;
    }
    return 0;
}

uint32_t ll_lfd_list_size(const TidTbl *tids, uint32_t slot) { return at(tids, slot).lfdCount; }

void ll_lfd_list_init_iter(TidTbl *tids, uint32_t slot) { at(tids, slot).lfdCursor = 0; }

uint32_t ll_lfd_list_iter_next(TidTbl *tids, uint32_t slot) {
    TidTblEntry &e = at(tids, slot);
    while (e.lfdCursor < e.lfdUsed) {
        uint16_t id = e.lfdList[e.lfdCursor++];
        if (id != 0) return id;
    }
    // The cursor rewinds at the end, so the next call starts over. It is stored in the slot, so
    // two walks of one list would disturb each other.
    e.lfdCursor = 0;
    return 0;
}

// ---- The transaction's requests ----------------------------------------------

uint32_t AddToRwst(TidTbl *tids, Req *request) {
    uint32_t slot = 0;
    uint32_t rc = HashTidTbl(tids, request->tid, &slot);
    if (rc == flmRcSfull) return flmRcTidTblFull;
    if (rc == flmRcSfree) flsSlotTake(tids, slot, request->tid);
    else if (rc != flmRcSfnd) return rc;
    TidTblEntry &e = at(tids, slot);
    request->transPrev = nullptr;
    request->transNext = e.grantedHead;
    if (e.grantedHead != nullptr) e.grantedHead->transPrev = request;
    e.grantedHead = request;
    // Keeping the slot in the request lets RmFrRwst and wqDelTid reach the entry without
    // searching.
    request->slot = slot;
    return flmRcOK;
}

void RmFrRwst(TidTbl *tids, Req *request) {
    TidTblEntry &e = at(tids, request->slot);
    if (request->transPrev != nullptr) request->transPrev->transNext = request->transNext;
    else e.grantedHead = request->transNext;
    if (request->transNext != nullptr) request->transNext->transPrev = request->transPrev;
    request->transNext = request->transPrev = nullptr;
    // With its last granted request gone the id leaves the table, partition list included, so
    // callers must not go on using the slot number for it.
    if (e.grantedHead == nullptr) flsSlotDelete(tids, request->slot);
}

void flsWaitingPush(TidTbl *tids, uint32_t slot, Req *request) {
    TidTblEntry &e = at(tids, slot);
    request->slot = slot;
    request->transPrev = nullptr;
    // The waiting list shares transNext with the granted list, so a request must be taken off one
    // before it joins the other.
    request->transNext = e.waitingHead;
    e.waitingHead = request;
}

void wqDelTid(TidTbl *tids, Req *request) {
    TidTblEntry &e = at(tids, request->slot);
    // Walking the links rather than the requests treats the head like any other position; a
    // request that is not listed changes nothing.
    for (Req **link = &e.waitingHead; *link != nullptr; link = &(*link)->transNext) {
        if (*link != request) continue;
        *link = request->transNext;
        request->transNext = nullptr;
        return;
    }
}

}  // extern "C"
