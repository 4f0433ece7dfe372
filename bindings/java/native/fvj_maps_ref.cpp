// The reference, non-persistent-value and variable-array member maps
// (fvj_membermap.h).
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "api/c/fci_varray.h"
#include "fvj_cache.h"
#include "fvj_membermap.h"
#include "fvj_session.h"
#include "objects/fom_ocb.h"

namespace {

// Copies reference, date, time and variable-array members between a kernel object and the fields
// of a Java object. The readBuffer and writeBuffer methods pick a shared helper and its flags; the
// helper locates the member through memberAt or vcbOf, converts it and stores it. Identifiers
// become Java objects, and objects identifiers, through the persistor. Its callbacks may change
// the objects of the session, so an address inside a member is taken, or taken again, after them.
// Status 1 means done, and any other status tells the caller that the transfer did not complete.
std::string idText(const fvId &id) {
    // Four unsigned numbers of 32 bits take at most 40 digits; with the hash, three dashes and the
    // terminating zero that makes 45 of the 64 bytes.
    char text[64];
    snprintf(text, sizeof text, "#%u-%u-%u-%u", unsigned(id.db), unsigned(id.oc), unsigned(id.page),
             unsigned(id.slot));
    return text;
}

// Adding a null char pointer to a std::string is undefined, so a map without a name gives the
// messages an empty one.
const char *nameOf(const MemberMap &map) { return map.memberName == nullptr ? "" : map.memberName; }

// The member's address; null with an exception when the object cannot be
// opened or the member is not in its layout.
void *memberAt(MemberMap &map, JNIEnv *env, ftiObjectRef &r) {
    // The result points into the object, so a helper that runs Java code asks for it after that
    // code and does not keep an earlier one.
    void *address = map.getAddr(r);
    if (address == nullptr)
        throwJavaException(
            env, (std::string("member ") + nameOf(map) + " is not in an open object").c_str());
    return address;
}

// Variable arrays are reached through their fomVCB, not through a plain address. getVCB also gives
// null when the pointer stored in the member is itself null, and that is reported with the same
// message.
fomVCB *vcbOf(MemberMap &map, JNIEnv *env, ftiObjectRef &r) {
    fomVCB *vcb = map.getVCB(r);
    if (vcb == nullptr)
        throwJavaException(
            env, (std::string("member ") + nameOf(map) + " is not in an open object").c_str());
    return vcb;
}

// The identifier of a short reference stored in the object r: r's
// database and container with the stored page and slot.
fvId widen(const fvId &container, const fvShortId &s) {
    // With the object at #1-5-9-2 and a stored page 12 and slot 3, the result is #1-5-12-3. A
    // stored page 0 and slot 0 gives #1-5-0-0, which getObjectRef takes as null because of its
    // page.
    fvId id = container;
    id.page = s.page;
    id.slot = s.slot;
    return id;
}

// The page and slot of the identifier provided for an element of a short
// reference member of the object r. An identifier in another container
// cannot be kept as a short one: refused with an exception, false.
bool narrow(MemberMap &map, JNIEnv *env, const fvId &container, const fvId &id, fvShortId *s) {
    // This test comes first because a null identifier need not carry the object's database and
    // container, and the comparison below would then refuse it.
    if (id.isNull()) {
        *s = fvShortId{0, 0};
        return true;
    }
    // For an object at #1-5-9-2, #1-5-12-3 is kept as page 12 and slot 3. #1-6-12-3 is refused,
    // since widen could only bring it back as #1-5-12-3, which is another object.
    if (id.db != container.db || id.oc != container.oc) {
        const std::string message = std::string("short reference member ") + nameOf(map) + ": " +
                                    idText(id) + " is not in the container of " + idText(container);
        throwJavaException(env, message.c_str());
        return false;
    }
    s->page = id.page;
    s->slot = id.slot;
    return true;
}

/* ---- References ---------------------------------------------------------------------------- */

int readOid(OidMemberMap &map, JNIEnv *env, jobject o, ftiObjectRef &r, jobject persistor,
            int checkReferences, bool isShort) {
    void *address = memberAt(map, env, r);
    if (address == nullptr) return 0;
    fvId id;
    if (isShort) {
        fvShortId s;
        // Copied by bytes because the member need not be aligned for the identifier type.
        memcpy(&s, address, sizeof s);
        id = widen(r.id(), s);
    } else {
        memcpy(&id, address, sizeof id);
    }
    jobject object = nullptr;
    const int status = map.getObjectRef(env, persistor, id, &object, checkReferences);
    // Status 1 with a null object means a null reference, or one already reported to the persistor
    // as a fetch error; both go on and put null in the field. With another status the field keeps
    // its former value.
    if (status != 1) return status;
    // An object that is not an instance of the required class is dropped, and the field gets null
    // without an exception. The class is looked up even when the object is null, so an unknown
    // name fails for null references too.
    if (map.interfaceName != nullptr) {
        jclass required = MemberMap::findClass(env, map.interfaceName);
        if (required == nullptr) {
            const std::string message = std::string("Couldn't find interface class name: ") +
                                        map.interfaceName;
            printf("FFJ CPP error: %s\n", message.c_str());
            fflush(stdout);
            if (object != nullptr) env->DeleteLocalRef(object);
            return throwJavaException(env, message.c_str());
        }
        if (object != nullptr && !env->IsInstanceOf(object, required)) {
            env->DeleteLocalRef(object);
            object = nullptr;
        }
        env->DeleteLocalRef(required);
    }
    env->SetObjectField(o, map.fieldID, object);
    // Released member by member, since a native call that reads many members would otherwise pile
    // up local references until it returns.
    if (object != nullptr) env->DeleteLocalRef(object);
    return status;
}

// A null field leaves id at its default value, which is stored as the null reference. For an
// object the persistor is asked for the identifier first, and the member is overwritten last, so a
// failed callback or a refused short reference leaves the stored value as it was.
int writeOid(MemberMap &map, JNIEnv *env, jobject o, ftiObjectRef &r, jobject persistor,
             bool isShort) {
    jobject object = env->GetObjectField(o, map.fieldID);
    if (!checkJavaError(env)) return 0;
    fvId id{};
    if (object != nullptr) {
        const jlong provided = MemberMap::provideConnectionIdFor(env, object, persistor);
        env->DeleteLocalRef(object);
        // JNI leaves the returned number undefined when the callback threw, so it is converted
        // only after this test.
        if (!checkJavaError(env)) return 0;
        id = jfvLongToId(provided);
    }
    // The address is taken after the callback: it may have made objects
    // persistent in this session.
    void *address = memberAt(map, env, r);
    if (address == nullptr) return 0;
    if (isShort) {
        fvShortId s;
        if (!narrow(map, env, r.id(), id, &s)) return 0;
        memcpy(address, &s, sizeof s);
    } else {
        memcpy(address, &id, sizeof id);
    }
    return 1;
}

}  // namespace

