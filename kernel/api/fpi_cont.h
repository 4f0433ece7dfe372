/*
 * fpi_cont: containers through handles.
 *
 * fvContObj is the persistent base class of containers: every container
 * has one container object (its slot is the storage manager's container
 * object identifier), and a handle of that object stands for the
 * container. fpiHandle<fvContObj> adds the container operations: opening
 * a container by name in a database, testing that it exists, closing it
 * (close mode 1 also closes every handle of the session into it and
 * unlocks it in the storage manager), its name, its storage open mode and
 * updated flag, refreshing a read-only view of it, its database and
 * controlling partition, and its sizes (hash setting, pages, growth,
 * logical pages).
 *
 * The container of an object is found through the object manager
 * (fpiGetContHandle); the database of a container is read off its
 * identifier, with no call below.
 *
 * Refusals and failures follow fpi_handle.h: the record at level 2, then
 * pending errors raised; an invalid handle changes nothing.
 */
#ifndef FV_API_FPI_CONT_H
#define FV_API_FPI_CONT_H

#include <stddef.h>
#include <stdint.h>

#include "api/fpi_handle.h"
#include "api/fpi_obj.h"

/* The container base class (type 1002). */
class fvSysIndex;
template <class T> class fpiItr;

class fvContObj : public fvObj {
public:
    static const uint32_t fpiTypeN = fpiTypeContObj;

    fvContObj() {}
    /* The prototype constructor: the virtual table only. */
    explicit fvContObj(fvInternalObj internal) : fvObj(internal) {}

    /* Persistent creation of a container with its container object
     * (fpi_new.h), as fvObj's forms; the container forms take the name
     * (empty: none), hash setting, initial pages (at most 65535) and
     * growth percent (0: the class's defaults). */
    static void *operator new(size_t size);
    static void *operator new(size_t size, const fvHandleBase &hint);
    static void *operator new(size_t size, const fvId &hint);
    static void *operator new(size_t size, const fvObj *hint);
    static void *operator new(size_t size, const fvHandleBase &hint, const char *typeName);
    static void *operator new(size_t size, const char *name, unsigned int hash, unsigned int pages,
                              unsigned int growth, const fvHandleBase &hint);
    static void *operator new(size_t size, const char *name, unsigned int hash, unsigned int pages,
                              unsigned int growth, const fvId &hint);
    static void *operator new(size_t size, const char *name, unsigned int hash, unsigned int pages,
                              unsigned int growth, const fvObj *hint);
    static void *operator new(size_t, void *place) { return place; }

    /* True for 1002 and 1001. */
    int fvIsKindOf(unsigned int type) const override;
    unsigned int fvGetTypeN() const override;
    const char *fvGetTypeName() const override;

    /* A handle (into the given one, by value) or reference to this
     * container object (fvObj::fvThis). */
    fpiHandle<fvContObj> &fvThis(fpiHandle<fvContObj> &handle, fvMode mode) const;
    fpiHandle<fvContObj> fvThis(fvMode mode) const;
    fpiRef<fvContObj> &fvThis(fpiRef<fvContObj> &ref, fvMode mode) const;

    /* The container's system indexes (fvSysIndex::container is the to-one
     * other end; both ends propagate, this one locks and deletes). The
     * accessors are generated in fpi_sysassoc.cpp. */
    static constexpr uint32_t indexes_fvAssocN = 0xE40003F0u;
    int indexes(fpiItr<fvSysIndex> &itr, fvMode mode) const;
    int indexes(fpiItr<fvSysIndex> &itr, const char *predicate) const;
    int indexes(fpiItr<fvSysIndex> &itr, fvMode mode, fvAccessMode access,
                const char *predicate) const;
    int add_indexes(const fpiHandle<fvSysIndex> &h);
    int sub_indexes(const fpiHandle<fvSysIndex> &h);
    int del_indexes();
    uint8_t exist_indexes(const fpiHandle<fvSysIndex> &h) const;
    uint8_t exist_indexes() const;
};

