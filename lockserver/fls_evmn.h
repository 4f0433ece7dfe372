/*
 * fls_evmn: the event monitor, which reports what the lock server does to
 * a monitoring application as one UDP datagram per event
 * (messaging/fnm_event.h).
 *
 * A client attaches a monitor with a request of type 156 on its
 * connection, turns the kinds of events it wants on, and receives the
 * datagrams at the port it named, on the host of the connection that
 * attached it: an attach that names any other host is refused (4), since
 * the server would otherwise send its datagrams wherever any client
 * liked. One monitor at a time; the switches belong to the server and
 * keep their values across attachments.
 *
 * Request kinds (CFlsEvmnRequest.kind; the value of a switch is words[0];
 * the result is -1 unless said):
 *   1 attach (2 when one is attached, 4 another host, -1 also when the
 *     host cannot be resolved or no socket can be had)
 *   2 detach: a monitor-stopped datagram first (3 when none is attached)
 *   3 lock, 4 wait, 5 transaction, 6 connect, 7 deadlock events := value
 *   8 lock, 9 wait, 10 deadlock, 11 transaction, 12 connect events: read
 *   13 -1 when a monitor is attached, 0 otherwise
 *
 * Datagram words, by kind (client: user id, process id, host):
 *   1 lock       tid; resource; mode; client; outcome. One per level of a
 *                request (1 granted or held, 2 converted, 5 conflict, 6
 *                probe, 0 failure) and, when the request is not granted,
 *                one at its end (3 queued, 4 deadlock, 5 refused, 0 other)
 *   2 unlock     tid; resource; 1 released, 0 not
 *   3 begin      tid, partition, federation; federated-database name;
 *                client; success (bit 0) | machine type << 16
 *   4 end        end kind (0, 1, else 2), partition, tid, success
 *   5 downgrade  tid, success
 *   6 wait failed    tid; resource; mode; user id
 *   7 wait succeeded tid; resource; mode; client; seconds waited
 *   8 deadlock first tid closing the cycle; 9 deadlock: one tid of the path
 *   11 connect   client (0, 0, the client's address); socket; 0
 *   12 disconnect socket; 13 monitor stopped 1
 * A resource is {level, partition, id 0 to 3}.
 *
 * Cost while off: every event site tests one word (flsEvmnActive); no
 * record is built or formatted for a kind that is off.
 *
 * Every function runs under the server mutex.
 */
#ifndef FV_LOCKSERVER_FLS_EVMN_H
#define FV_LOCKSERVER_FLS_EVMN_H

#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>

#include "lockserver/fls_locktable.h"
#include "lockserver/fls_tidtbl.h"
#include "messaging/fnm_event.h"
#include "messaging/fnm_msg.h"

