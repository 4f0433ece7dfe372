// Operations on object handles: type number, name and size, naming objects
// in scopes, look-ups by name and by key, and moving, copying and deleting.
#include "api/fpi_objops.h"

#include <string.h>

#include "api/c/fci_init.h"
#include "api/fpi_cont.h"
#include "api/fpi_err.h"
#include "api/fpi_hlist.h"
#include "api/fpi_init.h"
#include "api/fpi_obj.h"
#include "objects/fom.h"
#include "objects/fom_life.h"
#include "objects/fom_name.h"
#include "objects/fom_obj.h"
#include "objects/fom_oc.h"
#include "objects/fom_ocb.h"
#include "objects/fom_session.h"
#include "platform/fcm.h"
#include "platform/feh.h"
#include "storage/objects/fsm_key.h"
#include "types/ftm.h"

namespace {

/* Page of the system scope objects. */
enum : uint16_t { kScopeContainer = 2 };

// The session's data of the fom component, or null without a session. Callers pass the result on
// unchecked as the session argument of the fom open and close calls.
fomSessionData *omOf(fcmSession *session) {
    return session != nullptr ? static_cast<fomSessionData *>(session->data[fcmComponentFom])
                              : nullptr;
}

/* An internal assertion of this module: the condition is the caller's
 * fault; nothing is done. */
int assertion(const char *condition, int line) {
    // The failed condition goes to the handler as text, with the line number, at fatal level. The
    // answer is dropped: callers return this 0 as their own failure result.
    fciSignal(fvErrorLevelFatal, &fveAssert, 0, condition, line, "fpiObject");
    return 0;
}

/* The common refusal: the record with the handle, raised, the handler's
 * result. */
int refuse(const fvError &record, const fvHandleBase *handle) {
    // The handler's answer is taken before fpiThrow() and handed back, so a caller that returns it
    // directly can report a nonzero value for a refused operation. Callers whose result is a size
    // or a type number multiply it by 0, and fpiDelOpenObj() ignores it.
    const int result = fciSignal(fvErrorLevelError, &record,
                                 handle != nullptr ? &handle->h : nullptr);
    fpiThrow();
    return result;
}

// Federation, database and partition handles carry their number in db alone. So 7-0-0-0 is valid,
// while 0-0-0-0 (no number) and 7-2-0-0 (an object's identifier) are not.
bool numberedValid(const fvHandleBase &h) {
    const fvId id = h.id();
    return id.db != 0 && id.oc == 0 && id.page == 0 && id.slot == 0;
}

// Adapter with the signature fomOpenKObj() expects of its type callback. It narrows open to a byte
// and drops the const, because fpiIsKindOf() takes a plain char pointer.
int typeTest(const void *typeWord, int open, uint32_t wanted, uint32_t typeNumber) {
    return fpiIsKindOf(static_cast<char *>(const_cast<void *>(typeWord)), uint8_t(open), wanted,
                       typeNumber);
}

/* Raises the errors pending in the session's error block, if any. */
void raisePending() { fpiThrow(); }

}  // namespace

// The range check comes before the table is indexed. Key type 3 gives fsmKeyS16, 6 and 7 both give
// fsmKeyChars, and 8 gives 0.
int fpiKeyCode(unsigned keyType) {
    static const int codes[fpiMaxKeyType + 1] = {fsmKeyU16, fsmKeyU32, fsmKeyU64,   fsmKeyS16,
                                                 fsmKeyS32, fsmKeyS64, fsmKeyChars, fsmKeyChars};
    return keyType <= fpiMaxKeyType ? codes[keyType] : 0;
}

