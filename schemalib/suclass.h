/*
 * suclass: the transient records of the schema dump and upgrade: one
 * suClass per stored class version with one member record per member (a
 * class per member kind), an suSchema per schema and an suChangeBase for
 * the base-class change of an embedded member.
 *
 * A record is made either from the stored schema (the constructors from
 * kernel handles and descriptors, suNewMem by position), to be written to
 * a dump with dump(), or empty and filled from the dump text by load().
 * The text of every record is fixed word by word; the writers emit it and
 * the readers take it back through the bounded word reader of sutil.h, so
 * a record loaded from a record's dump carries the same values in every
 * field that the text holds.
 *
 * Ownership: a record owns its texts (heap copies, delete[]) and a class
 * record owns its member records; a member record owns its base-class
 * change. The number lists (embeddedShapes, a change's path, a schema's
 * protected classes) hold the numbers themselves as items, so they need
 * no freeing. Pointers to the class (toClass), the schema (schema,
 * schemaRef) and a change's member are not owned.
 *
 * Failures: readers signal through suError (sutil.h) and return 0 at once;
 * the record keeps what was read and the stream stands after the last word
 * read. Writers report nothing. No operation ends the process.
 */
#ifndef FV_SCHEMALIB_SUCLASS_H
#define FV_SCHEMALIB_SUCLASS_H

#include <stdint.h>
#include <stdio.h>

#include <iosfwd>

#include "schema/fti_class.h"
#include "schema/fti_member.h"
#include "schema/fti_schema.h"
#include "sutil.h"

class suClass;
class suSchema;
class suChangeBase;

/* The names that stand in name fields when a referenced class or member
 * cannot be found, or when any class is allowed. */
extern const char UNKNOWN_CLASS_string[];       /* "UNKNOWN_CLASS" */
extern const char ANY_CLASS_string[];           /* "ANY_CLASS" */
extern const char UNKNOWN_MEMBER_NAME_string[]; /* "UNKNOWN_MEMBER_NAME" */

/* ---- Member records ----------------------------------------------------------------------- */

class suMember {
public:
    /* All zero, texts and pointers null. */
    suMember();
    /* Kind, visibility, id, position and internal flag from the descriptor;
     * the name a copy of the descriptor's ("<UNKNOWN>" for kind 0). */
    explicit suMember(ftiMember &descriptor);
    suMember(const suMember &) = delete;
    suMember &operator=(const suMember &) = delete;

    const char *memberName() const { return memberName_; }
    ftiMemberType memberType() const { return memberType_; }
    ftiVisibility visibility() const { return visibility_; }
    unsigned int memberID() const { return memberID_; }
    int position() const { return position_; }
    unsigned char isInternal() const { return isInternal_; }
    unsigned char hasBeenChecked() const { return hasBeenChecked_; }
    suClass *toClass() const { return toClass_; }
    int set_memberType(ftiMemberType kind) {
        memberType_ = kind;
        return 1;
    }
    int set_hasBeenChecked(unsigned char checked) {
        hasBeenChecked_ = checked;
        return 1;
    }
    int set_toClass(suClass *cls) {
        toClass_ = cls;
        return 1;
    }

    virtual unsigned char hasDefaultVal() { return 0; }
    virtual unsigned char hasChangedBase() { return 0; }
    virtual unsigned char hasOtherClass() { return 0; }
    virtual int isPhysical() { return 1; }
    /* Kinds without the field: 15025 naming the operation, and 0. */
    virtual unsigned int otherClass();
    virtual unsigned int otherMember();
    /* Kinds without a default value: 15038 with the member-kind word, 0. */
    virtual int set_defaultVal(double value);
    virtual int set_defaultVal(unsigned char value);
    virtual int set_defaultVal(unsigned short value);
    virtual int set_defaultVal(unsigned int value);
    /* Kinds without the field: 15025 naming the operation, and 0. */
    virtual int set_otherClass(unsigned int classNumber);
    virtual int set_otherMember(unsigned int memberId);
    virtual ~suMember();
    /* The member's record of the dump text (from its kind word on): 1. */
    virtual int dump(std::ostream &out) = 0;
    /* Reads the record after its kind word: 1, or 0 after an error. */
    virtual int load(std::istream &in) = 0;
    /* upgrading: defined in suupgrade.cpp. A new kernel descriptor of the
     * record that the caller owns, or null after 15037. */
    virtual ftiMember *newFtiMem() = 0;
    virtual ftiBaseType baseType() { return ftiTypeUNKNOWN; }
    /* 1 when the member ids are equal. */
    virtual int operator==(suMember &other) { return memberID_ == other.memberID_ ? 1 : 0; }

protected:
    /* Reads "name" or "name[n]": the name and the size (0 without "["). */
    int loadNameAndSize(std::istream &in, unsigned int &size);
    /* Writes four blanks and the kind word, then a line end. */
    void dumpKindLine(std::ostream &out);

