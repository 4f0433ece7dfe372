// Support of the journal tests: a session with the storage manager started
// and every signalled error recorded, local files whose writes, reads,
// syncs and truncations fail per path on demand (and whose syncs are
// counted), controllers of partitions whose journal copies lie in the
// test's directory, and a small writer that appends records to the
// session's journal the way the journal writer lays them out.
#ifndef FV_TESTS_TRANSACTIONS_JOURNAL_SUPPORT_H
#define FV_TESTS_TRANSACTIONS_JOURNAL_SUPPORT_H

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "error_recorder.h"
#include "fileaccess/fnm_file.h"
#include "fvtest.h"
#include "storage/startup/fsm.h"
#include "storage/io/fsm_ctrl.h"
#include "transactions/fsm_logdesc.h"

namespace jtest {

using Signalled = fvtest::ErrorRecorder::Entry;

// What the local files do, per path.
struct Faults {
    std::set<std::string> failWrites, failReads, failSyncs, failTruncates;
    // Writes that write half of their bytes and answer that count.
    std::set<std::string> shortWrites;
    std::map<std::string, int> syncs;  // syncs that reached the file
    std::vector<std::string> events;   // "sync <path>", "truncate <path>", in order
};
Faults &faults();

// Replaces the local back end's open with one whose files follow faults();
// restores it when destroyed.
class FaultyLocalFs {
public:
    FaultyLocalFs();
    ~FaultyLocalFs();
    FaultyLocalFs(const FaultyLocalFs &) = delete;
    FaultyLocalFs &operator=(const FaultyLocalFs &) = delete;

private:
    fnmFileAccessFunctions saved_;
};

// The file's bytes ("" when it cannot be read).
std::vector<uint8_t> fileBytes(const std::string &path);
// Writes bytes as the whole file.
void writeFile(const std::string &path, const std::vector<uint8_t> &bytes);
// Little-endian fields of the files this build writes.
uint32_t le32(const std::vector<uint8_t> &bytes, size_t at);

// Captures standard output (printf) while alive.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture() {
        if (!done_) text();
    }
    // Everything printed since construction; ends the capture.
    std::string text();

private:
    bool done_ = false;
};

class JournalSession : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::vector<uint32_t> numbers() const;
    const std::vector<Signalled> &signalled() const;
    void clearSignalled();

    std::string path(const std::string &name) const { return dir.file(name); }
    // Controllers of partitions registered for reading, so that nothing but
    // the test touches the journal; their copies are dir/name.
    fsmControlDesc *primary(uint32_t lfdId, const std::string &name);
    fsmControlDesc *secondary(uint32_t lfdId, const std::string &name);

    // Starts the session's journal in the controller's directory: the first
    // copy, its label and an INFO record.
    void begin(fsmControlDesc *controller, uint32_t tranId = 77);
    // Appends a record as the writer does (header and payload in one write
    // at position + last length); the record's start.
    int32_t append(int kind, const fsmLogRecord &record, uint8_t id = 1);
    int32_t append(int kind) { return append(kind, fsmLogRecord{}); }

    fsmLogDesc *desc() const { return ws->logDesc; }

    fvtest::TempDir dir;
    FaultyLocalFs fs;
    fsmSessionData *ws = nullptr;

private:
    fcmSession *session_ = nullptr;
    std::unique_ptr<fvtest::ErrorRecorder> recorder_;
};

}  // namespace jtest

#endif
