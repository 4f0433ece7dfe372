/*
 * Keyed and named objects on hash chains, and the search for stored map
 * versions along a container's root chain.
 */
#include "storage/fsm_key.h"

#include <string.h>

#include "platform/fvcv.h"
#include "storage/fsm_session.h"
#include "storage/fsm_cache.h"
#include "storage/fsm_fetch.h"
#include "storage/fsm_large.h"
#include "storage/fsm_obj.h"
#include "storage/fsm_oc.h"
#include "storage/fsm_page.h"
#include "storage/fsm_pageconv.h"
#include "storage/fsm_slot.h"

#include "storage/fsm_ocset.h"

namespace {

// Each value is the first argument of one fsmErr call below, so the place that signalled a failure
// can be told from it.
enum {
    locFoldType = 16401,
    locCreateNoHash = 16402,
    locOpenNoHash = 16403,
    locConvType = 16404
};

/* The source location and line of the key-length check. */
constexpr const char *kKeySource = "fsmKey";
// Fixed numbers handed to fsmAssertFailed in place of __LINE__, so they stay the same when code
// above them moves.
constexpr int kKeyLengthLine = 170;
constexpr int kBestMapLine = 416;

inline fsmPG *pageOf(const fsmBC *pBc) {
    return reinterpret_cast<fsmPG *>(pBc->pgp);
}

// An arch outside the table counts as local: no conversion is tried and fvcvDataFormatArray is
// never indexed out of range.
bool localFormat(int arch) {
    return arch < 0 || arch >= fvcvNumMachTypes || fvcvDataFormatArray[arch] == 1;
}

/* Every key must fit the conversion buffer, whatever its kind. */
bool keyLengthOk(int keyLength) {
    // fsmMatchKey converts into a stack array of exactly this size, so the check must come before
    // any conversion there.
    if (keyLength >= 0 && keyLength <= fsmKeyBufferSize) return true;
    fsmAssertFailed(kKeySource, kKeyLengthLine, "keyLength <= sizeof(pgKey)");
    return false;
}

// Goes through memcpy because key bytes may lie at any alignment.
template <typename T> T load(const uint8_t *p) {
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

/* The object's length in bytes: its slot's, or the large object's. */
int objectLength(const fsmBC *b, unsigned ps, int slot) {
    if (slot == 0) return static_cast<int>(fsmLgLength(b->pgp));
    return fsmSlotOf(b->pgp, ps, static_cast<unsigned>(slot))->length;
}

/* Drops a buffer of no container that nothing pins any more. */
void releaseChainPage(fsmBC *b) {
    // Unpin first: the pinCount test must see the count without this caller's pin. A buffer that
    // still has an owner stays cached.
    fsmObjUnpin(b);
    if (b->pinCount == 0 && b->pOc == nullptr && b->pOCB == nullptr && b->pVCB == nullptr)
        fsmInvalidateBuffer(b);
}

}  // namespace

extern "C" {

// Folds the key element by element, modulo 2^32, and ignores a tail shorter than one element. Two
// 16-bit elements 1 and 2 give 1 * 255 + 2 = 257. The result decides on which page an object is
// placed and later sought, so changing a multiplier would make existing objects unfindable.
uint32_t fold_key(const void *key, int length, int keyType, int *error) {
    const uint8_t *k = static_cast<const uint8_t *>(key);
    uint32_t h = 0;
    if (length < 0) length = 0;
    switch (keyType) {
    case fsmKeyU16:
        for (int i = 0; i + 2 <= length; i += 2) h = h * 255u + load<uint16_t>(k + i);
        break;
    case fsmKeyU32:
        for (int i = 0; i + 4 <= length; i += 4) h = h * 127u + load<uint32_t>(k + i);
        break;
    case fsmKeyU64:
    case fsmKeyS64:
        // Steps by 8 bytes but folds only the first four of each element. Keys that differ only in
        // the other four share a hash page and are told apart by the full comparison in
        // fsmMatchKey.
        for (int i = 0; i + 8 <= length; i += 8) h = h * 127u + load<uint32_t>(k + i);
        break;
    case fsmKeyS16:
        // Elements are sign-extended before the addition: 3 followed by -1 gives 3 * 2 - 1 = 5.
        for (int i = 0; i + 2 <= length; i += 2)
            h = h * 2u + static_cast<uint32_t>(static_cast<int32_t>(load<int16_t>(k + i)));
        break;
    case fsmKeyS32:
        for (int i = 0; i + 4 <= length; i += 4) h = h * 2u + load<uint32_t>(k + i);
        break;
    case fsmKeyChars:
        // The cast through int8_t makes bytes from 0x80 up negative whatever the compiler's plain
        // char is: 0xE9 adds -23. "AB" gives 65 * 127 + 66 = 8321.
        for (int i = 0; i < length; i++)
            h = h * 127u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(k[i])));
        break;
    default:
        // The 0 returned here is also a valid hash, so callers must test *error. It is never
        // cleared on success; the caller sets it to 0 beforehand.
        if (error != nullptr) *error = 1;
        fsmErr(locFoldType, fsmMsgKeyType);
        return 0;
    }
    return h;
}

