// Loading the stored schema: the master schema object, its schemas and
// their class descriptions become type entries, once per process.
//
// Stored objects are read through the C interface: the associations by its
// iterator, the objects by their handles, VArrays by its element access.
// The activated objects are C++ objects of the stored schema's classes,
// whose virtual tables the load captures first. Still nothing here calls a
// virtual function of them: a member object's descriptor is reached through
// the member object's class (its type number), not through common(), so a
// damaged object cannot send the load through a wrong table.
//
// A class is built into its entry and marked initialized only when all of
// it loaded; a class that fails leaves its entry blank (as a placeholder
// made by ftmNewEntry is), so no half-built entry stays in the tables.
#include "schema/ftm_load.h"

#include <string.h>

#include <vector>

#include "api/c/fci_assoc.h"
#include "api/c/fci_handle.h"
#include "api/c/fci_object.h"
#include "api/c/fci_varray.h"
#include "objects/fom_cat.h"
#include "objects/fom_db.h"
#include "objects/fom_ocb.h"
#include "platform/fos.h"
#include "schema/fti_number.h"
#include "schema/fti_schema.h"
#include "schema/fti_unitclasses.h"
#include "storage/containers/fsm_ocset.h"
#include "types/ftm.h"
#include "types/ftm_err.h"
#include "types/ftm_internal.h"

using namespace ftm;

/* ---- Process-wide state of the load -------------------------------------------------------------
 *
 * Guard of every variable below that changes: the type manager's critical section
 * (ftmCritSectionRecursiveBegin/End, the CritSection guard). The load and ftmLoadClass run inside
 * it, and every call here that reads or writes this state enters it first; it is recursive, so a
 * call made during the load enters it again. */

// Set by the runtime schema update around the load it runs, inside the section: a non-inline
// association loaded again reuses the association entry already in the table.
uint8_t ftmRuntimeModification = 0;

namespace {

// Classes of the schema numbered above this are the user's.
constexpr uint32_t kLastSystemClass = 999999;
// The object-identifier bases and the class treated like the long one.
constexpr uint32_t kLongIdBase = 5001, kShortIdBase = 5002, kLongIdLike = 2071;
// The class whose derived classes make containers.
constexpr uint32_t kContainerClass = 1002;
// Flags of a class description: a virtual-table pointer, a virtual member.
constexpr unsigned kFlagHasVTable = 0, kFlagHasVirtualMember = 1;

// The classes numbered above kLastSystemClass that the last schema loaded brought: set to 0 by
// each schema's load, counted by ftmLoadClass. Guard: the section.
uint32_t numberOfUserClasses = 0;
// The entries the load in progress has initialised, for its steps after the last class (layout,
// virtual tables); null outside a load. Guard: the section.
std::vector<ftmEntry *> *loadedEntries = nullptr;

/* ---- Reading stored objects through the C interface ---------------------------------------- */

// The type number of an open object's class; 0 when unknown.
uint32_t typeOf(const fomHandle &h) {
    if (h.kind != 0 || h.ocb == nullptr) return 0;
    const ftmEntry *e = fomOCBShape(h.ocb);
    return e != nullptr ? e->typeN : 0;
}

fomHandle closedHandle(const fvId &id) {
    fomHandle h;
    memset(&h, 0, sizeof h);
    h.kind = fomHandleClosed;
    h.oid.db = id.db;
    h.oid.oc = id.oc;
    h.oid.page = id.page;
    h.oid.slot = id.slot;
    return h;
}

// The word of a VArray member (its control block), as the C interface
// takes it.
template <class T> void *varrayValue(const fpiVArray<T> &array) {
    static_assert(sizeof array == sizeof(void *), "a VArray member is one word");
    void *value = nullptr;
    memcpy(&value, &array, sizeof value);
    return value;
}

// One walk over the targets of an association end of an open object. The
// item in hand is open in the walk's mode; stepping closes it. An item
// taken out of the walk is the caller's to close.
//
// The C interface's iterator ends a walk whose step failed as if it had
// come to the end (the object manager has signalled why), so a walk that
// opens its targets first counts them without opening any: it failed when
// it delivered fewer than that.
class Walk {
public:
    Walk(fomHandle *source, uint32_t word, fvMode mode) {
        if (mode != fvcNoOpen) {
            Walk counting(source, word, fvcNoOpen);
            while (counting.next()) expected_++;
            if (counting.failed()) return;
        }
        counted_ = mode != fvcNoOpen;
        started_ = fciAssocItrInit(source, word, mode, &it_) == 1;
    }
    ~Walk() {
        if (started_ && fciGetObjOpenMode(&it_.handle) != 0) fciCloseObj(&it_.handle);
    }
    Walk(const Walk &) = delete;
    Walk &operator=(const Walk &) = delete;

