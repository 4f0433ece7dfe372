/*
 * fsm_copy_oc: basic containers and container copy.
 *
 * Basic containers are a run of containers of equal shape created in one
 * step in a database file (the fixed containers of a new database): their
 * pages are one allocation from the file, container i's root page lies
 * initial x i pages after the first, each gets its root record, its first
 * map version and its catalog entry, and each is open for update in the
 * session's table afterwards.
 *
 * Copying makes a compact copy of a container in another file (or under
 * another physical number in the same file): the copy gets exactly as many
 * pages as the source uses (at least the source's `initial`), its pages are
 * written straight to the file in logical-page order, a large object
 * becomes one run directly after its first page, and what the copy does
 * not need beyond a tenth of the pages it uses goes back to the file. The
 * copy's map is the source's whole map with the physical pages replaced,
 * version 0 and marked changed, so that the next close stores it. Moving
 * and replacing a container (fsm_cont.h) and tidying a file build on it.
 *
 * Invariants:
 *   - the source's buffers are used as they are in the cache (the changes
 *     of the transaction included) and are left exactly as they were: the
 *     header and the run list written for the copy are put back after the
 *     write, and the object manager holds the page while it is copied;
 *   - every page of the copy lies inside the copy's only extent run, from
 *     the page after the root page on; the copy's free map is the one run
 *     after the last page written (or empty);
 *   - the copy's hash pages are the source's, whatever hash percentage the
 *     session has set, since the copied map places keyed objects by them.
 *
 * Failures are signalled here (4509, 4518, 4543, 4604, 4616, 4700, 4709)
 * and leave what was created and written to the transaction's abort.
 * Everything belongs to the current session and its transaction.
 */
#ifndef FV_STORAGE_FSM_COPY_OC_H
#define FV_STORAGE_FSM_COPY_OC_H

#include <stdint.h>

#include "storage/base/fsm_err.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsmFileDesc fsmFileDesc;
typedef struct xfsmOc xfsmOc;

/* Copy flags; every other bit is a creation flag (fsm_cont.h) passed on to
 * the copy's creation. */
enum {
    fsmCopyReadOnly = 0x08,    /* the copy is read-only (accessMode 16) */
    fsmCopyNoJournal = 0x20,   /* no journal bracket when giving pages back */
    fsmCopyNoLocks = 0x40,     /* no file lock when giving pages back, none at creation */
    fsmCopyKeepVersion = 0x100 /* the copy keeps the map version and update time */
};

/* Creates containers first .. first + count - 1 of the file's own database
 * (physical number = container number), each with `initial` pages, the
 * given increment, hash pages and divisor, both schema versions
 * schemaVersion; versioned not 0 makes them versioned (version 1, map
 * version 0), else version 0 and map version 1. Each is added to the
 * session's table, open for update with lock mode flmX. 4000, or 0 after
 * a signalled failure (4543 outside a transaction, 4509, 4604; last-status
 * 4020 when the file cannot be used for update). A run that would reach
 * the catalog container's number is a failed check. */
fsmResult fsmCreateBOc(uint32_t first, fsmFileDesc *fileDesc, uint32_t initial, uint32_t incr,
                       int versioned, uint32_t hashPages, uint32_t hashDivisor, uint32_t count,
                       uint32_t schemaVersion);

/* Copies container (database, container), found open in the table or
 * opened for read at fromFile's physical number fromPhysical, into toFile
 * under the physical number toPhysical. The result is the copy's record,
 * open for update with lock mode flmX and not in the table; null after a
 * signalled failure (4709 when the source moved away, 4518 when it cannot
 * be found after opening, 4616, 4700, and the failures of creation). */
xfsmOc *fsmCopyOcNew(uint32_t database, uint32_t container, fsmFileDesc *fromFile,
                     uint32_t fromPhysical, fsmFileDesc *toFile, uint32_t toPhysical,
                     uint32_t flags);

#ifdef __cplusplus
}
#endif

#endif
