// Persistent creation and deletion: the operator new forms and the
// allocators of the creation macros with their clustering hints and
// transient fallback, and fvDelete / fvDeleteNoProp.
#include "api/fpi_new.h"

#include <stdlib.h>
#include <string.h>

#include "api/fpi_ap.h"
#include "api/fpi_cont.h"
#include "api/fpi_db.h"
#include "api/fpi_err.h"
#include "api/fpi_fd.h"
#include "api/fpi_hlist.h"
#include "api/fpi_obj.h"
#include "objects/fom_life.h"
#include "objects/fom_obj.h"
#include "objects/fom_oc.h"
#include "objects/fom_prop.h"
#include "platform/feh.h"
#include "platform/fos.h"
#include "types/ftm.h"

namespace {

/* Signals the record at level 2 with the handle and the record's
 * arguments; the handler's result, nothing raised. */
template <class... Args>
int refuse(const fvError &record, const fvHandleBase *handle, Args... arguments) {
    return fciSignal(fvErrorLevelError, &record, handle != nullptr ? &handle->h : nullptr,
                     arguments...);
}

/* The same, raised when the handler answered 0. */
template <class... Args>
int report(const fvError &record, const fvHandleBase *handle, Args... arguments) {
    const int r = refuse(record, handle, arguments...);
    if (r == 0) fpiThrow();
    return r;
}

/* Raises what the object manager signalled; 0. */
int fail() {
    fpiThrow();
    return 0;
}

/* Database, container and page all non-zero. */
bool idUsable(const fvId &id) { return id.db != 0 && id.oc != 0 && id.page != 0; }

/* Only the database number set. */
bool databaseUsable(const fvHandleBase &h) {
    const fvId id = h.id();
    return id.db != 0 && id.oc == 0 && id.page == 0 && id.slot == 0;
}

/* A checked clustering hint in the object manager's form: an open object
 * as it is, an identifier as it is, a database as #db-0-0-0 (which the
 * object manager places in the database's default container). */
struct Hint {
    bool usable;
    int refusal; /* the refusal's handler result when not usable */
    fomHandle near;
};

Hint checkHint(const fvHandleBase &hint) {
    Hint c{false, 0, fomHandle()};
    switch (hint.kind()) {
    case fpiKindObject:
        if (hint.h.ocb == nullptr) {
            c.refusal = refuse(fpieHandleNotValid, &hint);
            return c;
        }
        break;
    case fpiKindId:
        if (!idUsable(hint.id())) {
            c.refusal = refuse(fpieHandleNotValid, &hint);
            return c;
        }
        break;
    case fpiKindDB:
        if (!databaseUsable(hint)) {
            c.refusal = refuse(fpieDBHandleNotValid, &hint);
            return c;
        }
        c.near.kind = fomHandleClosed;
        c.near.oid = fsmOID{hint.id().db, 0, 0, 0};
        c.usable = true;
        return c;
    case fpiKindFD: c.refusal = refuse(fpieNearFD, &hint); return c;
    case fpiKindAP: c.refusal = refuse(fpieNearAP, &hint); return c;
    default: c.refusal = refuse(fpieNearHandle, &hint); return c;
    }
    c.near = hint.h;
    c.usable = true;
    return c;
}

/* Heap memory of the size whose vptr and header word are cleared: an
 * object built in it is transient. Null after 5 (raised when the handler
 * answers 0). */
void *transientFallback(unsigned int size) {
    void *memory = fosMalloc(size != 0 ? size : 1);
    if (memory == nullptr) {
        report(fpieMalloc, nullptr);
        return nullptr;
    }
    memset(memory, 0, size < sizeof(fvObj) ? size : sizeof(fvObj));
    return memory;
}

/* The parameters of a new container. */
struct ContainerParameters {
    const char *name;
    unsigned int hash;
    unsigned int pages;
    unsigned int growth;
};

/* The shared check and the object manager's call, into an object-manager
 * handle (a handle's own, or an entry of the handle stack); container
 * null for a plain object. 1 with out open, else out null and the
 * refusal's result or 0. */
int createInto(unsigned int typeN, fomHandle *out, const fvHandleBase &hint,
               const ContainerParameters *container) {
    *out = fomHandle();
    const Hint checked = checkHint(hint);
    if (!checked.usable) return checked.refusal;
    fomResult r;
    if (container == nullptr) {
        r = fomNewObj(typeN, &checked.near, out, 0, 0, 1, nullptr);
    } else {
        if (container->pages > fpiMaxContainerPages)
            return refuse(fpieUint16Limit, &hint, "initial pages requested for the new container",
                          int(container->pages));
        const char *name = container->name != nullptr && container->name[0] != '\0'
                               ? container->name
                               : nullptr;
        r = fomNewObj(typeN, &checked.near, out, uint16_t(container->pages),
                      uint16_t(container->growth), int(uint16_t(container->hash)), name);
    }
    if (r == fomSuccess) return 1;
    *out = fomHandle();
    return 0;
}

/* Step 4 of creation through a handle: the new object's memory; null
 * after a refusal or a failure (raised when the result was 0). */
void *createFrom(unsigned int typeN, const fvHandleBase &hint,
                 const ContainerParameters *container) {
    fomHandle out;
    const int r = createInto(typeN, &out, hint, container);
    if (r == 0) {
        fail();
        return nullptr;
    }
    return out.kind == fpiKindObject ? out.data : nullptr;
}

/* The identifier handle of a persistent object given by pointer. */
fpiHandle<fvObj> idHandleOf(const fvObj *object) {
    fpiHandle<fvObj> h;
    h.h.kind = fpiKindId;
    if (fomOCB *ocb = fpiObjOCB(object)) h.h.oid = fomOCBOid(ocb);
    return h;
}

/* The pointer forms: near a persistent object as through its identifier;
 * a transient object or null gives the fallback without a message. */
void *createNear(unsigned int typeN, unsigned int size, const fvObj *hint,
                 const ContainerParameters *container) {
    if (hint == nullptr || !fpiIsStorePers(hint)) return transientFallback(size);
    const fpiHandle<fvObj> near = idHandleOf(hint);
    return createFrom(typeN, near, container);
}

/* The current entry of the handle stack (just below top); null when the
 * stack is empty or missing. */
fpiHanStackEntry *currentEntry() {
    fpiSessionData *d = fpiSessionDataGetFunction();
    if (d == nullptr || d->hanStack == nullptr || d->hanStack->top == d->hanStack->base)
        return nullptr;
    return d->hanStack->top - 1;
}

/* The entry the macro allocators fill: the current entry, or, called
 * outside a macro, a scratch entry (the object's open reference then
 * belongs to the caller, as with operator new). */
fpiHanStackEntry *macroEntry(fpiHanStackEntry *scratch) {
    fpiHanStackEntry *entry = currentEntry();
    return entry != nullptr ? entry : scratch;
}

bool isMetaType(unsigned int typeN) {
    return typeN == fpiTypeFDObj || typeN == fpiTypeDBObj || typeN == fpiTypeAPObj;
}

}  // namespace

