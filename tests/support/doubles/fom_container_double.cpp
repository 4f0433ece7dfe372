// Container opening and creation steered by the test (fvdouble::Fom()), for
// the object-memory tests, which work on a container placed in the
// session's table by hand rather than on a catalog. Linked into those tests
// only: installed as the object manager's container stand-ins for the whole
// test program.
#include "doubles.h"
#include "objects/fom.h"
#include "seams.h"

using fvdouble::Fom;

namespace {

int openOC(uint32_t dbOc, void *, uint8_t mode) {
    Fom().openOCs.push_back({dbOc, mode});
    return Fom().openOC ? Fom().openOC(dbOc, mode) : 0;
}
int closeCatOC(uint16_t db, uint8_t mode) {
    Fom().closedCatalogs.push_back({db, mode});
    return 2000;
}
int ocExists(uint16_t db, uint16_t oc) { return Fom().ocExists ? Fom().ocExists(db, oc) : 2000; }
int newOC(uint16_t db, uint8_t kind, uint32_t initialPages, uint32_t growthPercent,
          const char *name, int hashed) {
    Fom().newOCs.push_back({db, kind, initialPages, growthPercent, name ? name : "", hashed});
    return Fom().newOC ? Fom().newOC(db) : 0;
}

// In place for the whole test program.
const fvtest::ScopedContainerStandIns containerStandIns({openOC, closeCatOC, ocExists, newOC});

}  // namespace
