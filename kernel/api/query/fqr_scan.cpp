// Predicate scans: the states of kinds 13 to 15, their starts and steps,
// and the lookup key a predicate gives an index scan.
#include "api/query/fqr_scan.h"

#include <locale.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "api/c/fci_conv.h"
#include "api/fpi_assoc.h"
#include "api/fpi_err.h"
#include "api/fpi_init.h"
#include "platform/feh.h"
#include "platform/fos.h"

namespace {

// The number of fields a predicate's key has room for.
constexpr unsigned kKeyFields = 10;

}  // namespace

/* ---- States ---------------------------------------------------------------------------- */

fvItrQueryState::~fvItrQueryState() {
    deletePredicate();
    delete inner;
}

// Deleting the query also frees its lookup key and the key's values. Clearing the pointer makes a
// repeated call harmless and lets advance and handOut treat the state as finished.
void fvItrQueryState::deletePredicate() {
    delete query;
    query = nullptr;
}

// Ends the scan but keeps the inner iterator object, so that a later start over the same type can
// take it up again in makeInner.
void fvItrQueryState::release() {
    if (inner != nullptr) {
        inner->itr.end();
        inner->item.nullify();
    }
    deletePredicate();
}

// The inner iterator is bound to one type number: it is reused when that matches and replaced
// otherwise. After a failed allocation inner is null, which advance and handOut take as the end of
// the scan.
bool fvItrQueryState::makeInner(uint32_t typeNumber) {
    if (inner != nullptr && inner->itr.typeNumber() == typeNumber) return true;
    delete inner;
    inner = new (std::nothrow) fqrInnerItr(typeNumber);
    return inner != nullptr;
}

// Moves the inner iterator to the next object that satisfies the predicate. An object on which the
// predicate cannot be evaluated (status 0) is passed over like a mismatch, unless stopAtUnknown is
// set; then the search ends with false and *unknown tells this apart from running out of objects.
bool fvItrQueryState::advance(bool stopAtUnknown, bool *unknown) {
    if (unknown != nullptr) *unknown = false;
    if (inner == nullptr || query == nullptr) return false;
    while (inner->itr.next()) {
        int status = 0;
        if (query->evaluate(inner->item, &status)) return true;
        if (stopAtUnknown && status == 0) {
            if (unknown != nullptr) *unknown = true;
            return false;
        }
    }
    // The null item is how handOut learns that no match is left.
    inner->item.nullify();
    return false;
}

// The inner iterator runs one match ahead of the caller. With matches A and B, the start leaves it
// on A; the first call hands out A and moves on to B, the second hands out B and finds nothing
// more, the third nullifies the caller's handle and answers false.
bool fvItrQueryState::handOut(fvHandleBase *handle) {
    fpiHandle<fvObj> *out = static_cast<fpiHandle<fvObj> *>(handle);
    if (out == nullptr) return false;
    // The caller's handle has to be non-null on entry, which is why a start puts the first match
    // into it; a caller who nullifies it ends the iteration.
    if (out->isNullHandle() || inner == nullptr || inner->item.isNullHandle() || query == nullptr) {
        out->nullify();
        return false;
    }
    *out = inner->item;
    advance(false, nullptr);
    return true;
}

bool fvItrScanPredState::next(fvHandleBase *handle) {
    if (!handOut(handle)) return false;
    const fpiHandle<fvObj> &out = *static_cast<fpiHandle<fvObj> *>(handle);
    // The evaluation may have opened the object for reading: the caller
    // gets it in the mode the scan was started with.
    if (mode != fvcNoOpen) {
        // An object already open in the requested or a higher mode is left as it is.
        if (out.openMode() < int(mode) && !out.open(mode)) return false;
    } else if (out.isOpen()) {
        out.close();
    }
    return true;
}

/* ---- Starts ---------------------------------------------------------------------------- */

namespace {

// The candidate found by the start goes into the caller's handle.
void deliverFirst(fvIterator &iterator, fvItrQueryState &state) {
    if (state.inner != nullptr && !state.inner->item.isNullHandle())
        iterator.item() = state.inner->item;
}

// Returns a query the caller owns, or null when the allocation failed or the predicate was
// rejected. Member paths in the text are resolved against typeNumber, so it has to be the type the
// iterator delivers.
fqrQuery *parse(const char *predicate, uint32_t typeNumber) {
    fqrQuery *query = new (std::nothrow) fqrQuery;
    if (query == nullptr) return nullptr;
    if (query->setup(predicate, typeNumber, &fvUserDefinedOperators) != 1) {
        delete query;
        return nullptr;
    }
    return query;
}

}  // namespace

