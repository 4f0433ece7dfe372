// Index-manager stand-in for index upkeep and the undo of journalled index
// entries: no container has indexes to bring up to date, and every undo is
// recorded and answered as the test steers it.
#include "index/fim.h"

#include "doubles.h"
#include "objects/fom.h"
#include "objects/fom_obj.h"
#include "transactions/fsm_logrec.h"

extern "C" {

int fimProcessDirtyPage(fsmBC *, int) { return fimSuccess; }
int fimProcessList(fcmSession *) { return 1; }

}  // extern "C"

namespace fvdouble {
IndexUndoState &IndexUndo() {
    static IndexUndoState state;
    return state;
}
void resetIndexUndo() { IndexUndo() = IndexUndoState{}; }
}  // namespace fvdouble

extern "C" {
void fimSetRecoveryOn(void) { fvdouble::IndexUndo().recoveryDepth++; }
void fimSetRecoveryOff(void) { fvdouble::IndexUndo().recoveryDepth--; }
int fimUndoIndexOp(const void *record, int reinsert) {
    const auto *r = static_cast<const fsmLogRecIdx *>(record);
    fvdouble::IndexUndo().undone.emplace_back(r->idx, reinsert);
    return fvdouble::IndexUndo().result;
}
}  // extern "C"

namespace fvdouble {
IndexUpdateState &IndexUpdates() {
    static IndexUpdateState state;
    return state;
}
}  // namespace fvdouble

extern "C" int fimUpdateIndexes(const fomHandle *object, int operation) {
    const fsmOID oid = object->kind == fomHandleClosed ? object->oid
                       : object->ocb != nullptr        ? fomOCBOid(object->ocb)
                                                       : fsmOID{};
    fvdouble::IndexUpdates().calls.emplace_back(oid, operation);
    return fvdouble::IndexUpdates().result;
}
