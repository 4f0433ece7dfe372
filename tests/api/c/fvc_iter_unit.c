/* A C unit that knows the iterators through the public C header alone
 * (fci_iter_test.cpp calls it): it walks a database's containers with the
 * record on its own stack. */
#include "fvc.h"

/* The number of containers of database db, each checked to be a
 * container of that database (an identifier #db-container-0-0 or an open
 * container object); -1 when the walk does not start or an element is
 * not one. */
int fvcCountContainers(unsigned db) {
    fciIterator itr;
    int count = 0;
    if (fciDBScanItrInit(db, 1002, fvcNoOpen, &itr) != 1) return -1;
    while (fciDBItrNext(&itr)) {
        fvId id = fciGetObjId(&itr.handle);
        if (id.db != db || id.oc == 0) return -1;
        ++count;
    }
    if (itr.handle.kind != 0 || itr.state.status != 2001) return -1;
    return count;
}
