// Object conversion after a schema change: the accessors of a conversion
// function over an object's old and new data, the registration of the
// function and the wrapper the object manager calls, the conversion of the
// objects of a container, a database or the federation, and the process's
// upgrade modes.
#include "api/fpi_convert.h"

#include <string.h>

#include <new>

#include "api/fpi_err.h"
#include "api/fpi_hlist.h"
#include "api/fpi_index.h"
#include "api/fpi_init.h"
#include "api/fpi_itr.h"
#include "objects/fom_iter.h"
#include "objects/fom_life.h"
#include "objects/fom_obj.h"
#include "objects/fom_ocb.h"
#include "objects/fom_session.h"
#include "types/ftm.h"

namespace {

// Brings stored objects to the latest shape of their class and gives registered functions typed
// access to the old and new bytes while that happens. The object manager calls fpiConversionWrap,
// which hands both blocks of data to the function; an accessor then asks the look-up record for a
// member's kind, type and offset and copies the bytes. Bulk conversion goes down from federation
// to database to container to object, where opening for update does the work. The record is one
// pointer for the whole process and has to be installed before accessors, a purge or the switch to
// post-upgrade mode can succeed.
const fpiConversionLookups *lookups = nullptr;

/* A refusal of an accessor: level 2, no handle; a handler's 0 raises. */
int refuse(const fvError &record) {
    // Gives 0 whatever the report returns, so a caller can refuse and return in one statement.
    fpiReport(record, nullptr);
    return 0;
}

/* The address of the basic member of that base type on the path, or null
 * after the refusal. */
void *memberAddress(const fpiConvertObject *convert, unsigned int baseType, const char *path) {
    // The checks run from the outside in, and the first that fails decides the error: no data,
    // unknown path, not a basic member, wrong base type.
    if (convert == nullptr || convert->shape == nullptr || convert->data == nullptr) {
        refuse(fpieConvrtObj);
        return nullptr;
    }
    unsigned int kind = 0, found = 0;
    // Starts negative so that a look-up which reports success without setting an offset is refused
    // below instead of addressing the start of the data.
    int32_t offset = -1;
    if (path == nullptr || lookups == nullptr || lookups->findMemberPath == nullptr ||
        !lookups->findMemberPath(convert->shape->typeN, path, &kind, &found, &offset)) {
        refuse(fpieInvalidMem);
        return nullptr;
    }
    if (kind != fpiMemberBasic) {
        refuse(fpieInvlMmTyp);
        return nullptr;
    }
    // The base type must match exactly, with no widening: getInt32 on an unsigned 32-bit member is
    // refused. The callers copy sizeof(value) bytes and depend on this match for the size.
    if (found != baseType) {
        refuse(fpieMisMmTyp);
        return nullptr;
    }
    if (offset < 0) {
        refuse(fpieInvalidMem);
        return nullptr;
    }
    // The offset counts bytes, hence the char pointer.
    return static_cast<char *>(convert->data) + offset;
}

template <class V>
int getMember(const fpiConvertObject *convert, unsigned int baseType, const char *path, V &value) {
    // Cleared before the look-up, so a refusal leaves 0 and not the caller's earlier value.
    value = V(0);
    const void *at = memberAddress(convert, baseType, path);
    if (at == nullptr) return 0;
    // A byte copy puts no demand on the alignment of the member inside the object's data.
    memcpy(&value, at, sizeof value);
    return 1;
}

template <class V>
int setMember(fpiConvertObject *convert, unsigned int baseType, const char *path, V value) {
    void *at = memberAddress(convert, baseType, path);
    if (at == nullptr) return 0;
    memcpy(at, &value, sizeof value);
    return 1;
}

/* result over a part of own's data: the embedded member of that name
 * (base 0) or the base class of that name (base 1). result's data is let
 * go first (also on failure); result may be the owner itself. */
int partOf(const fpiConvertObject *own, const char *name, bool base,
           fvConvertInObject &result) {
    // Copied before the delete: when result is the owner itself, own points to the very record
    // that is freed on the next line.
    const fpiConvertObject whole = own != nullptr ? *own : fpiConvertObject{nullptr, nullptr};
    delete result.convert;
    result.convert = nullptr;
    if (own == nullptr || whole.shape == nullptr || whole.data == nullptr) return refuse(fpieConvrtObj);
    int32_t offset = 0;
    const ftmEntry *entry = nullptr;
    if (base) {
        if (name == nullptr || lookups == nullptr || lookups->findBase == nullptr ||
            lookups->findBase(whole.shape->typeN, name, &offset, &entry) != 1 || entry == nullptr)
            return refuse(fpieInvalidMem);
    } else {
        // Unlike the base class branch, a missing name or look-up gives 0 here without a message,
        // the same answer as for an unknown member.
        if (name == nullptr || lookups == nullptr || lookups->findEmbedded == nullptr) return 0;
        const int found = lookups->findEmbedded(whole.shape->typeN, name, &offset, &entry);
        if (found == 2) return refuse(fpieInvlMmTyp);
        if (found != 1 || entry == nullptr) return 0;
    }
    // The new record is a view into the owner's data, not a copy of it. A value set through result
    // therefore lands in the object under conversion, and deleting result frees the record but
    // leaves the data alone.
    result.convert = new (std::nothrow)
        fpiConvertObject{entry, static_cast<char *>(whole.data) + offset};
    if (result.convert == nullptr) return refuse(fpieMalloc);
    return 1;
}

/* A closed object-manager handle of the container a handle names. */
fomHandle containerHandle(const fvHandleBase &container) {
    // Only the database and container numbers are taken over; the last two parts of the identifier
    // stay 0, so the handle names the container and no object in it.
    const fvId id = container.id();
    fomHandle h{};
    h.kind = fomHandleClosed;
    h.oid = fsmOID{id.db, id.oc, 0, 0};
    return h;
}

}  // namespace

