/*
 * Keyed and named objects on hash chains, and the search for stored map
 * versions along a container's root chain.
 */
#include "storage/objects/fsm_key.h"

#include <string.h>

#include "platform/fvcv.h"
#include "storage/base/fsm_session.h"
#include "storage/cache/fsm_cache.h"
#include "storage/pages/fsm_copy.h"
#include "storage/pages/fsm_fetch.h"
#include "storage/format/fsm_keyidx.h"
#include "storage/pages/fsm_large.h"
#include "storage/objects/fsm_obj.h"
#include "storage/containers/fsm_oc.h"
#include "storage/pages/fsm_page.h"
#include "storage/pages/fsm_pageconv.h"
#include "storage/pages/fsm_slot.h"

#include "storage/containers/fsm_ocset.h"

namespace {

enum { locFoldType = 16401, locCreateNoHash = 16402, locOpenNoHash = 16403, locConvType = 16404 };

/* The source location and line of the key-length check. */
constexpr const char *kKeySource = "fsmKey";
constexpr int kKeyLengthLine = 170;
constexpr int kBestMapLine = 416;

inline fsmPG *pageOf(const fsmBC *pBc) { return reinterpret_cast<fsmPG *>(pBc->pgp); }

bool localFormat(int arch) {
    // A machine type outside the table counts as local, so no conversion is tried for it. The
    // range tests come first and keep the index inside the array.
    return arch < 0 || arch >= fvcvNumMachTypes || fvcvDataFormatArray[arch] == 1;
}

/* Every key must fit the conversion buffer, whatever its kind. */
bool keyLengthOk(int keyLength) {
    if (keyLength >= 0 && keyLength <= fsmKeyBufferSize) return true;
    fsmAssertFailed(kKeySource, kKeyLengthLine, "keyLength <= sizeof(pgKey)");
    return false;
}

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
    // The caller must not use b after this call, since the buffer may have been invalidated.
    // Anything needed from the page, such as nextPage, has to be read before.
    fsmObjUnpin(b);
    if (b->pinCount == 0 && b->pOc == nullptr && b->pOCB == nullptr && b->pVCB == nullptr)
        fsmInvalidateBuffer(b);
}

/* The address of a small object, as fsmObjAddress gives it, without
 * looking the session up again for every slot a walk compares. */
const uint8_t *slotObject(const fsmBC *b, unsigned ps, int s) {
    const fsmSlot *e = fsmSlotOf(b->pgp, ps, static_cast<unsigned>(s));
    const uint8_t *place = b->pgp + e->offset;
    // A slot marked as copied out does not hold the object at its offset; the address of the copy
    // is obtained from that place instead.
    return (e->flag & fsmCopiedOutMark) ? static_cast<const uint8_t *>(fsmGetCopyAddress(place))
                                        : place;
}

/* A key to find, in the forms the comparison needs: as passed, and in the
 * byte order of a page of another data format. */
struct WantedKey {
    // The key is referred to, not copied, so the caller's key must stay in place as long as this
    // record is used.
    const uint8_t *key; /* as passed: the prefix word first for a named key */
    int keyLength;
    int keyOffset;      /* in a page's stored bytes */
    int localKeyOffset; /* in an open object's memory form */
    int keyType;
    uint8_t kind;
    fsmTypeTest test;
    uint32_t wanted;
    bool named;
    const uint8_t *name; /* the bytes compared first: after the prefix when named */
    int nameLength;
    int convertedArch = -1; /* the machine type pgKey holds, -1 none */
    uint8_t pgKey[fsmKeyBufferSize];
    uint8_t pgPrefix[fsmNamePrefixSize] = {0, 0, 0, 0};

    /* Makes pgKey and pgPrefix the key in the byte order of the page. */
    bool convertFor(int arch) {
        // The last conversion is kept, so a chain whose pages share one machine type converts the
        // key once.
        if (convertedArch == arch) return true;
        if (fsmConvKey(name, pgKey, fsmLocalMachType, arch, nameLength, keyType) != fsmOK)
            return false;
        // The prefix is converted as one 32-bit word whatever the key type is, while the name
        // after it is converted by keyType. That is why the two are kept in separate buffers.
        if (named && fsmConvKey(key, pgPrefix, fsmLocalMachType, arch, fsmNamePrefixSize,
                                fsmKeyU32) != fsmOK)
            return false;
        convertedArch = arch;
        return true;
    }

