// A transaction's journal left by a process that died after writing its
// last records and before syncing them, recovered in a fresh session:
// - with the last record's final sector lost while the file kept its
//   length (a torn block, or a file system that commits the size before
//   the data), the record fails its check and ends the journal, so nothing
//   of it is undone and the database is at its last commit;
// - converted to the format's version 20 (no generation, no checks), it is
//   recovered as before.
// The child runs a real update transaction and dies (SIGKILL) at each sync
// of the journal that follows journal writes in turn; the torn sector is
// zeroed by the child itself right before it dies, the other journals are
// converted by the parent from the format.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "doubles.h"
#include "error_recorder.h"
#include "fileaccess/fnm_local.h"
#include "fvtest.h"
#include "index/fim_session.h"
#include "journal_format.h"
#include "journal_support.h"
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
#include "transactions/fsm_recover.h"
#include "transactions/fsm_tran.h"

namespace {

namespace jfmt = fvtest::jfmt;

constexpr uint16_t kDb = 12;
constexpr uint32_t kPartition = 1;
constexpr uint32_t kOc = 3;
constexpr uint64_t kSector = 512;

// The child's exit codes: 0 when its commit ran to its end, one of these
// when a step failed (the parent reports the code's meaning).
enum class ChildExit : int {
    SetUpFailed = 70,
    CreateFailed = 71,
    OpenObjectFailed = 72,
    DeleteFailed = 73,
    ResizeFailed = 74,
    CloseResizedFailed = 75,
    CloseFailed = 76,
    CommitFailed = 77,
    TearFailed = 90,
};

const char *childExitMeaning(int code) {
    switch (ChildExit(code)) {
    case ChildExit::SetUpFailed:
        return "the session, the transaction, the files or the container did not open";
    case ChildExit::CreateFailed: return "creating or closing a new object failed";
    case ChildExit::OpenObjectFailed: return "opening an object for update failed";
    case ChildExit::DeleteFailed: return "deleting an object failed";
    case ChildExit::ResizeFailed: return "resizing an object failed";
    case ChildExit::CloseResizedFailed: return "closing a resized object failed";
    case ChildExit::CloseFailed: return "closing an object failed";
    case ChildExit::CommitFailed: return "the commit failed without dying";
    case ChildExit::TearFailed: return "zeroing the last record's sector failed";
    }
    return nullptr;
}

[[noreturn]] void childExit(ChildExit code) { _exit(int(code)); }

// ---- The child's files: the journal syncs it dies at ---------------------------------

// Where the child dies: at the target-th sync of the journal that follows
// journal writes, before it happens; with tear set, the final sector of
// the last record written is zeroed first, the file keeping its length.
// A label written after that record (the label of the file's next use,
// written with the commit record, rule C4) is rewritten in place inside
// the file's first sector and is kept whole.
struct DeathPlan {
    std::string journal;
    int target = 0;
    bool tear = false;
    int dirtySyncs = 0;
    bool dirty = false;
    uint64_t lastOffset = 0, lastLength = 0;
    int lastKind = 0;
    bool labelAfter = false;
};
DeathPlan &plan() {
    static DeathPlan p;
    return p;
}

class DyingFile : public fnmFileUnix {
public:
    std::string path;
    int write(const fnmFileOffset &offset, const char *buffer, unsigned length) override {
        DeathPlan &p = plan();
        if (path == p.journal) {
            p.dirty = true;
            p.labelAfter = fnmFileOffsetValue(offset) == 0;
            if (!p.labelAfter) {
                p.lastOffset = fnmFileOffsetValue(offset);
                p.lastLength = length;
                p.lastKind = length >= fsmLogHeaderSize ? uint8_t(buffer[fsmLogHeaderTypeOffset])
                                                        : 0;
            }
        }
        return fnmFileUnix::write(offset, buffer, length);
    }
    int sync() override {
        DeathPlan &p = plan();
        if (path == p.journal && p.dirty && ++p.dirtySyncs == p.target) {
            if (p.tear) {
                const uint64_t end = p.lastOffset + p.lastLength;
                const uint64_t from = std::max(p.lastOffset, (end - 1) / kSector * kSector);
                const std::string zeros(end - from, '\0');
                if (pwrite(descriptor(), zeros.data(), zeros.size(), off_t(from)) < 0)
                    childExit(ChildExit::TearFailed);
            }
            // The parent learns what was torn from standard output.
            printf("%d %d\n", p.lastKind, p.labelAfter ? 1 : 0);
            fflush(stdout);
            raise(SIGKILL);
        }
        if (path == p.journal) p.dirty = false;
        return fnmFileUnix::sync();
    }
};

fnmFileBase *dyingOpen(const char *, const char *path, int flags, unsigned mode, unsigned,
                       fvpViewId *, fnmError &error) {
    DyingFile *file = new DyingFile();
    file->path = path;
    if (file->open(path, flags & ~fnmCopyFlag, mode) != 0) {
        file->getLastError(error);
        delete file;
        return nullptr;
    }
    return file;
}

// ---- Sessions and the database -----------------------------------------------------------

using Session = fvtest::StorageSession;

struct Files {
    std::string db, sys, journal;
};

fsmControlDesc *beginTran(const Files &f, uint32_t *tid) {
    fsmControlDesc *c = nullptr;
    if (fsmBeginTran(tid, &c, kPartition, "", "", f.journal.c_str(), 2, 0) != fsmOK) return nullptr;
    return c;
}

fsmFileDesc *openFiles(const Files &f, fsmControlDesc *c) {
    fsmFileDesc *sys = fsmGetFileDescByDB(kPartition);
    if (sys == nullptr) sys = fsmOpenFile("", f.sys.c_str(), fsmOpenUpdate, c, kPartition);
    else if (fsmOpenFileDesc(sys, fsmOpenUpdate) != fsmOK) return nullptr;
    if (sys == nullptr) return nullptr;
    fsmFileDesc *fd = fsmGetFileDescByDB(kDb);
    if (fd == nullptr) return fsmOpenFile("", f.db.c_str(), fsmOpenUpdate, c, kDb);
    return fsmOpenFileDesc(fd, fsmOpenUpdate) == fsmOK ? fd : nullptr;
}

// Objects: identifier to their bytes.
using Model = std::map<uint64_t, std::vector<uint8_t>>;
uint64_t keyOf(const fsmOID &o) {
    return uint64_t(o.db) | uint64_t(o.oc) << 16 | uint64_t(o.page) << 32 | uint64_t(o.slot) << 48;
}
fsmOID oidOf(uint64_t k) {
    return fsmOID{uint16_t(k), uint16_t(k >> 16), uint16_t(k >> 32), uint16_t(k >> 48)};
}
std::vector<uint8_t> randomBytes(std::mt19937 &rng, size_t n) {
    std::vector<uint8_t> b(n);
    for (auto &x : b) x = uint8_t(rng());
    return b;
}

// The committed base: the partition's system database, the database with
// one container and a dozen objects in it.
bool makeBase(const Files &f, std::string *why) {
    Session s;
    uint32_t tid = 0;
    fsmControlDesc *c = beginTran(f, &tid);
    if (c == nullptr) return *why = "begin\n" + s.messages(), false;
    // Made as an ordinary database (FD timestamp 0), as the crash harness does.
    c->lfdId = 2;
    fsmFileDesc *sys = fsmCreateFileAndReplica(kPartition, "", f.sys.c_str(), c, 1, 0);
    c->lfdId = kPartition;
    fsmFileDesc *fd = sys != nullptr ? fsmCreateFileAndReplica(kDb, "", f.db.c_str(), c, 1, 0)
                                     : nullptr;
    if (fd == nullptr || fsmCreateOc(fd, kOc, kDb, kOc, 4, 4, 0, 1, 0, 3) != fsmOK ||
        fsmOpenOc(kOc, fd, fsmOcUpdate) != fsmOK)
        return *why = "database\n" + s.messages(), false;
    std::mt19937 rng(3);
    for (int i = 0; i < 12; i++) {
        std::vector<uint8_t> data = randomBytes(rng, 40 + rng() % 200);
        fsmHandle h{};
        if (fsmCreateVar(1, data.data(), int(data.size()), &h, kDb | (kOc << 16), 0, 0, 1, s.ws) !=
                fsmOK ||
            fsmCloseVar(&h, 1, s.ws) != fsmOK)
            return *why = "object\n" + s.messages(), false;
    }
    if (fsmCommitTran(tid) != fsmOK) return *why = "commit\n" + s.messages(), false;
    return true;
}

// The database's objects, or a fault text; the container and page checks.
std::string readState(const Files &f, Session &s, Model *out) {
    uint32_t tid = 0;
    fsmControlDesc *c = beginTran(f, &tid);
    fsmFileDesc *fd = c != nullptr ? openFiles(f, c) : nullptr;
    if (fd == nullptr) return "open\n" + s.messages();
    if (fsmOpenOc(kOc, fd, fsmOcRead) != fsmOK) return "open container\n" + s.messages();
    std::string faults;
    xfsmOc *pOc = fsmFindOcHash(kDb, kOc);
    s.ws->checkOc = 1;
    if (fsmCheckOc(pOc) != 1) faults += "container check\n";
    s.ws->checkOc = 0;
    for (uint32_t l = 1; l <= pOc->pvmap->lPages && l < pOc->pvmap->mapSize; l++) {
        if ((pOc->pvmap->entries[l] & fsmVmapPageMask) == 0) continue;
        fsmBC *b = fsmGetAnyPage(fd, l, fsmFetchRead, pOc, fsmKindAny, kOc, s.ws);
        if (b == nullptr) {
            faults += "page " + std::to_string(l) + " unreadable\n";
            continue;
        }
        const fsmPG *pg = reinterpret_cast<const fsmPG *>(b->pgp);
        if (!(pg->flag & (fsmPgLarge | fsmPgIndex)) && !check_sizes(b))
            faults += "page check of " + std::to_string(l) + "\n";
        b->pinCount--;
    }
    fsmOID cursor{kDb, uint16_t(kOc), 0, 0};
    fsmBC *cursorBuf = nullptr;
    int open = 0;
    std::vector<fsmOID> found;
    for (int start = 1;; start = 0) {
        fsmHandle h{};
        const fsmResult r = fsmNextObj(fsmScanFind, &h, nullptr, nullptr, nullptr, 0, &cursorBuf,
                                       &open, &cursor, fsmScanForward, start, s.ws);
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
        const uint8_t *p = static_cast<const uint8_t *>(h.pObject);
        (*out)[keyOf(o)] = std::vector<uint8_t>(p, p + fsmHanObjSize(&h));
        fsmCloseVar(&h, 1, s.ws);
    }
    if (fsmCommitTran(tid) != fsmOK) faults += "read-only commit\n" + s.messages();
    return faults;
}

// The child's transaction: objects made, grown, shrunk and deleted, then
// the commit it dies in (or before).
[[noreturn]] void updateInChild(const Files &f, const Model &base) {
    fvtest::ScopedFileSystem seam(fnmFsLocal, [] {
        fnmFileAccessFunctions ops = LocalFs;
        ops.open = dyingOpen;
        return ops;
    }());
    Session s;
    uint32_t tid = 0;
    fsmControlDesc *c = s.ok ? beginTran(f, &tid) : nullptr;
    fsmFileDesc *fd = c != nullptr ? openFiles(f, c) : nullptr;
    if (fd == nullptr || fsmOpenOc(kOc, fd, fsmOcUpdate) != fsmOK)
        childExit(ChildExit::SetUpFailed);
    std::mt19937 rng(7);
    for (int i = 0; i < 4; i++) {
        std::vector<uint8_t> data = randomBytes(rng, 30 + rng() % 300);
        fsmHandle h{};
        if (fsmCreateVar(1, data.data(), int(data.size()), &h, kDb | (kOc << 16), 0, 0, 1, s.ws) !=
                fsmOK ||
            fsmCloseVar(&h, 1, s.ws) != fsmOK)
            childExit(ChildExit::CreateFailed);
    }
    int n = 0;
    for (const auto &[k, bytes] : base) {
        fsmOID o = oidOf(k);
        fsmHandle h{};
        uint8_t type;
        if (fsmOpenVar(&o, fsmObjUpdate, &h, &type, 1, 0, s.ws) != fsmOK)
            childExit(ChildExit::OpenObjectFailed);
        if (n % 4 == 3) {
            if (fsmDeleteVar(&h, 1) != fsmOK) childExit(ChildExit::DeleteFailed);
        } else if (n % 4 == 1) {
            const int length = int(bytes.size()) + (n % 8 == 1 ? 500 : -20);
            fsmHandle body = h;
            const fsmResult r = fsmResizeRedVar(length, &h, &body);
            if ((r != fsmOK && r != fsmNotFound) || fsmHanObjSize(&body) != length)
                childExit(ChildExit::ResizeFailed);
            memset(body.pObject, n, size_t(length));
            if (fsmCloseVar(&body, 1, s.ws) != fsmOK) childExit(ChildExit::CloseResizedFailed);
        } else if (fsmCloseVar(&h, 1, s.ws) != fsmOK) {
            childExit(ChildExit::CloseFailed);
        }
        n++;
    }
    if (fsmCommitTran(tid) != fsmOK) childExit(ChildExit::CommitFailed);
    _exit(0);
}

// Rolls back the journal's transaction as the object manager's recovery of
// a dead process does (the stream has no logical records to undo).
bool recover(const Files &f, Session &s, std::string *why) {
    fsmLogInfo info{};
    if (fsmGetLogInfo("", f.journal.c_str(), &info) != fsmOK) return true;  // no INFO
    fsmSetRecoveryMode();
    bool ok = fsmPreRecovery(kPartition, kPartition, "", f.journal.c_str(), info.tranId) == fsmOK;
    fsmControlDesc *c = nullptr;
    ok = ok && fsmDoRegisterServer(kPartition, "", "", f.journal.c_str(), 1, 1, &c) == fsmOK;
    fsmRecoverLists lists{};
    ok = ok && fsmPreAbort(info.tranId, fv2PCAbort, &lists) == fsmOK;
    if (ok && lists.omList != nullptr) *why += "unexpected logical records\n";
    fsmLogFreeRecoverLists(&lists);
    ok = ok && fsmFinishAbortTran(info.tranId, 1) == fsmOK;
    fsmClearRecoveryMode();
    if (!ok) *why += "recovery failed\n" + s.messages();
    return ok && why->empty();
}

// The journal in the format's version 20: the 11-byte label, every whole
// record without its check, back-links to the records' new starts.
std::vector<uint8_t> toVersion20(const std::vector<uint8_t> &journal) {
    const std::vector<uint8_t> label = std::vector<uint8_t>(journal.begin(), journal.begin() + 19);
    std::vector<uint8_t> out = jfmt::label(fsmLogFormatVersionNoCheck,
                                           jfmt::get32(label, fsmLogLabelLfdOffset),
                                           jfmt::get32(label, fsmLogLabelTimestampOffset),
                                           label[fsmLogLabelSrcOffset], 0);
    std::map<int32_t, int32_t> moved{{0, 0}};
    for (const jfmt::Record &r : jfmt::walk(journal)) {
        if (!r.verified) break;
        const auto back = moved.find(r.back);
        if (back == moved.end()) break;  // past the valid chain
        const uint8_t *payload = &journal[r.start + fsmLogHeaderSize];
        moved[int32_t(r.start)] = int32_t(
            jfmt::appendRecord(out, jfmt::useOf(out), r.tid, back->second, r.id, r.kind,
                               std::vector<uint8_t>(payload, payload + r.length)));
    }
    return out;
}

class TornRecord : public ::testing::Test {
protected:
    void SetUp() override {
        base = files("base");
        std::string why;
        ASSERT_TRUE(makeBase(base, &why)) << why;
        Session s;
        ASSERT_EQ(readState(base, s, &committed), "");
        ASSERT_EQ(committed.size(), 12u);
    }
    Files files(const std::string &name) {
        const std::string at = dir.file(name);
        mkdir(at.c_str(), 0700);
        return Files{at + "/db.fv", at + "/sys.fv", at + "/journal"};
    }
    static void copy(const std::string &from, const std::string &to) {
        jtest::writeFile(to, jtest::fileBytes(from));
    }

