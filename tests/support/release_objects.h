// Gives the object manager's control blocks back before their pages go:
// every page and large buffer of the session's cache that carries object
// or varray blocks is aborted. Fixtures call it before an abort or the end
// of the storage session, when the pages are thrown away. Never before a
// commit: aborting a page drops its open objects without bringing them
// back to their stored form, so the commit would write their memory form
// (varray control-block addresses where references belong) and a new
// process could not read the page (2702). The object manager's commit
// shuts open objects down itself.
#ifndef FV_TESTS_SUPPORT_RELEASE_OBJECTS_H
#define FV_TESTS_SUPPORT_RELEASE_OBJECTS_H

#include "objects/fom_page.h"
#include "storage/cache/fsm_cache.h"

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
