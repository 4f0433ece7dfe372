// The member-map root: names and places, the persistor's callbacks, the
// reference read and the converters of the built-in persistent classes
// (fvj_membermap.h).
#include "fvj_membermap.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <string>

#include "api/c/fci_varray.h"
#include "fvj_cache.h"
#include "fvj_session.h"
#include "api/fpi_err.h"
#include "objects/fom_ocb.h"

namespace {

// Rows of the cached method table: the persistor's callbacks.
const jfvMethodIndex kRegisterFetchError = jfvMethodIndex(3);
// These numbers must agree with the table that jfvMethod reads: the method found there is called
// with a fixed argument list, so a wrong row would call another method with arguments that do not
// fit it.
const jfvMethodIndex kProvideConnectionIdFor = jfvMethodIndex(4);
const jfvMethodIndex kProvideObj = jfvMethodIndex(5);
const jfvMethodIndex kInternObject = jfvMethodIndex(7);
const jfvMethodIndex kProvideConnectionIdForObject = jfvMethodIndex(8);

// The caller owns the copy and frees it with delete[]. text must not be null; the setters test
// that before they call.
char *copyOf(const char *text) {
    const size_t n = strlen(text) + 1;
    char *copy = new char[n];
    memcpy(copy, text, n);
    return copy;
}

// A method identifier looked up once: the look-up's exception is left
// pending as checkJavaError finds it; a failed look-up is tried again.
jmethodID cached(std::atomic<jmethodID> &slot, JNIEnv *env, jclass cls, const char *name,
                 const char *signature) {
    // The acquire load pairs with the release store below. Threads that meet an empty slot
    // together may each look the method up, which costs time but needs no lock. Once the slot is
    // filled cls is ignored, so a slot must belong to one class and one method.
    jmethodID id = slot.load(std::memory_order_acquire);
    if (id != nullptr) return id;
    if (cls == nullptr) return nullptr;
    id = env->GetMethodID(cls, name, signature);
    checkJavaError(env);
    if (id != nullptr) slot.store(id, std::memory_order_release);
    return id;
}

jmethodID cachedOf(std::atomic<jmethodID> &slot, JNIEnv *env, const char *className,
                   const char *name, const char *signature) {
    // The slot is read before FindClass, so a filled one costs no class look-up.
    jmethodID id = slot.load(std::memory_order_acquire);
    if (id != nullptr) return id;
    jclass cls = env->FindClass(className);
    // The exception that FindClass raised stays pending for the caller.
    if (cls == nullptr) return nullptr;
    id = cached(slot, env, cls, name, signature);
    env->DeleteLocalRef(cls);
    return id;
}

// The kernel context of the calling thread, made current again when the
// scope ends (a Java callback may switch sessions).
class KeepContext {
public:
    KeepContext() : saved_(fvContext::current()) {}
    ~KeepContext() { fvContext::setCurrentShared(saved_); }
    // A copy would set the saved context once more at the end of some other scope, so copying is
    // ruled out.
    KeepContext(const KeepContext &) = delete;
    KeepContext &operator=(const KeepContext &) = delete;

private:
    fvContext *saved_;
};

// Gives, for example, #1-5-12-3 for database 1, container 5, page 12 and slot 3.
std::string idText(const fvId &id) {
    char text[64];
    snprintf(text, sizeof text, "#%u-%u-%u-%u", unsigned(id.db), unsigned(id.oc), unsigned(id.page),
             unsigned(id.slot));
    return text;
}

// Throws "<what> <id> cannot be opened for update"; 0.
int refuseUpdate(JNIEnv *env, const char *what, const fvId &id) {
    const std::string message = std::string(what) + " " + idText(id) +
                                " cannot be opened for update";
    return throwJavaException(env, message.c_str());
}

// The slot does not count, and one zero among the other three parts is enough. A short null
// reference widened with its object's database and container, such as #1-5-0-0, is therefore still
// null.
bool isNullRef(const fvId &id) { return id.db == 0 || id.oc == 0 || id.page == 0; }

}  // namespace

/* ---- Construction ---------------------------------------------------------------------------- */

MemberMap::MemberMap()
    : fieldID(nullptr), memberDesc{nullptr, 0}, next(nullptr), memberName(nullptr),
      isReference(false) {}

