// The natives of the database and autonomous partition wrappers. A
// database or a partition crosses as its identifier (the number in bits
// 0-15); each native builds the handles it needs on its own stack, so every
// object it opens is closed again when it returns. Kernel errors go to the
// call's error manager; a native answers -1 for "no identifier", false,
// or "" when the kernel fails. An iterator is the address of a native
// iterator made with new, deleted here when the kernel refuses to start it
// and otherwise by the close native of its kind.
#include <jni.h>
#include <stdint.h>
#include <stdio.h>

#include "fv.h"
#include "api/fpi_ap.h"
#include "api/fpi_db.h"
#include "api/fpi_fd.h"
#include "api/fpi_init.h"
#include "api/fpi_itr.h"
#include "api/fpi_new.h"
#include "com_ferv_pm_ExternalInterface.h"
#include "fvj_cache.h"
#include "fvj_session.h"
#include "objects/fom_dbavail.h"

namespace {

// The fd argument of the two creation helpers is the address of one of these handles. They
// dereference it as the placement argument of new, so it has to be tested for 0 before that.
typedef fpiHandle<fvFDObj> FD;

// Returned by value: in a one-line call such as databaseOf(db).update() the handle is a temporary
// that lives to the end of that statement, and a native that needs it longer gives it a name.
fpiHandle<fvDBObj> databaseOf(jlong db) {
    const fpiRef<fvDBObj> ref(jfvLongToId(db));
    return fpiHandle<fvDBObj>(ref);
}

// Builds no handle. It serves the kernel calls that are made on a reference, which here are most
// of the replication ones.
fpiRef<fvDBObj> databaseRefOf(jlong db) { return fpiRef<fvDBObj>(jfvLongToId(db)); }

// Takes the same route as databaseOf. The jlong does not say which kind of object it names, so the
// Java side has to keep partition and database identifiers apart.
fpiHandle<fvAPObj> partitionOf(jlong ap) {
    const fpiRef<fvAPObj> ref(jfvLongToId(ap));
    return fpiHandle<fvAPObj>(ref);
}

// The id comes by reference and is read only in the body, after both arguments have been
// evaluated. A caller may therefore pass the id field of a reference that the look-up in the first
// argument is still to fill. A getter that returns a copy does not have that property.
jlong idOrNone(bool found, const fvId &id) { return found ? jfvIdToLong(id) : jlong(-1); }

// Compares with 0 instead of casting, because jboolean has 8 bits and a cast would turn 256 into
// false. Any non-zero value counts as true, negative ones too, so a caller for which only status 1
// means yes makes that comparison first.
jboolean truth(int value) { return value != 0 ? JNI_TRUE : JNI_FALSE; }

// A text result of the kernel taken inside the call's frame, turned into a
// Java string after it.
template <class F> jstring text(JNIEnv *env, jint session, jobject manager, F get) {
    // This pointer is read after the handle built by get and the frame are both gone, so get must
    // return text that outlives them.
    const char *value = nullptr;
    {
        // The inner block sets the frame's lifetime: it is destroyed at the closing brace, before
        // javaString makes a Java object.
        const ErrorEnvHolder frame(session, env, manager);
        // Without a frame get is not called, and Java receives null instead of a string.
        if (!frame.valid()) return nullptr;
        value = get();
    }
    // The value is still null here if the kernel gave no text, so javaString has to accept null.
    return javaString(env, value);
}

// Creates a database as `new(fd) fvDBObj(...)` does; its identifier, or -1
// when the kernel refused. The session's default database, which the
// creation sets to the new one, is cleared first so that a refusal (which
// leaves it alone) is seen, and put back after a refusal.
jlong newDatabase(JNIEnv *env, jint session, jobject manager, jlong fd, jstring name,
                  jlong initialPages, jlong percentGrow, jstring host, jstring path, jlong weight,
                  jlong number) {
    // Declared before everything else so that it is destroyed last: the strings and handles made
    // below go away while the call's error manager is still in place. The other natives that open
    // a frame keep the same order.
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return -1;
    // The federation handle is looked at first, so a call lacking both arguments reports the
    // handle. Both tests come before any conversion and before the session is touched.
    if (fd == 0 || name == nullptr) {
        throwJavaException(env, fd == 0 ? "null federation handle" : "null database name");
        return -1;
    }
    // Conversions must stay above the clearing of the default database. A failed one returns at
    // once, and lower down that return would leave the session without its default. The short form
    // passes a null host and path through here, so ok() has to hold for a null string.
    const jfvUtf n(env, name), h(env, host), p(env, path);
    if (!n.ok() || !h.ok() || !p.ok()) return -1;
    fpiSessionData *data = fpiSessionDataGetFunction();
    if (data == nullptr) return -1;
    // A copy, taken before the clearing, since the handle's own number is about to be overwritten.
    const fvId before = data->defaultDBHandle.id();
    // Suppose the default is database 5. Left uncleared, it would still be 5 after a refusal, and
    // the test for number 0 below could take that for the new database.
    data->defaultDBHandle.setNumber(0);
    // The casts keep the low bits only: 4294967306 pages (2^32 + 10) arrive as 10, and -1 as
    // 4294967295. The number is cut to 16 bits in the same way.
    const fpiHandle<fvDBObj> made = new (*jfvLongToPointer<const FD>(fd))
        fvDBObj(n.get(), unsigned(uint32_t(initialPages)), unsigned(uint32_t(percentGrow)), h.get(),
                p.get(), unsigned(uint32_t(weight)), uint16_t(number));
    // Number 0 stands for no database, so it is the sign of a refusal. Restoring must happen on
    // this path, or later calls that depend on the default would find none.
    if (made.id().db == 0) {
        data->defaultDBHandle.setNumber(before.db);
        return -1;
    }
    fpiRef<fvObj> ref;
    ref.id = made.id();
    // Nothing is restored on success: the session's default stays on the new database.
    return jfvIdToLong(ref.id);
}

// Starts an iteration with start(iterator); the iterator, or -1 after
// deleting it.
template <class I, class F> jlong startItr(I *itr, F start) {
    // Takes over the iterator: any status but 1 deletes it, and on success its address goes to
    // Java with no native owner left. The start function is called once, right here, so the
    // lambdas passed in may capture their caller's locals by reference.
    if (start(*itr) != 1) {
        delete itr;
        return -1;
    }
    return jfvPointerToLong(itr);
}

}  // namespace

