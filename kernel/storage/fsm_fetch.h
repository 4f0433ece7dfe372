/*
 * fsm_fetch: page fetch and page placement.
 *
 * Every access to a page of a database goes through these operations: a
 * container's logical page is translated through its page map, looked up
 * in the buffer cache, read and converted when not cached, or formatted
 * when new, marked dirty for update, and pinned. Failures are signalled
 * here; the operations return null (or 0).
 */
#ifndef FV_STORAGE_FSM_FETCH_H
#define FV_STORAGE_FSM_FETCH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsmBC fsmBC;
typedef struct fsmFileDesc fsmFileDesc;
typedef struct fsmSessionData fsmSessionData;
typedef struct xfsmOc xfsmOc;

/* Fetch modes; a negative mode is the same without the cache lookup. */
enum { fsmFetchRead = 1, fsmFetchUpdate = 2, fsmFetchNew = 3 };

/* The buffer of a page (a logical page of pOc, or a physical page of no
 * container), pinned once more; null after a signalled failure. */
fsmBC *fsmGetPage(fsmFileDesc *fileDesc, uint32_t pageNumber, uint32_t oc, int mode,
                  xfsmOc *pOc, fsmSessionData *session);

/* Like fsmGetPage, but the first page of a large object comes as a
 * large-object buffer unless kind is 4. */
fsmBC *fsmGetAnyPage(fsmFileDesc *fileDesc, uint32_t pageNumber, int mode, xfsmOc *pOc,
                     int kind, uint32_t oc, fsmSessionData *session);

/* A free logical page of the container (at or above start, above the
 * hash pages when hashPages is not 0) given the physical page, with the
 * may-have-room and small bits for kind 0 and none for kind 128; 0 after
 * a signalled failure. */
uint32_t fsmFindEmptyPage(xfsmOc *pOc, uint32_t hashPages, uint32_t start,
                          uint32_t physicalPage, int kind);

#ifdef __cplusplus
}
#endif

#endif
