/*
 * fvj_builders: choosing and making the member map of each member of a
 * persistent class while a class map is built.
 *
 * Every member of the persistent class goes to one builder, by its kind
 * (1 basic, 2 embedded, 3/4/5 variable-size arrays of basic values,
 * structs and references, 6/7 associations, 8 object references). The
 * builder reads the member's descriptor from the schema, finds the Java
 * field that stands for the member (GetFieldID with the signatures its
 * table allows, in order), makes the map the persistent type and the Java
 * type select and puts it at the head of memberMaps; association members
 * get a RelationshipMap at the head of relationshipMaps instead. What the
 * schema cannot tell (a field's Java type, an array's element type, a Java
 * class's name) the Java schema manager (com.ferv.pm.sm.SchemaManager)
 * answers through its static methods.
 *
 * Results: 1 for a member handled (mapped, or skipped where the member's
 * shape has no map by design: references to 9111 and 9112, arrays of
 * structs of other element classes); 0 for a member given up: no Java
 * field of a listed signature (the NoSuchFieldError of the last look-up
 * stays pending), an unmapped base type or embedded class, a primitive
 * array field whose element kind does not fit (nothing pending), an
 * association whose field or other-end class is missing. A null answer of
 * the schema manager gives 1 when nothing is pending, else 0. Building
 * goes on with the next member whatever a builder answers: a builder
 * entered with an exception pending sets it aside while it works (no JNI
 * call is made with one pending) and leaves it pending again, so the first
 * exception of a build is the one Java sees.
 *
 * The class map (fvjClassMap) is a builder: it owns both lists (deleted
 * with it) and the Java class name in JNI form. Each build holds its own
 * global reference to the schema manager's class, taken at first use and
 * dropped by releaseSchemaManager at the end of the build, so builds in
 * two threads never release each other's. The schema manager's method
 * identifiers are cached for the life of the process.
 */
#ifndef FV_BINDINGS_JAVA_FVJ_BUILDERS_H
#define FV_BINDINGS_JAVA_FVJ_BUILDERS_H

#include <jni.h>
#include <stddef.h>

#include <atomic>

#include "fvj_membermap.h"
#include "schema/fti_class.h"
#include "schema/fti_member.h"

/* One association member of the class, handed to Java by address. */
struct RelationshipMap {
    /* The Java field of type com/ferv/db/app/ToOneRelationship or
     * ToManyRelationship. */
    jfieldID fieldID;
    /* The member's encoded association number. */
    unsigned assocNumber;
    unsigned char bidirectional;
    unsigned char toMany;
    /* The other end is to-many (bidirectional only, else 0). */
    unsigned char otherToMany;
    unsigned char inlineMode;
    /* The relationship kind 1 to 12 (fvjRelationshipKind). */
    unsigned char kind;
    /* The shape number of the current description of the other end's
     * class. */
    unsigned otherClass;
    /* The inverse member's encoded association number (bidirectional
     * only, else 0). */
    unsigned inverseAssocNumber;
    RelationshipMap *next;
    /* Where the member lies in the object: inline modes 2 and 3 only,
     * else a null record. */
    ftiMemberDesc memberDesc;
};

/* The relationship kind from direction, the two ends' cardinalities and
 * the inline mode: 1-4 bidirectional (to-one/to-one, to-many/to-one,
 * to-one/to-many, to-many/to-many), 5-6 unidirectional (to-one,
 * to-many); 6 more for inline mode 2. */
unsigned char fvjRelationshipKind(bool bidirectional, bool toMany, bool otherToMany,
                                  unsigned inlineMode);

class fvjMemberMapBuilder {
public:
    fvjMemberMapBuilder()
        : memberMaps(nullptr), relationshipMaps(nullptr), className(nullptr),
          schemaManager_(nullptr) {}
    /* Deletes both lists and the name (the schema manager's reference must
     * have been released by then). */
    ~fvjMemberMapBuilder();
    fvjMemberMapBuilder(const fvjMemberMapBuilder &) = delete;
    fvjMemberMapBuilder &operator=(const fvjMemberMapBuilder &) = delete;

