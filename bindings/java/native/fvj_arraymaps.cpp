// The member maps of Java array fields (fvj_arraymaps.h): the shape check,
// the element count, the depth-first walks, the dimensions and the fetch
// indexes shared by all of them, the eight primitive leaves and the six
// object leaves.
#include "fvj_arraymaps.h"

#include <stdio.h>
#include <string.h>

#include <vector>

#include "fvj_cache.h"
#include "fvj_session.h"

namespace {

// Rows of the cached method table: the persistor's two array makers.
const jfvMethodIndex kProvideArrayObject = jfvMethodIndex(9);
// Takes an int[] of lengths where the row above takes a single element count; provideArrayObject
// picks between the two by depth.
const jfvMethodIndex kProvideArrayObjectDims = jfvMethodIndex(10);

// The answer of provideConnectionIdForObject that the write paths treat as a failure even when no
// exception is pending. They test for it before the value is turned into an fvId.
const jlong kNoArrayObject = -1;

// The identifier stored in a reference member (8 bytes, fvId layout).
fvId readReference(const void *address) {
    // Copied bytewise, so the member's address needs no particular alignment and no fvId object
    // has to exist there. writeReference does the same in the other direction.
    fvId id;
    memcpy(static_cast<void *>(&id), address, sizeof id);
    return id;
}

void writeReference(void *address, const fvId &id) {
    memcpy(address, static_cast<const void *>(&id), sizeof id);
}

// A reference whose database, container or page number is 0 is null.
bool isNullReference(const fvId &id) { return id.db == 0 || id.oc == 0 || id.page == 0; }

// The elements of an array object of references.
fpiVArray<fpiRef<fvObj>> &objectElements(fpiHandle<fvjArray> &array) {
    // The downcast is unchecked: the handle must refer to an fvjArrayOfObject, and callers open it
    // before they come here.
    return static_cast<fvjArrayOfObject *>(*array)->objectArray;
}

// How many of count elements from offset the stored elements hold.
int available(unsigned stored, int count, long offset) {
    // With 10 stored elements, a request for 4 from offset 8 answers 2, one from offset 3 answers
    // 4, and one from offset 10 answers 0. An answer of 0 also means that the offset must not be
    // used as an index.
    if (count <= 0 || offset < 0 || unsigned(offset) >= stored) return 0;
    // The test above leaves offset below stored, so this subtraction cannot wrap and rest is at
    // least 1.
    const unsigned long rest = stored - unsigned(offset);
    return rest < unsigned(count) ? int(rest) : count;
}

}  // namespace

/* ---- The element kinds of the primitive leaves --------------------------------------------- */

// The stored element type of each array class, as its element array holds it.
template <class T> struct fvjStoredOf;
// The primary template has no definition, so an array class without a row below fails to compile
// as soon as a kind is built on it.
#define FVJ_STORED(Class, E) \
    template <> struct fvjStoredOf<Class> { typedef E value_type; };
// A stored type can be a different C++ type from the JNI one of the same width: jlong may be long
// where the store has long long. The get and set of each kind therefore cast the element pointer,
// and the static_assert on the sizes is what makes that cast usable.
FVJ_STORED(fvjArrayOfInt8, signed char)
FVJ_STORED(fvjArrayOfInt16, short)
FVJ_STORED(fvjArrayOfInt32, int)
FVJ_STORED(fvjArrayOfInt64, long long)
FVJ_STORED(fvjArrayOfBoolean, unsigned char)
FVJ_STORED(fvjArrayOfCharacter, unsigned short)
FVJ_STORED(fvjArrayOfFloat, float)
FVJ_STORED(fvjArrayOfDouble, double)
#undef FVJ_STORED

#define FVJ_KIND(Kind, JType, Array, Class, N, Member, Name, Region) \
    struct Kind { \
        typedef JType Element; \
        typedef fvjStoredOf<Class>::value_type Stored; \
        static_assert(sizeof(Stored) == sizeof(JType), "a Java element and its stored form"); \
        static const unsigned typeN = N; \
        static const char *name() { return Name; } \
        static fpiVArray<Stored> &elements(fpiHandle<fvjArray> &array) { \
            return static_cast<Class *>(*array)->Member; \
        } \
        static void get(JNIEnv *env, jarray a, int n, Stored *to) { \
            env->Get##Region##ArrayRegion(static_cast<Array>(a), 0, n, \
                                          reinterpret_cast<JType *>(to)); \
        } \
        static void set(JNIEnv *env, jarray a, int n, const Stored *from) { \
            env->Set##Region##ArrayRegion(static_cast<Array>(a), 0, n, \
                                          reinterpret_cast<const JType *>(from)); \
        } \
    };
FVJ_KIND(fvjInt8Kind, jbyte, jbyteArray, fvjArrayOfInt8, fpiTypeJArrayOfInt8, int8Array, "byte",
         Byte)
