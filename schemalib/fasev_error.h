/*
 * fasev_error: the error family of the schema metaobject library (libfvas,
 * namespace fvas).
 *
 * Every failure the library detects itself is an object of a class derived
 * from asError: a code from 15550 to 15618 and a text of at most 1,023
 * characters, formatted once when the object is made, that begins
 * "libas: ".
 *
 * Raising:
 *   - exceptions (classes derived from asException) are raised with
 *     signal(): while asException::_enabled is exactly 1 (its value at
 *     start) the error is thrown as a copy typed as its own class, so a
 *     handler may catch the class itself, asException or asError; for any
 *     other value the error is reported as below and the process ends;
 *   - the four plain errors (NewFail, LostNameOfEvolvedClass,
 *     CantFindRelInverse, AccessDenied) are never thrown: their raiser calls
 *     ferravantis_error() whatever _enabled holds.
 *   ferravantis_error() signals one record through the current session's
 *   error handler (no object handle) and ends the process with status 1:
 *   level 3 (system error) for 15550, 15557, 15605, 15606 and 15611, level
 *   2 for every other code from 15551 to 15618; any other code is reported
 *   as 15550 with the text "AS" at level 3. The text reaches the handler
 *   unchanged, per-cent signs included.
 *
 * What an error keeps: the values its accessors return. Names are copied
 * into the error, so a thrown copy outlives the caller's texts (a null name
 * stays null). Metaobjects, proposals, reflective objects and values are
 * kept as pointers, valid only while those live. Copying an error copies
 * the code, the whole text and every kept value; errors own no other
 * resource.
 *
 * Constructors that read a metaobject, a proposal or a reflective object
 * (their names, sizes or kinds) are defined with that class; the ones that
 * read a value class (IllegalNumericCompare, IllegalNumericConvert,
 * WrongStringType) with the value classes. Every other constructor is
 * defined in fasev_error.cpp.
 *
 * Words in texts: a base type prints as the dump-file word of the schema
 * base type it maps to (asSession::toFtiBase, suBaseTypeString:
 * asBaseTypeWord below); a descriptor kind as its asSession::getStr text,
 * "<unknown kind %d>" for a kind without text (asKindWord below); an
 * object identifier as "#db-oc-page-slot".
 *
 * Threads: _enabled is read without a lock at every raise; an error object
 * belongs to the thread that made or caught it.
 */
#ifndef FV_SCHEMALIB_FASEV_ERROR_H
#define FV_SCHEMALIB_FASEV_ERROR_H

#include <stdint.h>

#include <string>

#include "api/fpi_handle.h"
#include "api/fpi_index.h"

class fvObj;
template <class T> class d_Iterator;

