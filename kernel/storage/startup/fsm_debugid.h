/*
 * fsm_debugid: the debugging calls by number and by id, for a debugger or
 * a test program: verify or dump a cached page given (database, container,
 * logical page), an open container given (database, container), or all of
 * them when the numbers are 0; and the list of the session's files.
 *
 * The lines that say what passed, what failed and what was not found go
 * to the stream given; the verification's own reports go there too, the
 * trace output being sent to that stream for the call and put back after.
 * Everything belongs to the current session; nothing is locked.
 */
#ifndef FV_STORAGE_FSM_DEBUGID_H
#define FV_STORAGE_FSM_DEBUGID_H

#include <stdint.h>
#include <stdio.h>

#include "storage/base/fsm_err.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Verifies the cached page (page ring) of (db, oc, logical page), or with
 * all three 0 every cached page, printing a PASSED or FAILED line for each
 * (or that the page is not cached). 4000 when every page found passed and
 * one was found, else 0. */
fsmResult fsmDebugVerifyPageByNum(FILE *file, uint32_t db, uint32_t oc, uint32_t page);

/* Verifies the open container (db, oc), or with both 0 every open
 * container, and with withPages its pages too, printing a line for each
 * verdict (or that the container is not open). 4000 when everything found
 * passed and one was found, else 0. */
fsmResult fsmDebugVerifyOcById(FILE *file, uint32_t db, uint32_t oc, int withPages);

/* Dumps the open container (db, oc) at the level, or with both 0 every
 * open container. */
void fsmDebugDumpOcById(FILE *file, uint32_t db, uint32_t oc, int level);

/* Dumps the cached page (page ring, then large ring) of (db, oc, logical
 * page), or with all three 0 every cached page. */
void fsmDebugDumpPageByNum(FILE *file, uint32_t db, uint32_t oc, uint32_t page, int level);

/* Lists the session's file descriptors with their images on standard
 * output. */
void fsmShowFileDescs(void);

#ifdef __cplusplus
}
#endif

#endif
