// The demo's classes described through the schema interface.
#include "demo_schema.h"

#include <stdio.h>

#include "demo_classes.h"
#include "schema/fti_class.h"
#include "schema/fti_member.h"
#include "schema/fti_schema.h"

namespace demo {
namespace {

constexpr const char *kSchemaName = "fvdemo";
constexpr unsigned kObjectClass = 1001;  // fvObj, every persistent class's base

// One member of a class, in stored order.
struct MemberSpec {
    enum Kind { Base, Basic, Reference, VArrayOfBasic } kind;
    const char *name;
    ftiBaseType type;     // Basic, VArrayOfBasic
    unsigned arraySize;   // Basic: fixed array length (0: a single value)
    unsigned referenced;  // Base: the base class; Reference: the target class
};

int addMember(ftiClassRef &c, const MemberSpec &m) {
    switch (m.kind) {
    case MemberSpec::Base: {
        ftiEmbeddedDesc d(m.name, m.referenced, 1, 0, ftiVisPUBLIC, 0, 0);
        return c->addMemberAfter(d, 0u, 0);
    }
    case MemberSpec::Basic: {
        ftiBasicDesc d(m.name, m.type, m.arraySize, ftiVisPUBLIC, 0, 0);
        return c->addMemberAfter(d, 0u, 0);
    }
    case MemberSpec::Reference: {
        ftiOidDesc d(m.name, m.referenced, 0, 0, ftiVisPUBLIC, 0, 0);
        return c->addMemberAfter(d, 0u, 0);
    }
    case MemberSpec::VArrayOfBasic: {
        ftiVArrayBasicDesc d(m.name, m.type, 0, 0, 0, ftiVisPUBLIC, 0, 0);
        return c->addMemberAfter(d, 0u, 0);
    }
    }
    return 0;
}

int defineClass(ftiSchemaRef &schema, const char *name, unsigned number,
                std::initializer_list<MemberSpec> members) {
    ftiClassRef c;
    if (c.create(name, schema, number, 0) != 1) return 0;
    if (c->classNumber() != number) {
        fprintf(stderr, "fvdemo: class %s was given number %u, not %u\n", name, c->classNumber(),
                number);
        return 0;
    }
    for (const MemberSpec &m : members)
        if (addMember(c, m) != 1) return 0;
    return c.save();
}

// The description of the persistent base class in schema "*", which every
// persistent class embeds as its base: made when the schema does not hold
// it yet. Its layout is the type manager's built-in one; a loading process
// keeps that and skips the description.
int describeObjectClass() {
    ftiSchemaRef system;
    if (system.create("*") != 1) return 0;
    ftiClassRef c;
    if (c.find(kObjectClass, system, ftiAccessREAD) == 1) return c.save();
    if (c.create("fvObj", system, kObjectClass, 0) != 1) return 0;
    return c.save();
}

}  // namespace

int demoDefineSchema() {
    if (describeObjectClass() != 1) return 0;
    ftiSchemaRef schema;
    if (schema.create(kSchemaName, kSchemaNumber) != 1) return 0;
    using K = MemberSpec;
    if (!defineClass(schema, "DemoSupplier", kSupplierType,
                     {{K::Base, "fvObj", ftiTypeUNKNOWN, 0, kObjectClass},
                      {K::Basic, "code", ftiTypeINT32, 0, 0},
                      {K::Basic, "rating", ftiTypeINT32, 0, 0},
                      {K::Basic, "name", ftiTypeCHAR, kSupplierNameSize, 0}}))
        return 0;
    return defineClass(schema, "DemoPart", kPartType,
                       {{K::Base, "fvObj", ftiTypeUNKNOWN, 0, kObjectClass},
                        {K::Basic, "serial", ftiTypeINT32, 0, 0},
                        {K::Basic, "weight", ftiTypeINT32, 0, 0},
                        {K::Basic, "stamp", ftiTypeINT64, 0, 0},
                        {K::Reference, "supplier", ftiTypeUNKNOWN, 0, kSupplierType},
                        {K::VArrayOfBasic, "values", ftiTypeINT32, 0, 0},
                        {K::Basic, "label", ftiTypeCHAR, kPartLabelSize, 0}});
}

}  // namespace demo
