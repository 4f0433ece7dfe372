// The natives of persistent objects. Java names an object by its
// identifier; each native builds the handles it needs on its own stack
// (an object handle of the identifier, a database or partition handle of
// its number, the federation handle Java keeps) and drops them before it
// returns. Kernel errors go to the call's manager and the native answers
// its neutral value: nothing, false, "", 0 or -1 where an identifier is
// answered (the null identifier for a failed creation, copy or move; -1
// for a near object that cannot be read and a failed look-up). None of
// them throws, apart from the class map's own refusals on reading.
#include <jni.h>
#include <stdint.h>

#include "fv.h"
#include "api/c/fci_object.h"
#include "api/fpi_ap.h"
#include "api/fpi_cont.h"
#include "api/fpi_db.h"
#include "api/fpi_fd.h"
#include "api/fpi_itr.h"
#include "api/fpi_lookup.h"
#include "api/fpi_new.h"
#include "com_ferv_pm_Access.h"
#include "com_ferv_pm_ExternalInterface.h"
#include "fvj_cache.h"
#include "fvj_classmap.h"
#include "fvj_session.h"
#include "schema/fti_objref.h"
#include "types/ftm.h"

namespace {

typedef fpiHandle<fvObj> Obj;

// Wraps the identifier Java passes, by value, in a handle that lives on the caller's stack. The
// natives below that act on an object's handle start from here, so none of them hands a handle
// back to Java.
Obj objectOf(jlong obj) { return Obj(jfvLongToId(obj)); }

// A database travels in the same long format as an object, but just the db field is used. The
// other fields of the identifier are ignored, so any identifier with that db field names the same
// database.
fpiHandle<fvDBObj> databaseOf(jlong db) {
    fpiHandle<fvDBObj> h;
    h.setNumber(jfvLongToId(db).db);
    return h;
}

// A partition's number is carried in the db field of the unpacked identifier, the same place a
// database's number takes. The long alone therefore does not tell the two apart: the caller has to
// choose the right builder.
fpiHandle<fvAPObj> partitionOf(jlong ap) {
    fpiHandle<fvAPObj> h;
    h.set_APID(jfvLongToId(ap).db);
    return h;
}

// Here the long is the address of a handle, not a packed identifier. The handle is borrowed and
// must stay alive for the whole call; a zero has to be caught before the result is dereferenced,
// as withScope does.
const fpiHandle<fvFDObj> *federationOf(jlong fd) {
    return jfvLongToPointer<const fpiHandle<fvFDObj>>(fd);
}

// The kinds of scope a name lives in.
enum ScopeKind { ScopeObj, ScopeCont, ScopeDB, ScopeAP, ScopeFD };

// Runs op(scope handle) with the scope built for its kind.
template <class Op> auto withScope(ScopeKind kind, jlong scope, Op op) -> decltype(op(Obj())) {
    switch (kind) {
    case ScopeDB: return op(databaseOf(scope));
    case ScopeAP: return op(partitionOf(scope));
    case ScopeFD:
        // A federation scope of zero is allowed and stands for a default-built handle. Without
        // this test the next line would dereference a null pointer.
        if (scope == 0) return op(fpiHandle<fvFDObj>());
        return op(*federationOf(scope));
    // ScopeObj and ScopeCont both land here, since a container is named by an ordinary object
    // identifier. A new kind added to the enum would also be taken for an object unless it gets
    // its own case.
    default: return op(objectOf(scope));
    }
}

// Shared body of the five naming natives that FVJ_NAMING generates. The result of nameObj is not
// passed on, so Java learns of a refusal through its manager and not from a return value.
void nameIn(JNIEnv *env, jint session, jobject manager, jlong obj, ScopeKind kind, jlong scope,
            jstring name) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return;
    const jfvUtf n(env, name);
    // Two cases give a null n.get(). A null Java string goes on to the kernel as a null name,
    // while a string that was given but could not be converted ends the call before anything is
    // named.
    if (name != nullptr && n.get() == nullptr) return;
    const Obj o = objectOf(obj);
    withScope(kind, scope, [&](const fvHandleBase &s) { return o.nameObj(s, n.get()); });
}

// Counterpart of nameIn with the same choice of scope. It takes no name: the object and the scope
// are enough to find the entry to drop.
void unnameIn(JNIEnv *env, jint session, jobject manager, jlong obj, ScopeKind kind, jlong scope) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return;
    const Obj o = objectOf(obj);
    withScope(kind, scope, [&](const fvHandleBase &s) { return o.unnameObj(s, nullptr); });
}

