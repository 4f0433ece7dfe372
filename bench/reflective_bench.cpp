// Reflective attribute access against the generated class's member access:
// the demo's 100,000 parts are scanned in an update transaction, and each
// part's int32 "weight" is read and written back plus one, once through
// the generated class (itr->weight) and once through a Class_Object bound
// to the scan's handle, by position. Both scans run in every round, in
// turn first, with a scan that only visits the parts, so that the access
// itself can be told from the scan; the medians of 5 rounds and the ratios
// are printed.
//
//   bench_reflective [--parts N] [--rounds N]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "demo/demo_classes.h"
#include "demo_federation.h"
#include "demo_part.h"
#include "fv.h"
#include "fvas.h"

namespace {

using demo::DemoPart;
using fvbench::Clock;
using fvbench::fail;
using fvbench::median;
using fvbench::since;

unsigned kParts = 100000;
unsigned kRounds = 5;

// One scan of the container in update mode; access is called on each part.
template <class Access> double scan(const fpiHandle<fvContObj> &c, Access access) {
    const auto t0 = Clock::now();
    fpiItr<DemoPart> itr;
    if (itr.scan(c, fvcUpdate) != 1) fail("the scan did not start");
    unsigned n = 0;
    while (itr.next()) {
        access(itr);
        ++n;
    }
    const double seconds = since(t0);
    if (n != kParts) fail("the scan did not meet every part");
    return seconds;
}

}  // namespace

int main(int argc, char **argv) {
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--parts") == 0) kParts = unsigned(atoi(argv[i + 1]));
        else if (strcmp(argv[i], "--rounds") == 0) kRounds = unsigned(atoi(argv[i + 1]));
        else fail("usage: bench_reflective [--parts N] [--rounds N]");
    }
    fvbench::DemoFederation federation("fvreflectbench");
    {
        demo::Transaction t;
        federation.begin(t);
        const fpiHandle<fvContObj> c = fvbench::makeContainer(federation.database(), "parts");
        for (unsigned i = 0; i < kParts; ++i) fvbench::makePart(c, i);
        t.commit();
    }

    std::vector<double> generated, reflective, visit;
    int64_t expected = 0;
    for (unsigned round = 0; round < kRounds; ++round) {
        demo::Transaction t;
        federation.begin(t);
        fpiHandle<fvContObj> c;
        if (c.open(federation.database(), "parts", fvcUpdate) != 1)
            fail("the container did not open");
        const fvas::d_Class &cls = fvas::d_Module::topLevel().resolve_class("DemoPart", 0);
        if (unsigned(cls) == 0) fail("the class DemoPart was not found");
        const unsigned weight = static_cast<unsigned>(cls.position_in_class("weight"));

        auto byMember = [](fpiItr<DemoPart> &p) { p->weight = p->weight + 1; };
        auto byPosition = [&](fpiItr<DemoPart> &p) {
            fvas::Class_Object o(p, cls);
            const int w = o.get(weight);
            if (o.set(weight, fvas::Numeric_Value((long long)w + 1, fvbInt32)) != 1)
                fail("a reflective store failed");
        };
        if (round % 2 == 0) {
            generated.push_back(scan(c, byMember));
            reflective.push_back(scan(c, byPosition));
        } else {
            reflective.push_back(scan(c, byPosition));
            generated.push_back(scan(c, byMember));
        }
        visit.push_back(scan(c, [](fpiItr<DemoPart> &) {}));
        expected += 2;
        // Every part gained one through each access.
        fpiItr<DemoPart> check;
        if (check.scan(c, fvcRead) != 1 || !check.next()) fail("the check did not start");
        if (check->serial == 0 && check->weight != fvbench::record(0).weight + expected)
            fail("the weights did not grow by one per access");
        t.commit();
    }
    const double g = median(generated), r = median(reflective), v = median(visit);
    printf("scan of %u parts reading and writing one int32, medians of %u rounds:\n", kParts,
           kRounds);
    printf("  reflective, by position: %.4f s (%.1f ns a part)\n", r, r * 1e9 / kParts);
    printf("  generated member:        %.4f s (%.1f ns a part)\n", g, g * 1e9 / kParts);
    printf("  visiting only:           %.4f s (%.1f ns a part)\n", v, v * 1e9 / kParts);
    printf("ratio of the scans reflective / generated: %.2f\n", r / g);
    const double ra = (r - v) * 1e9 / kParts, ga = (g - v) * 1e9 / kParts;
    printf("the access alone: reflective %.1f ns, generated %.1f ns a part", ra, ga);
    if (ga > 0.5) printf(" (ratio %.1f)", ra / ga);
    printf("\n");
    return 0;
}
