// The demo's replicated run (demo_images.h).
#include "demo_images.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "demo_servers.h"
#include "fileaccess/fnm_host.h"

namespace demo {
namespace {

constexpr const char *kImageFileName = "fvdemo.fv";
constexpr const char *kLockServerReady = "lock server ready on ";
constexpr const char *kDataServerReady = "fvams ready on ";
constexpr size_t kPageSize = 8192;

void say(const char *step, const char *format, ...) __attribute__((format(printf, 2, 3)));
void say(const char *step, const char *format, ...) {
    va_list args;
    va_start(args, format);
    printf("%s: ", step);
    vprintf(format, args);
    printf("\n");
    fflush(stdout);
    va_end(args);
}

void makeDirectory(const std::string &path) {
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
        fail("the directory %s could not be made: %s", path.c_str(), strerror(errno));
}

unsigned journalsInDirectory(const std::string &path) {
    Place place;
    place.dir = path;
    return journalsIn(place);
}

// A whole file's bytes.
std::string contents(const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) fail("the image file %s could not be opened: %s", path.c_str(), strerror(errno));
    std::string data;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            fail("the image file %s could not be read: %s", path.c_str(), strerror(errno));
        }
        if (n == 0) break;
        data.append(buffer, size_t(n));
    }
    close(fd);
    return data;
}

}  // namespace

/* ---- Layout ------------------------------------------------------------------------------ */

std::string ImageLayout::name(unsigned i) const { return "site" + std::to_string(i + 1); }

std::string ImageLayout::dir(const Place &place, unsigned i) const {
    return place.dir + "/" + name(i);
}

std::string ImageLayout::lockHost(unsigned i) const {
    return std::string(fnmLocalHostName()) + ":" + std::to_string(lockPorts[i]);
}

std::string ImageLayout::dataHost(unsigned i) const {
    return "127.0.0.1:" + std::to_string(dataPorts[i]);
}

std::string ImageLayout::imageFile(const Place &place, unsigned i) const {
    return dir(place, i) + "/data/" + kImageFileName;
}

std::string ImageLayout::text() const {
    std::string t;
    for (unsigned i = 0; i < images(); ++i) {
        if (i != 0) t += ",";
        t += std::to_string(lockPorts[i]) + ":" + std::to_string(dataPorts[i]);
    }
    return t;
}

bool ImageLayout::parse(const std::string &text) {
    lockPorts.clear();
    dataPorts.clear();
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find(',', at);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(at, end - at);
        unsigned lock = 0, data = 0;
        char rest = 0;
        if (sscanf(item.c_str(), "%u:%u%c", &lock, &data, &rest) != 2 || lock == 0 ||
            lock > 65535 || data == 0 || data > 65535)
            return false;
        lockPorts.push_back(int(lock));
        dataPorts.push_back(int(data));
        if (images() > kMaxImages) return false;
        at = end + 1;
    }
    return images() > 0;
}

/* ---- The lock-server process ------------------------------------------------------------- */

int serveLocks(const std::string &dir, int port) {
    // The server's threads inherit the blocked signals; this thread takes
    // them with sigwait.
    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, SIGTERM);
    sigaddset(&stopping, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
    Place place;
    place.dir = dir;
    place.lockPort = port;
    try {
        writeBootFile(place);
        startKernel(place, true);
    } catch (const Failure &) {
        return 1;
    }
    printf("%s%s:%d\n", kLockServerReady, fnmLocalHostName(), port);
    fflush(stdout);
    // Nobody reads further output.
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, 1);
        close(null);
    }
    int signal = 0;
    while (sigwait(&stopping, &signal) != 0) {
    }
    try {
        stopKernel(true);
    } catch (const Failure &) {
        return 1;
    }
    return 0;
}

/* ---- Kernel work of the steps ------------------------------------------------------------ */

