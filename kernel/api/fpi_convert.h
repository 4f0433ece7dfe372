/*
 * fpi_convert: object conversion after a schema change.
 *
 * When a class has been evolved, the object manager brings an object stored
 * in an older shape to the latest shape of its class when it is activated.
 * An application takes part through a conversion function registered per
 * class name (fpiHandle<fvFDObj>::setConversion): it is called with the
 * object's old data (a constant fvConvertInObject) and its new data (an
 * fvConvertInOutObject) and reads members of the old shape and sets members
 * of the new one by member path ("a", "inner.b", "Base::x"; an array member
 * gives its first element). The handles' convertObjects bring every object
 * of a container, a database or the federated database to the latest shape
 * (objects of a deleted class are deleted), and upgradeObjects does so in
 * the upgrade mode that fvTrans::upgrade sets, then moves the process into
 * the post-upgrade mode, in which no conversion function can be registered.
 *
 * The accessors refuse a wrong member at level 2 without a handle: 916 an
 * unknown path, 917 a member that is not basic, 918 a basic member of
 * another base type, 919 an accessor over no data. A getter then stores 0.
 * The conversions signal nothing of their own: a handle not open for
 * update gives 0 silently, and the object manager's errors (open, delete,
 * close) are its own.
 *
 * The member look-ups reach the stored schema, a layer above this one,
 * through the record it installs (fpiSetConversionLookups).
 */
#ifndef FV_API_FPI_CONVERT_H
#define FV_API_FPI_CONVERT_H

#include <stdint.h>

#include "api/fpi_cont.h"
#include "api/fpi_db.h"
#include "api/fpi_fd.h"
#include "api/fpi_handle.h"
#include "api/fpi_trans.h"
#include "storage/base/fsm_handle.h"

struct ftmEntry;

/* The data of one object in one shape: the shape's type entry (its first
 * word the shape's type number) and the address of the data in that shape's
 * memory layout. */
struct fpiConvertObject {
    const ftmEntry *shape;
    void *data;
};

/* The old data of an object under conversion, read-only. */
class fvConvertInObject {
public:
    fvConvertInObject() : convert(nullptr) {}
    /* Takes over the convert object (may be null). */
    explicit fvConvertInObject(fpiConvertObject *object) : convert(object) {}
    /* Frees the convert object it holds. */
    virtual ~fvConvertInObject();
    fvConvertInObject(const fvConvertInObject &) = delete;
    fvConvertInObject &operator=(const fvConvertInObject &) = delete;

    /* The member's value into value: 1, or 0 with value 0 after 916, 917,
     * 918 or 919. */
    int getInt8(const char *path, signed char &value) const;
    int getUInt8(const char *path, unsigned char &value) const;
    int getInt16(const char *path, short &value) const;
    int getUInt16(const char *path, unsigned short &value) const;
    int getInt32(const char *path, int &value) const;
    int getUInt32(const char *path, unsigned int &value) const;
    int getFloat32(const char *path, float &value) const;
    int getFloat64(const char *path, double &value) const;
    int getInt64(const char *path, long long &value) const;
    int getUInt64(const char *path, unsigned long long &value) const;

    /* result over the embedded member (not a base-class part) of that name
     * in this data: 1; 0 after 919 for an accessor over no data, 917 for a
     * member that is not embedded or is a base-class part, 0 without a
     * message for an unknown name. result's own data is let go first. */
    int getOldDataMember(const char *name, fvConvertInObject &result) const;
    /* result over the part of the named base class: 1; 0 after 919, or 916
     * for a class that is no base of this one. */
    int getOldBaseClass(const char *name, fvConvertInObject &result) const;

    /* The data it reads or writes; null after default construction. */
    fpiConvertObject *convert;
};

/* The new data of an object under conversion: the getters and the setters. */
class fvConvertInOutObject : public fvConvertInObject {
public:
    fvConvertInOutObject() {}
    explicit fvConvertInOutObject(fpiConvertObject *object) : fvConvertInObject(object) {}

