/*
 * fsm_filedesc: file and image descriptors, and their making and freeing.
 *
 * A session knows every database file it has touched through a file
 * descriptor kept in the session's file table under the database number;
 * each descriptor lists the images of the database (one image descriptor
 * per image, each in one partition), and a replicated database may have a
 * tie-breaker partition (an image descriptor without a file).
 *
 * Invariants: an image's partition is its controller's when one is
 * attached, else lfdId; an image's nmFd is >= 0 exactly when `open` is
 * set; a descriptor with isOpen set has at least one image; the same dbId
 * occurs at most once in the file table; host names are shorter than 64
 * characters and paths shorter than 255.
 *
 * Descriptors stay cached across transactions, detached from their
 * controllers and unverified between them; within a transaction a cached
 * descriptor is verified once against the database timestamp held by the
 * lock server, and invalidated (its images closed, its data read again)
 * when the two differ. Every operation asserts its pointer arguments
 * (4875). Descriptors belong to one session.
 */
#ifndef FV_STORAGE_FSM_FILEDESC_H
#define FV_STORAGE_FSM_FILEDESC_H

#include <stdint.h>

#include "fileaccess/fnm_file.h"
#include "storage/fsm_err.h"
#include "storage/fvp_viewid.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsmBC fsmBC;
typedef struct fsmControlDesc fsmControlDesc;

enum {
    fsmHostNameMax = 64,  /* host names must be shorter */
    fsmPathNameMax = 255  /* paths must be shorter */
};

/* `flags` bit of an image: the last write reached it only in part. */
enum { fsmReplPartialWrite = 0x01 };

/* Open modes of a file (the file-access open flags): read, update. */
enum { fsmOpenRead = 0, fsmOpenUpdate = 2 };

typedef struct fsmFileReplDesc {
    int nmFd;                    /* file-access descriptor; -1 when closed */
    fnmError lastError;          /* last file-access error of this image */
    char sysName[fsmHostNameMax];
    char fName[fsmPathNameMax];
    fsmControlDesc *controller;  /* null while known only by partition */
    int32_t weight;              /* quorum weight, > 0 */
    uint8_t available;
    uint8_t open;
    uint8_t msgSent;
    uint8_t newlyAvailable;
    uint8_t flags;               /* bit 0: the last write reached it in part */
    uint32_t vpStatus;
    uint32_t lfdId;              /* partition while controller is null */
    fvpViewId viewId;
    struct fsmFileReplDesc *next;
} fsmFileReplDesc;

typedef struct fsmFileDesc {
    uint16_t dbId;
    int32_t numPages;
    int32_t openMode;
    int32_t accessMode;
    int32_t numReplicas;
    uint8_t updateTSPending;
    uint8_t needsSync;
    uint8_t verified;
    uint8_t isOpen;
    uint8_t fresh;
    uint8_t viewInitialized;
    uint8_t available;
    uint8_t fromLog;
    fvpViewArg view;
    fsmFileReplDesc *tieBreaker;
    uint32_t timestamp;          /* 0xFFFFFFFF when none */
    uint32_t tsLfdId;
    fsmFileReplDesc *closest;
    fsmFileReplDesc *replicas;
    uint32_t nonQuorumRead;
} fsmFileDesc;

/* A new descriptor (fresh, available, no images) with its view set to the
 * session's FD id and dbId; null after 4509. */
fsmFileDesc *fsmAllocFileDesc(uint32_t dbId);
/* The same, entered in the file table. */
fsmFileDesc *fsmAddFileDesc(uint32_t dbId);
/* Adds an image at the head of the file's list; null after the failed
 * assertion (and 4364, 4365 or 4509 when that was the cause). */
fsmFileReplDesc *fsmAddFileReplDesc(fsmFileDesc *fileDesc, const char *sysName,
                                    const char *fName, fsmControlDesc *controller,
                                    int weight);
fsmFileReplDesc *fsmAddFileReplDescWithLFD(fsmFileDesc *fileDesc, const char *sysName,
                                           const char *fName, uint32_t lfdId, int weight);
/* Unlinks and frees the image; 4000, or 0 after 4880. */
int fsmRemoveFileReplDesc(fsmFileDesc *fileDesc, fsmFileReplDesc *imageDesc);
fsmFileReplDesc *fsmInitTieBreaker(fsmControlDesc *controller);
fsmFileReplDesc *fsmInitTieBreakerWithLFD(uint32_t lfdId);
/* Frees the descriptor with its images, tie-breaker and view; the first
 * also removes it from the file table. */
