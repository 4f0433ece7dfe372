// Iterators over persistent objects: preparing, stepping and ending the
// iteration states over containers, association arrays and name scopes.
#include "api/fpi_itr.h"

#include "api/fpi_ap.h"
#include "api/fpi_cont.h"
#include "api/fpi_db.h"
#include "api/fpi_err.h"
#include "api/fpi_fd.h"
#include "api/fpi_lookup.h"
#include "api/fpi_obj.h"
#include "index/fim.h"
#include "objects/fom_db.h"
#include "objects/fom_obj.h"
#include "objects/fom_ocb.h"
#include "objects/fom_session.h"
#include "platform/fcm.h"
#include "platform/feh.h"
#include "types/ftm.h"

namespace {

/* Container of the system scope objects #d-2-0-0 (database d, or the
 * federation for d = 1) and #n-2-0-1 (partition n). */
enum : uint16_t { kScopeContainer = 2, kFederationScopeDb = 1 };

fomSessionData *omOf(fcmSession *session) {
    return session != nullptr ? static_cast<fomSessionData *>(session->data[fcmComponentFom])
                              : nullptr;
}

/* Signals the record at level 2 with the handle (or none); the pending
 * errors are raised when the handler answers 0. The handler's result. */
int signalRaise(const fvError &record, const fvHandleBase *handle) {
    const int r = fciSignal(fvErrorLevelError, &record, handle != nullptr ? &handle->h : nullptr);
    if (r == 0) fpiThrow();
    return r;
}
/* The same without raising. */
int signalOnly(const fvError &record, const fvHandleBase *handle) {
    return fciSignal(fvErrorLevelError, &record, handle != nullptr ? &handle->h : nullptr);
}

/* The null handle (kind 0, no object); nothing is given back. */
void makeNull(fvHandleBase *handle) { handle->h = fomHandle(); }

/* The storage scan's type test: the kind-of test of the interface. */
int kindOfTest(const void *typeWord, int open, uint32_t wanted, uint32_t typeNumber) {
    return fpiIsKindOf(static_cast<char *>(const_cast<void *>(typeWord)), uint8_t(open), wanted,
                       typeNumber);
}

/* Whether the element in the handle is of the class: an open object asks
 * itself (or its type description without a virtual table), an identifier
 * its stored type. */
bool elementIsKindOf(const fvHandleBase &handle, uint32_t wanted) {
    if (handle.isOpen()) return fpiIsKindOf(static_cast<char *>(handle.h.data), 1, wanted, 0) != 0;
    if (handle.kind() != fpiKindId || handle.isNullHandle()) return false;
    const uint32_t type = fomGetObjType(&handle.h);
    return type != 0 && ftmIsKindOf(type, wanted);
}

/* A closed handle of the identifier: starts name their container this way,
 * so that the iterator's own handle, which a start nulls, may be the one
 * given. */
fomHandle closedOf(const fvHandleBase &handle) {
    fomHandle closed{};
    closed.kind = fomHandleClosed;
    closed.oid = fpiOidFromId(handle.id());
    return closed;
}

/* A scope identifier in the user's form: #1-2-0-0 the federation (its
 * number, 0 when none is open), #d-2-0-0 database d, #n-2-0-1 partition n;
 * other identifiers stay. */
void convertScope(fvHandleBase *handle) {
    if (handle->kind() != fpiKindId) return;
    const fsmOID oid = handle->h.oid;
    if (oid.oc != kScopeContainer || oid.page != 0 || oid.slot > 1) return;
    uint8_t kind = oid.slot == 1 ? fpiKindAP : fpiKindDB;
    uint16_t number = oid.db;
    if (oid.slot == 0 && oid.db == kFederationScopeDb) {
        uint32_t fd = 0;
        kind = fpiKindFD;
        number = fomDBinFD(oid.db, &fd) == fomSuccess ? uint16_t(fd) : 0;
    }
    makeNull(handle);
    handle->h.kind = kind;
    handle->h.oid.db = number;
}

/* The state a start of the kind needs, prepared, with its kept handle
 * nulled. */
fvItrAssocState *prepareLinkState(fvIterator &iterator, int32_t kind, const fvHandleBase *source) {
    switch (kind) {
    case fpiItrNameScope: return fpiPrepareItrState<fvItrNameScopeState>(iterator, kind, source);
    case fpiItrInlineAssoc: return fpiPrepareItrState<fvItrIAssocState>(iterator, kind, source);
    default: return fpiPrepareItrState<fvItrAssocState>(iterator, kind, source);
    }
}

/* The object manager's start of a prepared link walk; when positioned the
 * array's object is opened once more into the kept handle. */
bool walkLinks(fvItrAssocState *state, fvIterator &iterator, int32_t kind, fomVCB *array,
               uint32_t number, fvMode mode) {
    fcmSession *session = state->sessionOf();
    fvHandleBase &item = iterator.item();
    item.link(session);
    const fomResult r = kind == fpiItrInlineAssoc
                            ? fomIIterVia(array, number, uint8_t(mode), 1, &state->record, &item.h)
                            : fomIterVia(array, number, uint8_t(mode), 1, &state->record, &item.h,
                                         omOf(session));
    if (r == fomEnd) {
        makeNull(&item);
        return true;
    }
    if (r == fomSuccess) {
        fomHandle owner{};
        owner.data = array->owner->handle.pObject;
        owner.ocb = array->owner;
        if (fomOpenObj2(&owner, uint8_t(fomOCBMode(array->owner)), omOf(session)) == fomSuccess) {
            state->kept.h = owner;
            state->kept.link(session);
            if (kind == fpiItrNameScope) convertScope(&item);
            return true;
        }
        /* Without the kept object the array cannot be read on: the item
         * delivered is given back. */
        if (item.isOpen()) fomCloseObj(&item.h, 0, omOf(session));
    }
    state->finish();
    makeNull(&item);
    return false;
}

/* One step of a link walk. Success: at the end the kept object is closed
 * and the handle nulled, otherwise a kind-9 element is converted; true.
 * A walk whose kept object was closed behind its back (transaction end,
 * mark release, deletion) ends without reading the array; a failure
 * ends the walk too; false. */
bool linkStep(fvItrAssocState *state, fvHandleBase *handle, bool inlineArray, bool scopes) {
    if (!state->kept.isOpen()) {
        state->finish();
        makeNull(handle);
        return false;
    }
    const fomResult r = inlineArray ? fomINextVia(&state->record, &handle->h)
                                    : fomNextVia(&state->record, &handle->h);
    if (r == fomFailure) {
        state->kept.nullify();
        state->finish();
        makeNull(handle);
        fpiThrow();
        return false;
    }
    if (!state->positioned()) {
        state->kept.nullify();
        makeNull(handle);
    } else if (scopes) {
        convertScope(handle);
    }
    return true;
}

/* Starts of kinds 2 and 3: argument checks, then the object manager's
 * walk of the container without its container object. */
int startContainerWalk(fvIterator &iterator, const fvHandleBase &container, fvMode mode,
                       int32_t kind) {
    const bool scan = kind == fpiItrContScan;
    if (!container.isValidObjHandle()) return signalRaise(fpieHandleNotValid, &container);
    if (mode > fpiMaxOpenMode) return signalRaise(fpieOpenModeNotValid, nullptr);
    const fomHandle start = closedOf(container);
    fvHandleBase shown;
    shown.h = start;
    fvItrContState *state = fpiPrepareItrState<fvItrContState>(iterator, kind, &container);
    if (state == nullptr) return 0;
    fcmSession *session = state->sessionOf();
    const_cast<fvHandleBase &>(container).link(session);
    iterator.item().link(session);

    const uint32_t wanted = scan ? iterator.typeNumber() : uint32_t(fpiTypeObj);
    const bool filtered = wanted != fpiTypeObj;
    state->wanted = wanted;
    const fomResult r = fomIterC(&start, uint8_t(mode), 1, &state->record, &iterator.item().h,
                                 filtered ? kindOfTest : nullptr, filtered ? wanted : 0);
    if (r != fomFailure) {
        if (r == fomEnd) makeNull(&iterator.item());
        return 1;
    }
    state->finish();
    makeNull(&iterator.item());
    return scan ? signalRaise(fpieContScanItrInit, &shown) : signalOnly(fpieContItrInit, &shown);
}

/* Starts of the walks from an object's association array (kinds 1 and 9):
 * argument checks done by the caller; the source is opened for read for
 * the time of the start when it is an identifier. */
int startFromObject(const fpiHandle<fvObj> &object, fpiItr<fvObj> &iterator, int32_t kind,
                    uint32_t number, fvMode mode, const fvError &failure, bool raise) {
    /* A copy: the iterator's handle, nulled by the preparation, may be
     * the object. */
    fpiHandle<fvObj> source(object);
    fvHandleBase shown;
    shown.h = closedOf(object);
    fvItrAssocState *state = prepareLinkState(iterator, kind, &object);
    if (state == nullptr) return 0;
    bool started = false;
    if (source.isOpen() || source.sysOpen(fvcRead))
        started = walkLinks(state, iterator, kind, fomOCBGroup(source.h.ocb), number, mode);
    else state->finish();
    if (started) return 1;
    return raise ? signalRaise(failure, &shown) : signalOnly(failure, &shown);
}

/* ---- Walks from a federation or a database ---- */

/* Kind k, number not 0, the other numbers 0. */
bool validNumbered(const fvHandleBase &handle, uint8_t kind) {
    const fsmOID &oid = handle.h.oid;
    return handle.h.kind == kind && oid.db != 0 && oid.oc == 0 && oid.page == 0 && oid.slot == 0;
}

/* The scope checks of the starts: the scope's kind and numbers (refused
 * with the record and two empty arguments, whose texts have no place for
 * them), then the mode. True when refused; answer is then the refusal's
 * result. */
bool scopeRefused(const fvHandleBase &scope, uint8_t kind, const fvError &invalid, fvMode mode,
                  int *answer) {
    if (!validNumbered(scope, kind)) {
        *answer = fpiRefuse(invalid, &scope.h, "", "");
        return true;
    }
    if (mode > fpiMaxOpenMode) {
        *answer = fpiRefuse(fpieOpenModeNotValid, nullptr);
        return true;
    }
    return false;
}

/* The walk is over: status 2001 and the null handle. */
void endWalk(fvItrOMState *state, fvHandleBase *handle) {
    state->finish();
    makeNull(handle);
}

/* The end of a start: a failure ends the walk and signals the record
 * (raised when the handler answers 0 and raise is set); otherwise the
 * walk is positioned, its element a handle of the kind when kind is not
 * 0, or ended with the null handle. */
int started(fvItrOMState *state, fvHandleBase &item, fomResult r, uint8_t kind,
            const fvError &failure, const fomHandle *scope, bool raise) {
    if (r == fomFailure) {
        endWalk(state, &item);
        return raise ? fpiReport(failure, scope) : fpiRefuse(failure, scope);
    }
    state->record.status = uint16_t(r);
    if (r != fomSuccess) makeNull(&item);
    else if (kind != 0) item.h.kind = kind;
    return 1;
}

/* A closed handle {db, 0, 0, 0}: where a database's object walk starts. */
fomHandle databaseStart(uint16_t db) {
    fomHandle start{};
    start.kind = fomHandleClosed;
    start.oid = fsmOID{db, 0, 0, 0};
    return start;
}

/* The step of a walk over databases or partitions: the element becomes a
 * handle of the kind; at the end or after a failure the walk ends with
 * the null handle. */
bool numberedStep(fvItrOMState *state, fvHandleBase *handle, const char *operation,
                  fomResult (*step)(fomItHandle *, fomHandle *), uint8_t kind) {
    const fpiOperationScope inOperation(operation);
    if (step(&state->record, &handle->h) != fomSuccess || !state->positioned()) {
        endWalk(state, handle);
        return false;
    }
    handle->h.kind = kind;
    return true;
}

/* The step of a walk over the container objects of a database, in the
 * session of the handle. */
bool containerObjectStep(fvItrOMState *state, fvHandleBase *handle) {
    const fpiOperationScope inOperation("fvItr(fvContObj)::next()");
    handle->link(state->sessionOf());
    if (fomNextCO(&state->record, &handle->h) != fomSuccess || !state->positioned()) {
        endWalk(state, handle);
        return false;
    }
    return true;
}

/* The class filter of a scan: none for fvObj, else the kind-of test. */
fomPredicate scanPredicate(uint32_t wanted) { return wanted != fpiTypeObj ? kindOfTest : nullptr; }
uint32_t scanFilter(uint32_t wanted) { return wanted != fpiTypeObj ? wanted : 0; }

/* One step of a federation scan: on in the current database, and into
 * the next database that has a matching object when this one has no
 * more. The element found in a new database is delivered by this step.
 * A failure ends the walk and raises. */
bool federationScanStep(fvItrFDScanState *state, fvHandleBase *handle) {
    const fpiOperationScope inOperation("<FDScanItr>.next())");
    auto fail = [&] {
        endWalk(state, handle);
        fpiThrow();
        return false;
    };
    fomItHandle &objects = state->record;
    if (objects.index != nullptr) {
        if (fomNextIObj(&objects, &handle->h) == fomFailure) return fail();
        if (!state->positioned()) makeNull(handle);
        return state->positioned();
    }
    if (fomNextD(&objects, &handle->h) == fomFailure) return fail();
    while (!state->positioned()) {
        const fomResult r = fomNextDB(&state->databases, &state->database);
        if (r == fomFailure) return fail();
        if (r != fomSuccess) {
            endWalk(state, handle);
            return false;
        }
        makeNull(handle);
        const fomHandle start = databaseStart(state->database.oid.db);
        if (fomIterD(&start, uint8_t(objects.openMode), objects.closePrevious, &objects, &handle->h,
                     objects.predicate, objects.classFilter) == fomFailure)
            return fail();
    }
    return true;
}

}  // namespace

