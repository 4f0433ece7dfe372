/* The schema metaobject library's process-wide state and its translation
 * tables (fasev_session.h). */
#include "fasev_session.h"

#include <string.h>

#include "api/fpi_init.h"
#include "types/ftm.h"

/* The kernel is started before any static object of this library is
 * used, as in every unit of the interface. */
static fpiProcessInitTermClass fasevProcessInit;

namespace fvas {

namespace {

/* The type manager's recursive critical section for one scope. */
class TypeManagerLock {
public:
    // Holding the section through an object ties its release to scope exit, so the return from
    // inside fdbpsClass's search loop leaves it just as the normal end does.
    TypeManagerLock() { ftmCritSectionRecursiveBegin(); }
    ~TypeManagerLock() { ftmCritSectionRecursiveEnd(); }
    // A copy would run the end call a second time for a single begin.
    TypeManagerLock(const TypeManagerLock &) = delete;
    TypeManagerLock &operator=(const TypeManagerLock &) = delete;
};

// Indexed directly by descriptor kind, so an entry's position is its meaning: a new text goes at
// the end, and an unnamed kind keeps a null slot so that later ones don't shift.
const char *const kindTexts[] = {
    nullptr,
    "d_Scope_t",
    "d_Meta_Object_t",
    "d_Class_t",
    "d_Module_t",
    "d_Type_t",
    "d_Constant_t",
    "d_Operation_t",
    "d_Collection_Type_t",
    "d_Alias_Type_t",
    "d_Keyed_Collection_Type_t",
    "d_Ref_Type_t",
    "d_Property_t",
    "d_Exception_t",
    "d_Parameter_t",
    "d_Attribute_t",
    "d_Relationship_t",
    "d_Inheritance_t",
    "Basic_Type_t",
    "Relationship_Type_t",
    "Unidirectional_Relationship_Type_t",
    "Bidirectional_Relationship_Type_t",
    "VArray_Basic_Type_t",
    "VArray_Embedded_Class_Type_t",
    "VArray_Ref_Type_t",
    nullptr, /* Short_Ref_Type_t */
    "Numeric_Value_t",
    "Class_Object_t",
    "VArray_Object_t",
    "Relationship_Object_t",
    "d_Class_t or d_Ref_Type_t",
    "VArray_Class_Type_t or VArray_Ref_Type_t",
    "Proposed_Class_t",
    "Proposed_Base_Class_t",
    "Proposed_Basic_Attribute_t",
    "Proposed_Embedded_Class_Attribute_t",
    "Proposed_Relationship_t",
    "Proposed_Ref_Attribute_t",
    "Proposed_VArray_Attribute_t",
};

}  // namespace

// Defined after fasevProcessInit in this unit, so it is constructed after that object and
// destroyed before it.
asSession asSession::root;
char asSession::_staticInitializersCalled = 0;
// The constexpr constructor makes this constant initialization, so the hasher is ready before any
// dynamic initializer runs.
os_string_hasher1 asSession::_hashObj(1073741827);
asEvolutionMessageHandler asSession::_evolutionMessageHandler = nullptr;
asDefaultModuleDestroyer asSession::_defaultModuleDestroyer = nullptr;

/* ---- Hasher ------------------------------------------------------------------------------- */

int32_t os_string_hasher1::operator()(const char *text) const {
    // Null hashes like the empty text: no character is read and the result is the seed, 536870913
    // for the library's modulus.
    return hash(text, text ? strlen(text) : 0);
}

int32_t os_string_hasher1::hash(const char *text, size_t length) const {
    /* Unsigned arithmetic wraps as the signed 32-bit rule asks, without
     * the undefined behaviour of signed overflow. */
    uint32_t h = static_cast<uint32_t>(_modulus >> 1);
    // Going through signed char gives the same hash whether plain char is signed or not: byte 0xE9
    // adds -23, not 233.
    for (size_t i = 0; i < length; ++i)
        h = h * 997u +
            static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(text[i])));
    // Negating in unsigned form also covers 0x80000000, whose magnitude has no int32_t
    // counterpart.
    const uint32_t magnitude = (h & 0x80000000u) ? 0u - h : h;
    // For "a" with modulus 1073741827, h wraps to 2684355654, its magnitude is 1610611642 and the
    // result is 536869815. The result lies between 0 and the modulus minus 1, so the cast back to
    // signed keeps it.
    return static_cast<int32_t>(magnitude % static_cast<uint32_t>(_modulus));
}

/* ---- The session -------------------------------------------------------------------------- */

asSession::asSession()
    : _defaultSchemaP(nullptr), _fdbpsClasses(nullptr), _fdbpsState(fdbps_new_classes_only) {}

