// Indexes across a crash: a child process changes indexed objects in a
// stream of transactions with the journal on (objects created, their keys
// changed, objects deleted, in two containers) and dies by SIGKILL: at a
// counted file operation of a transaction's work or of its commit (the
// crash harness's file-access seam), or at a random moment from outside.
// A new process then recovers the dead transaction and checks that every
// index equals a scan of the committed objects: a unique database-scope
// index over both containers (the stream gives every object a key no other
// object holds, so it must hold them all, no key twice) and a non-unique
// container-scope index over one of them.
//
// The runs follow one another on the same federation, each child starting
// from what the runs before committed. FV_CRASH_SCALE multiplies the
// number of runs (make crash-long).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "crash_files.h"
#include "db_file.h"
#include "fvtest.h"
#include "scope_fixture.h"
#include "seams.h"
#include "objects/fom_iter.h"
#include "objects/fom_tran.h"
#include "platform/fcm.h"
#include "transactions/fjm.h"

namespace {

using namespace scopes;
using namespace fvtest::crash;

// Where a run's child dies: at the offset-th counted file operation after
// the start of transaction `transaction`'s work, or of its commit; or, with
// afterMicros set, whenever the parent kills it.
struct Death {
    int transaction = 0;
    bool inCommit = false;
    long offset = 0;
    long afterMicros = 0;
};

// The child's exit codes when a step failed (it was not killed).
enum ChildExit {
    kNoSession = 60,
    kBeginFailed = 61,
    kScanFailed = 62,
    kCreateFailed = 63,
    kChangeFailed = 64,
    kDeleteFailed = 65,
    kCommitFailed = 66,
};
const char *childExitMeaning(int code) {
    switch (code) {
    case kNoSession: return "the session did not start";
    case kBeginFailed: return "beginning a transaction or opening the federation failed";
    case kScanFailed: return "scanning a container failed";
    case kCreateFailed: return "creating an object failed";
    case kChangeFailed: return "changing an object's key failed";
    case kDeleteFailed: return "deleting an object failed";
    case kCommitFailed: return "a commit failed (the messages are on standard error)";
    }
    return nullptr;
}

bool less(const fsmOID &a, const fsmOID &b) {
    return std::tie(a.db, a.oc, a.page, a.slot) < std::tie(b.db, b.oc, b.page, b.slot);
}

class IndexCrash : public IndexScopes {
protected:
    IndexCrash() { journal = true; }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(IndexScopes::SetUp());
        db = newDatabase("crash");
        boxes[0] = newContainer(db, "first").oc;
        boxes[1] = newContainer(db, "second").oc;
        unique = makeIndex(fimScopeDB, db, 0, kItem, true);
        plain = makeIndex(fimScopeContainer, db, boxes[0], kItem, false);
        // The parent ends its transaction and its boot: the children open
        // the federation in sessions of their own.
        releaseObjects();
        fsmSetAllowOpenCatalogsAtCommit(1);
        ASSERT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();
        ASSERT_EQ(fomResetBoot(), fomSuccess) << errors();
    }

    static int scale() {
        const char *s = getenv("FV_CRASH_SCALE");
        const int n = s != nullptr ? atoi(s) : 1;
        return n > 0 ? n : 1;
    }

    // In a child: a session of its own with the storage manager started,
    // the journal on and locking off. 0, or kNoSession.
    int newSession() {
        fcmSession *session = fcmSessionCreate(fcmComponentParamEnd);
        if (session == nullptr) return kNoSession;
        fcmSessionCurrentSet(session);
        fsmNoLock();
        if (dbtest::startStorage(pageSize, initialBuffers, maxBuffers, true) != fsmOK)
            return kNoSession;
        ws = fsmGetWS();
        om = fomGetWS();
        ws->noLog = 0;
        fomNoLock();
        return 0;
    }
    int begin(uint8_t mode) {
        int32_t id = 0;
        uint32_t fd = 0;
        if (om->tranId == 0 && fomBeginTran(&id, 0, 0) != fomSuccess) return kBeginFailed;
        return fomGetFDID(nullptr, bootFile.c_str(), &fd, mode, nullptr) == fomSuccess
                   ? 0
                   : kBeginFailed;
    }