// A named key is a 32-bit prefix followed by the name. The name alone is folded by keyType and the
// prefix is added as a number, so equal names under different prefixes get different hashes.
uint32_t fsmHashKey(uint8_t kind, const void *key, int length, int keyType, int *error) {
    if (kind == fsmNamedKind) {
        const uint8_t *k = static_cast<const uint8_t *>(key);
        // A shorter length means an empty name; the prefix word is read all the same, so its bytes
        // must exist.
        if (length < fsmNamePrefixSize) length = fsmNamePrefixSize;
        return fold_key(k + fsmNamePrefixSize, length - fsmNamePrefixSize, keyType, error) +
               load<uint32_t>(k);
    }
    return fold_key(key, length, keyType, error);
}

// Maps a hash to a logical page in 1..hashPages. Hash 8321 with divisor 10 and 7 pages gives 832 %
// 7 + 1 = 7. hashPages must not be 0, which both callers check first; a zero divisor counts as 1.
uint32_t fsmHashPage(uint32_t hash, uint32_t hashPages, uint32_t hashDivisor) {
    if (hashDivisor == 0) hashDivisor = 1;
    return (hash / hashDivisor) % hashPages + 1;
}

// Converts a key between machine formats. dest receives all keyLength bytes, then the whole
// elements are converted over the copy. source and dest may be the same area but must not partly
// overlap.
fsmResult fsmConvKey(const void *source, void *dest, int fromType, int toType, int keyLength,
                     int keyType) {
    int command, width;
    switch (keyType) {
    case fsmKeyU16: command = fcvConvUInt16; width = 2; break;
    case fsmKeyU32: command = fcvConvUInt32; width = 4; break;
    case fsmKeyU64: command = fcvConvUInt64; width = 8; break;
    case fsmKeyS16: command = fcvConvSInt16; width = 2; break;
    case fsmKeyS32: command = fcvConvSInt32; width = 4; break;
    case fsmKeyS64: command = fcvConvSInt64; width = 8; break;
    case fsmKeyChars: command = fcvConvChar; width = 1; break;
    default: return fsmErr(locConvType, fsmMsgKeyConvType, keyType);
    }
    // Seven bytes of 16-bit elements give count 3: six bytes are converted and the seventh stays
    // as copied.
    const int count = keyLength / width;
    /* A tail shorter than one element is not part of the key's value. */
    if (source != dest) memcpy(dest, source, static_cast<size_t>(keyLength));
    if (count <= 0) return fsmOK;
    // One command covering count adjacent elements, followed by the end marker.
    const fcvConvCmdEntry program[2] = {
        {command, 0, 0, count, width, width},
        {fcvEndCmdList, 0, 0, 0, 0, 0},
    };
    return fsmConvData(fvcvDataConvArray, fromType, toType, program, 1, count * width,
                       count * width, source, dest);
}

