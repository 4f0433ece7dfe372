// A federated database of one partition (partition 1, whose system
// database is database 1), made directly and then booted for real:
// - its files are written as the creation of a federated database will
//   write them (the storage transaction begun through the storage manager's
//   own call, the session fields set by hand for that one transaction): the
//   system database with its catalog container, catalog index, FD root
//   (with the FD information the boot file must match), database root,
//   default container and schema container; then a boot file naming them,
//   written through the name service;
// - every test then runs in a transaction begun by the object manager
//   (fomBeginTran) whose FD was opened for update by fomGetFDID, and
//   commit() commits it and begins the next one the same way.
// Locking is off unless a derived fixture names a lock server (by
// default the boot file names a loopback port where nothing listens) and
// the journal is off (the storage tests' session).
#ifndef FV_TESTS_SUPPORT_SYSDB_FIXTURE_H
#define FV_TESTS_SUPPORT_SYSDB_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "storage_commit.h"
#include "release_objects.h"
#include "db_fixture.h"
#include "objects/fom_boot.h"
#include "objects/fom_cat.h"
#include "objects/fom_catcls.h"
#include "objects/fom_db.h"
#include "objects/fom_oc.h"
#include "objects/fom_page.h"
#include "objects/fom_file.h"
#include "objects/fom_newdb.h"
#include "objects/fom_session.h"
#include "objects/fom_tran.h"
#include "platform/fns.h"
#include "fileaccess/fnm_host.h"
#include "platform/fos.h"
#include "storage/fsm.h"
#include "storage/fsm_cache.h"
#include "storage/fsm_cont.h"
#include "storage/fsm_ctrl.h"
#include "storage/fsm_file.h"
#include "storage/fsm_filedesc.h"
#include "storage/fsm_ocset.h"
#include "transactions/fsm_lock.h"
#include "transactions/fsm_tran.h"

class SystemDatabase : public DbSession {
protected:
    static constexpr uint16_t kSysDb = 1;  // the boot partition's id and its system database

    SystemDatabase() { initialBuffers = 64; }

    // Set in a derived fixture's constructor: the transactions that boot
    // journal their changes (the files are written without a journal).
    bool journal = false;
    // The lock-server host the boot file and the FD root name; a fixture
    // with a lock server sets it in its constructor and turns locking on
    // (for the transactions begun after its own SetUp, or at once).
    std::string lockHost = kLockHost;
    bool locking = false;

    void SetUp() override {
        fomProcessInit();
        fomProcessInitParam(64, 0);
        ASSERT_NO_FATAL_FAILURE(DbSession::SetUp());
        om = fomGetWS();
        ASSERT_NE(om, nullptr);
        sysFile = dir.file("system.fv");
        bootFile = dir.file("catalogtest.boot");
        ASSERT_NO_FATAL_FAILURE(writeFD());
        if (journal) ws->noLog = 0;
        ASSERT_NO_FATAL_FAILURE(bootAndBegin(fomDBModeUpdate));
        signalled().clear();
    }

    // The errors signalled so far, for failure messages.
    static std::string errors() {
        std::string text;
        for (const auto &e : signalled()) text += std::to_string(e.number) + " " + e.text + "\n";
        return text;
    }

    void TearDown() override {
        releaseObjects();
        if (om != nullptr && om->tranId != 0) fomAbortTran(0);
        // Container records the cache kept past the last transaction.
        for (unsigned c = 0; c < fsmOcHashChains; c++) {
            while (xfsmOc *p = ws->ocHash->chains[c]) {
                fsmContTableRemove(p);
                fsmContFreeRecord(p);
            }
        }
        DbSession::TearDown();
    }

    // The files of the federated database and its boot file.
    void writeFD() {
        strcpy(om->fdShortName, "catalogtest");
        om->fdNumber = 1;
        om->bootPartition = kSysDb;
        // The file under the names booting resolves it to.
        fnmGetRealName("", sysFile.c_str(), om->fdFile.host, om->fdFile.path);
        if (om->fdFile.host[0] == '\0') fnmGetHostName(om->fdFile.host, sizeof om->fdFile.host);
        om->pageSize = uint16_t(pageSize);
        om->locking = 0;
        uint32_t id = 0;
        controller = nullptr;
        ASSERT_EQ(fsmBeginTran(&id, &controller, kSysDb, "", "", "", 2, 0), fsmOK);
        om->bootController = controller;
        om->tranId = int32_t(id);
        om->tranOpenMode = fomDBModeUpdate;
        // The system database is made as an ordinary database (FD timestamp
        // 0): one of partition 1 would take its first timestamp from itself.
        controller->lfdId = kSysDb + 1;
        fsmFileDesc *sys = fsmCreateFileAndReplica(kSysDb, om->fdFile.host, om->fdFile.path,
                                                   controller, 1, 0);
        controller->lfdId = kSysDb;
        ASSERT_NE(sys, nullptr) << errors();
        ASSERT_EQ(fomOpenDBDirect(kSysDb, controller, fomDBModeUpdate, &om->fdFile), fomSuccess);
        ASSERT_EQ(fomCreateCatOC(kSysDb, kSysDb), fomSuccess);
        ASSERT_EQ(makeFDRoot(), fomSuccess) << errors();
        ASSERT_EQ(makeDBRoot(kSysDb), fomSuccess);
        // The default container is hashed: its container object is keyed.
        ASSERT_EQ(fomNewOC(kSysDb, 0, 0, 0, "", 1), fomDefaultContainer) << errors();
        // The schema container is hashed: the schema scopes name objects in it.
        ASSERT_EQ(fomNewOC(kSysDb, 0, 0, 0, "", 1), fomSchemaContainer) << errors();
        releaseObjects();
        fsmSetAllowOpenCatalogsAtCommit(1);
        ASSERT_EQ(fvtest::commitStorage(), fsmOK) << errors();
        fomClearDBAndLFDTabs();
        memset(om->fdShortName, 0, sizeof om->fdShortName);
        om->tranId = 0;
        om->tranOpenMode = 0;
        om->bootPartition = 0;
        om->bootController = nullptr;
        memset(&om->fdFile, 0, sizeof om->fdFile);
        ASSERT_EQ(fnsSetLfdInfo(lockHost.c_str(), "", sysFile.c_str(), "", dir.path().c_str(), 1, kSysDb,
                                long(pageSize), "", bootFile.c_str(), 0),
                  fnsOk);
    }

