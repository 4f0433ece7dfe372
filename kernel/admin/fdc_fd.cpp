// The operations on a whole federated database and the queries around its
// lock server.
#include "admin/fdc_fd.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "admin/fdc.h"
#include "admin/fdc_files.h"
#include "names/fns.h"
#include "objects/fom.h"
#include "objects/fom_boot.h"
#include "objects/fom_cat.h"
#include "objects/fom_catcls.h"
#include "objects/fom_lfd.h"
#include "objects/fom_oc.h"
#include "platform/fnl.h"
#include "objects/fom_db.h"
#include "objects/fom_dbrep.h"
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
#include "transactions/fsm_lock.h"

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

namespace {

bool given(const char *text) { return text != nullptr && text[0] != '\0'; }

/* A host and path pair in its real form, when either part is given. */
bool normalise(const char *host, const char *path, fomFileId *out) {
    memset(out, 0, sizeof *out);
    if (!given(host) && !given(path)) return false;
    fnmGetRealName(host != nullptr ? host : "", path != nullptr ? path : "", out->host,
                   out->path);
    return true;
}

/* The closing line of a change, and lock requests back on when the
 * change bypassed them. */
int finishChange(bool ok, FILE *out) {
    if (out != nullptr) {
        fvfprintf(fdcLineChgLeaving, out, "Leaving fvchange (FD)");
        if (ok) fvfprintf(fdcLineChgOK, out, " (OK)\n");
        else fvfprintf(fdcLineChgFailed, out, " (Failed)\n");
        fputc('\n', out);
    }
    fdcSessionData *session = fdcSessionBlock();
    if (session != nullptr && session->lockBypass) {
        flmResume();
        session->lockBypass = 0;
    }
    return ok ? fdcSuccess : fdcFailure;
}

}  // namespace

int fvExitChangeFD(int how, void *root, FILE *out) {
    if (how == 2 && root != nullptr) fomCloseObj(static_cast<fomHandle *>(root), 0, fomGetWS());
    if (how != 0) fomCloseCatOC(fomSystemDBOf(fomGetBootLFDID()), fomDBModeUpdate);
    return finishChange(how == 0, out);
}

int fdcChangeFD(int ignored, const char *lockServer, int fdId, const char *fdHost,
                const char *fdPath, const char *jnlHost, const char *jnlPath, const char *bootHost,
                const char *bootPath, FILE *out) {
    return fdcChangeFDInt(ignored, nullptr, lockServer, fdId, fdHost, fdPath, jnlHost, jnlPath,
                          bootHost, bootPath, out, 1, 1);
}

