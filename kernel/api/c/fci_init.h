/*
 * fci_init: the C interface's process start and its per-session block
 * (session component 12).
 *
 * The block holds the storage-manager-initialised flag, which the opening
 * or creation of a federation through the interfaces sets and which stays
 * set for the rest of the session; the C++ interface's persistence test
 * answers "transient" while it is clear. It also holds the ring of name
 * buffers into which the interfaces return names. The block belongs to the thread
 * in which its session is current; nothing is locked.
 */
#ifndef FV_API_C_FCI_INIT_H
#define FV_API_C_FCI_INIT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    fciKeyBufferSize = 1024,
    fciNameBufferCount = 12,
    fciNameBufferSize = 256,
    fciHostArgSize = 257,
    fciPathArgSize = 1025,
    fciPathResultSize = 1024,
    fciHostResultSize = 256,
    fciPartitionNameSize = 258
};

/* The interface's block of a session, in its order. */
typedef struct fciSessionData {
    char keyBuffer[fciKeyBufferSize];
    uint8_t smInitialised;
    int32_t nextNameBuffer;
    char nameBuffers[fciNameBufferCount][fciNameBufferSize];
    char journalHostArg[fciHostArgSize];
    char journalPathArg[fciPathArgSize];
    char bootHostArg[fciHostArgSize];
    char bootPathArg[fciPathArgSize];
    char sysDBHostArg[fciHostArgSize];
    char sysDBPathArg[fciPathArgSize];
    char journalPathResult[fciPathResultSize];
    char journalHostResult[fciHostResultSize];
    char bootPathResult[fciPathResultSize];
    char bootHostResult[fciHostResultSize];
    char sysDBPathResult[fciPathResultSize];
    char sysDBHostResult[fciHostResultSize];
    char lockHostResult[fciHostResultSize];
    char partitionNameResult[fciPartitionNameSize];
} fciSessionData;

/* Once per process: registers component 12 (no process-term function). */
void fciProcessInit(void);
/* The session start of component 12: flag and ring index 0, name buffers
 * cleared. */
void fciSessionInit(void);
/* The current session's flag (0 without a block). */
int fciGetIsSMInit(void);
/* Sets the flag to the low 8 bits of value (nothing without a block). */
void fciSetIsSMInit(int value);
/* The next of the session's 12 name buffers (fciNameBufferSize bytes),
 * advancing the ring: every name the interfaces hand out lives in one,
 * valid until twelve further names have been handed out in the session.
 * Null without a block. */
char *fciGetAvailNameString(void);

#ifdef __cplusplus
}
#endif

#endif
