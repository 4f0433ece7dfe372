// The data server program's server (fvams_server.h).
#include "fvams_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <type_traits>

#include "dataserver/diz_beneath.h"
#include "dataserver/diz_error.h"
#include "dataserver/diz_file.h"
#include "dataserver/diz_resync.h"
#include "fileaccess/fnm_file.h"
#include "fileaccess/fnm_local.h"
#include "fileaccess/fnm_rpc.h"
#include "messaging/fnm_auth.h"
#include "messaging/fnm_diz.h"
#include "messaging/fnm_msg.h"
#include "messaging/fnm_transport.h"
#include "platform/fcm.h"
#include "platform/fos.h"
#include "storage/format/fvp_viewtable.h"

namespace {

// ---- Log ------------------------------------------------------------------------------------

std::mutex logMutex;
FILE *logStream = stderr;

void logLine(const char *format, ...) __attribute__((format(printf, 1, 2)));
void logLine(const char *format, ...) {
    char text[2048];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    struct timeval now;
    gettimeofday(&now, nullptr);
    struct tm parts;
    localtime_r(&now.tv_sec, &parts);
    char stamp[64];
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &parts);
    std::lock_guard<std::mutex> lock(logMutex);
    fprintf(logStream, "%s.%03d fvams: %s\n", stamp, int(now.tv_usec / 1000), text);
    fflush(logStream);
}

// The error output's hook: reports land in the same log. The text arrives
// finished, as the argument of "%s".
int syslogToLog(int priority, const char *format, ...) {
    char text[dizErrorTextSize];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    size_t length = strlen(text);
    while (length > 0 && text[length - 1] == '\n') text[--length] = '\0';
    logLine("error (priority %d): %s", priority, text);
    return int(length);
}

// ---- Paths ------------------------------------------------------------------------------------

// The served directories; every path of a request is resolved beneath one
// of them (dataserver/diz_beneath.h).
dizRoots servedRoots;

// What an open of path with flags reaches: the object path names (a final
// link followed within its root) or, when it does not exist and flags
// create it, the directory it is made in and its name, which the open
// must not follow (*create set).
int resolveForOpen(const char *path, int flags, dizBeneath &at, bool *create) {
    *create = false;
    int code = servedRoots.resolve(path, at);
    if (code == ENOENT && (flags & O_CREAT) != 0) {
        code = servedRoots.resolveParent(path, at);
        *create = code == 0;
    }
    return code;
}

// Opens path for a client: 0; the errno value of a path refused (EACCES
// outside the roots) with nothing opened or made; -1 when the file layer
// failed (its last error set). A created file gets no set-id, sticky or
// execute bit.
int openServed(CDizFile &file, const char *path, int flags, unsigned mode,
               const fvfsCredentials &credentials, const fvfsBuffer &info) {
    dizBeneath at;
    bool create = false;
    const int code = resolveForOpen(path, flags, at, &create);
    if (code != 0) return code;
    // The name to create is never followed: a link put there meanwhile
    // fails the open (ELOOP) rather than leading out of the root.
    const int openFlags = create ? flags | O_NOFOLLOW : flags;
    if (file.open(at.path(), openFlags, int(dizCreateMode(mode)), credentials, info) == 0) return 0;
    fnmError error;
    file.getLastError(error);
    return create && error.code == ELOOP ? EACCES : -1;
}

// ---- Errors of replies --------------------------------------------------------------------

void setError(fnmError &error, int code, const char *text) {
    error.type = fnmErrorTypeDiz;
    error.code = code;
    snprintf(error.text, sizeof error.text, "%s", text != nullptr ? text : "");
}

void setErrno(fnmError &error, int code) { setError(error, code, strerror(code)); }

void setConfineError(fnmError &error, int code, const char *path) {
    if (code == EACCES) {
        char text[fnmErrorTextSize];
        snprintf(text, sizeof text, "%.200s: outside the served directories", path ? path : "");
        setError(error, EACCES, text);
    } else {
        setErrno(error, code);
    }
}

void setViewError(fnmError &error, int code) {
    const char *text = "";
    switch (code) {
    case fnmNMQuorumTooOld: text = "the request's view is older than the image's"; break;
    case fnmNMQuorumTooNew: text = "the request's view is newer than the image's"; break;
    case fnmNMQuorumOutOfSync: text = "the image is not in step with its view"; break;
    case fnmNMQuorumNoFile: text = "the image is not in the view table"; break;
    default: break;
    }
    setError(error, code, text);
}

// The session's last file-access error, with EIO when it names none.
void setFromSession(fnmError &error) {
    fnmError last;
    fnmGetLastError(&last);
    if (last.code == 0) {
        setErrno(error, EIO);
        return;
    }
    setError(error, last.code, last.message());
}

fvfsCredentials credentialsOf(const fnmDizBuffer &buffer) {
    return fvfsCredentials{buffer.length, buffer.data};
}

std::string viewText(const fvpViewId &id) {
    char text[320];
    snprintf(text, sizeof text, "<%u:%u,%u:%s:%u>", id.fdId, id.dbId, id.sequence,
             id.host != nullptr ? id.host : "", id.pid);
    return text;
}

// ---- View table ------------------------------------------------------------------------------

// 0, or the view error (16700 to 16703) of a request on a replicated image.
int checkView(const fvpViewId &id, uint32_t partition) {
    fvpCheckViewIdRetval answer;
    {
        dizVpLock lock;
        answer = fvpCheckViewId(&id, partition);
    }
    switch (answer) {
    case fvpCheckViewIdSame: return 0;
    case fvpCheckViewIdOlder: return fnmNMQuorumTooOld;
    case fvpCheckViewIdNewer: return fnmNMQuorumTooNew;
    case fvpCheckViewIdNotSynced: return fnmNMQuorumOutOfSync;
    default: return fnmNMQuorumNoFile;
    }
}

// The view table's log callbacks run under diz_vp_mutex; what they ask
// for is done after it is released (the page logs have their own lock,
// never taken inside the view mutex).
struct LogAction {
    enum Kind { Start, Delete } kind;
    repl_id_t image;
    fvpViewArg view; // Start: the view at that moment (owned)
};
thread_local std::vector<LogAction> pendingLogActions;

void startLoggingCallback(uint32_t fdId, uint32_t dbId, uint32_t partition,
                          const fvpViewArg *view) {
    LogAction action{LogAction::Start, repl_id_t{{fdId, dbId, partition}}, fvpViewArg()};
    fvpInitArg(&action.view);
    if (view != nullptr && !fvpCopyArg(&action.view, view)) return;
    pendingLogActions.push_back(action);
}

void deleteLogCallback(uint32_t fdId, uint32_t dbId, uint32_t partition) {
    LogAction action{LogAction::Delete, repl_id_t{{fdId, dbId, partition}}, fvpViewArg()};
    fvpInitArg(&action.view);
    pendingLogActions.push_back(action);
}

// ---- Images written and not yet synced ----------------------------------------------------

// A server that ends without its clean stop (killed, or its machine's power
// lost) may lose what it wrote to an image's file and had not synced. Such
// an image may then lack part of a commit that the other images took and
// that was acknowledged without it, in a view that counts it behind: the
// pages it lost were written before that view began, so no page log of
// another image names them. So the server keeps, in "fvams.unsynced" of its
// state directory, every replicated image it wrote to in this run (each
// entered, and the file synced, before the image's first write), and at its
// start takes every image the file lists as one that may have lost writes:
// such an image is brought in step only by a whole copy, never by the pages
// another image logged. A completed whole copy takes it off the list; a
// clean stop syncs the served files and keeps on the list only the images
// still owed a whole copy.
//
// The file: the line "fvams unsynced images 1", then one line per image,
// "FD DB PARTITION"; a line "*" stands for every image (written when the
// file found at the start could not be read: nothing it named is trusted).
class UnsyncedImages {
public:
    // Loads the list at path: every image it names is owed a whole copy.
    // false (with the reason) when the file exists and cannot be read; the
    // list then stands for every image.
    bool load(const std::string &path, std::string &why);
    // Before a write to image: true once the image is on the list on disk.
    bool noteWrite(const repl_id_t &image);
    bool owedWholeCopy(const repl_id_t &image);
    // A whole copy of the image completed (or its entry is gone).
    void wholeCopyDone(const repl_id_t &image);
    // The clean stop, after the served files were synced.
    void cleanStop();
    std::string describe();

private:
    typedef std::tuple<uint32_t, uint32_t, uint32_t> Key;
    static Key keyOf(const repl_id_t &image) {
        return Key(image.words[0], image.words[1], image.words[2]);
    }
    bool store(bool withWritten);

    std::mutex mutex_;
    std::string path_;
    bool everyImage_ = false;
    std::set<Key> owed_;     // from an earlier run: a whole copy is owed
    std::set<Key> written_;  // written in this run
};

bool UnsyncedImages::load(const std::string &path, std::string &why) {
    std::lock_guard<std::mutex> lock(mutex_);
    path_ = path;
    FILE *in = fopen(path.c_str(), "r");
    if (in == nullptr) {
        if (errno == ENOENT) return true;
        why = strerror(errno);
        everyImage_ = true;
        return false;
    }
    char line[128];
    unsigned number = 0;
    bool good = fgets(line, sizeof line, in) != nullptr &&
                strcmp(line, "fvams unsynced images 1\n") == 0;
    while (good && fgets(line, sizeof line, in) != nullptr) {
        ++number;
        unsigned fd = 0, db = 0, partition = 0;
        char rest = 0;
        if (strcmp(line, "*\n") == 0) everyImage_ = true;
        else if (sscanf(line, "%u %u %u%c", &fd, &db, &partition, &rest) == 4 && rest == '\n')
            owed_.insert(Key(fd, db, partition));
        else good = false;
    }
    if (ferror(in)) good = false;
    fclose(in);
    if (!good) {
        why = number == 0 ? "its first line is not the list's" : "line " + std::to_string(number + 1) + " is not an image";
        everyImage_ = true;
    }
    // The list on disk now names what this run owes.
    store(false);
    return good;
}

