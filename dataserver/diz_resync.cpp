// Page logs, the log table and both sides of a resynchronisation.
#include "dataserver/diz_resync.h"

#include <errno.h>
#include <fcntl.h>
#include <new>
#include <stdlib.h>
#include <string.h>

#include "platform/fos.h"
#include "storage/format/fvp_viewtable.h"

// Tracks which pages of a replicated image changed and brings a stale image up to date. Writes are
// turned into page numbers and set as bits in a per-image bitmap held in a hash table; create_log
// must come first, since log_write fails for an image without a log. A resync asks the target's
// view table how it stands, then sends the whole file or just the marked pages through the same
// chunk sender, and tells the target it is synced only after the copy succeeded. The statistics
// record is reset at the start of each resync and filled along the way.
pthread_mutex_t diz_vp_mutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

// Passed as the host for file-access calls on this machine's own files; a remote target is reached
// through fnmDizResync instead.
const char *const kLocalHost = "fv_local_host";

// The pages [first, end) that a write of length bytes at offset touches.
void pageRange(fnmFileOffset offset, unsigned length, uint64_t &first, uint64_t &end) {
    // The end is rounded up so a partly covered last page counts. Offset 4000 with length 200
    // gives first 0 and end (4200 + 4095) / 4096 = 2, so pages 0 and 1.
    const uint64_t start = fnmFileOffsetValue(offset);
    first = start / fvPageLogPageSize;
    end = (start + length + fvPageLogPageSize - 1) / fvPageLogPageSize;
}

}  // namespace

// Orders by the first differing word, compared unsigned; 0 needs all three words equal.
int repl_id_compare(fst_key a, fst_key b) {
    const repl_id_t *x = reinterpret_cast<const repl_id_t *>(a);
    const repl_id_t *y = reinterpret_cast<const repl_id_t *>(b);
    for (int i = 0; i < 3; ++i)
        if (x->words[i] != y->words[i]) return x->words[i] < y->words[i] ? -1 : 1;
    return 0;
}

// The first word is left out, so images that differ only there share a bucket and repl_id_compare
// tells them apart. With words {7, 5, 2} and 101 buckets: 131072 + 5 = 131077, and 131077 % 101 =
// 80.
int repl_id_hash(fst_key key, int buckets) {
    const repl_id_t *id = reinterpret_cast<const repl_id_t *>(key);
    if (buckets <= 0) return 0;
    return int(((id->words[2] << 16) + id->words[1]) % unsigned(buckets));
}

// ---- Page log ------------------------------------------------------------------------------

fv_page_log_c::fv_page_log_c(unsigned pages) : active(0), capacity_(0), bitmap_(nullptr) {
    fvpInitId(&view_);
    if (pages == 0) pages = fvPageLogDefaultPages;
    const size_t words = (size_t(pages) + 31) / 32;
    // One bit per page, rounded up to whole words: 33 pages take 2 words. calloc matters because a
    // fresh log must have no page marked.
    bitmap_ = static_cast<uint32_t *>(calloc(words, sizeof(uint32_t)));
    if (bitmap_ != nullptr) capacity_ = pages;
}

fv_page_log_c::~fv_page_log_c() {
    free(bitmap_);
    fvpDtorId(&view_);
}

// Growth doubles the capacity when that reaches the page, otherwise it works in multiples of 256.
// From 8192, page 8192 gives 16384, while page 20000 gives (20000 + 8192) / 256 * 256 = 28160.
// From 10, page 300 first gives 256, which is too small, so the next rule makes it 512.
int fv_page_log_c::mark_page(unsigned page) {
    if (page >= capacity_) {
        uint64_t grown = 2 * uint64_t(capacity_);
        if (page >= grown) grown = (uint64_t(page) + capacity_) / 256 * 256;
        // A small log may not reach a far page by the rule above: it grows
        // to cover the page in every case.
        if (grown <= page) grown = (uint64_t(page) / 256 + 1) * 256;
        // The capacity is held in 32 bits, so the 64-bit result is capped before it is narrowed.
        if (grown > 0xFFFFFFFFull) grown = 0xFFFFFFFFull;
        const size_t oldWords = (size_t(capacity_) + 31) / 32;
        const size_t newWords = (size_t(grown) + 31) / 32;
        uint32_t *bigger = static_cast<uint32_t *>(realloc(bitmap_, newWords * sizeof(uint32_t)));
        // A failed realloc leaves the old block allocated, and bitmap_ still points to it so the
        // destructor can free it. Capacity 0 makes the other page calls return before they touch
        // the bitmap.
        if (bigger == nullptr) {
            capacity_ = 0;
            return 0;
        }
        // realloc does not clear the added words, and stray bits there would read as marked pages.
        // The last old word needs no clearing, as bits past the old capacity were never set.
        memset(bigger + oldWords, 0, (newWords - oldWords) * sizeof(uint32_t));
        bitmap_ = bigger;
        capacity_ = unsigned(grown);
    }
    bitmap_[page / 32] |= 1u << (page % 32);
    return 1;
}

