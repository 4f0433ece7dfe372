// Purges the old shapes of every evolved class of a federation's schema:
// fasev_purge_helper <boot file>. Exit status 0 when the purge committed.
#include "fv.h"
#include "schema/fti_ext.h"

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    if (fvInit(64, 200, 2000, 0) != 1 || fvNoLock() != 1) return 3;
    fvTrans t;
    fpiHandle<fvFDObj> fd;
    if (t.start(fvcUpdate) != 1 || fd.open(argv[1], fvcUpdate) != 1) return 4;
    if (ftiPurgeSchema() != 1) return 5;
    return t.commit() == 1 ? 0 : 6;
}
