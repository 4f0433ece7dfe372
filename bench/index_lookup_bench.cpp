// Look-ups by key through a unique database-scope index, beside the same
// look-ups through a container-scope index and look-ups by name: 100,000
// parts of the demo's class, each found by its serial through an index
// scan of the database (a lookup key with one equality field); as many
// parts in a container of their own with a container-scope index, found
// by a scan of that container; and, for comparison, 100,000 look-ups by
// name among 10,000 named parts of a hashed container (the demo
// benchmark's figure), all warm, in a read transaction, on a federation
// made by the demo's schema step (journal on, locking off). Prints
// microseconds per look-up and the database scope's ratio to the
// container scope's.
//
//   bench_index_lookup [--parts N] [--lookups N]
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

namespace {

using demo::DemoPart;
using fvbench::Clock;
using fvbench::fail;
using fvbench::since;

unsigned kParts = 100000;
unsigned kLookups = 100000;
constexpr unsigned kNamed = 10000;
constexpr int32_t kOwnBase = 50000000;  // serials of the container-scope index's parts

std::string nameOf(unsigned serial) {
    char name[16];
    snprintf(name, sizeof name, "part-%05u", serial);
    return name;
}

int32_t findBySerial(const fpiHandle<fvObj> &scope, int32_t serial) {
    fvEqualLookupField field(demo::kPartType, "serial", &serial);
    fvLookupKey key(demo::kPartType, 1);
    if (key.addField(field) != 1) fail("the key took no field");
    fpiItr<DemoPart> itr;
    if (itr.scan(scope, key) != 1 || !itr.next()) fail("a serial was not found");
    return itr->weight;
}

int32_t findByName(const fpiHandle<fvContObj> &scope, const std::string &name) {
    fpiHandle<DemoPart> h;
    if (h.lookupObj(scope, name.c_str(), fvcRead) != 1) fail("a name was not found");
    return h->weight;
}

}  // namespace

int main(int argc, char **argv) {
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--parts") == 0) kParts = unsigned(atoi(argv[i + 1]));
        else if (strcmp(argv[i], "--lookups") == 0) kLookups = unsigned(atoi(argv[i + 1]));
    }
    if (kParts == 0 || kLookups == 0) return 0;
    if (demo::unitInitializer() == 0) fail("the demo's classes did not register");
    fvbench::DemoFederation federation("fvindexbench");
    fvId named{}, ownId{};
    {
        demo::Transaction t;
        federation.begin(t);
        fpiHandle<fvContObj> c(new ("parts", 0, 0, 0, federation.database()) fvContObj);
        fpiHandle<fvContObj> n(new ("named", 1, 0, 0, federation.database()) fvContObj);
        fpiHandle<fvContObj> own(new ("own", 0, 0, 0, federation.database()) fvContObj);
        if (!c.isOpen() || !n.isOpen() || !own.isOpen()) fail("a container was not created");
        // count parts in the container, serials from first on; named ones
        // get names.
        auto makeParts = [](const fpiHandle<fvContObj> &in, unsigned count, int32_t first,
                            bool named) {
            for (unsigned i = 0; i < count; ++i) {
                DemoPart *p = new (in) DemoPart;
                if (!fpiIsStorePers(p)) fail("a part was not created");
                fpiHandle<DemoPart> h(p);
                p->serial = first + int32_t(i);
                p->weight = int32_t(i % 1000);
                if (named && h.nameObj(in, nameOf(i).c_str()) != 1)
                    fail("a part could not be named");
            }
        };
        makeParts(c, kParts, 0, false);
        // Parts of the database too: serials of their own for the index.
        makeParts(n, kNamed, int32_t(kParts), true);
        // The container-scope index's parts: serials of their own.
        makeParts(own, kParts, kOwnBase, false);
        fpiHandle<fvKeyDesc> ownDesc(new (own) fvKeyDesc(demo::kPartType, 1));
        fpiHandle<fvKeyField> ownSerial(new (ownDesc) fvKeyField(demo::kPartType, "serial", 0, 0));
        fvKeyDesc *od = static_cast<fvKeyDesc *>(*ownDesc);
        if (od->addField(ownSerial) != 1) fail("the key field was not added");
        if (od->createIndex(fpiHandle<fvObj>(own.id())) != 1) fail("the index was not created");
        ownId = own.id();
        fpiHandle<fvKeyDesc> desc(new (c) fvKeyDesc(demo::kPartType, 1));
        fpiHandle<fvKeyField> serial(new (desc) fvKeyField(demo::kPartType, "serial", 0, 0));
        fvKeyDesc *d = static_cast<fvKeyDesc *>(*desc);
        if (d->addField(serial) != 1) fail("the key field was not added");
        const fpiHandle<fvObj> scope(fvId{federation.database().h.oid.db, 0, 0, 0});
        if (d->createIndex(scope) != 1) fail("the index was not created");
        named = n.id();
        t.commit();
    }
    std::mt19937 random(7);
    std::uniform_int_distribution<unsigned> pickPart(0, kParts - 1), pickName(0, kNamed - 1);
    std::vector<int32_t> serials;
    std::vector<std::string> names;
    for (unsigned i = 0; i < kLookups; ++i) {
        serials.push_back(int32_t(pickPart(random)));
        names.push_back(nameOf(pickName(random)));
    }
    demo::Transaction t;
    federation.begin(t, fvcRead);
    const fpiHandle<fvObj> scope(fvId{federation.database().h.oid.db, 0, 0, 0});
    fpiHandle<fvContObj> n;
    n = named;
    const fpiHandle<fvObj> ownScope(ownId);
    int64_t sum = 0;
    for (unsigned i = 0; i < 1000 && i < kParts; ++i) sum += findBySerial(scope, int32_t(i));
    for (unsigned i = 0; i < 1000 && i < kParts; ++i)
        sum += findBySerial(ownScope, kOwnBase + int32_t(i));
    for (unsigned i = 0; i < kNamed; ++i) sum += findByName(n, nameOf(i));
    auto t0 = Clock::now();
    for (int32_t s : serials) sum += findBySerial(scope, s);
    const double byKey = since(t0);
    t0 = Clock::now();
    for (int32_t s : serials) sum += findBySerial(ownScope, kOwnBase + s);
    const double byOwnKey = since(t0);
    t0 = Clock::now();
    for (const std::string &name : names) sum += findByName(n, name);
    const double byName = since(t0);
    t.commit();
    printf("index lookups: %u parts, %u look-ups (checksum %lld)\n", kParts, kLookups,
           static_cast<long long>(sum));
    printf("  by key through a unique database index  %8.2f us each\n", byKey * 1e6 / kLookups);
    printf("  by key through a container index        %8.2f us each\n", byOwnKey * 1e6 / kLookups);
    printf("  database scope / container scope        %8.2f\n", byKey / byOwnKey);
    printf("  by name in a hashed container           %8.2f us each\n", byName * 1e6 / kLookups);
    return 0;
}
