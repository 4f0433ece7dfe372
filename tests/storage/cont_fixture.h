// A session (DbSession) with a real database file made by the file layer
// (page 0, the catalog container and its index), a transaction, and helpers
// to read pages straight from the file, close the file and open it again.
#ifndef FV_TESTS_STORAGE_CONT_FIXTURE_H
#define FV_TESTS_STORAGE_CONT_FIXTURE_H

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "db_fixture.h"
#include "storage/containers/fsm_catalog.h"
#include "storage/io/fsm_ctrl.h"
#include "storage/pages/fsm_fetch.h"
#include "storage/containers/fsm_file.h"
#include "storage/pages/fsm_page.h"
#include "storage/pages/fsm_slot.h"

class ContainerFile : public DbSession {
protected:
    static constexpr uint16_t kDb = 12;

    // 8192-byte pages unless a derived fixture sets pageSize before SetUp;
    // 32 buffers to begin with.
    ContainerFile() {
        initialBuffers = 32;
        largeVictims = false;
    }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(DbSession::SetUp());
        ASSERT_NO_FATAL_FAILURE(begin());
        file = dir.file("cont.fv");
        fd = fsmCreateFileAndReplica(kDb, "", file.c_str(), controller, 1, 0);
        ASSERT_NE(fd, nullptr);
    }
    void TearDown() override {
        if (ws->curTran != nullptr) fsmFreeOcLists(ws->curTran);
        dropTable();
        DbSession::TearDown();
    }

    // Begins a new transaction (tran) in partition 1, whose controller
    // (controller) lives until the transaction ends.
    // A transaction still running is kept.
    void begin() {
        if (ws->curTran != nullptr && fsmPrimaryController() != nullptr) {
            tran = ws->curTran;
            controller = fsmPrimaryController();
            return;
        }
        uint32_t id = 0;
        controller = nullptr;
        beforeBegin();
        ASSERT_EQ(fsmBeginTran(&id, &controller, 1, "", "", journal.c_str(), 2, 0), fsmOK);
        tran = ws->curTran;
        afterBegin();
        // The file is opened again in the new transaction (it was left
        // cached and unverified by the last commit), as the object manager
        // does when a transaction first reaches the database.
        if (fd != nullptr) {
            ASSERT_EQ(fsmOpenFileDesc(fd, fsmOpenUpdate), fsmOK);
        }
    }
    // Turns the journal on for the transactions begun from now on (the
    // session starts without one): their undo records go to a journal file
    // in the test's directory, so that an abort rolls their pages back.
    void journalOn() {
        ws->noLog = 0;
        journal = dir.file("journal");
    }
    // Hooks of a fixture that serves the transaction's locks itself.
    virtual void beforeBegin() {}
    virtual void afterBegin() {}
    // Commits the session's storage transaction; 4000 or 0.
    fsmResult commit() {
        return fsmCommitTran(ws->curTran != nullptr ? ws->curTran->tranId : 0) == fsmOK ? fsmOK : 0;
    }

    // Ends the transaction, closes the file (dropping every cached page and
    // record), begins a new transaction and opens the file again for update
    // under a new descriptor.
    void dropTable() {
        for (unsigned c = 0; c < fsmOcHashChains; c++) {
            while (xfsmOc *p = ws->ocHash->chains[c]) {
                fsmContTableRemove(p);
                fsmContFreeRecord(p);
            }
        }
    }
    void reopen() {
        // Clearing the caches closes and frees every file descriptor and
        // container record, and ends the partitions' controllers.
        ASSERT_EQ(fsmClearCache(), fsmOK);
        fd = nullptr;
        ASSERT_NO_FATAL_FAILURE(begin());
        fd = fsmOpenFile("", file.c_str(), fsmOpenUpdate, controller, kDb);
        ASSERT_NE(fd, nullptr);
    }

    // A page as it is in the file now.
    std::vector<uint8_t> disk(uint32_t page) const {
        std::ifstream in(file, std::ios::binary);
        std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)), {});
        std::vector<uint8_t> p(pageSize, 0);
        size_t at = size_t(page) * pageSize;
        if (at + pageSize <= all.size()) memcpy(p.data(), &all[at], pageSize);
        return p;
    }
    static const fsmPG *hdr(const std::vector<uint8_t> &page) {
        return reinterpret_cast<const fsmPG *>(page.data());
    }
    const fsmSlot *slotOf(std::vector<uint8_t> &page, unsigned slot) const {
        return fsmSlotOf(page.data(), pageSize, slot);
    }
    template <typename T> static T at(const std::vector<uint8_t> &page, size_t offset) {
        T v;
        memcpy(&v, &page[offset], sizeof v);
        return v;
    }

    // The file record as it is in the file.
    fileDisk record() {
        std::vector<uint8_t> p0 = disk(0);
        fileDisk r;
        memcpy(&r, &p0[fsmFileRecOffset(p0.data(), pageSize)], sizeof r);
        return r;
    }

    // Catalog calls on the file page.
    template <typename F> auto onFilePage(F f) {
        fsmBC *fp = fsmGetFilePg(fd, fsmFilePgRead, 0);
        EXPECT_NE(fp, nullptr);
        auto r = f(fp);
        fp->pinCount--;
        return r;
    }

    xfsmOc *create(uint32_t oc, uint32_t initial, uint32_t incr, uint32_t hash,
                   uint32_t flags = 0) {
        if (fsmCreateOc(fd, oc, kDb, oc, initial, incr, hash, 1, flags, 3) != fsmOK) return nullptr;
        return fsmContTableFind(kDb, oc);
    }

    std::string file;
    std::string journal;  // the journal file; "" while the journal is off
    fsmControlDesc *controller = nullptr;
    fsmFileDesc *fd = nullptr;
    tfsmTr *tran = nullptr;
};

#endif
