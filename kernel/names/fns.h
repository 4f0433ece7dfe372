/*
 * fns: the name service and boot files.
 *
 * A federated database is named by its boot file, a small text file of
 * "key=value" lines recording the federation's number, its page size, the
 * lock-server host and where the system database file and the journal
 * directory are. This module reads and writes boot files through the
 * file-access layer (so a boot file may live on another host), turns
 * boot-file names into their normalised form "host::path", derives the
 * short name of a federation and reports its status codes as error
 * records. Its one policy is the boot file (kind 1); the policy file
 * "/etc/ferv/fvname.svc" can be written but is never read.
 *
 * Every function answers a status code of fnsStatus. A boot file is never
 * lost by a rewrite: the new text goes to a temporary file in the same
 * directory, is synced, and is renamed over the old one.
 *
 * Component 5 (fnsSessionData) holds the result buffers, the session's
 * override kind and the descriptor of the boot file being read or written.
 */
#ifndef FV_NAMES_FNS_H
#define FV_NAMES_FNS_H

#include <stddef.h>
#include <stdint.h>

#include "fv_error.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Name-service kinds. */
enum { fnsKindDefault = 0, fnsKindBootFile = 1, fnsKindInvalid = 9999 };

/* Status codes; each has an error record (7000 + code, 7026 otherwise). */
typedef enum fnsStatus {
    fnsOk = 0,
    fnsNoFdName = 1,
    fnsBadPrm = 2,
    fnsPolFile = 3,
    fnsNoNs = 4,
    fnsInvNs = 5,
    fnsNsNotFound = 6,
    fnsNoFdInfo = 7,
    fnsFdExist = 8,
    fnsOmErr = 9,
    fnsBadFdInfo = 10,
    fnsCantOpenBootRead = 11,
    fnsCantOpenBootWrite = 12,
    fnsBadAccessMode = 13,
    fnsBadNormFdName = 14
} fnsStatus;

extern const fvError fnse_ok;                /* 7000 */
extern const fvError fnse_nofdname;          /* 7001 */
extern const fvError fnse_badprm;            /* 7002 */
extern const fvError fnse_polfile;           /* 7003 */
extern const fvError fnse_nons;              /* 7004 */
extern const fvError fnse_invns;             /* 7005 */
extern const fvError fnse_nsnotfound;        /* 7006 */
extern const fvError fnse_nofdinfo;          /* 7007 */
extern const fvError fnse_fdexist;           /* 7008 */
extern const fvError fnse_omerr;             /* 7009 */
extern const fvError fnse_badfdinfo;         /* 7010 */
extern const fvError fnse_cantOpenBootRead;  /* 7011 */
extern const fvError fnse_cantOpenBootWrite; /* 7012 */
extern const fvError fnse_badAccessMode;     /* 7013 */
extern const fvError fnse_badNormFdName;     /* 7014 */
extern const fvError fnse_unknown;           /* 7026, "%i" with the code */

/* Maximum characters of each boot-file value (buffers need one more). */
enum {
    fnsNumberMax = 16,      /* fvFDNumber, fvLFDNumber, fvPageSize */
    fnsHostMax = 256,       /* fvLockServerName, fvFDDBHost, fvJNLHost */
    fnsPathMax = 1024,      /* fvFDDBFileName, fvJNLPath */
    fnsKeyMax = 32,         /* longest key accepted by the reader */
    fnsBootTextMax = 21135, /* filtered content of a boot file */
    fnsShortNameSize = 1025,
    fnsNormNameSize = 1283,
    fnsShortNameMax = 30, /* longest short name */
    fnsLfdMissing = 65535 /* partition number when the file has none */
};

/* Component 5. */
typedef struct fnsSessionData {
    char shortName[fnsShortNameSize];
    char normName[fnsNormNameSize];
    int32_t overrideKind;
    int32_t bootFd; /* file-access descriptor while a boot file is open */
} fnsSessionData;

/* ---- Boot-file values ------------------------------------------------------ */

/* Reads a boot file: bootPath, else "FV_FD_BOOT"; a normalised name gives
 * the host when bootHost is null or empty. Text buffers (any may be null)
 * must hold the maximum above plus one; numbers not given or not numeric
 * take 0, 65535 (partition) and 0. kind, when not null, gets the kind. */
int fnsGetLfdInfo(char *lockServerHost, char *fdDbHost, char *fdDbFile, char *jnlHost,
                  char *jnlPath, long *fdNumber, long *lfdNumber, long *pageSize, int *kind,
                  const char *bootHost, const char *bootPath);
