// The storage session the journal reader's sources reach, reduced to one
// block for the process: a small page size (so that page images are within
// the fuzzer's reach), errors that go nowhere, and no transaction to abort.
#include <string.h>

#include "platform/fcm.h"
#include "storage/startup/fsm.h"
#include "transactions/fsm_logdesc.h"

namespace {
fsmSessionData *block() {
    static fsmSessionData ws;
    static bool made = false;
    if (!made) {
        memset(&ws, 0, sizeof ws);
        ws.pageSize = 512;
        made = true;
    }
    return &ws;
}
}  // namespace

extern "C" {
fsmSessionData *fsmGetWS(void) { return block(); }
int fomAbortTranSystem(int) { return 0; }
void fsmFreeLogDescFields(fsmLogDesc *) {}
void fsmClearLogList(void) {}
void fsmLogReleaseHeldJournal(const char *, const char *) {}
}
