/*
 * fti_class: the stored classes of the schema's class side: class
 * descriptions (ftiClass, 2032), the class-change records and their change
 * details (2057 to 2067), the schema-change summary (ftmSchemaChange,
 * 2066) and the member objects (ftiMemberPersist, 2035, and its nine
 * subclasses), each a persistent class in the generated pattern, out of
 * line (api/fpi_gen.h).
 *
 * Every class's memory layout equals its type-26 entry (word-size rule:
 * a table test holds sizeof and each member's offset to it), so an object
 * the object manager activates is a C++ object of its class. Pointer
 * members carry no meaning at rest: the member-list pointer of a class
 * description is trusted only when this process made that list for that
 * description (otherwise it counts as null and is cleared before use), and
 * a member object points its descriptor's name at the stored name text
 * each time it hands the descriptor out.
 *
 * A class description is used through class handles, which open it, count
 * its users (_openCount) and set its access mode; the member operations
 * here read and change the transient member list in between
 * (fti_classdesc.cpp). Insertion changes the stored counters at once; the
 * order of the toMembers association follows the list only when the class
 * handle writes it back.
 *
 * Setters of stored fields open the object for update first, and only when
 * the value changes (a transient object: nothing to open); those with a
 * result answer 1 when the value changed, else 0.
 */
#ifndef FV_SCHEMA_FTI_CLASS_H
#define FV_SCHEMA_FTI_CLASS_H

#include <stdint.h>

#include "api/fpi_gen.h"
#include "api/fpi_varray.h"
#include "schema/fti_member.h"
#include "schema/fti_schema.h"
#include "types/ftm.h"

/* Type numbers of this module's classes. */
enum : uint32_t {
    ftiTypeClass = 2032,
    ftiTypeMemberPersist = 2035,
    ftiTypeBasicPersist = 2036,
    ftiTypeOidPersist = 2039,
    ftiTypeEmbeddedPersist = 2041,
    ftiTypeUniAssocPersist = 2043,
    ftiTypeBiAssocPersist = 2046,
    ftiTypeVArrayBasicPersist = 2048,
    ftiTypeVArrayStructPersist = 2051,
    ftiTypeMethodPersist = 2053,
    ftiTypeClassChangeInfo = 2057,
    ftiTypeChangeDetail = 2058,
    ftiTypeDefault = 2059,
    ftiTypeDefaultInt8 = 2060,
    ftiTypeDefaultInt16 = 2061,
    ftiTypeDefaultInt32 = 2062,
    ftiTypeDefaultFloat32 = 2063,
    ftiTypeDefaultFloat64 = 2064,
    ftiTypeChangeBaseClass = 2065,
    ftiTypeSchemaChange = 2066,
    ftiTypeDefaultInt64 = 2067,
    ftiTypeVArrayOidPersist = 2070
};

/* Class types; persistent are BASIC and CONTAINER. */
enum ftiClassType : int32_t {
    ftiClassUNKNOWN = 0,
    ftiClassNON_PERSISTENT = 1,
    ftiClassBASIC = 2,
    ftiClassCONTAINER = 3,
    ftiClassDATABASE = 4,
    ftiClassFEDERATED_DATABASE = 5,
    ftiClassAUTONOMOUS_PARTITION = 6
};

/* Flag numbers of a class description (flag n is bit n mod 32). The
 * kernel names one: the description was replaced. */
typedef unsigned ftiClassFlags;
enum : unsigned { ftiClassFlagReplaced = 2 };

/* How class handles use a description (its _accessMode). 3 to 5 are the
 * creation modes. */
enum : int32_t {
    ftiAccessNONE = 0,
    ftiAccessREAD = 1,
    ftiAccessUPDATE = 2,
    ftiAccessNEW_VERSION = 3,
    ftiAccessNEW_CLASS = 4,
    ftiAccessNEW_SHAPE = 5
};

/* The position of a member that is not there. */
enum : int { ftiNoPosition = -999 };

/* Change types of a change detail. */
enum : uint32_t { ftiChangeDEFAULT = 2, ftiChangeBASE_CLASS = 4 };

class ftiClass;
class ftiClassChangeInfo;
class ftiChangeDetail;
class ftiDefault;
class ftiDefault_int8;
class ftiDefault_int16;
class ftiDefault_int32;
class ftiDefault_int64;
class ftiDefault_float32;
class ftiDefault_float64;
class ftiChangeBaseClass;
class ftmSchemaChange;
class ftiMemberPersist;
class ftiBasicPersist;
class ftiOidPersist;
class ftiEmbeddedPersist;
class ftiUniAssocPersist;
class ftiBiAssocPersist;
class ftiVArrayBasicPersist;
class ftiVArrayStructPersist;
class ftiVArrayOidPersist;
class ftiMethodPersist;

/* The typed handles, declared before the classes name them and defined
 * after each class. */
