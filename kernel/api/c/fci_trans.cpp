// Transactions through the C interface and the object-conversion switch.
#include "api/c/fci_trans.h"

#include "api/c/fci_start.h"
#include "objects/fom_obj.h"
#include "objects/fom_tran.h"

namespace {

// The index mode every interface transaction begins with.
constexpr int kIndexMode = 1;

// The context is stored before the pointer check, so the assertion is raised under the public
// function's name, although its line number is the one in this helper.
int begin(const char *context, int *transaction, int mrowType) {
    fciSetContext(context);
    if (transaction == nullptr) return fciAssertPointer("transaction", __LINE__, "fciTrans");
    return fomBeginTran(transaction, mrowType, kIndexMode) != fomFailure ? 1 : 0;
}

// hold is 0 for a plain commit, 1 to keep the locks and 2 to keep them downgraded to read. The
// identifier is passed by value.
int commit(const char *context, int *transaction, uint8_t hold) {
    fciSetContext(context);
    if (transaction == nullptr) return fciAssertPointer("transaction", __LINE__, "fciTrans");
    return fomCommitTran(static_cast<uint32_t>(*transaction), hold) != fomFailure ? 1 : 0;
}

}  // namespace

extern "C" {

int fciStartTrans(int *transaction) { return begin("fciStartTrans()", transaction, fomMrowNone); }

int fciStartTransMROW(int *transaction) {
    return begin("fciStartTransMROW()", transaction, fomMrowType);
}

int fciStartTransOption(int *transaction, int mode, unsigned lockWait) {
    // A null transaction leaves the lock wait alone, since begin will refuse it. Without the test
    // for fciKeepLockWait, its unsigned value 4294954543 would exceed 14400 and set a wait without
    // limit. The wait is set before begin because fciSetLockWait stores its own context text,
    // which begin then replaces. A new wait stays in force even if the transaction cannot begin.
    if (transaction != nullptr && lockWait != static_cast<unsigned>(fciKeepLockWait))
        fciSetLockWait(lockWait);
    return begin("fciStartTransOption()", transaction, mode);
}

int fciAbortTrans(int *transaction) {
    fciSetContext("fciAbortTrans()");
    if (transaction == nullptr) return fciAssertPointer("transaction", __LINE__, "fciTrans");
    return fomAbortTran(static_cast<uint32_t>(*transaction)) != fomFailure ? 1 : 0;
}

int fciCommitTrans(int *transaction) { return commit("fciCommitTrans()", transaction, 0); }

int fciCommitHoldTrans(int *transaction) { return commit("fciCommitHoldTrans()", transaction, 1); }

int fciCommitDowngradeTrans(int *transaction, int downgrade) {
    // Any downgrade value other than 1 acts exactly as fciCommitHoldTrans.
    return commit("fciCommitHoldTrans()", transaction, downgrade == 1 ? 2 : 1);
}

int fciDisableObjectConversion(void) {
    fciSetContext("fciDisableObjectConversion ()");
    return fomDisableObjectConversion() != fomFailure ? 1 : 0;
}

}  // extern "C"
