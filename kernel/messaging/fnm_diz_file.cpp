// The data server's client: open files, directory listings and the
// one-shot name calls (remove, rename, exists).
#include <errno.h>
#include <string.h>

#include "messaging/fnm_diz_internal.h"
#include "platform/fos.h"

namespace {

// A reply's error record as a data-server error.
fnmError dizError(const fnmError &reply) {
    // The type is set here rather than taken from the reply, so that the code is read as a
    // data-server code and not as an errno. The result is a full copy and outlives the reply.
    fnmError error;
    memset(&error, 0, sizeof error);
    error.type = fnmErrorTypeDiz;
    error.code = reply.code;
    memcpy(error.text, reply.text, sizeof error.text);
    // The text came from the network and may fill the whole field, so the last byte is forced to
    // the terminator.
    error.text[sizeof error.text - 1] = '\0';
    return error;
}

// The smaller of what is left and fnmDizDataMax. If the limit were 8000, a transfer of 20000 bytes
// would go as 8000, 8000 and 4000.
unsigned chunk(unsigned remaining) {
    return remaining < unsigned(fnmDizDataMax) ? remaining : unsigned(fnmDizDataMax);
}

// One request on a connection of its own, honouring both directives (a
// redirect reconnects and asks for a fresh credential). fill(request,
// credential) builds the request. 0 with the reply filled (the caller
// frees it), or -1 with the reply freed and the session's last error set.
template <class Request, class Reply, class Fill>
int oneShot(const char *host, fnmDizMsgType requestType, fnmDizMsgType replyType, Reply &reply,
            int operation, const char *credentialPath, Fill fill) {
    fnmSessionData *session = fnmSessionDataGet();
    int socket = DizConnection::getDizSocket(host);
    // getDizSocket has set the last error, and there is no socket to release. The reply has not
    // been touched yet, so the caller must not free it after a -1.
    if (socket < 0) return -1;
    // Lives outside the loop so that waits add up over resends and redirects; a fresh state on
    // each pass would restart the time limit.
    fnmDizDirectiveState directives;
    int result = -1;
    for (;;) {
        fvfsSecurityStruct credential;
        // Built anew on each pass: after a redirect the socket is a different one, and its entry
        // has its own security context. The init must come first, since getSecurityCredential may
        // return without touching the record.
        fnmDizCredentialInit(credential);
        DizConnection connection(socket);
        getSecurityCredential(session, connection, credentialPath, operation, credential);
        Request request;
        // The record is cleared before fill runs, so a fill function needs to set just the fields
        // it cares about.
        memset(&request, 0, sizeof request);
        fill(request, credential);
        memset(&reply, 0, sizeof reply);
        fnmDizSocketDefault peer = fnmDizWrap(socket);
        if (fnmServerCall(peer, requestType, &request, replyType, &reply) != 0) {
            fnmFreeMsg(replyType, &reply);
            break;
        }
        const fnmDizDirectiveOutcome outcome =
            fnmDizDirective(reply.error, fnmDizHonourWait | fnmDizHonourTry, directives);
        // An answer may still carry the server's error. A result of 0 means that a reply arrived,
        // and each caller must check reply.error before using the rest.
        if (outcome == fnmDizAnswer) {
            result = 0;
            break;
        }
        // The other outcomes do not use the reply, and the next pass clears the record. Without
        // this release, the memory it points to would be lost there.
        fnmFreeMsg(replyType, &reply);
        if (outcome == fnmDizWaitedTooLong) break;
        if (outcome == fnmDizRedirect) {
            DizConnection::shutdownDizSocket(socket);
            socket = DizConnection::getDizSocket(directives.host);
            // The old connection is already released, so this must not fall through to the release
            // below.
            if (socket < 0) return -1;
        }
    }
    DizConnection::shutdownDizSocket(socket);
    return result;
}

}  // namespace

// ---- Open files ---------------------------------------------------------------------------

fnmFileDiz::fnmFileDiz() : path_(nullptr) { fnmFileDiz::clear(); }

// Releases the path copy and the connection, but sends no close request for the handle. An orderly
// end goes through close(), which leaves socket_ at -1, so the connection is not released a second
// time here.
fnmFileDiz::~fnmFileDiz() {
    fosFree(path_);
    if (socket_ >= 0) DizConnection::shutdownDizSocket(socket_);
}

