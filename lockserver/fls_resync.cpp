// Resynchronisation and switchover: the start, the per-database begin and
// end, and the transfer of transactions and locks.
#include "lockserver/fls_resync.h"

#include <arpa/inet.h>
#include <string.h>

#include <vector>

#include "fileaccess/fnm_file.h"
#include "fileaccess/fnm_host.h"
#include "lockserver/fls_lock.h"
#include "lockserver/fls_trans.h"
#include "messaging/fnm_transport.h"
#include "platform/fos.h"
#include "storage/format/fvp_viewtable.h"

namespace {

// Includes the check for existing tables, so the loops below can run over the slots of a server
// that has never been used.
bool inUse(const flsServer *s, uint32_t slot) {
    return s->initialised && s->tids.slot[slot].state == flsSlotInUse;
}

// A lock on the database: above level 0, of the federation and database.
bool onDatabase(const flsuResrc &r, uint32_t fdId, uint32_t dbId) {
    return r.level > flmResrcFD && r.id[0] == fdId && r.id[1] == dbId;
}

// What a transfer moves: a container lock, or an exclusive database lock.
bool transferred(const Req *g, uint32_t dbId) {
    const flsuResrc &r = g->entry->resource;
    // The federation is not compared here. Intention locks are left out because a lock request
    // takes the ancestors along with the lock itself.
    return r.id[1] == dbId && (r.level == flmResrcDB || (r.level == flmResrcAP && g->mode == flmX));
}

flmReqEntry entryOf(const flsuResrc &r, uint32_t mode) {
    flmReqEntry e{};
    e.resource.level = r.level;
    for (int k = 0; k < 4; ++k) e.resource.ids[k] = r.id[k];
    e.mode = mode;
    return e;
}

uint32_t lockThere(const flsResyncPeer *peer, flmProtLockArg *request) {
    // A null connection means that the peer is this server, so the request is made by a direct
    // call instead of a message.
    if (peer->connection == nullptr) return flsDoLock(peer->server, request, nullptr, 0);
    flmStat status{};
    // A failed call is kept apart from an answer: flmRcCommErr means that no result came back, any
    // other code is the peer's own.
    if (flslock2_7(&status, request, peer->connection) != flmRcOK) return flmRcCommErr;
    return status.result;
}

uint32_t resyncDbThere(const flsResyncPeer *peer, uint32_t fdId, const flmReplicaDesc *image,
                       uint32_t end) {
    if (peer->connection == nullptr)
        return end ? term_resync_db(peer->server, fdId, image->first, image->second)
                   : init_resync_db(peer->server, fdId, image->first, image->second);
    // In the image, first is the database and second the partition at the receiving side. The last
    // word picks the begin or the end, as flsresyncdb_7s reads it.
    flmResyncDBArg request = {{fdId, image->first, image->second, end}};
    flmStat status{};
    if (flsresyncdb_7(&status, &request, peer->connection) != flmRcOK) return flmRcCommErr;
    return status.result;
}

// A granted lock of a transaction and its references through a partition,
// collected before releases change the lists.
struct Held {
    // Copied and not pointed to, since the last release may remove the entry.
    flsuResrc key;
    int refs;
};

// A lock that matches but is referenced only through other partitions is returned too, with 0
// references; the loops over the result then do nothing for it.
template <class Which>
std::vector<Held> heldThrough(const flsServer *s, uint32_t slot, uint32_t partition, Which which) {
    std::vector<Held> held;
    for (Req *g = s->tids.slot[slot].grantedHead; g != nullptr; g = g->transNext)
        if (which(g))
            held.push_back(
                {g->entry->resource, rf_get_ref_cnt_for_lfd(g, flsPartitionOf(partition))});
    return held;
}

// The references this server transferred go: each one of the lock and of
// its ancestors, as the lock request that took it gave them.
void dropTransferred(flsServer *s, uint32_t slot, uint32_t partition, uint32_t dbId) {
    // Fetched before the first release, as the slot may be empty after the last one.
    const uint32_t tid = s->tids.slot[slot].tid;
    const std::vector<Held> held = heldThrough(s, slot, partition, [dbId](const Req *g) {
        return transferred(g, dbId);
    });
    // The break leaves only the inner loop: a lock that cannot be released further is given up,
    // and the next one is still tried.
    for (const Held &h : held)
        for (int i = 0; i < h.refs; ++i)
            if (do_unlock(s, &h.key, tid, partition) != flmRcOK) break;
}

}  // namespace

