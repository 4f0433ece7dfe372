// Queries on the session's open containers, the per-container words kept
// in the root record for the object and index managers, and the drop of
// cached data after a lock-server reconnect.
#include <cstring>

#include "platform/fos.h"
#include "storage/base/fsm_session.h"
#include "storage/containers/fsm_catalog.h"
#include "storage/containers/fsm_cont.h"
#include "storage/io/fsm_ctrl.h"
#include "storage/base/fsm_debug.h"
#include "storage/pages/fsm_fetch.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/containers/fsm_oc.h"
#include "storage/containers/fsm_ocset.h"
#include "storage/pages/fsm_page.h"
#include "transactions/fsm_lock.h"
#include "transactions/fsm_log.h"
#include "transactions/fsm_tran.h"
#include "storage/cache/fsm_cache.h"

namespace {

// Only the first location has a set value and the rest count up from it, so locUnpin is 148007. A
// name put in the middle renumbers those after it, so new ones belong at the end.
enum {
    locNotOpen = 148001,
    locNoTran,
    locDeleted,
    locNotInDb,
    locScratch,
    locLostLockServer,
    locUnpin,
};

// The open record of (database, container), or null (a cached record
// counts as not open).
xfsmOc *openRecord(uint32_t database, uint32_t container) {
    xfsmOc *pOc = fsmFindOcHash(database, container);
    return pOc != nullptr && pOc->lockMode != 0 ? pOc : nullptr;
}

// Does nothing without a session, so callers may use it before they know that one exists.
void setLastStatus(int value) {
    fsmSessionData *ws = fsmGetWS();
    if (ws != nullptr) ws->lastStatus = value;
}

// The open record, or null after 4532 (with the last-status word 4020
// when asked).
xfsmOc *openOrSignal(uint32_t database, uint32_t container, bool status) {
    xfsmOc *pOc = openRecord(database, container);
    if (pOc == nullptr) {
        fsmErr(locNotOpen, fsmMsgOcNotOpen, int(container), int(database));
        if (status) setLastStatus(fsmRetry);
    }
    return pOc;
}

}  // namespace

