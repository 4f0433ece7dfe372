/*
 * fsm_replica: image administration of replicated databases: creating,
 * moving and deleting the images of a database.
 *
 * Deleting. An image is deleted by closing it, removing its file (unless
 * the file is kept) and unlinking its descriptor; the descriptor of a
 * database whose last image went is deleted with it. Deleting an image of
 * a replicated database (more than one image, or a tie-breaker) is
 * negotiated with the view protocol, which is not built: such a deletion
 * fails its check (4875) and changes nothing.
 */
#ifndef FV_STORAGE_FSM_REPLICA_H
#define FV_STORAGE_FSM_REPLICA_H

#include <stdint.h>

#include "storage/base/fsm_err.h"
#include "storage/io/fsm_image.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A further image of the database, in partition `controller`, of file
 * fName on host sysName with the quorum weight; the descriptor or null. */
fsmFileDesc *fsmCreateReplica(fsmFileDesc *fileDesc, const char *sysName, const char *fName,
                              fsmControlDesc *controller, int weight);

/* Deletes one image of the descriptor and, unless keepFile, its file.
 * 4000 while images remain; 4020 when it was the last one and the
 * descriptor is gone too; 0 after a signal (nothing unlinked). */
fsmResult fsmDeleteFileReplDesc(fsmFileDesc *fileDesc, fsmFileReplDesc *image, int keepFile);
/* Drops the file's pages and containers, closes it, deletes every image
 * with its file and frees the descriptor; 4000, or 0 when the file could
 * not be closed (nothing deleted). */
fsmResult fsmDeleteFileDesc(fsmFileDesc *fileDesc);
/* Deletes the image of dbId in partition lfdId (4516 without a
 * descriptor, 4392 for an unavailable image whose file goes). 4000, 4020
 * (descriptor gone), or 0. */
fsmResult fsmDeleteFileReplByLFD(uint32_t dbId, uint32_t lfdId, int keepFile);
/* Deletes the file host:path: through its descriptor when one of the
 * session's descriptors has that image, else by name. 4000 or 0. */
fsmResult fsmDeleteFileByName(const char *sysName, const char *fName);
/* The image of partition fromLfdId now belongs to controller's partition
 * (the file stays where it is). 4000, or 0 (4395 without that image). */
fsmResult fsmChangeFileController(fsmFileDesc *fileDesc, uint32_t fromLfdId,
                                  fsmControlDesc *controller);
/* Whether the image of dbId in lfdId is available (4516 without a
 * descriptor, 4395 without that image). 4000 or 0. */
fsmResult fsmIsDBRepAvailable(uint32_t dbId, uint32_t lfdId, int *available, int force);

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

#ifdef __cplusplus
}
#endif

#endif
