/*
 * Journal writing: one record to every copy, the automatic BEOT and COC of
 * a micro transaction, the micro-transaction stack, beginning,
 * reconnecting, resetting and ending the journal, prepare and commit, and
 * the record writers the other subsystems call.
 */
#include "transactions/fsm_log.h"

#include <string.h>
#include <unistd.h>

#include "fileaccess/fnm_file.h"
#include "fileaccess/fnm_rpc.h"
#include "objects/fom.h"
#include "platform/fos.h"
#include "storage/io/fsm_ctrl.h"
#include "storage/base/fsm_err.h"
#include "storage/io/fsm_image.h"
#include "storage/io/fsm_io.h"
#include "storage/base/fsm_msg.h"
#include "storage/base/fsm_session.h"
#include "transactions/fsm_lock.h"
#include "transactions/fsm_tran.h"

namespace {

enum {
    locNoHeader = 964001,
    locAbortedWrite = 964002,
    locDepth = 964003,
    locEndLevels = 964004,
    locEndLevel0 = 964005,
    locEndAborted = 964006,
    locAbortLevels = 964007,
    locAbortLevel0 = 964008,
    locCommitInXact = 964009,
    locCommitAborted = 964010,
    locBegun = 964011,
    locReconnectBegun = 964012,
    locPhysicalLeft = 964013,
    locReplMemory = 964014,
    locLockHost = 964015,
    locImageMemory = 964016,
    locCommitRecordFound = 964017,
    locCommitOutcomeUnknown = 964018
};

// Buffers of the object manager's partition query.
enum { lockHostSize = 257, journalSize = 257 + 1024 };

// Internal calls get the session block from their entry point (null when
// there is no storage session).
bool noLog(const fsmSessionData *ws) { return ws != nullptr && ws->noLog; }

fsmLogDesc *sessionDesc(const fsmSessionData *ws) { return ws != nullptr ? ws->logDesc : nullptr; }

bool flag(const fsmLogDesc *d, uint8_t f) { return (d->flags & f) != 0; }

fsmLogXact &current(fsmLogSession *s) { return s->xacts[s->xactDepth]; }

void clearStack(fsmLogSession *s) {
    memset(s->xacts, 0, sizeof s->xacts);
    s->xactDepth = 0;
}

// ---- One record ---------------------------------------------------------------------------

// The current id after a BEOT: the counter, except that a counter of 255
// gives 0, so ids run 1 to 254, 0, 0, 1, ... and 255 never occurs.
uint8_t nextBeotId(fsmLogDesc *d) {
    d->beotCounter = uint8_t(d->beotCounter + 1);
    return d->beotCounter == 255 ? 0 : d->beotCounter;
}

int writeEntry(fsmSessionData *ws, fsmLogDesc *d, int kind, const fsmLogRecord *record, bool sync);

// Before the first record of a level: its BEOT, and in a micro
// transaction that changes a database file, a COC naming that file. The
// system database's (file 1) is named as every other: recovery puts each
// record of the level, a whole before-image of a page included, into the
// file the last COC names, and records of file 1 standing after another
// file's COC were put into that file.
int openLevel(fsmSessionData *ws, fsmLogDesc *d, fsmLogSession *s) {
    if (writeEntry(ws, d, FSM_LOG_BEOT, nullptr, false) != fsmOK) return fsmFailure;
    d->flags |= fsmLogFlagBeotWritten;
    fsmLogXact &level = current(s);
    level.flags |= fsmLogXactWritten;
    if (s->xactDepth > 0 && level.file != nullptr) return fsmLogCOCForFile(level.file);
    return fsmOK;
}

int writeEntry(fsmSessionData *ws, fsmLogDesc *d, int kind, const fsmLogRecord *record, bool sync) {
    if (fsmInternalErrorLatched()) return fsmFailure;
    if (noLog(ws)) return fsmOK;
    fsmLogSession *s = ws != nullptr && ws->logSession != nullptr ? ws->logSession
                                                                  : fsmLogSessionGet();
    if (!FSM_CHECK(d) || s == nullptr) return fsmFailure;
    if (d->infoLength == 0 && kind != FSM_LOG_INFO)
        return fsmErr(locNoHeader, fsmMsgJournalNoHeader);
    if (current(s).flags & fsmLogXactAborted)
        return fsmErr(locAbortedWrite, fsmMsgXactAbortedWrite);
    if (!flag(d, fsmLogFlagBeotWritten) && kind != FSM_LOG_INFO && kind != FSM_LOG_BEOT &&
        openLevel(ws, d, s) != fsmOK)
        return fsmFailure;
    if (kind == FSM_LOG_BEOT) d->currentId = nextBeotId(d);

    fsmLog header = {d->tid, d->position, 0, d->currentId, uint8_t(kind)};
    fsmLogRecord none;
    memset(&none, 0, sizeof none);
    log_buf buf;
    log_buf_init(&buf, ws->logArray);
    // C1: the record carries its check under the use's generation. C3: none
    // in a journal of version 20, which recovery still ends with its ECOM.
    if (fsmLogEncodeRecord(&buf, &header, record != nullptr ? record : &none, d->version,
                           d->generation) != fsmOK)
        return fsmFailure;
    const int32_t offset = d->position + d->lastLength;
    if (do_log_write(d, offset, buf.array->data, buf.pos) != fsmOK) return fsmFailure;
    if (sync && queue_log_requests(d) != fsmOK) return fsmFailure;
    d->position = offset;
    d->lastLength = int32_t(buf.pos);
    ws->stats.logWrites++;
    ws->stats.logBytesWritten += buf.pos;
    if (kind >= fsmLogFirstLogicalKind) {
        d->lastLogicalStart = d->position;
        d->lastLogicalLength = d->lastLength;
        d->lastLogicalId = d->currentId;
    }
    return fsmOK;
}

// Writes one record of kind to every copy of the session's journal (not a
// file write: writeEntry encodes it and lays it down); 4000 or 0.
int writeSessionRecord(fsmSessionData *ws, int kind, const fsmLogRecord &record, int sync) {
    return writeEntry(ws, sessionDesc(ws), kind, &record, sync != 0);
}

// The entry points of the other subsystems: refused while the internal
// error latch is closed, free without a journal.
template <typename Plain> int all(Plain plain) {
    if (fsmInternalErrorLatched()) return fsmFailure;
    if (noLog(fsmGetWS())) return fsmOK;
    return plain();
}

// ---- Replica lists ----------------------------------------------------------------------

char *copyOf(const char *text) {
    const size_t n = strlen(text) + 1;
    char *copy = static_cast<char *>(fosMalloc(n));
    if (copy == nullptr) {
        fsmErr(locReplMemory, fsmMsgNoMemory, int(n));
        return nullptr;
    }
    memcpy(copy, text, n);
    return copy;
}

// The partition and lock host of an image: its controller's, or the
// recorded partition's from the catalog.
bool partitionOf(const fsmFileReplDesc *image, uint32_t *lfdId, char **lockHost) {
    if (const fsmControlDesc *c = image->controller) {
        *lfdId = c->lfdId;
        *lockHost = copyOf(c->lockServer.lockHost != nullptr ? c->lockServer.lockHost : "");
        return *lockHost != nullptr;
    }
    *lfdId = image->lfdId;
    char host[lockHostSize] = {0};
    char journal[journalSize] = {0};
    if (fomGetControllerInfo(image->lfdId, host, journal) != fomSuccess) return false;
    host[lockHostSize - 1] = '\0';
    *lockHost = copyOf(host);
    return *lockHost != nullptr;
}

void freeName(fsmLogReplName *name) {
    if (name == nullptr) return;
    fosFree(name->sysName);
    fosFree(name->fName);
    fosFree(name->lockHost);
    fosFree(name);
}

fsmLogReplName *imageName(const fsmFileReplDesc *image, bool tieBreaker) {
    fsmLogReplName *name = static_cast<fsmLogReplName *>(fosCalloc(1, sizeof(fsmLogReplName)));
    if (name == nullptr) {
        fsmErr(locReplMemory, fsmMsgNoMemory, int(sizeof(fsmLogReplName)));
        return nullptr;
    }
    bool ok = partitionOf(image, &name->lfdId, &name->lockHost);
    if (ok && !tieBreaker) {
        name->weight = uint32_t(image->weight);
        name->sysName = copyOf(image->sysName);
        name->fName = copyOf(image->fName);
        ok = name->sysName != nullptr && name->fName != nullptr;
    }
    if (!ok) {
        freeName(name);
        return nullptr;
    }
    return name;
}

}  // namespace

