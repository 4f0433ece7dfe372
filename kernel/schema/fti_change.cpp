// The class-change records, their change details and the schema-change
// summary, with the generated definitions of their classes.
#include "schema/fti_class.h"

namespace {

/* A transient copy of a stored list of class numbers or member ids. */
fpiTVArray<unsigned> *copyOf(const fpiVArray<unsigned> &stored) {
    // The array is allocated even when nothing gets copied, so the caller has a pointer to delete
    // for an empty list too.
    auto *copy = new fpiTVArray<unsigned>();
    const unsigned n = stored.size();
    // iset needs an element to write to, so the array is sized to n first; a refused resize skips
    // the copy loop.
    if (n != 0 && copy->resize(n, 0)) {
        const unsigned *from = stored.head();
        for (unsigned i = 0; i < n; ++i) copy->iset(i, from[i]);
    }
    return copy;
}

/* Replaces a stored list by count values. */
void store(fpiVArray<unsigned> &stored, unsigned count, const unsigned *values) {
    // A count of 0 empties the list and never reads values, which may then be null. When the
    // resize is refused nothing is written and the caller is not told. The owning object is not
    // opened for update here: the callers in this unit are constructors.
    if (!stored.resize(count)) return;
    for (unsigned i = 0; i < count; ++i) stored.iset(i, values[i]);
}

}  // namespace

/* ---- ftiClassChangeInfo ---------------------------------------------------------------- */

fpiDefineGeneratedMembers(ftiClassChangeInfo, fvObj)
ftiClassChangeInfo::ftiClassChangeInfo(fvInternalObj internal) : fvObj(internal) {}
ftiClassChangeInfo::~ftiClassChangeInfo() {}
fpiDefineToOneEnd(ftiClassChangeInfo, toOldDescription, ftiClass)
fpiDefineToOneEnd(ftiClassChangeInfo, toNewDescription, ftiClass)
fpiDefineToManyEndInverseToOne(ftiClassChangeInfo, toChanges, ftiChangeDetail)

/* ---- ftiChangeDetail ------------------------------------------------------------------- */

fpiDefineGeneratedMembers(ftiChangeDetail, fvObj)
fpiDefineToOneEnd(ftiChangeDetail, toChangeOf, ftiClassChangeInfo)

ftiChangeDetail::ftiChangeDetail(fvInternalObj internal)
    : fvObj(internal), memberId_(0), changeType_(0) {}

// Subclass constructors pass through here, so the link to info is made before their own fields are
// set.
ftiChangeDetail::ftiChangeDetail(fpiHandle<ftiClassChangeInfo> &info, unsigned memberId,
                                 unsigned changeType)
    : memberId_(memberId), changeType_(changeType) {
    // Only a persistent detail can carry the association; for a transient one info is left unused.
    if (fpiIsStorePers(this)) set_toChangeOf(info);
}

// The subclass destructors have empty bodies and rely on this one to unlink the detail.
ftiChangeDetail::~ftiChangeDetail() {
    // A transient detail (or a prototype, whose header word is not set)
    // has no association array to touch.
    if (fpiIsStorePers(this) && exist_toChangeOf()) del_toChangeOf();
}

// Opens the object for update on every call, even when id equals the stored one. The toChangeOf
// link stays as it is.
void ftiChangeDetail::set_member_id(unsigned id) {
    fvUpdate();
    memberId_ = id;
}

// Changes the stored number only. The object keeps its C++ class, so a ftiDefault given type 4
// does not become a ftiChangeBaseClass.
void ftiChangeDetail::set_change_type(unsigned type) {
    fvUpdate();
    changeType_ = type;
}

/* ---- Default values --------------------------------------------------------------------- */

fpiDefineGeneratedMembers(ftiDefault, ftiChangeDetail)
ftiDefault::ftiDefault(fvInternalObj internal) : ftiChangeDetail(internal), dataType_(0) {}
// The change type is fixed here, so every value class built through this constructor records
// ftiChangeDEFAULT (2).
ftiDefault::ftiDefault(fpiHandle<ftiClassChangeInfo> &info, unsigned memberId, ftiBaseType type)
    : ftiChangeDetail(info, memberId, ftiChangeDEFAULT), dataType_(type) {}
ftiDefault::~ftiDefault() {}

// Changes only the tag, and a subclass's value_ is not converted: an int8 value of -1 retagged
// from ftiTypeINT8 to ftiTypeUINT8 still comes back from value() as -1.
void ftiDefault::set_data_type(ftiBaseType type) {
    fvUpdate();
    dataType_ = type;
}

// Generates what the value classes have in common. Their constructors taking info are written out
// below, since the integer ones also need isSigned. set_value leaves dataType_ alone, so a caller
// that changes signedness must call set_data_type as well.
#define FTI_DEFINE_DEFAULT_VALUE(C, V) \
    fpiDefineGeneratedMembers(C, ftiDefault) \
    C::C(fvInternalObj internal) : ftiDefault(internal), value_(0) {} \
    C::~C() {} \
    void C::set_value(V v) { \
        fvUpdate(); \
        value_ = v; \
    }

// V must be the type given for the same class in the header, because it appears in the declaration
// of set_value.
FTI_DEFINE_DEFAULT_VALUE(ftiDefault_int8, int8_t)
FTI_DEFINE_DEFAULT_VALUE(ftiDefault_int16, int16_t)
FTI_DEFINE_DEFAULT_VALUE(ftiDefault_int32, int32_t)
FTI_DEFINE_DEFAULT_VALUE(ftiDefault_int64, int64_t)
FTI_DEFINE_DEFAULT_VALUE(ftiDefault_float32, float)
FTI_DEFINE_DEFAULT_VALUE(ftiDefault_float64, double)