// Resets the fields without freeing or releasing anything, so path_ and socket_ must not own
// something at this point. The constructor calls it on a fresh object. Both socket_ and handle_
// use -1 for "none", because 0 is a possible number.
void fnmFileDiz::clear() {
    path_ = nullptr;
    socket_ = -1;
    handle_ = -1;
    partitionId_ = 0;
    viewId_ = nullptr;
    fnmFileBase::clear();
}

// These setters fill the file's own error record, which is separate from the session's last error.
// The type tells the reader whether the code is an errno or a data-server code.
void fnmFileDiz::setLastErrorErrno(int code) {
    fnmFileBase::setLastError(fnmErrorTypeErrno, code, "errno type");
}
void fnmFileDiz::setLastErrorDiz(int code, const char *text) {
    fnmFileBase::setLastError(fnmErrorTypeDiz, code, text);
}
void fnmFileDiz::setLastErrorDiz(const fnmError &error) { setLastErrorDiz(error.code, error.text); }
// Copies the session's last error into the file. The transport and getDizSocket report through the
// session, whereas users of an open file ask the file.
void fnmFileDiz::getAndSetNmError() {
    fnmError error;
    fnmGetLastError(&error);
    fnmFileBase::setLastError(error);
}

// Lets a method end with "return failWithSession()" once the session's error is set. Calling it
// before that would copy an unrelated older error.
int fnmFileDiz::failWithSession() {
    getAndSetNmError();
    return -1;
}

void fnmFileDiz::requestView(uint32_t &partitionId, fvpViewId &viewId) const {
    fnmDizRequestView(partitionId_, viewId_, partitionId, viewId);
}

// Asks the context of the current socket for a credential for this operation on path_. The result
// of getSecurityCredential is not needed: on failure it leaves the credential empty, and the
// request goes out with that.
void fnmFileDiz::credentialFor(int operation, fvfsSecurityStruct &credential) {
    fnmDizCredentialInit(credential);
    DizConnection connection(socket_);
    getSecurityCredential(fnmSessionDataGet(), connection, path_, operation, credential);
}

// Fills the part that the requests on an open file share: handle, credential and, if wanted, the
// view. The caller clears the request first and sets the fields of its own operation; without the
// view, those fields stay zero.
template <class Request>
void fnmFileDiz::address(Request &request, int operation, bool withView) {
    fvfsSecurityStruct credential;
    credentialFor(operation, credential);
    request.handle = uint32_t(handle_);
    fnmDizPutCredential(request.credential, credential);
    if (withView) requestView(request.partitionId, request.viewId);
}

// One request and one reply on an open file, without directives. The take function copies the
// wanted values out of the reply, and Reply must be the record that belongs to replyType.
template <class Reply, class Request, class Take>
int fnmFileDiz::call(fnmDizMsgType requestType, Request &request, fnmDizMsgType replyType,
                     Take take) {
    // A file that was closed or never opened has socket -1. The error is first set in the session,
    // because failWithSession copies it from there into the file.
    if (socket_ < 0) {
        fnmSetLastErrorErrno(EBADF);
        return failWithSession();
    }
    Reply reply;
    memset(&reply, 0, sizeof reply);
    fnmDizSocketDefault peer = fnmDizWrap(socket_);
    if (fnmServerCall(peer, requestType, &request, replyType, &reply) != 0) {
        fnmFreeMsg(replyType, &reply);
        return failWithSession();
    }
    // Runs before the error check, so values from a reply with an error are taken as well, and
    // callers must go by the result. It also runs before the reply is freed, so it must copy
    // values and keep no pointers into the reply.
    take(reply);
    int result = 0;
    if (reply.error.code != 0) {
        setLastErrorDiz(reply.error);
        result = -1;
    }
    fnmFreeMsg(replyType, &reply);
    return result;
}

// Needs both a partition and a view. write() goes by partitionId_ alone when it chooses between
// the one-way and the confirmed message.
int fnmFileDiz::isReplicated() { return partitionId_ != 0 && viewId_ != nullptr; }

