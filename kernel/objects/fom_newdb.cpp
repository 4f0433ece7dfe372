// The stand-alone pieces of creating a database: file name, id allocation
// and check, database root (fom_newdb.h).
#include "objects/fom_newdb.h"

#include <stdio.h>
#include <string.h>

#include "fileaccess/fnm_file.h"
#include "fileaccess/fnm_host.h"
#include "objects/fom_cat.h"
#include "objects/fom_catcls.h"
#include "objects/fom_db.h"
#include "objects/fom_lfd.h"
#include "objects/fom_oc.h"
#include "objects/fom_session.h"
#include "schema/ftm.h"

namespace {

enum : int {
    kMsgInvalidDBName = 2131,
    kMsgTooManyDBs = 2143
};

constexpr const char *kDBFileType = "DB";

void copyBounded(char *to, size_t size, const char *from) {
    if (size == 0) return;
    snprintf(to, size, "%s", from != nullptr ? from : "");
}

}  // namespace

extern "C" {

fomResult fomNewDBFName(const char *sysName, char *host, const char *path, char *pathOut,
                        uint16_t partition, int imageSuffix) {
    pathOut[0] = '\0';
    if (sysName == nullptr) {
        fomErr(kMsgInvalidDBName);
        return fomFailure;
    }
    fomFileId sysFile = {};
    char fdName[fomCatNameSize] = "";
    if (fomGetLFDInfo(partition, &sysFile, nullptr, nullptr, nullptr, nullptr, fdName,
                      nullptr) != fomSuccess)
        return fomFailure;
    char directory[fnmPathNameSize] = "";
    if (path == nullptr || path[0] == '\0') {
        copyBounded(directory, sizeof directory, fnmPathName(sysFile.path));
        copyBounded(host, fomDBFileBufSize, sysFile.host);
    } else {
        copyBounded(directory, sizeof directory, path);
    }
    char file[fnmPathNameSize] = "";
    if (fnmIsDirectory(host, directory)) {
        char partitionPart[8];
        snprintf(partitionPart, sizeof partitionPart, "%d", int(partition));
        const char *pieces[3] = {sysName, imageSuffix ? partitionPart : nullptr, fdName};
        fnmCreateName(host, directory, 3, pieces, 1, kDBFileType, file);
        if (!fnmIsValidFileName(host, file)) {
            fomErr(kMsgInvalidDBName);
            return fomFailure;
        }
    } else {
        copyBounded(file, sizeof file, directory);
    }
    char realHost[fnmHostNameSize] = "", realPath[fnmPathNameSize] = "";
    fnmGetRealName(host, file, realHost, realPath);
    if (strlen(realHost) >= fomDBFileBufSize || strlen(realPath) >= fomDBFileBufSize) {
        // The catalog keeps names of at most 256 characters: a longer one
        // would be cut to another file.
        fomErr(kMsgInvalidDBName);
        return fomFailure;
    }
    copyBounded(host, fomDBFileBufSize, realHost);
    copyBounded(pathOut, fomDBFileBufSize, realPath);
    return fomSuccess;
}

fomResult fomGetNextDBID(fomHandle *root, uint16_t *id) {
    auto *r = static_cast<fomRoot2 *>(root->data);
    const uint16_t start = r->lastDBID;
    // The search ends after the start itself was tried again, or, from a
    // root that never handed out an id, after the last id.
    const bool inRange = start >= fomFirstDBID && start <= fomLastDBID;
    const uint16_t stop = inRange ? start : uint16_t(fomLastDBID);
    uint16_t candidate = start;
    for (;;) {
        candidate = (candidate >= fomLastDBID || candidate < fomFirstDBID)
                        ? uint16_t(fomFirstDBID)
                        : uint16_t(candidate + 1);
        fomHandle probe;
        const fomResult found = fomProbeCatLocObj(fomGlobalDB, &probe, candidate, 0);
        if (found == fomFailure) return fomFailure;
        if (found == fomEnd) {
            r->lastDBID = candidate;
            *id = candidate;
            return fomSuccess;
        }
        if (candidate == stop) {
            fomErr(kMsgTooManyDBs, int(fomLastDBID));
            return fomFailure;
        }
    }
}

fomResult fvCheckDBID(uint16_t db) {
    if (fomOpenCatOC(fomGlobalDB, fomDBModeRead) != fomSuccess) return fomFailure;
    fomHandle probe;
    const fomResult found = fomProbeCatLocObj(fomGlobalDB, &probe, db, 0);
    fomCloseCatOC(fomGlobalDB, fomDBModeRead);
    return found == fomEnd ? fomSuccess : fomFailure;
}

fomResult fomCreateAndInitDBRoot(uint16_t db) {
    fomHandle root;
    if (fomCreateDBRoot(db, &root) != fomSuccess) return fomFailure;
    auto *r = static_cast<fomDBRoot2 *>(root.data);
    r->dbId = db;
    r->hiOcId = fomCatalogContainer;
    r->indexSchemaVersion = ftm_schema_version_number();
    return fomCloseObj(&root, 0, fomGetWS()) == fomSuccess ? fomSuccess : fomFailure;
}

}  // extern "C"
