/*
 * fsm_pending: operations of neighbouring storage modules that the file
 * layer (fsm_file.h, fsm_filedesc.h, fsm_io.h) calls and whose modules do
 * not publish them yet: the file-page fetch and write, the page writer,
 * the per-file catalog, image creation, container closing, controller
 * opening and the write hook of the debugging aids. Each declaration moves to its module's header
 * when that module lands, and this file shrinks to nothing.
 */
#ifndef FV_STORAGE_FSM_PENDING_H
#define FV_STORAGE_FSM_PENDING_H

#include <stdint.h>

#include "storage/fsm_err.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsmBC fsmBC;
typedef struct fsmControlDesc fsmControlDesc;
typedef struct fsmFileDesc fsmFileDesc;
typedef struct fsmFileReplDesc fsmFileReplDesc;
typedef struct xfsmOc xfsmOc;

/* Page fetch: the file-page buffer of a file (page 0), pinned; mode 1
 * read, 2 update, 3 create (fresh header, no read); lock not 0 takes the
 * file lock first. Null after a signalled failure. */
fsmBC *fsmGetFilePg(fsmFileDesc *fileDesc, int mode, int lock);
/* Writes a file page (raising the record's write counter); 4000 or 0. */
fsmResult fsmWriteFilePg(fsmBC *pBc, int sync);

/* Page writer: writes a dirty page buffer; 4000 or 0. */
fsmResult fsmWritePage(fsmBC *pBc, int mode, int flag);
/* Large objects: writes a large-object buffer; 4000 or 0. */
fsmResult fsmWriteLarge(fsmBC *pBc);

/* Per-file catalog: creates the catalog of a new file and records its two
 * roots in the file record; iterates the catalog's (container, root page)
 * entries: 4000, 4024 at the end (or when empty), 0 on failure. */
typedef struct fsmCatItr fsmCatItr;
fsmResult fsmCreateCatIndex(fsmFileDesc *fileDesc);
fsmResult fsmItrCat(fsmBC *filePage, fsmCatItr **iterator, uint32_t *physicalOc,
                    uint32_t *rootPage);
fsmResult fsmNextCat(fsmCatItr **iterator, uint32_t *physicalOc, uint32_t *rootPage);
void fsmEndCatItr(fsmCatItr *iterator);

/* Image administration: a further image of a database; the descriptor or
 * null. */
fsmFileDesc *fsmCreateReplica(fsmFileDesc *fileDesc, const char *sysName, const char *fName,
                              fsmControlDesc *controller, int weight);

/* Closing containers: closes an open container; 4000, 4020 (not possible
 * now) or 0. Removing a file's containers from the session's tables and
 * the transaction's lists. */
fsmResult fsmCloseOc(xfsmOc *pOc, int flag);
fsmResult fsmRemoveFileOcs(fsmFileDesc *fileDesc);

/* Partition controllers: open the controller of an image (4000, 4020
 * when the partition is down, or 0), of the tie-breaker, or of every image
 * of a file (obtaining the view of a replicated database); mode 2 for
 * update, else read. */
fsmResult fsmOpenController(fsmFileDesc *fileDesc, fsmFileReplDesc *image, int mode,
                            int negotiate);
fsmResult fsmOpenTieBreakerController(fsmFileDesc *fileDesc, int negotiate);
fsmResult fsmOpenControllers(fsmFileDesc *fileDesc, int mode);

/* Debugging aids: counts a write to the images or the journal and stops
 * the process at the chosen one. */
void fsmWriteHook(const char *kind);

#ifdef __cplusplus
}
#endif

#endif