// With null, the basic accessors and the base class look-up refuse as for an unknown name, the
// embedded look-up gives 0 silently, and a purge or upgradeObjects gives 0.
void fpiSetConversionLookups(const fpiConversionLookups *record) { lookups = record; }

/* ---- The accessors ----------------------------------------------------------------------- */

fvConvertInObject::~fvConvertInObject() { delete convert; }

// Makes one getter and one setter per basic type. Type and Base must describe the same
// representation, because the copy takes its size from Type while the check against the schema
// uses Base.
#define FPI_CONVERT_ACCESSORS(Name, Type, Base)                                                 \
    int fvConvertInObject::get##Name(const char *path, Type &value) const {                     \
        const fpiOperationScope inOperation("fvConvertInObject::get" #Name "()");               \
        return getMember(convert, Base, path, value);                                           \
    }                                                                                           \
    int fvConvertInOutObject::set##Name(const char *path, Type value) {                         \
        const fpiOperationScope inOperation("fvConvertInOutObject::set" #Name "()");            \
        return setMember(convert, Base, path, value);                                           \
    }

FPI_CONVERT_ACCESSORS(Int8, signed char, fvbInt8)
FPI_CONVERT_ACCESSORS(UInt8, unsigned char, fvbUInt8)
FPI_CONVERT_ACCESSORS(Int16, short, fvbInt16)
FPI_CONVERT_ACCESSORS(UInt16, unsigned short, fvbUInt16)
FPI_CONVERT_ACCESSORS(Int32, int, fvbInt32)
FPI_CONVERT_ACCESSORS(UInt32, unsigned int, fvbUInt32)
FPI_CONVERT_ACCESSORS(Float32, float, fvbFloat32)
FPI_CONVERT_ACCESSORS(Float64, double, fvbFloat64)
FPI_CONVERT_ACCESSORS(Int64, long long, fvbInt64)
FPI_CONVERT_ACCESSORS(UInt64, unsigned long long, fvbUInt64)

#undef FPI_CONVERT_ACCESSORS

int fvConvertInObject::getOldDataMember(const char *name, fvConvertInObject &result) const {
    const fpiOperationScope inOperation("fvConvertInObject::getOldDataMember()");
    return partOf(convert, name, false, result);
}

int fvConvertInObject::getOldBaseClass(const char *name, fvConvertInObject &result) const {
    const fpiOperationScope inOperation("fvConvertInObject::getOldBaseClass()");
    return partOf(convert, name, true, result);
}

// The same helper serves old and new data, since result is passed as its base class. The setters
// work on result because its record points into the new data.
int fvConvertInOutObject::getNewDataMember(const char *name, fvConvertInOutObject &result) {
    const fpiOperationScope inOperation("fvConvertInOutObject::getNewDataMember()");
    return partOf(convert, name, false, result);
}

int fvConvertInOutObject::getNewBaseClass(const char *name, fvConvertInOutObject &result) {
    const fpiOperationScope inOperation("fvConvertInOutObject::getNewBaseClass()");
    return partOf(convert, name, true, result);
}

/* ---- Registration and the wrapper -------------------------------------------------------- */

