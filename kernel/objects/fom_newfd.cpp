// Creating and deleting a federated database (fom_newfd.h).
#include "objects/fom_newfd.h"

#include <stdio.h>
#include <string.h>

#include <vector>

#include "names/fns.h"
#include "objects/fom_boot.h"
#include "objects/fom_cat.h"
#include "objects/fom_catcls.h"
#include "objects/fom_db.h"
#include "objects/fom_dbrep.h"
#include "objects/fom_file.h"
#include "objects/fom_later.h"
#include "objects/fom_lfd.h"
#include "objects/fom_newdb.h"
#include "objects/fom_obj.h"
#include "objects/fom_oc.h"
#include "objects/fom_sdb.h"
#include "objects/fom_text.h"
#include "objects/fom_tran.h"
#include "platform/feh.h"
#include "storage/base/fsm_err.h"
#include "storage/startup/fsm.h"
#include "storage/containers/fsm_file.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/io/fsm_io.h"
#include "storage/containers/fsm_ocset.h"
#include "storage/containers/fsm_replica.h"
#include "transactions/fsm_log.h"
#include "transactions/fsm_tran.h"
#include "types/ftm.h"

namespace {

// Shared by createGlobalContainers and createPartitionDefaultContainer, so the default container
// has one name in database 1 and in a partition's system database.
constexpr const char *kDefaultContainerName = "_fvDefaultContObj";
// Page counts and growth percentages. The default pair replaces an argument of 0; the schema pair
// is fixed and no caller can change it.
enum { kDefaultPages = 4, kDefaultGrowth = 10, kSchemaPages = 40, kSchemaGrowth = 40 };

// The directory part of path ("." when it has none).
void directoryOf(const char *path, char *out, size_t size) {
    // The last slash decides: "/data/fd.JNL" gives "/data" and "fd.JNL" gives ".".
    const char *slash = strrchr(path, '/');
    if (slash == nullptr) {
        fomCopyText(out, size, ".");
        return;
    }
    // A slash in first place is kept, since dropping it would leave an empty directory: "/fd.JNL"
    // gives n = 1 and so "/". Otherwise the slash itself is left out.
    const size_t n = slash == path ? 1 : size_t(slash - path);
    snprintf(out, size, "%.*s", int(n), path);
}

// The FD root of the new system database db: flags 0, the current schema
// version, global-containers word 1, the session's FD number, the name, and
// the connection information of partition.
fomResult createFDRoot(uint16_t db, uint16_t partition, const char *name, const char *fdName,
                       const fomFileId *systemDBFile, const fomFileId *journalFile,
                       const char *lockHost) {
    fomSessionData *ws = fomGetWS();
    fomHandle root;
    // On success the root is open and this function owes its close, so nothing below may return
    // before fomCloseObj.
    if (fomCreateFDRoot(db, &root) != fomSuccess) return fomFailure;
    auto *r = static_cast<fomRoot2 *>(root.data);
    r->flags = 0;
    r->reserved = 1;  // the global-containers word
    r->fdNumber = ws->fdNumber;
    fomCopyText(r->name, sizeof r->name, name);
    fomCopyText(r->fdName, sizeof r->fdName, fdName);
    r->info.partitionId = partition;
    // The root records the directory of the journal file, not the file itself, so a file id is
    // built from the journal's host and the directory part of its path.
    fomFileId journalDir;
    memset(&journalDir, 0, sizeof journalDir);
    fomCopyText(journalDir.host, sizeof journalDir.host, journalFile->host);
    directoryOf(journalFile->path, journalDir.path, sizeof journalDir.path);
    fomCopyText(r->info.lockHost, sizeof r->info.lockHost, lockHost);
    // The outcome is kept instead of returned at once, because the root must be closed whether or
    // not both file ids could be stored.
    const bool set = fomSetFileId(&r->info.systemDB, systemDBFile) == fomSuccess &&
                     fomSetFileId(&r->info.journalDir, &journalDir) == fomSuccess;
    const bool closed = fomCloseObj(&root, 0, ws) == fomSuccess;
    return set && closed ? fomSuccess : fomFailure;
}

// Containers 2 and 3 of database 1 and the master schema object in 3.
fomResult createGlobalContainers(uint16_t fileDb, int pages, int growth) {
    fomSessionData *ws = fomGetWS();
    // 0 pages asks for the default size and a negative count for no default container. The count
    // has to be tested before the cast to uint32_t below, which would turn -1 into a huge number.
    if (pages >= 0) {
        if (pages == 0) pages = kDefaultPages;
        if (growth == 0) growth = kDefaultGrowth;
        // The container number is the result to check: the fresh database root has highest
        // container 1, so this one must come out as fomDefaultContainer. A different number counts
        // as failure, because later code addresses the container by that constant.
        if (fomNewOC2(fileDb, fomGlobalDB, 0, uint32_t(pages), uint32_t(growth),
                      kDefaultContainerName, 1) != fomDefaultContainer) {
            fomErr(fomMsgFDDefaultContainer);
            return fomFailure;
        }
    } else {
        // No default container: its number stays reserved, so that the
        // schema container is 3 as booting expects.
        fomHandle root;
        if (fomOpenDBRootObj(fomGlobalDB, fomGlobalDB, &root, fomDBModeUpdate) != fomSuccess) {
            fomErr(fomMsgSchemaContainerCreate);
            return fomFailure;
        }
        // Raising the highest number from 1 to 2 without making a container lets the next
        // fomNewOC2 hand out 3, just as it would after a real default container.
        static_cast<fomDBRoot2 *>(root.data)->hiOcId = fomDefaultContainer;
        if (fomCloseObj(&root, 0, ws) != fomSuccess) {
            fomErr(fomMsgSchemaContainerCreate);
            return fomFailure;
        }
    }
    // This has to follow the default container or the reservation above, since the number comes
    // from the order of creation; the comparison catches a container that did not become 3.
    if (fomNewOC2(fileDb, fomGlobalDB, 0, kSchemaPages, kSchemaGrowth, nullptr, 1) !=
        fomSchemaContainer) {
        fomErr(fomMsgSchemaContainerCreate);
        return fomFailure;
    }
    // The database id goes in the low 16 bits and the container number in the high 16: database 1
    // and container 3 give 0x00030001.
    const uint32_t dbOc = uint32_t(fomGlobalDB) | (uint32_t(fomSchemaContainer) << 16);
    fomHandle master;
    if (fomNewObjInOC(ftmSchemaTypeN(), dbOc, 0, &master, 0, 0, 0, nullptr, 0) != fomSuccess) {
        fomErr(fomMsgSchemaContainerCreate);
        return fomFailure;
    }
    fsmOID oid;
    // The steps depend on each other: the object's id is read from its handle, recorded as the
    // object of the schema container, and then the schema is initialised in the object. The first
    // failure skips the rest, but the handle is still closed below.
    bool ok = fomHanFillOid(&master, &oid) == fomSuccess &&
              fsmSetOcOID(fomGlobalDB, fomSchemaContainer, &oid) == fsmOK &&
              ftmInitSchema(&master) != 0;
    if (fomCloseObj(&master, 0, ws) != fomSuccess) ok = false;
    if (!ok) {
        fomErr(fomMsgSchemaContainerCreate);
        return fomFailure;
    }
    return fomSuccess;
}

// Default container 2 of a new partition's system database (pages 0: 4,
// growth 0: 10 percent; negative pages: none).
fomResult createPartitionDefaultContainer(uint16_t db, int pages, int growth) {
    // Having no default container is a valid request here, and unlike in createGlobalContainers no
    // number needs reserving, as no container with a fixed number is created after it.
    if (pages < 0) return fomSuccess;
    if (pages == 0) pages = kDefaultPages;
    if (growth == 0) growth = kDefaultGrowth;
    if (fomNewOC(db, 0, uint32_t(pages), uint32_t(growth), kDefaultContainerName, 1) !=
        fomDefaultContainer) {
        fomErr(fomMsgFDDefaultContainer);
        return fomFailure;
    }
    return fomSuccess;
}

// Images of database 1's containers in partition's system database (its
// catalog container open for update), and the global root's
// global-containers word in the partition's root. A failure after the
// first image aborts the transaction (2589): images half made cannot be
// taken back on the spot.
fomResult replicate_global_containers(uint16_t partition) {
    fomSessionData *ws = fomGetWS();
    // Every failure in this function leaves through here. The abort ends the whole transaction, so
    // the caller must return directly and must not close the catalog containers afterwards.
    auto abortAll = [&]() {
        fomErr(fomMsgUnrecoverable);
        fomAbortTranSystem(0);
        return fomFailure;
    };
    if (fomOpenCatOC(fomGlobalDB, fomDBModeRead) != fomSuccess) return abortAll();
    // The catalog container is copied ahead of the loop, which then passes over it when the
    // iteration reaches it.
    if (fomReplOC(fomGlobalDB, fomCatalogContainer, partition) != fomSuccess) return abortAll();
    // The cursor of the iteration: database id, then container number. It starts at container 0,
    // and after each successful step position[1] holds the number of the container found.
    uint16_t position[2] = {fomGlobalDB, 0};
    for (;;) {
        fomHandle entry;
        const fomResult next = fomCatNextOCEntry(position, &entry, 0, 0);
        if (next == fomEnd) break;
        if (next != fomSuccess) return abortAll();
        const uint16_t oc = position[1];
        if (oc == fomCatalogContainer) continue;
        const uint32_t dbOc = uint32_t(fomGlobalDB) | (uint32_t(oc) << 16);
        // Each container is opened for read around its copy and closed again before the next one,
        // so a failed copy still reaches the close before the abort.
        if (fomOpenOC(dbOc, nullptr, fomDBModeRead) != fomSuccess) return abortAll();
        const bool copied = fomReplOC(fomGlobalDB, oc, partition) == fomSuccess;
        // A container the copy left closed is not an error.
        const bool closed = fomCloseOC(fomGlobalDB, oc, 1, nullptr) == fomSuccess ||
                            fsmGetWS()->lastStatus == fsmRetry;
        if (!copied || !closed) return abortAll();
    }
    fomHandle global, root;
    if (fomLookupFDRoot(fomGlobalDB, &global, fomDBModeRead) != fomSuccess) return abortAll();
    // The word is copied out while the global root is open, because global.data may not be read
    // once the handle is closed. The partition's root then gets the same value, replacing the 1
    // that createFDRoot wrote.
    const uint32_t word = static_cast<const fomRoot2 *>(global.data)->reserved;
    fomCloseObj(&global, 0, ws);
    if (fomLookupFDRoot(partition, &root, fomDBModeUpdate) != fomSuccess) return abortAll();
    static_cast<fomRoot2 *>(root.data)->reserved = word;
    fomCloseObj(&root, 0, ws);
    if (fomCloseCatOC(fomGlobalDB, fomDBModeRead) != fomSuccess) return abortAll();
    return fomSuccess;
}

// The partition object, the location of its system database and that
// database's image, in the global catalog.
fomResult createEntriesForLFD(uint16_t partition, const char *name, const fomFileId *systemDBFile,
                              const fomFileId *journalDir, const fomFileId *bootFile,
                              const char *lockHost) {
    fomSessionData *ws = fomGetWS();
    if (fomOpenCatOC(fomGlobalDB, fomDBModeUpdate) != fomSuccess) return fomFailure;
    // Usable from here on, since it closes the catalog opened just above. Handles of objects in
    // the catalog must already be closed when it is called.
    auto fail = [&]() {
        fomCloseCatOC(fomGlobalDB, fomDBModeUpdate);
        return fomFailure;
    };
    fomHandle lfd;
    if (fomCreateLFDObj(fomGlobalDB, partition, &lfd) != fomSuccess) return fail();
    auto *p = static_cast<fomLFD *>(lfd.data);
    p->flags = 0;
    p->info.partitionId = partition;
    fomCopyText(p->info.lockHost, sizeof p->info.lockHost, lockHost);
    fomCopyText(p->name, sizeof p->name, name);
    // A file id that cannot be stored does not end the function at once: the partition object is
    // closed first, and only then is the catalog closed and the failure returned.
    bool ok = fomSetFileId(&p->info.systemDB, systemDBFile) == fomSuccess &&
              fomSetFileId(&p->info.journalDir, journalDir) == fomSuccess &&
              fomSetFileId(&p->bootFile, bootFile) == fomSuccess;
    if (fomCloseObj(&lfd, 0, ws) != fomSuccess) ok = false;
    if (!ok) return fail();

    fomHandle location;
    if (fomCreateLocObj(fomGlobalDB, partition, &location) != fomSuccess) return fail();
    auto *l = static_cast<fomDBLocation *>(location.data);
    // The location is filed under the partition's id. For a new FD that is fomNoBootPartition, the
    // value fomMakeFD passes down, and not the number fomSystemDBOf yields.
    l->dbId = partition;
    fomCopyText(l->name, sizeof l->name, name);
    l->flags = 0;
    // Marks a system database. fomDoDeleteFD relies on it: its loop over the ordinary databases
    // takes locations where this is 0, and system-database files are deleted by other steps.
    l->isFDDB = 1;
    l->numReplicas = 0;
    l->numTieBreakers = 0;
    const int32_t weight = 1;
    // The location must be filled in and still open here, since the image is created from its
    // handle. Its first image gets weight 1.
    ok = fomCreateDBRepObj(&location, partition, &weight) == fomSuccess;
    if (fomCloseObj(&location, 0, ws) != fomSuccess) ok = false;
    if (!ok) return fail();
    return fomCloseCatOC(fomGlobalDB, fomDBModeUpdate) == fomSuccess ? fomSuccess : fomFailure;
}

}  // namespace