    // The FD root of the system database: FD number 1, the information
    // the boot file gives.
    fomResult makeFDRoot() {
        fomHandle root;
        if (fomCreateFDRoot(kSysDb, &root) != fomSuccess) return fomFailure;
        auto *r = static_cast<fomRoot2 *>(root.data);
        r->fdNumber = 1;
        snprintf(r->name, sizeof r->name, "catalogtest");
        r->info.partitionId = kSysDb;
        snprintf(r->info.lockHost, sizeof r->info.lockHost, "%s", lockHost.c_str());
        fomFileId journal = {};
        snprintf(journal.path, sizeof journal.path, "%s", dir.path().c_str());
        const fomResult set = fomSetFileId(&r->info.systemDB, &om->fdFile) == fomSuccess &&
                                      fomSetFileId(&r->info.journalDir, &journal) == fomSuccess
                                  ? fomSuccess
                                  : fomFailure;
        fomCloseObj(&root, 0, om);
        return set;
    }

    // Begins an object-manager transaction and opens the FD in mode, as
    // an application does.
    void bootAndBegin(uint8_t mode) {
        if (locking) {
            fomLock();
            fsmLock();
        } else {
            fomNoLock();
        }
        int32_t id = 0;
        ASSERT_EQ(fomBeginTran(&id, 0, 0), fomSuccess) << errors();
        uint32_t fd = 0;
        ASSERT_EQ(fomGetFDID(nullptr, bootFile.c_str(), &fd, mode, nullptr), fomSuccess)
            << errors();
        controller = om->bootController;
        tran = ws->curTran;
    }

    // In a child process (fvtest::runInChild): a session of its own that
    // begins a transaction and opens the committed FD in mode, without
    // locks or a journal, as a new process of the application does. 0, or
    // the step that failed (2 to 5) for the child's exit code.
    int bootInNewProcess(uint8_t mode) {
        fcmSession *session = fcmSessionCreate(fcmComponentParamEnd);
        if (session == nullptr) return 2;
        fcmSessionCurrentSet(session);
        fsmNoLock();
        fsmNoLog();
        if (dbtest::startStorage(pageSize, initialBuffers, maxBuffers, true) != fsmOK) return 3;
        ws = fsmGetWS();
        om = fomGetWS();
        fomNoLock();
        int32_t id = 0;
        if (fomBeginTran(&id, 0, 0) != fomSuccess) return 4;
        uint32_t fd = 0;
        if (fomGetFDID(nullptr, bootFile.c_str(), &fd, mode, nullptr) != fomSuccess) return 5;
        return 0;
    }

    // Commits, then begins the next transaction with the FD open for
    // update again.
    void commit() {
        releaseObjects();
        // The object manager's commit lets catalog containers stay open.
        fsmSetAllowOpenCatalogsAtCommit(1);
        ASSERT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();
        tran = nullptr;
        ASSERT_NO_FATAL_FAILURE(bootAndBegin(fomDBModeUpdate));
    }

    // A database root for db in its own catalog: id db, no container yet.
    fomResult makeDBRoot(uint16_t db) {
        if (fomOpenCatOC(db, fomDBModeUpdate) != fomSuccess) return fomFailure;
        fomHandle root;
        fomResult r = fomCreateDBRoot(db, &root);
        if (r == fomSuccess) {
            auto *rec = static_cast<fomDBRoot2 *>(root.data);
            rec->dbId = db;
            rec->hiOcId = fomCatalogContainer;
            fomCloseObj(&root, 0, om);
        }
        fomCloseCatOC(db, fomDBModeUpdate);
        return r;
    }

    // An ordinary database db named name in its own file, made by the
    // object manager in the boot partition: location, image, catalog
    // container, root and default container.
    void makeDatabase(uint16_t db, const char *name) {
        const std::string path = dir.file("db" + std::to_string(db) + ".fv");
        const int32_t weight = 1;
        ASSERT_EQ(fomNewDB(om->fdNumber, kSysDb, name, "", path.c_str(), nullptr, 0, 0, &weight,
                           db),
                  db)
            << errors();
    }

    // Gives every page's control blocks back before the pages go.
    void releaseObjects() {
        fvtest::releaseObjectBlocks(ws);
    }

    fomSessionData *om = nullptr;
    fsmControlDesc *controller = nullptr;
    std::string sysFile;
    std::string bootFile;
    static constexpr const char *kLockHost = "127.0.0.1:1";
    tfsmTr *tran = nullptr;
};

#endif