void makeImages(const Place &place, const ImageLayout &layout, const char *database) {
    Transaction t;
    t.start();
    fpiHandle<fvFDObj> fd = openFederation(place, fvcUpdate, false);
    std::vector<fpiHandle<fvAPObj>> partitions;
    for (unsigned i = 0; i < layout.images(); ++i) {
        const std::string dir = layout.dir(place, i);
        const std::string system = dir + "/" + layout.name(i) + ".FDDB";
        const std::string boot = dir + "/" + layout.name(i) + ".boot";
        fpiHandle<fvAPObj> partition =
            new (fd) fvAPObj(layout.name(i).c_str(), layout.lockHost(i).c_str(), "",
                             system.c_str(), "", boot.c_str(), "", dir.c_str());
        if (!partition.isValidAP()) fail("the partition %s was not made", layout.name(i).c_str());
        partitions.push_back(partition);
    }
    t.commit();
    for (unsigned i = 0; i < layout.images(); ++i)
        say("step 1", "partition \"%s\" (%u) made, its lock server at %s", layout.name(i).c_str(),
            unsigned(partitions[i].id().db), layout.lockHost(i).c_str());

    t.start();
    fd = openFederation(place, fvcUpdate, false);
    const std::string first = layout.imageFile(place, 0);
    fpiHandle<fvDBObj> db = new (fd, partitions[0])
        fvDBObj(database, 0, 0, layout.dataHost(0).c_str(), first.c_str(), 1);
    check(db.isValid() == 1, "the database was not created");
    t.commit();
    say("step 1", "database \"%s\" made with its first image in \"%s\" at %s:%s", database,
        layout.name(0).c_str(), layout.dataHost(0).c_str(), first.c_str());

    t.start();
    fd = openFederation(place, fvcUpdate, false);
    db = openDatabase(fd, database, fvcUpdate);
    for (unsigned i = 1; i < layout.images(); ++i) {
        const std::string file = layout.imageFile(place, i);
        if (db.replicate(partitions[i], layout.dataHost(i).c_str(), file.c_str(), 1) != 1)
            fail("the database was not replicated into \"%s\"", layout.name(i).c_str());
    }
    for (unsigned i = 1; i < layout.images(); ++i)
        say("step 1", "replicated into \"%s\" at %s:%s", layout.name(i).c_str(),
            layout.dataHost(i).c_str(), layout.imageFile(place, i).c_str());
    const int replicated = layout.images() > 1 ? 1 : 0;
    if (db.isReplicated() != replicated || db.numImages() != int(layout.images()))
        fail("the database has %d images, not %u", db.numImages(), layout.images());
    t.commit();
    if (replicated == 1) say("step 1", "the database is replicated: %u images", layout.images());
}

namespace {

// The partitions of the layout, found by their names.
std::vector<fpiHandle<fvAPObj>> partitionsOf(const fpiHandle<fvFDObj> &fd,
                                             const ImageLayout &layout) {
    std::vector<fpiHandle<fvAPObj>> partitions(layout.images());
    for (unsigned i = 0; i < layout.images(); ++i)
        if (partitions[i].exist(fd, layout.name(i).c_str(), fvcNoOpen) != 1)
            fail("the partition \"%s\" was not found by its name", layout.name(i).c_str());
    return partitions;
}

// "site1 site2 ..." for the partitions whose image is available (or not).
std::string imagesAvailable(const fpiHandle<fvDBObj> &db, const ImageLayout &layout,
                            const std::vector<fpiHandle<fvAPObj>> &partitions, int available) {
    std::string names;
    for (unsigned i = 0; i < layout.images(); ++i)
        if (db.isImageAvailable(partitions[i]) == available)
            names += (names.empty() ? "" : " ") + layout.name(i);
    return names.empty() ? "none" : names;
}

}  // namespace

void negotiateImages(const Place &place, const ImageLayout &layout, const char *database) {
    Transaction t;
    t.start();
    const fpiHandle<fvFDObj> fd = openFederation(place, fvcUpdate, false);
    fpiHandle<fvDBObj> db;
    check(db.exist(fd, database, fvcNoOpen) == 1, "the database was not found by its name");
    const std::vector<fpiHandle<fvAPObj>> partitions = partitionsOf(fd, layout);
    check(db.open(fvcRead) == 1, "the database did not open");
    say("step 3", "images not available before the negotiation: %s",
        imagesAvailable(db, layout, partitions, 0).c_str());
    if (db.negotiateQuorum(fvcUpdate) != 1)
        fail("no quorum of the database's images could be negotiated");
    const std::string down = imagesAvailable(db, layout, partitions, 0);
    t.commit();
    say("step 3", "a new quorum of the %u images negotiated; images not available: %s",
        layout.images(), down.c_str());
    if (down != "none") fail("every image should be available again");
}

