/*
 * fsm_replica: image administration of replicated databases: creating,
 * moving and deleting the images of a database.
 *
 * Deleting. An image is deleted by closing it, removing its file (unless
 * the file is kept) and unlinking its descriptor; the descriptor of a
 * database whose last image went is deleted with it. Deleting an image of
 * a replicated database (more than one image, or a tie-breaker) removes
 * the file through its data server and is agreed with the other images'
 * servers by negotiation; an image left alone by the deletion is told that
 * its file is no longer replicated. A descriptor rebuilt from the journal
 * forces a new view first when the database stays replicated.
 *
 * Moving an image to another partition keeps its file; a replicated
 * database agrees the move with the servers.
 */
#ifndef FV_STORAGE_FSM_REPLICA_H
#define FV_STORAGE_FSM_REPLICA_H

#include <stdint.h>

#include "storage/base/fsm_err.h"
#include "storage/io/fsm_image.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A further image of database dbId, in controller's partition, of file
 * fName on host sysName with the quorum weight (> 0). Refused with nothing
 * changed: a file already at that name (4374; accepted for a descriptor
 * rebuilt from the journal), a failed existence test (4377), the pseudo
 * host "fv_local_host" (any case) for the new image (4372) or for the
 * only image so far (4373), and a host without a running data server
 * (4370 new image, 4371 only image). Then the change is journalled and
 * agreed with the servers (both skipped from the journal), the image
 * descriptor added and made available or not by the view, an available
 * image brought up to date from a current one (its data server creating
 * the file), the first image's open file reopened through its data server
 * as an image of a replicated database when the database has just become
 * one (a failure there that failure processing cannot absorb: 4301), and
 * an available new image of an open descriptor opened with the view. When
 * that open fails the image is taken back from the servers (its entries
 * deleted; a first view made by it is deleted whole) and the descriptor
 * freed and removed from the file table. The descriptor, or null. */
fsmFileDesc *fsmCreateReplica(fsmFileDesc *fileDesc, uint32_t dbId, const char *sysName,
                              const char *fName, fsmControlDesc *controller, int weight);
/* Copies the file of dbId to host sysName (null or "" for this host), path
 * fName: from the only image of a database with one image and no
 * tie-breaker, else from an image a forced view counts as current (none:
 * 4380). 4000, or 0 (4381 when the copy failed). */
fsmResult fsmCopyDB(uint32_t dbId, const char *sysName, const char *fName);

/* Deletes one image of the descriptor and, unless keepFile, its file.
 * 4000 while images remain; 4020 when it was the last one and the
 * descriptor is gone too; 0 after a signal (the image stays listed; its
 * file may be gone: 4376 when the remaining image could not be marked
 * unreplicated and failure processing could not keep the database). */
fsmResult fsmDeleteFileReplDesc(fsmFileDesc *fileDesc, fsmFileReplDesc *image, int keepFile);
/* Drops the file's pages and containers, closes it, deletes every image
 * with its file and frees the descriptor; 4000, or 0 when the file could
 * not be closed (nothing deleted). An image whose file cannot be deleted
 * does not stop the others: warning 4010 names the file left behind, and
 * the result is still 4000. */
fsmResult fsmDeleteFileDesc(fsmFileDesc *fileDesc);
/* Deletes the image of dbId in partition lfdId (4516 without a
 * descriptor, an internal error without that image, 4392 for an
 * unavailable image whose file goes). 4000, 4020 (descriptor gone), or 0. */
fsmResult fsmDeleteFileReplByLFD(uint32_t dbId, uint32_t lfdId, int keepFile);
/* Deletes the file host:path: through its descriptor when one of the
 * session's descriptors has that image, else by name. 4000 or 0. */
fsmResult fsmDeleteFileByName(const char *sysName, const char *fName);
/* Drops the session's cached descriptor of dbId (its pages, containers and
 * open images; its files stay), before a database is installed or copied
 * under that number: 4000 also when there is none; 0 after 4385 when the
 * descriptor is verified (in use in the transaction), or when its images
 * could not be closed. */