extern "C" {

// ---- Replica lists ----------------------------------------------------------------------

int fsmConvertFileDescToLogReplList(fsmFileDesc *fileDesc, fsmLogReplList *replList) {
    if (!FSM_CHECK(fileDesc) || !FSM_CHECK(replList)) return 0;
    memset(replList, 0, sizeof *replList);
    // Nothing will be written without a journal.
    if (noLog(fsmGetWS())) return 1;
    if (!FSM_CHECK(fileDesc->numReplicas > 0) || !FSM_CHECK(fileDesc->replicas)) return 0;
    if (fileDesc->tieBreaker != nullptr) {
        replList->tieBkr = imageName(fileDesc->tieBreaker, true);
        if (replList->tieBkr == nullptr) return 0;
        replList->hasTieBkr = 1;
    }
    const size_t bytes = size_t(fileDesc->numReplicas) * sizeof(fsmLogReplName *);
    replList->replicas = static_cast<fsmLogReplName **>(fosCalloc(1, bytes));
    if (replList->replicas == nullptr) {
        fsmErr(locReplMemory, fsmMsgNoMemory, int(bytes));
        fsmFreeReplList(replList);
        return 0;
    }
    int i = 0;
    for (const fsmFileReplDesc *image = fileDesc->replicas; image != nullptr; image = image->next) {
        if (!FSM_CHECK(i < fileDesc->numReplicas)) break;
        fsmLogReplName *name = imageName(image, false);
        if (name == nullptr) break;
        replList->replicas[i++] = name;
        replList->numReplicas = i;
    }
    if (i != fileDesc->numReplicas) {
        fsmFreeReplList(replList);
        return 0;
    }
    return 1;
}

// ---- Journal lifetime --------------------------------------------------------------------

int fsmLogBegin(fsmLogDesc *desc, fsmControlDesc *controller) {
    fsmSessionData *ws = fsmGetWS();
    FSM_TRAN_CHECK(ws, "fsmLogBegin");
    if (!FSM_CHECK(desc)) return fsmFailure;
    if (noLog(ws)) {
        desc->flags |= fsmLogFlagBegun;
        return fsmOK;
    }
    if (flag(desc, fsmLogFlagBegun)) return fsmErr(locBegun, fsmMsgJournalBegun);
    fsmLogSession *s = fsmLogSessionGet();
    if (s == nullptr || !FSM_CHECK(controller) || !FSM_CHECK(controller->journalHost) ||
        !FSM_CHECK(controller->journalPath))
        return fsmFailure;
    int fd = begin_log_file(controller->lfdId, controller->journalHost, controller->journalPath);
    if (fd < 0) return fsmFailure;
    fsmLogInitDescFields(desc);
    desc->tid = uint32_t(controller->lockServer.tranId);
    s->primaryLfd = controller->lfdId;
    if (add_file_entry(desc, controller->lfdId, controller->journalHost, controller->journalPath,
                       fd, fsmLogSrcOriginal) != fsmOK)
        return fsmFailure;
    clearStack(s);
    if (desc == ws->logDesc) fsmLogForgetImagesFrom(0);
    if (write_log_start(desc, controller->lfdId) != fsmOK) return fsmFailure;

    char host[fsmLogTransHostMax + 1] = {0};
    if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    host[fsmLogTransHostMax] = '\0';
    fsmLogRecord info;
    memset(&info, 0, sizeof info);
    info.info = fsmLogRecInfo{0,
                              desc->tid,
                              uint32_t(getpid()),
                              uint32_t(getuid()),
                              uint32_t(ws->fdId),
                              controller->lfdId,
                              host};
    if (writeEntry(ws, desc, FSM_LOG_INFO, &info, false) != fsmOK) return fsmFailure;
    desc->infoStart = desc->position;
    desc->infoLength = desc->lastLength;
    desc->flags |= fsmLogFlagBegun | fsmLogFlagOpen;
    if (desc == ws->logDesc) fsmTranMove(ws, fsmTranJournalBegin, "fsmLogBegin");
    return fsmOK;
}

int fsmLogReconnect(fsmLogDesc *desc, uint32_t lfdId, const char *host, const char *path,
                    uint32_t tid) {
    fsmSessionData *ws = fsmGetWS();
    FSM_TRAN_CHECK(ws, "fsmLogReconnect");
    if (!FSM_CHECK(desc)) return fsmFailure;
    if (noLog(ws)) {
        desc->flags |= fsmLogFlagBegun;
        return fsmOK;
    }
    if (flag(desc, fsmLogFlagBegun)) return fsmErr(locReconnectBegun, fsmMsgJournalBegun);
    fsmLogSession *s = fsmLogSessionGet();
    if (s == nullptr || !FSM_CHECK(host) || !FSM_CHECK(path)) return fsmFailure;
    s->primaryLfd = lfdId;
    int fd = reopen_log_file(lfdId, host, path);
    if (fd < 0) return fsmFailure;
    if (add_file_entry(desc, lfdId, host, path, fd, fsmLogSrcUnknown) != fsmOK) return fsmFailure;
    desc->tid = tid;
    desc->flags |= fsmLogFlagBegun | fsmLogFlagOpen;
    // A private descriptor (fsmLogOpenPrivate) reads a journal beside the
    // session's own and leaves its state alone.
    if (desc == ws->logDesc) {
        fsmTranMove(ws, fsmTranJournalBegin, "fsmLogReconnect");
        fsmLogForgetImagesFrom(0);
    }

    fsmLogRewindDesc(desc);
    fsmLogRecLabel label;
    memset(&label, 0, sizeof label);
    int rc = read_label(desc, &label);
    fsmLogRewindDesc(desc);
    if (rc == fsmLogEndOfJournal) {
        // An empty copy: nothing was written to it yet.
        desc->currentTimestamp = 0;
        desc->version = 0;
        desc->generation = 0;
        desc->files->state = fsmLogSrcUnknown;
        return fsmOK;
    }
    if (rc != fsmOK) return fsmFailure;
    desc->currentTimestamp = label.timestamp;
    desc->files->state = label.src;
    return fsmOK;
}

int fsmLogEnd(int committed) {
    fsmSessionData *ws = fsmGetWS();
    FSM_TRAN_CHECK(ws, "fsmLogEnd");
    fsmLogSession *s = fsmLogSessionGet();
    if (ws == nullptr || s == nullptr) return fsmFailure;
    fsmLogDesc *d = ws->logDesc;
    if (!noLog(ws) && d != nullptr && flag(d, fsmLogFlagOpen)) {
        // Physical undo may only be cut off by the end of its micro
        // transaction; the journal must not end with it.
        if (d->position > d->infoStart && d->position > d->lastLogicalStart)
            return fsmErr(locPhysicalLeft, fsmMsgJournalPhysicalLeft);
        if (!committed) {
            // The closing ECOM follows the last record that counts.
            fsmLogPositionAtLogicalEnd(d);
            // It closes the journal and opens no level: no BEOT before it.
            d->flags |= fsmLogFlagBeotWritten;
            if (writeEntry(ws, d, FSM_LOG_ECOM, nullptr, false) != fsmOK) return fsmFailure;
        }
        if (do_log_mark_deleted(d) != fsmOK) return fsmFailure;
        if (fsmLogInitDesc(&ws->logDesc) != fsmOK) return fsmFailure;
    }
    fsmTranMove(ws, fsmTranJournalEnd, "fsmLogEnd");
    s->xacts[0].flags = 0;
    fsmLogForgetImagesFrom(0);
    return fsmOK;
}

int fsmLogReset(int downgraded) {
    fsmSessionData *ws = fsmGetWS();
    FSM_TRAN_CHECK(ws, "fsmLogReset");
    fsmLogDesc *d = sessionDesc(ws);
    fsmLogSession *s = fsmLogSessionGet();
    if (noLog(ws) || d == nullptr || s == nullptr || !flag(d, fsmLogFlagBegun)) return fsmOK;
    fsmLogResetDesc(d);
    const bool keptFirst = d->firstConnectLength != 0;
    if (keptFirst) {
        if (do_log_truncate(d, d->firstConnectStart + d->firstConnectLength, fsmLogHookReset) !=
            fsmOK)
            return fsmFailure;
        // The kept BEOT still opens level 0.
        d->flags |= fsmLogFlagBeotWritten;
        d->position = d->lastLogicalStart = d->firstConnectStart;
        d->lastLength = d->lastLogicalLength = d->firstConnectLength;
    } else {
        if (do_log_truncate(d, d->infoStart + d->infoLength, fsmLogHookReset) != fsmOK)
            return fsmFailure;
        d->position = d->infoStart;
        d->lastLength = d->infoLength;
    }
    if (fsmRelogLFDs(downgraded, keptFirst ? 1 : 0) != fsmOK) return fsmFailure;
    s->xacts[0].flags = 0;
    return fsmOK;
}

// ---- Micro transactions -----------------------------------------------------------------------

int fsmLogStartXact(fsmFileDesc *fileDesc, int *level) {
    fsmSessionData *ws = fsmGetWS();
    FSM_TRAN_CHECK(ws, "fsmLogStartXact");
    if (level != nullptr) *level = 0;
    if (noLog(ws)) return fsmOK;
    fsmLogSession *s = fsmLogSessionGet();
    fsmLogDesc *d = sessionDesc(ws);
    if (s == nullptr || !FSM_CHECK(d)) return fsmFailure;
    const int depth = s->xactDepth + 1;
    if (depth > fsmLogMaxXactDepth) return fsmErr(locDepth, fsmMsgXactDepth, depth);
    // A micro transaction on a replicated file may write its page 0 in
    // place (a growth, a page given back), image after image, with no
    // record for it when nothing else changes: a process killed between
    // two of those writes would leave images whose page 0 differ and a
    // journal that names nothing of the file, so its recovery would not
    // open the file to write page 0 to every image (T9). The file is named
    // at level 0 first, which no micro transaction's end cuts, once a
    // transaction, before any of its images is written (the commit's own
    // naming then adds nothing). The record needs no write or sync beyond
    // its own: each record is handed to every copy of the journal as it is
    // written (a write to the file, or a message on the data server's
    // connection), nothing stays in this process, so a process killed
    // after it leaves it in the journal; the journal's sync before the
    // commit record makes it durable with the rest. Recovery and its undo
    // write in the dead transaction's journal and are left alone.
    if (s->xactDepth == 0 && fileDesc != nullptr && fsmTranJournalled(ws) && !s->recoveryMode &&
        s->replayDepth == 0 && fsmFileIsReplicated(fileDesc) &&
        fsmLogPageZeroInPlace(fileDesc) != fsmOK)
        return fsmFailure;
    fsmLogXact &x = s->xacts[depth];
    x.flags = 0;
    x.file = fileDesc;
    x.savedPosition = d->position;
    x.savedLastLength = d->lastLength;
    x.savedLogicalStart = d->lastLogicalStart;
    x.savedLogicalLength = d->lastLogicalLength;
    x.savedLogicalId = d->lastLogicalId;
    x.savedId = d->currentId;
    x.savedBeotWritten = flag(d, fsmLogFlagBeotWritten);
    x.desc = d;
    s->xactDepth = depth;
    // The micro transaction's first record opens it with a BEOT of its own.
    d->flags &= uint8_t(~fsmLogFlagBeotWritten);
    if (level != nullptr) *level = depth;
    return fsmOK;
}

}  // extern "C"

