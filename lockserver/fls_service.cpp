// The lock service: its life, and the table of request types.
#include "lockserver/fls_service.h"

#include <new>

#include "lockserver/fls_lock.h"
#include "lockserver/fls_stamp.h"
#include "lockserver/fls_trans.h"
#include "messaging/fnm_frame.h"
#include "platform/fos.h"

namespace {

// The handler of one request type: what it reads, what it fills.
template <class Request, class Reply>
uint32_t serve(void (*handler)(flsServer *, const Request *, Reply *), flsService *v, void *request,
               void *reply, uint32_t replyType) {
    // The two record types are deduced from the handler's own signature, so the casts fit the
    // handler by construction. Nothing checks that the caller's records fit: request and reply
    // must already be the ones belonging to the message type, or the handler reads and writes the
    // wrong layout.
    handler(v->server, static_cast<const Request *>(request), static_cast<Reply *>(reply));
    return replyType;
}

}  // namespace

extern "C" {

flsService *flsServiceCreate(const char *spoolDirectory, int inProcess) {
    flsService *v = static_cast<flsService *>(fosCalloc(1, sizeof(flsService)));
    if (v == nullptr) return nullptr;
    v->inProcess = inProcess ? 1 : 0;
    v->server = flsServerCreate();
    // The server is tested first, so the reservation table is prepared only when there is one.
    // Either failure goes through flsServiceDestroy, which copes with a half-built service because
    // the record was zeroed and flsServerDestroy accepts null.
    if (v->server == nullptr || flsRsvInit(&v->reservations, spoolDirectory) != flmRcOK) {
        flsServiceDestroy(v);
        return nullptr;
    }
    return v;
}

// The order is fixed: loading the reservations locks them again, which needs the lock and
// transaction tables made by the first call. If that call fails, the reservation file is not
// touched.
uint32_t flsServiceStart(flsService *v) {
    uint32_t rc = flsinitlockserver_7sr(v->server);
    if (rc != flmRcOK) return rc;
    rc = flsRsvLoad(v->server, &v->reservations);
    // A stored reservation that cannot be locked again stays recorded
    // (it is listed and released as usual); only an unreadable file stops
    // the start.
    return rc == flmRcRsvTblOpenErr || rc == flmRcRsvTblWriteErr ? rc : uint32_t(flmRcOK);
}

void flsServiceDestroy(flsService *v) {
    if (v == nullptr) return;
    // A monitor attached through this service's clients goes with it.
    flsEvmnDetach();
    // The server hangs off the service record by pointer and has to go first. The reservation
    // table is part of the record itself and goes with it; its file stays as last stored.
    flsServerDestroy(v->server);
    fosFree(v);
}

// Picks the handler by message type and returns the type of the reply it filled. Handlers that
// need just the server go through serve; those that also need the reservation table, the
// lock-status table, the port, the hosting mark or the client are called directly with their casts
// written out. A new case must pair the request type with its own result type, because the caller
// learns from the return value what the reply record holds.
uint32_t flsServeRequest(flsService *v, uint32_t type, void *q, void *r,
                         const flsEvmnClient *client) {
    flsServer *s = v->server;
    switch (type) {
    case fnmDizMsgLsInitConn: return serve(flsinitconn_7s, v, q, r, fnmDizMsgLsInitConnResult);
    case fnmDizMsgLsGetRsvOwners:
        // The reply points into the owner array of this service's table, so it has to be used
        // before another owner listing overwrites that array.
        flsgetrsvowners_7s(s, &v->reservations, static_cast<const flmRsvOwnersArg *>(q),
                           static_cast<flmRsvOwners *>(r));
        return fnmDizMsgLsGetRsvOwnersResult;
    case fnmDizMsgLsGetRsrcOwners2:
        return serve(flsgetrsrcowners2_7s, v, q, r, fnmDizMsgLsGetRsrcOwners2Result);
    case fnmDizMsgLsGetTransInfo2:
        return serve(flsgettransinfo2_7s, v, q, r, fnmDizMsgLsGetTransInfo2Result);
    // This handler performs the same unlock as the next case, but its reply is a flmTmStmpInfo
    // carrying a timestamp, not a flmStat, so the two cannot share a reply record.
    case fnmDizMsgLsUnlockOC: return serve(flsunlockoc_7s, v, q, r, fnmDizMsgLsUnlockOCResult);
    case fnmDizMsgLsUnlock2: return serve(flsunlock2_7s, v, q, r, fnmDizMsgLsUnlock2Result);
    case fnmDizMsgLsReserve2:
        // Reserve and release are given the same table, the one flsServiceStart loaded, so a
        // release finds reservations made before a restart as well as new ones.
        flsreserve2_7s(s, &v->reservations, static_cast<const flmProtLockArg *>(q),
                       static_cast<flmStat *>(r));
        return fnmDizMsgLsReserve2Result;
    case fnmDizMsgLsRelease2:
        flsrelease2_7s(s, &v->reservations, static_cast<const flmProtLockArg *>(q),
                       static_cast<flmStat *>(r));
        return fnmDizMsgLsRelease2Result;
    case fnmDizMsgLsServerId:
        flsserverid_7s(s, v->inProcess, static_cast<const flm_sys_time_arg *>(q),
                       static_cast<flmServerIDStat *>(r));
        return fnmDizMsgLsServerIdResult;
    case fnmDizMsgLsGetOCStat: return serve(flsgetocstat_7s, v, q, r, fnmDizMsgLsGetOCStatResult);
    case fnmDizMsgLsBeginTrans:
        return serve(flsbegintrans_7s, v, q, r, fnmDizMsgLsBeginTransResult);
    case fnmDizMsgLsEndTrans: return serve(flsendtrans_7s, v, q, r, fnmDizMsgLsEndTransResult);
    case fnmDizMsgLsGetTransId:
        return serve(flsgettransid_7s, v, q, r, fnmDizMsgLsGetTransIdResult);
    case fnmDizMsgLsRegisterFd:
        return serve(flsregisterfd_7s, v, q, r, fnmDizMsgLsRegisterFdResult);
    case fnmDizMsgLsGetReadOnlyTransInfo:
        return serve(flsgetreadonlytransinfo_7s, v, q, r, fnmDizMsgLsGetReadOnlyTransInfoResult);
    case fnmDizMsgLsNoRecoverFd:
        return serve(flsnorecoverfd_7s, v, q, r, fnmDizMsgLsNoRecoverFdResult);
    case fnmDizMsgLsGetLockStat2:
        // This query and the waiters query below share one lsTbl, which their replies point into.
        // A reply has to be consumed before the next query of either kind.
        flsgetlockstat2_7s(s, &v->lsTbl, static_cast<const flmLockStatArg *>(q),
                           static_cast<flmLockStat *>(r));
        return fnmDizMsgLsGetLockStat2Result;
    case fnmDizMsgLsGetWaiters2:
        flsgetwaiters2_7s(s, &v->lsTbl, static_cast<const flmLockStatArg *>(q),
                          static_cast<flmLockStat *>(r));
        return fnmDizMsgLsGetWaiters2Result;
    case fnmDizMsgLsDowngrade: return serve(flsdowngrade_7s, v, q, r, fnmDizMsgLsDowngradeResult);
    case fnmDizMsgLsGetLSTime: return serve(flsgetlstime_7s, v, q, r, fnmDizMsgLsGetLSTimeResult);
    case fnmDizMsgLsSetLSTime: return serve(flssetlstime_7s, v, q, r, fnmDizMsgLsSetLSTimeResult);
    case fnmDizMsgLsSysTime: return serve(flssystime_7s, v, q, r, fnmDizMsgLsSysTimeResult);
    case fnmDizMsgLsReleaseByUserId:
        // No reservation table is passed here, unlike the other release: this handler refuses
        // every request and changes no record.
        return serve(flsreleasebyuserid_7s, v, q, r, fnmDizMsgLsReleaseByUserIdResult);
    case fnmDizMsgLsProbeTrans:
        return serve(flsprobetrans_7s, v, q, r, fnmDizMsgLsProbeTransResult);
    case fnmDizMsgLsProbe: return serve(flsprobe_7s, v, q, r, fnmDizMsgLsProbeResult);
    case fnmDizMsgLsStartResync:
        // The port is handed on in network order as stored, and is 0 while the listening port is
        // not yet known.
        flsstartresync_7s(s, v->port, static_cast<const flmStartResyncArg *>(q),
                          static_cast<flmStat *>(r));
        return fnmDizMsgLsStartResyncResult;
    case fnmDizMsgLsResyncDB: return serve(flsresyncdb_7s, v, q, r, fnmDizMsgLsResyncDBResult);
    case fnmDizMsgLsVpGetView: return serve(flsvpgetview_7s, v, q, r, fnmDizMsgLsVpGetViewResult);
    case fnmDizMsgLsVpCheckViewId:
        return serve(flsvpcheckviewid_7s, v, q, r, fnmDizMsgLsVpCheckViewIdResult);
    case fnmDizMsgLsVpCreateFile:
        return serve(flsvpcreatefile_7s, v, q, r, fnmDizMsgLsVpCreateFileResult);
    case fnmDizMsgLsVpDeleteFile:
        return serve(flsvpdeletefile_7s, v, q, r, fnmDizMsgLsVpDeleteFileResult);
    case fnmDizMsgLsVpNewInvite:
        return serve(flsvpnewinvite_7s, v, q, r, fnmDizMsgLsVpNewInviteResult);
    case fnmDizMsgLsVpAbortInvite:
        return serve(flsvpabortinvite_7s, v, q, r, fnmDizMsgLsVpAbortInviteResult);
    case fnmDizMsgLsVpCommitInvite:
        return serve(flsvpcommitinvite_7s, v, q, r, fnmDizMsgLsVpCommitInviteResult);
    case fnmDizMsgLsVpUpdateSync:
        return serve(flsvpupdatesync_7s, v, q, r, fnmDizMsgLsVpUpdateSyncResult);
    case fnmDizMsgLsGetVersionList:
        return serve(flsGetVersionList_s, v, q, r, fnmDizMsgLsGetVersionListResult);
    case fnmDizMsgLsEventsMonitor:
        // The monitor request does not involve the server state. It is the one case that uses
        // client, which the other types ignore.
        flsEvmnProcessRequest(static_cast<const CFlsEvmnRequest *>(q),
                              static_cast<CFlsEvmnResult *>(r), client);
        return fnmDizMsgLsEventsMonitorResult;
    // Zero tells the caller that no handler ran and the reply is untouched, so it must be tested
    // before a reply is sent.
    default: return 0;
    }
}

}  // extern "C"
