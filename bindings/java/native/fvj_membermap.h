/*
 * fvj_membermap: member maps, which copy one persistent member of an open
 * object to and from one field of the Java object that stands for it.
 *
 * A class map holds one member map per persistent member that has a
 * matching Java field, in a list (next). readBuffer copies the member into
 * the field, writeBuffer the field into the member. Results: 1 success; 0
 * when a Java exception is pending or a kernel call failed; -12753 when a
 * referenced object cannot be opened while references are checked.
 *
 * Families (a leaf is <kind>_<persistent type>_<Java type>):
 *   BasicMemberMap          Basic_*          a number inside the object
 *   EmbeddedMemberMap       Embedded_*       a string (5005, 5013) or SQL
 *                                            date/time/timestamp (9070-9072,
 *                                            9085-9087) inside the object
 *   OidMemberMap            Oid_oid_fvObj, Oid_shortOid_fvObj
 *   NonPersistentMemberMap  Oid_fvj*_*       a reference to an fvjDate,
 *                                            fvjTime or fvjTimestamp
 *   ArrayMemberMap > VArrayMemberMap > VArrayBasic/Oid/StructMemberMap
 *   ArrayMemberMap > JArrayMemberMap         Java arrays (built elsewhere)
 *
 * Identifiers cross to Java as one jlong in fvId memory order (database in
 * bits 0-15, container 16-31, page 32-47, slot 48-63); a short identifier
 * uses the upper 32 bits.
 *
 * Whether a reference read opens the referenced object first
 * (checkReferences) is an argument of each read, never stored in a map:
 * class maps are shared by every thread reading objects of the class.
 *
 * Maps are built once per Java class and then only read; every cached JNI
 * method identifier is looked up once per process and stored (a failed
 * look-up stores 0 and is tried again).
 *
 * Failures are reported, never stored wrongly: a referenced built-in value
 * (fvjString, fvjDate ...) that cannot be opened reads as a reference that
 * cannot be fetched (the fetch-error report, null) and refuses a write with
 * an exception (0, the reference unchanged); an array or string write whose
 * object cannot be opened for update, or for which the kernel gives no
 * storage, answers 0; a short reference (or an element of an array of
 * them) to an object in another container than the object's is refused
 * with an exception, as is a SQL timestamp whose nanoseconds do not fit
 * the 16-bit fraction, and an array of references whose element class
 * Java cannot find ("Couldn't find element class name: ...").
 */
#ifndef FV_BINDINGS_JAVA_FVJ_MEMBERMAP_H
#define FV_BINDINGS_JAVA_FVJ_MEMBERMAP_H

#include <jni.h>

#include "api/fpi_java.h"
#include "fv.h"
#include "schema/fti_class.h"
#include "schema/fti_member.h"
#include "schema/fti_objref.h"

struct fomVCB;

/* The type numbers of the embedded classes the maps convert. */
enum : unsigned {
    fvjTypeVString = 5005,
    fvjTypeUtf8String = 5013,
    fvjTypeSqlDate = 9070,
    fvjTypeSqlTime = 9071,
    fvjTypeSqlTimestamp = 9072,
    fvjTypeSqlNullDate = 9085,
    fvjTypeSqlNullTime = 9086,
    fvjTypeSqlNullTimestamp = 9087,
    fvjTypeOidStruct = 2071,
    fvjTypeShortOidStruct = 2072
};

/* The status of a reference read whose target cannot be opened. */
enum { fvjRefNotOpenable = -12753 };

/* The largest nanoseconds a SQL timestamp's 16-bit fraction (units of 10
 * microseconds) holds: 65535 * 10000. */
enum { fvjSqlTimestampMaxNanos = 655350000 };

/* The stored forms of the embedded SQL classes: 16-bit numbers in the
 * object's byte order; the null-flag forms begin with the flag (1 null)
 * and a byte of padding. */
