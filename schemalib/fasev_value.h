/*
 * fasev_value: the metaobject library's values (namespace fvas).
 *
 * Numeric_Value is a number of one of the kernel's base types (fvBaseType)
 * with guarded conversions to the built-in numeric types, comparisons that
 * compare numbers rather than bits, and an output operator. String_Value
 * says which kind of string an attribute holds and where it lives;
 * Optimized_String_Value reads and writes an optimized string: a fixed
 * character area that spills into a character array when the text is too
 * long for it.
 *
 * Refusals raise the library's errors through asException::signal() (thrown
 * when exceptions are enabled, otherwise reported and the process ends):
 * - a constructor given a type it does not accept: ConstructNumericValueError;
 * - a conversion the value's kind cannot give: IllegalNumericConvert(value,
 *   target), target being the fvBaseType of the requested type (char 1,
 *   signed char 2, unsigned char 3, short 4, unsigned short 5, float 8,
 *   double 9, void* 13);
 * - a comparison that cannot be decided exactly: IllegalNumericCompare;
 * - a string viewed as another kind: WrongStringType;
 * - an index beyond an optimized string: StringBoundsError.
 * A refused operation leaves every value as it was and produces no result.
 * Memory exhaustion in get_copy is NewFail through ferravantis_error, which
 * ends the process.
 *
 * Width: the pointer kind (13) holds an intptr_t (8 bytes here); pointer
 * conversions and comparisons use pointer width, and the int and unsigned
 * int conversions of a pointer keep its low 32 bits.
 *
 * Doubles out of the range of the integer they are truncated to (and NaN)
 * give that integer's "indefinite" value, its most negative number (for the
 * unsigned 64-bit truncation, 2^63), as the processor's own truncation
 * does; no conversion has undefined behaviour.
 *
 * No locks: a value belongs to the thread that uses it. An
 * Optimized_String_Value reads and writes the object's memory directly;
 * opening the object for update before a write is the caller's part.
 */
#ifndef FV_SCHEMALIB_FASEV_VALUE_H
#define FV_SCHEMALIB_FASEV_VALUE_H

#include <stdint.h>

#include <iosfwd>

#include "api/fpi_index.h"
#include "fasev_error.h"

class fvVString;
class fvUtf8String;

namespace fvas {

class Numeric_Value {
public:
    /* Invalid: type 0, every value byte 0. */
    Numeric_Value() : type_(fvBaseType(0)) { clearBytes(); }
    /* Copies the raw bytes of a value of type t from p; every kind of the
     * table but 0. */
    Numeric_Value(void *p, fvBaseType t);
    /* The value converted to t; every kind but 0 and the pointer. */
    Numeric_Value(long long v, fvBaseType t);
    Numeric_Value(unsigned long long v, fvBaseType t);
    Numeric_Value(double v, fvBaseType t);

    bool is_valid() const { return type_ != 0; }
    fvBaseType type() const { return type_; }
    /* Float32 or float64. */
    bool isFloat() const { return type_ == fvbFloat32 || type_ == fvbFloat64; }
    /* Char to uint16: the kinds narrower than 32 bits. */
    bool isSmall() const { return type_ >= fvbChar && type_ <= fvbUInt16; }
    /* The value bytes, which begin the object. */
    void *address() { return bytes_; }
    const void *address() const { return bytes_; }

    operator char() const;
    operator signed char() const;
    operator unsigned char() const;
    operator short() const;
    operator unsigned short() const;
    operator int() const;
    operator unsigned int() const;
    operator float() const;
    operator double() const;
    operator long long() const;
    operator unsigned long long() const;
    operator void *() const;

    bool operator==(const Numeric_Value &other) const;
    bool operator!=(const Numeric_Value &other) const;
    bool operator<(const Numeric_Value &other) const;
    bool operator>(const Numeric_Value &other) const;
    bool operator<=(const Numeric_Value &other) const;
    bool operator>=(const Numeric_Value &other) const;

private:
    void clearBytes();

