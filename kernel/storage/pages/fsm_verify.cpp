/*
 * Verification of pages and containers, dumps, one-line prints and
 * buffer-cache checks.
 *
 * Everything here reads; nothing changes a page, a map or a buffer, except
 * that fetching a container's pages for verification brings them into the
 * cache like any read. Region lists are read entry by entry with memcpy,
 * so the inline maps of a root record and the loaded external lists are
 * read the same way whatever their declared types.
 */
#include "storage/pages/fsm_verify.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "storage/cache/fsm_cache.h"
#include "storage/base/fsm_debug.h"
#include "storage/pages/fsm_fetch.h"
#include "storage/format/fsm_filerec.h"
#include "storage/io/fsm_image.h"
#include "storage/base/fsm_session.h"
#include "storage/pages/fsm_shadow.h"
#include "transactions/flm.h"
#include "transactions/fsm_logsess.h"
#include "transactions/fsm_tran.h"

namespace {

// The two location codes tag calls into shared routines: locUnpin goes with the unpin of a fetched
// page, locVerifyFailed with the error raised when a verification fails. Neither takes part in a
// decision here.
enum { locUnpin = 10901, locVerifyFailed = 10902 };

/* A pointer printed at its full width. */
inline unsigned long addr(const void *p) {
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p));
}

inline fsmPG *pageOf(const fsmBC *pBc) { return reinterpret_cast<fsmPG *>(pBc->pgp); }

// Takes the page size from the session that owns the buffer, or from the current session when
// there is no buffer. Returns 0 when no session is found, so a caller working with the result
// depends on a live session.
unsigned pageSizeOf(const fsmBC *pBc) {
    const fsmSessionData *ws = pBc != nullptr ? fsmBufferWS(pBc) : fsmGetWS();
    return ws != nullptr ? ws->pageSize : 0;
}

/* ---- Names ---------------------------------------------------------------------------- */

const char *slotStateName(const fsmSlot *e) {
    // The state is a masked field whose values exclude one another, while the open bit is
    // separate. A deleted or redirected slot is therefore shown by its state even if its open bit
    // is set; "OPN" appears only when none of the three named states applies.
    switch (e->flag & fsmSlotStateMask) {
    case fsmSlotDel: return "DEL";
    case fsmSlotRed: return "RED";
    case fsmSlotRedChild: return "RED_CHILD";
    default: return (e->flag & fsmSlotOpen) ? "OPN" : "-";
    }
}

const char *slotKindName(const fsmSlot *e) {
    switch (e->type & fsmSlotKindMask) {
    case fsmSlotKindVarray: return "varray";
    case fsmSlotKindNamed: return "named object";
    case fsmSlotKindKeyed: return "keyed object";
    default: return "object";
    }
}

// The mode is used directly as an index, so the names must stay in the numeric order of the lock
// modes, with flmLastX last. A new mode needs its name inserted at the matching position. Larger
// values get the fallback text instead of reading past the table.
const char *lockModeName(uint32_t mode) {
    static const char *const names[] = {"flmNL", "flmIS", "flmIC", "flmS",    "flmR",
                                        "flmC",  "flmIX", "flmX",  "flmLastX"};
    return mode <= flmLastX ? names[mode] : "<Unknown lock mode>";
}

/* ---- Slots and bodies ----------------------------------------------------------------- */

/* The slot entry, or null when the directory would reach into the header. */
const fsmSlot *slotEntry(const void *page, unsigned pageSize, unsigned slot) {
    // The directory grows down from the end of the page, so slot n needs n entries' worth of space
    // between the header and the page end. The test runs before the address is formed, which keeps
    // a damaged highSlot from leading callers into the header or in front of the page.
    if (fsmSlotEntrySize * slot > pageSize - fsmPageHeaderSize) return nullptr;
    return fsmSlotOf(const_cast<void *>(page), pageSize, slot);
}

// Only pages with neither the large nor the index flag carry the slot directory that the slot
// loops in this file walk. Test this before reading slots.
bool isSmallPage(const fsmPG *pg) { return (pg->flag & (fsmPgLarge | fsmPgIndex)) == 0; }

/* The last logical page a map describes: lPages, within its entries. */
uint32_t lastEntry(const fsmVmap *map) {
    // Entry 0 is not a logical page, so a map of mapSize entries can describe at most mapSize - 1
    // pages. With mapSize 8 and lPages 10 the result is 7; with lPages 3 it is 3. An empty map
    // gives 0, which leaves loops starting at 1 with nothing to do.
    return map->mapSize > 0 ? std::min<uint32_t>(map->lPages, map->mapSize - 1u) : 0;
}

/* The DB and container an identifier of the buffer's page names. */
int dbOf(const fsmBC *pBc) {
    // The container's logical DB id is preferred, since it is the one that appears in object
    // identifiers. Without a container the file's id is the best available, and 0 stands for
    // neither.
    if (pBc->pOc != nullptr) return pBc->pOc->ocDisk.logicalDbId;
    return pBc->file != nullptr ? pBc->file->dbId : 0;
}
// Returns -1 rather than 0 when there is no container, so the printed oid shows that the number is
// absent.
int ocOrNone(const fsmBC *pBc) { return pBc->pOc != nullptr ? pBc->pOc->ocDisk.ocNum : -1; }

/* Sum of the holes of the chain (bounded: a looping chain stops after as
 * many holes as the page can hold). */
long holeBytes(const uint8_t *page, unsigned pageSize, uint16_t first) {
    long total = 0;
    unsigned walked = 0;
    const unsigned maxHoles = pageSize / fsmBodyAlign + 1;
    // Three things end the walk: a next offset of 0, a hole header that would not fit in the page,
    // and the hole limit. The header is copied out with memcpy because the offset comes from page
    // data and need not be suitably aligned for the struct.
    for (unsigned at = first; at != 0 && at + sizeof(fsmHole) <= pageSize && walked < maxHoles;
         ++walked) {
        fsmHole h;
        memcpy(&h, page + at, sizeof h);
        total += h.size;
        at = h.next;
    }
    return total;
}

/* ---- Region lists ---------------------------------------------------------------------- */

struct Regions {
    const void *list;
    uint32_t limit; /* entries the memory holds */
    // Clamps the count stored in the head to what the memory holds, so a damaged head cannot send
    // a loop past the list. A head size of 4 means the regions are entries 1, 2 and 3; with a
    // limit of 3 only entries 1 and 2 are visited.
    uint32_t count() const {
        fsmRegion head = at(0);
        return std::min(head.size, limit);
    }
    // Does no bounds check of its own; loops keep the index below count(). The index is widened to
    // size_t before the multiplication so that the byte offset is not computed in 32 bits.
    fsmRegion at(uint32_t i) const {
        fsmRegion r;
        memcpy(&r, static_cast<const uint8_t *>(list) + size_t(i) * sizeof r, sizeof r);
        return r;
    }
};

