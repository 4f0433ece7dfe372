// Indexes under a random stream of work from two processes at the lock
// server (in a process of its own), checked against their objects.
//
// Two worker processes change objects of class Item in a database: each
// creates objects, changes their keys (and their other members) and deletes
// them in its own container, in transactions that overlap the other's and
// end in a commit or an abort. Every few hundred operations one of them is
// killed, in its transaction's work or in the middle of its commit, and a
// new process takes its place whose first act is the recovery of what it
// left. Four indexes follow the objects: a unique one of the database on
// the key, a non-unique one of the first worker's container on the key and
// the other member, a non-unique one of the database on the code (a string)
// and a non-unique one of the federation on the other member.
//
// After every end of a transaction (commit or abort, or the recovery of a
// killed one) every index is scanned with a set of predicates (none,
// equalities, ranges, a range with an equality on a later key field, the
// string key) and each answer compared with a plain scan of the objects
// filtered by the same predicate; each index must deliver its objects in
// its key order, and no two committed objects may hold one key. When the
// first of the two workers ends its transaction the other's is still open,
// holding its container for update: the first then checks as a reader of
// multiple readers and one writer, which reads the committed state without
// waiting (its scans of a global index are answered from the objects of
// the scope, its container index from the trees in the version it reads).
// When the second ends, both are out of their transactions and the check
// reads every index's trees.
//
// The workers keep their keys apart (the first below 25000, the second
// above), and a committed object nobody changes holds 25000: the next-key
// locks of the unique index then never make one worker wait for the other,
// whose transaction the test keeps open meanwhile. FV_CRASH_SCALE
// multiplies the number of operations (make crash-long).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "objlocks_ls_fixture.h"
#include "scope_fixture.h"
#include "index/fim_scan.h"
#include "objects/fom_iter.h"
#include "objects/fom_session.h"
#include "objects/fom_tran.h"

namespace {

using namespace scopes;

constexpr uint32_t kKeyMember = 11, kOtherMember = 12, kCodeMember = 13;
constexpr int32_t kFixedKey = 25000;
// The codes objects are given: few, so that equalities meet several.
const char *const kCodes[] = {"ash", "birch", "cedar", "elm", "fir", "oak", "pine", "yew"};

struct Values {
    int32_t key;
    int32_t other;
    std::string code;
};

bool less(const fsmOID &a, const fsmOID &b) {
    return std::tie(a.db, a.oc, a.page, a.slot) < std::tie(b.db, b.oc, b.page, b.slot);
}
using Objects = std::map<fsmOID, Values, decltype(&less)>;

std::string text(const fsmOID &o) {
    return "#" + std::to_string(o.db) + "-" + std::to_string(o.oc) + "-" + std::to_string(o.page) +
           "-" + std::to_string(o.slot);
}

// One predicate field on an integer member or on the code.
struct Field {
    Field(uint32_t m, uint32_t o, int32_t n, const std::string &s)
        : member(m), op(o), number(n), string(s) {
        strncpy(padded, s.c_str(), sizeof padded - 1);
    }
    uint32_t member;
    uint32_t op;
    int32_t number;
    std::string string;
    char padded[64] = {};
};

bool holds(const Field &f, const Values &v) {
    int c;
    if (f.member == kCodeMember) {
        c = strcmp(v.code.c_str(), f.string.c_str());
    } else {
        const int32_t x = f.member == kKeyMember ? v.key : v.other;
        c = x < f.number ? -1 : x > f.number ? 1 : 0;
    }
    switch (f.op) {
    case fimOpEQ: return c == 0;
    case fimOpLT: return c < 0;
    case fimOpLE: return c <= 0;
    case fimOpGT: return c > 0;
    case fimOpGE: return c >= 0;
    }
    return false;
}

std::string describe(const std::vector<Field> &fields) {
    static const char *const ops[] = {"", "<", "<=", "==", ">", ">="};
    std::string out;
    for (const Field &f : fields) {
        if (!out.empty()) out += " and ";
        out += f.member == kKeyMember ? "key" : f.member == kOtherMember ? "other" : "code";
        out += std::string(" ") + (f.op < 6 ? ops[f.op] : "?") + " ";
        out += f.member == kCodeMember ? "\"" + f.string + "\"" : std::to_string(f.number);
    }
    return out.empty() ? "every object" : out;
}

class IndexModel : public objlocks::WithLockServer<IndexScopes> {
protected:
    // Journalled: aborts and recovery give back what a transaction did.
    IndexModel() { journal = true; }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(IndexScopes::SetUp());
        db = newDatabase("model");
        boxes[0] = newContainer(db, "first").oc;
        boxes[1] = newContainer(db, "second").oc;
        fixedBox = newContainer(db, "fixed").oc;
        const fsmOID fixed = newObject(db, fixedBox, kItem, kFixedKey);
        {
            fomHandle h = closedH(fixed);
            ASSERT_EQ(fomOpenObj(&h, fomOpenUpdate, 0, om), fomSuccess) << errors();
            Item *item = static_cast<Item *>(h.data);
            item->other = 2;
            strcpy(item->code, "elm");
            fomCloseObj(&h, 0, om);
        }
        uniqueKey = makeIndex(fimScopeDB, db, 0, kItem, true);
        keyAndOther =
            makeIndex(fimScopeContainer, db, boxes[0], kItem, false, {{"key", 0}, {"other", 0}});
        byCode = makeIndex(fimScopeDB, db, 0, kItem, false, {{"code", 0}});
        byOther = makeIndex(fimScopeFD, 0, 0, kItem, false, {{"other", 0}});
        ASSERT_NO_FATAL_FAILURE(commit());
        // The workers open the federation in sessions of their own.
        releaseObjects();
        fsmSetAllowOpenCatalogsAtCommit(1);
        ASSERT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();
        ASSERT_EQ(fomResetBoot(), fomSuccess) << errors();
        ASSERT_NO_FATAL_FAILURE(startServer());
    }
    void TearDown() override {
        for (Worker &w : workers) w.child.kill();
        objlocks::WithLockServer<IndexScopes>::TearDown();
    }

