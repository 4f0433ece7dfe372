/*
 * fsm_catalog: the per-file container catalog.
 *
 * Every database file keeps, for each physical container number, the
 * physical page of that container's root page. The catalog is a B-tree of
 * the index manager (index/fim.h) kept in the file's catalog container
 * (number 0x7FFF, created with the file); the file record names the
 * catalog container's root page (catOcRoot) and the index root
 * (catIndexRoot). An entry is {u16 physical container number, u32 root
 * page}, unique by number; root page 0 marks a container that was moved to
 * another file.
 *
 * Each change and each lookup works in one bracket: the file is checked
 * for the mode (read or update), the session's catalog index descriptor
 * is bound to the file's catalog, the work is done and the bracket is
 * closed. The file lock protects the catalog; the
 * catalog container takes no container locks. The catalog is changed only
 * inside a transaction (the journal restores it on abort).
 *
 * Functions that take `filePage` take the pinned buffer of the file's page
 * 0 (fsmGetFilePg). Boolean operations answer 1 or 0; the others 4000, or
 * 0 after a signalled failure.
 */
#ifndef FV_STORAGE_FSM_CATALOG_H
#define FV_STORAGE_FSM_CATALOG_H

#include <stdint.h>
#include <stdio.h>

#include "storage/base/fsm_err.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsmBC fsmBC;
typedef struct fsmFileDesc fsmFileDesc;
typedef struct ocDisk ocDisk;

/* Catalog container defaults. */
enum {
    fsmCatInitialPages = 4,
    fsmCatIncr = 20,
    fsmCatHashPages = 2,
    fsmCatHashDivisor = 1,
    fsmCatSchemaVersion = 2,
    fsmCatKeyMode = 3 /* key mode of both catalog key fields */
};

/* The catalog iterator: the file, the current physical number, the last
 * result and the two roots from the file record. */
typedef struct fsmCatItr {
    fsmFileDesc *fileDesc;
    uint16_t current;
    int lastResult;
    uint32_t catOcRoot;
    uint32_t catIndexRoot;
} fsmCatItr;

/* Allocates the session's catalog index descriptor when it has none. */
fsmResult fsmInitCacheIndex(void);

/* The bracket of a catalog operation (mode 1 read, 2 update): the file
 * must be usable in the mode (a file not open for update is reopened for
 * update once; else last-status 4020) and its record must name a catalog
 * (4707). The catalog container is not entered in the session's table.
 * 4000 or 0. */
fsmResult fsmOpenCatalog(fsmBC *filePage, int mode);
fsmResult fsmCloseCatalog(fsmBC *filePage);

/* Adds {physical, rootPage}: 4000, or 0 (after 4712 when an entry exists,
 * left as it was). The NoSync form works on the bound index without
 * opening or closing the catalog container. */
fsmResult fsmCreateCatEntry(fsmBC *filePage, uint32_t physical, uint32_t rootPage);
fsmResult fsmCreateCatEntryNoSync(fsmBC *filePage, uint32_t physical, uint32_t rootPage);

/* 4000 with *rootPage when an entry exists (Any: also a root page of 0);
 * 0, silently, when there is none. */
fsmResult fsmLookupCatEntryAny(fsmBC *filePage, uint32_t physical, uint32_t *rootPage);
fsmResult fsmLookupCatEntry(fsmBC *filePage, uint32_t physical, uint32_t *rootPage);

/* Removes the entry: 4000 or 0. */
fsmResult fsmDeleteCatEntry(fsmBC *filePage, uint32_t physical);

/* Replaces the root page of the entry: 4000, or 0 after 4710 (no entry) or
 * 4711 (it holds another root page than oldRoot), the entry left as it was. */
fsmResult fsmChangeCatEntry(fsmBC *filePage, uint32_t physical, uint32_t oldRoot, uint32_t newRoot);

/* Creates the catalog container and index of a new file and records their
 * roots in the file record (written). 4000 or 0 (4707). */
fsmResult fsmCreateCatIndex(fsmFileDesc *fileDesc);

/* The first entry: 4000, 4024 when the catalog is empty, 0 on failure.
 * *iterator receives a new iterator (on 4000 and 4024) that the caller
 * frees with fsmEndCatItr. */
fsmResult fsmItrCat(fsmBC *filePage, fsmCatItr **iterator, uint32_t *physicalOc,
                    uint32_t *rootPage);
/* The entry after the iterator's current one: 4000, 4024 at the end, 0. */
fsmResult fsmNextCat(fsmCatItr **iterator, uint32_t *physicalOc, uint32_t *rootPage);
void fsmEndCatItr(fsmCatItr *iterator);

/* Prints the catalog of an open file to standard error ("\tno file
 * page\n", "\tno catalog entries\n" or one line per entry). */
void fsmDumpSMCat(uint32_t database);

/* What an attach changed in place, as it was before: page 0 in its
 * stored form (null when none was kept) and root records (local form),
 * matched to their pages by rootPage. */
typedef struct fsmAttachImages {
    const void *filePage;
    const ocDisk *roots;
    uint32_t rootCount;
} fsmAttachImages;

/* Gives the file and every container of it (the catalog container
 * included) the database number newDb: the file record, then each root
 * record. These are written in place, so with journal set each is
 * journalled before it changes: page 0 whole (an FPMAP record, when the
 * page is in this machine's form; it changes again as the transaction
 * grows the file) and each root record (an UPDATE record). The records
 * follow the attach's own record directly and are undone with it. With
 * before (the undo of an attach), a root record among its roots is put
 * back as it was instead of renumbered, and page 0 is written back whole
 * and synced last, so the file is as it was byte for byte. 4000 or 0. */
fsmResult fsmAttachRootPages(fsmFileDesc *fileDesc, uint32_t newDb, int journal,
                             const fsmAttachImages *before);
/* Renumbers the root record of every container listed in the catalog,
 * journalled or put back as fsmAttachRootPages says; 4000 or 0. */
fsmResult fsmAttachOcRootPg(fsmFileDesc *fileDesc, uint32_t newDb, int journal,
                            const fsmAttachImages *before);

/* ---- Stand-ins for tests -------------------------------------------------- */
/* Catalog creation that only marks the file record. While a record is
 * installed, each call it names with a non-null member goes to that member
 * instead (the database-file tests make files without catalogs).
 * Process-wide: installed before the sessions that use it start, and read
 * only afterwards. A null record puts the real calls back;
 * fsmGetCatalogStandIns gives the installed record (every member null when
 * none), for a guard to put it back. */
typedef struct fsmCatalogStandIns {
    fsmResult (*createCatIndex)(fsmFileDesc *fileDesc);
} fsmCatalogStandIns;
void fsmSetCatalogStandIns(const fsmCatalogStandIns *standIns);
const fsmCatalogStandIns *fsmGetCatalogStandIns(void);

#ifdef __cplusplus
}
#endif

#endif