template <> class fpiHandle<ftiClass>;
template <> class fpiHandle<ftiClassChangeInfo>;
template <> class fpiHandle<ftiChangeDetail>;
template <> class fpiHandle<ftiDefault>;
template <> class fpiHandle<ftiDefault_int8>;
template <> class fpiHandle<ftiDefault_int16>;
template <> class fpiHandle<ftiDefault_int32>;
template <> class fpiHandle<ftiDefault_int64>;
template <> class fpiHandle<ftiDefault_float32>;
template <> class fpiHandle<ftiDefault_float64>;
template <> class fpiHandle<ftiChangeBaseClass>;
template <> class fpiHandle<ftmSchemaChange>;
template <> class fpiHandle<ftiMemberPersist>;
template <> class fpiHandle<ftiBasicPersist>;
template <> class fpiHandle<ftiOidPersist>;
template <> class fpiHandle<ftiEmbeddedPersist>;
template <> class fpiHandle<ftiUniAssocPersist>;
template <> class fpiHandle<ftiBiAssocPersist>;
template <> class fpiHandle<ftiVArrayBasicPersist>;
template <> class fpiHandle<ftiVArrayStructPersist>;
template <> class fpiHandle<ftiVArrayOidPersist>;
template <> class fpiHandle<ftiMethodPersist>;

/* The transient member list of a class description: element i is the
 * stored member at position i. */
typedef fpiTVArray<fpiHandle<ftiMemberPersist> > ftiMemberList;

/* ---- ftiClass (2032): one version of one class -------------------------------------------- */

class ftiClass : public fvObj {
    fpiGeneratedMembersDecl(ftiClass, fvObj, ftiTypeClass)
    explicit ftiClass(fvInternalObj internal);

    /* Empty name, null identifiers, then reset(). */
    ftiClass();
    ~ftiClass() override;

    /* Shape, version and class type 0; undefined; flags, highestID,
     * mustBePersistent, reordered 0; access mode 1; members changed; open
     * count and member counts 0; the member-list pointer null (the list is
     * not freed: whoever replaces the members frees it first); deletion
     * mark, the further word and the static-data reference 0. */
    void reset();

    /* ---- Stored fields ---- */
    const char *className() const;
    unsigned shapeNumber() const { return shapeNumber_; }
    int versionNumber() const { return versionNumber_; }
    int classType() const { return classType_; }
    unsigned char isUndefined() const { return isUndefined_; }
    unsigned highestID() const { return highestID_; }
    unsigned memberCount() const { return memberCount_; }
    unsigned physicalMemberCount() const { return physicalMemberCount_; }
    unsigned char mustBePersistent() const { return mustBePersistent_; }
    /* 1 for class types 2 and 3. */
    int isPersistent() const;
    /* The identifier of the class's C++ description stored with it. */
    fvId objectId() const { return objectId_; }
    void setUndefined(unsigned char flag);
    void markMustBePersistent(unsigned char flag);
    /* Type 0 becomes 1 and the answer is 1; any other type is kept: 0. */
    int setNonPersistent();
    void setFlag(ftiClassFlags flag);
    void resetFlag(ftiClassFlags flag);
    int testFlag(ftiClassFlags flag) const;
    unsigned is_deleted() const { return deleted_; }
    /* 0 when already marked; otherwise marks it and answers 1. */
    int mark_deleted();
    fpiRef<fvObj> getStaticData() const;
    void setStaticData(const fpiRef<fvObj> &ref);
    /* The state word: a stored word beside the static-data reference that
     * the kernel itself never reads (0 in every description it makes);
     * the schema library keeps its access lock's state in it. */
    uint32_t stateWord() const { return further_; }
    void setStateWord(uint32_t word);

    /* Kept by the class handles when they create or evolve a class. */
    void setClassName(const char *name);
    void setShapeNumber(unsigned shape);
    void setVersionNumber(int version);
    void setClassType(int type);
    void setHighestID(unsigned id) {
        update();
        highestID_ = id;
    }

    /* The class number: the shape number of a single version (no change
     * record either way); otherwise the number under which the description
     * is named in its schema's number scope, built with the schema's
     * number; 0 without a schema, a number scope or a name there. */
    unsigned classNumber() const;
    /* 1 without a next-state change record. */
    int isCurrentShape() const;
    /* "schema/class%version" (the schema through toSchema) in the
     * session's full-name buffer, valid until the next call. */
    const char *fullName() const;

    /* ---- Control fields of the class handles ---- */
    int accessMode() const { return accessMode_; }
    int openCount() const { return openCount_; }
    unsigned char membersChanged() const { return membersChanged_; }
    unsigned char membersReordered() const { return membersReordered_; }
    void setAccessMode(int mode) { accessMode_ = mode; }
    void setOpenCount(int count) { openCount_ = count; }
    void clearMembersChanged() {
        membersChanged_ = 0;
        membersReordered_ = 0;
    }
    /* The member list, or null when none was made for this description in
     * this process (a stale pointer read from storage is cleared). */
    ftiMemberList *memberList();
    /* Frees the list this process made (if any) and clears the pointer. */
    void dropMemberList();
    /* Whether the stored member-list word is set, stale or not: a process
     * that ended while the description was open leaves it set (and its
     * open count above 0) for the repair to clear. */
    bool hasMemberListWord() const { return memberList_ != nullptr; }