/* ---- Creation ------------------------------------------------------------------------------ */

void *fpiNewObj(unsigned int typeN, unsigned int size, const fvHandleBase &hint) {
    const fpiOperationScope inOperation("new(<handle>)");
    fpiSessionData *d = fpiSessionDataGetFunction();
    const bool isDefault = d != nullptr && &hint == &d->defaultDBHandle;
    if (hint.isNullHandle()) {
        if (isDefault && typeN >= fpiGCTypeFirst && typeN <= fpiGCTypeLast)
            return createFrom(typeN, d->gcDBHandle, nullptr);
        /* Signalled (and raised) before the fallback is taken, so a raised
         * error leaves no heap memory behind. */
        report(fpieNearHandleNull, &hint);
        return transientFallback(size);
    }
    if (isDefault && !d->defaultContHandle.isNullHandle())
        return createFrom(typeN, d->defaultContHandle, nullptr);
    return createFrom(typeN, hint, nullptr);
}

void *fpiNewObj(unsigned int typeN, unsigned int size, const fvObj *hint) {
    const fpiOperationScope inOperation("new(<pointer>)");
    return createNear(typeN, size, hint, nullptr);
}

void *fpiNewContObj(unsigned int typeN, unsigned int, const char *name, unsigned int hash,
                    unsigned int pages, unsigned int growth, const fvHandleBase &hint) {
    const fpiOperationScope inOperation("new(<name>, ..., <handle>)");
    const ContainerParameters container{name, hash, pages, growth};
    return createFrom(typeN, hint, &container);
}