FVJ_KIND(fvjInt16Kind, jshort, jshortArray, fvjArrayOfInt16, fpiTypeJArrayOfInt16, int16Array,
         "short", Short)
FVJ_KIND(fvjInt32Kind, jint, jintArray, fvjArrayOfInt32, fpiTypeJArrayOfInt32, int32Array, "int",
         Int)
FVJ_KIND(fvjInt64Kind, jlong, jlongArray, fvjArrayOfInt64, fpiTypeJArrayOfInt64, int64Array, "long",
         Long)
FVJ_KIND(fvjBooleanKind, jboolean, jbooleanArray, fvjArrayOfBoolean, fpiTypeJArrayOfBoolean,
         booleanArray, "boolean", Boolean)
FVJ_KIND(fvjCharacterKind, jchar, jcharArray, fvjArrayOfCharacter, fpiTypeJArrayOfCharacter,
         characterArray, "char", Char)
FVJ_KIND(fvjFloatKind, jfloat, jfloatArray, fvjArrayOfFloat, fpiTypeJArrayOfFloat, floatArray,
         "float", Float)
FVJ_KIND(fvjDoubleKind, jdouble, jdoubleArray, fvjArrayOfDouble, fpiTypeJArrayOfDouble, doubleArray,
         "double", Double)
#undef FVJ_KIND

/* ---- JArrayMemberMap ------------------------------------------------------------------------- */

namespace {
// Head of a linked list whose nodes live inside the ReadScope objects on this thread's stack.
// Being thread_local it needs no lock, and reads in other threads do not see it.
thread_local JArrayMemberMap::ReadState *gReads = nullptr;
}  // namespace

// The old head is saved in state.outer before the head moves to this state. The list keeps the
// address of state, so a scope must stay where it was built, which is why copying is deleted.
JArrayMemberMap::ReadScope::ReadScope(const JArrayMemberMap *map) : state{map, {}, 0, gReads} {
    gReads = &state;
}

// Puts back the head saved at construction, which is right only when scopes end in the reverse
// order of their creation. Local variables, as in the two readBuffer methods, guarantee that.
JArrayMemberMap::ReadScope::~ReadScope() { gReads = state.outer; }

// Matching on the map skips the states of nested reads that go through other maps. When the same
// map is being read twice on one thread, the inner read is found first, because the search starts
// at the head.
JArrayMemberMap::ReadState *JArrayMemberMap::currentRead() const {
    for (ReadState *r = gReads; r != nullptr; r = r->outer)
        if (r->map == this) return r;
    return nullptr;
}

// Outside a read this answers an array of depth zeros. Inside one it combines the dimensions
// recorded by provideArrayObject with the fetchIndex that the reference leaf updates before each
// fetch.
jintArray JArrayMemberMap::getFetchIndexes(JNIEnv *env) {
    const ReadState *read = currentRead();
    if (read == nullptr) return fetchIndexesFor(env, nullptr, 0, 0);
    return fetchIndexesFor(env, read->dims.data(), int(read->dims.size()), read->fetchIndex);
}

// For dims {2, 3, 4} and flat index 17 the strides are 12, 4 and 1: 17 / 12 gives 1 with rest 5, 5
// / 4 gives 1 with rest 1, and the last entry is 1, so the answer is [1, 1, 1].
jintArray JArrayMemberMap::fetchIndexesFor(JNIEnv *env, const int *dims, int dimCount,
                                           int flat) const {
    jintArray indexes = env->NewIntArray(depth);
    if (indexes == nullptr) return nullptr;
    std::vector<jint> entries(size_t(depth), 0);
    // The flat index goes into the last entry and the others stay 0, so depth 3 with flat index 17
    // and no dimensions gives [0, 0, 17]. For depth 1 this is already the exact index.
    if (depth == 1 || dims == nullptr || dimCount < depth) {
        // Without the read's dimensions only the flat index is known.
        entries[size_t(depth - 1)] = flat;
    } else {
        // Row-major: the stride of a dimension is the product of the
        // lengths inside it.
        std::vector<long> stride(size_t(depth), 1);
        // Runs from the inside out because each stride needs the one after it. The outermost
        // length dims[0] is not used: it limits the first index but does not scale it.
        for (int k = depth - 2; k >= 0; --k)
            stride[size_t(k)] = stride[size_t(k + 1)] * dims[k + 1];
        // Each step divides by the stride for this dimension's index and passes the remainder on
        // to the dimensions inside it.
        long rest = flat;
        for (int k = 0; k < depth; ++k) {
            // A stride is 0 when some dimension inside this one has length 0. Skipping it avoids a
            // division by zero and leaves the entry at 0.
            if (stride[size_t(k)] == 0) continue;
            entries[size_t(k)] = jint(rest / stride[size_t(k)]);
            rest %= stride[size_t(k)];
        }
    }
    for (int k = 0; k < depth; ++k) env->SetIntArrayRegion(indexes, k, 1, &entries[size_t(k)]);
    return indexes;
}

