// Debug settings, the object checker and the printing routines for
// developers.
#include "objects/fom_debug.h"

#include <cstring>

#include "objects/fom_boot.h"
#include "objects/fom_cat.h"
#include "objects/fom_catcls.h"
#include "objects/fom_db.h"
#include "objects/fom_dbrep.h"
#include "objects/fom_file.h"
#include "objects/fom_obj.h"
#include "objects/fom_oc.h"
#include "objects/fom_ocb.h"
#include "objects/fom_ocloc.h"
#include "objects/fom_pref.h"
#include "objects/fom_session.h"
#include "objects/fom_var.h"
#include "platform/fss.h"
#include "storage/base/fsm_debug.h"
#include "storage/objects/fsm_iter.h"
#include "storage/objects/fsm_obj.h"
#include "storage/pages/fsm_copy.h"
#include "storage/pages/fsm_verify.h"
#include "storage/startup/fsm_debugid.h"
#include "types/ftm.h"

namespace {

// The open mode this file passes when it opens objects and catalog containers. A container must be
// closed with the mode it was opened with, so the same constant appears in both calls.
constexpr uint8_t kRead = 1;
// Association numbers are compared on their low 30 bits only, so the two top bits of a stored
// number cannot prevent a match: 0x58000004 and 0x18000004 count as the same association.
constexpr uint32_t kAssocMask = 0x3FFFFFFFu;
// The inverse ends of the links of a database location to its images and
// its tie-breaker, as the image or tie-breaker holds them.
constexpr uint32_t kImageToLocation = 0x18000004u;
// The mask leaves this value as it is, because 0x38000005 has its two top bits clear.
constexpr uint32_t kTieBreakerToLocation = 0x38000005u;

// Gives a value that fits the %lx of the printing routines. It is for display only and must not be
// turned back into a pointer: where long is narrower than a pointer, the upper bits are lost.
unsigned long addressOf(const void *p) { return (unsigned long)(uintptr_t)p; }

// A handle marked closed, or one without a control block, is passed over, so this may be called on
// a handle whose open did not succeed.
void closeObject(fomHandle *h) {
    if (h->kind != fomHandleClosed && h->ocb != nullptr) fomCloseObj(h, 0, fomGetWS());
}

// The stored text of a file identity's host and path ("" when absent).
void fileStrings(fnmDiskFileId *id, const char **host, const char **path) {
    char *h = nullptr, *p = nullptr;
    // A failed read clears both pointers, so the caller gets two empty strings rather than a
    // half-filled pair, and can hand them straight to %s.
    if (get_id_ptrs(id, &h, &p) != fomSuccess) h = p = nullptr;
    *host = h != nullptr ? h : "";
    *path = p != nullptr ? p : "";
}

// The targets of the entries of an object's association array whose
// number matches, in array order.
template <typename Visit> void forEachLink(fomHandle *object, uint32_t number, Visit visit) {
    fomVCB *array = fomOCBGroup(object->ocb);
    // The absent case is tested before the open below, so an object without associations yields no
    // visits and fomOpenVar is not asked to open an array that does not exist.
    if (array == nullptr || array->handle.slot == fomVarrayAbsent) return;
    if (array->handle.slot >= fomVarrayNotOpen && fomOpenVar(array, fomGetWS()) != fomSuccess)
        return;
    // The array starts with a 4-byte count and a second 4-byte word. Entries of 12 bytes follow: a
    // 4-byte association number and the four 16-bit parts of the target's object id. Entry 2
    // therefore starts at 8 + 12 * 2 = 32.
    const auto *b = static_cast<const uint8_t *>(fomVarBytes(array));
    uint32_t count = 0;
    memcpy(&count, b, 4);
    for (uint32_t i = 0; i < count; i++) {
        uint32_t n = 0;
        uint16_t t[4];
        // The fields are copied out with memcpy, which asks nothing of the alignment of the
        // array's bytes.
        memcpy(&n, b + 8 + 12 * i, 4);
        memcpy(t, b + 8 + 12 * i + 4, sizeof t);
        // An entry numbered 0 is skipped before the masked comparison, so it is not reported
        // whatever number is asked for.
        if (n == 0 || (n & kAssocMask) != (number & kAssocMask)) continue;
        // The visitor decides whether the walk goes on: false ends it at once. The target's id is
        // passed by value, so it stays good even if the visit moves the array.
        if (!visit(fsmOID{t[0], t[1], t[2], t[3]})) return;
        // The array may have moved while the target was opened.
        b = static_cast<const uint8_t *>(fomVarBytes(array));
    }
}

// Opens the object oid names for read and hands it to use.
template <typename Use> bool withObject(const fsmOID &oid, Use use) {
    // The handle lives on this stack frame, and the object is closed as soon as use returns. The
    // callback must copy what it needs and keep neither the handle nor a pointer into the object's
    // data.
    fomHandle h{};
    h.kind = fomHandleClosed;
    h.oid = oid;
    if (fomOpenObj2(&h, kRead, fomGetWS()) != fomSuccess) return false;
    use(&h);
    closeObject(&h);
    // True says only that the object could be opened; what use found or did has to come back
    // through its captures.
    return true;
}

// Writes two hex digits a byte, a space after every 8 bytes and a line break after every 32. For
// 40 bytes that is one line of four groups and a second line with one group. When all is false,
// "..." marks that the object goes on beyond the bytes shown.
void printBytes(FILE *stream, const uint8_t *bytes, size_t count, bool all) {
    for (size_t i = 0; i < count; i++) {
        fprintf(stream, "%1x%1x", bytes[i] >> 4, bytes[i] & 0x0F);
        if ((i + 1) % 8 == 0) fputc(' ', stream);
        if ((i + 1) % 32 == 0) fputc('\n', stream);
    }
    if (!all) fputs("...", stream);
    fputc('\n', stream);
}

// The class number in a stored object's first word, written in machineType;
// 0 (no class) when it cannot be read.
uint32_t storedClassNumber(const void *word, int machineType) {
    uint32_t type = 0;
    if (fsmObjTypeWord(word, machineType, &type) != fsmOK) type = 0;
    return type;
}

// The handle must be open and its control block must have a shape; neither is checked here. The
// callers reach this from inside withObject, where the open has succeeded.
uint32_t classOf(const fomHandle *h) { return fomOCBShape(h->ocb)->typeN; }

// Dumps one catalog object by its class; false for a class without one.
bool dumpByClass(FILE *stream, fomHandle *h, int level, int indent) {
    switch (classOf(h)) {
    case fomClassFDRoot: do_dump_root_obj(stream, h, level, indent); return true;
    case fomClassDBObj: do_dump_db_obj(stream, h, level, indent); return true;
    case fomClassLFDObj: do_dump_lfd_obj(stream, h, level, indent); return true;
    case fomClassLocObj: do_dump_db_loc(stream, h, level, indent); return true;
    case fomClassDBRoot: do_dump_db_root(stream, h, level, indent); return true;
    case fomClassDBRepObj: fomDumpDBRepObj(stream, h, level, indent); return true;
    case fomClassDBTieBkrObj: fomDumpDBTieBkrObj(stream, h, level, indent); return true;
    default: return false;
    }
}

}  // namespace

