// The event monitor: its attachment, its switches, and the records of the
// events the server produces.
#include "lockserver/fls_evmn.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <new>

#include "dataserver/diz_error.h"
#include "fileaccess/fnm_file.h"
#include "fileaccess/fnm_host.h"
#include "platform/fos.h"

// Sends datagrams about lock, transaction, wait, deadlock and connection events to at most one
// attached monitor, and answers the requests that attach it and set its switches. This mask has
// one bit for each event kind to be produced; update() derives it from the switches and the
// attachment, so it must run after either changes. A producer fills the sender's single shared
// record, and send() numbers it and passes it to the socket. Lock and begin-transaction events
// need a prepare call first and a second call that completes and sends the record.
uint32_t flsEvmnActive = 0;

namespace {

// Made by the first flsevmn() call and kept when a monitor detaches, so the switches keep their
// settings for the next one to attach.
CFlsevmn_s *gEvmn = nullptr;

// These are the request kinds a client puts in q->kind, a numbering separate from the fvlsEvmn
// event kinds, so the two must not be mixed.
enum : uint32_t {
    kAttach = 1,
    kDetach = 2,
    kSetLock = 3,
    kSetWait = 4,
    kSetTrans = 5,
    kSetConnect = 6,
    kSetDeadlock = 7,
    kGetLock = 8,
    kGetWait = 9,
    kGetDeadlock = 10,
    kGetTrans = 11,
    kGetConnect = 12,
    kAttached = 13
};

// Every request starts with this as its result. A switch setting leaves it in place, and kAttached
// returns it to say that a monitor is attached.
const uint32_t kNoAnswer = 0xFFFFFFFFu;  // -1

// The kind is a bit position in a 32-bit word and has to stay below 32; kind 3 gives 8.
uint32_t bit(uint32_t kind) { return 1u << kind; }

// The attached monitor's record, or null when nothing is produced.
CZeradiApplication *app() { return gEvmn != nullptr ? gEvmn->app : nullptr; }

// Starts a record of kind: pending, its kind and time.
fvlsEventsMonitorMessage *begin(uint32_t kind) {
    // The body is not cleared, so a field the producer does not set still holds what an earlier
    // event left there. Null means that no monitor is attached and the producer has nothing to do.
    CZeradiApplication *a = app();
    if (a == nullptr) return nullptr;
    a->pending = 0;
    a->record.kind = kind;
    return &a->record;
}

void sendPending() {
    if (CZeradiApplication *a = app()) a->send();
}

void keyResource(fvlsResourceId *r, const flsuResrc *key, uint32_t level, uint32_t partition) {
    fillResrc(r, level, partition, key->id[0], key->id[1], key->id[2], key->id[3]);
}

// The client of a known transaction; an unknown one is cleared.
void slotClient(fvlsClientId *c, const TidTbl *tids, uint32_t tid) {
    const int slot = tids != nullptr ? flsSlotOf(tids, tid) : -1;
    if (slot < 0) {
        clearClientId(c);
        return;
    }
    const TidTblEntry &e = tids->slot[slot];
    fillClientId(c, e.userId, e.processId, tids->hostName[slot]);
}

// The text can contain a host name sent by a client, so it is passed as a value for "%s" and a
// percent sign in it is not taken as a conversion.
void report(const char *text) { flsSyslogFunction(dizPriorityError, "%s", text); }

// Every IPv4 address of host, at most max; the count (0 when it does not
// resolve).
int resolve(const char *host, struct in_addr *addresses, int max) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps getaddrinfo from listing the same address once for each type,
    // which would use up the max places with duplicates.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *list = nullptr;
    if (host == nullptr || host[0] == '\0' || getaddrinfo(host, nullptr, &hints, &list) != 0)
        return 0;
    int n = 0;
    // The cast holds because the hints ask for AF_INET only.
    for (addrinfo *i = list; i != nullptr && n < max; i = i->ai_next)
        addresses[n++] = reinterpret_cast<sockaddr_in *>(i->ai_addr)->sin_addr;
    freeaddrinfo(list);
    return n;
}

}  // namespace

