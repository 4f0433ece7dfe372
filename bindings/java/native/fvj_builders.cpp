// The member-map builders (fvj_builders.h): which map each persistent
// member gets, by its kind, its persistent type and the Java field's type.
#include "fvj_builders.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>

#include "fvj_arraymaps.h"
#include "fvj_cache.h"
#include "fvj_session.h"

namespace {

// These are field descriptors in JNI form. GetFieldID compares the declared type exactly, so a
// field declared with a subtype or a supertype is not found.
const char kToOneSignature[] = "Lcom/ferv/db/app/ToOneRelationship;";
const char kToManySignature[] = "Lcom/ferv/db/app/ToManyRelationship;";

// The tables hold the addresses of functions and not maps, so a map is allocated only once a
// member has matched, and each member gets one of its own.
typedef MemberMap *(*MakeMap)();
template <class T> MemberMap *make() { return new T; }

// One choice of a selection table: up to two signatures tried in order,
// each with the map it gives.
struct Choice {
    // The key is a base type number in the basic tables and a class number in the others. A null
    // signature in the second place means that there is no alternative.
    unsigned key;
    const char *signature[2];
    MakeMap map[2];
};

// A plain search from the front; the first row with the key wins, and null tells the caller that
// this type has no map.
const Choice *findChoice(const Choice *table, size_t n, unsigned key) {
    for (size_t i = 0; i < n; ++i)
        if (table[i].key == key) return &table[i];
    return nullptr;
}

// Base types 1 char, 2 int8, 3 uint8, 4 int16, 5 uint16, 6 int32, 7 uint32,
// 8 float32, 9 float64, 15 int64, 16 uint64.
const Choice kBasic[] = {
    {1, {"B", nullptr}, {make<Basic_int8_byte>, nullptr}},
    {2, {"B", nullptr}, {make<Basic_int8_byte>, nullptr}},
    {3, {"Z", "S"}, {make<Basic_uint8_boolean>, make<Basic_uint8_short>}},
    {4, {"S", nullptr}, {make<Basic_int16_short>, nullptr}},
    {5, {"C", "I"}, {make<Basic_uint16_char>, make<Basic_uint16_int>}},
    {6, {"I", nullptr}, {make<Basic_int32_int>, nullptr}},
    {7, {"J", nullptr}, {make<Basic_uint32_long>, nullptr}},
    {8, {"F", nullptr}, {make<Basic_float32_float>, nullptr}},
    {9, {"D", nullptr}, {make<Basic_float64_double>, nullptr}},
    {15, {"J", nullptr}, {make<Basic_int64_long>, nullptr}},
    {16, {"J", nullptr}, {make<Basic_uint64_long>, nullptr}},
};

// The same keys and choices as kBasic with a "[" before each descriptor, so a base type added to
// one table usually needs its row in the other. Java has no unsigned short, which is why type 5
// takes a char array or the wider int array.
const Choice kVArrayBasic[] = {
    {1, {"[B", nullptr}, {make<VArrayBasic_int8_byte>, nullptr}},
    {2, {"[B", nullptr}, {make<VArrayBasic_int8_byte>, nullptr}},
    {3, {"[Z", "[S"}, {make<VArrayBasic_uint8_boolean>, make<VArrayBasic_uint8_short>}},
    {4, {"[S", nullptr}, {make<VArrayBasic_int16_short>, nullptr}},
    {5, {"[C", "[I"}, {make<VArrayBasic_uint16_char>, make<VArrayBasic_uint16_int>}},
    {6, {"[I", nullptr}, {make<VArrayBasic_int32_int>, nullptr}},
    {7, {"[J", nullptr}, {make<VArrayBasic_uint32_long>, nullptr}},
    {8, {"[F", nullptr}, {make<VArrayBasic_float32_float>, nullptr}},
    {9, {"[D", nullptr}, {make<VArrayBasic_float64_double>, nullptr}},
    {15, {"[J", nullptr}, {make<VArrayBasic_int64_long>, nullptr}},
    {16, {"[J", nullptr}, {make<VArrayBasic_uint64_long>, nullptr}},
};

// The order within a row matters little for the result, since a field has one declared type, but
// both date classes must be listed: java.sql.Date extends java.util.Date, and the look-up does not
// accept one for the other.
const Choice kEmbedded[] = {
    {fvjTypeVString,
     {"Ljava/lang/String;", "Ljava/lang/StringBuffer;"},
     {make<Embedded_VString_String>, make<Embedded_VString_StringBuffer>}},
    {fvjTypeUtf8String,
     {"Ljava/lang/String;", "Ljava/lang/StringBuffer;"},
     {make<Embedded_Utf8String_String>, make<Embedded_Utf8String_StringBuffer>}},
    {fvjTypeSqlDate,
     {"Ljava/sql/Date;", "Ljava/util/Date;"},
     {make<Embedded_SqlDate_sqlDate>, make<Embedded_SqlDate_utilDate>}},
    {fvjTypeSqlTime, {"Ljava/sql/Time;", nullptr}, {make<Embedded_SqlTime_sqlTime>, nullptr}},
    {fvjTypeSqlTimestamp,
     {"Ljava/sql/Timestamp;", nullptr},
     {make<Embedded_SqlTimestamp_sqlTimestamp>, nullptr}},
    {fvjTypeSqlNullDate,
     {"Ljava/sql/Date;", "Ljava/util/Date;"},
     {make<Embedded_SqlNullDate_sqlDate>, make<Embedded_SqlNullDate_utilDate>}},
    {fvjTypeSqlNullTime,
     {"Ljava/sql/Time;", nullptr},
     {make<Embedded_SqlNullTime_sqlTime>, nullptr}},
    {fvjTypeSqlNullTimestamp,
     {"Ljava/sql/Timestamp;", nullptr},
     {make<Embedded_SqlNullTimestamp_sqlTimestamp>, nullptr}},
};

// References to 9111 and 9112 have no map (and no signatures).
const Choice kPrimitiveWrapper[] = {
    {fpiTypeJDate,
     {"Ljava/sql/Date;", "Ljava/util/Date;"},
     {make<Oid_fvjDate_sqlDate>, make<Oid_fvjDate_utilDate>}},
    {fpiTypeJTime, {"Ljava/sql/Time;", nullptr}, {make<Oid_fvjTime_sqlTime>, nullptr}},
    {fpiTypeJTimestamp,
     {"Ljava/sql/Timestamp;", nullptr},
     {make<Oid_fvjTimestamp_sqlTimestamp>, nullptr}},
};

// The primitive array classes: the element letter the field must have.
struct ArrayChoice {
    // The letter is what must follow the brackets in the field's descriptor. The number of
    // brackets is not part of the choice; it goes into the map's depth.
    unsigned classNumber;
    char letter;
    JArrayMemberMap *(*make)();
};
// Unlike make, this returns the array base type, because addPrimitiveVArrayMember still has to set
// the depth.
template <class T> JArrayMemberMap *makeArray() { return new T; }
const ArrayChoice kPrimitiveArray[] = {
    {fpiTypeJArrayOfInt64, 'J', makeArray<Oid_fvjArrayOfInt64_long>},
    {fpiTypeJArrayOfInt32, 'I', makeArray<Oid_fvjArrayOfInt32_int>},
    {fpiTypeJArrayOfInt16, 'S', makeArray<Oid_fvjArrayOfInt16_short>},
    {fpiTypeJArrayOfInt8, 'B', makeArray<Oid_fvjArrayOfInt8_byte>},
    {fpiTypeJArrayOfBoolean, 'Z', makeArray<Oid_fvjArrayOfBoolean_boolean>},
    {fpiTypeJArrayOfCharacter, 'C', makeArray<Oid_fvjArrayOfCharacter_char>},
    {fpiTypeJArrayOfFloat, 'F', makeArray<Oid_fvjArrayOfFloat_float>},
    {fpiTypeJArrayOfDouble, 'D', makeArray<Oid_fvjArrayOfDouble_double>},
};

// The Java field of a choice: the first signature, then (its exception
// cleared) the second; which one matched in *which. Null with the last
// look-up's NoSuchFieldError pending.
jfieldID lookUpField(JNIEnv *env, jclass javaClass, const char *name, const Choice &choice,
                     int *which) {
    // For a uint8 member whose Java field is a short, "Z" fails, its error is cleared, "S" matches
    // and *which becomes 1, which selects Basic_uint8_short.
    for (int k = 0; k < 2 && choice.signature[k] != nullptr; ++k) {
        // GetFieldID must not be called with an exception pending, so the first miss is cleared
        // before the second try.
        if (k > 0) env->ExceptionClear();
        jfieldID field = env->GetFieldID(javaClass, name, choice.signature[k]);
        if (field != nullptr) {
            *which = k;
            return field;
        }
    }
    // *which is left as it was, so callers must look at the field before they use it.
    return nullptr;
}

// The characters of a Java string as a std::string ("" for null).
std::string chars(JNIEnv *env, jstring text) {
    // The result is a copy, so the Java string's characters can be released at once and the caller
    // may delete its reference.
    if (text == nullptr) return std::string();
    const char *c = env->GetStringUTFChars(text, nullptr);
    // Here the characters could not be fetched: the string comes back empty and an
    // OutOfMemoryError is pending.
    if (c == nullptr) return std::string();
    std::string result(c);
    env->ReleaseStringUTFChars(text, c);
    return result;
}

// Building goes on after a member was given up with its exception pending,
// but no JNI call may be made while one is: each builder takes an exception
// already pending aside, works, and leaves the first exception of the
// build pending again (its own, if any, dropped).
class KeepFirstException {
public:
    // ExceptionOccurred returns a local reference, which keeps the exception object alive after it
    // has been cleared; the destructor gives it back.
    explicit KeepFirstException(JNIEnv *env) : env_(env), kept_(env->ExceptionOccurred()) {
        if (kept_ != nullptr) env_->ExceptionClear();
    }
    ~KeepFirstException() {
        // With nothing set aside, whatever the scope raised stays pending and becomes the first
        // exception of the build.
        if (kept_ == nullptr) return;
        // Throw must not be called with an exception pending, so one raised inside the scope is
        // cleared first.
        env_->ExceptionClear();
        env_->Throw(kept_);
        env_->DeleteLocalRef(kept_);
    }
    // A copy would throw the kept exception twice and delete its local reference twice.
    KeepFirstException(const KeepFirstException &) = delete;
    KeepFirstException &operator=(const KeepFirstException &) = delete;

private:
    JNIEnv *env_;
    jthrowable kept_;
};

// Method IDs belong to the class and not to a thread or a JNIEnv, so all builders can share them.
// Two threads may both find null and look the same method up; no lock is taken for that.
std::atomic<jmethodID> gFieldSignature{nullptr};
std::atomic<jmethodID> gInterfaceSignature{nullptr};
std::atomic<jmethodID> gTypeNforFieldType{nullptr};

}  // namespace

