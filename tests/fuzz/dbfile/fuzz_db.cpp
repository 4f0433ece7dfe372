// The fuzz target's database and its work (see fuzz_db.h). Each run has a
// session of its own, so nothing a damaged file leaves behind reaches the
// next run.
#include "fuzz_db.h"

#include <stdio.h>
#include <string.h>

#include <vector>

#include "storage_commit.h"
#include "fileaccess/fnm_file.h"
#include "index/fim_session.h"
#include "platform/fcm.h"
#include "platform/feh.h"
#include "platform/fos.h"
#include "storage/startup/fsm.h"
#include "storage/cache/fsm_cache.h"
#include "storage/containers/fsm_cont.h"
#include "storage/io/fsm_ctrl.h"
#include "storage/containers/fsm_file.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/objects/fsm_iter.h"
#include "storage/objects/fsm_key.h"
#include "storage/pages/fsm_large.h"
#include "storage/objects/fsm_obj.h"
#include "storage/containers/fsm_ocset.h"
#include "storage/pages/fsm_shadow.h"
#include "transactions/flm.h"
#include "transactions/fsm_lock.h"
#include "transactions/fsm_logsess.h"
#include "transactions/fsm_tran.h"

namespace fvfuzz {
namespace {

// Makes a small database through the storage manager, and works through an existing one while
// counting how far it gets. processStart comes first; after that each run holds a Session on its
// stack, which sets up the storage manager and begins a transaction, and whose destructor drops
// what the run left. The helpers take no session: they act on the current one through fsmGetWS, so
// they work only while a Session lives. Making and exercising share the container numbers, keys
// and key offset, which must agree.
const unsigned kPageSize = 1024;
const uint32_t kDb = 12;
const uint32_t kSmallOc = 2, kLargeOc = 3, kKeyedOc = 4;
const char *const kKeys[] = {"alpha", "bravo", "charlie"};
// A keyed object holds its key from byte 8 on; creation and lookup must both pass this same
// offset.
const int kKeyOffset = 8;

// Read by each Session as it starts, so it has to be set before the first one.
bool gReport = false;

// Error handler that drops the message; callers still learn of a failure from the return code.
int discard(fvErrorLevel, const fvError *, const void *, const char *) { return 0; }

// A session with the storage manager started, no lock server and no
// journal, and a transaction begun; ended by the destructor.
class Session {
public:
    // Any early return leaves ok_ false. The session may then exist without a working storage
    // manager, which is why the destructor tests each pointer.
    Session() {
        session_ = fcmSessionCreate(fcmComponentParamEnd);
        if (session_ == nullptr) return;
        fcmSessionCurrentSet(session_);
        if (!gReport) {
            // The handler belongs to the session's own error data, so it is set once the session
            // is current, and again for every new session.
            if (fehSessionData *errors = fehSessionDataGetFunction())
                errors->errorHandler = discard;
        }
        fsmNoLock();
        fsmNoLog();
        // Static, because the storage manager is given a pointer to it that is used after the
        // constructor returns.
        static const fsmCacheWriters writers = {fsmWritePage, fsmWriteLgVictim, nullptr};
        if (fsmInit(0, 16, 0, int(kPageSize), 3, "fd") != fsmOK) return;
        fsmSetCacheWriters(&writers);
        ok_ = begin();
    }
    ~Session() {
        if (session_ == nullptr) return;
        // The container records the commit leaves cached, as the tests'
        // fixtures drop them.
        fsmSessionData *ws = fsmGetWS();
        if (ws != nullptr && ws->curTran != nullptr) fsmFreeOcLists(ws->curTran);
        for (unsigned c = 0; ws != nullptr && ws->ocHash != nullptr && c < fsmOcHashChains; c++) {
            // Takes the head of the chain until none is left. The removal must come before the
            // free, and it is what lets the loop move on.
            while (xfsmOc *p = ws->ocHash->chains[c]) {
                fsmContTableRemove(p);
                fsmContFreeRecord(p);
            }
        }
        fnmCloseAllFDs();
        // The session must not be current any more when it is destroyed, so the initial one takes
        // its place first.
        fcmSessionCurrentSet(fcmSessionInitialGet());
        fcmSessionDestroy(session_);
    }
    bool ok() const { return ok_; }
    // Begins a transaction in partition 1; its controller lives until the
    // transaction ends, so a file used again is reopened under it.
    bool begin(fsmFileDesc *reopen = nullptr) {
        uint32_t id = 0;
        controller_ = nullptr;
        if (fsmBeginTran(&id, &controller_, 1, "", "", "", 2, 0) != fsmOK) return false;
        // The constructor passes no file; makeDatabase passes the one it created, whose first
        // controller ended with the commit.
        return reopen == nullptr || fsmOpenFileDesc(reopen, fsmOpenUpdate) == fsmOK;
    }
    fsmControlDesc *controller() const { return controller_; }

private:
    fcmSession *session_ = nullptr;
    fsmControlDesc *controller_ = nullptr;
    bool ok_ = false;
};

// Database number in the low 16 bits, container above: container 2 of database 12 is 0x0002000C.
uint32_t dbOc(uint32_t oc) { return kDb | (oc << 16); }

std::vector<uint8_t> objectBytes(int length, uint8_t fill, const char *key) {
    std::vector<uint8_t> d(size_t(length), fill);
    // With a key, length must be at least 8 plus the key's length. "charlie" takes bytes 8 to 14,
    // with no terminator.
    if (key != nullptr) memcpy(&d[kKeyOffset], key, strlen(key));
    return d;
}

bool createObject(uint32_t oc, int length, uint8_t fill) {
    std::vector<uint8_t> d = objectBytes(length, fill, nullptr);
    fsmHandle h{};
    if (fsmCreateVar(1, d.data(), length, &h, dbOc(oc), 0, 0, 1, fsmGetWS()) != fsmOK) return false;
    return fsmCloseVar(&h, 1, fsmGetWS()) == fsmOK;
}

bool createKeyed(const char *key, uint8_t fill) {
    const int length = 48;
    std::vector<uint8_t> d = objectBytes(length, fill, key);
    fsmHandle h{};
    // The key goes in twice, as an argument and inside the bytes at kKeyOffset, and the two must
    // match.
    if (fsmCreateHash(fsmKeyedKind, d.data(), length, &h, dbOc(kKeyedOc), 0, key, int(strlen(key)),
                      kKeyOffset, fsmKeyChars) != fsmOK)
        return false;
    return fsmCloseVar(&h, 1, fsmGetWS()) == fsmOK;
}

// Returns false so that a caller can report and fail in one statement.
bool failed(const char *step) {
    fprintf(stderr, "seed database: %s failed\n", step);
    return false;
}

bool fill(fsmFileDesc *fd) {
    for (uint32_t oc : {kSmallOc, kLargeOc, kKeyedOc})
        if (fsmOpenOc(oc, fd, fsmOcUpdate) != fsmOK) return failed("opening a container");
    // The lengths run 24, 64, 104, 144, 184, 224, each with its own fill byte.
    for (int i = 0; i < 6; i++)
        if (!createObject(kSmallOc, 24 + 40 * i, uint8_t(0x10 + i)))
            return failed("a small object");
    // 3172 bytes, more than three whole pages, so the object cannot fit on one; the next call puts
    // a small object beside it.
    if (!createObject(kLargeOc, 3 * int(kPageSize) + 100, 0x44)) return failed("a large object");
    if (!createObject(kLargeOc, 200, 0x45)) return failed("a small object");
    for (size_t i = 0; i < sizeof kKeys / sizeof *kKeys; i++)
        if (!createKeyed(kKeys[i], uint8_t(0x60 + i))) return failed("a keyed object");
    return true;
}

// Every object of a container, each opened for reading and closed.
int scan(uint32_t oc) {
    fsmOID cursor{uint16_t(kDb), uint16_t(oc), 0, 0};
    fsmBC *cursorBuf = nullptr;
    int seen = 0;
    // Only the first call passes start as 1; later ones go on from the cursor. The cap of 10000
    // ends the scan when damaged links lead round in a ring.
    for (int start = 1; seen < 10000; start = 0) {
        fsmHandle h{};
        int open = 0;
        if (fsmNextObj(fsmScanFind, &h, nullptr, nullptr, nullptr, 0, &cursorBuf, &open, &cursor,
                       fsmScanForward, start, fsmGetWS()) != fsmOK)
            break;
        seen++;
        // A copy is opened, so that nothing the open writes there can move the scan. An object
        // that fails to open still counts as seen.
        fsmOID o = cursor;
        fsmHandle r{};
        uint8_t type = 0;
        if (fsmOpenVar(&o, fsmObjRead, &r, &type, 1, 0, fsmGetWS()) == fsmOK)
            fsmCloseVar(&r, 1, fsmGetWS());
    }
    return seen;
}

int lookUpKeys() {
    int found = 0;
    for (const char *key : kKeys) {
        fsmHandle h{};
        if (fsmOpenHash(kKeyedOc, kDb, key, int(strlen(key)), &h, fsmObjRead, kKeyOffset,
                        fsmKeyChars, fsmKeyedKind, nullptr, 0) == fsmOK) {
            found++;
            fsmCloseVar(&h, 1, fsmGetWS());
        }
    }
    return found;
}

}  // namespace

void processStart(bool report) {
    gReport = report;
    fehProcessInit();
    flmProcessInit();
    fsmProcessInit();
    fimProcessInit();
}

int makeDatabase(const char *path) {
    Session s;
    if (!s.ok()) return 1;
    fsmFileDesc *fd = fsmCreateFileAndReplica(kDb, "", path, s.controller(), 1, 0);
    if (fd == nullptr) return 1;
    for (uint32_t oc : {kSmallOc, kLargeOc, kKeyedOc})
        if (fsmCreateOc(fd, oc, kDb, oc, 4, 50, oc == kKeyedOc ? 1 : 0, 1, 0, 3) != fsmOK) return 1;
    // The containers are committed before any object exists, and the filling runs in a second
    // transaction. The comma drops failed's false and returns 1.
    if (fvtest::commitStorage() != fsmOK || !s.begin(fd)) return failed("the first commit"), 1;
    if (!fill(fd)) return 1;
    return fvtest::commitStorage() == fsmOK ? 0 : (failed("the commit"), 1);
}

int exerciseDatabase(const char *path) {
    Session s;
    if (!s.ok()) return 0;
    fsmFileDesc *fd = fsmOpenFile("", path, fsmOpenUpdate, s.controller(), kDb);
    if (fd == nullptr) return 1;
    // Session and file account for 2; three containers and the commit bring it to 6, kFullRun. A 5
    // means one of those four steps failed, without telling which.
    int reached = 2;
    for (uint32_t oc : {kSmallOc, kLargeOc, kKeyedOc}) {
        if (fsmOpenOc(oc, fd, fsmOcUpdate) != fsmOK) continue;
        reached++;
        scan(oc);
        if (oc == kKeyedOc) lookUpKeys();
        // 2048 bytes in the large container, 64 in the others. The result is ignored, so a failure
        // here does not lower the count.
        createObject(oc, oc == kLargeOc ? 2 * int(kPageSize) : 64, 0x77);
    }
    if (fvtest::commitStorage() == fsmOK) reached++;
    return reached;
}

}  // namespace fvfuzz
