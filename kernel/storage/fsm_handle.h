/*
 * fsm_handle: the object identifier and the handle of an open object.
 *
 * Both records are shared by the storage manager and the object manager.
 * An identifier names a slot: database, container, logical page and slot,
 * slot 0 being the large object of a large page. A handle designates the
 * slot that holds the body and the address of that body in memory (its copy
 * when the object is copied out of the page).
 */
#ifndef FV_STORAGE_FSM_HANDLE_H
#define FV_STORAGE_FSM_HANDLE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsmBC fsmBC;

typedef struct fsmOID {
    uint16_t db;
    uint16_t oc;
    uint16_t page;
    uint16_t slot;
} fsmOID;

typedef struct fsmHandle {
    uint16_t openCount; /* kept by the object manager, copied along */
    uint16_t slot;      /* slot in the page; 0 for a large object */
    fsmBC *pBc;         /* buffer that holds the page (or the large object) */
    void *pObject;      /* the object's bytes in that buffer, or its copy */
} fsmHandle;

#ifdef __cplusplus
}
#endif

#endif
