/*
 * fls_service: the whole lock service behind one server mutex, and the
 * request table shared by its two doors.
 *
 * A service is the core server (fls_server.h) with what the requests
 * beyond locking need: the reservation table with its file, the table the
 * lock-status replies point into, and whether a client process hosts the
 * server. Requests reach it through two doors, the socket loop (fls_net.h)
 * for other processes and the in-process connection (fls_ipls.h) for the
 * host process; both hand every request that is not a lock request to
 * flsServeRequest, so one table decides what each request type does.
 *
 * Locking: every call runs under the server mutex, held by the door.
 */
#ifndef FV_LOCKSERVER_FLS_SERVICE_H
#define FV_LOCKSERVER_FLS_SERVICE_H

#include <stdint.h>

#include "lockserver/fls_evmn.h"
#include "lockserver/fls_query.h"
#include "lockserver/fls_resync.h"
#include "lockserver/fls_rsv.h"
#include "lockserver/fls_server.h"

extern "C" {

typedef struct flsService {
    flsServer *server;
    flsRsvTable reservations;
    flsLsTbl lsTbl;
    uint8_t inProcess; /* a client process hosts the server */
    uint16_t port;     /* the port it listens on, network order; 0 until known */
} flsService;

/* A service whose reservation file lies in spoolDirectory (null: the
 * default). Null when memory runs out or the directory's name is too long. */
flsService *flsServiceCreate(const char *spoolDirectory, int inProcess);
/* Makes the server's tables and reads the reservation file, locking the
 * stored reservations again: 0, or the failure (13; 19 or 17 after 3551
 * or 3552 was signalled). A service whose start failed is only destroyed. */
uint32_t flsServiceStart(flsService *service);
/* Frees the server with every request; pending destinations are not told. */
void flsServiceDestroy(flsService *service);

/* Serves one request of a type other than the lock requests (79, 81) and
 * the kill (119) from client: the handler's reply goes into reply, the
 * record of the reply type (cleared by the caller), and the reply type is
 * returned; 0 for a type that has no handler (nothing is written). The
 * caller sets the current client before and ticks the clock after. */
uint32_t flsServeRequest(flsService *service, uint32_t type, void *request, void *reply,
                         const flsEvmnClient *client);

}  // extern "C"

#endif