bool UnsyncedImages::store(bool withWritten) {
    const std::string temp = path_ + ".temp";
    FILE *out = fopen(temp.c_str(), "w");
    if (out == nullptr) return false;
    bool good = fprintf(out, "fvams unsynced images 1\n") > 0;
    if (everyImage_) good = good && fprintf(out, "*\n") > 0;
    std::set<Key> all = owed_;
    if (withWritten) all.insert(written_.begin(), written_.end());
    for (const Key &k : all)
        good = good && fprintf(out, "%u %u %u\n", std::get<0>(k), std::get<1>(k), std::get<2>(k)) > 0;
    good = fflush(out) == 0 && good && fsync(fileno(out)) == 0;
    good = fclose(out) == 0 && good;
    good = good && ::rename(temp.c_str(), path_.c_str()) == 0;
    return good && fnmLocalSyncDir(path_.substr(0, path_.rfind('/')).c_str()) == 0;
}

bool UnsyncedImages::noteWrite(const repl_id_t &image) {
    std::lock_guard<std::mutex> lock(mutex_);
    const Key key = keyOf(image);
    if (written_.count(key) != 0) return true;
    written_.insert(key);
    if (store(true)) return true;
    written_.erase(key);
    return false;
}

bool UnsyncedImages::owedWholeCopy(const repl_id_t &image) {
    std::lock_guard<std::mutex> lock(mutex_);
    return everyImage_ || owed_.count(keyOf(image)) != 0;
}

void UnsyncedImages::wholeCopyDone(const repl_id_t &image) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (owed_.erase(keyOf(image)) != 0) store(true);
}

void UnsyncedImages::cleanStop() {
    std::lock_guard<std::mutex> lock(mutex_);
    written_.clear();
    store(false);
}

std::string UnsyncedImages::describe() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (everyImage_) return "every image";
    std::string text;
    for (const Key &k : owed_)
        text += (text.empty() ? "" : " ") + std::to_string(std::get<0>(k)) + "." +
                std::to_string(std::get<1>(k)) + "." + std::to_string(std::get<2>(k));
    return text;
}

// ---- Server state --------------------------------------------------------------------------

struct OpenFile {
    CDizFile file;
    std::string path;
    repl_id_t image{{0, 0, 0}};
    bool replicated = false;
};

struct ResyncTarget {
    CDizFile file;
    std::string path;
    repl_id_t image{{0, 0, 0}};
    uint32_t check = 0;
    uint64_t end = 0; // highest byte written
};

struct Connection {
    int fd = -1;
    bool thisHost = false; // its peer is this host (fnm_auth.h): no challenge
    std::string peer;
    std::string address; // the peer's address alone
    std::string clientHost;
    uint32_t clientPid = 0;
    std::mutex mutex; // files and resyncs (a purge reaches them from another thread)
    std::map<uint32_t, std::unique_ptr<OpenFile>> files;
    std::map<uint32_t, std::unique_ptr<ResyncTarget>> resyncs;
    uint32_t nextHandle = 1;
};

// The page logs by image, with the copy of one image's log that a
// resynchronisation works from, so that the copy holds no lock while it
// waits on its target.
class PageLogTable : public fv_resync_src_c {
public:
    // Copies image's log (view and marks) into into; false when memory
    // runs out. No log, nothing copied.
    bool copyLogTo(repl_id_t image, fv_resync_src_c &into) {
        const fv_page_log_c *log = find(&image);
        if (log == nullptr) return true;
        if (!into.create_log(&image, log->get_log_view(), log->capacity())) return false;
        for (unsigned page = 0; page < log->capacity(); ++page)
            if (log->page_marked(page) &&
                !into.log_write(&image, fnmFileOffsetMake(uint64_t(page) * fvPageLogPageSize), 1))
                return false;
        return true;
    }
};

// An image's key in the copy gate.
typedef std::tuple<uint32_t, uint32_t, uint32_t> ImageKey;
inline ImageKey keyOf(const repl_id_t &image) {
    return ImageKey(image.words[0], image.words[1], image.words[2]);
}

struct Server {
    int listener = -1;
    int wake[2] = {-1, -1};
    uint16_t port = 0;
    std::string stateFile;
    std::mutex connectionsMutex;
    std::condition_variable connectionsGone;
    std::list<Connection *> connections;
    bool stopping = false;
    // The page logs and the copy gate. A resynchronisation copies its
    // image with no lock held; writes to that image wait for the copy to
    // end (it is bounded: every wait on its target has the peer time-out),
    // writes to other images never do. A copy begins only when no write to
    // its image is in progress or waiting, so writers are not starved.
    std::mutex pageLogMutex;
    PageLogTable pageLogs;                      // under pageLogMutex
    std::set<ImageKey> copying;                 // under pageLogMutex
    std::map<ImageKey, unsigned> writing;       // writes in progress
    std::map<ImageKey, unsigned> waiting;       // writes waiting for a copy to end
    std::condition_variable gateChanged;        // with pageLogMutex
    fvsecKey key{};                             // clients of other hosts answer with it
    uint64_t maxResyncSize = 0;                 // bytes; 0: no limit
    unsigned maxConnections = 256;
    int idleTimeout = 300;                      // seconds; 0: none
    int peerTimeout = 10;                       // seconds of every wait on a resync target
    UnsyncedImages unsynced;
    unsigned viewFileErrors = 0;
};

Server *server = nullptr;
volatile sig_atomic_t wakeFd = -1;

void onSignal(int) {
    const int fd = wakeFd;
    if (fd >= 0) {
        char byte = 1;
        ssize_t ignored = write(fd, &byte, 1);
        (void)ignored;
    }
}

void requestStop(const char *why) {
    {
        std::lock_guard<std::mutex> lock(server->connectionsMutex);
        if (server->stopping) return;
        server->stopping = true;
    }
    logLine("stopping: %s", why);
    char byte = 1;
    ssize_t ignored = write(server->wake[1], &byte, 1);
    (void)ignored;
}

bool anyFileOpen() {
    std::lock_guard<std::mutex> lock(server->connectionsMutex);
    for (Connection *c : server->connections) {
        std::lock_guard<std::mutex> files(c->mutex);
        if (!c->files.empty() || !c->resyncs.empty()) return true;
    }
    return false;
}

// Reports a failed view-file write (the answer already says so).
void noteViewFile() {
    const unsigned errors = fvpViewFileErrorCount();
    if (errors != server->viewFileErrors) {
        server->viewFileErrors = errors;
        logLine("view table: the view file %s could not be written", server->stateFile.c_str());
    }
}

// A committed view that leaves another image Down or not in step while this
// image is in step starts this image's page log; its view is the one the
// stale images last were in step with. A view with every image up and in
// step ends the log: nothing is left to resynchronise.
void deleteLogOf(const repl_id_t &image) {
    repl_id_t key = image;
    std::lock_guard<std::mutex> lock(server->pageLogMutex);
    if (server->pageLogs.get_view(&key) == nullptr) return;
    server->pageLogs.delete_log(&key);
    logLine("page log of image %u.%u.%u deleted: every image is in step", key.words[0],
            key.words[1], key.words[2]);
}

void applyStartRule(const repl_id_t &image, const fvpViewArg &view, const fvpViewId *since) {
    bool mineInStep = false, otherBehind = false;
    for (uint32_t i = 0; i < view.numAPs; ++i) {
        const fvpAPDesc &ap = view.aps[i];
        if (ap.lfdId == image.words[2])
            mineInStep = ap.status == fvpAPUp && ap.dizSync == fvpSynced;
        else if (ap.status == fvpAPDown || ap.dizSync != fvpSynced)
            otherBehind = true;
    }
    if (mineInStep && !otherBehind) {
        deleteLogOf(image);
        return;
    }
    if (!mineInStep || !otherBehind) return;
    repl_id_t key = image;
    std::lock_guard<std::mutex> lock(server->pageLogMutex);
    if (server->pageLogs._in_progress(&key)) return;
    if (server->pageLogs.create_log(&key, since != nullptr ? since : &view.id, 0))
        logLine("page log of image %u.%u.%u started at view %s", key.words[0], key.words[1],
                key.words[2], viewText(since != nullptr ? *since : view.id).c_str());
}

void runPendingLogActions() {
    std::vector<LogAction> actions;
    actions.swap(pendingLogActions);
    for (LogAction &action : actions) {
        if (action.kind == LogAction::Start) applyStartRule(action.image, action.view, nullptr);
        else deleteLogOf(action.image);
        fvpDtorArg(&action.view);
    }
}

// ---- Copy gate ------------------------------------------------------------------------------

// A write to a replicated image for its scope: it waits while the image
// is being copied and, while it is in progress, keeps a copy from
// beginning.
class WriteGate {
public:
    WriteGate(bool replicated, const repl_id_t &image) : active_(replicated), key_(keyOf(image)) {
        if (!active_) return;
        std::unique_lock<std::mutex> lock(server->pageLogMutex);
        if (server->copying.count(key_) != 0) {
            ++server->waiting[key_];
            server->gateChanged.wait(lock, [&] { return server->copying.count(key_) == 0; });
            if (--server->waiting[key_] == 0) server->waiting.erase(key_);
        }
        ++server->writing[key_];
    }
    ~WriteGate() {
        if (!active_) return;
        std::lock_guard<std::mutex> lock(server->pageLogMutex);
        if (--server->writing[key_] == 0) server->writing.erase(key_);
        server->gateChanged.notify_all();
    }
    WriteGate(const WriteGate &) = delete;
    WriteGate &operator=(const WriteGate &) = delete;

private:
    bool active_;
    ImageKey key_;
};

