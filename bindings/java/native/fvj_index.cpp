// The natives of index key descriptions and key fields. Both are persistent
// objects that Java names by identifier; an operation on one pins it for
// read for the length of the call. Scopes given by identifier are object
// handles of a container or a database; the federation scope is the
// native federation handle Java holds. Kernel refusals go to the call's
// manager and the native answers the kernel's 0.
#include <jni.h>
#include <stdint.h>
#include <string.h>

#include <new>

#include "fv.h"
#include "api/fpi_cont.h"
#include "api/fpi_db.h"
#include "api/fpi_fd.h"
#include "api/fpi_hlist.h"
#include "api/fpi_index.h"
#include "api/fpi_new.h"
#include "com_ferv_pm_ExternalInterface.h"
#include "fvj_session.h"

namespace {

// Lets Java build index key descriptions out of key fields and create or drop the indexes they
// describe. The natives that make an object allocate persistent memory near a hint and answer the
// new identifier through constructed; jfvKeyDesc_1addField then joins a field to a description.
// The natives that work on an existing object go through withPinned, which turns the identifier
// into a pinned object for the length of one lambda. Creating and dropping share indexIn, and
// three small functions turn what Java gave into the generic handle it takes as scope.
typedef fpiHandle<fvObj> Obj;

// The longest string key of the fields Java makes.
const int kKeyFieldMaxLength = 24;

// Constructs T in what the persistent operator new gave: nothing is
// constructed when it gave no memory or only the transient fallback (a
// refused hint), and the answer is then 0. Otherwise the new object's
// identifier; its open reference is given back.
template <class T, class... Args> jlong constructed(void *memory, Args &&...args) {
    // The two refusals differ: without memory there is nothing to undo, while the transient
    // fallback has to go back through fpiFree.
    if (memory == nullptr) return 0;
    if (!fpiIsStorePers(memory)) {
        fpiFree(memory);
        return 0;
    }
    // The leading :: picks the global placement new, since the persistent classes have an operator
    // new of their own that would be looked up first. The cast forwards the arguments as
    // std::forward would.
    T *object = ::new (memory) T(static_cast<Args &&>(args)...);
    // The identifier is read before this handle is destroyed, because a return value is computed
    // before the locals end.
    const fpiHandle<fvObj> taken(static_cast<const fvObj *>(object));
    return jfvIdToLong(taken.id());
}

// Runs op on the object of the identifier, pinned for read; answers
// none when it cannot be read.
template <class T, class R, class Op> R withPinned(jlong id, R none, Op op) {
    // T is named by the caller, while R is deduced from none. That is why callers write jint(0) or
    // jboolean(JNI_FALSE): a bare JNI_FALSE is an int and would make R an int too.
    const fvId oid = jfvLongToId(id);
    fvObj *object = fpiRefPin(&oid, fvcRead);
    if (object == nullptr) return none;
    // Made after the null test, it undoes the pin on leaving, once op has produced its result. An
    // op must therefore not let a pointer into the object escape.
    const fvDerefBase guard(object);
    // The cast is not checked at run time: the identifier must name an object of type T.
    return op(static_cast<T *>(object));
}

Obj scopeOf(jlong id) { return Obj(jfvLongToId(id)); }

// Takes just the db part of the identifier: one whose db is 7 gives the handle of database 7,
// whatever its other parts hold. The cast goes up to the common handle base and down to the
// generic handle. The answer is a copy, since h ends with the function.
Obj databaseScopeOf(jlong db) {
    fpiHandle<fvDBObj> h;
    h.setNumber(jfvLongToId(db).db);
    return static_cast<const Obj &>(static_cast<const fvHandleBase &>(h));
}

// Answers a reference to the very handle Java holds, so it is good until that handle is freed. The
// address is dereferenced here: callers must have turned 0 away.
const Obj &federationScopeOf(jlong fd) {
    return static_cast<const Obj &>(
        static_cast<const fvHandleBase &>(*jfvLongToPointer<const fpiHandle<fvFDObj>>(fd)));
}

// Picks the kernel call in indexIn, so that both operations share one path for pinning and
// refusals.
enum class IndexOp { Create, Drop };

// The lambda captures the scope by reference, which holds because withPinned runs it before
// returning. A 0 also stands for a description that could not be pinned.
jint indexIn(jlong keyDesc, IndexOp op, const Obj &scope) {
    return withPinned<fvKeyDesc>(keyDesc, jint(0), [&](fvKeyDesc *d) {
        return jint(op == IndexOp::Create ? d->createIndex(scope) : d->dropIndex(scope));
    });
}

}  // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvKeyDescCont(
    JNIEnv *env, jclass, jint session, jobject manager, jlong cont, jlong typeN, jboolean unique) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return 0;
    // The container's identifier serves as the placement hint; if the kernel refuses it,
    // constructed answers 0.
    const fvId near = jfvLongToId(cont);
    // operator new is called by name because the memory must be inspected before an object is
    // built in it; a new expression would go straight on to the constructor. The type number is
    // cut to its low 32 bits.
    return constructed<fvKeyDesc>(fvKeyDesc::operator new(sizeof(fvKeyDesc), near),
                                  unsigned(uint32_t(typeN)),
                                  static_cast<unsigned char>(unique ? 1 : 0));
}