// Creates an object on the hash page its key selects, so that fsmOpenHash can find it by the same
// key. With null data the object's key bytes are filled in from key after creation, and the caller
// supplies the rest.
fsmResult fsmCreateHash(uint8_t kind, const void *data, int length, fsmHandle *handle,
                        uint32_t dbOc, uint32_t nearPageSlot, const void *key, int keyLength,
                        int keyOffset, int keyType) {
    fsmSessionData *ws = fsmGetWS();
    ws->lastStatus = 0;
    // The database is the low half and the container the high half: 0x00030002 is database 2,
    // container 3.
    const uint32_t db = dbOc & 0xFFFF, oc = dbOc >> 16;
    xfsmOc *pOc = fsmObjFindOc(db, oc, ws);
    if (pOc == nullptr) return fsmFailure;
    if (pOc->openMode != fsmObjUpdate && fsmUpOc(pOc) != fsmOK) return fsmFailure;
    if (!keyLengthOk(keyLength)) return fsmFailure;
    // The key must lie wholly inside the object: both the hashing of data and the later copy into
    // the new body rely on it.
    if (keyOffset < 0 || keyOffset + keyLength > length) {
        fsmAssertFailed(kKeySource, __LINE__, "keyOffset + keyLength <= objectLength");
        return fsmFailure;
    }

    int error = 0;
    uint32_t hash;
    // When data is given the key is read from the object itself and the key argument is not used.
    if (data != nullptr)
        hash = fsmHashKey(kind, static_cast<const uint8_t *>(data) + keyOffset, keyLength,
                          keyType, &error);
    else
        hash = fold_key(key, keyLength, keyType, &error);
    if (error) return fsmFailure;
    const uint32_t hashPages = pOc->ocDisk.hashPages;
    if (hashPages == 0) return fsmErr(locCreateNoHash, fsmMsgNoHashPages);

    const uint32_t page = fsmHashPage(hash, hashPages, pOc->ocDisk.hashDivisor);
    // The hash page replaces the low half and the caller's high half is kept: 0x00050009 with page
    // 7 becomes 0x00050007.
    const uint32_t near = (nearPageSlot & 0xFFFF0000u) | (page & 0xFFFF);
    const fsmResult r = fsmObjCreate(kind, data, length, handle, dbOc, near, 0, 1, ws, 1);
    // Only a successful create has set handle->pObject, so the copy waits for the result.
    if (r == fsmOK && data == nullptr && key != nullptr)
        memcpy(static_cast<uint8_t *>(handle->pObject) + keyOffset, key,
               static_cast<size_t>(keyLength));
    return r;
}

