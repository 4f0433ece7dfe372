// Iterators over persistent objects: preparing, stepping and ending the
// iteration states over containers, association arrays and name scopes.
#include "api/fpi_itr.h"

#include "api/fpi_cont.h"
#include "api/fpi_err.h"
#include "api/fpi_obj.h"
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
                                    fvItrStateBase *(*make)()) {
    if (state_ != nullptr && kind_ != kind) {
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
        if (kind_ == fpiItrContScan && walk != nullptr)
            closed = fomCloseIterator(&walk->record) == fomSuccess;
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
    case fpiKindFD: {
        const fpiOperationScope inOperation("<fvItr>.scan(<FDHandle>)");
        return signalRaise(fpieFDScanItrInit, &scope);
    }
    case fpiKindDB: {
        const fpiOperationScope inOperation("<fvItr>.scan(<DBHandle>)");
        return signalRaise(fpieDBScanItrInit, &scope);
    }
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
