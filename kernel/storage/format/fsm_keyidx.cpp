/*
 * The in-memory index of named objects on a container's hash chains.
 */
#include "storage/format/fsm_keyidx.h"

#include <string.h>

#include <string.h>

#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

struct fsmKeyIndex {
    /* The entries of one hash value when there are several: many objects
     * may have the same bytes in a shape (a shape shorter than their keys
     * sees only a common beginning, as the name module's name records have
     * in the shape of its identifier records), and each entry must still
     * be added, found and erased in constant time. */
    struct Many {
        std::vector<fsmKeyIndexEntry> entries;
        std::unordered_map<uint64_t, uint32_t> at; /* position by entry */
    };
    /* The entries of one hash value: `one` alone, or those of many[more - 1]. */
    struct Group {
        fsmKeyIndexEntry one;
        uint32_t more;
    };
    struct Shape {
        int keyOffset;
        int keyLength;
        int keyType;
        /* One node per hash value, so the table's chains are spread by
         * the hash, however many objects share their bytes. */
        std::unordered_map<uint32_t, Group> byHash;
        std::vector<std::unique_ptr<Many>> many;
        std::vector<uint32_t> freeMany; /* places of many no group uses */
    };
    /* A shape not filled yet, and the chain pages its lookups walked. */
    struct Walked {
        int keyOffset;
        int keyLength;
        int keyType;
        uint32_t pages;
    };
    uint32_t hashPages;
    uint32_t hashDivisor;
    bool unusable;              /* lookups walk the chains until the index is dropped */
    std::vector<Shape> shapes;  /* oldest first */
    std::vector<Walked> walked; /* oldest first */
};

namespace {

template <typename S> bool sameShape(const S &s, int keyOffset, int keyLength, int keyType) {
    return s.keyOffset == keyOffset && s.keyLength == keyLength && s.keyType == keyType;
}

bool sameEntry(const fsmKeyIndexEntry &a, const fsmKeyIndexEntry &b) {
    return a.page == b.page && a.slot == b.slot && a.chain == b.chain;
}

uint64_t entryKey(const fsmKeyIndexEntry &e) {
    return uint64_t(e.page) << 32 | uint64_t(e.slot) << 16 | e.chain;
}

inline uint64_t rotl(uint64_t v, int by) { return (v << by) | (v >> (64 - by)); }

/* One 8-byte word of key mixed into the running hash. */
inline uint64_t mixWord(uint64_t h, uint64_t k) {
    k *= 0x87C37B91114253D5ull;
    k = rotl(k, 31);
    k *= 0x4CF5AD432745937Full;
    h ^= k;
    return rotl(h, 27) * 5 + 0x52DCE729ull;
}

/* Spreads every bit of h over the others. */
inline uint64_t finish(uint64_t h) {
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return h;
}

}  // namespace

extern "C" {

fsmKeyIndex *fsmKeyIndexIfAny(const xfsmOc *pOc) {
    fsmKeyIndex *index = pOc->keyIndex;
    return index != nullptr && !index->unusable ? index : nullptr;
}

void fsmKeyIndexDrop(xfsmOc *pOc) {
    delete pOc->keyIndex;
    pOc->keyIndex = nullptr;
}

void fsmKeyIndexDisable(xfsmOc *pOc) {
    fsmKeyIndexDrop(pOc);
    pOc->keyIndex = new (std::nothrow) fsmKeyIndex{0, 0, true, {}, {}};
}

fsmKeyIndex *fsmKeyIndexFor(xfsmOc *pOc, uint32_t hashPages, uint32_t hashDivisor) {
    fsmKeyIndex *index = pOc->keyIndex;
    if (index != nullptr && index->unusable) return nullptr;
    if (index != nullptr && (index->hashPages != hashPages || index->hashDivisor != hashDivisor))
        fsmKeyIndexDrop(pOc);
    if (pOc->keyIndex == nullptr)
        pOc->keyIndex = new (std::nothrow) fsmKeyIndex{hashPages, hashDivisor, false, {}, {}};
    return pOc->keyIndex;
}

int fsmKeyIndexFindShape(const fsmKeyIndex *index, int keyOffset, int keyLength, int keyType) {
    for (size_t i = 0; i < index->shapes.size(); i++)
        if (sameShape(index->shapes[i], keyOffset, keyLength, keyType)) return static_cast<int>(i);
    return -1;
}

void fsmKeyIndexNoteWalk(fsmKeyIndex *index, int keyOffset, int keyLength, int keyType,
                         uint32_t pages) {
    for (fsmKeyIndex::Walked &w : index->walked) {
        if (sameShape(w, keyOffset, keyLength, keyType)) {
            w.pages += pages;
            return;
        }
    }
    try {
        if (index->walked.size() >= size_t(fsmKeyIndexMaxShapes))
            index->walked.erase(index->walked.begin());
        index->walked.push_back(fsmKeyIndex::Walked{keyOffset, keyLength, keyType, pages});
    } catch (const std::bad_alloc &) {
        // Not counted: the shape is filled later, or never.
    }
}

bool fsmKeyIndexFillDue(const fsmKeyIndex *index, int keyOffset, int keyLength, int keyType) {
    for (const fsmKeyIndex::Walked &w : index->walked)
        if (sameShape(w, keyOffset, keyLength, keyType)) return w.pages >= index->hashPages;
    return false;
}

int fsmKeyIndexAddShape(fsmKeyIndex *index, int keyOffset, int keyLength, int keyType) {
    try {
        if (index->shapes.size() >= size_t(fsmKeyIndexMaxShapes))
            index->shapes.erase(index->shapes.begin());
        index->shapes.push_back(fsmKeyIndex::Shape{keyOffset, keyLength, keyType, {}, {}, {}});
    } catch (const std::bad_alloc &) {
        return -1;
    }
    return static_cast<int>(index->shapes.size()) - 1;
}

void fsmKeyIndexRemoveShape(fsmKeyIndex *index, int shape) {
    index->shapes.erase(index->shapes.begin() + shape);
}

int fsmKeyIndexShapeCount(const fsmKeyIndex *index) {
    return static_cast<int>(index->shapes.size());
}

void fsmKeyIndexShapeOf(const fsmKeyIndex *index, int shape, int *keyOffset, int *keyLength,
                        int *keyType) {
    const fsmKeyIndex::Shape &s = index->shapes[size_t(shape)];
    *keyOffset = s.keyOffset;
    *keyLength = s.keyLength;
    *keyType = s.keyType;
}

uint32_t fsmKeyIndexHash(const void *key, int length) {
    const uint8_t *p = static_cast<const uint8_t *>(key);
    const size_t n = length > 0 ? size_t(length) : 0;
    uint64_t h = 0x9E3779B97F4A7C15ull;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t k;
        memcpy(&k, p + i, sizeof k);
        h = mixWord(h, k);
    }
    if (i < n) {
        uint64_t k = 0;
        memcpy(&k, p + i, n - i);
        h = mixWord(h, k);
    }
    h = finish(h ^ n);
    return static_cast<uint32_t>(h ^ (h >> 32));
}