// The identifier is cleared first, so an unsupported kind leaves it null. A federation ignores its
// own number; database 5 gives 5-2-0-0 and partition 5 gives 5-2-0-1, differing in the slot. An
// object's identifier is converted without a validity check, which the keyed look-up makes for
// itself.
int fpiUserScopeToSysScope(const fvHandleBase &scope, fsmOID *systemScope) {
    *systemScope = fsmOID{0, 0, 0, 0};
    const fvId id = scope.id();
    switch (scope.kind()) {
    case fpiKindFD: *systemScope = fsmOID{1, kScopeContainer, 0, 0}; return 1;
    case fpiKindDB: *systemScope = fsmOID{id.db, kScopeContainer, 0, 0}; return 1;
    case fpiKindAP: *systemScope = fsmOID{id.db, kScopeContainer, 0, 1}; return 1;
    case fpiKindObject:
    case fpiKindId: *systemScope = fpiOidFromId(id); return 1;
    default: return 0;
    }
}

/* ---- Object operations of the handle ------------------------------------------------------ */

unsigned int fpiHandle<fvObj>::typeN() const {
    // Federation, database and partition handles answer with constants after a check of their
    // number; the object manager is asked about real objects alone.
    const fpiOperationScope inOperation("fvHandle(fvObj)::typeN()");
    if (isNullHandle() || h.kind > fpiKindAP) return 0;
    switch (h.kind) {
    case fpiKindFD: return numberedValid(*this) ? unsigned(fpiTypeFDObj) : 0u;
    case fpiKindDB: return numberedValid(*this) ? unsigned(fpiTypeDBObj) : 0u;
    case fpiKindAP: return numberedValid(*this) ? unsigned(fpiTypeAPObj) : 0u;
    default: break;
    }
    // The product with 0 keeps a handler's nonzero answer from being taken for a type number.
    if (!isValidObjHandle()) return unsigned(refuse(fpieHandleNotValid, this)) * 0;
    return fomGetObjType(&h);
}

const char *fpiHandle<fvObj>::typeName() const {
    const fpiOperationScope inOperation("fvHandle(fvObj)::typeName()");
    // For the first three kinds the name follows from the kind alone; unlike typeN(), the number
    // is not checked here.
    switch (h.kind) {
    case fpiKindFD: return "fvFDObj";
    case fpiKindDB: return "fvDBObj";
    case fpiKindAP: return "fvAPObj";
    case fpiKindObject:
    case fpiKindId: break;
    default: return nullptr;
    }
    /* An invalid handle has no type; it is not handed to the object
     * manager. */
    const uint32_t type = isValidObjHandle() ? fomGetObjType(&h) : 0;
    if (type == 0) {
        fpiThrow();
        return nullptr;
    }
    return ftmGetTypeName(type);
}

int fpiHandle<fvObj>::size() const {
    const fpiOperationScope inOperation("fvHandle(fvObj)::size()");
    // A null handle has size 0 and is no error; a handle that is neither open nor a valid
    // identifier is refused.
    if (isNullHandle()) return 0;
    if (isOpen()) return fomGetObjSize(&h);
    if (h.kind != fpiKindId || !isValid()) return refuse(fpieHandleNotValid, this) * 0;
    // The object is opened through a copy of the handle, so this const method leaves the caller's
    // handle closed. The size has to be read before the copy is closed again.
    fomHandle probe = h;
    fomSessionData *om = omOf(session());
    if (fomOpenObj(&probe, fvcRead, 0, om) != fomSuccess) {
        raisePending();
        return 0;
    }
    const int bytes = fomGetObjSize(&probe);
    fomCloseObj(&probe, 0, om);
    return bytes;
}

