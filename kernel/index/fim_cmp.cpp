// Key comparison, the positioning and operator compares, and the
// conversion of entries, fields and search keys between machine types.
#include "index/fim_cmp.h"

#include <cstdlib>
#include <cstring>

#include "index/fim_key.h"
#include "index/fim_obj.h"
#include "index/fim_page.h"
#include "index/fim_session.h"
#include "types/ftm.h"
#include "objects/fom_err.h"
#include "platform/fvcv.h"
#include "storage/cache/fsm_cache.h"
#include "storage/base/fsm_session.h"

namespace {

// Orders search keys against index entries and converts entries, fields and keys between machine
// formats. A comparison first brings the page's entry into local format, in a buffer its shape
// owns, then passes each field to the comparator its type code calls for. The positioning compare
// walks the key's leading fields, the operator compare weighs the fields of a scan, and both read
// the search key in the descriptor. Long strings leave a prefix in the entry and their whole text
// in a holder object, fetched when prefixes tie. A converted entry lasts until the next conversion
// into the same buffer.
template <typename T> T load(const void *p) {
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

// The answer describes the value as seen from the field, so order(3, 7) is fimLess. Built on <
// alone: when neither side is smaller the result is fimEqual.
template <typename T> int order(T value, T field) {
    return value < field ? fimLess : field < value ? fimGreater : fimEqual;
}

int sign(int r) { return r < 0 ? fimLess : r > 0 ? fimGreater : fimEqual; }

// strncoll: collation of at most n characters of each string.
int strncollN(const char *a, const char *b, size_t n) {
    // strcoll takes no length and needs terminated strings, while a field may fill its width
    // without a zero byte, so each side is cut to n characters in a copy of n + 1 bytes. The last
    // byte is set by hand because strncpy adds no terminator when the source has n or more
    // characters. The order follows the process's LC_COLLATE locale, so a string tree must be
    // built and searched under the same collation.
    char *x = static_cast<char *>(malloc(n + 1));
    char *y = static_cast<char *>(malloc(n + 1));
    if (x == nullptr || y == nullptr) {
        free(x);
        free(y);
        return strncmp(a, b, n);
    }
    strncpy(x, a, n);
    x[n] = '\0';
    strncpy(y, b, n);
    y[n] = '\0';
    int r = strcoll(x, y);
    free(x);
    free(y);
    return r;
}

// One value of a conversion kind (fvcv command numbering).
bool conv1(int kind, const void *src, void *dst, int from, int to) {
    // Equal formats bypass the converter and are copied with the width looked up by kind, for
    // example 4 bytes for kind 2 and 8 for kind 3. The kind must therefore lie within the table.
    // memmove allows a value to be converted in place.
    if (from == to || fvcvSameFormat(kind, from, to)) {
        static const size_t widths[] = {0, 2, 4, 8, 2, 4, 8, 4, 8};
        memmove(dst, src, widths[kind]);
        return true;
    }
    return fvcvDataConv(kind, from, to, nullptr, 0, 0, 0, src, dst) == fvcvOk;
}

bool convN(int kind, int n, size_t width, const uint8_t *src, uint8_t *dst, int from, int to) {
    // Stops at the first element that fails; the elements before it have already been written to
    // dst.
    for (int i = 0; i < n; i++)
        if (!conv1(kind, src + i * width, dst + i * width, from, to)) return false;
    return true;
}

const fimIShape *shapeOf(const fimIndexDesc *d) { return d->icb->shape; }

// The full key: the key fields of a unique index, with the identifier of
// a non-unique one; every positioning field of a catalog or identifier
// tree search key.
int fullKeyFields(const fimIndexDesc *d) {
    // The last two fields of a shape are not counted as key fields. With nFields 5, a unique index
    // has a full key of 3 fields and a non-unique one of 4, because equal keys there are told
    // apart by the identifier. fimStartCompare uses this count to tell a partial key from a full
    // one.
    const fimIShape *s = shapeOf(d);
    if (s->oidTree || (d->icb->flags & fimIcbCatalog)) return 1;
    int keys = s->nFields - 2;
    return s->unique ? keys : keys + 1;
}

int compareField(const fimIndexDesc *d, const fimKeyField *f, const void *value,
                 const uint8_t *conv) {
    // conv must already be in local format. Characters and strings are handled before f->cmp
    // because they need more than two pointers: both need the width, and a string also needs the
    // tree's database and container to reach its holder. A field of another code without a
    // comparator gives fimCmpError.
    const void *field = conv + f->entryOffset;
    if (f->code == fimKeyChar1 || f->code == fimKeyChar2) return fimCmpChar(value, field, f->width);
    if (fimIsPrefixString(f->code) || fimIsFixedString(f->code)) {
        const fimIShape *s = shapeOf(d);
        return fimCmpString(value, field, f->width, s->database, s->container, f->code);
    }
    return f->cmp != nullptr ? f->cmp(value, field) : fimCmpError;
}

bool entryIsInterior(const fsmBC *page) { return fimPgLevelOf(page->pgp) > 0; }

}  // namespace

extern "C" {

int fimCmpChar(const void *value, const void *field, uint32_t width) {
    return sign(
        strncollN(static_cast<const char *>(value), static_cast<const char *>(field), width));
}
int fimCmpUint8(const void *v, const void *f) { return order(load<uint8_t>(v), load<uint8_t>(f)); }
int fimCmpInt16(const void *v, const void *f) { return order(load<int16_t>(v), load<int16_t>(f)); }
int fimCmpUint16(const void *v, const void *f) {
    return order(load<uint16_t>(v), load<uint16_t>(f));
}
int fimCmpInt32(const void *v, const void *f) { return order(load<int32_t>(v), load<int32_t>(f)); }
int fimCmpUint32(const void *v, const void *f) {
    return order(load<uint32_t>(v), load<uint32_t>(f));
}
// Unordered values (a NaN on either side) compare equal.
int fimCmpFloat32(const void *v, const void *f) { return order(load<float>(v), load<float>(f)); }
int fimCmpFloat64(const void *v, const void *f) { return order(load<double>(v), load<double>(f)); }
int fimCmpInt64(const void *v, const void *f) {
    // The high halves carry the sign and are compared signed, the low halves unsigned. For
    // 0x80000000 against 1 the high halves are both 0 and the low halves give fimGreater; a signed
    // compare of the low halves would turn that round.
    const int64_t a = load<int64_t>(v), b = load<int64_t>(f);
    const int r = order(int32_t(a >> 32), int32_t(b >> 32));
    return r != fimEqual ? r : order(uint32_t(a), uint32_t(b));
}
int fimCmpUint64(const void *v, const void *f) {
    return order(load<uint64_t>(v), load<uint64_t>(f));
}
int fimCmpShortOid(const void *v, const void *f) {
    const uint8_t *a = static_cast<const uint8_t *>(v), *b = static_cast<const uint8_t *>(f);
    // The second number matters only when the first ones tie. Each is loaded as a 16-bit number of
    // its own, so the result does not depend on how the four bytes would read as one integer.
    const int r = order(load<uint16_t>(a), load<uint16_t>(b));
    return r != fimEqual ? r : order(load<uint16_t>(a + 2), load<uint16_t>(b + 2));
}
int fimCmpLongOid(const void *v, const void *f) {
    const uint8_t *a = static_cast<const uint8_t *>(v), *b = static_cast<const uint8_t *>(f);
    // The first four bytes, database and container, decide before page and slot: 1-2-9-9 sorts
    // before 1-3-0-0.
    const int r = fimCmpShortOid(a, b);
    return r != fimEqual ? r : fimCmpShortOid(a + 4, b + 4);
}
int fimCmpTypeClassN(const void *v, const void *f) { return fimCmpUint32(v, f); }

int fimCmpDBOCOid(const void *v, const void *f) {
    const uint8_t *a = static_cast<const uint8_t *>(v), *b = static_cast<const uint8_t *>(f);
    const int r = order(load<uint16_t>(a), load<uint16_t>(b));
    if (r != fimEqual) return r;
    const uint16_t ca = load<uint16_t>(a + 2), cb = load<uint16_t>(b + 2);
    // A container of 0 on either side matches any container of the same database: (2, 0) equals
    // (2, 7), while (2, 5) is less than (2, 7).
    return ca != 0 && cb != 0 ? order(ca, cb) : fimEqual;
}

int fimCmpString(const void *value, const void *field, uint32_t width, uint16_t database,
                 uint16_t container, uint32_t code) {
    const char *v = static_cast<const char *>(value);
    const char *f = static_cast<const char *>(field);
    // A null search string ranks as an empty one: equal to a null or empty field and less than any
    // other.
    if (v == nullptr) return f == nullptr || f[0] == '\0' ? fimEqual : fimLess;
    if (fimIsFixedString(code)) return sign(strncollN(v, f, width));
    // A prefix-form field ends in its holder reference, so it must be wider than the reference to
    // have any prefix. A width of 12 leaves 8 characters of prefix.
    if (width <= fimHolderRefSize) return fimCmpError;
    const int r = strncollN(v, f, width - fimHolderRefSize);
    if (r != 0) return sign(r);
    const uint8_t *at = reinterpret_cast<const uint8_t *>(f) + width - fimHolderRefSize;
    const fimHolderRef ref{load<uint16_t>(at), load<uint16_t>(at + 2)};
    if (ref.page == 0 && ref.slot == 0) {
        // The prefix is the whole string (without its zero byte when it
        // fills the prefix).
        return sign(strncollN(v, f, strlen(v) > width ? strlen(v) : width));
    }
    // Equal prefixes: the whole string of the holder decides.
    char *whole = fimRetrieveString(database, container, ref, code);
    // fimRetrieveString has already signalled the failure, so nothing more is reported here. On
    // success the copy belongs to this function and is freed once compared.
    if (whole == nullptr) return fimCmpError;
    const int w = strcoll(v, whole);
    free(whole);
    return sign(w);
}

fimCmpFunc fimComparatorFor(uint32_t code) {
    // Character and string codes get null although they are valid, since their comparison needs a
    // width that a fimCmpFunc does not receive. Null alone thus does not mean an unknown code;
    // fimKnownCode makes that distinction.
    switch (code) {
    case fimKeyUint8: return fimCmpUint8;
    case fimKeyInt16: return fimCmpInt16;
    case fimKeyUint16: return fimCmpUint16;
    case fimKeyInt32: return fimCmpInt32;
    case fimKeyUint32: return fimCmpUint32;
    case fimKeyFloat32: return fimCmpFloat32;
    case fimKeyFloat64: return fimCmpFloat64;
    case fimKeyInt64: return fimCmpInt64;
    case fimKeyUint64: return fimCmpUint64;
    case fimKeyShortOid: return fimCmpShortOid;
    case fimKeyLongOid: return fimCmpLongOid;
    case fimKeyClass: return fimCmpTypeClassN;
    default: return nullptr;
    }
}

int fimIsPrefixString(uint32_t code) {
    return code == 15 || code == 17 || code == 19 || code == 21;
}
int fimIsFixedString(uint32_t code) { return code == 16 || code == 18 || code == 20 || code == 22; }
int fimKnownCode(uint32_t code) {
    return code == fimKeyChar1 || code == fimKeyChar2 || fimComparatorFor(code) != nullptr ||
           fimIsPrefixString(code) || fimIsFixedString(code);
}

/* ---- Conversion --------------------------------------------------------------------- */

int fimConvertField(const void *source, void *destination, uint32_t code, uint32_t length, int from,
                    int to, int inEntry) {
    const uint8_t *s = static_cast<const uint8_t *>(source);
    uint8_t *d = static_cast<uint8_t *>(destination);
    switch (code) {
    case fimKeyChar1:
    case fimKeyChar2:
    case fimKeyUint8:
    case 16:
    case 18:
    case 20:
    case 22: memmove(d, s, length); return 1;
    case 15:
    case 17:
    case 19:
    case 21:
        // Outside an entry a prefix-form string is plain characters with no reference at its end,
        // so its last four bytes must not be converted as numbers.
        if (!inEntry || length < fimHolderRefSize) {
            memmove(d, s, length);
            return 1;
        }
        // For a length of 12, bytes 0 to 7 are copied as text and bytes 8 to 11 are converted as
        // two 16-bit numbers, page and slot. Text has no byte order, but the reference does.
        memmove(d, s, length - fimHolderRefSize);
        return convN(fcvConvUInt16, 2, 2, s + length - 4, d + length - 4, from, to);
    case fimKeyInt16: return conv1(fcvConvSInt16, s, d, from, to);
    case fimKeyUint16: return conv1(fcvConvUInt16, s, d, from, to);
    case fimKeyInt32: return conv1(fcvConvSInt32, s, d, from, to);
    case fimKeyUint32:
    case fimKeyClass: return conv1(fcvConvUInt32, s, d, from, to);
    case fimKeyFloat32: return conv1(fcvConvSFloat, s, d, from, to);
    case fimKeyFloat64: return conv1(fcvConvDFloat, s, d, from, to);
    case fimKeyInt64: return conv1(fcvConvSInt64, s, d, from, to);
    case fimKeyUint64: return conv1(fcvConvUInt64, s, d, from, to);
    case fimKeyShortOid: return fimConvertSoid(s, d, from, to);
    case fimKeyLongOid: return fimConvertoid(s, d, from, to);
    default: return 0;
    }
}

int fimConvertoid(const void *source, void *destination, int from, int to) {
    // Each of the four parts is converted separately. Swapping the eight bytes as one number would
    // also reverse the order of database, container, page and slot.
    return convN(fcvConvUInt16, 4, 2, static_cast<const uint8_t *>(source),
                 static_cast<uint8_t *>(destination), from, to);
}
int fimConvertSoid(const void *source, void *destination, int from, int to) {
    return convN(fcvConvUInt16, 2, 2, static_cast<const uint8_t *>(source),
                 static_cast<uint8_t *>(destination), from, to);
}
int fimConvertlPage(const void *source, void *destination, int from, int to) {
    return conv1(fcvConvUInt32, source, destination, from, to);
}

uint8_t *fimConvertIndexObj(fimIndexDesc *d, const uint8_t *entry, uint8_t *buffer, int from,
                            int to, int interior) {
    fimIShape *s = d->icb->shape;
    uint8_t *dst = buffer;
    if (dst == nullptr) {
        // The buffer is made on first use, large enough for either kind of entry, and stays with
        // the shape for later calls. A caller that needs two converted entries at once must pass a
        // buffer of its own for one of them.
        if (s->convBuf == nullptr) {
            s->convBuf = static_cast<uint8_t *>(
                calloc(1, s->leafLen > s->interiorLen ? s->leafLen : s->interiorLen));
            if (s->convBuf == nullptr) {
                fomErr(fomMsgIdxNoMemory);
                return nullptr;
            }
        }
        dst = s->convBuf;
    }
    const int len = interior ? s->interiorLen : s->leafLen;
    for (int i = 0; i < s->nFields; i++) {
        fimKeyField *f = &s->fields[i];
        // In an interior entry the last field holds the child's page number whatever its type code
        // says. With interiorLen 16, a last field at offset 12 and 4 bytes wide ends exactly at 16
        // and is converted as a page number.
        const bool child = interior && f->entryOffset + f->width == unsigned(len) &&
                           i == s->nFields - 1;
        const bool ok = child ? fimConvertlPage(entry + f->entryOffset, dst + f->entryOffset, from,
                                                to)
                              : fimConvertField(entry + f->entryOffset, dst + f->entryOffset,
                                                f->code, f->width, from, to, 1);
        if (!ok) return nullptr;
        // As a side effect the shape's fields point at the converted values, and they go stale
        // when dst is next overwritten or freed.
        f->currentValue = dst + f->entryOffset;
    }
    return dst;
}

int fimStartCompare(fimIndexDesc *d, const fsmBC *page, const uint8_t *entry) {
    // The first field that differs decides. If all positioning fields tie, a partial key still
    // answers fimLess: searching for (5, 7) in a tree whose full key has three fields stops before
    // the first (5, 7, x) rather than at some entry among them.
    const uint8_t *conv = fimConvertIndexObj(d, entry, nullptr, fimPgMach(page->pgp),
                                             fsmLocalMachType, entryIsInterior(page));
    if (conv == nullptr) return fimCmpError;
    const fimSearchKey *k = &d->key;
    for (int i = 0; i < k->positioning; i++) {
        const fimKeyField *f = &k->fields[i];
        // A field without a search value sorts before whatever the entry holds, so positioning
        // goes to the front of the entries that match the fields before it.
        if (f->searchValue == nullptr) return fimLess;
        const int r = compareField(d, f, f->searchValue, conv);
        if (r < 1 || r > 5) return fimCmpError;
        if (r != fimEqual) return r;
    }
    // A partial key positions before every entry that extends it.
    return k->positioning < fullKeyFields(d) ? fimLess : fimEqual;
}

int fimOpHolds(uint32_t o, int r) {
    // The comparison runs value against field but the operator reads field against value, so the
    // two are mirrored. For "field > 5" and a field of 7, comparing 5 with 7 gives fimLess, and
    // that satisfies fimOpGT. An operator not listed here never holds.
    return (r == fimLess && (o == fimOpGT || o == fimOpGE)) ||
           (r == fimEqual && (o == fimOpLE || o == fimOpEQ || o == fimOpGE)) ||
           (r == fimGreater && (o == fimOpLT || o == fimOpLE));
}

int fimSrchCompare(fimIndexDesc *d, const fsmBC *page, const uint8_t *entry) {
    const uint8_t *conv = fimConvertIndexObj(d, entry, nullptr, fimPgMach(page->pgp),
                                             fsmLocalMachType, entryIsInterior(page));
    // Take a key (a, b) and the entry (3, 12). Under a == 3 and b < 10 the answer is fimScanPast,
    // as b can only grow while a stays 3. Under a >= 3 and b < 10 it is fimScanSkip, because (4,
    // 1) may still follow.
    if (conv == nullptr) return 0;
    const fimSearchKey *k = &d->key;
    const fimIShape *s = d->icb->shape;
    // Entries are ordered by their key fields in key order. An entry above
    // a field's upper bound ends the scan only when every key field before
    // that one is held to the entry's value by an equality: then no later
    // entry can come back below the bound. Otherwise a later entry may
    // (a range on an earlier field lets that field grow while this one
    // starts again from below), and the entry is only passed over.
    // nFields and inUse are bytes: 256 places hold every field.
    bool pinned[256] = {};
    int highAt[256];
    int highCount = 0;
    bool failed = false;
    for (int i = 0; i < k->inUse; i++) {
        const fimKeyField *f = &k->fields[i];
        // A missing search value ranks below every field, so > and >= hold while <, <= and == fail
        // as if the entry were above the bound.
        int r = fimLess;
        if (f->searchValue != nullptr) {
            r = compareField(d, f, f->searchValue, conv);
            if (r < 1 || r > 5) return 0;
        }
        // The key's fields and the shape's are separate arrays, matched by their offset in the
        // entry. A field found in no shape position can fail the entry but neither pins a field
        // nor ends the scan.
        int at = -1;
        for (int j = 0; j < s->nFields; j++)
            if (s->fields[j].entryOffset == f->entryOffset) {
                at = j;
                break;
            }
        const unsigned o = f->op;
        if (fimOpHolds(o, r)) {
            if (o == fimOpEQ && at >= 0) pinned[at] = true;
            continue;
        }
        // The loop goes on after a failure, since a later condition may still show that the scan
        // is past its end.
        failed = true;
        // Above an upper bound: the entry's field is greater than the value
        // of <, <= or ==, or equal to the value of <.
        const bool high = (r == fimLess && (o == fimOpLT || o == fimOpLE || o == fimOpEQ)) ||
                          (r == fimEqual && o == fimOpLT);
        if (high && at >= 0) highAt[highCount++] = at;
    }
    // Judged after the loop because the equality that pins an earlier field may come later in the
    // key. A bound on field 0 has no fields before it, so exceeding it ends the scan at once.
    for (int h = 0; h < highCount; h++) {
        bool held = true;
        for (int j = 0; j < highAt[h] && held; j++) held = pinned[j];
        if (held) return fimScanPast;
    }
    return failed ? fimScanSkip : fimScanMatch;
}

int fimCompareObj(fimIndexDesc *d, const fomHandle *object) {
    const fimIShape *s = d->icb->shape;
    const uint8_t *conv = nullptr;
    // A current entry on a leaf is converted afresh; otherwise the entry saved in the descriptor
    // serves, and it is used unconverted, so it must be in local format.
    if (d->curPage != nullptr && d->curEntry != nullptr && fimPgLevelOf(d->curPage->pgp) == 0)
        conv = fimConvertIndexObj(d, d->curEntry, nullptr, fimPgMach(d->curPage->pgp),
                                  fsmLocalMachType, 0);
    else if (d->entryValid) conv = d->entry;
    if (conv == nullptr || object == nullptr) return fimScanSkip;
    // The object calls take a handle they may change, so they work on a copy and the caller's
    // stays as it was.
    fomHandle h = *object;
    const uint8_t *data = static_cast<const uint8_t *>(fimObj()->getObjVM(&h));
    const uint32_t type = fimObj()->getObjTypeN(&h);
    if (data == nullptr || type == 0) return fimScanSkip;
    // Field offsets are relative to the indexed class. For an object of a derived class, data is
    // moved to the base part inside it before any field is read.
    if (type != s->classType) {
        uint32_t adjust = 0;
        if (!ftmIsKindOf(type, s->classType) || !ftmAdjustOffsetToBase(&adjust, s->classType, type))
            return fimScanSkip;
        data += adjust;
    }
    for (int i = 0; i < s->nFields; i++) {
        // fimSetKeyFromObj receives a writable field, so it is given a copy and the shape shared
        // by other calls is not altered.
        fimKeyField f = s->fields[i];
        const void *value = nullptr;
        if (fimSetKeyFromObj(&h, data, &f, &value) != fimSuccess) return fimScanSkip;
        if (f.code == fimKeyClass) {
            if (fimCmpTypeClassN(value, conv + f.entryOffset) != fimEqual) return fimScanSkip;
            continue;
        }
        if (compareField(d, &f, value, conv) != fimEqual) return fimScanSkip;
    }
    return fimScanMatch;
}

/* ---- String holders --------------------------------------------------------------------- */

// Class 4097's one member: the string's characters with their zero byte.
static void *holderText(const void *data) {
    const ftmEntry *e = ftmFindEntry(fimStringHolderType);
    if (e == nullptr || e->nAligns < 2) return nullptr;
    return fimVArrayAt(data, e->aligns[1].offset);
}

fimHolderRef fimCreateVString(const char *string) {
    // The failure result {0, 0} is the same pair that fimCmpString takes to mean that the prefix
    // is the whole string.
    const fimHolderRef none{0, 0};
    const fimSessionData *ws = fimGetWS();
    if (string == nullptr || ws == nullptr) return none;
    fomHandle nearHandle{};
    nearHandle.kind = fomHandleClosed;
    nearHandle.oid = fsmOID{ws->treeContainer.db, ws->treeContainer.oc, 0, 0};
    fomHandle h{};
    const fimObjectCalls *o = fimObj();
    if (o->createObj(fimStringHolderType, &nearHandle, &h) != 1) return none;
    // The zero byte is stored with the text, because fimRetrieveString rejects an array that has
    // none.
    const size_t n = strlen(string) + 1;
    void *array = h.kind == 0 && h.data != nullptr ? holderText(h.data) : nullptr;
    char *chars = array != nullptr ? static_cast<char *>(o->newVar(array, unsigned(n), 1))
                                   : nullptr;
    fimHolderRef ref = none;
    if (chars != nullptr) {
        memcpy(chars, string, n);
        // Only page and slot are kept. Readers supply the tree's own database and container, so a
        // holder is found again only if it lies in the tree's container.
        const fsmOID id = o->getObjId(&h);
        ref = fimHolderRef{id.page, id.slot};
        o->closeObj(&h);
    } else {
        // A holder without its text is not kept.
        o->deleteObj(&h);
    }
    return ref;
}

char *fimRetrieveString(uint16_t database, uint16_t container, fimHolderRef ref, uint32_t) {
    fomHandle h{};
    h.kind = fomHandleClosed;
    h.oid = fsmOID{database, container, ref.page, ref.slot};
    const fimObjectCalls *o = fimObj();
    char *copy = nullptr;
    if (o->openObj(&h, fimModeRead) == 1) {
        void *array = h.data != nullptr ? holderText(h.data) : nullptr;
        const unsigned n = array != nullptr ? o->getVArraySize(array) : 0;
        const char *chars = n != 0 ? static_cast<const char *>(o->getVar(array, 0, 1)) : nullptr;
        // The terminator is looked for within the n stored bytes before strlen and strcpy run, so
        // neither can read beyond the array. The text is copied out because the result must
        // outlive closing the holder.
        if (chars != nullptr && memchr(chars, 0, n) != nullptr) {
            copy = static_cast<char *>(malloc(strlen(chars) + 1));
            if (copy != nullptr) strcpy(copy, chars);
        }
        o->closeObj(&h);
    }
    if (copy == nullptr) fomErr(fomMsgIdxString);
    return copy;
}

int fimDeleteVString(uint16_t database, uint16_t container, fimHolderRef ref) {
    fomHandle h{};
    h.kind = fomHandleClosed;
    h.oid = fsmOID{database, container, ref.page, ref.slot};
    return fimObj()->deleteObj(&h) == 1 ? fimSuccess : 0;
}

int fimConvertSrchKey(fimIndexDesc *d, int pageType) {
    fimSearchKey *k = &d->key;
    // No conversion is needed for a page in local format, so the current values simply point at
    // the caller's search values and last as long as those do.
    if (pageType == fsmLocalMachType) {
        for (int i = 0; i < k->nFields; i++) k->fields[i].currentValue = k->fields[i].searchValue;
        return 1;
    }
    size_t total = 0;
    // Lengths are added up first so that the buffer is sized once; the current values set below
    // point into it and would dangle if it moved during filling. Lengths of 4 and 8 give a total
    // of 12 and offsets 0 and 4.
    for (int i = 0; i < k->inUse; i++) total += fimKeyLen(&k->fields[i], k->fields[i].searchValue);
    if (!fimAllocateSrchKeyBuf(k, total)) return 0;
    const bool system = (d->icb->flags & (fimIcbCatalog | fimIcbOidTree)) != 0;
    size_t at = 0;
    for (int i = 0; i < k->inUse; i++) {
        fimKeyField *f = &k->fields[i];
        // In a catalog or identifier tree the last field may be left without a value; it then gets
        // no bytes and its current value is not set.
        if (system && i == k->inUse - 1 && f->searchValue == nullptr) break;
        const size_t len = fimKeyLen(f, f->searchValue);
        if (f->searchValue == nullptr) {
            // Any other missing value still takes its full length, as zero bytes, which keeps the
            // following fields at the offsets counted above.
            memset(k->convBuf + at, 0, len);
        } else if (isVarChar(f->code)) {
            memmove(k->convBuf + at, f->searchValue, len);
        } else if (!fimConvertField(f->searchValue, k->convBuf + at, f->code, uint32_t(len),
                                    fsmLocalMachType, pageType, 0)) {
            return 0;
        }
        f->currentValue = k->convBuf + at;
        at += len;
    }
    return 1;
}

}  // extern "C"
