// The session's handle list and dereference guards: marks and their
// release, swizzling and clearing at transaction end, and the object
// manager's call-backs when objects move or are deleted.
#include "api/fpi_hlist.h"

#include <new>
#include <optional>

#include "api/fpi_err.h"
#include "api/fpi_init.h"
#include "api/fpi_obj.h"
#include "objects/fom_obj.h"
#include "objects/fom_ocb.h"
#include "objects/fom_session.h"
#include "platform/fcm.h"
#include "platform/fos.h"
#include "storage/objects/fsm_obj.h"
#include "types/ftm.h"

// Off at start and switched on by fvSetCheckHLoop. While it is set, each fpiCheckHLoop call walks
// the list, so its cost grows with the number of linked handles.
uint8_t fpivCheckHLoop = 0;
// Independent of the loop check: fpiCheckHLoop tests this flag first and prints even when the
// check is off.
uint8_t fpivPrintTopHandle = 0;

namespace {

// Null when the current session has no interface data. Callers must test for it before reading
// next; most treat it as an empty list.
fvHandleBase *listHead() {
    fpiSessionData *d = fpiSessionDataGetFunction();
    return d != nullptr ? d->handleListHead : nullptr;
}

fvHandleBase *listHeadOf(fcmSession *session) {
    fpiSessionData *d = fpiSessionDataOf(session);
    return d != nullptr ? d->handleListHead : nullptr;
}

/* Kinds 2 to 4 keep their kind with number 0; the rest become null. The
 * object manager keeps any open reference until the transaction ends. */
void emptyHandle(fvHandleBase *p) {
    // Read before the reset, which would otherwise wipe the kind that has to be put back.
    const uint8_t kind = p->h.kind;
    p->h = fomHandle();
    if (kind == fpiKindFD || kind == fpiKindDB || kind == fpiKindAP) p->h.kind = kind;
}

// Overwrites the handle without closing it, so an open reference it held is no longer recorded in
// it. Resetting first keeps no old object pointer beside the new identifier.
void makeIdHandle(fvHandleBase *p, const fsmOID &oid) {
    p->h = fomHandle();
    p->h.kind = fpiKindId;
    p->h.oid = oid;
}

/* Gives the handle's open reference back (kind 1 afterwards). */
void closeOpen(fvHandleBase *p) {
    if (p->isOpen()) fomCloseObj(&p->h, 0, fomGetWS());
}

bool sameOid(const fsmOID &a, const fsmOID &b) {
    return a.db == b.db && a.oc == b.oc && a.page == b.page && a.slot == b.slot;
}

// Compares identifiers, not object addresses. A handle that merely stores the same identifier does
// not match, because it holds no open reference.
bool openOn(const fvHandleBase *p, const fsmOID &oid) {
    return p->isOpen() && sameOid(fomOCBOid(p->h.ocb), oid);
}

fvDerefBase *guardHead() {
    fpiSessionData *d = fpiSessionDataGetFunction();
    return d != nullptr ? d->derefListHead : nullptr;
}

// False for an object without a control block, in which case oid is left unset and must not be
// read.
bool objectOid(const fvObj *object, fsmOID *oid) {
    fomOCB *ocb = fpiObjOCB(object);
    if (ocb == nullptr) return false;
    *oid = fomOCBOid(ocb);
    return true;
}

}  // namespace

/* ---- Marks ------------------------------------------------------------------------------------ */

bool fpiIsMark(const fvHandleBase *handle) {
    // Page 0 fails isOK, so a mark can never pass for a valid object handle. Database and
    // container are not compared.
    return handle->h.kind == fpiKindId && handle->h.oid.page == 0 && handle->h.oid.slot == 1;
}

