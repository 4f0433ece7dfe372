// The natives of containers. Java names a container by the identifier of
// its container object; each native builds the handles it needs on its own
// stack and drops them before it returns. Kernel errors go to the call's
// manager; a failed creation, look-up or iterator start answers -1, a
// failed test false, a missing name "".
#include <jni.h>
#include <stdint.h>

#include "fv.h"
#include "api/c/fci_cont.h"
#include "api/c/fci_object.h"
#include "api/fpi_ap.h"
#include "api/fpi_cont.h"
#include "api/fpi_db.h"
#include "api/fpi_itr.h"
#include "api/fpi_new.h"
#include "com_ferv_pm_ExternalInterface.h"
#include "fvj_session.h"

namespace {

// Obj serves where a container is used simply as an object: to open or delete it, to release its
// lock, or as the scope of a look-up or scan. Cont is for calls that exist only on containers,
// such as nPage or transferControl.
typedef fpiHandle<fvObj> Obj;
typedef fpiHandle<fvContObj> Cont;
typedef fpiItr<fvObj> ObjItr;

// Both helpers return a handle by value. Written as containerOf(cont).nPage(), the handle is a
// temporary that ends with the statement, so a result that must outlast it may not point into it.
Cont containerOf(jlong cont) { return Cont(jfvLongToId(cont)); }
Obj objectOf(jlong obj) { return Obj(jfvLongToId(obj)); }

// A started iteration's address, or -1 after deleting the iterator.
jlong startedOrNone(ObjItr *itr, int started) {
    // Exactly 1 counts as started; 0 and every other result take the delete branch. Both arguments
    // are evaluated before the call, so the scan is over before the iterator can be deleted here.
    if (started != 1) {
        delete itr;
        return -1;
    }
    // From here the Java side holds the only pointer to the iterator. It is on the heap, unlike
    // the handles, because it has to outlive the native that started it.
    return jfvPointerToLong(itr);
}

}  // namespace

