// The natives of iterations over kernel objects and of the schema
// manager's entry. An iteration is the address of a native iterator made
// with new by the native that starts it (-1: none was made) and deleted by
// the close native of its kind. A class map is the address of a native
// fvjClassMap.
#include <jni.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fv.h"
#include "api/fpi_ap.h"
#include "api/fpi_db.h"
#include "api/fpi_fd.h"
#include "api/fpi_itr.h"
#include "com_ferv_pm_ExternalInterface.h"
#include "fvj_cache.h"
#include "fvj_classmap.h"
#include "fvj_session.h"
#include "platform/fos.h"
#include "schema/fti_ext.h"

namespace {

// Lets Java step through kernel objects and hands it the native side of class maps. A start native
// allocates an iterator and answers its address, the next native of the same kind advances it
// until it answers false, and the close native of that kind deletes it. The address carries no
// type, so the kinds must not be mixed. The schema part gives out an update list and class maps by
// address in the same manner.
typedef fpiItr<fvObj> ObjItr;
typedef fpiItr<fvContObj> ContItr;
typedef fpiItr<fvDBObj> DBItr;
typedef fpiItr<fvAPObj> APItr;

// Starts a type scan in the scope; the iterator, or -1 after deleting it.
jlong startScan(JNIEnv *env, jint session, jobject manager, jlong scope, jlong typeN,
                const char *predicate, bool withPredicate, jint accessMode) {
    const ErrorEnvHolder frame(session, env, manager);
    // The scope is the address of a native handle, and a 0 is answered with -1 rather than with an
    // exception.
    if (!frame.valid() || scope == 0) return -1;
    // Read as the common handle base, so the kind of handle behind the address does not matter
    // here.
    const fvHandleBase *where = jfvLongToPointer<fvHandleBase>(scope);
    ObjItr *itr = new ObjItr;
    // Set before the scan starts, because the scan calls take no type argument: the iterator
    // itself carries it.
    itr->setTypeNumber(uint32_t(typeN));
    // The access mode and the predicate reach the kernel in the first branch alone; without a
    // predicate they are ignored, whatever the caller passed.
    const int started = withPredicate
                            ? itr->scan(*where, fvcNoOpen, fvAccessMode(accessMode), predicate)
                            : itr->scan(*where, fvcNoOpen);
    // An iterator that did not start has no owner in Java and is deleted here. On success
    // ownership passes to Java with the address.
    if (started != 1) {
        delete itr;
        return -1;
    }
    return jfvPointerToLong(itr);
}

// The handle of an object or container iterator: both begin with their
// object handle.
fpiHandle<fvObj> &handleOf(jlong itr) { return *jfvLongToPointer<ObjItr>(itr); }

}  // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jDatabaseScanItr(
    JNIEnv *env, jclass, jint session, jobject manager, jlong scope, jlong typeN) {
    // The null predicate and the access mode 0 are not read, since withPredicate is false.
    return startScan(env, session, manager, scope, typeN, nullptr, false, 0);
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jDatabaseScanPredItr(
    JNIEnv *env, jclass, jint session, jobject manager, jlong scope, jlong typeN, jint accessMode,
    jstring predicate) {
    const jfvUtf p(env, predicate);
    // p.get() is null for a null predicate as well as for a failed conversion; the first half of
    // the test tells them apart. A null predicate goes on as an empty text, and a failed
    // conversion ends with -1.
    if (predicate != nullptr && p.get() == nullptr) return -1;
    // p belongs to this function, so its characters outlast the scan call made inside startScan.
    return startScan(env, session, manager, scope, typeN, p.get() != nullptr ? p.get() : "", true,
                     accessMode);
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvFDObjContainedDBItr(
    JNIEnv *env, jclass, jint session, jobject manager, jlong fd) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid() || fd == 0) return -1;
    // A copy of Java's handle: the iteration is started through an object local to this call,
    // which is destroyed on return while the iterator lives on.
    const fpiHandle<fvFDObj> federation(*jfvLongToPointer<fpiHandle<fvFDObj>>(fd));
    DBItr *itr = new DBItr;
    if (federation.contains(*itr, fvcNoOpen) != 1) {
        delete itr;
        return -1;
    }
    // This address belongs with jItrNextDB and jItrCloseDBItr.
    return jfvPointerToLong(itr);
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvFDObjContainedAPItr(
    JNIEnv *env, jclass, jint session, jobject manager, jlong fd) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid() || fd == 0) return -1;
    const fpiHandle<fvFDObj> federation(*jfvLongToPointer<fpiHandle<fvFDObj>>(fd));
    APItr *itr = new APItr;
    // The same steps as for databases, but the iterator is of another type: its address goes to
    // jItrNextAP and jItrCloseAPItr.
    if (federation.contains(*itr, fvcNoOpen) != 1) {
        delete itr;
        return -1;
    }
    return jfvPointerToLong(itr);
}