namespace {

// Puts the descriptor back as it was when the level began, and closes it.
void restoreLevel(fsmLogSession *s, fsmLogXact &x) {
    fsmLogDesc *d = x.desc;
    d->position = x.savedPosition;
    d->lastLength = x.savedLastLength;
    d->lastLogicalStart = x.savedLogicalStart;
    d->lastLogicalLength = x.savedLogicalLength;
    d->lastLogicalId = x.savedLogicalId;
    d->currentId = x.savedId;
    if (x.savedBeotWritten) d->flags |= fsmLogFlagBeotWritten;
    else d->flags &= uint8_t(~fsmLogFlagBeotWritten);
    x = fsmLogXact{};
    s->xactDepth--;
}

}  // namespace

extern "C" {

int fsmLogEndXact(int level) {
    fsmSessionData *ws = fsmGetWS();
    FSM_TRAN_CHECK(ws, "fsmLogEndXact");
    if (noLog(ws)) return fsmOK;
    fsmLogSession *s = fsmLogSessionGet();
    if (s == nullptr) return fsmFailure;
    if (level != s->xactDepth) return fsmErr(locEndLevels, fsmMsgXactLevel, level, s->xactDepth);
    if (level == 0) return fsmErr(locEndLevel0, fsmMsgEndXactLevel0);
    fsmLogXact &x = s->xacts[level];
    if (x.flags & fsmLogXactAborted) return fsmErr(locEndAborted, fsmMsgXactAbortedEnd);
    // The file's changes, the system database's as any other's, are made
    // durable before their undo records go. A level that wrote no record
    // has no undo to cut: its writes wait for the commit's sync of the
    // files (T7).
    fsmFileDesc *file = x.file;
    fsmLogDesc *d = x.desc;
    const bool wrote = flag(d, fsmLogFlagBeotWritten);
    if (wrote && file != nullptr && file->needsSync && file->isOpen && fsmIOSync(file) != 0)
        return fsmFailure;
    if (wrote &&
        do_log_truncate(d, x.savedPosition + x.savedLastLength, fsmLogHookEndXact) != fsmOK) {
        x.flags |= fsmLogXactAborted;
        return fsmFailure;
    }
    restoreLevel(s, x);
    return fsmOK;
}

int fsmLogAbortXact(int level) {
    fsmSessionData *ws = fsmGetWS();
    FSM_TRAN_CHECK(ws, "fsmLogAbortXact");
    if (noLog(ws) && level == 0) return fsmOK;
    fsmLogSession *s = fsmLogSessionGet();
    if (s == nullptr) return fsmFailure;
    if (level != s->xactDepth) return fsmErr(locAbortLevels, fsmMsgXactLevel, level, s->xactDepth);
    if (level == 0) return fsmErr(locAbortLevel0, fsmMsgAbortXactLevel0);
    fsmLogXact &x = s->xacts[level];
    // Records already written stay: only recovery can undo them, so the
    // level stays open and refuses everything until the transaction is
    // rolled back.
    if (x.flags & fsmLogXactWritten) x.flags |= fsmLogXactAborted;
    else restoreLevel(s, x);
    return fsmOK;
}

int fsmIsTranAborted(void) {
    fsmSessionData *ws = fsmGetWS();
    fsmLogSession *s = ws != nullptr ? ws->logSession : nullptr;
    return s != nullptr && (current(s).flags & fsmLogXactAborted) != 0;
}

// ---- Prepare and commit --------------------------------------------------------------------

}  // extern "C"

