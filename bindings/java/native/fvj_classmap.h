/*
 * fvj_classmap: class maps, which tie one Java class to one persistent
 * class: its type number, the member maps (fvj_membermap.h) that copy the
 * persistent members to and from the Java fields, and the relationship
 * maps that describe its association members to the Java relationship
 * objects (com.ferv.db.app.ToOneRelationship / ToManyRelationship).
 *
 * The Java schema manager asks for a class map once per Java class and
 * keeps its address; every read and write of an object of the class goes
 * through it. Both lists are built at the head, so they run from the last
 * member of the persistent class to the first (base classes' members
 * included, a base class other than fvObj or fvContObj being walked where
 * it stands among the members). After building the lists do not change:
 * the map is shared by every thread and holds no per-read state (whether a
 * read checks references is passed down each read).
 *
 * Reads: the persistent object must have the map's type number
 * (JavaTypeNMismatchException otherwise, nothing copied); a filter of
 * member names (exact, or POSIX basic regular expressions) limits which
 * reference members are read, every other member is always read; a bad
 * expression throws FervRuntimeException with the compiler's text before
 * anything is read. A failing member map ends the pass: the fields after
 * it in list order keep their values.
 */
#ifndef FV_BINDINGS_JAVA_FVJ_CLASSMAP_H
#define FV_BINDINGS_JAVA_FVJ_CLASSMAP_H

#include <jni.h>

#include "fv.h"
#include "schema/fti_class.h"
#include "schema/fti_member.h"
#include "schema/fti_objref.h"
#include "schema/fti_schema.h"

class MemberMap;

/* The relationship kinds: direction, this end, the other end, inline. */
enum fvjRelationshipKind : unsigned char {
    fvjRelBiOneOne = 1,
    fvjRelBiManyOne = 2,
    fvjRelBiOneMany = 3,
    fvjRelBiManyMany = 4,
    fvjRelUniOne = 5,
    fvjRelUniMany = 6,
    fvjRelBiOneOneInline = 7,
    fvjRelBiManyOneInline = 8,
    fvjRelBiOneManyInline = 9,
    fvjRelBiManyManyInline = 10,
    fvjRelUniOneInline = 11,
    fvjRelUniManyInline = 12
};

/* The kind of an association end from its direction, cardinalities and
 * inline mode (2 is the inline mode with its own kinds). */
unsigned char fvjRelationshipKindOf(bool bidirectional, bool toMany, bool otherToMany,
                                    unsigned char inlineMode);

/* One association member of a class. Its address is handed to Java and
 * stays valid until the class map is deleted. */
struct RelationshipMap {
    jfieldID fieldID;          /* the ToOne/ToManyRelationship field */
    unsigned int assocNumber;  /* the encoded association number */
    unsigned char bidirectional;
    unsigned char toMany;
    unsigned char otherToMany; /* 0 for a unidirectional association */
    unsigned char inlineMode;
    unsigned char kind;        /* fvjRelationshipKind */
    unsigned int otherClass;   /* shape number of the other end's class */
    unsigned int inverseAssocNumber; /* 0 for a unidirectional association */
    RelationshipMap *next;
    /* Meaningful only for inline modes 2 and 3: the member's layout record
     * and offset. */
    ftiMemberDesc memberDesc;
};

class fvjClassMap {
public:
    /* With no member maps and no relationship maps: kernel and built-in
     * classes whose Java classes have no mapped members. */
    fvjClassMap(JNIEnv *env, unsigned typeN, jclass javaClass, const char *javaName);
    /* Built from the persistent class of that name in schema "*" (empty
     * lists when it is not found). */
    fvjClassMap(JNIEnv *env, unsigned typeN, jclass javaClass, const char *persistentName,
                const char *javaName);
    ~fvjClassMap();
    fvjClassMap(const fvjClassMap &) = delete;
    fvjClassMap &operator=(const fvjClassMap &) = delete;

    /* Adds the maps of the persistent class's members, base classes
     * first where they stand; the status of the last builder called, 0
     * when the class is not found. */
    int addMembers(JNIEnv *env, jclass javaClass, ftiSchemaRef &schema, const char *persistentName);

