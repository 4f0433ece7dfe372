// fvtidy: rewrites database files compactly: every file of the federation
// (each partition's system database, each database, the federation's own
// file last), or the databases named. Each file is copied into a scratch
// file (beside it, or in -scratch) and moved into its place, so a failure
// leaves it as it was. One file that fails does not stop the others, but
// the run then fails. A read-only database is left as it is ("*Not
// Tidied*"); a replicated one is passed over with a message (tools/README.md).
#include "admin/fdc.h"
#include "admin/fdc_tidy.h"
#include "fvtool.h"
#include "fvtool_db.h"

namespace {

const fvtool::Description kTool = {
    "fvtidy",
    {{"-scratch", "HOST::DIR", false}},
    {"DBNAME"},
    true,
    true,
    "Tidies every file of the federation, or only the databases named; the scratch files go\n"
    "  beside each file unless -scratch names a directory."};

}  // namespace

int main(int argc, char **argv) {
    const fvtool::CommandLine line(kTool, argc, argv);
    fvtool::Run run(kTool.name);
    if (int status = run.start(line.noLock(), line.bootFile(), 2, true)) return status;
    const fvtool::HostPath scratch = line.hostPath("-scratch");
    const char *host = scratch.path.empty() ? nullptr : scratch.host.c_str();
    const char *directory = scratch.path.empty() ? nullptr : scratch.path.c_str();
    bool ok = true;
    if (line.args().empty()) {
        ok = fdcTidyFD(run.fd(), stdout, host, directory) == fdcSuccess;
    } else {
        for (const std::string &name : line.args()) {
            const uint16_t id = fvtool::databaseNamed(run, name.c_str());
            ok = id != 0 && fdcTidyDB(id, stdout, host, directory) == fdcSuccess && ok;
        }
    }
    return ok ? run.end() : run.fail();
}
