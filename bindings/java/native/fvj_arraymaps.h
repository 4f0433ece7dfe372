/*
 * fvj_arraymaps: the member maps of Java array fields.
 *
 * A Java array field (of any number of dimensions) is not stored inside the
 * persistent object: the object holds a reference (an fvId) to a separate
 * persistent array object of one of the built-in array classes
 * (fvjArrayOfInt8 ... fvjArrayOfObject, api/fpi_java.h). That object keeps
 * every leaf element of the Java array, row-major, in its element array,
 * and, for two or more dimensions, the length of each dimension (outermost
 * first) in dimensionsArray.
 *
 *   JArrayMemberMap                 depth; the walks, the read's state
 *     JArrayToPrimitiveMemberMap    eight leaves, one per primitive kind
 *     JArrayOfObjectMemberMap       six leaves: String, the four date and
 *                                   time classes, persistent Java objects
 *
 * Shapes. Only rectangular arrays can be given back in the shape they were
 * written in, since the array object keeps one length per dimension. A
 * write therefore refuses an array that is ragged or holds a null
 * sub-array (FervRuntimeException naming the depth and the lengths) before
 * it asks Java for the array object or writes anything. The dimension
 * lengths of a rectangular array are recorded whenever the field has two
 * or more dimensions, also when it has no elements (boolean[3][0] reads
 * back like int[3][0]), and the element array always takes the new count
 * (an array object given again keeps no stale elements). A read never
 * copies past the stored elements: when
 * the stored dimensions promise more elements than the array object holds,
 * the Java array's surplus elements keep their initial values.
 *
 * Results: readBuffer and writeBuffer answer 1 on success and 0 on failure
 * (a Java exception pending, a kernel call failed, the array object could
 * not be had); the segment operations answer 1 when every element was
 * copied, else the failing converter's status (0, or -12753 from a
 * reference that cannot be opened while references are checked).
 *
 * A class map, and with it each member map, is shared by every thread that
 * reads objects of its class, and a read can run inside another (a Java
 * callback reading another object). The state of a read in progress (the
 * stored dimensions, the flat index of the element being fetched) is
 * therefore kept per thread, innermost read first (ReadState), never in the
 * shared map.
 */
#ifndef FV_BINDINGS_JAVA_FVJ_ARRAYMAPS_H
#define FV_BINDINGS_JAVA_FVJ_ARRAYMAPS_H

#include <jni.h>

#include <vector>

#include "api/fpi_java.h"
#include "fvj_membermap.h"

/* The common part of the Java array maps. */
class JArrayMemberMap : public ArrayMemberMap {
public:
    JArrayMemberMap() : depth(1) {}

    /* The state of one read through a map, in the calling thread: made by
     * the read (ReadScope), found again by the map's operations. */
    struct ReadState {
        const JArrayMemberMap *map;
        /* A copy of the stored dimension lengths. */
        std::vector<int> dims;
        /* Flat index of the element being fetched (references only). */
        int fetchIndex;
        ReadState *outer;
    };
    /* Makes a read's state the calling thread's innermost one for this map
     * for its lifetime. */
    class ReadScope {
    public:
        explicit ReadScope(const JArrayMemberMap *map);
        ~ReadScope();
        ReadScope(const ReadScope &) = delete;
        ReadScope &operator=(const ReadScope &) = delete;
        ReadState state;
    };
    /* The calling thread's innermost read through this map, null outside
     * one. */
    ReadState *currentRead() const;

    /* The multi-dimensional index of the element being fetched by the
     * calling thread's read through this map (a new int[depth]); null when
     * NewIntArray fails. */
    jintArray getFetchIndexes(JNIEnv *env) override;
    /* The same for the flat index in an array of the given dimensions
     * (row-major; only the flat index is known without dimensions). */
    jintArray fetchIndexesFor(JNIEnv *env, const int *dims, int dimCount, int flat) const;

    /* Copy count elements between the Java array (an innermost array) and
     * the array object's elements from offset. The base class copies
     * nothing and answers 0. */
    virtual int readArraySegment(JNIEnv *env, jobject persistor, fpiHandle<fvjArray> &array,
                                 jarray javaArray, int count, long offset, int checkReferences);
    virtual int storeArraySegment(JNIEnv *env, jobject persistor, fpiHandle<fvjArray> &array,
                                  jarray javaArray, int count, long offset);