asSession::~asSession() {
    while (_fdbpsClasses != nullptr) {
        // The link is read before the node that holds it is deleted.
        CachedClass *next = _fdbpsClasses->next;
        fdbps_free_class(_fdbpsClasses->record);
        delete _fdbpsClasses;
        _fdbpsClasses = next;
    }
    // With no destroyer registered, the module is left alone and only the pointer is cleared.
    if (_defaultSchemaP != nullptr && _defaultModuleDestroyer != nullptr)
        _defaultModuleDestroyer(_defaultSchemaP);
    _defaultSchemaP = nullptr;
}

void asSession::set_defaultSchemaP(const Top_Level_Module *module) {
    TypeManagerLock lock;
    // The const is dropped because the destroyer takes a mutable module. Only the pointer is
    // replaced; a module set earlier is not destroyed here.
    _defaultSchemaP = const_cast<Top_Level_Module *>(module);
}

void asSession::set_defaultModuleDestroyer(asDefaultModuleDestroyer destroyer) {
    // The destroyer is read only in ~asSession, so it has to be registered before root is
    // destroyed.
    _defaultModuleDestroyer = destroyer;
}

internal_class *asSession::fdbpsClass(const char *className, const char *schemaName) {
    if (className == nullptr || schemaName == nullptr) return nullptr;
    TypeManagerLock lock;
    // Both names must match, since one class name may occur in several schemas.
    for (CachedClass *c = _fdbpsClasses; c != nullptr; c = c->next)
        if (c->record != nullptr && c->className == className && c->schemaName == schemaName)
            return c->record;
    // The lock is still held during the back-end call, so two threads asking for the same new pair
    // cannot both add it. The names are copied into the node, so the caller's buffers need not
    // outlive the call.
    CachedClass *c = new CachedClass{fdbps_get_class(className, schemaName), className, schemaName,
                                     _fdbpsClasses};
    _fdbpsClasses = c;
    return c->record;
}

// Record pointers handed out by fdbpsClass must not be used after this call. The pending state is
// not reset here.
void asSession::delete_fdbpsClasses(const char *) {
    TypeManagerLock lock;
    while (_fdbpsClasses != nullptr) {
        CachedClass *next = _fdbpsClasses->next;
        fdbps_free_class(_fdbpsClasses->record);
        delete _fdbpsClasses;
        _fdbpsClasses = next;
    }
}

unsigned asSession::fdbpsClassCount() const {
    TypeManagerLock lock;
    unsigned n = 0;
    // Counts nodes, not distinct pairs: a pair whose lookup gave null twice counts as two.
    for (const CachedClass *c = _fdbpsClasses; c != nullptr; c = c->next) ++n;
    return n;
}

fdbps_state asSession::fdbpsState() const {
    TypeManagerLock lock;
    return _fdbpsState;
}

void asSession::set_fdbpsState(fdbps_state state) {
    TypeManagerLock lock;
    _fdbpsState = state;
}

void asSession::setStaticInitializersCalled() {
    TypeManagerLock lock;
    _staticInitializersCalled = 1;
}

/* ---- The back end's reporter -------------------------------------------------------------- */

void asSession::fdbps_error_reporter(fdbps_boole isError, const void *, const char *text) {
    // Only the exact value 1 is an error; another nonzero value is passed on as a message.
    if (isError == 1) {
        EvolutionError error(text);
        error.signal();
    }
    if (_evolutionMessageHandler != nullptr) _evolutionMessageHandler(text);
}

/* ---- Names of stored members -------------------------------------------------------------- */

std::string asSession::memberOrInheritedClassName(ftiClassRef &cls, ftiMember &member,
                                                  int position) {
    const char *own = member.memberName();
    // A std::string must not be built from null, so a missing name becomes empty.
    std::string name = own ? own : "";
    if (cls.description() == nullptr || cls->memberType(position) != ftiMemberEMBEDDED) return name;
    ftiMember &found = cls->embedded(position);
    // The member's own type is checked again because the cast below is unchecked.
    if (found.memberType() != ftiMemberEMBEDDED) return name;
    const ftiEmbeddedDesc &embedded = static_cast<const ftiEmbeddedDesc &>(found);
    if (!embedded.isSuperClass()) return name;
    ftiClassRef shape;
    // When the shape can't be found, the member's own name stands in for the base class's.
    if (!shape.findShape(embedded.embeddedShape()) || shape.description() == nullptr) return name;
    const char *base = shape->className();
    return base ? std::string(base) : name;
}

