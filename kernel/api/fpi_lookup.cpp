// Lookup fields and lookup keys, the index manager's choice of an index for
// a key and the start of its scan, the walk over the key descriptions of a
// scope and the explicit index update of an object.
#include "api/fpi_lookup.h"

#include <string.h>

#include <new>
#include <vector>

#include "api/fpi_err.h"
#include "index/fim_scan.h"
#include "index/fim_upkeep.h"
#include "objects/fom_index.h"

namespace {

/* The key in the index manager's form: one predicate field per lookup
 * field, in order, each with its member path (the member id alone for a
 * direct member). */
class KeyPredicate {
public:
    // Both vectors get their final size before the loop because the predicate holds raw pointers
    // into them: growing fields_ later would leave predicate_.fields dangling. A copied
    // KeyPredicate would likewise still point into its source's vectors.
    explicit KeyPredicate(const fvLookupKey &key) {
        const unsigned n = key.nField();
        paths_.resize(n);
        fields_.resize(n);
        for (unsigned i = 0; i < n; ++i) {
            const fvLookupFieldBase *f = key.field(i);
            const fvKeyField &k = f->keyField();
            std::vector<uint32_t> &path = paths_[i];
            // A direct member has an empty path, so its id becomes a path of one: id 7 gives {7}
            // and pathLen 1. A longer path is copied id by id.
            if (k.path().size() == 0) {
                path.push_back(k.getID());
            } else {
                for (unsigned j = 0; j < k.path().size(); ++j) path.push_back(k.path()[j]);
            }
            fimPredField &p = fields_[i];
            p.classType = k.getTypeN();
            p.code = k.getType();
            p.pathLen = uint32_t(path.size());
            // Taken only once the path is filled, since push_back may move its storage.
            p.path = path.data();
            p.op = uint32_t(f->getRelatOp());
            // The value is passed on by address; nothing is copied here.
            p.value = f->getValue();
        }
        predicate_.classType = key.getTypeN();
        predicate_.count = int(n);
        predicate_.fields = fields_.data();
    }
    const fimPredicate *get() const { return &predicate_; }

private:
    std::vector<std::vector<uint32_t>> paths_;
    std::vector<fimPredField> fields_;
    fimPredicate predicate_{};
};

}  // namespace

/* ---- Lookup fields --------------------------------------------------------------------------- */

fvLookupFieldBase::fvLookupFieldBase(const fvKeyField &field, const void *value, fvRelatOp op)
    : field_(field), value_(value), op_(op) {}

// Only the address of the value is kept, so the caller's value must outlive the use of this field.
fvLookupFieldBase::fvLookupFieldBase(unsigned int typeN, const char *path, const void *value,
                                     fvRelatOp op)
    : field_(typeN, path, 0, 24), value_(value), op_(op) {}

fvLookupFieldBase::~fvLookupFieldBase() {}

// The relational operator keeps its setting; only the key field and the value address are cleared.
void fvLookupFieldBase::nullify() {
    field_.nullify();
    value_ = nullptr;
}

// Compares the whole name, case included. A null name, or a field that yields no name text, counts
// as no match.
int fvLookupFieldBase::isNamed(const char *name) const {
    if (name == nullptr) return 0;
    char *text = field_.getName();
    if (text == nullptr) return 0;
    const int same = strcmp(text, name) == 0;
    // getName hands over an array that the caller must free.
    delete[] text;
    return same;
}

/* ---- Lookup keys ----------------------------------------------------------------------------- */

fvLookupKey::fvLookupKey(unsigned int typeN, unsigned int capacity)
    : typeN_(typeN), count_(0), capacity_(0), fields_(nullptr) {
    const fpiOperationScope inOperation("fvLookupKey::fvLookupKey()");
    if (capacity == 0) return;
    // On failure capacity_ stays 0, so addField then refuses every field instead of writing
    // through the null array.
    fields_ = new (std::nothrow) const fvLookupFieldBase *[capacity]();
    if (fields_ == nullptr) {
        fpiReport(fpieMalloc, nullptr);
        return;
    }
    capacity_ = capacity;
}

// Frees the array of pointers only; the fields belong to the caller.
fvLookupKey::~fvLookupKey() { delete[] fields_; }

// Stores the field's address, so the field must live as long as the key is used. With capacity 2
// the third call is refused and the key stays unchanged.
int fvLookupKey::addField(const fvLookupFieldBase &field) {
    const fpiOperationScope inOperation("fvLookupKey::addField()");
    if (count_ >= capacity_) return fpiReport(fpieIndexFieldOutOfBounds, nullptr);
    fields_[count_++] = &field;
    return 1;
}

