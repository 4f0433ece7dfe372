/*
 * fci_start: starting the kernel through the C interface, its options,
 * its process-wide tables, and how a handle given with an error is
 * described.
 *
 * A C program has no static initialisation of its own (the C++ interface
 * starts the process from every unit that includes fv.h), so each of the
 * three start functions first runs the interfaces' process start
 * (fpiProcessInit, once per process): without it the session would have
 * no C-interface block and every name function would answer null.
 *
 * The object-context function describes the handle the C interface hands
 * to the error component with a refusal; a start installs it in the
 * session's error block, and every later start installs it again (a
 * second fciInit finds the kernel started and does nothing else).
 *
 * The probing functions of the other families (is this database, object,
 * association there?) must answer without reporting anything; the two
 * guards at the end of this header are the two ways they keep quiet.
 */
#ifndef FV_API_C_FCI_START_H
#define FV_API_C_FCI_START_H

#include <stdint.h>

#include "api/c/fci_conv.h"
#include "fv_error.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Names of open modes 0 to 2 in messages. */
extern const char *const fcivModeName[3];
/* The word for open modes 0 to 2 in the message of a federation file that
 * cannot be opened; a mode above 2 has an empty word (fciModeSig). */
extern const char *const fcivModeSig[3];
/* Lock-mode numbers for callers of the interface: read, update. */
extern const int32_t fcivLockMode[2];
/* The object manager's key type of the interface's key types 0 to 8. */
extern const int32_t fcivKeyType[9];
/* The direction and cardinality fields of an association word's inverse,
 * indexed by the field. */
extern const int32_t fcivInvAssocDir[4];
extern const int32_t fcivInvAssocCar[4];

/* fcivModeSig[mode], or "" for a mode past the table. */
const char *fciModeSig(unsigned mode);

/* The kernel with a file table of 12 and 200 to 500 page buffers, the
 * signal handler installed; then the object-context function. 1, or 0
 * when the kernel could not start (the context text is stored only after
 * a start that succeeded). */
int fciInit(void);
/* The object-context function, then the kernel with these sizes and the
 * signal handler; 1, or 0. */
int fciInitCache(int fileTableSize, int initialBuffers, int maximumBuffers);
/* As fciInitCache; the signal handler only when signalHandler is 1. */
int fciInitOption(int fileTableSize, int initialBuffers, int maximumBuffers, int signalHandler);

/* The session's lock-request wait: the seconds themselves up to 14400,
 * without limit above. 1. */
int fciSetLockWait(unsigned seconds);
/* fciSetLockWait(retries * interval), the product taken as unsigned. */
int fciSetLockRetry(int retries, int interval);
/* The session runs without a lock server; 1, or 0 after the object
 * manager's error. */
int fciNoLock(void);
/* Prints the object manager's statistics, then the storage manager's, to
 * standard output. 1. Context text "fciRunStatus". */
int fciRunStatus(void);

/* The session's error block calls this to describe the handle (a
 * fomHandle) given with a signalled error: the block's current prefix,
 * then "- context = #db-oc-page-slot" and the handle's class, or a line
 * saying the handle is not valid or of no known kind. Writes at most
 * fvObjContextSize bytes into text. */
void fciGetObjContext(const void *handle, char *text);

#ifdef __cplusplus
}

/* While alive, the object manager signals nothing (fomClearSignalErr); the
 * switch is put back as it was. */
class fciQuietObjectManager {
public:
    fciQuietObjectManager();
    ~fciQuietObjectManager();
    fciQuietObjectManager(const fciQuietObjectManager &) = delete;
    fciQuietObjectManager &operator=(const fciQuietObjectManager &) = delete;

private:
    bool wasSignalling_;
};

/* While alive, the session's error handler is fvNullErrorHandler: errors
 * and warnings are dropped (a fatal one still ends the process); the
 * handler that was installed is put back. */
class fciNullHandlerScope {
public:
    fciNullHandlerScope();
    ~fciNullHandlerScope();
    fciNullHandlerScope(const fciNullHandlerScope &) = delete;
    fciNullHandlerScope &operator=(const fciNullHandlerScope &) = delete;

private:
    fvErrorHandler saved_;
};

#endif

#endif
