// fvst_inspect_store BOOT DATABASE CONTAINER: what a store of key
// descriptions holds, read through the C++ interface in a process of its
// own. DATABASE is a database number or name. Prints
//
//   container hash <h> pages <p> growth <g>     (or "no container")
//   desc <name or -> class <n> fields <a,b,...> (one line per description)
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "api/fpi_cont.h"
#include "api/fpi_db.h"
#include "api/fpi_fd.h"
#include "api/fpi_index.h"
#include "fv.h"
#include "objects/fom_tran.h"

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: fvst_inspect_store BOOT DATABASE CONTAINER\n");
        return 2;
    }
    if (fvInit(64, 200, 2000, 0) != 1 || fvNoLock() != 1) return 1;
    int32_t tran = 0;
    if (fomBeginTran(&tran, 0, 1) != fomSuccess) return 1;
    fpiHandle<fvFDObj> fd;
    if (fd.open(argv[1], fvcRead) != 1) return 1;
    fpiHandle<fvDBObj> db;
    const std::string which = argv[2];
    if (which.find_first_not_of("0123456789") == std::string::npos) {
        db.setNumber(uint16_t(atoi(argv[2])));
    } else if (!db.exist(fd, argv[2], fvcRead)) {
        printf("no container\n");
        return 0;
    }
    fpiHandle<fvContObj> store;
    if (!store.exist(db, argv[3], fvcRead)) {
        printf("no container\n");
        return 0;
    }
    printf("container hash %d pages %d growth %d\n", store.hash(), store.nPage(),
           store.percentGrow());
    fpiItr<fvKeyDesc> descs;
    if (descs.scan(store, fvcRead) != 1) return 1;
    while (descs.next()) {
        const char *name = descs.getObjName(store);
        fvKeyDesc *d = *descs;
        std::string fields;
        for (unsigned i = 0; i < d->nField(); ++i) {
            fpiHandle<fvKeyField> f(d->field(i).id);
            char *text = f.open(fvcRead) == 1 ? f->getName() : nullptr;
            if (i > 0) fields += ",";
            fields += text != nullptr ? text : "?";
            delete[] text;
        }
        printf("desc %s class %u fields %s\n", name != nullptr ? name : "-", d->getTypeN(),
               fields.c_str());
    }
    fomAbortTran(uint32_t(tran));
    return 0;
}
