/*
 * fls_modes: the lock server's mode tables.
 *
 * Three 8 by 8 tables indexed [requested][held] over the modes flmNL to
 * flmX decide whether two owners' modes can be held together (CmpTbl),
 * whether a held mode already gives what is asked (CvrTbl) and which mode a
 * held lock takes when its owner asks for another (ConvTbl). flmLastX is
 * looked up as flmX. The ancestors of a locked resource carry an intention
 * mode: flmIS under flmIS, flmS and flmR; flmIC under flmIC and flmC;
 * flmIX under flmIX, flmX and flmLastX.
 */
#ifndef FV_LOCKSERVER_FLS_MODES_H
#define FV_LOCKSERVER_FLS_MODES_H

#include <stdint.h>

#include "transactions/flm_proto.h"

extern "C" {

enum {
    flsTableModes = 8, /* flmNL to flmX */
    flsMaxLevels = 4,  /* levels 0 to 3 are keyed */
    flsNoMode = 11,    /* "no previous mode" in an undo record */
    flsCompatible = 1, /* CmpTbl */
    flsCovered = 2,    /* CvrTbl: the held mode covers the requested one */
    flsNotCovered = 1
};

extern const uint8_t CmpTbl[flsTableModes][flsTableModes];
extern const uint8_t CvrTbl[flsTableModes][flsTableModes];
extern const uint8_t ConvTbl[flsTableModes][flsTableModes];

/* The mode as the tables index it: flmLastX becomes flmX. */
static inline uint32_t flsTableMode(uint32_t mode) {
    return mode == flmLastX ? uint32_t(flmX) : mode;
}

/* CmpTbl[requested][held] is 1. Modes must be 0 to 8. */
int modesCompatible(uint32_t requested, uint32_t held);
/* CvrTbl[requested][held] is 2: the held mode gives what is requested. */
int flsModeCovered(uint32_t requested, uint32_t held);
/* ConvTbl[requested][held]. */
uint32_t flsConvertMode(uint32_t requested, uint32_t held);
/* The intention mode the ancestors of a resource locked in mode take; 0
 * (flmNL) for a mode outside 1 to 8. */
uint32_t flsAncestorMode(uint32_t mode);

/* The mode of each level a request entry locks: [mode] at level 0,
 * [ancestor, mode] at level 1, [ancestor, ancestor, mode] at level 2.
 * 0; 11 (flmRcInvLockMode) for a mode outside 1 to 8 or flmLastX above
 * level 0; 3 (flmRcInvResrcType) for another level. */
int initModeArray(const flmReqEntry *entry, uint32_t modes[flsMaxLevels]);

}  // extern "C"

#endif
