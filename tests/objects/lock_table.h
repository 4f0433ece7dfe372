// A lock server's lock table as its statistics service pages it out: the
// mode held on one resource, and the whole table for failure messages.
// Used by the tests that check at which partition's server a lock lies.
#ifndef FV_TESTS_OBJECTS_LOCK_TABLE_H
#define FV_TESTS_OBJECTS_LOCK_TABLE_H

#include <cstdint>
#include <string>

#include "lockserver/fls_query.h"
#include "transactions/flm.h"
#include "transactions/flm_proto.h"

namespace objlocks {

// The mode some transaction holds at the server of host on {level, ids 0
// to 2}; -1 when none holds it (or the server cannot be asked).
inline int heldAt(const std::string &host, uint32_t level, uint32_t id0, uint32_t id1,
                  uint32_t id2) {
    const flmConnResult c = flmInitConn(host.c_str());
    if (c.status != flmRcOK) return -1;
    flmLockStatArg request{};
    request.words[flsLockStatWanted] = flsLsTblSize;
    int mode = -1;
    for (bool more = true; more && mode < 0;) {
        const flmLockStat *page = flmGetLockStat(&request, c.conn);
        if (page == nullptr || page->result != flmRcOK) break;
        for (uint32_t i = 0; i < page->count && mode < 0; ++i) {
            const uint32_t *w = page->entries[i].words;
            if (w[flsLsLevel] == level && w[flsLsId0] == id0 && w[flsLsId0 + 1] == id1 &&
                w[flsLsId0 + 2] == id2)
                mode = int(w[flsLsMode]);
        }
        more = page->word != 0;
        request.words[flsLockStatPosition] = page->word;
    }
    flmCloseConn(c.conn);
    return mode;
}

// Every entry of the server's lock table, for failure messages.
inline std::string lockTable(const std::string &host) {
    std::string text;
    const flmConnResult c = flmInitConn(host.c_str());
    if (c.status != flmRcOK) return "(no server)";
    flmLockStatArg request{};
    request.words[flsLockStatWanted] = flsLsTblSize;
    for (bool more = true; more;) {
        const flmLockStat *page = flmGetLockStat(&request, c.conn);
        if (page == nullptr || page->result != flmRcOK) break;
        for (uint32_t i = 0; i < page->count; ++i) {
            const uint32_t *w = page->entries[i].words;
            text += "level " + std::to_string(w[flsLsLevel]) + " {" + std::to_string(w[flsLsId0]) +
                    "," + std::to_string(w[flsLsId0 + 1]) + "," + std::to_string(w[flsLsId0 + 2]) +
                    "," + std::to_string(w[flsLsId0 + 3]) + "} mode " +
                    std::to_string(w[flsLsMode]) + "\n";
        }
        more = page->word != 0;
        request.words[flsLockStatPosition] = page->word;
    }
    flmCloseConn(c.conn);
    return text;
}

}  // namespace objlocks

#endif