// The walks accept only 1 from a segment operation, so a map that keeps this default, or the one
// for storing, gets -1 from the walk at the first non-empty innermost array.
int JArrayMemberMap::readArraySegment(JNIEnv *, jobject, fpiHandle<fvjArray> &, jarray, int, long,
                                      int) {
    return 0;
}

int JArrayMemberMap::storeArraySegment(JNIEnv *, jobject, fpiHandle<fvjArray> &, jarray, int,
                                       long) {
    return 0;
}

jobject JArrayMemberMap::provideArrayObject(JNIEnv *env, jclass elementClass, long count,
                                            jobject persistor, fpiHandle<fvjArray> &array,
                                            unsigned) {
    // The count is used only for depth 1; with more dimensions the Java array takes its size from
    // the stored lengths alone, whatever number of elements the array object holds.
    fpiVArray<int> &stored = array->dimensionsArray;
    const int dimCount = int(stored.size());
    // head() is asked for only when there is something to point at. With no dimensions, dims is
    // null and the assign below gets an empty range.
    const int *dims = dimCount > 0 ? stored.head() : nullptr;
    // Must happen before elements are fetched, since getFetchIndexes works from this copy. Without
    // an open ReadScope for this map nothing is recorded.
    if (ReadState *read = currentRead()) read->dims.assign(dims, dims + dimCount);
    const jlong id = jfvIdToLong(array.id());
    jobject made = nullptr;
    if (depth == 1) {
        // When depth and the stored dimensions disagree, here or in the branch below, no Java call
        // is made and made stays null. No exception is raised for that, so the caller sees a plain
        // null.
        if (dimCount == 0)
            made = env->CallObjectMethod(persistor, jfvMethod(kProvideArrayObject), elementClass,
                                         jint(count), id);
    } else if (dimCount == depth) {
        jintArray lengths = env->NewIntArray(depth);
        if (lengths == nullptr) {
            throwJavaException(env, "Java NewObject() allocation failed");
            return nullptr;
        }
        // lengths has depth entries and dimCount equals depth in this branch, so the copy reads
        // exactly the stored dimensions.
        env->SetIntArrayRegion(lengths, 0, depth, reinterpret_cast<const jint *>(dims));
        made = env->CallObjectMethod(persistor, jfvMethod(kProvideArrayObjectDims), elementClass,
                                     lengths, id);
        // The answer is not used; checkJavaError below decides. DeleteLocalRef is one of the JNI
        // calls permitted while an exception is pending, so lengths can be released first.
        env->ExceptionCheck();
        env->DeleteLocalRef(lengths);
    }
    if (!checkJavaError(env)) {
        if (made != nullptr) env->DeleteLocalRef(made);
        return nullptr;
    }
    return made;
}

// Recurses down to depth and adds up the innermost lengths: an int[2][3] in a field of depth 2
// gives 3 + 3 = 6. The write paths call it after checkShape, when the result equals the product of
// the lengths.
long JArrayMemberMap::getArraySize(JNIEnv *env, jarray array, int d) {
    const jsize length = env->GetArrayLength(array);
    if (d >= depth) return length;
    long total = 0;
    for (jsize i = 0; i < length; ++i) {
        jobject sub = env->GetObjectArrayElement(static_cast<jobjectArray>(array), i);
        if (sub == nullptr) continue;
        total += getArraySize(env, static_cast<jarray>(sub), d + 1);
        // Each pass creates a local reference. Without this release a long outer array would pile
        // them up until the native call returns, and the JVM guarantees room for only a few.
        env->DeleteLocalRef(sub);
    }
    return total;
}

namespace {

// The shape walk of checkShape: lengths[d-1] takes the first length met at
// depth d; a later different one, or a null sub-array, refuses the array.
bool walkShape(JNIEnv *env, jarray array, int d, int depth, int *lengths, bool *seen) {
    // For {{1, 2, 3}, {4, 5}} the outer array sets lengths[0] to 2 and the first row sets
    // lengths[1] to 3; the second row then has 2 elements, so the message names 3 and 2 at depth
    // 2.
    const jsize length = env->GetArrayLength(array);
    char message[160];
    // A separate flag is needed because 0 is a valid length. In {{}, {1}} the first row records 0,
    // and the second must still be refused for having 1.
    if (!seen[d - 1]) {
        seen[d - 1] = true;
        lengths[d - 1] = length;
    } else if (lengths[d - 1] != length) {
        snprintf(message, sizeof message,
                 "ragged Java array: sub-arrays of %d and %d elements at depth %d", lengths[d - 1],
                 int(length), d);
        throwJavaException(env, message);
        return false;
    }
    // Innermost arrays are measured but not walked: their elements may be primitives, which
    // GetObjectArrayElement cannot fetch, and null elements in an object array are allowed.
    if (d >= depth) return true;
    for (jsize i = 0; i < length; ++i) {
        jobject sub = env->GetObjectArrayElement(static_cast<jobjectArray>(array), i);
        if (sub == nullptr) {
            // A null that comes with an exception is a failed fetch, not a null sub-array, so it
            // is not given the message below.
            if (!checkJavaError(env)) return false;
            snprintf(message, sizeof message, "Java array with a null sub-array at depth %d",
                     d + 1);
            throwJavaException(env, message);
            return false;
        }
        const bool ok = walkShape(env, static_cast<jarray>(sub), d + 1, depth, lengths, seen);
        // Released before ok is tested, so that the early return does not leave the reference
        // behind.
        env->DeleteLocalRef(sub);
        if (!ok) return false;
    }
    return true;
}

}  // namespace