int fpiSetConversionFunction(const char *className, fvConversionFunction function) {
    // The function travels as a plain void function pointer; fpiConversionWrap casts it back to
    // fvConversionFunction before the call, which the language requires for the call to be valid.
    return fomSetConversionFunction(className, reinterpret_cast<void (*)(void)>(function)) ==
                   fomSuccess
               ? 1
               : 0;
}

// The object manager passes new before old, while the conversion function takes old before new.
void fpiConversionWrap(const fsmOID *, void (*function)(void), void *newData, void *oldData,
                       const ftmEntry *newShape, const ftmEntry *oldShape) {
    if (function == nullptr) return;
    // Both wrappers own their small records and free them on return, so a conversion function must
    // not keep pointers to them. If an allocation fails the wrapper holds null, and its accessors
    // refuse instead of reading.
    fvConvertInObject oldObject(new (std::nothrow) fpiConvertObject{oldShape, oldData});
    fvConvertInOutObject newObject(new (std::nothrow) fpiConvertObject{newShape, newData});
    reinterpret_cast<fvConversionFunction>(function)(oldObject, newObject);
}

int fpiHandle<fvFDObj>::setConversion(const char *className, fvConversionFunction function) const {
    const fpiOperationScope inOperation("fvHandle(fvFDObj)::setConversion()");
    if (ftm_upgrade_mode() == ftmModePostUpgrade) return refuse(fpiePostUpgr);
    fpiSessionData *session = fpiSessionDataGetFunction();
    // The wrapper is installed once per session, ahead of the first function. The flag is set only
    // after success, so a failed attempt is repeated by the next call.
    if (session != nullptr && !session->conversionWrapperSet) {
        if (fomSetConversionWrapper(fpiConversionWrap) != fomSuccess) return fpiFail();
        session->conversionWrapperSet = 1;
    }
    return fpiSetConversionFunction(className, function) == 1 ? 1 : fpiFail();
}

int fpiRef<fvFDObj>::setConversion(const char *className, fvConversionFunction function) const {
    return fpiHandle<fvFDObj>(*this).setConversion(className, function);
}

/* ---- Converting objects -------------------------------------------------------------------- */

int fpiConvert(fpiHandle<fvObj> &object) {
    if (!ftmSchemaHasMultipleShapes()) return 1;
    const uint32_t stored = fomGetObjPhysicalType(&object.h);
    // A stored type number of 0 means the shape could not be read; it becomes latest 0 and the
    // call fails.
    const uint32_t latest = stored != 0 ? ftmLatest_shape_num(stored) : 0;
    if (latest == 0) return 0;
    // Tested before the comparison with the stored shape, so an object already in the latest shape
    // is still deleted when that shape is a deleted one.
    if (ftmIsDeletedShape(latest))
        return fomDeleteObj(&object.h, fpiClearHandle, nullptr) == fomSuccess ? 1 : 0;
    if (latest == stored) return 1;
    fomSessionData *om = fomGetWS();
    // Nothing happens between open and close because the open for update itself converts the
    // object.
    if (fomOpenObj1(&object.h, fomOpenUpdate, 0, om) != fomSuccess) return 0;
    return fomCloseObj(&object.h, 0, om) == fomSuccess ? 1 : 0;
}

int fpiConvert(const fpiHandle<fvContObj> &container, unsigned int &count) {
    if (!ftmSchemaHasMultipleShapes()) return 1;
    fomHandle closed = containerHandle(container);
    // A container already at the current schema version is skipped without a walk, and count does
    // not change.
    if (fomContSchemaVersion(&closed) == ftm_schema_version_number()) return 1;
    // The walk passes over objects of deleted classes, which the object
    // manager opens for nothing but their deletion: they go first.
    uint32_t deleted = 0;
    bool all = fomDeleteObjsOfDeletedShapes(closed.oid.db, closed.oid.oc, fpiClearHandle,
                                            &deleted) == fomSuccess;
    // Added even when the deletion failed, so count reflects what was reported as deleted.
    count += deleted;
    fpiItr<fvObj> objects;
    if (container.contains(objects, fvcNoOpen) != 1) return 0;
    while (objects.next()) {
        /* A handle of its own: the walk's stays as the walk left it. */
        fpiHandle<fvObj> object(objects.id());
        // A failure does not stop the walk; the remaining objects still get their turn. An object
        // that needed no conversion also gives 1 and is counted. With 2 deleted and 5 walked, one
        // of them failing, count grows by 6 and the result is 0.
        if (fpiConvert(object) == 1)
            ++count;
        else
            all = false;
    }
    if (!all) return 0;
    // Marked only after full success, since the mark makes later calls skip the container.
    return fomMakeOcSchemaCurrent(&closed) == fomSuccess ? 1 : 0;
}