void *fpiNewContObj(unsigned int typeN, unsigned int size, const char *name, unsigned int hash,
                    unsigned int pages, unsigned int growth, const fvObj *hint) {
    const fpiOperationScope inOperation("new(<name>, ..., <pointer>)");
    const ContainerParameters container{name, hash, pages, growth};
    return createNear(typeN, size, hint, &container);
}

namespace {

/* A handle that received a new object is linked into its session's list,
 * so that the transaction's end turns it into the object's identifier
 * like every other open handle. */
int linkedIfOpen(fpiHandle<fvObj> &out, int result) {
    if (out.isOpen()) out.link(out.session());
    return result;
}

}  // namespace

int fpiNewObjAux(unsigned int typeN, fpiHandle<fvObj> &out, const fvHandleBase &hint) {
    out.nullify();
    return linkedIfOpen(out, createInto(typeN, &out.h, hint, nullptr));
}

int fpiNewContObjAux(unsigned int typeN, fpiHandle<fvObj> &out, const fvHandleBase &hint,
                     const char *name, unsigned int hash, unsigned int pages, unsigned int growth) {
    out.nullify();
    const ContainerParameters container{name, hash, pages, growth};
    return linkedIfOpen(out, createInto(typeN, &out.h, hint, &container));
}

namespace {

int newKeyInto(unsigned int typeN, fomHandle *out, const fvHandleBase &scope, const fvKey &key) {
    const fpiOperationScope inOperation("fvNewKey()");
    *out = fomHandle();
    /* A key offset beyond 16 bits lies in no object: the object manager
     * would write the key at the truncated offset. */
    if (key.type > fpiMaxKeyType || key.word > UINT16_MAX)
        return refuse(fpieKeyTypeNotValid, nullptr);
    if (key.size == 0)
        return fciSignal(fvErrorLevelFatal, &fveAssert, 0, "key.size != 0", __LINE__,
                         "fpiNewKeyObj");
    if (key.value == nullptr)
        return fciSignal(fvErrorLevelFatal, &fveAssert, 0, "key.value != 0", __LINE__,
                         "fpiNewKeyObj");
    fomHandle near{};
    switch (scope.kind()) {
    case fpiKindFD: return report(fpieNewKeyFDScope, &scope);
    case fpiKindAP: return report(fpieNewKeyAPScope, &scope);
    case fpiKindDB:
        if (!databaseUsable(scope)) return refuse(fpieDBHandleNotValid, &scope);
        near.kind = fomHandleClosed;
        near.oid = fsmOID{scope.id().db, 0, 0, 0};
        break;
    case fpiKindObject:
    case fpiKindId:
        if (!scope.isValidObjHandle()) return refuse(fpieHandleNotValid, &scope);
        near = scope.h;
        break;
    default: return report(fpieNewKeyScope, &scope);
    }
    const void *value = key.value;
    if (key.type == fvcKeyString) {
        /* The string, zero-padded to the key size, in the session's key
         * buffer; a string longer than the key, or a key the buffer cannot
         * hold, is refused before anything is copied. */
        fpiSessionData *d = fpiSessionDataGetFunction();
        const size_t length = strnlen(static_cast<const char *>(key.value), key.size + 1);
        if (length > key.size || d == nullptr || key.size > sizeof d->keyBuffer)
            return report(fpieNewKeyStr, &scope);
        memset(d->keyBuffer, 0, key.size);
        memcpy(d->keyBuffer, key.value, length);
        value = d->keyBuffer;
    }
    if (fomNewKObj(typeN, &near, out, value, uint16_t(key.word), int(key.size),
                   fpiKeyCode(key.type)) == fomSuccess)
        return 1;
    *out = fomHandle();
    return fail();
}

}  // namespace

