// The lock tables against a model: several clients begin transactions,
// lock resources of the three levels (alone or two entries at a time),
// wait without limit or with one, convert their locks, release references,
// let waits expire and end; after every step each holder's mode and
// references, each queue's length and every result a waiting client was
// sent are compared with a model that knows only the three mode tables,
// the ancestors' intention modes and the documented rules of granting,
// queueing, deadlock refusal and undo. The first divergence is reported
// with its step and the seed.
#include <algorithm>
#include <array>
#include <cstdio>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "ls_fixture.h"
#include "lockserver/fls_locktable.h"
#include "lockserver/fls_modes.h"
#include "lockserver/fls_tidtbl.h"

namespace {

using namespace lstest;

/* ---- The model's own tables, [requested][held] over flmNL to flmX ---------------- */

constexpr int kModes = 8;
constexpr uint32_t kNoMode = 11;

// Two owners' modes can be held together.
constexpr bool kCompatible[kModes][kModes] = {
    /*           NL IS IC  S  R  C IX  X */
    /* NL */ {1, 1, 1, 1, 1, 1, 1, 1},
    /* IS */ {1, 1, 1, 1, 1, 1, 1, 0},
    /* IC */ {1, 1, 1, 1, 0, 0, 1, 0},
    /* S  */ {1, 1, 1, 1, 1, 1, 0, 0},
    /* R  */ {1, 1, 0, 1, 1, 0, 0, 0},
    /* C  */ {1, 1, 0, 1, 0, 0, 0, 0},
    /* IX */ {1, 1, 1, 0, 0, 0, 1, 0},
    /* X  */ {1, 0, 0, 0, 0, 0, 0, 0},
};
// The held mode already gives what is requested.
constexpr bool kCovers[kModes][kModes] = {
    /*           NL IS IC  S  R  C IX  X */
    /* NL */ {0, 1, 1, 1, 1, 1, 1, 1},
    /* IS */ {0, 1, 1, 1, 1, 1, 1, 1},
    /* IC */ {0, 0, 1, 0, 0, 1, 1, 1},
    /* S  */ {0, 0, 0, 1, 1, 1, 0, 1},
    /* R  */ {0, 0, 0, 0, 1, 1, 0, 1},
    /* C  */ {0, 0, 0, 0, 0, 1, 0, 1},
    /* IX */ {0, 0, 0, 0, 0, 0, 1, 1},
    /* X  */ {0, 0, 0, 0, 0, 0, 0, 1},
};
// The mode a held lock takes when its owner asks for another: the weaker
// of the two gives way, and a share mode beside an exclusive intention
// becomes exclusive.
constexpr uint32_t kConverted[kModes][kModes] = {
    /*           NL     IS     IC     S      R      C      IX     X */
    /* NL */ {flmNL, flmIS, flmIC, flmS, flmR, flmC, flmIX, flmX},
    /* IS */ {flmIS, flmIS, flmIC, flmS, flmR, flmC, flmIX, flmX},
    /* IC */ {flmIC, flmIC, flmIC, flmS, flmR, flmC, flmIX, flmX},
    /* S  */ {flmS, flmS, flmS, flmS, flmR, flmC, flmX, flmX},
    /* R  */ {flmR, flmR, flmR, flmR, flmR, flmC, flmX, flmX},
    /* C  */ {flmC, flmC, flmC, flmC, flmC, flmC, flmX, flmX},
    /* IX */ {flmIX, flmIX, flmIX, flmX, flmX, flmX, flmIX, flmX},
    /* X  */ {flmX, flmX, flmX, flmX, flmX, flmX, flmX, flmX},
};

uint32_t ancestorOf(uint32_t mode) {
    switch (mode) {
    case flmIS:
    case flmS:
    case flmR: return flmIS;
    case flmIC:
    case flmC: return flmIC;
    default: return flmIX;
    }
}

const char *modeName(uint32_t m) {
    static const char *const names[] = {"NL", "IS", "IC", "S", "R", "C", "IX", "X"};
    return m < kModes ? names[m] : "?";
}

/* ---- The model ------------------------------------------------------------------------ */

// A resource at one level: level 0 the federated database, 1 (id1), 2 (id1, id2).
struct Key {
    uint32_t level, id1, id2;
    bool operator<(const Key &o) const {
        return std::tie(level, id1, id2) < std::tie(o.level, o.id1, o.id2);
    }
    bool operator==(const Key &o) const { return !(*this < o) && !(o < *this); }
};
Key keyOf(const flmReqEntry &e, uint32_t level) {
    return {level, level >= 1 ? e.resource.ids[1] : 0u, level >= 2 ? e.resource.ids[2] : 0u};
}

struct Holder {
    uint32_t tid, mode;
    int refs;
};
// A queued request: the one entry it locks, the level it waits at, what
// the levels below it did to locks already held.
struct Waiter {
    size_t client;
    uint32_t tid;
    flmReqEntry entry;
    uint32_t level, waitMode;
    bool forever;
    uint32_t undo[flsMaxLevels];
};
struct Resource {
    std::list<Holder> granted;  // newest transaction first, as the table keeps them
    std::deque<Waiter> queue;
};

class Model {
public:
    std::map<Key, Resource> res;
    std::map<uint32_t, std::list<Key>> order;  // a transaction's locks, newest first
    std::vector<std::vector<uint32_t>> sent;   // per client: statuses sent to its destination
    std::vector<bool> waiting;                 // per client

