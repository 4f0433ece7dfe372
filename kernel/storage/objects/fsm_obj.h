/*
 * fsm_obj: objects and handles, the storage manager's object interface to
 * the object manager.
 *
 * An object lives in a slot of a small page of its container, or, when its
 * 8-aligned length exceeds the page size minus 38 (fsmIsLargeSize,
 * fsm_large.h), as a large object (slot 0 of its own first page). Objects are created near a
 * clustering hint, opened by identifier into a handle, closed, deleted,
 * marked for update and asked about (type byte, size, identifier,
 * validity, type word).
 *
 * A redirected object (fsm_resize.h) keeps its identifier in its home slot
 * (state RED) while its body lives elsewhere (a RED_CHILD slot or a large
 * moved body). Opening the home identifier follows the redirection and
 * gives a handle on the moved body; in update mode the body moves home
 * first when the home page has room. A moved body opened by its own
 * identifier is refused (4648) unless the caller accepts it. The
 * identifier reported for a handle is always the home identifier.
 *
 * Open marks and pins: a created or opened object is marked open (slot
 * OPN, or the large page's open bit) and counted among the session's
 * objects still open; a pin flag of 1 at create or open pins the buffer
 * and must be matched by an unpin flag of 1 at close or delete. A second
 * open of an open object answers 4001 and takes no pin.
 *
 * Failures are signalled through fsmErr and answer 0; a container that is
 * not open in this transaction answers 0 with 4020 in the session's
 * last-status word and no message, so that the object manager can open it
 * and retry. Everything belongs to the current session; nothing is
 * locked here (the container lock is taken by the container-open code when
 * a container is taken for update).
 */
#ifndef FV_STORAGE_FSM_OBJ_H
#define FV_STORAGE_FSM_OBJ_H

#include <stdint.h>

#include "storage/base/fsm_err.h"
#include "storage/base/fsm_handle.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsmBC fsmBC;
typedef struct fsmSessionData fsmSessionData;
typedef struct xfsmOc xfsmOc;

enum {
    /* Open modes. */
    fsmObjRead = 1,
    fsmObjUpdate = 2,
    /* Kinds of fsmBufferLookup. */
    fsmLookupSmall = 0,
    fsmLookupLarge = 128
};

/* The open container (db, oc) of the session when it is open in this
 * transaction; otherwise null with the last-status word set to 4020 (no
 * message). */
xfsmOc *fsmObjFindOc(uint32_t db, uint32_t oc, fsmSessionData *ws);

/* Creates an object of `length` bytes with type byte `type` (kind in bits
 * 6-7), its bytes from `data` or zero-filled, in container nearDbOc (the
 * two-word form, fsm_handle.h) near page and slot nearPageSlot; with
 * `sequential` on a fresh page. The object is created open; `handle`
 * designates it; pin 1 pins its buffer. 4000, or 0 (4320 sequential large
 * object, 4604 no page took it, 4865 index manager failure; 4020 in the
 * last-status word when the container is not open). ws null: the current
 * session's. */
fsmResult fsmCreateVar(uint8_t type, const void *data, int length, fsmHandle *handle,
                       uint32_t nearDbOc, uint32_t nearPageSlot, int sequential, int pin,
                       fsmSessionData *ws);

/* Opens the object oid in mode 1 (read) or 2 (update); a negative mode
 * says the page is known not to be cached. *type receives the type byte.
 * With acceptMoved a moved body may be opened by its own identifier, and
 * *oid is then rewritten to its home identifier. 4000 opened, 4001 already
 * open (no pin taken), 0 after a message (4308, 4309, 4332, 4338, 4500,
 * 4605, 4632, 4638, 4648, 4865) or with last-status 4020. */
fsmResult fsmOpenVar(fsmOID *oid, int mode, fsmHandle *handle, uint8_t *type, int pin,
                     int acceptMoved, fsmSessionData *ws);

/* Opens by identifier through the cache for the object manager: always
 * pins, counts nothing, refuses varrays and named objects (4331). */
fsmResult fsmOpenOid(fsmOID *oid, int mode, fsmHandle *handle);

/* Clears the open mark; unpin 1 releases the pin taken at open. 4000, or 0
 * after 4549 (not open) or a failed check (copied out, no handle). */
