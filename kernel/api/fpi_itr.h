/*
 * fpi_itr: iterators over persistent objects.
 *
 * An iterator fpiItr<T> is a handle (the current element) followed by an
 * fvIterator: the kind of the iteration in progress, the class whose
 * objects are wanted (T's type number) and the state it owns. The state
 * holds the object manager's walk record (fom_iter.h), which does the
 * walking; the frame here only prepares states, steps them and ends them.
 *
 * Every start follows one pattern (fpiPrepareItrState): a state of the
 * kind being started is reused, one of another kind is destroyed; the
 * iterator's kind is set, its first-element flag cleared and its handle
 * nulled (closing what it held). The start then positions the walk on the
 * first element and puts it into the iterator's handle; the first next()
 * answers true without moving, each later next() moves on. A start that
 * fails leaves the walk ended (status 2001), so next() answers false.
 *
 * Association-like walks (kinds 1, 9 and 12) keep the object whose
 * association array they walk open in the state's kept handle until the
 * end is reached or end() is called; the array is read through that
 * object, so a walk whose kept object was closed behind its back (a
 * transaction end, a mark release, a deletion) ends instead of stepping.
 *
 * Starts defined elsewhere (association ends, the other scans) call
 * fpiPrepareItrState and, for walks over an association array,
 * fpiStartLinkWalk; see kernel/api/README.md.
 *
 * An iterator is used in the thread of its session; the state records its
 * session on first use. Iterators are not copyable: the state is owned.
 */
#ifndef FV_API_FPI_ITR_H
#define FV_API_FPI_ITR_H

#include <stdint.h>

#include <new>

#include "api/fpi_handle.h"
#include "api/fpi_obj.h"
#include "objects/fom_iter.h"

/* What an iteration walks. The kinds started by this module are 1 (the
 * objects named in a scope, next versions), 2, 3 and 9; kind 12's state
 * is here for the inline association ends; kind 16 is a map's (fpi_map.h). */
enum fpiIteratorKind : int32_t {
    fpiItrNone = 0,
    fpiItrAssoc = 1,        /* association, named objects, next versions */
    fpiItrContContents = 2, /* every object of a container */
    fpiItrContScan = 3,     /* objects of a class in a container */
    fpiItrFDDatabases = 4,
    fpiItrFDScan = 5,
    fpiItrDBContainers = 6,
    fpiItrDBScan = 7,
    fpiItrDBScanContType = 8,
    fpiItrNameScope = 9, /* the scopes in which an object is named */
    fpiItrInlineAssoc = 12,
    fpiItrAssocPredicate = 13,
    fpiItrScanPredicate = 14,
    fpiItrInlineAssocPredicate = 15,
    fpiItrMap = 16, /* the elements of a map */
    fpiItrFDPartitions = 17,
    fpiItrAPDatabaseImages = 18,
    fpiItrAPContainers = 19,
    fpiItrIndexScanCont = 20, /* index scans (fpi_lookup.h) */
    fpiItrIndexScanDB = 21,
    fpiItrIndexScanFD = 22,
    fpiItrDBImagePartitions = 23 /* the partitions that hold an image of a database */
};

/* Association words of the walks started here. */
enum : uint32_t {
    fpiAssocScopesOfNamed = 0x040003EC, /* on a named object: its scopes */
    fpiAssocNamedInScope = 0x080003EC,  /* on a scope object: its named objects */
    fpiAssocNextVersions = 0x240003E8   /* on an object: its next versions */
};

/* ---- States ------------------------------------------------------------------------------ */

/* The base of every state: the session it runs in (null until first
 * needed). */
class fvItrStateBase {
public:
    fvItrStateBase() : session(nullptr) {}
    virtual ~fvItrStateBase() {}
    /* Puts the next element into handle: true when there is one. */
    virtual bool next(fvHandleBase *handle) = 0;
    /* Gives back what the walk holds when it is ended early (end()). */
    virtual void release() {}

    fvItrStateBase(const fvItrStateBase &) = delete;
    fvItrStateBase &operator=(const fvItrStateBase &) = delete;

    /* The state's session, taken on first use. */
    fcmSession *sessionOf();

    fcmSession *session;
};

/* A state whose walk is the object manager's: the first-element flag and
 * the walk record (status 2000 positioned, 2001 ended). wanted is the
 * class the iterator wants (1001: any). */
class fvItrOMState : public fvItrStateBase {
public:
    fvItrOMState() : first(0), wanted(0), record() {}
    bool positioned() const { return record.status == fomSuccess; }
    /* Marks the walk ended: next() answers false. */
    void finish() { record.status = fomEnd; }
    /* The first-element rule of the steps: a walk that is not positioned
     * answers false; the first call delivers the element the start put in
     * place; later calls step. */
    template <class Step> bool firstThenStep(Step step) {
        if (!positioned()) return false;
        if (!first) {
            first = 1;
            return true;
        }
        return step() && positioned();
    }

    uint8_t first;
    uint32_t wanted;
    fomItHandle record;
};

/* Kinds 2 and 3: the objects of a container. */
class fvItrContState : public fvItrOMState {
public:
    /* Closes the object manager's walk (an index scan gives its index
     * back). */
    ~fvItrContState() override;
    bool next(fvHandleBase *handle) override;
};

