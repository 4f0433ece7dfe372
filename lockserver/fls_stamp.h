/*
 * fls_stamp: the container-timestamp and server-clock requests.
 *
 * Replies are flmTmStmpInfo records {status, second word, timestamp}.
 * Every function runs under the server mutex.
 */
#ifndef FV_LOCKSERVER_FLS_STAMP_H
#define FV_LOCKSERVER_FLS_STAMP_H

#include "lockserver/fls_server.h"
#include "transactions/flm_proto.h"

extern "C" {

/* {0, 0, timestamp of the resource} after the view check (its code ends
 * the query with timestamp 0); 0 for a resource that is not a container. */
void flsgetocstat_7s(flsServer *server, const flmProtTmStmpArg *request, flmTmStmpInfo *result);
/* Releases the request's entries (flsunlock2_7s): {its status, 0, the
 * timestamp of the first entry read after the release}; 18 for an unknown
 * transaction. */
void flsunlockoc_7s(flsServer *server, const flmProtLockArg *request, flmTmStmpInfo *result);
/* {0, clock, clock}. */
void flsgetlstime_7s(flsServer *server, const flmProtEndTransArg *request, flmTmStmpInfo *result);
/* Moves the clock forward to the value in word 1 (never back): {0, clock,
 * clock}. */
void flssetlstime_7s(flsServer *server, const flmProtEndTransArg *request, flmTmStmpInfo *result);

}  // extern "C"

#endif
