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

#include <stddef.h>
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

/* The handle of an open object. For a redirected object it designates the
 * moved body (its slot, buffer and bytes), while the identifier reported
 * for it (fsmHanFillOid, fsm_obj.h) is the home slot's. In memory only:
 * the natural layout, 24 bytes, the object's address at 16. */
typedef struct fsmHandle {
    uint16_t openCount; /* kept by the object manager, copied along */
    uint16_t slot;      /* slot in the page; 0 for a large object */
    fsmBC *pBc;         /* buffer that holds the page (or the large object) */
    void *pObject;      /* the object's bytes in that buffer, or its copy */
} fsmHandle;

/* An identifier given as two 32-bit words: the database in the low and the
 * container in the high half of the first, the page in the low and the
 * slot in the high half of the second. */
static inline uint32_t fsmOidDbOc(const fsmOID *oid) {
    return (uint32_t)oid->db | ((uint32_t)oid->oc << 16);
}
static inline uint32_t fsmOidPageSlot(const fsmOID *oid) {
    return (uint32_t)oid->page | ((uint32_t)oid->slot << 16);
}
static inline fsmOID fsmOidFromWords(uint32_t dbOc, uint32_t pageSlot) {
    fsmOID oid;
    oid.db = (uint16_t)(dbOc & 0xFFFF);
    oid.oc = (uint16_t)(dbOc >> 16);
    oid.page = (uint16_t)(pageSlot & 0xFFFF);
    oid.slot = (uint16_t)(pageSlot >> 16);
    return oid;
}

#ifdef __cplusplus
}
static_assert(sizeof(fsmOID) == 8, "fsmOID size");
static_assert(sizeof(fsmHandle) == 24, "fsmHandle size");
static_assert(offsetof(fsmHandle, slot) == 2, "fsmHandle.slot");
static_assert(offsetof(fsmHandle, pBc) == 8, "fsmHandle.pBc");
static_assert(offsetof(fsmHandle, pObject) == 16, "fsmHandle.pObject");
#endif

#endif