    // The update in a child on a fresh copy of the base, dying at the
    // target-th journal sync that follows journal writes; false when it ran
    // to its end instead. *lastKind: the kind of the last record written;
    // *labelAfter: the next use's label was written after it.
    bool dieAt(const Files &f, int target, bool tear, int *lastKind, bool *labelAfter = nullptr) {
        copy(base.db, f.db);
        copy(base.sys, f.sys);
        unlink(f.journal.c_str());
        const Model model = committed;
        const fvtest::ChildResult child = fvtest::runInChild([&] {
            plan() = DeathPlan{};
            plan().journal = f.journal;
            plan().target = target;
            plan().tear = tear;
            updateInChild(f, model);
        });
        EXPECT_TRUE(child.signaled || (child.exited && child.exitStatus == 0))
            << "child " << fvtest::describeChildEnd(child, childExitMeaning) << "\n"
            << child.err;
        int label = 0;
        *lastKind = 0;
        if (sscanf(child.out.c_str(), "%d %d", lastKind, &label) < 1) *lastKind = 0;
        if (labelAfter != nullptr) *labelAfter = label != 0;
        return child.signaled && child.signal == SIGKILL;
    }

    // Recovery in a fresh session gives the expected objects, with the
    // checks clean.
    void expectAfterRecovery(const Files &f, const Model &expected) {
        Session s;
        std::string why;
        EXPECT_TRUE(recover(f, s, &why)) << why;
        Model state;
        EXPECT_EQ(readState(f, s, &state), "");
        EXPECT_TRUE(state == expected)
            << state.size() << " objects, " << expected.size() << " expected";
    }