// ---- The sender -------------------------------------------------------------------

CZeradiApplication::CZeradiApplication(int socket, const CFlsEvmnRequest &d,
                                       const struct sockaddr_in &a, uintptr_t client)
    : udpSocket(socket), address(a), addressLength(sizeof a), clientSocket(client) {
    memset(&record, 0, sizeof record);
    // A constructor has no result to report a failure with, so a failed copy leaves description
    // null and the attach request tests for that afterwards.
    description = new (std::nothrow) CFlsEvmnRequest(d);
}

CZeradiApplication::~CZeradiApplication() {
    // The sender owns its UDP socket from construction on, so deleting it is what ends the
    // connection to the monitor.
    disconnectMonitor(udpSocket);
    delete description;
}

int CZeradiApplication::send() {
    // A record goes out once: after a send, further calls do nothing until a producer sets pending
    // back to 0.
    if (pending != 0) return 0;
    // The number rises before the attempt and whatever its outcome, so a datagram that is lost
    // shows up as a gap in the sequence the monitor receives.
    record.sequence = ++counter;
    pending = -1;
    // A monitor that takes nothing costs the server this one call.
    return fnmSendEvmnMsg(udpSocket, record, &address, addressLength);
}

// ---- Record helpers -----------------------------------------------------------------

extern "C" {

void clearResourceId(fvlsResourceId *r) { memset(r, 0, sizeof *r); }
void clearUnlockMessage(fvlsUnlockMessage *m) { memset(m, 0, sizeof *m); }
void clearClientId(fvlsClientId *c) { memset(c, 0, sizeof *c); }

void fillResrc(fvlsResourceId *r, uint32_t level, uint32_t partition, uint32_t id0, uint32_t id1,
               uint32_t id2, uint32_t id3) {
    // Level and partition come before the key's own ids: level 2, partition 5 and ids 7, 1, 9, 0
    // are stored as 2, 5, 7, 1, 9, 0.
    r->ids[0] = level;
    r->ids[1] = partition;
    r->ids[2] = id0;
    r->ids[3] = id1;
    r->ids[4] = id2;
    r->ids[5] = id3;
}

void fillClientId(fvlsClientId *c, uint32_t userId, uint32_t processId, const char *host) {
    c->word1 = userId;
    c->word2 = processId;
    fv_strcpyn(c->name, host != nullptr ? host : "", int(sizeof c->name));
}

void fillBt(fvlsBeginTransactionMessage *m, time_t when, uint32_t tid, uint32_t partition,
            uint32_t fdId, const char *fdName, uint32_t userId, uint32_t processId,
            const char *host, uint32_t machineType) {
    m->timestamp = when;
    m->words[0] = tid;
    m->words[1] = partition;
    m->words[2] = fdId;
    fv_strcpyn(m->text, fdName != nullptr ? fdName : "", int(sizeof m->text));
    fillClientId(&m->client, userId, processId, host);
    // The upper half holds the machine type and the lower half stays 0 for the outcome that
    // flsEvmnBeginDone adds. Machine type 3 gives 0x00030000 here and 0x00030001 after a success.
    m->word4 = (machineType & 0xFFFFu) << 16;
}

void fillEt(fvlsEndTransactionMessage *m, time_t when, uint32_t kind, uint32_t partition,
            uint32_t tid, uint32_t success) {
    m->timestamp = when;
    m->words[0] = kind;
    m->words[1] = partition;
    m->words[2] = tid;
    m->words[3] = success;
}

void saveUintInFile(FILE *file, uint32_t value) { fprintf(file, "%u ", value); }

int hookupToMonitor(uint16_t port, const char *host, struct sockaddr_in *address,
                    unsigned *length) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return -1;
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The present flags are read first so that O_NONBLOCK is added to them instead of replacing
    // them.
    int flags = fcntl(s, F_GETFL, 0);
    if (flags < 0) {
        fputs("In hookupToMonitor: error from fcntl - F_GETFL - set non-blocking\n", stderr);
        close(s);
        return -1;
    }
    // The events are sent from within the server's own work, so a full socket buffer has to fail
    // the send at once and not make the server wait.
    if (fcntl(s, F_SETFL, flags | O_NONBLOCK) < 0) {
        fputs("In hookupToMonitor: error from fcntl - F_SETFL - set non-blocking\n", stderr);
        close(s);
        return -1;
    }
    struct in_addr first;
    // Only the first address is taken. The attach request replaces it with the client's own
    // address when the client is on another machine.
    if (resolve(host, &first, 1) != 1) {
        close(s);
        return -1;
    }
    memset(address, 0, sizeof *address);
    address->sin_family = AF_INET;
    address->sin_port = htons(port);
    address->sin_addr = first;
    *length = sizeof *address;
    return s;
}