// Linking puts the mark right after the list head, so handles linked later stand between the head
// and the mark. That position is what fvReleaseMark relies on. The mark lives on the heap until
// fvReleaseMark deletes it.
fpiHandle<fvObj> *fvSetMark() {
    const fpiOperationScope inOperation("fvSetMark()");
    auto *mark = new (std::nothrow) fpiHandle<fvObj>();
    if (mark == nullptr) {
        fvSignal(fvErrorLevelError, fpieNewMark, nullptr);
        return nullptr;
    }
    makeIdHandle(mark, fsmOID{0, 0, 0, 1});
    mark->link(fcmSessionCurrentGetFunction());
    return mark;
}

// Empties and unlinks the handles linked since the mark, then removes the mark itself. With head,
// C, B, mark, A in the list, C and B are emptied and head, A remains. A newer mark in that stretch
// loses its mark value too, so releasing it afterwards is refused.
int fvReleaseMark(fpiHandle<fvObj> *mark) {
    const fpiOperationScope inOperation("fvReleaseMark()");
    if (mark == nullptr || !fpiIsMark(mark)) {
        const int r = fvSignal(fvErrorLevelError, fpieMark, mark);
        fpiThrow();
        return r;
    }
    fvHandleBase *head = listHead();
    fvHandleBase *p = head != nullptr ? head->next : nullptr;
    while (p != nullptr && p != head && p != mark) p = p->next;
    // Catches a missing list as well as a mark that is not in this session's list: p is then null
    // or the head, and mark is neither. Past this point head is known to be non-null.
    if (p != mark) {
        const int r = fvSignal(fvErrorLevelError, fpieFindMark, nullptr);
        fpiThrow();
        return r;
    }
    for (p = head->next; p != mark;) {
        // Saved because the handle's links are cleared before the step forward.
        fvHandleBase *following = p->next;
        emptyHandle(p);
        // Null links, not self links, mean unlinked, so the handle can be linked again when it is
        // next used.
        p->next = p->prev = nullptr;
        p = following;
    }
    head->next = mark->next;
    mark->next->prev = head;
    // Cleared along with the links so that the destructor run by delete finds a null, unlinked
    // handle.
    mark->h = fomHandle();
    mark->next = mark->prev = nullptr;
    delete mark;
    return 1;
}

/* ---- Transaction end, moves and deletions -------------------------------------------------- */

void fpiSwizzleHList() {
    fvHandleBase *head = listHead();
    if (head == nullptr) return;
    // Open handles keep naming their object by identifier, but no reference is given back one by
    // one. The identifier has to come from the control block while the handle still points to it.
    for (fvHandleBase *p = head->next; p != head; p = p->next)
        if (p->isOpen()) makeIdHandle(p, fomOCBOid(p->h.ocb));
    fvDerefUtil::clearDList();
}

void fpiClearHList(fcmSession *session) {
    fvHandleBase *head = listHeadOf(session);
    if (head == nullptr) return;
    // Marks are left alone: emptying one would erase the slot number fpiIsMark looks for, and a
    // later fvReleaseMark would refuse it.
    for (fvHandleBase *p = head->next; p != head; p = p->next)
        if (!fpiIsMark(p)) emptyHandle(p);
    fvDerefUtil::clearDList();
}

// Redirects up to n open references from the old identifier to the moved object, handles first and
// guards for the rest. With n = 3 and two matching handles, one is left over and one guard is
// cleared. The moving handle is skipped and not counted.
void fpiChangeHandle(const fsmOID *oldId, uint32_t n, fomHandle *moving, fomHandle *moved) {
    fvHandleBase *head = listHead();
    if (head != nullptr) {
        for (fvHandleBase *p = head->next; p != head && n > 0; p = p->next) {
            if (&p->h == moving || !openOn(p, *oldId)) continue;
            // A plain copy owns no open reference, so the handle is opened again in the moved
            // object's mode. If that fails, it falls back to the new identifier, so it never looks
            // open without a reference of its own.
            p->h = *moved;
            if (moved->kind == fpiKindObject && moved->ocb != nullptr &&
                fomOpenObj2(&p->h, static_cast<uint8_t>(fomOCBMode(moved->ocb)), fomGetWS()) !=
                    fomSuccess) {
                makeIdHandle(p, fomOCBOid(moved->ocb));
            }
            --n;
        }
    }
    // Guards cannot be redirected, so they are cleared and their destructors give nothing back.
    if (n > 0) fvDerefUtil::clearDeref(oldId, int(n));
}

