// Looking up the demo's parts by serial through a scope's index, for tests
// that make a unique index over the parts' serials.
#ifndef FV_TESTS_SUPPORT_DEMO_PARTS_LOOKUP_H
#define FV_TESTS_SUPPORT_DEMO_PARTS_LOOKUP_H

#include <stdint.h>

#include "demo/demo_classes.h"
#include "fv.h"

namespace fvtest {

// The parts the lookup of serial in scope delivers (-1 when the scan could
// not start), and in *allMatch whether each has that serial.
inline int partsWithSerial(const fpiHandle<fvObj> &scope, int32_t serial, bool *allMatch) {
    fvEqualLookupField field(demo::kPartType, "serial", &serial);
    fvLookupKey key(demo::kPartType, 1);
    if (key.addField(field) != 1) return -1;
    fpiItr<demo::DemoPart> itr;
    if (itr.scan(scope, key) != 1) return -1;
    int n = 0;
    *allMatch = true;
    while (itr.next()) {
        ++n;
        *allMatch = *allMatch && itr->serial == serial;
    }
    return n;
}

}  // namespace fvtest

#endif