    char *memberName_;
    ftiMemberType memberType_;
    ftiVisibility visibility_;
    uint32_t memberID_;
    int32_t position_;
    uint8_t isInternal_;
    uint8_t hasBeenChecked_;
    suClass *toClass_;
};

class suBasic : public suMember {
public:
    suBasic();
    explicit suBasic(ftiBasicDesc &descriptor);

    unsigned int arraySize() const { return arraySize_; }
    ftiBaseType baseType() override { return baseType_; }
    unsigned char hasDefaultVal() override { return hasDefaultVal_; }
    /* The 8 bytes of the default value, the value's bytes from the start. */
    const void *defaultValue() const { return defaultVal_; }

    /* Store the value's bytes at the start of the default value and set
     * the default flag: 1. */
    int set_defaultVal(double value) override;
    int set_defaultVal(unsigned char value) override;
    int set_defaultVal(unsigned short value) override;
    int set_defaultVal(unsigned int value) override;

    int dump(std::ostream &out) override;
    int load(std::istream &in) override;
    /* upgrading: defined in suupgrade.cpp */
    ftiMember *newFtiMem() override;

private:
    ftiBaseType baseType_;
    uint32_t arraySize_;
    uint8_t hasDefaultVal_;
    unsigned char defaultVal_[8];
};

class suEmbedded : public suMember {
public:
    suEmbedded();
    /* The embedded class is found by the descriptor's shape: its name and
     * shape number, or "UNKNOWN_CLASS" and 0. */
    explicit suEmbedded(ftiEmbeddedDesc &descriptor);
    ~suEmbedded() override;

    const char *className() const { return className_; }
    unsigned int embeddedClass() const { return embeddedClass_; }
    unsigned int otherClass() override { return embeddedClass_; }
    unsigned char isSuperClass() const { return isSuperClass_; }
    unsigned int arraySize() const { return arraySize_; }
    unsigned char hasChangedBase() override { return changeBase_ != nullptr ? 1 : 0; }
    unsigned char hasOtherClass() override { return 1; }
    int set_otherClass(unsigned int shape) override {
        embeddedClass_ = shape;
        return 1;
    }
    /* The base-class change, or null; set_changeBase takes ownership and
     * frees the one it replaces. */
    suChangeBase *changeBase() const { return changeBase_; }
    void set_changeBase(suChangeBase *change);

    int dump(std::ostream &out) override;
    int load(std::istream &in) override;
    /* upgrading: defined in suupgrade.cpp */
    ftiMember *newFtiMem() override;
    virtual int effectOtherClass(ftiEmbeddedDesc &descriptor);

private:
    char *className_;
    uint32_t embeddedClass_;
    uint8_t isSuperClass_;
    uint32_t arraySize_;
    suChangeBase *changeBase_;
};

class suVArray : public suMember {
public:
    suVArray();
    explicit suVArray(ftiVArrayDesc &descriptor);

    unsigned char isLVArray() const { return isLVArray_; }
    unsigned int elementArraySize() const { return elementArraySize_; }
    unsigned int varrayArraySize() const { return varrayArraySize_; }

protected:
    /* Writes four blanks, the visibility word and " fvVArray(". */
    void dumpHead(std::ostream &out);
    /* Writes ") ", the member name and its VArray size, then a line end. */
    void dumpTail(std::ostream &out);
    /* Reads the name word with its size, and (with number) one unsigned
     * number before the id, position and internal flag. */
    int loadTail(std::istream &in, uint32_t *number);
    /* Writes the id, position and internal line. */
    void dumpIds(std::ostream &out);

