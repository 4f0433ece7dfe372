// Support of the journal tests (journal_support.h): local files that fail
// on demand, file helpers, captured standard output, and the journal
// session with its partition controllers and record writer.
#include "journal_support.h"

#include "index/fim_session.h"

#include <errno.h>
#include <stdio.h>

#include <fstream>
#include <iterator>

#include "doubles.h"
#include "fileaccess/fnm_local.h"
#include "platform/fcm.h"
#include "platform/feh.h"
#include "transactions/flm.h"
#include "transactions/fsm_lock.h"

namespace jtest {

// The one fault table that tests fill and the file objects read on each operation. It is built on
// first use and lives until the process ends, so FaultyLocalFs assigns a fresh one at both ends of
// its life to keep one test's faults out of the next.
Faults &faults() {
    static Faults f;
    return f;
}

namespace {

class FaultFile : public fnmFileUnix {
public:
    std::string path;
    int write(const fnmFileOffset &offset, const char *buffer, unsigned length) override {
        // The lookup uses the path exactly as it was given to open, so a test must insert the same
        // spelling, as path(name) yields it.
        if (faults().failWrites.count(path)) {
            setWriteError(fnmErrorTypeErrno, EIO, nullptr);
            return -1;
        }
        // Half goes to the real file and its count is returned with no error set here: a request
        // for 4 bytes writes 2 and answers 2.
        if (faults().shortWrites.count(path)) return fnmFileUnix::write(offset, buffer, length / 2);
        return fnmFileUnix::write(offset, buffer, length);
    }
    int read(const fnmFileOffset &offset, char *buffer, unsigned length) override {
        if (faults().failReads.count(path)) {
            setLastError(fnmErrorTypeErrno, EIO, nullptr);
            return -1;
        }
        return fnmFileUnix::read(offset, buffer, length);
    }
    int sync() override {
        if (faults().failSyncs.count(path)) {
            fnmSetLastErrorErrno(EIO);
            return -1;
        }
        // Counted and logged past the fault check but before the real call, so a sync failed on
        // demand leaves neither a count nor an event.
        faults().syncs[path]++;
        faults().events.push_back("sync " + path);
        return fnmFileUnix::sync();
    }
    int truncate(const fnmFileOffset &size) override {
        if (faults().failTruncates.count(path)) {
            fnmSetLastErrorErrno(EIO);
            return -1;
        }
        faults().events.push_back("truncate " + path);
        return fnmFileUnix::truncate(size);
    }
};

fnmFileBase *faultOpen(const char *, const char *path, int flags, unsigned mode, unsigned,
                       fvpViewId *, fnmError &error) {
    FaultFile *file = new FaultFile();
    file->path = path;
    if (file->open(path, flags & ~fnmCopyFlag, mode) != 0) {
        // The caller gets only a null pointer and this error, so it is taken out of the object
        // before the delete.
        file->getLastError(error);
        delete file;
        return nullptr;
    }
    return file;
}

}  // namespace

// Saves the whole function table, then replaces only its open entry. Files opened before this
// point keep their own class and ignore the faults.
FaultyLocalFs::FaultyLocalFs() : saved_(LocalFs) {
    faults() = Faults{};
    LocalFs.open = faultOpen;
}

FaultyLocalFs::~FaultyLocalFs() {
    LocalFs = saved_;
    faults() = Faults{};
}

std::vector<uint8_t> fileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// Throws std::out_of_range when fewer than four bytes follow at. Each byte is widened before its
// shift, so a high byte of 0x80 or more does not overflow int. Bytes 01 02 00 00 give 0x0201,
// which is 513.
uint32_t le32(const std::vector<uint8_t> &b, size_t at) {
    return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 |
           uint32_t(b.at(at + 3)) << 24;
}

// The flush sends text already buffered to the real output; otherwise it would turn up in the
// capture. Google Test allows one capture of standard output at a time, so two of these must not
// overlap.
StdoutCapture::StdoutCapture() {
    fflush(stdout);
    ::testing::internal::CaptureStdout();
}

// Call it at most once per object. It sets done_ so that the destructor does not end the capture a
// second time.
std::string StdoutCapture::text() {
    fflush(stdout);
    done_ = true;
    return ::testing::internal::GetCapturedStdout();
}

// The new session is made current before the storage manager is started and ws is fetched. A
// failed ASSERT leaves SetUp early, and Google Test then skips the test body but still runs
// TearDown.
void JournalSession::SetUp() {
    fehProcessInit();
    fsmProcessInit();
    fimProcessInit();
    session_ = fcmSessionCreate(fcmComponentParamEnd);
    ASSERT_NE(session_, nullptr);
    fcmSessionCurrentSet(session_);
    recorder_.reset(new fvtest::ErrorRecorder);
    fvdouble::resetFom();
    fsmSetCtrlModes(nullptr);
    ws = fsmGetWS();
    ASSERT_NE(ws, nullptr);
    ASSERT_EQ(fsmInit(0, 10, 0, 8192, 3, "fd"), fsmOK);
    fsmNoLock();  // no lock server: registering a partition begins nothing
}

// Controllers and recorder go while the test's session is still current. The initial session is
// then made current, so that the session being destroyed is not the current one.
void JournalSession::TearDown() {
    fsmCleanControllers(1);
    recorder_.reset();
    fcmSessionCurrentSet(fcmSessionInitialGet());
    fcmSessionDestroy(session_);
}

std::vector<uint32_t> JournalSession::numbers() const { return recorder_->numbers(); }

const std::vector<Signalled> &JournalSession::signalled() const { return recorder_->entries(); }
void JournalSession::clearSignalled() { recorder_->clear(); }

// A failed registration is reported but does not stop the test, which then goes on with whatever c
// holds, null unless the call set it.
fsmControlDesc *JournalSession::primary(uint32_t lfdId, const std::string &name) {
    fsmControlDesc *c = nullptr;
    EXPECT_EQ(fsmDoRegisterServer(lfdId, "lockhost", "", path(name).c_str(), 1, 1, &c), fsmOK);
    return c;
}

fsmControlDesc *JournalSession::secondary(uint32_t lfdId, const std::string &name) {
    fsmControlDesc *c = nullptr;
    EXPECT_EQ(fsmDoRegisterServer(lfdId, "lockhost", "", path(name).c_str(), 0, 1, &c), fsmOK);
    return c;
}

void JournalSession::begin(fsmControlDesc *c, uint32_t tranId) {
    fsmLogDesc *d = desc();
    ASSERT_NE(d, nullptr);
    int fd = create_log_file(c->lfdId, c->journalHost, c->journalPath);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(add_file_entry(d, c->lfdId, c->journalHost, c->journalPath, fd, fsmLogSrcOriginal),
              fsmOK);
    // The flags and tid are set before the first append, because append copies tid into each
    // record's header.
    d->flags |= fsmLogFlagBegun | fsmLogFlagOpen;
    d->tid = tranId;
    ASSERT_EQ(write_log_start(d, c->lfdId), fsmOK);
    fsmLogRecord info{};
    info.info = fsmLogRecInfo{0, tranId, 4242, 1000, 3, c->lfdId, const_cast<char *>("host1")};
    append(FSM_LOG_INFO, info, 0);
}

// The new record starts where the last one ends. With position 1000 and lastLength 40 it starts at
// 1040; if it is 48 bytes long, position becomes 1040 and lastLength 48, so the next starts at
// 1088.
int32_t JournalSession::append(int kind, const fsmLogRecord &record, uint8_t id) {
    fsmLogDesc *d = desc();
    log_buf buf;
    log_buf_init(&buf, ws->logArray);
    // Built before position moves, so the header's second field holds the start of the previous
    // record.
    fsmLog header{d->tid, d->position, 0, id, uint8_t(kind)};
    EXPECT_EQ(fsmLogEncodeRecord(&buf, &header, &record, d->version, d->generation), fsmOK);
    const int32_t start = d->position + d->lastLength;
    EXPECT_EQ(do_log_write(d, start, buf.array->data, buf.pos), fsmOK);
    d->position = start;
    d->lastLength = int32_t(buf.pos);
    return start;
}

}  // namespace jtest