/* Kind 1: the targets of an association; kept holds the walked array's
 * object open while the walk runs. */
class fvItrAssocState : public fvItrOMState {
public:
    bool next(fvHandleBase *handle) override;
    fpiHandle<fvObj> kept;
};

/* Kind 9: the scopes in which an object is named, each as the user's
 * handle of the scope (federation, database, partition or object). */
class fvItrNameScopeState : public fvItrAssocState {
public:
    bool next(fvHandleBase *handle) override;
};

/* Kind 12: the targets of an inline to-many association array. */
class fvItrIAssocState : public fvItrAssocState {
public:
    bool next(fvHandleBase *handle) override;
};

/* ---- States of the walks from a federation or a database (fpi_fditr.cpp) --------------- */

/* Kind 4: the databases of a federation; each element a database handle
 * (kind 3). */
class fvItrFDState : public fvItrOMState {
public:
    bool next(fvHandleBase *handle) override;
};

/* Kind 17: the partitions of a federation; each element a partition
 * handle (kind 4). */
class fvItrFDForAPsState : public fvItrOMState {
public:
    bool next(fvHandleBase *handle) override;
};

/* Kind 6: the container objects of a database. */
class fvItrDBState : public fvItrOMState {
public:
    bool next(fvHandleBase *handle) override;
};

/* Kind 8: the container objects of a database that are of the wanted
 * container class (or derive from it). */
class fvItrDBScanCState : public fvItrDBState {
public:
    bool next(fvHandleBase *handle) override;
};

/* Kind 7: the objects of the iterator's class in a database. */
class fvItrDBScanState : public fvItrOMState {
public:
    /* Closes the object manager's walk (an index scan gives its index
     * back). */
    ~fvItrDBScanState() override;
    bool next(fvHandleBase *handle) override;
};

/* Kind 5: the objects of the iterator's class in every database of a
 * federation, database after database. record walks the objects of the
 * current database, databases walks the databases; database is the
 * current one (a closed handle {db, 0, 0, 0}). */
class fvItrFDScanState : public fvItrFDState {
public:
    fvItrFDScanState() : database(), databases() {}
    ~fvItrFDScanState() override;
    bool next(fvHandleBase *handle) override;
    /* Whether the database walk is still on a database. */
    bool db_more() const { return databases.status == fomSuccess; }

    fomHandle database;
    fomItHandle databases;
};

/* ---- The iterator ---------------------------------------------------------------------- */

class fvLookupKey;

class fvIterator {
public:
    /* Idle: kind 0, no state; item is the iterator's own handle. */
    fvIterator(fpiHandle<fvObj> &item, uint32_t typeNumber)
        : item_(item), kind_(fpiItrNone), typeNumber_(typeNumber), state_(nullptr) {}
    /* Destroys and frees the state. */
    ~fvIterator();
    fvIterator(const fvIterator &) = delete;
    fvIterator &operator=(const fvIterator &) = delete;

    /* No state: false. Otherwise the state's step: true when the handle
     * now holds the next element, false (null handle) at the end. */
    bool next();
    /* Ends the iteration early: association-like walks close their kept
     * object, a container scan closes the object manager's walk; then the
     * handle is closed (it keeps the element's identifier). The close's
     * result, or 0 when the walk could not be closed. Later next() calls
     * answer false. */
    int end();

    int32_t iteratorKind() const { return kind_; }
    uint32_t typeNumber() const { return typeNumber_; }
    /* The class the next start wants (1001: any); a walk already started
     * keeps the class it was started with. */
    void setTypeNumber(uint32_t typeNumber) { typeNumber_ = typeNumber; }
    fvItrStateBase *state() const { return state_; }
    fpiHandle<fvObj> &item() const { return item_; }

private:
    template <class S>
    friend S *fpiPrepareItrState(fvIterator &iterator, int32_t kind, const fvHandleBase *source);
    /* Reuses the state when it is of the kind and fits, else replaces it
     * (null when none could be allocated: 5 signalled with source); kind
     * set, handle nulled. */
    fvItrStateBase *prepare(int32_t kind, const fvHandleBase *source, fvItrStateBase *(*make)(),
                            bool (*fits)(const fvItrStateBase *));

    fpiHandle<fvObj> &item_;
    int32_t kind_;
    uint32_t typeNumber_;
    fvItrStateBase *state_;
};

/* Prepares the iterator's state of class S for a start of the kind: the
 * state of that kind is reused, another is destroyed and an S allocated
 * (5 with source when that fails: null, the iterator idle). The kind is
 * set, the first-element flag cleared, the wanted class set to the
 * iterator's, the walk record reset and the handle nulled. */
template <class S>
S *fpiPrepareItrState(fvIterator &iterator, int32_t kind, const fvHandleBase *source) {
    fvItrStateBase *state = iterator.prepare(
        kind, source, []() -> fvItrStateBase * { return new (std::nothrow) S(); },
        [](const fvItrStateBase *s) { return dynamic_cast<const S *>(s) != nullptr; });
    return static_cast<S *>(state);
}

