/*
 * fim_session: the index manager as session component 9: its per-session
 * block, the session switches the other index modules read, the table of
 * index control blocks with opening and closing of descriptors, the
 * statistics and their report, the index checker and the report of pinned
 * index pages.
 *
 * Control blocks: the first ten records are part of the session block and
 * chained at session start; further records come in allocated blocks of
 * ten whose first record carries fimIcbBlockHead. The records in use are
 * the first `icbInUse` of the chain. Opening an index looks for its control
 * block among them (one per index and tree per session, shared by every
 * descriptor of that index) and otherwise takes the next record.
 *
 * Everything is per session except the checker's complaint and object
 * counters, which are process-wide: the checker is a diagnostic for one
 * thread at a time.
 */
#ifndef FV_INDEX_FIM_SESSION_H
#define FV_INDEX_FIM_SESSION_H

#include <stdint.h>
#include <stdio.h>

#include "index/fim_rec.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { fimIcbBlock = 10 };

/* Statistics, in the order fimStatus prints them. */
typedef struct fimStats {
    int32_t insertions;
    int32_t deletions;
    int32_t updates;   /* never incremented */
    int32_t lookups;   /* descents */
    int32_t pagesRead; /* pages reached; a change of one already read is no new read */
    int32_t pagesCreated;
    int32_t pagesDirtied; /* first change of a buffer */
    int32_t pagesDeleted;
} fimStats;

struct fimRegistry;

typedef struct fimSessionData {
    int32_t icbInUse;
    fimICB firstIcbs[fimIcbBlock];
    uint32_t indexMode; /* 1, 2 or 3; 1 at session start */
    uint32_t noJournal; /* counter */
    uint32_t noNextKeyLock;
    uint32_t keepOpen;
    fsmOID treeContainer; /* placement of string holders */
    fimIndexDesc *smCat;  /* the storage manager's catalog descriptor */
    fimIndexDesc *omCat;  /* the object manager's catalog descriptor */
    struct fimRegistry *registry; /* fim_reg.h; created on first use */
    fimStats stats;
    /* The last single-member offset looked up for a key field: the class's
     * type entry, the member id and its offset in memory. */
    const void *memberCacheEntry;
    uint32_t memberCacheId;
    int32_t memberCacheOffset;
    /* Index upkeep (fim_upkeep.h): the dirty page table (created on first
     * use), and the switches of page processing, list processing and of an
     * object-manager open made by the index manager. */
    void *dirtyPages;
    uint8_t pageProcessing;
    uint8_t listProcessing;
    uint8_t inOpen;
} fimSessionData;

/* ---- Process and session ------------------------------------------------------ */

/* Once per process (a second call does nothing): registers component 9. */
void fimProcessInit(void);
void fimSessionInit(void);
void fimSessionTerm(void);
/* The current session's block, or null before fimProcessInit. */
fimSessionData *fimGetWS(void);

int fimGetIndexMode(void);
void fimSetIndexMode(int mode);
/* Keep global index containers open, write no index journal records and
 * take no next-key locks until the end of the transaction, and let the
 * storage manager's commit find index containers open; 2000. */
int fvKeepGlobalIndicesOpen(void);
/* End-of-transaction hook of the storage manager (also at commit-and-hold):
 * clears those switches and the permission they gave. */
void fimEndTrans(void);
/* The object manager's abort: forgets the dirty page table. */
void fimAbortTran(void);

/* ---- Statistics ---------------------------------------------------------------- */

void fimGetStats(fimStats *out);
/* Prints the statistics to standard output. */
void fimStatus(void);

/* ---- Control blocks and descriptors ---------------------------------------------- */

/* Builds a control block's shape; 2000 or 0 after a signalled failure. */
typedef int (*fimShapeBuilder)(fimICB *icb, const void *source);

/* Opens one tree of the index identified by indexId: a descriptor linked
 * to the index's control block (shared; its open count raised), the shape
 * built by `build` from `source` when the control block is new (a failed
 * build signals 2152). Catalogs and identifier trees get their own search
 * key. The descriptor's container record is taken from the session's open
 * containers. 2000 or 0. */
int fimOpenBT(const fsmOID *indexId, int mode, int oidTree, fimShapeBuilder build,
              const void *source, fimIndexDesc **out);
/* Closes a descriptor and its identifier-tree companion; 2000. A null
 * descriptor or one without a control block gives 2000 at once. */
int fimCloseIndex(fimIndexDesc *descriptor);
/* Closes the session's indexes: with all = 0 (commit and abort) control
 * blocks flagged fimIcbKeep survive with their descriptors; with all = 1
 * every one goes. */
void fimCloseIndexes(int all);
/* The control blocks in use, in chain order (i from 0), or null. */
fimICB *fimIcbAt(int i);

/* 1 when the descriptor's index is open (control block, not deleted,
 * shape); else 2153 is signalled and 0 returned. */
int fimCheckOpen(const fimIndexDesc *descriptor);

/* ---- Checker ------------------------------------------------------------------- */

/* Checks an index's pages; prints its report to `out` and reads the
 * every-twentieth-complaint answer from `in` (null: standard output and
 * input). 2000, or 0 (index not open: 2153; root missing). */
int fimCheckIndexTo(fimIndexDesc *descriptor, FILE *out, FILE *in);
int fimCheckIndex(fimIndexDesc *descriptor);
int fimCheckPgHdrs(fimIndexDesc *descriptor);
/* One page's header: 2000 clean, 2002 with complaints, 0 when the next page
 * cannot be read. */
int fimCheckPgHdr(fimIndexDesc *descriptor, fsmBC *page);
int fimCheckPgData(fimIndexDesc *descriptor);
void fimPrintCheckErr(int kind);
/* Prints the pinned index pages of the session's cache. */
void fimCheckIndexPagesTo(FILE *out);
void fimCheckIndexPages(void);

#ifdef __cplusplus
}
#endif

#endif
