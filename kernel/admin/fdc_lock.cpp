// Locking a federation for maintenance: a reservation at its lock server,
// recorded in a lock file of the current directory that the unlock reads
// back to release it.
#include "admin/fdc_fd.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "admin/fdc.h"
#include "names/fns.h"
#include "objects/fom_boot.h"
#include "objects/fom_err.h"
#include "objects/fom_session.h"
#include "transactions/flm.h"

namespace {

/* The lock file: the federation's short name with this suffix. */
constexpr const char kLockFileSuffix[] = ".LCK";

/* The reservation and its release: the federation (level 0, its number)
 * held exclusively by the user, with the caller's flag; nothing else set. */
struct FederationReservation {
    alignas(flmLockArg) unsigned char bytes[sizeof(flmLockArg) + sizeof(flmReqEntry)];
    FederationReservation(uint32_t tranId, uint32_t fdNumber, int flag) {
        memset(bytes, 0, sizeof bytes);
        arg()->tranId = tranId;
        arg()->count = 1;
        flmReqEntry &e = arg()->entries[0];
        e.resource.level = flmResrcFD;
        e.resource.ids[0] = fdNumber;
        e.mode = flmX;
        e.flags = uint32_t(flag);
    }
    flmLockArg *arg() { return reinterpret_cast<flmLockArg *>(bytes); }
};

/* A lock-server transaction of the federation as a whole, in which
 * reservations are taken and given back; ended with the object. */
class Reservation {
public:
    Reservation() = default;
    Reservation(const Reservation &) = delete;
    Reservation &operator=(const Reservation &) = delete;
    ~Reservation() {
        if (begun_.conn == nullptr) return;
        alignas(flmEndTransArg) unsigned char bytes[sizeof(flmEndTransArg) + sizeof(uint32_t)];
        memset(bytes, 0, sizeof bytes);
        flmEndTransArg *end = reinterpret_cast<flmEndTransArg *>(bytes);
        end->count = 1;
        end->ids[0] = begun_.tranId;
        flmEndTrans(end, begun_.conn);
    }
    /* 0, or the lock server's refusal. Names that do not fit are checked
     * by the callers. */
    int begin(uint32_t fdNumber, const char *fdName, const char *lockHost) {
        flmBeginTransFDArg request;
        memset(&request, 0, sizeof request);
        request.fdId = fdNumber;
        memcpy(request.fdName, fdName, strnlen(fdName, sizeof request.fdName - 1));
        memcpy(request.lockHost, lockHost, strnlen(lockHost, sizeof request.lockHost - 1));
        begun_ = flmBeginTrans(&request);
        if (begun_.status != 0) begun_.conn = nullptr;
        return begun_.status;
    }
    uint32_t tranId() const { return begun_.tranId; }
    flmSrvrHndl *server() const { return begun_.conn; }

private:
    flmConnResult begun_ = {0, 0, nullptr};
};

/* Writes the three parts of the lock file: false when any write fails. */
bool writeLockFile(const std::string &name, const char *fdName, const char *lockHost,
                   int fdId, int pageSize) {
    /* Not through a link someone left under the name: the file written
     * would be another. */
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    FILE *f = fdopen(fd, "w");
    if (f == nullptr) {
        close(fd);
        unlink(name.c_str());
        return false;
    }
    bool ok = fprintf(f, "%s %s %d %d\n", fdName, lockHost, fdId, pageSize) > 0 &&
              fputs("\n^fdname lockserver FDID PageSize\n", f) >= 0 &&
              fputs("\nThis file was written by fvlockfd.\n", f) >= 0;
    ok = fclose(f) == 0 && ok;
    if (!ok) unlink(name.c_str());
    return ok;
}

}  // namespace

