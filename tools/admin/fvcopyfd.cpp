// fvcopyfd: copies every file of a federated database (each partition's
// system database, every database image) and a boot file for the copy into
// a directory, then points the copy's catalog at its own files.
//
// The copy runs in a process of its own (a child started before this one
// starts the kernel) holding the federation exclusively for the whole copy:
// a copy made while another process commits would be torn. The fix-up is a
// second transaction, in this process, on the copy, opened as an install
// opens a federation (the comparison of catalog and boot file off, since
// the two differ until the fix-up is done).
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "admin/fdc.h"
#include "admin/fdc_fd.h"
#include "fvtool.h"
#include "names/fns.h"
#include "objects/fom_boot.h"
#include "objects/fom_err.h"
#include "transactions/flm_proto.h"

namespace {

const fvtool::Description kTool = {
    "fvcopyfd",
    {{"-host", "HOST", false}},
    {"DESTDIR"},
    false,
    true,
    "Copies the federation's files and a boot file for the copy into DESTDIR (on HOST when\n"
    "  given) and points the copy's catalog at them; the federation is held exclusively meanwhile."};

int copyFiles(const fvtool::CommandLine &line, const std::string &destDir) {
    fvtool::Run run(kTool.name);
    if (int status = run.start(line.noLock(), line.bootFile(), 2, true)) return status;
    if (fomLockFD(flmX) != fomSuccess) return run.fail();
    if (fdcCopyFD(run.fd(), 0, line.value("-host"), destDir.c_str(), stdout) != fdcSuccess)
        return run.fail();
    return run.end();
}

int fixUp(const fvtool::CommandLine &line, const std::string &destDir) {
    fvtool::Run run(kTool.name);
    const char *shortName = fnsShortFdName(line.bootFile().c_str());
    if (shortName == nullptr) {
        fdcNsToDcErr(fnsBadFdInfo, "", line.bootFile().c_str());
        return run.finish(fvtool::kFailed);
    }
    // The copy's boot file: its own name in the destination.
    std::string bootName = line.bootFile();
    const size_t slash = bootName.rfind('/');
    if (slash != std::string::npos) bootName = bootName.substr(slash + 1);
    const std::string copyBoot = destDir + "/" + bootName;
    char lockHost[fnsHostMax + 1] = "";
    long number = 0, partition = 0, pageSize = 0;
    if (fdcNsToDcErr(fnsGetFdInfo(lockHost, nullptr, nullptr, nullptr, nullptr, &number, &partition,
                                  &pageSize, nullptr, copyBoot.c_str()),
                     "", copyBoot.c_str()) != fdcSuccess)
        return run.finish(fvtool::kFailed);
    if (int status = run.startKernel(line.noLock(), copyBoot)) return status;
    if (fomSkipFDInfoCheck() != fomSuccess) return run.fail();
    int fd = 0;
    if (int status = fdcGetFDID(copyBoot.c_str(), &fd, 2)) return status;
    const char *host = line.value("-host");
    if (fdcFixUpCopiedFD(0, fd, host != nullptr ? host : "", destDir.c_str(), "", lockHost, 0,
                         stdout) != fdcSuccess)
        return run.fail();
    return run.end();
}

}  // namespace

int main(int argc, char **argv) {
    const fvtool::CommandLine line(kTool, argc, argv);
    const std::string destDir = fvtool::absolutePath(line.args()[0]);
    fflush(stdout);
    const pid_t child = fork();
    if (child < 0) {
        perror("fvcopyfd : fork");
        return fvtool::kFailed;
    }
    if (child == 0) {
        fflush(stdout);
        _exit(copyFiles(line, destDir));
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fvtool::kFailed;
    return fixUp(line, destDir);
}
