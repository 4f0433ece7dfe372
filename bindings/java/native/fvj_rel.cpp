// The natives of the Java relationship managers: each is one association
// operation of the kernel on the end a relationship map describes (its
// address, handed to the manager when the class map populated the field).
//
// Ends kept in the object's association array (relationship kinds 1 to 6)
// go through the source's association control word; ends stored inline in
// the object (storage kinds 2, short identifiers, and 3, full ones) go
// through the inline member: a to-one end through the member's address, a
// to-many end through the control block of its inline array. For inline
// ends of another storage kind the natives do nothing: exist answers 0,
// get and the iterators -1.
//
// A null source reaches no object and the kernel's operations need its
// control word, so it is refused before the kernel is called:
// FervRuntimeException "null source object" (exist 0, get and iterators
// -1). A source that cannot be opened is reported by the kernel to the
// call's error manager and gives the same results.
//
// Kernel refusals of the editing natives reach the Java error manager of
// the call; the natives themselves return nothing. Iterators are
// fpiItr<fvObj> made with new and deleted by jItrCloseObjItr; one the
// kernel refuses to start is deleted here and -1 returned. A predicate is
// parsed when the iteration starts, so its characters are held only for
// the length of the call and nothing is left behind for Java to free.
#include <jni.h>
#include <stdint.h>
#include <string.h>

#include <memory>

#include "fv.h"
#include "api/fpi_assoc.h"
#include "api/fpi_hlist.h"
#include "api/fpi_itr.h"
#include "api/fpi_varray.h"
#include "com_ferv_pm_ExternalInterface.h"
#include "fvj_builders.h"
#include "fvj_cache.h"
#include "fvj_session.h"
#include "schema/fti_objref.h"

namespace {

typedef fpiItr<fvObj> ObjItr;

const RelationshipMap &mapOf(jlong relMap) { return *jfvLongToPointer<RelationshipMap>(relMap); }

// The association control word an object keeps after its virtual-table
// pointer. Read from the object's bytes: an object of a Java class has no
// C++ class behind it, so no member function of fvObj may be called on it.
fomVCB *controlOf(const fvObj *object) {
    fomVCB *control = nullptr;
    memcpy(&control, reinterpret_cast<const char *>(object) + sizeof(void *), sizeof control);
    return control;
}

// A target of 0 is the null handle.
fpiHandle<fvObj> targetOf(jlong target) {
    if (target == 0) return fpiHandle<fvObj>();
    return fpiHandle<fvObj>(jfvLongToId(target));
}

// The result of get: the target's identifier when the kernel found one.
jlong resultOf(int status, const fpiHandle<fvObj> &result) {
    if (status != 1 || result.isValid() != 1) return -1;
    return jfvIdToLong(result.id());
}

// The frame of a relationship native: the session's frame, then the
// source reached either pinned (held by a guard until the native
// returns) or opened for read through a handle.
class RelFrame {
public:
    enum Reach { Pinned, Opened };
    RelFrame(JNIEnv *env, jint session, jobject manager, jlong source, Reach reach)
        : frame_(session, env, manager), object_(nullptr) {
        if (!frame_.valid()) return;
        if (source == 0) {
            throwJavaException(env, "null source object");
            return;
        }
        const fvId id = jfvLongToId(source);
        if (reach == Pinned) {
            fvObj *object = fpiRefPin(&id, fvcRead);
            if (object == nullptr) return;
            guard_.reset(new fvDerefBase(object));
            object_ = object;
        } else {
            handle_ = id;
            if (handle_.open(fvcRead) != 1) return;
            object_ = *handle_;
        }
    }
    // The guard goes before the frame that made the session current.
    // The guard and the handle go before the frame that made the session
    // current.
    ~RelFrame() {
        guard_.reset();
        handle_.nullify();
    }
    RelFrame(const RelFrame &) = delete;
    RelFrame &operator=(const RelFrame &) = delete;
    // The source, null when it was not reached (nothing is to be done).
    fvObj *object() const { return object_; }
    fomVCB *control() const { return object_ != nullptr ? controlOf(object_) : nullptr; }

private:
    const ErrorEnvHolder frame_;
    std::unique_ptr<fvDerefBase> guard_;
    fpiHandle<fvObj> handle_;
    fvObj *object_;
};

// ---- Ends in the association array ---------------------------------------------------------

typedef int (*EndEdit)(fomVCB *, uint32_t);

void editEnd(JNIEnv *env, jint session, jobject manager, jlong source, jlong relMap, EndEdit edit) {
    const RelFrame frame(env, session, manager, source, RelFrame::Pinned);
    if (frame.object() == nullptr) return;
    edit(frame.control(), mapOf(relMap).assocNumber);
}

// ---- Inline ends ---------------------------------------------------------------------------

bool isInline(const RelationshipMap &map) { return map.inlineMode == 2 || map.inlineMode == 3; }
uint8_t fullIds(const RelationshipMap &map) { return map.inlineMode == 3 ? 1 : 0; }

// The frame of an inline native: the source opened for read, then the
// inline member reached. Nothing is reached (and nothing reported) for a
// map of another storage kind.
class InlineFrame {
public:
    InlineFrame(JNIEnv *env, jint session, jobject manager, jlong source, jlong relMap)
        : frame_(env, session, manager, source, RelFrame::Opened), map_(mapOf(relMap)),
          source_(source) {}
    InlineFrame(const InlineFrame &) = delete;
    InlineFrame &operator=(const InlineFrame &) = delete;