// A resynchronisation's hold on its source image. It begins once the
// writes that waited for an earlier copy have passed and those in
// progress have ended; another copy of the same image is refused (EBUSY)
// rather than queued.
class CopyGate {
public:
    explicit CopyGate(const repl_id_t &image) : key_(keyOf(image)) {}
    int enter() {
        std::unique_lock<std::mutex> lock(server->pageLogMutex);
        if (server->copying.count(key_) != 0) return EBUSY;
        server->gateChanged.wait(lock, [&] { return server->waiting.count(key_) == 0; });
        if (server->copying.count(key_) != 0) return EBUSY;
        server->copying.insert(key_);
        held_ = true;
        server->gateChanged.wait(lock, [&] { return server->writing.count(key_) == 0; });
        return 0;
    }
    ~CopyGate() {
        if (!held_) return;
        std::lock_guard<std::mutex> lock(server->pageLogMutex);
        server->copying.erase(key_);
        server->gateChanged.notify_all();
    }
    CopyGate(const CopyGate &) = delete;
    CopyGate &operator=(const CopyGate &) = delete;

private:
    ImageKey key_;
    bool held_ = false;
};

// ---- One connection ---------------------------------------------------------------------------

class Session {
public:
    explicit Session(Connection *connection)
        : c_(connection), socket_(connection->fd),
          request_(static_cast<fnmAllPossibleRequests *>(calloc(1, sizeof(fnmAllPossibleRequests)))),
          reply_(static_cast<fnmAllPossibleRequests *>(calloc(1, sizeof(fnmAllPossibleRequests)))),
          data_(static_cast<char *>(malloc(fnmDizDataMax))),
          in_(static_cast<CPackageBufferIn *>(malloc(sizeof(CPackageBufferIn)))),
          authenticated_(connection->thisHost) {}
    ~Session() {
        free(request_);
        free(reply_);
        free(data_);
        free(in_);
    }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    void run();

private:
    // The next message: 1 with its type and its body unpacked whole into
    // into (request_: a request of this server; any other record: an
    // answer to a challenge); 0 when the client closed or fell silent
    // within a message; -1 when the frame was refused (logged).
    int receive(uint32_t &type, void *into);
    // A client of another host proves it holds the shared key before its
    // connect request is served: true when it did; false when the
    // connection ends (the refusal answered and logged).
    bool authenticate();
    // How long the next wait for a request may last (-1: no limit).
    int waitMs() const;
    bool serve(fnmDizMsgType type);
    bool send(fnmDizMsgType type, void *message) {
        if (!socket_.isValid()) return false;
        return fnmSendMsg(socket_, type, message) == 0;
    }
    // Runs work on the open file of a request's handle (under the
    // connection's mutex) when the view check passes; else fills error.
    template <class Request, class Work> void onFile(Request &r, fnmError &error, Work work);
    OpenFile *file(uint32_t handle) {
        auto it = c_->files.find(handle);
        return it == c_->files.end() ? nullptr : it->second.get();
    }
    // 0, or the view error of a request on a replicated file.
    int viewOf(uint32_t partition, const fvpViewId &id) {
        return partition == 0 ? 0 : checkView(id, partition);
    }
    void closeAll();

    bool connect(const fnmDizConnectRequest &r);
    bool stop(const fnmDizKillRequest &r);
    bool open(fnmDizMsgType type, fnmDizOpenRequest &r);
    bool close(fnmDizMsgType type, fnmDizHandleRequest &r);
    bool read(fnmDizMsgType type, fnmDizReadRequest &r);
    bool write(fnmDizMsgType type, fnmDizWriteRequest &r);
    bool sync(fnmDizMsgType type, fnmDizHandleRequest &r);
    bool getSize(fnmDizMsgType type, fnmDizHandleRequest &r);
    bool getMode(fnmDizMsgType type, fnmDizHandleRequest &r);
    bool truncate(fnmDizMsgType type, fnmDizTruncateRequest &r);
    bool remove(fnmDizMsgType type, fnmDizRemoveRequest &r);
    bool rename(fnmDizRenameRequest &r);
    bool exists(fnmDizExistsRequest &r);
    bool listDir(fnmDizListDirRequest &r);
    bool startResync(fnmDizStartResyncRequest &r);
    bool resyncOpen(fnmDizResyncOpenRequest &r);
    bool resyncWrite(fnmDizWriteRequest &r);
    bool resyncClose(fnmDizResyncCloseRequest &r);
    bool viewTable(fnmDizMsgType type);
    bool purge(fnmDizPurgeProcessRequest &r);

    Connection *c_;
    fnmDizSocket socket_;
    fnmAllPossibleRequests *request_;
    fnmAllPossibleRequests *reply_;
    char *data_;
    CPackageBufferIn *in_;
    bool spoke_ = false;     // a request was served
    bool authenticated_;     // of this host, or it answered the challenge
    int64_t startedMs_ = 0; // when the connection began
    int64_t lastMs_ = 0;    // the last request (heartbeats not counted)
};

// A request of the data server: the connect exchange, stop, files, names,
// resynchronisation, the view table, the heartbeat and the purge. The type
// is compared as a number: a value no message has never becomes a message
// type.
bool isDataServerRequest(uint32_t type) {
    switch (type) {
    case fnmDizMsgConnect:
    case fnmDizMsgKill:
    case fnmDizMsgOpenNoView:
    case fnmDizMsgOpen:
    case fnmDizMsgCloseNoView:
    case fnmDizMsgClose:
    case fnmDizMsgReadNoView:
    case fnmDizMsgRead:
    case fnmDizMsgWriteNoView:
    case fnmDizMsgWrite:
    case fnmDizMsgSyncNoView:
    case fnmDizMsgSync:
    case fnmDizMsgGetSizeNoView:
    case fnmDizMsgGetSize:
    case fnmDizMsgGetModeNoView:
    case fnmDizMsgGetMode:
    case fnmDizMsgTruncateNoView:
    case fnmDizMsgTruncate:
    case fnmDizMsgRemoveNoView:
    case fnmDizMsgRemove:
    case fnmDizMsgRename:
    case fnmDizMsgExists:
    case fnmDizMsgListDir:
    case fnmDizMsgStartResync:
    case fnmDizMsgResyncOpen:
    case fnmDizMsgResyncWrite:
    case fnmDizMsgResyncClose:
    case fnmDizMsgVpCreateFile:
    case fnmDizMsgVpDeleteFile:
    case fnmDizMsgVpGetView:
    case fnmDizMsgVpNewInvite:
    case fnmDizMsgVpAbortInvite:
    case fnmDizMsgVpCommitInvite:
    case fnmDizMsgVpUpdateSync:
    case fnmDizMsgHeartBeat:
    case fnmDizMsgPurgeProcess: return true;
    default: return false;
    }
}

int64_t monotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int Session::receive(uint32_t &type, void *into) {
    fnmDizMsgHeader header;
    if (Receive_Raw_Bytes(socket_, 1, &header, fnmFrameHeaderSize) != 0) return 0;
    Unpackage_Header(header);
    type = header.type;
    // request_ holds any request; another record holds the answer to a
    // challenge alone.
    if (into == request_ ? !isDataServerRequest(type) : type != fnmDizMsgAuthAnswer) {
        Signal_Error(dizMsgUnknownRequest, DIZ_TEXT_UNKNOWN_REQUEST);
        logLine("connection from %s dropped: a message of type %u is no data-server request",
                c_->peer.c_str(), unsigned(type));
        return -1;
    }
    if (header.bodyLength > uint32_t(fnmPackageAreaSize)) {
        logLine("connection from %s dropped: a message of type %u announces %u bytes, more than "
                "%d",
                c_->peer.c_str(), unsigned(type), unsigned(header.bodyLength),
                int(fnmPackageAreaSize));
        return -1;
    }
    fnmUnpackInit(in_, type, header.bodyLength);
    in_->header = header;
    if (header.bodyLength > 0 &&
        Receive_Raw_Bytes(socket_, 1, in_->body, int(header.bodyLength)) != 0)
        return 0;
    // The body must be the type's layout, whole: a body that ends early or
    // goes on past it means the client and the server no longer agree.
    if (Unpackage_Msg(*in_, into) != 0 || fnmUnpackRemaining(in_) != 0) {
        fnmFreeMsg(fnmDizMsgType(type), into);
        logLine("connection from %s dropped: a message of type %u (%s) of %u bytes does not hold "
                "its layout",
                c_->peer.c_str(), unsigned(type), fnmDizMsgTypeName(fnmDizMsgType(type)),
                unsigned(header.bodyLength));
        return -1;
    }
    return 1;
}

int Session::waitMs() const {
    // Until the first request, the peer time-out; with nothing open, the
    // idle time-out; a connection with files open waits for its client.
    const int64_t now = monotonicMs();
    int64_t until;
    if (!spoke_) {
        until = startedMs_ + int64_t(server->peerTimeout) * 1000;
    } else {
        std::lock_guard<std::mutex> lock(c_->mutex);
        if (!c_->files.empty() || !c_->resyncs.empty() || server->idleTimeout <= 0) return -1;
        until = lastMs_ + int64_t(server->idleTimeout) * 1000;
    }
    return int(std::max<int64_t>(0, std::min<int64_t>(until - now, INT32_MAX)));
}

