// fvchangedb: points the catalog at the moved file of a database: its new
// host and path. The file itself is not touched (move it first).
#include "admin/fdc.h"
#include "admin/fdc_db.h"
#include "fvtool.h"
#include "fvtool_db.h"

namespace {

const fvtool::Description kTool = {
    "fvchangedb",
    {{"-host", "HOST", true}, {"-path", "PATH", true}},
    {"DBNAME"},
    false,
    true,
    "Records that the file of the database DBNAME now lies at PATH on HOST (after it was moved)."};

}  // namespace

int main(int argc, char **argv) {
    const fvtool::CommandLine line(kTool, argc, argv);
    fvtool::Run run(kTool.name);
    if (int status = run.start(line.noLock(), line.bootFile(), 2, true)) return status;
    const uint16_t id = fvtool::databaseNamed(run, line.args()[0].c_str());
    const std::string path = fvtool::absolutePath(line.value("-path"));
    if (id == 0 ||
        fdcChangeDB(id, nullptr, line.value("-host"), path.c_str(), stdout) != fdcSuccess)
        return run.fail();
    return run.end();
}