// The inner block sets how long the session's frame lives. A name that was found is turned into a
// Java string inside it, before the frame's destructor runs; the answer for no name is built after
// the block and needs no session.
jstring nameInScope(JNIEnv *env, jint session, jobject manager, jlong obj, ScopeKind kind,
                    jlong scope) {
    const char *name = nullptr;
    {
        const ErrorEnvHolder frame(session, env, manager);
        if (!frame.valid()) return javaString(env, nullptr);
        const Obj o = objectOf(obj);
        name = withScope(kind, scope, [&](const fvHandleBase &s) { return o.getObjName(s); });
        // The name lives in a ring of the session's strings: copied out
        // while the session is current.
        if (name != nullptr) return javaString(env, name);
    }
    // Reached when the frame was valid but the scope holds no name for the object. It gives the
    // same answer as an invalid frame, so Java cannot tell the two apart by the string.
    return javaString(env, nullptr);
}

// The place may be an object, a container or a database, passed as the common base and cast for
// the kernel. The result of copy is not tested: the new handle starts out null, and a copy that
// fails leaves the null identifier to be answered as 0.
jlong copyNear(JNIEnv *env, jint session, jobject manager, jlong obj, const fvHandleBase &near) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return 0;
    const Obj o = objectOf(obj);
    Obj result;
    o.copy(static_cast<const Obj &>(near), result);
    return jfvIdToLong(result.id());
}

// Unlike copyNear, this has no second handle for the result: move works on the local handle
// itself, and the identifier is read from it afterwards. Java has to go on with the answered
// identifier, not the one it passed in.
jlong moveNear(JNIEnv *env, jint session, jobject manager, jlong obj, const Obj &near) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return 0;
    Obj o = objectOf(obj);
    // Tested explicitly because after a failed move the handle could still hold the old
    // identifier, which Java would take for a successful move.
    if (o.move(near) != 1) return 0;
    return jfvIdToLong(o.id());
}

// The database handle seen as the object handle the copy and move take:
// the kernel tells the kinds apart by the handle's kind byte.
const Obj &asObj(const fvHandleBase &h) { return static_cast<const Obj &>(h); }

}  // namespace

extern "C" {

// The call is made through a local copy of the identifier and its result is dropped, so a failure
// shows up in the manager alone.
JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvObj_1update(JNIEnv *env, jclass,
                                                                         jint session,
                                                                         jobject manager,
                                                                         jlong obj) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return;
    fvId id = jfvLongToId(obj);
    id.update();
}

// The unsigned type number is widened to a long, so it never reaches Java as a negative value. A
// result of 0 is also what an unusable session gives.
JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvObj_1typeN(JNIEnv *env, jclass,
                                                                         jint session,
                                                                         jobject manager,
                                                                         jlong obj) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return 0;
    return jlong(objectOf(obj).typeN());
}

// The mode is cast without a range check, so the Java constants must match the values of
// fvLockMode.
JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvObj_1lock(JNIEnv *env, jclass,
                                                                       jint session,
                                                                       jobject manager, jlong obj,
                                                                       jint lockMode) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return;
    objectOf(obj).lock(fvLockMode(lockMode));
}

// No lock call is made here. Mode 1 goes through the identifier's update, and any other value,
// even one that is no lock mode at all, opens the object for read.
JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvObj_1lockNoProp(
    JNIEnv *env, jclass, jint session, jobject manager, jlong obj, jint lockMode) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return;
    if (lockMode == 1) {
        fvId id = jfvLongToId(obj);
        id.update();
        return;
    }
    objectOf(obj).open(fvcRead);
}

// The class map is a native object whose address Java keeps as a long. It does the copying from
// the stored object to target; this native supplies the session and a reference on its own stack.
JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvObj_1readBuffer(
    JNIEnv *env, jclass, jint session, jobject manager, jlong obj, jlong classMap, jobject target,
    jobjectArray names, jboolean useRegex, jint checkReferences, jobject persistor) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return;
    // The frame is tested first, so an unusable session returns quietly even with a zero map. With
    // a valid session a zero map raises a Java exception, because returning quietly would leave
    // target unfilled with no sign of it.
    if (classMap == 0) {
        throwJavaException(env, "null class map");
        return;
    }
    ftiObjectRef ref(jfvLongToId(obj));
    jfvLongToPointer<fvjClassMap>(classMap)->readBuffer(env, target, ref, names, useRegex ? 1 : 0,
                                                        checkReferences, persistor);
}

