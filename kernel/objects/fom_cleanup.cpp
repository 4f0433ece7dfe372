/*
 * End-of-process clean-up of the object manager: the update transactions
 * left open in the process's sessions are rolled back, grouped by FD file
 * and locking switch into one temporary session each, and the read-only
 * transactions are ended at their lock servers, so that a process that
 * exits leaves its databases as they were before its open transactions
 * and no journal behind.
 *
 * Runs once, in the terminating thread, under the session manager's ring
 * walk; the temporary sessions are created and destroyed inside it and
 * carry the clean-up mark, so that their server calls are let through.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "objects/fom.h"
#include "objects/fom_boot.h"
#include "objects/fom_session.h"
#include "objects/fom_tran.h"
#include "platform/fcm.h"
#include "platform/fos.h"
#include "transactions/flm.h"
#include "transactions/fsm_logdesc.h"
#include "transactions/fsm_tran.h"

namespace {

/* One session's update transaction to roll back. */
struct UpdateRecord {
    fomFileId fdFile;
    char bootHost[fomHostSize]; /* where the session's boot file lies */
    char bootPath[fomBootPathSize];
    uint32_t locking;
    fomRecoverEntry entry;
    UpdateRecord *next;
};

struct ReadOnlyRecord {
    uint32_t tranId;
    char *lockHost;
    uint16_t partition;
    ReadOnlyRecord *next;
};

struct CleanupState {
    UpdateRecord *updates = nullptr;
    ReadOnlyRecord *readOnly = nullptr;
};

/* The start parameters of a temporary session's object manager. */
constexpr uint32_t kTempInitialBuffers = 200;
constexpr uint32_t kTempMaximumBuffers = 500;

char *copyOf(const char *text) {
    const size_t n = strlen(text) + 1;
    char *copy = static_cast<char *>(malloc(n));
    if (copy != nullptr) memcpy(copy, text, n);
    return copy;
}

uint8_t do_one_session(fcmSession *session, void *argument) {
    auto *state = static_cast<CleanupState *>(argument);
    fcmSession *previous = fcmSessionCurrentGetFunction();
    fcmSessionCurrentSetShared(session);
    uint8_t result = 1;
    fomSessionData *ws = fomGetWS();
    if (ws != nullptr && fomIsOmInitCalled() && ws->storageStarted) {
        if (ws->tranId != 0 && ws->tranId != -1 && !ws->prepared) {
            if (fsmIsUpdateTran()) {
                auto *r = static_cast<UpdateRecord *>(calloc(1, sizeof(UpdateRecord)));
                char *host = copyOf(ws->journalHost), *path = copyOf(ws->journalPath);
                if (r == nullptr || host == nullptr || path == nullptr) {
                    free(r);
                    free(host);
                    free(path);
                    result = 0;
                } else {
                    r->fdFile = ws->fdFile;
                    memcpy(r->bootHost, ws->bootHost, sizeof r->bootHost);
                    memcpy(r->bootPath, ws->bootPath, sizeof r->bootPath);
                    r->locking = ws->locking;
                    r->entry.tid = uint32_t(ws->tranId);
                    r->entry.state = 2;
                    r->entry.journalHost = host;
                    r->entry.journalPath = path;
                    r->entry.partition = fomSystemDBOf(ws->bootPartition);
                    r->next = state->updates;
                    state->updates = r;
                }
            } else if (ws->locking) {
                auto *n = static_cast<ReadOnlyRecord *>(calloc(1, sizeof(ReadOnlyRecord)));
                char *host = copyOf(ws->lockHost);
                if (n == nullptr || host == nullptr) {
                    free(n);
                    free(host);
                    result = 0;
                } else {
                    n->tranId = uint32_t(ws->tranId);
                    n->lockHost = host;
                    // The lock server knows the transaction under its boot
                    // controller's partition, the boot partition's system
                    // database (1 for an FD without partitions, whose boot
                    // partition is 0xFFFF): ended under another number it
                    // would keep its locks.
                    n->partition = fomSystemDBOf(ws->bootPartition);
                    n->next = state->readOnly;
                    state->readOnly = n;
                }
            }
            if (result && ws->tranIdFeedback != nullptr) *ws->tranIdFeedback = 0;
        }
        if (result) {
            const uint8_t mark = session->cleanupExempt;
            session->cleanupExempt = 1;
            fsmDeleteCachedLogFiles();
            session->cleanupExempt = mark;
        }
    }
    fcmSessionCurrentSetShared(previous);
    return result;
}