void Session::run() {
    if (request_ == nullptr || reply_ == nullptr || data_ == nullptr || in_ == nullptr) return;
    // Every wait on a peer once a message has begun, and every wait of a
    // resynchronisation on its target, lasts at most the peer time-out.
    fnmSetRpcTimeout(server->peerTimeout);
    startedMs_ = lastMs_ = monotonicMs();
    for (;;) {
        pollfd fds[1] = {{socket_.getSocket(), POLLIN, 0}};
        const int ready = poll(fds, 1, waitMs());
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (ready == 0) {
            if (waitMs() != 0) continue;  // a file was opened meanwhile
            if (!spoke_)
                logLine("connection from %s dropped: no request within %d s",
                        c_->peer.c_str(), server->peerTimeout);
            else
                logLine("connection from %s closed: idle for %d s with nothing open",
                        c_->peer.c_str(), server->idleTimeout);
            break;
        }
        // The unpack clears the request's record itself; the reply's is
        // cleared here, by the size of the reply type's record.
        uint32_t type = 0;
        if (receive(type, request_) != 1) break;
        if (type == fnmDizMsgHeartBeat) continue;  // keeps nothing alive
        if (!authenticated_) {
            if (type != fnmDizMsgConnect) {
                logLine("connection from %s dropped: a client of another host must begin with "
                        "the connect exchange, not with type %u",
                        c_->peer.c_str(), unsigned(type));
                fnmFreeMsg(fnmDizMsgType(type), request_);
                break;
            }
            if (!authenticate()) {
                fnmFreeMsg(fnmDizMsgType(type), request_);
                break;
            }
        }
        lastMs_ = monotonicMs();
        const fnmMsgInfo *replyInfo = fnmMsgCatalogue(type + 1);
        memset(reply_, 0, replyInfo != nullptr && replyInfo->recordSize > 0 ? replyInfo->recordSize
                                                                             : sizeof *reply_);
        spoke_ = true;
        const bool keep = serve(fnmDizMsgType(type));
        fnmFreeMsg(fnmDizMsgType(type), request_);
        if (!keep) break;
    }
    closeAll();
    if (socket_.isValid()) socket_.disconnect();
}

bool Session::authenticate() {
    // The refusal is the reply the connect request gets.
    auto refuse = [&](const char *why) {
        fnmDizConnectResult out;
        memset(&out, 0, sizeof out);
        out.lowVersion = out.highVersion = 3;
        fnmSetDizId(out.server);
        setError(out.error, EACCES, why);
        send(fnmDizMsgConnectResult, &out);
        logLine("connection from %s refused: %s", c_->peer.c_str(), why);
        return false;
    };
    if (server->key.length == 0)
        return refuse("a client of another host is served only with a key, and this server has "
                      "no key file");
    fnmAuthChallenge challenge;
    fnmDizAuthChallenge message;
    if (fnmAuthMakeChallenge(fnmDizMsgConnect, challenge, message) != 0)
        return refuse("no random bytes for a challenge");
    if (!send(fnmDizMsgAuthChallenge, &message)) return false;
    pollfd fds[1] = {{socket_.getSocket(), POLLIN, 0}};
    if (poll(fds, 1, server->peerTimeout * 1000) <= 0)
        return refuse("no answer to the challenge within the peer time-out");
    fnmDizAuthAnswer answer;
    memset(&answer, 0, sizeof answer);
    uint32_t type = 0;
    const int got = receive(type, &answer);
    if (got == 0) {
        logLine("connection from %s dropped: it left without answering the challenge",
                c_->peer.c_str());
        return false;
    }
    const bool right = got == 1 && type == fnmDizMsgAuthAnswer &&
                       fnmAuthCheck(server->key, challenge, answer) == 1;
    if (got == 1) fnmFreeMsg(fnmDizMsgType(type), &answer);
    if (!right) return refuse("authentication failed: a wrong answer to the challenge");
    authenticated_ = true;
    logLine("connection from %s authenticated", c_->peer.c_str());
    return true;
}

void Session::closeAll() {
    std::lock_guard<std::mutex> lock(c_->mutex);
    for (auto &entry : c_->files) {
        entry.second->file.close();
        logLine("close %s (handle %u): the client %s left", entry.second->path.c_str(),
                entry.first, c_->peer.c_str());
    }
    for (auto &entry : c_->resyncs) {
        entry.second->file.close();
        logLine("resync target %s (handle %u) abandoned: the source %s left",
                entry.second->path.c_str(), entry.first, c_->peer.c_str());
    }
    c_->files.clear();
    c_->resyncs.clear();
}

bool Session::serve(fnmDizMsgType type) {
    fnmAllPossibleRequests &q = *request_;
    switch (type) {
    case fnmDizMsgConnect: return connect(q.connect);
    case fnmDizMsgKill: return stop(q.kill);
    case fnmDizMsgOpenNoView:
    case fnmDizMsgOpen: return open(type, q.open);
    case fnmDizMsgCloseNoView:
    case fnmDizMsgClose: return close(type, q.handle);
    case fnmDizMsgReadNoView:
    case fnmDizMsgRead: return read(type, q.read);
    case fnmDizMsgWriteNoView:
    case fnmDizMsgWrite: return write(type, q.write);
    case fnmDizMsgSyncNoView:
    case fnmDizMsgSync: return sync(type, q.handle);
    case fnmDizMsgGetSizeNoView:
    case fnmDizMsgGetSize: return getSize(type, q.handle);
    case fnmDizMsgGetModeNoView:
    case fnmDizMsgGetMode: return getMode(type, q.handle);
    case fnmDizMsgTruncateNoView:
    case fnmDizMsgTruncate: return truncate(type, q.truncate);
    case fnmDizMsgRemoveNoView:
    case fnmDizMsgRemove: return remove(type, q.remove);
    case fnmDizMsgRename: return rename(q.rename);
    case fnmDizMsgExists: return exists(q.exists);
    case fnmDizMsgListDir: return listDir(q.listDir);
    case fnmDizMsgStartResync: return startResync(q.startResync);
    case fnmDizMsgResyncOpen: return resyncOpen(q.resyncOpen);
    case fnmDizMsgResyncWrite: return resyncWrite(q.write);
    case fnmDizMsgResyncClose: return resyncClose(q.resyncClose);
    case fnmDizMsgVpCreateFile:
    case fnmDizMsgVpDeleteFile:
    case fnmDizMsgVpGetView:
    case fnmDizMsgVpNewInvite:
    case fnmDizMsgVpAbortInvite:
    case fnmDizMsgVpCommitInvite:
    case fnmDizMsgVpUpdateSync: return viewTable(type);
    case fnmDizMsgHeartBeat: return true;
    case fnmDizMsgPurgeProcess: return purge(q.purge);
    default:
        // Not a request of a data server: the client and the server no
        // longer agree, so the connection ends.
        Signal_Error(dizMsgUnknownRequest, DIZ_TEXT_UNKNOWN_REQUEST);
        logLine("request of type %u (%s) from %s refused: not a data-server request",
                unsigned(type), fnmDizMsgTypeName(type), c_->peer.c_str());
        return false;
    }
}

bool Session::connect(const fnmDizConnectRequest &r) {
    fnmDizConnectResult &out = reply_->connectResult;
    out.lowVersion = 3;
    out.highVersion = 3;
    fnmSetDizId(out.server);
    if (r.client.host != nullptr) c_->clientHost = r.client.host;
    c_->clientPid = r.client.pid;
    if (r.lowVersion > 3 || r.highVersion < 3)
        setError(out.error, EPROTO, "no common protocol version (the server speaks 3)");
    fvfsSecurityStruct token;
    memset(&token, 0, sizeof token);
    sockaddr_storage peer;
    socklen_t length = sizeof peer;
    memset(&peer, 0, sizeof peer);
    getpeername(c_->fd, reinterpret_cast<sockaddr *>(&peer), &length);
    fnmError error;
    fnmErrorClear(&error);
    if (dizGetSecurityToken(token, *reinterpret_cast<sockaddr *>(&peer), error) != 0) {
        out.error = error;
    } else if (token.length > 0 && token.length <= fvfsSecurityDataSize) {
        out.credential.length = token.length;
        out.credential.data = token.data;
    }
    logLine("connection from %s: client %s pid %u", c_->peer.c_str(), c_->clientHost.c_str(),
            unsigned(c_->clientPid));
    return send(fnmDizMsgConnectResult, &out) && out.error.code == 0;
}

bool Session::stop(const fnmDizKillRequest &r) {
    fnmDizStopResult &out = reply_->stopResult;
    const bool forced = r.mode != 0;
    if (!c_->thisHost) {
        // The request proves nothing about its sender: only a peer on this
        // host may stop the server.
        out.status = 0;
        out.text = const_cast<char *>("refused");
        logLine("stop request from %s refused: not a client of this host", c_->peer.c_str());
    } else if (!forced && anyFileOpen()) {
        out.status = 0;
        out.text = const_cast<char *>("files are open");
        logLine("polite stop request from %s declined: files are open", c_->peer.c_str());
    } else {
        out.status = 1;
        out.text = const_cast<char *>("stopping");
    }
    const bool ok = send(fnmDizMsgKillResult, &out);
    if (out.status == 1) requestStop(forced ? "forced stop request" : "stop request");
    return ok;
}

bool Session::open(fnmDizMsgType type, fnmDizOpenRequest &r) {
    fnmDizOpenResult &out = reply_->openResult;
    out.handle = -1;
    auto opened = std::make_unique<OpenFile>();
    int code = viewOf(r.partitionId, r.viewId);
    if (code != 0) {
        setViewError(out.error, code);
    } else {
        const fvfsBuffer info = {r.openInfo.length, r.openInfo.data};
        code = openServed(opened->file, r.path, int(r.flags), r.mode, credentialsOf(r.credential),
                          info);
        if (code > 0) {
            setConfineError(out.error, code, r.path);
        } else if (code < 0) {
            opened->file.getLastError(out.error);
        } else {
            opened->path = r.path;
            opened->replicated = r.partitionId != 0;
            opened->image = repl_id_t{{r.viewId.fdId, r.viewId.dbId, r.partitionId}};
            std::lock_guard<std::mutex> lock(c_->mutex);
            out.handle = int32_t(c_->nextHandle++);
            c_->files[uint32_t(out.handle)] = std::move(opened);
        }
    }
    if (out.handle >= 0)
        logLine("open %s (handle %d, flags 0x%x%s) for %s", r.path, out.handle, unsigned(r.flags),
                r.partitionId != 0 ? ", replicated" : "", c_->peer.c_str());
    else
        logLine("open %s refused for %s: %s (%d)", r.path ? r.path : "", c_->peer.c_str(),
                out.error.text, out.error.code);
    return send(fnmDizMsgType(type + 1), &out);
}