    /* ---- Members (positions are 0-based) ---- */
    /* 1 when the member list exists afterwards; see fti_classdesc.cpp. */
    int _setUpMemberList();
    /* Position of the first member of that name ("<UNKNOWN>" for kind 0)
     * or id; ftiNoPosition when none or without a list. */
    int _findMemberByName(const char *name);
    int _findMemberByID(unsigned id);
    /* The stored member at the position into handle: 1; else 0. */
    int getMemberPersistByPosition(int position, fpiHandle<ftiMemberPersist> &handle);
    /* The descriptor of a member (its stored object's common()); the
     * invalid descriptor given ftieMEMBER_POSITION's, ftieMEMBER_NAME's or
     * ftieMEMBER_ID's text when there is none. */
    ftiMember &member(int position);
    ftiMember &member(const char *name);
    ftiMember &member(unsigned id);
    /* The typed lookups: the descriptor when the member is of that kind;
     * otherwise the invalid descriptor, given the text of the record of
     * the missing key or, for a member of another kind, of
     * ftieMEMBER_TYPE. The answer is the descriptor's root: cast it to the
     * kind's class after testing memberType() (the invalid descriptor is
     * no descriptor of any kind). */
    ftiMember &_getTypedMember(int position, ftiMemberType kind);
    ftiMember &_getTypedMember(const char *name, ftiMemberType kind);
    ftiMember &_getTypedMember(unsigned id, ftiMemberType kind);
#define FTI_TYPED_LOOKUP(F) \
    ftiMember &F(int position); \
    ftiMember &F(const char *name); \
    ftiMember &F(unsigned id);
    FTI_TYPED_LOOKUP(basic)
    FTI_TYPED_LOOKUP(embedded)
    FTI_TYPED_LOOKUP(varrayBasic)
    FTI_TYPED_LOOKUP(varrayStruct)
    FTI_TYPED_LOOKUP(varrayOid)
    FTI_TYPED_LOOKUP(uniAssoc)
    FTI_TYPED_LOOKUP(biAssoc)
    FTI_TYPED_LOOKUP(oid)
    FTI_TYPED_LOOKUP(method)
#undef FTI_TYPED_LOOKUP
    /* The kind of the member at the position, of that name or of that id;
     * 0 when there is none. */
    int memberType(int position);
    int memberType(const char *name);
    int memberType(unsigned id);

    /* Insertion at the named member's position (before) or after it, with
     * noStub 0; by id, where id 0 is the front (before) or the end
     * (after). An unknown name or id inserts at the front. 1 or 0. */
    int addMemberBefore(ftiMember &member, const char *name);
    int addMemberBefore(ftiMember &member, unsigned id, unsigned char noStub);
    int addMemberAfter(ftiMember &member, const char *name);
    int addMemberAfter(ftiMember &member, unsigned id, unsigned char noStub);
    /* Not supported: warns ftieNOT_IMPLEMENTED_YET and answers 0. */
    int deleteMember(unsigned id);
    int deleteMember(const char *name);
    /* Changes nothing and answers 1. */
    int modifyMember(ftiMember &member);

    /* Inserts the member at the position (clamped to 0 .. memberCount):
     * 1, or 0 after a signalled refusal with the description unchanged. */
    int _insertBefore(int position, ftiMember &member, unsigned char noStub);
    int _deleteMember(int position);
    int _modifyMember(ftiMember &member);
    /* Deletes every stored member and resets the description for a new
     * set (shape, version, class type and open count kept; flag bit 2
     * set): 1, or 0 after ftieNO_MEMBERS_FOUND or
     * ftieWRONG_NUMBER_OF_MEMBERS (level 4). */
    int _replace();

    /* ---- Size and alignment (the memory layout, type 26) ---- */
    /* The type entry of the shape when the tables hold one; otherwise the
     * members laid out in position order (every member, whatever its id). */
    void sizeAndAlignment(unsigned &size, unsigned &alignment, unsigned &mask);
    unsigned size();
    unsigned alignment();

    /* The process-wide switch the association descriptors read (0 at
     * load). */
    static unsigned char getAllowTransitionalAssocChanges();
    static void setAllowTransitionalAssocChanges(unsigned char flag);

