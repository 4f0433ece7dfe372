// The test NFS server's start, registration, loop and shared helpers.
#include "fvnfsd.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <rpc/pmap_clnt.h>
#include <rpc/rpc.h>

#include <algorithm>
#include <vector>

// Runs a single-threaded NFS server on one loopback UDP socket, for version 2 or 3 as the first
// argument says. main resolves the root, opens the call log and registers the MOUNT and NFS
// programs with rpcbind; then it polls, and the RPC library passes each request to a dispatcher
// declared here. The helpers in namespace fvnfsd do the file work and share the options, log and
// path table without locks. Root and log must be set before the loop starts.
extern "C" void nfs_program_2(struct svc_req *, SVCXPRT *);
extern "C" void mountprog_1(struct svc_req *, SVCXPRT *);
extern "C" void nfs_program_3(struct svc_req *, SVCXPRT *);
extern "C" void mount_program_3(struct svc_req *, SVCXPRT *);

namespace fvnfsd {

Options options;

namespace {
FILE *logFile = nullptr;
// A handle is an index into this table, so entries are only appended: a handle keeps its path for
// the life of the process.
std::vector<std::string> paths;
volatile sig_atomic_t stopping = 0;
const unsigned char magic[4] = {'f', 'v', 'n', 'f'};

void onSignal(int) { stopping = 1; }
}  // namespace

// Flushes each line, so that a test sees a call at once and a killed server loses none. Does
// nothing until main has opened the file.
void log(const char *format, ...) {
    if (logFile == nullptr) return;
    va_list arguments;
    va_start(arguments, format);
    vfprintf(logFile, format, arguments);
    va_end(arguments);
    fputc('\n', logFile);
    fflush(logFile);
}

// Searches the table first, so a path gets the same handle each time. The third path added gets
// the magic and then index 2, in the machine's byte order because only this process reads it back.
void makeHandle(const std::string &path, unsigned char *out) {
    uint32_t index = 0;
    auto found = std::find(paths.begin(), paths.end(), path);
    if (found == paths.end()) {
        paths.push_back(path);
        index = (uint32_t)(paths.size() - 1);
    } else {
        index = (uint32_t)(found - paths.begin());
    }
    memcpy(out, magic, 4);
    memcpy(out + 4, &index, 4);
}

// Reads only the first 8 bytes, so version 2 can pass its whole fixed-size field. The index check
// refuses numbers not given out yet.
bool handlePath(const unsigned char *bytes, unsigned length, std::string &path) {
    if (length < handleBytes || memcmp(bytes, magic, 4) != 0) return false;
    uint32_t index;
    memcpy(&index, bytes + 4, 4);
    if (index >= paths.size()) return false;
    path = paths[index];
    return true;
}

// realpath removes links and ".." before the comparison. A path that does not exist cannot be
// resolved and counts as outside.
bool underRoot(const std::string &path) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr) return false;
    std::string r(resolved);
    // The added slash keeps out siblings with the same prefix: with the root /srv/a, /srv/a/x
    // passes and /srv/ab does not.
    return r == options.root || r.compare(0, options.root.size() + 1, options.root + "/") == 0;
}