    explicit Model(size_t clients) : sent(clients), waiting(clients, false) {}

    Holder *holderOf(uint32_t tid, const Key &k) {
        for (Holder &h : res[k].granted)
            if (h.tid == tid) return &h;
        return nullptr;
    }

    // One level: granted, covered, converted or refused (1).
    uint32_t grantLevel(uint32_t tid, const Key &k, uint32_t mode, uint32_t *previous) {
        Resource &r = res[k];
        Holder *own = nullptr;
        for (Holder &h : r.granted) {
            if (h.tid == tid) {
                if (kCovers[mode][h.mode]) {
                    h.refs++;
                    return flmRcOK;
                }
                own = &h;
            } else if (!kCompatible[mode][h.mode]) {
                return flmRcCannotGrant;
            }
        }
        if (own != nullptr) {
            own->refs++;
            *previous = own->mode;
            own->mode = kConverted[mode][own->mode];
            return flmRcOK;
        }
        r.granted.push_front({tid, mode, 1});
        order[tid].push_front(k);
        return flmRcOK;
    }

    // A transaction left without a granted lock leaves the table: the
    // server no longer knows it (18).
    void dropHolder(uint32_t tid, const Key &k) {
        Resource &r = res[k];
        r.granted.remove_if([&](const Holder &h) { return h.tid == tid; });
        auto it = order.find(tid);
        if (it == order.end()) return;
        it->second.remove(k);
        if (it->second.empty()) order.erase(it);
    }
    bool known(uint32_t tid) const { return order.count(tid) != 0; }

    uint32_t unlockLevel(uint32_t tid, const Key &k) {
        Holder *h = holderOf(tid, k);
        if (h == nullptr || h->refs <= 0) return flmRcCannotUnLock;
        if (h->refs < 2) dropHolder(tid, k);
        else h->refs--;
        processQueue(k);
        return flmRcOK;
    }

    // Gives back levels count-1 down to 0: a converted lock first gets its
    // earlier mode back, then loses the reference.
    void undoLevels(uint32_t tid, const flmReqEntry &e, const uint32_t *undo, uint32_t count) {
        for (uint32_t k = count; k-- > 0;) {
            const Key key = keyOf(e, k);
            if (undo[k] != kNoMode)
                if (Holder *h = holderOf(tid, key)) h->mode = undo[k];
            unlockLevel(tid, key);
        }
    }

    // A transaction waiting without limit waits for every other holder of
    // its resource whose mode conflicts with the one it asks.
    bool reachesCycle(uint32_t from) {
        std::map<uint32_t, std::vector<uint32_t>> edges;
        for (auto &[k, r] : res)
            for (const Waiter &w : r.queue)
                if (w.forever) addEdges(edges, w.tid, k, w.waitMode);
        if (pending_ != nullptr) addEdges(edges, pending_->tid, pendingKey_, pending_->waitMode);
        std::map<uint32_t, int> state;  // 1 on the path, 2 done
        std::vector<std::pair<uint32_t, size_t>> stack{{from, 0}};
        state[from] = 1;
        while (!stack.empty()) {
            auto &[node, next] = stack.back();
            const std::vector<uint32_t> &out = edges[node];
            if (next == out.size()) {
                state[node] = 2;
                stack.pop_back();
                continue;
            }
            const uint32_t to = out[next++];
            if (state[to] == 1) return true;
            if (state[to] == 0) {
                state[to] = 1;
                stack.push_back({to, 0});
            }
        }
        return false;
    }

