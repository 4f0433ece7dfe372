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

/* A further image of the database, in partition `controller`, of file
 * fName on host sysName with the quorum weight; the descriptor or null. */
fsmFileDesc *fsmCreateReplica(fsmFileDesc *fileDesc, const char *sysName, const char *fName,
                              fsmControlDesc *controller, int weight);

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
/* Whether the image of dbId in lfdId is available (4516 without a
 * descriptor, 4395 without that image). 4000 or 0. */
fsmResult fsmIsDBRepAvailable(uint32_t dbId, uint32_t lfdId, int *available, int force);

#ifdef __cplusplus
}
#endif

#endif
