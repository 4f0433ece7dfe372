/*
 * fom_boot: booting a session into its federated database (FD) and opening
 * the FD's partitions inside a transaction.
 *
 * Booting reads the boot file once per session (fomBootFD): FD number,
 * page size, boot partition, lock-server host, the system database's file
 * and the journal location; the values stay for the session's later
 * transactions until fomResetBoot. Opening (fomGetFDID, fomOpenFD) starts
 * the lazily begun transaction, locks and opens the boot partition's
 * system database and catalog (fomOpenFDFile), compares the catalog with
 * the boot file once per session and loads the stored schema.
 *
 * The FD table lists the partitions the current transaction opened,
 * newest first; it is emptied at every transaction end, so a partition's
 * entry never outlives the locks its open took.
 *
 * The system database of a partition is the database whose id is the
 * partition id; an FD whose boot file names no partition (boot partition
 * 0xFFFF) keeps its catalog in database 1 itself (fomSystemDBOf).
 *
 * Status words as everywhere in the object manager: 2000, 2001, 2002 as
 * each call says, 0 after a signalled failure.
 */
#ifndef FV_OBJECTS_FOM_BOOT_H
#define FV_OBJECTS_FOM_BOOT_H

#include <stdint.h>

#include "objects/fom.h"
#include "objects/fom_catcls.h"
#include "objects/fom_err.h"
#include "objects/fom_session.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsmControlDesc fsmControlDesc;

enum {
    fomMaxFDNumber = 32765,
    fomMinPageSize = 512,
    fomMaxPageSize = 65528,
    fomFDTabPathSize = 1025,
    fomFDTabJournalPathSize = 1024
};

/* One partition opened by the current transaction. */
struct fomFDTab {
    uint16_t partition; /* never 0 */
    uint8_t mode;       /* 1 read, 2 update */
    char lockHost[fomHostSize];
    char sysHost[fomHostSize];
    char sysPath[fomFDTabPathSize];
    char journalHost[fomHostSize];
    char journalPath[fomFDTabJournalPathSize];
    fsmControlDesc *controller;
    struct fomFDTab *next;
};

/* The database that holds a partition's catalog: the partition id, or 1
 * for the boot partition 0xFFFF of an FD without partitions. It is also
 * the id the storage manager knows the partition by: its controller, the
 * images of database files in it and the journal's file records. */
uint16_t fomSystemDBOf(uint16_t partition);
/* The partition of a storage-manager controller id (the inverse of
 * fomSystemDBOf): 0xFFFF for 1, else the id itself. */
uint16_t fomPartitionOfController(uint32_t controllerId);

/* ---- Booting ------------------------------------------------------------------------- */

/* Reads the boot file (host may be null: a "host::path" boot path gives
 * it) into the session; lockHostOut gets the lock-server host (257
 * characters), fdFileOut the resolved system-database file. 2000 or 0;
 * bad values (2115, 2116, 2133) leave the session unbooted. */
fomResult fomBootFD(const char *host, const char *bootPath, char *lockHostOut,
                    fomFileId *fdFileOut);
/* Boots when needed, starts the lazily begun transaction and opens the FD
 * in mode (1 read, 2 update); *fdNumber gets the FD number (0 on
 * failure). 2000; 2002 when the system-database file cannot be reached
 * now (nothing signalled); 0. A failure aborts the transaction only when
 * this call started it. */
fomResult fomGetFDID(const char *host, const char *bootPath, uint32_t *fdNumber, uint8_t mode,
                     fcmSession *session);
fomResult fomGetFDIDAnother(const char *host, const char *bootPath, uint32_t *fdNumber,
                            uint8_t mode);
/* Opens the boot partition (upgrading it when asked) and loads the
 * schema; 2002 as fomOpenFDFile. */
fomResult fomOpenFD(uint32_t fdNumber, uint8_t mode);
/* Locks and opens one partition's system database and catalog and adds
 * its FD table entry: 2000; 2002 when the file cannot be reached now
 * (nothing signalled); 0. */
fomResult fomOpenFDFile(uint16_t partition, fsmControlDesc *controller,
                        const fomFileId *systemDBFile, const fomFileId *journalFile,
                        const char *lockHost, uint8_t mode, fomFDTab **entry);
