// The Java class cache (fvj_cache.h).
#include "fvj_cache.h"

#include <stdio.h>

#include "com_ferv_diag_JniCacheStats.h"

namespace {

// Row order carries the meaning of this table: the cls numbers in the field and method tables
// below index it from 0, as clsIDArray and the first 20 counters do. A class inserted in the
// middle shifts each later row, so the cls numbers after it must change too. The names use "/"
// because FindClass expects that form.
const char *const clsDescArray[jfvClassCount] = {
    "com/ferv/db/app/fvObj",
    "com/ferv/db/app/ToOneRelationship",
    "com/ferv/db/app/ToManyRelationship",
    "com/ferv/pm/SessionPersistor",
    "com/ferv/pm/TransactionPersistor",
    "com/ferv/pm/fvFDObjPersistor",
    "com/ferv/pm/fvObjPersistor",
    "com/ferv/pm/fvId",
    "com/ferv/pm/ErrorManager",
    "com/ferv/pm/tmi/FtiBasicDesc",
    "com/ferv/pm/tmi/FtiBiAssocDesc",
    "com/ferv/pm/tmi/FtiEmbeddedDesc",
    "com/ferv/pm/tmi/FtiMemberDesc",
    "com/ferv/pm/tmi/FtiMethodDesc",
    "com/ferv/pm/tmi/FtiOidDesc",
    "com/ferv/pm/tmi/FtiUniAssocDesc",
    "com/ferv/pm/tmi/FtiVArrayBasicDesc",
    "com/ferv/pm/tmi/FtiVArrayOidDesc",
    "com/ferv/pm/tmi/FtiVArrayStructDesc",
    "java/lang/Class",
};

// A field or method row: its class row, name and JNI signature.
struct MemberDesc {
    int cls;
    const char *name;
    const char *signature;
};

// A jfvFieldIndex value picks the row here, the ID in fldIDArray and the counter, so enum and
// table must keep the same order. The signature also decides the accessor: "I" rows go with the
// int functions, "J" rows with the long ones.
const MemberDesc fldDescArray[jfvFieldCount] = {
    {4, "externalHandle", "J"},
    {5, "externalHandle", "J"},
    {7, "DB", "I"},
    {7, "OC", "I"},
    {7, "page", "I"},
    {7, "slot", "I"},
    {7, "typeN", "J"},
    {9, "externalHandle", "J"},
    {9, "memberNamePtr", "J"},
    {10, "externalHandle", "J"},
    {10, "memberNamePtr", "J"},
    {11, "externalHandle", "J"},
    {11, "memberNamePtr", "J"},
    {12, "pointer", "I"},
    {12, "offset", "I"},
    {13, "externalHandle", "J"},
    {13, "memberNamePtr", "J"},
    {14, "externalHandle", "J"},
    {14, "memberNamePtr", "J"},
    {15, "externalHandle", "J"},
    {15, "memberNamePtr", "J"},
    {16, "externalHandle", "J"},
    {16, "memberNamePtr", "J"},
    {17, "externalHandle", "J"},
    {17, "memberNamePtr", "J"},
    {18, "externalHandle", "J"},
    {18, "memberNamePtr", "J"},
};

// Rows follow jfvMethodIndex. "<init>" names a constructor, whose ID serves NewObject. The two
// cpp_provideArrayObject rows differ only in signature, one int against an int array, so the
// signature is what selects the overload.
const MemberDesc mthDescArray[jfvMethodCount] = {
    {1, "<init>", "(ZBJLcom/ferv/db/iapp/Persistent;)V"},
    {2, "<init>", "(ZBJLcom/ferv/db/iapp/Persistent;)V"},
    {8, "cpp_registerKernelError", "(IJLjava/lang/String;)V"},
    {6, "cpp_registerFetchError", "(Ljava/lang/String;IIIIJ[ILjava/lang/String;)V"},
    {6, "cpp_provideConnectionIdFor", "(Ljava/lang/Object;)J"},
    {6, "cpp_provideObj", "(J)Ljava/lang/Object;"},
    {6, "cpp_provideCont", "(J)Ljava/lang/Object;"},
    {6, "cpp_internObject", "(Ljava/lang/Object;J)Ljava/lang/Object;"},
    {6, "cpp_provideConnectionIdForObject", "(Ljava/lang/Object;J)J"},
    {6, "cpp_provideArrayObject", "(Ljava/lang/Class;IJ)Ljava/lang/Object;"},
    {6, "cpp_provideArrayObject", "(Ljava/lang/Class;[IJ)Ljava/lang/Object;"},
    {7, "<init>", "(IIIIJ)V"},
};

// Kept apart from mthDescArray because a static method needs GetStaticMethodID. JNI ignores Java
// access rules, so the method need not be public.
const MemberDesc smthDesc = {19, "getPrimitiveClass", "(Ljava/lang/String;)Ljava/lang/Class;"};

// Counters of saved look-ups: classes 0-19, fields 20-46, methods 47-58,
// the static method 59. Diagnostics, counted without a lock.
class jfvCacheStats {
public:
    virtual ~jfvCacheStats() {}
    int counts[60] = {};
};
jfvCacheStats cacheStats;
// Each base is the previous one plus the rows before it: 20 classes, 20 + 27 fields = 47, 47 + 12
// methods = 59. A row added to a table moves the later bases and the size of counts.
constexpr int kFieldCounters = 20;
constexpr int kMethodCounters = 47;
constexpr int kStaticCounter = 59;

// Written by jfvGetAllJavaIDs before any session exists; read only after.
jclass clsIDArray[jfvClassCount];
// IDs are not references: they can be used from other threads and outlive the class's local
// reference, but only while the class stays loaded.
jfieldID fldIDArray[jfvFieldCount];
jmethodID mthIDArray[jfvMethodCount];
jmethodID smthIDArray[1];

void printMemberLine(const MemberDesc &d) {
    printf("\t==> %s.%s \"%s\"\n", clsDescArray[d.cls], d.name, d.signature);
}

// One access saves two look-ups, the class and the field. Row 2 (fvId.DB) raises counter 7 for its
// class and counter 20 + 2 = 22 for itself.
void countField(jfvFieldIndex row) {
    ++cacheStats.counts[fldDescArray[row].cls];
    ++cacheStats.counts[kFieldCounters + row];
}

}  // namespace