// The map owns the maps that follow it, so a follower must be allocated with new and stand in one
// list only. It is unlinked before it is deleted; its own destructor then finds no next and leaves
// the rest to this loop.
MemberMap::~MemberMap() {
    // The list is destroyed iteratively: a long one must not recurse deeply.
    MemberMap *rest = next;
    next = nullptr;
    while (rest != nullptr) {
        MemberMap *after = rest->next;
        rest->next = nullptr;
        delete rest;
        rest = after;
    }
    delete[] memberName;
}

// The base map transfers nothing and returns 0, the status the leaves use for failure.
int MemberMap::readBuffer(JNIEnv *, jobject, ftiObjectRef &, jobject, int) { return 0; }
int MemberMap::writeBuffer(JNIEnv *, jobject, ftiObjectRef &, jobject) { return 0; }
// reportFetchError hands this null on to the persistor, and tests for it before it releases the
// array.
jintArray MemberMap::getFetchIndexes(JNIEnv *) { return nullptr; }

// memberDesc is set only when both the member and the class are given. Otherwise it keeps its
// earlier value, at first the empty layout of the constructor, for which getVCB returns null. The
// field identifier is replaced in either case.
void MemberMap::setMemberInfo(ftiClassRef *classHandle, ftiMember *member, jfieldID field) {
    if (member != nullptr) {
        setMemberName(member->memberName());
        if (classHandle != nullptr) memberDesc = classHandle->memberDesc(member->memberID());
    }
    fieldID = field;
}

void MemberMap::setMemberName(const char *name) {
    if (name == nullptr) return;
    // Copied before the old name is freed, so passing the map's own memberName works, and a failed
    // allocation leaves the old name in place.
    char *copy = copyOf(name);
    delete[] memberName;
    memberName = copy;
}

void *MemberMap::getAddr(ftiObjectRef &objectRef) {
    // Needed for the call only; the address is all that the caller gets.
    unsigned count = 0;
    return objectRef.memberAddress(memberDesc, count, 0);
}

fomVCB *MemberMap::getVCB(ftiObjectRef &objectRef) {
    // A null align means that no layout has been set, so the offset below would have no meaning.
    if (memberDesc.align == nullptr) return nullptr;
    fvObj *object = *objectRef;
    if (object == nullptr) return nullptr;
    fomVCB *vcb = nullptr;
    // The member holds a pointer to the fomVCB, not the fomVCB itself. It is copied by bytes from
    // its offset: with offset 24 and pointers of 8 bytes, from bytes 24 to 31. The pointer read
    // may be null too, so callers test the result.
    memcpy(&vcb, reinterpret_cast<char *>(object) + memberDesc.offset, sizeof vcb);
    return vcb;
}

// Without an interface name, readOid accepts whatever object the persistor provides.
OidMemberMap::OidMemberMap() : interfaceName(nullptr) { isReference = true; }
OidMemberMap::~OidMemberMap() { delete[] interfaceName; }
// Unlike in setMemberName, null is a value here: it clears the name and so turns off the class
// test in readOid.
void OidMemberMap::setInterfaceName(const char *name) {
    char *copy = name == nullptr ? nullptr : copyOf(name);
    delete[] interfaceName;
    interfaceName = copy;
}

// The name is needed once there are elements to read, as readVArrayRefs creates the Java array
// from that class.
VArrayOidMemberMap::VArrayOidMemberMap() : elementClassName(nullptr) {}
VArrayOidMemberMap::~VArrayOidMemberMap() { delete[] elementClassName; }
void VArrayOidMemberMap::setElementClassName(const char *name) {
    char *copy = name == nullptr ? nullptr : copyOf(name);
    delete[] elementClassName;
    elementClassName = copy;
}

VArrayStructMemberMap::VArrayStructMemberMap() : elementClassName(nullptr) {}
VArrayStructMemberMap::~VArrayStructMemberMap() { delete[] elementClassName; }
void VArrayStructMemberMap::setElementClassName(const char *name) {
    char *copy = name == nullptr ? nullptr : copyOf(name);
    delete[] elementClassName;
    elementClassName = copy;
}

/* ---- Classes --------------------------------------------------------------------------------- */

