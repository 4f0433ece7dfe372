// The crash harness: a child process runs a stream of random storage
// transactions (objects created, resized across the large-object boundary
// and deleted in several containers, one of them hashed; containers
// created and deleted with their objects) with the journal on, and reports each
// commit to the parent over a pipe, the state it commits first and the
// acknowledgement after. It dies at a random moment (SIGKILL from the
// parent), or at the n-th write, sync, truncation or name change of the
// data file or the journal, or sync of their directory (through the
// file-access seam). With power loss simulated, every write not yet synced
// at that moment is dropped, or a random subset kept in any order, one of
// them possibly torn at a 512-byte boundary; or every sector is torn apart
// (each 512-byte sector from some moment since the file's last sync); or
// the files created, renamed and removed since their directory's last sync
// lose some of those changes. The parent then recovers the journal in a fresh session and checks that the
// database holds exactly the last acknowledged state (or the one after it,
// when the process died between the commit record and the acknowledgement),
// with the page check, the kernel's page verification and the container
// check clean.
//
// FV_CRASH_SCALE multiplies the number of kill points and FV_CRASH_POWER_LOSS
// loses the power at every point where make check loses it at some (make
// crash-long does both).
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <random>
#include <string>
#include <vector>

#include "crash_files.h"
#include "doubles.h"
#include "error_recorder.h"
#include "fileaccess/fnm_local.h"
#include "fvtest.h"
#include "index/fim_session.h"
#include "names/fns.h"
#include "platform/fcm.h"
#include "platform/feh.h"
#include "seams.h"
#include "storage_session.h"
#include "storage/startup/fsm.h"
#include "storage/cache/fsm_cache.h"
#include "storage/containers/fsm_cont.h"
#include "storage/io/fsm_ctrl.h"
#include "storage/pages/fsm_fetch.h"
#include "storage/containers/fsm_file.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/io/fsm_io.h"
#include "storage/objects/fsm_iter.h"
#include "storage/pages/fsm_large.h"
#include "storage/pages/fsm_map.h"
#include "storage/objects/fsm_obj.h"
#include "storage/containers/fsm_ocset.h"
#include "storage/pages/fsm_page.h"
#include "storage/objects/fsm_resize.h"
#include "storage/pages/fsm_shadow.h"
#include "storage/pages/fsm_slot.h"
#include "storage/pages/fsm_verify.h"
#include "transactions/flm.h"
#include "transactions/fsm_lock.h"
#include "transactions/fsm_log.h"
#include "transactions/fsm_logsess.h"
#include "transactions/fsm_recover.h"
#include "transactions/fsm_tran.h"

namespace {

constexpr uint16_t kDb = 12;
constexpr uint32_t kPartition = 1;
constexpr uint32_t kContainers[] = {3, 4, 5};
// Containers the stream creates and deletes take the numbers from here on.
constexpr uint32_t kFirstMade = 10, kLastMade = 24;

// The child's exit codes: 0 when it ran to its end, one of these when a step
// failed before it was killed (the parent reports the code's meaning).
enum class ChildExit : int {
    SpliceSetUp = 60,
    SpliceFetch = 61,
    SpliceLink = 62,
    SpliceReport = 63,
    NoSession = 70,
    BeginFailed = 71,
    OpenFilesFailed = 72,
    OpenContainerFailed = 73,
    CreateFailed = 74,
    CloseCreatedFailed = 75,
    OpenObjectFailed = 76,
    ResizeFailed = 77,
    CloseResizedFailed = 78,
    DeleteFailed = 79,
    PipeFailed = 80,
    CommitFailed = 81,
    CreateContainerFailed = 83,
    DeleteContainerFailed = 84,
    FileAllocationFailed = 85,
    PowerLossFailed = fvtest::crash::kPowerLossFailed,
    LoseEntriesFailed = fvtest::crash::kLoseEntriesFailed,
};

const char *childExitMeaning(int code) {
    switch (ChildExit(code)) {
    case ChildExit::SpliceSetUp:
        return "beginning the step's transaction or opening its files failed";
    case ChildExit::SpliceFetch: return "fetching the splice's pages failed";
    case ChildExit::SpliceLink: return "the splice's link update failed";
    case ChildExit::SpliceReport: return "writing the step's count to the pipe failed";
    case ChildExit::NoSession: return "the session did not start";
    case ChildExit::BeginFailed: return "beginning a transaction failed";
    case ChildExit::OpenFilesFailed: return "opening the database files failed";
    case ChildExit::OpenContainerFailed: return "opening a container for update failed";
    case ChildExit::CreateFailed: return "creating an object failed";
    case ChildExit::CloseCreatedFailed: return "closing a created object failed";
    case ChildExit::OpenObjectFailed: return "opening an object for update failed";
    case ChildExit::ResizeFailed: return "resizing an object failed";
    case ChildExit::CloseResizedFailed: return "closing a resized object failed";
    case ChildExit::DeleteFailed: return "deleting an object failed";
    case ChildExit::PipeFailed: return "writing to the parent's pipe failed";
    case ChildExit::CommitFailed: return "a commit failed (the messages are on standard error)";
    case ChildExit::CreateContainerFailed: return "creating a container failed";
    case ChildExit::DeleteContainerFailed: return "deleting a container failed";
    case ChildExit::FileAllocationFailed: return "taking pages from the file failed";
    case ChildExit::PowerLossFailed:
        return "simulating the power loss: writing or truncating a file failed";
    case ChildExit::LoseEntriesFailed:
        return "simulating the power loss: undoing a directory change failed";
    }
    return nullptr;
}

[[noreturn]] void childExit(ChildExit code) { _exit(int(code)); }

using namespace fvtest::crash;

// ---- Sessions --------------------------------------------------------------------

// The page size of the harness's database files: 8192, or 2048 in the test
// of pages chained behind the root pages, whose maps outgrow a root page of
// that size at a few hundred logical pages.
int &harnessPageSize() {
    static int size = 8192;
    return size;
}

struct Session : fvtest::StorageSession {
    Session() : fvtest::StorageSession(harnessPageSize()) {}
};

struct Files {
    std::string dir, db, sys, journal;
};

fsmControlDesc *beginTran(const Files &f, uint32_t *tid) {
    fsmControlDesc *c = nullptr;
    if (fsmBeginTran(tid, &c, kPartition, "", "", f.journal.c_str(), 2, 0) != fsmOK) return nullptr;
    return c;
}

// Opens (or finds again) the system database and the database for update.
fsmFileDesc *openFiles(const Files &f, fsmControlDesc *c) {
    fsmFileDesc *sys = fsmGetFileDescByDB(kPartition);
    if (sys == nullptr) sys = fsmOpenFile("", f.sys.c_str(), fsmOpenUpdate, c, kPartition);
    else if (fsmOpenFileDesc(sys, fsmOpenUpdate) != fsmOK) return nullptr;
    if (sys == nullptr) return nullptr;
    fsmFileDesc *fd = fsmGetFileDescByDB(kDb);
    if (fd == nullptr) return fsmOpenFile("", f.db.c_str(), fsmOpenUpdate, c, kDb);
    return fsmOpenFileDesc(fd, fsmOpenUpdate) == fsmOK ? fd : nullptr;
}

// Container 5 of a base whose maps are off their root pages grows
// alternately with container 6, which the stream never uses, so that no
// two of its runs touch: its extent then has more entries than its root
// record holds and moves to a page of its own, and so does its free map
// once the pages go back to it.
bool spreadExtent(std::string *why) {
    xfsmOc *spread = fsmFindOcHash(kDb, kContainers[2]), *other = fsmFindOcHash(kDb, 6);
    if (spread == nullptr || other == nullptr) return *why = "containers not open", false;
    std::vector<uint32_t> runs;
    for (int i = 0; i < 80; i++) {
        runs.push_back(fsmAllocContigous(spread, 3));
        if (runs.back() == 0 || fsmAllocContigous(other, 3) == 0)
            return *why = "growth " + std::to_string(i), false;
    }
    for (uint32_t page : runs)
        if (fsmFreeOcFp(spread, page, 3) != fsmOK) return *why = "free", false;
    if (spread->ocDisk.extentPage == 0 || spread->ocDisk.freeMapPage == 0)
        return *why = "extent (" + std::to_string(spread->ocDisk.extent[0].size) +
                      " entries) or free map (" + std::to_string(spread->ocDisk.freeMap[0].size) +
                      ") still in the root record",
               false;
    return true;
}

// The database file's free space split into `runs` runs of one to five
// pages, a page between each two that no container owns: the file's free
// map moves to a chain of map pages, and the containers' growth takes its
// runs first fit, rewriting the chain in place.
bool fragmentFreeSpace(fsmFileDesc *fd, uint32_t runs, std::string *why) {
    std::vector<std::pair<uint32_t, uint32_t>> gaps;
    for (uint32_t i = 0; i < runs; i++) {
        const uint32_t n = 1 + i % 5;
        const uint32_t first = fsmAllocF(fd, 0, n + 1, 1, 1);
        if (first == 0) return *why = "file growth " + std::to_string(i), false;
        gaps.push_back({first, n});
    }
    int bracket = 0;
    if (fsmLogStartXact(fd, &bracket) != fsmOK || fsmLockFile(fd, flmX) != fsmOK)
        return *why = "bracket", false;
    fsmBC *fp = fsmGetFilePg(fd, fsmFilePgUpdate, 0);
    fileDisk *record = fp != nullptr ? fsmGetFileRecord(fp->pgp, nullptr) : nullptr;
    bool ok = record != nullptr && fsmLoadFileFpMap(fd, record) == fsmOK;
    for (const auto &[first, n] : gaps)
        ok = ok && fsmFreeFileFp(fd, record, first, n) == fsmOK;
    ok = ok && fsmStoreFileFpMap(fd, record) == fsmOK && fsmWriteFilePg(fp, 0) == fsmOK;
    ok = ok && fsmLoadedFileFpMap(fd) != nullptr;
    fsmReleaseFileFpMap();
    if (fp != nullptr) fp->pinCount--;
    fsmUlockFile(fd);
    if (fsmLogEndXact(bracket) != fsmOK || !ok) return *why = "free runs", false;
    return true;
}

// The base state every run starts from: the partition's system database
// and a database with the three containers, committed. offRoot (pages of
// 2048 bytes): container 3's first map (600 entries) is a large object
// whose first page is chained behind the root page, container 4's (450
// entries) fills a plain page chained there, and container 5's extent and
// free map are pages of their own (spreadExtent). freeRuns: the file's
// free space lies in that many runs (fragmentFreeSpace), the system
// database's with systemRuns.
bool makeBase(const Files &f, std::string *why, bool offRoot = false, uint32_t freeRuns = 0,
              bool systemRuns = false) {
    Session s;
    if (!s.ok) return *why = "start", false;
    uint32_t tid = 0;
    fsmControlDesc *c = beginTran(f, &tid);
    if (c == nullptr) return *why = "begin\n" + s.messages(), false;
    // The system database is made as an ordinary database (FD timestamp 0):
    // one of partition 1 would take its first timestamp from itself.
    c->lfdId = 2;
    fsmFileDesc *sys = fsmCreateFileAndReplica(kPartition, "", f.sys.c_str(), c, 1, 0);
    c->lfdId = kPartition;
    if (sys == nullptr) return *why = "system database\n" + s.messages(), false;
    fsmFileDesc *fd = fsmCreateFileAndReplica(kDb, "", f.db.c_str(), c, 1, 0);
    if (fd == nullptr) return *why = "database\n" + s.messages(), false;
    // The last container is hashed: its pages are linked into chains.
    for (uint32_t oc : kContainers) {
        uint32_t initial = 4, hashPages = oc == kContainers[2] ? 2 : 0;
        if (offRoot && oc == kContainers[0]) initial = 600;
        // Every logical page but one is a hash page: the stream's first
        // object grows the map, whose new version no longer fits where the
        // old one was and compacts the page of the chain.
        if (offRoot && oc == kContainers[1]) initial = 450, hashPages = 449;
        if (fsmCreateOc(fd, oc, kDb, oc, initial, 4, hashPages, 1, 0, 3) != fsmOK)
            return *why = "container\n" + s.messages(), false;
    }
    if (offRoot && (fsmCreateOc(fd, 6, kDb, 6, 4, 4, 0, 1, 0, 3) != fsmOK || !spreadExtent(why)))
        return *why += "\n" + s.messages(), false;
    if (freeRuns != 0 && !fragmentFreeSpace(systemRuns ? sys : fd, freeRuns, why))
        return *why += "\n" + s.messages(), false;
    if (fsmCommitTran(tid) != fsmOK) return *why = "commit\n" + s.messages(), false;
    return true;
}

// ---- The model and the workload --------------------------------------------------

uint64_t keyOf(const fsmOID &o) {
    return uint64_t(o.db) | uint64_t(o.oc) << 16 | uint64_t(o.page) << 32 | uint64_t(o.slot) << 48;
}
fsmOID oidOf(uint64_t k) {
    return fsmOID{uint16_t(k), uint16_t(k >> 16), uint16_t(k >> 32), uint16_t(k >> 48)};
}
uint64_t hashOf(const uint8_t *p, size_t n) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 1099511628211ull;
    return h ^ n;
}