// The last argument tells how the member is stored: false for a complete fvId, true for page and
// slot only. check goes on to getObjectRef, which opens the target first when it is not 0.
int Oid_oid_fvObj::readBuffer(JNIEnv *env, jobject o, ftiObjectRef &r, jobject p, int check) {
    return readOid(*this, env, o, r, p, check, false);
}
int Oid_oid_fvObj::writeBuffer(JNIEnv *env, jobject o, ftiObjectRef &r, jobject p) {
    return writeOid(*this, env, o, r, p, false);
}
// The stored bytes have a meaning only together with r.id(): copied into an object of another
// container, they would name a different target.
int Oid_shortOid_fvObj::readBuffer(JNIEnv *env, jobject o, ftiObjectRef &r, jobject p, int check) {
    return readOid(*this, env, o, r, p, check, true);
}
int Oid_shortOid_fvObj::writeBuffer(JNIEnv *env, jobject o, ftiObjectRef &r, jobject p) {
    return writeOid(*this, env, o, r, p, true);
}

/* ---- References to built-in values ----------------------------------------------------------- */

namespace {

// Stores the converter's answer into the field: 1, or 0 when it failed
// with an exception.
int storeValue(MemberMap &map, JNIEnv *env, jobject o, jobject value) {
    // A null value has two meanings. With an exception pending the conversion failed and the field
    // is left alone; without one the reference was null or its fetch error has been reported, and
    // null is stored.
    if (value == nullptr && !checkJavaError(env)) return 0;
    env->SetObjectField(o, map.fieldID, value);
    if (value != nullptr) env->DeleteLocalRef(value);
    return 1;
}

// The pointer may be unaligned for fpiRef<T>, so it serves only to name an address for memcpy, as
// in loadRef.
template <class T> fpiRef<T> *refAt(MemberMap &map, JNIEnv *env, ftiObjectRef &r) {
    return static_cast<fpiRef<T> *>(memberAt(map, env, r));
}

// The reference is copied in and out: the member need not be aligned for
// fvId, and a failed put leaves it unchanged.
template <class T, class Put>
int writeValue(MemberMap &map, JNIEnv *env, jobject o, ftiObjectRef &r, Put put) {
    jobject value = env->GetObjectField(o, map.fieldID);
    if (!checkJavaError(env)) return 0;
    // Checked before put, so that the persistor is not asked for an object when there is no place
    // to store its identifier.
    if (memberAt(map, env, r) == nullptr) return 0;
    fpiRef<T> ref;
    const int status = put(ref, value);
    if (value != nullptr) env->DeleteLocalRef(value);
    if (status != 1) return status;
    // The address of the first check is not reused: put calls the persistor, with the same effects
    // on the session as in writeOid.
    void *address = memberAt(map, env, r);
    if (address == nullptr) return 0;
    memcpy(address, &ref.id, sizeof ref.id);
    return 1;
}

// The converters get this copy, so they hold no pointer into the object while they call Java.
template <class T> bool loadRef(MemberMap &map, JNIEnv *env, ftiObjectRef &r, fpiRef<T> *ref) {
    fpiRef<T> *at = refAt<T>(map, env, r);
    if (at == nullptr) return false;
    memcpy(&ref->id, &at->id, sizeof ref->id);
    return true;
}

}  // namespace