jclass MemberMap::findClass(JNIEnv *env, const char *dottedName) {
    // The name goes unchanged to a Java static method, because JNI's own FindClass takes names
    // with slashes, not dots. A null result need not come with an exception, so a caller that
    // wants one tests for it, as readVArrayRefs does.
    jclass connection = env->FindClass("com/ferv/pm/NonSessionConnection");
    if (connection == nullptr) return nullptr;
    jmethodID find = env->GetStaticMethodID(connection, "findClass",
                                            "(Ljava/lang/String;)Ljava/lang/Class;");
    jclass found = nullptr;
    if (find != nullptr) {
        jstring name = javaString(env, dottedName);
        if (name != nullptr) {
            found = static_cast<jclass>(env->CallStaticObjectMethod(connection, find, name));
            // A Java exception from the look-up stays pending for the caller.
            if (!checkJavaError(env)) found = nullptr;
            env->DeleteLocalRef(name);
        }
    }
    env->DeleteLocalRef(connection);
    if (found == nullptr) {
        printf("Couldn't find %s\n", dottedName == nullptr ? "(null)" : dottedName);
        fflush(stdout);
    }
    return found;
}

// Class.getPrimitiveClass is not public, but JNI does not enforce access. It answers "int" with
// the class object int.class, which FindClass cannot deliver.
jclass MemberMap::getPrimitiveClass(JNIEnv *env, const char *typeName) {
    static std::atomic<jmethodID> method{nullptr};
    jclass classClass = env->FindClass("java/lang/Class");
    if (classClass == nullptr) return nullptr;
    // The same acquire and release scheme as in cached, which does not fit here because it looks
    // up instance methods, not static ones.
    jmethodID id = method.load(std::memory_order_acquire);
    if (id == nullptr) {
        id = env->GetStaticMethodID(classClass, "getPrimitiveClass",
                                    "(Ljava/lang/String;)Ljava/lang/Class;");
        checkJavaError(env);
        if (id != nullptr) method.store(id, std::memory_order_release);
    }
    jclass found = nullptr;
    if (id != nullptr) {
        jstring name = javaString(env, typeName);
        if (name != nullptr) {
            found = static_cast<jclass>(env->CallStaticObjectMethod(classClass, id, name));
            if (!checkJavaError(env)) found = nullptr;
            env->DeleteLocalRef(name);
        }
    }
    env->DeleteLocalRef(classClass);
    return found;
}

/* ---- The persistor's callbacks ----------------------------------------------------------------- */

jobject MemberMap::internObject(JNIEnv *env, jobject value, jobject persistor, const fvId &id,
                                unsigned) {
    // The answer may be another object than value. An exception stays pending, and the callers
    // test for it before they use the result. The type number is not passed on.
    return env->CallObjectMethod(persistor, jfvMethod(kInternObject), value, jfvIdToLong(id));
}

jlong MemberMap::provideConnectionIdFor(JNIEnv *env, jobject object, jobject persistor) {
    // keep lives until the call has given its result, so the thread's kernel context is back
    // before the caller goes on, even when the callback threw.
    KeepContext keep;
    return env->CallLongMethod(persistor, jfvMethod(kProvideConnectionIdFor), object);
}

jlong MemberMap::provideConnectionIdForObject(JNIEnv *env, jobject value, jobject persistor,
                                              unsigned typeN) {
    // Arguments of a variadic JNI call are not converted to the Java parameter types, so the
    // unsigned type number is widened to jlong by hand.
    return env->CallLongMethod(persistor, jfvMethod(kProvideConnectionIdForObject), value,
                               jlong(typeN));
}

/* ---- Reference read ---------------------------------------------------------------------------- */

