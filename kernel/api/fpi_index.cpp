// The index classes (string_holder, fvIndexBase, fvKeyedIndex, fvKeyField,
// fvIndexDescBase, fvKeyDesc): their generated members and the key fields'
// resolution of member paths through the stored schema's look-ups.
#include "api/fpi_index.h"

#include <string.h>

#include <new>

#include <string>
#include <vector>

#include "api/fpi_assoc.h"
#include "api/fpi_err.h"
#include "objects/fom_err.h"
#include "objects/fom_index.h"
#include "objects/fom_session.h"
#include "platform/feh.h"
#include "platform/fos.h"
#include "types/ftm.h"

namespace {

// Null until fpiSetSchemaLookups runs. The key field constructor then refuses with
// fpieNoClassFound and getName answers null, so code that uses the table must test both it and the
// member it calls.
const fpiSchemaLookups *schemaLookups = nullptr;

/* A refusal: the record at level 2 with its handle, then the pending error
 * raised; the handler's result. */
int refuse(const fvError &record, const fpiHandle<fvObj> *handle) {
    // A handler result other than 0 goes back to the caller with nothing raised. A caller of
    // refuse therefore returns a nonzero value although the operation was not done.
    const int result = fvSignal(fvErrorLevelError, record, handle);
    if (result == 0) fpiThrow();
    return result;
}

/* Key lengths of the string forms. */
constexpr unsigned kDefaultStringKey = 28; /* 24 bytes of text and the holder's identifier */
// Taken off the default for truncated keys, 28 - 4 = 24, and added after the rounding for the
// other string keys.
constexpr unsigned kHolderReference = 4;

// Rounds up to a multiple of 8: 24 stays 24, 25 becomes 32, and 0 stays 0, which is why the string
// forms handle a length of 0 separately.
unsigned roundUp8(unsigned x) { return (x + 7) & ~7u; }

/* The key length of a basic member by its key type; 0 for a type that is
 * no key. */
unsigned basicKeyLength(unsigned keyType) {
    // The result 0 is what setKeyForm tests to refuse a member as a key, so a type added here
    // becomes permitted as a scalar key at once.
    switch (keyType) {
    case fvbChar:
    case fvbInt8:
    case fvbUInt8: return 1;
    case fvbInt16:
    case fvbUInt16: return 2;
    case fvbInt32:
    case fvbUInt32:
    case fvbFloat32: return 4;
    case fvbFloat64:
    case fvbInt64:
    case fvbUInt64: return 8;
    default: return 0;
    }
}

/* The record of the member id in the entry's layout, or null. */
const ftmAlignData *memberRecord(const ftmEntry *entry, unsigned id) {
    // A linear search by identifier, not by position: a member identifier is no index into aligns.
    for (uint32_t i = 0; i < entry->nAligns; ++i)
        if (entry->aligns[i].id == id) return &entry->aligns[i];
    return nullptr;
}

/* Walks the description's indexes without opening them; visit answers
 * true to stop. False when the walk cannot start. */
template <class Visit> bool eachIndex(const fvIndexDescBase &desc, Visit visit) {
    // The iterator itself is handed to visit as the handle, and it changes with every step. A
    // visitor that needs an index after the walk must copy its identifier, as removeIndexes and
    // getIndex do. The answer is true for an empty walk and for one stopped early, so the visitor
    // has to record what it found.
    fpiItr<fvIndexBase> all;
    if (!desc.indexes(all, fvcNoOpen)) return false;
    while (all.next())
        if (visit(all)) break;
    return true;
}

// The copy includes the closing zero and belongs to the caller, who frees it with delete[], as
// isNamed and addField do.
char *newText(const std::string &text) {
    char *copy = new char[text.size() + 1];
    memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

}  // namespace

// Only the pointer is kept, so the table must stay in place for as long as key fields are built or
// named.
void fpiSetSchemaLookups(const fpiSchemaLookups *lookups) { schemaLookups = lookups; }

/* ---- string_holder --------------------------------------------------------------------------- */

string_holder::~string_holder() {}
fpiDefineGeneratedMembers(string_holder, fvObj)

/* ---- fvIndexBase and fvKeyedIndex ------------------------------------------------------------ */

fvIndexBase::fvIndexBase()
    : domain_(0), treeContainer_(0), schemaVersion_(ftm_schema_version_number()), rootPage_(0),
      idRootPage_(0) {}
fvIndexBase::~fvIndexBase() {}
fpiDefineGeneratedMembers(fvIndexBase, fvSysIndex)

fpiDefineToOneEnd(fvIndexBase, description, fvIndexDescBase)

int fvIndexBase::getIndexDesc(fpiHandle<fvIndexDescBase> &desc) const {
    const fpiOperationScope inOperation("fvIndexBase::getIndexDesc()");
    description(desc, fvcNoOpen);
    return desc.isNullHandle() ? 0 : 1;
}

// An index without a container, or a null scope, counts as a different domain and not as an error:
// nothing is signalled here for either.
int fvIndexBase::sameDomain(const fpiHandle<fvObj> &scope) const {
    const fpiOperationScope inOperation("fvIndexBase::sameDomain()");
    fpiHandle<fvContObj> owner;
    container(owner, fvcNoOpen);
    if (owner.isNullHandle() || scope.isNullHandle()) return 0;
    const fpiHandle<fvObj> self = fvObj::fvThis(fvcNoOpen);
    fomHandle index = self.h;
    return fomSameDomain(&index, &scope.h) ? 1 : 0;
}

// The answer 0 stands for three cases alike: no description, a description that cannot be opened,
// and one that is not consistent. Callers cannot tell them apart from the number.
unsigned int fvIndexBase::objectTypeN() const {
    const fpiOperationScope inOperation("fvIndexBase::objectTypeN()");
    fpiHandle<fvIndexDescBase> desc;
    if (!getIndexDesc(desc) || !desc.open(fvcRead)) return 0;
    const fvIndexDescBase *d = static_cast<const fvIndexDescBase *>(*desc);
    if (d == nullptr || !d->isConsistent()) return 0;
    return d->getTypeN();
}

fvKeyedIndex::~fvKeyedIndex() {}
fpiDefineGeneratedMembers(fvKeyedIndex, fvIndexBase)

/* ---- fvKeyField ------------------------------------------------------------------------------ */

fvKeyField::fvKeyField(unsigned int typeN, const char *path, unsigned char truncate, int maxLength)
    : typeN_(typeN), memberId_(0), keyType_(fvbChar), keyLength_(0), spare0_(0), spare1_(0) {
    // A failure is signalled and ends the constructor early, leaving a field that has its type
    // number but member 0, an empty path and key length 0.
    const fpiOperationScope inOperation("fvKeyField::fvKeyField()");
    if (schemaLookups == nullptr || schemaLookups->findShape == nullptr ||
        schemaLookups->findMemberPath == nullptr || !schemaLookups->findShape(typeN)) {
        fvSignal(fvErrorLevelError, fpieNoClassFound, nullptr, int(typeN));
        return;
    }
    const char *text = path != nullptr ? path : "";
    unsigned kind = 0, keyType = 0, arraySize = 0, count = 0, capacity = 24;
    // The look-up receives the address of the buffer and of its capacity, so it can put another
    // buffer in place of this one. Read and free ids only through the variable after the call, and
    // keep to the fos allocator.
    unsigned *ids = static_cast<unsigned *>(fosMalloc(capacity * sizeof *ids));
    if (ids == nullptr) {
        fvSignal(fvErrorLevelError, fpieMalloc, nullptr);
        return;
    }
    if (!schemaLookups->findMemberPath(typeN, text, &kind, &keyType, &arraySize, &count, &capacity,
                                       &ids)) {
        fosFree(ids);
        fvSignal(fvErrorLevelError, fpieKeyFieldName, nullptr, text);
        return;
    }
    setKeyForm(text, kind, keyType, arraySize, truncate, maxLength);
    // A single identifier goes into memberId_ and path_ stays empty; a longer path goes into path_
    // and memberId_ stays 0. getName, isConsistent and isSameAs all tell the two forms apart by
    // the size of path_, so both must not be filled.
    if (count == 1) {
        memberId_ = ids[0];
    } else if (count > 1 && path_.resize(count)) {
        for (unsigned i = 0; i < count; ++i) path_.iset(i, ids[i]);
    }
    fosFree(ids);
}

void fvKeyField::setKeyForm(const char *path, unsigned kind, unsigned keyType, unsigned arraySize,
                            unsigned char truncate, int maxLength) {
    const char *className = ftmGetTypeName(typeN_);
    // The limit applies to the text before rounding, so the final length can pass it. With a page
    // of 4096 bytes the cap is 409; a requested 1000 becomes 409, then 416, and 420 with the
    // holder's identifier.
    const unsigned cap = fomGetPgSize() / 10;
    // A string key: a prefix of at most a tenth of the page, rounded up to
    // whole 8 bytes, and the holder's identifier unless truncated.
    auto stringLength = [&](unsigned length) {
        if (length > cap) length = cap;
        // Zero means no length was asked for and must be caught before the rounding, which would
        // leave a key with no text: 24 when truncated, 28 otherwise.
        if (length == 0) return truncate ? kDefaultStringKey - kHolderReference : kDefaultStringKey;
        return roundUp8(length) + (truncate ? 0 : kHolderReference);
    };
    switch (kind) {
    case fpiMemberBasic:
        // A scalar's key length follows from its type alone; truncate and maxLength play no part.
        if (arraySize <= 1) {
            const unsigned length = basicKeyLength(keyType);
            if (length == 0) {
                fvSignal(fvErrorLevelError, fpieTypeKeyFieldNotPermitted, nullptr, path, className);
                return;
            }
            keyType_ = keyType;
            keyLength_ = length;
            return;
        }
        // Only arrays of these two types are taken as text. An array of fvbUInt8 is refused,
        // although a single fvbUInt8 is a valid key.
        if (keyType != fvbChar && keyType != fvbInt8) {
            fvSignal(fvErrorLevelError, fpieArrayKeyFieldNotPermitted, nullptr, path, className);
            return;
        }
        keyType_ = keyType;
        // A truncated character array is keyed by its full declared size, without rounding or cap,
        // and maxLength is not looked at: an array of 10 gives length 10. Untruncated, a maxLength
        // of 20 gives 24 + 4 = 28.
        if (truncate) {
            keyLength_ = arraySize;
        } else if (maxLength < 0) {
            fvSignal(fvErrorLevelError, fpieMaxStrlen, nullptr);
        } else if (unsigned(maxLength) > cap) {
            keyLength_ = roundUp8(cap) + kHolderReference;
        } else {
            keyLength_ = maxLength == 0 ? kDefaultStringKey
                                        : roundUp8(unsigned(maxLength)) + kHolderReference;
        }
        return;
    case fpiMemberEmbedded:
    case fpiMemberVArrayBasic:
        if (maxLength < 0) {
            fvSignal(fvErrorLevelError, fpieMaxStrlen, nullptr);
            return;
        }
        // The length is worked out the same way for both kinds; only the key type differs below. A
        // maxLength of 30 gives 32 when truncated and 36 when not.
        keyLength_ = stringLength(unsigned(maxLength));
        if (kind == fpiMemberVArrayBasic) {
            keyType_ = truncate ? fvbVStringPrefix : fvbVString;
        } else if (keyType == fvbVString || keyType == fvbString) {
            // Relies on the truncated form of each of these two types having the next higher
            // number. Renumbering the key types would silently pick a wrong one.
            keyType_ = truncate ? keyType + 1 : keyType;
        } else {
            fvSignal(fvErrorLevelError, fpieTypeKeyFieldNotPermitted, nullptr, path, className);
        }
        return;
    default: fvSignal(fvErrorLevelError, fpieKeyFieldName, nullptr, path); return;
    }
}

// The copy gets a path array of its own, filled element by element. For a field on a single member
// the array is empty and the copied memberId_ is enough. The spare members start at 0 again
// whatever the source held.
fvKeyField::fvKeyField(const fvKeyField &other)
    : fvObj(other), typeN_(other.typeN_), memberId_(other.memberId_), keyType_(other.keyType_),
      keyLength_(other.keyLength_), spare0_(0), spare1_(0) {
    const unsigned count = other.path_.size();
    if (count == 0 || !path_.resize(count)) return;
    for (unsigned i = 0; i < count; ++i) path_.iset(i, other.path_[i]);
}

fvKeyField::~fvKeyField() {}
fpiDefineGeneratedMembers(fvKeyField, fvObj)

char *fvKeyField::getName() const {
    // Rebuilds the text from the stored identifiers, since the path string given to the
    // constructor is not kept. Going through base Person and embedded member address to zip, it
    // yields "Person::address.zip". The answer is null as soon as one step cannot be named, so no
    // partial path gets out.
    const unsigned count = path_.size();
    auto memberName = [](unsigned type, unsigned id) -> const char * {
        if (schemaLookups == nullptr || schemaLookups->memberName == nullptr) return nullptr;
        return schemaLookups->memberName(type, id);
    };
    if (count == 0) {
        const char *name = memberName(typeN_, memberId_);
        return name != nullptr ? newText(name) : nullptr;
    }
    std::string text;
    unsigned current = typeN_;
    for (unsigned i = 0; i < count; ++i) {
        const unsigned id = path_[i];
        // The last identifier needs only its name. It is handled before the layout look-up because
        // a basic member has no structure to descend into.
        if (i + 1 == count) {
            const char *name = memberName(current, id);
            if (name == nullptr) return nullptr;
            return newText(text + name);
        }
        const ftmEntry *entry = ftmFindEntry(current);
        const ftmAlignData *record = entry != nullptr ? memberRecord(entry, id) : nullptr;
        if (record == nullptr || record->struct_ref == nullptr) return nullptr;
        // A step into a base class takes the class's own name from the layout and the separator
        // "::"; a step into an embedded member takes the member's name and a dot.
        if (record->type & ftmAtSuperClass) {
            if (record->struct_ref->id.name == nullptr) return nullptr;
            text += record->struct_ref->id.name;
            text += "::";
        } else {
            const char *name = memberName(current, id);
            if (name == nullptr) return nullptr;
            text += name;
            text += ".";
        }
        // The next identifier is to be read in the class just entered: member identifiers have
        // meaning only together with a type number.
        current = record->struct_ref->typeN;
    }
    return nullptr;
}

// The whole path must match, case included: a field on address.zip is not named "zip". A field
// whose name cannot be rebuilt matches nothing.
int fvKeyField::isNamed(const char *name) const {
    if (name == nullptr) return 0;
    char *text = getName();
    if (text == nullptr) return 0;
    const int same = strcmp(text, name) == 0;
    delete[] text;
    return same;
}

int fvKeyField::isConsistent() const {
    const unsigned count = path_.size();
    // A single member is checked as a path of length one, using memberId_ itself as the array.
    if (count == 0) return ftmIsValidMember(typeN_, int(keyType_), 1, &memberId_) != 0;
    return ftmIsValidMember(typeN_, int(keyType_), int(count), path_.head()) != 0;
}

// Compares the member path only. Type number, key type and key length are left out, so two fields
// on one member with different maximum lengths are the same; addField compares the type numbers
// itself.
int fvKeyField::isSameAs(const fvKeyField *other) const {
    if (other == nullptr || memberId_ != other->memberId_) return 0;
    const unsigned count = path_.size();
    if (count != other->path_.size()) return 0;
    for (unsigned i = 0; i < count; ++i)
        if (path_[i] != other->path_[i]) return 0;
    return 1;
}

void fvKeyField::nullify() {
    path_.resize(0);
    memberId_ = 0;
    keyType_ = fvbChar;
    spare0_ = 0;
    spare1_ = 0;
}

/* ---- fvIndexDescBase and fvKeyDesc ----------------------------------------------------------- */

fvIndexDescBase::~fvIndexDescBase() {}
fpiDefineGeneratedMembers(fvIndexDescBase, fvObj)

fpiDefineToManyEndInverseToOne(fvIndexDescBase, indexes, fvIndexBase)

const char *fvIndexDescBase::getTypeName() const {
    const fpiOperationScope inOperation("fvIndexDescBase::getTypeName()");
    return ftmGetTypeName(typeN_);
}

int fvIndexDescBase::removeIndexes() {
    const fpiOperationScope inOperation("fvIndexDescBase::removeIndexes()");
    // The identifiers first: each deletion unlinks its index from the
    // array the walk would be reading.
    std::vector<fvId> found;
    if (!eachIndex(*this, [&](fpiHandle<fvObj> &index) {
            found.push_back(index.id());
            return false;
        })) {
        fpiThrow();
        return 0;
    }
    // The first failed deletion ends the loop. Indexes deleted before it are not restored here, so
    // an answer of 0 can mean that some are gone.
    for (const fvId &id : found) {
        fpiHandle<fvObj> index(id);
        if (fomDeleteIndex(&index.h) != fomSuccess) {
            fpiThrow();
            return 0;
        }
    }
    return 1;
}

// The indexes go before the key fields. When their removal fails, the destructor leaves the fields
// alone, so that any remaining index keeps the fields it is described by.
fvKeyDesc::~fvKeyDesc() {
    // Prototypes and transient descriptions own nothing persistent.
    if (!fpiIsStorePers(this)) return;
    // removeIndexes raises its failures through fpiThrow, and an exception leaving a destructor
    // would end the program.
    try {
        if (!removeIndexes()) return;
        const unsigned count = fields_.size();
        for (unsigned i = 0; i < count; ++i) {
            fpiHandle<fvObj> field(fields_[i].id);
            if (!field.isNullHandle()) fvDeleteNoProp(field);
        }
    } catch (...) {
        // The failure was signalled; a destructor lets no exception out.
    }
}
fpiDefineGeneratedMembers(fvKeyDesc, fvIndexDescBase)

int fvKeyDesc::isConsistent() const {
    // A description without fields passes, which is why createIndex tests nField separately. A
    // field that cannot be opened makes the whole description inconsistent.
    const fpiOperationScope inOperation("fvKeyDesc::isConsistent()");
    const unsigned count = fields_.size();
    for (unsigned i = 0; i < count; ++i) {
        const fpiHandle<fvKeyField> field(fields_[i]);
        if (!field.open(fvcRead) || !field->isConsistent()) return 0;
    }
    return 1;
}

// All checks come before the single change, the extend at the end, so a refused field leaves the
// description as it was.
int fvKeyDesc::addField(const fpiHandle<fvKeyField> &field) {
    const fpiOperationScope inOperation("fvKeyDesc::addField()");
    if (!field.isValidObjHandle()) return fvSignal(fvErrorLevelError, fpieKeyFieldNotValid, &field);
    // Read through a copy: the caller's handle keeps its kind.
    const fpiHandle<fvObj> reader(field);
    if (!reader.open(fvcRead)) {
        fpiThrow();
        return 0;
    }
    // Any other object would be read as a key field.
    if (!(*reader)->fvIsKindOf(fpiTypeKeyField))
        return fvSignal(fvErrorLevelError, fpieKeyFieldNotValid, &field);
    // Valid only after the kind test above, and only while reader keeps the object open; added is
    // used up to the end of the method.
    const fvKeyField *added = static_cast<const fvKeyField *>(*reader);
    const unsigned count = fields_.size();
    for (unsigned i = 0; i < count; ++i) {
        const fpiHandle<fvKeyField> held(fields_[i]);
        if (!held.open(fvcRead)) continue;
        // The type numbers are compared as well because isSameAs ignores them: member 3 of one
        // class is not member 3 of another.
        if (held->getTypeN() != added->getTypeN() || !held->isSameAs(added)) continue;
        char *name = added->getName();
        const int result = fvSignal(fvErrorLevelWarning, fpieSameKeyField, &field,
                                    int(added->getTypeN()), name != nullptr ? name : "");
        // Freed only after the signal, which uses the text. A handler that answers nonzero to this
        // warning still does not get the duplicate added; its result is simply returned.
        delete[] name;
        if (result == 0) fpiThrow();
        return result;
    }
    // A description covers one class. The error carries the description's own handle and not the
    // field's.
    if (added->getTypeN() != getTypeN()) {
        const fpiHandle<fvObj> self = fvObj::fvThis(fvcNoOpen);
        return refuse(fpieDescInconsistWField, &self);
    }
    fpiRef<fvKeyField> ref;
    ref = reader;
    const int result = fields_.extend(ref);
    if (result == 0) fpiThrow();
    return result;
}

// The answer 1 means that the scope is free. 0 comes both from a duplicate and from a walk that
// could not start; only the duplicate is signalled here, and raising is left to createIndex.
int fvKeyDesc::checkForDuplicateIndex(const fpiHandle<fvObj> &scope) const {
    bool duplicate = false;
    if (!eachIndex(*this, [&](fpiHandle<fvObj> &index) {
            duplicate = fomSameDomain(&index.h, &scope.h) != 0;
            return duplicate;
        }))
        return 0;
    if (!duplicate) return 1;
    fvSignal(fvErrorLevelError, fpieDuplicateIndex, &scope);
    return 0;
}

int fvKeyDesc::createIndex(const fpiHandle<fvObj> &scope) {
    const fpiOperationScope inOperation("fvKeyDesc::createIndex()");
    // The tests run from cheap to costly: the scope handle, the number of fields, each field
    // opened and checked, then the walk over the existing indexes.
    if (!scope.isValid()) return refuse(fpieDomainNotValid, &scope);
    fpiHandle<fvObj> self = fvObj::fvThis(fvcNoOpen);
    if (nField() == 0) return refuse(fpieNoKeyFieldForIndex, &self);
    if (!isConsistent()) return refuse(fpieInconsistKeyForIndex, &self);
    if (!checkForDuplicateIndex(scope)) {
        fpiThrow();
        return 0;
    }
    // Only what the creation itself signals is raised after it.
    if (fehSessionData *block = fehSessionDataGetFunction()) {
        block->lastLevel = 0;
        block->lastNumberPtr = nullptr;
        block->count = 0;
    }
    const int result = fpiNewIndex(scope, self);
    if (result == 0) fpiThrow();
    return result;
}

int fvKeyDesc::getIndex(const fpiHandle<fvObj> &scope, fpiHandle<fvIndexBase> &result) const {
    const fpiOperationScope inOperation("fvKeyDesc::getIndex()");
    // Emptied first, so that the caller is left with a null handle on each failing way out, not
    // with its earlier index.
    result.nullify();
    if (!isConsistent()) {
        fpiThrow();
        return 0;
    }
    fvId found{0, 0, 0, 0};
    bool any = false;
    const bool walked = eachIndex(*this, [&](fpiHandle<fvObj> &index) {
        any = fomSameDomain(&index.h, &scope.h) != 0;
        // The identifier is copied inside the visit, as the iterator is gone after the walk. The
        // result is set from it and the index is not opened here.
        if (any) found = index.id();
        return any;
    });
    if (walked && any) {
        result = found;
        return 1;
    }
    fpiThrow();
    return 0;
}

int fvKeyDesc::getIndex(const fpiHandle<fvObj> &scope, fpiRef<fvIndexBase> &result) const {
    fpiHandle<fvIndexBase> handle;
    const int found = getIndex(scope, handle);
    // Assigned whether or not an index was found: on failure the handle is null and replaces what
    // the reference held before.
    result = handle;
    return found;
}

int fvKeyDesc::dropIndex(const fpiHandle<fvObj> &scope) {
    const fpiOperationScope inOperation("fvKeyDesc::dropIndex()");
    fpiHandle<fvIndexBase> index;
    // Deletion needs the index found first, so the description must be consistent for a drop too;
    // getIndex gives up otherwise.
    if (!getIndex(scope, index)) return refuse(fpieNoIndexToDropInContainer, &scope);
    if (fomDeleteIndex(&index.h) == fomSuccess) return 1;
    fpiThrow();
    return 0;
}

int fpiKeyDescStore(const fpiHandle<fvDBObj> &database, fpiHandle<fvContObj> &store,
                    int *created) {
    if (created != nullptr) *created = 0;
    store.nullify();
    // An existing store is taken first and leaves created at 0; a container is made only when none
    // is found under the name.
    if (store.exist(database, fpiKeyDescStoreName, fvcUpdate)) return 1;
    // The allocation is asked for first: when it yields nothing (a refused
    // database, a failed creation) no constructor may run on null.
    void *memory = fvContObj::operator new(sizeof(fvContObj), fpiKeyDescStoreName, 10, 5, 10,
                                           database);
    if (memory == nullptr) return 0;
    // A refused database gives the transient fallback: not a store.
    if (!fpiIsStorePers(memory)) {
        // No constructor has run on this memory yet, so it is released as raw storage and no
        // destructor is called.
        fpiFree(memory);
        return 0;
    }
    // The global placement form is needed because the class has an operator new of its own, which
    // was already called above to get the memory.
    store = fpiHandle<fvContObj>(::new (memory) fvContObj);
    if (created != nullptr) *created = 1;
    return store.isNullHandle() ? 0 : 1;
}

int fpiNewIndex(const fpiHandle<fvObj> &scope, fpiHandle<fvObj> &description) {
    const fsmOID &oid = scope.h.oid;
    // True for an identifier such as #5-0-0-0, where only the database number is set; #5-2-0-0
    // fails. The two kinds that name no object must have this form.
    const bool numberAlone = oid.db != 0 && oid.oc == 0 && oid.page == 0 && oid.slot == 0;
    switch (scope.kind()) {
    case fpiKindObject:
    case fpiKindId:
        if (!scope.isValidObjHandle()) return fvSignal(fvErrorLevelError, fpieHandleNotValid, &scope);
        break;
    case fpiKindFD:
        if (!numberAlone) return fvSignal(fvErrorLevelError, fpieFDHandleNotValid, &scope);
        break;
    case fpiKindDB:
        if (!numberAlone) return fvSignal(fvErrorLevelError, fpieDBHandleNotValid, &scope);
        break;
    default: return fvSignal(fvErrorLevelError, fpieScopeHandleNotValid, &scope);
    }
    // The kind is passed beside the handle because kinds fpiKindFD and fpiKindDB hold the same
    // sort of identifier and could not be told apart by it.
    return fomNewIndex(fpiTypeKeyedIndex, scope.kind(), &scope.h, &description.h) == fomSuccess ? 1
                                                                                               : 0;
}

/* ---- The unit's classes in the stored schema ------------------------------------------------- */

namespace {

using M = fpiUnitMember;

/* The layouts index objects are stored in; a change here makes existing
 * index objects unreadable. */
const fpiUnitMember kStringHolder[] = {{M::Base, "fvObj", fpiTypeObj},
                                       {M::VArrayBasic, "text", fvbChar}};
// Names and types must agree with the members of the class itself; nothing in this table is
// derived from the declaration, so both have to be changed together.
const fpiUnitMember kIndexBase[] = {{M::Base, "fvSysIndex", fpiTypeSysIndex},
                                    {M::Basic, "domain", fvbUInt8},
                                    {M::Basic, "treeContainer", fvbUInt16},
                                    {M::Basic, "schemaVersion", fvbUInt32},
                                    {M::Basic, "rootPage", fvbUInt32},
                                    {M::Basic, "idRootPage", fvbUInt32}};
const fpiUnitMember kKeyedIndex[] = {{M::Base, "fvIndexBase", fpiTypeIndexBase}};
// The two spare members are part of the stored layout although the constructors only set them to
// 0; dropping them would change the layout.
const fpiUnitMember kKeyField[] = {{M::Base, "fvObj", fpiTypeObj},
                                   {M::VArrayBasic, "path", fvbUInt32},
                                   {M::Basic, "typeN", fvbUInt32},
                                   {M::Basic, "memberId", fvbUInt32},
                                   {M::Basic, "keyType", fvbUInt32},
                                   {M::Basic, "keyLength", fvbUInt32},
                                   {M::Basic, "spare0", fvbUInt32},
                                   {M::Basic, "spare1", fvbUInt32}};
const fpiUnitMember kIndexDescBase[] = {{M::Base, "fvObj", fpiTypeObj},
                                        {M::Basic, "typeN", fvbUInt32}};
const fpiUnitMember kKeyDesc[] = {{M::Base, "fvIndexDescBase", fpiTypeIndexDescBase},
                                  {M::Basic, "unique", fvbUInt8},
                                  {M::VArrayRefs, "fields", fpiTypeKeyField}};

// Taking the array by reference lets the compiler supply its size, so the counts follow the tables
// when members are added. A pointer would not compile.
template <size_t N> constexpr unsigned countOf(const fpiUnitMember (&)[N]) { return unsigned(N); }

// Base classes of this unit stand before the classes derived from them, and fvKeyField before
// fvKeyDesc, which refers to it.
const fpiUnitClass kUnitClasses[] = {
    {"string_holder", fpiTypeStringHolder, kStringHolder, countOf(kStringHolder)},
    {"fvIndexBase", fpiTypeIndexBase, kIndexBase, countOf(kIndexBase)},
    {"fvKeyedIndex", fpiTypeKeyedIndex, kKeyedIndex, countOf(kKeyedIndex)},
    {"fvKeyField", fpiTypeKeyField, kKeyField, countOf(kKeyField)},
    {"fvIndexDescBase", fpiTypeIndexDescBase, kIndexDescBase, countOf(kIndexDescBase)},
    {"fvKeyDesc", fpiTypeKeyDesc, kKeyDesc, countOf(kKeyDesc)},
};

/* Installed at library load by the stored schema; constant afterwards. */
fpiSchemaEnterFunc schemaEnter = nullptr;

}  // namespace

// The table is static and stays the unit's property; callers must not free it. A null count is
// accepted.
const fpiUnitClass *fpiIndexUnitClasses(unsigned *count) {
    if (count != nullptr) *count = unsigned(sizeof kUnitClasses / sizeof kUnitClasses[0]);
    return kUnitClasses;
}

void fpiSetSchemaEnter(fpiSchemaEnterFunc enter) { schemaEnter = enter; }

int fpiEnterUnitSchema(const fpiUnitClass *classes, unsigned count) {
    // Without an installed entry function there is nothing to enter, and this counts as success,
    // so start-up goes on.
    if (schemaEnter == nullptr) return 1;
    return schemaEnter(classes, count);
}

int fpiIndexEnterSchema() {
    unsigned count = 0;
    const fpiUnitClass *classes = fpiIndexUnitClasses(&count);
    return fpiEnterUnitSchema(classes, count);
}

/* ---- The unit's registration ----------------------------------------------------------------- */

void fpiIndexInitVTables() {
    fpiStealVTable<fvIndexBase>();
    fpiStealVTable<fvKeyedIndex>();
    fpiStealVTable<fvKeyField>();
    fpiStealVTable<string_holder>();
    fpiStealVTable<fvKeyDesc>();
}

// The virtual tables are not set up here: fpiIndexInitVTables is only added to the type manager's
// list to be called from there. The result tells of that last step alone; the registrations before
// it report nothing.
int fpiIndexFileInit() {
    fvIndexBase::fvAssocRegister();
    fvKeyedIndex::fvAssocRegister();
    fvKeyField::fvAssocRegister();
    string_holder::fvAssocRegister();
    fvIndexDescBase::fvAssocRegister();
    fvKeyDesc::fvAssocRegister();
    return ftmAddToVTableInitList(fpiIndexInitVTables);
}
