/*
 * Adding an image to a database and copying a database file.
 *
 * A new image is agreed with the servers through the view protocol before
 * its descriptor exists; its file is made by the resynchronisation that
 * brings it up to date from a current image (the target data server
 * creates it). Everything checked before the negotiation refuses with
 * nothing changed.
 */
#include <string.h>
#include <strings.h>

#include <string>

#include "fileaccess/fnm_file.h"
#include "fileaccess/fnm_host.h"
#include "messaging/fnm_diz.h"
#include "storage/base/fsm_debug.h"
#include "storage/base/fsm_err.h"
#include "storage/base/fsm_msg.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/containers/fsm_replica.h"
#include "storage/containers/fsm_vp.h"
#include "storage/io/fsm_ctrl.h"
#include "storage/io/fsm_fail.h"
#include "storage/io/fsm_io.h"
#include "transactions/fsm_log.h"

namespace {

enum {
    locNewHostNoServer = 128101,
    locFirstHostNoServer = 128102,
    locNewHostPseudo = 128103,
    locFirstHostPseudo = 128104,
    locExists = 128105,
    locExistsCheck = 128106,
    locMarkReplicated = 128107,
    locNoneInSync = 128108,
    locCopyFailed = 128109
};
enum {
    msgNewHostNoServer = 4370,
    msgFirstHostNoServer = 4371,
    msgNewHostPseudo = 4372,
    msgFirstHostPseudo = 4373,
    msgExists = 4374,
    msgExistsCheck = 4377,
    msgNoneInSync = 4380,
    msgCopyFailed = 4381
};

bool isPseudoHost(const char *host) { return strcasecmp(host, FNM_LOCAL_HOST) == 0; }

// A replicated image is reached only through a data server: the first
// image (while it is the only one) and the new image must name a real host
// that runs one.
fsmResult probeServers(const fsmFileDesc *fileDesc, uint32_t dbId, uint32_t lfdId,
                       const char *sysName, const char *fName) {
    if (fileDesc->numReplicas == 1 && fileDesc->replicas != nullptr) {
        const fsmFileReplDesc *first = fileDesc->replicas;
        if (isPseudoHost(first->sysName))
            return fsmErr(locFirstHostPseudo, msgFirstHostPseudo, int(dbId), int(lfdId),
                          first->sysName, first->fName, first->sysName);
        if (!fnmDizRunning(first->sysName))
            return fsmErr(locFirstHostNoServer, msgFirstHostNoServer, int(dbId), int(lfdId),
                          first->sysName, first->fName);
    }
    if (isPseudoHost(sysName))
        return fsmErr(locNewHostPseudo, msgNewHostPseudo, int(dbId), int(lfdId), sysName, fName,
                      sysName);
    if (!fnmDizRunning(sysName))
        return fsmErr(locNewHostNoServer, msgNewHostNoServer, sysName, fName, int(dbId), int(lfdId),
                      sysName);
    return fsmOK;
}

// Takes back a new image whose view was committed but whose file cannot be
// opened, so that the servers keep no partition the descriptor is about to
// lose (a later image in that partition would be refused). When the image
// made the database's first view, the view goes with it: the entries of
// both partitions are deleted and the first image is an ordinary file
// again. Errors are left to the deletions' own messages.
void withdrawImage(fsmFileDesc *fileDesc, fsmFileReplDesc *image, fsmFileReplDesc *first) {
    if (fileDesc->numReplicas == 2 && fileDesc->tieBreaker == nullptr && first != nullptr) {
        fsmVpDeleteFile(fileDesc, image->sysName, &fileDesc->view.id, image->controller, 1);
        fsmVpDeleteFile(fileDesc, first->sysName, &fileDesc->view.id, first->controller, 1);
        if (first->open) fnmMarkNonReplicated(first->nmFd);
        return;
    }
    fsmNegotiateDeleteReplica(fileDesc, image, 0);
}

}  // namespace

