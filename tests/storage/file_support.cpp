// Stand-in file systems, page-0 builder and the stand-ins of controller
// opening, the catalog and the container closer used by the database-file
// tests (see file_support.h); failure processing is the shared test double.
#include "file_support.h"

#include <errno.h>
#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>

#include "fileaccess/fnm_local.h"
#include "platform/fos.h"
#include "storage/startup/fsm.h"
#include "storage/containers/fsm_catalog.h"
#include "storage/io/fsm_ctrl.h"
#include "storage/pages/fsm_fetch.h"
#include "storage/containers/fsm_file.h"
#include "storage/format/fsm_filerec.h"
#include "storage/io/fsm_io.h"
#include "seams.h"

namespace filetest {

// The one set of faults lives in a function-local static and is handed out by reference, so a
// change a test makes counts from the next open or write, even for files that are already open.
Faults &faults() {
    static Faults f;
    return f;
}

StandInState &standIns() {
    static StandInState s;
    return s;
}

namespace {

// A local file whose writes follow the faults of its path.
class FaultFile : public fnmFileUnix {
public:
    // The key into the per-path tables of faults(). faultOpen sets it before the file is opened,
    // exactly as the path was passed in, so a test must name the file by the same string.
    std::string path;
    int write(const fnmFileOffset &offset, const char *buffer, unsigned length) override {
        // The length is noted before a fault is applied: a refused or halved write still appears
        // with the length the caller asked for.
        faults().writeLengths[path].push_back(length);
        auto f = faults().failWrites.find(path);
        if (f != faults().failWrites.end()) {
            // One number carries both kinds of error: codes from fnmNMQuorumTooOld upwards are
            // reported as NM errors, smaller ones as errno values.
            setWriteError(f->second >= fnmNMQuorumTooOld ? fnmErrorTypeNM : fnmErrorTypeErrno,
                          f->second, nullptr);
            return -1;
        }
        // Half the length, rounded down: 4096 bytes become 2048, and 3 become 1. A write of one
        // byte goes through whole, so a caller that keeps sending the rest moves forward each time
        // and finishes.
        if (faults().shortWrites.count(path) && length > 1) length /= 2;
        return fnmFileUnix::write(offset, buffer, length);
    }
    // Vectored writes go piece by piece through write, so that the faults
    // reach them too.
    int writev(const fnmFileOffset &offset, const struct iovec *pieces, int count) override {
        return fnmFileBase::writev(offset, pieces, count);
    }
};

fnmFileBase *faultOpen(const char *, const char *path, int flags, unsigned mode, unsigned,
                       fvpViewId *, fnmError &error) {
    if (faults().failOpens.count(path)) {
        const int code = faults().failOpenError;
        // The code is first made the last error and then fetched into `error`, so both places hold
        // the same failure when null is returned.
        if (code >= fnmNMQuorumTooOld) fnmSetLastErrorNM(code);
        else fnmSetLastErrorErrno(code);
        fnmGetLastError(&error);
        return nullptr;
    }
    FaultFile *file = new FaultFile();
    file->path = path;
    if (file->open(path, flags & ~fnmCopyFlag, mode) != 0) {
        // The error belongs to the file object and has to be copied out before the object is
        // deleted.
        file->getLastError(error);
        delete file;
        return nullptr;
    }
    return file;
}

// Finished requests in the order they were submitted; aioWait takes them from the front. The queue
// only points to the callers' control blocks, so it is emptied when a FaultyFileSystems is made
// and when it goes, and no block of one test reaches the next.
std::deque<fnmAioCb *> &completed() {
    static std::deque<fnmAioCb *> q;
    return q;
}

// The data-server client's asynchronous half: one request carries at most
// 65536 bytes and completes at once.
int aioWrite(fnmFileBase *file, fnmAioCb *cb) {
    faults().asyncWrites++;
    // A request for 150000 bytes sends 65536 and says so in lengthSent; the remainder is left to
    // the caller. The result can be smaller still, because the write below passes through the
    // faults of the path.
    cb->lengthSent = std::min<uint32_t>(cb->length, 65536);
    cb->result = file->write(cb->offset, cb->buffer, cb->lengthSent);
    fnmErrorClear(&cb->error);
    if (cb->result < 0) file->getLastError(cb->error);
    completed().push_back(cb);
    // Zero even when the write failed: the failure travels in the control block's result and
    // error, which the caller sees after aioWait.
    return 0;
}
int aioSync(fnmFileBase *file, fnmAioCb *cb) {
    faults().asyncSyncs++;
    cb->result = file->sync();
    fnmErrorClear(&cb->error);
    completed().push_back(cb);
    return 0;
}
int aioRead(fnmFileBase *file, fnmAioCb *cb) {
    cb->result = file->read(cb->offset, cb->buffer, cb->length);
    completed().push_back(cb);
    return 0;
}
// Never blocks, since each request was completed on submission; null means that nothing is
// outstanding.
fnmAioCb *aioWait() {
    if (completed().empty()) return nullptr;
    fnmAioCb *cb = completed().front();
    completed().pop_front();
    return cb;
}

// The value 0x1234 is stored as 12 34 when big is set and as 34 12 otherwise.
void put16(std::vector<uint8_t> &b, size_t at, uint16_t v, bool big) {
    b[at + (big ? 0 : 1)] = uint8_t(v >> 8);
    b[at + (big ? 1 : 0)] = uint8_t(v);
}
void put32(std::vector<uint8_t> &b, size_t at, uint32_t v, bool big) {
    for (int i = 0; i < 4; i++) b[at + (big ? i : 3 - i)] = uint8_t(v >> (24 - 8 * i));
}

// The local back end as installed now, its opens going through the faults.
fnmFileAccessFunctions faultyLocal() {
    fnmFileAccessFunctions local{};
    fnmInstallFileSystem(fnmFsLocal, nullptr, &local);
    local.open = faultOpen;
    return local;
}

}  // namespace

// Both back ends get the same faulty open, so a path fails alike through either. The faults are
// reset here, so a test has to set its own after this object is made, which for a FileSession
// means after SetUp.
FaultyFileSystems::FaultyFileSystems()
    : local_(fnmFsLocal, faultyLocal()), diz_(fnmFsDiz, faultyLocal()),
      aio_({aioRead, aioWrite, aioSync, aioWait, nullptr}) {
    faults() = Faults{};
    completed().clear();
}

FaultyFileSystems::~FaultyFileSystems() { completed().clear(); }

std::vector<uint8_t> buildPage0(int arch, const FileRecordValues &v, unsigned pageSize) {
    const bool big = arch == kBig;
    std::vector<uint8_t> p(pageSize, 0);
    const unsigned rec = 32, recLen = 312;
    const unsigned freeArea = rec + recLen;
    // Header: arch, version 249, highSlot 1, freeBytes, hole, freeArea,
    // release byte 254.
    p[0] = uint8_t(arch);
    p[1] = 249;
    put16(p, 6, 1, big);
    // What lies between the end of the record and the 6-byte slot: with a 4096-byte page, 4096 -
    // 344 - 6 = 3746.
    put16(p, 10, uint16_t(pageSize - freeArea - 6), big);
    put16(p, 12, uint16_t(pageSize), big);
    put16(p, 14, uint16_t(freeArea), big);
    p[29] = 254;
    // Slot 1 at pageSize - 6: flag, type, offset, length.
    put16(p, pageSize - 6 + 2, uint16_t(rec), big);
    put16(p, pageSize - 6 + 4, uint16_t(recLen), big);
    // The record.
    put32(p, rec + 0, v.numPages, big);
    put16(p, rec + 8, v.dbId, big);
    put32(p, rec + 128, v.ver, big);
    put32(p, rec + 132, v.catOcRoot, big);
    put32(p, rec + 136, v.catIndexRoot, big);
    uint32_t total = 0;
    for (auto &r : v.runs) total += r.second;
    // Entry 0 of the run table is a head: the total of the run sizes, then the number of entries
    // including itself. Runs of 10 and 5 pages give 15 and 3, and the runs follow from offset 148.
    // There is room for 19 runs before the field at offset 300.
    put32(p, rec + 140, total, big);
    put32(p, rec + 144, uint32_t(v.runs.size() + 1), big);
    for (size_t i = 0; i < v.runs.size(); i++) {
        put32(p, rec + 140 + 8 * (i + 1), v.runs[i].first, big);
        put32(p, rec + 144 + 8 * (i + 1), v.runs[i].second, big);
    }
    put32(p, rec + 300, v.updateTS, big);
    put32(p, rec + 304, v.fpMapPage, big);
    put32(p, rec + 308, v.fdHiTS, big);
    return p;
}

void writeFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// A file that cannot be opened gives the same empty result as a file without bytes.
std::vector<uint8_t> readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

fsmControlDesc *makeController(uint32_t lfdId) {
    fsmControlDesc *c = static_cast<fsmControlDesc *>(fosCalloc(1, sizeof(fsmControlDesc)));
    c->lfdId = lfdId;
    c->available = 1;
    return c;
}

void FileSession::SetUp() {
    StorageSession::SetUp();
    standIns() = StandInState{};
    fs_ = new FaultyFileSystems();
    ASSERT_EQ(fsmInit(0, 16, 0, kPageSize, 1, "fd"), fsmOK);
}

void FileSession::TearDown() {
    // Files are closed while the faulty file systems that opened them are still in place.
    fnmCloseAllFDs();
    delete fs_;
    fs_ = nullptr;
    // The descriptors go before the controllers their images name.
    fsmFreeFileDescs();
    for (fsmControlDesc *c : controllers_) fosFree(c);
    controllers_.clear();
    StorageSession::TearDown();
}

// One controller for each lfdId, made on first request and shared afterwards; the session owns
// them and frees them in TearDown.
fsmControlDesc *FileSession::controller(uint32_t lfdId) {
    for (fsmControlDesc *c : controllers_)
        if (c->lfdId == lfdId) return c;
    controllers_.push_back(makeController(lfdId));
    return controllers_.back();
}

fsmFileDesc *FileSession::openImages(uint16_t dbId, const std::vector<std::string> &paths,
                                     bool replicated) {
    fsmFileDesc *fd = fsmAllocFileDesc(dbId);
    // Images go on the head of the list: add them backwards so the list
    // order is the order of paths.
    for (size_t i = paths.size(); i-- > 0;) {
        // The image at paths[i] belongs to controller i + 1, so the first path is on controller 1
        // and ends up as the closest image.
        fsmFileReplDesc *r = fsmAddFileReplDesc(fd, "", paths[i].c_str(),
                                                controller(uint32_t(i + 1)), 1);
        if (r == nullptr) return fd;
        int nm = replicated ? fnmReplOpen("", paths[i].c_str(), O_RDWR | O_CREAT, 0600,
                                          uint32_t(i + 1), &fd->view.id)
                            : fnmOpen("", paths[i].c_str(), O_RDWR | O_CREAT, 0600);
        r->nmFd = nm;
        // An image whose open failed stays in the list, marked as not open, and the descriptor
        // itself is still marked open. With failOpens this gives a file that has lost some of its
        // images.
        r->open = nm >= 0;
    }
    fd->closest = fd->replicas;
    fd->isOpen = 1;
    fd->openMode = fd->accessMode = fsmOpenUpdate;
    fd->fresh = 0;
    return fd;
}

}  // namespace filetest