    /* Whether the object at obj (slot s of b, or its large object when s is
     * 0) is the one wanted, compared as the chain walk compares it. */
    bool matches(const fsmBC *b, unsigned ps, int s, const uint8_t *obj, uint8_t kindByte,
                 bool open) const {
        if ((kindByte & fsmSlotKindMask) != (kind & fsmSlotKindMask)) return false;
        const fsmPG *pg = pageOf(b);
        /* An open object is compared in its memory form. */
        const int at = open ? localKeyOffset : keyOffset;
        const int nameOffset = named ? at + fsmNamePrefixSize : at;
        // Keeps the comparison inside the stored object: with keyOffset 8, a 4-byte prefix and a
        // 10-byte name the object needs at least 22 bytes. The stored length is not applied to an
        // open object, which is compared in its memory form.
        if (!open && objectLength(b, ps, s) < nameOffset + nameLength) return false;
        const bool asPassed = open || localFormat(pg->arch);
        // pgKey and pgPrefix have meaning only after convertFor has run for this page's machine
        // type. walkChain does that before it compares anything on a page of another format.
        if (memcmp(obj + nameOffset, asPassed ? name : pgKey, static_cast<size_t>(nameLength)))
            return false;
        // For a named key the prefix settles the match, and the type test is not consulted.
        if (named) return memcmp(obj + at, asPassed ? key : pgPrefix, fsmNamePrefixSize) == 0;
        if (test != nullptr) {
            uint32_t tw = 0;
            // An unreadable type word makes the object a mismatch, and the walk goes on to the
            // next one.
            if (!open && fsmObjTypeWord(obj, pg->arch, &tw) != fsmOK) return false;
            if (open || tw != wanted) return (test(obj, open ? 1 : 0, wanted, 0) & 0xFF) != 0;
        }
        return true;
    }
};

/* Fills a WantedKey; false when the key is refused. */
bool wantedKey(WantedKey *w, const void *key, int keyLength, int keyOffset, int localKeyOffset,
               int keyType, uint8_t kind, fsmTypeTest test, uint32_t wanted) {
    if (!keyLengthOk(keyLength)) return false;
    w->key = static_cast<const uint8_t *>(key);
    w->keyLength = keyLength;
    w->keyOffset = keyOffset;
    w->localKeyOffset = localKeyOffset;
    w->keyType = keyType;
    w->kind = kind;
    w->test = test;
    w->wanted = wanted;
    // For a named key the prefix word is split off: a 12-byte key with a 4-byte prefix leaves a
    // name of 8 bytes.
    w->named = kind == fsmNamedKind;
    w->name = w->named ? w->key + fsmNamePrefixSize : w->key;
    w->nameLength = w->named ? keyLength - fsmNamePrefixSize : keyLength;
    // Negative when a named key is shorter than its prefix. Such a key is refused here, before a
    // negative length could reach memcmp.
    return w->nameLength >= 0;
}

/* The chain walk from *buffer, slot *slot on (see fsmMatchKey); *pages
 * counts the pages it read. */