// Searches the page in *buffer from *slot on, then the pages chained behind it. On success buffer,
// slot and object designate the match; otherwise *object is null and the other two are unchanged.
// A match on a later page comes back without a pin for the caller, who must pin it before doing
// anything that could reuse the buffer. Reaching the end of the chain and a failed read both
// return fsmFailure.
fsmResult fsmMatchKey(fsmBC **buffer, int *slot, const void *key, int keyLength, int keyOffset,
                      int localKeyOffset, void **object, int keyType, uint8_t kind,
                      fsmTypeTest test, uint32_t wanted, uint32_t container,
                      fsmSessionData *ws) {
    ws = fsmSessionOr(ws);
    const unsigned ps = ws->pageSize;
    *object = nullptr;
    if (!keyLengthOk(keyLength)) return fsmFailure;
    const bool named = kind == fsmNamedKind;
    const uint8_t *k = static_cast<const uint8_t *>(key);
    const uint8_t *name = named ? k + fsmNamePrefixSize : k;
    const int nameLength = named ? keyLength - fsmNamePrefixSize : keyLength;
    if (nameLength < 0) return fsmFailure;

    // Hold the key in the current page's format. They are refilled for each foreign page, since
    // pages of one chain may come from different machine types.
    uint8_t pgKey[fsmKeyBufferSize];
    uint8_t pgPrefix[fsmNamePrefixSize] = {0, 0, 0, 0};
    fsmBC *start = *buffer;
    fsmBC *b = start;
    int from = *slot < 1 ? 1 : *slot;

    for (;;) {
        const fsmPG *pg = pageOf(b);
        const bool local = localFormat(pg->arch);
        // Converting the key once per page avoids converting every candidate object.
        if (!local) {
            if (fsmConvKey(name, pgKey, fsmLocalMachType, pg->arch, nameLength, keyType) != fsmOK)
                return fsmFailure;
            if (named &&
                fsmConvKey(k, pgPrefix, fsmLocalMachType, pg->arch, fsmNamePrefixSize,
                           fsmKeyU32) != fsmOK)
                return fsmFailure;
        }

        // Tests run from cheap to costly: kind, length, key bytes, then the prefix of a named
        // object or the type test of others.
        auto matches = [&](int s, uint8_t kindByte, bool open) -> bool {
            if ((kindByte & fsmSlotKindMask) != (kind & fsmSlotKindMask)) return false;
            /* An open object is compared in its memory form. */
            const int at = open ? localKeyOffset : keyOffset;
            const int nameOffset = named ? at + fsmNamePrefixSize : at;
            // Keeps memcmp inside the stored body: a 10-byte key at offset 8 cannot be in a
            // 16-byte object.
            if (!open && objectLength(b, ps, s) < nameOffset + nameLength) return false;
            const uint8_t *obj = static_cast<const uint8_t *>(fsmObjAddress(b, s));
            const bool asPassed = open || local;
            if (memcmp(obj + nameOffset, asPassed ? name : pgKey, static_cast<size_t>(nameLength)))
                return false;
            // Named objects are decided here; the type test is not applied to them.
            if (named)
                return memcmp(obj + at, asPassed ? k : pgPrefix, fsmNamePrefixSize) == 0;
            // A stored object whose type word equals wanted matches without calling test. An open
            // object, whose word is not read here, always goes to test, and only the low byte of
            // the answer counts.
            if (test != nullptr) {
                uint32_t tw = 0;
                if (!open && fsmObjTypeWord(obj, pg->arch, &tw) != fsmOK) return false;
                if (open || tw != wanted) return (test(obj, open ? 1 : 0, wanted, 0) & 0xFF) != 0;
            }
            return true;
        };

        if (pg->flag & fsmPgLarge) {
            // A large page holds one object, reported as slot 0. A search resumed from slot 2 or
            // higher passes over it.
            if (from <= 1 && matches(0, pg->type, (pg->flag & fsmPgOpen) != 0)) {
                if (b->flag != fsmBufLarge) {
                    /* A view of the first page: the whole object comes in. */
                    fsmBC *lb = fsmGetAnyPage(b->file, b->lPage, fsmFetchRead, b->pOc, fsmKindAny,
                                              container, ws);
                    if (lb == nullptr) return fsmFailure;
                    // The view is dropped only if this scan fetched it; the starting page belongs
                    // to the caller.
                    if (b != start) releaseChainPage(b);
                    if (lb != start) fsmObjUnpin(lb);
                    b = lb;
                }
                *object = fsmObjAddress(b, 0);
                *slot = 0;
                *buffer = b;
                return fsmOK;
            }
        } else if (!(pg->flag & fsmPgIndex)) {
            for (int s = from; s <= pg->highSlot; s++) {
                const fsmSlot *e = fsmSlotOf(b->pgp, ps, static_cast<unsigned>(s));
                const uint8_t state = e->flag & fsmSlotStateMask;
                // Entries in any other state are not candidates.
                if (state != fsmSlotNormal && state != fsmSlotRedChild) continue;
                if (matches(s, e->type, (e->flag & fsmSlotOpen) != 0)) {
                    *object = fsmObjAddress(b, s);
                    *slot = s;
                    *buffer = b;
                    return fsmOK;
                }
            }
        }

        // Index pages offer no candidates, but their link is still followed.
        const uint32_t next = pg->nextPage;
        if (next == 0) return fsmFailure;
        xfsmOc *pOc = b->pOc;
        fsmBC *nb = fsmGetAnyPage(b->file, next, fsmFetchRead, pOc, fsmKindAny, container, ws);
        if (nb == nullptr) return fsmFailure;
        ws->stats.hashOverflows++;
        if (pageOf(nb)->physOcNum == 0) {
            /* Not a live page of the container: the chain ends here. */
            releaseChainPage(nb);
            return fsmFailure;
        }
        /* Pages of the chain stay cached while the scan reads them; only
         * the starting page keeps the caller's pin. */
        fsmObjUnpin(nb);
        b = nb;
        // The caller's starting slot applies to the first page only.
        from = 1;
    }
}