int fnmFileDiz::open(const char *host, const char *path, int flags, unsigned mode,
                     unsigned partitionId, fvpViewId *viewId) {
    fnmSessionData *session = fnmSessionDataGet();
    fnmDizBuffer openInfo = {0, nullptr};
    if (session->openInfoLength != 0) {
        // Length and pointer are taken before the one-time setting is switched off, so this open
        // still sends the information, also when it is resent or redirected. It counts as used
        // even if the open fails afterwards.
        openInfo.length = session->openInfoLength;
        openInfo.data = session->openInfo;
        if (session->openInfoOnce) {
            session->openInfoOnce = 0;
            session->openInfoLength = 0;
        }
    }
    // An object that is opened again first gives up its earlier connection; otherwise nothing
    // would refer to that socket any more.
    if (socket_ >= 0) DizConnection::shutdownDizSocket(socket_);
    socket_ = DizConnection::getDizSocket(host);
    if (socket_ < 0) return failWithSession();

    // The common way out after a connection was made. With true, the error is still in the session
    // and is copied before the release, which might change it. With false, the file's own error is
    // already set and must not be overwritten.
    auto fail = [this](bool fromSession) {
        if (fromSession) getAndSetNmError();
        if (socket_ >= 0) DizConnection::shutdownDizSocket(socket_);
        socket_ = -1;
        return -1;
    };
    fnmDizDirectiveState directives;
    for (;;) {
        fvfsSecurityStruct credential;
        fnmDizCredentialInit(credential);
        DizConnection connection(socket_);
        // Uses the path argument and not credentialFor, since path_ is not set until the open has
        // succeeded.
        getSecurityCredential(session, connection, path, fnmDizOpOpen, credential);
        fnmDizOpenRequest request;
        memset(&request, 0, sizeof request);
        request.path = const_cast<char *>(path);
        // fnmCopyFlag is masked out, so the server does not see it.
        request.flags = uint32_t(flags & ~fnmCopyFlag);
        request.mode = mode;
        request.openInfo = openInfo;
        fnmDizPutCredential(request.credential, credential);
        fnmDizRequestView(partitionId, viewId, request.partitionId, request.viewId);
        fnmDizOpenResult reply;
        memset(&reply, 0, sizeof reply);
        fnmDizSocketDefault peer = fnmDizWrap(socket_);
        if (fnmServerCall(peer, fnmDizMsgOpen, &request, fnmDizMsgOpenResult, &reply) != 0) {
            fnmFreeMsg(fnmDizMsgOpenResult, &reply);
            return fail(true);
        }
        const fnmDizDirectiveOutcome outcome =
            fnmDizDirective(reply.error, fnmDizHonourWait | fnmDizHonourTry, directives);
        // An answer is still needed below and is freed on each of its paths. For the other
        // outcomes the reply has served its purpose, and freeing it here covers all three
        // branches.
        if (outcome != fnmDizAnswer) fnmFreeMsg(fnmDizMsgOpenResult, &reply);
        if (outcome == fnmDizResend) continue;
        if (outcome == fnmDizWaitedTooLong) return fail(true);
        if (outcome == fnmDizRedirect) {
            DizConnection::shutdownDizSocket(socket_);
            socket_ = DizConnection::getDizSocket(directives.host);
            // socket_ is -1 at this point, so fail copies the error and skips the release.
            if (socket_ < 0) return fail(true);
            continue;
        }
        // The handle decides whether the open worked, not the error code. The error record is
        // copied into the file before the reply that holds it is freed.
        if (reply.handle < 0) {
            setLastErrorDiz(reply.error);
            fnmFreeMsg(fnmDizMsgOpenResult, &reply);
            return fail(false);
        }
        if (session->securityContexts) {
            // The path is needed later just to ask for credentials, so it is copied when the
            // session uses security contexts. The copy is the file's own, as the caller's string
            // may be gone by the next read.
            char *copy = fv_strdup(path != nullptr ? path : "");
            if (copy == nullptr) {
                setLastErrorErrno(ENOMEM);
                fnmFreeMsg(fnmDizMsgOpenResult, &reply);
                return fail(false);
            }
            // An earlier open of the same object may have left a copy, so it is freed before being
            // replaced.
            fosFree(path_);
            path_ = copy;
        }
        // The file takes on the handle and the view after every step that can fail. viewId is
        // stored as a pointer, not copied, so it must stay valid until the file is closed.
        handle_ = reply.handle;
        partitionId_ = partitionId;
        viewId_ = viewId;
        fnmFreeMsg(fnmDizMsgOpenResult, &reply);
        return 0;
    }
}

