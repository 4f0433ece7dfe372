// The natives of name maps. Java names a map by its identifier (a jlong)
// and an iteration by the address of a native fvMapItr. A native on a map
// pins the map for read for the length of the call (fpiRefPin and a
// guard); a map that cannot be pinned answers the neutral value, its
// errors posted to the call's manager.
#include <jni.h>
#include <stdint.h>

#include <memory>

#include "fv.h"
#include "api/fpi_hlist.h"
#include "api/fpi_map.h"
#include "com_ferv_pm_ExternalInterface.h"
#include "fvj_cache.h"
#include "fvj_session.h"

namespace {

// The frame of a native on a map: the session's frame, then the map
// pinned for read and guarded until the native returns.
class MapFrame {
public:
    // Building proceeds in steps: the session's frame, the pin, then the guard. A failed step
    // returns early and leaves map_ null, so a native tests map() once, right after building its
    // frame, and need not know which step failed. Mind the order of arguments: this constructor
    // takes env before session, frame_ takes session first.
    MapFrame(JNIEnv *env, jint session, jobject manager, jlong map)
        : frame_(session, env, manager), map_(nullptr) {
        if (!frame_.valid()) return;
        const fvId id = jfvLongToId(map);
        // The pin is for read even in natives that go on to change the map; changing it is left to
        // the map's own methods.
        fvObj *object = fpiRefPin(&id, fvcRead);
        if (object == nullptr) return;
        // The guard can only be made once there is an object to guard, hence the pointer: it stays
        // empty when the session or the pin fails, and resetting it is then harmless. From here
        // on, leaving the native by any return gives the pin back.
        guard_.reset(new fvDerefBase(object));
        // The cast checks nothing at run time. The caller must pass the identifier of an fvMap;
        // another kind of object would be used as if it were one.
        map_ = static_cast<fvMap *>(object);
    }
    // The guard goes before the frame that made the session current.
    ~MapFrame() { guard_.reset(); }
    // One frame stands for one pin and is tied to the scope of one native, so it is neither copied
    // nor assigned.
    MapFrame(const MapFrame &) = delete;
    MapFrame &operator=(const MapFrame &) = delete;
    // Null means the map could not be reached. A non-null pointer is good only while this frame
    // lives, so it must not be kept beyond the native. The method is const but the map it gives is
    // not, which lets natives hold a const frame and still modify the map.
    fvMap *map() const { return map_; }

private:
    // Members are destroyed in reverse order of declaration, so frame_ must stay declared ahead of
    // guard_: the session is then current from before the pin until after its release.
    const ErrorEnvHolder frame_;
    std::unique_ptr<fvDerefBase> guard_;
    fvMap *map_;
};

// The target of add, forceAdd and replace: 0 is the null handle.
fpiHandle<fvObj> targetOf(jlong target) {
    // Zero is caught here and not handed to jfvLongToId. It is the same convention lookup and
    // itrOid use on the way out, where a null identifier becomes 0.
    if (target == 0) return fpiHandle<fvObj>();
    return fpiHandle<fvObj>(jfvLongToId(target));
}

// Creates a persistent map and returns its identifier, or 0 on failure. It uses the session's
// frame directly and no MapFrame, because there is no map to pin yet.
jlong newMap(JNIEnv *env, jint session, jobject manager, jlong near, jlong nBin,
             jlong maxAverageDensity, jlong percentGrow) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return 0;
    const fvId hint = jfvLongToId(near);
    // The identifier near goes to the persistent new as the placement hint. The three sizes arrive
    // as jlong because Java has no unsigned 32-bit type; only their low 32 bits reach the
    // constructor, so 4294967297 would arrive as 1.
    fvMap *map = new (hint)
        fvMap(uint32_t(nBin), uint32_t(maxAverageDensity), uint32_t(percentGrow));
    // A refused hint gives a transient map (the refusal posted): nothing
    // Java could name, so it is freed and the null identifier returned.
    if (!fpiIsStorePers(map)) {
        delete map;
        return 0;
    }
    // The handle takes over the creation's open reference and gives it back.
    const fpiHandle<fvObj> handle(map);
    // The identifier is turned into the jlong before handle is destroyed, so it is read while the
    // handle still refers to the map.
    return jfvIdToLong(handle.id());
}

