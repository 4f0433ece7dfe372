// Availability, reads without a quorum and forced views (fom_dbavail.h),
// and the partition information the storage manager asks for
// (fomGetControllerInfo, fom.h).
#include "objects/fom_dbavail.h"

#include <stdio.h>
#include <string.h>

#include "fileaccess/fnm_host.h"
#include "objects/fom.h"
#include "objects/fom_boot.h"
#include "objects/fom_db.h"
#include "objects/fom_lfd.h"
#include "objects/fom_session.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/containers/fsm_replica.h"
#include "storage/containers/fsm_vp.h"
#include "storage/io/fsm_image.h"

namespace {

// The journal name buffer of fomGetControllerInfo: the host, then the
// path.
enum { kJournalHostSize = 257, kJournalPathSize = 1024 };

void copyOut(char *to, size_t size, const char *from) { snprintf(to, size, "%s", from); }

}  // namespace

extern "C" {

/* ---- Availability ------------------------------------------------------------------------ */

fomResult fomIsDBAvailable(uint16_t db, int *available) {
    if (available == nullptr) return fomFailure;
    return fsmIsDBAvailable(db, available, 0) == fsmOK ? fomSuccess : fomFailure;
}

fomResult fomIsDBRepAvailable(uint16_t db, uint16_t partition, int *available) {
    if (available == nullptr) return fomFailure;
    // The storage manager knows an image by its partition's controller.
    return fsmIsDBRepAvailable(db, fomSystemDBOf(partition), available, 0) == fsmOK ? fomSuccess
                                                                                    : fomFailure;
}

/* ---- Reading without a quorum -------------------------------------------------------------- */

fomResult fomEnableNonQuorumRead(uint16_t db) {
    fsmEnableNonQuorumRead(db);
    return fsmIsNonQuorumReadEnabled(db) ? fomSuccess : fomFailure;
}

fomResult fomDisableNonQuorumRead(uint16_t db) {
    return fsmDisableNonQuorumRead(db) == fsmOK ? fomSuccess : fomFailure;
}

int fomIsNonQuorumReadEnabled(uint16_t db) { return fsmIsNonQuorumReadEnabled(db) ? 1 : 0; }

int fomReadingNonQuorum(uint16_t db) {
    const fsmFileDesc *fd = fsmGetFileDescByDB(db);
    return fd != nullptr && fd->nonQuorumRead != 0 ? 1 : 0;
}

/* ---- Forcing a new view ------------------------------------------------------------------ */

fomResult fomNegotiateDBView(uint16_t db, uint8_t mode) {
    if (fomOpenDB(db, mode) != fomSuccess) return fomFailure;
    fsmFileDesc *fd = nullptr;
    if (fomGetFileDesc(db, &fd) != fomSuccess) return fomFailure;
    // One image and no tie-breaker: there is no view to agree on.
    if (fd->numReplicas <= 1 && fd->tieBreaker == nullptr) return fomSuccess;
    // A read without a quorum goes on under the view it has.
    if (fd->nonQuorumRead && fd->isOpen) return fomEnd;
    fsmFileReplDesc *closest = fd->closest;
    fd->closest = nullptr;
    if (fsmForceNewView(fd, 1) != fsmOK) return fomFailure;
    // The negotiation chose no image to read from: the old one stays,
    // unless the view dropped it.
    if (fd->closest == nullptr && closest != nullptr &&
        fsmGetFileReplDescByLFD(fd, fsmImageLfdId(closest)) == closest)
        fd->closest = closest;
    return fomSuccess;
}

/* ---- Partition information for the storage manager ------------------------------------------ */

int fomGetControllerInfo(uint32_t lfdId, char *lockHost, char *journalDirectory) {
    if (lockHost != nullptr) lockHost[0] = '\0';
    if (journalDirectory != nullptr) memset(journalDirectory, 0, kJournalHostSize + kJournalPathSize);
    fomSessionData *ws = fomGetWS();
    // A session that works below the object manager (a recovery program,
    // the storage tools) has no catalog to ask: the names stay empty.
    if (ws == nullptr || ws->fdShortName[0] == '\0') return fomSuccess;
    const uint16_t partition = fomPartitionOfController(lfdId);
    fomFileId systemDBFile, journalDir;
    memset(&systemDBFile, 0, sizeof systemDBFile);
    memset(&journalDir, 0, sizeof journalDir);
    char host[fomHostSize] = "";
    if (fomGetLFDInfo(partition, &systemDBFile, &journalDir, host, nullptr, nullptr, nullptr,
                      nullptr) != fomSuccess)
        return fomFailure;
    // Without a journal directory of its own the journal lies beside the
    // partition's system database, as when the partition is opened.
    fomFileId beside, journal;
    memset(&beside, 0, sizeof beside);
    copyOut(beside.host, sizeof beside.host, systemDBFile.host);
    copyOut(beside.path, sizeof beside.path, fnmPathName(systemDBFile.path));
    if (fomAssnJnl(&journalDir, &beside, partition, &journal) != fomSuccess) return fomFailure;
    if (lockHost != nullptr) copyOut(lockHost, fomHostSize, host);
    if (journalDirectory != nullptr) {
        copyOut(journalDirectory, kJournalHostSize, journal.host);
        copyOut(journalDirectory + kJournalHostSize, kJournalPathSize, journal.path);
    }
    return fomSuccess;
}

}  // extern "C"
