// The natives of persistent arrays of object references (fvjArrayOfObject,
// a fixed-size array of slots each holding an identifier or null). Java
// names an array by the address of a native fvId holding the array
// object's identifier (made by new, released by free). Each native pins
// the array for read for the length of the call; the slot and size
// operations open it for update themselves. A value of -1 from Java is the
// null reference.
//
// Nothing is lost quietly: an insert that would push a reference off the
// end is refused before anything moves, a move of more slots than either
// array holds is refused, and a slot read outside the array answers -1
// after the kernel's own error.
#include <jni.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "fv.h"
#include "api/fpi_hlist.h"
#include "api/fpi_java.h"
#include "api/c/fci_varray.h"
#include "com_ferv_pm_ExternalInterface.h"
#include "fvj_cache.h"
#include "fvj_session.h"

namespace {

typedef fpiVArray<fpiRef<fvObj>> Slots;

fvId *handleOf(jlong array) { return jfvLongToPointer<fvId>(array); }

// -1 is the null reference; anything else an identifier.
fvId valueOf(jlong value) { return value == -1 ? fvId() : jfvLongToId(value); }

bool same(const fvId &a, const fvId &b) {
    return a.db == b.db && a.oc == b.oc && a.page == b.page && a.slot == b.slot;
}

// The frame of a native on an array: the session's frame, then the array
// pinned for read and guarded until the native returns. slots() is null
// when the session, the handle or the pin failed.
class ArrayFrame {
public:
    ArrayFrame(JNIEnv *env, jint session, jobject manager, jlong array)
        : frame_(session, env, manager), object_(nullptr) {
        if (!frame_.valid() || array == 0) return;
        object_ = pin(array);
    }
    ~ArrayFrame() { guards_.clear(); }
    ArrayFrame(const ArrayFrame &) = delete;
    ArrayFrame &operator=(const ArrayFrame &) = delete;

    Slots *slots() const { return object_ != nullptr ? &object_->getObjectArray() : nullptr; }
    // A second array pinned in the same frame.
    Slots *other(jlong array) {
        if (object_ == nullptr || array == 0) return nullptr;
        fvjArrayOfObject *o = pin(array);
        return o != nullptr ? &o->getObjectArray() : nullptr;
    }

private:
    fvjArrayOfObject *pin(jlong array) {
        const fvId *id = handleOf(array);
        if (id->isNull()) return nullptr;
        fvObj *object = fpiRefPin(id, fvcRead);
        if (object == nullptr) return nullptr;
        guards_.emplace_back(new fvDerefBase(object));
        return static_cast<fvjArrayOfObject *>(object);
    }

    const ErrorEnvHolder frame_;
    std::vector<std::unique_ptr<fvDerefBase>> guards_;
    fvjArrayOfObject *object_;
};

// Slot i's identifier; out of range the kernel signals and false.
bool read(Slots &slots, unsigned i, fvId &out) {
    if (i >= slots.size()) {
        (void)slots[i];  // the kernel's range error, posted to the manager
        return false;
    }
    out = slots[i].id;
    return true;
}

int write(Slots &slots, unsigned i, const fvId &value) {
    return slots.iset(i, fpiRef<fvObj>(value));
}

// The type number of the object an identifier names; that of the null
// handle for null.
unsigned typeOf(const fvId &id) {
    if (id.isNull()) return fpiHandle<fvObj>().typeN();
    const fpiHandle<fvObj> h(id);
    return h.typeN();
}

void report(JNIEnv *env, jobject javaId, const fvId &id) {
    if (javaId != nullptr) setJavaOidFromOid(env, javaId, id, typeOf(id));
}

}  // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvArrayOfObjectPersistor_1new(
    JNIEnv *env, jclass, jint session, jobject manager, jlong nearHandle, jint size) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid() || size < 0) return 0;
    // The place is an identifier, as everywhere else Java names an object:
    // Java has no native identifier before its first array.
    const fvId near = jfvLongToId(nearHandle);
    fvjArrayOfObject *array = new (near) fvjArrayOfObject(size);
    if (!fpiIsStorePers(array)) {
        delete array;
        return 0;
    }
    const fpiHandle<fvObj> handle(array);
    return jfvPointerToLong(new fvId(handle.id()));
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvArrayOfObjectPersistor_1free(
    JNIEnv *env, jclass, jint session, jobject manager, jlong array) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid() || array == 0) return;
    delete handleOf(array);
}

