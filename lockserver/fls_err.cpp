// The lock server's own messages.
#include "lockserver/fls_err.h"

#include "platform/feh.h"

extern "C" {

const fvError flseCouldNotInit = {3500, "could not initialize."};
// Each failure point has its own number, so the message alone tells which step failed: 3528 and
// 3530 both report fvMalloc, but only the second concerns a waiter record.
const fvError flseDgAddWaiterNoWaiter = {3527, "dgAddWaiter2: HashTidTbl() failed for the waiter."};
const fvError flseDgAddWaiterNoMemory = {3528, "dgAddWaiter2: fvMalloc failed."};
const fvError flseDgAddWaiterNoHolder = {3529, "dgAddWaiter2: HashTidTbl() failed for a holder."};
const fvError flseDgAddWaiterNoMemory2 = {3530,
                                          "dgAddWaiter2: fvMalloc failed for a waiter record."};
const fvError flseDgDelWaiterNoWaiter = {3532, "dgDelWaiter: HashTidTbl() failed."};
const fvError flseDgDelWaiterHosed = {3533, "dgDelWaiter: dependency graph hosed."};
const fvError flseDgDelLockNoHolder = {3534, "dgDelLock: HashTidTbl() failed."};
const fvError flseDgDelLockHosed = {3536, "dgDelLock: dependency graph hosed."};
// The conversions fix the number, order and types of the values a signaller has to supply, so a
// change to this text needs the same change wherever the record is signalled.
const fvError flseRsvOpen = {3551, "fvls: Error in opening %s, errno = %u--%s"};
const fvError flseRsvRead = {3552, "fvls: Error in reading %s, errno = %u--%s"};
const fvError flseRsvDamaged = {
    3553, "fvls: Reservation record %u of %s is damaged (%s) and was skipped."};
const fvError flseRsvKeptAside = {3554, "fvls: The damaged reservation file %s was kept as %s."};
const fvError flseRsvNotKeptAside = {
    3556, "fvls: The damaged reservation file %s could not be kept aside, errno = %u--%s"};
// The number is part of the record and the order of the definitions has no effect, so 3555 can
// stand after 3556.
const fvError flseNoLockTable = {3555, "Lock Server fatal error: cannot allocate lock table."};

const fvError flmeIPLSrunning = {3900, "A lock server is already running."};
const fvError flmeIPLScreateThread = {3901, "Can't start listener thread: %s."};
const fvError flmeIPLSkill = {3902, "Problem killing listener thread: %s"};
const fvError flmeIPLSthrow = {3903, "Lock server thread terminated by exception: %s, errno=%d."};
const fvError flmeIPLSsock = {3904, "In-Process Lock Server: %s"};
const fvError flmeIPLSthreadDied = {3905, "Lock server listener thread died with exit code %d."};
const fvError flmeIPLSsetting = {3906, "Lock server setting %s: \"%s\" is not %s."};
const fvError flmeIPLSnotLocal = {
    3907, "Boot file lock server host \"%s\" does not match current host \"%s\"."};
const fvError flmeIPLSbootfile = {3908, "Failed to read read boot file \"%s\"."};
const fvError flmeIPLSlistener = {3909, "Error in listener thread: %s; exit code = %d."};

// No values for conversions are passed on here, so this suits records with fixed text, such as
// flseDgDelLockHosed. A record such as flseRsvOpen, which needs a path, an errno and its text, has
// to be signalled in another way.
void flsSignal(const fvError *record) { fciSignal(fvErrorLevelSystemError, record, nullptr); }

}  // extern "C"
