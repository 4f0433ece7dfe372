/*
 * Recovery of the records of replicated databases: the file descriptors
 * that phase one builds from the records of image files (created, deleted,
 * moved) and of tie-breakers, so that after the scan each descriptor
 * describes the images as the transaction left them.
 *
 * A record names its change and carries the images as they were (its
 * replica list). A record whose list holds no image, or that names a
 * partition its list does not hold, cannot say which image it changed: it
 * is refused (4875) before any descriptor changes, and recovery fails
 * rather than guess an image.
 */
#include <string.h>

#include "platform/feh.h"
#include "platform/fos.h"
#include "storage/base/fsm_err.h"
#include "storage/base/fsm_msg.h"
#include "storage/base/fsm_session.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/io/fsm_ctrl.h"
#include "storage/io/fsm_image.h"
#include "transactions/fsm_log.h"
#include "transactions/fsm_logsess.h"
#include "transactions/fsm_recover.h"

namespace {

enum { locOrphanUndecided = 923001 };

// The list's entry of the partition, or -1.
int listed(const fsmLogReplList *list, uint32_t lfdId) {
    for (int32_t i = 0; i < list->numReplicas; i++)
        if (list->replicas[i] != nullptr && list->replicas[i]->lfdId == lfdId) return int(i);
    return -1;
}

bool hasImages(const fsmLogReplList *list) {
    return list != nullptr && list->numReplicas > 0 && list->replicas != nullptr;
}

// An image bound to its partition's controller when there is one now, else
// to the bare partition number.
fsmFileReplDesc *addImage(fsmFileDesc *fd, const char *host, const char *path, uint32_t lfdId,
                          uint32_t weight) {
    if (fsmControlDesc *c = fsmGetControllerById(lfdId))
        return fsmAddFileReplDesc(fd, host, path, c, int(weight));
    return fsmAddFileReplDescWithLFD(fd, host, path, lfdId, int(weight));
}

fsmFileReplDesc *newTieBreaker(uint32_t lfdId) {
    if (fsmControlDesc *c = fsmGetControllerById(lfdId)) return fsmInitTieBreaker(c);
    return fsmInitTieBreakerWithLFD(lfdId);
}

// The new names of a moved image.
struct Moved {
    uint32_t lfdId;
    const char *host;
    const char *path;
};

bool namesFit(const char *host, const char *path) {
    return FSM_CHECK(host != nullptr && strlen(host) < fsmHostNameMax && "sysName") &&
           FSM_CHECK(path != nullptr && strlen(path) < fsmPathNameMax && "fName");
}

// A descriptor made by recovery from a record's list: its tie-breaker and
// images, last first, leaving out the image of partition `without` (0:
// none) and giving the moved image its new names. Nothing is left in the
// file table when it fails.
fsmFileDesc *makeFromList(uint32_t dbId, const fsmLogReplList *list, uint32_t without,
                          const Moved *moved) {
    fsmFileDesc *fd = fsmAddFileDesc(dbId);
    if (fd == nullptr) return nullptr;
    fd->fromLog = 1;
    fvpInitArg(&fd->view);
    fd->view.id.sequence = uint32_t(-100);
    fd->view.id.dbId = dbId;
    fd->view.id.fdId = uint32_t(fsmGetWS()->fdId);
    bool ok = true;
    if (list->hasTieBkr && list->tieBkr != nullptr) {
        fd->tieBreaker = newTieBreaker(list->tieBkr->lfdId);
        ok = fd->tieBreaker != nullptr;
    }
    for (int32_t i = list->numReplicas - 1; ok && i >= 0; i--) {
        const fsmLogReplName *n = list->replicas[i];
        if (!FSM_CHECK(n != nullptr && "pLogRepl")) {
            ok = false;
            break;
        }
        if (without != 0 && n->lfdId == without) continue;
        const bool isMoved = moved != nullptr && n->lfdId == moved->lfdId;
        ok = addImage(fd, isMoved ? moved->host : n->sysName, isMoved ? moved->path : n->fName,
                      n->lfdId, n->weight) != nullptr;
    }
    if (!ok) {
        fsmFreeFileDesc(fd);
        return nullptr;
    }
    return fd;
}

// Binds every image (and the tie-breaker) known only by its partition to
// the partition's controller when one exists now.
void bindImages(fsmFileDesc *fd) {
    for (fsmFileReplDesc *r = fd->replicas; r != nullptr; r = r->next)
        if (r->controller == nullptr) r->controller = fsmGetControllerById(r->lfdId);
    if (fd->tieBreaker != nullptr && fd->tieBreaker->controller == nullptr)
        fd->tieBreaker->controller = fsmGetControllerById(fd->tieBreaker->lfdId);
}

}  // namespace

