/*
 * fnm_diz: the data server's client.
 *
 * The kernel reaches files, directories and view tables on a host through
 * that host's data server, over the framed transport (fnm_transport.h).
 * There is no connection sharing: every open file and every one-shot call
 * (remove, rename, exists, listing, view-table call, resynchronisation)
 * opens its own TCP connection with DizConnection::getDizSocket and gives
 * it back with DizConnection::shutdownDizSocket. The session keeps those
 * connections in a table by socket number, each with the security context
 * that libfvseccl made for it; only the probe whether a data server runs on
 * a host is cached (per session and host).
 *
 * A server may answer a request with a directive instead of an answer, in
 * the text of the reply's error record (code 0): "!wait N" (sleep N seconds
 * and send the same request again on the same connection) or "!try HOST"
 * (reconnect to HOST, ask for a fresh credential and send it there). Which
 * request honours which directive is fixed per request; a directive that a
 * request does not honour is taken as its answer. The waits one request
 * is told to make are bounded by the session's RPC time-out: past it the
 * request fails with errno 110.
 *
 * fnmDizRegister installs the client into the file-access front end (the
 * data server's file-system table, its probe and its asynchronous half)
 * when the library is loaded.
 *
 * Failures set the session's last file-access error (or the file's, for an
 * open file) and return -1 (0 from the probes and from fnmDizExists). The
 * transport has already closed the connection after a failed send or
 * receive.
 *
 * Concurrency: the connection table, the probe cache and the poll table
 * belong to one session and are used by its thread only; the two directive
 * hooks are process-wide plain pointers.
 */
#ifndef FV_MESSAGING_FNM_DIZ_H
#define FV_MESSAGING_FNM_DIZ_H

#include <stdint.h>

#include "fileaccess/fnm_file.h"
#include "fvfs_seccl.h"
#include "messaging/fnm_msg.h"
#include "messaging/fnm_resync.h"
#include "messaging/fnm_transport.h"
#include "storage/format/fvp_viewtable.h"

#ifndef __cplusplus
#error "messaging/fnm_diz.h needs C++"
#endif

/* Operation codes passed to a connection's security context. */
enum fnmDizOperation {
    fnmDizOpListDir = 0x107,
    fnmDizOpRemove = 0x20A,
    fnmDizOpRename = 0x20B, /* path: the old name */
    fnmDizOpExists = 0x403,
    fnmDizOpGetSize = 0x404,
    fnmDizOpGetMode = 0x405,
    fnmDizOpClose = 0x801,
    fnmDizOpOpen = 0x806,
    fnmDizOpRead = 0x1008,
    fnmDizOpSync = 0x100C,
    fnmDizOpTruncate = 0x100D,
    fnmDizOpWrite = 0x100E
};

enum {
    /* Largest server credential a connection accepts, and the data area
     * of a credential record. */
    fnmDizCredentialMax = fvfsSecurityDataSize,
    /* Longest name of a listing entry (without its terminator). */
    fnmDizNameMax = 1024,
    /* Default wait for the end of a resynchronisation, in seconds. */
    fnmDizResyncTimeoutDefault = 300,
    /* Asynchronous requests a connection may have outstanding at once. */
    fnmDizAioDepth = 256
};

/* The kind of an outstanding asynchronous request of a connection. */
typedef enum aio_rq_type_t {
    aio_rq_none = 0,
    aio_rq_read = 1,
    aio_rq_write = 2,
    aio_rq_sync = 3
} aio_rq_type_t;

/* One open connection of the session's table. */
typedef struct DizConnectionEntry {
    char *host; /* copy of the name the caller connected to */
    int socket;
    int refCount; /* 1 when made; a release above 1 only lowers it */
    /* The asynchronous requests sent on it, oldest first: the server answers
     * them in that order. aioDone marks those answered but not yet handed
     * out by the wait; a null block is one the caller forgot, whose answer
     * is read and dropped. */
    fnmAioCb *aioCbs[fnmDizAioDepth];
    aio_rq_type_t aioTypes[fnmDizAioDepth];
    uint8_t aioDone[fnmDizAioDepth];
    int aioFirst;
    int aioCount;
    fvfsDIZClientSecurity *security; /* null: no credentials on it */
    /* Set when the transport took the connection down: the descriptor is
     * shut down but stays allocated until the owner's release closes it,
     * so its number cannot name another descriptor meanwhile. */
    int disconnected;
} DizConnectionEntry;

/* The session's connection table, and one connection of it. */
class DizConnection {
public:
    explicit DizConnection(int socket) : socket_(socket) {}
    int socket() const { return socket_; }