extern "C" {

/* ---- Settings and the object checker --------------------------------------------------- */

void fomDebugInit(void) {
    // Each variable switches on one bit of fvsmDebugOpt. Only its presence counts, the value is
    // not looked at, and bits already set are kept, so a setting can be added this way but not
    // taken away.
    static const struct {
        const char *name;
        unsigned bit;
    } settings[] = {
        {"DEBUG_VERIFY_OBJECT", fsmDebugOptVerifyObject},
        {"DEBUG_VERIFY_PAGE", fsmDebugOptVerifyPage},
        {"DEBUG_VERIFY_CONTAINER", fsmDebugOptVerifyContainer},
        {"DEBUG_TRACE_OBJECT", fsmDebugOptTraceObject},
        {"DEBUG_TRACE_PAGE", fsmDebugOptTracePage},
        {"DEBUG_TRACE_CONTAINER", fsmDebugOptTraceContainer},
        {"DEBUG_TRACE_DATABASE", fsmDebugOptTraceDatabase},
        {"DEBUG_TRACE_ALLOC_FILE", fsmDebugOptTraceAllocFile},
        {"DEBUG_TRACE_ALLOC_OC", fsmDebugOptTraceAllocOc},
    };
    for (const auto &s : settings)
        if (fssGetEnv(s.name) != nullptr) fvsmDebugOpt = uint16_t(fvsmDebugOpt | s.bit);
    // Hands the storage manager the checker below as a function pointer, so that it can have
    // objects checked against their classes. The parameters of fomDebugVerifyObj must therefore
    // keep matching what fsmDebugInit expects.
    fsmDebugInit(fssGetEnv("DEBUG_FILE"), fomDebugVerifyObj);
}

// Returns null when the object's length agrees with its class, else a constant message that the
// caller must not free. Each of the three output pointers may be null, and those given are filled
// in on failure too.
const char *fomDebugVerifyObj(const void *object, uint32_t length, int machineType, int open,
                              uint32_t *typeNumber, size_t *size, const char **typeName) {
    // These starting values are the "unknown class" answer. An open slot for which no control
    // block is found leaves them untouched and ends in the invalid type branch.
    const ftmEntry *shape = nullptr;
    uint32_t type = 0;
    if (open) {
        // An active object's place on the page holds the address of its
        // copy. It is looked for among the session's control blocks before
        // anything is read through it: a damaged page whose slot says
        // "open" must not send the checker through a wild pointer.
        const fomOCB *ocb =
            length >= sizeof(void *) ? fomFindOCBOfCopy(fsmGetCopyAddress(object)) : nullptr;
        if (ocb != nullptr && ocb->reshapedInMemory) {
            // The slot still holds the older shape the copy was made from.
            type = storedClassNumber(ocb->placeBytes, machineType);
            // Looking up the older class number gives the size of what is stored on the page. The
            // shape of the copy in memory would report a size mismatch for an object that is
            // stored correctly.
            shape = ftmFindShape(type);
        } else if (ocb != nullptr) {
            // Without a reshape the control block's own shape also describes the stored object, so
            // nothing has to be read from the page.
            shape = fomOCBShape(ocb);
            if (shape != nullptr) type = shape->typeN;
        }
    } else {
        // The class number is in the page's byte order: looked up as
        // stored, a page of the other byte order names no class.
        type = storedClassNumber(object, machineType);
        shape = ftmFindShape(type);
    }
    // Stored before the verdict, so that a caller can report the number even when no class goes by
    // it.
    if (typeNumber != nullptr) *typeNumber = type;
    const char *name = shape != nullptr ? ftmGetTypeName(type) : nullptr;
    // A shape without a type name counts as invalid too. The size is then set to 0, so a caller
    // sees no leftover value from an earlier call.
    if (shape == nullptr || name == nullptr) {
        if (typeName != nullptr) *typeName = "<<UNKNOWN TYPE>>";
        if (size != nullptr) *size = 0;
        return "object type is invalid";
    }
    if (typeName != nullptr) *typeName = name;
    if (size != nullptr) *size = shape->shape.size;
    // The size expected is the stored one, not the size in memory. If the class says 48 and the
    // slot holds 40 bytes, *size is 48 and the message reports an incorrect size.
    return shape->shape.size != length ? "object size is incorrect" : nullptr;
}

void fomDebugHelp(void) {
    // This is plain text, not derived from the declarations: a routine that is added, renamed or
    // removed has to be changed here by hand.
    static const char *const lines[] = {
        "\nThe following debugging routines are available:\n\n",
        "fomPrintOID    (OID *pOID, int level)\n",
        "fomPrintHandle (fomHandle *pHandle, int level)\n",
        "fomPrintOCB    (fomOCB *pOCB, int level)\n",
        "fomPrintVCB    (fomVCB *pVCB, int level)\n",
        "fomPrintObject (fomOCB *pOCB, int level)\n",
        "fomPrintBC     (fsmBC *pBC, int level)\n",
        "fomPrintPage   (int dbId, int ocId, int pageNum, int level)\n",
        "fomPrintBI     (int dbId, int ocId, int pageNum, int level)\n",
        "fomPrintOC     (int dbId, int ocId, int level)\n",
        "fomPrintDB     (int dbId, int level)\n",
        "fomPrintShortAssoc     (fomVCB *pVCB)\n",
        "fomPrintDefAssoc       (fomVCB *pVCB)\n",
        "fomVerifyPage  (int dbId, int ocId, int pageNum, int level)\n",
        "fomVerifyOC    (int dbId, int ocId, int level)\n",
    };
    for (const char *line : lines) fputs(line, stderr);
    fputc('\n', stderr);
}

// Four spaces a step, so depth 2 gives eight. A depth of 0 or below writes nothing.
void fomDebugIndent(FILE *stream, int depth) {
    for (int i = 0; i < depth; i++) fputs("    ", stream);
}

/* ---- Control blocks and objects ---------------------------------------------------------- */

void fomDoPrintOID(FILE *stream, const fsmOID *oid) {
    fprintf(stream, "OID: #%d-%d-%d-%d\n", int(oid->db), int(oid->oc), int(oid->page),
            int(oid->slot));
}

void fomPrintOID(const fsmOID *oid, int) { fomDoPrintOID(stderr, oid); }

// Level 0 prints the two addresses, level 1 adds the control block, and level 2 adds the object's
// bytes. The object gets the level unchanged, which is then at least 2, so a large object is
// dumped whole.
void fomDoPrintHandle(FILE *stream, const fomHandle *handle, int level) {
    if (handle->kind == fomHandleClosed) {
        fputs("Handle: object not opened, ", stream);
        fomDoPrintOID(stream, &handle->oid);
        return;
    }
    fprintf(stream, "Handle:  pOCB %lx, pObject: %lx\n", addressOf(handle->ocb),
            addressOf(handle->data));
    // A handle that is not marked closed may still have no control block. The deeper levels read
    // through it, so they stop here.
    if (handle->ocb == nullptr) return;
    if (level >= 1) fomDoPrintOCB(stream, handle->ocb, 0);
    if (level >= 2) fomDoPrintObject(stream, handle->ocb, level);
}

void fomPrintHandle(const fomHandle *handle, int level) { fomDoPrintHandle(stderr, handle, level); }

// Level 0 prints the block and the addresses of its array blocks, level 1 also prints those array
// blocks, and level 2 also follows the chain of blocks linked behind this one.
void fomDoPrintOCB(FILE *stream, const fomOCB *ocb, int level) {
    const fsmOID oid = fomOCBOid(ocb);
    fprintf(stream, "OCB: oid #%d-%d-%d-%d, object size %lu, pObject %lx, pBC %lx\n", int(oid.db),
            int(oid.oc), int(oid.page), int(oid.slot),
            (unsigned long)(fomOCBShape(ocb) != nullptr ? fomOCBShape(ocb)->local_size : 0),
            addressOf(ocb->handle.pObject), addressOf(ocb->handle.pBc));
    // Mode 2 is shown as update; every other value is shown as read, with the number beside it to
    // tell them apart.
    const int mode = fomOCBMode(ocb);
    fprintf(stream, "     open count %d, open mode %d (%s), next OCB %lx\n",
            int(ocb->handle.openCount), mode, mode == 2 ? "update" : "read", addressOf(ocb->link));
    const ftmEntry *shape = fomOCBShape(ocb);
    // The number of array blocks comes from the class's shape. Without a shape it is 0, and
    // without a group the loop does not start, so neither case reads past the block.
    const uint32_t varrays = shape != nullptr ? shape->shape.nVArray : 0;
    fomVCB *group = fomOCBGroup(ocb);
    for (uint32_t i = 0; group != nullptr && i < varrays; i++) {
        fprintf(stream, "pVCB %u: %lx\n", i, addressOf(&group[i]));
        if (level >= 1) fomDoPrintVCB(stream, &group[i]);
    }
    // The chained blocks are printed at level 0. With a higher level each of them would follow the
    // rest of the chain again and print the later blocks repeatedly.
    if (level >= 2)
        for (const fomOCB *next = ocb->link; next != nullptr; next = next->link)
            fomDoPrintOCB(stream, next, 0);
}

void fomPrintOCB(const fomOCB *ocb, int level) { fomDoPrintOCB(stderr, ocb, level); }

void fomDoPrintVCB(FILE *stream, const fomVCB *vcb) {
    // The slot doubles as the state: values from fomVarrayNotOpen upwards are markers and not slot
    // numbers. The size and the two addresses are taken from the handle only when the array is
    // open, and are printed as 0 otherwise.
    const bool open = vcb->handle.slot < fomVarrayNotOpen;
    fsmOID oid{};
    if (open && vcb->handle.pBc != nullptr) {
        const fsmOID owner = fomOCBOid(vcb->owner);
        // The array's id is made from its owner's database, container and page with the array's
        // own slot. An owner #5-2-7-3 with an array in slot 4 gives #5-2-7-4. If the array is not
        // open, the id stays #0-0-0-0.
        oid = fsmOID{owner.db, owner.oc, owner.page, vcb->handle.slot};
    }
    fprintf(stream, "VCB: oid #%d-%d-%d-%d, varray size %lu, pVarray %lx, pBC %lx\n", int(oid.db),
            int(oid.oc), int(oid.page), int(oid.slot),
            open ? (unsigned long)fsmHanObjSize(&vcb->handle) : 0UL,
            addressOf(open ? vcb->handle.pObject : nullptr),
            addressOf(open ? vcb->handle.pBc : nullptr));
    if (!open || vcb->owner == nullptr) {
        fprintf(stream, "     open mode %d (%s), pOCB %lx\n", 0, "not opened",
                addressOf(vcb->owner));
        return;
    }
    // The mode shown is that of the owning object, read from its control block.
    const int mode = fomOCBMode(vcb->owner);
    fprintf(stream, "     open mode %d (%s), pOCB %lx\n", mode, mode == 2 ? "update" : "read",
            addressOf(vcb->owner));
}

void fomPrintVCB(const fomVCB *vcb) { fomDoPrintVCB(stderr, vcb); }

// Prints the short form of an association array: a 4-byte count, then directly the entries of two
// 16-bit numbers each. Entry 3 starts at 4 + 4 * 3 = 16. An array that is not open yet is opened
// and stays open afterwards.
void fomPrintShortAssoc(fomVCB *vcb) {
    if (vcb->handle.slot == fomVarrayAbsent) return;
    if (vcb->handle.slot >= fomVarrayNotOpen && fomOpenVar(vcb, fomGetWS()) != fomSuccess) return;
    const auto *b = static_cast<const uint8_t *>(fomVarBytes(vcb));
    uint32_t count = 0;
    memcpy(&count, b, 4);
    for (uint32_t i = 0; i < count; i++) {
        uint16_t ps[2];
        memcpy(ps, b + 4 + 4 * i, sizeof ps);
        fprintf(stderr, "\t\tShort OID #%d-%d\n", int(ps[0]), int(ps[1]));
    }
}

// Prints the long form, with the same layout that forEachLink walks: 8 bytes of header and 12
// bytes an entry. Unlike that walk it shows every entry, those numbered 0 included, and the
// association number without masking.
void fomPrintDefAssoc(fomVCB *vcb) {
    if (vcb->handle.slot == fomVarrayAbsent) return;
    if (vcb->handle.slot >= fomVarrayNotOpen && fomOpenVar(vcb, fomGetWS()) != fomSuccess) return;
    const auto *b = static_cast<const uint8_t *>(fomVarBytes(vcb));
    uint32_t count = 0, capacity = 0;
    memcpy(&count, b, 4);
    memcpy(&capacity, b + 4, 4);
    // No more entries than the array's size holds.
    const uint32_t fit = (uint32_t(fsmHanObjSize(&vcb->handle)) - 8) / 12;
    // A damaged count must not lead the loop beyond the array. An array of 44 bytes holds (44 - 8)
    // / 12 = 3 entries, so a count of 5 is cut to 3.
    if (count > fit) count = fit;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t n = 0;
        uint16_t t[4];
        memcpy(&n, b + 8 + 12 * i, 4);
        memcpy(t, b + 8 + 12 * i + 4, sizeof t);
        fprintf(stderr, "\t\tAssocType %d OID #%d-%d-%d-%d\n", int(n), int(t[0]), int(t[1]),
                int(t[2]), int(t[3]));
    }
}