namespace {

// The fetch-error report of a reference the persistor cannot provide.
int reportFetchError(MemberMap &map, JNIEnv *env, jobject persistor, const fvId &id) {
    const char *name = map.memberName == nullptr ? "" : map.memberName;
    // snprintf cuts what does not fit, so a very long member name shortens the text instead of
    // running past the buffer.
    char message[512];
    snprintf(message, sizeof message,
             "objref member: %s with oid: #%i-%i-%i-%i not found or accessible", name, int(id.db),
             int(id.oc), int(id.page), int(id.slot));
    jstring member = javaString(env, name);
    jstring text = javaString(env, message);
    jintArray indexes = map.getFetchIndexes(env);
    if (member != nullptr && text != nullptr)
        env->CallVoidMethod(persistor, jfvMethod(kRegisterFetchError), member, jint(id.db),
                            jint(id.oc), jint(id.page), jint(id.slot), jlong(0), indexes, text);
    if (indexes != nullptr) env->DeleteLocalRef(indexes);
    if (text != nullptr) env->DeleteLocalRef(text);
    if (member != nullptr) env->DeleteLocalRef(member);
    // Status 1 means that the report was made without an exception, so getObjectRef and getString
    // succeed with a null result.
    return checkJavaError(env) ? 1 : 0;
}

}  // namespace

// The result is 1 with *out set, possibly to null, or 0 with a Java exception pending, or
// fvjRefNotOpenable when the check failed. In that last case nothing is reported and *out is not
// written, so a caller sets its variable to null beforehand.
int MemberMap::getObjectRef(JNIEnv *env, jobject persistor, const fvId &id, jobject *out,
                            int checkReferences) {
    if (isNullRef(id)) {
        *out = nullptr;
        return 1;
    }
    // A trial open, made before Java is called. The quiet scope covers that open alone, and the
    // handle is gone before the persistor runs, as both are local to these blocks.
    if (checkReferences != 0) {
        fpiHandle<fvObj> target(id);
        int opened;
        {
            const fpiQuietScope quiet;
            opened = target.open(fvcRead);
        }
        if (opened != 1) return fvjRefNotOpenable;
    }
    jobject object = nullptr;
    // An identifier that is neither null nor valid is not given to the persistor: object stays
    // null and the fetch error is reported below. The block also ends the life of keep, so the
    // context is restored before that report.
    if (id.isValid()) {
        KeepContext keep;
        object = env->CallObjectMethod(persistor, jfvMethod(kProvideObj), jfvIdToLong(id));
        if (!checkJavaError(env)) return 0;
    }
    *out = object;
    if (object == nullptr) return reportFetchError(*this, env, persistor, id);
    return 1;
}

/* ---- Strings ----------------------------------------------------------------------------------- */

int MemberMap::getString(JNIEnv *env, fpiRef<fvjString> *ref, jobject persistor, jstring *out) {
    const fvId id = ref->id;
    if (isNullRef(id)) {
        *out = nullptr;
        return 1;
    }
    fpiHandle<fvjString> string(id);
    int opened;
    {
        const fpiQuietScope quiet;
        opened = string.open(fvcRead);
    }
    if (opened != 1) {
        // Read as a reference that cannot be fetched: reported, null.
        *out = nullptr;
        return reportFetchError(*this, env, persistor, id);
    }
    fvjString *s = *string;
    jstring value = nullptr;
    // The size counts the terminating zero, as putString stores it: "abc" has size 4. With size 0
    // a null value goes to internObject, and the persistor's answer becomes the result.
    const unsigned n = s->stringValue.size();
    if (n > 0) {
        const char *chars = s->stringValue.head();
        // NewStringUTF takes no length and reads up to the first zero byte, so without one among
        // the n bytes it would read past the elements.
        if (chars == nullptr || memchr(chars, 0, n) == nullptr)
            return throwJavaException(env,
                                      ("fvjString " + idText(id) + " is not terminated").c_str());
        value = env->NewStringUTF(chars);
        if (value == nullptr) return checkJavaError(env) ? 1 : 0;
    }
    jobject interned = internObject(env, value, persistor, id, fpiTypeJString);
    if (value != nullptr) env->DeleteLocalRef(value);
    if (!checkJavaError(env)) return 0;
    *out = static_cast<jstring>(interned);
    return 1;
}

