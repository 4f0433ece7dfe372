// Member paths for queries: the tokenizer, the plan built from a path and
// its resolution against objects (see fti_query.h).
#include "schema/fti_query.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "api/c/fci_varray.h"
#include "api/fpi_assoc.h"
#include "api/fpi_err.h"
#include "api/fpi_itr.h"
#include "api/fpi_obj.h"
#include "api/fpi_varray.h"
#include "objects/fom_var.h"
#include "schema/fti_class.h"
#include "schema/fti_internal.h"
#include "schema/fti_objref.h"
#include "schema/fti_search.h"
#include "types/ftm.h"
#include "types/ftm_err.h"

namespace {

// The class of the generic object identifier, and the long and short
// reference bases: classes of these are references, not structs to enter.
constexpr unsigned kGenericIdClass = 2071;
constexpr unsigned kLongRefBase = 5001, kShortRefBase = 5002;
// Fixed-size string classes are named this, followed by their capacity.
constexpr char kStringPrefix[] = "fvString_";
// A stored VArray's elements follow its 32-bit count, aligned to 8 for
// elements larger than 4 bytes; a heap block's always start at 8.
constexpr uint32_t kSmallHeader = 4, kLargeHeader = 8, kHeapElements = 8;

using fti::signal;
using fti::signalOn;

// Reports a mistake in the expression. The constant 0 is the failure status of the build methods,
// so a caller can signal and leave in one return statement.
int buildError(const fvError &record) {
    signal(fvErrorLevelError, record);
    return 0;
}
// Same contract as buildError(), but at system error level: used where the schema or type tables,
// not the caller's expression, are at odds with what the plan needs.
int internalError(const fvError &record) {
    signal(fvErrorLevelSystemError, record);
    return 0;
}

// Digits count even as the first character, so an index such as 12 reaches getNextField() as
// TOKEN_NAME and is turned into a number there.
bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
// Zero is excluded on purpose: the loops that skip separators would otherwise run past the end of
// the string.
bool isSeparator(char c) { return c >= 1 && c <= 32; }

// Elements of 4 bytes get a header of 4, elements of 8 or 12 bytes a header of 8. The plan's
// element offsets include this header.
uint32_t headerFor(uint32_t elementSize) { return elementSize <= 4 ? kSmallHeader : kLargeHeader; }

// The address of element index of the VArray whose member word is array,
// given the element's offset in the storage; null when the VArray is
// absent or has no such element. available, when given, receives the
// bytes of the elements from index on.
char *varrayElement(void *array, uint32_t index, uint32_t elementOffset, uint32_t elementSize,
                    size_t *available = nullptr) {
    if (array == nullptr) return nullptr;
    const unsigned count = fciGetVArraySize(array);
    if (index >= count) return nullptr;
    // With 10 elements of 1 byte and index 3, available becomes 7. resolve() reports it as the
    // length bound of a string.
    if (available != nullptr) *available = size_t(count - index) * elementSize;
    // elementOffset counts from the stored form's start, so its header is taken off before the
    // heap block's own is added. For 4-byte elements and index 2 the stored offset is 12, and the
    // heap address is 8 + (12 - 4) = 16.
    if (!fpiVArrayIsStored(array))
        return static_cast<char *>(array) + kHeapElements +
               (elementOffset - headerFor(elementSize));
    // fciGetVArraySize opened it; its bytes begin with the count.
    char *storage = static_cast<char *>(fomVarBytes(static_cast<fomVCB *>(array)));
    return storage != nullptr ? storage + elementOffset : nullptr;
}

// Copies the bytes instead of dereferencing a cast pointer, so the address needs no particular
// alignment or declared type.
void *wordAt(const char *address) {
    void *word = nullptr;
    memcpy(&word, address, sizeof word);
    return word;
}

}  // namespace

/* ---- Plan ----------------------------------------------------------------------------------- */

void ftiQueryPlan::erase() {
    // next is read before the delete, because the element that holds it is gone afterwards.
    for (ftiQueryPlanElem *e = first; e != nullptr;) {
        ftiQueryPlanElem *next = e->next;
        delete e;
        e = next;
    }
    // Both ends are reset together: createPlanElem() appends behind cursor whenever it is not
    // null, so a stale one would point into freed memory.
    first = cursor = nullptr;
}

/* ---- Tokenizer ------------------------------------------------------------------------------- */

