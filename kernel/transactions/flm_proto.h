/*
 * flm_proto: the vocabulary of the lock protocol, shared by the lock client
 * and every lock server.
 *
 * Lock modes, resource levels, the request entry, the records of the
 * client interface, the result codes with the error record and level each
 * one is reported with, and the handshake's check word. The wire records
 * (request entry, lock request, status and timestamp replies, ...) are the
 * message catalogue's (messaging/fnm_msg.h): one definition of each, also
 * handed unchanged to an in-process lock server. This header pulls in no
 * connection machinery; flm_conn.h has the connections and flm.h the
 * client's operations.
 *
 * In memory every record has its natural x86-64 layout (pointers are 8
 * bytes); only the wire form is fixed.
 */
#ifndef FV_TRANSACTIONS_FLM_PROTO_H
#define FV_TRANSACTIONS_FLM_PROTO_H

#include <stdint.h>

#include "fv_error.h"
#include "messaging/fnm_msg.h"
#include "storage/base/fsm_handle.h"

extern "C" {

/* ---- Modes and levels --------------------------------------------------------- */

/* Lock modes. A lock server grants and converts them with its mode
 * tables; the client checks only the range. flmS and flmR are the read
 * modes. */
typedef enum flmLockMode {
    flmNL = 0,   /* no lock */
    flmIS = 1,   /* intention share, on the ancestors of flmS and flmR */
    flmIC = 2,   /* intention for flmC, on the ancestors */
    flmS = 3,    /* share; beside one flmC holder */
    flmR = 4,    /* read that also excludes flmIC and flmC */
    flmC = 5,    /* concurrent update: one holder, beside flmS readers */
    flmIX = 6,   /* intention exclusive, on the ancestors of flmX and flmLastX */
    flmX = 7,    /* exclusive */
    flmLastX = 8 /* exclusive at level 0 only; the highest mode of a request */
} flmLockMode;

enum {
    /* Not a lock mode: in an unlock request only, an entry with this mode
     * replaces the version-usage number recorded for the requester's lock
     * by the entry's flag word and releases nothing. */
    flmSetVersionMode = 10,
    /* The highest mode a lock and a reservation may carry. */
    flmMaxLockMode = flmLastX,
    flmMaxReserveMode = flmX
};

/* Resource levels (flmResrc.level). */
typedef enum flmResrcType {
    flmResrcFD = 0, /* the federated database (ids[0]) */
    flmResrcAP = 1, /* an autonomous partition (ids[1]) */
    flmResrcDB = 2, /* a database-level object: ids[1] database, ids[2] container
                       * or system object */
    flmResrcLevel3 = 3,
    flmResrcLevel4 = 4,
    flmMaxResrcType = flmResrcLevel4
} flmResrcType;

/* ---- Limits ------------------------------------------------------------------------ */

enum {
    /* Entries per lock2, unlock2 and probe message. */
    flmBatchSize = 50,
    /* Waits in seconds: 0 do not wait, flmWaitForever no limit, otherwise
     * at most flmMaxWait. */
    flmMaxWait = 14400,
    flmWaitForever = 2147483647,
    /* Lock-server transaction ids: a server counter in the high 16 bits,
     * the partition in the low 16; lock, lock1 and probe need an id above
     * flmMaxUserId (a smaller value names the user owning reservations). */
    flmMaxUserId = 65535,
    /* A partition id of 0 travels as this. */
    flmNoPartition = 65535,
    /* Head word 0 of the listing of a federation's transactions (request
     * 101): its read-only transactions (0, what a server that knows no
     * other answers), or every one of them. */
    flmListReadOnlyTrans = 0,
    flmListEveryTrans = 1,
    /* Text fields of the client's begin and resynchronisation records. */
    flmHostSize = 256,
    flmFdNameSize = 1024,
    /* The machine type a client reports (the local one). */
    flmMachineType = 23
};

/* ---- Handshake ------------------------------------------------------------------- */

enum {
    /* The level the client announces; a server answers any other value
     * with flmRcIncompatible. */
    flmClientLevel = 12,
    /* The protocol level a lock server of this system answers with. */
    flmServerProtocolLevel = 3
};

/* The fixed constant behind the handshake's check word ("lksv"). A peer
 * proves it speaks this protocol by answering its level together with
 * flmInitConnCheckWord(level); the client accepts the level only then. */
#define flmInitConnCheckConstant 0x6C6B7376u

static inline uint32_t flmInitConnCheckWord(uint32_t level) {
    return level ^ flmInitConnCheckConstant;
}

/* ---- Result codes ------------------------------------------------------------------ */

/* The status of every lock-server answer and of every client operation.
 * 16, 20, 23 to 26 and 29 are not produced; 31 to 35 are view-check
 * refusals; 200 to 203 come only from a server's transaction-table probe. */
typedef enum flmStatCode {
    flmRcOK = 0,
    flmRcCannotGrant = 1,
    flmRcInvReqCtrl = 2,
    flmRcInvResrcType = 3,
    flmRcLkTblFull = 4,
    flmRcCannotUnLock = 5,
    flmRcInvRelOp = 6,
    flmRcInvCookie = 7,
    flmRcTidTblFull = 8,
    flmRcInternalInconsistency = 9,
    flmRcRsvTblFull = 10,
    flmRcInvLockMode = 11,
    flmRcInvSrvrHndl = 12,
    flmRcMemAllocErr = 13,
    flmRcCommErr = 14,
    flmRcNotLocked = 15,
    flmRcRsvTblWriteErr = 17,
    flmRcInvTransId = 18,
    flmRcRsvTblOpenErr = 19,
    flmRcIncompatible = 21,
    flmRcDeadlock = 22,
    flmRcNotWaiting = 27,
    flmRcActTrans = 28,
    flmRcFDNotRecovered = 30,
    flmRcViewOlder = 31,     /* the request's view id is older than the server's */
    flmRcViewNewer = 32,     /* newer */
    flmRcViewNotSynced = 33, /* the image is not in step */
    flmRcViewUnknown = 34,   /* the file is unknown to the view table */
    flmRcViewOther = 35,     /* any other answer of the view table */
    flmRcDupTransId = 36,
    flmRcShuttingDown = 37,
    flmRcIPLS = 38,
    flmRcNoMoreSockets = 39,
    flmRcCannotConnSrvr = 100,
    flmRcCannotUpdtReadOnly = 101,
    flmRcWaiting = 199, /* queued; only inside the in-process server */
    flmRcSfnd = 200,
    flmRcSfree = 201,
    flmRcSfull = 202,
    flmRcIntnlHashErr = 203
} flmStatCode;

/* The storage manager's name for success. */
enum { flmStatusOK = flmRcOK };

/* Error records of the lock manager (catalog numbers 3000 to 3099). */
extern const fvError flmeRcOK;                    /* 3000 */
extern const fvError flmeRcCannotGrant;           /* 3001 */
extern const fvError flmeRcInvReqCtrl;            /* 3002 */
extern const fvError flmeRcInvResrcType;          /* 3003 */
extern const fvError flmeRcLkTblFull;             /* 3004 */
extern const fvError flmeRcCannotUnLock;          /* 3005 */
extern const fvError flmeRcInvRelOp;              /* 3006 */
extern const fvError flmeRcInvCookie;             /* 3007 */
extern const fvError flmeRcTidTblFull;            /* 3008 */
extern const fvError flmeRcInternalInconsistency; /* 3009 */
extern const fvError flmeRcRsvTblFull;            /* 3010 */
extern const fvError flmeRcInvLockMode;           /* 3011 */
extern const fvError flmeRcInvSrvrHndl;           /* 3012 */
extern const fvError flmeRcMemAllocErr;           /* 3013 */
extern const fvError flmeRcCommErr;               /* 3014 */
extern const fvError flmeRcNotLocked;             /* 3015 */
extern const fvError flmeRcRsvTblWriteErr;        /* 3017 */
extern const fvError flmeRcInvTransId;            /* 3018 */
extern const fvError flmeRcRsvTblOpenErr;         /* 3019 */
extern const fvError flmeRcCannotUpdtReadOnly;    /* 3021 */
extern const fvError flmeSfnd;                    /* 3022 */
extern const fvError flmeSfree;                   /* 3023 */
extern const fvError flmeSfull;                   /* 3024 */
extern const fvError flmeRcIntnlHashErr;          /* 3025 */
extern const fvError flmeRcUnknown;               /* 3026, "%d": the code */
extern const fvError flmeRcIncompatible;          /* 3027 */
extern const fvError flmeRcDeadlock;              /* 3028 */
extern const fvError flmeRcNotWaiting;            /* 3033 */
extern const fvError flmeRcActTrans;              /* 3034 */
extern const fvError flmeRcFDNotRecovered;        /* 3036 */
extern const fvError flmeRcWaiting;               /* 3037; no code maps to it */
extern const fvError flmeRcDupTransId;            /* 3038 */
extern const fvError flmeRcShuttingDown;          /* 3039 */
extern const fvError flmeRcIPLS;                  /* 3040 */
extern const fvError flmeRcNoMoreSockets;         /* 3041 */
extern const fvError flmeRcCannotConnSrvr;        /* 3099 */

/* The record and level a result code is reported with; flmeRcUnknown at
 * the system-error level for a code without a record of its own. */
const fvError *flmErrorRecord(int code, fvErrorLevel *level);
/* Signals the code's record at its level through fciSignal (flmeRcUnknown
 * with the code as its argument). object, when given, names the object
 * concerned (the storage level names a container as {db, container, 0,
 * 0}): the error handler receives the object handle that the registered
 * maker builds from it, a closed handle holding the identifier; without a
 * maker, or without an object, it receives none. Returns what the handler
 * returns. */
int flmSignalError(int code, const fsmOID *object);

/* Room for the object handle an error hands to the error handler; it lives
 * for the signal only. */
typedef struct flmObjectHandleSpace {
    alignas(8) unsigned char bytes[32];
} flmObjectHandleSpace;
/* Builds in space the object handle of the identified object and returns
 * it (the handle the error handlers understand belongs to a layer above the
 * lock client, which registers its maker). */
typedef const void *(*flmObjectHandleMaker)(const fsmOID *object, flmObjectHandleSpace *space);
/* Registers the maker (null: errors hand no object). Process-wide; written
 * at process start. */
void flmSetObjectHandleMaker(flmObjectHandleMaker maker);
/* The code's text (a catalog's when one supplies it); the "%d" of
 * flmeRcUnknown stays unformatted. */
const char *flmErrorMessage(int code);

/* ---- Records of the client interface -------------------------------------------- */

/* A lock, unlock, reservation or release request: count entries inline. */
typedef struct flmLockArg {
    uint32_t tranId;
    uint32_t wait; /* seconds: 0, up to flmMaxWait, or flmWaitForever */
    uint32_t count;
    flmReqEntry entries[];
} flmLockArg;

/* End of a transaction, downgrade: count transaction ids inline. */
typedef struct flmEndTransArg {
    uint32_t kind;      /* endtrans: 0 end, 1 after a commit, 2 latches only;
                          * downgrade: 1 */
    uint32_t mode;      /* downgrade: flmS, flmR or flmC */
    uint32_t partition; /* endtrans; 0 stands for 65535 */
    uint32_t count;
    uint32_t ids[];
} flmEndTransArg;

/* A count and that many ids (user ids for flmReleaseByUserId). */
typedef struct flmIdList {
    uint32_t count;
    uint32_t ids[];
} flmIdList;

/* The server-clock calls: a time value and the transaction id. */
typedef struct flmLSTimeArg {
    uint32_t time;
    uint32_t tranId;
} flmLSTimeArg;

/* Begin a transaction, register a federated database. */
typedef struct flmBeginTransLFDArg {
    uint32_t tranId; /* 0 for a new one */
    uint32_t lfdId;  /* partition id */
    uint32_t fdId;
    char fdName[flmFdNameSize];
    char lockHost[flmHostSize];
} flmBeginTransLFDArg;
/* The storage manager's name for it. */
typedef flmBeginTransLFDArg flmBeginTransArg;

/* flmBeginTrans: the federation alone (partition 65535). */
typedef struct flmBeginTransFDArg {
    uint32_t fdId;
    char fdName[flmFdNameSize];
    char lockHost[flmHostSize];
} flmBeginTransFDArg;

/* One image to bring up to date: database id, partition id. */
typedef flmResyncPair flmReplicaDesc;

/* Start resynchronising images: count descriptions inline. */
typedef struct flmResyncArg {
    uint32_t fdId;
    uint32_t sourceLfdId;
    char targetHost[flmHostSize]; /* lock host of the images to update */
    uint32_t count;
    flmReplicaDesc replicas[];
} flmResyncArg;

} /* extern "C" */

#endif
