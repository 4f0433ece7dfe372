/*
 * fasev_meta: the metaobject root and the parts of types that need no
 * module or class: names, comments, copying, the scope's list links, the
 * use lists of a type and the names that are built from a base type.
 */
#include "fasev_meta.h"

#include <string.h>

#include <new>

#include "fasev_session.h"

namespace fvas {

const char *const defaultNameStr = "<unnamed>";
const char *const refStr = "fvRef";
const char *const shRefStr = "fvShortRef";
const char *const hanStr = "fvHandle";
const char *const arrStr = "fvVArray";

d_Meta_Object d_Meta_Object::null;

char *asCopyText(const char *text, const char *where) {
    const size_t length = strlen(text) + 1;
    char *copy = new (std::nothrow) char[length];
    if (copy == nullptr) NewFail(where, static_cast<unsigned>(length)).ferravantis_error();
    memcpy(copy, text, length);
    return copy;
}

/* ---- d_Meta_Object ------------------------------------------------------------------- */

d_Meta_Object::d_Meta_Object()
    : _name(defaultNameStr), _comment(nullptr), _scopeP(nullptr), _nextP(nullptr), _prevP(nullptr) {
}

d_Meta_Object::d_Meta_Object(d_Scope *scope, const char *name, const char *comment)
    : _name(name != nullptr ? name : defaultNameStr), _comment(nullptr), _scopeP(scope),
      _nextP(nullptr), _prevP(nullptr) {
    if (comment != nullptr) _comment = asCopyText(comment, "d_Meta_Object::d_Meta_Object()");
}

d_Meta_Object::d_Meta_Object(const d_Meta_Object &other)
    : _name(defaultNameStr), _comment(nullptr), _scopeP(other._scopeP), _nextP(nullptr),
      _prevP(nullptr) {
    // Only the library's own static metaobjects are copied, while it starts
    // up; a copy made later would be a second metaobject for one schema
    // element.
    if (!asSession::staticInitializersCalled()) {
        _name = other._name;
        return;
    }
    AssignToMO(*this).signal();
}

d_Meta_Object &d_Meta_Object::operator=(const d_Meta_Object &) {
    if (this == &null) AssignToNullMO().signal();
    AssignToMO(*this).signal();
}

unsigned d_Meta_Object::id() const { return this == &null ? 0u : ~0u; }

d_Meta_Object::operator unsigned int() const {
    if (this == &null) return 0;
    return static_cast<unsigned>(asSession::stringHashObj()(_name));
}

d_Meta_Object::~d_Meta_Object() {
    delete[] _comment;
    if (_scopeP == nullptr || _scopeP->destructing()) return;
    if (_prevP != nullptr) _prevP->set_nextP(_nextP);
    if (_nextP != nullptr) _nextP->set_prevP(_prevP);
    // A scope whose first member goes alone must not keep pointing at it.
    if (_scopeP->first() == this) _scopeP->set_first(_nextP);
}

void d_Meta_Object::set_comment(const char *comment) {
    delete[] _comment;
    _comment = nullptr;
    if (comment != nullptr) _comment = asCopyText(comment, "d_Meta_Object::d_Meta_Object()");
}

/* ---- d_Type: lists and names ------------------------------------------------------- */

bool d_Type::insertProperty(d_Property *property, bool) {
    _properties.push_back(property);
    return true;
}

bool d_Type::insertRefType(d_Ref_Type *type, bool) {
    _refTypes.push_back(type);
    return true;
}

char *d_Type::VArrayBasicTypeName(fvBaseType type) {
    std::string name = std::string(arrStr) + "(" + asBaseTypeWord(type) + ")";
    return asCopyText(name.c_str(), "d_Type::VArrayBasicTypeName()");
}

bool d_Type::isOptimizedStringType() const {
    if (!is_class()) return false;
    static const char prefix[] = "fvString_";
    const size_t prefixLength = sizeof(prefix) - 1;
    if (namestring().compare(0, prefixLength, prefix) != 0) return false;
    // A decimal number follows: at least one digit, no sign.
    const char *rest = name() + prefixLength;
    return *rest >= '0' && *rest <= '9';
}

/* ---- Errors that read these metaobjects ------------------------------------------ */

CantFindRelInverse::CantFindRelInverse(d_Relationship *relationship)
    : asError(asErrCantFindRelInverse, "libas: Can't find the inverse of relationship %s",
              relationship != nullptr ? relationship->name() : "(null)"),
      _relationship(relationship) {}

NotOptimizedStringType::NotOptimizedStringType(const d_Type *type)
    : asException(asErrNotOptimizedStringType,
                  "libas: Type %s is not a persistent optimized string type",
                  type != nullptr ? type->name() : "(null)"),
      _type(type) {}

}  // namespace fvas