// A positive n means one object: up to n handles and guards open on it become null, with no close
// call. With n = 0 the identifier stands for a whole container when keep is given, or for a whole
// database when it is null, and those references are closed.
void fpiClearHandle(const fsmOID *oldId, uint32_t n, fomHandle *keep) {
    if (n > 0) {
        fvHandleBase *head = listHead();
        if (head != nullptr) {
            for (fvHandleBase *p = head->next; p != head && n > 0; p = p->next) {
                if (&p->h == keep || !openOn(p, *oldId)) continue;
                p->h = fomHandle();
                --n;
            }
        }
        if (n > 0) fvDerefUtil::clearDeref(oldId, int(n));
        return;
    }
    fvId id = fpiIdFromOid(*oldId);
    if (keep != nullptr) fpiClearCHandles(&id, keep);
    else fpiClearDBHandles(&id);
}

void fpiClearCHandles(fvId *id, fomHandle *keep) {
    fvHandleBase *head = listHead();
    if (head != nullptr) {
        for (fvHandleBase *p = head->next; p != head; p = p->next) {
            if (&p->h == keep || !p->isOpen()) continue;
            // Read before closing, since closing turns the handle into kind 1 and the control
            // block is no longer reachable through it.
            const fsmOID o = fomOCBOid(p->h.ocb);
            if (o.db != id->db || o.oc != id->oc) continue;
            closeOpen(p);
            // Closing leaves the identifier in the handle; this drops it too, so the handle cannot
            // be used to reopen the object.
            p->h = fomHandle();
        }
    }
    const fsmOID oid = fpiOidFromId(*id);
    fvDerefUtil::clearDerefs(&oid, 1);
}

void fpiClearDBHandles(fvId *id) {
    fvHandleBase *head = listHead();
    if (head != nullptr) {
        for (fvHandleBase *p = head->next; p != head; p = p->next) {
            if (!p->isOpen() || fomOCBOid(p->h.ocb).db != id->db) continue;
            closeOpen(p);
            p->h = fomHandle();
        }
    }
    const fsmOID oid = fpiOidFromId(*id);
    // The 0 makes the guards match on the database number alone.
    fvDerefUtil::clearDerefs(&oid, 0);
}

// Gives back up to n references to the object and returns how many could not be found. With n = 3,
// two open handles and one guard the result is 0; without the guard it is 1. Handles closed here
// keep the identifier and can be opened again.
int fpiCloseHandle(fvObj *object, int n) {
    fvHandleBase *head = listHead();
    if (head != nullptr) {
        for (fvHandleBase *p = head->next; p != head && n > 0; p = p->next) {
            if (!p->isOpen() || p->h.data != object) continue;
            closeOpen(p);
            --n;
        }
    }
    return n > 0 ? fvDerefUtil::closeDeref(object, n) : 0;
}

// Unlike fpiClearCHandles, the handles keep their identifiers after closing.
void fpiCloseCHandles(unsigned short db, unsigned short oc) {
    fvHandleBase *head = listHead();
    if (head != nullptr) {
        for (fvHandleBase *p = head->next; p != head; p = p->next) {
            if (!p->isOpen()) continue;
            const fsmOID o = fomOCBOid(p->h.ocb);
            if (o.db == db && o.oc == oc) closeOpen(p);
        }
    }
    fvDerefUtil::closeCDerefs(db, oc);
}

// Looks at handles only, so a container object held just by a guard is not found. New handles go
// in after the head, so the most recently linked match is returned.
fvHandleBase *fpiFindOpenCHandle(unsigned short db, unsigned short oc, const fvHandleBase *except) {
    fvHandleBase *head = listHead();
    if (head == nullptr) return nullptr;
    for (fvHandleBase *p = head->next; p != head; p = p->next) {
        if (p == except || !p->isOpen()) continue;
        const fsmOID o = fomOCBOid(p->h.ocb);
        if (o.db == db && o.oc == oc) return p;
    }
    return nullptr;
}

