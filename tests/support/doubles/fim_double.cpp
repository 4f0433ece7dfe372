// Index-manager stand-in: the storage catalog index of each database file
// keeps its entries (container number to root page) in one page of the
// file's catalog container (0x7FFF), so that a file's catalog survives
// closing and reopening it. The page is a fresh index page (40-byte
// header) followed by a u32 entry count and the entries {u16 container,
// u16 0, u32 root page} in container order; it is read and written whole
// through the page I/O, outside the buffer cache and without a journal
// (the stand-ins run without one). Other indexes are not kept.
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "doubles.h"
#include "index/fim.h"
#include "storage/fsm.h"
#include "storage/fsm_cont.h"
#include "storage/fsm_filedesc.h"
#include "storage/fsm_io.h"
#include "storage/fsm_map.h"
#include "storage/fsm_oc.h"
#include "storage/fsm_page.h"
#include "transactions/fsm_logrec.h"

struct fimDesc {
    fsmFileDesc *fileDesc = nullptr;
    uint32_t root = 0;
    bool bound = false;
    uint16_t key0 = 0;
    uint32_t key1 = 0;
    bool current = false;
    uint16_t cur0 = 0;
    uint32_t cur1 = 0;
};

struct fimICB {
    uint32_t flags = 0;
};

namespace {

enum { countOffset = fsmIndexPageHeaderSize, entriesOffset = countOffset + 4, entrySize = 8 };
using Entries = std::map<uint16_t, uint32_t>;

unsigned pageSize() { return fsmGetWS()->pageSize; }

bool load(fsmFileDesc *fd, uint32_t root, Entries *out) {
    out->clear();
    if (fd == nullptr || root == 0) return false;
    std::vector<uint8_t> page(pageSize());
    if (fsmIOGetPages(fd, root, 1, page.data()) == 0) return false;
    uint32_t n;
    memcpy(&n, &page[countOffset], sizeof n);
    if (entriesOffset + size_t(n) * entrySize > page.size()) return false;
    for (uint32_t i = 0; i < n; i++) {
        uint16_t oc;
        uint32_t rootPage;
        memcpy(&oc, &page[entriesOffset + i * entrySize], sizeof oc);
        memcpy(&rootPage, &page[entriesOffset + i * entrySize + 4], sizeof rootPage);
        (*out)[oc] = rootPage;
    }
    return true;
}

bool store(fsmFileDesc *fd, uint32_t root, const Entries &entries) {
    std::vector<uint8_t> page(pageSize());
    if (entriesOffset + entries.size() * entrySize > page.size()) return false;
    fsmFormatIndexPageHdr(page.data(), pageSize(), fsmLocalMachType, root, fsmCatalogOcNum);
    uint32_t n = static_cast<uint32_t>(entries.size());
    memcpy(&page[countOffset], &n, sizeof n);
    size_t at = entriesOffset;
    for (const auto &e : entries) {
        memcpy(&page[at], &e.first, sizeof e.first);
        memcpy(&page[at + 4], &e.second, sizeof e.second);
        at += entrySize;
    }
    return fsmIOPutPages(fd, root, 1, page.data()) != 0;
}

int setCurrent(fimDesc *d, uint16_t oc, uint32_t root) {
    d->current = true;
    d->cur0 = oc;
    d->cur1 = root;
    return fimSuccess;
}

}  // namespace