// For objects whose key has the same offset in stored and in memory form.
fsmResult fsmOpenHash(uint32_t container, uint32_t database, const void *key, int keyLength,
                      fsmHandle *handle, int mode, int keyOffset, int keyType, uint8_t kind,
                      fsmTypeTest test, uint32_t wanted) {
    return fsmOpenHashAt(container, database, key, keyLength, handle, mode, keyOffset, keyOffset,
                         keyType, kind, test, wanted);
}

// Finds an object by key and opens it. fsmOK means this call opened it and pinned its buffer for
// the handle. fsmNotFound means it was already open: the handle is filled in, but no pin is added.
// fsmFailure covers a missing object as well as errors.
fsmResult fsmOpenHashAt(uint32_t container, uint32_t database, const void *key, int keyLength,
                        fsmHandle *handle, int mode, int keyOffset, int localKeyOffset,
                        int keyType, uint8_t kind, fsmTypeTest test, uint32_t wanted) {
    fsmSessionData *ws = fsmGetWS();
    ws->lastStatus = 0;
    xfsmOc *pOc = fsmObjFindOc(database, container, ws);
    if (pOc == nullptr) return fsmFailure;
    if (mode == fsmObjUpdate && pOc->openMode != fsmObjUpdate && fsmUpOc(pOc) != fsmOK)
        return fsmFailure;
    if (!keyLengthOk(keyLength)) return fsmFailure;
    int error = 0;
    const uint32_t hash = fsmHashKey(kind, key, keyLength, keyType, &error);
    if (error) return fsmFailure;
    const uint32_t hashPages = pOc->ocDisk.hashPages;
    if (hashPages == 0) return fsmErr(locOpenNoHash, fsmMsgNoHashPages);

    // Cleared before the lookup so that a miss leaves null pointers in the handle.
    handle->pObject = nullptr;
    handle->pBc = nullptr;
    const uint32_t page = fsmHashPage(hash, hashPages, pOc->ocDisk.hashDivisor);
    // An entry carries flag bits above the page number, so 0x40000000 still means no page. The
    // bound on mapSize must be tested before the entry is read.
    const fsmVmap *map = pOc->pvmap;
    ws->stats.keyedLookups++;
    /* A hash page that was never made holds nothing: no message. */
    if (page > map->lPages || page >= map->mapSize || (map->entries[page] & fsmVmapPageMask) == 0)
        return fsmFailure;
    fsmBC *hashBuf =
        fsmGetAnyPage(pOc->fileDesc, page, fsmFetchRead, pOc, fsmKindAny, container, ws);
    if (hashBuf == nullptr) return fsmFailure;

    // The match may move b to a later page of the chain, while hashBuf keeps the fetched page so
    // that its pin is dropped on every way out.
    fsmBC *b = hashBuf;
    int slot = 1;
    void *object = nullptr;
    if (fsmMatchKey(&b, &slot, key, keyLength, keyOffset, localKeyOffset, &object, keyType, kind,
                    test, wanted, container, ws) != fsmOK) {
        fsmObjUnpin(hashBuf);
        return fsmFailure;
    }
    ws->stats.objectsOpened++;
    handle->slot = static_cast<uint16_t>(slot);
    handle->pBc = b;
    handle->pObject = object;
    // A large object keeps its open flag in the page header, any other object in its slot entry.
    const bool open = slot == 0
                          ? (pageOf(b)->flag & fsmPgOpen) != 0
                          : (fsmSlotOf(b->pgp, ws->pageSize, static_cast<unsigned>(slot))->flag &
                             fsmSlotOpen) != 0;
    fsmResult r = fsmNotFound;
    if (!open) {
        ws->stats.objectsOpen++;
        fsmSetOpen(handle, 0);
        r = fsmOK;
    }
    // Applies to an already open object too, since the caller may now change it.
    if (mode == fsmObjUpdate) fsmMarkPageChanged(b, ws);
    if (r == fsmOK) {
        // The handle's pin is taken before the lookup's pin is dropped below; b is often hashBuf
        // itself and must not become unpinned in between.
        b->pinCount++;
        fsmObjRaiseHighPin(handle);
    }
    fsmObjUnpin(hashBuf);
    return r;
}