int fpiHandle<fvObj>::nameObj(const fvHandleBase &scope, const char *name) const {
    const fpiOperationScope inOperation("fvHandle(fvObj)::nameObj()");
    if (!isValidObjHandle()) return refuse(fpieHandleNotValid, this);
    if (name == nullptr) return assertion("name != 0", __LINE__);
    fsmOID system{};
    // The refusal carries the scope's handle, not the object's, so the handler sees which of the
    // two was unusable.
    if (!fpiUserScopeToSysScope(scope, &system)) return refuse(fpieScopeHandleNotValid, &scope);
    // fomNameObj() takes its handles by non-const pointer, so it gets a copy of this handle. The
    // scope is passed as a closed handle holding just the system scope's identifier.
    fomHandle object = h;
    fomHandle scopeHandle{};
    scopeHandle.kind = fomHandleClosed;
    scopeHandle.oid = system;
    if (fomNameObj(name, &object, &scopeHandle) != fomSuccess) {
        fpiThrow();
        return 0;
    }
    return 1;
}

int fpiHandle<fvObj>::unnameObj(const fvHandleBase &scope, const char *name) const {
    const fpiOperationScope inOperation("fvHandle(fvObj)::unnameObj()");
    if (!isValidObjHandle()) return refuse(fpieHandleNotValid, this);
    fsmOID system{};
    if (!fpiUserScopeToSysScope(scope, &system)) return refuse(fpieScopeHandleNotValid, &scope);
    fomHandle scopeHandle{};
    scopeHandle.kind = fomHandleClosed;
    scopeHandle.oid = system;
    /* A name given must be this object's in the scope: removing another
     * object's name, or this object's under a wrong name, changes
     * nothing. */
    if (name != nullptr) {
        fomHandle named{};
        // The name is resolved with mode 0 and the identifier found is compared with this
        // object's. If "a" names object X, then unnameObj(scope, "a") on object Y returns 0 before
        // anything is deleted.
        if (fomOpenNObj(name, &scopeHandle, &named, 0) != fomSuccess ||
            !fpiSameId(fpiIdFromOid(named.oid), id())) {
            fpiThrow();
            return 0;
        }
    }
    /* The name's records and the object's entry for the scope go
     * together. */
    fomHandle object = h;
    if (fomDeleteName(&object, &scopeHandle) != fomSuccess) {
        fpiThrow();
        return 0;
    }
    return 1;
}

const char *fpiHandle<fvObj>::getObjName(const fvHandleBase &scope) const {
    const fpiOperationScope inOperation("fvHandle(fvObj)::getObjName()");
    // With the null handler in force, an object without a name is an ordinary answer: every
    // failure below returns null and nothing is raised.
    const fpiNullHandlerScope quiet;
    fsmOID system{};
    if (!isValidObjHandle() || !fpiUserScopeToSysScope(scope, &system)) return nullptr;
    // The text is written to a buffer supplied by fciGetAvailNameString(), not to storage of the
    // handle or the caller.
    char *text = fciGetAvailNameString();
    if (text == nullptr) return nullptr;
    fomHandle scopeHandle{};
    scopeHandle.kind = fomHandleClosed;
    scopeHandle.oid = system;
    uint16_t length = 0;
    if (fomGetObjName(&scopeHandle, &h, text, fciNameBufferSize, &length) != fomSuccess)
        return nullptr;
    // The terminator is placed by hand at the reported length. A length that reaches the buffer
    // size is clamped to the last byte, which cuts the name instead of writing past the end.
    text[length < fciNameBufferSize ? length : fciNameBufferSize - 1] = '\0';
    return text;
}

/* ---- Look-ups ------------------------------------------------------------------------------ */