fsmResult walkChain(fsmBC **buffer, int *slot, WantedKey &w, void **object, uint32_t container,
                    fsmSessionData *ws, uint32_t *pages) {
    const unsigned ps = ws->pageSize;
    // The starting page is remembered because its pin belongs to the caller. Pages fetched further
    // on are unpinned by the walk itself, so a match beyond the start comes back without a pin,
    // and the caller has to pin it before fetching anything else.
    fsmBC *start = *buffer;
    fsmBC *b = start;
    // The starting slot lets a caller continue behind an earlier match. It applies to the first
    // page alone; the following pages are read from slot 1.
    int from = *slot < 1 ? 1 : *slot;

    for (;;) {
        ++*pages;
        const fsmPG *pg = pageOf(b);
        if (!localFormat(pg->arch) && !w.convertFor(pg->arch)) return fsmFailure;

        if (pg->flag & fsmPgLarge) {
            // A large object counts as the first place of its page, so a walk that resumes at slot
            // 2 or later passes it over.
            if (from <= 1 && w.matches(b, ps, 0, static_cast<const uint8_t *>(fsmObjAddress(b, 0)),
                                       pg->type, (pg->flag & fsmPgOpen) != 0)) {
                if (b->flag != fsmBufLarge) {
                    /* A view of the first page: the whole object comes in. */
                    fsmBC *lb = fsmGetAnyPage(b->file, b->lPage, fsmFetchRead, b->pOc, fsmKindAny,
                                              container, ws);
                    if (lb == nullptr) return fsmFailure;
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
                // A moved body is compared where it lies, on its own page's chain, and the
                // redirecting slot it left is passed over. An object is thus met once.
                if (state != fsmSlotNormal && state != fsmSlotRedChild) continue;
                const uint8_t *obj = slotObject(b, ps, s);
                if (w.matches(b, ps, s, obj, e->type, (e->flag & fsmSlotOpen) != 0)) {
                    *object = const_cast<uint8_t *>(obj);
                    *slot = s;
                    *buffer = b;
                    return fsmOK;
                }
            }
        }

        const uint32_t next = pg->nextPage;
        // The end of the chain gives the same result as a failed read. Callers cannot tell a
        // missing key from an error by this value.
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
        from = 1;
    }
}

/* ---- The name index (fsm_keyidx.h) ------------------------------------------------ */

/* Whether a named lookup can use the index: keys at one offset in stored
 * and memory form (the index holds the stored bytes). */
bool indexable(const WantedKey &w) {
    return w.named && w.keyOffset == w.localKeyOffset && w.keyOffset >= 0;
}

/* The index's hash of a named object's key bytes in a shape, or false
 * when the object is too short for it. */
bool shapeHash(const uint8_t *obj, int objLength, int keyOffset, int keyLength, uint32_t *hash) {
    // A closed object too short for the shape would be refused by matches as well, so leaving it
    // out of the index loses no match.
    if (objLength < keyOffset + keyLength) return false;
    *hash = fsmKeyIndexHash(obj + keyOffset, keyLength);
    return true;
}

enum class Fill { Done, Unusable, Failed };

/* Adds the named objects of one page (on the chain of hash page chain) to
 * the shape. */
Fill fillFromPage(fsmKeyIndex *index, int shape, const fsmBC *b, uint16_t chain, unsigned ps) {
    const fsmPG *pg = pageOf(b);
    // Index entries designate small objects by page and slot, and probeIndex rejects large pages.
    // One large named object therefore rules the index out for the container, while large objects
    // of other kinds do not matter.
    if (pg->flag & fsmPgLarge)
        return (pg->type & fsmSlotKindMask) == fsmSlotKindNamed ? Fill::Unusable : Fill::Done;
    if (pg->flag & fsmPgIndex) return Fill::Done;
    int keyOffset, keyLength, keyType;
    fsmKeyIndexShapeOf(index, shape, &keyOffset, &keyLength, &keyType);
    for (int s = 1; s <= pg->highSlot; s++) {
        const fsmSlot *e = fsmSlotOf(b->pgp, ps, static_cast<unsigned>(s));
        const uint8_t state = e->flag & fsmSlotStateMask;
        if (state != fsmSlotNormal && state != fsmSlotRedChild) continue;
        if ((e->type & fsmSlotKindMask) != fsmSlotKindNamed) continue;
        /* The index holds stored bytes in the local byte order. */
        if (!localFormat(pg->arch) || (e->flag & fsmCopiedOutMark)) return Fill::Unusable;
        uint32_t hash = 0;
        if (!shapeHash(slotObject(b, ps, s), objectLength(b, ps, s), keyOffset, keyLength, &hash))
            continue;
        // The chain is stored with the place, so that a lookup can pass over objects of equal hash
        // that hang on another hash page.
        const fsmKeyIndexEntry entry{static_cast<uint16_t>(b->lPage), static_cast<uint16_t>(s),
                                     chain};
        if (!fsmKeyIndexInsert(index, shape, hash, entry)) return Fill::Failed;
    }
    return Fill::Done;
}

/* Fills a new shape from every hash chain of the container. */
Fill fillShape(xfsmOc *pOc, fsmKeyIndex *index, int shape, uint32_t container, fsmSessionData *ws) {
    const unsigned ps = ws->pageSize;
    const fsmVmap *map = pOc->pvmap;
    const uint32_t hashPages = pOc->ocDisk.hashPages;
    // Hash pages are the logical pages 1 to hashPages, the same range that fsmHashPage returns.
    // One without a page-map entry was never made, and its chain is empty.
    for (uint32_t h = 1; h <= hashPages; h++) {
        if (h > map->lPages || h >= map->mapSize || (map->entries[h] & fsmVmapPageMask) == 0)
            continue;
        fsmBC *b = fsmGetAnyPage(pOc->fileDesc, h, fsmFetchRead, pOc, fsmKindAny, container, ws);
        if (b == nullptr) return Fill::Failed;
        for (;;) {
            const Fill f = fillFromPage(index, shape, b, static_cast<uint16_t>(h), ps);
            // Read before releaseChainPage, which may invalidate the buffer that holds it.
            const uint32_t next = pageOf(b)->nextPage;
            if (f != Fill::Done || next == 0) {
                releaseChainPage(b);
                if (f != Fill::Done) return f;
                break;
            }
            fsmBC *nb = fsmGetAnyPage(b->file, next, fsmFetchRead, pOc, fsmKindAny, container, ws);
            // The page is released after the fetch, which still needs its file pointer, and before
            // the null test, so that a failed read leaves no pin behind.
            releaseChainPage(b);
            if (nb == nullptr) return Fill::Failed;
            // The chain ends at a page that is not live, as in walkChain, so the index covers the
            // objects a walk would reach.
            if (pageOf(nb)->physOcNum == 0) {
                releaseChainPage(nb);
                break;
            }
            b = nb;
        }
    }
    return Fill::Done;
}

/* The index's shape for the key, filled from the chains when new; -1 when
 * the lookup must walk the chains. */
int indexShape(xfsmOc *pOc, const WantedKey &w, uint32_t container, fsmSessionData *ws) {
    // An existing shape is used at once. A new one costs a pass over all chains, so it is made
    // when fsmKeyIndexFillDue agrees; until then lookups walk, and fsmOpenHashAt reports the pages
    // they read to the index.
    if (!indexable(w)) return -1;
    fsmKeyIndex *index = fsmKeyIndexFor(pOc, pOc->ocDisk.hashPages, pOc->ocDisk.hashDivisor);
    if (index == nullptr) return -1;
    int shape = fsmKeyIndexFindShape(index, w.keyOffset, w.keyLength, w.keyType);
    if (shape >= 0) return shape;
    if (!fsmKeyIndexFillDue(index, w.keyOffset, w.keyLength, w.keyType)) return -1;
    shape = fsmKeyIndexAddShape(index, w.keyOffset, w.keyLength, w.keyType);
    if (shape < 0) {
        fsmKeyIndexDrop(pOc);
        return -1;
    }
    // A partly filled shape must not remain, because its gaps would pass for missing keys. A
    // failed fill removes just this shape, and a later lookup may try again; an object that cannot
    // be indexed disables the index.
    switch (fillShape(pOc, index, shape, container, ws)) {
    case Fill::Done: return shape;
    case Fill::Unusable: fsmKeyIndexDisable(pOc); return -1;
    case Fill::Failed: fsmKeyIndexRemoveShape(index, shape); return -1;
    }
    return -1;
}

enum class Probe { Found, Absent, Walk };

/* Looks the key up in the index: Found with *buffer (pinned once by this
 * call), *slot and *object; Absent when no object on the key's chain
 * matches; Walk when the chain must decide (several matches, whose order
 * only the chain gives, or a page that could not be read). */
Probe probeIndex(xfsmOc *pOc, int shape, uint32_t hash, uint32_t hashPage, const WantedKey &w,
                 fsmBC **buffer, int *slot, void **object, uint32_t container, fsmSessionData *ws) {
    fsmKeyIndex *index = fsmKeyIndexIfAny(pOc);
    // No index to ask: the chain decides.
    if (index == nullptr) return Probe::Walk;
    fsmKeyIndexEntry found[fsmKeyIndexMaxFound];
    const int all = fsmKeyIndexFind(index, shape, hash, found, fsmKeyIndexMaxFound);
    /* With more candidates than taken, the stale ones among those taken
     * are still erased, and the chain decides. */
    const int n = all < fsmKeyIndexMaxFound ? all : fsmKeyIndexMaxFound;
    const unsigned ps = ws->pageSize;
    const fsmVmap *map = pOc->pvmap;
    fsmBC *hit = nullptr;
    int hitSlot = 0;
    for (int i = 0; i < n; i++) {
        const fsmKeyIndexEntry &e = found[i];
        // An entry of another chain is neither a match nor out of date, so it stays in the index.
        if (e.chain != hashPage) continue;
        // An entry is only a hint, as the object or its page may be gone since it was made. The
        // map is checked before the fetch, then the page, the slot and the key bytes, each before
        // the next is relied on.
        bool live = e.page < map->mapSize && e.page <= map->lPages &&
                    (map->entries[e.page] & fsmVmapPageMask) != 0;
        fsmBC *b = nullptr;
        if (live) {
            b = fsmGetAnyPage(pOc->fileDesc, e.page, fsmFetchRead, pOc, fsmKindAny, container, ws);
            if (b == nullptr) {
                if (hit != nullptr) fsmObjUnpin(hit);
                return Probe::Walk;
            }
            const fsmPG *pg = pageOf(b);
            // The page may have been given another use since, so its kind and highSlot are tested
            // before the slot is read.
            live = pg->physOcNum != 0 && !(pg->flag & (fsmPgLarge | fsmPgIndex)) &&
                   e.slot <= pg->highSlot;
            bool wanted = false;
            if (live) {
                const fsmSlot *se = fsmSlotOf(b->pgp, ps, e.slot);
                const uint8_t state = se->flag & fsmSlotStateMask;
                const uint8_t *obj = slotObject(b, ps, e.slot);
                live = (state == fsmSlotNormal || state == fsmSlotRedChild) &&
                       (se->type & fsmSlotKindMask) == fsmSlotKindNamed;
                wanted = live &&
                         w.matches(b, ps, e.slot, obj, se->type, (se->flag & fsmSlotOpen) != 0);
                /* Another key of the same hash is not stale: only an
                 * object gone, or whose key bytes hash otherwise now, is. */
                uint32_t now = 0;
                if (live && !wanted)
                    live = shapeHash(obj, objectLength(b, ps, e.slot), w.keyOffset, w.keyLength,
                                     &now) &&
                           now == hash;
            }
            if (live && !wanted) {
                releaseChainPage(b);
                continue;
            }
        }
        if (!live) {
            /* Deleted or changed since it was indexed. */
            if (b != nullptr) releaseChainPage(b);
            // e refers to the local array found, not into the index, so erasing the entry does not
            // disturb this loop.
            fsmKeyIndexErase(index, shape, hash, e);
            continue;
        }
        // Two different objects match. The one nearer the start of the chain must win, and the
        // index does not know that order, so both pins are dropped and the chain is walked.
        if (hit != nullptr && !(hit == b && hitSlot == e.slot)) {
            releaseChainPage(b);
            fsmObjUnpin(hit);
            return Probe::Walk;
        }
        // The same object was listed twice. The second fetch added a second pin, which is dropped
        // to keep the promised single one.
        if (hit == b) {
            fsmObjUnpin(b);
            continue;
        }
        hit = b;
        hitSlot = e.slot;
    }
    // Some candidates were not looked at, so neither a single match nor an absence is proved.
    if (all > n) {
        if (hit != nullptr) fsmObjUnpin(hit);
        return Probe::Walk;
    }
    if (hit == nullptr) return Probe::Absent;
    *buffer = hit;
    *slot = hitSlot;
    *object = const_cast<uint8_t *>(slotObject(hit, ps, hitSlot));
    return Probe::Found;
}

/* Adds a named object just created on the chain of hashPage to every shape
 * of the container's index. */
void indexCreated(xfsmOc *pOc, const fsmHandle *h, uint32_t hashPage, unsigned ps) {
    fsmKeyIndex *index = fsmKeyIndexIfAny(pOc);
    if (index == nullptr) return;
    const fsmBC *b = h->pBc;
    // Such an object cannot be entered: a large one has no slot, and one of another format has
    // foreign byte order. Leaving it out would make lookups report it missing, so the index is
    // disabled.
    if (h->slot == 0 || b == nullptr || !localFormat(pageOf(b)->arch)) {
        fsmKeyIndexDisable(pOc);
        return;
    }
    const uint8_t *obj = slotObject(b, ps, h->slot);
    const int length = objectLength(b, ps, h->slot);
    const fsmKeyIndexEntry entry{static_cast<uint16_t>(b->lPage), h->slot,
                                 static_cast<uint16_t>(hashPage)};
    for (int shape = 0; shape < fsmKeyIndexShapeCount(index); shape++) {
        int keyOffset, keyLength, keyType;
        fsmKeyIndexShapeOf(index, shape, &keyOffset, &keyLength, &keyType);
        uint32_t hash = 0;
        // Too short for this shape, yet perhaps long enough for another, so the loop goes on.
        if (!shapeHash(obj, length, keyOffset, keyLength, &hash)) continue;
        // A shape that lacks an existing object would answer wrongly, so when an entry cannot be
        // stored the whole index is dropped.
        if (!fsmKeyIndexInsert(index, shape, hash, entry)) {
            fsmKeyIndexDrop(pOc);
            return;
        }
    }
}

}  // namespace

