// Natives of the Java test programs only (fvtest.ArrayProbe): what the
// member-map builders made for a class, the fetch indexes of an array map,
// and what an array object and a reference member store, read with the
// kernel's own handles in the session of the call.
#include <cxxabi.h>
#include <jni.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "api/fpi_java.h"
#include "fvj_arraymaps.h"
#include "fvj_classmap.h"
#include "fvj_session.h"
#include "schema/fti_objref.h"

namespace {

std::string leafName(const MemberMap &map) {
    int status = 0;
    char *name = abi::__cxa_demangle(typeid(map).name(), nullptr, nullptr, &status);
    std::string result = status == 0 && name != nullptr ? name : typeid(map).name();
    free(name);
    return result;
}

jobjectArray strings(JNIEnv *env, const std::vector<std::string> &lines) {
    jclass stringClass = env->FindClass("java/lang/String");
    jobjectArray result = env->NewObjectArray(jsize(lines.size()), stringClass, nullptr);
    for (size_t i = 0; result != nullptr && i < lines.size(); ++i) {
        jstring s = env->NewStringUTF(lines[i].c_str());
        env->SetObjectArrayElement(result, jsize(i), s);
        env->DeleteLocalRef(s);
    }
    return result;
}

jintArray ints(JNIEnv *env, const std::vector<jint> &values) {
    jintArray result = env->NewIntArray(jsize(values.size()));
    if (result != nullptr && !values.empty())
        env->SetIntArrayRegion(result, 0, jsize(values.size()), values.data());
    return result;
}

std::string chars(JNIEnv *env, jstring text) {
    const char *c = env->GetStringUTFChars(text, nullptr);
    std::string result(c == nullptr ? "" : c);
    if (c != nullptr) env->ReleaseStringUTFChars(text, c);
    return result;
}

}  // namespace

extern "C" {

// The maps of the class map built for the class, in list order: "member
// Leaf" (array maps add " depth N", the object-array map of persistent
// objects " of Class", reference maps " reference"), then "relationship
// kind K to-many T", and last "pending <class>" when the build left an
// exception pending (taken and cleared here).
JNIEXPORT jobjectArray JNICALL Java_fvtest_ArrayProbe_maps(JNIEnv *env, jclass, jint session,
                                                           jobject manager, jlong typeN,
                                                           jstring persistentName, jstring javaName,
                                                           jclass javaClass) {
    std::vector<std::string> lines;
    {
        const ErrorEnvHolder frame(session, env, manager);
        if (!frame.valid()) return nullptr;
        const std::string persistent = chars(env, persistentName), java = chars(env, javaName);
        fvjClassMap map(env, unsigned(typeN), javaClass, persistent.c_str(), java.c_str());
        jthrowable pending = env->ExceptionOccurred();
        if (pending != nullptr) env->ExceptionClear();
        for (const MemberMap *m = map.memberMaps; m != nullptr; m = m->next) {
            std::string line = std::string(m->memberName) + " " + leafName(*m);
            if (const JArrayMemberMap *a = dynamic_cast<const JArrayMemberMap *>(m))
                line += " depth " + std::to_string(a->depth);
            if (const Oid_fvjArrayOfObject_fvObj
                    *o = dynamic_cast<const Oid_fvjArrayOfObject_fvObj *>(m))
                line += std::string(" of ") + (o->className ? o->className : "(none)");
            if (m->isReference) line += " reference";
            lines.push_back(line);
        }
        for (const RelationshipMap *r = map.relationshipMaps; r != nullptr; r = r->next)
            lines.push_back("relationship kind " + std::to_string(r->kind) + " to-many " +
                            std::to_string(r->toMany));
        if (pending != nullptr) {
            jclass throwable = env->FindClass("java/lang/Throwable");
            jmethodID toString = env->GetMethodID(throwable, "toString", "()Ljava/lang/String;");
            jstring text = static_cast<jstring>(env->CallObjectMethod(pending, toString));
            if (env->ExceptionCheck()) env->ExceptionClear();
            lines.push_back("pending " + (text == nullptr ? std::string("?") : chars(env, text)));
        }
    }
    return strings(env, lines);
}

// The fetch indexes an int[]-family map of the depth of dims gives for the
// flat index, with dims as the read's stored dimensions.
JNIEXPORT jintArray JNICALL Java_fvtest_ArrayProbe_fetchIndexes(JNIEnv *env, jclass, jintArray dims,
                                                                jint flat) {
    Oid_fvjArrayOfInt32_int map;
    std::vector<int> lengths(size_t(env->GetArrayLength(dims)));
    env->GetIntArrayRegion(dims, 0, jsize(lengths.size()), lengths.data());
    map.depth = int(lengths.size());
    return map.fetchIndexesFor(env, lengths.data(), int(lengths.size()), flat);
}

// An fvjArrayOfInt32's stored dimensions and elements: {dimension count,
// the dimensions..., element count, the elements...}; null when it cannot
// be opened.
JNIEXPORT jintArray JNICALL Java_fvtest_ArrayProbe_storedInts(JNIEnv *env, jclass, jint session,
                                                              jobject manager, jlong object) {
    std::vector<jint> values;
    {
        const ErrorEnvHolder frame(session, env, manager);
        if (!frame.valid()) return nullptr;
        fpiHandle<fvjArrayOfInt32> array(jfvLongToId(object));
        if (array.open(fvcRead) != 1) return nullptr;
        const unsigned d = array->dimensionsArray.size(), n = array->int32Array.size();
        values.push_back(jint(d));
        for (unsigned k = 0; k < d; ++k) values.push_back(array->dimensionsArray[k]);
        values.push_back(jint(n));
        for (unsigned k = 0; k < n; ++k) values.push_back(array->int32Array[k]);
    }
    return ints(env, values);
}

// Replaces an array object's stored dimensions; true when done.
JNIEXPORT jboolean JNICALL Java_fvtest_ArrayProbe_setDimensions(JNIEnv *env, jclass, jint session,
                                                                jobject manager, jlong object,
                                                                jintArray dims) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return JNI_FALSE;
    fpiHandle<fvjArray> array(jfvLongToId(object));
    if (array.open(fvcUpdate) != 1) return JNI_FALSE;
    const jsize n = env->GetArrayLength(dims);
    std::vector<jint> lengths(static_cast<size_t>(n));
    env->GetIntArrayRegion(dims, 0, n, lengths.data());
    if (array->dimensionsArray.resize(unsigned(n)) != 1) return JNI_FALSE;
    for (jsize k = 0; k < n; ++k)
        if (array->dimensionsArray.iset(unsigned(k), lengths[size_t(k)]) != 1) return JNI_FALSE;
    return JNI_TRUE;
}

// The identifier stored in the reference member of the object, -1 when
// there is no such member.
JNIEXPORT jlong JNICALL Java_fvtest_ArrayProbe_reference(JNIEnv *env, jclass, jint session,
                                                         jobject manager, jlong object,
                                                         jstring member) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return -1;
    ftiObjectRef ref(jfvLongToId(object));
    const std::string name = chars(env, member);
    ftiMemberDesc desc = ref.memberDesc(name.c_str());
    unsigned count = 0;
    const void *address = ref.memberAddress(desc, count, 0);
    if (address == nullptr) return -1;
    fvId id;
    memcpy(static_cast<void *>(&id), address, sizeof id);
    return jfvIdToLong(id);
}

}  // extern "C"