    bool started() const { return started_; }
    // The next target, or false at the end or after a failure.
    bool next() {
        if (!started_ || fciAssocItrNext(&it_) != 1) return false;
        delivered_++;
        return true;
    }
    // After next() answered false: whether the walk failed rather than ended.
    bool failed() const { return !started_ || (counted_ && delivered_ != expected_); }
    fomHandle &item() { return it_.handle; }
    // The item in hand, the caller's from now on.
    fomHandle take() {
        fomHandle h = it_.handle;
        it_.handle = fcivNullHandle;
        return h;
    }

private:
    fciIterator it_;
    bool started_ = false;
    bool counted_ = false;
    uint32_t expected_ = 0, delivered_ = 0;
};

// An object opened for read here and closed when the holder goes.
class Held {
public:
    Held() { memset(&h_, 0, sizeof h_); }
    explicit Held(const fomHandle &h) : h_(h) {}
    ~Held() { close(); }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    bool open() const { return fciGetObjOpenMode(&h_) != 0; }
    template <class T> T *as() { return open() ? static_cast<T *>(h_.data) : nullptr; }
    fomHandle &handle() { return h_; }
    // Takes over an open handle (closing what was held).
    void adopt(const fomHandle &h) {
        close();
        h_ = h;
    }
    bool close() {
        if (!open()) return true;
        return fciCloseObj(&h_) == 1;
    }

private:
    fomHandle h_;
};

// The target of a to-one end, open for read, into out: 1 found, 0 none,
// -1 the walk failed.
int toOne(fomHandle *source, uint32_t word, Held &out) {
    Walk walk(source, word, fvcRead);
    if (!walk.next()) return walk.failed() ? -1 : 0;
    out.adopt(walk.take());
    return 1;
}

int loadProblem(uint32_t type) {
    signalRecord(fvErrorLevelSystemError, ftmeLoadProblem, int(type));
    return 0;
}

/* ---- Entries ---------------------------------------------------------------------------------- */

void freeChangeList(ftmChangeList *list) {
    if (list == nullptr) return;
    for (ftmChangeRecord *r = list->head; r != nullptr;) {
        ftmChangeRecord *next = r->next;
        if (r->kind == ftmChangeKindBase) fosFree(reinterpret_cast<ftmChangeBase *>(r)->path);
        fosFree(r);
        r = next;
    }
    fosFree(list);
}

// Gives a failed class's entry back its blank state (the one ftmNewEntry
// makes), freeing what the load gave it. An older version's link to it is
// cut; association entries already in the table stay there.
void blankEntry(ftmEntry *e) {
    if (e == nullptr) return;
    releaseLayoutLists(e);
    // Association entries stay in their table: none may point here.
    for (ftmAssocShape *a = e->assocList; a != nullptr; a = a->next) a->inlineField = nullptr;
    fosFree(e->aligns);
    fosFree(e->subClasses);
    if (e->flags & ftmFlagHasName) fosFree(const_cast<char *>(e->id.name));
    if (ftmClassChange *link = e->classChange) {
        if (link->older != nullptr && link->older->classChange != nullptr &&
            link->older->classChange->newer == e)
            link->older->classChange->newer = nullptr;
        if (link->newer == nullptr) {
            freeChangeList(link->changes);
            fosFree(link);
            e->classChange = nullptr;
        } else {
            // A newer version still links here: keep the link, drop what
            // this version brought to it.
            freeChangeList(link->changes);
            link->changes = nullptr;
            link->older = nullptr;
        }
    }
    ftmClassChange *kept = e->classChange;
    const uint32_t type = e->typeN;
    ftmEntry *fresh = ftmNewUnlistedEntry();
    if (fresh == nullptr) {
        // No memory for the template: at least it is not initialized.
        e->flags = 0;
        e->aligns = nullptr;
        e->nAligns = 0;
        e->subClasses = nullptr;
        e->nSubClasses = 0;
        e->assocList = nullptr;
        return;
    }
    *e = *fresh;
    fosFree(fresh);
    e->typeN = type;
    e->classChange = kept;
}

// Takes a built-in row out of its entry, which the stored description of
// its class then fills (the load of a schema that holds the class): the
// row's records lie in the built-in block and its name is a constant, so
// only the lists its layout made are freed. The entry stays where it is,
// since other entries and the tables point at it; the virtual table
// registered for it is kept.
bool retireBuiltInRow(ftmEntry *e) {
    ftmEntry *fresh = ftmNewUnlistedEntry();
    if (fresh == nullptr) return false;
    releaseLayoutLists(e);
    const uint32_t type = e->typeN;
    const fomHandle tmi = e->shape.tmiDesc, cpp = e->shape.cppDesc;
    const void *const vtable = e->shape.vtable;
    *e = *fresh;
    fosFree(fresh);
    e->typeN = type;
    e->shape.tmiDesc = tmi;
    e->shape.cppDesc = cpp;
    e->shape.vtable = vtable;
    return true;
}

ftmClassChange *newLink() {
    auto *link = static_cast<ftmClassChange *>(fosCalloc(1, sizeof(ftmClassChange)));
    if (link == nullptr) signalRecord(fvErrorLevelFatal, ftmeOutOfMemory);
    return link;
}

/* ---- Change details ---------------------------------------------------------------------------- */

// Bytes a default value of a layout type code holds; 0 for any other code.
uint32_t defaultSize(uint32_t layoutType) {
    switch (layoutType & ftmAtTypeMask) {
    case ftmAtInt8: return 1;
    case ftmAtInt16: return 2;
    case ftmAtInt32:
    case ftmAtFloat32: return 4;
    case ftmAtInt64:
    case ftmAtFloat64: return 8;
    default: return 0;
    }
}

// The stored value of a default-value object in 8 bytes, low bytes first,
// and how many bytes its class holds; false for a class without a value.
bool defaultValue(const fomHandle &h, uint8_t bytes[8], uint32_t *held) {
    memset(bytes, 0, 8);
    auto put = [&](const auto value) {
        memcpy(bytes, &value, sizeof value);
        *held = sizeof value;
        return true;
    };
    switch (typeOf(h)) {
    case ftiTypeDefaultInt8: return put(static_cast<const ftiDefault_int8 *>(h.data)->value());
    case ftiTypeDefaultInt16: return put(static_cast<const ftiDefault_int16 *>(h.data)->value());
    case ftiTypeDefaultInt32: return put(static_cast<const ftiDefault_int32 *>(h.data)->value());
    case ftiTypeDefaultInt64: return put(static_cast<const ftiDefault_int64 *>(h.data)->value());
    case ftiTypeDefaultFloat32:
        return put(static_cast<const ftiDefault_float32 *>(h.data)->value());
    case ftiTypeDefaultFloat64:
        return put(static_cast<const ftiDefault_float64 *>(h.data)->value());
    default: return false;
    }
}

// A default-value record from a detail; false when its type is none of
// the six or its object holds fewer bytes than the type.
bool addDefault(ftmChangeList *list, const fomHandle &h) {
    const auto *d = static_cast<const ftiDefault *>(h.data);
    const uint32_t layout = ftiTypeToFtmType(d->data_type());
    const uint32_t size = defaultSize(layout);
    uint8_t value[8];
    uint32_t held = 0;
    if (size == 0 || !defaultValue(h, value, &held) || held < size) return false;
    auto *r = static_cast<ftmChangeDefault *>(fosCalloc(1, sizeof(ftmChangeDefault)));
    if (r == nullptr) {
        signalRecord(fvErrorLevelFatal, ftmeOutOfMemory);
        return false;
    }
    r->header.memberId = d->member_id();
    r->header.kind = ftmChangeKindDefault;
    r->layoutType = layout;
    memcpy(r->value, value, size);
    r->header.next = list->head;
    list->head = &r->header;
    return true;
}

bool addBaseChange(ftmChangeList *list, const fomHandle &h) {
    if (typeOf(h) != ftiTypeChangeBaseClass) return false;
    const auto *b = static_cast<const ftiChangeBaseClass *>(h.data);
    void *pathArray = varrayValue(b->pathRef());
    const uint32_t length = fciGetVArraySize(pathArray);
    auto *r = static_cast<ftmChangeBase *>(fosCalloc(1, sizeof(ftmChangeBase)));
    uint32_t *path = length ? static_cast<uint32_t *>(fosCalloc(length, sizeof(uint32_t)))
                            : nullptr;
    if (r == nullptr || (length != 0 && path == nullptr)) {
        fosFree(r);
        fosFree(path);
        signalRecord(fvErrorLevelFatal, ftmeOutOfMemory);
        return false;
    }
    if (length != 0) {
        const void *elements = fciGetVar(pathArray, length - 1, sizeof(uint32_t));
        if (elements == nullptr) {
            fosFree(r);
            fosFree(path);
            return false;
        }
        memcpy(path, elements, length * sizeof(uint32_t));
    }
    r->header.memberId = b->member_id();
    r->header.kind = ftmChangeKindBase;
    r->referenced_member = b->referenced_member();
    r->changeClass = b->changeClass();
    r->pathLength = length;
    r->path = path;
    r->header.next = list->head;
    list->head = &r->header;
    list->nBaseChanges++;
    return true;
}

/* ---- Members ----------------------------------------------------------------------------------- */

// The descriptor of an open member object, its name lent from the stored
// name; null for an object of no member class.
ftiMember *descriptorOf(const fomHandle &h) {
    void *data = h.data;
    switch (typeOf(h)) {
    case ftiTypeBasicPersist: return &static_cast<ftiBasicPersist *>(data)->description();
    case ftiTypeOidPersist: return &static_cast<ftiOidPersist *>(data)->description();
    case ftiTypeEmbeddedPersist: return &static_cast<ftiEmbeddedPersist *>(data)->description();
    case ftiTypeUniAssocPersist: return &static_cast<ftiUniAssocPersist *>(data)->description();
    case ftiTypeBiAssocPersist: return &static_cast<ftiBiAssocPersist *>(data)->description();
    case ftiTypeVArrayBasicPersist:
        return &static_cast<ftiVArrayBasicPersist *>(data)->description();
    case ftiTypeVArrayStructPersist:
        return &static_cast<ftiVArrayStructPersist *>(data)->description();
    case ftiTypeVArrayOidPersist: return &static_cast<ftiVArrayOidPersist *>(data)->description();
    case ftiTypeMethodPersist: return &static_cast<ftiMethodPersist *>(data)->description();
    default: return nullptr;
    }
}

uint32_t arrayFlag(unsigned arraySize) { return arraySize != 0 ? uint32_t(ftmAtArray) : 0u; }
uint32_t countOf(unsigned arraySize) { return arraySize != 0 ? arraySize : 1; }
bool isLongIdClass(uint32_t shape) { return shape == kLongIdBase || shape == kLongIdLike; }

// The identifier base an embedded or element class stands for, or null.
ftmEntry *idBaseOf(uint32_t shape) {
    if (isLongIdClass(shape)) return idBaseEntry;
    if (shape == kShortIdBase) return shortIdBaseEntry;
    return nullptr;
}

// Loaders by member kind: 1 a record filled, 0 none, -1 failure.
int loadBasic(ftiBasicDesc &d, ftmAlignData &a) {
    a.type = ftiTypeToFtmType(d.baseType()) | arrayFlag(d.arraySize());
    a.array_size = countOf(d.arraySize());
    return 1;
}

int loadEmbedded(ftiEmbeddedDesc &d, ftmAlignData &a) {
    const uint32_t shape = d.embeddedShape();
    a.type = ftmAtStruct | arrayFlag(d.arraySize());
    if (d.isSuperClass() == 1) a.type |= ftmAtSuperClass;
    if (isLongIdClass(shape)) a.type |= ftmAtLongOid;
    a.array_size = countOf(d.arraySize());
    a.struct_ref = shape != 0 ? ftmNewEntry(shape) : nullptr;
    a.oidBase = idBaseOf(shape);
    return a.struct_ref != nullptr ? 1 : -1;
}

int loadVArrayBasic(ftiVArrayBasicDesc &d, ftmAlignData &a) {
    a.type = ftiTypeToFtmType(d.elementType()) | ftmAtVArray | arrayFlag(d.varrayArraySize());
    a.array_size = countOf(d.varrayArraySize());
    a.offset = d.elementArraySize();
    return 1;
}

int loadVArrayStruct(ftiVArrayStructDesc &d, ftmAlignData &a) {
    const uint32_t shape = d.elementShape();
    a.type = ftmAtVArray | ftmAtStruct | arrayFlag(d.varrayArraySize());
    a.array_size = countOf(d.varrayArraySize());
    a.offset = d.elementArraySize();
    a.struct_ref = shape != 0 ? ftmNewEntry(shape) : nullptr;
    ftmEntry *base = idBaseOf(shape);
    a.oidBase = base != nullptr ? base : a.struct_ref;
    return a.struct_ref != nullptr ? 1 : -1;
}

// The entry of a class number that names a class; null for 0.
ftmEntry *targetOf(uint32_t classNumber) {
    return classNumber != 0 ? ftmNewEntry(classNumber) : nullptr;
}

int loadVArrayOid(ftiVArrayOidDesc &d, ftmAlignData &a) {
    a.type = ftmAtVArray | ftmAtStruct | arrayFlag(d.varrayArraySize());
    a.array_size = countOf(d.varrayArraySize());
    a.offset = d.elementArraySize();
    a.oidBase = a.struct_ref = d.isShortOid() == 1 ? shortIdBaseEntry : idBaseEntry;
    a.target = targetOf(d.referencedClass());
    return 1;
}

int loadOid(ftiOidDesc &d, ftmAlignData &a) {
    a.type = ftmAtStruct | arrayFlag(d.arraySize());
    a.array_size = countOf(d.arraySize());
    if (d.isShortOid()) {
        a.oidBase = a.struct_ref = shortIdBaseEntry;
    } else {
        a.type |= ftmAtLongOid;
        a.oidBase = a.struct_ref = idBaseEntry;
    }
    a.target = targetOf(d.referencedClass());
    return 1;
}

// The association entry of an end, pushed on the entry's list; null
// without a defined number (no entry), and failed set on allocation failure.
ftmAssocShape *assocEntryOf(ftiAssocDesc &d, bool bidirectional, ftmEntry *e, bool *failed) {
    *failed = false;
    const uint32_t word = d.encodedAssocNum();
    if (word == 0 || d.isDefined() == 0 || d.assocNum() == 0) return nullptr;
    ftmAssocShape *a = nullptr;
    if (!e->latest) {
        a = ftmCreateAssocEntry(word);
    } else {
        if (ftmRuntimeModification && d.inlineMode() == ftiInlineNONE) a = ftmFindAssocShape(word);
        if (a == nullptr) a = ftmAddAssocEntry(word);
    }
    if (a == nullptr) {
        *failed = true;
        return nullptr;
    }
    a->to_many = d.toMany();
    a->inline_mode = d.inlineMode();
    a->memberId = d.memberID();
    a->copy_mode = d.copyMode();
    a->version_mode = d.versioning();
    a->prop_mode = d.propagation();
    a->inhibit_mode = d.inhibit();
    a->is_bidirectional = bidirectional ? 1 : 0;
    a->target = targetOf(d.otherClass());
    a->next = e->assocList;
    e->assocList = a;
    return a;
}

int loadAssoc(ftiAssocDesc &d, bool bidirectional, ftmEntry *e, ftmAlignData &a) {
    bool failed = false;
    ftmAssocShape *assoc = assocEntryOf(d, bidirectional, e, &failed);
    if (failed) return -1;
    if (d.inlineMode() == ftiInlineNONE) return 0;
    a.type = (d.toMany() ? uint32_t(ftmAtVArray | ftmAtStruct) : uint32_t(ftmAtStruct)) |
             ftmAtInline;
    a.oidBase = a.struct_ref = d.inlineMode() == ftiInlineSHORT ? shortIdBaseEntry : idBaseEntry;
    a.array_size = 1;
    if (assoc != nullptr) {
        a.assoc = assoc;
        assoc->inlineField = &a;
        a.target = assoc->target;
    }
    return 1;
}

int loadMember(ftiMember &m, ftmEntry *e, ftmAlignData &a) {
    switch (m.memberType()) {
    case ftiMemberBASIC: return loadBasic(static_cast<ftiBasicDesc &>(m), a);
    case ftiMemberEMBEDDED: return loadEmbedded(static_cast<ftiEmbeddedDesc &>(m), a);
    case ftiMemberVARRAY_BASIC:
        e->nOwnVArrays++;
        return loadVArrayBasic(static_cast<ftiVArrayBasicDesc &>(m), a);
    case ftiMemberVARRAY_STRUCT:
        e->nOwnVArrays++;
        return loadVArrayStruct(static_cast<ftiVArrayStructDesc &>(m), a);
    case ftiMemberVARRAY_OID:
        e->nOwnVArrays++;
        return loadVArrayOid(static_cast<ftiVArrayOidDesc &>(m), a);
    case ftiMemberUNI_ASSOC: return loadAssoc(static_cast<ftiAssocDesc &>(m), false, e, a);
    case ftiMemberBI_ASSOC: return loadAssoc(static_cast<ftiAssocDesc &>(m), true, e, a);
    case ftiMemberOID: return loadOid(static_cast<ftiOidDesc &>(m), a);
    default: return 0;
    }
}

void resetRecord(ftmAlignData &a) {
    memset(&a, 0, sizeof a);
    a.array_size = 1;
}

int alignsLength() {
    signalRecord(fvErrorLevelFatal, ftmeAlignsLength);
    return 0;
}

// The member layout records of a class description into its entry.
int loadMembers(fomHandle &cls, ftiClass *c, ftmEntry *e) {
    uint32_t expected = c->physicalMemberCount();
    auto *aligns = static_cast<ftmAlignData *>(
        fosCalloc(expected ? expected : 1, sizeof(ftmAlignData)));
    if (aligns == nullptr) {
        signalRecord(fvErrorLevelFatal, ftmeOutOfMemory);
        return 0;
    }
    e->aligns = aligns;
    e->nAligns = 0;
    const uint32_t allocated = expected ? expected : 1;
    bool vtableProblem = false;
    uint32_t filled = 0;
    Walk members(&cls, ftiClass::toMembers_fvAssocN, fvcRead);
    if (!members.started()) return 0;
    while (members.next()) {
        ftiMember *m = descriptorOf(members.item());
        if (m == nullptr) return loadProblem(e->typeN);
        if (m->memberType() == ftiMemberBASIC &&
            static_cast<ftiBasicDesc *>(m)->baseType() == ftiTypeVTABLE_PTR) {
            if (static_cast<ftiBasicDesc *>(m)->arraySize() > 1)
                signalRecord(fvErrorLevelFatal, ftmeInitError, "found array of vtable pointers??");
            e->flags |= ftmFlagHasVTable | ftmFlagHasVirtualMember;
            if (expected == 0) {
                signalRecord(fvErrorLevelFatal, ftmeInitError,
                             "problem with vtable pointer member??");
                vtableProblem = true;
            } else {
                expected--;
            }
            continue;
        }
        ftmAlignData scratch;
        ftmAlignData &a = filled < allocated ? aligns[filled] : scratch;
        resetRecord(a);
        const int result = loadMember(*m, e, a);
        if (result < 0) return loadProblem(e->typeN);
        if (result == 0) continue;
        if (filled >= expected) {
            if (a.assoc != nullptr) a.assoc->inlineField = nullptr;
            return alignsLength();
        }
        a.id = m->memberID();
        filled++;
    }
    if (members.failed()) return loadProblem(e->typeN);
    if (vtableProblem || filled != expected) return alignsLength();
    e->nAligns = filled;
    return ftmOK;
}

// The entries of the class's subclasses, in iteration order.
int loadSubClasses(fomHandle &cls, ftmEntry *e) {
    uint32_t count = 0;
    {
        Walk counting(&cls, ftiClass::toSubClasses_fvAssocN, fvcNoOpen);
        if (!counting.started()) {
            signalRecord(fvErrorLevelSystemError, ftmeSchemaIter);
            return 0;
        }
        while (counting.next()) count++;
        if (counting.failed()) return loadProblem(e->typeN);
    }
    e->nSubClasses = 0;
    e->subClasses = nullptr;
    if (count == 0) return ftmOK;
    auto *list = static_cast<ftmEntry **>(fosCalloc(count, sizeof(ftmEntry *)));
    if (list == nullptr) {
        signalRecord(fvErrorLevelFatal, ftmeOutOfMemory);
        return 0;
    }
    e->subClasses = list;
    Walk subs(&cls, ftiClass::toSubClasses_fvAssocN, fvcRead);
    if (!subs.started()) return loadProblem(e->typeN);
    uint32_t n = 0;
    while (subs.next()) {
        const auto *sub = static_cast<const ftiClass *>(subs.item().data);
        if (n == count || typeOf(subs.item()) != ftiTypeClass) return loadProblem(e->typeN);
        list[n] = ftmNewEntry(sub->shapeNumber());
        if (list[n] == nullptr) return 0;
        n++;
    }
    if (subs.failed() || n != count) return loadProblem(e->typeN);
    e->nSubClasses = count;
    return ftmOK;
}

/* ---- Versions ---------------------------------------------------------------------------------- */

// Whether a next version of another shape exists: 1 yes, 0 no, -1 failure.
int hasNewerShape(fomHandle &cls, uint32_t shape) {
    Held info;
    const int found = toOne(&cls, ftiClass::toNextState_fvAssocN, info);
    if (found <= 0) return found;
    Held newer;
    const int linked = toOne(&info.handle(), ftiClassChangeInfo::toNewDescription_fvAssocN, newer);
    if (linked <= 0) return linked;
    if (typeOf(newer.handle()) != ftiTypeClass) return -1;
    return newer.as<ftiClass>()->shapeNumber() != shape ? 1 : 0;
}

// The link to the previous version and its change list: 1000, 0 failure
// (signalled where the reason is not the Part's silent one).
int loadPreviousState(fomHandle &cls, ftmEntry *e) {
    Held info;
    const int found = toOne(&cls, ftiClass::toPreviousState_fvAssocN, info);
    if (found < 0) return loadProblem(e->typeN);
    if (found == 0) return ftmOK;
    Held old;
    const int linked = toOne(&info.handle(), ftiClassChangeInfo::toOldDescription_fvAssocN, old);
    if (linked < 0 || (linked == 1 && typeOf(old.handle()) != ftiTypeClass))
        return loadProblem(e->typeN);
    if (linked == 0) return 0;
    const uint32_t oldShape = old.as<ftiClass>()->shapeNumber();
    if (oldShape == 0) return 0;
    ftmEntry *older = ftmNewEntry(oldShape);
    if (older == nullptr) return 0;
    if (older->classChange == nullptr && (older->classChange = newLink()) == nullptr) return 0;
    older->classChange->newer = e;
    // A newer version loaded first may have given this entry its link
    // already: it keeps its newer version.
    if (e->classChange == nullptr && (e->classChange = newLink()) == nullptr) return 0;
    e->classChange->older = older;

    Walk details(&info.handle(), ftiClassChangeInfo::toChanges_fvAssocN, fvcRead);
    if (!details.started()) return 0;
    ftmChangeList *list = nullptr;
    while (details.next()) {
        if (list == nullptr) {
            list = static_cast<ftmChangeList *>(fosCalloc(1, sizeof(ftmChangeList)));
            if (list == nullptr) {
                signalRecord(fvErrorLevelFatal, ftmeOutOfMemory);
                return 0;
            }
            freeChangeList(e->classChange->changes);
            e->classChange->changes = list;
        }
        const fomHandle &h = details.item();
        const uint32_t type = typeOf(h);
        if (type < ftiTypeChangeDetail || type > ftiTypeDefaultInt64 || type == ftiTypeSchemaChange)
            return loadProblem(e->typeN);
        const uint32_t kind = static_cast<const ftiChangeDetail *>(h.data)->change_type();
        const bool added = kind == ftiChangeDEFAULT      ? addDefault(list, h)
                           : kind == ftiChangeBASE_CLASS ? addBaseChange(list, h)
                                                         : false;
        if (!added) return 0;
    }
    if (details.failed()) return loadProblem(e->typeN);
    return ftmOK;
}

/* ---- One class ---------------------------------------------------------------------------------- */

int loadClassInto(fomHandle &cls, ftiClass *c, ftmEntry *e, uint32_t schemaNumber) {
    const char *name = c->className();
    if (name == nullptr || name[0] == '\0') {
        signalRecord(fvErrorLevelSystemError, ftmeCantOpenName);
        return 0;
    }
    char *copy = strsave(name);
    if (copy == nullptr) {
        signalRecord(fvErrorLevelFatal, ftmeOutOfMemory);
        return 0;
    }
    e->id.schemaN = uint16_t(schemaNumber);
    e->id.name = copy;
    e->flags |= ftmFlagHasName;
    e->id.version = uint16_t(c->versionNumber());

    const int type = c->classType();
    ftmInitShape(e, type == ftiClassFEDERATED_DATABASE, type == ftiClassDATABASE,
                 type == ftiClassCONTAINER, type > ftiClassNON_PERSISTENT,
                 type == ftiClassAUTONOMOUS_PARTITION);
    if (c->testFlag(kFlagHasVTable)) e->flags |= ftmFlagHasVTable;
    if (c->testFlag(kFlagHasVirtualMember)) e->flags |= ftmFlagHasVirtualMember;
    if (c->is_deleted()) {
        e->deleted = 1;
        set_multiple_shapes();
    }
    const int newer = hasNewerShape(cls, c->shapeNumber());
    if (newer < 0) return loadProblem(e->typeN);
    if (newer == 1) {
        e->latest = 0;
        set_multiple_shapes();
    }
    if (loadPreviousState(cls, e) != ftmOK) return 0;
    if (loadMembers(cls, c, e) != ftmOK) return 0;
    if (loadSubClasses(cls, e) != ftmOK) return 0;
    if (e->typeN > kLastSystemClass) numberOfUserClasses++;
    e->flags |= ftmFlagInitialized;
    return ftmOK;
}

/* ---- The schema ---------------------------------------------------------------------------------- */

int loadOneSchema(fomHandle &h) {
    if (typeOf(h) != ftiTypeSchema) return 0;
    const auto *s = static_cast<const ftiSchema *>(h.data);
    const char *name = s->schemaName();
    if (ftmNewSchemaEntry(int32_t(s->schemaNumber()), name != nullptr ? name : "") == nullptr)
        return 0;
    const uint32_t schemaNumber = s->schemaNumber();
    Walk classes(&h, ftiSchema::toClasses_fvAssocN, fvcRead);
    if (!classes.started()) return 0;
    numberOfUserClasses = 0;
    while (classes.next()) {
        ftiClassRef ref;
        ref.handle() = fciGetObjId(&classes.item());
        const ftiClassOpenMode mode = fciGetObjOpenMode(&classes.item()) == int(fvcUpdate)
                                          ? ftiAccessUPDATE
                                          : ftiAccessREAD;
        if (ref.access(mode) != 1) return loadProblem(0);
        if (ftmLoadClass(ref, schemaNumber) != ftmOK) return 0;
    }
    // A description that cannot be opened has no type number to name.
    return classes.failed() ? loadProblem(0) : ftmOK;
}

// Whether the class's chain of base classes reaches the container class.
bool derivesFromContainer(const ftmEntry *e, int depth) {
    if (e == nullptr || depth > 256) return false;
    if (e->typeN == kContainerClass) return true;
    for (uint32_t i = 0; i < e->nAligns; ++i) {
        const ftmAlignData &a = e->aligns[i];
        if (isBase(a) && derivesFromContainer(a.struct_ref, depth + 1)) return true;
    }
    return false;
}

// Completes every entry of the shape table. Classes derived from the
// container class make containers. An entry that cannot be laid out is
// blanked (it was signalled), and so is every entry that embeds it.
int completeEntries() {
    for (ftmEntry *e : *loadedEntries) {
        if ((e->flags & ftmFlagInitialized) && derivesFromContainer(e, 0)) {
            e->shape.newContainer = 1;
            e->shape.initPages = 4;
            e->shape.extPages = 10;
        }
    }
    std::vector<ftmEntry *> all;
    fst_generator *gen = fst_init_gen(ftmGetShapeTable());
    if (gen == nullptr) return 0;
    fst_key key;
    void *value;
    while (fst_gen(gen, &key, &value))
        if (value != nullptr) all.push_back(static_cast<ftmEntry *>(value));
    fst_free_gen(gen);
    int result = ftmOK;
    for (ftmEntry *e : all) {
        if (!(e->flags & ftmFlagInitialized) || (e->flags & ftmFlagProcessed)) continue;
        if (ftmProcessEntry(e) != ftmOK) {
            blankEntry(e);
            result = 0;
        }
    }
    return result;
}

std::vector<uint32_t> copyList(fpiTVArray<unsigned> *list) {
    std::vector<uint32_t> out;
    if (list == nullptr) return out;
    for (unsigned i = 0; i < list->size(); ++i) out.push_back((*list)[i]);
    delete list;
    return out;
}

// The schema version and the upgrade lists of the master object.
int readSchemaState(fomHandle &master) {
    const auto *m = static_cast<const ftmSchema *>(master.data);
    setSchemaVersion(m->schemaVersion());
    Held summary;
    const int found = toOne(&master, ftmSchema::toChangeSummary_fvAssocN, summary);
    if (found < 0) return 0;
    if (found == 0) return ftmOK;
    if (typeOf(summary.handle()) != ftiTypeSchemaChange) return 0;
    const auto *change = summary.as<ftmSchemaChange>();
    const std::vector<uint32_t> verification = copyList(change->verification_classes());
    const std::vector<uint32_t> protectedClasses = copyList(change->protected_classes());
    return ftmSetUpgradeLists(verification.data(), verification.size(), protectedClasses.data(),
                              protectedClasses.size()) != 0
               ? ftmOK
               : 0;
}

int loadEverySchema(fomHandle &master) {
    idBaseEntry = ftmNewEntry(kLongIdBase);
    shortIdBaseEntry = ftmNewEntry(kShortIdBase);
    {
        Walk schemas(&master, ftmSchema::toAllTMIschemas_fvAssocN, fvcRead);
        if (!schemas.started()) return 0;
        while (schemas.next()) {
            if (loadOneSchema(schemas.item()) != ftmOK) return 0;
        }
        if (schemas.failed()) return 0;
    }
    {
        // The walk above opened every schema container; they go back now.
        Walk schemas(&master, ftmSchema::toAllTMIschemas_fvAssocN, fvcNoOpen);
        if (!schemas.started()) return 0;
        while (schemas.next())
            if (fciCloseContObj(&schemas.item(), fciCloseAndUnlock) != 1) return 0;
        if (schemas.failed()) return 0;
    }
    if (completeEntries() != ftmOK) return 0;
    if (ftmInitVTables() != ftmOK) return 0;
    return readSchemaState(master);
}

int loadSchema(const fomHandle *given) {
    if (ftmSchemaLoaded) return ftmSchemaLoadStatus;
    ftmSchemaLoaded = 1;
    ftmSchemaLoadStatus = 0;
    if (given == nullptr) return 0;
    // The stored schema's objects are read as objects of their classes:
    // their virtual tables are captured before any is opened (the queued
    // functions, this unit's among them, run after the load).
    ftiSchemaUnitInitVTables();
    fomHandle master = *given;
    const fvId id = fciGetObjId(&master);
    ftmSchemaOID = {id.db, id.oc, id.page, id.slot};
    const bool openedHere = fciGetObjOpenMode(&master) == 0;
    if (fciOpenObj(&master, fvcRead) != 1) return 0;
    if (typeOf(master) != ftiTypeMasterSchema) {
        if (openedHere) fciCloseObj(&master);
        return 0;
    }
    const uint32_t stored = static_cast<const ftmSchema *>(master.data)->tmVersion();
    if (stored < uint32_t(ftmEarliestCompatibleVersion) ||
        stored > uint32_t(ftmLatestCompatibleVersion))
        signalRecord(fvErrorLevelSystemError, ftmeIncompatTM, int(ftmVersionNumber), int(stored));

    bool loaded;
    if (ftmDDLActiveTest == int32_t(ftmDDLActiveValue)) {
        loaded = ftmNewSchemaEntry(0, "*") != nullptr;
    } else {
        std::vector<ftmEntry *> entries;
        loadedEntries = &entries;
        loaded = loadEverySchema(master) == ftmOK;
        loadedEntries = nullptr;
    }
    const bool closed = !openedHere || fciCloseObj(&master) == 1;
    if (loaded && closed) ftmSchemaLoadStatus = ftmOK;
    return ftmSchemaLoadStatus;
}

}  // namespace

