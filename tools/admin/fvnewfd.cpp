// fvnewfd: makes a new federated database. The boot file is written first
// (the federation file, the journals' directory, the lock-server host, the
// number and the page size), then the federation is created from it. A
// boot file already there is refused and left as it is; when the creation
// fails, the boot file written for it is removed again.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "admin/fdc.h"
#include "admin/fdc_fd.h"
#include "fileaccess/fnm_host.h"
#include "fvtool.h"
#include "names/fns.h"

namespace {

const fvtool::Description kTool = {
    "fvnewfd",
    {{"-pagesize", "N", false},
     {"-fdnumber", "N", false},
     {"-lockserver", "HOST", false},
     {"-fdfile", "PATH", false},
     {"-jnldir", "DIR", false}},
    {},
    false,
    true,
    "Makes a new federated database: writes BOOTFILE, then the federation file (default NAME.FDDB\n"
    "  beside BOOTFILE, NAME its short name), journals beside it, lock server this host, page size\n"
    "  8192, number 1."};

std::string directoryOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

int main(int argc, char **argv) {
    const fvtool::CommandLine line(kTool, argc, argv);
    fvtool::Run run(kTool.name);
    const std::string boot = fvtool::absolutePath(line.bootFile());
    struct stat st;
    if (lstat(boot.c_str(), &st) == 0) {
        fdcNsToDcErr(fnsFdExist, "", boot.c_str());
        return run.finish(fvtool::kFailed);
    }
    const char *shortName = fnsShortFdName(boot.c_str());
    if (shortName == nullptr || *shortName == '\0') {
        fdcNsToDcErr(fnsBadFdInfo, "", boot.c_str());
        return run.finish(fvtool::kFailed);
    }
    const std::string fdFile = line.value("-fdfile") != nullptr
                                   ? fvtool::absolutePath(line.value("-fdfile"))
                                   : directoryOf(boot) + "/" + shortName + ".FDDB";
    const std::string jnlDir = line.value("-jnldir") != nullptr
                                   ? fvtool::absolutePath(line.value("-jnldir"))
                                   : directoryOf(boot);
    const char *lockServer = line.value("-lockserver");
    const int written = fnsSetLfdInfo(lockServer != nullptr ? lockServer : fnmLocalHostName(), "",
                                      fdFile.c_str(), "", jnlDir.c_str(),
                                      line.number("-fdnumber", 1), 0,
                                      line.number("-pagesize", 8192), "", boot.c_str(), 0);
    if (fdcNsToDcErr(written, "", boot.c_str()) != fdcSuccess) {
        unlink(boot.c_str());
        return run.finish(fvtool::kFailed);
    }
    // From here every failure takes the boot file away again: it would
    // name a federation that does not exist.
    if (run.startKernel(line.noLock(), boot) != 0) {
        unlink(boot.c_str());
        return fvtool::kFailed;
    }
    int fd = 0;
    if (fdcCreateFD(&fd, boot.c_str()) != fdcSuccess) {
        const int status = run.fail();
        unlink(boot.c_str());
        return status;
    }
    if (fdcCommitTran(0) != 0) {
        unlink(boot.c_str());
        return fvtool::kFailed;
    }
    printf("%s : created the federated database %s (number %d)\n", kTool.name, boot.c_str(), fd);
    return run.finish(fvtool::kDone);
}