int fvLookupKey::anyIndex(const fpiHandle<fvObj> &scope) const {
    const fpiOperationScope inOperation("fvLookupKey::anyIndex()");
    fsmOID index{};
    uint32_t indexClass = 0;
    return fpiBestIndexForKey(scope, *this, &index, &indexClass);
}

int fpiBestIndexForKey(const fvHandleBase &scope, const fvLookupKey &key, fsmOID *index,
                       uint32_t *indexClass) {
    const KeyPredicate predicate(key);
    // The index manager takes a modifiable handle, so it works on a copy and the caller's scope
    // stays as it is.
    fomHandle where = scope.h;
    *index = fsmOID{};
    *indexClass = 0;
    if (fimGetBestIndex(&where, index, indexClass, predicate.get()) != fimSuccess) return 0;
    // Success alone doesn't mean an index was found: an identifier with all four parts zero means
    // none, and gives 0.
    return (index->db | index->oc | index->page | index->slot) != 0 ? 1 : 0;
}

int fpiIterIndexScope(const fvHandleBase &scope, const fvLookupKey &key, fvMode mode,
                      fomItHandle *record, fomHandle *item,
                      int (*test)(const void *, int, uint32_t, uint32_t), uint32_t classFilter,
                      const fsmOID &index) {
    const KeyPredicate predicate(key);
    fomHandle where = scope.h;
    // The index manager's result goes back unchanged, not reduced to 0 or 1 as in
    // fpiBestIndexForKey.
    return fimIterScope(&where, int(mode), 1, record, item, test, classFilter, &index,
                        predicate.get());
}

/* ---- Explicit index update ------------------------------------------------------------------- */

int fvUpdateIndexes(fpiHandle<fvObj> &object, fvIndexOp operation) {
    return fimUpdateIndexes2(&object.h, int(operation)) != 0 ? 1 : 0;
}

/* ---- Key descriptions of a scope ------------------------------------------------------------- */

bool fpiScopeIsValid(const fvHandleBase &scope) {
    // An object handle must be open, an identifier must pass its own validity check, and the
    // larger scopes need only a nonzero database number.
    switch (scope.kind()) {
    case fpiKindObject: return scope.isOpen();
    case fpiKindId: return fpiHandle<fvObj>(scope.id()).isValid() != 0;
    case fpiKindFD:
    case fpiKindDB:
    case fpiKindAP: return scope.h.oid.db != 0;
    default: return false;
    }
}

bool fvItrKeyDescState::next(fvHandleBase *handle) {
    if (!positioned()) return false;
    if (fomNextKeyDesc(&descs, &handle->h) == fomSuccess) return true;
    // The end of the walk and a failure are treated alike: the state is finished and the handle
    // cleared, so no stale item remains.
    finish();
    handle->h = fomHandle();
    return false;
}

int fpiInitScanKeyDescItr(fpiItr<fvKeyDesc> &iterator, const fvHandleBase &scope,
                          unsigned int typeN, fvMode mode) {
    const fpiOperationScope inOperation("<fvItr>.scan(<scopeHandle>)");
    if (!fpiScopeIsValid(scope)) return fpiRefuse(fpieScopeHandleNotValid, &scope.h);
    if (mode > fpiMaxOpenMode) return fpiRefuse(fpieOpenModeNotValid, nullptr);
    // This kind can pass fpiScopeIsValid, so it needs its own refusal here.
    if (scope.kind() == fpiKindAP) {
        fpiRefuse(fpieScanAP, &scope.h);
        return 0;
    }
    // Depends on the numeric order of the kind constants; a kind above fpiKindDB gives 0 with no
    // error signalled.
    if (scope.kind() > fpiKindDB) return 0;
    // A copy: the iterator's handle, nulled by the preparation, may be the
    // scope.
    fvHandleBase where;
    where.h = scope.h;
    auto *state = fpiPrepareItrState<fvItrKeyDescState>(iterator, fpiItrContScan, &scope);
    if (state == nullptr) return fpiFail();
    fvHandleBase &item = iterator.item();
    item.link(state->sessionOf());
    if (fomIterKeyDesc(&where.h, int(mode), &state->descs, &item.h, typeN) == fomSuccess) {
        // Starting the scan delivers no item: the handle is cleared, and the first key description
        // comes with the first step.
        item.h = fomHandle();
        state->record.status = fomSuccess;
        return 1;
    }
    state->finish();
    item.h = fomHandle();
    // Reports the copy, because scope may be the iterator's own handle, cleared by now.
    fpiRefuse(fpieContScanItrInit, &where.h);
    return fpiFail();
}

int fpiNextKeyDesc(fpiItr<fvKeyDesc> &iterator) {
    const fpiOperationScope inOperation("<fvItr>.scan(<scopeHandle>)");
    return iterator.next() ? 1 : 0;
}
