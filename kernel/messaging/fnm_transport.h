/*
 * fnm_transport: the framed message transport of the data server and the
 * lock server.
 *
 * One protocol over TCP: a 32-byte header (fnm_frame.h) and a body packed
 * by fnm_pack/fnm_msg. This module names the peer (host and port), opens a
 * data-server connection and runs the connect exchange with its version
 * check, sends one message, receives one with a time-out (skipping
 * heartbeats), runs a request/reply call, and wraps every connection in a
 * socket object that can name its peer and disconnect. Clients (the
 * data-server client, the lock client) and servers (the in-process lock
 * server, the data server library) use the same operations.
 *
 * Failures return -1 after setting the session's last error (fnm_file.h)
 * and, where a record is named below, signalling it at level 3. After a
 * failed send or receive the socket has been disconnected, except after a
 * reply of the wrong type: that message was read whole, so the stream is
 * still in step and the connection stays.
 *
 * Bounds: a header announcing a body larger than the receive buffer's area
 * (fnmPackageAreaSize) is refused and the connection dropped; a message
 * whose packing overflows the send buffer is not sent.
 *
 * Time-outs: every wait for more bytes is bounded by the session's RPC
 * time-out (in seconds); tests replace it with fnmDizSetReceiveTimeout.
 * Once process clean-up has begun (fcmSessionProcessCleanupDisableCheck),
 * fnmServerCall sends nothing and returns -1 without a report.
 *
 * Concurrency: a socket is used by one thread at a time; nothing here
 * locks. The ports and the cached identity are written at process start;
 * the down-host set is process-wide and unguarded (an application aid).
 */
#ifndef FV_MESSAGING_FNM_TRANSPORT_H
#define FV_MESSAGING_FNM_TRANSPORT_H

#include <netinet/in.h>
#include <stdint.h>

#include "fv_error.h"
#include "messaging/fnm_frame.h"
#include "messaging/fnm_pack.h"

#ifndef __cplusplus
#error "messaging/fnm_transport.h needs C++"
#endif

struct fnmDizConnectResult;

/* Error records of the layer (11027 and 11028 are shared with two records
 * of file access; both pairs keep them). */
extern "C" {
extern const fvError fnmeDizBrokenConnectionErr;  /* 11020 */
extern const fvError fnmeDizVersionMismatchErr;   /* 11021 */
extern const fvError fnmeDizSendErr;              /* 11022 */
extern const fvError fnmeDizRecvErr;              /* 11023 */
extern const fvError fnmeDizUnpackageErr;         /* 11024 */
extern const fvError fnmeDizUnexpectedMsgErr;     /* 11025 */
extern const fvError fnmeDizConnectionTimeoutErr; /* 11026 */
extern const fvError fnmeDizUnknownReq;           /* 11027 */
extern const fvError fnmeDizInitConnErr;          /* 11028 */
}

enum {
    fnmDizDefaultPort = 6779,        /* "fvams-3" when the services database lacks it */
    fnmLockServerDefaultPort = 6780, /* "fvls-13" likewise */
    fnmHostInfoSize = 255,           /* a socket's peer text */
    fnmDizSocketBufferSize = 32768   /* SO_SNDBUF and SO_RCVBUF of a connection */
};

/* ---- Socket objects --------------------------------------------------------- */

/* A connected descriptor (-1 when none). The object owns nothing but the
 * descriptor number; the caller owns the object and its connection table
 * (or the lock client) governs the descriptor's lifetime. */
class fnmDizSocket {
public:
    explicit fnmDizSocket(int socket = -1) : socket_(socket) {}
    virtual ~fnmDizSocket() {}

    /* Writes a text naming the peer into text and returns it: the peer's
     * host name, else its dotted address, else "unknown socket %d". */
    virtual char *host_info(char (&text)[fnmHostInfoSize]);
    /* Closes the descriptor when it is not -1 and sets it to -1. */
    virtual void disconnect();

    void clear() { socket_ = -1; }
    bool isValid() const { return socket_ != -1; }
    int getSocket() const { return socket_; }
    void setSocket(int socket) { socket_ = socket; }

protected:
    int socket_;
};

