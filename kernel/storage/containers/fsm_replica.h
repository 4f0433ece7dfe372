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

/* Gives the image of dbId in partition lfdId the quorum weight (above 0;
 * the descriptor and the image must exist, 4875). The view protocol is
 * asked first (fsmCheckNewWeight); 4000, or 0 with the weight unchanged. */
fsmResult fsmChangeFileReplWeight(uint32_t dbId, uint32_t lfdId, int weight);

#ifdef __cplusplus
}
#endif

#endif
