// Stand-ins of the page primitives' neighbours (page I/O, free-page maps,
// the transaction's page records, page fetch), linked only into the page
// tests. The file is an in-memory map of physical pages; allocation hands
// out increasing page numbers; fetches find buffers the test registered.
#ifndef FV_TESTS_SUPPORT_PAGE_DOUBLES_H
#define FV_TESTS_SUPPORT_PAGE_DOUBLES_H

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "storage/cache/fsm_cache.h"
#include "storage/containers/fsm_oc.h"

namespace fvdouble {

struct PageState {
    std::map<uint32_t, std::vector<uint8_t>> disk;  // physical page -> bytes
    int ioReads = 0, ioWrites = 0;
    bool failReads = false, failWrites = false;
    uint32_t nextAlloc = 1000;                         // next page fsmAlloc gives
    std::vector<std::pair<uint32_t, uint32_t>> freed;  // fsmFreeOcFp (page, n)
    std::map<uint32_t, fsmBC *> fetchable;             // logical page -> buffer
    std::vector<uint32_t> fetched;                     // fsmGetPage logical pages
};
PageState &Pages();
void resetPages(unsigned pageSize);

}  // namespace fvdouble

#endif
