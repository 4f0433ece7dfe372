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

#include "binding_federation.h"
#include "java_member_kinds.h"

namespace {

int failed(const char *what) {
    fprintf(stderr, "fvj_make_federation: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    const bool kinds = argc == 3 && std::string(argv[2]) == "kinds";
    if (argc != 2 && !kinds) return failed("usage: fvj_make_federation DIR [kinds]");
    std::string boot;
    const char *failure = fvtMakeBindingFederation(
        argv[1], "java", [kinds] { return !kinds || fvtestEnterMemberKinds() == 1; }, boot);
    fvId c{}, g{};
    if (failure == nullptr) failure = fvtMakePeopleMaps(boot, c, &g);
    if (failure != nullptr) return failed(failure);
    printf("boot %s\ncontainer %u %u %u %u\ngreeter %u %u %u %u\n", boot.c_str(), c.db, c.oc,
           c.page, c.slot, g.db, g.oc, g.page, g.slot);
    return 0;
}