using filetest::standIns;

namespace {

/* ---- Controllers: opened at once ---- */
fsmResult openController(fsmFileDesc *, fsmFileReplDesc *, int, int) { return fsmOK; }
fsmResult openTieBreakerController(fsmFileDesc *, int) { return fsmOK; }
fsmResult openControllers(fsmFileDesc *, int) { return fsmOK; }

/* ---- Catalog: records two roots in the file record ---- */
fsmResult createCatIndex(fsmFileDesc *fileDesc) {
    fsmBC *pBc = fsmGetFilePg(fileDesc, 2, 0);
    if (pBc == nullptr) return 0;
    fileDisk *rec = fsmGetFileRecord(pBc->pgp, nullptr);
    rec->catOcRoot = 1;
    rec->catIndexRoot = 2;
    fsmResult rc = fsmWriteFilePg(pBc, 0);
    // The pin that came with the page is held until the write is done, and released whatever its
    // result.
    pBc->pinCount--;
    standIns().catalogsMade++;
    return rc;
}

/* ---- Containers: closes recorded, nothing removed ---- */
fsmResult closeOc(xfsmOc *pOc, int, uint32_t, fsmBC **, int, fsmSessionData *) {
    // The close is recorded before its result is looked up, so closes told to fail are listed too.
    // A container without an entry in closeResults closes with fsmOK.
    standIns().closed.push_back(pOc);
    auto it = standIns().closeResults.find(pOc);
    return it == standIns().closeResults.end() ? fsmOK : it->second;
}
fsmResult removeFileOcs(fsmFileDesc *) { return fsmOK; }

// In place for the whole test program.
const fvtest::ScopedCtrlStandIns ctrlStandIns({openController, openTieBreakerController,
                                               openControllers});
const fvtest::ScopedCatalogStandIns catalogStandIns({createCatIndex});
const fvtest::ScopedOcSetStandIns ocSetStandIns({closeOc, removeFileOcs});

}  // namespace
