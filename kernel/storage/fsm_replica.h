/*
 * fsm_replica: image administration of replicated databases: creating,
 * moving and deleting the images of a database.
 */
#ifndef FV_STORAGE_FSM_REPLICA_H
#define FV_STORAGE_FSM_REPLICA_H

#include "storage/fsm_image.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A further image of the database, in partition `controller`, of file
 * fName on host sysName with the quorum weight; the descriptor or null. */
fsmFileDesc *fsmCreateReplica(fsmFileDesc *fileDesc, const char *sysName, const char *fName,
                              fsmControlDesc *controller, int weight);

#ifdef __cplusplus
}
#endif

#endif