void fomDoPrintObject(FILE *stream, const fomOCB *ocb, int level) {
    const fsmOID oid = fomOCBOid(ocb);
    // The object as it is in memory: its local size.
    const ftmEntry *shape = fomOCBShape(ocb);
    // Without a shape the size is unknown and taken as 0, so the heading is still printed but no
    // bytes are read.
    const size_t size = shape != nullptr ? shape->local_size : 0;
    fprintf(stream, "OBJ: oid #%d-%d-%d-%d, object size %lu, pObject %lx, pBC %lx\n", int(oid.db),
            int(oid.oc), int(oid.page), int(oid.slot), (unsigned long)size,
            addressOf(ocb->handle.pObject), addressOf(ocb->handle.pBc));
    size_t shown = size;
    // The level limits the bytes of large objects only; others are printed in full at any level.
    // Level 0 shows none, level 1 at most one page, level 2 and above everything. With pages of
    // 8192 bytes, a large object of 20000 shows 8192 at level 1, followed by "...".
    if (ocb->handle.slot == 0) {  // a large object
        fsmDebugDumpLObjMap(stream, ocb->handle.pBc);
        fomSessionData *ws = fomGetWS();
        // Without a session the page size counts as 0, so level 1 then shows no bytes of a large
        // object.
        const size_t page = ws != nullptr ? ws->pageSize : 0;
        if (level == 0) shown = 0;
        else if (level == 1 && shown > page) shown = page;
    }
    printBytes(stream, static_cast<const uint8_t *>(ocb->handle.pObject), shown, shown == size);
}