extern "C" {

/* Bit k is set while events of kind k are produced: a monitor is attached
 * and a switch that enables the kind is on. */
extern uint32_t flsEvmnActive;

static inline int flsEvmnOn(uint32_t kind) { return (flsEvmnActive >> kind) & 1u; }

/* Attach results beyond those of the table above. */
enum { flsEvmnAlreadyAttached = 2, flsEvmnNotAttached = 3, flsEvmnOtherHost = 4 };

/* The outcome word of a lock record. */
enum {
    flsEvmnFailed = 0,
    flsEvmnGranted = 1, /* or already held */
    flsEvmnConverted = 2,
    flsEvmnQueued = 3,
    flsEvmnDeadlocked = 4,
    flsEvmnConflict = 5, /* a level that conflicts; a request refused */
    flsEvmnProbed = 6
};

/* The client a request of type 156 comes from. */
typedef struct flsEvmnClient {
    uintptr_t id;        /* the door's client identity (flsSetCurrentClient) */
    int socket;          /* its socket; -1 for the in-process door */
    int local;           /* its peer is on this machine (always for in-process) */
    struct in_addr peer; /* its peer's IPv4 address (socket clients) */
} flsEvmnClient;

/* ---- Producing events (call only when flsEvmnOn(kind)) ------------------- */

/* A lock request's record: kind 1, tid and client (from the slot when
 * the transaction is known). */
void flsEvmnLockPrepare(const TidTbl *tids, const flmProtLockArg *request);
/* One level of the prepared request: resource, mode, outcome; sent. */
void flsEvmnLockLevel(const flsuResrc *key, uint32_t level, uint32_t partitionWord, uint32_t mode,
                      uint32_t outcome);
void flsEvmnUnlock(uint32_t tid, const flsuResrc *key, uint32_t level, uint32_t partitionWord,
                   uint32_t released);
void flsEvmnBeginPrepare(const flmProtBeginTransArg *request);
void flsEvmnBeginDone(uint32_t tid, uint32_t success);
void flsEvmnEndTrans(uint32_t kind, uint32_t partitionWord, uint32_t tid, uint32_t success);
void flsEvmnDowngrade(uint32_t tid, uint32_t success);
void flsEvmnWaitFailed(const Req *waiter);
void flsEvmnWaitSucceeded(const TidTbl *tids, const Req *waiter);
void flsEvmnDeadlockFirst(uint32_t tid);
void flsEvmnDeadlock(uint32_t tid);
void flsEvmnConnect(const char *host, int socket);
void flsEvmnDisconnect(int socket);

/* The record being built, kept across an operation nested in it (a
 * release inside a lock request) that produces records of its own. */
typedef struct flsEvmnSaved {
    int saved;
    int32_t pending;
    fvlsEventsMonitorMessage record;
} flsEvmnSaved;
void flsEvmnSave(flsEvmnSaved *saved);
void flsEvmnRestore(const flsEvmnSaved *saved);

/* ---- Attachment ------------------------------------------------------------ */

/* Serves a request of type 156 from client. */
void flsEvmnProcessRequest(const CFlsEvmnRequest *request, CFlsEvmnResult *result,
                           const flsEvmnClient *client);
/* The client's connection has closed: the monitor it attached is detached
 * without a monitor-stopped datagram; another client's closing is a
 * disconnect event. */
void flsEvmnClientGone(uintptr_t id, int socket);
/* The server stops: a monitor-stopped datagram, then detached. */
void flsEvmnServerStopped(void);
/* Detached without a datagram (a service that ends). */
void flsEvmnDetach(void);

/* Record helpers. */
void clearResourceId(fvlsResourceId *resource);
void clearUnlockMessage(fvlsUnlockMessage *message);
void clearClientId(fvlsClientId *client);
void fillResrc(fvlsResourceId *resource, uint32_t level, uint32_t partition, uint32_t id0,
               uint32_t id1, uint32_t id2, uint32_t id3);
void fillClientId(fvlsClientId *client, uint32_t userId, uint32_t processId, const char *host);
void fillBt(fvlsBeginTransactionMessage *message, time_t when, uint32_t tid, uint32_t partition,
            uint32_t fdId, const char *fdName, uint32_t userId, uint32_t processId,
            const char *host, uint32_t machineType);
void fillEt(fvlsEndTransactionMessage *message, time_t when, uint32_t kind, uint32_t partition,
            uint32_t tid, uint32_t success);
/* Writes "%u " to file. */
void saveUintInFile(FILE *file, uint32_t value);

/* A non-blocking UDP socket (SO_REUSEADDR) and the IPv4 address of host at
 * port (host order): the socket, or -1. */
int hookupToMonitor(uint16_t port, const char *host, struct sockaddr_in *address, unsigned *length);
void disconnectMonitor(int socket);

}  // extern "C"

/* The datagram sender of an attached monitor. */
class CMonitoringApplication {
public:
    virtual int send() = 0;
    virtual int receive() = 0;
    virtual ~CMonitoringApplication() {}
};

class CZeradiApplication : public CMonitoringApplication {
public:
    CZeradiApplication(int udpSocket, const CFlsEvmnRequest &description,
                       const struct sockaddr_in &address, uintptr_t client);
    ~CZeradiApplication() override;
    CZeradiApplication(const CZeradiApplication &) = delete;
    CZeradiApplication &operator=(const CZeradiApplication &) = delete;

    /* Sends the pending record with the next sequence number; 0, -1 when
     * the datagram did not leave (nothing else happens). */
    int send() override;
    int receive() override { return 0; }

    uint32_t counter = 0;
    fvlsEventsMonitorMessage record;
    int32_t pending = -1; /* 0: a record is prepared and not sent */
    int udpSocket;
    CFlsEvmnRequest *description; /* owned copy */
    struct sockaddr_in address;
    unsigned addressLength;
    uintptr_t clientSocket; /* the attaching client's identity */
};

/* The process-wide monitor state. */
class CFlsevmn_s {
public:
    void processRequest(const CFlsEvmnRequest *request, CFlsEvmnResult *result,
                        const flsEvmnClient *client);
    /* Recomputes flsEvmnActive from the switches and the attachment. */
    void update();

    CZeradiApplication *app = nullptr;
    uint32_t reserved1 = 0;
    uint32_t lockEvents = 0;
    uint32_t waitEvents = 0;
    uint32_t deadlockEvents = 0;
    uint32_t transEvents = 0;
    uint32_t connectEvents = 0;
    int socket = -1;
    uint32_t reserved2 = 0;
};

/* The singleton, made on first use. */
CFlsevmn_s *flsevmn();
/* Frees the singleton (detached without a datagram); the next flsevmn()
 * makes a fresh one with every switch off. */
void destroyEvmn();

#endif
