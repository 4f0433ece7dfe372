// fvst_make_federation DIR: the federation the Smalltalk binding's tests
// work on. Like an application's schema step it writes the boot file
// DIR/st.boot and makes the federation (system database DIR/st.fdb,
// journals in DIR) with fvObj described in schema "*". Locking is off:
// the federation is made before any lock server runs.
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
    fprintf(stderr, "fvst_make_federation: %s\n", what);
    return 1;
}

bool describeObjectClass() {
    ftiSchemaRef star;
    if (star.create("*") != 1) return false;
    ftiClassRef c;
    int found;
    {
        const fpiQuietScope quiet;
        found = c.find(kObjectClass, star, ftiAccessUPDATE);
    }
    if (found != 1 && c.create("fvObj", star, kObjectClass, 0) != 1) return false;
    c->setClassType(ftiClassBASIC);
    c->setUndefined(0);
    return c.save() == 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) return failed("usage: fvst_make_federation DIR");
    const std::string dir = argv[1], boot = dir + "/st.boot", system = dir + "/st.fdb";
    if (fnsSetLfdInfo(fnmLocalHostName(), "", system.c_str(), "", dir.c_str(), 1, 0, kPageSize, "",
                      boot.c_str(), 0) != fnsOk)
        return failed("the boot file could not be written");
    if (fvInit(64, 200, 2000, 0) != 1 || fvNoLock() != 1) return failed("the kernel did not start");
    int32_t tran = 0;
    if (fomBeginTran(&tran, 0, 1) != fomSuccess) return failed("no transaction");
    int fdNumber = 0;
    if (fdcCreateFD(&fdNumber, boot.c_str()) != fdcSuccess) return failed("no federation");
    fciSetIsSMInit(1);
    if (!describeObjectClass()) return failed("fvObj was not described");
    if (fomCommitTran(uint32_t(tran), 0) != fomSuccess) return failed("the commit failed");
    printf("boot %s\nfd %d\n", boot.c_str(), fdNumber);
    return 0;
}