extern "C" {

// Builds from the outside in: the file, the session's FD and database entries, the catalog
// container, the roots, the containers, and last the entries in the global catalog. It needs an
// update transaction and does not undo its own work on failure; the caller aborts, as fomMakeFD
// does. On success the catalog is closed again but the database stays registered as open.
fomResult fomCreateFDFile(const char *name, fsmControlDesc *controller,
                          const fomFileId *systemDBFile, const fomFileId *journalFile,
                          const fomFileId *bootFile, const char *lockHost, uint16_t partition,
                          int pages, int growth, fomFDTab **entryOut) {
    fomSessionData *ws = fomGetWS();
    // Cleared first, then set as soon as the FD entry exists. A later step can still fail, so a
    // non-null entry does not mean success and the result must be tested first.
    if (entryOut != nullptr) *entryOut = nullptr;
    const bool newFD = partition == fomNoBootPartition;
    // For a new FD the file is the one booting opens for the boot
    // partition: that of database 1; a new partition's is its own.
    const uint16_t db = fomSystemDBOf(partition);
    fsmFileDesc *fd = fsmCreateFileAndReplica(db, systemDBFile->host, systemDBFile->path,
                                              controller, 1, 0);
    if (fd == nullptr) {
        fomErr(fomMsgFileCreate);
        return fomFailure;
    }
    if (!fsmLogCreateFD()) return fomFailure;
    fomFDTab *entry = nullptr;
    if (fomAddFD(partition, &entry) != fomSuccess) return fomFailure;
    entry->mode = fomDBModeUpdate;
    entry->controller = controller;
    fomCopyText(entry->sysHost, sizeof entry->sysHost, systemDBFile->host);
    fomCopyText(entry->sysPath, sizeof entry->sysPath, systemDBFile->path);
    if (entryOut != nullptr) *entryOut = entry;
    // The database is registered with its file before the catalog container is created, because
    // the following steps name the database by id and not by file descriptor.
    if (fomAddDB(db, fd, fomDBModeCreated, 1) != fomSuccess) {
        fomErr(fomMsgNoRoomForDBs);
        return fomFailure;
    }

    // A new partition joins an FD that is already open, so the cache is created for a new FD and
    // not a second time for a partition.
    if (newFD && fomCreateSDBCache() != fomSuccess) return fomFailure;
    if (fomCreateCatOC(db, db) != fomSuccess) {
        fomErr(fomMsgNewCatalog);
        return fomFailure;
    }
    // From here the catalog container of db is open for update and failures must close it, except
    // after replicate_global_containers. The earlier returns come before it is open.
    auto fail = [&]() {
        if (fomCloseCatOC(db, fomDBModeUpdate) != fomSuccess) fomErr(fomMsgCatClose);
        return fomFailure;
    };
    // The database root comes before any further container, since it holds the highest container
    // number from which the next ones are counted: 1 now, then 2 and 3.
    if (fomCreateAndInitDBRoot(db) != fomSuccess) {
        fomErr(fomMsgNewCatalog);
        return fail();
    }
    // A partition's root keeps the FD's name beside its own.
    char fdName[fomCatNameSize] = "";
    // For a new FD the name passed in is the FD's own. For a partition it is the partition's, and
    // the FD's name is fetched through the partition the session booted from.
    if (newFD) fomCopyText(fdName, sizeof fdName, name);
    else if (fomGetLFDInfo(ws->bootPartition, nullptr, nullptr, nullptr, nullptr, nullptr, fdName,
                           nullptr) != fomSuccess)
        return fail();
    if (createFDRoot(db, partition, name, fdName, systemDBFile, journalFile, lockHost) !=
        fomSuccess) {
        fomErr(fomMsgRootCreate);
        return fail();
    }
    if (newFD) {
        if (createGlobalContainers(db, pages, growth) != fomSuccess) return fail();
    } else {
        if (createPartitionDefaultContainer(db, pages, growth) != fomSuccess) return fail();
        // The abort ran already and took the catalog containers with it.
        if (replicate_global_containers(partition) != fomSuccess) return fomFailure;
    }
    fomFileId journalDir;
    memset(&journalDir, 0, sizeof journalDir);
    fomCopyText(journalDir.host, sizeof journalDir.host, journalFile->host);
    directoryOf(journalFile->path, journalDir.path, sizeof journalDir.path);
    // These entries go into database 1 in both cases. For a new FD that is db itself, so its
    // catalog is opened a second time and closed again inside, while the outer open lasts until
    // the close below.
    if (createEntriesForLFD(partition, name, systemDBFile, &journalDir, bootFile, lockHost) !=
        fomSuccess)
        return fail();
    ws->stats[fomStatDBsCreated]++;
    if (fomCloseCatOC(db, fomDBModeUpdate) != fomSuccess) {
        fomErr(fomMsgCatClose);
        return fomFailure;
    }
    return fomSuccess;
}

// Needs a session with no transaction and no boot partition. It reads the boot file, starts an
// update transaction, locks the FD and has fomCreateFDFile build the contents. On success the
// transaction is still open and the commit is the caller's; on failure it has been aborted and the
// session's FD name and number are reset.
fomResult fomMakeFD(const char *bootPath, uint32_t *fdNumber, int pages, int growth) {
    // The abort a failure owes runs as this call returns, not at the end of
    // the first bracketed call inside it (a container's creation, the
    // stored schema's), whose callers here still hold what it would free.
    const fsmCallBracket call;
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) {
        fomErr(fomMsgNoSessionBlock);
        return fomFailure;
    }
    if (fdNumber != nullptr) *fdNumber = 0;
    if (ws->tranId != -1) {
        fomErr(fomMsgNoTransaction);
        return fomFailure;
    }
    if (ws->bootPartition != fomNoBootPartition) {
        fomErr(fomMsgNewFDBootPartition, int(ws->bootPartition), int(fomNoBootPartition));
        return fomFailure;
    }
    fomFileId sysFile;
    if (fomBootFD(nullptr, bootPath, ws->lockHost, &sysFile) != fomSuccess) {
        fomErr(fomMsgOpenFD);
        return fomFailure;
    }
    ws->fdFile = sysFile;
    // Tested again because booting may have set the partition from the boot file: one that names a
    // partition belongs to something other than a new FD.
    if (ws->bootPartition != fomNoBootPartition) {
        fomErr(fomMsgNewFDBootPartition, int(ws->bootPartition), int(fomNoBootPartition));
        return fomFailure;
    }
    // The FD takes its name from the boot file's, and its databases' files
    // take it as a component of theirs.
    if (fomCheckFileNamePart(ws->fdShortName, fomCatNameSize - 1) != fomSuccess) {
        fomErr(fomMsgBadFDName);
        ws->fdShortName[0] = '\0';
        return fomFailure;
    }
    int32_t id = 0;
    if (fomBeginTranI(&id, fomDBModeUpdate) != fomSuccess) return fomFailure;
    // For failures after the transaction has begun. tranId must go back to -1, or the next
    // fomMakeFD would refuse with fomMsgNoTransaction, and the number already handed to the caller
    // is taken back to 0.
    auto fail = [&]() {
        fomAbortTranSystem(ws->tranId);
        ws->tranId = -1;
        ws->fdShortName[0] = '\0';
        ws->fdNumber = fomDefaultFDNumber;
        if (fdNumber != nullptr) *fdNumber = 0;
        return fomFailure;
    };
    if (fdNumber != nullptr) *fdNumber = ws->fdNumber;
    // The exclusive lock is taken through the boot controller before the system-database file is
    // created, so two sessions do not build the same FD at once.
    if (fomLockFDDirect(fomLockX, ws->bootController) != fomSuccess) {
        fomErr(fomMsgFDLock);
        return fail();
    }
    fomFileId journal, boot;
    memset(&journal, 0, sizeof journal);
    memset(&boot, 0, sizeof boot);
    fomCopyText(journal.host, sizeof journal.host, ws->journalHost);
    fomCopyText(journal.path, sizeof journal.path, ws->journalPath);
    fomCopyText(boot.host, sizeof boot.host, ws->bootHost);
    fomCopyText(boot.path, sizeof boot.path, ws->bootPath);
    fomFDTab *entry = nullptr;
    if (fomCreateFDFile(ws->fdShortName, ws->bootController, &ws->fdFile, &journal, &boot,
                        ws->lockHost, fomNoBootPartition, pages, growth, &entry) != fomSuccess)
        return fail();
    // fomCreateFDFile fills in the controller and the system-database file; the lock host and
    // journal location of the entry are completed here from the session.
    fomCopyText(entry->lockHost, sizeof entry->lockHost, ws->lockHost);
    fomCopyText(entry->journalHost, sizeof entry->journalHost, ws->journalHost);
    fomCopyText(entry->journalPath, sizeof entry->journalPath, ws->journalPath);
    ws->stats[fomStatFDsCreated]++;
    return fomSuccess;
}