// Finds the first match during the start itself. An empty result is still a successful start and
// answers 1; 0 means that the mode, the memory, the predicate or the inner scan failed.
int fvIteratorObjOrContObj::scan(const fvHandleBase &scope, fvMode mode, fvAccessMode,
                                 const char *predicate) {
    const fpiOperationScope inOperation("<fvItr>::scan(... <predicate> ...)");
    if (predicate == nullptr || predicate[0] == '\0') return scan(scope, mode);
    if (mode > fpiMaxOpenMode) return fciSignal(fvErrorLevelError, &fpieOpenModeNotValid, nullptr);
    fvItrScanPredState *state = fpiPrepareItrState<fvItrScanPredState>(*this, fpiItrScanPredicate,
                                                                       &scope);
    if (state == nullptr) return 0;
    // A state used before may still hold a query, which the assignment further down would
    // otherwise leak. Dropping it first also means that a start failing halfway leaves no old
    // predicate behind.
    state->deletePredicate();
    state->mode = mode;
    if (!state->makeInner(typeNumber())) {
        fciSignal(fvErrorLevelError, &fpieMalloc, &scope.h);
        return 0;
    }
    // Parsed before the inner scan starts, because the key for an index scan is built from the
    // finished tree.
    state->query = parse(predicate, typeNumber());
    if (state->query == nullptr) return 0;
    int started = 0;
    const fpiSessionData *session = fpiSessionDataGetFunction();
    fvLookupKey *key = nullptr;
    if (session != nullptr && session->useIndex) {
        key = new (std::nothrow) fvLookupKey(typeNumber(), kKeyFields);
        // From here the query owns the key, whether or not an index is used in the end, and frees
        // it with its field values. If the allocation failed, the key is null and the plain scan
        // below is taken.
        state->query->setKey(key);
    }
    // An index only reduces the candidates; advance still evaluates the whole predicate on each of
    // them. A key range that is too wide therefore costs time, while one that is too narrow would
    // lose matches.
    if (key != nullptr && isIndex(state->query->root(), scope, typeNumber(), key))
        started = state->inner->itr.scan(scope, *key, mode);
    else started = state->inner->itr.scan(scope, mode);
    if (started != 1) return 0;
    if (state->advance(false, nullptr)) deliverFirst(*this, *state);
    return 1;
}

// Wraps the identifier in a handle for the length of the call and uses the scan above, so both
// forms share one set of rules.
int fvIteratorObjOrContObj::scan(const fvId &scope, fvMode mode, fvAccessMode access,
                                 const char *predicate) {
    const fpiHandle<fvObj> temporary(scope);
    return scan(temporary, mode, access, predicate);
}

namespace {

// Common start of the two association scans; start is the callable that sets up the inner iterator
// over the association. Unlike the scope scan it builds no lookup key, so every associated object
// is evaluated until one matches.
template <class State, class Start> int startAssocPred(fvIterator &iterator, int32_t kind,
                                                       const char *predicate, bool stopAtUnknown,
                                                       Start start) {
    State *state = fpiPrepareItrState<State>(iterator, kind, nullptr);
    if (state == nullptr) return 0;
    state->deletePredicate();
    if (!state->makeInner(iterator.typeNumber())) {
        fciSignal(fvErrorLevelError, &fpieMalloc, nullptr);
        return 0;
    }
    // The association is opened before the predicate is parsed; when this fails, the predicate is
    // never looked at and no parse error is signalled.
    if (start(state->inner->itr) != 1) return 0;
    state->query = parse(predicate, iterator.typeNumber());
    if (state->query == nullptr) return 0;
    bool unknown = false;
    if (state->advance(stopAtUnknown, &unknown)) {
        deliverFirst(iterator, *state);
        return 1;
    }
    // Reached without a match. Running out of objects is a successful empty start, but an object
    // that could not be evaluated makes it fail. Only the search for the first match can end this
    // way, since handOut steps with stopAtUnknown false.
    return unknown ? 0 : 1;
}

}  // namespace

