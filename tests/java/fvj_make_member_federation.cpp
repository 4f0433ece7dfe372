// fvj_make_member_federation DIR: the federation of the Java member-map
// programs. Like fvj_make_federation it writes DIR/java.boot and makes the
// federation with fvObj in schema "*"; it also enters the Java binding's
// built-in classes (strings, dates, arrays, SQL values) and three classes
// of its own in schema "*" (their Java classes are in tests/java/src):
//   7701 ArrayHolder  Java array fields: references to the array classes
//   7702 Kinds        one member of each kind the builders map
//   7703 Misfits      members whose Java fields do not fit
// then, in a second transaction, the database "people" with the container
// "maps". Prints
//   boot PATH
//   container DB OC PAGE SLOT
// Locking is off.
#include <stdio.h>

#include <initializer_list>
#include <string>

#include "api/fpi_java.h"
#include "binding_federation.h"
#include "fv.h"
#include "schema/fti_class.h"
#include "schema/fti_member.h"
#include "schema/fti_schema.h"

namespace {


// Reports on stderr and returns 1, so that main can return the call itself as its exit status.
int failed(const char *what) {
    fprintf(stderr, "fvj_make_member_federation: %s\n", what);
    return 1;
}

// One row of the member tables below, built by brace initialisation, so the field order matters.
// The kind decides which of the last two fields add reads: Basic and VArray use type and ignore
// referenced, the other three use referenced and ignore type.
struct Member {
    enum Kind { Basic, Embedded, Reference, VArray, ToOne } kind;
    const char *name;
    ftiBaseType type;
    unsigned referenced;  // Embedded: the class; Reference, ToOne: the target
};

// Builds the descriptor that suits the member's kind and hands it to the class; the result is that
// of addMemberAfter, where 1 is success. Each case has its own braces because the descriptors are
// locals of different types with the same name.
int add(ftiClassRef &c, const Member &m, unsigned &assocNumber) {
    switch (m.kind) {
    case Member::Basic: {
        ftiBasicDesc d(m.name, m.type, 0, ftiVisPUBLIC, 0, 0);
        return c->addMemberAfter(d, 0u, 0);
    }
    case Member::Embedded: {
        ftiEmbeddedDesc d(m.name, m.referenced, 0, 0, ftiVisPUBLIC, 0, 0);
        return c->addMemberAfter(d, 0u, 0);
    }
    case Member::Reference: {
        ftiOidDesc d(m.name, m.referenced, 0, 0, ftiVisPUBLIC, 0, 0);
        return c->addMemberAfter(d, 0u, 0);
    }
    case Member::VArray: {
        ftiVArrayBasicDesc d(m.name, m.type, 0, 0, 0, ftiVisPUBLIC, 0, 0);
        return c->addMemberAfter(d, 0u, 0);
    }
    case Member::ToOne: {
        // The number is raised before use, so the first association of a class gets 1 and the next
        // 2. The counter belongs to define, which starts it at 0 for each class.
        ftiUniAssocDesc d(m.name, ++assocNumber, m.referenced, 0, 0, 0, 0, 0, 0, ftiVisPUBLIC, 0,
                          0);
        return c->addMemberAfter(d, 0u, 0);
    }
    }
    // Reached only by a kind with no case above; define takes the 0 as a failure.
    return 0;
}

// Creates the class under a fixed number, adds the fvObj base and then the members in table order,
// and saves last. It stops at the first failure, before the save. The fixed number is what lets
// another class's table refer to this one, as Kinds and Misfits do with 7701.
bool define(ftiSchemaRef &star, const char *name, unsigned number,
            std::initializer_list<Member> members) {
    ftiClassRef c;
    if (c.create(name, star, number, 0) != 1) return false;
    c->setClassType(ftiClassBASIC);
    ftiEmbeddedDesc base("fvObj", fvtObjectClass, 1, 0, ftiVisPUBLIC, 0, 0);
    if (c->addMemberAfter(base, 0u, 0) != 1) return false;
    unsigned assocNumber = 0;
    for (const Member &m : members)
        if (add(c, m, assocNumber) != 1) {
            fprintf(stderr, "fvj_make_member_federation: member %s of %s\n", m.name, name);
            return false;
        }
    return c.save() == 1;
}

// Handed to fvtMakeBindingFederation by main as the step that fills the schema. The order counts:
// the built-in classes and the string class 5005 come before the test classes whose members name
// them, and ArrayHolder comes before the two classes that refer to 7701.
bool describeClasses() {
    ftiSchemaRef star;
    if (star.find("*", fvcUpdate) != 1) return false;
    if (fpiJavaEnterSchema() != 1) return false;
    {
        // The variable-size string class, when the schema lacks it.
        ftiClassRef c;
        int found;
        {
            // Not finding the class is an ordinary answer here, so only this lookup runs in the
            // quiet scope; the creation below is outside it.
            const fpiQuietScope quiet;
            found = c.find(5005, star, ftiAccessREAD);
        }
        if (found != 1) {
            if (c.create("fvVString", star, 5005, 0) != 1) return false;
            ftiVArrayBasicDesc chars("v", ftiTypeCHAR, 0, 0, 0, ftiVisPUBLIC, 0, 0);
            if (c->addMemberAfter(chars, 0u, 0) != 1) return false;
        }
        if (c.save() != 1) return false;
    }
    using M = Member;
    // Fills the type column for the kinds whose type add does not read.
    const ftiBaseType none = ftiTypeUNKNOWN;
    // ints and grid share one target class, as do words, days, moments, friends and crew: the
    // reference names the array class only, and neither dimensions nor the element class of an
    // object array appear here.
    if (!define(star, "ArrayHolder", 7701,
                {{M::Basic, "serial", ftiTypeINT32, 0},
                 {M::Reference, "ints", none, fpiTypeJArrayOfInt32},
                 {M::Reference, "grid", none, fpiTypeJArrayOfInt32},
                 {M::Reference, "flags", none, fpiTypeJArrayOfBoolean},
                 {M::Reference, "letters", none, fpiTypeJArrayOfCharacter},
                 {M::Reference, "reals", none, fpiTypeJArrayOfDouble},
                 {M::Reference, "cube", none, fpiTypeJArrayOfInt8},
                 {M::Reference, "longs", none, fpiTypeJArrayOfInt64},
                 {M::Reference, "shorts", none, fpiTypeJArrayOfInt16},
                 {M::Reference, "floats", none, fpiTypeJArrayOfFloat},
                 {M::Reference, "words", none, fpiTypeJArrayOfObject},
                 {M::Reference, "days", none, fpiTypeJArrayOfObject},
                 {M::Reference, "moments", none, fpiTypeJArrayOfObject},
                 {M::Reference, "friends", none, fpiTypeJArrayOfObject},
                 {M::Reference, "crew", none, fpiTypeJArrayOfObject}}))
        return false;
    // Some members differ only in name, such as flag and small (both uint8) or code and wide (both
    // uint16), so the stored type alone cannot tell them apart. holder and link both lead to 7701,
    // one as a plain reference and one as an association.
    if (!define(star, "Kinds", 7702,
                {{M::Basic, "flag", ftiTypeUINT8, 0},
                 {M::Basic, "small", ftiTypeUINT8, 0},
                 {M::Basic, "tiny", ftiTypeINT8, 0},
                 {M::Basic, "letter", ftiTypeCHAR, 0},
                 {M::Basic, "code", ftiTypeUINT16, 0},
                 {M::Basic, "wide", ftiTypeUINT16, 0},
                 {M::Basic, "count", ftiTypeUINT32, 0},
                 {M::Basic, "huge", ftiTypeUINT64, 0},
                 {M::Basic, "ratio", ftiTypeFLOAT64, 0},
                 {M::Embedded, "text", none, 5005},
                 {M::Embedded, "born", none, fpiTypeSqlDate},
                 {M::Embedded, "at", none, fpiTypeSqlNullTimestamp},
                 {M::Reference, "when", none, fpiTypeJDate},
                 {M::Reference, "grid", none, fpiTypeJArrayOfInt32},
                 {M::Reference, "things", none, fpiTypeJArrayOfObject},
                 {M::Reference, "days", none, fpiTypeJArrayOfObject},
                 {M::Reference, "times", none, fpiTypeJArrayOfObject},
                 {M::Reference, "holder", none, 7701},
                 {M::Reference, "box", none, fpiTypeJArrayOfObject},
                 {M::VArray, "values", ftiTypeINT16, 0},
                 {M::ToOne, "link", none, 7701}}))
        return false;
    // longs refers to the int32 array class here, while ArrayHolder's longs refers to the int64
    // one.
    return define(star, "Misfits", 7703,
                  {{M::Reference, "longs", none, fpiTypeJArrayOfInt32},
                   {M::Basic, "small", ftiTypeUINT8, 0},
                   {M::Basic, "ok", ftiTypeINT32, 0},
                   {M::ToOne, "link", none, 7701}});
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) return failed("usage: fvj_make_member_federation DIR");
    std::string boot;
    // Fills boot, which the next step needs to reach the new federation; a null result means
    // success.
    const char *failure = fvtMakeBindingFederation(argv[1], "java", describeClasses, boot);
    fvId c{};
    // Skipped after an earlier failure, so the first message is the one reported. The last
    // argument is null because this program prints no greeter object.
    if (failure == nullptr) failure = fvtMakePeopleMaps(boot, c, nullptr);
    if (failure != nullptr) return failed(failure);
    printf("boot %s\ncontainer %u %u %u %u\n", boot.c_str(), c.db, c.oc, c.page, c.slot);
    return 0;
}
