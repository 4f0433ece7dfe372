// Framed message transport: sockets, connect exchange, send and receive.
#include "messaging/fnm_transport.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include "fileaccess/fnm_file.h"
#include "fileaccess/fnm_host.h"
#include "fileaccess/fnm_rpc.h"
#include "messaging/fnm_auth.h"
#include "messaging/fnm_diz.h"
#include "messaging/fnm_msg.h"
#include "platform/fcm.h"
#include "platform/feh.h"
#include "platform/fos.h"
#include "platform/fst.h"

extern "C" {
// The placeholders fix how a record may be signalled. Those with one host %s go through
// signalWithHost, those with two go through signalWithHostAndText, which passes the host first and
// the detail second.
const fvError fnmeDizBrokenConnectionErr = {11020,
                                            "Network Manager: A connection with %s was broken."};
const fvError fnmeDizVersionMismatchErr = {
    11021, "Network Manager: %s doesn't support this client version."};
const fvError fnmeDizSendErr = {11022, "Network Manager: Error sending to %s - %s."};
const fvError fnmeDizRecvErr = {11023, "Network Manager: Error receiving from %s - %s."};
const fvError fnmeDizUnpackageErr = {11024,
                                     "Network Manager: Error unpackaging message from %s - %s."};
const fvError fnmeDizUnexpectedMsgErr = {11025, "Network Manager: Got unexpected message from %s."};
const fvError fnmeDizConnectionTimeoutErr = {11026,
                                             "Network Manager: A connection with %s timed out."};
// Takes a number where its neighbours take a host, so it cannot go through the two signalling
// helpers below.
const fvError fnmeDizUnknownReq = {11027, "Network Manager: Unrecognized request code %d."};
const fvError fnmeDizInitConnErr = {11028,
                                    "Network Manager: DIZ on \"%s\" refused connection: %s."};
}

namespace {

// Process-wide, written at process start (or on first use) and then only read.
unsigned short dizPort = 0;         // network order
// Zero in either port means not looked up yet; the getters test for it and run the lookup on first
// use.
unsigned short lockServerPort = 0;  // network order

// Filled once by fnmSetDizId. The ids it hands out point into these arrays, so the object has to
// live as long as the process and its strings must not change once built is set.
struct CachedIdentity {
    bool built = false;
    char host[fnmHostNameSize];
    char user[256];
};
CachedIdentity identity;

// Null selects the session's RPC time-out in fnmDizReceiveTimeoutMs.
fnmDizTimeoutFunc timeoutFunc = nullptr;

// Stays null until the first host is marked down; the keys are heap copies that belong to the
// table.
fst_table *downHosts = nullptr;

// The services database already gives s_port in network order, so it is returned as it is, while
// the fallback is a host-order constant and needs htons. A failed lookup, including an entry too
// large for scratch, ends in the fallback too.
unsigned short servicePort(const char *service, unsigned short fallback) {
    struct servent entry;
    struct servent *result = nullptr;
    char scratch[1024];
    if (getservbyname_r(service, "tcp", &entry, scratch, sizeof scratch, &result) == 0 &&
        result != nullptr)
        return static_cast<unsigned short>(result->s_port);
    return htons(fallback);
}

// The socket must still hold its descriptor here, since host_info asks the descriptor for the
// peer. Callers therefore signal first and disconnect afterwards.
void signalWithHost(const fvError &record, fnmDizSocket &socket) {
    char text[fnmHostInfoSize];
    socket.host_info(text);
    fciSignal(fvErrorLevelSystemError, &record, nullptr, text);
}

void signalWithHostAndText(const fvError &record, fnmDizSocket &socket, const char *detail) {
    char text[fnmHostInfoSize];
    socket.host_info(text);
    fciSignal(fvErrorLevelSystemError, &record, nullptr, text, detail);
}

// The step common to a failed poll or recv: last error from errno, report.
int receiveFailed(fnmDizSocket &socket, int err) {
    const char *detail = set_nm_net_error_and_get_string(err);
    signalWithHostAndText(fnmeDizRecvErr, socket, detail ? detail : "unknown error code");
    return -1;
}

// A failed unpack leaves the connection open: the body has been read whole by then, so the next
// header is still where the reader expects it.
int unpackReported(fnmDizSocket &socket, CPackageBufferIn &buffer, void *message) {
    int result = Unpackage_Msg(buffer, message);
    if (result != 0) signalWithHostAndText(fnmeDizUnpackageErr, socket, fnmDizLastErrorText());
    return result;
}

// A header announcing more body than the receive area holds is never read:
// the connection is dropped, since the rest of the stream cannot be found.
int refuseOversizedBody(fnmDizSocket &socket, const fnmDizMsgHeader &header) {
    // The comparison is made unsigned, before any cast to int. A length of 4294967295 is refused
    // here; cast first, it would become -1 and pass as small.
    if (header.bodyLength <= static_cast<uint32_t>(fnmPackageAreaSize)) return 0;
    // Reported before the disconnect, because the peer can be named from the descriptor only while
    // that is open.
    receiveFailed(socket, EMSGSIZE);
    socket.disconnect();
    return -1;
}

}  // namespace