bool Session::close(fnmDizMsgType type, fnmDizHandleRequest &r) {
    fnmDizResultWordReply &out = reply_->resultWord;
    std::unique_ptr<OpenFile> closing;
    {
        std::lock_guard<std::mutex> lock(c_->mutex);
        auto it = c_->files.find(r.handle);
        if (it != c_->files.end()) {
            closing = std::move(it->second);
            c_->files.erase(it);
        }
    }
    if (!closing) {
        setErrno(out.error, EBADF);
        out.result = uint32_t(-1);
        return send(fnmDizMsgType(type + 1), &out);
    }
    const int result = closing->file.close(credentialsOf(r.credential));
    fnmError first;
    closing->file.getFirstWriteError(first);
    if (first.code != 0) out.error = first;
    else if (result != 0) closing->file.getLastError(out.error);
    out.result = out.error.code != 0 ? uint32_t(-1) : 0;
    logLine("close %s (handle %u)%s%s", closing->path.c_str(), unsigned(r.handle),
            out.error.code != 0 ? ": " : "", out.error.code != 0 ? out.error.text : "");
    closing.reset();
    return send(fnmDizMsgType(type + 1), &out);
}

// Enters a replicated image on the list of images written and not synced
// before its first write of the run; a list that cannot be written refuses
// the write, which a crash could otherwise lose unknown.
bool noteUnsynced(OpenFile &f, fnmError &error) {
    if (server->unsynced.noteWrite(f.image)) return true;
    char text[fnmErrorTextSize];
    snprintf(text, sizeof text, "the list of images written and not synced (%s) could not be stored",
             "fvams.unsynced");
    setError(error, EIO, text);
    logLine("write to %s refused: %s", f.path.c_str(), text);
    return false;
}

template <class Request, class Work>
void Session::onFile(Request &r, fnmError &error, Work work) {
    const int code = viewOf(r.partitionId, r.viewId);
    std::lock_guard<std::mutex> lock(c_->mutex);
    OpenFile *f = file(r.handle);
    if (code != 0) setViewError(error, code);
    else if (f == nullptr) setErrno(error, EBADF);
    else work(*f, credentialsOf(r.credential));
}

bool Session::read(fnmDizMsgType type, fnmDizReadRequest &r) {
    fnmDizReadResult &out = reply_->readResult;
    out.count = -1;
    onFile(r, out.error, [&](OpenFile &f, const fvfsCredentials &credentials) {
        if (r.count > unsigned(fnmDizDataMax)) {
            setErrno(out.error, EINVAL);
            return;
        }
        const int got = f.file.read(fnmFileOffset{r.offsetHigh, r.offsetLow}, data_, r.count,
                                    credentials);
        if (got < 0) {
            f.file.getLastError(out.error);
            return;
        }
        out.count = got;
        out.data.length = uint32_t(got);
        out.data.data = got > 0 ? data_ : nullptr;
    });
    return send(fnmDizMsgType(type + 1), &out);
}

bool Session::write(fnmDizMsgType type, fnmDizWriteRequest &r) {
    fnmDizErrorResult &out = reply_->errorResult;
    // A one-way write has no reply: its failure waits for the next sync or
    // close of the file.
    const bool oneWay = type == fnmDizMsgWriteNoView;
    // A write to a replicated image passes the copy gate first, without
    // the connection's mutex (a purge takes that one).
    bool replicated = false;
    repl_id_t image = {{0, 0, 0}};
    {
        std::lock_guard<std::mutex> lock(c_->mutex);
        if (const OpenFile *f = file(r.handle)) {
            replicated = f->replicated;
            image = f->image;
        }
    }
    WriteGate gate(replicated, image);
    onFile(r, out.error, [&](OpenFile &f, const fvfsCredentials &credentials) {
        const fnmFileOffset at = {r.offsetHigh, r.offsetLow};
        if (f.replicated && !noteUnsynced(f, out.error)) return;
        const int put = f.file.write(at, r.data.data, r.data.length, credentials);
        if (put != int(r.data.length)) {
            f.file.getLastError(out.error);
            logLine("write of %u bytes at %llu to %s failed: %s (%d)", unsigned(r.data.length),
                    (unsigned long long)fnmFileOffsetValue(at), f.path.c_str(), out.error.text,
                    out.error.code);
        }
        if (f.replicated && put > 0) {
            std::lock_guard<std::mutex> logs(server->pageLogMutex);
            if (server->pageLogs._in_progress(&f.image))
                server->pageLogs.log_write(&f.image, at, unsigned(put));
        }
    });
    return oneWay || send(fnmDizMsgType(type + 1), &out);
}

bool Session::sync(fnmDizMsgType type, fnmDizHandleRequest &r) {
    fnmDizResultWordReply &out = reply_->resultWord;
    onFile(r, out.error, [&](OpenFile &f, const fvfsCredentials &credentials) {
        const int result = f.file.sync(credentials);
        fnmError first;
        f.file.getFirstWriteError(first);
        if (first.code != 0) out.error = first;
        else if (result != 0) f.file.getLastError(out.error);
    });
    out.result = out.error.code != 0 ? uint32_t(-1) : 0;
    return send(fnmDizMsgType(type + 1), &out);
}

bool Session::getSize(fnmDizMsgType type, fnmDizHandleRequest &r) {
    fnmDizSizeResult &out = reply_->sizeResult;
    onFile(r, out.error, [&](OpenFile &f, const fvfsCredentials &credentials) {
        fnmFileOffset size = {0, 0};
        if (f.file.getSize(size, credentials) != 0) {
            f.file.getLastError(out.error);
            return;
        }
        out.sizeHigh = size.high;
        out.sizeLow = size.low;
    });
    return send(fnmDizMsgType(type + 1), &out);
}

bool Session::getMode(fnmDizMsgType type, fnmDizHandleRequest &r) {
    fnmDizModeResult &out = reply_->modeResult;
    onFile(r, out.error, [&](OpenFile &f, const fvfsCredentials &credentials) {
        unsigned mode = 0;
        if (f.file.getMode(mode, credentials) != 0) f.file.getLastError(out.error);
        else out.mode = mode;
    });
    return send(fnmDizMsgType(type + 1), &out);
}

bool Session::truncate(fnmDizMsgType type, fnmDizTruncateRequest &r) {
    fnmDizErrorResult &out = reply_->errorResult;
    onFile(r, out.error, [&](OpenFile &f, const fvfsCredentials &credentials) {
        if (f.replicated && !noteUnsynced(f, out.error)) return;
        if (f.file.truncate(fnmFileOffset{r.lengthHigh, r.lengthLow}, credentials) != 0)
            f.file.getLastError(out.error);
    });
    return send(fnmDizMsgType(type + 1), &out);
}

bool Session::remove(fnmDizMsgType type, fnmDizRemoveRequest &r) {
    fnmDizErrorResult &out = reply_->errorResult;
    // The name removed is the entry itself, a link too.
    dizBeneath at;
    int code = servedRoots.resolveParent(r.path, at);
    if (code != 0) setConfineError(out.error, code, r.path);
    else if ((code = viewOf(r.partitionId, r.viewId)) != 0) setViewError(out.error, code);
    else if (dizFileRemove(at.path(), out.error, credentialsOf(r.credential)) != 0 &&
             out.error.code == 0)
        setErrno(out.error, EIO);
    logLine("remove %s%s%s", r.path ? r.path : "", out.error.code ? ": " : "",
            out.error.code ? out.error.text : "");
    return send(fnmDizMsgType(type + 1), &out);
}

bool Session::rename(fnmDizRenameRequest &r) {
    fnmDizErrorResult &out = reply_->errorResult;
    dizBeneath from, to;
    int code = servedRoots.resolveParent(r.oldPath, from);
    if (code != 0) setConfineError(out.error, code, r.oldPath);
    else if ((code = servedRoots.resolveParent(r.newPath, to)) != 0)
        setConfineError(out.error, code, r.newPath);
    else if (dizFileRename(from.path(), to.path(), out.error, credentialsOf(r.credential)) != 0 &&
             out.error.code == 0)
        setErrno(out.error, EIO);
    logLine("rename %s to %s%s%s", r.oldPath ? r.oldPath : "", r.newPath ? r.newPath : "",
            out.error.code ? ": " : "", out.error.code ? out.error.text : "");
    return send(fnmDizMsgRenameResult, &out);
}

bool Session::exists(fnmDizExistsRequest &r) {
    fnmDizExistsResult &out = reply_->existsResult;
    dizBeneath at;
    // The answer is 0 for a missing name (and on failure, with the error
    // set), else the existence code of a file (3) or a directory (4).
    const int code = servedRoots.resolve(r.path, at);
    if (code != 0 && code != ENOENT && code != ENOTDIR) {
        setConfineError(out.error, code, r.path);
    } else if (code == 0) {
        const int found = dizFileExists(at.path(), out.error, credentialsOf(r.credential));
        out.answer = found == fnmExistsAbsent ? 0 : uint32_t(found);
    }
    return send(fnmDizMsgExistsResult, &out);
}