// Apart from the null case, ref is set last, after the text is stored. A failure therefore leaves
// the reference as it was, although the fvjString may already have been provided or resized.
int MemberMap::putString(JNIEnv *env, fpiRef<fvjString> *ref, jstring value, jobject persistor) {
    if (value == nullptr) {
        ref->id = fvId();
        return 1;
    }
    const jlong provided = provideConnectionIdForObject(env, value, persistor, fpiTypeJString);
    if (!checkJavaError(env)) return 0;
    const fvId id = jfvLongToId(provided);
    if (isNullRef(id)) return throwJavaException(env, "no fvjString provided for the string");
    fpiHandle<fvjString> string(id);
    if (string.open(fvcUpdate) != 1) return refuseUpdate(env, "fvjString", id);
    // Counts bytes of JNI's modified UTF-8 without a terminating zero: "é" is one character, n is
    // 2 and 3 bytes are stored. A zero character inside the string is encoded as two nonzero
    // bytes, so the first zero byte that getString meets is the terminator.
    const jsize n = env->GetStringUTFLength(value);
    const char *chars = env->GetStringUTFChars(value, nullptr);
    if (chars == nullptr) return 0;
    fvjString *s = *string;
    int status = s->stringValue.resize(unsigned(n) + 1) == 1 ? 1 : 0;
    // The head is asked for after the resize, since growing the array may move its elements.
    char *head = status == 1 ? s->stringValue.head() : nullptr;
    if (head != nullptr) {
        memcpy(head, chars, size_t(n));
        head[n] = '\0';
    }
    // Released before head is tested, so that the refusal gives the characters back too.
    env->ReleaseStringUTFChars(value, chars);
    if (head == nullptr) return refuseUpdate(env, "fvjString", id);
    ref->id = id;
    return 1;
}

// Null and the empty string both end without elements: existing storage is resized to 0, and
// absent storage is not created.
int MemberMap::writeVString(JNIEnv *env, jstring value, fomVCB *vcb) {
    if (vcb == nullptr) return 0;
    const bool hasStorage = vcb->handle.slot != fomVarrayAbsent;
    if (value == nullptr) {
        if (hasStorage) fciResizeVar(vcb, 0, 1);
        return 1;
    }
    const unsigned n = unsigned(env->GetStringUTFLength(value));
    char *elements = nullptr;
    if (!hasStorage) {
        if (n == 0) return 1;
        // One element more than the length, for the terminating zero: "abc" takes 4 elements of
        // size 1.
        elements = static_cast<char *>(fciNewVar(vcb, n + 1, 1));
    } else {
        elements = static_cast<char *>(fciResizeVar(vcb, n == 0 ? 0 : n + 1, 1));
        if (fciUpdateVArray(vcb) != 1) return 0;
        // The pointer from the resize only shows that there is storage. Once fciUpdateVArray has
        // run it is fetched again, as in setVArraySize.
        if (elements != nullptr) elements = static_cast<char *>(fciGetVar(vcb, 0, 1));
    }
    // Tested before the pointer, since a null pointer after a resize to 0 is no failure.
    if (n == 0) return 1;
    // No storage for a non-empty string: the kernel has signalled why.
    if (elements == nullptr) return 0;
    const char *chars = env->GetStringUTFChars(value, nullptr);
    if (chars == nullptr) return 0;
    memcpy(elements, chars, n);
    elements[n] = '\0';
    env->ReleaseStringUTFChars(value, chars);
    return 1;
}

/* ---- Dates, times, timestamps ------------------------------------------------------------------ */

