// The file-system interface's native back end, the conversions between its
// errors and the file-access layer's, and the server file layer over a
// descriptor (the native one, or a scripted one for failures a local file
// does not give).
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "dataserver/diz_file.h"
#include "dataserver/fvfs.h"
#include "fvtest.h"

namespace {

// Exercises three layers: the native back end called directly, the conversions between the two
// error records, and CDizFile on top of whichever back end p_fs points to. That pointer is shared
// by the whole process; the native tests set it up through dizFileSystemInit, while the last test
// swaps in a scripted back end and must put the saved one back. Several tests fill error records
// and results with stale values first, to show that a call sets or clears them. The two constants
// pass no credentials and no open information: length 0 and a null pointer.
const fvfsCredentials kNone = {0, nullptr};
const fvfsBuffer kNoInfo = {0, nullptr};

class NativeBackEnd : public fvtest::TempDirTest {
protected:
    // The override replaces the base class's set-up, so it calls that first to have the temporary
    // directory. It runs before each test, so the two init calls may be made many times in one
    // process.
    void SetUp() override {
        fvtest::TempDirTest::SetUp();
        fnmProcessInit();
        dizFileSystemInit();
    }
    // Replaces any earlier content. The stream closes at the end of the statement, so the text is
    // on disk when this returns.
    void write(const std::string &name, const std::string &text) {
        std::ofstream(dir.file(name), std::ios::binary) << text;
    }
};

TEST_F(NativeBackEnd, ThePlugInKeepsTheNativeDescriptor) {
    EXPECT_EQ(p_fs, static_cast<fvfsFileSystemDesc *>(&native_file_system));
    fvfsSecurityStruct token;
    // Filled with x so that fields the call leaves alone stand out, in particular a length that is
    // not 0.
    memset(&token, 'x', sizeof token);
    sockaddr peer{};
    fvfsError error;
    // A successful call must clear an error left by an earlier one; the checks below expect code 0
    // and an empty text.
    fvfsErrorSet(error, 5, "stale");
    EXPECT_EQ(p_fs->getSecurityToken(token, peer, error), 0);
    // Compares exactly four bytes, because nothing here promises a terminator after the kind.
    EXPECT_EQ(std::string(token.kind, 4), "NONE");
    EXPECT_EQ(token.length, 0u);
    EXPECT_EQ(error.code, 0);
    EXPECT_STREQ(error.text, "");
}

TEST_F(NativeBackEnd, ExistsSaysFileDirectoryMissingOrFails) {
    write("f", "x");
    mkdir(dir.file("d").c_str(), 0755);
    struct Case {
        std::string path;
        int result;
        fvfsFileExistence existence;
        int dizCode;  // dizFileExists
    };
    // A missing name is a successful answer with result 0. Only a path that cannot be examined
    // gives -1, and its existence value is still set to fvfsNotExists.
    const std::vector<Case> cases = {
        {dir.file("f"), 0, fvfsIsFile, fnmExistsFile},
        {dir.file("d"), 0, fvfsIsDirectory, fnmExistsDirectory},
        {dir.file("missing"), 0, fvfsNotExists, fnmExistsAbsent},
        // A path through a regular file cannot be examined (ENOTDIR).
        {dir.file("f") + "/below", -1, fvfsNotExists, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // Starts as a directory, so in the other three cases a value left unset would be noticed.
        fvfsFileExistence existence = fvfsIsDirectory;
        fvfsError error;
        fvfsErrorSet(error, 99, "old");
        EXPECT_EQ(native_file_system.exists(c.path.c_str(), existence, error, &kNone), c.result);
        EXPECT_EQ(existence, c.existence);
        EXPECT_EQ(error.code, c.result == 0 ? 0 : ENOTDIR);
        fnmError nm;
        fnmErrorClear(&nm);
        // The layer above folds result and existence into one return value. When the examination
        // fails it returns 0 and the reason is in nm.
        EXPECT_EQ(dizFileExists(c.path.c_str(), nm, kNone), c.dizCode);
        EXPECT_EQ(nm.code, c.result == 0 ? 0 : ENOTDIR);
        if (c.result != 0) {
            EXPECT_EQ(nm.type, fnmErrorTypeDiz);
        }
    }
}

TEST_F(NativeBackEnd, FilesReadWriteAndReportTheirErrors) {
    fvfsError error;
    fvfsErrorClear(error);
    EXPECT_EQ(native_file_system.openFile(dir.file("missing").c_str(), O_RDONLY, 0, error, &kNone,
                                          &kNoInfo),
              nullptr);
    EXPECT_EQ(error.code, ENOENT);
    EXPECT_STREQ(error.text, strerror(ENOENT));

    fvfsFile *f = native_file_system.openFile(dir.file("data").c_str(), O_RDWR | O_CREAT, 0600, error,
                                              &kNone, &kNoInfo);
    ASSERT_NE(f, nullptr);
    // Offsets are given as high and low halves. Writing 6 bytes at 4 in an empty file leaves a
    // hole of 4 bytes and a size of 10.
    EXPECT_EQ(f->write(fvfsFileOffset{0, 4}, "abcdef", 6, &kNone), 6);
    EXPECT_EQ(f->getErrorInfo(), 0);
    EXPECT_EQ(f->write(fvfsFileOffset{0, 0}, "x", 0, &kNone), 0);
    // A zero-byte write takes the layer's error record (which names none).
    fvfsError afterEmpty;
    f->getErrorInfo(afterEmpty);
    EXPECT_STRNE(afterEmpty.text, "") << "a zero-byte write fills the error";
    char buffer[16] = {};
    // Only 5 bytes remain from offset 5, so a read of 16 comes back short with bcdef. The zeroed
    // buffer supplies the terminator for the string check below.
    EXPECT_EQ(f->read(fvfsFileOffset{0, 5}, buffer, sizeof buffer, &kNone), 5);
    EXPECT_STREQ(buffer, "bcdef");
    // Both halves start at 1, so the call must set the high one to 0 as well as the low one to 10.
    fvfsFileOffset size = {1, 1};
    EXPECT_EQ(f->getSize(size, &kNone), 0);
    EXPECT_EQ(size.high, 0u);
    EXPECT_EQ(size.low, 10u);
    EXPECT_EQ(f->truncate(fvfsFileOffset{0, 3}, &kNone), 0);
    int mode = 0;
    EXPECT_EQ(f->getMode(mode, &kNone), 0);
    EXPECT_EQ(mode & 0777, 0600);
    EXPECT_EQ(f->sync(&kNone), 0);
    EXPECT_EQ(f->close(&kNone), 0);
    // Closing does not destroy the object: it can still be called, and it answers with EBADF.
    EXPECT_EQ(f->read(fvfsFileOffset{0, 0}, buffer, 1, &kNone), -1) << "closed";
    EXPECT_EQ(f->getErrorInfo(), EBADF);
    // The object returned by openFile belongs to the caller, who deletes it separately from
    // closing it.
    delete f;

    EXPECT_EQ(native_file_system.rename(dir.file("data").c_str(), dir.file("renamed").c_str(), error,
                                        &kNone),
              0);
    // The old name must be gone after the rename; removing the new name then shows that the file
    // moved there.
    EXPECT_NE(native_file_system.remove(dir.file("data").c_str(), error, &kNone), 0);
    EXPECT_EQ(error.code, ENOENT);
    EXPECT_EQ(native_file_system.remove(dir.file("renamed").c_str(), error, &kNone), 0);
}

TEST_F(NativeBackEnd, DirectoriesListEveryEntry) {
    write("one", "1");
    write("two", "2");
    CDizReadDir listing;
    ASSERT_EQ(listing.open(dir.path().c_str(), kNone), 0);
    // A set, since a directory gives its entries in no fixed order. The entries for the directory
    // itself and its parent are listed too.
    std::set<std::string> names;
    while (const char *name = listing.nextEntry(kNone)) names.insert(name);
    EXPECT_EQ(names, (std::set<std::string>{".", "..", "one", "two"}));
    fnmError error;
    listing.getLastError(error);
    EXPECT_EQ(error.code, 0) << "the end of a listing is no error";

    CDizReadDir missing;
    // This open reports failure as 1, not -1; the reason is fetched with getLastError.
    EXPECT_EQ(missing.open(dir.file("none").c_str(), kNone), 1);
    missing.getLastError(error);
    EXPECT_EQ(error.type, fnmErrorTypeDiz);
    EXPECT_EQ(error.code, ENOENT);
}

TEST(FvfsConversions, ErrorsCrossBetweenTheInterfaceAndFileAccess) {
    fnmError nm;
    fnmErrorClear(&nm);
    nm.type = fnmErrorTypeErrno;
    nm.code = ENOSPC;
    fvfsError fs;
    convert_nm_to_fs(nm, fs);
    EXPECT_EQ(fs.code, ENOSPC);
    // An errno error takes the system's text for its code.
    EXPECT_STREQ(fs.text, strerror(ENOSPC));

    // A data-server error without a text of its own and a code nobody
    // knows still gets a text; one with an empty message gets the
    // fallback.
    nm.type = fnmErrorTypeDiz;
    nm.code = 77777;
    nm.text[0] = '\0';
    convert_nm_to_fs(nm, fs);
    EXPECT_EQ(fs.code, 77777);
    EXPECT_NE(fs.text[0], '\0');

    // Fills the text up to its last byte before the terminator. What arrives on the other side
    // must be terminated and 255 characters long.
    fvfsError longText;
    longText.code = 5;
    memset(longText.text, 'a', sizeof longText.text - 1);
    longText.text[sizeof longText.text - 1] = '\0';
    convert_fs_to_nm(longText, nm);
    EXPECT_EQ(nm.type, fnmErrorTypeDiz);
    EXPECT_EQ(nm.code, 5);
    EXPECT_EQ(strlen(nm.text), 255u);
}

// A file whose writes follow a script: each entry is the count returned
// and the error code left behind.
class ScriptedFile : public fvfsFile {
public:
    // Used up from the front, one entry for each write, whatever offset and length are asked for.
    std::vector<std::pair<int, int>> writes;
    int open(const char *, int, int, const fvfsCredentials *, const fvfsBuffer *) override {
        return 0;
    }
    int close(const fvfsCredentials *) override { return 0; }
    int read(fvfsFileOffset, char *, int, const fvfsCredentials *) override { return 0; }
    int write(fvfsFileOffset, const char *, int, const fvfsCredentials *) override {
        // The script must still hold an entry: front on an empty vector is undefined.
        auto next = writes.front();
        writes.erase(writes.begin());
        char text[32];
        snprintf(text, sizeof text, "failure %d", next.second);
        // The error is set on every write, so a scripted code of 0 clears the one before. That is
        // how a short write can come back naming no error.
        fvfsErrorSet(error_, next.second, next.second != 0 ? text : "");
        return next.first;
    }
    int sync(const fvfsCredentials *) override { return 0; }
    int truncate(fvfsFileOffset, const fvfsCredentials *) override { return 0; }
    int getSize(fvfsFileOffset &, const fvfsCredentials *) override { return 0; }
    int getMode(int &, const fvfsCredentials *) override { return 0; }
};

class ScriptedFileSystem : public fvfsFileSystemDesc {
public:
    // Copied into each file as it is opened, so it has to be filled before the open.
    std::vector<std::pair<int, int>> writes;
    int getSecurityToken(fvfsSecurityStruct &, sockaddr &, fvfsError &) override { return 0; }
    fvfsFile *openFile(const char *, int, int, fvfsError &, const fvfsCredentials *,
                       const fvfsBuffer *) override {
        // Ownership passes to whoever opened the file, as with the native back end.
        auto *f = new ScriptedFile();
        f->writes = writes;
        return f;
    }
    fvfsDirectory *openDir(const char *, fvfsError &, const fvfsCredentials *) override {
        return nullptr;
    }
    int exists(const char *, fvfsFileExistence &, fvfsError &, const fvfsCredentials *) override {
        return 0;
    }
    int remove(const char *, fvfsError &, const fvfsCredentials *) override { return 0; }
    int rename(const char *, const char *, fvfsError &, const fvfsCredentials *) override {
        return 0;
    }
};

TEST(ServerFileLayer, TheFirstFailedWriteIsKeptUntilTheFileIsClosed) {
    struct Case {
        const char *what;
        std::vector<std::pair<int, int>> writes;  // (count, code), each of 4 bytes asked
        int firstCode;
        int lastCode;
    };
    // The first code must survive whatever follows while the last code moves on. In the second
    // case ENOSPC is kept through a good write of 4 bytes, and the later EIO shows only as the
    // last error. In the third, 2 of 4 bytes with code 0 is recorded as EIO.
    const std::vector<Case> cases = {
        {"two failures", {{-1, ENOSPC}, {-1, EFBIG}}, ENOSPC, EFBIG},
        {"a good write between", {{-1, ENOSPC}, {4, 0}, {-1, EIO}}, ENOSPC, EIO},
        // A short write naming no error is a failed write all the same.
        {"a silent short write", {{2, 0}, {-1, EFBIG}}, EIO, EFBIG},
        {"no failure", {{4, 0}}, 0, 0},
    };
    fvfsFileSystemDesc *saved = p_fs;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Lives for one pass of the loop and is declared before the CDizFile, so it outlasts the
        // file that was opened through it.
        ScriptedFileSystem scripted;
        scripted.writes = c.writes;
        p_fs = &scripted;
        CDizFile file;
        ASSERT_EQ(file.open("/x", O_RDWR, 0, kNone, kNoInfo), 0);
        // Makes exactly as many writes as the script has entries. The results are ignored here
        // because the kept errors are what is checked.
        for (size_t i = 0; i < c.writes.size(); ++i)
            file.write(fnmFileOffsetMake(0), "abcd", 4, kNone);
        fnmError first, last;
        file.getFirstWriteError(first);
        file.getLastError(last);
        // The type is set even in the case without a failure, so the code, not the type, tells
        // whether a write failed.
        EXPECT_EQ(first.type, fnmErrorTypeDiz);
        EXPECT_EQ(first.code, c.firstCode);
        EXPECT_EQ(last.code, c.lastCode);
        // Closing forgets the kept error, so a later file opened on the same object would not
        // inherit it.
        file.closeit();
        file.getFirstWriteError(first);
        EXPECT_EQ(first.code, 0);
    }
    // By now p_fs points to a scripted back end that no longer exists, so it must be put back
    // before another test uses it.
    p_fs = saved;
}

}  // namespace
