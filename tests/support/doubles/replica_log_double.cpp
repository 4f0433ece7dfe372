// Stand-in for recovery's reopening of partitions: it succeeds and opens
// nothing. The storage transactions, recovery, the journal writer (with
// the records of database images and tie-breakers) and the storage-level
// locks are the real modules.
#include "doubles.h"
#include "storage/startup/fsm.h"
#include "transactions/fsm_log.h"

extern "C" {

int fsmLogOpenReplController(uint32_t, int) { return fsmOK; }

}  // extern "C"
