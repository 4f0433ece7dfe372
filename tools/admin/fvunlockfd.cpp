// fvunlockfd: gives back the reservation fvlockfd took, as the lock file
// of the current directory records it, and deletes the lock file.
#include "admin/fdc.h"
#include "admin/fdc_fd.h"
#include "fvtool.h"

namespace {

const fvtool::Description kTool = {
    "fvunlockfd",
    {{"-lockserver", "HOST", false}},
    {},
    false,
    false,
    "Releases the federation that fvlockfd reserved (NAME.LCK in the current directory), at\n"
    "  the lock server HOST when given, else at the one the lock file names."};

}  // namespace

int main(int argc, char **argv) {
    const fvtool::CommandLine line(kTool, argc, argv);
    fvtool::Run run(kTool.name);
    // The federation is not opened: the lock file says where it is locked.
    if (int status = run.startKernel(false, line.bootFile())) return status;
    if (fdcUnlockFD(line.bootFile().c_str(), 0, line.value("-lockserver")) != fdcSuccess)
        return run.fail();
    return fdcCommitTran(0) == 0 ? run.finish(fvtool::kDone) : fvtool::kFailed;
}
