// fvst_inspect_tags BOOT SCHEMA CLASS: the names the members of the newest
// version of a class carry in its description's scope, read through the
// C++ interface in a process of its own. Prints one line per member:
//
//   member <position> <member name> name <name in the class's scope, or ->
#include <stdio.h>

#include "api/fpi_fd.h"
#include "fv.h"
#include "objects/fom_tran.h"
#include "schema/fti_class.h"
#include "schema/fti_schema.h"

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: fvst_inspect_tags BOOT SCHEMA CLASS\n");
        return 2;
    }
    if (fvInit(64, 200, 2000, 0) != 1 || fvNoLock() != 1) return 1;
    int32_t tran = 0;
    if (fomBeginTran(&tran, 0, 1) != fomSuccess) return 1;
    fpiHandle<fvFDObj> fd;
    if (fd.open(argv[1], fvcRead) != 1) return 1;
    {
        ftiSchemaRef schema;
        ftiClassRef cls;
        if (schema.find(argv[2], fvcRead) != 1 || cls.find(argv[3], schema, 0, 1) != 1) {
            printf("no class\n");
            return 0;
        }
        fpiHandle<fvObj> scope(cls.handle());
        const unsigned count = cls->memberCount();
        for (unsigned i = 0; i < count; ++i) {
            fpiHandle<ftiMemberPersist> member;
            if (cls->getMemberPersistByPosition(int(i), member) != 1) return 1;
            const char *name = member.getObjName(scope);
            printf("member %u %s name %s\n", i, member->name(), name != nullptr ? name : "-");
        }
    }
    fomAbortTran(uint32_t(tran));
    return 0;
}