    /* ---- Associations ---- */
    static constexpr uint32_t toReferencedClasses_fvAssocN = 0x040007FAu;
    fpiToManyEndDecl(toReferencedClasses, ftiClass)
    static constexpr uint32_t toReferencedIn_fvAssocN = 0x080007FAu;
    fpiToManyEndDecl(toReferencedIn, ftiClass)
    static constexpr uint32_t undefinedUniAssocs_fvAssocN = 0x240007ECu;
    fpiToManyEndInverseToOneDecl(undefinedUniAssocs, ftiUniAssocPersist)
    static constexpr uint32_t toSuperClasses_fvAssocN = 0x040007EDu;
    fpiToManyEndDecl(toSuperClasses, ftiClass)
    static constexpr uint32_t toSubClasses_fvAssocN = 0x080007EDu;
    fpiToManyEndDecl(toSubClasses, ftiClass)
    static constexpr uint32_t toEmbeddedClasses_fvAssocN = 0x040007EEu;
    fpiToManyEndDecl(toEmbeddedClasses, ftiClass)
    static constexpr uint32_t toEmbeddingClasses_fvAssocN = 0x080007EEu;
    fpiToManyEndDecl(toEmbeddingClasses, ftiClass)
    static constexpr uint32_t toEmbeddingMembers_fvAssocN = 0x240007EFu;
    fpiToManyEndInverseToOneDecl(toEmbeddingMembers, ftiEmbeddedPersist)
    static constexpr uint32_t toMembers_fvAssocN = 0x240007F0u;
    fpiToManyEndInverseToOneDecl(toMembers, ftiMemberPersist)
    static constexpr uint32_t toNextState_fvAssocN = 0x340007F7u;
    fpiToOneEndDecl(toNextState, ftiClassChangeInfo)
    static constexpr uint32_t toPreviousState_fvAssocN = 0x340007F8u;
    fpiToOneEndDecl(toPreviousState, ftiClassChangeInfo)
    static constexpr uint32_t toSchema_fvAssocN = 0x140007F1u;
    fpiToOneEndDecl(toSchema, ftiSchema)

private:
    friend struct ftiClassLayout;
    void update() { fvUpdate(); }

    fpiVArray<char> className_;
    uint32_t shapeNumber_;
    int32_t versionNumber_;
    int32_t classType_;
    uint8_t isUndefined_;
    uint32_t flags_;
    uint32_t highestID_;
    uint8_t mustBePersistent_;
    uint8_t membersReordered_;
    int32_t accessMode_;
    fvId objectId_;
    uint8_t membersChanged_;
    int32_t openCount_;
    uint32_t physicalMemberCount_;
    uint32_t memberCount_;
    ftiMemberList *memberList_;
    uint32_t deleted_;
    uint32_t further_;
    fvId staticData_;
};
fpiDeclareObjectHandle(ftiClass, fvObj);

/* ---- ftiClassRef: the transient class handle ------------------------------------------- */

/* How a class handle uses its description: the _accessMode numbers. */
typedef int32_t ftiClassOpenMode;

/* Where a member lies: its layout record in the type entry (null when the
 * member was not found) and its offset in the object in memory. */
struct ftiMemberDesc {
    ftmAlignData *align;
    uint32_t offset;
};

/* Opens a class description by name and version, number, full name or
 * shape, counts its users in the description (_openCount) and, when the
 * last user saves, writes the member list back into toMembers, checks the
 * persistence rules and closes it. It also creates classes and their
 * versions. Every operation answers 1 or 0; a class or schema that is not
 * there is the pending warning, every other failure is signalled. */
class ftiClassRef {
public:
    ftiClassRef() : mode_(ftiAccessNONE), flag_(0) {}
    /* save(); ftieCLASSREF_DESTRUCTOR_FAILED (level 3) when it fails. */
    ~ftiClassRef();
    ftiClassRef(const ftiClassRef &) = delete;
    ftiClassRef &operator=(const ftiClassRef &) = delete;

    /* Marks this handle as a user of its description in mode (0: read),
     * opening the description for read or update as the mode needs. */
    int access(ftiClassOpenMode mode);
    /* The class of that name in version (1 up absolute, 0 the newest, a
     * negative number counting back), in mode 1 or 2. */
    int find(const char *name, ftiSchemaRef &schema, int version, ftiClassOpenMode mode);
    /* The newest shape named by the class number in the schema. */
    int find(unsigned classNumber, ftiSchemaRef &schema, ftiClassOpenMode mode);
    /* "schema/class%version", for read. */
    int find(const char *fullName);
    /* The class number's schema for read, then the class for read. */
    int find(unsigned classNumber);
    /* The description whose shape number is that number, for read. */
    int findShape(unsigned shapeNumber);
    int findMRPersistentShape(unsigned shapeNumber);

    /* Saves this handle and moves it to the next shape of its description
     * (for update when it was open for update, else for read); 0 when
     * there is no newer shape. */
    int nextShape(ftiSchemaRef &schema);

    /* The layout record of the member id in the type entry of the
     * description's shape, and its offset; null and 0 when the handle is
     * null or the entry or the record is not there. */
    ftiMemberDesc memberDesc(unsigned memberId) const;
    /* The layout record and offset of the member the path names in the
     * description's shape, through the member search and its cache
     * (fti_search.h); null and 0 when the path resolves to nothing or to a
     * member that takes no room. */
    ftiMemberDesc memberDesc(const char *path) const;

