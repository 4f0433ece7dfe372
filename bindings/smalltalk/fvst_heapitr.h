/*
 * fvst_heapitr: the heap iterators libfvst hands to the Smalltalk side.
 *
 * The scans over objects, the container walks of a database and the
 * partition walks all return one of these by address; the Smalltalk side
 * only advances it, reads its current element and frees it, always through
 * the three iterator entry points. Those entry points must work whatever
 * the kernel iterator inside is (an object iterator with the wanted class,
 * a container iterator, a database or partition iterator, whose layouts
 * differ), so the record is a small polymorphic wrapper rather than the
 * kernel iterator itself.
 *
 * Made with new, freed by the iterator's delete entry point.
 */
#ifndef FV_BINDINGS_SMALLTALK_FVST_HEAPITR_H
#define FV_BINDINGS_SMALLTALK_FVST_HEAPITR_H

#include <stdint.h>

#include "api/fpi_ap.h"
#include "api/fpi_cont.h"
#include "api/fpi_db.h"
#include "api/fpi_handle.h"
#include "api/fpi_itr.h"

class fvstHeapItr {
public:
    virtual ~fvstHeapItr() = default;
    /* One step: true when a new current element was reached. */
    virtual bool step() = 0;
    /* The current element into out: an open element is opened again
     * through out with out's own reference; a number handle is copied. */
    virtual void currentInto(fpiHandle<fvObj> &out) const = 0;
};

/* The current element of an object-kind iterator into out. */
inline void fvstObjectInto(const fpiHandle<fvObj> &item, fpiHandle<fvObj> &out) { out = item; }

/* An iterator over objects of any class: the wanted class is the one the
 * scan names, not the iterator's C++ class. */
class fvstObjItr : public fvstHeapItr {
public:
    explicit fvstObjItr(uint32_t typeN) : item(), itr(item, typeN) {}
    bool step() override { return itr.next(); }
    void currentInto(fpiHandle<fvObj> &out) const override { fvstObjectInto(item, out); }

    fpiHandle<fvObj> item;
    fvIteratorObjOrContObj itr;
};

/* A heap form of a kernel fpiItr<T> (containers, databases, partitions). */
template <class T> class fvstItrOf : public fvstHeapItr {
public:
    bool step() override { return itr.next(); }
    void currentInto(fpiHandle<fvObj> &out) const override;

    fpiItr<T> itr;
};

/* Containers are object handles; databases and partitions are number
 * handles, whose value is all there is to copy. */
template <> inline void fvstItrOf<fvContObj>::currentInto(fpiHandle<fvObj> &out) const {
    fvstObjectInto(itr, out);
}
template <class T> void fvstItrOf<T>::currentInto(fpiHandle<fvObj> &out) const {
    const fsmOID id = static_cast<const fvHandleBase &>(itr).h.oid;
    const uint8_t kind = static_cast<const fvHandleBase &>(itr).h.kind;
    out.nullify();
    out.h.kind = kind;
    out.h.oid = id;
}

#endif