bool JArrayMemberMap::checkShape(JNIEnv *env, jarray array, int *lengths) {
    // The flags are kept as char because vector<bool> packs its entries into bits and has no array
    // of bool to point at.
    std::vector<char> seenStore(size_t(depth), 0);
    bool *seen = reinterpret_cast<bool *>(seenStore.data());
    // The walk does not reach dimensions below an empty one, so they keep this 0: int[3][0] gives
    // {3, 0}, while int[0][5] gives {0, 0} and the 5 is not recorded.
    for (int k = 0; k < depth; ++k) lengths[k] = 0;
    return walkShape(env, array, 1, depth, lengths, seen);
}

long JArrayMemberMap::readArray(JNIEnv *env, jobject persistor, fpiHandle<fvjArray> &array,
                                jarray javaArray, int length, int d, long offset,
                                int checkReferences) {
    // An empty array is done without a segment call and adds 0 to the caller's offset.
    if (length <= 0) return length;
    // Success answers the Java array's full length, even when the segment found fewer stored
    // elements. The offsets of later sub-arrays thus follow the shape of the Java array: rows of 3
    // are read from 0, 3, 6 and so on.
    if (d >= depth)
        return readArraySegment(env, persistor, array, javaArray, length, offset,
                                checkReferences) == 1
                   ? length
                   : -1;
    long copied = 0;
    for (int i = 0; i < length; ++i) {
        jobject sub = env->GetObjectArrayElement(static_cast<jobjectArray>(javaArray), i);
        // A null sub-array takes up no stored elements: the next one is read from the same offset.
        if (sub == nullptr) continue;
        const long n = readArray(env, persistor, array, static_cast<jarray>(sub),
                                 env->GetArrayLength(static_cast<jarray>(sub)), d + 1,
                                 offset + copied, checkReferences);
        env->DeleteLocalRef(sub);
        // The walk ends at the first failure; elements copied before it stay in the Java array,
        // and the caller decides whether that array is used.
        if (n == -1) return -1;
        copied += n;
    }
    return copied;
}

// The element array must already have its final size, since the segment operations refuse to write
// past its end. Both writeBuffer methods resize it to the count from getArraySize before they
// start this walk.
long JArrayMemberMap::storeArray(JNIEnv *env, jobject persistor, fpiHandle<fvjArray> &array,
                                 jarray javaArray, int length, int d, long offset) {
    if (length <= 0) return length;
    if (d >= depth)
        return storeArraySegment(env, persistor, array, javaArray, length, offset) == 1 ? length
                                                                                        : -1;
    long copied = 0;
    for (int i = 0; i < length; ++i) {
        jobject sub = env->GetObjectArrayElement(static_cast<jobjectArray>(javaArray), i);
        if (sub == nullptr) continue;
        const long n = storeArray(env, persistor, array, static_cast<jarray>(sub),
                                  env->GetArrayLength(static_cast<jarray>(sub)), d + 1,
                                  offset + copied);
        env->DeleteLocalRef(sub);
        if (n == -1) return -1;
        copied += n;
    }
    return copied;
}

int JArrayMemberMap::storeDimensions(fpiHandle<fvjArray> &array, const int *lengths) {
    // For depth 1 dimensionsArray is left untouched. It has to be empty for the array to be read
    // back, because provideArrayObject refuses a one-dimensional array that has stored dimensions.
    if (depth < 2) return 1;
    fpiVArray<int> &stored = array->dimensionsArray;
    if (stored.resize(unsigned(depth)) != 1) return 0;
    for (int k = 0; k < depth; ++k)
        if (stored.iset(unsigned(k), lengths[k]) != 1) return 0;
    return 1;
}

/* ---- The primitive leaves -------------------------------------------------------------------- */