typedef void (*fnmDizHostTextFunc)(int socket, char *text);
typedef void (*fnmDizDisconnectFunc)(int socket);

/* The data-server client's and the lock client's wrapper for one call: the
 * owner's callbacks name the peer and take the connection down. */
class fnmDizSocketDefault : public fnmDizSocket {
public:
    explicit fnmDizSocketDefault(int socket = -1, fnmDizHostTextFunc hostText = nullptr,
                                 fnmDizDisconnectFunc onDisconnect = nullptr)
        : fnmDizSocket(socket), hostText_(hostText), onDisconnect_(onDisconnect) {}
    char *host_info(char (&text)[fnmHostInfoSize]) override;
    /* The disconnect callback with the descriptor when set, else a close;
     * the descriptor becomes -1 in both cases. */
    void disconnect() override;
    void setHostTextFunc(fnmDizHostTextFunc f) { hostText_ = f; }
    void setDisconnectFunc(fnmDizDisconnectFunc f) { onDisconnect_ = f; }

private:
    fnmDizHostTextFunc hostText_;
    fnmDizDisconnectFunc onDisconnect_;
};

/* Names its peer by the text the caller connected to (the connect
 * exchange). The text is the creator's and must outlive the object. */
class DizSocketKnownHost : public fnmDizSocket {
public:
    explicit DizSocketKnownHost(int socket = -1, const char *host = nullptr)
        : fnmDizSocket(socket), host_(host) {}
    char *host_info(char (&text)[fnmHostInfoSize]) override;

private:
    const char *host_;
};

/* ---- Ports, names, identity -------------------------------------------------- */

extern "C" {

/* Look up "fvams-3"/"tcp" and "fvls-13"/"tcp"; the defaults 6779 and 6780
 * otherwise. Ports are kept in network byte order. */
void fnmInitDizPort(void);
void fnmInitLockServerPort(void);
/* Store the port (network order) through the pointer and return it. */
unsigned short fnmGetDizPort(unsigned short *port);
/* Uses port (host order) for data servers named without one, in place of
 * the services entry; 0 looks the entry up again. For tests that run a
 * scripted data server on a host named without a port. */
void fnmSetDizPort(unsigned short port);
unsigned short fnmGetLockServerPort(unsigned short *port);

/* Splits "host", "host:port" or "host@port" at the last ':' or '@'. When
 * the text after it is a decimal number, host gets the part before it and
 * port the number in network order; otherwise host gets the whole name and
 * port is left as the caller preset it. host must hold fnmHostNameSize
 * characters; a longer host is cut. */
void fnmParseName(const char *name, unsigned short *port, char *host);

/* Fills id with the process's cached identity (local host, user, pid, 23).
 * The strings are shared: an identity filled this way must not be freed. */
void fnmSetDizId(fnmDizId &id);

/* ---- Time-out seam ---------------------------------------------------------- */

/* The receive time-out in milliseconds, asked anew before every wait. The
 * default is the session's RPC time-out times 1000. */
typedef int (*fnmDizTimeoutFunc)(void);
/* Null restores the default. For tests. */
void fnmDizSetReceiveTimeout(fnmDizTimeoutFunc function);
int fnmDizReceiveTimeoutMs(void);

/* ---- Connections --------------------------------------------------------------- */

/* The addresses to try for a server named host (a name without its port):
 * the one the name resolves to and, when the name (not a numeric address)
 * names this host yet resolves to no loopback address, 127.0.0.1 after it,
 * since a server of this host listens on loopback unless told otherwise.
 * The count; 0 when the name does not resolve (last error set). */
int fnmServerAddresses(const char *host, struct in_addr addresses[2]);

/* A connected TCP socket to the data server named (host, optionally with
 * ":port" or "@port"), or -1. With result, the connect exchange runs and
 * its reply stays in *result (free it with fnmFreeMsg of type 1). */
int fnmConnectToDiz(const char *name, fnmDizConnectResult *result);
/* The connect exchange on an open socket: our version range 3..3, the RPC
 * time-out and our identity; the reply's range must lie within ours
 * (fnmeDizVersionMismatchErr) and its error must be empty
 * (fnmeDizInitConnErr). 0 or -1. */
int fnmInitDizConnection(int socket, const char *name, fnmDizConnectResult &result);

} /* extern "C" */

