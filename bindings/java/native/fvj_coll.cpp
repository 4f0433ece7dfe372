// The natives of the persistent collections and their iterators: each
// turns its Java arguments into handles, calls one operation of the
// collection library (fv_co.h) and turns the result back. They do no
// collection work of their own.
//
// Two frames: H (ErrorEnvHolder) binds the call's error manager for the
// length of the call; S (ErrorManager::set) binds it to the session for
// good, so that errors after the call still reach it. Which native runs
// in which is fixed per native; the Java side relies on it.
//
// The collection is opened for read before the library is called and
// must be of the class the operation belongs to: a collection that cannot
// be opened (the kernel's error stands) or an object of another class
// (9157, signalled here) never reaches the library, whose member
// functions take their object's class for granted. The native then
// answers false, 0 or -1 (the failure value of its result) and changes
// nothing.
//
// Identifiers cross as jlong (fvj_session.h), 0 the null identifier.
// Iterators are library objects made with new and handed to Java as
// their address; finalize deletes them, nothing else does.
//
// The comparison forms ("WithCompare") hand the library the native's own
// two reference arguments, y first and then x, and the call's JNIEnv:
// any call into Java is the library's, during the call.
#include <jni.h>
#include <stdint.h>
#include <stdio.h>

#include <optional>

#include "fv.h"
#include "api/fpi_err.h"
#include "api/fpi_hlist.h"
#include "api/fpi_obj.h"
#include "com_ferv_pm_ExternalInterface.h"
#include "fv_co.h"
#include "fvj_cache.h"
#include "fvj_session.h"

namespace {

// The kind is chosen by the native, not by its caller. FrameH ends with the call; what FrameS sets
// is not undone when the Frame goes.
enum FrameKind { FrameH, FrameS };

// The session frame of one call.
class Frame {
public:
    // A Frame that is not valid makes Coll and Itr stop before they touch the kernel or the
    // iterator, so its owner must test it first.
    Frame(JNIEnv *env, jint session, jobject manager, FrameKind kind) {
        if (kind == FrameH) {
            // Built in place inside the optional, so the binding lasts exactly as long as this
            // Frame.
            held_.emplace(session, env, manager);
            valid_ = held_->valid();
        } else {
            // The session is checked first, and the && keeps ErrorManager::set from being called
            // for a session that did not pass.
            valid_ = jfvCheckSession(env, session) != nullptr &&
                     ErrorManager::set(session, env, manager) == 1;
        }
    }
    // A frame stands for one binding in one call, so it cannot be copied.
    Frame(const Frame &) = delete;
    Frame &operator=(const Frame &) = delete;
    bool valid() const { return valid_; }

private:
    // Filled for FrameH and left empty for FrameS, which therefore has nothing to undo in the
    // destructor.
    std::optional<ErrorEnvHolder> held_;
    bool valid_ = false;
};

// Turns an element, key or value from Java into a handle. Identifier 0 becomes a default-made
// handle, so a Java null reaches the library as a null handle and is not refused here.
fpiHandle<fvObj> handleOf(jlong id) {
    if (id == 0) return fpiHandle<fvObj>();
    return fpiHandle<fvObj>(jfvLongToId(id));
}

// Formats an identifier for an error message: db 12, oc 3, page 45, slot 6 gives "#12-3-45-6".
// Four numbers of up to ten digits, three dashes, the # and the end mark take 45 characters, so 48
// are enough. The result points into the caller's buffer.
const char *text(const fvId &id, char (&buffer)[48]) {
    snprintf(buffer, sizeof buffer, "#%u-%u-%u-%u", id.db, id.oc, id.page, id.slot);
    return buffer;
}

// The call's frame and its collection, opened for read and checked to be
// of the class type (or orType). The handle closes before the frame ends.
class Coll {
public:
    // Goes through frame, open, dereference and type check in that order, and sets object_ last.
    // Each early return leaves object_ null, which makes the object test false, so a native needs
    // just one check before it calls the library.
    Coll(JNIEnv *env, jint session, jobject manager, FrameKind kind, jlong coll, uint32_t type,
         uint32_t orType = 0)
        : frame_(env, session, manager, kind) {
        if (!frame_.valid()) return;
        handle_ = jfvLongToId(coll);
        // The open has to come before the type check, which asks the handle for the type number of
        // the opened object.
        if (handle_.open(fvcRead) != 1) return;
        fvObj *object = *handle_;
        if (object == nullptr) return;
        // Asked of the kernel's type tables, not of the object: an object
        // of a Java class has no C++ class (nor virtual table) behind it.
        const unsigned have = handle_.typeN();
        // A subclass passes too, since the question is whether the type is a kind of the wanted
        // one. An orType of 0 means there is no second choice; jfvHashSet_containsWithCompare uses
        // it to accept a hash set or a hash map.
        if (!fpiIsKindOf_2(have, type) && (orType == 0 || !fpiIsKindOf_2(have, orType))) {
            char buffer[48];
            // The object stays open in handle_ on this path as well; the destructor closes it.
            fvSignal(fvErrorLevelError, fvcoeNotACollection, nullptr,
                     text(jfvLongToId(coll), buffer));
            return;
        }
        // From here on get<T>() casts without a check of its own, so the T a native asks for must
        // agree with the type it gave this constructor: fvBTree with fvcoTypeBTree, for instance.
        object_ = object;
    }
    // The destructor body runs before the members are destroyed, so the object is given up while
    // the session frame is still in force.
    ~Coll() { handle_.nullify(); }
    // A copy would end the frame and close the handle twice over.
    Coll(const Coll &) = delete;
    Coll &operator=(const Coll &) = delete;