JNIEXPORT jboolean JNICALL Java_com_ferv_pm_ExternalInterface_jItrNextObj(JNIEnv *env, jclass,
                                                                          jint session,
                                                                          jobject manager,
                                                                          jlong itr) {
    const ErrorEnvHolder frame(session, env, manager);
    // -1 is tested beside 0 because the start natives answer it when they made no iterator. Java
    // may pass it on and sees an iteration without elements.
    if (!frame.valid() || itr == 0 || itr == -1) return JNI_FALSE;
    // A false answer does not delete the iterator: Java still has to close it.
    return jfvLongToPointer<ObjItr>(itr)->next() ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_ferv_pm_ExternalInterface_jItrNextCont(JNIEnv *env, jclass,
                                                                           jint session,
                                                                           jobject manager,
                                                                           jlong itr) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid() || itr == 0 || itr == -1) return JNI_FALSE;
    // The cast has to name the type the iterator was made with, as nothing in the number could
    // reveal a mismatch.
    return jfvLongToPointer<ContItr>(itr)->next() ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_ferv_pm_ExternalInterface_jItrNextDB(JNIEnv *env, jclass,
                                                                         jint session,
                                                                         jobject manager,
                                                                         jlong itr) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid() || itr == 0 || itr == -1) return JNI_FALSE;
    return jfvLongToPointer<DBItr>(itr)->next() ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_ferv_pm_ExternalInterface_jItrNextAP(JNIEnv *env, jclass,
                                                                         jint session,
                                                                         jobject manager,
                                                                         jlong itr) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid() || itr == 0 || itr == -1) return JNI_FALSE;
    return jfvLongToPointer<APItr>(itr)->next() ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jItrId(JNIEnv *env, jclass, jint session,
                                                                  jobject manager, jlong itr) {
    const ErrorEnvHolder frame(session, env, manager);
    // The neutral answer is 0 here, not the -1 of the start natives.
    if (!frame.valid() || itr == 0 || itr == -1) return 0;
    // Reads the handle at the iterator's present position, so it belongs after a next native has
    // answered true.
    return jfvIdToLong(handleOf(itr).id());
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jItrTypeN(JNIEnv *env, jclass,
                                                                     jint session, jobject manager,
                                                                     jlong itr) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid() || itr == 0 || itr == -1) return 0;
    return jlong(handleOf(itr).typeN());
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jItrCloseObjItr(JNIEnv *env, jclass,
                                                                          jint session,
                                                                          jobject manager,
                                                                          jlong itr) {
    const ErrorEnvHolder frame(session, env, manager);
    // Java may close what a failed start gave it: 0 and -1 do nothing. With an invalid session the
    // iterator is left allocated.
    if (!frame.valid() || itr == 0 || itr == -1) return;
    // Runs while the session frame is still in force. The address is dead afterwards, and closing
    // it a second time would delete twice.
    delete jfvLongToPointer<ObjItr>(itr);
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jItrCloseContItr(JNIEnv *env, jclass,
                                                                           jint session,
                                                                           jobject manager,
                                                                           jlong itr) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid() || itr == 0 || itr == -1) return;
    // delete runs the destructor of the type in the cast, so this must be the type used with new.
    delete jfvLongToPointer<ContItr>(itr);
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jItrCloseDBItr(JNIEnv *env, jclass,
                                                                         jint session,
                                                                         jobject manager,
                                                                         jlong itr) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid() || itr == 0 || itr == -1) return;
    // Counterpart of jfvFDObjContainedDBItr, which made the iterator.
    delete jfvLongToPointer<DBItr>(itr);
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jItrCloseAPItr(JNIEnv *env, jclass,
                                                                         jint session,
                                                                         jobject manager,
                                                                         jlong itr) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid() || itr == 0 || itr == -1) return;
    // Counterpart of jfvFDObjContainedAPItr.
    delete jfvLongToPointer<APItr>(itr);
}