    // Queues the request at level (1 when it may not wait, 22 when the
    // wait would close a cycle).
    uint32_t wait(size_t client, uint32_t tid, const flmReqEntry &e, uint32_t waitTime,
                  uint32_t level, uint32_t mode, bool upgrade, const uint32_t *undo) {
        if (waitTime == 0) return flmRcCannotGrant;
        Waiter w{client, tid, e, level, mode, waitTime == flmWaitForever, {}};
        for (uint32_t k = 0; k < flsMaxLevels; k++) w.undo[k] = k < level ? undo[k] : kNoMode;
        const Key k = keyOf(e, level);
        if (w.forever) {
            pending_ = &w;
            pendingKey_ = k;
            const bool cycle = reachesCycle(tid);
            pending_ = nullptr;
            if (cycle) return flmRcDeadlock;
        }
        Resource &r = res[k];
        if (upgrade) r.queue.push_front(w);
        else r.queue.push_back(w);
        waiting[client] = true;
        return flmRcWaiting;
    }

    // The request's remaining levels from `from`; *held: the levels it holds.
    uint32_t lockLevels(size_t client, uint32_t tid, const flmReqEntry &e, uint32_t waitTime,
                        uint32_t from, uint32_t *undo, uint32_t *held) {
        const uint32_t L = e.resource.level;
        uint32_t rc = flmRcOK;
        for (uint32_t l = from; l <= L && rc == flmRcOK; l++) {
            const uint32_t mode = l == L ? e.mode : ancestorOf(e.mode);
            const Key k = keyOf(e, l);
            const bool upgrade = holderOf(tid, k) != nullptr;
            undo[l] = kNoMode;
            rc = grantLevel(tid, k, mode, &undo[l]);
            if (rc == flmRcCannotGrant) rc = wait(client, tid, e, waitTime, l, mode, upgrade, undo);
            if (rc == flmRcOK) *held = l + 1;
        }
        return rc;
    }

    uint32_t lock(size_t client, uint32_t tid, const std::vector<flmReqEntry> &entries,
                  uint32_t waitTime) {
        if (waitTime != 0 && entries.size() > 1) return flmRcInvReqCtrl;
        if (!known(tid)) return flmRcInvTransId;
        std::vector<std::array<uint32_t, flsMaxLevels>> undo(entries.size());
        auto undoEntries = [&](size_t count) {
            for (size_t j = count; j-- > 0;)
                undoLevels(tid, entries[j], undo[j].data(), entries[j].resource.level + 1);
        };
        for (size_t i = 0; i < entries.size(); i++) {
            uint32_t held = 0;
            const uint32_t rc = lockLevels(client, tid, entries[i], waitTime, 0, undo[i].data(),
                                           &held);
            if (rc == flmRcWaiting) return rc;
            if (rc != flmRcOK) {
                undoLevels(tid, entries[i], undo[i].data(), held);
                undoEntries(i);
                return rc;
            }
        }
        return flmRcOK;
    }

    // Grants from the head of the resource's queue until one still conflicts.
    void processQueue(const Key &k) {
        for (;;) {
            Resource &r = res[k];
            if (r.queue.empty()) return;
            Waiter q = r.queue.front();
            const uint32_t L = q.entry.resource.level;
            const uint32_t mode = k.level == L ? q.entry.mode : ancestorOf(q.entry.mode);
            uint32_t undo[flsMaxLevels];
            std::copy(q.undo, q.undo + flsMaxLevels, undo);
            uint32_t previous = kNoMode;
            uint32_t rc = grantLevel(q.tid, k, mode, &previous);
            if (rc == flmRcCannotGrant) return;
            undo[k.level] = previous;
            uint32_t held = k.level + 1;
            res[k].queue.pop_front();
            waiting[q.client] = false;
            const uint32_t waitTime = q.forever ? uint32_t(flmWaitForever) : 30u;
            rc = lockLevels(q.client, q.tid, q.entry, waitTime, k.level + 1, undo, &held);
            if (rc == flmRcOK) {
                sent[q.client].push_back(flmRcOK);
            } else if (rc != flmRcWaiting) {
                undoLevels(q.tid, q.entry, undo, held);
                sent[q.client].push_back(rc);
            }
        }
    }

    // The client's wait ends without an answer; what it took below goes back.
    void expire(size_t client) {
        for (auto &[k, r] : res)
            for (auto it = r.queue.begin(); it != r.queue.end(); ++it) {
                if (it->client != client) continue;
                const Waiter w = *it;
                r.queue.erase(it);
                waiting[client] = false;
                undoLevels(w.tid, w.entry, w.undo, w.level);
                processQueue(keyOf(w.entry, w.level));
                return;
            }
    }

