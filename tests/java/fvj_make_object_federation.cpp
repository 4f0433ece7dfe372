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
// with the option "relationships", also those of fvj_rel_classes.h; with
// the option "shop", a second schema "Shop" (number 20, class numbers from
// 12) for the schema wrappers to add classes to.
// Prints the lines of fvj_make_federation, then "class NAME NUMBER" for
// each test class.
#include <stdio.h>

#include <string>
#include <vector>

#include "api/fpi_java.h"
#include "fv.h"
#include "schema/fti_class.h"
#include "schema/fti_schema.h"
#include "binding_federation.h"
#include "fvj_rel_classes.h"
#include "java_member_kinds.h"

namespace {

int failed(const char *what) {
    fprintf(stderr, "fvj_make_object_federation: %s\n", what);
    return 1;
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

// The numbers the test classes were given.
struct TestClasses {
    unsigned item = 0, special = 0, linked = 0, record = 0, relSource = 0, relTarget = 0;
};

// The binding's classes, the member-kind classes and the test classes
// above entered into schema "*"; null when done, else what failed.
const char *describeTestClasses(bool relationships, bool shop, TestClasses &out) {
    if (fpiJavaEnterSchema() != 1) return "the Java classes were not entered";
    if (fvtestEnterMemberKinds() != 1) return "the member-kind classes were not entered";
    {
        ftiSchemaRef star;
        if (star.find("*", fvcUpdate) != 1) return "no schema";
        ftiBasicDesc count("count", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
        ftiBasicDesc small("small", ftiTypeUINT8, 0, ftiVisPUBLIC, 0, 0);
        {
            // The class refers to itself: its number is known once it is
            // created, before its members are added.
            ftiEmbeddedDesc super("fvObj", fvtObjectClass, 1, 0, ftiVisPUBLIC, 0, 0);
            ftiClassRef c;
            if (c.create("JItem", star, 0, 0) != 1) return "JItem was not made";
            c->setClassType(ftiClassBASIC);
            out.item = c->classNumber();
            ftiOidDesc b("b", out.item, 0, 0, ftiVisPUBLIC, 0, 0);
            ftiOidDesc abc("abc", out.item, 0, 0, ftiVisPUBLIC, 0, 0);
            ftiOidDesc when("when", fpiTypeJDate, 0, 0, ftiVisPUBLIC, 0, 0);
            ftiOidDesc ints("ints", fpiTypeJArrayOfInt32, 0, 0, ftiVisPUBLIC, 0, 0);
            for (ftiMember *m :
                 std::vector<ftiMember *>{&super, &count, &small, &b, &abc, &when, &ints})
                if (c->addMemberAfter(*m, 0u, 0) != 1) return "JItem's members";
            if (c.save() != 1) return "JItem was not saved";
        }
        ftiBasicDesc extra("extra", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
        out.special = makeClass(star, "JSpecial", "JItem", out.item, {&extra});
        if (out.special == 0) return "JSpecial was not made";
        ftiBasicDesc label("label", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
        ftiUniAssocDesc one("item", 0, out.item, 0, 0, 0, 0, 0, 0, ftiVisPUBLIC, 0, 0);
        ftiUniAssocDesc many("items", 0, out.item, 1, 0, 0, 0, 0, 0, ftiVisPUBLIC, 0, 0);
        out.linked = makeClass(star, "JLinked", "fvObj", fvtObjectClass, {&label, &one, &many});
        if (out.linked == 0) return "JLinked was not made";
        {
            ftiEmbeddedDesc super("fvObj", fvtObjectClass, 1, 0, ftiVisPUBLIC, 0, 0);
            ftiClassRef c;
            if (c.create("JRecord", star, 0, 0) != 1) return "JRecord was not made";
            c->setClassType(ftiClassBASIC);
            out.record = c->classNumber();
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
            ftiOidDesc next("next", out.record, 0, 0, ftiVisPUBLIC, 0, 0);
            for (ftiMember *m :
                 std::vector<ftiMember *>{&super, &serial, &name, &note, &day, &stamp, &when, &one,
                                          &two, &three, &words, &vals, &next})
                if (c->addMemberAfter(*m, 0u, 0) != 1) return "JRecord's members";
            if (c.save() != 1) return "JRecord was not saved";
        }
    }
    if (relationships &&
        fvjEnterRelationshipClasses(fvtObjectClass, out.relSource, out.relTarget) != 1)
        return "the relationship classes were not entered";
    if (shop) {
        ftiSchemaRef schema;
        if (schema.create("Shop", 20, 12, 0) != 1) return "schema Shop was not made";
    }
    return nullptr;
}

}  // namespace

int main(int argc, char **argv) {
    const bool relationships = argc == 3 && std::string(argv[2]) == "relationships";
    const bool shop = argc == 3 && std::string(argv[2]) == "shop";
    if (argc != 2 && !relationships && !shop)
        return failed("usage: fvj_make_object_federation DIR [relationships|shop]");
    std::string boot;
    TestClasses classes;
    const char *failure = nullptr;
    const char *made = fvtMakeBindingFederation(
        argv[1], "java",
        [&] {
            failure = describeTestClasses(relationships, shop, classes);
            return failure == nullptr;
        },
        boot);
    if (failure == nullptr) failure = made;
    fvId c{}, g{};
    if (failure == nullptr) failure = fvtMakePeopleMaps(boot, c, &g);
    if (failure != nullptr) return failed(failure);
    printf("boot %s\ncontainer %u %u %u %u\ngreeter %u %u %u %u\n", boot.c_str(), c.db, c.oc,
           c.page, c.slot, g.db, g.oc, g.page, g.slot);
    printf("class JItem %u\nclass JSpecial %u\nclass JLinked %u\nclass JRecord %u\n", classes.item,
           classes.special, classes.linked, classes.record);
    if (relationships)
        printf("class RSource %u\nclass RTarget %u\n", classes.relSource, classes.relTarget);
    return 0;
}