ftiDefault_int8::ftiDefault_int8(fpiHandle<ftiClassChangeInfo> &info, unsigned memberId,
                                 unsigned char isSigned, unsigned char value)
    : ftiDefault(info, memberId, isSigned ? ftiTypeINT8 : ftiTypeUINT8),
      value_(static_cast<int8_t>(value)) {}

// Signedness lives in the data type, not in value_: isSigned 0 with value 65535 stores
// ftiTypeUINT16 and -1. A reader of an unsigned default casts value() back to unsigned short to
// get 65535.
ftiDefault_int16::ftiDefault_int16(fpiHandle<ftiClassChangeInfo> &info, unsigned memberId,
                                   unsigned char isSigned, unsigned short value)
    : ftiDefault(info, memberId, isSigned ? ftiTypeINT16 : ftiTypeUINT16),
      value_(static_cast<int16_t>(value)) {}

// Same scheme at 32 bits: an unsigned 4000000000 is held as -294967296 under ftiTypeUINT32.
ftiDefault_int32::ftiDefault_int32(fpiHandle<ftiClassChangeInfo> &info, unsigned memberId,
                                   unsigned char isSigned, unsigned int value)
    : ftiDefault(info, memberId, isSigned ? ftiTypeINT32 : ftiTypeUINT32),
      value_(static_cast<int32_t>(value)) {}

// A signed -5 passed in arrives as 18446744073709551611, and the cast turns it back into -5;
// isSigned must be set for it to be tagged ftiTypeINT64.
ftiDefault_int64::ftiDefault_int64(fpiHandle<ftiClassChangeInfo> &info, unsigned memberId,
                                   unsigned char isSigned, unsigned long long value)
    : ftiDefault(info, memberId, isSigned ? ftiTypeINT64 : ftiTypeUINT64),
      value_(static_cast<int64_t>(value)) {}

// Floating types have no unsigned form, so the data type is fixed and the value is stored without
// a cast.
ftiDefault_float32::ftiDefault_float32(fpiHandle<ftiClassChangeInfo> &info, unsigned memberId,
                                       float value)
    : ftiDefault(info, memberId, ftiTypeFLOAT32), value_(value) {}

ftiDefault_float64::ftiDefault_float64(fpiHandle<ftiClassChangeInfo> &info, unsigned memberId,
                                       double value)
    : ftiDefault(info, memberId, ftiTypeFLOAT64), value_(value) {}

/* ---- Base-class changes ------------------------------------------------------------------ */

fpiDefineGeneratedMembers(ftiChangeBaseClass, ftiChangeDetail)

ftiChangeBaseClass::ftiChangeBaseClass(fvInternalObj internal)
    : ftiChangeDetail(internal), referencedMember_(0), changeClass_(0), path_() {}

// For example, flag 1, count 2 and path {5, 9} give changeClass_ 2 and a stored path of 5, 9; flag
// 0 would give 4. This number is separate from the change type, which is ftiChangeBASE_CLASS
// either way.
ftiChangeBaseClass::ftiChangeBaseClass(fpiHandle<ftiClassChangeInfo> &info, unsigned memberId,
                                       unsigned referencedMember, unsigned char flag,
                                       unsigned count, const unsigned *path)
    : ftiChangeDetail(info, memberId, ftiChangeBASE_CLASS), referencedMember_(referencedMember),
      changeClass_(flag ? 2 : 4), path_() {
    // A null path leaves path_ empty whatever count says; a non-null one must hold at least count
    // ids.
    if (path != nullptr) store(path_, count, path);
}

ftiChangeBaseClass::~ftiChangeBaseClass() {}

// Allocates on every call; pathRef() reads the stored list without a copy.
fpiTVArray<unsigned> *ftiChangeBaseClass::path() const { return copyOf(path_); }

/* ---- ftmSchemaChange ---------------------------------------------------------------------- */

fpiDefineGeneratedMembers(ftmSchemaChange, fvObj)
fpiDefineToOneEnd(ftmSchemaChange, schema_changed, ftmSchema)

ftmSchemaChange::ftmSchemaChange(fvInternalObj internal)
    : fvObj(internal), schemaVersion_(0), protected_(), verification_(), reserved_() {}

// reserved_() sets the four words to zero; without it they would hold indeterminate values.
ftmSchemaChange::ftmSchemaChange()
    : schemaVersion_(0), protected_(), verification_(), reserved_() {}

// Does not set schema_changed; the link to the schema has to be made separately.
ftmSchemaChange::ftmSchemaChange(unsigned version, const fpiTVArray<unsigned> &protectedList,
                                 const fpiTVArray<unsigned> &verificationList)
    : schemaVersion_(version), protected_(), verification_(), reserved_() {
    // For an empty list the size is 0, so the pointer from head() is not read.
    store(protected_, protectedList.size(), protectedList.head());
    store(verification_, verificationList.size(), verificationList.head());
}

ftmSchemaChange::~ftmSchemaChange() {}

fpiTVArray<unsigned> *ftmSchemaChange::protected_classes() const { return copyOf(protected_); }

// The copy is independent of the stored list, so it keeps its numbers after
// remove_classes_from_verification_list().
fpiTVArray<unsigned> *ftmSchemaChange::verification_classes() const {
    return copyOf(verification_);
}

// The object must be open for update before the stored array shrinks. The version and the
// verification list are kept.
void ftmSchemaChange::remove_classes_from_protected_list() {
    fvUpdate();
    protected_.resize(0);
}

// Empties this list alone; clearing both takes a call to each method.
void ftmSchemaChange::remove_classes_from_verification_list() {
    fvUpdate();
    verification_.resize(0);
}