namespace {

// Every commit holds "GJSO" shared from here until its locks are released,
// so that an exclusive holder waits for the commits in progress.
int prepareStep(fsmSessionData *ws, fsmLogSession *s) {
    if (noLog(ws)) return fsmOK;
    if (s->xactDepth > 0) return fsmErr(locCommitInXact, fsmMsgCommitInXact);
    if (s->xacts[0].flags & fsmLogXactAborted)
        return fsmErr(locCommitAborted, fsmMsgXactAbortedEnd);
    if (fsmLockGSO(fsmPrimaryController(), flmS, fsmSysObjGJSO) != fsmOK) return fsmFailure;
    fsmTranMove(ws, fsmTranCommitLock, "prepareStep");
    return fsmOK;
}

void releaseCommitLock(fsmSessionData *ws) {
    if (fsmLogCommitLocked()) fsmUnlockGSO(fsmPrimaryController(), fsmSysObjGJSO);
    fsmTranMove(ws, fsmTranCommitUnlock, "releaseCommitLock");
}

}  // namespace

extern "C" {

int fsmLogPrepare(const fvExternalTransId *externalTransId) {
    fsmSessionData *ws = fsmGetWS();
    FSM_TRAN_CHECK(ws, "fsmLogPrepare");
    fsmLogSession *s = fsmLogSessionGet();
    if (s == nullptr || prepareStep(ws, s) != fsmOK) return fsmFailure;
    if (noLog(ws)) return fsmOK;
    if (!FSM_CHECK(externalTransId)) return fsmFailure;
    fsmLogRecord r;
    memset(&r, 0, sizeof r);
    r.prepare.type = externalTransId->type;
    r.prepare.data = const_cast<char *>(externalTransId->data);
    if (writeSessionRecord(ws, FSM_LOG_PREPARE, r, 1) != fsmOK || fsmFlushLogRequests() != fsmOK)
        return fsmFailure;
    return fsmOK;
}

}  // extern "C"

namespace {

// What the journal holds where a commit record was written whose write or
// sync was not confirmed.
enum class CommitRecord { Found, Absent, Unreadable };

// Why the write or sync was not confirmed, for the messages.
char resolvedBecause[fnmErrorTextSize];

const char *journalHost(const fsmLogDesc *d) { return d->files != nullptr ? d->files->host : ""; }
const char *journalPath(const fsmLogDesc *d) { return d->files != nullptr ? d->files->path : ""; }

// Reads the journal back at at, where the commit record was written: the
// record there is this transaction's ECOM, whole and checked, and synced
// now (Found); the journal is read and holds none (Absent); or the journal
// cannot be read and synced within the session's RPC time-out, its copies
// opened again once a second in case the connection to their server was
// what failed (Unreadable).
CommitRecord readBackCommitRecord(fsmLogDesc *d, int32_t at) {
    snprintf(resolvedBecause, sizeof resolvedBecause, "%s", fnmGetLastErrorString());
    const time_t deadline = fosClockSeconds() + time_t(fnmGetRpcTimeout());
    for (;;) {
        if (fsmLogRefreshCopies(d) == fsmOK) {
            const int32_t kept = d->position;
            d->position = at;
            fsmLogVerified record;
            const int rc = fsmLogReadRecord(d, &record);
            d->position = kept;
            if (rc == fsmOK && record.header.type == FSM_LOG_ECOM && record.header.tranId == d->tid) {
                if (do_log_sync(d) == fsmOK) return CommitRecord::Found;
            } else if (rc == fsmOK || fsmLogJournalEnds(rc)) {
                return CommitRecord::Absent;
            }
        }
        if (fosClockSeconds() >= deadline) return CommitRecord::Unreadable;
        fosSleepSeconds(1);
    }
}

// The commit record, written and synced (T4); with nextUse, the label of
// the file's next use goes to disk in the same sync (C4).
int commitRecord(fsmSessionData *ws, fsmLogSession *s, bool nextUse) {
    if (noLog(ws)) return fsmOK;
    fsmLogDesc *d = sessionDesc(ws);
    if (!FSM_CHECK(d)) return fsmFailure;
    const int32_t position = d->position, lastLength = d->lastLength;
    int next = 0;
    bool ok = writeEntry(ws, d, FSM_LOG_ECOM, nullptr, false) == fsmOK;
    if (ok && nextUse) {
        // C4: written after the commit's data sync (T3), so that either
        // record on disk, the commit record or the next label (under which
        // no record of this use verifies: nothing to undo), means the same,
        // a transaction whose pages are all on disk. A failed write is put
        // back; the commit goes on without it.
        next = write_next_log_label(d);
        if (next < 0) {
            ok = restore_log_label(d) == fsmOK;
            next = 0;
        }
    }
    if (ok) ok = queue_log_requests(d) == fsmOK && fsmFlushLogRequests() == fsmOK;
    if (!ok) {
        // T4: the commit point is the commit record on disk. A write or sync
        // that was not confirmed (its answer lost with the connection to
        // the journal's server) may have put it there all the same, so the
        // journal is asked before the outcome is told: found, it is synced
        // and the transaction has committed.
        switch (readBackCommitRecord(d, position + lastLength)) {
        case CommitRecord::Found:
            // C4: the next use's label may not have reached the disk with
            // it: this use's label goes back, and the next use empties the
            // file.
            if (next > 0 && restore_log_label(d) == fsmOK) do_log_sync(d);
            d->flags &= uint8_t(~fsmLogFlagSyncPending);
            s->xacts[0].flags = 0;
            fsmErr(locCommitRecordFound, fsmMsgCommitRecordFound, journalHost(d), journalPath(d),
                   resolvedBecause);
            return fsmOK;
        case CommitRecord::Unreadable:
            fsmErr(locCommitOutcomeUnknown, fsmMsgCommitOutcomeUnknown, journalHost(d),
                   journalPath(d), resolvedBecause);
            break;
        case CommitRecord::Absent: break;
        }
        // Rule T4: only a commit record known to be on disk commits. One
        // whose write or sync failed may still be in the file (a failed
        // sync leaves the written bytes readable), where this process's
        // abort and a later recovery would take it for the commit and undo
        // nothing: the journal is cut back to before it, and the label of
        // this use put back over the next one (C4). The cut's own failure
        // is signalled; the record then stays.
        d->position = position;
        d->lastLength = lastLength;
        const bool restored = next == 0 || restore_log_label(d) == fsmOK;
        if (do_log_truncate(d, position + lastLength, nullptr) == fsmOK && restored)
            d->flags &= uint8_t(~fsmLogFlagSyncPending);
        // The caller aborts: it must not wait for its own commit lock.
        releaseCommitLock(ws);
        return fsmFailure;
    }
    if (next > 0) next_log_label_durable(d);
    s->xacts[0].flags = 0;
    return fsmOK;
}

}  // namespace

