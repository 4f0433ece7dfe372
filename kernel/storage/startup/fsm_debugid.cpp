/*
 * The debugging calls by number and by id.
 */
#include "storage/startup/fsm_debugid.h"

#include <initializer_list>

#include "storage/cache/fsm_cache.h"
#include "storage/base/fsm_debug.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/io/fsm_image.h"
#include "storage/containers/fsm_ocset.h"
#include "storage/base/fsm_session.h"
#include "storage/pages/fsm_verify.h"

namespace {

/* Sends the trace output to a stream for a scope (null: left as it is). */
class TraceTo {
public:
    // The flag, not previous_, records whether a swap was made, so the destructor puts back
    // whatever the swap returned, even a null stream.
    explicit TraceTo(FILE *file) : swapped_(file != nullptr) {
        if (swapped_) previous_ = fsmDebugSwapTraceFile(file);
    }
    ~TraceTo() {
        if (swapped_) fsmDebugSwapTraceFile(previous_);
    }
    // A copy would put the previous stream back a second time, perhaps after another swap had been
    // made.
    TraceTo(const TraceTo &) = delete;
    TraceTo &operator=(const TraceTo &) = delete;

private:
    bool swapped_;
    FILE *previous_ = nullptr;
};

// Callers pass a null stream to mean the current trace output. Where a TraceTo is active for a
// given file, both lead to the same stream, so verdicts and reports stay together.
FILE *orTrace(FILE *file) { return file != nullptr ? file : fsmDebugTraceFile(); }

/* Whether the buffer holds logical page `page` of container (db, oc). */
bool holds(const fsmBC *pBc, uint32_t db, uint32_t oc, uint32_t page) {
    // The container's database id wins; a buffer without a container falls back to its file's id,
    // then to 0. Such a buffer counts as container 0, so (5, 0, 2) matches page 2 of a
    // container-less buffer whose file has dbId 5.
    const uint32_t bufferDb = pBc->pOc != nullptr ? pBc->pOc->ocDisk.logicalDbId
                                                  : (pBc->file != nullptr ? pBc->file->dbId : 0);
    const uint32_t bufferOc = pBc->pOc != nullptr ? pBc->pOc->ocDisk.ocNum : 0;
    return bufferDb == db && bufferOc == oc && pBc->lPage == page;
}

// Uses the same fallbacks as holds, so the numbers printed for a page are those that find it
// again.
uint32_t dbOf(const fsmBC *pBc) {
    return pBc->pOc != nullptr ? pBc->pOc->ocDisk.logicalDbId
                               : (pBc->file != nullptr ? pBc->file->dbId : 0);
}
uint32_t ocOf(const fsmBC *pBc) { return pBc->pOc != nullptr ? pBc->pOc->ocDisk.ocNum : 0; }

/* Calls visit for every buffer of a kind that holds a page until it
 * answers false. */
template <class Visit> void forEachCached(int kind, Visit visit) {
    // The lambda captures nothing, so it can serve as a plain callback; the visitor travels as the
    // untyped argument and is called back through its address. It lives on this frame, which is
    // enough as long as it is used only during the call.
    fsmCacheCollect(
        fsmGetWS(), kind, nullptr,
        [](fsmBC *b, void *argument) { return (*static_cast<Visit *>(argument))(b) ? 1 : 0; },
        &visit);
}

/* The open container (db, oc), or null. */
xfsmOc *openContainer(uint32_t db, uint32_t oc) {
    xfsmOc *pOc = fsmFindOcHash(db, oc);
    // The hash can also hand back a container with lockMode 0; that one counts as not open.
    return pOc != nullptr && pOc->lockMode != 0 ? pOc : nullptr;
}

}  // namespace