// The reference check is unnamed because it makes no difference: getSqlDate opens the fvjDate
// itself. If that fails, the persistor gets a report and the field becomes null with status 1,
// unless the report threw.
int Oid_fvjDate_sqlDate::readBuffer(JNIEnv *env, jobject o, ftiObjectRef &r, jobject p, int) {
    fpiRef<fvjDate> ref;
    if (!loadRef(*this, env, r, &ref)) return 0;
    return storeValue(*this, env, o, getSqlDate(env, &ref, p));
}
// Reads the same stored form as the java.sql.Date map; the converter alone decides which Java
// class the field receives.
int Oid_fvjDate_utilDate::readBuffer(JNIEnv *env, jobject o, ftiObjectRef &r, jobject p, int) {
    fpiRef<fvjDate> ref;
    if (!loadRef(*this, env, r, &ref)) return 0;
    return storeValue(*this, env, o, getUtilDate(env, &ref, p));
}
int Oid_fvjTime_sqlTime::readBuffer(JNIEnv *env, jobject o, ftiObjectRef &r, jobject p, int) {
    fpiRef<fvjTime> ref;
    if (!loadRef(*this, env, r, &ref)) return 0;
    return storeValue(*this, env, o, getSqlTime(env, &ref, p));
}
int Oid_fvjTimestamp_sqlTimestamp::readBuffer(JNIEnv *env, jobject o, ftiObjectRef &r, jobject p,
                                              int) {
    fpiRef<fvjTimestamp> ref;
    if (!loadRef(*this, env, r, &ref)) return 0;
    return storeValue(*this, env, o, getSqlTimestamp(env, &ref, p));
}