ftiQueryParser::ftiQueryParser(const char *expression)
    : expression_(nullptr), cursor_(nullptr), tokenStart_(nullptr), copied_(0), bracketed_(0),
      tokenError_(0) {
    // No expression is an empty one: it names no field.
    expression_ = strdup(expression != nullptr ? expression : "");
    // copied_ stays 0 here, so the destructor frees nothing, and buildPlan() finds the null
    // expression_ and signals ftieOUT_OF_MEMORY.
    if (expression_ == nullptr) return;
    copied_ = 1;
    cursor_ = expression_;
    while (isSeparator(*cursor_)) cursor_++;
    // An opening bracket is remembered, not returned as a token. It is what later allows
    // getToken() to accept a closing one as the end.
    if (*cursor_ == '<') {
        bracketed_ = 1;
        cursor_++;
    }
}

ftiQueryParser::~ftiQueryParser() {
    if (copied_) free(expression_);
}

// Reads one token at cursor and moves cursor past it; on TOKEN_ERROR and at the terminating 0 it
// stays where it is. Only TOKEN_NAME writes to buffer, so the text of an earlier name is lost as
// soon as another name is read.
int ftiQueryParser::getToken(char *&cursor, char *buffer, int size) {
    // Tells the caller whether this call has already signalled. The callers then return 0 quietly
    // instead of adding a second, less exact error.
    tokenError_ = 0;
    if (cursor == nullptr) return TOKEN_END;
    while (isSeparator(*cursor)) cursor++;
    tokenStart_ = cursor;
    const char c = *cursor;
    switch (c) {
    case '\0': return TOKEN_END;
    case '[': cursor++; return TOKEN_LBRACKET;
    case ']': cursor++; return TOKEN_RBRACKET;
    case '.': cursor++; return TOKEN_DOT;
    case '-':
        if (cursor[1] != '>') return TOKEN_ERROR;
        cursor += 2;
        return TOKEN_ARROW;
    case ':':
        if (cursor[1] != ':') return TOKEN_ERROR;
        cursor += 2;
        return TOKEN_SCOPE;
    case '>':
        // Closes an expression that began with "<", and must end it.
        if (!bracketed_ || cursor[1] != '\0') return TOKEN_ERROR;
        cursor++;
        return TOKEN_END;
    default: break;
    }
    if (!isNameChar(c)) return TOKEN_ERROR;
    int n = 0;
    while (isNameChar(cursor[n])) n++;
    // One byte is kept for the terminating 0: a buffer of 8 takes names of up to 7 characters.
    if (n > size - 1) {
        signal(fvErrorLevelError, ftieEXPR_TOO_LONG);
        tokenError_ = 1;
        return TOKEN_ERROR;
    }
    memcpy(buffer, cursor, size_t(n));
    buffer[n] = '\0';
    cursor += n;
    return TOKEN_NAME;
}

/* ---- Building --------------------------------------------------------------------------------- */

// Sizes in memory are those of reflective access.
unsigned ftiQuery::sizeByType(ftiBaseType type) { return ftiObjectRef::sizeByType(type); }

ftiQuery::ftiQuery(unsigned typeNumber, const char *expression, int &status)
    : ftiQueryParser(expression) {
    status = buildPlan(typeNumber);
    valid_ = status;
}

ftiQuery::ftiQuery(unsigned typeNumber, const char *expression, ResultType &resultType, int &status)
    : ftiQueryParser(expression) {
    status = buildPlan(typeNumber);
    valid_ = status;
    resultType = resultType_;
}

// The variant for callers that want a value. A path ending at an object still gives status 1 but
// leaves valid_ at 0, and baseType then holds no base type, since the same field carries the
// object's class number.
ftiQuery::ftiQuery(unsigned typeNumber, const char *expression, ftiBaseType &baseType,
                   unsigned char &isString, unsigned char &inVArray, int &status)
    : ftiQueryParser(expression) {
    status = buildPlan(typeNumber);
    valid_ = status == 1 && resultType_ == VALUE;
    baseType = ftiBaseType(resultBaseOrClass_);
    isString = isString_;
    inVArray = inVArray_;
}

ftiQuery::~ftiQuery() { scratch_.nullify(); }

// Appends to the list in path order, which is the order resolve() walks. plan.cursor is the last
// element, and null only while the plan is empty.
ftiQueryPlanElem *ftiQuery::createPlanElem(ftiQueryPlanElem::ElemType kind, ftiQueryPlan &plan) {
    ftiQueryPlanElem *e = new ftiQueryPlanElem();
    e->kind = kind;
    if (plan.cursor != nullptr) plan.cursor->next = e;
    else plan.first = e;
    plan.cursor = e;
    return e;
}

