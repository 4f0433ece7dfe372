// Index shapes (user index, identifier tree, catalogs) and search keys.
#include "index/fim_key.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "index/fim_cat.h"
#include "index/fim_cmp.h"
#include "index/fim_page.h"
#include "index/fim_session.h"
#include "types/ftm.h"
#include "objects/fom_err.h"

namespace {

// Widths of the two fields that end each user index entry, identifier first.
enum { oidWidth = 8, classWidth = 4 };

// The false it returns becomes 0 in the functions that answer int, so signalling and failing fit
// in one return statement.
bool noMemory() {
    fomErr(fomMsgIdxNoMemory);
    return false;
}

// The zeroed allocation matters: paths not set yet are null, so fimFreeShape can take down a shape
// that is only partly built. The shape is attached to the control block at once.
fimIShape *newShape(fimICB *icb, int nFields) {
    fimIShape *s = static_cast<fimIShape *>(calloc(1, sizeof(fimIShape)));
    fimKeyField *f = static_cast<fimKeyField *>(calloc(nFields, sizeof(fimKeyField)));
    if (s == nullptr || f == nullptr) {
        free(s);
        free(f);
        noMemory();
        return nullptr;
    }
    s->fields = f;
    s->nFields = uint8_t(nFields);
    icb->shape = s;
    return s;
}

void setField(fimKeyField *f, uint32_t classType, uint32_t code, uint32_t width, uint32_t offset) {
    f->classType = classType;
    f->code = code;
    f->width = width;
    f->entryOffset = offset;
    f->cmp = fimComparatorFor(code);
    f->op = fimOpEQ;
}

// An object whose string key cannot be stored: 2185 with its identifier.
void fimStringTooLong(const fomHandle *object, const fimKeyField *) {
    // The object functions are given a local copy of the handle, so the caller's const handle is
    // not passed on.
    fomHandle h = *object;
    const fsmOID oid = fimObj()->getObjId(&h);
    fomErr(fomMsgIdxStringTooLong, oid.db, oid.oc, oid.page, oid.slot);
}

// The text of an inline string member (an embedded string class: a
// character buffer and, in classes that have one, an overflow array): the
// buffer when its last byte is zero, else the overflow array's text, null
// when there is none.
int fimInlineString(const fomHandle *object, const void *data, const fimKeyField *f,
                    const void **out) {
    // The member's path leads to the type number of the embedded class, whose layout then tells
    // where the buffer and the overflow array lie.
    int structType = 0;
    if (ftmFindMemberOffset(f->classType, int(f->pathLen), f->path, nullptr, &structType) < 0 ||
        structType == 0)
        return fomErr(fomMsgIdxBadDefinition), 0;
    const ftmEntry *e = ftmFindEntry(uint32_t(structType));
    if (e == nullptr) return fomErr(fomMsgIdxBadDefinition), 0;
    const ftmAlignData *buffer = nullptr, *overflow = nullptr;
    for (uint32_t i = 0; i < e->nAligns; i++) {
        const ftmAlignData &a = e->aligns[i];
        // Only the first array of each kind counts, and entries for base classes are passed over.
        if (a.type & ftmAtSuperClass) continue;
        if ((a.type & ftmAtVArray) && overflow == nullptr) overflow = &a;
        else if ((a.type & ftmAtArray) && (a.type & ftmAtTypeMask) == ftmAtInt8 &&
                 buffer == nullptr)
            buffer = &a;
    }
    if (buffer == nullptr || buffer->array_size == 0) return fomErr(fomMsgIdxBadDefinition), 0;
    const uint8_t *base = static_cast<const uint8_t *>(data) + f->memberOffset;
    const char *chars = reinterpret_cast<const char *>(base + buffer->offset);
    *out = nullptr;
    // With a buffer of 16 bytes, byte 15 decides: zero means that the text is in the buffer,
    // anything else that it has to be looked for in the overflow array.
    if (chars[buffer->array_size - 1] == '\0') {
        *out = chars;
        return fimSuccess;
    }
    void *array = overflow != nullptr ? fimVArrayAt(base, overflow->offset) : nullptr;
    const unsigned n = array != nullptr ? fimObj()->getVArraySize(array) : 0;
    // Success with a null value: whether a missing text is allowed is left to the caller, and
    // fimSetSrchKey refuses it for fixed strings.
    if (n == 0) return fimSuccess;
    const char *text = static_cast<const char *>(fimObj()->getVar(array, 0, 1));
    if (text == nullptr) return 0;
    // Stored text without its zero byte is no string the index can take.
    if (memchr(text, 0, n) == nullptr) return fimStringTooLong(object, f), fimPositionSet;
    *out = text;
    return fimSuccess;
}

}  // namespace