// Tries to open the FD to learn whether it exists, deletes it when replace allows, and then lets
// fomMakeFD create it. Each branch that goes on must leave the session with tranId -1, which
// fomMakeFD requires.
fomResult fomNewFD(const char *bootPath, uint32_t *fdNumber, int replace, int pages, int growth) {
    const fsmCallBracket call;
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) {
        fomErr(fomMsgNoSessionBlock);
        return fomFailure;
    }
    if (fdNumber != nullptr) *fdNumber = 0;
    // Whether the FD exists is found out by opening it. A new FD does not
    // open (its system-database file is missing, 4301 and 2533), which is
    // what a creation expects: what the attempt signals is kept aside and
    // dropped. A creation that fails signals its own reason, last.
    fehSessionData *errors = fehSessionDataGetFunction();
    const fvErrorHandler previous = errors != nullptr ? errors->errorHandler : nullptr;
    // The saving handler is in place just for the trial open, so errors from the deletion, the
    // commit and the creation reach the previous handler as usual.
    if (errors != nullptr) errors->errorHandler = fehSavingErrorHandler;
    uint32_t existing = 0;
    const fomResult opened = fomGetFDID(nullptr, bootPath, &existing, fomDBModeUpdate, nullptr);
    if (errors != nullptr) errors->errorHandler = previous;
    // Drops the errors put aside by the trial open. Its argument is evaluated first, so with
    // fomMakeFD the creation has already finished when they are freed.
    auto made = [](fomResult r) {
        fehFreeSavedErrors();
        return r;
    };
    if (opened == fomSuccess) {
        fehFreeSavedErrors();
        if (!replace) {
            fomErr(fomMsgFDOverwrite);
            return fomFailure;
        }
        // The boot file is kept, because fomMakeFD boots from the same path right afterwards.
        if (fomDoDeleteFD(existing, 1) != fomSuccess) {
            fomErr(fomMsgFDDelete);
            return fomFailure;
        }
        // The deletion is committed on its own before the creation starts a new transaction. If
        // the creation then fails, its abort does not bring the old FD back.
        if (fsmCommitTran(uint32_t(ws->tranId)) != fsmOK) {
            fomErr(fomMsgCommitFailed);
            return fomFailure;
        }
        fomClearDBAndLFDTabs();
        ws->tranId = -1;
    } else if (ws->tranId > 0) {
        if (fsmAbortTran(uint32_t(ws->tranId)) != fsmOK) {
            fomErr(fomMsgAbortFailed);
            return made(fomFailure);
        }
        fomClearDBAndLFDTabs();
        ws->tranId = -1;
    }
    return made(fomMakeFD(bootPath, fdNumber, pages, growth));
}