extern "C" {

int fsmLogCommitPrepared(void) {
    fsmSessionData *ws = fsmGetWS();
    FSM_TRAN_CHECK(ws, "fsmLogCommitPrepared");
    fsmLogSession *s = fsmLogSessionGet();
    if (s == nullptr) return fsmFailure;
    return commitRecord(ws, s, false);
}

int fsmLogCommit(void) {
    fsmSessionData *ws = fsmGetWS();
    FSM_TRAN_CHECK(ws, "fsmLogCommit");
    fsmLogSession *s = fsmLogSessionGet();
    if (s == nullptr || prepareStep(ws, s) != fsmOK) return fsmFailure;
    return commitRecord(ws, s, false);
}

int fsmLogCommitEnding(void) {
    fsmSessionData *ws = fsmGetWS();
    FSM_TRAN_CHECK(ws, "fsmLogCommitEnding");
    fsmLogSession *s = fsmLogSessionGet();
    if (s == nullptr || prepareStep(ws, s) != fsmOK) return fsmFailure;
    return commitRecord(ws, s, true);
}

int fsmLogCommitLocked(void) {
    fsmSessionData *ws = fsmGetWS();
    return ws != nullptr && (ws->tranState.journal == fsmTranJournalCommitLocked ||
                             ws->tranState.journal == fsmTranJournalEndedLocked);
}

void fsmLogClearCommitLock(void) {
    fsmSessionData *ws = fsmGetWS();
    FSM_TRAN_CHECK(ws, "fsmLogClearCommitLock");
    fsmTranMove(ws, fsmTranCommitUnlock, "fsmLogClearCommitLock");
}

// ---- Record writers ------------------------------------------------------------------------

int fsmLogAdd(const fsmLogAddRec *record, int sync) {
    if (!FSM_CHECK(record)) return fsmFailure;
    fsmLogRecord r;
    memset(&r, 0, sizeof r);
    r.add.mapDesc = fsmLogPMapDesc{record->db, record->oc, record->lPage, record->slot};
    return writeSessionRecord(fsmGetWS(), FSM_LOG_ADD, r, sync);
}

int fsmLogDelMap(const fsmLogDelMapRec *record, int sync) {
    if (!FSM_CHECK(record)) return fsmFailure;
    fsmLogRecord r;
    memset(&r, 0, sizeof r);
    r.delMap.mapDesc = fsmLogPMapDesc{record->db, record->oc, record->pPage, record->slot};
    r.delMap.vmap = static_cast<fsmVmap *>(record->map);
    return writeSessionRecord(fsmGetWS(), FSM_LOG_DELETE_MAP, r, sync);
}

int fsmLogDelLargeMap(const fsmLogDelLargeMapRec *record, int sync) {
    if (!FSM_CHECK(record)) return fsmFailure;
    fsmLogRecord r;
    memset(&r, 0, sizeof r);
    r.delLargeMap.mapDesc = fsmLogPMapDesc{record->db, record->oc, record->pPage, 0};
    r.delLargeMap.vmap = static_cast<fsmVmap *>(record->map);
    r.delLargeMap.regions = record->regions;
    return writeSessionRecord(fsmGetWS(), FSM_LOG_DELETE_LARGE_MAP, r, sync);
}

int fsmLogOcUpdate(const void *rootRecord, int sync) {
    if (!FSM_CHECK(rootRecord)) return fsmFailure;
    fsmLogRecord r;
    memset(&r, 0, sizeof r);
    r.update.oc = static_cast<ocDisk *>(const_cast<void *>(rootRecord));
    return writeSessionRecord(fsmGetWS(), FSM_LOG_UPDATE_OC, r, sync);
}

int fsmLogLink(const fsmLogLinkRec *record, int sync) {
    if (!FSM_CHECK(record)) return fsmFailure;
    fsmLogRecord r;
    memset(&r, 0, sizeof r);
    r.link = fsmLogRecLink{record->page, record->next, record->page2, record->prev};
    return writeSessionRecord(fsmGetWS(), FSM_LOG_LINK, r, sync);
}

int fsmLogFPMap(const void *page, int sync) {
    if (!FSM_CHECK(page)) return fsmFailure;
    fsmLogRecord r;
    memset(&r, 0, sizeof r);
    r.fpmap.page = const_cast<void *>(page);
    return writeSessionRecord(fsmGetWS(), FSM_LOG_FPMAP, r, sync);
}

int fsmLogPageImage(fsmFileDesc *fileDesc, uint32_t page, int fresh) {
    fsmSessionData *ws = fsmGetWS();
    if (!FSM_CHECK(fileDesc) || !FSM_CHECK(ws)) return fsmFailure;
    if (noLog(ws)) return fsmOK;
    const uint16_t dbId = uint16_t(fileDesc->dbId);
    if (fsmLogPageImaged(dbId, page)) return fsmOK;
    fsmLogSession *s = fsmLogSessionGet();
    if (s == nullptr) return fsmFailure;
    fsmLogRecord r;
    memset(&r, 0, sizeof r);
    r.page.dbId = dbId;
    r.page.page = page;
    if (!fresh) {
        // The page as the file holds it: the state the undo must give back,
        // whatever the cached buffer holds meanwhile.
        if (s->imageScratch == nullptr) {
            s->imageScratch = static_cast<uint8_t *>(fosMalloc(ws->pageSize));
            if (s->imageScratch == nullptr)
                return fsmErr(locImageMemory, fsmMsgNoMemory, int(ws->pageSize));
        }
        if (fsmIOGetPages(fileDesc, page, 1, s->imageScratch) == 0) return fsmFailure;
        r.page.size = ws->pageSize;
        r.page.bytes = s->imageScratch;
    }
    if (writeSessionRecord(ws, FSM_LOG_PAGE, r, 1) != fsmOK) return fsmFailure;
    return fsmLogNotePageImage(dbId, page, sessionDesc(ws)->position) ? fsmOK : fsmFailure;
}

int fsmLogOc(int kind, const fsmLogOcRec *record, int sync) {
    if (!FSM_CHECK(record) || !FSM_CHECK(record->replicas)) return fsmFailure;
    if (!FSM_CHECK(kind == FSM_LOG_COC || kind == FSM_LOG_ADDOC || kind == FSM_LOG_DELOC))
        return fsmFailure;
    fsmLogRecord r;
    memset(&r, 0, sizeof r);
    r.oc.db = record->db;
    r.oc.oc = record->oc;
    r.oc.physOc = record->physOc;
    r.oc.physDb = record->fileDbId;
    r.oc.flags = record->flags;
    r.oc.rootPage = record->rootPage;
    r.oc.name = static_cast<char *>(record->callerData);
    r.oc.replList = *record->replicas;
    fsmSessionData *ws = fsmGetWS();
    if (writeSessionRecord(ws, kind, r, sync) != fsmOK) return fsmFailure;
    // A COC at level 0 names the container (or the whole file) that the
    // level's records after it belong to: kept, so that a file named in
    // the middle of them (fsmLogPageZeroInPlace) can give them it back.
    // One inside a micro transaction goes with the level's cut.
    const fsmLogSession *s = ws != nullptr ? ws->logSession : nullptr;
    if (kind == FSM_LOG_COC && !noLog(ws) && s != nullptr && s->xactDepth == 0 &&
        !fsmLogNoteLevelZeroCoc(&r.oc, sessionDesc(ws)->position))
        return fsmFailure;
    return fsmOK;
}

int fsmLogCOCForFile(fsmFileDesc *fileDesc) {
    if (!FSM_CHECK(fileDesc)) return fsmFailure;
    fsmLogReplList replicas;
    if (!fsmConvertFileDescToLogReplList(fileDesc, &replicas)) return fsmFailure;
    fsmLogOcRec record = {fileDesc->dbId, 0, 0, fileDesc->dbId, 0, 0, nullptr, &replicas};
    int rc = fsmLogOc(FSM_LOG_COC, &record, 0);
    fsmFreeReplList(&replicas);
    return rc;
}

int fsmLogCreateDB(uint32_t dbId) {
    fsmLogRecord r;
    memset(&r, 0, sizeof r);
    r.db.dbId = uint16_t(dbId);
    return writeSessionRecord(fsmGetWS(), FSM_LOG_CREDB, r, 1);
}

int fsmLogDeleteDB(uint32_t dbId) {
    fsmLogRecord r;
    memset(&r, 0, sizeof r);
    r.db.dbId = uint16_t(dbId);
    return writeSessionRecord(fsmGetWS(), FSM_LOG_DELDB, r, 1);
}

int fsmLogCreateDBRepObj(const fsmLogRecCreateDBRepObj *record) {
    if (!FSM_CHECK(record)) return fsmFailure;
    fsmLogRecord r;
    memset(&r, 0, sizeof r);
    r.createDbRepObj = *record;
    return writeSessionRecord(fsmGetWS(), FSM_LOG_CREATE_DBREP_OBJ, r, 1);
}

int fsmLogDelDBRepObj(const fsmLogRecDelDBRepObj *record) {
    if (!FSM_CHECK(record)) return fsmFailure;
    fsmLogRecord r;
    memset(&r, 0, sizeof r);
    r.delDbRepObj = *record;
    return writeSessionRecord(fsmGetWS(), FSM_LOG_DEL_DBREP_OBJ, r, 1);
}

int fsmLogDelDBRepFile(const fsmLogRecDBRepFile *record) {
    if (!FSM_CHECK(record)) return fsmFailure;
    fsmLogRecord r;
    memset(&r, 0, sizeof r);
    r.dbRepFile = *record;
    return writeSessionRecord(fsmGetWS(), FSM_LOG_DEL_DBREP_FILE, r, 1);
}

int fsmLogDelDBLoc(const fsmLogRecDelDBLoc *record) {
    if (!FSM_CHECK(record)) return fsmFailure;
    fsmLogRecord r;
    memset(&r, 0, sizeof r);
    r.delDbLoc = *record;
    return writeSessionRecord(fsmGetWS(), FSM_LOG_DEL_DB_LOC, r, 1);
}

int fsmLogDelDBObj(const fsmLogRecDelDBObj *record) {
    if (!FSM_CHECK(record)) return fsmFailure;
    fsmLogRecord r;
    memset(&r, 0, sizeof r);
    r.delDbObj = *record;
    return writeSessionRecord(fsmGetWS(), FSM_LOG_DEL_DB_OBJ, r, 1);
}

int fsmLogChgDBRepWeight(const fsmLogRecChgDBRepWt *record) {
    if (!FSM_CHECK(record)) return fsmFailure;
    fsmLogRecord r;
    memset(&r, 0, sizeof r);
    r.chgDbRepWt = *record;
    return writeSessionRecord(fsmGetWS(), FSM_LOG_CHG_DBREP_WEIGHT, r, 1);
}

int fsmLogMvDBRepFile(const fsmLogRecMvDBRepFile *record) {
    if (!FSM_CHECK(record)) return fsmFailure;
    fsmLogRecord r;
    memset(&r, 0, sizeof r);
    r.mvDbRepFile = *record;
    return writeSessionRecord(fsmGetWS(), FSM_LOG_MV_DBREP_FILE, r, 1);
}

}  // extern "C"

