/*
 * fsm_key: keyed and named objects on the hash pages of a container, and
 * the search for stored map versions along the root page's chain.
 *
 * A container created with hash pages uses its logical pages 1 to
 * hashPages as a hash table. A keyed object (kind 0x80) or a named object
 * (kind 0xC0) is placed on the hash page of its key's hash, or on an
 * overflow page chained behind it (the page headers' nextPage and prev),
 * and found again by hashing the key and scanning that chain. A named
 * object's key is a 4-byte prefix word followed by the name; the prefix is
 * added to the hash and compared on its own, so the same name under two
 * prefixes never matches.
 *
 * Keys are compared with the bytes at the key offset of each candidate: in
 * the page's stored form (the key converted into the page's machine type
 * when that has another data format), or in memory for an open object. A
 * key is at most fsmKeyBufferSize bytes, for every kind of key: a longer
 * one is refused before anything is created or searched (message 4875,
 * which closes the session's internal-error latch).
 *
 * A lookup that finds nothing, also on a hash page that was never made,
 * answers 0 without a message. Per session; the container lock is taken by
 * the container code when a container is taken for update.
 */
#ifndef FV_STORAGE_FSM_KEY_H
#define FV_STORAGE_FSM_KEY_H

#include <stdint.h>

#include "storage/base/fsm_err.h"
#include "storage/base/fsm_handle.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsmBC fsmBC;
typedef struct fsmSessionData fsmSessionData;

enum {
    fsmKeyBufferSize = 490, /* longest key, every kind */
    fsmNamedKind = 0xC0,    /* kind byte of a named object */
    fsmKeyedKind = 0x80,    /* kind byte of a keyed object */
    fsmNamePrefixSize = 4,
    /* Key data types (the scalar kinds of the data conversion). */
    fsmKeyU16 = 1,
    fsmKeyU32 = 2,
    fsmKeyU64 = 3,
    fsmKeyS16 = 4,
    fsmKeyS32 = 5,
    fsmKeyS64 = 6,
    fsmKeyChars = 11
};

/* Type test of keyed lookups and scans: test(the object's type word or
 * null, open flag, wanted type, the object's type number or 0); a non-zero
 * low byte accepts. */
typedef int (*fsmTypeTest)(const void *typeWord, int open, uint32_t wanted, uint32_t typeNumber);

/* The 32-bit hash of a key of `length` bytes of data type keyType, in
 * wrapping arithmetic over its elements in memory order. An unhashable
 * type sets *error, signals 4310 and gives 0. */
uint32_t fold_key(const void *key, int length, int keyType, int *error);

/* fold_key, except that a named object's key (kind 0xC0) folds the name
 * after the prefix and adds the prefix word. */
uint32_t fsmHashKey(uint8_t kind, const void *key, int length, int keyType, int *error);

/* The hash page of a hash: (hash / hashDivisor) mod hashPages + 1. */
uint32_t fsmHashPage(uint32_t hash, uint32_t hashPages, uint32_t hashDivisor);

/* Creates a keyed or named object (kind) of `length` bytes from `data` (or
 * zero-filled, the key then copied in at keyOffset) on its hash chain in
 * container dbOc (database low, container high half); only the slot half
 * of nearPageSlot is used. The object is created open and pinned. 4000,
 * or 0 (4501 no hash pages, 4310, 4875 key too long; 4020 in the
 * last-status word when the container is not open). */
fsmResult fsmCreateHash(uint8_t kind, const void *data, int length, fsmHandle *handle,
                        uint32_t dbOc, uint32_t nearPageSlot, const void *key, int keyLength,
                        int keyOffset, int keyType);

/* Finds and opens the object of `kind` whose key equals `key` in container
 * (database, container), mode 1 read or 2 update, optionally accepted by
 * `test` for type `wanted`. 4000 opened (pinned), 4001 already open (no
 * pin), 0 not found (no message) or failed. */
fsmResult fsmOpenHash(uint32_t container, uint32_t database, const void *key, int keyLength,
                      fsmHandle *handle, int mode, int keyOffset, int keyType, uint8_t kind,
                      fsmTypeTest test, uint32_t wanted);
/* fsmOpenHash for objects whose layout in memory differs from the stored
 * one: the key is compared at keyOffset in a page's stored bytes and at
 * localKeyOffset in the memory form of an open (copied-out) object. */
fsmResult fsmOpenHashAt(uint32_t container, uint32_t database, const void *key, int keyLength,
                        fsmHandle *handle, int mode, int keyOffset, int localKeyOffset, int keyType,
                        uint8_t kind, fsmTypeTest test, uint32_t wanted);

/* Scans the chain from *buffer (slot *slot on) for the object, comparing
 * the key at keyOffset of stored bytes and at localKeyOffset of an open
 * object's memory form. 4000 with *object, *slot and *buffer (the buffer
 * of the page that holds it; not pinned unless it is the starting one); 0
 * not found or failed. Every overflow page visited counts in the
 * session's hash overflows. */
fsmResult fsmMatchKey(fsmBC **buffer, int *slot, const void *key, int keyLength, int keyOffset,
                      int localKeyOffset, void **object, int keyType, uint8_t kind,
                      fsmTypeTest test, uint32_t wanted, uint32_t container, fsmSessionData *ws);

/* Converts a key of keyLength bytes between machine types as an array of
 * its elements. 4000, or 0 (4363 for a type that is not a key type). */
fsmResult fsmConvKey(const void *source, void *dest, int fromType, int toType, int keyLength,
                     int keyType);

/* The stored map version of the container whose root page is `root`:
 * version vNum, or, with updateTS, the highest version stored before that
 * timestamp (at most one of the two given). 4000 with *slot, *out (pinned
 * unless it is root) and *outVNum; 0 (none found, or 4875 when both are
 * given). */
fsmResult fsmFindBestMap(fsmBC *root, uint32_t vNum, uint32_t updateTS, int *slot, fsmBC **out,
                         uint32_t *outVNum, uint32_t container, fsmSessionData *ws);
fsmResult fsmFindBestVNum(fsmBC *root, uint32_t updateTS, uint32_t *outVNum, uint32_t container,
                          fsmSessionData *ws);

#ifdef __cplusplus
}
#endif

#endif