// Compiles the expression field by field. Each round reads a name with its indexes, finds the
// member in the class reached so far, and lets accountForField() add its offset and, where memory
// must be followed or a value read, a plan step. Plain embedded structs make no step: for "a.b"
// with a at 16 and b at 4 inside it, the one step for b has offset 20.
int ftiQuery::buildPlan(unsigned typeNumber) {
    if (expression_ == nullptr) return buildError(ftieOUT_OF_MEMORY);
    ftiClassRef start;
    if (start.findShape(typeNumber) != 1 || start.description() == nullptr) return 0;
    startType_ = typeNumber;
    startClass_ = start->classNumber();
    BuildInfo build;
    build.currentClass = startClass_;
    char name[ftiQueryNameMax + 3];
    while (!build.atEnd) {
        // A field after a step is relative to the step's target.
        if (build.step != nullptr) build.offset = 0;
        // Cleared each round, so that after the loop a non-null step means the last field itself
        // made one. A path ending in a plain embedded struct is recognised by this.
        build.step = nullptr;
        if (!getNextField(build, name, int(sizeof name))) return 0;
        // A value has no members, so a field read after one that ended the path is refused before
        // any lookup.
        if (build.terminal) return buildError(ftieEXTRANEOUS_IN_EXPR);
        const ftiMemberInfo *member = ftiFindMember(build.currentClass, name, 0);
        if (member == nullptr) return buildError(ftieBAD_MEMBER_NAME);
        if (!accountForField(*member, build)) return 0;
    }
    const ftiQueryPlanElem *last = plan_.cursor;
    if (build.terminal && last != nullptr) {
        resultType_ = VALUE;
        resultBaseOrClass_ = unsigned(last->baseType);
        isString_ = last->resultKind == ftiQueryPlanElem::STRING;
        // STRING_CHAR counts as being in a VArray because resolve() may find the characters of
        // such a string in its VArray instead of the inline buffer.
        inVArray_ = last->kind == ftiQueryPlanElem::VARRAY_ELEMENT ||
                    last->kind == ftiQueryPlanElem::STRING_CHAR;
        return 1;
    }
    // Set before the check below, so the result fields describe an object even when the path is
    // then refused as nonterminal.
    resultType_ = OBJECT;
    resultBaseOrClass_ = build.currentClass;
    // Only a path whose last field leads to objects ends at an object.
    if (last == nullptr || build.step == nullptr ||
        !(last->kind == ftiQueryPlanElem::ASSOCIATION ||
          (last->kind == ftiQueryPlanElem::FIELD &&
           (last->resultKind == ftiQueryPlanElem::LONG_REF ||
            last->resultKind == ftiQueryPlanElem::SHORT_REF))))
        return buildError(ftieNONTERMINAL);
    return 1;
}

// The token consists of name characters only, so strtoul() never meets a sign or blank. "7" is
// accepted, "7a" fails because end stops at the letter, and "010" is ten since the base is fixed.
int ftiQuery::getIndexValue(BuildInfo &build) {
    char *end = nullptr;
    const unsigned long v = strtoul(token_, &end, 10);
    if (end == token_ || *end != '\0') return buildError(ftieNEED_ARRAY_INDEX);
    // Checked before the store below, which would otherwise write past the end of build.index.
    if (build.indexes >= ftiQueryMaxIndexes) return buildError(ftieONE_INDEX_FOR_ARRAY);
    // Saturated: such an index is past the end of any array.
    build.index[build.indexes++] = v > UINT32_MAX ? UINT32_MAX : uint32_t(v);
    return 1;
}

// Reads one field together with the separator behind it, so the next call starts at a name. For
// "a[1][2].b" the first call leaves "a" in name, 1 and 2 in build.index, and the dot consumed.
int ftiQuery::getNextField(BuildInfo &build, char *name, int size) {
    build.indexes = 0;
    int token = getToken(cursor_, token_, int(sizeof token_));
    if (token != TOKEN_NAME) return tokenError_ ? 0 : buildError(ftieNO_FIELD_NAME);
    // The 3 covers the "::" that may be appended below and the terminating 0.
    if (strlen(token_) + 3 > size_t(size)) return buildError(ftieOUT_OF_MEMORY);
    strcpy(name, token_);
    // The name had to be copied out first, because this call may overwrite token_.
    token = getToken(cursor_, token_, int(sizeof token_));
    if (token == TOKEN_SCOPE) {
        // A base-class qualifier: the next field follows at once.
        strcat(name, "::");
        return 1;
    }
    while (token == TOKEN_LBRACKET) {
        token = getToken(cursor_, token_, int(sizeof token_));
        if (token != TOKEN_NAME) return tokenError_ ? 0 : buildError(ftieNEED_ARRAY_INDEX);
        if (!getIndexValue(build)) return 0;
        if (getToken(cursor_, token_, int(sizeof token_)) != TOKEN_RBRACKET)
            return tokenError_ ? 0 : buildError(ftieNEED_BRACKET);
        token = getToken(cursor_, token_, int(sizeof token_));
    }
    // Only this branch sets atEnd. After a qualifier, dot or arrow the loop in buildPlan() goes
    // round again, so a path that stops there fails with ftieNO_FIELD_NAME.
    if (token == TOKEN_END) {
        build.atEnd = true;
        return 1;
    }
    // Dot and arrow are interchangeable; whether a step follows a reference is decided by the
    // member's kind.
    if (token == TOKEN_DOT || token == TOKEN_ARROW) return 1;
    return tokenError_ ? 0 : buildError(ftieMALFORMED_EXPR);
}