int fpiInitAssocVPredItr(fvIterator &iterator, fomVCB *array, uint32_t word, const char *predicate,
                         fvAccessMode, fvMode mode) {
    const fpiOperationScope inOperation("<association>(<fvItr>, ... <predicate>)");
    if (predicate == nullptr || predicate[0] == '\0')
        return fpiInitAssocItr(iterator, array, word, mode);
    // stopAtUnknown is true here, so an object that cannot be evaluated before the first match
    // makes the start answer 0.
    return startAssocPred<fvItrAssocPredState>(iterator, fpiItrAssocPredicate, predicate, true,
                                               [&](fvIterator &inner) {
                                                   return fpiInitAssocItr(inner, array, word, mode);
                                               });
}

int fpiInitIAssocVPredItr(fvIterator &iterator, fomVCB *inlineArray, const char *predicate,
                          fvAccessMode, fvMode mode, uint8_t isLong) {
    const fpiOperationScope inOperation("<association>(<fvItr>, ... <predicate>)");
    if (predicate == nullptr || predicate[0] == '\0')
        return fpiInitIAssocItr(iterator, inlineArray, mode, isLong);
    // stopAtUnknown is false here, in contrast to fpiInitAssocVPredItr: objects that cannot be
    // evaluated are skipped from the start on.
    return startAssocPred<fvItrIAssocPredState>(
        iterator, fpiItrInlineAssocPredicate, predicate, false,
        [&](fvIterator &inner) { return fpiInitIAssocItr(inner, inlineArray, mode, isLong); });
}

int fvCloseItr(fvIterator &iterator) { return iterator.end(); }

/* ---- Lookup keys ----------------------------------------------------------------------- */

namespace {

// Counts what is signalled while a lookup field is made: a field whose
// making reported anything is not used (the scan falls back to fewer
// fields or none), and nothing reaches the application's handler.
thread_local int quietErrors = 0;
int countingHandler(fvErrorLevel, const fvError *, const void *, const char *) {
    ++quietErrors;
    return 1;
}

// Makes the field for one comparison with the session's error handler exchanged for
// countingHandler meanwhile. The result is null for an operator without a field class and for a
// field whose construction signalled anything. The value is not copied here and stays the caller's
// to free on null.
fvLookupFieldBase *createLookupField(int op, unsigned typeNumber, const char *path,
                                     const void *value) {
    fehSessionData *errors = fehSessionDataGetFunction();
    const fvErrorHandler saved = errors != nullptr ? errors->errorHandler : nullptr;
    if (errors != nullptr) errors->errorHandler = countingHandler;
    quietErrors = 0;
    fvLookupFieldBase *field = nullptr;
    switch (op) {
    case fvLessThan: field = new fvLessThanLookupField(typeNumber, path, value); break;
    case fvLessThanEqual: field = new fvLessThanEqualLookupField(typeNumber, path, value); break;
    case fvEqual: field = new fvEqualLookupField(typeNumber, path, value); break;
    case fvGreaterThan: field = new fvGreaterThanLookupField(typeNumber, path, value); break;
    case fvGreaterThanEqual:
        field = new fvGreaterThanEqualLookupField(typeNumber, path, value);
        break;
    default: break;
    }
    // Restored before the result is judged, so the application's handler is back on both the
    // accepting and the rejecting path.
    if (errors != nullptr) errors->errorHandler = saved;
    if (field != nullptr && quietErrors != 0) {
        delete field;
        field = nullptr;
    }
    return field;
}

// Adds a field over a value copied into storage of its own (freed by
// fvqrDeleteKeyValues); the copy is freed here when no field is made.
void addField(fvLookupKey *key, int op, unsigned typeNumber, const char *path, void *value,
              int &count) {
    // A null value means that the copy could not be made; the comparison then just contributes no
    // field.
    if (value == nullptr) return;
    fvLookupFieldBase *field = createLookupField(op, typeNumber, path, value);
    // Covers both a field that was not made and one the key refused; deleting a null field does
    // nothing. Leaving a field out only widens the range, so it is no error for the scan.
    if (field == nullptr || key->addField(*field) != 1) {
        delete field;
        fosFree(value);
        return;
    }
    ++count;
}

void *copyOf(const void *bytes, size_t size) {
    void *copy = fosMalloc(size);
    if (copy != nullptr) memcpy(copy, bytes, size);
    return copy;
}

// Whether strings collate by their bytes, so that a byte range is a
// collation range.
bool collatesByBytes() {
    // With a null second argument setlocale only reports the current setting. Any name but these
    // two counts as not collating by bytes, which costs a regular expression its key fields but no
    // matches.
    const char *name = setlocale(LC_COLLATE, nullptr);
    return name != nullptr && (strcmp(name, "C") == 0 || strcmp(name, "POSIX") == 0);
}

}  // namespace