bool Session::listDir(fnmDizListDirRequest &r) {
    fnmDizListDirResult &out = reply_->listDirResult;
    dizBeneath at;
    std::vector<std::string> names;
    const int code = servedRoots.resolve(r.path, at);
    if (code != 0) {
        setConfineError(out.error, code, r.path);
    } else {
        CDizReadDir dir;
        const fvfsCredentials credentials = credentialsOf(r.credential);
        if (dir.open(at.path(), credentials) != 0) {
            dir.getLastError(out.error);
        } else {
            while (const char *name = dir.nextEntry(credentials)) names.push_back(name);
            dir.getLastError(out.error);
        }
    }
    std::vector<fnmDizStringListEntry> entries(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        entries[i].text = const_cast<char *>(names[i].c_str());
        entries[i].next = i + 1 < names.size() ? &entries[i + 1] : nullptr;
    }
    if (out.error.code == 0) {
        out.names.count = int32_t(names.size());
        out.names.first = names.empty() ? nullptr : &entries[0];
    }
    if (send(fnmDizMsgListDirResult, &out)) return true;
    if (!socket_.isValid()) return false;
    // Too many names for one reply: the listing fails as a whole.
    memset(&out, 0, sizeof out);
    setError(out.error, E2BIG, "the listing does not fit in one reply");
    return send(fnmDizMsgListDirResult, &out);
}

bool Session::startResync(fnmDizStartResyncRequest &r) {
    fnmDizErrorResult &out = reply_->errorResult;
    repl_id_t source = {{r.viewId.fdId, r.viewId.dbId, r.partitionId}};
    repl_id_t target = {{r.viewId.fdId, r.viewId.dbId, r.targetPartition}};
    const char *targetHost = r.targetHost != nullptr ? r.targetHost : "";
    const char *targetPath = r.targetPath != nullptr ? r.targetPath : "";
    auto refuse = [&](int code, const char *text) {
        setError(out.error, code, text);
        logLine("resync %s to %s:%s refused for %s: %s", r.sourcePath ? r.sourcePath : "",
                targetHost, targetPath, c_->peer.c_str(), text);
        return send(fnmDizMsgStartResyncResult, &out);
    };
    dizBeneath from;
    const int code = servedRoots.resolve(r.sourcePath, from);
    if (code != 0) {
        setConfineError(out.error, code, r.sourcePath);
        logLine("resync %s refused for %s: %s", r.sourcePath ? r.sourcePath : "",
                c_->peer.c_str(), out.error.text);
        return send(fnmDizMsgStartResyncResult, &out);
    }
    // The target path is the target server's to confine: the copy opens it
    // through the target's own resynchronisation requests, also when the
    // target is this very server (a connection to itself), so no copy
    // writes outside the roots of the server that holds the target.
    struct stat st;
    if (fstat(from.fd(), &st) != 0) return refuse(errno, strerror(errno));
    if (!S_ISREG(st.st_mode)) return refuse(EINVAL, "the source is not a regular file");
    if (server->maxResyncSize != 0 && uint64_t(st.st_size) > server->maxResyncSize) {
        char text[fnmErrorTextSize];
        snprintf(text, sizeof text,
                 "the source's %llu bytes exceed the resynchronisation limit of %llu bytes",
                 (unsigned long long)st.st_size, (unsigned long long)server->maxResyncSize);
        return refuse(EFBIG, text);
    }
    CopyGate gate(source);
    if (gate.enter() != 0)
        return refuse(EBUSY, "a resynchronisation of this image is running");
    // The source's committed view goes to the target's check; the view it
    // may catch up from is the one the page log began at.
    fvpViewArg view;
    fvpInitArg(&view);
    {
        dizVpLock lock;
        if (!fvpGetViewInternal(source.words[0], source.words[1], source.words[2], &view))
            fvpCopyId(&view.id, &r.viewId);
    }
    // The copy works from its own copy of the image's page log: no lock is
    // held while it waits on the target; writes to the image wait at the
    // gate meanwhile, so the log does not change under it.
    fv_resync_src_c copy;
    bool copied;
    {
        std::lock_guard<std::mutex> lock(server->pageLogMutex);
        copied = server->pageLogs.copyLogTo(source, copy);
    }
    const auto started = std::chrono::steady_clock::now();
    int result = -1;
    fv_resync_src_c::stats_t stats;
    if (!copied) {
        fnmSetLastErrorErrno(ENOMEM);
    } else {
        fvpViewId since;
        fvpInitId(&since);
        const fvpViewId *logView = copy.get_view(&source);
        fvpCopyId(&since, logView != nullptr ? logView : &r.viewId);
        // Every wait on the target is bounded by the peer time-out.
        const int savedTimeout = fnmGetRpcTimeout();
        fnmSetRpcTimeout(server->peerTimeout);
        result = copy.resync_file(&source, const_cast<char *>(from.path()), r.targetHost,
                                  r.targetPath, &target, logView != nullptr ? 1 : 0, &since, &view,
                                  socket_);
        fnmSetRpcTimeout(savedTimeout);
        stats = copy.last_stats();
        fvpDtorId(&since);
    }
    fvpDtorArg(&view);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (result == -1) setFromSession(out.error);
    else if (result == fnmNMQuorumTooOld) setViewError(out.error, result);
    else if (result != 0) setError(out.error, result, "no page log for a page-by-page copy");
    logLine("resync %s to %s:%s %s: %llu bytes in %.3f s, %s, %u chunks, %u heartbeats%s%s",
            r.sourcePath, targetHost, targetPath, result == 0 ? "done" : "failed",
            (unsigned long long)stats.bytes, seconds, stats.full ? "full" : "by pages",
            stats.chunks, stats.heartbeats,
            out.error.code ? ": " : "", out.error.code ? out.error.text : "");
    return send(fnmDizMsgStartResyncResult, &out);
}

bool Session::resyncOpen(fnmDizResyncOpenRequest &r) {
    fnmDizResyncOpenResult &out = reply_->resyncOpenResult;
    out.handle = -1;
    // The path is looked at before the view table is asked (which may mark
    // the image not in step), and resolved again for the open itself.
    {
        dizBeneath probe;
        const int code = servedRoots.resolveParent(r.path, probe);
        if (code != 0) {
            setConfineError(out.error, code, r.path);
            logLine("resync target %s refused for %s: %s", r.path ? r.path : "", c_->peer.c_str(),
                    out.error.text);
            return send(fnmDizMsgResyncOpenResult, &out);
        }
    }
    fvpCheckResyncRetval check;
    {
        dizVpLock lock;
        check = fvpCheckResync(r.replica.words[0], r.replica.words[1], r.replica.words[2],
                               &r.viewId, &r.view);
        noteViewFile();
    }
    const repl_id_t image = {{r.replica.words[0], r.replica.words[1], r.replica.words[2]}};
    const bool owed = server->unsynced.owedWholeCopy(image);
    // An image that may have lost writes it never synced catches up only by
    // a whole copy: the pages it lost are in no page log.
    if (check == fvpCheckResyncFromView && owed) check = fvpCheckResyncFull;
    out.checkResult = uint32_t(check);
    if (check == fvpCheckResyncSynced || check == fvpCheckResyncRefused) {
        // Nothing will be sent: no file is opened.
        out.handle = 0;
    } else {
        auto target = std::make_unique<ResyncTarget>();
        const fvfsCredentials none = {0, nullptr};
        const fvfsBuffer noInfo = {0, nullptr};
        const int code = openServed(target->file, r.path, O_RDWR | O_CREAT, 0644, none, noInfo);
        if (code > 0) {
            setConfineError(out.error, code, r.path);
        } else if (code < 0) {
            target->file.getLastError(out.error);
        } else {
            target->path = r.path;
            target->check = uint32_t(check);
            target->image = repl_id_t{{r.replica.words[0], r.replica.words[1], r.replica.words[2]}};
            std::lock_guard<std::mutex> lock(c_->mutex);
            out.handle = int32_t(c_->nextHandle++);
            c_->resyncs[uint32_t(out.handle)] = std::move(target);
        }
    }
    logLine("resync target %s for image %u.%u.%u from %s: check %u%s%s%s", r.path,
            r.replica.words[0], r.replica.words[1], r.replica.words[2], c_->peer.c_str(),
            unsigned(check), owed ? " (a whole copy: writes not synced may be lost)" : "",
            out.error.code ? ": " : "", out.error.code ? out.error.text : "");
    return send(fnmDizMsgResyncOpenResult, &out);
}

bool Session::resyncWrite(fnmDizWriteRequest &r) {
    fnmDizErrorResult &out = reply_->errorResult;
    {
        std::lock_guard<std::mutex> lock(c_->mutex);
        auto it = c_->resyncs.find(r.handle);
        if (it == c_->resyncs.end()) {
            setErrno(out.error, EBADF);
        } else {
            ResyncTarget &t = *it->second;
            const fnmFileOffset at = {r.offsetHigh, r.offsetLow};
            const fvfsCredentials none = {0, nullptr};
            const int put = t.file.write(at, r.data.data, r.data.length, none);
            if (put != int(r.data.length)) t.file.getLastError(out.error);
            else if (fnmFileOffsetValue(at) + r.data.length > t.end)
                t.end = fnmFileOffsetValue(at) + r.data.length;
        }
    }
    return send(fnmDizMsgResyncWriteResult, &out);
}

bool Session::resyncClose(fnmDizResyncCloseRequest &r) {
    fnmDizResultWordReply &out = reply_->resultWord;
    std::unique_ptr<ResyncTarget> t;
    {
        std::lock_guard<std::mutex> lock(c_->mutex);
        auto it = c_->resyncs.find(r.handle);
        if (it != c_->resyncs.end()) {
            t = std::move(it->second);
            c_->resyncs.erase(it);
        }
    }
    if (!t) {
        setErrno(out.error, EBADF);
        out.result = uint32_t(-1);
        return send(fnmDizMsgResyncCloseResult, &out);
    }
    const fvfsCredentials none = {0, nullptr};
    const bool completed = r.mode == 1;
    // A whole copy leaves the file exactly as long as the source.
    if (completed && t->check == fvpCheckResyncFull &&
        t->file.truncate(fnmFileOffsetMake(t->end), none) != 0)
        t->file.getLastError(out.error);
    if (out.error.code == 0 && completed && t->file.sync(none) != 0) t->file.getLastError(out.error);
    fnmError first;
    t->file.getFirstWriteError(first);
    if (out.error.code == 0 && first.code != 0) out.error = first;
    if (t->file.close(none) != 0 && out.error.code == 0) t->file.getLastError(out.error);
    int synced = 0;
    if (completed && out.error.code == 0) {
        dizVpLock lock;
        synced = fvpFileSynced(t->image.words[0], t->image.words[1], t->image.words[2]);
        noteViewFile();
    }
    if (completed && out.error.code == 0 && t->check == fvpCheckResyncFull)
        server->unsynced.wholeCopyDone(t->image);
    out.result = out.error.code != 0 ? uint32_t(-1) : 0;
    logLine("resync target %s closed (%s)%s%s", t->path.c_str(),
            !completed ? "incomplete" : (synced ? "image in step" : "complete"),
            out.error.code ? ": " : "", out.error.code ? out.error.text : "");
    return send(fnmDizMsgResyncCloseResult, &out);
}

