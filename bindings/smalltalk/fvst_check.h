/*
 * fvst_check: what every source of the Smalltalk binding shares and does
 * not export: the binding's three error records, the checks that signal
 * them, making a context current, and the identifier word pairs.
 */
#ifndef FV_BINDINGS_SMALLTALK_FVST_CHECK_H
#define FV_BINDINGS_SMALLTALK_FVST_CHECK_H

#include <stdint.h>

#include "fv.h"
#include "fvst.h"

extern "C" {

/* 16000 "Null pointer", 16001 "fvStatus returned was not fvcSuccess",
 * 16002 "oid is not valid"; signalled at level 3 with no handle. */
extern const fvError nullPtrError;
extern const fvError statusError;
extern const fvError oidError;

/* 1 when pointer is not null; otherwise signals nullPtrError and returns
 * 0. */
int checkNull(const void *pointer);
/* 1 when status is exactly 1; otherwise signals statusError and returns
 * 0. */
int checkStatus(int status);

}  // extern "C"

/* Makes ctx current in the calling thread, shared with any other thread
 * that has it current; the thread's previous session loses one
 * attachment. Every entry with a context calls it first. */
inline void fvstEnter(void *ctx) {
    fvContext::setCurrentShared(static_cast<fvContext *>(ctx));
}

/* The same, and then checkNull(ctx): 0 (16000 signalled in whatever
 * session the thread had) for a null context. */
inline int fvstEnterChecked(void *ctx) {
    if (ctx == nullptr) return checkNull(ctx);
    fvstEnter(ctx);
    return 1;
}

/* The identifier of a word pair (database x 65536 + container, page x
 * 65536 + slot), and back. */
inline fvId fvstIdOf(uint32_t dbOc, uint32_t pageSlot) {
    fvId id;
    id.db = uint16_t(dbOc >> 16);
    id.oc = uint16_t(dbOc & 0xFFFFu);
    id.page = uint16_t(pageSlot >> 16);
    id.slot = uint16_t(pageSlot & 0xFFFFu);
    return id;
}
inline uint32_t fvstDbOcOf(const fvId &id) { return (uint32_t(id.db) << 16) | id.oc; }
inline uint32_t fvstPageSlotOf(const fvId &id) { return (uint32_t(id.page) << 16) | id.slot; }

/* The kernel's handle type of a handle record: the record is one. */
inline fpiHandle<fvObj> *fvstHandleOf(fvstHandle *record) {
    return reinterpret_cast<fpiHandle<fvObj> *>(record);
}

#endif
