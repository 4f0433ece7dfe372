// fvj_make_object_federation DIR: the federation of the Java programs that
// keep Java objects. Like fvj_make_federation (boot file DIR/java.boot, the
// database "people" with the container "maps", the object "greeter"),
// with the Java binding's classes entered into schema "*" and these test
// classes there, derived from fvObj:
//   JItem     count int32, small uint8, b and abc references to JItem,
//             when a reference to fvjDate, ints a reference to
//             fvjArrayOfInt32
//   JSpecial  JItem as its base, then extra int32
//   JLinked   label int32, item a unidirectional to-one association to
//             JItem, items a unidirectional to-many one
//   JRecord   serial int32, name and note embedded strings (5013, 5005),
//             day and stamp embedded SQL date and timestamp (9070, 9072),
//             when a reference to fvjDate, one, two and three references
//             to fvjArrayOfInt32, fvjArrayOfDouble and fvjArrayOfInt8 (Java
//             arrays of 1 to 3 dimensions), words a reference to
//             fvjArrayOfObject (String[]), vals a variable-size array of
//             int32, next a reference to JRecord
// The classes of every member kind (java_member_kinds.h) are entered too;
// with the option "relationships", also those of fvj_rel_classes.h.
// Prints the lines of fvj_make_federation, then "class NAME NUMBER" for
// each test class.
#include <stdio.h>

#include <string>
#include <vector>

#include "admin/fdc_fd.h"
#include "api/c/fci_init.h"
#include "api/fpi_java.h"
#include "fileaccess/fnm_host.h"
#include "fv.h"
#include "names/fns.h"
#include "objects/fom_tran.h"
#include "schema/fti_class.h"
#include "schema/fti_schema.h"
#include "fvj_rel_classes.h"
#include "java_member_kinds.h"

namespace {

constexpr unsigned kObjectClass = 1001;
constexpr long kPageSize = 8192;

int failed(const char *what) {
    fprintf(stderr, "fvj_make_object_federation: %s\n", what);
    return 1;
}

bool describeObjectClass() {
    ftiSchemaRef star;
    if (star.create("*") != 1) return false;
    ftiClassRef c;
    int found;
    {
        const fpiQuietScope quiet;
        found = c.find(kObjectClass, star, ftiAccessUPDATE);
    }
    if (found != 1 && c.create("fvObj", star, kObjectClass, 0) != 1) return false;
    c->setClassType(ftiClassBASIC);
    c->setUndefined(0);
    return c.save() == 1;
}

// A persistent class with its base first and then the members; its class
// number, 0 on failure.
unsigned makeClass(ftiSchemaRef &schema, const char *name, const char *baseName, unsigned base,
                   const std::vector<ftiMember *> &members) {
    ftiEmbeddedDesc super(baseName, base, 1, 0, ftiVisPUBLIC, 0, 0);
    ftiClassRef c;
    if (c.create(name, schema, 0, 0) != 1) return 0;
    c->setClassType(ftiClassBASIC);
    if (c->addMemberAfter(super, 0u, 0) != 1) return 0;
    for (ftiMember *m : members)
        if (c->addMemberAfter(*m, 0u, 0) != 1) return 0;
    const unsigned n = c->classNumber();
    return c.save() == 1 ? n : 0;
}

}  // namespace

