// The binding's transactions (fvst.h): begin and open the federation,
// commit, commit and hold, abort.
#include "api/fpi_hlist.h"
#include "fvst_check.h"
#include "objects/fom_tran.h"

int stglueStartTrans(int32_t *transCell, int transMode, int indexMode, int openMode,
                     const char *bootFilePath, int recover, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(transCell) || !checkNull(bootFilePath)) return 0;
    // A refused begin (2117 before start-up, 2104 inside a transaction)
    // has been signalled and leaves the cell as it was.
    if (fomBeginTran(transCell, transMode, indexMode) != fomSuccess) return 0;
    unsigned number = 0;
    {
        // The federation stays open in the session when the handle goes;
        // a failed open has signalled its own error and leaves the
        // transaction begun, for the caller to abort.
        fpiHandle<fvFDObj> fd;
        fd.open(bootFilePath, fvMode(openMode), (unsigned char)recover, nullptr);
        fpiRef<fvObj> ref;
        ref = fd;
        number = ref.id.db;
    }
    return int(number);
}

int stglueCommitTrans(int32_t *transCell, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(transCell)) return 0;
    // The records still holding open objects become identifier records,
    // as the C++ interface's commit leaves its handles: the open objects
    // end with the transaction. (An abort does so through the object
    // manager's abort notice.)
    fpiSwizzleHList();
    return fciCommitTrans(transCell) == 1 ? 1 : 0;
}

int stglueCommitHoldTrans(int32_t *transCell, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(transCell)) return 0;
    return fciCommitHoldTrans(transCell) == 1 ? 1 : 0;
}

int stglueCommitDowngradeTrans(int32_t *transCell, int downgrade, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(transCell)) return 0;
    return fciCommitDowngradeTrans(transCell, downgrade) == 1 ? 1 : 0;
}

int stglueAbortTrans(int32_t *transCell, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(transCell)) return 0;
    return fciAbortTrans(transCell) == 1 ? 1 : 0;
}

int stglueIsTransActive(void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fomIsTransActive() != 0 ? 1 : 0;
}