extern "C" {

// The result 0 stands both for a container that is not open and for a record whose mode is neither
// read nor update. Nothing is signalled.
int fsmOcOpenMode(uint32_t database, uint32_t container) {
    xfsmOc *pOc = openRecord(database, container);
    if (pOc == nullptr) return 0;
    return pOc->openMode == fsmOcRead || pOc->openMode == fsmOcUpdate ? pOc->openMode : 0;
}

// Stricter than fsmAnyOcOpenInFile: besides a lock mode, the record must be open for read or
// update. It walks the hash chains itself and stops at the first match.
int fsmFileHasOpenOcs(const fsmFileDesc *fileDesc) {
    fsmSessionData *ws = fsmGetWS();
    if (ws == nullptr || ws->ocHash == nullptr) return 0;
    for (int i = 0; i < ws->ocHash->count; i++)
        for (const xfsmOc *p = ws->ocHash->chains[i]; p != nullptr; p = p->next)
            // A record the cache kept from an earlier transaction (lock
            // mode 0) is not open in this one.
            if (p->fileDesc == fileDesc && p->lockMode != 0 &&
                (p->openMode == fsmOcRead || p->openMode == fsmOcUpdate))
                return 1;
    return 0;
}

// A record without a root page counts as having no version and gives 0. vNum may be null when the
// caller only wants to know whether there is one.
int fsmOcVersionNo(uint32_t database, uint32_t container, uint32_t *vNum) {
    xfsmOc *pOc = openRecord(database, container);
    if (pOc == nullptr || pOc->ocDisk.rootPage == 0) return 0;
    if (vNum != nullptr) *vNum = pOc->ocDisk.vNum;
    return 1;
}

// Each output may be null. On failure none of them is written.
fsmResult fsmGetOcPages(uint32_t database, uint32_t container, uint32_t *size, uint32_t *incr,
                        uint32_t *hashDivisor, uint32_t *mapSize) {
    xfsmOc *pOc = openOrSignal(database, container, false);
    if (pOc == nullptr) return fsmFailure;
    if (size) *size = pOc->ocDisk.size;
    if (incr) *incr = pOc->ocDisk.incr;
    if (hashDivisor) *hashDivisor = pOc->ocDisk.hashDivisor;
    // The size comes from the map in memory, so 0 means that no map is loaded, not that the
    // container is empty.
    if (mapSize) *mapSize = pOc->pvmap != nullptr ? pOc->pvmap->mapSize : 0;
    return fsmOK;
}

// The timestamp is handled as two 32-bit words. On failure only the first is written, with
// fsmOcNoTimestamp, so a caller must not use the second without testing the first or the result.
fsmResult fsmGetOcTimestamp(uint32_t database, uint32_t container, fsmOcTimestamp *timestamp) {
    uint32_t *out = reinterpret_cast<uint32_t *>(timestamp);
    xfsmOc *pOc = openOrSignal(database, container, false);
    if (pOc == nullptr) {
        if (out) out[0] = fsmOcNoTimestamp;
        return fsmFailure;
    }
    if (out) {
        out[0] = pOc->timestamp[0];
        out[1] = pOc->timestamp[1];
    }
    return fsmOK;
}

// Hands out the record's own file descriptor pointer, not a copy.
fsmResult fsmGetOcFileAndOcNum(uint32_t database, uint32_t container, fsmFileDesc **fileDesc,
                               uint32_t *physical) {
    xfsmOc *pOc = openOrSignal(database, container, false);
    if (pOc == nullptr) return fsmFailure;
    if (fileDesc) *fileDesc = pOc->fileDesc;
    if (physical) *physical = pOc->physOcNum;
    return fsmOK;
}

// Compares the version in the open record with the one in the root page as read now: opened at
// vNum 7, a stored 9 gives true and a stored 7 gives false. It applies only to a container open
// for read in a transaction with mrow set. False is also the answer when a read or check fails, so
// it does not prove that the container is unchanged.
bool fsmOcIsUpdated(uint32_t database, uint32_t container) {
    fsmSessionData *ws = fsmGetWS();
    if (ws == nullptr || ws->curTran == nullptr || !ws->curTran->mrow) return false;
    xfsmOc *pOc = openRecord(database, container);
    if (pOc == nullptr || pOc->openMode != fsmOcRead || pOc->ocDisk.rootPage == 0) return false;
    uint8_t *page = fsmOcScratch(ws, fsmScratchOcRead, locScratch);
    if (page == nullptr) return false;
    if (fsmReadRPage(pOc->fileDesc, page, pOc->ocDisk.rootPage) != fsmOK) return false;
    ocDisk stored;
    if (fsmGetOcDisk(page, ws->pageSize, &stored) != fsmOK) return false;
    return stored.vNum > pOc->ocDisk.vNum;
}

// Tries the cheapest source first: the open record, then the deleted list, then the catalog entry
// and the root page it names. The last way works for a container that is not open.
fsmResult fsmGetOcTS(uint32_t database, uint32_t container, uint32_t *updateTS) {
    fsmSessionData *ws = fsmGetWS();
    if (!FSM_CHECK(ws != nullptr)) return fsmFailure;
    fsmFileDesc *fd = fsmGetFileDescByDBwithSignal(database);
    if (fd == nullptr) return fsmFailure;
    if (fsmDebugOn(fsmDebugOptTraceContainer))
        fsmDebugTraceEvent("fsmGetOcTS", "get timestamp for container %d in db %d", int(container),
                           int(database));
    if (ws->curTran == nullptr) return fsmErr(locNoTran, fsmMsgNoTransaction);
    if (xfsmOc *pOc = openRecord(database, container)) {
        *updateTS = pOc->ocDisk.updateTS;
        return fsmOK;
    }
    // Asked before the catalog, so a container on the deleted list gets its own message and last
    // status instead of whatever the catalog still holds.
    if (fsmInDeletedOClistP(database, container)) {
        ws->lastStatus = fsmOcDeleted;
        return fsmErr(locDeleted, fsmMsgOcDeleted, int(container));
    }
    fsmBC *fp = fsmGetFilePg(fd, fsmFilePgRead, 1);
    if (fp == nullptr) return fsmFailure;
    uint32_t root = 0;
    const bool found = fsmLookupCatEntry(fp, container, &root) == fsmOK;
    // The root page number is already copied out, so the page and the file lock are given back
    // before the result is tested. That way the not-found return leaves neither held.
    fsmUnpinBuf(fp, locUnpin);
    fsmUlockFile(fd);
    if (!found || root == 0)
        return fsmErr(locNotInDb, fsmMsgOcNotInDb, int(container), int(database));
    fsmBC *rb = fsmGetPage(fd, root, container, fsmFetchRead, nullptr, ws);
    if (rb == nullptr) return fsmFailure;
    ocDisk stored;
    fsmResult rc = fsmGetOcDisk(rb->pgp, ws->pageSize, &stored);
    if (rc == fsmOK) *updateTS = stored.updateTS;
    // The unpin runs whether or not the record could be read, and its failure fails the call even
    // though *updateTS may already be set.
    if (fsmUnpinUnowned(rb, locUnpin) != fsmOK) rc = fsmFailure;
    return rc;
}

bool fsmAnyOcOpenInFile(const fsmFileDesc *fileDesc) {
    for (xfsmOc *p = fsmGetNextOpenOc(nullptr); p != nullptr; p = fsmGetNextOpenOc(p))
        if (p->fileDesc == fileDesc) return true;
    return false;
}

// Adds one key per open container numbered 1, the logical database id, with a null value. With
// that container open in databases 5 and 9, the keys are 5 and 9.
void fsmGetOpenCatalogs(fst_table *table) {
    for (xfsmOc *p = fsmGetNextOpenOc(nullptr); p != nullptr; p = fsmGetNextOpenOc(p))
        if (p->ocDisk.ocNum == 1)
            fst_insert(table, static_cast<fst_key>(p->ocDisk.logicalDbId), nullptr);
}

// Starts at null and then takes the record returned last, skipping cached ones. No state is kept
// between calls: the position comes from previous->next and its container number, so previous must
// still be in the hash when the next call is made.
xfsmOc *fsmGetNextOpenOc(xfsmOc *previous) {
    fsmSessionData *ws = fsmGetWS();
    if (ws == nullptr || ws->ocHash == nullptr) return nullptr;
    int chain = 0;
    if (previous != nullptr) {
        for (xfsmOc *p = previous->next; p != nullptr; p = p->next)
            if (p->lockMode != 0) return p;
        // Goes on with the chain after the one that holds previous. This relies on records being
        // placed by ocNum modulo count: with 64 chains, container 130 sits in chain 2 and the
        // search resumes at chain 3.
        chain = previous->ocDisk.ocNum % ws->ocHash->count + 1;
    }
    for (; chain < ws->ocHash->count; chain++)
        for (xfsmOc *p = ws->ocHash->chains[chain]; p != nullptr; p = p->next)
            if (p->lockMode != 0) return p;
    return nullptr;
}

void fsmHashFactor(int percent) {
    fsmSessionData *ws = fsmGetWS();
    if (ws != nullptr) ws->ocHashPercent = uint16_t(percent < 0 ? 0 : percent);
}

// Works in order: refuse, drop log files, free cached container records, invalidate files. The
// refusal comes first, so a transaction that uses the lost lock server fails with the cache
// untouched. A later failure leaves the earlier steps done. A null lockHost skips the refusal.
fsmResult fsmInvalidateCachedData(const char *lockHost) {
    fsmSessionData *ws = fsmGetWS();
    if (ws == nullptr || !ws->initialized) return fsmOK;
    if (ws->curTran != nullptr && lockHost != nullptr) {
        fst_generator *gen = nullptr;
        fsmInitControlItr(&gen);
        for (fsmControlDesc *c; (c = fsmNextControl(&gen)) != nullptr;) {
            if (c->lockServer.lockHost != nullptr &&
                strcmp(c->lockServer.lockHost, lockHost) == 0) {
                // The loop is left before the iterator has run out, so it must be ended here.
                fsmEndControlItr(&gen);
                return fsmErr(locLostLockServer, fsmMsgLockServerLost);
            }
        }
    }
    fsmDeleteCachedLogFiles();
    if (ws->ocHash != nullptr) {
        for (int i = 0; i < ws->ocHash->count; i++) {
            for (xfsmOc *p = ws->ocHash->chains[i]; p != nullptr;) {
                // Read before the record can be freed, since p may not be used after that.
                xfsmOc *next = p->next;
                // Open records stay. The cached ones go before the file pass below, so none is
                // left pointing to a file descriptor that the pass invalidates.
                if (p->lockMode == 0) fsmFreeOcHash(p);
                p = next;
            }
        }
    }
    fsmFileDescItr *itr = nullptr;
    if (fsmInitFileDescItr(&itr) != fsmOK) return fsmFailure;
    for (fsmFileDesc *fd; (fd = fsmNextFileDesc(&itr)) != nullptr;) {
        // Open containers still use their file descriptor, so such a file is left alone.
        if (fsmAnyOcOpenInFile(fd)) continue;
        bool controllers = false;
        for (fsmFileReplDesc *r = fd->replicas; r != nullptr; r = r->next)
            if (r->controller != nullptr) controllers = true;
        // A file with no controller on any of its images is passed over.
        if (!controllers) continue;
        if (fsmInvalidateFileDesc(fd) != fsmOK) {
            fsmEndFileDescItr(&itr);
            return fsmFailure;
        }
    }
    return fsmOK;
}

/* ---- Per-container information ---------------------------------------------------- */

fsmResult fsmSetOcInfo(uint32_t database, uint32_t container, uint32_t word) {
    // Cleared first, so that a retry status found afterwards comes from this call.
    setLastStatus(0);
    xfsmOc *pOc = openOrSignal(database, container, true);
    if (pOc == nullptr) return fsmFailure;
    // The word only grows: with 40 stored, 25 leaves 40 and 60 replaces it. Both cases return
    // success, so the caller is not told which one happened.
    if (word > pOc->ocDisk.ocInfo) pOc->ocDisk.ocInfo = word;
    return fsmOK;
}

// Unlike the setter, it signals no message for a container that is not open. The caller sees only
// the failure and the retry status, and *word is not written.
fsmResult fsmGetOcInfo(uint32_t database, uint32_t container, uint32_t *word) {
    setLastStatus(0);
    xfsmOc *pOc = openRecord(database, container);
    if (pOc == nullptr) {
        setLastStatus(fsmRetry);
        return fsmFailure;
    }
    *word = pOc->ocDisk.ocInfo;
    return fsmOK;
}

fsmResult fsmSetOcOID(uint32_t database, uint32_t container, const fsmOID *oid) {
    setLastStatus(0);
    xfsmOc *pOc = openOrSignal(database, container, true);
    if (pOc == nullptr) return fsmFailure;
    // The identifier is copied as raw bytes here and in fsmGetOcOID, with the length taken from
    // fsmOID. If the two sizes differed, a copy would run past one of them or leave part unset, so
    // the build stops.
    static_assert(sizeof pOc->ocDisk.ocOID == sizeof *oid, "ocOID holds an identifier");
    memcpy(pOc->ocDisk.ocOID, oid, sizeof *oid);
    return fsmOK;
}

fsmResult fsmGetOcOID(uint32_t database, uint32_t container, fsmOID *oid) {
    setLastStatus(0);
    xfsmOc *pOc = openRecord(database, container);
    if (pOc == nullptr) {
        setLastStatus(fsmRetry);
        return fsmFailure;
    }
    memcpy(oid, pOc->ocDisk.ocOID, sizeof *oid);
    return fsmOK;
}

fsmResult fsmSetOCIndexSchemaVersion(uint32_t database, uint32_t container, uint32_t version) {
    xfsmOc *pOc = openRecord(database, container);
    if (pOc == nullptr) return fsmFailure;
    pOc->ocDisk.indexSchemaVersion = version;
    return fsmOK;
}

// 0 is returned both for a container that is not open and for a stored version of 0.
uint32_t fsmOCIndexSchemaVersion(uint32_t database, uint32_t container) {
    xfsmOc *pOc = openRecord(database, container);
    return pOc != nullptr ? pOc->ocDisk.indexSchemaVersion : 0;
}

fsmResult fsmSetOCObjectSchemaVersion(uint32_t database, uint32_t container, uint32_t version) {
    xfsmOc *pOc = openRecord(database, container);
    if (pOc == nullptr) return fsmFailure;
    // Tested before the open mode, so setting the version already there succeeds even for a
    // container open for read.
    if (pOc->ocDisk.objectSchemaVersion == version) return fsmOK;
    // The version lives in the root record, which is written back only for a
    // container open for update whose map changed: a change that could not
    // be written is refused rather than lost at close.
    if (pOc->openMode != fsmOcUpdate || pOc->pvmap == nullptr) return fsmFailure;
    pOc->ocDisk.objectSchemaVersion = version;
    // Marks the map as changed, which is what gets the root record with the new version written
    // back.
    pOc->pvmap->flag = 1;
    return fsmOK;
}

uint32_t fsmOCObjectSchemaVersion(uint32_t database, uint32_t container) {
    xfsmOc *pOc = openRecord(database, container);
    return pOc != nullptr ? pOc->ocDisk.objectSchemaVersion : 0;
}

// Zeroes the version and timestamp of the map in memory and marks it changed. The vNum and
// updateTS of the root record are not touched. A missing map fails without a message, while a
// container that is not open signals one.
fsmResult fsmResetOcVer(uint32_t database, uint32_t container) {
    xfsmOc *pOc = openOrSignal(database, container, false);
    if (pOc == nullptr || pOc->pvmap == nullptr) return fsmFailure;
    pOc->pvmap->vNum = 0;
    pOc->pvmap->updateTS = 0;
    pOc->pvmap->flag = 1;
    return fsmOK;
}

}  // extern "C"
