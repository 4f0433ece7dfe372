// The demo's schema step (fvdemo's step 0) as a program of its own, run as
// the schema compiler's back end runs: it writes the boot file of the
// directory's federation through the name service, makes the federation
// and defines the demo's classes through the schema interface, then
// commits. It does not link the demo's generated unit: a process that
// holds a class's generated unit needs the class in the schema it loads or
// makes, and this one makes the schema before the classes are in it.
//
//   fvdemoschema DIRECTORY LOCK-SERVER-PORT
#include <stdio.h>
#include <stdlib.h>

#include "demo/demo_classes.h"
#include "demo/demo_session.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: fvdemoschema DIRECTORY LOCK-SERVER-PORT\n");
        return 2;
    }
    demo::Place place;
    place.dir = argv[1];
    place.lockPort = atoi(argv[2]);
    try {
        const unsigned fd = demo::makeFederation(place);
        printf(
            "step 0: federation %u made by its boot file; classes DemoSupplier (%u) and "
            "DemoPart (%u) defined\n",
            fd, demo::kSupplierType, demo::kPartType);
    } catch (const demo::Failure &) {
        return 1;
    }
    return 0;
}