    /* A new connection to host (optionally "host:port"): its socket, or
     * -1 with the session's last error set. */
    static int getDizSocket(const char *host);
    /* Releases a socket from getDizSocket (closing it unless another
     * reference remains) and clears its poll slot. A socket without an
     * entry is just closed, unless the transport closed it already. */
    static void shutdownDizSocket(int socket);

private:
    int socket_;
};

/* Fills credential for one request on the connection: the connection's
 * context fills it; without one (or without an entry) it stays kind
 * "NONE" with length 0. A context that fails or claims more than the
 * record holds leaves it empty too. */
int getSecurityCredential(fnmSessionData *session, DizConnection &connection, const char *path,
                          int operation, fvfsSecurityStruct &credential);
/* A credential record of kind "NONE", length 0. */
void fnmDizCredentialInit(fvfsSecurityStruct &credential);

extern "C" {

/* The connection's host name, or "<unknown host>". */
const char *Host_Name(int socket);
/* "DIZ on host %s" into text (fnmHostInfoSize bytes). */
void Socket_Info(int socket, char *text);
/* The transport's disconnect callback (see DizConnectionEntry). */
void Socket_Disconnect_Handler(int socket);

/* 1 when a data server answered on host (cached per session), else 0.
 * Never leaves an error behind or calls the error handler. */
uint8_t fnmDizRunning(const char *host);
/* -1 when a TCP connection to the data-server port of host can be made
 * now, 0 when not; nothing cached, no message exchanged. */
int fnmDizIsCurrentlyRunning(const char *host);
/* Asks the data server on host to stop (mode non-zero: at once). 0 (also
 * when no server answers: status 0), or the failing call's result. Tries
 * once a second until the server answers status 1 or the session's RPC
 * time-out has passed. */
int fnmDizKill(char *host, int mode, fnmDizStopResult &result);
/* Asks the data server on host to drop what it holds for process pid of
 * processHost: the count it purged, or -1. */
int fnmDizPurgeProcess(const char *host, const char *processHost, unsigned pid);

typedef void (*fnmWaitLongerFunc)(int seconds);
typedef void (*fnmTryAnotherHostFunc)(const char *host);
/* Install a directive hook (null: none); return the one replaced. */
fnmWaitLongerFunc fnmWaitLongerHook(fnmWaitLongerFunc hook);
fnmTryAnotherHostFunc fnmTryAnotherHostHook(fnmTryAnotherHostFunc hook);

/* Installs the client into the file-access front end; runs when the
 * library is loaded. */
void fnmDizRegister(void);

} /* extern "C" */

/* ---- Files and directories ---------------------------------------------------- */

/* A file behind a data server. Requests on a replicated file (partition
 * and view both non-zero) carry the partition and the view id as the
 * caller holds it at that moment. */
class fnmFileDiz : public fnmFileBase {
public:
    fnmFileDiz();
    ~fnmFileDiz() override;
    int open(const char *host, const char *path, int flags, unsigned mode, unsigned partitionId,
             fvpViewId *viewId);
    int close() override;
    void clear() override;
    /* Reads in requests of at most 65536 bytes: the count (short at end of
     * file) or -1. */
    int read(const fnmFileOffset &offset, char *buffer, unsigned length) override;
    /* Writes in requests of at most 65536 bytes. A file that is not
     * replicated is written one-way (the server reports a failed write in
     * the reply to the next sync or close); a replicated one waits for
     * each reply. The count or -1. */
    int write(const fnmFileOffset &offset, const char *buffer, unsigned length) override;
    int sync() override;
    int getSize(fnmFileOffset &size) override;
    int getMode(unsigned &mode) override;
    int truncate(const fnmFileOffset &size) override;
    int isReplicated() override;

    /* Asynchronous requests: sent on the file's connection without
     * waiting; fnmDizAioWait completes them. 0 when sent. */
    int readAio(fnmAioCb *cb);
    int writeAio(fnmAioCb *cb);
    int syncAio(fnmAioCb *cb);

    void setLastErrorErrno(int code);
    void setLastErrorDiz(int code, const char *text);
    void setLastErrorDiz(const fnmError &error);
    void getAndSetNmError();

    int socket() const { return socket_; }

private:
    /* Partition and view id of a request about this file. */
    void requestView(uint32_t &partitionId, fvpViewId &viewId) const;
    int failWithSession();
    /* The credential of one request about this file. */
    void credentialFor(int operation, fvfsSecurityStruct &credential);
    /* Fills what every request about this file carries: its handle, a
     * fresh credential and (withView) its partition and view id. */
    template <class Request>
    void address(Request &request, int operation, bool withView = true);
    /* Sends an addressed request and waits for its reply; take(reply)
     * reads the reply's values before it is freed. 0, or -1 with the
     * file's last error set (also when the reply carries an error). */
    template <class Reply, class Request, class Take>
    int call(fnmDizMsgType requestType, Request &request, fnmDizMsgType replyType, Take take);

