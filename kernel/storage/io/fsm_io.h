/*
 * fsm_io: page I/O on the images of a database file.
 *
 * Reads go to one image (the closest, falling back to the others in list
 * order). Writes, syncs, truncations and closes go to every available
 * image, in passes: 10 for a replicated database, 1 for a single image.
 * In a pass every image not yet done is sent the request; for a replicated
 * database writes and syncs are started asynchronously at every image's
 * data server and collected before the pass ends, so no request outlives
 * the call that started it. An image that fails is handed to failure
 * processing (fsm_fail.h), which may drop it from the view; only when that
 * processing cannot keep the database available does the operation fail.
 *
 * Rules kept here:
 *   1. Before any data page is written the journal's queued writes are
 *      flushed, so undo information reaches disk before the data it
 *      protects.
 *   2. A short write is never reported as success: a single image's write
 *      is continued until every byte is written, and fails with message
 *      4513 (4523 on a full disk) when it cannot be; a replicated write
 *      longer than what one data-server request carries (65536 bytes) goes
 *      on in continuations sent only to the images that took the previous
 *      part.
 *   3. Every call first tests the session's internal-error latch and fails
 *      at once, without a message, while it is closed.
 *
 * Failures are signalled here; callers return their own failure. All state
 * is per session.
 */
#ifndef FV_STORAGE_FSM_IO_H
#define FV_STORAGE_FSM_IO_H

#include <stdint.h>

#include "fileaccess/fnm_file.h"
#include "storage/base/fsm_err.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsmFileDesc fsmFileDesc;
typedef struct fsmFileReplDesc fsmFileReplDesc;

enum {
    fsmIOPasses = 10,           /* passes of a replicated request */
    fsmCreateFlags = 0x2C2,     /* read-write, create, exclusive, truncate */
    fsmDefaultCreateMode = 0666 /* before the process umask */
};

/* Byte offset of a page: pageNumber * pageSize, without loss. */
fnmFileOffset fsmCalcOffset(uint32_t pageNumber, unsigned pageSize);

/* Reads numPages pages from firstPage on into buffer; the bytes read, or
 * 0 after a signalled failure. The image read becomes the closest. */
int fsmIOGetPages(fsmFileDesc *fileDesc, uint32_t firstPage, uint32_t numPages, void *buffer);

/* Flushes the journal's queued writes, calls the write hook ("Data") and
 * writes numPages pages from buffer at firstPage to every available image;
 * numPages * page size, or 0 after a signalled failure. */
int fsmIOPutPages(fsmFileDesc *fileDesc, uint32_t firstPage, uint32_t numPages, const void *buffer);
/* The same for numPages pages each in its own memory (pages[i] is written
 * at firstPage + i), in one vectored request to each image that takes one;
 * the write hook is called once. */
int fsmIOPutPagesV(fsmFileDesc *fileDesc, uint32_t firstPage, uint32_t numPages,
                   const void *const *pages);

/* Writes to a file of several images send each image its request and go
 * on without awaiting the answers, up to this many writes of the session
 * (default fsmIOWriteWindowDefault; 1: every write awaits its answers).
 * The answers are collected, and failed images processed as for an awaited
 * write, before the file is read, synced, truncated or closed and before a
 * write to another file; a write that cannot be completed then fails the
 * call that found it, or the file's next sync. */
enum { fsmIOWriteWindowDefault = 32 };
void fsmSetIOWriteWindow(int writes);
int fsmGetIOWriteWindow(void);
/* At the end of a session: its writes still unanswered are given up (their
 * requests are out; nothing waits for the answers). */
void fsmIOEndSession(void);
/* A descriptor about to be freed: its writes still unanswered are given up
 * the same way, and nothing more is said about it. */
void fsmIOForgetFile(fsmFileDesc *fileDesc);

/* Syncs every open image and clears needsSync; 0, or -1. */
int fsmIOSync(fsmFileDesc *fileDesc);
/* Truncates every image to numPages pages; 0, or -1. */
int fsmIOTruncatePages(fsmFileDesc *fileDesc, uint32_t numPages);
/* A file grows when pages beyond its end are written: 4000, nothing
 * touched (0 while the latch is closed). */