void fqrTruthValue::buildKey(unsigned typeNumber, fvLookupKey *key, int &count) {
    // Only the top-level conjunction: a field of an OR or a NOT would
    // narrow the candidates below the matches.
    if (!node_.op_->isAnd()) return;
    // Both sides of an AND must hold, so each may narrow the range on its own: "a > 3 AND b == 5"
    // can give two fields. For "a > 3 AND (b == 5 OR c == 1)" the OR adds nothing and the field on
    // a remains.
    if (node_.left_ != nullptr) node_.left_->buildKey(typeNumber, key, count);
    if (node_.right_ != nullptr) node_.right_->buildKey(typeNumber, key, count);
}

void fqrRelationalValue::buildKey(unsigned typeNumber, fvLookupKey *key, int &count) {
    fqrValue *left = node_.left_, *right = node_.right_;
    // Only a member on the left and a constant on the right are used: "x < 5" can give a field, "5
    // > x" gives none. The constant has to be evaluated successfully before its value is read
    // below.
    if (!node_.op_->isIndexOp() || left == nullptr || right == nullptr || !left->isField() ||
        !right->isConst() || !right->evaluate())
        return;
    const char *path = static_cast<fqrFieldValue *>(left)->path();
    if (node_.op_->isREEQ()) {
        buildREEQKey(typeNumber, path, right->getString(), key, count);
        return;
    }
    const int op = node_.op_->fervOp();
    if (right->isString()) {
        // The key needs a string of its own, as the parser's value keeps and frees the one it
        // holds.
        addField(key, op, typeNumber, path, fv_strdup(right->getString()), count);
        return;
    }
    const int64_t v = right->getInteger().value;
    switch (left->fervDataType()) {
    case ftiTypeINT8:
    case ftiTypeUINT8: {
        const uint8_t b = uint8_t(v);
        addField(key, op, typeNumber, path, copyOf(&b, sizeof b), count);
        break;
    }
    case ftiTypeINT16:
    case ftiTypeUINT16: {
        const uint16_t b = uint16_t(v);
        addField(key, op, typeNumber, path, copyOf(&b, sizeof b), count);
        break;
    }
    case ftiTypeINT32:
    case ftiTypeUINT32: {
        const uint32_t b = uint32_t(v);
        addField(key, op, typeNumber, path, copyOf(&b, sizeof b), count);
        break;
    }
    case ftiTypeINT64:
    case ftiTypeUINT64: addField(key, op, typeNumber, path, copyOf(&v, sizeof v), count); break;
    case ftiTypeFLOAT32: {
        const float f = float(right->getFloat());
        addField(key, op, typeNumber, path, copyOf(&f, sizeof f), count);
        break;
    }
    case ftiTypeFLOAT64: {
        const double d = right->getFloat();
        addField(key, op, typeNumber, path, copyOf(&d, sizeof d), count);
        break;
    }
    // A member of another type gives no field; the comparison is then decided by evaluation alone.
    default: break;
    }
}

// Fills the key from the predicate tree and answers whether an index fits it. Fields may have been
// added even when the answer is 0, so the key has to be released through fvqrDeleteKeyValues in
// either case.
int isIndex(fqrValue *root, const fvHandleBase &scope, unsigned typeNumber, fvLookupKey *key) {
    if (root == nullptr || key == nullptr || root->getValueType() != fqrTruth) return 0;
    int count = 0;
    root->buildKey(typeNumber, key, count);
    if (count <= 0) return 0;
    // The call demands these outputs, but only its result is used here; the scan is started with
    // the key, not with the index found.
    fsmOID index{};
    uint32_t indexClass = 0;
    return fpiBestIndexForKey(scope, *key, &index, &indexClass);
}

