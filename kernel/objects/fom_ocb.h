/*
 * fom_ocb: object control blocks, varray control blocks and the object
 * queries.
 *
 * An activated object is one fomOCB (its shape, open mode and storage
 * handle) and one fomVCB per varray member, the group of the object. The
 * control blocks of the objects and open varrays of a page hang on the page
 * buffer (fsmBC pOCB, a singly linked chain, newest first; pVCB, a doubly
 * linked chain). They come from per-session free lists that are refilled
 * in large blocks and never shrink: control blocks 256 at a time, varray
 * groups of 1 to 10 members in chunks; a group of more than 10 is allocated
 * alone and freed on release. Every block and chunk is on the session's
 * block list and freed at session end.
 *
 * In memory an object's varray members hold fomVCB pointers; the member at
 * ftmDefaultVarrayOffset is varray 0 (the association array), whose owner
 * is the object's fomOCB, so the control block of an active object is
 * found from its bytes in constant time.
 *
 * A fomVCB begins with an fsmHandle, so it is passed to the storage manager
 * as the varray's handle; its first two bytes (the handle's open count)
 * hold the varray number: low byte (number mod 255) + 1, high byte number
 * div 255.
 *
 * Records belong to one session and are used by the thread in which it is
 * current; nothing is locked.
 */
#ifndef FV_OBJECTS_FOM_OCB_H
#define FV_OBJECTS_FOM_OCB_H

#include <stddef.h>
#include <stdint.h>

#include "objects/fom.h"
#include "objects/fom_err.h"
#include "objects/fom_session.h"
#include "storage/base/fsm_handle.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ftmEntry ftmEntry;

enum {
    fomOCBBlockCount = 256,    /* control blocks per allocation */
    fomSmallGroupChunk = 256,  /* groups per chunk for sizes 1 and 2 */
    fomGroupChunkBytes = 1024, /* chunk groups: 1024 / (24 x size), at least 2 */
    fomGroupChunkUnit = 24,
    fomMaxPooledGroup = 10, /* larger groups are allocated alone */
    fomMaxOpenCount = 0xFFFF,
    /* VCB slot: bytes in copy space only, made when an object of an older
     * shape was reshaped in a read transaction (fom_shape.h); never on a
     * page or a buffer's chain */
    fomVarrayInMemory = 0xFFFD,
    fomVarrayNotOpen = 0xFFFE, /* VCB slot: exists, not opened (data: page << 16 | slot) */
    fomVarrayAbsent = 0xFFFF   /* VCB slot: the object has no such varray */
};

/* Open modes; the shape word keeps the mode minus 1 in its low two bits. */
enum { fomOpenRead = 1, fomOpenUpdate = 2, fomShapeModeMask = 3 };

struct fomOCB {
    fomOCB *link;        /* next on the free list or on the buffer's chain */
    uintptr_t shapeWord; /* ftmEntry* | (open mode - 1) */
    fsmHandle handle;    /* open count (this session's opens), slot, buffer, data */
    /* The first 8 bytes of the object's place on its page as they were
     * before the copy's address replaced them (set at activation and at
     * unhold): shutting down an object only read puts them back instead of
     * converting the copy. */
    uint8_t placeBytes[8];
    /* Reshaped to its latest shape in memory only: its slot still holds
     * the older shape, so it is never opened for update. */
    uint8_t reshapedInMemory;
    /* Its open opened its database's catalog container, which it holds
     * until its last close (fom_obj.h, catalog holds). */
    uint8_t holdsCatalog;
};

struct fomVCB {
    fsmHandle handle; /* number bytes, slot, buffer, data */
    fomOCB *owner;    /* the object that holds the varray */
    fomVCB *next;     /* the buffer's chain of open varrays */
    fomVCB *prev;
};

/* ---- Shape word ---------------------------------------------------------------- */

static inline ftmEntry *fomOCBShape(const fomOCB *ocb) {
    return (ftmEntry *)(ocb->shapeWord & ~(uintptr_t)fomShapeModeMask);
}
/* 1 read, 2 update. */
static inline int fomOCBMode(const fomOCB *ocb) {
    return (int)(ocb->shapeWord & fomShapeModeMask) + 1;
}
static inline void fomSetOCBShape(fomOCB *ocb, const ftmEntry *shape, int mode) {
    ocb->shapeWord = (uintptr_t)shape | (uintptr_t)((mode - 1) & fomShapeModeMask);
}

/* ---- Pools ---------------------------------------------------------------------- */

