/*
 * fsm_map: free-page and extent maps.
 *
 * A container owns a set of file pages (its extent); those that hold
 * nothing are in its free-page map. Allocation takes pages from the free
 * map, growing the container from the file when it is empty; freed pages
 * go back to the container's free map. Failures are signalled here.
 */
#ifndef FV_STORAGE_FSM_MAP_H
#define FV_STORAGE_FSM_MAP_H

#include <stdint.h>

#include "storage/fsm_err.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct xfsmOc xfsmOc;

/* First page of a run of up to n container pages (exactly n when count is
 * null; else *count receives the run's length), or 0 after a signalled
 * failure. */
uint32_t fsmAlloc(xfsmOc *pOc, uint32_t n, uint32_t *count);

/* Returns n pages from page on to the container's free-page map; 4000 or
 * 0. */
fsmResult fsmFreeOcFp(xfsmOc *pOc, uint32_t page, uint32_t n);

#ifdef __cplusplus
}
#endif

#endif
