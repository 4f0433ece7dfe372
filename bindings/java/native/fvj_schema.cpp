/* The schema natives: member descriptors that Java builds and reads, class
 * and schema handles, class descriptions and their members, the running
 * process's type tables, and member annotations.
 *
 * Java holds every native object here as the jlong of its address. A
 * class-description native works on the description its class handle
 * denotes, opened for read when the handle holds only its identifier; a
 * description that cannot be opened gives the neutral answer (0, false,
 * "" or the invalid member descriptor) and nothing is read through null.
 * Numbers, ids and shapes passed as long are used through their lower 32
 * bits. */
#include <jni.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <new>
#include "fv.h"
#include "com_ferv_pm_ExternalInterface.h"
#include "fvj_annotation.h"
#include "fvj_cache.h"
#include "fvj_session.h"
#include "schema/fti_class.h"
#include "schema/fti_ext.h"
#include "schema/fti_member.h"
#include "schema/fti_schema.h"
#include "schema/fti_search.h"

// Expands to the exported C-linkage definition of one native. JNI writes an underscore in a Java
// method name as _1, so FVJ_NATIVE(jlong, jFtiOidDesc_1create) defines the function the JVM binds
// to the Java method jFtiOidDesc_create. Renaming only one side compiles, but the first call from
// Java then fails with UnsatisfiedLinkError.
#define FVJ_NATIVE(ret, name) extern "C" JNIEXPORT ret JNICALL Java_com_ferv_pm_ExternalInterface_##name

namespace {

// Holds the UTF-8 characters of a Java string for one scope. Natives keep it as a local, so the
// characters are released on early returns as well. The pointer from get() dies with the object;
// text that must live longer has to be copied, as copyName does.
class Utf {
public:
    // A null jstring is never handed to GetStringUTFChars, and that call itself answers null when
    // memory runs out, so get() is null in both cases and must be tested. Name look-ups give up on
    // null, while copyName and setAnnotation use "" instead. An empty Java string gives "" and not
    // null.
    Utf(JNIEnv *env, jstring s)
        : env_(env), s_(s), chars_(s != nullptr ? env->GetStringUTFChars(s, nullptr) : nullptr) {}
    // Releases only what was obtained, through the same env and string. Both belong to the running
    // native call, so a Utf must not outlive that call or move to another thread.
    ~Utf() {
        if (chars_ != nullptr) env_->ReleaseStringUTFChars(s_, chars_);
    }
    // Copying is forbidden because two objects holding the same pointer would release the
    // characters twice.
    Utf(const Utf &) = delete;
    Utf &operator=(const Utf &) = delete;
    const char *get() const { return chars_; }

private:
    JNIEnv *env_;
    // The caller's local reference, only borrowed. It stays valid until the native returns, which
    // is long enough for the destructor's release.
    jstring s_;
    const char *chars_;
};

/* The Java name copied into memory the descriptor owns until its close:
 * the Java characters are released at once, whatever the descriptor's kind. */
char *copyName(JNIEnv *env, jstring name) {
    const Utf chars(env, name);
    // A null or unreadable name becomes "", so the descriptor is given a real C string in every
    // case that reaches its constructor.
    const char *text = chars.get() != nullptr ? chars.get() : "";
    // The extra byte carries the closing zero: "age" gives 4 and "" gives 1, so malloc is never
    // asked for 0 bytes.
    const size_t n = strlen(text) + 1;
    // Taken with malloc because freeDescriptor gives it back with free; the two must change
    // together. When memory runs out the null goes back to createDesc, which answers 0 before any
    // descriptor is built.
    char *copy = static_cast<char *>(malloc(n));
    if (copy != nullptr) memcpy(copy, text, n);
    return copy;
}

/* Destroys a descriptor made with new as its own kind: the descriptor
 * classes have no virtual destructor. */
template <class D> void destroy(ftiMember *m) {
    // The cast is unchecked, so the caller must choose D from the descriptor's memberType. A wrong
    // D would run another class's destructor over this object.
    D *d = static_cast<D *>(m);
    // Destruction and release are two steps. The destructor named here is exactly D's, and the
    // memory then goes back through the global operator delete, passing by any operator delete the
    // descriptor class might declare itself.
    d->~D();
    ::operator delete(static_cast<void *>(d));
}

/* Frees a descriptor that a create native made, and its name copy. */
void freeDescriptor(jlong desc) {
    ftiMember *m = jfvLongToPointer<ftiMember>(desc);
    if (m == nullptr) return;
    // The name has to be fetched before the switch, because the descriptor is gone after it. For
    // kind 0 the pointer stays null and the final free does nothing: only createDesc gives a
    // descriptor a malloc copy of its name.
    char *name = m->memberType() != 0 ? const_cast<char *>(m->memberName()) : nullptr;
    // The kind number selects the class to destroy: a descriptor of kind 8 is destroyed as
    // ftiOidDesc. The numbers must agree with the fits specializations below, so a new descriptor
    // kind needs a case here and a line there.
    switch (m->memberType()) {
    case 1: destroy<ftiBasicDesc>(m); break;
    case 2: destroy<ftiEmbeddedDesc>(m); break;
    case 3: destroy<ftiVArrayBasicDesc>(m); break;
    case 4: destroy<ftiVArrayStructDesc>(m); break;
    case 5: destroy<ftiVArrayOidDesc>(m); break;
    case 6: destroy<ftiUniAssocDesc>(m); break;
    case 7: destroy<ftiBiAssocDesc>(m); break;
    case 8: destroy<ftiOidDesc>(m); break;
    case 9: destroy<ftiMethodDesc>(m); break;
    // Kind 0 and numbers without a case are destroyed as the plain base class.
    default: destroy<ftiMember>(m); break;
    }
    // Freed last, so the name the descriptor points to stays readable while its destructor runs.
    free(name);
}

/* Creates one descriptor under the call's frame: copies the Java name into
 * native memory, builds the descriptor over the copy with make(copy), puts
 * the copy's address into the Java object's memberNamePtr field (nameRow)
 * for close to free, and answers the descriptor's address. */
template <class Make> jlong createDesc(JNIEnv *env, jint session, jobject manager, jobject self,
                                       jstring name, int nameRow, Make make) {
    // Declared first so that it is destroyed last: the name copy and the constructor that make
    // runs both work inside the session's frame.
    const ErrorEnvHolder frame(session, env, manager);
    // An answer of 0 means no descriptor was made. It covers a refused frame here and a failed
    // name copy below, and in both cases the Java object's field is left untouched.
    if (!frame.valid()) return 0;
    char *n = copyName(env, name);
    if (n == nullptr) return 0;
    // From here on the descriptor refers to n, so n is not released in this function. It must stay
    // allocated until freeDescriptor destroys the descriptor.
    ftiMember *m = make(n);
    // nameRow has to belong to the Java class of self, which is why each create native passes its
    // own number, such as 8 for basic and 10 for two-way associations. A null self skips the
    // store, and the descriptor is still returned.
    if (self != nullptr) jfvSetLongField(env, self, jfvFieldIndex(nameRow), jfvPointerToLong(n));
    return jfvPointerToLong(m);
}

// A plain cast without a type check. The value must be an address that jFtiClassRef_new answered;
// a descriptor or schema address is also a jlong and would be misread without notice. The same
// holds for schemaRef with jFtiSchemaRef_new.
ftiClassRef *classRef(jlong value) { return jfvLongToPointer<ftiClassRef>(value); }
ftiSchemaRef *schemaRef(jlong value) { return jfvLongToPointer<ftiSchemaRef>(value); }

/* The class description the handle denotes, opened for read when the
 * handle holds only its identifier; null when there is none. */
ftiClass *description(jlong value) {
    ftiClassRef *ref = classRef(value);
    // A handle value of 0 ends here, so natives that go through description() need no test of
    // their own for it.
    if (ref == nullptr) return nullptr;
    // Taken by reference on purpose: the open below acts on the handle kept inside the
    // ftiClassRef, so the description stays open after this call and the next native finds it
    // already open.
    fpiHandle<ftiClass> &h = ref->handle();
    if (h.isNullHandle()) return nullptr;
    // A handle that is already open keeps its mode. A description opened for update stays so,
    // which the setters need for their change to be stored; only a closed one is opened here, and
    // then for read.
    if (!h.isOpen() && !h.open(fvcRead)) return nullptr;
    // The pointer is borrowed from the handle. Natives use it during the call and neither delete
    // it nor give its address to Java.
    return *h;
}

/* The schema object of a schema handle, opened for read if need be. */
ftiSchema *schemaObject(jlong value) {
    ftiSchemaRef *ref = schemaRef(value);
    if (ref == nullptr) return nullptr;
    // A reference again, so that the open state is kept in the schema handle between calls.
    fpiHandle<ftiSchema> &h = ref->schema();
    if (h.isNullHandle()) return nullptr;
    // A closed schema is opened for read only, which is not enough for nextClassNumber and
    // nextAssocNumber. For those the schema must already be open for update when this is reached.
    if (!h.isOpen() && !h.open(fvcRead)) return nullptr;
    return *h;
}

// A failed look-up answers the address of a real object and not 0, so Java can pass it to any
// getter. The object is obtained by reference from the kernel and not made with new here, so it is
// not Java's to close.
jlong invalidMember() { return jfvPointerToLong(&ftiMember::getInvalidMember("<UNKNOWN>")); }

/* A looked-up descriptor with its current position: the stored copy keeps
 * the position its member was inserted at, which later insertions before
 * it make stale; the annotations find the member by this position. */
jlong located(ftiMember &m, int position) {
    // Kind 0, the invalid descriptor, is left alone, and so is a descriptor whose position came
    // back negative. Example: a member stored at 2 has another inserted before it; the look-up now
    // finds it at 3, and 3 replaces the stale 2.
    if (m.memberType() != 0 && position >= 0) m.setPosition(position);
    return jfvPointerToLong(&m);
}

/* Whether a descriptor of that kind is a D: a getter given a descriptor of
 * another kind (the invalid one a failed look-up returns, say) answers
 * the neutral value instead of reading fields it does not have. */
template <class D> bool fits(int) { return true; }
// The general template answers true, which is right only for ftiMember. Any other class passed to
// as<> needs its own specialization, declared before its first use; without one, every descriptor
// would be cast to it.
template <> bool fits<ftiBasicDesc>(int k) { return k == 1; }
template <> bool fits<ftiEmbeddedDesc>(int k) { return k == 2; }
// The three array kinds share this base, so a getter common to them, such as isLVArray, accepts 3,
// 4 and 5. A getter of one kind is stricter: elementType accepts 3 alone.
template <> bool fits<ftiVArrayDesc>(int k) { return k >= 3 && k <= 5; }
template <> bool fits<ftiVArrayBasicDesc>(int k) { return k == 3; }
template <> bool fits<ftiVArrayStructDesc>(int k) { return k == 4; }
template <> bool fits<ftiVArrayOidDesc>(int k) { return k == 5; }
// Both association kinds pass here, but only 7 passes the next line. Reading toMany from a kind 6
// descriptor therefore works, while otherMember on it answers 0.
template <> bool fits<ftiAssocDesc>(int k) { return k == 6 || k == 7; }
template <> bool fits<ftiBiAssocDesc>(int k) { return k == 7; }
template <> bool fits<ftiOidDesc>(int k) { return k == 8; }
template <> bool fits<ftiMethodDesc>(int k) { return k == 9; }

/* The descriptor as a D, or null when it is none. */
template <class D> D *as(jlong desc) {
    ftiMember *m = jfvLongToPointer<ftiMember>(desc);
    // The kind test is what makes the static_cast below valid, since the cast checks nothing
    // itself. Callers get null for a null descriptor and for one of the wrong kind, and cannot
    // tell the two apart.
    if (m == nullptr || !fits<D>(m->memberType())) return nullptr;
    return static_cast<D *>(m);
}

// Java has no unsigned int, so the value is widened without its sign: 4294967295 arrives as
// 4294967295, where a path through jint would give -1. In the other direction the natives narrow
// with unsigned(), which turns -1 into 4294967295.
jlong u32(unsigned v) { return jlong(uint64_t(v)); }

} // namespace