// Adds one member to the plan. The switch creates the step and sets arraySize and elementSize; the
// lines after it use up the remaining index and only then store the final offset in the step.
// Associations return early, because accountForAssoc() fills in its step completely.
int ftiQuery::accountForField(const ftiMemberInfo &member, BuildInfo &build) {
    build.offset += member.offset;
    uint32_t arraySize = 0, elementSize = 0;
    ftiQueryPlanElem *step = nullptr;
    switch (member.kind) {
    case ftiMemberBASIC: {
        const ftiBasicDesc &d = *static_cast<const ftiBasicDesc *>(member.descriptor);
        build.terminal = true;
        step = createPlanElem(ftiQueryPlanElem::FIELD, plan_);
        step->baseType = d.baseType();
        elementSize = sizeByType(d.baseType());
        arraySize = d.arraySize();
        step->resultKind = ftiQueryPlanElem::VALUE;
        if (arraySize != 0 && build.indexes == 0) {
            // A character array without index is a string.
            if (d.baseType() != ftiTypeCHAR && d.baseType() != ftiTypeINT8)
                return buildError(ftieNEED_ARRAY_INDEX);
            step->resultKind = ftiQueryPlanElem::STRING;
            step->capacity = arraySize;
        }
        break;
    }
    case ftiMemberEMBEDDED:
        if (!accountForEmbedded(member, build, arraySize, elementSize)) return 0;
        // Null for a plain struct: its offset simply stays in build.offset and is carried into the
        // next field.
        step = build.step;
        break;
    case ftiMemberVARRAY_BASIC: {
        const ftiVArrayBasicDesc &d = *static_cast<const ftiVArrayBasicDesc *>(member.descriptor);
        build.terminal = true;
        step = createPlanElem(ftiQueryPlanElem::VARRAY_ELEMENT, plan_);
        build.step = step;
        step->resultKind = ftiQueryPlanElem::VALUE;
        step->baseType = d.elementType();
        // Only character elements may be read without an element index; the whole VArray is then a
        // string.
        const bool whole = d.elementType() == ftiTypeCHAR || d.elementType() == ftiTypeINT8;
        if (!accountForVArray(member, build, whole, arraySize, elementSize)) return 0;
        step->elementSize = sizeByType(d.elementType());
        // For 4-byte elements and index 3 this gives 12 + 4 = 16, for 8-byte ones 24 + 8 = 32.
        // Whether the element exists is only known at resolve time, when varrayElement() compares
        // the index with the count before using the offset.
        step->elementOffset = step->elementSize * step->index + headerFor(step->elementSize);
        break;
    }
    case ftiMemberVARRAY_STRUCT: {
        const ftiVArrayStructDesc &d = *static_cast<const ftiVArrayStructDesc *>(member.descriptor);
        const unsigned elementClass = d.elementClass();
        // Three answers: negative when the class was not found, which has been signalled already,
        // 0 for a reference class, 1 for a struct that can be entered.
        const int nonOid = assertNonOid(elementClass);
        if (nonOid < 0) return 0;
        if (nonOid == 0) return buildError(ftieREF_IN_VARRAY_LIMITATION);
        step = createPlanElem(ftiQueryPlanElem::VARRAY_ELEMENT, plan_);
        build.step = step;
        step->resultKind = ftiQueryPlanElem::STRUCT;
        step->classNumber = elementClass;
        // Must precede the offset computation below, since it takes the element index out of
        // build.index and puts it in step->index.
        if (!accountForVArray(member, build, false, arraySize, elementSize)) return 0;
        build.currentClass = elementClass;
        uint32_t size = 0;
        if (!getStructSize(elementClass, size)) return 0;
        step->elementSize = size;
        step->elementOffset = size * step->index + headerFor(size);
        break;
    }
    case ftiMemberVARRAY_OID: return internalError(ftiREF_IN_VARRAY_INTERNAL);
    case ftiMemberUNI_ASSOC:
    case ftiMemberBI_ASSOC: return accountForAssoc(member, build);
    case ftiMemberOID: {
        const ftiOidDesc &d = *static_cast<const ftiOidDesc *>(member.descriptor);
        step = createPlanElem(ftiQueryPlanElem::FIELD, plan_);
        build.step = step;
        step->resultKind = d.isShortOid() ? ftiQueryPlanElem::SHORT_REF
                                          : ftiQueryPlanElem::LONG_REF;
        step->classNumber = d.referencedClass();
        build.currentClass = d.referencedClass();
        // The size in memory of one reference comes from the layout record's type entry. It serves
        // to step over elements when the member is an array of references.
        const ftmEntry *ref = member.layout != nullptr ? member.layout->struct_ref : nullptr;
        elementSize = ref != nullptr ? ref->local_size : 0;
        arraySize = d.arraySize();
        break;
    }
    default: return internalError(ftieUNEXPECTED);
    }
    if (step != nullptr) build.step = step;
    if (!adjustOffsetToArrayIndex(build, arraySize, elementSize)) return 0;
    // The offset is stored only now, so it includes the array index applied by
    // adjustOffsetToArrayIndex().
    if (step != nullptr) step->offset = build.offset;
    return 1;
}