    static int scale() {
        const char *s = getenv("FV_CRASH_SCALE");
        const int n = s != nullptr ? atoi(s) : 1;
        return n > 0 ? n : 1;
    }

    /* ---- In a worker ------------------------------------------------------------------------ */

    // A session of its own at the lock server, journalled under a name of
    // its own. False when it did not start.
    bool newSession() {
        fcmSession *session = fcmSessionCreate(fcmComponentParamEnd);
        if (session == nullptr) return false;
        fcmSessionCurrentSet(session);
        if (dbtest::startStorage(pageSize, initialBuffers, maxBuffers, true) != fsmOK) return false;
        ws = fsmGetWS();
        om = fomGetWS();
        ws->noLog = 0;
        fomLock();
        fsmLock();
        fsmSetLockReqCtrl(30);
        fomNextJournalName(om->journalPath, sizeof om->journalPath);
        return true;
    }
    bool begin(uint8_t mode, int mrow = fomMrowNone) {
        int32_t id = 0;
        uint32_t fd = 0;
        if (om->tranId == 0 && fomBeginTran(&id, mrow, 0) != fomSuccess) return false;
        return fomGetFDID(nullptr, bootFile.c_str(), &fd, mode, nullptr) == fomSuccess;
    }
    bool end(bool commitIt) {
        releaseObjects();
        fsmSetAllowOpenCatalogsAtCommit(1);
        return commitIt ? fomCommitTran(0, 0) == fomSuccess : fomAbortTran(0) == fomSuccess;
    }

    // The objects of a container as a plain scan delivers them.
    bool plainScan(uint16_t oc, Objects *out) {
        const fomHandle start = closedH(fsmOID{db, oc, 0, 0});
        fomItHandle it{};
        fomHandle item{};
        fomResult r = fomIterC(&start, fomOpenRead, 1, &it, &item, nullptr, kItem);
        for (; r == fomSuccess; r = fomNextCN(&it, &item, fomItSkipContObj, om)) {
            const Item *i = static_cast<const Item *>(item.data);
            (*out)[fomOCBOid(item.ocb)] =
                Values{i->key, i->other, std::string(i->code, strnlen(i->code, sizeof i->code))};
        }
        fomCloseIterator(&it);
        return r == fomEnd;
    }

    static void setValues(fomHandle *h, const Values &v) {
        Item *item = static_cast<Item *>(h->data);
        item->key = v.key;
        item->other = v.other;
        memset(item->code, 0, sizeof item->code);
        strncpy(item->code, v.code.c_str(), sizeof item->code - 1);
    }