extern "C" {

/* ---- Databases: creation and identity ---------------------------------------------------- */

JNIEXPORT jlong JNICALL
Java_com_ferv_pm_ExternalInterface_jfvDBObj_1new__ILcom_ferv_pm_ErrorManager_2JLjava_lang_String_2(
    JNIEnv *env, jclass, jint session, jobject manager, jlong fd, jstring name) {
    // The long form with a number, called with zero pages and growth, no host or path, weight 1
    // and number 0, creates the database in the same way.
    return newDatabase(env, session, manager, fd, name, 0, 0, nullptr, nullptr, 1, 0);
}

JNIEXPORT jlong JNICALL
Java_com_ferv_pm_ExternalInterface_jfvDBObj_1new__ILcom_ferv_pm_ErrorManager_2JLjava_lang_String_2JJLjava_lang_String_2Ljava_lang_String_2J(
    JNIEnv *env, jclass, jint session, jobject manager, jlong fd, jstring name, jlong initialPages,
    jlong percentGrow, jstring host, jstring path, jlong weight) {
    return newDatabase(env, session, manager, fd, name, initialPages, percentGrow, host, path,
                       weight, 0);
}

// Differs from the form above by one final J in the symbol, which is the database number.
JNIEXPORT jlong JNICALL
Java_com_ferv_pm_ExternalInterface_jfvDBObj_1new__ILcom_ferv_pm_ErrorManager_2JLjava_lang_String_2JJLjava_lang_String_2Ljava_lang_String_2JJ(
    JNIEnv *env, jclass, jint session, jobject manager, jlong fd, jstring name, jlong initialPages,
    jlong percentGrow, jstring host, jstring path, jlong weight, jlong dbNumber) {
    // Cut to 16 bits before the call: 65537 becomes 1, and 65536 becomes 0, the value that the
    // forms without a number pass.
    return newDatabase(env, session, manager, fd, name, initialPages, percentGrow, host, path,
                       weight, jlong(uint16_t(dbNumber)));
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvDBObj_1newFromId(JNIEnv *env, jclass,
                                                                               jint session,
                                                                               jobject manager,
                                                                               jlong db) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return -1;
    // Creates nothing. It asks whether the identifier leads to a valid database and hands the
    // caller's own value back, not one rebuilt from the handle.
    return databaseOf(db).isValid() == 1 ? db : jlong(-1);
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvDBObj_1delete(JNIEnv *env, jclass,
                                                                           jint session,
                                                                           jobject manager,
                                                                           jlong db) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return;
    fpiHandle<fvDBObj> h = databaseOf(db);
    // Java still holds the identifier after this, and nothing here tells it that the database is
    // gone.
    fvDelete(h);
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvDBObj_1update(JNIEnv *env, jclass,
                                                                           jint session,
                                                                           jobject manager,
                                                                           jlong db) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return;
    // The returned status is dropped, so a failure shows only in the call's error manager. The
    // other void natives that end in a plain kernel call work alike.
    databaseOf(db).update();
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvDBObj_1lock(JNIEnv *env, jclass,
                                                                         jint session,
                                                                         jobject manager, jlong db,
                                                                         jint lockMode) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return;
    // An update lock needs the database open for update first.
    if (lockMode == 1 && databaseOf(db).update() != 1) return;
    // Reached for mode 1 only when the update above returned 1; other modes come straight here.
    // The integer is cast without a range check, so the Java constants have to equal the kernel's
    // lock mode values.
    databaseOf(db).lock(fvLockMode(lockMode));
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvDBObj_1convertObjects(
    JNIEnv *env, jclass, jint session, jobject manager, jlong db) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return;
    databaseRefOf(db).convertObjects();
}

/* ---- Databases: properties --------------------------------------------------------------- */

JNIEXPORT jstring JNICALL Java_com_ferv_pm_ExternalInterface_jfvDBObj_1name(JNIEnv *env, jclass,
                                                                            jint session,
                                                                            jobject manager,
                                                                            jlong db) {
    // The lambda captures only the identifier and builds its handle when text calls it, inside the
    // frame. A handle built out here would be opened before the frame exists, and its errors would
    // miss the call's manager.
    return text(env, session, manager, [db] { return databaseOf(db).name(); });
}

JNIEXPORT jstring JNICALL Java_com_ferv_pm_ExternalInterface_jfvDBObj_1fileName(JNIEnv *env, jclass,
                                                                                jint session,
                                                                                jobject manager,
                                                                                jlong db) {
    return text(env, session, manager, [db] { return databaseOf(db).fileName(); });
}

JNIEXPORT jstring JNICALL Java_com_ferv_pm_ExternalInterface_jfvDBObj_1hostName(JNIEnv *env, jclass,
                                                                                jint session,
                                                                                jobject manager,
                                                                                jlong db) {
    return text(env, session, manager, [db] { return databaseOf(db).hostName(); });
}

JNIEXPORT jstring JNICALL Java_com_ferv_pm_ExternalInterface_jfvDBObj_1pathName(JNIEnv *env, jclass,
                                                                                jint session,
                                                                                jobject manager,
                                                                                jlong db) {
    return text(env, session, manager, [db] { return databaseOf(db).pathName(); });
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvDBObj_1numContObjs(
    JNIEnv *env, jclass, jint session, jobject manager, jlong db) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return 0;
    // Widened by way of uint32_t so that a count with its top bit set stays positive: all 32 bits
    // set give 4294967295, not -1. A result of 0 can also mean that there was no frame.
    return jlong(uint32_t(databaseRefOf(db).numContObjs()));
}

JNIEXPORT jboolean JNICALL Java_com_ferv_pm_ExternalInterface_jfvDBObj_1isReadOnly(
    JNIEnv *env, jclass, jint session, jobject manager, jlong db) {
    const ErrorEnvHolder frame(session, env, manager);
    // False is also the answer when the frame is invalid, so it does not prove that the database
    // can be written to.
    if (!frame.valid()) return JNI_FALSE;
    return truth(databaseOf(db).isReadOnly());
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvDBObj_1setReadOnly(
    JNIEnv *env, jclass, jint session, jobject manager, jlong db, jboolean readOnly) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return;
    // The jboolean is reduced to exactly 1 or 0 before it reaches the kernel's int.
    databaseOf(db).setReadOnly(readOnly ? 1 : 0);
}

/* ---- Databases: named objects and containers --------------------------------------------- */

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvDBObj_1lookupObj(
    JNIEnv *env, jclass, jint session, jobject manager, jlong db, jstring name, jint mode) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return -1;
    const jfvUtf n(env, name);
    // Tests get() instead of ok() because a name is required here: ok() lets a null string pass,
    // as the optional host and path of the creation natives need, while get() is null for it.
    if (n.get() == nullptr) return -1;
    fpiRef<fvObj> found;
    // Only status 1 counts as found. The mode is passed on as the kernel's own enum value,
    // unchecked.
    return idOrNone(found.lookupObj(databaseOf(db), n.get(), fvMode(mode)) == 1, found.id);
}

