/*
 * fpi_handle: object identifiers, references and handles.
 *
 * Applications reach persistent objects through identifiers (fvId,
 * fvShortId), references (fpiRef<T>, fpiShortRef<T>: an identifier, never
 * pinning anything) and handles (fpiHandle<T> over fvHandleBase), which
 * hold either an identifier or an open object with its control block.
 *
 * fvHandleBase is {fomHandle, next, prev}: the object manager's handle is
 * the first member, so a handle is passed to the object manager as it is.
 * Kinds: 0 an open object (or null: both words 0), 1 an identifier, 2 a
 * federated database, 3 a database, 4 a partition (kinds 2 to 4 carry their
 * number in the identifier's database field). An open handle owns exactly
 * one open reference of its object: copying opens again, closing,
 * reassigning and destroying give the reference back.
 *
 * Every handle that has been used is linked into its session's handle list
 * (fpi_hlist.h), a circular list through next and prev behind a dummy head
 * in the session's fpiSessionData; linking inserts after the head and only
 * an unlinked handle (prev null). A handle belongs to one session and is
 * used only in the thread where that session is current; nothing is locked.
 *
 * Refusals signal the interface's records (fpi_err.h) at level 2 and then
 * raise pending errors (fvThrowException); operations return 1 on success,
 * 0 or the handler's result on failure, and an invalid handle changes no
 * object.
 */
#ifndef FV_API_FPI_HANDLE_H
#define FV_API_FPI_HANDLE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "objects/fom.h"

/* Open modes; any value above 9 is refused with 908. */
enum fvMode : unsigned { fvcNoOpen = 0, fvcRead = 1, fvcUpdate = 2, fpiMaxOpenMode = 9 };
/* How a predicate iterator means to use what it reads; accepted and not
 * used. */
enum fvAccessMode : unsigned { fvcDefaultAccess = 0 };

/* Lock modes; other values are refused (909). */
enum fvLockMode : unsigned { fvcLockRead = 0, fvcLockUpdate = 1, fpiMaxLockMode = 1 };

/* Versioning of an object; bits 4 and 5 of its storage type. Values above
 * 2 are refused (910). */
enum fvVersMode : unsigned {
    fvcNoVers = 0,
    fvcLinearVers = 1,
    fvcBranchVers = 2,
    fpiMaxVersMode = 2
};

/* Closing a container: fvcCloseAndUnlock also closes the session's handles
 * into it and closes and unlocks it in the storage manager; any other value
 * closes the handle's object only. */
enum fvCloseMode : unsigned { fvcCloseHandle = 0, fvcCloseAndUnlock = 1 };

/* Handle kinds (the fomHandle kind byte). */
enum fpiHandleKind : uint8_t {
    fpiKindObject = 0,
    fpiKindId = 1,
    fpiKindFD = 2,
    fpiKindDB = 3,
    fpiKindAP = 4
};

class fvObj;
class fvContObj;
class fvHandleBase;
class fvFDObj;
class fvDBObj;
class fvAPObj;
struct fvKey;

/* Database, container, logical page, slot; all zero is the null
 * identifier. Printed "#db-oc-page-slot". */
struct fvId {
    uint16_t db;
    uint16_t oc;
    uint16_t page;
    uint16_t slot;

    bool isNull() const { return db == 0 && oc == 0 && page == 0 && slot == 0; }
    /* Database, container and page all non-zero. */
    bool isOK() const { return db != 0 && oc != 0 && page != 0; }
    /* Null pointer: null. Persistent object: its identifier. Transient
     * object: unchanged. */
    fvId &operator=(const fvObj *object);
    fvId &operator=(const fvHandleBase &handle);
    bool operator==(const fvObj *object) const;
    bool operator==(const fvHandleBase &handle) const;
    /* isOK and the object manager confirms, without messages. */
    bool isValid() const;
    /* Marks the object updated; 1, or 0 after fvThrowException. */
    int update();
    /* Opens the object in the mode and returns it (the open reference is
     * kept); null for the null identifier or a failed open. */
    fvObj *vm(fvMode mode);
    /* Adds one open reference and returns the object, or null. */
    fvObj *pin(fvMode mode = fvcRead) const;
    /* Gives one open reference back. */
    void unpin() const;
    /* Catalog message 11, "#%d-%d-%d-%d%s", with "\n" when newline. */
    void print(FILE *file = stdout, unsigned char newline = 1) const;
    /* Into buffer, or the session's identifier print buffer when null. */
    char *sprint(char *buffer = nullptr) const;
};