int fdcChangeFDInt(int, const char *fdName, const char *lockServer, int fdId, const char *fdHost,
                   const char *fdPath, const char *jnlHost, const char *jnlPath,
                   const char *bootHost, const char *bootPath, FILE *out, int check, int) {
    fdcErrorHolder errors;
    if (fdcInitErrs(&errors, fdcTableRows(fdcChangeFDErrs), fdcChangeFDErrs) != fdcSuccess)
        return fdcFailure;
    fomFileId fdFile, journal, bootFile;
    const bool newFDFile = normalise(fdHost, fdPath, &fdFile);
    const bool newJournal = normalise(jnlHost, jnlPath, &journal);
    const bool newBoot = normalise(bootHost, bootPath, &bootFile);
    const bool newLockServer = given(lockServer), newName = given(fdName), newNumber = fdId != 0;

    const uint16_t partition = fomGetBootLFDID();
    const uint16_t catalog = fomSystemDBOf(partition);
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr || fomOpenCatOC(catalog, fomDBModeUpdate) != fomSuccess) {
        fdcErr(&errors, fdcErrChgOpenCat, nullptr);
        return fvExitChangeFD(1, nullptr, out);
    }
    fomHandle root;
    if (fomLookupFDRoot(catalog, &root, fomDBModeUpdate) != fomSuccess) {
        fdcErr(&errors, fdcErrChgReadCat, nullptr);
        if (fomCloseCatOC(catalog, fomDBModeUpdate) != fomSuccess)
            fdcErr(&errors, fdcErrChgCloseCat, nullptr);
        return finishChange(false, out);
    }
    const auto *record = static_cast<const fomRoot2 *>(root.data);
    char currentLock[fomHostSize] = "";
    fomFileId currentJournal;
    if (fomGetFdConnectInfo(const_cast<fomFDInfo *>(&record->info), nullptr, &currentJournal,
                            currentLock) != fomSuccess)
        return fvExitChangeFD(2, &root, out);

    if (out != nullptr) {
        fvfprintf(fdcLineChgCurrent, out, "The current values are:\n\n");
        fvfprintf(fdcLineChgCurLockServer, out, "Lock Server Name = %s\n", currentLock);
        fvfprintf(fdcLineChgCurName, out, "Federated Database Name = %s\n",
                  record->fdName[0] != '\0' ? record->fdName : record->name);
        fvfprintf(fdcLineChgCurJnlHost, out, "Jnl Dir Host = %s\n", currentJournal.host);
        fvfprintf(fdcLineChgCurJnlPath, out, "Jnl Dir Path = %s\n", currentJournal.path);
        fvfprintf(fdcLineChgCurNumber, out, "Federated Database ID = %d\n",
                  static_cast<int>(record->fdNumber));
        fputs("\n\n", out);
        if (newLockServer || newName || newNumber || given(fdHost) || given(fdPath)) {
            fvfprintf(fdcLineChgWillSet, out, "The following values will be set:\n");
            if (newLockServer)
                fvfprintf(fdcLineChgNewLockServer, out, "Lock Server Name = %s\n", lockServer);
            if (newName) fvfprintf(fdcLineChgNewName, out, "Federated Database Name = %s\n", fdName);
            if (newNumber) fvfprintf(fdcLineChgNewNumber, out, "Federated Database ID = %d\n", fdId);
            if (newFDFile) {
                fvfprintf(fdcLineChgNewFDHost, out, "Federated Database Host = %s\n", fdFile.host);
                fvfprintf(fdcLineChgNewFDPath, out, "Federated Database Path = %s\n", fdFile.path);
            }
            if (newJournal) {
                fvfprintf(fdcLineChgNewJnlHost, out, "Journal Host =  %s\n", journal.host);
                fvfprintf(fdcLineChgNewJnlPath, out, "Journal Path = %s\n", journal.path);
            }
        }
    }

    if (check) {
        if (ws->locking == 0) {
            if (newLockServer && strcmp(lockServer, currentLock) != 0) {
                if (out != nullptr)
                    fvfprintf(fdcLineChgVerifyLS, out,
                              "Verifying that Lock Server Process is not running\n");
                if (currentLock[0] != '\0' && flmIsLSActive(currentLock)) {
                    fdcErr(&errors, fdcErrChgLSRunning, nullptr, currentLock);
                    return fvExitChangeFD(2, &root, out);
                }
                if (out != nullptr)
                    fvfprintf(fdcLineChgNoLS, out, "Lock Server Process not detected. Proceeding.\n");
            }
        } else if (currentLock[0] != '\0') {
            /* The change holds the federation against every other user;
             * its own later lock requests are then bypassed. */
            if (fdcLastXLock(0) != fdcSuccess) {
                fdcErr(&errors, fdcErrChgLock, nullptr);
                return fvExitChangeFD(2, &root, out);
            }
        }
    }

    if ((newLockServer || newFDFile || newBoot || newJournal) &&
        fomSetLFDInfo(partition, newLockServer ? lockServer : "", newFDFile ? &fdFile : nullptr,
                      newBoot ? &bootFile : nullptr, newJournal ? &journal : nullptr,
                      0) != fomSuccess)
        return fvExitChangeFD(2, &root, out);
    if ((newNumber || newName) &&
        fomSetGlobalInfo(static_cast<uint32_t>(fdId), newName ? fdName : "") != fomSuccess)
        return fvExitChangeFD(2, &root, out);

    if (fomCloseObj(&root, 0, ws) != fomSuccess) {
        fdcErr(&errors, fdcErrChgCloseRoot, nullptr);
        return fvExitChangeFD(1, nullptr, out);
    }
    if (fomCloseCatOC(catalog, fomDBModeUpdate) != fomSuccess) {
        fdcErr(&errors, fdcErrChgCloseCat, nullptr);
        return finishChange(false, out);
    }
    return fvExitChangeFD(0, nullptr, out);
}

