// fvbench_java_federation DIR: the federation of the Java objects
// benchmark: boot file DIR/java.boot, the Java binding's classes in schema
// "*", the class BenchRecord (base fvObj; a, b int32, c, d int64, e
// float64, f float32, g int16, h uint8: eight fields) and the database
// "bench" with the container "records". Prints
//   boot PATH
//   container DB OC PAGE SLOT
//   class BenchRecord NUMBER
// Locking is off: the benchmark runs without a lock server.
#include <stdio.h>

#include <string>
#include <vector>

#include "admin/fdc_fd.h"
#include "api/c/fci_init.h"
#include "api/fpi_java.h"
#include "fileaccess/fnm_host.h"
#include "fv.h"
#include "names/fns.h"
#include "objects/fom_tran.h"
#include "schema/fti_class.h"
#include "schema/fti_schema.h"

namespace {

constexpr unsigned kObjectClass = 1001;

int failed(const char *what) {
    fprintf(stderr, "fvbench_java_federation: %s\n", what);
    return 1;
}

unsigned describeClasses() {
    {
        ftiSchemaRef created;
        if (created.create("*") != 1) return 0;
        ftiClassRef c;
        int found;
        {
            const fpiQuietScope quiet;  // a new schema may hold it already
            found = c.find(kObjectClass, created, ftiAccessUPDATE);
        }
        if (found != 1 && c.create("fvObj", created, kObjectClass, 0) != 1) return 0;
        c->setClassType(ftiClassBASIC);
        c->setUndefined(0);
        if (c.save() != 1) return 0;
    }
    if (fpiJavaEnterSchema() != 1) return 0;
    // The schema as the Java classes left it.
    ftiSchemaRef star;
    if (star.find("*", fvcUpdate) != 1) return 0;
    ftiEmbeddedDesc super("fvObj", kObjectClass, 1, 0, ftiVisPUBLIC, 0, 0);
    ftiBasicDesc a("a", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0),
        b("b", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
    ftiBasicDesc c("c", ftiTypeINT64, 0, ftiVisPUBLIC, 0, 0),
        d("d", ftiTypeINT64, 0, ftiVisPUBLIC, 0, 0);
    ftiBasicDesc e("e", ftiTypeFLOAT64, 0, ftiVisPUBLIC, 0, 0);
    ftiBasicDesc f("f", ftiTypeFLOAT32, 0, ftiVisPUBLIC, 0, 0);
    ftiBasicDesc g("g", ftiTypeINT16, 0, ftiVisPUBLIC, 0, 0);
    ftiBasicDesc h("h", ftiTypeUINT8, 0, ftiVisPUBLIC, 0, 0);
    ftiClassRef record;
    if (record.create("BenchRecord", star, 0, 0) != 1) return 0;
    record->setClassType(ftiClassBASIC);
    for (ftiMember *m : std::vector<ftiMember *>{&super, &a, &b, &c, &d, &e, &f, &g, &h})
        if (record->addMemberAfter(*m, 0u, 0) != 1) return 0;
    const unsigned number = record->classNumber();
    return record.save() == 1 ? number : 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) return failed("usage: fvbench_java_federation DIR");
    const std::string dir = argv[1], boot = dir + "/java.boot", system = dir + "/java.fdb";
    if (fnsSetLfdInfo(fnmLocalHostName(), "", system.c_str(), "", dir.c_str(), 1, 0, 8192, "",
                      boot.c_str(), 0) != fnsOk)
        return failed("the boot file could not be written");
    if (fvInit(64, 200, 2000, 0) != 1 || fvNoLock() != 1) return failed("the kernel did not start");
    int32_t tran = 0;
    if (fomBeginTran(&tran, 0, 1) != fomSuccess) return failed("no transaction");
    int fdNumber = 0;
    if (fdcCreateFD(&fdNumber, boot.c_str()) != fdcSuccess) return failed("no federation");
    fciSetIsSMInit(1);
    const unsigned record = describeClasses();
    if (record == 0) return failed("the classes were not described");
    if (fomCommitTran(uint32_t(tran), 0) != fomSuccess) return failed("the commit failed");

    fvTrans t;
    if (t.start(fvcUpdate) != 1) return failed("no second transaction");
    fpiHandle<fvFDObj> fd;
    if (fd.open(boot.c_str(), fvcUpdate, 0) != 1) return failed("the federation did not open");
    const fpiHandle<fvDBObj> db = new (fd) fvDBObj("bench");
    if (db.isValid() != 1) return failed("the database was not made");
    fvContObj *records = new ("records", 1, 0, 0, db) fvContObj;
    if (fpiIsStorePers(records) == 0) return failed("the container was not made");
    const fvId c = fpiHandle<fvContObj>(records).id();
    if (t.commit() != 1) return failed("the second commit failed");
    printf("boot %s\ncontainer %u %u %u %u\nclass BenchRecord %u\n", boot.c_str(), c.db, c.oc,
           c.page, c.slot, record);
    return 0;
}