bool asSession::matchClassQualifier(const char *fullName, const char *&position,
                                    const char *className, unsigned char &atStart) {
    if (fullName == nullptr || position == nullptr || className == nullptr) return false;
    // Lets a caller peel qualifiers from right to left. In "A::B::x" with position at x, before is
    // 6; className "B" moves position to offset 3. A second call with "A" moves it to 0 and sets
    // atStart.
    const size_t before = static_cast<size_t>(position - fullName);
    if (before < 2 || position[-1] != ':' || position[-2] != ':') return false;
    const size_t available = before - 2;
    const size_t length = strlen(className);
    // Keeps start from falling in front of fullName.
    if (length > available) return false;
    const char *start = position - 2 - length;
    if (memcmp(start, className, length) != 0) return false;
    position = start;
    if (start == fullName) atStart = 1;
    return true;
}

/* ---- Translation tables ------------------------------------------------------------------- */

fvBaseType asSession::fromFtiBase(ftiBaseType type) {
    switch (type) {
    case ftiTypeCHAR:
    case ftiTypeINT8:
    case ftiTypeUINT8:
    case ftiTypeINT16:
    case ftiTypeUINT16:
    case ftiTypeINT32:
    case ftiTypeUINT32:
    case ftiTypeFLOAT32:
    case ftiTypeFLOAT64:
    // These kinds have the same number in both vocabularies, so a cast is enough; the 64-bit
    // integers differ and are mapped by name.
    case ftiTypePTR: return static_cast<fvBaseType>(type);
    case ftiTypeINT64: return fvbInt64;
    case ftiTypeUINT64: return fvbUInt64;
    default: return static_cast<fvBaseType>(0);
    }
}

ftiBaseType asSession::toFtiBase(fvBaseType type) {
    switch (static_cast<int>(type)) {
    case fvbChar:
    case fvbInt8:
    case fvbUInt8:
    case fvbInt16:
    case fvbUInt16:
    case fvbInt32:
    case fvbUInt32:
    case fvbFloat32:
    case fvbFloat64:
    case fvbPointer: return static_cast<ftiBaseType>(type);
    case fvbInt64: return ftiTypeINT64;
    case fvbUInt64: return ftiTypeUINT64;
    default: return ftiTypeUNKNOWN;
    }
}

unsigned asSession::elementSizeOf(fvBaseType type) {
    switch (static_cast<int>(type)) {
    case fvbChar:
    case fvbInt8:
    case fvbUInt8: return 1;
    case fvbInt16:
    case fvbUInt16: return 2;
    /* A pointer value is a whole machine pointer. */
    case fvbFloat64:
    case fvbInt64:
    case fvbUInt64:
    case fvbPointer: return 8;
    // Unknown types also get 4, so the result cannot be used to detect an invalid type.
    default: return 4;
    }
}

d_Access_Kind asSession::ftiVisToODMGaccess(ftiVisibility visibility) {
    switch (visibility) {
    case ftiVisPUBLIC: return d_PUBLIC;
    // Private and protected are ordered differently in the schema and the back end, so values pass
    // through d_Access_Kind: schema 2 becomes d_PRIVATE, then 0; schema 3 becomes d_PROTECTED,
    // then 1.
    case ftiVisPRIVATE: return d_PRIVATE;
    case ftiVisPROTECTED: return d_PROTECTED;
    default: return d_ACCESS_UNKNOWN;
    }
}

fdbps_access_kind asSession::ODMGaccessToFdbpsAccess(d_Access_Kind access) {
    switch (access) {
    case d_PUBLIC: return 2;
    case d_PROTECTED: return 1;
    case d_PRIVATE: return 0;
    default: return -1;
    }
}

int asSession::ftiToFdbpsCopy(unsigned char mode) {
    switch (mode) {
    // The mapping is a rotation, not a swap: applying it twice turns 1 into 3, so it cannot serve
    // as its own inverse.
    case 1: return 2;
    case 2: return 3;
    case 3: return 1;
    default: return 0;
    }
}

int asSession::ftiToFdbpsVersion(unsigned char mode) { return ftiToFdbpsCopy(mode); }

// Lock and delete are independent bits: a propagation of 5 gives 1 from both functions, while 2
// gives 0 from both.
int asSession::ftiToFdbpsLock(unsigned char propagation) { return (propagation & 0x01) ? 1 : 0; }

int asSession::ftiToFdbpsDelete(unsigned char propagation) { return (propagation & 0x04) ? 1 : 0; }

const char *asSession::getStr(int kind) {
    // The limit follows the table's size, so an appended text is reachable at once. Kinds inside
    // the range can still give null, so callers must test the result.
    if (kind < 0 || kind >= static_cast<int>(sizeof kindTexts / sizeof kindTexts[0]))
        return nullptr;
    return kindTexts[kind];
}

}  // namespace fvas
