// The lock server's own messages.
#include "lockserver/fls_err.h"

#include "platform/feh.h"

extern "C" {

const fvError flseCouldNotInit = {3500, "could not initialize."};
const fvError flseDgAddWaiterNoWaiter = {3527, "dgAddWaiter2: HashTidTbl() failed for the waiter."};
const fvError flseDgAddWaiterNoMemory = {3528, "dgAddWaiter2: fvMalloc failed."};
const fvError flseDgAddWaiterNoHolder = {3529, "dgAddWaiter2: HashTidTbl() failed for a holder."};
const fvError flseDgAddWaiterNoMemory2 = {3530, "dgAddWaiter2: fvMalloc failed for a waiter record."};
const fvError flseDgDelWaiterNoWaiter = {3532, "dgDelWaiter: HashTidTbl() failed."};
const fvError flseDgDelWaiterHosed = {3533, "dgDelWaiter: dependency graph hosed."};
const fvError flseDgDelLockNoHolder = {3534, "dgDelLock: HashTidTbl() failed."};
const fvError flseDgDelLockHosed = {3536, "dgDelLock: dependency graph hosed."};
const fvError flseNoLockTable = {3555, "Lock Server fatal error: cannot allocate lock table."};

void flsSignal(const fvError *record) { fciSignal(fvErrorLevelSystemError, record, nullptr); }

}  // extern "C"