void disconnectMonitor(int socket) {
    if (socket >= 0) close(socket);
}

// ---- Producing ----------------------------------------------------------------------

void flsEvmnLockPrepare(const TidTbl *tids, const flmProtLockArg *q) {
    // Nothing is sent here. The fields common to the whole request are filled once, and
    // flsEvmnLockLevel then adds the resource, mode and outcome of each level and sends.
    fvlsEventsMonitorMessage *m = begin(fvlsEvmnLock);
    if (m == nullptr) return;
    fvlsLockMessage &x = m->body.lock;
    x.timestamp = time(nullptr);
    x.word1 = q->tranId;
    clearResourceId(&x.resource);
    x.word2 = 0;
    slotClient(&x.client, tids, q->tranId);
    // slotClient clears the client when the transaction is unknown, and the user id from the
    // request then takes the place of the 0.
    if (x.client.word1 == 0) x.client.word1 = q->userId;
    x.word3 = 0;
}

// Has to follow flsEvmnLockPrepare, because it does not call begin() and relies on the kind,
// transaction and client already in the record. Setting pending back to 0 lets one prepared
// request send a record for each level. An event produced in between would overwrite those fields
// unless flsEvmnSave and flsEvmnRestore enclose it.
void flsEvmnLockLevel(const flsuResrc *key, uint32_t level, uint32_t partitionWord, uint32_t mode,
                      uint32_t outcome) {
    CZeradiApplication *a = app();
    if (a == nullptr) return;
    // The rest of the record is the prepared request's.
    a->pending = 0;
    fvlsLockMessage &x = a->record.body.lock;
    x.timestamp = time(nullptr);
    keyResource(&x.resource, key, level, partitionWord);
    x.word2 = mode;
    x.word3 = outcome;
    a->send();
}

void flsEvmnUnlock(uint32_t tid, const flsuResrc *key, uint32_t level, uint32_t partitionWord,
                   uint32_t released) {
    fvlsEventsMonitorMessage *m = begin(fvlsEvmnUnlock);
    if (m == nullptr) return;
    clearUnlockMessage(&m->body.unlock);
    m->body.unlock.timestamp = time(nullptr);
    m->body.unlock.word1 = tid;
    keyResource(&m->body.unlock.resource, key, level, partitionWord);
    m->body.unlock.word2 = released;
    sendPending();
}

void flsEvmnBeginPrepare(const flmProtBeginTransArg *q) {
    fvlsEventsMonitorMessage *m = begin(fvlsEvmnBeginTransaction);
    if (m == nullptr) return;
    fillBt(&m->body.beginTransaction, time(nullptr), q->head[0], q->head[1], q->head[2], q->text1,
           q->tail[0], q->tail[1], q->text2, q->tail[2]);
}