JNIEXPORT jboolean JNICALL Java_com_ferv_pm_ExternalInterface_jfvDBObj_1existObj(
    JNIEnv *env, jclass, jint session, jobject manager, jlong db, jstring name) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return JNI_FALSE;
    const jfvUtf n(env, name);
    if (n.get() == nullptr) return JNI_FALSE;
    // Exists just to receive the object; it is destroyed on return and its identifier is not used.
    fpiHandle<fvObj> scratch;
    // The test opens the object for read, unlike hasContainer, which asks with fvcNoOpen. The
    // comparison with 1 keeps any other non-zero status from becoming true.
    return truth(scratch.lookupObj(databaseOf(db), n.get(), fvcRead) == 1);
}

JNIEXPORT jboolean JNICALL Java_com_ferv_pm_ExternalInterface_jfvDBObj_1hasContainer(
    JNIEnv *env, jclass, jint session, jobject manager, jlong db, jstring name) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return JNI_FALSE;
    const jfvUtf n(env, name);
    if (n.get() == nullptr) return JNI_FALSE;
    fpiHandle<fvContObj> container;
    // With fvcNoOpen the question is answered without opening the container, so the handle serves
    // only as the object to call exist on.
    return truth(container.exist(databaseOf(db), n.get(), fvcNoOpen) == 1);
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvDBObj_1connectionIdForContainer(
    JNIEnv *env, jclass, jint session, jobject manager, jlong db, jstring name) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return -1;
    const jfvUtf n(env, name);
    if (n.get() == nullptr) return -1;
    fpiHandle<fvContObj> container;
    // The identifier is read after the look-up has set it.
    const bool found = container.exist(databaseOf(db), n.get(), fvcRead) == 1;
    // Folding the look-up into this call would not be equivalent: C++ does not fix the order in
    // which arguments are evaluated, so id() could run before exist() had set the handle.
    return idOrNone(found, container.id());
}

