// The values and operators of the predicate tree.
#include "api/query/fqr_tree.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "api/query/fqr_query.h"
#include "platform/fos.h"
#include "schema/fti_query.h"

namespace {

// These three only report, to stdout; the caller carries on and returns a neutral value of its
// own, so a misused operator does not stop the scan.
void invalidGet() { fputs("internal: invalid get<Type>() call\n", stdout); }
void invalidOperator() { fputs("internal: invalid operator called\n", stdout); }
void invalidArguments() { fputs("operator invalid for these argument types\n", stdout); }
// The clamp matters because a negative width for %*s means left-justified padding of that width,
// not none.
void indentBy(int indent) { printf("%*s", indent > 0 ? indent : 0, ""); }

// The flag decides how the same 64 bits read: all bits set is about 1.8e19 when isUnsigned is set
// and -1.0 when it is not.
double toDouble(const int64_qr &v) {
    return v.isUnsigned ? double(uint64_t(v.value)) : double(v.value);
}

// Integer orderings: unsigned when either operand is unsigned.
int compareIntegers(const int64_qr &a, const int64_qr &b) {
    // A signed operand is reinterpreted, not range-checked: -1 against an unsigned 1 becomes 2^64
    // - 1 and compares greater.
    if (a.isUnsigned || b.isUnsigned) {
        const uint64_t x = uint64_t(a.value), y = uint64_t(b.value);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    return a.value < b.value ? -1 : a.value > b.value ? 1 : 0;
}

// A null text counts as empty. The order follows the process's LC_COLLATE setting, and strcoll may
// answer 0 for texts whose bytes differ, which is why equality goes through sameTexts() instead.
int compareTexts(const char *a, const char *b) {
    return strcoll(a != nullptr ? a : "", b != nullptr ? b : "");
}
bool sameTexts(const char *a, const char *b) {
    return strcmp(a != nullptr ? a : "", b != nullptr ? b : "") == 0;
}

}  // namespace

/* ---- Shared operators ---------------------------------------------------------------- */

const fqrLogicalAndOp fqrAnd;
// These objects keep nothing from one evaluation to the next, so tree nodes can share them; a node
// does not delete its operator.
const fqrLogicalOrOp fqrOr;
const fqrLogicalNotOp fqrNot;
const fqrEqualOp fqrEqual;
const fqrNotEqualOp fqrNotEqual;
const fqrLessThanOp fqrLessThan;
const fqrLessThanEqualOp fqrLessThanEqual;
const fqrGreaterThanOp fqrGreaterThan;
const fqrGreaterThanEqualOp fqrGreaterThanEqual;
const fqrRECompareOp fqrMatch;
const fqrRECompareNoCaseOp fqrMatchNoCase;
const fqrRENotCompareOp fqrNoMatch;
const fqrRENotCompareNoCaseOp fqrNoMatchNoCase;
const fqrAddOp fqrAdd;
const fqrSubtractOp fqrSubtract;
const fqrMultiplyOp fqrMultiply;
const fqrDivideOp fqrDivide;
const fqrModulusOp fqrModulus;
const fqrLeftShiftOp fqrLeftShift;
const fqrRightShiftOp fqrRightShift;

// Fallback for a logical operator without its own evaluation: status 0 makes the result unknown,
// not a known false.
bool fqrLogicalOperator::evaluate(fqrValue *, fqrValue *, int &status) const {
    status = 0;
    invalidArguments();
    return false;
}

// Three-valued and: one operand known to be false settles the result, even when the other is
// unknown. A false left operand also saves evaluating the right one.
bool fqrLogicalAndOp::evaluate(fqrValue *left, fqrValue *right, int &status) const {
    const bool leftKnown = left->evaluate();
    if (leftKnown && !left->getTruth()) {
        status = 1;
        return false;
    }
    // Evaluated even when the left side is unknown, since a false right side still turns the whole
    // into a known false.
    const bool rightKnown = right->evaluate();
    if (rightKnown && !right->getTruth()) {
        status = 1;
        return false;
    }
    // Neither side is known to be false here, so two known sides mean true and anything else is
    // unknown.
    status = leftKnown && rightKnown ? 1 : 0;
    return status == 1;
}

// The mirror image of the and: one operand known to be true settles it. Unknown or true is true;
// unknown or false stays unknown.
bool fqrLogicalOrOp::evaluate(fqrValue *left, fqrValue *right, int &status) const {
    const bool leftKnown = left->evaluate();
    if (leftKnown && left->getTruth()) {
        status = 1;
        return true;
    }
    const bool rightKnown = right->evaluate();
    if (rightKnown && right->getTruth()) {
        status = 1;
        return true;
    }
    // No side is known to be true here. The answer is false in both remaining cases, and only
    // status tells a known false from an unknown.
    status = leftKnown && rightKnown ? 1 : 0;
    return false;
}

// Negating an unknown leaves it unknown, so a candidate on which the inner comparison cannot be
// evaluated does not become a match through the negation.
bool fqrLogicalNotOp::evaluate(fqrValue *operand, fqrValue *, int &status) const {
    if (!operand->evaluate()) {
        status = 0;
        return false;
    }
    status = 1;
    return !operand->getTruth();
}

bool fqrRelationalOperator::evaluate(fqrValue *, fqrValue *) const {
    invalidArguments();
    return false;
}

// The left operand's class picks the kind of comparison and reads the right operand through the
// matching getter. Mixed integer and float operands therefore have to be brought to one kind
// beforehand, which the fqrRelationalValue constructor does.
bool fqrEqualOp::evaluate(fqrValue *l, fqrValue *r) const { return *l == *r; }
bool fqrNotEqualOp::evaluate(fqrValue *l, fqrValue *r) const { return *l != *r; }
bool fqrLessThanOp::evaluate(fqrValue *l, fqrValue *r) const { return *l < *r; }
bool fqrLessThanEqualOp::evaluate(fqrValue *l, fqrValue *r) const { return *l <= *r; }
bool fqrGreaterThanOp::evaluate(fqrValue *l, fqrValue *r) const { return *l > *r; }
bool fqrGreaterThanEqualOp::evaluate(fqrValue *l, fqrValue *r) const { return *l >= *r; }
bool fqrRECompareOp::evaluate(fqrValue *l, fqrValue *r) const { return l->RECompareOp(*r); }
// The same call as for the case-sensitive operator: whether case counts is fixed in the pattern's
// compiled form, which recompileNoCase() replaces.
bool fqrRECompareNoCaseOp::evaluate(fqrValue *l, fqrValue *r) const { return l->RECompareOp(*r); }
bool fqrRENotCompareOp::evaluate(fqrValue *l, fqrValue *r) const { return !l->RECompareOp(*r); }
bool fqrRENotCompareNoCaseOp::evaluate(fqrValue *l, fqrValue *r) const {
    return !l->RECompareOp(*r);
}

namespace {
// The operand as the user function receives it: a copy of the value of the
// type recorded at parse time, in storage that outlives the call.
union UserArgument {
    int64_t integer;
    double real;
};
// Integers arrive as 64 bits and floats as double, whatever the width of the member they came
// from. The result points into storage for these, so storage must stay alive while the function
// runs; a text is passed as its own pointer, without a copy.
const void *userArgument(fqrValue *v, fqrDataType type, UserArgument &storage) {
    switch (type) {
    case fqrSignedInteger:
    case fqrUnsignedInteger: storage.integer = v->getInteger().value; return &storage.integer;
    case fqrFloat: storage.real = v->getFloat(); return &storage.real;
    case fqrString: return v->getString();
    default: return v->getValue();
    }
}
}  // namespace

bool fqrUserRelationalOp::evaluate(fqrValue *left, fqrValue *right) const {
    if (function_ == nullptr) return false;
    // One storage for each side, because both pointers must be valid at the same time during the
    // call.
    UserArgument l, r;
    const void *a = userArgument(left, leftType_, l);
    const void *b = userArgument(right, rightType_, r);
    return function_(a, b, leftType_, rightType_) != 0;
}

// Reached when an operator has no version for this operand kind: reported, and the expression goes
// on with 0.
int64_qr fqrArithmeticOperator::evaluate(const int64_qr &, const int64_qr &) const {
    invalidArguments();
    return int64_qr{0, 0};
}
double fqrArithmeticOperator::evaluate(const double &, const double &) const {
    invalidArguments();
    return 0.0;
}

// Integer arithmetic is taken modulo 2^64: computed on the unsigned bits.
int64_qr fqrAddOp::evaluate(const int64_qr &l, const int64_qr &r) const {
    // Going through uint64_t avoids signed overflow, which is undefined in C++: INT64_MAX + 1
    // becomes INT64_MIN. The result is unsigned as soon as one operand is.
    return int64_qr{int64_t(uint64_t(l.value) + uint64_t(r.value)),
                    uint8_t(l.isUnsigned || r.isUnsigned)};
}
double fqrAddOp::evaluate(const double &l, const double &r) const { return l + r; }
int64_qr fqrSubtractOp::evaluate(const int64_qr &l, const int64_qr &r) const {
    // 3 - 5 gives -2 when both are signed; with an unsigned operand the same bits read as 2^64 -
    // 2.
    return int64_qr{int64_t(uint64_t(l.value) - uint64_t(r.value)),
                    uint8_t(l.isUnsigned || r.isUnsigned)};
}
double fqrSubtractOp::evaluate(const double &l, const double &r) const { return l - r; }
int64_qr fqrMultiplyOp::evaluate(const int64_qr &l, const int64_qr &r) const {
    return int64_qr{int64_t(uint64_t(l.value) * uint64_t(r.value)),
                    uint8_t(l.isUnsigned || r.isUnsigned)};
}
double fqrMultiplyOp::evaluate(const double &l, const double &r) const { return l * r; }

// A zero divisor never reaches these: the expression is unknown then
// (fqrIntegerExprValue::evaluate). The smallest int64 divided by -1 wraps
// to itself with remainder 0, where the machine's division would trap.
int64_qr fqrDivideOp::evaluate(const int64_qr &l, const int64_qr &r) const {
    if (r.value == 0) return int64_qr{0, 0};
    // One unsigned operand makes the whole division unsigned: -6 / 2 is then (2^64 - 6) / 2 =
    // 9223372036854775805, not -3.
    if (l.isUnsigned || r.isUnsigned)
        return int64_qr{int64_t(uint64_t(l.value) / uint64_t(r.value)), 1};
    if (l.value == INT64_MIN && r.value == -1) return int64_qr{INT64_MIN, 0};
    // Signed division truncates toward zero: -7 / 2 is -3.
    return int64_qr{l.value / r.value, 0};
}
// A zero divisor is not turned into an unknown for floats: the quotient is an IEEE infinity or
// NaN, and fqrFloatExprValue::evaluate() passes it on as a known value.
double fqrDivideOp::evaluate(const double &l, const double &r) const { return l / r; }
int64_qr fqrModulusOp::evaluate(const int64_qr &l, const int64_qr &r) const {
    if (r.value == 0) return int64_qr{0, 0};
    if (l.isUnsigned || r.isUnsigned)
        return int64_qr{int64_t(uint64_t(l.value) % uint64_t(r.value)), 1};
    // Every integer leaves remainder 0 when divided by -1, so this answers for all of them and
    // keeps INT64_MIN % -1 away from the machine.
    if (r.value == -1) return int64_qr{0, 0};
    // The remainder takes the sign of the dividend: -7 % 2 is -1.
    return int64_qr{l.value % r.value, 0};
}
int64_qr fqrLeftShiftOp::evaluate(const int64_qr &l, const int64_qr &r) const {
    // The count is reduced to 0..63 because shifting by 64 or more is undefined: a count of 65
    // shifts by 1, and -1 shifts by 63. Only the left operand decides whether the result is
    // unsigned.
    return int64_qr{int64_t(uint64_t(l.value) << (uint64_t(r.value) & 63)), l.isUnsigned};
}
// For a negative left operand the complement is shifted and complemented back, so no negative
// number is shifted directly: -5 >> 1 goes through ~(-5) = 4, then 2, then ~2 = -3.
int64_qr fqrRightShiftOp::evaluate(const int64_qr &l, const int64_qr &r) const {
    const unsigned count = unsigned(uint64_t(r.value) & 63);
    if (l.isUnsigned) return int64_qr{int64_t(uint64_t(l.value) >> count), 1};
    // Arithmetic shift of a signed value: the sign fills in from the left.
    const int64_t shifted = l.value < 0 ? ~(~l.value >> count) : l.value >> count;
    return int64_qr{shifted, 0};
}

/* ---- Base value ---------------------------------------------------------------------- */

const char *fqrValue::getString() {
    // A value class overrides the getters that fit its kind. Arriving here is reported, and
    // evaluation continues with a null text, which the text helpers take as empty.
    invalidGet();
    return nullptr;
}
int64_qr fqrValue::getInteger() {
    invalidGet();
    return int64_qr{0, 0};
}
double fqrValue::getFloat() {
    invalidGet();
    return 0.0;
}
bool fqrValue::getTruth() {
    invalidGet();
    return false;
}
const void *fqrValue::getValue() {
    invalidGet();
    return nullptr;
}
// The comma expression reports first and then yields false. This holds for != as well, so an
// unsupported comparison is false whichever way it is asked.
bool fqrValue::operator==(fqrValue &) { return invalidOperator(), false; }
bool fqrValue::operator!=(fqrValue &) { return invalidOperator(), false; }
bool fqrValue::operator<(fqrValue &) { return invalidOperator(), false; }
bool fqrValue::operator>(fqrValue &) { return invalidOperator(), false; }
bool fqrValue::operator<=(fqrValue &) { return invalidOperator(), false; }
bool fqrValue::operator>=(fqrValue &) { return invalidOperator(), false; }
bool fqrValue::RECompareOp(fqrValue &) { return invalidOperator(), false; }
// By default a value adds nothing to a lookup key. That is allowed because a key with fewer fields
// only selects more candidates, and the whole predicate still filters them.
void fqrValue::buildKey(unsigned, fvLookupKey *, int &) {}
void fqrValue::dump(int indent) {
    indentBy(indent);
    fputs("error - should be subclassed", stdout);
}

// A missing operand counts as incompatible, so callers may pass null here.
bool fqrValue::bothAreStrings(const fqrValue *l, const fqrValue *r) {
    return l != nullptr && r != nullptr && l->isString() && r->isString();
}
bool fqrValue::bothAreNumbers(const fqrValue *l, const fqrValue *r) {
    return l != nullptr && r != nullptr && l->isNumber() && r->isNumber();
}
// Two texts or two numbers go together, and integer with float counts as two numbers; a text with
// a number is refused.
bool fqrValue::argumentsCompatible(const fqrValue *l, const fqrValue *r) {
    return bothAreStrings(l, r) || bothAreNumbers(l, r);
}

// The node owns its operands, so deleting the root frees the tree below it. op_ is left alone
// because the built-in operators are shared.
fqrNode::~fqrNode() {
    delete left_;
    delete right_;
}

void fqrNode::dump(int indent) {
    indentBy(indent);
    printf("OPCODE: %s\n", op_->name());
    indentBy(indent);
    fputs("LEFT:\n", stdout);
    if (left_ != nullptr) left_->dump(indent + 5);
    // An operator with one operand, such as the not, has no right side to print.
    if (right_ != nullptr) {
        indentBy(indent);
        fputs("RIGHT:\n", stdout);
        right_->dump(indent + 5);
    }
}

/* ---- Numbers ------------------------------------------------------------------------- */

double fqrIntegerValue::getFloat() { return toDouble(value_); }
// Equality compares all 64 bits whatever the flags; the orderings compare
// unsigned when either side is unsigned.
bool fqrIntegerValue::operator==(fqrValue &o) { return value_.value == o.getInteger().value; }
// Agrees with the orderings for mixed flags: a signed -1 and an unsigned 2^64 - 1 hold the same
// bits, so != is false, and neither compares less than the other.
bool fqrIntegerValue::operator!=(fqrValue &o) { return value_.value != o.getInteger().value; }
bool fqrIntegerValue::operator<(fqrValue &o) { return compareIntegers(value_, o.getInteger()) < 0; }
bool fqrIntegerValue::operator>(fqrValue &o) { return compareIntegers(value_, o.getInteger()) > 0; }
bool fqrIntegerValue::operator<=(fqrValue &o) {
    return compareIntegers(value_, o.getInteger()) <= 0;
}
bool fqrIntegerValue::operator>=(fqrValue &o) {
    return compareIntegers(value_, o.getInteger()) >= 0;
}
void fqrIntegerValue::dump(int indent) {
    indentBy(indent);
    // Shows only the low 32 bits, read as signed: 4294967303 (2^32 + 7) prints as 7.
    printf("integer:\t%d\n", int(int32_t(uint32_t(uint64_t(value_.value)))));
}

// Operands must be evaluated before their getters are read, since evaluate() is what stores their
// value for the current candidate. When this returns false, value_ still holds an earlier result
// and must not be used.
bool fqrIntegerExprValue::evaluate() {
    fqrValue *l = node_.left_, *r = node_.right_;
    if (!l->evaluate() || !r->evaluate()) return false;
    const int64_qr a = l->getInteger(), b = r->getInteger();
    // node_.op_ is typed as the general operator; the cast relies on the expression having been
    // built with an arithmetic one, as _fqrArithmeticExpr() does.
    const fqrArithmeticOperator &op = static_cast<const fqrArithmeticOperator &>(*node_.op_);
    // An integer division or modulus by zero has no value: unknown.
    if (op.dividesBy() && b.value == 0) return false;
    value_ = op.evaluate(a, b);
    return true;
}

// Derived from the operands' types alone, so it can be asked before anything has been evaluated.
fqrDataType fqrIntegerExprValue::getValueType() const {
    return node_.left_->getValueType() == fqrUnsignedInteger ||
                   node_.right_->getValueType() == fqrUnsignedInteger
               ? fqrUnsignedInteger
               : fqrSignedInteger;
}

// Picks the node class for an arithmetic expression. On success the new node takes over both
// operands; on a refusal it returns null with status 0 and leaves them undeleted, so they remain
// the caller's.
fqrValue *fqrArithmeticExpr::_fqrArithmeticExpr(const fqrArithmeticOperator &op, fqrValue *left,
                                                fqrValue *right, int &status) {
    if (!fqrValue::bothAreNumbers(left, right)) {
        status = 0;
        fqrError("both arguments for operator must be numbers");
        return nullptr;
    }
    status = 1;
    // Arithmetic stays in integers unless one side is a float: 7 / 2 is 3, while 7 / 2.0 has its
    // left side wrapped in a conversion below and gives 3.5.
    if (!left->isFloat() && !right->isFloat()) return new fqrIntegerExprValue(op, left, right);
    if (left->isInteger()) left = new fqrCastIntToFloat(left);
    if (right->isInteger()) right = new fqrCastIntToFloat(right);
    return new fqrFloatExprValue(op, left, right);
}

// The fraction is cut off, not rounded: 2.9 becomes 2 and -2.9 becomes -2.
int64_qr fqrFloatValue::getInteger() { return int64_qr{int64_t(value_), 0}; }
void fqrFloatValue::dump(int indent) {
    indentBy(indent);
    printf("floating:\t%lf\n", value_);
}

bool fqrFloatExprValue::evaluate() {
    fqrValue *l = node_.left_, *r = node_.right_;
    if (!l->evaluate() || !r->evaluate()) return false;
    const fqrArithmeticOperator &op = static_cast<const fqrArithmeticOperator &>(*node_.op_);
    value_ = op.evaluate(l->getFloat(), r->getFloat());
    return true;
}

bool fqrCastIntToFloat::evaluate() {
    if (!operand_->evaluate()) return false;
    value_ = toDouble(operand_->getInteger());
    return true;
}

void fqrCastIntToFloat::dump(int indent) {
    indentBy(indent);
    fputs("(float)\n", stdout);
    operand_->dump(indent + 5);
}

/* ---- Strings and patterns ------------------------------------------------------------ */

fqrStringLiteralValue::fqrStringLiteralValue(const char *text) : text_(fv_strdup(text)) {}
// text_ is this object's own copy, made in the constructor, so the caller's text need not outlive
// it.
fqrStringLiteralValue::~fqrStringLiteralValue() {
    if (text_ != nullptr) fosFree(text_);
}
// Equality compares bytes; the orderings follow the locale's collation.
bool fqrStringLiteralValue::operator==(fqrValue &o) { return sameTexts(text_, o.getString()); }
bool fqrStringLiteralValue::operator!=(fqrValue &o) { return !sameTexts(text_, o.getString()); }
// Byte order and collation can disagree: by bytes "B" (66) comes before "a" (97), while many
// language locales put "a" first. A predicate using < can thus select differently under another
// locale.
bool fqrStringLiteralValue::operator<(fqrValue &o) {
    return compareTexts(text_, o.getString()) < 0;
}
bool fqrStringLiteralValue::operator>(fqrValue &o) {
    return compareTexts(text_, o.getString()) > 0;
}
bool fqrStringLiteralValue::operator<=(fqrValue &o) {
    return compareTexts(text_, o.getString()) <= 0;
}
bool fqrStringLiteralValue::operator>=(fqrValue &o) {
    return compareTexts(text_, o.getString()) >= 0;
}
void fqrStringLiteralValue::dump(int indent) {
    indentBy(indent);
    printf("string:\t%s\n", text_ != nullptr ? text_ : "");
}

fqrRegularExpressionOrStringLiteral::fqrRegularExpressionOrStringLiteral(const char *text)
    : fqrStringLiteralValue(text), valid_(0) {
    // Compiled at once, with case counting. A text that is no valid expression only leaves valid_
    // at 0; it still works as a plain string in comparisons.
    if (text_ != nullptr) valid_ = uint8_t(fqrCompileRE(text_, &compiled_, 0));
}

fqrRegularExpressionOrStringLiteral::~fqrRegularExpressionOrStringLiteral() {
    // Freed only after a successful compile: after a failed regcomp() the contents of compiled_
    // are undefined.
    if (valid_) fqrFreeRE(&compiled_);
}

// The old form is released first, because compiling again into the same regex_t would leak it. If
// the second compile fails, valid_ drops to 0 and the destructor frees nothing.
bool fqrRegularExpressionOrStringLiteral::recompileNoCase() {
    if (valid_) fqrFreeRE(&compiled_);
    valid_ = text_ != nullptr ? uint8_t(fqrCompileRE(text_, &compiled_, 1)) : 0;
    return valid_ != 0;
}

// This object is the pattern and other supplies the text, so a call from a member path arrives
// with the sides exchanged.
bool fqrRegularExpressionOrStringLiteral::RECompareOp(fqrValue &other) {
    if (!other.isString()) {
        invalidOperator();
        return false;
    }
    // A pattern that did not compile never reaches an evaluation (the
    // set-up refuses it); no text matches it.
    if (!valid_) return false;
    const char *text = other.getString();
    // A null text is matched as an empty one, so a pattern such as x* accepts it.
    return fqrExecRE(text != nullptr ? text : "", &compiled_) != 0;
}

/* ---- Member paths -------------------------------------------------------------------- */

fqrFieldValue::fqrFieldValue(unsigned typeNumber, const char *path, int &status)
    : query_(nullptr), baseType_(ftiTypeUNKNOWN), isPointer_(0), path_(fv_strdup(path)),
      address_(nullptr) {
    int built = 0;
    unsigned char inVArray = 0;
    query_ = new ftiQuery(typeNumber, path, baseType_, isPointer_, inVArray, built);
    // A path that cannot be built for the type leaves query_ null and status 0. The object can
    // still be destroyed, and evaluate() on it answers unknown.
    if (!built || !query_->isValid()) {
        delete query_;
        query_ = nullptr;
    }
    status = query_ != nullptr && path_ != nullptr ? 1 : 0;
}

fqrFieldValue::~fqrFieldValue() {
    delete query_;
    if (path_ != nullptr) fosFree(path_);
    scratch_.nullify();
}

// isPointer_ splits the one-byte signed types: with it they are text, without it a single small
// integer, as isInteger() says in turn. UINT8 is a number in either case.
bool fqrFieldValue::isString() const {
    return isPointer_ && (baseType_ == ftiTypeCHAR || baseType_ == ftiTypeINT8);
}
bool fqrFieldValue::isFloat() const {
    return baseType_ == ftiTypeFLOAT32 || baseType_ == ftiTypeFLOAT64;
}
bool fqrFieldValue::isInteger() const {
    switch (baseType_) {
    case ftiTypeCHAR:
    case ftiTypeINT8: return !isPointer_;
    case ftiTypeUINT8:
    case ftiTypeINT16:
    case ftiTypeUINT16:
    case ftiTypeINT32:
    case ftiTypeUINT32:
    case ftiTypeINT64:
    case ftiTypeUINT64: return true;
    default: return false;
    }
}

fqrDataType fqrFieldValue::getValueType() const {
    if (isString()) return fqrString;
    switch (baseType_) {
    case ftiTypeCHAR:
    case ftiTypeINT8:
    case ftiTypeINT16:
    case ftiTypeINT32:
    case ftiTypeINT64: return fqrSignedInteger;
    case ftiTypeUINT8:
    case ftiTypeUINT16:
    case ftiTypeUINT32:
    case ftiTypeUINT64: return fqrUnsignedInteger;
    case ftiTypeFLOAT32:
    case ftiTypeFLOAT64: return fqrFloat;
    default: return fqrNoType;
    }
}

bool fqrFieldValue::evaluate() {
    // Cleared before anything can fail, so the getters cannot read through an address that belongs
    // to the previous candidate.
    address_ = nullptr;
    // fv_qr_sourceH names the object under test and has to be set before the tree is evaluated;
    // without it the member's value is unknown.
    if (query_ == nullptr || fv_qr_sourceH == nullptr) return false;
    void *result = nullptr;
    if (query_->resolve(*fv_qr_sourceH, fvcRead, scratch_, result) != 1) return false;
    address_ = result;
    // A path that leads nowhere is an empty text, and no number.
    if (address_ == nullptr) {
        // So a text comparison with "" holds for an object whose path leads nowhere, while a
        // numeric comparison on such a path is unknown, and so is its negation.
        if (isString()) {
            address_ = "";
            return true;
        }
        return false;
    }
    // A text without a 0 inside its member's bytes (a full char[N], a
    // VArray without terminator) is those bytes: the comparisons and the
    // matcher read up to a 0, so they get a terminated copy.
    if (isString()) {
        const size_t bytes = query_->resultBytes();
        // A char[4] holding abc and a 0 is used in place; one holding abcd has no 0 in its 4 bytes
        // and is copied. With 0 bytes nothing is found either, and the copy is an empty text.
        if (memchr(address_, 0, bytes) == nullptr) {
            // The copy lives in a member, not a local, because address_ points into it after the
            // return. The next unterminated text overwrites it.
            bounded_.assign(static_cast<const char *>(address_), bytes);
            address_ = bounded_.c_str();
        }
    }
    return true;
}

// Returns what the last evaluate() found, without a copy: the pointer is good only until the next
// evaluation, and is null when that one failed.
const char *fqrFieldValue::getString() {
    if (!isString()) {
        invalidGet();
        return nullptr;
    }
    return static_cast<const char *>(address_);
}

namespace {
template <class T> T readAs(const void *address) {
    T v;
    // Copying the bytes avoids any demand on the alignment of a member inside the stored object.
    memcpy(&v, address, sizeof v);
    return v;
}
}  // namespace

int64_qr fqrFieldValue::getInteger() {
    // No report here: evaluate() has already answered false for a number without an address.
    if (address_ == nullptr) return int64_qr{0, 0};
    switch (baseType_) {
    case ftiTypeCHAR:
    case ftiTypeINT8:
        // A text has no integer value; the break leads to the report at the end.
        if (isPointer_) break;
        return int64_qr{readAs<int8_t>(address_), 0};
    // Narrower unsigned members fit in a signed 64-bit value and carry no unsigned flag, although
    // getValueType() calls them unsigned. A UINT32 of 5 is thus greater than -1, whereas a UINT64
    // of 5, flagged below, is less, because -1 is then read as 2^64 - 1.
    case ftiTypeUINT8: return int64_qr{readAs<uint8_t>(address_), 0};
    case ftiTypeINT16: return int64_qr{readAs<int16_t>(address_), 0};
    case ftiTypeUINT16: return int64_qr{readAs<uint16_t>(address_), 0};
    case ftiTypeINT32: return int64_qr{readAs<int32_t>(address_), 0};
    case ftiTypeUINT32: return int64_qr{readAs<uint32_t>(address_), 0};
    case ftiTypeINT64: return int64_qr{readAs<int64_t>(address_), 0};
    case ftiTypeUINT64: return int64_qr{readAs<int64_t>(address_), 1};
    case ftiTypeFLOAT32:
    case ftiTypeFLOAT64: return int64_qr{int64_t(getFloat()), 0};
    default: break;
    }
    invalidGet();
    return int64_qr{0, 0};
}

double fqrFieldValue::getFloat() {
    if (address_ == nullptr) return 0.0;
    if (baseType_ == ftiTypeFLOAT32) return readAs<float>(address_);
    if (baseType_ == ftiTypeFLOAT64) return readAs<double>(address_);
    // Goes through the flagged integer, so a UINT64 above INT64_MAX does not turn negative.
    if (isInteger()) return toDouble(getInteger());
    invalidGet();
    return 0.0;
}

// Three-way comparison behind the orderings: negative, 0 or positive, with valid false when the
// member is neither text nor number. The 0 returned then means nothing, so callers must test valid
// first.
int fqrFieldValue::compare(fqrValue &other, bool &valid) {
    valid = true;
    if (isString()) return compareTexts(getString(), other.getString());
    if (isFloat()) {
        const double a = getFloat(), b = other.getFloat();
        return a < b ? -1 : a > b ? 1 : 0;
    }
    // A float on the right does not get this far from a relation: its constructor wraps the
    // integer member in a conversion, and the conversion does the comparing.
    if (isInteger()) return compareIntegers(getInteger(), other.getInteger());
    valid = false;
    invalidOperator();
    return 0;
}

bool fqrFieldValue::operator==(fqrValue &o) {
    // Does not use compare(), whose collation may tie two texts with different bytes; equality
    // means the same bytes, as it does for literals.
    if (isString()) return sameTexts(getString(), o.getString());
    if (isInteger()) return getInteger().value == o.getInteger().value;
    if (isFloat()) return getFloat() == o.getFloat();
    return invalidOperator(), false;
}
bool fqrFieldValue::operator!=(fqrValue &o) {
    if (isString()) return !sameTexts(getString(), o.getString());
    if (isInteger()) return getInteger().value != o.getInteger().value;
    if (isFloat()) return getFloat() != o.getFloat();
    return invalidOperator(), false;
}
// A float member against NaN answers false to every ordering, as the
// machine's comparisons do.
bool fqrFieldValue::operator<(fqrValue &o) {
    if (isFloat()) return getFloat() < o.getFloat();
    bool valid;
    const int c = compare(o, valid);
    return valid && c < 0;
}
bool fqrFieldValue::operator>(fqrValue &o) {
    if (isFloat()) return getFloat() > o.getFloat();
    bool valid;
    const int c = compare(o, valid);
    return valid && c > 0;
}
bool fqrFieldValue::operator<=(fqrValue &o) {
    // Through compare() a NaN would be neither less nor greater and come out as 0, so <= and >=
    // would hold. Comparing directly keeps them false.
    if (isFloat()) return getFloat() <= o.getFloat();
    bool valid;
    const int c = compare(o, valid);
    return valid && c <= 0;
}
bool fqrFieldValue::operator>=(fqrValue &o) {
    if (isFloat()) return getFloat() >= o.getFloat();
    bool valid;
    const int c = compare(o, valid);
    return valid && c >= 0;
}

// The literal reads this member's text through getString(), so evaluate() must have succeeded for
// the current candidate first.
bool fqrFieldValue::RECompareOp(fqrValue &other) {
    // The literal holds the pattern, whichever side it was written on; a
    // member path never supplies one (two paths would ask each other).
    if (isString() && other.isString() && !other.isField()) return other.RECompareOp(*this);
    invalidOperator();
    return false;
}

void fqrFieldValue::dump(int indent) {
    indentBy(indent);
    fputs("field: -----------------------\n", stdout);
    fputs(query_ != nullptr ? "<FTI_QUERY_DEBUG not defined>\n" : "          -- null --\n", stdout);
    indentBy(indent);
    fputs("field: -----------------------\n", stdout);
}

/* ---- Truth values -------------------------------------------------------------------- */

bool fqrTruthValue::evaluate() {
    // Two answers come out of one call: the return value says whether the truth is known, and
    // getTruth() says what it is.
    int status = 0;
    const fqrLogicalOperator &op = static_cast<const fqrLogicalOperator &>(*node_.op_);
    truth_ = op.evaluate(node_.left_, node_.right_, status) ? 1 : 0;
    // An unknown is stored as false, so code that reads only the truth treats the candidate as not
    // satisfying the predicate.
    if (!status) truth_ = 0;
    return status != 0;
}

fqrRelationalValue::fqrRelationalValue(const fqrRelationalOperator &op, fqrValue *left,
                                       fqrValue *right, int &status, unsigned char check)
    : fqrTruthValue(op, left, right), check_(check) {
    status = 1;
    // The node already holds both operands when the check fails. They are freed with this
    // relation, and the caller must not delete them separately.
    if (check_ && !checkArguments(left, right)) {
        status = 0;
        return;
    }
    // A floating comparison of an integer: the integer is converted.
    if (left != nullptr && right != nullptr) {
        // Without the conversion an integer on the left would read the float through getInteger():
        // 2 < 2.5 would compare 2 with 2 and be false. The conversion takes the operand's place in
        // the node.
        if (left->isFloat() && right->isInteger()) node_.right_ = new fqrCastIntToFloat(right);
        else if (right->isFloat() && left->isInteger()) node_.left_ = new fqrCastIntToFloat(left);
    }
}

bool fqrRelationalValue::checkArguments(const fqrValue *left, const fqrValue *right) {
    if (argumentsCompatible(left, right)) return true;
    fqrError("relational operator has incompatible arguments\n");
    return false;
}

// Both operands must be known, since a comparison has no case that one side alone could settle.
// truth_ is cleared first so that an unknown does not leave the previous candidate's answer
// behind.
bool fqrRelationalValue::evaluate() {
    truth_ = 0;
    if (!node_.left_->evaluate()) return false;
    if (node_.right_ != nullptr && !node_.right_->evaluate()) return false;
    const fqrRelationalOperator &op = static_cast<const fqrRelationalOperator &>(*node_.op_);
    truth_ = op.evaluate(node_.left_, node_.right_) ? 1 : 0;
    return true;
}

fqrUserRelation::~fqrUserRelation() {
    // The node's operands go with the node; the operator is this
    // relation's own.
    delete userOp_;
}

/* ---- User-defined operators ---------------------------------------------------------- */

fqrUserOperator::~fqrUserOperator() {
    if (name_ != nullptr) fosFree(name_);
}

// Keeps its own copy of the name. A false return means the copy failed: the function is set but
// the name is null, and matchUserOperator() passes over such an entry.
bool fqrUserOperator::set(const char *name, fqrUserFunction function) {
    function_ = function;
    if (name_ != nullptr) fosFree(name_);
    name_ = fv_strdup(name);
    return name_ != nullptr;
}

fqrUserOperatorSet::~fqrUserOperatorSet() {
    // The set owns its operators; the array of pointers came from realloc() and goes back through
    // free().
    for (unsigned i = 0; i < count_; ++i) delete operators_[i];
    free(operators_);
}

int fqrUserOperatorSet::registerOperator(const char *name, fqrUserFunction function) {
    // Refuses a null or empty name, which could not be recognised in a predicate's text, and
    // anything beyond maxOperators.
    if (name == nullptr || name[0] == '\0' || count_ >= maxOperators) return 0;
    fqrUserOperator **grown = static_cast<fqrUserOperator **>(
        realloc(operators_, (count_ + 1) * sizeof(fqrUserOperator *)));
    // The result is checked before operators_ is overwritten, so a failed growth leaves the
    // existing array and its count intact.
    if (grown == nullptr) return 0;
    operators_ = grown;
    operators_[count_] = new fqrUserOperator;
    const bool named = operators_[count_]->set(name, function);
    // Counted even when naming failed, so that the destructor still frees the operator.
    ++count_;
    return named ? 1 : 0;
}

// Finds the operator whose name starts text and is followed by a blank, tab or newline. With a
// name near, "near x" matches, while "nearby x", "near(x)" and a text ending right after near do
// not. Of two entries with the same name the one registered first wins.
const fqrUserOperator *fqrUserOperatorSet::matchUserOperator(const char *text) const {
    for (unsigned i = 0; i < count_; ++i) {
        const char *name = operators_[i]->name();
        if (name == nullptr) continue;
        const size_t n = strlen(name);
        if (strncmp(text, name, n) != 0) continue;
        // Equal first n characters prove that text is at least n long, so index n is at most its
        // terminating 0.
        const char after = text[n];
        if (after == ' ' || after == '\t' || after == '\n') return operators_[i];
    }
    return nullptr;
}

fqrUserOperatorSet fvUserDefinedOperators;

/* ---- Regular expressions ------------------------------------------------------------- */

extern "C" {

// Returns 1 on success. After a 0 the regex_t must be neither executed nor freed, which is what
// the valid_ flag of the pattern value guards.
int fqrCompileRE(const char *pattern, regex_t *compiled, int noCase) {
    const int flags = REG_EXTENDED | (noCase ? REG_ICASE : 0);
    return regcomp(compiled, pattern, flags) == 0 ? 1 : 0;
}

int fqrExecRE(const char *text, const regex_t *compiled) {
    regmatch_t match;
    // regexec() reports the leftmost match and, of those starting there, the longest. If the
    // pattern can cover the whole text, this one match shows it.
    if (regexec(compiled, text, 1, &match, 0) != 0) return 0;
    // The pattern has to span the entire text: b does not match "ab" (found at 1..2) nor "bc"
    // (0..1), while .*b matches "ab" (0..2). An empty text matches when the pattern accepts
    // nothing at all, as 0..0.
    return match.rm_so == 0 && size_t(match.rm_eo) == strlen(text) ? 1 : 0;
}

void fqrFreeRE(regex_t *compiled) { regfree(compiled); }

}  // extern "C"