extern "C" {

// Checks the whole definition before allocating, then lays the key fields out one after another
// and adds the identifier and class. For widths 4 and 20 the offsets are 0, 4, 24 and 32, and the
// entry length is 36.
int fimBuildIndexShape(fimICB *icb, const fimIndexDef *def) {
    if (def == nullptr || def->nKeys == 0 || def->keys == nullptr)
        return fomErr(fomMsgIdxBadDefinition), 0;
    for (uint32_t i = 0; i < def->nKeys; i++) {
        const fimKeyFieldDef &k = def->keys[i];
        // A prefix string keeps a reference to its holder in the last bytes of its field, so its
        // width must leave room for at least one character before it.
        if (!fimKnownCode(k.code) || k.width == 0 || k.memberOffset == 0 ||
            (fimIsPrefixString(k.code) && k.width <= fimHolderRefSize))
            return fomErr(fomMsgIdxBadDefinition), 0;
    }
    fimIShape *s = newShape(icb, int(def->nKeys) + 2);
    if (s == nullptr) return 0;
    uint32_t offset = 0;
    for (uint32_t i = 0; i < def->nKeys; i++) {
        const fimKeyFieldDef &k = def->keys[i];
        fimKeyField *f = &s->fields[i];
        setField(f, k.classType, k.code, k.width, offset);
        f->memberOffset = k.memberOffset;
        f->path = static_cast<uint32_t *>(malloc(sizeof(uint32_t)));
        if (f->path == nullptr) {
            // Frees the fields and the paths made so far; the control block's pointer is then
            // cleared, or it would point at freed memory.
            fimFreeShape(s);
            icb->shape = nullptr;
            return noMemory();
        }
        // Each key field built here has a path of a single member. fimBuildSearchKey and
        // fimIsSameimKey match fields by this path.
        f->path[0] = k.memberId;
        f->pathLen = 1;
        offset += k.width;
    }
    setField(&s->fields[def->nKeys], def->classType, fimKeyLongOid, oidWidth, offset);
    setField(&s->fields[def->nKeys + 1], def->classType, fimKeyClass, classWidth,
             offset + oidWidth);
    s->fileDesc = def->fileDesc;
    s->database = def->database;
    s->container = def->container;
    s->unique = def->unique;
    s->classType = def->classType;
    s->shapeType = def->shapeType;
    s->root = def->root;
    s->oidRoot = def->oidRoot;
    s->scope = def->scope;
    // Leaf and interior entries have the same length here: all key fields plus 12 bytes.
    s->leafLen = s->interiorLen = uint16_t(offset + oidWidth + classWidth);
    return fimSuccess;
}

// The identifier tree is keyed by the 8-byte identifier with a 4-byte number after it, which makes
// entries of 12 bytes. Its root is the definition's oidRoot, not the root of the main tree.
int fimDefSecondBTreeShape(fimICB *icb, const fimIndexDef *def) {
    fimIShape *s = newShape(icb, 2);
    if (s == nullptr) return 0;
    setField(&s->fields[0], 0, fimKeyLongOid, oidWidth, 0);
    setField(&s->fields[1], 0, fimKeyUint32, 4, oidWidth);
    s->fileDesc = def->fileDesc;
    s->database = def->database;
    s->container = def->container;
    s->scope = def->scope;
    s->unique = def->unique;
    s->root = def->oidRoot;
    // This mark makes fimSetSrchKey use one field only and never read values from an object.
    s->oidTree = 1;
    s->shapeType = fimShapeTypeSystem;
    s->leafLen = s->interiorLen = 12;
    icb->flags |= fimIcbOidTree;
    return fimSuccess;
}

// Both catalog layouts are a key followed by its value: 2 + 4 = 6 bytes for fimSMCatalog and 4 + 4
// = 8 bytes for the other.
int fimDefICatShape(fimICB *icb, int catalog) {
    fimIShape *s = newShape(icb, 2);
    if (s == nullptr) return 0;
    if (catalog == fimSMCatalog) {
        setField(&s->fields[0], 0, fimKeyUint16, 2, 0);
        setField(&s->fields[1], 0, fimKeyUint32, 4, 2);
        s->leafLen = s->interiorLen = 6;
    } else {
        setField(&s->fields[0], 0, fimKeyUint32, 4, 0);
        setField(&s->fields[1], 0, fimKeyShortOid, 4, 4);
        s->leafLen = s->interiorLen = 8;
    }
    // Lookups compare the key only.
    s->fields[1].cmp = nullptr;
    s->unique = 1;
    s->scope = 5;
    s->shapeType = fimShapeTypeSystem;
    // The catalog flag limits positioning to the first field in fimSetSrchKey and keeps the
    // journal from recording the entries.
    icb->flags |= fimIcbKeep | fimIcbNoPopulate | fimIcbCatalog;
    return fimSuccess;
}

// The control block's pointer to the shape is not cleared here; whoever keeps the block has to do
// that.
void fimFreeShape(fimIShape *s) {
    if (s == nullptr) return;
    fimFreeKeyFields(s->fields, s->nFields);
    free(s->convBuf);
    free(s);
}

/* ---- Search keys -------------------------------------------------------------------- */

// A value copied into the field's own storage moves with the field.
static void fixSelfRefs(fimKeyField *dst, const fimKeyField *src) {
    // Only pointers into the source field's own storage are redirected. Others go on pointing at
    // the same outside value, which both fields then share.
    if (src->searchValue == src->oidStorage) dst->searchValue = dst->oidStorage;
    if (src->currentValue == src->oidStorage) dst->currentValue = dst->oidStorage;
}

int fimCopyFieldPath(fimKeyField *dst, const fimKeyField *src) {
    *dst = *src;
    fixSelfRefs(dst, src);
    // The struct copy also took the source's path pointer. It is dropped before the allocation, so
    // a failure cannot leave two fields owning one path.
    dst->path = nullptr;
    if (src->pathLen == 0 || src->path == nullptr) return 1;
    dst->path = static_cast<uint32_t *>(malloc(src->pathLen * sizeof(uint32_t)));
    if (dst->path == nullptr) return noMemory();
    memcpy(dst->path, src->path, src->pathLen * sizeof(uint32_t));
    return 1;
}

fimKeyField *fimCopyKeyFields(const fimKeyField *src, int count) {
    // At least one element is allocated, so a null result always means that memory ran out, even
    // for a count of zero.
    fimKeyField *out = static_cast<fimKeyField *>(
        calloc(count > 0 ? count : 1, sizeof(fimKeyField)));
    if (out == nullptr) return noMemory(), nullptr;
    for (int i = 0; i < count; i++) {
        if (!fimCopyFieldPath(&out[i], &src[i])) {
            // Field i has no path of its own after the failure, so only the i fields before it are
            // released with theirs.
            fimFreeKeyFields(out, i);
            return nullptr;
        }
    }
    return out;
}

// Frees the paths and the array only; the values belong to the object, the caller or the
// conversion buffer.
void fimFreeKeyFields(fimKeyField *fields, int count) {
    if (fields == nullptr) return;
    for (int i = 0; i < count; i++) free(fields[i].path);
    free(fields);
}

void fimDoFreeIkKey(fimSearchKey *k) {
    fimFreeKeyFields(k->fields, k->nFields);
    free(k->convBuf);
    // Zeroing makes a second call harmless and lets fimSetSrchKey see that the fields have to be
    // copied from the shape again.
    memset(k, 0, sizeof *k);
}

int fimAllocateSrchKeyBuf(fimSearchKey *k, size_t length) {
    if (length <= k->convLen && k->convBuf != nullptr) return 1;
    // The buffer only grows, and growing may move it, so pointers into it must be set after this
    // call. On failure the old buffer stays with the key.
    uint8_t *b = static_cast<uint8_t *>(realloc(k->convBuf, length > 0 ? length : 1));
    if (b == nullptr) return noMemory();
    k->convBuf = b;
    k->convLen = length;
    return 1;
}

int fimSetSrchKey(fimIndexDesc *d, fimSearchKey *k, const fomHandle *object) {
    const fimIShape *s = d->icb->shape;
    // The fields are copied from the shape on first use only. A later call without an object keeps
    // the values already set and renews just the counts and the class.
    if (k->fields == nullptr) {
        k->fields = fimCopyKeyFields(s->fields, s->nFields);
        if (k->fields == nullptr) return 0;
        k->nFields = s->nFields;
        for (int i = 0; i < k->nFields; i++)
            k->fields[i].searchValue = k->fields[i].currentValue = nullptr;
    }
    int inUse;
    if (s->oidTree) inUse = 1;
    else if (d->icb->flags & fimIcbCatalog) inUse = 2;
    else inUse = s->unique ? s->nFields - 2 : s->nFields - 1;
    k->inUse = uint8_t(inUse);
    k->positioning = (d->icb->flags & fimIcbCatalog) ? 1 : uint8_t(inUse);
    for (int i = 0; i < k->nFields; i++) k->fields[i].lastPositioning = i == inUse - 1;
    k->classType = s->classType;
    if (object == nullptr || s->oidTree || (d->icb->flags & fimIcbCatalog)) return fimSuccess;

    // The object is read through its part of the indexed class.
    fomHandle h = *object;
    const uint8_t *data = static_cast<const uint8_t *>(fimObj()->getObjVM(&h));
    const uint32_t type = fimObj()->getObjTypeN(&h);
    if (data == nullptr || type == 0) return 0;
    // Member offsets count from the start of the indexed class. For a subclass object the data
    // pointer is moved to that base part first; an object of an unrelated class is left out.
    if (type != s->classType) {
        uint32_t adjust = 0;
        if (!ftmIsKindOf(type, s->classType) || !ftmAdjustOffsetToBase(&adjust, s->classType, type))
            return fimPositionSet;
        data += adjust;
    }
    // The entry records the object's actual class, which may be a subclass of the indexed one.
    k->classType = type;
    const fsmOID oid = fimObj()->getObjId(&h);
    // Runs over the identifier and class fields too, which fimSetKeyFromObj fills from the handle
    // and not from member data.
    for (int i = 0; i < k->nFields && i < s->nFields; i++) {
        fimKeyField *f = &k->fields[i];
        const void *value = nullptr;
        const int r = fimSetKeyFromObj(&h, data, f, &value);
        if (r != fimSuccess) return r;
        f->searchValue = f->currentValue = value;
        if (!fimIsFixedString(f->code)) continue;
        if (value == nullptr) {
            fomErr(fomMsgIdxNullString, oid.db, oid.oc, oid.page, oid.slot);
            return fimPositionSet;
        }
        // The zero byte need not fit: with a width of 4, "abcd" is taken and "abcde" refused.
        if (strlen(static_cast<const char *>(value)) > f->width) {
            fomErr(fomMsgIdxStringTooLong, oid.db, oid.oc, oid.page, oid.slot);
            return fimPositionSet;
        }
    }
    return fimSuccess;
}

// The result points into the object, into the field's own storage or at a constant, so a key set
// from an object is usable only while that object stays in place.
int fimSetKeyFromObj(const fomHandle *object, const void *data, fimKeyField *f, const void **out) {
    const uint8_t *at = static_cast<const uint8_t *>(data) + f->memberOffset;
    fomHandle h = *object;
    *out = nullptr;
    switch (f->code) {
    case fimKeyLongOid: {
        const fsmOID oid = fimObj()->getObjId(&h);
        if (oid.db == 0) return fomErr(fomMsgIdxZeroPage), 0;
        // An identifier has no place among the object's members, so it is kept in the field, and
        // the value pointer refers to the field itself.
        memcpy(f->oidStorage, &oid, sizeof oid);
        *out = f->oidStorage;
        return fimSuccess;
    }
    case fimKeyClass: {
        const uint32_t type = fimObj()->getObjTypeN(&h);
        memcpy(f->oidStorage, &type, sizeof type);
        *out = f->oidStorage;
        return fimSuccess;
    }
    case 15:
    case 16:
    case 17:
    case 18:
    case 21:
    case 22: {
        // A variable-size string: its characters, "" while it has none.
        void *array = fimVArrayAt(data, f->memberOffset);
        const unsigned n = array != nullptr ? fimObj()->getVArraySize(array) : 0;
        if (n == 0) {
            *out = "";
            return fimSuccess;
        }
        const char *chars = static_cast<const char *>(fimObj()->getVar(array, 0, 1));
        if (chars == nullptr) return 0;
        // A stored text keeps its zero byte; one without it is not a string.
        if (memchr(chars, 0, n) == nullptr) return fimStringTooLong(object, f), fimPositionSet;
        *out = chars;
        return fimSuccess;
    }
    case 19:
    case 20: return fimInlineString(object, data, f, out);
    default: *out = at; return fimSuccess;
    }
}

int fimSetKeyData(fimIndexDesc *d, int field, int mode, const void *value) {
    if (d == nullptr || d->icb == nullptr || d->icb->shape == nullptr)
        return fomErr(fomMsgIdxNotOpen), 0;
    // The key may be set before any search, so its fields are made here when they do not exist
    // yet.
    if (d->key.fields == nullptr && fimSetSrchKey(d, &d->key, nullptr) != fimSuccess) return 0;
    if (field < 0 || field >= d->key.nFields) return 0;
    fimKeyField *f = &d->key.fields[field];
    f->op = uint32_t(mode);
    // Fixed-width values are kept in the field, so that the caller's
    // variable may go before the search; strings stay the caller's.
    if (value != nullptr && !isVarChar(f->code) && f->code != fimKeyChar1 &&
        f->code != fimKeyChar2 && f->width <= sizeof f->oidStorage) {
        memcpy(f->oidStorage, value, f->width);
        // From here on the value points into the field, which is why fields must be moved with
        // fixSelfRefs and not by plain assignment.
        value = f->oidStorage;
    }
    f->searchValue = value;
    f->currentValue = value;
    return fimSuccess;
}

// With a width of 20, a prefix string of 19 characters and its zero byte fits and gives 20, while
// one of 20 characters gives 21. Other types always give their width.
size_t fimKeyLen(const fimKeyField *f, const void *value) {
    if (fimIsPrefixString(f->code) && value != nullptr) {
        const size_t n = strlen(static_cast<const char *>(value));
        if (n + 1 > f->width) return n + 1;
    }
    return f->width;
}

// True for prefix and for fixed strings alike, that is, for values that must be read by their text
// and not by the full width.
int isVarChar(uint32_t code) { return fimIsPrefixString(code) || fimIsFixedString(code); }

// Turns the descriptor's copied entry back into a search key whose values lie in the key's own
// buffer, so it stays usable after the descriptor moves on. A key whose holder is gone gives
// fomEnd, other failures 0.
int fimInitSrchKeyFromShape(fimIndexDesc *d, fimSearchKey *k) {
    if (!d->entryValid) return 0;
    if (fimSetSrchKey(d, k, nullptr) != fimSuccess) return 0;
    const fimIShape *s = d->icb->shape;
    const int len = s->leafLen;
    const int keys = (s->oidTree || (d->icb->flags & fimIcbCatalog)) ? 1 : s->nFields - 2;
    // Strings longer than their prefix are read back whole from their
    // holders and kept after the entry's copy.
    std::vector<char *> whole(size_t(keys), nullptr);
    size_t extra = 0;
    int result = fimSuccess;
    for (int i = 0; i < keys && result == fimSuccess; i++) {
        const fimKeyField *f = &k->fields[i];
        if (!fimIsPrefixString(f->code)) continue;
        // The holder reference takes the last bytes of the field. A page and slot both zero mean
        // that the text was short enough to lie in the entry itself.
        const uint8_t *ref = d->entry + f->entryOffset + f->width - fimHolderRefSize;
        const fimHolderRef h{fimGetUint16(ref), fimGetUint16(ref + 2)};
        if (h.page == 0 && h.slot == 0) continue;
        whole[size_t(i)] = fimRetrieveString(s->database, s->container, h, f->code);
        if (whole[size_t(i)] == nullptr) result = fomEnd;  // the holder is gone
        else extra += strlen(whole[size_t(i)]) + 1;
    }
    // Sized once for everything before a pointer is taken. With an entry of 32 bytes and long
    // strings of 25 and 30 characters it is 32 + 1 + 26 + 31 = 90; the strings start at 33 and 59.
    if (result == fimSuccess && !fimAllocateSrchKeyBuf(k, size_t(len) + 1 + extra)) result = 0;
    if (result != fimSuccess) {
        for (char *w : whole) free(w);
        return result;
    }
    memcpy(k->convBuf, d->entry, len);
    // This zero byte stops a string read that runs to the end of the entry.
    k->convBuf[len] = 0;
    size_t at = size_t(len) + 1;
    for (int i = 0; i < k->nFields; i++) k->fields[i].searchValue = nullptr;
    for (int i = 0; i < keys; i++) {
        fimKeyField *f = &k->fields[i];
        const void *value = k->convBuf + f->entryOffset;
        if (whole[size_t(i)] != nullptr) {
            const size_t n = strlen(whole[size_t(i)]) + 1;
            memcpy(k->convBuf + at, whole[size_t(i)], n);
            free(whole[size_t(i)]);
            value = k->convBuf + at;
            at += n;
        }
        f->searchValue = f->currentValue = value;
    }
    if (!s->oidTree && !(d->icb->flags & fimIcbCatalog)) {
        fimKeyField *oid = &k->fields[s->nFields - 2];
        oid->searchValue = oid->currentValue = k->convBuf + oid->entryOffset;
        k->classType = fimGetUint32(k->convBuf + s->fields[s->nFields - 1].entryOffset);
    }
    return fimSuccess;
}

// Opens the index only to read its shape, then builds a key with the matched predicates in the
// index's key order. The values are not copied, so the predicates' data must outlive the key; the
// fields and paths belong to out.
int fimBuildSearchKey(const fimPredField *pred, int count, fomHandle *index, fimSearchKey *out) {
    memset(out, 0, sizeof *out);
    const fsmOID id = fimObj()->getObjId(index);
    fimIndexDesc *d = nullptr;
    if (fimOpenBT(&id, fimModePredicate, 0, fimIndexShapeBuilder, index, &d) != fimSuccess)
        return 0;
    const fimIShape *s = d->icb->shape;
    auto stringCode = [](uint32_t c) { return c == 15 || c == 16 || c == 19 || c == 20; };
    auto names = [&](const fimPredField &p, const fimKeyField &f) {
        if (p.classType != f.classType || p.pathLen != f.pathLen || p.path == nullptr ||
            memcmp(p.path, f.path, f.pathLen * sizeof(uint32_t)) != 0)
            return false;
        // The four string codes may stand for one another, since a predicate's string need not be
        // declared like the indexed member; other types must match exactly.
        return p.code == f.code || (stringCode(p.code) && stringCode(f.code));
    };
    // Matched fields first, in the index's key order; then the rest of the
    // shape's fields without values.
    std::vector<int> order;
    std::vector<const fimPredField *> with;
    std::vector<bool> used(size_t(s->nFields), false);
    for (int i = 0; i < s->nFields - 2; i++)
        for (int j = 0; j < count; j++)
            if (names(pred[j], s->fields[i])) {
                // One key field may match several predicates, and each gets its own entry. For
                // keys A, B and predicates B = 1, A > 3, A < 9 the order is A > 3, A < 9, B = 1,
                // and matched is 3. A predicate on no key field is dropped.
                order.push_back(i);
                with.push_back(&pred[j]);
                used[size_t(i)] = true;
            }
    const int matched = int(order.size());
    for (int i = 0; i < s->nFields; i++)
        if (!used[size_t(i)]) {
            order.push_back(i);
            with.push_back(nullptr);
        }
    fimKeyField *fields = static_cast<fimKeyField *>(calloc(order.size(), sizeof(fimKeyField)));
    int result = fields != nullptr ? fimSuccess : (fomErr(fomMsgIdxNoMemory), 0);
    for (size_t i = 0; result == fimSuccess && i < order.size(); i++) {
        if (!fimCopyFieldPath(&fields[i], &s->fields[order[i]])) {
            // The failed field holds no path, so only the earlier ones are released; the null
            // pointer and the zero result then keep out empty.
            fimFreeKeyFields(fields, int(i));
            fields = nullptr;
            result = 0;
            break;
        }
        fimKeyField *f = &fields[i];
        f->searchValue = f->currentValue = with[i] != nullptr ? with[i]->value : nullptr;
        f->op = with[i] != nullptr ? with[i]->op : uint32_t(fimOpEQ);
        f->lastPositioning = int(i) == matched - 1;
    }
    if (result == fimSuccess) {
        out->fields = fields;
        out->nFields = uint8_t(order.size());
        out->inUse = uint8_t(matched);
        out->positioning = uint8_t(matched);
        out->classType = s->classType;
    }
    // The index can be closed now because the fields carry their own copies of the paths.
    fimCloseIndex(d);
    return result;
}

void fimSwapSrchFields(fimSearchKey *k, int a, int b) {
    if (a == b) return;
    // Each of the three moves corrects pointers into a field's own storage. Without that a value
    // would end up pointing at the local copy or at the other field's bytes.
    fimKeyField t = k->fields[a];
    fixSelfRefs(&t, &k->fields[a]);
    k->fields[a] = k->fields[b];
    fixSelfRefs(&k->fields[a], &k->fields[b]);
    k->fields[b] = t;
    fixSelfRefs(&k->fields[b], &t);
}

int fimIsSameimKey(const fimKeyField *a, const fimKeyField *b) {
    if (a->reserved != b->reserved || a->pathLen != b->pathLen) return 0;
    // Fields without a path, such as the identifier and class, are told apart by their place in
    // the entry.
    if (a->pathLen == 0) return a->entryOffset == b->entryOffset;
    return memcmp(a->path, b->path, a->pathLen * sizeof(uint32_t)) == 0;
}

// Moves the fields that can position the search to the front, in the index's key order, and counts
// them. For keys A, B, C and a search on C = 1, B > 5, A = 2 the order becomes A, B, C and
// positioning is 2.
void fimFindStartKey(fimIndexDesc *d) {
    const fimIShape *s = d->icb->shape;
    fimSearchKey *k = &d->key;
    int count = 0;
    for (int i = 0; i < s->nFields - 2 && count < k->inUse; i++) {
        int found = -1;
        for (int j = count; j < k->inUse; j++)
            if (fimIsSameimKey(&k->fields[j], &s->fields[i])) {
                found = j;
                break;
            }
        // A key field without a condition ends the run, since later fields are ordered only within
        // equal values of the earlier ones.
        if (found < 0) break;
        const uint32_t op = k->fields[found].op;
        // An upper bound gives no place to start from, so the field is marked but not counted.
        // With B < 5 in place of B > 5, positioning would be 1.
        if (op == fimOpLT || op == fimOpLE) {
            k->fields[found].lastPositioning = 1;
            break;
        }
        fimSwapSrchFields(k, count, found);
        count++;
        // A lower bound still helps to find the start, but the fields after it no longer narrow it
        // down.
        if (op == fimOpGT || op == fimOpGE) break;
    }
    k->positioning = uint8_t(count);
}

// Copies the fields and paths; values outside the fields stay shared with the original key and
// must remain in place while the copy is used. The conversion buffer is not taken along.
int fimSaveSrchKey(const fimIndexDesc *d, fimSearchKey *saved) {
    memset(saved, 0, sizeof *saved);
    const fimSearchKey *k = &d->key;
    if (k->fields != nullptr) {
        saved->fields = fimCopyKeyFields(k->fields, k->nFields);
        if (saved->fields == nullptr) return 0;
    }
    saved->nFields = k->nFields;
    saved->inUse = k->inUse;
    saved->positioning = k->positioning;
    saved->classType = k->classType;
    return 1;
}

void fimDoRestoreSrchKey(fimIndexDesc *d, fimSearchKey *saved) {
    fimDoFreeIkKey(&d->key);
    // The field array changes owner without moving, so values in the fields' own storage stay
    // valid. Clearing the saved key keeps a later free of it from touching the array.
    d->key = *saved;
    memset(saved, 0, sizeof *saved);
}

}  // extern "C"