/* Page and slot within a container known from elsewhere; "#?-?-page-slot". */
struct fvShortId {
    uint16_t page;
    uint16_t slot;

    fvShortId &operator=(const fvObj *object);
    fvShortId &operator=(const fvHandleBase &handle);
    bool operator==(const fvObj *object) const;
    bool operator==(const fvHandleBase &handle) const;
    /* Catalog message 12, "#?-?-%d-%d%s". */
    void print(FILE *file = stdout, unsigned char newline = 1) const;
    char *sprint(char *buffer = nullptr) const;
};

/* The untyped reference of the ODMG binding: begins with an fvId. */
struct d_Ref_Any {
    fvId id;
};

/* The null identifiers (exported). */
extern fvId fvcNullId;
extern fvShortId fvcNullShortId;

/* The storage of every handle: the object manager's handle, then the
 * links of the session's handle list (both null while unlinked). */
class fvHandleBase {
public:
    fomHandle h;
    fvHandleBase *next;
    fvHandleBase *prev;

    fvHandleBase() : h(), next(nullptr), prev(nullptr) {}
    /* A list head: a handle whose links point to itself. */
    static fvHandleBase *createHandleStackDummyHead();

    uint8_t kind() const { return h.kind; }
    /* Kind 0 with both words 0, or another kind with a null identifier. */
    bool isNullHandle() const;
    /* Kind 0 with a control block. */
    bool isOpen() const { return h.kind == fpiKindObject && h.ocb != nullptr; }
    /* Open, or kind 1 with database, container and page non-zero. */
    bool isValidObjHandle() const;
    /* The identifier: from the control block when open, the stored one
     * otherwise (null for a null kind-0 handle). */
    fvId id() const;
    /* The session whose list the handle belongs to: the current one. */
    fcmSession *session() const;
    /* Inserts after the session's head unless already linked. */
    void link(fcmSession *session);
    /* Neighbours point past the handle; its own links stay. */
    void unlink();
    /* Links pointed at the handle itself. */
    void detach() { next = prev = this; }
    bool isLinked() const { return prev != nullptr; }

protected:
    /* Gives the open reference back (fomCloseObj in the handle's session):
     * the handle becomes kind 1 of the object. 1, or 0 after the object
     * manager's signal. Not open: 1. */
    int closeObject();
    /* Kind 0, null. */
    void makeNull() { h = fomHandle(); }
    /* Kind and value of another handle. */
    void copyValue(const fvHandleBase &source) { h = source.h; }
};
static_assert(sizeof(fvHandleBase) == 40, "fvHandleBase is {fomHandle, next, prev}");

template <class T> class fpiHandle;
template <class T> class fpiRef;
template <class T> class fpiItr;

/* The object handle; the typed handles of persistent classes derive from
 * it. */