namespace {

// A new object of the class by its "(J)V" constructor from millis.
jobject newFromMillis(JNIEnv *env, const char *className,
                      jmethodID (*constructor)(JNIEnv *, jclass), int64_t millis) {
    jclass cls = env->FindClass(className);
    if (cls == nullptr) return nullptr;
    // constructor must be the getter that belongs to className: its slot keeps the identifier
    // found with the first class it was given.
    jmethodID init = constructor(env, cls);
    jobject object = init == nullptr ? nullptr : env->NewObject(cls, init, jlong(millis));
    env->DeleteLocalRef(cls);
    return object;
}

// Opens the referenced built-in object for read; false after the fetch
// error report (the caller answers null).
template <class T>
bool openForRead(MemberMap &map, JNIEnv *env, jobject persistor, fpiHandle<T> &handle) {
    int opened;
    {
        const fpiQuietScope quiet;
        opened = handle.open(fvcRead);
    }
    if (opened == 1) return true;
    // The returned status is dropped. If the report threw, the exception stays pending, and
    // storeValue finds it when it receives the null value.
    reportFetchError(map, env, persistor, handle.id());
    return false;
}

// Takes over the local reference value and releases it, so a caller goes on with the result only.
// A null value is returned at once, which avoids calling Java while the exception of a failed
// constructor is pending.
jobject interned(MemberMap &map, JNIEnv *env, jobject value, jobject persistor, const fvId &id,
                 unsigned typeN) {
    if (value == nullptr) return nullptr;
    jobject result = map.internObject(env, value, persistor, id, typeN);
    env->DeleteLocalRef(value);
    return checkJavaError(env) ? result : nullptr;
}

// The identifier the persistor gives the value, its object opened for
// update in handle; false with an exception pending.
template <class T> bool provideForUpdate(MemberMap &map, JNIEnv *env, jobject value,
                                         jobject persistor, unsigned typeN, const char *what,
                                         fpiHandle<T> &handle) {
    const jlong provided = map.provideConnectionIdForObject(env, value, persistor, typeN);
    if (!checkJavaError(env)) return false;
    const fvId id = jfvLongToId(provided);
    if (isNullRef(id)) {
        throwJavaException(env, (std::string("no ") + what + " provided").c_str());
        return false;
    }
    // The caller passes in an empty handle and keeps it, so it can write through the opened object
    // after this returns.
    handle = id;
    if (handle.open(fvcUpdate) != 1) {
        refuseUpdate(env, what, id);
        return false;
    }
    return true;
}

// getTime() through java.util.Date's method; false with an exception.
bool millisOf(JNIEnv *env, jobject value, jlong *millis) {
    // One identifier serves java.sql.Date, Time and Timestamp as well: they extend java.util.Date,
    // and CallLongMethod dispatches on the object's own class.
    jmethodID getTime = MemberMap::utilDateGetTime(env);
    if (getTime == nullptr) return false;
    *millis = env->CallLongMethod(value, getTime);
    return checkJavaError(env);
}

}  // namespace

// Null comes back for a null reference, for an object that cannot be opened and for a Java failure
// alike; the caller tells the last one by the pending exception.
jobject MemberMap::getSqlDate(JNIEnv *env, fpiRef<fvjDate> *ref, jobject persistor) {
    if (isNullRef(ref->id)) return nullptr;
    fpiHandle<fvjDate> date(ref->id);
    if (!openForRead(*this, env, persistor, date)) return nullptr;
    jobject value = newFromMillis(env, "java/sql/Date", sqlDateConstructor, date->millis);
    return interned(*this, env, value, persistor, ref->id, fpiTypeJDate);
}

// Reads the same millis as getSqlDate, so a date written from one of the two Java classes can be
// read as the other.
jobject MemberMap::getUtilDate(JNIEnv *env, fpiRef<fvjDate> *ref, jobject persistor) {
    if (isNullRef(ref->id)) return nullptr;
    fpiHandle<fvjDate> date(ref->id);
    if (!openForRead(*this, env, persistor, date)) return nullptr;
    jobject value = newFromMillis(env, "java/util/Date", utilDateConstructor, date->millis);
    return interned(*this, env, value, persistor, ref->id, fpiTypeJDate);
}

jobject MemberMap::getSqlTime(JNIEnv *env, fpiRef<fvjTime> *ref, jobject persistor) {
    if (isNullRef(ref->id)) return nullptr;
    fpiHandle<fvjTime> time(ref->id);
    if (!openForRead(*this, env, persistor, time)) return nullptr;
    jobject value = newFromMillis(env, "java/sql/Time", sqlTimeConstructor, time->millis);
    return interned(*this, env, value, persistor, ref->id, fpiTypeJTime);
}

jobject MemberMap::getSqlTimestamp(JNIEnv *env, fpiRef<fvjTimestamp> *ref, jobject persistor) {
    if (isNullRef(ref->id)) return nullptr;
    fpiHandle<fvjTimestamp> stamp(ref->id);
    if (!openForRead(*this, env, persistor, stamp)) return nullptr;
    // The constructor derives the nanoseconds from the milliseconds, so setNanos has to follow it.
    // For millis 1234 it gives 234000000; a stored nanos of 234567000 then replaces the whole
    // fraction, which makes 1.234567 seconds.
    jobject value = newFromMillis(env, "java/sql/Timestamp", sqlTimestampConstructor,
                                  stamp->millis);
    if (value == nullptr) return nullptr;
    jmethodID setNanos = timestampSetNanos(env);
    if (setNanos == nullptr) return nullptr;
    env->CallVoidMethod(value, setNanos, jint(stamp->nanos));
    if (!checkJavaError(env)) return nullptr;
    // Interned last, so that the persistor receives the timestamp with its nanoseconds already
    // set.
    return interned(*this, env, value, persistor, ref->id, fpiTypeJTimestamp);
}

