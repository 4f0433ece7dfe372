// The schema step, run once per federation before the application: writes
// the boot file DIR/hello.boot, makes the federation (its system database
// DIR/hello.fdb, journals in DIR) and describes the class Greeting in the
// stored schema through the schema interface, then commits.
//
//   hello_schema DIR
#include <stdio.h>

#include <string>

#include "admin/fdc_fd.h"
#include "api/c/fci_init.h"
#include "fileaccess/fnm_host.h"
#include "fv.h"
#include "names/fns.h"
#include "objects/fom_tran.h"
#include "schema/fti_class.h"
#include "schema/fti_member.h"
#include "schema/fti_schema.h"

namespace {

constexpr uint32_t kSchemaNumber = 17;  // greeting.h
constexpr unsigned kGreetingClass = (kSchemaNumber << 16) | 1;
constexpr unsigned kObjectClass = 1001;  // fvObj, the base of every persistent class
constexpr unsigned kTextSize = 32;
constexpr long kPageSize = 8192;

bool failed(const char *what) {
    fprintf(stderr, "hello_schema: %s\n", what);
    return false;
}

// fvObj's description in schema "*", which every class embeds as its base.
bool describeObjectClass() {
    ftiSchemaRef system;
    if (system.create("*") != 1) return false;
    ftiClassRef c;
    if (c.find(kObjectClass, system, ftiAccessREAD) == 1) return c.save() == 1;
    return c.create("fvObj", system, kObjectClass, 0) == 1 && c.save() == 1;
}

bool describeGreeting() {
    ftiSchemaRef schema;
    if (schema.create("hello", kSchemaNumber) != 1) return false;
    ftiClassRef c;
    if (c.create("Greeting", schema, kGreetingClass, 0) != 1) return false;
    ftiEmbeddedDesc base("fvObj", kObjectClass, 1, 0, ftiVisPUBLIC, 0, 0);
    ftiBasicDesc times("times", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
    ftiBasicDesc text("text", ftiTypeCHAR, kTextSize, ftiVisPUBLIC, 0, 0);
    return c->addMemberAfter(base, 0u, 0) == 1 && c->addMemberAfter(times, 0u, 0) == 1 &&
           c->addMemberAfter(text, 0u, 0) == 1 && c.save() == 1;
}

bool makeFederation(const std::string &dir) {
    const std::string boot = dir + "/hello.boot", system = dir + "/hello.fdb";
    if (fnsSetLfdInfo(fnmLocalHostName(), "", system.c_str(), "", dir.c_str(), 1, 0, kPageSize,
                      "", boot.c_str(), 0) != fnsOk)
        return failed("the boot file could not be written");
    if (fvInit(64, 200, 2000, 0) != 1 || fvNoLock() != 1)
        return failed("the kernel did not start");
    int32_t tran = 0;
    if (fomBeginTran(&tran, 0, 1) != fomSuccess) return failed("no transaction");
    // The boot file must name no federation that opens yet: the back
    // end's create refuses one with its message (and boots the session).
    int fdNumber = 0;
    if (fdcCreateFD(&fdNumber, boot.c_str()) != fdcSuccess)
        return failed("the federation was not made");
    fciSetIsSMInit(1);
    if (!describeObjectClass() || !describeGreeting())
        return failed("the class was not described");
    if (fomCommitTran(uint32_t(tran), 0) != fomSuccess) return failed("the commit failed");
    printf("federation %d made: %s\n", fdNumber, boot.c_str());
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: hello_schema DIR\n");
        return 2;
    }
    return makeFederation(argv[1]) ? 0 : 1;
}
