// fvst_make_co_federation DIR: the federation of the collection tests, as
// fvst_make_federation makes it (DIR/st.boot, fvObj in schema "*"), with
// the collection classes entered into its schema by the installer of the
// Java foundation, as an application that uses collections runs it once.
#include <stdio.h>

#include <string>

#include "api/fpi_java.h"
#include "binding_federation.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "fvst_make_co_federation: usage: fvst_make_co_federation DIR\n");
        return 1;
    }
    std::string boot;
    if (const char *failure = fvtMakeBindingFederation(
            argv[1], "st", [] { return fpiJavaEnterSchema() == 1; }, boot)) {
        fprintf(stderr, "fvst_make_co_federation: %s\n", failure);
        return 1;
    }
    printf("boot %s\n", boot.c_str());
    return 0;
}
