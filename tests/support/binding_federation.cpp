/*
 * Builds a small federation on disk for tests, in two steps that share the boot file's path. The
 * first step writes the boot file, starts the kernel, creates the federation and commits its
 * classes. The second reopens it through the binding's handles and adds a database with one
 * container. It starts no kernel itself, so it must run after the first in the same process. Both
 * return null on success, or a short text naming the step that failed.
 */
#include "binding_federation.h"

#include "admin/fdc_fd.h"
#include "api/c/fci_init.h"
#include "fileaccess/fnm_host.h"
#include "names/fns.h"
#include "objects/fom_tran.h"
#include "schema/fti_class.h"
#include "schema/fti_schema.h"

namespace {
constexpr long kPageSize = 8192;
}  // namespace

// Can be repeated: a class that already exists is opened for update instead of created, and both
// ways end in the same settings and save.
bool fvtDescribeObjectClass() {
    ftiSchemaRef star;
    if (star.create("*") != 1) return false;
    ftiClassRef c;
    int found;
    {
        // The inner block limits the quiet object to the lookup, where a missing class is an
        // expected result; create and save run after it is gone.
        const fpiQuietScope quiet;
        found = c.find(fvtObjectClass, star, ftiAccessUPDATE);
    }
    if (found != 1 && c.create("fvObj", star, fvtObjectClass, 0) != 1) return false;
    c->setClassType(ftiClassBASIC);
    c->setUndefined(0);
    return c.save() == 1;
}

// The caller's describe function is optional and runs after fvObj is described, inside the same
// transaction, so its classes are committed together with it.
const char *fvtMakeBindingFederation(const std::string &dir, const char *stem,
                                     const std::function<bool()> &describe, std::string &boot) {
    boot = dir + "/" + stem + ".boot";
    const std::string system = dir + "/" + stem + ".fdb";
    if (fnsSetLfdInfo(fnmLocalHostName(), "", system.c_str(), "", dir.c_str(), 1, 0, kPageSize, "",
                      boot.c_str(), 0) != fnsOk)
        return "the boot file could not be written";
    if (fvInit(64, 200, 2000, 0) != 1 || fvNoLock() != 1) return "the kernel did not start";
    int32_t tran = 0;
    if (fomBeginTran(&tran, 0, 1) != fomSuccess) return "no transaction";
    int fdNumber = 0;
    if (fdcCreateFD(&fdNumber, boot.c_str()) != fdcSuccess) return "no federation";
    fciSetIsSMInit(1);
    if (!fvtDescribeObjectClass()) return "fvObj was not described";
    if (describe && !describe()) return "the classes were not described";
    if (fomCommitTran(uint32_t(tran), 0) != fomSuccess) return "the commit failed";
    return nullptr;
}

// The container id is stored before the naming and the commit, so it counts only when null is
// returned. Pass a null greeter to make no object.
const char *fvtMakePeopleMaps(const std::string &boot, fvId &container, fvId *greeter) {
    fvTrans t;
    if (t.start(fvcUpdate) != 1) return "no second transaction";
    fpiHandle<fvFDObj> fd;
    if (fd.open(boot.c_str(), fvcUpdate, 0) != 1) return "the federation did not open";
    const fpiHandle<fvDBObj> db = new (fd) fvDBObj("people");
    if (db.isValid() != 1) return "the database was not made";
    fvContObj *maps = new ("maps", 1, 0, 0, db) fvContObj;
    if (fpiIsStorePers(maps) == 0) return "the container was not made";
    const fpiHandle<fvContObj> made(maps);
    container = made.id();
    if (greeter != nullptr) {
        const fpiHandle<fvObj> object(new (made) fvObj);
        if (object.nameObj(fd, "greeter") != 1) return "the object was not named";
        *greeter = object.id();
    }
    if (t.commit() != 1) return "the second commit failed";
    return nullptr;
}