// Bidirectional relationships get 1 to 4, unidirectional ones 5 (to one) or 6 (to many), and
// inline mode 2 adds 6, so results lie between 1 and 12. Bidirectional, to many, other end to one
// gives 1 + 1 + 0 = 2, or 8 with inline mode 2. For a unidirectional one otherToMany has no
// influence.
unsigned char fvjRelationshipKind(bool bidirectional, bool toMany, bool otherToMany,
                                  unsigned inlineMode) {
    unsigned kind;
    if (bidirectional) kind = 1 + (toMany ? 1 : 0) + (otherToMany ? 2 : 0);
    else kind = toMany ? 6 : 5;
    return (unsigned char)(inlineMode == 2 ? kind + 6 : kind);
}

fvjMemberMapBuilder::~fvjMemberMapBuilder() {
    delete memberMaps;
    while (relationshipMaps != nullptr) {
        // The link has to be read before the map that holds it is deleted.
        RelationshipMap *next = relationshipMaps->next;
        delete relationshipMaps;
        relationshipMaps = next;
    }
    // The name comes from malloc in setClassName and so goes back through free; free accepts null
    // when no name was set.
    free(className);
}

// The copy is made before the old name is freed, so the argument may even be className itself. A
// null argument or a failed allocation leaves the old name in place.
void fvjMemberMapBuilder::setClassName(const char *name) {
    if (name == nullptr) return;
    const size_t n = strlen(name) + 1;
    char *copy = static_cast<char *>(malloc(n));
    if (copy == nullptr) return;
    memcpy(copy, name, n);
    free(className);
    className = copy;
}