namespace fvas {

class d_Meta_Object;
class d_Type;
class d_Class;
class d_Module;
class d_Attribute;
class d_Relationship;
class Proposed_Property;
class Proposed_Class;
class Proposed_Base_Class;
class Proposed_Relationship;
class Proposed_VArray_Attribute;
class Persistent_Data_Object;
class Class_Object;
class VArray_Object;
class Relationship_Object;
class Numeric_Value;
class String_Value;
class Optimized_String_Value;

/* ---- Vocabulary the errors print ------------------------------------------------------- */

/* Descriptor kinds of metaobjects, iterators and proposals; the text of
 * each is its name (asSession::getStr). 0, Short_Ref_Type_t and values
 * above 38 have no text. */
enum fvAsType : int32_t {
    fvAsNoType = 0,
    d_Scope_t = 1,
    d_Meta_Object_t = 2,
    d_Class_t = 3,
    d_Module_t = 4,
    d_Type_t = 5,
    d_Constant_t = 6,
    d_Operation_t = 7,
    d_Collection_Type_t = 8,
    d_Alias_Type_t = 9,
    d_Keyed_Collection_Type_t = 10,
    d_Ref_Type_t = 11,
    d_Property_t = 12,
    d_Exception_t = 13,
    d_Parameter_t = 14,
    d_Attribute_t = 15,
    d_Relationship_t = 16,
    d_Inheritance_t = 17,
    Basic_Type_t = 18,
    Relationship_Type_t = 19,
    Unidirectional_Relationship_Type_t = 20,
    Bidirectional_Relationship_Type_t = 21,
    VArray_Basic_Type_t = 22,
    VArray_Embedded_Class_Type_t = 23,
    VArray_Ref_Type_t = 24,
    Short_Ref_Type_t = 25,
    Numeric_Value_t = 26,
    Class_Object_t = 27,
    VArray_Object_t = 28,
    Relationship_Object_t = 29,
    d_Class_or_d_Ref_Type_t = 30,
    VArray_Class_Type_or_VArray_Ref_Type_t = 31,
    Proposed_Class_t = 32,
    Proposed_Base_Class_t = 33,
    Proposed_Basic_Attribute_t = 34,
    Proposed_Embedded_Class_Attribute_t = 35,
    Proposed_Relationship_t = 36,
    Proposed_Ref_Attribute_t = 37,
    Proposed_VArray_Attribute_t = 38
};

/* Kinds of string attribute; their words are "fvVString", "fvUtf8String",
 * "optimized string", "fvSTString", and "string of unknown type" for any
 * other value. */
enum fvAsStringType : int32_t {
    fvAsNotString = 0,
    fvAsVString = 1,
    fvAsUtf8String = 2,
    fvAsOptimizedString = 3,
    fvAsSTString = 4
};

/* Access of a member, in the library's vocabulary. */
enum d_Access_Kind : int32_t { d_PUBLIC = 0, d_PROTECTED = 1, d_PRIVATE = 2, d_ACCESS_UNKNOWN = 3 };

/* Reasons that choose the code or the words of some errors. */
enum fvAsDynRelAccessErrorCode : int32_t {
    fvAsToManyAsToOne = 0,    /* 15578 */
    fvAsIterateToOne = 1,     /* 15579 */
    fvAsSetToManyAsToOne = 2, /* 15580 */
    fvAsAddToToOne = 3,       /* 15581 */
    fvAsSubFromToOne = 4      /* 15600; any other value 15582 */
};
/* 0 dynamic, any other inline. */
enum fvAsGetAssocErrorCode : int32_t { fvAsGetDynamic = 0, fvAsGetInline = 1 };
/* Set, Add and Sub: mode "dynamic" for 0 and 2, else "inline"; direction
 * "bidirectional" for 0 and 1, else "unidirectional". */
enum fvAsSetAssocErrorCode : int32_t {
    fvAsSetDynamicBi = 0,
    fvAsSetInlineBi = 1,
    fvAsSetDynamicUni = 2,
    fvAsSetInlineUni = 3
};
enum fvAsAddAssocErrorCode : int32_t {
    fvAsAddDynamicBi = 0,
    fvAsAddInlineBi = 1,
    fvAsAddDynamicUni = 2,
    fvAsAddInlineUni = 3
};
enum fvAsSubAssocErrorCode : int32_t {
    fvAsSubDynamicBi = 0,
    fvAsSubInlineBi = 1,
    fvAsSubDynamicUni = 2,
    fvAsSubInlineUni = 3
};
/* Del: mode "dynamic" for 0, 1, 4 and 5, else "inline"; cardinality
 * "to-many" for 0, 3 and 4, else "to-one". */
enum fvAsDelAssocErrorCode : int32_t {
    fvAsDelDynamicToMany = 0,
    fvAsDelDynamicToOne = 1,
    fvAsDelInlineToOne = 2,
    fvAsDelInlineToMany = 3,
    fvAsDelDynamicToManyAll = 4,
    fvAsDelDynamicToOneAll = 5
};
/* 0 null name (15596), 1 already there (15597), any other failed (15598). */
enum fvAsAddModuleErrorCode : int32_t {
    fvAsAddModuleNullName = 0,
    fvAsAddModuleExists = 1,
    fvAsAddModuleFailed = 2
};

/* ---- Codes -------------------------------------------------------------------------------- */

enum asErrorCode : uint32_t {
    asErrFallback = 15550, /* any code outside the family, text "AS" */
    asErrFirst = 15551,
    asErrFailedToFindClassByNumber = 15551,
    asErrConstructNumericValue = 15552,
    asErrUnnamedObject = 15553,
    asErrAddProposedPropertyHi = 15554,
    asErrAddProposedPropertyLo = 15555,
    asErrNonHandleClassObject = 15556,
    asErrModuleInit = 15557,
    asErrCantFindModule = 15558,
    asErrCantOpenModule = 15559,
    asErrFailedToRestartTransaction = 15560,
    asErrNameAlreadyInModule = 15561,
    asErrNameNotInModule = 15562, /* also ProposeEvolutionOfInternal */
    asErrNameAlreadyProposedInModule = 15563,
    asErrConvertDeepPositionToInt = 15564,
    asErrInvalidHandle = 15565,
    asErrAssignToNullMO = 15566,
    asErrBadVArrayIterator = 15567,
    asErrEvolution = 15568,
    asErrAttributeType = 15569,
    asErrArrayBounds = 15570,
    asErrVArrayBounds = 15571,
    asErrBasicModify = 15572,
    asErrDeletedClassObjectDependency = 15573,
    asErrBadProposedVArrayElementType = 15574,
    asErrAddProposedBaseClass = 15575,
    asErrInvalidShape = 15576,
    asErrBadVArrayType = 15577,
    asErrDynRelToManyAsToOne = 15578, /* also AccessDeletedAttribute */
    asErrDynRelIterateToOne = 15579,
    asErrDynRelSetToManyAsToOne = 15580,
    asErrDynRelAddToToOne = 15581,
    asErrDynRelUnknown = 15582,
    asErrGetAssoc = 15583,
    asErrSetAssoc = 15584,
    asErrDelAssoc = 15585,
    asErrAddAssoc = 15586,
    asErrSubAssoc = 15587,
    asErrInitItr = 15588,
    asErrProposedBasicAttributeType = 15589,
    asErrProposeVArrayPersistent = 15590,
    asErrDefaultValueForUnevolvedClass = 15591,
    asErrInheritsFromSelf = 15592,
    asErrNonPersistentClassObject = 15593,
    asErrFailedToOpenObject = 15594,
    asErrWrongStringType = 15595,
    asErrCantAddModuleNullName = 15596,
    asErrCantAddModuleExists = 15597,
    asErrCantAddModuleFailed = 15598,
    asErrDynRelSubFromToOne = 15600,
    asErrFailedToFindClassByName = 15601,
    asErrProposeBadRel = 15602,
    asErrAttributeOutOfRange = 15603,
    asErrFailedToReopenFD = 15604,
    asErrLostNameOfEvolvedClass = 15605,
    asErrCantFindRelInverse = 15606,
    asErrAssignToMO = 15607,
    asErrAccessDenied = 15609,
    asErrStringBounds = 15610,
    asErrNewFail = 15611,
    asErrIllegalNumericCompare = 15612,
    asErrIllegalNumericConvert = 15613,
    asErrInactiveTransactionOpen = 15614,
    asErrNotOptimizedStringType = 15615,
    asErrWrongCategoryOfNewObject = 15616,
    asErrProposeEvolAndVers = 15617,
    asErrProposeDynShortRel = 15618,
    asErrLast = 15618
};

/* Size of an error's text buffer: at most 1,023 characters and the zero. */
enum : unsigned { asErrorTextSize = 1024 };

/* The word of a base type in messages: the dump-file word of the schema
 * base type it maps to, "UNKNOWN_TYPE" for any other. Static text. */
const char *asBaseTypeWord(fvBaseType type);
/* The text of a descriptor kind, or "<unknown kind N>" written into
 * buffer (of at least 32 characters) for a kind without text. */
const char *asKindWord(int kind, char *buffer);
/* The word of a string kind (see fvAsStringType). Static text. */
const char *asStringTypeWord(int kind);
/* "#db-oc-page-slot" into buffer (of at least 32 characters). */
const char *asIdText(const fvId &id, char *buffer);

/* A name kept by an error: a copy of the caller's text, or null. */
class asKeptName {
public:
    asKeptName() : _null(true) {}
    asKeptName(const char *text) : _null(text == nullptr), _text(text ? text : "") {}
    const char *c_str() const { return _null ? nullptr : _text.c_str(); }

private:
    bool _null;
    std::string _text;
};

/* ---- The two bases --------------------------------------------------------------------------- */

class asError {
public:
    /* Sets the code and, when format is not null, the text from format and
     * the arguments by printf rules, cut at 1,023 characters. */
    asError(unsigned code, const char *format, ...) __attribute__((format(printf, 3, 4)));
    /* Sets the code; the text is empty. */
    explicit asError(unsigned code);
    /* Copies the code and the whole text buffer. */
    asError(const asError &other);
    asError &operator=(const asError &other);
    /* Virtual, so that an error deleted through a base pointer frees the
     * names its class keeps. */
    virtual ~asError() = default;

