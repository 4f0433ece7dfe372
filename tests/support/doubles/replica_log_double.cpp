// Stand-ins for recovery's reopening of partitions and the file-upgrade
// record: they succeed and write nothing. The storage transactions,
// recovery, the journal writer (with the records of database images) and
// the storage-level locks are the real modules.
#include "doubles.h"
#include "storage/startup/fsm.h"
#include "transactions/fsm_log.h"

extern "C" {

int fsmLogOpenReplController(uint32_t, int) { return fsmOK; }
int fsmLogUpgradeFilePg(fsmFileDesc *, int, int, int, int) { return 1; }

}  // extern "C"
