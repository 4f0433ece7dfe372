// Transactions and XA transactions (fvj_trans.h).
#include "fvj_trans.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "com_ferv_pm_ExternalInterface.h"
#include "fvj_cache.h"
#include "fvj_session.h"

namespace {

// Set by the last init of any session; recover continues a scan with it.
std::atomic<xa_switch_t *> storedSwitch{nullptr};

// Refuses a missing or over-long part; true when the part fits.
bool checkPart(JNIEnv *env, jbyteArray part, const char *name) {
    // Large enough for the longest text formed below; snprintf would cut a longer one rather than
    // overrun the buffer.
    char message[80];
    if (part == nullptr) {
        snprintf(message, sizeof message, "null XID %s", name);
        throwJavaException(env, message);
        return false;
    }
    // After a refusal no JNI call but the exception's own may be made; the
    // part stays unread and the first refusal stands.
    if (env->ExceptionCheck()) return false;
    const jsize length = env->GetArrayLength(part);
    // The same limit, 64, serves both parts: 64 bytes pass, while a 65-byte bqual is refused with
    // "XID bqual of 65 bytes, more than 64". Two full parts make 128 bytes, which is what the data
    // array of an XID holds, so constructXID can copy them one after the other without a further
    // check.
    if (length > MAXGTRIDSIZE) {
        snprintf(message, sizeof message, "XID %s of %d bytes, more than %ld", name, int(length),
                 long(MAXGTRIDSIZE));
        throwJavaException(env, message);
        return false;
    }
    return true;
}

// The XID of the Java values, or the XA code the native returns.
struct JavaXid {
    // The declaration order matters: members are initialised in this order, so xid is zeroed
    // before constructXID, run by the initialiser of built, writes into it. In the opposite order
    // the zeroing would wipe the finished XID. When built is false, xid is still all zero.
    XID xid;
    bool built;
    JavaXid(JNIEnv *env, jint formatID, jbyteArray gtrid, jbyteArray bqual)
        : xid(), built(constructXID(env, &xid, formatID, gtrid, bqual)) {}
};

// What recover's reports need: the thread's environment, the target and
// its callback.
struct RecoverTarget {
    JNIEnv *env;
    jobject target;
    jmethodID method;
};

// A new Java byte array with a copy of the bytes, as a local reference the caller deletes. A
// length of 0 gives an empty array, not null; null means the allocation failed and an exception is
// pending.
jbyteArray byteArrayOf(JNIEnv *env, const char *bytes, long length) {
    jbyteArray array = env->NewByteArray(jsize(length));
    if (array != nullptr && length > 0)
        env->SetByteArrayRegion(array, 0, jsize(length), reinterpret_cast<const jbyte *>(bytes));
    return array;
}

// Passes one XID to the Java callback, splitting data back into its two parts: with lengths 20 and
// 4, gtrid is bytes 0-19 and bqual bytes 20-23. This mirrors the layout constructXID builds.
void reportToJava(const XID &xid, void *context) {
    auto *to = static_cast<RecoverTarget *>(context);
    JNIEnv *env = to->env;
    // The scan loop knows nothing of Java and goes on reporting after a callback has thrown. The
    // remaining XIDs are skipped here, so the exception stays pending until the native returns;
    // jfvRecoverAll still counts them.
    if (env->ExceptionCheck()) return;
    jbyteArray gtrid = byteArrayOf(env, xid.data, xid.gtrid_length);
    jbyteArray bqual = byteArrayOf(env, xid.data + xid.gtrid_length, xid.bqual_length);
    if (gtrid != nullptr && bqual != nullptr)
        env->CallVoidMethod(to->target, to->method, jint(xid.formatID), gtrid, bqual);
    // Released for each XID, because local references otherwise last until the native returns and
    // a long scan would pile up two per branch. DeleteLocalRef is permitted while an exception is
    // pending.
    if (gtrid != nullptr) env->DeleteLocalRef(gtrid);
    if (bqual != nullptr) env->DeleteLocalRef(bqual);
}

// The lookup of the callback happens only once the first scan found
// something; until then the report is a pass-through that looks it up.
struct LazyTarget {
    RecoverTarget target;
    // Set before the lookup and never reset, so a failed lookup is not repeated for the following
    // XIDs with its exception pending.
    bool looked;
    // False until the lookup has found the method and the target is not null. While it is false,
    // XIDs are counted but not passed on.
    bool usable;
};

void reportLazily(const XID &xid, void *context) {
    auto *lazy = static_cast<LazyTarget *>(context);
    if (!lazy->looked) {
        lazy->looked = true;
        JNIEnv *env = lazy->target.env;
        jclass cls = env->FindClass("com/ferv/pm/XATransactionPersistor");
        if (cls != nullptr) {
            // The signature takes the format number and the two byte arrays, in the order of the
            // arguments reportToJava passes. The target has to be an instance of this class, as
            // the method ID is valid only for it and its subclasses.
            lazy->target.method = env->GetMethodID(cls, "cpp_registerRecoverableXIDs", "(I[B[B)V");
            env->DeleteLocalRef(cls);
        }
        lazy->usable = lazy->target.method != nullptr && lazy->target.target != nullptr;
    }
    if (lazy->usable) reportToJava(xid, &lazy->target);
}

// A plain cast without a check, so callers test for 0 first. The value must come from jfvTrans and
// not yet have been given to jfvTrans_free.
fvTrans *transactionOf(jlong trans) { return jfvLongToPointer<fvTrans>(trans); }

// The frame and XID every XID-taking XA native needs, then the kernel's
// call on resource manager 0; XAER_INVAL when either cannot be made.
jint callWithXid(JNIEnv *env, jint session, jobject manager, jint formatID, jbyteArray gtrid,
                 jbyteArray bqual, int (*call)(XID *, int, long), long flags) {
    // Made before the XID, so that a bad session is refused first, and kept until the return, so
    // that errors the kernel raises during the call reach this manager.
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return XAER_INVAL;
    JavaXid x(env, formatID, gtrid, bqual);
    if (!x.built) return XAER_INVAL;
    return call(&x.xid, 0, flags);
}

}  // namespace