    /* A new class, or a new version of an existing one when versioning is
     * allowed (ftieVERSIONING_REQUIRED otherwise). */
    int create(const char *name, ftiSchemaRef &schema, unsigned classNumber,
               unsigned char versioning);
    /* Renaming: the newest shape only (0 for an older one). The first
     * form renames the handle's class; the second the class of that
     * number; the third the handle's class, refused when the schema holds
     * the new name in that version. 1 or 0. */
    int rename(const char *newName, ftiSchemaRef &schema);
    int rename(unsigned classNumber, const char *newName, ftiSchemaRef &schema);
    int rename(const char *oldName, const char *newName, ftiSchemaRef &schema, int version);
    /* Removes the class's names from the schema's scopes and sets its
     * deletion mark: ftiClass::mark_deleted's answer. */
    int mark_deleted(ftiSchemaRef &schema);

    /* A new shape of the class version for a schema change: the copy of
     * the description named by the class number, linked to it by a new
     * class-change record, with a new shape number from the schema (or
     * newShape for upgrade), the old version, no members. changedClasses
     * receives the numbers of the classes that embed it, directly or not,
     * then 0; each gets a class-change record too. */
    int change(unsigned classNumber, ftiSchemaRef &schema, fpiVArray<unsigned> &changedClasses);
    int upgrade(unsigned classNumber, ftiSchemaRef &schema, unsigned newShape,
                fpiVArray<unsigned> &changedClasses);
    /* Records the default value of a member of a new shape (the
     * description must have a previous state). */
    int setDefault(const char *memberName, ftiBaseType type, void *value);
    int setDefault(unsigned memberId, ftiBaseType type, void *value);
    /* Records a base-class change of a new shape. */
    int setChangeBase(unsigned memberId, unsigned referencedMember, unsigned char flag,
                      unsigned pathLength, unsigned *path);

    /* Replaces the description's members in place (_replace); the handle
     * and the description are then in mode 4. */
    int replace();
    /* Initialises a new description: see create. */
    int constructVovClass(ftiClass *description, unsigned shape, unsigned classNumber, int version);

    /* Ends this handle's use of its description; the last user writes the
     * members back and closes it. */
    int save();

    fpiHandle<ftiClass> &handle() { return class_; }
    ftiClass *operator->() const { return *class_; }
    ftiClass *description() const { return *class_; }
    ftiClassOpenMode mode() const { return mode_; }
    unsigned char flag() const { return flag_; }

private:
    int lookUp(const char *name, ftiSchemaRef &schema, fvMode mode);
    int evolve(unsigned classNumber, ftiSchemaRef &schema, bool upgrading, unsigned newShape,
               fpiVArray<unsigned> &changedClasses);
    int markForChange(fpiHandle<ftiClass> &description, bool top,
                      fpiVArray<unsigned> &changedClasses, unsigned &count);
    int addDefault(unsigned memberId, const char *memberText, ftiBaseType type, void *value);
    int writeBack(ftiClass *description);
    fpiHandle<ftiClass> class_;
    ftiClassOpenMode mode_;
    uint8_t flag_;
};

/* ---- Class changes ---------------------------------------------------------------------- */

/* The step from one version of a class to the next. */
class ftiClassChangeInfo : public fvObj {
    fpiGeneratedMembersDecl(ftiClassChangeInfo, fvObj, ftiTypeClassChangeInfo)
    explicit ftiClassChangeInfo(fvInternalObj internal);
    ftiClassChangeInfo() {}
    ~ftiClassChangeInfo() override;

    static constexpr uint32_t toOldDescription_fvAssocN = 0x380007F7u;
    fpiToOneEndDecl(toOldDescription, ftiClass)
    static constexpr uint32_t toNewDescription_fvAssocN = 0x380007F8u;
    fpiToOneEndDecl(toNewDescription, ftiClass)
    static constexpr uint32_t toChanges_fvAssocN = 0x240007F9u;
    fpiToManyEndInverseToOneDecl(toChanges, ftiChangeDetail)
};
fpiDeclareObjectHandle(ftiClassChangeInfo, fvObj);

/* One recorded change, linked to its change record. */
class ftiChangeDetail : public fvObj {
    fpiGeneratedMembersDecl(ftiChangeDetail, fvObj, ftiTypeChangeDetail)
    explicit ftiChangeDetail(fvInternalObj internal);
    ftiChangeDetail() : memberId_(0), changeType_(0) {}
    /* The fields, then the link to info (toChangeOf). */
    ftiChangeDetail(fpiHandle<ftiClassChangeInfo> &info, unsigned memberId, unsigned changeType);
    /* Removes the toChangeOf link of a persistent detail. */
    ~ftiChangeDetail() override;

    unsigned member_id() const { return memberId_; }
    unsigned change_type() const { return changeType_; }
    void set_member_id(unsigned id);
    void set_change_type(unsigned type);

    static constexpr uint32_t toChangeOf_fvAssocN = 0x180007F9u;
    fpiToOneEndDecl(toChangeOf, ftiClassChangeInfo)

private:
    friend struct ftiClassLayout;
    uint32_t memberId_;
    uint32_t changeType_;
};
fpiDeclareObjectHandle(ftiChangeDetail, fvObj);

