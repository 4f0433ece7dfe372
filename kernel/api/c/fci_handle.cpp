// Handles and identifiers through the C interface: building, reading,
// comparing and printing them.
#include "api/c/fci_handle.h"

#include <string.h>

#include "api/c/fci_init.h"
#include "api/c/fci_start.h"
#include "api/fpi_err.h"
#include "api/fpi_hlist.h"
#include "objects/fom_obj.h"
#include "objects/fom_ocb.h"
#include "platform/fnl.h"
#include "storage/base/fsm_session.h"
#include "storage/cache/fsm_cache.h"
#include "storage/objects/fsm_obj.h"
#include "types/ftm.h"

namespace {

const char kStarLine[] = "***************************************************\n";

// Handles of kind 0 above this type number are the application's, printed
// in full by fciPrintObjList's detail.
constexpr uint32_t kLastKernelType = 1000;

// The printing functions resolve their stream here, so a null stream means standard output;
// passing the resolved stream on to another printing function leaves it unchanged.
FILE *orStdout(FILE *stream) { return stream != nullptr ? stream : stdout; }

unsigned long addressOf(const void *p) { return (unsigned long)(uintptr_t)p; }

// The kind is tested before ocb because a handle of another kind holds an identifier rather than
// addresses. Kind 0 with a null ocb is not open.
bool isOpenHandle(const fomHandle *h) { return h->kind == 0 && h->ocb != nullptr; }

// Shared by the three number setters. Only the low 16 bits are kept, without a range check: 5
// gives the identifier 5-0-0-0, while 65537 gives 1-0-0-0. A null handle is signalled and returned
// as null.
fomHandle *setNumbered(fomHandle *handle, uint8_t kind, unsigned number) {
    if (handle == nullptr) {
        fciAssertPointer("handle", __LINE__, "fciHandle");
        return nullptr;
    }
    // Clearing first leaves container, page and slot at 0, so nothing of an earlier identifier or
    // open object remains beside the number.
    memset(handle, 0, sizeof *handle);
    handle->kind = kind;
    handle->oid.db = static_cast<uint16_t>(number);
    return handle;
}

// The caller decides which kinds are accepted and passes the refusal to signal. A result of 0 is
// not proof of failure by itself, since a handle built with the number 0 gives it too.
unsigned getNumbered(const fomHandle *handle, bool accepted, const fvError &refusal) {
    if (handle == nullptr) return fciAssertPointer("handle", __LINE__, "fciHandle");
    if (!accepted) return fciRefuse(refusal, handle), 0u;
    return handle->oid.db;
}

// The class line of an open handle: its class name (or its type number
// when the class has none) and its mode.
const char *className(const fomHandle *h) {
    // A type without an entry, or an entry without a name, gives an empty text, so the result can
    // go straight to a %s.
    const ftmEntry *entry = ftmFindEntry(fomGetObjType(h));
    return entry != nullptr && entry->id.name != nullptr ? entry->id.name : "";
}

// Needs an open handle, as ocb is used unchecked. A mode other than update takes the word at index
// 1.
const char *modeName(const fomHandle *h) {
    return fcivModeName[fomOCBMode(h->ocb) == fomOpenUpdate ? 2 : 1];
}

}  // namespace