// Every object: identifier to (length, hash of the bytes); a container
// the stream made is entered under its marker identifier.
using Model = std::map<uint64_t, std::pair<uint32_t, uint64_t>>;
uint64_t containerMarker(uint32_t oc) { return keyOf(fsmOID{kDb, uint16_t(oc), 0xFFFF, 0xFFFF}); }
bool isMarker(uint64_t k) { return uint16_t(k >> 32) == 0xFFFF && uint16_t(k >> 48) == 0xFFFF; }
// The containers of the state: the three fixed ones and those made.
std::vector<uint32_t> containersOf(const Model &m) {
    std::vector<uint32_t> ocs(std::begin(kContainers), std::end(kContainers));
    for (uint32_t oc = kFirstMade; oc <= kLastMade; oc++)
        if (m.count(containerMarker(oc))) ocs.push_back(oc);
    return ocs;
}

std::string encode(const Model &m) {
    std::string s;
    for (const auto &[k, v] : m) {
        s.append(reinterpret_cast<const char *>(&k), 8);
        s.append(reinterpret_cast<const char *>(&v.first), 4);
        s.append(reinterpret_cast<const char *>(&v.second), 8);
    }
    return s;
}
Model decode(const std::string &s) {
    Model m;
    for (size_t at = 0; at + 20 <= s.size(); at += 20) {
        uint64_t k, h;
        uint32_t n;
        memcpy(&k, &s[at], 8);
        memcpy(&n, &s[at + 8], 4);
        memcpy(&h, &s[at + 12], 8);
        m[k] = {n, h};
    }
    return m;
}

// Messages of the pipe: 'P' (the state about to be committed) or 'A' (the
// commit acknowledged), the commit number, the length and the state; 'S'
// (a write caught, crash_files.h) with the write's operation and 'C' (the
// stream's end) with the count of operations, both with no state.
void send(int pipe, char kind, uint32_t n, const std::string &body) {
    std::string m(1, kind);
    const uint32_t length = uint32_t(body.size());
    m.append(reinterpret_cast<const char *>(&n), 4);
    m.append(reinterpret_cast<const char *>(&length), 4);
    m += body;
    for (size_t at = 0; at < m.size();) {
        ssize_t w = ::write(pipe, m.data() + at, m.size() - at);
        if (w <= 0) childExit(ChildExit::PipeFailed);
        at += size_t(w);
    }
}

struct Shape {
    int transactions;  // commits in the stream
    int operations;    // operations per transaction
    bool large;        // lengths past the large-object boundary
    bool containers;   // containers made and deleted
};

int randomLength(std::mt19937 &rng, bool large) {
    if (!large) return 8 + int(rng() % 100);
    switch (rng() % 4) {
    case 0: return 8 + int(rng() % 2000);
    case 1: return 8140 + int(rng() % 30);
    default: return 8153 + int(rng() % 30000);
    }
}

// The child's stream of transactions; exits 0 when it ran to its end.
[[noreturn]] void runWorkload(const Files &f, const Shape &shape, uint32_t seed, int pipe) {
    fvtest::ScopedFileSystem seam(fnmFsLocal, crashFileSystem());
    Session s;
    if (!s.ok) childExit(ChildExit::NoSession);
    std::mt19937 rng(seed);
    Model model;
    // The model of the base state is empty; objects are made by the stream.
    for (int t = 1; t <= shape.transactions; t++) {
        uint32_t tid = 0;
        fsmControlDesc *c = beginTran(f, &tid);
        if (c == nullptr) childExit(ChildExit::BeginFailed);
        fsmFileDesc *fd = openFiles(f, c);
        if (fd == nullptr) childExit(ChildExit::OpenFilesFailed);
        std::vector<uint32_t> ocs = containersOf(model);
        // A container made, or one made before deleted with its objects,
        // in some transactions.
        const unsigned containerOp = shape.containers ? rng() % 4 : 3;
        if (containerOp == 0) {
            for (uint32_t oc = kFirstMade; oc <= kLastMade; oc++) {
                if (model.count(containerMarker(oc))) continue;
                if (fsmCreateOc(fd, oc, kDb, oc, 4, 4, 0, 1, 0, 3) != fsmOK)
                    childExit(ChildExit::CreateContainerFailed);
                model[containerMarker(oc)] = {0, 0};
                break;
            }
        } else if (containerOp == 1 && ocs.size() > 3) {
            const uint32_t oc = ocs[3 + rng() % (ocs.size() - 3)];
            if (fsmDeleteOc(oc, fd) != fsmOK) childExit(ChildExit::DeleteContainerFailed);
            for (auto it = model.begin(); it != model.end();)
                it = uint16_t(it->first >> 16) == oc ? model.erase(it) : std::next(it);
        }
        ocs = containersOf(model);
        for (uint32_t oc : ocs)
            if (fsmOpenOc(oc, fd, fsmOcUpdate) != fsmOK) childExit(ChildExit::OpenContainerFailed);
        std::vector<uint64_t> objects;
        for (const auto &e : model)
            if (!isMarker(e.first)) objects.push_back(e.first);
        for (int i = 0; i < shape.operations; i++) {
            const unsigned draw = rng() % 4;
            const unsigned op = objects.empty() || draw < 2 ? 0 : draw - 1;
            if (op == 0) {
                const uint32_t oc = ocs[rng() % ocs.size()];
                const int length = randomLength(rng, shape.large);
                std::vector<uint8_t> data(static_cast<size_t>(length));
                for (auto &b : data) b = uint8_t(rng());
                fsmHandle h{};
                if (fsmCreateVar(1, data.data(), length, &h, kDb | (oc << 16), 0, 0, 1, s.ws) !=
                    fsmOK)
                    childExit(ChildExit::CreateFailed);
                fsmOID o{};
                fsmHanFillOid(&h, &o);
                if (fsmCloseVar(&h, 1, s.ws) != fsmOK) childExit(ChildExit::CloseCreatedFailed);
                model[keyOf(o)] = {uint32_t(length), hashOf(data.data(), data.size())};
                objects.push_back(keyOf(o));
                continue;
            }
            const size_t at = rng() % objects.size();
            const uint64_t k = objects[at];
            fsmOID o = oidOf(k);
            fsmHandle h{};
            uint8_t type;
            if (fsmOpenVar(&o, fsmObjUpdate, &h, &type, 1, 0, s.ws) != fsmOK)
                childExit(ChildExit::OpenObjectFailed);
            if (op == 1) {
                const int length = randomLength(rng, shape.large);
                fsmHandle body = h;
                const fsmResult r = fsmResizeRedVar(length, &h, &body);
                if ((r != fsmOK && r != fsmNotFound) || fsmHanObjSize(&body) != length)
                    childExit(ChildExit::ResizeFailed);
                std::vector<uint8_t> data(static_cast<size_t>(length));
                for (auto &b : data) b = uint8_t(rng());
                memcpy(body.pObject, data.data(), data.size());
                if (fsmCloseVar(&body, 1, s.ws) != fsmOK) childExit(ChildExit::CloseResizedFailed);
                model[k] = {uint32_t(length), hashOf(data.data(), data.size())};
            } else {
                if (fsmDeleteVar(&h, 1) != fsmOK) childExit(ChildExit::DeleteFailed);
                model.erase(k);
                objects.erase(objects.begin() + long(at));
            }
        }
        send(pipe, 'P', uint32_t(t), encode(model));
        if (fsmCommitTran(tid) != fsmOK) {
            fprintf(stderr, "commit %d failed\n%s", t, s.messages().c_str());
            childExit(ChildExit::CommitFailed);
        }
        send(pipe, 'A', uint32_t(t), "");
    }
    // The stream ran to its end: how many operations it made.
    send(pipe, 'C', uint32_t(plan().operations), "");
    _exit(0);
}