// Takes over the map and puts it at the head of the list, so members added as A, B, C are found as
// C, B, A. It returns 1, and the builders pass that on as success.
int fvjMemberMapBuilder::push(MemberMap *map, ftiClassRef *classHandle, ftiMember *member,
                              jfieldID field) {
    map->setMemberInfo(classHandle, member, field);
    map->next = memberMaps;
    memberMaps = map;
    return 1;
}

/* ---- The schema manager ---------------------------------------------------------------------- */

jclass fvjMemberMapBuilder::schemaManager(JNIEnv *env) {
    if (schemaManager_ != nullptr) return schemaManager_;
    jclass local = env->FindClass("com/ferv/pm/sm/SchemaManager");
    if (local == nullptr) return nullptr;
    // The local reference would end when the native returns to Java, so a global one is kept for
    // later calls. If it cannot be made, null is stored and the next call tries again.
    schemaManager_ = static_cast<jclass>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
    return schemaManager_;
}

// The destructor does not do this, as it has no JNIEnv to do it with. Afterwards schemaManager
// looks the class up afresh.
void fvjMemberMapBuilder::releaseSchemaManager(JNIEnv *env) {
    if (schemaManager_ == nullptr) return;
    env->DeleteGlobalRef(schemaManager_);
    schemaManager_ = nullptr;
}

