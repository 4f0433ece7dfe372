/*
 * Journal descriptors, the copies of a journal, the cache of open journal
 * files, and reading a journal.
 */
#include "transactions/fsm_logdesc.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <string>

#include "fileaccess/fnm_file.h"
#include "fileaccess/fnm_host.h"
#include "fileaccess/fnm_owner.h"
#include "platform/fcm.h"
#include "platform/fos.h"
#include "storage/startup/fsm.h"
#include "storage/io/fsm_ctrl.h"
#include "storage/base/fsm_debug.h"

static_assert((O_RDWR | O_CREAT) == fsmLogCreateFlags, "journal create flags");
static_assert((O_RDWR | O_EXCL) == fsmLogReopenFlags, "journal reopen flags");

namespace {

bool allZero(const unsigned char *bytes, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

enum {
    locDescMemory = 962001,
    locEntryMemory = 962002,
    locNoEntry = 962003,
    locTruncateCached = 962004,
    locCreate = 962005,
    locCacheMemory = 962006,
    locHostLong = 962007,
    locPathLong = 962008,
    locReopen = 962009,
    locNewLabel = 962010,
    locNewSeek = 962011,
    locNewCopy = 962012,
    locNewer = 962013,
    locReconnect = 962014,
    locTimestamp = 962015,
    locWrite = 962016,
    locSync = 962017,
    locTruncate = 962018,
    locClose = 962019,
    locRead = 962020,
    locFirstRecord = 962021,
    locCacheClose = 962022,
    locCacheRemove = 962023,
    locReopenAll = 962024,
    locTooFar = 962026,
    locLeftOver = 962027,
    locSyncEmptied = 962028,
    locTruncateOpened = 962029,
    locCopyCheck = 962030,
    locSyncCreated = 962031,
    locSyncRemoved = 962032
};

// The helpers below take the session's block (null outside a session)
// from their caller, which fetched it once.
bool noLog(const fsmSessionData *s) { return s != nullptr && s->noLog; }

fsmCounters *stats(fsmSessionData *s) {
    static fsmCounters discard;
    return s != nullptr ? &s->stats : &discard;
}

bool flag(const fsmLogDesc *d, uint8_t f) { return (d->flags & f) != 0; }

// The file-access error text of the last failure.
const char *lastErrorText() { return fnmGetLastErrorString(); }

// A copy whose partition is treated as unreachable fails as if its file
// could not be reached.
bool unreachable(uint32_t lfdId) {
    if (!fsmLogIsUnreachable(lfdId)) return false;
    fnmSetLastErrorNM(fnmNMSimulatedFailure);
    return true;
}

char *copyString(const char *text) {
    size_t n = strlen(text) + 1;
    char *copy = static_cast<char *>(fosMalloc(n));
    if (copy == nullptr) {
        fsmErr(locEntryMemory, fsmMsgNoMemory, int(n));
        return nullptr;
    }
    memcpy(copy, text, n);
    return copy;
}

void freeEntry(fsmLogFileEntry *e) {
    fosFree(e->host);
    fosFree(e->path);
    fosFree(e);
}

// Takes the entry out of the descriptor's list; 1 when it was there.
bool unlinkEntry(fsmLogDesc *d, fsmLogFileEntry *entry) {
    for (fsmLogFileEntry **p = &d->files; *p != nullptr; p = &(*p)->next) {
        if (*p != entry) continue;
        *p = entry->next;
        return true;
    }
    return false;
}

bool inList(const fsmLogDesc *d, const fsmLogFileEntry *entry) {
    for (const fsmLogFileEntry *e = d->files; e != nullptr; e = e->next)
        if (e == entry) return true;
    return false;
}

// ---- The cache ----------------------------------------------------------------------

fsmLogCacheEntry **cacheHead() {
    fsmLogSession *s = fsmLogSessionGet();
    return s != nullptr ? &s->cache : nullptr;
}

fsmLogCacheEntry *cacheFind(const fsmSessionData *s, uint32_t lfdId, const char *host,
                            const char *path) {
    if (s == nullptr || s->logSession == nullptr) return nullptr;
    for (fsmLogCacheEntry *c = s->logSession->cache; c != nullptr; c = c->next)
        if (c->lfdId == lfdId && strcmp(c->host, host) == 0 && strcmp(c->path, path) == 0) return c;
    return nullptr;
}

bool namesFit(const char *host, const char *path) {
    if (strlen(host) > fsmLogCacheHostMax) {
        fsmErr(locHostLong, fsmMsgHostTooLong, host, int(fsmLogCacheHostMax));
        return false;
    }
    if (strlen(path) > fsmLogCachePathMax) {
        fsmErr(locPathLong, fsmMsgPathTooLong, path, int(fsmLogCachePathMax));
        return false;
    }
    return true;
}

// Lets go of a journal file's owner lock (O1). While the process's end-of-
// process clean-up runs, the locks of the journal files it closes stay
// until the process ends: the clean-up rolls those journals back itself,
// after closing them, and no other process may take them for dead and
// recover them at the same time.
void releaseOwnerLock(int lock) {
    if (lock >= 0 && !fcmProcessCleanupBegun()) fnmOwnerUnlock(lock);
}

bool cacheAdd(int fd, uint32_t lfdId, const char *host, const char *path, int ownerLock, bool own) {
    fsmLogCacheEntry **head = cacheHead();
    if (head == nullptr) return false;
    fsmLogCacheEntry *c = static_cast<fsmLogCacheEntry *>(fosCalloc(1, sizeof(fsmLogCacheEntry)));
    if (c == nullptr) {
        fsmErr(locCacheMemory, fsmMsgNoMemory, int(sizeof(fsmLogCacheEntry)));
        return false;
    }
    c->fd = fd;
    c->ownerLock = ownerLock;
    c->own = own ? 1 : 0;
    c->lfdId = lfdId;
    strcpy(c->host, host);  // lengths checked by namesFit
    strcpy(c->path, path);
    c->next = *head;
    *head = c;
    return true;
}

// O1: a journal of the session's own closed without being ended (closed
// to be reopened for the undo of an abort, or left for recovery by an
// abort that could not end it) is still its writer's, who lives: its lock
// moves to the session's left list, where it stays until the session
// reopens the journal or begins its next journal of that name, or ends.
// False when the entry's lock is to be let go.
bool keepLeft(fsmLogSession *session, const fsmLogCacheEntry *c) {
    if (c->deleted || !c->own || c->ownerLock < 0) return false;
    auto *h = static_cast<fsmLogHeldJournal *>(fosCalloc(1, sizeof(fsmLogHeldJournal)));
    if (h == nullptr) return true;  // the lock then stays with the process
    h->ownerLock = c->ownerLock;
    strcpy(h->host, c->host);
    strcpy(h->path, c->path);
    h->next = session->left;
    session->left = h;
    return true;
}

// Forgets the cache entry of the copy, closing its file; 1 when the close
// went well or nothing was cached.
bool cacheForget(const fsmSessionData *s, uint32_t lfdId, const char *host, const char *path) {
    if (s == nullptr || s->logSession == nullptr) return true;
    for (fsmLogCacheEntry **p = &s->logSession->cache; *p != nullptr; p = &(*p)->next) {
        fsmLogCacheEntry *c = *p;
        if (c->lfdId != lfdId || strcmp(c->host, host) != 0 || strcmp(c->path, path) != 0) continue;
        *p = c->next;
        bool ok = true;
        if (c->fd >= 0 && fnmClose(c->fd) != 0) {
            fsmErr(locCacheClose, fsmMsgFileClose, c->host, c->path, lastErrorText());
            ok = false;
        }
        if (!keepLeft(s->logSession, c)) releaseOwnerLock(c->ownerLock);
        fosFree(c);
        return ok;
    }
    return true;
}

// ---- Held journals ------------------------------------------------------------------

bool sameName(const char *host1, const char *path1, const char *host2, const char *path2) {
    return strcmp(host1, host2) == 0 && strcmp(path1, path2) == 0;
}

// Takes the lock of host::path out of one of the session's lists (held:
// journals found gone; left: its own journals closed unended): the lock,
// or -1 when the list has none.
int takeHeld(const fsmSessionData *s, const char *host, const char *path, bool left = false) {
    if (s == nullptr || s->logSession == nullptr) return -1;
    fsmLogHeldJournal **list = left ? &s->logSession->left : &s->logSession->held;
    for (fsmLogHeldJournal **p = list; *p != nullptr; p = &(*p)->next) {
        fsmLogHeldJournal *h = *p;
        if (!sameName(h->host, h->path, host, path)) continue;
        *p = h->next;
        const int lock = h->ownerLock;
        fosFree(h);
        return lock;
    }
    return -1;
}

// The owner lock a journal reopened into the cache carries: the one the
// session holds for it already (*own tells whether as its own journal),
// else the file's lock when it is free. A journal whose lock another file
// holds is reopened without it: the caller decided that its owner is gone
// (forced, or this process's own clean-up, whose closed journals stay
// locked until the process ends).
int ownerLockForReopen(const fsmSessionData *s, const char *host, const char *path, bool *own) {
    int lock = takeHeld(s, host, path, true);
    *own = lock >= 0;
    if (lock >= 0) return lock;
    lock = takeHeld(s, host, path);
    if (lock >= 0) return lock;
    if (fnmOwnerLock(host, path, 0, 0, &lock, nullptr) != fnmOwnerTaken) return -1;
    return lock;
}

// ---- The all-copies walk ---------------------------------------------------------------

// What a failed copy leaves behind for the message: its entry goes away
// when its partition is declared down.
struct FailedCopy {
    uint32_t lfdId;
    char host[fsmLogCacheHostMax + 1];
    char path[fsmLogCachePathMax + 1];
    char error[fnmErrorTextSize];

    explicit FailedCopy(const fsmLogFileEntry *e) : lfdId(e->lfdId) {
        snprintf(host, sizeof host, "%s", e->host);
        snprintf(path, sizeof path, "%s", e->path);
        snprintf(error, sizeof error, "%s", lastErrorText());
    }
};

// Declares the failed copy's partition down, which takes its entry out of
// the descriptor; false when the partition stays (the caller signals).
bool dropCopy(fsmLogDesc *d, fsmLogFileEntry *entry) {
    if (fsmDownControllerById(entry->lfdId) != fsmOK) return false;
    // A controller that was already down leaves the entry in place: the
    // copy is still the journal's, and the operation must fail.
    return !inList(d, entry);
}

// Runs op on every copy as the all-copies operations do; report signals
// the operation's message for a copy whose partition cannot be dropped.
template <typename Op, typename Report> int forAllCopies(fsmLogDesc *d, Op op, Report report) {
    for (fsmLogFileEntry *e = d->files; e != nullptr; e = e->next) e->done = 0;
    for (;;) {
        bool restart = false;
        for (fsmLogFileEntry *e = d->files; e != nullptr; e = e->next) {
            if (e->done) continue;
            if (!unreachable(e->lfdId) && op(e)) {
                e->done = 1;
                continue;
            }
            FailedCopy failed(e);
            if (!dropCopy(d, e)) {
                report(failed);
                return fsmFailure;
            }
            restart = true;
            break;
        }
        if (!restart) return fsmOK;
    }
}

int writeCopy(int fd, int64_t offset, const void *bytes, uint32_t n) {
    int written = fnmSeekWrite(fd, fnmFileOffsetMake(uint64_t(offset)),
                               static_cast<const char *>(bytes), n);
    if (written < 0) return 0;
    // A short write without an error of its own is a full disk; the
    // message names that, not whatever error came before.
    if (uint32_t(written) != n) {
        fnmSetLastErrorErrno(ENOSPC);
        return 0;
    }
    return 1;
}

// Reads exactly n bytes at offset: 1, 0 at end of file (with *got the bytes
// read), -1 on error.
int readFully(int fd, uint64_t offset, void *buffer, uint32_t n, uint32_t *got) {
    *got = 0;
    while (*got < n) {
        int r = fnmSeekRead(fd, fnmFileOffsetMake(offset + *got),
                            static_cast<char *>(buffer) + *got, n - *got);
        if (r < 0) return -1;
        if (r == 0) return 0;
        *got += uint32_t(r);
    }
    return 1;
}

// A copy's label in the journal's version and generation; its size is
// fsmLogLabelSizeOf(desc->version).
bool encodeLabelOf(uint8_t out[fsmLogLabelSize], const fsmLogDesc *desc, uint32_t generation,
                   uint32_t lfdId, uint32_t timestamp, int src) {
    fsmLogArray array = {nullptr, 0};
    log_buf buf;
    log_buf_init(&buf, &array);
    fsmLogRecLabel label = {
        uint8_t(fsmLocalMachType), desc->version, lfdId, timestamp, uint8_t(src), generation, 0};
    const uint32_t size = fsmLogLabelSizeOf(desc->version);
    bool ok = encode_label(&buf, &label) == fsmOK && buf.pos == size;
    if (ok) memcpy(out, array.data, size);
    fosFree(array.data);
    return ok;
}

bool encodeLabel(uint8_t out[fsmLogLabelSize], const fsmLogDesc *desc, uint32_t lfdId,
                 uint32_t timestamp, int src) {
    return encodeLabelOf(out, desc, desc->generation, lfdId, timestamp, src);
}

// The generation of the label a file holds, or 0 when it holds none of
// version 21 that verifies (an empty or new file, one of version 20, a
// damaged label).
uint32_t generationInFile(int fd) {
    uint8_t bytes[fsmLogLabelSize];
    uint32_t got = 0, generation = 0;
    if (readFully(fd, 0, bytes, fsmLogLabelSize, &got) < 0) return 0;
    return fsmLogLabelGenerationOf(bytes, got, &generation) ? generation : 0;
}

// True when the file's label is `label`, byte for byte.
bool labelInFileIs(int fd, const uint8_t *label) {
    uint8_t bytes[fsmLogLabelSize];
    uint32_t got = 0;
    if (readFully(fd, 0, bytes, fsmLogLabelSize, &got) < 0 || got != fsmLogLabelSize) return false;
    return memcmp(bytes, label, fsmLogLabelSize) == 0;
}

// The generation of a new use of a file whose last use had `previous` (0:
// not known). One more than the last keeps every earlier use's records from
// verifying under the new one (fsm_logfmt.h); without it the clock makes a
// meeting with a forgotten use unlikely. 0 is never taken.
uint32_t nextGeneration(uint32_t previous) {
    uint32_t next = previous + 1;
    if (previous == 0) {
        struct timespec now = {0, 0};
        clock_gettime(CLOCK_REALTIME, &now);
        next = uint32_t(now.tv_sec) * 2654435761u ^ uint32_t(now.tv_nsec);
    }
    return next != 0 ? next : 1;
}

fsmControlDesc *checkControllerNames(fsmControlDesc *c) {
    if (!FSM_CHECK(c) || !FSM_CHECK(c->journalHost) || !FSM_CHECK(c->journalPath)) return nullptr;
    return c;
}

// The partition in which the transaction began.
uint32_t primaryPartition(const fsmSessionData *s) {
    if (const fsmControlDesc *c = fsmPrimaryController()) return c->lfdId;
    return s != nullptr ? uint32_t(s->primaryLfdId) : 0;
}

bool checkBegunAndOpen(const fsmLogDesc *d) {
    if (!flag(d, fsmLogFlagBegun)) {
        fsmAssertFailed(__FILE__, __LINE__, "logDesc->begun");
        return false;
    }
    if (!flag(d, fsmLogFlagOpen)) {
        fsmAssertFailed(__FILE__, __LINE__, "logDesc->open");
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

const char fsmLogHookRecord[] = "do_encode_and_write";
const char fsmLogHookEndXact[] = "fsmLogEndXact truncate";
const char fsmLogHookReset[] = "before reset truncate";

// ---- Descriptor ----------------------------------------------------------------------------

void fsmLogRewindDesc(fsmLogDesc *d) {
    d->position = 0;
    d->lastLength = 0;
    d->lastLogicalStart = d->lastLogicalLength = d->lastLogicalId = 0;
}

int32_t fsmLogPositionAtLogicalEnd(fsmLogDesc *d) {
    // The record whose end is later counts. Comparing the ends is the
    // condition that says so; comparing the starts gives the same answer
    // only because records never overlap and INFO precedes every logical
    // record. With no logical record (start and length 0) INFO counts.
    const int32_t logicalEnd = d->lastLogicalStart + d->lastLogicalLength;
    const int32_t infoEnd = d->infoStart + d->infoLength;
    if (logicalEnd > infoEnd) {
        d->position = d->lastLogicalStart;
        d->lastLength = d->lastLogicalLength;
        return logicalEnd;
    }
    d->position = d->infoStart;
    d->lastLength = d->infoLength;
    return infoEnd;
}

void fsmLogResetDesc(fsmLogDesc *d) {
    fsmLogRewindDesc(d);
    d->flags &= uint8_t(~(fsmLogFlagSyncPending | fsmLogFlagBeotWritten));
}

void fsmLogInitDescFields(fsmLogDesc *d) {
    fsmLogResetDesc(d);
    d->beotCounter = 0;
    d->currentId = 0;
    d->infoStart = d->infoLength = 0;
    d->firstConnectStart = d->firstConnectLength = 0;
    d->flags &= uint8_t(~(fsmLogFlagBegun | fsmLogFlagOpen));
}

void fsmLogClearDesc(fsmLogDesc *d) {
    fsmLogInitDescFields(d);
    d->tid = 0;
    d->currentTimestamp = 0;
    d->version = 0;
    d->generation = 0;
}

int fsmLogInitDesc(fsmLogDesc **desc) {
    if (desc == nullptr) return fsmAssertFailed(__FILE__, __LINE__, "logDesc");
    if (*desc == nullptr) {
        *desc = static_cast<fsmLogDesc *>(fosCalloc(1, sizeof(fsmLogDesc)));
        if (*desc == nullptr) return fsmErr(locDescMemory, fsmMsgNoMemory, int(sizeof(fsmLogDesc)));
    }
    fsmFreeLogDescFields(*desc);
    memset(*desc, 0, sizeof **desc);
    return fsmOK;
}

void fsmFreeLogDescFields(fsmLogDesc *desc) {
    if (desc == nullptr) return;
    while (fsmLogFileEntry *e = desc->files) {
        desc->files = e->next;
        freeEntry(e);
    }
}

fsmLogFileEntry *find_file_entry(fsmLogDesc *desc, uint32_t lfdId) {
    for (fsmLogFileEntry *e = desc->files; e != nullptr; e = e->next)
        if (e->lfdId == lfdId) return e;
    fsmInternalError("Couldn't file file entry for AP %d", int(lfdId));
    return nullptr;
}

int add_file_entry(fsmLogDesc *desc, uint32_t lfdId, const char *host, const char *path, int fd,
                   int state) {
    fsmLogFileEntry *e = static_cast<fsmLogFileEntry *>(fosCalloc(1, sizeof(fsmLogFileEntry)));
    if (e == nullptr) return fsmErr(locEntryMemory, fsmMsgNoMemory, int(sizeof(fsmLogFileEntry)));
    e->host = copyString(host);
    e->path = copyString(path);
    if (e->host == nullptr || e->path == nullptr) {
        freeEntry(e);
        return fsmFailure;
    }
    e->fd = fd;
    e->lfdId = lfdId;
    e->state = uint8_t(state);
    e->next = desc->files;
    desc->files = e;
    return fsmOK;
}

// ---- Creating and opening copies -----------------------------------------------------------

namespace {

// A journal emptied for a new transaction (a cached copy truncated, or an
// existing file opened with truncation) is synced before its first record
// is written. Until the emptying is on disk a power loss can bring the
// previous journal's bytes back under the new records; a journal reused
// for the next transaction writes the same transaction id, the same
// micro-transaction ids and the same record offsets, so the scan would
// chain the previous, committed transaction's records (its ECOM
// overwritten by a new record) into the new one and recovery would undo
// the committed transaction with its before-images.
bool syncEmptied(fsmSessionData *s, int fd, const char *host, const char *path) {
    if (fnmSync(fd) != 0) {
        fsmErr(locSyncEmptied, fsmMsgFileSync, host, path, lastErrorText());
        return false;
    }
    stats(s)->logSyncs++;
    return true;
}

// D1, D2: the journal's name made durable, after its creation or its
// removal. 4341 names the directory.
bool syncJournalDirectory(const char *host, const char *path, int location) {
    if (fnmSyncDirectoryOf(host, path) == 0) return true;
    const std::string error = lastErrorText();
    fsmErr(location, fsmMsgFileSync, host, fnmPathName(path), error.c_str());
    return false;
}

}  // namespace

namespace {

// A journal file for a new use; reuse: a cached file whose next label is
// durable (C4) is taken without being emptied.
int openForUse(uint32_t lfdId, const char *host, const char *path, bool reuse) {
    if (!namesFit(host, path)) return -1;
    fsmSessionData *s = fsmGetWS();
    if (fsmLogCacheEntry *c = cacheFind(s, lfdId, host, path)) {
        // C4: the label of this use is on disk, and it ends the chain at the
        // first record the last use left (C2): nothing to empty or sync.
        // The label must still be the one this session wrote: a file that
        // another process sharing the cache (a forked child) has written
        // since is emptied as any other, under a generation past its label.
        if (reuse && c->nextLabelDurable) {
            if (labelInFileIs(c->fd, c->nextLabel)) {
                c->deleted = 0;
                return c->fd;
            }
            c->generation = generationInFile(c->fd);
        }
        c->nextLabelDurable = 0;
        // Reused by truncation: the file stays open across transactions.
        if (c->generation == 0) c->generation = generationInFile(c->fd);
        if (fnmTruncate(c->fd, fnmFileOffsetMake(0)) != 0) {
            fsmErr(locTruncateCached, fsmMsgJournalTruncate, host, path, lastErrorText());
            return -1;
        }
        if (!syncEmptied(s, c->fd, host, path)) return -1;
        c->deleted = 0;
        return c->fd;
    }
    stats(s)->logCreates++;
    // O1: the file's owner lock is taken before anything is emptied: a journal
    // that another open file holds is a live transaction's, and emptying
    // it would destroy that transaction's undo records. The lock stays
    // with the cached file; it tells recovery that this process lives.
    // Created under the process umask: the copies hold before-images of
    // pages and must not be open to every user.
    // A journal of the session's own that a failed abort left keeps its
    // lock, which its next transaction takes back.
    int lock = takeHeld(s, host, path, true);
    const int owner = lock >= 0 ? int(fnmOwnerTaken)
                                : fnmOwnerLock(host, path, 1, fsmLogCreateMode, &lock, nullptr);
    if (owner < 0 || owner == fnmOwnerBusy) {
        if (owner == fnmOwnerBusy) fnmSetLastErrorErrno(EBUSY);
        fsmErr(locCreate, fsmMsgJournalOpen, host, path, lastErrorText());
        return -1;
    }
    // A locked file exists; a file that cannot be locked (a remote journal
    // host) is made by its open. Either is emptied below.
    const bool locked = owner == fnmOwnerTaken;
    int fd = locked ? fnmOpen(host, path, O_RDWR, 0)
                    : fnmOpen(host, path, fsmLogCreateFlags, fsmLogCreateMode);
    if (fd < 0) {
        fsmErr(locCreate, fsmMsgJournalOpen, host, path, lastErrorText());
        fnmOwnerUnlock(lock);
        return -1;
    }
    // A journal left by an earlier process: its generation is read before
    // it is emptied, so that the new use takes another.
    const uint32_t previous = generationInFile(fd);
    if (fnmTruncate(fd, fnmFileOffsetMake(0)) != 0) {
        fsmErr(locTruncateOpened, fsmMsgJournalTruncate, host, path, lastErrorText());
        fnmClose(fd);
        fnmOwnerUnlock(lock);
        return -1;
    }
    if (!cacheAdd(fd, lfdId, host, path, lock, true)) {
        fnmClose(fd);
        fnmOwnerUnlock(lock);
        return -1;
    }
    cacheFind(s, lfdId, host, path)->generation = previous;
    if (!syncEmptied(s, fd, host, path)) return -1;
    // D1: without its name on disk the journal may vanish in a power loss
    // after the pages it protects were written, leaving nothing to undo
    // them. A journal reused from the cache above kept its name.
    if (!syncJournalDirectory(host, path, locSyncCreated)) return -1;
    return fd;
}

}  // namespace

int create_log_file(uint32_t lfdId, const char *host, const char *path) {
    return openForUse(lfdId, host, path, false);
}

int begin_log_file(uint32_t lfdId, const char *host, const char *path) {
    return openForUse(lfdId, host, path, true);
}

}  // extern "C"

namespace {

// reopen_log_file_no_sig with the session's block.
int reopenCopy(fsmSessionData *s, uint32_t lfdId, const char *host, const char *path,
               fnmError *error) {
    const bool direct = s != nullptr && s->logSession != nullptr && s->logSession->directMode;
    fnmErrorClear(error);
    if (!direct) {
        if (fsmLogCacheEntry *c = cacheFind(s, lfdId, host, path)) {
            if (fnmSeek(c->fd, fnmFileOffsetMake(0)) != 0) {
                if (error != nullptr) fnmGetLastError(error);
                return -1;
            }
            // C4: whoever reopens the file may write records under the label
            // on disk (an abort's closing ECOM); the next use empties it.
            c->nextLabelDurable = 0;
            c->deleted = 0;
            return c->fd;
        }
    }
    if (strlen(host) > fsmLogCacheHostMax || strlen(path) > fsmLogCachePathMax) {
        fnmSetLastErrorErrno(ENAMETOOLONG);
        if (error != nullptr) fnmGetLastError(error);
        return -1;
    }
    stats(s)->logCreates++;
    // A foreign journal read directly (printing, the information scan) is
    // never locked; one that enters the cache carries its lock.
    bool own = false;
    const int lock = direct ? -1 : ownerLockForReopen(s, host, path, &own);
    int fd = fnmOpen(host, path, fsmLogReopenFlags, 0);
    if (fd < 0) {
        if (error != nullptr) fnmGetLastError(error);
        fnmOwnerUnlock(lock);
        return -1;
    }
    if (!direct && !cacheAdd(fd, lfdId, host, path, lock, own)) {
        fnmClose(fd);
        fnmOwnerUnlock(lock);
        return -1;
    }
    return fd;
}

}  // namespace

extern "C" {

int reopen_log_file_no_sig(uint32_t lfdId, const char *host, const char *path, fnmError *error) {
    return reopenCopy(fsmGetWS(), lfdId, host, path, error);
}

int reopen_log_file(uint32_t lfdId, const char *host, const char *path) {
    fnmError error;
    int fd = reopen_log_file_no_sig(lfdId, host, path, &error);
    if (fd < 0) fsmErr(locReopen, fsmMsgJournalReopen, host, path, error.message());
    return fd;
}

int write_log_start(fsmLogDesc *desc, uint32_t lfdId) {
    if (!FSM_CHECK(desc)) return fsmFailure;
    desc->currentTimestamp++;
    // A new use of the file: every record it gets is checked under a
    // generation that none of the file's earlier uses had (C2).
    const fsmLogFileEntry *first = desc->files;
    fsmLogCacheEntry *c = first != nullptr
                              ? cacheFind(fsmGetWS(), first->lfdId, first->host, first->path)
                              : nullptr;
    desc->version = fsmLogFormatVersion;
    desc->generation = nextGeneration(c != nullptr ? c->generation : 0);
    if (c != nullptr) c->generation = desc->generation;
    uint8_t label[fsmLogLabelSize];
    if (!encodeLabel(label, desc, lfdId, desc->currentTimestamp, fsmLogSrcOriginal))
        return fsmFailure;
    // C4: a file taken without being emptied holds the last use's records
    // after its label; they end the new chain only under a label of another
    // generation that is on disk before any record of the new use.
    const bool notEmptied = c != nullptr && c->nextLabelDurable;
    if (c != nullptr) c->nextLabelDurable = 0;
    const bool onDisk = notEmptied && memcmp(label, c->nextLabel, fsmLogLabelSize) == 0;
    if (!onDisk) {
        if (do_log_write(desc, desc->position + desc->lastLength, label, fsmLogLabelSize) != fsmOK)
            return fsmFailure;
        if (notEmptied && do_log_sync(desc) != fsmOK) return fsmFailure;  // C4
    }
    desc->position = 0;
    desc->lastLength = fsmLogLabelSize;
    return fsmOK;
}

int write_next_log_label(fsmLogDesc *desc) {
    if (!FSM_CHECK(desc)) return -1;
    const fsmLogFileEntry *e = desc->files;
    if (e == nullptr || e->next != nullptr || desc->version != fsmLogFormatVersion) return 0;
    fsmLogCacheEntry *c = cacheFind(fsmGetWS(), e->lfdId, e->host, e->path);
    if (c == nullptr || c->generation != desc->generation) return 0;
    c->nextLabelDurable = 0;
    // The label write_log_start gives the file's next use: generation one
    // more, the first timestamp of a new descriptor, "Original".
    fsmLogDesc next = *desc;
    next.generation = nextGeneration(desc->generation);
    if (!encodeLabelOf(c->nextLabel, &next, next.generation, e->lfdId, 1, fsmLogSrcOriginal))
        return 0;
    // Not signalled: the commit goes on without the next label once the
    // label of this use is back (a signalled 4704 would owe an abort).
    if (unreachable(e->lfdId) || !writeCopy(e->fd, 0, c->nextLabel, fsmLogLabelSize)) return -1;
    return 1;
}

int restore_log_label(fsmLogDesc *desc) {
    if (!FSM_CHECK(desc)) return fsmFailure;
    const fsmLogFileEntry *e = desc->files;
    if (e == nullptr) return fsmOK;
    if (fsmLogCacheEntry *c = cacheFind(fsmGetWS(), e->lfdId, e->host, e->path))
        c->nextLabelDurable = 0;
    uint8_t label[fsmLogLabelSize];
    if (!encodeLabel(label, desc, e->lfdId, desc->currentTimestamp, e->state)) return fsmFailure;
    if (unreachable(e->lfdId) || !writeCopy(e->fd, 0, label, fsmLogLabelSize))
        return fsmErr(locWrite, fsmMsgJournalWrite, int(fsmLogLabelSize), e->host, e->path,
                      lastErrorText());
    return fsmOK;
}

void next_log_label_durable(fsmLogDesc *desc) {
    const fsmLogFileEntry *e = desc != nullptr ? desc->files : nullptr;
    if (e == nullptr) return;
    if (fsmLogCacheEntry *c = cacheFind(fsmGetWS(), e->lfdId, e->host, e->path))
        c->nextLabelDurable = 1;
}

int do_add_new_file(fsmLogDesc *desc, fsmControlDesc *controller, int src) {
    if (!FSM_CHECK(desc) || !checkBegunAndOpen(desc)) return fsmFailure;
    if (checkControllerNames(controller) == nullptr) return fsmFailure;
    const uint32_t lfdId = controller->lfdId;
    const char *host = controller->journalHost;
    const char *path = controller->journalPath;
    int fd = create_log_file(lfdId, host, path);
    if (fd < 0) return fsmFailure;

    const int32_t savedPosition = desc->position;
    const int64_t end = int64_t(desc->position) + desc->lastLength;
    auto fail = [&]() {
        desc->position = savedPosition;
        return fsmFailure;
    };

    // Timestamp 0 marks the copy as being filled until its bytes are the
    // journal's: a crash meanwhile leaves a copy no reconnect takes as
    // current.
    const uint32_t labelSize = fsmLogLabelSizeOf(desc->version);
    uint8_t label[fsmLogLabelSize];
    if (!encodeLabel(label, desc, lfdId, 0, src)) return fail();
    if (!writeCopy(fd, 0, label, labelSize)) {
        fsmErr(locNewLabel, fsmMsgJournalWrite, int(labelSize), host, path, lastErrorText());
        return fail();
    }
    desc->position = int32_t(labelSize);
    if (fnmSeek(fd, fnmFileOffsetMake(labelSize)) != 0) {
        fsmErr(locNewSeek, fsmMsgFileSeek, int(labelSize), host, path, lastErrorText());
        return fail();
    }
    // The journal's records as the verified reader reads them, each
    // written as it stands: the copy holds nothing the first copy would not
    // verify.
    while (desc->position < end) {
        fsmLogVerified record;
        const int rc = fsmLogReadRecord(desc, &record);
        if (rc == fsmLogCheckFails) {
            fsmErr(locCopyCheck, fsmMsgJournalCheck, "record", int(record.start), record.stored,
                   record.computed);
            return fail();
        }
        if (rc == fsmLogEndOfJournal) {
            fsmInternalError("Unexpected end of file while copying the record at %d of %s",
                             int(record.start), desc->files != nullptr ? desc->files->path : "");
            return fail();
        }
        if (rc != fsmOK) return fail();
        if (!writeCopy(fd, record.start, record.payload.array->data, record.size)) {
            fsmErr(locNewCopy, fsmMsgJournalWrite, int(record.size), host, path, lastErrorText());
            return fail();
        }
    }
    if (!encodeLabel(label, desc, lfdId, desc->currentTimestamp, src)) return fail();
    if (!writeCopy(fd, 0, label, labelSize)) {
        fsmErr(locNewLabel, fsmMsgJournalWrite, int(labelSize), host, path, lastErrorText());
        return fail();
    }
    // The copy's file now holds this use of the journal.
    if (fsmLogCacheEntry *c = cacheFind(fsmGetWS(), lfdId, host, path))
        c->generation = desc->generation;
    desc->position = savedPosition;
    return add_file_entry(desc, lfdId, host, path, fd, src);
}

int fsmLogAddNewFile(fsmLogDesc *desc, fsmControlDesc *controller) {
    if (noLog(fsmGetWS())) return fsmOK;
    // The copies there are hold the record that names the partition (its
    // CONNECT) durably before the partition's copy is created: recovery
    // reaches the copies through those records, and a power loss that kept
    // the new copy but not the record would leave a copy that no recovery
    // of this journal finds, to be taken later for a journal of its own
    // whose first copy is gone.
    if (do_log_sync(desc) != fsmOK) return fsmFailure;
    return do_add_new_file(desc, controller, fsmLogSrcOriginal);
}

}  // extern "C"

namespace {

// True when the file fd holds, from `from` to `end`, the bytes the
// journal's first copy holds there; false when they differ or either
// cannot be read whole.
bool holdsJournalBytes(const fsmLogDesc *desc, int fd, uint64_t from, uint64_t end) {
    if (desc->files == nullptr) return false;
    char mine[4096], journal[4096];
    for (uint64_t at = from; at < end;) {
        const uint32_t n = uint32_t(std::min<uint64_t>(sizeof mine, end - at));
        uint32_t gotMine = 0, gotJournal = 0;
        if (readFully(fd, at, mine, n, &gotMine) != 1 ||
            readFully(desc->files->fd, at, journal, n, &gotJournal) != 1 ||
            memcmp(mine, journal, n) != 0)
            return false;
        at += n;
    }
    return true;
}

}  // namespace

extern "C" {

int fsmLogReconnectFile(fsmLogDesc *desc, fsmControlDesc *controller) {
    fsmSessionData *s = fsmGetWS();
    if (noLog(s)) return fsmOK;
    if (!FSM_CHECK(desc) || !checkBegunAndOpen(desc)) return fsmFailure;
    if (checkControllerNames(controller) == nullptr) return fsmFailure;
    fsmLogSession *session = fsmLogSessionGet();
    if (session == nullptr) return fsmFailure;
    const uint32_t lfdId = controller->lfdId;
    const char *host = controller->journalHost;
    const char *path = controller->journalPath;
    auto unreachableCopy = [&]() {
        s->partitionDown = 1;
        return fsmErr(locReconnect, fsmMsgJournalReopen, host, path, lastErrorText());
    };

    int exists = unreachable(lfdId) ? 0 : fnmExists(host, path);
    if (exists == 0) return unreachableCopy();
    if (exists == 2) return do_add_new_file(desc, controller, fsmLogSrcRecreated);

    int fd = reopenCopy(s, lfdId, host, path, nullptr);
    if (fd < 0) return unreachableCopy();
    uint8_t bytes[fsmLogLabelSize];
    uint32_t got = 0;
    int r = readFully(fd, 0, bytes, fsmLogLabelSize, &got);
    if (r < 0) {
        s->partitionDown = 1;
        return fsmErr(locReconnect, fsmMsgJournalReopen, host, path, lastErrorText());
    }
    fsmLogRecLabel label = {};
    // The version byte decides how long the label is.
    const uint32_t labelSize = got > fsmLogLabelVersionOffset &&
                                       bytes[fsmLogLabelVersionOffset] != fsmLogFormatVersion
                                   ? uint32_t(fsmLogLabelSizeNoCheck)
                                   : uint32_t(fsmLogLabelSize);
    // A label of zeros, or one of this version that fails its check, was
    // never synced: a label is rewritten whole inside the first sector, so
    // only a power loss before the copy's first sync leaves one (the file's
    // length came back, the label's bytes did not). Nothing relied on such
    // a copy yet; it is rebuilt as a short file is.
    uint32_t labelGeneration = 0;
    const bool noLabel =
        got >= labelSize &&
        (allZero(bytes, labelSize) ||
         (labelSize == fsmLogLabelSize && !fsmLogLabelGenerationOf(bytes, got, &labelGeneration)));
    if (got >= labelSize && !noLabel) {
        fsmLogArray array = {nullptr, 0};
        log_buf buf;
        log_buf_init(&buf, &array);
        int decoded = log_buf_fill_from_memory(&buf, bytes, labelSize) &&
                      decode_label(&buf, &label);
        fosFree(array.data);
        if (!decoded) {
            s->partitionDown = 1;
            return fsmFailure;
        }
    }
    // A copy of another use of the file (another version or generation),
    // like a short file (timestamp 0, source "Unknown"), is rebuilt: its
    // records would not verify as this journal's.
    const bool sameUse = label.version == desc->version &&
                         (label.version == fsmLogFormatVersionNoCheck ||
                          label.generation == desc->generation);
    if (!sameUse) label.timestamp = 0;
    if (label.timestamp > desc->currentTimestamp) {
        session->newerJournalLfd = lfdId;
        if (session->quietReopenCount == 0)
            fsmErr(locNewer, fsmMsgJournalNewer, int(label.timestamp), int(lfdId),
                   int(primaryPartition(s)), int(desc->currentTimestamp));
        return fsmFailure;
    }
    // A copy of the same use that holds less than the journal's records
    // missed the end of a cut the others made (a writer that died between
    // the copies' truncations of a level's end, T7): it is rebuilt as an
    // older one is, so that every copy holds the journal's bytes again and
    // the undo may read any of them.
    fnmFileOffset size;
    const uint64_t end = uint64_t(int64_t(desc->position) + desc->lastLength);
    const bool missedCut = label.timestamp == desc->currentTimestamp &&
                           fnmGetSize(fd, &size) == 0 && fnmFileOffsetValue(size) < end;
    // Nor may it hold other bytes than the journal's up to the journal's
    // end: a power loss keeps, of each copy's writes since its last sync,
    // a subset of its own, so two copies may each miss a record the other
    // kept. The undo reads the copy reconnected last; it is rebuilt unless
    // it holds the very records the journal was read to.
    const bool otherBytes = label.timestamp == desc->currentTimestamp && !missedCut &&
                            !holdsJournalBytes(desc, fd, labelSize, end);
    if (label.timestamp < desc->currentTimestamp || missedCut || otherBytes) {
        cacheForget(s, lfdId, host, path);
        int src = label.src == fsmLogSrcOriginal ? int(fsmLogSrcUpdated) : int(label.src);
        return do_add_new_file(desc, controller, src);
    }
    return add_file_entry(desc, lfdId, host, path, fd, label.src);
}

int fsmLogRemoveFileEntry(fsmLogDesc *desc, uint32_t lfdId, int removeFromList) {
    if (!FSM_CHECK(desc)) return fsmFailure;
    fsmLogFileEntry *entry = nullptr;
    for (fsmLogFileEntry *e = desc->files; e != nullptr; e = e->next)
        if (e->lfdId == lfdId) entry = e;
    if (!FSM_CHECK(entry)) return fsmFailure;
    unlinkEntry(desc, entry);
    fsmSessionData *s = fsmGetWS();
    if (removeFromList) {
        cacheForget(s, entry->lfdId, entry->host, entry->path);
    } else if (fsmLogCacheEntry *c = cacheFind(s, entry->lfdId, entry->host, entry->path)) {
        c->deleted = 1;
    }
    freeEntry(entry);
    return fsmOK;
}

int update_timestamps(fsmLogDesc *desc) {
    if (!FSM_CHECK(desc)) return fsmFailure;
    const uint32_t timestamp = ++desc->currentTimestamp;
    // The label's timestamp field in the writer's order, which is ours. In
    // version 21 the check covers it: the whole label goes in one write,
    // inside the file's first sector, so a power loss leaves the old label
    // or the new one.
    uint8_t word[fsmLogU32Size];
    memcpy(word, &timestamp, sizeof word);
    const bool whole = desc->version != fsmLogFormatVersionNoCheck;
    const uint32_t size = whole ? uint32_t(fsmLogLabelSize) : uint32_t(fsmLogU32Size);
    for (fsmLogFileEntry *e = desc->files; e != nullptr; e = e->next) {
        uint8_t label[fsmLogLabelSize];
        const bool encoded = !whole || encodeLabel(label, desc, e->lfdId, timestamp, e->state);
        if (!unreachable(e->lfdId) && encoded &&
            (whole ? writeCopy(e->fd, 0, label, size)
                   : writeCopy(e->fd, fsmLogLabelTimestampOffset, word, size)))
            continue;
        FailedCopy failed(e);
        // Declaring the partition down takes the copy out and raises the
        // timestamps again, over every copy that is left.
        if (!dropCopy(desc, e))
            return fsmErr(locTimestamp, fsmMsgJournalWrite, int(size), failed.host, failed.path,
                          failed.error);
        if (desc->currentTimestamp > timestamp) return fsmOK;
        return fsmAssertFailed(__FILE__, __LINE__, "logDesc->currentTimestamp > timestamp");
    }
    return fsmOK;
}

// ---- All copies ------------------------------------------------------------------------------

int do_log_write(fsmLogDesc *desc, int32_t offset, const void *bytes, uint32_t n) {
    if (!FSM_CHECK(desc)) return fsmFailure;
    fsmWriteHook(fsmLogHookRecord);
    // The back-links are signed 32-bit offsets: a record that would reach
    // 2 GiB fails instead of wrapping.
    if (offset < 0 || int64_t(offset) + n > 0x7FFFFFFF) {
        fnmSetLastErrorNM(fnmNMOffsetTooLarge);
        const fsmLogFileEntry *e = desc->files;
        return fsmErr(locTooFar, fsmMsgJournalWrite, int(n), e ? e->host : "", e ? e->path : "",
                      lastErrorText());
    }
    return forAllCopies(
        desc, [&](fsmLogFileEntry *e) { return writeCopy(e->fd, offset, bytes, n) != 0; },
        [&](const FailedCopy &f) {
            fsmErr(locWrite, fsmMsgJournalWrite, int(n), f.host, f.path, f.error);
        });
}

}  // extern "C"

namespace {

// do_log_sync with the session's block.
int syncCopies(fsmSessionData *s, fsmLogDesc *desc) {
    if (!FSM_CHECK(desc)) return fsmFailure;
    int rc = forAllCopies(
        desc, [](fsmLogFileEntry *e) { return fnmSync(e->fd) == 0; },
        [](const FailedCopy &f) { fsmErr(locSync, fsmMsgFileSync, f.host, f.path, f.error); });
    if (rc == fsmOK) stats(s)->logSyncs++;
    return rc;
}

}  // namespace

extern "C" {

int do_log_sync(fsmLogDesc *desc) { return syncCopies(fsmGetWS(), desc); }

// The cut is synced before it returns: the records written next reuse the
// cut records' offsets (a micro transaction's level, the transaction after
// a commit-and-hold), and a cut records' bytes coming back after a power
// loss would chain on from the record before them (same transaction id,
// back-link and micro-transaction id) or mix with the new records' bytes.
int do_log_truncate(fsmLogDesc *desc, int32_t length, const char *hookKind) {
    if (!FSM_CHECK(desc)) return fsmFailure;
    if (hookKind != nullptr) fsmWriteHook(hookKind);
    if (forAllCopies(
            desc,
            [&](fsmLogFileEntry *e) {
                return fnmTruncate(e->fd, fnmFileOffsetMake(uint64_t(length < 0 ? 0 : length))) ==
                       0;
            },
            [](const FailedCopy &f) {
                fsmErr(locTruncate, fsmMsgJournalTruncate, f.host, f.path, f.error);
            }) != fsmOK)
        return fsmFailure;
    // The before-images the cut took are the journal's no more: a page
    // written again is imaged again.
    const fsmSessionData *ws = fsmGetWS();
    if (ws != nullptr && desc == ws->logDesc) fsmLogForgetImagesFrom(length);
    return do_log_sync(desc);
}

int do_log_mark_deleted(fsmLogDesc *desc) {
    if (!FSM_CHECK(desc)) return fsmFailure;
    const fsmSessionData *s = fsmGetWS();
    return forAllCopies(
        desc,
        [s](fsmLogFileEntry *e) {
            if (fsmLogCacheEntry *c = cacheFind(s, e->lfdId, e->host, e->path)) c->deleted = 1;
            return true;
        },
        [](const FailedCopy &) {});
}

int fsmLogClose(fsmLogDesc *desc) {
    if (!FSM_CHECK(desc)) return fsmFailure;
    fsmSessionData *s = fsmGetWS();
    const bool direct = s != nullptr && s->logSession != nullptr && s->logSession->directMode;
    int rc = forAllCopies(
        desc,
        [&](fsmLogFileEntry *e) {
            bool ok = true;
            if (direct) {
                ok = e->fd < 0 || fnmClose(e->fd) == 0;
            } else {
                ok = cacheForget(s, e->lfdId, e->host, e->path);
            }
            e->fd = -1;
            return ok;
        },
        [](const FailedCopy &f) { fsmErr(locClose, fsmMsgFileClose, f.host, f.path, f.error); });
    if (rc == fsmOK) desc->flags &= uint8_t(~fsmLogFlagOpen);
    return rc;
}

}  // extern "C"

namespace {

int reopenAll(fsmLogDesc *desc) {
    fsmSessionData *s = fsmGetWS();
    for (fsmLogFileEntry *e = desc->files; e != nullptr; e = e->next) e->done = 0;
    for (;;) {
        size_t count = 0, capacity = 0;
        uint32_t *failed = nullptr;
        bool pending = false;
        for (fsmLogFileEntry *e = desc->files; e != nullptr; e = e->next) {
            if (e->done) continue;
            fnmError error;
            int fd = unreachable(e->lfdId) ? -1 : reopenCopy(s, e->lfdId, e->host, e->path, &error);
            if (fd >= 0) {
                e->fd = fd;
                e->done = 1;
                continue;
            }
            pending = true;
            if (count == capacity) {
                capacity = capacity ? 2 * capacity : 100;
                void *grown = fosRealloc(failed, capacity * sizeof(uint32_t));
                if (grown == nullptr) {
                    fosFree(failed);
                    return fsmErr(locReopenAll, fsmMsgNoMemory, int(capacity * sizeof(uint32_t)));
                }
                failed = static_cast<uint32_t *>(grown);
            }
            failed[count++] = e->lfdId;
        }
        for (size_t i = 0; i < count; ++i) {
            fsmLogFileEntry *e = nullptr;
            for (fsmLogFileEntry *x = desc->files; x != nullptr; x = x->next)
                if (x->lfdId == failed[i]) e = x;
            if (e == nullptr) continue;
            FailedCopy copy(e);
            if (!dropCopy(desc, e)) {
                fosFree(failed);
                return fsmErr(locReopenAll, fsmMsgJournalReopen, copy.host, copy.path, copy.error);
            }
        }
        fosFree(failed);
        if (!pending) return fsmOK;
    }
}

}  // namespace

extern "C" {

int fsmLogReopen(fsmLogDesc *desc) {
    if (!FSM_CHECK(desc)) return fsmFailure;
    if (flag(desc, fsmLogFlagOpen)) return fsmOK;
    if (reopenAll(desc) != fsmOK) return fsmFailure;
    fsmLogInitDescFields(desc);
    desc->flags |= fsmLogFlagBegun | fsmLogFlagOpen;
    return fsmOK;
}

int fsmLogRefreshCopies(fsmLogDesc *desc) {
    if (!FSM_CHECK(desc)) return fsmFailure;
    fsmSessionData *s = fsmGetWS();
    for (fsmLogFileEntry *e = desc->files; e != nullptr; e = e->next) {
        if (unreachable(e->lfdId)) continue;
        const int fd = fnmOpen(e->host, e->path, fsmLogReopenFlags, 0);
        if (fd < 0) return fsmFailure;
        // The old descriptor's connection failed: its close only lets it go.
        if (e->fd >= 0) fnmClose(e->fd);
        if (fsmLogCacheEntry *c = cacheFind(s, e->lfdId, e->host, e->path)) c->fd = fd;
        e->fd = fd;
    }
    fnmClearLastError();
    return fsmOK;
}

int fsmLogReopenNoRewind(fsmLogDesc *desc) {
    if (!FSM_CHECK(desc)) return fsmFailure;
    if (flag(desc, fsmLogFlagOpen)) return fsmOK;
    if (reopenAll(desc) != fsmOK) return fsmFailure;
    desc->flags |= fsmLogFlagOpen;
    return fsmOK;
}

// ---- Deferred sync ------------------------------------------------------------------------

int queue_log_requests(fsmLogDesc *desc) {
    if (!FSM_CHECK(desc)) return fsmFailure;
    fsmSessionData *s = fsmGetWS();
    if (s == nullptr || !s->queueLogSyncs) return syncCopies(s, desc);
    desc->flags |= fsmLogFlagSyncPending;
    return fsmOK;
}

int fsmFlushLogRequests(void) {
    fsmSessionData *s = fsmGetWS();
    if (s == nullptr || !s->queueLogSyncs || s->logDesc == nullptr ||
        !flag(s->logDesc, fsmLogFlagSyncPending))
        return fsmOK;
    // The mark stays on failure, so the next flush tries again.
    if (syncCopies(s, s->logDesc) != fsmOK) return fsmFailure;
    s->logDesc->flags &= uint8_t(~fsmLogFlagSyncPending);
    return fsmOK;
}

// ---- Disconnecting partitions and the cache --------------------------------------------------

int fsmDisconnectLog(fsmLogDesc *desc, uint32_t lfdId) {
    fsmSessionData *s = fsmGetWS();
    if (noLog(s) || desc == nullptr) return fsmOK;
    fsmLogFileEntry *entry = nullptr;
    for (fsmLogFileEntry *e = desc->files; e != nullptr; e = e->next)
        if (e->lfdId == lfdId) entry = e;
    // A partition read but never updated has no copy: nothing leaves.
    if (entry == nullptr) return fsmOK;
    unlinkEntry(desc, entry);
    cacheForget(s, entry->lfdId, entry->host, entry->path);
    freeEntry(entry);
    return update_timestamps(desc);
}

int fsmFinishDisconnectingLog(fsmLogDesc *desc, fsmControlDesc *controller) {
    fsmSessionData *s = fsmGetWS();
    if (noLog(s)) return fsmOK;
    if (checkControllerNames(controller) == nullptr) return fsmFailure;
    cacheForget(s, controller->lfdId, controller->journalHost, controller->journalPath);
    return desc != nullptr ? update_timestamps(desc) : fsmOK;
}

int fsmCheckIfLogIsDisconnected(uint32_t lfdId, const char *journalHost, const char *journalPath) {
    fsmSessionData *s = fsmGetWS();
    if (noLog(s)) return fsmOK;
    if (!FSM_CHECK(journalHost) || !FSM_CHECK(journalPath)) return fsmFailure;
    cacheForget(s, lfdId, journalHost, journalPath);
    return s != nullptr && s->logDesc != nullptr ? update_timestamps(s->logDesc) : fsmOK;
}

int fsmLogMarkedDeletedInLogList(fsmControlDesc *controller) {
    fsmSessionData *s = fsmGetWS();
    if (noLog(s) || controller == nullptr || controller->journalHost == nullptr ||
        controller->journalPath == nullptr)
        return 0;
    fsmLogCacheEntry *c = cacheFind(s, controller->lfdId, controller->journalHost,
                                    controller->journalPath);
    return c != nullptr && c->deleted;
}

void fsmDeleteCachedLogFiles(void) {
    fsmSessionData *s = fsmGetWS();
    if (s == nullptr || !s->initialized || s->logSession == nullptr) return;
    while (fsmLogCacheEntry *c = s->logSession->cache) {
        s->logSession->cache = c->next;
        if (c->fd >= 0 && fnmClose(c->fd) != 0)
            fsmErr(locCacheClose, fsmMsgFileClose, c->host, c->path, lastErrorText());
        // Removed while still locked: no other process takes a journal
        // being removed for one of a dead process.
        if (c->deleted) {
            s->stats.logUnlinks++;
            if (fnmRemove(c->host, c->path) != 0)
                fsmErr(locCacheRemove, fsmMsgFileDelete, c->host, c->path, lastErrorText());
            // D2: a removal lost in a power loss brings back a journal whose
            // transaction was ended (committed, or rolled back by recovery)
            // to be recovered again.
            else syncJournalDirectory(c->host, c->path, locSyncRemoved);
        }
        if (!keepLeft(s->logSession, c)) releaseOwnerLock(c->ownerLock);
        fosFree(c);
    }
}

void fsmClearLogList(void) {
    fsmSessionData *s = fsmGetWS();
    if (s == nullptr || s->logSession == nullptr) return;
    while (fsmLogCacheEntry *c = s->logSession->cache) {
        s->logSession->cache = c->next;
        releaseOwnerLock(c->ownerLock);
        fosFree(c);
    }
    while (fsmLogHeldJournal *h = s->logSession->left) {
        s->logSession->left = h->next;
        releaseOwnerLock(h->ownerLock);
        fosFree(h);
    }
}

// ---- Ownership ------------------------------------------------------------------------------

// O1: the owner lock, never a process number, tells a live journal; a
// journal found gone stays held until its recovery reopens it.
int fsmLogOwnerState(const char *host, const char *path, int hold) {
    if (host == nullptr) host = "";
    if (path == nullptr) return fsmLogOwnerUnknown;
    auto probe = [&]() {
        switch (fnmOwnerProbe(host, path)) {
        case fnmOwnerBusy: return int(fsmLogOwnerLive);
        case fnmOwnerFree:
        case fnmOwnerAbsent: return int(fsmLogOwnerGone);
        default: return int(fsmLogOwnerUnknown);
        }
    };
    fsmLogSession *session = hold ? fsmLogSessionGet() : nullptr;
    if (session == nullptr || strlen(host) > fsmLogCacheHostMax ||
        strlen(path) > fsmLogCachePathMax)
        return probe();
    for (fsmLogHeldJournal *h = session->held; h != nullptr; h = h->next)
        if (sameName(h->host, h->path, host, path)) return fsmLogOwnerGone;
    // The session's own journal files are held by the session itself.
    for (fsmLogCacheEntry *c = session->cache; c != nullptr; c = c->next)
        if (sameName(c->host, c->path, host, path)) return fsmLogOwnerLive;
    int lock = -1;
    switch (fnmOwnerLock(host, path, 0, 0, &lock, nullptr)) {
    case fnmOwnerTaken: break;
    case fnmOwnerBusy: return fsmLogOwnerLive;
    case fnmOwnerAbsent: return fsmLogOwnerGone;
    case fnmOwnerNoLocks: return fsmLogOwnerUnknown;
    default:
        // Not to be locked by this process (a journal it may read but not
        // write): whether another holds it still tells.
        return probe();
    }
    auto *h = static_cast<fsmLogHeldJournal *>(fosCalloc(1, sizeof(fsmLogHeldJournal)));
    if (h == nullptr) {
        // Gone all the same; only the guard until the recovery is lost.
        fnmOwnerUnlock(lock);
        return fsmLogOwnerGone;
    }
    h->ownerLock = lock;
    strcpy(h->host, host);
    strcpy(h->path, path);
    h->next = session->held;
    session->held = h;
    return fsmLogOwnerGone;
}

void fsmLogReleaseHeldJournal(const char *host, const char *path) {
    fsmSessionData *s = fsmGetWS();
    if (s == nullptr || s->logSession == nullptr) return;
    for (fsmLogHeldJournal **p = &s->logSession->held; *p != nullptr;) {
        fsmLogHeldJournal *h = *p;
        if (host != nullptr && path != nullptr && !sameName(h->host, h->path, host, path)) {
            p = &h->next;
            continue;
        }
        *p = h->next;
        fnmOwnerUnlock(h->ownerLock);
        fosFree(h);
    }
}

// ---- Reading ---------------------------------------------------------------------------------

int do_log_read_sig_eof(fsmLogDesc *desc, uint32_t n, void *buffer, int eofIsError) {
    if (!FSM_CHECK(desc)) return fsmFailure;
    if (buffer == nullptr) return fsmAssertFailed(__FILE__, __LINE__, "pData");
    fsmCounters *counters = stats(fsmGetWS());
    counters->logReads++;
    counters->logBytesRead += n;
    uint8_t *out = static_cast<uint8_t *>(buffer);
    uint32_t done = 0;
    while (done < n) {
        fsmLogFileEntry *e = desc->files;
        if (e == nullptr)
            return fsmErr(locRead, fsmMsgJournalRead, int(n), "", "", lastErrorText());
        uint32_t got = 0;
        int r = unreachable(e->lfdId) ? -1
                                      : readFully(e->fd, uint64_t(uint32_t(desc->position)),
                                                  out + done, n - done, &got);
        done += got;
        desc->position += int32_t(got);
        if (r > 0) break;
        if (r == 0) {
            if (!eofIsError) return fsmLogEndOfJournal;
            fsmInternalError("Unexpected end of file while reading %d at %d bytes in file %s::%s",
                             int(n), int(desc->position), e->host, e->path);
            return fsmFailure;
        }
        // Another copy holds the same bytes: drop this one and go on there.
        FailedCopy failed(e);
        if (e->next == nullptr || !dropCopy(desc, e))
            return fsmErr(locRead, fsmMsgJournalRead, int(n), failed.host, failed.path,
                          failed.error);
    }
    return fsmOK;
}

}  // extern "C"

namespace {

// Reads n bytes of the journal at the descriptor's position into the
// buffer's array from offset `at` on; the buffer then ends after them.
int fillAt(log_buf *buf, fsmLogDesc *desc, uint32_t at, uint32_t n) {
    // A length beyond the end of the file is a record cut short: the end of
    // the journal, found before anything is allocated for it.
    if (const fsmLogFileEntry *e = desc->files) {
        fnmFileOffset size;
        if (!fsmLogIsUnreachable(e->lfdId) && fnmGetSize(e->fd, &size) == 0 &&
            uint64_t(uint32_t(desc->position)) + n > fnmFileOffsetValue(size))
            return fsmLogEndOfJournal;
    }
    if (!log_buf_need(buf, at + n)) return fsmFailure;
    int rc = do_log_read_sig_eof(desc, n, buf->array->data + at, 0);
    if (rc != fsmOK) return rc;
    buf->end = at + n;
    return fsmOK;
}

}  // namespace

extern "C" {

int log_buf_fill(log_buf *buf, fsmLogDesc *desc, uint32_t n) {
    fsmSessionData *s = fsmGetWS();
    if (s == nullptr || !FSM_CHECK(desc)) return fsmFailure;
    if (s->logArray == nullptr && fsmLogArrayInit(&s->logArray) != fsmOK) return fsmFailure;
    log_buf_init(buf, s->logArray);
    return fillAt(buf, desc, 0, n);
}

int read_label(fsmLogDesc *desc, fsmLogRecLabel *label) {
    if (!FSM_CHECK(desc)) return fsmFailure;
    log_buf buf;
    int rc = log_buf_fill(&buf, desc, fsmLogLabelSizeNoCheck);
    if (rc != fsmOK) return rc;
    // A label of zeros is no label: power loss took bytes that were never
    // synced (the file's length came back, its bytes did not), so nothing in
    // the journal protected a page (rule T1). It reads as the end of the
    // journal, as an empty file does.
    if (allZero(buf.array->data, fsmLogLabelSizeNoCheck)) return fsmLogEndOfJournal;
    // The version byte, at the same place in both, decides the label's
    // length: the rest of a version 21 label follows (any other version is
    // refused by the decoder).
    if (buf.array->data[fsmLogLabelVersionOffset] == fsmLogFormatVersion) {
        rc = fillAt(&buf, desc, fsmLogLabelSizeNoCheck, fsmLogLabelSize - fsmLogLabelSizeNoCheck);
        if (rc != fsmOK) return rc;
    }
    fsmLogRecLabel read;
    if (decode_label(&buf, &read) != fsmOK) return fsmFailure;
    if (buf.pos != buf.end)
        return fsmErr(locLeftOver, fsmMsgJournalLeftOver, int(buf.pos), int(buf.end));
    desc->version = read.version;
    desc->generation = read.generation;
    if (label != nullptr) *label = read;
    return fsmOK;
}

int fsmLogReadRecord(fsmLogDesc *desc, fsmLogVerified *record) {
    if (!FSM_CHECK(desc) || !FSM_CHECK(record)) return fsmFailure;
    memset(record, 0, sizeof *record);
    record->start = desc->position;
    log_buf &buf = record->payload;
    int rc = log_buf_fill(&buf, desc, fsmLogHeaderSize);
    if (rc != fsmOK) return rc;
    if (decode_header(&buf, &record->header) != fsmOK) return fsmFailure;
    const uint32_t length = record->header.length;
    // C3: a journal of version 20 has no checks; its records are taken as
    // they stand.
    const uint32_t check = fsmLogCheckSizeOf(desc->version);
    // A length no file of signed offsets holds is a record cut short.
    if (length > uint32_t(0x7FFFFFFF) - fsmLogHeaderSize - check) return fsmLogEndOfJournal;
    record->size = fsmLogHeaderSize + length + check;
    rc = fillAt(&buf, desc, fsmLogHeaderSize, length + check);
    if (rc != fsmOK) return rc;
    if (check != 0) {
        // C1: nothing of a record is used before its check holds.
        buf.pos = fsmLogHeaderSize + length;
        if (get_uint32(&buf, &record->stored) != fsmOK) return fsmFailure;
        record->computed = fsmLogRecordCheck(desc->generation, buf.array->data,
                                             fsmLogHeaderSize + length);
        if (record->computed != record->stored) return fsmLogCheckFails;
    }
    buf.pos = fsmLogHeaderSize;
    buf.end = fsmLogHeaderSize + length;
    return fsmOK;
}

int start_reading_log(fsmLogDesc *desc, fsmLogRecInfo *info, fsmLogRecLabel *label) {
    if (!FSM_CHECK(desc)) return fsmFailure;
    fsmLogRecLabel lab;
    int rc = read_label(desc, &lab);
    if (rc != fsmOK) return rc;
    desc->infoStart = desc->position;
    fsmLogVerified record;
    rc = fsmLogReadRecord(desc, &record);
    // An INFO record that fails its check was never whole, as one cut short.
    if (fsmLogJournalEnds(rc)) return fsmLogEndOfJournal;
    // A first record header of zeros, like a label of zeros, is bytes power
    // loss took before they were ever synced: no INFO record (a journal of
    // version 20 has no check to tell).
    if (rc == fsmOK && allZero(record.payload.array->data, fsmLogHeaderSize))
        return fsmLogEndOfJournal;
    if (rc != fsmOK) return rc;
    if (record.header.type != FSM_LOG_INFO)
        return fsmErr(locFirstRecord, fsmMsgJournalFirstNotInfo, int(record.header.type));
    fsmLogRecord in;
    if (fsmLogDecodePayload(&record.payload, FSM_LOG_INFO, &in) != fsmOK) return fsmFailure;
    desc->infoLength = desc->position - desc->infoStart;
    if (info != nullptr) *info = in.info;
    else free_log_info_fields(&in.info);
    if (label != nullptr) *label = lab;
    return fsmOK;
}

}  // extern "C"
