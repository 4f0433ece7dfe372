/*
 * fsm_tidy: tidying containers and database files.
 *
 * Tidying a container removes the stored map versions that no reader uses
 * any more, gives back to the container's free map the pages that only
 * those versions referenced, compacts the pages that hold map versions and
 * unlinks the ones left empty (a map page made beside the container's
 * extent goes back to the file). Committing an update stores a new map
 * version and keeps the old one while a reader may still use it (counted
 * in ocDisk.oldVersions); opening such a container exclusively or for
 * concurrent update calls fsmTidyOc through the tidy handlers of opening
 * (fsm_ocset.h), which fsmTidyInstall installs.
 *
 * Tidying a database file copies every container of the file compactly
 * into a scratch file under the same physical numbers, keeping their map
 * versions, moves the scratch file into the place of the source file and
 * brings the other images of a replicated file in step through their data
 * servers.
 *
 * Invariants:
 *   - a container tidy runs in its own nested journal bracket: a failure
 *     aborts it, so the removed versions, links and freed pages come back
 *     from the journal; while it runs the container's being-tidied flag
 *     stops every page allocation for it;
 *   - a version read by a federation-MROW reader or registered at the lock
 *     server, and the current version, are never removed; a reader
 *     timestamp of 0 (a reader whose version is not known) stops the
 *     tidy, which then changes nothing and succeeds;
 *   - a page goes back to the free map only when no kept version, no map
 *     page, no free-map or extent page references it and the
 *     transaction's deleted-page list does not already hold it;
 *   - the source file of a file tidy is never destroyed: the scratch file
 *     replaces it by one rename on its file system (a scratch file on
 *     another file system is first copied to a temporary name beside the
 *     source and synced); any failure leaves the source as it was and
 *     removes the scratch and temporary files;
 *   - while the scratch file is incomplete a signal of the default set
 *     removes it (unlink only, in the handler), restores the previous
 *     handler and is raised again; signals are blocked while the file is
 *     moved into place.
 *
 * Locking: the container is open for update with its version resource held
 * exclusively (flmX) by the caller; the file tidy holds the file lock for
 * update. The signal handler's record is process-wide: one file tidy at a
 * time per process.
 *
 * Failures are signalled here (4322, 4354, 4355, 4359, 4402, 4509, 4556,
 * 4561, 4617, internal errors) and answer 0.
 */
#ifndef FV_STORAGE_FSM_TIDY_H
#define FV_STORAGE_FSM_TIDY_H

#include <stdint.h>

#include "storage/base/fsm_err.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsmFileDesc fsmFileDesc;
typedef struct xfsmOc xfsmOc;

enum {
    /* Copy flags of every container of a file tidy: keep the version
     * numbers, no locks, no journal, no map at creation. */
    fsmTidyCopyFlags = 0x170
};

/* Tidies one container open for update (the caller holds the version
 * resource in flmX). 4000, also when there was nothing to do; 0 after a
 * signalled failure, the journal bracket aborted. */
fsmResult fsmTidyOc(xfsmOc *pOc);

/* Installs fsmTidyOc as the tidy handler of container opening (process
 * start does this). */
void fsmTidyInstall(void);

/* Switches the tidy trace on for the session ("fsmTidyOc called on OC
 * %d-%d" on standard error at every container tidy). */
void fsmSetTidyOcTrace(void);

/* Tidies the database file: every container is copied into the scratch
 * file, which then replaces the file. A null or empty scratchDirectory
 * puts the scratch file beside the source file. 4000 or 0 (4402 after the
 * failure's own message). */
fsmResult fsmTidyFileNew(fsmFileDesc *fileDesc, const char *scratchHost,
                         const char *scratchDirectory);

/* Reads the root page `rootPage` of the file and reports the logical
 * numbers of its container. 4000 or 0 (4359 when the page is not a root
 * page). */
fsmResult fsmGetOcNumsFromRoot(fsmFileDesc *fileDesc, uint32_t rootPage, uint32_t *database,
                               uint32_t *container);

#ifdef __cplusplus
}
#endif

#endif