extern "C" {

// The key is folded element by element in 32-bit unsigned arithmetic that wraps, and a tail
// shorter than one element is ignored. Creation and lookup both choose the hash page from this
// value. A changed multiplier or element width would therefore send lookups to other chains than
// the ones stored objects were put on.
uint32_t fold_key(const void *key, int length, int keyType, int *error) {
    const uint8_t *k = static_cast<const uint8_t *>(key);
    uint32_t h = 0;
    if (length < 0) length = 0;
    switch (keyType) {
    case fsmKeyU16:
        // The elements 1 and 2 give 1 * 255 + 2 = 257.
        for (int i = 0; i + 2 <= length; i += 2) h = h * 255u + load<uint16_t>(k + i);
        break;
    case fsmKeyU32:
        for (int i = 0; i + 4 <= length; i += 4) h = h * 127u + load<uint32_t>(k + i);
        break;
    case fsmKeyU64:
    case fsmKeyS64:
        // Four bytes of each 8-byte element enter the hash. Keys that differ in the other four
        // share a chain and are told apart by the full comparison in matches.
        for (int i = 0; i + 8 <= length; i += 8) h = h * 127u + load<uint32_t>(k + i);
        break;
    case fsmKeyS16:
        // Elements are sign-extended before they are added, so -1 adds 0xFFFFFFFF: the elements 1
        // and -1 give 2 - 1 = 1.
        for (int i = 0; i + 2 <= length; i += 2)
            h = h * 2u + static_cast<uint32_t>(static_cast<int32_t>(load<int16_t>(k + i)));
        break;
    case fsmKeyS32:
        for (int i = 0; i + 4 <= length; i += 4) h = h * 2u + load<uint32_t>(k + i);
        break;
    case fsmKeyChars:
        // Bytes count as signed whatever the platform's char is: 0xE9 adds -23. The key "ab" gives
        // 97 * 127 + 98 = 12417.
        for (int i = 0; i < length; i++)
            h = h * 127u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(k[i])));
        break;
    default:
        // 0 is also a valid hash, so callers must look at *error, not at the result. It is set on
        // failure and not cleared on success; the caller sets it to 0 first.
        if (error != nullptr) *error = 1;
        fsmErr(locFoldType, fsmMsgKeyType);
        return 0;
    }
    return h;
}

