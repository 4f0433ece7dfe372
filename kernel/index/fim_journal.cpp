// The journal records of global index entries, their key bytes, and the
// undo of one record.
#include "index/fim_journal.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "index/fim.h"
#include "index/fim_btree.h"
#include "index/fim_cmp.h"
#include "index/fim_create.h"
#include "index/fim_key.h"
#include "index/fim_open.h"
#include "index/fim_page.h"
#include "index/fim_session.h"
#include "index/fim_upkeep.h"
#include "objects/fom_err.h"
#include "storage/base/fsm_session.h"
#include "storage/cache/fsm_cache.h"
#include "transactions/fsm_log.h"
#include "transactions/fsm_logrec.h"
#include "transactions/fsm_logsess.h"
#include "transactions/fsm_recover.h"

namespace {

// The key bytes end in these two fixed-length parts, and the writer and the reader use the same
// sizes, so bytes left over after the key fields must come to exactly 12.
constexpr size_t kOidBytes = 8;
constexpr size_t kClassBytes = 4;

// Both record writers ask this first and answer success when it is false, so callers need not tell
// a skipped record from a written one. A session without index data also writes nothing.
bool journaled(const fimIndexDesc *d) {
    const fimSessionData *ws = fimGetWS();
    if (ws == nullptr || ws->noJournal != 0 || !fimIsGlobalIndex(d)) return false;
    return (d->icb->flags & (fimIcbCreated | fimIcbCatalog | fimIcbOidTree)) == 0;
}

// The last two fields of a user index's shape are the identifier and the class, so a shape of five
// fields has three key fields.
int keyFieldCount(const fimIndexDesc *d) { return d->icb->shape->nFields - 2; }

// The stored length of a key field's value: the width, or a prefix-form
// string longer than its field whole with its zero byte.
size_t storedLen(const fimKeyField &f, const void *value) {
    // A null value still takes the full width, which keeps the fields after it at the places the
    // reader expects.
    if (value == nullptr) return f.width;
    return fimKeyLen(&f, value);
}

// The stored length of a key field's value in key bytes (of which
// `remaining` are left); 0 when they are too short.
size_t lenInBytes(const fimKeyField &f, const uint8_t *at, size_t remaining) {
    if (fimIsPrefixString(f.code)) {
        // The search for the zero byte stops at the end of the record, so damaged bytes cannot
        // lead the read past it.
        const size_t n = strnlen(reinterpret_cast<const char *>(at), remaining);
        if (n == remaining) return remaining >= f.width ? f.width : 0;
        // With a width of 8, "abc" is stored in 8 zero-padded bytes, while "abcdefgh" needs 9 with
        // its zero byte and is stored whole in 9.
        if (n + 1 > f.width) return n + 1;
    }
    return remaining >= f.width ? f.width : 0;
}

}  // namespace