// Calls a static method that takes the class name and the member name as strings. The result is a
// local reference the caller must delete. Null stands both for an answer of null and for a
// failure, so callers have to check for an exception to tell them apart.
jstring fvjMemberMapBuilder::askSchemaManager(JNIEnv *env, const char *method,
                                              std::atomic<jmethodID> &cached,
                                              const char *memberName) {
    jclass manager = schemaManager(env);
    if (manager == nullptr) return nullptr;
    jmethodID id = cached.load(std::memory_order_acquire);
    // The class is asked for the ID once per process and method. A failed look-up is not stored
    // and leaves a NoSuchMethodError pending.
    if (id == nullptr) {
        id = env->GetStaticMethodID(manager, method,
                                    "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;");
        if (id == nullptr) return nullptr;
        cached.store(id, std::memory_order_release);
    }
    std::string dotted(className == nullptr ? "" : className);
    // Source and destination may be the same buffer, because each character is written to the very
    // place it was read from and the length does not change.
    makeJavaPQClassName(&dotted[0], dotted.c_str());
    jstring javaClassName = javaString(env, dotted.c_str());
    jstring member = javaString(env, memberName);
    jstring answer = nullptr;
    if (javaClassName != nullptr && member != nullptr)
        answer = static_cast<jstring>(
            env->CallStaticObjectMethod(manager, id, javaClassName, member));
    // A Java exception is looked at before the next JNI call (it stays pending).
    if (env->ExceptionCheck()) answer = nullptr;
    // DeleteLocalRef is one of the few JNI functions that may be called with an exception pending.
    // Without it the references would pile up over the members of a large schema.
    if (javaClassName != nullptr) env->DeleteLocalRef(javaClassName);
    if (member != nullptr) env->DeleteLocalRef(member);
    return answer;
}

jstring fvjMemberMapBuilder::getFieldSignature(JNIEnv *env, const char *memberName) {
    return askSchemaManager(env, "cpp_getFieldSignature", gFieldSignature, memberName);
}

// For this question null is an ordinary answer and not only a sign of failure; addOidMember treats
// it that way.
jstring fvjMemberMapBuilder::getInterfaceSignatureOrNull(JNIEnv *env, const char *memberName) {
    return askSchemaManager(env, "cpp_getInterfaceSignatureOrNull", gInterfaceSignature,
                            memberName);
}

// Works in two steps: the schema manager turns the persistent name into a qualified Java name, and
// NonSessionConnection.findClass turns that into the class. The result is a local reference for
// the caller, or null as soon as one step fails.
jclass fvjMemberMapBuilder::getJNIPQClassNameFromSchemaName(JNIEnv *env,
                                                            const char *persistentName) {
    const KeepFirstException keep(env);
    jclass manager = schemaManager(env);
    if (manager == nullptr) return nullptr;
    jmethodID qualified = env->GetStaticMethodID(manager, "qualifiedNameFor",
                                                 "(Ljava/lang/String;)Ljava/lang/String;");
    if (qualified == nullptr) return nullptr;
    jstring name = javaString(env, persistentName);
    if (name == nullptr) return nullptr;
    jstring javaName = static_cast<jstring>(env->CallStaticObjectMethod(manager, qualified, name));
    // After an exception the returned value must not be used, so it is replaced by null and the
    // check below handles both cases.
    if (env->ExceptionCheck()) javaName = nullptr;
    env->DeleteLocalRef(name);
    if (javaName == nullptr) return nullptr;
    jclass found = nullptr;
    jclass connection = env->FindClass("com/ferv/pm/NonSessionConnection");
    if (connection != nullptr) {
        jmethodID find = env->GetStaticMethodID(connection, "findClass",
                                                "(Ljava/lang/String;)Ljava/lang/Class;");
        if (find != nullptr)
            found = static_cast<jclass>(env->CallStaticObjectMethod(connection, find, javaName));
        // This covers a missing findClass method as well as an exception thrown by it.
        if (env->ExceptionCheck()) found = nullptr;
        env->DeleteLocalRef(connection);
    }
    env->DeleteLocalRef(javaName);
    return found;
}

/* ---- Helpers --------------------------------------------------------------------------------- */

void fvjMemberMapBuilder::makeJavaPQClassName(char *destination, const char *source) {
    // Slashes and underscores both become dots: "com/ferv/My_Type" gives "com.ferv.My.Type". The
    // destination needs room for the whole source and its terminator.
    size_t i = 0;
    for (; source[i] != '\0'; ++i)
        destination[i] = source[i] == '/' || source[i] == '_' ? '.' : source[i];
    destination[i] = '\0';
}