/* ---- States ------------------------------------------------------------------------------- */

fcmSession *fvItrStateBase::sessionOf() {
    if (session == nullptr) session = fcmSessionCurrentGetFunction();
    return session;
}

fvItrContState::~fvItrContState() { fomCloseIterator(&record); }

bool fvItrContState::next(fvHandleBase *handle) {
    if (record.index == nullptr || wanted == fpiTypeObj)
        return firstThenStep([&] { return fpiGetContItrNext(this, handle) != 0; });

    /* An index scan delivers every object it finds: the class is tested
     * here. */
    if (!positioned()) return false;
    bool match;
    if (!first) {
        first = 1;
        match = elementIsKindOf(*handle, wanted);
    } else {
        match = fpiGetContItrNext(this, handle) && positioned() && elementIsKindOf(*handle, wanted);
    }
    while (!match && positioned()) {
        if (!fpiGetContItrNext(this, handle)) return false;
        match = positioned() && elementIsKindOf(*handle, wanted);
    }
    return positioned() && match;
}

bool fvItrAssocState::next(fvHandleBase *handle) {
    return firstThenStep([&] { return linkStep(this, handle, false, false); });
}

bool fvItrNameScopeState::next(fvHandleBase *handle) {
    return firstThenStep([&] { return fpiGetNameScopeItrNext(this, handle) != 0; });
}