extern "C" {

// fimWriteIdxLogRec calls this twice, first with a null out to size its buffer and then to fill
// it. The length must therefore depend only on the key and never on out.
size_t fimIdxKeyBytes(const fimIndexDesc *d, const fimSearchKey *k, uint8_t *out) {
    const fimIShape *s = d->icb->shape;
    size_t at = 0;
    for (int i = 0; i < keyFieldCount(d); i++) {
        const fimKeyField &f = k->fields[i];
        const size_t n = storedLen(f, f.searchValue);
        if (out != nullptr) {
            memset(out + at, 0, n);
            if (f.searchValue == nullptr) {
                // A null string is journaled as the empty one.
            } else if (isVarChar(f.code)) {
                const char *text = static_cast<const char *>(f.searchValue);
                // A string within the width is copied only up to its zero byte, because its own
                // storage may end there; the rest stays zero from the memset. A longer one has n
                // counted with its zero byte and is copied whole.
                memcpy(out + at, text, n > f.width ? n : strnlen(text, n));
            } else {
                memcpy(out + at, f.searchValue, n);
            }
        }
        at += n;
    }
    const fimKeyField &oid = k->fields[s->nFields - 2];
    if (out != nullptr) {
        if (oid.searchValue != nullptr) memcpy(out + at, oid.searchValue, kOidBytes);
        else memset(out + at, 0, kOidBytes);
        // The class comes from the search key itself and not from its last field, whose value may
        // be null.
        memcpy(out + at + kOidBytes, &k->classType, kClassBytes);
    }
    return at + kOidBytes + kClassBytes;
}

int fimWriteIdxLogRec(fimIndexDesc *d, const fimSearchKey *k, int deletion) {
    if (!journaled(d)) return fimSuccess;
    std::vector<uint8_t> bytes(fimIdxKeyBytes(d, k, nullptr));
    fimIdxKeyBytes(d, k, bytes.data());
    fsmLogRecIdx r{};
    r.idx = d->icb->indexId;
    // The record only points at the vector, which must live until the write call returns.
    r.key.length = uint32_t(bytes.size());
    r.key.bytes = bytes.data();
    return fsmLogWriteIdxAll(&r, deletion ? 1 : 0) != 0 ? fimSuccess : 0;
}

int fimWriteInsLogRec(fimIndexDesc *d) { return fimWriteIdxLogRec(d, &d->key, 0); }

// Rebuilds the key from the entry the descriptor stands on, so it has to run while that entry, or
// its valid copy, is still there.
int fimWriteDelLogRec(fimIndexDesc *d) {
    if (!journaled(d)) return fimSuccess;
    if (!d->entryValid) {
        // Without a valid copy the entry is converted from its page's machine type into local form
        // first; with no current page or entry there is nothing to journal and the answer is 0.
        if (d->curPage == nullptr || d->curEntry == nullptr ||
            fimConvertIndexObj(d, d->curEntry, d->entry, fimPgMach(d->curPage->pgp),
                               fsmLocalMachType, 0) == nullptr)
            return 0;
        d->entryValid = 1;
    }
    fimSearchKey k{};
    int r = fimInitSrchKeyFromShape(d, &k);
    if (r == fimSuccess) {
        // The entry's own identifier and class, also for a non-unique index.
        const fimIShape *s = d->icb->shape;
        fimKeyField &oid = k.fields[s->nFields - 2];
        oid.searchValue = oid.currentValue = k.convBuf + s->fields[s->nFields - 2].entryOffset;
        k.classType = fimGetUint32(k.convBuf + s->fields[s->nFields - 1].entryOffset);
        r = fimWriteIdxLogRec(d, &k, 1);
    } else {
        // A long string whose holder is gone gives an answer that is neither success nor 0; it is
        // turned into 0 here.
        r = 0;
    }
    fimDoFreeIkKey(&k);
    return r;
}

int fimSrchKeyFromLog(fimIndexDesc *d, size_t length, uint8_t *bytes, int machType,
                      fsmOID *oid) {
    // Preparing the key without an object gives it its fields and in-use counts; the values are
    // set below.
    if (fimSetSrchKey(d, &d->key, nullptr) != fimSuccess) return 0;
    const fimIShape *s = d->icb->shape;
    fimSearchKey &k = d->key;
    const bool foreign = machType != fsmLocalMachType;
    size_t at = 0;
    for (int i = 0; i < keyFieldCount(d); i++) {
        fimKeyField &f = k.fields[i];
        const size_t n = at < length ? lenInBytes(f, bytes + at, length - at) : 0;
        // A length of 0 means that the bytes ended before the key fields did.
        if (n == 0) return fomErr(fomMsgIdxBadDefinition), 0;
        // Strings are bytes; numbers are converted value by value.
        if (foreign && !isVarChar(f.code) &&
            !fimConvertField(bytes + at, bytes + at, f.code, uint32_t(n), machType,
                             fsmLocalMachType, 0))
            return fomErr(fomMsgIdxBadDefinition), 0;
        f.searchValue = f.currentValue = bytes + at;
        at += n;
    }
    // Exactly the identifier and class must remain. For one 4-byte number and a short string of
    // width 16 the whole length is 4 + 16 + 12 = 32.
    if (length - at != kOidBytes + kClassBytes) return fomErr(fomMsgIdxBadDefinition), 0;
    uint8_t *id = bytes + at;
    uint8_t *cls = id + kOidBytes;
    if (foreign && (!fimConvertoid(id, id, machType, fsmLocalMachType) ||
                    !fimConvertField(cls, cls, fimKeyClass, kClassBytes, machType,
                                     fsmLocalMachType, 0)))
        return fomErr(fomMsgIdxBadDefinition), 0;
    fimKeyField &oidField = k.fields[s->nFields - 2];
    oidField.searchValue = oidField.currentValue = id;
    memcpy(&k.classType, cls, kClassBytes);
    fimGetLongOID(id, oid);
    return fimSuccess;
}

// A counter and not a switch, so that nested callers can each raise and lower it; journaling
// resumes when it is back at zero.
void fimSetRecoveryOn(void) {
    if (fimSessionData *ws = fimGetWS()) ws->noJournal++;
}

void fimSetRecoveryOff(void) {
    fimSessionData *ws = fimGetWS();
    if (ws != nullptr && ws->noJournal > 0) ws->noJournal--;
}

// Works by the object's presence and not by page position: an entry already in the wanted state is
// left alone, so undoing the same record again changes nothing.
int fimUndoIndexOp(const void *record, int reinsert) {
    const fsmLogRecIdx *r = static_cast<const fsmLogRecIdx *>(record);
    if (r == nullptr) return 0;
    if (fsmIsDBInDeletedList(r->idx.db)) return fimSuccess;
    fomHandle ih{};
    ih.kind = fomHandleClosed;
    ih.oid = r->idx;
    fimIndexDesc *d = nullptr;
    if (fimOpenIndex(&ih, fimModeUpdate, &d, 1) != fimSuccess) return 0;
    // The search key points into this copy until the index is closed.
    std::vector<uint8_t> bytes(r->key.bytes, r->key.bytes + r->key.length);
    fsmOID oid{};
    int result = fimSrchKeyFromLog(d, bytes.size(), bytes.data(), fsmLogMach(), &oid) == fimSuccess
                     ? fimSuccess
                     : 0;
    // An entry for an object of a deleted database is neither removed nor put back.
    if (result == fimSuccess && !fsmIsDBInDeletedList(oid.db)) {
        fimIndexDesc *o = d->oidDesc;
        // The object is looked up by identifier through the second tree, so the search key taken
        // from the record is needed only for a reinsertion.
        const int located =
            fimSetSrchKey2nd(o, &oid, 0) == fimSuccess ? fimLocateObject(d) : 0;
        if (located == 0) {
            result = 0;
        } else if (located == fimSuccess) {
            // Present: removed when the insertion is undone, else done.
            if (!reinsert) result = fimUpdateIdxDelObj(d, &oid);
            fimUnpinDesc(o);
            fimUnpinDesc(d);
        } else if (reinsert) {
            result = fimUpdateIdxNewObj(d, 0, &oid);
            // Another object now holds this key in a unique index. The conflict is signalled with
            // the identifier of the object left out, and the undo still counts as done.
            if (result == fimEnd) {
                fomErr(fomMsgIdxDuplicate, int(oid.db), int(oid.oc), int(oid.page),
                       int(oid.slot));
                result = fimSuccess;
            }
        }
    }
    fimCloseIndex(d);
    return result;
}

}  // extern "C"