// ---- Socket objects ------------------------------------------------------------

char *fnmDizSocket::host_info(char (&text)[fnmHostInfoSize]) {
    // sockaddr_storage is large enough for a peer of any address family, so the lookup does not
    // depend on the socket being IPv4.
    struct sockaddr_storage address;
    socklen_t length = sizeof address;
    text[0] = '\0';
    if (socket_ != -1 &&
        getpeername(socket_, reinterpret_cast<struct sockaddr *>(&address), &length) == 0) {
        // NI_NAMEREQD makes the call fail when no name is found, instead of quietly giving the
        // number; the numeric form is then asked for explicitly.
        if (getnameinfo(reinterpret_cast<struct sockaddr *>(&address), length, text,
                        fnmHostInfoSize, nullptr, 0, NI_NAMEREQD) == 0)
            return text;
        if (getnameinfo(reinterpret_cast<struct sockaddr *>(&address), length, text,
                        fnmHostInfoSize, nullptr, 0, NI_NUMERICHOST) == 0 &&
            text[0] > '0')
            return text;
    }
    snprintf(text, fnmHostInfoSize, "unknown socket %d", socket_);
    return text;
}

// May be called repeatedly: the descriptor becomes -1 after the first close, so a later call
// cannot close a number the system has since given to another file.
void fnmDizSocket::disconnect() {
    if (socket_ != -1) close(socket_);
    socket_ = -1;
}

// The text is emptied before the callback and terminated after it, so a callback that writes
// nothing yields an empty string and one that fills the area still yields a terminated one. The
// callback gets no size and must keep within fnmHostInfoSize bytes.
char *fnmDizSocketDefault::host_info(char (&text)[fnmHostInfoSize]) {
    if (hostText_ == nullptr) return fnmDizSocket::host_info(text);
    text[0] = '\0';
    hostText_(socket_, text);
    text[fnmHostInfoSize - 1] = '\0';
    return text;
}

// With a callback set, closing is left entirely to it. It is called even when the descriptor is
// already -1, so it has to accept that value.
void fnmDizSocketDefault::disconnect() {
    if (onDisconnect_ != nullptr) onDisconnect_(socket_);
    else if (socket_ != -1) close(socket_);
    socket_ = -1;
}

// Needs no lookup and works after a disconnect as well, since the name does not come from the
// descriptor. Without a name it falls back to asking the socket.
char *DizSocketKnownHost::host_info(char (&text)[fnmHostInfoSize]) {
    if (host_ == nullptr) return fnmDizSocket::host_info(text);
    fv_strcpyn(text, host_, fnmHostInfoSize);
    return text;
}

// ---- Ports, names, identity -----------------------------------------------------