// ---- Recovery and verification (the parent) --------------------------------------

// Rolls back the journal's transaction as the object manager's recovery
// of a dead process does: set up, physical undo, logical lists, finish.
bool recover(const Files &f, Session &s, std::string *why) {
    fsmLogInfo info{};
    if (access(f.journal.c_str(), F_OK) != 0) return true;
    if (fsmGetLogInfo("", f.journal.c_str(), &info) != fsmOK)
        return true;  // no INFO: nothing began
    fsmSetRecoveryMode();
    bool ok = fsmPreRecovery(kPartition, kPartition, "", f.journal.c_str(), info.tranId) == fsmOK;
    // The partition's controller, opened again as the reopening of the
    // journal's partitions does, so that the files the journal names are
    // bound to it.
    fsmControlDesc *c = nullptr;
    ok = ok && fsmDoRegisterServer(kPartition, "", "", f.journal.c_str(), 1, 1, &c) == fsmOK;
    fsmRecoverLists lists{};
    ok = ok && fsmPreAbort(info.tranId, fv2PCAbort, &lists) == fsmOK;
    // The object manager's undo of the logical records, newest first: the
    // stream makes and deletes containers, nothing else.
    for (const fsmOMRecList *e = ok ? lists.omList : nullptr; e != nullptr; e = e->next) {
        const fsmLogRecOc &r = e->record->oc;
        const fsmLogOcRec rec{r.db,    r.oc,       r.physOc, r.physDb,
                              r.flags, r.rootPage, nullptr,  nullptr};
        if (e->kind == FSM_LOG_ADDOC) ok = fsmUndoCreateOc(&rec) == fsmOK;
        else if (e->kind == FSM_LOG_DELOC) ok = fsmUndoDeleteOc(&rec) == fsmOK;
        else *why += "unexpected logical record " + std::to_string(e->kind) + "\n";
        if (!ok) break;
    }
    fsmLogFreeRecoverLists(&lists);
    ok = ok && fsmFinishAbortTran(info.tranId, 1) == fsmOK;
    fsmClearRecoveryMode();
    if (!ok) *why += "recovery failed\n" + s.messages();
    return ok && why->empty();
}

// A container's extent as a list of runs (entry 0 the header).
std::vector<fsmRegion> extentRuns(fsmFileDesc *fd, const xfsmOc *pOc) {
    const ocDisk &r = pOc->ocDisk;
    const fsmRegion *list = reinterpret_cast<const fsmRegion *>(r.extent);
    fsmRegion *read = nullptr;
    if (r.extentPage != 0 && pOc->extExtent != nullptr)
        list = static_cast<const fsmRegion *>(pOc->extExtent);
    else if (r.extentPage != 0 && fsmReadFpMap(fd, r.extentPage, &read) == fsmOK) list = read;
    else if (r.extentPage != 0) return {};
    std::vector<fsmRegion> runs(list, list + list[0].size);
    fosFree(read);
    return runs;
}

// The file's free map: its runs sorted, apart and inside the file, their
// total in its header, and none on a page of a container's extent. A map
// whose pages a power loss left from two moments repeats or loses the runs
// where they meet, and hands out pages twice.
std::string freeMapFaults(fsmFileDesc *fd, const std::vector<std::vector<fsmRegion>> &extents) {
    fsmBC *fp = fsmGetFilePg(fd, fsmFilePgRead, 0);
    if (fp == nullptr) return "page 0 unreadable\n";
    const fileDisk record = *fsmGetFileRecord(fp->pgp, nullptr);
    fp->pinCount--;
    std::vector<fsmRegion> list(record.fpMap, record.fpMap + fsmInlineRegions);
    if (record.fpMapPage != 0) {
        fsmRegion *chain = nullptr;
        if (fsmReadFpMap(fd, record.fpMapPage, &chain) != fsmOK) return "free map unreadable\n";
        list.assign(chain, chain + chain[0].size);
        fosFree(chain);
    }
    std::string faults;
    const uint32_t count = list[0].size;
    if (count == 0 || count > list.size()) return "free map of " + std::to_string(count) + " entries\n";
    uint64_t total = 0, end = 1;
    for (uint32_t i = 1; i < count; i++) {
        const fsmRegion run = list[i];
        if (run.size == 0 || run.pNum < end || uint64_t(run.pNum) + run.size > record.numPages)
            faults += "free run " + std::to_string(i) + " {" + std::to_string(run.pNum) + ", " +
                      std::to_string(run.size) + "} after page " + std::to_string(end) + "\n";
        end = uint64_t(run.pNum) + run.size + 1;
        total += run.size;
        for (const std::vector<fsmRegion> &extent : extents)
            for (size_t j = 1; j < extent.size(); j++)
                if (run.pNum < extent[j].pNum + extent[j].size &&
                    extent[j].pNum < run.pNum + run.size)
                    faults += "free run {" + std::to_string(run.pNum) + ", " +
                              std::to_string(run.size) + "} in a container's extent\n";
    }
    if (total != list[0].pNum)
        faults += "free map total " + std::to_string(list[0].pNum) + ", runs " +
                  std::to_string(total) + "\n";
    return faults;
}

// The database's objects, or a fault text; the page and container checks.
std::string readState(const Files &f, Session &s, Model *out) {
    uint32_t tid = 0;
    fsmControlDesc *c = beginTran(f, &tid);
    if (c == nullptr) return "begin after recovery\n" + s.messages();
    fsmFileDesc *fd = openFiles(f, c);
    if (fd == nullptr) return "open after recovery\n" + s.messages();
    std::string faults;
    std::vector<std::vector<fsmRegion>> extents;
    for (uint32_t oc = kContainers[0]; oc <= kLastMade; oc++) {
        const bool fixed = oc <= kContainers[2];
        if (!fixed && oc < kFirstMade) continue;
        if (fsmOpenOc(oc, fd, fsmOcRead) != fsmOK) {
            if (fixed) return "open container\n" + s.messages();
            continue;  // not made, or deleted
        }
        if (!fixed) (*out)[containerMarker(oc)] = {0, 0};
        xfsmOc *pOc = fsmFindOcHash(kDb, oc);
        extents.push_back(extentRuns(fd, pOc));
        if (extents.back().empty()) faults += "extent of " + std::to_string(oc) + " unreadable\n";
        s.ws->checkOc = 1;
        if (fsmCheckOc(pOc) != 1) faults += "container check of " + std::to_string(oc) + "\n";
        s.ws->checkOc = 0;
        for (uint32_t l = 1; l <= pOc->pvmap->lPages && l < pOc->pvmap->mapSize; l++) {
            if ((pOc->pvmap->entries[l] & fsmVmapPageMask) == 0) continue;
            fsmBC *b = fsmGetAnyPage(fd, l, fsmFetchRead, pOc, fsmKindAny, oc, s.ws);
            if (b == nullptr) {
                faults += "page " + std::to_string(l) + " unreadable\n";
                continue;
            }
            const fsmPG *pg = reinterpret_cast<const fsmPG *>(b->pgp);
            if (!(pg->flag & (fsmPgLarge | fsmPgIndex)) && !check_sizes(b))
                faults += "page check of " + std::to_string(oc) + "/" + std::to_string(l) + "\n";
            b->pinCount--;
        }
        // Every page again through the kernel's own verification, which
        // must report a damaged page and never stumble over one.
        if (fsmDebugVerifyOcPages(pOc) != 1)
            faults += "page verification of " + std::to_string(oc) + "\n" + s.messages();
        fsmOID cursor{kDb, uint16_t(oc), 0, 0};
        fsmBC *cursorBuf = nullptr;
        int open = 0;
        std::vector<fsmOID> found;
        for (int start = 1;; start = 0) {
            fsmHandle h{};
            const fsmResult r = fsmNextObj(fsmScanFind, &h, nullptr, nullptr, nullptr, 0,
                                           &cursorBuf, &open, &cursor, fsmScanForward, start, s.ws);
            if (r != fsmOK) {
                if (r != fsmEnd) faults += "scan failed\n";
                break;
            }
            found.push_back(cursor);
        }
        for (fsmOID o : found) {
            fsmHandle h{};
            uint8_t type;
            if (fsmOpenVar(&o, fsmObjRead, &h, &type, 1, 0, s.ws) != fsmOK) {
                faults += "cannot open a scanned object\n";
                continue;
            }
            const int n = fsmHanObjSize(&h);
            (*out)[keyOf(o)] = {uint32_t(n),
                                hashOf(static_cast<const uint8_t *>(h.pObject), size_t(n))};
            fsmCloseVar(&h, 1, s.ws);
        }
    }
    faults += freeMapFaults(fd, extents);
    // The system database's free map, whose pages its own allocations
    // rewrite in place, is checked the same way (it holds no container of
    // the runs).
    if (fsmFileDesc *sys = fsmGetFileDescByDB(kPartition)) {
        const std::string sysFaults = freeMapFaults(sys, {});
        if (!sysFaults.empty()) faults += "system database: " + sysFaults;
    } else {
        faults += "system database not open\n";
    }
    if (fsmCommitTran(tid) != fsmOK) faults += "read-only commit\n" + s.messages();
    return faults;
}