/* ---- Member descriptors ---------------------------------------------------------------- */

FVJ_NATIVE(jlong, jFtiBasicDesc_1create)(JNIEnv *env, jclass, jint session, jobject manager,
                                         jobject self, jstring name, jint baseType,
                                         jlong arraySize, jint visibility, jlong memberID,
                                         jboolean isInternal) {
    // The lambda can capture the arguments by reference because createDesc runs it before
    // returning and does not keep it. It runs only once the frame is valid and the name is copied.
    return createDesc(env, session, manager, self, name, 8, [&](char *n) {
        // The enum values are cast straight from Java's ints with no range check here, so the Java
        // constants must have the same numbers as the native enums.
        return new ftiBasicDesc(n, ftiBaseType(baseType), unsigned(arraySize),
                                ftiVisibility(visibility), unsigned(memberID), isInternal);
    });
}

FVJ_NATIVE(jlong, jFtiBiAssocDesc_1create)(JNIEnv *env, jclass, jint session, jobject manager,
                                           jobject self, jstring name, jlong assocNum,
                                           jlong otherClass, jboolean isDefined,
                                           jlong otherMember, jint direction, jboolean toMany,
                                           jboolean otherToMany, jbyte inlineMode, jbyte copyMode,
                                           jbyte versioning, jbyte propagation, jbyte inhibit,
                                           jint visibility, jlong memberID, jboolean isInternal) {
    return createDesc(env, session, manager, self, name, 10, [&](char *n) {
        // uint8_t keeps the bits of the five signed mode bytes: -3 is passed as 253, and the
        // getters' int8_t cast turns 253 back into -3. Both casts have to stay for the value to
        // survive the round trip.
        return new ftiBiAssocDesc(n, unsigned(assocNum), unsigned(otherClass), isDefined,
                                  unsigned(otherMember), ftiAssocDirection(direction), toMany,
                                  otherToMany, uint8_t(inlineMode), uint8_t(copyMode),
                                  uint8_t(versioning), uint8_t(propagation), uint8_t(inhibit),
                                  ftiVisibility(visibility), unsigned(memberID), isInternal);
    });
}