/* The default value of an added member (change type 2). */
class ftiDefault : public ftiChangeDetail {
    fpiGeneratedMembersDecl(ftiDefault, ftiChangeDetail, ftiTypeDefault)
    explicit ftiDefault(fvInternalObj internal);
    ftiDefault() : dataType_(ftiTypeUNKNOWN) {}
    ftiDefault(fpiHandle<ftiClassChangeInfo> &info, unsigned memberId, ftiBaseType type);
    ~ftiDefault() override;

    ftiBaseType data_type() const { return ftiBaseType(dataType_); }
    void set_data_type(ftiBaseType type);

private:
    friend struct ftiClassLayout;
    int32_t dataType_;
};
fpiDeclareObjectHandle(ftiDefault, fvObj);

/* The six value classes: data type from the value's kind (signed or not),
 * the value at the end. */
#define FTI_DEFAULT_VALUE_CLASS(C, N, V, ARGS) \
    class C : public ftiDefault { \
        fpiGeneratedMembersDecl(C, ftiDefault, N) \
        explicit C(fvInternalObj internal); \
        C() : value_(0) {} \
        C ARGS; \
        ~C() override; \
        V value() const { return value_; } \
        void set_value(V v); \
\
    private: \
        friend struct ftiClassLayout; \
        V value_; \
    }; \
    fpiDeclareObjectHandle(C, fvObj);

FTI_DEFAULT_VALUE_CLASS(ftiDefault_int8, ftiTypeDefaultInt8, int8_t,
                        (fpiHandle<ftiClassChangeInfo> & info, unsigned memberId,
                         unsigned char isSigned, unsigned char value))
FTI_DEFAULT_VALUE_CLASS(ftiDefault_int16, ftiTypeDefaultInt16, int16_t,
                        (fpiHandle<ftiClassChangeInfo> & info, unsigned memberId,
                         unsigned char isSigned, unsigned short value))
FTI_DEFAULT_VALUE_CLASS(ftiDefault_int32, ftiTypeDefaultInt32, int32_t,
                        (fpiHandle<ftiClassChangeInfo> & info, unsigned memberId,
                         unsigned char isSigned, unsigned int value))
FTI_DEFAULT_VALUE_CLASS(ftiDefault_int64, ftiTypeDefaultInt64, int64_t,
                        (fpiHandle<ftiClassChangeInfo> & info, unsigned memberId,
                         unsigned char isSigned, unsigned long long value))
FTI_DEFAULT_VALUE_CLASS(ftiDefault_float32, ftiTypeDefaultFloat32, float,
                        (fpiHandle<ftiClassChangeInfo> & info, unsigned memberId, float value))
FTI_DEFAULT_VALUE_CLASS(ftiDefault_float64, ftiTypeDefaultFloat64, double,
                        (fpiHandle<ftiClassChangeInfo> & info, unsigned memberId, double value))
#undef FTI_DEFAULT_VALUE_CLASS

/* A change of base class (change type 4). */
class ftiChangeBaseClass : public ftiChangeDetail {
    fpiGeneratedMembersDecl(ftiChangeBaseClass, ftiChangeDetail, ftiTypeChangeBaseClass)
    explicit ftiChangeBaseClass(fvInternalObj internal);
    ftiChangeBaseClass() : referencedMember_(0), changeClass_(0) {}
    /* Change class 2 when flag is set, else 4; the count ids of path are
     * copied into the stored path. */
    ftiChangeBaseClass(fpiHandle<ftiClassChangeInfo> &info, unsigned memberId,
                       unsigned referencedMember, unsigned char flag, unsigned count,
                       const unsigned *path);
    ~ftiChangeBaseClass() override;

    unsigned referenced_member() const { return referencedMember_; }
    unsigned char changeClass() const { return changeClass_; }
    const fpiVArray<unsigned> &pathRef() const { return path_; }
    /* A new transient copy of the path; the caller deletes it. */
    fpiTVArray<unsigned> *path() const;

private:
    friend struct ftiClassLayout;
    uint32_t referencedMember_;
    uint8_t changeClass_;
    fpiVArray<unsigned> path_;
};
fpiDeclareObjectHandle(ftiChangeBaseClass, fvObj);

/* The schema-change summary of the master schema object. */
class ftmSchemaChange : public fvObj {
    fpiGeneratedMembersDecl(ftmSchemaChange, fvObj, ftiTypeSchemaChange)
    explicit ftmSchemaChange(fvInternalObj internal);
    ftmSchemaChange();
    /* The version and copies of both lists. */
    ftmSchemaChange(unsigned version, const fpiTVArray<unsigned> &protectedList,
                    const fpiTVArray<unsigned> &verificationList);
    ~ftmSchemaChange() override;

