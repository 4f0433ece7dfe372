// The per-file container catalog: entries {physical container, root page}
// in the index manager's catalog index of each file.
#include "storage/containers/fsm_catalog.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "index/fim.h"
#include "platform/fos.h"
#include "storage/base/fsm_session.h"
#include "storage/cache/fsm_cache.h"
#include "storage/containers/fsm_cont.h"
#include "storage/pages/fsm_fetch.h"
#include "storage/containers/fsm_file.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/containers/fsm_oc.h"
#include "storage/containers/fsm_ocset.h"
#include "storage/format/fsm_ocrec.h"
#include "storage/format/fsm_pgfmt.h"
#include "storage/io/fsm_io.h"
#include "storage/pages/fsm_shadow.h"
#include "transactions/flm.h"
#include "transactions/fsm_lock.h"
#include "transactions/fsm_log.h"

namespace {

/* The installed stand-ins (tests only; see fsmSetCatalogStandIns). */
fsmCatalogStandIns standIns;

enum {
    locNoCatalog = 41301,
    locCreateTwice,
    locChangeNone,
    locChangeOther,
    locItrAlloc,
    locAttach,
    locUnpin,
};

enum { modeRead = 1, modeUpdate = 2 };

// Gives back the pin this module's fetch took.
void unpin(fsmBC *pBc) {
    if (pBc != nullptr) fsmUnpinBuf(pBc, locUnpin);
}

fileDisk *recordOf(fsmBC *filePage) { return fsmGetFileRecord(filePage->pgp, nullptr); }

// Binds the session's catalog descriptor to the catalog of the file whose
// index is rooted at indexRoot.
fimDesc *bindIndex(fsmFileDesc *fd, uint32_t indexRoot) {
    fsmSessionData *ws = fsmGetWS();
    if (ws->catIndex == nullptr && fsmInitCacheIndex() != fsmOK) return nullptr;
    if (!fimFindSMcatIndex(fd, fsmCatalogOcNum, indexRoot, ws->catIndex)) return nullptr;
    return ws->catIndex;
}

// Opens the catalog container and binds the index: the bracket's start.
fimDesc *openBracket(fsmBC *filePage, int mode) {
    if (fsmOpenCatalog(filePage, mode) != fsmOK) return nullptr;
    fimDesc *d = bindIndex(filePage->file, recordOf(filePage)->catIndexRoot);
    if (d == nullptr) fsmCloseCatalog(filePage);
    return d;
}

void setKey(fimDesc *d, uint32_t physical) {
    uint16_t key = static_cast<uint16_t>(physical);
    fimSetKeyData(d, 0, fsmCatKeyMode, &key);
    fimSetKeyData(d, 1, fsmCatKeyMode, nullptr);
}

// fsmOK with *root when the entry exists, fsmNotFound when it does not,
// fsmFailure when the index failed.
fsmResult search(fimDesc *d, uint32_t physical, uint32_t *root) {
    setKey(d, physical);
    int rc = fimSrchBTree(d, 0);
    fsmResult result = fsmFailure;
    if (rc == fimSuccess) {
        const void *field = fimEntryField(d, 1);
        if (field != nullptr) {
            *root = fimGetUint32(field);
            result = fsmOK;
        }
    } else if (rc == fimPositionSet) {
        result = fsmNotFound;
    }
    fimUnpinDesc(d);
    return result;
}

fsmResult insert(fimDesc *d, uint32_t physical, uint32_t root) {
    uint16_t key = static_cast<uint16_t>(physical);
    fimSetKeyData(d, 0, fsmCatKeyMode, &key);
    fimSetKeyData(d, 1, fsmCatKeyMode, &root);
    const bool ok = fimNewIObj(d) != 0;
    fimUnpinDesc(d);
    return ok ? fsmOK : fsmFailure;
}

fsmResult erase(fimDesc *d, uint32_t physical) {
    setKey(d, physical);
    const bool ok = fimDelIObj(d) != 0;
    fimUnpinDesc(d);
    return ok ? fsmOK : fsmFailure;
}

// The current entry of a catalog iteration.
bool currentEntry(fimDesc *d, uint32_t *physical, uint32_t *root) {
    const void *f0 = fimEntryField(d, 0), *f1 = fimEntryField(d, 1);
    if (f0 == nullptr || f1 == nullptr) return false;
    *physical = fimGetUint16(f0);
    *root = fimGetUint32(f1);
    return true;
}

// The outcome of a step of a catalog iteration that answered rc: fsmOK on
// an entry, which becomes the iterator's position and is reported;
// fsmOcStale when the index changed under the iteration; else failure.
fsmResult stepResult(fimDesc *d, int rc, fsmCatItr *it, uint32_t *physicalOc, uint32_t *rootPage) {
    uint32_t physical = 0, root = 0;
    if (rc == fimSuccess && currentEntry(d, &physical, &root)) {
        it->current = static_cast<uint16_t>(physical);
        if (physicalOc) *physicalOc = physical;
        if (rootPage) *rootPage = root;
        return fsmOK;
    }
    return rc == fimPositionSet ? fsmOcStale : fsmFailure;
}

fsmResult lookup(fsmBC *filePage, uint32_t physical, uint32_t *rootPage, bool any) {
    fimDesc *d = openBracket(filePage, modeRead);
    if (d == nullptr) return fsmFailure;
    uint32_t root = 0;
    const fsmResult found = search(d, physical, &root);
    if (fsmCloseCatalog(filePage) != fsmOK) return fsmFailure;
    if (found != fsmOK) return fsmFailure;
    if (!any && root == 0) return fsmFailure;
    if (rootPage) *rootPage = root;
    return fsmOK;
}

// The before-image an attach's undo puts back on rootPage, or null.
const ocDisk *keptRoot(const fsmAttachImages *before, uint32_t rootPage) {
    if (before == nullptr) return nullptr;
    for (uint32_t i = 0; i < before->rootCount; i++)
        if (before->roots[i].rootPage == rootPage) return &before->roots[i];
    return nullptr;
}

// Renumbers the root record on a root page (journalled first, or put back
// from its before-image).
bool renumberRoot(fsmSessionData *ws, fsmFileDesc *fd, uint32_t physical, uint32_t rootPage,
                  uint32_t newDb, int journal, const fsmAttachImages *before) {
    fsmBC *b = fsmGetPage(fd, rootPage, physical, fsmFetchUpdate, nullptr, ws);
    if (b == nullptr) return false;
    ocDisk d;
    bool ok = fsmGetOcDisk(b->pgp, ws->pageSize, &d) == fsmOK;
    // T1: the record asks for the deferred sync, done before the page is written.
    if (ok && journal) ok = fsmLogOcUpdateAll(&d, 0) != 0;
    if (ok) {
        if (const ocDisk *kept = keptRoot(before, rootPage)) {
            d = *kept;
        } else {
            d.logicalDbId = static_cast<uint16_t>(newDb);
            d.ocOID[0] = static_cast<uint16_t>(newDb);
        }
        ok = fsmPutOcDisk(b->pgp, ws->pageSize, &d) == fsmOK;
    }
    if (ok) return fsmWritePage(b, 0, 0) == fsmOK;
    unpin(b);
    if (b->pinCount == 0 && b->pOc == nullptr) fsmInvalidateBuffer(b);
    return false;
}

// Journals page 0 as it is in the file, before the attach changes it. A
// page in another machine's form is not kept: the journal holds pages in
// its writer's form.
bool journalFilePage(fsmSessionData *ws, fsmFileDesc *fd) {
    std::vector<uint8_t> page(ws->pageSize);
    if (fsmIOGetPages(fd, 0, 1, page.data()) == 0) return false;
    if (reinterpret_cast<const fsmPG *>(page.data())->arch != fsmLocalMachType) return true;
    return fsmLogFPMapAll(page.data(), 0) != 0;
}

// Writes page 0 back whole, as journalled: its write counter and page
// count included, which the file-page write would change. The file-page
// buffer is read again at its next fetch (none is pinned here).
bool restoreFilePage(fsmSessionData *ws, fsmFileDesc *fd, const void *page) {
    if (fsmIOPutPages(fd, 0, 1, page) == 0 || fsmIOSync(fd) != 0) return false;
    std::vector<uint8_t> copy(static_cast<const uint8_t *>(page),
                              static_cast<const uint8_t *>(page) + ws->pageSize);
    fd->numPages = int32_t(fsmGetFileRecord(copy.data(), fd)->numPages);
    return true;
}

}  // namespace