int fpiNewKeyObj(unsigned int typeN, fpiHandle<fvObj> &out, const fvHandleBase &scope,
                 const fvKey &key) {
    out.nullify();
    return linkedIfOpen(out, newKeyInto(typeN, &out.h, scope, key));
}

void *fpiNewContObjObj(unsigned int typeN, fpiHandle<fvObj> &out, unsigned int container,
                       const fvHandleBase &hint) {
    const uint16_t db = hint.id().db;
    out.nullify();
    fomHandle near{};
    near.kind = fomHandleClosed;
    near.oid = fsmOID{db, uint16_t(container), 0, 0};
    if (fomNewCObj(typeN, &near, &out.h) != fomSuccess) {
        out.h = fomHandle();
        return nullptr;
    }
    out.link(out.session());
    return out.h.data;
}

/* ---- The allocators of the creation macros --------------------------------------------------- */

void *fpiNewContObjForMacro(unsigned int size, unsigned int typeN, const fvHandleBase &hint,
                            const char *name, unsigned int hash, unsigned int pages,
                            unsigned int growth) {
    const fpiOperationScope inOperation("fvNewCont()");
    fpiHanStackEntry scratch{};
    fpiHanStackEntry *entry = macroEntry(&scratch);
    *entry = fomHandle();
    if (fpiIsKindOf_2(typeN, fpiTypeContObj)) {
        const ContainerParameters container{name, hash, pages, growth};
        const int r = createInto(typeN, entry, hint, &container);
        if (r != 0 && entry->data != nullptr) return entry->data;
        /* Raised before the fallback is taken, as every creation does. */
        if (r == 0) fail();
    } else {
        const char *className = ftmGetTypeName(typeN);
        report(fpieNewCont, nullptr, className != nullptr ? className : "");
    }
    *entry = fomHandle();
    return transientFallback(size);
}

void *fpiNewKeyForMacro(unsigned int size, unsigned int typeN, const fvHandleBase &scope,
                        const fvKey &key) {
    const fpiOperationScope inOperation("fvNewKey()");
    fpiHanStackEntry scratch{};
    fpiHanStackEntry *entry = macroEntry(&scratch);
    *entry = fomHandle();
    if (isMetaType(typeN)) {
        report(fpieKeyMetaObj, nullptr);
    } else if (newKeyInto(typeN, entry, scope, key) == 1 && entry->data != nullptr) {
        return entry->data;
    }
    *entry = fomHandle();
    return transientFallback(size);
}

unsigned int fpiNewContSForMacro(unsigned int typeN, unsigned int count, const fvHandleBase &hint,
                                 unsigned int hash, unsigned int pages, unsigned int growth) {
    const fpiOperationScope inOperation("fvNewConts()");
    const fvError *refusal = hint.kind() > fpiKindAP    ? &fpieNearHandle
                             : hint.kind() == fpiKindFD ? &fpieNearFD
                             : hint.kind() == fpiKindAP ? &fpieNearAP
                             : hint.isNullHandle()      ? &fpieNearHandleNull
                                                        : nullptr;
    if (refusal != nullptr) {
        report(*refusal, &hint);
        return 0;
    }
    const uint16_t db = hint.id().db;
    return uint16_t(fomNewBOC(typeN, db, pages, growth, int(hash), count));
}

fpiHanStackEntry *fpiHanStackPush() {
    fpiSessionData *d = fpiSessionDataGetFunction();
    if (d == nullptr || d->hanStack == nullptr || d->hanStack->base == nullptr ||
        d->hanStack->top == d->hanStack->end)
        return nullptr;
    fpiHanStackEntry *entry = d->hanStack->top++;
    *entry = fomHandle();
    return entry;
}