// A page past the capacity has no bit, so nothing grows here and the answer is 0.
int fv_page_log_c::clear_page(unsigned page) {
    if (page >= capacity_) return 0;
    bitmap_[page / 32] &= ~(1u << (page % 32));
    return 1;
}

int fv_page_log_c::page_marked(unsigned page) const {
    if (page >= capacity_) return 0;
    return (bitmap_[page / 32] >> (page % 32)) & 1u;
}

// Marks already in the bitmap stay. A null view activates the log and leaves the stored view as it
// was.
void fv_page_log_c::mark_active(const fnmViewId *view) {
    active = 1;
    if (view != nullptr) {
        fnmViewId copy;
        fvpInitId(&copy);
        // The copy is made before the old view is destroyed, so view_ stays usable if copying
        // fails. The assignment then hands the copy's contents to view_, which is why copy itself
        // is not destroyed.
        if (fvpCopyId(&copy, view)) {
            fvpDtorId(&view_);
            view_ = copy;
        }
    }
}

// ---- Log table -----------------------------------------------------------------------------

int del_log_tbl_entry(fst_key key, void *log, void *) {
    delete reinterpret_cast<repl_id_t *>(key);
    delete static_cast<fv_page_log_c *>(log);
    return FST_DELETE;
}

// Unlike del_log_tbl_entry, leaves the value alone; only the key is freed.
int del_fd_map_entry(fst_key key, void *, void *) {
    delete reinterpret_cast<repl_id_t *>(key);
    return FST_DELETE;
}

fv_resync_c::fv_resync_c() : table_(fst_init_table(repl_id_compare, repl_id_hash)) {}

fv_resync_c::~fv_resync_c() { closeit(); }

// Keys and logs are freed entry by entry before the table goes. Clearing table_ makes a second
// call harmless, so the destructor may follow an explicit closeit.
void fv_resync_c::closeit() {
    if (table_ == nullptr) return;
    fst_foreach(table_, del_log_tbl_entry, nullptr);
    fst_free_table(table_);
    table_ = nullptr;
}

fv_page_log_c *fv_resync_c::find(repl_id_t *image) {
    void *value = nullptr;
    if (table_ == nullptr || image == nullptr ||
        !fst_lookup(table_, reinterpret_cast<fst_key>(image), &value))
        return nullptr;
    return static_cast<fv_page_log_c *>(value);
}

// For an image that already has a log, pages is ignored, and a stopped log resumes with its
// earlier marks.
int fv_resync_c::create_log(repl_id_t *image, const fnmViewId *view, unsigned pages) {
    if (table_ == nullptr || image == nullptr) return 0;
    fv_page_log_c *log = find(image);
    if (log == nullptr) {
        // The table keeps a pointer to its key, so it gets a heap copy and the caller's image need
        // not outlive the call. Until the insert succeeds both objects belong to this method,
        // which frees them on any failure.
        repl_id_t *key = new (std::nothrow) repl_id_t(*image);
        log = new (std::nothrow) fv_page_log_c(pages);
        if (key == nullptr || log == nullptr || log->capacity() == 0 ||
            fst_insert(table_, reinterpret_cast<fst_key>(key), log) < 0) {
            delete key;
            delete log;
            return 0;
        }
    }
    if (!log->active) log->mark_active(view);
    return 1;
}

unsigned fv_resync_c::get_num_pages(repl_id_t *image) {
    fv_page_log_c *log = find(image);
    return log != nullptr ? log->capacity() : 0;
}

// The pointer leads into the log itself, so it must not be used after delete_log or closeit.
const fnmViewId *fv_resync_c::get_view(repl_id_t *image) {
    fv_page_log_c *log = find(image);
    return log != nullptr ? log->get_log_view() : nullptr;
}