template <class T> class fpiItr;

/* The handle of a container: the handle of its container object. */
template <> class fpiHandle<fvContObj> : public fpiHandle<fvObj> {
public:
    fpiHandle() {}
    fpiHandle(const fpiHandle &source) : fpiHandle<fvObj>(source) {}
    fpiHandle(const fvId &id) : fpiHandle<fvObj>(id) {}
    fpiHandle(const fvContObj *object) : fpiHandle<fvObj>(static_cast<const fvObj *>(object)) {}
    /* As the identifier constructor. */
    fpiHandle(const fpiRef<fvContObj> &ref);
    /* Null, then the identifier after the class check of 1002 (351). */
    fpiHandle(const d_Ref_Any &ref);

    fpiHandle &operator=(const fpiHandle &source) {
        fpiHandle<fvObj>::operator=(source);
        return *this;
    }
    fpiHandle &operator=(const fvId &id) {
        fpiHandle<fvObj>::operator=(id);
        return *this;
    }
    fpiHandle &operator=(const fvContObj *object) {
        fpiHandle<fvObj>::operator=(static_cast<const fvObj *>(object));
        return *this;
    }
    fvContObj *operator*() const { return static_cast<fvContObj *>(fpiHandle<fvObj>::operator*()); }
    fvContObj *operator->() const { return **this; }

    /* The object handle's open(mode) and close() stay available. */
    using fpiHandle<fvObj>::open;
    using fpiHandle<fvObj>::close;

    /* 1 when the container of that name can be opened in the database (this
     * handle then holds its container object); 0 otherwise, without
     * raising "no such container" (2126, 2173). */
    int exist(const fpiHandle<fvDBObj> &database, const char *name, fvMode mode = fvcRead);
    /* Opens the named container of the database in the mode; 1, or 0. */
    int open(const fpiHandle<fvDBObj> &database, const char *name, fvMode mode = fvcRead);
    /* fvcCloseAndUnlock: closes this handle, every handle of the session
     * into the container and the container itself (unlocking it); other
     * modes close this handle only. 1, or 0 (68). */
    int close(fvCloseMode mode) const;
    /* The container's name in one of the C interface's name strings, or
     * null. */
    const char *name() const;
    /* The storage manager's open mode of the container: 0 not open. */
    int openMode() const;
    /* The storage manager's updated flag of the container. */
    int isUpdated() const;
    /* Re-reads a container open for read: *changed becomes 1 when another
     * transaction committed it since. Open handles into it are refused
     * (166) unless force closes them. 1, or 0. */
    int refreshOpen(fvMode mode, unsigned char *changed, unsigned char force = 0) const;
    /* Sizes; the unavailable value (-1, 0) for a container that cannot be
     * read. */
    int hash();
    int nPage();
    int percentGrow();
    int numLogicalPages();
    /* The database handle #n-0-0-0 of the container's database. */
    fpiHandle<fvDBObj> &containedIn(fpiHandle<fvDBObj> &result) const;
    fpiHandle<fvDBObj> containedIn() const;
    fpiRef<fvDBObj> &containedIn(fpiRef<fvDBObj> &result) const;
    /* The partition controlling the container (null when none). */
    fpiHandle<fvAPObj> &controlledBy(fpiHandle<fvAPObj> &result);
    fpiHandle<fvAPObj> controlledBy();
    fpiRef<fvAPObj> &controlledBy(fpiRef<fvAPObj> &result);
    /* Moves control of the container to the partition, or back to its
     * database; the session's handles into the container are closed
     * first. 1, 0, or the refusal's result (906, 303). */
    int transferControl(const fpiHandle<fvAPObj> &partition);
    int returnControl();

    /* Locks the container in read or update mode (909 for another mode),
     * and releases it (fpi_lockvers.cpp); 906 for an invalid handle. 1, or
     * 0 / the refusal's result. */
    int lockNoProp(fvLockMode mode) const;
    int unlockNoProp() const;

    /* Starts an iteration over the container's objects (iterators). */
    int contains(fpiItr<fvObj> &iterator, fvMode mode = fvcRead) const;

    /* Look-up by name of a container object (1002) in the scope
     * (fpiLookupObj); 1, or 0. Containers have no keyed look-up. */
    int lookupObj(const fvHandleBase &scope, const char *name, fvMode mode);

    /* Brings every object of the container to the latest shape of its class
     * and marks the container current (fpi_convert.cpp): 1 when all
     * converted; 0 otherwise, silently when the container is not open for
     * update. */
    int convertObjects() const;
};