void flsEvmnBeginDone(uint32_t tid, uint32_t success) {
    CZeradiApplication *a = app();
    if (a == nullptr) return;
    a->pending = 0;
    fvlsBeginTransactionMessage &x = a->record.body.beginTransaction;
    x.words[0] = tid;
    // The mask keeps the machine type stored by fillBt and replaces only the lower half with 1 or
    // 0.
    x.word4 = (x.word4 & 0xFFFF0000u) | (success ? 1u : 0u);
    a->send();
}

void flsEvmnEndTrans(uint32_t kind, uint32_t partitionWord, uint32_t tid, uint32_t success) {
    fvlsEventsMonitorMessage *m = begin(fvlsEvmnEndTransaction);
    if (m == nullptr) return;
    // Kinds 0 and 1 are passed on as they are and any other value is reported as 2.
    fillEt(&m->body.endTransaction, time(nullptr), kind <= 1 ? kind : 2u, partitionWord, tid,
           success);
    sendPending();
}

void flsEvmnDowngrade(uint32_t tid, uint32_t success) {
    fvlsEventsMonitorMessage *m = begin(fvlsEvmnDowngrade);
    if (m == nullptr) return;
    m->body.downgrade.timestamp = time(nullptr);
    m->body.downgrade.words[0] = tid;
    m->body.downgrade.words[1] = success;
    sendPending();
}

void flsEvmnWaitFailed(const Req *q) {
    fvlsEventsMonitorMessage *m = begin(fvlsEvmnWaitFailed);
    if (m == nullptr) return;
    fvlsWaitFailedMessage &x = m->body.waitFailed;
    x.timestamp = time(nullptr);
    x.word1 = q->tid;
    const flmResrc &r = q->entryCopy.resource;
    fillResrc(&x.resource, r.level, q->request.request, r.ids[0], r.ids[1], r.ids[2], r.ids[3]);
    x.word2 = q->mode;
    x.word3 = q->request.userId;
    sendPending();
}

void flsEvmnWaitSucceeded(const TidTbl *tids, const Req *q) {
    fvlsEventsMonitorMessage *m = begin(fvlsEvmnWaitSucceeded);
    if (m == nullptr) return;
    fvlsWaitSucceededMessage &x = m->body.waitSucceeded;
    const time_t now = time(nullptr);
    x.timestamp = now;
    x.word1 = q->tid;
    const flmResrc &r = q->entryCopy.resource;
    fillResrc(&x.resource, r.level, q->request.request, r.ids[0], r.ids[1], r.ids[2], r.ids[3]);
    x.word2 = q->mode;
    slotClient(&x.client, tids, q->tid);
    const uint32_t since = q->requestTime;
    // The wait is in whole seconds, and the test keeps the unsigned subtraction from wrapping:
    // from 990 to 1000 gives 10, while a request time of 1005 against 1000 gives 0 and not a huge
    // number.
    x.word3 = uint32_t(now) > since ? uint32_t(now) - since : 0;
    sendPending();
}

void flsEvmnDeadlockFirst(uint32_t tid) {
    fvlsEventsMonitorMessage *m = begin(fvlsEvmnDeadlockFirst);
    if (m == nullptr) return;
    m->body.deadlockFirst.timestamp = time(nullptr);
    m->body.deadlockFirst.word = tid;
    sendPending();
}

void flsEvmnDeadlock(uint32_t tid) {
    fvlsEventsMonitorMessage *m = begin(fvlsEvmnDeadlock);
    if (m == nullptr) return;
    m->body.deadlock.word = tid;
    sendPending();
}

void flsEvmnConnect(const char *host, int socket) {
    fvlsEventsMonitorMessage *m = begin(fvlsEvmnConnect);
    if (m == nullptr) return;
    m->body.connect.timestamp = time(nullptr);
    fillClientId(&m->body.connect.client, 0, 0, host);
    // The socket number is what pairs this record with the later disconnect, which carries no
    // host.
    m->body.connect.word1 = uint32_t(socket);
    m->body.connect.word2 = 0;
    sendPending();
}

