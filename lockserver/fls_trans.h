/*
 * fls_trans: the lock server's transaction requests.
 *
 * Transaction ids carry a server counter in their high 16 bits and the
 * client's partition id (65535 for 0) in the low 16; ids below 65536 are
 * never transactions (they name the users owning reservations). A begin
 * either allots a new id whose home slot is free and takes that slot, or
 * names an id: a new one is entered as given, a known one is restarted in
 * another partition. Every transaction holds flmIS on its federated
 * database from its begin; a begin refused there leaves no trace.
 *
 * Every function runs under the server mutex; results are written into
 * the reply record, which the caller owns.
 */
#ifndef FV_LOCKSERVER_FLS_TRANS_H
#define FV_LOCKSERVER_FLS_TRANS_H

#include <stdint.h>

#include "lockserver/fls_server.h"
#include "transactions/flm_proto.h"

extern "C" {

/* The words of a begin request (flmProtBeginTransArg). */
enum {
    flsBeginTid = 0,       /* head: 0 allots an id */
    flsBeginPartition = 1, /* head: 0 stands for 65535 */
    flsBeginFdId = 2,      /* head */
    flsBeginUserId = 0,    /* tail */
    flsBeginProcessId = 1, /* tail */
    flsBeginMachine = 2    /* tail */
};

/* The words of an end, downgrade or server-time request (flmProtEndTransArg). */
enum {
    flsEndKind = 1,     /* end kind; setlstime: the time */
    flsEndMode = 2,     /* downgrade: the target mode */
    flsEndPartition = 3 /* 0 stands for 65535 */
};

/* End kinds. */
enum {
    flsEndPlain = 0,   /* no timestamps move */
    flsEndPublish = 1, /* containers held in flmC or flmX are stamped */
    flsEndLatches = 2  /* only the latches are released */
};

/* Begins (or restarts) a transaction. Status 0 with the tid; 37 shutting
 * down; 13 the tables or a partition list could not be had; 30 automatic
 * recovery failed; 8 no id free; 18 a given id below 65536; 36 a restart of
 * another federated database or in a partition already listed; or the
 * refusal of flmIS on the federated database (1 when another transaction
 * holds flmX or flmLastX there), with tid 0. */
void flsbegintrans_7s(flsServer *server, const flmProtBeginTransArg *request,
                      flmProtBeginTransStat *result);
/* A tid not in the table, for the request's partition; nothing is entered.
 * 8 when none is found. */
void flsgettransid_7s(flsServer *server, const flmProtBeginTransArg *request,
                      flmProtBeginTransStat *result);
/* 0; 30 when automatic recovery of the federated database failed. */
void flsregisterfd_7s(flsServer *server, const flmProtBeginTransArg *request,
                      flmProtBeginTransStat *result);
/* Counts the federated database as recovered; always 0. */
void flsnorecoverfd_7s(flsServer *server, const flmProtBeginTransArg *request,
                       flmProtBeginTransStat *result);
/* {flsunlockbytransid_7sr, 0, server clock}. */
void flsendtrans_7s(flsServer *server, const flmProtEndTransArg *request, flmTmStmpInfo *result);
/* 0 when the tid (the record's word) is in the table, else 18. */
void flsprobetrans_7s(flsServer *server, const flmRsrcOwnersArg *request, flmStat *result);
/* Adds a partition to a known transaction of the same federated database:
 * 0; 36 unknown tid, other federated database or partition listed; 13. */
uint32_t restartTrans(flsServer *server, uint32_t tid, uint32_t fdId, uint32_t partition);

}  // extern "C"

#endif