// The type number of the named container; 0 when there is no such
// container (the type of the null identifier is not asked for).
JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvDBObj_1contTypeN(
    JNIEnv *env, jclass, jint session, jobject manager, jlong db, jstring name) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return 0;
    const jfvUtf n(env, name);
    if (n.get() == nullptr) return 0;
    fpiHandle<fvContObj> container;
    // The status is not looked at; whether the container was found is judged from the identifier
    // the handle holds afterwards.
    container.open(databaseOf(db), n.get(), fvcRead);
    const fvId id = container.id();
    // All four parts must be 0 for the null identifier. Testing fewer could reject a real object
    // that has a zero in one of them.
    if (id.db == 0 && id.oc == 0 && id.page == 0 && id.slot == 0) return 0;
    // A second handle of the general object type, made from the identifier, is the one asked for
    // the type. The container handle remains until the native returns.
    const fpiHandle<fvObj> object(id);
    // Goes through int32_t, unlike the counts, so a type number with its top bit set is negative
    // in Java: 4294967286 comes out as -10. The scan natives cast to uint32_t, which turns -10
    // back into 4294967286.
    return jlong(int32_t(object.typeN()));
}

/* ---- Databases: replication and partitions ----------------------------------------------- */

JNIEXPORT jboolean JNICALL Java_com_ferv_pm_ExternalInterface_jfvDBObj_1isReplicated(
    JNIEnv *env, jclass, jint session, jobject manager, jlong db) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return JNI_FALSE;
    return truth(databaseRefOf(db).isReplicated());
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvDBObj_1numImages(JNIEnv *env, jclass,
                                                                               jint session,
                                                                               jobject manager,
                                                                               jlong db) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return 0;
    // Unsigned for the same reason as numContObjs. The 0 returned without a frame looks the same
    // as a count of 0.
    return jlong(uint32_t(databaseRefOf(db).numImages()));
}

JNIEXPORT jboolean JNICALL Java_com_ferv_pm_ExternalInterface_jfvDBObj_1isAvailable(
    JNIEnv *env, jclass, jint session, jobject manager, jlong db) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return JNI_FALSE;
    return truth(databaseRefOf(db).isAvailable());
}

JNIEXPORT jboolean JNICALL Java_com_ferv_pm_ExternalInterface_jfvDBObj_1hasImageIn(
    JNIEnv *env, jclass, jint session, jobject manager, jlong db, jlong ap) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return JNI_FALSE;
    // The partition handle is a temporary that lasts until the kernel call has returned, so both
    // objects are there for the whole question.
    return truth(databaseRefOf(db).hasImageIn(partitionOf(ap)));
}

JNIEXPORT jboolean JNICALL Java_com_ferv_pm_ExternalInterface_jfvDBObj_1isImageAvailable(
    JNIEnv *env, jclass, jint session, jobject manager, jlong db, jlong ap) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return JNI_FALSE;
    return truth(databaseRefOf(db).isImageAvailable(partitionOf(ap)));
}

