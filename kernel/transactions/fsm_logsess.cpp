/*
 * The journal's per-session state and session-wide modes.
 */
#include "transactions/fsm_logsess.h"

#include <string.h>

#include "platform/fos.h"
#include "platform/fvcv.h"
#include "storage/startup/fsm.h"
#include "transactions/fsm_logdesc.h"
#include "transactions/fsm_logrec.h"

extern "C" {

namespace {
// Each value is passed to fsmErr from a single place, so the number in a reported memory failure
// tells which allocation failed.
enum {
    locSessionMemory = 960001,
    locUnreachableMemory = 960002,
    locImagedMemory = 960003,
    locNamedMemory = 960004,
    locCocMemory = 960005
};
}

// The setters in this module call this, while the queries read ws->logSession directly, so that
// merely asking a question never allocates a record. The record comes back zeroed, which makes its
// lists empty and its modes off.
fsmLogSession *fsmLogSessionGet(void) {
    fsmSessionData *ws = fsmGetWS();
    if (ws == nullptr) return nullptr;
    if (ws->logSession == nullptr) {
        fsmLogSession *s = static_cast<fsmLogSession *>(fosCalloc(1, sizeof(fsmLogSession)));
        if (s == nullptr) {
            fsmErr(locSessionMemory, fsmMsgNoMemory, int(sizeof(fsmLogSession)));
            return nullptr;
        }
        // Zero would not do as the starting value here: fsmLogMach answers with the local type
        // when there is no record, and must give the same answer once one exists.
        s->logMach = fsmLocalMachType;
        ws->logSession = s;
    }
    return ws->logSession;
}

void fsmLogSessionTerm(void) {
    fsmSessionData *ws = fsmGetWS();
    if (ws == nullptr) return;
    // The descriptor hangs off the session block and not off the record, so it is freed before the
    // early return for a session that never made a record.
    if (ws->logDesc != nullptr) {
        fsmFreeLogDescFields(ws->logDesc);
        fosFree(ws->logDesc);
        ws->logDesc = nullptr;
    }
    fsmLogSession *s = ws->logSession;
    if (s == nullptr) return;
    // These two calls are not handed the record, and they run while ws->logSession still points to
    // it; the pointer is cleared only at the end.
    fsmClearLogList();
    fsmLogReleaseHeldJournal(nullptr, nullptr);
    fosFree(s->unreachable);
    fosFree(s->imaged);
    fosFree(s->imageScratch);
    fosFree(s->named);
    fsmLogFreeCocCopy(s->lastCoc);
    fosFree(s);
    ws->logSession = nullptr;
}

int fsmLogPageImaged(uint16_t dbId, uint32_t page) {
    fsmSessionData *ws = fsmGetWS();
    fsmLogSession *s = ws != nullptr ? ws->logSession : nullptr;
    if (s == nullptr) return 0;
    // Newest first: a page is asked about again soon after it is imaged.
    for (int i = s->imagedCount; i-- > 0;)
        if (s->imaged[i].page == page && s->imaged[i].dbId == dbId) return 1;
    return 0;
}

// Nothing here looks for duplicates: fsmLogPageImage asks fsmLogPageImaged first and notes the
// page only after its record is written. Starts must be added in ascending order, because
// fsmLogForgetImagesFrom trims from the end.
int fsmLogNotePageImage(uint16_t dbId, uint32_t page, int32_t start) {
    fsmLogSession *s = fsmLogSessionGet();
    if (s == nullptr) return 0;
    if (s->imagedCount == s->imagedCapacity) {
        // The capacity runs 16, 32, 64 and so on. Pointer and capacity change only after the
        // reallocation succeeds, so a failure leaves the old entries usable.
        const int capacity = s->imagedCapacity ? 2 * s->imagedCapacity : 16;
        void *grown = fosRealloc(s->imaged, size_t(capacity) * sizeof(fsmLogImagedPage));
        if (grown == nullptr) {
            fsmErr(locImagedMemory, fsmMsgNoMemory, int(capacity * sizeof(fsmLogImagedPage)));
            return 0;
        }
        s->imaged = static_cast<fsmLogImagedPage *>(grown);
        s->imagedCapacity = capacity;
    }
    s->imaged[s->imagedCount++] = fsmLogImagedPage{dbId, page, start};
    return 1;
}

// With image starts 100, 300 and 500, an offset of 300 drops the last two and keeps the first.
// Only the counts shrink; the arrays stay allocated for later entries.
void fsmLogForgetImagesFrom(int32_t offset) {
    fsmSessionData *ws = fsmGetWS();
    fsmLogSession *s = ws != nullptr ? ws->logSession : nullptr;
    if (s == nullptr) return;
    // Records are written in order: the entries of a cut are the last ones.
    while (s->imagedCount > 0 && s->imaged[s->imagedCount - 1].start >= offset) s->imagedCount--;
    while (s->namedCount > 0 && s->named[s->namedCount - 1].start >= offset) s->namedCount--;
    // Just one COC is remembered, so once a cut takes it, an earlier one does not come back.
    if (s->lastCoc != nullptr && s->lastCocStart >= offset) {
        fsmLogFreeCocCopy(s->lastCoc);
        s->lastCoc = nullptr;
    }
}

int fsmLogFileNamed(uint16_t dbId) {
    fsmSessionData *ws = fsmGetWS();
    fsmLogSession *s = ws != nullptr ? ws->logSession : nullptr;
    if (s == nullptr) return 0;
    for (int i = 0; i < s->namedCount; i++)
        if (s->named[i].dbId == dbId) return 1;
    return 0;
}

// As with the imaged pages, the caller checks fsmLogFileNamed first and adds starts in ascending
// order.
int fsmLogNoteFileNamed(uint16_t dbId, int32_t start) {
    fsmLogSession *s = fsmLogSessionGet();
    if (s == nullptr) return 0;
    if (s->namedCount == s->namedCapacity) {
        const int capacity = s->namedCapacity ? 2 * s->namedCapacity : 8;
        void *grown = fosRealloc(s->named, size_t(capacity) * sizeof(fsmLogNamedFile));
        if (grown == nullptr) {
            fsmErr(locNamedMemory, fsmMsgNoMemory, int(capacity * sizeof(fsmLogNamedFile)));
            return 0;
        }
        s->named = static_cast<fsmLogNamedFile *>(grown);
        s->namedCapacity = capacity;
    }
    s->named[s->namedCount++] = fsmLogNamedFile{dbId, start};
    return 1;
}

namespace {

// A null result means either null input or no memory. Callers that must tell them apart test the
// input first or, as copyName does, substitute an empty text.
char *copyText(const char *text) {
    if (text == nullptr) return nullptr;
    const size_t n = strlen(text) + 1;
    char *copy = static_cast<char *>(fosMalloc(n));
    if (copy != nullptr) memcpy(copy, text, n);
    return copy;
}

// A copy of an image's or a tie-breaker's name (a tie-breaker has no file);
// null when memory runs out.
fsmLogReplName *copyName(const fsmLogReplName *from, bool tieBreaker) {
    fsmLogReplName *to = static_cast<fsmLogReplName *>(fosCalloc(1, sizeof(fsmLogReplName)));
    if (to == nullptr) return nullptr;
    to->weight = from->weight;
    to->lfdId = from->lfdId;
    to->lockHost = copyText(from->lockHost != nullptr ? from->lockHost : "");
    bool ok = to->lockHost != nullptr;
    // For a tie-breaker both names stay null from the zeroed allocation, and only lockHost decides
    // success.
    if (!tieBreaker) {
        to->sysName = copyText(from->sysName != nullptr ? from->sysName : "");
        to->fName = copyText(from->fName != nullptr ? from->fName : "");
        ok = ok && to->sysName != nullptr && to->fName != nullptr;
    }
    if (ok) return to;
    fosFree(to->sysName);
    fosFree(to->fName);
    fosFree(to->lockHost);
    fosFree(to);
    return nullptr;
}

// On failure the partial list has already been released, so the caller must not free it again.
bool copyList(const fsmLogReplList &from, fsmLogReplList *to) {
    memset(to, 0, sizeof *to);
    if (from.hasTieBkr && from.tieBkr != nullptr) {
        to->tieBkr = copyName(from.tieBkr, true);
        if (to->tieBkr == nullptr) return false;
        to->hasTieBkr = 1;
    }
    if (from.numReplicas > 0) {
        to->replicas = static_cast<fsmLogReplName **>(
            fosCalloc(size_t(from.numReplicas), sizeof(fsmLogReplName *)));
        if (to->replicas == nullptr) {
            fsmFreeReplList(to);
            return false;
        }
    }
    for (int i = 0; i < from.numReplicas; i++) {
        fsmLogReplName *name = copyName(from.replicas[i], false);
        if (name == nullptr) {
            fsmFreeReplList(to);
            return false;
        }
        // The count rises with each stored name. If the third of three copies fails, it stands at
        // 2 when the list is freed, matching the entries that were filled.
        to->replicas[to->numReplicas++] = name;
    }
    return true;
}

}  // namespace

// The new copy is completed before the kept one is touched, so a failure leaves the previous COC
// and its start in place.
int fsmLogNoteLevelZeroCoc(const fsmLogRecOc *record, int32_t start) {
    fsmLogSession *s = fsmLogSessionGet();
    if (s == nullptr || record == nullptr) return 0;
    fsmLogRecOc *copy = static_cast<fsmLogRecOc *>(fosCalloc(1, sizeof(fsmLogRecOc)));
    bool ok = copy != nullptr;
    if (ok) {
        *copy = *record;
        // After the structure assignment, name and replList still point into the caller's record.
        // They are cleared so that a failure below cannot free memory the caller owns.
        copy->name = nullptr;
        memset(&copy->replList, 0, sizeof copy->replList);
        // A record without a name is valid: its copy keeps a null name, and only a failed copy of
        // a real name counts as an error.
        ok = record->name == nullptr || (copy->name = copyText(record->name)) != nullptr;
        if (ok && !copyList(record->replList, &copy->replList)) ok = false;
    }
    if (!ok) {
        // copyList has cleaned up its own part by now, leaving only the name and the structure.
        if (copy != nullptr) fosFree(copy->name);
        fosFree(copy);
        fsmErr(locCocMemory, fsmMsgNoMemory, int(sizeof(fsmLogRecOc)));
        return 0;
    }
    fsmLogFreeCocCopy(s->lastCoc);
    s->lastCoc = copy;
    s->lastCocStart = start;
    return 1;
}

// Detaching the copy matters to fsmLogPageZeroInPlace, which writes new COCs while still reading
// this one: fsmLogNoteLevelZeroCoc would otherwise free it on replacing lastCoc. The stale
// lastCocStart is harmless, being read only when lastCoc is set.
fsmLogRecOc *fsmLogTakeLevelZeroCoc(void) {
    fsmSessionData *ws = fsmGetWS();
    fsmLogSession *s = ws != nullptr ? ws->logSession : nullptr;
    if (s == nullptr) return nullptr;
    fsmLogRecOc *copy = s->lastCoc;
    s->lastCoc = nullptr;
    return copy;
}

void fsmLogFreeCocCopy(fsmLogRecOc *copy) {
    if (copy == nullptr) return;
    fosFree(copy->name);
    fsmFreeReplList(&copy->replList);
    fosFree(copy);
}

// The switch sits in the session block, so no journal record is needed; without a session block
// the call has no effect.
void fsmNoLog(void) {
    fsmSessionData *ws = fsmGetWS();
    if (ws != nullptr) ws->noLog = 1;
}

int fsmLogNoLog(void) {
    fsmSessionData *ws = fsmGetWS();
    return ws != nullptr && ws->noLog;
}

// This is a flag and not a counter: a single fsmClearRecoveryMode ends the mode however often it
// was set.
void fsmSetRecoveryMode(void) {
    if (fsmLogSession *s = fsmLogSessionGet()) s->recoveryMode = 1;
}

void fsmClearRecoveryMode(void) {
    if (fsmLogSession *s = fsmLogSessionGet()) s->recoveryMode = 0;
}

int fsmLogRecoveryMode(void) {
    fsmSessionData *ws = fsmGetWS();
    return ws != nullptr && ws->logSession != nullptr && ws->logSession->recoveryMode;
}

int fsmLogReopeningPartitions(void) {
    fsmSessionData *ws = fsmGetWS();
    return ws != nullptr && ws->logSession != nullptr && ws->logSession->reopenInRecovery > 0;
}

// A counter lets brackets nest: after two begins and one end the depth is 1, and fsmLogReplaying
// still answers yes.
void fsmLogBeginReplay(void) {
    if (fsmLogSession *s = fsmLogSessionGet()) s->replayDepth++;
}

void fsmLogEndReplay(void) {
    fsmLogSession *s = fsmLogSessionGet();
    // The test keeps an unmatched end from taking the depth below zero, which would swallow the
    // next begin.
    if (s != nullptr && s->replayDepth > 0) s->replayDepth--;
}

int fsmLogReplaying(void) {
    fsmSessionData *ws = fsmGetWS();
    return ws != nullptr && ws->logSession != nullptr && ws->logSession->replayDepth > 0;
}

int fsmLogMach(void) {
    fsmSessionData *ws = fsmGetWS();
    return ws != nullptr && ws->logSession != nullptr ? ws->logSession->logMach
                                                      : int(fsmLocalMachType);
}

void fsmLogSetMach(int machineType) {
    if (fsmLogSession *s = fsmLogSessionGet()) s->logMach = machineType;
}

// The result is never null, so callers can print it directly.
const char *fsmTransMach(int machineType) {
    const char *name = fvcvGetArchStr(machineType);
    return name != nullptr ? name : "Unknown machine type";
}

// The check for an existing entry keeps each id in the list once, which fsmUpLogForLFD relies on.
// When memory runs out the error is signalled and the partition goes on counting as reachable.
void fsmDownLogForLFD(uint32_t lfdId) {
    fsmLogSession *s = fsmLogSessionGet();
    if (s == nullptr || fsmLogIsUnreachable(lfdId)) return;
    if (s->unreachableCount == s->unreachableCapacity) {
        int capacity = s->unreachableCapacity ? 2 * s->unreachableCapacity : 8;
        void *grown = fosRealloc(s->unreachable, size_t(capacity) * sizeof(uint32_t));
        if (grown == nullptr) {
            fsmErr(locUnreachableMemory, fsmMsgNoMemory, int(capacity * sizeof(uint32_t)));
            return;
        }
        s->unreachable = static_cast<uint32_t *>(grown);
        s->unreachableCapacity = capacity;
    }
    s->unreachable[s->unreachableCount++] = lfdId;
}

void fsmUpLogForLFD(uint32_t lfdId) {
    fsmSessionData *ws = fsmGetWS();
    fsmLogSession *s = ws != nullptr ? ws->logSession : nullptr;
    if (s == nullptr) return;
    for (int i = 0; i < s->unreachableCount; ++i) {
        if (s->unreachable[i] != lfdId) continue;
        // The last entry fills the gap, as order does not matter here: removing 5 from 5, 7, 9
        // leaves 9, 7. Stopping at the first match is enough because ids are not repeated.
        s->unreachable[i] = s->unreachable[--s->unreachableCount];
        return;
    }
}

int fsmLogIsUnreachable(uint32_t lfdId) {
    fsmSessionData *ws = fsmGetWS();
    fsmLogSession *s = ws != nullptr ? ws->logSession : nullptr;
    if (s == nullptr) return 0;
    for (int i = 0; i < s->unreachableCount; ++i)
        if (s->unreachable[i] == lfdId) return 1;
    return 0;
}

}  // extern "C"
