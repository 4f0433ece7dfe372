// A session with a real database file (ContainerFile) whose containers are
// opened, closed and cached through the open-container set, committed by
// the commit stand-in. Locks are real: the file's image has a controller
// whose lock server is a scripted one through the local-connection hook,
// and each test scripts its answers (locks).
#ifndef FV_TESTS_STORAGE_OCSET_FIXTURE_H
#define FV_TESTS_STORAGE_OCSET_FIXTURE_H

#include <memory>
#include <vector>

#include "cont_fixture.h"
#include "fileaccess/fnm_host.h"
#include "lock_peer.h"
#include "storage/containers/fsm_ocset.h"
#include "transactions/fsm_lock.h"

// What the scripted lock server answers.
struct ScriptedLocks {
    uint32_t timestamp = 0xFFFFFFFFu;   // container timestamp of every lock and status
    int containerLock = 0;              // status of a one-entry container lock
    int probeOc = 0;                    // probe of a container: 0 free, 1 held
    int probeFdMrow = 0;                // probe of the federation version counter
    int fileUpdateLock = 0;             // status of the file lock for update (mode 7)
    std::vector<uint32_t> mrowReaders;  // timestamps of the federation-MROW readers
    std::vector<uint32_t> versions;     // map versions registered for every container
};

class OcSet : public ContainerFile {
protected:
    void SetUp() override {
        ContainerFile::SetUp();
        if (HasFatalFailure()) return;
        server_.reset(new fvtest::ScopedLocalLockServer(
            [this](uint32_t type, const void *request, void *reply) {
                return answer(type, request, reply);
            }));
        afterBegin();
    }
    void TearDown() override {
        freeAll();
        dropConnection();
        ContainerFile::TearDown();
        server_.reset();
    }
    // The scripted lock server's connection of the primary controller,
    // which the controller does not own (it was registered without one).
    void dropConnection() {
        if (fsmControlDesc *c = fsmPrimaryController()) {
            flmTermConn(c->lockServer.conn);
            c->lockServer.conn = nullptr;
        }
    }
    // Every transaction's partition is registered without a lock server,
    // then given a connection to the scripted one.
    void beforeBegin() override { fsmNoLock(); }
    void afterBegin() override {
        if (server_ == nullptr) return;
        fsmLock();
        controller->lockServer.conn = flmGetConn(fnmLocalHostName(), controller->lfdId);
        ASSERT_NE(controller->lockServer.conn, nullptr);
        controller->lockServer.tranId = 0x10001;
    }
    fvtest::LockAction answer(uint32_t type, const void *request, void *reply) {
        const auto *r = static_cast<const flmProtLockArg *>(request);
        switch (type) {
        case fnmDizMsgLsLock1: {
            auto *t = static_cast<flmTmStmpInfo *>(reply);
            t->result = uint32_t(locks.containerLock);
            t->timestamp[1] = locks.timestamp;
            return fvtest::LockAction::Reply;
        }
        case fnmDizMsgLsGetOCStat:
        case fnmDizMsgLsUnlockOC:
            static_cast<flmTmStmpInfo *>(reply)->timestamp[1] = locks.timestamp;
            return fvtest::LockAction::Reply;
        case fnmDizMsgLsLock2:
            // A container's lock (not its file's, container 0).
            if (r->count == 1 && r->entries[0].resource.ids[2] != 0 &&
                r->entries[0].resource.ids[2] < fsmCompanionOffset)
                static_cast<flmStat *>(reply)->result = uint32_t(locks.containerLock);
            if (r->count == 1 && r->entries[0].resource.ids[2] == 0 && r->entries[0].mode == flmX)
                static_cast<flmStat *>(reply)->result = uint32_t(locks.fileUpdateLock);
            return fvtest::LockAction::Reply;
        case fnmDizMsgLsProbe: {
            const bool fdMrow = r->count > 0 && r->entries[0].resource.ids[1] == 0;
            static_cast<flmStat *>(reply)->result = uint32_t(fdMrow ? locks.probeFdMrow
                                                                    : locks.probeOc);
            return fvtest::LockAction::Reply;
        }
        case fnmDizMsgLsGetVersionList: {
            // The federation version counter is database 0; a container is
            // any other resource.
            const auto *q = static_cast<const flmGetVersionListRequest *>(request);
            const std::vector<uint32_t> &list = q->resource.ids[1] == 0 ? locks.mrowReaders
                                                                        : locks.versions;
            auto *out = static_cast<flmVersionList *>(reply);
            out->count = uint32_t(list.size());
            for (size_t i = 0; i < list.size(); i++) out->versions[i] = list[i];
            return fvtest::LockAction::Reply;
        }
        default: return fvtest::defaultLockAnswer(type, request, reply);
        }
    }
    void freeAll() {
        for (unsigned c = 0; c < fsmOcHashChains; c++)
            while (xfsmOc *p = ws->ocHash->chains[c]) fsmFreeOcHash(p);
        ws->closedHead = ws->closedTail = nullptr;
    }
    // A new versioned container, committed, so that later transactions
    // find it through the catalog; its record stays cached.
    void makeCommitted(uint32_t oc, uint32_t initial = 20) {
        ASSERT_EQ(fsmCreateOc(fd, oc, kDb, oc, initial, 20, 0, 1, 0, 3), fsmOK);
        ASSERT_EQ(commit(), fsmOK);
        begin();
    }
    xfsmOc *rec(uint32_t oc) { return fsmFindOcHash(kDb, oc); }
    // Adds a fresh page with a marker byte to an open container: its
    // logical page number.
    uint32_t addPage(xfsmOc *pOc, uint8_t marker) {
        fsmBC *b = fsmFindPageS(0, pOc, 0);
        EXPECT_NE(b, nullptr);
        if (b == nullptr) return 0;
        b->pgp[fsmPageHeaderSize] = marker;
        uint32_t l = b->lPage;
        b->pinCount--;
        return l;
    }
    void setMarker(xfsmOc *pOc, uint32_t lPage, uint8_t marker) {
        fsmBC *b = fsmGetPage(fd, lPage, pOc->ocDisk.ocNum, fsmFetchUpdate, pOc, ws);
        ASSERT_NE(b, nullptr);
        b->pgp[fsmPageHeaderSize] = marker;
        b->pinCount--;
    }
    // Stored map versions in the root page (objects from slot 2 on).
    unsigned storedVersions(uint32_t rootPage) {
        std::vector<uint8_t> p = disk(rootPage);
        unsigned n = 0;
        for (unsigned s = 2; s <= hdr(p)->highSlot; s++)
            if ((slotOf(p, s)->flag & fsmSlotStateMask) == fsmSlotNormal) n++;
        return n;
    }
    static bool inRegions(const ocDiskRegion *list, uint32_t page) {
        for (uint32_t i = 1; i < list[0].size; i++)
            if (page >= list[i].pNum && page < list[i].pNum + list[i].size) return true;
        return false;
    }
    // The container-lock requests seen: lock1 and lock2 messages.
    size_t lockRequests() const {
        size_t n = 0;
        for (uint32_t t : server_->calls().types())
            n += t == fnmDizMsgLsLock1 || t == fnmDizMsgLsLock2;
        return n;
    }
    size_t unlockRequests() const {
        size_t n = 0;
        for (uint32_t t : server_->calls().types()) n += t == fnmDizMsgLsUnlockOC;
        return n;
    }
    std::vector<fvtest::LockCall> lockCalls() const { return server_->calls().all(); }

    ScriptedLocks locks;

private:
    std::unique_ptr<fvtest::ScopedLocalLockServer> server_;
};

#endif