// ---- The runs ------------------------------------------------------------------------

struct Outcome {
    uint32_t acknowledged = 0;  // the last acknowledged commit
    Model acked;                // its state
    bool pending = false;       // a state sent but not acknowledged
    Model next;                 // that state
    long operations = 0;        // counted by a stream that ran to its end
};

// *caught, when given, takes the outcome as it stood at each 'S' message
// (a write caught, by its operation).
void readPipe(int pipe, Outcome *o, std::map<long, Outcome> *caught = nullptr) {
    std::string buffer;
    char chunk[65536];
    for (;;) {
        ssize_t n = ::read(pipe, chunk, sizeof chunk);
        if (n <= 0) break;
        buffer.append(chunk, size_t(n));
    }
    std::string pendingBody;
    for (size_t at = 0; at + 9 <= buffer.size();) {
        uint32_t number, length;
        memcpy(&number, &buffer[at + 1], 4);
        memcpy(&length, &buffer[at + 5], 4);
        if (at + 9 + length > buffer.size()) break;
        if (buffer[at] == 'C') {
            o->operations = number;
        } else if (buffer[at] == 'S') {
            if (caught != nullptr) {
                Outcome &c = (*caught)[long(number)] = *o;
                if (c.pending) c.next = decode(pendingBody);
            }
        } else if (buffer[at] == 'P') {
            pendingBody = buffer.substr(at + 9, length);
            o->pending = true;
        } else {
            o->acknowledged = number;
            o->acked = decode(pendingBody);
            o->pending = false;
        }
        at += 9 + length;
    }
    if (o->pending) o->next = decode(pendingBody);
}

// A page's link word (the next page at 20, the previous at 24) in a file's bytes.
uint32_t linkAt(const std::vector<uint8_t> &file, uint32_t page, size_t field) {
    uint32_t v = 0;
    memcpy(&v, &file.at(size_t(page) * size_t(harnessPageSize()) + field), 4);
    return v;
}
constexpr size_t kNext = 20, kPrev = 24;