// Finds a stored map by exact vNum, or, given updateTS, the highest version whose timestamp is
// below it. With versions 5, 7 and 8 stamped 100, 140 and 160, updateTS 150 selects 7. Giving both
// is refused; giving neither finds nothing. A returned page other than root is still pinned, and
// the caller must release it.
fsmResult fsmFindBestMap(fsmBC *root, uint32_t vNum, uint32_t updateTS, int *slot, fsmBC **out,
                         uint32_t *outVNum, uint32_t container, fsmSessionData *ws) {
    ws = fsmSessionOr(ws);
    *out = nullptr;
    if (vNum != 0 && updateTS != 0) {
        fsmAssertFailed(kKeySource, kBestMapLine, "!(targetVNum && targetUpdateTS)");
        return fsmFailure;
    }
    const unsigned ps = ws->pageSize;
    fsmBC *b = root;
    // Slot 1 of the root page is the container's root record, so maps start at slot 2 there and at
    // slot 1 on later pages.
    int from = 2;
    fsmBC *kept = nullptr;
    int keptSlot = 0;
    uint32_t keptVNum = 0;

    // Reads the map's first two words, vNum and updateTS, and keeps the map if it beats the best
    // so far. True ends the search.
    auto consider = [&](int s, bool open) -> bool {
        const uint8_t *obj = static_cast<const uint8_t *>(fsmObjAddress(b, s));
        uint32_t words[2];
        memcpy(words, obj, sizeof words);
        const int arch = pageOf(b)->arch;
        if (!open && !localFormat(arch) &&
            fsmConvU32(obj, words, arch, fsmLocalMachType, 1, 2) != fsmOK)
            return false;
        if (vNum != 0) {
            if (words[0] != vNum) return false;
        } else if (!(updateTS != 0 && words[1] < updateTS) ||
                   (kept != nullptr && words[0] <= keptVNum)) {
            return false;
        }
        // The page of the beaten candidate is let go, unless the scan is still on it or it is the
        // caller's root.
        if (kept != nullptr && kept != b && kept != root) releaseChainPage(kept);
        kept = b;
        keptSlot = s;
        keptVNum = words[0];
        // An exact version is unique enough to stop at; a timestamp search must see the whole
        // chain, as no order of versions is assumed.
        return vNum != 0;
    };

    for (;;) {
        const fsmPG *pg = pageOf(b);
        bool done = false;
        if (pg->flag & fsmPgLarge) {
            done = consider(0, (pg->flag & fsmPgOpen) != 0);
        } else if (!(pg->flag & fsmPgIndex)) {
            for (int s = from; !done && s <= pg->highSlot; s++) {
                const fsmSlot *e = fsmSlotOf(b->pgp, ps, static_cast<unsigned>(s));
                const uint8_t state = e->flag & fsmSlotStateMask;
                if (state != fsmSlotNormal && state != fsmSlotRedChild) continue;
                done = consider(s, (e->flag & fsmSlotOpen) != 0);
            }
        }
        const uint32_t next = pg->nextPage;
        if (done || next == 0) break;
        fsmBC *nb = fsmGetAnyPage(b->file, next, fsmFetchRead, b->pOc, fsmKindAny, container, ws);
        // Released only after the fetch, which reads b's fields, and before the null test, so that
        // a failed read does not leave b pinned.
        if (b != root && b != kept) releaseChainPage(b);
        if (nb == nullptr) {
            // Also covers the case where the kept page is b, which the line above the test spared.
            if (kept != nullptr && kept != root) releaseChainPage(kept);
            return fsmFailure;
        }
        ws->stats.hashOverflows++;
        b = nb;
        from = 1;
    }
    if (b != root && b != kept) releaseChainPage(b);
    if (kept == nullptr) return fsmFailure;
    *slot = keptSlot;
    *out = kept;
    *outVNum = keptVNum;
    return fsmOK;
}

// Runs the timestamp search for the version number alone, so the page found is released here; root
// stays as the caller had it.
fsmResult fsmFindBestVNum(fsmBC *root, uint32_t updateTS, uint32_t *outVNum, uint32_t container,
                          fsmSessionData *ws) {
    int slot = 0;
    fsmBC *found = nullptr;
    const fsmResult r = fsmFindBestMap(root, 0, updateTS, &slot, &found, outVNum, container, ws);
    if (r == fsmOK && found != root) releaseChainPage(found);
    return r;
}

}  // extern "C"
