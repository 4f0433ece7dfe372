// The persistent base classes fvAbstractObj and fvObj: construction, size,
// identifier, update and unpin, the enclosing persistent object, and the
// tests of persistence and class.
#include "api/fpi_obj.h"

#include <string.h>

#include "api/c/fci_init.h"
#include "api/fpi_err.h"
#include "api/fpi_hlist.h"
#include "api/fpi_init.h"
#include "objects/fom_life.h"
#include "objects/fom_obj.h"
#include "objects/fom_ocb.h"
#include "objects/fom_session.h"
#include "platform/fcm.h"
#include "platform/fos.h"
#include "storage/cache/fsm_cache.h"
#include "storage/objects/fsm_obj.h"
#include "types/ftm.h"

/* The header word is read here only, from the object's bytes: objects the
 * object manager activates carry the vptr their class registered, which is
 * not always a constructed C++ object's. */
struct fpiObjAccess {
    static fomVCB *header(const fvObj *object) {
        fomVCB *word = nullptr;
        memcpy(&word, reinterpret_cast<const char *>(object) + ftmDefaultVarrayOffset, sizeof word);
        return word;
    }
};

static_assert(sizeof(fvObj) == 16, "fvObj is {vptr, header word} in memory");

namespace {

fomSessionData *om() { return fomGetWS(); }

/* In the session's page buffers or copy space, whatever the flags say. */
bool inStorage(const void *address) {
    fcmSession *session = fcmSessionCurrentGetFunction();
    if (session == nullptr) return false;
    const auto *storage = static_cast<const fsmSessionData *>(session->data[fcmComponentFsm]);
    return storage != nullptr && fsmInBuf(address, storage);
}

bool hasVTable(const void *object) {
    uintptr_t vptr = 0;
    memcpy(&vptr, object, sizeof vptr);
    return vptr != 0;
}

}  // namespace

fomOCB *fpiObjOCB(const fvObj *object) {
    if (object == nullptr) return nullptr;
    const fomVCB *varray0 = fpiObjAccess::header(object);
    return varray0 != nullptr ? varray0->owner : nullptr;
}

/* ---- fvAbstractObj ------------------------------------------------------------------------ */

int fvAbstractObj::fvIsKindOf(unsigned int) const { return 0; }
int fvAbstractObj::fvValidate() { return 1; }

/* ---- fvObj: generated members ------------------------------------------------------------- */

fvObj::fvObj() {
    if (!inStorage(this)) _assocVCB = nullptr;
}

fvObj::fvObj(const fvObj &) : fvAbstractObj() {
    if (!inStorage(this)) _assocVCB = nullptr;
}

int fvObj::fvIsKindOf(unsigned int type) const { return type == fpiTypeObj; }
unsigned int fvObj::fvGetTypeN() const { return fpiTypeObj; }
int fvObj::fvValidate() { return 1; }
const char *fvObj::fvGetTypeName() const { return "fvObj"; }
fvObj::~fvObj() {}
int fvObj::fvNewVersInit() { return 1; }
int fvObj::fvCopyInit() { return 1; }
int fvObj::fvPreMoveInit() { return 1; }
int fvObj::fvPostMoveInit() { return 1; }

void fpiRegisterObjVTable() {
    const fvObj sample(fvcInternalObj);
    ftmStealVtbls(fpiTypeObj, &sample);
}

/* ---- fvObj: through the header word -------------------------------------------------------- */

int fvObj::fvGetSize() const {
    const fpiOperationScope inOperation("fvObj::fvGetSize()");
    fomOCB *ocb = fpiObjOCB(this);
    return ocb != nullptr ? fsmHanObjSize(&ocb->handle) : 0;
}

fvId &fvObj::fvThisId(fvId &id) const {
    const fpiOperationScope inOperation("fvObj::fvThisId()");
    fomOCB *ocb = fpiObjOCB(this);
    id = ocb != nullptr ? fpiIdFromOid(fomOCBOid(ocb)) : fvId{0, 0, 0, 0};
    return id;
}

fvId fvObj::fvThisId() const {
    fvId id{0, 0, 0, 0};
    return fvThisId(id);
}