template <> class fpiHandle<fvObj> : public fvHandleBase {
public:
    fpiHandle() {}
    /* Copies kind and value; an open source is opened again through the
     * copy, which is linked into the source's session. */
    fpiHandle(const fpiHandle &source);
    /* Kind 3 when only the database number is set, else kind 1; unlinked. */
    fpiHandle(const fvId &id);
    /* Kind 0 on a persistent object, taking over the open reference its
     * producer holds; linked. Null or transient: the null handle. */
    fpiHandle(const fvObj *object);
    /* Kind 1 of the reference's identifier; unlinked; no class check. */
    fpiHandle(const d_Ref_Any &ref);
    ~fpiHandle();

    fpiHandle &operator=(const fpiHandle &source);
    /* Closes, then kind 1 (never 3). */
    fpiHandle &operator=(const fvId &id);
    /* Closes, then kind 1 with page and slot replaced. */
    fpiHandle &operator=(const fvShortId &id);
    /* Closes; null pointer: null; persistent: kind 0, linked; transient:
     * as the close left it. */
    fpiHandle &operator=(const fvObj *object);
    /* Closes; kind 0, null; stays linked. */
    void nullify();
    /* Kind 1 of the argument's container (page 0, slot 0); 132 unless the
     * argument is of kind 0 or 1. */
    int set_container(const fpiHandle &container);

    /* Identifiers equal in all four numbers; kinds are not compared. */
    bool operator==(const fpiHandle &other) const;
    bool operator!=(const fpiHandle &other) const { return !(*this == other); }
    /* Null pointer: this handle is null. Transient: false. */
    bool operator==(const fvObj *object) const;

    /* Kind 1 is opened for read first; the object, or null. */
    fvObj *operator*() const;
    /* A ring slot for an open handle, else the handle's own identifier. */
    fvId *get_oid() const;
    /* Always a ring slot filled with the identifier. */
    operator fvId &() const;
    /* 1 read, 2 update, 0 not open. */
    int get_openMode() const;
    /* Kind 0: open; kind 1: valid and confirmed by the object manager
     * without messages; kinds 2 to 4: their handle's test. */
    int isValid() const;
    bool isGoodPTR() const { return h.kind == fpiKindObject && h.data != nullptr; }
    bool isGoodOID() const;
    fvObj *get_vm() const;
    int update() const { return open(fvcUpdate); }
    /* Opens in the mode and adds one open reference; null and nothing
     * added when it cannot be opened. */
    fvObj *pin(fvMode mode = fvcRead) const;
    /* Gives one open reference back (kind 1 opened for read first). */
    void unpin() const;

    void print(FILE *file = stdout) const;
    void print1(FILE *file = stdout) const;
    void print2(FILE *file = stdout) const;
    char *sprint(char *buffer = nullptr) const;

    /* Opens (kind 1) or upgrades (kind 0) the object; 1, or the error
     * handler's result after 908, 55 or 906, or 0. Links the handle. */
    int open(fvMode mode) const;
    /* fomOpenObj2 without checks beyond the mode; links on success. */
    int sysOpen(fvMode mode);
    int openMode() const;
    /* Gives the open reference back; the handle becomes kind 1. */
    int close() const;

    /* Iterations from the object (fpi_itr.h). Each refuses an invalid
     * handle with 906 and otherwise starts the iterator: the scopes in
     * which the object is named (kind 9), the objects named in its scope
     * (kind 1), its next versions opened in mode (kind 1; 908 for a mode
     * above 9). 1, or the refusal's result. */
    int getNameScope(fpiItr<fvObj> &iterator) const;
    int getNameObj(fpiItr<fvObj> &iterator) const;
    int getNextVers(fpiItr<fvObj> &iterator, fvMode mode = fvcRead) const;

    /* Object operations (fpi_objops.cpp). Refusals signal 906 with the
     * handle; failures of the object manager raise pending errors. */
    /* The class number: 1003, 1004, 1009 for valid federation, database and
     * partition handles, the object's type for a valid object handle, else 0. */
    unsigned int typeN() const;
    /* "fvFDObj", "fvDBObj", "fvAPObj" for the numbered kinds; the class
     * name of the object's type; null for other kinds or an unknown type. */
    const char *typeName() const;
    /* The object's size; an identifier handle is opened for read for it. */
    int size() const;
    /* Names the object in the scope's system scope; 1, or 0. */
    int nameObj(const fvHandleBase &scope, const char *name) const;
    /* Removes the object's name from the scope's system scope; 1, or 0. */
    int unnameObj(const fvHandleBase &scope, const char *name) const;
    /* Moves the object next to what near names (object, container or
     * database); the handle then holds the moved object. 1, or 0. */
    int move(const fpiHandle &near);
    /* Copies the object next to what near names into result (open), and
     * calls the copy's fvCopyInit; returns result. Containers are refused. */
    fpiHandle &copy(const fpiHandle &near, fpiHandle &result) const;
    /* The same into a reference (the copy's identifier) or by value. */
    fpiRef<fvObj> &copy(const fpiHandle &near, fpiRef<fvObj> &result) const;
    fpiHandle copy(const fpiHandle &near) const;
    /* Look-up in a scope (a federation, database, partition or object
     * handle) by name or by key (fpiLookupObj, fpi_objops.h) of an object
     * of any class (1001) into this handle, opened in mode; 1, or 0. */
    int lookupObj(const fvHandleBase &scope, const fvKey &key, fvMode mode);
    int lookupObj(const fvHandleBase &scope, const char *name, fvMode mode);
    /* The object's name in the scope's system scope, in one of the C
     * interface's name strings (valid until that ring comes round); null
     * when it has none there. Signals nothing. */
    const char *getObjName(const fvHandleBase &scope) const;
    /* The container of the object (fpiGetContHandle, fpi_cont.h); 906 for
     * an invalid handle. */
    fpiHandle<fvContObj> &containedIn(fpiHandle<fvContObj> &result) const;
    fpiHandle<fvContObj> containedIn() const;
    fpiRef<fvContObj> &containedIn(fpiRef<fvContObj> &result) const;

    /* Locks, check-out and versions (fpi_lockvers.cpp). Each refuses an
     * invalid handle with 906, then a bad mode (909 lock, 910 versioning,
     * 908 check-out); failures of the object manager raise its errors.
     * 1, or 0 / the refusal's result. */
    /* Locks the object in read (flmS in a multiple-readers transaction,
     * flmR otherwise) or update (flmC) mode, with every object its
     * lock-propagating associations reach; the lock lasts the transaction. */
    int lock(fvLockMode mode) const;
    /* The same for this object only (its page). */
    int lockNoProp(fvLockMode mode) const;
    /* Releases the lock of the object and of what it propagates to. */
    int unlock() const;
    int unlockNoProp() const;
    /* Checks the object out for read (fvcRead) or write (fvcUpdate) in the
     * user's name; another user's conflicting check-out is refused (2539). */
    int checkout(fvMode mode) const;
    /* Ends the user's check-out of the object (2562 when there is none). */
    int checkin() const;
    /* 0, 1 or 2; 3 when the status cannot be read or is another value. */
    fvVersMode getVersStatus() const;
    /* Sets the version status; opening the object for update then makes
     * a new version. */
    int setVersStatus(fvVersMode mode) const;
    /* Makes the object the default version of its genealogy (created on
     * first use). */
    int setDefaultVers() const;
    /* The default version of the object's genealogy into result (an
     * identifier handle; null first unless result is this handle). 81 when
     * the object has no genealogy, 83 when the genealogy has no default. */
    int getDefaultVers(fpiHandle &result) const;
    /* The version this one was made from into result (an identifier
     * handle); 0 with nothing signalled when it is a first version. 84
     * when the object cannot be opened for reading. */
    int getPrevVers(fpiHandle &result) const;
};

