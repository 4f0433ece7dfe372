/*
 * fim: the index manager, as far as the storage manager calls it.
 *
 * The storage manager keeps its per-file container catalog in a B-tree of
 * the index manager, scans indexes through it, and asks it to bring a
 * container's indexes up to date before a dirty page of an indexed
 * container is written. Results 2000, 2001 and 2002 are the index
 * manager's status words (success, end, position set).
 */
#ifndef FV_INDEX_FIM_H
#define FV_INDEX_FIM_H

#include <stdint.h>

#include "storage/base/fsm_handle.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fcmSession fcmSession;
typedef struct fsmFileDesc fsmFileDesc;
/* An open index descriptor (fimIndexDesc, index/fim_rec.h) and the
 * iterator of an index scan, owned here. */
typedef struct fimIndexDesc fimDesc;
typedef struct fimICB fimICB;
typedef struct fomHandle fomHandle;

enum { fimSuccess = 2000, fimEnd = 2001, fimPositionSet = 2002 };
/* Bit of an iterator's flags word that the storage manager sets at the
 * end of a scan. */
enum { fimICBAtEnd = 2 };

int fimCreateSMcatIndex(fsmFileDesc *fileDesc, uint16_t container, uint32_t *rootPage);
int fimFindSMcatIndex(fsmFileDesc *fileDesc, uint16_t container, uint32_t rootPage,
                      fimDesc *descriptor);
fsmOID fimGetObjOID(const void *objectRef, fimICB *iterator);
uint32_t fimGetObjType(const void *entry);
uint16_t fimGetUint16(const void *field);
uint32_t fimGetUint32(const void *field);
/* Address of key field `field` (0 or 1) of the descriptor's current entry:
 * the entry found by fimSrchBTree (2000) or reached by a catalog iteration
 * step (2000); read it with fimGetUint16 / fimGetUint32. Null when no entry
 * is current. */
const void *fimEntryField(const fimDesc *descriptor, int field);
int fimNewIObj(fimDesc *descriptor);
int fimDelIObj(fimDesc *descriptor);
/* Opens the session's descriptor of the storage manager's catalog index
 * (the index manager keeps it until the session ends). */
int fimOpenSMcatIndex(fimDesc **descriptor);
/* Allocates the descriptor of the object manager's catalog index, which
 * the object manager keeps for the session. */
int fimOpenOMcatIndex(fimDesc **descriptor);
/* Before a dirty page of an indexed container is written; 2000 or 0. */
int fimProcessDirtyPage(fsmBC *pageBuffer, int flag);
/* 1 at once unless 250 or more index pages are dirty; else the result of
 * processing the dirty list. */
int fimProcessList(fcmSession *session);
int fimSetKeyData(fimDesc *descriptor, int field, int mode, const void *value);
int fimSrchBTree(fimDesc *descriptor, int flag);
int fimSrchNextObj(fimICB *iterator, int start);
int fimStartICatItr(fimDesc *descriptor);
int fimNextICatItr(fimDesc *descriptor);
void fimStatus(void);
/* Recovery mode, a counter: raised and lowered around the index undo. */
void fimSetRecoveryOn(void);
void fimSetRecoveryOff(void);
/* Undoes one journalled index entry (an fsmLogRecIdx, transactions/
 * fsm_logrec.h): reinsert 0 removes the entry, 1 inserts it again;
 * idempotent; skips databases deleted in the transaction
 * (fsmIsDBInDeletedList). 0 on failure. */
int fimUndoIndexOp(const void *record, int reinsert);
void fimUnpinDesc(fimDesc *descriptor);
/* Brings every index that applies to the open object up to date for the
 * operation (2 deleted, 3 created, 4 changed); 2000 or 0. */
enum { fimOpDeleted = 2, fimOpCreated = 3, fimOpChanged = 4 };
int fimUpdateIndexes(const fomHandle *object, int operation);

#ifdef __cplusplus
}
#endif

#endif