// The reverse of readBuffer: the same class map carries the fields of source into the stored
// object. The checks run in the same order, session first and then the map.
JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvObj_1writeBuffer(
    JNIEnv *env, jclass, jint session, jobject manager, jlong obj, jlong classMap, jobject source,
    jobject persistor) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return;
    if (classMap == 0) {
        throwJavaException(env, "null class map");
        return;
    }
    ftiObjectRef ref(jfvLongToId(obj));
    jfvLongToPointer<fvjClassMap>(classMap)->writeBuffer(env, source, ref, persistor);
}

// Two failure values are kept apart. -1 means the session or the near object could not be used, so
// creation was never tried; 0 means the kernel was asked to create the object and refused.
JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvObj_1createNearObj(
    JNIEnv *env, jclass, jint session, jobject manager, jlong typeN, jlong near) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return -1;
    Obj nearHandle = objectOf(near);
    // Opening the near object first is what separates a bad place from a failed creation. Without
    // it both would come out of fciCreateObj as the same 0.
    if (nearHandle.open(fvcRead) != 1) return -1;
    Obj result;
    // The C interface works on the plain structures inside the handles, hence the addresses of the
    // h members. It fills result.h, from which the new identifier is read.
    if (fciCreateObj(unsigned(typeN), &nearHandle.h, &result.h) != 1) return 0;
    return jfvIdToLong(result.id());
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvObj_1delete(JNIEnv *env, jclass,
                                                                         jint session,
                                                                         jobject manager,
                                                                         jlong obj) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return;
    Obj o = objectOf(obj);
    fvDelete(o);
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvObj_1deleteNoProp(JNIEnv *env, jclass,
                                                                               jint session,
                                                                               jobject manager,
                                                                               jlong obj) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return;
    Obj o = objectOf(obj);
    fvDeleteNoProp(o);
}

// Each use defines three natives whose names carry S between In and Scope. FVJ_NAMING(FvDBObj,
// ScopeDB), for example, yields jfvObj_nameObjInFvDBObjScope, jfvObj_unnameObjInFvDBObjScope and
// jfvObj_getObjNameInFvDBObjScope on the Java side, where _1 in the C name is JNI's spelling of an
// underscore. S must match the Java declarations letter for letter, or the method fails to link
// when it is first called.
#define FVJ_NAMING(S, Kind) \
    JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvObj_1nameObjIn##S##Scope( \
        JNIEnv *env, jclass, jint session, jobject manager, jlong obj, jlong scope, \
        jstring name) { \
        nameIn(env, session, manager, obj, Kind, scope, name); \
    } \
    JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvObj_1unnameObjIn##S##Scope( \
        JNIEnv *env, jclass, jint session, jobject manager, jlong obj, jlong scope) { \
        unnameIn(env, session, manager, obj, Kind, scope); \
    } \
    JNIEXPORT jstring JNICALL Java_com_ferv_pm_ExternalInterface_jfvObj_1getObjNameIn##S##Scope( \
        JNIEnv *env, jclass, jint session, jobject manager, jlong obj, jlong scope) { \
        return nameInScope(env, session, manager, obj, Kind, scope); \
    }

// The first two uses differ in their Java names only, as withScope treats both kinds as objects.
// The long means something else in the others: a number for a database or partition, an address
// for the federation.
FVJ_NAMING(FvObj, ScopeObj)
FVJ_NAMING(FvContObj, ScopeCont)
FVJ_NAMING(FvDBObj, ScopeDB)
FVJ_NAMING(FvAPObj, ScopeAP)
FVJ_NAMING(FvFDObj, ScopeFD)

#undef FVJ_NAMING

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvObj_1lookupObj(
    JNIEnv *env, jclass, jint session, jobject manager, jlong scope, jstring name, jint openMode) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return -1;
    const jfvUtf n(env, name);
    if (name != nullptr && n.get() == nullptr) return -1;
    const Obj s = objectOf(scope);
    fpiRef<fvObj> found;
    if (found.lookupObj(s, n.get(), fvMode(openMode)) != 1) return -1;
    return jfvIdToLong(found.id);
}

// The kernel's status is reduced to 1 for success and 0 for anything else, so Java never sees
// another status value. An unusable session counts as 0 too.
JNIEXPORT jint JNICALL Java_com_ferv_pm_ExternalInterface_jfvObj_1fvUpdateIndexes(
    JNIEnv *env, jclass, jint session, jobject manager, jlong obj) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return 0;
    Obj o = objectOf(obj);
    return fvUpdateIndexes(o, fvIndexObjChanged) == 1 ? 1 : 0;
}

// Here obj is the Java object itself, not an identifier, and the class map does all the work on
// it. A zero map returns quietly, unlike in readBuffer and writeBuffer, where it raises an
// exception.
JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvObj_1populateRelationship(
    JNIEnv *env, jclass cls, jint session, jobject manager, jobject obj, jlong classMap,
    jclass toMany, jclass toOne) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid() || classMap == 0) return;
    jfvLongToPointer<fvjClassMap>(classMap)->populateAssocNum(env, cls, obj, toMany, toOne);
}