// Strips a descriptor down to its element name and returns the number of dimensions:
// "[[Lcom/ferv/My_Type;" with '.' gives "com.ferv.My.Type" and 2, while "[I" gives "I" and 1. The
// output is never longer than the input, so a buffer of its length plus one is enough.
int fvjMemberMapBuilder::classNameFromSig(char *destination, const char *signature,
                                          char separator) {
    int depth = 0;
    size_t out = 0;
    for (size_t i = 0; signature[i] != '\0'; ++i) {
        const char c = signature[i];
        if (c == '[') {
            ++depth;
            continue;
        }
        if (c == ';') continue;
        // Only an L at the start or right after a bracket is the descriptor's marker; the one in
        // "com/List" follows a slash and is kept. A bare class name that begins with L would lose
        // that letter.
        if (c == 'L' && (i == 0 || signature[i - 1] == '[')) continue;
        destination[out++] = c == '.' || c == '_' || c == '/' ? separator : c;
    }
    destination[out] = '\0';
    return depth;
}

// The count stops at the first other character or the terminator, so an empty string gives 0 and
// "[[I" gives 2. The result is also the index at which the element type starts.
int fvjMemberMapBuilder::arrayDepth(const char *signature) {
    int depth = 0;
    while (signature[depth] == '[') ++depth;
    return depth;
}

// Relies on the class numbers from fpiTypeJDate to 9112 being used for nothing else. The two last
// ones are included although they have no map, so that addPrimitiveWrapperMember can deal with
// them.
bool fvjMemberMapBuilder::isPrimitiveWrapperType(unsigned classNumber) {
    return classNumber >= fpiTypeJDate && classNumber <= 9112;
}

// A range test as well; a number within it that has no row in kPrimitiveArray is turned down later
// by addPrimitiveVArrayMember.
bool fvjMemberMapBuilder::isArrayWrapperType(unsigned classNumber) {
    return classNumber >= fpiTypeJArrayOfInt64 && classNumber <= fpiTypeJArrayOfDouble;
}

/* ---- The builders ---------------------------------------------------------------------------- */

int fvjMemberMapBuilder::addFromTable(JNIEnv *env, jclass javaClass, ftiClassRef *classHandle,
                                      ftiMember *member, const void *tableStart, size_t count,
                                      unsigned key) {
    // The table arrives as a void pointer because Choice is local to this unit. It must point to
    // an array of Choice with count rows, since nothing here can check that.
    const Choice *choice = findChoice(static_cast<const Choice *>(tableStart), count, key);
    // A type without a row returns 0 and raises no exception of its own.
    if (choice == nullptr) return 0;
    int which = 0;
    jfieldID field = lookUpField(env, javaClass, member->memberName(), *choice, &which);
    if (field == nullptr) return checkJavaError(env) ? 1 : 0;
    // The map is created only now that the field is known, so the returns above have nothing to
    // free.
    return push(choice->map[which](), classHandle, member, field);
}

int fvjMemberMapBuilder::addBasicMember(JNIEnv *env, jclass javaClass, ftiClassRef *classHandle,
                                        ftiMember *member) {
    const KeepFirstException keep(env);
    // The kind is tested before the cast, because static_cast does not check that the member
    // really is of the derived type.
    if (member->memberType() != ftiMemberBASIC) return 0;
    const unsigned type = unsigned(static_cast<ftiBasicDesc *>(member)->baseType());
    return addFromTable(env, javaClass, classHandle, member, kBasic,
                        sizeof kBasic / sizeof kBasic[0], type);
}

int fvjMemberMapBuilder::addVArrayBasicMember(JNIEnv *env, jclass javaClass,
                                              ftiClassRef *classHandle, ftiMember *member) {
    const KeepFirstException keep(env);
    if (member->memberType() != ftiMemberVARRAY_BASIC) return 0;
    const unsigned type = unsigned(static_cast<ftiVArrayBasicDesc *>(member)->elementType());
    return addFromTable(env, javaClass, classHandle, member, kVArrayBasic,
                        sizeof kVArrayBasic / sizeof kVArrayBasic[0], type);
}

int fvjMemberMapBuilder::addEmbeddedMember(JNIEnv *env, jclass javaClass, ftiClassRef *classHandle,
                                           ftiMember *member, unsigned embeddedClassNumber) {
    const KeepFirstException keep(env);
    // The member's kind is not tested here, so the caller must pass only embedded members,
    // together with the number of their class.
    return addFromTable(env, javaClass, classHandle, member, kEmbedded,
                        sizeof kEmbedded / sizeof kEmbedded[0], embeddedClassNumber);
}