    unsigned code() const { return _code; }
    void set_code(unsigned code) { _code = code; }
    char *msgP() { return _msg; }
    operator const char *() const { return _msg; }

    /* True: a plain error is reported and ends the process. */
    virtual bool is_system_error() const;

    /* Reports the error through the current session's error handler and
     * ends the process with status 1 (levels and fallback above). */
    [[noreturn]] void ferravantis_error();

protected:
    /* For the constructors that choose their text: code 0, empty text. */
    asError();
    /* Writes the text from a format and its arguments, cut at 1,023. */
    void set_text(const char *format, ...) __attribute__((format(printf, 2, 3)));

private:
    unsigned _code;
    char _msg[asErrorTextSize];
};

class asException : public asError {
public:
    asException(unsigned code, const char *format, ...) __attribute__((format(printf, 3, 4)));
    explicit asException(unsigned code) : asError(code) {}
    asException(const asException &other) : asError(other) {}
    asException &operator=(const asException &other) = default;

    /* The switch: 1 (the start value) throws, anything else reports and
     * ends the process. Set only by the application. */
    static char _enabled;
    static char exceptions_are_enabled() { return _enabled; }

    /* False for every exception. */
    bool is_system_error() const override;
    /* Throws the most-derived class while _enabled is 1, else
     * ferravantis_error(). Never returns. */
    [[noreturn]] void signal();
    /* Throws a copy of the object, typed as its own class. */
    [[noreturn]] virtual void throw_this() = 0;

protected:
    asException() {}
};

/* Every exception class throws a copy of itself; the implicit copy
 * constructor copies the asException part and then each kept value in
 * order. */
#define FVAS_EXCEPTION_THROWS(name) \
    name(const name &) = default; \
    [[noreturn]] void throw_this() override

/* ---- Plain errors (reported, never thrown) ---------------------------------------------------- */

/* 15611 "libas: %s: Attempt to allocate %d bytes of heap memory using 'new'
 * failed"; bytes is the sizeof of what was asked for. */
class NewFail : public asError {
public:
    NewFail(const char *where, unsigned bytes);
};

/* 15605 "libas: Failed to find evolved class %s (previous name: %s)". */
class LostNameOfEvolvedClass : public asError {
public:
    LostNameOfEvolvedClass(const char *name, const char *previousName);
};

/* 15606 "libas: Can't find the inverse of relationship %s"; keeps the
 * relationship. Defined with the relationship metaobject. */
class CantFindRelInverse : public asError {
public:
    explicit CantFindRelInverse(d_Relationship *relationship);
    d_Relationship *relationship_of() const { return _relationship; }

private:
    d_Relationship *_relationship;
};

/* 15609 "libas: Programmatical access to this database schema is denied". */
class AccessDenied : public asError {
public:
    AccessDenied();
};

/* ---- Exceptions ------------------------------------------------------------------------------- */

/* 15551 "libas: Failed to find class with number %u". */
class FailedToFindClassByNumberError : public asException {
public:
    explicit FailedToFindClassByNumberError(unsigned number);
    FVAS_EXCEPTION_THROWS(FailedToFindClassByNumberError);
    unsigned class_number() const { return _number; }

private:
    unsigned _number;
};

/* 15552 "libas: Attempt to construct Numeric_Value as basic type %s" and,
 * with a source type, "... using %s"; the source is 0 when not given. */
class ConstructNumericValueError : public asException {
public:
    explicit ConstructNumericValueError(fvBaseType type);
    ConstructNumericValueError(fvBaseType type, fvBaseType source);
    FVAS_EXCEPTION_THROWS(ConstructNumericValueError);
    fvBaseType base_type() const { return _type; }
    fvBaseType source_type() const { return _source; }

private:
    fvBaseType _type;
    fvBaseType _source;
};

/* 15553 "libas: %s encountered null object name"; keeps where. */
class UnnamedObjectError : public asException {
public:
    explicit UnnamedObjectError(const char *where);
    FVAS_EXCEPTION_THROWS(UnnamedObjectError);
    const char *where() const { return _where.c_str(); }

private:
    asKeptName _where;
};

/* 15554 "libas: Cannot add proposed attribute %s::%s at position %u; it
 * only has %u attributes". Defined with the proposals. */
class AddProposedPropertyErrorHi : public asException {
public:
    AddProposedPropertyErrorHi(Proposed_Property *property, Proposed_Class *cls, unsigned position);
    FVAS_EXCEPTION_THROWS(AddProposedPropertyErrorHi);
    Proposed_Property *proposed_property_of() const { return _property; }
    Proposed_Class *proposed_embedding_class_of() const { return _class; }
    unsigned position() const { return _position; }

private:
    Proposed_Property *_property;
    Proposed_Class *_class;
    unsigned _position;
};

/* 15555 "libas: Cannot add proposed attribute %s::%s at position %u;
 * positions 0 through %u are base classes". Defined with the proposals. */
class AddProposedPropertyErrorLo : public asException {
public:
    AddProposedPropertyErrorLo(Proposed_Property *property, Proposed_Class *cls, unsigned position);
    FVAS_EXCEPTION_THROWS(AddProposedPropertyErrorLo);
    Proposed_Property *proposed_property_of() const { return _property; }
    Proposed_Class *proposed_embedding_class_of() const { return _class; }
    unsigned position() const { return _position; }

private:
    Proposed_Property *_property;
    Proposed_Class *_class;
    unsigned _position;
};

/* 15556 "libas: fvRef/fvHandle conversion attempted on a Class_Object
 * referring not to the handle %s but to an object embedded within it";
 * prints the reference's identifier, keeps the object. */
class NonHandleClassObject : public asException {
public:
    NonHandleClassObject(Class_Object &object, fpiRef<fvObj> &ref);
    FVAS_EXCEPTION_THROWS(NonHandleClassObject);
    Class_Object *class_object() const { return _object; }

private:
    Class_Object *_object;
};

/* 15557 "libas: Failed to initialize module"; keeps the operation's name. */
class ModuleInitError : public asException {
public:
    explicit ModuleInitError(const char *name);
    FVAS_EXCEPTION_THROWS(ModuleInitError);
    const char *name() const { return _name.c_str(); }

private:
    asKeptName _name;
};

/* 15558 "libas: Attempt to find module %s failed". */
class CantFindModule : public asException {
public:
    explicit CantFindModule(const char *name);
    FVAS_EXCEPTION_THROWS(CantFindModule);
    const char *name() const { return _name.c_str(); }

private:
    asKeptName _name;
};

/* 15559 "libas: Attempt to open module %s failed". */
class CantOpenModule : public asException {
public:
    explicit CantOpenModule(const char *name);
    FVAS_EXCEPTION_THROWS(CantOpenModule);
    const char *name() const { return _name.c_str(); }

private:
    asKeptName _name;
};

/* 15560 "libas: %s: Failed to restart transaction"; keeps nothing. */
class FailedToRestartTransaction : public asException {
public:
    explicit FailedToRestartTransaction(const char *where);
    FVAS_EXCEPTION_THROWS(FailedToRestartTransaction);
};

/* 15561 "libas: Attempting to add already used name %s in scope of module
 * %s". */
class NameAlreadyInModule : public asException {
public:
    NameAlreadyInModule(const char *name, const char *module);
    FVAS_EXCEPTION_THROWS(NameAlreadyInModule);
    const char *name() const { return _name.c_str(); }
    const char *module_name() const { return _module.c_str(); }

private:
    asKeptName _name;
    asKeptName _module;
};

/* 15562 "libas: Attempting to proposed evolution for class %s, which
 * doesn't exist in module %s". */
class NameNotInModule : public asException {
public:
    NameNotInModule(const char *name, const char *module);
    FVAS_EXCEPTION_THROWS(NameNotInModule);
    const char *name() const { return _name.c_str(); }
    const char *module_name() const { return _module.c_str(); }

private:
    asKeptName _name;
    asKeptName _module;
};

/* 15562 "libas: Attempt to propose evolution of internal class %s". */
class ProposeEvolutionOfInternal : public asException {
public:
    explicit ProposeEvolutionOfInternal(const char *name);
    FVAS_EXCEPTION_THROWS(ProposeEvolutionOfInternal);
    const char *name() const { return _name.c_str(); }

private:
    asKeptName _name;
};

/* 15563 "libas: Attempting to propose already proposed name %s in scope of
 * module %s". */
class NameAlreadyProposedInModule : public asException {
public:
    NameAlreadyProposedInModule(const char *name, const char *module);
    FVAS_EXCEPTION_THROWS(NameAlreadyProposedInModule);
    const char *name() const { return _name.c_str(); }
    const char *module_name() const { return _module.c_str(); }

private:
    asKeptName _name;
    asKeptName _module;
};

/* 15564 "libas: Class position within derived class at position %u is not
 * convertible to integer". */
class ConvertDeepPositionToInt : public asException {
public:
    explicit ConvertDeepPositionToInt(unsigned position);
    FVAS_EXCEPTION_THROWS(ConvertDeepPositionToInt);
    unsigned position() const { return _position; }

private:
    unsigned _position;
};

/* 15565 "libas: Invalid handle %s"; keeps a copy of the identifier. */
class InvalidHandle : public asException {
public:
    explicit InvalidHandle(fvId &id);
    FVAS_EXCEPTION_THROWS(InvalidHandle);
    const fvId &reference_object_of() const { return _id; }

private:
    fvId _id;
};

/* 15566 "libas: Attempting to assign to designated NULL d_Meta_Object". */
class AssignToNullMO : public asException {
public:
    AssignToNullMO();
    FVAS_EXCEPTION_THROWS(AssignToNullMO);
};

/* 15567 "libas: Bad d_Iterator on VArray_Object"; keeps the iterator and
 * the VArray. */
class BadVArrayIterator : public asException {
public:
    BadVArrayIterator(VArray_Object &varray, d_Iterator<fvObj> &iterator);
    FVAS_EXCEPTION_THROWS(BadVArrayIterator);
    d_Iterator<fvObj> *iterator_of() const { return _iterator; }
    VArray_Object *varray_object() const { return _varray; }

private:
    d_Iterator<fvObj> *_iterator;
    VArray_Object *_varray;
};

/* 15568 "libas: Error: %s" with the evolution back end's text. */
class EvolutionError : public asException {
public:
    explicit EvolutionError(const char *text);
    FVAS_EXCEPTION_THROWS(EvolutionError);
};

/* 15569 "libas: %s::%s is not %s but %s". Defined with the attributes. */
class AttributeTypeError : public asException {
public:
    AttributeTypeError(fvAsType required, const d_Attribute &attribute, const d_Class &cls);
    FVAS_EXCEPTION_THROWS(AttributeTypeError);
    const d_Attribute *attribute_of() const { return _attribute; }
    const d_Class *class_of() const { return _class; }
    fvAsType required() const { return _required; }

private:
    const d_Attribute *_attribute;
    const d_Class *_class;
    fvAsType _required;
};

/* 15570 "libas: Array index %d is out of range of %s::%s [0-%u]": the
 * attribute's defining class, its name, its array size less one. Defined
 * with the attributes. */
class ArrayBoundsError : public asException {
public:
    ArrayBoundsError(unsigned index, const d_Attribute &attribute, Class_Object &object);
    FVAS_EXCEPTION_THROWS(ArrayBoundsError);
    unsigned index() const { return _index; }
    Class_Object *class_object() const { return _object; }
    const d_Attribute *attribute_of() const { return _attribute; }

private:
    unsigned _index;
    Class_Object *_object;
    const d_Attribute *_attribute;
};

/* 15571 "libas: VArray index %d is out of range of %s::%s [0-%u]". Defined
 * with the attributes. */
class VArrayBoundsError : public asException {
public:
    VArrayBoundsError(unsigned index, unsigned size, const d_Attribute &attribute,
                      VArray_Object &varray);
    FVAS_EXCEPTION_THROWS(VArrayBoundsError);
    unsigned index() const { return _index; }
    unsigned size() const { return _size; }
    VArray_Object *varray_object() const { return _varray; }
    const d_Attribute *attribute_of() const { return _attribute; }

private:
    unsigned _index;
    unsigned _size;
    VArray_Object *_varray;
    const d_Attribute *_attribute;
};

/* 15572 "libas: Attempt to modify member of basic type %s". Defined with
 * the attributes. */
class BasicModifyError : public asException {
public:
    BasicModifyError(const d_Attribute &attribute, Class_Object &object);
    FVAS_EXCEPTION_THROWS(BasicModifyError);
    Class_Object *class_object() const { return _object; }
    const d_Attribute *attribute_of() const { return _attribute; }

private:
    Class_Object *_object;
    const d_Attribute *_attribute;
};

/* 15573 "libas: Attempt to access an object deriving from
 * Persistent_Data_Object after a Class_Object on which it depends has been
 * deleted". */
class DeletedClassObjectDependency : public asException {
public:
    explicit DeletedClassObjectDependency(Persistent_Data_Object &dependent);
    FVAS_EXCEPTION_THROWS(DeletedClassObjectDependency);
    Persistent_Data_Object *persistent_data_object_of() const { return _dependent; }

private:
    Persistent_Data_Object *_dependent;
};

/* 15574 "libas: An fvAsType argument to Proposed_Class::add_varray_attribute()
 * may only be ... but %s was supplied"; keeps the five arguments of the
 * proposed VArray attribute. */
class BadProposedVArrayElementType : public asException {
public:
    BadProposedVArrayElementType(const char *name, fvAsType kind, const char *elementClassName,
                                 d_Access_Kind access, unsigned position);
    FVAS_EXCEPTION_THROWS(BadProposedVArrayElementType);
    const char *name() const { return _name.c_str(); }
    fvAsType element_kind() const { return _kind; }
    const char *element_class_name() const { return _elementClass.c_str(); }
    d_Access_Kind access_kind() const { return _access; }
    unsigned position() const { return _position; }

private:
    asKeptName _name;
    fvAsType _kind;
    asKeptName _elementClass;
    d_Access_Kind _access;
    unsigned _position;
};

/* 15575 "libas: Cannot add %s as base class number %u of %s; it only has %u
 * base classes". Defined with the proposals. */
class AddProposedBaseClassError : public asException {
public:
    AddProposedBaseClassError(Proposed_Base_Class *base, Proposed_Class *derived, unsigned number);
    FVAS_EXCEPTION_THROWS(AddProposedBaseClassError);
    Proposed_Base_Class *proposed_base_class_of() const { return _base; }
    Proposed_Class *proposed_derived_class_of() const { return _derived; }
    unsigned number() const { return _number; }

private:
    Proposed_Base_Class *_base;
    Proposed_Class *_derived;
    unsigned _number;
};

/* 15576 "libas: Invalid shape number opening %s as class %s; expected %u,
 * saw %u". Defined with the class metaobject. */
class InvalidShape : public asException {
public:
    InvalidShape(fvId &id, unsigned shape, const d_Class &cls);
    FVAS_EXCEPTION_THROWS(InvalidShape);
    const fvId &reference_object_of() const { return _id; }
    unsigned shape() const { return _shape; }
    const d_Class *class_of() const { return _class; }

private:
    fvId _id;
    unsigned _shape;
    const d_Class *_class;
};

/* 15577 "libas: Attempting to access a varray of type %s using an accessor
 * intended for %s". Defined with the VArray objects. */
class BadVArrayType : public asException {
public:
    BadVArrayType(VArray_Object *varray, fvAsType requested);
    FVAS_EXCEPTION_THROWS(BadVArrayType);
    VArray_Object *varray_object() const { return _varray; }
    fvAsType requested() const { return _requested; }

private:
    VArray_Object *_varray;
    fvAsType _requested;
};

/* 15578 to 15582 and 15600 by reason, "... %s::%s" with the relationship's
 * defining class and name. Defined with the relationship objects. */
class DynRelAccessError : public asException {
public:
    DynRelAccessError(fvAsDynRelAccessErrorCode why, Relationship_Object &object);
    FVAS_EXCEPTION_THROWS(DynRelAccessError);
    Relationship_Object *relationship_object() const { return _object; }

private:
    Relationship_Object *_object;
};

/* 15578 "libas: Attempt to access deleted attribute %s of class %s in
 * object %s". Defined with the class objects. */
class AccessDeletedAttribute : public asException {
public:
    AccessDeletedAttribute(Class_Object &object, const d_Attribute *attribute, fpiRef<fvObj> &ref);
    FVAS_EXCEPTION_THROWS(AccessDeletedAttribute);
    Class_Object *class_object() const { return _object; }
    const d_Attribute *attribute_of() const { return _attribute; }

private:
    Class_Object *_object;
    const d_Attribute *_attribute;
};

/* 15583 "libas: Access of %s relationship to %s %s::%s failed". Defined
 * with the relationship objects, as are the four below. */
class GetAssocError : public asException {
public:
    GetAssocError(fvAsGetAssocErrorCode why, Relationship_Object &object);
    FVAS_EXCEPTION_THROWS(GetAssocError);
    Relationship_Object *relationship_object() const { return _object; }

private:
    Relationship_Object *_object;
};

/* 15584 "libas: Set of %s %s relationship to %s %s::%s failed". */
class SetAssocError : public asException {
public:
    SetAssocError(fvAsSetAssocErrorCode why, Relationship_Object &object);
    FVAS_EXCEPTION_THROWS(SetAssocError);
    Relationship_Object *relationship_object() const { return _object; }

private:
    Relationship_Object *_object;
};

/* 15585 "libas: Del of %s %s %s relationship to %s %s::%s failed". */
class DelAssocError : public asException {
public:
    DelAssocError(fvAsDelAssocErrorCode why, Relationship_Object &object);
    FVAS_EXCEPTION_THROWS(DelAssocError);
    Relationship_Object *relationship_object() const { return _object; }

private:
    Relationship_Object *_object;
};

/* 15586 "libas: Add of %s %s relationship to %s %s::%s failed". */
class AddAssocError : public asException {
public:
    AddAssocError(fvAsAddAssocErrorCode why, Relationship_Object &object);
    FVAS_EXCEPTION_THROWS(AddAssocError);
    Relationship_Object *relationship_object() const { return _object; }

private:
    Relationship_Object *_object;
};

/* 15587 "libas: Sub of %s %s relationship to %s %s::%s failed". */
class SubAssocError : public asException {
public:
    SubAssocError(fvAsSubAssocErrorCode why, Relationship_Object &object);
    FVAS_EXCEPTION_THROWS(SubAssocError);
    Relationship_Object *relationship_object() const { return _object; }

private:
    Relationship_Object *_object;
};

/* 15588 "libas: Failed to initialize iterator for relationship to %s %s::%s".
 * Defined with the relationship metaobject. */
class InitItrError : public asException {
public:
    explicit InitItrError(d_Relationship &relationship);
    FVAS_EXCEPTION_THROWS(InitItrError);
    d_Relationship *relationship_of() const { return _relationship; }

private:
    d_Relationship *_relationship;
};

/* 15589 "libas: Unable to create Proposed_Basic_Attribute of type fv%s"
 * with the whole base-type word (so "int8" prints "fvint8"). */
class ProposedBasicAttributeTypeError : public asException {
public:
    ProposedBasicAttributeTypeError(const char *typeWord, fvBaseType type, Proposed_Class *cls,
                                    unsigned position, d_Access_Kind access, const char *name,
                                    unsigned arraySize);
    FVAS_EXCEPTION_THROWS(ProposedBasicAttributeTypeError);
    fvBaseType base_type() const { return _type; }
    Proposed_Class *proposed_class_of() const { return _class; }
    unsigned position() const { return _position; }
    d_Access_Kind access_kind() const { return _access; }
    const char *name() const { return _name.c_str(); }
    unsigned array_size() const { return _arraySize; }

private:
    fvBaseType _type;
    Proposed_Class *_class;
    unsigned _position;
    d_Access_Kind _access;
    asKeptName _name;
    unsigned _arraySize;
};

/* 15590 "libas: Proposing fvVArray of persistent class %s in %s::%s".
 * Defined with the proposals. */
class ProposeVArrayPersistentError : public asException {
public:
    explicit ProposeVArrayPersistentError(Proposed_VArray_Attribute &attribute);
    FVAS_EXCEPTION_THROWS(ProposeVArrayPersistentError);
    Proposed_VArray_Attribute *proposed_attribute_of() const { return _attribute; }

private:
    Proposed_VArray_Attribute *_attribute;
};

/* 15591 "libas: Class %s is unevolved; illegal to supply default value for
 * member %s". Defined with the proposals. */
class DefaultValueForUnevolvedClass : public asException {
public:
    DefaultValueForUnevolvedClass(const char *member, Proposed_Class *cls, Numeric_Value &value);
    FVAS_EXCEPTION_THROWS(DefaultValueForUnevolvedClass);
    const char *member_name() const { return _member.c_str(); }
    Proposed_Class *proposed_class_of() const { return _class; }
    Numeric_Value *default_value() const { return _value; }

private:
    asKeptName _member;
    Proposed_Class *_class;
    Numeric_Value *_value;
};

/* 15592 "libas: Class %s inherits from itself"; keeps the class and the
 * proposed class, the one not given null. Defined with those classes. */
class InheritsFromSelfError : public asException {
public:
    explicit InheritsFromSelfError(d_Class *cls);
    explicit InheritsFromSelfError(Proposed_Class *proposed);
    FVAS_EXCEPTION_THROWS(InheritsFromSelfError);
    d_Class *class_of() const { return _class; }
    Proposed_Class *proposed_class_of() const { return _proposed; }

private:
    d_Class *_class;
    Proposed_Class *_proposed;
};

/* 15593 "libas: Attempt to create Class_Object of transient class %s".
 * Defined with the class metaobject. */
class NonPersistentClassObject : public asException {
public:
    explicit NonPersistentClassObject(d_Class &cls);
    FVAS_EXCEPTION_THROWS(NonPersistentClassObject);
    d_Class *class_of() const { return _class; }

private:
    d_Class *_class;
};

/* 15594 "libas: Failed to open object %s of class %s". Defined with the
 * class objects. */
class FailedToOpenObject : public asException {
public:
    FailedToOpenObject(Class_Object *object, fpiRef<fvObj> &ref, fvMode mode);
    FVAS_EXCEPTION_THROWS(FailedToOpenObject);
    Class_Object *class_object() const { return _object; }
    fvMode mode() const { return _mode; }

private:
    Class_Object *_object;
    fvMode _mode;
};

/* 15595 "libas: Attempt to access %s as %s" with the words of the value's
 * string kind and of the requested one. Defined with the value classes. */
class WrongStringType : public asException {
public:
    WrongStringType(String_Value *value, fvAsStringType requested);
    FVAS_EXCEPTION_THROWS(WrongStringType);
    String_Value *string_value_of() const { return _value; }
    fvAsStringType requested() const { return _requested; }

private:
    String_Value *_value;
    fvAsStringType _requested;
};

/* 15596 "libas: Cannot add module with null name" (reason 0), 15597
 * "libas: Module %s already exists" (1), 15598 "libas: Attempt to add
 * module %s failed" (any other). */
class CantAddModule : public asException {
public:
    CantAddModule(const char *name, unsigned number, fvAsAddModuleErrorCode why);
    FVAS_EXCEPTION_THROWS(CantAddModule);
    const char *name() const { return _name.c_str(); }
    unsigned module_number() const { return _number; }
    fvAsAddModuleErrorCode reason() const { return _why; }

private:
    asKeptName _name;
    unsigned _number;
    fvAsAddModuleErrorCode _why;
};

/* 15601 "libas: Cannot find class %s in module %s". Defined with the
 * modules. */
class FailedToFindClassByNameError : public asException {
public:
    FailedToFindClassByNameError(const char *name, d_Module &module);
    FVAS_EXCEPTION_THROWS(FailedToFindClassByNameError);
    const char *name() const { return _name.c_str(); }
    d_Module *module_of() const { return _module; }

private:
    asKeptName _name;
    d_Module *_module;
};

/* 15602 "libas: Cannot activate the set of proposals which includes the
 * relationship %s::%s because the other end, %s::%s, does not exist in the
 * proposal set". Defined with the proposals. */
class ProposeBadRel : public asException {
public:
    explicit ProposeBadRel(Proposed_Relationship &relationship);
    FVAS_EXCEPTION_THROWS(ProposeBadRel);
    Proposed_Relationship *proposed_relationship_of() const { return _relationship; }

private:
    Proposed_Relationship *_relationship;
};

/* 15603 "libas: Cannot access the attribute at position %u of class %s; its
 * highest position is %u". Defined with the class metaobject. */
class AttributeOutOfRange : public asException {
public:
    AttributeOutOfRange(unsigned position, const d_Class &cls);
    FVAS_EXCEPTION_THROWS(AttributeOutOfRange);
    const d_Class *class_of() const { return _class; }
    unsigned position() const { return _position; }

private:
    const d_Class *_class;
    unsigned _position;
};

/* 15604 "libas: Failed to reopen federated database %s". */
class FailedToReopenFD : public asException {
public:
    FailedToReopenFD(const char *name, fvMode mode);
    FVAS_EXCEPTION_THROWS(FailedToReopenFD);
    const char *name() const { return _name.c_str(); }
    fvMode mode() const { return _mode; }

private:
    asKeptName _name;
    fvMode _mode;
};

/* 15607 "libas: Attempting to assign to d_Meta_Object; this is
 * prohibited"; keeps the metaobject. */
class AssignToMO : public asException {
public:
    explicit AssignToMO(const d_Meta_Object &target);
    FVAS_EXCEPTION_THROWS(AssignToMO);
    const d_Meta_Object *meta_object_of() const { return _target; }

private:
    const d_Meta_Object *_target;
};

/* 15610 "libas: String index %d is out of range of [0-%u]". */
class StringBoundsError : public asException {
public:
    StringBoundsError(unsigned index, unsigned length, Optimized_String_Value &string);
    FVAS_EXCEPTION_THROWS(StringBoundsError);
    unsigned index() const { return _index; }
    unsigned length() const { return _length; }
    Optimized_String_Value *optimized_string_of() const { return _string; }

private:
    unsigned _index;
    unsigned _length;
    Optimized_String_Value *_string;
};

/* 15612 "libas: Illegal comparison of %s and %s". Defined with the value
 * classes. */
class IllegalNumericCompare : public asException {
public:
    IllegalNumericCompare(const Numeric_Value *left, const Numeric_Value *right);
    FVAS_EXCEPTION_THROWS(IllegalNumericCompare);
    const Numeric_Value *left() const { return _left; }
    const Numeric_Value *right() const { return _right; }

private:
    const Numeric_Value *_left;
    const Numeric_Value *_right;
};

/* 15613 "libas: Illegal conversion from %s to %s". Defined with the value
 * classes. */
class IllegalNumericConvert : public asException {
public:
    IllegalNumericConvert(const Numeric_Value *value, fvBaseType target);
    FVAS_EXCEPTION_THROWS(IllegalNumericConvert);
    const Numeric_Value *value() const { return _value; }
    fvBaseType target() const { return _target; }

private:
    const Numeric_Value *_value;
    fvBaseType _target;
};

/* 15614 "libas: Cannot open %s; no active transaction". */
class InactiveTransactionOpen : public asException {
public:
    explicit InactiveTransactionOpen(fvId &id);
    FVAS_EXCEPTION_THROWS(InactiveTransactionOpen);
    const fvId &reference_object_of() const { return _id; }

private:
    fvId _id;
};

/* 15615 "libas: Type %s is not a persistent optimized string type".
 * Defined with the type metaobjects. */
class NotOptimizedStringType : public asException {
public:
    explicit NotOptimizedStringType(const d_Type *type);
    FVAS_EXCEPTION_THROWS(NotOptimizedStringType);
    const d_Type *type_of() const { return _type; }

private:
    const d_Type *_type;
};

/* 15616 "libas: Attempt to create %s object for a class of category %s"
 * with kind, then category ("fvObj" or "fvContObj"). */
class WrongCategoryOfNewObject : public asException {
public:
    WrongCategoryOfNewObject(const char *category, const char *kind);
    FVAS_EXCEPTION_THROWS(WrongCategoryOfNewObject);
    const char *category() const { return _category.c_str(); }
    const char *kind() const { return _kind.c_str(); }

private:
    asKeptName _category;
    asKeptName _kind;
};

/* 15617 "libas: Attempt to do evolution and versioning in same proposal
 * set for module %s". */
class ProposeEvolAndVers : public asException {
public:
    explicit ProposeEvolAndVers(const char *module);
    FVAS_EXCEPTION_THROWS(ProposeEvolAndVers);
    const char *module_name() const { return _module.c_str(); }

private:
    asKeptName _module;
};

/* 15618 "libas: Illegal proposal of dynamic (non-inline) relationship
 * %s::%s using short references". Defined with the proposals. */
class ProposeDynShortRel : public asException {
public:
    explicit ProposeDynShortRel(Proposed_Relationship &relationship);
    FVAS_EXCEPTION_THROWS(ProposeDynShortRel);
    Proposed_Relationship *proposed_relationship_of() const { return _relationship; }

private:
    Proposed_Relationship *_relationship;
};

}  // namespace fvas

#endif