bool constructXID(JNIEnv *env, XID *xid, jint formatID, jbyteArray gtrid, jbyteArray bqual) {
    // Both parts are checked, so that the first refusal is the one raised
    // even when the second is bad too.
    const bool gtridFits = checkPart(env, gtrid, "gtrid");
    const bool bqualFits = checkPart(env, bqual, "bqual");
    if (!gtridFits || !bqualFits) return false;
    // Built aside and copied to the caller's XID only at the end, which keeps that one untouched
    // on every failure. The braces zero it, so the data bytes after the two parts are 0.
    XID built{};
    built.formatID = formatID;
    built.gtrid_length = env->GetArrayLength(gtrid);
    built.bqual_length = env->GetArrayLength(bqual);
    if (built.gtrid_length > 0)
        env->GetByteArrayRegion(gtrid, 0, jsize(built.gtrid_length),
                                reinterpret_cast<jbyte *>(built.data));
    // bqual follows gtrid directly, without padding: with a gtrid of 20 bytes it starts at
    // data[20].
    if (built.bqual_length > 0)
        env->GetByteArrayRegion(bqual, 0, jsize(built.bqual_length),
                                reinterpret_cast<jbyte *>(built.data + built.gtrid_length));
    if (env->ExceptionCheck()) return false;
    *xid = built;
    return true;
}