JNIEXPORT jint JNICALL Java_com_ferv_pm_ExternalInterface_jfvArrayOfObjectPersistor_1put(
    JNIEnv *env, jclass, jint session, jobject manager, jlong array, jint index, jlong value) {
    const ArrayFrame f(env, session, manager, array);
    if (f.slots() == nullptr) return 0;
    return write(*f.slots(), unsigned(index), valueOf(value)) == 1 ? 1 : 0;
}

JNIEXPORT jint JNICALL Java_com_ferv_pm_ExternalInterface_jfvArrayOfObjectPersistor_1extend(
    JNIEnv *env, jclass, jint session, jobject manager, jlong array, jlong value) {
    const ArrayFrame f(env, session, manager, array);
    if (f.slots() == nullptr) return 0;
    return f.slots()->extend(fpiRef<fvObj>(valueOf(value))) == 1 ? 1 : 0;
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvArrayOfObjectPersistor_1get(
    JNIEnv *env, jclass, jint session, jobject manager, jlong array, jint index, jobject javaId) {
    fvId id;
    {
        const ArrayFrame f(env, session, manager, array);
        if (f.slots() == nullptr || !read(*f.slots(), unsigned(index), id)) return -1;
        report(env, javaId, id);
    }
    return jfvIdToLong(id);
}

JNIEXPORT jint JNICALL Java_com_ferv_pm_ExternalInterface_jfvArrayOfObjectPersistor_1remove(
    JNIEnv *env, jclass, jint session, jobject manager, jlong array, jint index, jobject javaId) {
    const ArrayFrame f(env, session, manager, array);
    if (f.slots() == nullptr || index < 0 || unsigned(index) >= f.slots()->size()) return 0;
    Slots &slots = *f.slots();
    const fvId id = slots[unsigned(index)].id;
    report(env, javaId, id);
    if (write(slots, unsigned(index), fvId()) != 1) return 0;
    return id.isNull() ? 0 : 1;
}

JNIEXPORT jint JNICALL Java_com_ferv_pm_ExternalInterface_jfvArrayOfObjectPersistor_1removeObject(
    JNIEnv *env, jclass, jint session, jobject manager, jlong array, jint index) {
    const ArrayFrame f(env, session, manager, array);
    if (f.slots() == nullptr || index < 0 || unsigned(index) >= f.slots()->size()) return 0;
    return write(*f.slots(), unsigned(index), fvId()) == 1 ? 1 : 0;
}

JNIEXPORT jint JNICALL Java_com_ferv_pm_ExternalInterface_jfvArrayOfObjectPersistor_1removeAll(
    JNIEnv *env, jclass, jint session, jobject manager, jlong array, jint from) {
    const ArrayFrame f(env, session, manager, array);
    if (f.slots() == nullptr || from < 0 || unsigned(from) >= f.slots()->size()) return 0;
    Slots &slots = *f.slots();
    for (unsigned i = unsigned(from); i < slots.size(); ++i)
        if (write(slots, i, fvId()) != 1) return 0;
    return 1;
}

JNIEXPORT jint JNICALL
Java_com_ferv_pm_ExternalInterface_jfvArrayOfObjectPersistor_1deleteObjectAtIndex(
    JNIEnv *env, jclass, jint session, jobject manager, jlong array, jint index, jobject javaId) {
    const ArrayFrame f(env, session, manager, array);
    if (f.slots() == nullptr) return 0;
    Slots &slots = *f.slots();
    fvId removed;
    if (!read(slots, unsigned(index), removed)) return 0;
    const unsigned n = slots.size();
    for (unsigned i = unsigned(index); i + 1 < n; ++i)
        if (write(slots, i, slots[i + 1].id) != 1) return 0;
    report(env, javaId, removed);
    return write(slots, n - 1, fvId()) == 1 ? 1 : 0;
}

JNIEXPORT jint JNICALL Java_com_ferv_pm_ExternalInterface_jfvArrayOfObjectPersistor_1resize(
    JNIEnv *env, jclass, jint session, jobject manager, jlong array, jint newSize) {
    const ArrayFrame f(env, session, manager, array);
    if (f.slots() == nullptr || newSize < 0) return 0;
    return f.slots()->resize(unsigned(newSize)) == 1 ? 1 : 0;
}

JNIEXPORT jint JNICALL Java_com_ferv_pm_ExternalInterface_jfvArrayOfObjectPersistor_1size(
    JNIEnv *env, jclass, jint session, jobject manager, jlong array) {
    const ArrayFrame f(env, session, manager, array);
    return f.slots() != nullptr ? jint(f.slots()->size()) : 0;
}

JNIEXPORT jint JNICALL Java_com_ferv_pm_ExternalInterface_jfvArrayOfObjectPersistor_1update(
    JNIEnv *env, jclass, jint session, jobject manager, jlong array) {
    const ArrayFrame f(env, session, manager, array);
    if (f.slots() == nullptr) return 0;
    // The member is one word: the address of its control block when stored.
    void *block = *reinterpret_cast<void **>(f.slots());
    if (!fpiVArrayIsStored(block)) return 1;
    if (fciUpdateVArray(block) == 1) return 1;
    fvSignal(fvErrorLevelError, fpieUpdateVArray, nullptr);
    return 0;
}

JNIEXPORT jint JNICALL Java_com_ferv_pm_ExternalInterface_jfvArrayOfObjectPersistor_1moveObjects(
    JNIEnv *env, jclass, jint session, jobject manager, jlong source, jlong target, jint count) {
    ArrayFrame f(env, session, manager, source);
    if (f.slots() == nullptr) return 0;
    if (count <= 0) return 1;
    Slots *to = f.other(target);
    if (to == nullptr) return 0;
    Slots &from = *f.slots();
    const unsigned n = from.size(), c = unsigned(count);
    // More than either array holds would read before the source's first
    // slot or write past the target's last.
    if (c > n || c > to->size()) return 0;
    for (unsigned k = 0; k < c; ++k) {
        const unsigned i = n - c + k;
        if (write(*to, k, from[i].id) != 1 || write(from, i, fvId()) != 1) return 0;
    }
    return 1;
}

JNIEXPORT jint JNICALL Java_com_ferv_pm_ExternalInterface_jfvArrayOfObjectPersistor_1insert(
    JNIEnv *env, jclass, jint session, jobject manager, jlong array, jint index, jint count,
    jlong value) {
    const ArrayFrame f(env, session, manager, array);
    if (f.slots() == nullptr) return 0;
    Slots &slots = *f.slots();
    const fvId v = valueOf(value);
    fvId at;
    if (!read(slots, unsigned(index), at)) return 0;
    const unsigned n = slots.size(), first = unsigned(index);
    // The slots first .. first + count move one place towards the end,
    // never past the last slot; the slot they move into last (the one
    // after them, or the last slot) loses its value, so it must be empty:
    // nothing is dropped.
    unsigned dropped = first;
    if (count >= 0) {
        const uint64_t after = uint64_t(first) + uint64_t(count) + 1;
        dropped = after > n - 1 ? n - 1 : unsigned(after);
    }
    if (!slots[dropped].id.isNull()) return 0;
    for (unsigned i = dropped; i > first; --i)
        if (write(slots, i, slots[i - 1].id) != 1) return 0;
    if (write(slots, first, v) != 1) return 0;
    return same(slots[first].id, v) ? 1 : 0;
}

JNIEXPORT jint JNICALL Java_com_ferv_pm_ExternalInterface_jfvArrayOfObjectPersistor_1find(
    JNIEnv *env, jclass, jint session, jobject manager, jlong array, jlong value) {
    const ArrayFrame f(env, session, manager, array);
    if (f.slots() == nullptr) return -1;
    Slots &slots = *f.slots();
    const fvId v = valueOf(value);
    const unsigned n = slots.size();
    for (unsigned i = 0; i < n; ++i)
        if (same(slots[i].id, v)) return jint(i);
    return -1;
}

}  // extern "C"