void fomPrintObject(const fomOCB *ocb, int level) { fomDoPrintObject(stderr, ocb, level); }

/* ---- The storage manager's dumps and checks ---------------------------------------------- */

void fomPrintBC(fsmBC *pBc, int level) { fsmDebugDumpBC(stderr, pBc, level); }
void fomPrintPage(int db, int oc, int page, int level) {
    fsmDebugDumpPageByNum(stderr, uint32_t(db), uint32_t(oc), uint32_t(page), level);
}
// The storage manager keeps no before-images apart from the journal: the
// page as it is now.
void fomPrintBI(int db, int oc, int page, int level) { fomPrintPage(db, oc, page, level); }
void fomPrintOC(int db, int oc, int level) {
    fsmDebugDumpOcById(stderr, uint32_t(db), uint32_t(oc), level);
}
// The last parameter is accepted but has no effect, while fomVerifyOC passes its level on.
void fomVerifyPage(int db, int oc, int page, int) {
    fsmDebugVerifyPageByNum(stderr, uint32_t(db), uint32_t(oc), uint32_t(page));
}
void fomVerifyOC(int db, int oc, int level) {
    fsmDebugVerifyOcById(stderr, uint32_t(db), uint32_t(oc), level);
}

/* ---- Catalog objects ---------------------------------------------------------------------- */

