// Gives the object manager's control blocks back before their pages go:
// every page and large buffer of the session's cache that carries object
// or varray blocks is aborted. Fixtures call it before a commit, an abort
// or the end of the storage session.
#ifndef FV_TESTS_SUPPORT_RELEASE_OBJECTS_H
#define FV_TESTS_SUPPORT_RELEASE_OBJECTS_H

#include "objects/fom_page.h"
#include "storage/fsm_cache.h"

namespace fvtest {

inline void releaseObjectBlocks(const fsmSessionData *session) {
    for (int kind : {fsmBufPage, fsmBufLarge}) {
        fsmBC *anchor = fsmCacheRingAnchor(session, kind);
        if (anchor == nullptr) continue;
        fsmBC *b = anchor;
        do {
            if (b->pOCB != nullptr || b->pVCB != nullptr) fomAbortPage(b);
            b = fsmCacheRingNext(b);
        } while (b != anchor);
    }
}

}  // namespace fvtest

#endif
