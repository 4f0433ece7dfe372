// File page and page I/O stand-ins of the free-map tests (map_doubles.h).
#include "map_doubles.h"

#include <cstring>

#include "seams.h"
#include "storage/pages/fsm_fetch.h"
#include "storage/io/fsm_io.h"

namespace fvdouble {
// Keeps a pretend database file in memory and puts functions that work on it in the place of page
// I/O and file-page fetching. They all share the one state returned here. A test calls
// resetMapFile first, because until then the file-page buffer has no memory. Changes to page 0
// stay in that buffer until writeFilePg copies them into the disk map, so ioGetPages sees page 0
// as last written and not as last changed.
MapFileState &MapFile() {
    static MapFileState state;
    return state;
}

// The old state is dropped first, and the buffer's pointers are set last because they point into
// page0's memory; resizing page0 afterwards would leave them dangling.
void resetMapFile(unsigned pageSize, uint16_t dbId, uint32_t numPages) {
    MapFileState &s = MapFile();
    s = MapFileState{};
    s.pageSize = pageSize;
    s.page0.assign(pageSize, 0);
    fsmPG *pg = reinterpret_cast<fsmPG *>(s.page0.data());
    pg->arch = 23;
    pg->version = fsmFileVersion;
    pg->type = fsmFileRelease;
    pg->highSlot = 1;
    const uint16_t offset = fsmFileRecNewOffset;
    // The record's offset goes into the first two of the page's last four bytes: with 8192-byte
    // pages, bytes 8188 and 8189. The other two stay zero.
    memcpy(&s.page0[pageSize - 4], &offset, 2);
    fileDisk *record = mapFileRecord();
    record->numPages = numPages;
    record->dbId = dbId;
    record->fpMap[0] = {0, 1};
    s.filePg.pgp = s.page0.data();
    s.filePg.highPin = s.page0.data();
}

fileDisk *mapFileRecord() {
    return reinterpret_cast<fileDisk *>(MapFile().page0.data() + fsmFileRecNewOffset);
}
}  // namespace fvdouble

using fvdouble::MapFile;

namespace {

fsmBC *getFilePg(fsmFileDesc *fileDesc, int mode, int) {
    auto &s = MapFile();
    s.filePgFetches++;
    s.filePg.file = fileDesc;
    s.filePg.pinCount++;
    if (mode == 2) s.filePg.updated++;
    return &s.filePg;
}

fsmResult writeFilePg(fsmBC *pBc, int) {
    auto &s = MapFile();
    s.filePgWrites++;
    s.disk[0].assign(pBc->pgp, pBc->pgp + s.pageSize);
    pBc->updated = 0;
    return fsmOK;
}

int ioGetPages(fsmFileDesc *, uint32_t firstPage, uint32_t numPages, void *buffer) {
    auto &s = MapFile();
    for (uint32_t i = 0; i < numPages; i++) {
        auto it = s.disk.find(firstPage + i);
        uint8_t *to = static_cast<uint8_t *>(buffer) + size_t(i) * s.pageSize;
        // A page never written reads as zeros, so a read here always answers the full byte count.
        if (it == s.disk.end()) memset(to, 0, s.pageSize);
        else memcpy(to, it->second.data(), s.pageSize);
    }
    return int(numPages * s.pageSize);
}

int ioPutPages(fsmFileDesc *, uint32_t firstPage, uint32_t numPages, const void *buffer) {
    auto &s = MapFile();
    // Fails before anything is stored, so the disk map keeps its earlier contents.
    if (s.failWrites) return 0;
    for (uint32_t i = 0; i < numPages; i++) {
        const uint8_t *from = static_cast<const uint8_t *>(buffer) + size_t(i) * s.pageSize;
        s.disk[firstPage + i].assign(from, from + s.pageSize);
    }
    return int(numPages * s.pageSize);
}

fsmResult ioExtend(fsmFileDesc *, uint32_t) {
    auto &s = MapFile();
    s.extends++;
    return s.failExtend ? fsmFailure : fsmOK;
}

// Only notes the request: pages past numPages stay in the disk map and can still be read.
int ioTruncatePages(fsmFileDesc *, uint32_t numPages) {
    auto &s = MapFile();
    s.truncations.push_back(numPages);
    return s.failTruncate ? -1 : 0;
}

// In place for the whole test program.
const fvtest::ScopedIOStandIns ioStandIns({ioGetPages, ioPutPages, ioTruncatePages, ioExtend});
const fvtest::ScopedFetchStandIns fetchStandIns({nullptr, getFilePg, writeFilePg, nullptr});

}  // namespace