extern "C" {

fsmResult fsmInitCacheIndex(void) {
    fsmSessionData *ws = fsmGetWS();
    if (ws->catIndex != nullptr) return fsmOK;
    return fimOpenSMcatIndex(&ws->catIndex) ? fsmOK : fsmFailure;
}

// The bracket around each catalog operation: the catalog container is
// opened by the root page the file record names, without locks (the file
// lock protects the catalog), so that the index reads and changes its
// pages through the cache like any container's, shadowed and undone with
// the transaction; the close ends the bracket. An open finding the
// container already open (the file's creation, a caller holding it open)
// only counts.
fsmResult fsmOpenCatalog(fsmBC *filePage, int mode) {
    fsmSessionData *ws = fsmGetWS();
    fsmFileDesc *fd = filePage->file;
    if (!FSM_CHECK(fd != nullptr)) return fsmFailure;
    if (mode == modeUpdate && !fsmVerifyFileMode(fd, modeUpdate)) {
        if (fsmUpgradeFileDesc(fd) != fsmOK || !fsmVerifyFileMode(fd, modeUpdate)) {
            ws->lastStatus = fsmRetry;
            return fsmFailure;
        }
    }
    const fileDisk *record = recordOf(filePage);
    if (record == nullptr || record->catOcRoot == 0) {
        fsmErr(locNoCatalog, fsmMsgNoCatalog);
        return fsmFailure;
    }
    const fsmOcId id{fd, fsmCatalogOcNum, fd->dbId, fsmCatalogOcNum};
    const int openMode = mode == modeUpdate ? fsmOcUpdate : fsmOcRead;
    if (fsmOpenOcByRoot(&id, openMode, record->catOcRoot, 0, 0) != fsmFailure) return fsmOK;
    if (ws->lastStatus != fsmRetry || fsmUpgradeFileDesc(fd) != fsmOK) return fsmFailure;
    return fsmOpenOcByRoot(&id, openMode, record->catOcRoot, 0, 0) != fsmFailure ? fsmOK
                                                                                 : fsmFailure;
}

// Changes close with journal sync, lookups without.
static fsmResult closeCatalog(fsmBC *filePage, int sync) {
    fsmFileDesc *fd = filePage->file;
    return fsmCloseOcForce(fd->dbId, fsmCatalogOcNum, sync, fsmGetWS());
}

fsmResult fsmCloseCatalog(fsmBC *filePage) { return closeCatalog(filePage, 0); }

fsmResult fsmCreateCatEntry(fsmBC *filePage, uint32_t physical, uint32_t rootPage) {
    fimDesc *d = openBracket(filePage, modeUpdate);
    if (d == nullptr) return fsmFailure;
    uint32_t existing = 0;
    const fsmResult found = search(d, physical, &existing);
    if (found == fsmOK) fsmErr(locCreateTwice, fsmMsgCatExists, existing, physical);
    const fsmResult result = found == fsmNotFound ? insert(d, physical, rootPage) : fsmFailure;
    // The bracket ends on every path: the catalog container stays open no
    // longer than the operation.
    if (closeCatalog(filePage, 1) != fsmOK) return fsmFailure;
    return result;
}

fsmResult fsmCreateCatEntryNoSync(fsmBC *filePage, uint32_t physical, uint32_t rootPage) {
    fimDesc *d = bindIndex(filePage->file, recordOf(filePage)->catIndexRoot);
    return d != nullptr ? insert(d, physical, rootPage) : fsmFailure;
}

fsmResult fsmLookupCatEntryAny(fsmBC *filePage, uint32_t physical, uint32_t *rootPage) {
    return lookup(filePage, physical, rootPage, true);
}

fsmResult fsmLookupCatEntry(fsmBC *filePage, uint32_t physical, uint32_t *rootPage) {
    return lookup(filePage, physical, rootPage, false);
}

fsmResult fsmDeleteCatEntry(fsmBC *filePage, uint32_t physical) {
    fimDesc *d = openBracket(filePage, modeUpdate);
    if (d == nullptr) return fsmFailure;
    const fsmResult result = erase(d, physical);
    if (closeCatalog(filePage, 1) != fsmOK) return fsmFailure;
    return result;
}

fsmResult fsmChangeCatEntry(fsmBC *filePage, uint32_t physical, uint32_t oldRoot,
                            uint32_t newRoot) {
    fimDesc *d = openBracket(filePage, modeUpdate);
    if (d == nullptr) return fsmFailure;
    uint32_t found = 0;
    const fsmResult rc = search(d, physical, &found);
    fsmResult result = fsmFailure;
    if (rc == fsmNotFound) fsmErr(locChangeNone, fsmMsgCatNoEntry);
    else if (rc == fsmOK && found != oldRoot)
        fsmErr(locChangeOther, fsmMsgCatWrongRoot, found, oldRoot);
    else if (rc == fsmOK)
        result = erase(d, physical) == fsmOK ? insert(d, physical, newRoot) : fsmFailure;
    if (closeCatalog(filePage, 1) != fsmOK) return fsmFailure;
    return result;
}

fsmResult fsmCreateCatIndex(fsmFileDesc *fd) {
    if (standIns.createCatIndex != nullptr) return standIns.createCatIndex(fd);
    if (!fsmVerifyFileMode(fd, modeUpdate) && fsmUpgradeFileDesc(fd) != fsmOK) return fsmFailure;
    if (fsmCreateOc(fd, fsmCatalogOcNum, fd->dbId, fsmCatalogOcNum, fsmCatInitialPages, fsmCatIncr,
                    fsmCatHashPages, fsmCatHashDivisor, 0, fsmCatSchemaVersion) != fsmOK)
        return fsmFailure;
    xfsmOc *pOc = fsmContTableFind(fd->dbId, fsmCatalogOcNum);
    uint32_t indexRoot = 0;
    fsmResult rc = fsmFailure;
    if (fimCreateSMcatIndex(fd, fsmCatalogOcNum, &indexRoot) != fimSuccess) {
        // the index manager reported it
    } else if (pOc == nullptr || pOc->fileDesc != fd) {
        fsmErr(locNoCatalog, fsmMsgNoCatalog);
    } else {
        fsmBC *fp = fsmGetFilePg(fd, fsmFilePgUpdate, 0);
        if (fp != nullptr) {
            fileDisk *record = recordOf(fp);
            record->catOcRoot = pOc->ocDisk.rootPage;
            record->catIndexRoot = indexRoot;
            rc = fsmWriteFilePg(fp, 0);
            unpin(fp);
        }
    }
    // The force-close writes the catalog container's root record, with the
    // region maps the index may have changed by taking pages.
    if (pOc != nullptr && pOc->fileDesc == fd &&
        fsmCloseOcForce(fd->dbId, fsmCatalogOcNum, 1, fsmGetWS()) != fsmOK)
        rc = fsmFailure;
    return rc;
}

fsmResult fsmItrCat(fsmBC *filePage, fsmCatItr **iterator, uint32_t *physicalOc,
                    uint32_t *rootPage) {
    *iterator = nullptr;
    fimDesc *d = openBracket(filePage, modeRead);
    if (d == nullptr) return fsmFailure;
    fsmCatItr *it = static_cast<fsmCatItr *>(fosCalloc(1, sizeof(fsmCatItr)));
    if (it == nullptr) {
        fsmCloseCatalog(filePage);
        fsmErr(locItrAlloc, fsmMsgNoMemory, static_cast<int>(sizeof(fsmCatItr)));
        return fsmFailure;
    }
    const fileDisk *record = recordOf(filePage);
    it->fileDesc = filePage->file;
    it->catOcRoot = record->catOcRoot;
    it->catIndexRoot = record->catIndexRoot;
    fsmResult result = stepResult(d, fimStartICatItr(d), it, physicalOc, rootPage);
    fimUnpinDesc(d);
    fsmCloseCatalog(filePage);
    it->lastResult = result;
    if (result == fsmFailure) fosFree(it);
    else *iterator = it;
    return result;
}

fsmResult fsmNextCat(fsmCatItr **iterator, uint32_t *physicalOc, uint32_t *rootPage) {
    fsmCatItr *it = iterator ? *iterator : nullptr;
    if (!FSM_CHECK(it != nullptr)) return fsmFailure;
    if (it->lastResult == fsmOcStale) return fsmOcStale;
    fsmFileDesc *fd = it->fileDesc;
    // The catalog container open in the session is used as it is;
    // otherwise the step opens it under the file lock.
    const bool open = fsmFindOcHash(fd->dbId, fsmCatalogOcNum) != nullptr;
    fsmBC *fp = nullptr;
    if (!open) {
        fp = fsmGetFilePg(fd, fsmFilePgRead, 1);
        if (fp == nullptr) return fsmFailure;
        if (fsmOpenCatalog(fp, modeRead) != fsmOK) {
            unpin(fp);
            fsmUlockFile(fd);
            return fsmFailure;
        }
    }
    fimDesc *d = bindIndex(fd, it->catIndexRoot);
    fsmResult result = fsmFailure;
    if (d != nullptr) {
        setKey(d, it->current);
        result = stepResult(d, fimNextICatItr(d), it, physicalOc, rootPage);
        fimUnpinDesc(d);
    }
    if (!open) {
        if (fsmCloseCatalog(fp) != fsmOK) result = fsmFailure;
        unpin(fp);
        fsmUlockFile(fd);
    }
    it->lastResult = result;
    return result;
}

void fsmEndCatItr(fsmCatItr *iterator) { fosFree(iterator); }

void fsmDumpSMCat(uint32_t database) {
    fsmFileDesc *fd = fsmFindFileDesc(database);
    fsmBC *fp = fd ? fsmGetFilePg(fd, fsmFilePgRead, 0) : nullptr;
    if (fp == nullptr) {
        fprintf(stderr, "\tno file page\n");
        return;
    }
    fsmCatItr *it = nullptr;
    uint32_t physical = 0, root = 0;
    fsmResult rc = fsmItrCat(fp, &it, &physical, &root);
    if (rc == fsmOcStale) fprintf(stderr, "\tno catalog entries\n");
    while (rc == fsmOK) {
        fprintf(stderr, "\tocNum is %u, rootPage is %u\n", physical, root);
        rc = fsmNextCat(&it, &physical, &root);
    }
    fsmEndCatItr(it);
    unpin(fp);
}

fsmResult fsmAttachOcRootPg(fsmFileDesc *fd, uint32_t newDb, int journal,
                            const fsmAttachImages *before) {
    fsmSessionData *ws = fsmGetWS();
    fsmBC *fp = fsmGetFilePg(fd, fsmFilePgRead, 1);
    if (fp == nullptr) return fsmFailure;
    fsmCatItr *it = nullptr;
    uint32_t physical = 0, root = 0;
    fsmResult rc = fsmItrCat(fp, &it, &physical, &root);
    while (rc == fsmOK) {
        // A moved container's entry names no root record.
        if (root != 0 && !renumberRoot(ws, fd, physical, root, newDb, journal, before)) {
            rc = fsmFailure;
            break;
        }
        rc = fsmNextCat(&it, &physical, &root);
    }
    fsmEndCatItr(it);
    unpin(fp);
    fsmUlockFile(fd);
    return rc == fsmOcStale ? fsmOK : fsmFailure;
}

fsmResult fsmAttachRootPages(fsmFileDesc *fd, uint32_t newDb, int journal,
                             const fsmAttachImages *before) {
    fsmSessionData *ws = fsmGetWS();
    if (journal && !journalFilePage(ws, fd)) return fsmFailure;
    fsmBC *fp = fsmGetFilePg(fd, fsmFilePgUpdate, 1);
    if (fp == nullptr) return fsmFailure;
    fileDisk *record = recordOf(fp);
    record->dbId = static_cast<uint16_t>(newDb);
    uint32_t catRoot = record->catOcRoot;
    fsmResult rc = fsmWriteFilePg(fp, 0);
    unpin(fp);
    fsmUlockFile(fd);
    if (rc != fsmOK) return fsmFailure;
    // The iteration of the entries opens the catalog container, whose root
    // record must carry the number the file is open under: a file opened
    // under its new number (attach mode) has that root renumbered first,
    // one opened under its old number last.
    const bool catalogFirst = fd->dbId == newDb;
    if (catalogFirst && catRoot != 0 &&
        !renumberRoot(ws, fd, fsmCatalogOcNum, catRoot, newDb, journal, before))
        return fsmFailure;
    if (fsmAttachOcRootPg(fd, newDb, journal, before) != fsmOK) {
        fprintf(stderr, "fomAttachDB: Error from fsmAttachOcRootPg\n");
        return fsmFailure;
    }
    if (!catalogFirst && catRoot != 0 &&
        !renumberRoot(ws, fd, fsmCatalogOcNum, catRoot, newDb, journal, before))
        return fsmFailure;
    if (before != nullptr && before->filePage != nullptr &&
        !restoreFilePage(ws, fd, before->filePage))
        return fsmFailure;
    return fsmOK;
}

}  // extern "C"

extern "C" {

void fsmSetCatalogStandIns(const fsmCatalogStandIns *installed) {
    standIns = installed != nullptr ? *installed : fsmCatalogStandIns{};
}

const fsmCatalogStandIns *fsmGetCatalogStandIns(void) { return &standIns; }

}  // extern "C"