// Reads in pieces until length bytes have arrived or the server returns none. If the piece limit
// were 8000, a 20000-byte read would ask for 8000 at the offset; if 3000 came, the next request
// would be for 8000 at offset + 3000. A failure in a later piece returns -1, although earlier
// pieces are already in the buffer.
int fnmFileDiz::read(const fnmFileOffset &offset, char *buffer, unsigned length) {
    unsigned done = 0;
    // One state for the whole read, so waits in different pieces count towards the same limit.
    fnmDizDirectiveState directives;
    while (int32_t(length - done) > 0) {
        if (socket_ < 0) {
            fnmSetLastErrorErrno(EBADF);
            return failWithSession();
        }
        const unsigned count = chunk(length - done);
        // Computed from the original offset on each pass, so a resend after a wait asks for the
        // same range again. The helper adds to both halves of the offset.
        fnmFileOffset at = offset;
        fnmFileOffset_add32(&at, done);
        fnmDizReadRequest request;
        memset(&request, 0, sizeof request);
        request.offsetHigh = at.high;
        request.offsetLow = at.low;
        request.count = count;
        address(request, fnmDizOpRead);
        fnmDizReadResult reply;
        memset(&reply, 0, sizeof reply);
        fnmDizSocketDefault peer = fnmDizWrap(socket_);
        if (fnmServerCall(peer, fnmDizMsgRead, &request, fnmDizMsgReadResult, &reply) != 0) {
            fnmFreeMsg(fnmDizMsgReadResult, &reply);
            return failWithSession();
        }
        // Redirects are not honoured here: the handle belongs to the server that opened the file
        // and would mean nothing to another host.
        const fnmDizDirectiveOutcome outcome =
            fnmDizDirective(reply.error, fnmDizHonourWait, directives);
        if (outcome != fnmDizAnswer) {
            fnmFreeMsg(fnmDizMsgReadResult, &reply);
            if (outcome == fnmDizWaitedTooLong) return failWithSession();
            continue;
        }
        if (reply.error.code != 0) {
            setLastErrorDiz(reply.error);
            fnmFreeMsg(fnmDizMsgReadResult, &reply);
            return -1;
        }
        const int32_t got = reply.count;
        // The count comes from the server and sets the size of the copy, so it is checked against
        // both sides. With 100 bytes asked for, a count of 120 would overrun the caller's buffer;
        // a count of 80 with 50 bytes of data would read past the reply.
        if (got > 0 && (uint32_t(got) > count || reply.data.length < uint32_t(got))) {
            // More than was asked for (or than came): nothing is copied.
            setLastErrorErrno(EPROTO);
            fnmFreeMsg(fnmDizMsgReadResult, &reply);
            return -1;
        }
        if (got > 0) memcpy(buffer + done, reply.data.data, size_t(got));
        fnmFreeMsg(fnmDizMsgReadResult, &reply);
        // Zero bytes mark the end of the data. The loop stops and returns what has arrived so far,
        // which may be less than length or 0.
        if (got == 0) break;
        if (got < 0) return -1;
        done += unsigned(got);
    }
    return int(done);
}

// Sends the buffer in pieces and returns length once every piece is sent. Without a partition a
// piece counts as done when it is sent; with one, it counts when the server has confirmed it. A
// failure returns -1 and not the number of bytes already sent.
int fnmFileDiz::write(const fnmFileOffset &offset, const char *buffer, unsigned length) {
    unsigned done = 0;
    while (done < length) {
        if (socket_ < 0) {
            fnmSetLastErrorErrno(EBADF);
            if (partitionId_ == 0) return -1;
            fnmError error;
            fnmGetLastError(&error);
            setWriteError(error);
            return -1;
        }
        const unsigned count = chunk(length - done);
        fnmFileOffset at = offset;
        fnmFileOffset_add32(&at, done);
        fnmDizWriteRequest request;
        memset(&request, 0, sizeof request);
        request.offsetHigh = at.high;
        request.offsetLow = at.low;
        request.data.length = count;
        // Points into the caller's buffer, so the data is not copied here. The cast is needed
        // because the request record has a non-const pointer.
        request.data.data = const_cast<char *>(buffer + done);
        address(request, fnmDizOpWrite);
        fnmDizSocketDefault peer = fnmDizWrap(socket_);
        if (partitionId_ == 0) {
            // One-way: the server reports a failed write in its reply to
            // the file's next sync or close.
            if (fnmSendMsg(peer, fnmDizMsgWriteNoView, &request) != 0) return -1;
            done += count;
            continue;
        }
        // With a partition, each piece waits for its reply before the next one is sent, so a
        // failure stops the write at that piece.
        fnmDizErrorResult reply;
        memset(&reply, 0, sizeof reply);
        if (fnmServerCall(peer, fnmDizMsgWrite, &request, fnmDizMsgWriteResult, &reply) != 0) {
            fnmFreeMsg(fnmDizMsgWriteResult, &reply);
            fnmError error;
            fnmGetLastError(&error);
            setWriteError(error);
            return -1;
        }
        if (reply.error.code != 0) {
            // Copied before the reply is released, because setWriteError needs the text
            // afterwards.
            fnmError error = dizError(reply.error);
            fnmFreeMsg(fnmDizMsgWriteResult, &reply);
            setWriteError(error);
            return -1;
        }
        fnmFreeMsg(fnmDizMsgWriteResult, &reply);
        done += count;
    }
    return int(done);
}

