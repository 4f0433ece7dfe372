/*
 * fvapi: contexts. A context owns one session; the initial context wraps
 * the session that process start made. Also the suspension of a storage
 * transaction under a global transaction manager and the thread calls
 * (declared for the platform and the storage manager).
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
    /* Selects the constructor that wraps an existing session. */
    enum internalConstructorType { internalConstructor };

    /* Wraps the session and records the context as its owner. */
    fvContext(internalConstructorType, fcmSession *session);
    ~fvContext();
    fvContext(const fvContext &) = delete;
    fvContext &operator=(const fvContext &) = delete;
    /* Make the context's session current (null: none). */
    static void setCurrent(fvContext *context);
    static void setCurrentShared(fvContext *context);
    fcmSession *session() const { return _session; }
    /* Forgets the session (it is being ended elsewhere). */
    void detachSession() { _session = nullptr; }

private:
    fcmSession *_session;
};

extern "C" {
#endif

/* Set or clear the storage session's suspended-transaction byte; page
 * fetches are refused while it is set. */
void fsmSuspendTrans(bool suspend);
void fvInitThread(void);
void fvTermThread(void);

#ifdef __cplusplus
}
#endif

#endif