int fvjMemberMapBuilder::addPrimitiveWrapperMember(JNIEnv *env, jclass javaClass,
                                                   ftiClassRef *classHandle, ftiMember *member,
                                                   unsigned referencedClass) {
    // These two count as handled although no map is added. Without this line they would find no
    // row in the table and return 0.
    if (referencedClass == 9111 || referencedClass == 9112) return 1;
    // There is no KeepFirstException here; the one in addOidMember is still in force during this
    // call.
    return addFromTable(env, javaClass, classHandle, member, kPrimitiveWrapper,
                        sizeof kPrimitiveWrapper / sizeof kPrimitiveWrapper[0], referencedClass);
}

int fvjMemberMapBuilder::addOidMember(JNIEnv *env, jclass javaClass, ftiClassRef *classHandle,
                                      ftiMember *member) {
    const KeepFirstException keep(env);
    if (member->memberType() != ftiMemberOID) return 0;
    ftiOidDesc *oid = static_cast<ftiOidDesc *>(member);
    const unsigned n = oid->referencedClass();
    // The order decides the map: wrapper classes and primitive arrays are settled by class number
    // alone, and only what remains needs the Java field's declared type from the schema manager.
    if (isPrimitiveWrapperType(n))
        return addPrimitiveWrapperMember(env, javaClass, classHandle, member, n);
    if (isArrayWrapperType(n))
        return addPrimitiveVArrayMember(env, javaClass, classHandle, member, n);
    const char *name = member->memberName();
    jstring answer = getFieldSignature(env, name);
    if (answer == nullptr) return checkJavaError(env) ? 1 : 0;
    const std::string type = chars(env, answer);
    env->DeleteLocalRef(answer);
    // The class number is not enough here: the Java field must be an array too. Otherwise the
    // member goes on as a plain reference below.
    if (n == fpiTypeJArrayOfObject && !type.empty() && type[0] == '[')
        return addArrayOfObjectMember(env, javaClass, classHandle, member, n, type.c_str());
    // For a plain reference the answer is used as a bare class name, so "com/ferv/Part" becomes
    // "Lcom/ferv/Part;". An array answer is already a full descriptor and is used unchanged.
    const std::string signature = "L" + type + ";";
    jfieldID field = env->GetFieldID(javaClass, name, signature.c_str());
    if (field == nullptr) return checkJavaError(env) ? 1 : 0;
    // The stored form of the identifier, short or full, selects the map; the Java field looks the
    // same in both cases.
    OidMemberMap *map = oid->isShortOid() ? static_cast<OidMemberMap *>(new Oid_shortOid_fvObj)
                                          : new Oid_oid_fvObj;
    jstring restriction = getInterfaceSignatureOrNull(env, name);
    if (restriction != nullptr) {
        std::string dotted = chars(env, restriction);
        env->DeleteLocalRef(restriction);
        makeJavaPQClassName(&dotted[0], dotted.c_str());
        map->setInterfaceName(dotted.c_str());
    } else if (!checkJavaError(env)) {
        // The map is not in the list yet, so nobody else would delete it. A null answer for which
        // checkJavaError returns true does not come here: the map is then kept without an
        // interface name.
        delete map;
        return 0;
    }
    map->isReference = true;
    return push(map, classHandle, member, field);
}

int fvjMemberMapBuilder::addPrimitiveVArrayMember(JNIEnv *env, jclass javaClass,
                                                  ftiClassRef *classHandle, ftiMember *member,
                                                  unsigned referencedClass) {
    const ArrayChoice *choice = nullptr;
    // The table has one row per class number, so the loop may run on after a match.
    for (const ArrayChoice &c : kPrimitiveArray)
        if (c.classNumber == referencedClass) choice = &c;
    if (choice == nullptr) return 0;
    const char *name = member->memberName();
    jstring answer = getFieldSignature(env, name);
    if (answer == nullptr) return checkJavaError(env) ? 1 : 0;
    const std::string signature = chars(env, answer);
    env->DeleteLocalRef(answer);
    const int depth = arrayDepth(signature.c_str());
    // A field that is no array at all has no element kind to fit.
    if (depth == 0) return 0;
    jfieldID field = env->GetFieldID(javaClass, name, signature.c_str());
    if (field == nullptr) return checkJavaError(env) ? 1 : 0;
    // Exactly one letter may follow the brackets. "[[I" has depth 2, 'I' at index 2 and length 3,
    // and fits the int32 class; "[Ljava/lang/String;" fails at the letter.
    if (signature[size_t(depth)] != choice->letter || signature.size() != size_t(depth) + 1)
        return 0;
    JArrayMemberMap *map = choice->make();
    // One map class serves arrays of any number of dimensions, so the depth has to be stored with
    // the map.
    map->depth = depth;
    return push(map, classHandle, member, field);
}

