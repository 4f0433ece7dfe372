/*
 * fls_err: the lock server's own messages (catalog numbers 3500 and up).
 *
 * Request results are the lock protocol's result codes (flm_proto.h); these
 * records report what a request cannot: a server that could not make its
 * tables, and an inconsistency found in the waits-for graph. They are
 * signalled through fciSignal at the system-error level and processing goes
 * on.
 */
#ifndef FV_LOCKSERVER_FLS_ERR_H
#define FV_LOCKSERVER_FLS_ERR_H

#include "fv_error.h"

extern "C" {

extern const fvError flseCouldNotInit;         /* 3500 */
extern const fvError flseDgAddWaiterNoWaiter;  /* 3527 */
extern const fvError flseDgAddWaiterNoMemory;  /* 3528 */
extern const fvError flseDgAddWaiterNoHolder;  /* 3529 */
extern const fvError flseDgAddWaiterNoMemory2; /* 3530 */
extern const fvError flseDgDelWaiterNoWaiter;  /* 3532 */
extern const fvError flseDgDelWaiterHosed;     /* 3533 */
extern const fvError flseDgDelLockNoHolder;    /* 3534 */
extern const fvError flseDgDelLockHosed;       /* 3536 */
extern const fvError flseNoLockTable;          /* 3555 */

/* Signals the record at the system-error level in the current session. */
void flsSignal(const fvError *record);

}  // extern "C"

#endif