/* A temporary session with the clean-up mark, made current. */
fcmSession *clean_session_prologue(fcmSession **previous) {
    *previous = fcmSessionCurrentGetFunction();
    fomSessionInitParamData parameters = {kTempInitialBuffers, kTempMaximumBuffers};
    fcmSession *temp = fcmSessionCreate(fcmComponentFom, &parameters, fcmComponentParamEnd);
    if (temp == nullptr) return nullptr;
    temp->cleanupExempt = 1;
    fcmSessionCurrentSet(temp);
    return temp;
}

void clean_session_epilogue(fcmSession *temp, fcmSession *previous) {
    fcmSessionCurrentSetShared(previous);
    fcmSessionDestroy(temp);
}

/* Boots a temporary session from the run's boot file (the FD file is a
 * database file, not a boot file) and rolls the run back. */
void do_cleanup(const char *bootHost, const char *bootPath, uint32_t locking,
                fomRecoverEntry *list) {
    fcmSession *previous = nullptr;
    fcmSession *temp = clean_session_prologue(&previous);
    if (temp == nullptr) return;
    if (!locking) fomNoLock();
    char lockHost[fomHostSize] = "";
    fomFileId file;
    if (fomBootFD(bootHost[0] != '\0' ? bootHost : nullptr, bootPath, lockHost, &file) ==
        fomSuccess) {
        fomSessionData *ws = fomGetWS();
        snprintf(ws->lockHost, sizeof ws->lockHost, "%s", lockHost);
        ws->fdFile = file;
        fomRecoverManyLogs(list, nullptr);
    }
    clean_session_epilogue(temp, previous);
}

void do_read_only(ReadOnlyRecord *nodes) {
    fcmSession *previous = nullptr;
    fcmSession *temp = clean_session_prologue(&previous);
    if (temp == nullptr) return;
    for (ReadOnlyRecord *n = nodes; n != nullptr; n = n->next) {
        flmSrvrHndl *conn = flmGetConn(n->lockHost, n->partition);
        if (conn == nullptr) continue;
        alignas(flmEndTransArg) unsigned char bytes[sizeof(flmEndTransArg) + sizeof(uint32_t)] = {};
        auto *arg = reinterpret_cast<flmEndTransArg *>(bytes);
        arg->kind = 0;
        arg->partition = n->partition;
        arg->count = 1;
        arg->ids[0] = n->tranId;
        flmEndTransLFD(arg, conn);
    }
    clean_session_epilogue(temp, previous);
}

void free_state_lists(CleanupState &state) {
    while (UpdateRecord *r = state.updates) {
        state.updates = r->next;
        fsmLogFreeRecoverLists(&r->entry.lists);
        free(r->entry.journalHost);
        free(r->entry.journalPath);
        free(r);
    }
    while (ReadOnlyRecord *n = state.readOnly) {
        state.readOnly = n->next;
        free(n->lockHost);
        free(n);
    }
}

}  // namespace

extern "C" {

void process_cleanup(void) {
    CleanupState state;
    if (!fcmSessionMap(do_one_session, &state)) {
        free_state_lists(state);
        return;
    }
    // Runs of records with the same FD file and locking switch are rolled
    // back together, in one temporary session.
    for (UpdateRecord *r = state.updates; r != nullptr;) {
        UpdateRecord *last = r;
        while (last->next != nullptr && last->next->locking == r->locking &&
               strcmp(last->next->fdFile.host, r->fdFile.host) == 0 &&
               strcmp(last->next->fdFile.path, r->fdFile.path) == 0) {
            last->entry.next = &last->next->entry;
            last = last->next;
        }
        last->entry.next = nullptr;
        do_cleanup(r->bootHost, r->bootPath, r->locking, &r->entry);
        r = last->next;
    }
    if (state.readOnly != nullptr) do_read_only(state.readOnly);
    free_state_lists(state);
}

}  // extern "C"
