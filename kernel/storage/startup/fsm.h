/*
 * fsm: the storage manager's start-up, settings and status.
 *
 * fsmProcessInit registers component 7 with the session manager and
 * installs the real writers and back ends behind the lower layers' seams;
 * fsmInit starts the session's storage block (fsm_session.h) on first use:
 * it sizes the buffer pool, the hash tables and the tables of the session.
 * The pool grows later but never shrinks; everything is freed when the
 * session ends. The null-page mutex is process-wide.
 *
 * This is the top layer of the storage manager: it may include every
 * storage header, and no storage module includes it.
 */
#ifndef FV_STORAGE_FSM_H
#define FV_STORAGE_FSM_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "platform/fos.h"
#include "storage/cache/fsm_cache.h"
#include "storage/pages/fsm_copy.h"
#include "storage/io/fsm_ctrl.h"
#include "storage/base/fsm_err.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/base/fsm_handle.h"
#include "storage/base/fsm_session.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Start and end ------------------------------------------------------- */

/* Once per process: starts sessions and error handling, makes the null-page
 * mutex and registers component 7. */
void fsmProcessInit(void);
void fsmProcessTerm(void);
void fsmSessionInit(void);
void fsmSessionTerm(void);
/* Per-session start on first use; 4000 or 0. fileTableSize is not used. */
fsmResult fsmInit(int fileTableSize, unsigned initialBuffers, unsigned maximumBuffers, int pageSize,
                  int fdId, const char *fdName);
/* The process-wide null-page mutex. */
fosMutex *fsmNullPageMutex(void);

/* ---- Flags and settings --------------------------------------------------- */

int fsmAllowDownLockservers(void);
int fsmSetAllowDownLockservers(int allow);
fsmEndTransHook fsmRegisterEndTransHook(fsmEndTransHook hook);
void fvSetLargeObjectMemoryLimit(int bytes);
void fsmSetAllowOpenIndicesAtCommit(int allow);
void fsmSetAllowOpenCatalogsAtCommit(int allow);
/* Attach mode: while on, a file may be opened under a database id other
 * than the one in its file record (the file is being attached). */
void fsmSetAttachMode(int on);

/* ---- Status ------------------------------------------------------------------ */

int fsmGetStats(fsmStats *stats);
void fsmStatus(void);
void fsmiStatus(void);

#ifdef __cplusplus
}
#endif

#endif