template <class Kind>
int JArrayPrimitiveMap<Kind>::readBuffer(JNIEnv *env, jobject javaObject, ftiObjectRef &objectRef,
                                         jobject persistor, int checkReferences) {
    // A missing address or an array object that cannot be opened answers 0 with the Java field
    // unchanged, while a null reference is a valid value: the field is set to null and the read
    // succeeds.
    const void *address = getAddr(objectRef);
    if (address == nullptr) return 0;
    const fvId id = readReference(address);
    if (isNullReference(id)) {
        env->SetObjectField(javaObject, fieldID, nullptr);
        return 1;
    }
    fpiHandle<fvjArray> array(id);
    if (array.open(fvcRead) != 1) return 0;
    // Has to be in place before provideArrayObject, which records the dimensions in it. As a local
    // it is undone on every return below.
    const ReadScope read(this);
    const unsigned count = Kind::elements(array).size();
    jclass elementClass = getPrimitiveClass(env, Kind::name());
    if (elementClass == nullptr) return 0;
    jobject made = provideArrayObject(env, elementClass, long(count), persistor, array,
                                      Kind::typeN);
    env->DeleteLocalRef(elementClass);
    int status = 0;
    if (made != nullptr) {
        // The walk's result is not looked at: the primitive readArraySegment answers 1 on every
        // path, so -1 cannot come back. With no stored elements the array from Java already has
        // its shape and keeps its initial values.
        if (count > 0)
            readArray(env, persistor, array, static_cast<jarray>(made),
                      env->GetArrayLength(static_cast<jarray>(made)), 1, 0, checkReferences);
        env->SetObjectField(javaObject, fieldID, made);
        env->DeleteLocalRef(made);
        status = 1;
    }
    return status;
}

// The steps run from those that change nothing to those that do: check the shape, count, ask Java
// for the array object, open and resize it, write the reference, then the dimensions and the
// elements.
template <class Kind> int JArrayPrimitiveMap<Kind>::writeBuffer(JNIEnv *env, jobject javaObject,
                                                                ftiObjectRef &objectRef,
                                                                jobject persistor) {
    // Tested first so that Java is not asked for an array object that could not be attached to the
    // member. The address is not kept, but asked for again after the Java calls.
    if (getAddr(objectRef) == nullptr) return 0;
    jarray javaArray = static_cast<jarray>(env->GetObjectField(javaObject, fieldID));
    if (javaArray == nullptr) {
        // GetObjectField answers null both for a null field and for a failure; only the former may
        // clear the stored reference.
        if (!checkJavaError(env)) return 0;
        // The old array object is neither changed nor deleted.
        writeReference(getAddr(objectRef), fvId());
        return 1;
    }
    std::vector<int> lengths(size_t(depth), 0);
    if (!checkShape(env, javaArray, lengths.data())) {
        env->DeleteLocalRef(javaArray);
        return 0;
    }
    const long count = getArraySize(env, javaArray, 1);
    const jlong provided = provideConnectionIdForObject(env, javaArray, persistor, Kind::typeN);
    int status = 0;
    // The exception test comes first because the value of provided means nothing after a failed
    // call.
    if (checkJavaError(env) && provided != kNoArrayObject) {
        fpiHandle<fvjArray> array(jfvLongToId(provided));
        void *address = nullptr;
        // The order of the conditions matters: the reference is written only once the array object
        // is open and resized, so a failure in either leaves the member's old reference in place.
        if (array.open(fvcUpdate) == 1 && Kind::elements(array).resize(unsigned(count)) == 1 &&
            (address = getAddr(objectRef)) != nullptr) {
            writeReference(address, array.id());
            // Dimensions are kept for every kind, also without elements.
            if (storeDimensions(array, lengths.data()) == 1)
                status = count == 0 || storeArray(env, persistor, array, javaArray,
                                                  env->GetArrayLength(javaArray), 1, 0) != -1;
        }
    }
    env->DeleteLocalRef(javaArray);
    return status;
}

template <class Kind>
int JArrayPrimitiveMap<Kind>::readArraySegment(JNIEnv *env, jobject, fpiHandle<fvjArray> &array,
                                               jarray javaArray, int count, long offset, int) {
    fpiVArray<typename Kind::Stored> &elements = Kind::elements(array);
    const int n = available(elements.size(), count, offset);
    // One JNI call copies the whole segment. If the Java array has 5 elements and 3 are left in
    // the store, 3 are set and the other 2 stay as Java created them. The test on n also keeps an
    // offset at the end of the store from being used as an index.
    if (n > 0) Kind::set(env, javaArray, n, &elements[unsigned(offset)]);
    return 1;
}

template <class Kind>
int JArrayPrimitiveMap<Kind>::storeArraySegment(JNIEnv *env, jobject, fpiHandle<fvjArray> &array,
                                                jarray javaArray, int count, long offset) {
    fpiVArray<typename Kind::Stored> &elements = Kind::elements(array);
    // Stricter than reading: a segment that does not fit completely is refused before anything is
    // copied, since a partial store would lose Java elements silently.
    if (available(elements.size(), count, offset) != count) return 0;
    Kind::get(env, javaArray, count, &elements[unsigned(offset)]);
    return 1;
}