FVJ_NATIVE(jlong, jFtiEmbeddedDesc_1create)(JNIEnv *env, jclass, jint session, jobject manager,
                                            jobject self, jstring name, jlong classNumber,
                                            jboolean isSuperClass, jlong arraySize,
                                            jint visibility, jlong memberID,
                                            jboolean isInternal) {
    // The class look-up needs a current session, and it has one: createDesc enters the frame
    // before it runs this lambda.
    return createDesc(env, session, manager, self, name, 12, [&](char *n) {
        // The constructor looks the class up by number and keeps its shape (0
        // when there is no such class).
        return new ftiEmbeddedDesc(n, unsigned(classNumber), isSuperClass, unsigned(arraySize),
                                   ftiVisibility(visibility), unsigned(memberID), isInternal);
    });
}

FVJ_NATIVE(jlong, jFtiMethodDesc_1create)(JNIEnv *env, jclass, jint session, jobject manager,
                                          jobject self, jstring name, jint methodType,
                                          jint visibility, jlong memberID, jboolean isInternal) {
    // The second-to-last number is the field row for the name address of this Java class. It is
    // unrelated to the kind number, which for methods is 9.
    return createDesc(env, session, manager, self, name, 16, [&](char *n) {
        return new ftiMethodDesc(n, ftiMethodType(methodType), ftiVisibility(visibility),
                                 unsigned(memberID), isInternal);
    });
}

FVJ_NATIVE(jlong, jFtiOidDesc_1create)(JNIEnv *env, jclass, jint session, jobject manager,
                                       jobject self, jstring name, jlong referencedClass,
                                       jboolean isShortOid, jlong arraySize, jint visibility,
                                       jlong memberID, jboolean isInternal) {
    return createDesc(env, session, manager, self, name, 18, [&](char *n) {
        // referencedClass is a class number carried in a long and not an address, so cutting it to
        // 32 bits loses nothing.
        return new ftiOidDesc(n, unsigned(referencedClass), isShortOid, unsigned(arraySize),
                              ftiVisibility(visibility), unsigned(memberID), isInternal);
    });
}

FVJ_NATIVE(jlong, jFtiUniAssocDesc_1create)(JNIEnv *env, jclass, jint session, jobject manager,
                                            jobject self, jstring name, jlong assocNum,
                                            jlong otherClass, jboolean toMany, jbyte inlineMode,
                                            jbyte copyMode, jbyte versioning, jbyte propagation,
                                            jbyte inhibit, jint visibility, jlong memberID,
                                            jboolean isInternal) {
    return createDesc(env, session, manager, self, name, 20, [&](char *n) {
        // The one-way form has no direction, other member or otherToMany argument. The getters for
        // those want kind 7 and answer 0 for the kind 6 built here.
        return new ftiUniAssocDesc(n, unsigned(assocNum), unsigned(otherClass), toMany,
                                   uint8_t(inlineMode), uint8_t(copyMode), uint8_t(versioning),
                                   uint8_t(propagation), uint8_t(inhibit),
                                   ftiVisibility(visibility), unsigned(memberID), isInternal);
    });
}

FVJ_NATIVE(jlong, jFtiVArrayBasicDesc_1create)(JNIEnv *env, jclass, jint session,
                                               jobject manager, jobject self, jstring name,
                                               jint elementType, jlong elementArraySize,
                                               jboolean isLVArray, jlong varrayArraySize,
                                               jint visibility, jlong memberID,
                                               jboolean isInternal) {
    return createDesc(env, session, manager, self, name, 22, [&](char *n) {
        // Two sizes are passed, the element's before isLVArray and the array member's after it.
        // Both are plain unsigned values, so exchanging them would compile and describe a
        // different member.
        return new ftiVArrayBasicDesc(n, ftiBaseType(elementType), unsigned(elementArraySize),
                                      isLVArray, unsigned(varrayArraySize),
                                      ftiVisibility(visibility), unsigned(memberID), isInternal);
    });
}

FVJ_NATIVE(jlong, jFtiVArrayOidDesc_1create)(JNIEnv *env, jclass, jint session, jobject manager,
                                             jobject self, jstring name, jlong referencedClass,
                                             jboolean isShortOid, jlong elementArraySize,
                                             jboolean isLVArray, jlong varrayArraySize,
                                             jint visibility, jlong memberID,
                                             jboolean isInternal) {
    return createDesc(env, session, manager, self, name, 24, [&](char *n) {
        // isShortOid and isLVArray are both jboolean and the sizes are both unsigned, so the
        // compiler cannot catch swapped arguments. Keep the order in step with the constructor.
        return new ftiVArrayOidDesc(n, unsigned(referencedClass), isShortOid,
                                    unsigned(elementArraySize), isLVArray,
                                    unsigned(varrayArraySize), ftiVisibility(visibility),
                                    unsigned(memberID), isInternal);
    });
}

FVJ_NATIVE(jlong, jFtiVArrayStructDesc_1create)(JNIEnv *env, jclass, jint session,
                                                jobject manager, jobject self, jstring name,
                                                jlong elementClass, jlong elementArraySize,
                                                jboolean isLVArray, jlong varrayArraySize,
                                                jint visibility, jlong memberID,
                                                jboolean isInternal) {
    return createDesc(env, session, manager, self, name, 26, [&](char *n) {
        // elementClass is narrowed to 32 bits, so it has to be a class number; the address of a
        // class handle, also a long in Java, would be cut.
        return new ftiVArrayStructDesc(n, unsigned(elementClass), unsigned(elementArraySize),
                                       isLVArray, unsigned(varrayArraySize),
                                       ftiVisibility(visibility), unsigned(memberID), isInternal);
    });
}

FVJ_NATIVE(jlong, jFtiAbstractMember_1new)(JNIEnv *env, jclass, jint session, jobject manager) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return 0;
    // Made without createDesc: this descriptor has no name copy and nothing is written into a Java
    // object.
    return jfvPointerToLong(new ftiMember());
}

/* The basic kind's close is also given the name and its address; the name
 * lives in the descriptor's own copy, freed with it, as for the others. */
FVJ_NATIVE(void, jFtiBasicDesc_1close)(JNIEnv *env, jclass, jint session, jobject manager,
                                       jlong desc, jstring, jlong) {
    const ErrorEnvHolder frame(session, env, manager);
    // With an invalid frame nothing is freed, so the descriptor and its name remain allocated and
    // its address remains valid.
    if (!frame.valid()) return;
    freeDescriptor(desc);
}

// Defines the close native of one descriptor kind: FVJ_CLOSE(Oid) gives jFtiOidDesc_1close. The
// bodies can be identical because freeDescriptor reads the kind from the descriptor itself and not
// from the name of the native that was called.
#define FVJ_CLOSE(kind)                                                                          \
    FVJ_NATIVE(void, jFti##kind##Desc_1close)(JNIEnv * env, jclass, jint session,               \
                                              jobject manager, jlong desc) {                     \
        const ErrorEnvHolder frame(session, env, manager);                                       \
        if (!frame.valid()) return;                                                              \
        freeDescriptor(desc);                                                                    \
    }
