// Placeholder builders until the builders land: every member is given up.
#include "fvj_classmap.h"

int fvjClassMap::addBasicMember(JNIEnv *, jclass, ftiClassRef &, unsigned) { return 0; }
int fvjClassMap::addEmbeddedMember(JNIEnv *, jclass, ftiClassRef &, unsigned, unsigned) {
    return 0;
}
int fvjClassMap::addVArrayBasicMember(JNIEnv *, jclass, ftiClassRef &, unsigned) { return 0; }
int fvjClassMap::addVArrayStructMember(JNIEnv *, jclass, ftiClassRef &, unsigned) { return 0; }
int fvjClassMap::addVArrayOidMember(JNIEnv *, jclass, ftiClassRef &, unsigned) { return 0; }
int fvjClassMap::addAssocMember(JNIEnv *, jclass, ftiClassRef &, unsigned) { return 0; }
int fvjClassMap::addOidMember(JNIEnv *, jclass, ftiClassRef &, unsigned) { return 0; }
jclass fvjClassMap::getJNIPQClassNameFromSchemaName(JNIEnv *, const char *) { return nullptr; }
