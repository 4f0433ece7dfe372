// fvj_make_federation DIR: the federation the Java programs work on. Like
// an application's schema step it writes the boot file DIR/java.boot and
// makes the federation (system database DIR/java.fdb, journals in DIR),
// with fvObj described in schema "*"; then, in a second transaction, the
// database "people" with the hashed container "maps" and a plain object
// in it named "greeter" in the federation's scope. Prints
//   boot PATH
//   container DB OC PAGE SLOT
//   greeter DB OC PAGE SLOT
// Locking is off: the federation is made before any lock server runs.
// With a second argument "kinds", the schema also gets the Java binding's
// classes and the test classes of every member kind (java_member_kinds.h).
#include <stdio.h>

#include <string>

#include "admin/fdc_fd.h"
#include "api/c/fci_init.h"
#include "fileaccess/fnm_host.h"
#include "fv.h"
#include "java_member_kinds.h"
#include "names/fns.h"
#include "objects/fom_tran.h"
#include "schema/fti_class.h"
#include "schema/fti_schema.h"

namespace {

constexpr unsigned kObjectClass = 1001;
constexpr long kPageSize = 8192;

int failed(const char *what) {
    fprintf(stderr, "fvj_make_federation: %s\n", what);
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
    if (argc != 2 && !(argc == 3 && std::string(argv[2]) == "kinds"))
        return failed("usage: fvj_make_federation DIR [kinds]");
    const std::string dir = argv[1], boot = dir + "/java.boot", system = dir + "/java.fdb";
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
    if (argc == 3 && fvtestEnterMemberKinds() != 1)
        return failed("the test classes were not entered");
    if (fomCommitTran(uint32_t(tran), 0) != fomSuccess) return failed("the commit failed");

    fvTrans t;
    if (t.start(fvcUpdate) != 1) return failed("no second transaction");
    fpiHandle<fvFDObj> fd;
    if (fd.open(boot.c_str(), fvcUpdate, 0) != 1) return failed("the federation did not open");
    const fpiHandle<fvDBObj> db = new (fd) fvDBObj("people");
    if (db.isValid() != 1) return failed("the database was not made");
    fvContObj *maps = new ("maps", 1, 0, 0, db) fvContObj;
    if (fpiIsStorePers(maps) == 0) return failed("the container was not made");
    const fpiHandle<fvContObj> container(maps);
    const fpiHandle<fvObj> greeter(new (container) fvObj);
    if (greeter.nameObj(fd, "greeter") != 1) return failed("the object was not named");
    const fvId c = container.id(), g = greeter.id();
    if (t.commit() != 1) return failed("the second commit failed");
    printf("boot %s\ncontainer %u %u %u %u\ngreeter %u %u %u %u\n", boot.c_str(), c.db, c.oc,
           c.page, c.slot, g.db, g.oc, g.page, g.slot);
    return 0;
}