extern "C" {

// The catalog page is taken from the catalog container, which is open in
// the session while the file's catalog is created.
int fimCreateSMcatIndex(fsmFileDesc *fileDesc, uint16_t container, uint32_t *rootPage) {
    if (fileDesc == nullptr || rootPage == nullptr) return 0;
    xfsmOc *pOc = fsmContTableFind(fileDesc->dbId, container);
    if (pOc == nullptr) return 0;
    uint32_t page = fsmAlloc(pOc, 1, nullptr);
    if (page == 0 || !store(fileDesc, page, Entries{})) return 0;
    *rootPage = page;
    return fimSuccess;
}
int fimFindSMcatIndex(fsmFileDesc *fileDesc, uint16_t, uint32_t rootPage, fimDesc *d) {
    if (d == nullptr || fileDesc == nullptr) return 0;
    d->fileDesc = fileDesc;
    d->root = rootPage;
    d->bound = true;
    d->current = false;
    return 1;
}
const void *fimEntryField(const fimDesc *d, int field) {
    if (d == nullptr || !d->current) return nullptr;
    return field == 0 ? static_cast<const void *>(&d->cur0) : static_cast<const void *>(&d->cur1);
}
fsmOID fimGetObjOID(const void *, fimICB *) { return fsmOID{0, 0, 0, 0}; }
uint32_t fimGetObjType(const void *) { return 0; }
uint16_t fimGetUint16(const void *field) {
    uint16_t v;
    memcpy(&v, field, sizeof v);
    return v;
}
uint32_t fimGetUint32(const void *field) {
    uint32_t v;
    memcpy(&v, field, sizeof v);
    return v;
}
int fimNewIObj(fimDesc *d) {
    Entries e;
    if (d == nullptr || !d->bound || !load(d->fileDesc, d->root, &e)) return 0;
    e[d->key0] = d->key1;
    return store(d->fileDesc, d->root, e) ? 1 : 0;
}
int fimDelIObj(fimDesc *d) {
    Entries e;
    if (d == nullptr || !d->bound || !load(d->fileDesc, d->root, &e)) return 0;
    if (e.erase(d->key0) == 0) return 0;
    return store(d->fileDesc, d->root, e) ? 1 : 0;
}
int fimOpenSMcatIndex(fimDesc **descriptor) {
    // One descriptor per process is enough for the stand-in.
    static fimDesc desc;
    desc = fimDesc{};
    *descriptor = &desc;
    return 1;
}
int fimOpenOMcatIndex(fimDesc **descriptor) {
    static fimDesc desc;
    desc = fimDesc{};
    *descriptor = &desc;
    ++fvdouble::Fom().omCatIndexOpens;
    return 1;
}
int fimProcessDirtyPage(fsmBC *, int) { return 2000; }
int fimProcessList(fcmSession *) { return 1; }
int fimSetKeyData(fimDesc *d, int field, int, const void *value) {
    if (d == nullptr) return 0;
    if (field == 0) d->key0 = value ? fimGetUint16(value) : 0;
    if (field == 1) d->key1 = value ? fimGetUint32(value) : 0;
    return fimSuccess;
}
int fimSrchBTree(fimDesc *d, int) {
    Entries e;
    if (d == nullptr || !d->bound || !load(d->fileDesc, d->root, &e)) return 0;
    d->current = false;
    auto it = e.find(d->key0);
    if (it == e.end()) return fimPositionSet;
    return setCurrent(d, it->first, it->second);
}
int fimSrchNextObj(fimICB *icb, int) {
    if (icb == nullptr) return 0;
    icb->flags |= fimICBAtEnd;
    return fimEnd;
}
int fimStartICatItr(fimDesc *d) {
    Entries e;
    if (d == nullptr || !d->bound || !load(d->fileDesc, d->root, &e)) return 0;
    d->current = false;
    if (e.empty()) return fimPositionSet;
    return setCurrent(d, e.begin()->first, e.begin()->second);
}
int fimNextICatItr(fimDesc *d) {
    Entries e;
    if (d == nullptr || !d->bound || !load(d->fileDesc, d->root, &e)) return 0;
    d->current = false;
    auto it = e.upper_bound(d->key0);
    if (it == e.end()) return fimPositionSet;
    return setCurrent(d, it->first, it->second);
}
void fimStatus(void) {}
void fimUnpinDesc(fimDesc *) {}

}  // extern "C"

// ---- Transactions and recovery ----

namespace fvdouble {
IndexUndoState &IndexUndo() {
    static IndexUndoState state;
    return state;
}
void resetIndexUndo() { IndexUndo() = IndexUndoState{}; }
}  // namespace fvdouble

extern "C" {
int fimCloseIndexes(int) {
    fvdouble::IndexUndo().closeIndexes++;
    return 2000;
}
void fimEndTrans(void) { fvdouble::IndexUndo().endTrans++; }
void fimSetRecoveryOn(void) { fvdouble::IndexUndo().recoveryDepth++; }
void fimSetRecoveryOff(void) { fvdouble::IndexUndo().recoveryDepth--; }
int fimUndoIndexOp(const void *record, int reinsert) {
    const auto *r = static_cast<const fsmLogRecIdx *>(record);
    fvdouble::IndexUndo().undone.emplace_back(r->idx, reinsert);
    return fvdouble::IndexUndo().result;
}
}  // extern "C"