// Overloaded in the Java of other versions: exported under its long name,
// which the virtual machine finds when no short name is there.
JNIEXPORT jlong JNICALL
Java_com_ferv_pm_ExternalInterface_jfvKeyDescDB__ILcom_ferv_pm_ErrorManager_2JIZ(
    JNIEnv *env, jclass, jint session, jobject manager, jlong db, jint typeN, jboolean unique) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return 0;
    fpiHandle<fvDBObj> database;
    database.setNumber(jfvLongToId(db).db);
    fpiHandle<fvContObj> store;
    // Without a container to hold the description nothing is allocated.
    if (fpiKeyDescStore(database, store) != 1) return 0;
    // Here the type number is a jint, and a negative one wraps to the unsigned number with the
    // same bits: -2 becomes 4294967294.
    return constructed<fvKeyDesc>(fvKeyDesc::operator new(sizeof(fvKeyDesc),
                                                          static_cast<const fvHandleBase &>(store)),
                                  unsigned(uint32_t(typeN)),
                                  static_cast<unsigned char>(unique ? 1 : 0));
}

JNIEXPORT jint JNICALL Java_com_ferv_pm_ExternalInterface_jfvKeyDesc_1addField(
    JNIEnv *env, jclass, jint session, jobject manager, jlong keyDesc, jlong keyField) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return 0;
    // Made outside the lambda, so the field's handle is released after the pin on the description
    // has been undone.
    const fpiHandle<fvKeyField> field(jfvLongToId(keyField));
    return withPinned<fvKeyDesc>(keyDesc, jint(0),
                                 [&](fvKeyDesc *d) { return jint(d->addField(field)); });
}

JNIEXPORT jint JNICALL Java_com_ferv_pm_ExternalInterface_jfvKeyDesc_1createIndexCont(
    JNIEnv *env, jclass, jint session, jobject manager, jlong keyDesc, jlong cont) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return 0;
    // The temporary handle lives until the whole return expression is done, so the reference
    // indexIn captures stays valid throughout.
    return indexIn(keyDesc, IndexOp::Create, scopeOf(cont));
}

JNIEXPORT jint JNICALL Java_com_ferv_pm_ExternalInterface_jfvKeyDesc_1createIndexDB(
    JNIEnv *env, jclass, jint session, jobject manager, jlong keyDesc, jlong db) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return 0;
    return indexIn(keyDesc, IndexOp::Create, databaseScopeOf(db));
}

JNIEXPORT jint JNICALL Java_com_ferv_pm_ExternalInterface_jfvKeyDesc_1createIndexFD(
    JNIEnv *env, jclass, jint session, jobject manager, jlong keyDesc, jlong fd) {
    const ErrorEnvHolder frame(session, env, manager);
    // fd is an address, so 0 has to be turned away before federationScopeOf dereferences it. It is
    // answered with 0, whereas the natives built on FDFrame throw.
    if (!frame.valid() || fd == 0) return 0;
    return indexIn(keyDesc, IndexOp::Create, federationScopeOf(fd));
}

JNIEXPORT jint JNICALL Java_com_ferv_pm_ExternalInterface_jfvKeyDesc_1dropIndexCont(
    JNIEnv *env, jclass, jint session, jobject manager, jlong keyDesc, jlong cont) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return 0;
    return indexIn(keyDesc, IndexOp::Drop, scopeOf(cont));
}

JNIEXPORT jint JNICALL Java_com_ferv_pm_ExternalInterface_jfvKeyDesc_1dropIndexDB(
    JNIEnv *env, jclass, jint session, jobject manager, jlong keyDesc, jlong db) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return 0;
    return indexIn(keyDesc, IndexOp::Drop, databaseScopeOf(db));
}

JNIEXPORT jint JNICALL Java_com_ferv_pm_ExternalInterface_jfvKeyDesc_1dropIndexFD(
    JNIEnv *env, jclass, jint session, jobject manager, jlong keyDesc, jlong fd) {
    const ErrorEnvHolder frame(session, env, manager);
    // The same zero test as for creation, ahead of the same dereference.
    if (!frame.valid() || fd == 0) return 0;
    return indexIn(keyDesc, IndexOp::Drop, federationScopeOf(fd));
}

JNIEXPORT jint JNICALL Java_com_ferv_pm_ExternalInterface_jfvKeyDesc_1removeIndexes(
    JNIEnv *env, jclass, jint session, jobject manager, jlong keyDesc) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return 0;
    // No scope is given, in contrast to the three drop natives above: the description itself is
    // asked to remove its indexes.
    return withPinned<fvKeyDesc>(keyDesc, jint(0),
                                 [](fvKeyDesc *d) { return jint(d->removeIndexes()); });
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvKeyDesc_1getTypeN(JNIEnv *env, jclass,
                                                                                jint session,
                                                                                jobject manager,
                                                                                jlong keyDesc) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return 0;
    return withPinned<fvKeyDesc>(keyDesc, jlong(0),
                                 [](fvKeyDesc *d) { return jlong(d->getTypeN()); });
}

