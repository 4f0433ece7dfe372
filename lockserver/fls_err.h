/*
 * fls_err: the lock server's own messages (catalog numbers 3500 and up).
 *
 * Request results are the lock protocol's result codes (flm_proto.h); these
 * records report what a request cannot: a server that could not make its
 * tables, an inconsistency found in the waits-for graph, a reservation
 * file that cannot be read or holds damaged records. They are signalled
 * through fciSignal (the graph's at the system-error level) and processing
 * goes on: nothing here ends the host process.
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
extern const fvError flseRsvOpen;              /* 3551, "%s" path, "%u" errno, "%s" text */
extern const fvError flseRsvRead;              /* 3552, likewise */
extern const fvError flseRsvDamaged;           /* 3553, "%u" record, "%s" path, "%s" why */
extern const fvError flseRsvKeptAside;         /* 3554, "%s" path, "%s" where it was kept */
extern const fvError flseRsvNotKeptAside;      /* 3556, "%s" path, "%u" errno, "%s" text */
extern const fvError flseNoLockTable;          /* 3555 */

/* The in-process lock server's start, stop and listener (3900-3909). */
extern const fvError flmeIPLSrunning;      /* 3900 */
extern const fvError flmeIPLScreateThread; /* 3901, "%s" the reason */
extern const fvError flmeIPLSkill;         /* 3902, "%s" the kill's answer */
extern const fvError flmeIPLSthrow;        /* 3903, "%s" text, "%d" errno */
extern const fvError flmeIPLSsock;         /* 3904, "%s" a server report */
extern const fvError flmeIPLSthreadDied;   /* 3905, "%d" the thread's status */
extern const fvError flmeIPLSsetting;      /* 3906, "%s" setting, "%s" value, "%s" what it must be */
extern const fvError flmeIPLSnotLocal;     /* 3907, "%s" boot host, "%s" this host */
extern const fvError flmeIPLSbootfile;     /* 3908, "%s" the boot file */
extern const fvError flmeIPLSlistener;     /* 3909, "%s" text, "%d" status */

/* Signals the record at the system-error level in the current session. */
void flsSignal(const fvError *record);

}  // extern "C"

#endif
