/*
 * Shared between the source files of the data server's client only; not
 * part of its interface.
 */
#ifndef FV_MESSAGING_FNM_DIZ_INTERNAL_H
#define FV_MESSAGING_FNM_DIZ_INTERNAL_H

#include "messaging/fnm_diz.h"

/* Which directives a request honours. */
enum { fnmDizHonourWait = 1, fnmDizHonourTry = 2 };

/* What to do with a reply. */
enum fnmDizDirectiveOutcome {
    fnmDizAnswer = 0,   /* an ordinary answer */
    fnmDizResend = 1,   /* waited as told: send again on the same connection */
    fnmDizRedirect = 2, /* reconnect to state.host and send again there */
    fnmDizWaitedTooLong = 3 /* the waits passed the RPC time-out: errno 110 set */
};

/* The directives one request has met. */
struct fnmDizDirectiveState {
    long waited = 0; /* seconds the request was told to wait so far */
    char host[256] = {0};
};

/* Reads a reply's error record as a directive the request honours; calls
 * the hook, sleeps for a wait. */
fnmDizDirectiveOutcome fnmDizDirective(const fnmError &error, unsigned honours,
                                       fnmDizDirectiveState &state);

/* The socket's entry in the session's table, or null. */
DizConnectionEntry *fnmDizEntry(int socket);
/* Clears poll slot socket-1 (lowering the highest slot in use). */
void fnmDizClearPollSlot(fnmSessionData *session, int socket);

/* The socket wrapped with the client's callbacks. */
inline fnmDizSocketDefault fnmDizWrap(int socket) {
    return fnmDizSocketDefault(socket, Socket_Info, Socket_Disconnect_Handler);
}

/* Points buffer at the credential's data (no copy). */
inline void fnmDizPutCredential(fnmDizBuffer &buffer, fvfsSecurityStruct &credential) {
    buffer.length = credential.length;
    buffer.data = credential.length > 0 ? credential.data : nullptr;
}

/* A request's view: partition and a shallow copy of the view id when both
 * are set, else 0 and the null view id. */
inline void fnmDizRequestView(unsigned partitionId, const fvpViewId *view, uint32_t &outPartition,
                              fvpViewId &outView) {
    if (partitionId != 0 && view != nullptr) {
        outPartition = partitionId;
        outView = *view;
    } else {
        outPartition = 0;
        fvpInitId(&outView);
    }
}

#endif