// The lambda binds the persistor, so writeValue needs to know nothing of it and can serve putDate,
// putTime and putTimestamp alike.
int Oid_fvjDate_sqlDate::writeBuffer(JNIEnv *env, jobject o, ftiObjectRef &r, jobject p) {
    return writeValue<fvjDate>(*this, env, o, r, [&](fpiRef<fvjDate> &ref, jobject v) {
        return putDate(env, &ref, v, p);
    });
}
// putDate fits both date maps because it reads the value through java.util.Date's getTime, which
// java.sql.Date inherits.
int Oid_fvjDate_utilDate::writeBuffer(JNIEnv *env, jobject o, ftiObjectRef &r, jobject p) {
    return writeValue<fvjDate>(*this, env, o, r, [&](fpiRef<fvjDate> &ref, jobject v) {
        return putDate(env, &ref, v, p);
    });
}
int Oid_fvjTime_sqlTime::writeBuffer(JNIEnv *env, jobject o, ftiObjectRef &r, jobject p) {
    return writeValue<fvjTime>(*this, env, o, r, [&](fpiRef<fvjTime> &ref, jobject v) {
        return putTime(env, &ref, v, p);
    });
}
int Oid_fvjTimestamp_sqlTimestamp::writeBuffer(JNIEnv *env, jobject o, ftiObjectRef &r, jobject p) {
    return writeValue<fvjTimestamp>(*this, env, o, r, [&](fpiRef<fvjTimestamp> &ref, jobject v) {
        return putTimestamp(env, &ref, v, p);
    });
}

/* ---- Variable-size arrays of numbers -------------------------------------------------------- */

