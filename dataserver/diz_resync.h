/*
 * diz_resync: replica resynchronisation in the data server.
 *
 * A page log records which 4096-byte pages of an image's file were written
 * while another image of the same file is behind; the log table keeps one
 * log per image; the source side copies an image to a stale one (the whole
 * file, or only the logged pages when the target's view table agrees), over
 * the resynchronisation messages to the target's data server or by a local
 * copy when the target is this very server.
 *
 * An image is named by repl_id_t: federated-database id, database id and
 * partition (the key of the view table).
 *
 * Results are plain numbers: 0 success, -1 a failure whose details are in
 * the session's last file-access error, 16700 when the target's view is
 * ahead of the source's, 12 when a page-by-page update has no log.
 *
 * Concurrency: the view table is touched only under diz_vp_mutex. The log
 * table has no lock of its own: the server calls it from one thread at a
 * time.
 */
#ifndef FV_DATASERVER_DIZ_RESYNC_H
#define FV_DATASERVER_DIZ_RESYNC_H

#include <pthread.h>
#include <stdint.h>

#include "fileaccess/fnm_file.h"
#include "messaging/fnm_diz.h"
#include "platform/fst.h"
#include "storage/format/fvp_viewid.h"

typedef fvpViewId fnmViewId;
typedef fvpViewArg fnmViewArg;

/* The mutex that guards every view-table call of the data server. */
extern pthread_mutex_t diz_vp_mutex;

/* Holds diz_vp_mutex for its scope. */
class dizVpLock {
public:
    dizVpLock() { pthread_mutex_lock(&diz_vp_mutex); }
    ~dizVpLock() { pthread_mutex_unlock(&diz_vp_mutex); }
    dizVpLock(const dizVpLock &) = delete;
    dizVpLock &operator=(const dizVpLock &) = delete;
};

enum {
    fvPageLogPageSize = 4096,
    fvPageLogDefaultPages = 8192,
    /* Bytes of a full copy between two heartbeats to the client. */
    fvResyncHeartbeatBytes = 1048576,
    /* A page-by-page update without a log. */
    fvResyncNoLog = 12
};

/* One image of a replicated file: fd id, db id, partition. */
struct repl_id_t {
    uint32_t words[3];
    bool operator==(const repl_id_t &other) const {
        return words[0] == other.words[0] && words[1] == other.words[1] &&
               words[2] == other.words[2];
    }
};

/* The table's comparison (0 when equal) and hash. */
int repl_id_compare(fst_key a, fst_key b);
int repl_id_hash(fst_key key, int buckets);

/* The pages of one file written since logging began. */
class fv_page_log_c {
public:
    /* pages 0 means 8192; a failed allocation leaves the capacity 0. */
    explicit fv_page_log_c(unsigned pages);
    ~fv_page_log_c();
    fv_page_log_c(const fv_page_log_c &) = delete;
    fv_page_log_c &operator=(const fv_page_log_c &) = delete;

    /* Grows first when page lies past the capacity; 1, or 0 when it
     * cannot grow (the capacity is then 0). */
    int mark_page(unsigned page);
    int clear_page(unsigned page);
    int page_marked(unsigned page) const;
    void mark_active(const fnmViewId *view);
    const fnmViewId *get_log_view() const { return &view_; }

    int active;
    unsigned capacity() const { return capacity_; }

private:
    fnmViewId view_;
    unsigned capacity_;
    uint32_t *bitmap_;
};

/* The page logs by image. */
class fv_resync_c {
public:
    fv_resync_c();
    ~fv_resync_c();
    fv_resync_c(const fv_resync_c &) = delete;
    fv_resync_c &operator=(const fv_resync_c &) = delete;

    /* Frees every entry and the table; later calls find no table. */
    void closeit();
    /* Makes the image's log (capacity pages) unless it has one, and makes
     * an inactive log active with view; an active log keeps its view and
     * marks. 1, or 0 when no table or no memory. */
    int create_log(repl_id_t *image, const fnmViewId *view, unsigned pages);
    unsigned get_num_pages(repl_id_t *image);
    const fnmViewId *get_view(repl_id_t *image);
    /* Marks the pages of [offset, offset + length); 1, or 0 when there is
     * no log or it cannot grow. */
    int log_write(repl_id_t *image, fnmFileOffset offset, unsigned length);
    void stop_log(repl_id_t *image);
    void delete_log(repl_id_t *image);
    int _in_progress(repl_id_t *image);

protected:
    fv_page_log_c *find(repl_id_t *image);
    fst_table *table_;
};

/* The source side of a resynchronisation. */
class fv_resync_src_c : public fv_resync_c {
public:
    /* Whether a target host names this very server (then the copy is made
     * locally, under the view mutex); by default no host does. */
    typedef bool (*ThisServerFunc)(const char *host);
    void set_this_server(ThisServerFunc f) { thisServer_ = f; }

    /* Statistics of the last copy. */
    struct stats_t {
        uint64_t bytes = 0;    /* file bytes sent or copied */
        uint32_t chunks = 0;   /* resync writes sent */
        uint32_t heartbeats = 0;
        int full = 1;          /* 1 a whole copy, 0 by pages */
        int local = 0;         /* copied by this server itself */
    };
    const stats_t &last_stats() const { return stats_; }

    /* 0 done, -1 failure, 16700 refused, or the page copy's error. */
    int resync_file(repl_id_t *source, char *sourcePath, char *targetHost, char *targetPath,
                    repl_id_t *target, unsigned allowDiff, fnmViewId *view, fnmViewArg *viewArg,
                    fnmDizSocket &client);

protected:
    int _resync_local_file(char *sourcePath, char *targetPath, repl_id_t *target,
                           fnmViewId *view, fnmViewArg *viewArg);
    int _copy_file(repl_id_t *target, const char *path, int fd, fnmDizResync &connection,
                   fnmViewId *view, fnmDizSocket &client);
    int _diff_update_file(repl_id_t *source, repl_id_t *target, const char *path, int fd,
                          fnmDizResync &connection, fnmViewId *view, fnmDizSocket &client);

private:
    /* One chunk read at offset and sent: its byte count (short at the end
     * of the file), or -1. */
    int sendChunk(int fd, uint64_t offset, char *buffer, repl_id_t *target,
                  fnmDizResync &connection, fnmViewId *view);
    void heartbeat(unsigned &counter, fnmDizSocket &client);

    ThisServerFunc thisServer_ = nullptr;
    stats_t stats_;
};

/* The target side: whether a write is covered by logged pages. */
class fv_resync_trgt_c : public fv_resync_c {
public:
    /* 1 when every page of [offset, offset + length) is marked. */
    int page_updated(repl_id_t *image, fnmFileOffset offset, unsigned length);
};

/* Table iteration helpers: free the key (and the log) and answer 2, which
 * deletes the entry. */
int del_log_tbl_entry(fst_key key, void *log, void *argument);
int del_fd_map_entry(fst_key key, void *value, void *argument);

#endif
