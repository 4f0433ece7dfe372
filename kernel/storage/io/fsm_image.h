/*
 * fsm_image: the file and image descriptor records, and image descriptors.
 *
 * A file descriptor (fsmFileDesc) names one database file of the session
 * and lists its images (fsmFileReplDesc, one per image, each in one
 * partition); a replicated database may have a tie-breaker partition (an
 * image descriptor without a file). Page I/O and the controllers work on
 * these records; the file table and opening and closing files are
 * fsm_filedesc.h's.
 *
 * Invariants: an image's partition is its controller's when one is
 * attached, else lfdId; an image's nmFd is >= 0 exactly when `open` is
 * set; host names are shorter than 64 characters and paths shorter than
 * 255. Descriptors belong to one session; nothing is locked.
 */
#ifndef FV_STORAGE_FSM_IMAGE_H
#define FV_STORAGE_FSM_IMAGE_H

#include <stdint.h>

#include "fileaccess/fnm_file.h"
#include "storage/format/fvp_viewid.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsmControlDesc fsmControlDesc;

enum {
    fsmHostNameMax = 64, /* host names must be shorter */
    fsmPathNameMax = 255 /* paths must be shorter */
};

/* `flags` bit of an image: the last write reached it only in part. */
enum { fsmReplPartialWrite = 0x01 };

/* Open modes of a file (the file-access open flags): read, update. */
enum { fsmOpenRead = 0, fsmOpenUpdate = 2 };

typedef struct fsmFileReplDesc {
    int nmFd;           /* file-access descriptor; -1 when closed */
    fnmError lastError; /* last file-access error of this image */
    char sysName[fsmHostNameMax];
    char fName[fsmPathNameMax];
    fsmControlDesc *controller; /* null while known only by partition */
    int32_t weight;             /* quorum weight, > 0 */
    uint8_t available;
    uint8_t open;
    uint8_t msgSent;
    uint8_t newlyAvailable;
    uint8_t flags; /* bit 0: the last write reached it in part */
    uint32_t vpStatus;
    uint32_t lfdId; /* partition while controller is null */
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
    uint8_t readOnly; /* a read-only database: locked through one
                                    federation-wide object, never updated */
    fvpViewArg view;
    fsmFileReplDesc *tieBreaker;
    uint32_t timestamp; /* 0xFFFFFFFF when none */
    uint32_t tsLfdId;
    fsmFileReplDesc *closest;
    fsmFileReplDesc *replicas;
    uint32_t nonQuorumRead;
} fsmFileDesc;

/* A new image descriptor (closed, available) of host sysName and path
 * fName; null after 4364 (signalled at location), 4365 (location + 1) or
 * 4509 (location + 2). */
fsmFileReplDesc *fsmNewImageDesc(const char *sysName, const char *fName, int location);
/* Frees an image descriptor with its view id; null is ignored. */
void fsmFreeImageDesc(fsmFileReplDesc *image);

/* Tie-breaker descriptors: no file, weight 1, in the controller's
 * partition or in partition lfdId. */
fsmFileReplDesc *fsmInitTieBreaker(fsmControlDesc *controller);
fsmFileReplDesc *fsmInitTieBreakerWithLFD(uint32_t lfdId);

/* The partition of an image: its controller's when one is attached, else
 * lfdId. Every lookup by partition uses this rule. */
uint32_t fsmImageLfdId(const fsmFileReplDesc *image);
/* The partition of a controller (0 for none). */
uint32_t fsmControllerLfdId(const fsmControlDesc *controller);
/* 1 when the database is replicated (more than one image, or a
 * tie-breaker): its images vote and its changes are negotiated. */
int fsmFileIsReplicated(const fsmFileDesc *fileDesc);

#ifdef __cplusplus
}
#endif

#endif