// Frees what addField attached: the value first, because its address is read from the field, then
// the field. The key still points to the deleted fields afterwards, so it must be discarded at
// once, as fqrQuery::clear does.
void fvqrDeleteKeyValues(fvLookupKey *key) {
    if (key == nullptr) return;
    for (unsigned i = 0; i < key->nField(); ++i) {
        const fvLookupFieldBase *field = key->field(i);
        if (field == nullptr) continue;
        fosFree(const_cast<void *>(field->getValue()));
        delete field;
    }
}

// Extracts the literal text with which every match of the pattern has to begin; false when there
// is none. For "ab\.c*" the prefix is "ab.", since c may be absent. The caller provides
// strlen(pattern) + 1 bytes, and prefix is not written when an alternative is found.
bool nonMagic(const char *pattern, char *prefix) {
    size_t n = 0;
    // An alternative outside brackets may match texts of any prefix.
    int depth = 0;
    for (const char *p = pattern; *p != '\0'; ++p) {
        // An escaped character is skipped, so that "\|" is not taken for an alternative nor "\["
        // for the start of a bracket.
        if (*p == '\\' && p[1] != '\0') {
            ++p;
            continue;
        }
        if (*p == '[') depth = 1;
        else if (*p == ']') depth = 0;
        else if (*p == '|' && depth == 0) return false;
    }
    for (const char *p = pattern; *p != '\0';) {
        char c = *p;
        size_t step = 1;
        if (strchr("*+.[?{|()^$", c) != nullptr) break;
        if (c == '\\') {
            // An escaped character is literal; an escaped "(" and a
            // trailing backslash end the prefix.
            if (p[1] == '\0' || p[1] == '(') break;
            c = p[1];
            step = 2;
        }
        // A character made optional or repeatable from zero by what
        // follows it is no part of every match.
        const char after = p[step];
        // A plus is not in this list, because the character before it occurs at least once: "ab+"
        // gives "ab", but "ab*" gives only "a".
        if (after == '*' || after == '?' || after == '{') break;
        prefix[n++] = c;
        p += step;
    }
    prefix[n] = '\0';
    return n > 0;
}

// Finds a character that collates after c followed by "a", or 0 when there is none. In byte order
// this is simply the next code: "c" sorts above "ba", so b gives c. Codes 254 and 255 give 0, as
// the search stops at 254.
char fv_successor(char c) {
    const char pair[3] = {c, 'a', '\0'};
    const int from = static_cast<unsigned char>(c);
    for (int v = from + 1; v <= 254; ++v) {
        const char one[2] = {char(v), '\0'};
        if (strcoll(one, pair) > 0) return char(v);
    }
    // Tried when no higher code collates later, for locales whose order differs from the codes;
    // only for c from 1 to 127.
    for (int v = 1; v<from &&static_cast<signed char>(c)> 0; ++v) {
        const char one[2] = {char(v), '\0'};
        if (strcoll(one, pair) > 0) return char(v);
    }
    return 0;
}

// Turns a regular expression into a range on its literal prefix: "abc.*" becomes at least "abc"
// and less than "abd". Without a prefix, or when strings do not collate by bytes, no field is
// added and the expression is left to evaluation.
void buildREEQKey(unsigned typeNumber, const char *path, const char *pattern, fvLookupKey *key,
                  int &count) {
    if (pattern == nullptr || !collatesByBytes()) return;
    std::string prefix(strlen(pattern) + 1, '\0');
    if (!nonMagic(pattern, &prefix[0])) return;
    // Cuts the string at the terminator nonMagic wrote; otherwise the loop below would start on
    // the unused zero bytes.
    prefix.resize(strlen(prefix.c_str()));
    addField(key, fvGreaterThanEqual, typeNumber, path, fv_strdup(prefix.c_str()), count);
    // The upper bound: the prefix with its last character that has a
    // successor replaced by it, and cut after it.
    for (size_t i = prefix.size(); i-- > 0;) {
        // A last character without a successor is dropped and the one before it raised: "ab"
        // followed by byte 254 gives the bound "ac". If no character has one, the range stays open
        // above, which is still correct.
        const char next = fv_successor(prefix[i]);
        if (next == 0) continue;
        std::string upper = prefix.substr(0, i);
        upper.push_back(next);
        addField(key, fvLessThan, typeNumber, path, fv_strdup(upper.c_str()), count);
        return;
    }
}
