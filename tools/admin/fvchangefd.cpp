// fvchangefd: changes the settings of a federated database: its lock-server
// host, number, name, the file of its system database, its journal
// directory and its boot file's path. The boot files follow at the commit,
// so a change that fails leaves them as they were.
#include "admin/fdc.h"
#include "admin/fdc_fd.h"
#include "fvtool.h"

namespace {

const fvtool::Description kTool = {
    "fvchangefd",
    {{"-lockserver", "HOST", false},
     {"-fdnumber", "N", false},
     {"-fdname", "NAME", false},
     {"-fdfile", "HOST::PATH", false},
     {"-jnldir", "HOST::DIR", false},
     {"-bootpath", "PATH", false}},
    {},
    false,
    true,
    "Changes the federation's settings (each only when given) and prints the old and new values."};

}  // namespace

int main(int argc, char **argv) {
    const fvtool::CommandLine line(kTool, argc, argv);
    if (!line.has("-lockserver") && !line.has("-fdnumber") && !line.has("-fdname") &&
        !line.has("-fdfile") && !line.has("-jnldir") && !line.has("-bootpath")) {
        fprintf(stderr, "%s : nothing to change\n%s", kTool.name, fvtool::usage(kTool).c_str());
        return fvtool::kBadCommandLine;
    }
    fvtool::Run run(kTool.name);
    if (int status = run.start(line.noLock(), line.bootFile(), 2, true)) return status;
    const fvtool::HostPath fdFile = line.hostPath("-fdfile"), jnl = line.hostPath("-jnldir");
    const std::string bootPath = line.value("-bootpath") != nullptr
                                     ? fvtool::absolutePath(line.value("-bootpath"))
                                     : "";
    const int result = fdcChangeFDInt(0, line.value("-fdname"), line.value("-lockserver"),
                                      int(line.number("-fdnumber", 0)), fdFile.host.c_str(),
                                      fdFile.path.c_str(), jnl.host.c_str(), jnl.path.c_str(), "",
                                      bootPath.c_str(), stdout, line.noLock() ? 1 : 0, 0);
    return result == fdcSuccess ? run.end() : run.fail();
}
