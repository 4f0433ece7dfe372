// The demo's replicated run (`fvdemo DIRECTORY --images N`): the demo's
// database with an image in each of N partitions, each partition with
// its lock server in a process of its own and its own data server
// (`fvams`) on a loopback port; the federation's own lock server runs in a
// process of its own too.
//
// The driver (driveImages) starts the servers, runs the schema step and
// steps 1 to 4 as processes of their own, kills one image's data server
// with SIGKILL while step 2 waits before its commit and restarts it before
// step 3, and stops two data servers before the read-only step 4. Every
// server it started is stopped by its process id when the run ends, also
// on a failure.
//
// The rest is the kernel work of the step processes: the partitions and
// the database's images, the negotiation of a new quorum, the comparison
// of the image files, and the lock-server process.
#ifndef FV_TOOLS_DEMO_DEMO_IMAGES_H
#define FV_TOOLS_DEMO_DEMO_IMAGES_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "demo_servers.h"
#include "demo_session.h"
#include "fv.h"

namespace demo {

// A run's images: the image of one partition may be lost while the
// others keep the quorum, and one alone is read without it.
constexpr unsigned kMinImages = 3;
constexpr unsigned kMaxImages = 8;

// Where the servers of the replicated run are: the ports of each
// partition's lock server and data server. Partition i (1 to N) is named
// "siteI"; its files are in the directory DIR/siteI: its system database,
// boot file and journals, the lock server's spool directory "locks", the
// data server's root "data" (which holds the image file), view table
// "state" and log "fvams.log".
struct ImageLayout {
    std::vector<int> lockPorts;
    std::vector<int> dataPorts;

    unsigned images() const { return unsigned(lockPorts.size()); }
    // i from 0.
    std::string name(unsigned i) const;
    std::string dir(const Place &place, unsigned i) const;
    std::string lockHost(unsigned i) const;  // this host:port
    std::string dataHost(unsigned i) const;  // 127.0.0.1:port
    std::string imageFile(const Place &place, unsigned i) const;

    // "L1:D1,L2:D2,..." for a step's command line, and back (false for a
    // malformed text or more than kMaxImages partitions).
    std::string text() const;
    bool parse(const std::string &text);
};

// The lock-server process: the in-process lock server of this program on
// the port, its boot file and spool files in dir; prints "fvdemo: lock
// server ready on HOST:PORT" once it serves and stops its server when
// SIGTERM or SIGINT arrives. Its exit status.
int serveLocks(const std::string &dir, int port);

// Step 1's start: the partitions made through new(fd) fvAPObj(...), the
// database with its first image behind the first partition's data
// server, replicated into the other partitions; each in a transaction of
// its own. A layout of one partition leaves the database with its one
// image behind that partition's data server.
void makeImages(const Place &place, const ImageLayout &layout, const char *database);

// Step 3's start: a new view of the database's images negotiated in an
// update transaction, after the open's recovery.
void negotiateImages(const Place &place, const ImageLayout &layout, const char *database);

// Step 4, with the data servers of every image but the last stopped: in
// a read transaction the database is allowed to be read without a
// quorum, opened for read and handed to readBack; it must be read without a
// quorum. Then an update transaction's attempt to open it for update
// must be refused.
void readWithoutQuorum(const Place &place, const ImageLayout &layout, const char *database,
                       const std::function<void(const fpiHandle<fvDBObj> &)> &readBack);

// Step 3's end: every image file holds the same pages as the first.
void compareImageFiles(const Place &place, const ImageLayout &layout);

// The journal files left in the partitions' directories.
unsigned partitionJournals(const Place &place, const ImageLayout &layout);

// The servers of a replicated run, each a process of its own: the
// federation's lock server and each partition's lock server and data
// server. lockProgram serves locks when run as "PROGRAM DIR --serve-locks
// --port PORT" (fvdemo does, through serveLocks); dataProgram is fvams.
// When the object goes, every server still running is stopped by its
// process id, the data servers first (they hold the image files); with
// report, each start and stop prints a line.
class ImageServers {
public:
    ImageServers(std::string lockProgram, std::string dataProgram, bool report);
    ~ImageServers();
    ImageServers(const ImageServers &) = delete;
    ImageServers &operator=(const ImageServers &) = delete;

    // Makes the directories of the place and of its images partitions,
    // picks the place's lock port and the layout's ports and starts the
    // servers: false after a line on standard error when a directory could
    // not be made or a server did not start.
    bool start(Place &place, ImageLayout &layout, unsigned images);
    // The data server of partition i (from 0).
    ServerProcess &dataServer(unsigned i) { return *data_[i]; }
    // Starts a server (again): false after a line on standard error.
    bool started(ServerProcess &server);

private:
    void stop(ServerProcess &server);
    std::unique_ptr<ServerProcess> lockServer(const std::string &name, const std::string &dir,
                                              int port) const;
    std::vector<std::string> dataServerArgs(const std::string &dir, int port) const;

    std::string lockProgram_;
    std::string dataProgram_;
    bool report_;
    std::unique_ptr<ServerProcess> federationLocks_;
    std::vector<std::unique_ptr<ServerProcess>> locks_;  // per partition
    std::vector<std::unique_ptr<ServerProcess>> data_;   // per partition
};

// The replicated run, driven from this process.
struct ImagesRun {
    std::string dir;
    unsigned parts = 0;
    unsigned images = 3;
    bool killBeforeCommit = false;  // step 2 kills itself before its commit
};
int driveImages(const ImagesRun &run);

}  // namespace demo

#endif
