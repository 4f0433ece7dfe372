// The demo part the benchmarks that do the demo's work create: its values
// as a plain record (as the peers store it: the demo part's members, the
// array inline), the part made from them in a container through the C++
// interface, and a container made for such parts. Failures end the
// program (fvbench::fail).
#ifndef FV_BENCH_DEMO_PART_H
#define FV_BENCH_DEMO_PART_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "demo/demo_classes.h"
#include "demo_federation.h"
#include "fv.h"

namespace fvbench {

constexpr unsigned kPartValues = 4;  // elements of each part's array

struct Record {
    int32_t serial;
    int32_t weight;
    int64_t stamp;
    uint64_t supplier;
    char label[demo::kPartLabelSize];
    int32_t count;
    int32_t values[kPartValues];
};

inline Record record(unsigned serial) {
    Record r{};
    r.serial = int32_t(serial);
    r.weight = int32_t(serial % 1000);
    r.stamp = int64_t(serial) * 1000;
    r.supplier = serial % 100;
    snprintf(r.label, sizeof r.label, "part %u", serial);
    r.count = kPartValues;
    for (unsigned k = 0; k < kPartValues; ++k) r.values[k] = int32_t(serial + k);
    return r;
}

// A new part in the container holding record(serial).
inline fpiHandle<demo::DemoPart> makePart(const fpiHandle<fvContObj> &c, unsigned serial) {
    const Record r = record(serial);
    demo::DemoPart *p = new (c) demo::DemoPart;
    if (!fpiIsStorePers(p)) fail("a part was not created");
    fpiHandle<demo::DemoPart> h(p);
    p->serial = r.serial;
    p->weight = r.weight;
    p->stamp = r.stamp;
    memcpy(p->label, r.label, sizeof p->label);
    if (p->values.resize(kPartValues) != 1) fail("an array was not made");
    for (unsigned k = 0; k < kPartValues; ++k) p->values.iset(k, r.values[k]);
    return h;
}

// A new container of that name in the database; a hashed one keeps the
// names of its objects.
inline fpiHandle<fvContObj> makeContainer(const fpiHandle<fvDBObj> &db, const std::string &name,
                                          unsigned hashed = 0) {
    fvContObj *raw = new (name.c_str(), hashed, 0, 0, db) fvContObj;
    if (!fpiIsStorePers(raw)) fail("a container was not created");
    return fpiHandle<fvContObj>(raw);
}

}  // namespace fvbench

#endif
