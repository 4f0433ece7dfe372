/* The error family of the schema metaobject library: texts, kept values,
 * raising and reporting (fasev_error.h). */
#include "fasev_error.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "api/fpi_err.h"
#include "fasev_proposal.h"
#include "fasev_session.h"
#include "objects/fom_session.h"
#include "sutil.h"

namespace fvas {

/* ---- Words ------------------------------------------------------------------------------- */

const char *asBaseTypeWord(fvBaseType type) {
    // Answers a fixed word when the base type has no name, so the result can go straight into a
    // "%s".
    const char *word = suBaseTypeString(asSession::toFtiBase(type));
    return word ? word : "UNKNOWN_TYPE";
}

// The buffer must have room for 32 bytes, and must live as long as the result is used, since the
// result may point into it. The longest text, with an eleven-character number such as -2147483648,
// takes 27 bytes with its end.
const char *asKindWord(int kind, char *buffer) {
    const char *text = asSession::getStr(kind);
    if (text != nullptr) return text;
    snprintf(buffer, 32, "<unknown kind %d>", kind);
    return buffer;
}

// Kinds outside the four cases get a general wording, so the result is never null.
const char *asStringTypeWord(int kind) {
    switch (kind) {
    case fvAsVString: return "fvVString";
    case fvAsUtf8String: return "fvUtf8String";
    case fvAsOptimizedString: return "optimized string";
    case fvAsSTString: return "fvSTString";
    default: return "string of unknown type";
    }
}

// Writes database, container, page and slot in that order, for example "#2-3-10-5". The buffer
// must hold 32 bytes, and the result is always that buffer.
const char *asIdText(const fvId &id, char *buffer) {
    snprintf(buffer, 32, "#%d-%d-%d-%d", id.db, id.oc, id.page, id.slot);
    return buffer;
}

/* ---- asError ----------------------------------------------------------------------------- */

asError::asError() : _code(0) { _msg[0] = '\0'; }

// Leaves the text empty, for errors that choose or format their message in the constructor body
// with set_text().
asError::asError(unsigned code) : _code(code) { _msg[0] = '\0'; }

// A null format gives an empty text. Anything else is formatted at once into the object's own
// buffer, so the arguments need to live only until the constructor returns.
asError::asError(unsigned code, const char *format, ...) : _code(code) {
    _msg[0] = '\0';
    if (format == nullptr) return;
    va_list arguments;
    va_start(arguments, format);
    /* vsnprintf cuts at the buffer and always ends the text. */
    vsnprintf(_msg, sizeof _msg, format, arguments);
    va_end(arguments);
}

// The text lies in the object itself, so a copy stands on its own. Throwing depends on this, as
// throw_this() throws a copy of the error.
asError::asError(const asError &other) : _code(other._code) {
    memcpy(_msg, other._msg, sizeof _msg);
}

asError &asError::operator=(const asError &other) {
    _code = other._code;
    // memcpy() must not be given overlapping memory, hence the test for self-assignment.
    if (this != &other) memcpy(_msg, other._msg, sizeof _msg);
    return *this;
}

// Replaces the text completely. Unlike in the constructor, format must not be null, and no
// argument may point into the present text, because it is overwritten while the arguments are
// read.
void asError::set_text(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(_msg, sizeof _msg, format, arguments);
    va_end(arguments);
}

// Answers by class: true here, false in asException. ferravantis_error() does not ask it and picks
// its level from the code.
bool asError::is_system_error() const { return true; }

namespace {

// The level follows the code and not the class. ModuleInitError, for one, is an asException and
// still is reported as a system error. A new code is a plain error unless it is added here.
bool isSystemLevelCode(unsigned code) {
    return code == asErrFallback || code == asErrModuleInit ||
           code == asErrLostNameOfEvolvedClass || code == asErrCantFindRelInverse ||
           code == asErrNewFail;
}

}  // namespace

// Reports the error to the kernel and leaves the process, whatever the level. The object itself
// stays unchanged, as code and text are replaced only in local copies.
void asError::ferravantis_error() {
    unsigned code = _code;
    const char *text = _msg;
    // Codes outside the range from asErrFirst to asErrLast are not passed on: they become
    // asErrFallback, and their text is replaced as well. The fallback code itself is exempt from
    // the range test, so its own text survives.
    if (code != asErrFallback && (code < asErrFirst || code > asErrLast)) {
        code = asErrFallback;
        text = "AS";
    }
    // Determined after the replacement, so an error with a code out of range is reported at system
    // level.
    const fvErrorLevel level = isSystemLevelCode(code) ? fvErrorLevelSystemError
                                                       : fvErrorLevelError;
    /* The kernel formats a record's text with the arguments: passing the
     * message as the one argument of "%s" brings names with per-cent signs
     * through unchanged. */
    const fvError record = {code, "%s"};
    // No object belongs to these errors; the cast gives the null argument its handle type.
    fvSignal(level, record, static_cast<const fpiHandle<fvObj> *>(nullptr), text);
    fv_exit(1);
}

/* ---- asException ------------------------------------------------------------------------- */

char asException::_enabled = 1;

// A variadic constructor cannot hand its arguments on to the one of asError, so the text is
// formatted here into the same buffer with the same limit. Without a format the text stays empty
// for set_text().
asException::asException(unsigned code, const char *format, ...) : asError(code) {
    if (format == nullptr) return;
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(msgP(), asErrorTextSize, format, arguments);
    va_end(arguments);
}

bool asException::is_system_error() const { return false; }

// With exceptions enabled, throw_this() leaves by throwing and the second line is not reached.
// Otherwise the error is reported and the process exits. Code behind a signal() call may therefore
// count on not being run.
void asException::signal() {
    if (exceptions_are_enabled() == 1) throw_this();
    ferravantis_error();
}

// The throw has to be written in each class, because a throw expression uses the static type: from
// a method of asException, *this would be thrown as a plain asException and handlers for the
// derived class would not match. The copy also outlives the temporary on which signal() is often
// called.
#define FVAS_THROW_THIS(name) \
    void name::throw_this() { throw name(*this); }

// The macro expands to a complete function, so the entries take no semicolon. A new exception
// class needs its own entry to be caught by its own type.
FVAS_THROW_THIS(FailedToFindClassByNumberError)
FVAS_THROW_THIS(ConstructNumericValueError)
FVAS_THROW_THIS(UnnamedObjectError)
FVAS_THROW_THIS(AddProposedPropertyErrorHi)
FVAS_THROW_THIS(AddProposedPropertyErrorLo)
FVAS_THROW_THIS(NonHandleClassObject)
FVAS_THROW_THIS(ModuleInitError)
FVAS_THROW_THIS(CantFindModule)
FVAS_THROW_THIS(CantOpenModule)
FVAS_THROW_THIS(FailedToRestartTransaction)
FVAS_THROW_THIS(NameAlreadyInModule)
FVAS_THROW_THIS(NameNotInModule)
FVAS_THROW_THIS(ProposeEvolutionOfInternal)
FVAS_THROW_THIS(NameAlreadyProposedInModule)
FVAS_THROW_THIS(ConvertDeepPositionToInt)
FVAS_THROW_THIS(InvalidHandle)
FVAS_THROW_THIS(AssignToNullMO)
FVAS_THROW_THIS(BadVArrayIterator)
FVAS_THROW_THIS(EvolutionError)
FVAS_THROW_THIS(AttributeTypeError)
FVAS_THROW_THIS(ArrayBoundsError)
FVAS_THROW_THIS(VArrayBoundsError)
FVAS_THROW_THIS(BasicModifyError)
FVAS_THROW_THIS(DeletedClassObjectDependency)
FVAS_THROW_THIS(BadProposedVArrayElementType)
FVAS_THROW_THIS(AddProposedBaseClassError)
FVAS_THROW_THIS(InvalidShape)
FVAS_THROW_THIS(BadVArrayType)
FVAS_THROW_THIS(DynRelAccessError)
FVAS_THROW_THIS(AccessDeletedAttribute)
FVAS_THROW_THIS(GetAssocError)
FVAS_THROW_THIS(SetAssocError)
FVAS_THROW_THIS(DelAssocError)
FVAS_THROW_THIS(AddAssocError)
FVAS_THROW_THIS(SubAssocError)
FVAS_THROW_THIS(InitItrError)
FVAS_THROW_THIS(ProposedBasicAttributeTypeError)
FVAS_THROW_THIS(ProposeVArrayPersistentError)
FVAS_THROW_THIS(DefaultValueForUnevolvedClass)
FVAS_THROW_THIS(InheritsFromSelfError)
FVAS_THROW_THIS(NonPersistentClassObject)
FVAS_THROW_THIS(FailedToOpenObject)
FVAS_THROW_THIS(WrongStringType)
FVAS_THROW_THIS(CantAddModule)
FVAS_THROW_THIS(FailedToFindClassByNameError)
FVAS_THROW_THIS(ProposeBadRel)
FVAS_THROW_THIS(AttributeOutOfRange)
FVAS_THROW_THIS(FailedToReopenFD)
FVAS_THROW_THIS(AssignToMO)
FVAS_THROW_THIS(StringBoundsError)
FVAS_THROW_THIS(IllegalNumericCompare)
FVAS_THROW_THIS(IllegalNumericConvert)
FVAS_THROW_THIS(InactiveTransactionOpen)
FVAS_THROW_THIS(NotOptimizedStringType)
FVAS_THROW_THIS(WrongCategoryOfNewObject)
FVAS_THROW_THIS(ProposeEvolAndVers)
FVAS_THROW_THIS(ProposeDynShortRel)

#undef FVAS_THROW_THIS

/* ---- Plain errors ------------------------------------------------------------------------ */

NewFail::NewFail(const char *where, unsigned bytes)
    : asError(asErrNewFail,
              "libas: %s: Attempt to allocate %d bytes of heap memory using 'new' failed", where,
              static_cast<int>(bytes)) {}

// Derived from asError directly, so it is meant for ferravantis_error() and not for signal(). Its
// code is in isSystemLevelCode().
LostNameOfEvolvedClass::LostNameOfEvolvedClass(const char *name, const char *previousName)
    : asError(asErrLostNameOfEvolvedClass,
              "libas: Failed to find evolved class %s (previous name: %s)", name, previousName) {}

// Also a direct asError, but its code is not among the system level ones, so it is reported as a
// plain error.
AccessDenied::AccessDenied()
    : asError(asErrAccessDenied, "libas: Programmatical access to this database schema is denied") {
}

/* ---- Exceptions built from plain values --------------------------------------------------- */

FailedToFindClassByNumberError::FailedToFindClassByNumberError(unsigned number)
    : asException(asErrFailedToFindClassByNumber, "libas: Failed to find class with number %u",
                  number),
      _number(number) {}

// Without a source type in play, _source is set to 0; the other constructor sets both and names
// both in the text.
ConstructNumericValueError::ConstructNumericValueError(fvBaseType type)
    : asException(asErrConstructNumericValue,
                  "libas: Attempt to construct Numeric_Value as basic type %s",
                  asBaseTypeWord(type)),
      _type(type), _source(static_cast<fvBaseType>(0)) {}

ConstructNumericValueError::ConstructNumericValueError(fvBaseType type, fvBaseType source)
    : asException(asErrConstructNumericValue,
                  "libas: Attempt to construct Numeric_Value as basic type %s using %s",
                  asBaseTypeWord(type), asBaseTypeWord(source)),
      _type(type), _source(source) {}

UnnamedObjectError::UnnamedObjectError(const char *where)
    : asException(asErrUnnamedObject, "libas: %s encountered null object name", where),
      _where(where) {}

// The text needs the id in words, which needs a local buffer, so it is set in the body. The buffer
// may go afterwards, since set_text() has copied its content.
NonHandleClassObject::NonHandleClassObject(Class_Object &object, fpiRef<fvObj> &ref)
    : asException(asErrNonHandleClassObject), _object(&object) {
    char id[32];
    set_text(
        "libas: fvRef/fvHandle conversion attempted on a Class_Object referring not to the "
        "handle %s but to an object embedded within it",
        asIdText(ref.id, id));
}

// The text does not say which module failed; the name is kept only as a value for handlers.
ModuleInitError::ModuleInitError(const char *name)
    : asException(asErrModuleInit, "libas: Failed to initialize module"), _name(name) {}

CantFindModule::CantFindModule(const char *name)
    : asException(asErrCantFindModule, "libas: Attempt to find module %s failed", name),
      _name(name) {}

CantOpenModule::CantOpenModule(const char *name)
    : asException(asErrCantOpenModule, "libas: Attempt to open module %s failed", name),
      _name(name) {}

// The place appears in the text alone and is not kept as a value.
FailedToRestartTransaction::FailedToRestartTransaction(const char *where)
    : asException(asErrFailedToRestartTransaction, "libas: %s: Failed to restart transaction",
                  where) {}

NameAlreadyInModule::NameAlreadyInModule(const char *name, const char *module)
    : asException(asErrNameAlreadyInModule,
                  "libas: Attempting to add already used name %s in scope of module %s", name,
                  module),
      _name(name), _module(module) {}

NameNotInModule::NameNotInModule(const char *name, const char *module)
    : asException(asErrNameNotInModule,
                  "libas: Attempting to proposed evolution for class %s, which doesn't exist in "
                  "module %s",
                  name, module),
      _name(name), _module(module) {}

ProposeEvolutionOfInternal::ProposeEvolutionOfInternal(const char *name)
    : asException(asErrNameNotInModule, "libas: Attempt to propose evolution of internal class %s",
                  name),
      _name(name) {}

NameAlreadyProposedInModule::NameAlreadyProposedInModule(const char *name, const char *module)
    : asException(asErrNameAlreadyProposedInModule,
                  "libas: Attempting to propose already proposed name %s in scope of module %s",
                  name, module),
      _name(name), _module(module) {}

// Raised by the integer conversion of Class_Position. The number is that of the outermost element;
// the deeper ones are not reported.
ConvertDeepPositionToInt::ConvertDeepPositionToInt(unsigned position)
    : asException(asErrConvertDeepPositionToInt,
                  "libas: Class position within derived class at position %u is not convertible "
                  "to integer",
                  position),
      _position(position) {}

// Like NonHandleClassObject, formats the id through a buffer that lives only for the constructor.
InvalidHandle::InvalidHandle(fvId &id) : asException(asErrInvalidHandle), _id(id) {
    char text[32];
    set_text("libas: Invalid handle %s", asIdText(id, text));
}

AssignToNullMO::AssignToNullMO()
    : asException(asErrAssignToNullMO,
                  "libas: Attempting to assign to designated NULL d_Meta_Object") {}

// Only the addresses of the two objects are kept, so a handler may use them only while both still
// exist. The text says nothing about them.
BadVArrayIterator::BadVArrayIterator(VArray_Object &varray, d_Iterator<fvObj> &iterator)
    : asException(asErrBadVArrayIterator, "libas: Bad d_Iterator on VArray_Object"),
      _iterator(&iterator), _varray(&varray) {}

// The text is passed as an argument and not as the format, so per-cent signs in it are printed as
// they are.
EvolutionError::EvolutionError(const char *text)
    : asException(asErrEvolution, "libas: Error: %s", text) {}

// Keeps the address of the dependent object, which has to be alive still when a handler looks at
// it.
DeletedClassObjectDependency::DeletedClassObjectDependency(Persistent_Data_Object &dependent)
    : asException(asErrDeletedClassObjectDependency,
                  "libas: Attempt to access an object deriving from Persistent_Data_Object after "
                  "a Class_Object on which it depends has been deleted"),
      _dependent(&dependent) {}

// All values of the rejected proposal are kept for handlers, while the text names only the kind
// that was supplied, in words or as a number if it has none.
BadProposedVArrayElementType::BadProposedVArrayElementType(const char *name, fvAsType kind,
                                                           const char *elementClassName,
                                                           d_Access_Kind access, unsigned position)
    : asException(asErrBadProposedVArrayElementType), _name(name), _kind(kind),
      _elementClass(elementClassName), _access(access), _position(position) {
    char word[32];
    set_text(
        "libas: An fvAsType argument to Proposed_Class::add_varray_attribute() may only be "
        "d_Ref_Type_t or Short_Ref_Type_t (to distinguish fvRef from fvShortRef fvVArray "
        "elements), but %s was supplied",
        asKindWord(kind, word));
}

// typeWord is the type's name without its prefix: "Int" is printed as "fvInt". It serves the text
// only; the type itself is kept as a value together with the rest of the proposal.
ProposedBasicAttributeTypeError::ProposedBasicAttributeTypeError(
    const char *typeWord, fvBaseType type, Proposed_Class *cls, unsigned position,
    d_Access_Kind access, const char *name, unsigned arraySize)
    : asException(asErrProposedBasicAttributeType,
                  "libas: Unable to create Proposed_Basic_Attribute of type fv%s", typeWord),
      _type(type), _class(cls), _position(position), _access(access), _name(name),
      _arraySize(arraySize) {}

// Starts with the general code and refines it by reason. Code and text are changed together, so a
// reason added to the switch must set both or it keeps the general code.
CantAddModule::CantAddModule(const char *name, unsigned number, fvAsAddModuleErrorCode why)
    : asException(asErrCantAddModuleFailed), _name(name), _number(number), _why(why) {
    switch (why) {
    case fvAsAddModuleNullName:
        set_code(asErrCantAddModuleNullName);
        set_text("libas: Cannot add module with null name");
        break;
    case fvAsAddModuleExists:
        set_code(asErrCantAddModuleExists);
        set_text("libas: Module %s already exists", name);
        break;
    // Any other reason keeps asErrCantAddModuleFailed; the exact value is still available in _why.
    default: set_text("libas: Attempt to add module %s failed", name); break;
    }
}

FailedToReopenFD::FailedToReopenFD(const char *name, fvMode mode)
    : asException(asErrFailedToReopenFD, "libas: Failed to reopen federated database %s", name),
      _name(name), _mode(mode) {}

AssignToMO::AssignToMO(const d_Meta_Object &target)
    : asException(asErrAssignToMO,
                  "libas: Attempting to assign to d_Meta_Object; this is prohibited"),
      _target(&target) {}

// The text shows the last valid index, not the length: for a length of 5 the range is [0-4]. The
// index is printed as signed, so one that was computed as -1 appears as -1 and not as a huge
// number.
StringBoundsError::StringBoundsError(unsigned index, unsigned length,
                                     Optimized_String_Value &string)
    : asException(asErrStringBounds, "libas: String index %d is out of range of [0-%u]",
                  static_cast<int>(index), length - 1),
      _index(index), _length(length), _string(&string) {}

InactiveTransactionOpen::InactiveTransactionOpen(fvId &id)
    : asException(asErrInactiveTransactionOpen), _id(id) {
    char text[32];
    set_text("libas: Cannot open %s; no active transaction", asIdText(id, text));
}

// The text names the kind first and then the category, the reverse of the parameter order.
WrongCategoryOfNewObject::WrongCategoryOfNewObject(const char *category, const char *kind)
    : asException(asErrWrongCategoryOfNewObject,
                  "libas: Attempt to create %s object for a class of category %s", kind, category),
      _category(category), _kind(kind) {}

ProposeEvolAndVers::ProposeEvolAndVers(const char *module)
    : asException(asErrProposeEvolAndVers,
                  "libas: Attempt to do evolution and versioning in same proposal set for module "
                  "%s",
                  module),
      _module(module) {}

/* ---- Errors that read proposals ----------------------------------------------------------- */

namespace {

/* Proposal names as the texts print them: an entry that has no class yet,
 * or a name not set, prints "(null)". */
const char *textOf(const char *name) { return name != nullptr ? name : "(null)"; }
// Covers a missing class as well as a class without a name. The replacement matters because a null
// pointer for "%s" is undefined in the formatting functions.
const char *classNameOf(const Proposed_Class *cls) { return cls ? textOf(cls->name()) : "(null)"; }
const char *definingClassOf(const Proposed_Property &p) { return classNameOf(p.defined_in_class()); }

}  // namespace

// The names are read from the proposal now and stay in the text; the kept address is good only as
// long as the proposal exists.
ProposeVArrayPersistentError::ProposeVArrayPersistentError(Proposed_VArray_Attribute &attribute)
    : asException(asErrProposeVArrayPersistent,
                  "libas: Proposing fvVArray of persistent class %s in %s::%s",
                  textOf(attribute.otherClassName()), definingClassOf(attribute),
                  textOf(attribute.name())),
      _attribute(&attribute) {}

// The text shows both ends: first the class and name of this relationship, then the related class
// and the inverse name that was looked for. Order::customer, for instance, would be listed with
// Customer::orders as the missing end.
ProposeBadRel::ProposeBadRel(Proposed_Relationship &relationship)
    : asException(asErrProposeBadRel,
                  "libas: Cannot activate the set of proposals which includes the relationship "
                  "%s::%s because the other end, %s::%s, does not exist in the proposal set",
                  definingClassOf(relationship), textOf(relationship.name()),
                  textOf(relationship.related_class_name()), textOf(relationship.inverse_name())),
      _relationship(&relationship) {}

// Only this end is named, because the fault lies in the relationship's own combination of storage
// and reference size, whatever its inverse is.
ProposeDynShortRel::ProposeDynShortRel(Proposed_Relationship &relationship)
    : asException(asErrProposeDynShortRel,
                  "libas: Illegal proposal of dynamic (non-inline) relationship %s::%s using "
                  "short references",
                  definingClassOf(relationship), textOf(relationship.name())),
      _relationship(&relationship) {}

}  // namespace fvas
