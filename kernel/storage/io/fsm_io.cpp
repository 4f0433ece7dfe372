/*
 * Page I/O on database images: reads with fall-back, writes, syncs,
 * truncations and closes in passes over every available image.
 */
#include "storage/io/fsm_io.h"

#include <errno.h>
#include <string.h>
#include <sys/uio.h>

#include <deque>
#include <new>
#include <string>
#include <vector>

#include "fileaccess/fnm_host.h"
#include "messaging/fnm_frame.h"
#include "platform/fos.h"
#include "storage/base/fsm_session.h"
#include "storage/io/fsm_fail.h"
#include "storage/io/fsm_image.h"
#include "storage/io/fsm_ctrl.h"
#include "storage/base/fsm_debug.h"
#include "transactions/flm.h"
#include "transactions/fsm_lock.h"
#include "transactions/fsm_log.h"

namespace {

/* The installed stand-ins (tests only; see fsmSetIOStandIns). */
fsmIOStandIns standIns;

const char kWriteFailure[] = "Write Failure";
const char kSyncFailure[] = "Sync Failure";
const char kTruncateFailure[] = "Truncate Failure";
const char kCloseFailure[] = "Close Failure";
const char kPingFailure[] = "ping_ls failure (VEZ_GETLSTIME)";
const int kLockCommStatus = 14; /* the lock client's communication failure */
const int kNoSpace = 28;        /* ENOSPC as the images report it */

/* Room for more entries in a full list, which grows from 8 entries by
 * doubling: the entries at their new place, with *capacity raised; null
 * after 4509 (signalled at `location`), the list left as it was. */
void *growList(void *items, int *capacity, size_t entrySize, int location) {
    const int grown = *capacity == 0 ? 8 : *capacity * 2;
    void *p = fosRealloc(items, entrySize * grown);
    if (p == nullptr) {
        fsmErr(location, fsmMsgNoMemory, static_cast<int>(entrySize * grown));
        return nullptr;
    }
    *capacity = grown;
    return p;
}

/* One failure collected in a pass. */
struct FailureInfo {
    fsmFileReplDesc *image;
    fsmFailureKind kind;
    const char *text;
    fnmError error;
};

/* The failures of one pass; grows from 8 entries by doubling. */
struct FailureList {
    FailureInfo *items = nullptr;
    int count = 0;
    int capacity = 0;
    ~FailureList() { fosFree(items); }
    bool add(fsmFileReplDesc *image, fsmFailureKind kind, const char *text) {
        if (count == capacity) {
            void *p = growList(items, &capacity, sizeof(FailureInfo), 123001);
            if (p == nullptr) return false;
            items = static_cast<FailureInfo *>(p);
        }
        items[count++] = FailureInfo{image, kind, text, image->lastError};
        return true;
    }
};

/* The requests started in one pass: the image, whether it was answered and
 * (for an asynchronous request) its control block. */
struct Request {
    fsmFileReplDesc *image;
    fnmAioCb *cb;
    bool answered;
    bool succeeded; /* answered with the expected result */
};

struct RequestList {
    Request *items = nullptr;
    int count = 0;
    int capacity = 0;
    ~RequestList() {
        clear();
        fosFree(items);
    }
    void clear() {
        for (int i = 0; i < count; i++) {
            /* A request left unanswered (after a time-out) is given up
             * before its block goes. */
            if (items[i].cb != nullptr && !items[i].answered) fnmAioForget(items[i].cb);
            fosFree(items[i].cb);
        }
        count = 0;
    }
    bool add(fsmFileReplDesc *image, fnmAioCb *cb) {
        if (count == capacity) {
            void *p = growList(items, &capacity, sizeof(Request), 123002);
            if (p == nullptr) return false;
            items = static_cast<Request *>(p);
        }
        items[count++] = Request{image, cb, false, false};
        return true;
    }
    bool succeededAt(const fsmFileReplDesc *image) const {
        for (int i = 0; i < count; i++)
            if (items[i].image == image && items[i].succeeded) return true;
        return false;
    }
};

unsigned pageSize() {
    fsmSessionData *ws = fsmGetWS();
    return ws != nullptr ? ws->pageSize : 0;
}

bool singleImage(const fsmFileDesc *fd) {
    return fd->numReplicas <= 1 && fd->tieBreaker == nullptr;
}

void copyLastError(fsmFileReplDesc *image) { fnmGetLastError(&image->lastError); }

const char *errorText(fsmFileReplDesc *image) { return image->lastError.message(); }

bool isNoSpace(const fnmError &e) { return e.type == fnmErrorTypeErrno && e.code == kNoSpace; }

/* Pings the image's lock server when due. A failure leaves 16708 in the
 * image's last error; a replicated file first goes through lock-failure
 * processing. Returns true when the image may be written. */
bool pingBeforeWrite(fsmFileDesc *fd, fsmFileReplDesc *image, bool single) {
    if (fsmPingLSIfNeeded(image->controller, single ? 1 : 0)) return true;
    if (!single && !fsmProcessLockFailure(fd, image, fsmFailLock, kPingFailure, kLockCommStatus))
        flmSignalError(kLockCommStatus, nullptr);
    fnmError lost;
    fnmErrorClear(&lost);
    lost.type = fnmErrorTypeNM;
    lost.code = fnmNMLockServerLost;
    image->lastError = lost;
    return false;
}

/* A synchronous write of pieces written one after the other, skipping the
 * first `skip` bytes of them, in one vectored request; a short write is
 * continued until every byte is written; no progress or a failure gives
 * -1. */
int writeAllV(fsmFileReplDesc *image, fnmFileOffset offset, const struct iovec *pieces, int count,
              unsigned skip, unsigned length) {
    std::vector<struct iovec> left;
    left.reserve(size_t(count));
    for (int i = 0; i < count; i++) {
        struct iovec piece = pieces[i];
        if (skip >= piece.iov_len) {
            skip -= unsigned(piece.iov_len);
            continue;
        }
        piece.iov_base = static_cast<char *>(piece.iov_base) + skip;
        piece.iov_len -= skip;
        skip = 0;
        left.push_back(piece);
    }
    unsigned done = 0;
    size_t first = 0;
    while (done < length) {
        fnmFileOffset at = offset;
        fnmFileOffset_add32(&at, done);
        const int pieces = int(left.size() - first);
        int n = pieces == 1
                    ? fnmSeekWrite(image->nmFd, at, static_cast<const char *>(left[first].iov_base),
                                   unsigned(left[first].iov_len))
                    : fnmSeekWriteV(image->nmFd, at, &left[first], pieces);
        if (n <= 0) {
            if (n == 0) fnmSetLastErrorErrno(EIO);
            copyLastError(image);
            return -1;
        }
        done += static_cast<unsigned>(n);
        for (size_t rest = size_t(n); rest != 0 && first < left.size();) {
            if (rest >= left[first].iov_len) {
                rest -= left[first].iov_len;
                first++;
            } else {
                left[first].iov_base = static_cast<char *>(left[first].iov_base) + rest;
                left[first].iov_len -= rest;
                rest = 0;
            }
        }
    }
    return static_cast<int>(length);
}

/* Starts an asynchronous request at the image's data server; the length
 * sent, or -1 (the image's error set). */
/* The pieces, one after the other, copied into out (length bytes). */
void gather(const struct iovec *pieces, int count, unsigned length, std::vector<char> *out) {
    out->resize(length);
    size_t at = 0;
    for (int i = 0; i < count; i++) {
        memcpy(out->data() + at, pieces[i].iov_base, pieces[i].iov_len);
        at += pieces[i].iov_len;
    }
}

/* Sends the image an asynchronous write of length bytes at offset (or a
 * sync): its control block, or null with the image's last error set. */
fnmAioCb *sendAio(fsmFileReplDesc *image, fnmFileOffset offset, const char *buffer,
                  unsigned length, bool sync) {
    fnmAioCb *cb = static_cast<fnmAioCb *>(fosCalloc(1, sizeof(fnmAioCb)));
    if (cb == nullptr) {
        fsmErr(123003, fsmMsgNoMemory, static_cast<int>(sizeof(fnmAioCb)));
        fnmSetLastErrorErrno(ENOMEM);
        copyLastError(image);
        return nullptr;
    }
    cb->fd = image->nmFd;
    cb->offset = offset;
    cb->buffer = const_cast<char *>(buffer);
    cb->length = length;
    cb->lengthSent = 0;
    int rc = sync ? fnmAioSync(cb) : fnmAioSeekWrite(cb);
    if (rc < 0) {
        copyLastError(image);
        fosFree(cb);
        return nullptr;
    }
    return cb;
}

int startAio(RequestList &requests, fsmFileReplDesc *image, fnmFileOffset offset,
             const char *buffer, unsigned length, bool sync) {
    fnmAioCb *cb = sendAio(image, offset, buffer, length, sync);
    if (cb == nullptr) return -1;
    if (!requests.add(image, cb)) {
        /* The request is out; collect it before giving up so that it does
         * not outlive this call. */
        fnmAioWait(1, &cb);
        fosFree(cb);
        fnmSetLastErrorErrno(ENOMEM);
        copyLastError(image);
        return -1;
    }
    return sync ? 0 : static_cast<int>(cb->lengthSent);
}

/* One completion: the index of the answered request, -1 when none came,
 * -2 after an internal error. For a single image the recorded request
 * answers with the expected result. */
int waitOne(fsmFileDesc *fd, RequestList &requests, int expected, int *result) {
    if (singleImage(fd)) {
        for (int i = 0; i < requests.count; i++) {
            if (requests.items[i].answered) continue;
            requests.items[i].answered = true;
            *result = expected;
            return i;
        }
        return -1;
    }
    if (requests.count == 0) {
        fsmInternalError("AIO argument list not set in fsmIO.c:do_wait()");
        return -2;
    }
    fnmAioCb **list = static_cast<fnmAioCb **>(fosMalloc(sizeof(fnmAioCb *) * requests.count));
    if (list == nullptr) {
        fsmErr(123004, fsmMsgNoMemory, static_cast<int>(sizeof(fnmAioCb *) * requests.count));
        return -1;
    }
    for (int i = 0; i < requests.count; i++)
        list[i] = requests.items[i].answered ? nullptr : requests.items[i].cb;
    fnmAioCb *done = fnmAioWait(requests.count, list);
    fosFree(list);
    if (done == nullptr) return -1;
    for (int i = 0; i < requests.count; i++) {
        if (requests.items[i].cb != done) continue;
        if (requests.items[i].answered) {
            fsmInternalError("Second response to same request in fsmIO.c:do_wait()");
            return -2;
        }
        requests.items[i].answered = true;
        requests.items[i].image->lastError = done->error;
        *result = done->result;
        return i;
    }
    fsmInternalError("Cannot match response with request in fsmIO.c:do_wait()");
    return -2;
}

/* Collects one completion per request of the pass; a result other than
 * the expected one, and every request left unanswered, is a failure.
 * False after an internal error or when memory ran out. */
bool receiveAll(fsmFileDesc *fd, RequestList &requests, FailureList &failures, int expected,
                fsmFailureKind kind, const char *text, bool *allGood) {
    for (int n = 0; n < requests.count; n++) {
        int result = 0;
        int i = waitOne(fd, requests, expected, &result);
        if (i == -2) return false;
        if (i < 0) break;
        requests.items[i].succeeded = result == expected;
        if (result != expected) {
            /* An image whose request failed is not done, whatever its send
             * said: it is sent the request again in the next pass. */
            requests.items[i].image->msgSent = 0;
            requests.items[i].image->flags &= static_cast<uint8_t>(~fsmReplPartialWrite);
            *allGood = false;
            if (!failures.add(requests.items[i].image, kind, text)) return false;
        }
    }
    for (int i = 0; i < requests.count; i++) {
        if (requests.items[i].answered) continue;
        requests.items[i].image->msgSent = 0;
        *allGood = false;
        if (!failures.add(requests.items[i].image, kind, text)) return false;
    }
    return true;
}

/* Hands every failure of the pass to failure processing; the first that
 * cannot be processed is reported (through report) and ends the request. */
template <typename Report>
bool processFailures(fsmFileDesc *fd, FailureList &failures, Report report) {
    for (int i = 0; i < failures.count; i++) {
        FailureInfo &f = failures.items[i];
        f.image->lastError = f.error;
        if (!fsmProcessFileFailure(fd, f.image, f.kind, f.text)) {
            report(f);
            failures.count = 0;
            return false;
        }
    }
    failures.count = 0;
    return true;
}

uint32_t partitionOf(const fsmFileReplDesc *image) { return fsmImageLfdId(image); }

void clearPartialWrites(fsmFileDesc *fd) {
    for (fsmFileReplDesc *r = fd->replicas; r != nullptr; r = r->next)
        r->flags &= static_cast<uint8_t>(~fsmReplPartialWrite);
}

bool allAvailableDone(const fsmFileDesc *fd) { return fsmAllReplMsgSentP(fd); }

/* Counts the clearings of pass flags in this thread: a write sees by it
 * that failure processing changed the view and wants the write sent again
 * to every image of the new view. */
thread_local unsigned long passFlagsCleared = 0;

/* Writes the pieces (length bytes in all, one after the other) at offset
 * to every available image and awaits the answers; the length, or -1 after
 * a signalled failure. A single image takes the pieces in one vectored
 * request; the asynchronous requests of several images take one
 * contiguous copy. */
int writeAwaited(fsmFileDesc *file_desc, fnmFileOffset offset, const struct iovec *pieces,
                 int count, unsigned length) {
    if (!FSM_CHECK(file_desc) || !FSM_CHECK(file_desc->available)) return -1;
    fsmFileDesc *fd = file_desc;
    fsmClearReplMsgFlags(fd);
    const bool single = singleImage(fd);
    const int passes = single ? 1 : fsmIOPasses;
    std::vector<char> staged;
    struct iovec whole;
    if (!single && count > 1) {
        gather(pieces, count, length, &staged);
        whole.iov_base = staged.data();
        whole.iov_len = length;
        pieces = &whole;
        count = 1;
    }
    RequestList requests;
    FailureList failures;
    for (int pass = 0; pass < passes; pass++) {
        fnmFileOffset at = offset;
        unsigned remaining = length;
        bool continuation = false;
        if (fsmCheckView(fd) != fsmOK) return -1;
        /* Images that failed the last pass may have left the view: what
         * remains may be done already. */
        if (pass > 0 && allAvailableDone(fd)) return static_cast<int>(length);
        for (;;) {
            int lastResult = -1;
            requests.clear();
            for (fsmFileReplDesc *file_repl_desc = fd->replicas; file_repl_desc != nullptr;
                 file_repl_desc = file_repl_desc->next) {
                fsmFileReplDesc *image = file_repl_desc;
                if (fsmReplMsgAlreadySentP(image)) continue;
                if (continuation && !(image->flags & fsmReplPartialWrite)) continue;
                if (!FSM_CHECK(file_repl_desc->available) || !FSM_CHECK(file_repl_desc->open) ||
                    !FSM_CHECK(!(file_repl_desc->nmFd < 0)))
                    return -1;
                int result;
                if (!pingBeforeWrite(fd, image, single)) {
                    result = -1;
                } else if (single) {
                    result = writeAllV(image, at, pieces, count, length - remaining, remaining);
                    if (result >= 0 && !requests.add(image, nullptr)) return -1;
                } else {
                    const char *from = static_cast<const char *>(pieces[0].iov_base);
                    result = startAio(requests, image, at, from + (length - remaining), remaining,
                                      false);
                }
                if (result != -1) lastResult = result;
                if (result == static_cast<int>(length)) image->msgSent = 1;
                else if (result >= 0) image->flags |= fsmReplPartialWrite;
                else if (!failures.add(image, fsmFailWrite, kWriteFailure)) return -1;
                fd->needsSync = 1;
            }
            bool allGood = true;
            if (!receiveAll(fd, requests, failures, lastResult, fsmFailWrite, kWriteFailure,
                            &allGood))
                return -1;
            const unsigned long clearedBefore = passFlagsCleared;
            bool processed = processFailures(fd, failures, [&](FailureInfo &f) {
                // W2, W3: a failed or short image write goes to failure processing.
                fsmErr(123010, isNoSpace(f.error) ? fsmMsgDiskFull : fsmMsgWriteImage,
                       static_cast<int>(remaining), static_cast<int>(at.high),
                       static_cast<int>(at.low), static_cast<int>(fd->dbId),
                       static_cast<int>(partitionOf(f.image)), f.image->sysName, f.image->fName,
                       errorText(f.image));
            });
            if (!processed) return -1;
            /* A new view: the next pass writes to every image of it. */
            if (passFlagsCleared != clearedBefore) break;
            if (lastResult == static_cast<int>(remaining)) {
                /* Only an image that carried its part is done: a failed
                 * request that processing kept in the view is sent again. */
                for (fsmFileReplDesc *r = fd->replicas; r != nullptr; r = r->next)
                    if (r->available && requests.succeededAt(r)) r->msgSent = 1;
                if (allAvailableDone(fd) && allGood) {
                    requests.clear();
                    clearPartialWrites(fd);
                    return static_cast<int>(length);
                }
                break;
            }
            if (lastResult < 0 || lastResult > static_cast<int>(remaining)) break;
            if (lastResult == 0) break; /* no progress: the pass cannot go on */
            fnmFileOffset_add32(&at, static_cast<unsigned>(lastResult));
            remaining -= static_cast<unsigned>(lastResult);
            continuation = true;
        }
        clearPartialWrites(fd);
        requests.clear();
    }
    fsmErr(123011, fsmMsgNoImage, static_cast<int>(fd->dbId), kWriteFailure);
    return -1;
}

/* ---- Writes whose answers are collected later ---- */

int writeWindow = fsmIOWriteWindowDefault;

/* One image's request of a write sent without awaiting its answer. */
struct SentRequest {
    fsmFileReplDesc *image;
    fnmAioCb *cb;  /* null: the request could not be sent (error holds why) */
    bool answered;
    bool failed;
    fnmError error;
};

/* A write whose answers are outstanding: its bytes, kept to be sent again
 * when failure processing wants it. */
struct SentWrite {
    fnmFileOffset offset;
    std::vector<char> data;
    std::vector<SentRequest> requests;
};

}  // namespace

