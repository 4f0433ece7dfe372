// Container-timestamp queries, the release with timestamp, and the server
// clock.
#include "lockserver/fls_stamp.h"

#include "lockserver/fls_lock.h"
#include "lockserver/fls_trans.h"

namespace {

// Answers container-timestamp and clock requests, packing status and two words into one reply
// record. Queries read the server clock's tables directly, while the release first runs the
// ordinary unlock and then reads the stamp. Requests that fail their opening check answer with
// zero stamps.
void reply(flmTmStmpInfo *result, uint32_t status, uint32_t second, uint32_t stamp) {
    result->result = status;
    result->timestamp[0] = second;
    result->timestamp[1] = stamp;
}

}  // namespace

extern "C" {

void flsgetocstat_7s(flsServer *s, const flmProtTmStmpArg *request, flmTmStmpInfo *result) {
    uint32_t rc = check_view_id(&request->viewId, request->word);
    if (rc != flmRcOK) {
        reply(result, rc, 0, 0);
        return;
    }
    flmReqEntry entry{};
    entry.resource = request->resource;
    reply(result, flmRcOK, 0, ocOcTmStmp(&s->clock, &entry));
}

void flsunlockoc_7s(flsServer *s, const flmProtLockArg *request, flmTmStmpInfo *result) {
    if (!chkTid(&s->tids, request->tranId)) {
        reply(result, flmRcInvTransId, 0, 0);
        return;
    }
    flmStat status;
    flsunlock2_7s(s, request, &status);
    // The stamp is read even when the unlock reported an error; an empty request has no first
    // entry to read and gets 0.
    uint32_t stamp = request->count > 0 ? ocOcTmStmp(&s->clock, &request->entries[0]) : 0;
    reply(result, status.result, 0, stamp);
}

void flsgetlstime_7s(flsServer *s, const flmProtEndTransArg *, flmTmStmpInfo *result) {
    uint32_t now = tmTime(&s->clock);
    reply(result, flmRcOK, now, now);
}

void flssetlstime_7s(flsServer *s, const flmProtEndTransArg *request, flmTmStmpInfo *result) {
    tmSetTime(&s->clock, request->head[flsEndKind], 0);
    // The clock is read back because it may not have moved: at 100, a request for 40 answers 100.
    uint32_t now = tmTime(&s->clock);
    reply(result, flmRcOK, now, now);
}

}  // extern "C"