    // n random operations in the worker's container, in its transaction
    // (begun when none is open). An empty answer, or what failed.
    std::string work(int self, std::mt19937 &rng, int n) {
        if (!working) {
            if (!begin(fomDBModeUpdate)) return "begin: " + errors();
            working = true;
            mine.clear();
            if (!plainScan(boxes[self], &mine)) return "scan: " + errors();
        }
        const int32_t low = self == 0 ? 1 : kFixedKey + 1;
        const int32_t span = 400;
        auto freshKey = [&] {
            std::set<int32_t> taken;
            for (const auto &o : mine) taken.insert(o.second.key);
            int32_t k;
            do k = low + int32_t(rng() % span); while (taken.count(k) != 0);
            return k;
        };
        auto randomValues = [&] {
            return Values{freshKey(), int32_t(rng() % 5), kCodes[rng() % 8]};
        };
        for (int i = 0; i < n; i++) {
            const unsigned what = mine.size() < 5 ? 0 : mine.size() > 150 ? 2 : rng() % 3;
            if (what == 0) {
                const Values v = randomValues();
                fomHandle nearH = closedH(fsmOID{db, boxes[self], 0, 0});
                fomHandle h{};
                if (fomNewObj(kItem, &nearH, &h, 0, 0, 0, nullptr) != fomSuccess)
                    return "create: " + errors();
                setValues(&h, v);
                mine[fomOCBOid(h.ocb)] = v;
                fomCloseObj(&h, 0, om);
                continue;
            }
            auto it = mine.begin();
            std::advance(it, long(rng() % mine.size()));
            fomHandle h = closedH(it->first);
            if (fomOpenObj(&h, fomOpenUpdate, 0, om) != fomSuccess) return "open: " + errors();
            if (what == 1) {
                // A new key; now and then a new other member or code too.
                Values v = it->second;
                v.key = freshKey();
                if (rng() % 2 == 0) v.other = int32_t(rng() % 5);
                if (rng() % 3 == 0) v.code = kCodes[rng() % 8];
                setValues(&h, v);
                it->second = v;
                if (fomCloseObj(&h, 0, om) != fomSuccess) return "change: " + errors();
            } else {
                if (fomDeleteObj(&h, nullptr, nullptr) != fomSuccess) return "delete: " + errors();
                mine.erase(it);
            }
        }
        return {};
    }

    // The objects an index scan with the predicate delivers, in order.
    bool indexScan(fomHandle scope, const fsmOID &index, const std::vector<Field> &fields,
                   std::vector<std::pair<fsmOID, Values>> *out) {
        std::vector<fimPredField> pred;
        for (const Field &f : fields) {
            static const uint32_t paths[] = {kKeyMember, kOtherMember, kCodeMember};
            const uint32_t *path = f.member == kKeyMember     ? &paths[0]
                                   : f.member == kOtherMember ? &paths[1]
                                                              : &paths[2];
            // A character array's key compares the caller's bytes as wide
            // as the key field: the text, padded with zero bytes.
            if (f.member == kCodeMember)
                pred.push_back(fimPredField{kItem, fimKeyChar1, 1, path, f.op, f.padded});
            else
                pred.push_back(fimPredField{kItem, fimKeyInt32, 1, path, f.op, &f.number});
        }
        const fimPredicate predicate{kItem, int(pred.size()), pred.data()};
        fomItHandle it{};
        fomHandle item{};
        int r = fimIterScope(&scope, 1, 1, &it, &item, nullptr, 0, &index, &predicate);
        while (r == fomSuccess) {
            const Item *i = static_cast<const Item *>(item.data);
            out->emplace_back(
                fomOCBOid(item.ocb),
                Values{i->key, i->other, std::string(i->code, strnlen(i->code, sizeof i->code))});
            r = fomNextIObj(&it, &item);
        }
        fomCloseIterator(&it);
        return r == fomEnd;
    }

