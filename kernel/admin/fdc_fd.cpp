// The operations on a whole federated database and the queries around its
// lock server.
#include "admin/fdc_fd.h"

#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "admin/fdc.h"
#include "names/fns.h"
#include "objects/fom_boot.h"
#include "objects/fom_db.h"
#include "objects/fom_newfd.h"
#include "objects/fom_session.h"
#include "objects/fom_tran.h"
#include "fileaccess/fnm_file.h"
#include "fileaccess/fnm_host.h"
#include "platform/fss.h"
#include "transactions/fjm.h"
#include "transactions/fsm_log.h"
#include "transactions/fsm_logdesc.h"
#include "platform/fcm.h"
#include "transactions/flm.h"

namespace {

/* A journal of the federation left in its journal directory. */
struct Journal {
    std::string host, path;
    bool ownedByLiveLocalProcess;
    bool ours;
};

/* Whether the process that wrote a journal of this host still runs: the
 * journal's owner lock says so where it can be taken, else the process
 * table. */
bool ownerRuns(const fjmJnlEntry &e) {
    switch (fsmLogOwnerState(e.host, e.path, 0)) {
    case fsmLogOwnerLive: return true;
    case fsmLogOwnerGone: return false;
    default: return fssCheckProc(pid_t(e.pid)) != 0;
    }
}

/* The journals of federation fdNumber in its journal directory. */
bool listJournals(const char *host, const char *directory, uint32_t fdNumber,
                  std::vector<Journal> *out) {
    fjmJnlEntry *e = nullptr;
    int rc;
    while ((rc = fjmScanJnl(&e, host, directory, fdNumber)) == fjmOK) {
        const bool ours = e->pid == uint32_t(getpid()) && fnmIsLocalHost(e->transHost);
        const bool live = !ours && fnmIsLocalHost(e->transHost) && ownerRuns(*e);
        out->push_back({e->host, e->path, live, ours});
    }
    fjmEndScan();
    return rc == fjmEnd;
}

}  // namespace

extern "C" {

int fdcCreateFD(int *fdId, const char *fdName) {
    fdcErrorHolder errors;
    if (fdcInitErrs(&errors, fdcTableRows(fdcCreateFDErrs), fdcCreateFDErrs) != fdcSuccess)
        return fdcFailure;
    /* The probe's messages are expected: a new federation's boot file
     * names a file that does not exist yet. */
    uint32_t number = 0;
    fdcShutUp();
    const fomResult probe = fomGetFDID(nullptr, fdName, &number, fomDBModeUpdate,
                                       fcmSessionCurrentGetFunction());
    fdcComplain();
    if (probe == fomSuccess) {
        fdcSignal(&errors, fdcErrFDExists, fdName);
        return fdcFailure;
    }
    if (probe == fomPositionSet) {
        uint32_t made = 0;
        if (fomMakeFD(fdName, &made, 0, 0) != fomSuccess) return fdcFailure;
        if (fdId != nullptr) *fdId = static_cast<int>(made);
        return fdcSuccess;
    }
    /* Any other outcome is a real failure: the probe again, heard. */
    fdcClearErrorContext();
    fomGetFDID(nullptr, fdName, &number, fomDBModeUpdate, fcmSessionCurrentGetFunction());
    return fdcFailure;
}

int fdcDeleteFD(int, const char *fdName, int keepBootFile) {
    fdcErrorHolder errors;
    if (fdcInitErrs(&errors, fdcTableRows(fdcDelFDErrs), fdcDelFDErrs) != fdcSuccess)
        return fdcFailure;
    char lockHost[fdcHostSize] = "", fdHost[fdcHostSize] = "", fdPath[fdcPathSize] = "";
    char journalHost[fdcHostSize] = "", journalDir[fdcPathSize] = "";
    uint32_t fdNumber = 0;
    if (fjmFDInfo(lockHost, fdHost, fdPath, journalHost, journalDir, &fdNumber, nullptr, fdName,
                  0) != fjmOK)
        return fdcFailure;
    /* Without a lock server the exclusive lock below proves nothing: a
     * live process of this host with a journal of the federation would
     * lose its work, so its journal refuses the deletion. */
    std::vector<Journal> journals;
    if (!listJournals(journalHost, journalDir, fdNumber, &journals)) return fdcFailure;
    for (const Journal &j : journals) {
        if (j.ownedByLiveLocalProcess) {
            fdcSignal(&errors, fdcErrDelLock, fdName);
            return fdcFailure;
        }
    }
    if (fomLockFD(fomLockX) != fomSuccess) {
        fdcSignal(&errors, fdcErrDelLock, fdName);
        return fdcFailure;
    }
    const fomSessionData *ws = fomGetWS();
    if (ws == nullptr || fomDoDeleteFD(ws->fdNumber, 1) != fomSuccess) return fdcFailure;
    /* The transaction cannot commit: the files its commit would write are
     * gone. Its journal is ended first, so that the abort that then ends
     * the transaction (and its lock server's transactions) has nothing to
     * undo. */
    if (fsmLogEnd(0) != fsmOK) return fdcFailure;
    fdcAbortTran();
    for (const Journal &j : journals)
        if (!j.ours) fnmRemove(j.host.c_str(), j.path.c_str());
    if (!keepBootFile && fdcNsToDcErr(fnsDelFdInfo(fdName), nullptr, fdName) != fdcSuccess)
        return fdcFailure;
    *fdcTranId() = 0;
    return fdcSuccess;
}

int fdcGetLockServer(int fdId, char *out) {
    fdcErrorHolder errors;
    if (fdcInitErrs(&errors, fdcTableRows(fdcGetLSErrs), fdcGetLSErrs) != fdcSuccess)
        return fdcFailure;
    if (!fomIsOmInitCalled()) {
        fdcErr(&errors, fdcErrLSNotInit, nullptr);
        return fdcFailure;
    }
    if (out == nullptr) {
        fdcErr(&errors, fdcErrLSNilPointer, nullptr);
        return fdcFailure;
    }
    const fomSessionData *ws = fomGetWS();
    if (fdId != 0 && ws != nullptr && static_cast<uint32_t>(fdId) == ws->fdNumber) {
        snprintf(out, fdcHostSize, "%s", ws->lockHost);
        return fdcSuccess;
    }
    memcpy(out, "!!!", 4);
    fdcErr(&errors, fdcErrLSBadFDId, nullptr);
    return fdcFailure;
}

int fdcCheckLS(const char *fdName, char *hostOut) {
    char host[fdcHostSize] = "";
    long fdNumber = 0, partition = 0, pageSize = 0;
    const int status = fnsGetFdInfo(host, nullptr, nullptr, nullptr, nullptr, &fdNumber,
                                     &partition, &pageSize, nullptr, fdName);
    if (OnsToDcErr(status, nullptr, fdName) != fdcSuccess || host[0] == '\0') return 0;
    if (hostOut != nullptr) memcpy(hostOut, host, sizeof host);
    return flmIsLSActive(host) ? 1 : 0;
}

}  // extern "C"