int fvjMemberMapBuilder::addArrayOfObjectMember(JNIEnv *env, jclass javaClass,
                                                ftiClassRef *classHandle, ftiMember *member,
                                                unsigned, const char *signature) {
    const char *name = member->memberName();
    jclass manager = schemaManager(env);
    if (manager == nullptr) return 0;
    jmethodID typeNfor = gTypeNforFieldType.load(std::memory_order_acquire);
    // Cached like the two string questions, but asked separately because this method returns a
    // long and askSchemaManager handles only strings.
    if (typeNfor == nullptr) {
        typeNfor = env->GetStaticMethodID(manager, "cpp_typeNforFieldType",
                                          "(Ljava/lang/String;Ljava/lang/String;)J");
        if (typeNfor == nullptr) return 0;
        gTypeNforFieldType.store(typeNfor, std::memory_order_release);
    }
    std::string dotted(className == nullptr ? "" : className);
    makeJavaPQClassName(&dotted[0], dotted.c_str());
    jstring javaClassName = javaString(env, dotted.c_str());
    jstring member_ = javaString(env, name);
    jlong typeN = 0;
    if (javaClassName != nullptr && member_ != nullptr)
        typeN = env->CallStaticLongMethod(manager, typeNfor, javaClassName, member_);
    // The outcome is recorded before the references are deleted; a failed call gives no usable
    // number, so the member is given up with the exception still pending.
    const bool failed = env->ExceptionCheck();
    if (javaClassName != nullptr) env->DeleteLocalRef(javaClassName);
    if (member_ != nullptr) env->DeleteLocalRef(member_);
    if (failed) return 0;
    // The type number is an unsigned 32-bit value carried in a Java long; the mask keeps its low
    // half.
    const unsigned t = unsigned(uint64_t(typeN) & 0xFFFFFFFFu);

    jfieldID field = env->GetFieldID(javaClass, name, signature);
    if (field == nullptr) return checkJavaError(env) ? 1 : 0;
    const int depth = arrayDepth(signature);
    JArrayMemberMap *map;
    switch (t) {
    case fvjTypeUtf8String: map = new Oid_fvjArrayOfObject_String; break;
    case fpiTypeJDate:
        // Both date classes share one type number, so the descriptor behind the brackets decides.
        // In "[[Ljava/sql/Date;" the comparison starts at index 2; whatever is not java.sql.Date
        // gets the java.util.Date map.
        if (strcmp(signature + depth, "Ljava/sql/Date;") == 0)
            map = new Oid_fvjArrayOfObject_sqlDate;
        else map = new Oid_fvjArrayOfObject_utilDate;
        break;
    case fpiTypeJTime: map = new Oid_fvjArrayOfObject_sqlTime; break;
    case fpiTypeJTimestamp: map = new Oid_fvjArrayOfObject_sqlTimestamp; break;
    default: {
        Oid_fvjArrayOfObject_fvObj *objects = new Oid_fvjArrayOfObject_fvObj;
        // Sized for the whole descriptor and its terminator. The name written is shorter, and
        // c_str() below ends at the first null character, so the unused rest does not matter.
        std::string element(strlen(signature) + 1, '\0');
        classNameFromSig(&element[0], signature, '.');
        objects->setClassName(element.c_str());
        objects->isReference = true;
        map = objects;
    }
    }
    map->depth = depth;
    return push(map, classHandle, member, field);
}

int fvjMemberMapBuilder::addVArrayOidMember(JNIEnv *env, jclass javaClass, ftiClassRef *classHandle,
                                            ftiMember *member) {
    const KeepFirstException keep(env);
    if (member->memberType() != ftiMemberVARRAY_OID) return 0;
    const char *name = member->memberName();
    jstring answer = getFieldSignature(env, name);
    if (answer == nullptr) return checkJavaError(env) ? 1 : 0;
    const std::string signature = chars(env, answer);
    env->DeleteLocalRef(answer);
    // Here the answer is already the full array descriptor, so it goes to GetFieldID without an
    // added L and semicolon.
    jfieldID field = env->GetFieldID(javaClass, name, signature.c_str());
    if (field == nullptr) return checkJavaError(env) ? 1 : 0;
    VArrayOidMemberMap *map = static_cast<ftiVArrayOidDesc *>(member)->isShortOid()
                                  ? static_cast<VArrayOidMemberMap *>(new VArrayOid_shortOid_fvObj)
                                  : new VArrayOid_oid_fvObj;
    // From "[Lcom/ferv/Part;" the map receives "com.ferv.Part". The returned depth is not used.
    std::string element(signature.size() + 1, '\0');
    classNameFromSig(&element[0], signature.c_str(), '.');
    map->setElementClassName(element.c_str());
    return push(map, classHandle, member, field);
}

