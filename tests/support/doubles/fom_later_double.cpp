// Stand-ins for the object-manager modules the catalog calls and that are
// built later (objects/fom_later.h): no container is moved, so there are no
// location records; there are no indexes of federation scope; database images are
// the files a test registers (fvdouble::Fom().dbFiles), opened with the
// boot partition's controller; index revalidation succeeds; the end-of-index
// locks at every partition are recorded (fvdouble::Fom().indexLocks).
#include "doubles.h"
#include "objects/fom_later.h"
#include "objects/fom_session.h"
#include "storage/fsm_filedesc.h"
#include "storage/fsm_image.h"

using fvdouble::Fom;

extern "C" {

fsmFileDesc *fomGetFileDescFromDBRepls(uint16_t db, int mode) {
    auto it = Fom().dbFiles.find(db);
    if (it == Fom().dbFiles.end()) return nullptr;
    return fsmOpenFile(it->second.first.c_str(), it->second.second.c_str(), mode,
                       fomGetWS()->bootController, db);
}

fomResult fomLFDofDBRep(uint16_t, uint16_t *partition) {
    *partition = fomGetWS()->bootPartition;
    return 2000;
}

fomResult fomCreateMovedOCEntry(uint16_t, uint16_t, uint16_t, uint32_t *) { return 0; }
fomResult fomUndoCreateOCLoc(uint16_t, uint16_t, uint16_t) { return 0; }
fomResult fomUndoDeleteOCLoc(uint16_t, uint16_t, uint16_t, uint32_t, const char *) { return 0; }
fomResult fomDeleteMovedOCEntry(uint16_t, uint16_t, uint16_t, uint32_t *) { return 0; }
fomResult fomDeleteGlobalMovedOCEntry(uint16_t, uint16_t, uint32_t *) { return 0; }
fomResult fomGetPhysOcNum(uint16_t, uint16_t, uint16_t, uint32_t *) { return 2001; }
fomResult fomDeleteOtherRepls(uint16_t, uint16_t) { return 2000; }

fomResult fomLockAllReplsIndex(uint16_t db, uint16_t container, uint32_t, uint32_t resourceId,
                               int lockMode) {
    Fom().indexLocks.push_back({db, container, resourceId, lockMode});
    return 2000;
}
fomResult fomUnlockAllReplsIndex(uint16_t db, uint16_t container, uint32_t resourceId) {
    Fom().indexLocks.push_back({db, container, resourceId, 0});
    return 2000;
}

fomResult fomValidateAllIndexesOfDB(uint16_t) {
    Fom().validateDBCalls++;
    return 2000;
}
fomResult fomValidateAllIndexesOfOC(uint16_t, uint16_t) {
    Fom().validateOCCalls++;
    return 2000;
}
fomResult fomValidateAllIndexesOfFD(void) { return 2000; }
int fomCountIndexesOfFD(void) { return 0; }

}  // extern "C"
