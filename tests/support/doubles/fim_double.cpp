// Index-manager stand-in: the storage catalog index keeps its entries
// (container number to root page) in a map per database file.
#include <cstdint>
#include <cstring>
#include <map>

#include "doubles.h"
#include "index/fim.h"
#include "storage/fsm_filedesc.h"

struct fimDesc {
    uint16_t db = 0;
    uint16_t key0 = 0;
    uint32_t key1 = 0;
    bool bound = false;
    bool iterating = false;
    uint16_t position = 0;
};

struct fimICB {
    uint32_t flags = 0;
};

namespace fvdouble {
std::map<uint16_t, uint32_t> &CatalogOf(uint16_t dbId) {
    static std::map<uint16_t, std::map<uint16_t, uint32_t>> all;
    return all[dbId];
}
}  // namespace fvdouble

using fvdouble::CatalogOf;

extern "C" {

int fimCreateSMcatIndex(fsmFileDesc *, uint16_t, uint32_t *rootPage) {
    if (rootPage) *rootPage = 1;
    return 2000;
}
int fimFindSMcatIndex(fsmFileDesc *fileDesc, uint16_t, uint32_t, fimDesc *d) {
    if (d == nullptr || fileDesc == nullptr) return 0;
    d->db = fileDesc->dbId;
    d->bound = true;
    return 1;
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
    if (d == nullptr || !d->bound) return 0;
    CatalogOf(d->db)[d->key0] = d->key1;
    return 1;
}
int fimDelIObj(fimDesc *d) {
    if (d == nullptr || !d->bound) return 0;
    return CatalogOf(d->db).erase(d->key0) ? 1 : 0;
}
int fimOpenSMcatIndex(fimDesc **descriptor) {
    // One descriptor per process is enough for the stand-in.
    static fimDesc desc;
    *descriptor = &desc;
    return 1;
}
int fimProcessDirtyPage(fsmBC *, int) { return 2000; }
int fimProcessList(fcmSession *) { return 1; }
int fimSetKeyData(fimDesc *d, int field, int, const void *value) {
    if (d == nullptr) return 0;
    if (field == 0) d->key0 = value ? fimGetUint16(value) : 0;
    if (field == 1) d->key1 = value ? fimGetUint32(value) : 0;
    return 2000;
}
int fimSrchBTree(fimDesc *d, int) {
    if (d == nullptr || !d->bound) return 0;
    auto &c = CatalogOf(d->db);
    auto it = c.find(d->key0);
    if (it == c.end()) return 2002;
    d->key1 = it->second;
    return 2000;
}
int fimSrchNextObj(fimICB *icb, int) {
    if (icb == nullptr) return 0;
    icb->flags |= fimICBAtEnd;
    return 2001;
}
int fimStartICatItr(fimDesc *d) {
    if (d == nullptr || !d->bound) return 0;
    auto &c = CatalogOf(d->db);
    if (c.empty()) return 2002;
    d->key0 = c.begin()->first;
    d->key1 = c.begin()->second;
    return 2000;
}
int fimNextICatItr(fimDesc *d) {
    if (d == nullptr || !d->bound) return 0;
    auto &c = CatalogOf(d->db);
    auto it = c.upper_bound(d->key0);
    if (it == c.end()) return 2002;
    d->key0 = it->first;
    d->key1 = it->second;
    return 2000;
}
void fimStatus(void) {}
void fimUnpinDesc(fimDesc *) {}

}  // extern "C"