uint32_t fsmHashKey(uint8_t kind, const void *key, int length, int keyType, int *error) {
    if (kind == fsmNamedKind) {
        const uint8_t *k = static_cast<const uint8_t *>(key);
        // A shorter length is raised to the prefix size, which makes the name empty. The prefix
        // word is still read, so key must point to at least that many bytes.
        if (length < fsmNamePrefixSize) length = fsmNamePrefixSize;
        // The name is folded by its type and the prefix added as a plain number: prefix 5 with the
        // name "ab" gives 12417 + 5 = 12422.
        return fold_key(k + fsmNamePrefixSize, length - fsmNamePrefixSize, keyType, error) +
               load<uint32_t>(k);
    }
    return fold_key(key, length, keyType, error);
}

uint32_t fsmHashPage(uint32_t hash, uint32_t hashPages, uint32_t hashDivisor) {
    if (hashDivisor == 0) hashDivisor = 1;
    // The result lies in 1 to hashPages, so page 0 is not chosen. Hash 12422 with 100 hash pages
    // gives page 23 for divisor 1 and page 43 for divisor 10. hashPages must not be 0; callers
    // test that first.
    return (hash / hashDivisor) % hashPages + 1;
}

// The key type selects a conversion command and an element width, and fsmConvData runs a program
// of one command over all whole elements. dest must have room for keyLength bytes and may be the
// same memory as source.
fsmResult fsmConvKey(const void *source, void *dest, int fromType, int toType, int keyLength,
                     int keyType) {
    int command, width;
    switch (keyType) {
    case fsmKeyU16:
        command = fcvConvUInt16;
        width = 2;
        break;
    case fsmKeyU32:
        command = fcvConvUInt32;
        width = 4;
        break;
    case fsmKeyU64:
        command = fcvConvUInt64;
        width = 8;
        break;
    case fsmKeyS16:
        command = fcvConvSInt16;
        width = 2;
        break;
    case fsmKeyS32:
        command = fcvConvSInt32;
        width = 4;
        break;
    case fsmKeyS64:
        command = fcvConvSInt64;
        width = 8;
        break;
    case fsmKeyChars:
        command = fcvConvChar;
        width = 1;
        break;
    default: return fsmErr(locConvType, fsmMsgKeyConvType, keyType);
    }
    // Rounds down to whole elements: 10 bytes of 32-bit keys give 2 elements, so 8 bytes are
    // converted and the last 2 are copied as they are.
    const int count = keyLength / width;
    /* A tail shorter than one element is not part of the key's value. */
    if (source != dest) memcpy(dest, source, static_cast<size_t>(keyLength));
    // A key shorter than one element is complete after the copy above.
    if (count <= 0) return fsmOK;
    const fcvConvCmdEntry program[2] = {
        {command, 0, 0, count, width, width},
        {fcvEndCmdList, 0, 0, 0, 0, 0},
    };
    return fsmConvData(fvcvDataConvArray, fromType, toType, program, 1, count * width,
                       count * width, source, dest);
}