// Takes the list apart while its handles may live on. With withoutClosing set, open references are
// dropped and not given back.
void fpiDetachHandleList(fvHandleBase *head, unsigned char withoutClosing) {
    if (head == nullptr) return;
    for (fvHandleBase *p = head->next; p != head;) {
        fvHandleBase *following = p->next;
        if (!withoutClosing) closeOpen(p);
        p->h = fomHandle();
        // Self links make a later unlink touch only the handle itself, never the old head. The
        // handle still counts as linked, because prev is not null.
        p->detach();
        p = following;
    }
    head->detach();
}

void fpiSimplifyDestructionOfHandlesInHandleList(unsigned char withoutClosing) {
    fpiDetachHandleList(listHead(), withoutClosing);
}

/* ---- The loop check ------------------------------------------------------------------------------ */

void fvSetCheckHLoop() { fpivCheckHLoop = 1; }

// Has to run before the handle is linked, or it would find itself. Linking a handle a second time
// would overwrite its links and corrupt the circle.
void fpiCheckHLoop(fpiHandle<fvObj> *handle) {
    if (fpivPrintTopHandle)
        printf("Handle 0x%lx is added into the handle stack\n", (unsigned long)(uintptr_t)handle);
    if (!fpivCheckHLoop) return;
    fvHandleBase *head = listHead();
    if (head == nullptr) return;
    for (fvHandleBase *p = head->next; p != head; p = p->next) {
        if (p != handle) continue;
        const fpiOperationScope inOperation("fvHandle(fvObj)()");
        fvSignal(fvErrorLevelSystemError, fpieHLoop, nullptr, (unsigned long)(uintptr_t)handle);
        return;
    }
}

/* ---- Dereference guards ------------------------------------------------------------------------- */

fvObj *fpiRefPin(const fvId *id, fvMode mode) {
    // The null identifier is answered here, without asking the object manager.
    if (id == nullptr || id->isNull()) return nullptr;
    const fsmOID oid = fpiOidFromId(*id);
    return static_cast<fvObj *>(fomOidVM(&oid, int(mode), fomGetWS()));
}

// Takes over a reference the caller already holds and adds none. The guard goes in at the tail,
// just before the head. Without a list it stays linked to itself, which keeps the unlinking in the
// destructor harmless.
fvDerefBase::fvDerefBase(fvObj *object) : _object(object), _next(this), _prev(this) {
    fvDerefBase *head = guardHead();
    if (head == nullptr) return;
    _next = head;
    _prev = head->_prev;
    head->_prev->_next = this;
    head->_prev = this;
}

fvDerefBase::~fvDerefBase() {
    // A null object means the reference was already given back or dropped by one of the clearing
    // functions, so it must not be counted down again.
    if (_object != nullptr) fvDerefUtil::giveBack(_object);
    _prev->_next = _next;
    _next->_prev = _prev;
}

// Adds the reference this guard will later give back, for when another guard already owns the
// existing one. A result of 0 from the count marks a first open, which also needs the page pinned.
void fvDerefBase::pinCompensate() {
    fomOCB *ocb = fpiObjOCB(_object);
    if (ocb == nullptr) return;
    if (fomIncObjOpenCount(ocb) == 0) fomPinOnFirstOpen(ocb);
}

// The memory comes from fosCalloc, so the head must be released through freeHead and not with
// delete.
fvDerefBase *fvDerefBase::createDerefStackDummyHead() {
    void *memory = fosCalloc(1, sizeof(fvDerefBase));
    return memory != nullptr ? new (memory) fvDerefBase() : nullptr;
}