int fpiLookupObj(unsigned int type, fpiHandle<fvObj> &result, const fvHandleBase &scope,
                 const char *name, fvMode mode) {
    const fpiOperationScope inOperation("fvHandle(<class>)::lookupObj()");
    if (scope.isNullHandle()) {
        // The word "named" tells the handler which kind of look-up failed. Errors are raised when
        // the handler answers 0; any other answer becomes the result.
        const int r = fciSignal(fvErrorLevelError, &fpieLookupScope, &scope.h, "named");
        if (r == 0) fpiThrow();
        return r;
    }
    if (name == nullptr) return assertion("name != 0", __LINE__);
    if (mode > fpiMaxOpenMode) return refuse(fpieOpenModeNotValid, nullptr);
    fsmOID system{};
    if (!fpiUserScopeToSysScope(scope, &system)) {
        const int r = fciSignal(fvErrorLevelError, &fpieLookupScope, &scope.h, "named");
        if (r == 0) fpiThrow();
        return r;
    }
    // The old content is dropped before the look-up, so a failed search does not leave the handle
    // on its previous object.
    result.nullify();
    result.link(result.session());
    if (fomOpenObjByName(&result.h, &system, name, uint8_t(mode)) == fomSuccess) {
        // An opened object is tested through its data in memory. With fvcNoOpen there is no opened
        // data to test, so the type number is fetched by handle and compared by number.
        const bool ofClass = mode != fvcNoOpen
                                 ? fpiIsKindOf(static_cast<char *>(result.h.data), 1, type, 0) != 0
                                 : fpiIsKindOf_2(fomGetObjType(&result.h), type) != 0;
        // An object that has the name but is not of the wanted class takes the same path as a
        // missing name: pending errors are raised and the result is 0.
        if (ofClass) return 1;
    }
    raisePending();
    return 0;
}

int fpiLookupObj(unsigned int type, fpiHandle<fvObj> &result, const fvHandleBase &scope,
                 const fvKey &key, fvMode mode) {
    const fpiOperationScope inOperation("fvHandle(<class>)::lookupObj()");
    // A keyed look-up has no identify-only form, so fvcNoOpen is turned into a read open before
    // the mode is checked.
    if (mode == fvcNoOpen) mode = fvcRead;
    if (scope.isNullHandle()) {
        const int r = fciSignal(fvErrorLevelError, &fpieLookupScope, &scope.h, "keyed");
        fpiThrow();
        return r;
    }
    // The test is on the wanted class, not on an object found: asking for fpiTypeContObj or a
    // class derived from it is refused before any search. Containers are looked up by name.
    if (fpiIsKindOf_2(type, fpiTypeContObj)) return refuse(fpieContLookupMethod, nullptr);
    if (key.type > fpiMaxKeyType) return refuse(fpieKeyTypeNotValid, nullptr);
    if (key.size == 0) return assertion("key.size != 0", __LINE__);
    if (key.value == nullptr) return assertion("key.value != 0", __LINE__);
    if (mode > fpiMaxOpenMode) return refuse(fpieOpenModeNotValid, nullptr);

    const void *value = key.value;
    if (key.type == fvcKeyString) {
        /* The string and its terminator, zero-padded to the key size, in
         * the session's key buffer; a key the buffer cannot hold is refused
         * before anything is copied. */
        fpiSessionData *d = fpiSessionDataGetFunction();
        // Reading at most one byte more than the key size is enough to tell that a string is too
        // long. With size 8, "abc" gives 3 and is padded with five zeros, while a string of nine
        // or more characters gives 9 and is refused.
        const size_t length = strnlen(static_cast<const char *>(key.value), key.size + 1);
        if (length > key.size || d == nullptr || key.size > sizeof d->keyBuffer)
            return refuse(fpieLookupKeyStr, nullptr);
        // Clearing the whole key size first removes what an earlier look-up left in the shared
        // buffer; otherwise old bytes after a short string would become part of the key.
        memset(d->keyBuffer, 0, key.size);
        memcpy(d->keyBuffer, key.value, length);
        value = d->keyBuffer;
    }

    // The search needs a starting object: the system scope object for a database, the object
    // itself for an object scope. Federation and partition scopes have their own refusals.
    fomHandle near{};
    switch (scope.kind()) {
    case fpiKindFD: return refuse(fpieLookupKeyFDScope, nullptr);
    case fpiKindAP: return refuse(fpieLookupKeyAPScope, nullptr);
    case fpiKindDB: {
        near.kind = fomHandleClosed;
        near.oid = fsmOID{scope.id().db, kScopeContainer, 0, 0};
        break;
    }
    case fpiKindObject:
    case fpiKindId:
        if (!scope.isValidObjHandle()) return refuse(fpieScopeHandleNotValid, &scope);
        near = scope.h;
        break;
    default: {
        const int r = fciSignal(fvErrorLevelError, &fpieLookupScope, &scope.h, "keyed");
        fpiThrow();
        return r;
    }
    }
    result.nullify();
    result.link(result.session());
    // The type test and the wanted type number go along with the search, so the class is checked
    // inside fomOpenKObj() and not afterwards as in the named look-up.
    if (fomOpenKObj(&result.h, &near, int(mode), value, uint16_t(key.word), int(key.size),
                    fpiKeyCode(key.type), typeTest, type) == fomSuccess)
        return 1;
    raisePending();
    return 0;
}