// A loaded external list takes the place of the inline one, it does not extend it. The limit comes
// from the loaded length in bytes, so a trailing partial entry is not counted.
Regions freeMapOf(const xfsmOc *pOc) {
    if (pOc->extFreeMap != nullptr)
        return {pOc->extFreeMap, uint32_t(pOc->extFreeMapLength / sizeof(fsmRegion))};
    return {pOc->ocDisk.freeMap, ocDiskInlineRegions};
}

// The same choice as for the free map, but the external extent list has no length of its own here:
// its limit is the number of pairs that a page of the given size holds. The caller must therefore
// pass the container's real page size.
Regions extentOf(const xfsmOc *pOc, unsigned pageSize) {
    if (pOc->extExtent != nullptr) return {pOc->extExtent, fsmSPagePairCount(pageSize)};
    return {pOc->ocDisk.extent, ocDiskInlineRegions};
}

void dumpRegions(FILE *file, const char *title, const Regions &regions) {
    const fsmRegion head = regions.at(0);
    fprintf(file, "%s:  entries %u, pages %u\n", title, head.size, head.pNum);
    // The heading prints the count as stored while the loop uses the clamped one, so a head that
    // claims too many entries is visible as a heading larger than the list below it.
    const uint32_t n = regions.count();
    for (uint32_t i = 1; i < n; ++i) {
        const fsmRegion r = regions.at(i);
        fprintf(file, "%5lu %5lu, ", static_cast<unsigned long>(r.pNum),
                static_cast<unsigned long>(r.size));
        if (i % 5 == 0) fputc('\n', file);
    }
    // Closes a line left open by the loop. Seven regions give a full line of five and a second
    // line of two that still needs its newline; after exactly five or ten regions the loop has
    // already written it.
    if ((n - 1) % 5 != 0) fputc('\n', file);
}

/* ---- Object dump ------------------------------------------------------------------------ */

void dumpBytes(FILE *file, const uint8_t *page, unsigned pageSize, unsigned offset,
               unsigned length) {
    fputs("  ", file);
    for (unsigned i = 0; i < length; ++i) {
        // The length comes from the slot and may run past the page, so each byte is tested against
        // the page end. The dots mark the place where the dump was cut short.
        if (offset + i >= pageSize) {
            fputs("...", file);
            break;
        }
        const uint8_t b = page[offset + i];
        fprintf(file, "%1x%1x", b >> 4, b & 0xF);
        // The test for 32 has to come before the one for 8, since every multiple of 32 is also a
        // multiple of 8 and would otherwise get a space instead of a new line.
        if ((i + 1) % 32 == 0) fputs("\n  ", file);
        else if ((i + 1) % 8 == 0) fputc(' ', file);
    }
    fputc('\n', file);
}

// Prints one slot's object according to its state. Deleted and redirected slots return early
// because they have no body here to show; a redirected child prints its parent and then goes on
// like a normal object. The caller has already checked that the slot entry lies within the page.
void dumpObject(FILE *file, const fsmBC *pBc, const uint8_t *page, unsigned pageSize, unsigned slot,
                const fsmSlot *e) {
    const int state = e->flag & fsmSlotStateMask;
    if (state == fsmSlotDel) {
        fputs("  object deleted\n", file);
        return;
    }
    const fsmPG *pg = reinterpret_cast<const fsmPG *>(page);
    const int db = dbOf(pBc), oc = ocOrNone(pBc);
    fprintf(file, "oid #%d-%d-%d-%d", db, oc, int(pg->pNum), int(slot));
    if (state == fsmSlotRed) {
        fputs("  object redirected\n", file);
        // In a redirected slot the offset and length fields do not describe a body: they hold the
        // page number and slot of the child. Treating them as a position and size would dump
        // unrelated bytes.
        fprintf(file, "\n Child oid #%d-%d-%d-%d\n", db, oc, int(e->offset), int(e->length));
        return;
    }
    if (state == fsmSlotRedChild) {
        fputs("  child object redirected\n", file);
        // A redirected child carries its home page and slot in a trailer whose position is derived
        // from the body length. Both the sign of the length and the end of the trailer are tested
        // before the copy, so a damaged slot produces the error text instead of a read past the
        // page.
        const unsigned at = e->offset + fsmRedTrailerOffset(e->length);
        if (e->length >= 0 && at + sizeof(fsmRedTrailer) <= pageSize) {
            fsmRedTrailer t;
            memcpy(&t, page + at, sizeof t);
            fprintf(file, "\n Parent oid #%d-%d-%d-%d", db, oc, int(t.homePage), int(t.homeSlot));
        } else {
            fputs("\n ERROR unable to get parent OID", file);
        }
    }
    // The stored length is signed. A zero or negative value becomes 0 here, so the conversion to
    // unsigned cannot turn -1 into a huge byte count.
    const unsigned length = e->length > 0 ? unsigned(e->length) : 0u;
    fsmObjChecker checker = fsmDebugChecker();
    const int kind = e->type & fsmSlotKindMask;
    // The checker runs only for pages that belong to a container and for the two kinds it is used
    // on. The other objects still have their bytes dumped, without a type line.
    if (pBc->pOc != nullptr && checker != nullptr && e->offset < pageSize &&
        (kind == fsmSlotKindObject || kind == fsmSlotKindKeyed)) {
        uint32_t type = 0;
        size_t size = 0;
        const char *typeName = "";
        // A null result means the checker has no complaint; otherwise it is the text to print. The
        // type, size and type name come back through the pointers and have defaults in case the
        // checker leaves them alone.
        const char *complaint = checker(page + e->offset, length, pg->arch,
                                        (e->flag & fsmSlotOpen) != 0, &type, &size, &typeName);
        fprintf(file, ", type %lu (%s), size %lu\n", static_cast<unsigned long>(type),
                typeName != nullptr ? typeName : "", static_cast<unsigned long>(size));
        if (complaint != nullptr) fprintf(file, "%s!\n", complaint);
    } else {
        fputc('\n', file);
    }
    dumpBytes(file, page, pageSize, e->offset, length);
}

/* ---- Verification ---------------------------------------------------------------------- */

struct Body {
    unsigned slot, offset, size;
};

fsmResult verificationFailed() { return fsmErr(locVerifyFailed, fsmMsgVerifyFailed); }

// Common exit for a failed page: dump it at full level, flush so that the report reaches the file
// even if the process stops soon after, and return the error. The page is passed separately
// because the caller may be verifying a copy other than the buffer's own.
fsmResult pageFailed(FILE *out, fsmBC *pBc, void *page) {
    fsmDebugDumpPage(out, pBc, page, fsmDumpPageLevelAll);
    fflush(out);
    return verificationFailed();
}

// The container counterpart of pageFailed. The dump only reads the maps, so it can show the very
// lists that were just found inconsistent.
fsmResult ocFailed(FILE *out, xfsmOc *pOc) {
    fsmDebugDumpOc(out, pOc, fsmDumpOcLevelMaps);
    fflush(out);
    return verificationFailed();
}

