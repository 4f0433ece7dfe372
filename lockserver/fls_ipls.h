/*
 * fls_ipls: the in-process lock server plug-in.
 *
 * The kernel opens this library on request and looks up its two entry
 * points by name ("flmStartInternalLS", "flmStopInternalLS"). Start brings
 * the whole lock server up inside the calling process: it refuses when the
 * boot file names another host's lock server (3907) or when a lock server
 * already answers here (3900), makes the service (tables, stored
 * reservations, view table), starts the listener thread that serves other
 * processes over TCP (fls_net.h) and installs flmNewInProcessConn in the
 * lock client's local-connection hook: from then on every connection of
 * this process to the local lock server calls the server directly, under
 * the server mutex. Stop sends the listener a kill request (refused with 28
 * while other processes have active transactions), joins it, puts the
 * previous hook back and frees the service.
 *
 * A waiting in-process request sleeps on its connection's condition
 * variable with the server mutex released; whichever thread decides the
 * request signals it. A limited wait is timed by the waiter itself against
 * the kernel's clock (fosClockSeconds), checking at least once a second.
 * Stopping the server wakes every in-process waiter with 14.
 *
 * Connections made through the hook stay in their sessions' caches after
 * stop; their operations then answer 14 (flmRcCommErr). The plug-in must
 * not be unloaded while a session still holds one.
 *
 * Failures signal the records 3900 to 3909 (fls_err.h) in the caller's
 * session; nothing here ends the host process.
 */
#ifndef FV_LOCKSERVER_FLS_IPLS_H
#define FV_LOCKSERVER_FLS_IPLS_H

#include <pthread.h>

#include "transactions/flm_conn.h"

extern "C" {

/* Called by the listener thread once its session exists, before it opens
 * the port. */
typedef void (*flmIPLSThreadHook)(void);

/* 1 started (or already installed); 0 after an error was signalled. The
 * boot file (null: none) gives the lock-server host, which must be this
 * host, and its port ("host:port"); without one the server listens on the
 * lock-server port ("fvls-13", 6780). */
int flmStartInternalLS(const char *bootFile, flmIPLSThreadHook hook);
/* 1 stopped (or nothing to stop); 0 when transactions of other processes
 * stayed active through every retry (one a second): the server keeps
 * running. With force the last attempt stops it regardless. */
int flmStopInternalLS(int retries, int force);
/* The factory installed in flmLocalConnFunction while the server runs. */
flmConnectionInfo *flmNewInProcessConn(const char *host);
/* The listener's thread id, 0 when none runs. */
pthread_t flmListenerThread(void);

/* The start arguments of the next start, as a stand-alone server gets
 * them (argv[0] the program, whose directory holds "fvlsrec"; then
 * "-FV_TRACE", "-FV_NO_AUTOREC" or boot files to recover at once); argc 0
 * clears them. */
void flmIPLSSetStartArguments(int argc, const char *const *argv);

/* The spool directory of the reservation file and the view file of the
 * next start; null restores "/usr/spool/ferv/". */
void flmIPLSSetSpoolDirectory(const char *directory);

}  // extern "C"

#endif