extern "C" {

fsmFileDesc *fsmCreateReplica(fsmFileDesc *fileDesc, uint32_t dbId, const char *sysName,
                              const char *fName, fsmControlDesc *controller, int weight) {
    if (!FSM_CHECK(fileDesc) || !FSM_CHECK(sysName) || !FSM_CHECK(fName) ||
        !FSM_CHECK(controller) || !FSM_CHECK(weight > 0))
        return nullptr;
    const uint32_t lfdId = fsmControllerLfdId(controller);

    const int exists = fnmExists(sysName, fName);
    if (exists == fnmExistsUnknown) {
        fsmErr(locExistsCheck, msgExistsCheck, sysName, fName, fnmGetLastErrorString());
        return nullptr;
    }
    if (exists != fnmExistsAbsent && !fileDesc->fromLog) {
        fsmErr(locExists, msgExists, int(dbId), int(lfdId), sysName, fName);
        return nullptr;
    }
    if (probeServers(fileDesc, dbId, lfdId, sysName, fName) != fsmOK) return nullptr;

    // The image that stood alone: it learns below that its file is now
    // one of two.
    fsmFileReplDesc *first = fileDesc->numReplicas == 1 && fileDesc->tieBreaker == nullptr
                                 ? fileDesc->replicas
                                 : nullptr;

    // A descriptor rebuilt from the journal has its record already; the
    // servers are asked all the same (the negotiation settles what an
    // undone change left at them), since the image's availability comes
    // from the view that names its partition.
    if (!fileDesc->fromLog &&
        !fsmLogCreateDBRepFileList(fileDesc, dbId, sysName, fName, controller, weight))
        return nullptr;
    if (fsmNegotiateCreateReplica(fileDesc, controller, const_cast<char *>(sysName),
                                  unsigned(weight)) != fsmOK)
        return nullptr;

    fsmFileReplDesc *image = fsmAddFileReplDesc(fileDesc, sysName, fName, controller, weight);
    if (image == nullptr) return nullptr;
    if (fsmSetAvailByFileView(fileDesc, image) != fsmOK) return nullptr;
    if (image->available && fsmResyncReplica(fileDesc, image, 1) == fsmFailure) return nullptr;

    if (first != nullptr && fileDesc->numReplicas == 2 && fileDesc->tieBreaker == nullptr &&
        first->open) {
        if (fnmMarkReplicated(first->nmFd, fsmImageLfdId(first), &fileDesc->view.id) < 0) {
            // The processing's own calls replace the session's last error.
            fnmGetLastError(&first->lastError);
            const std::string why = fnmGetLastErrorString();
            if (fsmProcessFileFailure(fileDesc, first, fsmFailLock, "fnmMarkReplicated") != fsmOK) {
                fsmErr(locMarkReplicated, fsmMsgFileOpen, first->sysName, first->fName,
                       why.c_str());
                return nullptr;
            }
        }
    }

    if (image->available && fileDesc->isOpen &&
        fsmOpenFileReplDesc(fileDesc, image, fileDesc->openMode) != fsmOK) {
        withdrawImage(fileDesc, image, first);
        fsmFreeFileDesc(fileDesc);
        return nullptr;
    }

    if (fsmDebugOn(fsmDebugOptTraceDatabase))
        fsmDebugTraceEvent("fsmCreateReplica", "created %s%s%s as db %d", sysName,
                           sysName[0] != '\0' ? ":" : "", fName, int(dbId));
    return fileDesc;
}

fsmResult fsmCopyDB(uint32_t dbId, const char *sysName, const char *fName) {
    if (!FSM_CHECK(fName)) return fsmFailure;
    fsmFileDesc *fileDesc = fsmGetFileDescByDB(dbId);
    if (!FSM_CHECK(fileDesc)) return fsmFailure;
    const char *toHost = sysName != nullptr ? sysName : "";
    fsmFileReplDesc *source = nullptr;
    if (fileDesc->numReplicas == 1 && fileDesc->tieBreaker == nullptr) {
        source = fileDesc->replicas;
    } else {
        source = fsmGetInSyncReplFile(fileDesc);
        if (source == nullptr) return fsmErr(locNoneInSync, msgNoneInSync, int(dbId));
    }
    if (!FSM_CHECK(source)) return fsmFailure;
    if (fnmCopy(source->sysName, source->fName, toHost, fName) != 0)
        return fsmErr(locCopyFailed, msgCopyFailed, int(dbId), source->sysName, source->fName,
                      toHost, fName, fnmGetLastErrorString());
    return fsmOK;
}

}  // extern "C"