extern "C" {

// Type number, hash, page count and growth come as jlong because Java has no unsigned 32-bit
// integer. The casts keep the low 32 bits: 3000000000 arrives whole, whereas a jint could not hold
// it.
JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvContObj_1new(
    JNIEnv *env, jclass, jint session, jobject manager, jlong db, jlong typeN, jstring name,
    jlong hash, jlong initialPages, jlong percentGrow) {
    // Declared before everything else so that it is destroyed last: C++ destroys locals in reverse
    // order, so the handles and converted strings below are gone before the frame ends. The other
    // natives keep the same order.
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return -1;
    const jfvUtf n(env, name);
    // A null name from Java is allowed and goes on as a null pointer. A null pointer for a name
    // that was given means the conversion failed; without this test the call would look like one
    // for a container without a name.
    if (name != nullptr && n.get() == nullptr) return -1;
    fpiHandle<fvDBObj> database;
    // Only the db field of the unpacked identifier is used; a database is addressed by its number,
    // not by a full object identifier.
    database.setNumber(jfvLongToId(db).db);
    database.open(fvcRead);
    Obj result;
    // The kernel treats an empty name as none.
    if (fciCreateContObj(uint32_t(typeN), &database.h, n.get(), uint32_t(hash),
                         uint32_t(initialPages), uint32_t(percentGrow), &result.h) == 0)
        return -1;
    return jfvIdToLong(result.id());
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvContObj_1lockNoProp(
    JNIEnv *env, jclass, jint session, jobject manager, jlong cont, jint lockMode) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return;
    if (lockMode == 1) {
        // Update: the object manager opens the container for update; the
        // objects associated with it are not locked.
        fvId id = jfvLongToId(cont);
        id.update();
        return;
    }
    // Any other mode: a read lock, kept by the transaction after the handle
    // goes.
    Obj o = objectOf(cont);
    o.open(fvcRead);
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvContObj_1refreshOpen(
    JNIEnv *env, jclass, jint session, jobject manager, jlong cont, jint mode) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return;
    unsigned char changed = 0;
    // The call needs somewhere to report whether the container changed, but the native returns
    // void, so the flag is dropped. Java learns of a failure through the manager alone.
    containerOf(cont).refreshOpen(fvMode(mode), &changed, 0);
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvContObj_1releaseReadLock(
    JNIEnv *env, jclass, jint session, jobject manager, jlong cont) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return;
    Obj o = objectOf(cont);
    // The C function gets the address of the C handle inside o, not a copy, so what it does to the
    // handle is what o's destructor finds afterwards.
    fciCloseContObj(&o.h, 1);
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvContObj_1delete(JNIEnv *env, jclass,
                                                                             jint session,
                                                                             jobject manager,
                                                                             jlong cont) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return;
    Obj o = objectOf(cont);
    fvDelete(o);
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvContObj_1deleteNoProp(
    JNIEnv *env, jclass, jint session, jobject manager, jlong cont) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return;
    Obj o = objectOf(cont);
    // The steps match the delete native above; only the kernel function differs, so a change to
    // the one usually belongs in the other too.
    fvDeleteNoProp(o);
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvContObj_1convertObjects(
    JNIEnv *env, jclass, jint session, jobject manager, jlong cont) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return;
    const fpiRef<fvContObj> ref(jfvLongToId(cont));
    ref.convertObjects();
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvContObj_1transferControl(
    JNIEnv *env, jclass, jint session, jobject manager, jlong cont, jlong ap) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return;
    fpiHandle<fvAPObj> partition;
    // The partition comes packed like any identifier, and its db field alone is taken as the
    // partition's number.
    partition.set_APID(jfvLongToId(ap).db);
    containerOf(cont).transferControl(partition);
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvContObj_1returnControl(
    JNIEnv *env, jclass, jint session, jobject manager, jlong cont) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return;
    containerOf(cont).returnControl();
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvContObj_1controlledBy(
    JNIEnv *env, jclass, jint session, jobject manager, jlong cont) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return -1;
    const fpiRef<fvContObj> ref(jfvLongToId(cont));
    fpiHandle<fvAPObj> partition;
    ref.controlledBy(partition);
    // When no partition controls the container the handle stays invalid. Java then gets the same
    // -1 as for an invalid frame, and only the manager can tell the two apart.
    if (!partition.isValid()) return -1;
    return jfvIdToLong(partition.id());
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvContObj_1containedIn(
    JNIEnv *env, jclass, jint session, jobject manager, jlong cont) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return -1;
    const fpiRef<fvContObj> ref(jfvLongToId(cont));
    fpiHandle<fvDBObj> database;
    ref.containedIn(database);
    return jfvIdToLong(database.id());
}

JNIEXPORT jstring JNICALL Java_com_ferv_pm_ExternalInterface_jfvContObj_1name(JNIEnv *env, jclass,
                                                                              jint session,
                                                                              jobject manager,
                                                                              jlong cont) {
    {
        const ErrorEnvHolder frame(session, env, manager);
        if (!frame.valid()) return javaString(env, nullptr);
        // The name lives in a string of the session: copied out while the
        // session is current.
        const char *name = containerOf(cont).name();
        // The handle that gave the name is already gone, but the text is not its own. The Java
        // string is built before the frame is destroyed, since a return value is evaluated before
        // locals are. A null name leaves the block, which ends the frame, and the empty string is
        // made after it.
        if (name != nullptr) return javaString(env, name);
    }
    return javaString(env, nullptr);
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvContObj_1nPage(JNIEnv *env, jclass,
                                                                             jint session,
                                                                             jobject manager,
                                                                             jlong cont) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return 0;
    Cont c = containerOf(cont);
    // The cast to uint32_t comes before the widening so that the top bit is not taken for a sign:
    // 0xFFFFFFFF becomes 4294967295, not -1.
    return jlong(uint32_t(c.nPage()));
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvContObj_1percentGrow(
    JNIEnv *env, jclass, jint session, jobject manager, jlong cont) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return 0;
    Cont c = containerOf(cont);
    return jlong(uint32_t(c.percentGrow()));
}

JNIEXPORT jint JNICALL Java_com_ferv_pm_ExternalInterface_jfvContObj_1hash(JNIEnv *env, jclass,
                                                                           jint session,
                                                                           jobject manager,
                                                                           jlong cont) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return 0;
    Cont c = containerOf(cont);
    return jint(c.hash());
}