/* ---- The schema manager's entry ------------------------------------------------------------ */

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jSchemaManager_1initSchemaUpdateList(
    JNIEnv *env, jclass, jint session, jobject manager) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return 0;
    // Lives until the process ends: the schema wrappers fill and clear it.
    void *room = fosMalloc(sizeof(UpdateList));
    if (room == nullptr) return 0;
    // Built by placement new in memory from fosMalloc, so a plain delete must not be used on it. A
    // further call makes another list, so Java has to keep the address it got.
    return jfvPointerToLong(new (room) UpdateList());
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jSchemaManager_1createClassMap(
    JNIEnv *env, jclass, jint session, jobject manager, jlong typeN, jstring persistentName,
    jstring javaName, jclass cls) {
    // Declared outside the block so that it outlives it: the block ends the session frame and the
    // two converted strings before the check for Java errors.
    fvjClassMap *map = nullptr;
    {
        const ErrorEnvHolder frame(session, env, manager);
        if (!frame.valid()) return 0;
        const jfvUtf persistent(env, persistentName);
        const jfvUtf java(env, javaName);
        // The Java name is required. The persistent name may be missing, which the choice of
        // constructor below allows for.
        if (java.get() == nullptr) {
            throwJavaException(env, "null Java class name");
            return 0;
        }
        // The JNI form of the class name: '/' between the package parts.
        const size_t n = strlen(java.get());
        char *jniName = static_cast<char *>(malloc(n + 1));
        if (jniName == nullptr) return 0;
        // The loop runs to i <= n so that the terminator is copied too: "geo.map.Road" has n = 12,
        // and its 13 bytes become "geo/map/Road" with the closing zero.
        for (size_t i = 0; i <= n; ++i) jniName[i] = java.get()[i] == '.' ? '/' : java.get()[i];
        // The short constructor takes no persistent name. It serves the types
        // fvjIsShortClassMapType picks and also a missing name, so the longer one does not receive
        // a null.
        if (fvjIsShortClassMapType(typeN) || persistent.get() == nullptr)
            map = new fvjClassMap(env, unsigned(typeN), cls, jniName);
        else map = new fvjClassMap(env, unsigned(typeN), cls, persistent.get(), jniName);
        // The buffer belongs to this function and not to the map, so it is released here after
        // either constructor.
        free(jniName);
    }
    // An exception raised while building stays pending and reaches Java
    // when the native returns.
    (void)checkJavaError(env);
    return jfvPointerToLong(map);
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jSchemaManager_1deleteClassMap(
    JNIEnv *env, jclass, jint session, jobject manager, jlong classMap) {
    const ErrorEnvHolder frame(session, env, manager);
    // A class map of 0 does nothing here, while jSchemaManager_1getListOfRelMaps throws for it.
    if (!frame.valid() || classMap == 0) return;
    delete jfvLongToPointer<fvjClassMap>(classMap);
}

JNIEXPORT jobject JNICALL Java_com_ferv_pm_ExternalInterface_jSchemaManager_1getListOfRelMaps(
    JNIEnv *env, jclass, jint, jobject, jlong classMap) {
    // The session and the manager go unnamed because no session frame is opened: the map is asked
    // with the JNI environment alone. The explicit return after the throw is needed, as a pending
    // JNI exception does not stop native code.
    if (classMap == 0) {
        throwJavaException(env, "null class map");
        return nullptr;
    }
    return jfvLongToPointer<fvjClassMap>(classMap)->getListOfRelMaps(env);
}

// Releases nothing: the update list lives until the process ends, and class maps go one by one
// through jSchemaManager_1deleteClassMap.
JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jSchemaManager_1delete(JNIEnv *, jclass) {
}

}  // extern "C"