    const RelationshipMap &map() const { return map_; }
    bool ready() const { return frame_.object() != nullptr && isInline(map_); }
    fvObj *object() const { return frame_.object(); }
    fomVCB *control() const { return frame_.control(); }
    // The association array that completes a short identifier: the
    // source's for storage kind 2, none for full identifiers.
    fomVCB *completing() const { return map_.inlineMode == 3 ? nullptr : control(); }

    // The to-one member's address in the open source.
    void *field() {
        if (!ready()) return nullptr;
        if (ref_ == nullptr) ref_.reset(new ftiObjectRef(jfvLongToId(source_)));
        unsigned count = 0;
        return ref_->memberAddress(map_.memberDesc, count, 0);
    }
    // The control block of the to-many member's inline array.
    fomVCB *array() const {
        if (!ready()) return nullptr;
        void *block = nullptr;
        memcpy(&block, reinterpret_cast<const char *>(object()) + map_.memberDesc.offset,
               sizeof block);
        return fpiVArrayIsStored(block) ? static_cast<fomVCB *>(block) : nullptr;
    }

private:
    const RelFrame frame_;
    const RelationshipMap &map_;
    const jlong source_;
    std::unique_ptr<ftiObjectRef> ref_;
};

jlong startItr(ObjItr *itr, int started) {
    if (started != 1) {
        delete itr;
        return -1;
    }
    return jfvPointerToLong(itr);
}

}  // namespace