class CrashHarness : public ::testing::Test {
protected:
    void SetUp() override {
        base = files(dir.path() + "/base");
        std::string why;
        ASSERT_TRUE(makeBase(base, &why)) << why;
    }
    void TearDown() override { harnessPageSize() = 8192; }
    // The runs start from a base of 2048-byte pages whose file's free space
    // lies in 380 runs: its free map fills one map page and a half. With
    // system, the system database's does instead.
    void useFragmentedBase(bool system = false) {
        harnessPageSize() = 2048;
        base = files(dir.path() + (system ? "/fragmentedsys" : "/fragmented"));
        std::string why;
        ASSERT_TRUE(makeBase(base, &why, false, 380, system)) << why;
    }
    // The runs start from a base of 2048-byte pages whose maps are off the
    // root pages (makeBase's offRoot).
    void useOffRootBase() {
        harnessPageSize() = 2048;
        base = files(dir.path() + "/offroot");
        std::string why;
        ASSERT_TRUE(makeBase(base, &why, true)) << why;
    }
    Files files(const std::string &at) {
        mkdir(at.c_str(), 0700);
        return Files{at, at + "/db.fv", at + "/sys.fv", at + "/journal"};
    }
    static void copy(const std::string &from, const std::string &to) {
        std::vector<uint8_t> bytes = readAll(from);
        int fd = ::open(to.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        ::close(fd);
    }
    static std::vector<uint8_t> readAll(const std::string &path) {
        std::vector<uint8_t> out;
        int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0) return out;
        char chunk[65536];
        for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;)
            out.insert(out.end(), chunk, chunk + n);
        ::close(fd);
        return out;
    }

    // A fresh copy of the base in f's files (no journal), and the stream
    // started in a child under the plan, its seed and its capture's
    // onCapture set here; *in receives the end of the child's pipe.
    pid_t startStream(const Files &f, const Shape &shape, uint32_t seed, const CrashPlan &p,
                      int *in) {
        copy(base.db, f.db);
        copy(base.sys, f.sys);
        unlink(f.journal.c_str());
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        fflush(stdout);
        fflush(stderr);
        const pid_t child = fork();
        if (child == 0) {
            ::close(fds[0]);
            plan() = p;
            plan().seed = seed;
            const int out = fds[1];
            plan().onCapture = [out](long operation) { send(out, 'S', uint32_t(operation), ""); };
            runWorkload(f, shape, seed, out);
        }
        ::close(fds[1]);
        *in = fds[0];
        return child;
    }

    // One run: a fresh copy of the base, the child killed as planned, then
    // recovery and the check. killAfterMicros > 0: SIGKILL from here.
    // Returns the operations the child counted when it ran to its end.
    long run(const Shape &shape, uint32_t seed, Crash crash, long target, long killAfterMicros,
             const std::string &label) {
        SCOPED_TRACE(label);
        const Files f = files(dir.path() + "/run" + std::to_string(runs++));
        CrashPlan p;
        p.crash = crash;
        p.tearDatabase = tearDatabase;
        p.tearJournal = tearJournal;
        p.target = target;
        int in = -1;
        const pid_t child = startStream(f, shape, seed, p, &in);
        killAfter(child, killAfterMicros);
        Outcome o;
        readPipe(in, &o);
        ::close(in);
        int status = 0;
        const bool ended = killedOrFinished(child, &status);
        EXPECT_TRUE(ended) << "child " << fvtest::describeChildEnd(status, childExitMeaning);
        if (!ended) return 0;
        expectRecovered(f, o);
        return o.operations;
    }

    // Power loss is simulated in every run of make check, at a bounded
    // number of points: every third operation of the small stream and the
    // first three of the large streams; FV_CRASH_POWER_LOSS (make
    // crash-long) takes every point.
    static bool everyPowerLoss() { return getenv("FV_CRASH_POWER_LOSS") != nullptr; }
    static int scale() {
        const char *s = getenv("FV_CRASH_SCALE");
        const int n = s != nullptr ? atoi(s) : 1;
        return n > 0 ? n : 1;
    }

    // The stream run to its end, then killed at every one of its operations.
    void killAtEveryOperation(const Shape &shape, uint32_t seed) {
        const long total = run(shape, seed, Crash::None, 0, 0, "to the end");
        ASSERT_GT(total, 10);
        for (long n = 1; n <= total; n++) {
            run(shape, seed, Crash::Kill, n, 0, "killed at " + std::to_string(n));
            if (HasFailure()) return;
        }
    }

    // The small stream of the power-loss runs, the power lost as the kind
    // says at every one of its operations.
    void smallStreamLosesPowerAtEveryOperation(Crash crash, const char *what) {
        const Shape shape{3, 4, false, false};
        const long total = run(shape, 11, Crash::None, 0, 0, "to the end");
        ASSERT_GT(total, 10);
        for (long n = 1; n <= total; n++) {
            run(shape, 11, crash, n, 0, what + std::to_string(n));
            if (HasFailure()) return;
        }
    }

    // ---- Writes in place torn by the power ----------------------------------

    // The stream run to its end in a child with the plan given; the outcome
    // read from the pipe, and in *caught the outcome as it stood at each
    // write caught.
    Outcome launch(const Files &f, const Shape &shape, uint32_t seed, const CrashPlan &p,
                   std::map<long, Outcome> *caught) {
        int in = -1;
        const pid_t child = startStream(f, shape, seed, p, &in);
        Outcome o;
        readPipe(in, &o, caught);
        ::close(in);
        int status = 0;
        EXPECT_TRUE(killedOrFinished(child, &status))
            << "child " << fvtest::describeChildEnd(status, childExitMeaning);
        return o;
    }

    // The pages of the database that are written in place: page 0, and of
    // every container (the catalog included) the root page with the pages
    // chained behind it and the pages of its external extent and free maps,
    // and the pages of the file's free map.
    std::set<uint32_t> inPlacePages(const Files &f) {
        std::set<uint32_t> pages{0};
        const std::vector<uint8_t> file = readAll(f.db);
        auto chain = [&](uint32_t page) {
            while (page != 0 && size_t(page + 1) * pageBytes() <= file.size() &&
                   pages.insert(page).second)
                page = linkAt(file, page, kNext);
        };
        uint32_t catalogRoot = 0, freeMapPage = 0;
        if (file.size() >= pageBytes()) memcpy(&catalogRoot, &file[32 + 132], 4);
        if (file.size() >= pageBytes()) memcpy(&freeMapPage, &file[32 + 304], 4);
        chain(catalogRoot);
        chain(freeMapPage);
        Session s;
        uint32_t tid = 0;
        fsmControlDesc *c = beginTran(f, &tid);
        fsmFileDesc *fd = c != nullptr ? openFiles(f, c) : nullptr;
        EXPECT_NE(fd, nullptr) << s.messages();
        if (fd == nullptr) return pages;
        for (uint32_t oc = kContainers[0]; oc <= kLastMade; oc++) {
            if (fsmOpenOc(oc, fd, fsmOcRead) != fsmOK) continue;
            const ocDisk &r = fsmFindOcHash(kDb, oc)->ocDisk;
            chain(r.rootPage);
            chain(r.extentPage);
            chain(r.freeMapPage);
        }
        EXPECT_EQ(fsmCommitTran(tid), fsmOK) << s.messages();
        return pages;
    }

    // The pages of the file's free map as the file at `path` (the database
    // or the system database) chains them.
    std::set<uint32_t> fileFreeMapPages(const std::string &path) {
        std::set<uint32_t> pages;
        const std::vector<uint8_t> file = readAll(path);
        uint32_t page = 0;
        if (file.size() >= pageBytes()) memcpy(&page, &file[32 + 304], 4);
        while (page != 0 && size_t(page + 1) * pageBytes() <= file.size() &&
               pages.insert(page).second)
            page = linkAt(file, page, kNext);
        return pages;
    }

    // The stream run once to its end for the pages it writes in place (at
    // its start or at its end), then again with every write of those pages
    // caught, and each caught write torn apart. freeMapOnly: only the pages
    // of the file's free map. A stream of a fixed seed is known to write in
    // place more than ten times; one of a random seed may write fewer, but
    // never none (which would mean no write was caught).
    void tearEveryInPlaceWrite(const Shape &shape, uint32_t seed, bool fixedSeed,
                               bool freeMapOnly = false) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const Files f = files(dir.path() + "/tear" + std::to_string(runs++));
        launch(f, shape, seed, CrashPlan{}, nullptr);
        std::set<uint32_t> pages = freeMapOnly ? fileFreeMapPages(base.db) : inPlacePages(base);
        for (uint32_t p : freeMapOnly ? fileFreeMapPages(f.db) : inPlacePages(f)) pages.insert(p);
        CrashPlan p;
        p.capturePages[f.db] = pages;
        p.capturePageSize = uint32_t(pageBytes());
        p.captureFiles = {f.db, f.sys, f.journal};
        p.captureDir = f.dir + "/caught";
        ASSERT_EQ(mkdir(p.captureDir.c_str(), 0700), 0);
        std::map<long, Outcome> caught;
        launch(f, shape, seed, p, &caught);
        EXPECT_GT(caught.size(), fixedSeed ? 10u : 0u) << "too few writes in place";
        for (const auto &[operation, outcome] : caught) {
            tearWrite(f, p, operation, outcome, pages);
            for (const std::string &file : p.captureFiles)
                unlink(capturedCopy(p.captureDir, operation, file).c_str());
            if (HasFailure()) return;
        }
    }

    // The files as they stood before the write caught at `operation`, and
    // the write (to the database or, with toSys, the system database).
    struct Caught {
        CapturedWrite write;
        std::vector<uint8_t> db, sys, journal;
        bool hasJournal = false, toSys = false;
        size_t end() const { return write.offset + write.bytes.size(); }
        // The written file as it stood before the write.
        const std::vector<uint8_t> &target() const { return toSys ? sys : db; }
        // The written file with the write laid down, and in the page at `at`
        // the sectors of variant v old: v < 16 sector v alone, v >= 16
        // every sector from v - 15 on.
        std::vector<uint8_t> torn(size_t at, size_t v) const {
            const std::vector<uint8_t> &db = target();
            std::vector<uint8_t> file = db;
            if (file.size() < end()) file.resize(end());
            memcpy(&file[write.offset], write.bytes.data(), write.bytes.size());
            for (size_t sector = 0; sector < sectorsPerPage(); sector++) {
                const bool old = v < sectorsPerPage() ? sector == v
                                                      : sector >= v - sectorsPerPage() + 1;
                for (size_t b = at + sector * kSector; old && b < at + (sector + 1) * kSector; b++)
                    file[b] = b < db.size() ? db[b] : 0;
            }
            return file;
        }
    };
    static constexpr size_t kSector = 512;
    static size_t pageBytes() { return size_t(harnessPageSize()); }
    static size_t sectorsPerPage() { return pageBytes() / kSector; }

    Caught caughtAt(const Files &f, const CrashPlan &p, long operation) {
        Caught c;
        EXPECT_TRUE(readCapturedWrite(p.captureDir, operation, &c.write));
        c.toSys = c.write.path == f.sys;
        EXPECT_TRUE(c.toSys || c.write.path == f.db) << c.write.path;
        c.db = readAll(capturedCopy(p.captureDir, operation, f.db));
        c.sys = readAll(capturedCopy(p.captureDir, operation, f.sys));
        const std::string journal = capturedCopy(p.captureDir, operation, f.journal);
        c.hasJournal = access(journal.c_str(), F_OK) == 0;
        c.journal = readAll(journal);
        return c;
    }

    // The files of the run as they stood before the caught write, the
    // written file as given; in the run's own files, which the journal
    // names.
    void layDown(const Files &f, const Caught &c, const std::vector<uint8_t> &written) {
        write(f.db, c.toSys ? c.db : written);
        write(f.sys, c.toSys ? written : c.sys);
        if (c.hasJournal) write(f.journal, c.journal);
        else unlink(f.journal.c_str());
    }

    static std::string pageOf(const std::vector<uint8_t> &file, size_t at) {
        return at + pageBytes() <= file.size()
                   ? std::string(file.begin() + long(at), file.begin() + long(at + pageBytes()))
                   : std::string();
    }

    // The write caught at `operation`, laid down over the files as they
    // stood before it, torn in each of its pages in place sector by sector;
    // every torn file recovered and checked against the outcome as it stood.
    void tearWrite(const Files &f, const CrashPlan &p, long operation, const Outcome &o,
                   const std::set<uint32_t> &pages) {
        SCOPED_TRACE("write " + std::to_string(operation));
        const Caught c = caughtAt(f, p, operation);
        if (HasFailure()) return;
        std::set<std::string> tried;
        for (size_t at = c.write.offset / pageBytes() * pageBytes(); at < c.end();
             at += pageBytes()) {
            if (!pages.count(uint32_t(at / pageBytes())) || at < c.write.offset ||
                at + pageBytes() > c.end())
                continue;
            const std::string before = pageOf(c.target(), at),
                              whole = c.write.bytes.substr(at - c.write.offset, pageBytes());
            for (size_t v = 0; v < 2 * sectorsPerPage() - 1; v++) {
                const std::vector<uint8_t> torn = c.torn(at, v);
                // A variant the same as the whole write, the old page or one
                // tried already tears nothing new.
                const std::string page = pageOf(torn, at);
                // Page 0 changes in its first sector only: no write of it
                // tears (rule T8 of the transactions README).
                if (at == 0) {
                    EXPECT_TRUE(page == whole || page == before) << "page 0 torn, variant " << v;
                }
                if (page == whole || page == before || !tried.insert(page).second) continue;
                SCOPED_TRACE("page " + std::to_string(at / pageBytes()) + " variant " +
                             std::to_string(v));
                layDown(f, c, torn);
                expectRecovered(f, o);
                if (HasFailure()) return;
            }
        }
    }

    // Recovery of the run's journal in a child under the crash seam, dying
    // at `target` as `crash` says; the operations it made when it ran to
    // its end (-1 when it did not).
    long recoverInChild(const Files &f, Crash crash, long target) {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        fflush(stdout);
        fflush(stderr);
        const pid_t child = fork();
        if (child == 0) {
            ::close(fds[0]);
            fvtest::ScopedFileSystem seam(fnmFsLocal, crashFileSystem());
            plan() = CrashPlan{};
            plan().crash = crash;
            plan().target = target;
            plan().seed = uint32_t(target);
            long n = -1;
            {
                Session s;
                std::string why;
                if (recover(f, s, &why)) n = plan().operations;
            }
            const bool reported = ::write(fds[1], &n, sizeof n) == ssize_t(sizeof n);
            _exit(reported ? 0 : int(ChildExit::PipeFailed));
        }
        ::close(fds[1]);
        long n = -1;
        if (::read(fds[0], &n, sizeof n) != ssize_t(sizeof n)) n = -1;
        ::close(fds[0]);
        int status = 0;
        EXPECT_TRUE(killedOrFinished(child, &status))
            << "child " << fvtest::describeChildEnd(status, childExitMeaning);
        return n;
    }

    // Recovers the files in a fresh session and checks them: the last
    // acknowledged state, or the next one when it was pending.
    void expectRecovered(const Files &f, const Outcome &o) {
        Session s;
        std::string why;
        EXPECT_TRUE(recover(f, s, &why)) << why;
        Model state;
        EXPECT_EQ(readState(f, s, &state), "");
        EXPECT_TRUE(state == o.acked || (o.pending && state == o.next))
            << "after commit " << o.acknowledged << (o.pending ? " (next pending)" : "") << ": "
            << state.size() << " objects, acknowledged " << o.acked.size()
            << (o.pending ? ", next " + std::to_string(o.next.size()) : std::string());
    }

    static void write(const std::string &path, const std::vector<uint8_t> &bytes) {
        int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        ::close(fd);
    }

    fvtest::TempDir dir;
    Files base;
    int runs = 0;
    bool tearDatabase = true, tearJournal = false;  // which files TornSectors tears
};