void fsmFreeFileDesc(fsmFileDesc *fileDesc);
void fsmFreeFileDesc2(fsmFileDesc *fileDesc, int inTable);
void fsmFreeFileDescs(void);
/* The descriptor of dbId in the file table, or null. */
fsmFileDesc *fsmFindFileDesc(uint32_t dbId);

/* The partition of an image: its controller's when one is attached, else
 * lfdId. Every lookup by partition uses this rule. */
uint32_t fsmImageLfdId(const fsmFileReplDesc *image);
/* The partition of a controller (0 for none). */
uint32_t fsmControllerLfdId(const fsmControlDesc *controller);

/* ---- File table ------------------------------------------------------------------ */

/* Makes the session's file table (number-keyed by dbId); 4000 or 0. */
fsmResult fsmInitFileTbl(void);
/* Iteration in the table's order; the generator is freed at the end, and
 * callers that stop early free it with fsmEndFileDescItr. */
typedef struct fsmFileDescItr fsmFileDescItr;
fsmResult fsmInitFileDescItr(fsmFileDescItr **generator);
fsmFileDesc *fsmNextFileDesc(fsmFileDescItr **generator);
void fsmEndFileDescItr(fsmFileDescItr **generator);
fsmFileDesc *fsmGetFileDescByDB(uint32_t dbId);
/* The same, with 4516 when absent. */
fsmFileDesc *fsmGetFileDescByDBwithSignal(uint32_t dbId);
fsmFileDesc *fsmFindOrCreateFileDesc(uint32_t dbId);
/* The descriptor one of whose images has exactly this host and path. */
fsmFileDesc *fsmFileDescLookup(const char *sysName, const char *fName);
fsmFileReplDesc *fsmGetFileReplDesc(fsmFileDesc *fileDesc, const char *sysName,
                                    const char *fName);
fsmFileReplDesc *fsmGetFileReplDescByLFD(fsmFileDesc *fileDesc, uint32_t lfdId);

/* ---- Opening and access --------------------------------------------------------- */

/* Opens (or finds open) the file of dbId at host and path in mode 0 read
 * or 2 update, its closest image attached to controller; null after a
 * signalled failure, with 4020 in the session's last-status word. */
fsmFileDesc *fsmOpenFile(const char *sysName, const char *fName, int mode,
                         fsmControlDesc *controller, uint32_t dbId);
/* Opens a descriptor's images in mode (verifying a cached descriptor
 * first), reads page 0 and the database timestamp; 4000 or 0. */
fsmResult fsmOpenFileDesc(fsmFileDesc *fileDesc, int mode);
fsmResult fsmReopenFileDesc(fsmFileDesc *fileDesc);
fsmResult fsmUpgradeFileDesc(fsmFileDesc *fileDesc);
/* 1 when mode is not update or update is granted, else 0. */
int fsmVerifyFileMode(fsmFileDesc *fileDesc, int mode);
fsmResult fsmDowngradeFile(fsmFileDesc *fileDesc);
/* Forgets the timestamp and closes the images; 4000 or 0. */
fsmResult fsmInvalidateFileDesc(fsmFileDesc *fileDesc);
/* Asks the lock server for the database timestamp (up to 10 attempts). */
void fsmGetFileTimestamp(fsmFileDesc *fileDesc);
/* Opens the images in mode: the single image without view, else in up to
 * 10 passes (4592 after the tenth); 4000 or 0. */
fsmResult fsmOpenFileReplDescs(fsmFileDesc *fileDesc, int mode);

/* ---- Closing and cleaning ------------------------------------------------------- */

fsmResult fsmCloseFileDesc(fsmFileDesc *fileDesc);
/* Closes the images when open (-1 on failure) and frees the descriptor
 * without touching the file table; 0. */
int fsmClearFileDescEntry(fsmFileDesc *fileDesc);
/* Drops the file's pages from a buffer ring (the object manager told of
 * each); 4000 or 0. */
fsmResult fsmClearFileBuffers(fsmFileDesc *fileDesc, fsmBC *ring);
/* 4000 when every open container of the file counts as closed; 0 with
 * 4020 in the last-status word when one is open for update (or a close
 * answered 4020); 0 after a failed close. */
fsmResult fsmCloseOcsForFile(fsmFileDesc *fileDesc);
fsmResult fsmCleanFileDescs(int freeThem);
fsmResult fsmCleanFileDescsNoSignal(void);
void fsmUnVerifyFileDescs(void);
fsmResult fsmSyncFiles(int writeDirty);
fsmResult fsmClearCache(void);

#ifdef __cplusplus
}
#endif

#endif
