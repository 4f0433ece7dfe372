// Index upkeep and index look-ups through the object manager:
//
//   create    100,000 parts made in one transaction in a container with 0,
//             1 (on serial) or 3 (on serial, weight and stamp) indexes,
//             and committed: the commit brings every index up to date
//   lookups   100,000 look-ups of random serials among the 100,000 parts
//             of the container with one index, each a scan of the index
//             with the predicate serial == value that reads the part it
//             delivers (the index chosen as the best for the predicate)
//
// The kernel runs the demo's classes (tools/demo) on a federation made by
// the demo's schema step (fvdemoschema), with its journal on and locking
// off. The C++ interface makes containers, parts and key descriptions; the
// index objects are made by the object manager (fomNewIndex) and the scans
// started by the index manager (fimIterScope), as the interface's index
// calls will.
//
// Each figure is run several times and the median printed, as seconds and
// operations per second; the slowdown of the creation with indexes is its
// time over the time without.
//
//   bench_index_upkeep [--runs N] [--parts N] [--lookups N]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "demo/demo_classes.h"
#include "demo/demo_session.h"
#include "demo_federation.h"
#include "fv.h"
#include "index/fim_key.h"
#include "index/fim_scan.h"
#include "objects/fom_index.h"
#include "objects/fom_iter.h"
#include "objects/fom_obj.h"
#include "objects/fom_session.h"

namespace {

using demo::DemoPart;

unsigned kParts = 100000;    // parts created in one transaction
unsigned kLookups = 100000;  // look-ups by serial

using fvbench::Clock;
using fvbench::fail;
using fvbench::median;
using fvbench::since;

// The members indexed, in the order the indexes are made.
const char *const kKeyMembers[] = {"serial", "weight", "stamp"};

fomHandle closedHandle(const fvId &id) {
    fomHandle h{};
    h.kind = fomHandleClosed;
    h.oid = fsmOID{id.db, id.oc, id.page, id.slot};
    return h;
}

class Bench {
public:
    Bench() : federation_("fvupkeepbench") {}

    // Makes a container with the first `indexes` indexes, then times the
    // parts' creation and commit.
    double create(unsigned run, unsigned indexes) {
        demo::Transaction setUp;
        federation_.begin(setUp);
        const std::string name = "parts" + std::to_string(indexes) + "-" + std::to_string(run);
        fvContObj *raw = new (name.c_str(), 0, 0, 0, federation_.database()) fvContObj;
        if (!fpiIsStorePers(raw)) fail("a container was not created");
        const fpiHandle<fvContObj> c(raw);
        for (unsigned i = 0; i < indexes; ++i) makeIndex(c, kKeyMembers[i]);
        const fvId container = c.id();
        setUp.commit();

        const auto t0 = Clock::now();
        demo::Transaction t;
        federation_.begin(t);
        fpiHandle<fvContObj> h;
        h = container;
        for (unsigned i = 0; i < kParts; ++i) {
            DemoPart *p = new (h) DemoPart;
            if (!fpiIsStorePers(p)) fail("a part was not created");
            fpiHandle<DemoPart> part(p);
            p->serial = int32_t(i);
            p->weight = int32_t(i % 1000);
            p->stamp = int64_t(i) * 1000;
            snprintf(p->label, sizeof p->label, "part %u", i);
        }
        t.commit();
        const double seconds = since(t0);
        if (indexes == 1) indexed_.push_back(container);
        return seconds;
    }