bool fvItrIAssocState::next(fvHandleBase *handle) {
    return firstThenStep([&] { return linkStep(this, handle, true, false); });
}

bool fvItrFDState::next(fvHandleBase *handle) {
    return firstThenStep([&] {
        return numberedStep(this, handle, "fvItr(fvDBObj)::next()", fomNextDB, fpiKindDB);
    });
}

bool fvItrFDForAPsState::next(fvHandleBase *handle) {
    return firstThenStep([&] {
        return numberedStep(this, handle, "fvItr(fvAPObj)::next()", fomNextLFD, fpiKindAP);
    });
}

bool fvItrDBState::next(fvHandleBase *handle) {
    return firstThenStep([&] { return containerObjectStep(this, handle); });
}

bool fvItrDBScanCState::next(fvHandleBase *handle) {
    if (!positioned()) return false;
    bool match = false;
    if (!first) {
        first = 1;
        match = elementIsKindOf(*handle, wanted);
    }
    while (!match && positioned()) {
        if (!containerObjectStep(this, handle)) return false;
        match = elementIsKindOf(*handle, wanted);
    }
    return positioned() && match;
}

fvItrDBScanState::~fvItrDBScanState() { fomCloseIterator(&record); }

bool fvItrDBScanState::next(fvHandleBase *handle) {
    return firstThenStep([&] {
        const fpiOperationScope inOperation("<DBScanItr>.next())");
        const fomResult r = fomNextD(&record, &handle->h);
        if (r != fomSuccess || !positioned()) {
            endWalk(this, handle);
            // A step that failed (a lock not granted in time) is not the
            // end: what it signalled is raised, as a container scan does.
            if (r == fomFailure) fpiThrow();
            return false;
        }
        return true;
    });
}

