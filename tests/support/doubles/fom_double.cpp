// Object-manager stand-in: the page callbacks answer as the test says.
#include <cstring>

#include "doubles.h"
#include "objects/fom.h"
#include "storage/fsm.h"

namespace fvdouble {
FomState &Fom() {
    static FomState state;
    return state;
}
void resetFom() { Fom() = FomState{}; }
}  // namespace fvdouble

using fvdouble::Fom;

extern "C" {

int fomAbortPage(fsmBC *pageBuffer) {
    Fom().abortedPages.push_back(pageBuffer);
    return Fom().abortPageResult;
}

// Does nothing while the storage fatal flag holds 4022, as the object
// manager does while it recovers dead transactions.
int fomAbortTranSystem(int reason) {
    Fom().abortTranReasons.push_back(reason);
    return fsmFatalFlag() == fsmFatal ? 0 : 2000;
}

size_t fomCalculateVarraySize(const fomVCB *) { return 0; }

const char *fomDebugVerifyObj(const void *, uint32_t length, int, int, uint32_t *typeNumber,
                              size_t *size, const char **typeName) {
    if (typeNumber) *typeNumber = 0;
    if (size) *size = length;
    if (typeName) *typeName = "object";
    return nullptr;
}

int fomDeleteSMObj(fsmHandle *) { return 2000; }
int fomGetControllerInfo(uint32_t, char *lockHost, char *journalDirectory) {
    if (lockHost) lockHost[0] = '\0';
    if (journalDirectory) journalDirectory[0] = '\0';
    return 2000;
}
int fomGetReplNames(uint32_t, uint32_t, char *host, char *path) {
    if (host) host[0] = '\0';
    if (path) path[0] = '\0';
    return 0;
}
int fomHoldPage(fsmBC *) { return 2000; }
int fomUnholdPage(fsmBC *, int) { return 2000; }

int fomIsPageAvailable(fsmBC *pageBuffer) {
    if (Fom().isPageAvailable) return Fom().isPageAvailable(pageBuffer);
    return pageBuffer->pinCount == 0 ? 1 : 0;
}

int fomLockOtherRepls(uint32_t, uint32_t, uint32_t, int, int) { return 2000; }
int fomOnNukeLFDList(uint16_t) { return 0; }
int fomOpenAllPartitions(void) { return 2000; }
int fomOpenReplController(uint32_t, int) { return 2000; }
int fomOpenDB(uint32_t, int) { return 2000; }
void process_cleanup(void) {}

int fomSavePage(fsmBC *pageBuffer, int how) {
    Fom().savedPages.push_back(pageBuffer);
    Fom().saveKinds.push_back(how);
    return Fom().savePageResult;
}

int fomTypeTest(const void *, int, uint32_t wanted, uint32_t typeNumber) {
    return wanted == 0 || wanted == typeNumber;
}
int fomUnlockAllRepls(uint32_t, uint32_t, uint32_t, uint32_t *timestamp) {
    if (timestamp) *timestamp = 0xFFFFFFFFu;
    return 2000;
}
int fomUpdateOtherReplicas(uint32_t, uint32_t, uint32_t) { return 2000; }

// Opening containers and objects: as the test says, else failure.
int fomOpenOC(uint32_t dbOc, void *, uint8_t mode) {
    Fom().openOCs.push_back({dbOc, mode});
    return Fom().openOC ? Fom().openOC(dbOc, mode) : 0;
}
int fomCloseCatOC(uint16_t db, uint8_t mode) {
    Fom().closedCatalogs.push_back({db, mode});
    return 2000;
}
int fomOCExists(uint16_t db, uint16_t oc) {
    return Fom().ocExists ? Fom().ocExists(db, oc) : 2000;
}
int fomOpenObj(fomHandle *handle, uint8_t mode, int, fomSessionData *) {
    return Fom().openObj ? Fom().openObj(handle, mode) : 0;
}
int fomCloseObj(fomHandle *handle, int, fomSessionData *) {
    return Fom().closeObj ? Fom().closeObj(handle) : 2000;
}

}  // extern "C"

// The object manager keeps its catalog index's root page in the
// object-manager word of the database's catalog container.
#include "storage/fsm_ocset.h"

extern "C" {

int fomGetIndexRootPage(uint16_t db, uint32_t *rootPage) {
    return fsmGetOcInfo(db, 1, rootPage) == fsmOK ? 2000 : 0;
}
int fomSetIndexRootPage(uint16_t db, uint32_t rootPage) {
    return fsmSetOcInfo(db, 1, rootPage) == fsmOK ? 2000 : 0;
}

}  // extern "C"