extern "C" {

// ---- Ends in the association array ---------------------------------------------------------

JNIEXPORT jboolean JNICALL Java_com_ferv_pm_ExternalInterface_jRelationshipManager_1existAssoc(
    JNIEnv *env, jclass, jint session, jobject manager, jlong source, jlong target, jlong relMap) {
    const RelFrame frame(env, session, manager, source, RelFrame::Opened);
    if (frame.object() == nullptr) return JNI_FALSE;
    return fpiExistAssoc(frame.control(), mapOf(relMap).assocNumber, targetOf(target)) != 0
               ? JNI_TRUE
               : JNI_FALSE;
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jToOneRelationshipManager_1setUssoc(
    JNIEnv *env, jclass, jint session, jobject manager, jlong source, jlong target, jlong relMap) {
    const RelFrame frame(env, session, manager, source, RelFrame::Pinned);
    if (frame.object() == nullptr) return;
    fpiSetUssoc(frame.control(), targetOf(target), mapOf(relMap).assocNumber);
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jToOneRelationshipManager_1setAssoc(
    JNIEnv *env, jclass, jint session, jobject manager, jlong source, jlong target, jlong relMap) {
    const RelFrame frame(env, session, manager, source, RelFrame::Pinned);
    if (frame.object() == nullptr) return;
    const RelationshipMap &map = mapOf(relMap);
    // Kind 1: the inverse end holds at most one object, so the kernel
    // refuses a target already linked through it.
    fpiSetAssoc(frame.control(), targetOf(target), map.assocNumber, map.kind == 1 ? 1 : 0);
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jToOneRelationshipManager_1delUssoc(
    JNIEnv *env, jclass, jint session, jobject manager, jlong source, jlong relMap) {
    editEnd(env, session, manager, source, relMap, fpiDelUssoc_1);
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jToOneRelationshipManager_1delAssoc(
    JNIEnv *env, jclass, jint session, jobject manager, jlong source, jlong relMap) {
    editEnd(env, session, manager, source, relMap, fpiDelAssoc_1);
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jToOneRelationshipManager_1getAssoc(
    JNIEnv *env, jclass, jint session, jobject manager, jlong source, jlong relMap) {
    const RelFrame frame(env, session, manager, source, RelFrame::Pinned);
    if (frame.object() == nullptr) return -1;
    fpiHandle<fvObj> result;
    const int status = fpiGetAssoc(frame.control(), result, mapOf(relMap).assocNumber, fvcNoOpen);
    return resultOf(status, result);
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jToManyRelationshipManager_1addUssoc(
    JNIEnv *env, jclass, jint session, jobject manager, jlong source, jlong target, jlong relMap) {
    const RelFrame frame(env, session, manager, source, RelFrame::Pinned);
    if (frame.object() == nullptr) return;
    fpiAddUssoc(frame.control(), targetOf(target), mapOf(relMap).assocNumber);
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jToManyRelationshipManager_1addAssoc(
    JNIEnv *env, jclass, jint session, jobject manager, jlong source, jlong target, jlong relMap) {
    const RelFrame frame(env, session, manager, source, RelFrame::Opened);
    if (frame.object() == nullptr) return;
    const RelationshipMap &map = mapOf(relMap);
    // Kind 2: the inverse end is to-one (see setAssoc).
    fpiAddAssoc(frame.control(), targetOf(target), map.assocNumber, map.kind == 2 ? 1 : 0);
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jToManyRelationshipManager_1subUssoc(
    JNIEnv *env, jclass, jint session, jobject manager, jlong source, jlong target, jlong relMap) {
    const RelFrame frame(env, session, manager, source, RelFrame::Pinned);
    if (frame.object() == nullptr) return;
    fpiSubUssoc(frame.control(), targetOf(target), mapOf(relMap).assocNumber, 0);
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jToManyRelationshipManager_1subAssoc(
    JNIEnv *env, jclass, jint session, jobject manager, jlong source, jlong target, jlong relMap) {
    const RelFrame frame(env, session, manager, source, RelFrame::Pinned);
    if (frame.object() == nullptr) return;
    fpiSubAssoc(frame.control(), targetOf(target), mapOf(relMap).assocNumber, 0);
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jToManyRelationshipManager_1delUssoc(
    JNIEnv *env, jclass, jint session, jobject manager, jlong source, jlong relMap) {
    editEnd(env, session, manager, source, relMap, fpiDelUssoc);
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jToManyRelationshipManager_1delAssoc(
    JNIEnv *env, jclass, jint session, jobject manager, jlong source, jlong relMap) {
    editEnd(env, session, manager, source, relMap, fpiDelAssoc);
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvRelationshipItr(
    JNIEnv *env, jclass, jint session, jobject manager, jlong source, jlong relMap) {
    const RelFrame frame(env, session, manager, source, RelFrame::Pinned);
    if (frame.object() == nullptr) return -1;
    ObjItr *itr = new ObjItr;
    return startItr(itr,
                    fpiInitAssocItr(*itr, frame.control(), mapOf(relMap).assocNumber, fvcNoOpen));
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvRelationshipPredItr(
    JNIEnv *env, jclass, jint session, jobject manager, jlong source, jlong relMap, jint accessMode,
    jstring predicate) {
    const RelFrame frame(env, session, manager, source, RelFrame::Pinned);
    if (frame.object() == nullptr) return -1;
    const RelationshipMap &map = mapOf(relMap);
    const jfvUtf text(env, predicate);
    ObjItr *itr = new ObjItr;
    // The predicate is read against the other end's class.
    itr->setTypeNumber(map.otherClass);
    return startItr(itr, fpiInitAssocVPredItr(*itr, frame.control(), map.assocNumber, text.get(),
                                              fvAccessMode(accessMode), fvcNoOpen));
}

// ---- Inline to-one ends --------------------------------------------------------------------

JNIEXPORT jboolean JNICALL
Java_com_ferv_pm_ExternalInterface_jToOneRelationshipInlineManager_1existAssoc(
    JNIEnv *env, jclass, jint session, jobject manager, jlong source, jlong target, jlong relMap) {
    InlineFrame frame(env, session, manager, source, relMap);
    void *field = frame.field();
    if (field == nullptr) return JNI_FALSE;
    return fpiExistEAssoc(frame.completing(), field, targetOf(target)) != 0 ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jToOneRelationshipInlineManager_1setUssoc(
    JNIEnv *env, jclass, jint session, jobject manager, jlong source, jlong target, jlong relMap) {
    InlineFrame frame(env, session, manager, source, relMap);
    void *field = frame.field();
    if (field == nullptr) return;
    fpiSetEUssoc(frame.object(), field, targetOf(target), fullIds(frame.map()));
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jToOneRelationshipInlineManager_1setAssoc(
    JNIEnv *env, jclass, jint session, jobject manager, jlong source, jlong target, jlong relMap) {
    InlineFrame frame(env, session, manager, source, relMap);
    void *field = frame.field();
    if (field == nullptr) return;
    fpiSetEAssoc(frame.object(), field, targetOf(target), frame.map().assocNumber,
                 frame.map().kind);
}

// delUssoc and delAssoc both remove the inline link with the kernel's one
// operation for inline to-one ends.
static void delInlineToOne(JNIEnv *env, jint session, jobject manager, jlong source, jlong relMap) {
    InlineFrame frame(env, session, manager, source, relMap);
    void *field = frame.field();
    if (field == nullptr) return;
    fpiDelEAssoc(frame.object(), field, frame.map().assocNumber, frame.map().kind);
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jToOneRelationshipInlineManager_1delUssoc(
    JNIEnv *env, jclass, jint session, jobject manager, jlong source, jlong relMap) {
    delInlineToOne(env, session, manager, source, relMap);
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jToOneRelationshipInlineManager_1delAssoc(
    JNIEnv *env, jclass, jint session, jobject manager, jlong source, jlong relMap) {
    delInlineToOne(env, session, manager, source, relMap);
}

JNIEXPORT jlong JNICALL
Java_com_ferv_pm_ExternalInterface_jToOneRelationshipInlineManager_1getAssoc(
    JNIEnv *env, jclass, jint session, jobject manager, jlong source, jlong relMap) {
    InlineFrame frame(env, session, manager, source, relMap);
    void *field = frame.field();
    if (field == nullptr) return -1;
    fpiHandle<fvObj> result;
    return resultOf(fpiGetEAssoc(frame.completing(), field, result, fvcNoOpen), result);
}

// ---- Inline to-many ends -------------------------------------------------------------------

JNIEXPORT jboolean JNICALL
Java_com_ferv_pm_ExternalInterface_jToManyRelationshipInlineManager_1existAssoc(
    JNIEnv *env, jclass, jint session, jobject manager, jlong source, jlong target, jlong relMap) {
    const InlineFrame frame(env, session, manager, source, relMap);
    fomVCB *array = frame.array();
    if (array == nullptr) return JNI_FALSE;
    return fpiExistIAssoc(array, fullIds(frame.map()), targetOf(target)) != 0 ? JNI_TRUE
                                                                              : JNI_FALSE;
}

JNIEXPORT void JNICALL
Java_com_ferv_pm_ExternalInterface_jToManyRelationshipInlineManager_1addUssoc(
    JNIEnv *env, jclass, jint session, jobject manager, jlong source, jlong target, jlong relMap) {
    const InlineFrame frame(env, session, manager, source, relMap);
    fomVCB *array = frame.array();
    if (array == nullptr) return;
    fpiAddIUssoc(array, targetOf(target), frame.map().assocNumber, fullIds(frame.map()));
}

JNIEXPORT void JNICALL
Java_com_ferv_pm_ExternalInterface_jToManyRelationshipInlineManager_1addAssoc(
    JNIEnv *env, jclass, jint session, jobject manager, jlong source, jlong target, jlong relMap) {
    const InlineFrame frame(env, session, manager, source, relMap);
    fomVCB *array = frame.array();
    if (array == nullptr) return;
    fpiAddIAssoc(array, targetOf(target), frame.map().assocNumber, frame.map().kind);
}

JNIEXPORT void JNICALL
Java_com_ferv_pm_ExternalInterface_jToManyRelationshipInlineManager_1subUssoc(
    JNIEnv *env, jclass, jint session, jobject manager, jlong source, jlong target, jlong relMap) {
    const InlineFrame frame(env, session, manager, source, relMap);
    fomVCB *array = frame.array();
    if (array == nullptr) return;
    // The kernel's last argument is how many links to remove: 0, every
    // link to the target, as the other removals do.
    fpiSubIUssoc(array, targetOf(target), fullIds(frame.map()), 0);
}

JNIEXPORT void JNICALL
Java_com_ferv_pm_ExternalInterface_jToManyRelationshipInlineManager_1subAssoc(
    JNIEnv *env, jclass, jint session, jobject manager, jlong source, jlong target, jlong relMap) {
    const InlineFrame frame(env, session, manager, source, relMap);
    fomVCB *array = frame.array();
    if (array == nullptr) return;
    // The object manager finds the inverse end from the association
    // number; the last argument is the count of links to remove (0: all).
    fpiSubIAssoc(array, targetOf(target), frame.map().assocNumber, frame.map().kind, 0);
}

JNIEXPORT void JNICALL
Java_com_ferv_pm_ExternalInterface_jToManyRelationshipInlineManager_1delAssoc(
    JNIEnv *env, jclass, jint session, jobject manager, jlong source, jlong relMap) {
    const InlineFrame frame(env, session, manager, source, relMap);
    fomVCB *array = frame.array();
    if (array == nullptr) return;
    fpiDelIAssoc(array, frame.map().assocNumber, frame.map().kind);
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvRelationshipInlineItr(
    JNIEnv *env, jclass, jint session, jobject manager, jlong source, jlong relMap) {
    const InlineFrame frame(env, session, manager, source, relMap);
    fomVCB *array = frame.array();
    if (array == nullptr) return -1;
    ObjItr *itr = new ObjItr;
    return startItr(itr, fpiInitIAssocItr(*itr, array, fvcNoOpen, fullIds(frame.map())));
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvRelationshipInlinePredItr(
    JNIEnv *env, jclass, jint session, jobject manager, jlong source, jlong relMap, jint accessMode,
    jstring predicate) {
    const InlineFrame frame(env, session, manager, source, relMap);
    fomVCB *array = frame.array();
    if (array == nullptr) return -1;
    const jfvUtf text(env, predicate);
    ObjItr *itr = new ObjItr;
    itr->setTypeNumber(frame.map().otherClass);
    return startItr(itr, fpiInitIAssocVPredItr(*itr, array, text.get(), fvAccessMode(accessMode),
                                               fvcNoOpen, fullIds(frame.map())));
}

}  // extern "C"