void readWithoutQuorum(const Place &place, const ImageLayout &layout, const char *database,
                       const std::function<void(const fpiHandle<fvDBObj> &)> &readBack) {
    // An update transaction, so that the refusal of the update below is
    // the database's, not the transaction's.
    Transaction t;
    t.start();
    fpiHandle<fvFDObj> fd = openFederation(place, fvcUpdate, false);
    fpiHandle<fvDBObj> db;
    if (db.exist(fd, database, fvcNoOpen) != 1) fail("the database was not found by its name");
    check(db.setAllowNonQuorumRead(1) == 1, "reading without a quorum could not be allowed");
    say("step 4", "reading without a quorum allowed (setAllowNonQuorumRead(1))");
    db = openDatabase(fd, database, fvcRead);
    readBack(db);
    if (db.isNonQuorumRead() != 1) fail("the database is not read without a quorum");
    const std::vector<fpiHandle<fvAPObj>> partitions = partitionsOf(fd, layout);
    say("step 4", "the database is read without a quorum (isNonQuorumRead() answers 1); "
        "images available: %s", imagesAvailable(db, layout, partitions, 1).c_str());
    // The kernel shows its refusal.
    fpiHandle<fvDBObj> update;
    if (update.open(fd, database, fvcUpdate) == 1)
        fail("the database was opened for update without a quorum");
    say("step 4", "opening it for update was refused");
    t.commit();
}

void compareImageFiles(const Place &place, const ImageLayout &layout) {
    const std::string first = contents(layout.imageFile(place, 0));
    if (first.empty() || first.size() % kPageSize != 0)
        fail("the image file %s holds %zu bytes, not whole pages",
             layout.imageFile(place, 0).c_str(), first.size());
    for (unsigned i = 1; i < layout.images(); ++i) {
        const std::string path = layout.imageFile(place, i);
        const std::string other = contents(path);
        if (other.size() != first.size())
            fail("the image file %s holds %zu pages, the first %zu", path.c_str(),
                 other.size() / kPageSize, first.size() / kPageSize);
        for (size_t page = 0; page < first.size() / kPageSize; ++page)
            if (first.compare(page * kPageSize, kPageSize, other, page * kPageSize, kPageSize) != 0)
                fail("page %zu of the image file %s differs from the first image's", page,
                     path.c_str());
    }
    say("step 3", "the %u image files hold the same %zu pages", layout.images(),
        first.size() / kPageSize);
}

unsigned partitionJournals(const Place &place, const ImageLayout &layout) {
    unsigned count = 0;
    for (unsigned i = 0; i < layout.images(); ++i)
        count += journalsInDirectory(layout.dir(place, i));
    return count;
}

/* ---- The driver -------------------------------------------------------------------------- */

namespace {

// The port at the end of a ready line "... HOST:PORT".
int portOf(const std::string &line) {
    const size_t colon = line.rfind(':');
    return colon == std::string::npos ? 0 : atoi(line.c_str() + colon + 1);
}

int failed(const char *format, ...) __attribute__((format(printf, 1, 2)));
int failed(const char *format, ...) {
    va_list args;
    va_start(args, format);
    complain(format, args);
    va_end(args);
    return 1;
}

}  // namespace

ImageServers::ImageServers(std::string lockProgram, std::string dataProgram, bool report)
    : lockProgram_(std::move(lockProgram)), dataProgram_(std::move(dataProgram)),
      report_(report) {}

ImageServers::~ImageServers() {
    for (auto &s : data_) stop(*s);
    for (auto &s : locks_) stop(*s);
    if (federationLocks_) stop(*federationLocks_);
}

void ImageServers::stop(ServerProcess &s) {
    if (!s.running()) return;
    const pid_t pid = s.pid();
    const bool stopped = s.stop();
    if (!report_) return;
    printf("fvdemo: %s (process %d) %s\n", s.name().c_str(), int(pid),
           stopped ? "stopped" : "killed");
    fflush(stdout);
}

std::unique_ptr<ServerProcess> ImageServers::lockServer(const std::string &name,
                                                        const std::string &dir, int port) const {
    return std::unique_ptr<ServerProcess>(new ServerProcess(
        name, {lockProgram_, dir, "--serve-locks", "--port", std::to_string(port)},
        kLockServerReady));
}

// The data servers serve as the account that runs the demo: the data
// server runs as root only when told so by name, and a demo run as root
// has said it.
std::vector<std::string> ImageServers::dataServerArgs(const std::string &dir, int port) const {
    const struct passwd *account = getpwuid(geteuid());
    std::vector<std::string> args = {dataProgram_, "--root", dir + "/data", "--port",
                                     std::to_string(port), "--state", dir + "/state",
                                     "--log", dir + "/fvams.log"};
    if (account != nullptr) args.insert(args.end(), {"--user", account->pw_name});
    return args;
}

bool ImageServers::started(ServerProcess &s) {
    if (!s.start()) {
        fprintf(stderr, "fvdemo: %s\n", s.error().c_str());
        return false;
    }
    if (report_) {
        printf("fvdemo: %s started (process %d): %s\n", s.name().c_str(), int(s.pid()),
               s.readyLine().c_str());
        fflush(stdout);
    }
    return true;
}