namespace {

// The JNI array calls per Java element type, with the allocation failure's
// message.
template <class J> struct JArray;
// JArray has no general definition, so an element type without a row below fails at compile time.
// Kind is pasted into the JNI names: Int gives NewIntArray, SetIntArrayRegion and
// GetIntArrayRegion.
#define FVJ_JARRAY(J, Kind, A) \
    template <> struct JArray<J> { \
        typedef A Array; \
        static A make(JNIEnv *env, jsize n) { return env->New##Kind##Array(n); } \
        static void set(JNIEnv *env, A a, jsize n, const J *v) { \
            env->Set##Kind##ArrayRegion(a, 0, n, v); \
        } \
        static void get(JNIEnv *env, A a, jsize n, J *v) { \
            env->Get##Kind##ArrayRegion(a, 0, n, v); \
        } \
        static const char *failure() { return "Java New" #Kind "Array() allocation failed"; } \
    };
FVJ_JARRAY(jbyte, Byte, jbyteArray)
FVJ_JARRAY(jboolean, Boolean, jbooleanArray)
FVJ_JARRAY(jshort, Short, jshortArray)
FVJ_JARRAY(jchar, Char, jcharArray)
FVJ_JARRAY(jint, Int, jintArray)
FVJ_JARRAY(jlong, Long, jlongArray)
FVJ_JARRAY(jfloat, Float, jfloatArray)
FVJ_JARRAY(jdouble, Double, jdoubleArray)
#undef FVJ_JARRAY

// M the stored element, J the Java one.
template <class M, class J>
int readVArrayBasic(MemberMap &map, JNIEnv *env, jobject o, ftiObjectRef &r) {
    fomVCB *vcb = vcbOf(map, env, r);
    if (vcb == nullptr) return 0;
    const unsigned n = fciGetVArraySize(vcb);
    // Without stored elements the field becomes null, not an array of length 0, so an empty Java
    // array does not come back as one.
    typename JArray<J>::Array array = nullptr;
    if (n > 0) {
        const M *elements = static_cast<const M *>(fciGetVar(vcb, 0, unsigned(sizeof(M))));
        if (elements == nullptr)
            return throwJavaException(
                env,
                (std::string("elements of member ") + nameOf(map) + " could not be read").c_str());
        // The region call needs a contiguous buffer of J, while the storage holds M, whose width
        // may differ: from uint8_t to jshort it doubles. The elements are therefore copied out and
        // converted one by one.
        std::vector<J> values(n);
        for (unsigned i = 0; i < n; ++i) {
            M element;
            memcpy(&element, elements + i, sizeof element);
            values[i] = J(element);
        }
        array = JArray<J>::make(env, jsize(n));
        if (array == nullptr) return throwJavaException(env, JArray<J>::failure());
        JArray<J>::set(env, array, jsize(n), values.data());
    }
    env->SetObjectField(o, map.fieldID, array);
    if (array != nullptr) env->DeleteLocalRef(array);
    return checkJavaError(env) ? 1 : 0;
}

// The kernel array is sized first, then the Java elements are converted into the storage that
// setVArraySize returned. No persistor callback lies in between, so that pointer is used directly,
// unlike in writeVArrayRefs.
template <class M, class J>
int writeVArrayBasic(VArrayMemberMap &map, JNIEnv *env, jobject o, ftiObjectRef &r) {
    auto array = static_cast<typename JArray<J>::Array>(env->GetObjectField(o, map.fieldID));
    if (!checkJavaError(env)) return 0;
    fomVCB *vcb = vcbOf(map, env, r);
    if (vcb == nullptr) return 0;
    void *elements = nullptr;
    const int n = map.setVArraySize(env, array, vcb, unsigned(sizeof(M)), &elements);
    // setVArraySize answers 0 for a null or empty array and also for a refusal, so the Java length
    // tells them apart: n of 0 with 4 elements wanted is a failure, with 0 wanted a success.
    const jsize wanted = array == nullptr ? 0 : env->GetArrayLength(array);
    int status = 1;
    if (n > 0) {
        std::vector<J> values(static_cast<size_t>(n));
        JArray<J>::get(env, array, jsize(n), values.data());
        M *stored = static_cast<M *>(elements);
        for (int i = 0; i < n; ++i) {
            // A value outside the range of M is cut without an error: 300 stored from jshort into
            // uint8_t becomes 44, and 70000 from jint into uint16_t becomes 4464.
            const M element = M(values[size_t(i)]);
            memcpy(stored + i, &element, sizeof element);
        }
    } else if (wanted > 0) {
        // The kernel refused the size or gave no storage: reported.
        status = 0;
    }
    if (array != nullptr) env->DeleteLocalRef(array);
    return status;
}

}  // namespace

#define FVJ_VARRAY_BASIC(Leaf, M, J) \
    int Leaf::readBuffer(JNIEnv *env, jobject o, ftiObjectRef &r, jobject, int) { \
        return readVArrayBasic<M, J>(*this, env, o, r); \
    } \
    int Leaf::writeBuffer(JNIEnv *env, jobject o, ftiObjectRef &r, jobject) { \
        return writeVArrayBasic<M, J>(*this, env, o, r); \
    }
// Java's integer types other than char are signed, so the wider pairings keep an unsigned range: a
// stored 200 reads as the short 200, not as -56. uint64_t has no wider partner; its largest value
// reads as -1 and is written back with the same bits.
FVJ_VARRAY_BASIC(VArrayBasic_int8_byte, int8_t, jbyte)
FVJ_VARRAY_BASIC(VArrayBasic_uint8_boolean, uint8_t, jboolean)
FVJ_VARRAY_BASIC(VArrayBasic_uint8_short, uint8_t, jshort)
FVJ_VARRAY_BASIC(VArrayBasic_int16_short, int16_t, jshort)
FVJ_VARRAY_BASIC(VArrayBasic_uint16_char, uint16_t, jchar)
FVJ_VARRAY_BASIC(VArrayBasic_uint16_int, uint16_t, jint)
FVJ_VARRAY_BASIC(VArrayBasic_int32_int, int32_t, jint)
FVJ_VARRAY_BASIC(VArrayBasic_uint32_long, uint32_t, jlong)
FVJ_VARRAY_BASIC(VArrayBasic_int64_long, int64_t, jlong)
FVJ_VARRAY_BASIC(VArrayBasic_uint64_long, uint64_t, jlong)
FVJ_VARRAY_BASIC(VArrayBasic_float32_float, float, jfloat)
FVJ_VARRAY_BASIC(VArrayBasic_float64_double, double, jdouble)
#undef FVJ_VARRAY_BASIC

/* ---- Variable-size arrays of references ----------------------------------------------------- */

namespace {

// The stored identifiers, short ones widened with the object's database
// and container; false with an exception when they cannot be read.
bool storedIds(MemberMap &map, JNIEnv *env, ftiObjectRef &r, fomVCB *vcb, bool isShort,
               std::vector<fvId> *ids) {
    const unsigned n = fciGetVArraySize(vcb);
    ids->clear();
    if (n == 0) return true;
    // The size must match the stored form, as it is both what fciGetVar is told and the stride of
    // the loop.
    const unsigned size = isShort ? unsigned(sizeof(fvShortId)) : unsigned(sizeof(fvId));
    const char *elements = static_cast<const char *>(fciGetVar(vcb, 0, size));
    if (elements == nullptr) {
        throwJavaException(
            env, (std::string("elements of member ") + nameOf(map) + " could not be read").c_str());
        return false;
    }
    const fvId container = r.id();
    ids->resize(n);
    for (unsigned i = 0; i < n; ++i) {
        if (isShort) {
            fvShortId s;
            memcpy(&s, elements + size_t(i) * size, sizeof s);
            (*ids)[i] = widen(container, s);
        } else {
            memcpy(&(*ids)[i], elements + size_t(i) * size, sizeof(fvId));
        }
    }
    return true;
}

// Stores the array in the field only when the whole loop ended with status 1, so a failure at one
// element leaves the old field value. The identifiers are copied out beforehand, because
// getObjectRef calls Java between elements. A stored array without elements gives a null field.
int readVArrayRefs(MemberMap &map, const char *elementClassName, JNIEnv *env, jobject o,
                   ftiObjectRef &r, jobject persistor, bool isShort, bool clearStoreErrors) {
    fomVCB *vcb = vcbOf(map, env, r);
    if (vcb == nullptr) return 0;
    std::vector<fvId> ids;
    if (!storedIds(map, env, r, vcb, isShort, &ids)) return 0;
    jobjectArray array = nullptr;
    int status = 1;
    if (!ids.empty()) {
        jclass cls = MemberMap::findClass(env, elementClassName);
        if (cls == nullptr) {
            // An exception left by the class look-up is kept; one is made here only when none is
            // pending.
            if (!checkJavaError(env)) return 0;
            return throwJavaException(env,
                                      (std::string("Couldn't find element class name: ") +
                                       (elementClassName == nullptr ? "(null)" : elementClassName))
                                          .c_str());
        }
        array = env->NewObjectArray(jsize(ids.size()), cls, nullptr);
        env->DeleteLocalRef(cls);
        if (array == nullptr)
            return throwJavaException(env, "Java NewObjectArray() allocation failed");
        for (size_t i = 0; i < ids.size() && status == 1; ++i) {
            jobject element = nullptr;
            // Array members read their references without opening them first.
            status = map.getObjectRef(env, persistor, ids[i], &element, 0);
            if (status != 1) break;
            env->SetObjectArrayElement(array, jsize(i), element);
            // JNI throws ArrayStoreException when the element is not an instance of the element
            // class. With clearStoreErrors that is dropped, the slot stays null and the loop goes
            // on; otherwise the check below ends the read with status 0.
            if (clearStoreErrors) env->ExceptionClear();
            if (element != nullptr) env->DeleteLocalRef(element);
            if (!checkJavaError(env)) status = 0;
        }
    }
    if (status == 1) env->SetObjectField(o, map.fieldID, array);
    if (array != nullptr) env->DeleteLocalRef(array);
    return status;
}

int writeVArrayRefs(VArrayMemberMap &map, JNIEnv *env, jobject o, ftiObjectRef &r,
                    jobject persistor, bool isShort) {
    auto array = static_cast<jobjectArray>(env->GetObjectField(o, map.fieldID));
    if (!checkJavaError(env)) return 0;
    fomVCB *vcb = vcbOf(map, env, r);
    if (vcb == nullptr) return 0;
    const unsigned size = isShort ? unsigned(sizeof(fvShortId)) : unsigned(sizeof(fvId));
    void *elements = nullptr;
    const int n = map.setVArraySize(env, array, vcb, size, &elements);
    const jsize wanted = array == nullptr ? 0 : env->GetArrayLength(array);
    // A null or empty Java array ends here as a success, a positive length as a failure, because
    // then the kernel gave no storage.
    if (n <= 0) {
        if (array != nullptr) env->DeleteLocalRef(array);
        return wanted > 0 ? 0 : 1;
    }
    // The identifiers first: providing one calls Java, which may make
    // objects persistent (nested natives) before the elements are written.
    const fvId container = r.id();
    std::vector<fvShortId> shorts;
    std::vector<fvId> ids;
    int status = 1;
    for (int i = 0; i < n && status == 1; ++i) {
        jobject element = env->GetObjectArrayElement(array, jsize(i));
        if (!checkJavaError(env)) {
            status = 0;
            break;
        }
        fvId id{};
        if (element != nullptr) {
            const jlong provided = MemberMap::provideConnectionIdFor(env, element, persistor);
            // Released inside the loop, so that a long array holds one element reference at a
            // time.
            env->DeleteLocalRef(element);
            if (!checkJavaError(env)) {
                status = 0;
                break;
            }
            id = jfvLongToId(provided);
        }
        // An identifier is appended only after its checks have passed, so the vector's length is
        // the number of good leading elements: a failure at index 2 of 5 leaves 2 to store.
        if (isShort) {
            fvShortId s;
            if (!narrow(map, env, container, id, &s)) {
                status = 0;
                break;
            }
            shorts.push_back(s);
        } else {
            ids.push_back(id);
        }
    }
    if (array != nullptr) env->DeleteLocalRef(array);
    // The elements before a failing one are stored.
    const size_t count = isShort ? shorts.size() : ids.size();
    if (count > 0) {
        // Fetched again rather than taken from setVArraySize, as the callbacks in the loop may
        // have changed where the elements are.
        char *stored = static_cast<char *>(fciGetVar(vcb, 0, size));
        if (stored == nullptr) return 0;
        if (isShort) memcpy(stored, shorts.data(), count * sizeof(fvShortId));
        else memcpy(stored, ids.data(), count * sizeof(fvId));
    }
    // After a partial store this is still 0, and the array keeps the new length it was given at
    // the start.
    return status;
}

}  // namespace

// The last two arguments are isShort and clearStoreErrors: complete identifiers, and an element of
// the wrong class becomes null instead of failing the read.
int VArrayOid_oid_fvObj::readBuffer(JNIEnv *env, jobject o, ftiObjectRef &r, jobject p, int) {
    return readVArrayRefs(*this, elementClassName, env, o, r, p, false, true);
}
int VArrayOid_oid_fvObj::writeBuffer(JNIEnv *env, jobject o, ftiObjectRef &r, jobject p) {
    return writeVArrayRefs(*this, env, o, r, p, false);
}
int VArrayOid_shortOid_fvObj::readBuffer(JNIEnv *env, jobject o, ftiObjectRef &r, jobject p, int) {
    return readVArrayRefs(*this, elementClassName, env, o, r, p, true, true);
}
// One element outside the object's container fails the write, after the elements before it have
// been stored.
int VArrayOid_shortOid_fvObj::writeBuffer(JNIEnv *env, jobject o, ftiObjectRef &r, jobject p) {
    return writeVArrayRefs(*this, env, o, r, p, true);
}
// clearStoreErrors is false here, unlike in VArrayOid_oid_fvObj, so an element that does not fit
// the element class ends the read.
int VArrayStruct_oid_fvObj::readBuffer(JNIEnv *env, jobject o, ftiObjectRef &r, jobject p, int) {
    return readVArrayRefs(*this, elementClassName, env, o, r, p, false, false);
}
int VArrayStruct_oid_fvObj::writeBuffer(JNIEnv *env, jobject o, ftiObjectRef &r, jobject p) {
    return writeVArrayRefs(*this, env, o, r, p, false);
}
int VArrayStruct_shortOid_fvObj::readBuffer(JNIEnv *env, jobject o, ftiObjectRef &r, jobject p,
                                            int) {
    return readVArrayRefs(*this, elementClassName, env, o, r, p, true, false);
}
int VArrayStruct_shortOid_fvObj::writeBuffer(JNIEnv *env, jobject o, ftiObjectRef &r, jobject p) {
    return writeVArrayRefs(*this, env, o, r, p, true);
}