int fdcLastXLock(int noWait) {
    /* The last exclusive mode: besides holding the federation against
     * every other transaction, it keeps anyone from queueing behind it, so
     * that the change is not followed by transactions that waited through
     * it with the old settings. The wait is this request's alone. */
    const int wait = fsmLockReqCtrl();
    fsmSetLockReqCtrl(noWait ? 0 : flmWaitForever);
    const fomResult locked = fomLockFD(flmLastX);
    fsmSetLockReqCtrl(wait);
    if (locked != fomSuccess) return fdcFailure;
    flmBypass();
    if (fdcSessionData *session = fdcSessionBlock()) session->lockBypass = 1;
    return fdcSuccess;
}

int fdcComplainAboutReplicas(void) {
    fdcErrorHolder errors;
    if (fdcInitErrs(&errors, fdcTableRows(fdcCatMvDBErrs), fdcCatMvDBErrs) != fdcSuccess)
        return fdcFailure;
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr || fomOpenCatOC(fomGlobalDB, fomDBModeRead) != fomSuccess) return fdcFailure;
    int result = fdcSuccess;
    for (uint16_t id = 0;;) {
        fomHandle location;
        const fomResult r = fomCatNextDBEntry(fomGlobalDB, &id, &location, fomDBModeRead, 2);
        if (r == fomEnd) break;
        if (r != fomSuccess) {
            result = fdcFailure;
            break;
        }
        const auto *l = static_cast<const fomDBLocation *>(location.data);
        const bool replicated = l->numReplicas > 1 || l->numTieBreakers > 0;
        char name[fomCatNameSize];
        snprintf(name, sizeof name, "%s", l->name);
        fomCloseObj(&location, 0, ws);
        if (replicated) {
            fdcSignal(&errors, fdcErrMvReplicated, name);
            result = fdcFailure;
            break;
        }
    }
    fomCloseCatOC(fomGlobalDB, fomDBModeRead);
    return result;
}