int fpiHandle<fvObj>::lookupObj(const fvHandleBase &scope, const fvKey &key, fvMode mode) {
    // fpiTypeObj is the base class number, so this form accepts objects of any class derived from
    // it.
    return fpiLookupObj(fpiTypeObj, *this, scope, key, mode);
}

int fpiHandle<fvObj>::lookupObj(const fvHandleBase &scope, const char *name, fvMode mode) {
    return fpiLookupObj(fpiTypeObj, *this, scope, name, mode);
}

int fpiHandle<fvContObj>::lookupObj(const fvHandleBase &scope, const char *name, fvMode mode) {
    return fpiLookupObj(fpiTypeContObj, *this, scope, name, mode);
}

int fpiRef<fvContObj>::lookupObj(const fvHandleBase &scope, const char *name, fvMode mode) {
    fpiHandle<fvObj> temporary;
    // The look-up works on handles, so a temporary one receives the object. It is assigned to the
    // reference whether or not the look-up succeeded, so the reference's old target is not kept on
    // failure.
    const int result = fpiLookupObj(fpiTypeContObj, temporary, scope, name, mode);
    *this = temporary;
    return result;
}

/* ---- Moving and copying -------------------------------------------------------------------- */

namespace {

/* Calls one of the object's notification functions: without a virtual
 * table a warning and on (1); a false answer 143 (0, or the handler's
 * result). */
int notify(const fvHandleBase &handle, int (fvObj::*function)(), const char *call,
           const char *name) {
    fvObj *object = static_cast<fvObj *>(handle.h.data);
    uintptr_t vptr = 0;
    // The virtual table pointer is read as the object's first bytes, before any virtual call.
    // Calling through a null table would crash, so such an object skips its notification and the
    // operation goes on.
    memcpy(&vptr, object, sizeof vptr);
    if (vptr == 0) {
        fciSignal(fvErrorLevelWarning, &fpieVTable, &handle.h, call);
        return 1;
    }
    if ((object->*function)()) return 1;
    // The handler's answer decides just whether errors are raised here; the function returns 0 in
    // either case, which makes move() stop.
    const int r = fciSignal(fvErrorLevelError, &fpieVirtualFunc, &handle.h, name);
    if (r == 0) fpiThrow();
    return 0;
}

}  // namespace

int fpiHandle<fvObj>::move(const fpiHandle &near) {
    const fpiOperationScope inOperation("fvHandle(fvObj)::move()");
    if (!isValidObjHandle()) return refuse(fpieHandleNotValid, this);
    // The notification below runs on the object in memory, so a handle that merely identifies it
    // is opened for update first.
    if (h.kind == fpiKindId && !open(fvcUpdate)) {
        fpiThrow();
        return 0;
    }
    // The object is asked before anything changes, and a false answer cancels the move.
    if (!notify(*this, &fvObj::fvPreMoveInit, "call the virtual function fvPreMoveInit()",
                "fvPreMoveInit()"))
        return 0;
    fomHandle moved{};
    if (fomMoveObj(&h, &near.h, &moved, fpiChangeHandle) != fomSuccess) {
        fpiThrow();
        return 0;
    }
    // The object has a new identifier after the move, so the handle takes it over, is marked as
    // open and is linked to the session again.
    h = moved;
    h.kind = fpiKindObject;
    link(session());
    // The answer is not used: the object has already moved, and a false answer cannot undo that.
    notify(*this, &fvObj::fvPostMoveInit, "call the virtual function fvPostMoveInit()",
           "fvPostMoveInit()");
    return 1;
}

