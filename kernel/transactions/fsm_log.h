/*
 * fsm_log: the journal, as the storage manager uses it.
 *
 * The journal descriptor and the journal array are the journal's records
 * (fsm_logdesc.h, fsm_logrec.h); the storage session holds them by pointer
 * and the journal makes, clears and frees them. The calls below write the
 * journal's records and bracket micro transactions. In a session running
 * without a journal the brackets and records succeed and do nothing. While
 * the session's internal-error latch is closed journal writes return 0.
 */
#ifndef FV_TRANSACTIONS_FSM_LOG_H
#define FV_TRANSACTIONS_FSM_LOG_H

#include <stdint.h>

#include "transactions/fsm_logdesc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsmControlDesc fsmControlDesc;
typedef struct fsmFileDesc fsmFileDesc;
typedef struct fsmRegion fsmRegion;
enum { fsmLogMaxXactDepth = 4 };

typedef struct fsmLogAddRec {
    uint16_t db;
    uint16_t oc;
    uint32_t lPage;
    uint16_t slot;
} fsmLogAddRec;

typedef struct fsmLogDelLargeMapRec {
    uint16_t db;
    uint16_t oc;
    uint32_t pPage;
    uint32_t zero;
    fsmRegion *regions;
    void *map;
} fsmLogDelLargeMapRec;

typedef struct fsmLogDelMapRec {
    uint16_t db;
    uint16_t oc;
    uint32_t pPage;
    uint16_t slot;
    void *map;
} fsmLogDelMapRec;

typedef struct fsmLogLinkRec {
    uint32_t page;
    uint32_t next;
    uint32_t prev;
    uint32_t page2;
} fsmLogLinkRec;

typedef struct fsmLogOcRec {
    uint16_t db;
    uint16_t oc;
    uint16_t physOc;
    uint16_t fileDbId;
    uint32_t flags;
    uint32_t rootPage;
    void *callerData;
    fsmLogReplList *replicas;
} fsmLogOcRec;

int fsmConvertFileDescToLogReplList(fsmFileDesc *fileDesc, fsmLogReplList **list);
int fsmLogAddAll(const fsmLogAddRec *record, int flush);
int fsmLogBegin(fsmLogDesc *journalDesc, fsmControlDesc *controller);
int fsmLogController(uint32_t lfdId, uint32_t tranId, const char *lockHost,
                     const char *journalHost, const char *journalPath, int forUpdate);
int fsmLogCreateDBRepFileList(fsmFileDesc *fileDesc, uint32_t dbId, const char *sysName,
                              const char *fName, fsmControlDesc *controller, int weight);
int fsmLogDelLargeMapAll(const fsmLogDelLargeMapRec *record, int flush);
int fsmLogDelMapAll(const fsmLogDelMapRec *record, int flush);
int fsmLogFPMapAll(const void *page, int flag);
int fsmLogLinkAll(const fsmLogLinkRec *record, int flag);
int fsmLogOcAll(int kind, const fsmLogOcRec *record, int flush);
int fsmLogOcUpdateAll(const void *rootRecord, int flush);
int fsmLogOpenReplController(uint32_t lfdId, int mode);
/* A nested bracket (at most 4 deep) around changes of a file's system
 * pages; the bracket is its level. */
int fsmLogStartXact(fsmFileDesc *fileDesc, int *bracket);
int fsmLogEndXact(int bracket);
int fsmLogAbortXact(int bracket);
int fsmLogUpgradeFilePg(fsmFileDesc *fileDesc, int newVersion, int newRelease,
                        int oldVersion, int oldRelease);

#ifdef __cplusplus
}
#endif

#endif