bool Session::viewTable(fnmDizMsgType type) {
    fnmAllPossibleRequests &q = *request_;
    fnmAllPossibleRequests &a = *reply_;
    fvpViewArg copy;
    fvpInitArg(&copy);
    fvpViewArg before;
    fvpInitArg(&before);
    bool havePrevious = false;
    const char *what = "";
    uint32_t answer = 0;
    {
        dizVpLock lock;
        switch (type) {
        case fnmDizMsgVpCreateFile:
            what = "create";
            answer = uint32_t(fvpCreateFile(&q.vpViewArg.view, q.vpViewArg.partitionId,
                                            int(q.vpViewArg.sync)));
            break;
        case fnmDizMsgVpDeleteFile:
            what = "delete";
            answer = uint32_t(fvpDeleteFile(&q.vpViewId.viewId, q.vpViewId.partitionId));
            break;
        case fnmDizMsgVpGetView: {
            fvpGetViewRetval got =
                fvpGetView(q.vpGetView.fdId, q.vpGetView.dbId, q.vpGetView.partitionId);
            answer = got.status;
            fvpCopyArg(&copy, &got.view);
            break;
        }
        case fnmDizMsgVpNewInvite: {
            what = "invite";
            fvpNewInviteRetval got = fvpNewInvite(&q.vpViewId.viewId, q.vpViewId.partitionId);
            answer = got.code;
            fvpCopyArg(&copy, &got.view);
            break;
        }
        case fnmDizMsgVpAbortInvite:
            what = "abort invitation";
            answer = uint32_t(fvpAbortInvite(&q.vpViewId.viewId, q.vpViewId.partitionId));
            break;
        case fnmDizMsgVpCommitInvite:
            what = "commit";
            havePrevious = fvpGetViewInternal(q.vpViewArg.view.id.fdId, q.vpViewArg.view.id.dbId,
                                              q.vpViewArg.partitionId, &before) != 0;
            answer = uint32_t(fvpCommitInvite(&q.vpViewArg.view, q.vpViewArg.partitionId,
                                              int(q.vpViewArg.sync)));
            break;
        default:
            what = "update sync";
            answer = uint32_t(fvpUpdateSync(&q.vpViewArg.view, q.vpViewArg.partitionId));
            break;
        }
        noteViewFile();
    }
    runPendingLogActions();
    const uint32_t partition = type == fnmDizMsgVpDeleteFile || type == fnmDizMsgVpNewInvite ||
                                       type == fnmDizMsgVpAbortInvite
                                   ? q.vpViewId.partitionId
                                   : q.vpViewArg.partitionId;
    if (type == fnmDizMsgVpDeleteFile && answer == 0)
        server->unsynced.wholeCopyDone(
            repl_id_t{{q.vpViewId.viewId.fdId, q.vpViewId.viewId.dbId, partition}});
    if ((type == fnmDizMsgVpCommitInvite && answer == 0) ||
        (type == fnmDizMsgVpCreateFile && answer == 0)) {
        const fvpViewArg &view = q.vpViewArg.view;
        const repl_id_t image = {{view.id.fdId, view.id.dbId, partition}};
        applyStartRule(image, view, havePrevious ? &before.id : nullptr);
    }
    if (type != fnmDizMsgVpGetView) {
        const fvpViewId &id =
            partition == q.vpViewId.partitionId && (type == fnmDizMsgVpDeleteFile ||
                                                    type == fnmDizMsgVpNewInvite ||
                                                    type == fnmDizMsgVpAbortInvite)
                ? q.vpViewId.viewId
                : q.vpViewArg.view.id;
        logLine("view table %s of partition %u, view %s: answer %u", what, unsigned(partition),
                viewText(id).c_str(), unsigned(answer));
    }
    bool ok;
    if (type == fnmDizMsgVpGetView || type == fnmDizMsgVpNewInvite) {
        a.vpViewReply.status = answer;
        a.vpViewReply.view = copy;
        ok = send(fnmDizMsgType(type + 1), &a.vpViewReply);
    } else {
        a.vpAnswer.answer = answer;
        ok = send(fnmDizMsgType(type + 1), &a.vpAnswer);
    }
    fvpDtorArg(&copy);
    fvpDtorArg(&before);
    return ok;
}

bool Session::purge(fnmDizPurgeProcessRequest &r) {
    fnmDizPurgeProcessResult &out = reply_->purgeResult;
    const char *host = r.host != nullptr ? r.host : "";
    if (fnmIsLocalHost(host) && r.pid != 0 && (kill(pid_t(r.pid), 0) == 0 || errno == EPERM)) {
        // A process of this host that still runs is not dead.
        char text[fnmErrorTextSize];
        snprintf(text, sizeof text, "process %u of %.100s is alive", unsigned(r.pid), host);
        setError(out.error, EBUSY, text);
        logLine("purge of %s pid %u refused: the process is alive", host, unsigned(r.pid));
        return send(fnmDizMsgPurgeProcessResult, &out);
    }
    uint32_t count = 0, foreign = 0;
    {
        std::lock_guard<std::mutex> lock(server->connectionsMutex);
        for (Connection *other : server->connections) {
            if (other == c_ || other->clientPid != r.pid || other->clientHost.empty() ||
                !fnmSameHost(other->clientHost.c_str(), host))
                continue;
            // A process's files are purged only for a client of its own
            // host: any client of this host for a process of this host
            // (found dead above), else a client from the same address.
            if (other->address != c_->address && !(c_->thisHost && other->thisHost)) {
                ++foreign;
                continue;
            }
            std::lock_guard<std::mutex> files(other->mutex);
            for (auto &entry : other->files) {
                entry.second->file.close();
                logLine("purge: close %s (handle %u) of %s pid %u", entry.second->path.c_str(),
                        entry.first, host, unsigned(r.pid));
                ++count;
            }
            for (auto &entry : other->resyncs) {
                entry.second->file.close();
                ++count;
            }
            other->files.clear();
            other->resyncs.clear();
            // The dead process's connection ends too.
            shutdown(other->fd, SHUT_RDWR);
        }
    }
    if (count == 0 && foreign > 0) {
        char text[fnmErrorTextSize];
        snprintf(text, sizeof text,
                 "process %u of %.100s is a client of another host than this connection's",
                 unsigned(r.pid), host);
        setError(out.error, EPERM, text);
        logLine("purge of %s pid %u refused for %s: %s", host, unsigned(r.pid), c_->peer.c_str(),
                text);
        return send(fnmDizMsgPurgeProcessResult, &out);
    }
    out.count = count;
    logLine("purge of %s pid %u: %u files closed%s", host, unsigned(r.pid), unsigned(count),
            foreign > 0 ? " (those of other hosts' connections left)" : "");
    return send(fnmDizMsgPurgeProcessResult, &out);
}

void serveConnection(Connection *c) {
    fcmThreadInit();
    fcmSession *session = fcmSessionCreate(fcmComponentParamEnd);
    fcmSessionCurrentSet(session);
    {
        Session s(c);
        s.run();
    }
    logLine("connection from %s closed", c->peer.c_str());
    fcmSessionCurrentSet(nullptr);
    fcmSessionDestroy(session);
    {
        std::lock_guard<std::mutex> lock(server->connectionsMutex);
        server->connections.remove(c);
        server->connectionsGone.notify_all();
    }
    delete c;
}

// A connection past the limit gets no thread: it is answered at once, as
// the reply to the connect request it is about to send, and closed.
void refuseConnection(Connection *c) {
    char text[fnmErrorTextSize];
    snprintf(text, sizeof text,
             "the server serves %u connections, its limit (--max-connections)",
             server->maxConnections);
    fnmDizConnectResult out;
    memset(&out, 0, sizeof out);
    out.lowVersion = out.highVersion = 3;
    fnmSetDizId(out.server);
    setError(out.error, EUSERS, text);
    fnmDizSocket socket(c->fd);
    fnmSendMsg(socket, fnmDizMsgConnectResult, &out);
    shutdown(c->fd, SHUT_WR);
    ::close(c->fd);
    logLine("connection from %s refused: %s", c->peer.c_str(), text);
}

void accepted(int fd, const sockaddr_storage &peer) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int size = fnmDizSocketBufferSize;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    auto *c = new Connection();
    c->fd = fd;
    char text[INET6_ADDRSTRLEN] = "?";
    unsigned port = 0;
    if (peer.ss_family == AF_INET) {
        const auto *a = reinterpret_cast<const sockaddr_in *>(&peer);
        inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
        port = ntohs(a->sin_port);

    } else if (peer.ss_family == AF_INET6) {
        const auto *a = reinterpret_cast<const sockaddr_in6 *>(&peer);
        inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
        port = ntohs(a->sin6_port);

    }
    c->peer = std::string(text) + ":" + std::to_string(port);
    c->address = text;
    c->thisHost = fnmAuthPeerIsThisHost(fd) != 0;
    {
        std::lock_guard<std::mutex> lock(server->connectionsMutex);
        if (server->stopping) {
            ::close(fd);
            delete c;
            return;
        }
        if (server->connections.size() >= server->maxConnections) {
            refuseConnection(c);
            delete c;
            return;
        }
        server->connections.push_back(c);
    }
    std::thread(serveConnection, c).detach();
}