// The Java value is read first, then the persistor provides the fvjDate, which is opened for
// update, and ref is set only after the milliseconds are stored. A failure at one of these steps
// leaves ref as it was.
int MemberMap::putDate(JNIEnv *env, fpiRef<fvjDate> *ref, jobject value, jobject persistor) {
    if (value == nullptr) {
        ref->id = fvId();
        return 1;
    }
    jlong millis = 0;
    if (!millisOf(env, value, &millis)) return 0;
    fpiHandle<fvjDate> date;
    if (!provideForUpdate(*this, env, value, persistor, fpiTypeJDate, "fvjDate", date)) return 0;
    date->millis = millis;
    ref->id = date.id();
    return 1;
}

// Takes the same steps as putDate. The milliseconds are stored as getTime gives them, so a date
// part in the value is not removed.
int MemberMap::putTime(JNIEnv *env, fpiRef<fvjTime> *ref, jobject value, jobject persistor) {
    if (value == nullptr) {
        ref->id = fvId();
        return 1;
    }
    jlong millis = 0;
    if (!millisOf(env, value, &millis)) return 0;
    fpiHandle<fvjTime> time;
    if (!provideForUpdate(*this, env, value, persistor, fpiTypeJTime, "fvjTime", time)) return 0;
    time->millis = millis;
    ref->id = time.id();
    return 1;
}

int MemberMap::putTimestamp(JNIEnv *env, fpiRef<fvjTimestamp> *ref, jobject value,
                            jobject persistor) {
    if (value == nullptr) {
        ref->id = fvId();
        return 1;
    }
    jlong millis = 0;
    if (!millisOf(env, value, &millis)) return 0;
    jmethodID getNanos = timestampGetNanos(env);
    if (getNanos == nullptr) return 0;
    // getNanos covers the whole fraction of the second, including the milliseconds that getTime
    // already holds: 1.234567 seconds gives millis 1234 and nanos 234567000. getSqlTimestamp
    // relies on that, as its setNanos replaces the whole fraction.
    const jint nanos = env->CallIntMethod(value, getNanos);
    if (!checkJavaError(env)) return 0;
    fpiHandle<fvjTimestamp> stamp;
    // Called after both values are read, so a getter that throws does not make the persistor
    // provide an object for nothing.
    if (!provideForUpdate(*this, env, value, persistor, fpiTypeJTimestamp, "fvjTimestamp", stamp))
        return 0;
    stamp->millis = millis;
    stamp->nanos = nanos;
    ref->id = stamp.id();
    return 1;
}

/* ---- Cached JDK methods ------------------------------------------------------------------------ */

#define FVJ_CONSTRUCTOR(getter, signature) \
    jmethodID MemberMap::getter(JNIEnv *env, jclass cls) { \
        static std::atomic<jmethodID> slot{nullptr}; \
        return cached(slot, env, cls, "<init>", signature); \
    }
// The getters made by this macro have a static slot each, and the class passed in counts only
// until the slot is filled. A caller must therefore pass the matching class: java.sql.Date to
// sqlDateConstructor and java.util.Date to utilDateConstructor, although both signatures are (J)V.
FVJ_CONSTRUCTOR(stringBufferConstructor, "(Ljava/lang/String;)V")
FVJ_CONSTRUCTOR(stringConstructor, "(Ljava/lang/StringBuffer;)V")
FVJ_CONSTRUCTOR(sqlDateYMDConstructor, "(III)V")
FVJ_CONSTRUCTOR(utilDateYMDConstructor, "(III)V")
FVJ_CONSTRUCTOR(sqlTimeHMSConstructor, "(III)V")
FVJ_CONSTRUCTOR(sqlTimestampYMDHMSNConstructor, "(IIIIIII)V")
FVJ_CONSTRUCTOR(sqlDateConstructor, "(J)V")
FVJ_CONSTRUCTOR(utilDateConstructor, "(J)V")
FVJ_CONSTRUCTOR(sqlTimeConstructor, "(J)V")
FVJ_CONSTRUCTOR(sqlTimestampConstructor, "(J)V")
#undef FVJ_CONSTRUCTOR

