/*
 * Moving image files: an image's file to a new host and path (or only its
 * names, when the file was moved already), the undo of such a move during
 * recovery, and the move of a partition's system database file.
 */
#include <errno.h>
#include <string.h>
#include <strings.h>

#include "fileaccess/fnm_file.h"
#include "storage/base/fsm_err.h"
#include "storage/base/fsm_msg.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/containers/fsm_replica.h"
#include "storage/containers/fsm_vp.h"
#include "storage/io/fsm_ctrl.h"
#include "storage/io/fsm_fail.h"
#include "storage/io/fsm_io.h"

namespace {

enum {
    locHostTooLong = 128001, /* and 128002 for the path */
    locUnavailable = 128003,
    locRenameTaken = 128004,
    locRename = 128005,
    locReopen = 128006,
    locUndoToExists = 128007,
    locUndoFromExists = 128008,
    locUndoNeither = 128009,
    locUndoRename = 128010,
    locLfdRenameTaken = 128011,
    locLfdRename = 128012
};

const char kOpenFailure[] = "open failure";

// New names are checked before anything is touched, so a name that does
// not fit the image record fails the move with nothing changed.
bool namesFit(const char *sysName, const char *fName) {
    if (strlen(sysName) >= fsmHostNameMax) {
        fsmErr(locHostTooLong, fsmMsgHostTooLong, sysName, int(fsmHostNameMax));
        return false;
    }
    if (strlen(fName) >= fsmPathNameMax) {
        fsmErr(locHostTooLong + 1, fsmMsgPathTooLong, fName, int(fsmPathNameMax));
        return false;
    }
    return true;
}

void storeNames(fsmFileReplDesc *image, const char *sysName, const char *fName) {
    // The names may be the image's own buffers (a move to the same name).
    memmove(image->sysName, sysName, strlen(sysName) + 1);
    memmove(image->fName, fName, strlen(fName) + 1);
}

// The data servers' view tables know an image by its partition and the
// host that serves it: only a new host changes the view. Host names are
// compared without regard to case; one server under two names would see
// its entry made and then deleted.
bool hostChanges(const fsmFileReplDesc *image, const char *sysName) {
    return strcasecmp(image->sysName, sysName) != 0;
}

// A rename replaces a file that exists under the new name; a move onto an
// existing file would destroy it. 1 when the new name is free, 0 after
// message 4367 (the existence test's error, or "file exists").
bool targetFree(int location, int dbId, int lfdId, const fsmFileReplDesc *image,
                const char *sysName, const char *fName) {
    const int exists = fnmExists(sysName, fName);
    if (exists == fnmExistsAbsent) return true;
    const char *why = exists == 0 ? fnmGetLastErrorString() : strerror(EEXIST);
    fsmErr(location, fsmMsgMoveRename, dbId, lfdId, image->sysName, image->fName, sysName, fName,
           why);
    return false;
}

// W5 for a rename: the new name's directory and, when it is another one,
// the old name's are synced, so that after a power loss the file is found
// under the name the catalog gives. 0, or -1 after 4341.
int syncRenamed(const char *fromHost, const char *fromPath, const char *toHost,
                const char *toPath) {
    if (fsmIOSyncDirectoryOf(toHost, toPath) != 0) return -1;
    const char *fromSlash = strrchr(fromPath, '/');
    const char *toSlash = strrchr(toPath, '/');
    const size_t fromDir = fromSlash != nullptr ? size_t(fromSlash - fromPath) : 0;
    const size_t toDir = toSlash != nullptr ? size_t(toSlash - toPath) : 0;
    if (strcasecmp(fromHost, toHost) == 0 && fromDir == toDir &&
        strncmp(fromPath, toPath, fromDir) == 0)
        return 0;
    return fsmIOSyncDirectoryOf(fromHost, fromPath);
}

// Renames the (closed) image's file to sysName:fName: true when renamed,
// *durable telling whether the new name was made durable; false after
// 4367, the file where it was.
bool renameImageFile(int location, int dbId, int lfdId, const fsmFileReplDesc *image,
                     const char *sysName, const char *fName, bool *durable) {
    if (fnmRename(image->sysName, image->fName, sysName, fName) != 0) {
        fsmErr(location, fsmMsgMoveRename, dbId, lfdId, image->sysName, image->fName, sysName,
               fName, fnmGetLastErrorString());
        return false;
    }
    *durable = syncRenamed(image->sysName, image->fName, sysName, fName) == 0;
    return true;
}

// Opens a moved image again in the file's open mode: a single image
// without view, whose open decides; an image of a replicated database with
// the view, and after a failed open through failure processing, which may
// take the image out of the view (accepted) or leave it for one more open.
fsmResult reopenImage(fsmFileDesc *fileDesc, fsmFileReplDesc *image) {
    const int mode = fileDesc->openMode;
    if (fileDesc->numReplicas <= 1) return fsmOpenFileReplDescSimple(image, mode);
    if (fsmOpenFileReplDescNoSignal(fileDesc, image, mode) == fsmOK) return fsmOK;
    if (!fsmProcessFileFailure(fileDesc, image, fsmFailOpen, kOpenFailure))
        return fsmErr(locReopen, fsmMsgFileOpen, image->sysName, image->fName,
                      fnmErrorString(&image->lastError));
    if (!image->available || image->open) return fsmOK;
    return fsmOpenFileReplDesc(fileDesc, image, mode);
}

// The negotiation takes the new host in a buffer of its own.
fsmResult negotiateHost(fsmFileDesc *fileDesc, fsmFileReplDesc *image, const char *sysName) {
    char host[fsmHostNameMax];
    memcpy(host, sysName, strlen(sysName) + 1);
    return fsmNegotiateMoveReplHost(fileDesc, image, host) == fsmOK ? fsmOK : fsmFailure;
}

fsmResult moveNamesOnly(uint32_t dbId, uint32_t lfdId, const char *sysName, const char *fName) {
    fsmFileDesc *fileDesc = fsmGetFileDescByDB(dbId);
    if (fileDesc == nullptr) return fsmOK;  // nothing cached
    fsmFileReplDesc *fileReplDesc = fsmGetFileReplDescByLFD(fileDesc, lfdId);
    if (!FSM_CHECK(fileReplDesc)) return fsmFailure;
    if (fileDesc->numReplicas > 1) {
        // An image known only by its partition learns its names from the
        // partition's catalog when its controller opens: the negotiation
        // must tell the old host's server that the image left.
        if (fileReplDesc->sysName[0] == '\0' &&
            fsmOpenController(fileDesc, fileReplDesc, fsmCtrlModeRead, 0) == fsmFailure)
            return fsmFailure;
        if (hostChanges(fileReplDesc, sysName) &&
            negotiateHost(fileDesc, fileReplDesc, sysName) != fsmOK)
            return fsmFailure;
    }
    storeNames(fileReplDesc, sysName, fName);
    return fsmOK;
}

// The undo of a move: the file ends at toHost:toPath, moved back from
// fromHost:fromPath when it is not there yet; the image (when there is
// one) is closed first, as a replicated database's with replicatedIO.
fsmResult undoMove(fsmFileDesc *fileDesc, fsmFileReplDesc *fileReplDesc, int replicatedIO,
                   const char *fromHost, const char *fromPath, const char *toHost,
                   const char *toPath) {
    if (!FSM_CHECK(fromHost) || !FSM_CHECK(fromPath) || !FSM_CHECK(toHost) || !FSM_CHECK(toPath))
        return fsmFailure;
    const int atTo = fnmExists(toHost, toPath);

    if (atTo == 0)
        return fsmErr(locUndoToExists, fsmMsgUndoMoveExists, toHost, toPath,
                      fnmGetLastErrorString());
    if (atTo == 1) return fsmOK;  // the move never happened, or was undone already
    const int atFrom = fnmExists(fromHost, fromPath);
    if (atFrom == 0)
        return fsmErr(locUndoFromExists, fsmMsgUndoMoveExists, fromHost, fromPath,
                      fnmGetLastErrorString());
    if (atFrom != 1)
        return fsmErr(locUndoNeither, fsmMsgUndoMoveBothMissing, fromHost, fromPath, toHost,
                      toPath);
    if (fileReplDesc != nullptr && fsmIOCloseRepl(fileDesc, fileReplDesc, replicatedIO) != 0)
        return fsmFailure;
    if (fnmRename(fromHost, fromPath, toHost, toPath) != 0)
        return fsmErr(locUndoRename, fsmMsgUndoMoveRename, fromHost, fromPath, toHost, toPath,
                      fnmGetLastErrorString());
    return syncRenamed(fromHost, fromPath, toHost, toPath) == 0 ? fsmOK : fsmFailure;
}

}  // namespace

