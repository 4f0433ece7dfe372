// fvst_make_federation DIR: the federation the Smalltalk binding's tests
// work on. Like an application's schema step it writes the boot file
// DIR/st.boot and makes the federation (system database DIR/st.fdb,
// journals in DIR) with fvObj described in schema "*". Locking is off:
// the federation is made before any lock server runs.
#include <stdio.h>

#include <string>

#include "binding_federation.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "fvst_make_federation: usage: fvst_make_federation DIR\n");
        return 1;
    }
    std::string boot;
    if (const char *failure = fvtMakeBindingFederation(argv[1], "st", nullptr, boot)) {
        fprintf(stderr, "fvst_make_federation: %s\n", failure);
        return 1;
    }
    printf("boot %s\n", boot.c_str());
    return 0;
}
