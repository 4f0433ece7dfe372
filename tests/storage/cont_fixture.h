// A session with a real database file made by the file layer (page 0, the
// catalog container and its index), a transaction, and helpers to read
// pages straight from the file, close the file and open it again.
#ifndef FV_TESTS_STORAGE_CONT_FIXTURE_H
#define FV_TESTS_STORAGE_CONT_FIXTURE_H

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fvtest.h"
#include "platform/fos.h"
#include "storage/fsm_cache.h"
#include "storage/fsm_catalog.h"
#include "storage/fsm_cont.h"
#include "storage/fsm_ctrl.h"
#include "storage/fsm_fetch.h"
#include "storage/fsm_file.h"
#include "storage/fsm_filedesc.h"
#include "storage/fsm_oc.h"
#include "storage/fsm_page.h"
#include "storage/fsm_shadow.h"
#include "storage/fsm_slot.h"
#include "storage_fixture.h"
#include "transactions/fsm_tran.h"

class ContainerFile : public StorageSession {
protected:
    unsigned pageSize = 8192;
    static constexpr uint16_t kDb = 12;

    void SetUp() override {
        StorageSession::SetUp();
        ASSERT_EQ(fsmInit(0, 32, 0, int(pageSize), 3, "fd"), fsmOK);
        static const fsmCacheWriters writers = {fsmWritePage, nullptr, nullptr};
        fsmSetCacheWriters(&writers);
        controller = static_cast<fsmControlDesc *>(fosCalloc(1, sizeof(fsmControlDesc)));
        controller->lfdId = 1;
        controller->available = 1;
        uint32_t id = 0;
        ASSERT_EQ(fsmBeginTran(&id, nullptr, 1, "", "", "", 2, 0), fsmOK);
        tran = ws->curTran;
        file = dir.file("cont.fv");
        fd = fsmCreateFileAndReplica(kDb, "", file.c_str(), controller, 1, 0);
        ASSERT_NE(fd, nullptr);
    }
    void TearDown() override {
        fsmFreeOcLists(tran);
        dropTable();
        StorageSession::TearDown();
        fosFree(controller);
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
        dropTable();
        ASSERT_EQ(fsmClearCache(), fsmOK);
        fsmCloseFileDesc(fd);
        fsmFreeFileDesc(fd);
        fsmFreeOcLists(tran);
        uint32_t id = 0;
        ASSERT_EQ(fsmBeginTran(&id, nullptr, 1, "", "", "", 2, 0), fsmOK);
        tran = ws->curTran;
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
    template <typename T>
    static T at(const std::vector<uint8_t> &page, size_t offset) {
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
    template <typename F>
    auto onFilePage(F f) {
        fsmBC *fp = fsmGetFilePg(fd, fsmFilePgRead, 0);
        EXPECT_NE(fp, nullptr);
        auto r = f(fp);
        fp->pinCount--;
        return r;
    }

    xfsmOc *create(uint32_t oc, uint32_t initial, uint32_t incr, uint32_t hash, uint32_t flags = 0) {
        if (fsmCreateOc(fd, oc, kDb, oc, initial, incr, hash, 1, flags, 3) != fsmOK) return nullptr;
        return fsmContTableFind(kDb, oc);
    }

    fvtest::TempDir dir;
    std::string file;
    fsmControlDesc *controller = nullptr;
    fsmFileDesc *fd = nullptr;
    tfsmTr *tran = nullptr;
};

// Neighbours that are not part of the kernel yet, in their simplest
// modes: the debugging aids' write hook counts nothing, and failure
// processing of a single-image database keeps nothing to renegotiate.
// Included by one source file per test program.
extern "C" {
void fsmWriteHook(const char *) {}
int fsmCheckView(fsmFileDesc *) { return fsmInternalErrorLatched() ? 0 : fsmOK; }
int fsmChooseClosest(fsmFileDesc *fileDesc) {
    if (fileDesc->closest == nullptr) fileDesc->closest = fileDesc->replicas;
    return fileDesc->closest != nullptr;
}
int fsmProcessFileFailure(fsmFileDesc *, fsmFileReplDesc *, int, const char *) { return 0; }
}

#endif
