// fvattachdb: takes a database file, possibly made in another federation,
// into the federation under a name (and a number, when given; else the
// next free one). The file is renumbered when its number changes; its
// indexes and container versions are fixed, and names it carries in
// scopes of other databases moved. Everything is checked before anything
// changes: the name must be free, the file there and not already used.
#include "admin/fdc.h"
#include "admin/fdc_db.h"
#include "fvtool.h"
#include "objects/fom_attach.h"

namespace {

const fvtool::Description kTool = {
    "fvattachdb",
    {{"-name", "NAME", true}, {"-id", "N", false}, {"-host", "HOST", false}},
    {"DBFILE"},
    false,
    true,
    "Attaches the database file DBFILE (on HOST when given) to the federation as the database\n"
    "  NAME, numbered N when given, else the next free number."};

}  // namespace

int main(int argc, char **argv) {
    const fvtool::CommandLine line(kTool, argc, argv);
    fvtool::Run run(kTool.name);
    if (int status = run.start(line.noLock(), line.bootFile(), 2, true)) return status;
    const std::string file = fvtool::absolutePath(line.args()[0]);
    std::string host = line.value("-host") != nullptr ? line.value("-host") : "";
    uint32_t oldIds[1] = {0}, newIds[1] = {0};
    fomDBMap map{1, oldIds, newIds};
    fomAttachNameFixList names{};
    if (fdcAttachDB(run.fd(), int(line.number("-id", 0)), line.value("-name"), &host[0],
                    file.c_str(), 0, 0, &map, 0, &names, 0) != fdcSuccess ||
        fdcAttachDB_2(newIds[0], &map, 0) != fdcSuccess ||
        fdcAttachDB_3(&names, &map) != fdcSuccess)
        return run.fail();
    printf("%s : attached %s as the database %s (number %u)\n", kTool.name, file.c_str(),
           line.value("-name"), newIds[0]);
    return run.end();
}