extern "C" {

fsmFileDesc *fsmConvertLogReplListToFileDesc(uint32_t dbId, const fsmLogReplList *replList) {
    if (!FSM_CHECK(replList != nullptr && "replList")) return nullptr;
    if (fsmFileDesc *fd = fsmGetFileDescByDB(dbId)) {
        bindImages(fd);
        return fd;
    }
    return makeFromList(dbId, replList, 0, nullptr);
}

fsmFileDesc *fsmConvertRepFileLogToFileDesc(uint32_t dbId, const fsmLogReplList *replList,
                                            int kind, uint32_t lfdId) {
    if (!FSM_CHECK(replList != nullptr && "replList")) return nullptr;
    if (!FSM_CHECK((kind == FSM_LOG_DEL_DBREP_FILE || kind == FSM_LOG_CREATE_DBREP_FILE) &&
                   "(type == 122 || type == 120)"))
        return nullptr;
    // The list holds the record's own image: the one created (120) or the
    // one deleted (122). Without it the record says nothing of that image.
    if (!FSM_CHECK(hasImages(replList) && "replList")) return nullptr;
    const int i = listed(replList, lfdId);
    if (!FSM_CHECK(i >= 0 && "(i < replList->numReplicas)")) return nullptr;
    fsmFileDesc *fd = fsmGetFileDescByDB(dbId);
    if (fd == nullptr)
        return makeFromList(dbId, replList, kind == FSM_LOG_DEL_DBREP_FILE ? lfdId : 0, nullptr);
    bindImages(fd);
    fsmFileReplDesc *image = fsmGetFileReplDescByLFD(fd, lfdId);
    if (kind == FSM_LOG_DEL_DBREP_FILE) {
        // An image already gone (a scan run again) stays gone.
        if (image != nullptr && fsmRemoveFileReplDesc(fd, image) != fsmOK) return nullptr;
        return fd;
    }
    if (image != nullptr) return fd;  // already added
    const fsmLogReplName *n = replList->replicas[i];
    return addImage(fd, n->sysName, n->fName, n->lfdId, n->weight) != nullptr ? fd : nullptr;
}

fsmFileDesc *fsmConvertMvRepFileLogToFileDesc(const fsmLogRecMvDBRepFile *rec) {
    if (!FSM_CHECK(rec != nullptr && "rec")) return nullptr;
    const fsmLogReplList *list = &rec->replList;
    if (!FSM_CHECK(hasImages(list) && "replList")) return nullptr;
    if (!FSM_CHECK(listed(list, rec->lfdId) >= 0 && "(i < replList->numReplicas)"))
        return nullptr;
    if (!namesFit(rec->sysName, rec->fName)) return nullptr;
    fsmFileDesc *fd = fsmGetFileDescByDB(rec->dbId);
    if (fd == nullptr) {
        const Moved moved{rec->lfdId, rec->sysName, rec->fName};
        return makeFromList(rec->dbId, list, 0, &moved);
    }
    bindImages(fd);
    fsmFileReplDesc *image = fsmGetFileReplDescByLFD(fd, rec->lfdId);
    if (!FSM_CHECK(image != nullptr && "image of the moved partition")) return nullptr;
    snprintf(image->sysName, sizeof image->sysName, "%s", rec->sysName);
    snprintf(image->fName, sizeof image->fName, "%s", rec->fName);
    return fd;
}

fsmFileDesc *fsmConvertTieBkrLogToFileDesc(const fsmLogRecDBTieBkr *rec) {
    if (!FSM_CHECK(rec != nullptr && "rec")) return nullptr;
    if (!FSM_CHECK(hasImages(&rec->replList) && "replList")) return nullptr;
    const bool removes = rec->type == fsmTieBkrRemoved;
    // Every change but a removal names the new tie-breaker.
    if (!removes && !FSM_CHECK(rec->newTieBkr != nullptr && "fileDesc->tieBreaker"))
        return nullptr;
    fsmFileDesc *fd = fsmGetFileDescByDB(rec->dbId);
    if (fd != nullptr && rec->type == fsmTieBkrAdded &&
        !FSM_CHECK(!fd->tieBreaker && "!fileDesc->tieBreaker"))
        return nullptr;
    fsmFileReplDesc *next = nullptr;
    if (!removes) {
        next = newTieBreaker(rec->newTieBkr->lfdId);
        if (!FSM_CHECK(next != nullptr && "fileDesc->tieBreaker")) return nullptr;
    }
    if (fd != nullptr) {
        bindImages(fd);
    } else {
        fd = makeFromList(rec->dbId, &rec->replList, 0, nullptr);
        if (fd == nullptr) {
            fsmFreeImageDesc(next);
            return nullptr;
        }
    }
    fsmFreeImageDesc(fd->tieBreaker);
    fd->tieBreaker = next;
    return fd;
}

int fsmLogOrphanByWeights(fsmLogDesc *desc, uint32_t tid, int *orphan) {
    if (!FSM_CHECK(desc != nullptr && "logDesc") || !FSM_CHECK(orphan != nullptr && "orphan"))
        return fsmFailure;
    *orphan = 0;
    fsmFileDescItr *itr = nullptr;
    if (!fsmInitFileDescItr(&itr)) return fsmFailure;
    bool weighedAny = false;
    for (fsmFileDesc *fd; (fd = fsmNextFileDesc(&itr)) != nullptr;) {
        if (!fsmFileIsReplicated(fd)) continue;
        if (!FSM_CHECK(fd->viewInitialized && "fileDesc->viewInitialized")) {
            fsmEndFileDescItr(&itr);
            return fsmFailure;
        }
        weighedAny = true;
        // Sums in 64 bits: weights are 32-bit, and so may be their total.
        uint64_t total = 0, recreated = 0, updated = 0, original = 0;
        for (const fsmFileReplDesc *r = fd->replicas; r != nullptr; r = r->next) {
            total += uint64_t(uint32_t(r->weight));
            // Only the images of the file's current view count in a group.
            if (!r->available) continue;
            const fsmLogFileEntry *copy = find_file_entry(desc, fsmImageLfdId(r));
            if (copy == nullptr) {
                fsmEndFileDescItr(&itr);
                return fsmFailure;
            }
            const uint64_t w = uint64_t(uint32_t(r->weight));
            switch (copy->state) {
            case fsmLogSrcRecreated: recreated += w; break;
            case fsmLogSrcUpdated: updated += w; break;
            case fsmLogSrcOriginal: original += w; break;
            default: break;
            }
        }
        const uint64_t half = (fd->tieBreaker != nullptr ? total + 1 : total) / 2;
        // More than half of the weight lost its copy of the journal and
        // got a new one: those partitions went on without the transaction.
        if (half < recreated) {
            fsmEndFileDescItr(&itr);
            *orphan = 1;
            return fsmOK;
        }
        if (half >= updated + original) continue;  // this file cannot decide
        fsmEndFileDescItr(&itr);
        return fsmOK;
    }
    if (weighedAny) return fsmErr(locOrphanUndecided, fsmMsgOrphanUndecided, int(tid));
    return fsmOK;
}

int fsmLogOpenReplController(uint32_t lfdId, int mode) {
    fsmSessionData *s = fsmGetWS();
    fehSessionData *errors = fehSessionDataGetFunction();
    if (s == nullptr || errors == nullptr) return fsmFailure;
    // The partition's CONNECT record names its lock server and journal copy.
    const fsmRecLfdNode *entry = s->recoverLists != nullptr ? s->recoverLists->partitions : nullptr;
    while (entry != nullptr && entry->ref.lfdId != lfdId) entry = entry->next;
    if (entry == nullptr) {
        fsmInternalError("Can't find secondary record for AP %d", int(lfdId));
        return fsmFailure;
    }
    const fsmLogRecRef &ref = entry->ref;
    // The errors of the attempt are held back: an unreachable partition is
    // for the caller to judge.
    fsmLogSession *ls = fsmLogSessionGet();
    if (ls == nullptr) return fsmFailure;
    const fvErrorHandler previous = errors->errorHandler;
    errors->errorHandler = fehSavingErrorHandler;
    s->partitionDown = 0;
    fsmControlDesc *c = nullptr;
    ls->reopenInRecovery++;
    const fsmResult r = fsmDoRegisterServer(
        lfdId, ref.lockHost != nullptr ? ref.lockHost : "",
        ref.journalHost != nullptr ? ref.journalHost : "",
        ref.journalPath != nullptr ? ref.journalPath : "", int(lfdId) == s->primaryLfdId ? 1 : 0,
        mode, &c);
    ls->reopenInRecovery--;
    errors->errorHandler = previous;
    if (r == fsmOK) {
        fehFreeSavedErrors();
        return fsmOK;
    }
    // Its lock server or journal copy could not be reached: the errors stay
    // saved for the caller to signal or drop.
    if (s->partitionDown) return fsmRetry;
    fehResignalSavedErrors();
    return fsmFailure;
}

}  // extern "C"