int fv_resync_c::log_write(repl_id_t *image, fnmFileOffset offset, unsigned length) {
    fv_page_log_c *log = find(image);
    if (log == nullptr) return 0;
    uint64_t first, end;
    pageRange(offset, length, first, end);
    for (uint64_t page = first; page < end; ++page) {
        // Page numbers are 32-bit in the log; the test comes before the cast so that a far page is
        // refused and not wrapped onto a low one.
        if (page > 0xFFFFFFFEull || !log->mark_page(unsigned(page))) return 0;
    }
    return 1;
}

// Only the flag changes: the log and its marks stay in the table until delete_log or closeit.
void fv_resync_c::stop_log(repl_id_t *image) {
    fv_page_log_c *log = find(image);
    if (log != nullptr) log->active = 0;
}

void fv_resync_c::delete_log(repl_id_t *image) {
    if (table_ == nullptr || image == nullptr) return;
    fst_key key = reinterpret_cast<fst_key>(image);
    void *value = nullptr;
    // key goes in as the caller's image and is passed by address so that fst_delete can hand back
    // the stored key; that heap copy is what gets deleted next.
    if (fst_delete(table_, &key, &value)) {
        delete reinterpret_cast<repl_id_t *>(key);
        delete static_cast<fv_page_log_c *>(value);
    }
}

int fv_resync_c::_in_progress(repl_id_t *image) {
    fv_page_log_c *log = find(image);
    return log != nullptr && log->active ? 1 : 0;
}

// One unmarked page is enough for 0, and so is a page past the log's capacity, since page_marked
// answers 0 there.
int fv_resync_trgt_c::page_updated(repl_id_t *image, fnmFileOffset offset, unsigned length) {
    fv_page_log_c *log = find(image);
    if (log == nullptr) return 0;
    uint64_t first, end;
    pageRange(offset, length, first, end);
    for (uint64_t page = first; page < end; ++page)
        if (page > 0xFFFFFFFEull || !log->page_marked(unsigned(page))) return 0;
    return 1;
}

// ---- Source side ---------------------------------------------------------------------------

int fv_resync_src_c::resync_file(repl_id_t *source, char *sourcePath, char *targetHost,
                                 char *targetPath, repl_id_t *target, unsigned allowDiff,
                                 fnmViewId *view, fnmViewArg *viewArg, fnmDizSocket &client) {
    stats_ = stats_t();
    if (thisServer_ != nullptr && thisServer_(targetHost))
        return _resync_local_file(sourcePath, targetPath, target, view, viewArg);

    // The source is opened before the target is contacted, so an unreadable source costs no
    // connection.
    const int fd = fnmOpen(kLocalHost, sourcePath, O_RDONLY, 0);
    if (fd < 0) return -1;
    const bool hasLog = find(source) != nullptr;
    fnmDizResync connection;
    // -1 marks the socket as not connected, which the clean-up below tests before shutting it
    // down.
    connection.socket = -1;
    connection.handle = -1;
    fvpCheckResyncRetval check = fvpCheckResyncFull;
    int result;
    if (connection.open(targetHost, targetPath, target->words[0], target->words[1],
                        target->words[2], view, viewArg, hasLog ? 1 : 0, check) != 0) {
        result = -1;
    } else if (check == fvpCheckResyncSynced) {
        result = 0;
    } else if (check == fvpCheckResyncRefused) {
        result = fnmNMQuorumTooOld;
    } else {
        // Sending pages alone needs three things: the caller allows it, the source has a log, and
        // the target's check did not ask for a full copy.
        if (allowDiff != 0 && hasLog && check != fvpCheckResyncFull)
            result = _diff_update_file(source, target, sourcePath, fd, connection, view, client);
        else
            result = _copy_file(target, sourcePath, fd, connection, view, client);
        // The closing message goes out only after a complete copy. On a failed copy the socket is
        // just shut down.
        if (result == 0 && connection.closeit(1, target->words[0], target->words[1],
                                              target->words[2]) != 0)
            result = -1;
    }
    // Closing the file and the socket may replace the session's last error, so it is saved first
    // and put back for the caller.
    fnmError saved;
    fnmGetLastError(&saved);
    fnmClose(fd);
    if (connection.socket >= 0) DizConnection::shutdownDizSocket(connection.socket);
    fnmSetLastErrorRecord(&saved);
    return result;
}