    // The collection, null when it was not reached: nothing is to be done.
    template <class T = fvCollection> T *get() const { return static_cast<T *>(object_); }
    // Natives must test this before get(), which gives null when the collection was not reached.
    explicit operator bool() const { return object_ != nullptr; }

private:
    // Declared ahead of handle_: members are destroyed in reverse order, so the frame outlives the
    // handle.
    const Frame frame_;
    fpiHandle<fvObj> handle_;
    // Borrowed from handle_, so it is valid as long as this Coll lives; nothing here deletes it.
    fvObj *object_ = nullptr;
};

// Every non-zero result becomes JNI_TRUE, because a plain cast to the 8-bit jboolean would turn a
// value such as 256 into false.
jboolean yes(int result) { return result != 0 ? JNI_TRUE : JNI_FALSE; }
jlong idResult(const fvId &id) { return jfvIdToLong(id); }

// ---- Creation -------------------------------------------------------------------------------

// Places a new T near the identifier and runs the constructor make picks;
// the new collection's identifier, 0 when operator new gave nothing (no
// constructor runs then).
template <class T, class Make>
jlong create(JNIEnv *env, jint session, jobject manager, jlong near, jlong cmp, Make make) {
    // The frame covers the comparator check, the allocation and the constructor, so errors from
    // each of them reach the call's error manager.
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return 0;
    // Every look-up of the collection would read its comparator's setting
    // from whatever object cmp names: anything but a comparator is refused
    // before the collection is made.
    if (cmp != 0) {
        // The handle is local to this block; the constructor gets a handle of its own, made by the
        // caller's lambda.
        const fpiHandle<fvObj> comparator(jfvLongToId(cmp));
        if (comparator.open(fvcRead) != 1) return 0;
        // The type is asked of the handle, as in Coll, and a subclass of the comparator class is
        // accepted.
        if (!fpiIsKindOf_2(comparator.typeN(), fvcoTypeCompare)) {
            char buffer[48];
            fvSignal(fvErrorLevelError, fvcoeNotAComparator, nullptr,
                     text(jfvLongToId(cmp), buffer));
            return 0;
        }
    }
    // Space and constructor are separate steps here: operator new takes the size and the
    // neighbour's identifier, then make runs a placement new on the result. That lets one function
    // serve collection classes whose constructors take different arguments.
    void *place = T::operator new(sizeof(T), jfvLongToId(near));
    if (place == nullptr) return 0;
    // The handle takes over the pointer that the constructor gave back, and the identifier for
    // Java is read through it before it goes.
    fpiHandle<fvObj> made(make(place));
    fvId id{};
    id = made.id();
    return jfvIdToLong(id);
}

// Shared by the hash set and hash map natives. It supplies the part that depends on the class, the
// choice of constructor, and leaves the checks and the allocation to create.
template <class T>
jlong createHash(JNIEnv *env, jint session, jobject manager, jlong near, jlong cmp, jint a, jint b,
                 jlong contA, jlong contB) {
    const fpiHandle<fvContObj> first(jfvLongToId(contA)), second(jfvLongToId(contB));
    // Capturing by reference is sound because create calls the lambda before it returns, while the
    // handles and arguments above still exist.
    return create<T>(env, session, manager, near, cmp, [&](void *place) -> T * {
        // Without a comparator the constructor that takes none is picked, rather than passing a
        // null handle to the other one.
        if (cmp == 0) return new (place) T(a, b, first, second);
        // Reached after create has opened this same object and checked that it is a comparator.
        fpiHandle<fvCompare> comparator(jfvLongToId(cmp));
        return new (place) T(comparator, a, b, first, second);
    });
}

// The counterpart of createHash for the sorted classes, whose constructors take one number instead
// of two.
template <class T>
jlong createTree(JNIEnv *env, jint session, jobject manager, jlong near, jlong cmp, jint n,
                 jlong contA, jlong contB) {
    const fpiHandle<fvContObj> first(jfvLongToId(contA)), second(jfvLongToId(contB));
    return create<T>(env, session, manager, near, cmp, [&](void *place) -> T * {
        // The same choice as in createHash: a cmp of 0 selects the constructor without a
        // comparator.
        if (cmp == 0) return new (place) T(n, first, second);
        fpiHandle<fvCompare> comparator(jfvLongToId(cmp));
        return new (place) T(comparator, n, first, second);
    });
}

jlong createList(JNIEnv *env, jint session, jobject manager, jlong near, jint n, jlong contA,
                 jlong contB) {
    const fpiHandle<fvContObj> first(jfvLongToId(contA)), second(jfvLongToId(contB));
    // Passing 0 for the comparator skips that check in create; the list constructor used here
    // takes no comparator, so the lambda has no choice to make.
    return create<fvTreeList>(env, session, manager, near, 0, [&](void *place) {
        return new (place) fvTreeList(n, first, second);
    });
}

// ---- Settings -------------------------------------------------------------------------------

typedef uint32_t fvCollectionAdmin::*Setting;

// The setting is a pointer to a member, so one function can store into whichever field of the
// administrator the native names. The cast relies on the caller having got the object from a
// collection's administrator().
void writeSetting(fvObj *admin, Setting setting, jint n) {
    if (admin == nullptr) return;
    // The object was opened or pinned for read, so fvUpdate has to succeed before the field is
    // changed. If it fails, nothing is stored.
    if (!admin->fvUpdate()) return;
    static_cast<fvCollectionAdmin *>(admin)->*setting = uint32_t(n);
}

// The administrator reached through a handle.
void setThroughHandle(JNIEnv *env, jint session, jobject manager, jlong coll, Setting setting,
                      jint n) {
    // Accepts every kind of collection, unlike setThroughPin, which insists on a B-tree.
    const Coll c(env, session, manager, FrameH, coll, fvcoTypeCollection);
    if (!c) return;
    fpiHandle<fvObj> admin(c.get()->administrator());
    // The administrator is a separate object with its own identifier and must be opened itself;
    // having the collection open is not enough.
    if (admin.open(fvcRead) != 1) return;
    writeSetting(*admin, setting, n);
}

// The administrator pinned under a guard, which gives the pin back.
void setThroughPin(JNIEnv *env, jint session, jobject manager, jlong coll, Setting setting,
                   jint n) {
    // The type check makes sure the administrator asked for below belongs to a B-tree.
    const Coll c(env, session, manager, FrameH, coll, fvcoTypeBTree);
    if (!c) return;
    // Kept in a local because fpiRefPin takes the address of an identifier.
    const fvId id = c.get()->administrator();
    fvObj *admin = fpiRefPin(&id, fvcRead);
    if (admin == nullptr) return;
    // Made right after the null check, so the pin is given back also when writeSetting stores
    // nothing. It is declared after c and so goes before the collection is closed.
    const fvDerefBase guard(admin);
    writeSetting(admin, setting, n);
}

// ---- Iterators ------------------------------------------------------------------------------

jlong iteratorResult(fvCollectionIterator *itr) {
    // A null iterator becomes 0. Any other address passes into Java's ownership and must come back
    // through jfvCollectionIterator_finalize to be freed.
    return itr == nullptr ? 0 : jfvPointerToLong(itr);
}

// The call's frame and its iterator; a null pointer is refused with an
// exception before anything is called.
class Itr {
public:
    // The frame is made first. When it is not valid, the constructor returns before looking at the
    // pointer, so "null iterator" is not thrown on top of a session error.
    Itr(JNIEnv *env, jint session, jobject manager, FrameKind kind, jlong itr)
        : frame_(env, session, manager, kind) {
        if (!frame_.valid()) return;
        if (itr == 0) {
            throwJavaException(env, "null iterator");
            return;
        }
        // The number is taken as an address without further checks: it must come from one of the
        // iterator natives and must not have been finalized yet.
        itr_ = jfvLongToPointer<fvCollectionIterator>(itr);
    }
    Itr(const Itr &) = delete;
    Itr &operator=(const Itr &) = delete;
    fvCollectionIterator *operator->() const { return itr_; }
    fvCollectionIterator *get() const { return itr_; }
    // False after a bad session as well as after a null pointer; the natives then return their
    // failure value.
    explicit operator bool() const { return itr_ != nullptr; }

private:
    // Itr does not own the iterator, so destroying it ends the frame and leaves the iterator to
    // its Java holder.
    const Frame frame_;
    fvCollectionIterator *itr_ = nullptr;
};

}  // namespace