struct fvjSqlDate {
    uint16_t year, month, day;
};
struct fvjSqlTime {
    uint16_t hour, minute, second, reserved;
};
struct fvjSqlTimestamp {
    uint16_t year, month, day, hour, minute, second, fraction;
};
struct fvjSqlNullDate {
    uint8_t isNull, pad;
    uint16_t year, month, day;
};
struct fvjSqlNullTime {
    uint8_t isNull, pad;
    uint16_t hour, minute, second, reserved;
};
struct fvjSqlNullTimestamp {
    uint8_t isNull, pad;
    uint16_t year, month, day, hour, minute, second, fraction;
};

/* ---- The root ------------------------------------------------------------------------------ */

class AbstractMap {
public:
    virtual ~AbstractMap() {}
};

class MemberMap : public AbstractMap {
public:
    MemberMap();
    /* Destroys the maps after this one in the list, then the name. */
    ~MemberMap() override;
    MemberMap(const MemberMap &) = delete;
    MemberMap &operator=(const MemberMap &) = delete;

    /* The member into the field; checkReferences nonzero: a reference
     * read opens its target first (-12753 when it cannot). Here: 0. */
    virtual int readBuffer(JNIEnv *env, jobject javaObject, ftiObjectRef &objectRef,
                           jobject persistor, int checkReferences);
    /* The field into the member. Here: 0. */
    virtual int writeBuffer(JNIEnv *env, jobject javaObject, ftiObjectRef &objectRef,
                            jobject persistor);
    /* The indexes of the element whose fetch failed, for the fetch-error
     * report; null here. */
    virtual jintArray getFetchIndexes(JNIEnv *env);

    /* memberName = a copy of the member's name ("<UNKNOWN>" for kind 0),
     * memberDesc = the class handle's memberDesc(member id), fieldID. */
    void setMemberInfo(ftiClassRef *classHandle, ftiMember *member, jfieldID field);
    /* A fresh copy; null leaves the name as it is. */
    void setMemberName(const char *name);

    /* The member's address in the open object (opened for read when the
     * handle holds only an identifier); for a variable-size array its first
     * element, null when it has none. */
    void *getAddr(ftiObjectRef &objectRef);
    /* The member's varray control block (the word at the member's offset);
     * null when the object cannot be opened. */
    fomVCB *getVCB(ftiObjectRef &objectRef);

    /* The class NonSessionConnection.findClass gives for the dotted name;
     * prints "Couldn't find %s\n" when it gives null. */
    static jclass findClass(JNIEnv *env, const char *dottedName);
    /* java.lang.Class.getPrimitiveClass of the name ("int" ...). */
    static jclass getPrimitiveClass(JNIEnv *env, const char *typeName);

    /* ---- The persistor's callbacks ---- */
    /* cpp_internObject(value, the reference's identifier). */
    static jobject internObject(JNIEnv *env, jobject value, jobject persistor, const fvId &id,
                                unsigned typeN);
    /* cpp_provideConnectionIdFor(object), the calling thread's kernel
     * context made current again afterwards. */
    static jlong provideConnectionIdFor(JNIEnv *env, jobject object, jobject persistor);
    /* cpp_provideConnectionIdForObject(value, typeN). */
    static jlong provideConnectionIdForObject(JNIEnv *env, jobject value, jobject persistor,
                                              unsigned typeN);

    /* ---- Reference read ---- */
    /* A null identifier (database, container or page 0): out null, 1.
     * checkReferences and the target cannot be opened: -12753, out as it
     * was. Otherwise out = cpp_provideObj; when null, one
     * cpp_registerFetchError and checkJavaError's answer. */
    int getObjectRef(JNIEnv *env, jobject persistor, const fvId &id, jobject *out,
                     int checkReferences);

