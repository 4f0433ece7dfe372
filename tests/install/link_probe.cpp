// Linked against every shipped library with every symbol resolved (see
// install_test.sh); a reference into each keeps it needed. Only linked:
// the lock-server plug-in and the data server library each carry their own
// copy of the servers' error output, and are never loaded by one process.
#include "dataserver/diz_resync.h"
#include "fv.h"
#include "lockserver/fls_ipls.h"

int main() {
    flmIPLSSetSpoolDirectory(nullptr);
    // A table without buckets puts every replica id in bucket 0.
    return fvInit(64, 200, 2000, 0) == 1 && repl_id_hash(0, 0) == 0 ? 0 : 1;
}
