// A federated database without partitions (boot partition 0xFFFF, whose
// system database is database 1), made by fomNewFD and then booted:
// - its files are written by the object manager's creation of a federated
//   database in a transaction of its own, without a journal or locks: the
//   system database with its catalog, FD root, database root, default
//   container, schema container and master schema object, and the boot
//   partition's location and image in the global catalog; the boot file,
//   written through the name service first, names the system-database
//   file, the journal directory and the lock-server host;
// - every test then runs in a transaction begun by the object manager
//   (fomBeginTran) whose FD was opened for update by fomGetFDID, and
//   commit() commits it and begins the next one the same way.
// Locking is off unless a derived fixture names a lock server (by
// default the boot file names a loopback port where nothing listens) and
// the journal is off (the storage tests' session).
#ifndef FV_TESTS_SUPPORT_SYSDB_FIXTURE_H
#define FV_TESTS_SUPPORT_SYSDB_FIXTURE_H

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "storage_commit.h"
#include "release_objects.h"
#include "db_fixture.h"
#include "fileaccess/fnm_host.h"
#include "names/fns.h"
#include "objects/fom_boot.h"
#include "objects/fom_cat.h"
#include "objects/fom_catcls.h"
#include "objects/fom_db.h"
#include "objects/fom_file.h"
#include "objects/fom_newdb.h"
#include "objects/fom_newfd.h"
#include "objects/fom_obj.h"
#include "objects/fom_oc.h"
#include "objects/fom_page.h"
#include "objects/fom_session.h"
#include "objects/fom_tran.h"
#include "platform/fos.h"
#include "storage/startup/fsm.h"
#include "storage/cache/fsm_cache.h"
#include "storage/containers/fsm_cont.h"
#include "storage/io/fsm_ctrl.h"
#include "storage/containers/fsm_file.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/containers/fsm_ocset.h"
#include "transactions/fsm_lock.h"
#include "transactions/fsm_tran.h"
#include "types/ftm.h"

// A file's identity as the catalog keeps it: host (empty for this host)
// and path.
inline fomFileId fileId(const std::string &host, const std::string &path) {
    fomFileId id;
    memset(&id, 0, sizeof id);
    snprintf(id.host, sizeof id.host, "%s", host.c_str());
    snprintf(id.path, sizeof id.path, "%s", path.c_str());
    return id;
}

class SystemDatabase : public DbSession {
protected:
    static constexpr uint16_t kSysDb = 1;  // the boot partition's system database
    static constexpr uint16_t kBootPartition = fomNoBootPartition;

    SystemDatabase() { initialBuffers = 64; }

    // Set in a derived fixture's constructor: the transactions that boot
    // journal their changes (the files are written without a journal).
    bool journal = false;
    // The lock-server host the boot file and the FD root name; a fixture
    // with a lock server sets it in its constructor and turns locking on
    // (for the transactions begun after its own SetUp, or at once).
    std::string lockHost = kLockHost;
    bool locking = false;
    // The sessions of bootInNewProcess journal their changes too, and wait
    // for a lock at most these seconds (0: the session's default).
    bool journalInNewProcess = false;
    int lockWaitInNewProcess = 0;