    /* Writes the value into the member: 1, or 0 after 916, 917, 918 or 919
     * (nothing written). */
    int setInt8(const char *path, signed char value);
    int setUInt8(const char *path, unsigned char value);
    int setInt16(const char *path, short value);
    int setUInt16(const char *path, unsigned short value);
    int setInt32(const char *path, int value);
    int setUInt32(const char *path, unsigned int value);
    int setFloat32(const char *path, float value);
    int setFloat64(const char *path, double value);
    int setInt64(const char *path, long long value);
    int setUInt64(const char *path, unsigned long long value);

    /* As getOldDataMember and getOldBaseClass, in the new data. */
    int getNewDataMember(const char *name, fvConvertInOutObject &result);
    int getNewBaseClass(const char *name, fvConvertInOutObject &result);
};

/* ---- The stored schema's look-ups ----------------------------------------------------- */

/* What the stored schema (a layer above) answers for the accessors. */
struct fpiConversionLookups {
    /* Resolves a member path in the shape (a type number, older shapes
     * too): the member kind (fpiMemberKind numbering, else another stored
     * kind), its base type (fvBaseType numbering) and its byte offset in
     * the shape's memory layout (the first element of an array). 1, or 0
     * for an unknown or malformed path (no message). */
    int (*findMemberPath)(unsigned int type, const char *path, unsigned int *kind,
                          unsigned int *baseType, int32_t *offset);
    /* The member of that name in the shape: 1 with the offset and the
     * embedded class's entry for an embedded member that is not a base
     * part; 2 for another member; 0 when there is none. */
    int (*findEmbedded)(unsigned int type, const char *name, int32_t *offset,
                        const ftmEntry **entry);
    /* The part of the named base class in the shape: 1 with its offset and
     * the base's entry, else 0. */
    int (*findBase)(unsigned int type, const char *name, int32_t *offset, const ftmEntry **entry);
    /* Purges the old class versions no schema uses any more; nonzero on
     * success. */
    int (*purgeSchema)(void);
    /* Post-upgrade mode, with the stored schema-change summary's protected
     * and verification lists emptied; nonzero on success. */
    int (*setPostUpgradeMode)(void);
};
/* Registers the record (null: none); it must outlive its use. */
void fpiSetConversionLookups(const fpiConversionLookups *lookups);

/* ---- Registration and the object manager's call ------------------------------------------ */

/* Registers the function for the older shapes of the named class with the
 * object manager: 1, or 0 after its error. */
int fpiSetConversionFunction(const char *className, fvConversionFunction function);

/* The wrapper the object manager calls on an object just brought to the
 * latest shape of its class (oid not used): runs the function over the
 * old data in the old shape and the new data in the new one. */
void fpiConversionWrap(const fsmOID *oid, void (*function)(void), void *newData, void *oldData,
                       const ftmEntry *newShape, const ftmEntry *oldShape);

/* The body of fvTrans::upgrade. */
int fpiEvolveUpgrade(fvTrans &transaction);

/* ---- Converting objects ---------------------------------------------------------------- */

/* One object: deleted when its class's latest shape is deleted; opened for
 * update (which converts it) and closed when it is stored in an older
 * shape. 1, or 0 when an object-manager call failed. */
int fpiConvert(fpiHandle<fvObj> &object);
/* Every object of a container; count grows by each object converted. 1
 * when all were, and the container is then marked current; 0 otherwise
 * (the container's schema version left as it was). */
int fpiConvert(const fpiHandle<fvContObj> &container, unsigned int &count);
/* Every container of the database, in turn; the first failure stops. */
int fpiConvert(const fpiHandle<fvDBObj> &database, unsigned int &count);
/* Every database of the federation, in turn; the first failure stops. */
int fpiConvert(const fpiHandle<fvFDObj> &federation, unsigned int &count);

#endif