extern "C" {

fsmResult fsmMoveFileRepl(uint32_t dbId, uint32_t lfdId, const char *sysName, const char *fName,
                          int namesOnly) {
    if (!FSM_CHECK(sysName) || !FSM_CHECK(fName)) return fsmFailure;
    if (!namesFit(sysName, fName)) return fsmFailure;
    if (namesOnly) return moveNamesOnly(dbId, lfdId, sysName, fName);

    fsmFileDesc *fileDesc = fsmGetFileDescByDB(dbId);
    if (!FSM_CHECK(fileDesc)) return fsmFailure;
    fsmFileReplDesc *fileReplDesc = fsmGetFileReplDescByLFD(fileDesc, lfdId);
    if (!FSM_CHECK(fileReplDesc)) return fsmFailure;
    if (!fileReplDesc->available) {
        // The view may be out of date: a forced one decides. Its own
        // failure leaves the image unavailable, which is refused below.
        fsmForceNewView(fileDesc, 1);
        if (!fileReplDesc->available)
            return fsmErr(locUnavailable, fsmMsgMoveUnavailable, int(dbId), int(lfdId));
    }
    if (!targetFree(locRenameTaken, int(dbId), int(lfdId), fileReplDesc, sysName, fName))
        return fsmFailure;
    if (fsmIOCloseRepl(fileDesc, fileReplDesc, 1) != 0) return fsmFailure;
    bool durable = false;
    if (!renameImageFile(locRename, int(dbId), int(lfdId), fileReplDesc, sysName, fName,
                         &durable)) {
        // The file is where it was: the image goes on under its old name.
        reopenImage(fileDesc, fileReplDesc);
        return fsmFailure;
    }
    if (fileDesc->numReplicas > 1 && hostChanges(fileReplDesc, sysName) &&
        negotiateHost(fileDesc, fileReplDesc, sysName) != fsmOK)
        return fsmFailure;
    storeNames(fileReplDesc, sysName, fName);
    const fsmResult reopened = reopenImage(fileDesc, fileReplDesc);
    return durable ? reopened : fsmFailure;
}

fsmResult fsmUndoMoveFileRepl(fsmFileDesc *fileDesc, fsmFileReplDesc *fileReplDesc,
                              const char *fromHost, const char *fromPath, const char *toHost,
                              const char *toPath) {
    if (!FSM_CHECK(fileDesc) || !FSM_CHECK(fileReplDesc)) return fsmFailure;
    return undoMove(fileDesc, fileReplDesc, 1, fromHost, fromPath, toHost, toPath);
}

fsmResult fsmMoveLFDFileRepl(uint32_t lfdId, const char *sysName, const char *fName) {
    if (!FSM_CHECK(sysName) || !FSM_CHECK(fName)) return fsmFailure;
    if (!namesFit(sysName, fName)) return fsmFailure;
    fsmFileDesc *fileDesc = fsmGetFileDescByDB(lfdId);
    if (!FSM_CHECK(fileDesc)) return fsmFailure;
    fsmFileReplDesc *fileReplDesc = fsmGetFileReplDescByLFD(fileDesc, lfdId);
    if (!FSM_CHECK(fileReplDesc)) return fsmFailure;
    if (!targetFree(locLfdRenameTaken, int(lfdId), int(lfdId), fileReplDesc, sysName, fName))
        return fsmFailure;
    if (fsmIOCloseRepl(fileDesc, fileReplDesc, 0) != 0) return fsmFailure;
    bool durable = false;
    if (!renameImageFile(locLfdRename, int(lfdId), int(lfdId), fileReplDesc, sysName, fName,
                         &durable)) {
        fsmOpenFileReplDescSimple(fileReplDesc, fileDesc->openMode);
        return fsmFailure;
    }
    storeNames(fileReplDesc, sysName, fName);
    const fsmResult reopened = fsmOpenFileReplDescSimple(fileReplDesc, fileDesc->openMode);
    return durable ? reopened : fsmFailure;
}

fsmResult fsmUndoMoveLFDFileRepl(uint32_t lfdId, const char *fromHost, const char *fromPath,
                                 const char *toHost, const char *toPath) {
    if (!FSM_CHECK(toHost) || !FSM_CHECK(toPath)) return fsmFailure;
    if (!namesFit(toHost, toPath)) return fsmFailure;
    fsmFileDesc *fileDesc = fsmGetFileDescByDB(lfdId);
    fsmFileReplDesc *fileReplDesc =
        fileDesc != nullptr ? fsmGetFileReplDescByLFD(fileDesc, lfdId) : nullptr;
    const bool wasOpen = fileReplDesc != nullptr && fileReplDesc->open;
    if (undoMove(fileDesc, fileReplDesc, 0, fromHost, fromPath, toHost, toPath) != fsmOK)
        return fsmFailure;
    if (fileReplDesc == nullptr) return fsmOK;
    storeNames(fileReplDesc, toHost, toPath);
    // An image the undo closed is opened again under its names, as the
    // move reopened it under the new ones.
    if (!wasOpen || fileReplDesc->open) return fsmOK;
    return fsmOpenFileReplDescSimple(fileReplDesc, fileDesc->openMode);
}

}  // extern "C"
