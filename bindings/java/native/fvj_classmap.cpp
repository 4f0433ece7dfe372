// Class maps: building the lists from the persistent class, reading and
// writing an object through them, and the relationship fields. The
// builders that make single maps live with the member maps.
#include "fvj_classmap.h"

#include <regex.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fvj_cache.h"
#include "fvj_membermap.h"
#include "fvj_session.h"

namespace {

// One filter entry: its characters, compiled when matching by expression.
struct Entry {
    // The local reference is kept as long as the characters, because releasing them needs the
    // string they came from.
    jstring string = nullptr;
    const char *chars = nullptr;
    regex_t compiled;
    // Set after regcomp succeeds, so the destructor calls regfree just for expressions that were
    // really compiled.
    bool isCompiled = false;
};

// The filter of a read: released on every way out.
class Filter {
public:
    Filter(JNIEnv *env) : env_(env) {}
    // Runs also when take gave up half way with an exception pending; releasing characters and
    // deleting local references are among the JNI calls permitted then. Entries that were not
    // reached still hold their null defaults and are skipped.
    ~Filter() {
        for (Entry &e : entries_) {
            if (e.isCompiled) regfree(&e.compiled);
            if (e.chars != nullptr) env_->ReleaseStringUTFChars(e.string, e.chars);
            if (e.string != nullptr) env_->DeleteLocalRef(e.string);
        }
    }
    // A copy would release the same strings and expressions a second time.
    Filter(const Filter &) = delete;
    Filter &operator=(const Filter &) = delete;

    // Takes the entries; with useRegex compiles each. False with an
    // exception pending when an entry is null or not a valid expression.
    bool take(jobjectArray filter, bool useRegex) {
        // A null filter counts as an empty one: take succeeds, empty() is true, and readBuffer
        // then reads the reference members without looking at their names.
        const jsize n = filter != nullptr ? env_->GetArrayLength(filter) : 0;
        // Sized once, before the loop, so that no entry moves in memory after regcomp has filled
        // its regex_t.
        entries_.resize(size_t(n));
        for (jsize i = 0; i < n; ++i) {
            Entry &e = entries_[size_t(i)];
            e.string = static_cast<jstring>(env_->GetObjectArrayElement(filter, i));
            if (e.string == nullptr) {
                throwJavaException(env_, "null entry in the member filter");
                return false;
            }
            e.chars = env_->GetStringUTFChars(e.string, nullptr);
            // The JNI call has left its own exception pending, so none is thrown here.
            if (e.chars == nullptr) return false;
            if (!useRegex) continue;
            // REG_NOSUB is enough because matches asks whether a name fits, not where. An
            // expression may fit any part of the name: "part" accepts "partList" as well, "^part$"
            // just "part".
            const int status = regcomp(&e.compiled, e.chars, REG_NOSUB);
            if (status != 0) {
                char text[256];
                regerror(status, &e.compiled, text, sizeof text);
                char message[512];
                snprintf(message, sizeof message, "member filter \"%s\": %s", e.chars, text);
                throwJavaException(env_, message);
                return false;
            }
            e.isCompiled = true;
        }
        useRegex_ = useRegex;
        return true;
    }
    bool empty() const { return entries_.empty(); }
    // One fitting entry is enough, so the order of the entries and duplicates among them do not
    // change the answer.
    bool matches(const char *name) const {
        if (name == nullptr) return false;
        for (const Entry &e : entries_) {
            if (useRegex_ ? regexec(&e.compiled, name, 0, nullptr, 0) == 0
                          : strcmp(e.chars, name) == 0)
                return true;
        }
        return false;
    }

private:
    JNIEnv *env_;
    std::vector<Entry> entries_;
    bool useRegex_ = false;
};

}  // namespace

// The ranges include both ends: 1005 and 4028 qualify, 1006 and 4029 do not.
bool fvjIsShortClassMapType(jlong typeN) {
    if (typeN >= 1000 && typeN <= 1005) return true;
    if (typeN == 1008 || typeN == 1009 || typeN == 4001) return true;
    if (typeN >= 4010 && typeN <= 4028) return true;
    return typeN == 4102 || typeN == 8500 || typeN == 8501 || typeN == 9113 || typeN == 9122;
}

// The environment and the Java class go unused. With empty lists, readBuffer does no more than
// open the object and compare its type number.
fvjClassMap::fvjClassMap(JNIEnv *, unsigned type, jclass, const char *javaName) : typeN(type) {
    setClassName(javaName);
}

