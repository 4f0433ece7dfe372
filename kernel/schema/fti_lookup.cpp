// Member look-ups by class number and member name (see fti_lookup.h), and
// the member finder they give the member paths of fti_number.
#include "schema/fti_lookup.h"

#include <string.h>

#include <string>

#include "api/fpi_index.h"
#include "platform/fos.h"
#include "schema/fti_class.h"
#include "schema/fti_number.h"

namespace {

// Names of this prefix are the fixed-length string classes (fvBaseType 19).
constexpr char kFixedStringPrefix[] = "fvString";
constexpr int kVStringBaseType = 15;
constexpr int kFixedStringBaseType = 19;

// Without a stored schema (a process that has neither initialised nor
// loaded one) there is nothing to search, and nothing is signalled.
bool haveSchema() { return ftmSchemaOID.db != 0; }

// Opens the description of the shape for read: 1, or 0 when it is not there.
int openShape(ftiClassRef &ref, unsigned shapeNumber) {
    return haveSchema() && ref.findShape(shapeNumber) == 1 && ref.description() != nullptr;
}

int embeddedBaseType(unsigned embeddedShape) {
    ftiClassRef embedded;
    if (!openShape(embedded, embeddedShape)) return 0;
    if (ftmIsKindOf(embedded->classNumber(), ftiVStringClassN)) return kVStringBaseType;
    const char *name = embedded->className();
    if (name != nullptr && strncmp(name, kFixedStringPrefix, sizeof kFixedStringPrefix - 1) == 0)
        return kFixedStringBaseType;
    return 0;
}

int baseTypeOf(ftiMember &m) {
    switch (m.memberType()) {
    case ftiMemberBASIC: return map_to_fv_base_type(static_cast<ftiBasicDesc &>(m).baseType());
    case ftiMemberEMBEDDED:
        return embeddedBaseType(static_cast<ftiEmbeddedDesc &>(m).embeddedShape());
    case ftiMemberVARRAY_BASIC: return kVStringBaseType;
    default: return 0;
    }
}

unsigned arraySizeOf(ftiMember &m) {
    return m.memberType() == ftiMemberBASIC ? static_cast<ftiBasicDesc &>(m).arraySize()
                                            : unsigned(ftiNoArraySize);
}

// The descriptor of the named member of the open description, or null.
ftiMember *named(ftiClassRef &ref, const char *memberName) {
    if (ref->_findMemberByName(memberName) == ftiNoPosition) return nullptr;
    return &ref->member(memberName);
}

// The member paths' finder: every fact of the member with one opening of
// its class.
int findMember(unsigned classNumber, const char *name, ftiMemberFacts *facts) {
    ftiClassRef ref;
    if (!openShape(ref, classNumber)) return 0;
    ftiMember *m = named(ref, name);
    if (m == nullptr) return 0;
    facts->id = m->memberID();
    facts->kind = m->memberType();
    facts->baseType = baseTypeOf(*m);
    facts->arraySize = arraySizeOf(*m);
    return 1;
}

// ---- The key fields' look-ups (fpiSchemaLookups) ----

int keyFindShape(unsigned type) {
    ftiClassRef ref;
    return openShape(ref, type);
}

// Appends the path's ids to the caller's array, enlarged with fosRealloc
// when full: false, and the count as it was, when it cannot be.
bool appendIds(const ftiMemberPath &path, unsigned *count, unsigned *capacity, unsigned **ids) {
    const unsigned before = *count;
    for (unsigned i = 0; i < path.length; ++i) {
        if (*count >= *capacity || *ids == nullptr) {
            const unsigned grown = *capacity > 0 ? *capacity * 2 : 8;
            void *larger = fosRealloc(*ids, grown * sizeof **ids);
            if (larger == nullptr) {
                *count = before;
                return false;
            }
            *ids = static_cast<unsigned *>(larger);
            *capacity = grown;
        }
        (*ids)[(*count)++] = path.ids[i];
    }
    return true;
}

// The member kinds are the stored ones (fpiMemberKind numbers the first
// three alike) and the base type is already in the public numbering. The
// array size is the element count: 1 for a scalar or any other kind.
int keyFindMemberPath(unsigned type, const char *path, unsigned *kind, unsigned *keyType,
                      unsigned *arraySize, unsigned *count, unsigned *capacity, unsigned **ids) {
    if (!haveSchema()) return 0;
    ftiMemberPath resolved{0, 4, new unsigned[4]};
    unsigned memberId = 0, size = 0;
    int memberKind = 0, baseType = 0;
    const int found = ftiFindMemberPath(type, path, &memberId, &memberKind, &baseType, &size,
                                        &resolved);
    const bool appended = found == 1 && resolved.length > 0 &&
                          appendIds(resolved, count, capacity, ids);
    delete[] resolved.ids;
    if (!appended) return 0;
    *kind = unsigned(memberKind);
    *keyType = unsigned(baseType);
    *arraySize = memberKind == ftiMemberBASIC && size > 1 ? size : 1;
    return 1;
}

const char *keyMemberName(unsigned type, unsigned memberId) {
    return ftiGetMemberName(type, memberId);
}

const fpiSchemaLookups keyLookups = {keyFindShape, keyFindMemberPath, keyMemberName};

// Registered at library load; they run only when a member path is resolved
// or a key field named.
int registerFinder() {
    ftiSetMemberFinder(findMember);
    fpiSetSchemaLookups(&keyLookups);
    return 1;
}

const int registered = registerFinder();

}  // namespace