int fnsGetFdInfo(char *lockServerHost, char *fdDbHost, char *fdDbFile, char *jnlHost, char *jnlPath,
                 long *fdNumber, long *lfdNumber, long *pageSize, int *kind, const char *bootPath);
/* Writes a boot file with the values given (numbers only when not 0): a
 * temporary file beside it, synced and renamed over it, the rename made
 * durable by a sync of the directory (7012 when any step fails). */
int fnsSetLfdInfo(const char *lockServerHost, const char *fdDbHost, const char *fdDbFile,
                  const char *jnlHost, const char *jnlPath, long fdNumber, long lfdNumber,
                  long pageSize, const char *bootHost, const char *bootPath, int kind);
/* The same for a whole federation: partition number 65535. */
int fnsSetFdInfo(const char *lockServerHost, const char *fdDbHost, const char *fdDbFile,
                 const char *jnlHost, const char *jnlPath, long fdNumber, long pageSize,
                 const char *bootPath);
/* Remove the boot file (a removal that fails is not reported; one that
 * succeeds is made durable by a sync of the directory, 7012 when that
 * fails). */
int fnsDelFdInfo(const char *bootPath);
int fnsDelLfdInfo(const char *bootHost, const char *bootPath, int kind);
/* Sets the override kind; 8 when a boot file already parses at bootPath
 * (and nothing is written), else the status of fnsSetFdInfo. */
int fvNewFd(const char *lockServerHost, const char *fdDbHost, const char *fdDbFile,
            const char *jnlHost, const char *jnlPath, long fdNumber, long pageSize,
            const char *bootPath, int kind);

/* Parses filtered boot-file text (entries separated by 0x01) into the
 * outputs; the status of the parse. Exposed for tests and tools. */
int fnsParseFDInfo(const char *text, char *lockServerHost, char *fdDbHost, char *fdDbFile,
                   char *jnlHost, char *jnlPath, char *fdNumber, char *lfdNumber, char *pageSize);

/* ---- Names --------------------------------------------------------------------- */

/* name when not null or empty, else "FV_FD_BOOT" (null when unset). */
const char *fnsFdName(const char *name);
/* The absolute path of that name (a per-session buffer), or null. */
const char *fnsFullFdName(const char *name);
/* File part without extension, in the session's short-name buffer; null
 * when there is no name, the kind is invalid or the part is unusable. */
const char *fnsShortFdName(const char *name);
/* "host::path" of the file that really holds the boot file, in the
 * session's normalised-name buffer; a name holding "::" is returned as is. */
const char *fnsNormFdName(const char *name);
int fnsIsNormFdName(const char *name);
/* Splits at the first "::"; 1, or 0 when name is not normalised. Outputs
 * (either may be null) must hold fnsHostMax + 1 and fnsPathMax + 1. */
int fnsCrackNormFdName(char *hostOut, char *pathOut, const char *name);
/* host "::" path into buffer when it fits (with its NUL); else null. */
char *fnsBuildNormFdName(const char *host, const char *path, char *buffer, size_t size);

/* ---- Policy -------------------------------------------------------------------- */

int getNamesvcVfy(int kind);
int fnsGetNamesvc(int *kind);
int fnsSetNamesvc(int kind);
int fnsOvrrdNamesvc(int kind);
const char *fnsNamesvcStr(int kind);
int fnsNamesvcVal(const char *text);

/* The policy file written by fnsSetNamesvc; null restores
 * "/etc/ferv/fvname.svc". For tests: set it before other threads use the
 * name service (it is not guarded). */
void fnsSetNamesvcPath(const char *path);
const char *fnsNamesvcPath(void);

/* ---- Fault injection -------------------------------------------------------- */

/* Called before every write and sync of a boot-file rewrite with the byte
 * count (0 for the sync); a nonzero answer fails that call. Null removes
 * the hook. For tests of the no-loss rewrite. */
typedef int (*fnsBootWriteHook)(size_t bytes);
void fnsSetBootWriteHook(fnsBootWriteHook hook);

/* ---- Process and errors ------------------------------------------------------- */

void fnsProcessInit(void);
void fnsSessionInit(void);
/* Signals the record of code (level 1 for 0, else 3); objectId, when not
 * null, points at an 8-byte object identifier sent as the object context. */
int fnsSignalError(int code, const void *objectId);

#ifdef __cplusplus
}
#endif

#endif