    uint8_t isLVArray_;
    uint32_t elementArraySize_;
    uint32_t varrayArraySize_;
};

class suVArrayBasic : public suVArray {
public:
    suVArrayBasic();
    explicit suVArrayBasic(ftiVArrayBasicDesc &descriptor);

    ftiBaseType elementType() const { return elementType_; }

    int dump(std::ostream &out) override;
    int load(std::istream &in) override;
    /* upgrading: defined in suupgrade.cpp */
    ftiMember *newFtiMem() override;

private:
    ftiBaseType elementType_;
};

class suVArrayStruct : public suVArray {
public:
    suVArrayStruct();
    /* The element class by the descriptor's shape: its name and class
     * number, or "UNKNOWN_CLASS" and 0. */
    explicit suVArrayStruct(ftiVArrayStructDesc &descriptor);
    ~suVArrayStruct() override;

    const char *elementClassName() const { return elementClassName_; }
    unsigned int elementClass() const { return elementClass_; }
    unsigned int otherClass() override { return elementClass_; }
    unsigned char hasOtherClass() override { return 1; }
    int set_otherClass(unsigned int classNumber) override {
        elementClass_ = classNumber;
        return 1;
    }

    int dump(std::ostream &out) override;
    int load(std::istream &in) override;
    /* upgrading: defined in suupgrade.cpp */
    ftiMember *newFtiMem() override;
    virtual int effectOtherClass(ftiVArrayStructDesc &descriptor);

private:
    char *elementClassName_;
    uint32_t elementClass_;
};

class suVArrayOid : public suVArray {
public:
    suVArrayOid();
    /* Referenced class 0: "ANY_CLASS" and 0; otherwise the class by
     * number: its name and class number, or "UNKNOWN_CLASS" and 0. */
    explicit suVArrayOid(ftiVArrayOidDesc &descriptor);
    ~suVArrayOid() override;

    const char *referencedClassName() const { return referencedClassName_; }
    unsigned int referencedClass() const { return referencedClass_; }
    unsigned int otherClass() override { return referencedClass_; }
    unsigned char isShortOid() const { return isShortOid_; }
    unsigned char hasOtherClass() override { return 1; }
    int set_otherClass(unsigned int classNumber) override {
        referencedClass_ = classNumber;
        return 1;
    }

    int dump(std::ostream &out) override;
    int load(std::istream &in) override;
    /* upgrading: defined in suupgrade.cpp */
    ftiMember *newFtiMem() override;
    int effectOtherClass(ftiVArrayOidDesc &descriptor);

private:
    char *referencedClassName_;
    uint32_t referencedClass_;
    uint8_t isShortOid_;
};

class suOid : public suMember {
public:
    suOid();
    /* The class by number: its name and class number, or "UNKNOWN_CLASS"
     * and 0 (a number of 0 is not found). */
    explicit suOid(ftiOidDesc &descriptor);
    ~suOid() override;

    const char *referencedClassName() const { return referencedClassName_; }
    unsigned int referencedClass() const { return referencedClass_; }
    unsigned int otherClass() override { return referencedClass_; }
    unsigned char isShortOid() const { return isShortOid_; }
    unsigned int arraySize() const { return arraySize_; }
    unsigned char hasOtherClass() override { return 1; }
    int set_otherClass(unsigned int classNumber) override {
        referencedClass_ = classNumber;
        return 1;
    }

    int dump(std::ostream &out) override;
    int load(std::istream &in) override;
    /* upgrading: defined in suupgrade.cpp */
    ftiMember *newFtiMem() override;
    int effectOtherClass(ftiOidDesc &descriptor);

private:
    char *referencedClassName_;
    uint32_t referencedClass_;
    uint8_t isShortOid_;
    uint32_t arraySize_;
};

class suAssoc : public suMember {
public:
    suAssoc();
    explicit suAssoc(ftiAssocDesc &descriptor);

