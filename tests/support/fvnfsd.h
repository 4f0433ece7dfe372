// A small NFS server for the tests: serves one directory over UDP on
// loopback, speaking either MOUNT 1 + NFS 2 (no server in the distribution
// speaks version 2 any more) or MOUNT 3 + NFS 3 with answers that real
// servers never give (a CREATE reply without a handle, a READ that makes no
// progress). It registers with the local rpcbind and logs every NFS call,
// one line each, so that tests can see what the client asked.
#ifndef FV_TESTS_SUPPORT_FVNFSD_H
#define FV_TESTS_SUPPORT_FVNFSD_H

#include <stdint.h>
#include <sys/stat.h>

#include <string>

namespace fvnfsd {

struct Options {
    std::string root;             // the served directory (absolute)
    bool createNoHandle = false;  // version 3: CREATE answers without a handle
    bool readNoProgress = false;  // version 3: READ answers no data, no end of file
};

extern Options options;

// Appends one line to the call log.
void log(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Handles are indexes into a table of served paths, marked with a magic.
enum { handleBytes = 8 };
// Writes the handle of path into out (handleBytes bytes).
void makeHandle(const std::string &path, unsigned char *out);
// The path of a handle, or false when it is not one of ours.
bool handlePath(const unsigned char *bytes, unsigned length, std::string &path);
// Whether path is the root or below it (no "..", no symbolic escape).
bool underRoot(const std::string &path);
// A name that may be looked up in a directory (no "/", not "." or "..").
bool goodName(const char *name);
// Entries of a directory, sorted, without "." and "..".
bool listDirectory(const std::string &path, std::string **names, unsigned *count);

// The file work behind the procedures of both versions. Each returns 0, or
// the errno value that the version turns into its own status.

// Largest READ answered, as the server's transfer size.
enum { maxData = 8192 };
// MNT of a directory: its resolved path; EACCES when it is not exported
// (not under the root), ENOTDIR when it is no directory, else stat's error.
int mountDirectory(const char *path, std::string &resolved);
// Up to count bytes (at most maxData) at offset, in a block from malloc
// that the reply owns; got is the count read, size the file's size.
int readFile(const std::string &path, uint64_t offset, unsigned count, char **data, unsigned *got,
             uint64_t *size);
// length bytes at offset; put is the count written.
int writeFile(const std::string &path, const char *data, unsigned length, uint64_t offset,
              unsigned *put);
// Opens (and so creates) path with the flags and mode, then closes it.
int createFile(const std::string &path, int flags, unsigned mode);
// SETATTR's size and then mode (permission bits), each only when set.
int setAttributes(const std::string &path, bool setSize, uint64_t size, bool setMode,
                  unsigned mode);
// READDIR from entry first on: the index after the last entry that fits in
// byteCount bytes, when the reply's fixed part takes fixedBytes and each
// entry entryBytes and its name, padded to four bytes.
uint64_t readdirEnd(const std::string *names, unsigned count, uint64_t first, unsigned byteCount,
                    unsigned fixedBytes, unsigned entryBytes);

}  // namespace fvnfsd

#endif
