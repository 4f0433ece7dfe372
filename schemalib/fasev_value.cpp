#include "fasev_value.h"

#include <math.h>
#include <string.h>

#include <new>
#include <ostream>

#include "fv.h"

namespace fvas {

namespace {

/* Bytes of a stored value of base type t; 0 for a type that is not a
 * number kind of this library. */
unsigned valueSize(fvBaseType t) {
    switch (t) {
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
    case fvbPointer: return sizeof(intptr_t);
    default: return 0;
    }
}

bool isIntegerKind(fvBaseType t) {
    return (t >= fvbChar && t <= fvbUInt32) || t == fvbInt64 || t == fvbUInt64;
}

bool isSignedKind(fvBaseType t) {
    return t == fvbChar || t == fvbInt8 || t == fvbInt16 || t == fvbInt32 || t == fvbInt64 ||
           t == fvbPointer;
}

/* Truncation toward zero. A double outside the target's range, or NaN,
 * gives the target's "indefinite" value (its most negative number), as the
 * processor's truncating conversion does, instead of undefined behaviour. */
int32_t truncToInt32(double d) {
    if (!(d > -2147483649.0 && d < 2147483648.0)) return INT32_MIN;
    return int32_t(d);
}

int64_t truncToInt64(double d) {
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return INT64_MIN;
    return int64_t(d);
}

/* Negative values in the signed range wrap as two's complement; 2^63 for
 * anything that fits in neither. */
uint64_t truncToUInt64(double d) {
    if (d >= 9223372036854775808.0 && d < 18446744073709551616.0) return uint64_t(d);
    if (d >= -9223372036854775808.0 && d < 9223372036854775808.0) return uint64_t(int64_t(d));
    return uint64_t(1) << 63;
}

/* The integer kinds' value, sign- or zero-extended by the kind's
 * signedness, as the 64-bit two's complement pattern. */
uint64_t integerBits(const unsigned char *b, fvBaseType t) {
    switch (t) {
    case fvbChar:
    case fvbInt8: {
        int8_t v;
        memcpy(&v, b, 1);
        return uint64_t(int64_t(v));
    }
    case fvbUInt8: return b[0];
    case fvbInt16: {
        int16_t v;
        memcpy(&v, b, 2);
        return uint64_t(int64_t(v));
    }
    case fvbUInt16: {
        uint16_t v;
        memcpy(&v, b, 2);
        return v;
    }
    case fvbInt32: {
        int32_t v;
        memcpy(&v, b, 4);
        return uint64_t(int64_t(v));
    }
    case fvbUInt32: {
        uint32_t v;
        memcpy(&v, b, 4);
        return v;
    }
    case fvbPointer: {
        intptr_t v;
        memcpy(&v, b, sizeof v);
        return uint64_t(int64_t(v));
    }
    case fvbInt64:
    case fvbUInt64: {
        uint64_t v;
        memcpy(&v, b, 8);
        return v;
    }
    default: return 0;
    }
}

double floatValue(const unsigned char *b, fvBaseType t) {
    if (t == fvbFloat32) {
        float f;
        memcpy(&f, b, 4);
        return f;
    }
    double d;
    memcpy(&d, b, 8);
    return d;
}

/* Stores the low-order bytes of bits for an integer kind, or the float. */
void storeInteger(unsigned char *b, fvBaseType t, uint64_t bits) {
    // Little or big endian alike: the value is narrowed as a number, then
    // its own bytes are copied, so the value occupies the first bytes.
    switch (valueSize(t)) {
    case 1: {
        const uint8_t v = uint8_t(bits);
        memcpy(b, &v, 1);
        break;
    }
    case 2: {
        const uint16_t v = uint16_t(bits);
        memcpy(b, &v, 2);
        break;
    }
    case 4: {
        const uint32_t v = uint32_t(bits);
        memcpy(b, &v, 4);
        break;
    }
    default: memcpy(b, &bits, 8); break;
    }
}

void storeFloat(unsigned char *b, fvBaseType t, double d) {
    if (t == fvbFloat32) {
        const float f = float(d);
        memcpy(b, &f, 4);
    } else {
        memcpy(b, &d, 8);
    }
}

/* Accepted by the number constructors: every kind of the table but 0 and
 * the pointer. */
bool numberTarget(fvBaseType t) { return isIntegerKind(t) || t == fvbFloat32 || t == fvbFloat64; }

}  // namespace

// ---- Construction ----------------------------------------------------------------------------

void Numeric_Value::clearBytes() { memset(bytes_, 0, sizeof bytes_); }

Numeric_Value::Numeric_Value(void *p, fvBaseType t) : type_(t) {
    clearBytes();
    const unsigned size = valueSize(t);
    if (size == 0) ConstructNumericValueError(t).signal();
    memcpy(bytes_, p, size);
}

Numeric_Value::Numeric_Value(long long v, fvBaseType t) : type_(t) {
    clearBytes();
    if (!numberTarget(t)) ConstructNumericValueError(t, fvbInt64).signal();
    if (t == fvbFloat32 || t == fvbFloat64)
        storeFloat(bytes_, t, t == fvbFloat32 ? double(float(v)) : double(v));
    else storeInteger(bytes_, t, uint64_t(v));
}

Numeric_Value::Numeric_Value(unsigned long long v, fvBaseType t) : type_(t) {
    clearBytes();
    if (!numberTarget(t)) ConstructNumericValueError(t, fvbUInt64).signal();
    if (t == fvbFloat32 || t == fvbFloat64)
        storeFloat(bytes_, t, t == fvbFloat32 ? double(float(v)) : double(v));
    else storeInteger(bytes_, t, v);
}

Numeric_Value::Numeric_Value(double v, fvBaseType t) : type_(t) {
    clearBytes();
    if (!numberTarget(t)) ConstructNumericValueError(t, fvbFloat64).signal();
    switch (t) {
    case fvbFloat32:
    case fvbFloat64: storeFloat(bytes_, t, v); break;
    case fvbUInt32:
    case fvbInt64: storeInteger(bytes_, t, uint64_t(truncToInt64(v))); break;
    case fvbUInt64: storeInteger(bytes_, t, truncToUInt64(v)); break;
    default:  // up to 16 bits and int32
        storeInteger(bytes_, t, uint64_t(int64_t(truncToInt32(v))));
        break;
    }
}

// ---- Conversions -----------------------------------------------------------------------------
//
// Every conversion takes the value as 64-bit integer bits (integer kinds
// and the pointer, extended by signedness) or as a double (floats), then
// narrows. An invalid value converts to zero, except to void*.

namespace {

enum Source { kInvalid, kInteger, kFloat, kPointer };

Source sourceOf(fvBaseType t) {
    if (t == fvbPointer) return kPointer;
    if (t == fvbFloat32 || t == fvbFloat64) return kFloat;
    if (isIntegerKind(t)) return kInteger;
    return kInvalid;
}

}  // namespace

/* Low bits of the integer, or of the double truncated to a 32-bit integer;
 * refused for the pointer. */
#define FASEV_SMALL_CONVERSION(type, target) \
    Numeric_Value::operator type() const { \
        switch (sourceOf(type_)) { \
        case kInteger: return static_cast<type>(integerBits(bytes_, type_)); \
        case kFloat: return static_cast<type>(truncToInt32(floatValue(bytes_, type_))); \
        case kPointer: IllegalNumericConvert(this, target).signal(); \
        default: return 0; \
        } \
    }

FASEV_SMALL_CONVERSION(char, fvbChar)
FASEV_SMALL_CONVERSION(signed char, fvbInt8)
FASEV_SMALL_CONVERSION(unsigned char, fvbUInt8)
FASEV_SMALL_CONVERSION(short, fvbInt16)
FASEV_SMALL_CONVERSION(unsigned short, fvbUInt16)

#undef FASEV_SMALL_CONVERSION

Numeric_Value::operator int() const {
    switch (sourceOf(type_)) {
    case kInteger:
    case kPointer: return int(uint32_t(integerBits(bytes_, type_)));
    case kFloat: return truncToInt32(floatValue(bytes_, type_));
    default: return 0;
    }
}

Numeric_Value::operator unsigned int() const {
    switch (sourceOf(type_)) {
    case kInteger:
    case kPointer: return uint32_t(integerBits(bytes_, type_));
    case kFloat: return uint32_t(uint64_t(truncToInt64(floatValue(bytes_, type_))));
    default: return 0;
    }
}

Numeric_Value::operator double() const {
    switch (sourceOf(type_)) {
    case kInteger:
        if (type_ == fvbUInt64) return double(integerBits(bytes_, type_));
        return double(int64_t(integerBits(bytes_, type_)));
    case kFloat: return floatValue(bytes_, type_);
    case kPointer: IllegalNumericConvert(this, fvbFloat64).signal();
    default: return 0.0;
    }
}

Numeric_Value::operator float() const {
    switch (sourceOf(type_)) {
    case kInteger:
        // Rounded once, from the exact integer, not through a double.
        if (type_ == fvbUInt64) return float(integerBits(bytes_, type_));
        return float(int64_t(integerBits(bytes_, type_)));
    case kFloat: return float(floatValue(bytes_, type_));
    case kPointer: IllegalNumericConvert(this, fvbFloat32).signal();
    default: return 0.0f;
    }
}

Numeric_Value::operator long long() const {
    switch (sourceOf(type_)) {
    case kInteger:
    case kPointer: return (long long)(integerBits(bytes_, type_));
    case kFloat: return truncToInt64(floatValue(bytes_, type_));
    default: return 0;
    }
}

Numeric_Value::operator unsigned long long() const {
    switch (sourceOf(type_)) {
    case kInteger:
    case kPointer: return integerBits(bytes_, type_);
    case kFloat: return truncToUInt64(floatValue(bytes_, type_));
    default: return 0;
    }
}

Numeric_Value::operator void *() const {
    switch (type_) {
    case fvbInt32:
    case fvbUInt32:
    case fvbInt64:
    case fvbUInt64:
    case fvbPointer: return reinterpret_cast<void *>(intptr_t(integerBits(bytes_, type_)));
    default:
        // The small kinds, the floats and an invalid value.
        IllegalNumericConvert(this, fvbPointer).signal();
    }
}

// ---- Comparisons -----------------------------------------------------------------------------

namespace {

/* How a pair is compared: refused, decided by the signs, as doubles, as
 * unsigned or as signed 64-bit integers. */
struct Decision {
    enum How { kRefused, kBySign, kDouble, kUnsigned, kSigned } how;
    int order;        // kBySign: -1 when a < b, 1 when a > b
    double da, db;    // kDouble
    uint64_t ua, ub;  // kUnsigned, kSigned (as two's complement)
};

Decision decideFloatAgainstInteger(double f, fvBaseType intType, uint64_t bits, bool floatFirst) {
    Decision d{};
    int order = 0;  // float against integer; flipped when the integer stands first
    if (intType == fvbInt64) {
        const int64_t i = int64_t(bits);
        if (i >= INT32_MIN && i <= INT32_MAX) {
            d.how = Decision::kDouble;
        } else if (f >= 0 && i < 0) {
            order = 1;
        } else if (f <= 0 && i > 0) {
            order = -1;
        } else {
            d.how = Decision::kRefused;
            return d;
        }
        if (d.how != Decision::kDouble) d.how = Decision::kBySign;
    } else if (intType == fvbUInt64) {
        if (bits < (uint64_t(1) << 32)) {
            d.how = Decision::kDouble;
        } else if (f < 0) {
            d.how = Decision::kBySign;
            order = -1;
        } else {
            d.how = Decision::kRefused;
            return d;
        }
    } else {
        d.how = Decision::kDouble;
    }
    if (d.how == Decision::kDouble) {
        const double id = double(int64_t(bits));
        d.da = floatFirst ? f : id;
        d.db = floatFirst ? id : f;
    } else {
        d.order = floatFirst ? order : -order;
    }
    return d;
}

Decision decide(const Numeric_Value &a, const Numeric_Value &b) {
    const fvBaseType ta = a.type(), tb = b.type();
    const Source sa = sourceOf(ta), sb = sourceOf(tb);
    Decision d{};
    d.how = Decision::kRefused;
    // An invalid value is no number: nothing compares with it.
    if (sa == kInvalid || sb == kInvalid) return d;
    const unsigned char *ba = static_cast<const unsigned char *>(a.address());
    const unsigned char *bb = static_cast<const unsigned char *>(b.address());
    // The pointer against a float or a small kind.
    if ((sa == kPointer && (sb == kFloat || b.isSmall())) ||
        (sb == kPointer && (sa == kFloat || a.isSmall())))
        return d;
    if (sa == kFloat && sb == kFloat) {
        d.how = Decision::kDouble;
        d.da = floatValue(ba, ta);
        d.db = floatValue(bb, tb);
        return d;
    }
    if (sa == kFloat)
        return decideFloatAgainstInteger(floatValue(ba, ta), tb, integerBits(bb, tb), true);
    if (sb == kFloat)
        return decideFloatAgainstInteger(floatValue(bb, tb), ta, integerBits(ba, ta), false);
    const uint64_t ia = integerBits(ba, ta), ib = integerBits(bb, tb);
    if (ta == fvbUInt64 || tb == fvbUInt64) {
        // A uint64 is greater than any negative value of a signed kind.
        if (ta == fvbUInt64 && isSignedKind(tb) && int64_t(ib) < 0) {
            d.how = Decision::kBySign;
            d.order = 1;
            return d;
        }
        if (tb == fvbUInt64 && isSignedKind(ta) && int64_t(ia) < 0) {
            d.how = Decision::kBySign;
            d.order = -1;
            return d;
        }
        d.how = Decision::kUnsigned;
    } else {
        d.how = Decision::kSigned;
    }
    d.ua = ia;
    d.ub = ib;
    return d;
}

template <class Op> bool compare(const Numeric_Value &a, const Numeric_Value &b, Op op) {
    const Decision d = decide(a, b);
    switch (d.how) {
    case Decision::kBySign: return op(d.order, 0);
    case Decision::kDouble: return op(d.da, d.db);
    case Decision::kUnsigned: return op(d.ua, d.ub);
    case Decision::kSigned: return op(int64_t(d.ua), int64_t(d.ub));
    default: IllegalNumericCompare(&a, &b).signal();
    }
}

}  // namespace

bool Numeric_Value::operator==(const Numeric_Value &o) const {
    return compare(*this, o, [](auto x, auto y) { return x == y; });
}
bool Numeric_Value::operator!=(const Numeric_Value &o) const {
    return compare(*this, o, [](auto x, auto y) { return x != y; });
}
bool Numeric_Value::operator<(const Numeric_Value &o) const {
    return compare(*this, o, [](auto x, auto y) { return x < y; });
}
bool Numeric_Value::operator>(const Numeric_Value &o) const {
    return compare(*this, o, [](auto x, auto y) { return x > y; });
}
bool Numeric_Value::operator<=(const Numeric_Value &o) const {
    return compare(*this, o, [](auto x, auto y) { return x <= y; });
}
bool Numeric_Value::operator>=(const Numeric_Value &o) const {
    return compare(*this, o, [](auto x, auto y) { return x >= y; });
}

std::ostream &operator<<(std::ostream &out, const Numeric_Value &value) {
    switch (value.type()) {
    case fvbUInt32: return out << static_cast<unsigned int>(value);
    case fvbFloat32:
    case fvbFloat64: return out << static_cast<double>(value);
    case fvbInt64: return out << static_cast<long long>(value);
    case fvbUInt64: return out << static_cast<unsigned long long>(value);
    case fvbPointer:
        // The whole pointer: its int conversion would drop the high half.
        return out << intptr_t(static_cast<long long>(value));
    default: return out << static_cast<int>(value);
    }
}

// ---- Errors that read a value ------------------------------------------------------------------

IllegalNumericCompare::IllegalNumericCompare(const Numeric_Value *left, const Numeric_Value *right)
    : asException(asErrIllegalNumericCompare, "libas: Illegal comparison of %s and %s",
                  asBaseTypeWord(left->type()), asBaseTypeWord(right->type())),
      _left(left), _right(right) {}

IllegalNumericConvert::IllegalNumericConvert(const Numeric_Value *value, fvBaseType target)
    : asException(asErrIllegalNumericConvert, "libas: Illegal conversion from %s to %s",
                  asBaseTypeWord(value->type()), asBaseTypeWord(target)),
      _value(value), _target(target) {}

WrongStringType::WrongStringType(String_Value *value, fvAsStringType requested)
    : asException(asErrWrongStringType, "libas: Attempt to access %s as %s",
                  asStringTypeWord(value->type()), asStringTypeWord(requested)),
      _value(value), _requested(requested) {}

// ---- String values ---------------------------------------------------------------------------

String_Value::operator fvVString *() {
    if (kind_ != fvAsVString) WrongStringType(this, fvAsVString).signal();
    // The string class is one pointer wide and that pointer is our first
    // field: the class reads the stored string through it.
    return reinterpret_cast<fvVString *>(this);
}

String_Value::operator fvUtf8String *() {
    if (kind_ != fvAsUtf8String) WrongStringType(this, fvAsUtf8String).signal();
    return reinterpret_cast<fvUtf8String *>(this);
}

// ---- Optimized strings -----------------------------------------------------------------------

namespace {

fpiVArray<char> *arrayOf(void *stringP) { return static_cast<fpiVArray<char> *>(stringP); }

}  // namespace

Optimized_String_Value::Optimized_String_Value(const String_Value &s)
    : stringP_(s.stringP()), fixedLength_(s.fixedLength()) {
    if (!s.is_optimized_string())
        WrongStringType(const_cast<String_Value *>(&s), fvAsOptimizedString).signal();
}

char *Optimized_String_Value::fixedArea() const {
    return static_cast<char *>(stringP_) + sizeof(fpiVArray<char>);
}

char *Optimized_String_Value::current() const {
    return isVArray() ? arrayOf(stringP_)->head() : fixedArea();
}

unsigned Optimized_String_Value::length() const {
    if (!isVArray()) return fixedLength_ - 1;
    const unsigned size = arrayOf(stringP_)->size();
    return size == 0 ? 0 : size - 1;
}

char &Optimized_String_Value::operator[](unsigned i) {
    const unsigned n = length();
    if (i >= n) StringBoundsError(i, n, *this).signal();
    return current()[i];
}

const char &Optimized_String_Value::operator[](unsigned i) const {
    const unsigned n = length();
    if (i >= n) StringBoundsError(i, n, const_cast<Optimized_String_Value &>(*this)).signal();
    return current()[i];
}

char *Optimized_String_Value::get_copy(char *buffer) const {
    const unsigned n = length();
    if (buffer == nullptr) {
        buffer = new (std::nothrow) char[size_t(n) + 1];
        if (buffer == nullptr)
            NewFail("Optimized_String_Value::get_copy()", unsigned(n + 1)).ferravantis_error();
    }
    const char *text = current();
    // At most length() characters: a fixed text of full capacity ends on
    // the flag byte, and an empty array has no storage at all.
    const size_t used = text == nullptr ? 0 : strnlen(text, n);
    if (used > 0) memcpy(buffer, text, used);
    buffer[used] = 0;
    return buffer;
}

bool Optimized_String_Value::set(const char *text) {
    if (text == nullptr) {
        if (char *storage = current()) storage[0] = 0;
        return true;
    }
    const size_t textLength = strlen(text);
    if (textLength != length() && !resize(unsigned(textLength))) return false;
    char *storage = current();
    if (storage == nullptr) return false;
    memmove(storage, text, textLength + 1);
    return true;
}

bool Optimized_String_Value::resize(unsigned n) {
    if (n == 0) {
        clear();
        return true;
    }
    fpiVArray<char> *array = arrayOf(stringP_);
    char *fixed = fixedArea();
    const unsigned capacity = fixedLength_ - 1;
    if (n > capacity) {
        const bool inArray = isVArray();
        // The fixed text is measured before the array moves anything.
        const size_t fixedText = inArray ? 0 : strnlen(fixed, capacity);
        if (!array->resize(n + 1)) return false;
        char *head = array->head();
        if (inArray) {
            head[n] = 0;
        } else {
            memcpy(head, fixed, fixedText);
            head[fixedText] = 0;
            markVArray();
        }
        return true;
    }
    if (isVArray()) {
        char *head = array->head();
        size_t kept = 0;
        if (head != nullptr) {
            if (n < array->size()) head[n] = 0;
            kept = strnlen(head, n);
            memcpy(fixed, head, kept);
        }
        fixed[kept] = 0;
        markFix();
        return array->resize(0) == 1;
    }
    fixed[n] = 0;
    return true;
}

void Optimized_String_Value::clear() {
    if (!isVArray()) return;
    arrayOf(stringP_)->resize(0);
    fixedArea()[0] = 0;
    markFix();
}

}  // namespace fvas