bool fsmKeyIndexInsert(fsmKeyIndex *index, int shape, uint32_t hash, fsmKeyIndexEntry entry) {
    fsmKeyIndex::Shape &s = index->shapes[size_t(shape)];
    try {
        const auto placed = s.byHash.try_emplace(hash, fsmKeyIndex::Group{entry, 0});
        if (placed.second) return true;
        fsmKeyIndex::Group &g = placed.first->second;
        if (g.more == 0) {
            if (sameEntry(g.one, entry)) return true;  // a slot used again
            uint32_t place;
            if (!s.freeMany.empty()) {
                place = s.freeMany.back();
            } else {
                s.many.emplace_back(new fsmKeyIndex::Many);
                place = uint32_t(s.many.size() - 1);
            }
            fsmKeyIndex::Many &m = *s.many[place];
            m.entries = {g.one};
            m.at = {{entryKey(g.one), 0}};
            if (!s.freeMany.empty()) s.freeMany.pop_back();
            g.more = place + 1;
        }
        fsmKeyIndex::Many &m = *s.many[g.more - 1];
        if (!m.at.emplace(entryKey(entry), uint32_t(m.entries.size())).second) return true;
        m.entries.push_back(entry);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

int fsmKeyIndexFind(const fsmKeyIndex *index, int shape, uint32_t hash, fsmKeyIndexEntry *out,
                    int max) {
    const fsmKeyIndex::Shape &s = index->shapes[size_t(shape)];
    const auto it = s.byHash.find(hash);
    if (it == s.byHash.end()) return 0;
    const fsmKeyIndex::Group &g = it->second;
    if (g.more == 0) {
        if (max > 0) out[0] = g.one;
        return 1;
    }
    const std::vector<fsmKeyIndexEntry> &all = s.many[g.more - 1]->entries;
    for (size_t i = 0; i < all.size() && i < size_t(max); i++) out[i] = all[i];
    return int(all.size());
}

void fsmKeyIndexErase(fsmKeyIndex *index, int shape, uint32_t hash, fsmKeyIndexEntry entry) {
    fsmKeyIndex::Shape &s = index->shapes[size_t(shape)];
    const auto it = s.byHash.find(hash);
    if (it == s.byHash.end()) return;
    fsmKeyIndex::Group &g = it->second;
    if (g.more == 0) {
        if (sameEntry(g.one, entry)) s.byHash.erase(it);
        return;
    }
    fsmKeyIndex::Many &m = *s.many[g.more - 1];
    const auto found = m.at.find(entryKey(entry));
    if (found == m.at.end()) return;
    // The last entry takes the place of the erased one.
    const uint32_t place = found->second;
    m.at.erase(found);
    const fsmKeyIndexEntry last = m.entries.back();
    m.entries.pop_back();
    if (place < m.entries.size()) {
        m.entries[place] = last;
        m.at[entryKey(last)] = place;
    }
    if (m.entries.size() == 1) {
        g.one = m.entries[0];
        m.entries.clear();
        m.at.clear();
        // Kept for the next group of several (the list has room for it:
        // it never holds more places than there are).
        try {
            s.freeMany.push_back(g.more - 1);
        } catch (const std::bad_alloc &) {
            // The place stays unused.
        }
        g.more = 0;
    }
}

void fsmKeyIndexChains(const fsmKeyIndex *index, int shape, size_t *longest, double *mean) {
    const auto &byHash = index->shapes[size_t(shape)].byHash;
    size_t most = 0;
    for (size_t b = 0; b < byHash.bucket_count(); b++)
        if (byHash.bucket_size(b) > most) most = byHash.bucket_size(b);
    *longest = most;
    *mean = byHash.bucket_count() != 0 ? double(byHash.size()) / double(byHash.bucket_count()) : 0;
}

}  // extern "C"