// Note the order of the arguments: the class map comes before the object, the reverse of
// populateRelationship. Both natives must keep the order of their Java declarations.
JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvObj_1nullRelationships(
    JNIEnv *env, jclass cls, jint session, jobject manager, jlong classMap, jobject obj) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid() || classMap == 0) return;
    jfvLongToPointer<fvjClassMap>(classMap)->nullRelationships(env, cls, obj);
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvObj_1copyNearObj(
    JNIEnv *env, jclass, jint session, jobject manager, jlong obj, jlong near) {
    return copyNear(env, session, manager, obj, objectOf(near));
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvObj_1copyNearCont(
    JNIEnv *env, jclass, jint session, jobject manager, jlong obj, jlong near) {
    return copyNear(env, session, manager, obj, objectOf(near));
}

// The database handle is built before copyNear sets up the session's frame. It converts to the
// common base by itself, so no cast is needed here, whereas moveNearDB needs asObj because
// moveNear takes an object handle.
JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvObj_1copyNearDB(JNIEnv *env, jclass,
                                                                              jint session,
                                                                              jobject manager,
                                                                              jlong obj, jlong db) {
    const fpiHandle<fvDBObj> d = databaseOf(db);
    return copyNear(env, session, manager, obj, d);
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvObj_1moveNearObj(
    JNIEnv *env, jclass, jint session, jobject manager, jlong obj, jlong near) {
    return moveNear(env, session, manager, obj, objectOf(near));
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvObj_1moveNearCont(
    JNIEnv *env, jclass, jint session, jobject manager, jlong obj, jlong near) {
    return moveNear(env, session, manager, obj, objectOf(near));
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvObj_1moveNearDB(JNIEnv *env, jclass,
                                                                              jint session,
                                                                              jobject manager,
                                                                              jlong obj, jlong db) {
    const fpiHandle<fvDBObj> d = databaseOf(db);
    return moveNear(env, session, manager, obj, asObj(d));
}

JNIEXPORT jboolean JNICALL Java_com_ferv_pm_ExternalInterface_jfvObj_1isValid(JNIEnv *env, jclass,
                                                                              jint session,
                                                                              jobject manager,
                                                                              jlong obj) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return JNI_FALSE;
    return jfvLongToId(obj).isValid() ? JNI_TRUE : JNI_FALSE;
}

// Fills the Java identifier with both the packed identifier and the type number. The type has to
// be asked of the object, which is why this needs a session although the identifier is already at
// hand.
JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvObj_1oidFor(JNIEnv *env, jclass,
                                                                         jint session,
                                                                         jobject manager, jlong obj,
                                                                         jobject javaId) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid() || javaId == nullptr) return;
    const unsigned typeN = objectOf(obj).typeN();
    setJavaOidFromOid(env, javaId, jfvLongToId(obj), typeN);
}

// The type number is cut to 32 bits before the test, so the upper half of the long has no effect
// on the answer.
JNIEXPORT jboolean JNICALL Java_com_ferv_pm_ExternalInterface_jfvObj_1isContainerType(
    JNIEnv *env, jclass, jint session, jobject manager, jlong typeN) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return JNI_FALSE;
    return ftmIsKindOf(uint32_t(typeN), 1002) ? JNI_TRUE : JNI_FALSE;
}

// The container reference starts out null and the result of containedIn is not tested, so an
// object whose container cannot be found answers 0.
JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvObj_1containedIn(JNIEnv *env, jclass,
                                                                               jint session,
                                                                               jobject manager,
                                                                               jlong obj) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return 0;
    const fpiRef<fvObj> ref(jfvLongToId(obj));
    fpiRef<fvContObj> container;
    ref.containedIn(container);
    return jfvIdToLong(container.id);
}

// Converts without a session: the session and manager arguments are left unnamed and no frame is
// set up. The identifier is zeroed first, so a null javaId and a conversion that sets nothing both
// give the null identifier.
JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvObj_1getConnIdFor(JNIEnv *env, jclass,
                                                                                jint, jobject,
                                                                                jobject javaId) {
    if (javaId == nullptr) return 0;
    fvId id{};
    setOidFromJavaOid(env, id, javaId);
    return jfvIdToLong(id);
}

