// fdbps_test_newfd DIR [LOCKHOST]: makes an empty federation for the back
// end's tests: the boot file DIR/test.boot, the system database
// DIR/test.fdb (journals in DIR), and in schema "*" the description of
// fvObj, the base of every persistent class. Locking is off while it is
// made; the federation names LOCKHOST ("host:port") as its lock server,
// this host when none is given.
#include <stdio.h>

#include <string>

#include "admin/fdc_fd.h"
#include "api/c/fci_init.h"
#include "fileaccess/fnm_host.h"
#include "fv.h"
#include "names/fns.h"
#include "objects/fom_tran.h"
#include "schema/fti_class.h"
#include "schema/fti_schema.h"

namespace {

constexpr unsigned kObjectClass = 1001;
constexpr long kPageSize = 8192;

int failed(const char *what) {
    fprintf(stderr, "fdbps_test_newfd: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2 && argc != 3) return failed("usage: fdbps_test_newfd DIR [LOCKHOST]");
    const std::string dir = argv[1], boot = dir + "/test.boot", system = dir + "/test.fdb";
    const std::string lockHost = argc == 3 ? argv[2] : fnmLocalHostName();
    if (fnsSetLfdInfo(lockHost.c_str(), "", system.c_str(), "", dir.c_str(), 1, 0, kPageSize, "",
                      boot.c_str(), 0) != fnsOk)
        return failed("the boot file could not be written");
    if (fvInit(64, 200, 2000, 0) != 1 || fvNoLock() != 1) return failed("the kernel did not start");
    int32_t tran = 0;
    if (fomBeginTran(&tran, 0, 1) != fomSuccess) return failed("no transaction");
    int fdNumber = 0;
    if (fdcCreateFD(&fdNumber, boot.c_str()) != fdcSuccess) return failed("no federation");
    fciSetIsSMInit(1);
    ftiSchemaRef star;
    if (star.create("*") != 1) return failed("no schema *");
    ftiClassRef c;
    // The federation's creation may have described it already.
    int found;
    {
        const fpiQuietScope quiet;
        found = c.find(kObjectClass, star, ftiAccessUPDATE);
    }
    if (found != 1 && c.create("fvObj", star, kObjectClass, 0) != 1) return failed("no fvObj");
    c->setClassType(ftiClassBASIC);
    c->setUndefined(0);  // a class of its own, no placeholder
    if (c.save() != 1) return failed("fvObj not saved");
    if (fomCommitTran(uint32_t(tran), 0) != fomSuccess) return failed("the commit failed");
    printf("%s\n", boot.c_str());
    return 0;
}