int main(int argc, char **argv) {
    const bool relationships = argc == 3 && std::string(argv[2]) == "relationships";
    // A second schema, "Shop" (number 20, class numbers from 12), for the
    // schema wrappers to add classes to.
    const bool shop = argc == 3 && std::string(argv[2]) == "shop";
    if (argc != 2 && !relationships && !shop)
        return failed("usage: fvj_make_object_federation DIR [relationships|shop]");
    const std::string dir = argv[1], boot = dir + "/java.boot", system = dir + "/java.fdb";
    if (fnsSetLfdInfo(fnmLocalHostName(), "", system.c_str(), "", dir.c_str(), 1, 0, kPageSize, "",
                      boot.c_str(), 0) != fnsOk)
        return failed("the boot file could not be written");
    if (fvInit(64, 200, 2000, 0) != 1 || fvNoLock() != 1) return failed("the kernel did not start");
    int32_t tran = 0;
    if (fomBeginTran(&tran, 0, 1) != fomSuccess) return failed("no transaction");
    int fdNumber = 0;
    if (fdcCreateFD(&fdNumber, boot.c_str()) != fdcSuccess) return failed("no federation");
    fciSetIsSMInit(1);
    if (!describeObjectClass()) return failed("fvObj was not described");
    if (fpiJavaEnterSchema() != 1) return failed("the Java classes were not entered");
    if (fvtestEnterMemberKinds() != 1) return failed("the member-kind classes were not entered");
    unsigned item = 0, special = 0, linked = 0, record = 0;
    {
        ftiSchemaRef star;
        if (star.find("*", fvcUpdate) != 1) return failed("no schema");
        ftiBasicDesc count("count", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
        ftiBasicDesc small("small", ftiTypeUINT8, 0, ftiVisPUBLIC, 0, 0);
        {
            // The class refers to itself: its number is known once it is
            // created, before its members are added.
            ftiEmbeddedDesc super("fvObj", kObjectClass, 1, 0, ftiVisPUBLIC, 0, 0);
            ftiClassRef c;
            if (c.create("JItem", star, 0, 0) != 1) return failed("JItem was not made");
            c->setClassType(ftiClassBASIC);
            item = c->classNumber();
            ftiOidDesc b("b", item, 0, 0, ftiVisPUBLIC, 0, 0);
            ftiOidDesc abc("abc", item, 0, 0, ftiVisPUBLIC, 0, 0);
            ftiOidDesc when("when", fpiTypeJDate, 0, 0, ftiVisPUBLIC, 0, 0);
            ftiOidDesc ints("ints", fpiTypeJArrayOfInt32, 0, 0, ftiVisPUBLIC, 0, 0);
            for (ftiMember *m :
                 std::vector<ftiMember *>{&super, &count, &small, &b, &abc, &when, &ints})
                if (c->addMemberAfter(*m, 0u, 0) != 1) return failed("JItem's members");
            if (c.save() != 1) return failed("JItem was not saved");
        }
        ftiBasicDesc extra("extra", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
        special = makeClass(star, "JSpecial", "JItem", item, {&extra});
        if (special == 0) return failed("JSpecial was not made");
        ftiBasicDesc label("label", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
        ftiUniAssocDesc one("item", 0, item, 0, 0, 0, 0, 0, 0, ftiVisPUBLIC, 0, 0);
        ftiUniAssocDesc many("items", 0, item, 1, 0, 0, 0, 0, 0, ftiVisPUBLIC, 0, 0);
        linked = makeClass(star, "JLinked", "fvObj", kObjectClass, {&label, &one, &many});
        if (linked == 0) return failed("JLinked was not made");
        {
            ftiEmbeddedDesc super("fvObj", kObjectClass, 1, 0, ftiVisPUBLIC, 0, 0);
            ftiClassRef c;
            if (c.create("JRecord", star, 0, 0) != 1) return failed("JRecord was not made");
            c->setClassType(ftiClassBASIC);
            record = c->classNumber();
            ftiBasicDesc serial("serial", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
            ftiEmbeddedDesc name("name", 5013, 0, 0, ftiVisPUBLIC, 0, 0);
            ftiEmbeddedDesc note("note", 5005, 0, 0, ftiVisPUBLIC, 0, 0);
            ftiEmbeddedDesc day("day", fpiTypeSqlDate, 0, 0, ftiVisPUBLIC, 0, 0);
            ftiEmbeddedDesc stamp("stamp", fpiTypeSqlTimestamp, 0, 0, ftiVisPUBLIC, 0, 0);
            ftiOidDesc when("when", fpiTypeJDate, 0, 0, ftiVisPUBLIC, 0, 0);
            ftiOidDesc one("one", fpiTypeJArrayOfInt32, 0, 0, ftiVisPUBLIC, 0, 0);
            ftiOidDesc two("two", fpiTypeJArrayOfDouble, 0, 0, ftiVisPUBLIC, 0, 0);
            ftiOidDesc three("three", fpiTypeJArrayOfInt8, 0, 0, ftiVisPUBLIC, 0, 0);
            ftiOidDesc words("words", fpiTypeJArrayOfObject, 0, 0, ftiVisPUBLIC, 0, 0);
            ftiVArrayBasicDesc vals("vals", ftiTypeINT32, 0, 0, 0, ftiVisPUBLIC, 0, 0);
            ftiOidDesc next("next", record, 0, 0, ftiVisPUBLIC, 0, 0);
            for (ftiMember *m :
                 std::vector<ftiMember *>{&super, &serial, &name, &note, &day, &stamp, &when, &one,
                                          &two, &three, &words, &vals, &next})
                if (c->addMemberAfter(*m, 0u, 0) != 1) return failed("JRecord's members");
            if (c.save() != 1) return failed("JRecord was not saved");
        }
    }
    unsigned relSource = 0, relTarget = 0;
    if (relationships && fvjEnterRelationshipClasses(kObjectClass, relSource, relTarget) != 1)
        return failed("the relationship classes were not entered");
    if (shop) {
        ftiSchemaRef schema;
        if (schema.create("Shop", 20, 12, 0) != 1) return failed("schema Shop was not made");
    }
    if (fomCommitTran(uint32_t(tran), 0) != fomSuccess) return failed("the commit failed");

    fvTrans t;
    if (t.start(fvcUpdate) != 1) return failed("no second transaction");
    fpiHandle<fvFDObj> fd;
    if (fd.open(boot.c_str(), fvcUpdate, 0) != 1) return failed("the federation did not open");
    const fpiHandle<fvDBObj> db = new (fd) fvDBObj("people");
    if (db.isValid() != 1) return failed("the database was not made");
    fvContObj *maps = new ("maps", 1, 0, 0, db) fvContObj;
    if (fpiIsStorePers(maps) == 0) return failed("the container was not made");
    const fpiHandle<fvContObj> container(maps);
    const fpiHandle<fvObj> greeter(new (container) fvObj);
    if (greeter.nameObj(fd, "greeter") != 1) return failed("the object was not named");
    const fvId c = container.id(), g = greeter.id();
    if (t.commit() != 1) return failed("the second commit failed");
    printf("boot %s\ncontainer %u %u %u %u\ngreeter %u %u %u %u\n", boot.c_str(), c.db, c.oc,
           c.page, c.slot, g.db, g.oc, g.page, g.slot);
    printf("class JItem %u\nclass JSpecial %u\nclass JLinked %u\nclass JRecord %u\n", item, special,
           linked, record);
    if (relationships) printf("class RSource %u\nclass RTarget %u\n", relSource, relTarget);
    return 0;
}
