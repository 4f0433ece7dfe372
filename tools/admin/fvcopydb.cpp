// fvcopydb: copies the file of a database to another path. A database with
// associations to other databases is copied only with -external (the copy
// would point at objects of databases that are not there); a destination
// that is a file of the federation is refused before anything is written.
#include "admin/fdc.h"
#include "admin/fdc_db.h"
#include "fvtool.h"

namespace {

const fvtool::Description kTool = {
    "fvcopydb",
    {{"-external", nullptr, false}, {"-host", "HOST", false}},
    {"DBNAME", "DESTPATH"},
    false,
    true,
    "Copies the file of the database DBNAME to DESTPATH (on HOST when given); -external copies\n"
    "  a database with associations to other databases too."};

}  // namespace

int main(int argc, char **argv) {
    const fvtool::CommandLine line(kTool, argc, argv);
    fvtool::Run run(kTool.name);
    if (int status = run.start(line.noLock(), line.bootFile(), 2, true)) return status;
    const std::string dest = fvtool::absolutePath(line.args()[1]);
    std::string host = line.value("-host") != nullptr ? line.value("-host") : "";
    if (fdcCopyDB(0, line.args()[0].c_str(), &host[0], dest.c_str(), line.has("-external") ? 1 : 0,
                  stdout) != fdcSuccess)
        return run.fail();
    return run.end();
}
