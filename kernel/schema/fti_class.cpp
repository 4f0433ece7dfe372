// ftiClass: the stored fields of a class description, its flags, its class
// number and the generated definitions of the class. The member list and
// the member operations are in fti_classdesc.cpp.
#include <stdio.h>
#include <stdlib.h>

#include "schema/fti_class.h"
#include "schema/fti_number.h"
#include "types/ftm.h"

fpiDefineGeneratedMembers(ftiClass, fvObj)

ftiClass::ftiClass(fvInternalObj internal)
    : fvObj(internal), className_(), objectId_(), memberList_(nullptr), staticData_() {
    reset();
}

// reset() does not touch className_ or objectId_, so the initializer list has to empty them.
ftiClass::ftiClass() : className_(), objectId_(), memberList_(nullptr), staticData_() { reset(); }

// memberList_ is a raw pointer, so the list would not be freed by the destruction of the fields.
ftiClass::~ftiClass() { dropMemberList(); }

// Unlike the setters this does not call update(), so a caller that resets a stored description
// must have opened it for update. The name and objectId_ survive.
void ftiClass::reset() {
    shapeNumber_ = 0;
    versionNumber_ = 0;
    classType_ = ftiClassUNKNOWN;
    isUndefined_ = 1;
    flags_ = 0;
    highestID_ = 0;
    mustBePersistent_ = 0;
    membersReordered_ = 0;
    accessMode_ = ftiAccessREAD;
    membersChanged_ = 1;
    openCount_ = 0;
    physicalMemberCount_ = 0;
    memberCount_ = 0;
    memberList_ = nullptr;
    deleted_ = 0;
    further_ = 0;
    staticData_ = fvId();
}

// Never answers null, so fullName() can hand the result straight to a %s.
const char *ftiClass::className() const {
    const char *text = ftiGetString(className_);
    return text != nullptr ? text : "";
}

int ftiClass::isPersistent() const {
    return classType_ == ftiClassBASIC || classType_ == ftiClassCONTAINER;
}

void ftiClass::setUndefined(unsigned char flag) {
    update();
    isUndefined_ = flag;
}

void ftiClass::markMustBePersistent(unsigned char flag) {
    update();
    mustBePersistent_ = flag;
}

int ftiClass::setNonPersistent() {
    // The test comes before update(), so a refusal does not open the description for update.
    if (classType_ != ftiClassUNKNOWN) return 0;
    update();
    classType_ = ftiClassNON_PERSISTENT;
    return 1;
}

void ftiClass::setFlag(ftiClassFlags flag) {
    update();
    // Flag 2 sets the bit of value 4. Flag 34 reaches the same bit, since only flag mod 32 counts.
    flags_ |= 1u << (flag % 32);
}

void ftiClass::resetFlag(ftiClassFlags flag) {
    update();
    flags_ &= ~(1u << (flag % 32));
}

int ftiClass::testFlag(ftiClassFlags flag) const { return (flags_ >> (flag % 32)) & 1u; }

// Sets the mark only; taking the names out of the schema's scopes is left to
// ftiClassRef::mark_deleted.
int ftiClass::mark_deleted() {
    if (deleted_ != 0) return 0;
    update();
    deleted_ = 1;
    return 1;
}

fpiRef<fvObj> ftiClass::getStaticData() const { return fpiRef<fvObj>(staticData_); }

void ftiClass::setStaticData(const fpiRef<fvObj> &ref) {
    update();
    // Keeps only the identifier; getStaticData() builds a new reference from it on each call.
    staticData_ = ref.id;
}

void ftiClass::setStateWord(uint32_t word) {
    // An unchanged word returns early and so spares the description an update.
    if (further_ == word) return;
    update();
    further_ = word;
}

void ftiClass::setClassName(const char *name) {
    update();
    ftiStoreString(name, className_);
}

void ftiClass::setShapeNumber(unsigned shape) {
    update();
    shapeNumber_ = shape;
}

void ftiClass::setVersionNumber(int version) {
    update();
    versionNumber_ = version;
}

// Overwrites any type, whereas setNonPersistent() changes only ftiClassUNKNOWN.
void ftiClass::setClassType(int type) {
    update();
    classType_ = type;
}

// A change record on either side means several descriptions belong to one class, so the shape
// number no longer serves and the number is read from the scope name.
unsigned ftiClass::classNumber() const {
    if (!exist_toPreviousState() && !exist_toNextState()) return shapeNumber_;
    fpiHandle<ftiSchema> schema;
    toSchema(schema, fvcRead);
    if (!schema.isOpen()) return 0;
    fpiHandle<ftiNumberScope> scope;
    schema->toNumberScope(scope, fvcRead);
    if (!scope.isOpen()) return 0;
    fpiHandle<fvObj> self;
    // The name lookup works on a handle, so the description first opens one to itself.
    fvObj::fvThis(self, fvcRead);
    const char *name = self.getObjName(scope);
    if (name == nullptr) return 0;
    char *end = nullptr;
    const unsigned long number = strtoul(name, &end, 10);
    // The whole name must be a number: "1005" passes, while "" (end stays at name) and "12a" (end
    // stops at the a) give 0.
    if (end == name || *end != '\0') return 0;
    return ftiBuildClassNumber(schema->schemaNumber(), unsigned(number));
}

int ftiClass::isCurrentShape() const { return exist_toNextState() ? 0 : 1; }

const char *ftiClass::fullName() const {
    // Fallback for a thread without session data; being thread-local, it is not overwritten by
    // other threads.
    static thread_local char withoutBlock[ftmFullNameSize];
    ftmSessionData *d = ftmSessionDataGet();
    char *buffer = d != nullptr ? d->fullName : withoutBlock;
    fpiHandle<ftiSchema> schema;
    toSchema(schema, fvcRead);
    const char *schemaName = schema.isOpen() ? schema->schemaName() : nullptr;
    // Schema geo, class Road and version 3 give "geo/Road%3"; without an open schema it is
    // "/Road%3". Text beyond ftmFullNameSize is cut off.
    snprintf(buffer, ftmFullNameSize, "%s/%s%%%d", schemaName != nullptr ? schemaName : "",
             className(), versionNumber_);
    return buffer;
}

// Each definition must match its declaration in ftiClass in kind and target. The to-many ends with
// a to-one inverse lead to member objects, the plain ones to other classes.
fpiDefineToManyEnd(ftiClass, toReferencedClasses, ftiClass)
fpiDefineToManyEnd(ftiClass, toReferencedIn, ftiClass)
fpiDefineToManyEndInverseToOne(ftiClass, undefinedUniAssocs, ftiUniAssocPersist)
fpiDefineToManyEnd(ftiClass, toSuperClasses, ftiClass)
fpiDefineToManyEnd(ftiClass, toSubClasses, ftiClass)
fpiDefineToManyEnd(ftiClass, toEmbeddedClasses, ftiClass)
fpiDefineToManyEnd(ftiClass, toEmbeddingClasses, ftiClass)
fpiDefineToManyEndInverseToOne(ftiClass, toEmbeddingMembers, ftiEmbeddedPersist)
fpiDefineToManyEndInverseToOne(ftiClass, toMembers, ftiMemberPersist)
fpiDefineToOneEnd(ftiClass, toNextState, ftiClassChangeInfo)
fpiDefineToOneEnd(ftiClass, toPreviousState, ftiClassChangeInfo)
fpiDefineToOneEnd(ftiClass, toSchema, ftiSchema)
