// Stand-ins for the journal records of replicated databases and for
// recovery's reopening of partitions: they succeed and write nothing (0
// while the session's internal-error latch is closed). The storage
// transactions, recovery, the journal writer and the storage-level locks
// are the real modules.
#include "doubles.h"
#include "storage/fsm.h"
#include "transactions/fsm_log.h"

extern "C" {

int fsmLogCreateDBRepFileList(fsmFileDesc *, uint32_t, const char *, const char *,
                              fsmControlDesc *, int) {
    return fsmInternalErrorLatched() ? 0 : fsmOK;
}
int fsmLogOpenReplController(uint32_t, int) { return fsmOK; }
int fsmLogUpgradeFilePg(fsmFileDesc *, int, int, int, int) { return 1; }

}  // extern "C"