JNIEXPORT jstring JNICALL Java_com_ferv_pm_ExternalInterface_jfvKeyDesc_1getTypeName(
    JNIEnv *env, jclass, jint session, jobject manager, jlong keyDesc) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return javaString(env, nullptr);
    // The fallback string is an argument and so is made before the pin, even when it goes unused;
    // the virtual machine drops that local reference when the native returns. The type name is
    // converted under the pin and is not freed, unlike the name in jfvKeyField_1getName.
    return withPinned<fvKeyDesc>(keyDesc, javaString(env, nullptr),
                                 [&](fvKeyDesc *d) { return javaString(env, d->getTypeName()); });
}

JNIEXPORT jboolean JNICALL Java_com_ferv_pm_ExternalInterface_jfvKeyDesc_1isConsistent(
    JNIEnv *env, jclass, jint session, jobject manager, jlong keyDesc) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return JNI_FALSE;
    // False also covers a description that cannot be read, so it does not prove an inconsistent
    // one.
    return withPinned<fvKeyDesc>(keyDesc, jboolean(JNI_FALSE), [](fvKeyDesc *d) {
        return d->isConsistent() ? jboolean(JNI_TRUE) : jboolean(JNI_FALSE);
    });
}

JNIEXPORT jboolean JNICALL Java_com_ferv_pm_ExternalInterface_jfvKeyDesc_1isUnique(
    JNIEnv *env, jclass, jint session, jobject manager, jlong keyDesc) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return JNI_FALSE;
    return withPinned<fvKeyDesc>(keyDesc, jboolean(JNI_FALSE), [](fvKeyDesc *d) {
        return d->isUnique() ? jboolean(JNI_TRUE) : jboolean(JNI_FALSE);
    });
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvKeyDesc_1nField(JNIEnv *env, jclass,
                                                                              jint session,
                                                                              jobject manager,
                                                                              jlong keyDesc) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return 0;
    // A description without fields and one that cannot be read both give 0; the manager's errors
    // tell them apart.
    return withPinned<fvKeyDesc>(keyDesc, jlong(0),
                                 [](fvKeyDesc *d) { return jlong(d->nField()); });
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvKeyField(JNIEnv *env, jclass,
                                                                       jint session,
                                                                       jobject manager, jlong near,
                                                                       jlong typeN,
                                                                       jstring memberName) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return 0;
    const jfvUtf name(env, memberName);
    // Tested before the allocation, so a null name leaves no persistent memory to give back.
    if (name.get() == nullptr) return 0;
    const fvId hint = jfvLongToId(near);
    // The length limit is the constant 24 and not a choice of Java's. The characters of the name
    // stay valid during construction, as name is destroyed later.
    return constructed<fvKeyField>(fvKeyField::operator new(sizeof(fvKeyField), hint),
                                   unsigned(uint32_t(typeN)), name.get(),
                                   static_cast<unsigned char>(0), kKeyFieldMaxLength);
}

JNIEXPORT jstring JNICALL Java_com_ferv_pm_ExternalInterface_jfvKeyField_1getName(
    JNIEnv *env, jclass, jint session, jobject manager, jlong keyField) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return javaString(env, nullptr);
    return withPinned<fvKeyField>(keyField, javaString(env, nullptr), [&](fvKeyField *f) {
        // The array is this lambda's to delete, so the Java string must be made from it first.
        char *name = f->getName();
        const jstring s = javaString(env, name);
        // Deleting a null array does nothing, so a missing name needs no test of its own.
        delete[] name;
        return s;
    });
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvKeyField_1getTypeN(
    JNIEnv *env, jclass, jint session, jobject manager, jlong keyField) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return 0;
    return withPinned<fvKeyField>(keyField, jlong(0),
                                  [](fvKeyField *f) { return jlong(f->getTypeN()); });
}

JNIEXPORT jboolean JNICALL Java_com_ferv_pm_ExternalInterface_jfvKeyField_1isConsistent(
    JNIEnv *env, jclass, jint session, jobject manager, jlong keyField) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return JNI_FALSE;
    return withPinned<fvKeyField>(keyField, jboolean(JNI_FALSE), [](fvKeyField *f) {
        return f->isConsistent() ? jboolean(JNI_TRUE) : jboolean(JNI_FALSE);
    });
}

JNIEXPORT jboolean JNICALL Java_com_ferv_pm_ExternalInterface_jfvKeyField_1isNamed(
    JNIEnv *env, jclass, jint session, jobject manager, jstring name, jlong keyField) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return JNI_FALSE;
    // Converted before the field is pinned, so a null name costs no pin. In this native the name
    // comes before the identifier in the parameter list.
    const jfvUtf n(env, name);
    if (n.get() == nullptr) return JNI_FALSE;
    return withPinned<fvKeyField>(keyField, jboolean(JNI_FALSE), [&](fvKeyField *f) {
        return f->isNamed(n.get()) ? jboolean(JNI_TRUE) : jboolean(JNI_FALSE);
    });
}

}  // extern "C"