extern "C" {

fsmResult fsmDebugVerifyPageByNum(FILE *file, uint32_t db, uint32_t oc, uint32_t page) {
    TraceTo trace(file);
    FILE *out = orTrace(file);
    // Only three zeros together select everything: (5, 0, 0) is still a lookup of one page.
    const bool all = db == 0 && oc == 0 && page == 0;
    bool found = false, passed = true;
    forEachCached(fsmBufPage, [&](fsmBC *b) {
        if (!all && !holds(b, db, oc, page)) return true;
        found = true;
        const bool ok = fsmDebugVerifyPage(b, b->pgp) == fsmOK;
        // The page is verified before the verdict is merged, so one failure neither skips later
        // pages nor is undone by a later pass.
        passed = passed && ok;
        fprintf(out,
                ok ? "Page %lu (dbId %u, ocId %u) PASSED verification.\n"
                   : "Page %lu (dbId %u, ocId %u) FAILED verification.\n",
                static_cast<unsigned long>(b->lPage), unsigned(dbOf(b)), unsigned(ocOf(b)));
        // A single lookup stops at its first match; a sweep goes on through the ring.
        return all;
    });
    if (!found && !all)
        fprintf(out, "can't find page specified (db %u, oc %u, page %u)\n", unsigned(db),
                unsigned(oc), unsigned(page));
    fflush(out);
    // A sweep over an empty ring prints nothing, yet still answers failure because nothing was
    // found.
    return found && passed ? fsmOK : fsmFailure;
}

fsmResult fsmDebugVerifyOcById(FILE *file, uint32_t db, uint32_t oc, int withPages) {
    TraceTo trace(file);
    FILE *out = orTrace(file);
    bool found = false, passed = true;
    auto verify = [&](xfsmOc *pOc) {
        found = true;
        const unsigned d = pOc->ocDisk.logicalDbId, c = pOc->ocDisk.ocNum;
        const bool ok = fsmDebugVerifyOc(pOc) == fsmOK;
        fprintf(out,
                ok ? "Container (dbId %u, ocId %u) PASSED verification.\n"
                   : "Container (dbId %u, ocId %u) FAILED verification.\n",
                d, c);
        passed = passed && ok;
        // The pages are checked even when the container itself failed, so one call reports both
        // verdicts.
        if (!withPages) return;
        // This verifier answers nonzero for a pass, unlike fsmDebugVerifyOc above, which is
        // compared with fsmOK.
        const bool pagesOk = fsmDebugVerifyOcPages(pOc) != 0;
        fputs(pagesOk ? "Container's pages PASSED verification.\n"
                      : "Container's pages FAILED verification.\n",
              out);
        passed = passed && pagesOk;
    };
    if (db == 0 && oc == 0) {
        for (xfsmOc *p = fsmGetNextOpenOc(nullptr); p != nullptr; p = fsmGetNextOpenOc(p))
            verify(p);
    } else if (xfsmOc *pOc = openContainer(db, oc)) {
        verify(pOc);
    } else {
        fprintf(out, "can't find container (dbId %u, ocId %u)\n", unsigned(db), unsigned(oc));
    }
    fflush(out);
    return found && passed ? fsmOK : fsmFailure;
}

void fsmDebugDumpOcById(FILE *file, uint32_t db, uint32_t oc, int level) {
    // No trace swap is needed here, since the dump takes its stream as an argument.
    FILE *out = orTrace(file);
    if (db == 0 && oc == 0) {
        for (xfsmOc *p = fsmGetNextOpenOc(nullptr); p != nullptr; p = fsmGetNextOpenOc(p))
            fsmDebugDumpOc(out, p, level);
    } else if (xfsmOc *pOc = openContainer(db, oc)) {
        fsmDebugDumpOc(out, pOc, level);
    } else {
        fprintf(out, "can't find container (dbId %u, ocId %u)\n", unsigned(db), unsigned(oc));
    }
    fflush(out);
}

void fsmDebugDumpPageByNum(FILE *file, uint32_t db, uint32_t oc, uint32_t page, int level) {
    FILE *out = orTrace(file);
    const bool all = db == 0 && oc == 0 && page == 0;
    bool found = false;
    // The order matters for a single lookup: the large ring is searched only when the page ring
    // had no match. A sweep goes through both.
    for (int kind : {int(fsmBufPage), int(fsmBufLarge)}) {
        forEachCached(kind, [&](fsmBC *b) {
            if (!all && !holds(b, db, oc, page)) return true;
            found = true;
            fsmDebugDumpPage(out, b, b->pgp, level);
            return all;
        });
        if (found && !all) break;
    }
    if (!found && !all)
        fprintf(out, "can't find page specified (db %u, oc %u, page %u)\n", unsigned(db),
                unsigned(oc), unsigned(page));
    fflush(out);
}

void fsmShowFileDescs(void) {
    fsmFileDescItr *itr = nullptr;
    if (fsmInitFileDescItr(&itr) != fsmOK) return;
    for (fsmFileDesc *fd; (fd = fsmNextFileDesc(&itr)) != nullptr;) {
        printf("File: dbId = %d, pMode = %d, lMode = %d, numReplicas = %d\n", int(fd->dbId),
               int(fd->openMode), int(fd->accessMode), int(fd->numReplicas));
        // The walk follows the linked list to its end; numReplicas is only printed and does not
        // bound it.
        for (const fsmFileReplDesc *r = fd->replicas; r != nullptr; r = r->next)
            printf("\tfd = %d, sysName = %s, fName = %s\n", r->nmFd, r->sysName, r->fName);
    }
}

}  // extern "C"