/* The once-per-session comparison of the FD root with the boot values:
 * every mismatch is signalled (2130, 2177, 2175, 2176); 2000 or 0. */
fomResult fomCheckFDInfo(const fomHandle *root, const char *lockHost, const fomFileId *journalFile,
                         uint16_t partition);
/* Copies the FD information's parts that are asked for (null: not
 * wanted); 2000 or 0. */
fomResult fomGetFdConnectInfo(fomFDInfo *info, fomFileId *systemDBFile, fomFileId *journalDir,
                              char *lockHost);
/* Finds the partition's FD root, checks its stored type (2609, 2610) and,
 * with mode not 0, opens it. The catalog container must be open. */
fomResult fomCheckAndOpenFDRoot(uint16_t partition, fomHandle *root, uint8_t mode);
/* Loads the stored schema of database 1's schema container; 2000 or 0. */
fomResult fomLoadSchema(void);

/* ---- The FD table ---------------------------------------------------------------------- */

fomResult fomAddFD(uint16_t partition, fomFDTab **out);
/* 2000 with the entry (out may be null), else 0 with null. */
fomResult fomIsFDOpen(uint16_t partition, fomFDTab **out);
fsmControlDesc *fomGetLFDController(uint16_t partition);
/* The controller and system-database file of a partition open in the
 * session; 2000 or 0. */
fomResult fomLFDSystemDB(uint16_t partition, fsmControlDesc **controller, fomFileId *file);
void fomFreeFDTab(fomFDTab *entry);
fomResult fomCloseLFD(uint16_t partition, uint8_t unused);
fomResult fomCloseAllFD(uint8_t unused);
fomResult fomCloseFD(uint32_t fdNumber);
fomResult fomQueryFDStats(uint32_t fdNumber, uint8_t *mode);
fomResult fomQueryLFDStats(uint16_t partition, uint8_t *mode);

/* ---- FD and partition locks (2000 at once with locking off) ------------------------------- */

fomResult fomLockFDDirect(int lockMode, fsmControlDesc *controller);
fomResult fomLockFD(int lockMode);
fomResult fomLockLFDDirect(uint16_t partition, int lockMode, fsmControlDesc *controller);
fomResult fomLockLFD(uint16_t partition, int lockMode);
fomResult fomUnlockLFDDirect(uint16_t partition, fsmControlDesc *controller);
fomResult fomUnlockLFD(uint16_t partition);
fomResult fomUnlockFD(void);

/* ---- Re-booting, opening by file, reset ------------------------------------------------------- */

/* Ends the transaction and boots the session into another partition of
 * the same FD; 2000 when the partition is then open. */
fomResult fomRebootPartition(uint16_t partition, uint8_t mode);
/* Opens the FD of a system-database file without a boot file: the session
 * holds placeholders (which name no directory on disk) until the root is
 * read, then re-boots into the partition. */
fomResult fomGetFDIDByFile(const char *host, const char *path, uint16_t pageSize,
                           uint16_t partition, uint8_t mode, uint32_t *fdNumber);
/* 1 while the session holds the placeholders of fomGetFDIDByFile. */
int fomIsPlaceholderBoot(void);
fomResult fomResetBoot(void);
/* The session's next FD open does not compare the catalog with the boot
 * file: for the administration that rewrites the two after the files were
 * copied or moved, when they differ until it is done. 2000, or 0 without a
 * session block. */
fomResult fomSkipFDInfoCheck(void);
fomResult fomResetMultiFDs(void);
fomResult fomClearCache(void);
void fomSetFDBooted(void);
int is_fd_booted(void);

/* ---- Names -------------------------------------------------------------------------------- */

fomResult fomGetFDName(uint32_t fdNumber, char *out);
fomResult fomGetFullFDName(uint32_t fdNumber, char *out);
fomResult fomGetFDPath(uint32_t fdNumber, char *out);
int fomCmpFDName(const char *a, const char *b);
uint16_t fomGetBootLFDID(void);
uint16_t fomGetGlobalLFDID(void);
fomResult fomFDExist(const char *bootPath);

#ifdef __cplusplus
}
#endif

#endif
