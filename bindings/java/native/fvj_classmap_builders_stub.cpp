// Placeholder builders until the builders land: every member is given up.
#include <stdlib.h>

#include "fvj_builders.h"

fvjMemberMapBuilder::~fvjMemberMapBuilder() {
    delete memberMaps;
    // The next pointer is read before the delete, since the node is gone afterwards.
    for (RelationshipMap *r = relationshipMaps; r != nullptr;) {
        RelationshipMap *next = r->next;
        delete r;
        r = next;
    }
    // The class name must therefore come from malloc or a function built on it; free accepts null.
    free(className);
}
// Returns 0 without touching the lists; addMembers records that status and goes on with the next
// member.
int fvjMemberMapBuilder::addBasicMember(JNIEnv *, jclass, ftiClassRef *, ftiMember *) { return 0; }
int fvjMemberMapBuilder::addEmbeddedMember(JNIEnv *, jclass, ftiClassRef *, ftiMember *, unsigned) {
    return 0;
}
int fvjMemberMapBuilder::addVArrayBasicMember(JNIEnv *, jclass, ftiClassRef *, ftiMember *) { return 0; }
int fvjMemberMapBuilder::addVArrayStructMember(JNIEnv *, jclass, ftiClassRef *, ftiMember *) { return 0; }
int fvjMemberMapBuilder::addVArrayOidMember(JNIEnv *, jclass, ftiClassRef *, ftiMember *) { return 0; }
int fvjMemberMapBuilder::addAssocMember(JNIEnv *, jclass, ftiClassRef *, ftiMember *) { return 0; }
int fvjMemberMapBuilder::addOidMember(JNIEnv *, jclass, ftiClassRef *, ftiMember *) { return 0; }
// A null class makes addMembers pass over the base class instead of walking it.
jclass fvjMemberMapBuilder::getJNIPQClassNameFromSchemaName(JNIEnv *, const char *) { return nullptr; }
void fvjMemberMapBuilder::releaseSchemaManager(JNIEnv *) {}
