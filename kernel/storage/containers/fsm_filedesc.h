/*
 * fsm_filedesc: file descriptors: the session's file table, opening,
 * verifying, closing and syncing database files (the records and image
 * descriptors are fsm_image.h's).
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

#include "storage/io/fsm_ctrl.h"
#include "storage/base/fsm_err.h"
#include "storage/io/fsm_image.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsmBC fsmBC;
typedef struct fsmControlDesc fsmControlDesc;

/* A new descriptor (fresh, available, no images) with its view set to the
 * session's FD id and dbId; null after 4509. */
fsmFileDesc *fsmAllocFileDesc(uint32_t dbId);
/* The same, entered in the file table. */
fsmFileDesc *fsmAddFileDesc(uint32_t dbId);
/* Adds an image at the head of the file's list; null after the failed
 * assertion (and 4364, 4365 or 4509 when that was the cause). */
fsmFileReplDesc *fsmAddFileReplDesc(fsmFileDesc *fileDesc, const char *sysName, const char *fName,
                                    fsmControlDesc *controller, int weight);
fsmFileReplDesc *fsmAddFileReplDescWithLFD(fsmFileDesc *fileDesc, const char *sysName,
                                           const char *fName, uint32_t lfdId, int weight);
/* Unlinks and frees the image; 4000, or 0 after 4880. */
fsmResult fsmRemoveFileReplDesc(fsmFileDesc *fileDesc, fsmFileReplDesc *imageDesc);
/* Frees the descriptor with its images, tie-breaker and view; the first
 * also removes it from the file table. */
void fsmFreeFileDesc(fsmFileDesc *fileDesc);
void fsmFreeFileDesc2(fsmFileDesc *fileDesc, int inTable);
void fsmFreeFileDescs(void);
/* The descriptor of dbId in the file table, or null. */
fsmFileDesc *fsmFindFileDesc(uint32_t dbId);

/* ---- Reading without a quorum -------------------------------------------------- */

/* The session's databases read from the local image without a quorum. */
void fsmEnableNonQuorumRead(uint32_t dbId);
bool fsmIsNonQuorumReadEnabled(uint32_t dbId);
/* 4000, or 0 after 4390 when it was not enabled. */
fsmResult fsmDisableNonQuorumRead(uint32_t dbId);
void fsmClearNonQuorumTable(void);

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
fsmFileReplDesc *fsmGetFileReplDesc(fsmFileDesc *fileDesc, const char *sysName, const char *fName);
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
/* Makes the descriptor's images writable for the storage manager's own
 * page-0 writes (the federation MROW stamp) without granting the
 * transaction update access: images opened for read are closed and
 * reopened for update, the access mode stays as it was; 4000 or 0. */
fsmResult fsmOpenFileDescWritable(fsmFileDesc *fileDesc);
/* true when mode is not update or update is granted. */
bool fsmVerifyFileMode(fsmFileDesc *fileDesc, int mode);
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
/* Closes the images when open and frees the descriptor without touching
 * the file table: 4000, or 0 when the images could not be closed (the
 * descriptor is kept). */
fsmResult fsmClearFileDescEntry(fsmFileDesc *fileDesc);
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
/* The commit's sync of the files (rule T3 of the transactions README):
 * syncs every verified file written since its last sync, whatever the
 * access the transaction holds (a system database only read gets the
 * federation-MROW stamp), and no other: a transaction that wrote nothing
 * syncs nothing. 4000, or 0 after the sync's message. */
fsmResult fsmSyncWrittenFiles(void);
fsmResult fsmClearCache(void);

#ifdef __cplusplus
}
#endif

#endif