fvjClassMap::fvjClassMap(JNIEnv *env, unsigned type, jclass javaClass, const char *persistentName,
                         const char *javaName)
    : typeN(type) {
    setClassName(javaName);
    ftiSchemaRef schema;
    // When the schema cannot be found the lists stay empty and the constructor still finishes;
    // callers get no status from it.
    if (schema.find("*", fvcRead) == 1) addMembers(env, javaClass, schema, persistentName);
    // The next build looks the schema manager class up again.
    releaseSchemaManager(env);
}

// Walks the members by position and lets the builder for the member's kind add a map. A failing
// builder does not end the walk, and its status is overwritten by the next: statuses 1, 0, 1 give
// 1. The status of a nested walk through a base class is dropped.
int fvjClassMap::addMembers(JNIEnv *env, jclass javaClass, ftiSchemaRef &schema,
                            const char *persistentName) {
    ftiClassRef cls;
    if (persistentName == nullptr || cls.find(persistentName, schema, 0, ftiAccessREAD) != 1)
        return 0;
    int status = 0;
    const unsigned count = cls->memberCount();
    for (unsigned pos = 0; pos < count; ++pos) {
        ftiMember &m = cls->member(int(pos));
        switch (m.memberType()) {
        case ftiMemberBASIC: status = addBasicMember(env, javaClass, &cls, &m); break;
        case ftiMemberEMBEDDED: {
            ftiEmbeddedDesc &e = static_cast<ftiEmbeddedDesc &>(cls->embedded(int(pos)));
            const unsigned embeddedNumber = e.embeddedClass();
            ftiClassRef embeddedClass;
            // These stay 0 and null when the embedded class cannot be found. A base class is then
            // passed over, while an ordinary embedded member still goes to its builder, with
            // number 0.
            unsigned number = 0;
            const char *name = nullptr;
            if (embeddedNumber != 0 && embeddedClass.find(embeddedNumber) == 1) {
                number = embeddedClass->classNumber();
                name = embeddedClass->className();
            }
            if (e.isSuperClass()) {
                // The members of a persistent base class join the same
                // lists, fetched into the Java class the schema manager
                // names for it; fvObj and fvContObj add nothing.
                if (number == 1001 || number == 1002 || name == nullptr) break;
                const std::string baseName(name);
                const jclass base = getJNIPQClassNameFromSchemaName(env, baseName.c_str());
                if (base != nullptr) {
                    addMembers(env, base, schema, baseName.c_str());
                    // Deleted after the nested walk, which uses the class, so that references do
                    // not pile up in a class with many bases.
                    env->DeleteLocalRef(base);
                }
            } else {
                status = addEmbeddedMember(env, javaClass, &cls, &e, number);
            }
            break;
        }
        case ftiMemberVARRAY_BASIC: status = addVArrayBasicMember(env, javaClass, &cls, &m); break;
        case ftiMemberVARRAY_STRUCT:
            status = addVArrayStructMember(env, javaClass, &cls, &m);
            break;
        case ftiMemberVARRAY_OID: status = addVArrayOidMember(env, javaClass, &cls, &m); break;
        case ftiMemberUNI_ASSOC:
        case ftiMemberBI_ASSOC: status = addAssocMember(env, javaClass, &cls, &m); break;
        case ftiMemberOID: status = addOidMember(env, javaClass, &cls, &m); break;
        default: break;
        }
    }
    return status;
}

void fvjClassMap::readBuffer(JNIEnv *env, jobject javaObject, ftiObjectRef &objectRef,
                             jobjectArray filter, unsigned char useRegex, int checkReferences,
                             jobject persistor) {
    // An object that cannot be opened ends the read without an exception being thrown here.
    int status = objectRef.open(fvcRead);
    if (status != 1) return;
    const unsigned objectType = objectRef.typeN();
    // Compared before any copying, because the member maps describe one persistent class. A map
    // for 12001 given an object of 12007 ends its message with "(12001/12007)".
    if (objectType != typeN) {
        char message[160];
        snprintf(message, sizeof message, "%s%ld%s%ld%s",
                 "Java object typeN does not match Ferravantis/DB object typeN - (", long(typeN),
                 "/", long(objectType), ")");
        throwTypeNException(env, "com/ferv/db/JavaTypeNMismatchException", message);
        return;
    }
    // The filter is taken (and every expression checked) before anything
    // is copied: a bad entry reads nothing.
    Filter names(env);
    if (!names.take(filter, useRegex != 0)) return;
    for (MemberMap *m = memberMaps; m != nullptr && status == 1; m = m->next) {
        // With the exact filter "owner", a reference member "parts" is skipped and its Java field
        // keeps its value, while a plain member "size" is read although no entry names it.
        if (m->isReference && !names.empty() && !names.matches(m->memberName)) continue;
        // The reference check is passed on for reference members alone; the other maps get 0.
        status = m->readBuffer(env, javaObject, objectRef, persistor,
                               m->isReference ? checkReferences : 0);
    }
}

