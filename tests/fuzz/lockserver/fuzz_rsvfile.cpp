// libFuzzer target over the reservation file: the input is the file as a
// server finds it at start. The server's start must end soon whatever the
// records say (libFuzzer's time-out catches one that does not), must not
// read or write outside its tables, and must leave every record it keeps
// in use backed by its owner's lock counting at least the record's
// reservations. Each record kept is then released once by its owner, and
// the stored table must stay 20480 bytes.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "lockserver/fls_lock.h"
#include "lockserver/fls_rsv.h"
#include "lockserver/fls_service.h"
#include "lockserver/fls_trans.h"
#include "fileaccess/fnm_file.h"
#include "platform/fcm.h"
#include "platform/feh.h"

namespace {

std::string gSpool;

int discard(fvErrorLevel, const fvError *, const void *, const char *) { return 0; }

void emptySpool() {
    if (DIR *d = opendir(gSpool.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') unlink((gSpool + "/" + e->d_name).c_str());
        closedir(d);
    }
}

void removeSpool() {
    emptySpool();
    rmdir(gSpool.c_str());
}

bool inUse(uint32_t state) { return state >= flmIS && state <= flmX; }

flmReqEntry entryOf(const flsRsvRecord &r) {
    flmReqEntry e{};
    e.resource.level = r.level;
    for (int k = 0; k < 5; ++k) e.resource.ids[k] = r.ids[k];
    e.mode = r.state;
    e.flags = r.flags;
    return e;
}

// The owner's references on the record's resource at every level above
// and at it.
bool counted(const flsServer *s, const flsRsvRecord &r) {
    const flmReqEntry e = entryOf(r);
    for (uint32_t l = 0; l <= r.level; ++l) {
        const LkTblEntry *entry = lock_table_find_entry(&s->lockTable, &e, l);
        const Req *g = entry != nullptr ? flsGrantedOf(entry, r.owner) : nullptr;
        if (g == nullptr || uint32_t(rf_get_ref_cnt_for_lfd(g, flmNoPartition)) < r.count)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fehProcessInit();
    fnmProcessInit();
    fcmSession *session = fcmSessionCreate(fcmComponentParamEnd);
    if (session == nullptr) __builtin_trap();
    fcmSessionCurrentSet(session);
    if (fehSessionData *errors = fehSessionDataGetFunction()) errors->errorHandler = discard;
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") +
                          "/fvrsvfuzz-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) __builtin_trap();
    gSpool = pattern;
    atexit(removeSpool);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    emptySpool();
    const std::string path = gSpool + "/" FLS_RSV_FILE_NAME;
    if (FILE *f = fopen(path.c_str(), "wb")) {
        if (size > 0 && fwrite(data, 1, size, f) != size) __builtin_trap();
        fclose(f);
    }
    flsService *v = flsServiceCreate(gSpool.c_str(), 0);
    if (v == nullptr) __builtin_trap();
    flsServiceStart(v);
    flsServer *s = v->server;
    for (const flsRsvRecord &r : v->reservations.records)
        if (inUse(r.state) && (r.count == 0 || !counted(s, r))) __builtin_trap();

    // Each owner releases each of its records once, through a transaction
    // of its own.
    for (uint32_t i = 0; i < flsRsvRecords; ++i) {
        const flsRsvRecord r = v->reservations.records[i];
        if (!inUse(r.state)) continue;
        flmProtBeginTransArg b{};
        b.head[flsBeginFdId] = r.ids[0];
        b.text1 = const_cast<char *>("fuzz");
        b.text2 = const_cast<char *>("fuzzhost");
        b.tail[flsBeginUserId] = r.owner;
        flmProtBeginTransStat begun{};
        flsbegintrans_7s(s, &b, &begun);
        if (begun.result != flmRcOK) continue;
        flmReqEntry e = entryOf(r);
        flmProtLockArg a{};
        a.tranId = begun.tranId;
        a.userId = r.owner;
        a.count = 1;
        a.entries = &e;
        flmStat st{};
        flsrelease2_7s(s, &v->reservations, &a, &st);
        uint32_t tid = begun.tranId;
        flmProtEndTransArg end{};
        end.count = 1;
        end.words = &tid;
        flmTmStmpInfo ended{};
        flsendtrans_7s(s, &end, &ended);
    }
    flsServiceDestroy(v);
    if (FILE *f = fopen(path.c_str(), "rb")) {
        fseek(f, 0, SEEK_END);
        const long stored = ftell(f);
        fclose(f);
        // Untouched (no record released, none damaged) or stored whole.
        if (stored != long(size) && stored != flsRsvFileSize) __builtin_trap();
    }
    return 0;
}