int fvjMemberMapBuilder::addVArrayStructMember(JNIEnv *env, jclass javaClass,
                                               ftiClassRef *classHandle, ftiMember *member) {
    const KeepFirstException keep(env);
    if (member->memberType() != ftiMemberVARRAY_STRUCT) return 0;
    const char *name = member->memberName();
    jstring answer = getFieldSignature(env, name);
    if (answer == nullptr) return checkJavaError(env) ? 1 : 0;
    const std::string signature = chars(env, answer);
    env->DeleteLocalRef(answer);
    jfieldID field = env->GetFieldID(javaClass, name, signature.c_str());
    if (field == nullptr) return checkJavaError(env) ? 1 : 0;
    VArrayStructMemberMap *map;
    // The element's struct class tells whether full or short identifiers are stored; the Java
    // field has no say in it.
    switch (static_cast<ftiVArrayStructDesc *>(member)->elementClass()) {
    case fvjTypeOidStruct: map = new VArrayStruct_oid_fvObj; break;
    case fvjTypeShortOidStruct: map = new VArrayStruct_shortOid_fvObj; break;
    // Other struct arrays are passed over: the result is 1 but no map is added, and none has been
    // allocated that would need deleting.
    default: return 1;
    }
    std::string element(signature.size() + 1, '\0');
    classNameFromSig(&element[0], signature.c_str(), '.');
    map->setElementClassName(element.c_str());
    return push(map, classHandle, member, field);
}

int fvjMemberMapBuilder::addAssocMember(JNIEnv *env, jclass javaClass, ftiClassRef *classHandle,
                                        ftiMember *member) {
    const KeepFirstException keep(env);
    const ftiMemberType kind = member->memberType();
    if (kind != ftiMemberUNI_ASSOC && kind != ftiMemberBI_ASSOC) return 0;
    const ftiAssocDesc *assoc = static_cast<const ftiAssocDesc *>(member);
    const bool bidirectional = kind == ftiMemberBI_ASSOC;
    // A member without its relationship field, or whose other end's class
    // is missing, is given up like the other builders' members.
    jfieldID field = env->GetFieldID(javaClass, member->memberName(),
                                     assoc->toMany() ? kToManySignature : kToOneSignature);
    // Every check that can fail comes before the map is created, so giving up leaves no
    // half-filled map behind.
    if (field == nullptr) return 0;
    ftiClassRef other;
    // Both conditions are needed, since the description is dereferenced below for the shape number
    // and, for a bidirectional member, the inverse.
    if (other.find(assoc->otherClass()) != 1 || other.description() == nullptr) return 0;

    RelationshipMap *map = new RelationshipMap();
    map->fieldID = field;
    map->assocNumber = assoc->encodedAssocNum();
    map->bidirectional = bidirectional ? 1 : 0;
    map->toMany = assoc->toMany();
    map->otherToMany = bidirectional ? static_cast<const ftiBiAssocDesc *>(assoc)->otherToMany()
                                     : 0;
    map->inlineMode = assoc->inlineMode();
    map->kind = fvjRelationshipKind(bidirectional, map->toMany != 0, map->otherToMany != 0,
                                    map->inlineMode);
    // Only numbers are copied from the other class, so the map does not depend on this local
    // reference after the method ends.
    map->otherClass = other->shapeNumber();
    // Zero stays in place for a unidirectional member, and also when the member at the other end
    // is not a bidirectional association.
    map->inverseAssocNumber = 0;
    if (bidirectional) {
        ftiMember &inverse = other->member(
            unsigned(static_cast<const ftiBiAssocDesc *>(assoc)->otherMember()));
        // The inverse is found by its position in the other class, so its kind is tested before it
        // is cast to an association.
        if (inverse.memberType() == ftiMemberBI_ASSOC)
            map->inverseAssocNumber = static_cast<ftiAssocDesc &>(inverse).encodedAssocNum();
    }
    // Starts out empty and is filled only for inline modes 2 and 3. The relationship kind, in
    // contrast, is raised for mode 2 alone.
    map->memberDesc = ftiMemberDesc{nullptr, 0};
    if (map->inlineMode == 2 || map->inlineMode == 3)
        map->memberDesc = classHandle->memberDesc(member->memberID());
    // Relationships have a list of their own, apart from memberMaps, also built from the head; the
    // destructor walks it and deletes each entry.
    map->next = relationshipMaps;
    relationshipMaps = map;
    return 1;
}