fsmResult fsmCloseVar(fsmHandle *handle, int unpin, fsmSessionData *ws);

/* Deletes the object (both halves of a redirected object) and clears the
 * handle. The pin the home page's fetch takes is always released; unpin 1
 * releases the object's own pin. 4000, or 0 (4600, 4632, 4636, 4639, or
 * the slot or large-object deletion's message). */
fsmResult fsmDeleteVar(fsmHandle *handle, int unpin);

/* Marks the handle's page changed without taking the container for
 * update (the index manager's entries must be brought up to date). */
void fsmSetIndexOutdated(fsmHandle *handle);

/* Takes the container for update and marks the page changed; 4000, or 0
 * (last-status 4020 when the container is not open). */
fsmResult fsmSetVarUpdate(fsmHandle *handle);

/* The slot's type byte (slot 0: the large page's); set it; OR bits in. */
uint8_t fsmHanType(const fsmHandle *handle);
void fsmSetHanType(fsmHandle *handle, uint8_t type);
void fsmMaskHanType(fsmHandle *handle, uint8_t bits);

/* The object's length (the slot's length, sign-extended; slot 0: the large
 * object's length word); set it. */
int fsmHanObjSize(const fsmHandle *handle);
void fsmSetHanObjSize(fsmHandle *handle, int size);

/* The handle's object's home identifier: database and container of the
 * buffer's container (the file's database and 0xFFFF without one), the
 * page and slot, replaced by the home page and slot for a moved body.
 * 4000, or 0 after 4632. fsmHanOid gives it by value (all zero after a
 * failure). */
fsmResult fsmHanFillOid(const fsmHandle *handle, fsmOID *oid);
fsmOID fsmHanOid(const fsmHandle *handle, fsmSessionData *ws);

/* The cached buffer of logical page `page` of the container, kind 0
 * (small) or 128 (large); null when not cached. Does not pin. */
fsmBC *fsmBufferLookup(uint32_t page, xfsmOc *pOc, int kind, fsmSessionData *ws);

/* Finds a live object: *oid is rewritten to the moved body when it names a
 * redirected home slot; *out receives the buffer (not pinned). 4000 when
 * the object is valid, else 0 (last-status 4020 when the container is not
 * open). Moved bodies named directly, free slots, varrays' pages that are
 * index or large pages are not valid. */
fsmResult fsmDoGetObj(fsmOID *oid, fsmBC **out);

/* 4000 and the type word (converted from the page's machine type; 0 when
 * the object is open) for a live object that is neither a varray nor a
 * named object; else 0. */
fsmResult fsmIsValid(const fsmOID *oid, uint32_t *typeWord);

/* The object's address and type word: 4000; 4001 when it is open (the
 * type word is not given); 0 when it is not a live object. */
fsmResult fsmGetObjType(const fsmOID *oid, void **address, uint32_t *typeWord);

/* ---- Helpers shared with the large-object, resize, key and iteration code -- */

/* The address of the object in slot `slot` of the buffer's page (slot 0:
 * half a page in), or of its copy when it is copied out. */
void *fsmObjAddress(fsmBC *pBc, int slot);
/* The type word at an object of a page of machine type arch, converted to
 * the local form when arch has another data format. 4000 or 0. */
fsmResult fsmObjTypeWord(const void *object, int arch, uint32_t *typeWord);
/* Lowers a buffer's pin count; one already 0 is reported (4600) and stays
 * 0. When it reaches 0 the highPin goes back to the page start. */
void fsmObjUnpin(fsmBC *pBc);
/* Raises the buffer's highPin to the object's place on the page. */
void fsmObjRaiseHighPin(const fsmHandle *handle);
/* fsmCreateVar, with keyed set while a keyed object is placed on its hash
 * chain (fsm_key.h): the hash page is made when missing, and a full hash
 * page is followed by its chain (new pages linked into it). */
fsmResult fsmObjCreate(uint8_t type, const void *data, int length, fsmHandle *handle,
                       uint32_t nearDbOc, uint32_t nearPageSlot, int sequential, int pin,
                       fsmSessionData *ws, int keyed);

#ifdef __cplusplus
}
#endif

#endif