extern "C" {

// ---- Creation -------------------------------------------------------------------------------

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvHashSet_1cont(
    JNIEnv *env, jclass, jint session, jobject manager, jlong near, jlong cmp, jint a, jint b,
    jlong contA, jlong contB) {
    // The _cont and _obj natives of a class run the same code here; what kind of object near names
    // makes no difference at this level.
    return createHash<fvHashSet>(env, session, manager, near, cmp, a, b, contA, contB);
}

// Must stay in step with jfvHashSet_cont, as both hand the same arguments to the same helper.
JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvHashSet_1obj(
    JNIEnv *env, jclass, jint session, jobject manager, jlong near, jlong cmp, jint a, jint b,
    jlong contA, jlong contB) {
    return createHash<fvHashSet>(env, session, manager, near, cmp, a, b, contA, contB);
}

// Differs from the hash set natives in the class made; the comparator check in create applies here
// too.
JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvHashMap_1cont(
    JNIEnv *env, jclass, jint session, jobject manager, jlong near, jlong cmp, jint a, jint b,
    jlong contA, jlong contB) {
    return createHash<fvHashMap>(env, session, manager, near, cmp, a, b, contA, contB);
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvHashMap_1obj(
    JNIEnv *env, jclass, jint session, jobject manager, jlong near, jlong cmp, jint a, jint b,
    jlong contA, jlong contB) {
    return createHash<fvHashMap>(env, session, manager, near, cmp, a, b, contA, contB);
}

// Makes a sorted set: one number n, where the hash natives take a and b.
JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvSet_1cont(
    JNIEnv *env, jclass, jint session, jobject manager, jlong near, jlong cmp, jint n, jlong contA,
    jlong contB) {
    return createTree<fvTreeSet>(env, session, manager, near, cmp, n, contA, contB);
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvSet_1obj(
    JNIEnv *env, jclass, jint session, jobject manager, jlong near, jlong cmp, jint n, jlong contA,
    jlong contB) {
    return createTree<fvTreeSet>(env, session, manager, near, cmp, n, contA, contB);
}

// The new map's identifier is returned, or 0 when the session, the comparator or the allocation
// failed.
JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvTreeMap_1cont(
    JNIEnv *env, jclass, jint session, jobject manager, jlong near, jlong cmp, jint n, jlong contA,
    jlong contB) {
    return createTree<fvTreeMap>(env, session, manager, near, cmp, n, contA, contB);
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvTreeMap_1obj(
    JNIEnv *env, jclass, jint session, jobject manager, jlong near, jlong cmp, jint n, jlong contA,
    jlong contB) {
    return createTree<fvTreeMap>(env, session, manager, near, cmp, n, contA, contB);
}

// There is no cmp parameter, unlike in the other creation natives, because a list is made without
// a comparator.
JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvTreeList_1cont(
    JNIEnv *env, jclass, jint session, jobject manager, jlong near, jint n, jlong contA,
    jlong contB) {
    return createList(env, session, manager, near, n, contA, contB);
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvTreeList_1obj(
    JNIEnv *env, jclass, jint session, jobject manager, jlong near, jint n, jlong contA,
    jlong contB) {
    return createList(env, session, manager, near, n, contA, contB);
}

// ---- Any collection ---------------------------------------------------------------------------

JNIEXPORT jboolean JNICALL Java_com_ferv_pm_ExternalInterface_jfvCollection_1contains(
    JNIEnv *env, jclass, jint session, jobject manager, jlong coll, jlong elem) {
    // The general collection type is enough, since contains is called on fvCollection itself.
    const Coll c(env, session, manager, FrameH, coll, fvcoTypeCollection);
    if (!c) return JNI_FALSE;
    // Made after the collection check, so no element handle is built for a call that goes no
    // further.
    const fpiHandle<fvObj> e = handleOf(elem);
    return yes(c.get()->contains(e));
}

JNIEXPORT jboolean JNICALL Java_com_ferv_pm_ExternalInterface_jfvCollection_1isEmpty(
    JNIEnv *env, jclass, jint session, jobject manager, jlong coll) {
    const Coll c(env, session, manager, FrameH, coll, fvcoTypeCollection);
    // False here means the collection was not reached, so a false answer alone does not prove that
    // it holds elements.
    if (!c) return JNI_FALSE;
    return yes(c.get()->isEmpty());
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvCollection_1refresh(
    JNIEnv *env, jclass, jint session, jobject manager, jlong coll, jint mode) {
    const Coll c(env, session, manager, FrameH, coll, fvcoTypeCollection);
    // The mode goes to the library unchanged; no range is checked here.
    if (c) c.get()->refresh(mode);
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvCollection_1removeAllDeleted(
    JNIEnv *env, jclass, jint session, jobject manager, jlong coll) {
    const Coll c(env, session, manager, FrameH, coll, fvcoTypeCollection);
    if (c) c.get()->removeAllDeleted();
}

// Takes any collection in spite of its name. It runs in FrameS, whereas jfvTreeSet_remove runs in
// FrameH; the two must not be made alike, because the Java side relies on the frame of each
// native.
JNIEXPORT jboolean JNICALL Java_com_ferv_pm_ExternalInterface_jfvTreeSet_1add(
    JNIEnv *env, jclass, jint session, jobject manager, jlong coll, jlong elem) {
    const Coll c(env, session, manager, FrameS, coll, fvcoTypeCollection);
    if (!c) return JNI_FALSE;
    const fpiHandle<fvObj> e = handleOf(elem);
    return yes(c.get()->add(e));
}

JNIEXPORT jboolean JNICALL Java_com_ferv_pm_ExternalInterface_jfvTreeSet_1remove(
    JNIEnv *env, jclass, jint session, jobject manager, jlong coll, jlong elem) {
    const Coll c(env, session, manager, FrameH, coll, fvcoTypeCollection);
    if (!c) return JNI_FALSE;
    // An elem of 0 is passed on as a null handle; what removing it means is up to the library.
    const fpiHandle<fvObj> e = handleOf(elem);
    return yes(c.get()->remove(e));
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvTreeSet_1clear(
    JNIEnv *env, jclass, jint session, jobject manager, jlong coll) {
    const Coll c(env, session, manager, FrameH, coll, fvcoTypeCollection);
    // A collection that was not reached is left unchanged, and Java learns of it through the error
    // manager, since there is no result.
    if (c) c.get()->clear();
}

JNIEXPORT jint JNICALL Java_com_ferv_pm_ExternalInterface_jfvTreeSet_1size(
    JNIEnv *env, jclass, jint session, jobject manager, jlong coll) {
    const Coll c(env, session, manager, FrameH, coll, fvcoTypeCollection);
    // 0 stands both for an empty collection and for one that was not reached.
    return c ? c.get()->size() : 0;
}

JNIEXPORT jboolean JNICALL Java_com_ferv_pm_ExternalInterface_jfvTreeSet_1containsAll(
    JNIEnv *env, jclass, jint session, jobject manager, jlong coll, jlong other) {
    // This native and jfvTreeSet_retainAll use FrameS, while jfvTreeSet_removeAll between them
    // uses FrameH.
    const Coll c(env, session, manager, FrameS, coll, fvcoTypeCollection);
    if (!c) return JNI_FALSE;
    const fpiHandle<fvCollection> o(jfvLongToId(other));
    return yes(c.get()->containsAll(o));
}

JNIEXPORT jboolean JNICALL Java_com_ferv_pm_ExternalInterface_jfvTreeSet_1removeAll(
    JNIEnv *env, jclass, jint session, jobject manager, jlong coll, jlong other) {
    const Coll c(env, session, manager, FrameH, coll, fvcoTypeCollection);
    if (!c) return JNI_FALSE;
    const fpiHandle<fvCollection> o(jfvLongToId(other));
    return yes(c.get()->removeAll(o));
}

JNIEXPORT jboolean JNICALL Java_com_ferv_pm_ExternalInterface_jfvTreeSet_1retainAll(
    JNIEnv *env, jclass, jint session, jobject manager, jlong coll, jlong other) {
    const Coll c(env, session, manager, FrameS, coll, fvcoTypeCollection);
    if (!c) return JNI_FALSE;
    const fpiHandle<fvCollection> o(jfvLongToId(other));
    return yes(c.get()->retainAll(o));
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvBTree_1iterator(
    JNIEnv *env, jclass, jint session, jobject manager, jlong coll) {
    const Coll c(env, session, manager, FrameH, coll, fvcoTypeCollection);
    // The collection is closed when this native returns, but the iterator lives on until Java
    // finalizes it.
    return c ? iteratorResult(c.get()->iterator()) : 0;
}

// ---- Sorted collections and lists ---------------------------------------------------------

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvTreeSet_1first(
    JNIEnv *env, jclass, jint session, jobject manager, jlong coll) {
    // The general type suffices here, because first is called on fvCollection.
    const Coll c(env, session, manager, FrameH, coll, fvcoTypeCollection);
    return c ? idResult(c.get()->first()) : 0;
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvTreeSet_1last(
    JNIEnv *env, jclass, jint session, jobject manager, jlong coll) {
    // Needs a B-tree, because last is called on fvBTree; an unordered collection is refused with
    // 9157 instead of being cast wrongly.
    const Coll c(env, session, manager, FrameH, coll, fvcoTypeBTree);
    return c ? idResult(c.get<fvBTree>()->last()) : 0;
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvBTree_1get(
    JNIEnv *env, jclass, jint session, jobject manager, jlong coll, jint index) {
    const Coll c(env, session, manager, FrameH, coll, fvcoTypeBTree);
    // The index is handed over as it came, so the library decides what a negative or too large one
    // gives.
    return c ? idResult(c.get<fvBTree>()->get(index)) : 0;
}

JNIEXPORT jint JNICALL Java_com_ferv_pm_ExternalInterface_jfvBTree_1indexOf(
    JNIEnv *env, jclass, jint session, jobject manager, jlong coll, jlong elem, jint from) {
    const Coll c(env, session, manager, FrameH, coll, fvcoTypeCollection);
    // -1 rather than 0, because 0 is a valid position.
    if (!c) return -1;
    const fpiHandle<fvObj> e = handleOf(elem);
    // The starting position from is passed on unchecked.
    return c.get()->indexOf(e, from);
}

JNIEXPORT jint JNICALL Java_com_ferv_pm_ExternalInterface_jfvBTree_1lastIndexOf(
    JNIEnv *env, jclass, jint session, jobject manager, jlong coll, jlong elem, jint from) {
    // Stricter than jfvBTree_indexOf, which accepts any collection: lastIndexOf is called on
    // fvBTree.
    const Coll c(env, session, manager, FrameH, coll, fvcoTypeBTree);
    if (!c) return -1;
    const fpiHandle<fvObj> e = handleOf(elem);
    return c.get<fvBTree>()->lastIndexOf(e, from);
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvBTree_1getComparator(
    JNIEnv *env, jclass, jint session, jobject manager, jlong coll) {
    const Coll c(env, session, manager, FrameH, coll, fvcoTypeCollection);
    // Gives the comparator's identifier, not an open object; Java has to open it itself if it
    // needs the contents.
    return c ? idResult(c.get()->getComparator()) : 0;
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvBTree_1compact(
    JNIEnv *env, jclass, jint session, jobject manager, jlong coll) {
    const Coll c(env, session, manager, FrameH, coll, fvcoTypeCollection);
    if (c) c.get()->compact();
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvBTree_1maxNodesPerCountainer(
    JNIEnv *env, jclass, jint session, jobject manager, jlong coll, jint n) {
    // The field is chosen by the member pointer; setThroughPin checks for a B-tree and asks for
    // the update before it stores n.
    setThroughPin(env, session, manager, coll, &fvCollectionAdmin::maxNodesPerContainer, n);
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvBTree_1maxVArraysPerCountainer(
    JNIEnv *env, jclass, jint session, jobject manager, jlong coll, jint n) {
    // The same path as for the nodes, with another field of the same administrator.
    setThroughPin(env, session, manager, coll, &fvCollectionAdmin::maxVArraysPerContainer, n);
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvHashSet_1maxBucketsPerContainer(
    JNIEnv *env, jclass, jint session, jobject manager, jlong coll, jint n) {
    // Goes through the handle variant, which accepts any collection and so also hash collections,
    // which setThroughPin is not meant for.
    setThroughHandle(env, session, manager, coll, &fvCollectionAdmin::maxBucketsPerContainer, n);
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvTreeList_1add(
    JNIEnv *env, jclass, jint session, jobject manager, jlong coll, jint index, jlong elem) {
    // Insists on a list, because a position is meaningful as an argument of add just there. FrameS
    // keeps the error manager bound after the call.
    const Coll c(env, session, manager, FrameS, coll, fvcoTypeTreeList);
    if (!c) return;
    const fpiHandle<fvObj> e = handleOf(elem);
    c.get<fvTreeList>()->add(index, e);
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvTreeList_1set(
    JNIEnv *env, jclass, jint session, jobject manager, jlong coll, jint index, jlong elem) {
    const Coll c(env, session, manager, FrameS, coll, fvcoTypeTreeList);
    if (!c) return;
    const fpiHandle<fvObj> e = handleOf(elem);
    // Shares its frame and type check with jfvTreeList_add, but calls set with the index, so the
    // two differ in one library call.
    c.get<fvTreeList>()->set(index, e);
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvTreeList_1remove(
    JNIEnv *env, jclass, jint session, jobject manager, jlong coll, jint index) {
    const Coll c(env, session, manager, FrameS, coll, fvcoTypeTreeList);
    // The element at index: the range from index to index.
    if (c) c.get<fvTreeList>()->removeRange(index, index);
}

// ---- Maps -----------------------------------------------------------------------------------

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvHashMap_1put(
    JNIEnv *env, jclass, jint session, jobject manager, jlong coll, jlong key, jlong value) {
    // Exactly the hash map type or a subclass is accepted: a sorted map has its own native, as the
    // two classes are cast differently.
    const Coll c(env, session, manager, FrameH, coll, fvcoTypeHashMap);
    if (!c) return;
    // A key or value of 0 becomes a null handle and is handed on as such.
    const fpiHandle<fvObj> k = handleOf(key), v = handleOf(value);
    c.get<fvHashMap>()->put(k, v);
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvHashMap_1get(
    JNIEnv *env, jclass, jint session, jobject manager, jlong coll, jlong key) {
    const Coll c(env, session, manager, FrameH, coll, fvcoTypeHashMap);
    if (!c) return 0;
    const fpiHandle<fvObj> k = handleOf(key);
    // The result is the value's identifier, with 0 for the null identifier; 0 is also what a map
    // that was not reached gives.
    return idResult(c.get<fvHashMap>()->get(k));
}

JNIEXPORT jboolean JNICALL Java_com_ferv_pm_ExternalInterface_jfvHashMap_1containsKey(
    JNIEnv *env, jclass, jint session, jobject manager, jlong coll, jlong key) {
    const Coll c(env, session, manager, FrameH, coll, fvcoTypeHashMap);
    if (!c) return JNI_FALSE;
    const fpiHandle<fvObj> k = handleOf(key);
    return yes(c.get<fvHashMap>()->containsKey(k));
}

JNIEXPORT jboolean JNICALL Java_com_ferv_pm_ExternalInterface_jfvHashMap_1containsValue(
    JNIEnv *env, jclass, jint session, jobject manager, jlong coll, jlong value) {
    const Coll c(env, session, manager, FrameH, coll, fvcoTypeHashMap);
    if (!c) return JNI_FALSE;
    // The value goes through handleOf like a key, so Java may ask for the null value by passing 0.
    const fpiHandle<fvObj> v = handleOf(value);
    return yes(c.get<fvHashMap>()->containsValue(v));
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvHashMap_1keyIterator(
    JNIEnv *env, jclass, jint session, jobject manager, jlong coll) {
    const Coll c(env, session, manager, FrameH, coll, fvcoTypeCollection);
    // Called on fvCollection, so no map type is demanded. The iterator returned has to be
    // finalized by Java.
    return c ? iteratorResult(c.get()->keyIterator()) : 0;
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvHashMap_1valueIterator(
    JNIEnv *env, jclass, jint session, jobject manager, jlong coll) {
    const Coll c(env, session, manager, FrameH, coll, fvcoTypeCollection);
    // The same rules of type and ownership as for the key iterator hold here.
    return c ? iteratorResult(c.get()->valueIterator()) : 0;
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvTreeMap_1put(
    JNIEnv *env, jclass, jint session, jobject manager, jlong coll, jlong key, jlong value) {
    // The sorted counterpart of jfvHashMap_put; the type check keeps a hash map from being cast to
    // fvTreeMap.
    const Coll c(env, session, manager, FrameH, coll, fvcoTypeTreeMap);
    if (!c) return;
    const fpiHandle<fvObj> k = handleOf(key), v = handleOf(value);
    c.get<fvTreeMap>()->put(k, v);
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvTreeMap_1get(
    JNIEnv *env, jclass, jint session, jobject manager, jlong coll, jlong key) {
    const Coll c(env, session, manager, FrameH, coll, fvcoTypeTreeMap);
    if (!c) return 0;
    const fpiHandle<fvObj> k = handleOf(key);
    // As with the hash map, 0 is the answer for a map that was not reached as well as for a null
    // identifier.
    return idResult(c.get<fvTreeMap>()->get(k));
}

JNIEXPORT jboolean JNICALL Java_com_ferv_pm_ExternalInterface_jfvTreeMap_1containsValue(
    JNIEnv *env, jclass, jint session, jobject manager, jlong coll, jlong value) {
    const Coll c(env, session, manager, FrameH, coll, fvcoTypeTreeMap);
    if (!c) return JNI_FALSE;
    const fpiHandle<fvObj> v = handleOf(value);
    // Asks fvTreeMap itself, so the check above must demand the sorted map type.
    return yes(c.get<fvTreeMap>()->containsValue(v));
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvTreeMap_1valueIterator(
    JNIEnv *env, jclass, jint session, jobject manager, jlong coll) {
    // Opened and checked here so that no iterator is made on an object
    // that is no sorted map; the iterator takes its own copy of the values.
    const Coll c(env, session, manager, FrameH, coll, fvcoTypeTreeMap);
    if (!c) return 0;
    // A second handle of the map's own type, because the iterator's constructor takes one and the
    // handle inside Coll stays private.
    fpiHandle<fvTreeMap> map(jfvLongToId(coll));
    // Made with new as finalize expects, since finalize frees it with delete.
    return iteratorResult(new fvTreeMapValueIterator(map));
}

// ---- Java comparison: the library gets y, then x, then the environment ------------------------

JNIEXPORT jboolean JNICALL Java_com_ferv_pm_ExternalInterface_jfvHashSet_1addWithCompare(
    JNIEnv *env, jclass, jint session, jobject manager, jlong coll, jlong elem, jobject x,
    jobject y) {
    // Needs a hash set proper, as the add with Java arguments is called on fvHashSet.
    const Coll c(env, session, manager, FrameH, coll, fvcoTypeHashSet);
    if (!c) return JNI_FALSE;
    const fpiHandle<fvObj> e = handleOf(elem);
    // The parameters arrive as x, y and are passed as y, x. Swapping them back would reverse the
    // two sides of the comparison.
    return yes(c.get<fvHashSet>()->add(e, y, x, env));
}

JNIEXPORT jboolean JNICALL Java_com_ferv_pm_ExternalInterface_jfvTreeSet_1addWithCompare(
    JNIEnv *env, jclass, jint session, jobject manager, jlong coll, jlong elem, jobject x,
    jobject y) {
    const Coll c(env, session, manager, FrameH, coll, fvcoTypeTreeSet);
    if (!c) return JNI_FALSE;
    const fpiHandle<fvObj> e = handleOf(elem);
    // The element handle says what to insert; y, x and the environment serve the comparison during
    // this call.
    return yes(c.get<fvTreeSet>()->add(e, y, x, env));
}

JNIEXPORT jboolean JNICALL Java_com_ferv_pm_ExternalInterface_jfvHashSet_1containsWithCompare(
    JNIEnv *env, jclass, jint session, jobject manager, jlong coll, jint hash, jobject x,
    jobject y) {
    // Accepts a hash set or a hash map, the one place where Coll's second type is used.
    const Coll c(env, session, manager, FrameH, coll, fvcoTypeHashSet, fvcoTypeHashMap);
    if (!c) return JNI_FALSE;
    // The cast keeps the bits of the Java int: a hash of -1 is passed as 4294967295.
    return yes(c.get()->containsWithCompare(unsigned(hash), y, x, env));
}

JNIEXPORT jboolean JNICALL Java_com_ferv_pm_ExternalInterface_jfvBTree_1containsWithCompare(
    JNIEnv *env, jclass, jint session, jobject manager, jlong coll, jobject x, jobject y) {
    // The B-tree type covers the sorted classes derived from it, so one native serves them
    // together.
    const Coll c(env, session, manager, FrameH, coll, fvcoTypeBTree);
    if (!c) return JNI_FALSE;
    // A sorted collection looks by its order alone: no hash.
    return yes(c.get()->containsWithCompare(0, y, x, env));
}

JNIEXPORT jboolean JNICALL Java_com_ferv_pm_ExternalInterface_jfvHashSet_1removeWithCompare(
    JNIEnv *env, jclass, jint session, jobject manager, jlong coll, jobject x, jobject y) {
    const Coll c(env, session, manager, FrameS, coll, fvcoTypeHashSet);
    if (!c) return JNI_FALSE;
    // No hash is passed: this overload of remove takes just the two references and the
    // environment, unlike jfvHashSet_containsWithCompare.
    return yes(c.get<fvHashSet>()->remove(y, x, env));
}

JNIEXPORT jboolean JNICALL Java_com_ferv_pm_ExternalInterface_jfvTreeSet_1removeWithCompare(
    JNIEnv *env, jclass, jint session, jobject manager, jlong coll, jobject x, jobject y) {
    // Uses FrameS like the hash set's removal, while the two adding natives above use FrameH.
    const Coll c(env, session, manager, FrameS, coll, fvcoTypeBTree);
    if (!c) return JNI_FALSE;
    // A sorted collection looks by its order alone: no hash.
    return yes(c.get()->removeWithCompare(0, y, x, env));
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvHashMap_1putWithCompare(
    JNIEnv *env, jclass, jint session, jobject manager, jlong coll, jlong key, jlong value,
    jobject x, jobject y) {
    const Coll c(env, session, manager, FrameH, coll, fvcoTypeHashMap);
    if (!c) return;
    const fpiHandle<fvObj> k = handleOf(key), v = handleOf(value);
    // The handles are what is stored, and the references y and x are there for comparing keys.
    // They are references of this call and must not be kept beyond it.
    c.get<fvHashMap>()->put(k, v, y, x, env);
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvTreeMap_1putWithCompare(
    JNIEnv *env, jclass, jint session, jobject manager, jlong coll, jlong key, jlong value,
    jobject x, jobject y) {
    const Coll c(env, session, manager, FrameH, coll, fvcoTypeTreeMap);
    if (!c) return;
    const fpiHandle<fvObj> k = handleOf(key), v = handleOf(value);
    // The order of arguments is the same as for the hash map: key, value, y, x, environment.
    c.get<fvTreeMap>()->put(k, v, y, x, env);
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvHashMap_1getWithCompare(
    JNIEnv *env, jclass, jint session, jobject manager, jlong coll, jobject x, jobject y,
    jint hash) {
    const Coll c(env, session, manager, FrameH, coll, fvcoTypeHashMap);
    if (!c) return 0;
    // The hash is the last Java argument and the library's first.
    return idResult(c.get()->getWithCompare(unsigned(hash), y, x, env));
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvTreeMap_1getWithCompare(
    JNIEnv *env, jclass, jint session, jobject manager, jlong coll, jobject x, jobject y) {
    const Coll c(env, session, manager, FrameH, coll, fvcoTypeTreeMap);
    if (!c) return 0;
    // The first argument is the hash. A sorted map searches by order, so 0 is passed, as in
    // jfvBTree_containsWithCompare.
    return idResult(c.get()->getWithCompare(0, y, x, env));
}

// ---- Comparator helpers -------------------------------------------------------------------

JNIEXPORT jint JNICALL Java_com_ferv_pm_ExternalInterface_jfvCompare_1compareFvId(
    JNIEnv *env, jclass, jint session, jobject manager, jlong a, jlong b) {
    // No collection is involved, so the holder is used directly instead of through Coll or Frame.
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return 0;
    // Both identifiers go through handles, so 0 is compared as the null handle's identifier.
    const fpiHandle<fvObj> ha = handleOf(a), hb = handleOf(b);
    return fvCompare::compareFvId(ha.id(), hb.id());
}

JNIEXPORT jint JNICALL Java_com_ferv_pm_ExternalInterface_jfvCompare_1hashFvId(
    JNIEnv *env, jclass, jint session, jobject manager, jlong a) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return 0;
    const fpiHandle<fvObj> ha = handleOf(a);
    // Java has no unsigned int: a 32-bit hash of 4294967295 arrives there as -1, and the
    // unsigned(hash) casts of the natives that take a hash turn it back.
    return jint(fvCompare::hashFvId(ha.id()));
}

// ---- Iterators --------------------------------------------------------------------------------

JNIEXPORT jboolean JNICALL Java_com_ferv_pm_ExternalInterface_jfvCollectionIterator_1hasNext(
    JNIEnv *env, jclass, jint session, jobject manager, jlong itr) {
    const Itr i(env, session, manager, FrameH, itr);
    // False also when there is no valid session or the pointer was null, so a loop on the Java
    // side ends instead of calling next.
    return i ? yes(i->hasNext()) : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_ferv_pm_ExternalInterface_jfvCollectionIterator_1hasPrevious(
    JNIEnv *env, jclass, jint session, jobject manager, jlong itr) {
    // The two questions hasNext and hasPrevious run in FrameH; the natives from next down to the
    // goTo forms use FrameS.
    const Itr i(env, session, manager, FrameH, itr);
    return i ? yes(i->hasPrevious()) : JNI_FALSE;
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvCollectionIterator_1next(
    JNIEnv *env, jclass, jint session, jobject manager, jlong itr) {
    const Itr i(env, session, manager, FrameS, itr);
    // The element comes back as an identifier; 0 is also the answer when the iterator was not
    // reached.
    return i ? idResult(i->next()) : 0;
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvCollectionIterator_1previous(
    JNIEnv *env, jclass, jint session, jobject manager, jlong itr) {
    const Itr i(env, session, manager, FrameS, itr);
    return i ? idResult(i->previous()) : 0;
}

JNIEXPORT jint JNICALL Java_com_ferv_pm_ExternalInterface_jfvCollectionIterator_1nextIndex(
    JNIEnv *env, jclass, jint session, jobject manager, jlong itr) {
    const Itr i(env, session, manager, FrameS, itr);
    // -1 marks an iterator that was not reached, because 0 is a real index.
    return i ? i->nextIndex() : -1;
}

JNIEXPORT jint JNICALL Java_com_ferv_pm_ExternalInterface_jfvCollectionIterator_1previousIndex(
    JNIEnv *env, jclass, jint session, jobject manager, jlong itr) {
    const Itr i(env, session, manager, FrameS, itr);
    return i ? i->previousIndex() : -1;
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvCollectionIterator_1current(
    JNIEnv *env, jclass, jint session, jobject manager, jlong itr) {
    const Itr i(env, session, manager, FrameS, itr);
    // Returns the identifier through idResult as next does, but asks the iterator for its current
    // element.
    return i ? idResult(i->current()) : 0;
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvCollectionIterator_1currentValue(
    JNIEnv *env, jclass, jint session, jobject manager, jlong itr) {
    const Itr i(env, session, manager, FrameS, itr);
    // A separate question from current, answered by the same iterator; both results are
    // identifiers, not open objects.
    return i ? idResult(i->currentValue()) : 0;
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvCollectionIterator_1at(
    JNIEnv *env, jclass, jint session, jobject manager, jlong itr, jint index) {
    const Itr i(env, session, manager, FrameS, itr);
    // The index is not checked here but handed to the iterator.
    return i ? idResult(i->at(index)) : 0;
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvCollectionIterator_1goTo(
    JNIEnv *env, jclass, jint session, jobject manager, jlong itr, jlong elem) {
    const Itr i(env, session, manager, FrameS, itr);
    // Tested before the element handle is made, so a null iterator raises its exception and
    // nothing else happens.
    if (!i) return;
    const fpiHandle<fvObj> e = handleOf(elem);
    i->goTo(e);
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvCollectionIterator_1moveCurrentTo(
    JNIEnv *env, jclass, jint session, jobject manager, jlong itr, jlong elem) {
    const Itr i(env, session, manager, FrameS, itr);
    if (!i) return;
    const fpiHandle<fvObj> e = handleOf(elem);
    // Calls an operation of its own and is not a synonym of goTo, although both natives take the
    // same arguments.
    i->moveCurrentTo(e);
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvCollectionIterator_1set(
    JNIEnv *env, jclass, jint session, jobject manager, jlong itr, jlong elem) {
    const Itr i(env, session, manager, FrameS, itr);
    if (!i) return;
    const fpiHandle<fvObj> e = handleOf(elem);
    // An elem of 0 is handed on as a null handle.
    i->set(e);
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvCollectionIterator_1remove(
    JNIEnv *env, jclass, jint session, jobject manager, jlong itr) {
    const Itr i(env, session, manager, FrameS, itr);
    // Acts on the iterator's own position; the native takes no element for that reason.
    if (i) i->remove();
}

JNIEXPORT jint JNICALL Java_com_ferv_pm_ExternalInterface_jfvHashIterator_1goTo(
    JNIEnv *env, jclass, jint session, jobject manager, jlong itr, jint hash, jobject x,
    jobject y) {
    const Itr i(env, session, manager, FrameS, itr);
    if (!i) return 0;
    // The iterator is a C++ library object made with new, so its C++ class can be asked directly;
    // persistent objects are checked through the kernel's type numbers instead. A tree iterator
    // gives null here and ends in the exception.
    fvHashIterator *h = dynamic_cast<fvHashIterator *>(i.get());
    if (h == nullptr) {
        throwJavaException(env, "not an iterator of a hash collection");
        return 0;
    }
    // The hash comes first, then y and x in the order the other comparison natives use.
    return h->goTo(unsigned(hash), y, x, env);
}

JNIEXPORT jint JNICALL Java_com_ferv_pm_ExternalInterface_jfvTreeIterator_1goTo(
    JNIEnv *env, jclass, jint session, jobject manager, jlong itr, jobject x, jobject y) {
    const Itr i(env, session, manager, FrameS, itr);
    if (!i) return 0;
    // The same check for the other family: an iterator of a hash collection gives null and is
    // refused before goTo is called.
    fvTreeIterator *t = dynamic_cast<fvTreeIterator *>(i.get());
    if (t == nullptr) {
        throwJavaException(env, "not an iterator of a sorted collection or list");
        return 0;
    }
    // Without a hash, unlike the hash form, because a tree is searched by comparison.
    return t->goTo(y, x, env);
}

// Binds the session it is given, so that the iterator's destructor runs
// in that session's context rather than whatever the finalizing thread
// had; the iterator is deleted even when the session is gone (the
// invalid session is reported), since nothing else could free it.
JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvCollectionIterator_1finalize(
    JNIEnv *env, jclass, jint session, jobject manager, jlong itr) {
    // A null pointer is ignored silently here, whereas Itr throws for it: an object whose iterator
    // was not made can still be finalized.
    if (itr == 0) return;
    const ErrorEnvHolder frame(session, env, manager);
    // Runs while the frame is still in force. The address is dead afterwards, so Java must pass it
    // once and must not use it with the other iterator natives again.
    delete jfvLongToPointer<fvCollectionIterator>(itr);
}

}  // extern "C"
