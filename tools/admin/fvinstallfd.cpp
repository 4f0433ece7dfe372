// fvinstallfd: makes a federated database usable where its files now lie
// (moved, restored or copied there): rewrites its boot file for the new
// place, then points its catalog at the files. A failed install puts the
// boot file back as it was.
#include "admin/fdc.h"
#include "admin/fdc_fd.h"
#include "fvtool.h"

namespace {

const fvtool::Description kTool = {
    "fvinstallfd",
    {{"-fdfile", "HOST::PATH", false},
     {"-dbdir", "HOST::DIR", false},
     {"-jnldir", "HOST::DIR", false},
     {"-lockserver", "HOST", false},
     {"-fdnumber", "N", false},
     {"-skipdbfiles", nullptr, false},
     {"-warnmissing", nullptr, false},
     {"-nolockrequests", nullptr, false}},
    {},
    false,
    true,
    "Makes the federation usable where its files now lie: the system-database file, the\n"
    "  databases and the journals in BOOTFILE's directory unless given, lock server this host\n"
    "  unless given; -skipdbfiles leaves the databases' places, -warnmissing only warns about a\n"
    "  missing database file, -nolockrequests does not wait for locks."};

}  // namespace

int main(int argc, char **argv) {
    const fvtool::CommandLine line(kTool, argc, argv);
    fvtool::Run run(kTool.name);
    const std::string boot = fvtool::absolutePath(line.bootFile());
    const fvtool::HostPath fdFile = line.hostPath("-fdfile"), dbDir = line.hostPath("-dbdir"),
                           jnl = line.hostPath("-jnldir");
    auto given = [](const std::string &s) { return s.empty() ? nullptr : s.c_str(); };
    // The install starts the kernel and runs its transaction itself.
    const int result = fdcInstallFD(stdout, line.noLock() ? 1 : 0, line.has("-warnmissing") ? 1 : 0,
                                    line.has("-nolockrequests") ? 1 : 0,
                                    line.has("-skipdbfiles") ? 1 : 0, given(fdFile.host),
                                    given(fdFile.path), nullptr, given(dbDir.host),
                                    given(dbDir.path), given(jnl.host), given(jnl.path),
                                    line.value("-lockserver"), int(line.number("-fdnumber", 0)),
                                    boot.c_str());
    return run.finish(result == fdcSuccess ? fvtool::kDone : fvtool::kFailed);
}