fvItrFDScanState::~fvItrFDScanState() { fomCloseIterator(&record); }

bool fvItrFDScanState::next(fvHandleBase *handle) {
    return firstThenStep([&] { return federationScanStep(this, handle); });
}

int fpiGetContItrNext(fvItrContState *state, fvHandleBase *handle) {
    const fpiOperationScope inOperation("<fvItr>.next()");
    const fomResult r = fomNextCN(&state->record, &handle->h, fomItSkipContObj,
                                  omOf(state->sessionOf()));
    if (r == fomSuccess) return 1;
    state->finish();
    makeNull(handle);
    if (r == fomFailure) fpiThrow();
    return 0;
}

int fpiGetNameScopeItrNext(fvItrNameScopeState *state, fvHandleBase *handle) {
    const fpiOperationScope inOperation("<nameScopeItr>.next())");
    return linkStep(state, handle, false, true) ? 1 : 0;
}

/* ---- The iterator ------------------------------------------------------------------------- */

fvIterator::~fvIterator() { delete state_; }

fvItrStateBase *fvIterator::prepare(int32_t kind, const fvHandleBase *source,
                                    fvItrStateBase *(*make)(),
                                    bool (*fits)(const fvItrStateBase *)) {
    if (state_ != nullptr && (kind_ != kind || !fits(state_))) {
        delete state_;
        state_ = nullptr;
    }
    if (state_ == nullptr) {
        state_ = make();
        if (state_ == nullptr) {
            kind_ = fpiItrNone;
            signalRaise(fpieMalloc, source);
            return nullptr;
        }
    }
    kind_ = kind;
    if (auto *walk = dynamic_cast<fvItrOMState *>(state_)) {
        /* A reused walk gives back what it held (an index scan's index). */
        if (walk->record.index != nullptr) fomCloseIterator(&walk->record);
        walk->first = 0;
        walk->wanted = typeNumber_;
        walk->record = fomItHandle();
        walk->record.status = fomEnd;
    }
    if (auto *links = dynamic_cast<fvItrAssocState *>(state_)) links->kept.nullify();
    item_.nullify();
    return state_;
}