void fpiHanStackPop(fpiHanStackEntry *entry, fpiHandle<fvObj> &result, const fvObj *object) {
    result.nullify();
    if (entry == nullptr) {
        /* No entry (the stack was full): the object's open reference went
         * to the caller, as with operator new; the handle takes it over. */
        if (object != nullptr) result = object;
        return;
    }
    fpiSessionData *d = fpiSessionDataGetFunction();
    result.h = *entry;
    *entry = fomHandle();
    if (d != nullptr && d->hanStack != nullptr && d->hanStack->top == entry + 1)
        d->hanStack->top = entry;
    if (result.isOpen()) result.link(result.session());
}

/* ---- Deletion -------------------------------------------------------------------------------- */

namespace {

/* Kind 0 with both pointers null, or another kind with a null identifier. */
bool deleteNull(const fvHandleBase &h) { return h.isNullHandle(); }

/* Steps 4 to 7 of both deletes: open for update, the destructor in place,
 * the object manager's step; the vptr back when that fails. */
int deleteObject(fpiHandle<fvObj> &handle, int withPropagation, const char *operation) {
    if (fpiDelOpenObj(handle, withPropagation) == 0 || !handle.isOpen()) return fail();
    void *object = handle.h.data;
    void *vptr = nullptr;
    memcpy(&vptr, object, sizeof vptr);
    fpiInvokeObjDt(static_cast<char *>(object));
    fpiSetOperation(operation);
    const int r = withPropagation ? fpiDeleteAux(handle) : fpiDeleteNoPropAux(handle);
    if (r != 0) return r;
    if (handle.isOpen() && handle.h.data == object) memcpy(object, &vptr, sizeof vptr);
    return fail();
}

/* The object half of both deletes: a handle of no object is a warning and
 * deletes nothing; otherwise the object is deleted. */
int deleteObjectOrWarn(fpiHandle<fvObj> &handle, const fvError &nullRecord, int withPropagation,
                       const char *operation) {
    if (deleteNull(handle)) {
        fciSignal(fvErrorLevelWarning, &nullRecord, &handle.h);
        return 0;
    }
    return deleteObject(handle, withPropagation, operation);
}

/* A federation or database named by another kind of handle is deleted
 * through a handle of its own class, whose number goes back into the
 * caller's handle (zero after a delete). */
template <class Numbered, class Delete> int deleteNumbered(fvHandleBase &handle, Delete remove) {
    Numbered numbered;
    numbered.h = handle.h;
    const int r = remove(numbered);
    handle.h.oid = numbered.h.oid;
    return r;
}

}  // namespace

int fvDelete(fpiHandle<fvObj> &handle) {
    const fpiOperationScope inOperation("fvDelete()");
    int r = 0;
    switch (handle.kind()) {
    case fpiKindFD:
        r = deleteNumbered<fpiHandle<fvFDObj>>(handle, fpiDeleteFD);
        return r != 0 ? r : fail();
    case fpiKindDB:
        r = deleteNumbered<fpiHandle<fvDBObj>>(handle, fpiDeleteDB);
        return r != 0 ? r : fail();
    case fpiKindAP:
        r = deleteNumbered<fpiHandle<fvAPObj>>(handle, fpiDeleteAP);
        return r != 0 ? r : fail();
    case fpiKindObject:
    case fpiKindId: break;
    default: return fail();
    }
    return deleteObjectOrWarn(handle, fpieDelObjNullH, 1, "fvDelete()");
}

int fvDelete(fpiHandle<fvFDObj> &handle) {
    const fpiOperationScope inOperation("fvDelete()");
    const int r = fpiDeleteFD(handle);
    return r != 0 ? r : fail();
}

int fvDelete(fpiHandle<fvDBObj> &handle) {
    const fpiOperationScope inOperation("fvDelete()");
    const int r = fpiDeleteDB(handle);
    return r != 0 ? r : fail();
}