fpiHandle<fvObj> &fpiHandle<fvObj>::copy(const fpiHandle &near, fpiHandle &result) const {
    const fpiOperationScope inOperation("fvHandle(fvObj)::copy()");
    result.link(session());
    if (!isValidObjHandle()) {
        refuse(fpieHandleNotValid, this);
        return result;
    }
    // Cleared before the remaining checks, so a refused container or a failed copy hands back a
    // null handle.
    result.nullify();
    if (fpiIsKindOf_2(typeN(), fpiTypeContObj)) {
        const int r = fciSignal(fvErrorLevelError, &fpieCopyObj, &h, "container");
        if (r == 0) fpiThrow();
        return result;
    }
    // This method is const and fomCopyObj() takes the source by non-const pointer, so it works on
    // a copy of the handle.
    fomHandle source = h;
    if (fomCopyObj(&source, &near.h, &result.h, 1) != fomSuccess) {
        fpiThrow();
        return result;
    }
    // fvCopyInit() runs on the new object, not on the source. Its answer does not change the
    // result.
    notify(result, &fvObj::fvCopyInit, "call the virtual function fvCopyInit()", "fvCopyInit()");
    return result;
}

fpiRef<fvObj> &fpiHandle<fvObj>::copy(const fpiHandle &near, fpiRef<fvObj> &result) const {
    // The copy is made through a handle, since the notification needs the object in memory; the
    // reference is then set from it.
    fpiHandle temporary;
    copy(near, temporary);
    result = temporary;
    return result;
}

fpiHandle<fvObj> fpiHandle<fvObj>::copy(const fpiHandle &near) const {
    fpiHandle temporary;
    copy(near, temporary);
    return temporary;
}

/* ---- Deleting through a handle ------------------------------------------------------------ */

int fpiDelOpenObj(fpiHandle<fvObj> &handle, int withPropagation) {
    if (handle.isNullHandle()) return 1;
    /* A refusal is 0 whatever the handler answered: the deletion must not
     * go on with an object that is not open for update. */
    if (!handle.isValidObjHandle()) {
        refuse(withPropagation ? fpieDelObjHandle : fpieDelNoPropObjHandle, &handle);
        return 0;
    }
    fomSessionData *om = omOf(handle.session());
    bool opened = true;
    // An open object is reopened only when its mode is not already update. A closed one is linked
    // to its session first and then opened.
    if (handle.isOpen()) {
        if (fomOCBMode(handle.h.ocb) != fomOpenUpdate)
            opened = fomOpenObj1(&handle.h, fomOpenUpdate, 0, om) == fomSuccess;
    } else {
        handle.link(handle.session());
        opened = fomOpenObj2(&handle.h, fomOpenUpdate, om) == fomSuccess;
    }
    if (!opened) {
        refuse(withPropagation ? fpieDelObjUpdate : fpieDelNoPropObjUpdate, &handle);
        return 0;
    }
    // A container is locked exclusively as a whole, by the database and container numbers of its
    // open object, before the caller may delete it. The type test reads the object's data and so
    // depends on the open above.
    if (fpiIsKindOf(static_cast<char *>(handle.h.data), 1, fpiTypeContObj, 0)) {
        const fsmOID oid = fomOCBOid(handle.h.ocb);
        if (fomXLockOC(oid.db, oid.oc) != fomSuccess) {
            refuse(fpieDelObjUpdate, &handle);
            return 0;
        }
    }
    return 1;
}