bool fvIterator::next() { return state_ != nullptr && state_->next(&item_); }

int fvIterator::end() {
    const fpiOperationScope inOperation("<fvItr>.end()");
    bool closed = true;
    if (state_ != nullptr) {
        if (kind_ == fpiItrAssoc || kind_ == fpiItrNameScope || kind_ == fpiItrInlineAssoc)
            static_cast<fvItrAssocState *>(state_)->kept.nullify();
        auto *walk = dynamic_cast<fvItrOMState *>(state_);
        const bool holdsScan = kind_ == fpiItrContScan || kind_ == fpiItrDBScan ||
                               kind_ == fpiItrFDScan || kind_ == fpiItrIndexScanCont ||
                               kind_ == fpiItrIndexScanDB || kind_ == fpiItrIndexScanFD;
        if (holdsScan && walk != nullptr) closed = fomCloseIterator(&walk->record) == fomSuccess;
        /* The walk is over: stepping on would read what is no longer
         * held. */
        if (walk != nullptr) walk->finish();
        state_->release();
    }
    if (!closed) return 0;
    return item_.close();
}

int fvIteratorObjOrContObj::scan(const fvHandleBase &scope, fvMode mode) {
    switch (scope.kind()) {
    case fpiKindObject:
    case fpiKindId: return fpiInitContScanItr(*this, scope, mode);
    case fpiKindFD: return fpiInitFDScanItr(*this, scope, mode);
    case fpiKindDB: return fpiInitDBScanItr(*this, scope, mode);
    case fpiKindAP: {
        const fpiOperationScope inOperation("<fvItr>.scan(<APHandle>)");
        return signalRaise(fpieScanAP, &scope);
    }
    default: return 0;
    }
}

