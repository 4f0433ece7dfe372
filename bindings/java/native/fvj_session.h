/*
 * fvj_session: the binding's sessions and the frame of a native call.
 *
 * A session is a kernel context (fvContext) in a slot of the session table;
 * Java holds the slot number. Slot 0 is the kernel's initial context
 * (jInitBinding); further sessions take the lowest free slot, and the table
 * grows by 25 slots when full. The table is read and replaced under one
 * native lock; creating and dropping a session also enter the Java monitor
 * of GlobalLockManager's object, as Java code synchronising on it expects.
 *
 * Kernel errors of a session go to a Java error manager
 * (com.ferv.pm.ErrorManager.cpp_registerKernelError). Which one:
 * - a native call's frame (ErrorEnvHolder) binds its manager for the length
 *   of the call, in the calling thread only, innermost first: an error
 *   raised in a call nested inside another (a Java callback calling back in)
 *   reaches the inner call's manager, and the outer one's again once the
 *   inner call has returned; another thread on the same session never sees
 *   this call's manager;
 * - outside such a call, the session's lasting binding, set by
 *   fvSwitchContext, fvTermContext and the short frame (ErrorManager::set),
 *   held as a global reference and deleted when replaced;
 * - with neither, the error goes to standard error with its level, number
 *   and text.
 * No local reference outlives its call and no JNIEnv crosses threads:
 * posting takes the posting thread's environment from the JavaVM kept at
 * start-up.
 *
 * A session index is checked before use: outside the table or a free slot,
 * the frame throws FervRuntimeException "invalid session %d" and the
 * kernel is not called.
 */
#ifndef FV_BINDINGS_JAVA_FVJ_SESSION_H
#define FV_BINDINGS_JAVA_FVJ_SESSION_H

#include <jni.h>

#include "fv.h"

/* The session table. */
class ErrorManager {
public:
    /* Makes the table of 25 free slots and the monitor object; keeps the
     * virtual machine for posting. A second call keeps the table. */
    static void init(JNIEnv *env);
    /* Deletes the monitor object's global reference. */
    static void cleanup(JNIEnv *env);
    /* Registers the context in the lowest free slot; its index. */
    static int create(JNIEnv *env, fvContext *context);
    /* Frees the context's slot and its lasting binding. */
    static void drop(JNIEnv *env, fvContext *context);
    /* The slot of the context, -1 when none. */
    static int get(fvContext *context);
    /* The slot's context; null for an index outside the table or a free slot. */
    static fvContext *getContext(int index);
    /* The lasting binding: the manager (null: none) as a new global
     * reference in place of the old one; makes the slot's context current
     * in the thread unless the kernel options say otherwise. 1, or 0 for an
     * invalid index (nothing done). */
    static int set(int index, JNIEnv *env, jobject manager);
    /* Posts a kernel error of the context to the manager bound for it (see
     * above). */
    static void post(fvContext *context, int level, unsigned number, const char *text);
    /* The number of slots. */
    static int size();
};

/* ErrorEntry::kernelOptions: while 0, binding a session makes its context
 * current in the calling thread; any other value leaves the thread's
 * context alone. */
class ErrorEntry {
public:
    static void setKernelOptions(int options);
    static int kernelOptions();
};

/* The frame of a session-bound native call. valid() is false after an
 * invalid session index (the exception is pending); the native then
 * returns its failure value without calling the kernel. */
class ErrorEnvHolder {
public:
    ErrorEnvHolder(int session, JNIEnv *env, jobject errorManager);
    ~ErrorEnvHolder();
    ErrorEnvHolder(const ErrorEnvHolder &) = delete;
    ErrorEnvHolder &operator=(const ErrorEnvHolder &) = delete;
    bool valid() const { return context_ != nullptr; }
    fvContext *context() const { return context_; }

    /* The frame's link in the calling thread's chain of calls. */
    ErrorEnvHolder *outer_;
    jobject manager_;

private:
    fvContext *context_;
};

/* Throws "invalid session %d" unless the index names a session; the
 * session's context or null. */
fvContext *jfvCheckSession(JNIEnv *env, int session);

/* The handlers installed in the binding's sessions. */
int javaErrorHandler(fvErrorLevel level, const fvError *record, const void *handle,
                     const char *text);
void javaMsgHandler(const char *text);

/* NewStringUTF of the text, "" for null. */
jstring javaString(JNIEnv *env, const char *text);

/* An fvId and a Java com.ferv.pm.fvId; the four numbers are truncated to
 * 16 bits on the way in and zero-extended on the way out. */
void setOidFromJavaOid(JNIEnv *env, fvId &id, jobject javaId);
void setJavaOidFromOid(JNIEnv *env, jobject javaId, const fvId &id, unsigned typeN);
/* An fvId and its jlong: the four 16-bit words in memory order (database
 * in bits 0-15, container 16-31, page 32-47, slot 48-63). */
jlong jfvIdToLong(const fvId &id);
fvId jfvLongToId(jlong value);
/* A native object and its jlong: all 64 bits of the address; 0 none. */
template <class T> jlong jfvPointerToLong(T *p) { return jlong(intptr_t(p)); }
template <class T> T *jfvLongToPointer(jlong value) {
    return reinterpret_cast<T *>(intptr_t(value));
}

/* A Java string's modified UTF-8 characters for the length of a scope
 * (null for a null string), released when the scope ends. */
class jfvUtf {
public:
    jfvUtf(JNIEnv *env, jstring s)
        : env_(env), s_(s), chars_(s != nullptr ? env->GetStringUTFChars(s, nullptr) : nullptr) {}
    ~jfvUtf() {
        if (chars_ != nullptr) env_->ReleaseStringUTFChars(s_, chars_);
    }
    jfvUtf(const jfvUtf &) = delete;
    jfvUtf &operator=(const jfvUtf &) = delete;
    const char *get() const { return chars_; }
    // False when the Java string was given but its characters could not be
    // had (an OutOfMemoryError is then pending).
    bool ok() const { return s_ == nullptr || chars_ != nullptr; }
    // The characters, null for a null or an empty string.
    const char *orNullWhenEmpty() const {
        return chars_ != nullptr && chars_[0] != '\0' ? chars_ : nullptr;
    }

private:
    JNIEnv *env_;
    jstring s_;
    const char *chars_;
};

#endif
