// A randomised workload of object life on a system database: objects are
// created, named, linked, unlinked, deleted and copied, and committed now
// and then. After every commit, and again in a new process that reads the
// committed file, both sides of every link agree, the links are those the
// workload expects, and every name finds its object.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "fvtest.h"
#include "sysdb_fixture.h"
#include "objects/fom_assoc.h"
#include "objects/fom_life.h"
#include "objects/fom_name.h"
#include "objects/fom_obj.h"
#include "storage/objects/fsm_obj.h"
#include "types/ftm.h"

namespace {

// Applies a seeded sequence of random operations to the database and mirrors each one in a Model
// held in memory. An operation goes to the database first and is entered in the model afterwards,
// so the model gives the expected state at the next commit, when check compares the two. No handle
// stays open between operations: objects are remembered by identifier, as ordered Oid tuples that
// can serve as set and map keys, and are reached again through closed handles. The finished model
// is also checked from a child process.
constexpr uint32_t kPlainClass = fomClassCheckOutInfo;  // any class derived from fvObj

// Two-way associations, one per copy behaviour.
constexpr uint32_t kLinkCopy = 0x04000D03, kLinkMove = 0x04000D02, kLinkDrop = 0x04000D01;
constexpr uint32_t kLinks[] = {kLinkCopy, kLinkMove, kLinkDrop};

// The static initialiser runs the declarations once per process, however many seeds run in it.
void declareLinks() {
    static const bool once = [] {
        for (uint32_t n : kLinks) {
            for (uint32_t number : {n, fomInverseAssoc(n)}) {
                ftmAssocShape *a = ftmAddAssocEntry(number);
                a->is_bidirectional = 1;
                a->to_many = 1;
                // The mode comes from n, not number, so both directions of a link carry the same
                // one: 0x04000D03 & 3 is 3 for kLinkCopy and for its inverse.
                a->copy_mode = uint8_t(n & 3);
            }
        }
        return true;
    }();
    (void)once;
}

using Oid = std::tuple<uint16_t, uint16_t, uint16_t, uint16_t>;
Oid key(const fsmOID &o) { return {o.db, o.oc, o.page, o.slot}; }
fsmOID oidOf(const Oid &k) {
    return fsmOID{std::get<0>(k), std::get<1>(k), std::get<2>(k), std::get<3>(k)};
}
fomHandle closedHandle(const fsmOID &oid) {
    fomHandle h{};
    h.kind = fomHandleClosed;
    h.oid = oid;
    return h;
}
// Both directions of the naming association count, compared under the mask so that bits outside it
// do not matter.
bool isName(uint32_t number) {
    const uint32_t n = number & fomAssocMatchMask;
    return n == (fomAssocNamedInScope & fomAssocMatchMask) ||
           n == (fomAssocScopeOfNamed & fomAssocMatchMask);
}

// What the workload expects: live objects, links as (owner, number,
// target) from the end that holds the association's own number, names.
struct Model {
    std::vector<Oid> live;
    // A multiset, because the workload may link the same pair with the same number more than once,
    // and each such link counts.
    std::multiset<std::tuple<Oid, uint32_t, Oid>> links;
    std::map<std::string, Oid> names;
};

// Reads what the database holds and checks it against itself and the
// model; the first fault as text, empty when all agree.
std::string check(const Model &m, const fsmOID &scope) {
    std::multiset<std::tuple<Oid, uint32_t, Oid>> seen;
    std::map<Oid, std::multiset<std::pair<uint32_t, Oid>>> entries;
    for (const Oid &o : m.live) {
        fomHandle h = closedHandle(oidOf(o));
        if (fomOpenObj(&h, fomOpenRead, 0, nullptr) != fomSuccess) return "live object not opened";
        fomVCB *array = fomVcbN(h.ocb, 0);
        for (uint32_t i = 0; i < fomAssocCount(array); ++i) {
            uint32_t n;
            fsmOID t;
            fomAssocEntryAt(array, i, &n, &t);
            // Empty entries are skipped, and so are naming entries, which are checked through the
            // name lookups below instead.
            if (n == 0 || isName(n)) continue;
            entries[o].insert({n, key(t)});
        }
        fomCloseObj(&h, 0, nullptr);
    }
    for (const auto &[o, es] : entries) {
        for (const auto &[n, t] : es) {
            // An object without links has no key in entries, so a missing key alone does not mean
            // the target is gone; the live list decides.
            if (entries.count(t) == 0 && std::find(m.live.begin(), m.live.end(), t) == m.live.end())
                return "a link to an object that is gone";
            // Counts are compared, not mere presence: if o holds two entries (n, t), t must hold
            // exactly two of the inverse number back to o.
            const auto back = entries.count(t) ? entries.at(t).count({fomInverseAssoc(n), o}) : 0;
            if (back != es.count({n, t})) return "the two sides of a link disagree";
            // Takes each link from one end only, or it would be counted twice. Bits 26 and 27 tell
            // the ends apart: 0x04000D03 >> 26 is 1 for the workload's own numbers.
            if (((n >> 26) & 3) == 1) seen.insert({o, n, t});
        }
    }
    if (seen != m.links) return "the links are not the workload's";
    for (const auto &[text, o] : m.names) {
        fomHandle out{};
        if (fomOpenObjByName(&out, &scope, text.c_str(), 0) != fomSuccess)
            return "name " + text + " not found";
        if (key(out.oid) != o) return "name " + text + " finds another object";
    }
    return "";
}

class LinksWorkload : public SystemDatabase, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SystemDatabase::SetUp());
        declareLinks();
    }
    // The default container as a whole, with page and slot 0. It serves both as the place near
    // which objects are created and as the scope of their names.
    fsmOID scope() const { return fsmOID{kSysDb, fomDefaultContainer, 0, 0}; }

    // Uses EXPECT because a fatal assertion cannot be used in a function that returns a value.
    Oid create() {
        fomHandle nearH = closedHandle(scope());
        fomHandle h{};
        EXPECT_EQ(fomNewObj(kPlainClass, &nearH, &h, 0, 0, 0, nullptr), fomSuccess) << errors();
        const Oid o = key(fomOCBOid(h.ocb));
        fomCloseObj(&h, 0, om);
        return o;
    }
    // Opens for update, runs the step on the open handle, closes.
    template <typename Step> void withOpen(const Oid &o, Step step) {
        fomHandle h = closedHandle(oidOf(o));
        ASSERT_EQ(fomOpenObj(&h, fomOpenUpdate, 0, om), fomSuccess) << errors();
        step(h);
        // The step may have used up the handle, as a deletion can, so it is closed only if it is
        // still open.
        if (h.kind == 0 && h.ocb != nullptr) fomCloseObj(&h, 0, om);
    }

    // Copies o; the model follows each link's behaviour.
    void copy(Model &m, const Oid o) {
        fomHandle src = closedHandle(oidOf(o));
        fomHandle nearH = closedHandle(scope());
        fomHandle out{};
        ASSERT_EQ(fomCopyObj(&src, &nearH, &out, fomCopyModeCopy), fomSuccess) << errors();
        const Oid c = key(fomOCBOid(out.ocb));
        fomCloseObj(&out, 0, om);
        // The push may reallocate live, and callers pass an element of it; o is therefore taken by
        // value.
        m.live.push_back(c);
        std::multiset<std::tuple<Oid, uint32_t, Oid>> next;
        for (const auto &[a, n, b] : m.links) {
            const bool fromO = a == o, toO = b == o;
            if (!fromO && !toO) {
                next.insert({a, n, b});
                continue;
            }
            const uint32_t behaviour = n & 3;
            // With o linked to b and c the copy, a copied link ends as o to b and c to b, a moved
            // one as c to b alone, and a dropped one as o to b alone. The same holds when o is the
            // target.
            if (behaviour != ftmAssocMove) next.insert({a, n, b});
            if (behaviour == ftmAssocDrop) continue;
            next.insert({fromO ? c : a, n, toO ? c : b});
        }
        m.links = next;
    }

    // Taking o by value matters here: after the erase from live, a reference into it would denote
    // a different element, and the loops below would remove the wrong links and names.
    void remove(Model &m, const Oid o) {
        withOpen(o, [&](fomHandle &h) {
            ASSERT_EQ(fomDeleteObj(&h, nullptr, nullptr), fomSuccess) << errors();
        });
        m.live.erase(std::find(m.live.begin(), m.live.end(), o));
        for (auto it = m.links.begin(); it != m.links.end();)
            it = std::get<0>(*it) == o || std::get<2>(*it) == o ? m.links.erase(it) : std::next(it);
        for (auto it = m.names.begin(); it != m.names.end();)
            it = it->second == o ? m.names.erase(it) : std::next(it);
    }

    // Reads the committed file in a new process with a session of its own.
    void checkInNewProcess(const Model &m) {
        const fsmOID s = scope();
        const fvtest::ChildResult child = fvtest::runInChild([&] {
            // The child leaves through _exit on every path, so it never returns into the parent's
            // test code. A failed boot step gives its own number as status, a fault gives 6.
            if (const int step = bootInNewProcess(fomDBModeRead)) _exit(step);
            const std::string fault = check(m, s);
            if (!fault.empty()) {
                fprintf(stderr, "%s\n", fault.c_str());
                _exit(6);
            }
            _exit(0);
        });
        EXPECT_TRUE(child.exited);
        EXPECT_EQ(child.exitStatus, 0) << child.err;
    }
};