fpiHandle<fvObj> &fvObj::fvThis(fpiHandle<fvObj> &handle, fvMode mode) const {
    const fpiOperationScope inOperation("fvThis()");
    fomOCB *ocb = fpiObjOCB(this);
    if (ocb == nullptr) {
        handle.nullify();
        return handle;
    }
    if (mode == fvcNoOpen) {
        handle = fpiIdFromOid(fomOCBOid(ocb));
        return handle;
    }
    handle.link(handle.session());
    handle.h = fomHandle();
    handle.h.kind = fpiKindObject;
    handle.h.data = const_cast<fvObj *>(this);
    handle.h.ocb = ocb;
    if (fomOpenObj2(&handle.h, static_cast<uint8_t>(mode), om()) != fomSuccess) {
        /* The handle owns no reference: it names the object. */
        handle.h = fomHandle();
        handle.h.kind = fpiKindId;
        handle.h.oid = fomOCBOid(ocb);
        fpiThrow();
    }
    return handle;
}

int fvObj::fvUpdate() {
    fomOCB *ocb = fpiObjOCB(this);
    if (ocb == nullptr) return 1;
    fomHandle h{};
    h.kind = fpiKindObject;
    h.data = this;
    h.ocb = ocb;
    if (fomOpenObj1(&h, fomOpenUpdate, 0, om()) != fomSuccess) {
        fpiThrow();
        return 0;
    }
    return 1;
}

int fpiUnpinObjCompletely(fvObj *object) {
    fomOCB *ocb = fpiObjOCB(object);
    if (ocb == nullptr || ocb->handle.openCount == 0) return 1;
    if (fpiCloseHandle(object, ocb->handle.openCount) > 0) {
        /* References held outside handles and guards: one close drops
         * them all. */
        ocb->handle.openCount = 1;
        fomHandle h{};
        h.kind = fpiKindObject;
        h.data = object;
        h.ocb = ocb;
        if (fomCloseObj(&h, 0, om()) != fomSuccess) {
            fpiThrow();
            return 0;
        }
    }
    return 1;
}

int fvObj::fvUnpin() {
    const fpiOperationScope inOperation("fvObj::fvUnpin()");
    return fpiUnpinObjCompletely(this);
}

int fvObj::fvIncOpenCount() {
    if (fomOCB *ocb = fpiObjOCB(this)) fomIncObjOpenCount(ocb);
    return 1;
}

/* ---- The enclosing object ------------------------------------------------------------------ */

fpiHandle<fvObj> &fvObj::enclosingPersistentObject(const void *address, fpiHandle<fvObj> &handle) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(address);
    fpiSessionData *d = fpiSessionDataGetFunction();
    if (d != nullptr && d->handleListHead != nullptr) {
        fvHandleBase *head = d->handleListHead;
        for (fvHandleBase *p = head->next; p != head; p = p->next) {
            if (!p->isOpen()) continue;
            uint32_t size = 0, align = 0;
            const ftmEntry *shape = fomOCBShape(p->h.ocb);
            if (shape == nullptr ||
                !ftmStructSizeAndAlign(shape->typeN, ftmLocalMachType, &size, &align))
                continue;
            const uintptr_t begin = reinterpret_cast<uintptr_t>(p->h.data);
            if (a >= begin && a < begin + size) {
                handle = *static_cast<fpiHandle<fvObj> *>(p);
                return handle;
            }
        }
    }
    const fsmOID oid = fomGetEnclosingOidOrNull(address);
    handle = fpiIdFromOid(oid);
    return handle;
}

fpiHandle<fvObj> fvObj::enclosingPersistentObject(const void *address) {
    fpiHandle<fvObj> handle;
    enclosingPersistentObject(address, handle);
    return handle;
}

fpiRef<fvObj> &fvObj::enclosingPersistentObject(const void *address, fpiRef<fvObj> &ref) {
    fpiHandle<fvObj> handle;
    enclosingPersistentObject(address, handle);
    ref = handle;
    return ref;
}

/* ---- Allocation and deletion ------------------------------------------------------------------ */

void fvObj::operator delete(void *address) {
    const fpiOperationScope inOperation("fvObj::operator delete()");
    if (address == nullptr) {
        if (fvSignal(fvErrorLevelWarning, fpieDelObjNullPtr, nullptr) == 0) fpiThrow();
        return;
    }
    if (!fpiIsStorePers(address)) {
        fosFree(address);
        return;
    }
    fvObj *object = static_cast<fvObj *>(address);
    fomOCB *ocb = fpiObjOCB(object);
    if (ocb == nullptr) {
        if (fvSignal(fvErrorLevelWarning, fpieDelObjPersPtr, nullptr) == 0) fpiThrow();
        return;
    }
    fpiDeletePersistent(object, ocb);
}