// Asks the server to sync the file and waits for the reply. For a file without a partition, this
// is also where a failure of the earlier one-way writes can surface, as -1 with the server's error
// in the file.
int fnmFileDiz::sync() {
    fnmDizHandleRequest request;
    memset(&request, 0, sizeof request);
    address(request, fnmDizOpSync);
    return call<fnmDizResultWordReply>(fnmDizMsgSync, request, fnmDizMsgSyncResult,
                                       [](const fnmDizResultWordReply &) {});
}

int fnmFileDiz::getSize(fnmFileOffset &size) {
    // Cleared first, so that the caller has a defined size of 0 when the call fails before a reply
    // arrives.
    size.high = size.low = 0;
    fnmDizHandleRequest request;
    memset(&request, 0, sizeof request);
    address(request, fnmDizOpGetSize);
    return call<fnmDizSizeResult>(fnmDizMsgGetSize, request, fnmDizMsgGetSizeResult,
                                  [&size](const fnmDizSizeResult &reply) {
                                      size.high = reply.sizeHigh;
                                      size.low = reply.sizeLow;
                                  });
}

int fnmFileDiz::getMode(unsigned &mode) {
    // Set to 0 first for the same reason as the size in getSize: a failed call does not reach the
    // lambda.
    mode = 0;
    fnmDizHandleRequest request;
    memset(&request, 0, sizeof request);
    address(request, fnmDizOpGetMode);
    return call<fnmDizModeResult>(fnmDizMsgGetMode, request, fnmDizMsgGetModeResult,
                                  [&mode](const fnmDizModeResult &reply) { mode = reply.mode; });
}

int fnmFileDiz::truncate(const fnmFileOffset &size) {
    fnmDizTruncateRequest request;
    memset(&request, 0, sizeof request);
    request.lengthHigh = size.high;
    request.lengthLow = size.low;
    address(request, fnmDizOpTruncate);
    return call<fnmDizErrorResult>(fnmDizMsgTruncate, request, fnmDizMsgTruncateResult,
                                   [](const fnmDizErrorResult &) {});
}

int fnmFileDiz::close() {
    // A close names no view: the server ends the handle whatever view the
    // file was opened under.
    fnmDizHandleRequest request;
    memset(&request, 0, sizeof request);
    // Must come before the fields are reset below, since it takes the handle from handle_ and the
    // credential from the connection on socket_.
    address(request, fnmDizOpClose, false);
    // The result is held back until the connection is released, so the file ends up closed on this
    // side even when the server reports an error. That error may stem from an earlier one-way
    // write, so callers should check it.
    const int result = call<fnmDizResultWordReply>(fnmDizMsgClose, request, fnmDizMsgCloseResult,
                                                   [](const fnmDizResultWordReply &) {});
    if (socket_ >= 0) DizConnection::shutdownDizSocket(socket_);
    // After this the object counts as closed: a further operation finds socket -1 and fails with
    // EBADF, and the destructor has no connection left to release.
    socket_ = -1;
    handle_ = -1;
    partitionId_ = 0;
    viewId_ = nullptr;
    return result;
}

// ---- Directory listings ---------------------------------------------------------------------

