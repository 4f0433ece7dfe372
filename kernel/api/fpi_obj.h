/*
 * fpi_obj: the persistent base classes and the tests of persistence and
 * class.
 *
 * fvObj is {vptr, header word}: the header word is the object's varray-0
 * member, the address of the control block of its association array
 * (fomVCB), from which the object manager reaches the object's control
 * block; it is 0 for a transient object. In memory fvObj is 16 bytes (type
 * 26), on the page 8 (type 23). Its constructors set the vptr only and leave
 * the header word to the persistent allocation; an object built outside
 * the session's page buffers and copy space gets 0 there, so a stack or heap
 * object is never mistaken for a persistent one.
 *
 * The operations that need a persistent object (fvThisId, fvGetSize,
 * fvThis) answer the null identifier, 0 and the null handle for a transient
 * one rather than reading a control block that does not exist.
 */
#ifndef FV_API_FPI_OBJ_H
#define FV_API_FPI_OBJ_H

#include <stddef.h>
#include <stdint.h>

#include "api/fpi_handle.h"
#include "objects/fom.h"

/* Type numbers of the base classes, and the class numbers that federation,
 * database and partition handles answer. */
enum : uint32_t {
    fpiTypeAbstractObj = 1000,
    fpiTypeObj = 1001,
    fpiTypeContObj = 1002,
    fpiTypeFDObj = 1003,
    fpiTypeDBObj = 1004,
    fpiTypeAPObj = 1009
};

/* Selects the prototype constructor, which sets the vptr and touches no
 * member (used to capture a class's virtual table). */
enum fvInternalObj { fvcInternalObj };

class fvAbstractObj {
public:
    static const uint32_t fpiTypeN = fpiTypeAbstractObj;
    fvAbstractObj() {}
    virtual int fvIsKindOf(unsigned int type) const;
    virtual unsigned int fvGetTypeN() const = 0;
    virtual int fvValidate();
};

class fvGeneObj;
class fvCheckOutInfoObj;
class fvMapElem;

class fvObj : public fvAbstractObj {
public:
    static const uint32_t fpiTypeN = fpiTypeObj;

    /* The vptr; the header word is left as the persistent allocation wrote
     * it, and set to 0 outside persistent storage. */
    fvObj();
    fvObj(const fvObj &other);
    explicit fvObj(fvInternalObj) {}
    fvObj &operator=(const fvObj &) { return *this; }

    /* True only for 1001. */
    virtual int fvIsKindOf(unsigned int type) const;
    virtual unsigned int fvGetTypeN() const;
    virtual int fvValidate();
    virtual const char *fvGetTypeName() const;
    virtual ~fvObj();
    virtual int fvNewVersInit();
    virtual int fvCopyInit();
    virtual int fvPreMoveInit();
    virtual int fvPostMoveInit();

    /* The stored size (fsmHanObjSize); 0 for a transient object. */
    int fvGetSize() const;
    /* The identifier; null for a transient object. */
    fvId &fvThisId(fvId &id) const;
    fvId fvThisId() const;
    /* Mode 0: a kind-1 handle of this object; otherwise an open handle in
     * the mode (the handle's previous object is not closed). Transient:
     * the null handle. */
    fpiHandle<fvObj> &fvThis(fpiHandle<fvObj> &handle, fvMode mode) const;
    /* The same by value, or assigned to a reference. */
    fpiHandle<fvObj> fvThis(fvMode mode) const;
    fpiRef<fvObj> &fvThis(fpiRef<fvObj> &ref, fvMode mode) const;
    /* Opens for update; true, or false after fvThrowException. A transient
     * object: true, nothing done. */
    int fvUpdate();
    /* Gives back every open reference of the session to this object;
     * transient or not open: true. */
    int fvUnpin();
    /* One more open reference; true. */
    int fvIncOpenCount();
    /* The header word (0 for a transient object). */
    fomVCB *fvDysoc() const { return _assocVCB; }
    /* Opens for update (fvUpdate). */
    int mark_modified() { return fvUpdate(); }

    /* The system associations' words (fpi_assoc.h encoding). mapElems keeps
     * the generated word; the type manager registers the end under
     * 0xCC0003F1, and links match on bits 0 to 29 only. */
    static constexpr uint32_t nextVers_fvAssocN = 0x240003E8u;
    static constexpr uint32_t prevVers_fvAssocN = 0x180003E8u;
    static constexpr uint32_t geneObj_fvAssocN = 0x140003E9u;
    static constexpr uint32_t defaultToGeneObj_fvAssocN = 0x340003EAu;
    static constexpr uint32_t checkoutInfo_fvAssocN = 0x240003EBu;
    static constexpr uint32_t nameScope_fvAssocN = 0x040003ECu;
    static constexpr uint32_t nameObj_fvAssocN = 0x080003ECu;
    static constexpr uint32_t derivatives_fvAssocN = 0x040003EDu;
    static constexpr uint32_t derivedFrom_fvAssocN = 0x080003EDu;
    static constexpr uint32_t mapElems_fvAssocN = 0x4C0003F1u;

