/*
 * fvapi: the C++ programming interface, as far as the platform and the
 * storage manager need it: process, thread and session start and end, and
 * the suspension of a storage transaction under a global transaction
 * manager.
 */
#ifndef FV_API_FVAPI_H
#define FV_API_FVAPI_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
#include <cstddef>

struct fcmSession;

/* Owns one session. */
class fvContext {
public:
    fvContext(uint32_t initialBuffers, uint32_t maximumBuffers);
    ~fvContext();
    fvContext(const fvContext &) = delete;
    fvContext &operator=(const fvContext &) = delete;
    /* Make the context's session current (null: none). */
    static void setCurrent(fvContext *context);
    static void setCurrentShared(fvContext *context);

private:
    fcmSession *_session;
};

extern "C" {
#endif

/* Set or clear the storage session's suspended-transaction byte; page
 * fetches are refused while it is set. */
void fsmSuspendTrans(bool suspend);
void fvExitCleanup(void);
int fvInit(int fileTableSize, uint32_t initialBuffers, uint32_t maximumBuffers,
           int installSignalHandler);
void fvInitThread(void);
void fvTermThread(void);

#ifdef __cplusplus
}
#endif

#endif