namespace {

int writeTieBreakerObject(int kind, const fsmLogRecDBTieBkrObj *record) {
    if (!FSM_CHECK(record)) return fsmFailure;
    fsmLogRecord r;
    memset(&r, 0, sizeof r);
    r.dbTieBkrObj = *record;
    return writeSessionRecord(fsmGetWS(), kind, r, 1);
}

}  // namespace

extern "C" {

int fsmLogCreateDBTieBkrObj(const fsmLogRecDBTieBkrObj *record) {
    return writeTieBreakerObject(FSM_LOG_CRE_DBTIEBKR_OBJ, record);
}

int fsmLogChgDBTieBkrObj(const fsmLogRecDBTieBkrObj *record) {
    return writeTieBreakerObject(FSM_LOG_CHG_DBTIEBKR_OBJ, record);
}

int fsmLogDelDBTieBkrObj(const fsmLogRecDBTieBkrObj *record) {
    return writeTieBreakerObject(FSM_LOG_DEL_DB_TIEBKR_OBJ, record);
}

int fsmLogDBTieBkr(const fsmLogRecDBTieBkr *record) {
    if (!FSM_CHECK(record)) return fsmFailure;
    fsmLogRecord r;
    memset(&r, 0, sizeof r);
    r.dbTieBkr = *record;
    return writeSessionRecord(fsmGetWS(), FSM_LOG_DB_TIEBKR, r, 1);
}

int fsmLogRenegotiation(fsmFileDesc *fileDesc) { return fsmLogCOCForFile(fileDesc); }

int fsmLogPageZeroInPlace(fsmFileDesc *fileDesc) {
    if (!FSM_CHECK(fileDesc)) return fsmFailure;
    fsmSessionData *ws = fsmGetWS();
    if (noLog(ws) || !fsmFileIsReplicated(fileDesc)) return fsmOK;
    fsmLogSession *s = fsmLogSessionGet();
    if (s == nullptr) return fsmFailure;
    // Inside a micro transaction the record would go with the level's cut:
    // it names the file for that level alone and is not taken as named.
    if (s->xactDepth > 0) return fsmLogCOCForFile(fileDesc);
    // Once in the journal's level 0 it stays until the journal is reset
    // or ends: the file is named for the rest of the transaction.
    if (fsmLogFileNamed(fileDesc->dbId)) return fsmOK;
    // The level-0 records after this COC would belong to the whole file in
    // recovery, and a container's records (a map added, its root updated)
    // written after its own COC would be refused there as another
    // container's: the container's COC is written again after this one.
    fsmLogRecOc *container = fsmLogTakeLevelZeroCoc();
    const bool sameFile = container != nullptr && container->oc == 0 && container->physOc == 0 &&
                          container->physDb == fileDesc->dbId;
    int rc = fsmLogCOCForFile(fileDesc);
    if (rc == fsmOK && !fsmLogNoteFileNamed(fileDesc->dbId, sessionDesc(ws)->position))
        rc = fsmFailure;
    if (rc == fsmOK && container != nullptr && !sameFile) {
        fsmLogOcRec again = {container->db,     container->oc,       container->physOc,
                             container->physDb, container->flags,    container->rootPage,
                             container->name,   &container->replList};
        rc = fsmLogOc(FSM_LOG_COC, &again, 0);
    }
    fsmLogFreeCocCopy(container);
    return rc;
}

int fsmLogUpgradeFilePg(fsmFileDesc *fileDesc, int newVersion, int newRelease, int oldVersion,
                        int oldRelease) {
    if (!FSM_CHECK(fileDesc)) return fsmFailure;
    // The undo rewrites the bytes in the file the COC names.
    if (fsmLogCOCForFile(fileDesc) != fsmOK) return fsmFailure;
    fsmLogRecord r;
    memset(&r, 0, sizeof r);
    r.upgradeFile = fsmLogRecUpgradeFile{fileDesc->dbId, uint8_t(oldVersion), uint8_t(oldRelease),
                                         uint8_t(newVersion), uint8_t(newRelease)};
    return writeSessionRecord(fsmGetWS(), FSM_LOG_UPGRADE_FILE, r, 1);
}

int fsmLogCreateDBRepFileList(fsmFileDesc *fileDesc, uint32_t dbId, const char *sysName,
                              const char *fName, fsmControlDesc *controller, int weight) {
    fsmSessionData *ws = fsmGetWS();
    if (fsmInternalErrorLatched()) return fsmFailure;
    if (noLog(ws)) return fsmOK;
    if (!FSM_CHECK(fileDesc) || !FSM_CHECK(sysName) || !FSM_CHECK(fName) || !FSM_CHECK(controller))
        return fsmFailure;
    // The file's tie-breaker and images as they are, then the new image.
    fsmLogRecord r;
    memset(&r, 0, sizeof r);
    fsmLogRecDBRepFile &rec = r.dbRepFile;
    rec.dbId = uint16_t(dbId);
    rec.lfdId = controller->lfdId;
    fsmLogReplList &list = rec.replList;
    const size_t bytes = size_t(fileDesc->numReplicas + 1) * sizeof(fsmLogReplName *);
    list.replicas = static_cast<fsmLogReplName **>(fosCalloc(1, bytes));
    if (list.replicas == nullptr) return fsmErr(locReplMemory, fsmMsgNoMemory, int(bytes));
    bool ok = true;
    if (fileDesc->tieBreaker != nullptr) {
        list.tieBkr = imageName(fileDesc->tieBreaker, true);
        list.hasTieBkr = 1;
        ok = list.tieBkr != nullptr;
    }
    for (const fsmFileReplDesc *image = fileDesc->replicas; ok && image != nullptr;
         image = image->next) {
        if (!FSM_CHECK(list.numReplicas < fileDesc->numReplicas)) ok = false;
        fsmLogReplName *name = ok ? imageName(image, false) : nullptr;
        if (name == nullptr) ok = false;
        else list.replicas[list.numReplicas++] = name;
    }
    fsmLogReplName *added = nullptr;
    if (ok) {
        added = static_cast<fsmLogReplName *>(fosCalloc(1, sizeof(fsmLogReplName)));
        if (added == nullptr) {
            fsmErr(locReplMemory, fsmMsgNoMemory, int(sizeof(fsmLogReplName)));
            ok = false;
        } else {
            list.replicas[list.numReplicas++] = added;
            added->weight = uint32_t(weight);
            added->lfdId = controller->lfdId;
            added->sysName = copyOf(sysName);
            added->fName = copyOf(fName);
            added->lockHost = copyOf(
                controller->lockServer.lockHost != nullptr ? controller->lockServer.lockHost : "");
            ok = added->sysName != nullptr && added->fName != nullptr && added->lockHost != nullptr;
        }
    }
    const int result = ok ? writeSessionRecord(ws, FSM_LOG_CREATE_DBREP_FILE, r, 1) : fsmFailure;
    fsmFreeReplList(&list);
    return result;
}

int fsmLogCreateLFD(uint32_t id, const char *sysName, const char *fName, const char *bootSysName,
                    const char *bootFName) {
    fsmLogRecord r;
    memset(&r, 0, sizeof r);
    r.lfd = fsmLogRecLFD{uint16_t(id), const_cast<char *>(sysName), const_cast<char *>(fName),
                         const_cast<char *>(bootSysName), const_cast<char *>(bootFName)};
    return writeSessionRecord(fsmGetWS(), FSM_LOG_CRELFD, r, 1);
}

int fsmLogDeleteLFD(uint32_t id) {
    fsmLogRecord r;
    memset(&r, 0, sizeof r);
    r.lfd.dbId = uint16_t(id);
    return writeSessionRecord(fsmGetWS(), FSM_LOG_DELLFD, r, 1);
}

int fsmLogOneNukedLFD(const fsmLogRecNukeLFD *removed) {
    fsmLogRecord r;
    memset(&r, 0, sizeof r);
    r.nukeLfd = *removed;
    return writeSessionRecord(fsmGetWS(), FSM_LOG_PURGEAPS, r, 1);
}

int fsmLogChangeLFD(const fsmLogRecChgLFD *before) {
    fsmLogRecord r;
    memset(&r, 0, sizeof r);
    r.chgLfd = *before;
    return writeSessionRecord(fsmGetWS(), FSM_LOG_CHG_LFD, r, 1);
}

int fsmLogCreateFD(void) { return fsmOK; }

int fsmLogAttachDB(uint32_t oldDbId, uint32_t newDbId, const char *host, const char *path) {
    fsmLogRecord r;
    memset(&r, 0, sizeof r);
    r.attachDb = fsmLogRecAttachDB{uint16_t(oldDbId), uint16_t(newDbId), const_cast<char *>(host),
                                   const_cast<char *>(path)};
    return writeSessionRecord(fsmGetWS(), FSM_LOG_ATTACHDB, r, 1);
}

int fsmLogMoveOc(uint32_t dbId, uint32_t ocNum, uint32_t homeLfd, uint32_t oldLfd,
                 uint32_t newLfd) {
    fsmLogRecord r;
    memset(&r, 0, sizeof r);
    r.moveOc = fsmLogRecMoveOc{uint16_t(dbId), uint16_t(ocNum), homeLfd, oldLfd, newLfd};
    return writeSessionRecord(fsmGetWS(), FSM_LOG_MOVEOC, r, 1);
}

int fsmLogMoveDB(const fsmLogRecMoveDB *record) {
    if (!FSM_CHECK(record)) return fsmFailure;
    fsmLogRecord r;
    memset(&r, 0, sizeof r);
    r.moveDb = *record;
    return writeSessionRecord(fsmGetWS(), FSM_LOG_MOVEDB, r, 1);
}

int fsmLogController(uint32_t lfdId, uint32_t tranId, const char *lockHost, const char *journalHost,
                     const char *journalPath, int upgraded) {
    fsmSessionData *ws = fsmGetWS();
    fsmLogDesc *d = sessionDesc(ws);
    if (noLog(ws)) return fsmInternalErrorLatched() ? fsmFailure : fsmOK;
    if (!FSM_CHECK(d)) return fsmFailure;
    const bool afterInfo = d->infoLength != 0 && d->position == d->infoStart;
    fsmLogRecord r;
    memset(&r, 0, sizeof r);
    r.ref = fsmLogRecRef{lfdId,
                         tranId,
                         const_cast<char *>(lockHost),
                         const_cast<char *>(journalHost),
                         const_cast<char *>(journalPath),
                         uint8_t(upgraded != 0)};
    if (writeSessionRecord(ws, FSM_LOG_CONNECT, r, 0) != fsmOK) return fsmFailure;
    if (afterInfo) {
        // Only the BEOT of level 0 stands between INFO and this record:
        // commit-and-hold keeps both.
        d->firstConnectStart = d->position;
        d->firstConnectLength = d->lastLength;
    }
    return fsmOK;
}

int fsmLogWriteIdx(const fsmLogRecIdx *record, int isDelete) {
    if (!FSM_CHECK(record)) return fsmFailure;
    fsmLogRecord r;
    memset(&r, 0, sizeof r);
    r.idx = *record;
    return writeSessionRecord(fsmGetWS(), isDelete ? FSM_LOG_DLIOBJ : FSM_LOG_CRIOBJ, r, 0);
}

int fsmLogWriteNewIdx(const fsmOID *oid) {
    if (!FSM_CHECK(oid)) return fsmFailure;
    fsmLogRecord r;
    memset(&r, 0, sizeof r);
    r.newIdx.idx = *oid;
    return writeSessionRecord(fsmGetWS(), FSM_LOG_CREIDX, r, 0);
}

int fsmLogWriteDelIdx(const fsmLogRecDelIdx *record) {
    if (!FSM_CHECK(record)) return fsmFailure;
    fsmLogRecord r;
    memset(&r, 0, sizeof r);
    r.delIdx = *record;
    return writeSessionRecord(fsmGetWS(), FSM_LOG_DELIDX, r, 0);
}

// ---- Entry points of the other subsystems ------------------------------------------------------

// T1: physical undo records always ask for the (deferred) sync: the page they
// protect must not reach its file before they reach the journal.
int fsmLogAddAll(const fsmLogAddRec *record, int) {
    return all([&] { return fsmLogAdd(record, 1); });
}
int fsmLogDelMapAll(const fsmLogDelMapRec *record, int) {
    return all([&] { return fsmLogDelMap(record, 1); });
}
int fsmLogDelLargeMapAll(const fsmLogDelLargeMapRec *record, int) {
    return all([&] { return fsmLogDelLargeMap(record, 1); });
}
int fsmLogOcUpdateAll(const void *rootRecord, int) {
    return all([&] { return fsmLogOcUpdate(rootRecord, 1); });
}
int fsmLogLinkAll(const fsmLogLinkRec *record, int) {
    return all([&] { return fsmLogLink(record, 1); });
}
int fsmLogFPMapAll(const void *page, int) {
    return all([&] { return fsmLogFPMap(page, 1); });
}
int fsmLogPageImageAll(fsmFileDesc *fileDesc, uint32_t page, int fresh) {
    return all([&] { return fsmLogPageImage(fileDesc, page, fresh); });
}
int fsmLogOcAll(int kind, const fsmLogOcRec *record, int sync) {
    return all([&] { return fsmLogOc(kind, record, sync); });
}
int fsmLogDeleteDBAll(uint32_t dbId) {
    return all([&] { return fsmLogDeleteDB(dbId); });
}
int fsmLogWriteIdxAll(const fsmLogRecIdx *record, int isDelete) {
    return all([&] { return fsmLogWriteIdx(record, isDelete); });
}
int fsmLogWriteNewIdxAll(const fsmOID *oid) {
    return all([&] { return fsmLogWriteNewIdx(oid); });
}
int fsmLogWriteDelIdxAll(const fsmLogRecDelIdx *record) {
    return all([&] { return fsmLogWriteDelIdx(record); });
}

}  // extern "C"

int fsmLogOpenPrivate(fsmLogPrivateRead *read, uint32_t lfdId, const char *host, const char *path) {
    read->desc = nullptr;
    fsmLogSession *ls = fsmLogSessionGet();
    if (ls == nullptr || fsmLogInitDesc(&read->desc) != fsmOK) return fsmFailure;
    read->saved = *ls;
    ls->directMode = 1;
    if (fsmLogReconnect(read->desc, lfdId, host != nullptr ? host : "", path, uint32_t(-2)) !=
        fsmOK)
        return fsmLogClosePrivate(read, fsmFailure);
    return fsmOK;
}

int fsmLogClosePrivate(fsmLogPrivateRead *read, int rc) {
    if (read->desc == nullptr) return rc;
    fsmLogClose(read->desc);
    fsmFreeLogDescFields(read->desc);
    fosFree(read->desc);
    read->desc = nullptr;
    if (fsmLogSession *ls = fsmLogSessionGet()) {
        ls->directMode = read->saved.directMode;
        ls->primaryLfd = read->saved.primaryLfd;
        ls->logMach = read->saved.logMach;
    }
    return rc;
}
