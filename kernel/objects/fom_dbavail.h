/*
 * fom_dbavail: availability of databases, images and partitions, reading
 * a replicated database without a quorum, and forcing a new view of a
 * database's images.
 *
 * The storage manager keeps every piece of state: the file descriptors
 * with their images and views, the session's set of databases that may be
 * read without a quorum, and the table of partitions found down. These
 * calls ask it and translate its answers; none of them votes.
 *
 * Results: 2000 done, 2001 nothing done, 2002 the partition cannot be
 * reached, 0 a signalled failure. Availability questions never leave an
 * error pending.
 */
#ifndef FV_OBJECTS_FOM_DBAVAIL_H
#define FV_OBJECTS_FOM_DBAVAIL_H

#include <stdint.h>

#include "objects/fom_err.h"

#ifdef __cplusplus
extern "C" {
#endif

/* *available: whether the database (one the session has not opened
 * counts as available) or its image in partition can be used now; no new
 * view is forced. 2000 or 0 (an image the descriptor does not have: 4395,
 * a database without descriptor: 4516). */
fomResult fomIsDBAvailable(uint16_t db, int *available);
fomResult fomIsDBRepAvailable(uint16_t db, uint16_t partition, int *available);

/* The session's databases that may be read without a quorum. Disabling
 * one that was never enabled is refused (4390), and so is disabling one
 * being read without a quorum now (4391). */
fomResult fomEnableNonQuorumRead(uint16_t db);
fomResult fomDisableNonQuorumRead(uint16_t db);
int fomIsNonQuorumReadEnabled(uint16_t db);
/* Nonzero while db's open file is read without a quorum; 0 for a
 * database without descriptor. */
int fomReadingNonQuorum(uint16_t db);

/* Opens db in mode and has the storage manager negotiate a new view of
 * its images. 2000 (also for a database of one image and no tie-breaker:
 * no server is asked); 2001 nothing done while the open file is read
 * without a quorum; 0. The closest image stays when the negotiation chose
 * none. */
fomResult fomNegotiateDBView(uint16_t db, uint8_t mode);

#ifdef __cplusplus
}
#endif

#endif