/* ---- The class loader ------------------------------------------------------------------------ */

int ftmLoadClass(ftiClassRef &classRef, uint32_t schemaNumber) {
    CritSection section;
    fomHandle &h = classRef.handle().h;
    if (h.kind != 0 && fciOpenObj(&h, fvcRead) != 1) return loadProblem(0);
    if (typeOf(h) != ftiTypeClass) return loadProblem(0);
    ftiClass *c = static_cast<ftiClass *>(h.data);
    const uint32_t shape = c->shapeNumber();
    ftmEntry *e = shape != 0 ? ftmNewEntry(shape) : ftmNewUnlistedEntry();
    if (e == nullptr) return 0;
    e->shape.tmiDesc = closedHandle(fciGetObjId(&h));
    e->shape.cppDesc = closedHandle(c->objectId());
    if (e->flags & ftmFlagInitialized) {
        // The load of a schema that describes a class of the kernel's own
        // units takes the type manager's built-in row of it out: the stored
        // description is the class from now on. Later, other sessions may
        // be using the row, so only the load replaces it.
        const bool replace = (e->flags & ftmFlagHardwired) && loadedEntries != nullptr &&
                             ftiIsIndexUnitClass(shape);
        if (replace && !retireBuiltInRow(e)) return 0;
        if (!replace && (e->flags & ftmFlagHardwired)) return ftmOK;
    }
    if (e->flags & ftmFlagInitialized) {
        signalRecord(fvErrorLevelFatal, ftmeDuplicateClassEntry, int(shape));
        const fomHandle tmi = e->shape.tmiDesc, cpp = e->shape.cppDesc;
        blankEntry(e);
        e->shape.tmiDesc = tmi;
        e->shape.cppDesc = cpp;
    }
    if (loadClassInto(h, c, e, schemaNumber) != ftmOK) {
        blankEntry(e);
        if (shape == 0) fosFree(e);
        return 0;
    }
    if (loadedEntries != nullptr) loadedEntries->push_back(e);
    return ftmOK;
}