JNIEXPORT jboolean JNICALL Java_com_ferv_pm_ExternalInterface_jfvContObj_1isUpdated(
    JNIEnv *env, jclass, jint session, jobject manager, jlong cont) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return JNI_FALSE;
    return containerOf(cont).isUpdated() ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvContObj_1lookupObj(
    JNIEnv *env, jclass, jint session, jobject manager, jlong cont, jstring name, jint mode) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return -1;
    const jfvUtf n(env, name);
    if (name != nullptr && n.get() == nullptr) return -1;
    const Obj scope = objectOf(cont);
    Obj found;
    // The mode number is cast unchecked, so Java's constants must have the same values as fvMode.
    // Any result but 1 counts as not found.
    if (found.lookupObj(scope, n.get(), fvMode(mode)) != 1) return -1;
    return jfvIdToLong(found.id());
}

JNIEXPORT jboolean JNICALL Java_com_ferv_pm_ExternalInterface_jfvContObj_1existObj(
    JNIEnv *env, jclass, jint session, jobject manager, jlong cont, jstring name) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return JNI_FALSE;
    const jfvUtf n(env, name);
    if (name != nullptr && n.get() == nullptr) return JNI_FALSE;
    const Obj scope = objectOf(cont);
    Obj scratch;
    // The test is a real look-up in read mode whose handle is thrown away. A look-up that fails
    // for some other reason also answers false.
    return scratch.lookupObj(scope, n.get(), fvcRead) == 1 ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jint JNICALL Java_com_ferv_pm_ExternalInterface_jfvContObj_1containerOid(
    JNIEnv *env, jclass, jint session, jobject manager, jobject object, jobject result) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return -1;
    // Zeroed first, so that the identifier is null unless the Java object supplies a value.
    fvId id = {0, 0, 0, 0};
    setOidFromJavaOid(env, id, object);
    // The null identifier has no container: nothing is asked of the kernel.
    if (id.isNull()) return -1;
    const fpiRef<fvObj> ref(id);
    const fpiHandle<fvContObj> container = ref.containedIn();
    const fvId contId = container.id();
    if (contId.isNull()) return -1;
    // The container's type number is needed beside its identifier, and this handle is made to ask
    // for it.
    const Obj c(contId);
    // The Java result object is written only here, after both null tests; on -1 it keeps its
    // former contents.
    setJavaOidFromOid(env, result, contId, c.typeN());
    return 1;
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvContObjScanItr(
    JNIEnv *env, jclass, jint session, jobject manager, jlong cont, jlong typeN) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return -1;
    const Obj scope = objectOf(cont);
    ObjItr *itr = new ObjItr;
    // The type number is set before scan, because scan is what starts the iteration. The scope
    // handle ends with this native while the iterator lives on.
    itr->setTypeNumber(uint32_t(typeN));
    return startedOrNone(itr, itr->scan(scope, fvcNoOpen));
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvContObjScanPredItr(
    JNIEnv *env, jclass, jint session, jobject manager, jlong cont, jlong typeN, jint accessMode,
    jstring predicate) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return -1;
    const jfvUtf p(env, predicate);
    // This return stands before the iterator is allocated, so a failed conversion leaves nothing
    // to delete.
    if (predicate != nullptr && p.get() == nullptr) return -1;
    Obj scope = objectOf(cont);
    // The predicate scan reads the container: it is opened for read first
    // (a refusal shows in the scan).
    scope.open(fvcRead);
    ObjItr *itr = new ObjItr;
    itr->setTypeNumber(uint32_t(typeN));
    // A null predicate is allowed and passed on as an empty string, so scan receives a string in
    // either case.
    return startedOrNone(itr, itr->scan(scope, fvcNoOpen, fvAccessMode(accessMode),
                                        p.get() != nullptr ? p.get() : ""));
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvContObjContainedObjItr(
    JNIEnv *env, jclass, jint session, jobject manager, jlong cont) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return -1;
    const Cont c = containerOf(cont);
    ObjItr *itr = new ObjItr;
    // Here the container starts the iterator, which is passed by reference, and no type number is
    // set beforehand, unlike in the two scans.
    return startedOrNone(itr, c.contains(*itr, fvcNoOpen));
}

}  // extern "C"
