/*
 * Journal descriptors, the copies of a journal, the cache of open journal
 * files, and reading a journal.
 */
#include "transactions/fsm_logdesc.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include <string>

#include "fileaccess/fnm_file.h"
#include "fileaccess/fnm_host.h"
#include "platform/fos.h"
#include "storage/fsm.h"
#include "storage/fsm_ctrl.h"
#include "storage/fsm_debug.h"

static_assert((O_RDWR | O_CREAT | O_TRUNC) == fsmLogCreateFlags, "journal create flags");
static_assert((O_RDWR | O_EXCL) == fsmLogReopenFlags, "journal reopen flags");

namespace {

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
    locReadFile = 962025,
    locTooFar = 962026,
    locLeftOver = 962027,
    locSyncEmptied = 962028,
    locSyncCreated = 962029,
    locSyncRemoved = 962030
};

fsmSessionData *ws() { return fsmGetWS(); }

bool noLog() {
    fsmSessionData *s = ws();
    return s != nullptr && s->noLog;
}

fsmCounters *stats() {
    fsmSessionData *s = ws();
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

fsmLogCacheEntry *cacheFind(uint32_t lfdId, const char *host, const char *path) {
    fsmSessionData *s = ws();
    if (s == nullptr || s->logSession == nullptr) return nullptr;
    for (fsmLogCacheEntry *c = s->logSession->cache; c != nullptr; c = c->next)
        if (c->lfdId == lfdId && strcmp(c->host, host) == 0 && strcmp(c->path, path) == 0)
            return c;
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

bool cacheAdd(int fd, uint32_t lfdId, const char *host, const char *path) {
    fsmLogCacheEntry **head = cacheHead();
    if (head == nullptr) return false;
    fsmLogCacheEntry *c = static_cast<fsmLogCacheEntry *>(fosCalloc(1, sizeof(fsmLogCacheEntry)));
    if (c == nullptr) {
        fsmErr(locCacheMemory, fsmMsgNoMemory, int(sizeof(fsmLogCacheEntry)));
        return false;
    }
    c->fd = fd;
    c->lfdId = lfdId;
    strcpy(c->host, host);  // lengths checked by namesFit
    strcpy(c->path, path);
    c->next = *head;
    *head = c;
    return true;
}

// Forgets the cache entry of the copy, closing its file; 1 when the close
// went well or nothing was cached.
bool cacheForget(uint32_t lfdId, const char *host, const char *path) {
    fsmSessionData *s = ws();
    if (s == nullptr || s->logSession == nullptr) return true;
    for (fsmLogCacheEntry **p = &s->logSession->cache; *p != nullptr; p = &(*p)->next) {
        fsmLogCacheEntry *c = *p;
        if (c->lfdId != lfdId || strcmp(c->host, host) != 0 || strcmp(c->path, path) != 0)
            continue;
        *p = c->next;
        bool ok = true;
        if (c->fd >= 0 && fnmClose(c->fd) != 0) {
            fsmErr(locCacheClose, fsmMsgFileClose, c->host, c->path, lastErrorText());
            ok = false;
        }
        fosFree(c);
        return ok;
    }
    return true;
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
template <typename Op, typename Report>
int forAllCopies(fsmLogDesc *d, Op op, Report report) {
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
    return written >= 0 && uint32_t(written) == n;
}

// Reads exactly n bytes at offset: 1, 0 at end of file (with *got the bytes
// read), -1 on error.
int readFully(int fd, uint64_t offset, void *buffer, uint32_t n, uint32_t *got) {
    *got = 0;
    while (*got < n) {
        int r = fnmSeekRead(fd, fnmFileOffsetMake(offset + *got), static_cast<char *>(buffer) + *got,
                            n - *got);
        if (r < 0) return -1;
        if (r == 0) return 0;
        *got += uint32_t(r);
    }
    return 1;
}

bool encodeLabel(uint8_t out[fsmLogLabelSize], uint32_t lfdId, uint32_t timestamp, int src) {
    fsmLogArray array = {nullptr, 0};
    log_buf buf;
    log_buf_init(&buf, &array);
    fsmLogRecLabel label = {uint8_t(fsmLocalMachType), uint8_t(fsmLogFormatVersion), lfdId,
                            timestamp, uint8_t(src)};
    bool ok = encode_label(&buf, &label) == fsmOK && buf.pos == fsmLogLabelSize;
    if (ok) memcpy(out, array.data, fsmLogLabelSize);
    fosFree(array.data);
    return ok;
}

fsmControlDesc *checkControllerNames(fsmControlDesc *c) {
    if (!FSM_CHECK(c) || !FSM_CHECK(c->journalHost) || !FSM_CHECK(c->journalPath)) return nullptr;
    return c;
}

// The partition in which the transaction began.
uint32_t primaryPartition() {
    if (const fsmControlDesc *c = fsmPrimaryController()) return c->lfdId;
    fsmSessionData *s = ws();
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
bool syncEmptied(int fd, const char *host, const char *path) {
    if (fnmSync(fd) != 0) {
        fsmErr(locSyncEmptied, fsmMsgFileSync, host, path, lastErrorText());
        return false;
    }
    stats()->logSyncs++;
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

int create_log_file(uint32_t lfdId, const char *host, const char *path) {
    if (!namesFit(host, path)) return -1;
    if (fsmLogCacheEntry *c = cacheFind(lfdId, host, path)) {
        // Reused by truncation: the file stays open across transactions.
        if (fnmTruncate(c->fd, fnmFileOffsetMake(0)) != 0) {
            fsmErr(locTruncateCached, fsmMsgJournalTruncate, host, path, lastErrorText());
            return -1;
        }
        if (!syncEmptied(c->fd, host, path)) return -1;
        c->deleted = 0;
        return c->fd;
    }
    stats()->logCreates++;
    // Created under the process umask: the copies hold before-images of
    // pages and must not be open to every user.
    int fd = fnmOpen(host, path, fsmLogCreateFlags, fsmLogCreateMode);
    if (fd < 0) {
        fsmErr(locCreate, fsmMsgJournalOpen, host, path, lastErrorText());
        return -1;
    }
    if (!cacheAdd(fd, lfdId, host, path)) {
        fnmClose(fd);
        return -1;
    }
    // The open may have truncated a journal left by an earlier process.
    if (!syncEmptied(fd, host, path)) return -1;
    // D1: without its name on disk the journal may vanish in a power loss
    // after the pages it protects were written, leaving nothing to undo
    // them. A journal reused from the cache above kept its name.
    if (!syncJournalDirectory(host, path, locSyncCreated)) return -1;
    return fd;
}

int reopen_log_file_no_sig(uint32_t lfdId, const char *host, const char *path, fnmError *error) {
    fsmSessionData *s = ws();
    const bool direct = s != nullptr && s->logSession != nullptr && s->logSession->directMode;
    fnmErrorClear(error);
    if (!direct) {
        if (fsmLogCacheEntry *c = cacheFind(lfdId, host, path)) {
            if (fnmSeek(c->fd, fnmFileOffsetMake(0)) != 0) {
                if (error != nullptr) fnmGetLastError(error);
                return -1;
            }
            c->deleted = 0;
            return c->fd;
        }
    }
    if (strlen(host) > fsmLogCacheHostMax || strlen(path) > fsmLogCachePathMax) {
        fnmSetLastErrorErrno(ENAMETOOLONG);
        if (error != nullptr) fnmGetLastError(error);
        return -1;
    }
    stats()->logCreates++;
    int fd = fnmOpen(host, path, fsmLogReopenFlags, 0);
    if (fd < 0) {
        if (error != nullptr) fnmGetLastError(error);
        return -1;
    }
    if (!direct && !cacheAdd(fd, lfdId, host, path)) {
        fnmClose(fd);
        return -1;
    }
    return fd;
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
    uint8_t label[fsmLogLabelSize];
    if (!encodeLabel(label, lfdId, desc->currentTimestamp, fsmLogSrcOriginal)) return fsmFailure;
    if (do_log_write(desc, desc->position + desc->lastLength, label, fsmLogLabelSize) != fsmOK)
        return fsmFailure;
    desc->position = 0;
    desc->lastLength = fsmLogLabelSize;
    return fsmOK;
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
    uint8_t label[fsmLogLabelSize];
    if (!encodeLabel(label, lfdId, 0, src)) return fail();
    if (!writeCopy(fd, 0, label, fsmLogLabelSize)) {
        fsmErr(locNewLabel, fsmMsgJournalWrite, int(fsmLogLabelSize), host, path, lastErrorText());
        return fail();
    }
    desc->position = fsmLogFirstRecordOffset;
    if (fnmSeek(fd, fnmFileOffsetMake(fsmLogFirstRecordOffset)) != 0) {
        fsmErr(locNewSeek, fsmMsgFileSeek, int(fsmLogFirstRecordOffset), host, path,
               lastErrorText());
        return fail();
    }
    uint8_t chunk[fsmLogCopyChunk];
    while (desc->position < end) {
        const int64_t offset = desc->position;
        uint32_t n = uint32_t(end - offset < int64_t(fsmLogCopyChunk) ? end - offset
                                                                     : int64_t(fsmLogCopyChunk));
        if (do_log_read_sig_eof(desc, n, chunk, 1) != fsmOK) return fail();
        if (!writeCopy(fd, offset, chunk, n)) {
            fsmErr(locNewCopy, fsmMsgJournalWrite, int(n), host, path, lastErrorText());
            return fail();
        }
    }
    if (!encodeLabel(label, lfdId, desc->currentTimestamp, src)) return fail();
    if (!writeCopy(fd, 0, label, fsmLogLabelSize)) {
        fsmErr(locNewLabel, fsmMsgJournalWrite, int(fsmLogLabelSize), host, path, lastErrorText());
        return fail();
    }
    desc->position = savedPosition;
    return add_file_entry(desc, lfdId, host, path, fd, src);
}

int fsmLogAddNewFile(fsmLogDesc *desc, fsmControlDesc *controller) {
    if (noLog()) return fsmOK;
    return do_add_new_file(desc, controller, fsmLogSrcOriginal);
}

int fsmLogReconnectFile(fsmLogDesc *desc, fsmControlDesc *controller) {
    if (noLog()) return fsmOK;
    if (!FSM_CHECK(desc) || !checkBegunAndOpen(desc)) return fsmFailure;
    if (checkControllerNames(controller) == nullptr) return fsmFailure;
    fsmSessionData *s = ws();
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

    int fd = reopen_log_file_no_sig(lfdId, host, path, nullptr);
    if (fd < 0) return unreachableCopy();
    uint8_t bytes[fsmLogLabelSize];
    uint32_t got = 0;
    int r = readFully(fd, 0, bytes, fsmLogLabelSize, &got);
    if (r < 0) {
        s->partitionDown = 1;
        return fsmErr(locReconnect, fsmMsgJournalReopen, host, path, lastErrorText());
    }
    fsmLogRecLabel label = {};
    if (r > 0) {
        fsmLogArray array = {nullptr, 0};
        log_buf buf;
        log_buf_init(&buf, &array);
        int decoded = log_buf_fill_from_memory(&buf, bytes, fsmLogLabelSize) &&
                      decode_label(&buf, &label);
        fosFree(array.data);
        if (!decoded) {
            s->partitionDown = 1;
            return fsmFailure;
        }
    }
    // A short file counts as timestamp 0 and source "Unknown": older than
    // any journal, so it is rebuilt below.
    if (label.timestamp > desc->currentTimestamp) {
        session->newerJournalLfd = lfdId;
        if (session->quietReopenCount == 0)
            fsmErr(locNewer, fsmMsgJournalNewer, int(label.timestamp), int(lfdId),
                   int(primaryPartition()), int(desc->currentTimestamp));
        return fsmFailure;
    }
    if (label.timestamp < desc->currentTimestamp) {
        cacheForget(lfdId, host, path);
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
    if (removeFromList) {
        cacheForget(entry->lfdId, entry->host, entry->path);
    } else if (fsmLogCacheEntry *c = cacheFind(entry->lfdId, entry->host, entry->path)) {
        c->deleted = 1;
    }
    freeEntry(entry);
    return fsmOK;
}

int update_timestamps(fsmLogDesc *desc) {
    if (!FSM_CHECK(desc)) return fsmFailure;
    const uint32_t timestamp = ++desc->currentTimestamp;
    // The label's timestamp field in the writer's order, which is ours.
    uint8_t word[fsmLogU32Size];
    memcpy(word, &timestamp, sizeof word);
    for (fsmLogFileEntry *e = desc->files; e != nullptr; e = e->next) {
        if (!unreachable(e->lfdId) &&
            writeCopy(e->fd, fsmLogLabelTimestampOffset, word, fsmLogU32Size))
            continue;
        FailedCopy failed(e);
        // Declaring the partition down takes the copy out and raises the
        // timestamps again, over every copy that is left.
        if (!dropCopy(desc, e))
            return fsmErr(locTimestamp, fsmMsgJournalWrite, int(fsmLogU32Size), failed.host,
                          failed.path, failed.error);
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

int do_log_sync(fsmLogDesc *desc) {
    if (!FSM_CHECK(desc)) return fsmFailure;
    int rc = forAllCopies(
        desc, [](fsmLogFileEntry *e) { return fnmSync(e->fd) == 0; },
        [](const FailedCopy &f) {
            fsmErr(locSync, fsmMsgFileSync, f.host, f.path, f.error);
        });
    if (rc == fsmOK) stats()->logSyncs++;
    return rc;
}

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
                return fnmTruncate(e->fd, fnmFileOffsetMake(uint64_t(length < 0 ? 0 : length))) == 0;
            },
            [](const FailedCopy &f) {
                fsmErr(locTruncate, fsmMsgJournalTruncate, f.host, f.path, f.error);
            }) != fsmOK)
        return fsmFailure;
    return do_log_sync(desc);
}

int do_log_mark_deleted(fsmLogDesc *desc) {
    if (!FSM_CHECK(desc)) return fsmFailure;
    return forAllCopies(
        desc,
        [](fsmLogFileEntry *e) {
            if (fsmLogCacheEntry *c = cacheFind(e->lfdId, e->host, e->path)) c->deleted = 1;
            return true;
        },
        [](const FailedCopy &) {});
}

int fsmLogClose(fsmLogDesc *desc) {
    if (!FSM_CHECK(desc)) return fsmFailure;
    fsmSessionData *s = ws();
    const bool direct = s != nullptr && s->logSession != nullptr && s->logSession->directMode;
    int rc = forAllCopies(
        desc,
        [&](fsmLogFileEntry *e) {
            bool ok = true;
            if (direct) {
                ok = e->fd < 0 || fnmClose(e->fd) == 0;
            } else {
                ok = cacheForget(e->lfdId, e->host, e->path);
            }
            e->fd = -1;
            return ok;
        },
        [](const FailedCopy &f) {
            fsmErr(locClose, fsmMsgFileClose, f.host, f.path, f.error);
        });
    if (rc == fsmOK) desc->flags &= uint8_t(~fsmLogFlagOpen);
    return rc;
}

}  // extern "C"

namespace {

int reopenAll(fsmLogDesc *desc) {
    for (fsmLogFileEntry *e = desc->files; e != nullptr; e = e->next) e->done = 0;
    for (;;) {
        size_t count = 0, capacity = 0;
        uint32_t *failed = nullptr;
        bool pending = false;
        for (fsmLogFileEntry *e = desc->files; e != nullptr; e = e->next) {
            if (e->done) continue;
            fnmError error;
            int fd = unreachable(e->lfdId) ? -1
                                           : reopen_log_file_no_sig(e->lfdId, e->host, e->path,
                                                                    &error);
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
    fsmSessionData *s = ws();
    if (s == nullptr || !s->queueLogSyncs) return do_log_sync(desc);
    desc->flags |= fsmLogFlagSyncPending;
    return fsmOK;
}

int fsmFlushLogRequests(void) {
    fsmSessionData *s = ws();
    if (s == nullptr || !s->queueLogSyncs || s->logDesc == nullptr ||
        !flag(s->logDesc, fsmLogFlagSyncPending))
        return fsmOK;
    // The mark stays on failure, so the next flush tries again.
    if (do_log_sync(s->logDesc) != fsmOK) return fsmFailure;
    s->logDesc->flags &= uint8_t(~fsmLogFlagSyncPending);
    return fsmOK;
}

// ---- Disconnecting partitions and the cache --------------------------------------------------

int fsmDisconnectLog(fsmLogDesc *desc, uint32_t lfdId) {
    if (noLog() || desc == nullptr) return fsmOK;
    fsmLogFileEntry *entry = nullptr;
    for (fsmLogFileEntry *e = desc->files; e != nullptr; e = e->next)
        if (e->lfdId == lfdId) entry = e;
    // A partition read but never updated has no copy: nothing leaves.
    if (entry == nullptr) return fsmOK;
    unlinkEntry(desc, entry);
    cacheForget(entry->lfdId, entry->host, entry->path);
    freeEntry(entry);
    return update_timestamps(desc);
}

int fsmFinishDisconnectingLog(fsmLogDesc *desc, fsmControlDesc *controller) {
    if (noLog()) return fsmOK;
    if (checkControllerNames(controller) == nullptr) return fsmFailure;
    cacheForget(controller->lfdId, controller->journalHost, controller->journalPath);
    return desc != nullptr ? update_timestamps(desc) : fsmOK;
}

int fsmCheckIfLogIsDisconnected(uint32_t lfdId, const char *journalHost,
                                const char *journalPath) {
    if (noLog()) return fsmOK;
    if (!FSM_CHECK(journalHost) || !FSM_CHECK(journalPath)) return fsmFailure;
    cacheForget(lfdId, journalHost, journalPath);
    fsmSessionData *s = ws();
    return s != nullptr && s->logDesc != nullptr ? update_timestamps(s->logDesc) : fsmOK;
}

int fsmLogMarkedDeletedInLogList(fsmControlDesc *controller) {
    if (noLog() || controller == nullptr || controller->journalHost == nullptr ||
        controller->journalPath == nullptr)
        return 0;
    fsmLogCacheEntry *c = cacheFind(controller->lfdId, controller->journalHost,
                                    controller->journalPath);
    return c != nullptr && c->deleted;
}

void fsmDeleteCachedLogFiles(void) {
    fsmSessionData *s = ws();
    if (s == nullptr || !s->initialized || s->logSession == nullptr) return;
    while (fsmLogCacheEntry *c = s->logSession->cache) {
        s->logSession->cache = c->next;
        if (c->fd >= 0 && fnmClose(c->fd) != 0)
            fsmErr(locCacheClose, fsmMsgFileClose, c->host, c->path, lastErrorText());
        if (c->deleted) {
            s->stats.logUnlinks++;
            if (fnmRemove(c->host, c->path) != 0)
                fsmErr(locCacheRemove, fsmMsgFileDelete, c->host, c->path, lastErrorText());
            // D2: a removal lost in a power loss brings back a journal whose
            // transaction was ended (committed, or rolled back by recovery)
            // to be recovered again.
            else
                syncJournalDirectory(c->host, c->path, locSyncRemoved);
        }
        fosFree(c);
    }
}

void fsmClearLogList(void) {
    fsmSessionData *s = ws();
    if (s == nullptr || s->logSession == nullptr) return;
    while (fsmLogCacheEntry *c = s->logSession->cache) {
        s->logSession->cache = c->next;
        fosFree(c);
    }
}

// ---- Reading ---------------------------------------------------------------------------------

int do_log_read_sig_eof(fsmLogDesc *desc, uint32_t n, void *buffer, int eofIsError) {
    if (!FSM_CHECK(desc)) return fsmFailure;
    if (buffer == nullptr) return fsmAssertFailed(__FILE__, __LINE__, "pData");
    stats()->logReads++;
    stats()->logBytesRead += n;
    uint8_t *out = static_cast<uint8_t *>(buffer);
    uint32_t done = 0;
    while (done < n) {
        fsmLogFileEntry *e = desc->files;
        if (e == nullptr)
            return fsmErr(locRead, fsmMsgJournalRead, int(n), "", "", lastErrorText());
        uint32_t got = 0;
        int r = unreachable(e->lfdId)
                    ? -1
                    : readFully(e->fd, uint64_t(uint32_t(desc->position)), out + done, n - done,
                                &got);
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

int log_buf_fill(log_buf *buf, fsmLogDesc *desc, uint32_t n) {
    fsmSessionData *s = ws();
    if (s == nullptr || !FSM_CHECK(desc)) return fsmFailure;
    if (s->logArray == nullptr && fsmLogArrayInit(&s->logArray) != fsmOK) return fsmFailure;
    log_buf_init(buf, s->logArray);
    // A length beyond the end of the file is a record cut short: the end of
    // the journal, found before anything is allocated for it.
    if (const fsmLogFileEntry *e = desc->files) {
        fnmFileOffset size;
        if (!fsmLogIsUnreachable(e->lfdId) && fnmGetSize(e->fd, &size) == 0 &&
            uint64_t(uint32_t(desc->position)) + n > fnmFileOffsetValue(size))
            return fsmLogEndOfJournal;
    }
    if (!log_buf_need(buf, n)) return fsmFailure;
    int rc = do_log_read_sig_eof(desc, n, buf->array->data, 0);
    if (rc != fsmOK) return rc;
    buf->end = n;
    buf->pos = 0;
    return fsmOK;
}

int log_buf_fill_from_file(log_buf *buf, int fd, uint32_t offset, uint32_t n) {
    if (!log_buf_need(buf, n)) return fsmFailure;
    uint32_t got = 0;
    int r = readFully(fd, offset, buf->array->data, n, &got);
    if (r == 0) return fsmLogEndOfJournal;
    if (r < 0) return fsmErr(locReadFile, fsmMsgJournalRead, int(n), "", "", lastErrorText());
    buf->end = n;
    buf->pos = 0;
    return fsmOK;
}

int skip_log_bytes(fsmLogDesc *desc, uint32_t n) {
    uint8_t chunk[fsmLogSkipChunk];
    while (n > 0) {
        uint32_t step = n < fsmLogSkipChunk ? n : uint32_t(fsmLogSkipChunk);
        int rc = do_log_read_sig_eof(desc, step, chunk, 0);
        if (rc != fsmOK) return rc;
        n -= step;
    }
    return fsmOK;
}

}  // extern "C"

namespace {

// Fills the buffer with exactly `length` bytes and decodes them with the
// kind's decoder; bytes left over are refused.
template <typename Record>
int readDecoded(fsmLogDesc *desc, uint32_t length, Record *record,
                int (*decode)(log_buf *, Record *), void (*release)(Record *)) {
    log_buf buf;
    int rc = log_buf_fill(&buf, desc, length);
    if (rc != fsmOK) return rc;
    if (decode(&buf, record) != fsmOK) return fsmFailure;
    if (buf.pos != buf.end) {
        release(record);
        return fsmErr(locLeftOver, fsmMsgJournalLeftOver, int(buf.pos), int(buf.end));
    }
    return fsmOK;
}

}  // namespace

extern "C" {

int read_label(fsmLogDesc *desc, uint32_t length, fsmLogRecLabel *label) {
    return readDecoded(desc, length, label, decode_label, free_label_fields);
}

int read_header(fsmLogDesc *desc, uint32_t length, fsmLog *header) {
    return readDecoded(desc, length, header, decode_header, free_header_fields);
}

#define FSM_LOG_READER(word, type)                                              \
    int read_##word(fsmLogDesc *desc, uint32_t length, type *record) {          \
        return readDecoded(desc, length, record, decode_##word, free_##word##_fields); \
    }
FSM_LOG_READER(log_info, fsmLogRecInfo)
FSM_LOG_READER(add, fsmLogRecAdd)
FSM_LOG_READER(del_map, fsmLogRecDelMap)
FSM_LOG_READER(update, fsmLogRecUpdate)
FSM_LOG_READER(fpmap, fsmLogRecFPMap)
FSM_LOG_READER(oc, fsmLogRecOc)
FSM_LOG_READER(del_large_map, fsmLogRecDelLargeMap)
FSM_LOG_READER(upgrade_file, fsmLogRecUpgradeFile)
FSM_LOG_READER(link, fsmLogRecLink)
FSM_LOG_READER(prepare, fsmLogRecPrepare)
FSM_LOG_READER(db, fsmLogRecDB)
FSM_LOG_READER(ref, fsmLogRecRef)
FSM_LOG_READER(move_oc, fsmLogRecMoveOc)
FSM_LOG_READER(move_db, fsmLogRecMoveDB)
FSM_LOG_READER(lfd, fsmLogRecLFD)
FSM_LOG_READER(new_idx, fsmLogRecNewIdx)
FSM_LOG_READER(del_idx, fsmLogRecDelIdx)
FSM_LOG_READER(idx, fsmLogRecIdx)
FSM_LOG_READER(create_dbrep_obj, fsmLogRecCreateDBRepObj)
FSM_LOG_READER(dbrep_file, fsmLogRecDBRepFile)
FSM_LOG_READER(del_dbrep_obj, fsmLogRecDelDBRepObj)
FSM_LOG_READER(del_db_obj, fsmLogRecDelDBObj)
FSM_LOG_READER(chg_dbrep_wt, fsmLogRecChgDBRepWt)
FSM_LOG_READER(mv_dbrep_file, fsmLogRecMvDBRepFile)
FSM_LOG_READER(db_tiebkr_obj, fsmLogRecDBTieBkrObj)
FSM_LOG_READER(db_tiebkr, fsmLogRecDBTieBkr)
FSM_LOG_READER(attach_db, fsmLogRecAttachDB)
FSM_LOG_READER(nuke_lfd, fsmLogRecNukeLFD)
#undef FSM_LOG_READER

int fsmLogReadPayload(fsmLogDesc *desc, const fsmLog *header, fsmLogRecord *record) {
    if (!fsmLogKindKnown(header->type)) return fsmNotFound;
    log_buf buf;
    int rc = log_buf_fill(&buf, desc, header->length);
    if (rc != fsmOK) return rc;
    return fsmLogDecodePayload(&buf, header->type, record);
}

int start_reading_log(fsmLogDesc *desc, fsmLogRecInfo *info, fsmLogRecLabel *label) {
    if (!FSM_CHECK(desc)) return fsmFailure;
    fsmLogRecLabel lab;
    int rc = read_label(desc, fsmLogLabelSize, &lab);
    if (rc != fsmOK) return rc;
    desc->infoStart = desc->position;
    fsmLog header;
    rc = read_header(desc, fsmLogHeaderSize, &header);
    if (rc != fsmOK) return rc;
    if (header.type != FSM_LOG_INFO)
        return fsmErr(locFirstRecord, fsmMsgJournalFirstNotInfo, int(header.type));
    fsmLogRecInfo in;
    rc = read_log_info(desc, header.length, &in);
    if (rc != fsmOK) return rc;
    desc->infoLength = desc->position - desc->infoStart;
    if (info != nullptr) *info = in;
    else free_log_info_fields(&in);
    if (label != nullptr) *label = lab;
    return fsmOK;
}

}  // extern "C"
