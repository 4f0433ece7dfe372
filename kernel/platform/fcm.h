/*
 * fcm: the session and context manager.
 *
 * All per-thread state of the kernel lives in a session. Sixteen components
 * (one per kernel module with per-session data) register once per process
 * with the size of their per-session block and their start and end
 * functions; a session carries one data pointer per component. The manager
 * owns the ring of sessions, the thread's current session (the thread
 * variable keyed by fcmSessionCurrent), the once-only process start and end
 * of the components, and the hooks of the end-of-process clean-up.
 */
#ifndef FV_PLATFORM_FCM_H
#define FV_PLATFORM_FCM_H

#include <stddef.h>
#include <stdint.h>

#include "platform/feh.h"
#include "platform/fos.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum fcmComponentIndex {
    fcmComponentFos = 0,
    fcmComponentFnl = 1,
    fcmComponentFnm = 3,
    fcmComponentFeh = 4,
    fcmComponentFns = 5,
    fcmComponentFlm = 6,
    fcmComponentFsm = 7,
    fcmComponentFtm = 8,
    fcmComponentFim = 9,
    fcmComponentFom = 10,
    fcmComponentFdc = 11,
    fcmComponentFci = 12,
    fcmComponentFqr = 13,
    fcmComponentFpi = 14,
    fcmComponentCount = 16,
    /* Ends a start-parameter list; not a component. */
    fcmComponentParamEnd = 17
} fcmComponentIndex;

typedef struct fcmSession {
    struct fcmSession *prev;
    struct fcmSession *next;
    uint32_t id;
    fosMutex mutex;
    uint8_t autoDestroy;
    /* Set by the end-of-process clean-up on the sessions it still talks to
     * the servers through. */
    uint8_t cleanupExempt;
    /* Number of threads in which the session is current. */
    int32_t attachCount;
    void *data[fcmComponentCount];
} fcmSession;

typedef void (*fcmProcessTermFunc)(void);
typedef void (*fcmSessionInitFunc)(void);
typedef void (*fcmSessionTermFunc)(void);
typedef void (*fcmInitParamFunc)(void *parameter);
typedef void (*fcmSpecialCleanupFunc)(void);
typedef uint8_t (*fcmCleanupDisableCheckFunc)(void);
typedef uint8_t (*fcmSessionMapFunc)(fcmSession *session, void *argument);

typedef struct fcmComponentDesc {
    struct fcmComponentDesc *termOrderLink;
    fcmProcessTermFunc processTerm;
    size_t dataSize;
    fcmSessionInitFunc sessionInit;
    fcmInitParamFunc initParam;
    fcmSessionTermFunc sessionTerm;
} fcmComponentDesc;

/* Process-level records of the manager (reported, never fatal but 443). */
extern const ferError fcmErrorSessionDestructAttached;   /* 441 */
extern const ferError fcmErrorSessionCurrentMultiThread; /* 442 */
extern const ferError fcmErrorProcessTermCannotCleanup;  /* 443 */

/* The thread variable holding the thread's current session. */
extern fosThreadVariable fcmSessionCurrent;

/* ---- Process --------------------------------------------------------------- */

void fcmProcessInit(void);
void fcmProcessTermAll(void);

/* ---- Components -------------------------------------------------------------- */

/* Fills the descriptor, pushes it on the term-order list and initialises
 * the component in the current session only. */
void fcmComponentRegister(fcmComponentIndex index, fcmProcessTermFunc processTerm, size_t dataSize,
                          fcmSessionInitFunc sessionInit, fcmInitParamFunc initParam,
                          fcmSessionTermFunc sessionTerm);
void fcmSessionComponentInit(int index);
void fcmSessionComponentInitParam(int index, void *const vector[fcmComponentCount]);
/* Reads (value, next index) pairs starting at firstIndex until the index 17. */
void fcmSessionInitParamParse(void *vector[fcmComponentCount], int firstIndex, va_list arguments);

/* ---- Sessions ------------------------------------------------------------- */

/* fcmSessionCreate(17) or fcmSessionCreate(10, parameter, 17). */
fcmSession *fcmSessionCreate(int firstIndex, ...);
void fcmSessionDestroy(fcmSession *session);
void fcmSessionInitialInitParam(int firstIndex, ...);

void fcmSessionCurrentSet(fcmSession *session);
void fcmSessionCurrentSetShared(fcmSession *session);
void fcmSessionCurrentSetAux(fcmSession *session, uint8_t shared, uint8_t destroyOldIfLast);
/* The current session; while only the initial session was ever created it
 * is returned without consulting the thread variable. */
fcmSession *fcmSessionCurrentGetFunction(void);
fcmSession *fcmSessionInitialGet(void);
uint32_t fcmSessionIdGet(const fcmSession *session);
/* Calls function for every session under the ring mutex; 0 at the first 0. */
uint8_t fcmSessionMap(fcmSessionMapFunc function, void *argument);

void fcmThreadInit(void);
void fcmThreadTerm(void);
void fcmSessionCurrentDestruct(void *value);
void *fcmOsSessionDataGet(void);

/* The current session's block of a component, or null. */
void *fcmComponentData(int index);

/* ---- End-of-process clean-up hooks ------------------------------------------ */

void fcmSpecialCleanupFunctionRegister(fcmSpecialCleanupFunc function);
void fcmProcessSpecialCleanupFunctionDefault(void);
/* 1 refuses a server call, file write or truncation during clean-up. */
uint8_t fcmSessionProcessCleanupDisableCheck(void);
void fcmSessionProcessCleanupDisableCheckFPtrSet(fcmCleanupDisableCheckFunc function);
uint8_t fcmSessionProcessCleanupDisableCheckFunctionDefault(void);
void fcmProcessCleanupOldCodeEnabledSet(uint8_t flag);
/* 1 once process end has begun. */
uint8_t fcmProcessCleanupBegun(void);

#ifdef __cplusplus
}
#endif

#endif