    uint32_t begin(uint32_t tid) {
        uint32_t previous = kNoMode;
        const uint32_t rc = grantLevel(tid, Key{0, 0, 0}, flmIS, &previous);
        if (rc != flmRcOK) order.erase(tid);
        return rc;
    }

    // Every lock goes, newest first, each resource's queue processed after it.
    uint32_t end(uint32_t tid) {
        if (!known(tid)) return flmRcInvTransId;
        const std::list<Key> keys = order[tid];
        for (const Key &k : keys) {
            dropHolder(tid, k);
            processQueue(k);
        }
        order.erase(tid);
        return flmRcOK;
    }

private:
    void addEdges(std::map<uint32_t, std::vector<uint32_t>> &edges, uint32_t waiter, const Key &k,
                  uint32_t mode) {
        for (const Holder &h : res[k].granted)
            if (h.tid != waiter && !kCompatible[mode][h.mode]) edges[waiter].push_back(h.tid);
    }
    const Waiter *pending_ = nullptr;
    Key pendingKey_{};
};

/* ---- The test --------------------------------------------------------------------------- */

class LockTableModel : public LockServerTest {
protected:
    static constexpr size_t kClients = 5;
    static constexpr int kSteps = 10000;

    // The resources drawn from: the federated database, two level-1
    // resources (database 3's is also the parent of its containers), and
    // three containers.
    static flmReqEntry entryFor(int which, uint32_t mode) {
        switch (which) {
        case 0: return fdEntry(mode);
        case 1: return apEntry(3, mode);
        case 2: return apEntry(4, mode);
        case 3: return container(1, mode, 3);
        case 4: return container(2, mode, 3);
        default: return container(1, mode, 4);
        }
    }

    // What the server holds and queues, against the model; empty when they agree.
    std::string compare(Model &m, const std::vector<uint32_t> &tids,
                        const std::vector<std::unique_ptr<Destination>> &dest) {
        std::ostringstream out;
        for (auto &[k, r] : m.res) {
            flmReqEntry e = fdEntry(flmIS);
            e.resource.level = k.level;
            e.resource.ids[1] = k.id1;
            e.resource.ids[2] = k.id2;
            const LkTblEntry *entry = lock_table_find_entry(&s->lockTable, &e, k.level);
            for (uint32_t tid : tids) {
                if (tid == 0) continue;
                const Req *g = entry ? flsGrantedOf(entry, tid) : nullptr;
                Holder *h = m.holderOf(tid, k);
                const uint32_t mode = g ? g->mode : 0, wantMode = h ? h->mode : 0;
                const int refs = g ? int(g->refTotal) : 0, wantRefs = h ? h->refs : 0;
                if (mode != wantMode || refs != wantRefs)
                    out << "resource " << k.level << "/" << k.id1 << "/" << k.id2 << " tid " << tid
                        << ": server " << modeName(mode) << " x" << refs << ", model "
                        << modeName(wantMode) << " x" << wantRefs << "\n";
            }
            uint32_t n = 0;
            for (const Req *q = entry ? entry->waitHead : nullptr; q; q = q->queueNext) ++n;
            if (n != r.queue.size())
                out << "resource " << k.level << "/" << k.id1 << "/" << k.id2 << ": server queues "
                    << n << ", model " << r.queue.size() << "\n";
        }
        for (size_t c = 0; c < dest.size(); c++)
            if (dest[c]->results != m.sent[c])
                out << "client " << c << ": server sent "
                    << ::testing::PrintToString(dest[c]->results) << ", model "
                    << ::testing::PrintToString(m.sent[c]) << "\n";
        return out.str();
    }
};

TEST_F(LockTableModel, GrantsWaitsConversionsAndReleasesFollowTheModesTables) {
    const uint32_t seed = 20540909;
    std::printf("lock-table model: seed %u, %d steps\n", seed, kSteps);
    std::mt19937 rng(seed);
    auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };

    Model m(kClients);
    std::vector<std::unique_ptr<Destination>> dest;
    std::vector<uint32_t> tids(kClients, 0);
    std::vector<uint32_t> ended;  // transactions that were ended, still compared (hold nothing)
    for (size_t c = 0; c < kClients; c++)
        dest.push_back(std::make_unique<Destination>(s, 1000 + c));
    int grants = 0, waits = 0, conversions = 0, deadlocks = 0, refusals = 0, expiries = 0;