// Classes are resolved first because the field and method look-ups index clsIDArray. The first
// failure stops the work and returns false with the JNI error still pending and the tables only
// partly filled, so no accessor may be used after it.
bool jfvGetAllJavaIDs(JNIEnv *env) {
    for (int i = 0; i < jfvClassCount; ++i) {
        clsIDArray[i] = env->FindClass(clsDescArray[i]);
        if (clsIDArray[i] == nullptr) {
            printf(">>> FindClass() failed in C++ jfvGetAllJavaIDs()\n");
            printf("\t==> %s\n", clsDescArray[i]);
            fflush(stdout);
            return false;
        }
    }
    for (int i = 0; i < jfvFieldCount; ++i) {
        const MemberDesc &d = fldDescArray[i];
        ++cacheStats.counts[d.cls];
        fldIDArray[i] = env->GetFieldID(clsIDArray[d.cls], d.name, d.signature);
        if (fldIDArray[i] == nullptr) {
            printf(">>> GetFieldID() failed in C++ jfvGetAllJavaIDs()\n");
            printMemberLine(d);
            fflush(stdout);
            return false;
        }
    }
    for (int i = 0; i < jfvMethodCount; ++i) {
        const MemberDesc &d = mthDescArray[i];
        ++cacheStats.counts[d.cls];
        mthIDArray[i] = env->GetMethodID(clsIDArray[d.cls], d.name, d.signature);
        if (mthIDArray[i] == nullptr) {
            printf(">>> GetMethodID() failed in C++ jfvGetAllJavaIDs()\n");
            printMemberLine(d);
            fflush(stdout);
            return false;
        }
    }
    ++cacheStats.counts[smthDesc.cls];
    smthIDArray[0] = env->GetStaticMethodID(clsIDArray[smthDesc.cls], smthDesc.name,
                                            smthDesc.signature);
    if (smthIDArray[0] == nullptr) {
        printf(">>> GetStaticMethodID() failed in C++ jfvGetAllJavaIDs()\n");
        printMemberLine(smthDesc);
        fflush(stdout);
        return false;
    }
    // The class references are this call's local ones: let them go now
    // rather than with the native frame.
    for (jclass &c : clsIDArray) {
        env->DeleteLocalRef(c);
        c = nullptr;
    }
    return true;
}

