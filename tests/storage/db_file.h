// The storage a storage test or benchmark works on, without a test
// framework: the storage manager started in the current session with the
// real page writers as the cache's victim writers, one database file of one
// image made by the page I/O's simple create, a transaction record made the
// session's current, and container records described as open for update.
// The storage fixtures (db_fixture.h) and the object benchmark build on it.
#ifndef FV_TESTS_STORAGE_DB_FILE_H
#define FV_TESTS_STORAGE_DB_FILE_H

#include <cstdint>
#include <string>

#include "platform/fos.h"
#include "storage/startup/fsm.h"
#include "storage/cache/fsm_cache.h"
#include "storage/containers/fsm_cont.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/io/fsm_io.h"
#include "storage/pages/fsm_large.h"
#include "storage/containers/fsm_oc.h"
#include "storage/pages/fsm_shadow.h"
#include "transactions/fsm_tran.h"

namespace dbtest {

// Starts the storage manager of the current session; dirty victims are
// written through the page writer, and large buffers through the
// large-object writer unless largeVictims is false. 4000 or 0.
inline fsmResult startStorage(unsigned pageSize, unsigned initialBuffers, unsigned maxBuffers,
                              bool largeVictims, const char *fdName = "fd") {
    const fsmResult rc = fsmInit(0, initialBuffers, maxBuffers, int(pageSize), 3, fdName);
    static const fsmCacheWriters pagesOnly = {fsmWritePage, nullptr, nullptr};
    static const fsmCacheWriters withLarge = {fsmWritePage, fsmWriteLgVictim, nullptr};
    fsmSetCacheWriters(largeVictims ? &withLarge : &pagesOnly);
    return rc;
}

// Shadow-page or deleted-page records in a list.
inline size_t records(const tfsmSP *list) {
    size_t n = 0;
    for (; list; list = list->next) n++;
    return n;
}

// One database file of one image (partition 2, weight 1) and the
// transaction record that is the session's current while it lives.
struct DbFile {
    fsmFileDesc *fd = nullptr;
    fsmFileReplDesc *image = nullptr;
    tfsmTr *tr = nullptr;

    // Makes the file at path (page 0 only; its image is the one reads go
    // to) and the transaction record; 4000, or 0 with what was made so far.
    fsmResult makeFile(uint16_t db, const std::string &path) {
        fd = fsmAddFileDesc(db);
        if (fd == nullptr) return 0;
        image = fsmAddFileReplDescWithLFD(fd, "", path.c_str(), 2, 1);
        if (image == nullptr) return 0;
        if (fsmCreateFileSimple(image) != fsmOK) return 0;
        fd->closest = image;
        fd->numPages = 1;
        tr = static_cast<tfsmTr *>(fosCalloc(1, sizeof(tfsmTr)));
        fsmGetWS()->curTran = tr;
        return fsmOK;
    }

    // What a commit leaves behind as far as these tests go: every page
    // written so far belongs to the committed state (the records go).
    void dropCommitted() {
        if (tr == nullptr) return;
        for (tfsmSP **list : {&tr->shadowPages, &tr->deletedPages})
            while (*list) fsmDeleteSP(*list, list);
    }
    // Drops the records and takes the transaction record off the session;
    // freeTran frees it once the session is gone.
    void detachTran() {
        dropCommitted();
        fsmSessionData *ws = fsmGetWS();
        if (ws != nullptr && tr != nullptr && ws->curTran == tr) ws->curTran = nullptr;
    }
    void freeTran() {
        fosFree(tr);
        tr = nullptr;
    }
};

// Describes container ocNum of db as open for update in fd: pages 1 to
// `pages` of the file are its extent, page 1 its root, and the pages from
// firstFree on are on its inline free-page map. The page map is the
// caller's.
inline void describeContainer(xfsmOc &oc, fsmFileDesc *fd, uint16_t db, uint16_t ocNum,
                              uint32_t pages, uint32_t firstFree) {
    const uint32_t freeCount = pages + 1 - firstFree;
    oc.ocDisk.logicalDbId = db;
    oc.ocDisk.ocNum = ocNum;
    oc.ocDisk.rootPage = 1;
    oc.ocDisk.size = pages;
    oc.ocDisk.initial = 100;
    oc.ocDisk.incr = 20;
    oc.ocDisk.extent[0] = {pages, 2};
    oc.ocDisk.extent[1] = {1, pages};
    oc.ocDisk.freeMap[0] = {freeCount, 2};
    oc.ocDisk.freeMap[1] = {firstFree, freeCount};
    oc.physOcNum = ocNum;
    oc.fileDesc = fd;
    oc.openMode = 2;
}

// A container record as the object code finds one in the session's table:
// described as above with every page but the root free, locked for update
// (no lock-server timestamp known), with a page map of mapSize entries
// whose first hashPages are its hash pages. Leave it with
// fsmContTableRemove, then free its map and the record.
inline xfsmOc *newTableContainer(fsmFileDesc *fd, uint16_t db, uint16_t ocNum, uint32_t pages,
                                 unsigned mapSize, uint16_t hashPages = 0,
                                 uint16_t hashDivisor = 1) {
    xfsmOc *oc = static_cast<xfsmOc *>(fosCalloc(1, sizeof(xfsmOc)));
    describeContainer(*oc, fd, db, ocNum, pages, 2);
    oc->ocDisk.hashPages = hashPages;
    oc->ocDisk.hashDivisor = hashDivisor;
    oc->lockMode = 7;
    oc->timestamp[0] = 0xFFFFFFFFu;
    oc->pvmap = fsmAllocVmap(mapSize);
    oc->pvmap->lPages = hashPages;
    oc->pvmap->hint = 1;
    fsmContTableAdd(oc);
    return oc;
}

}  // namespace dbtest

#endif
