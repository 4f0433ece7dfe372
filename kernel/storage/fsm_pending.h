/*
 * fsm_pending: operations of neighbouring storage modules that the file
 * layer (fsm_file.h, fsm_filedesc.h, fsm_io.h) calls and whose modules do
 * not publish them yet: image creation and the
 * write hook of the debugging aids. Each declaration moves
 * to its module's header when that module lands, and this file shrinks to
 * nothing. The headers that took over earlier declarations (file-page
 * fetch, page writer, catalog, controllers) are included for the files
 * that still reach them through this one.
 */
#ifndef FV_STORAGE_FSM_PENDING_H
#define FV_STORAGE_FSM_PENDING_H

#include <stdint.h>

#include "storage/fsm_catalog.h"
#include "storage/fsm_ctrl.h"
#include "storage/fsm_err.h"
#include "storage/fsm_fetch.h"
#include "storage/fsm_large.h"
#include "storage/fsm_ocset.h"
#include "storage/fsm_shadow.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsmBC fsmBC;
typedef struct fsmControlDesc fsmControlDesc;
typedef struct fsmFileDesc fsmFileDesc;
typedef struct fsmFileReplDesc fsmFileReplDesc;
typedef struct xfsmOc xfsmOc;

/* Image administration: a further image of a database; the descriptor or
 * null. */
fsmFileDesc *fsmCreateReplica(fsmFileDesc *fileDesc, const char *sysName, const char *fName,
                              fsmControlDesc *controller, int weight);

/* Debugging aids: counts a write to the images or the journal and stops
 * the process at the chosen one. */
void fsmWriteHook(const char *kind);

#ifdef __cplusplus
}
#endif

#endif