/* ---- Tests of persistence and class --------------------------------------------------------- */

int fpiIsPersistent(const void *address, fcmSession *session) {
    if (address == nullptr || session == nullptr) return 0;
    const fpiSessionData *d = fpiSessionDataOf(session);
    if (d != nullptr && d->allTransient) return 0;
    const auto *c = static_cast<const fciSessionData *>(session->data[fcmComponentFci]);
    if (c == nullptr || !c->smInitialised) return 0;
    const auto *storage = static_cast<const fsmSessionData *>(session->data[fcmComponentFsm]);
    return storage != nullptr && fsmInBuf(address, storage) ? 1 : 0;
}

int fpiIsStorePers(const void *address) {
    return fpiIsPersistent(address, fcmSessionCurrentGetFunction());
}

namespace {

/* Steps 2 to 4 of the class test: the class's own fvIsKindOf through its
 * registered virtual table, else the type manager's hierarchy. */
int kindOfByShape(unsigned int type, unsigned int wanted) {
    const ftmEntry *shape = ftmFindShape(type);
    if (shape == nullptr) return 0;
    if (shape->shape.vtable != nullptr) {
        alignas(fvObj) unsigned char carrier[sizeof(fvObj)] = {};
        memcpy(carrier, &shape->shape.vtable, sizeof shape->shape.vtable);
        return reinterpret_cast<const fvObj *>(carrier)->fvIsKindOf(wanted) ? 1 : 0;
    }
    return ftmIsKindOf(type, wanted) ? 1 : 0;
}

}  // namespace

int fpiIsKindOf_2(unsigned int type, unsigned int wanted) {
    if (type == wanted) return 1;
    return kindOfByShape(type, wanted);
}

int fpiIsKindOf(char *object, unsigned char useVirtual, unsigned int wanted, unsigned int type) {
    if (object == nullptr) return fpiIsKindOf_2(type, wanted);
    if (!useVirtual) {
        uint32_t number = 0;
        memcpy(&number, object, sizeof number);
        if (number == wanted) return 1;
        return kindOfByShape(number, wanted);
    }
    if (hasVTable(object))
        return reinterpret_cast<const fvObj *>(object)->fvIsKindOf(wanted) ? 1 : 0;
    fomOCB *ocb = fpiObjOCB(reinterpret_cast<const fvObj *>(object));
    const ftmEntry *shape = ocb != nullptr ? fomOCBShape(ocb) : nullptr;
    return shape != nullptr && ftmIsKindOf(shape->typeN, wanted) ? 1 : 0;
}

void fpiInvokeObjDt(char *object) {
    if (object == nullptr) return;
    fvObj *o = reinterpret_cast<fvObj *>(object);
    if (hasVTable(object)) {
        o->~fvObj();
        return;
    }
    /* No member of the object is called: it has no virtual table. */
    fpiHandle<fvObj> handle;
    if (fomOCB *ocb = fpiObjOCB(o)) handle = fpiIdFromOid(fomOCBOid(ocb));
    fvSignal(fvErrorLevelWarning, fpieVTable, &handle, "call the object destructor");
    handle.nullify();
}

unsigned int fpiReferenceTypeNumber(unsigned int) { return 1; }

namespace {
/* The delete expression that reached operator delete has already run the
 * object's destructors, which left the vptr at the root class's table; a
 * second, virtual destructor call through it would run outside any
 * class's table. */
void destructorAlreadyRun(void *) {}
}  // namespace

void fpiDeletePersistent(fvObj *object, fomOCB *ocb) {
    /* The deletion's own handle holds one more open reference; the
     * session's other handles on the object are cleared by the callback. */
    fomHandle h{};
    h.kind = fpiKindObject;
    h.data = object;
    h.ocb = ocb;
    if (fomIncObjOpenCount(ocb) < 0 ||
        fomDeleteObj(&h, fpiClearHandle, destructorAlreadyRun) != fomSuccess)
        fpiThrow();
}
