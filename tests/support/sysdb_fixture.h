// The system database of a federated database, made directly: a session
// with the storage manager started (the storage tests' DbSession), the
// object manager's session fields set as booting sets them (boot partition
// 1, its controller, its system-database file), a storage transaction
// begun through the storage manager's own call, the file created through
// the storage manager, opened with fomOpenDBDirect, and its catalog
// container, catalog index, database root and default container made
// through the object manager.
//
// This is the only code that sets the object manager's transaction fields
// by hand; booting and the object manager's transactions replace
// bootSession(), begin() and commit() here when they land. Locking is off
// (no lock server); commit goes through the storage commit stand-in.
#ifndef FV_TESTS_SUPPORT_SYSDB_FIXTURE_H
#define FV_TESTS_SUPPORT_SYSDB_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "storage_commit.h"
#include "db_fixture.h"
#include "objects/fom_cat.h"
#include "objects/fom_catcls.h"
#include "objects/fom_db.h"
#include "objects/fom_oc.h"
#include "objects/fom_page.h"
#include "objects/fom_session.h"
#include "platform/fos.h"
#include "storage/fsm.h"
#include "storage/fsm_cache.h"
#include "storage/fsm_cont.h"
#include "storage/fsm_ctrl.h"
#include "storage/fsm_file.h"
#include "storage/fsm_filedesc.h"
#include "storage/fsm_ocset.h"
#include "transactions/fsm_tran.h"

class SystemDatabase : public DbSession {
protected:
    static constexpr uint16_t kSysDb = 1;  // the boot partition's id and its system database

    SystemDatabase() { initialBuffers = 64; }

    void SetUp() override {
        fomProcessInit();
        ASSERT_NO_FATAL_FAILURE(DbSession::SetUp());
        om = fomGetWS();
        ASSERT_NE(om, nullptr);
        sysFile = dir.file("system.fv");
        bootSession();
        ASSERT_NO_FATAL_FAILURE(begin());
        // The system database is made as an ordinary database (FD timestamp
        // 0): one of partition 1 would take its first timestamp from itself.
        controller->lfdId = kSysDb + 1;
        fsmFileDesc *sys = fsmCreateFileAndReplica(kSysDb, "", sysFile.c_str(), controller, 1, 0);
        controller->lfdId = kSysDb;
        ASSERT_NE(sys, nullptr) << errors();
        ASSERT_EQ(fomOpenDBDirect(kSysDb, controller, fomDBModeUpdate, &om->fdFile), fomSuccess);
        ASSERT_EQ(fomCreateCatOC(kSysDb, kSysDb), fomSuccess);
        ASSERT_EQ(makeDBRoot(kSysDb), fomSuccess);
        // The default container is hashed: its container object is keyed.
        ASSERT_EQ(fomNewOC(kSysDb, 0, 0, 0, "", 1), fomDefaultContainer) << errors();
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
        endTransaction();
        DbSession::TearDown();
    }

    // The session fields booting fills from the boot file and catalog.
    void bootSession() {
        strcpy(om->fdShortName, "catalogtest");
        om->fdNumber = 1;
        om->bootPartition = kSysDb;
        om->bootController = controller;
        strcpy(om->fdFile.host, "");
        snprintf(om->fdFile.path, sizeof om->fdFile.path, "%s", sysFile.c_str());
        om->pageSize = uint16_t(pageSize);
        om->locking = 0;
        om->signalErrors = 1;
    }

    // Begins the storage transaction and marks the object manager's. The
    // boot partition's controller is the transaction's: it lives until the
    // transaction ends.
    void begin() {
        uint32_t id = 0;
        controller = nullptr;
        ASSERT_EQ(fsmBeginTran(&id, &controller, kSysDb, "", "", "", 2, 0), fsmOK);
        om->bootController = controller;
        tran = ws->curTran;
        om->tranId = int32_t(id);
        om->tranOpenMode = fomDBModeUpdate;
    }

    // Commits, then begins the next transaction with the system database
    // open for update again.
    void commit() {
        releaseObjects();
        // The object manager's commit lets catalog containers stay open.
        fsmSetAllowOpenCatalogsAtCommit(1);
        ASSERT_EQ(fvtest::commitStorage(), fsmOK) << errors();
        tran = nullptr;
        fomResetOpenDBs();
        om->tranId = 0;
        ASSERT_NO_FATAL_FAILURE(begin());
        ASSERT_EQ(fomOpenDBDirect(kSysDb, controller, fomDBModeUpdate, &om->fdFile), fomSuccess);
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

    // An ordinary database db in its own file, known to the boot
    // partition's catalog by a database object named name, with its
    // catalog container, index, root and default container.
    void makeDatabase(uint16_t db, const char *name) {
        const std::string path = dir.file("db" + std::to_string(db) + ".fv");
        fvdouble::Fom().dbFiles[db] = {"", path};
        ASSERT_NE(fsmCreateFileAndReplica(db, "", path.c_str(), controller, 1, 0), nullptr);
        ASSERT_EQ(fomOpenCatOC(kSysDb, fomDBModeUpdate), fomSuccess);
        fomHandle h;
        ASSERT_EQ(fomCreateDBObj(kSysDb, db, &h), fomSuccess);
        auto *rec = static_cast<fomDB2 *>(h.data);
        rec->dbId = db;
        snprintf(rec->name, sizeof rec->name, "%s", name);
        fomCloseObj(&h, 0, om);
        ASSERT_EQ(fomCloseCatOC(kSysDb, fomDBModeUpdate), fomSuccess);
        ASSERT_EQ(fomOpenDB(db, fomDBModeUpdate), fomSuccess);
        ASSERT_EQ(fomCreateCatOC(db, db), fomSuccess);
        ASSERT_EQ(makeDBRoot(db), fomSuccess);
        ASSERT_EQ(fomNewOC(db, 0, 0, 0, "", 1), fomDefaultContainer) << errors();
    }

    // Gives every page's control blocks back before the pages go.
    void releaseObjects() {
        for (int kind : {fsmBufPage, fsmBufLarge}) {
            fsmBC *anchor = fsmCacheRingAnchor(ws, kind);
            if (anchor == nullptr) continue;
            fsmBC *b = anchor;
            do {
                if (b->pOCB != nullptr || b->pVCB != nullptr) fomAbortPage(b);
                b = fsmCacheRingNext(b);
            } while (b != anchor);
        }
    }

    // Forgets the transaction without committing it.
    void endTransaction() {
        for (unsigned c = 0; c < fsmOcHashChains; c++) {
            while (xfsmOc *p = ws->ocHash->chains[c]) {
                fsmContTableRemove(p);
                fsmContFreeRecord(p);
            }
        }
        // A transaction still running is dropped with its record.
        if (tran != nullptr) fsmFreeOcLists(tran);
        if (tran != nullptr && ws->curTran == tran) fosFree(tran);
        ws->curTran = nullptr;
        tran = nullptr;
        fomResetOpenDBs();
    }

    fomSessionData *om = nullptr;
    fsmControlDesc *controller = nullptr;
    std::string sysFile;
    tfsmTr *tran = nullptr;
};

#endif