int fvjClassMap::writeBuffer(JNIEnv *env, jobject javaObject, ftiObjectRef &objectRef,
                             jobject persistor) {
    // Every result of the open other than 1 becomes 0, which also keeps the loop from starting.
    // With an empty list an opened object gives 1.
    int status = objectRef.open(fvcRead) == 1 ? 1 : 0;
    for (MemberMap *m = memberMaps; m != nullptr && status == 1; m = m->next)
        status = m->writeBuffer(env, javaObject, objectRef, persistor);
    return status;
}

// The list is counted first because a Java array has a fixed length; the second pass finds the
// same number since the lists do not change after building. The addresses belong to this class map
// and hold no longer than it does.
jlongArray fvjClassMap::getListOfRelMaps(JNIEnv *env) {
    jsize n = 0;
    for (const RelationshipMap *r = relationshipMaps; r != nullptr; r = r->next) ++n;
    const jlongArray list = env->NewLongArray(n);
    if (list == nullptr) {
        throwJavaException(env, "Java NewLongArray() allocation failed");
        return nullptr;
    }
    if (n == 0) return list;
    std::vector<jlong> addresses;
    addresses.reserve(size_t(n));
    for (RelationshipMap *r = relationshipMaps; r != nullptr; r = r->next)
        addresses.push_back(jfvPointerToLong(r));
    env->SetLongArrayRegion(list, 0, n, addresses.data());
    return list;
}

// Handles two cases per field: a null field gets a new relationship object, and an existing object
// gets a manager if it lacks one. A failure ends the loop, and the fields handled before it keep
// what they were given.
void fvjClassMap::populateAssocNum(JNIEnv *env, jclass, jobject javaObject, jclass toManyClass,
                                   jclass toOneClass) {
    if (javaObject == nullptr) return;
    for (RelationshipMap *r = relationshipMaps; r != nullptr; r = r->next) {
        // A map without a Java field has nowhere to store a relationship object.
        if (r->fieldID == nullptr) continue;
        const jclass cls = r->toMany ? toManyClass : toOneClass;
        const jobject field = env->GetObjectField(javaObject, r->fieldID);
        if (field == nullptr) {
            // NewObject is variadic and checks no types, so the arguments must follow the
            // constructor's signature exactly: bidirectional flag, inline mode, map address,
            // owning object.
            const jobject made = env->NewObject(cls,
                                                jfvMethod(r->toMany ? jfvToManyInit : jfvToOneInit),
                                                jboolean(r->bidirectional), jbyte(r->inlineMode),
                                                jfvPointerToLong(r), javaObject);
            if (made == nullptr) return;
            env->SetObjectField(javaObject, r->fieldID, made);
            env->DeleteLocalRef(made);
            continue;
        }
        const jfieldID managerField =
            r->toMany ? env->GetFieldID(cls, "toManyManager",
                                        "Lcom/ferv/db/iapp/PToManyRelationshipManager;")
                      : env->GetFieldID(cls, "toOneManager",
                                        "Lcom/ferv/db/iapp/PToOneRelationshipManager;");
        // Skipped when the field look-up failed, because its exception is pending and a further
        // look-up is not permitted then. The signature stands for boolean, byte and long, in the
        // order of the call below.
        const jmethodID create = managerField != nullptr
                                     ? env->GetMethodID(cls, "cpp_createManager", "(ZBJ)V")
                                     : nullptr;
        if (create == nullptr) {
            env->DeleteLocalRef(field);
            return;
        }
        // A field that has its manager already is left as it is; the
        // others still get theirs.
        const jobject manager = env->GetObjectField(field, managerField);
        if (manager == nullptr)
            env->CallVoidMethod(field, create, jboolean(r->bidirectional), jbyte(r->inlineMode),
                                jfvPointerToLong(r));
        else env->DeleteLocalRef(manager);
        env->DeleteLocalRef(field);
        // cpp_createManager runs Java code and may throw; the next turn's JNI calls must not be
        // made with that exception pending.
        if (!checkJavaError(env)) return;
    }
}

// After this, populateAssocNum finds the fields null and makes new relationship objects for them.
void fvjClassMap::nullRelationships(JNIEnv *env, jclass, jobject javaObject) {
    if (javaObject == nullptr) return;
    for (RelationshipMap *r = relationshipMaps; r != nullptr; r = r->next)
        if (r->fieldID != nullptr) env->SetObjectField(javaObject, r->fieldID, nullptr);
}
