// The commit's use of the container close (see commit_double.h).
#include "commit_double.h"

#include <vector>

#include "storage/fsm.h"
#include "storage/fsm_cache.h"
#include "storage/fsm_cont.h"
#include "storage/fsm_ctrl.h"
#include "storage/fsm_filedesc.h"
#include "storage/fsm_oc.h"
#include "storage/fsm_ocset.h"
#include "storage/fsm_shadow.h"
#include "transactions/fsm_tran.h"

namespace fvdouble {

// Drives the session's commit as a fixed sequence in which each step must succeed before the next.
// Closing the containers gathers system pages on the session's list, which is then written and
// synced; the transaction's records are released only after the sync. A failure leaves curTran set
// and containers already closed stay closed.
fsmResult commitStorage(uint32_t fdTimestamp) {
    fsmSessionData *ws = fsmGetWS();
    auto failed = [ws]() {
        fsmFreeSysPages(&ws->sysPageList);
        fsmErr(900201, fsmMsgCommitFailed);
        ws->abortFlag = fsmMustAbort;
        return fsmFailure;
    };
    if (fsmWriteAllDirtyPages(fsmCloseCache) != fsmOK) return failed();
    ws->sysPageList = fsmListEnd;
    const int kind = ws->cacheBuffers ? fsmCloseCache : fsmCloseFree;
    // Collected before closing, since a close may change the chain that fsmGetNextOpenOc walks.
    std::vector<xfsmOc *> open;
    for (xfsmOc *p = fsmGetNextOpenOc(nullptr); p != nullptr; p = fsmGetNextOpenOc(p))
        open.push_back(p);
    for (xfsmOc *p : open) {
        const uint32_t oc = p->ocDisk.ocNum;
        // With cached buffers, a container whose version is 0 needs permission to be open:
        // container 1 fails the commit unless allowOpenCatalogs is set.
        if (ws->cacheBuffers && !p->ocDisk.version) {
            const bool catalog = oc == 1 || oc == fsmCatalogOcNum;
            if (!(catalog ? ws->allowOpenCatalogs : ws->allowOpenIndices)) {
                fsmErr(900202, fsmMsgOcLeftOpen, int(p->ocDisk.logicalDbId), int(oc));
                return failed();
            }
        }
        const uint32_t ts = fdTimestamp != 0 ? fdTimestamp : fsmFDHiTimestamp(p);
        if (fsmCloseOc(p, kind, ts, &ws->sysPageList, 1, ws) != fsmOK) return failed();
    }
    if (fsmWriteAllOcSysPgs(&ws->sysPageList) != fsmOK) return failed();
    if (fsmSyncFiles(0) != fsmOK) return failed();
    if (tfsmTr *tr = ws->curTran) {
        // The loop relies on fsmDeleteSP moving the list head forward.
        for (tfsmSP **list : {&tr->shadowPages, &tr->deletedPages})
            while (*list) fsmDeleteSP(*list, list);
        fsmFreeOcLists(tr);
    }
    ws->curTran = nullptr;
    return fsmOK;
}

}  // namespace fvdouble