    /* ---- The converters of the built-in persistent classes ---- */
    /* A null reference: out null, 1. Otherwise the fvjString's characters
     * (null for none), interned. 0 (exception pending) when the string
     * cannot be opened or made. */
    int getString(JNIEnv *env, fpiRef<fvjString> *ref, jobject persistor, jstring *out);
    /* Null: the null identifier, 1. Otherwise the persistor's identifier
     * for the string, its characters and a NUL written there, 1; 0 with an
     * exception and the reference unchanged when that fails. */
    int putString(JNIEnv *env, fpiRef<fvjString> *ref, jstring value, jobject persistor);
    /* New java.sql.Date / java.util.Date / java.sql.Time / java.sql.Timestamp
     * of the stored value, interned; null for a null reference. A target
     * that cannot be opened: null with an exception pending. */
    jobject getSqlDate(JNIEnv *env, fpiRef<fvjDate> *ref, jobject persistor);
    jobject getUtilDate(JNIEnv *env, fpiRef<fvjDate> *ref, jobject persistor);
    jobject getSqlTime(JNIEnv *env, fpiRef<fvjTime> *ref, jobject persistor);
    jobject getSqlTimestamp(JNIEnv *env, fpiRef<fvjTimestamp> *ref, jobject persistor);
    /* Null: the null identifier, 1. Otherwise getTime (and getNanos) stored
     * in the persistor's object, 1; 0 with an exception and the reference
     * unchanged when that fails. */
    int putDate(JNIEnv *env, fpiRef<fvjDate> *ref, jobject value, jobject persistor);
    int putTime(JNIEnv *env, fpiRef<fvjTime> *ref, jobject value, jobject persistor);
    int putTimestamp(JNIEnv *env, fpiRef<fvjTimestamp> *ref, jobject value, jobject persistor);
    /* A Java string into a variable-size char array of the object: null
     * empties it, "" stores no characters (reads back null); 0 when the
     * owner cannot be opened for update or the kernel gives no storage. */
    static int writeVString(JNIEnv *env, jstring value, fomVCB *vcb);

    /* ---- Cached JDK methods (each looked up once) ---- */
    static jmethodID stringBufferConstructor(JNIEnv *env, jclass cls);
    static jmethodID stringConstructor(JNIEnv *env, jclass cls);
    static jmethodID sqlDateYMDConstructor(JNIEnv *env, jclass cls);
    static jmethodID utilDateYMDConstructor(JNIEnv *env, jclass cls);
    static jmethodID sqlTimeHMSConstructor(JNIEnv *env, jclass cls);
    static jmethodID sqlTimestampYMDHMSNConstructor(JNIEnv *env, jclass cls);
    static jmethodID sqlDateConstructor(JNIEnv *env, jclass cls);
    static jmethodID utilDateConstructor(JNIEnv *env, jclass cls);
    static jmethodID sqlTimeConstructor(JNIEnv *env, jclass cls);
    static jmethodID sqlTimestampConstructor(JNIEnv *env, jclass cls);
    static jmethodID utilDateGetYear(JNIEnv *env);
    static jmethodID utilDateGetMonth(JNIEnv *env);
    static jmethodID utilDateGetDate(JNIEnv *env);
    static jmethodID sqlDateGetYear(JNIEnv *env);
    static jmethodID sqlDateGetMonth(JNIEnv *env);
    static jmethodID sqlDateGetDate(JNIEnv *env);
    static jmethodID timeGetHours(JNIEnv *env);
    static jmethodID timeGetMinutes(JNIEnv *env);
    static jmethodID timeGetSeconds(JNIEnv *env);
    static jmethodID timestampGetYear(JNIEnv *env);
    static jmethodID timestampGetMonth(JNIEnv *env);
    static jmethodID timestampGetDate(JNIEnv *env);
    static jmethodID timestampGetHours(JNIEnv *env);
    static jmethodID timestampGetMinutes(JNIEnv *env);
    static jmethodID timestampGetSeconds(JNIEnv *env);
    static jmethodID timestampGetNanos(JNIEnv *env);
    static jmethodID timestampSetNanos(JNIEnv *env);
    static jmethodID utilDateGetTime(JNIEnv *env);

