// Stand-ins for the object-manager modules the catalog calls and that are
// built later (objects/fom_later.h): no container is moved, so there are no
// location records; there are no indexes of federation scope; index
// revalidation succeeds; the end-of-index locks at every partition are
// recorded (fvdouble::Fom().indexLocks).
#include "doubles.h"
#include "objects/fom_later.h"

using fvdouble::Fom;

extern "C" {

fomResult fomCreateMovedOCEntry(uint16_t, uint16_t, uint16_t, uint32_t *) { return 0; }
fomResult fomUndoCreateOCLoc(uint16_t, uint16_t, uint16_t) { return 0; }
fomResult fomUndoDeleteOCLoc(uint16_t, uint16_t, uint16_t, uint32_t, const char *) { return 0; }
fomResult fomDeleteMovedOCEntry(uint16_t, uint16_t, uint16_t, uint32_t *) { return 0; }
fomResult fomDeleteGlobalMovedOCEntry(uint16_t, uint16_t, uint32_t *) { return 0; }
fomResult fomGetPhysOcNum(uint16_t, uint16_t, uint16_t, uint32_t *) { return 2001; }
fomResult fomDeleteOtherRepls(uint16_t, uint16_t) { return 2000; }
// No container is copied into a partition; the copies asked for are
// recorded (fvdouble::Fom().replicated).
fomResult fomReplOC(uint16_t db, uint16_t container, uint16_t partition) {
    Fom().replicated.push_back({db, container, partition});
    return 2000;
}
fomResult fomMoveOC(uint16_t, uint16_t, uint16_t) { return 2000; }
fomResult fomReturnOC(uint16_t, uint16_t) { return 2000; }
fomResult fomAddLFDRefToDB(uint16_t, uint16_t) { return 2000; }
fomResult fomDeleteLFDRefFromDB(uint16_t, uint16_t) { return 2000; }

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
