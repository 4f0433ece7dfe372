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
 * attached, else lfdId; the same dbId occurs at most once in the file
 * table; host names are shorter than 64 characters and paths shorter than
 * 255.
 */
#ifndef FV_STORAGE_FSM_FILEDESC_H
#define FV_STORAGE_FSM_FILEDESC_H

#include <stdint.h>

#include "storage/fvp_viewid.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsmControlDesc fsmControlDesc;

enum {
    fsmHostNameMax = 64,  /* host names must be shorter */
    fsmPathNameMax = 255  /* paths must be shorter */
};

typedef struct fsmFileReplDesc {
    int nmFd;                    /* file-access descriptor; -1 when closed */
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

#ifdef __cplusplus
}
#endif

#endif