int fvIteratorObjOrContObj::scan(const fvId &scope, fvMode mode) {
    const fpiHandle<fvObj> temporary(scope);
    return scan(temporary, mode);
}

int fvIteratorObjOrContObj::scan(const fvHandleBase &scope, const fvLookupKey &key, fvMode mode) {
    const fpiOperationScope inOperation("<fvItr>.scan(<lookupKey>)");
    if (!fpiScopeIsValid(scope)) return signalOnly(fpieScopeHandleNotValid, &scope);
    if (mode > fpiMaxOpenMode) return signalOnly(fpieOpenModeNotValid, nullptr);
    if (key.nField() == 0) return signalRaise(fpieLookupKey, nullptr);
    fcmSession *session = fcmSessionCurrentGetFunction();
    item().link(session);
    // A copy: the iterator's handle, nulled by the preparation, may be the
    // scope.
    fvHandleBase where;
    where.h = scope.h;
    fvItrOMState *state = nullptr;
    switch (scope.kind()) {
    case fpiKindObject:
    case fpiKindId:
        state = fpiPrepareItrState<fvItrContState>(*this, fpiItrIndexScanCont, &scope);
        break;
    case fpiKindFD: {
        auto *fd = fpiPrepareItrState<fvItrFDScanState>(*this, fpiItrIndexScanFD, &scope);
        if (fd != nullptr) {
            // Only the index is walked: no database follows.
            fd->database = fomHandle();
            fd->databases = fomItHandle();
            fd->databases.status = fomEnd;
        }
        state = fd;
        break;
    }
    case fpiKindDB:
        state = fpiPrepareItrState<fvItrDBScanState>(*this, fpiItrIndexScanDB, &scope);
        break;
    case fpiKindAP: return signalRaise(fpieScanAP, &scope);
    default: break;
    }
    if (state == nullptr) {
        fpiThrow();
        return 0;
    }
    fvHandleBase &element = item();
    fsmOID index{};
    uint32_t indexClass = 0;
    if (!fpiBestIndexForKey(where, key, &index, &indexClass)) {
        state->record = fomItHandle();
        state->finish();
        fpiThrow();
        return 0;
    }
    const uint32_t wanted = typeNumber();
    if (wanted != indexClass && !ftmIsKindOf(wanted, indexClass))
        return signalRaise(fpieIndexTypeTooSpecific, &where);
    state->record = fomItHandle();
    const int r = fpiIterIndexScope(where, key, mode, &state->record, &element.h,
                                    scanPredicate(wanted), scanFilter(wanted), index);
    if (r == fimSuccess) return 1;
    if (r == fimEnd) {
        endWalk(state, &element);
        return 1;
    }
    endWalk(state, &element);
    return signalRaise(fpieContScanItrInit, &where);
}

int fvIteratorObjOrContObj::scan(const fvId &scope, const fvLookupKey &key, fvMode mode) {
    const fpiHandle<fvObj> temporary(scope);
    return scan(temporary, key, mode);
}

/* ---- Starts ------------------------------------------------------------------------------- */

int fpiInitContItr(fvIterator &iterator, const fvHandleBase &container, fvMode mode) {
    const fpiOperationScope inOperation("fvHandle(fvContObj)::contains()");
    return startContainerWalk(iterator, container, mode, fpiItrContContents);
}

int fpiHandle<fvContObj>::contains(fpiItr<fvObj> &iterator, fvMode mode) const {
    return fpiInitContItr(iterator, *this, mode);
}

int fpiInitContScanItr(fvIterator &iterator, const fvHandleBase &container, fvMode mode) {
    const fpiOperationScope inOperation("<fvItr>.scan(<contHandle>)");
    return startContainerWalk(iterator, container, mode, fpiItrContScan);
}