void fvDerefUtil::giveBack(fvObj *object) {
    fomOCB *ocb = fpiObjOCB(object);
    // An open count of 0 is left alone; counting down from it would wrap or go negative.
    if (ocb == nullptr || ocb->handle.openCount == 0) return;
    // The page pin is shared by all references to the object and goes with the last one.
    if (--ocb->handle.openCount == 0) fsmObjUnpin(ocb->handle.pBc);
}

void fvDerefUtil::freeHead(fvDerefBase *head) {
    if (head == nullptr) return;
    for (fvDerefBase *g = head->_next; g != head;) {
        fvDerefBase *following = g->_next;
        // Guards can outlive the list. With no object and links to itself, a guard's destructor
        // touches neither the object nor the freed head.
        g->_object = nullptr;
        g->_next = g->_prev = g;
        g = following;
    }
    fosFree(head);
}

void fvDerefUtil::clearDList() {
    fvDerefBase *head = guardHead();
    if (head == nullptr) return;
    // Nothing is given back here. The guards stay in the list until their own destructors unlink
    // them.
    for (fvDerefBase *g = head->_next; g != head; g = g->_next) g->_object = nullptr;
}

void fvDerefUtil::clearDeref(const fsmOID *id, int n) {
    fvDerefBase *head = guardHead();
    if (head == nullptr) return;
    for (fvDerefBase *g = head->_next; g != head && n > 0; g = g->_next) {
        fsmOID oid;
        if (g->_object == nullptr || !objectOid(g->_object, &oid) || !sameOid(oid, *id)) continue;
        g->_object = nullptr;
        --n;
    }
}

void fvDerefUtil::clearDerefs(const fsmOID *id, unsigned char inContainer) {
    fvDerefBase *head = guardHead();
    if (head == nullptr) return;
    for (fvDerefBase *g = head->_next; g != head; g = g->_next) {
        fsmOID oid;
        // Cleared guards and objects without a control block are passed over, since neither yields
        // an identifier to compare.
        if (g->_object == nullptr || !objectOid(g->_object, &oid)) continue;
        if (oid.db != id->db || (inContainer && oid.oc != id->oc)) continue;
        giveBack(g->_object);
        // Without this the guard's destructor would give the same reference back a second time.
        g->_object = nullptr;
    }
}

int fvDerefUtil::closeDeref(fvObj *object, int n) {
    fvDerefBase *head = guardHead();
    if (head == nullptr) return n;
    for (fvDerefBase *g = head->_next; g != head && n > 0; g = g->_next) {
        if (g->_object != object) continue;
        giveBack(object);
        g->_object = nullptr;
        --n;
    }
    return n;
}

void fvDerefUtil::closeCDerefs(unsigned short db, unsigned short oc) {
    fvDerefBase *head = guardHead();
    if (head == nullptr) return;
    for (fvDerefBase *g = head->_next; g != head; g = g->_next) {
        fsmOID oid;
        if (g->_object == nullptr || !objectOid(g->_object, &oid)) continue;
        if (oid.db != db || oid.oc != oc) continue;
        giveBack(g->_object);
        g->_object = nullptr;
    }
}

/* ---- d_Ref_Any ---------------------------------------------------------------------------------- */

int fpiHandleFromAny(unsigned typeNumber, fvHandleBase *handle, const d_Ref_Any *ref) {
    auto *target = static_cast<fpiHandle<fvObj> *>(handle);
    if (ref->id.isNull()) {
        /* Nothing to ask for its class: the null handle. */
        target->nullify();
        return 1;
    }
    // Stays true when the object cannot be opened, so 351 is signalled only when the class check
    // actually says no.
    bool kindOk = true;
    if (fvObj *object = fpiRefPin(&ref->id, fvcRead)) {
        std::optional<fvDerefBase> first;
        first.emplace(object);
        fvDerefBase second(object);
        // If the open left the count at n, this makes it n + 1, ending the first guard brings it
        // back to n, and the end of the block leaves n - 1. The object therefore stays open
        // throughout the class check.
        second.pinCompensate();
        first.reset();
        kindOk = fpiIsKindOf(reinterpret_cast<char *>(object), 1, typeNumber, 0) != 0;
    }
    *target = ref->id;
    if (kindOk) return 1;
    const int r = fvSignal(fvErrorLevelError, fpieRefAnyBadType, nullptr);
    if (r == 0) fpiThrow();
    return r;
}