// With 32 branches the calls find 15, 15 and 2, and the short third call ends the loop with 32.
// With exactly 15, a second call is needed to learn that nothing follows; it finds 0 and the
// result is 15.
int jfvRecoverAll(jfvRecoverScan first, jfvRecoverScan more, jfvRecoverReport report,
                  void *context) {
    XID xids[jfvRecoverBatch];
    int found = first(xids, jfvRecoverBatch, 0, TMSTARTRSCAN);
    // Nothing found (0) and an error (negative) both return before any report, so the Java
    // callback is not even looked up.
    if (found <= 0) return found;
    int count = 0;
    for (;;) {
        // The second bound keeps the loop inside the array should a scan return more than the
        // places it was given. The array is reused for the next batch, so a report must copy what
        // it wants to keep.
        for (int i = 0; i < found && i < jfvRecoverBatch; ++i) {
            report(xids[i], context);
            ++count;
        }
        // A batch that is not full is the last one. Without a continuation the first batch is all
        // that is reported.
        if (found < jfvRecoverBatch || more == nullptr) break;
        found = more(xids, jfvRecoverBatch, 0, TMNOFLAGS);
        if (found <= 0) break;
    }
    return count;
}

xa_switch_t *jfvStoredXASwitch() { return storedSwitch.load(); }

extern "C" {

/* ---- Transactions ------------------------------------------------------------------------- */

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvTrans(JNIEnv *env, jclass,
                                                                    jint session, jobject manager) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return 0;
    // The Java side owns the object from here on and gives it back through jfvTrans_free. The 0
    // returned for an invalid session is the value the other natives treat as no transaction.
    return jfvPointerToLong(new fvTrans());
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvTrans_1begin(
    JNIEnv *env, jclass, jint session, jobject manager, jlong trans, jint openMode, jint lockWait,
    jint indexMode) {
    const ErrorEnvHolder frame(session, env, manager);
    // An invalid session leaves an exception pending, but a 0 transaction returns quietly; the
    // natives below do the same, and only jfvXATrans_init throws for it.
    if (!frame.valid() || trans == 0) return;
    transactionOf(trans)->start(fvMode(openMode), lockWait, fvIndexMode(indexMode));
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvTrans_1abort(JNIEnv *env, jclass,
                                                                          jint session,
                                                                          jobject manager,
                                                                          jlong trans) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid() || trans == 0) return;
    transactionOf(trans)->abort(fvcKeepHandles);
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvTrans_1commit(JNIEnv *env, jclass,
                                                                           jint session,
                                                                           jobject manager,
                                                                           jlong trans) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid() || trans == 0) return;
    transactionOf(trans)->commit();
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvTrans_1checkpoint(
    JNIEnv *env, jclass, jint session, jobject manager, jlong trans, jint downgradeMode) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid() || trans == 0) return;
    transactionOf(trans)->commitAndHold(fvDowngradeMode(downgradeMode));
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvTrans_1upgrade(JNIEnv *env, jclass,
                                                                            jint session,
                                                                            jobject manager,
                                                                            jlong trans) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid() || trans == 0) return;
    transactionOf(trans)->upgrade();
}

JNIEXPORT jboolean JNICALL Java_com_ferv_pm_ExternalInterface_jfvTrans_1isActive(
    JNIEnv *env, jclass, jint session, jobject manager, jlong trans) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid() || trans == 0) return JNI_FALSE;
    return transactionOf(trans)->isActive() ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvTrans_1free(JNIEnv *env, jclass,
                                                                         jint session,
                                                                         jobject manager,
                                                                         jlong trans) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid() || trans == 0) return;
    // The address is dead after this, while the Java side still holds the number; passing it to
    // any native again, this one included, would reach freed memory.
    delete transactionOf(trans);
}

