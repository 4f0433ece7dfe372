/*
 * fls_clock: the server clock and the container-timestamp table.
 *
 * The clock is a logical 32-bit counter, 1 when the server is made and
 * advanced by one after every request (tmTick, called by whoever dispatches
 * requests). Per container (level-2 key) the table keeps the clock value
 * at which it was last updated, so that clients reading a container beside
 * an updater can tell whether it changed. Containers never seen read as
 * changed now: the first read enters them with the current clock.
 *
 * Invariants:
 * - Only level-2 keys are stored.
 * - No stored timestamp has the sign of the clock from a previous pass
 *   through that half of the range: when the clock's sign bit changes, every
 *   timestamp with the new sign is dropped, so an old value is never taken
 *   for a new one.
 * - The table holds at most 32768 elements: an insertion into a table of
 *   more than 32767 first empties it (each container then reads as changed
 *   once).
 *
 * The table sits on the kernel's general hash table (platform/fst.h).
 * Locking: none; everything runs under the server mutex.
 */
#ifndef FV_LOCKSERVER_FLS_CLOCK_H
#define FV_LOCKSERVER_FLS_CLOCK_H

#include <stdint.h>

#include "lockserver/fls_locktable.h"
#include "platform/fst.h"
#include "transactions/flm_proto.h"

extern "C" {

enum { flsOcTableMax = 32767 };

/* One container's timestamp; the element is its own key (level 2, ids 0
 * to 2). */
typedef struct ot_el {
    flsuResrc key;
    uint32_t timestamp;
} ot_el;

typedef struct flsClock {
    uint32_t now;
    fst_table *oc_tbl; /* null until ocInit */
} flsClock;

/* The clock starts at 1; no table yet. */
void tmInit(flsClock *clock);
/* Advances the clock by one; at a change of its sign bit the timestamps of
 * the new sign are dropped. */
void tmTick(flsClock *clock);
uint32_t tmTime(const flsClock *clock);
/* Forced: the clock becomes value; otherwise the larger of the two,
 * compared as signed numbers. */
void tmSetTime(flsClock *clock, uint32_t value, int force);

/* Makes the table; 0 when memory runs out. */
int ocInit(flsClock *clock);
/* Frees the table with its elements. */
void ocFree(flsClock *clock);
/* Number of containers with a timestamp. */
uint32_t ocCount(const flsClock *clock);
/* The timestamp of the entry's container, entering it with the current
 * clock when it has none; 0 for an entry of another level. */
uint32_t ocOcTmStmp(flsClock *clock, const flmReqEntry *entry);
/* Sets or creates the timestamp of a level-2 key; other keys are ignored.
 * Without memory nothing is inserted. */
void ocOcUpdate(flsClock *clock, const flsuResrc *key, uint32_t time);
/* A grant of flmC or flmX at level 0 forgets the timestamps of every
 * container of the federated database (id 0), at level 1 those of the
 * partition's databases (ids 0 and 1); other grants change nothing. */
void ocCheckOcTbl(flsClock *clock, uint32_t level, uint32_t mode, const flsuResrc *key);
/* Forgets all (id0 0), those with that id 0 (id1 0), or those with both. */
void ocCleanOcTbl(flsClock *clock, uint16_t id0, uint16_t id1);
void ocNukeOcTbl(flsClock *clock);
typedef void (*flsOcVisit)(const flsuResrc *key, uint32_t time, void *argument);
void ocForeachOcTbl(flsClock *clock, flsOcVisit visit, void *argument);

}  // extern "C"

#endif
