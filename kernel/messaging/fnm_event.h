/*
 * fnm_event: the events monitor's datagrams.
 *
 * A lock server reports what it does (locks, transactions, waits,
 * deadlocks, clients) to a monitoring application as one UDP datagram per
 * event. A datagram has no frame header: the sequence number (u32), the
 * event kind (u32) and the body of that kind, every word big-endian except
 * the timestamps, which travel as the low 32 bits of the sender's time in
 * the sender's own byte order (fnmPutTS). The request that starts the
 * reports and its result are the framed types 156 and 157 (fnm_msg.h).
 *
 * Body layouts after the kind, by kind (ts: timestamp, rid: resource id of
 * six u32, cid: client id of two u32 and a 256-byte inline name):
 *   1 lock                ts; u32; rid; u32; cid; u32
 *   2 unlock              ts; u32; rid; u32
 *   3 begin transaction   ts; u32 x3; inline text (1024); cid; u32
 *   4 end transaction     ts; u32 x4
 *   5 downgrade           ts; u32 x2
 *   6 wait failed         ts; u32; rid; u32; u32
 *   7 wait succeeded      ts; u32; rid; u32; cid; u32
 *   8 deadlock first      ts; u32
 *   9 deadlock            u32 (no timestamp)
 *   11 connect            ts; cid; u32; u32
 *   12 disconnect         ts; u32
 *   13 monitor stopped    ts; u32
 * Kind 10 and kinds above 13 have no body: such a datagram is its eight
 * head bytes, and both sides print a note to standard output.
 *
 * The meaning of the plain words is the lock server's monitor's; this
 * module fixes only their order and width. Datagrams are not acknowledged.
 * Nothing here keeps state.
 */
#ifndef FV_MESSAGING_FNM_EVENT_H
#define FV_MESSAGING_FNM_EVENT_H

#include <netinet/in.h>
#include <stdint.h>
#include <time.h>

#include "messaging/fnm_pack.h"
#include "messaging/fnm_transport.h"

typedef enum fvlsEvmnKind {
    fvlsEvmnLock = 1,
    fvlsEvmnUnlock = 2,
    fvlsEvmnBeginTransaction = 3,
    fvlsEvmnEndTransaction = 4,
    fvlsEvmnDowngrade = 5,
    fvlsEvmnWaitFailed = 6,
    fvlsEvmnWaitSucceeded = 7,
    fvlsEvmnDeadlockFirst = 8,
    fvlsEvmnDeadlock = 9,
    fvlsEvmnConnect = 11,
    fvlsEvmnDisconnect = 12,
    fvlsEvmnLspmStopped = 13
} fvlsEvmnKind;

enum {
    /* Sequence number and kind. */
    fvlsEvmnHeadSize = 8
};

/* Bodies, fields in wire order; timestamps are held as time_t and travel as
 * their low 32 bits. */
typedef struct fvlsLockMessage {
    time_t timestamp;
    uint32_t word1;
    fvlsResourceId resource;
    uint32_t word2;
    fvlsClientId client;
    uint32_t word3;
} fvlsLockMessage;

typedef struct fvlsUnlockMessage {
    time_t timestamp;
    uint32_t word1;
    fvlsResourceId resource;
    uint32_t word2;
} fvlsUnlockMessage;

typedef struct fvlsBeginTransactionMessage {
    time_t timestamp;
    uint32_t words[3];
    char text[fvlsTextSize];
    fvlsClientId client;
    uint32_t word4;
} fvlsBeginTransactionMessage;

typedef struct fvlsEndTransactionMessage {
    time_t timestamp;
    uint32_t words[4];
} fvlsEndTransactionMessage;

typedef struct fvlsDowngradeMessage {
    time_t timestamp;
    uint32_t words[2];
} fvlsDowngradeMessage;

typedef struct fvlsWaitFailedMessage {
    time_t timestamp;
    uint32_t word1;
    fvlsResourceId resource;
    uint32_t word2;
    uint32_t word3;
} fvlsWaitFailedMessage;