fsmResult fsmDeleteCachedFileDescByDB(uint32_t dbId);
/* Moves the image of dbId in partition srcLfdId to partition dstLfdId,
 * whose controller is given (the file stays where it is). Nothing cached:
 * 4000. The file must be open (else 4358) and not updated in the
 * transaction (else 4357); a missing image, an image already in dstLfdId
 * or a controller of another partition are failed checks (4875). A
 * replicated database agrees the move with the servers, and an open image
 * file is reopened at its data server under the new partition. The image
 * is then the new controller's (verified descriptor or attached image) or
 * known by the new partition number, whose lock server gives the
 * database's timestamp from now on. 4000, or 0 (after a failed reopen the
 * image is in its new partition all the same). */
fsmResult fsmChangeFileController(uint32_t dbId, uint32_t srcLfdId, uint32_t dstLfdId,
                                  fsmControlDesc *controller);
/* ---- Availability (fsm_imgavail.cpp) ---------------------------------------------
 *
 * *available is set only when the result is 4000. With force, an
 * unavailable database, or an unavailable image of a replicated database,
 * is given a new view first (a failed negotiation: 0). */

/* Whether database dbId is available; one the session never opened is. */
fsmResult fsmIsDBAvailable(uint32_t dbId, int *available, int force);
/* Whether the image of dbId in lfdId is available (4516 without a
 * descriptor, 4395 without that image). 4000 or 0. */
fsmResult fsmIsDBRepAvailable(uint32_t dbId, uint32_t lfdId, int *available, int force);
/* Whether the controller of partition lfdId is up: 4000; 0 without a
 * message when the session has no controller of it. */
fsmResult fsmIsAPAvailable(uint32_t lfdId, int *available);

/* Gives the image of dbId in partition lfdId the quorum weight (above 0;
 * the descriptor and the image must exist, 4875). The view protocol is
 * asked first (fsmCheckNewWeight); 4000, or 0 with the weight unchanged. */
fsmResult fsmChangeFileReplWeight(uint32_t dbId, uint32_t lfdId, int weight);

/* ---- Moving image files ----------------------------------------------------------
 *
 * An image's file is renamed through file access (through the data
 * servers for replicated images; across hosts by a copy and a removal).
 * A new name that is taken already, or that does not fit the image record
 * (4364, 4365), is refused before anything is touched. After the rename
 * both names' directories are synced (W5). A replicated database's
 * servers learn of a new host through the view protocol; a new path on
 * the same host changes no view. */

/* Moves the file of dbId's image in partition lfdId to sysName:fName and
 * opens it again in the file's open mode (a single image without view; a
 * replicated one with the view and, when that fails, through failure
 * processing, whose failure is 4301; an image it takes out of the view is
 * accepted). An unavailable image is given one forced view and then
 * refused (4378); a failed rename is 4367, the image reopened under its
 * old name. A failed host negotiation after the rename leaves the file at
 * its new name, the image closed under its old one (the transaction's
 * undo moves it back).
 * namesOnly: the file was moved already; only the names change, and the
 * host change is negotiated (4000 when dbId has no descriptor).
 * 4000, or 0. */
fsmResult fsmMoveFileRepl(uint32_t dbId, uint32_t lfdId, const char *sysName, const char *fName,
                          int namesOnly);
/* Recovery's undo of a move: the file must end at toHost:toPath. Done
 * (4000, nothing touched) when it is there; else it is moved back from
 * fromHost:fromPath, the image closed first. 0 after 4887 (an existence
 * test failed), 4889 (neither file exists) or 4890 (the rename failed). */
fsmResult fsmUndoMoveFileRepl(fsmFileDesc *fileDesc, fsmFileReplDesc *fileReplDesc,
                              const char *fromHost, const char *fromPath, const char *toHost,
                              const char *toPath);
/* Moves partition lfdId's system database file (database lfdId, its image
 * in partition lfdId) to sysName:fName and opens it again without view in
 * the file's open mode; a failed rename is 4367, the old file reopened.
 * 4000, or 0. */
fsmResult fsmMoveLFDFileRepl(uint32_t lfdId, const char *sysName, const char *fName);
/* The undo of that move (abort and recovery alike): the file ends at
 * toHost:toPath, renamed back from fromHost:fromPath unless it is there
 * already, and the session's image of it (when there is one) is closed
 * and named so again. 4000, or 0 after 4887, 4889 or 4890 as
 * fsmUndoMoveFileRepl. */
fsmResult fsmUndoMoveLFDFileRepl(uint32_t lfdId, const char *fromHost, const char *fromPath,
                                 const char *toHost, const char *toPath);

#ifdef __cplusplus
}
#endif

#endif