    fvtest::TempDir dir;
    Files base;
    Model committed;
};

// The last record written before each sync of the journal loses its final
// sector; among them the container record's before-image (UPDATE_OC),
// which undone half zero would leave the container unopenable.
TEST_F(TornRecord, RecordWhoseFinalSectorIsLostEndsTheJournal) {
    const Files f = files("run");
    Model updated;
    {
        int kind = 0;
        ASSERT_FALSE(dieAt(f, 1000, false, &kind));
        Session s;
        ASSERT_EQ(readState(f, s, &updated), "");
        ASSERT_NE(updated, committed);
    }
    std::set<int> torn;
    int target = 1;
    bool labelAfter = false;
    for (int kind = 0; dieAt(f, target, true, &kind, &labelAfter); target++) {
        SCOPED_TRACE("died at journal sync " + std::to_string(target) + " after a record of kind " +
                     std::to_string(kind) + (labelAfter ? " and the next use's label" : ""));
        torn.insert(kind);
        // The file kept its length and its last record fails its check; a
        // commit record torn so does not commit, unless the label of the
        // file's next use, written after it and after the data files'
        // sync, is whole (C4): then no record of this use verifies, and the
        // update, all of it on disk, is what recovery leaves.
        const std::vector<jfmt::Record> records = jfmt::walk(jtest::fileBytes(f.journal));
        ASSERT_FALSE(records.empty());
        EXPECT_FALSE(records.back().verified);
        expectAfterRecovery(f, labelAfter ? updated : committed);
        if (HasFailure()) return;
    }
    EXPECT_GE(target, 3);
    EXPECT_TRUE(torn.count(FSM_LOG_UPDATE_OC)) << "no container record was torn";
}

// The same deaths without a torn record, the journal then converted to the
// format's version 20: recovered as before, to the last commit, or to the
// update when its commit record was written whole before the death.
TEST_F(TornRecord, JournalOfVersion20IsStillRecovered) {
    const Files f = files("run");
    int kind = 0;
    ASSERT_FALSE(dieAt(f, 1000, false, &kind));
    Model updated;
    {
        Session s;
        ASSERT_EQ(readState(f, s, &updated), "");
        ASSERT_NE(updated, committed);
    }
    int target = 1;
    bool labelAfter = false;
    for (; dieAt(f, target, false, &kind, &labelAfter); target++) {
        SCOPED_TRACE("died at journal sync " + std::to_string(target));
        std::vector<uint8_t> journal = jtest::fileBytes(f.journal);
        // A build of version 20 writes no label of the next use with its
        // commit record (C4): the journal it would have left holds the label
        // of this use, the generation before the next one.
        if (labelAfter) {
            const std::vector<uint8_t> label = jfmt::label(
                fsmLogFormatVersion, jfmt::get32(journal, fsmLogLabelLfdOffset),
                jfmt::get32(journal, fsmLogLabelTimestampOffset), journal[fsmLogLabelSrcOffset],
                jfmt::get32(journal, fsmLogLabelGenerationOffset) - 1);
            std::copy(label.begin(), label.end(), journal.begin());
        }
        const std::vector<uint8_t> old = toVersion20(journal);
        ASSERT_EQ(jfmt::walk(old).size(), jfmt::walk(journal).size());
        jtest::writeFile(f.journal, old);
        expectAfterRecovery(f, kind == FSM_LOG_ECOM ? updated : committed);
        if (HasFailure()) return;
    }
    EXPECT_GE(target, 3);
}

}  // namespace