int ftiQuery::adjustOffsetToArrayIndex(BuildInfo &build, uint32_t arraySize, uint32_t elementSize) {
    if (build.indexes == 0) return 1;
    if (arraySize == 0) return buildError(ftieINDEX_SPECIFIED);
    // Fixed array bounds are known from the schema, so the check happens here once and resolve()
    // need not repeat it.
    if (build.index[0] >= arraySize) return buildError(ftieINDEX_OUT_OF_BOUNDS);
    if (build.indexes > 1) return buildError(ftieONE_INDEX_FOR_ARRAY);
    build.offset += build.index[0] * elementSize;
    build.indexes = 0;
    return 1;
}

// Splits the indexes between an array of VArrays and the VArray's own elements. build.step must
// already be the VArray's step, because the element index is written into it.
int ftiQuery::accountForVArray(const ftiMemberInfo &member, BuildInfo &build, bool allowWhole,
                               uint32_t &arraySize, uint32_t &elementSize) {
    const ftiVArrayDesc &d = *static_cast<const ftiVArrayDesc *>(member.descriptor);
    arraySize = d.varrayArraySize();
    // A VArray promoted out of arrays of one-member structs is an array of
    // VArrays of their combined size.
    if (member.multiplier != 0) arraySize = (arraySize != 0 ? arraySize : 1) * member.multiplier;
    // elementSize here is the size of the VArray's member word, used to select one VArray of an
    // array. The size of the elements inside is set by the caller in the step.
    const ftmEntry *word = member.layout != nullptr ? member.layout->struct_ref : nullptr;
    elementSize = word != nullptr ? word->local_size : uint32_t(sizeof(void *));
    ftiQueryPlanElem *step = build.step;
    // The number of indexes needed just to name one VArray: none for a single one, one within an
    // array.
    const int wholeIndexes = arraySize == 0 ? 0 : 1;
    if (arraySize != 0 && build.indexes == 0) return buildError(ftieNEED_ARRAY_INDEX);
    // The last index is the element's. For an array of 3 VArrays, "v[1][4]" puts 4 in step->index
    // and leaves 1 for the array; for a single VArray, "v[4]" leaves none.
    if (build.indexes > wholeIndexes) {
        step->index = build.index[build.indexes - 1];
        build.indexes--;
        return 1;
    }
    if (!allowWhole) return buildError(ftieNEED_VARRAY_INDEX);
    step->resultKind = ftiQueryPlanElem::STRING;
    step->index = 0;
    return 1;
}

