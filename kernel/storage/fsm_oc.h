/*
 * fsm_oc: the container root record, the page map and the open-container
 * record.
 *
 * A container is a set of pages of one database file. Its root record
 * (ocDisk) is the object in slot 1 of its root page, stored in the format
 * of the machine that wrote the page. Its page map (fsmVmap) turns logical
 * page numbers into physical pages: entry i describes logical page i, with
 * the physical page in bits 0-29, bit 30 "small" (not the first page of a
 * large object) and bit 31 "may have room". An open container (xfsmOc)
 * holds the root record converted to the local form and the map version
 * in use; it belongs to one session.
 */
#ifndef FV_STORAGE_FSM_OC_H
#define FV_STORAGE_FSM_OC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsmBC fsmBC;
typedef struct fsmFileDesc fsmFileDesc;

/* One region entry of the inline maps: {first page, page count}; entry 0
 * holds {total pages, entries including entry 0}. */
typedef struct ocDiskRegion {
    uint32_t pNum;
    uint32_t size;
} ocDiskRegion;

enum { ocDiskInlineRegions = 20, ocDiskSize = 404 };

/* The container root record (stored, 404 bytes). */
typedef struct ocDisk {
    uint16_t accessMode;          /* 0 normal, 16 read-only */
    uint16_t reserved0;
    uint16_t logicalDbId;
    uint16_t ocNum;
    uint32_t rootPage;            /* physical page of the root page */
    uint32_t curPage;             /* where the search for room starts */
    uint32_t extentPage;          /* 0: inline extent map */
    uint32_t freeMapPage;         /* 0: inline free-page map */
    uint32_t size;                /* pages owned */
    uint32_t oldVersions;
    uint16_t hashPages;           /* logical pages 1..hashPages are hash pages */
    uint16_t hashDivisor;
    uint16_t initial;
    uint16_t incr;
    uint32_t vNum;                /* version of the current map */
    ocDiskRegion extent[ocDiskInlineRegions];
    uint32_t reserved204;
    ocDiskRegion freeMap[ocDiskInlineRegions];
    uint32_t reserved368;
    uint32_t indexSchemaVersion;
    uint32_t objectSchemaVersion;
    uint32_t ocInfo;
    uint16_t ocOID[4];
    uint8_t reserved392;
    uint8_t version;              /* 1: versioned container */
    uint8_t reserved394[6];
    uint32_t updateTS;
} ocDisk;

#ifdef __cplusplus
static_assert(offsetof(ocDisk, rootPage) == 8, "ocDisk.rootPage");
static_assert(offsetof(ocDisk, hashPages) == 32, "ocDisk.hashPages");
static_assert(offsetof(ocDisk, vNum) == 40, "ocDisk.vNum");
static_assert(offsetof(ocDisk, extent) == 44, "ocDisk.extent");
static_assert(offsetof(ocDisk, reserved204) == 204, "ocDisk.reserved204");
static_assert(offsetof(ocDisk, freeMap) == 208, "ocDisk.freeMap");
static_assert(offsetof(ocDisk, reserved368) == 368, "ocDisk.reserved368");
static_assert(offsetof(ocDisk, indexSchemaVersion) == 372, "ocDisk.indexSchemaVersion");
static_assert(offsetof(ocDisk, objectSchemaVersion) == 376, "ocDisk.objectSchemaVersion");
static_assert(offsetof(ocDisk, ocInfo) == 380, "ocDisk.ocInfo");
static_assert(offsetof(ocDisk, ocOID) == 384, "ocDisk.ocOID");
static_assert(offsetof(ocDisk, version) == 393, "ocDisk.version");
static_assert(offsetof(ocDisk, updateTS) == 400, "ocDisk.updateTS");
static_assert(sizeof(ocDisk) == ocDiskSize, "ocDisk size");
#endif

/* Page-map entry bits. */
enum {
    fsmVmapPageMask = 0x3FFFFFFF,
    fsmVmapSmall = 0x40000000
};

/* The page map: the header, then mapSize entries (entry 0 describes no
 * page). Stored in the writer's format, in memory in the local form. */
typedef struct fsmVmap {
    uint32_t vNum;
    uint32_t updateTS;
    uint16_t lPages;     /* highest logical page in use */
    uint16_t mapSize;    /* entries, entry 0 included */
    uint16_t hint;       /* last logical page handed out */
    uint16_t flag;       /* in memory: 1 when changed since read */
    uint32_t entries[1]; /* mapSize entries */
} fsmVmap;

enum { fsmVmapHeaderSize = 16 };

#ifdef __cplusplus
static_assert(offsetof(fsmVmap, lPages) == 8, "fsmVmap.lPages");
static_assert(offsetof(fsmVmap, mapSize) == 10, "fsmVmap.mapSize");
static_assert(offsetof(fsmVmap, flag) == 14, "fsmVmap.flag");
static_assert(offsetof(fsmVmap, entries) == fsmVmapHeaderSize, "fsmVmap.entries");
#endif

/* The open-container record (in memory, local form). */
typedef struct xfsmOc {
    ocDisk ocDisk;               /* the root record, converted */
    uint32_t physOcNum;          /* number within the file */
    fsmFileDesc *fileDesc;
    void *extExtent;             /* external extent map copy, or null */
    void *extFreeMap;            /* external free map copy, or null */
    uint32_t extFreeMapLength;
    fsmVmap *pvmap;              /* the map in use, null until read */
    struct xfsmOc *next;         /* table chain, or deleted/moved list */
    uint8_t openMode;            /* 1 read, 2 update */
    uint8_t openCount;
    uint8_t dirty;               /* a page of the container changed */
    uint8_t closing;
    uint32_t lockMode;           /* flmLockMode; 0: cached copy */
    fsmBC *savedSmall;
    fsmBC *savedLarge;
    uint32_t timestamp[2];       /* from the lock server; first -1: none */
    uint32_t oldVnum;
    uint8_t otherImagesLocked;
    uint8_t refreshTimestamp;
    uint8_t fullRelease;
    uint8_t beingTidied;
    struct xfsmOc *closedNext;
} xfsmOc;

#ifdef __cplusplus
}
#endif

#endif