// Basic is missing from the list because its close takes two more parameters and is written out
// above.
FVJ_CLOSE(BiAssoc)
FVJ_CLOSE(Embedded)
FVJ_CLOSE(Method)
FVJ_CLOSE(Oid)
FVJ_CLOSE(UniAssoc)
FVJ_CLOSE(VArrayBasic)
FVJ_CLOSE(VArrayOid)
FVJ_CLOSE(VArrayStruct)
#undef FVJ_CLOSE

/* A getter in the frame: the value of expr over d, the descriptor as D;
 * the neutral value for a null descriptor. */
#define FVJ_GETTER(ret, name, D, expr, neutral)                                                  \
    FVJ_NATIVE(ret, name)(JNIEnv * env, jclass, jint session, jobject manager, jlong desc) {    \
        const ErrorEnvHolder frame(session, env, manager);                                       \
        D *d = as<D>(desc);                                                                      \
        if (!frame.valid() || d == nullptr) return neutral;                                      \
        return expr;                                                                             \
    }

FVJ_NATIVE(jstring, jFtiAbstractMember_1memberName)(JNIEnv *env, jclass, jint session,
                                                    jobject manager, jlong desc) {
    const ErrorEnvHolder frame(session, env, manager);
    ftiMember *d = as<ftiMember>(desc);
    // Only a null descriptor or an invalid frame leads here, since as<ftiMember> accepts any kind.
    // The text is the same one invalidMember() asks the kernel for.
    if (!frame.valid() || d == nullptr) return javaString(env, "<UNKNOWN>");
    return javaString(env, d->memberName());
}
// The third argument decides which kinds a getter accepts: the ftiMember rows answer for any
// non-null descriptor, while baseType on an oid descriptor of kind 8 answers 0. Java cannot tell
// such a 0 from a real one, so memberType should be read first. position answers -1 instead,
// because 0 is a valid position.
FVJ_GETTER(jint, jFtiAbstractMember_1memberType, ftiMember, jint(d->memberType()), 0)
FVJ_GETTER(jint, jFtiAbstractMember_1visibility, ftiMember, jint(d->visibility()), 0)
FVJ_GETTER(jlong, jFtiAbstractMember_1memberID, ftiMember, u32(d->memberID()), 0)
FVJ_GETTER(jboolean, jFtiAbstractMember_1isInternal, ftiMember, jboolean(d->isInternal()), 0)
FVJ_GETTER(jboolean, jFtiAbstractMember_1isPhysical, ftiMember, jboolean(d->isPhysical() != 0), 0)
FVJ_GETTER(jint, jFtiAbstractMember_1position, ftiMember, jint(d->position()), -1)
FVJ_GETTER(jlong, jFtiAssocDesc_1assocNum, ftiAssocDesc, u32(d->assocNum()), 0)
FVJ_GETTER(jlong, jFtiAssocDesc_1encodedAssocNum, ftiAssocDesc, u32(d->encodedAssocNum()), 0)
FVJ_GETTER(jboolean, jFtiAssocDesc_1isDefined, ftiAssocDesc, jboolean(d->isDefined()), 0)
FVJ_GETTER(jboolean, jFtiAssocDesc_1toMany, ftiAssocDesc, jboolean(d->toMany()), 0)
// The five modes are signed bytes: -3 reads back -3.
FVJ_GETTER(jbyte, jFtiAssocDesc_1inlineMode, ftiAssocDesc, jbyte(int8_t(d->inlineMode())), 0)
FVJ_GETTER(jbyte, jFtiAssocDesc_1copyMode, ftiAssocDesc, jbyte(int8_t(d->copyMode())), 0)
FVJ_GETTER(jbyte, jFtiAssocDesc_1versioning, ftiAssocDesc, jbyte(int8_t(d->versioning())), 0)
FVJ_GETTER(jbyte, jFtiAssocDesc_1propagation, ftiAssocDesc, jbyte(int8_t(d->propagation())), 0)
FVJ_GETTER(jbyte, jFtiAssocDesc_1inhibit, ftiAssocDesc, jbyte(int8_t(d->inhibit())), 0)
FVJ_GETTER(jint, jftiBiAssocDesc_1direction, ftiBiAssocDesc, jint(d->direction()), 0)
FVJ_GETTER(jlong, jFtiBiAssocDesc_1otherMember, ftiBiAssocDesc, u32(d->otherMember()), 0)
FVJ_GETTER(jboolean, jFtiBiAssocDesc_1otherToMany, ftiBiAssocDesc, jboolean(d->otherToMany()), 0)
FVJ_GETTER(jint, jFtiBasicDesc_1baseType, ftiBasicDesc, jint(d->baseType()), 0)
FVJ_GETTER(jlong, jFtiBasicDesc_1arraySize, ftiBasicDesc, u32(d->arraySize()), 0)
FVJ_GETTER(jboolean, jFtiEmbeddedDesc_1isSuperClass, ftiEmbeddedDesc, jboolean(d->isSuperClass()),
           0)
FVJ_GETTER(jlong, jFtiEmbeddedDesc_1embeddedClass, ftiEmbeddedDesc, u32(d->embeddedClass()), 0)
FVJ_GETTER(jlong, jFtiEmbeddedDesc_1embeddedShape, ftiEmbeddedDesc, u32(d->embeddedShape()), 0)
FVJ_GETTER(jint, jFtiMethodDesc_1methodType, ftiMethodDesc, jint(d->methodType()), 0)
FVJ_GETTER(jboolean, jFtiOidDesc_1isShortOid, ftiOidDesc, jboolean(d->isShortOid()), 0)
FVJ_GETTER(jlong, jFtiOidDesc_1referencedClass, ftiOidDesc, u32(d->referencedClass()), 0)
FVJ_GETTER(jlong, jFtiOidDesc_1arraySize, ftiOidDesc, u32(d->arraySize()), 0)
FVJ_GETTER(jboolean, jFtiVArrayDesc_1isLVArray, ftiVArrayDesc, jboolean(d->isLVArray()), 0)
FVJ_GETTER(jlong, jFtiVArrayDesc_1elementArraySize, ftiVArrayDesc, u32(d->elementArraySize()), 0)
FVJ_GETTER(jlong, jFtiVArrayDesc_1varrayArraySize, ftiVArrayDesc, u32(d->varrayArraySize()), 0)
FVJ_GETTER(jint, jFtiVArrayBasicDesc_1elementType, ftiVArrayBasicDesc, jint(d->elementType()), 0)
FVJ_GETTER(jlong, jFtiVArrayOidDesc_1referencedClass, ftiVArrayOidDesc,
           u32(d->referencedClass()), 0)
FVJ_GETTER(jboolean, jFtiVArrayOidDesc_1isShortOid, ftiVArrayOidDesc, jboolean(d->isShortOid()),
           0)
FVJ_GETTER(jlong, jFtiVArrayStructDesc_1elementClass, ftiVArrayStructDesc,
           u32(d->elementClass()), 0)
#undef FVJ_GETTER

