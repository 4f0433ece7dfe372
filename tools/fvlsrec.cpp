// fvlsrec: the lock server's recovery program.
//
//   fvlsrec lsrecover HOST BOOTFILE PARTITION
//
// Rolls back the transactions that dead processes left in the journals of
// the federation named by the boot file (on HOST; empty for this host),
// those of PARTITION only unless it is 0, through the journal manager. The
// lock server that starts it is waiting for it inside a request, so this
// program never asks a lock server for anything: every session runs in
// no-lock mode. Its output is the lock server's recovery log.
//
// Exit status: 0 recovered or nothing to recover, 1 a recovery failed, 2
// bad arguments or the boot file cannot be read.
//
// Before it recovers anything the journal manager waits 15 seconds for the
// processes whose lock server went down to notice; tests that run this
// program set FVLSREC_TEST_NO_WAIT in its environment to skip that wait.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "names/fns.h"
#include "objects/fom_session.h"
#include "platform/feh.h"
#include "platform/fos.h"
#include "storage/startup/fsm.h"
#include "transactions/fjm.h"
#include "transactions/flm.h"
#include "transactions/fsm_lock.h"

namespace {

const char kOperation[] = "lsrecover";

// Signalled errors go to standard output, the recovery log.
int printError(fvErrorLevel level, const fvError *record, const void *, const char *text) {
    printf("fvlsrec: error %u (level %d): %s\n", record != nullptr ? record->number : 0u,
           int(level), text != nullptr ? text : "");
    return 0;
}

int usage() {
    fprintf(stderr, "usage: fvlsrec %s HOST BOOTFILE PARTITION\n", kOperation);
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 5 || strcmp(argv[1], kOperation) != 0) return usage();
    const char *host = argv[2];
    const char *bootFile = argv[3];
    char *end = nullptr;
    const unsigned long partition = strtoul(argv[4], &end, 10);
    if (end == argv[4] || *end != '\0' || partition > 65535) return usage();

    if (getenv("FVLSREC_TEST_NO_WAIT") != nullptr) fosSleepSet([](unsigned int) {});
    fomProcessInit();
    if (fehSessionData *errors = fehSessionDataGetFunction()) errors->errorHandler = printError;
    flmBypass();
    fsmNoLock();

    long fdNumber = 0, lfdNumber = 0, pageSize = 0;
    int rc = fnsGetLfdInfo(nullptr, nullptr, nullptr, nullptr, nullptr, &fdNumber, &lfdNumber,
                           &pageSize, nullptr, host, bootFile);
    if (rc != fnsOk) {
        fnsSignalError(rc, nullptr);
        printf("fvlsrec: cannot read the boot file %s\n", bootFile);
        return 2;
    }
    if (fsmInit(0, 10, 0, pageSize > 0 ? int(pageSize) : 8192, int(fdNumber), bootFile) != fsmOK) {
        printf("fvlsrec: the storage manager cannot start\n");
        return 1;
    }
    printf("fvlsrec: recovering %s%s%s, partition %lu\n", host, host[0] != '\0' ? "::" : "",
           bootFile, partition);
    fflush(stdout);
    rc = fjmServerRecoverFD(host, bootFile, uint32_t(partition), 0);
    // A journal rolled back is ended and stays in the session's cache of
    // journal files until the session ends, which removes it: left in the
    // directory, the lock server's reclaim would begin its transaction
    // again and keep it active.
    fsmSessionTerm();
    switch (rc) {
    case fjmOK: printf("fvlsrec: recovered\n"); return 0;
    case fjmEnd: printf("fvlsrec: nothing to recover\n"); return 0;
    default: printf("fvlsrec: recovery failed\n"); return 1;
    }
}