// The key's hash picks a hash page, and the object is created with that page as its near page. A
// lookup for the same key then starts on the chain that holds it.
fsmResult fsmCreateHash(uint8_t kind, const void *data, int length, fsmHandle *handle,
                        uint32_t dbOc, uint32_t nearPageSlot, const void *key, int keyLength,
                        int keyOffset, int keyType) {
    fsmSessionData *ws = fsmGetWS();
    ws->lastStatus = 0;
    // dbOc carries the database in its low half and the container in its high half: 0x00070002 is
    // container 7 of database 2.
    const uint32_t db = dbOc & 0xFFFF, oc = dbOc >> 16;
    xfsmOc *pOc = fsmObjFindOc(db, oc, ws);
    if (pOc == nullptr) return fsmFailure;
    if (pOc->openMode != fsmObjUpdate && fsmUpOc(pOc) != fsmOK) return fsmFailure;
    if (!keyLengthOk(keyLength)) return fsmFailure;
    // The key must lie wholly inside the new object. Without data it is copied there after
    // creation, so this is tested before anything is created.
    if (keyOffset < 0 || keyOffset + keyLength > length) {
        fsmAssertFailed(kKeySource, __LINE__, "keyOffset + keyLength <= objectLength");
        return fsmFailure;
    }

    int error = 0;
    uint32_t hash;
    // When data is given, the key is taken from data at keyOffset and the key argument is not
    // read.
    if (data != nullptr)
        hash = fsmHashKey(kind, static_cast<const uint8_t *>(data) + keyOffset, keyLength, keyType,
                          &error);
    else hash = fold_key(key, keyLength, keyType, &error);
    if (error) return fsmFailure;
    const uint32_t hashPages = pOc->ocDisk.hashPages;
    if (hashPages == 0) return fsmErr(locCreateNoHash, fsmMsgNoHashPages);

    const uint32_t page = fsmHashPage(hash, hashPages, pOc->ocDisk.hashDivisor);
    // Only the page half of the caller's hint is replaced: 0x00030009 with hash page 23 becomes
    // 0x00030017.
    const uint32_t near = (nearPageSlot & 0xFFFF0000u) | (page & 0xFFFF);
    const fsmResult r = fsmObjCreate(kind, data, length, handle, dbOc, near, 0, 1, ws, 1);
    // An object created without data gets its key here. This has to come before indexCreated,
    // which hashes the bytes stored in the object.
    if (r == fsmOK && data == nullptr && key != nullptr)
        memcpy(static_cast<uint8_t *>(handle->pObject) + keyOffset, key,
               static_cast<size_t>(keyLength));
    if (r == fsmOK && (kind & fsmSlotKindMask) == fsmSlotKindNamed)
        indexCreated(pOc, handle, page, ws->pageSize);
    return r;
}