unsigned ftiTypeToFtmType(ftiBaseType baseType) {
    switch (baseType) {
    case ftiTypeUINT8: return ftmAtUnsigned | ftmAtInt8;
    case ftiTypeINT16: return ftmAtInt16;
    case ftiTypeUINT16: return ftmAtUnsigned | ftmAtInt16;
    case ftiTypeINT32: return ftmAtInt32;
    case ftiTypeUINT32: return ftmAtUnsigned | ftmAtInt32;
    case ftiTypeFLOAT32: return ftmAtFloat32;
    case ftiTypeFLOAT64: return ftmAtFloat64;
    case ftiTypeCHAR_PTR: return ftmAtCharPtr;
    case ftiTypeFUNCTION_PTR: return ftmAtFunctionPtr;
    case ftiTypeVTABLE_PTR:
        signalRecord(fvErrorLevelFatal, ftmeInitError,
                     "case ftiTypeVTABLE_PTR in ftiTypeToFtmType??");
        return ftmAtInt8;
    case ftiTypePTR: return ftmAtStructPtr;
    case ftiTypeVARRAY: return ftmAtVArray | ftmAtStruct;
    case ftiTypeINT64: return ftmAtInt64;
    case ftiTypeUINT64: return ftmAtUnsigned | ftmAtInt64;
    default: return ftmAtInt8;
    }
}