// The template bodies are in this source file and the header only declares the kinds, so other
// sources link against these instantiations. A new kind needs its own line here.
template class JArrayPrimitiveMap<fvjInt8Kind>;
template class JArrayPrimitiveMap<fvjInt16Kind>;
template class JArrayPrimitiveMap<fvjInt32Kind>;
template class JArrayPrimitiveMap<fvjInt64Kind>;
template class JArrayPrimitiveMap<fvjBooleanKind>;
template class JArrayPrimitiveMap<fvjCharacterKind>;
template class JArrayPrimitiveMap<fvjFloatKind>;
template class JArrayPrimitiveMap<fvjDoubleKind>;

/* ---- The object leaves ----------------------------------------------------------------------- */

long JArrayOfObjectMemberMap::putArrayObjObject(JNIEnv *env, ftiObjectRef &objectRef,
                                                jobjectArray array,
                                                fpiHandle<fvjArrayOfObject> &arrayHandle,
                                                jobject persistor, int *lengths) {
    // The 0 returned for a null array is also the count of an empty one, so writeBuffer tells them
    // apart by testing javaArray itself. A null caused by a failed field access answers -1 and
    // leaves the member alone.
    if (array == nullptr) {
        if (!checkJavaError(env)) return -1;
        void *address = getAddr(objectRef);
        if (address == nullptr) return -1;
        writeReference(address, fvId());
        return 0;
    }
    if (!checkShape(env, array, lengths)) return -1;
    const long count = getArraySize(env, array, 1);
    const jlong provided = provideConnectionIdForObject(env, array, persistor,
                                                        fpiTypeJArrayOfObject);
    if (!checkJavaError(env) || provided == kNoArrayObject) return -1;
    // The handle belongs to the caller, who goes on using it, open for update, to store the
    // dimensions and the elements.
    arrayHandle = jfvLongToId(provided);
    // The elements always take the new count: an array object given again
    // for a shorter array keeps no stale elements.
    if (arrayHandle.open(fvcUpdate) != 1 || arrayHandle->objectArray.resize(unsigned(count)) != 1)
        return -1;
    // Taken only after the call into Java and the resize, so it does not depend on the member's
    // buffer having stayed in place during them.
    void *address = getAddr(objectRef);
    if (address == nullptr) return -1;
    writeReference(address, arrayHandle.id());
    return count;
}

int JArrayOfObjectMemberMap::readBuffer(JNIEnv *env, jobject javaObject, ftiObjectRef &objectRef,
                                        jobject persistor, int checkReferences) {
    const void *address = getAddr(objectRef);
    if (address == nullptr) return 0;
    const fvId id = readReference(address);
    if (isNullReference(id)) {
        env->SetObjectField(javaObject, fieldID, nullptr);
        return 1;
    }
    fpiHandle<fvjArray> array(id);
    if (array.open(fvcRead) != 1) return 0;
    // Besides the dimensions, this state carries the fetchIndex that the persistent-object leaf
    // sets for each element.
    const ReadScope read(this);
    const unsigned count = objectElements(array).size();
    jclass cls = elementClass(env);
    // A null class without an exception, as when className was not set, counts as success and
    // leaves the Java field as it was. With an exception pending the read fails.
    if (cls == nullptr) return checkJavaError(env) ? 1 : 0;
    jobject made = provideArrayObject(env, cls, long(count), persistor, array,
                                      fpiTypeJArrayOfObject);
    env->DeleteLocalRef(cls);
    int status = 0;
    if (made != nullptr) {
        const long copied = readArray(env, persistor, array, static_cast<jarray>(made),
                                      env->GetArrayLength(static_cast<jarray>(made)), 1, 0,
                                      checkReferences);
        // A converter that left an exception pending ends the read: no
        // further JNI call may be made.
        if (checkJavaError(env) && !(copied == -1 && readFailureCounts())) {
            // Reached also when the walk gave -1 without an exception in a leaf whose
            // readFailureCounts is false: a String array then goes into the field with the
            // elements converted so far. For persistent objects the same result leaves the field
            // unchanged.
            env->SetObjectField(javaObject, fieldID, made);
            status = 1;
        }
        env->DeleteLocalRef(made);
    }
    return status;
}

int JArrayOfObjectMemberMap::writeBuffer(JNIEnv *env, jobject javaObject, ftiObjectRef &objectRef,
                                         jobject persistor) {
    // A null is passed on as it is; putArrayObjObject checks whether it stands for a null field or
    // a failed access.
    jobjectArray javaArray = static_cast<jobjectArray>(env->GetObjectField(javaObject, fieldID));
    std::vector<int> lengths(size_t(depth), 0);
    fpiHandle<fvjArrayOfObject> arrayHandle;
    const long count = putArrayObjObject(env, objectRef, javaArray, arrayHandle, persistor,
                                         lengths.data());
    int status = 1;
    if (count == -1) {
        status = 0;
    } else if (javaArray != nullptr) {
        // The dimensions of an empty multi-dimensional array are kept too,
        // so that it reads back in its shape.
        fpiHandle<fvjArray> &array = arrayHandle;
        // Dimensions go first and do not depend on the count: a String[3][0] has count 0, records
        // {3, 0} and skips the element walk.
        if (storeDimensions(array, lengths.data()) != 1) status = 0;
        else if (count > 0 && storeArray(env, persistor, array, javaArray,
                                         env->GetArrayLength(javaArray), 1, 0) == -1)
            status = 0;
    }
    if (javaArray != nullptr) env->DeleteLocalRef(javaArray);
    return status;
}