// Enters an embedded struct. An ordinary one only changes the current class and makes no step; a
// fixed-size string ends the path with a STRING_CHAR step, either for one character or for the
// whole text.
int ftiQuery::accountForEmbedded(const ftiMemberInfo &member, BuildInfo &build, uint32_t &arraySize,
                                 uint32_t &elementSize) {
    const ftiEmbeddedDesc &d = *static_cast<const ftiEmbeddedDesc *>(member.descriptor);
    build.currentClass = d.embeddedClass();
    const int nonOid = assertNonOid(build.currentClass);
    if (nonOid < 0) return 0;
    if (nonOid == 0) return buildError(ftieTRAVERSE_NONTYPED_OID);
    arraySize = d.arraySize();
    if (!getStructSize(build.currentClass, elementSize)) return 0;
    // An array of structs cannot be entered as a whole, so the index is required even if more
    // fields follow.
    if (arraySize != 0 && build.indexes == 0) return buildError(ftieNEED_ARRAY_INDEX);
    uint32_t capacity = 0;
    if (!isStringN(build.currentClass, capacity)) return 1;
    build.terminal = true;
    ftiQueryPlanElem *step = createPlanElem(ftiQueryPlanElem::STRING_CHAR, plan_);
    build.step = step;
    step->baseType = ftiTypeINT8;
    step->capacity = capacity;
    // The count of indexes that means a single character is wanted. For one string "s[3]" selects
    // character 3; for an array of strings "s[1][3]" does, while "s[1]" is the whole second
    // string.
    const int characterAt = arraySize == 0 ? 1 : 2;
    if (build.indexes == characterAt) {
        step->resultKind = ftiQueryPlanElem::VALUE;
        step->index = build.index[characterAt - 1];
        build.indexes--;
    } else {
        step->resultKind = ftiQueryPlanElem::STRING;
        step->index = 0;
    }
    return 1;
}

// Chooses the step by how the association is stored: not inline, it is looked up by number through
// the object; inline to-many, it is a VArray of references at the offset; inline to-one, it is a
// plain reference and is resolved like a reference field.
int ftiQuery::accountForAssoc(const ftiMemberInfo &member, BuildInfo &build) {
    const ftiAssocDesc &d = *static_cast<const ftiAssocDesc *>(member.descriptor);
    if (!d.isDefined()) return buildError(ftieUNDEFINED_ASSOC);
    const uint8_t mode = d.inlineMode();
    ftiQueryPlanElem *step;
    if (mode == ftiInlineNONE) {
        step = createPlanElem(ftiQueryPlanElem::ASSOCIATION, plan_);
        step->holdingClass = build.currentClass;
        step->encodedNumber = d.encodedAssocNum();
        step->toMany = d.toMany();
    } else if (mode != ftiInlineSHORT && mode != ftiInlineLONG) {
        return internalError(ftieBAD_INLINE_MODE);
    } else if (d.toMany()) {
        step = createPlanElem(ftiQueryPlanElem::ASSOCIATION, plan_);
        step->encodedNumber = d.encodedAssocNum();
        step->toMany = 1;
        step->inlineMode = mode;
    } else {
        step = createPlanElem(ftiQueryPlanElem::FIELD, plan_);
        step->resultKind = mode == ftiInlineSHORT ? ftiQueryPlanElem::SHORT_REF
                                                  : ftiQueryPlanElem::LONG_REF;
    }
    step->classNumber = d.otherClass();
    // Set here because accountForField() returns directly with this method's result and does not
    // reach its own offset assignment.
    step->offset = build.offset;
    build.currentClass = d.otherClass();
    build.step = step;
    return 1;
}

// Gives the size in memory, not the stored size, because the offsets are applied to opened
// objects. Class number 0 is treated as not found without a table lookup.
int ftiQuery::getStructSize(unsigned classNumber, uint32_t &size) {
    const ftmEntry *e = classNumber != 0 ? ftmFindEntry(classNumber) : nullptr;
    if (e == nullptr) return internalError(ftieNOT_FIND_CLASS);
    size = e->local_size;
    return 1;
}

// Recognises the class by name alone: "fvString_16" gives 16, while "fvString_" and "fvString_16x"
// are ordinary classes.
int ftiQuery::isStringN(unsigned classNumber, uint32_t &n) {
    const char *name = ftmGetTypeName(classNumber);
    const size_t prefix = sizeof kStringPrefix - 1;
    if (name == nullptr || strncmp(name, kStringPrefix, prefix) != 0) return 0;
    const char *digits = name + prefix;
    // strtoul() would skip blanks and accept a sign, so the first character is required to be a
    // digit.
    if (*digits < '0' || *digits > '9') return 0;
    char *end = nullptr;
    const unsigned long v = strtoul(digits, &end, 10);
    if (*end != '\0' || v == 0 || v > UINT32_MAX) return 0;
    n = uint32_t(v);
    return 1;
}

// Returns 1 with the base's type number, 0 when the class has no base in its first layout record,
// and -1 when the class is unknown.
int ftiQuery::getFirstBase(unsigned classNumber, unsigned &baseType) {
    baseType = 0;
    const ftmEntry *e = ftmFindEntry(classNumber);
    // internalError() returns 0, which here means "no base", so 1 is taken off to give the
    // separate failure value.
    if (e == nullptr) return internalError(ftieNOT_FIND_CLASS) - 1;
    if (e->nAligns == 0) return 0;
    const ftmAlignData &a = e->aligns[0];
    if (!(a.type & ftmAtSuperClass) || a.struct_ref == nullptr) return 0;
    baseType = a.struct_ref->typeN;
    return 1;
}