int fvDelete(fpiHandle<fvAPObj> &handle) {
    const fpiOperationScope inOperation("fvDelete()");
    const int r = fpiDeleteAP(handle);
    return r != 0 ? r : fail();
}

int fvDeleteNoProp(fpiHandle<fvObj> &handle) {
    const fpiOperationScope inOperation("fvDeleteNoProp()");
    switch (handle.kind()) {
    case fpiKindFD:
    case fpiKindDB:
    case fpiKindAP: return report(fpieDelNoPropMeta, &handle);
    case fpiKindObject:
    case fpiKindId: break;
    default: return fail();
    }
    return deleteObjectOrWarn(handle, fpieDelNoPropObjNullH, 0, "fvDeleteNoProp()");
}

int fvDeleteNoProp(fvHandleBase &numberedHandle) {
    const fpiOperationScope inOperation("fvDeleteNoProp()");
    return report(fpieDelNoPropMeta, &numberedHandle);
}

namespace {
void invokeDestructor(void *object) { fpiInvokeObjDt(static_cast<char *>(object)); }
}  // namespace

int fpiDeleteAux(fpiHandle<fvObj> &handle) {
    if (!handle.isValidObjHandle()) return refuse(fpieDelObjHandle, &handle);
    /* The object's destructor has run (fvDelete); the objects reached
     * through propagating associations get theirs just before their own
     * deletion, and the session's other handles on every deleted object are
     * cleared by the callback. */
    return fomPDelObj(&handle.h, fpiClearHandle, invokeDestructor, nullptr) == fomSuccess ? 1 : 0;
}

int fpiDeleteNoPropAux(fpiHandle<fvObj> &handle) {
    if (!handle.isValidObjHandle()) return refuse(fpieDelNoPropObjHandle, &handle);
    return fomDeleteObj(&handle.h, fpiClearHandle, nullptr) == fomSuccess ? 1 : 0;
}

/* ---- The operator new forms ------------------------------------------------------------------ */

namespace {

/* A creation function's null (a refused hint, or the object manager's
 * failure, already signalled and, where due, raised) becomes the transient
 * fallback: a new-expression whose allocation function may throw must not
 * get null, or the constructor would run at address 0. */
void *orFallback(void *memory, size_t size) {
    if (memory == nullptr) memory = transientFallback(unsigned(size));
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
}

}  // namespace

void *fpiOperatorNew(unsigned int typeN, size_t size) {
    fpiSessionData *d = fpiSessionDataGetFunction();
    if (d == nullptr) return orFallback(nullptr, size);
    return orFallback(fpiNewObj(typeN, unsigned(size), d->defaultDBHandle), size);
}

void *fpiOperatorNew(unsigned int typeN, size_t size, const fvHandleBase &hint) {
    return orFallback(fpiNewObj(typeN, unsigned(size), hint), size);
}

void *fpiOperatorNew(unsigned int typeN, size_t size, const fvId &hint) {
    const fpiHandle<fvObj> near(hint);
    return orFallback(fpiNewObj(typeN, unsigned(size), near), size);
}

void *fpiOperatorNew(unsigned int typeN, size_t size, const fvObj *hint) {
    return orFallback(fpiNewObj(typeN, unsigned(size), hint), size);
}

void *fpiOperatorNew(unsigned int typeN, size_t size, const d_Database *database) {
    return orFallback(fpiODMGDatabaseNew(unsigned(size), typeN, database), size);
}

void *fpiODMGDatabaseNew(unsigned int size, unsigned int typeN, const d_Database *database) {
    if (database == nullptr) {
        const fpiHandle<fvObj> none;
        return fpiNewObj(typeN, size, none);
    }
    fpiSessionData *d = fpiSessionDataGetFunction();
    if (d == nullptr) return nullptr;
    if (d->defaultDBHandle.isNullHandle()) {
        const char *name = getenv("FV_DB_NAME");
        if (name == nullptr || name[0] == '\0') name = "default_odmg_db";
        if (!d->defaultDBHandle.exist(d->fdHandle, name, fvcUpdate)) {
            /* The constructor makes the new database the session's
             * default; the sentinel assigned names it. */
            d->defaultDBHandle = new fvDBObj(name, 0, 0, nullptr, nullptr, 1, 0);
        }
    }
    return fpiNewObj(typeN, size, d->defaultDBHandle);
}