namespace {

// Writes the elements of a segment through put(ref, value): each element
// into a local reference first, stored only when the converter succeeded
// (the converter calls back into Java, and the stored element's place is
// taken again afterwards).
template <class Ref, class Put> int storeConverted(JNIEnv *env, fpiHandle<fvjArray> &array,
                                                   jarray javaArray, int count, long offset,
                                                   Put put) {
    // Callers pass a put that answers 1 to continue; any other status ends the loop and becomes
    // the result, which storeArray turns into -1. Elements stored before the failure keep their
    // new ids.
    fpiVArray<fpiRef<fvObj>> &elements = objectElements(array);
    if (available(elements.size(), count, offset) != count) return 0;
    int status = 1;
    for (int i = 0; i < count && status == 1; ++i) {
        jobject value = env->GetObjectArrayElement(static_cast<jobjectArray>(javaArray), i);
        if (!checkJavaError(env)) return 0;
        Ref ref;
        // The converter is handed the id stored there now, and on success whatever id it leaves in
        // ref is written back. On failure the stored element keeps its old one.
        ref.id = elements[unsigned(offset + i)].id;
        status = put(&ref, value);
        if (status == 1) elements[unsigned(offset + i)].id = ref.id;
        // Runs after a failed conversion too, since the loop condition is tested only afterwards.
        if (value != nullptr) env->DeleteLocalRef(value);
    }
    return status;
}

// Reads the elements of a segment through get(ref): each value stored into
// the Java array; a value that cannot be made stays null and the walk goes
// on, unless an exception is pending.
template <class Ref, class Get> int readConverted(JNIEnv *env, fpiHandle<fvjArray> &array,
                                                  jarray javaArray, int count, long offset,
                                                  Get get) {
    // Only a pending exception makes this answer 0. A null value without one is simply set as the
    // element, so one date that cannot be converted does not end the read.
    fpiVArray<fpiRef<fvObj>> &elements = objectElements(array);
    const int n = available(elements.size(), count, offset);
    for (int i = 0; i < n; ++i) {
        Ref ref;
        ref.id = elements[unsigned(offset + i)].id;
        jobject value = get(&ref);
        // Has to come before the store below: SetObjectArrayElement may not be called while an
        // exception is pending.
        if (!checkJavaError(env)) return 0;
        env->SetObjectArrayElement(static_cast<jobjectArray>(javaArray), i, value);
        if (value != nullptr) env->DeleteLocalRef(value);
    }
    return 1;
}

}  // namespace

// Each row needs just a Java class, a stored type and two converters. java.util.Date and
// java.sql.Date share fvjDate and putDate and differ in the getter and the element class. The
// lambdas capture by reference, which works because they are used only during the call.
#define FVJ_DATE_LEAF(Leaf, JavaClass, Ref, Get, Put) \
    jclass Leaf::elementClass(JNIEnv *env) { return env->FindClass(JavaClass); } \
    int Leaf::readArraySegment(JNIEnv *env, jobject persistor, fpiHandle<fvjArray> &array, \
                               jarray javaArray, int count, long offset, int) { \
        return readConverted<fpiRef<Ref>>(env, array, javaArray, count, offset, \
                                          [&](fpiRef<Ref> *ref) { \
                                              return Get(env, ref, persistor); \
                                          }); \
    } \
    int Leaf::storeArraySegment(JNIEnv *env, jobject persistor, fpiHandle<fvjArray> &array, \
                                jarray javaArray, int count, long offset) { \
        return storeConverted<fpiRef<Ref>>(env, array, javaArray, count, offset, \
                                           [&](fpiRef<Ref> *ref, jobject value) { \
                                               return Put(env, ref, value, persistor); \
                                           }); \
    }
FVJ_DATE_LEAF(Oid_fvjArrayOfObject_utilDate, "java/util/Date", fvjDate, getUtilDate, putDate)
FVJ_DATE_LEAF(Oid_fvjArrayOfObject_sqlDate, "java/sql/Date", fvjDate, getSqlDate, putDate)
FVJ_DATE_LEAF(Oid_fvjArrayOfObject_sqlTime, "java/sql/Time", fvjTime, getSqlTime, putTime)
FVJ_DATE_LEAF(Oid_fvjArrayOfObject_sqlTimestamp, "java/sql/Timestamp", fvjTimestamp,
              getSqlTimestamp, putTimestamp)
#undef FVJ_DATE_LEAF

