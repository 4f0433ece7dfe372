/*
 * fim_rec: the index manager's in-memory records: key field descriptors,
 * index shapes, index control blocks, search keys and open index
 * descriptors. The modules of kernel/index share them; other subsystems
 * reach them only through the index manager's calls.
 *
 * Ownership: a control block owns its shape; a shape owns its key field
 * descriptors (with their member paths) and its conversion buffer; a
 * descriptor owns its search key (descriptors, paths and conversion
 * buffer) and its converted copy of the current entry. Pages are the
 * storage manager's buffers, pinned while a descriptor holds them.
 */
#ifndef FV_INDEX_FIM_REC_H
#define FV_INDEX_FIM_REC_H

#include <stddef.h>
#include <stdint.h>

#include "index/fim.h"
#include "index/fim_pgfmt.h"
#include "objects/fom.h"
#include "storage/base/fsm_handle.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsmBC fsmBC;
typedef struct fsmFileDesc fsmFileDesc;
typedef struct xfsmOc xfsmOc;
typedef struct fimIndexDesc fimIndexDesc;
typedef struct fimIShape fimIShape;

/* Comparison results: the search value is less than (1), equal to (3) or
 * greater than (4) the entry's value; 0 reports an error. */
enum { fimCmpError = 0, fimLess = 1, fimEqual = 3, fimGreater = 4 };

/* Operators of a key field: the entry's field against the search value. */
enum { fimOpLT = 1, fimOpLE = 2, fimOpEQ = 3, fimOpGT = 4, fimOpGE = 5 };

/* A numeric comparator: (search value, entry field), both local format. */
typedef int (*fimCmpFunc)(const void *value, const void *field);

typedef struct fimKeyField {
    uint32_t reserved;
    uint32_t classType; /* declaring class of the member */
    uint32_t code;      /* key type code (fim_pgfmt.h) */
    uint32_t pathLen;
    uint32_t *path; /* owned; member ids from the indexed class down */
    uint32_t width; /* bytes in the entry */
    uint32_t entryOffset;
    uint32_t memberOffset; /* in an object of the indexed class */
    const void *searchValue;
    const void *currentValue;
    uint8_t oidStorage[8]; /* an identifier value of a code-102 field */
    fimCmpFunc cmp;        /* null for strings (compared by code) and value fields */
    uint32_t op;           /* fimOp*; 3 by default */
    uint8_t lastPositioning;
} fimKeyField;

struct fimIShape {
    fsmFileDesc *fileDesc;
    uint16_t database; /* of the trees' container */
    uint16_t container;
    int16_t unique;
    uint32_t classType; /* indexed class */
    uint32_t shapeType; /* the index object's type; 4099 identifier trees and catalogs */
    uint16_t leafLen;
    uint16_t interiorLen;
    uint32_t root;
    uint32_t oidRoot;
    fimKeyField *fields; /* owned */
    uint8_t nFields;     /* key fields + 2 (user index); 2 (identifier tree, catalogs) */
    uint8_t *convBuf;    /* owned; max(leafLen, interiorLen) */
    uint8_t oidTree;
    uint8_t scope; /* 2 federation, 3 database, 5 container */
};

/* Control-block flags. */
enum {
    fimIcbDeleted = 0x01,
    fimIcbCreated = 0x02, /* trees created in this transaction */
    fimIcbKeep = 0x04,    /* survives fimCloseIndexes(0) */
    fimIcbNoPopulate = 0x08,
    fimIcbCatalog = 0x10,   /* split at count - 3; no identifier or class fields */
    fimIcbBlockHead = 0x20, /* first record of an allocated block of ten */
    fimIcbOidTree = 0x40
};

/* Open modes. */
enum {
    fimModeRead = 1,
    fimModeUpdate = 2,
    fimModeCreate = 3,
    fimModePredicate = 4,
    fimModeMaintain = 5
};

enum { fimShapeTypeSystem = 4099 };

struct fimICB {
    fimIShape *shape;        /* owned */
    fimIndexDesc *firstDesc; /* open descriptors */
    struct fimICB *next;
    struct fimICB *prev;
    fsmOID indexId; /* zeroed when the index is deleted */
    int16_t openCount;
    uint8_t flags;
    uint8_t openMode;
};

typedef struct fimPathLevel {
    uint32_t page;
    uint32_t position; /* leaf: entry index; interior: child position */
    uint32_t updCount;
    uint32_t reserved;
} fimPathLevel;

typedef struct fimSearchKey {
    fimKeyField *fields; /* owned copies of the shape's */
    uint8_t nFields;
    uint8_t inUse;       /* leading fields written into an entry */
    uint8_t positioning; /* leading fields of the positioning compare */
    uint32_t classType;
    uint8_t *convBuf; /* owned; the key in the current page's machine type */
    size_t convLen;
} fimSearchKey;

struct fimIndexDesc {
    /* Leads the record: the storage manager's index scan marks the end of
     * the scan here (fimICBAtEnd, index/fim.h). */
    uint32_t scanFlags;
    fimICB *icb;
    xfsmOc *pOc;        /* the trees' open container, or null */
    uint8_t *curEntry;  /* into curPage */
    fsmBC *curPage;     /* pinned */
    fimIndexDesc *next; /* of the same control block */
    fimIndexDesc *prev;
    fimIndexDesc *oidDesc; /* identifier tree of a user index */
    fimIndexDesc **scan;   /* where the object manager's scan record keeps
                                this descriptor (fimAttachScan), or null */
    fomHandle handle;
    fimSearchKey key;
    /* A scan's predicate fields that its entries cannot decide (a member
     * the index does not hold, a string of which the index keeps only a
     * prefix): each delivered object is checked against them. Owned; no
     * field in use (inUse 0) when every field is the index's. */
    fimSearchKey residual;
    /* The answer of a scan of a global index by a reader of multiple
     * readers and one writer (fim_scan.h), or null: the objects of the
     * scope that satisfy the predicate in the state the reader reads, in
     * key order, delivered in place of the tree's entries. Owned. */
    void *snapshot;
    uint8_t scanActive;
    fimPathLevel path[fimMaxLevels];
    /* Beside the path: the pinned parent of the current leaf after a
     * descent, and the current entry converted to local format (valid
     * while entryValid), readable after the pages are unpinned. */
    fsmBC *parentPage;
    uint8_t *entry; /* owned; max entry length */
    uint8_t entryValid;
    /* 1 while a micro transaction this descriptor began holds the trees'
     * container of a global index (fim_open.h). */
    uint8_t microTxn;
};

#ifdef __cplusplus
}
#endif

#endif
