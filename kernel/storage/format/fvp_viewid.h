/*
 * fvp: view ids and view arguments of replicated databases.
 *
 * A view names which images of a replicated database are current. Its id
 * orders it against every other view of the same database: the sequence
 * number first (with wrap-around), then the proposing host, then the
 * proposing process. A view argument is an id with the list of partitions
 * and their status. The same helpers serve the kernel, the data server
 * library and the in-process lock server; on the wire the records take the
 * packed form of the message layer.
 *
 * Both records own their heap parts (the id's host copy, the argument's
 * partition array); memory comes from fosMalloc. Copies either succeed or
 * leave the target exactly as it was.
 */
#ifndef FV_STORAGE_FVP_VIEWID_H
#define FV_STORAGE_FVP_VIEWID_H

#include <stdint.h>
#include <stdio.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fvpViewId {
    uint32_t fdId;     /* federated-database id; not part of the order */
    uint32_t dbId;     /* database id; not part of the order */
    char *host;        /* owned copy of the proposing host's name, or null */
    uint32_t pid;      /* proposing process */
    uint32_t sequence; /* one more than that of the view it replaces */
} fvpViewId;

typedef enum fvpAPStatus { fvpAPDown = 0, fvpAPUp = 1 } fvpAPStatus;

typedef enum fvpServerStatus { fvpOutOfSync = 0, fvpSynced = 1 } fvpServerStatus;

/* Which kind of server a view-table request goes to. */
typedef enum fvpServerType { fvpDataServer = 0, fvpLockServer = 1 } fvpServerType;

/* One partition of a view. Four 32-bit words; the enums are held as u32 so
 * that a value received from a peer outside the enum survives intact. */
typedef struct fvpAPDesc {
    uint32_t lfdId;    /* autonomous partition of an image or tie-breaker */
    uint32_t status;   /* fvpAPStatus */
    uint32_t lockSync; /* fvpServerStatus of the partition's lock server */
    uint32_t dizSync;  /* fvpServerStatus of the image's data */
} fvpAPDesc;

typedef struct fvpViewArg {
    fvpViewId id;
    uint32_t numAPs;
    fvpAPDesc *aps; /* owned array of numAPs entries; null when 0 */
} fvpViewArg;

/* Sets every number to 0 and the host to null (frees nothing); returns id. */
fvpViewId *fvpInitId(fvpViewId *id);
/* Frees the host copy, then fvpInitId. */
void fvpDtorId(fvpViewId *id);
/* 1 on success; 0 when the host copy cannot be allocated, to unchanged. */
int fvpCopyId(fvpViewId *to, const fvpViewId *from);
/* 1 when both ids, pid and sequence are 0 and the host is null or empty. */
int fvpIdIsNull(const fvpViewId *id);
/* Negative when a is older than b, 0 when equal, positive when newer:
 * sequence numbers modulo 2^32 (a difference of 1..0x80000000 is newer),
 * then strcmp of the hosts (null as ""), then the signed 32-bit pid
 * difference. The fd and db ids are ignored. */
int fvpViewIdCmp(const fvpViewId *a, const fvpViewId *b);

/* No array, count 0, fvpInitId on the id. */
void fvpInitArg(fvpViewArg *arg);
/* Frees the array and the id's host, then fvpInitArg. */
void fvpDtorArg(fvpViewArg *arg);
/* 1 on success; 0 when memory runs out, to unchanged. */
int fvpCopyArg(fvpViewArg *to, const fvpViewArg *from);

/* The wall clock in whole seconds (through fosClockSeconds). */
time_t fvpCurrentTime(void);

/* "<fd:db,sequence:host:pid>", numbers as signed decimals, "<NULL>" for a
 * null host, "<NULL View Id>" for a null pointer. Returns fprintf's count. */
int fvpFormatViewId(FILE *out, const fvpViewId *id);
/* The block form: "view_id = ...", "num_APs = n" and one line per
 * partition, indented by four blanks per level. Returns the count of the
 * last print. */
int fvpPrintArg(FILE *out, const fvpViewArg *arg, int indent);
/* Texts of the enums; unknown values give "<Unknown fvpAPStatus>" and
 * "<Unknown fvpServerStatus>". */
const char *fvpAPStatusText(uint32_t status);
const char *fvpServerStatusText(uint32_t status);

#ifdef __cplusplus
}
#endif

#endif