    int socket_;
    int32_t handle_;
    uint32_t partitionId_;
    fvpViewId *viewId_;
    char *path_;
};

/* A directory listing of a data server. */
class fnmDizReadDir : public fnmReadDirBase {
public:
    fnmDizReadDir();
    ~fnmDizReadDir() override;
    void clear() override;
    int close() override;
    const char *next() override;
    int open(const char *host, const char *path) override;

private:
    int index_;
    int count_;
    char *entries_; /* count_ entries of fnmDizNameMax + 1 bytes */
};

extern "C" {
fnmFileBase *fnmDizOpen(const char *host, const char *path, int flags, unsigned mode,
                        unsigned partitionId, fvpViewId *viewId, fnmError &error);
fnmReadDirBase *fnmDizOpenDir(const char *host, const char *path);
int fnmDizRemove(const char *host, const char *path, unsigned partitionId, fvpViewId *viewId);
int fnmDizRename(const char *host, const char *from, const char *to);
/* The server's answer (non-zero: the file exists); 0 on any failure. */
int fnmDizExists(const char *host, const char *path);

/* ---- Asynchronous I/O ---------------------------------------------------------- */

/* The first request that completed (the lowest socket among those with an
 * answer; on one socket the oldest request), or null with the last error
 * set (110 after the RPC time-out). A connection that breaks completes
 * every request outstanding on it with the failure. */
fnmAioCb *fnmDizAioWait(void);
/* Forgets an outstanding request that will not be waited for: its answer,
 * when it comes, is read and dropped, and the block may be freed. */
void fnmDizAioForget(fnmAioCb *cb);
/* Reads every answer still outstanding on socket into its block, ahead of
 * a synchronous exchange on it (the server answers in order); the blocks
 * stay to be handed out by the wait. */
void fnmDizSettleAio(int socket);
/* Queues a request sent on socket behind those outstanding. */
void Set_Aio_Info(int socket, fnmAioCb *cb, aio_rq_type_t type);
/* The oldest outstanding request; nothing (null, aio_rq_none) for a socket
 * without an entry or without requests. */
void Get_Aio_Info(int socket, fnmAioCb **cb, aio_rq_type_t *type);
/* Drops the oldest outstanding request. */
void Clear_Aio_Info(int socket);
/* Takes the answer of the oldest unanswered request on socket and
 * completes its block: the block, or null. */
fnmAioCb *recv_aio_response(int socket);
fnmAioCb *recv_aio_read_resp(int socket, fnmAioCb *cb);
fnmAioCb *recv_aio_write_resp(int socket, fnmAioCb *cb);
fnmAioCb *recv_aio_sync_resp(int socket, fnmAioCb *cb);

/* ---- View-table calls ------------------------------------------------------------ */

/* Each opens its own connection to host; 0, or -1 (or the transport's
 * non-zero result) with the caller's result untouched. */
int fnmDizVpCreateFile(const char *host, const fvpViewArg *view, unsigned partitionId, int synced,
                       uint32_t *answer);
int fnmDizVpDeleteFile(const char *host, const fvpViewId *id, unsigned partitionId,
                       uint32_t *answer);
int fnmDizVpGetView(const char *host, unsigned fdId, unsigned dbId, unsigned partitionId,
                    fvpGetViewRetval *result);
int fnmDizVpNewInvite(const char *host, const fvpViewId *proposal, unsigned partitionId,
                      fvpNewInviteRetval *result);
int fnmDizVpAbortInvite(const char *host, const fvpViewId *id, unsigned partitionId,
                        uint32_t *answer);
int fnmDizVpCommitInvite(const char *host, const fvpViewArg *view, unsigned partitionId,
                         int synced, uint32_t *answer);
int fnmDizVpUpdateSync(const char *host, const fvpViewArg *view, unsigned partitionId,
                       uint32_t *answer);
} /* extern "C" */

/* ---- Server-to-server copy ------------------------------------------------------ */

/* The source data server's client of the target data server during a
 * resynchronisation. The user sets both fields to -1 before first use. */
struct fnmDizResync {
    int socket;
    int handle;

    /* Opens the target image: 0 (the socket kept) or -1. */
    int open(char *host, char *path, unsigned id0, unsigned id1, unsigned id2, fvpViewId *view,
             fvpViewArg *viewArg, int haveLog, fvpCheckResyncRetval &check);
    /* Writes in requests of at most 65536 bytes: the count, or -1. */
    int write(fnmFileOffset offset, const char *data, unsigned length, unsigned partitionId,
              fvpViewId *view);
    /* Closes the target image and releases the socket: 0 or -1. */
    int closeit(int done, unsigned id0, unsigned id1, unsigned id2);
};

#endif
