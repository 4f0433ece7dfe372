// The lock server's state: making and freeing it, and the one-time
// initialisation of its tables.
#include "lockserver/fls_server.h"

#include <string.h>

#include "lockserver/fls_err.h"
#include "platform/fos.h"

extern "C" {

// Builds the zeroed server record, makes its tables on demand, frees it, and keeps the client
// marks and resynchronisation state that requests consult. Creation prepares just the clock;
// flsinitlockserver_7sr has to succeed before the lock and transaction tables can be used, and
// once it has, further calls return at once. The client marks are set per request, identity first
// and remoteness second. The resynchronisation flag and tid list are emptied together by
// fls_reset_resync_flags.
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
    fosFree(server->resyncTids.tids);
    fosFree(server);
}

int flsinitlockserver_7sr(flsServer *server) {
    if (server->initialised) return flmRcOK;
    if (!lock_table_init(&server->lockTable, flsLockTableBins)) {
        flsSignal(&flseNoLockTable);
        return flmRcMemAllocErr;
    }
    if (!flsTidTblInit(&server->tids)) {
        // The lock table already exists here while initialised is still 0, so it is given back;
        // the next call starts again from lock_table_init.
        hash_table_freeAll(&server->lockTable.table);
        flsSignal(&flseCouldNotInit);
        return flmRcMemAllocErr;
    }
    if (!ocInit(&server->clock)) flsSignal(&flseNoLockTable);
    server->initialised = 1;
    return flmRcOK;
}

void flsSetCurrentClient(flsServer *server, uintptr_t client) {
    server->currentClient = client;
    // The remote mark belongs to one request's client. Left standing, it would pass from a remote
    // client to a local one handled next.
    server->clientRemote = 0;
}

void flsSetCurrentClientRemote(flsServer *server, int remote) {
    server->clientRemote = remote != 0 ? 1 : 0;
}

void flsSetRecoveryHooks(flsServer *server, const flsRecoveryHooks *hooks) {
    if (hooks == nullptr) memset(&server->recovery, 0, sizeof server->recovery);
    else server->recovery = *hooks;
}

int tl_init_resync_tid_list(flsServer *server) {
    flsResyncTidList &l = server->resyncTids;
    fosFree(l.tids);
    l.count = 0;
    l.tids = static_cast<uint32_t *>(fosMalloc(flsResyncTidListStart * sizeof(uint32_t)));
    l.capacity = l.tids != nullptr ? uint32_t(flsResyncTidListStart) : 0;
    // A successful allocation also clears broken, so calling this directly revives a list that
    // insertion would go on refusing.
    l.broken = l.tids == nullptr;
    return l.tids != nullptr;
}

void tl_clear_resync_tid_list(flsServer *server) { server->resyncTids.count = 0; }

int tl_resync_tid_list_member(const flsServer *server, uint32_t tid) {
    const flsResyncTidList &l = server->resyncTids;
    for (uint32_t i = 0; i < l.count; ++i)
        if (l.tids[i] == tid) return 1;
    return 0;
}

int tl_resync_tid_list_insert(flsServer *server, uint32_t tid) {
    flsResyncTidList &l = server->resyncTids;
    if (l.broken) return 0;
    if (tl_resync_tid_list_member(server, tid)) return 1;
    // The list is allocated by its first insertion, since a reset empties it without allocating.
    if (l.tids == nullptr && !tl_init_resync_tid_list(server)) return 0;
    if (l.count == l.capacity) {
        // With 64 tids stored, the 65th gets an array of 128; the old one is freed after its
        // contents are copied.
        uint32_t *grown = static_cast<uint32_t *>(fosMalloc(2 * l.capacity * sizeof(uint32_t)));
        if (grown == nullptr) {
            fosFree(l.tids);
            l.tids = nullptr;
            // The tids gathered so far are dropped too, so a member test answers 0 for them from
            // here on.
            l.count = l.capacity = 0;
            l.broken = 1;
            return 0;
        }
        memcpy(grown, l.tids, l.count * sizeof(uint32_t));
        fosFree(l.tids);
        l.tids = grown;
        l.capacity *= 2;
    }
    l.tids[l.count++] = tid;
    return 1;
}

void clear_cleanup_tid_list(flsServer *server) {
    memset(server->cleanup, 0, sizeof server->cleanup);
}

void fls_reset_resync_flags(flsServer *server) {
    tl_clear_resync_tid_list(server);
    memset(&server->resyncFlag, 0, sizeof server->resyncFlag);
}

int flsResyncActiveFor(const flsServer *server, uint32_t fdId, uint32_t partitionWord) {
    const flsResyncFlag &f = server->resyncFlag;
    if (f.fdId == 0 && f.dbId == 0 && f.partition == 0) return 0;
    // Both words are normalised before comparing: a flag with partition 0 matches a request word
    // of 65535, and the reverse. The flag's dbId plays no part in the match.
    const uint32_t p = partitionWord ? partitionWord : 65535u;
    const uint32_t q = f.partition ? f.partition : 65535u;
    return f.fdId == fdId && q == p;
}

}  // extern "C"