    // Compares every index's scans with plain scans of the committed
    // objects, as a reader of multiple readers and one writer when mrow is
    // set. An empty answer, or the faults.
    std::string check(std::mt19937 &rng, bool mrow) {
        // Such a reader never waits for the writer: a wait is a fault, and
        // is not waited out for long.
        struct Wait {
            explicit Wait(bool shorter) : saved(fsmLockReqCtrl()) {
                if (shorter) fsmSetLockReqCtrl(5);
            }
            ~Wait() { fsmSetLockReqCtrl(saved); }
            int saved;
        } wait(mrow);
        if (!begin(fomDBModeRead, mrow ? fomMrowFD : fomMrowNone)) return "begin: " + errors();
        Objects all(&less), first(&less);
        if (!plainScan(boxes[0], &first)) return "scan: " + errors();
        all = first;
        if (!plainScan(boxes[1], &all) || !plainScan(fixedBox, &all)) return "scan: " + errors();
        std::string faults;
        std::set<int32_t> keys;
        for (const auto &o : all)
            if (!keys.insert(o.second.key).second)
                faults += "two committed objects hold key " + std::to_string(o.second.key) + "; ";
        // Values the predicates take: keys of objects and keys no object
        // holds, each of the other member's values, codes held and not.
        auto someKey = [&] {
            if (all.empty() || rng() % 4 == 0) return int32_t(rng() % (2 * kFixedKey + 500));
            auto it = all.begin();
            std::advance(it, long(rng() % all.size()));
            return it->second.key;
        };
        auto someOther = [&] { return int32_t(rng() % 6); };
        auto someCode = [&] {
            return rng() % 5 == 0 ? std::string("cypress") : std::string(kCodes[rng() % 8]);
        };
        auto key = [](uint32_t op, int32_t v) { return Field{kKeyMember, op, v, {}}; };
        auto other = [](uint32_t op, int32_t v) { return Field{kOtherMember, op, v, {}}; };
        auto code = [](uint32_t op, const std::string &s) { return Field{kCodeMember, op, 0, s}; };
        const int32_t a = someKey(), b = someKey();
        const int32_t lo = std::min(a, b), hi = std::max(a, b);
        const struct Scan {
            const char *index;
            fomHandle scope;
            fsmOID id;
            const Objects *objects;
            std::vector<Field> fields;
        } scans[] = {
            {"unique key", fimScopeHandle(fimScopeHandleDB, db), uniqueKey, &all, {}},
            {"unique key", fimScopeHandle(fimScopeHandleDB, db), uniqueKey, &all,
             {key(fimOpEQ, someKey())}},
            {"unique key", fimScopeHandle(fimScopeHandleDB, db), uniqueKey, &all,
             {key(fimOpGE, lo), key(fimOpLE, hi)}},
            {"unique key", fimScopeHandle(fimScopeHandleDB, db), uniqueKey, &all,
             {key(fimOpGT, someKey())}},
            {"unique key", fimScopeHandle(fimScopeHandleDB, db), uniqueKey, &all,
             {key(fimOpLT, someKey()), other(fimOpEQ, someOther())}},
            {"key and other", closedH(fsmOID{db, boxes[0], 0, 0}), keyAndOther, &first, {}},
            {"key and other", closedH(fsmOID{db, boxes[0], 0, 0}), keyAndOther, &first,
             {key(fimOpGE, lo), other(fimOpEQ, someOther())}},
            {"key and other", closedH(fsmOID{db, boxes[0], 0, 0}), keyAndOther, &first,
             {key(fimOpGT, lo), key(fimOpLT, hi), other(fimOpEQ, someOther())}},
            {"key and other", closedH(fsmOID{db, boxes[0], 0, 0}), keyAndOther, &first,
             {key(fimOpEQ, someKey()), other(fimOpEQ, someOther())}},
            {"key and other", closedH(fsmOID{db, boxes[0], 0, 0}), keyAndOther, &first,
             {other(fimOpGE, someOther())}},
            {"code", fimScopeHandle(fimScopeHandleDB, db), byCode, &all, {}},
            {"code", fimScopeHandle(fimScopeHandleDB, db), byCode, &all,
             {code(fimOpEQ, someCode())}},
            {"code", fimScopeHandle(fimScopeHandleDB, db), byCode, &all,
             {code(fimOpGE, someCode()), code(fimOpLT, someCode())}},
            {"code", fimScopeHandle(fimScopeHandleDB, db), byCode, &all,
             {code(fimOpGT, someCode()), key(fimOpLE, someKey())}},
            {"other", fimScopeHandle(fimScopeHandleFD, 0), byOther, &all, {}},
            {"other", fimScopeHandle(fimScopeHandleFD, 0), byOther, &all,
             {other(fimOpEQ, someOther())}},
            {"other", fimScopeHandle(fimScopeHandleFD, 0), byOther, &all,
             {other(fimOpGT, 0), other(fimOpLE, someOther())}},
        };
        for (const Scan &s : scans) {
            std::vector<std::pair<fsmOID, Values>> got;
            const std::string what = std::string(s.index) + " index, " + describe(s.fields);
            if (!indexScan(s.scope, s.id, s.fields, &got)) {
                faults += what + ": the scan failed: " + errors() + "; ";
                signalled().clear();
                continue;
            }
            std::vector<fsmOID> want, found;
            for (const auto &o : *s.objects)
                if (std::all_of(s.fields.begin(), s.fields.end(),
                                [&](const Field &f) { return holds(f, o.second); }))
                    want.push_back(o.first);
            for (const auto &g : got) found.push_back(g.first);
            std::sort(found.begin(), found.end(), less);
            if (!std::equal(want.begin(), want.end(), found.begin(), found.end())) {
                faults += what + ": " + std::to_string(found.size()) + " objects, a plain scan " +
                          std::to_string(want.size()) + " (";
                std::vector<fsmOID> missing, extra;
                std::set_difference(want.begin(), want.end(), found.begin(), found.end(),
                                    std::back_inserter(missing), less);
                std::set_difference(found.begin(), found.end(), want.begin(), want.end(),
                                    std::back_inserter(extra), less);
                for (const fsmOID &o : missing) faults += "missing " + text(o) + " ";
                for (const fsmOID &o : extra) faults += "extra " + text(o) + " ";
                faults += "); ";
            }
            for (size_t i = 1; i < got.size(); i++) {
                const Values &p = got[i - 1].second, &q = got[i].second;
                const bool ordered = s.id == uniqueKey     ? p.key < q.key
                                     : s.id == keyAndOther ? p.key <= q.key
                                     : s.id == byCode      ? p.code <= q.code
                                                           : p.other <= q.other;
                if (!ordered) {
                    faults += what + ": not in key order at " + text(got[i].first) + "; ";
                    break;
                }
            }
        }
        if (!end(true)) faults += "commit after the check: " + errors();
        return faults;
    }