unsigned ftiGetMemberID(unsigned classNumber, const char *memberName) {
    ftiClassRef ref;
    if (!openShape(ref, classNumber)) return 0;
    ftiMember *m = named(ref, memberName);
    return m != nullptr ? m->memberID() : 0;
}

unsigned ftiGetMemberIDbyName(const char *fullClassName, const char *memberName) {
    if (!haveSchema() || fullClassName == nullptr) return 0;
    ftiClassRef ref;
    if (ref.find(fullClassName) != 1 || ref.description() == nullptr) return 0;
    ftiMember *m = named(ref, memberName);
    return m != nullptr ? m->memberID() : 0;
}

int ftiGetMemberType(unsigned classNumber, const char *memberName) {
    ftiClassRef ref;
    if (!openShape(ref, classNumber)) return ftiMemberINVALID;
    ftiMember *m = named(ref, memberName);
    return m != nullptr ? m->memberType() : ftiMemberINVALID;
}

unsigned ftiGetMemberArraySize(unsigned classNumber, const char *memberName) {
    ftiClassRef ref;
    if (!openShape(ref, classNumber)) return ftiNoArraySize;
    ftiMember *m = named(ref, memberName);
    return m != nullptr ? arraySizeOf(*m) : unsigned(ftiNoArraySize);
}

int ftiGetMemberBaseType(unsigned classNumber, const char *memberName) {
    ftiClassRef ref;
    if (!openShape(ref, classNumber)) return 0;
    ftiMember *m = named(ref, memberName);
    return m != nullptr ? baseTypeOf(*m) : 0;
}

const char *ftiGetMemberName(unsigned classNumber, unsigned memberId) {
    // The stored name lives in a member object that closes with its class:
    // the caller gets a copy.
    static thread_local std::string name;
    ftiClassRef ref;
    if (!openShape(ref, classNumber)) return nullptr;
    const int count = int(ref->memberCount());
    for (int position = 0; position < count; ++position) {
        fpiHandle<ftiMemberPersist> stored;
        if (!ref->getMemberPersistByPosition(position, stored) || *stored == nullptr) continue;
        ftiMember &m = stored->common();
        if (m.memberID() != memberId) continue;
        name = m.memberName();
        return name.c_str();
    }
    return nullptr;
}