// Looks at the direct first base only, so a class derived further from a typed reference class
// counts as a struct.
int ftiQuery::assertNonOid(unsigned classNumber) {
    if (classNumber == kGenericIdClass) return 0;
    unsigned base = 0;
    const int found = getFirstBase(classNumber, base);
    if (found < 0) return -1;
    return found == 1 && (base == kLongRefBase || base == kShortRefBase) ? 0 : 1;
}

/* ---- Resolving ---------------------------------------------------------------------------------- */

// Opens the object a reference or association led to and makes it the new
// base; done with a null result when it led nowhere.
int ftiQuery::follow(const ftiQueryPlanElem &step, fvMode mode, fpiHandle<fvObj> &current,
                     char *&base, void *&result, bool &done) {
    done = false;
    // A null reference is a normal outcome: the caller stops with success and a null result, and
    // nothing is signalled.
    if (current.isNullHandle()) {
        result = nullptr;
        done = true;
        return 1;
    }
    if (current.open(mode) != 1 || current.get_vm() == nullptr) {
        signalOn(fvErrorLevelSystemError, ftieBAD_REF_OR_ASSOC, &current);
        return 0;
    }
    // The offsets of the following steps were computed for step.classNumber, so an object of an
    // unrelated class must stop the walk. A class number of 0 skips the test.
    if (step.classNumber != 0 && !ftmIsKindOf(current.typeN(), step.classNumber)) {
        signalOn(fvErrorLevelSystemError, ftieTYPES_DONT_MATCH, &current);
        return 0;
    }
    base = reinterpret_cast<char *>(current.get_vm());
    return 1;
}