/* A session's writes with outstanding answers (all of one file, oldest
 * first), and the files whose writes were lost after their call returned:
 * their next sync fails. Kept in the session's storage block. */
struct fsmSentWrites {
    fsmFileDesc *fd = nullptr;
    std::deque<SentWrite> writes;
    std::vector<fsmFileDesc *> lost;
    std::vector<fnmAioCb *> waitList;
};

namespace {

using SentWrites = fsmSentWrites;

/* The session's record; null without a session or without memory for it
 * (nothing is then left outstanding). */
SentWrites *sentWrites(bool create) {
    fsmSessionData *session = fsmGetWS();
    if (session == nullptr) return nullptr;
    if (session->sentWrites == nullptr && create)
        session->sentWrites = new (std::nothrow) fsmSentWrites();
    return session->sentWrites;
}

void releaseRequests(SentWrite &w) {
    for (SentRequest &r : w.requests) {
        if (r.cb != nullptr && !r.answered) fnmAioForget(r.cb);
        fosFree(r.cb);
        r.cb = nullptr;
    }
}

bool fullyAnswered(const SentWrite &w) {
    for (const SentRequest &r : w.requests)
        if (!r.answered) return false;
    return true;
}

bool anyFailed(const SentWrite &w) {
    for (const SentRequest &r : w.requests)
        if (r.failed) return true;
    return false;
}

/* A request whose image's file was closed since it was sent (a view that
 * left the image out closes it at once): its answer can no longer be waited
 * for, and a wait that named it would fail for every other image too. An
 * image out of the view is owed nothing, as at a close; one still in the
 * view has lost the write, which failure processing sends again. */
void dropOrphans(SentWrites &sent) {
    for (SentWrite &w : sent.writes)
        for (SentRequest &r : w.requests) {
            if (r.answered || (r.image->open && r.image->nmFd == r.cb->fd)) continue;
            fnmAioForget(r.cb);
            r.answered = true;
            if (!r.image->available) continue;
            r.failed = true;
            fnmErrorClear(&r.error);
            r.error.type = fnmErrorTypeErrno;
            r.error.code = EBADF;
        }
}

/* Waits for one answer of the session's outstanding writes and records it;
 * false when none came (a time-out or a broken wait). */
bool collectOne(SentWrites &sent) {
    dropOrphans(sent);
    sent.waitList.clear();
    for (SentWrite &w : sent.writes)
        for (SentRequest &r : w.requests)
            if (!r.answered) sent.waitList.push_back(r.cb);
    if (sent.waitList.empty()) return false;
    fnmAioCb *done = fnmAioWait(int(sent.waitList.size()), sent.waitList.data());
    if (done == nullptr) return false;
    for (SentWrite &w : sent.writes)
        for (SentRequest &r : w.requests) {
            if (r.cb != done || r.answered) continue;
            r.answered = true;
            r.error = done->error;
            r.failed = done->result != int(w.data.size());
            return true;
        }
    fsmInternalError("Cannot match response with request in fsmIO.c:do_wait()");
    return false;
}

void markLost(SentWrites &sent, fsmFileDesc *fd) {
    for (fsmFileDesc *f : sent.lost)
        if (f == fd) return;
    sent.lost.push_back(fd);
}

/* Collects every outstanding answer of the session's writes. When an image
 * failed, failure processing runs as for an awaited write, and then every
 * write is sent again, in order and awaited, to the images of the (maybe
 * new) view. False when the writes could not be completed (signalled; the
 * file's next sync fails). */
bool settle(SentWrites &sent) {
    if (sent.writes.empty()) return true;
    bool failed = false;
    for (;;) {
        bool open = false;
        for (SentWrite &w : sent.writes) open = open || !fullyAnswered(w);
        if (!open || !collectOne(sent)) break;
    }
    for (SentWrite &w : sent.writes)
        for (SentRequest &r : w.requests) {
            if (r.answered) continue;
            /* Not answered within the time-out. */
            r.failed = true;
            fnmErrorClear(&r.error);
            r.error.type = fnmErrorTypeErrno;
            r.error.code = ETIMEDOUT;
        }
    for (SentWrite &w : sent.writes) failed = failed || anyFailed(w);
    /* Taken out first: failure processing and the writes sent again may
     * come back here. */
    fsmFileDesc *fd = sent.fd;
    std::deque<SentWrite> writes;
    writes.swap(sent.writes);
    sent.fd = nullptr;
    for (SentWrite &w : writes) releaseRequests(w);
    if (!failed) return true;

    FailureList failures;
    std::vector<const SentWrite *> failedWrite;
    for (const SentWrite &w : writes)
        for (const SentRequest &r : w.requests) {
            if (!r.failed) continue;
            bool listed = false;
            for (int i = 0; i < failures.count; i++) listed = listed || failures.items[i].image == r.image;
            if (listed) continue;
            r.image->lastError = r.error;
            r.image->msgSent = 0;
            if (!failures.add(r.image, fsmFailWrite, kWriteFailure)) {
                markLost(sent, fd);
                return false;
            }
            failedWrite.push_back(&w);
        }
    bool processed = processFailures(fd, failures, [&](FailureInfo &f) {
        // W2, W3: a failed image write goes to failure processing.
        const SentWrite *w = failedWrite[size_t(&f - failures.items)];
        fsmErr(123012, isNoSpace(f.error) ? fsmMsgDiskFull : fsmMsgWriteImage,
               static_cast<int>(w->data.size()), static_cast<int>(w->offset.high),
               static_cast<int>(w->offset.low), static_cast<int>(fd->dbId),
               static_cast<int>(partitionOf(f.image)), f.image->sysName, f.image->fName,
               errorText(f.image));
    });
    if (!processed) {
        markLost(sent, fd);
        return false;
    }
    for (SentWrite &w : writes) {
        struct iovec whole = {w.data.data(), w.data.size()};
        if (writeAwaited(fd, w.offset, &whole, 1, unsigned(w.data.size())) < 0) {
            markLost(sent, fd);
            return false;
        }
    }
    return true;
}

/* Collects the answers of the session's outstanding writes, whatever their
 * file (an awaited request of any file must not meet them in the wait);
 * false when they were fd's and could not be completed. */
bool settleWrites(fsmFileDesc *fd) {
    SentWrites *sent = sentWrites(false);
    if (sent == nullptr || sent->writes.empty()) return true;
    const bool ours = fd == nullptr || sent->fd == fd;
    return settle(*sent) || !ours;
}

/* True when an earlier write to fd was lost after its call returned (the
 * mark is taken away). */
bool takeLost(fsmFileDesc *fd) {
    SentWrites *sent = sentWrites(false);
    if (sent == nullptr) return false;
    for (size_t i = 0; i < sent->lost.size(); i++) {
        if (sent->lost[i] != fd) continue;
        sent->lost.erase(sent->lost.begin() + long(i));
        return true;
    }
    return false;
}

/* Sends the write to every available image without awaiting the answers,
 * keeping at most the window's number of writes outstanding; the length, or
 * -1 after a signalled failure. */
int writeSent(SentWrites &sent, fsmFileDesc *fd, fnmFileOffset offset, const struct iovec *pieces,
              int count, unsigned length) {
    if (fsmCheckView(fd) != fsmOK) return -1;
    fsmClearReplMsgFlags(fd);
    sent.fd = fd;
    sent.writes.emplace_back();
    SentWrite &w = sent.writes.back();
    w.offset = offset;
    gather(pieces, count, length, &w.data);
    bool sendFailed = false;
    for (fsmFileReplDesc *image = fd->replicas; image != nullptr; image = image->next) {
        if (!image->available) continue;
        if (!FSM_CHECK(image->open) || !FSM_CHECK(!(image->nmFd < 0))) return -1;
        SentRequest r{image, nullptr, false, false, fnmError()};
        fnmErrorClear(&r.error);
        fd->needsSync = 1;
        if (pingBeforeWrite(fd, image, false)) {
            r.cb = sendAio(image, offset, w.data.data(), length, false);
            if (r.cb != nullptr && r.cb->lengthSent != length) {
                /* A short send: the request is given up (its answer,
                 * should one come, is dropped) before its block goes. */
                copyLastError(image);
                fnmAioForget(r.cb);
                fosFree(r.cb);
                r.cb = nullptr;
            }
        }
        if (r.cb == nullptr) {
            r.answered = r.failed = true;
            r.error = image->lastError;
            sendFailed = true;
        }
        w.requests.push_back(r);
    }
    if (sendFailed) return settle(sent) ? static_cast<int>(length) : -1;
    /* Answers read already are taken; the oldest writes are awaited while
     * the window is full. A failed answer settles everything. */
    for (;;) {
        while (!sent.writes.empty() && fullyAnswered(sent.writes.front()) &&
               !anyFailed(sent.writes.front())) {
            releaseRequests(sent.writes.front());
            sent.writes.pop_front();
        }
        if (sent.writes.empty()) {
            sent.fd = nullptr;
            return static_cast<int>(length);
        }
        if (anyFailed(sent.writes.front()) || int(sent.writes.size()) >= writeWindow) {
            if (anyFailed(sent.writes.front())) return settle(sent) ? static_cast<int>(length) : -1;
            if (!collectOne(sent)) return settle(sent) ? static_cast<int>(length) : -1;
            continue;
        }
        return static_cast<int>(length);
    }
}

/* Writes the pieces at offset to every available image: a file of several
 * images without awaiting the answers (see fsmSetIOWriteWindow); the
 * length, or -1 after a signalled failure. */
int doIoWrite(fsmFileDesc *fd, fnmFileOffset offset, const struct iovec *pieces, int count,
              unsigned length) {
    if (!FSM_CHECK(fd) || !FSM_CHECK(fd->available)) return -1;
    const bool sendOnly = !singleImage(fd) && writeWindow > 1 &&
                          length <= unsigned(fnmDizDataMax) && length > 0;
    SentWrites *sent = sentWrites(sendOnly);
    /* The outstanding writes are of one file: another file's are collected
     * first (their failure is that file's, marked for its sync). */
    if (sent != nullptr && !sent->writes.empty() && sent->fd != fd) settle(*sent);
    if (sent == nullptr || !sendOnly) {
        if (sent != nullptr && !settle(*sent)) return -1;
        return writeAwaited(fd, offset, pieces, count, length);
    }
    return writeSent(*sent, fd, offset, pieces, count, length);
}

/* Syncs every open image in passes; 0, or -1. */
int doIoSync(fsmFileDesc *fd) {
    if (!FSM_CHECK(fd) || !FSM_CHECK(fd->available)) return -1;
    fsmClearReplMsgFlags(fd);
    const bool single = singleImage(fd);
    const int passes = single ? 1 : fsmIOPasses;
    RequestList requests;
    FailureList failures;
    for (int pass = 0; pass < passes; pass++) {
        if (fsmCheckView(fd) != fsmOK) return -1;
        requests.clear();
        for (fsmFileReplDesc *image = fd->replicas; image != nullptr; image = image->next) {
            if (fsmReplMsgAlreadySentP(image)) continue;
            if (!image->open) {
                image->msgSent = 1;
                continue;
            }
            if (!FSM_CHECK(!(image->nmFd < 0))) return -1;
            int result;
            if (single) {
                result = fnmSync(image->nmFd);
                if (result < 0) copyLastError(image);
                else if (!requests.add(image, nullptr)) return -1;
            } else {
                result = startAio(requests, image, fnmFileOffset{0, 0}, nullptr, 0, true);
            }
            if (result < 0 && !failures.add(image, fsmFailSync, kSyncFailure)) return -1;
        }
        bool allGood = true;
        if (!receiveAll(fd, requests, failures, 0, fsmFailSync, kSyncFailure, &allGood)) return -1;
        for (int i = 0; i < requests.count; i++) {
            Request &r = requests.items[i];
            if (!r.answered) continue;
            bool failed = false;
            for (int k = 0; k < failures.count; k++)
                if (failures.items[k].image == r.image) failed = true;
            if (!failed) r.image->msgSent = 1;
        }
        bool processed = processFailures(fd, failures, [&](FailureInfo &f) {
            fsmErr(123020, fsmMsgSyncImage, static_cast<int>(fd->dbId),
                   static_cast<int>(partitionOf(f.image)), f.image->sysName, f.image->fName,
                   errorText(f.image));
        });
        requests.clear();
        if (!processed) return -1;
        if (allAvailableDone(fd) && allGood) {
            fd->needsSync = 0;
            return 0;
        }
    }
    fsmErr(123021, fsmMsgNoImage, static_cast<int>(fd->dbId), kSyncFailure);
    return -1;
}

fnmError clearedError() {
    fnmError e;
    fnmErrorClear(&e);
    return e;
}

}  // namespace