extern "C" {

int fdcLockFD(int fdId, int flag) {
    fdcErrorHolder errors;
    if (fdcInitErrs(&errors, fdcTableRows(fdcLockFDErrs), fdcLockFDErrs) != fdcSuccess)
        return fdcFailure;
    const fomSessionData *ws = fomGetWS();
    if (ws == nullptr || ws->fdShortName[0] == '\0') {
        fdcClearErrorContext();
        fdcErr(&errors, fdcErrLockFile, nullptr);
        return fdcFailure;
    }
    /* Without a lock server the lock client answers every reservation
     * with success and sends nothing: a lock file would claim a lock
     * nobody holds. */
    if (!ws->locking) {
        fomErr(fomMsgCheckOutLock);
        return fdcFailure;
    }
    const std::string name = std::string(ws->fdShortName) + kLockFileSuffix;
    /* The reservation belongs to the user, not to a transaction; the lock
     * server takes it in a transaction begun for the federation as a whole
     * (the session's own is begun in its boot partition), as the unlock
     * releases it. */
    Reservation reservation;
    const int status = reservation.begin(uint32_t(fdId), ws->fdFullName, ws->lockHost);
    if (status != 0) {
        flmSignalError(status, nullptr);
        fomErr(fomMsgCheckOutLock);
        return fdcFailure;
    }
    FederationReservation request(reservation.tranId(), uint32_t(fdId), flag);
    const int reserved = flmReserve(request.arg(), reservation.server());
    if (reserved != 0) {
        flmSignalError(reserved, nullptr);
        fomErr(fomMsgCheckOutLock);
        return fdcFailure;
    }
    /* The lock file says the federation is locked: it is written only
     * once the lock server holds the reservation, so that a refusal
     * leaves an earlier lock file (and its lock) as they were. */
    if (!writeLockFile(name, ws->fdFullName, ws->lockHost, fdId, int(fomGetPgSize()))) {
        /* Without its file nobody could release the reservation. */
        flmRelease(request.arg(), reservation.server());
        fdcClearErrorContext();
        fdcErr(&errors, fdcErrLockFile, nullptr);
        return fdcFailure;
    }
    return fdcSuccess;
}

int fdcUnlockFD(const char *fdName, int flag, const char *lockServerHost) {
    fdcErrorHolder errors;
    if (fdcInitErrs(&errors, fdcTableRows(fdcUnlockFDErrs), fdcUnlockFDErrs) != fdcSuccess)
        return fdcFailure;
    const char *shortName = fnsShortFdName(fdName);
    const std::string name = std::string(shortName != nullptr ? shortName : "") + kLockFileSuffix;
    FILE *f = shortName != nullptr ? fopen(name.c_str(), "r") : nullptr;
    if (f == nullptr) {
        fdcErr(&errors, fdcErrUnlockOpen, nullptr, name.c_str());
        return fdcFailure;
    }
    /* Each field is read with room for one character more than the lock
     * server takes: a field that fills it is too long, and is refused
     * before anything is sent. */
    char fileFDName[flmFdNameSize + 1] = "", fileHost[flmHostSize + 1] = "";
    int fdNumber = 0, pageSize = 0;
    const int fields = fscanf(f, "%1024s %256s %d %d", fileFDName, fileHost, &fdNumber, &pageSize);
    fclose(f);
    static_assert(flmFdNameSize == 1024 && flmHostSize == 256, "the widths above");
    if (fields != 4 || strlen(fileFDName) >= flmFdNameSize || strlen(fileHost) >= flmHostSize) {
        fdcErr(&errors, fdcErrUnlockFormat, nullptr, name.c_str());
        return fdcFailure;
    }
    /* Without a lock server the release would succeed unsent and the
     * reservation outlive its file. */
    const fomSessionData *ws = fomGetWS();
    if (ws == nullptr || !ws->locking) {
        fdcErr(&errors, fdcErrNotLocked, nullptr);
        return fdcFailure;
    }
    const char *host =
        lockServerHost != nullptr && lockServerHost[0] != '\0' ? lockServerHost : fileHost;
    if (strlen(host) >= flmHostSize) {
        /* A host the lock client cannot name is no server to reach. */
        flmSignalError(flmRcCannotConnSrvr, nullptr);
        return fdcFailure;
    }
    Reservation reservation;
    const int status = reservation.begin(uint32_t(fdNumber), fileFDName, host);
    if (status != 0) {
        flmSignalError(status, nullptr);
        return fdcFailure;
    }
    FederationReservation request(reservation.tranId(), uint32_t(fdNumber), flag);
    const int released = flmRelease(request.arg(), reservation.server());
    if (released != 0) {
        fdcErr(&errors, fdcErrNotLocked, nullptr);
        return fdcFailure;
    }
    unlink(name.c_str());
    return fdcSuccess;
}

}  // extern "C"