/* The two getters without a frame: a plain read of the field. */
FVJ_NATIVE(jlong, jFtiAssocDesc_1otherClass)(JNIEnv *, jclass, jint, jobject, jlong desc) {
    // The kind test still applies without a frame: kinds 6 and 7 give the class number, and
    // anything else, null included, gives 0.
    ftiAssocDesc *d = as<ftiAssocDesc>(desc);
    return d == nullptr ? 0 : u32(d->otherClass());
}

FVJ_NATIVE(jlong, jFtiEmbeddedDesc_1arraySize)(JNIEnv *, jclass, jint, jobject, jlong desc) {
    // Accepts kind 2 only. The arraySize getters of the basic and oid kinds are separate natives,
    // each with its own kind test.
    ftiEmbeddedDesc *d = as<ftiEmbeddedDesc>(desc);
    return d == nullptr ? 0 : u32(d->arraySize());
}

/* ---- Class handles ----------------------------------------------------------------------- */

FVJ_NATIVE(jlong, jFtiClassRef_1new)(JNIEnv *env, jclass, jint session, jobject manager) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return 0;
    // Java owns the new handle and has to hand it back to jFtiClassRef_close. One of the create or
    // find natives has to give it a class before the class natives have anything to read.
    return jfvPointerToLong(new ftiClassRef());
}

FVJ_NATIVE(void, jFtiClassRef_1close)(JNIEnv *env, jclass, jint session, jobject manager,
                                      jlong ref) {
    const ErrorEnvHolder frame(session, env, manager);
    // The frame has to be valid before the delete, because the destructor may write and needs the
    // session. If it is not, the handle is kept.
    if (!frame.valid() || ref == 0) return;
    // The destructor saves what the description still has pending.
    delete classRef(ref);
}

FVJ_NATIVE(jint, jFtiClassRef_1create)(JNIEnv *env, jclass, jint session, jobject manager,
                                       jlong ref, jlong schema, jstring name, jlong classNumber,
                                       jboolean allowNewVersion) {
    const ErrorEnvHolder frame(session, env, manager);
    const Utf n(env, name);
    // The schema is passed on by reference, so 0 has to be refused before schemaRef(schema) is
    // dereferenced. The answer 0 for a missing argument looks the same to Java as a 0 returned by
    // the kernel.
    if (!frame.valid() || ref == 0 || schema == 0 || n.get() == nullptr) return 0;
    return classRef(ref)->create(n.get(), *schemaRef(schema), unsigned(classNumber),
                                 allowNewVersion);
}

FVJ_NATIVE(jint, jFtiClassRef_1findName)(JNIEnv *env, jclass, jint session, jobject manager,
                                         jlong ref, jlong schema, jstring name, jint version,
                                         jint openMode) {
    const ErrorEnvHolder frame(session, env, manager);
    const Utf n(env, name);
    if (!frame.valid() || ref == 0 || schema == 0 || n.get() == nullptr) return 0;
    // The characters passed here select the overload of find that searches by name; the by-number
    // natives reach theirs with an unsigned value.
    return classRef(ref)->find(n.get(), *schemaRef(schema), version, ftiClassOpenMode(openMode));
}

FVJ_NATIVE(jint, jFtiClassRef_1findNumber)(JNIEnv *env, jclass, jint session, jobject manager,
                                           jlong ref, jlong schema, jlong classNumber,
                                           jint openMode) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid() || ref == 0 || schema == 0) return 0;
    // The cast does two things: it cuts the long to the 32-bit class number and selects the
    // overload of find that takes a number.
    return classRef(ref)->find(unsigned(classNumber), *schemaRef(schema),
                               ftiClassOpenMode(openMode));
}

FVJ_NATIVE(jint, jFtiClassRef_1findShape)(JNIEnv *env, jclass, jint session, jobject manager,
                                          jlong ref, jlong shape) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid() || ref == 0) return 0;
    // A shape is looked up without a schema, so unlike the two look-ups above there is no schema
    // argument to check.
    return classRef(ref)->findShape(unsigned(shape));
}

FVJ_NATIVE(jint, jFtiClassRef_1findNameNoSchema)(JNIEnv *env, jclass, jint session,
                                                 jobject manager, jlong ref, jstring fullName) {
    const ErrorEnvHolder frame(session, env, manager);
    const Utf n(env, fullName);
    if (!frame.valid() || ref == 0 || n.get() == nullptr) return 0;
    // No schema handle takes part in this search; the name alone has to identify the class.
    return classRef(ref)->find(n.get());
}

FVJ_NATIVE(jint, jFtiClassRef_1findNumberNoSchema)(JNIEnv *env, jclass, jint session,
                                                   jobject manager, jlong ref,
                                                   jlong classNumber) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid() || ref == 0) return 0;
    return classRef(ref)->find(unsigned(classNumber));
}

FVJ_NATIVE(jint, jFtiClassRef_1access)(JNIEnv *env, jclass, jint session, jobject manager,
                                       jlong ref, jint openMode) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid() || ref == 0) return 0;
    return classRef(ref)->access(ftiClassOpenMode(openMode));
}

FVJ_NATIVE(jint, jFtiClassRef_1save)(JNIEnv *env, jclass, jint session, jobject manager,
                                     jlong ref) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid() || ref == 0) return 0;
    // Closing the handle also saves, but close returns nothing. Calling save first is the way for
    // Java to learn the status.
    return classRef(ref)->save();
}

FVJ_NATIVE(jint, jFtiClassRef_1change)(JNIEnv *env, jclass, jint session, jobject manager,
                                       jlong ref, jlong classNumber, jlong schema) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid() || ref == 0 || schema == 0) return 0;
    // The classes that embed the changed one are not reported to Java.
    fpiVArray<unsigned> changed;
    return classRef(ref)->change(unsigned(classNumber), *schemaRef(schema), changed);
}

FVJ_NATIVE(jint, jFtiClassRef_1setChangeBase)(JNIEnv *env, jclass, jint session,
                                              jobject manager, jlong ref, jlong memberID,
                                              jlong number, jboolean flag) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid() || ref == 0) return 0;
    // The 1 passed just before path is the number of its entries and has to match the array's
    // length. Both are fixed here, so Java cannot ask for a longer path.
    unsigned path[1] = {1};
    return classRef(ref)->setChangeBase(unsigned(memberID), unsigned(number), flag, 1, path);
}

/* ---- Class descriptions: properties -------------------------------------------------------- */

#define FVJ_CLASS_GETTER(ret, name, expr, neutral)                                               \
    FVJ_NATIVE(ret, name)(JNIEnv * env, jclass, jint session, jobject manager, jlong ref) {     \
        const ErrorEnvHolder frame(session, env, manager);                                       \
        if (!frame.valid()) return neutral;                                                      \
        ftiClass *c = description(ref);                                                          \
        if (c == nullptr) return neutral;                                                        \
        return expr;                                                                             \
    }

// Each getter reaches the class through description(), so the first one called may open the
// description, which then stays open for the rest. The text getters answer "" and not null on
// failure. The flags are compared with 0 before the cast because jboolean has 8 bits: a value of
// 256 cast directly would become 0.
FVJ_CLASS_GETTER(jstring, jFtiClass_1className, javaString(env, c->className()),
                 javaString(env, ""))