void do_dump_fd_info(FILE *stream, fomFDInfo *info, int, int indent) {
    // One pair of pointers serves both files. Each pair has to be printed before the next
    // fileStrings call replaces it.
    const char *host, *path;
    fomDebugIndent(stream, indent);
    fprintf(stream, "LFDID: %d\n", int(info->partitionId));
    fileStrings(&info->systemDB, &host, &path);
    fomDebugIndent(stream, indent);
    fprintf(stream, "File: %s:%s\n", host, path);
    fileStrings(&info->journalDir, &host, &path);
    fomDebugIndent(stream, indent);
    fprintf(stream, "Journal Dir: %s:%s\n", host, path);
    fomDebugIndent(stream, indent);
    fprintf(stream, "Lock server: %s\n", info->lockHost);
}

// The heading stands at the given indent and the fields one step deeper.
void do_dump_root_obj(FILE *stream, fomHandle *object, int level, int indent) {
    auto *r = static_cast<fomRoot2 *>(object->data);
    fomDebugIndent(stream, indent);
    fprintf(stream, "FD Root for LFD %d\n", int(r->info.partitionId));
    const int in = indent + 1;
    fomDebugIndent(stream, in);
    fprintf(stream, "Name: %s\n", r->name);
    fomDebugIndent(stream, in);
    fprintf(stream, "FDName: %s\n", r->fdName);
    fomDebugIndent(stream, in);
    fprintf(stream, "FDID: %d\n", int(r->fdNumber));
    fomDebugIndent(stream, in);
    fprintf(stream, "lastDBID: %d\n", int(r->lastDBID));
    fomDebugIndent(stream, in);
    fprintf(stream, "Index schema version: %d\n", int(r->reserved));
    // The same routine prints this part for a partition object, so the two sections that
    // fomDoPrintLFD writes can be compared line by line.
    do_dump_fd_info(stream, &r->info, level, in);
    fomDoPrintDBRefs(stream, r->sdbEntries, in);
}