// Null until jfvGetAllJavaIDs has resolved the row.
jmethodID jfvMethod(jfvMethodIndex row) { return mthIDArray[row]; }

jint jfvGetIntField(JNIEnv *env, jobject object, jfvFieldIndex row) {
    countField(row);
    return env->GetIntField(object, fldIDArray[row]);
}

// The value is narrowed to 32 bits: where long has 64, 3000000000 is stored as -1294967296.
void jfvSetIntField(JNIEnv *env, jobject object, jfvFieldIndex row, long value) {
    countField(row);
    env->SetIntField(object, fldIDArray[row], jint(value));
}

jlong jfvGetLongField(JNIEnv *env, jobject object, jfvFieldIndex row) {
    countField(row);
    return env->GetLongField(object, fldIDArray[row]);
}

void jfvSetLongField(JNIEnv *env, jobject object, jfvFieldIndex row, long long value) {
    countField(row);
    env->SetLongField(object, fldIDArray[row], jlong(value));
}

// The result is a new local reference, or null when the field holds null; a long loop should
// delete it on each pass.
jobject jfvGetObjectField(JNIEnv *env, jobject object, jfvFieldIndex row) {
    countField(row);
    return env->GetObjectField(object, fldIDArray[row]);
}

// True means that no exception is pending. The check leaves a pending one in place.
bool checkJavaError(JNIEnv *env) { return !env->ExceptionCheck(); }

// An exception already pending wins, and FindClass must not run with one pending. Throwing only
// marks the exception: native code runs on, so the caller must return soon. The result is 0 on
// each path, so a caller whose failure value is 0 can return this call directly.
int throwTypeNException(JNIEnv *env, const char *className, const char *message) {
    if (env->ExceptionCheck()) return 0;
    jclass cls = env->FindClass(className);
    // Without the class, the error FindClass left pending stands.
    if (cls == nullptr) return 0;
    env->ThrowNew(cls, message);
    env->DeleteLocalRef(cls);
    return 0;
}

int throwJavaException(JNIEnv *env, const char *message) {
    return throwTypeNException(env, "com/ferv/db/FervRuntimeException", message);
}

// Counters are found by the same bases that countField uses: field row 26 reads counts[46], method
// row 11 reads counts[58].
void jfvPrintCacheStats() {
    printf(">>> *** Saving of JNIEnv::FindClass() Call ***\n");
    for (int i = 0; i < jfvClassCount; ++i)
        printf("\t%s ==> %d\n", clsDescArray[i], cacheStats.counts[i]);
    printf(">>> *** Saving of JNIEnv::GetFieldID() Call ***\n");
    for (int i = 0; i < jfvFieldCount; ++i) {
        const MemberDesc &d = fldDescArray[i];
        printf("\t%s.%s \"%s\" ==> %d\n", clsDescArray[d.cls], d.name, d.signature,
               cacheStats.counts[kFieldCounters + i]);
    }
    printf(">>> *** Saving of JNIEnv::GetMethodID() Call ***\n");
    for (int i = 0; i < jfvMethodCount; ++i) {
        const MemberDesc &d = mthDescArray[i];
        printf("\t%s.%s \"%s\" ==> %d\n", clsDescArray[d.cls], d.name, d.signature,
               cacheStats.counts[kMethodCounters + i]);
    }
    printf(">>> *** Saving of JNIEnv::GetStaticMethodID() Call ***\n");
    printf("\t%s.%s \"%s\" ==> %d\n", clsDescArray[smthDesc.cls], smthDesc.name, smthDesc.signature,
           cacheStats.counts[kStaticCounter]);
    // C stdio has its own buffer, separate from Java's System.out, so without the flush the report
    // could appear late.
    fflush(stdout);
}

// The JVM binds this function by its exported name, built from package, class and method, so
// renaming either side breaks the link. The jclass parameter marks a static native method.
extern "C" JNIEXPORT void JNICALL Java_com_ferv_diag_JniCacheStats_print(JNIEnv *, jclass) {
    jfvPrintCacheStats();
}
