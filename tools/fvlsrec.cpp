// fvlsrec: the lock server's recovery program.
//
//   fvlsrec lsrecover HOST BOOTFILE PARTITION
//
// Rolls back the transactions that dead processes left in the journals of
// the federation named by the boot file (on HOST; empty for this host),
// those of PARTITION only unless it is 0, through the journal manager and
// the object manager's recovery driver: each journal is rolled back as an
// application's open with recovery rolls it back, its pages and its
// catalog changes alike. The lock server that starts it is waiting for it
// inside a request, so this program never asks a lock server for anything:
// its session runs in no-lock mode. Its output is the lock server's
// recovery log.
//
// Exit status: 0 recovered or nothing to recover, 1 a recovery failed (or
// the kernel could not start), 2 bad arguments or the boot file cannot be
// read.
//
// Before it recovers anything the journal manager waits 15 seconds for the
// processes whose lock server went down to notice; tests that run this
// program set FVLSREC_TEST_NO_WAIT in its environment to skip that wait.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "objects/fom_boot.h"
#include "objects/fom_session.h"
#include "platform/fcm.h"
#include "platform/feh.h"
#include "platform/fos.h"
#include "transactions/fjm.h"
#include "transactions/flm.h"
#include "transactions/fsm_lock.h"

namespace {

const char kOperation[] = "lsrecover";

// The object manager's cache: the recovery reads and writes a few pages of
// the databases its journals name.
constexpr int kFileTable = 64;
constexpr int kInitialPages = 64;
constexpr int kMaximumPages = 2000;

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
    // The object manager's start registers its recovery driver with the
    // journal manager.
    const bool started = fomInitCache(kFileTable, kInitialPages, kMaximumPages, 0) == fomSuccess;
    if (fehSessionData *errors = fehSessionDataGetFunction()) errors->errorHandler = printError;
    if (!started) {
        printf("fvlsrec: the kernel cannot start\n");
        return 1;
    }
    flmBypass();
    fsmNoLock();
    fomNoLock();

    // The session boots from the boot file as an open with recovery does:
    // the driver opens the boot partition's system database and catalog.
    fomSessionData *session = fomGetWS();
    if (session == nullptr ||
        fomBootFD(host, bootFile, session->lockHost, &session->fdFile) != fomSuccess) {
        printf("fvlsrec: cannot read the boot file %s\n", bootFile);
        return 2;
    }
    session->fdBooted = 1;
    session->locking = 0;
    printf("fvlsrec: recovering %s%s%s, partition %lu\n", host, host[0] != '\0' ? "::" : "",
           bootFile, partition);
    fflush(stdout);
    const int rc = fjmServerRecoverFD(host, bootFile, uint32_t(partition), 0);
    // A journal rolled back is ended and stays in the session's cache of
    // journal files until the session ends, which removes it: left in the
    // directory, the lock server's reclaim would begin its transaction
    // again and keep it active.
    fcmProcessTermAll();
    switch (rc) {
    case fjmOK: printf("fvlsrec: recovered\n"); return 0;
    case fjmEnd: printf("fvlsrec: nothing to recover\n"); return 0;
    default: printf("fvlsrec: recovery failed\n"); return 1;
    }
}