// ---- A page spliced into a chain of pages of no container ----------------------------

// The chain head -> middle -> tail, committed; the splice puts a new page
// after the middle in its own micro transaction, which dies at each of its
// operations in turn. Recovery must leave the chain whole: as it was, or
// with the new page fully linked once the bracket had ended.
struct Chain {
    uint32_t head, middle, tail, spliced;
};

bool makeChain(const Files &f, Chain *c, std::string *why) {
    Session s;
    uint32_t tid = 0;
    fsmControlDesc *ctrl = beginTran(f, &tid);
    fsmFileDesc *fd = ctrl != nullptr ? openFiles(f, ctrl) : nullptr;
    if (fd == nullptr) return *why = "open\n" + s.messages(), false;
    const uint32_t a = fsmAllocF(fd, 5, 4, 0, 1);
    if (a == 0) return *why = "allocation\n" + s.messages(), false;
    *c = Chain{a, a + 1, a + 2, a + 3};
    fsmBC *b[3];
    for (uint32_t i = 0; i < 3; i++) {
        b[i] = fsmGetPage(fd, a + i, 5, fsmFetchNew, nullptr, s.ws);
        if (b[i] == nullptr) return *why = "page\n" + s.messages(), false;
        reinterpret_cast<fsmPG *>(b[i]->pgp)->physOcNum = 5;
    }
    if (fsmUpdateLink(b[0], b[2]) != fsmOK || fsmUpdateLink(b[0], b[1]) != fsmOK)
        return *why = "link\n" + s.messages(), false;
    for (fsmBC *x : b)
        if (fsmWritePage(x, 0, 0) != fsmOK) return *why = "write\n" + s.messages(), false;
    if (fsmCommitTran(tid) != fsmOK) return *why = "commit\n" + s.messages(), false;
    return true;
}

// A step of storage work in a child under the crash seam, in a transaction
// on the harness's files: setUp runs first, then the plan is set and the
// step dies at its target-th operation (0: never) as crash says, or
// catches the writes the plan names. The operations the step made when it
// ran to its end (-1 when it did not).
using ChildStep = std::function<void(Session &, fsmFileDesc *)>;
long stepInChild(const Files &f, const CrashPlan &p, const ChildStep &setUp,
                 const ChildStep &step) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    fflush(stdout);
    fflush(stderr);
    const pid_t child = fork();
    if (child == 0) {
        ::close(fds[0]);
        fvtest::ScopedFileSystem seam(fnmFsLocal, crashFileSystem());
        Session s;
        uint32_t tid = 0;
        fsmControlDesc *ctrl = beginTran(f, &tid);
        fsmFileDesc *fd = ctrl != nullptr ? openFiles(f, ctrl) : nullptr;
        if (fd == nullptr) childExit(ChildExit::SpliceSetUp);
        setUp(s, fd);
        plan() = p;
        step(s, fd);
        const long n = plan().operations;
        if (::write(fds[1], &n, sizeof n) != ssize_t(sizeof n)) childExit(ChildExit::SpliceReport);
        _exit(0);
    }
    ::close(fds[1]);
    long n = -1;
    if (::read(fds[0], &n, sizeof n) != ssize_t(sizeof n)) n = -1;
    ::close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return n;
}

long stepInChild(const Files &f, long target, Crash crash, const ChildStep &setUp,
                 const ChildStep &step) {
    CrashPlan p;
    p.crash = target == 0 ? Crash::None : crash;
    p.target = target;
    p.seed = uint32_t(target);
    return stepInChild(f, p, setUp, step);
}

// The splice in a child that dies at the target-th operation of it (0:
// never); the operations the splice made when it ran to its end.
long spliceInChild(const Files &f, const Chain &c, long target, bool powerLoss) {
    fsmBC *middle = nullptr, *fresh = nullptr;
    return stepInChild(
        f, target, powerLoss ? Crash::PowerLoss : Crash::Kill,
        [&](Session &s, fsmFileDesc *fd) {
            middle = fsmGetPage(fd, c.middle, 5, fsmFetchUpdate, nullptr, s.ws);
            fresh = fsmGetPage(fd, c.spliced, 5, fsmFetchNew, nullptr, s.ws);
            if (middle == nullptr || fresh == nullptr) childExit(ChildExit::SpliceFetch);
            reinterpret_cast<fsmPG *>(fresh->pgp)->physOcNum = 5;
        },
        [&](Session &, fsmFileDesc *) {
            if (fsmUpdateLink(middle, fresh) != fsmOK) childExit(ChildExit::SpliceLink);
        });
}

TEST_F(CrashHarness, SpliceIsUndoneOrWholeAtEveryOperation) {
    const Files f = files(dir.path() + "/chain");
    copy(base.db, f.db);
    copy(base.sys, f.sys);
    Chain c{};
    std::string why;
    ASSERT_TRUE(makeChain(f, &c, &why)) << why;
    std::vector<uint8_t> committed = readAll(f.db);
    ASSERT_EQ(linkAt(committed, c.head, kNext), c.middle);
    ASSERT_EQ(linkAt(committed, c.middle, kNext), c.tail);
    ASSERT_EQ(linkAt(committed, c.tail, kPrev), c.middle);
    const std::vector<uint8_t> db = committed, sys = readAll(f.sys);
    const long total = spliceInChild(f, c, 0, false);
    ASSERT_GT(total, 0);
    for (Crash crash : {Crash::Kill, Crash::PowerLoss}) {
        const bool powerLoss = crash == Crash::PowerLoss;
        for (long n = 1; n <= total; n++) {
            SCOPED_TRACE((powerLoss ? "power lost at " : "killed at ") + std::to_string(n));
            {
                std::ofstream(f.db, std::ios::binary | std::ios::trunc)
                    .write(reinterpret_cast<const char *>(db.data()), std::streamsize(db.size()));
                std::ofstream(f.sys, std::ios::binary | std::ios::trunc)
                    .write(reinterpret_cast<const char *>(sys.data()), std::streamsize(sys.size()));
                unlink(f.journal.c_str());
            }
            spliceInChild(f, c, n, powerLoss);
            {
                Session s;
                ASSERT_TRUE(recover(f, s, &why)) << why;
            }
            const std::vector<uint8_t> after = readAll(f.db);
            EXPECT_EQ(linkAt(after, c.head, kPrev), linkAt(committed, c.head, kPrev));
            EXPECT_EQ(linkAt(after, c.head, kNext), c.middle);
            EXPECT_EQ(linkAt(after, c.middle, kPrev), c.head);
            const uint32_t next = linkAt(after, c.middle, kNext);
            if (next == c.tail) {
                EXPECT_EQ(linkAt(after, c.tail, kPrev), c.middle);
            } else {
                EXPECT_EQ(next, c.spliced);
                EXPECT_EQ(linkAt(after, c.spliced, kPrev), c.middle);
                EXPECT_EQ(linkAt(after, c.spliced, kNext), c.tail);
                EXPECT_EQ(linkAt(after, c.tail, kPrev), c.spliced);
            }
            if (HasFailure()) return;
        }
    }
}

// A small stream: it dies at every one of its operations in turn, with the
// operating system's cache kept and with the power lost.
TEST_F(CrashHarness, SmallStreamDiesAtEveryOperation) {
    for (Crash crash : {Crash::Kill, Crash::PowerLoss}) {
        // Containers are made and deleted only in the runs that keep the
        // operating system's cache (see the transactions README).
        const Shape shape = crash == Crash::Kill ? Shape{4, 4, false, true}
                                                 : Shape{3, 4, false, false};
        const long total = run(shape, 11, Crash::None, 0, 0, "to the end");
        ASSERT_GT(total, 10);
        const long step = crash == Crash::PowerLoss && !everyPowerLoss() ? 3 : 1;
        for (long n = 1; n <= total; n += step) {
            run(shape, 11, crash, n, 0,
                (crash == Crash::Kill ? "killed at " : "power lost at ") + std::to_string(n));
            if (HasFailure()) return;
        }
    }
}

// Sectors torn at every operation of the small stream, in the database
// files and in the journal: each sector of a file from some moment since
// the file's last sync, its size from some moment, or the last moment's
// size with its last sector lost.
TEST_F(CrashHarness, SmallStreamTornSectorsAtEveryOperation) {
    tearJournal = true;
    smallStreamLosesPowerAtEveryOperation(Crash::TornSectors, "sectors torn at ");
}

