// The local back end: creation modes, short reads, 64-bit offsets in sparse
// files, existence codes and listings.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fileaccess/fnm_file.h"
#include "fileaccess/fnm_local.h"
#include "fvtest.h"

namespace {

// Exercises the local back end by calling its functions directly and checks the results with plain
// stat or a second read. Only the end of the sparse-file test goes through the descriptor calls.
// SetUp clears the recorded error so that a code left by an earlier test in the same process
// cannot satisfy an assertion.
class LocalTest : public fvtest::TempDirTest {
protected:
    void SetUp() override {
        fnmProcessInit();
        fnmClearLastError();
    }
    // The caller owns the returned object and must delete it. A failed open is reported with
    // EXPECT, because ASSERT cannot be used in a function that returns a value, so the null
    // pointer still reaches the caller.
    fnmFileUnix *open(const std::string &name, int flags, unsigned mode = 0644) {
        fnmError error;
        fnmErrorClear(&error);
        fnmFileBase *file = fnmLocalFileOpen(dir.file(name).c_str(), flags, mode, error);
        EXPECT_NE(nullptr, file) << error.message();
        return static_cast<fnmFileUnix *>(file);
    }
    // Masking with 07777 drops the file type bits, so the result can be compared directly with a
    // mode such as 0644.
    unsigned modeOf(const std::string &name) {
        struct stat st;
        EXPECT_EQ(0, stat(dir.file(name).c_str(), &st));
        return st.st_mode & 07777;
    }
};

// Sets the process umask for the scope.
struct ScopedUmask {
    // umask() returns the former mask while installing the new one, so one call both sets and
    // saves it. The destructor restores it even when a failed ASSERT leaves the test early.
    explicit ScopedUmask(mode_t mask) : saved(umask(mask)) {}
    ~ScopedUmask() { umask(saved); }
    mode_t saved;
};

// A plain create loses the bits in the umask: 0666 under 027 gives 0640. With fnmCopyFlag the mode
// is kept whole: 0664 under 077 stays 0664, where a plain create would give 0600.
TEST_F(LocalTest, CreationHonoursTheUmaskAndCopiesKeepTheExactMode) {
    struct Case {
        mode_t mask;
        int extraFlags;
        unsigned mode;
        unsigned expected;
    } cases[] = {
        {022, 0, 0644, 0644}, {022, 0, 0666, 0644},           {027, 0, 0666, 0640},
        {0, 0, 0666, 0666},   {077, fnmCopyFlag, 0664, 0664}, {022, fnmCopyFlag, 0606, 0606},
    };
    int n = 0;
    for (const Case &c : cases) {
        ScopedUmask mask(c.mask);
        // O_EXCL needs a new name for each row. The first one, m0, is used again after the loop.
        std::string name = "m" + std::to_string(n++);
        fnmFileUnix *file = open(name, O_RDWR | O_CREAT | O_EXCL | c.extraFlags, c.mode);
        ASSERT_NE(nullptr, file);
        EXPECT_EQ(c.expected, modeOf(name)) << "umask " << c.mask << " mode " << c.mode;
        // The mask can only be read by setting it, so the value expected is the one put in, and
        // the check changes nothing.
        EXPECT_EQ(c.mask, umask(c.mask)) << "the umask is left as it was";
        EXPECT_EQ(0, file->close());
        EXPECT_EQ(0, file->close()) << "closing twice is harmless";
        delete file;
    }
    // A failing create leaves the umask alone too.
    ScopedUmask mask(027);
    // m0 still exists from the first row, so the exclusive create must fail, and the code must
    // appear both in the caller's error and in the session's.
    fnmError error;
    EXPECT_EQ(nullptr,
              fnmLocalFileOpen(dir.file("m0").c_str(), O_RDWR | O_CREAT | O_EXCL, 0644, error));
    EXPECT_EQ(fnmErrorTypeErrno, error.type);
    EXPECT_EQ(EEXIST, error.code);
    EXPECT_EQ(EEXIST, fnmGetLastErrorCode());
    EXPECT_EQ(027u, umask(027));
}

// Of 1000 bytes, a read at 900 can deliver only 100. A read that starts past the end returns 0,
// not -1.
TEST_F(LocalTest, ReadNearTheEndIsShort) {
    fnmFileUnix *file = open("short", O_RDWR | O_CREAT);
    std::string content(1000, 'q');
    ASSERT_EQ(1000, file->write(fnmFileOffsetMake(0), content.data(), 1000));
    std::vector<char> buffer(8192);
    EXPECT_EQ(100, file->read(fnmFileOffsetMake(900), buffer.data(), 8192));
    EXPECT_EQ(0, file->read(fnmFileOffsetMake(5000), buffer.data(), 8192));
    delete file;
}

// An offset is high * 2^32 + low, so {1, 0x40000000} is 4 GiB + 1 GiB. The 3 GiB offset fits in 32
// bits only when unsigned, which catches a sign extension of the low word.
TEST_F(LocalTest, SparseFileBeyondFourGiB) {
    fnmFileUnix *file = open("sparse", O_RDWR | O_CREAT);
    const fnmFileOffset at5GiB = {1, 0x40000000u};
    const fnmFileOffset at3GiB = {0, 0xC0000000u};
    ASSERT_EQ(8, file->write(at5GiB, "far data", 8)) << fnmGetLastErrorString();
    ASSERT_EQ(4, file->write(at3GiB, "mid!", 4)) << fnmGetLastErrorString();

    fnmFileOffset size = {};
    ASSERT_EQ(0, file->getSize(size));
    EXPECT_EQ(1u, size.high);
    EXPECT_EQ(0x40000008u, size.low);

    // The zeros behind the eight bytes read end the string for EXPECT_STREQ.
    char buffer[16] = {};
    ASSERT_EQ(8, file->read(at5GiB, buffer, 8));
    EXPECT_STREQ("far data", buffer);
    ASSERT_EQ(4, file->read(at3GiB, buffer, 4));
    EXPECT_EQ(0, memcmp("mid!", buffer, 4));
    ASSERT_EQ(4, file->read(fnmFileOffset{1, 0}, buffer, 4));
    EXPECT_EQ(0, memcmp("\0\0\0\0", buffer, 4)) << "the hole reads as zeros";

    // This cuts off the data at 5 GiB and leaves four bytes from 4 GiB on, so the 16-byte read
    // below returns 4.
    ASSERT_EQ(0, file->truncate(fnmFileOffset{1, 4}));
    ASSERT_EQ(0, file->getSize(size));
    EXPECT_EQ(1u, size.high);
    EXPECT_EQ(4u, size.low);
    EXPECT_EQ(4, file->read(fnmFileOffset{1, 0}, buffer, 16));
    delete file;

    // Through the front end's descriptors, positions carry into the high word.
    int fd = fnmOpen("", dir.file("sparse").c_str(), O_RDWR, 0);
    ASSERT_GE(fd, fnmFirstFd);
    // Four bytes from 0xFFFFFFFE end at 0x100000002, which is {1, 2}. The write lies inside the
    // file, so the size stays {1, 4}.
    ASSERT_EQ(0, fnmSeek(fd, fnmFileOffset{0, 0xFFFFFFFEu}));
    ASSERT_EQ(4, fnmWrite(fd, "wrap", 4));
    ASSERT_EQ(4, fnmSeekRead(fd, fnmFileOffset{0, 0xFFFFFFFEu}, buffer, 4));
    EXPECT_EQ(0, memcmp("wrap", buffer, 4));
    // The position carried to {1, 2}: two bytes before the end {1, 4}.
    ASSERT_EQ(2, fnmRead(fd, buffer, 4));
    EXPECT_EQ(0, memcmp("\0\0", buffer, 2));
    fnmFileOffset size2 = {};
    ASSERT_EQ(0, fnmGetSize(fd, &size2));
    EXPECT_EQ(1u, size2.high);
    EXPECT_EQ(4u, size2.low);
    EXPECT_EQ(0, fnmClose(fd));
}

// A high word of 0x80000000 sets the top bit, which a signed 64-bit file offset cannot hold.
TEST_F(LocalTest, OffsetsBeyondTheSystemsRangeAreRefused) {
    fnmFileUnix *file = open("big", O_RDWR | O_CREAT);
    char buffer[4];
    const fnmFileOffset huge = {0x80000000u, 0};
    EXPECT_EQ(-1, file->read(huge, buffer, 4));
    fnmError error;
    file->getLastError(error);
    EXPECT_EQ(fnmErrorTypeNM, error.type);
    EXPECT_EQ(16709, error.code);
    EXPECT_STREQ("File offset too large", fnmGetLastErrorString());
    // The start itself is in range, just below 2^63 - 1, so the check has to take the length into
    // account as well.
    EXPECT_EQ(-1, file->write(fnmFileOffset{0x7FFFFFFFu, 0xFFFFFFFEu}, "abcd", 4))
        << "the last byte would lie beyond the largest offset";
    file->getFirstWriteError(error);
    EXPECT_EQ(16709, error.code);
    EXPECT_EQ(-1, file->truncate(huge));
    EXPECT_EQ(16709, fnmGetLastErrorCode());
    struct stat st;
    ASSERT_EQ(0, stat(dir.file("big").c_str(), &st));
    EXPECT_EQ(0, st.st_size) << "nothing reached the file";
    delete file;
}

// The mode includes the file type, here S_IFREG. Umask 022 takes nothing from 0640.
TEST_F(LocalTest, SizeAndModeAreTheWholeWords) {
    ScopedUmask mask(022);
    fnmFileUnix *file = open("sm", O_RDWR | O_CREAT, 0640);
    unsigned mode = 0;
    ASSERT_EQ(0, file->getMode(mode));
    EXPECT_EQ((unsigned)(S_IFREG | 0640), mode);
    EXPECT_EQ(0, file->sync());
    EXPECT_EQ(0, file->isReplicated());
    ASSERT_EQ(0, file->close());
    // After close the object remains but has no open file, so calls on it fail with EBADF.
    EXPECT_EQ(-1, file->getMode(mode));
    EXPECT_EQ(EBADF, fnmGetLastErrorCode());
    EXPECT_EQ(-1, file->sync());
    delete file;
}

// A path that runs through a plain file is reported as unknown, not absent, because the error is
// ENOTDIR and not ENOENT.
TEST_F(LocalTest, ExistenceCodes) {
    std::ofstream(dir.file("file")) << "x";
    struct Case {
        std::string path;
        int code;
        int error;
    } cases[] = {
        {dir.path(), fnmExistsDirectory, 0},
        {dir.file("file"), fnmExistsFile, 0},
        {dir.file("missing"), fnmExistsAbsent, ENOENT},
        {dir.file("file/below"), fnmExistsUnknown, ENOTDIR},
    };
    for (const Case &c : cases) {
        // With the old error cleared, the expected 0 shows that a successful check records none.
        fnmClearLastError();
        EXPECT_EQ(c.code, fnmLocalExists(c.path.c_str())) << c.path;
        EXPECT_EQ(c.error, fnmGetLastErrorCode()) << c.path;
    }
}

TEST_F(LocalTest, ListingGivesEveryNameThenNullWithCodeZero) {
    for (const char *name : {"a", "b", "c"}) std::ofstream(dir.file(name)) << name;
    fnmReadDirBase *listing = fnmLocalOpenDir(dir.path().c_str());
    ASSERT_NE(nullptr, listing);
    std::vector<std::string> names;
    while (const char *name = listing->next()) names.push_back(name);
    // Directory order is unspecified, so the names are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{".", "..", "a", "b", "c"}), names);
    fnmError error;
    // next() returns null at the end, and the errno type with code 0 is what marks that as the
    // normal end of the listing.
    listing->getLastError(error);
    EXPECT_EQ(fnmErrorTypeErrno, error.type);
    EXPECT_EQ(0, error.code);
    EXPECT_EQ(nullptr, listing->next());
    EXPECT_EQ(0, listing->close());
    delete listing;

    EXPECT_EQ(nullptr, fnmLocalOpenDir(dir.file("a").c_str()));
    EXPECT_EQ(ENOTDIR, fnmGetLastErrorCode());
}

TEST_F(LocalTest, RemoveAndRenameRecordInTheSession) {
    std::ofstream(dir.file("r")) << "r";
    EXPECT_EQ(0, fnmLocalRename(dir.file("r").c_str(), dir.file("s").c_str()));
    // The first rename moved r away, so the same source name is now missing.
    EXPECT_EQ(-1, fnmLocalRename(dir.file("r").c_str(), dir.file("t").c_str()));
    EXPECT_EQ(ENOENT, fnmGetLastErrorCode());
    EXPECT_EQ(0, fnmLocalRemove(dir.file("s").c_str()));
    EXPECT_EQ(-1, fnmLocalRemove(dir.file("s").c_str()));
    EXPECT_EQ(ENOENT, fnmGetLastErrorCode());
    EXPECT_EQ(ENOENT, errno);
}

}  // namespace
