// The lock server's state: making and freeing it, and the one-time
// initialisation of its tables.
#include "lockserver/fls_server.h"

#include <string.h>

#include "lockserver/fls_err.h"
#include "platform/fos.h"

extern "C" {

flsServer *flsServerCreate(void) {
    flsServer *server = static_cast<flsServer *>(fosCalloc(1, sizeof(flsServer)));
    if (server == nullptr) return nullptr;
    tmInit(&server->clock);
    // Timestamps can be read before the first begin; without memory for the
    // table now, the initialisation tries again.
    ocInit(&server->clock);
    server->autorec = 1;
    return server;
}

void flsServerDestroy(flsServer *server) {
    if (server == nullptr) return;
    flsGraphFree(&server->graph);
    flsLockTableFree(&server->lockTable);
    flsTidTblFree(&server->tids);
    ocFree(&server->clock);
    fosFree(server);
}

int flsinitlockserver_7sr(flsServer *server) {
    if (server->initialised) return flmRcOK;
    if (!lock_table_init(&server->lockTable, flsLockTableBins)) {
        flsSignal(&flseNoLockTable);
        return flmRcMemAllocErr;
    }
    if (!flsTidTblInit(&server->tids)) {
        hash_table_freeAll(&server->lockTable.table);
        flsSignal(&flseCouldNotInit);
        return flmRcMemAllocErr;
    }
    if (!ocInit(&server->clock)) flsSignal(&flseNoLockTable);
    server->initialised = 1;
    return flmRcOK;
}

void flsSetCurrentClient(flsServer *server, uintptr_t client) { server->currentClient = client; }

void flsSetRecoveryHooks(flsServer *server, const flsRecoveryHooks *hooks) {
    if (hooks == nullptr) memset(&server->recovery, 0, sizeof server->recovery);
    else server->recovery = *hooks;
}

}  // extern "C"