/* A reference of a container: an identifier with the container forms. */
template <> class fpiRef<fvContObj> {
public:
    fvId id;

    fpiRef() : id() {}
    fpiRef(const fvId &i) : id(i) {}
    fpiRef(const fvContObj *object) : id() { id = static_cast<const fvObj *>(object); }
    /* Null, then the identifier, after the class check of 1002 (351). */
    fpiRef(const d_Ref_Any &ref);
    fpiRef &operator=(const fvHandleBase &handle) {
        id = handle;
        return *this;
    }
    operator const fvId &() const { return id; }

    fpiHandle<fvDBObj> &containedIn(fpiHandle<fvDBObj> &result) const;
    fpiHandle<fvDBObj> containedIn() const;
    fpiRef<fvDBObj> &containedIn(fpiRef<fvDBObj> &result) const;
    fpiHandle<fvAPObj> &controlledBy(fpiHandle<fvAPObj> &result) const;
    fpiHandle<fvAPObj> controlledBy() const;
    fpiRef<fvAPObj> &controlledBy(fpiRef<fvAPObj> &result) const;
    /* The handle form into a temporary handle, whose identifier the
     * reference takes; the handle form's result. */
    int lookupObj(const fvHandleBase &scope, const char *name, fvMode mode);
    /* The handle form (fpi_convert.cpp), on a handle of the reference. */
    int convertObjects() const;
};

/* Process start: registers fvContObj's virtual table with the type
 * manager. */
void fpiRegisterContVTable();

/* The container of the object into result (null first); 1, or 0 after
 * 906 or the object manager's failure. */
int fpiGetContHandle(const fpiHandle<fvObj> &object, fpiHandle<fvContObj> &result);
/* The database handle of the container's database into result; 1, or the
 * refusal's result (906). */
int fpiGetDBHandle(const fpiHandle<fvContObj> &container, fpiHandle<fvDBObj> &result);

/* ---- Reference forms of the object operations that yield a handle ---------------- */

template <class T>
fpiHandle<fvContObj> &fpiRef<T>::containedIn(fpiHandle<fvContObj> &result) const {
    const fpiHandle<fvObj> temporary(id);
    return temporary.containedIn(result);
}
template <class T> fpiHandle<fvContObj> fpiRef<T>::containedIn() const {
    const fpiHandle<fvObj> temporary(id);
    return temporary.containedIn();
}
template <class T> fpiRef<fvContObj> &fpiRef<T>::containedIn(fpiRef<fvContObj> &result) const {
    const fpiHandle<fvObj> temporary(id);
    return temporary.containedIn(result);
}
template <class T>
fpiHandle<fvObj> &fpiRef<T>::copy(const fpiHandle<fvObj> &near, fpiHandle<fvObj> &result) const {
    const fpiHandle<fvObj> temporary(id);
    return temporary.copy(near, result);
}
template <class T>
fpiRef<fvObj> &fpiRef<T>::copy(const fpiHandle<fvObj> &near, fpiRef<fvObj> &result) const {
    const fpiHandle<fvObj> temporary(id);
    return temporary.copy(near, result);
}
template <class T> fpiHandle<fvObj> fpiRef<T>::copy(const fpiHandle<fvObj> &near) const {
    const fpiHandle<fvObj> temporary(id);
    return temporary.copy(near);
}

#endif