// Makes the system-database file of the partition named by the boot file and registers it with the
// session, but creates no catalog container, roots or schema. Unlike fomMakeFD it accepts a boot
// partition. The update transaction it begins is still open on success.
fomResult fomBRmakeFD(const char *bootPath, uint32_t *fdNumber, int accessMode) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) {
        fomErr(fomMsgNoSessionBlock);
        return fomFailure;
    }
    if (fdNumber != nullptr) *fdNumber = 0;
    if (ws->tranId != -1) {
        fomErr(fomMsgNoTransaction);
        return fomFailure;
    }
    fomFileId sysFile;
    if (fomBootFD(nullptr, bootPath, ws->lockHost, &sysFile) != fomSuccess) {
        fomErr(fomMsgOpenFD);
        return fomFailure;
    }
    ws->fdFile = sysFile;
    int32_t id = 0;
    if (fomBeginTranI(&id, fomDBModeUpdate) != fomSuccess) return fomFailure;
    if (fdNumber != nullptr) *fdNumber = ws->fdNumber;
    if (fomLockLFDDirect(fomGlobalDB, fomLockX, ws->bootController) != fomSuccess) {
        fomErr(fomMsgFDLock);
        return fomFailure;
    }
    // Set before the file is created, so the mode is already in force for fsmCreateFileAndReplica.
    fsmSetAccessMode(accessMode);
    const uint16_t db = fomSystemDBOf(ws->bootPartition);
    fsmFileDesc *fd = fsmCreateFileAndReplica(db, ws->fdFile.host, ws->fdFile.path,
                                              ws->bootController, 1, 0);
    if (fd == nullptr) {
        fomErr(fomMsgFileCreate);
        return fomFailure;
    }
    // The cache is created and brought up to date for the global database before the FD entry is
    // added; fomCreateFDFile, by contrast, creates it without this update.
    if (fomCreateSDBCache() != fomSuccess || fomUpdateSDBCache(fomGlobalDB) != fomSuccess)
        return fomFailure;
    fomFDTab *entry = nullptr;
    if (fomAddFD(ws->bootPartition, &entry) != fomSuccess) return fomFailure;
    entry->mode = fomDBModeUpdate;
    entry->controller = ws->bootController;
    fomCopyText(entry->lockHost, sizeof entry->lockHost, ws->lockHost);
    fomCopyText(entry->sysHost, sizeof entry->sysHost, ws->fdFile.host);
    fomCopyText(entry->sysPath, sizeof entry->sysPath, ws->fdFile.path);
    fomCopyText(entry->journalHost, sizeof entry->journalHost, ws->journalHost);
    fomCopyText(entry->journalPath, sizeof entry->journalPath, ws->journalPath);
    if (fomAddDB(db, fd, fomDBModeCreated, 1) != fomSuccess) {
        fomErr(fomMsgNoRoomForDBs);
        return fomFailure;
    }
    return fomSuccess;
}