// Walks the plan with two positions: current is the object last reached, and base is the address
// the next offset counts from, which may lie inside that object or in a VArray. Returns 1 with a
// null result when a reference, association or element is absent, and 0 for failures.
int ftiQuery::resolve(fpiHandle<fvObj> &start, fvMode mode, fpiHandle<fvObj> &current,
                      void *&result) {
    result = nullptr;
    resultBytes_ = 0;
    // The walk moves current from object to object, while start is only read.
    current = start;
    fvObj *object = *current;
    if (object == nullptr) return 0;
    // A path compiled for a class works on objects of its derived classes;
    // on an object of any other class its offsets would mean nothing.
    const unsigned actual = current.typeN();
    // The distance of the start class's part inside the actual object. It is added to base because
    // the first offsets count from that part, not from the start of a derived object.
    uint32_t adjustment = 0;
    if (!ftmIsKindOf(actual, startType_) ||
        !ftmAdjustOffsetToBase(&adjustment, startType_, actual)) {
        signalOn(fvErrorLevelSystemError, ftieTYPES_DONT_MATCH, &current);
        return 0;
    }
    char *base = reinterpret_cast<char *>(object) + adjustment;
    if (plan_.first == nullptr) {
        signal(fvErrorLevelError, ftieNO_QUERY_PLAN);
        return 0;
    }
    for (const ftiQueryPlanElem *step = plan_.first; step != nullptr; step = step->next) {
        bool done = false;
        switch (step->kind) {
        case ftiQueryPlanElem::VARRAY_ELEMENT: {
            size_t available = 0;
            char *element = varrayElement(wordAt(base + step->offset), step->index,
                                          step->elementOffset, step->elementSize, &available);
            // An absent element is not an error: result is still null and the call succeeds.
            if (element == nullptr) return 1;
            switch (step->resultKind) {
            // The continue applies to the enclosing for loop. Later offsets count from the
            // element, while current stays on the object that holds the VArray.
            case ftiQueryPlanElem::STRUCT: base = element; continue;
            case ftiQueryPlanElem::VALUE: result = element; return 1;
            case ftiQueryPlanElem::STRING:
                result = element;
                resultBytes_ = available;
                return 1;
            case ftiQueryPlanElem::LONG_REF:
            case ftiQueryPlanElem::SHORT_REF:
                signal(fvErrorLevelError, ftieREF_IN_VARRAY_LIMITATION);
                return 0;
            default: signal(fvErrorLevelSystemError, ftieBAD_FIELD_TYPE); return 0;
            }
        }
        case ftiQueryPlanElem::ASSOCIATION: {
            // Associations belong to the object as a whole, so the holder is taken from current
            // even when base points into a struct or element.
            fvObj *holder = current.get_vm();
            if (step->toMany) {
                fpiItr<fvObj> it;
                int started;
                if (step->inlineMode == ftiInlineNONE) {
                    started = fpiInitAssocItr(it, holder->fvDysoc(), step->encodedNumber, mode);
                } else {
                    void *array = wordAt(base + step->offset);
                    // Only a stored VArray has a control block. For any other word a null is
                    // passed to the iterator's start.
                    fomVCB *vcb = fpiVArrayIsStored(array) ? static_cast<fomVCB *>(array) : nullptr;
                    started = fpiInitIAssocItr(it, vcb, mode, step->inlineMode == ftiInlineLONG);
                }
                if (started != 1) {
                    signal(fvErrorLevelSystemError, ftieNOT_OPEN_ASSOC);
                    return 0;
                }
                // The first related object only.
                if (it.next()) current = static_cast<fpiHandle<fvObj> &>(it);
                else current.nullify();
                it.end();
            } else {
                // The result goes to scratch_ first, because the holder passed to the call is the
                // object that current still keeps open.
                if (fpiGetAssoc(holder->fvDysoc(), scratch_, step->encodedNumber, mode) != 1) {
                    signal(fvErrorLevelSystemError, ftieNOT_OPEN_ASSOC);
                    return 0;
                }
                current = scratch_;
            }
            // Common to the to-one and to-many cases: a nullified handle ends the walk with a null
            // result, any other is opened and becomes the new base.
            if (!follow(*step, mode, current, base, result, done)) return 0;
            if (done) return 1;
            continue;
        }
        case ftiQueryPlanElem::FIELD:
            switch (step->resultKind) {
            case ftiQueryPlanElem::LONG_REF: {
                fvId id;
                // Copied out before current is reassigned below, because base points into the
                // object that current refers to.
                memcpy(&id, base + step->offset, sizeof id);
                if (id.isNull()) current.nullify();
                else current = id;
                break;
            }
            case ftiQueryPlanElem::SHORT_REF: {
                uint32_t word = 0;
                memcpy(&word, base + step->offset, sizeof word);
                // A short reference is null when its 32 bits are all zero, which is tested on the
                // raw word before an id is made of it.
                if (word == 0) {
                    current.nullify();
                } else {
                    fvShortId id;
                    memcpy(&id, base + step->offset, sizeof id);
                    current = id;
                }
                break;
            }
            // The result is an address inside the opened object, not a copy, so it is usable only
            // while that object stays open.
            case ftiQueryPlanElem::VALUE: result = base + step->offset; return 1;
            case ftiQueryPlanElem::STRING:
                // A full character array has no terminating 0: its text is
                // bounded by the array's size.
                result = base + step->offset;
                resultBytes_ = step->capacity;
                return 1;
            default: signal(fvErrorLevelSystemError, ftieBAD_FIELD_TYPE); return 0;
            }
            // Reached by both reference kinds; the value and string cases have returned above.
            if (!follow(*step, mode, current, base, result, done)) return 0;
            if (done) return 1;
            continue;
        case ftiQueryPlanElem::STRING_CHAR: {
            // The string's VArray member, then its inline buffer of N
            // characters: a non-zero last character means the text is in
            // the VArray.
            char *p = base + step->offset;
            // The buffer begins right behind the pointer-sized VArray word. With a capacity of 16,
            // inlineBuffer[15] is the byte that decides where the text is.
            char *inlineBuffer = p + sizeof(void *);
            const uint32_t n = step->capacity;
            size_t available = 0;
            if (inlineBuffer[n - 1] != 0) {
                // The elements are single characters, so the stored offset is the 4-byte header
                // plus the index. varrayElement() gives null when the index is past the text kept
                // there.
                result = varrayElement(wordAt(p), step->index, kSmallHeader + step->index, 1,
                                       &available);
            } else if (step->index < n) {
                // Reached only when the index lies inside the buffer. A larger one leaves result
                // null, and the call still returns 1.
                result = inlineBuffer + step->index;
                available = n - step->index;
            }
            // Only a whole string reports a length bound; for a single character resultBytes_
            // stays 0.
            if (result != nullptr && step->resultKind == ftiQueryPlanElem::STRING)
                resultBytes_ = available;
            return 1;
        }
        default: signal(fvErrorLevelSystemError, ftieBAD_FIELD_TYPE); return 0;
        }
    }
    // Reached when the last step was followed to an object, since value steps return inside the
    // loop. The result is then the address of that object, and current is its handle.
    result = base;
    return 1;
}