int fpiStartLinkWalk(fvIterator &iterator, int32_t kind, fomVCB *array, uint32_t number,
                     fvMode mode, const fvHandleBase *source) {
    fvItrAssocState *state = prepareLinkState(iterator, kind, source);
    if (state == nullptr) return 0;
    if (array == nullptr || array->owner == nullptr) {
        state->finish();
        return 0;
    }
    return walkLinks(state, iterator, kind, array, number, mode) ? 1 : 0;
}

int fpiHandle<fvObj>::getNameScope(fpiItr<fvObj> &iterator) const {
    const fpiOperationScope inOperation("fvHandle(fvObj)::getNameScope()");
    if (!isValidObjHandle()) return signalRaise(fpieHandleNotValid, this);
    return startFromObject(*this, iterator, fpiItrNameScope, fpiAssocScopesOfNamed, fvcNoOpen,
                           fpieNameScopeItrInit, true);
}

int fpiHandle<fvObj>::getNameObj(fpiItr<fvObj> &iterator) const {
    const fpiOperationScope inOperation("fvHandle(fvObj)::getNameObj()");
    if (!isValidObjHandle()) return signalRaise(fpieHandleNotValid, this);
    return startFromObject(*this, iterator, fpiItrAssoc, fpiAssocNamedInScope, fvcNoOpen,
                           fpieNameObjItrInit, false);
}

int fpiHandle<fvObj>::getNextVers(fpiItr<fvObj> &iterator, fvMode mode) const {
    const fpiOperationScope inOperation("fvHandle(fvObj)::getNextVers()");
    if (!isValidObjHandle()) return signalRaise(fpieHandleNotValid, this);
    if (mode > fpiMaxOpenMode) return signalRaise(fpieOpenModeNotValid, nullptr);
    iterator.item().link(session());
    return startFromObject(*this, iterator, fpiItrAssoc, fpiAssocNextVersions, mode,
                           fpieNextVersItrInit, false);
}

/* ---- Walks from a federation or a database --------------------------------------------------- */

namespace {

/* The walks of a federation's databases (kind 4) and partitions (kind
 * 17): each element a handle of the element kind. */
template <class S, class I>
int startFederationWalk(const fpiHandle<fvFDObj> &federation, I &iterator, fvMode mode,
                        int32_t kind,
                        fomResult (*start)(uint32_t, uint8_t, uint16_t, fomItHandle *, fomHandle *),
                        uint8_t elementKind, const fvError &failure) {
    const fpiOperationScope inOperation("fvHandle(fvFDObj)::contains()");
    int answer = 0;
    if (scopeRefused(federation, fpiKindFD, fpieFDHandleNotValid, mode, &answer)) return answer;
    const fomHandle scope = federation.h;
    auto *state = fpiPrepareItrState<S>(iterator, kind, &federation);
    iterator.takeWalked();
    if (state == nullptr) return 0;
    fvHandleBase &item = iterator.item();
    const fomResult r = start(scope.oid.db, uint8_t(mode), 1, &state->record, &item.h);
    const int result = started(state, item, r, elementKind, failure, &scope, true);
    iterator.takeWalked();
    return result;
}

}  // namespace

int fpiHandle<fvFDObj>::contains(fpiItr<fvDBObj> &iterator, fvMode mode) const {
    return startFederationWalk<fvItrFDState>(*this, iterator, mode, fpiItrFDDatabases, fomIterDB,
                                             fpiKindDB, fpieFDItrInit);
}

int fpiHandle<fvFDObj>::contains(fpiItr<fvAPObj> &iterator, fvMode mode) const {
    return startFederationWalk<fvItrFDForAPsState>(*this, iterator, mode, fpiItrFDPartitions,
                                                   fomIterLFD, fpiKindAP, fpieFDForAPsItrInit);
}

int fpiHandle<fvDBObj>::contains(fpiItr<fvContObj> &iterator, fvMode mode,
                                 fvContainsFilter filter) const {
    const fpiOperationScope inOperation("fvHandle(fvDBObj)::contains()");
    int answer = 0;
    if (scopeRefused(*this, fpiKindDB, fpieDBHandleNotValid, mode, &answer)) return answer;
    const fomHandle scope = h;
    auto *state = fpiPrepareItrState<fvItrDBState>(iterator, fpiItrDBContainers, this);
    if (state == nullptr) return 0;
    fvHandleBase &item = iterator.item();
    item.link(state->sessionOf());
    const fomResult r = fomIterCO(scope.oid.db, uint8_t(mode), 1, &state->record, &item.h,
                                  uint16_t(filter));
    return started(state, item, r, 0, fpieDBItrInit, &scope, true);
}