int fpiRefFromAny(unsigned typeNumber, fvId *id, const d_Ref_Any *ref) {
    fpiHandle<fvObj> temporary;
    const int r = fpiHandleFromAny(typeNumber, &temporary, ref);
    *id = temporary.id();
    return r;
}

/* ---- Debugging prints ------------------------------------------------------------------------------ */

void fpiPrintHandle(fpiHandle<fvObj> &handle, FILE *file) { handle.print2(file); }

void fpiPrintPHandle(fpiHandle<fvObj> &handle) { handle.print2(stdout); }

void fpiPrintOHandle(fomHandle *handle) {
    fpiHandle<fvObj> view;
    view.h = *handle;
    view.print2(stdout);
    // The view borrowed the caller's value without opening it, so it is emptied before its
    // destructor could give back a reference it does not own.
    view.h = fomHandle();
}

void fpiPrintPointer(fvObj *object) {
    printf("pObject = 0x%lx", (unsigned long)(uintptr_t)object);
    if (object == nullptr) {
        printf("\n");
        return;
    }
    fomOCB *ocb = fpiObjOCB(object);
    printf(", pOCB = 0x%lx\n", (unsigned long)(uintptr_t)ocb);
    if (ocb == nullptr) return;
    const fsmOID oid = fomOCBOid(ocb);
    const ftmEntry *shape = fomOCBShape(ocb);
    const uint32_t type = shape != nullptr ? shape->typeN : 0;
    const char *name = ftmGetTypeName(type);
    static const char *const modes[] = {"fvcNoOpen", "fvcRead", "fvcUpdate"};
    printf("    OID = #%d-%d-%d-%d, class = %s, openMode = %s\n", oid.db, oid.oc, oid.page,
           oid.slot, name != nullptr ? name : "", modes[fomOCBMode(ocb)]);
    printf("    typeN = %d, openCount = %d, nVCB = %d\n", int(type), int(ocb->handle.openCount),
           shape != nullptr ? int(shape->shape.nVArray) : 0);
}

void fpiPrintHList(unsigned int level, unsigned int limit) {
    printf("***************************************************\n");
    printf("List all the handles in the handle stack:\n");
    unsigned count = 0;
    fvHandleBase *head = listHead();
    if (head != nullptr) {
        for (fvHandleBase *p = head->next; p != head; p = p->next) {
            ++count;
            // Level 0 only counts, level 1 prints addresses and higher levels add the contents. A
            // limit of 0 means no limit. Counting goes on past the limit: with level 1, limit 2
            // and five handles, two addresses and a total of 5 are printed.
            if (level == 0 || (limit != 0 && count > limit)) continue;
            printf("@H = 0x%lx\n", (unsigned long)(uintptr_t)p);
            if (level > 1) static_cast<fpiHandle<fvObj> *>(p)->print2(stdout);
        }
    }
    printf("\n*** Number of handles = %d\n\n", count);
}

void fpiPrintStack() {
    printf("Handle stack: ");
    fpiSessionData *d = fpiSessionDataGetFunction();
    if (d == nullptr || d->hanStack == nullptr || d->hanStack->top == d->hanStack->base) {
        printf("(empty)\n");
        return;
    }
    // top points one past the newest entry, and equals base when the stack is empty.
    fpiPrintOHandle(d->hanStack->top - 1);
}

fvDerefBase *fvDerefUtil::next(const fvDerefBase *guard) { return guard->_next; }

// Returns the dummy head, not a real handle: a walk starts at its next and stops on reaching the
// head again.
fvHandleBase *fpiHListHead() { return listHead(); }

fvDerefBase *fpiDListHead() { return guardHead(); }
