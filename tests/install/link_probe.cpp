// Linked against every shipped library with every symbol resolved, and run
// (see install_test.sh): a reference into each keeps it needed, so the
// process loads them all, and a global two of them defined would stop it
// at its start (the sanitizers' check of the one-definition rule).
#include "dataserver/diz_resync.h"
#include "fdbps.h"
#include "fv.h"
#include "lockserver/fls_ipls.h"

int main() {
    flmIPLSSetSpoolDirectory(nullptr);
    // A table without buckets puts every replica id in bucket 0.
    return fvInit(64, 200, 2000, 0) == 1 && repl_id_hash(0, 0) == 0 && repCompare(0, 1) == 1 ? 0
                                                                                           : 1;
}
