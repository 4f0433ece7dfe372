/*
 * fpi_init: bringing the kernel up and down for the C++ interface, the
 * interface's per-session block, the at-start and on-exit registries and
 * the loading of the in-process lock server.
 *
 * Every unit of the interface (and of the libraries and programs that use
 * it, through fv.h) holds a static fpiProcessInitTermClass whose
 * constructor runs fpiProcessInit, so the kernel, the initial session and
 * its component-14 block exist before any static constructor of the
 * application runs; handles work before fvInit. fpiProcessInit runs once.
 *
 * fpiSessionData is session component 14: allocated by the session
 * manager, constructed in place by fpiSessionInit and destroyed by
 * fpiSessionTerm, which owns and frees its buffers, list heads and
 * allocation stack. It is used only by the thread in which its session is
 * current. The process-wide words here are written only while the first
 * thread starts or ends the process; nothing is locked.
 *
 * fvInit refuses a file-table size outside 1 to 65535 (2118) and bad
 * buffer counts (2120) with result 0; a second call returns 1 and does
 * nothing. fcmProcessTermAll runs at most once, whether through
 * fvExitCleanup, atexit or the signal handler.
 */
#ifndef FV_API_FPI_INIT_H
#define FV_API_FPI_INIT_H

#include <stddef.h>
#include <stdint.h>

#include "api/fpi_ap.h"
#include "api/fpi_db.h"
#include "api/fpi_err.h"
#include "api/fpi_fd.h"
#include "api/fpi_handle.h"
#include "api/fpi_trans.h"
#include "api/fvapi.h"

enum {
    fpiRegistrySize = 25,    /* functions in each registry */
    fpiIdRingSize = 32,      /* identifiers of the ring */
    fpiHanStackEntries = 32, /* entries of the allocation stack */
    fpiTextBufferCount = 11,
    fpiIdPrintSize = 100, /* the two identifier print buffers */
    fpiKeyBufferSize = 1024,
    fpiDBIdPrintSize = 80
};

/* Sizes of the eleven text buffers, in their order. */
extern const uint32_t fpiTextBufferSizes[fpiTextBufferCount];

/* One entry of the allocation stack: the kind and value words of the
 * handle through which a persistent allocation hands its object to the
 * constructor it runs. */
typedef fomHandle fpiHanStackEntry;
typedef struct fpiHanStack {
    fpiHanStackEntry *top;
    fpiHanStackEntry *base;
    fpiHanStackEntry *end;
} fpiHanStack;

class fvDerefBase;

/* The interface's block of a session (component 14), in its order. */
class fpiSessionData {
public:
    fpiSessionData();
    /* The members go newest first: the session's handles, then the
     * default transaction (an open one is aborted, a prepared one
     * abandoned). */
    ~fpiSessionData() = default;
    fpiSessionData(const fpiSessionData &) = delete;
    fpiSessionData &operator=(const fpiSessionData &) = delete;

    /* The transaction of fvCommit, fvCommitAndHold and fvAbort. */
    fvTrans defaultTrans;
    fpiHandle<fvFDObj> fdHandle;
    fpiHandle<fvDBObj> defaultDBHandle;
    fpiHandle<fvDBObj> gcDBHandle;
    fpiHandle<fvAPObj> apHandle;
    fpiHandle<fvObj> defaultContHandle;
    fvHandleBase *handleListHead;
    fvDerefBase *derefListHead;
    uint8_t useIndex;
    uint8_t fdFlag1;
    uint8_t fdFlag2;
    fvContext *owningContext;
    char *textBuffers[fpiTextBufferCount];
    char shortIdPrint[fpiIdPrintSize];
    char idPrint[fpiIdPrintSize];
    char keyBuffer[fpiKeyBufferSize];
    char dbIdPrint[fpiDBIdPrintSize];
    uint8_t ringFlag;
    int32_t idRingPosition;
    fvId idRing[fpiIdRingSize];
    fpiHandle<fvFDObj> odmgFDHandle;
    void *schemaCreation;
    fpiHanStack *hanStack;
    /* Set by fvDBObj::operator new and by fpiReplaceDB; the constructor
     * of fvDBObj clears both. */
    uint8_t creatingDB;
    uint8_t replacingDB;
    uint8_t creatingAP;
    /* While set, fpiIsPersistent treats every address as transient. */
    uint8_t allTransient;
    fpiHandle<fvAPObj> creationAPHandle;
    fpiHandle<fvFDObj> creationFDHandle;
    fpiHandle<fvAPObj> *creationAPHandlePtr;
    fpiHandle<fvFDObj> *creationFDHandlePtr;
    void *xaState;
    /* The results of the partition handle's string getters. */
    char apName[fpiAPNameSize];
    char apLockHost[fpiAPHostSize];
    char apSysHost[fpiAPHostSize];
    char apBootHost[fpiAPHostSize];
    char apJnlHost[fpiAPHostSize];
    char apSysPath[fpiAPPathSize];
    char apBootPath[fpiAPPathSize];
    char apJnlPath[fpiAPPathSize];
    /* The results of the database handle's image name members. */
    char imageHost[fpiImageHostSize];
    char imagePath[fpiImagePathSize];
    char imageFile[fpiImageFileSize];
    /* Zero-filled element returned by an out-of-range varray access. */
    void *varrayScratch;
    size_t varrayScratchSize;
    /* Set once the conversion wrapper has been handed to the object
     * manager (the first setConversion of the session). */
    uint8_t conversionWrapperSet;
    /* The identifier word of the fvTrans whose transaction the kernel
     * aborted on its own, until that object's abort takes it or a
     * transaction starts; null otherwise (fpi_trans.h). */
    int32_t *abortedBelow;
};

