// Component 9: the session block, the control-block table with opening and
// closing of descriptors, statistics, the checker and the pinned-page
// report.
#include "index/fim_session.h"

#include <cstdlib>
#include <cstring>

#include "index/fim_btree.h"
#include "index/fim_key.h"
#include "index/fim_open.h"
#include "index/fim_reg.h"
#include "index/fim_page.h"
#include "index/fim_scan.h"
#include "index/fim_upkeep.h"
#include "objects/fom_err.h"
#include "platform/fcm.h"
#include "platform/feh.h"
#include "storage/cache/fsm_cache.h"
#include "storage/format/fsm_ocrec.h"
#include "storage/containers/fsm_ocset.h"
#include "storage/base/fsm_session.h"
#include "storage/startup/fsm.h"

namespace {

// Set at the start of fimProcessInit, so component 9 is registered once however many times that
// function is called.
bool processInitDone = false;

// The checker's process-wide state: complaints since the last pause,
// objects counted, and where the report goes.
int checkComplaints = 0;
int checkObjects = 0;
FILE *checkOut = nullptr;
FILE *checkIn = nullptr;

// The checker prints through this, so between runs, when checkOut is null, a direct call of a
// checker function reports to standard output.
FILE *out() { return checkOut != nullptr ? checkOut : stdout; }

bool sameOid(const fsmOID &a, const fsmOID &b) {
    return a.db == b.db && a.oc == b.oc && a.page == b.page && a.slot == b.slot;
}

// The chain record at index i, allocating blocks of ten at the end of the
// chain as needed; null when memory ran out.
fimICB *chainAt(fimSessionData *ws, int i) {
    fimICB *icb = &ws->firstIcbs[0];
    // The walk is linear and steps over block borders by the next links alone. With the first
    // block only, index 12 reaches record 9, finds no successor, hangs a new block there and ends
    // at that block's third record.
    for (int k = 0; k < i; k++) {
        if (icb->next == nullptr) {
            fimICB *block = static_cast<fimICB *>(calloc(fimIcbBlock, sizeof(fimICB)));
            if (block == nullptr) return nullptr;
            for (int j = 0; j < fimIcbBlock; j++) {
                block[j].prev = j == 0 ? icb : &block[j - 1];
                block[j].next = j + 1 < fimIcbBlock ? &block[j + 1] : nullptr;
            }
            // The remaining fields are zero from calloc, so a new record looks the same as one
            // that clearIcb has emptied.
            block[0].flags = fimIcbBlockHead;
            icb->next = block;
        }
        icb = icb->next;
    }
    return icb;
}

// Clears a record for reuse, keeping its place in the chain.
void clearIcb(fimICB *icb) {
    fimICB *next = icb->next, *prev = icb->prev;
    // The block-head flag describes where the record lies in memory, not the index it holds, so it
    // survives the memset together with the two links.
    const uint8_t head = icb->flags & fimIcbBlockHead;
    memset(icb, 0, sizeof *icb);
    icb->next = next;
    icb->prev = prev;
    icb->flags = head;
}

// Moves a control block's contents into another record of the chain.
void moveIcb(fimICB *to, fimICB *from) {
    // The target must be empty already: its shape and descriptor list are overwritten here without
    // being freed. The fields are copied one by one because the links and the block-head flag
    // belong to the record, so a field added to the control block has to be added here too.
    const uint8_t head = to->flags & fimIcbBlockHead;
    to->shape = from->shape;
    to->firstDesc = from->firstDesc;
    to->indexId = from->indexId;
    to->openCount = from->openCount;
    to->flags = uint8_t((from->flags & ~fimIcbBlockHead) | head);
    to->openMode = from->openMode;
    // Descriptors point back at their control block. Without this they would refer to the record
    // cleared below, and fimCheckOpen would report a kept index as not open.
    for (fimIndexDesc *d = to->firstDesc; d != nullptr; d = d->next) d->icb = to;
    clearIcb(from);
}

// Frees what the descriptor owns and then the descriptor itself. It touches neither the control
// block's list nor its openCount; the caller has either unlinked the descriptor first or is
// discarding the whole list.
void freeDesc(fimIndexDesc *d) {
    // A scan record that keeps the descriptor forgets it.
    if (d->scan != nullptr && *d->scan == d) *d->scan = nullptr;
    fimUnpinDesc(d);
    fimDoFreeIkKey(&d->key);
    fimDoFreeIkKey(&d->residual);
    fimFreeScanSnapshot(d);
    free(d->entry);
    free(d);
}

// Needs d->icb still set: a descriptor without a predecessor is the head of the list, and the
// control block's firstDesc must move on to its successor.
void unlinkDesc(fimIndexDesc *d) {
    fimICB *icb = d->icb;
    if (d->prev != nullptr) d->prev->next = d->next;
    else if (icb != nullptr && icb->firstDesc == d) icb->firstDesc = d->next;
    if (d->next != nullptr) d->next->prev = d->prev;
    d->next = d->prev = nullptr;
}

// Frees every descriptor of a control block and its shape.
void releaseIcb(fimSessionData *ws, fimICB *icb) {
    // The successor is read before the descriptor is freed. The identifier-tree companion in
    // oidDesc is not followed, because it is a descriptor in its own right, linked to the control
    // block of its own tree, and following it could free it twice.
    for (fimIndexDesc *d = icb->firstDesc; d != nullptr;) {
        fimIndexDesc *next = d->next;
        // The session block remembers the two catalog descriptors by pointer, and these must not
        // outlive the descriptors.
        if (ws->smCat == d) ws->smCat = nullptr;
        if (ws->omCat == d) ws->omCat = nullptr;
        freeDesc(d);
        d = next;
    }
    fimFreeShape(icb->shape);
    clearIcb(icb);
}

// Returns the chain to the ten records inside the session block. The caller must have emptied the
// records in the allocated blocks, since shapes and descriptors hanging on them are not freed
// here.
void freeAllocatedBlocks(fimSessionData *ws) {
    fimICB *last = &ws->firstIcbs[fimIcbBlock - 1];
    fimICB *block = last->next;
    // The chain is cut first, so that it ends at the tenth record again and chainAt can later
    // allocate a new block there.
    last->next = nullptr;
    while (block != nullptr) {
        // Blocks are joined at their last record, so the tenth record's next is the following
        // block's start, which is also the address calloc returned. It has to be read before the
        // block is freed.
        fimICB *next = block[fimIcbBlock - 1].next;
        free(block);
        block = next;
    }
}

}  // namespace