extern "C" {

void fnmInitDizPort(void) { dizPort = servicePort("fvams-3", fnmDizDefaultPort); }

void fnmInitLockServerPort(void) {
    lockServerPort = servicePort("fvls-13", fnmLockServerDefaultPort);
}

unsigned short fnmGetDizPort(unsigned short *port) {
    if (dizPort == 0) fnmInitDizPort();
    if (port != nullptr) *port = dizPort;
    return dizPort;
}

// The stored value is in network order: on a little-endian host 6779 (0x1A7B) is kept as 0x7B1A.
// Storing 0 makes the next fnmGetDizPort look the service up again.
void fnmSetDizPort(unsigned short port) { dizPort = port != 0 ? htons(port) : 0; }

unsigned short fnmGetLockServerPort(unsigned short *port) {
    if (lockServerPort == 0) fnmInitLockServerPort();
    if (port != nullptr) *port = lockServerPort;
    return lockServerPort;
}

// "node1:6800" gives split - name = 5, so host becomes "node1" and the port htons(6800). "node1"
// has no separator and "node1:abc" no number after it, so both are copied whole and *port keeps
// the caller's preset. A null name is treated as an empty one.
void fnmParseName(const char *name, unsigned short *port, char *host) {
    if (name == nullptr) name = "";
    const char *colon = strrchr(name, ':');
    const char *at = strrchr(name, '@');
    const char *split = colon > at ? colon : at;
    int number = 0;
    if (split != nullptr && sscanf(split + 1, "%d", &number) == 1) {
        size_t length = static_cast<size_t>(split - name);
        // Leaves room for the terminator; the copy is cut at fnmHostNameSize - 1 characters.
        if (length >= fnmHostNameSize) length = fnmHostNameSize - 1;
        memcpy(host, name, length);
        host[length] = '\0';
        if (port != nullptr) *port = htons(static_cast<unsigned short>(number));
        return;
    }
    fv_strcpyn(host, name, fnmHostNameSize);
}

// Host and user are looked up on the first call and shared by every id after that, while the pid
// is read anew each time, so a forked child reports its own. If the host name cannot be had, an
// empty one is cached.
void fnmSetDizId(fnmDizId &id) {
    if (!identity.built) {
        if (fnmGetHostName(identity.host, sizeof identity.host) != 0) identity.host[0] = '\0';
        identity.host[sizeof identity.host - 1] = '\0';
        const char *user = fosGetUserName();
        fv_strcpyn(identity.user, user, sizeof identity.user);
        identity.built = true;
    }
    id.host = identity.host;
    id.user = identity.user;
    id.pid = static_cast<uint32_t>(getpid());
    id.arch = fnmDizLocalArch;
}

void fnmDizSetReceiveTimeout(fnmDizTimeoutFunc function) { timeoutFunc = function; }

// An installed function's value is returned unchecked, and poll takes a negative one as a wait
// without limit. From the session, zero or less gives 0, so an empty socket times out at once.
int fnmDizReceiveTimeoutMs(void) {
    if (timeoutFunc != nullptr) return timeoutFunc();
    long seconds = fnmGetRpcTimeout();
    if (seconds <= 0) return 0;
    // INT32_MAX / 1000 is 2147483, so 2147483 seconds still fits as 2147483000 ms, while 2147484
    // would overflow and is held at INT32_MAX.
    if (seconds > INT32_MAX / 1000) return INT32_MAX;
    return static_cast<int>(seconds * 1000);
}

// ---- Connections ------------------------------------------------------------------

int fnmServerAddresses(const char *host, struct in_addr addresses[2]) {
    struct hostent *entry = fnmGetHostByName(host);  // sets the last error itself
    // When the lookup itself failed, its own last error stands; a new one is set only for an entry
    // that exists but has no usable IPv4 address.
    if (entry == nullptr || entry->h_addrtype != AF_INET || entry->h_addr_list[0] == nullptr) {
        if (entry != nullptr) fnmSetLastErrorNet(EAFNOSUPPORT);
        return 0;
    }
    memcpy(&addresses[0], entry->h_addr_list[0], sizeof addresses[0]);
    in_addr numeric;
    // A numeric address is taken literally: whoever gives one gets that address and no loopback
    // alternative.
    if (inet_pton(AF_INET, host, &numeric) == 1) return 1;
    if ((ntohl(addresses[0].s_addr) >> 24) == 127 || !fnmIsLocalHost(host)) return 1;
    addresses[1].s_addr = htonl(INADDR_LOOPBACK);
    return 2;
}

namespace {

// A TCP socket set up for a data-server connection, or -1.
int newDizSocket() {
    int fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (fd < 0) {
        fnmSetLastErrorNet(errno);
        return -1;
    }
    int one = 1;
    // The buffer sizes are set before connect because TCP settles its window scaling during the
    // handshake; TCP_NODELAY keeps small requests from waiting for the acknowledgement of earlier
    // data.
    int size = fnmDizSocketBufferSize;
    if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0) {
        fnmSetLastErrorNet(errno);
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// The default port is loaded first and replaced only if the name carries one. Addresses are tried
// in order until one connects, and the session's last error then describes the latest failed
// attempt. With a null result the connect exchange is skipped and the bare socket returned.
int fnmConnectToDiz(const char *name, fnmDizConnectResult *result) {
    unsigned short port = fnmGetDizPort(nullptr);
    char host[fnmHostNameSize];
    fnmParseName(name, &port, host);
    in_addr candidates[2];
    const int count = fnmServerAddresses(host, candidates);
    if (count == 0) return -1;
    int fd = -1;
    for (int i = 0; i < count && fd < 0; ++i) {
        // Each candidate gets a fresh socket, since the state of a socket after a failed connect
        // is unspecified.
        fd = newDizSocket();
        if (fd < 0) return -1;
        struct sockaddr_in address;
        memset(&address, 0, sizeof address);
        address.sin_family = AF_INET;
        address.sin_port = port;
        address.sin_addr = candidates[i];
        // Without session data there is a single attempt. The limit counts connects, not retries:
        // with 3, the third EADDRINUSE gives up. A limit of 0 still makes one attempt.
        uint32_t limit = fnmSessionDataGet() ? fnmSessionDataGet()->connectAttempts : 1;
        uint32_t attempts = 0;
        for (;;) {
            if (connect(fd, reinterpret_cast<struct sockaddr *>(&address), sizeof address) == 0)
                break;
            int err = errno;
            fnmSetLastErrorNet(err);
            ++attempts;
            // Only EADDRINUSE is worth repeating on the same address, as another local port may be
            // free the next time.
            if (err != EADDRINUSE || attempts >= limit) {
                close(fd);
                fd = -1;
                // A server of this host that refuses its name's address may
                // listen on loopback alone: the next candidate.
                if (err != ECONNREFUSED) return -1;
                break;
            }
            sleep(0);
        }
    }
    if (fd < 0) return -1;
    if (result != nullptr && fnmInitDizConnection(fd, name, *result) == -1) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends our version range, time-out and identity, then judges the reply in two steps: the version
// first, then the server's own error. The socket stays open on both refusals, and result keeps the
// reply for the caller to free.
int fnmInitDizConnection(int socket, const char *name, fnmDizConnectResult &result) {
    // Cleared so that an error left by an earlier connect attempt is not taken for one of this
    // exchange.
    fnmClearLastError();
    fnmDizConnectRequest request;
    memset(&request, 0, sizeof request);
    request.lowVersion = fnmDizVersionLow;
    request.highVersion = fnmDizVersionHigh;
    request.rpcTimeout = static_cast<uint32_t>(fnmGetRpcTimeout());
    fnmSetDizId(request.client);

    // A local wrapper that does not close the descriptor when it goes out of scope, so the
    // connection outlives it on success.
    DizSocketKnownHost peer(socket, name);
    int status = fnmHelloCall(peer, fnmDizMsgConnect, &request, fnmDizMsgConnectResult, &result,
                              nullptr);
    if (status != 0) return status;
    // The server's range has to lie inside ours, not merely overlap it: with 3..3 here, a reply of
    // 2..3 is refused.
    if (result.lowVersion < fnmDizVersionLow || result.highVersion > fnmDizVersionHigh) {
        fciSignal(fvErrorLevelSystemError, &fnmeDizVersionMismatchErr, nullptr, name ? name : "");
        return -1;
    }
    if (result.error.code != 0) {
        fciSignal(fvErrorLevelSystemError, &fnmeDizInitConnErr, nullptr, name ? name : "",
                  result.error.message());
        // The caller learns the server's reason (a refused authentication,
        // the connection limit) from the session's last error.
        fnmSetLastErrorDiz(result.error.code, result.error.message());
        return -1;
    }
    return 0;
}

}  // extern "C"

// ---- Messages ------------------------------------------------------------------------

int Send_Raw_Msg(fnmDizSocket &socket, const void *data, int length) {
    const char *bytes = static_cast<const char *>(data);
    int remaining = length;
    while (remaining > 0) {
        // MSG_NOSIGNAL: a peer that went away must give EPIPE here, not a
        // SIGPIPE that ends the whole process.
        ssize_t sent = send(socket.getSocket(), bytes, static_cast<size_t>(remaining),
                            MSG_NOSIGNAL);
        if (sent > 0) {
            bytes += sent;
            remaining -= static_cast<int>(sent);
            continue;
        }
        // A signal that arrives before any byte was taken is no failure; the same bytes are
        // offered again.
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0) {
            const char *detail = set_nm_net_error_and_get_string(errno);
            signalWithHostAndText(fnmeDizSendErr, socket, detail ? detail : "unknown error code");
        } else {
            set_nm_net_error_and_get_string(errno);
            signalWithHostAndText(fnmeDizSendErr, socket, "send() returned invalid value");
        }
        // Part of the message may already be with the peer, which would read whatever follows as
        // the rest of it, so the connection cannot be used again.
        socket.disconnect();
        return -1;
    }
    return 0;
}

int fnmSendMsg(fnmDizSocket &socket, fnmDizMsgType type, void *message) {
    CPackageBuffer buffer;
    fnmPackInit(&buffer);
    // The overflow flag is tested as well as the result. Nothing has been sent at this point, so
    // the connection is left open, unlike after a failed send.
    if (Package_Msg(buffer, type, message) != 0 || buffer.overflow) {
        // A message that did not fit is never sent cut: the peer would be
        // out of step for good. The packer left the reason as last error.
        signalWithHostAndText(fnmeDizSendErr, socket, fnmDizLastErrorText());
        return -1;
    }
    return Send_Raw_Msg(socket, buffer.data, buffer.used);
}

int fnmSendHeartBeat(fnmDizSocket &socket) {
    return fnmSendMsg(socket, fnmDizMsgHeartBeat, nullptr);
}

// The caller must ask for at least one byte: recv with size 0 returns 0, which would be read below
// as a closed peer.
int Receive_Raw_Once(fnmDizSocket &socket, int quiet, int reportTimeout, void *buffer, int size,
                     int timeoutMs) {
    // Bytes already there are taken at once; only an empty socket is
    // waited for (a wake-up and a system call fewer per message when
    // answers follow each other).
    ssize_t got;
    do {
        // MSG_DONTWAIT affects this call alone and leaves the descriptor's mode unchanged; EAGAIN
        // then means empty, not broken.
        got = recv(socket.getSocket(), buffer, static_cast<size_t>(size), MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        struct pollfd poller;
        poller.fd = socket.getSocket();
        poller.events = POLLIN;
        poller.revents = 0;
        int ready;
        do {
            ready = poll(&poller, 1, timeoutMs);
        } while (ready < 0 && errno == EINTR);
        if (ready < 0) return receiveFailed(socket, errno);
        // The last error is set after the signal, so that nothing done while reporting can replace
        // ETIMEDOUT.
        if (ready == 0) {
            if (reportTimeout) signalWithHost(fnmeDizConnectionTimeoutErr, socket);
            fnmSetLastErrorNet(ETIMEDOUT);
            return -1;
        }
        do {
            got = recv(socket.getSocket(), buffer, static_cast<size_t>(size), 0);
        } while (got < 0 && errno == EINTR);
    }
    // A reset is folded into an orderly close, so both give the same record and the same
    // ECONNRESET, and quiet silences both.
    if (got < 0 && errno == ECONNRESET) got = 0;
    if (got < 0) return receiveFailed(socket, errno);
    if (got == 0) {
        if (!quiet) signalWithHost(fnmeDizBrokenConnectionErr, socket);
        fnmSetLastErrorNet(ECONNRESET);
        return -1;
    }
    return static_cast<int>(got);
}

// The time-out is asked for before each part and covers that part alone, so a peer that sends
// slowly but steadily can take longer in total. A length of 0, as for an empty body, returns at
// once without waiting.
int Receive_Raw_Bytes(fnmDizSocket &socket, int quiet, void *buffer, int length) {
    char *bytes = static_cast<char *>(buffer);
    int wanted = length;
    while (wanted > 0) {
        int got = Receive_Raw_Once(socket, quiet, 1, bytes, wanted, fnmDizReceiveTimeoutMs());
        if (got < 0) {
            // Some bytes of the unit may have been consumed already, so the next read would start
            // in the middle of a message.
            socket.disconnect();
            return -1;
        }
        bytes += got;
        wanted -= got;
    }
    return 0;
}

// Converts in place and so must run exactly once per header; on a little-endian host a second pass
// would swap the fields back.
void Unpackage_Header(fnmDizMsgHeader &header) {
    header.type = ntohl(header.type);
    header.bodyLength = ntohl(header.bodyLength);
}

int fnmReceiveMessageHeader(fnmDizSocket &socket, int quiet, fnmDizMsgHeader &header) {
    for (;;) {
        if (Receive_Raw_Bytes(socket, quiet, &header, fnmFrameHeaderSize) != 0) return -1;
        Unpackage_Header(header);
        // Only the header of a heartbeat is consumed before the next one is read. A heartbeat must
        // therefore have no body, or its bytes would be taken for a header.
        if (header.type != fnmDizMsgHeartBeat) return 0;
    }
}

namespace {

// Reads the body a header (already checked against the receive area)
// announces into buffer, ready to unpack from its start.
int receiveBody(fnmDizSocket &socket, int quiet, const fnmDizMsgHeader &header,
                CPackageBufferIn &buffer) {
    // The cast to int below relies on the caller having run refuseOversizedBody, which also keeps
    // the read within buffer.body.
    fnmUnpackInit(&buffer, header.type, header.bodyLength);
    buffer.header = header;
    return Receive_Raw_Bytes(socket, quiet, buffer.body, static_cast<int>(header.bodyLength));
}

}  // namespace

// The size check has to stand between the two reads: it needs the header, and the body must not be
// read without it.
int Receive_Raw_Msg(fnmDizSocket &socket, int quiet, CPackageBufferIn &buffer) {
    fnmDizMsgHeader header;
    if (fnmReceiveMessageHeader(socket, quiet, header) != 0) return -1;
    if (refuseOversizedBody(socket, header) != 0) return -1;
    return receiveBody(socket, quiet, header, buffer);
}

// The receive buffer is too large for the stacks of server threads; one
// allocation per message.
CPackageBufferIn *fnmNewReceiveBuffer(void) {
    void *buffer = fosMalloc(sizeof(CPackageBufferIn));
    if (buffer == nullptr) fnmSetLastErrorNet(ENOMEM);
    return static_cast<CPackageBufferIn *>(buffer);
}

int fnmReceiveMsg(fnmDizSocket &socket, fnmDizMsgType expected, void *message) {
    // Answers to asynchronous requests sent earlier on this connection
    // come first: they are read into their blocks before this reply.
    fnmDizSettleAio(socket.getSocket());
    CPackageBufferIn *buffer = fnmNewReceiveBuffer();
    if (buffer == nullptr) return -1;
    int result = Receive_Raw_Msg(socket, 0, *buffer);
    if (result == 0) {
        // The type is compared after the body has been read, which is what leaves the stream at
        // the next header when the message is refused.
        if (buffer->header.type != static_cast<uint32_t>(expected)) {
            signalWithHost(fnmeDizUnexpectedMsgErr, socket);
            fnmSetLastErrorErrno(EINVAL);
            result = -1;
        } else {
            result = unpackReported(socket, *buffer, message);
        }
    }
    fosFree(buffer);
    return result;
}

// Quiet suppresses only the report of a closed or reset connection; time-outs and other receive
// errors are still signalled. type is untouched when receiving fails, but is set when only the
// unpacking fails.
int fnmReceiveAnyMsg(fnmDizSocket &socket, void *message, uint32_t &type) {
    CPackageBufferIn *buffer = fnmNewReceiveBuffer();
    if (buffer == nullptr) return -1;
    int result = Receive_Raw_Msg(socket, 1, *buffer);
    if (result == 0) {
        // The number as it came: a value no message type has must never be
        // held in the enumeration.
        type = buffer->header.type;
        result = unpackReported(socket, *buffer, message);
    }
    fosFree(buffer);
    return result;
}

// For callers that look at the header before choosing a message structure. header must be the one
// just read from this socket, in host order, with none of its body consumed.
int fnmReceiveMessageBody(fnmDizSocket &socket, const fnmDizMsgHeader &header, void *message) {
    if (refuseOversizedBody(socket, header) != 0) return -1;
    CPackageBufferIn *buffer = fnmNewReceiveBuffer();
    if (buffer == nullptr) return -1;
    int result = receiveBody(socket, 0, header, *buffer);
    if (result == 0) result = unpackReported(socket, *buffer, message);
    fosFree(buffer);
    return result;
}

int fnmServerCall(fnmDizSocket &socket, fnmDizMsgType request, void *requestMessage,
                  fnmDizMsgType reply, void *replyMessage) {
    // Checked before the send, so that no request goes out whose reply would be left unread.
    if (fcmSessionProcessCleanupDisableCheck()) return -1;
    if (fnmSendMsg(socket, request, requestMessage) != 0) return -1;
    return fnmReceiveMsg(socket, reply, replyMessage);
}

// Reads the header by itself, because its type decides which structure the body belongs to. A
// challenge is unpacked, answered, and the next header takes its place; from there both routes
// share the code that reads the final reply.
int fnmHelloCall(fnmDizSocket &socket, fnmDizMsgType hello, void *request, fnmDizMsgType reply,
                 void *replyMessage, int *challenged) {
    if (challenged != nullptr) *challenged = 0;
    if (fcmSessionProcessCleanupDisableCheck()) return -1;
    if (fnmSendMsg(socket, hello, request) != 0) return -1;
    fnmDizMsgHeader header;
    if (fnmReceiveMessageHeader(socket, 0, header) != 0) return -1;
    if (header.type == static_cast<uint32_t>(fnmDizMsgAuthChallenge)) {
        // Set as soon as the challenge is seen, so the caller learns of it even if answering
        // fails.
        if (challenged != nullptr) *challenged = 1;
        fnmDizAuthChallenge challenge;
        // Zeroed so that fnmFreeMsg finds null fields, not stack contents, when unpacking stops
        // part way.
        memset(&challenge, 0, sizeof challenge);
        if (fnmReceiveMessageBody(socket, header, &challenge) != 0) {
            fnmFreeMsg(fnmDizMsgAuthChallenge, &challenge);
            return -1;
        }
        char server[fnmHostInfoSize];
        // For a DizSocketKnownHost this is the name the caller connected to, not the result of an
        // address lookup.
        socket.host_info(server);
        fnmDizAuthAnswer answer;
        memset(&answer, 0, sizeof answer);
        unsigned char bytes[fvsecAnswerSize];
        const int made = fnmAuthAnswer(static_cast<uint32_t>(hello), challenge, server, answer,
                                       bytes);
        fnmFreeMsg(fnmDizMsgAuthChallenge, &challenge);
        if (made != 0) {
            // The server waits for an answer this process cannot give.
            if (fnmGetLastErrorCode() == EPROTO)
                signalWithHostAndText(fnmeDizUnpackageErr, socket, "a challenge of another kind");
            socket.disconnect();
            return -1;
        }
        const int sent = fnmSendMsg(socket, fnmDizMsgAuthAnswer, &answer);
        memset(bytes, 0, sizeof bytes);
        // Overwrites header with that of the message after the answer. A second challenge is not
        // answered: it reaches the type check below and is refused as unexpected.
        if (sent != 0 || fnmReceiveMessageHeader(socket, 0, header) != 0) return -1;
    }
    if (refuseOversizedBody(socket, header) != 0) return -1;
    CPackageBufferIn *buffer = fnmNewReceiveBuffer();
    if (buffer == nullptr) return -1;
    int result = receiveBody(socket, 0, header, *buffer);
    if (result == 0) {
        if (header.type != static_cast<uint32_t>(reply)) {
            signalWithHost(fnmeDizUnexpectedMsgErr, socket);
            fnmSetLastErrorErrno(EINVAL);
            result = -1;
        } else {
            result = unpackReported(socket, *buffer, replyMessage);
        }
    }
    fosFree(buffer);
    return result;
}

// Never returns null, so the text can go straight into a %s record.
const char *fnmDizLastErrorText(void) {
    const char *text = fnmGetLastErrorString();
    return (text != nullptr && text[0] != '\0') ? text : "unknown error code";
}

// ---- Down-host set -----------------------------------------------------------------------

extern "C" {

void fnmDownDIZHost(const char *host) {
    if (host == nullptr) return;
    if (downHosts == nullptr) {
        downHosts = fst_init_table(fst_strcmp, fst_strhash);
        if (downHosts == nullptr) return;
    }
    // Looked up first, so marking a host down twice neither allocates nor replaces the stored key.
    if (fst_lookup(downHosts, reinterpret_cast<fst_key>(host), nullptr)) return;
    // The table keeps the pointer it is given, so it gets a copy that does not depend on the
    // caller's string; if the insert fails, the copy is still ours to free.
    char *copy = fv_strdup(host);
    if (copy == nullptr) return;
    if (fst_insert(downHosts, reinterpret_cast<fst_key>(copy), nullptr) < 0) fosFree(copy);
}

void fnmUpDIZHost(const char *host) {
    if (downHosts == nullptr || host == nullptr) return;
    fst_key key = reinterpret_cast<fst_key>(host);
    void *value = nullptr;
    // The key is passed by address so that fst_delete can hand back the table's own pointer. That
    // copy is what gets freed, not the caller's host.
    if (fst_delete(downHosts, &key, &value)) fosFree(reinterpret_cast<void *>(key));
}

int fnm_any_diz_hosts_down(void) {
    return (downHosts != nullptr && downHosts->num_entries > 0) ? 1 : 0;
}

// Hosts match as whole strings, so "node1" and "node1:6779" are separate entries; ask with the
// spelling that was used to mark the host down.
int fnm_is_diz_host_down(char *host) {
    if (downHosts == nullptr || host == nullptr) return 0;
    return fst_lookup(downHosts, reinterpret_cast<fst_key>(host), nullptr) ? 1 : 0;
}

}  // extern "C"