    /* Accessors of the system ends between fvObj objects (fpi_sysassoc.cpp,
     * on the routines of fpi_assoc.h). To-many ends: an iterator over the
     * targets, add, sub (count 0: every link; an end whose other end is
     * to-one removes one), del, exist (any link for the null handle). The
     * predicate forms deliver only the targets that satisfy the predicate
     * (query/fqr_scan.h; without a mode, closed handles). */
    int nextVers(fpiItr<fvObj> &itr, fvMode mode) const;
    int nextVers(fpiItr<fvObj> &itr, const char *predicate) const;
    int nextVers(fpiItr<fvObj> &itr, fvMode mode, fvAccessMode access, const char *predicate) const;
    int add_nextVers(const fpiHandle<fvObj> &h);
    int sub_nextVers(const fpiHandle<fvObj> &h);
    int del_nextVers();
    uint8_t exist_nextVers(const fpiHandle<fvObj> &h) const;
    uint8_t exist_nextVers() const;
    int nameScope(fpiItr<fvObj> &itr, fvMode mode) const;
    int nameScope(fpiItr<fvObj> &itr, const char *predicate) const;
    int nameScope(fpiItr<fvObj> &itr, fvMode mode, fvAccessMode access,
                  const char *predicate) const;
    int add_nameScope(const fpiHandle<fvObj> &h);
    int sub_nameScope(const fpiHandle<fvObj> &h, unsigned count = 0);
    int del_nameScope();
    uint8_t exist_nameScope(const fpiHandle<fvObj> &h) const;
    uint8_t exist_nameScope() const;
    int nameObj(fpiItr<fvObj> &itr, fvMode mode) const;
    int nameObj(fpiItr<fvObj> &itr, const char *predicate) const;
    int nameObj(fpiItr<fvObj> &itr, fvMode mode, fvAccessMode access, const char *predicate) const;
    int add_nameObj(const fpiHandle<fvObj> &h);
    int sub_nameObj(const fpiHandle<fvObj> &h, unsigned count = 0);
    int del_nameObj();
    uint8_t exist_nameObj(const fpiHandle<fvObj> &h) const;
    uint8_t exist_nameObj() const;
    int derivatives(fpiItr<fvObj> &itr, fvMode mode) const;
    int derivatives(fpiItr<fvObj> &itr, const char *predicate) const;
    int derivatives(fpiItr<fvObj> &itr, fvMode mode, fvAccessMode access,
                    const char *predicate) const;
    int add_derivatives(const fpiHandle<fvObj> &h);
    int sub_derivatives(const fpiHandle<fvObj> &h, unsigned count = 0);
    int del_derivatives();
    uint8_t exist_derivatives(const fpiHandle<fvObj> &h) const;
    uint8_t exist_derivatives() const;
    int derivedFrom(fpiItr<fvObj> &itr, fvMode mode) const;
    int derivedFrom(fpiItr<fvObj> &itr, const char *predicate) const;
    int derivedFrom(fpiItr<fvObj> &itr, fvMode mode, fvAccessMode access,
                    const char *predicate) const;
    int add_derivedFrom(const fpiHandle<fvObj> &h);
    int sub_derivedFrom(const fpiHandle<fvObj> &h, unsigned count = 0);
    int del_derivedFrom();
    uint8_t exist_derivedFrom(const fpiHandle<fvObj> &h) const;
    uint8_t exist_derivedFrom() const;
    /* The ends towards the genealogy (geneObj, defaultToGeneObj: to-one;
     * the latter one to one) and the check-out records (checkoutInfo:
     * to-many, each record's end to-one). */
    fpiHandle<fvGeneObj> &geneObj(fpiHandle<fvGeneObj> &h, fvMode mode) const;
    int set_geneObj(const fpiHandle<fvGeneObj> &h);
    int del_geneObj();
    uint8_t exist_geneObj(const fpiHandle<fvGeneObj> &h) const;
    uint8_t exist_geneObj() const;
    fpiHandle<fvGeneObj> &defaultToGeneObj(fpiHandle<fvGeneObj> &h, fvMode mode) const;
    int set_defaultToGeneObj(const fpiHandle<fvGeneObj> &h);
    int del_defaultToGeneObj();
    uint8_t exist_defaultToGeneObj(const fpiHandle<fvGeneObj> &h) const;
    uint8_t exist_defaultToGeneObj() const;
    int checkoutInfo(fpiItr<fvCheckOutInfoObj> &itr, fvMode mode) const;
    int checkoutInfo(fpiItr<fvCheckOutInfoObj> &itr, const char *predicate) const;
    int checkoutInfo(fpiItr<fvCheckOutInfoObj> &itr, fvMode mode, fvAccessMode access,
                     const char *predicate) const;
    int add_checkoutInfo(const fpiHandle<fvCheckOutInfoObj> &h);
    int sub_checkoutInfo(const fpiHandle<fvCheckOutInfoObj> &h);
    int del_checkoutInfo();
    uint8_t exist_checkoutInfo(const fpiHandle<fvCheckOutInfoObj> &h) const;
    uint8_t exist_checkoutInfo() const;
    /* mapElems: the map entries naming this object (one-way to-many;
     * fpi_map.cpp). sub removes count links (0: every one). */
    int mapElems(fpiItr<fvMapElem> &itr, fvMode mode) const;
    int mapElems(fpiItr<fvMapElem> &itr, const char *predicate) const;
    int mapElems(fpiItr<fvMapElem> &itr, fvMode mode, fvAccessMode access,
                 const char *predicate) const;
    int add_mapElems(const fpiHandle<fvMapElem> &h);
    int sub_mapElems(const fpiHandle<fvMapElem> &h, unsigned count = 0);
    int del_mapElems();
    uint8_t exist_mapElems(const fpiHandle<fvMapElem> &h) const;
    uint8_t exist_mapElems() const;
    /* The to-one end prevVers: get (into the handle, by value, or into a
     * reference), set (101 when set; null clears it), del, exist. */
    fpiHandle<fvObj> &prevVers(fpiHandle<fvObj> &h, fvMode mode) const;
    fpiHandle<fvObj> prevVers(fvMode mode) const;
    int set_prevVers(const fpiHandle<fvObj> &h);
    int del_prevVers();
    uint8_t exist_prevVers(const fpiHandle<fvObj> &h) const;
    uint8_t exist_prevVers() const;