// Torn sectors in the large stream, the journal's: a record not yet synced
// keeps its header and length while its payload's last sector is lost
// (zeros where the file system kept the size); its check fails and ends
// the journal there, so recovery never writes the torn container record
// over the root page. Points where it broke recovery before records
// checked themselves; one (the last) where the emptying of a committed
// journal, not yet synced, came back with the old size and a synced
// sector zeroed (a truncation writes no sector: the model tore bytes that
// were synced, and recovery undid the acknowledged commit); then random
// ones.
TEST_F(CrashHarness, LargeStreamTornJournalSectors) {
    tearJournal = true;
    tearDatabase = false;
    const Shape shape{5, 16, true, false};
    const std::pair<uint32_t, long> broke[] = {{2801481693u, 29},  {511510674u, 30},
                                               {1766879190u, 45},  {3629484579u, 53},
                                               {3013146465u, 187}, {3469959703u, 52}};
    for (const auto &[seed, at] : broke)
        run(shape, seed, Crash::TornSectors, at, 0,
            "seed " + std::to_string(seed) + " journal sectors torn at " + std::to_string(at));
    std::mt19937 rng(7);
    for (int i = 0; i < 10 * scale(); i++) {
        const uint32_t seed = rng();
        const long total = run(shape, seed, Crash::None, 0, 0, "to the end");
        ASSERT_GT(total, 10);
        for (int k = 0; k < 3; k++) {
            const long n = 1 + long(rng() % uint32_t(total));
            run(shape, seed, Crash::TornSectors, n, 0,
                "seed " + std::to_string(seed) + " journal sectors torn at " + std::to_string(n));
        }
    }
}

// A write in place torn by the power: every earlier write reached the disk,
// and of the torn write's pages in place some sectors are new and the others
// old. A container's root page is written in place after the journal's sync
// (rule T1) and tears between its header (first sector: free area, free
// bytes), its root record and the map versions it stores, and its slot
// directory (last sector); the undo of the commit's records, slot by slot,
// could not read such a page (4584), and a slot creation that compacts the
// page moves slots no record names. Every write of a page the database
// writes in place (page 0, root pages, the pages chained behind them, the
// external extent and free maps) is torn at every sector: each sector alone
// old, and each prefix of sectors new with the rest old.
TEST_F(CrashHarness, LargeStreamTornRootPages) {
    const Shape shape{5, 16, true, false};
    std::mt19937 rng(3);
    for (int i = 0; i < scale(); i++) {
        const uint32_t seed = i == 0 ? 101u : rng();
        tearEveryInPlaceWrite(shape, seed, i == 0);
        if (HasFailure()) return;
    }
}

// The same with pages of 2048 bytes and maps off the root pages (makeBase's
// offRoot): every commit stores container 3's map as a large object whose
// first page is chained behind the root page and removes the one before,
// container 4's takes and loses its place on a plain page of the chain,
// and container 5's growth rewrites its extent page and its free map's
// pages. Every write in place is torn at every sector.
TEST_F(CrashHarness, LargeStreamTornMapChainAndExtentPages) {
    ASSERT_NO_FATAL_FAILURE(useOffRootBase());
    const Shape shape{5, 16, true, false};
    std::mt19937 rng(4);
    for (int i = 0; i < scale(); i++) {
        tearEveryInPlaceWrite(shape, i == 0 ? 103u : rng(), i == 0);
        if (HasFailure()) return;
    }
}

// A process killed at every operation of the first commit of the stream
// over maps off the root pages. A commit that replaces a large map writes
// the new map's first page in place before the record that names it; the
// page's stored bytes are journalled before that write (T8), where before
// the recovery of a process killed after it lost the container's current
// map version (4505).
TEST_F(CrashHarness, OffRootStreamKilledAtEveryOperation) {
    ASSERT_NO_FATAL_FAILURE(useOffRootBase());
    killAtEveryOperation(Shape{1, 8, true, false}, 103);
}

// The file's free space in 380 runs (useFragmentedBase): the containers'
// growth takes runs first fit from the file's free map, whose two pages
// are rewritten in place with every run taken (the entries after it move
// up). Every write of those pages is torn at every sector; the last page
// of the chain once had no before-image in the journal, and a tear there
// left a map of two moments that repeats a run or loses one where the
// sectors meet.
TEST_F(CrashHarness, LargeStreamTornFileFreeMapPages) {
    ASSERT_NO_FATAL_FAILURE(useFragmentedBase());
    const Shape shape{3, 12, true, false};
    std::mt19937 rng(5);
    for (int i = 0; i < scale(); i++) {
        tearEveryInPlaceWrite(shape, i == 0 ? 107u : rng(), i == 0, true);
        if (HasFailure()) return;
    }
}

// The same base, a stream that also makes and deletes containers (their
// pages go back to the file's free map) killed at every operation: a
// process killed after the chain's last page was written, before its
// micro transaction ended, had the first page put back and the last left
// new.
TEST_F(CrashHarness, FragmentedStreamKilledAtEveryOperation) {
    ASSERT_NO_FATAL_FAILURE(useFragmentedBase());
    killAtEveryOperation(Shape{2, 6, true, true}, 109);
}

// Pages taken from the system database's free map in a child, after an
// object made in a container of the database has put that file's records
// in the journal, under the plan given; the operations it made when it ran
// to its end. It never commits: recovery rolls the transaction back.
long takeSystemPagesInChild(const Files &f, const CrashPlan &p) {
    return stepInChild(
        f, p,
        [](Session &s, fsmFileDesc *fd) {
            fsmHandle h{};
            uint8_t bytes[64] = {};
            if (fsmOpenOc(kContainers[0], fd, fsmOcUpdate) != fsmOK ||
                fsmCreateVar(1, bytes, sizeof bytes, &h, kDb | (kContainers[0] << 16), 0, 0, 1,
                             s.ws) != fsmOK ||
                fsmCloseVar(&h, 1, s.ws) != fsmOK)
                childExit(ChildExit::CreateFailed);
        },
        [](Session &, fsmFileDesc *) {
            fsmFileDesc *sys = fsmGetFileDescByDB(kPartition);
            for (uint32_t n : {1u, 3u, 2u})
                if (sys == nullptr || fsmAllocF(sys, 0, n, 0, 1) == 0)
                    childExit(ChildExit::FileAllocationFailed);
        });
}

long takeSystemPagesInChild(const Files &f, long target, Crash crash) {
    CrashPlan p;
    p.crash = target == 0 ? Crash::None : crash;
    p.target = target;
    p.seed = uint32_t(target);
    return takeSystemPagesInChild(f, p);
}

// The system database's free space in 380 runs, on two map pages: each
// allocation from it rewrites both pages in place, the first after its
// FPMAP image and the last after its PAGE image. A process taking pages
// from it dies at every operation, killed and with the power lost. Its
// micro transactions named no file in the journal, so the first page's
// image stood after the database's records and recovery put it into the
// database's file, and the last page had no image at all.
TEST_F(CrashHarness, SystemFreeMapDiesAtEveryOperation) {
    ASSERT_NO_FATAL_FAILURE(useFragmentedBase(true));
    const Files f = files(dir.path() + "/sysmap");
    auto fresh = [&] {
        copy(base.db, f.db);
        copy(base.sys, f.sys);
        unlink(f.journal.c_str());
    };
    fresh();
    ASSERT_EQ(fileFreeMapPages(f.sys).size(), 2u);
    const long total = takeSystemPagesInChild(f, 0, Crash::None);
    ASSERT_GT(total, 3);
    for (Crash crash : {Crash::Kill, Crash::PowerLoss}) {
        const long step = crash == Crash::PowerLoss && !everyPowerLoss() ? 2 : 1;
        for (long n = 1; n <= total; n += step) {
            SCOPED_TRACE((crash == Crash::Kill ? "killed at " : "power lost at ") +
                         std::to_string(n));
            fresh();
            takeSystemPagesInChild(f, n, crash);
            // Nothing was committed: no object, and both files' maps whole.
            expectRecovered(f, Outcome{});
            if (HasFailure()) return;
        }
    }
}

// The same allocations with every write of the system database's map
// pages torn at every sector (each sector alone old, and each prefix new
// with the rest old), every earlier write on the disk: the last page had
// no before-image, and a tear left a map of two moments.
TEST_F(CrashHarness, SystemFreeMapTornAtEverySector) {
    ASSERT_NO_FATAL_FAILURE(useFragmentedBase(true));
    const Files f = files(dir.path() + "/systear");
    copy(base.db, f.db);
    copy(base.sys, f.sys);
    unlink(f.journal.c_str());
    const std::set<uint32_t> pages = fileFreeMapPages(base.sys);
    ASSERT_EQ(pages.size(), 2u);
    CrashPlan p;
    p.capturePages[f.sys] = pages;
    p.capturePageSize = uint32_t(pageBytes());
    p.captureFiles = {f.db, f.sys, f.journal};
    p.captureDir = f.dir + "/caught";
    ASSERT_EQ(mkdir(p.captureDir.c_str(), 0700), 0);
    const long total = takeSystemPagesInChild(f, p);
    ASSERT_GT(total, 3);
    long torn = 0;
    for (long operation = 1; operation <= total; operation++) {
        CapturedWrite w;
        if (!readCapturedWrite(p.captureDir, operation, &w)) continue;
        torn++;
        tearWrite(f, p, operation, Outcome{}, pages);
        if (HasFailure()) return;
    }
    // Three allocations, each rewriting both pages.
    EXPECT_GE(torn, 6);
}

