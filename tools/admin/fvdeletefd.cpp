// fvdeletefd: deletes a federated database: every database and partition
// with its files, the journals left by dead processes and, unless
// -keepboot, the boot file. It asks first on a terminal; without one it
// needs -force.
#include "admin/fdc.h"
#include "admin/fdc_fd.h"
#include "fvtool.h"

namespace {

const fvtool::Description kTool = {
    "fvdeletefd",
    {{"-keepboot", nullptr, false}, {"-force", nullptr, false}},
    {},
    false,
    true,
    "Deletes the federation with every database and partition file and, unless -keepboot, the\n"
    "  boot file. Asks first on a terminal; without a terminal it deletes only with -force."};

}  // namespace

int main(int argc, char **argv) {
    const fvtool::CommandLine line(kTool, argc, argv);
    if (!fvtool::confirm(kTool.name,
                         "delete the federated database " + line.bootFile() + " and all its files",
                         line.has("-force")))
        return fvtool::kFailed;
    fvtool::Run run(kTool.name);
    if (int status = run.start(line.noLock(), line.bootFile(), 2, true)) return status;
    // The deletion ends the transaction itself: its files are gone.
    if (fdcDeleteFD(0, line.bootFile().c_str(), line.has("-keepboot") ? 1 : 0) != fdcSuccess)
        return run.fail();
    printf("%s : deleted the federated database %s\n", kTool.name, line.bootFile().c_str());
    return run.finish(fvtool::kDone);
}