/* The object handle of a persistent class T. */
template <class T> class fpiHandle : public fpiHandle<fvObj> {
public:
    fpiHandle() {}
    fpiHandle(const fpiHandle &source) : fpiHandle<fvObj>(source) {}
    fpiHandle(const fvId &id) : fpiHandle<fvObj>(id) {}
    fpiHandle(const T *object) : fpiHandle<fvObj>(static_cast<const fvObj *>(object)) {}
    fpiHandle(const fpiRef<T> &ref) : fpiHandle<fvObj>(ref.id) {}
    /* Null, then the identifier when the object is of class T (else 351;
     * the identifier is taken all the same). */
    fpiHandle(const d_Ref_Any &ref);
    fpiHandle &operator=(const fpiHandle &source) {
        fpiHandle<fvObj>::operator=(source);
        return *this;
    }
    fpiHandle &operator=(const fvId &id) {
        fpiHandle<fvObj>::operator=(id);
        return *this;
    }
    fpiHandle &operator=(const T *object) {
        fpiHandle<fvObj>::operator=(static_cast<const fvObj *>(object));
        return *this;
    }
    T *operator*() const { return static_cast<T *>(fpiHandle<fvObj>::operator*()); }
    T *operator->() const { return **this; }

    /* The copy of the object near near (fpiHandle<fvObj>::copy), typed. */
    using fpiHandle<fvObj>::copy;
    fpiHandle copy(const fpiHandle<fvObj> &near) const {
        fpiHandle result;
        fpiHandle<fvObj>::copy(near, result);
        return result;
    }
    fpiHandle &copy(const fpiHandle<fvObj> &near, fpiHandle &result) const {
        fpiHandle<fvObj>::copy(near, result);
        return result;
    }
    /* Look-up of an object of class T (fpi_objops.h). */
    int lookupObj(const fvHandleBase &scope, const fvKey &key, fvMode mode);
    int lookupObj(const fvHandleBase &scope, const char *name, fvMode mode);
};

/* A handle of a federated database, database or partition: its number in
 * the identifier's database field, never opened. */