// A null or an empty host or path reaches the kernel as null: the
// partition's own place.
JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvDBObj_1replicate(
    JNIEnv *env, jclass, jint session, jobject manager, jlong db, jlong ap, jstring host,
    jstring path, jlong weight) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return;
    const jfvUtf h(env, host), p(env, path);
    // Either conversion failing stops the call before the kernel is asked, so a bad string does
    // not end up as the null that selects the partition's own place.
    if (!h.ok() || !p.ok()) return;
    databaseRefOf(db).replicate(partitionOf(ap), h.orNullWhenEmpty(), p.orNullWhenEmpty(),
                                unsigned(uint32_t(weight)));
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvDBObj_1deleteImage(
    JNIEnv *env, jclass, jint session, jobject manager, jlong db, jlong ap, jboolean deleteLast) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return;
    // Goes through a handle, whereas the other natives for images of a database call the kernel on
    // a reference.
    fpiHandle<fvDBObj> h = databaseOf(db);
    h.deleteImage(partitionOf(ap), deleteLast ? 1 : 0);
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvDBObj_1getImageWeight(
    JNIEnv *env, jclass, jint session, jobject manager, jlong db, jlong ap) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return 0;
    // The weight travels as an unsigned 32-bit number in both directions, so what setImageWeight
    // passes to the kernel can be read back without a change of sign.
    return jlong(uint32_t(databaseRefOf(db).getImageWeight(partitionOf(ap))));
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvDBObj_1setImageWeight(
    JNIEnv *env, jclass, jint session, jobject manager, jlong db, jlong ap, jlong weight) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return;
    databaseRefOf(db).setImageWeight(partitionOf(ap), unsigned(uint32_t(weight)));
}

JNIEXPORT jstring JNICALL Java_com_ferv_pm_ExternalInterface_jfvDBObj_1getImageHostName(
    JNIEnv *env, jclass, jint session, jobject manager, jlong db, jlong ap) {
    // Both identifiers are captured by value, and the partition handle is likewise built inside
    // the frame that text opens.
    return text(env, session, manager,
                [db, ap] { return databaseRefOf(db).getImageHostName(partitionOf(ap)); });
}

JNIEXPORT jstring JNICALL Java_com_ferv_pm_ExternalInterface_jfvDBObj_1getImagePathName(
    JNIEnv *env, jclass, jint session, jobject manager, jlong db, jlong ap) {
    return text(env, session, manager,
                [db, ap] { return databaseRefOf(db).getImagePathName(partitionOf(ap)); });
}

JNIEXPORT jstring JNICALL Java_com_ferv_pm_ExternalInterface_jfvDBObj_1getImageFileName(
    JNIEnv *env, jclass, jint session, jobject manager, jlong db, jlong ap) {
    return text(env, session, manager,
                [db, ap] { return databaseRefOf(db).getImageFileName(partitionOf(ap)); });
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvDBObj_1getTieBreaker(
    JNIEnv *env, jclass, jint session, jobject manager, jlong db) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return -1;
    // The handle is complete before the next line uses it, so there isValid() and id() may be
    // evaluated in either order.
    const fpiHandle<fvAPObj> tieBreaker = databaseRefOf(db).getTieBreaker();
    // A database without a valid tie-breaker partition gives -1, the same answer as an invalid
    // frame.
    return idOrNone(tieBreaker.isValid() == 1, tieBreaker.id());
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvDBObj_1setTieBreaker(
    JNIEnv *env, jclass, jint session, jobject manager, jlong db, jlong ap) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return;
    databaseRefOf(db).setTieBreaker(partitionOf(ap));
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvDBObj_1clearTieBreaker(
    JNIEnv *env, jclass, jint session, jobject manager, jlong db) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return;
    // Clearing is done by setting a null handle. The cast gives the null its pointer type, so the
    // constructor taken does not depend on how a bare nullptr would be resolved.
    const fpiHandle<fvAPObj> none(static_cast<const fvAPObj *>(nullptr));
    databaseRefOf(db).setTieBreaker(none);
}

// The setter and the getter below share one Java name. Only the trailing Z, the boolean parameter,
// separates their symbols, so the two suffixes must not be swapped.
JNIEXPORT void JNICALL
Java_com_ferv_pm_ExternalInterface_jfvDBObj_1allowNonQuorumRead__ILcom_ferv_pm_ErrorManager_2JZ(
    JNIEnv *env, jclass, jint session, jobject manager, jlong db, jboolean allow) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return;
    databaseRefOf(db).setAllowNonQuorumRead(allow ? 1 : 0);
}

JNIEXPORT jboolean JNICALL
Java_com_ferv_pm_ExternalInterface_jfvDBObj_1allowNonQuorumRead__ILcom_ferv_pm_ErrorManager_2J(
    JNIEnv *env, jclass, jint session, jobject manager, jlong db) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return JNI_FALSE;
    return truth(databaseRefOf(db).getAllowNonQuorumRead());
}

