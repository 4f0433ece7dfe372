// fvdumpcatalog: prints the files of a federated database (each
// partition's system-database file, boot file and journal directory, then
// the database images it holds), or of one partition with its numbers.
#include "admin/fdc.h"
#include "admin/fdc_files.h"
#include "fvtool.h"
#include "objects/fom_db.h"

namespace {

const fvtool::Description kTool = {
    "fvdumpcatalog",
    {{"-nolabels", nullptr, false}, {"-hostpath", nullptr, false}, {"-ap", "NAME", false}},
    {},
    false,
    true,
    "Prints the catalog of the federation: every file, with labels unless -nolabels, as\n"
    "  HOST::PATH with -hostpath; with -ap only the partition NAME, with its numbers."};

}  // namespace

int main(int argc, char **argv) {
    const fvtool::CommandLine line(kTool, argc, argv);
    fvtool::Run run(kTool.name);
    if (int status = run.start(line.noLock(), line.bootFile(), 1, false)) return status;
    const int labels = line.has("-nolabels") ? 0 : 1;
    const int format = line.has("-hostpath") ? fdcHostPathName : fdcNativeName;
    int result = 0;
    if (const char *partition = line.value("-ap")) {
        const uint16_t id = fomGetLFDID(uint32_t(run.fd()), partition);
        if (id == 0) {
            run.complain("the federation has no partition named \"%s\"", partition);
            return run.fail();
        }
        result = fdcDumpCatInt(run.fd(), id, stdout, format, labels, 1);
    } else {
        result = fdcDumpCat(run.fd(), stdout, labels, format);
    }
    return result == fdcSuccess ? run.end() : run.fail();
}
