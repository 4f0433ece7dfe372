// The small real federation that the schema and boot-file fuzz targets work
// on, and the session a run boots it in.
//
// The federation is made by the kernel as an application makes one: a boot
// file written through the name service, the federation made from it and
// the demo's two classes described through the schema interface, in one
// committed transaction, with locking off and 1024-byte pages. A process
// loads one schema in its lifetime, so the federation is made by a child
// process and the fuzzing process starts with empty type tables.
//
// A run boots the federation in a session of its own (locking off, the
// federation opened for read, which loads the stored schema when the
// process has not loaded one) and ends the session, so nothing a damaged
// input leaves behind reaches the next run but the type tables.
#ifndef FV_TESTS_FUZZ_FEDERATION_FUZZ_FD_H
#define FV_TESTS_FUZZ_FEDERATION_FUZZ_FD_H

#include <stdint.h>

#include <string>
#include <vector>

namespace fvfuzz {

// Names in the federation's directory.
extern const char *const kSystemFile;  // the system database
extern const char *const kBootFile;    // the boot file it was made from
extern const char *const kLockHost;    // the lock-server host its boot file names
extern const unsigned kFdPageSize;

// Process-wide start of the kernel; the kernel's messages are discarded
// unless `report` is set. Once.
void fdProcessStart(bool report);

// Makes the federation in the directory dir (which exists) in a child
// process and returns the physical pages of its schema container (container
// 3 of database 1) in the order of its extent; empty after a failure, whose
// reason the child printed on standard error.
std::vector<uint32_t> makeFederation(const std::string &dir);

// Boots the federation of the boot file at bootPath in a new session and
// opens it for read; true when it opened. Any failure the kernel signals is
// allowed.
bool bootFederation(const std::string &bootPath);

// Lets the next boot load the stored schema again, as a new process would
// (the type entries of the last load stay and are loaded over).
void forgetLoadedSchema();

// A directory of its own under $TMPDIR (or /tmp), removed with everything
// in it when the process ends.
class ScratchDir {
public:
    explicit ScratchDir(const char *prefix);
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A whole file read or (re)written; false after a failure.
bool readFile(const std::string &file, std::vector<uint8_t> *bytes);
bool writeFile(const std::string &file, const std::vector<uint8_t> &bytes);

// The bytes of the given pages of a file, one after the other.
std::vector<uint8_t> readPages(const std::string &file, const std::vector<uint32_t> &pages);
// Lays bytes over the given pages of a file, from the first page on; bytes
// past the last page are dropped.
bool layOverPages(const std::string &file, const std::vector<uint32_t> &pages, const uint8_t *bytes,
                  size_t size);

}  // namespace fvfuzz

#endif