template <uint8_t Kind> class fpiNumberedHandle : public fvHandleBase {
public:
    /* Of its kind, number 0. */
    fpiNumberedHandle() { h.kind = Kind; }
    fpiNumberedHandle(const fpiNumberedHandle &source) : fvHandleBase() { copyValue(source); }
    fpiNumberedHandle &operator=(const fpiNumberedHandle &source) {
        if (this != &source) copyValue(source);
        return *this;
    }
    ~fpiNumberedHandle() { unlink(); }
    /* Number not 0. */
    int isValid() const { return h.kind == Kind && h.oid.db != 0; }
    void nullify() {
        h = fomHandle();
        h.kind = Kind;
    }
    /* The handle of number n. */
    void setNumber(uint16_t n) {
        h = fomHandle();
        h.kind = Kind;
        h.oid.db = n;
    }
};

/* The federation and database handles and references are defined with
 * their operations in api/fpi_fd.h and api/fpi_db.h. Declaring the
 * specialisations here makes a unit that uses one without its header fail
 * to compile instead of instantiating the object handle's template. */
template <> class fpiHandle<fvFDObj>;
template <> class fpiHandle<fvDBObj>;
template <> class fpiHandle<fvAPObj>; /* api/fpi_ap.h */

/* References hold an identifier only. */
template <class T> class fpiRef {
public:
    fvId id;

    fpiRef() : id() {}
    fpiRef(const fvId &i) : id(i) {}
    /* The object's identifier when it is persistent, else null. */
    fpiRef(const T *object) : id() { id = static_cast<const fvObj *>(object); }
    /* Null, then the identifier, after the class check of T (351). */
    fpiRef(const d_Ref_Any &ref);
    fpiRef &operator=(const fvHandleBase &handle) {
        id = handle;
        return *this;
    }
    operator const fvId &() const { return id; }

    /* The object operations that yield a handle, run on a temporary handle
     * of the identifier (fpi_cont.h). */
    fpiHandle<fvContObj> &containedIn(fpiHandle<fvContObj> &result) const;
    fpiHandle<fvContObj> containedIn() const;
    fpiRef<fvContObj> &containedIn(fpiRef<fvContObj> &result) const;
    fpiHandle<fvObj> &copy(const fpiHandle<fvObj> &near, fpiHandle<fvObj> &result) const;
    fpiRef<fvObj> &copy(const fpiHandle<fvObj> &near, fpiRef<fvObj> &result) const;
    fpiHandle<fvObj> copy(const fpiHandle<fvObj> &near) const;
    /* Look-up of an object of class T through a temporary handle, whose
     * identifier the reference takes whatever the result (what the object
     * manager left there); the handle form's result (fpi_objops.h). */
    int lookupObj(const fvHandleBase &scope, const fvKey &key, fvMode mode);
    int lookupObj(const fvHandleBase &scope, const char *name, fvMode mode);
};

template <> class fpiRef<fvFDObj>;
template <> class fpiRef<fvDBObj>;
template <> class fpiRef<fvAPObj>;

template <class T> class fpiShortRef {
public:
    fvShortId id;

    fpiShortRef() : id() {}
    fpiShortRef(const T *object) : id() { id = static_cast<const fvObj *>(object); }
    fpiShortRef &operator=(const fvHandleBase &handle) {
        id = handle;
        return *this;
    }
};

/* ---- d_Ref_Any conversions (fpi_hlist.cpp) --------------------------------- */

/* Opens the referenced object for read under a guard, asks its
 * fvIsKindOf(typeNumber) and signals 351 when it says no; the handle gets
 * the identifier (kind 1) in every case; the handler's result or 1. */
int fpiHandleFromAny(unsigned typeNumber, fvHandleBase *handle, const d_Ref_Any *ref);
/* The same into an identifier. */
int fpiRefFromAny(unsigned typeNumber, fvId *id, const d_Ref_Any *ref);

template <class T> fpiHandle<T>::fpiHandle(const d_Ref_Any &ref) {
    fpiHandleFromAny(T::fpiTypeN, this, &ref);
}
template <class T> fpiRef<T>::fpiRef(const d_Ref_Any &ref) : id() {
    fpiRefFromAny(T::fpiTypeN, &id, &ref);
}
template <> inline fpiRef<fvObj>::fpiRef(const d_Ref_Any &ref) : id(ref.id) {}

/* The exported null handle. */
extern fpiHandle<fvObj> fvcNullHandle;

/* Identifier conversions between the interface and the storage record. */
fvId fpiIdFromOid(const fsmOID &oid);
fsmOID fpiOidFromId(const fvId &id);
bool fpiSameId(const fvId &a, const fvId &b);

#endif
