/*
 * The state machine of the storage transaction and its journal (diagram in
 * fsm_tran.h): its moves and the debug check of its state. Kept apart from
 * the transaction's steps so that every module that moves the state (the
 * error path that marks a transaction, the journal writer) links it alone.
 */
#include <stdio.h>
#include <stdlib.h>

#include "storage/base/fsm_session.h"
#include "transactions/fsm_logdesc.h"
#include "transactions/fsm_tran.h"

namespace {

#ifndef NDEBUG
const char *journalName(fsmTranJournal j) {
    switch (j) {
    case fsmTranJournalNone: return "NONE";
    case fsmTranJournalBegun: return "BEGUN";
    case fsmTranJournalCommitLocked: return "COMMIT_LOCKED";
    case fsmTranJournalEndedLocked: return "ENDED_LOCKED";
    }
    return "unknown";
}

const char *eventName(fsmTranEvent e) {
    switch (e) {
    case fsmTranJournalBegin: return "journal begin";
    case fsmTranJournalEnd: return "journal end";
    case fsmTranCommitLock: return "commit lock";
    case fsmTranCommitUnlock: return "commit unlock";
    case fsmTranJournalDrop: return "journal drop";
    case fsmTranMark: return "mark for abort";
    case fsmTranUnmark: return "unmark";
    case fsmTranAbortBegin: return "abort begin";
    case fsmTranEnd: return "transaction end";
    }
    return "unknown";
}

[[noreturn]] void stateCheckFailed(const fsmTranState &state, const char *call, const char *what) {
    fprintf(stderr, "storage transaction state check failed in %s: %s (journal %s, outcome %d)\n",
            call != nullptr ? call : "?", what, journalName(state.journal), int(state.outcome));
    fflush(stderr);
    abort();
}
#endif

// The journal region after event; false for a move its diagram does not
// draw.
bool nextJournal(fsmTranJournal from, fsmTranEvent event, fsmTranJournal *to) {
    *to = from;
    switch (event) {
    case fsmTranJournalBegin: *to = fsmTranJournalBegun; return from == fsmTranJournalNone;
    case fsmTranJournalEnd:
        if (from == fsmTranJournalBegun) *to = fsmTranJournalNone;
        if (from == fsmTranJournalCommitLocked) *to = fsmTranJournalEndedLocked;
        return true;
    case fsmTranCommitLock: *to = fsmTranJournalCommitLocked; return from == fsmTranJournalBegun;
    case fsmTranCommitUnlock:
        if (from == fsmTranJournalCommitLocked) *to = fsmTranJournalBegun;
        if (from == fsmTranJournalEndedLocked) *to = fsmTranJournalNone;
        return true;
    case fsmTranJournalDrop:
    case fsmTranEnd: *to = fsmTranJournalNone; return true;
    default: return true;
    }
}

// The outcome region after event; false for a move its diagram does not
// draw.
bool nextOutcome(fsmTranOutcome from, fsmTranEvent event, fsmTranOutcome *to) {
    *to = from;
    switch (event) {
    case fsmTranMark:
        // The abort already runs: a failure inside it marks nothing more.
        if (from != fsmTranAborting) *to = fsmTranMustAbort;
        return true;
    case fsmTranUnmark: *to = fsmTranMayCommit; return from != fsmTranAborting;
    case fsmTranAbortBegin: *to = fsmTranAborting; return true;
    case fsmTranEnd: *to = fsmTranMayCommit; return true;
    default: return true;
    }
}

}  // namespace

extern "C" {

void fsmTranMove(fsmSessionData *ws, fsmTranEvent event, const char *by) {
    if (ws == nullptr) return;
    fsmTranJournal journal;
    fsmTranOutcome outcome;
    const bool drawn = nextJournal(ws->tranState.journal, event, &journal) &&
                       nextOutcome(ws->tranState.outcome, event, &outcome);
    if (!drawn) {
#ifndef NDEBUG
        char what[96];
        snprintf(what, sizeof what, "no move \"%s\" from this state", eventName(event));
        stateCheckFailed(ws->tranState, by, what);
#else
        // A release build keeps the state as it was.
        (void)by;
        return;
#endif
    }
    ws->tranState.journal = journal;
    ws->tranState.outcome = outcome;
}

void fsmTranCheckState(const fsmSessionData *ws, const char *call) {
#ifndef NDEBUG
    if (ws == nullptr) return;
    const fsmTranState &s = ws->tranState;
    const bool journalled = s.journal == fsmTranJournalBegun ||
                            s.journal == fsmTranJournalCommitLocked;
    const bool locked = s.journal == fsmTranJournalCommitLocked ||
                        s.journal == fsmTranJournalEndedLocked;
    const char *broken = nullptr;
    if (s.journal < fsmTranJournalNone || s.journal > fsmTranJournalEndedLocked)
        broken = "no such journal state";
    else if (s.outcome != fsmTranMayCommit && s.outcome != fsmTranMustAbort &&
             s.outcome != fsmTranAborting)
        broken = "no such outcome";
    else if (journalled &&
             (ws->noLog || ws->logDesc == nullptr || (ws->logDesc->flags & fsmLogFlagBegun) == 0))
        broken = "a journal state without the session's descriptor begun";
    else if (locked && ws->noLog) broken = "the commit lock held without a journal";
    else if (s.outcome == fsmTranAborting && ws->curTran == nullptr)
        broken = "an abort without a transaction record";
    if (broken != nullptr) stateCheckFailed(s, call, broken);
#else
    (void)ws;
    (void)call;
#endif
}

int fsmTranJournalled(const fsmSessionData *ws) {
    return ws != nullptr && (ws->tranState.journal == fsmTranJournalBegun ||
                             ws->tranState.journal == fsmTranJournalCommitLocked);
}

}  // extern "C"