    // The worker's loop: one command a line, one answer a line ("ok", or
    // what failed). Commands: "w n" n operations, "c" commit, "a" abort,
    // "v" check, "m" check as a reader of multiple readers and one writer,
    // "q" quit. recoverFirst: the process's first act is the
    // recovery of its federation's dead transactions.
    [[noreturn]] void serve(int self, uint32_t seed, bool recoverFirst, int in, int out) {
        FILE *commands = fdopen(in, "r");
        FILE *answers = fdopen(out, "w");
        auto answer = [&](const std::string &what) {
            std::string line = what.empty() ? "ok" : what;
            std::replace(line.begin(), line.end(), '\n', ' ');
            fprintf(answers, "%s\n", line.c_str());
            fflush(answers);
        };
        if (!newSession()) _exit(2);
        if (recoverFirst) {
            fomInstallRecoveryDriver();
            if (fomRecoverLocal(nullptr, bootFile.c_str(), nullptr, nullptr) != fomSuccess) {
                answer("recovery: " + errors());
                _exit(3);
            }
            if (!begin(fomDBModeUpdate) || !end(true)) {
                answer("after the recovery: " + errors());
                _exit(3);
            }
        }
        answer("");
        // The checks draw their predicates from a generator of their own,
        // so that the work does not depend on how often it is checked.
        std::mt19937 rng(seed), checks(seed ^ 0x5bd1e995u);
        char line[64];
        while (fgets(line, sizeof line, commands) != nullptr) {
            signalled().clear();
            switch (line[0]) {
            case 'w': answer(work(self, rng, atoi(line + 1))); break;
            case 'c': answer(end(true) ? "" : "commit: " + errors()); break;
            case 'a': answer(end(false) ? "" : "abort: " + errors()); break;
            case 'v': answer(check(checks, false)); break;
            case 'm': answer(check(checks, true)); break;
            default: _exit(0);
            }
            if (line[0] == 'c' || line[0] == 'a') working = false;
        }
        _exit(0);
    }

    /* ---- In the test process ---------------------------------------------------------------- */

    struct Worker {
        objlocks::Child child;
        FILE *answers = nullptr;
    };

