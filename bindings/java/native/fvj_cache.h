/*
 * fvj_cache: the Java classes, fields and methods the native half uses,
 * resolved once at start-up (jfvGetAllJavaIDs, from jInitBinding) into
 * process-wide tables, the accessors that go through them, and the two
 * helpers that raise the binding's own Java exceptions.
 *
 * The tables are written once, before any session exists, and only read
 * afterwards. The class references looked up at start-up serve only to
 * resolve the identifiers: code that needs a class later looks it up
 * again. A counter per class, field and method row records the look-ups
 * the cache saved (the diagnostic print-out of com.ferv.diag.JniCacheStats).
 */
#ifndef FV_BINDINGS_JAVA_FVJ_CACHE_H
#define FV_BINDINGS_JAVA_FVJ_CACHE_H

#include <jni.h>

/* The rows of the field table. */
enum jfvFieldIndex {
    jfvTransactionExternalHandle = 0,
    jfvFDObjExternalHandle = 1,
    jfvIdDB = 2,
    jfvIdOC = 3,
    jfvIdPage = 4,
    jfvIdSlot = 5,
    jfvIdTypeN = 6,
    jfvFieldCount = 27
};

/* The rows of the method table. */
enum jfvMethodIndex {
    jfvToOneInit = 0,
    jfvToManyInit = 1,
    jfvRegisterKernelError = 2,
    jfvMethodCount = 12
};

enum { jfvClassCount = 20 };

/* Resolves the four tables in order (classes, fields, methods, the static
 * method), stopping at the first missing one: two lines naming it on
 * standard output, the JNI look-up's error left pending, false. True when
 * everything was found. */
bool jfvGetAllJavaIDs(JNIEnv *env);

/* The cached identifiers (valid after a successful jfvGetAllJavaIDs). */
jmethodID jfvMethod(jfvMethodIndex row);

/* Field accessors on a Java object by field row; each counts the saved
 * look-ups of the row and of its class. */
jint jfvGetIntField(JNIEnv *env, jobject object, jfvFieldIndex row);
void jfvSetIntField(JNIEnv *env, jobject object, jfvFieldIndex row, long value);
jlong jfvGetLongField(JNIEnv *env, jobject object, jfvFieldIndex row);
void jfvSetLongField(JNIEnv *env, jobject object, jfvFieldIndex row, long long value);
jobject jfvGetObjectField(JNIEnv *env, jobject object, jfvFieldIndex row);

/* True when no Java exception is pending. */
bool checkJavaError(JNIEnv *env);
/* Throws com.ferv.db.FervRuntimeException with the message, unless an
 * exception is pending already (the first one wins). 0. */
int throwJavaException(JNIEnv *env, const char *message);
/* The same with the exception class named in JNI form. 0. */
int throwTypeNException(JNIEnv *env, const char *className, const char *message);

/* Prints the counters on standard output. */
void jfvPrintCacheStats();

#endif