void *fpiOperatorNewCont(unsigned int typeN, size_t size, const char *name, unsigned int hash,
                         unsigned int pages, unsigned int growth) {
    fpiSessionData *d = fpiSessionDataGetFunction();
    if (d == nullptr) return orFallback(nullptr, size);
    return orFallback(
        fpiNewContObj(typeN, unsigned(size), name, hash, pages, growth, d->defaultDBHandle), size);
}

void *fpiOperatorNewCont(unsigned int typeN, size_t size, const char *name, unsigned int hash,
                         unsigned int pages, unsigned int growth, const fvHandleBase &hint) {
    return orFallback(fpiNewContObj(typeN, unsigned(size), name, hash, pages, growth, hint), size);
}

void *fpiOperatorNewCont(unsigned int typeN, size_t size, const char *name, unsigned int hash,
                         unsigned int pages, unsigned int growth, const fvId &hint) {
    const fpiHandle<fvObj> near(hint);
    return orFallback(fpiNewContObj(typeN, unsigned(size), name, hash, pages, growth, near), size);
}

void *fpiOperatorNewCont(unsigned int typeN, size_t size, const char *name, unsigned int hash,
                         unsigned int pages, unsigned int growth, const fvObj *hint) {
    return orFallback(fpiNewContObj(typeN, unsigned(size), name, hash, pages, growth, hint), size);
}

/* ---- fvObj and fvContObj --------------------------------------------------------------------- */

void *fvObj::operator new(size_t size) { return fpiOperatorNew(fpiTypeObj, size); }
void *fvObj::operator new(size_t size, const fvHandleBase &hint) {
    return fpiOperatorNew(fpiTypeObj, size, hint);
}
void *fvObj::operator new(size_t size, const fvId &hint) {
    return fpiOperatorNew(fpiTypeObj, size, hint);
}
void *fvObj::operator new(size_t size, const fvObj *hint) {
    return fpiOperatorNew(fpiTypeObj, size, hint);
}
void *fvObj::operator new(size_t size, const fvHandleBase &hint, const char *) {
    return fpiOperatorNew(fpiTypeObj, size, hint);
}

void *fvContObj::operator new(size_t size) { return fpiOperatorNew(fpiTypeContObj, size); }
void *fvContObj::operator new(size_t size, const fvHandleBase &hint) {
    return fpiOperatorNew(fpiTypeContObj, size, hint);
}
void *fvContObj::operator new(size_t size, const fvId &hint) {
    return fpiOperatorNew(fpiTypeContObj, size, hint);
}
void *fvContObj::operator new(size_t size, const fvObj *hint) {
    return fpiOperatorNew(fpiTypeContObj, size, hint);
}
void *fvContObj::operator new(size_t size, const fvHandleBase &hint, const char *) {
    return fpiOperatorNew(fpiTypeContObj, size, hint);
}
void *fvContObj::operator new(size_t size, const char *name, unsigned int hash, unsigned int pages,
                              unsigned int growth, const fvHandleBase &hint) {
    return fpiOperatorNewCont(fpiTypeContObj, size, name, hash, pages, growth, hint);
}
void *fvContObj::operator new(size_t size, const char *name, unsigned int hash, unsigned int pages,
                              unsigned int growth, const fvId &hint) {
    return fpiOperatorNewCont(fpiTypeContObj, size, name, hash, pages, growth, hint);
}
void *fvContObj::operator new(size_t size, const char *name, unsigned int hash, unsigned int pages,
                              unsigned int growth, const fvObj *hint) {
    return fpiOperatorNewCont(fpiTypeContObj, size, name, hash, pages, growth, hint);
}