fsmResult fsmMatchKey(fsmBC **buffer, int *slot, const void *key, int keyLength, int keyOffset,
                      int localKeyOffset, void **object, int keyType, uint8_t kind,
                      fsmTypeTest test, uint32_t wanted, uint32_t container, fsmSessionData *ws) {
    // Without a match *buffer and *slot keep their values and *object is null. To look for a
    // further match on the same page, a caller passes the slot after the one found.
    ws = fsmSessionOr(ws);
    *object = nullptr;
    WantedKey w;
    if (!wantedKey(&w, key, keyLength, keyOffset, localKeyOffset, keyType, kind, test, wanted))
        return fsmFailure;
    uint32_t pages = 0;
    return walkChain(buffer, slot, w, object, container, ws, &pages);
}

fsmResult fsmOpenHash(uint32_t container, uint32_t database, const void *key, int keyLength,
                      fsmHandle *handle, int mode, int keyOffset, int keyType, uint8_t kind,
                      fsmTypeTest test, uint32_t wanted) {
    return fsmOpenHashAt(container, database, key, keyLength, handle, mode, keyOffset, keyOffset,
                         keyType, kind, test, wanted);
}

// The hash gives the chain's first page. The name index answers if it has a shape for the key,
// otherwise the chain is walked, and the object found is then opened. An object that is open
// already gives fsmNotFound with the handle filled, and no pin is added for it.
fsmResult fsmOpenHashAt(uint32_t container, uint32_t database, const void *key, int keyLength,
                        fsmHandle *handle, int mode, int keyOffset, int localKeyOffset, int keyType,
                        uint8_t kind, fsmTypeTest test, uint32_t wanted) {
    fsmSessionData *ws = fsmGetWS();
    ws->lastStatus = 0;
    xfsmOc *pOc = fsmObjFindOc(database, container, ws);
    if (pOc == nullptr) return fsmFailure;
    if (mode == fsmObjUpdate && pOc->openMode != fsmObjUpdate && fsmUpOc(pOc) != fsmOK)
        return fsmFailure;
    WantedKey w;
    if (!wantedKey(&w, key, keyLength, keyOffset, localKeyOffset, keyType, kind, test, wanted))
        return fsmFailure;
    int error = 0;
    const uint32_t hash = fsmHashKey(kind, key, keyLength, keyType, &error);
    if (error) return fsmFailure;
    const uint32_t hashPages = pOc->ocDisk.hashPages;
    if (hashPages == 0) return fsmErr(locOpenNoHash, fsmMsgNoHashPages);

    // Cleared before the search, so a key that is not found leaves null pointers behind. The
    // failures above this point leave the handle untouched.
    handle->pObject = nullptr;
    handle->pBc = nullptr;
    const uint32_t page = fsmHashPage(hash, hashPages, pOc->ocDisk.hashDivisor);
    const fsmVmap *map = pOc->pvmap;
    ws->stats.keyedLookups++;
    /* A hash page that was never made holds nothing: no message. */
    if (page > map->lPages || page >= map->mapSize || (map->entries[page] & fsmVmapPageMask) == 0)
        return fsmFailure;

    /* hashBuf holds this call's pin: the hash page's, or the found page's
     * when the index answered. */
    fsmBC *hashBuf = nullptr;
    fsmBC *b = nullptr;
    int slot = 1;
    void *object = nullptr;
    // May read every hash chain of the container when the shape has to be filled first.
    const int shape = indexShape(pOc, w, container, ws);
    const Probe probe = shape < 0 ? Probe::Walk
                                  : probeIndex(pOc, shape, fsmKeyIndexHash(key, keyLength), page,
                                               w, &b, &slot, &object, container, ws);
    // The chain is not walked to confirm this. That holds because a usable shape lists the named
    // objects its key length fits: the fill enters those present, and indexCreated those that come
    // later.
    if (probe == Probe::Absent) return fsmFailure;
    if (probe == Probe::Found) {
        hashBuf = b;
    } else {
        hashBuf = fsmGetAnyPage(pOc->fileDesc, page, fsmFetchRead, pOc, fsmKindAny, container, ws);
        if (hashBuf == nullptr) return fsmFailure;
        b = hashBuf;
        slot = 1;
        uint32_t pages = 0;
        const fsmResult walked = walkChain(&b, &slot, w, &object, container, ws, &pages);
        // The length of the walk is reported whether or not the key was found, since a search for
        // a missing key reads the chain to its end.
        if (indexable(w))
            if (fsmKeyIndex *index = fsmKeyIndexIfAny(pOc))
                fsmKeyIndexNoteWalk(index, w.keyOffset, w.keyLength, w.keyType, pages);
        if (walked != fsmOK) {
            fsmObjUnpin(hashBuf);
            return fsmFailure;
        }
    }
    ws->stats.objectsOpened++;
    handle->slot = static_cast<uint16_t>(slot);
    handle->pBc = b;
    handle->pObject = object;
    // The state is read before fsmSetOpen changes it, as it decides both the result and whether
    // the caller gets a pin.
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
    // Done for an object that was open already too, since this caller may change it as well.
    if (mode == fsmObjUpdate) fsmMarkPageChanged(b, ws);
    if (r == fsmOK) {
        // The caller's pin is taken before this call's own is dropped. When the index found the
        // page, b is hashBuf and its count goes from 1 to 2 and back to 1. After a walk, b may be
        // another page that nothing else pins.
        b->pinCount++;
        fsmObjRaiseHighPin(handle);
    }
    fsmObjUnpin(hashBuf);
    return r;
}