void do_dump_db_obj(FILE *stream, fomHandle *object, int, int indent) {
    auto *d = static_cast<fomDB2 *>(object->data);
    fomDebugIndent(stream, indent);
    fprintf(stream, "DB Object for DB %d\n", int(d->dbId));
    fomDebugIndent(stream, indent + 1);
    fprintf(stream, "Name: %s\n", d->name);
    const char *host, *path;
    fileStrings(&d->file, &host, &path);
    fomDebugIndent(stream, indent + 1);
    fprintf(stream, "DB file: %s:%s\n", host, path);
}

// Prints no heading of its own and puts its fields at the given indent, so the caller has to
// supply both.
void do_dump_lfd_obj(FILE *stream, fomHandle *object, int level, int indent) {
    auto *l = static_cast<fomLFD *>(object->data);
    fomDebugIndent(stream, indent);
    fprintf(stream, "Name: %s\n", l->name);
    const char *host, *path;
    fileStrings(&l->bootFile, &host, &path);
    fomDebugIndent(stream, indent);
    fprintf(stream, "Boot file: %s:%s\n", host, path);
    do_dump_fd_info(stream, &l->info, level, indent);
}

// Level 0 prints only what the location object itself holds. From level 1 the linked images and
// tie-breakers are opened as well, which takes further opens for read.
void do_dump_db_loc(FILE *stream, fomHandle *object, int level, int indent) {
    auto *l = static_cast<fomDBLocation *>(object->data);
    fomDebugIndent(stream, indent);
    fprintf(stream, "DB Location for DB %d\n", int(l->dbId));
    const int in = indent + 1;
    fomDebugIndent(stream, in);
    // Bit 0 of flags is the read-only mark; the other bits are not shown.
    fprintf(stream, "Read_only: %s\n", (l->flags & 1) ? "yes" : "no");
    fomDebugIndent(stream, in);
    fprintf(stream, "Name: %s\n", l->name);
    fomDebugIndent(stream, in);
    fprintf(stream, "isFDDB = %d, numReplicas = %d, numTieBreakers = %d\n", int(l->isFDDB),
            int(l->numReplicas), int(l->numTieBreakers));
    if (level < 1) return;
    fomDebugIndent(stream, in);
    fputs("DB reps:\n", stream);
    // The visitor passes on the result of withObject, so the first image that cannot be opened
    // ends this list. The tie-breakers below are a separate walk and are still tried.
    forEachLink(object, fomAssocDBRep, [&](const fsmOID &oid) {
        return withObject(oid, [&](fomHandle *image) {
            const auto *rep = static_cast<const fomDBRep *>(image->data);
            fomDebugIndent(stream, in + 1);
            fprintf(stream, "LFDID: %d weight: %d\n", int(rep->partition), int(rep->weight));
        });
    });
    forEachLink(object, fomAssocDBTieBreaker, [&](const fsmOID &oid) {
        return withObject(oid, [&](fomHandle *tie) {
            const auto *t = static_cast<const fomDBTieBreaker *>(tie->data);
            fomDebugIndent(stream, in + 1);
            fprintf(stream, "Tiebreaker in LFDID %d\n", int(t->partition));
        });
    });
}