fnmDizReadDir::fnmDizReadDir() : index_(0), count_(0), entries_(nullptr) {}

// The listing is fetched completely in open, so there is no connection or server handle to give up
// here, just the block of names.
fnmDizReadDir::~fnmDizReadDir() { fosFree(entries_); }

// Forgets the block without freeing it, so close() frees it first. Calling this alone on an open
// listing would lose the memory.
void fnmDizReadDir::clear() {
    index_ = 0;
    count_ = 0;
    entries_ = nullptr;
    fnmReadDirBase::clear();
}

int fnmDizReadDir::close() {
    fosFree(entries_);
    clear();
    return 0;
}

// Each name occupies a fixed slot of fnmDizNameMax + 1 bytes. If the limit were 255, the third
// name would start at byte 512. The pointer leads into the listing's own block and is valid until
// the listing is closed, reopened or deleted. Null marks the end.
const char *fnmDizReadDir::next() {
    if (index_ >= count_) return nullptr;
    return entries_ + size_t(index_++) * (fnmDizNameMax + 1);
}

// Fetches the whole directory in one request and copies the names into a block of its own, so that
// next() works without the server. Errors are set in the session and copied into the listing.
int fnmDizReadDir::open(const char *host, const char *path) {
    fnmDizListDirResult reply;
    int result = oneShot<fnmDizListDirRequest>(
        host, fnmDizMsgListDir, fnmDizMsgListDirResult, reply, fnmDizOpListDir, path,
        [path](fnmDizListDirRequest &request, fvfsSecurityStruct &credential) {
            request.path = const_cast<char *>(path);
            fnmDizPutCredential(request.credential, credential);
        });
    // oneShot has already freed the reply on this path, so it must not reach the fnmFreeMsg at the
    // end.
    if (result != 0) {
        fnmError error;
        fnmGetLastError(&error);
        setLastError(error);
        return -1;
    }
    if (reply.error.code != 0) {
        fnmSetLastErrorDiz(reply.error.code, reply.error.text);
        result = -1;
    } else {
        const int n = reply.names.count;
        // All names are checked before anything is copied, because the strcpy below relies on each
        // one fitting its slot. A single overlong name fails the whole listing with ENAMETOOLONG,
        // instead of being cut or left out.
        for (const fnmDizStringListEntry *e = reply.names.first; e != nullptr; e = e->next)
            if (e->text != nullptr && strlen(e->text) > size_t(fnmDizNameMax)) {
                fnmSetLastErrorErrno(ENAMETOOLONG);
                result = -1;
            }
        if (result == 0 && n >= 1) {
            // One slot for each announced name, terminator included. If fnmDizNameMax were 255,
            // three names would take 768 bytes.
            const size_t size = size_t(n) * (fnmDizNameMax + 1);
            char *block = static_cast<char *>(fosMalloc(size));
            if (block == nullptr) {
                fnmSetLastErrorErrno(ENOMEM);
                result = -1;
            } else {
                // An entry without text is skipped by the copy loop but still counted, so its slot
                // must already read as an empty string.
                memset(block, 0, size);
                // The block of an earlier listing is given up after the new one has been
                // allocated, so a failed allocation leaves the old listing in place.
                fosFree(entries_);
                entries_ = block;
                index_ = 0;
                count_ = 0;
                // Bounded by both the list and the announced count. A list longer than n cannot
                // run past the block, and a shorter one leaves count_ at the number of names that
                // came.
                for (const fnmDizStringListEntry *e = reply.names.first; e != nullptr && count_ < n;
                     e = e->next, ++count_)
                    if (e->text != nullptr)
                        strcpy(entries_ + size_t(count_) * (fnmDizNameMax + 1), e->text);
            }
        } else if (result == 0) {
            // An empty directory is a success: next() returns null at once. The indices are reset
            // in case the object held a listing before.
            index_ = 0;
            count_ = 0;
        }
    }
    // Serves the three failures above, which each set the session's error. It is copied into the
    // listing so that both places tell the same story.
    if (result != 0) {
        fnmError error;
        fnmGetLastError(&error);
        setLastError(error);
    }
    fnmFreeMsg(fnmDizMsgListDirResult, &reply);
    return result;
}

// ---- Entries of the data server's file-system table -----------------------------------------