    /* The Java array that Java makes for the open array object: one
     * dimension when the stored dimensions are empty and depth is 1, the
     * stored dimensions when there are exactly depth of them; null when the
     * shapes disagree or a Java exception is pending. Records the stored
     * dimensions in the calling thread's read. */
    jobject provideArrayObject(JNIEnv *env, jclass elementClass, long count, jobject persistor,
                               fpiHandle<fvjArray> &array, unsigned typeN);

    /* The total number of leaf elements below the array at depth d (1 for
     * the field's array); null sub-arrays count 0. */
    long getArraySize(JNIEnv *env, jarray array, int d);

    /* Checks that the field's array is rectangular: every sub-array at a
     * depth has the same length and none is null. Fills lengths (depth
     * entries, outermost first; a dimension below an empty one is 0). True
     * when it is; otherwise a FervRuntimeException is pending. */
    bool checkShape(JNIEnv *env, jarray array, int *lengths);

    /* The depth-first walks: each innermost array goes to the segment
     * operation at its flat offset. The number of elements copied, or -1
     * when a segment failed. */
    long readArray(JNIEnv *env, jobject persistor, fpiHandle<fvjArray> &array, jarray javaArray,
                   int length, int d, long offset, int checkReferences);
    long storeArray(JNIEnv *env, jobject persistor, fpiHandle<fvjArray> &array, jarray javaArray,
                    int length, int d, long offset);

    /* Records lengths as the array object's dimensions when depth is 2 or
     * more (the dimension array resized to depth entries); 1, or 0 when the
     * resize failed. */
    int storeDimensions(fpiHandle<fvjArray> &array, const int *lengths);

    /* Dimensions of the field's Java type, at least 1. */
    int depth;
};

/* The eight primitive leaves. */
class JArrayToPrimitiveMemberMap : public JArrayMemberMap {};

/* The implementation the primitive leaves share, by element kind. */
template <class Kind> class JArrayPrimitiveMap : public JArrayToPrimitiveMemberMap {
public:
    int readBuffer(JNIEnv *env, jobject javaObject, ftiObjectRef &objectRef, jobject persistor,
                   int checkReferences) override;
    int writeBuffer(JNIEnv *env, jobject javaObject, ftiObjectRef &objectRef,
                    jobject persistor) override;
    int readArraySegment(JNIEnv *env, jobject persistor, fpiHandle<fvjArray> &array,
                         jarray javaArray, int count, long offset, int checkReferences) override;
    int storeArraySegment(JNIEnv *env, jobject persistor, fpiHandle<fvjArray> &array,
                          jarray javaArray, int count, long offset) override;
};

struct fvjInt8Kind;
struct fvjInt16Kind;
struct fvjInt32Kind;
struct fvjInt64Kind;
struct fvjBooleanKind;
struct fvjCharacterKind;
struct fvjFloatKind;
struct fvjDoubleKind;

class Oid_fvjArrayOfInt8_byte final : public JArrayPrimitiveMap<fvjInt8Kind> {};
class Oid_fvjArrayOfInt16_short final : public JArrayPrimitiveMap<fvjInt16Kind> {};
class Oid_fvjArrayOfInt32_int final : public JArrayPrimitiveMap<fvjInt32Kind> {};
class Oid_fvjArrayOfInt64_long final : public JArrayPrimitiveMap<fvjInt64Kind> {};
class Oid_fvjArrayOfBoolean_boolean final : public JArrayPrimitiveMap<fvjBooleanKind> {};
class Oid_fvjArrayOfCharacter_char final : public JArrayPrimitiveMap<fvjCharacterKind> {};
class Oid_fvjArrayOfFloat_float final : public JArrayPrimitiveMap<fvjFloatKind> {};
class Oid_fvjArrayOfDouble_double final : public JArrayPrimitiveMap<fvjDoubleKind> {};

/* The six object leaves: the elements are references (fvjArrayOfObject),
 * one persistent object per non-null element. */
class JArrayOfObjectMemberMap : public JArrayMemberMap {
public:
    int readBuffer(JNIEnv *env, jobject javaObject, ftiObjectRef &objectRef, jobject persistor,
                   int checkReferences) override;
    int writeBuffer(JNIEnv *env, jobject javaObject, ftiObjectRef &objectRef,
                    jobject persistor) override;