    void SetUp() override {
        fomProcessInit();
        fomProcessInitParam(64, 0);
        ASSERT_NO_FATAL_FAILURE(DbSession::SetUp());
        om = fomGetWS();
        ASSERT_NE(om, nullptr);
        sysFile = dir.file("system.fv");
        bootFile = dir.file("catalogtest.boot");
        // Each test makes a federated database with a new schema in the
        // same process, as the administration programs may.
        ftmClearSchemaTest = ftmClearSchemaValue;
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
        ftmClearSchemaTest = 0;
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

    // The boot file, then the federated database's files made by fomNewFD
    // and committed.
    void writeFD() {
        ASSERT_EQ(fnsSetLfdInfo(lockHost.c_str(), "", sysFile.c_str(), "", dir.path().c_str(), 1, 0,
                                long(pageSize), "", bootFile.c_str(), 0),
                  fnsOk);
        fomNoLock();
        int32_t id = 0;
        ASSERT_EQ(fomBeginTran(&id, 0, 0), fomSuccess) << errors();
        uint32_t fd = 0;
        ASSERT_EQ(fomNewFD(bootFile.c_str(), &fd, 0, 0, 0), fomSuccess) << errors();
        fsmSetAllowOpenCatalogsAtCommit(1);
        ASSERT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();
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

    // Commits the test's transaction and resets its boot, then runs change
    // in a child process that begins a transaction, opens the federation
    // for update, makes the change and is killed before its commit, leaving
    // a journal for recovery in this process. change, given the opened
    // federation's number, answers 0, or the exit status that names the
    // step that failed (3 is the opening's).
    fvtest::ChildResult killedBeforeCommit(const std::function<int(uint32_t fd)> &change) {
        releaseObjects();
        EXPECT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();
        EXPECT_EQ(fomResetBoot(), fomSuccess) << errors();
        const std::string boot = bootFile;
        return fvtest::runInChild([&] {
            int32_t id = 0;
            uint32_t fd = 0;
            if (fomBeginTran(&id, 0, 0) != fomSuccess ||
                fomGetFDID(nullptr, boot.c_str(), &fd, fomDBModeUpdate, nullptr) != fomSuccess)
                _exit(3);
            if (const int step = change(fd)) _exit(step);
            kill(getpid(), SIGKILL);
            _exit(2);
        });
    }

    // In a child process (fvtest::runInChild): a session of its own that
    // begins a transaction and opens the committed FD in mode, without a
    // journal (unless journalInNewProcess) and, unless withLocks, without
    // locks, as a new process of the application does. 0, or the step that
    // failed (2 to 5) for the child's exit code.
    // mrowType is fomBeginTran's (0, fomMrowFD, fomMrowType).
    int bootInNewProcess(uint8_t mode, bool withLocks = false, int mrowType = 0) {
        fcmSession *session = fcmSessionCreate(fcmComponentParamEnd);
        if (session == nullptr) return 2;
        fcmSessionCurrentSet(session);
        fsmNoLock();
        fsmNoLog();
        if (dbtest::startStorage(pageSize, initialBuffers, maxBuffers, true) != fsmOK) return 3;
        ws = fsmGetWS();
        om = fomGetWS();
        if (journalInNewProcess) ws->noLog = 0;
        if (lockWaitInNewProcess > 0) fsmSetLockReqCtrl(lockWaitInNewProcess);
        if (withLocks) {
            fomLock();
            fsmLock();
        } else {
            fomNoLock();
        }
        int32_t id = 0;
        if (fomBeginTran(&id, mrowType, 0) != fomSuccess) return 4;
        uint32_t fd = 0;
        if (fomGetFDID(nullptr, bootFile.c_str(), &fd, mode, nullptr) != fomSuccess) return 5;
        return 0;
    }

    // Commits, then begins the next transaction with the FD open for
    // update again.
    // Objects still open (a handle alive over the commit, as an
    // application's may be) are the commit's to shut down: their pages are
    // written in their stored form.
    void commit() {
        // The object manager's commit lets catalog containers stay open.
        fsmSetAllowOpenCatalogsAtCommit(1);
        ASSERT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();
        tran = nullptr;
        ASSERT_NO_FATAL_FAILURE(bootAndBegin(fomDBModeUpdate));
    }

    // A stored-schema master object made in container 3 of the system
    // database, as the creation of a federated database makes it, and
    // initialised by ftmInitSchema (a second one in this process needs
    // ftmClearSchemaTest set).
    void makeSchemaMaster() {
        fomHandle master;
        const uint32_t dbOc = kSysDb | (uint32_t(fomSchemaContainer) << 16);
        ASSERT_EQ(fomNewObjInOC(ftmSchemaTypeN(), dbOc, 0, &master, 0, 0, 0, nullptr, 0),
                  fomSuccess)
            << errors();
        fsmOID oid;
        ASSERT_EQ(fomHanFillOid(&master, &oid), fomSuccess);
        ASSERT_EQ(fsmSetOcOID(kSysDb, fomSchemaContainer, &oid), fsmOK);
        ASSERT_EQ(ftmInitSchema(&master), ftmOK) << errors();
        ASSERT_EQ(fomCloseObj(&master, 0, om), fomSuccess);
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
        ASSERT_EQ(fomNewDB(om->fdNumber, kBootPartition, name, "", path.c_str(), nullptr, 0, 0,
                           &weight, db),
                  db)
            << errors();
    }

    // Gives every page's control blocks back before the pages go (see
    // release_objects.h: before an abort or the end of the session).
    void releaseObjects() { fvtest::releaseObjectBlocks(ws); }

    fomSessionData *om = nullptr;
    fsmControlDesc *controller = nullptr;
    std::string sysFile;
    std::string bootFile;
    static constexpr const char *kLockHost = "127.0.0.1:1";
    tfsmTr *tran = nullptr;
};

#endif