fsmResult fsmIOExtend(fsmFileDesc *fileDesc, uint32_t numPages);
/* Closes every open image; 0, or -1. */
int fsmIOClose(fsmFileDesc *fileDesc);
/* Closes one image (0 when it is not open); 0, or -1 after 4302. */
int fsmIOCloseRepl(fsmFileDesc *fileDesc, fsmFileReplDesc *image, int replicated);
/* Makes the name of a database file durable after it was created,
 * renamed into place or removed (rule W5): syncs the directory that holds
 * it; 0, or -1 after 4341 naming the directory. */
int fsmIOSyncDirectoryOf(const char *sysName, const char *fName);
/* Removes a file by name, the removal made durable (W5): the remove result
 * (>= 0 success), 4322 on failure (4341 when the removal could not be
 * made durable). */
int fsmIOUnlink(const char *sysName, const char *fName);
/* Removes one image's file, the removal made durable (W5; a data server
 * makes the removals of replicated images durable itself); 0, or -1 after
 * 4322 (4341 when the removal could not be made durable). */
int fsmIORemoveRepl(fsmFileDesc *fileDesc, fsmFileReplDesc *image, int replicated);

/* Creates the image's file (read-write, exclusive) with the session's
 * file-creation mode (0666 when none is set; the process umask applies),
 * makes its name durable (W5) and resets that mode; 4000, or 0 after 4301
 * (4341 when the name could not be made durable; the file stays open). */
fsmResult fsmCreateFileSimple(fsmFileReplDesc *image);
/* Opens an image's file without view (4301 on failure); 4000 or 0. */
fsmResult fsmOpenFileReplDescSimple(fsmFileReplDesc *image, int flags);
/* Opens an image's file with the file's view, reporting 4301 or not. */
fsmResult fsmOpenFileReplDesc(fsmFileDesc *fileDesc, fsmFileReplDesc *image, int flags);
fsmResult fsmOpenFileReplDescNoSignal(fsmFileDesc *fileDesc, fsmFileReplDesc *image, int flags);
/* Opens what a new view made available (controllers, then files); 4000
 * or 0. */
fsmResult fsmOpenNewlyAvailableFileReplDescs(fsmFileDesc *fileDesc);

/* Pass flags: clear msgSent and partialWrite of every image; an image is
 * done when unavailable or msgSent; a file when every available image has
 * msgSent. */
void fsmClearReplMsgFlags(fsmFileDesc *fileDesc);
bool fsmReplMsgAlreadySentP(const fsmFileReplDesc *image);
bool fsmAllReplMsgSentP(const fsmFileDesc *fileDesc);

/* Sets the mode of the session's next file creation. */
void fsmSetAccessMode(int mode);

/* ---- Stand-ins for tests -------------------------------------------------- */
/* Page I/O without files. While a record is installed, each call it names
 * with a non-null member goes to that member instead (the page and free-map
 * tests keep their pages in memory). Process-wide: installed before the
 * sessions that use it start, and read only afterwards. A null record puts
 * the real calls back; fsmGetIOStandIns gives the installed record (every
 * member null when none), for a guard to put it back. */
typedef struct fsmIOStandIns {
    int (*getPages)(fsmFileDesc *fileDesc, uint32_t firstPage, uint32_t numPages, void *buffer);
    int (*putPages)(fsmFileDesc *fileDesc, uint32_t firstPage, uint32_t numPages,
                    const void *buffer);
    int (*truncatePages)(fsmFileDesc *fileDesc, uint32_t numPages);
    fsmResult (*extend)(fsmFileDesc *fileDesc, uint32_t numPages);
} fsmIOStandIns;
void fsmSetIOStandIns(const fsmIOStandIns *standIns);
const fsmIOStandIns *fsmGetIOStandIns(void);

#ifdef __cplusplus
}
#endif

#endif