/* ---- XA transactions ----------------------------------------------------------------------- */

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvXATrans_1init(
    JNIEnv *env, jclass, jint session, jobject manager, jlong trans, jstring openInfo,
    jint openMode, jint lockWait, jint indexMode) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return;
    if (trans == 0) {
        throwJavaException(env, "null transaction");
        return;
    }
    const char *info = openInfo != nullptr ? env->GetStringUTFChars(openInfo, nullptr) : nullptr;
    // The characters could not be had and an OutOfMemoryError is pending, so the kernel is not
    // called. A null openInfo is no error and goes to fv_xa_init as null.
    if (openInfo != nullptr && info == nullptr) return;
    xa_switch_t *sw = fv_xa_init(*transactionOf(trans), info, fvMode(openMode), lockWait,
                                 fvIndexMode(indexMode), fvcKeepHandles);
    // Released before anything else, whatever fv_xa_init returned. This call is permitted even if
    // the error manager has left an exception pending.
    if (info != nullptr) env->ReleaseStringUTFChars(openInfo, info);
    // One switch serves the whole process, so an init on another session replaces it. A null
    // result is stored too, and recover then falls back to fvvXAswitch.
    storedSwitch.store(sw);
}

JNIEXPORT jint JNICALL Java_com_ferv_pm_ExternalInterface_jfvXATrans_1start(
    JNIEnv *env, jclass, jint session, jobject manager, jint formatID, jbyteArray gtrid,
    jbyteArray bqual, jint flags) {
    // The detour through uint32_t keeps a flag in bit 31 from being sign-extended where long has
    // 64 bits: the jint 0x80000000 becomes 0x0000000080000000, not 0xFFFFFFFF80000000. The end and
    // commit natives convert their flags the same way.
    return callWithXid(env, session, manager, formatID, gtrid, bqual, fv_xa_start,
                       long(uint32_t(flags)));
}

JNIEXPORT jint JNICALL Java_com_ferv_pm_ExternalInterface_jfvXATrans_1end(
    JNIEnv *env, jclass, jint session, jobject manager, jint formatID, jbyteArray gtrid,
    jbyteArray bqual, jint flags) {
    return callWithXid(env, session, manager, formatID, gtrid, bqual, fv_xa_end,
                       long(uint32_t(flags)));
}

JNIEXPORT jint JNICALL Java_com_ferv_pm_ExternalInterface_jfvXATrans_1commit(
    JNIEnv *env, jclass, jint session, jobject manager, jint formatID, jbyteArray gtrid,
    jbyteArray bqual, jint flags) {
    return callWithXid(env, session, manager, formatID, gtrid, bqual, fv_xa_commit,
                       long(uint32_t(flags)));
}

JNIEXPORT jint JNICALL Java_com_ferv_pm_ExternalInterface_jfvXATrans_1prepare(
    JNIEnv *env, jclass, jint session, jobject manager, jint formatID, jbyteArray gtrid,
    jbyteArray bqual) {
    return callWithXid(env, session, manager, formatID, gtrid, bqual, fv_xa_prepare, TMNOFLAGS);
}

JNIEXPORT jint JNICALL Java_com_ferv_pm_ExternalInterface_jfvXATrans_1rollback(
    JNIEnv *env, jclass, jint session, jobject manager, jint formatID, jbyteArray gtrid,
    jbyteArray bqual) {
    return callWithXid(env, session, manager, formatID, gtrid, bqual, fv_xa_rollback, TMNOFLAGS);
}

JNIEXPORT jint JNICALL Java_com_ferv_pm_ExternalInterface_jfvXATrans_1recover(JNIEnv *env, jclass,
                                                                              jint session,
                                                                              jobject manager, jint,
                                                                              jobject target) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return XAER_INVAL;
    // A scan continues through the switch init stored; without one, through
    // the kernel's own, which is what init would have stored.
    xa_switch_t *sw = storedSwitch.load();
    if (sw == nullptr) sw = &fvvXAswitch;
    LazyTarget lazy{{env, target, nullptr}, false, false};
    // The scan opens with fv_xa_recover itself, and only the continuations go through the switch.
    // The lazy target lives on this stack frame, which is enough because every report is made
    // before jfvRecoverAll returns.
    return jfvRecoverAll(fv_xa_recover, sw->xa_recover_entry, reportLazily, &lazy);
}

}  // extern "C"
