/*
 * fls_autorec: automatic recovery of federated databases.
 *
 * Before the server admits the first transaction of a federated database
 * through a partition (a begin or a registration), it recovers that pair
 * once: it runs the outside recovery program "fvlsrec" ("lsrecover", the
 * boot file's host and path, the partition in decimal), whose output is
 * appended to the recovery log "fvlsrec.log" in the spool directory, waits
 * for it, and then re-acquires through the journal manager
 * (fjmServerReclaimLocks) the locks of the transactions whose journals
 * remain: each such transaction is begun again with its own id, takes
 * flmIX on its partition and flmX on every database and container its
 * journal names (a journal of a transaction run without locks names no
 * transaction of a lock server and is passed over). A process that then
 * recovers such a transaction takes it over under its id, and its end
 * ends it here. The pair then enters the recovered list (at most 1024
 * pairs; a further one switches automatic recovery off for good).
 *
 * The boot file is the client's word: before anything runs, the name must
 * be an existing boot file whose federation number is the one the request
 * names (a refusal is logged and answers as a failed recovery). Only a
 * client of this host names it (rcAdmitRecovery): a begin or registration
 * from this host registers the boot file it names as served here; one
 * from another host recovers only with the boot file registered for its
 * federation, never with a name it gives, and without one is refused. The
 * program is executed directly, never through a shell: a candidate on the
 * search path that is not a program is passed over.
 *
 * The recovery runs inside the begin that asked for it, under the server
 * mutex, in a temporary session of its own in no-lock mode (the reclaim
 * calls this server directly and must not ask it over a connection). The
 * recovery program is found as the stand-alone server's own directory plus
 * "fvlsrec", or, when the server has no program name (the plug-in),
 * beside the plug-in's library (in the installed layout's bin/ next to its
 * lib/, or in the build tree's tools/ next to its lockserver/) and then
 * through the search path. The server waits for its own child only, never
 * for the host application's other children. The log is created under the
 * process umask and only ever appended to, so that it keeps the record of
 * every recovery across server starts; only the boot files among the
 * stand-alone server's start arguments start it anew. A program that
 * cannot be started is an error, in the log and in the server's error
 * output, and fails the recovery; a program that ran and failed is only
 * logged (its own output says so), since the reclaim then holds what its
 * remaining journals name. The reclaim decides whether the pair counts as
 * recovered: one that cannot read a journal fails, and a failed reclaim
 * leaves the pair out of the list (logged), so the next begin tries again.
 *
 * Locking: the caller holds the server mutex across every call; the
 * reclaim's callbacks reach the server being recovered through one
 * process-wide pointer, set only for the duration of a reclaim.
 */
#ifndef FV_LOCKSERVER_FLS_AUTOREC_H
#define FV_LOCKSERVER_FLS_AUTOREC_H

#include <stdint.h>

#include "lockserver/fls_server.h"

extern "C" {

enum {
    flsRecoveredMax = 1024, /* pairs in the recovered list */
    flsRecoveryPathSize = 1024
};

extern const char flsRecoveryProgram[];   /* "fvlsrec" */
extern const char flsRecoveryOperation[]; /* "lsrecover" */
extern const char flsRecoveryLogName[];   /* "fvlsrec.log" */

typedef struct flsRecoveredPair {
    uint16_t fdId;
    uint16_t partition;
} flsRecoveredPair;

/* A boot file a request of this host named, by federation. */
typedef struct flsServedBootFile {
    uint32_t fdId;
    char name[flsRecoveryPathSize];
} flsServedBootFile;

typedef struct flsAutoRec {
    flsServer *server;
    flsRecoveredPair *recovered; /* made at the first entry */
    uint32_t recoveredCount;
    flsServedBootFile *served; /* made at the first entry; flsRecoveredMax of them */
    uint32_t servedCount;
    char program[flsRecoveryPathSize];
    /* The directory of the code's own file (the plug-in's library), where
     * the program is looked for before the search path; empty beside a
     * server program. */
    char besideDirectory[flsRecoveryPathSize];
    char logPath[flsRecoveryPathSize];
    /* The reclaim's prepared lock request: the transaction of the last
     * reclaim_trans and its federation. */
    flmProtLockArg reclaimLockArg;
    flmReqEntry reclaimLockEntry;
} flsAutoRec;

/* The recovery state of server: its log in spoolDirectory (null:
 * "/usr/spool/ferv/"), left as it is, and the program found beside
 * programName (null: beside the code's own file, then through the search
 * path). Installs the server's
 * recovery hooks. Null when memory runs out. The log keeps the record of
 * earlier recoveries: only the stand-alone server's start arguments start
 * it anew (unixInitRecoveryLog). */
flsAutoRec *flsAutoRecCreate(flsServer *server, const char *spoolDirectory,
                             const char *programName);
/* Removes the hooks from the server and frees the state. */
void flsAutoRecDestroy(flsAutoRec *rec);

/* 1 when the pair is recovered (now or before), 0 on failure, and 0 with
 * nothing run when fdName is not an existing boot file of federation fdId
 * (any federation when fdId is 0; the ids are then read from it). */
int rcRecoverFD(flsAutoRec *rec, uint32_t fdId, uint32_t partition, const char *fdName);
/* Whether a recovery of federation fdId may run for a request naming
 * fdName, and with which name (*name): a request of this host registers
 * fdName as the boot file served for fdId (a later one replaces it) and
 * recovers with it; one of another host recovers with the name registered
 * for fdId, and without one may not (0). */
int rcAdmitRecovery(flsAutoRec *rec, uint32_t fdId, const char *fdName, int fromThisHost,
                    const char **name);
/* 1 when the pair is in the list or partition is 0. */
int rcIsFDRecovered(const flsAutoRec *rec, uint32_t fdId, uint32_t partition);
/* Adds the pair (nothing for partition 0); a full list switches automatic
 * recovery off. */
void rcMarkFDRecovered(flsAutoRec *rec, uint32_t fdId, uint32_t partition);
/* 1 when the journal manager's reclaim succeeded. */
int rcReclaimLocksForFD(flsAutoRec *rec, uint32_t partition, const char *host, const char *path);
/* Runs the program with operation, host, path and partition, its output
 * appended to the log, and waits for it. The program is executed directly,
 * never through a shell: a name with a '/' as it stands, else the first
 * candidate that is a program, beside the code's own file (its directory's
 * "../bin/" and "../tools/", the installed and the build tree's layouts)
 * and then on the search path. 1 when it ran; 0 with errno set when no
 * candidate could be executed (the child's exec error line is in the log)
 * or no child could be made. */
int UNIX_recover(flsAutoRec *rec, const char *program, const char *operation, const char *host,
                 const char *path, uint32_t partition);
/* Starts a new log naming serverName. */
void unixInitRecoveryLog(flsAutoRec *rec, const char *serverName);
/* The directory of referencePath (up to and including its last character
 * among separators) followed by fileName; fileName alone when referencePath
 * holds none. out holds size bytes. */
void buildFullPath(char *out, size_t size, const char *fileName, const char *referencePath,
                   const char *separators);

}  // extern "C"

#endif