#define FVJ_ACCESSOR(getter, className, name, signature) \
    jmethodID MemberMap::getter(JNIEnv *env) { \
        static std::atomic<jmethodID> slot{nullptr}; \
        return cachedOf(slot, env, className, name, signature); \
    }
FVJ_ACCESSOR(utilDateGetYear, "java/util/Date", "getYear", "()I")
FVJ_ACCESSOR(utilDateGetMonth, "java/util/Date", "getMonth", "()I")
FVJ_ACCESSOR(utilDateGetDate, "java/util/Date", "getDate", "()I")
FVJ_ACCESSOR(sqlDateGetYear, "java/sql/Date", "getYear", "()I")
FVJ_ACCESSOR(sqlDateGetMonth, "java/sql/Date", "getMonth", "()I")
FVJ_ACCESSOR(sqlDateGetDate, "java/sql/Date", "getDate", "()I")
FVJ_ACCESSOR(timeGetHours, "java/sql/Time", "getHours", "()I")
FVJ_ACCESSOR(timeGetMinutes, "java/sql/Time", "getMinutes", "()I")
FVJ_ACCESSOR(timeGetSeconds, "java/sql/Time", "getSeconds", "()I")
FVJ_ACCESSOR(timestampGetYear, "java/sql/Timestamp", "getYear", "()I")
FVJ_ACCESSOR(timestampGetMonth, "java/sql/Timestamp", "getMonth", "()I")
FVJ_ACCESSOR(timestampGetDate, "java/sql/Timestamp", "getDate", "()I")
FVJ_ACCESSOR(timestampGetHours, "java/sql/Timestamp", "getHours", "()I")
FVJ_ACCESSOR(timestampGetMinutes, "java/sql/Timestamp", "getMinutes", "()I")
FVJ_ACCESSOR(timestampGetSeconds, "java/sql/Timestamp", "getSeconds", "()I")
FVJ_ACCESSOR(timestampGetNanos, "java/sql/Timestamp", "getNanos", "()I")
FVJ_ACCESSOR(timestampSetNanos, "java/sql/Timestamp", "setNanos", "(I)V")
FVJ_ACCESSOR(utilDateGetTime, "java/util/Date", "getTime", "()J")
#undef FVJ_ACCESSOR

/* ---- Variable-size arrays ---------------------------------------------------------------------- */

int VArrayMemberMap::setVArraySize(JNIEnv *env, jarray javaArray, fomVCB *vcb, unsigned elementSize,
                                   void **elements) {
    *elements = nullptr;
    // A return of 0 covers a null or empty Java array as well as a refusal, and the writers
    // compare it with the Java length to tell them apart. They use *elements only when the return
    // is above 0.
    if (vcb == nullptr) return 0;
    // This slot value marks an array without storage, which has to be created with fciNewVar; an
    // existing one is resized.
    const bool hasStorage = vcb->handle.slot != fomVarrayAbsent;
    // A null Java array empties the stored one, which then reads back as a null field, just as
    // after an empty Java array.
    if (javaArray == nullptr) {
        if (hasStorage) fciResizeVar(vcb, 0, elementSize);
        return 0;
    }
    const jsize n = env->GetArrayLength(javaArray);
    if (hasStorage) {
        *elements = fciResizeVar(vcb, unsigned(n), elementSize);
        // Without update access to the owner nothing may be written, even if the resize gave a
        // pointer, so the pointer is cleared as well.
        if (fciUpdateVArray(vcb) != 1) {
            *elements = nullptr;
            return 0;
        }
        // Taken again once the owner is open for update: the storage the
        // resize handed out need not be where the elements are now.
        if (*elements != nullptr) *elements = fciGetVar(vcb, 0, elementSize);
    } else if (n > 0) {
        *elements = fciNewVar(vcb, unsigned(n), elementSize);
    }
    // Elements asked for but none given: the kernel has signalled why, and
    // nothing may be copied.
    if (n > 0 && *elements == nullptr) return 0;
    // Either 0 for an empty array or the full Java length; a partial size is not returned.
    return int(n);
}