// Pure arithmetic on the two longs, with no session and no look at the objects. Only the low 32
// bits count: 0x100030004 and 0x200030004 compare equal, since both keep 0x00030004.
JNIEXPORT jboolean JNICALL Java_com_ferv_pm_ExternalInterface_jfvObj_1compareConnectionIdsDBOC(
    JNIEnv *, jclass, jint, jobject, jlong a, jlong b) {
    return (a & 0xFFFFFFFFLL) == (b & 0xFFFFFFFFLL) ? JNI_TRUE : JNI_FALSE;
}

// A coarser test than the one above, on the low 16 bits. 0x00030004 and 0x00090004 are equal here,
// as both keep 0x0004, but differ under compareConnectionIdsDBOC.
JNIEXPORT jboolean JNICALL Java_com_ferv_pm_ExternalInterface_jfvObj_1compareConnectionIdsDB(
    JNIEnv *, jclass, jint, jobject, jlong a, jlong b) {
    return (a & 0xFFFF) == (b & 0xFFFF) ? JNI_TRUE : JNI_FALSE;
}

// The iterator is made on the heap because it must outlive this call: its address is what Java
// gets and later passes back. Failure is -1, not 0, so the caller has to test for that value
// before using the address.
JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jScopedObjectsItr(JNIEnv *env, jclass,
                                                                             jint session,
                                                                             jobject manager,
                                                                             jlong obj) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return -1;
    fpiItr<fvObj> *itr = new fpiItr<fvObj>;
    const Obj o = objectOf(obj);
    // The object is opened first, and the walk is not started if that fails. Either failure frees
    // the iterator here, since Java never receives its address.
    if (o.open(fvcRead) != 1 || o.getNameObj(*itr) != 1) {
        delete itr;
        return -1;
    }
    return jfvPointerToLong(itr);
}

// Built like jScopedObjectsItr, with the same ownership and the same -1, but the walk is started
// by getNameScope instead of getNameObj.
JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jScopedByItr(JNIEnv *env, jclass,
                                                                        jint session,
                                                                        jobject manager,
                                                                        jlong obj) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return -1;
    fpiItr<fvObj> *itr = new fpiItr<fvObj>;
    const Obj o = objectOf(obj);
    // A walk that could not start is of no use to Java: no iterator.
    if (o.open(fvcRead) != 1 || o.getNameScope(*itr) != 1) {
        delete itr;
        return -1;
    }
    return jfvPointerToLong(itr);
}

/* ---- com.ferv.pm.Access -------------------------------------------------------------------- */

JNIEXPORT void JNICALL Java_com_ferv_pm_Access_jfvObj_1createRelationshipField(
    JNIEnv *env, jclass, jobject owner, jint kind, jclass relationshipClass, jstring fieldName) {
    // The descriptor chosen here must be the declared type of the owner's field. JNI matches
    // descriptors exactly, so a field declared with a subclass or an interface of that type is not
    // found.
    const char *type = kind == 0   ? "Lcom/ferv/db/app/ToOneRelationship;"
                       : kind == 1 ? "Lcom/ferv/db/app/ToManyRelationship;"
                                   : nullptr;
    if (type == nullptr) {
        char message[80];
        // The longest value, -2147483648, makes a message of 60 characters, so the 80 bytes hold
        // it with its terminator.
        snprintf(message, sizeof message, "relationship kind %d, not 0 (to-one) or 1 (to-many)",
                 int(kind));
        throwJavaException(env, message);
        return;
    }
    if (owner == nullptr || relationshipClass == nullptr || fieldName == nullptr) {
        throwJavaException(env, "null owner, relationship class or field name");
        return;
    }
    const jmethodID init = env->GetMethodID(relationshipClass, "<init>",
                                            "(Lcom/ferv/db/iapp/Persistent;Ljava/lang/String;)V");
    // A failed JNI look-up or construction leaves its own Java exception pending, such as
    // NoSuchMethodError here. The code returns at once, because most JNI calls must not be made
    // while one is pending.
    if (init == nullptr) return;
    const jobject relationship = env->NewObject(relationshipClass, init, owner, fieldName);
    if (relationship == nullptr) return;
    const jclass ownerClass = env->GetObjectClass(owner);
    jfieldID field;
    {
        // The block releases the converted field name as soon as the field has been looked up,
        // before the remaining JNI calls.
        const jfvUtf name(env, fieldName);
        if (name.get() == nullptr) return;
        field = env->GetFieldID(ownerClass, name.get(), type);
    }
    env->DeleteLocalRef(ownerClass);
    // The owner is changed by the very last step, so an earlier failure leaves its field as it
    // was; the new relationship object is then simply left to the collector.
    if (field == nullptr) return;
    env->SetObjectField(owner, field, relationship);
    env->DeleteLocalRef(relationship);
}

}  // extern "C"