/* ---- The process-wide schema state ------------------------------------------------------------- */

extern "C" {

int ftmLoadStoredSchema(const fomHandle *master) {
    CritSection section;
    return loadSchema(master);
}

uint32_t ftmGetNumberOfUserClasses(void) {
    CritSection section;
    return numberOfUserClasses;
}

int ftmSchemaEncoded(const fomHandle *given) {
    if (given == nullptr) return 0;
    // Read as an object of its class: its virtual table is captured first.
    if (const ftmEntry *e = ftmFindEntry(ftiTypeMasterSchema);
        e != nullptr && e->shape.vtable == nullptr)
        ftiSchemaUnitInitVTables();
    fomHandle master = *given;
    const bool openedHere = fciGetObjOpenMode(&master) == 0;
    if (openedHere && fciOpenObj(&master, fvcRead) != 1) return 0;
    int encoded = 0;
    if (typeOf(master) == ftiTypeMasterSchema) {
        const char *name = static_cast<const ftmSchema *>(master.data)->name();
        encoded = name == nullptr || strcmp(name, ftmSchemaName) != 0 ? 1 : 0;
    }
    if (openedHere) fciCloseObj(&master);
    return encoded;
}

int ftm_set_post_upgrade_mode(void) {
    CritSection section;
    ftmSetPostUpgradeMode();
    const uint32_t dbOc = uint32_t(fomGlobalDB) | (uint32_t(fomSchemaContainer) << 16);
    if (fomOpenOC(dbOc, nullptr, fomDBModeUpdate) != fomSuccess) return 0;
    fomHandle master;
    memset(&master, 0, sizeof master);
    master.kind = fomHandleClosed;
    if (fsmGetOcOID(fomGlobalDB, fomSchemaContainer, &master.oid) != fsmOK) return 0;
    if (fciOpenObj(&master, fvcRead) != 1) return 0;
    Held held(master);
    Held summary;
    if (toOne(&held.handle(), ftmSchema::toChangeSummary_fvAssocN, summary) == 1 &&
        typeOf(summary.handle()) == ftiTypeSchemaChange &&
        fciOpenObj(&summary.handle(), fvcUpdate) == 1) {
        auto *change = static_cast<ftmSchemaChange *>(summary.handle().data);
        change->remove_classes_from_protected_list();
        change->remove_classes_from_verification_list();
    }
    return 1;
}

}  // extern "C"

namespace {

// The object manager reaches the load and the initialisation through the
// type manager's record, installed here when the library is loaded; constant
// after library load.
int installSchemaStore() {
    const ftmSchemaStore store = {ftmLoadStoredSchema, ftmInitStoredSchema};
    ftmSetSchemaStore(&store);
    return 1;
}

const int installed = installSchemaStore();

}  // namespace