/* ---- Messages ---------------------------------------------------------------- */

int fnmSendMsg(fnmDizSocket &socket, fnmDizMsgType type, void *message);
int fnmSendHeartBeat(fnmDizSocket &socket);
/* Receives one message, which must be of type expected (otherwise
 * fnmeDizUnexpectedMsgErr, errno 22, body not unpacked, connection kept),
 * and unpacks it into message. */
int fnmReceiveMsg(fnmDizSocket &socket, fnmDizMsgType expected, void *message);
/* The next message whatever its type (quiet: a peer that closed is not
 * signalled). message must be large enough for every type. type gets the
 * header's type as a number, also when it names no message (the unpack
 * then fails); compare it before it is taken as an fnmDizMsgType. */
int fnmReceiveAnyMsg(fnmDizSocket &socket, void *message, uint32_t &type);
/* The next header (type and body length in host order), heartbeats skipped. */
int fnmReceiveMessageHeader(fnmDizSocket &socket, int quiet, fnmDizMsgHeader &header);
/* The body announced by header, unpacked into message. */
int fnmReceiveMessageBody(fnmDizSocket &socket, const fnmDizMsgHeader &header, void *message);
/* Request and reply; -1 at once, with nothing sent and nothing reported,
 * once process clean-up has begun. */
int fnmServerCall(fnmDizSocket &socket, fnmDizMsgType request, void *requestMessage,
                  fnmDizMsgType reply, void *replyMessage);
/* A hello (the connect request 0, the lock client's initconn 67) and its
 * reply, as fnmServerCall, except that a challenge (69) the server sends
 * in place of the reply is answered first (70, messaging/fnm_auth.h),
 * *challenged then set: a server asks a client of another host to prove
 * that it holds the shared key. A challenge this process cannot answer
 * (no key file, a key file refused, a challenge of another kind) fails the
 * call after signalling why, and the connection is dropped. */
int fnmHelloCall(fnmDizSocket &socket, fnmDizMsgType hello, void *request, fnmDizMsgType reply,
                 void *replyMessage, int *challenged);

/* Internal steps, exported for the datagram side and the servers. */
int Send_Raw_Msg(fnmDizSocket &socket, const void *data, int length);
/* One wait of at most timeoutMs for the socket to be readable and one recv
 * of up to size bytes, both repeated on EINTR: the count received (> 0), or
 * -1 with the last error set: 110 when nothing came in time (reported with
 * fnmeDizConnectionTimeoutErr only when reportTimeout is set), the error of
 * a failing poll or recv (fnmeDizRecvErr), 104 when the peer closed or
 * reset (fnmeDizBrokenConnectionErr unless quiet). Never disconnects. */
int Receive_Raw_Once(fnmDizSocket &socket, int quiet, int reportTimeout, void *buffer, int size,
                     int timeoutMs);
/* Exactly length bytes, waiting at most the receive time-out for each
 * part; -1 as Receive_Raw_Once (time-outs reported), after which the
 * socket has been disconnected. */
int Receive_Raw_Bytes(fnmDizSocket &socket, int quiet, void *buffer, int length);
int Receive_Raw_Msg(fnmDizSocket &socket, int quiet, CPackageBufferIn &buffer);
/* Converts the type and body length of a received header to host order. */
void Unpackage_Header(fnmDizMsgHeader &header);
/* A receive buffer from the heap (too large for the stacks of server
 * threads), to be released with fosFree; null with last error ENOMEM. */
CPackageBufferIn *fnmNewReceiveBuffer(void);
/* The text of the session's last error, "unknown error code" when none. */
const char *fnmDizLastErrorText(void);

/* ---- Down-host set (an application aid; the kernel does not consult it) ---- */

extern "C" {
void fnmDownDIZHost(const char *host);
void fnmUpDIZHost(const char *host);
int fnm_any_diz_hosts_down(void);
int fnm_is_diz_host_down(char *host);
}

#endif