TEST_P(LinksWorkload, LinksAndNamesAgreeAfterEveryCommit) {
    std::mt19937 rng{static_cast<uint32_t>(GetParam())};
    // Needs n above 0. The generator's output is fixed by the standard, so a seed repeats the same
    // choices on any library.
    auto pick = [&](size_t n) { return size_t(rng() % n); };
    Model m;
    int named = 0;
    for (int k = 0; k < 4; ++k) m.live.push_back(create());
    // A fatal assertion inside a helper returns only from that helper, so the loop tests for it
    // before going on.
    for (int step = 0; step < 90 && !HasFatalFailure(); ++step) {
        const int op = int(pick(10));
        // Keeps at least two objects for the other operations to choose from. Value 9, and 5 when
        // there are no links, change nothing.
        if (m.live.size() < 2 || op == 0) {
            m.live.push_back(create());
        } else if (op == 1) {
            const Oid o = m.live[pick(m.live.size())];
            bool hasName = false;
            for (const auto &e : m.names) hasName |= e.second == o;
            if (hasName) continue;
            // The counter never goes back, so the name of a deleted object is not used again.
            const std::string text = "n" + std::to_string(named++);
            fomHandle h = closedHandle(oidOf(o));
            const fomHandle s = closedHandle(scope());
            ASSERT_EQ(fomNameObj(text.c_str(), &h, &s), fomSuccess) << errors();
            if (h.kind == 0 && h.ocb != nullptr) fomCloseObj(&h, 0, om);
            m.names[text] = o;
        } else if (op <= 4) {
            const Oid a = m.live[pick(m.live.size())];
            const Oid b = m.live[pick(m.live.size())];
            if (a == b) continue;
            const uint32_t n = kLinks[pick(3)];
            withOpen(a, [&](fomHandle &h) {
                const fomHandle target = closedHandle(oidOf(b));
                ASSERT_EQ(fomAssocObj(n, fomVcbN(h.ocb, 0), &target), fomSuccess) << errors();
            });
            m.links.insert({a, n, b});
        } else if (op == 5 && !m.links.empty()) {
            auto it = m.links.begin();
            std::advance(it, long(pick(m.links.size())));
            const auto [a, n, b] = *it;
            withOpen(a, [&](fomHandle &h) {
                const fomHandle target = closedHandle(oidOf(b));
                ASSERT_EQ(fomDAssocObj(n, fomVcbN(h.ocb, 0), &target), fomSuccess) << errors();
            });
            // Erasing by iterator removes one link; erasing by value would take its duplicates
            // too.
            m.links.erase(it);
        } else if (op == 6) {
            remove(m, m.live[pick(m.live.size())]);
        } else if (op == 7) {
            copy(m, m.live[pick(m.live.size())]);
        } else if (op == 8) {
            ASSERT_NO_FATAL_FAILURE(commit());
            const std::string fault = check(m, scope());
            ASSERT_TRUE(fault.empty()) << fault << " at step " << step;
        }
    }
    // Steps since the last random commit must reach the file before another process reads it.
    ASSERT_NO_FATAL_FAILURE(commit());
    const std::string fault = check(m, scope());
    ASSERT_TRUE(fault.empty()) << fault;
    releaseObjects();
    checkInNewProcess(m);
}

// The end of the range is excluded, so the seeds are 1 to 12.
INSTANTIATE_TEST_SUITE_P(Seeds, LinksWorkload, ::testing::Range(1, 13));

}  // namespace
