/*
 * fpi_java: the persistent classes in which the Java binding keeps Java
 * strings, dates, times, timestamps and arrays; one unit in the generated
 * pattern (fpi_gen.h).
 *
 *   class                 number  base      own members
 *   fvjDate               9108    fvObj     millis (int64)
 *   fvjTime               9109    fvObj     millis (int64)
 *   fvjTimestamp          9110    fvObj     millis (int64), nanos (int32)
 *   fvjArrayOfObject      9113    fvjArray  objectArray    fpiVArray<fpiRef<fvObj>>
 *   fvjArrayOfInt64       9114    fvjArray  int64Array     fpiVArray<long long>
 *   fvjArrayOfInt32       9115    fvjArray  int32Array     fpiVArray<int>
 *   fvjArrayOfInt16       9116    fvjArray  int16Array     fpiVArray<short>
 *   fvjArrayOfInt8        9117    fvjArray  int8Array      fpiVArray<signed char>
 *   fvjArrayOfBoolean     9118    fvjArray  booleanArray   fpiVArray<unsigned char>
 *   fvjArrayOfCharacter   9119    fvjArray  characterArray fpiVArray<unsigned short>
 *   fvjArrayOfFloat       9120    fvjArray  floatArray     fpiVArray<float>
 *   fvjArrayOfDouble      9121    fvjArray  doubleArray    fpiVArray<double>
 *   fvjArray              9122    fvObj     dimensionsArray fpiVArray<int>
 *   fvjString             9123    fvObj     stringValue    fpiVArray<char>
 *   fvSTString            8508    fvObj     value          fvVString
 *
 * Stored images (machine type 23): the fvObj part is the type word and the
 * association-array word (bytes 0 to 7); then fvjString's stringValue word
 * at 8 (12 bytes), and so fvSTString's value word; millis at 8 (fvjDate, fvjTime: 16 bytes); millis at 8
 * and nanos at 16 (fvjTimestamp: 20 bytes, a 64-bit integer being 4-aligned
 * there); fvjArray's dimensionsArray word at 8 (12 bytes) and a typed
 * array's element array word at 12 (16 bytes). In memory the members are
 * reached by name; the type manager converts between the two.
 *
 * The Java binding fills them: stringValue holds the modified UTF-8 bytes
 * the virtual machine hands out and one NUL; millis is a Java date-time in
 * milliseconds, nanos a timestamp's nanoseconds (no range check); an
 * element array holds every element of all dimensions (the innermost
 * sub-arrays one after another, the first index varying slowest) and
 * dimensionsArray the length of each dimension from the outermost in, for
 * two or more dimensions only. An element of objectArray refers to the
 * object standing for the Java element, null for a null element.
 *
 * fvSTString is the Smalltalk binding's persistent string: value holds the
 * text and its NUL, so the text's length is the element count minus one.
 * It travels with this unit so that one installer gives a schema every
 * class the bindings store, as do the descriptions of the persistent
 * collection library's classes (9124 to 9134; their code and virtual
 * tables are that library's, platform-stubs/fv_co).
 *
 * Accessors are plain loads and stores, or return the member's address:
 * they open nothing for update and copy nothing. Constructors: a scalar
 * class's sets its members (the array words are cleared only outside
 * persistent storage, by the array's own constructor); a typed array's
 * resizes its element array once (to 0 without a size) and leaves
 * dimensionsArray alone. fvjArray has no constructor with a size,
 * fvjArrayOfObject none without one. The prototype constructor
 * T(fvInternalObj) sets the virtual table and default-constructs T's own
 * array members.
 *
 * Registration: the unit's static fvInitializer receives, at library load,
 * the result of its file initialisation, which queues fpiJavaInitVTables
 * with the type manager (1000, ftmOK); the type manager runs it once, when
 * it first loads or creates a schema in the process. It records a prototype
 * of each of the fifteen classes; a schema without these numbers (8508 and
 * the range 9100 to 9149) makes that a silent no-op, so the classes are usable
 * only in a federated database whose schema was given them
 * (fpiJavaEnterSchema).
 */
#ifndef FV_API_FPI_JAVA_H
#define FV_API_FPI_JAVA_H

#include <stdint.h>

#include "api/fpi_gen.h"
#include "api/fpi_index.h"
#include "api/fpi_obj.h"
#include "api/fpi_varray.h"