    /* Copies the object's members into the Java object (see above). */
    void readBuffer(JNIEnv *env, jobject javaObject, ftiObjectRef &objectRef, jobjectArray filter,
                    unsigned char useRegex, int checkReferences, jobject persistor);
    /* Copies the Java object's fields into the object: 1, the first failing
     * map's status, or 0 when the object cannot be opened. */
    int writeBuffer(JNIEnv *env, jobject javaObject, ftiObjectRef &objectRef, jobject persistor);
    /* A new long[] of the relationship maps' addresses in list order
     * (empty without associations); null with FervRuntimeException when it
     * cannot be made. */
    jlongArray getListOfRelMaps(JNIEnv *env);
    /* Gives every relationship field of the object its relationship object
     * and each relationship object without a manager its manager; fields
     * already managed are left alone. */
    void populateAssocNum(JNIEnv *env, jclass callingClass, jobject javaObject, jclass toManyClass,
                          jclass toOneClass);
    /* Stores null into every relationship field of the object. */
    void nullRelationships(JNIEnv *env, jclass callingClass, jobject javaObject);

    /* ---- The builders: each makes the map of the member at position pos
     * of the class (or gives the member up, a failed field look-up left
     * pending) and puts it at the head of its list; the status. ---- */
    int addBasicMember(JNIEnv *env, jclass javaClass, ftiClassRef &classRef, unsigned pos);
    int addEmbeddedMember(JNIEnv *env, jclass javaClass, ftiClassRef &classRef, unsigned pos,
                          unsigned embeddedClassNumber);
    int addVArrayBasicMember(JNIEnv *env, jclass javaClass, ftiClassRef &classRef, unsigned pos);
    int addVArrayStructMember(JNIEnv *env, jclass javaClass, ftiClassRef &classRef, unsigned pos);
    int addVArrayOidMember(JNIEnv *env, jclass javaClass, ftiClassRef &classRef, unsigned pos);
    int addAssocMember(JNIEnv *env, jclass javaClass, ftiClassRef &classRef, unsigned pos);
    int addOidMember(JNIEnv *env, jclass javaClass, ftiClassRef &classRef, unsigned pos);
    int addPrimitiveWrapperMember(JNIEnv *env, jclass javaClass, ftiClassRef &classRef,
                                  unsigned pos, unsigned referencedClass);
    int addPrimitiveVArrayMember(JNIEnv *env, jclass javaClass, ftiClassRef &classRef,
                                 unsigned pos, unsigned referencedClass);
    int addArrayOfObjectMember(JNIEnv *env, jclass javaClass, ftiClassRef &classRef, unsigned pos,
                               unsigned referencedClass, const char *fieldSignature);

    /* ---- The schema manager's answers about Java fields ---- */
    /* cpp_getFieldSignature(dotted className, member): a new local string,
     * or null. */
    jstring getFieldSignature(JNIEnv *env, const char *memberName);
    jstring getInterfaceSignatureOrNull(JNIEnv *env, const char *memberName);
    /* The Java class qualifiedNameFor names for the persistent class; null
     * when none is found. */
    jclass getJNIPQClassNameFromSchemaName(JNIEnv *env, const char *persistentName);
    /* Copies source with every '/' and '_' turned into '.'; destination may
     * be source. */
    static void makeJavaPQClassName(char *destination, const char *source);
    /* The element class of a signature, '[' and ';' dropped, a leading 'L'
     * dropped, '.', '_' and '/' turned into separator; the array depth. */
    static int classNameFromSig(char *destination, const char *signature, char separator);
    static int arrayDepth(const char *signature);
    static bool isPrimitiveWrapperType(unsigned classNumber);
    static bool isArrayWrapperType(unsigned classNumber);

    /* The process-wide global reference to com.ferv.pm.sm.SchemaManager
     * the builders use during a build; dropped at the end of each build. */
    static jclass schemaManagerClass(JNIEnv *env);
    static void dropSchemaManagerClass(JNIEnv *env);

    unsigned int typeN;
    MemberMap *memberMaps;
    RelationshipMap *relationshipMaps;
    char *className;
};

/* The short-form type numbers: kernel and built-in classes whose Java
 * classes have no mapped members. */
bool fvjIsShortClassMapType(jlong typeN);

#endif