/* The iterators of fvObj, of fvContObj and of the generated classes: they
 * can scan a container for objects of their class. */
class fvIteratorObjOrContObj : public fvIterator {
public:
    using fvIterator::fvIterator;
    /* Object or container handle: the container scan (kind 3); database:
     * the database scan (kind 7, or 8 for a container class); federation:
     * the federation scan (kind 5). Partition: 334. Other kinds: 0,
     * nothing signalled. */
    int scan(const fvHandleBase &scope, fvMode mode = fvcRead);
    /* The same through a temporary handle of the identifier (kind 3 when
     * only the database is set, else 1). */
    int scan(const fvId &scope, fvMode mode = fvcRead);
    /* The index scan: the objects of the iterator's class (and its
     * subclasses) that the key selects, through the index of the scope
     * the index manager finds best for it (fpi_lookup.h): kind 20 for an
     * object or container handle, 21 a database, 22 the federated
     * database. Refusals: 907 scope not valid, 908 mode above 9, 193 a key
     * without fields, 334 a partition, 188 when the iterator's class is
     * not the indexed class or derived from it; 113 when the scan cannot
     * start. No usable index: 0 without a message of its own. 1 when
     * started. */
    int scan(const fvHandleBase &scope, const fvLookupKey &key, fvMode mode = fvcRead);
    int scan(const fvId &scope, const fvLookupKey &key, fvMode mode = fvcRead);
    /* The predicate scan (kind 14, query/fqr_scan.h): the objects of the
     * scope's scan that satisfy the predicate, through an index when the
     * session uses indexes and one serves the predicate. A null or empty
     * predicate is the ordinary scan. 1 when started (also when nothing
     * matches), 0 when the predicate does not parse or the inner scan
     * cannot start; 908 (the signal's result) for a mode above 9. */
    int scan(const fvHandleBase &scope, fvMode mode, fvAccessMode access, const char *predicate);
    int scan(const fvId &scope, fvMode mode, fvAccessMode access, const char *predicate);
};

/* An iterator whose elements are of class T. */
template <class T> class fpiItr : public fpiHandle<T>, public fvIteratorObjOrContObj {
public:
    fpiItr() : fpiHandle<T>(), fvIteratorObjOrContObj(*this, T::fpiTypeN) {}
    ~fpiItr() = default;
    fpiItr(const fpiItr &) = delete;
    fpiItr &operator=(const fpiItr &) = delete;
    using fvIterator::next;
};

/* ---- Starts and steps ------------------------------------------------------------------- */

/* Kind 2: every object of the container (of its container object, or of
 * any object in it), opened in mode. 1, or the refusal's result: 906
 * invalid handle, 908 mode above 9, 112 the walk could not start (the
 * handler's result, nothing raised). */
int fpiInitContItr(fvIterator &iterator, const fvHandleBase &container, fvMode mode);
/* Kind 3: the objects of the iterator's class (and its subclasses) in the
 * container. As above; 113 when the walk could not start (raised when the
 * handler answers 0). */
int fpiInitContScanItr(fvIterator &iterator, const fvHandleBase &container, fvMode mode);
/* Kind 7 (kind 8 when the iterator's class is a container class): the
 * objects of the iterator's class in the database, opened in mode. 1, or
 * the refusal's result: 39 not a valid database handle, 908 mode above 9,
 * 117 the walk could not start (raised when the handler answers 0). */
int fpiInitDBScanItr(fvIterator &iterator, const fvHandleBase &database, fvMode mode);
/* Kind 8: the container objects of the database of the container class
 * wanted; 117 (not raised) when the walk could not start. */
int fpiInitDBScanCItr(fvIterator &iterator, const fvHandleBase &database, fvMode mode,
                      uint32_t wanted);
/* Kind 5: the objects of the iterator's class in every database of the
 * federation, database after database. 1 (also for a federation without
 * databases: an empty scan), or the refusal's result: 23 not a valid
 * federation handle, 908, 115 the walk could not start (raised when the
 * handler answers 0). */
int fpiInitFDScanItr(fvIterator &iterator, const fvHandleBase &federation, fvMode mode);

/* One step of a container walk: true with the next element in handle;
 * false (status 2001, handle null) at the end or after a failure. */
int fpiGetContItrNext(fvItrContState *state, fvHandleBase *handle);
/* One step of a name-scope walk (the element converted to the scope's
 * handle); false (status 2001, handle null) after a failure. */
int fpiGetNameScopeItrNext(fvItrNameScopeState *state, fvHandleBase *handle);

/* Starts a walk over links of an association array for kinds 1, 9 and 12
 * (number: the association word; for kind 12, 1 for long and 0 for short
 * references), items opened in mode. When positioned, the array's object
 * is kept open in the state and a kind-9 element converted. 1 when the walk
 * started (positioned or already at its end); 0 when it could not (5
 * signalled here, other failures by the object manager; the state ended,
 * nothing kept): the caller signals its own record. */
int fpiStartLinkWalk(fvIterator &iterator, int32_t kind, fomVCB *array, uint32_t number,
                     fvMode mode, const fvHandleBase *source);

#endif