bool ImageServers::start(Place &place, ImageLayout &layout, unsigned images) {
    place.lockPort = freeLoopbackPort();
    layout.lockPorts.clear();
    layout.dataPorts.clear();
    try {
        makeDirectory(place.dir + "/locks");
        for (unsigned i = 0; i < images; ++i) {
            const std::string dir = place.dir + "/site" + std::to_string(i + 1);
            for (const char *sub : {"", "/locks", "/data", "/state"}) makeDirectory(dir + sub);
        }
    } catch (const Failure &) {
        return false;
    }
    federationLocks_ =
        lockServer("the federation's lock server", place.dir + "/locks", place.lockPort);
    if (!started(*federationLocks_)) return false;
    for (unsigned i = 0; i < images; ++i) {
        layout.lockPorts.push_back(freeLoopbackPort());
        layout.dataPorts.push_back(0);
        const std::string dir = layout.dir(place, i);
        locks_.push_back(lockServer("the lock server of " + layout.name(i), dir + "/locks",
                                    layout.lockPorts[i]));
        if (!started(*locks_.back())) return false;
        data_.push_back(std::unique_ptr<ServerProcess>(new ServerProcess(
            "the data server of " + layout.name(i), dataServerArgs(dir, 0), kDataServerReady)));
        if (!started(*data_.back())) return false;
        // Started again on the same port.
        layout.dataPorts[i] = portOf(data_.back()->readyLine());
        data_.back()->setArgs(dataServerArgs(dir, layout.dataPorts[i]));
    }
    return true;
}

int driveImages(const ImagesRun &run) {
    stopServersOnSignals();
    Place place;
    place.dir = run.dir;
    ImageLayout layout;
    printf("fvdemo: %u parts in %s, %u images in partitions of their own, cache of %u to %u "
           "pages%s\n",
           run.parts, place.dir.c_str(), run.images, cachePages().initial, cachePages().maximum,
           run.killBeforeCommit ? ", step 2 killed before its commit" : "");
    ImageServers servers(besideThisProgram("fvdemo"), besideThisProgram("fvams"), true);
    if (!servers.start(place, layout, run.images)) return 1;

    auto step = [&](int number, const std::vector<std::string> &more,
                    const std::function<void()> &paused) {
        std::vector<std::string> args = {"/proc/self/exe", place.dir,
                                         "--step",         std::to_string(number),
                                         "--objects",      std::to_string(run.parts),
                                         "--port",         std::to_string(place.lockPort),
                                         "--servers",      layout.text(),
                                         "--cache-pages",  cachePages().text()};
        args.insert(args.end(), more.begin(), more.end());
        return runProgram(args, paused);
    };

    int status = runProgram({besideThisProgram("fvdemoschema"), place.dir,
                             std::to_string(place.lockPort)});
    if (status != 0) return failed("step 0 failed (%d)", status);
    status = step(1, {}, nullptr);
    if (status != 0) return failed("step 1 failed (%d)", status);

    // Step 2 stops itself before its commit; the data server of the
    // second image is killed meanwhile.
    ServerProcess &victim = servers.dataServer(1);
    std::vector<std::string> more;
    if (run.killBeforeCommit) more.push_back("--kill-before-commit");
    bool pausedOnce = false;
    status = step(2, more, [&] {
        pausedOnce = true;
        const pid_t pid = victim.pid();
        victim.kill();
        printf("step 2: %s (process %d) killed by SIGKILL\n", victim.name().c_str(), int(pid));
    });
    if (!pausedOnce) return failed("step 2 did not wait before its commit (%d)", status);
    int expect = 2;
    if (run.killBeforeCommit) {
        if (status != 128 + SIGKILL)
            return failed("step 2 ended with %d, not by SIGKILL", status);
        printf("step 2: killed by SIGKILL before its commit\n");
        expect = 1;
    } else if (status != 0) {
        return failed("step 2 failed (%d)", status);
    }

    if (!servers.started(victim)) return 1;
    status = step(3, {"--expect-stage", std::to_string(expect)}, nullptr);
    if (status != 0) return failed("step 3 failed (%d)", status);

    // Step 4 reads from the last image alone.
    for (unsigned i = 0; i + 1 < run.images; ++i) {
        ServerProcess &server = servers.dataServer(i);
        const pid_t pid = server.pid();
        if (!server.stop())
            return failed("%s (process %d) did not stop", server.name().c_str(), int(pid));
        printf("step 4: %s (process %d) stopped\n", server.name().c_str(), int(pid));
    }
    status = step(4, {"--expect-stage", std::to_string(expect)}, nullptr);
    if (status != 0) return failed("step 4 failed (%d)", status);
    printf("fvdemo: every step checked out\n");
    fflush(stdout);
    return 0;
}

}  // namespace demo