extern "C" {

int flsResyncHostIsSelf(const char *host, uint16_t ownPort) {
    // Without a host name the answer is no, so the caller goes on to open a connection.
    if (host == nullptr) return 0;
    unsigned short port = 0;
    char name[fnmHostNameSize] = "";
    fnmParseName(host, &port, name);
    unsigned short defaultPort = 0;
    fnmGetLockServerPort(&defaultPort);
    // A port left out on either side means the default, so a host named without a port matches a
    // server that runs with own port 0.
    if (port == 0) port = defaultPort;
    if (ownPort == 0) ownPort = defaultPort;
    // Another port is another lock server, even on the same machine.
    if (port != ownPort) return 0;
    if (fnmIsLocalHost(name)) return 1;
    in_addr a;
    // A loopback address is this machine too.
    return inet_pton(AF_INET, name, &a) == 1 && (ntohl(a.s_addr) >> 24) == IN_LOOPBACKNET;
}

// Replaces the caller's connection: the old one is closed first. If the handshake fails, the new
// one is left open in the caller's variable, and the caller has to close it.
uint32_t soBackupConn(const char *host, flmConnectionInfo **connection) {
    flmLockClientClose(*connection);
    *connection = flmLockClientOpen(host, 0);
    if (*connection == nullptr) return flmRcCannotConnSrvr;
    // The first word is the client level that the other server's handshake compares with its own.
    flmInitConnArg hello = {{flmClientLevel, 0, 3}};
    flmInitConnStat answer{};
    if (flsinitconn_7(&answer, &hello, *connection) != flmRcOK) return flmRcCommErr;
    return answer.result;
}

// The partition is not used, because the receiving one is part of the image.
uint32_t soInitResyncDb(const flsResyncPeer *peer, uint32_t fdId, uint32_t,
                        const flmReplicaDesc *image) {
    return resyncDbThere(peer, fdId, image, 0);
}

uint32_t soTermResyncDb(const flsResyncPeer *peer, uint32_t fdId, uint32_t,
                        const flmReplicaDesc *image) {
    return resyncDbThere(peer, fdId, image, 1);
}

uint32_t xferTrans(const flsResyncPeer *peer, uint32_t slot, uint32_t partition,
                   uint32_t newPartition) {
    flsServer *s = peer->server;
    // A transaction that does not use the partition has nothing to hand over, which counts as
    // success.
    if (!ll_lfd_list_member(&s->tids, slot, flsPartitionOf(partition))) return flmRcOK;
    const TidTblEntry &e = s->tids.slot[slot];
    // Copies: a local begin may move the table's texts.
    char fdName[flsFdNameSize], hostName[flsTidHostSize];
    fv_strcpyn(fdName, s->tids.fdName[slot], int(sizeof fdName));
    fv_strcpyn(hostName, s->tids.hostName[slot], int(sizeof hostName));
    // Everything needed later is copied into this request. After the begin only the request is
    // read, because e refers into the table that a local begin may change.
    flmProtBeginTransArg begin{};
    begin.head[flsBeginTid] = e.tid;
    begin.head[flsBeginPartition] = newPartition;
    begin.head[flsBeginFdId] = e.federationId;
    begin.text1 = fdName;
    begin.text2 = hostName;
    begin.tail[flsBeginUserId] = e.userId;
    begin.tail[flsBeginProcessId] = e.processId;
    begin.tail[flsBeginMachine] = e.machineType;
    flmProtBeginTransStat status{};
    if (peer->connection == nullptr) flsbegintrans_7s(s, &begin, &status);
    else if (flsbegintrans_7(&status, &begin, peer->connection) != flmRcOK) return flmRcCommErr;
    // Already there: nothing more of it to begin.
    if (status.result == flmRcDupTransId) return flmRcOK;
    if (status.result != flmRcOK) return status.result;
    // A transaction without a granted lock does not stay in the table, so it is given a shared
    // intention lock on the federation right after its begin.
    flmReqEntry fd{};
    fd.resource.level = flmResrcFD;
    fd.resource.ids[0] = begin.head[flsBeginFdId];
    fd.mode = flmIS;
    flmProtLockArg lock{};
    lock.request = newPartition;
    lock.tranId = begin.head[flsBeginTid];
    lock.userId = begin.tail[flsBeginUserId];
    lock.count = 1;
    lock.entries = &fd;
    return lockThere(peer, &lock);
}

uint32_t xferLocks(const flsResyncPeer *peer, uint32_t partition, uint32_t dbId, uint32_t slot,
                   uint32_t newPartition) {
    flsServer *s = peer->server;
    const uint32_t p = flsPartitionOf(partition);
    // Collected first: a local lock request changes the lists walked.
    std::vector<flmReqEntry> entries;
    for (Req *g = s->tids.slot[slot].grantedHead; g != nullptr; g = g->transNext) {
        if (!transferred(g, dbId)) continue;
        const int refs = rf_get_ref_cnt_for_lfd(g, p);
        // One entry per reference: a lock referenced three times through the partition is
        // requested three times, so that the receiver ends with the same count and needs as many
        // releases.
        for (int i = 0; i < refs; ++i) entries.push_back(entryOf(g->entry->resource, g->mode));
    }
    flmProtLockArg lock{};
    lock.request = newPartition;
    lock.tranId = s->tids.slot[slot].tid;
    lock.userId = s->tids.slot[slot].userId;
    // Full batches go first and the last one takes what is left. With nothing to transfer, no
    // request is sent.
    for (size_t at = 0; at < entries.size(); at += flmBatchSize) {
        lock.count = uint32_t(std::min<size_t>(flmBatchSize, entries.size() - at));
        lock.entries = &entries[at];
        const uint32_t rc = lockThere(peer, &lock);
        // Batches already accepted are not taken back on a failure.
        if (rc != flmRcOK) return rc;
    }
    return flmRcOK;
}

uint32_t soXferDbState(const flsResyncPeer *peer, uint32_t fdId, uint32_t partition,
                       const flmReplicaDesc *image) {
    flsServer *s = peer->server;
    const uint32_t dbId = image->first, newPartition = image->second;
    for (uint32_t slot = 0; slot < flsTidSlots; ++slot) {
        if (!inUse(s, slot) || !ll_lfd_list_member(&s->tids, slot, flsPartitionOf(partition)))
            continue;
        bool holds = false;
        // A lock on the database in any mode is enough here, even one that xferLocks does not
        // send, so the transaction itself is still made known to the peer.
        for (Req *g = s->tids.slot[slot].grantedHead; g != nullptr && !holds; g = g->transNext)
            holds = onDatabase(g->entry->resource, fdId, dbId);
        if (!holds) continue;
        // The transaction has to exist at the peer before locks can be requested for it.
        uint32_t rc = xferTrans(peer, slot, partition, newPartition);
        if (rc == flmRcOK) rc = xferLocks(peer, partition, dbId, slot, newPartition);
        // Returns before the drop, so a transaction whose transfer failed keeps its locks here.
        // Those from earlier slots have already been handed over and stay so.
        if (rc != flmRcOK) return rc;
        // Handed over: this server holds them no longer.
        if (inUse(s, slot)) dropTransferred(s, slot, partition, dbId);
    }
    return flmRcOK;
}

uint32_t init_resync_db(flsServer *s, uint32_t fdId, uint32_t dbId, uint32_t partition) {
    fvpFileSynced(fdId, dbId, partition);
    s->resyncFlag = {fdId, dbId, partition};
    // Both lists are emptied first, so that marks from an earlier round cannot decide which
    // transactions are ended this time.
    tl_clear_resync_tid_list(s);
    clear_cleanup_tid_list(s);
    for (uint32_t slot = 0; slot < flsTidSlots; ++slot) {
        if (!inUse(s, slot)) continue;
        const uint32_t tid = s->tids.slot[slot].tid;
        const std::vector<Held> held = heldThrough(s, slot, partition, [&](const Req *g) {
            return onDatabase(g->entry->resource, fdId, dbId);
        });
        // Only a transaction that loses something through the partition
        // is ended at the resynchronisation's end (through that partition).
        int dropped = 0;
        for (const Held &h : held) dropped += h.refs;
        if (dropped == 0) continue;
        // Marked by slot and before the releases, so the mark is in place even if one of them
        // fails.
        s->cleanup[slot] = 1;
        for (const Held &h : held)
            for (int i = 0; i < h.refs; ++i) {
                // Releases one level only, unlike do_unlock, because the list already holds the
                // locks of each level with their own counts. Locks on level 0 are not in it and
                // stay.
                const uint32_t rc = flsUnLockOneLvl(s, &h.key, h.key.level, tid, partition);
                if (rc != flmRcOK) return rc;
            }
    }
    return flmRcOK;
}

uint32_t term_resync_db(flsServer *s, uint32_t, uint32_t, uint32_t partition) {
    for (uint32_t slot = 0; slot < flsTidSlots; ++slot) {
        // The slot may have been emptied since it was marked.
        if (!s->cleanup[slot] || !inUse(s, slot)) continue;
        uint32_t tid = s->tids.slot[slot].tid;
        // A transaction on this list has been resynchronised and lives on; the marked ones that
        // are missing from it are ended.
        if (tl_resync_tid_list_member(s, tid)) continue;
        flmProtEndTransArg end{};
        end.head[0] = 1;
        end.head[flsEndKind] = flsEndPublish;
        end.head[flsEndPartition] = partition;
        end.count = 1;
        end.words = &tid;
        // Ends the transaction through this partition only, so one that also uses others stays
        // alive with its remaining locks.
        const uint32_t rc = flsunlockbytransid_7sr(s, &end);
        // An early return keeps the marks and the resynchronisation flag as they are; they are
        // cleared only when the loop has finished.
        if (rc != flmRcOK) return rc;
    }
    clear_cleanup_tid_list(s);
    fls_reset_resync_flags(s);
    return flmRcOK;
}

void flsresyncdb_7s(flsServer *s, const flmResyncDBArg *q, flmStat *result) {
    // The request may be the first one this server receives, so the tables are made here if need
    // be.
    const uint32_t rc = flsinitlockserver_7sr(s);
    if (rc != flmRcOK) {
        result->result = rc;
        return;
    }
    const uint32_t fdId = q->words[flsResyncFdId], dbId = q->words[flsResyncDbId],
                   partition = q->words[flsResyncPartition];
    result->result = q->words[flsResyncEnd] ? term_resync_db(s, fdId, dbId, partition)
                                            : init_resync_db(s, fdId, dbId, partition);
}

void flsstartresync_7s(flsServer *s, uint16_t ownPort, const flmStartResyncArg *q,
                       flmStat *result) {
    result->result = flsinitlockserver_7sr(s);
    if (result->result != flmRcOK) return;
    const uint32_t fdId = q->word1, partition = q->word2;
    const bool local = flsResyncHostIsSelf(q->text, ownPort) != 0;
    // The null connection stays for a local host and makes the helpers work on this server
    // directly.
    flsResyncPeer peer = {s, nullptr};
    if (!local) {
        result->result = soBackupConn(q->text != nullptr ? q->text : "", &peer.connection);
        if (result->result != flmRcOK) {
            // The connection may have been opened and then refused in the handshake, so it is
            // closed here too.
            flmLockClientClose(peer.connection);
            return;
        }
    }
    uint32_t rc = flmRcOK;
    // The first image that fails ends the loop; the images after it are not started.
    for (uint32_t i = 0; i < q->count && rc == flmRcOK; ++i) {
        const flmReplicaDesc &image = q->pairs[i];
        if (local && flsPartitionOf(image.second) == flsPartitionOf(partition)) {
            // This server's own image: only in step from now on.
            fvpFileSynced(fdId, image.first, image.second);
            continue;
        }
        rc = soInitResyncDb(&peer, fdId, partition, &image);
        if (rc != flmRcOK) break;
        const uint32_t transfer = soXferDbState(&peer, fdId, partition, &image);
        // A failed transfer still ends the resynchronisation there.
        rc = soTermResyncDb(&peer, fdId, partition, &image);
        // The transfer's error takes precedence, since a successful end would otherwise hide that
        // locks are missing there.
        if (transfer != flmRcOK) rc = transfer;
    }
    flmLockClientClose(peer.connection);
    result->result = rc;
}

}  // extern "C"