enum : uint32_t {
    fpiTypeJDate = 9108,
    fpiTypeJTime = 9109,
    fpiTypeJTimestamp = 9110,
    fpiTypeJArrayOfObject = 9113,
    fpiTypeJArrayOfInt64 = 9114,
    fpiTypeJArrayOfInt32 = 9115,
    fpiTypeJArrayOfInt16 = 9116,
    fpiTypeJArrayOfInt8 = 9117,
    fpiTypeJArrayOfBoolean = 9118,
    fpiTypeJArrayOfCharacter = 9119,
    fpiTypeJArrayOfFloat = 9120,
    fpiTypeJArrayOfDouble = 9121,
    fpiTypeJArray = 9122,
    fpiTypeJString = 9123,
    fpiTypeSTString = 8508,
    /* Embedded (not persistent) SQL values: see fpiJavaUnitClasses. */
    fpiTypeSqlDate = 9070,
    fpiTypeSqlTime = 9071,
    fpiTypeSqlTimestamp = 9072,
    fpiTypeSqlNullDate = 9085,
    fpiTypeSqlNullTime = 9086,
    fpiTypeSqlNullTimestamp = 9087
};

class fvjArray;

/* A Java string: its modified UTF-8 bytes and a NUL. */
class fvjString : public fvObj {
    fpiGeneratedMembersDecl(fvjString, fvObj, fpiTypeJString)

    fvjString() {}
    explicit fvjString(fvInternalObj tag) : fvObj(tag) {}
    ~fvjString() override;

    fpiVArray<char> &getStringValue() { return stringValue; }

    fpiVArray<char> stringValue;
};

/* The Smalltalk binding's persistent string: the text and its NUL. */
class fvSTString : public fvObj {
    fpiGeneratedMembersDecl(fvSTString, fvObj, fpiTypeSTString)

    fvSTString() {}
    explicit fvSTString(fvInternalObj tag) : fvObj(tag) {}
    ~fvSTString() override;

    fvVString &getValue() { return value; }

    fvVString value;
};

/* A Java date: milliseconds. */
class fvjDate : public fvObj {
    fpiGeneratedMembersDecl(fvjDate, fvObj, fpiTypeJDate)

    fvjDate() : millis(0) {}
    explicit fvjDate(int64_t m) : millis(m) {}
    explicit fvjDate(fvInternalObj tag) : fvObj(tag) {}
    ~fvjDate() override;

    int64_t getMillis() const { return millis; }
    void setMillis(int64_t m) { millis = m; }

    int64_t millis;
};

/* A Java time of day: milliseconds. */
class fvjTime : public fvObj {
    fpiGeneratedMembersDecl(fvjTime, fvObj, fpiTypeJTime)

    fvjTime() : millis(0) {}
    explicit fvjTime(int64_t m) : millis(m) {}
    explicit fvjTime(fvInternalObj tag) : fvObj(tag) {}
    ~fvjTime() override;

    int64_t getMillis() const { return millis; }
    void setMillis(int64_t m) { millis = m; }

    int64_t millis;
};

/* A Java timestamp: milliseconds and the nanoseconds part. */
class fvjTimestamp : public fvObj {
    fpiGeneratedMembersDecl(fvjTimestamp, fvObj, fpiTypeJTimestamp)

    fvjTimestamp() : millis(0), nanos(0) {}
    fvjTimestamp(int64_t m, int32_t n) : millis(m), nanos(n) {}
    explicit fvjTimestamp(fvInternalObj tag) : fvObj(tag) {}
    ~fvjTimestamp() override;

    int64_t getMillis() const { return millis; }
    void setMillis(int64_t m) { millis = m; }
    int32_t getNanos() const { return nanos; }
    void setNanos(int32_t n) { nanos = n; }

    int64_t millis;
    int32_t nanos;
};

/* The base of the typed arrays: the dimension lengths of a Java array of
 * two or more dimensions. */
class fvjArray : public fvObj {
    fpiGeneratedMembersDecl(fvjArray, fvObj, fpiTypeJArray)

    fvjArray() {}
    explicit fvjArray(fvInternalObj tag) : fvObj(tag) {}
    ~fvjArray() override;

    fpiVArray<int> &getDimensionsArray() { return dimensionsArray; }

    fpiVArray<int> dimensionsArray;
};

/* The typed arrays' handles are handles of fvjArray: declared here, defined
 * after the bodies. */
class fvjArrayOfInt8;
class fvjArrayOfInt16;
class fvjArrayOfInt32;
class fvjArrayOfInt64;
class fvjArrayOfCharacter;
class fvjArrayOfBoolean;
class fvjArrayOfFloat;
class fvjArrayOfDouble;
class fvjArrayOfObject;
template <> class fpiHandle<fvjArrayOfInt8>;
template <> class fpiHandle<fvjArrayOfInt16>;
template <> class fpiHandle<fvjArrayOfInt32>;
template <> class fpiHandle<fvjArrayOfInt64>;
template <> class fpiHandle<fvjArrayOfCharacter>;
template <> class fpiHandle<fvjArrayOfBoolean>;
template <> class fpiHandle<fvjArrayOfFloat>;
template <> class fpiHandle<fvjArrayOfDouble>;
template <> class fpiHandle<fvjArrayOfObject>;