    // The objects of a container with their keys; false when the scan
    // failed.
    bool scan(uint16_t oc, std::map<fsmOID, int32_t, decltype(&less)> *out) {
        const fomHandle start = closedH(fsmOID{db, oc, 0, 0});
        fomItHandle it{};
        fomHandle item{};
        fomResult r = fomIterC(&start, fomOpenRead, 1, &it, &item, nullptr, kItem);
        for (; r == fomSuccess; r = fomNextCN(&it, &item, fomItSkipContObj, om))
            (*out)[fomOCBOid(item.ocb)] = static_cast<const Item *>(item.data)->key;
        fomCloseIterator(&it);
        return r == fomEnd;
    }

    // The child's stream: `transactions` transactions of `operations`
    // random creates, key changes and deletes each, every key new.
    [[noreturn]] void stream(uint32_t seed, int transactions, int operations, const Death &death) {
        fvtest::ScopedFileSystem seam(fnmFsLocal, crashFileSystem());
        plan() = CrashPlan{};
        plan().crash = death.afterMicros == 0 ? Crash::Kill : Crash::None;
        if (const int r = newSession()) _exit(r);
        std::mt19937 rng(seed);
        for (int t = 1; t <= transactions; t++) {
            if (const int r = begin(fomDBModeUpdate)) _exit(r);
            std::map<fsmOID, int32_t, decltype(&less)> objects(&less);
            for (uint16_t oc : boxes)
                if (!scan(oc, &objects)) _exit(kScanFailed);
            std::set<int32_t> taken;
            for (const auto &o : objects) taken.insert(o.second);
            auto freshKey = [&] {
                int32_t k;
                do k = int32_t(rng() % 1000000); while (!taken.insert(k).second);
                return k;
            };
            if (death.transaction == t && !death.inCommit)
                plan().target = plan().operations + death.offset;
            std::vector<fsmOID> ids;
            for (const auto &o : objects) ids.push_back(o.first);
            for (int i = 0; i < operations; i++) {
                const unsigned what = ids.empty() ? 0 : rng() % 3;
                if (what == 0) {
                    const fsmOID o = newObject(db, boxes[rng() % 2], kItem, freshKey());
                    if (o.db == 0) _exit(kCreateFailed);
                    ids.push_back(o);
                    continue;
                }
                const size_t at = rng() % ids.size();
                fomHandle h = closedH(ids[at]);
                if (fomOpenObj(&h, fomOpenUpdate, 0, om) != fomSuccess)
                    _exit(what == 1 ? kChangeFailed : kDeleteFailed);
                if (what == 1) {
                    static_cast<Item *>(h.data)->key = freshKey();
                    if (fomCloseObj(&h, 0, om) != fomSuccess) _exit(kChangeFailed);
                } else {
                    if (fomDeleteObj(&h, nullptr, nullptr) != fomSuccess) _exit(kDeleteFailed);
                    ids.erase(ids.begin() + long(at));
                }
            }
            if (death.transaction == t && death.inCommit)
                plan().target = plan().operations + death.offset;
            fsmSetAllowOpenCatalogsAtCommit(1);
            if (fomCommitTran(0, 0) != fomSuccess) {
                fprintf(stderr, "commit %d failed\n%s", t, errors().c_str());
                _exit(kCommitFailed);
            }
            plan().target = 0;
        }
        _exit(0);
    }