FVJ_CLASS_GETTER(jlong, jFtiClass_1versionNumber, jlong(c->versionNumber()), 0)
FVJ_CLASS_GETTER(jstring, jFtiClass_1fullName, javaString(env, c->fullName()), javaString(env, ""))
FVJ_CLASS_GETTER(jlong, jFtiClass_1classNumber, u32(c->classNumber()), 0)
FVJ_CLASS_GETTER(jint, jFtiClass_1classType, jint(c->classType()), 0)
FVJ_CLASS_GETTER(jlong, jFtiClass_1shapeNumber, u32(c->shapeNumber()), 0)
FVJ_CLASS_GETTER(jlong, jFtiClass_1memberCount, u32(c->memberCount()), 0)
FVJ_CLASS_GETTER(jlong, jFtiClass_1highestID, u32(c->highestID()), 0)
FVJ_CLASS_GETTER(jboolean, jFtiClass_1isUndefined, jboolean(c->isUndefined() != 0), 0)
FVJ_CLASS_GETTER(jboolean, jFtiClass_1isPersistent, jboolean(c->isPersistent() != 0), 0)
FVJ_CLASS_GETTER(jboolean, jFtiClass_1mustBePersistent, jboolean(c->mustBePersistent() != 0), 0)
FVJ_CLASS_GETTER(jlong, jFtiClass_1size, u32(c->size()), 0)
FVJ_CLASS_GETTER(jlong, jFtiClass_1alignment, u32(c->alignment()), 0)

/* The three setters run without a frame, in the current session, and
 * write the description in memory: the change is stored only when the
 * description is open for update. */
FVJ_NATIVE(void, jFtiClass_1markMustBePersistent)(JNIEnv *, jclass, jint, jobject, jlong ref,
                                                  jboolean value) {
    // A handle without a reachable description is passed over silently. With no frame and no
    // result, Java is not told that nothing was changed.
    if (ftiClass *c = description(ref)) c->markMustBePersistent(value);
}

FVJ_NATIVE(void, jFtiClass_1setUndefined)(JNIEnv *, jclass, jint, jobject, jlong ref,
                                          jboolean value) {
    if (ftiClass *c = description(ref)) c->setUndefined(value);
}

FVJ_NATIVE(void, jFtiClass_1setNonPersistent)(JNIEnv *, jclass, jint, jobject, jlong ref) {
    // The kernel's answer is dropped because the Java method returns nothing; a caller who needs
    // certainty has to read isPersistent afterwards.
    if (ftiClass *c = description(ref)) (void)c->setNonPersistent();
}

/* ---- Class descriptions: member edits ------------------------------------------------------ */

namespace {

/* Inserts the descriptor before the position; the kernel clamps a
 * negative position (a name or id not found) to the front. */
jint insertAt(ftiClass *c, jlong member, int position) {
    // Any descriptor kind may be inserted, so only a null address is refused here, with 0.
    ftiMember *m = as<ftiMember>(member);
    if (c == nullptr || m == nullptr) return 0;
    return c->_insertBefore(position, *m, 0);
}

} // namespace

FVJ_NATIVE(jint, jFtiClass_1addMemberBeforeName)(JNIEnv *env, jclass, jint session,
                                                 jobject manager, jlong ref, jlong member,
                                                 jstring name) {
    const ErrorEnvHolder frame(session, env, manager);
    const Utf n(env, name);
    if (!frame.valid() || n.get() == nullptr) return 0;
    ftiClass *c = description(ref);
    // insertAt tests c as well, but too late for this call: the look-up in its argument list would
    // already have gone through a null pointer.
    if (c == nullptr) return 0;
    // Example: if the named member is at position 2, the new one is inserted before position 2 and
    // the named one moves to 3.
    return insertAt(c, member, c->_findMemberByName(n.get()));
}

FVJ_NATIVE(jint, jFtiClass_1addMemberAfterName)(JNIEnv *env, jclass, jint session,
                                                jobject manager, jlong ref, jlong member,
                                                jstring name) {
    const ErrorEnvHolder frame(session, env, manager);
    const Utf n(env, name);
    if (!frame.valid() || n.get() == nullptr) return 0;
    ftiClass *c = description(ref);
    if (c == nullptr) return 0;
    // Inserting after a member is done as inserting before the one that follows. For the last of
    // five members, at is 4 and the insertion position 5, which equals the member count and so
    // appends.
    const int at = c->_findMemberByName(n.get());
    // A name not found goes in front, as in the "before" form.
    return insertAt(c, member, at < 0 ? at : at + 1);
}

FVJ_NATIVE(jint, jFtiClass_1addMemberBeforeID)(JNIEnv *env, jclass, jint session,
                                               jobject manager, jlong ref, jlong member,
                                               jlong memberID) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return 0;
    ftiClass *c = description(ref);
    if (c == nullptr) return 0;
    const unsigned id = unsigned(memberID);
    // Id 0 is not looked up; it asks for the front directly.
    return insertAt(c, member, id == 0 ? 0 : c->_findMemberByID(id));
}

FVJ_NATIVE(jint, jFtiClass_1addMemberAfterID)(JNIEnv *env, jclass, jint session,
                                              jobject manager, jlong ref, jlong member,
                                              jlong memberID) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return 0;
    ftiClass *c = description(ref);
    if (c == nullptr) return 0;
    const unsigned id = unsigned(memberID);
    // In this form id 0 asks for the end: with five members the position is 5, behind the last
    // one.
    if (id == 0) return insertAt(c, member, int(c->memberCount()));
    // An id that is not found leaves at negative, and the member then goes to the front. Only id 0
    // appends, so a mistyped id and 0 lead to opposite ends of the class.
    const int at = c->_findMemberByID(id);
    return insertAt(c, member, at < 0 ? at : at + 1);
}

/* Members are not deleted: the kernel warns and answers 0. A member goes
 * away with a new version of the class without it. */
FVJ_NATIVE(jint, jFtiClass_1deleteMemberID)(JNIEnv *env, jclass, jint session, jobject manager,
                                            jlong ref, jlong memberID) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return 0;
    ftiClass *c = description(ref);
    return c == nullptr ? 0 : c->_deleteMember(c->_findMemberByID(unsigned(memberID)));
}

FVJ_NATIVE(jint, jFtiClass_1deleteMemberName)(JNIEnv *env, jclass, jint session,
                                              jobject manager, jlong ref, jstring name) {
    const ErrorEnvHolder frame(session, env, manager);
    const Utf n(env, name);
    if (!frame.valid() || n.get() == nullptr) return 0;
    ftiClass *c = description(ref);
    return c == nullptr ? 0 : c->_deleteMember(c->_findMemberByName(n.get()));
}

FVJ_NATIVE(void, jFtiClass_1updateMemberVisibility)(JNIEnv *env, jclass, jint session,
                                                    jobject manager, jlong ref, jlong memberID,
                                                    jint visibility) {
    const ErrorEnvHolder frame(session, env, manager);
    ftiClassRef *r = classRef(ref);
    // description() is called for its effect, not its pointer: it opens the class behind the
    // handle before the search below uses that handle.
    if (!frame.valid() || r == nullptr || description(ref) == nullptr) return;
    fpiHandle<ftiMemberPersist> stored;
    // The search fills stored with the persistent member. An unknown id ends the native here
    // without a change, and Java gets no sign of it.
    if (!ftiMemberSearch(*r, stored, unsigned(memberID))) return;
    stored->set_visibility(ftiVisibility(visibility));
    // Written at commit.
    (void)stored.open(fvcUpdate);
}