/* A typed array class T with its element array MEMBER of element type E
 * and accessor GET: the constructors without and with a size, each
 * resizing the element array once. */
#define fpiJavaTypedArray(T, N, E, MEMBER, GET) \
    class T : public fvjArray { \
        fpiGeneratedMembersDecl(T, fvjArray, N) \
        T() { MEMBER.resize(0); } \
        explicit T(int n) { MEMBER.resize(unsigned(n)); } \
        explicit T(fvInternalObj tag) : fvjArray(tag) {} \
        ~T() override; \
        fpiVArray<E> &GET() { return MEMBER; } \
        fpiVArray<E> MEMBER; \
    }

fpiJavaTypedArray(fvjArrayOfInt8, fpiTypeJArrayOfInt8, signed char, int8Array, getInt8Array);
fpiJavaTypedArray(fvjArrayOfInt16, fpiTypeJArrayOfInt16, short, int16Array, getInt16Array);
fpiJavaTypedArray(fvjArrayOfInt32, fpiTypeJArrayOfInt32, int, int32Array, getInt32Array);
fpiJavaTypedArray(fvjArrayOfInt64, fpiTypeJArrayOfInt64, long long, int64Array, getInt64Array);
fpiJavaTypedArray(fvjArrayOfCharacter, fpiTypeJArrayOfCharacter, unsigned short, characterArray,
                  getCharacterArray);
fpiJavaTypedArray(fvjArrayOfBoolean, fpiTypeJArrayOfBoolean, unsigned char, booleanArray,
                  getBooleanArray);
fpiJavaTypedArray(fvjArrayOfFloat, fpiTypeJArrayOfFloat, float, floatArray, getFloatArray);
fpiJavaTypedArray(fvjArrayOfDouble, fpiTypeJArrayOfDouble, double, doubleArray, getDoubleArray);

#undef fpiJavaTypedArray

/* An array of references: built only with a size. */
class fvjArrayOfObject : public fvjArray {
    fpiGeneratedMembersDecl(fvjArrayOfObject, fvjArray, fpiTypeJArrayOfObject)

    explicit fvjArrayOfObject(int n) { objectArray.resize(unsigned(n)); }
    explicit fvjArrayOfObject(fvInternalObj tag) : fvjArray(tag) {}
    ~fvjArrayOfObject() override;

    fpiVArray<fpiRef<fvObj>> &getObjectArray() { return objectArray; }

    fpiVArray<fpiRef<fvObj>> objectArray;
};

fpiDeclareObjectHandle(fvjArrayOfInt8, fvjArray);
fpiDeclareObjectHandle(fvjArrayOfInt16, fvjArray);
fpiDeclareObjectHandle(fvjArrayOfInt32, fvjArray);
fpiDeclareObjectHandle(fvjArrayOfInt64, fvjArray);
fpiDeclareObjectHandle(fvjArrayOfCharacter, fvjArray);
fpiDeclareObjectHandle(fvjArrayOfBoolean, fvjArray);
fpiDeclareObjectHandle(fvjArrayOfFloat, fvjArray);
fpiDeclareObjectHandle(fvjArrayOfDouble, fvjArray);
fpiDeclareObjectHandle(fvjArrayOfObject, fvjArray);

/* ---- The unit ----------------------------------------------------------------------------- */

/* The fifteen classes and the collection library's eleven as the stored
 * schema describes them (fpi_index.h's
 * records), bases before derived classes, each class's members in stored
 * order; then the six SQL classes members of Java objects embed, each
 * a struct of 16-bit numbers (year, month, day; hour, minute, second and
 * a reserved number; year to second and a fraction in units of 10
 * microseconds), the null-flag forms 9085 to 9087 with a byte isNull
 * first (the numbers then start at 2). */
const fpiUnitClass *fpiJavaUnitClasses(unsigned *count);

/* Enters into the stored schema (schema "*", whose class numbers these
 * are) each of those classes it does not hold yet, through the registered
 * entry function (fpiSetSchemaEnter); the classes it holds are left as
 * they are. Run in a transaction with the federated database open for
 * update. 1, or 0 after a signalled failure (the transaction decides about
 * what was entered before it). */
int fpiJavaEnterSchema();

/* The unit's file initialisation: every class's (empty) fvAssocRegister in
 * the unit's order, then fpiJavaInitVTables handed to the type manager; its
 * result. Run once at library load. */
int fpiJavaFileInit();
/* Records a prototype of each class, in the order fvjString, fvjDate,
 * fvjTime, fvjTimestamp, fvjArray, then the typed arrays from Int8 to
 * Object, then fvSTString. */
void fpiJavaInitVTables();
/* What the file initialisation answered at library load (the unit's
 * fvInitializer): 1000 when queued, 0 when it ran at once or failed. */
int fpiJavaUnitInitializer();

#endif