    unsigned schema_version() const { return schemaVersion_; }
    /* New transient copies of the lists; the caller deletes them. */
    fpiTVArray<unsigned> *protected_classes() const;
    fpiTVArray<unsigned> *verification_classes() const;
    /* Empty the stored lists. */
    void remove_classes_from_protected_list();
    void remove_classes_from_verification_list();

    static constexpr uint32_t schema_changed_fvAssocN = 0x380007FBu;
    fpiToOneEndDecl(schema_changed, ftmSchema)

private:
    friend struct ftiClassLayout;
    uint32_t schemaVersion_;
    fpiVArray<unsigned> protected_;
    fpiVArray<unsigned> verification_;
    uint32_t reserved_[4];
};
fpiDeclareObjectHandle(ftmSchemaChange, fvObj);

/* ---- Member objects ----------------------------------------------------------------------- */

/* One member of a class description: its name, and in each subclass the
 * member's descriptor stored whole. */
class ftiMemberPersist : public fvObj {
    fpiGeneratedMembersDecl(ftiMemberPersist, fvObj, ftiTypeMemberPersist)
    explicit ftiMemberPersist(fvInternalObj internal);
    /* An empty name. */
    ftiMemberPersist();
    explicit ftiMemberPersist(const char *name);
    ~ftiMemberPersist() override;

    /* The stored name ("" when empty). */
    const char *name() const;
    /* Stores a new name. */
    void rename(const char *name);

    /* The embedded descriptor with its name pointed at the stored name;
     * here the invalid descriptor named with ftieCAN_NOT_USE_FTIMEMBER's
     * text. */
    virtual ftiMember &common();
    /* Store and answer 1 when the value differs, else 0 and nothing
     * written; here 0 without storing. */
    virtual int set_visibility(ftiVisibility visibility);
    /* Here 0. */
    virtual ftiVisibility visibility() const;
    /* Here 255. */
    virtual unsigned char propagation() const;
    virtual int set_propagation(unsigned char propagation);
    /* Here 255: a member of a kind without an association word. */
    virtual unsigned codedNumber() const;
    virtual int set_codedNumber(unsigned word);

    static constexpr uint32_t toClass_fvAssocN = 0x180007F0u;
    fpiToOneEndDecl(toClass, ftiClass)

protected:
    /* Points the descriptor's name at the stored name. */
    void lendName(ftiMember &descriptor) const;
    /* Opens for update before a stored field changes. */
    void update() { fvUpdate(); }

private:
    friend struct ftiClassLayout;
    fpiVArray<char> name_;
};
fpiDeclareObjectHandle(ftiMemberPersist, fvObj);

/* A member object of kind D: built from a descriptor (name stored, every
 * field copied, the name pointer lent); the default constructor leaves the
 * descriptor of kind 0. */
#define FTI_MEMBER_PERSIST_COMMON(C, D, N) \
    fpiGeneratedMembersDecl(C, ftiMemberPersist, N) \
    explicit C(fvInternalObj internal); \
    C() {} \
    explicit C(D &descriptor); \
    ~C() override; \
    D &description(); \
    ftiMember &common() override; \
    int set_visibility(ftiVisibility visibility) override; \
    ftiVisibility visibility() const override;

class ftiBasicPersist : public ftiMemberPersist {
    FTI_MEMBER_PERSIST_COMMON(ftiBasicPersist, ftiBasicDesc, ftiTypeBasicPersist)
private:
    friend struct ftiClassLayout;
    ftiBasicDesc desc_;
};
fpiDeclareObjectHandle(ftiBasicPersist, fvObj);

class ftiOidPersist : public ftiMemberPersist {
    FTI_MEMBER_PERSIST_COMMON(ftiOidPersist, ftiOidDesc, ftiTypeOidPersist)
    /* Stores the class number: 1 when it differed, else 0. */
    int set_referencedClass(unsigned classNumber);

private:
    friend struct ftiClassLayout;
    ftiOidDesc desc_;
};
fpiDeclareObjectHandle(ftiOidPersist, fvObj);

class ftiEmbeddedPersist : public ftiMemberPersist {
    FTI_MEMBER_PERSIST_COMMON(ftiEmbeddedPersist, ftiEmbeddedDesc, ftiTypeEmbeddedPersist)
    static constexpr uint32_t toEmbeddedClass_fvAssocN = 0x180007EFu;
    fpiToOneEndDecl(toEmbeddedClass, ftiClass)

private:
    friend struct ftiClassLayout;
    ftiEmbeddedDesc desc_;
};
fpiDeclareObjectHandle(ftiEmbeddedPersist, fvObj);

/* The association kinds answer their word and propagation. */
#define FTI_ASSOC_PERSIST_COMMON \
    unsigned char propagation() const override; \
    int set_propagation(unsigned char propagation) override; \
    unsigned codedNumber() const override; \
    int set_codedNumber(unsigned word) override; \
    int set_otherClass(unsigned classNumber);