/* The page's objects go to the checker when they are objects or keyed
 * objects with their body on this page. */
bool checkedKind(const fsmSlot *e) {
    const int kind = e->type & fsmSlotKindMask;
    return (e->flag & fsmSlotStateMask) == fsmSlotNormal &&
           (kind == fsmSlotKindObject || kind == fsmSlotKindKeyed);
}

void unpin(fsmBC *pBc) { fsmUnpinBuf(pBc, locUnpin); }

/* Calls visit for every buffer of a kind that holds a page. */
template <class Visit> void forEachCached(const fsmSessionData *ws, int kind, Visit visit) {
    fsmCacheCollect(
        ws, kind, nullptr,
        [](fsmBC *b, void *argument) {
            (*static_cast<Visit *>(argument))(b);
            return 1;
        },
        &visit);
}

/* Open slots of a page buffer's page (a large first page: its open bit). */
int openSlots(const fsmBC *pBc, unsigned pageSize) {
    const fsmPG *pg = pageOf(pBc);
    if (pg->flag & fsmPgLarge) return (pg->flag & fsmPgOpen) ? 1 : 0;
    int open = 0;
    for (unsigned s = 1; s <= pg->highSlot; ++s) {
        const fsmSlot *e = slotEntry(pBc->pgp, pageSize, s);
        if (e == nullptr) break;
        if ((e->flag & fsmSlotStateMask) != fsmSlotDel && (e->flag & fsmSlotOpen)) ++open;
    }
    return open;
}

/* Widens (or narrows) the session's page verification filter for a scope. */
class VerifyFilter {
public:
    VerifyFilter(fsmSessionData *ws, int db, int oc, int page)
        : ws_(ws), db_(ws->verifyDb), oc_(ws->verifyOc), page_(ws->verifyPage) {
        ws->verifyDb = db;
        ws->verifyOc = oc;
        ws->verifyPage = page;
    }
    ~VerifyFilter() {
        ws_->verifyDb = db_;
        ws_->verifyOc = oc_;
        ws_->verifyPage = page_;
    }
    // Copying is disabled because a second object would write the saved values back at a time of
    // its own, possibly over a filter set since.
    VerifyFilter(const VerifyFilter &) = delete;
    VerifyFilter &operator=(const VerifyFilter &) = delete;

private:
    fsmSessionData *ws_;
    int db_, oc_, page_;
};

}  // namespace