    static fpiHandle<fvObj> &enclosingPersistentObject(const void *address,
                                                       fpiHandle<fvObj> &handle);
    static fpiHandle<fvObj> enclosingPersistentObject(const void *address);
    static fpiRef<fvObj> &enclosingPersistentObject(const void *address, fpiRef<fvObj> &ref);

    /* Persistent creation of an fvObj (fpi_new.h): near the session's
     * default database (or default container), a handle of an object,
     * identifier or database, an identifier, or an object. Where no
     * persistent object can be made the memory is the transient fallback
     * (heap, vptr and header word zeroed), never null. */
    static void *operator new(size_t size);
    static void *operator new(size_t size, const fvHandleBase &hint);
    static void *operator new(size_t size, const fvId &hint);
    static void *operator new(size_t size, const fvObj *hint);
    /* The handle form; the text (a class name) is not used. */
    static void *operator new(size_t size, const fvHandleBase &hint, const char *typeName);
    static void *operator new(size_t, void *place) { return place; }
    /* Null: warning 148. Transient: freed. Persistent without header:
     * warning 149. Otherwise the object is deleted with propagation through
     * the object manager (its destructors have already run: the delete
     * expression ran them). */
    static void operator delete(void *address);
    static void operator delete(void *, void *) {}

private:
    friend struct fpiObjAccess;
    fomVCB *_assocVCB;
};

/* The object's control block (null for a transient object). */
fomOCB *fpiObjOCB(const fvObj *object);

/* Non-zero when the address lies in the session's page buffers or copy
 * space; 0 while the third creation flag is set, before the storage manager
 * was initialised in the session, or for null. */
int fpiIsPersistent(const void *address, fcmSession *session);
int fpiIsStorePers(const void *address);
/* Class tests. */
int fpiIsKindOf_2(unsigned int type, unsigned int wanted);
int fpiIsKindOf(char *object, unsigned char useVirtual, unsigned int wanted, unsigned int type);
/* The object manager's destructor callback: the virtual destructor in
 * place, or warning 69 without a vptr. */
void fpiInvokeObjDt(char *object);
int fpiUnpinObjCompletely(fvObj *object);
unsigned int fpiReferenceTypeNumber(unsigned int type);

/* Process start: registers fvObj's virtual table with the type manager. */
void fpiRegisterObjVTable();
/* Deletes a persistent object whose destructors have run (its control
 * block given) with propagation through the object manager, which clears
 * the session's other handles on it (fpiClearHandle). */
void fpiDeletePersistent(fvObj *object, fomOCB *ocb);

#endif
