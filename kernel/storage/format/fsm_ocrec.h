/*
 * fsm_ocrec: the container root record, the page map and the open-container
 * record (fixed formats: the stored records' offsets are pinned by
 * static_asserts).
 *
 * A container is a set of pages of one database file. Its root record
 * (ocDisk) is the object in slot 1 of its root page, stored in the format
 * of the machine that wrote the page. Its page map (fsmVmap) turns logical
 * page numbers into physical pages: entry i describes logical page i, with
 * the physical page in bits 0-29, bit 30 "small" (not the first page of a
 * large object) and bit 31 "may have room" (fsmVmapMayHaveRoom, fsm_slot.h).
 * Entry 0 describes no page, so a map of mapSize entries holds logical
 * pages 1 to mapSize - 1.
 *
 * Every stored map version is an object (slot 2 or higher) of the root page
 * or of a page chained behind it through the header's next link; a map
 * longer than the page size minus 38 is a large object whose first page is
 * in that chain. Stored bytes begin with the map header, so a version is
 * found by its vNum; the current one is the version equal to ocDisk.vNum.
 *
 * An open container (xfsmOc) holds the root record converted to the local
 * form and the map version in use; it belongs to one session and nothing
 * here is locked.
 *
 * Only records, constants and inline helpers over them: no operations.
 */
#ifndef FV_STORAGE_FSM_OCREC_H
#define FV_STORAGE_FSM_OCREC_H

#include <stddef.h>
#include <stdint.h>


#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsmBC fsmBC;
typedef struct fsmFileDesc fsmFileDesc;
typedef struct fsmKeyIndex fsmKeyIndex;

/* One region entry of the inline maps: {first page, page count}; entry 0
 * holds {total pages, entries including entry 0}. */
typedef struct ocDiskRegion {
    uint32_t pNum;
    uint32_t size;
} ocDiskRegion;

enum {
    ocDiskInlineRegions = 20,
    ocDiskSize = 404,
    ocDiskSlot = 1,          /* the root record's slot in the root page */
    ocDiskReadOnly = 16,     /* accessMode of a read-only copy */
    fsmCatalogOcNum = 0x7FFF /* the per-file catalog container */
};

/* The container root record (stored, 404 bytes). */
typedef struct ocDisk {
    uint16_t accessMode; /* 0 normal, 16 read-only */
    uint16_t reserved0;
    uint16_t logicalDbId;
    uint16_t ocNum;
    uint32_t rootPage;    /* physical page of the root page */
    uint32_t curPage;     /* where the search for room starts */
    uint32_t extentPage;  /* 0: inline extent map */
    uint32_t freeMapPage; /* 0: inline free-page map */
    uint32_t size;        /* pages owned */
    uint32_t oldVersions;
    uint16_t hashPages; /* logical pages 1..hashPages are hash pages */
    uint16_t hashDivisor;
    uint16_t initial;
    uint16_t incr;
    uint32_t vNum; /* version of the current map */
    ocDiskRegion extent[ocDiskInlineRegions];
    uint32_t reserved204;
    ocDiskRegion freeMap[ocDiskInlineRegions];
    uint32_t reserved368;
    uint32_t indexSchemaVersion;
    uint32_t objectSchemaVersion;
    uint32_t ocInfo;
    uint16_t ocOID[4];
    uint8_t reserved392;
    uint8_t version; /* 1: versioned container */
    uint8_t reserved394[6];
    uint32_t updateTS;
} ocDisk;

#ifdef __cplusplus
static_assert(sizeof(ocDiskRegion) == 8, "ocDiskRegion size");
static_assert(offsetof(ocDisk, accessMode) == 0, "ocDisk.accessMode");
static_assert(offsetof(ocDisk, reserved0) == 2, "ocDisk.reserved0");
static_assert(offsetof(ocDisk, logicalDbId) == 4, "ocDisk.logicalDbId");
static_assert(offsetof(ocDisk, ocNum) == 6, "ocDisk.ocNum");
static_assert(offsetof(ocDisk, rootPage) == 8, "ocDisk.rootPage");
static_assert(offsetof(ocDisk, curPage) == 12, "ocDisk.curPage");
static_assert(offsetof(ocDisk, extentPage) == 16, "ocDisk.extentPage");
static_assert(offsetof(ocDisk, freeMapPage) == 20, "ocDisk.freeMapPage");
static_assert(offsetof(ocDisk, size) == 24, "ocDisk.size");
static_assert(offsetof(ocDisk, oldVersions) == 28, "ocDisk.oldVersions");
static_assert(offsetof(ocDisk, hashDivisor) == 34, "ocDisk.hashDivisor");
static_assert(offsetof(ocDisk, initial) == 36, "ocDisk.initial");
static_assert(offsetof(ocDisk, incr) == 38, "ocDisk.incr");
static_assert(offsetof(ocDisk, reserved392) == 392, "ocDisk.reserved392");
static_assert(offsetof(ocDisk, reserved394) == 394, "ocDisk.reserved394");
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
enum { fsmVmapPageMask = 0x3FFFFFFF, fsmVmapSmall = 0x40000000 };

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