    void startWorker(int self, uint32_t seed, bool recoverFirst) {
        Worker &w = workers[self];
        int down[2], up[2];
        ASSERT_EQ(pipe(down), 0);
        ASSERT_EQ(pipe(up), 0);
        fflush(nullptr);
        w.child.pid = fork();
        ASSERT_GE(w.child.pid, 0);
        if (w.child.pid == 0) {
            objlocks::endWithParent();
            close(down[1]);
            close(up[0]);
            serve(self, seed, recoverFirst, down[0], up[1]);
        }
        close(down[0]);
        close(up[1]);
        w.child.toChild = down[1];
        w.child.fromChild = up[0];
        w.answers = fdopen(dup(up[0]), "r");
        ASSERT_NE(w.answers, nullptr);
        ASSERT_EQ(answer(self), "ok") << "worker " << self << " did not start";
    }
    void stopWorker(int self) {
        Worker &w = workers[self];
        if (w.answers != nullptr) fclose(w.answers);
        w.answers = nullptr;
        w.child.kill();
    }
    void tell(int self, const std::string &command) {
        const std::string line = command + "\n";
        ASSERT_EQ(write(workers[self].child.toChild, line.data(), line.size()),
                  ssize_t(line.size()));
    }
    std::string answer(int self) {
        char line[16384];
        if (fgets(line, sizeof line, workers[self].answers) == nullptr)
            return "no answer (the worker died)";
        std::string s(line);
        if (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    void ask(int self, const std::string &command) {
        ASSERT_NO_FATAL_FAILURE(tell(self, command));
        ASSERT_EQ(answer(self), "ok") << "worker " << self << ", " << command;
    }

    uint16_t db = 0, fixedBox = 0;
    uint16_t boxes[2] = {0, 0};
    fsmOID uniqueKey{}, keyAndOther{}, byCode{}, byOther{};
    // In a worker: its container's objects as its transaction changed
    // them, and whether that transaction is open.
    Objects mine{&less};
    bool working = false;
    Worker workers[2];
};

TEST_F(IndexModel, EveryIndexScanFindsWhatAPlainScanFindsThroughCommitsAbortsAndKills) {
    const int operations = 1000 * scale();
    std::mt19937 rng(88);
    ASSERT_NO_FATAL_FAILURE(startWorker(0, rng(), false));
    ASSERT_NO_FATAL_FAILURE(startWorker(1, rng(), false));
    int done = 0, sinceKill = 0, kills = 0, commits = 0, checks = 0, round = 0;
    while (done < operations) {
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(done) +
                     " operations done");
        const int a = round % 2, b = 1 - a;
        round++;
        // Both transactions open at once: a's work, b's, a's again and its
        // end, b's again and its end (or its death).
        int batch[4];
        for (int &n : batch) n = 1 + int(rng() % 8);
        ASSERT_NO_FATAL_FAILURE(ask(a, "w " + std::to_string(batch[0])));
        ASSERT_NO_FATAL_FAILURE(ask(b, "w " + std::to_string(batch[1])));
        ASSERT_NO_FATAL_FAILURE(ask(a, "w " + std::to_string(batch[2])));
        const bool aCommits = rng() % 3 != 0;
        ASSERT_NO_FATAL_FAILURE(ask(a, aCommits ? "c" : "a"));
        commits += aCommits;
        // b's transaction is open: a reads the committed state beside it.
        ASSERT_NO_FATAL_FAILURE(ask(a, "m"));
        checks++;
        ASSERT_NO_FATAL_FAILURE(ask(b, "w " + std::to_string(batch[3])));
        done += batch[0] + batch[1] + batch[2] + batch[3];
        sinceKill += batch[0] + batch[1] + batch[2] + batch[3];
        if (sinceKill >= 250 + int(rng() % 100)) {
            // b dies: before its commit, or at a random moment of it.
            sinceKill = 0;
            kills++;
            if (rng() % 2 == 0) {
                ASSERT_NO_FATAL_FAILURE(tell(b, "c"));
                usleep(useconds_t(rng() % 30000));
            }
            stopWorker(b);
            ASSERT_NO_FATAL_FAILURE(startWorker(b, rng(), true));
        } else {
            const bool bCommits = rng() % 3 != 0;
            ASSERT_NO_FATAL_FAILURE(ask(b, bCommits ? "c" : "a"));
            commits += bCommits;
        }
        // Both are out of their transactions: every index's trees.
        ASSERT_NO_FATAL_FAILURE(ask(b, "v"));
        checks++;
    }
    printf("%d operations, %d commits, %d kills, %d checks\n", done, commits, kills, checks);
    EXPECT_GT(kills, 0);
    EXPECT_GT(commits, 0);
    for (int self : {0, 1}) {
        tell(self, "q");
        EXPECT_EQ(workers[self].child.exitStatus(), 0);
        stopWorker(self);
    }
}

}  // namespace