    for (int step = 0; step < kSteps; step++) {
        const size_t c = pick(kClients);
        std::ostringstream what;
        if (tids[c] == 0) {
            // Begins (it may be refused while another holds the federated
            // database exclusively).
            uint32_t status = 0;
            const uint32_t tid = begin(1, 0, &status);
            what << "client " << c << " begins: " << status;
            const uint32_t want = m.begin(tid);
            if (status != want) {
                FAIL() << "step " << step << " seed " << seed << ": " << what.str() << ", model "
                       << want;
            }
            if (status == flmRcOK) tids[c] = tid;
        } else if (m.waiting[c]) {
            // A waiting client can only give up its wait.
            if (pick(4) != 0) continue;
            const int slot = flsSlotOf(&s->tids, tids[c]);
            ASSERT_GE(slot, 0) << "step " << step;
            Req *q = s->tids.slot[slot].waitingHead;
            ASSERT_NE(q, nullptr) << "step " << step << ": the server has no wait of client " << c;
            what << "client " << c << " expires its wait";
            flsExpireWait(s, q);
            m.expire(c);
            expiries++;
        } else {
            const uint32_t tid = tids[c];
            const uint32_t op = pick(20);
            if (op < 12) {
                std::vector<flmReqEntry> entries{entryFor(int(pick(6)), flmIS + pick(7))};
                if (op == 0) entries.push_back(entryFor(int(pick(6)), flmIS + pick(7)));
                const uint32_t wait = op < 6 ? 0u : op < 10 ? uint32_t(flmWaitForever) : 30u;
                const bool holdsAlready = m.holderOf(tid,
                                                     keyOf(entries[0], entries[0].resource.level));
                const uint32_t rc = lock(tid, entries, wait, dest[c].get());
                what << "client " << c << " locks " << modeName(entries[0].mode) << " at level "
                     << entries[0].resource.level << (entries.size() > 1 ? " and more" : "")
                     << " wait " << wait << ": " << rc;
                const uint32_t want = m.lock(c, tid, entries, wait);
                if (rc != want)
                    FAIL() << "step " << step << " seed " << seed << ": " << what.str()
                           << ", model " << want;
                grants += rc == flmRcOK;
                conversions += rc == flmRcOK && holdsAlready;
                waits += rc == flmRcWaiting;
                deadlocks += rc == flmRcDeadlock;
                refusals += rc == flmRcCannotGrant;
            } else if (op < 17) {
                const flmReqEntry e = entryFor(int(pick(6)), flmIS);
                const uint32_t rc = unlock(tid, e);
                what << "client " << c << " unlocks level " << e.resource.level << ": " << rc;
                uint32_t want = m.known(tid) ? uint32_t(flmRcOK) : uint32_t(flmRcInvTransId);
                for (uint32_t l = e.resource.level + 1; l-- > 0 && want == flmRcOK;)
                    want = m.unlockLevel(tid, keyOf(e, l));
                if (rc != want)
                    FAIL() << "step " << step << " seed " << seed << ": " << what.str()
                           << ", model " << want;
            } else {
                const uint32_t rc = end(tid);
                what << "client " << c << " ends: " << rc;
                const uint32_t want = m.end(tid);
                if (rc != want)
                    FAIL() << "step " << step << " seed " << seed << ": " << what.str()
                           << ", model " << want;
                ended.push_back(tid);
                tids[c] = 0;
            }
        }
        std::vector<uint32_t> all = tids;
        all.insert(all.end(), ended.begin(), ended.end());
        const std::string diff = compare(m, all, dest);
        if (!diff.empty())
            FAIL() << "step " << step << " seed " << seed << " (" << what.str() << "):\n" << diff;
        for (size_t k = 0; k < kClients; k++) {
            dest[k]->results.clear();
            m.sent[k].clear();
        }
        if (ended.size() > 40) ended.erase(ended.begin(), ended.begin() + 20);
    }
    // The run reached every path it is meant to check.
    std::printf(
        "grants %d (conversions or repeats %d), waits %d, deadlocks %d, refusals %d, "
        "expiries %d\n",
        grants, conversions, waits, deadlocks, refusals, expiries);
    EXPECT_GT(grants, 500);
    EXPECT_GT(conversions, 100);
    EXPECT_GT(waits, 50);
    EXPECT_GT(deadlocks, 5);
    EXPECT_GT(refusals, 100);
    EXPECT_GT(expiries, 10);
    for (size_t c = 0; c < kClients; c++)
        if (tids[c] != 0 && !m.waiting[c]) end(tids[c]);
}

}  // namespace