    /* The builders: env and the Java class being mapped, the persistent
     * class's handle and the member's descriptor. */
    int addBasicMember(JNIEnv *env, jclass javaClass, ftiClassRef *classHandle, ftiMember *member);
    int addEmbeddedMember(JNIEnv *env, jclass javaClass, ftiClassRef *classHandle,
                          ftiMember *member, unsigned embeddedClassNumber);
    int addVArrayBasicMember(JNIEnv *env, jclass javaClass, ftiClassRef *classHandle,
                             ftiMember *member);
    int addVArrayStructMember(JNIEnv *env, jclass javaClass, ftiClassRef *classHandle,
                              ftiMember *member);
    int addVArrayOidMember(JNIEnv *env, jclass javaClass, ftiClassRef *classHandle,
                           ftiMember *member);
    int addAssocMember(JNIEnv *env, jclass javaClass, ftiClassRef *classHandle, ftiMember *member);
    int addOidMember(JNIEnv *env, jclass javaClass, ftiClassRef *classHandle, ftiMember *member);
    /* From addOidMember: references to 9108 to 9112. */
    int addPrimitiveWrapperMember(JNIEnv *env, jclass javaClass, ftiClassRef *classHandle,
                                  ftiMember *member, unsigned referencedClass);
    /* From addOidMember: references to 9114 to 9121. */
    int addPrimitiveVArrayMember(JNIEnv *env, jclass javaClass, ftiClassRef *classHandle,
                                 ftiMember *member, unsigned referencedClass);
    /* From addOidMember: a reference to 9113 whose field is an array of
     * the field signature. */
    int addArrayOfObjectMember(JNIEnv *env, jclass javaClass, ftiClassRef *classHandle,
                               ftiMember *member, unsigned referencedClass, const char *signature);

    /* The schema manager's answers for the field memberName of className
     * (dotted): the field's type (a class name with "/", or an array's JNI
     * signature) and the class the referenced objects must be instances
     * of; new local references, null for none. */
    jstring getFieldSignature(JNIEnv *env, const char *memberName);
    jstring getInterfaceSignatureOrNull(JNIEnv *env, const char *memberName);
    /* The Java class the schema manager names for a persistent class name
     * (a local reference), null when none is found (nothing printed). */
    jclass getJNIPQClassNameFromSchemaName(JNIEnv *env, const char *persistentName);
    /* Drops this build's reference to the schema manager's class. */
    void releaseSchemaManager(JNIEnv *env);

    /* Copies source with every "/" and "_" turned into "."; destination may
     * be source. */
    static void makeJavaPQClassName(char *destination, const char *source);
    /* The element class name of a signature into destination: "[" and ";"
     * dropped, an "L" dropped when first or after "[", ".", "_" and "/"
     * replaced by separator. The number of "[" (the depth). */
    static int classNameFromSig(char *destination, const char *signature, char separator);
    /* The number of leading "[". */
    static int arrayDepth(const char *signature);
    /* 9108 to 9112; 9114 to 9121. */
    static bool isPrimitiveWrapperType(unsigned classNumber);
    static bool isArrayWrapperType(unsigned classNumber);

    /* Head of the member maps; each builder puts its map first. */
    MemberMap *memberMaps;
    /* Head of the relationship maps, built the same way. */
    RelationshipMap *relationshipMaps;
    /* The Java class name in JNI form (owned: malloc'ed, freed with
     * free()). */
    char *className;
    /* Stores a malloc'ed copy of the name (null leaves it unchanged). */
    void setClassName(const char *name);

private:
    /* A member chosen by key from a selection table (its rows, how many):
     * the field of the first signature that fits and that signature's map.
     * 0, nothing pending, for a key not in the table. */
    int addFromTable(JNIEnv *env, jclass javaClass, ftiClassRef *classHandle, ftiMember *member,
                     const void *table, size_t count, unsigned key);
    /* Puts the map at the head of memberMaps after setMemberInfo. 1. */
    int push(MemberMap *map, ftiClassRef *classHandle, ftiMember *member, jfieldID field);
    /* The schema manager's class (this build's global reference), null
     * with the look-up's exception pending. */
    jclass schemaManager(JNIEnv *env);
    /* A static String (String, String) method of the schema manager for
     * (dotted className, memberName). */
    jstring askSchemaManager(JNIEnv *env, const char *method, std::atomic<jmethodID> &cached,
                             const char *memberName);

    jclass schemaManager_;
};

#endif