    /* Points the member at the array object Java provides for the array and
     * sizes its elements: -1 when Java provided none (the member keeps its
     * reference), 0 for a null array (the member made null), else the
     * element count. A ragged array is refused first (-1, exception
     * pending). lengths receives the dimension lengths (depth entries). */
    long putArrayObjObject(JNIEnv *env, ftiObjectRef &objectRef, jobjectArray array,
                           fpiHandle<fvjArrayOfObject> &arrayHandle, jobject persistor,
                           int *lengths);

protected:
    /* The element class of the read (a local reference), or null with the
     * reason pending or reported. */
    virtual jclass elementClass(JNIEnv *env) = 0;
    /* Whether a failing segment on read fails the read (the field is then
     * left unchanged). */
    virtual bool readFailureCounts() const { return false; }
};

class Oid_fvjArrayOfObject_String final : public JArrayOfObjectMemberMap {
public:
    int readArraySegment(JNIEnv *env, jobject persistor, fpiHandle<fvjArray> &array,
                         jarray javaArray, int count, long offset, int checkReferences) override;
    int storeArraySegment(JNIEnv *env, jobject persistor, fpiHandle<fvjArray> &array,
                          jarray javaArray, int count, long offset) override;

protected:
    jclass elementClass(JNIEnv *env) override;
};

/* The date and time leaves: an element that cannot be converted on read
 * stays null and the walk goes on. */
class Oid_fvjArrayOfObject_utilDate final : public JArrayOfObjectMemberMap {
public:
    int readArraySegment(JNIEnv *env, jobject persistor, fpiHandle<fvjArray> &array,
                         jarray javaArray, int count, long offset, int checkReferences) override;
    int storeArraySegment(JNIEnv *env, jobject persistor, fpiHandle<fvjArray> &array,
                          jarray javaArray, int count, long offset) override;

protected:
    jclass elementClass(JNIEnv *env) override;
};

class Oid_fvjArrayOfObject_sqlDate final : public JArrayOfObjectMemberMap {
public:
    int readArraySegment(JNIEnv *env, jobject persistor, fpiHandle<fvjArray> &array,
                         jarray javaArray, int count, long offset, int checkReferences) override;
    int storeArraySegment(JNIEnv *env, jobject persistor, fpiHandle<fvjArray> &array,
                          jarray javaArray, int count, long offset) override;

protected:
    jclass elementClass(JNIEnv *env) override;
};

class Oid_fvjArrayOfObject_sqlTime final : public JArrayOfObjectMemberMap {
public:
    int readArraySegment(JNIEnv *env, jobject persistor, fpiHandle<fvjArray> &array,
                         jarray javaArray, int count, long offset, int checkReferences) override;
    int storeArraySegment(JNIEnv *env, jobject persistor, fpiHandle<fvjArray> &array,
                          jarray javaArray, int count, long offset) override;

protected:
    jclass elementClass(JNIEnv *env) override;
};

class Oid_fvjArrayOfObject_sqlTimestamp final : public JArrayOfObjectMemberMap {
public:
    int readArraySegment(JNIEnv *env, jobject persistor, fpiHandle<fvjArray> &array,
                         jarray javaArray, int count, long offset, int checkReferences) override;
    int storeArraySegment(JNIEnv *env, jobject persistor, fpiHandle<fvjArray> &array,
                          jarray javaArray, int count, long offset) override;

protected:
    jclass elementClass(JNIEnv *env) override;
};

/* Persistent Java objects of the class className (dotted form, owned): an
 * element whose object Java cannot provide is reported with its indexes
 * (getFetchIndexes) and read as null; any other failure fails the read. */
class Oid_fvjArrayOfObject_fvObj final : public JArrayOfObjectMemberMap {
public:
    Oid_fvjArrayOfObject_fvObj() : className(nullptr) {}
    ~Oid_fvjArrayOfObject_fvObj() override;
    /* Stores a copy of the name (null leaves it unchanged). */
    void setClassName(const char *name);

    int readArraySegment(JNIEnv *env, jobject persistor, fpiHandle<fvjArray> &array,
                         jarray javaArray, int count, long offset, int checkReferences) override;
    int storeArraySegment(JNIEnv *env, jobject persistor, fpiHandle<fvjArray> &array,
                          jarray javaArray, int count, long offset) override;

    char *className;

protected:
    jclass elementClass(JNIEnv *env) override;
    bool readFailureCounts() const override { return true; }
};

#endif