    unsigned int rawAssocNum() const { return rawAssocNum_; }
    unsigned int codedNumber() const { return codedNumber_; }
    unsigned int otherClass() override { return otherClass_; }
    unsigned char toMany() const { return toMany_; }
    unsigned char inlineMode() const { return inlineMode_; }
    unsigned char copy() const { return copy_; }
    unsigned char versioning() const { return versioning_; }
    unsigned char propagation() const { return propagation_; }
    unsigned char inhibit() const { return inhibit_; }
    unsigned char hasOtherClass() override { return 1; }
    int isPhysical() override { return inlineMode_ != 0 ? 1 : 0; }
    int set_otherClass(unsigned int classNumber) override {
        otherClass_ = classNumber;
        return 1;
    }

    /* upgrading: defined in suupgrade.cpp */
    int effectOtherClass(ftiUniAssocDesc &descriptor);
    int effectOtherClass(ftiBiAssocDesc &descriptor);

protected:
    /* Writes "    ", the visibility word, " fvHandle(", the other class's
     * name, ") ", the member name and "[]" when to-many. */
    void dumpHead(std::ostream &out, const char *otherClassName);
    /* Reads the visibility word, the handle word (the other class's name
     * into otherClassName) and the name word. */
    int loadHead(std::istream &in, char *&otherClassName);
    /* Writes the five one-byte values and the id line. */
    void dumpTail(std::ostream &out);
    int loadTail(std::istream &in);

    uint32_t otherClass_;
    uint32_t rawAssocNum_;
    uint32_t codedNumber_;
    uint8_t toMany_;
    uint8_t inlineMode_;
    uint8_t copy_;
    uint8_t versioning_;
    uint8_t propagation_;
    uint8_t inhibit_;
};

class suBiAssoc : public suAssoc {
public:
    suBiAssoc();
    /* The other class by number: its name, the name of its member with the
     * inverse id and that id; or "UNKNOWN_CLASS", "UNKNOWN_MEMBER_NAME"
     * and 0. The other class's number stays the descriptor's. */
    explicit suBiAssoc(ftiBiAssocDesc &descriptor);
    ~suBiAssoc() override;

    const char *otherClassName() const { return otherClassName_; }
    const char *otherMemberName() const { return otherMemberName_; }
    unsigned int otherMember() override { return otherMember_; }
    int direction() const { return direction_; }
    unsigned char otherToMany() const { return otherToMany_; }
    int set_otherMember(unsigned int memberId) override {
        otherMember_ = memberId;
        return 1;
    }

    int dump(std::ostream &out) override;
    int load(std::istream &in) override;
    /* upgrading: defined in suupgrade.cpp */
    ftiMember *newFtiMem() override;
    int effectOtherMember(ftiBiAssocDesc &descriptor);
    int effectCodedAssocNum(ftiBiAssocDesc &descriptor);

private:
    char *otherClassName_;
    char *otherMemberName_;
    uint32_t otherMember_;
    int32_t direction_;
    uint8_t otherToMany_;
};

class suUniAssoc : public suAssoc {
public:
    suUniAssoc();
    /* The other class by number: its name and its class number replace
     * the descriptor's; not found: "UNKNOWN_CLASS", the number kept. */
    explicit suUniAssoc(ftiUniAssocDesc &descriptor);
    ~suUniAssoc() override;

    const char *otherClassName() const { return otherClassName_; }

    int dump(std::ostream &out) override;
    int load(std::istream &in) override;
    /* upgrading: defined in suupgrade.cpp */
    ftiMember *newFtiMem() override;

private:
    char *otherClassName_;
};

/* The record of the member at position of the open class, by its kind:
 * 1, or 0 after 15026 (a method) or 15027 (another kind), member then
 * unchanged. The caller owns the record. */
int suNewMem(ftiClassRef &cls, int position, suMember *&member);
/* An empty record of that kind (memberType still 0); the same errors. */
int suNewMem(int kind, suMember *&member);

/* suList comparison of a member record (item) with a member id (key, a
 * pointer to the unsigned id). */
unsigned int suMemIDequals(void *member, void *memberId);
/* suList comparison of two numbers held as items. */
unsigned int suClassNumEq(void *item, void *number);

/* ---- Base-class change -------------------------------------------------------------------- */