class ftiUniAssocPersist : public ftiMemberPersist {
    FTI_MEMBER_PERSIST_COMMON(ftiUniAssocPersist, ftiUniAssocDesc, ftiTypeUniAssocPersist)
    FTI_ASSOC_PERSIST_COMMON
    static constexpr uint32_t toUndefinedClass_fvAssocN = 0x180007ECu;
    fpiToOneEndDecl(toUndefinedClass, ftiClass)

private:
    friend struct ftiClassLayout;
    ftiUniAssocDesc desc_;
};
fpiDeclareObjectHandle(ftiUniAssocPersist, fvObj);

class ftiBiAssocPersist : public ftiMemberPersist {
    FTI_MEMBER_PERSIST_COMMON(ftiBiAssocPersist, ftiBiAssocDesc, ftiTypeBiAssocPersist)
    FTI_ASSOC_PERSIST_COMMON
    static constexpr uint32_t toUndefBiAssoc_fvAssocN = 0x340007F4u;
    fpiToOneEndDecl(toUndefBiAssoc, ftiBiAssocPersist)
    static constexpr uint32_t toDefBiAssoc_fvAssocN = 0x380007F4u;
    fpiToOneEndDecl(toDefBiAssoc, ftiBiAssocPersist)
    static constexpr uint32_t toInverse_fvAssocN = 0x340007F5u;
    fpiToOneEndDecl(toInverse, ftiBiAssocPersist)
    static constexpr uint32_t toOwner_fvAssocN = 0x380007F5u;
    fpiToOneEndDecl(toOwner, ftiBiAssocPersist)
    static constexpr uint32_t toSibling_fvAssocN = 0x300007F6u;
    fpiToOneEndDecl(toSibling, ftiBiAssocPersist)

private:
    friend struct ftiClassLayout;
    ftiBiAssocDesc desc_;
};
fpiDeclareObjectHandle(ftiBiAssocPersist, fvObj);

class ftiVArrayBasicPersist : public ftiMemberPersist {
    FTI_MEMBER_PERSIST_COMMON(ftiVArrayBasicPersist, ftiVArrayBasicDesc, ftiTypeVArrayBasicPersist)
private:
    friend struct ftiClassLayout;
    ftiVArrayBasicDesc desc_;
};
fpiDeclareObjectHandle(ftiVArrayBasicPersist, fvObj);

class ftiVArrayStructPersist : public ftiMemberPersist {
    FTI_MEMBER_PERSIST_COMMON(ftiVArrayStructPersist, ftiVArrayStructDesc,
                              ftiTypeVArrayStructPersist)
    /* Stores the element class: 1 when it differed, else 0. */
    int set_elementClass(unsigned classNumber);

private:
    friend struct ftiClassLayout;
    ftiVArrayStructDesc desc_;
};
fpiDeclareObjectHandle(ftiVArrayStructPersist, fvObj);

class ftiVArrayOidPersist : public ftiMemberPersist {
    FTI_MEMBER_PERSIST_COMMON(ftiVArrayOidPersist, ftiVArrayOidDesc, ftiTypeVArrayOidPersist)
    int set_referencedClass(unsigned classNumber);

private:
    friend struct ftiClassLayout;
    ftiVArrayOidDesc desc_;
};
fpiDeclareObjectHandle(ftiVArrayOidPersist, fvObj);

class ftiMethodPersist : public ftiMemberPersist {
    FTI_MEMBER_PERSIST_COMMON(ftiMethodPersist, ftiMethodDesc, ftiTypeMethodPersist)
private:
    friend struct ftiClassLayout;
    ftiMethodDesc desc_;
};
fpiDeclareObjectHandle(ftiMethodPersist, fvObj);

#undef FTI_MEMBER_PERSIST_COMMON
#undef FTI_ASSOC_PERSIST_COMMON

/* ---- The schema unit ---------------------------------------------------------------------- */

/* The unit of the 27 stored schema classes: every class's fvAssocRegister
 * in the unit's order, then fvInitVTables handed to the type manager
 * (queued until a schema is loaded, or run at once); its result. Run once
 * at library load through the unit's static initializer. */
int ftiSchemaUnitFileInit();
/* Registers one prototype per class with the type manager, in the unit's
 * order: 3000, 2001, 2032, 2034, 2057, 2058, 2059, 2060, 2061, 2062, 2067,
 * 2063, 2064, 2065, 2066, 2035, 2036, 2039, 2041, 2043, 2046, 2048, 2051,
 * 2070, 2053, 2055, 2056. */
void ftiSchemaUnitInitVTables();

/* The common part of every descriptor's addThisMember: the stored member
 * object of class P built from the descriptor, placed near the class
 * description; 0 and a null handle when it could not be made persistent. */
template <class P, class D> int ftiCreateStoredMember(D &descriptor, fpiHandle<ftiClass> &cls,
                                                      fpiHandle<ftiMemberPersist> &stored) {
    P *object = new (cls) P(descriptor);
    if (!fpiIsStorePers(object)) {
        delete object;
        stored.nullify();
        return 0;
    }
    stored = object;
    return 1;
}

#endif