/* A free control block (zeroed), or null after 2700. */
fomOCB *fomNewOCB(fomSessionData *ws);
void fomFreeOCB(fomOCB *ocb, fomSessionData *ws);
/* A group of count varray blocks (zeroed), or null after 2700. */
fomVCB *fomAllocVCBs(uint32_t count, fomSessionData *ws);
/* Fills the free list of groups of size n (1..10); 2000, or 0 after 2700. */
fomResult allocate_chunk(uint32_t n, fomSessionData *ws);
/* Returns the group to the list of its size (the varray count of the
 * owner's shape), or frees it when that is above 10. */
void fomFreeVCBs(fomOCB *ocb, fomVCB *group, fomSessionData *ws);
/* Unlinks the control block from the buffer's chain, frees the group and
 * the control block; 2000, or 0 after 2702 when the chain does not hold
 * it (nothing freed). */
fomResult fomFreeOCBPlus(fomOCB *ocb, fomVCB *group, fsmBC *pBc, fomSessionData *ws);

/* ---- Chains of page buffers ------------------------------------------------------ */

/* Moves the control block from the old buffer's chain to the head of the
 * new one's. */
void fomChangeOCBLinks(fomOCB *ocb, fsmBC *oldBuffer, fsmBC *newBuffer);
/* The control block on the handle's buffer whose identifier equals the
 * handle's, or null. */
fomOCB *fomFindOCB(const fsmHandle *handle);
/* Pushes the varray block at the head of the buffer's chain. */
void fomLinkVCB2(fomVCB *vcb, fsmBC *pBc);
/* Takes it off the chain (the head moves on when it was the head); its
 * links are cleared. */
void fomUnlinkVCB2(fomVCB *vcb, fsmBC *pBc);
/* The new block takes the old one's place in the chain of the old one's
 * buffer (see fom_ocb.cpp); the old block's links are cleared. */
void fomReplaceVCB(fomVCB *oldVcb, fomVCB *newVcb);
/* Copies slot, buffer and data; not the number, owner or links. */
void copyVCB(const fomVCB *source, fomVCB *target);

/* ---- Varray members and numbers ---------------------------------------------------- */

/* The fomVCB held in the object's varray member `index`; null after 2702
 * when the shape has no such member. */
fomVCB *fomVcbN(const fomOCB *ocb, uint32_t index);
uint32_t fomVarVNum(const fomVCB *vcb);
void fomSetVarVNum(fomVCB *vcb, uint32_t number);
/* Counts one more open: the count before, or -1 after 2604 when it is at
 * 0xFFFF (the count stays and the caller's open fails). */
int fomIncObjOpenCount(fomOCB *ocb);

/* ---- Queries ---------------------------------------------------------------------- */

/* Stored size of an open object; 0 for a closed handle or null data. */
int fomGetObjSize(const fomHandle *handle);
/* Type number; for a closed handle the latest shape of the class when the
 * schema has several shapes of any class. 0 on failure. */
uint32_t fomGetObjType(const fomHandle *handle);
/* As fomGetObjType, a stored number as stored. */
uint32_t fomGetObjPhysicalType(const fomHandle *handle);
/* Version status (slot type bits 4-5); see the header's rules. */
fomResult fomGetObjVS(fomHandle *handle, uint8_t *versionStatus);
/* 2000 valid; 2001 an open handle with null data or control block; 0. */
fomResult fomIsValidObj3(const fomHandle *handle);
/* 2000 when fomIsValidObj3 gives 2000, else 0. */
fomResult fomIsValidObj(const fomHandle *handle);
/* The closed handle of the object's container object; 2000, or the
 * storage answer; 0 after 2124 (and the null open handle) for a deleted
 * object. */
fomResult fomGetCObj(const fomHandle *handle, fomHandle *out);
/* 1 when the handle is open and the object's first word is 99. */
int fomVersioned(const fomHandle *handle);
/* The control block of an active object, from its varray 0 member. */
fomOCB *fomObjOCB(const void *object);
/* The identifier of the active object of the session whose memory (its
 * copy, of its class's local size) contains the address; the null
 * identifier when none does. */
fsmOID fomGetEnclosingOidOrNull(const void *address);
/* The control block of the session's active object whose copy begins at
 * address, or null. The address is only compared with the control blocks'
 * own, never read through: it may come from a damaged page. */
fomOCB *fomFindOCBOfCopy(const void *address);

#ifdef __cplusplus
}
static_assert(sizeof(fomVCB) == 48, "fomVCB size");
static_assert(offsetof(fomVCB, handle) == 0, "fomVCB begins with its storage handle");
#endif

#endif
