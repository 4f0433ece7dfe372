// Stand-ins of the file page and page I/O for the free-map tests: page 0
// lives in one file-page buffer that the test owns, every other page in an
// in-memory map; extending and truncating are recorded and can be made to
// fail.
#ifndef FV_TESTS_SUPPORT_MAP_DOUBLES_H
#define FV_TESTS_SUPPORT_MAP_DOUBLES_H

#include <cstdint>
#include <map>
#include <vector>

#include "storage/cache/fsm_cache.h"
#include "storage/format/fsm_filerec.h"

namespace fvdouble {

struct MapFileState {
    unsigned pageSize = 8192;
    std::map<uint32_t, std::vector<uint8_t>> disk;  // physical page -> bytes (page 0 too)
    std::vector<uint8_t> page0;                     // the file-page buffer's memory
    fsmBC filePg{};
    int filePgFetches = 0, filePgWrites = 0, extends = 0;
    std::vector<uint32_t> truncations;  // numPages of each truncation
    bool failTruncate = false, failExtend = false, failWrites = false;
};
MapFileState &MapFile();
// A file of numPages pages holding dbId, its record at byte 32 with an empty
// inline free map.
void resetMapFile(unsigned pageSize, uint16_t dbId, uint32_t numPages);
// The record in the file-page buffer.
fileDisk *mapFileRecord();

}  // namespace fvdouble

#endif