int fpiConvert(const fpiHandle<fvDBObj> &database, unsigned int &count) {
    if (!ftmSchemaHasMultipleShapes()) return 1;
    fpiItr<fvContObj> containers;
    if (database.contains(containers, fvcUpdate, fvcAllContObjs) != 1) return 0;
    // The cast uses the iterator as the handle of its current container and selects the container
    // overload. Containers finished before a failure are already marked current, so a repeated
    // call can pass over them.
    while (containers.next())
        if (fpiConvert(static_cast<const fpiHandle<fvContObj> &>(containers), count) != 1)
            return 0;
    return 1;
}

int fpiConvert(const fpiHandle<fvFDObj> &federation, unsigned int &count) {
    if (!ftmSchemaHasMultipleShapes()) return 1;
    fpiItr<fvDBObj> databases;
    if (federation.contains(databases, fvcUpdate) != 1) return 0;
    while (databases.next())
        if (fpiConvert(static_cast<const fpiHandle<fvDBObj> &>(databases), count) != 1) return 0;
    return 1;
}

/* ---- The public entry points --------------------------------------------------------------- */

int fpiHandle<fvContObj>::convertObjects() const {
    const fpiOperationScope inOperation("fvHandle(fvContObj)::convertObjects()");
    if (openMode() != fvcUpdate) return 0;
    unsigned int count = 0;
    return fpiConvert(*this, count);
}

int fpiRef<fvContObj>::convertObjects() const {
    return fpiHandle<fvContObj>(*this).convertObjects();
}

int fpiHandle<fvDBObj>::convertObjects() const {
    const fpiOperationScope inOperation("fvHandle(fvDBObj)::convertObjects()");
    if (openMode() != fvcUpdate) return 0;
    unsigned int count = 0;
    return fpiConvert(*this, count);
}

int fpiRef<fvDBObj>::convertObjects() const { return fpiHandle<fvDBObj>(*this).convertObjects(); }

int fpiHandle<fvFDObj>::convertObjects(unsigned char purge) const {
    const fpiOperationScope inOperation("fvHandle(fvFDObj)::convertObjects()");
    if (openMode() != fvcUpdate) return 0;
    // With a single shape per class there is nothing to convert, and the call succeeds without
    // trying a purge.
    if (!ftmSchemaHasMultipleShapes()) return 1;
    unsigned int count = 0;
    if (fpiConvert(*this, count) != 1) return 0;
    // Only the value 1 asks for the purge. It comes after the conversion because the old class
    // versions are needed until no object is stored in them. A failed purge gives 0 although the
    // objects are converted.
    if (purge != 1) return 1;
    return lookups != nullptr && lookups->purgeSchema != nullptr && lookups->purgeSchema() != 0
               ? 1
               : 0;
}

int fpiRef<fvFDObj>::convertObjects(unsigned char purge) const {
    return fpiHandle<fvFDObj>(*this).convertObjects(purge);
}

int fpiHandle<fvFDObj>::upgradeObjects(unsigned char purge) const {
    const fpiOperationScope inOperation("fvHandle(fvFDObj)::upgradeObjects()");
    // Needs an upgrade mode set beforehand by fvTrans::upgrade. The switch to post-upgrade mode
    // comes last, so a failed conversion or purge leaves the mode as it was and the call can be
    // repeated.
    if (ftm_upgrade_mode() == ftmModeNormal) return 0;
    if (convertObjects(purge) != 1) return 0;
    if (lookups == nullptr || lookups->setPostUpgradeMode == nullptr ||
        lookups->setPostUpgradeMode() == 0)
        return 0;
    return 1;
}

int fpiRef<fvFDObj>::upgradeObjects(unsigned char purge) const {
    return fpiHandle<fvFDObj>(*this).upgradeObjects(purge);
}

/* ---- Upgrade mode ---------------------------------------------------------------------------- */

int fpiEvolveUpgrade(fvTrans &transaction) {
    // The object manager must be initialised and the transaction not yet active; both are checked
    // before the mode is touched.
    if (!fomIsOmInitCalled()) return refuse(fpieUpgrdInit);
    if (transaction.state == fpiTransActive) return fpiReport(fpieUpgrdTrans, nullptr);
    return fomSetUpgradeConversion() == fomSuccess ? 1 : fpiFail();
}

int fvTrans::upgrade() {
    const fpiOperationScope inOperation("fvTrans::start()");
    return fpiEvolveUpgrade(*this);
}
