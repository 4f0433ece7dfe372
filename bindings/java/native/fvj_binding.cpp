// The start-up natives of com.ferv.pm.Binding, the natives of
// com.ferv.pm.NonSessionConnection (no session) and the session natives of
// com.ferv.pm.ExternalInterface. Including fv.h gives this unit the static
// object that runs the kernel's process initialisation when the virtual
// machine loads the library.
#include <jni.h>
#include <stdint.h>
#include <stdlib.h>

#include "fv.h"
#include "fileaccess/fnm_file.h"
#include "platform/fcm.h"
#include "platform/feh.h"
#include "storage/startup/fsm.h"
#include "transactions/flm.h"
#include "types/ftm.h"
#include "com_ferv_pm_Binding.h"
#include "com_ferv_pm_ExternalInterface.h"
#include "com_ferv_pm_NonSessionConnection.h"
#include "fvj_cache.h"
#include "fvj_session.h"

namespace {

// The build of this library and the version of the interface the two halves
// speak.
constexpr jint kBuildVersion = 6;
constexpr jint kInterfaceVersion = 6;

// Registered to run at the kernel's process end; the binding has nothing
// left to finish by then.
void jfvFinalizeThreads() {}

// A session outlives the threads that have it current: it ends only through
// fvTermContext.
void keepSession(fvContext *context) {
    // Both pointers are checked because a thread can be without a context, and a context without a
    // session; in either case there is no flag to clear and nothing happens.
    if (context != nullptr && context->session() != nullptr) context->session()->autoDestroy = 0;
}

// The characters of a Java string for the length of a scope (null for a
// null string).
// Session 0's context current for a scope, the thread's previous one put
// back after it.
class OnSessionZero {
public:
    // The initialiser list reads the current context before the body replaces it, so previous_
    // holds what the thread had and not session 0's.
    OnSessionZero() : previous_(fvContext::current()) {
        fvContext::setCurrentShared(ErrorManager::getContext(0));
    }
    // The saved pointer may be null, and then the thread is simply left without a current context
    // again. Being a destructor, this also covers the early returns of a native.
    ~OnSessionZero() { fvContext::setCurrentShared(previous_); }
    // A copy would restore the same context a second time, possibly after the thread had moved on
    // to another one.
    OnSessionZero(const OnSessionZero &) = delete;
    OnSessionZero &operator=(const OnSessionZero &) = delete;

private:
    // Borrowed: this class puts the context back but does not delete it.
    fvContext *previous_;
};

// For a native without a session that reaches the kernel: the thread's
// current context, or session 0's for the scope when it has none (after
// fvTermContext or setToZero the kernel would find no session data).
class SomeSession {
public:
    // The flag is worked out before the switch below and remembered, because after the switch the
    // current context no longer tells whether the thread had one.
    SomeSession() : switched_(fvContext::current() == nullptr) {
        if (switched_) fvContext::setCurrentShared(ErrorManager::getContext(0));
    }
    // Only a thread that came in without a context is reset, and null is exactly what it had. A
    // thread with a session keeps it through the whole scope.
    ~SomeSession() {
        if (switched_) fvContext::setCurrentShared(nullptr);
    }
    SomeSession(const SomeSession &) = delete;
    SomeSession &operator=(const SomeSession &) = delete;

private:
    bool switched_;
};

}  // namespace