extern "C" {

/* ---- Verification ---------------------------------------------------------------------- */

fsmResult fsmDebugVerifyPage(fsmBC *pBc, void *page) {
    if (!FSM_CHECK(pBc != nullptr)) return fsmFailure;
    if (page == nullptr) page = pBc->pgp;
    const fsmPG *pg = static_cast<const fsmPG *>(page);
    // Large and index pages are passed over without being examined, so fsmOK for one of them says
    // nothing about its contents.
    if (!isSmallPage(pg)) return fsmOK;
    FILE *out = fsmDebugTraceFile();
    const unsigned pageSize = pageSizeOf(pBc);
    const uint8_t *bytes = static_cast<const uint8_t *>(page);

    // A mismatch means that the page in memory is not the one the control block stands for.
    // Nothing else on it is worth checking then, so the container's page map and the page are
    // dumped straight away.
    if (pg->pNum != pBc->lPage) {
        fputs("\nVERIFICATION FAILED: logical page # mismatch!\n", out);
        fprintf(out, "logical page wanted %lu, logical page read %lu\n",
                static_cast<unsigned long>(pBc->lPage), static_cast<unsigned long>(pg->pNum));
        if (pBc->pOc != nullptr) fsmDebugDumpOc(out, pBc->pOc, 1);
        return pageFailed(out, pBc, page);
    }

    // The directory must fit below the page before any entry is read.
    const unsigned slotBytes = fsmSlotEntrySize * pg->highSlot;
    std::vector<Body> bodies;
    unsigned used = 0;
    bool directoryFits = slotBytes <= pageSize - fsmPageHeaderSize;
    // The loop does not start when the directory does not fit, so no entry is read from a wrong
    // place. The check after the loop then reports the failure with zero bytes used by bodies.
    for (unsigned s = 1; directoryFits && s <= pg->highSlot; ++s) {
        const fsmSlot *e = fsmSlotOf(page, pageSize, s);
        const unsigned size = fsmSlotBodySize(e);
        // A slot without a body on this page takes up no space and cannot overlap anything, so it
        // is left out of both the sum and the later range checks.
        if (size == 0) continue;
        bodies.push_back({s, e->offset, size});
        used += size;
    }
    // Only bodies, header and directory are subtracted, so holes between bodies count as free
    // along with the free area. For a 4096-byte page whose header, slots and bodies take 1096
    // bytes together, freeBytes has to be 3000, however that space is scattered.
    const long unused = long(pageSize) - long(slotBytes) - long(used) - fsmPageHeaderSize;
    if (!directoryFits || unused != long(pg->freeBytes)) {
        fputs("\nVERIFICATION FAILED: free space incorrect!\n", out);
        fprintf(out, "page size %u, space used %u, free space %u\n\n", pageSize,
                fsmPageHeaderSize + slotBytes + used, unsigned(pg->freeBytes));
        return pageFailed(out, pBc, page);
    }

    bool failed = false;
    const unsigned slotsStart = pageSize - slotBytes;
    fsmObjChecker checker = pBc->pOc != nullptr ? fsmDebugChecker() : nullptr;
    for (size_t i = 0; i < bodies.size(); ++i) {
        const Body &a = bodies[i];
        for (size_t j = i + 1; j < bodies.size(); ++j) {
            const Body &b = bodies[j];
            // Half-open ranges, so bodies that merely touch pass: offset 100 size 20 and offset
            // 120 size 8 do not overlap because 120 < 120 is false. Move the second to 116 and
            // both comparisons hold. Starting j at i + 1 reports a pair once.
            if (a.offset < b.offset + b.size && b.offset < a.offset + a.size) {
                fputs("\nVERIFICATION FAILED: objects overlap!\n", out);
                fprintf(out, "objects of slots %u and %u overlap\n", a.slot, b.slot);
                failed = true;
            }
        }
        if (a.offset < fsmPageHeaderSize) {
            fputs("\nVERIFICATION FAILED: obj overlaps with page header!\n", out);
            fprintf(out, "slot %u, offset %u, end of header %u\n", a.slot, a.offset,
                    unsigned(fsmPageHeaderSize));
            failed = true;
        }
        if (a.offset + a.size > slotsStart) {
            fputs("\nVERIFICATION FAILED: obj overlaps with slots!\n", out);
            fprintf(out, "slot %u, offset %u, start of slots %u\n", a.slot, a.offset, slotsStart);
            failed = true;
        }
        if (a.offset + a.size > pg->freeArea) {
            fputs("VERIFICATION FAILED: object overlaps with free area!\n", out);
            fprintf(out, "slot %u, obj offset %u, obj size %u, free area %u\n", a.slot, a.offset,
                    a.size, unsigned(pg->freeArea));
        }
        const fsmSlot *e = fsmSlotOf(page, pageSize, a.slot);
        // The range test comes before the call because the checker is given a raw pointer and a
        // length; a body running off the page has already been reported by the check against the
        // start of the slots.
        if (checker != nullptr && checkedKind(e) && a.offset + a.size <= pageSize) {
            uint32_t type = 0;
            size_t size = 0;
            const char *typeName = "";
            const char *complaint = checker(bytes + a.offset,
                                            uint32_t(e->length > 0 ? e->length : 0), pg->arch,
                                            (e->flag & fsmSlotOpen) != 0, &type, &size, &typeName);
            if (complaint != nullptr) {
                fputs("\nVERIFICATION FAILED: object invalid!\n", out);
                fprintf(out, "slot %u %s!\n", a.slot, complaint);
                fprintf(out, "object type %lu (%s), object size %lu\n",
                        static_cast<unsigned long>(type), typeName != nullptr ? typeName : "",
                        static_cast<unsigned long>(size));
                failed = true;
            }
        }
    }
    // One dump for the whole page after the loop, so several messages are followed by a single
    // copy of the contents they refer to.
    if (failed) return pageFailed(out, pBc, page);
    return fsmOK;
}

// Checks that the container's maps agree: neighbouring free regions must not overlap, two logical
// pages must not share a physical page, and a mapped page must not lie in a free region. It stops
// at the first violation. Only the maps in memory are read; fsmDebugVerifyOcPages looks at the
// pages themselves.
fsmResult fsmDebugVerifyOc(xfsmOc *pOc) {
    if (!FSM_CHECK(pOc != nullptr)) return fsmFailure;
    FILE *out = fsmDebugTraceFile();
    const Regions free = freeMapOf(pOc);
    const uint32_t freeCount = free.count();
    // Entry 0 is the list head, so the first pair to compare is entries 1 and 2.
    for (uint32_t i = 2; i < freeCount; ++i) {
        const fsmRegion prev = free.at(i - 1), cur = free.at(i);
        // The end of the previous region is computed in 64 bits so that a region near the top of
        // the page range does not wrap. Regions (10, 4) and (12, 2) fail since 12 lies below 14;
        // (10, 4) and (14, 2) are merely adjacent and pass.
        if (cur.pNum >= prev.pNum && uint64_t(cur.pNum) < uint64_t(prev.pNum) + prev.size) {
            fputs("\nVERIFICATION FAILED: incorrect free page map entries!\n", out);
            fprintf(out, "entries (%lu, %lu) and (%lu, %lu)\n",
                    static_cast<unsigned long>(prev.pNum), static_cast<unsigned long>(prev.size),
                    static_cast<unsigned long>(cur.pNum), static_cast<unsigned long>(cur.size));
            return ocFailed(out, pOc);
        }
    }
    const fsmVmap *map = pOc->pvmap;
    // Without a loaded logical page map there is nothing to compare with the free list, so the
    // result rests on the free map alone.
    if (map == nullptr) return fsmOK;
    const uint32_t last = lastEntry(map);
    std::vector<uint32_t> physical;
    physical.reserve(last);
    for (uint32_t l = 1; l <= last; ++l) {
        const uint32_t p = map->entries[l] & fsmVmapPageMask;
        // Unmapped logical pages have page number 0 and may occur many times, so they are kept
        // out; otherwise two of them would look like a shared page. The flag bits were masked off
        // first, because the same page with different flags is still a duplicate.
        if (p != 0) physical.push_back(p);
    }
    // Sorting brings equal page numbers side by side, so one pass over neighbours finds a
    // duplicate. Entries 5, 0, 7, 5 become 5, 7, 5, then 5, 5, 7, and fail.
    std::sort(physical.begin(), physical.end());
    if (std::adjacent_find(physical.begin(), physical.end()) != physical.end()) {
        fputs("\nVERIFICATION FAILED: incorrect logical page map entries!\n", out);
        return ocFailed(out, pOc);
    }
    for (uint32_t l = 1; l <= last; ++l) {
        const uint32_t p = map->entries[l] & fsmVmapPageMask;
        if (p == 0) continue;
        for (uint32_t i = 1; i < freeCount; ++i) {
            const fsmRegion r = free.at(i);
            // A region covers its first page up to, but not including, first plus size: (40, 8)
            // holds pages 40 to 47, so 47 is reported and 48 is not. The sum is again taken in 64
            // bits.
            if (p >= r.pNum && uint64_t(p) < uint64_t(r.pNum) + r.size) {
                fputs("\nVERIFICATION FAILED: logical page entry appears in free page map!\n", out);
                fprintf(out, "logical (%lu, %lu), free (%lu, %lu)\n", static_cast<unsigned long>(l),
                        static_cast<unsigned long>(p), static_cast<unsigned long>(r.pNum),
                        static_cast<unsigned long>(r.size));
                return ocFailed(out, pOc);
            }
        }
    }
    return fsmOK;
}

// Fetches each mapped page in turn and verifies it. Returns 1 or 0, not an fsmResult, so the sense
// is the opposite of a usual error code. One bad page does not end the run, so the trace file
// receives reports for the later ones too.
int fsmDebugVerifyOcPages(xfsmOc *pOc) {
    if (!FSM_CHECK(pOc != nullptr)) return 0;
    const fsmVmap *map = pOc->pvmap;
    if (map == nullptr) return 1;
    int all = 1;
    for (uint32_t l = 1; l <= map->lPages && l < map->mapSize; ++l) {
        if ((pOc->pvmap->entries[l] & fsmVmapPageMask) == 0) continue;
        fsmBC *pBc = fsmGetAnyPage(pOc->fileDesc, l, fsmFetchRead, pOc, fsmKindAny,
                                   pOc->ocDisk.ocNum, nullptr);
        // A page that cannot be fetched counts as a failure. There is no buffer to unpin in this
        // case, hence the early continue.
        if (pBc == nullptr) {
            all = 0;
            continue;
        }
        if (fsmDebugVerifyPage(pBc, pBc->pgp) != fsmOK) all = 0;
        // The fetch leaves the buffer pinned, so it is released whether or not verification
        // succeeded. Without this, a large container would tie up one buffer per page.
        unpin(pBc);
        map = pOc->pvmap; /* a fetch may have grown the map */
    }
    return all;
}

/* ---- Dumps --------------------------------------------------------------------------- */

void fsmDebugDumpOc(FILE *file, xfsmOc *pOc, int level) {
    if (file == nullptr || pOc == nullptr) return;
    const ocDisk &d = pOc->ocDisk;
    fputs("\n\n****** START OF CONTAINER DUMP ******\n\n", file);
    fprintf(file, "logical %u:%u, physical %u:%u, OpenCount %d, option %d, lock %s\n",
            unsigned(d.logicalDbId), unsigned(d.ocNum),
            pOc->fileDesc != nullptr ? unsigned(pOc->fileDesc->dbId) : 0u, unsigned(pOc->physOcNum),
            int(pOc->openCount), int(pOc->openMode), lockModeName(pOc->lockMode));
    fprintf(file, "rootpage %lu, size %lu, hash %lu, initial %u, incr %u, version %u\n",
            static_cast<unsigned long>(d.rootPage), static_cast<unsigned long>(d.size),
            static_cast<unsigned long>(d.hashPages), unsigned(d.initial), unsigned(d.incr),
            unsigned(d.version));
    const fsmVmap *map = pOc->pvmap;
    if (level > 0 && map != nullptr) {
        fprintf(file, "Logical Page Map: version %u, size %u, entries %u\n", unsigned(map->vNum),
                unsigned(map->mapSize), unsigned(map->lPages));
        const uint32_t last = lastEntry(map);
        for (uint32_t l = 1; l <= last; ++l) {
            const uint32_t e = map->entries[l];
            // An entry has one mark column for two flags, and room takes precedence: a small page
            // that may have room shows '*', and 's' appears only when the room bit is clear.
            const char mark = (e & uint32_t(fsmVmapMayHaveRoom)) ? '*'
                              : (e & fsmVmapSmall)               ? 's'
                                                                 : ' ';
            fprintf(file, "%c%5ld  ", mark, static_cast<long>(e & fsmVmapPageMask));
            if (l % 10 == 0) fputc('\n', file);
        }
        if (last % 10 != 0) fputc('\n', file);
    }
    if (level > 1) {
        dumpRegions(file, "Free Page Map (page# size)", freeMapOf(pOc));
        const fsmSessionData *ws = fsmGetWS();
        const unsigned pageSize = ws != nullptr ? ws->pageSize : 0;
        dumpRegions(file, "Extent Map (page# size)", extentOf(pOc, pageSize));
    }
    if (level > 2) {
        fputs("Shadow Pages (old new):\n", file);
        const fsmSessionData *ws = fsmGetWS();
        int shown = 0;
        // The shadow list belongs to the current transaction, not to the container, so entries of
        // other containers are skipped by DB and container number. Without a session or
        // transaction the list is empty and the dump says so.
        for (const tfsmSP *sp = ws != nullptr && ws->curTran != nullptr ? ws->curTran->shadowPages
                                                                        : nullptr;
             sp != nullptr; sp = sp->next) {
            if (sp->db != d.logicalDbId || sp->oc != d.ocNum) continue;
            fprintf(file, "%5lu %5lu, ", static_cast<unsigned long>(sp->oldPage),
                    static_cast<unsigned long>(sp->newPage));
            if (++shown % 5 == 0) fputc('\n', file);
        }
        if (shown == 0) fputs("no shadow page\n", file);
        else if (shown % 5 != 0) fputc('\n', file);
    }
    fputs("\n****** END OF CONTAINER DUMP ******\n\n", file);
}

// Prints the control block and page header at every level, and the slots with their objects only
// above level 0. Large and index pages stop after the header, as they have no slot directory to
// walk. It reports what it finds and does no verification, which lets the verifier call it on a
// damaged page.
void fsmDebugDumpPage(FILE *file, fsmBC *pBc, void *page, int level) {
    if (file == nullptr || pBc == nullptr) return;
    if (page == nullptr) page = pBc->pgp;
    if (page == nullptr) return;
    const uint8_t *bytes = static_cast<const uint8_t *>(page);
    const fsmPG *pg = static_cast<const fsmPG *>(page);
    const unsigned pageSize = pageSizeOf(pBc);
    fputs("\n\n****** START OF PAGE DUMP ******\n\n", file);
    fprintf(file, "db %u, physOc %u, physical page %u, logical page %u\n",
            pBc->file != nullptr ? unsigned(pBc->file->dbId) : 0u, unsigned(pg->physOcNum),
            unsigned(pBc->pNum), unsigned(pg->pNum));
    fprintf(file, "pBc %lu, addr %lu, high pin %lu, dirty %u, pin %u, new %u\n", addr(pBc),
            addr(page), addr(pBc->highPin), unsigned(pBc->updated), unsigned(pBc->pinCount),
            unsigned(pBc->isNew));
    fprintf(file, "arch %s (%u), flag %#x, type %#x, prev %u, next %u\n", fsmTransMach(pg->arch),
            unsigned(pg->arch), unsigned(pg->flag), unsigned(pg->type), unsigned(pg->prev),
            unsigned(pg->nextPage));
    fprintf(file, "free bytes %u, free offset %u, hole offset %u\n", unsigned(pg->freeBytes),
            unsigned(pg->freeArea), unsigned(pg->hole));
    fprintf(file, "number of slots %u, first free slot %u\n", unsigned(pg->highSlot),
            unsigned(pg->freeSlot));
    if (!isSmallPage(pg)) {
        fputs("large object or index keys not handled ...\n", file);
    } else if (level > 0) {
        for (unsigned s = 1; s <= pg->highSlot; ++s) {
            const fsmSlot *e = slotEntry(page, pageSize, s);
            if (e == nullptr) {
                fprintf(file, "\nslot %2u slot out of range\n", s);
                continue;
            }
            // The length is shown as an unsigned 16-bit value, so a stored -1 appears as 65535.
            // For a redirected slot, offset and length are the child's page and slot.
            fprintf(file, "\nslot %2u flag %#x (%s), type %#x (%s), offset %u, length %u\n", s,
                    unsigned(e->flag), slotStateName(e), unsigned(e->type), slotKindName(e),
                    unsigned(e->offset), unsigned(uint16_t(e->length)));
            dumpObject(file, pBc, bytes, pageSize, s, e);
        }
    }
    fputs("\n****** END OF PAGE DUMP ******\n\n", file);
}

void fsmDebugDumpBC(FILE *file, fsmBC *pBc, int level) {
    if (file == nullptr) return;
    // A null buffer means every page and large buffer in the cache. The function calls itself once
    // per buffer with a non-null pointer, so the recursion is one level deep.
    if (pBc == nullptr) {
        const fsmSessionData *ws = fsmGetWS();
        if (ws == nullptr) return;
        for (int kind : {int(fsmBufPage), int(fsmBufLarge)})
            forEachCached(ws, kind, [&](fsmBC *b) {
                fprintf(file, "\nBuffer Control Block %lu:\n", addr(b));
                fsmDebugDumpBC(file, b, level);
            });
        return;
    }
    fprintf(file, "BC: db %u, oc %u, phyical page %lu, logical page %lu\n",
            pBc->file != nullptr ? unsigned(pBc->file->dbId) : 0u,
            pBc->pOc != nullptr ? unsigned(pBc->pOc->ocDisk.ocNum) : 0u,
            static_cast<unsigned long>(pBc->pNum), static_cast<unsigned long>(pBc->lPage));
    fprintf(file, "    large %u, new %u, dirty %u, pin %u\n", pBc->flag == fsmBufLarge ? 1u : 0u,
            unsigned(pBc->isNew), unsigned(pBc->updated), unsigned(pBc->pinCount));
    fprintf(file, "    pPG %lu, high pin %lu, pOC %lu, pOCB %lu\n", addr(pBc->pgp),
            addr(pBc->highPin), addr(pBc->pOc), addr(pBc->pOCB));
    // The page is touched only from here on, so a control block without a page still gets its
    // three lines printed.
    if (level <= 0 || pBc->pgp == nullptr || !isSmallPage(pageOf(pBc))) return;
    const unsigned pageSize = pageSizeOf(pBc);
    for (unsigned s = 1; s <= pageOf(pBc)->highSlot; ++s) {
        const fsmSlot *e = slotEntry(pBc->pgp, pageSize, s);
        if (e == nullptr) {
            fprintf(file, "    slot %2u slot out of range\n", s);
            continue;
        }
        fprintf(file, "    slot %2u: flag %#x (%s), type %#x (%s), offset %u, length %u\n", s,
                unsigned(e->flag), slotStateName(e), unsigned(e->type), slotKindName(e),
                unsigned(e->offset), unsigned(uint16_t(e->length)));
    }
}

// Prints the run list stored in the large object's first page. The function does not check the
// page type, so the caller must pass the buffer that holds that first page.
void fsmDebugDumpLObjMap(FILE *file, fsmBC *pBc) {
    if (file == nullptr || pBc == nullptr || pBc->pgp == nullptr) return;
    const unsigned pageSize = pageSizeOf(pBc);
    fputs("large object's map (page#/size):\n", file);
    fsmRegion head;
    memcpy(&head, pBc->pgp + fsmLgRunListOffset, sizeof head);
    // Same layout as the container's region lists: the head's size counts itself, so runs start at
    // entry 1. The count is limited to what a page of this size can hold before it drives the
    // loop.
    const uint32_t entries = std::min<uint32_t>(head.size, fsmLgMaxRunEntries(pageSize));
    for (uint32_t i = 1; i < entries; ++i) {
        fsmRegion r;
        memcpy(&r, pBc->pgp + fsmLgRunListOffset + i * fsmLgRunEntrySize, sizeof r);
        fprintf(file, "%8lu/%-6lu", static_cast<unsigned long>(r.pNum),
                static_cast<unsigned long>(r.size));
        if (i % 5 == 0) fputc('\n', file);
    }
    // The case of 0 entries is tested separately because entries is unsigned and subtracting 1
    // would wrap. It still gets a newline after the heading.
    if (entries == 0 || (entries - 1) % 5 != 0) fputc('\n', file);
}

// Prints the page as a table to stdout and then checks its space accounts. Unlike the verifier it
// returns nothing and goes on after an error, so its messages have to be read. fsmVerAll uses it
// to show a page whose pin count is off.
void fsmDumpSlot(fsmBC *pBc) {
    if (pBc == nullptr || pBc->pgp == nullptr) return;
    const fsmPG *pg = pageOf(pBc);
    const unsigned pageSize = pageSizeOf(pBc);
    // The high pin is shown as an offset from the start of the page, which can be compared
    // directly with the offsets in the table; 0 means none is set.
    const int highPin = pBc->highPin != nullptr ? int(pBc->highPin - pBc->pgp) : 0;
    if (pg->flag & fsmPgIndex)
        printf("  INDEX #%d-%d-%d | page size = %d | highPin = %d\n", dbOf(pBc),
               pBc->pOc != nullptr ? int(pBc->pOc->ocDisk.ocNum) : int(pg->physOcNum),
               int(pg->pNum), int(pageSize), highPin);
    else if (pBc->pOc != nullptr)
        printf("  LOGICAL #%d-%d-%d | page size = %d | highPin = %d\n", dbOf(pBc),
               int(pBc->pOc->ocDisk.ocNum), int(pg->pNum), int(pageSize), highPin);
    else printf("  PHYSICAL #%d-%d | page size = %d\n", dbOf(pBc), int(pBc->pNum), int(pageSize));
    printf("  highSlot = %d | freeSlot = %d | freeBytes = %d | freeArea = %d\n", int(pg->highSlot),
           int(pg->freeSlot), int(pg->freeBytes), int(pg->freeArea));
    fputs(
        "  Slot #    Offset    Length    Open    Delete    Redirect   Copied      Hole    Size\n"
        "  ------    ------    ------    ----    ------    --------   ------      ----    ----\n",
        stdout);
    if (pg->hole >= pageSize) printf("%70s    %4d\n", "", int(pageSize));

    long bodies = 0;
    // A first hole outside the page is treated as no hole, so the walk below starts only from an
    // offset within the page.
    unsigned hole = pg->hole < pageSize ? pg->hole : 0;
    unsigned holesShown = 0;
    const unsigned maxHoles = pageSize / fsmBodyAlign + 1;
    for (unsigned s = 1; s <= pg->highSlot; ++s) {
        const fsmSlot *e = slotEntry(pBc->pgp, pageSize, s);
        if (e == nullptr) break;
        const int state = e->flag & fsmSlotStateMask;
        const unsigned size = fsmSlotBodySize(e);
        bodies += size;
        // The Open column prints the masked bit itself, not 0 or 1. The Redirect column shows 1
        // for a slot redirected elsewhere and 3 for a child that was redirected here.
        printf("  %6d    %6d    %6d    %4d    %6d    %8d    %8d", int(s), int(e->offset), int(size),
               e->flag & fsmSlotOpen, state == fsmSlotDel ? 1 : 0,
               state == fsmSlotRed        ? 1
               : state == fsmSlotRedChild ? 3
                                          : 0,
               (e->flag & fsmCopiedOutMark) != 0 ? 1 : 0);
        // The hole columns only share the line with the slot; the hole beside slot 3 is simply the
        // third in the chain. A chain with more holes than there are slots is not shown to its
        // end, which is why the totals below come from holeBytes.
        if (hole != 0 && hole + sizeof(fsmHole) <= pageSize && holesShown < maxHoles) {
            fsmHole h;
            memcpy(&h, pBc->pgp + hole, sizeof h);
            printf("    %4d    %4d", int(hole), int(h.size));
            hole = h.next < pageSize ? h.next : 0;
            ++holesShown;
        }
        printf("\n");
    }
    const long holes = holeBytes(pBc->pgp, pageSize, pg->hole < pageSize ? pg->hole : 0);
    const long slotBytes = long(fsmSlotEntrySize) * pg->highSlot;
    // The directory size is taken off here and added back in the total, so it cancels out. The
    // total matches the page size exactly when header, bodies and holes add up to pg->freeArea: on
    // a 4096-byte page with freeArea 1000 and 80 bytes of slots, 3016 bytes are open and the rest
    // must account for 1000.
    const long freeArea = long(pageSize) - pg->freeArea - slotBytes;
    const long total = fsmPageHeaderSize + bodies + holes + slotBytes + freeArea;
    if (total != long(pageSize))
        printf("****** Error in check page space total object size %d\n", int(total));
    if (long(pg->freeArea) > long(pageSize) - slotBytes) printf(" ***** Error freeArea too big\n");
    // A page's free bytes are its open area plus its holes. With 3016 bytes open and 50 in holes,
    // freeBytes must be 3066.
    if (freeArea + holes != long(pg->freeBytes))
        printf(" ***** Free area, holes, and free bytes are inconsistent\n");
}

void fsmDump(const char *title, const void *address, int length) {
    printf("**** Dump %d bytes %s from %lx \n", length, title != nullptr ? title : "",
           addr(address));
    const unsigned char *p = static_cast<const unsigned char *>(address);
    for (int i = 0; p != nullptr && i < length; ++i) {
        const unsigned char c = p[i];
        // Byte values 0 to 9 are printed as digits and letters as themselves; the rest become
        // dots. A digit character in the data is therefore a dot: the byte 3 prints "3", the ASCII
        // character '3' prints ".".
        if (c < 10) putchar('0' + c);
        else if (isalpha(c)) putchar(c);
        else putchar('.');
    }
    printf("\n");
}

// Compares bytes as signed values, so the order differs from memcmp for bytes of 0x80 and above:
// 0x80 against 0x01 gives -128 - 1 = -129 and sorts first. A length of 0 or less compares equal.
int fsmnCmp(const void *a, const void *b, int length) {
    const signed char *x = static_cast<const signed char *>(a);
    const signed char *y = static_cast<const signed char *>(b);
    for (int i = 0; i < length; ++i)
        if (x[i] != y[i]) return int(x[i]) - int(y[i]);
    return 0;
}

/* ---- One-line prints ----------------------------------------------------------------- */

void fsmShowOID(uint32_t dbAndOc, uint32_t pageAndSlot) {
    // Each word packs two 16-bit numbers with the first in the low half: 0x00050001 prints DB=1
    // OC=5, and 0x00020007 prints PN=7 SN=2.
    printf("SHOW OID: DB=%d OC=%d PN=%d SN=%d **\n", int(dbAndOc & 0xFFFF), int(dbAndOc >> 16),
           int(pageAndSlot & 0xFFFF), int(pageAndSlot >> 16));
}

void fsmShowHandle(const fsmHandle *handle) {
    if (handle == nullptr) return;
    const fsmBC *pBc = handle->pBc;
    int db = 0, oc = 0, page = 0, size = 0;
    if (pBc != nullptr) {
        db = dbOf(pBc);
        oc = pBc->pOc != nullptr ? int(pBc->pOc->ocDisk.ocNum) : 0;
        page = int(pBc->lPage);
        if (pBc->pgp != nullptr) {
            const unsigned pageSize = pageSizeOf(pBc);
            // Slot 0 denotes a large object, whose length is stored in the page itself and not in
            // a slot entry. For other slots an entry outside the page leaves the size at 0.
            if (handle->slot == 0) {
                uint32_t length;
                memcpy(&length, pBc->pgp + fsmLgLengthOffset, sizeof length);
                size = int(length);
            } else if (const fsmSlot *e = slotEntry(pBc->pgp, pageSize, handle->slot)) {
                size = e->length;
            }
        }
    }
    printf("SHOW Handle: DB=%d OC=%d PN=%d SN=%d **\n", db, oc, page, int(handle->slot));
    printf("             pBc=%lx pObject=%lx objSize=%d **\n", addr(pBc), addr(handle->pObject),
           size);
}

void fsmShowBC(const char *title, const fsmBC *pBc) {
    if (pBc == nullptr) return;
    printf("fsmBC: %s: pgp=0X%lx dbId=%d pNum=%d lPage=%d pOc=0X%lx\n", title ? title : "",
           addr(pBc->pgp), pBc->file != nullptr ? int(pBc->file->dbId) : 0, int(pBc->pNum),
           int(pBc->lPage), addr(pBc->pOc));
    printf("       pinCount=%d highPin=0X%lx tranId=%d updated=%d\n", int(pBc->pinCount),
           addr(pBc->highPin), int(pBc->tranId), int(pBc->updated));
}

void fsmShowOc(const char *title, const xfsmOc *pOc) {
    if (pOc == nullptr) return;
    const ocDisk &d = pOc->ocDisk;
    printf("fsmOc: %s: ocNum=%d dbId=%d rootpage=%d curPage=%d hashPg=%d\n", title ? title : "",
           int(d.ocNum), int(d.logicalDbId), int(d.rootPage), int(d.curPage), int(d.hashPages));
    printf("      option=%d version=%d vNum=%d\n", int(pOc->openMode), int(d.version), int(d.vNum));
}

void fsmShowPG(const char *title, const fsmPG *page) {
    if (page == nullptr) return;
    printf("fsmPG: %s:  pgp=0X%lx physOcNum=%d pNum=%d nextPage=%d\n", title ? title : "",
           addr(page), int(page->physOcNum), int(page->pNum), int(page->nextPage));
    printf("   highSlot=%d freeSlot=%d freeBytes=0X%x hole=0X%x freeArea=0X%x\n",
           int(page->highSlot), int(page->freeSlot), unsigned(page->freeBytes),
           unsigned(page->hole), unsigned(page->freeArea));
}

void fsmShowSlot(const fsmSlot *slot) {
    if (slot == nullptr) return;
    printf("fsmSlot: flag=0X%x type=%d offset=%d length=%d\n", unsigned(slot->flag),
           int(slot->type), int(slot->offset), int(slot->length));
}

void fsmShowVmap(const char *title, const fsmVmap *map) {
    if (map == nullptr) return;
    printf("fsmVmap: %s: vNum=%d lPages=%d mapSize=%d hint=%d\n", title ? title : "",
           int(map->vNum), int(map->lPages), int(map->mapSize), int(map->hint));
    const unsigned last = lastEntry(map);
    unsigned shown = 0;
    // Starts at entry 0, unlike the other walks over the map, so the first number printed is not
    // logical page 1. The mapSize test is needed because lastEntry gives 0 for an empty map too,
    // and entry 0 would then be read.
    for (unsigned l = 0; map->mapSize > 0 && l <= last; ++l) {
        printf("  %3d", int(map->entries[l] & fsmVmapPageMask));
        if (++shown % 10 == 0) printf("\n");
    }
    printf("  **\n");
}

// Shows only the lists stored inline in the record; a loaded external list does not appear. Entry
// 0 is printed like the rest, so the first pair of each list is its head: page total, then entry
// count.
void fsmShowFp(const char *title, const ocDisk *record) {
    if (record == nullptr) return;
    printf("FP map %s  $$$$\n", title ? title : "");
    for (int i = 0; i < ocDiskInlineRegions; ++i)
        printf("  %3d %3d,", int(record->freeMap[i].pNum), int(record->freeMap[i].size));
    printf("\n");
    for (int i = 0; i < 5; ++i)
        printf("  %3d %3d,", int(record->extent[i].pNum), int(record->extent[i].size));
    printf("\n");
}

/* ---- Buffer-cache checks ----------------------------------------------------------- */

fsmResult fsmVerAll(void) {
    fsmSessionData *ws = fsmGetWS();
    if (ws == nullptr || !ws->initialized) return fsmOK;
    VerifyFilter everything(ws, -1, -1, -1);
    bool clean = true;
    forEachCached(ws, fsmBufPage, [&](fsmBC *b) {
        // Index pages are left out because openSlots would read their contents as a slot
        // directory.
        if (pageOf(b)->flag & fsmPgIndex) return;
        if (b->pinCount != openSlots(b, ws->pageSize)) {
            printf("****** Pin count and Open Object does not match\n");
            fsmDumpSlot(b);
            clean = false;
        }
    });
    forEachCached(ws, fsmBufLarge, [&](fsmBC *b) {
        // A large object's first page can hold one open object, so an open one must have exactly
        // one pin. Pins on a large buffer that is not open are not judged here.
        if ((pageOf(b)->flag & fsmPgOpen) && b->pinCount != 1) {
            printf("****** Pin count and Open Object does not match\n");
            fsmDumpSlot(b);
            clean = false;
        }
    });
    fsmBC *anchor = fsmCacheRingAnchor(ws, fsmBufLarge);
    for (fsmBC *b = anchor; b != nullptr;) {
        // Advances before testing, so the anchor itself is examined last and the loop ends there
        // after one full turn.
        b = fsmCacheRingNext(b);
        if (b == nullptr) break;
        if (fsmCacheIsFree(b) && b->pinCount != 0) {
            printf("****** Pin count set but page already free\n");
            clean = false;
        }
        if (b == anchor) break;
    }
    // The outcome of fsmVerBc is read from the global error counter, so the value is noted
    // beforehand. Comparing with it, not with zero, keeps errors counted by earlier runs out of
    // this result.
    const int errorsBefore = sm_debug_total_errors;
    forEachCached(ws, fsmBufPage, [](fsmBC *b) { fsmVerBc(b); });
    if (sm_debug_total_errors != errorsBefore) clean = false;
    return clean ? fsmOK : fsmFailure;
}

fsmResult fsmVerPage(int db, int oc, int page) {
    fsmSessionData *ws = fsmGetWS();
    if (ws == nullptr || !ws->initialized) return fsmOK;
    // The filter must be in place before the walk starts and stay until it ends; the session's
    // previous selection returns with the scope.
    VerifyFilter selected(ws, db, oc, page);
    const int errorsBefore = sm_debug_total_errors;
    forEachCached(ws, fsmBufPage, [](fsmBC *b) { fsmVerBc(b); });
    return sm_debug_total_errors == errorsBefore ? fsmOK : fsmFailure;
}

void fsmVerPin(void) {
    const fsmSessionData *ws = fsmGetWS();
    if (ws == nullptr) return;
    for (int kind : {int(fsmBufPage), int(fsmBufLarge)})
        forEachCached(ws, kind, [](fsmBC *b) {
            // Unpinned buffers are passed over, so an empty output means that no page or large
            // buffer is pinned.
            if (b->pinCount == 0) return;
            if (pageOf(b)->flag & fsmPgIndex) printf("INDEX PAGE :");
            printf("pBc %lx lPage %3d pNum %3d pinCount %3d\n", addr(b), int(b->lPage),
                   int(b->pNum), int(b->pinCount));
        });
}

// Lists the updated flag of every visited buffer, clean ones included, so the reader has to look
// at the column. The heading appears even when there is no session.
void fsmVerUpd(void) {
    const fsmSessionData *ws = fsmGetWS();
    printf("printf updated\n");
    if (ws == nullptr) return;
    for (int kind : {int(fsmBufPage), int(fsmBufLarge)})
        forEachCached(ws, kind, [](fsmBC *b) {
            printf("pBc %lx lPage %3d pNum %3d updated %3d pinCount %d\n", addr(b), int(b->lPage),
                   int(b->pNum), int(b->updated), int(b->pinCount));
        });
}

fsmResult fsmPrintpBcChain(void) {
    const fsmSessionData *ws = fsmGetWS();
    printf("printf pBc Chain\n");
    if (ws == nullptr) return fsmOK;
    fsmBC *anchor = fsmCacheRingAnchor(ws, fsmBufPage);
    fsmBC *b = anchor;
    // Takes as many steps as there are page buffers, which must lead back to the anchor if the
    // ring is intact: with 3 buffers, the third step returns to the start. The step limit also
    // ends the walk when the links loop without passing the anchor.
    for (int i = 0; b != nullptr && i < ws->pageBuffers; ++i) {
        b = fsmCacheRingNext(b);
        if (b == nullptr) break;
        printf("pBc %lx lPage %3d pNum %3d  pinCount %d Next %lx\n", addr(b), int(b->lPage),
               int(b->pNum), int(b->pinCount), addr(fsmCacheRingNext(b)));
    }
    // A link that is null or leads astray leaves b somewhere other than the anchor. With no anchor
    // at all both are null and the result is fsmOK.
    if (b != anchor) {
        printf("pBc chain out of circular loop!!!!!!\n");
        return fsmFailure;
    }
    return fsmOK;
}

fsmResult fsmCheckBufPgs(void) {
    const fsmSessionData *ws = fsmGetWS();
    if (ws == nullptr) return fsmOK;
    bool bad = false;
    for (int kind : {int(fsmBufPage), int(fsmBufLarge)})
        forEachCached(ws, kind, [&](fsmBC *b) {
            // A buffer without a container has no container number to compare with, and one
            // without a page has no header, so both are skipped.
            if (b->pOc == nullptr || b->pgp == nullptr) return;
            const fsmPG *pg = pageOf(b);
            // The container number and page number in the page header must match those of the
            // control block; a difference means that the buffer is registered for another page
            // than it holds. The walk continues after a mismatch, so each one is listed.
            if (pg->physOcNum != b->pOc->physOcNum || pg->pNum != b->lPage) {
                printf("Bad page: pBc: %d:%d but pgp %d:%d\n", int(b->pOc->physOcNum),
                       int(b->lPage), int(pg->physOcNum), int(pg->pNum));
                bad = true;
            }
        });
    return bad ? fsmFailure : fsmOK;
}

}  // extern "C"