typedef struct fvlsWaitSucceededMessage {
    time_t timestamp;
    uint32_t word1;
    fvlsResourceId resource;
    uint32_t word2;
    fvlsClientId client;
    uint32_t word3;
} fvlsWaitSucceededMessage;

typedef struct fvlsDeadlockFirstMessage {
    time_t timestamp;
    uint32_t word;
} fvlsDeadlockFirstMessage;

typedef struct fvlsDeadlockMessage {
    uint32_t word;
} fvlsDeadlockMessage;

typedef struct fvlsConnectMessage {
    time_t timestamp;
    fvlsClientId client;
    uint32_t word1;
    uint32_t word2;
} fvlsConnectMessage;

typedef struct fvlsDisconnectMessage {
    time_t timestamp;
    uint32_t word;
} fvlsDisconnectMessage;

typedef struct fvlsLspmStoppedMessage {
    time_t timestamp;
    uint32_t word;
} fvlsLspmStoppedMessage;

typedef struct fvlsEventsMonitorMessage {
    uint32_t sequence; /* counted from 1 by the sender */
    uint32_t kind;     /* fvlsEvmnKind */
    union {
        fvlsLockMessage lock;
        fvlsUnlockMessage unlock;
        fvlsBeginTransactionMessage beginTransaction;
        fvlsEndTransactionMessage endTransaction;
        fvlsDowngradeMessage downgrade;
        fvlsWaitFailedMessage waitFailed;
        fvlsWaitSucceededMessage waitSucceeded;
        fvlsDeadlockFirstMessage deadlockFirst;
        fvlsDeadlockMessage deadlock;
        fvlsConnectMessage connect;
        fvlsDisconnectMessage disconnect;
        fvlsLspmStoppedMessage lspmStopped;
    } body;
} fvlsEventsMonitorMessage;

/* Appends head and body to buffer (no frame header); 0, or -1 when the
 * buffer overflowed. A kind without a body prints
 * "PackEvmnMsg(): msg type %d is  not coded yet.\n" and appends the head only. */
int PackEvmnMsg(CPackageBuffer &buffer, fvlsEventsMonitorMessage &message);
/* Reads head and body from the read position. A kind without a body prints
 * "UnpackEvmnMsg(): msg type %d is  not coded yet.\n" and reads the head
 * only. 0, or -1 (last error EINVAL) for a datagram shorter than its kind's
 * body. */
int UnpackEvmnMsg(CPackageBufferIn &buffer, fvlsEventsMonitorMessage &message);

/* One datagram with sendto (repeated on EINTR); 0 when every byte went out,
 * -1 when sendto returned 0, -1 or fewer bytes. length <= 0 sends nothing: 0. */
int SendEvmnMsg(int &socket, void *data, int length, sockaddr_in *address, unsigned addressLength);
/* Packs message (without frame header) and sends it as one datagram. */
int fnmSendEvmnMsg(int &socket, fvlsEventsMonitorMessage &message, sockaddr_in *address,
                   unsigned addressLength);

/* One poll (timeoutMs) and one recv of up to size bytes, both repeated on
 * EINTR. 0 when data arrived (its byte count through received, when not
 * null); -1 on time-out (last error 110, nothing reported), on a failing
 * poll or recv (fnmeDizRecvErr) or on an empty datagram or reset
 * (fnmeDizBrokenConnectionErr unless quiet; last error 104). The socket is
 * never disconnected. */
int Receive_Raw_Evmn_Bytes(fnmDizSocket &socket, int quiet, void *buffer, int size, int timeoutMs,
                           int *received = nullptr);
/* One datagram of up to fnmPackageAreaSize bytes into buffer's body, with
 * body length set and read position 0; 0 or -1. */
int Receive_Raw_Evmn_Msg(fnmDizSocket &socket, int quiet, CPackageBufferIn &buffer, int timeoutMs);
/* Receives one datagram (quiet) and unpacks it; -1 when nothing was
 * received, else the unpack's result. For a monitoring application. */
int fnmReceiveAnyEvmnMsg(fnmDizSocket &socket, fvlsEventsMonitorMessage &message, int timeoutMs);

#endif
