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

#include "fvj_builders.h"

class fvjClassMap : public fvjMemberMapBuilder {
public:
    /* With no member maps and no relationship maps: kernel and built-in
     * classes whose Java classes have no mapped members. */
    fvjClassMap(JNIEnv *env, unsigned typeN, jclass javaClass, const char *javaName);
    /* Built from the persistent class of that name in schema "*" (empty
     * lists when it is not found). */
    fvjClassMap(JNIEnv *env, unsigned typeN, jclass javaClass, const char *persistentName,
                const char *javaName);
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

    /* The type number of the persistent class; an object read through the
     * map must have it. The lists and the Java class name (JNI form) are
     * the builder's. */
    unsigned int typeN;
};

/* The short-form type numbers: kernel and built-in classes whose Java
 * classes have no mapped members. */
bool fvjIsShortClassMapType(jlong typeN);

#endif
