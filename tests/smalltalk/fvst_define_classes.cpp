// fvst_define_classes DIR: the classes the Smalltalk binding's object,
// index and array tests work with, defined in the federation that
// fvst_make_federation made in DIR, as a Smalltalk image's schema step
// would define its classes:
//
//   StRec (schema "StTest")  key int32, group int32, values varray of
//                            int32, links to-many one-way association to
//                            StRec
//   StHolder (the same)      held five uint64 (room for one object
//                            handle), after int32
//   the Java unit's classes  among them fvSTString (8508), the
//                            persistent string
//
// Prints "rec <class number>", "links <association word>" and
// "holder <class number>".
#include <stdio.h>

#include <string>

#include "api/c/fci_init.h"
#include "api/fpi_fd.h"
#include "api/fpi_java.h"
#include "fv.h"
#include "objects/fom_tran.h"
#include "schema/fti_class.h"
#include "schema/fti_member.h"
#include "schema/fti_schema.h"

namespace {

constexpr unsigned kSchemaNumber = 30;
constexpr unsigned kRecClass = (kSchemaNumber << 16) | 1;
constexpr unsigned kHolderClass = (kSchemaNumber << 16) | 2;
constexpr unsigned kObjectClass = 1001;

int failed(const char *what) {
    fprintf(stderr, "fvst_define_classes: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) return failed("usage: fvst_define_classes DIR");
    const std::string boot = std::string(argv[1]) + "/st.boot";
    if (fvInit(64, 200, 2000, 0) != 1 || fvNoLock() != 1) return failed("the kernel did not start");
    int32_t tran = 0;
    if (fomBeginTran(&tran, 0, 1) != fomSuccess) return failed("no transaction");
    fpiHandle<fvFDObj> fd;
    if (fd.open(boot.c_str(), fvcUpdate) != 1) return failed("the federation did not open");
    fciSetIsSMInit(1);

    ftiSchemaRef schema;
    if (schema.create("StTest", kSchemaNumber) != 1) return failed("no schema");
    ftiClassRef c;
    if (c.create("StRec", schema, kRecClass, 0) != 1) return failed("no class");
    ftiEmbeddedDesc base("fvObj", kObjectClass, 1, 0, ftiVisPUBLIC, 0, 0);
    ftiBasicDesc key("key", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
    ftiBasicDesc group("group", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
    ftiVArrayBasicDesc values("values", ftiTypeINT32, 0, 0, 0, ftiVisPUBLIC, 0, 0);
    ftiUniAssocDesc links("links", 0, kRecClass, 1, 0, 0, 0, 0, 0, ftiVisPUBLIC, 0, 0);
    for (ftiMember *m : {static_cast<ftiMember *>(&base), static_cast<ftiMember *>(&key),
                         static_cast<ftiMember *>(&group), static_cast<ftiMember *>(&values),
                         static_cast<ftiMember *>(&links)})
        if (c->addMemberAfter(*m, 0u, 0) != 1) return failed("a member was refused");
    if (c.save() != 1) return failed("the class was not saved");

    // A member with room for a handle, pointer-aligned, and one behind it
    // that a write into the first must not reach.
    static_assert(sizeof(fpiHandle<fvObj>) % sizeof(uint64_t) == 0, "a handle is whole words");
    ftiClassRef holder;
    if (holder.create("StHolder", schema, kHolderClass, 0) != 1) return failed("no holder class");
    ftiEmbeddedDesc holderBase("fvObj", kObjectClass, 1, 0, ftiVisPUBLIC, 0, 0);
    ftiBasicDesc held("held", ftiTypeUINT64, sizeof(fpiHandle<fvObj>) / sizeof(uint64_t),
                      ftiVisPUBLIC, 0, 0);
    ftiBasicDesc after("after", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
    for (ftiMember *m : {static_cast<ftiMember *>(&holderBase), static_cast<ftiMember *>(&held),
                         static_cast<ftiMember *>(&after)})
        if (holder->addMemberAfter(*m, 0u, 0) != 1) return failed("a holder member was refused");
    if (holder.save() != 1) return failed("the holder class was not saved");
    if (fpiJavaEnterSchema() != 1) return failed("the Java unit was not entered");
    if (fomCommitTran(uint32_t(tran), 0) != fomSuccess) return failed("the commit failed");
    printf("rec %u\nlinks %u\nholder %u\n", kRecClass, links.encodedAssocNum(), kHolderClass);
    return 0;
}
