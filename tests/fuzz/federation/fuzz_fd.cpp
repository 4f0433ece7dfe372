// The federation of the schema and boot-file fuzz targets (see fuzz_fd.h).
#include "fuzz_fd.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "api/c/fci_init.h"
#include "api/fpi_err.h"
#include "demo/demo_schema.h"
#include "fileaccess/fnm_file.h"
#include "fv.h"
#include "names/fns.h"
#include "objects/fom_boot.h"
#include "objects/fom_cat.h"
#include "objects/fom_db.h"
#include "objects/fom_newfd.h"
#include "objects/fom_oc.h"
#include "objects/fom_session.h"
#include "objects/fom_tran.h"
#include "platform/fcm.h"
#include "platform/feh.h"
#include "storage/containers/fsm_cont.h"
#include "storage/format/fsm_ocrec.h"
#include "storage/containers/fsm_ocset.h"
#include "types/ftm.h"

namespace fvfuzz {

// Makes a small federation in a forked child, finds the pages its schema lies on, and boots a
// federation from a boot file. fdProcessStart comes first; makeFederation then returns the
// schema's page numbers, which readPages and layOverPages use to copy those pages out of the
// system file and to lay other bytes over them. Each bootFederation has a session of its own.
// Scratch directories are listed as they are made and removed when the process exits.
const char *const kSystemFile = "fuzzfd.fdb";
const char *const kBootFile = "fuzzfd.boot";
const char *const kLockHost = "fuzzlockhost";
// Given to the federation when it is made and used to turn page numbers into file offsets, so both
// must keep the same value.
const unsigned kFdPageSize = 1024;

namespace {

// Carries the page numbers from child to parent as raw uint32_t values; both are the same program,
// so size and byte order agree.
const char *const kPagesFile = "schema.pages";
const unsigned kInitialPages = 64;

bool gReport = false;

int discard(fvErrorLevel, const fvError *, const void *, const char *) { return 0; }

// Acts only on the session current at the time, so it is called again wherever another session
// takes over.
void quiet() {
    if (gReport) return;
    if (fehSessionData *errors = fehSessionDataGetFunction()) errors->errorHandler = discard;
}

bool failed(const char *step) {
    fprintf(stderr, "fuzz federation: %s failed\n", step);
    return false;
}

// A session of its own for one run, current while it lives.
class Session {
public:
    Session() {
        fomSessionInitParamData pages = {kInitialPages, 0};
        session_ = fcmSessionCreate(fcmComponentFom, &pages, fcmComponentParamEnd);
        if (session_ == nullptr) return;
        fcmSessionCurrentSet(session_);
        quiet();
    }
    ~Session() {
        if (session_ == nullptr) return;
        fomSessionData *om = fomGetWS();
        // Ends a transaction the run left open. bootFederation counts on this, as it returns
        // without committing or aborting.
        if (om != nullptr && om->tranId != 0) fomAbortTran(0);
        fnmCloseAllFDs();
        fcmSessionCurrentSet(fcmSessionInitialGet());
        fcmSessionDestroy(session_);
    }
    bool ok() const { return session_ != nullptr; }

private:
    fcmSession *session_ = nullptr;
};

// The schema container's pages, from the extent map of its root record.
bool schemaExtent(std::vector<uint32_t> *pages) {
    const uint32_t dbOc = uint32_t(fomGlobalDB) | (uint32_t(fomSchemaContainer) << 16);
    if (fomOpenOC(dbOc, nullptr, fomDBModeRead) != fomSuccess) return failed("opening the schema");
    const xfsmOc *oc = fsmContTableFind(fomGlobalDB, fomSchemaContainer);
    // Only a map held whole in the record is accepted, since the loop below reads nothing but its
    // inline entries.
    bool ok = oc != nullptr && oc->ocDisk.extentPage == 0;
    // Entry 0 holds the number of entries in its size, so regions start at 1. With a size of 3 and
    // regions of 2 pages at 10 and 1 page at 20, the result is 10, 11, 20.
    for (uint32_t i = 1; ok && i < oc->ocDisk.extent[0].size && i < ocDiskInlineRegions; i++)
        for (uint32_t p = 0; p < oc->ocDisk.extent[i].size; p++)
            pages->push_back(oc->ocDisk.extent[i].pNum + p);
    // Closed whether or not the map was usable; oc must not be used after this.
    fomCloseOC(fomGlobalDB, fomSchemaContainer, 1, nullptr);
    return ok && !pages->empty() ? true : failed("reading the schema's extent");
}

// The child's work: the federation, then its schema pages into the pages
// file. Runs in the process's initial session.
bool makeInChild(const std::string &dir) {
    quiet();
    const std::string boot = dir + "/" + kBootFile, system = dir + "/" + kSystemFile;
    if (fnsSetLfdInfo(kLockHost, "", system.c_str(), "", dir.c_str(), 1, 0, long(kFdPageSize), "",
                      boot.c_str(), 0) != fnsOk)
        return failed("writing the boot file");
    if (fvNoLock() != 1) return failed("switching locking off");
    int32_t id = 0;
    if (fomBeginTran(&id, 0, 1) != fomSuccess) return failed("beginning");
    uint32_t fd = 0;
    {
        // As the administration back end's create: the boot file is probed
        // first, which boots the session from it.
        const fpiNullHandlerScope silent;
        // The probe is expected to fail, because the federation is not made yet; success means one
        // is already there and stops the work.
        if (fomGetFDID(nullptr, boot.c_str(), &fd, fomDBModeUpdate, nullptr) == fomSuccess)
            return failed("probing the boot file");
    }
    if (fomMakeFD(boot.c_str(), &fd, 0, 0) != fomSuccess) return failed("making the federation");
    fciSetIsSMInit(1);
    if (demo::demoDefineSchema() != 1) return failed("describing the classes");
    if (fomCommitTran(uint32_t(id), 0) != fomSuccess) return failed("the commit");

    // A second, reading transaction, so that the extent is taken from the committed schema.
    if (fomBeginTran(&id, 0, 0) != fomSuccess) return failed("beginning again");
    if (fomGetFDID(nullptr, boot.c_str(), &fd, fomDBModeRead, nullptr) != fomSuccess)
        return failed("opening the federation");
    std::vector<uint32_t> pages;
    if (!schemaExtent(&pages)) return false;
    if (fomCommitTran(0, 0) != fomSuccess) return failed("the read transaction's commit");
    std::ofstream out(dir + "/" + kPagesFile, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(pages.data()),
              std::streamsize(pages.size() * sizeof pages[0]));
    return bool(out) ? true : failed("writing the page list");
}

}  // namespace

void fdProcessStart(bool report) {
    gReport = report;
    fvInit(64, kInitialPages, 0, 0);
    // Has to follow fvInit, since it needs a session's error data to set the handler in.
    quiet();
}

std::vector<uint32_t> makeFederation(const std::string &dir) {
    // Empties the stdio buffers, or the child would inherit pending output and could write it a
    // second time.
    fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return {};
    // The work is done in a child so that the state it builds up in memory ends with it. _exit
    // skips the atexit handlers: removeScratch, inherited through the fork, would otherwise delete
    // the directory the parent is about to use.
    if (child == 0) _exit(makeInChild(dir) ? 0 : 1);
    int status = 0;
    // A child killed by a signal counts as failed, like one with a nonzero status. An empty list
    // can stand for failure because the child refuses to write one.
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    std::ifstream in(dir + "/" + kPagesFile, std::ios::binary);
    std::vector<uint32_t> pages;
    uint32_t page = 0;
    while (in.read(reinterpret_cast<char *>(&page), sizeof page)) pages.push_back(page);
    return pages;
}

bool bootFederation(const std::string &bootPath) {
    Session s;
    if (!s.ok() || fomNoLock() != fomSuccess) return false;
    int32_t id = 0;
    if (fomBeginTran(&id, 0, 0) != fomSuccess) return false;
    uint32_t fd = 0;
    // Returns with the transaction open; the Session destructor aborts it.
    return fomGetFDID(nullptr, bootPath.c_str(), &fd, fomDBModeRead, nullptr) == fomSuccess;
}

void forgetLoadedSchema() { ftmSchemaLoaded = 0; }

namespace {
// Allocated on first use and not deleted, so the list still exists when the exit handler walks it.
std::vector<std::string> *gScratch = nullptr;

void removeScratch() {
    // Removes plain entries only, so a scratch directory must stay flat: rmdir fails on one that
    // still holds a subdirectory.
    for (const std::string &dir : *gScratch) {
        if (DIR *d = opendir(dir.c_str())) {
            while (const dirent *e = readdir(d))
                if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                    unlink((dir + "/" + e->d_name).c_str());
            closedir(d);
        }
        rmdir(dir.c_str());
    }
}
}  // namespace

ScratchDir::ScratchDir(const char *prefix) {
    // An empty TMPDIR counts as unset.
    const char *tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/" + prefix +
                        "-XXXXXX";
    // mkdtemp writes the real name over the six X's in place, so it needs the string's own buffer,
    // and templ then names the directory.
    if (mkdtemp(&templ[0]) == nullptr) abort();
    path_ = templ;
    // The first directory registers the handler; later ones only join the list.
    if (gScratch == nullptr) {
        gScratch = new std::vector<std::string>;
        atexit(removeScratch);
    }
    gScratch->push_back(path_);
}

bool readFile(const std::string &file, std::vector<uint8_t> *bytes) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    // Replaces the old contents. When the file does not open, bytes is left as it was.
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool writeFile(const std::string &file, const std::vector<uint8_t> &bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

std::vector<uint8_t> readPages(const std::string &file, const std::vector<uint32_t> &pages) {
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes(pages.size() * kFdPageSize);
    for (size_t i = 0; i < pages.size(); i++) {
        // Widened before multiplying: in 32 bits the product would wrap from page 4194304 on.
        in.seekg(std::streamoff(pages[i]) * kFdPageSize);
        // Pages are packed in list order: for pages 5 and 9, offsets 5120 and 9216 land at 0 and
        // 1024. One short read gives up the whole result.
        if (!in.read(reinterpret_cast<char *>(&bytes[i * kFdPageSize]), kFdPageSize)) return {};
    }
    return bytes;
}

bool layOverPages(const std::string &file, const std::vector<uint32_t> &pages, const uint8_t *bytes,
                  size_t size) {
    // Opened for reading as well and without truncation, so the other pages keep their bytes; a
    // missing file is not created.
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    for (size_t i = 0; i < pages.size() && i * kFdPageSize < size; i++) {
        // The last piece may be short: 1500 bytes fill one page and 476 bytes of the next, whose
        // rest stays. Input beyond the listed pages is dropped.
        const size_t n = std::min<size_t>(kFdPageSize, size - i * kFdPageSize);
        out.seekp(std::streamoff(pages[i]) * kFdPageSize);
        out.write(reinterpret_cast<const char *>(bytes + i * kFdPageSize), std::streamsize(n));
    }
    return bool(out);
}

}  // namespace fvfuzz
