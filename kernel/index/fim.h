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
typedef struct xfsmOc xfsmOc;
/* An open index descriptor (fimIndexDesc, index/fim_rec.h), owned here.
 * The descriptor of an index scan is the scan's iterator: its first word
 * is the flags word in which the storage manager's index scan marks the
 * end (fimICBAtEnd). */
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
/* The entry reference of a scan's current entry (fimScanObjRef): the
 * identifier field of the entry, the class type number right after it.
 * fimGetObjOID reads the identifier, fimGetObjType the class. */
const void *fimScanObjRef(const fimDesc *iterator);
fsmOID fimGetObjOID(const void *objectRef, fimDesc *iterator);
uint32_t fimGetObjType(const void *objectRef);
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
/* One step of an index scan (index/fim_scan.h): 2000 an entry is
 * current, 2001 the end of the scan, 0 after a signalled failure. */
int fimSrchNextObj(fimDesc *iterator, int start);
/* Ties a scan's descriptor to the place where the object manager's scan
 * record keeps it: when the descriptor is closed or freed (its index
 * closed, or every index at commit and abort), *holder is set to null. */
void fimAttachScan(fimDesc *iterator, fimDesc **holder);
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
/* Index upkeep before an index scan: brings the indexes of an open
 * container up to date with its updated pages; removes the entries of a
 * container deleted in this transaction from the global indexes. Non-zero
 * on success. */
int fimUpdateIndexesofOC(xfsmOc *container);
int fimDelOcEntries(xfsmOc *deletedContainer);

#ifdef __cplusplus
}
#endif

#endif