extern "C" {

fnmFileOffset fsmCalcOffset(uint32_t pageNumber, unsigned pageSize) {
    /* Formed from the page number's two 16-bit halves: no bits are lost. */
    uint64_t high = static_cast<uint64_t>(pageNumber >> 16) * pageSize;
    uint64_t low = static_cast<uint64_t>(pageNumber & 0xFFFFu) * pageSize;
    return fnmFileOffsetMake((high << 16) + low);
}

void fsmClearReplMsgFlags(fsmFileDesc *fileDesc) {
    if (fileDesc == nullptr) return;
    passFlagsCleared++;
    for (fsmFileReplDesc *r = fileDesc->replicas; r != nullptr; r = r->next) {
        r->msgSent = 0;
        r->flags &= static_cast<uint8_t>(~fsmReplPartialWrite);
    }
}

bool fsmReplMsgAlreadySentP(const fsmFileReplDesc *image) {
    return !image->available || image->msgSent;
}

bool fsmAllReplMsgSentP(const fsmFileDesc *fileDesc) {
    for (const fsmFileReplDesc *r = fileDesc->replicas; r != nullptr; r = r->next)
        if (r->available && !r->msgSent) return false;
    return true;
}

void fsmSetAccessMode(int mode) {
    fsmSessionData *ws = fsmGetWS();
    if (ws != nullptr) ws->accessMode = mode;
}

/* ---- Reading ---------------------------------------------------------------------------- */

/* One try: bytes read, 0 when the image was skipped or failed over, -1
 * when the read must fail. */
static int fsmDoReadPages(fsmFileDesc *fileDesc, fsmFileReplDesc *image, uint32_t firstPage,
                          uint32_t numPages, void *buffer) {
    if (!image->available || !image->open) return 0;
    fileDesc->closest = image;
    if (!FSM_CHECK(image->nmFd >= 0)) return -1;
    unsigned size = pageSize();
    unsigned bytes = numPages * size;
    int n = fnmSeekRead(image->nmFd, fsmCalcOffset(firstPage, size), static_cast<char *>(buffer),
                        bytes);
    if (n == static_cast<int>(bytes)) return n;
    /* A short read finds pages that do not exist: say so rather than keep
     * whatever error an earlier call left. */
    if (n >= 0) fnmSetLastErrorErrno(EIO);
    copyLastError(image);
    if (image->lastError.code == fnmNMServerResyncing) return 0;
    if (!fsmProcessFileFailure(fileDesc, image, fsmFailRead, "read failure")) {
        fsmErr(123030, fsmMsgReadPage, static_cast<int>(bytes), static_cast<int>(firstPage),
               errorText(image));
        return -1;
    }
    return 0;
}

int fsmIOGetPages(fsmFileDesc *fileDesc, uint32_t firstPage, uint32_t numPages, void *buffer) {
    if (standIns.getPages != nullptr)
        return standIns.getPages(fileDesc, firstPage, numPages, buffer);
    if (fsmInternalErrorLatched()) return 0;
    void *ptr = buffer;
    uint32_t num_pages = numPages;
    if (!FSM_CHECK(fileDesc) || !FSM_CHECK(fileDesc->available) || !FSM_CHECK(ptr) ||
        !FSM_CHECK(num_pages > 0))
        return 0;
    settleWrites(fileDesc); /* a failed write must not be read back from its image */
    if (fileDesc->closest == nullptr && !fsmChooseClosest(fileDesc)) return 0;
    fsmFileReplDesc *first = fileDesc->closest;
    if (first != nullptr) {
        int n = fsmDoReadPages(fileDesc, first, firstPage, numPages, buffer);
        if (n < 0) return 0;
        if (n > 0) return n;
    }
    for (fsmFileReplDesc *r = fileDesc->replicas; r != nullptr; r = r->next) {
        if (r == first) continue;
        int n = fsmDoReadPages(fileDesc, r, firstPage, numPages, buffer);
        if (n < 0) return 0;
        if (n > 0) return n;
    }
    fsmErr(123031, fsmMsgNoReadImage, static_cast<int>(fileDesc->dbId));
    return 0;
}

/* ---- Writing and syncing -------------------------------------------------------------- */

int fsmIOPutPages(fsmFileDesc *fileDesc, uint32_t firstPage, uint32_t numPages,
                  const void *buffer) {
    if (standIns.putPages != nullptr)
        return standIns.putPages(fileDesc, firstPage, numPages, buffer);
    if (fsmInternalErrorLatched()) return 0;  // W4: no file touched while latched
    if (!fsmFlushLogRequests()) return 0;     // W1, T1: undo before data
    fsmWriteHook("Data");
    unsigned size = pageSize();
    struct iovec whole = {const_cast<void *>(buffer), size_t(numPages) * size};
    int n = doIoWrite(fileDesc, fsmCalcOffset(firstPage, size), &whole, 1, numPages * size);
    return n < 0 ? 0 : n;
}

int fsmIOPutPagesV(fsmFileDesc *fileDesc, uint32_t firstPage, uint32_t numPages,
                   const void *const *pages) {
    if (fsmInternalErrorLatched()) return 0;  // W4
    if (!fsmFlushLogRequests()) return 0;     // W1
    fsmWriteHook("Data");
    unsigned size = pageSize();
    std::vector<struct iovec> pieces(numPages);
    for (uint32_t i = 0; i < numPages; i++) pieces[i] = {const_cast<void *>(pages[i]), size};
    int n = doIoWrite(fileDesc, fsmCalcOffset(firstPage, size), pieces.data(), int(numPages),
                      numPages * size);
    return n < 0 ? 0 : n;
}

int fsmIOSync(fsmFileDesc *fileDesc) {
    if (fsmInternalErrorLatched()) return -1;
    /* The commit's sync: every outstanding write answered first, and one
     * lost after its call returned fails it. */
    const bool settled = settleWrites(fileDesc);
    if (takeLost(fileDesc) || !settled) return -1;
    return doIoSync(fileDesc);
}

void fsmSetIOWriteWindow(int writes) {
    settleWrites(nullptr);
    writeWindow = writes < 1 ? 1 : writes;
}

int fsmGetIOWriteWindow(void) { return writeWindow; }

void fsmIOEndSession(void) {
    fsmSessionData *session = fsmGetWS();
    if (session == nullptr || session->sentWrites == nullptr) return;
    fsmSentWrites *sent = session->sentWrites;
    session->sentWrites = nullptr;
    for (SentWrite &w : sent->writes) releaseRequests(w);
    delete sent;
}

void fsmIOForgetFile(fsmFileDesc *fileDesc) {
    SentWrites *sent = sentWrites(false);
    if (sent == nullptr || fileDesc == nullptr) return;
    takeLost(fileDesc);
    if (sent->fd != fileDesc) return;
    for (SentWrite &w : sent->writes) releaseRequests(w);
    sent->writes.clear();
    sent->fd = nullptr;
}

fsmResult fsmIOExtend(fsmFileDesc *fileDesc, uint32_t numPages) {
    if (standIns.extend != nullptr) return standIns.extend(fileDesc, numPages);
    return fsmInternalErrorLatched() ? fsmFailure : fsmOK;
}

/* ---- Truncating and closing ---------------------------------------------------------- */

int fsmIOTruncatePages(fsmFileDesc *fileDesc, uint32_t numPages) {
    if (standIns.truncatePages != nullptr) return standIns.truncatePages(fileDesc, numPages);
    if (fsmInternalErrorLatched()) return -1;
    if (!FSM_CHECK(fileDesc)) return -1;
    settleWrites(fileDesc);
    if (fsmCheckView(fileDesc) != fsmOK) return -1;
    fsmClearReplMsgFlags(fileDesc);
    const bool single = singleImage(fileDesc);
    const int passes = single ? 1 : fsmIOPasses;
    fnmFileOffset size = fsmCalcOffset(numPages, pageSize());
    for (int pass = 0; pass < passes; pass++) {
        for (fsmFileReplDesc *fileReplDesc = fileDesc->replicas; fileReplDesc != nullptr;
             fileReplDesc = fileReplDesc->next) {
            /* An image out of the view is not truncated. */
            if (fsmReplMsgAlreadySentP(fileReplDesc)) continue;
            if (!fileReplDesc->open) {
                fileReplDesc->msgSent = 1;
                continue;
            }
            if (!FSM_CHECK(!(fileReplDesc->nmFd < 0))) return -1;
            if (!pingBeforeWrite(fileDesc, fileReplDesc, single)) return -1;
            if (fnmTruncate(fileReplDesc->nmFd, size) == 0) {
                fileReplDesc->msgSent = 1;
                continue;
            }
            copyLastError(fileReplDesc);
            if (!fsmProcessFileFailure(fileDesc, fileReplDesc, fsmFailTruncate, kTruncateFailure)) {
                fsmErr(123040, fsmMsgNoImage, static_cast<int>(fileDesc->dbId), kTruncateFailure);
                return -1;
            }
        }
        if (fsmAllReplMsgSentP(fileDesc)) return 0;
    }
    fsmErr(123041, fsmMsgNoQuorum, kTruncateFailure, static_cast<int>(fileDesc->dbId));
    return -1;
}

int fsmIOClose(fsmFileDesc *fileDesc) {
    if (fsmInternalErrorLatched()) return -1;
    if (!FSM_CHECK(fileDesc)) return -1;
    settleWrites(fileDesc);
    if (fsmCheckView(fileDesc) != fsmOK) return -1;
    fsmClearReplMsgFlags(fileDesc);
    const int passes = fileDesc->numReplicas < 2 ? 1 : fsmIOPasses;
    for (int pass = 0; pass < passes; pass++) {
        for (fsmFileReplDesc *fileReplDesc = fileDesc->replicas; fileReplDesc != nullptr;
             fileReplDesc = fileReplDesc->next) {
            if (fileReplDesc->msgSent) continue;
            if (!fileReplDesc->available) {
                /* Out of the view (a negotiation or failure processing made
                 * it unavailable): nothing is owed to it, and a descriptor
                 * it still holds is released quietly. */
                if (fileReplDesc->open && fileReplDesc->nmFd >= 0) fnmClose(fileReplDesc->nmFd);
                fileReplDesc->nmFd = -1;
                fileReplDesc->open = 0;
                fileReplDesc->msgSent = 1;
                continue;
            }
            if (!fileReplDesc->open) {
                fileReplDesc->msgSent = 1;
                continue;
            }
            int rc = fnmClose(fileReplDesc->nmFd);
            fileReplDesc->nmFd = -1;
            fileReplDesc->open = 0;
            if (rc == 0) {
                fileReplDesc->msgSent = 1;
                continue;
            }
            copyLastError(fileReplDesc);
            if (!fsmProcessFileFailure(fileDesc, fileReplDesc, fsmFailClose, kCloseFailure)) {
                if (fileReplDesc->controller != nullptr &&
                    fileDesc->dbId == partitionOf(fileReplDesc)) {
                    fileDesc->isOpen = 0;
                    return -1;
                }
                fsmErr(123050, fsmMsgNoImage, static_cast<int>(fileDesc->dbId), kCloseFailure);
                return -1;
            }
        }
        if (fsmAllReplMsgSentP(fileDesc)) return 0;
    }
    fsmErr(123051, fsmMsgNoQuorum, kCloseFailure, static_cast<int>(fileDesc->dbId));
    return -1;
}

int fsmIOCloseRepl(fsmFileDesc *fileDesc, fsmFileReplDesc *image, int replicated) {
    if (fsmInternalErrorLatched()) return -1;
    if (!FSM_CHECK(fileDesc) || !FSM_CHECK(image)) return -1;
    settleWrites(fileDesc);
    if (!image->open) return 0;
    int rc;
    if (!replicated) {
        rc = fnmReplClose(image->nmFd, partitionOf(image), &fileDesc->view.id);
        if (rc != 0) copyLastError(image);
    } else {
        rc = fnmClose(image->nmFd);
        if (rc != 0) {
            copyLastError(image);
            /* The descriptor is gone either way; a second close can only be
             * of a file that failure processing reopened. */
            image->nmFd = -1;
            image->open = 0;
            if (fsmProcessFileFailure(fileDesc, image, fsmFailClose, kCloseFailure) &&
                image->available && image->open) {
                rc = fnmClose(image->nmFd);
                if (rc != 0) copyLastError(image);
            }
        }
    }
    image->nmFd = -1;
    image->open = 0;
    if (rc != 0) {
        fsmErr(123060, fsmMsgFileClose, image->sysName, image->fName, errorText(image));
        return -1;
    }
    return 0;
}

int fsmIOSyncDirectoryOf(const char *sysName, const char *fName) {
    if (fsmInternalErrorLatched()) return -1;
    if (fnmSyncDirectoryOf(sysName, fName) == 0) return 0;
    const std::string error = fnmGetLastErrorString();
    fsmErr(123071, fsmMsgFileSync, sysName, fnmPathName(fName), error.c_str());
    return -1;
}

int fsmIOUnlink(const char *sysName, const char *fName) {
    if (fsmInternalErrorLatched()) return -1;
    int rc = fnmRemove(sysName, fName);
    if (rc < 0) fsmErr(123070, fsmMsgFileDelete, sysName, fName, fnmGetLastErrorString());
    // W5: a file removed for good, also after a power loss.
    else if (fsmIOSyncDirectoryOf(sysName, fName) != 0) return -1;
    return rc;
}

int fsmIORemoveRepl(fsmFileDesc *fileDesc, fsmFileReplDesc *image, int replicated) {
    if (fsmInternalErrorLatched()) return -1;
    if (!FSM_CHECK(fileDesc) || !FSM_CHECK(image)) return -1;
    settleWrites(fileDesc);
    for (int attempt = 0; attempt < 2; attempt++) {
        int rc = replicated ? fnmReplRemove(image->sysName, image->fName, partitionOf(image),
                                            &fileDesc->view.id)
                            : fnmRemove(image->sysName, image->fName);
        // W5: the removal made durable; also the one that recovery finds
        // done, which the dead process may not have made durable. A data
        // server makes its own removals durable.
        if (rc >= 0) return replicated ? 0 : fsmIOSyncDirectoryOf(image->sysName, image->fName);
        copyLastError(image);
        int code = image->lastError.code;
        if (fileDesc->fromLog && (code == ENOENT || (replicated && code == fnmNMQuorumOutOfSync)))
            return replicated ? 0 : fsmIOSyncDirectoryOf(image->sysName, image->fName);
        if (!replicated || attempt == 1) break;
        if (!fsmProcessFileFailure(fileDesc, image, fsmFailRemove, "remove failure") ||
            !image->available)
            break;
    }
    fsmErr(123080, fsmMsgFileDelete, image->sysName, image->fName, errorText(image));
    return -1;
}

/* ---- Opening and creating ------------------------------------------------------------------- */

/* Records the outcome of an open on the image. */
static fsmResult fsmTookOpen(fsmFileReplDesc *image, int fd, bool report, int location) {
    if (fd < 0) {
        copyLastError(image);
        image->open = 0;
        image->nmFd = -1;
        if (report)
            fsmErr(location, fsmMsgFileOpen, image->sysName, image->fName, errorText(image));
        return fsmFailure;
    }
    image->nmFd = fd;
    image->open = 1;
    image->lastError = clearedError();
    return fsmOK;
}

fsmResult fsmCreateFileSimple(fsmFileReplDesc *image) {
    if (fsmInternalErrorLatched()) return fsmFailure;
    if (!FSM_CHECK(image)) return fsmFailure;
    fsmSessionData *ws = fsmGetWS();
    unsigned mode = fsmDefaultCreateMode;
    if (ws != nullptr && ws->accessMode != 0) mode = static_cast<unsigned>(ws->accessMode);
    if (ws != nullptr) ws->accessMode = 0;
    // A new database file is no copy: the process umask applies to its mode.
    int fd = fnmOpen(image->sysName, image->fName, fsmCreateFlags, mode);
    if (fsmTookOpen(image, fd, true, 123090) != fsmOK) return fsmFailure;
    // W5: the catalog that the commit writes must not name a file that a
    // power loss can take away.
    return fsmIOSyncDirectoryOf(image->sysName, image->fName) == 0 ? fsmOK : fsmFailure;
}

fsmResult fsmOpenFileReplDescSimple(fsmFileReplDesc *image, int flags) {
    if (fsmInternalErrorLatched()) return fsmFailure;
    fsmFileReplDesc *fileReplDesc = image;
    if (!FSM_CHECK(fileReplDesc) || !FSM_CHECK(fileReplDesc->controller)) return fsmFailure;
    int fd = fnmOpen(image->sysName, image->fName, flags, 0);
    return fsmTookOpen(image, fd, true, 123091);
}

static fsmResult fsmOpenWithView(fsmFileDesc *fileDesc, fsmFileReplDesc *image, int flags,
                                 bool report) {
    if (fsmInternalErrorLatched()) return fsmFailure;
    if (!FSM_CHECK(fileDesc) || !FSM_CHECK(image)) return fsmFailure;
    int fd = fnmReplOpen(image->sysName, image->fName, flags, 0, partitionOf(image),
                         &fileDesc->view.id);
    return fsmTookOpen(image, fd, report, 123092);
}

fsmResult fsmOpenFileReplDesc(fsmFileDesc *fileDesc, fsmFileReplDesc *image, int flags) {
    return fsmOpenWithView(fileDesc, image, flags, true);
}

fsmResult fsmOpenFileReplDescNoSignal(fsmFileDesc *fileDesc, fsmFileReplDesc *image, int flags) {
    return fsmOpenWithView(fileDesc, image, flags, false);
}

fsmResult fsmOpenNewlyAvailableFileReplDescs(fsmFileDesc *fileDesc) {
    if (fsmInternalErrorLatched()) return fsmFailure;
    if (!FSM_CHECK(fileDesc)) return fsmFailure;
    settleWrites(fileDesc);
    const int mode = fileDesc->openMode == fsmOpenUpdate ? fsmOpenUpdate : fsmOpenRead;
    fsmFileReplDesc *tie = fileDesc->tieBreaker;
    if (tie != nullptr && tie->newlyAvailable) {
        if (!FSM_CHECK(fileDesc->tieBreaker->available)) return fsmFailure;
        if (!fsmOpenTieBreakerController(fileDesc, 0)) return fsmFailure;
        tie->newlyAvailable = 0;
    }
    for (fsmFileReplDesc *fileReplDesc = fileDesc->replicas; fileReplDesc != nullptr;
         fileReplDesc = fileReplDesc->next) {
        if (!fileReplDesc->newlyAvailable) continue;
        if (!FSM_CHECK(fileReplDesc->available)) return fsmFailure;
        if (!fsmOpenController(fileDesc, fileReplDesc, mode, 0)) return fsmFailure;
        fileReplDesc->newlyAvailable = 0;
        if (!fileReplDesc->available || fileReplDesc->open) continue;
        if (fsmOpenFileReplDescNoSignal(fileDesc, fileReplDesc, fileDesc->openMode)) continue;
        if (!fsmProcessFileFailure(fileDesc, fileReplDesc, fsmFailOpen, "open failure"))
            return fsmFailure;
        if (fileReplDesc->available &&
            !fsmOpenFileReplDesc(fileDesc, fileReplDesc, fileDesc->openMode))
            return fsmFailure;
    }
    return fsmOK;
}

}  // extern "C"

extern "C" {

void fsmSetIOStandIns(const fsmIOStandIns *installed) {
    standIns = installed != nullptr ? *installed : fsmIOStandIns{};
}

const fsmIOStandIns *fsmGetIOStandIns(void) { return &standIns; }

}  // extern "C"