/* ---- Exported globals ----------------------------------------------------------- */

extern fvContext *fvInitContext;
/* Byte size of each session's allocation stack. */
extern const int32_t fpivHanStackSize;

/* ---- Process ---------------------------------------------------------------------- */

/* Once per process: session manager, errors, object manager (and the
 * modules it starts), the C interface, component 14 for the initial
 * session, the fvObj virtual table, fvInitContext. */
void fpiProcessInit();

/* Its constructor starts the process; the public header fv.h gives every
 * application unit one instance. */
class fpiProcessInitTermClass {
public:
    fpiProcessInitTermClass() { fpiProcessInit(); }
};

/* 1 on success, 0 when anything was signalled in the initial session (2118
 * for the file-table size, 2120 for the buffer counts); a second call 1. */
int fvInit(unsigned int fileTableSize, unsigned int initialPages, unsigned int maximumPages,
           unsigned char installSignalHandler);
/* Process end (once); fvInitContext becomes null; 1. */
int fvExitCleanup();

/* A registry: up to 25 functions in the order registered. */
typedef void (*fpiVoidFunc)(void);
typedef struct fpiFuncList {
    fpiVoidFunc functions[fpiRegistrySize];
    int32_t index; /* entries used */
} fpiFuncList;
/* 1 stored, 0 when full. */
int fpiFuncListAdd(fpiFuncList *list, fpiVoidFunc function);
/* Calls the stored functions first to last, or last to first. */
void fpiFuncListRunForward(const fpiFuncList *list);
void fpiFuncListRunBackward(const fpiFuncList *list);

extern fpiFuncList fpivAtStartFuncList;
extern fpiFuncList fpivOnExitFuncList;
/* Set when the at-start functions have run. */
extern uint8_t fpivAtStartFunctionsCalled;

/* 1 when run (after start) or stored, 0 when 25 are stored. */
int fvRegAtStartFunc(void (*function)(void));
/* 1 when stored, 0 when 25 are stored. */
int fvRegOnExitFunc(void (*function)(void));

/* Runs the at-start functions at construction, the on-exit ones in
 * reverse at destruction; one instance, in the library. */
class fpiAtStartOnExit {
public:
    fpiAtStartOnExit();
    ~fpiAtStartOnExit();
};

/* The current session's block, or null. */
fpiSessionData *fpiSessionDataGetFunction();
/* The block of a given session, or null. */
fpiSessionData *fpiSessionDataOf(fcmSession *session);

/* fosMalloc; on failure 5 and fvThrowException, null. */
void *fpiMalloc(unsigned int size);
void fpiFree(void *memory);

/* The component functions (called by the session manager only). */
void fpiSessionInit();
void fpiSessionTerm();
void fpiProcessTerm();

/* ---- The in-process lock server ----------------------------------------------------- */

/* Loads "libfv_ipls.so.6" by name on first use and calls its start entry
 * point; 1 running, 0 after 3911, 3912 or the plug-in's own signal. */
int fvStartInternalLS(const char *bootFile, void (*listenerHook)(void));
/* 1 when stopped or never started; a successful stop unloads the
 * plug-in. Otherwise the stop entry point's result. */
int fvStopInternalLS(int waitSeconds, unsigned char force);

#endif
