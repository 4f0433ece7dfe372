/*
 * Making and freeing file, image and tie-breaker descriptors.
 */
#include "storage/containers/fsm_filedesc.h"

#include <string.h>

#include "objects/fom.h"
#include "platform/fos.h"
#include "platform/fst.h"
#include "storage/base/fsm_session.h"
#include "storage/base/fsm_debug.h"
#include "storage/io/fsm_fail.h"
#include "storage/containers/fsm_file.h"
#include "storage/containers/fsm_vp.h"
#include "storage/io/fsm_io.h"
#include "storage/containers/fsm_oc.h"
#include "transactions/flm.h"
#include "transactions/fsm_lock.h"
#include "transactions/fsm_log.h"
#include "transactions/fsm_recover.h"
#include "transactions/fsm_tran.h"
#include "storage/containers/fsm_catalog.h"
#include "storage/io/fsm_ctrl.h"
#include "storage/pages/fsm_fetch.h"
#include "storage/pages/fsm_shadow.h"
#include "storage/containers/fsm_ocset.h"
#include "storage/pages/fsm_large.h"
#include "storage/cache/fsm_cache.h"

extern "C" {

// Allocates zeroed memory, so the image list, closest, isOpen and verified all start empty. The
// descriptor is not yet in the file table: until fsmAddFileDesc enters it, it must be freed with
// fsmFreeFileDesc2 and inTable 0.
fsmFileDesc *fsmAllocFileDesc(uint32_t dbId) {
    fsmSessionData *ws = fsmGetWS();
    fsmFileDesc *fd = static_cast<fsmFileDesc *>(fosCalloc(1, sizeof(fsmFileDesc)));
    if (fd == nullptr) {
        fsmErr(122001, fsmMsgNoMemory, static_cast<int>(sizeof(fsmFileDesc)));
        return nullptr;
    }
    fd->dbId = static_cast<uint16_t>(dbId);
    // While fresh is set, fsmOpenFileDesc and fsmOpenFile skip fsmVerifyFile, because nothing has
    // been cached that could be stale. The first successful open clears it.
    fd->fresh = 1;
    fd->available = 1;
    // All ones means that no timestamp is known; fsmVerifyFile treats a descriptor holding it as
    // stale.
    fd->timestamp = 0xFFFFFFFFu;
    fvpInitArg(&fd->view);
    fd->view.id.fdId = ws != nullptr ? static_cast<uint32_t>(ws->fdId) : 0;
    fd->view.id.dbId = dbId;
    return fd;
}

// A missing session or table gives the same silent null as an unknown dbId. Callers that want an
// error use fsmGetFileDescByDBwithSignal.
fsmFileDesc *fsmFindFileDesc(uint32_t dbId) {
    fsmSessionData *ws = fsmGetWS();
    void *value = nullptr;
    if (ws == nullptr || ws->fileTable == nullptr) return nullptr;
    return fst_lookup(ws->fileTable, dbId, &value) ? static_cast<fsmFileDesc *>(value) : nullptr;
}

fsmFileDesc *fsmAddFileDesc(uint32_t dbId) {
    fsmSessionData *ws = fsmGetWS();
    if (!FSM_CHECK(ws != nullptr && ws->fileTable != nullptr)) return nullptr;
    fsmFileDesc *fd = fsmAllocFileDesc(dbId);
    if (fd == nullptr) return nullptr;
    // A negative result means the entry was not made, so the descriptor is freed with inTable 0
    // and no table entry is looked for.
    if (fst_insert(ws->fileTable, dbId, fd) < 0) {
        fsmErr(122002, fsmMsgNoMemory, static_cast<int>(sizeof(fst_entry)));
        fsmFreeFileDesc2(fd, 0);
        return nullptr;
    }
    return fd;
}

/* ownerGiven: the controller or partition check passed. The checks run in
 * order and stop at the first that fails; whatever kept the image from
 * being made is followed by the failed assertion of the image itself. */
static fsmFileReplDesc *fsmAddRepl(int ownerGiven, fsmFileDesc *fileDesc, const char *sysName,
                                   const char *fName, fsmControlDesc *controller, uint32_t lfdId,
                                   int weight, int location) {
    fsmFileReplDesc *fileReplDesc = nullptr;
    if (ownerGiven && FSM_CHECK(fileDesc) && FSM_CHECK(sysName) && FSM_CHECK(fName) &&
        FSM_CHECK(weight > 0))
        fileReplDesc = fsmNewImageDesc(sysName, fName, location);
    if (!FSM_CHECK(fileReplDesc)) return nullptr;
    fsmFileReplDesc *r = fileReplDesc;
    r->controller = controller;
    // The partition has one source at a time: with a controller attached the stored number is
    // zeroed, so it cannot disagree with the controller's own.
    r->lfdId = controller != nullptr ? 0 : lfdId;
    r->weight = weight;
    // New images go to the head: adding A and then B gives the list B, A. numReplicas must move
    // with the list, because fsmOpenFileReplDescs uses it to choose the single-image path.
    r->next = fileDesc->replicas;
    fileDesc->replicas = r;
    fileDesc->numReplicas++;
    return r;
}

fsmFileReplDesc *fsmAddFileReplDesc(fsmFileDesc *fileDesc, const char *sysName, const char *fName,
                                    fsmControlDesc *controller, int weight) {
    return fsmAddRepl(FSM_CHECK(controller), fileDesc, sysName, fName, controller, 0, weight,
                      122010);
}

fsmFileReplDesc *fsmAddFileReplDescWithLFD(fsmFileDesc *fileDesc, const char *sysName,
                                           const char *fName, uint32_t lfdId, int weight) {
    return fsmAddRepl(FSM_CHECK(lfdId), fileDesc, sysName, fName, nullptr, lfdId, weight, 122020);
}


fsmResult fsmRemoveFileReplDesc(fsmFileDesc *fileDesc, fsmFileReplDesc *imageDesc) {
    if (!FSM_CHECK(fileDesc) || !FSM_CHECK(imageDesc)) return fsmFailure;
    // Walks by the address of each link, so the head and a later image are unlinked by the same
    // assignment. An image that is not in this list is left alone and not freed.
    for (fsmFileReplDesc **link = &fileDesc->replicas; *link != nullptr; link = &(*link)->next) {
        if (*link != imageDesc) continue;
        *link = imageDesc->next;
        fileDesc->numReplicas--;
        // closest is a second pointer to the same image and would dangle after the free. Null
        // makes the open and timestamp code call fsmChooseClosest again.
        if (fileDesc->closest == imageDesc) fileDesc->closest = nullptr;
        fsmFreeImageDesc(imageDesc);
        return fsmOK;
    }
    return fsmErr(122030, fsmMsgImageNotFound, imageDesc->sysName, imageDesc->fName,
                  static_cast<int>(fileDesc->dbId));
}

// Accepts null. inTable must be 0 when the descriptor was never entered or when the caller is
// itself emptying the table; otherwise the entry is deleted here so the table does not keep a
// pointer to freed memory.
void fsmFreeFileDesc2(fsmFileDesc *fileDesc, int inTable) {
    if (fileDesc == nullptr) return;
    fsmIOForgetFile(fileDesc);
    fsmFreeImageDesc(fileDesc->tieBreaker);
    for (fsmFileReplDesc *r = fileDesc->replicas; r != nullptr;) {
        // The link lives inside the image being freed, so it is read first.
        fsmFileReplDesc *next = r->next;
        fsmFreeImageDesc(r);
        r = next;
    }
    fvpDtorArg(&fileDesc->view);
    if (inTable) {
        fsmSessionData *ws = fsmGetWS();
        // The key comes from the descriptor itself, which is why the table entry is removed before
        // the descriptor's memory is released.
        fst_key key = fileDesc->dbId;
        if (ws != nullptr && ws->fileTable != nullptr) fst_delete(ws->fileTable, &key, nullptr);
    }
    fosFree(fileDesc);
}

void fsmFreeFileDesc(fsmFileDesc *fileDesc) { fsmFreeFileDesc2(fileDesc, 1); }

// Callback for fsmFreeFileDescs. Returning FST_DELETE makes the walk drop the entry, so the free
// is told to leave the table alone instead of deleting from it in the middle of the walk.
static int fsmFreeEach(fst_key, void *value, void *) {
    fsmFreeFileDesc2(static_cast<fsmFileDesc *>(value), 0);
    return FST_DELETE;
}

// Empties the table but keeps the table itself, so descriptors can be added again without another
// fsmInitFileTbl.
void fsmFreeFileDescs(void) {
    fsmSessionData *ws = fsmGetWS();
    if (ws != nullptr && ws->fileTable != nullptr) fst_foreach(ws->fileTable, fsmFreeEach, nullptr);
}


/* ---- Partitions ------------------------------------------------------------------------ */

static const char *fsmControllerLockHost(const fsmControlDesc *c) {
    return c->lockServer.lockHost != nullptr ? c->lockServer.lockHost : "";
}

/* Detaches an image from its controller; keepLfd keeps its partition
 * number in lfdId, else lfdId is cleared too. */
static void fsmDetach(fsmFileReplDesc *r, bool keepLfd) {
    if (r == nullptr) return;
    // The number must be read before the controller is cleared, since an attached controller
    // supplies it. For example, an image with lfdId 0 on a controller of partition 3 ends with
    // lfdId 3 when keepLfd is set, and with 0 otherwise.
    uint32_t lfd = fsmImageLfdId(r);
    r->controller = nullptr;
    r->lfdId = keepLfd ? lfd : 0;
}

static void fsmDetachAll(fsmFileDesc *fd, bool keepLfd) {
    // The tie-breaker is not in the replicas list and may be null, which fsmDetach accepts.
    fsmDetach(fd->tieBreaker, keepLfd);
    for (fsmFileReplDesc *r = fd->replicas; r != nullptr; r = r->next) fsmDetach(r, keepLfd);
}

static void fsmSetLastStatus(int status) {
    fsmSessionData *ws = fsmGetWS();
    if (ws != nullptr) ws->lastStatus = status;
}

/* ---- File table ------------------------------------------------------------------------ */

struct fsmFileDescItr {
    fst_generator *gen;
};

// May be called repeatedly: an existing table is kept with its descriptors.
fsmResult fsmInitFileTbl(void) {
    fsmSessionData *ws = fsmGetWS();
    if (!FSM_CHECK(ws != nullptr)) return fsmFailure;
    if (ws->fileTable != nullptr) return fsmOK;
    ws->fileTable = fst_init_table(fst_numcmp, fst_numhash);
    if (ws->fileTable == nullptr) return fsmErr(122050, fsmMsgNoMemory, 0);
    return fsmOK;
}

// On success the caller owns the iterator, until it either runs to the end or is given to
// fsmEndFileDescItr. On failure *generator is left untouched and nothing stays allocated.
fsmResult fsmInitFileDescItr(fsmFileDescItr **generator) {
    fsmSessionData *ws = fsmGetWS();
    if (!FSM_CHECK(generator) || !FSM_CHECK(ws != nullptr && ws->fileTable != nullptr))
        return fsmFailure;
    fsmFileDescItr *itr = static_cast<fsmFileDescItr *>(fosCalloc(1, sizeof(fsmFileDescItr)));
    if (itr == nullptr) return fsmErr(122051, fsmMsgNoMemory, static_cast<int>(sizeof *itr));
    itr->gen = fst_init_gen(ws->fileTable);
    if (itr->gen == nullptr) {
        fosFree(itr);
        return fsmErr(122052, fsmMsgNoMemory, 0);
    }
    *generator = itr;
    return fsmOK;
}

// Sets the caller's pointer to null, so a second call, or a call after the iteration has already
// ended, does nothing.
void fsmEndFileDescItr(fsmFileDescItr **generator) {
    if (generator == nullptr || *generator == nullptr) return;
    fst_free_gen((*generator)->gen);
    fosFree(*generator);
    *generator = nullptr;
}

fsmFileDesc *fsmNextFileDesc(fsmFileDescItr **generator) {
    if (generator == nullptr || *generator == nullptr) return nullptr;
    fst_key key;
    void *value = nullptr;
    if (fst_gen((*generator)->gen, &key, &value)) return static_cast<fsmFileDesc *>(value);
    // At the end of the table the iterator frees itself. Loops that run until null need no
    // clean-up; a loop that leaves early must call fsmEndFileDescItr.
    fsmEndFileDescItr(generator);
    return nullptr;
}

fsmFileDesc *fsmGetFileDescByDB(uint32_t dbId) { return fsmFindFileDesc(dbId); }

fsmFileDesc *fsmGetFileDescByDBwithSignal(uint32_t dbId) {
    fsmFileDesc *fd = fsmFindFileDesc(dbId);
    if (fd == nullptr) fsmErr(122053, fsmMsgDbNotOpen, static_cast<int>(dbId));
    return fd;
}

// A descriptor made here has no images yet. The caller has to add at least one before opening it,
// as opening asserts that there is one.
fsmFileDesc *fsmFindOrCreateFileDesc(uint32_t dbId) {
    fsmFileDesc *fd = fsmFindFileDesc(dbId);
    return fd != nullptr ? fd : fsmAddFileDesc(dbId);
}

fsmFileReplDesc *fsmGetFileReplDesc(fsmFileDesc *fileDesc, const char *sysName, const char *fName) {
    if (!FSM_CHECK(fileDesc) || !FSM_CHECK(sysName) || !FSM_CHECK(fName)) return nullptr;
    for (fsmFileReplDesc *r = fileDesc->replicas; r != nullptr; r = r->next)
        if (strcmp(r->sysName, sysName) == 0 && strcmp(r->fName, fName) == 0) return r;
    return nullptr;
}

fsmFileReplDesc *fsmGetFileReplDescByLFD(fsmFileDesc *fileDesc, uint32_t lfdId) {
    if (!FSM_CHECK(fileDesc)) return nullptr;
    for (fsmFileReplDesc *r = fileDesc->replicas; r != nullptr; r = r->next)
        if (fsmImageLfdId(r) == lfdId) return r;
    return nullptr;
}

// Scans each descriptor and its images in turn, so the cost grows with the number of images in the
// session. Host and path are compared byte for byte: another spelling of the same path does not
// match. Null can also mean that the iterator could not be made.
fsmFileDesc *fsmFileDescLookup(const char *sysName, const char *fName) {
    if (!FSM_CHECK(sysName) || !FSM_CHECK(fName)) return nullptr;
    fsmFileDescItr *itr = nullptr;
    if (!fsmInitFileDescItr(&itr)) return nullptr;
    for (fsmFileDesc *fd; (fd = fsmNextFileDesc(&itr)) != nullptr;) {
        for (fsmFileReplDesc *r = fd->replicas; r != nullptr; r = r->next) {
            if (strcmp(r->sysName, sysName) == 0 && strcmp(r->fName, fName) == 0) {
                fsmEndFileDescItr(&itr);
                return fd;
            }
        }
    }
    return nullptr;
}

/* ---- Timestamps and verification ------------------------------------------------------- */

void fsmGetFileTimestamp(fsmFileDesc *fileDesc) {
    if (!FSM_CHECK(fileDesc)) return;
    // Each pass either gets a timestamp and returns, or hands the failure to
    // fsmProcessLockFailure. A nonzero answer from that allows another attempt, and a closest
    // image that was cleared meanwhile is chosen afresh at the top.
    for (int attempt = 0; attempt < fsmIOPasses; attempt++) {
        if (fileDesc->closest == nullptr) fsmChooseClosest(fileDesc);
        fsmFileReplDesc *fileReplDesc = fileDesc->closest;
        if (!FSM_CHECK(fileReplDesc)) return;
        uint32_t ts = 0xFFFFFFFFu;
        if (fsmGetDBTimestamp(fileReplDesc->controller, fileDesc->dbId, &ts) == fsmOK) {
            fileDesc->timestamp = ts;
            // Remembers which partition gave the timestamp, because fsmVerifyFile later asks that
            // same partition when it compares.
            fileDesc->tsLfdId = fsmImageLfdId(fileReplDesc);
            return;
        }
        if (!fsmProcessLockFailure(fileDesc, fileReplDesc, fsmFailLock, "DB timestamp failure",
                                   14)) {
            // Partition 0 together with the all-ones timestamp marks the value as unknown, so the
            // next verification finds the descriptor stale. The function returns nothing; the
            // failure is reported only through the signalled error.
            fileDesc->tsLfdId = 0;
            fileDesc->timestamp = 0xFFFFFFFFu;
            const char *host = fileReplDesc->controller != nullptr
                                   ? fsmControllerLockHost(fileReplDesc->controller)
                                   : "";
            fsmErr(122060, fsmMsgTimestampNet, static_cast<int>(fileDesc->dbId), host,
                   flmErrorMessage(14));
            return;
        }
    }
}

// The timestamp, verified and nonQuorumRead are reset before the images are closed. If the close
// fails, the descriptor therefore remains marked open but can no longer pass as verified.
fsmResult fsmInvalidateFileDesc(fsmFileDesc *fileDesc) {
    if (!FSM_CHECK(fileDesc)) return fsmFailure;
    fileDesc->tsLfdId = 0;
    fileDesc->timestamp = 0xFFFFFFFFu;
    fileDesc->verified = 0;
    fileDesc->nonQuorumRead = 0;
    if (fileDesc->isOpen) {
        if (fsmIOClose(fileDesc) != 0) return fsmFailure;
        fileDesc->isOpen = 0;
    }
    return fsmOK;
}

/* Checks a cached descriptor against the lock server's database
 * timestamp; a stale one is invalidated, so its data is read again. */
static fsmResult fsmVerifyFile(fsmFileDesc *fd) {
    fsmSessionData *ws = fsmGetWS();
    // A session that runs without locks has no lock-server timestamp to compare with, so the
    // cached descriptor is accepted as it stands.
    if (ws != nullptr && ws->noLock) {
        fd->verified = 1;
        return fsmOK;
    }
    uint32_t ts = 0xFFFFFFFFu;
    // The tests short-circuit in order: the lock server is asked only when a partition is
    // recorded, and ts is compared only after that call has filled it. With a cached timestamp of
    // 41, an answer of 41 verifies the file and an answer of 42 makes it stale.
    bool stale = (fd->nonQuorumRead && !fsmIsNonQuorumReadEnabled(fd->dbId)) || fd->tsLfdId == 0 ||
                 fsmGetDBTimestampById(fd->tsLfdId, fd->dbId, &ts) != fsmOK ||
                 fd->timestamp == 0xFFFFFFFFu || ts == 0xFFFFFFFFu || ts != fd->timestamp;
    // Success here means invalidated, not verified: the images are closed and verified stays 0.
    // fsmOpenFileDesc then goes on to a full open that reads page 0 and the timestamp again.
    if (stale) return fsmInvalidateFileDesc(fd);
    fd->verified = 1;
    fd->timestamp = ts;
    return fsmOK;
}

/* ---- Opening ------------------------------------------------------------------------------ */

/* A replicated file is used only under a view with a quorum. Its images
 * may be left without one that the descriptor no longer shows: by a read
 * without a quorum that a later transaction no longer allows (the other
 * images stay unavailable), or by a negotiation that found none (the file
 * unavailable). Such a file is not opened on what is left: a new view is
 * negotiated in the mode asked for, which refuses it without a quorum
 * (4646) or, for a read the session allows without one, reads one image. */
static fsmResult fsmRegainQuorum(fsmFileDesc *fileDesc, int mode) {
    if (!fsmFileIsReplicated(fileDesc) || fileDesc->nonQuorumRead) return fsmOK;
    if (fileDesc->available && fsmImagesHoldQuorum(fileDesc)) return fsmOK;
    // The new view is negotiated with the wanted mode already in accessMode. The old mode is put
    // back on failure, so a refused request for update does not leave update access granted.
    const int access = fileDesc->accessMode;
    fileDesc->accessMode = mode;
    if (fsmForceNewView(fileDesc, 1) == fsmFailure) {
        fileDesc->accessMode = access;
        return fsmFailure;
    }
    return fsmOK;
}

fsmResult fsmOpenFileReplDescs(fsmFileDesc *fileDesc, int mode) {
    if (!FSM_CHECK(fileDesc)) return fsmFailure;
    // One image without a tie-breaker needs no quorum or view, so it is opened directly and
    // without passes.
    if (fileDesc->numReplicas == 1 && fileDesc->tieBreaker == nullptr) {
        fsmFileReplDesc *fileReplDesc = fileDesc->replicas;
        if (!FSM_CHECK(fileReplDesc)) return fsmFailure;
        return fsmOpenFileReplDescSimple(fileReplDesc, mode);
    }
    // msgSent marks the images already dealt with in this operation. Marks left from an earlier
    // operation would make the update loop skip images that are not open.
    fsmClearReplMsgFlags(fileDesc);
    for (int pass = 0; pass < fsmIOPasses; pass++) {
        // A read needs only the closest image. If its open fails and fsmProcessFileFailure allows
        // going on, the next pass takes whatever image is closest by then.
        if (mode == fsmOpenRead) {
            if (fileDesc->closest == nullptr && !fsmChooseClosest(fileDesc)) return fsmFailure;
            fsmFileReplDesc *r = fileDesc->closest;
            if (r->open) return fsmOK;
            if (fsmOpenFileReplDescNoSignal(fileDesc, r, mode)) return fsmOK;
            if (!fsmProcessFileFailure(fileDesc, r, fsmFailOpen, "open failure"))
                return fsmErr(122070, fsmMsgFileOpen, r->sysName, r->fName, r->lastError.message());
            continue;
        }
        // An update needs the images of the whole view, not just one. If the second of three fails
        // in a pass and the failure is handled, the first and third keep their marks and the next
        // pass tries only the second, as long as the marks stand.
        for (fsmFileReplDesc *r = fileDesc->replicas; r != nullptr; r = r->next) {
            if (fsmReplMsgAlreadySentP(r)) continue;
            if (r->open || fsmOpenFileReplDescNoSignal(fileDesc, r, mode)) {
                r->msgSent = 1;
                continue;
            }
            if (!fsmProcessFileFailure(fileDesc, r, fsmFailOpen, "open failure"))
                return fsmErr(122071, fsmMsgFileOpen, r->sysName, r->fName, r->lastError.message());
        }
        // Success is judged after the whole list has been tried, so one handled failure does not
        // keep the remaining images from being opened in the same pass.
        if (fsmAllReplMsgSentP(fileDesc)) return fsmOK;
    }
    return fsmErr(122072, fsmMsgQuorumTimeout, static_cast<int>(fileDesc->dbId));
}

/* Reads page 0 under a read lock to check the record and take numPages. */
static fsmResult fsmReadFileRecordForOpen(fsmFileDesc *fileDesc) {
    fsmBC *pBc = fsmGetFilePg(fileDesc, 1, 1);
    if (pBc == nullptr) return fsmFailure;
    // The lock is needed only to fetch the page. The pin keeps the buffer in place while the
    // record is read, and is released below whether or not the check passes.
    fsmUlockFile(fileDesc);
    fileDisk *rec = fsmGetFileRecord(pBc->pgp, nullptr);
    fsmResult rc = fsmOK;
    // Attaching a file opens it under the id it is given before its
    // record is renumbered.
    if (!fsmGetWS()->attachMode && !FSM_CHECK(fileDesc->dbId == rec->dbId)) rc = 0;
    if (rc == fsmOK) fileDesc->numPages = static_cast<int32_t>(rec->numPages);
    fsmUnpinBuf(pBc, 122080);
    return rc;
}

// Opens in a fixed order: controllers, verification of a cached descriptor, quorum, images, page
// 0, timestamp. Each step relies on the state the earlier ones leave, and accessMode and openMode
// are set only after the images are open.
fsmResult fsmOpenFileDesc(fsmFileDesc *fileDesc, int mode) {
    if (!FSM_CHECK(fileDesc)) return fsmFailure;
    if (!fsmOpenControllers(fileDesc, mode)) return fsmFailure;
    // Verification comes before the isOpen test because a stale descriptor has its images closed
    // by it. The code below then sees isOpen 0 and does the full open instead of reusing old data.
    if (!fileDesc->verified && !fileDesc->fresh && !fsmVerifyFile(fileDesc)) return fsmFailure;
    if (mode == fsmOpenUpdate && fileDesc->nonQuorumRead)
        return fsmErr(122090, fsmMsgNonQuorumUpdate, static_cast<int>(fileDesc->dbId));
    if (!fsmRegainQuorum(fileDesc, mode)) return fsmFailure;
    bool reopen = false;
    if (fileDesc->isOpen) {
        // Images open for update also serve a read, so only accessMode changes and openMode keeps
        // telling how the images are really open. A request for update on images open for read
        // falls through to the close and reopen.
        if (fileDesc->openMode == fsmOpenUpdate || fileDesc->openMode == mode) {
            fileDesc->accessMode = mode;
            fileDesc->fresh = 0;
            return fsmOK;
        }
        if (fsmIOClose(fileDesc) != 0) return fsmFailure;
        fileDesc->isOpen = 0;
        reopen = true;
    }
    if (!fsmOpenFileReplDescs(fileDesc, mode)) return fsmFailure;
    fileDesc->fresh = 0;
    // Set before page 0 is read, so that the read finds the descriptor open and the failure path
    // below knows there are images to close.
    fileDesc->isOpen = 1;
    fileDesc->accessMode = mode;
    fileDesc->openMode = mode;
    // Only the mode changed on a descriptor already verified, so its page count and timestamp
    // still hold and need not be read again.
    if (reopen && fileDesc->verified) return fsmOK;
    if (!fsmReadFileRecordForOpen(fileDesc)) {
        // isOpen is cleared only when the close succeeded, so it goes on matching the real state
        // of the images.
        if (fsmIOClose(fileDesc) == 0) fileDesc->isOpen = 0;
        return fsmFailure;
    }
    fsmGetFileTimestamp(fileDesc);
    fileDesc->verified = 1;
    return fsmOK;
}

// Uses the access mode remembered in the descriptor, which makes it the way back after the images
// were closed but the transaction's access was kept.
fsmResult fsmReopenFileDesc(fsmFileDesc *fileDesc) {
    if (!FSM_CHECK(fileDesc)) return fsmFailure;
    if (fileDesc->isOpen) return fsmOK;
    return fsmOpenFileDesc(fileDesc, fileDesc->accessMode);
}

fsmResult fsmUpgradeFileDesc(fsmFileDesc *fileDesc) {
    if (!FSM_CHECK(fileDesc)) return fsmFailure;
    // Tests the access granted, not how the images are open. After fsmDowngradeFile the images may
    // still be open for update, and fsmOpenFileDesc then just raises accessMode without reopening
    // them.
    if (fileDesc->accessMode & fsmOpenUpdate) return fsmOK;
    return fsmOpenFileDesc(fileDesc, fsmOpenUpdate);
}

fsmResult fsmOpenFileDescWritable(fsmFileDesc *fileDesc) {
    if (!FSM_CHECK(fileDesc)) return fsmFailure;
    if (fileDesc->isOpen && fileDesc->openMode == fsmOpenUpdate) return fsmOK;
    if (fileDesc->nonQuorumRead)
        return fsmErr(122095, fsmMsgNonQuorumUpdate, static_cast<int>(fileDesc->dbId));
    // Saved before the reopen and written back afterwards, so the transaction's access is the same
    // whatever the reopen did to the field. fsmVerifyFileMode keeps refusing updates to a
    // transaction that only had read access.
    const int access = fileDesc->accessMode;
    if (fileDesc->isOpen) {
        if (fsmIOClose(fileDesc) != 0) return fsmFailure;
        fileDesc->isOpen = 0;
    }
    // The images come back in update mode; on failure the descriptor is
    // left closed and reopens in its access mode at the next use.
    if (!fsmOpenFileReplDescs(fileDesc, fsmOpenUpdate)) return fsmFailure;
    fileDesc->isOpen = 1;
    fileDesc->openMode = fsmOpenUpdate;
    fileDesc->accessMode = access;
    return fsmOK;
}

bool fsmVerifyFileMode(fsmFileDesc *fileDesc, int mode) {
    if (!FSM_CHECK(fileDesc)) return false;
    if (mode != fsmOpenUpdate) return true;
    return (fileDesc->accessMode & fsmOpenUpdate) != 0;
}

// Only the granted access drops; openMode and the open images stay as they are, which makes a
// later upgrade cheap.
fsmResult fsmDowngradeFile(fsmFileDesc *fileDesc) {
    if (!FSM_CHECK(fileDesc)) return fsmFailure;
    if (fileDesc->accessMode & fsmOpenUpdate) fileDesc->accessMode = fsmOpenRead;
    return fsmOK;
}

fsmFileDesc *fsmOpenFile(const char *sysName, const char *fName, int mode,
                         fsmControlDesc *controller, uint32_t dbId) {
    fsmSetLastStatus(0);
    if (!FSM_CHECK(sysName) || !FSM_CHECK(fName) || !FSM_CHECK(controller)) return nullptr;
    // The file is found by host and path. dbId matters only when there is no such descriptor and a
    // new one has to be made.
    fsmFileDesc *fd = fsmFileDescLookup(sysName, fName);
    bool made = false;
    if (fd != nullptr) {
        if (!fd->verified && !fd->fresh && !fsmVerifyFile(fd)) return nullptr;
        if (mode == fsmOpenUpdate && fd->nonQuorumRead) {
            fsmErr(122100, fsmMsgNonQuorumUpdate, static_cast<int>(fd->dbId));
            return nullptr;
        }
        // Relies on update (2) being greater than read (0): images open for update satisfy both
        // requests, images open for read only a read.
        if (fd->isOpen && fd->openMode >= mode) {
            if (fd->closest != nullptr) {
                // The closest image moves to the caller's controller. Its lfdId is zeroed because
                // the partition now comes from that controller.
                fd->closest->controller = controller;
                fd->closest->lfdId = 0;
            }
            fd->accessMode = mode;
            fd->fresh = 0;
            return fd;
        }
        // Images open in a lesser mode are closed here, so fsmOpenFileDesc finds the descriptor
        // closed and reads page 0 and the timestamp again.
        if (fd->isOpen) {
            if (fsmIOClose(fd) != 0) return nullptr;
            fd->isOpen = 0;
        }
    } else {
        fd = fsmAddFileDesc(dbId);
        if (fd == nullptr) return nullptr;
        made = true;
        if (fsmAddFileReplDesc(fd, sysName, fName, controller, 1) == nullptr) {
            fsmFreeFileDesc(fd);
            return nullptr;
        }
    }
    if (fd->closest == nullptr && !fsmChooseClosest(fd)) {
        // Only a descriptor made by this call is freed. One found in the table may be in use
        // elsewhere in the session and stays cached.
        if (made) fsmFreeFileDesc(fd);
        return nullptr;
    }
    fd->closest->controller = controller;
    fd->closest->lfdId = 0;
    if (!fsmOpenFileDesc(fd, mode)) {
        if (made) fsmFreeFileDesc(fd);
        // Written after the descriptor is freed, so nothing in the clean-up can replace the retry
        // status that the caller looks at.
        fsmSetLastStatus(fsmRetry);
        return nullptr;
    }
    return fd;
}

/* ---- Closing and cleaning ---------------------------------------------------------------- */

fsmResult fsmClearFileBuffers(fsmFileDesc *fileDesc, fsmBC *ring) {
    if (!FSM_CHECK(fileDesc)) return fsmFailure;
    if (ring == nullptr) return fsmOK;
    fsmResult rc = fsmOK;
    fsmBC *pBc = ring;
    do {
        // The successor is taken before the buffer is invalidated, so the walk does not depend on
        // the links of a buffer just given up.
        fsmBC *next = fsmCacheRingNext(pBc);
        if (pBc->file == fileDesc) {
            // The object manager is told while the buffer still holds the page. A failure is
            // remembered but does not stop the walk, so the file's remaining pages are dropped
            // too.
            if (!fomAbortPage(pBc)) rc = 0;
            fsmInvalidateBuffer(pBc);
        }
        pBc = next;
    } while (pBc != nullptr && pBc != ring);
    return rc;
}

// Drops the file's buffers, then its containers, and closes the images last. A failure in the
// first two is remembered and the close is still tried; a failed close returns with isOpen set.
// The descriptor itself stays in the file table.
fsmResult fsmCloseFileDesc(fsmFileDesc *fileDesc) {
    if (!FSM_CHECK(fileDesc)) return fsmFailure;
    fsmSessionData *ws = fsmGetWS();
    fsmResult rc = fsmOK;
    if (ws != nullptr) {
        if (!fsmClearFileBuffers(fileDesc, fsmCacheRingAnchor(ws, fsmBufPage))) rc = 0;
        if (!fsmClearFileBuffers(fileDesc, fsmCacheRingAnchor(ws, fsmBufLarge))) rc = 0;
    }
    if (!fsmRemoveFileOcs(fileDesc)) rc = 0;
    if (fileDesc->isOpen) {
        if (fsmIOClose(fileDesc) != 0) return fsmFailure;
        fileDesc->isOpen = 0;
    }
    return rc;
}

fsmResult fsmClearFileDescEntry(fsmFileDesc *fileDesc) {
    if (!FSM_CHECK(fileDesc)) return fsmFailure;
    if (fileDesc->isOpen) {
        if (fsmIOClose(fileDesc) != 0) return fsmFailure;
        fileDesc->isOpen = 0;
    }
    // The table is not touched, so for a descriptor that was entered the caller must remove the
    // entry, which would otherwise point to freed memory.
    fsmFreeFileDesc2(fileDesc, 0);
    return fsmOK;
}

fsmResult fsmCloseOcsForFile(fsmFileDesc *fileDesc) {
    fsmSetLastStatus(0);
    if (!FSM_CHECK(fileDesc)) return fsmFailure;
    if (fsmDebugOn(fsmDebugOptTraceDatabase))
        fsmDebugTraceEvent("fsmCloseOcsForFile", "close ocs for dbId %d", int(fileDesc->dbId));
    fsmSessionData *ws = fsmGetWS();
    if (!FSM_CHECK(ws != nullptr)) return fsmFailure;
    // Collected rather than returned at once, so one container open for update does not keep the
    // others of the file from being closed.
    bool retry = false;
    if (ws->ocHash != nullptr) {
        for (int chain = 0; chain < fsmOcHashChains; chain++) {
            for (xfsmOc *pOc = ws->ocHash->chains[chain]; pOc != nullptr;) {
                // Read first because fsmCloseOc may free the container and its link with it.
                xfsmOc *next = pOc->next;
                if (pOc->fileDesc == fileDesc) {
                    // A container open for update is left open and asks for a retry. One open for
                    // read is closed, unless the session caches buffers, in which case it stays
                    // open and does not count against success.
                    if (pOc->openMode == fsmOcUpdate) {
                        retry = true;
                    } else if (!ws->cacheBuffers) {
                        fsmResult rc = fsmCloseOc(pOc, fsmCloseFree, 1, nullptr, 0, ws);
                        if (rc == fsmRetry) retry = true;
                        else if (rc != fsmOK) return fsmFailure;
                    }
                }
                pOc = next;
            }
        }
    }
    if (retry) {
        // The result is 0 both here and after a failed close; the last-status word is what tells
        // the caller that trying again may help.
        fsmSetLastStatus(fsmRetry);
        return fsmFailure;
    }
    return fsmOK;
}

// With signal set, the first close that fails ends the walk with an error. Without it, close
// failures are ignored and the descriptor is marked closed all the same, so the clean-up reaches
// the remaining files.
static fsmResult fsmCleanAll(int freeThem, bool signal) {
    fsmFileDescItr *itr = nullptr;
    if (!fsmInitFileDescItr(&itr)) return fsmFailure;
    for (fsmFileDesc *fd; (fd = fsmNextFileDesc(&itr)) != nullptr;) {
        fsmFileReplDesc *fileReplDesc = fd->replicas;
        if (!FSM_CHECK(fileReplDesc)) {
            fsmEndFileDescItr(&itr);
            return fsmFailure;
        }
        if (fd->isOpen) {
            if (fsmIOClose(fd) != 0) {
                if (signal) {
                    fsmEndFileDescItr(&itr);
                    return fsmErr(122110, fsmMsgDbClose, static_cast<int>(fd->dbId));
                }
            }
            fd->isOpen = 0;
        }
        // Partition numbers are kept, so a descriptor that stays cached still knows where its
        // images belong once its controllers are gone.
        fsmDetachAll(fd, true);
        fd->verified = 0;
    }
    // Done after the loop, which has freed its iterator by then, so entries are not deleted while
    // the table is being walked.
    if (freeThem) fsmFreeFileDescs();
    return fsmOK;
}

fsmResult fsmCleanFileDescs(int freeThem) { return fsmCleanAll(freeThem, true); }

fsmResult fsmCleanFileDescsNoSignal(void) { return fsmCleanAll(1, false); }

// Ends the descriptors' validity for the transaction without closing files. Open files keep their
// partition numbers; closed ones lose them along with their controllers. With verified at 0, the
// next open of a descriptor that is not fresh goes through fsmVerifyFile.
void fsmUnVerifyFileDescs(void) {
    fsmFileDescItr *itr = nullptr;
    if (!fsmInitFileDescItr(&itr)) return;
    for (fsmFileDesc *fd; (fd = fsmNextFileDesc(&itr)) != nullptr;) {
        fd->verified = 0;
        if (fd->isOpen) {
            fsmDetachAll(fd, true);
            continue;
        }
        fsmFileReplDesc *fileReplDesc = fd->replicas;
        if (!FSM_CHECK(fileReplDesc)) continue;
        fsmDetachAll(fd, false);
    }
}

/* Writes the dirty buffers of a ring, each pinned while it is written. */
static fsmResult fsmWriteRing(fsmBC *ring, bool large) {
    if (ring == nullptr) return fsmOK;
    fsmBC *pBc = ring;
    do {
        fsmBC *next = fsmCacheRingNext(pBc);
        if (pBc->file != nullptr && pBc->updated) {
            fsmPinGuard held = fsmPinGuard::take(pBc, 122081);
            fsmResult rc = large ? fsmWriteLg(pBc, 0, 1) : fsmWritePage(pBc, 0, 1);
            // unpin is called first in the condition, so the pin is given back even when the write
            // failed. The first failure ends the walk and leaves later buffers unwritten.
            if (held.unpin() != fsmOK || !rc) return fsmFailure;
        }
        pBc = next;
    } while (pBc != nullptr && pBc != ring);
    return fsmOK;
}

fsmResult fsmSyncFiles(int writeDirty) {
    fsmSessionData *ws = fsmGetWS();
    if (!FSM_CHECK(ws != nullptr)) return fsmFailure;
    // Dirty buffers have to be written before the sync, since syncing covers only what has already
    // been written to the files.
    if (writeDirty) {
        if (!fsmWriteRing(fsmCacheRingAnchor(ws, fsmBufLarge), true)) return fsmFailure;
        if (!fsmWriteRing(fsmCacheRingAnchor(ws, fsmBufPage), false)) return fsmFailure;
    }
    fsmFileDescItr *itr = nullptr;
    if (!fsmInitFileDescItr(&itr)) return fsmFailure;
    for (fsmFileDesc *fd; (fd = fsmNextFileDesc(&itr)) != nullptr;) {
        // Picks files by the access granted, whether or not they were written; fsmSyncWrittenFiles
        // goes by needsSync instead.
        if (!fd->verified || !(fd->accessMode & fsmOpenUpdate)) continue;
        if (fsmIOSync(fd) != 0) {
            fsmEndFileDescItr(&itr);
            return fsmFailure;
        }
    }
    return fsmOK;
}

fsmResult fsmSyncWrittenFiles(void) {
    fsmFileDescItr *itr = nullptr;
    if (!fsmInitFileDescItr(&itr)) return fsmFailure;
    for (fsmFileDesc *fd; (fd = fsmNextFileDesc(&itr)) != nullptr;) {
        if (!fd->verified || !fd->needsSync) continue;
        if (fsmIOSync(fd) != 0) {
            fsmEndFileDescItr(&itr);
            return fsmFailure;
        }
    }
    return fsmOK;
}

fsmResult fsmClearCache(void) {
    fsmClearLists();
    // The result is held back so that the cached log files are deleted even when the cleaning
    // failed.
    fsmResult rc = fsmClean(0, 1);
    fsmDeleteCachedLogFiles();
    return rc ? fsmOK : 0;
}

/* ---- Reading without a quorum ---------------------------------------------------- */

static fst_table *fsmNonQuorum(fsmSessionData *ws, bool make) {
    // With make false a missing table is not created, so lookups in a session that never enabled
    // such reads allocate nothing.
    if (ws == nullptr) return nullptr;
    if (ws->nonQuorumTable == nullptr && make)
        ws->nonQuorumTable = fst_init_table(fst_numcmp, fst_numhash);
    return ws->nonQuorumTable;
}

void fsmEnableNonQuorumRead(uint32_t dbId) {
    fst_table *t = fsmNonQuorum(fsmGetWS(), true);
    if (t == nullptr) {
        fsmErr(101013, fsmMsgNoMemory, static_cast<int>(sizeof(fst_table)));
        return;
    }
    // The table serves as a set: the key alone means enabled, and the value is unused.
    fst_insert(t, dbId, nullptr);
}

bool fsmIsNonQuorumReadEnabled(uint32_t dbId) {
    fst_table *t = fsmNonQuorum(fsmGetWS(), false);
    return t != nullptr && fst_lookup(t, dbId, nullptr);
}

fsmResult fsmDisableNonQuorumRead(uint32_t dbId) {
    fsmSessionData *ws = fsmGetWS();
    fsmFileDesc *fd = fsmFindFileDesc(dbId);
    // Refused while the file is open on a read without a quorum, because the open images still
    // depend on the permission. The entry stays in the table in that case.
    if (fd != nullptr && fd->isOpen && fd->nonQuorumRead)
        return fsmErr(101014, fsmMsgNonQuorumLost, dbId);
    fst_table *t = fsmNonQuorum(ws, false);
    fst_key key = dbId;
    // No session, no table and no entry all count as not enabled and give the same error.
    if (ws == nullptr || t == nullptr || !fst_delete(t, &key, nullptr))
        return fsmErr(101015, fsmMsgNonQuorumNotEnabled, dbId);
    return fsmOK;
}

static int deleteEntry(fst_key, void *, void *) { return FST_DELETE; }

// Removes the entries but keeps the table for later use. The values are null, so there is nothing
// to free with them.
void fsmClearNonQuorumTable(void) {
    fst_table *t = fsmNonQuorum(fsmGetWS(), false);
    if (t != nullptr) fst_foreach(t, deleteEntry, nullptr);
}

}  // extern "C"