JNIEXPORT jboolean JNICALL Java_com_ferv_pm_ExternalInterface_jfvDBObj_1isNonQuorumRead(
    JNIEnv *env, jclass, jint session, jobject manager, jlong db) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return JNI_FALSE;
    // Asks by number, without a handle: the cast keeps bits 0-15 of the identifier and drops the
    // rest, so 65541 asks about database 5.
    return truth(fomReadingNonQuorum(uint16_t(db)));
}

// Forces a new view of a replicated database; the one native here that
// throws. The line is printed before the kernel is asked.
JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvDBObj_1negotiateDBView(
    JNIEnv *env, jclass, jint session, jobject manager, jlong db, jboolean mode) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return;
    // The kernel function takes the bare database number, so only bits 0-15 of the identifier are
    // used, for the printed line as well.
    const uint16_t number = uint16_t(db);
    printf("fomNegotiateDBView() of DB: %d\n", int(number));
    // The Java side's output is buffered apart from this one.
    fflush(stdout);
    // Zero is the one value treated as failure; every other result returns to Java normally.
    if (fomNegotiateDBView(number, uint8_t(mode)) == 0)
        throwJavaException(env, "fomNegotiateDBView failed");
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvDBObj_1containingPartition(
    JNIEnv *env, jclass, jint session, jobject manager, jlong db) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return -1;
    fpiHandle<fvAPObj> partition;
    // The kernel fills in the handle passed to it. The status is dropped, and the validity of that
    // handle decides between an identifier and -1, so this must run before the next line.
    databaseRefOf(db).containingPartition(partition);
    return idOrNone(partition.isValid() == 1, partition.id());
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvDBObj_1changePartition(
    JNIEnv *env, jclass, jint session, jobject manager, jlong db, jlong ap) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return;
    databaseOf(db).changePartition(partitionOf(ap));
}

/* ---- Databases: iterators ---------------------------------------------------------------- */

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvDBObjScanItr(JNIEnv *env, jclass,
                                                                           jint session,
                                                                           jobject manager,
                                                                           jlong db, jlong typeN) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return -1;
    // Between this new and startItr there must be no early return, because startItr is what
    // deletes an iterator that fails to start.
    fpiItr<fvObj> *itr = new fpiItr<fvObj>;
    // Has to be set before the scan is started, since scan is not given the type itself. The cast
    // also restores type numbers that contTypeN returned as negative.
    itr->setTypeNumber(uint32_t(typeN));
    const fpiHandle<fvDBObj> scope = databaseOf(db);
    // Databases are scanned with fvcNoOpen, so the iterator is not asked to open the objects it
    // reaches.
    return startItr(itr, [&scope](fpiItr<fvObj> &i) { return i.scan(scope, fvcNoOpen); });
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvDBObjScanPredItr(
    JNIEnv *env, jclass, jint session, jobject manager, jlong db, jlong typeN, jint accessMode,
    jstring predicate) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return -1;
    const jfvUtf p(env, predicate);
    // Checked before the iterator is allocated, so leaving here has nothing to delete. A null
    // predicate passes this test and reaches scan as null.
    if (!p.ok()) return -1;
    fpiItr<fvObj> *itr = new fpiItr<fvObj>;
    itr->setTypeNumber(uint32_t(typeN));
    const fpiHandle<fvDBObj> scope = databaseOf(db);
    // The access mode is captured by value and cast unchecked. It and the predicate are the two
    // arguments that the plain scan native does not give.
    return startItr(itr, [&scope, &p, accessMode](fpiItr<fvObj> &i) {
        return i.scan(scope, fvcNoOpen, fvAccessMode(accessMode), p.get());
    });
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvDBObjContainedContItr(
    JNIEnv *env, jclass, jint session, jobject manager, jlong db, jint filter) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return -1;
    const fpiHandle<fvDBObj> scope = databaseOf(db);
    // Here the scope is the object called and the iterator is its argument, the reverse of scan.
    // startItr needs only the status, so both shapes fit it.
    return startItr(new fpiItr<fvContObj>, [&scope, filter](fpiItr<fvContObj> &i) {
        return scope.contains(i, fvcNoOpen, fvContainsFilter(filter));
    });
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvDBObjContainingImageItr(
    JNIEnv *env, jclass, jint session, jobject manager, jlong db) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return -1;
    // The call is made on a reference, so no handle on the database is built to list the
    // partitions holding its images.
    const fpiRef<fvDBObj> scope = databaseRefOf(db);
    return startItr(new fpiItr<fvAPObj>,
                    [&scope](fpiItr<fvAPObj> &i) { return scope.partitionsContainingImage(i); });
}

}  // extern "C"

/* ---- Autonomous partitions --------------------------------------------------------------- */

