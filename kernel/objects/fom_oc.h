/*
 * fom_oc: containers in the object manager. Numbering and creating
 * containers (singly, in batches, a database's catalog container), their
 * catalog entries (fomOC2, fom_catcls.h) and names, the default container
 * object, opening containers wherever they live, closing them, and
 * deleting them with the links that leave them.
 *
 * Container ids are given out per database from the database root's
 * highest-container-id counter, up to 32766 (32767 is the storage
 * manager's per-file catalog container). Container 1 is the catalog
 * container and has no entry of its own; container 2 is the default
 * container; in database 1, container 3 holds the schema. An entry is
 * keyed (db << 16) | container in its database's catalog, named in the
 * scope {db, 1, 0, 0}, and stays after a deletion with the deleting
 * transaction filled in: it is no longer found, its name is taken over
 * by the next container that wants it (the stale entry is then removed),
 * and an open that finds the container gone removes it too.
 *
 * Invariants:
 *   - the counter only grows, and never past 32766: a creation that would
 *     pass it fails with 2142 and changes nothing;
 *   - a failed creation leaves no entry, no name, no location record and
 *     no storage container behind; when an undo step itself fails the
 *     transaction is aborted (2589);
 *   - every successful fomOpenOC is matched by one close; the catalog
 *     container is closed by force (fsmCloseOcForce) so that it never
 *     stays pinned to the end of the transaction by a forgotten level.
 *
 * Results: 2000, 2001 (not found, nothing to do), 0 failure signalled;
 * the creators return the new container id or 0.
 */
#ifndef FV_OBJECTS_FOM_OC_H
#define FV_OBJECTS_FOM_OC_H

#include <stdint.h>

#include "objects/fom.h"
#include "objects/fom_err.h"
#include "objects/fom_session.h"
#include "storage/base/fsm_err.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    fomMaxContainerId = 32766,
    fomMinPagesHashed = 4,
    fomMinPagesUnhashed = 2,
    fomCatalogPages = 50, /* the catalog container: hashed, 50 pages, 50 % */
    fomCatalogGrowth = 50,
    fomOcFlagKind = 0x80,   /* storage flags of a container of nonzero kind */
    fomOcFlagMoved = 0x800, /* ... of database 1 placed in the boot partition */
    fomOcDeleteFlagGlobal = 4,
    fomMoveRounds = 20,
    fomOcKindCatalog = 1,
    fomOcKindHidden = 2 /* skipped by the public container iterations */
};

/* The storage manager's sizes of a container request. */
typedef struct fomOcSizes {
    uint32_t initialPages;
    uint32_t hashPages;
    uint32_t growthPercent;
} fomOcSizes;

fomOcSizes compute_sizes(uint32_t initialPages, uint32_t growthPercent, int hashed);

/* ---- Creation -------------------------------------------------------------------- */

int fomNewOC2(uint16_t fileDb, uint16_t db, uint8_t kind, uint32_t initialPages,
              uint32_t growthPercent, const char *name, int hashed);
/* fomNewOC (fom.h): fomNewOC2 with the file of db (database 1: the boot
 * partition's system database). */
fomResult fomCreateCatOC(uint16_t fileDb, uint16_t db);
int fomNewBOC(uint32_t type, uint16_t db, uint32_t initialPages, uint32_t growthPercent, int hashed,
              uint32_t count);
fomResult fomOIDofOC(uint16_t db, uint16_t container, fsmOID *oid);
fomResult fomHanFillOid(const fomHandle *handle, fsmOID *oid);
/* The container's name (nameSize bytes of room). */
fomResult fomGetCName(const fomHandle *container, char *name, int nameSize, uint16_t *length);
fomResult fomGetOCObjName(const fomHandle *entry, char *name, int nameSize, uint16_t *length);
fomResult fomLocalGetCName(const fsmOID *oid, char *name, int nameSize, uint16_t *length);
fomResult fomLocalOCLookup(uint16_t *container, uint32_t *physical, uint16_t db, const char *name);
/* The container of that name in db (its live entry): 2000 with the id;
 * else 2126 (when the signal switch is on) and 0. */
fomResult fomOCLookupByName(uint16_t db, const char *name, uint16_t *container);
fomResult fomOcDeletedInThisTrans(const fomHandle *entry);
fomResult fomDeleteOldCObj(fomHandle *entry, uint16_t db, uint16_t container);
fomResult fomSysOC(int kind, uint16_t db, uint16_t *id);

/* ---- Opening and closing ------------------------------------------------------------ */

/* fomOpenOC and fomCloseCatOC: fom.h. */
fomResult fomOpenCatOC(uint16_t db, uint8_t mode);
fomResult fomCloseOC(uint16_t db, uint16_t container, int closeMode, fcmSession *session);
fomResult fomCloseOCH(uint32_t word1, uint32_t word2);
fomResult fomAbsolutelyCloseCatOC(uint16_t db, uint8_t mode);
fomResult fomOpenOCObj(uint16_t db, uint16_t container, fomHandle *out, uint8_t mode);
/* fomOpenContObj: fom.h. */
/* Opens the container of that name in db and its container object into
 * out (mode 0 reads); 2000, or 0 after 2126 (no such name, when the signal
 * switch is on) or the open's failure (2173 for a container gone). */
fomResult fomOpenCObj(fomHandle *out, uint16_t db, int mode, const char *name);
fomResult fomLocalCObjOpen(fomHandle *out, uint16_t db, uint16_t container, uint32_t physical,
                           uint8_t mode);
fomResult fomOCLocation(uint16_t db, uint16_t container, uint16_t *partition);
fomResult fomOCFullLocation(uint16_t db, uint16_t container, uint16_t *partition,
                            uint32_t *physical);
/* After a storage call on the container dbOc (DB id low, container id
 * high) failed: when it failed only because the container is not open in
 * the transaction (the storage manager's last status 4020), opens the
 * container in mode (1 read, 2 update). 2000: it is open, make the call
 * once more; 2001: the failure was another, the call's answer stands;
 * 0: the open failed (signalled). */
fomResult fomOpenOCForRetry(uint32_t dbOc, uint8_t mode);

/* ---- Deleting and locks --------------------------------------------------------------- */

fomResult fomDeleteOC(uint16_t db, uint16_t container);
fomResult fomXLockOC(uint16_t db, uint16_t container);
fomResult fomLockOC(uint16_t db, uint16_t container);
fomResult fomUnlockOC(uint16_t db, uint16_t container);

#ifdef __cplusplus
}

/* Makes the storage call on the container dbOc, and makes it once more
 * after opening the container in mode when it failed only because the
 * container was not open (fomOpenOCForRetry). The call's last answer, or
 * 0 when the open failed, with *openFailed then set when given. */
template <class Call>
fsmResult fomRetryWithOCOpen(uint32_t dbOc, uint8_t mode, Call call, bool *openFailed = nullptr) {
    const fsmResult r = call();
    if (r != fsmFailure) return r;
    switch (fomOpenOCForRetry(dbOc, mode)) {
    case fomSuccess: return call();
    case fomFailure:
        if (openFailed != nullptr) *openFailed = true;
        return fsmFailure;
    default: return r;
    }
}
#endif

#endif
