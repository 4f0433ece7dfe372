/*
 * fom_catcls: the federation catalog's classes as they are in memory.
 *
 * Catalog objects (the FD and database roots, database objects and
 * locations, partition objects, container entries and location records)
 * and the default container object are instances of hard-wired classes of
 * the type manager. Like every persistent object they are converted
 * copies in memory (layout 26): these records mirror that layout, so that
 * the catalog code reaches members by name. On the page they keep the
 * stored layout of their writer; the type manager converts between the
 * two. The table test of the catalog tests pins every record to the type
 * manager's local layout of its class.
 *
 * Varray members are fomVCB pointers in memory (fom_var.h); the string
 * members of a stored file identity are character varrays (fom_file.h).
 */
#ifndef FV_OBJECTS_FOM_CATCLS_H
#define FV_OBJECTS_FOM_CATCLS_H

#include <stddef.h>
#include <stdint.h>

#include "objects/fom.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Class numbers of the catalog classes and of the default container
 * object. */
enum fomCatClass {
    fomClassFDRoot = 10,          /* fomRoot2 */
    fomClassDBObj = 11,           /* fomDB2 */
    fomClassOCObj = 12,           /* fomOC2 */
    fomClassOCLoc = 13,           /* fomOCLoc */
    fomClassLFDObj = 14,          /* fomLFD */
    fomClassLocObj = 15,          /* fomDBLocation */
    fomClassDBRoot = 16,          /* fomDBRoot2 */
    fomClassDiskFileId = 20,      /* fnmDiskFileId, embedded */
    fomClassFDInfo = 21,          /* fomFDInfo, embedded */
    fomClassDBRepObj = 22,        /* fomDBRep */
    fomClassDBTieBkrObj = 23,     /* fomDBTieBreaker */
    fomClassCheckOutInfo = 1006,  /* fvCheckOutInfoObj */
    fomClassGeneObj = 1007,       /* fvGeneObj */
    fomClassDefaultContObj = 1005 /* fvDefaultContObj */
};

enum {
    fomCatNameSize = 255,   /* database and partition names, with the terminator */
    fomContObjNameSize = 32 /* the container object's name field */
};

/* The head of every persistent object in memory: the virtual-table word
 * and varray 0, the association array. */
typedef struct fomObjHead {
    uintptr_t vtable;
    fomVCB *assocs;
} fomObjHead;

/* A stored file identity: host and path as character varrays. */
typedef struct fnmDiskFileId {
    int32_t reserved[4];
    fomVCB *host;
    fomVCB *path;
    fomVCB *ids;
} fnmDiskFileId;

typedef struct fomFDInfo {
    uint16_t partitionId;
    fnmDiskFileId systemDB;
    fnmDiskFileId journalDir;
    char lockHost[257];
} fomFDInfo;

typedef struct fomRoot2 {
    fomObjHead head;
    uint32_t fdNumber0;
    fomVCB *sdbEntries;
    char name[fomCatNameSize];
    uint16_t lastDBID;
    fomVCB *partitions;
    uint32_t fdNumber;
    char fdName[fomCatNameSize]; /* the FD's name; name is the partition's */
    fomFDInfo info;
    uint32_t flags;
    uint32_t reserved;
} fomRoot2;

typedef struct fomDB2 {
    fomObjHead head;
    uint16_t dbId;
    char name[fomCatNameSize];
    fnmDiskFileId file;
} fomDB2;

/* A container's catalog entry. */
typedef struct fomOC2 {
    fomObjHead head;
    uint32_t deletingTran; /* 0 while the container exists */
    uint16_t partition;    /* controlling partition; 0: in its DB's own file */
    uint16_t dbId;
    uint16_t ocId;
    uint8_t kind;
} fomOC2;

typedef struct fomOCLoc {
    fomObjHead head;
    uint16_t dbId;
    uint16_t ocId;
    uint32_t physical;
} fomOCLoc;

typedef struct fomLFD {
    fomObjHead head;
    uint32_t flags;
    char name[fomCatNameSize];
    fnmDiskFileId bootFile;
    fomFDInfo info;
    uint32_t weight;
} fomLFD;

typedef struct fomDBLocation {
    fomObjHead head;
    uint16_t dbId;
    char name[fomCatNameSize];
    uint8_t flags; /* bit 0: read-only */
    uint32_t isFDDB;
    uint32_t numReplicas;
    uint32_t numTieBreakers;
} fomDBLocation;

/* One image of a database: the partition holding a copy of its file and
 * that copy's voting weight (always above 0). Linked from the database
 * location in link order; the location's numReplicas counts them. */
typedef struct fomDBRep {
    fomObjHead head;
    uint16_t partition;
    uint32_t weight;
    int32_t reserved; /* 0 at creation */
} fomDBRep;

/* The tie-breaker of a database: a partition that votes without a file. */
typedef struct fomDBTieBreaker {
    fomObjHead head;
    uint16_t partition;
    int32_t reserved; /* 0 at creation */
} fomDBTieBreaker;

typedef struct fomDBRoot2 {
    fomObjHead head;
    uint16_t dbId;
    uint32_t hiOcId; /* the highest container id given out */
    fomVCB *indexes;
    fomVCB *sdbEntries;
    uint32_t indexSchemaVersion;
} fomDBRoot2;

typedef struct fomDefaultContObj {
    fomObjHead head;
    char name[fomContObjNameSize];
    uint16_t dbId;
    uint16_t ocId;
    uint32_t word1;
    uint32_t word2;
} fomDefaultContObj;

#ifdef __cplusplus
}
static_assert(sizeof(fomObjHead) == 16, "fvObj in memory");
static_assert(sizeof(fomRoot2) == 928 && offsetof(fomRoot2, fdNumber) == 304 &&
                  offsetof(fomRoot2, info) == 568,
              "fomRoot2 in memory");
static_assert(sizeof(fomLFD) == 680, "fomLFD in memory");
static_assert(sizeof(fomDBLocation) == 288, "fomDBLocation in memory");
static_assert(sizeof(fomDB2) == 320, "fomDB2 in memory");
static_assert(sizeof(fomOC2) == 32, "fomOC2 in memory");
static_assert(sizeof(fomDBRep) == 32 && offsetof(fomDBRep, weight) == 20, "fomDBRep in memory");
static_assert(sizeof(fomDBTieBreaker) == 24 && offsetof(fomDBTieBreaker, reserved) == 20,
              "fomDBTieBreaker in memory");
static_assert(sizeof(fomDBRoot2) == 48, "fomDBRoot2 in memory");
static_assert(sizeof(fomDefaultContObj) == 64 && offsetof(fomDefaultContObj, dbId) == 48,
              "the default container object in memory");
#endif

#endif