    alignas(8) unsigned char bytes_[8];
    fvBaseType type_;
};

class String_Value {
public:
    /* stringP: for an optimized string (kind 3) its address inside the
     * object, for the other kinds the attribute's string word (the
     * reference to the string's character array); fixedLength: the fixed
     * area's size for kind 3, else 0. */
    String_Value(void *stringP, fvAsStringType kind, unsigned fixedLength)
        : stringP_(stringP), kind_(kind), fixedLength_(fixedLength) {}
    String_Value(const String_Value &) = default;
    String_Value &operator=(const String_Value &) = default;

    void *stringP() const { return stringP_; }
    fvAsStringType type() const { return kind_; }
    unsigned fixedLength() const { return fixedLength_; }

    bool is_vstring() const { return kind_ == fvAsVString; }
    bool is_utf8string() const { return kind_ == fvAsUtf8String; }
    bool is_optimized_string() const { return kind_ == fvAsOptimizedString; }
    bool is_ststring() const { return kind_ == fvAsSTString; }

    /* This value viewed as the string class: its first word is a copy of
     * the attribute's string word, so the class's reading operations see
     * the stored string. Kind 1 (resp. 2) only, else WrongStringType. */
    operator fvVString *();
    operator fvUtf8String *();

private:
    void *stringP_;  // first: the word the string classes read
    fvAsStringType kind_;
    unsigned fixedLength_;
};

/* An optimized string in memory: an fpiVArray<char> (one pointer) followed
 * at once by the fixed area of fixed_length() bytes, whose last byte is the
 * location flag (1: the text lives in the array; anything else: in the
 * fixed area). Every access reads the flag first. The fixed length is at
 * least 1, the flag byte, as every optimized string class has it. */
class Optimized_String_Value {
public:
    /* s must be of kind 3, else WrongStringType(s, 3). */
    Optimized_String_Value(const String_Value &s);
    Optimized_String_Value(const Optimized_String_Value &) = default;
    Optimized_String_Value &operator=(const Optimized_String_Value &) = default;

    void *stringP() const { return stringP_; }
    unsigned fixed_length() const { return fixedLength_; }

    /* In the array: its size less 1; in the fixed area: the area's
     * capacity, fixed_length() - 1 (not the text's own length). */
    unsigned length() const;
    /* The character at i of the current storage; i below length(), else
     * StringBoundsError(i, length(), *this). */
    char &operator[](unsigned i);
    const char &operator[](unsigned i) const;
    /* Copies at most length() characters of the text and a terminating
     * zero into buffer (length() + 1 characters); a null buffer is first
     * replaced by a new char[length() + 1], which the caller deletes. */
    char *get_copy(char *buffer) const;
    /* Null: the current storage's text becomes empty, the location stays.
     * Otherwise resize(strlen(text)) when that differs from length(), then
     * the text and its zero go to the storage the flag names. False when
     * the array could not be resized (the kernel signalled; nothing was
     * copied). */
    bool set(const char *text);
    /* Makes room for a text of n characters, moving the text between the
     * fixed area and the array as n requires; the array's size becomes
     * n + 1 while the text lives there. The array's result (true when
     * nothing needed it). */
    bool resize(unsigned n);
    /* Text in the array: the array is emptied and the fixed area holds an
     * empty text. Text in the fixed area: unchanged. */
    void clear();

    bool isVArray() const { return flag() == 1; }
    void markFix() { flag() = 0; }
    void markVArray() { flag() = 1; }

private:
    char *fixedArea() const;
    char &flag() const { return fixedArea()[fixedLength_ - 1]; }
    char *current() const;

    void *stringP_;
    unsigned fixedLength_;
};

/* The number with the stream's formatting of the matching built-in type:
 * uint32 as unsigned int, the floats as double, int64 as long long, uint64
 * as unsigned long long, the pointer as intptr_t, every other kind (char
 * included, as a number) as int. */
std::ostream &operator<<(std::ostream &out, const Numeric_Value &value);

}  // namespace fvas

#endif