namespace {

// Creates a partition as `new(fd) fvAPObj(...)` does; its identifier, or
// -1 when the kernel refused. The system name, the lock-server host and
// the system database's path are required: a null one throws and nothing
// is created.
jlong newPartition(JNIEnv *env, jint session, jobject manager, jlong fd, jstring systemName,
                   jstring lockServerHost, jstring sysDBFileHost, jstring sysDBFilePath,
                   jstring bootFileHost, jstring bootFilePath, jstring jnlDirHost,
                   jstring jnlDirPath) {
    // Follows the same steps as newDatabase: check arguments, convert strings, save and clear the
    // session's current object, create, then restore on refusal. The order matters for the same
    // reasons.
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return -1;
    if (fd == 0) {
        throwJavaException(env, "null federation handle");
        return -1;
    }
    // The host of the system database is not among the required strings: a null one goes on to the
    // constructor.
    if (systemName == nullptr || lockServerHost == nullptr || sysDBFilePath == nullptr) {
        // The chain tests in parameter order and names the first missing argument: with both the
        // system name and the path null, the message is about the system name.
        throwJavaException(env, systemName == nullptr       ? "null system name"
                                : lockServerHost == nullptr ? "null lock-server host"
                                                            : "null system-database path");
        return -1;
    }
    // All eight strings are converted before the session's partition is cleared, so the return
    // after a failed conversion leaves the session as it was. They also have to outlive the
    // constructor call that receives their pointers.
    const jfvUtf name(env, systemName), lockHost(env, lockServerHost), sysHost(env, sysDBFileHost),
        sysPath(env, sysDBFilePath), bootHost(env, bootFileHost), bootPath(env, bootFilePath),
        jnlHost(env, jnlDirHost), jnlPath(env, jnlDirPath);
    if (!name.ok() || !lockHost.ok() || !sysHost.ok() || !sysPath.ok() || !bootHost.ok() ||
        !bootPath.ok() || !jnlHost.ok() || !jnlPath.ok())
        return -1;
    fpiSessionData *data = fpiSessionDataGetFunction();
    if (data == nullptr) return -1;
    // The session's current partition becomes the new one; a refusal
    // leaves it alone, so it is cleared first to see one and put back
    // after it.
    const uint16_t before = data->apHandle.id().db;
    // With partition 3 current and this line gone, a refusal would leave 3 in place, and the check
    // on the new handle could report it as the partition just created.
    data->apHandle.setNumber(0);
    const fpiHandle<fvAPObj> made = new (*jfvLongToPointer<const FD>(fd))
        fvAPObj(name.get(), lockHost.get(), sysHost.get(), sysPath.get(), bootHost.get(),
                bootPath.get(), jnlHost.get(), jnlPath.get());
    // As with databases, number 0 means that nothing was created, and the saved number is enough
    // to make the former partition current again.
    if (made.id().db == 0) {
        data->apHandle.setNumber(before);
        return -1;
    }
    // Assigning the handle to a reference gives the identifier to return. On this path the session
    // stays on the new partition.
    fpiRef<fvAPObj> ref;
    ref = made;
    return jfvIdToLong(ref.id);
}

}  // namespace

extern "C" {

JNIEXPORT jlong JNICALL
Java_com_ferv_pm_ExternalInterface_jfvAPObj__ILcom_ferv_pm_ErrorManager_2JLjava_lang_String_2Ljava_lang_String_2Ljava_lang_String_2Ljava_lang_String_2(
    JNIEnv *env, jclass, jint session, jobject manager, jlong fd, jstring systemName,
    jstring lockServerHost, jstring sysDBFileHost, jstring sysDBFilePath) {
    // The short form leaves the boot file and journal places null. They are not among the
    // arguments that newPartition insists on.
    return newPartition(env, session, manager, fd, systemName, lockServerHost, sysDBFileHost,
                        sysDBFilePath, nullptr, nullptr, nullptr, nullptr);
}

JNIEXPORT jlong JNICALL
Java_com_ferv_pm_ExternalInterface_jfvAPObj__ILcom_ferv_pm_ErrorManager_2JLjava_lang_String_2Ljava_lang_String_2Ljava_lang_String_2Ljava_lang_String_2Ljava_lang_String_2Ljava_lang_String_2Ljava_lang_String_2Ljava_lang_String_2(
    JNIEnv *env, jclass, jint session, jobject manager, jlong fd, jstring systemName,
    jstring lockServerHost, jstring sysDBFileHost, jstring sysDBFilePath, jstring bootFileHost,
    jstring bootFilePath, jstring jnlDirHost, jstring jnlDirPath) {
    return newPartition(env, session, manager, fd, systemName, lockServerHost, sysDBFileHost,
                        sysDBFilePath, bootFileHost, bootFilePath, jnlDirHost, jnlDirPath);
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvAPObj_1delete(JNIEnv *env, jclass,
                                                                           jint session,
                                                                           jobject manager,
                                                                           jlong ap) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return;
    fpiHandle<fvAPObj> h = partitionOf(ap);
    // The session's current partition is not looked at or changed here, and the identifier that
    // Java holds stays as it is.
    fvDelete(h);
}

// Getter is used twice, as the end of the exported symbol and as the kernel method called, so the
// two names must be the same. In a JNI symbol _1 stands for an underscore: FVJ_AP_TEXT(name)
// defines the native that Java declares as jfvAPObj_name.
#define FVJ_AP_TEXT(Getter) \
    JNIEXPORT jstring JNICALL Java_com_ferv_pm_ExternalInterface_jfvAPObj_1##Getter( \
        JNIEnv *env, jclass, jint session, jobject manager, jlong ap) { \
        return text(env, session, manager, [ap] { return partitionOf(ap).Getter(); }); \
    }