jclass Oid_fvjArrayOfObject_String::elementClass(JNIEnv *env) {
    return env->FindClass("java/lang/String");
}

int Oid_fvjArrayOfObject_String::readArraySegment(JNIEnv *env, jobject persistor,
                                                  fpiHandle<fvjArray> &array, jarray javaArray,
                                                  int count, long offset, int) {
    fpiVArray<fpiRef<fvObj>> &elements = objectElements(array);
    const int n = available(elements.size(), count, offset);
    int status = 1;
    // Unlike the date leaves, the first string whose conversion does not answer 1 ends the
    // segment, and with it the walk.
    for (int i = 0; i < n && status == 1; ++i) {
        fpiRef<fvjString> ref;
        ref.id = elements[unsigned(offset + i)].id;
        jstring value = nullptr;
        status = getString(env, &ref, persistor, &value);
        if (status == 1) env->SetObjectArrayElement(static_cast<jobjectArray>(javaArray), i, value);
        if (value != nullptr) env->DeleteLocalRef(value);
    }
    return status;
}

int Oid_fvjArrayOfObject_String::storeArraySegment(JNIEnv *env, jobject persistor,
                                                   fpiHandle<fvjArray> &array, jarray javaArray,
                                                   int count, long offset) {
    return storeConverted<fpiRef<fvjString>>(
        env, array, javaArray, count, offset, [&](fpiRef<fvjString> *ref, jobject value) {
            return putString(env, ref, static_cast<jstring>(value), persistor);
        });
}

Oid_fvjArrayOfObject_fvObj::~Oid_fvjArrayOfObject_fvObj() { delete[] className; }

void Oid_fvjArrayOfObject_fvObj::setClassName(const char *name) {
    if (name == nullptr) return;
    // The extra byte is the terminating zero, which memcpy then copies along with the name.
    const size_t n = strlen(name) + 1;
    char *copy = new char[n];
    memcpy(copy, name, n);
    // The old name is freed only after the copy is made, so passing className itself works, and an
    // allocation that throws leaves the old name in place.
    delete[] className;
    className = copy;
}

jclass Oid_fvjArrayOfObject_fvObj::elementClass(JNIEnv *env) {
    return className == nullptr ? nullptr : findClass(env, className);
}

int Oid_fvjArrayOfObject_fvObj::readArraySegment(JNIEnv *env, jobject persistor,
                                                 fpiHandle<fvjArray> &array, jarray javaArray,
                                                 int count, long offset, int checkReferences) {
    fpiVArray<fpiRef<fvObj>> &elements = objectElements(array);
    const int n = available(elements.size(), count, offset);
    // One lookup serves the whole segment: the state lives in the ReadScope of the readBuffer that
    // started the walk, and nested reads add states of their own without moving it.
    ReadState *read = currentRead();
    int status = 1;
    for (int i = 0; i < n && status == 1; ++i) {
        // Set before getObjectRef so that a report made during the fetch can ask getFetchIndexes
        // where it is. With dims {3, 4}, offset 4 and i = 3 the flat index is 7, which gives [1,
        // 3].
        if (read != nullptr) read->fetchIndex = int(offset + i);
        const fvId id = elements[unsigned(offset + i)].id;
        jobject object = nullptr;
        // A status other than 1 ends the loop and is returned; readArray reduces it to -1, and
        // because readFailureCounts is true here, readBuffer then leaves the Java field unchanged.
        status = getObjectRef(env, persistor, id, &object, checkReferences);
        if (status == 1 && object != nullptr) {
            // An element the array does not accept stays null.
            env->SetObjectArrayElement(static_cast<jobjectArray>(javaArray), i, object);
            // Clearing the exception lets the loop go on: the next getObjectRef must not start
            // with one pending, and readBuffer would otherwise fail the whole read for this
            // element.
            if (env->ExceptionCheck()) env->ExceptionClear();
        }
        if (object != nullptr) env->DeleteLocalRef(object);
    }
    return status;
}

int Oid_fvjArrayOfObject_fvObj::storeArraySegment(JNIEnv *env, jobject persistor,
                                                  fpiHandle<fvjArray> &array, jarray javaArray,
                                                  int count, long offset) {
    return storeConverted<fpiRef<fvObj>>(env, array, javaArray, count, offset,
                                         [&](fpiRef<fvObj> *ref, jobject value) {
                                             // A null element is stored as a null id without
                                             // asking Java for one. storeConverted writes that id
                                             // back, so a reference previously held at this
                                             // position is replaced.
                                             if (value == nullptr) {
                                                 ref->id = fvId();
                                                 return 1;
                                             }
                                             const jlong id = provideConnectionIdFor(env, value,
                                                                                     persistor);
                                             // Tested before id is used; the 0 makes
                                             // storeConverted keep the old element and stop the
                                             // walk.
                                             if (!checkJavaError(env)) return 0;
                                             ref->id = jfvLongToId(id);
                                             return 1;
                                         });
}