// Deletes the FD the session has open, within the current transaction, which the caller must
// commit. The order matters: ordinary databases and other partitions are found through the global
// catalog, so they go first, then the catalog is closed, and the boot partition's system database
// goes last.
fomResult fomDoDeleteFD(uint32_t fdNumber, int keepBootFile) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) {
        fomErr(fomMsgNoSessionBlock);
        return fomFailure;
    }
    // The number must be that of the session's FD, and an empty short name means that no FD is
    // open, so a number left at its default does not match by accident.
    if (fdNumber != ws->fdNumber || ws->fdShortName[0] == '\0') {
        fomErr(fomMsgDeleteFDBadId);
        return fomFailure;
    }
    fomHandle root;
    if (fomOpenCatFDRoot(fomGlobalDB, &root, fomDBModeUpdate) != fomSuccess) {
        fomErr(fomMsgFDDelete);
        return fomFailure;
    }
    auto fail = [&]() {
        fomCloseCatOC(fomGlobalDB, fomDBModeUpdate);
        return fomFailure;
    };
    // The root object is not needed further; the catalog container opened along with it stays open
    // for the loops below.
    fomCloseObj(&root, 0, ws);

    // The ordinary databases: collected first, since deleting one changes
    // the catalog the iteration reads.
    std::vector<uint16_t> dbs;
    // id is both cursor and result: it starts at 0, and each call moves it to the next database
    // found until fomEnd.
    for (uint16_t id = 0;;) {
        fomHandle location;
        const fomResult r = fomCatNextDBEntry(fomGlobalDB, &id, &location, fomDBModeRead, 2);
        if (r == fomEnd) break;
        if (r != fomSuccess) return fail();
        if (static_cast<fomDBLocation *>(location.data)->isFDDB == 0) dbs.push_back(id);
        fomCloseObj(&location, 0, ws);
    }
    for (uint16_t db : dbs) {
        if (fomOpenReplFile(db, fomDBModeUpdate) == nullptr ||
            fomDeleteAllDBReplicas(db, 0) != fomSuccess) {
            fomErr(fomMsgFDDelete);
            return fail();
        }
    }

    // Every other partition: its system-database and boot files and its
    // partition object.
    std::vector<uint16_t> partitions;
    // As with the databases, the ids are collected first and each handle is closed before anything
    // is deleted. The boot partition is left out, as its file is still in use and is dealt with at
    // the end.
    for (uint16_t p = 0;;) {
        fomHandle lfd;
        const fomResult r = fomCatNextLFDEntry(&p, &lfd, fomDBModeRead);
        if (r == fomEnd) break;
        if (r != fomSuccess) return fail();
        fomCloseObj(&lfd, 0, ws);
        if (p != ws->bootPartition) partitions.push_back(p);
    }
    for (uint16_t p : partitions) {
        fomHandle lfd;
        if (fomLookupLFDObj(fomGlobalDB, &lfd, p, fomDBModeUpdate) != fomSuccess) return fail();
        auto *rec = static_cast<fomLFD *>(lfd.data);
        // The partition object goes last, because rec points into it and supplies both file names.
        // A failed file deletion therefore also leaves the object in place.
        const bool ok = fomDeleteFile(&rec->info.systemDB) == fomSuccess &&
                        fomDeleteFile(&rec->bootFile) == fomSuccess &&
                        fomDeleteLFDObj(fomGlobalDB, &lfd) == fomSuccess;
        if (!ok) return fail();
    }
    if (fomCloseCatOC(fomGlobalDB, fomDBModeUpdate) != fomSuccess) return fomFailure;

    // The boot partition's system database.
    const uint16_t sysDb = fomSystemDBOf(ws->bootPartition);
    fomDBEntry *entry = nullptr;
    fsmFileDesc *sysFd = nullptr;
    if (fomDBOpened(sysDb, &entry) == fomSuccess) {
        sysFd = entry->fileDesc;
        // The table entry is emptied before the descriptor is deleted, so that it does not keep a
        // pointer to a descriptor that no longer exists.
        entry->dbId = 0;
        entry->fileDesc = nullptr;
        entry->mode = fomDBModeNone;
    }
    // The containers of the file are closed before its descriptor is deleted. A system database
    // that was not open has no descriptor here and counts as failure.
    if (sysFd == nullptr || fsmCloseOcsForFile(sysFd) != fsmOK ||
        fsmDeleteFileDesc(sysFd) != fsmOK) {
        fomErr(fomMsgFDDelete);
        return fomFailure;
    }
    if (!keepBootFile) {
        // A failure here is signalled but does not change the result, since the databases are
        // already deleted by this point.
        const int rc = fnsDelLfdInfo(ws->bootHost, ws->bootPath, 1);
        if (rc != fnsOk) fnsSignalError(rc, nullptr);
    }
    ws->fdNumber = fomDefaultFDNumber;
    ws->stats[fomStatFDsDeleted]++;
    return fomSuccess;
}

// Also removes the boot file's information, which fomNewFD keeps when it replaces an FD. The
// commit is left to the caller here too.
fomResult fomDeleteFD(uint32_t fdNumber) { return fomDoDeleteFD(fdNumber, 0); }

}  // extern "C"
