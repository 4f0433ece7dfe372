// Natives of the member-map test program (fvtest.MapProbe): objects of the
// test classes made and deleted, their members' stored bytes read and set
// directly, and one member map of a named leaf run over a member and a Java
// field. Each native runs in the frame of a binding session, so kernel
// errors reach the Java error manager.
#include <jni.h>
#include <string.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "api/c/fci_handle.h"
#include "api/c/fci_object.h"
#include "api/c/fci_varray.h"
#include "fvj_cache.h"
#include "fvj_membermap.h"
#include "fvj_session.h"
#include "objects/fom_ocb.h"

namespace {

// Copies a Java string so that the JNI characters can be released at once. A null reference gives
// an empty string, which lets writeReadOnly pass no extra; so does a failed GetStringUTFChars.
// JNI's modified UTF-8 writes U+0000 as two bytes, so an embedded null character does not cut the
// copy short.
std::string text(JNIEnv *env, jstring s) {
    if (s == nullptr) return std::string();
    const char *chars = env->GetStringUTFChars(s, nullptr);
    std::string copy = chars == nullptr ? std::string() : std::string(chars);
    if (chars != nullptr) env->ReleaseStringUTFChars(s, chars);
    return copy;
}

using Factory = std::function<MemberMap *(const std::string &extra)>;

// For leaves that need nothing beyond their default construction; the extra text is ignored. As
// with the other two factories, the caller owns the new map and deletes it through MemberMap.
template <class T> Factory plain() {
    return [](const std::string &) -> MemberMap * { return new T; };
}
// For object references: the extra text is the interface name. When it is empty the setter is not
// called, so the map keeps the state its constructor gave it.
template <class T> Factory withInterface() {
    return [](const std::string &extra) -> MemberMap * {
        T *map = new T;
        if (!extra.empty()) map->setInterfaceName(extra.c_str());
        return map;
    };
}
// For arrays of references: the extra text is the element class name, and it is passed on even
// when empty.
template <class T> Factory withElementClass() {
    return [](const std::string &extra) -> MemberMap * {
        T *map = new T;
        map->setElementClassName(extra.c_str());
        return map;
    };
}

// The table from leaf name to factory, which lets a Java test choose a C++ class by a string. It
// is built on the first call and shared by all later ones. A leaf missing here makes makeMap throw
// "no leaf".
const std::map<std::string, Factory> &leaves() {
// Uses the class name both as text and as type, so key and class cannot differ:
// PLAIN(Basic_int8_byte) becomes {"Basic_int8_byte", plain<Basic_int8_byte>()}. Leaves that take
// an extra name are written out by hand.
#define PLAIN(L) \
    { #L, plain < L>() }
    static const std::map<std::string, Factory> all = {
        PLAIN(Basic_int8_byte),
        PLAIN(Basic_uint8_boolean),
        PLAIN(Basic_uint8_short),
        PLAIN(Basic_int16_short),
        PLAIN(Basic_uint16_char),
        PLAIN(Basic_uint16_int),
        PLAIN(Basic_int32_int),
        PLAIN(Basic_uint32_long),
        PLAIN(Basic_int64_long),
        PLAIN(Basic_uint64_long),
        PLAIN(Basic_float32_float),
        PLAIN(Basic_float64_double),
        PLAIN(Embedded_VString_String),
        PLAIN(Embedded_VString_StringBuffer),
        PLAIN(Embedded_Utf8String_String),
        PLAIN(Embedded_Utf8String_StringBuffer),
        PLAIN(Embedded_SqlDate_sqlDate),
        PLAIN(Embedded_SqlDate_utilDate),
        PLAIN(Embedded_SqlNullDate_sqlDate),
        PLAIN(Embedded_SqlNullDate_utilDate),
        PLAIN(Embedded_SqlTime_sqlTime),
        PLAIN(Embedded_SqlNullTime_sqlTime),
        PLAIN(Embedded_SqlTimestamp_sqlTimestamp),
        PLAIN(Embedded_SqlNullTimestamp_sqlTimestamp),
        {"Oid_oid_fvObj", withInterface<Oid_oid_fvObj>()},
        {"Oid_shortOid_fvObj", withInterface<Oid_shortOid_fvObj>()},
        PLAIN(Oid_fvjDate_sqlDate),
        PLAIN(Oid_fvjDate_utilDate),
        PLAIN(Oid_fvjTime_sqlTime),
        PLAIN(Oid_fvjTimestamp_sqlTimestamp),
        PLAIN(VArrayBasic_int8_byte),
        PLAIN(VArrayBasic_uint8_boolean),
        PLAIN(VArrayBasic_uint8_short),
        PLAIN(VArrayBasic_int16_short),
        PLAIN(VArrayBasic_uint16_char),
        PLAIN(VArrayBasic_uint16_int),
        PLAIN(VArrayBasic_int32_int),
        PLAIN(VArrayBasic_uint32_long),
        PLAIN(VArrayBasic_int64_long),
        PLAIN(VArrayBasic_uint64_long),
        PLAIN(VArrayBasic_float32_float),
        PLAIN(VArrayBasic_float64_double),
        {"VArrayOid_oid_fvObj", withElementClass<VArrayOid_oid_fvObj>()},
        {"VArrayOid_shortOid_fvObj", withElementClass<VArrayOid_shortOid_fvObj>()},
        {"VArrayStruct_oid_fvObj", withElementClass<VArrayStruct_oid_fvObj>()},
        {"VArrayStruct_shortOid_fvObj", withElementClass<VArrayStruct_shortOid_fvObj>()},
    };
#undef PLAIN
    return all;
}

// Turns the packed id of the Java side into a handle that names one object: kind 1 with all four
// parts of the id set. Compare createInDatabase, which uses kind 3 with the database number alone.
fomHandle byId(jlong id) {
    fomHandle h{};
    h.kind = 1;
    const fvId oid = jfvLongToId(id);
    h.oid = fsmOID{oid.db, oid.oc, oid.page, oid.slot};
    return h;
}

// The map of the leaf over the member of the object and the field of the
// Java object; null with an exception pending.
MemberMap *makeMap(JNIEnv *env, jstring leaf, ftiObjectRef &ref, jstring member, jobject target,
                   jstring field, jstring signature, jstring extra) {
    // The leaf, the member and the field are all checked before the map is made, so none of the
    // early returns has a map to free.
    const auto found = leaves().find(text(env, leaf));
    if (found == leaves().end()) {
        throwJavaException(env, ("no leaf " + text(env, leaf)).c_str());
        return nullptr;
    }
    const std::string name = text(env, member);
    const ftiMemberDesc desc = ref.memberDesc(name.c_str());
    // A null align is how a descriptor shows that the class has no member of this name.
    if (desc.align == nullptr) {
        throwJavaException(env, ("no member " + name).c_str());
        return nullptr;
    }
    jclass cls = env->GetObjectClass(target);
    // When the field is missing, GetFieldID has already left its own Java exception pending, so
    // the null return below throws nothing more. Deleting the class reference is allowed with an
    // exception pending, and the field id does not depend on that local reference.
    jfieldID fid = env->GetFieldID(cls, text(env, field).c_str(), text(env, signature).c_str());
    env->DeleteLocalRef(cls);
    if (fid == nullptr) return nullptr;
    // From here the caller owns the map. setMemberName keeps its own copy, so the map does not
    // depend on the local name.
    MemberMap *map = found->second(text(env, extra));
    map->memberDesc = desc;
    map->fieldID = fid;
    map->setMemberName(name.c_str());
    return map;
}

// The member's bytes in the open object (opened in the mode); null when
// the object or the member is not there.
char *memberBytes(ftiObjectRef &ref, const std::string &member, int mode) {
    // The address is the start of the open object plus the member's offset. It points into the
    // object itself, so bytes written there change the object, and callers keep ref alive while
    // they use it. Callers that write pass fvcUpdate as the mode.
    if (ref.open(fvMode(mode)) != 1) return nullptr;
    const ftiMemberDesc desc = ref.memberDesc(member.c_str());
    if (desc.align == nullptr) return nullptr;
    return reinterpret_cast<char *>(*ref) + desc.offset;
}

// A variable-size array member holds a pointer to its control block, not the elements. The pointer
// is copied out with memcpy, which makes no demand on alignment. Null means either that the member
// was not reached or that the stored pointer is null; callers treat both alike.
fomVCB *vcbOf(ftiObjectRef &ref, const std::string &member, int mode) {
    char *at = memberBytes(ref, member, mode);
    if (at == nullptr) return nullptr;
    fomVCB *vcb = nullptr;
    memcpy(&vcb, at, sizeof vcb);
    return vcb;
}

}  // namespace

extern "C" {

// As in every native here, the name after Java_ must match package, class and method for the
// virtual machine to find it, and the jclass argument makes it a static method. The frame is
// declared first, so it is still in place when the locals after it are destroyed. The new object
// is made near an existing one; 0 means failure.
JNIEXPORT jlong JNICALL Java_fvtest_MapProbe_create(JNIEnv *env, jclass, jint s, jobject m,
                                                    jlong near, jint typeN) {
    ErrorEnvHolder frame(s, env, m);
    if (!frame.valid()) return 0;
    fomHandle nearH = byId(near), out{};
    if (fciCreateObj(unsigned(typeN), &nearH, &out) != 1) return 0;
    // The id is read while the handle is still open; after the close only the packed number is
    // kept.
    const fvId made = fciGetObjId(&out);
    const jlong id = jfvIdToLong(made);
    fciCloseObj(&out);
    return id;
}

// Like create, but the place is given as a whole database instead of a neighbouring object.
JNIEXPORT jlong JNICALL Java_fvtest_MapProbe_createInDatabase(JNIEnv *env, jclass, jint s,
                                                              jobject m, jint db, jint typeN) {
    ErrorEnvHolder frame(s, env, m);
    if (!frame.valid()) return 0;
    fomHandle nearH{}, out{};
    // Kind 3 with only the database part filled in; the rest of the id stays zero. The database
    // number has to fit in 16 bits.
    nearH.kind = 3;
    nearH.oid.db = uint16_t(db);
    if (fciCreateObj(unsigned(typeN), &nearH, &out) != 1) return 0;
    const fvId made = fciGetObjId(&out);
    const jlong id = jfvIdToLong(made);
    fciCloseObj(&out);
    return id;
}

// Deletes by id, without opening the object first, and passes the kernel's status back unchanged.
JNIEXPORT jint JNICALL Java_fvtest_MapProbe_delete(JNIEnv *env, jclass, jint s, jobject m,
                                                   jlong id) {
    ErrorEnvHolder frame(s, env, m);
    if (!frame.valid()) return 0;
    fomHandle h = byId(id);
    return fciDeleteObj(&h);
}

// Stored member to Java field: makes the map, runs its readBuffer once and deletes it. The result
// is the map's own status, or 0 when the session frame or the map was not to be had; in the case
// of the map a Java exception is pending as well.
JNIEXPORT jint JNICALL Java_fvtest_MapProbe_read(JNIEnv *env, jclass, jint s, jobject m,
                                                 jstring leaf, jstring member, jlong id,
                                                 jobject target, jstring field, jstring signature,
                                                 jstring extra, jobject persistor, jint check) {
    ErrorEnvHolder frame(s, env, m);
    if (!frame.valid()) return 0;
    ftiObjectRef ref(jfvLongToId(id));
    MemberMap *map = makeMap(env, leaf, ref, member, target, field, signature, extra);
    if (map == nullptr) return 0;
    const int status = map->readBuffer(env, target, ref, persistor, check);
    delete map;
    return status;
}

// Java field to stored member, the counterpart of read.
JNIEXPORT jint JNICALL Java_fvtest_MapProbe_write(JNIEnv *env, jclass, jint s, jobject m,
                                                  jstring leaf, jstring member, jlong id,
                                                  jobject source, jstring field, jstring signature,
                                                  jstring extra, jobject persistor) {
    ErrorEnvHolder frame(s, env, m);
    if (!frame.valid()) return 0;
    ftiObjectRef ref(jfvLongToId(id));
    // Opened for update before the map is made, so writeBuffer finds the object already writable;
    // writeReadOnly differs from this native mainly in the mode used here.
    if (ref.open(fvcUpdate) != 1) return 0;
    MemberMap *map = makeMap(env, leaf, ref, member, source, field, signature, extra);
    if (map == nullptr) return 0;
    const int status = map->writeBuffer(env, source, ref, persistor);
    delete map;
    return status;
}

// writeBuffer of the leaf's map on the object opened for read only.
JNIEXPORT jint JNICALL Java_fvtest_MapProbe_writeReadOnly(JNIEnv *env, jclass, jint s, jobject m,
                                                          jstring leaf, jstring member, jlong id,
                                                          jobject source, jstring field,
                                                          jstring signature, jobject persistor) {
    ErrorEnvHolder frame(s, env, m);
    if (!frame.valid()) return 0;
    ftiObjectRef ref(jfvLongToId(id));
    // The -1 sets a failed open apart from the 0 or other status of the later steps, so a test can
    // tell that writeBuffer was never reached.
    if (ref.open(fvcRead) != 1) return -1;
    // With no extra text, a reference leaf gets no interface name and an array-of-references leaf
    // gets an empty element class name.
    MemberMap *map = makeMap(env, leaf, ref, member, source, field, signature, nullptr);
    if (map == nullptr) return 0;
    const int status = map->writeBuffer(env, source, ref, persistor);
    delete map;
    return status;
}

// size bytes at offset in the member, zero-extended; -1 when not there.
JNIEXPORT jlong JNICALL Java_fvtest_MapProbe_getRaw(JNIEnv *env, jclass, jint s, jobject m,
                                                    jlong id, jstring member, jint offset,
                                                    jint size) {
    // Gives the test a view of the stored bytes that does not pass through a member map. The
    // caller keeps offset and size within the member, and size at most 8.
    ErrorEnvHolder frame(s, env, m);
    if (!frame.valid()) return -1;
    ftiObjectRef ref(jfvLongToId(id));
    const char *at = memberBytes(ref, text(env, member), fvcRead);
    if (at == nullptr) return -1;
    uint64_t value = 0;
    // The bytes land at the start of a zeroed 64-bit value, which on a little-endian machine is
    // its low end. A stored int16 of -2 (FE FF) read with size 2 therefore gives 65534, not -2.
    memcpy(&value, at + offset, size_t(size));
    return jlong(value);
}

// The counterpart of getRaw, with the same limits on offset and size. Returns 1 once the bytes are
// stored, 0 when the member was not reached.
JNIEXPORT jint JNICALL Java_fvtest_MapProbe_setRaw(JNIEnv *env, jclass, jint s, jobject m, jlong id,
                                                   jstring member, jint offset, jint size,
                                                   jlong value) {
    ErrorEnvHolder frame(s, env, m);
    if (!frame.valid()) return 0;
    ftiObjectRef ref(jfvLongToId(id));
    char *at = memberBytes(ref, text(env, member), fvcUpdate);
    if (at == nullptr) return 0;
    const uint64_t v = uint64_t(value);
    // Copies the first bytes of the value, the low ones on a little-endian machine: -1 with size 2
    // stores FF FF and leaves the member's other bytes as they were.
    memcpy(at + offset, &v, size_t(size));
    return 1;
}

// -1 when the array has no storage, else its element count.
JNIEXPORT jint JNICALL Java_fvtest_MapProbe_varrayCount(JNIEnv *env, jclass, jint s, jobject m,
                                                        jlong id, jstring member) {
    // Three answers need to stay apart from a real count: -2 when the member was not reached, -1
    // when the array has no storage, and 0 for an array that has storage but no elements.
    ErrorEnvHolder frame(s, env, m);
    if (!frame.valid()) return -2;
    ftiObjectRef ref(jfvLongToId(id));
    fomVCB *vcb = vcbOf(ref, text(env, member), fvcRead);
    if (vcb == nullptr) return -2;
    // The slot marker is tested before the size is asked for, as it is what separates an absent
    // array from an empty one.
    if (vcb->handle.slot == fomVarrayAbsent) return -1;
    return jint(fciGetVArraySize(vcb));
}

// The elements of elementSize bytes, zero-extended; an empty array for none.
JNIEXPORT jlongArray JNICALL Java_fvtest_MapProbe_getVArray(JNIEnv *env, jclass, jint s, jobject m,
                                                            jlong id, jstring member,
                                                            jint elementSize) {
    // Null means that the array or its elements were not reached. The element size comes from the
    // caller and must match the stored type; it can be at most 8, since each element is copied
    // into a 64-bit value.
    ErrorEnvHolder frame(s, env, m);
    if (!frame.valid()) return nullptr;
    ftiObjectRef ref(jfvLongToId(id));
    fomVCB *vcb = vcbOf(ref, text(env, member), fvcRead);
    if (vcb == nullptr) return nullptr;
    const unsigned n = fciGetVArraySize(vcb);
    std::vector<jlong> values(n);
    // With no elements there is nothing to fetch, so a null from fciGetVar counts as a failure
    // only when some were expected.
    if (n > 0) {
        const char *elements = static_cast<const char *>(fciGetVar(vcb, 0, unsigned(elementSize)));
        if (elements == nullptr) return nullptr;
        for (unsigned i = 0; i < n; ++i) {
            uint64_t v = 0;
            // Elements lie one after another: with elementSize 4, element 3 starts at byte 12.
            // Copying into a zeroed value keeps the number unsigned, so a stored byte FF becomes
            // 255.
            memcpy(&v, elements + size_t(i) * size_t(elementSize), size_t(elementSize));
            values[i] = jlong(v);
        }
    }
    jlongArray result = env->NewLongArray(jsize(n));
    // NewLongArray returns null with an exception pending when memory runs out; that null is then
    // the result.
    if (result != nullptr) env->SetLongArrayRegion(result, 0, jsize(n), values.data());
    return result;
}

// Stores one element for each long in values, keeping only the first elementSize bytes of each. On
// a little-endian machine 65537 with elementSize 2 is stored as 1.
JNIEXPORT jint JNICALL Java_fvtest_MapProbe_setVArray(JNIEnv *env, jclass, jint s, jobject m,
                                                      jlong id, jstring member, jint elementSize,
                                                      jlongArray values) {
    ErrorEnvHolder frame(s, env, m);
    if (!frame.valid()) return 0;
    ftiObjectRef ref(jfvLongToId(id));
    fomVCB *vcb = vcbOf(ref, text(env, member), fvcUpdate);
    if (vcb == nullptr) return 0;
    const jsize n = env->GetArrayLength(values);
    std::vector<jlong> v(static_cast<size_t>(n));
    env->GetLongArrayRegion(values, 0, n, v.data());
    char *elements = static_cast<char *>(fciNewVar(vcb, unsigned(n), unsigned(elementSize)));
    // A null is accepted for an empty array, because the loop below then touches no storage.
    if (n > 0 && elements == nullptr) return 0;
    for (jsize i = 0; i < n; ++i)
        memcpy(elements + size_t(i) * size_t(elementSize), &v[size_t(i)], size_t(elementSize));
    return 1;
}

// The converters of fvjString, over a reference member of the object.
JNIEXPORT jint JNICALL Java_fvtest_MapProbe_putString(JNIEnv *env, jclass, jint s, jobject m,
                                                      jlong id, jstring member, jstring value,
                                                      jobject persistor) {
    // Calls the converter on a bare MemberMap, without a leaf or a Java field. The converter works
    // on a local reference, so the id is copied out of the member first and copied back
    // afterwards.
    ErrorEnvHolder frame(s, env, m);
    if (!frame.valid()) return 0;
    ftiObjectRef ref(jfvLongToId(id));
    const std::string name = text(env, member);
    char *at = memberBytes(ref, name, fvcUpdate);
    if (at == nullptr) return 0;
    MemberMap map;
    fpiRef<fvjString> stored;
    memcpy(&stored.id, at, sizeof stored.id);
    const int status = map.putString(env, &stored, value, persistor);
    // The reference as putString left it (unchanged when it failed).
    at = memberBytes(ref, name, fvcUpdate);
    // The member was located again after putString, so the copy below does not rely on the address
    // taken before that call. If it cannot be found now, the result is 0 and the id is not written
    // back.
    if (at == nullptr) return 0;
    memcpy(at, &stored.id, sizeof stored.id);
    return status;
}

JNIEXPORT jobjectArray JNICALL Java_fvtest_MapProbe_getString(JNIEnv *env, jclass, jint s,
                                                              jobject m, jlong id, jstring member,
                                                              jobject persistor) {
    // Reads the string through the reference, opening the object for read only. Null is returned
    // when the member was not reached; otherwise the caller gets a pair, even if the conversion
    // failed.
    ErrorEnvHolder frame(s, env, m);
    if (!frame.valid()) return nullptr;
    ftiObjectRef ref(jfvLongToId(id));
    char *at = memberBytes(ref, text(env, member), fvcRead);
    if (at == nullptr) return nullptr;
    MemberMap map;
    map.setMemberName(text(env, member).c_str());
    fpiRef<fvjString> stored;
    memcpy(&stored.id, at, sizeof stored.id);
    // Starts as null, so the pair holds a null string if getString sets nothing.
    jstring value = nullptr;
    const int status = map.getString(env, &stored, persistor, &value);
    // {status, value}: the status as a string.
    jclass objectClass = env->FindClass("java/lang/Object");
    // An Object array can hold both results, but not a primitive int, hence the status as text.
    jobjectArray result = env->NewObjectArray(2, objectClass, nullptr);
    if (result == nullptr) return nullptr;
    env->SetObjectArrayElement(result, 0, javaString(env, std::to_string(status).c_str()));
    env->SetObjectArrayElement(result, 1, value);
    return result;
}

}  // extern "C"