namespace {

/* Whether two files of this host are one (a path through another name
 * included); files of other hosts are told apart by their real names. */
bool sameFile(const char *hostA, const char *pathA, const char *hostB, const char *pathB) {
    fomFileId a, b;
    normalise(hostA, pathA, &a);
    normalise(hostB, pathB, &b);
    if (strcmp(a.host, b.host) == 0 && strcmp(a.path, b.path) == 0) return true;
    struct stat sa, sb;
    return fnmIsLocalHost(a.host) && fnmIsLocalHost(b.host) && stat(pathA, &sa) == 0 &&
           stat(pathB, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

int fdcCopyFD(int fdId, int, const char *destHost, const char *destDir, FILE *out) {
    fdcErrorHolder errors;
    if (fdcInitErrs(&errors, fdcTableRows(fdcCopyFDErrs), fdcCopyFDErrs) != fdcSuccess)
        return fdcFailure;
    if (destHost == nullptr) destHost = "";
    if (fdcComplainAboutReplicas() != fdcSuccess) return fdcFailure;
    fdcFileInfo *list = fdcGetFileInfo(0);
    if (list == nullptr) return fdcFailure;
    struct Copy {
        const fdcFileInfo *from;
        char to[fdcFileNameSize];
    };
    std::vector<Copy> copies;
    auto fail = [&list]() {
        fdcFreeFileInfo(list);
        return fdcFailure;
    };
    /* Everything is checked before the first copy: a missing source, or a
     * destination that is a source (copying a file onto itself empties
     * it), leaves the destination as it was. */
    for (const fdcFileInfo *e = list; e != nullptr; e = e->next) {
        if (e->kind != fdcDBImageFile && e->kind != fdcPartitionFile) continue;
        if (fnmExists(e->host, e->path) != 1) {
            fdcErr(&errors, fdcErrCopyMissing, nullptr, e->host, e->path);
            return fail();
        }
        Copy c = {e, ""};
        if (fdcMakeFileName(destDir, fssFileName(e->path), c.to) == nullptr) {
            fdcErr(&errors, fdcErrCopyFailed, nullptr, e->host, e->path, destHost, destDir,
                   "the destination name is too long");
            return fail();
        }
        if (sameFile(e->host, e->path, destHost, c.to)) {
            fdcErr(&errors, fdcErrCopyFailed, nullptr, e->host, e->path, destHost, c.to,
                   "the destination is the file itself");
            return fail();
        }
        copies.push_back(c);
    }
    if (out != nullptr)
        fvfprintf(fdcLineCopyFiles, out,
                  "Copying the following Federated Database files to the destination "
                  "directory:\n");
    for (const Copy &c : copies) {
        if (out != nullptr) fprintf(out, "%s:%s\n", c.from->host, c.from->path);
        if (fnmCopy(c.from->host, c.from->path, destHost, c.to) != 0) {
            fdcErr(&errors, fdcErrCopyFailed, nullptr, c.from->host, c.from->path, destHost,
                   c.to, fnmGetLastErrorString());
            return fail();
        }
    }
    if (out != nullptr) fvfprintf(fdcLineCopyNames, out, "\nCreating new Name Service values...\n");
    const fdcFileInfo *system = fdcFindFileInfo(list, fdcPartitionFile);
    const fdcFileInfo *bootFile = fdcFindFileInfo(list, fdcBootFile);
    char systemCopy[fdcFileNameSize] = "", bootCopy[fdcFileNameSize] = "";
    const fomSessionData *ws = fomGetWS();
    if (system == nullptr || bootFile == nullptr || ws == nullptr ||
        fdcMakeFileName(destDir, fssFileName(system->path), systemCopy) == nullptr ||
        fdcMakeFileName(destDir, fssFileName(bootFile->path), bootCopy) == nullptr)
        return fail();
    const int status = fnsSetLfdInfo(ws->lockHost, destHost, systemCopy, destHost, destDir, fdId,
                                     fomGetBootLFDID(), fomGetPgSize(), destHost, bootCopy, 0);
    fdcFreeFileInfo(list);
    return fdcNsToDcErr(status, destHost, bootCopy);
}

int fdcUpdateDbCatalogs(int, const char *newHost, const char *newDir, int warnOnly) {
    fdcErrorHolder errors;
    if (fdcInitErrs(&errors, fdcTableRows(fdcCatMvDBErrs), fdcCatMvDBErrs) != fdcSuccess)
        return fdcFailure;
    if (newHost == nullptr) newHost = "";
    if (fdcComplainAboutReplicas() != fdcSuccess) return fdcFailure;
    fdcFileInfo *list = fdcGetFileInfo(0);
    if (list == nullptr) return fdcFailure;
    int result = fdcSuccess;
    for (const fdcFileInfo *e = list; e != nullptr && result == fdcSuccess; e = e->next) {
        if (e->kind != fdcDBImageFile) continue;
        char path[fdcFileNameSize];
        if (fdcMakeFileName(newDir, fssFileName(e->path), path) == nullptr ||
            fnmExists(newHost, path) != 1) {
            if (warnOnly) {
                fvfprintf(fdcLineDBFileMissing, stderr,
                          "WARNING: unable to locate Database File \"%s:%s\".\n", newHost, path);
                continue;
            }
            fdcErr(&errors, fdcErrMvDBMissing, nullptr, newHost, path);
            result = fdcFailure;
            break;
        }
        if (fomMoveDBRepFile(static_cast<uint16_t>(e->number), static_cast<uint16_t>(e->partition),
                             newHost, path, 1) != fomSuccess) {
            fdcErr(&errors, fdcErrMvDBEntry, nullptr, e->name != nullptr ? e->name : "");
            result = fdcFailure;
        }
    }
    fdcFreeFileInfo(list);
    return result;
}

int fdcUpdateLfdCatalogs(const char *bootHost, const char *newDir, const char *lockServer,
                         const char *jnlHost, const char *jnlDir, int fdId, const char *fdName) {
    fdcErrorHolder errors;
    if (fdcInitErrs(&errors, fdcTableRows(fdcCatMvDBErrs), fdcCatMvDBErrs) != fdcSuccess)
        return fdcFailure;
    if (bootHost == nullptr) bootHost = "";
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr || fomOpenCatOC(fomGlobalDB, fomDBModeUpdate) != fomSuccess)
        return fdcFailure;
    auto fail = []() {
        fomCloseCatOC(fomGlobalDB, fomDBModeUpdate);
        return fdcFailure;
    };
    std::vector<uint16_t> partitions;
    for (uint16_t p = 0;;) {
        fomHandle entry;
        const fomResult r = fomCatNextLFDEntry(&p, &entry, fomDBModeRead);
        if (r == fomEnd) break;
        if (r != fomSuccess) return fail();
        fomCloseObj(&entry, 0, ws);
        partitions.push_back(p);
    }
    if ((fdId != 0 || given(fdName)) &&
        fomDoSetGlobalInfo(static_cast<uint32_t>(fdId), fdName != nullptr ? fdName : "", 1) !=
            fomSuccess)
        return fail();
    fomFileId journal;
    const bool newJournal = normalise(jnlHost, jnlDir, &journal);
    for (uint16_t p : partitions) {
        fomFileId system, bootFile, oldJournal;
        char oldLock[fomHostSize] = "";
        if (fomGetLFDInfo(p, &system, &oldJournal, oldLock, &bootFile, nullptr, nullptr,
                          nullptr) != fomSuccess) {
            fdcErr(&errors, fdcErrMvAPRead, nullptr, static_cast<int>(p));
            return fail();
        }
        /* The boot file moves with the partition too: left as it was, the
         * commit would write the new values into the old place's boot
         * file (for a copy, into the original federation's). */
        char systemPath[fdcFileNameSize], bootPath[fdcFileNameSize];
        fomFileId newSystem, newBoot;
        if (fdcMakeFileName(newDir, fssFileName(system.path), systemPath) == nullptr ||
            fdcMakeFileName(newDir, fssFileName(bootFile.path), bootPath) == nullptr ||
            fnmExists(bootHost, systemPath) != 1) {
            fdcErr(&errors, fdcErrMvAPMissing, nullptr, bootHost, systemPath);
            return fail();
        }
        normalise(bootHost, systemPath, &newSystem);
        normalise(bootHost, bootPath, &newBoot);
        /* Setting a partition's information opens the partition, by the
         * place the catalog names unless it is open already; for a copy
         * that place is the original's, whose root would be written. So
         * a partition other than the session's own is opened at its new
         * place first. */
        if (p != fomGetBootLFDID() &&
            fomOpenPartition(&newSystem, given(lockServer) ? lockServer : oldLock,
                             newJournal ? &journal : &oldJournal, fomDBModeUpdate, p,
                             nullptr) != fomSuccess) {
            fdcErr(&errors, fdcErrMvAPUpdate, nullptr, static_cast<int>(p));
            return fail();
        }
        if (fomDoSetLFDInfo(p, lockServer != nullptr ? lockServer : "", &newSystem, &newBoot,
                            newJournal ? &journal : nullptr, static_cast<uint32_t>(fdId),
                            fdName != nullptr ? fdName : "", 0) != fomSuccess) {
            fdcErr(&errors, fdcErrMvAPUpdate, nullptr, static_cast<int>(p));
            return fail();
        }
    }
    if (fomCloseCatOC(fomGlobalDB, fomDBModeUpdate) != fomSuccess) return fdcFailure;
    return fdcSuccess;
}

int fdcFixUpCopiedFD(int, int fdId, const char *host, const char *dir, const char *fdName,
                     const char *lockServer, int, FILE *out) {
    fdcErrorHolder errors;
    if (fdcInitErrs(&errors, fdcTableRows(fdcCopyFDErrs), fdcCopyFDErrs) != fdcSuccess)
        return fdcFailure;
    if (out != nullptr)
        fvfprintf(fdcLineCopyCatalog, out, "Now updating System Name Space (catalog) values...\n");
    if (fdcUpdateLfdCatalogs(host, dir, lockServer, host, dir, fdId, fdName) != fdcSuccess) {
        fdcErr(&errors, fdcErrCopyCatalog, nullptr);
        return fdcFailure;
    }
    if (out != nullptr) fvfprintf(fdcLineCopyDBFiles, out, "Now updating Database File Locations...\n");
    if (fdcUpdateDbCatalogs(0, host, dir, 0) != fdcSuccess) return fdcFailure;
    if (out != nullptr) fvfprintf(fdcLineCopyDone, out, "\nFederated Database Copy complete.\n");
    return fdcSuccess;
}

int fdcWriteSysName(void *, const char *name) {
    if (!given(name)) return fdcFailure;
    /* The object manager writes the name into the global root and into
     * every partition's root and boot file, in the transaction. */
    return fomDoSetGlobalInfo(0, name, 0) == fomSuccess ? fdcSuccess : fdcFailure;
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

namespace {

/* bootFile as the host and path that really hold it, and its directory. */
bool splitBootFile(const char *bootFile, fomFileId *boot, char *directory) {
    char host[fnsHostMax + 1] = "", path[fnsPathMax + 1] = "";
    if (!given(bootFile)) return false;
    if (fnsIsNormFdName(bootFile)) {
        if (!fnsCrackNormFdName(host, path, bootFile)) return false;
    } else if (snprintf(path, sizeof path, "%s", bootFile) >= int(sizeof path)) {
        return false;
    }
    normalise(host, path, boot);
    const char *slash = strrchr(boot->path, '/');
    if (slash == nullptr) {
        memcpy(directory, ".", 2);
    } else {
        const size_t length = slash == boot->path ? 1 : size_t(slash - boot->path);
        memcpy(directory, boot->path, length);
        directory[length] = '\0';
    }
    return true;
}

/* A host and path pair when both parts are given, in its real form. */
bool givenPair(const char *host, const char *path, fomFileId *out) {
    return given(host) && given(path) && normalise(host, path, out);
}

/* Refuses a federation with a replicated database (2971) before an install
 * writes anything. The federation is opened for reading at the place the
 * new values name, through a boot file of those values (named as the real
 * one, so the federation's name is the same) in a private temporary
 * directory, removed again: the real boot file still names the old place
 * when the files were moved, and must not change before the refusal. A
 * federation that cannot be opened there is refused too (2921, the name
 * bootFile); the real open would fail the same way. Leaves no transaction
 * and no boot values in the session. 2000 or 0. */
int refuseReplicatedBeforeInstall(const char *lockServer, const fomFileId *fdFile,
                                  const fomFileId *journal, long number, long partition,
                                  long pageSize, int kind, const char *bootName,
                                  const char *bootFile) {
    const char *tmp = getenv("TMPDIR");
    std::string dirName = std::string(given(tmp) ? tmp : "/tmp") + "/fdcinstall.XXXXXX";
    if (mkdtemp(&dirName[0]) == nullptr) {
        fdcSignalError(fdcKindOpenFD, bootFile);
        return fdcFailure;
    }
    const std::string probe = dirName + "/" + bootName;
    int result = fdcFailure;
    if (fdcNsToDcErr(fnsSetLfdInfo(lockServer, fdFile->host, fdFile->path, journal->host,
                                   journal->path, number, partition, pageSize, "", probe.c_str(),
                                   kind),
                     "", probe.c_str()) == fdcSuccess) {
        if (fomBeginTran(fdcTranId(), 0, 1) != fomSuccess) {
            fdcSignalError(fdcKindBeginTran, nullptr);
        } else {
            uint32_t opened = 0;
            if (fomSkipFDInfoCheck() == fomSuccess &&
                fomGetFDID(nullptr, probe.c_str(), &opened, fomDBModeRead,
                           fcmSessionCurrentGetFunction()) == fomSuccess)
                result = fdcComplainAboutReplicas();
            else
                fdcSignalError(fdcKindOpenFD, bootFile);
            const fomSessionData *ws = fomGetWS();
            if (ws != nullptr && ws->tranId != 0) fdcAbortTran();
        }
    }
    *fdcTranId() = 0;
    /* The next open boots from the real boot file. */
    if (fomResetBoot() != fomSuccess) result = fdcFailure;
    unlink(probe.c_str());
    rmdir(dirName.c_str());
    return result;
}

/* The whole boot file at host and path, byte for byte, into bytes. */
bool readBootBytes(const char *host, const char *path, std::string *bytes, unsigned *mode) {
    const int fd = fnmOpen(host, path, O_RDONLY, 0);
    if (fd < 0) return false;
    bool ok = fnmGetMode(fd, mode) == 0;
    bytes->clear();
    char chunk[4096];
    for (int n; ok && (n = fnmRead(fd, chunk, sizeof chunk)) != 0;) {
        if (n < 0) ok = false;
        else bytes->append(chunk, size_t(n));
    }
    if (fnmClose(fd) != 0) ok = false;
    return ok;
}

/* Puts bytes back as the boot file at host and path: written and synced
 * beside it, renamed over it and its name made durable, so the boot file
 * is at every moment either the rewritten one or the original, whole. */
bool restoreBootBytes(const char *host, const char *path, const std::string &bytes,
                      unsigned mode) {
    char suffix[48];
    snprintf(suffix, sizeof suffix, ".restore.%ld", long(getpid()));
    const std::string temp = std::string(path) + suffix;
    fnmRemove(host, temp.c_str());
    const int fd = fnmOpen(host, temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_EXCL,
                           mode & 07777);
    if (fd < 0) return false;
    bool ok = true;
    for (size_t done = 0; ok && done < bytes.size();) {
        const size_t left = bytes.size() - done;
        const int n = fnmWrite(fd, bytes.data() + done, left > 65536 ? 65536u : unsigned(left));
        if (n <= 0) ok = false;
        else done += size_t(n);
    }
    if (ok && fnmSync(fd) != 0) ok = false;
    if (fnmClose(fd) != 0) ok = false;
    if (ok && fnmRename(host, temp.c_str(), host, path) != 0) ok = false;
    if (!ok) {
        fnmRemove(host, temp.c_str());
        return false;
    }
    return fnmSyncDirectoryOf(host, path) == 0;
}

}  // namespace

int _fdcInsResetNS(const fdcBootValues *old, const char *bootHost, const char *bootPath) {
    return fdcNsToDcErr(fnsSetLfdInfo(old->lockServer, old->fdHost, old->fdFile, old->jnlHost,
                                      old->jnlPath, old->fdNumber, old->partition, old->pageSize,
                                      bootHost, bootPath, old->kind),
                        bootHost, bootPath);
}

int fdcInstallFD(FILE *out, int noLock, int warnOnMissingDBFiles, int noLockRequests,
                 int skipDBFiles, const char *fdHost, const char *fdPath, const char *fdName,
                 const char *dbHost, const char *dbDir, const char *jnlHost, const char *jnlDir,
                 const char *lockServer, int fdId, const char *bootFile) {
    /* The kernel comes first: every message below needs the session. It
     * is the same start as the frame's (once per process). */
    if (fdcStartKernel() != fdcSuccess) {
        fdcSignalError(fdcKindInit, nullptr);
        return fdcFailure;
    }
    fdcErrorHolder errors;
    if (fdcInitErrs(&errors, fdcTableRows(fdcInsFDErrs), fdcInsFDErrs) != fdcSuccess)
        return fdcFailure;
    if (out != nullptr) fvfprintf(fdcLineInsUpdating, out, "Updating Name Service values...\n");
    const char *localHost = fnmLocalHostName();
    fomFileId boot;
    char bootDir[fdcPathSize];
    if (!splitBootFile(bootFile, &boot, bootDir)) {
        fdcSignalError(fdcKindNoFDName, nullptr);
        return fdcFailure;
    }

    fdcBootValues old;
    memset(&old, 0, sizeof old);
    if (fdcNsToDcErr(fnsGetLfdInfo(old.lockServer, old.fdHost, old.fdFile, old.jnlHost,
                                   old.jnlPath, &old.fdNumber, &old.partition, &old.pageSize,
                                   &old.kind, boot.host, boot.path),
                     boot.host, boot.path) != fdcSuccess)
        return fdcFailure;
    long pageSize = old.pageSize, number = old.fdNumber;
    if (old.fdFile[0] == '\0') {
        fdcErr(&errors, fdcErrInsNoFDFile, nullptr);
        return fdcFailure;
    }
    if (pageSize == 0) {
        if (out != nullptr)
            fvfprintf(fdcLineInsNoPageSize, out, "WARNING: Boot File missing fvPageSize, assuming 8192\n");
        pageSize = 8192;
    }
    if (number == 0) {
        if (out != nullptr)
            fvfprintf(fdcLineInsNoNumber, out, "WARNING: Boot File missing fvFDNumber, assuming 1\n");
        number = 1;
    }
    if (old.lockServer[0] == '\0' && out != nullptr)
        fvfprintf(fdcLineInsNoLockServer, out,
                  "WARNING: Boot File missing fvLockServerName, assuming %s\n", localHost);

    /* The new values: what is given, else the boot file's own place. */
    fomFileId fdFile, databases, journal;
    if (!givenPair(fdHost, fdPath, &fdFile)) {
        char path[fdcFileNameSize];
        if (fdcMakeFileName(bootDir, fssFileName(old.fdFile), path) == nullptr) {
            fdcErr(&errors, fdcErrInsNoFDFile, nullptr);
            return fdcFailure;
        }
        normalise(boot.host, path, &fdFile);
    }
    if (!givenPair(dbHost, dbDir, &databases)) normalise(boot.host, bootDir, &databases);
    if (!givenPair(jnlHost, jnlDir, &journal)) normalise(boot.host, bootDir, &journal);
    if (fdId != 0) number = fdId;
    const char *newLockServer = given(lockServer) ? lockServer : localHost;

    if (noLock) {
        if (fomNoLock() != fomSuccess) {
            fdcSignalError(fdcKindNoLock, nullptr);
            return fdcFailure;
        }
    } else if (noLockRequests) {
        fsmSetLockReqCtrl(0);
    }
    /* A replicated database is refused before anything is written. */
    if (refuseReplicatedBeforeInstall(newLockServer, &fdFile, &journal, number, old.partition,
                                      pageSize, old.kind, fssFileName(boot.path),
                                      bootFile) != fdcSuccess)
        return fdcFailure;
    if (fomBeginTran(fdcTranId(), 0, 1) != fomSuccess) {
        fdcSignalError(fdcKindBeginTran, nullptr);
        return fdcFailure;
    }

    /* The boot file's own bytes, kept to put back on failure: writing the
     * values read would not give them back (comments, layout, a partition
     * line the file never had). */
    std::string originalBoot;
    unsigned originalMode = 0644;
    const bool haveOriginal = readBootBytes(boot.host, boot.path, &originalBoot, &originalMode);
    auto restoreBoot = [&]() {
        if (!haveOriginal || !restoreBootBytes(boot.host, boot.path, originalBoot, originalMode))
            _fdcInsResetNS(&old, boot.host, boot.path);
    };
    if (fdcNsToDcErr(fnsSetLfdInfo(newLockServer, fdFile.host, fdFile.path, journal.host,
                                   journal.path, number, old.partition, pageSize, boot.host,
                                   boot.path, old.kind),
                     boot.host, boot.path) != fdcSuccess) {
        fdcAbortTran();
        return fdcFailure;
    }
    /* From here every failure puts the old boot file back: the catalog
     * changes die with the aborted transaction, the boot file is not in it. */
    auto rollBack = [&]() {
        fdcAbortTran();
        restoreBoot();
        return fdcFailure;
    };
    /* The catalog still names the old places until the update below: the
     * open must not compare it with the rewritten boot file. */
    if (fomSkipFDInfoCheck() != fomSuccess) return rollBack();
    uint32_t opened = 0;
    if (fomGetFDID(nullptr, bootFile, &opened, fomDBModeUpdate, fcmSessionCurrentGetFunction()) !=
        fomSuccess) {
        fdcSignalError(fdcKindOpenFD, bootFile);
        return rollBack();
    }
    /* Checked again under this transaction's open: a database replicated
     * since the check above is still refused before any catalog change. */
    if (fdcComplainAboutReplicas() != fdcSuccess) return rollBack();
    if (out != nullptr)
        fvfprintf(fdcLineInsCatalog, out, "Now updating System Name Space (catalog) values...\n");
    if (fdcUpdateLfdCatalogs(boot.host, bootDir, newLockServer, journal.host, journal.path,
                             int(number), fdName) != fdcSuccess)
        return rollBack();
    if (skipDBFiles) {
        if (out != nullptr)
            fvfprintf(fdcLineInsSkipDBFiles, out,
                      "WARNING: Updating of Database File locations will be skipped...\n");
    } else {
        if (out != nullptr)
            fvfprintf(fdcLineInsDBFiles, out, "Now updating Database File locations...\n");
        if (fdcUpdateDbCatalogs(int(number), databases.host, databases.path,
                                warnOnMissingDBFiles) != fdcSuccess)
            return rollBack();
    }
    const fomSessionData *ws = fomGetWS();
    if (ws == nullptr || fomCloseFD(ws->fdNumber) != fomSuccess) {
        fdcSignalError(fdcKindCloseFD, nullptr);
        return rollBack();
    }
    if (fomCommitTran(uint32_t(*fdcTranId()), 0) != fomSuccess) {
        fdcSignalError(fdcKindCommitTran, nullptr);
        restoreBoot();
        return fdcFailure;
    }
    *fdcTranId() = 0;
    if (out != nullptr)
        fvfprintf(fdcLineInsDone, out, "\nFederated Database Installation complete.\n");
    return fdcSuccess;
}

}  // extern "C"