    jfieldID fieldID;
    ftiMemberDesc memberDesc;
    MemberMap *next;
    char *memberName;
    bool isReference;
};

/* ---- Intermediate classes ------------------------------------------------------------------ */

class BasicMemberMap : public MemberMap {};
class EmbeddedMemberMap : public MemberMap {};
class NonPersistentMemberMap : public MemberMap {};
class ArrayMemberMap : public MemberMap {};

/* A reference to a persistent Java object; isReference set. */
class OidMemberMap : public MemberMap {
public:
    OidMemberMap();
    ~OidMemberMap() override;
    /* A fresh copy (null: none): the class or interface, dotted, that a
     * referenced Java object must be an instance of. */
    void setInterfaceName(const char *name);

    char *interfaceName;
};

class VArrayMemberMap : public ArrayMemberMap {
public:
    /* Sizes the array to the Java array's length and returns the count of
     * elements to copy, *elements their storage. A null Java array empties
     * an array that has storage and creates none: 0. 0 also when the owner
     * cannot be opened for update or the kernel gives no storage. */
    int setVArraySize(JNIEnv *env, jarray javaArray, fomVCB *vcb, unsigned elementSize,
                      void **elements);
};

class VArrayBasicMemberMap : public VArrayMemberMap {};

/* Arrays of references: the Java element class, dotted. */
class VArrayOidMemberMap : public VArrayMemberMap {
public:
    VArrayOidMemberMap();
    ~VArrayOidMemberMap() override;
    void setElementClassName(const char *name);
    char *elementClassName;
};
class VArrayStructMemberMap : public VArrayMemberMap {
public:
    VArrayStructMemberMap();
    ~VArrayStructMemberMap() override;
    void setElementClassName(const char *name);
    char *elementClassName;
};

/* ---- Leaves -------------------------------------------------------------------------------- */

#define FVJ_MEMBER_MAP_LEAF(Leaf, Base) \
    class Leaf : public Base { \
    public: \
        int readBuffer(JNIEnv *env, jobject javaObject, ftiObjectRef &objectRef, \
                       jobject persistor, int checkReferences) override; \
        int writeBuffer(JNIEnv *env, jobject javaObject, ftiObjectRef &objectRef, \
                        jobject persistor) override; \
    }

FVJ_MEMBER_MAP_LEAF(Basic_int8_byte, BasicMemberMap);
FVJ_MEMBER_MAP_LEAF(Basic_uint8_boolean, BasicMemberMap);
FVJ_MEMBER_MAP_LEAF(Basic_uint8_short, BasicMemberMap);
FVJ_MEMBER_MAP_LEAF(Basic_int16_short, BasicMemberMap);
FVJ_MEMBER_MAP_LEAF(Basic_uint16_char, BasicMemberMap);
FVJ_MEMBER_MAP_LEAF(Basic_uint16_int, BasicMemberMap);
FVJ_MEMBER_MAP_LEAF(Basic_int32_int, BasicMemberMap);
FVJ_MEMBER_MAP_LEAF(Basic_uint32_long, BasicMemberMap);
FVJ_MEMBER_MAP_LEAF(Basic_int64_long, BasicMemberMap);
FVJ_MEMBER_MAP_LEAF(Basic_uint64_long, BasicMemberMap);
FVJ_MEMBER_MAP_LEAF(Basic_float32_float, BasicMemberMap);
FVJ_MEMBER_MAP_LEAF(Basic_float64_double, BasicMemberMap);

