/*
 * The in-memory index of named objects on a container's hash chains.
 */
#include "storage/format/fsm_keyidx.h"

#include <new>
#include <unordered_map>
#include <vector>

struct fsmKeyIndex {
    struct Shape {
        int keyOffset;
        int keyLength;
        int keyType;
        std::unordered_multimap<uint32_t, fsmKeyIndexEntry> byHash;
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
        index->shapes.push_back(fsmKeyIndex::Shape{keyOffset, keyLength, keyType, {}});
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

bool fsmKeyIndexInsert(fsmKeyIndex *index, int shape, uint32_t hash, fsmKeyIndexEntry entry) {
    auto &byHash = index->shapes[size_t(shape)].byHash;
    const auto range = byHash.equal_range(hash);
    for (auto it = range.first; it != range.second; ++it)
        if (sameEntry(it->second, entry)) return true;  // a slot used again
    try {
        byHash.emplace(hash, entry);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

int fsmKeyIndexFind(const fsmKeyIndex *index, int shape, uint32_t hash, fsmKeyIndexEntry *out,
                    int max) {
    const auto range = index->shapes[size_t(shape)].byHash.equal_range(hash);
    int n = 0;
    for (auto it = range.first; it != range.second; ++it, ++n)
        if (n < max) out[n] = it->second;
    return n;
}

void fsmKeyIndexErase(fsmKeyIndex *index, int shape, uint32_t hash, fsmKeyIndexEntry entry) {
    auto &byHash = index->shapes[size_t(shape)].byHash;
    const auto range = byHash.equal_range(hash);
    for (auto it = range.first; it != range.second; ++it) {
        if (sameEntry(it->second, entry)) {
            byHash.erase(it);
            return;
        }
    }
}

}  // extern "C"