enum {
    fsmVmapHeaderSize = 16,
    fsmVmapMaxEntries = 0xFFFF, /* so at most 65534 logical pages */
    fsmVmapMinGrowth = 5,       /* a growth of 4 entries or less becomes 5 */
    fsmVmapSmallSlack = 38      /* a map of more than pageSize - 38 bytes is large */
};

#ifdef __cplusplus
static_assert(offsetof(fsmVmap, vNum) == 0, "fsmVmap.vNum");
static_assert(offsetof(fsmVmap, updateTS) == 4, "fsmVmap.updateTS");
static_assert(offsetof(fsmVmap, lPages) == 8, "fsmVmap.lPages");
static_assert(offsetof(fsmVmap, mapSize) == 10, "fsmVmap.mapSize");
static_assert(offsetof(fsmVmap, hint) == 12, "fsmVmap.hint");
static_assert(offsetof(fsmVmap, flag) == 14, "fsmVmap.flag");
static_assert(offsetof(fsmVmap, entries) == fsmVmapHeaderSize, "fsmVmap.entries");
#endif

/* Chains whose full tail placement remembers per container (by head page,
 * one per slot; a second head on the same slot replaces the first). */
enum { fsmChainFullSlots = 8 };

/* The open-container record (in memory, local form). */
typedef struct xfsmOc {
    ocDisk ocDisk;      /* the root record, converted */
    uint32_t physOcNum; /* number within the file */
    fsmFileDesc *fileDesc;
    void *extExtent;  /* external extent map copy, or null */
    void *extFreeMap; /* external free map copy, or null */
    uint32_t extFreeMapLength;
    fsmVmap *pvmap;      /* the map in use, null until read */
    struct xfsmOc *next; /* table chain, or deleted/moved list */
    uint8_t openMode;    /* 1 read, 2 update */
    uint8_t openCount;
    uint8_t dirty; /* a page of the container changed */
    uint8_t closing;
    uint32_t lockMode; /* flmLockMode; 0: cached copy */
    fsmBC *savedSmall;
    fsmBC *savedLarge;
    uint32_t timestamp[2]; /* from the lock server; first -1: none */
    uint32_t oldVnum;      /* version read or last stored; 0: none */
    uint8_t otherImagesLocked;
    uint8_t refreshTimestamp;
    uint8_t fullRelease;
    uint8_t beingTidied;
    uint8_t versionZeroStored; /* oldVnum 0 names a stored map (the first
                                    map of a versioned basic container) */
    struct xfsmOc *closedNext;
    fsmKeyIndex *keyIndex; /* named objects of the hash chains, or null
                                    (fsm_keyidx alone reads and frees it) */
    /* Placement's memory of page chains found full (fsm_fetch alone reads
     * and writes it; never stored): the walk from chain page `head` may
     * stop at page `from`, which it and the pages behind it had no room
     * for `room` bytes while `roomFreed` was `freed`. Zeroed: nothing
     * remembered. */
    struct {
        uint32_t head;
        uint32_t from;
        uint32_t room;
        uint32_t freed;
    } chainFull[fsmChainFullSlots];
    uint32_t roomFreed; /* raised when a page gains room and at closing:
                           what chainFull holds is then forgotten */
} xfsmOc;


/* ---- Page maps ---------------------------------------------------------------- */

/* Bytes of a map of mapSize entries: mapSize * 4 + 16. */
static inline size_t fsmVmapBytes(unsigned mapSize) {
    return (size_t)mapSize * 4 + fsmVmapHeaderSize;
}

/* Entries of a new container's first map, and its recorded `initial`:
 * the pages it is created with, at most fsmVmapMaxEntries. A container
 * may own more pages than that (the runs of large objects are not
 * logical pages), but neither the 16-bit field nor a map can say so. */
static inline uint32_t fsmFirstMapEntries(uint32_t initial) {
    return initial < (uint32_t)fsmVmapMaxEntries ? initial : (uint32_t)fsmVmapMaxEntries;
}

/* 1 when a map of mapSize entries is stored as a large object. */
static inline bool fsmVmapIsLarge(unsigned mapSize, unsigned pageSize) {
    return fsmVmapBytes(mapSize) > (size_t)pageSize - fsmVmapSmallSlack;
}

#ifdef __cplusplus
}
#endif

#endif