// Searches the chain from root in one of two ways. With vNum set it looks for the object whose
// first word equals vNum and stops there. With updateTS set it reads the whole chain and keeps the
// highest first word among objects whose second word is below updateTS. With both 0 nothing
// qualifies and the search fails.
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
    // Slot 1 of the root page is left out of the search. The pages after it are searched from slot
    // 1.
    int from = 2;
    // The best candidate so far. Its page stays pinned while the walk goes on, so that it can be
    // returned without being read again.
    fsmBC *kept = nullptr;
    int keptSlot = 0;
    uint32_t keptVNum = 0;

    // Compares one object and keeps it if it is better; true means that the search can stop.
    auto consider = [&](int s, bool open) -> bool {
        const uint8_t *obj = static_cast<const uint8_t *>(fsmObjAddress(b, s));
        uint32_t words[2];
        memcpy(words, obj, sizeof words);
        const int arch = pageOf(b)->arch;
        // An open object is taken as being in local order already. A conversion that fails just
        // passes the object over.
        if (!open && !localFormat(arch) &&
            fsmConvU32(obj, words, arch, fsmLocalMachType, 1, 2) != fsmOK)
            return false;
        // With updateTS 100, the pairs (3, 50), (5, 80) and (6, 120) leave 5: the second beats the
        // first, and the third is too late. A second word of exactly 100 does not qualify.
        if (vNum != 0) {
            if (words[0] != vNum) return false;
        } else if (!(updateTS != 0 && words[1] < updateTS) ||
                   (kept != nullptr && words[0] <= keptVNum)) {
            return false;
        }
        // The pin of the former candidate is dropped, unless it lies on the page being read, whose
        // pin is still needed, or on root, whose pin belongs to the caller.
        if (kept != nullptr && kept != b && kept != root) releaseChainPage(kept);
        kept = b;
        keptSlot = s;
        keptVNum = words[0];
        // An exact number ends the search at its first match. A best match is known only at the
        // end of the chain.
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
        // Released after the fetch, which reads file and container from b. The root and the page
        // of the best candidate keep their pins.
        if (b != root && b != kept) releaseChainPage(b);
        if (nb == nullptr) {
            // A chain that cannot be read to its end gives no result, even if a candidate was
            // found, because a better one might follow.
            if (kept != nullptr && kept != root) releaseChainPage(kept);
            return fsmFailure;
        }
        ws->stats.hashOverflows++;
        b = nb;
        from = 1;
    }
    // The last page read is still pinned here and is let go, unless it is the root or holds the
    // result.
    if (b != root && b != kept) releaseChainPage(b);
    if (kept == nullptr) return fsmFailure;
    *slot = keptSlot;
    *out = kept;
    *outVNum = keptVNum;
    // If *out is not root it carries a pin that the caller must release. If it is root, no pin was
    // added.
    return fsmOK;
}

fsmResult fsmFindBestVNum(fsmBC *root, uint32_t updateTS, uint32_t *outVNum, uint32_t container,
                          fsmSessionData *ws) {
    int slot = 0;
    fsmBC *found = nullptr;
    const fsmResult r = fsmFindBestMap(root, 0, updateTS, &slot, &found, outVNum, container, ws);
    // Only the number is wanted, so the pin on the found page is given back here; root stays as
    // the caller pinned it.
    if (r == fsmOK && found != root) releaseChainPage(found);
    return r;
}

}  // extern "C"