FVJ_MEMBER_MAP_LEAF(Embedded_VString_String, EmbeddedMemberMap);
FVJ_MEMBER_MAP_LEAF(Embedded_VString_StringBuffer, EmbeddedMemberMap);
FVJ_MEMBER_MAP_LEAF(Embedded_Utf8String_String, EmbeddedMemberMap);
FVJ_MEMBER_MAP_LEAF(Embedded_Utf8String_StringBuffer, EmbeddedMemberMap);
FVJ_MEMBER_MAP_LEAF(Embedded_SqlDate_sqlDate, EmbeddedMemberMap);
FVJ_MEMBER_MAP_LEAF(Embedded_SqlDate_utilDate, EmbeddedMemberMap);
FVJ_MEMBER_MAP_LEAF(Embedded_SqlNullDate_sqlDate, EmbeddedMemberMap);
FVJ_MEMBER_MAP_LEAF(Embedded_SqlNullDate_utilDate, EmbeddedMemberMap);
FVJ_MEMBER_MAP_LEAF(Embedded_SqlTime_sqlTime, EmbeddedMemberMap);
FVJ_MEMBER_MAP_LEAF(Embedded_SqlNullTime_sqlTime, EmbeddedMemberMap);
FVJ_MEMBER_MAP_LEAF(Embedded_SqlTimestamp_sqlTimestamp, EmbeddedMemberMap);
FVJ_MEMBER_MAP_LEAF(Embedded_SqlNullTimestamp_sqlTimestamp, EmbeddedMemberMap);

FVJ_MEMBER_MAP_LEAF(Oid_oid_fvObj, OidMemberMap);
FVJ_MEMBER_MAP_LEAF(Oid_shortOid_fvObj, OidMemberMap);

FVJ_MEMBER_MAP_LEAF(Oid_fvjDate_sqlDate, NonPersistentMemberMap);
FVJ_MEMBER_MAP_LEAF(Oid_fvjDate_utilDate, NonPersistentMemberMap);
FVJ_MEMBER_MAP_LEAF(Oid_fvjTime_sqlTime, NonPersistentMemberMap);
FVJ_MEMBER_MAP_LEAF(Oid_fvjTimestamp_sqlTimestamp, NonPersistentMemberMap);

FVJ_MEMBER_MAP_LEAF(VArrayBasic_int8_byte, VArrayBasicMemberMap);
FVJ_MEMBER_MAP_LEAF(VArrayBasic_uint8_boolean, VArrayBasicMemberMap);
FVJ_MEMBER_MAP_LEAF(VArrayBasic_uint8_short, VArrayBasicMemberMap);
FVJ_MEMBER_MAP_LEAF(VArrayBasic_int16_short, VArrayBasicMemberMap);
FVJ_MEMBER_MAP_LEAF(VArrayBasic_uint16_char, VArrayBasicMemberMap);
FVJ_MEMBER_MAP_LEAF(VArrayBasic_uint16_int, VArrayBasicMemberMap);
FVJ_MEMBER_MAP_LEAF(VArrayBasic_int32_int, VArrayBasicMemberMap);
FVJ_MEMBER_MAP_LEAF(VArrayBasic_uint32_long, VArrayBasicMemberMap);
FVJ_MEMBER_MAP_LEAF(VArrayBasic_int64_long, VArrayBasicMemberMap);
FVJ_MEMBER_MAP_LEAF(VArrayBasic_uint64_long, VArrayBasicMemberMap);
FVJ_MEMBER_MAP_LEAF(VArrayBasic_float32_float, VArrayBasicMemberMap);
FVJ_MEMBER_MAP_LEAF(VArrayBasic_float64_double, VArrayBasicMemberMap);

FVJ_MEMBER_MAP_LEAF(VArrayOid_oid_fvObj, VArrayOidMemberMap);
FVJ_MEMBER_MAP_LEAF(VArrayOid_shortOid_fvObj, VArrayOidMemberMap);
FVJ_MEMBER_MAP_LEAF(VArrayStruct_oid_fvObj, VArrayStructMemberMap);
FVJ_MEMBER_MAP_LEAF(VArrayStruct_shortOid_fvObj, VArrayStructMemberMap);

#undef FVJ_MEMBER_MAP_LEAF

#endif