/* ---- Class descriptions: member look-ups -------------------------------------------------- */

#define FVJ_TYPED_LOOKUPS(kind)                                                                  \
    FVJ_NATIVE(jlong, jFtiClass_1##kind##DescPos)(JNIEnv * env, jclass, jint session,           \
                                                  jobject manager, jlong ref, jint position) {   \
        const ErrorEnvHolder frame(session, env, manager);                                       \
        ftiClass *c = frame.valid() ? description(ref) : nullptr;                                \
        return c == nullptr ? invalidMember() : located(c->kind(int(position)), position);      \
    }                                                                                            \
    FVJ_NATIVE(jlong, jFtiClass_1##kind##DescName)(JNIEnv * env, jclass, jint session,          \
                                                   jobject manager, jlong ref, jstring name) {   \
        const ErrorEnvHolder frame(session, env, manager);                                       \
        const Utf n(env, name);                                                                  \
        ftiClass *c = frame.valid() && n.get() != nullptr ? description(ref) : nullptr;          \
        return c == nullptr ? invalidMember()                                                   \
                            : located(c->kind(n.get()), c->_findMemberByName(n.get()));        \
    }                                                                                            \
    FVJ_NATIVE(jlong, jFtiClass_1##kind##DescID)(JNIEnv * env, jclass, jint session,            \
                                                 jobject manager, jlong ref, jlong memberID) {   \
        const ErrorEnvHolder frame(session, env, manager);                                       \
        ftiClass *c = frame.valid() ? description(ref) : nullptr;                                \
        return c == nullptr ? invalidMember()                                                   \
                            : located(c->kind(unsigned(memberID)),                               \
                                      c->_findMemberByID(unsigned(memberID)));                   \
    }
// Each line defines three natives, for a look-up by position, by name and by id: basicDescPos,
// basicDescName and basicDescID. The argument is also the name of the ftiClass method that is
// called, so it must be spelled exactly like that method. By name and by id, a second search gives
// located() the member's current position.
FVJ_TYPED_LOOKUPS(basic)
FVJ_TYPED_LOOKUPS(embedded)
FVJ_TYPED_LOOKUPS(varrayBasic)
FVJ_TYPED_LOOKUPS(varrayStruct)
FVJ_TYPED_LOOKUPS(varrayOid)
FVJ_TYPED_LOOKUPS(uniAssoc)
FVJ_TYPED_LOOKUPS(biAssoc)
FVJ_TYPED_LOOKUPS(oid)
FVJ_TYPED_LOOKUPS(method)
#undef FVJ_TYPED_LOOKUPS

FVJ_NATIVE(jlong, jFtiClass_1memberPos)(JNIEnv *env, jclass, jint session, jobject manager,
                                        jlong ref, jint position) {
    const ErrorEnvHolder frame(session, env, manager);
    // The frame is tested before description() is called, because that call may open the object
    // and needs the session for it.
    ftiClass *c = frame.valid() ? description(ref) : nullptr;
    return c == nullptr ? invalidMember() : located(c->member(int(position)), position);
}

FVJ_NATIVE(jlong, jFtiClass_1member)(JNIEnv *env, jclass, jint session, jobject manager,
                                     jlong ref, jstring name) {
    const ErrorEnvHolder frame(session, env, manager);
    const Utf n(env, name);
    // A null name skips description() altogether, so a class that was closed stays closed, and the
    // answer is the invalid descriptor.
    ftiClass *c = frame.valid() && n.get() != nullptr ? description(ref) : nullptr;
    return c == nullptr ? invalidMember()
                        : located(c->member(n.get()), c->_findMemberByName(n.get()));
}

FVJ_NATIVE(jint, jFtiClass_1memberTypePos)(JNIEnv *env, jclass, jint session, jobject manager,
                                           jlong ref, jint position) {
    const ErrorEnvHolder frame(session, env, manager);
    ftiClass *c = frame.valid() ? description(ref) : nullptr;
    // Positions run from 0 to memberCount - 1: with five members, 4 is the last one accepted and 5
    // answers 0. The count is unsigned, so negative positions are ruled out first and the cast
    // then compares like with like.
    if (c == nullptr || position < 0 || unsigned(position) >= c->memberCount()) return 0;
    return c->memberType(int(position));
}

FVJ_NATIVE(jint, jFtiClass_1memberTypeName)(JNIEnv *env, jclass, jint session, jobject manager,
                                            jlong ref, jstring name) {
    const ErrorEnvHolder frame(session, env, manager);
    const Utf n(env, name);
    ftiClass *c = frame.valid() && n.get() != nullptr ? description(ref) : nullptr;
    if (c == nullptr) return 0;
    const int at = c->_findMemberByName(n.get());
    // memberType takes a position, so a name that was not found must stop here. The 0 it gives is
    // the same answer as for an invalid descriptor.
    return at < 0 ? 0 : c->memberType(at);
}

FVJ_NATIVE(jint, jFtiClass_1memberTypeID)(JNIEnv *env, jclass, jint session, jobject manager,
                                          jlong ref, jlong memberID) {
    const ErrorEnvHolder frame(session, env, manager);
    ftiClass *c = frame.valid() ? description(ref) : nullptr;
    if (c == nullptr) return 0;
    // The id has to be turned into a position first: an insertion shifts the positions of the
    // members behind it, so an id and a position are not interchangeable.
    const int at = c->_findMemberByID(unsigned(memberID));
    return at < 0 ? 0 : c->memberType(at);
}

/* ---- Schema handles ------------------------------------------------------------------------ */

/* Every new schema handle allows transitional association changes during
 * evolution, for the whole process. */
FVJ_NATIVE(jlong, jFtiSchemaRef_1new)(JNIEnv *env, jclass, jint session, jobject manager) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return 0;
    auto *ref = new ftiSchemaRef();
    // A static call, so it affects the schema work of the whole process and not just this handle.
    // Closing the handle does not take it back.
    ftiClass::setAllowTransitionalAssocChanges(1);
    return jfvPointerToLong(ref);
}

FVJ_NATIVE(void, jFtiSchemaRef_1close)(JNIEnv *env, jclass, jint session, jobject manager,
                                       jlong ref) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid() || ref == 0) return;
    // Frees the handle object only; the process-wide setting made when it was created stays on.
    delete schemaRef(ref);
}

FVJ_NATIVE(jint, jFtiSchemaRef_1findName)(JNIEnv *env, jclass, jint session, jobject manager,
                                          jlong ref, jstring name, jint mode) {
    const ErrorEnvHolder frame(session, env, manager);
    const Utf n(env, name);
    if (!frame.valid() || ref == 0 || n.get() == nullptr) return 0;
    // The mode is cast without a check, so Java has to pass a number that fvMode defines.
    return schemaRef(ref)->find(n.get(), fvMode(mode));
}

