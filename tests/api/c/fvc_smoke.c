/* A C program that knows the kernel through the public C header alone:
 * built as C99 with every warning an error, it starts the kernel, gets a
 * name buffer back (no C++ unit started the process for it), runs and
 * commits a transaction and prints a handle. Exit 0 when every step
 * answered as it should, else the number of the step that did not. */
#include <stdio.h>
#include <string.h>

#include "fvc.h"

int main(void) {
    int transaction = 0;
    fomHandle database;
    char *name;

    if (fciInit() != 1) return 1;
    if (fciInit() != 1) return 2;
    name = fciGetAvailNameString();
    if (name == NULL) return 3;
    strcpy(name, "a name");
    if (fciSetLockWait(20000) != 1) return 4;
    if (fciStartTrans(&transaction) != 1) return 5;
    if (fciCommitTrans(&transaction) != 1) return 6;
    if (fciGetDBID(fciSetHandleByDBID(&database, 5)) != 5) return 7;
    fciPrintObjId(&database, NULL);
    if (fciIsStorePers(&database) != 0) return 8;
    if (fcivNullHandle.kind != 0 || fcivNullId.db != 0) return 9;
    fflush(stdout);
    return 0;
}
