// The compatibility, coverage and conversion tables and the intention
// modes of ancestors.
#include "lockserver/fls_modes.h"

extern "C" {

// Symmetric: flmS sits beside one flmC holder; flmIC conflicts with flmR,
// flmC and flmX only.
const uint8_t CmpTbl[flsTableModes][flsTableModes] = {
    /*          NL IS IC  S  R  C IX  X */
    /* NL */ {1, 1, 1, 1, 1, 1, 1, 1},
    /* IS */ {1, 1, 1, 1, 1, 1, 1, 0},
    /* IC */ {1, 1, 1, 1, 0, 0, 1, 0},
    /* S  */ {1, 1, 1, 1, 1, 1, 0, 0},
    /* R  */ {1, 1, 0, 1, 1, 0, 0, 0},
    /* C  */ {1, 1, 0, 1, 0, 0, 0, 0},
    /* IX */ {1, 1, 1, 0, 0, 0, 1, 0},
    /* X  */ {1, 0, 0, 0, 0, 0, 0, 0},
};

const uint8_t CvrTbl[flsTableModes][flsTableModes] = {
    /*          NL IS IC  S  R  C IX  X */
    /* NL */ {1, 2, 2, 2, 2, 2, 2, 2},
    /* IS */ {1, 2, 2, 2, 2, 2, 2, 2},
    /* IC */ {1, 1, 2, 1, 1, 2, 2, 2},
    /* S  */ {1, 1, 1, 2, 2, 2, 1, 2},
    /* R  */ {1, 1, 1, 1, 2, 2, 1, 2},
    /* C  */ {1, 1, 1, 1, 1, 2, 1, 2},
    /* IX */ {1, 1, 1, 1, 1, 1, 2, 2},
    /* X  */ {1, 1, 1, 1, 1, 1, 1, 2},
};

// The mode a held lock (column) takes when its owner asks for another mode
// (row).
const uint8_t ConvTbl[flsTableModes][flsTableModes] = {
    /*            NL     IS     IC     S     R     C     IX     X */
    /* flmNL */ {flmNL, flmIS, flmIC, flmS, flmR, flmC, flmIX, flmX},
    /* flmIS */ {flmIS, flmIS, flmIC, flmS, flmR, flmC, flmIX, flmX},
    /* flmIC */ {flmIC, flmIC, flmIC, flmS, flmR, flmC, flmIX, flmX},
    /* flmS  */ {flmS, flmS, flmS, flmS, flmR, flmC, flmX, flmX},
    /* flmR  */ {flmR, flmR, flmR, flmR, flmR, flmC, flmX, flmX},
    /* flmC  */ {flmC, flmC, flmC, flmC, flmC, flmC, flmX, flmX},
    /* flmIX */ {flmIX, flmIX, flmIX, flmX, flmX, flmX, flmIX, flmX},
    /* flmX  */ {flmX, flmX, flmX, flmX, flmX, flmX, flmX, flmX},
};

int modesCompatible(uint32_t requested, uint32_t held) {
    return CmpTbl[flsTableMode(requested)][flsTableMode(held)] == flsCompatible;
}

int flsModeCovered(uint32_t requested, uint32_t held) {
    return CvrTbl[flsTableMode(requested)][flsTableMode(held)] == flsCovered;
}

uint32_t flsConvertMode(uint32_t requested, uint32_t held) {
    return ConvTbl[flsTableMode(requested)][flsTableMode(held)];
}

uint32_t flsAncestorMode(uint32_t mode) {
    switch (mode) {
    case flmIS:
    case flmS:
    case flmR: return flmIS;
    case flmIC:
    case flmC: return flmIC;
    case flmIX:
    case flmX:
    case flmLastX: return flmIX;
    default: return flmNL;
    }
}

int initModeArray(const flmReqEntry *entry, uint32_t modes[flsMaxLevels]) {
    uint32_t mode = entry->mode;
    uint32_t level = entry->resource.level;
    if (mode < flmIS || mode > flmLastX) return flmRcInvLockMode;
    if (mode == flmLastX && level != flmResrcFD) return flmRcInvLockMode;
    if (level > flmResrcDB) return flmRcInvResrcType;
    uint32_t ancestor = flsAncestorMode(mode);
    for (uint32_t l = 0; l < level; ++l) modes[l] = ancestor;
    modes[level] = mode;
    return flmRcOK;
}

}  // extern "C"