// The signature shared by fvMap's add, forceAdd and replace. It lets one body serve the three
// natives, and it selects the matching overload where a method's address is taken.
typedef int (fvMap::*AddFunction)(const char *, const fpiHandle<fvObj> &, fpiHandle<fvMapElem> &);

// The common body of add, forceAdd and replace: pin the map, convert the name, make the target's
// handle, then call the chosen method and return its answer unchanged. A 0 also comes back when
// the map cannot be pinned or the name cannot be converted.
jint addWith(JNIEnv *env, jint session, jobject manager, jlong map, jstring name, jlong target,
             AddFunction add) {
    const MapFrame f(env, session, manager, map);
    if (f.map() == nullptr) return 0;
    const jfvUtf n(env, name);
    // Two cases are told apart here. A non-null name without characters is a failed conversion,
    // and the map is not touched. A null name is not stopped: what n.get() gives for it goes on to
    // the map's method. The other natives that take a name make the same test.
    if (name != nullptr && n.get() == nullptr) return 0;
    const fpiHandle<fvObj> to = targetOf(target);
    // The element handle is the default one, so Java has no way to pass an element of its own or
    // to receive the one concerned. The characters belong to n, which must outlive this call.
    return (f.map()->*add)(n.get(), to, *fvcDefaultMapElemHandle);
}

