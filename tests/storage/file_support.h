// Support of the database-file tests: a session with the storage manager
// started, images on local files (through the local back end, or through a
// stand-in data-server table whose asynchronous requests complete at once),
// write faults per path, and page 0 built by hand from the file layout in
// either byte order.
#ifndef FV_TESTS_STORAGE_FILE_SUPPORT_H
#define FV_TESTS_STORAGE_FILE_SUPPORT_H

#include <cerrno>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fileaccess/fnm_file.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage_fixture.h"
#include "fvtest.h"

struct fsmControlDesc;

namespace filetest {

constexpr unsigned kPageSize = 8192;
constexpr int kLittle = 23;  // the machine type this build writes
constexpr int kBig = 3;      // a big-endian type with IEEE numbers

// What the stand-in file systems do to writes, per path.
struct Faults {
    // path -> error of every write: an errno, or a file-access code of its
    // own (16700 and above, such as a view error of a data server)
    std::map<std::string, int> failWrites;
    std::set<std::string> shortWrites;      // path -> each write takes half (at least 1)
    std::map<std::string, std::vector<unsigned>> writeLengths;  // lengths asked, per path
    std::set<std::string> failOpens;  // path -> open fails with failOpenError
    int failOpenError = EIO;          // the same kinds of code as failWrites
    int asyncWrites = 0, asyncSyncs = 0;
};
Faults &faults();

// Installs the stand-ins (local back end and data-server table with its
// asynchronous half) for the life of the object.
class FaultyFileSystems {
public:
    FaultyFileSystems();
    ~FaultyFileSystems();
    FaultyFileSystems(const FaultyFileSystems &) = delete;
    FaultyFileSystems &operator=(const FaultyFileSystems &) = delete;

private:
    fvtest::ScopedFileSystem local_, diz_;
    fvtest::ScopedDizAio aio_;
};

// Page 0 of a file holding dbId with numPages pages, catalog roots and an
// inline free map, written in the byte order of machine type arch.
struct FileRecordValues {
    uint32_t numPages = 1;
    uint16_t dbId = 0;
    uint32_t ver = 0;
    uint32_t catOcRoot = 0, catIndexRoot = 0;
    std::vector<std::pair<uint32_t, uint32_t>> runs;  // free runs {page, count}
    uint32_t updateTS = 0, fpMapPage = 0, fdHiTS = 0;
};
std::vector<uint8_t> buildPage0(int arch, const FileRecordValues &v, unsigned pageSize = kPageSize);

void writeFile(const std::string &path, const std::vector<uint8_t> &bytes);
std::vector<uint8_t> readFile(const std::string &path);

// Stand-in controllers: only the partition number is used.
fsmControlDesc *makeController(uint32_t lfdId);

// What the catalog and container-closer stand-ins saw and answer. Failure
// processing is the shared test double (fvdouble::Fail).
struct StandInState {
    int catalogsMade = 0;
    std::map<xfsmOc *, int> closeResults;
    std::vector<xfsmOc *> closed;
};
StandInState &standIns();

// A session with storage started at 8192-byte pages in a temporary directory.
class FileSession : public StorageSession {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string path(const std::string &name) const { return dir_.file(name); }
    // A descriptor (apart from the file table) with one image per path,
    // partitions 1, 2, ... in list order; every image is opened.
    fsmFileDesc *openImages(uint16_t dbId, const std::vector<std::string> &paths, bool replicated);
    fvtest::TempDir dir_;
    FaultyFileSystems *fs_ = nullptr;
    std::vector<fsmControlDesc *> controllers_;
    fsmControlDesc *controller(uint32_t lfdId);
};

}  // namespace filetest

#endif