int fv_resync_src_c::_resync_local_file(char *sourcePath, char *targetPath, repl_id_t *target,
                                        fnmViewId *view, fnmViewArg *viewArg) {
    stats_.local = 1;
    fvpCheckResyncRetval check;
    {
        // The mutex covers the view-table calls but not the file copy between them, so a long copy
        // does not hold up other users of the table.
        dizVpLock lock;
        check = fvpCheckResync(target->words[0], target->words[1], target->words[2], view, viewArg);
    }
    if (check == fvpCheckResyncSynced) return 0;
    if (check == fvpCheckResyncRefused) return fnmNMQuorumTooOld;
    if (fnmCopy(kLocalHost, sourcePath, kLocalHost, targetPath) != 0) return -1;
    {
        // Reached only when the copy succeeded; a failed one returns earlier and leaves the target
        // not reported as synced.
        dizVpLock lock;
        fvpFileSynced(target->words[0], target->words[1], target->words[2]);
    }
    fnmFileOffset size = {0, 0};
    // The size is read for the statistics alone; failing to get it leaves bytes at 0 and the
    // result still 0.
    const int fd = fnmOpen(kLocalHost, targetPath, O_RDONLY, 0);
    if (fd >= 0) {
        if (fnmGetSize(fd, &size) == 0) stats_.bytes = fnmFileOffsetValue(size);
        fnmClose(fd);
    }
    return 0;
}

// Called after each full chunk: 256 chunks of 4096 bytes reach 1048576, which triggers a heartbeat
// and restarts the count.
void fv_resync_src_c::heartbeat(unsigned &counter, fnmDizSocket &client) {
    counter += fvPageLogPageSize;
    if (counter > fvResyncHeartbeatBytes - 1) {
        if (client.isValid()) fnmSendHeartBeat(client);
        ++stats_.heartbeats;
        counter = 0;
    }
}

int fv_resync_src_c::sendChunk(int fd, uint64_t offset, char *buffer, repl_id_t *target,
                               fnmDizResync &connection, fnmViewId *view) {
    const int got = fnmSeekRead(fd, fnmFileOffsetMake(offset), buffer, fvPageLogPageSize);
    if (got < 0) return -1;
    // At the end of the file nothing is sent and 0 is returned. The statistics grow only after the
    // write has succeeded.
    if (got > 0) {
        if (connection.write(fnmFileOffsetMake(offset), buffer, unsigned(got), target->words[2],
                             view) < 0)
            return -1;
        stats_.bytes += unsigned(got);
        ++stats_.chunks;
    }
    return got;
}

int fv_resync_src_c::_copy_file(repl_id_t *target, const char *, int fd,
                                fnmDizResync &connection, fnmViewId *view, fnmDizSocket &client) {
    stats_.full = 1;
    fnmFileOffset sizeWords = {0, 0};
    if (fnmGetSize(fd, &sizeWords) != 0) return -1;
    const uint64_t size = fnmFileOffsetValue(sizeWords);
    // An empty source sends no chunks but counts as success, so resync_file still sends the
    // closing message.
    if (size == 0) return 0;
    char buffer[fvPageLogPageSize];
    unsigned counter = 0;
    uint64_t offset = 0;
    while (offset < size) {
        const int got = sendChunk(fd, offset, buffer, target, connection, view);
        if (got < 0) return -1;
        // A short read is normal only at the end. For a size of 10000 the third chunk, at 8192,
        // returns 1808 and 8192 + 1808 reaches the size; a smaller count means the data ended
        // early, reported as EIO.
        if (got < fvPageLogPageSize) {
            // The copy is whole only when it reached the source's size.
            if (offset + unsigned(got) < size) {
                fnmSetLastErrorErrno(EIO);
                return -1;
            }
            break;
        }
        heartbeat(counter, client);
        offset += fvPageLogPageSize;
    }
    return 0;
}

int fv_resync_src_c::_diff_update_file(repl_id_t *source, repl_id_t *target, const char *,
                                       int fd, fnmDizResync &connection, fnmViewId *view,
                                       fnmDizSocket &client) {
    stats_.full = 0;
    fv_page_log_c *log = find(source);
    if (log == nullptr) return fvResyncNoLog;
    char buffer[fvPageLogPageSize];
    unsigned counter = 0;
    const unsigned capacity = log->capacity();
    // Pages go out in ascending order, which the early stop below depends on. The marks are only
    // read, not cleared.
    for (unsigned page = 0; page < capacity; ++page) {
        if (!log->page_marked(page)) continue;
        const int got = sendChunk(fd, uint64_t(page) * fvPageLogPageSize, buffer, target,
                                  connection, view);
        if (got < 0) return -1;
        // A short chunk means the file ends in or before this page, so later marked pages have
        // nothing left to send.
        if (got < fvPageLogPageSize) break;
        heartbeat(counter, client);
    }
    return 0;
}
