/*
 * fsm_keyidx: the in-memory index of the named objects on an open
 * container's hash chains.
 *
 * A lookup by name would otherwise scan the whole chain of the name's hash
 * page, and a container keeps its hash pages however many names it holds,
 * so its chains grow with the names. The index answers a named lookup with
 * the few slots whose key hashes to the wanted value; the caller then
 * compares each of them as the chain walk does, so an entry that went stale
 * is only ever a wasted compare, never a wrong answer.
 *
 * The storage manager does not know where a named object's key ends: the
 * caller of a lookup says it (offset, length and key type). The index is
 * therefore kept per key shape {offset, length, type}. Filling a shape
 * reads every chain of the container, so a shape is filled only once the
 * lookups of that shape since the container was opened have walked as many
 * chain pages as there are hash pages: a container opened for one lookup
 * (as the catalog is) keeps walking one chain, and one that is looked up
 * again and again pays for the filling at most once more than it walked.
 * Every named object created after the filling is added to every shape it
 * is long enough for. An
 * entry names the object's logical page and slot and the hash page whose
 * chain holds it, since the chain walk finds only objects on the chain of
 * the key's hash page.
 *
 * Invariants (while the index exists):
 *   - every live named object on a chain that is long enough for a shape
 *     has an entry in that shape under the hash of its key bytes;
 *   - an entry may outlive its object (a deletion leaves it; the lookup
 *     that finds it stale erases it), so a candidate is always compared;
 *   - a page named by an entry stays on the chain it was on: whatever
 *     takes a page out of a chain (unlinking an emptied page, tidying,
 *     dropping a large object's first page) or moves objects between pages
 *     (resizing a named object, a new map version) drops the index first.
 * The index is dropped when the container is closed, cached away or freed
 * (which an abort does), and when the container's hash pages or divisor
 * differ from those it was made with. A container whose chains hold a
 * named large object or a page of another data format is marked unusable:
 * its lookups walk the chains until the index is dropped.
 *
 * Per session, like the open-container record that holds it; nothing here
 * is locked. Memory is the process heap; running out of it drops the index
 * and lookups walk the chains.
 */
#ifndef FV_STORAGE_FSM_KEYIDX_H
#define FV_STORAGE_FSM_KEYIDX_H

#include <stdint.h>

#include "storage/format/fsm_ocrec.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsmKeyIndex fsmKeyIndex;

enum {
    fsmKeyIndexMaxShapes = 8, /* shapes kept per container; the oldest goes */
    fsmKeyIndexMaxFound = 8   /* candidates a lookup takes at most */
};

/* One indexed object: its logical page and slot, and the hash page whose
 * chain holds that page. */
typedef struct fsmKeyIndexEntry {
    uint16_t page;
    uint16_t slot;
    uint16_t chain;
} fsmKeyIndexEntry;

/* The container's index for its current hash pages and divisor, made empty
 * when it has none (an index made for other values is dropped first); null
 * when memory ran out or the index is marked unusable. */
fsmKeyIndex *fsmKeyIndexFor(xfsmOc *pOc, uint32_t hashPages, uint32_t hashDivisor);
/* The index as it is, or null: for keeping it in step with a creation. */
fsmKeyIndex *fsmKeyIndexIfAny(const xfsmOc *pOc);
/* Frees the container's index (nothing when it has none). */
void fsmKeyIndexDrop(xfsmOc *pOc);
/* Frees the index and marks the container unusable for an index until the
 * next drop. */
void fsmKeyIndexDisable(xfsmOc *pOc);

/* The number of the shape, or -1 when it is not filled. */
int fsmKeyIndexFindShape(const fsmKeyIndex *index, int keyOffset, int keyLength, int keyType);
/* Counts the chain pages a lookup of the shape walked. */
void fsmKeyIndexNoteWalk(fsmKeyIndex *index, int keyOffset, int keyLength, int keyType,
                         uint32_t pages);
/* Whether the shape's walks have visited at least hashPages chain pages,
 * so that filling it is due. */
bool fsmKeyIndexFillDue(const fsmKeyIndex *index, int keyOffset, int keyLength, int keyType);
/* Adds an empty shape (dropping the oldest when fsmKeyIndexMaxShapes are
 * kept) and gives its number, or -1 when memory ran out. Shape numbers of
 * the other shapes may change. */
int fsmKeyIndexAddShape(fsmKeyIndex *index, int keyOffset, int keyLength, int keyType);
/* Removes a shape whose filling failed. */
void fsmKeyIndexRemoveShape(fsmKeyIndex *index, int shape);
int fsmKeyIndexShapeCount(const fsmKeyIndex *index);
void fsmKeyIndexShapeOf(const fsmKeyIndex *index, int shape, int *keyOffset, int *keyLength,
                        int *keyType);

/* The index's hash of a key's bytes (every byte, the prefix word of a
 * named key included), which entries are filed and found under. It is
 * not the chains' hash (fsmHashKey): that one picks the hash page a named
 * object is stored on, so the files fix it, and it folds keys that differ
 * in a few bytes in step onto one value. This one mixes every byte into
 * all 32 bits; it is never stored. Objects whose bytes in a shape are the
 * same share a hash value whatever the hash: the entries of one value
 * are kept together, so that adding, finding and erasing one costs the
 * same however many share it, and the index's table holds one node per
 * value. */
uint32_t fsmKeyIndexHash(const void *key, int length);
/* The longest chain of the shape's table (nodes in one bucket) and the
 * mean (nodes per bucket): what a lookup or an insertion may walk. */
void fsmKeyIndexChains(const fsmKeyIndex *index, int shape, size_t *longest, double *mean);

/* Adds an entry under the hash (nothing when the same entry is there);
 * false when memory ran out (the caller then drops the index). */
bool fsmKeyIndexInsert(fsmKeyIndex *index, int shape, uint32_t hash, fsmKeyIndexEntry entry);
/* Up to max entries of the shape under the hash (in no particular order);
 * the number of entries there are, which may exceed max. */
int fsmKeyIndexFind(const fsmKeyIndex *index, int shape, uint32_t hash, fsmKeyIndexEntry *out,
                    int max);
/* Erases the entry under the hash (a stale one). */
void fsmKeyIndexErase(fsmKeyIndex *index, int shape, uint32_t hash, fsmKeyIndexEntry entry);

#ifdef __cplusplus
}
#endif

#endif