extern "C" {

void fimProcessInit(void) {
    if (processInitDone) return;
    processInitDone = true;
    fcmProcessInit();
    fehProcessInit();
    // Hands over the size of the session block and the two hooks that set it up and take it down;
    // fimGetWS later finds the block under the same component number.
    fcmComponentRegister(fcmComponentFim, nullptr, sizeof(fimSessionData), fimSessionInit, nullptr,
                         fimSessionTerm);
}

fimSessionData *fimGetWS(void) {
    return static_cast<fimSessionData *>(fcmComponentData(fcmComponentFim));
}

void fimSessionInit(void) {
    fimSessionData *ws = fimGetWS();
    if (ws == nullptr) return;
    // Zeroing first gives empty counters, no open control blocks, no registry and no dirty page
    // table; the links and the starting mode are then written over the zeros.
    memset(ws, 0, sizeof *ws);
    for (int i = 0; i < fimIcbBlock; i++) {
        ws->firstIcbs[i].prev = i > 0 ? &ws->firstIcbs[i - 1] : nullptr;
        ws->firstIcbs[i].next = i + 1 < fimIcbBlock ? &ws->firstIcbs[i + 1] : nullptr;
    }
    ws->indexMode = 1;
}

void fimSessionTerm(void) {
    fimSessionData *ws = fimGetWS();
    if (ws == nullptr) return;
    // Indexes are closed before the allocated blocks go, because their shapes and descriptors are
    // reachable only through the control-block records. Passing 1 also closes those flagged
    // fimIcbKeep.
    if (ws->icbInUse > 0) fimCloseIndexes(1);
    fimRegistryTerm();
    fimFreeDirtyPages();
    freeAllocatedBlocks(ws);
}

int fimGetIndexMode(void) {
    fimSessionData *ws = fimGetWS();
    // Without a session block the answer is 0, which is none of the modes 1 to 3.
    return ws != nullptr ? int(ws->indexMode) : 0;
}
void fimSetIndexMode(int mode) {
    if (fimSessionData *ws = fimGetWS()) ws->indexMode = uint32_t(mode);
}

int fvKeepGlobalIndicesOpen(void) {
    fimSessionData *ws = fimGetWS();
    if (ws == nullptr) return 0;
    // All three switches last until fimEndTrans clears them, so a caller that wants them in the
    // next transaction has to ask again.
    ws->noJournal = 1;
    ws->noNextKeyLock = 1;
    ws->keepOpen = 1;
    // The storage manager lets the kept index containers stay open at
    // commit.
    fsmSetAllowOpenIndicesAtCommit(1);
    return fimSuccess;
}

void fimEndTrans(void) {
    fimSessionData *ws = fimGetWS();
    if (ws == nullptr) return;
    // The permission is given back only when the switch gave it: the
    // storage manager's own callers may hold it over a commit-and-hold.
    if (ws->keepOpen) fsmSetAllowOpenIndicesAtCommit(0);
    ws->noJournal = 0;
    ws->noNextKeyLock = 0;
    ws->keepOpen = 0;
}

// Deleting the table also drops the objects that were waiting in it for another try at a unique
// key.
void fimAbortTran(void) { fimFreeDirtyPages(); }

void fimGetStats(fimStats *o) {
    fimSessionData *ws = fimGetWS();
    // The caller gets a copy, so later index work does not change it; without a session block all
    // counters read 0.
    if (ws != nullptr) *o = ws->stats;
    else memset(o, 0, sizeof *o);
}

void fimStatus(void) {
    fimStats s;
    fimGetStats(&s);
    printf("\n");
    printf("***************************************************\n");
    printf(" Index Manager Statistics\n");
    printf("number of insertions:                       %4d\n", s.insertions);
    printf("number of deletions:                        %4d\n", s.deletions);
    printf("number of updates:                          %4d\n", s.updates);
    printf("number of lookups:                          %4d\n", s.lookups);
    printf("number of pages read:                       %4d\n", s.pagesRead);
    printf("number of pages created:                    %4d\n", s.pagesCreated);
    printf("number of pages dirtied:                    %4d\n", s.pagesDirtied);
    printf("number of pages deleted:                    %4d\n", s.pagesDeleted);
    printf("***************************************************\n");
    printf("\n");
}

/* ---- Control blocks and descriptors ---------------------------------------------- */

fimICB *fimIcbAt(int i) {
    fimSessionData *ws = fimGetWS();
    // The bound matters beyond the null result: chainAt allocates records when asked for an index
    // past the end of the chain, and a mere lookup must not do that.
    if (ws == nullptr || i < 0 || i >= ws->icbInUse) return nullptr;
    return chainAt(ws, i);
}

int fimCheckOpen(const fimIndexDesc *d) {
    // A control block marked deleted may still have descriptors linked to it, so having one is not
    // enough for the index to count as open.
    if (d != nullptr && d->icb != nullptr && !(d->icb->flags & fimIcbDeleted) &&
        d->icb->shape != nullptr)
        return 1;
    fomErr(fomMsgIdxNotOpen);
    return 0;
}

int fimOpenBT(const fsmOID *indexId, int mode, int oidTree, fimShapeBuilder build,
              const void *source, fimIndexDesc **outDesc) {
    *outDesc = nullptr;
    fimSessionData *ws = fimGetWS();
    if (ws == nullptr || indexId == nullptr) return fomErr(fomMsgIdxNotFound), 0;
    // The descriptor is allocated before the table is touched, so running out of memory here
    // leaves nothing to undo.
    fimIndexDesc *d = static_cast<fimIndexDesc *>(calloc(1, sizeof(fimIndexDesc)));
    if (d == nullptr) return fomErr(fomMsgIdxNoMemory), 0;

    const uint8_t treeFlag = oidTree ? fimIcbOidTree : 0;
    fimICB *icb = nullptr;
    for (int i = 0; i < ws->icbInUse && icb == nullptr; i++) {
        fimICB *c = chainAt(ws, i);
        // An index's main tree and its identifier tree share one indexId and differ in the
        // fimIcbOidTree flag. Opening both therefore takes two control blocks, and without the
        // flag test the second open would get the shape of the first.
        if ((c->flags & fimIcbOidTree) == treeFlag && sameOid(c->indexId, *indexId)) icb = c;
    }
    if (icb != nullptr) {
        icb->openCount++;
        // The mode is kept per control block, so the latest open replaces the mode of earlier ones
        // that share it.
        icb->openMode = uint8_t(mode);
    } else {
        // The records in use are the first icbInUse of the chain, so the next free one has exactly
        // that index; chainAt adds a block when the chain ends there, for instance at the eleventh
        // open tree.
        icb = chainAt(ws, ws->icbInUse);
        if (icb == nullptr) {
            free(d);
            return fomErr(fomMsgIdxNoMemory), 0;
        }
        clearIcb(icb);
        icb->openCount = 1;
        icb->openMode = uint8_t(mode);
        icb->indexId = *indexId;
        ws->icbInUse++;
        // The builder runs for a new control block only. With a null builder the open succeeds
        // just for a tree that already has one. On failure the record is emptied and the count
        // lowered again, so no entry without a shape stays behind for a later open to find.
        if (build == nullptr || build(icb, source) != fimSuccess) {
            fimFreeShape(icb->shape);
            clearIcb(icb);
            ws->icbInUse--;
            free(d);
            return fomErr(fomMsgIdxNotFound), 0;
        }
    }
    d->icb = icb;
    // The descriptor goes to the front of the list. From here on it is linked and counted, so the
    // failure paths below use fimCloseIndex rather than a plain free.
    d->next = icb->firstDesc;
    if (d->next != nullptr) d->next->prev = d;
    icb->firstDesc = d;

    const fimIShape *s = icb->shape;
    // One buffer serves entries of leaf and interior pages, so it takes the longer of the two
    // lengths plus one byte: lengths 24 and 20 give 25 bytes.
    d->entry = static_cast<uint8_t *>(
        calloc(1, size_t(s->leafLen > s->interiorLen ? s->leafLen : s->interiorLen) + 1));
    if (d->entry == nullptr) {
        fimCloseIndex(d);
        return fomErr(fomMsgIdxNoMemory), 0;
    }
    if (icb->flags & (fimIcbCatalog | fimIcbOidTree)) {
        if (fimSetSrchKey(d, &d->key, nullptr) != fimSuccess) {
            fimCloseIndex(d);
            return 0;
        }
        d->key.inUse = 2;
        d->key.positioning = 1;
    }
    // Catalog trees get no container record here. For the others a container that is already open
    // and locked is used as it is; an entry with lockMode 0 does not count as open, and the
    // container is then opened for this descriptor.
    if (!(icb->flags & fimIcbCatalog)) {
        xfsmOc *pOc = fsmFindOcHash(s->database, s->container);
        if (pOc != nullptr && pOc->lockMode != 0) d->pOc = pOc;
        else if (fimOpenTreeContainer(d, mode) != fimSuccess) {
            fimCloseIndex(d);
            return 0;
        }
    }
    *outDesc = d;
    return fimSuccess;
}

int fimCloseIndex(fimIndexDesc *d) {
    if (d == nullptr || d->icb == nullptr) return fimSuccess;
    fimSessionData *ws = fimGetWS();
    if (ws != nullptr && ws->smCat == d) ws->smCat = nullptr;
    if (ws != nullptr && ws->omCat == d) ws->omCat = nullptr;
    // A global index's descriptor opened with its identifier tree ends
    // the micro transaction it began; a scan's leaves the container to
    // the steps of the scan and to commit.
    int result = fimSuccess;
    // A failure to end the micro transaction is remembered, but the close goes on, so the
    // descriptor is gone whatever the result.
    if (d->microTxn && d->oidDesc != nullptr && fimEndMicroTxn(d) != fimSuccess) result = 0;
    fimIndexDesc *companion = d->oidDesc;
    d->oidDesc = nullptr;
    // Unlinking and lowering the count both go through d->icb, so they come before it is cleared.
    // A count of 0 does not release the control block: its shape stays for the next open until
    // fimCloseIndexes removes it.
    unlinkDesc(d);
    d->icb->openCount--;
    d->icb = nullptr;
    freeDesc(d);
    // The companion is closed by the same routine; a null one gives fimSuccess at once, which also
    // ends the recursion.
    return fimCloseIndex(companion) == fimSuccess ? result : 0;
}

void fimCloseIndexes(int all) {
    fimSessionData *ws = fimGetWS();
    if (ws == nullptr) return;
    // Kept records are packed forward while the others are released. With four in use and the
    // second and fourth kept, the second moves to index 0, the fourth to index 1, and icbInUse
    // becomes 2. The target of a move is always empty, since it was released or moved away earlier
    // in the loop.
    const int inUse = ws->icbInUse;
    int kept = 0;
    for (int i = 0; i < inUse; i++) {
        fimICB *icb = chainAt(ws, i);
        if (!all && (icb->flags & fimIcbKeep)) {
            // Kept records move to the front: the records in use are the
            // first ones of the chain.
            if (i != kept) moveIcb(chainAt(ws, kept), icb);
            kept++;
            continue;
        }
        releaseIcb(ws, icb);
    }
    ws->icbInUse = kept;
    // Allocated blocks are freed only when everything kept fits in the first ten records: 25 in
    // use with 8 kept frees them, with 12 kept the whole chain stays.
    if (inUse > fimIcbBlock && kept <= fimIcbBlock) freeAllocatedBlocks(ws);
    fimIndexesFree();
}

/* ---- Checker ------------------------------------------------------------------- */

void fimPrintCheckErr(int kind) {
    static const char *const lines[] = {
        nullptr,
        "ChkI:  Ocluster number mismatch.\n",
        "ChkI:  Invalid HighSlot value.\n",
        "ChkI:  Invalid index level value.\n",
        "ChkI:  Free Area offset mismatch.\n",
        "ChkI:  Free Bytes value mismatch.\n",
        "ChkI:  NextPage/prevPage mismatch.\n",
        "ChkI:  The invalid nextPage value.\n",
        "ChkI:  Bad flag value.\n",
    };
    // The counter is raised before the message is printed, so the twentieth complaint waits for a
    // character first. It restarts at 1 because that complaint is still to be printed.
    if (++checkComplaints >= 20) {
        fprintf(out(), "more?\n");
        fflush(out());
        (void)fgetc(checkIn != nullptr ? checkIn : stdin);
        checkComplaints = 1;
    }
    fprintf(out(), "\n");
    // An unknown kind prints just the empty line; entry 0 of the table is null and must not reach
    // fputs.
    if (kind >= 1 && kind <= 8) fputs(lines[kind], out());
}

int fimCheckPgHdr(fimIndexDesc *d, fsmBC *page) {
    const fimIShape *s = d->icb->shape;
    const uint8_t *p = page->pgp;
    const int P = fsmGetWS()->pageSize;
    const int level = fimPgLevelOf(p);
    // Leaf and interior entries differ in length, so the page's own level decides which length the
    // slot and space sums below use.
    const int L = level > 0 ? s->interiorLen : s->leafLen;
    const int count = fimPgGet16(p, fimPgCount);
    const int freeArea = fimPgGet16(p, fimPgFreeArea);
    const int freeBytes = fimPgGet16(p, fimPgFreeBytes);
    const uint32_t number = fimPgGet32(p, fimPgNumber);
    int result = fimSuccess;
    // A complaint does not stop the check, so one page can report several mismatches. The caller
    // prints the detail line after it.
    auto complain = [&](int kind) {
        fimPrintCheckErr(kind);
        result = fimPositionSet;
    };
    const int open = d->pOc != nullptr ? int(d->pOc->physOcNum) : 0;
    if (fimPgGet16(p, fimPgContainer) != open) {
        complain(1);
        fprintf(out(), "      iDesc = %d, pgp = %d\n", open, fimPgGet16(p, fimPgContainer));
    }
    // The extra 1 allows for the short entry of an interior page. With 4000 bytes after the header
    // and entries of 20, a count of 201 passes and 202 is reported.
    if (count > (P - fimPgHeaderSize) / L + 1) {
        complain(2);
        fprintf(out(), "      highSlot = %d\n", count);
    }
    if (level > fimMaxLevels) {
        complain(3);
        fprintf(out(), "      iLevel = %d\n", level);
    }
    int entries;
    // A leaf holds full entries throughout, while one entry of an interior page is just a child
    // reference. For length 20 and count 5 a leaf uses 100 bytes and an interior page 80 plus
    // fimChildSize.
    if (level == 0) entries = L * count;
    else entries = count == 0 ? 0 : L * (count - 1) + fimChildSize;
    if (freeArea != fimPgHeaderSize + entries) {
        complain(4);
        fprintf(out(), "      pgp->freeArea = %d, slot_cal = %d\n", freeArea, entries);
    }
    if (freeBytes != P - fimPgHeaderSize - entries) {
        complain(5);
        fprintf(out(), "      pgp->freeBytes = %d, slot_cal = %d\n", freeBytes,
                P - fimPgHeaderSize - entries);
    }
    const uint32_t next = fimPgGet32(p, fimPgNext);
    // A next of 0 ends the chain. Otherwise the neighbour is pinned just long enough to read its
    // back link, which must name this page.
    if (next != 0) {
        fsmBC *nb = fimGetPage(d, next, fimPgRead);
        if (nb == nullptr) {
            complain(7);
            fprintf(out(), "      nextPage = %d\n", int(next));
            return 0;
        }
        const uint32_t prev = fimPgGet32(nb->pgp, fimPgPrev);
        fimPgUnpin(nb);
        if (prev != number) {
            complain(6);
            fprintf(out(), "      lpage = %d, prevPage = %d\n", int(number), int(prev));
        }
    }
    if (!(p[fimPgFlags] & fimPgIndexFlag)) {
        complain(8);
        fprintf(out(), "      flag = %d\n", p[fimPgFlags]);
    }
    // Only leaf entries stand for objects; counting interior entries as well would inflate the
    // total.
    if (level == 0) checkObjects += count;
    return result;
}

int fimCheckPgHdrs(fimIndexDesc *d) {
    const fimIShape *s = d->icb->shape;
    fsmBC *page = fimGetPage(d, s->root, fimPgRead);
    if (page == nullptr) {
        fprintf(out(), "Index Check:  Root page missing.\n");
        return 0;
    }
    // Leaves are level 0, so the number of levels reported is the root's level plus one: a root at
    // level 2 means three levels.
    const int rootLevel = fimPgLevelOf(page->pgp);
    int pages = 0, bad = 0, good = 0;
    while (page != nullptr) {
        // Number, level and next are copied out while the page is pinned, since they are still
        // needed after the unpin below.
        const uint32_t number = fimPgGet32(page->pgp, fimPgNumber);
        const int level = fimPgLevelOf(page->pgp);
        const uint32_t next = fimPgGet32(page->pgp, fimPgNext);
        const int r = fimCheckPgHdr(d, page);
        fimPgUnpin(page);
        page = nullptr;
        pages++;
        // The next page could not be read, so the walk cannot go on. This page is in the page
        // total but in neither the good nor the bad count.
        if (r == 0) break;
        if (r == fimPositionSet) {
            bad++;
            if (number != s->root)
                fprintf(out(), "****** bad page header. pg = %d, ilevel = %d\n\n", int(number),
                        level);
        } else {
            good++;
        }
        // The walk follows the next links from the root and does not descend through child
        // references.
        if (next != 0) page = fimGetPage(d, next, fimPgRead);
    }
    if (bad == 0) fprintf(out(), "\n ***** Congratulations.  You have a clean index.\n");
    fprintf(out(), "\nIndex Check: Total number of index pages = %d\n", pages);
    fprintf(out(), "\nIndex Check: Total number of index levels = %d\n", rootLevel + 1);
    fprintf(out(), "\nIndex Check: Total number of bad headers = %d\n", bad);
    fprintf(out(), "\nIndex Check: Total number of Good headers = %d\n", good);
    fprintf(out(), "\nIndex Check: Total number of Objects = %d\n", checkObjects);
    fprintf(out(), "\nIndex Check:  Check completed.\n");
    return fimSuccess;
}

int fimCheckPgData(fimIndexDesc *d) { return fimCheckOpen(d) ? fimSuccess : 0; }

int fimCheckIndexTo(fimIndexDesc *d, FILE *o, FILE *in) {
    if (!fimCheckOpen(d)) return 0;
    // The streams and counters are process-wide, so they are set anew for every run, after the
    // open test has passed, and two runs must not overlap.
    checkOut = o;
    checkIn = in;
    checkComplaints = 0;
    checkObjects = 0;
    int r = fimCheckPgHdrs(d);
    if (r != 0) r = fimCheckPgData(d);
    // The flush has to come before checkOut is cleared, because out() would then return standard
    // output instead of the caller's stream.
    fflush(out());
    checkOut = nullptr;
    checkIn = nullptr;
    return r;
}

int fimCheckIndex(fimIndexDesc *d) { return fimCheckIndexTo(d, nullptr, nullptr); }

void fimCheckIndexPagesTo(FILE *o) {
    FILE *f = o != nullptr ? o : stdout;
    const fsmSessionData *sws = fsmGetWS();
    int pinned = 0;
    fsmBC *anchor = sws != nullptr ? fsmCacheRingAnchor(sws, fsmBufPage) : nullptr;
    if (anchor != nullptr) {
        fsmBC *b = anchor;
        // The ring is circular and its anchor is a buffer like the others, so the test comes after
        // the body: the anchor is looked at once and the walk stops on returning to it.
        do {
            // Buffers without a file or page memory are skipped before the flag byte is read
            // through pgp.
            if (b->file != nullptr && b->pgp != nullptr && (b->pgp[fimPgFlags] & fimPgIndexFlag) &&
                b->pinCount > 0) {
                fprintf(f, "Index Page %d pinned:pincount %d\n", int(b->lPage), int(b->pinCount));
                pinned++;
            }
            b = fsmCacheRingNext(b);
        } while (b != anchor);
    }
    fprintf(f, "%d index pages pinned\n", pinned);
    fflush(f);
}

void fimCheckIndexPages(void) { fimCheckIndexPagesTo(nullptr); }

}  // extern "C"