    // Times the look-ups in the container of the run with one index.
    double lookups(unsigned run, const std::vector<int32_t> &serials, int64_t &sum) {
        demo::Transaction t;
        federation_.begin(t, fvcRead);
        fomSessionData *om = fomGetWS();
        fomHandle scope = closedHandle(indexed_.at(run));
        int32_t value = 0;
        const fimPredField field{demo::kPartType, fimKeyInt32, 1, &serialMember_, fimOpEQ, &value};
        const fimPredicate predicate{demo::kPartType, 1, &field};
        fsmOID index{};
        uint32_t type = 0;
        if (fimGetBestIndex(&scope, &index, &type, &predicate) != fimSuccess || index.db == 0)
            fail("no index serves a predicate on serial");
        auto find = [&](int32_t serial) {
            value = serial;
            fomItHandle it{};
            fomHandle item{};
            if (fimIterScope(&scope, fomOpenRead, 1, &it, &item, nullptr, 0, &index,
                             &predicate) != fomSuccess)
                fail("a serial was not found");
            const DemoPart *p = static_cast<const DemoPart *>(item.data);
            if (p->serial != serial) fail("the scan delivered another part");
            const int64_t weight = p->weight;
            fomCloseObj(&item, 0, om);
            if (fomCloseIterator(&it) != fomSuccess) fail("a scan did not close");
            return weight + 1;
        };
        // Warm: every serial once.
        for (unsigned i = 0; i < kParts; ++i) sum += find(int32_t(i));
        const auto t0 = Clock::now();
        for (int32_t serial : serials) sum += find(serial);
        const double seconds = since(t0);
        t.commit();
        return seconds;
    }

private:
    // A container-scope index of the parts on one member.
    void makeIndex(const fpiHandle<fvContObj> &c, const char *member) {
        fvKeyDesc *desc = new (c) fvKeyDesc(demo::kPartType, 0);
        if (!fpiIsStorePers(desc)) fail("a key description was not created");
        const fpiHandle<fvKeyDesc> hd(desc);
        fvKeyField *field = new (hd) fvKeyField(demo::kPartType, member, 0, 0);
        if (!fpiIsStorePers(field)) fail("a key field was not created");
        const fpiHandle<fvKeyField> hf(field);
        if (strcmp(member, "serial") == 0) serialMember_ = field->getID();
        if (desc->addField(hf) != 1) fail("a key field was not added");
        const fomHandle scope = closedHandle(c.id());
        const fomHandle keyDesc = closedHandle(hd.id());
        if (fomNewIndex(fpiTypeKeyedIndex, 5, &scope, &keyDesc) != fomSuccess)
            fail("an index was not created");
    }

    fvbench::DemoFederation federation_;
    std::vector<fvId> indexed_;  // the containers with one index, by run
    uint32_t serialMember_ = 0;
};

}  // namespace

int main(int argc, char **argv) {
    unsigned runs = 3;
    for (int i = 1; i < argc; ++i) {
        unsigned *size = strcmp(argv[i], "--runs") == 0      ? &runs
                         : strcmp(argv[i], "--parts") == 0   ? &kParts
                         : strcmp(argv[i], "--lookups") == 0 ? &kLookups
                                                             : nullptr;
        char *end = nullptr;
        const long value = size != nullptr && i + 1 < argc ? strtol(argv[++i], &end, 10) : -1;
        if (size == nullptr || end == nullptr || *end != '\0' || value < 1 || value > 10000000) {
            fprintf(stderr, "usage: bench_index_upkeep [--runs N] [--parts N] [--lookups N]"
                            " (counts from 1 to 10000000)\n");
            return 2;
        }
        *size = unsigned(value);
    }
    std::mt19937 random(59);
    std::uniform_int_distribution<unsigned> pick(0, kParts - 1);
    std::vector<int32_t> serials;
    serials.reserve(kLookups);
    for (unsigned i = 0; i < kLookups; ++i) serials.push_back(int32_t(pick(random)));

    Bench bench;
    const unsigned counts[] = {0, 1, 3};
    std::vector<double> createSeconds[3], lookupSeconds;
    for (unsigned run = 0; run < runs; ++run)
        for (int k = 0; k < 3; ++k) createSeconds[k].push_back(bench.create(run, counts[k]));
    int64_t sum = 0;
    for (unsigned run = 0; run < runs; ++run) lookupSeconds.push_back(bench.lookups(run, serials, sum));

    printf("index upkeep, median of %u runs\n", runs);
    printf("%-44s %10s %14s %9s\n", "", "seconds", "per second", "slowdown");
    const double bare = median(createSeconds[0]);
    for (int k = 0; k < 3; ++k) {
        const double m = median(createSeconds[k]);
        const std::string what = std::to_string(kParts) + " parts created and committed, " +
                                 std::to_string(counts[k]) + " index" + (counts[k] == 1 ? "" : "es");
        printf("%-44s %10.4f %14.0f %9.2f\n", what.c_str(), m, kParts / m, m / bare);
    }
    const double m = median(lookupSeconds);
    const std::string what = std::to_string(kLookups) + " look-ups by serial (index scans)";
    printf("%-44s %10.4f %14.0f\n", what.c_str(), m, kLookups / m);
    // What was read, so that no look-up can be left out.
    if (sum == 0) fail("a look-up read nothing");
    return 0;
}