void flsEvmnDisconnect(int socket) {
    fvlsEventsMonitorMessage *m = begin(fvlsEvmnDisconnect);
    if (m == nullptr) return;
    m->body.disconnect.timestamp = time(nullptr);
    m->body.disconnect.word = uint32_t(socket);
    sendPending();
}

// Used with flsEvmnRestore around events that are produced while a prepared record still waits for
// its second call, as all producers share one record.
void flsEvmnSave(flsEvmnSaved *s) {
    CZeradiApplication *a = app();
    s->saved = a != nullptr;
    if (a == nullptr) return;
    s->pending = a->pending;
    s->record = a->record;
}

void flsEvmnRestore(const flsEvmnSaved *s) {
    CZeradiApplication *a = app();
    // Nothing is put back when no monitor was attached at the save or when it has detached since.
    if (!s->saved || a == nullptr) return;
    a->pending = s->pending;
    // The numbering is not turned back with the record. If 8 was the last number at the save and
    // two events followed, the restored record keeps 10 and the next send uses 11.
    const uint32_t sequence = a->record.sequence;
    a->record = s->record;
    a->record.sequence = sequence;
}

// ---- Attachment ---------------------------------------------------------------------

void flsEvmnProcessRequest(const CFlsEvmnRequest *q, CFlsEvmnResult *r, const flsEvmnClient *c) {
    CFlsevmn_s *monitor = flsevmn();
    if (monitor == nullptr || c == nullptr) {
        r->result = kNoAnswer;
        r->word = 0;
        return;
    }
    monitor->processRequest(q, r, c);
}

void flsEvmnClientGone(uintptr_t id, int socket) {
    CZeradiApplication *a = app();
    // When the client that attached the monitor goes, the monitoring ends with it. No disconnect
    // event is produced, since its receiver is the one being detached.
    if (a != nullptr && a->clientSocket == id) {
        flsEvmnDetach();
        return;
    }
    if (socket >= 0 && flsEvmnOn(fvlsEvmnDisconnect)) flsEvmnDisconnect(socket);
}

void flsEvmnServerStopped(void) {
    fvlsEventsMonitorMessage *m = begin(fvlsEvmnLspmStopped);
    if (m == nullptr) return;
    m->body.lspmStopped.timestamp = time(nullptr);
    m->body.lspmStopped.word = 1;
    // The notice has to leave before the detachment, which deletes the sender and closes its
    // socket.
    sendPending();
    flsEvmnDetach();
}

void flsEvmnDetach(void) {
    if (gEvmn == nullptr || gEvmn->app == nullptr) return;
    delete gEvmn->app;
    gEvmn->app = nullptr;
    gEvmn->socket = -1;
    // With app null this sets the mask to 0, while the switches themselves are left alone.
    gEvmn->update();
}

}  // extern "C"

// ---- The monitor's state ------------------------------------------------------------

void CFlsevmn_s::update() {
    uint32_t mask = 0;
    if (app != nullptr) {
        // Lock events bring the transaction events with them, so either switch is enough for
        // begin, end and downgrade records.
        if (lockEvents)
            mask |= bit(fvlsEvmnLock) | bit(fvlsEvmnUnlock) | bit(fvlsEvmnBeginTransaction) |
                    bit(fvlsEvmnEndTransaction) | bit(fvlsEvmnDowngrade);
        if (transEvents)
            mask |= bit(fvlsEvmnBeginTransaction) | bit(fvlsEvmnEndTransaction) |
                    bit(fvlsEvmnDowngrade);
        if (waitEvents) mask |= bit(fvlsEvmnWaitFailed) | bit(fvlsEvmnWaitSucceeded);
        if (deadlockEvents) mask |= bit(fvlsEvmnDeadlockFirst) | bit(fvlsEvmnDeadlock);
        if (connectEvents || transEvents || lockEvents)
            mask |= bit(fvlsEvmnConnect) | bit(fvlsEvmnDisconnect);
        // The stop notice depends on no switch. With only waitEvents set, the mask holds the two
        // wait kinds and this one.
        mask |= bit(fvlsEvmnLspmStopped);
    }
    flsEvmnActive = mask;
}

