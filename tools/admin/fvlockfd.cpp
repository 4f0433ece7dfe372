// fvlockfd: locks a federated database for maintenance. Its lock server
// reserves it for this user until fvunlockfd gives it back; the lock file
// NAME.LCK in the current directory records what the unlock needs.
#include "admin/fdc.h"
#include "admin/fdc_fd.h"
#include "fvtool.h"

namespace {

const fvtool::Description kTool = {
    "fvlockfd",
    {},
    {},
    false,
    false,
    "Reserves the federation at its lock server for this user (other users can no longer\n"
    "  update it) and writes NAME.LCK in the current directory; fvunlockfd gives it back."};

}  // namespace

int main(int argc, char **argv) {
    const fvtool::CommandLine line(kTool, argc, argv);
    fvtool::Run run(kTool.name);
    if (int status = run.start(false, line.bootFile(), 2, false)) return status;
    return fdcLockFD(run.fd(), 0) == fdcSuccess ? run.end() : run.fail();
}