// The level is ignored here, so the level given to fomDoPrintDB makes no difference to what is
// printed.
void do_dump_db_root(FILE *stream, fomHandle *object, int, int indent) {
    auto *r = static_cast<fomDBRoot2 *>(object->data);
    fomDebugIndent(stream, indent);
    fprintf(stream, "DB Root for DBID: %d\n", int(r->dbId));
    const int in = indent + 1;
    fomDebugIndent(stream, in);
    fprintf(stream, "HIOCID: %d\n", int(r->hiOcId));
    fomDoPrintFreeOCIDs(stream, r->indexes, in);
    fomDoPrintLFDRefs(stream, r->sdbEntries, in);
    fomDebugIndent(stream, in);
    fprintf(stream, "Index Schema Version: %d\n", int(r->indexSchemaVersion));
}

namespace {
// The database id of the location an image or tie-breaker is linked to.
bool linkedDB(fomHandle *object, uint32_t inverse, int *db) {
    bool found = false;
    forEachLink(object, inverse, [&](const fsmOID &oid) {
        found = withObject(oid, [&](fomHandle *location) {
            *db = int(static_cast<const fomDBLocation *>(location->data)->dbId);
        });
        // Stops at the first location that could be opened and goes on past one that could not.
        // This is the reverse of the lists in do_dump_db_loc, where a failed open ends the walk.
        return !found;
    });
    return found;
}

// Both outcomes end with a line break. The callers print the start of the line without one and
// rely on this to finish it. A link whose location cannot be opened is reported like a missing
// link.
void printLinkedDB(FILE *stream, fomHandle *object, uint32_t inverse) {
    int db = 0;
    if (linkedDB(object, inverse, &db)) fprintf(stream, "DB: %d\n", db);
    else fputs("NOT ASSOCIATED to any DB!\n", stream);
}
}  // namespace

// The image holds its partition and weight but the dump takes the database id from the location,
// found by following the inverse link.
void fomDumpDBRepObj(FILE *stream, fomHandle *object, int, int indent) {
    const auto *rep = static_cast<const fomDBRep *>(object->data);
    fomDebugIndent(stream, indent);
    fprintf(stream, "LFDID: %d Weight: %d ", int(rep->partition), int(rep->weight));
    printLinkedDB(stream, object, kImageToLocation);
}

void fomDumpDBTieBkrObj(FILE *stream, fomHandle *object, int, int indent) {
    const auto *t = static_cast<const fomDBTieBreaker *>(object->data);
    fomDebugIndent(stream, indent);
    fprintf(stream, "LFDID: %d ", int(t->partition));
    printLinkedDB(stream, object, kTieBreakerToLocation);
}

/* ---- Dumps of databases and partitions ---------------------------------------------------- */

fomResult fomDoPrintDB(FILE *stream, uint16_t db, int level) {
    if (fomOpenCatOC(db, kRead) != fomSuccess) return fomFailure;
    fomHandle root;
    if (fomLookupDBRoot(&root, db, kRead) != fomSuccess) {
        // The container was opened above, so this early return has to close it as well; the
        // success path closes the root object first and then the container.
        fomCloseCatOC(db, kRead);
        return fomFailure;
    }
    do_dump_db_root(stream, &root, level, 0);
    fputc('\n', stream);
    closeObject(&root);
    fomCloseCatOC(db, kRead);
    return fomSuccess;
}

fomResult fomPrintDB(uint16_t db, int level) { return fomDoPrintDB(stderr, db, level); }

fomResult fomDoPrintRoot(FILE *stream, uint16_t partition) {
    // The root is read from the system database that fomSystemDBOf gives for the partition, and
    // not from fomGlobalDB as in fomDoPrintLFDObj.
    const uint16_t sysDb = fomSystemDBOf(partition);
    fomHandle root;
    if (fomOpenCatFDRoot(sysDb, &root, kRead) != fomSuccess) return fomFailure;
    do_dump_root_obj(stream, &root, 0, 0);
    closeObject(&root);
    // fomOpenCatFDRoot opens the container along with the root, so on success both are closed
    // here, the object first.
    fomCloseCatOC(sysDb, kRead);
    return fomSuccess;
}

fomResult fomPrintRoot(uint16_t partition) { return fomDoPrintRoot(stderr, partition); }

// Reads the partition's object from the global catalog, which is the other record of what
// fomDoPrintRoot reads in the partition itself.
fomResult fomDoPrintLFDObj(FILE *stream, uint16_t partition) {
    if (fomOpenCatOC(fomGlobalDB, kRead) != fomSuccess) return fomFailure;
    fomHandle lfd;
    if (fomLookupLFDObj(fomGlobalDB, &lfd, partition, kRead) != fomSuccess) {
        fomCloseCatOC(fomGlobalDB, kRead);
        return fomFailure;
    }
    do_dump_lfd_obj(stream, &lfd, 0, 1);
    closeObject(&lfd);
    fomCloseCatOC(fomGlobalDB, kRead);
    return fomSuccess;
}