int fpiInitDBScanCItr(fvIterator &iterator, const fvHandleBase &database, fvMode mode,
                      uint32_t wanted) {
    const fomHandle scope = database.h;
    auto *state = fpiPrepareItrState<fvItrDBScanCState>(iterator, fpiItrDBScanContType, &database);
    if (state == nullptr) return 0;
    state->wanted = wanted;
    fvHandleBase &item = iterator.item();
    item.link(state->sessionOf());
    const fomResult r = fomIterCO(scope.oid.db, uint8_t(mode), 1, &state->record, &item.h,
                                  fomItAllContainers);
    return started(state, item, r, 0, fpieDBScanItrInit, &scope, false);
}

int fpiInitDBScanItr(fvIterator &iterator, const fvHandleBase &database, fvMode mode) {
    const fpiOperationScope inOperation("<fvItr>.scan(<DBHandle>)");
    int answer = 0;
    if (scopeRefused(database, fpiKindDB, fpieDBHandleNotValid, mode, &answer)) return answer;
    fcmSession *session = fcmSessionCurrentGetFunction();
    const_cast<fvHandleBase &>(database).link(session);
    iterator.item().link(session);
    const uint32_t wanted = iterator.typeNumber();
    if (wanted == fpiTypeContObj || (wanted != fpiTypeObj && ftmIsKindOf(wanted, fpiTypeContObj)))
        return fpiInitDBScanCItr(iterator, database, mode, wanted);
    const fomHandle scope = database.h;
    const fomHandle start = databaseStart(scope.oid.db);
    auto *state = fpiPrepareItrState<fvItrDBScanState>(iterator, fpiItrDBScan, &database);
    if (state == nullptr) return 0;
    fvHandleBase &item = iterator.item();
    const fomResult r = fomIterD(&start, uint8_t(mode), 1, &state->record, &item.h,
                                 scanPredicate(wanted), scanFilter(wanted));
    return started(state, item, r, 0, fpieDBScanItrInit, &scope, true);
}

int fpiInitFDScanItr(fvIterator &iterator, const fvHandleBase &federation, fvMode mode) {
    const fpiOperationScope inOperation("<fvItr>.scan(<FDHandle>)");
    int answer = 0;
    if (scopeRefused(federation, fpiKindFD, fpieFDHandleNotValid, mode, &answer)) return answer;
    fcmSession *session = fcmSessionCurrentGetFunction();
    const_cast<fvHandleBase &>(federation).link(session);
    iterator.item().link(session);
    const fomHandle scope = federation.h;
    auto *state = fpiPrepareItrState<fvItrFDScanState>(iterator, fpiItrFDScan, &federation);
    if (state == nullptr) return 0;
    fvHandleBase &item = iterator.item();
    const uint32_t wanted = iterator.typeNumber();
    state->database = fomHandle();
    state->databases = fomItHandle();
    state->databases.status = fomEnd;

    fomResult r = fomIterDB(scope.oid.db, uint8_t(mode), 1, &state->databases, &state->database);
    while (r == fomSuccess) {
        const fomHandle start = databaseStart(state->database.oid.db);
        r = fomIterD(&start, uint8_t(mode), 1, &state->record, &item.h, scanPredicate(wanted),
                     scanFilter(wanted));
        if (r != fomEnd) break;
        /* No matching object in this database: the next one. */
        makeNull(&item);
        r = fomNextDB(&state->databases, &state->database);
    }
    /* A federation without databases, or without a matching object in
     * any, is an empty scan. */
    if (r == fomSuccess) {
        state->record.status = fomSuccess;
        return 1;
    }
    if (r == fomEnd) {
        endWalk(state, &item);
        return 1;
    }
    endWalk(state, &item);
    return fpiReport(fpieFDScanItrInit, &scope);
}