class suChangeBase {
public:
    /* Zeros, empty path. */
    suChangeBase();
    /* From a stored base-class change (the detail is an
     * ftiChangeBaseClass) of member. */
    suChangeBase(fpiHandle<ftiChangeDetail> &detail, suMember *member);
    ~suChangeBase() {}
    suChangeBase(const suChangeBase &) = delete;
    suChangeBase &operator=(const suChangeBase &) = delete;

    uint32_t referencedMember;
    uint8_t changeClass;
    uint32_t pathLength;
    suMember *member; /* not owned */
    suList path;      /* member ids, the numbers themselves as items */
};

/* ---- Schema ------------------------------------------------------------------------------- */

class suSchema {
public:
    suSchema();
    /* Name, counters and number of the stored schema; schemaRef the given
     * handle; the protected classes of a pending change summary. */
    explicit suSchema(ftiSchemaRef &schema);
    ~suSchema();
    suSchema(const suSchema &) = delete;
    suSchema &operator=(const suSchema &) = delete;

    int operator==(const suSchema &other) const {
        return schemaNumber == other.schemaNumber ? 1 : 0;
    }
    void set_currentClassNumber(unsigned int n) { currentClassNumber = n; }
    void set_currentAssocNumber(unsigned int n) { currentAssocNumber = n; }

    /* upgrading: defined in suupgrade.cpp */
    void effectMaxTypeNumberInSchema(ftiSchemaRef &schema);
    void effectMaxAssocNumberInSchema(ftiSchemaRef &schema);

    char *schemaName;
    uint32_t currentClassNumber;
    uint32_t currentAssocNumber;
    uint32_t schemaNumber;
    ftiSchemaRef *schemaRef; /* not owned */
    suList protectedClasses; /* class numbers, the numbers themselves as items */
};

/* ---- Class -------------------------------------------------------------------------------- */

class suClass {
public:
    /* Empty: numbers 0, texts and pointers null, lists empty. */
    suClass();
    /* The class-level fields of the open stored class; no members (the
     * caller adds one record per position, made with suNewMem). */
    explicit suClass(ftiClassRef &cls);
    ~suClass();
    suClass(const suClass &) = delete;
    suClass &operator=(const suClass &) = delete;

    /* Re-reads the class-level fields from a stored class (a new copy of
     * the name; flag bits 0 and 1 replaced, the others kept); members,
     * lists, schema and evolveExisting stay. */
    suClass &operator=(ftiClassRef &cls);
    void set_className(const char *name);
    /* 1 when class number, shape number and version number are equal. */
    int operator==(suClass &other) const;

    /* Writes the class record; 1, or 0 when a member's dump fails. */
    int dump(std::ostream &out);
    /* Reads a class record after its word "class": 1, or 0 after an error. */
    int load(std::istream &in);

    /* upgrading: defined in suupgrade.cpp */
    int newFtiClass(ftiClassRef &newClass, ftiClassRef &oldClass, ftiSchemaRef &schema, int mode,
                    FILE *log);
    int recordChangeDetails(ftiClassRef &cls);
    int recordDefaultValue(fpiHandle<ftiChangeDetail> &detail, suMember *member);
    int recordEmbeddeds(ftiClassRef &cls);
    int effectChangeDetails(ftiClassRef &cls);
    int effectDefaultValue(suMember *member, ftiClassRef &cls);
    int effectHighestID(ftiClassRef &cls);
    int existsInSchema(ftiSchemaRef &schema, unsigned int memberID,
                       unsigned char *classFound) const;

    char *className;
    suSchema *schema; /* set by the caller; not owned */
    uint32_t classNumber;
    uint32_t shapeNumber;
    int32_t versionNumber;
    ftiClassType classType;
    uint32_t flags;
    uint32_t highestID;
    uint8_t mustBePersistent;
    uint32_t memberCount;
    uint8_t isDeleted;
    uint8_t reservedFlag;   /* cleared by construction; nothing reads it */
    uint8_t evolveExisting; /* 1: an upgrade evolves the stored class of the name */
    suList members;         /* member records in member order, owned */
    suList embeddedShapes;  /* shape numbers of base and embedded classes */
    suList reservedList;    /* empty; nothing fills it */

private:
    void readStored(ftiClassRef &cls);
};

#endif