FVJ_NATIVE(jint, jFtiSchemaRef_1findNumber)(JNIEnv *env, jclass, jint session, jobject manager,
                                            jlong ref, jlong classNumber, jint mode) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid() || ref == 0) return 0;
    return schemaRef(ref)->find(unsigned(classNumber), fvMode(mode));
}

FVJ_NATIVE(void, jFtiSchemaRef_1fvUpdate)(JNIEnv *env, jclass, jint session, jobject manager,
                                          jlong ref) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid() || ref == 0) return;
    // Goes to the handle directly and not through schemaObject(), which would first open a closed
    // schema for read.
    fpiHandle<ftiSchema> &h = schemaRef(ref)->schema();
    // A handle that denotes no schema is skipped. The result of update() is dropped, so Java
    // learns of a failure only through the call's error manager.
    if (!h.isNullHandle()) (void)h.update();
}

FVJ_NATIVE(jstring, jFtiSchemaRef_1schemaName)(JNIEnv *env, jclass, jint session,
                                               jobject manager, jlong ref) {
    const ErrorEnvHolder frame(session, env, manager);
    ftiSchema *s = frame.valid() ? schemaObject(ref) : nullptr;
    // No schema and an empty name both read as "" in Java.
    return javaString(env, s == nullptr ? "" : s->schemaName());
}

// Defines a getter for one of the schema's numbers. expr refers to s, the macro's own local, so
// that name cannot be changed without changing the lines that use the macro. An unreachable schema
// answers 0.
#define FVJ_SCHEMA_GETTER(name, expr)                                                            \
    FVJ_NATIVE(jlong, name)(JNIEnv * env, jclass, jint session, jobject manager, jlong ref) {   \
        const ErrorEnvHolder frame(session, env, manager);                                       \
        ftiSchema *s = frame.valid() ? schemaObject(ref) : nullptr;                              \
        return s == nullptr ? 0 : u32(expr);                                                     \
    }
FVJ_SCHEMA_GETTER(jFtiSchemaRef_1schemaNumber, s->schemaNumber())
FVJ_SCHEMA_GETTER(jFtiSchemaRef_1currentClassNumber, s->currentClassNumber())
FVJ_SCHEMA_GETTER(jFtiSchemaRef_1currentAssocNumber, s->currentAssocNumber())
#undef FVJ_SCHEMA_GETTER

/* The kernel refuses (0, with its error) unless the schema is open for
 * update. */
FVJ_NATIVE(jlong, jFtiSchemaRef_1nextClassNumber)(JNIEnv *env, jclass, jint session,
                                                  jobject manager, jlong ref, jlong number) {
    const ErrorEnvHolder frame(session, env, manager);
    ftiSchema *s = frame.valid() ? schemaObject(ref) : nullptr;
    // Zero covers both a schema that could not be reached and a refusal by the kernel; only the
    // second comes with the kernel's error.
    return s == nullptr ? 0 : u32(s->nextClassNumber(unsigned(number)));
}

FVJ_NATIVE(jlong, jFtiSchemaRef_1nextAssocNumber)(JNIEnv *env, jclass, jint session,
                                                  jobject manager, jlong ref, jlong number) {
    const ErrorEnvHolder frame(session, env, manager);
    ftiSchema *s = frame.valid() ? schemaObject(ref) : nullptr;
    return s == nullptr ? 0 : u32(s->nextAssocNumber(unsigned(number)));
}

/* ---- The running schema -------------------------------------------------------------------- */

/* A schema whose classes cannot be walked is the kernel's signalled
 * failure: 0, and the process goes on. */
FVJ_NATIVE(jint, jFtiExtension_1activateEvolvedSchema)(JNIEnv *env, jclass, jint session,
                                                       jobject manager, jlong ref) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid() || ref == 0) return 0;
    // ref is used as a class handle here, not a schema handle, although the operation concerns the
    // schema. The comparison reduces the kernel's status to 1 or 0.
    return ftiExt::activateEvolvedSchema(*classRef(ref)) != 0;
}

FVJ_NATIVE(jint, jFtiExtension_1updateRuntimeSchema)(JNIEnv *env, jclass, jint session,
                                                     jobject manager, jlong classNumber,
                                                     jlong list) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid() || list == 0) return 0;
    // The list is borrowed: list must be the address of a live UpdateList, which the kernel
    // receives by reference and this native does not free.
    return ftiExt::updateRuntimeSchema(unsigned(classNumber), *jfvLongToPointer<UpdateList>(list))
           != 0;
}

FVJ_NATIVE(jint, jFtiExtension_1removeFromRuntimeSchema)(JNIEnv *env, jclass, jint session,
                                                         jobject manager, jlong list) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid() || list == 0) return 0;
    // The kernel's number is returned as it is, not reduced to 0 or 1 as in the two natives above.
    return ftiExt::removeFromRuntimeSchema(*jfvLongToPointer<UpdateList>(list));
}

FVJ_NATIVE(void, jFtiExtension_1clearUpdateList)(JNIEnv *env, jclass, jint session,
                                                 jobject manager, jlong list) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid() || list == 0) return;
    UpdateList *l = jfvLongToPointer<UpdateList>(list);
    // One element holding the closing 0, and no entries.
    if (l->shapes.resize(1)) l->shapes[0] = 0;
    // Reset outside the condition above, so the entry count is 0 even if the resize was refused.
    // The first element is written only when the resize succeeded.
    l->count = 0;
}

FVJ_NATIVE(void, jFtiExtension_1zeroMembersVArray)(JNIEnv *env, jclass, jint session,
                                                   jobject manager) {
    // Entering and leaving the frame is all this native does; no member is touched, and the cast
    // only keeps the compiler from warning about an unused variable.
    const ErrorEnvHolder frame(session, env, manager);
    (void)frame;
}

/* ---- Annotations ----------------------------------------------------------------------------- */

FVJ_NATIVE(void, jFtiAbstractDesc_1setAnnotation)(JNIEnv *env, jclass, jint session,
                                                  jobject manager, jlong member, jlong ref,
                                                  jstring text) {
    const ErrorEnvHolder frame(session, env, manager);
    const Utf t(env, text);
    if (!frame.valid()) return;
    // A null text is stored as "", so Java cannot store "no annotation" and "empty annotation" as
    // different things. member should be a descriptor that was just looked up, because its
    // position, refreshed by located(), identifies the member.
    AnnotationManager::setAnnotation(member, ref, t.get() != nullptr ? t.get() : "");
}

FVJ_NATIVE(jstring, jFtiAbstractDesc_1getAnnotation)(JNIEnv *env, jclass, jint session,
                                                     jobject manager, jlong member, jlong ref) {
    const ErrorEnvHolder frame(session, env, manager);
    if (!frame.valid()) return javaString(env, "");
    // Read into memory sized for the text, however long it is.
    char *text = AnnotationManager::annotation(member, ref);
    // The Java string has to be made before the native text is freed. A null text, meaning none
    // was obtained, becomes "".
    jstring s = javaString(env, text != nullptr ? text : "");
    // The text belongs to this caller once annotation() has returned it. Null needs no test, since
    // free ignores it.
    free(text);
    return s;
}