bool goodName(const char *name) {
    return name != nullptr && *name != '\0' && strchr(name, '/') == nullptr &&
           strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

bool listDirectory(const std::string &path, std::string **names, unsigned *count) {
    DIR *directory = opendir(path.c_str());
    if (directory == nullptr) return false;
    std::vector<std::string> list;
    while (struct dirent *entry = readdir(directory)) {
        if (goodName(entry->d_name)) list.push_back(entry->d_name);
    }
    closedir(directory);
    // READDIR cookies are positions in this list, so an unchanged directory must give the same
    // order on every call.
    std::sort(list.begin(), list.end());
    *count = (unsigned)list.size();
    *names = new std::string[list.size() + 1];
    for (size_t i = 0; i < list.size(); ++i) (*names)[i] = list[i];
    return true;
}

int mountDirectory(const char *path, std::string &resolved) {
    struct stat st;
    // Tested first, so a missing path answers EACCES too, not ENOENT.
    if (!underRoot(path)) return EACCES;
    if (stat(path, &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    char buffer[PATH_MAX];
    realpath(path, buffer);
    resolved = buffer;
    return 0;
}

int readFile(const std::string &path, uint64_t offset, unsigned count, char **data, unsigned *got,
             uint64_t *size) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return errno;
    if (count > maxData) count = maxData;
    // At least one byte, since malloc(0) may return null. On success the caller takes over the
    // block.
    char *block = (char *)malloc(count ? count : 1);
    ssize_t bytes = pread(fd, block, count, (off_t)offset);
    // Kept now because fstat and close may change errno.
    int error = errno;
    struct stat st;
    fstat(fd, &st);
    close(fd);
    if (bytes < 0) {
        free(block);
        return error;
    }
    *data = block;
    *got = (unsigned)bytes;
    *size = (uint64_t)st.st_size;
    return 0;
}

int writeFile(const std::string &path, const char *data, unsigned length, uint64_t offset,
              unsigned *put) {
    int fd = open(path.c_str(), O_WRONLY);
    ssize_t written = fd < 0 ? -1 : pwrite(fd, data, length, (off_t)offset);
    int error = errno;
    if (fd >= 0) close(fd);
    if (written < 0) return error;
    *put = (unsigned)written;
    return 0;
}

int createFile(const std::string &path, int flags, unsigned mode) {
    int fd = open(path.c_str(), flags, mode);
    if (fd < 0) return errno;
    close(fd);
    return 0;
}

int setAttributes(const std::string &path, bool setSize, uint64_t size, bool setMode,
                  unsigned mode) {
    // Size goes first because the new mode may take away the write permission that truncate needs,
    // as with size 0 and mode 0444.
    if (setSize && truncate(path.c_str(), (off_t)size) != 0) return errno;
    if (setMode && chmod(path.c_str(), mode & 07777) != 0) return errno;
    return 0;
}

uint64_t readdirEnd(const std::string *names, unsigned count, uint64_t first, unsigned byteCount,
                    unsigned fixedBytes, unsigned entryBytes) {
    unsigned used = fixedBytes;
    uint64_t i = first;
    for (; i < count; ++i) {
        // With fixedBytes and entryBytes of 16 and a byteCount of 60, names of 3 and 5 letters
        // take 20 and 24 bytes and fill it exactly; a third entry ends the loop. When no entry
        // fits, first comes back unchanged.
        unsigned size = entryBytes + ((unsigned)names[i].size() + 3) / 4 * 4;
        if (used + size > byteCount) break;
        used += size;
    }
    return i;
}

}  // namespace fvnfsd

// The RPC library keeps a few small allocations of its registration calls
// for the life of the process; the server is killed, not torn down.
extern "C" const char *__asan_default_options() { return "detect_leaks=0"; }

namespace {

int usage() {
    fprintf(stderr,
            "usage: fvnfsd {v2|v3} <root> <log> [--create-no-handle] [--read-no-progress]\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 4) return usage();
    bool v3 = strcmp(argv[1], "v3") == 0;
    if (!v3 && strcmp(argv[1], "v2") != 0) return usage();
    char root[PATH_MAX];
    if (realpath(argv[2], root) == nullptr) {
        perror(argv[2]);
        return 1;
    }
    fvnfsd::options.root = root;
    for (int i = 4; i < argc; ++i) {
        if (strcmp(argv[i], "--create-no-handle") == 0) fvnfsd::options.createNoHandle = true;
        else if (strcmp(argv[i], "--read-no-progress") == 0) fvnfsd::options.readNoProgress = true;
        else return usage();
    }
    fvnfsd::logFile = fopen(argv[3], "a");
    if (fvnfsd::logFile == nullptr) {
        perror(argv[3]);
        return 1;
    }

    // One UDP socket on loopback only; rpcbind tells clients its port.
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 from the memset, so the kernel picks a free one.
    if (sock < 0 || bind(sock, (struct sockaddr *)&address, sizeof address) != 0) {
        perror("bind");
        return 1;
    }
    SVCXPRT *transport = svcudp_bufcreate(sock, 16384, 16384);
    if (transport == nullptr) {
        fprintf(stderr, "fvnfsd: cannot create the transport\n");
        return 1;
    }
    const unsigned long nfsProgram = 100003, mountProgram = 100005;
    unsigned long nfsVersion = v3 ? 3 : 2, mountVersion = v3 ? 3 : 1;
    // Clears what a killed server left registered; rpcbind would refuse a new port while an old
    // entry stands.
    pmap_unset(nfsProgram, nfsVersion);
    pmap_unset(mountProgram, mountVersion);
    if (!svc_register(transport, nfsProgram, nfsVersion, v3 ? nfs_program_3 : nfs_program_2,
                      IPPROTO_UDP) ||
        !svc_register(transport, mountProgram, mountVersion, v3 ? mount_program_3 : mountprog_1,
                      IPPROTO_UDP)) {
        fprintf(stderr, "fvnfsd: cannot register with rpcbind\n");
        pmap_unset(nfsProgram, nfsVersion);
        pmap_unset(mountProgram, mountVersion);
        return 1;
    }
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = fvnfsd::onSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // Printed only once requests can be answered; the flush is needed because stdout is buffered
    // when it goes to a pipe.
    printf("ready\n");
    fflush(stdout);

    while (!fvnfsd::stopping) {
        struct pollfd fds = {sock, POLLIN, 0};
        // The timeout covers a signal that lands between the test of stopping and poll: it is
        // noticed within 200 ms. One that interrupts poll gives EINTR and the loop goes round.
        int ready = poll(&fds, 1, 200);
        if (ready > 0) {
            fd_set set;
            FD_ZERO(&set);
            FD_SET(sock, &set);
            svc_getreqset(&set);
        } else if (ready < 0 && errno != EINTR) {
            break;
        }
    }
    pmap_unset(nfsProgram, nfsVersion);
    pmap_unset(mountProgram, mountVersion);
    svc_destroy(transport);
    fclose(fvnfsd::logFile);
    return 0;
}