extern "C" {

/* ---- com.ferv.pm.Binding --------------------------------------------------------------------- */

JNIEXPORT jint JNICALL Java_com_ferv_pm_Binding_getBuildVersion(JNIEnv *, jclass) {
    return kBuildVersion;
}

JNIEXPORT jint JNICALL Java_com_ferv_pm_Binding_getInterfaceVersion(JNIEnv *, jclass) {
    return kInterfaceVersion;
}

JNIEXPORT jint JNICALL Java_com_ferv_pm_Binding_jfvInitAllThreads(JNIEnv *env, jclass,
                                                                  jint fileTableSize,
                                                                  jint initialPages, jint maxPages,
                                                                  jboolean installSignalHandler) {
    // The error manager is set up before the kernel starts. jInitBinding makes the same call, so
    // init may run more than once in a process.
    ErrorManager::init(env);
    // The sizes go through as unsigned and are not checked, so callers must not pass negative
    // ones: -1 would arrive as 4294967295. The kernel's result is returned unchanged.
    return fvInit(unsigned(fileTableSize), unsigned(initialPages), unsigned(maxPages),
                  installSignalHandler);
}

// Prepares the context that is already current when the library is loaded, then leaves the thread
// with none. A further call on the same thread therefore returns false, unless something has made
// a context current in between.
JNIEXPORT jboolean JNICALL Java_com_ferv_pm_Binding_jInitBinding(JNIEnv *env, jclass) {
    // The Java IDs are fetched before anything else is changed, so a failure here leaves the
    // handlers and the current context as they were.
    if (!jfvGetAllJavaIDs(env)) return JNI_FALSE;
    ErrorManager::init(env);
    fvContext *context = fvContext::current();
    if (context == nullptr) return JNI_FALSE;
    keepSession(context);
    // A negative index means the context has no entry yet. The test keeps a context that already
    // has one from being entered twice.
    if (ErrorManager::get(context) < 0) ErrorManager::create(env, context);
    // The old handler is saved before it is overwritten. Only the message handler is replaced
    // here, while fvInitContext replaces the error handler as well.
    if (fehSessionData *errors = fehSessionDataGetFunction()) {
        errors->savedMsgHandler = errors->msgHandler;
        errors->msgHandler = javaMsgHandler;
    }
    fvRegOnExitFunc(jfvFinalizeThreads);
    // This comes last, because the session data fetched above belongs to the context that is still
    // current up to here.
    fvContext::setCurrentShared(nullptr);
    return JNI_TRUE;
}

/* ---- com.ferv.pm.NonSessionConnection ---------------------------------------------------------- */

JNIEXPORT jboolean JNICALL Java_com_ferv_pm_NonSessionConnection_jexists(JNIEnv *env, jclass,
                                                                         jstring bootFile) {
    if (bootFile == nullptr) {
        throwJavaException(env, "null boot file");
        return JNI_FALSE;
    }
    // A null string has been turned away with an exception above, so null characters here mean
    // that they could not be fetched.
    const jfvUtf boot(env, bootFile);
    if (boot.get() == nullptr) return JNI_FALSE;
    const OnSessionZero zero;
    // Declared after zero, so the handle is destroyed first, while session 0's context is still
    // current.
    fpiHandle<fvFDObj> fd;
    return fd.exist(boot.get(), fvcNoOpen) ? JNI_TRUE : JNI_FALSE;
}

// In a JNI function name "_1" stands for an underscore, so the Java method is jgetFV_FD_BOOT.
// Renaming either side alone breaks the link.
JNIEXPORT jstring JNICALL Java_com_ferv_pm_NonSessionConnection_jgetFV_1FD_1BOOT(JNIEnv *env,
                                                                                 jclass) {
    const char *value;
    {
        const OnSessionZero zero;
        // The pointer belongs to the process environment and not to the session, so it can still
        // be used after the scope has ended. It is null when the variable is not set.
        value = getenv("FV_FD_BOOT");
    }
    return javaString(env, value);
}

JNIEXPORT void JNICALL Java_com_ferv_pm_NonSessionConnection_jfvSetDIZUsage(JNIEnv *, jclass,
                                                                            jint usage) {
    fvSetDIZUsage(usage);
}

JNIEXPORT void JNICALL Java_com_ferv_pm_NonSessionConnection_jfvExitCleanup(JNIEnv *env, jclass) {
    // The context has to be fetched while the error manager still has its entries, so the
    // manager's own cleanup comes last. The thread's previous context is not put back.
    fvContext::setCurrentShared(ErrorManager::getContext(0));
    fvExitCleanup();
    ErrorManager::cleanup(env);
}

JNIEXPORT void JNICALL Java_com_ferv_pm_NonSessionConnection_jsetKernelOptions(JNIEnv *, jclass,
                                                                               jint options) {
    ErrorEntry::setKernelOptions(options);
}

JNIEXPORT jboolean JNICALL Java_com_ferv_pm_NonSessionConnection_jfvCheckLS(JNIEnv *env, jclass,
                                                                            jstring host) {
    const jfvUtf name(env, host);
    // A null host is allowed and is passed on as null. Only a string that was given but whose
    // characters could not be read ends the call here.
    if (host != nullptr && name.get() == nullptr) return JNI_FALSE;
    const SomeSession session;
    return fvCheckLS(name.get()) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_ferv_pm_NonSessionConnection_jfvStartInternalLS(JNIEnv *,
                                                                                    jclass) {
    const SomeSession session;
    return fvStartInternalLS(nullptr, nullptr) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_ferv_pm_NonSessionConnection_jfvStopInternalLS(JNIEnv *, jclass,
                                                                                   jint wait,
                                                                                   jboolean force) {
    const SomeSession session;
    return fvStopInternalLS(wait, force) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jobject JNICALL Java_com_ferv_pm_NonSessionConnection_jSchemaManager_1invokeRelInfoMethod(
    JNIEnv *env, jclass, jclass target, jstring methodName, jstring signature) {
    // The look-up has a scope of its own, so the characters of both names are released before the
    // Java method runs, however long that takes.
    jmethodID method = nullptr;
    {
        const jfvUtf name(env, methodName);
        const jfvUtf sig(env, signature);
        if (target == nullptr || name.get() == nullptr || sig.get() == nullptr) return nullptr;
        method = env->GetStaticMethodID(target, name.get(), sig.get());
    }
    if (method == nullptr) {
        // A target without such a method is an ordinary case: the NoSuchMethodError is cleared and
        // the caller sees plain null. An exception thrown by the method itself is not cleared and
        // reaches the Java caller.
        env->ExceptionClear();
        return nullptr;
    }
    return env->CallStaticObjectMethod(target, method);
}

/* ---- com.ferv.pm.ExternalInterface: sessions ------------------------------------------------- */

JNIEXPORT jint JNICALL Java_com_ferv_pm_ExternalInterface_jSessionPersistor_1fvInitContext(
    JNIEnv *env, jclass, jint initialPages, jint maxPages) {
    auto *context = new fvContext(unsigned(initialPages), unsigned(maxPages));
    // The new context must be current before the handlers are installed, since the session data
    // fetched next is that of the current context. It also stays current when the native returns.
    fvContext::setCurrentShared(context);
    if (fehSessionData *errors = fehSessionDataGetFunction()) {
        errors->savedMsgHandler = errors->msgHandler;
        errors->msgHandler = javaMsgHandler;
        errors->savedErrorHandler = errors->errorHandler;
        errors->errorHandler = javaErrorHandler;
    }
    // The index is the session number that Java hands back to the other session natives. The
    // context itself lives until fvTermContext deletes it.
    const int index = ErrorManager::create(env, context);
    keepSession(context);
    return index;
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jSessionPersistor_1fvSwitchContext(
    JNIEnv *env, jclass, jint session, jobject manager) {
    // Session number 0 means "no session" here and detaches the thread; it does not select session
    // 0's context.
    if (session == 0) {
        fvContext::setCurrentShared(nullptr);
        return;
    }
    fvContext *context = jfvCheckSession(env, session);
    // An unknown session leaves both the thread's current context and the manager entries
    // untouched.
    if (context == nullptr) return;
    ErrorManager::set(session, env, manager);
    // Current even while the kernel options keep the frames from switching.
    fvContext::setCurrentShared(context);
}

// Ends a session and leaves the thread without a current context. Session 0 is the exception: its
// context is not deleted, the thread is only detached from it.
JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jSessionPersistor_1fvTermContext(
    JNIEnv *env, jclass, jint session, jobject manager) {
    fvContext *context = jfvCheckSession(env, session);
    if (context == nullptr) return;
    ErrorManager::set(session, env, manager);
    // Session 0's entry gets the same environment and manager, because the delete below runs with
    // session 0 current and not the session being ended.
    ErrorManager::set(0, env, manager);
    fvContext *zero = ErrorManager::getContext(0);
    if (context != zero) {
        // The context about to be deleted must not be the current one, so session 0's takes its
        // place for the time of the delete.
        fvContext::setCurrentShared(zero);
        delete context;
        ErrorManager::drop(env, context);
    }
    fvContext::setCurrentShared(nullptr);
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jErrorManager_1setToZero(JNIEnv *env,
                                                                                   jclass,
                                                                                   jint session) {
    if (jfvCheckSession(env, session) == nullptr) return;
    // The null manager drops the Java object from the session's entry while the session itself
    // goes on existing; fvSwitchContext can set a manager again later.
    ErrorManager::set(session, env, nullptr);
    fvContext::setCurrentShared(nullptr);
}

/* ---- com.ferv.pm.ExternalInterface: session settings (the frame) ------------------------------ */

JNIEXPORT void JNICALL
Java_com_ferv_pm_ExternalInterface_jSessionPersistor_1fvSetLargeObjectMemoryLimit(
    JNIEnv *env, jclass, jint session, jobject manager, jlong limit) {
    // The frame must be a named local, so that it lasts until the kernel call has returned.
    // Nothing goes to the kernel unless valid() holds; the setting natives below keep the same
    // order.
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return;
    fvSetLargeObjectMemoryLimit(int(int32_t(limit)));
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jSessionPersistor_1fvSetHotMode(
    JNIEnv *env, jclass, jint session, jobject manager, jboolean hot) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return;
    fvSetHotMode(hot);
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jSessionPersistor_1fvNoLock(
    JNIEnv *env, jclass, jint session, jobject manager) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return;
    fvNoLock();
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jSessionPersistor_1fvRunStatus(
    JNIEnv *env, jclass, jint session, jobject manager) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return;
    fvRunStatus();
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jSessionPersistor_1fvSetLockWait(
    JNIEnv *env, jclass, jint session, jobject manager, jint wait) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return;
    fvSetLockWait(wait);
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jSessionPersistor_1fvUseIndex(
    JNIEnv *env, jclass, jint session, jobject manager, jboolean use) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return;
    fvUseIndex(use);
}

JNIEXPORT jint JNICALL Java_com_ferv_pm_ExternalInterface_jSessionPersistor_1fvGetOfflineMode(
    JNIEnv *env, jclass, jint session, jobject manager) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return 0;
    return jint(fvGetOfflineMode());
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jSessionPersistor_1fvSetOfflineMode(
    JNIEnv *env, jclass, jint session, jobject manager, jint mode) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return;
    fvSetOfflineMode(fvOfflineMode(mode));
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jSessionPersistor_1fvSetRpcTimeout(
    JNIEnv *env, jclass, jint session, jobject manager, jlong timeout) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return;
    // The timeout is cut to its low 32 bits before it is widened again, so the result is the same
    // whether the platform's long has 32 or 64 bits.
    fvSetRpcTimeout(long(int32_t(timeout)));
}

JNIEXPORT jobject JNICALL Java_com_ferv_pm_ExternalInterface_jSessionPersistor_1fvAllocObject(
    JNIEnv *env, jclass, jclass cls) {
    // AllocObject must not be given a null class, so the caller gets an exception instead.
    if (cls == nullptr) {
        throwJavaException(env, "null class");
        return nullptr;
    }
    // AllocObject creates the instance without running any constructor, so its fields hold Java's
    // default values. For an interface or an abstract class it returns null with an
    // InstantiationException pending.
    return env->AllocObject(cls);
}

JNIEXPORT jboolean JNICALL Java_com_ferv_pm_ExternalInterface_jSessionPersistor_1fillOidTypeN(
    JNIEnv *env, jclass, jint session, jobject manager, jobject javaId) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return JNI_FALSE;
    if (javaId == nullptr) {
        throwJavaException(env, "null identifier");
        return JNI_FALSE;
    }
    fvId id{};
    setOidFromJavaOid(env, id, javaId);
    unsigned typeN = 0;
    bool found = false;
    // A nonzero oc names an object. With oc 0 only the database number counts, and it is tried
    // first as a database and then as a partition: db 12 with oc 0 asks for database 12, and for
    // partition 12 if that is not valid.
    if (id.oc != 0) {
        const fpiHandle<fvObj> object(id);
        if (object.isValidObjHandle()) {
            typeN = object.typeN();
            found = true;
        }
    } else {
        fpiHandle<fvDBObj> database;
        database.setNumber(id.db);
        if (database.isValid()) {
            typeN = database.typeN();
            found = true;
        } else {
            fpiHandle<fvAPObj> partition;
            partition.setNumber(id.db);
            if (partition.isValid()) {
                typeN = partition.typeN();
                found = true;
            }
        }
    }
    // The Java identifier is written only after a type number was found, so on false it still has
    // its old value.
    if (!found) return JNI_FALSE;
    jfvSetLongField(env, javaId, jfvIdTypeN, typeN);
    return JNI_TRUE;
}

JNIEXPORT jboolean JNICALL Java_com_ferv_pm_ExternalInterface_jHasSessionPersistor_1fvIsKindOf(
    JNIEnv *env, jclass, jint session, jobject manager, jlong type, jlong baseType) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return JNI_FALSE;
    // Type numbers are unsigned 32-bit values, which a Java int cannot hold in full, so they
    // travel in a long and only the low 32 bits are used.
    return ftmIsKindOf(uint32_t(type), uint32_t(baseType)) ? JNI_TRUE : JNI_FALSE;
}

}  // extern "C"