// Turns the number Java holds back into the iterator's address. Nothing is verified: it must come
// from jfvMap_itr and must not have been through jfvMap_itrClose. Callers test for 0 first.
fvMapItr *itrOf(jlong itr) { return jfvLongToPointer<fvMapItr>(itr); }

}  // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvMap_1cont(
    JNIEnv *env, jclass, jint session, jobject manager, jlong near, jlong nBin,
    jlong maxAverageDensity, jlong percentGrow) {
    return newMap(env, session, manager, near, nBin, maxAverageDensity, percentGrow);
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvMap_1obj(
    JNIEnv *env, jclass, jint session, jobject manager, jlong near, jlong nBin,
    jlong maxAverageDensity, jlong percentGrow) {
    return newMap(env, session, manager, near, nBin, maxAverageDensity, percentGrow);
}

JNIEXPORT jint JNICALL Java_com_ferv_pm_ExternalInterface_jfvMap_1add(JNIEnv *env, jclass,
                                                                      jint session, jobject manager,
                                                                      jlong map, jstring name,
                                                                      jlong target) {
    // Only the method pointer differs between this native and the next two; a change in how names
    // or targets are handled belongs in addWith.
    return addWith(env, session, manager, map, name, target, &fvMap::add);
}

JNIEXPORT jint JNICALL Java_com_ferv_pm_ExternalInterface_jfvMap_1forceAdd(
    JNIEnv *env, jclass, jint session, jobject manager, jlong map, jstring name, jlong target) {
    return addWith(env, session, manager, map, name, target, &fvMap::forceAdd);
}

JNIEXPORT jint JNICALL Java_com_ferv_pm_ExternalInterface_jfvMap_1replace(
    JNIEnv *env, jclass, jint session, jobject manager, jlong map, jstring name, jlong target) {
    return addWith(env, session, manager, map, name, target, &fvMap::replace);
}

JNIEXPORT jint JNICALL Java_com_ferv_pm_ExternalInterface_jfvMap_1remove(JNIEnv *env, jclass,
                                                                         jint session,
                                                                         jobject manager, jlong map,
                                                                         jstring name) {
    const MapFrame f(env, session, manager, map);
    if (f.map() == nullptr) return 0;
    const jfvUtf n(env, name);
    if (name != nullptr && n.get() == nullptr) return 0;
    fpiHandle<fvObj> target;
    // The name is looked up before anything is removed, with fvcNoOpen because only its presence
    // matters and the target itself is not needed.
    const int found = f.map()->lookup(n.get(), target, fvcNoOpen);
    // Any answer but 1 is returned as it is and remove is not called, so a name that is not in the
    // map leaves the map unchanged.
    if (found != 1) return found;
    return f.map()->remove(n.get());
}

JNIEXPORT jint JNICALL Java_com_ferv_pm_ExternalInterface_jfvMap_1clearParam(JNIEnv *env, jclass,
                                                                             jint session,
                                                                             jobject manager,
                                                                             jlong map) {
    const MapFrame f(env, session, manager, map);
    if (f.map() == nullptr) return 0;
    return f.map()->clearParam();
}

JNIEXPORT jboolean JNICALL Java_com_ferv_pm_ExternalInterface_jfvMap_1isMember(
    JNIEnv *env, jclass, jint session, jobject manager, jlong map, jstring name) {
    const MapFrame f(env, session, manager, map);
    if (f.map() == nullptr) return JNI_FALSE;
    const jfvUtf n(env, name);
    if (name != nullptr && n.get() == nullptr) return JNI_FALSE;
    // Only the answer 1 counts as membership. Any other answer becomes false, so Java cannot tell
    // an absent name from a failed search by this value alone.
    return f.map()->isMember(n.get()) == 1 ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvMap_1lookup(
    JNIEnv *env, jclass, jint session, jobject manager, jlong map, jstring name, jint openMode) {
    const MapFrame f(env, session, manager, map);
    // The neutral value is -1 here and not 0, because 0 is already a real answer: a name found
    // with a null target.
    if (f.map() == nullptr) return -1;
    const jfvUtf n(env, name);
    if (name != nullptr && n.get() == nullptr) return -1;
    fpiHandle<fvObj> target;
    // The open mode comes from Java as a plain int and is cast without a range check, so the Java
    // side must pass a valid fvMode value.
    if (f.map()->lookup(n.get(), target, fvMode(openMode)) != 1) return -1;
    const fvId id = target.id();
    // Three outcomes reach Java: -1 for a name not found or a failure, 0 for a name whose target
    // is null, and otherwise the target's identifier.
    return id.isNull() ? 0 : jfvIdToLong(id);
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvMap_1maxAverageDensity(
    JNIEnv *env, jclass, jint session, jobject manager, jlong map) {
    const MapFrame f(env, session, manager, map);
    // The count is widened to jlong, as in the three natives that follow. Their 0 for an unpinned
    // map looks like a genuine 0, so a caller that must know the difference has to look at the
    // errors posted to the manager.
    return f.map() != nullptr ? jlong(f.map()->maxAvgDensity()) : 0;
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvMap_1nBin(JNIEnv *env, jclass,
                                                                        jint session,
                                                                        jobject manager,
                                                                        jlong map) {
    const MapFrame f(env, session, manager, map);
    return f.map() != nullptr ? jlong(f.map()->nBin()) : 0;
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvMap_1nElement(JNIEnv *env, jclass,
                                                                            jint session,
                                                                            jobject manager,
                                                                            jlong map) {
    const MapFrame f(env, session, manager, map);
    // An empty map and a map that could not be pinned both give 0.
    return f.map() != nullptr ? jlong(f.map()->nElement()) : 0;
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvMap_1percentGrow(JNIEnv *env, jclass,
                                                                               jint session,
                                                                               jobject manager,
                                                                               jlong map) {
    const MapFrame f(env, session, manager, map);
    return f.map() != nullptr ? jlong(f.map()->percentGrow()) : 0;
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvMap_1printStat(JNIEnv *env, jclass,
                                                                            jint session,
                                                                            jobject manager,
                                                                            jlong map) {
    const MapFrame f(env, session, manager, map);
    if (f.map() == nullptr) return;
    f.map()->printStat(stdout);
    // C's stdout has a buffer separate from Java's output. Flushing here keeps the statistics from
    // appearing long after text that Java prints later.
    fflush(stdout);
}

JNIEXPORT jboolean JNICALL Java_com_ferv_pm_ExternalInterface_jfvMap_1getRefEnable(
    JNIEnv *env, jclass, jint session, jobject manager, jlong map) {
    const MapFrame f(env, session, manager, map);
    return f.map() != nullptr && f.map()->refEnable() != 0 ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jint JNICALL Java_com_ferv_pm_ExternalInterface_jfvMap_1setRefEnable(
    JNIEnv *env, jclass, jint session, jobject manager, jlong map, jboolean on) {
    const MapFrame f(env, session, manager, map);
    if (f.map() == nullptr) return 0;
    // The jboolean is reduced to exactly 1 or 0 before it reaches the map, whatever non-zero value
    // came in.
    return f.map()->set_refEnable(on ? 1 : 0);
}

JNIEXPORT jint JNICALL Java_com_ferv_pm_ExternalInterface_jfvMap_1rehash(JNIEnv *env, jclass,
                                                                         jint session,
                                                                         jobject manager, jlong map,
                                                                         jlong nBin) {
    const MapFrame f(env, session, manager, map);
    if (f.map() == nullptr) return 0;
    const uint32_t n = uint32_t(nBin);
    // A bin count of 0 is replaced by 11. The test is made on the value already narrowed to 32
    // bits, so the map is never asked to rehash to 0 bins.
    return f.map()->rehash(n != 0 ? n : 11u);
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvMap_1itr(JNIEnv *env, jclass,
                                                                       jint session,
                                                                       jobject manager, jlong map) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return 0;
    // The iterator is built on a reference made from the identifier. The map is not pinned here,
    // since a MapFrame's pin would end with this call while the walk goes on over later ones.
    fpiRef<fvMap> ref(jfvLongToId(map));
    // The iterator lives on the native heap and Java owns it through the returned number. It must
    // be handed to jfvMap_itrClose exactly once, or its memory is not given back.
    return jfvPointerToLong(new fvMapItr(ref));
}

JNIEXPORT jboolean JNICALL Java_com_ferv_pm_ExternalInterface_jfvMap_1itrNext(JNIEnv *env, jclass,
                                                                              jint session,
                                                                              jobject manager,
                                                                              jlong itr) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid() || itr == 0) return JNI_FALSE;
    // Advances the walk, and false ends Java's loop. False also stands for an invalid session or a
    // 0 iterator, so the loop stops in those cases too.
    return itrOf(itr)->next() ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jstring JNICALL Java_com_ferv_pm_ExternalInterface_jfvMap_1itrName(JNIEnv *env, jclass,
                                                                             jint session,
                                                                             jobject manager,
                                                                             jlong itr) {
    // The element's name is native memory, so it is copied into a Java string while the session's
    // frame is still in place. Without a name, the frame is left first and javaString is called
    // with null.
    const char *name = nullptr;
    {
        const ErrorEnvHolder frame(session, env, manager);
        if (!frame.valid() || itr == 0) return nullptr;
        // An identifier handle is opened for read by the dereference.
        if (const fvMapElem *elem = **itrOf(itr)) name = elem->name();
        if (name != nullptr) return javaString(env, name);
    }
    return javaString(env, nullptr);
}

JNIEXPORT jlong JNICALL Java_com_ferv_pm_ExternalInterface_jfvMap_1itrOid(JNIEnv *env, jclass,
                                                                          jint session,
                                                                          jobject manager,
                                                                          jlong itr) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid() || itr == 0) return 0;
    // The first star reaches the iterator from its address, the second asks the iterator for its
    // current element. Null means there is no element to report, answered with 0.
    const fvMapElem *elem = **itrOf(itr);
    if (elem == nullptr) return 0;
    const fvId id = elem->oid();
    return id.isNull() ? 0 : jfvIdToLong(id);
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvMap_1itrEnd(JNIEnv *env, jclass,
                                                                         jint session,
                                                                         jobject manager,
                                                                         jlong itr) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid() || itr == 0) return;
    // Ends the walk but keeps the iterator allocated: Java must still close it to release the
    // memory.
    itrOf(itr)->end();
}

JNIEXPORT void JNICALL Java_com_ferv_pm_ExternalInterface_jfvMap_1itrClose(JNIEnv *env, jclass,
                                                                           jint session,
                                                                           jobject manager,
                                                                           jlong itr) {
    const ErrorEnvHolder frame(session, env, manager);
    // A 0 is ignored. The delete runs with the session current because it may have to end a walk,
    // which works on the map. Afterwards the number Java holds is dangling and must not be used
    // again.
    if (!frame.valid() || itr == 0) return;
    // The iterator is done with: deleted, which ends a walk still going.
    delete itrOf(itr);
}

}  // extern "C"