// Writes to stdout, as fomPrintCatalog does, whereas the print routines for the root, a database
// and a whole partition write to stderr.
fomResult fomPrintLFDObj(uint16_t partition) { return fomDoPrintLFDObj(stdout, partition); }

// Prints the partition's root, its object in the global catalog and its system database's root, in
// that order. The first part that fails ends the dump with a failure, and what was printed before
// remains in the stream. The containers that have moved are listed from level 2.
fomResult fomDoPrintLFD(FILE *stream, uint16_t partition, int level) {
    fprintf(stream, "LFD %d:\n", int(partition));
    fputs("From FDRoot:\n", stream);
    if (fomDoPrintRoot(stream, partition) != fomSuccess) return fomFailure;
    fputs("From LFDObj:\n", stream);
    if (fomDoPrintLFDObj(stream, partition) != fomSuccess) return fomFailure;
    const uint16_t sysDb = fomSystemDBOf(partition);
    if (fomDoPrintDB(stream, sysDb, level - 1) != fomSuccess) return fomFailure;
    if (level < 2) return fomSuccess;
    fputs("    Moved OCs:\n", stream);
    if (fomOpenCatOC(sysDb, kRead) != fomSuccess) return fomFailure;
    // The iterator's place in the list, kept between calls. It has to start at 0, 0 and must be
    // left alone inside the loop.
    uint16_t position[2] = {0, 0};
    for (;;) {
        fomHandle loc;
        const fomResult r = fomCatNextOCLocEntry(sysDb, position, &loc, kRead);
        if (r == fomEnd) break;
        // A failed step ends the list with a message in the output only: the container is still
        // closed and the function still returns success.
        if (r != fomSuccess) {
            fputs("OCLoc iterator failed\n", stream);
            break;
        }
        const auto *l = static_cast<const fomOCLoc *>(loc.data);
        fprintf(stream, "\tOcLoc %d:%d@%d\n", int(l->dbId), int(l->ocId), int(partition));
        // Each round opens another entry, so each has to be closed before the next step.
        closeObject(&loc);
    }
    fomCloseCatOC(sysDb, kRead);
    return fomSuccess;
}

fomResult fomPrintLFD(uint16_t partition, int level) {
    return fomDoPrintLFD(stderr, partition, level);
}

// Walks the objects of the catalog container in storage order and opens each one to learn its
// class. Level 0 gives one line an object, and higher levels add the dump for the classes that
// have one.
fomResult fomDoPrintCatalog(FILE *stream, uint16_t db, int level) {
    if (fomOpenCatOC(db, kRead) != fomSuccess) return fomFailure;
    fsmSessionData *sws = fsmGetWS();
    // The scan starts before the first object, at page 0 and slot 0 of the catalog container. Each
    // step moves the cursor, which then names the object to print.
    fsmOID cursor{db, fomCatalogContainer, 0, 0};
    fsmBC *cursorBuf = nullptr;
    fomResult result = fomSuccess;
    // start is 1 for the first step only; every later step continues from the cursor.
    for (int start = 1;; start = 0) {
        fsmHandle h{};
        int open = 0;
        const fsmResult r = fsmNextObj(fsmScanFind, &h, nullptr, nullptr, nullptr, 0, &cursorBuf,
                                       &open, &cursor, fsmScanForward, start, sws);
        if (r == fsmEnd) break;
        // fsmNotFound is not an error here: the cursor is still used, and the open below decides
        // whether the object can be printed.
        if (r != fsmOK && r != fsmNotFound) {
            result = fomFailure;
            break;
        }
        const fsmOID oid = cursor;
        if (!withObject(oid, [&](fomHandle *object) {
                const uint32_t type = classOf(object);
                const char *name = ftmGetTypeName(type);
                fomDebugIndent(stream, 1);
                fprintf(stream, "obj %d-%d-%d-%d, type=%s: \n", int(oid.db), int(oid.oc),
                        int(oid.page), int(oid.slot), name != nullptr ? name : "<<UNKNOWN TYPE>>");
                // The class dump gets one level less. fomPrintCatalog passes 1, so a location is
                // dumped at level 0, without its images; they appear from level 2.
                if (level >= 1 && dumpByClass(stream, object, level - 1, 2)) fputc('\n', stream);
            })) {
            result = fomFailure;
            break;
        }
    }
    // Both error branches leave the loop by break instead of returning, so that the container is
    // closed here in every case.
    fomCloseCatOC(db, kRead);
    return result;
}

fomResult fomPrintCatalog(uint16_t db) { return fomDoPrintCatalog(stdout, db, 1); }

}  // extern "C"