extern "C" {

fnmFileBase *fnmDizOpen(const char *host, const char *path, int flags, unsigned mode,
                        unsigned partitionId, fvpViewId *viewId, fnmError &error) {
    fnmFileDiz *file = new fnmFileDiz();
    if (file == nullptr) {
        fnmSetLastErrorErrno(ENOMEM);
        fnmGetLastError(&error);
        return nullptr;
    }
    // The error lives in the file object, so it is copied to the caller before the delete. On
    // success the caller owns the file.
    if (file->open(host, path, flags, mode, partitionId, viewId) != 0) {
        file->getLastError(error);
        delete file;
        return nullptr;
    }
    return file;
}

fnmReadDirBase *fnmDizOpenDir(const char *host, const char *path) {
    fnmDizReadDir *dir = new fnmDizReadDir();
    if (dir == nullptr) {
        fnmSetLastErrorErrno(ENOMEM);
        return nullptr;
    }
    // There is no error parameter here, and the listing's own record goes with the delete. The
    // caller finds the reason in the session's last error, which open sets on each of its
    // failures.
    if (dir->open(host, path) != 0) {
        delete dir;
        return nullptr;
    }
    return dir;
}

int fnmDizRemove(const char *host, const char *path, unsigned partitionId, fvpViewId *viewId) {
    fnmDizErrorResult reply;
    // A -1 from oneShot means that the reply is already freed and the last error is set, so there
    // is nothing left to do. After a 0, the reply belongs to this function and is freed below.
    if (oneShot<fnmDizRemoveRequest>(
            host, fnmDizMsgRemove, fnmDizMsgRemoveResult, reply, fnmDizOpRemove, path,
            [&](fnmDizRemoveRequest &request, fvfsSecurityStruct &credential) {
                request.path = const_cast<char *>(path);
                fnmDizPutCredential(request.credential, credential);
                fnmDizRequestView(partitionId, viewId, request.partitionId, request.viewId);
            }) != 0)
        return -1;
    int result = 0;
    // The server received the request and refused it. Its code and text become the session's last
    // error, which has to happen before the reply holding the text is freed.
    if (reply.error.code != 0) {
        fnmSetLastErrorDiz(reply.error.code, reply.error.text);
        result = -1;
    }
    fnmFreeMsg(fnmDizMsgRemoveResult, &reply);
    return result;
}

int fnmDizRename(const char *host, const char *from, const char *to) {
    fnmDizErrorResult reply;
    // The credential is requested for the old path alone; the new path travels in the request
    // without one of its own. Both paths go to the same host, so this cannot move a file between
    // servers.
    if (oneShot<fnmDizRenameRequest>(
            host, fnmDizMsgRename, fnmDizMsgRenameResult, reply, fnmDizOpRename, from,
            [&](fnmDizRenameRequest &request, fvfsSecurityStruct &credential) {
                request.oldPath = const_cast<char *>(from);
                request.newPath = const_cast<char *>(to);
                fnmDizPutCredential(request.credential, credential);
            }) != 0)
        return -1;
    int result = 0;
    if (reply.error.code != 0) {
        fnmSetLastErrorDiz(reply.error.code, reply.error.text);
        result = -1;
    }
    fnmFreeMsg(fnmDizMsgRenameResult, &reply);
    return result;
}

// Returns the server's existence code, or 0 when the call fails. A 0 alone is therefore ambiguous:
// the caller clears the last error beforehand and looks at it afterwards, as dizTableExists does.
int fnmDizExists(const char *host, const char *path) {
    fnmDizExistsResult reply;
    if (oneShot<fnmDizExistsRequest>(
            host, fnmDizMsgExists, fnmDizMsgExistsResult, reply, fnmDizOpExists, path,
            [&](fnmDizExistsRequest &request, fvfsSecurityStruct &credential) {
                request.path = const_cast<char *>(path);
                fnmDizPutCredential(request.credential, credential);
            }) != 0)
        return 0;
    // A server error is recorded, but the answer is still returned as it came. With an answer of
    // 0, the recorded error is what makes dizTableExists report "unknown" instead of "absent".
    if (reply.error.code != 0) fnmSetLastErrorDiz(reply.error.code, reply.error.text);
    const int answer = int(reply.answer);
    fnmFreeMsg(fnmDizMsgExistsResult, &reply);
    return answer;
}

}  // extern "C"
