/*
 * fls_resync: resynchronisation and switchover.
 *
 * When an image of a replicated database is brought back into step, the
 * lock server that has been granting locks on the database through one
 * partition (P) hands the transactions and their locks on the database to
 * the lock server of the partition that takes the image over (P2), and
 * drops them. A start names the taking-over server's host and the images
 * ({database, P2}); for each image the taking-over server begins the
 * database's resynchronisation (its own locks on the database through P2
 * are dropped and its begins through P2 recorded), receives every
 * transaction of P that holds a lock on the database (a begin with the
 * same tid through P2, flmIS on the federated database, then its
 * container locks and its exclusive database locks, one entry per
 * reference, in requests of at most 50 entries), and ends the
 * resynchronisation: its transactions whose locks were dropped and that
 * did not begin again are ended with a publishing end through P2. This
 * server then gives back, for every transaction it transferred, the
 * references it transferred.
 *
 * The taking-over server is this one when the host names this machine and
 * the port this server listens on (or none, when this server listens on
 * the lock-server port): its operations are then direct calls, never a
 * connection to itself. Another server is reached through a lock-client
 * TCP connection opened for the start and closed at its end.
 *
 * Every function runs under the server mutex; a remote start holds it for
 * its exchanges with the other server.
 */
#ifndef FV_LOCKSERVER_FLS_RESYNC_H
#define FV_LOCKSERVER_FLS_RESYNC_H

#include <stdint.h>

#include "lockserver/fls_server.h"
#include "transactions/flm_conn.h"
#include "transactions/flm_proto.h"

extern "C" {

/* The words of a resync-db request (flmResyncDBArg). */
enum { flsResyncFdId = 0, flsResyncDbId = 1, flsResyncPartition = 2, flsResyncEnd = 3 };

/* Where the switchover goes: the other server's connection, or this
 * server (connection null). */
typedef struct flsResyncPeer {
    flsServer *server;
    flmConnectionInfo *connection;
} flsResyncPeer;

/* The start (request 129). ownPort: the port this server listens on, in
 * network byte order (0: the lock-server port). The status: 0; 100 no
 * connection to the host; 14 an exchange failed; or the first failure of
 * the other server or of a transfer. */
void flsstartresync_7s(flsServer *server, uint16_t ownPort, const flmStartResyncArg *request,
                       flmStat *result);
/* Request 131: the end flag selects term_resync_db, else init_resync_db. */
void flsresyncdb_7s(flsServer *server, const flmResyncDBArg *request, flmStat *result);
uint32_t init_resync_db(flsServer *server, uint32_t fdId, uint32_t dbId, uint32_t partition);
uint32_t term_resync_db(flsServer *server, uint32_t fdId, uint32_t dbId, uint32_t partition);

/* 1 when host (its text as a start names it, "host" or "host:port") is
 * this server: this machine and its port. */
int flsResyncHostIsSelf(const char *host, uint16_t ownPort);
/* The other server's connection, opened and initialised: 0; 100 no
 * connection; 14 the exchange failed; or the handshake's status. */
uint32_t soBackupConn(const char *host, flmConnectionInfo **connection);
uint32_t soInitResyncDb(const flsResyncPeer *peer, uint32_t fdId, uint32_t partition,
                        const flmReplicaDesc *image);
uint32_t soTermResyncDb(const flsResyncPeer *peer, uint32_t fdId, uint32_t partition,
                        const flmReplicaDesc *image);
uint32_t soXferDbState(const flsResyncPeer *peer, uint32_t fdId, uint32_t partition,
                       const flmReplicaDesc *image);
uint32_t xferTrans(const flsResyncPeer *peer, uint32_t slot, uint32_t partition,
                   uint32_t newPartition);
uint32_t xferLocks(const flsResyncPeer *peer, uint32_t partition, uint32_t dbId, uint32_t slot,
                   uint32_t newPartition);

}  // extern "C"

#endif
