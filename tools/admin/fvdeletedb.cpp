// fvdeletedb: deletes a database with its containers and its file, or with
// -catalogonly only its catalog entry (the file stays, the name is free
// again). It asks first on a terminal; without one it needs -force.
#include "admin/fdc.h"
#include "admin/fdc_db.h"
#include "fvtool.h"
#include "fvtool_db.h"

namespace {

const fvtool::Description kTool = {
    "fvdeletedb",
    {{"-catalogonly", nullptr, false}, {"-force", nullptr, false}},
    {"DBNAME"},
    false,
    true,
    "Deletes the database DBNAME with its file, or with -catalogonly only its catalog entry.\n"
    "  Asks first on a terminal; without a terminal it deletes only with -force."};

}  // namespace

int main(int argc, char **argv) {
    const fvtool::CommandLine line(kTool, argc, argv);
    const std::string name = line.args()[0];
    if (!fvtool::confirm(kTool.name,
                         "delete the database " + name +
                             (line.has("-catalogonly") ? " from the catalog" : " and its file"),
                         line.has("-force")))
        return fvtool::kFailed;
    fvtool::Run run(kTool.name);
    if (int status = run.start(line.noLock(), line.bootFile(), 2, true)) return status;
    const uint16_t id = fvtool::databaseNamed(run, name.c_str());
    if (id == 0 || fdcDeleteDB(id, line.has("-catalogonly") ? 1 : 0, stdout) != fdcSuccess)
        return run.fail();
    return run.end();
}