bool resolveRoots(const std::vector<std::string> &roots) {
    for (const std::string &root : roots) {
        std::string error;
        if (!servedRoots.add(root, error)) {
            fprintf(stderr, "fvams: root %s\n", error.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

bool fvamsParseOptions(int argc, char **argv, FvamsOptions &options, std::string &error) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string &out) {
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        // A whole decimal number in [low, high].
        auto number = [&](unsigned long long low, unsigned long long high, auto &out) {
            std::string text;
            if (!value(text)) return false;
            char *end = nullptr;
            errno = 0;
            const unsigned long long n = strtoull(text.c_str(), &end, 10);
            if (text.empty() || text[0] == '-' || *end != '\0' || errno != 0 || n < low ||
                n > high) {
                error = "bad value " + text + " for " + arg;
                return false;
            }
            out = static_cast<std::remove_reference_t<decltype(out)>>(n);
            return true;
        };
        std::string text;
        if (arg == "--root") {
            if (!value(text)) return false;
            options.roots.push_back(text);
        } else if (arg == "--port") {
            if (!number(0, 65535, options.port)) return false;
        } else if (arg == "--max-resync-size") {
            if (!number(0, UINT64_MAX, options.maxResyncSize)) return false;
        } else if (arg == "--peer-timeout") {
            if (!number(1, 86400, options.peerTimeout)) return false;
        } else if (arg == "--max-connections") {
            if (!number(1, 1000000, options.maxConnections)) return false;
        } else if (arg == "--idle-timeout") {
            if (!number(0, 86400 * 365, options.idleTimeout)) return false;
        } else if (arg == "--listen") {
            if (!value(options.listen)) return false;
            in_addr a;
            if (options.listen != "*" && inet_pton(AF_INET, options.listen.c_str(), &a) != 1) {
                error = "bad address " + options.listen + " for --listen (an IPv4 address, or *)";
                return false;
            }
        } else if (arg == "--key-file") {
            if (!value(options.keyFile)) return false;
        } else if (arg == "--local-addresses") {
            if (!value(options.localAddresses)) return false;
        } else if (arg == "--user") {
            if (!value(options.user)) return false;
        } else if (arg == "--state") {
            if (!value(options.stateDir)) return false;
        } else if (arg == "--log") {
            if (!value(options.logFile)) return false;
        } else {
            error = "unknown argument " + arg;
            return false;
        }
    }
    if (options.roots.empty()) {
        error = "at least one --root is needed";
        return false;
    }
    return true;
}

// The account the server serves as, checked before anything is opened: a
// server started as root must be told which account to drop to.
bool checkAccount(const FvamsOptions &options, struct passwd *&account) {
    account = nullptr;
    std::string refusal;
    if (options.user.empty()) {
        if (geteuid() != 0) return true;
        refusal = "refusing to run as root: name the account to serve as with --user NAME";
    } else if ((account = getpwnam(options.user.c_str())) == nullptr) {
        refusal = "--user " + options.user + ": no such account";
    } else if (geteuid() != 0 && account->pw_uid != geteuid()) {
        refusal = "--user " + options.user + ": only a server started as root changes its account";
    } else {
        return true;
    }
    fprintf(stderr, "fvams: %s\n", refusal.c_str());
    if (logStream != stderr) logLine("%s", refusal.c_str());
    return false;
}

// Serves as account from now on: groups, group and user, for good.
bool dropPrivileges(const struct passwd *account) {
    if (account == nullptr || geteuid() != 0) return true;
    if (account->pw_uid == 0) {
        logLine("serving as root, as --user root asks");
        return true;
    }
    if (setgroups(0, nullptr) != 0 || setgid(account->pw_gid) != 0 ||
        setuid(account->pw_uid) != 0 || setuid(0) == 0) {
        logLine("cannot serve as %s: %s", account->pw_name, strerror(errno));
        return false;
    }
    logLine("serving as %s (uid %u)", account->pw_name, unsigned(account->pw_uid));
    return true;
}

int fvamsRun(const FvamsOptions &options) {
    if (!options.logFile.empty()) {
        FILE *f = fopen(options.logFile.c_str(), "a");
        if (f == nullptr) {
            fprintf(stderr, "fvams: log %s: %s\n", options.logFile.c_str(), strerror(errno));
            return 2;
        }
        logStream = f;
    }
    struct passwd *account = nullptr;
    if (!checkAccount(options, account)) return 2;
    // The server's own files are local: a data-server setting in the
    // environment must not send them back to a data server.
    unsetenv("FV_DIZ_USAGE");
    // The settings the messaging layer reads: which peers are this host,
    // and the key this server's own connections (a resynchronisation's
    // target) answer a challenge with.
    if (!options.localAddresses.empty())
        setenv("FV_LOCAL_ADDRESSES", options.localAddresses.c_str(), 1);
    if (!options.keyFile.empty()) setenv("FV_KEY_FILE", options.keyFile.c_str(), 1);
    fnmProcessInit();
    fvSetDIZUsage(fnmNoDiz);
    if (!resolveRoots(options.roots)) return 2;
    flsSyslogFunction = syslogToLog;
    try {
        dizFileSystemInit();
    } catch (const char *text) {
        logLine("%s", text);
        return 1;
    }

    // The record lives as long as the process: a process that embeds the
    // loop (the tests, the fuzz target) may exit while connection threads
    // still run, and they must not meet a destroyed record.
    static Server &state = *new Server;
    server = &state;
    if (const char *keyFile = fnmAuthKeyFile()) {
        char why[256] = "";
        if (fvsec_readKey(keyFile, &state.key, why, sizeof why) != 0) {
            logLine("key file %s refused: %s", keyFile, why);
            fprintf(stderr, "fvams: key file %s refused: %s\n", keyFile, why);
            return 2;
        }
    }
    state.maxResyncSize = options.maxResyncSize;
    state.peerTimeout = options.peerTimeout;
    state.maxConnections = options.maxConnections;
    state.idleTimeout = options.idleTimeout;
    state.stateFile = options.stateDir + "/fvams.VPL";
    {
        dizVpLock lock;
        fvpInit(fvpDataServer, (options.stateDir + "/fvams").c_str(), 0, startLoggingCallback,
                nullptr, deleteLogCallback);
        state.viewFileErrors = fvpViewFileErrorCount();
    }
    {
        std::string why;
        const std::string list = options.stateDir + "/fvams.unsynced";
        if (!state.unsynced.load(list, why))
            logLine("the list of images written and not synced, %s, could not be read (%s): "
                    "every image is brought in step only by a whole copy",
                    list.c_str(), why.c_str());
        const std::string owed = state.unsynced.describe();
        if (!owed.empty())
            logLine("the last run ended without its clean stop: images %s may have lost writes "
                    "not synced and are brought in step only by a whole copy",
                    owed.c_str());
    }

    int port = options.port;
    if (port < 0) {
        fnmInitDizPort();
        unsigned short p = 0;
        port = ntohs(fnmGetDizPort(&p));
    }
    state.listener = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(state.listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (options.listen == "*") address.sin_addr.s_addr = htonl(INADDR_ANY);
    else inet_pton(AF_INET, options.listen.c_str(), &address.sin_addr);
    address.sin_port = htons(uint16_t(port));
    if (state.listener < 0 ||
        bind(state.listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(state.listener, 64) != 0) {
        logLine("cannot listen on %s port %d: %s", options.listen.c_str(), port, strerror(errno));
        return 1;
    }
    if (!dropPrivileges(account)) return 1;
    socklen_t length = sizeof address;
    getsockname(state.listener, reinterpret_cast<sockaddr *>(&address), &length);
    state.port = ntohs(address.sin_port);
    if (pipe(state.wake) != 0) return 1;
    fcntl(state.wake[1], F_SETFL, O_NONBLOCK);
    wakeFd = state.wake[1];
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    logLine("serving %zu root(s) on %s port %u, view table %s", servedRoots.count(),
            options.listen.c_str(), unsigned(state.port), state.stateFile.c_str());
    if (state.key.length == 0)
        logLine("no key file: clients of other hosts are refused");
    printf("fvams ready on %s:%u\n", fnmLocalHostName(), unsigned(state.port));
    fflush(stdout);

    for (;;) {
        pollfd fds[2] = {{state.listener, POLLIN, 0}, {state.wake[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents != 0) break;
        if (fds[0].revents & POLLIN) {
            sockaddr_storage peer;
            socklen_t peerLength = sizeof peer;
            const int fd = accept(state.listener, reinterpret_cast<sockaddr *>(&peer), &peerLength);
            if (fd >= 0) accepted(fd, peer);
        }
    }

    // Stop: no new connections, every connection ends (its files closed),
    // then the view table is stored.
    {
        std::unique_lock<std::mutex> lock(state.connectionsMutex);
        state.stopping = true;
        ::close(state.listener);
        for (Connection *c : state.connections) shutdown(c->fd, SHUT_RDWR);
        state.connectionsGone.wait(lock, [] { return server->connections.empty(); });
    }
    // Every write the files took is on disk before the list forgets them.
    if (servedRoots.syncFileSystems()) state.unsynced.cleanStop();
    else logLine("the served files could not be synced: the images written stay listed as not synced");
    {
        dizVpLock lock;
        const std::string temp = state.stateFile + ".temp";
        if (fvpStoreTable(temp.c_str()) && ::rename(temp.c_str(), state.stateFile.c_str()) == 0)
            logLine("view table stored in %s", state.stateFile.c_str());
        else
            logLine("view table: the view file %s could not be written", state.stateFile.c_str());
        fvpTerminate();
    }
    {
        std::lock_guard<std::mutex> lock(state.pageLogMutex);
        state.pageLogs.closeit();
    }
    dizFileSystemDestruct();
    logLine("stopped");
    return 0;
}