// A root page torn by the power in the first commit's first write in place
// (its first sector old, the rest new) is recovered by a recovery that
// itself dies at each of its writes, syncs and truncations, the power lost
// with every sector it wrote since its last sync torn: the next recovery
// puts the pages back again from their images, whatever the first left
// (rules T6 and T8).
TEST_F(CrashHarness, RecoveryOfATornRootPageDiesAtEveryOperation) {
    const Shape shape{5, 16, true, false};
    const Files f = files(dir.path() + "/again");
    launch(f, shape, 101, CrashPlan{}, nullptr);
    CrashPlan p;
    for (uint32_t page : inPlacePages(base))
        if (page != 0) p.capturePages[f.db].insert(page);
    p.captureFiles = {f.db, f.sys, f.journal};
    p.captureDir = f.dir + "/caught";
    ASSERT_EQ(mkdir(p.captureDir.c_str(), 0700), 0);
    std::map<long, Outcome> caught;
    launch(f, shape, 101, p, &caught);
    // The first write caught that a power loss can tear: one sector old and
    // the others new gives a page that is neither.
    Caught c;
    Outcome outcome;
    std::vector<uint8_t> torn;
    for (const auto &[operation, o] : caught) {
        c = caughtAt(f, p, operation);
        ASSERT_EQ(c.write.bytes.size(), pageBytes());
        for (size_t v = 0; v < sectorsPerPage() && torn.empty(); v++) {
            std::vector<uint8_t> t = c.torn(c.write.offset, v);
            const std::string page = pageOf(t, c.write.offset);
            if (page != c.write.bytes && page != pageOf(c.db, c.write.offset)) torn = std::move(t);
        }
        outcome = o;
        if (!torn.empty()) break;
    }
    ASSERT_FALSE(torn.empty()) << "no write in place that tears";
    layDown(f, c, torn);
    const long total = recoverInChild(f, Crash::None, 0);
    ASSERT_GT(total, 3);
    expectRecovered(f, outcome);
    for (long n = 1; n <= total; n++) {
        SCOPED_TRACE("recovery's power lost at " + std::to_string(n));
        layDown(f, c, torn);
        recoverInChild(f, Crash::TornSectors, n);
        expectRecovered(f, outcome);
        if (HasFailure()) return;
    }
}

// Directory changes not yet synced lost at every operation of the small
// stream (the journal is created in its first transaction): a journal
// whose name a power loss took away could not undo the pages written in
// place after its records were synced.
TEST_F(CrashHarness, SmallStreamLostDirectoryEntriesAtEveryOperation) {
    smallStreamLosesPowerAtEveryOperation(Crash::LostEntries, "directory entries lost at ");
}

// Where a file's existence matters for recovery its name is made durable:
// every name that the kernel creates, renames or removes (the system
// database, the database and the journal of a first commit, the journal
// removed at the session's end, a database file removed, a boot file
// written and removed) has its directory synced before any other file is
// written, and before the call that changed it returns. (A file may be
// written before its own creation is synced: the boot file's temporary,
// named by nothing.) Each kind of file has a directory of its own, so that
// no sync made for one covers another.
TEST_F(CrashHarness, EveryNameChangeIsSyncedBeforeAnotherFileIsWritten) {
    const std::string top = dir.path() + "/names";
    for (const char *sub : {"", "/db", "/journal", "/scratch", "/boot"})
        ASSERT_EQ(mkdir((top + sub).c_str(), 0700), 0);
    const Files f{top, top + "/db/db.fv", top + "/db/sys.fv", top + "/journal/journal"};
    const std::string scratch = top + "/scratch/scratch.fv", boot = top + "/boot/fd.boot";
    plan() = CrashPlan{};
    plan().recordNames = true;
    auto step = [](const char *what) { plan().names.push_back(std::string("returned ") + what); };
    {
        fvtest::ScopedFileSystem seam(fnmFsLocal, crashFileSystem());
        std::string why;
        ASSERT_TRUE(makeBase(f, &why)) << why;
        step("from the first commit's session");
        copy(f.db, scratch);
        {
            Session s;
            ASSERT_TRUE(s.ok);
            EXPECT_EQ(fsmIOUnlink("", scratch.c_str()), 0) << s.messages();
            step("from the removal of a database file");
        }
        EXPECT_EQ(fnsSetFdInfo("lsh", nullptr, nullptr, nullptr, nullptr, 5, 8192, boot.c_str()),
                  0);
        step("from the boot file's writing");
        EXPECT_EQ(fnsDelFdInfo(boot.c_str()), 0);
        step("from the boot file's removal");
    }
    const std::vector<std::string> log = plan().names;
    plan() = CrashPlan{};
    for (const std::string &change :
         {"create " + f.sys, "create " + f.db, "create " + f.journal, "remove " + f.journal,
          "remove " + scratch, "rename " + boot, "remove " + boot})
        EXPECT_NE(std::find(log.begin(), log.end(), change), log.end()) << change;
    // Names changed and not yet synced: directory to the paths created
    // ("" for a removal or a rename).
    std::map<std::string, std::set<std::string>> pending;
    std::string all;
    for (const std::string &entry : log) {
        all += entry + "\n";
        const size_t space = entry.find(' ');
        const std::string what = entry.substr(0, space), path = entry.substr(space + 1);
        if (what == "syncdir") {
            pending.erase(path);
        } else if (what == "write") {
            for (const auto &[directory, names] : pending)
                for (const std::string &name : names)
                    EXPECT_EQ(name, path) << "a write of " << path << " while a change in "
                                          << directory << " is not synced\n"
                                          << all;
        } else if (what == "returned") {
            EXPECT_TRUE(pending.empty()) << "returned " << path << " with a change not synced\n"
                                         << all;
        } else {
            pending[directoryOf(path)].insert(what == "create" ? path : "");
        }
        if (HasFailure()) return;
    }
}

// The second transaction of a session reuses the first one's journal file
// without emptying it: the first commit wrote the label of the file's next
// use with its commit record (rule C4), and the second writes its records
// over the first one's, with the same transaction id, micro-transaction ids
// and record offsets. The power is lost at every operation of the second
// transaction, from its first record to its commit, with unsynced writes
// dropped or kept in part and in any order, with sectors torn in the
// journal and the database, and with the journal's first sector alone lost;
// the first commit must survive every one (a label of the first use coming
// back with its first records would take the first transaction's records,
// cut short by the second's, for a transaction to undo).
TEST_F(CrashHarness, PowerLossInTheSecondTransactionKeepsTheFirst) {
    // A stream of fewer transactions with the same seed is a prefix of the
    // longer one: its count of operations is where that transaction ends.
    const long first = run(Shape{1, 4, false, false}, 11, Crash::None, 0, 0, "first to the end");
    const long second = run(Shape{2, 4, false, false}, 11, Crash::None, 0, 0, "second to the end");
    ASSERT_GT(second, first + 5);
    const Shape shape{4, 4, false, false};
    tearJournal = true;
    const std::pair<Crash, const char *> kinds[] = {{Crash::PowerLoss, "power lost at "},
                                                    {Crash::TornSectors, "sectors torn at "},
                                                    {Crash::OldFirstSector,
                                                     "first sector old at "}};
    for (const auto &[crash, what] : kinds) {
        for (long n = first + 1; n <= second; n++) {
            run(shape, 11, crash, n, 0, what + std::to_string(n));
            if (HasFailure()) return;
        }
    }
}

// A transaction that makes a container runs micro transactions whose
// records are cut off the journal when they end, and the records written
// next take the cut records' offsets. The power is lost at every operation
// of the stream's fourth transaction (a container is made in it); the
// journal must stay readable and give the third commit back (an unsynced
// cut let the cut records come back, chained on and mixed with the new
// records' bytes, and recovery failed on them).
TEST_F(CrashHarness, PowerLossAfterAMicroTransactionsCutKeepsTheJournalReadable) {
    const long third = run(Shape{3, 4, false, true}, 11, Crash::None, 0, 0, "third to the end");
    const long fourth = run(Shape{4, 4, false, true}, 11, Crash::None, 0, 0, "fourth to the end");
    ASSERT_GT(fourth, third + 10);
    for (long n = third + 1; n <= fourth; n++) {
        run(Shape{4, 4, false, true}, 11, Crash::PowerLoss, n, 0,
            "power lost at " + std::to_string(n));
        if (HasFailure()) return;
    }
}

// Larger transactions with large objects die at random operations.
TEST_F(CrashHarness, LargeStreamDiesAtRandomOperations) {
    std::mt19937 rng(5);
    for (int i = 0; i < 10 * scale(); i++) {
        const uint32_t seed = rng();
        for (Crash crash : {Crash::Kill, Crash::PowerLoss}) {
            if (crash == Crash::PowerLoss && i >= 3 && !everyPowerLoss()) continue;
            const Shape shape{5, 16, true, crash == Crash::Kill};
            const long total = run(shape, seed, Crash::None, 0, 0, "to the end");
            ASSERT_GT(total, 10);
            const long n = 1 + long(rng() % uint32_t(total));
            run(shape, seed, crash, n, 0,
                "seed " + std::to_string(seed) +
                    (crash == Crash::Kill ? " killed at " : " power lost at ") + std::to_string(n));
            if (HasFailure()) return;
        }
    }
}

// SIGKILL from outside at a random moment of a long stream.
TEST_F(CrashHarness, KilledAtRandomMoments) {
    const Shape shape{40, 8, true, true};
    std::mt19937 rng(9);
    for (int i = 0; i < 15 * scale(); i++) {
        const uint32_t seed = rng();
        const long micros = 100000 + long(rng() % 1200000);
        run(shape, seed, Crash::None, 0, micros,
            "seed " + std::to_string(seed) + " after " + std::to_string(micros) + "us");
        if (HasFailure()) return;
    }
}

}  // namespace