void CFlsevmn_s::processRequest(const CFlsEvmnRequest *q, CFlsEvmnResult *r,
                                const flsEvmnClient *c) {
    r->result = kNoAnswer;
    r->word = 0;
    // The store after the switch relies on this being set: each case that ends in break chooses a
    // target, and all the others return.
    uint32_t *target = nullptr;
    switch (q->kind) {
    case kAttach: {
        if (app != nullptr) {
            r->result = flsEvmnAlreadyAttached;
            return;
        }
        sockaddr_in address;
        unsigned length = 0;
        // The name is resolved before the client is checked because the loopback test below needs
        // the address. From here on each refusal has to close udp itself, until a sender takes it
        // over.
        int udp = hookupToMonitor(q->port, q->host, &address, &length);
        if (udp < 0) return;
        // The datagrams go to the attaching client's own host only.
        bool allowed = false;
        if (c->local) {
            // This machine: its name, or a loopback address.
            allowed = fnmIsLocalHost(q->host) != 0 ||
                      (ntohl(address.sin_addr.s_addr) >> 24) == IN_LOOPBACKNET;
        } else {
            struct in_addr all[16];
            int n = resolve(q->host, all, 16);
            // A host may have several addresses, so one match among up to 16 is enough.
            for (int i = 0; i < n && !allowed; ++i) allowed = all[i].s_addr == c->peer.s_addr;
            // The address the client connected from replaces the first resolved one: a host with
            // addresses A and B that connects from B gets its datagrams at B.
            address.sin_addr = c->peer;
        }
        if (!allowed) {
            disconnectMonitor(udp);
            char text[dizErrorTextSize];
            snprintf(text, sizeof text,
                     "Event monitor refused: host %.256s is not the attaching client's.\n",
                     q->host);
            report(text);
            r->result = flsEvmnOtherHost;
            return;
        }
        app = new (std::nothrow) CZeradiApplication(udp, *q, address, c->id);
        if (app == nullptr || app->description == nullptr) {
            delete app;  // closes the socket
            app = nullptr;
            return;
        }
        socket = c->socket;
        update();
        return;
    }
    case kDetach:
        if (app == nullptr) {
            r->result = flsEvmnNotAttached;
            return;
        }
        // A requested detachment goes the same way as a server stop, so the monitor still receives
        // a final record before the socket closes.
        flsEvmnServerStopped();
        return;
    case kSetLock: target = &lockEvents; break;
    case kSetWait: target = &waitEvents; break;
    case kSetTrans: target = &transEvents; break;
    case kSetConnect: target = &connectEvents; break;
    case kSetDeadlock: target = &deadlockEvents; break;
    case kGetLock: r->result = lockEvents; return;
    case kGetWait: r->result = waitEvents; return;
    case kGetDeadlock: r->result = deadlockEvents; return;
    case kGetTrans: r->result = transEvents; return;
    case kGetConnect: r->result = connectEvents; return;
    case kAttached: r->result = app != nullptr ? kNoAnswer : 0; return;
    default: return;
    }
    *target = q->words[0];
    // The kind left from an earlier event is wiped, and the next begin() sets it again. The second
    // calls, flsEvmnLockLevel and flsEvmnBeginDone, do not set it.
    if (app != nullptr) app->record.kind = 0;
    update();
}

CFlsevmn_s *flsevmn() {
    // When memory runs out the pointer stays null, callers have to test the result, and the next
    // call tries again.
    if (gEvmn == nullptr) gEvmn = new (std::nothrow) CFlsevmn_s();
    return gEvmn;
}

void destroyEvmn() {
    // The sender is reached through gEvmn and has to be deleted first. This sends no stop notice;
    // flsEvmnServerStopped has to run earlier for that.
    flsEvmnDetach();
    delete gEvmn;
    gEvmn = nullptr;
    flsEvmnActive = 0;
}