    // In a new process: recovers what the dead child left, then compares
    // every index with a scan of the committed objects. The faults are on
    // standard error.
    fvtest::ChildResult recoverAndCheck() {
        return fvtest::runInChild([&] {
            if (newSession() != 0) _exit(2);
            fjmSetRecoveryDriver(fomRecoverManyLogs);
            if (fomRecoverLocal(nullptr, bootFile.c_str(), nullptr, nullptr) != fomSuccess) {
                fprintf(stderr, "recovery failed\n%s", errors().c_str());
                _exit(3);
            }
            if (begin(fomDBModeRead) != 0) {
                fprintf(stderr, "no transaction after recovery\n%s", errors().c_str());
                _exit(4);
            }
            std::map<fsmOID, int32_t, decltype(&less)> first(&less), all(&less);
            if (!scan(boxes[0], &first) || !scan(boxes[1], &all)) _exit(5);
            all.insert(first.begin(), first.end());
            std::string faults;
            std::set<int32_t> keys;
            for (const auto &o : all)
                if (!keys.insert(o.second).second) faults += "two committed objects hold a key\n";
            const struct {
                const char *what;
                fsmOID index;
                std::vector<fsmOID> want;
            } checks[] = {{"the unique database index", unique, inKeyOrder(all)},
                          {"the container index", plain, inKeyOrder(first)}};
            for (const auto &c : checks) {
                const Entries e = entries(c.index);
                if (e.objects != c.want)
                    faults += std::string(c.what) + " holds " + std::to_string(e.objects.size()) +
                              " entries, not the " + std::to_string(c.want.size()) +
                              " committed objects in key order\n";
                if (e.oidEntries != c.want.size())
                    faults += std::string(c.what) + "'s identifier tree holds " +
                              std::to_string(e.oidEntries) + " entries\n";
            }
            fsmSetAllowOpenCatalogsAtCommit(1);
            if (fomCommitTran(0, 0) != fomSuccess) faults += "commit after the check\n" + errors();
            if (!faults.empty()) {
                fprintf(stderr, "%zu objects committed\n%s", all.size(), faults.c_str());
                _exit(6);
            }
            fprintf(stdout, "%zu\n", all.size());
        });
    }

    // One run: the child's stream dies as planned, a new process recovers
    // and checks. The objects committed.
    size_t run(uint32_t seed, int transactions, int operations, const Death &death,
               const std::string &label) {
        SCOPED_TRACE(label);
        fflush(stdout);
        fflush(stderr);
        const pid_t child = fork();
        if (child == 0) stream(seed, transactions, operations, death);
        killAfter(child, death.afterMicros);
        int status = 0;
        EXPECT_TRUE(killedOrFinished(child, &status))
            << "child " << fvtest::describeChildEnd(status, childExitMeaning);
        const fvtest::ChildResult check = recoverAndCheck();
        EXPECT_TRUE(check.exited) << fvtest::describeChildEnd(check) << check.err;
        EXPECT_EQ(check.exitStatus, 0) << check.err << check.out;
        return size_t(strtoul(check.out.c_str(), nullptr, 10));
    }

    uint16_t db = 0;
    uint16_t boxes[2] = {0, 0};
    fsmOID unique{}, plain{};
};

// Killed at file operations of a transaction's work (pages written when
// the cache is full, the journal's records) and of its commit, in turn.
TEST_F(IndexCrash, KilledMidTransactionOrMidCommitEveryIndexEqualsItsObjects) {
    std::mt19937 rng(59);
    size_t committed = 0;
    for (int i = 0; i < 6 * scale(); i++) {
        Death death;
        death.transaction = 1 + int(rng() % 3);
        death.inCommit = i % 2 == 1;
        death.offset = 1 + long(rng() % (death.inCommit ? 40 : 12));
        committed = run(rng(), 3, 25, death,
                        "run " + std::to_string(i) + ": transaction " +
                            std::to_string(death.transaction) +
                            (death.inCommit ? ", commit's operation " : ", operation ") +
                            std::to_string(death.offset));
        if (HasFailure()) return;
    }
    // The runs committed something: the checks compared indexes with
    // objects.
    EXPECT_GT(committed, 0u);
}

// SIGKILL from outside at a random moment of a longer stream.
TEST_F(IndexCrash, KilledAtRandomMomentsEveryIndexEqualsItsObjects) {
    std::mt19937 rng(61);
    for (int i = 0; i < 4 * scale(); i++) {
        Death death;
        death.afterMicros = 50000 + long(rng() % 600000);
        run(rng(), 20, 20, death,
            "run " + std::to_string(i) + ": killed after " + std::to_string(death.afterMicros) +
                "us");
        if (HasFailure()) return;
    }
}

}  // namespace
