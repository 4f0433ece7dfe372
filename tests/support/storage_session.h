// A storage-manager session for tests that drive the journal directly:
// the storage manager started, no lock server and the journal on.
#ifndef FVTEST_STORAGE_SESSION_H
#define FVTEST_STORAGE_SESSION_H

#include <memory>
#include <string>

#include "doubles.h"
#include "error_recorder.h"
#include "index/fim_session.h"
#include "platform/fcm.h"
#include "platform/feh.h"
#include "storage/startup/fsm.h"
#include "storage/cache/fsm_cache.h"
#include "storage/pages/fsm_large.h"
#include "storage/containers/fsm_ocset.h"
#include "storage/base/fsm_session.h"
#include "storage/pages/fsm_shadow.h"
#include "transactions/flm.h"
#include "transactions/fsm_lock.h"

namespace fvtest {

class StorageSession {
public:
    // Pages of pageSize bytes (every session that opens a file must use
    // the size it was made with).
    explicit StorageSession(int pageSize = 8192) {
        fehProcessInit();
        flmProcessInit();
        fsmProcessInit();
        fimProcessInit();
        session_ = fcmSessionCreate(fcmComponentParamEnd);
        fcmSessionCurrentSet(session_);
        fsmNoLock();
        recorder_.reset(new fvtest::ErrorRecorder);
        fvdouble::resetFom();
        ok = fsmInit(0, 32, 0, pageSize, 3, "fd") == fsmOK;
        static const fsmCacheWriters writers = {fsmWritePage, fsmWriteLgVictim, nullptr};
        fsmSetCacheWriters(&writers);
        ws = fsmGetWS();
    }
    ~StorageSession() {
        // Container records stay cached after a commit; the session's end
        // does not free them.
        if (ws != nullptr && ws->ocHash != nullptr) {
            for (unsigned c = 0; c < fsmOcHashChains; c++)
                while (xfsmOc *p = ws->ocHash->chains[c]) fsmFreeOcHash(p);
            ws->closedHead = ws->closedTail = nullptr;
        }
        recorder_.reset();
        fcmSessionCurrentSet(fcmSessionInitialGet());
        fcmSessionDestroy(session_);
    }
    std::string messages() const {
        std::string all;
        for (const auto &e : recorder_->entries())
            all += std::to_string(e.number) + " " + e.text + "\n";
        return all;
    }
    bool ok = false;
    fsmSessionData *ws = nullptr;

private:
    fcmSession *session_ = nullptr;
    std::unique_ptr<fvtest::ErrorRecorder> recorder_;
};

}  // namespace fvtest

#endif