// Each line expands to a complete function, so none takes a semicolon. Another text property whose
// kernel getter has the Java name needs just one more line.
FVJ_AP_TEXT(name)
FVJ_AP_TEXT(lockServerHost)
FVJ_AP_TEXT(sysDBFileHost)
FVJ_AP_TEXT(sysDBFilePath)
FVJ_AP_TEXT(bootFileHost)
FVJ_AP_TEXT(bootFilePath)
FVJ_AP_TEXT(jnlDirHost)
FVJ_AP_TEXT(jnlDirPath)
#undef FVJ_AP_TEXT

JNIEXPORT jboolean JNICALL Java_com_ferv_pm_ExternalInterface_jfvAPObj_1isAvailable(
    JNIEnv *env, jclass, jint session, jobject manager, jlong ap) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return JNI_FALSE;
    return truth(partitionOf(ap).isAvailable());
}

JNIEXPORT jboolean JNICALL Java_com_ferv_pm_ExternalInterface_jfvAPObj_1isOffline(
    JNIEnv *env, jclass, jint session, jobject manager, jlong ap) {
    const ErrorEnvHolder frame(session, env, manager);
    // Both this native and isAvailable answer false without a frame, so two false answers together
    // do not describe the partition's state.
    if (!frame.valid()) return JNI_FALSE;
    return truth(partitionOf(ap).isOffline());
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvAPObj_1markOffline(JNIEnv *env, jclass,
                                                                                jint session,
                                                                                jobject manager,
                                                                                jlong ap) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return;
    // Whether the partition was really marked is to be read from the error manager, as the status
    // is not returned.
    partitionOf(ap).markOffline();
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvAPObj_1markOnline(JNIEnv *env, jclass,
                                                                               jint session,
                                                                               jobject manager,
                                                                               jlong ap) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return;
    partitionOf(ap).markOnline();
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvAPObj_1returnAll(JNIEnv *env, jclass,
                                                                              jint session,
                                                                              jobject manager,
                                                                              jlong ap) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return;
    // Returns nothing to Java, so the error manager is again the one place where a failure shows.
    partitionOf(ap).returnAll();
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvAPObj_1lookupObj(
    JNIEnv *env, jclass, jint session, jobject manager, jlong ap, jstring name, jint mode) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return -1;
    const jfvUtf n(env, name);
    if (n.get() == nullptr) return -1;
    fpiRef<fvObj> found;
    // The same look-up as for a database, with the partition as the scope in which the name is
    // searched. The identifier is again read after the look-up has filled it.
    return idOrNone(found.lookupObj(partitionOf(ap), n.get(), fvMode(mode)) == 1, found.id);
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvAPObjImagesContainedItr(
    JNIEnv *env, jclass, jint session, jobject manager, jlong ap) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return -1;
    const fpiHandle<fvAPObj> scope = partitionOf(ap);
    // The iterator yields databases, so its address must go to the natives for database iterators;
    // the jlong itself does not record the element type.
    return startItr(new fpiItr<fvDBObj>,
                    [&scope](fpiItr<fvDBObj> &i) { return scope.imagesContainedIn(i, fvcNoOpen); });
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvAPObjContainersControlledItr(
    JNIEnv *env, jclass, jint session, jobject manager, jlong ap) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return -1;
    const fpiHandle<fvAPObj> scope = partitionOf(ap);
    // Yields containers, as jfvDBObjContainedContItr does, but takes no filter. A refusal is
    // handled by startItr in the same way.
    return startItr(new fpiItr<fvContObj>, [&scope](fpiItr<fvContObj> &i) {
        return scope.containersControlledBy(i, fvcNoOpen);
    });
}

}  // extern "C"
