// The natives of the federated database wrapper. Java keeps the address
// of a native fpiHandle<fvFDObj> as a jlong; each native works on it in
// the frame of its session, posts kernel errors to the call's manager and
// answers the neutral value (-1 for an identifier, false, 0, "") when the
// kernel fails.
#include <jni.h>
#include <stdint.h>
#include <stdio.h>

#include "fv.h"
#include "api/fpi_ap.h"
#include "api/fpi_db.h"
#include "api/fpi_fd.h"
#include "com_ferv_pm_ExternalInterface.h"
#include "fvj_cache.h"
#include "fvj_session.h"

namespace {

// Gives Java the operations of a federated database through a heap-allocated handle whose address
// travels as a jlong. jfvFDObj makes the handle, jfvFDObj_1open opens the federation through it
// and jfvFDObj_1free deletes it; the other natives expect the address in between. They first build
// an FDFrame, which enters the session and turns the number back into a handle, and return at once
// when it is not usable. Looked-up objects go back to Java as identifiers, not addresses.
typedef fpiHandle<fvFDObj> FD;

FD *fdOf(jlong fd) { return jfvLongToPointer<FD>(fd); }

// The characters of a Java string for the length of a scope (null for a
// null string).
// The frame of a native on a federation handle; usable() is false for an
// invalid session (exception pending) and for a null handle (thrown here:
// no kernel call could make sense of it).
class FDFrame {
public:
    // The member order puts the session frame before the handle. A zero handle throws in a valid
    // frame alone, because an invalid one already has its own exception pending.
    FDFrame(JNIEnv *env, jint session, jobject manager, jlong fd)
        : frame_(session, env, manager), fd_(fdOf(fd)) {
        if (frame_.valid() && fd_ == nullptr) throwJavaException(env, "null federation handle");
    }
    bool usable() const { return frame_.valid() && fd_ != nullptr; }
    // Dereferences without a check, so usable() must be asked first. The const of an FDFrame
    // covers the pointer and not the handle behind it, which lets a native declare its frame const
    // and still call open or update.
    FD &fd() const { return *fd_; }

private:
    const ErrorEnvHolder frame_;
    // Borrowed from Java: the frame does not delete it, jfvFDObj_1free does.
    FD *fd_;
};

// The flag decides, not the identifier: callers pass whatever id their handle holds, even after a
// failed lookup.
jlong idOrNone(bool found, const fvId &id) { return found ? jfvIdToLong(id) : jlong(-1); }

}  // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvFDObj(JNIEnv *env, jclass,
                                                                    jint session, jobject manager) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return 0;
    // Java owns the handle from here on and must give it to jfvFDObj_1free. The 0 answered for an
    // invalid session is the value FDFrame refuses as null.
    return jfvPointerToLong(new FD());
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvFDObj_1open(
    JNIEnv *env, jclass, jint session, jobject manager, jlong fd, jstring bootFile, jint openMode,
    jboolean recover) {
    const FDFrame f(env, session, manager, fd);
    if (!f.usable()) return;
    // A null string gets its own exception before the conversion, so the test on boot.get() is
    // left with failed conversions.
    if (bootFile == nullptr) {
        throwJavaException(env, "null boot file");
        return;
    }
    const jfvUtf boot(env, bootFile);
    if (boot.get() == nullptr) return;
    // openMode is cast as it stands, so Java must pass the kernel's own number for the mode.
    f.fd().open(boot.get(), fvMode(openMode), recover ? 1 : 0, nullptr);
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvFDObj_1number(JNIEnv *env, jclass,
                                                                            jint session,
                                                                            jobject manager,
                                                                            jlong fd) {
    const FDFrame f(env, session, manager, fd);
    if (!f.usable()) return 0;
    // Going through uint32_t widens without sign: a number of 0xFFFFFFFF reaches Java as
    // 4294967295 and not as -1.
    return jlong(uint32_t(f.fd().number()));
}

JNIEXPORT jstring JNICALL Java_com_ferv_pm_ExternalInterface_jfvFDObj_1lockServerName(
    JNIEnv *env, jclass, jint session, jobject manager, jlong fd) {
    // Declared outside the block so that the pointer outlasts the frame: the block ends the frame
    // first, and the Java string is made after that.
    const char *name = nullptr;
    {
        const FDFrame f(env, session, manager, fd);
        if (!f.usable()) return nullptr;
        name = f.fd().lockServerName();
    }
    return javaString(env, name);
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvFDObj_1lock(JNIEnv *env, jclass,
                                                                         jint session,
                                                                         jobject manager, jlong fd,
                                                                         jint lockMode) {
    const FDFrame f(env, session, manager, fd);
    if (!f.usable()) return;
    // Nothing is returned, so a refused lock shows in the errors posted to the manager.
    f.fd().lock(fvLockMode(lockMode));
}

JNIEXPORT jint JNICALL Java_com_ferv_pm_ExternalInterface_jfvFDObj_1openMode(JNIEnv *env, jclass,
                                                                             jint session,
                                                                             jobject manager,
                                                                             jlong fd) {
    const FDFrame f(env, session, manager, fd);
    if (!f.usable()) return 0;
    return jint(f.fd().openMode());
}

JNIEXPORT jstring JNICALL Java_com_ferv_pm_ExternalInterface_jfvFDObj_1name(JNIEnv *env, jclass,
                                                                            jint session,
                                                                            jobject manager,
                                                                            jlong fd) {
    const char *name = nullptr;
    {
        const FDFrame f(env, session, manager, fd);
        if (!f.usable()) return nullptr;
        name = f.fd().name();
    }
    return javaString(env, name);
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvFDObj_1dumpCatalog(JNIEnv *env, jclass,
                                                                                jint session,
                                                                                jobject manager,
                                                                                jlong fd) {
    const FDFrame f(env, session, manager, fd);
    if (!f.usable()) return;
    // Writes to the C stdout of the process and not to System.out, so the catalog does not follow
    // a redirection made with System.setOut.
    f.fd().dumpCatalog(stdout, fvFileNameFormat(1), 1);
    // The Java side's output is buffered apart from this one.
    fflush(stdout);
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvFDObj_1pageSize(JNIEnv *env, jclass,
                                                                              jint session,
                                                                              jobject manager,
                                                                              jlong fd) {
    const FDFrame f(env, session, manager, fd);
    if (!f.usable()) return 0;
    return jlong(f.fd().pageSize());
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvFDObj_1hasDB(JNIEnv *env, jclass,
                                                                           jint session,
                                                                           jobject manager,
                                                                           jlong fd, jstring name) {
    const FDFrame f(env, session, manager, fd);
    if (!f.usable()) return -1;
    const jfvUtf n(env, name);
    // Declared after the frame and so destroyed before it, while the session frame is still in
    // force.
    fpiHandle<fvDBObj> database;
    // A null name stops at the first test and does not reach the kernel. The answer must be
    // exactly 1 to count as found.
    const bool found = n.get() != nullptr && database.exist(f.fd(), n.get(), fvcNoOpen) == 1;
    return idOrNone(found, database.id());
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvFDObj_1hasAP(JNIEnv *env, jclass,
                                                                           jint session,
                                                                           jobject manager,
                                                                           jlong fd, jstring name) {
    const FDFrame f(env, session, manager, fd);
    if (!f.usable()) return -1;
    const jfvUtf n(env, name);
    fpiHandle<fvAPObj> partition;
    // Same rule as in jfvFDObj_1hasDB: a null name and an unknown one both give -1.
    const bool found = n.get() != nullptr && partition.exist(f.fd(), n.get(), fvcNoOpen) == 1;
    return idOrNone(found, partition.id());
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvFDObj_1bootAP(JNIEnv *env, jclass,
                                                                            jint session,
                                                                            jobject manager,
                                                                            jlong fd) {
    const FDFrame f(env, session, manager, fd);
    if (!f.usable()) return -1;
    fpiHandle<fvAPObj> partition;
    // The result of the call is not looked at: whether the handle was filled decides, so the
    // validity test has to come after it.
    f.fd().bootAP(partition);
    return idOrNone(partition.isValid() != 0, partition.id());
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvFDObj_1lookupObj(
    JNIEnv *env, jclass, jint session, jobject manager, jlong fd, jstring name, jint openMode) {
    const FDFrame f(env, session, manager, fd);
    if (!f.usable()) return -1;
    const jfvUtf n(env, name);
    if (n.get() == nullptr) return -1;
    fpiRef<fvObj> object;
    // The lookup and object.id stand in one argument list, whose evaluation order C++ leaves open.
    // idOrNone takes the identifier by reference and reads it in its body, after the lookup has
    // run.
    return idOrNone(object.lookupObj(f.fd(), n.get(), fvMode(openMode)) == 1, object.id);
}

JNIEXPORT jboolean JNICALL Java_com_ferv_pm_ExternalInterface_jfvFDObj_1existObj(
    JNIEnv *env, jclass, jint session, jobject manager, jlong fd, jstring name) {
    const FDFrame f(env, session, manager, fd);
    if (!f.usable()) return JNI_FALSE;
    const jfvUtf n(env, name);
    if (n.get() == nullptr) return JNI_FALSE;
    fpiHandle<fvObj> object;
    // The mode is fixed to read because a plain yes or no goes back; the handle ends with the
    // call.
    return object.lookupObj(f.fd(), n.get(), fvcRead) == 1 ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvFDObj_1upgradeObjects(
    JNIEnv *env, jclass, jint session, jobject manager, jlong fd) {
    const FDFrame f(env, session, manager, fd);
    if (!f.usable()) return;
    // As with convertObjects and update below, Java learns of a failure from the manager's errors
    // alone.
    f.fd().upgradeObjects(0);
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvFDObj_1convertObjects(
    JNIEnv *env, jclass, jint session, jobject manager, jlong fd) {
    const FDFrame f(env, session, manager, fd);
    if (!f.usable()) return;
    f.fd().convertObjects(0);
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvFDObj_1update(JNIEnv *env, jclass,
                                                                           jint session,
                                                                           jobject manager,
                                                                           jlong fd) {
    const FDFrame f(env, session, manager, fd);
    if (!f.usable()) return;
    f.fd().update();
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvFDObj_1free(JNIEnv *env, jclass,
                                                                         jint session,
                                                                         jobject manager,
                                                                         jlong fd) {
    // Uses the plain session frame because FDFrame would throw for a null handle, and freeing 0 is
    // meant to do nothing. With an invalid session the handle is left allocated.
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid() || fd == 0) return;
    // From here on the address Java holds is dead and must not be passed to another native.
    delete fdOf(fd);
}

}  // extern "C"