extern "C" {

// Signals nothing; a null handle or one of kind 0 without an ocb gives the null identifier. An
// open handle carries no identifier of its own, so it is fetched from the object's ocb, while the
// other kinds store it in oid. A federation, database or partition handle therefore gives its
// number in db.
fvId fciGetObjId(const fomHandle *handle) {
    if (handle == nullptr) return fcivNullId;
    if (handle->kind != 0) return fpiIdFromOid(handle->oid);
    if (handle->ocb == nullptr) return fcivNullId;
    return fpiIdFromOid(fomOCBOid(handle->ocb));
}

// Unlike fciGetObjId, this gives the null short identifier for federation, database and partition
// handles, which name no page or slot. An object 12-3-40-7 gives 40-7, whether its handle is open
// or closed.
fvShortId fciGetObjShortId(const fomHandle *handle) {
    if (handle == nullptr) return fcivNullShortId;
    if (handle->kind == fomHandleClosed) return fvShortId{handle->oid.page, handle->oid.slot};
    if (!isOpenHandle(handle)) return fcivNullShortId;
    const fsmOID id = fomOCBOid(handle->ocb);
    return fvShortId{id.page, id.slot};
}

fomHandle *fciSetHandleByFDID(fomHandle *handle, unsigned number) {
    return setNumbered(handle, fciKindFD, number);
}

fomHandle *fciSetHandleByDBID(fomHandle *handle, unsigned number) {
    return setNumbered(handle, fciKindDB, number);
}

fomHandle *fciSetHandleByAPID(fomHandle *handle, unsigned number) {
    return setNumbered(handle, fciKindAP, number);
}

// Turns the handle into a closed one for another object in the same database and container. An
// open handle on 12-3-40-7 given the short identifier 41-2 becomes the closed 12-3-41-2; a
// database handle for 12 would become 12-0-41-2.
fomHandle *fciSetHandleByShortId(fomHandle *handle, fvShortId id) {
    if (handle == nullptr) {
        fciAssertPointer("handle", __LINE__, "fciHandle");
        return nullptr;
    }
    // The database and container an open handle names are its object's:
    // the words after its kind are addresses, not numbers.
    uint16_t db = 0, oc = 0;
    if (handle->kind != 0) {
        db = handle->oid.db;
        oc = handle->oid.oc;
    } else if (handle->ocb != nullptr) {
        const fsmOID current = fomOCBOid(handle->ocb);
        db = current.db;
        oc = current.oc;
    }
    // Database and container must have been read by now, because this wipes both the stored
    // identifier and the ocb they come from.
    memset(handle, 0, sizeof *handle);
    handle->kind = fomHandleClosed;
    handle->oid = fsmOID{db, oc, id.page, id.slot};
    return handle;
}

fomHandle *fciSetHandleByPtr(fomHandle *handle, const void *object) {
    if (handle == nullptr) {
        fciAssertPointer("handle", __LINE__, "fciHandle");
        return nullptr;
    }
    // The zeroed handle is already of kind 0, the kind of an open handle, so only data and ocb
    // remain to be set. If the object is null or has no ocb, the caller gets this empty handle
    // back, not a null pointer.
    memset(handle, 0, sizeof *handle);
    fomOCB *ocb = object != nullptr ? fomObjOCB(object) : nullptr;
    if (ocb == nullptr) return handle;
    handle->data = const_cast<void *>(object);
    handle->ocb = ocb;
    return handle;
}

unsigned fciGetFDID(const fomHandle *handle) {
    // The argument is evaluated before getNumbered can look at the handle, so the null test has to
    // be repeated here; getNumbered then signals the null pointer.
    return getNumbered(handle, handle != nullptr && handle->kind == fciKindFD,
                       fpieFDHandleNotValid);
}

unsigned fciGetAPID(const fomHandle *handle) {
    return getNumbered(handle, handle != nullptr && handle->kind == fciKindAP,
                       fpieAPHandleNotValid);
}

// Closed object handles are accepted as well as database handles, since their identifier begins
// with the database number: closed 12-3-40-7 gives 12. Open handles are refused.
unsigned fciGetDBID(const fomHandle *handle) {
    return getNumbered(handle,
                       handle != nullptr &&
                           (handle->kind == fciKindDB || handle->kind == fomHandleClosed),
                       fpieDBHandleNotValid);
}

// Only identifiers are compared, not kinds: an open and a closed handle on one object are equal,
// two null handles are equal, and so are a federation handle and a database handle that both hold
// 5.
int fciIsHandleEqual(const fomHandle *a, const fomHandle *b) {
    const fvId x = fciGetObjId(a), y = fciGetObjId(b);
    return x.db == y.db && x.oc == y.oc && x.page == y.page && x.slot == y.slot ? 1 : 0;
}

int fciIsStorePers(const void *address) {
    // The initialised flag is tested first, so the buffer lookup and its workspace are not touched
    // before the storage manager is up.
    if (address == nullptr || !fciGetIsSMInit()) return 0;
    return fsmInBuf(address, fsmGetWS()) ? 1 : 0;
}

// ---- Printing --------------------------------------------------------------------------------

void fciPrintHandle(const fomHandle *handle, FILE *stream) {
    FILE *out = orStdout(stream);
    if (handle == nullptr || fciIsNullHandle(handle)) {
        fvfprintf(14, out, "OID = #0-0-0-0, which is not valid\n");
        return;
    }
    const fvId i = fciGetObjId(handle);
    switch (handle->kind) {
    case 0:
        if (handle->ocb != nullptr)
            fvfprintf(13, out, "OID = #%d-%d-%d-%d, class = %s, openMode = %s\n", i.db, i.oc,
                      i.page, i.slot, className(handle), modeName(handle));
        else
            fvfprintf(15, out, "invalid handle: pObject = 0x%lx, pOCB = 0x%lx\n",
                      addressOf(handle->data), addressOf(handle->ocb));
        break;
    case fomHandleClosed:
        if (fciIsValidObjHandle(handle))
            fvfprintf(16, out, "OID = #%d-%d-%d-%d\n", i.db, i.oc, i.page, i.slot);
        else fvfprintf(17, out, "Invalid handle: OID = #%d-%d-%d-%d\n", i.db, i.oc, i.page, i.slot);
        break;
    case fciKindFD:
        fvfprintf(18, out, "OID = #%d-%d-%d-%d, class = fvFDObj\n", i.db, i.oc, i.page, i.slot);
        break;
    case fciKindDB:
        fvfprintf(19, out, "OID = #%d-%d-%d-%d, class = fvDBObj\n", i.db, i.oc, i.page, i.slot);
        break;
    case fciKindAP:
        fvfprintf(40, out, "OID = #%d-%d-%d-%d, class = fvAPObj\n", i.db, i.oc, i.page, i.slot);
        break;
    default:
        fvfprintf(20, out, "Invalid handle (state = %d): OID = #%d-%d-%d-%d\n", handle->kind, i.db,
                  i.oc, i.page, i.slot);
        break;
    }
}

// Only an open handle has an ocb to describe; anything else, null included, gets the plain
// fciPrintHandle line.
void fciPrintHandle2(const fomHandle *handle, FILE *stream) {
    FILE *out = orStdout(stream);
    if (handle == nullptr || !isOpenHandle(handle)) {
        fciPrintHandle(handle, out);
        return;
    }
    // The text ends in four spaces after the line break so that the line printed by fciPrintHandle
    // next is indented beneath it.
    fprintf(out, "pObject = 0x%lx, pOCB = 0x%lx\n    ", addressOf(handle->data),
            addressOf(handle->ocb));
    fciPrintHandle(handle, out);
    const ftmEntry *shape = fomOCBShape(handle->ocb);
    fprintf(out, "    typeN = %d, openCount = %d, nVCB = %d, size = %d\n",
            static_cast<int>(fomGetObjType(handle)),
            static_cast<int>(handle->ocb->handle.openCount),
            shape != nullptr ? static_cast<int>(shape->shape.nVArray) : 0,
            fsmHanObjSize(&handle->ocb->handle));
}

// Differs from fciPrintHandle chiefly for open handles, which show their identifier without class
// or mode, so no type lookup is made.
void fciPrintObjId(const fomHandle *handle, FILE *stream) {
    FILE *out = orStdout(stream);
    if (handle == nullptr || fciIsNullHandle(handle)) {
        fprintf(out, "OID = #0-0-0-0\n");
        return;
    }
    const fvId i = fciGetObjId(handle);
    switch (handle->kind) {
    case 0:
        if (handle->ocb != nullptr)
            fprintf(out, "OID = #%d-%d-%d-%d\n", i.db, i.oc, i.page, i.slot);
        else
            fprintf(out, "Invalid handle: pObject = 0x%lx, pOCB = 0x%lx\n", addressOf(handle->data),
                    addressOf(handle->ocb));
        break;
    case fomHandleClosed:
        if (fciIsValidObjHandle(handle))
            fprintf(out, "OID = #%d-%d-%d-%d\n", i.db, i.oc, i.page, i.slot);
        else fprintf(out, "Invalid handle: OID = #%d-%d-%d-%d\n", i.db, i.oc, i.page, i.slot);
        break;
    case fciKindFD:
        fprintf(out, "OID = #%d-%d-%d-%d, class = fvFDObj\n", i.db, i.oc, i.page, i.slot);
        break;
    case fciKindDB:
        fprintf(out, "OID = #%d-%d-%d-%d, class = fvDBObj\n", i.db, i.oc, i.page, i.slot);
        break;
    case fciKindAP:
        fprintf(out, "OID = #%d-%d-%d-%d, class = fvAPObj\n", i.db, i.oc, i.page, i.slot);
        break;
    default:
        fprintf(out, "Invalid handle (state = %d): OID = #%d-%d-%d-%d\n", handle->kind, i.db, i.oc,
                i.page, i.slot);
        break;
    }
}

// With detail 0 only the total is printed, with 1 the addresses, above 1 the handles too. A count
// of 0 sets no limit.
void fciPrintHList(const void *head, unsigned detail, unsigned count) {
    printf("%s", kStarLine);
    printf("List all the handles in the handle stack:\n");
    const fvHandleBase *first = head != nullptr ? static_cast<const fvHandleBase *>(head)
                                                : fpiHListHead();
    unsigned n = 0;
    if (first != nullptr) {
        // The head serves only as the starting point and is neither listed nor counted. The walk
        // ends on returning to it or on a null link, so circular and open-ended lists both work.
        for (const fvHandleBase *p = first->next; p != nullptr && p != first; p = p->next) {
            ++n;
            // Entries past the limit are skipped rather than ending the loop, so the total stays
            // complete: five handles with detail 1 and count 2 print two addresses and the number
            // 5.
            if (detail == 0 || (count != 0 && n > count)) continue;
            printf("@H = 0x%lx\n", addressOf(p));
            if (detail > 1) fciPrintHandle2(&p->h, stdout);
        }
    }
    printf("\n*** Number of handles = %d\n\n", static_cast<int>(n));
}

void fciPrintDList(const void *head) {
    printf("%s", kStarLine);
    printf("List all the derefs in the deref stack:\n");
    const fvDerefBase *first = head != nullptr ? static_cast<const fvDerefBase *>(head)
                                               : fpiDListHead();
    unsigned n = 0;
    if (first != nullptr) {
        for (const fvDerefBase *p = fvDerefUtil::next(first); p != nullptr && p != first;
             p = fvDerefUtil::next(p)) {
            ++n;
            const fvObj *object = p->object();
            printf("@D = 0x%lx, pObject = 0x%lx\n", addressOf(p), addressOf(object));
            // A deref without an object is still counted and listed with address 0, but there is
            // nothing to describe further.
            if (object == nullptr) continue;
            fomHandle h;
            // The local handle needs no initial value, because fciSetHandleByPtr clears it before
            // filling it and returns its address for printing.
            fciPrintHandle2(fciSetHandleByPtr(&h, object), stdout);
        }
    }
    printf("\n*** Number of derefs = %d\n\n", static_cast<int>(n));
}

// Prints nothing at all until the storage manager is initialised. Detail 0 gives only the totals.
void fciPrintObjList(unsigned detail) {
    if (!fciGetIsSMInit()) return;
    printf("%s", kStarLine);
    printf("List all the opened objects in the system buffer:\n");
    int buffers = 0, opened = 0, closed = 0;
    fsmBC *pBc = nullptr;
    // The position is kept in pBc, which starts null and is updated by each call. The inner loop
    // can therefore run ocb down to null without disturbing the step to the next buffer.
    for (fomOCB *ocb = fsmNextOCB(0, 0, &pBc); ocb != nullptr; ocb = fsmNextOCB(0, 0, &pBc)) {
        ++buffers;
        if (detail != 0) printf("\n*** Buffer %d (0x%lx)\n", buffers, addressOf(pBc));
        for (; ocb != nullptr; ocb = ocb->link) {
            // An ocb whose object pointer is null counts as closed and is not printed; its total
            // appears at the end only when it is not 0.
            if (ocb->handle.pObject == nullptr) {
                ++closed;
                continue;
            }
            ++opened;
            if (detail == 0) continue;
            // A temporary open handle, of kind 0 through the empty initialiser, lets the ordinary
            // handle printers describe the ocb.
            fomHandle h{};
            h.data = ocb->handle.pObject;
            h.ocb = ocb;
            // With detail 2, type 1000 still gets the short line and type 1001 the full
            // description.
            if (detail == 1 || fomGetObjType(&h) <= kLastKernelType) fciPrintHandle(&h, stdout);
            else fciPrintHandle2(&h, stdout);
        }
    }
    printf("\n*** Number of active buffers  = %d\n", buffers);
    printf("*** Number of opened objects  = %d\n", opened);
    if (closed != 0) printf("*** Number of closed OCBs     = %d\n", closed);
    printf("\n");
}

}  // extern "C"
