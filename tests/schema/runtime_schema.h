// Classes defined and evolved in the running process on a federation with
// an initialised schema (RuntimeSchema): schema "Shop" after the
// descriptions of fvObj, persistent classes derived from fvObj made through
// the schema interface, brought into the type tables without a new boot,
// new versions of them, and objects of them near the master schema object.
#ifndef FV_TESTS_SCHEMA_RUNTIME_SCHEMA_H
#define FV_TESTS_SCHEMA_RUNTIME_SCHEMA_H

#include <gtest/gtest.h>

#include <string.h>

#include <initializer_list>
#include <vector>

#include "api/fpi_gen.h"
#include "fv.h"
#include "objects/fom_obj.h"
#include "objects/fom_ocb.h"
#include "schema/fti_class.h"
#include "schema/fti_ext.h"
#include "schema/fti_schema.h"
#include "types/ftm.h"
#include "schema_fixture.h"

namespace schematest {

inline fomHandle closed(const fsmOID &oid) {
    fomHandle h{};
    h.kind = fomHandleClosed;
    h.oid = oid;
    return h;
}

class RuntimeSchema : public SchemaClasses {
protected:
    // The descriptions of fvObj in schema "*", so that classes can derive
    // from it.
    static void describeObjectBase() {
        ftiSchemaRef star;
        ASSERT_EQ(star.create("*"), 1) << errors();
        ASSERT_NO_FATAL_FAILURE(describeBuiltIn(star, "fvObj", fpiTypeObj, ftiClassBASIC));
    }

    // A persistent class derived from fvObj with the members given; its
    // class number (0 on failure).
    static unsigned makeClass(ftiSchemaRef &schema, const char *name,
                              const std::vector<ftiMember *> &members) {
        ftiEmbeddedDesc super("fvObj", fpiTypeObj, 1, 0, ftiVisPUBLIC, 0, 0);
        ftiClassRef c;
        if (c.create(name, schema, 0, 0) != 1) return 0;
        c->setClassType(ftiClassBASIC);
        if (c->addMemberAfter(super, 0u, 0) != 1) return 0;
        for (ftiMember *m : members)
            if (c->addMemberAfter(*m, 0u, 0) != 1) return 0;
        const unsigned n = c->classNumber();
        return c.save() == 1 ? n : 0;
    }

    // Schema "Shop" (or the name given) with the number given, after the
    // descriptions of fvObj.
    static void makeShop(ftiSchemaRef &shop, unsigned number, const char *name = "Shop") {
        ASSERT_NO_FATAL_FAILURE(describeObjectBase());
        ASSERT_EQ(shop.create(name, number), 1) << errors();
    }

    // A persistent class derived from fvObj with one int32 member of that
    // name; its class number (0 on failure), and the member's id in memberId
    // when asked.
    static unsigned intClass(ftiSchemaRef &schema, const char *name, const char *member,
                             unsigned *memberId = nullptr) {
        ftiBasicDesc d(member, ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
        const unsigned n = makeClass(schema, name, {&d});
        if (memberId != nullptr) *memberId = d.memberID();
        return n;
    }

    // The classes into the type tables of this process.
    static void activate(std::initializer_list<unsigned> classes) {
        for (unsigned cls : classes) ASSERT_EQ(ftiExt::updateRuntimeSchema(cls), 1) << errors();
    }

    // A new version of the class with int32 members of those names, a
    // default of 7 for the last; its shape number.
    static unsigned evolve(ftiSchemaRef &schema, unsigned classNumber,
                           const std::vector<const char *> &names) {
        fpiVArray<unsigned> changed;
        ftiClassRef next;
        if (next.change(classNumber, schema, changed) != 1) return 0;
        ftiEmbeddedDesc super("fvObj", fpiTypeObj, 1, 0, ftiVisPUBLIC, 0, 0);
        if (next->addMemberAfter(super, 0u, 0) != 1) return 0;
        for (const char *n : names) {
            ftiBasicDesc d(n, ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
            if (next->addMemberAfter(d, 0u, 0) != 1) return 0;
        }
        int32_t seven = 7;
        if (next.setDefault(names.back(), ftiTypeINT32, &seven) != 1) return 0;
        const unsigned shape = next->shapeNumber();
        return next.save() == 1 ? shape : 0;
    }

    fomHandle nearSchema() const { return closed(ftmSchemaOID); }

    // A new object of the type near the master schema object, closed; its
    // identifier (all 0 on failure).
    fsmOID newObject(uint32_t type, uint32_t memberId = 0, int32_t value = 0) {
        fomHandle near = nearSchema(), h{};
        if (fomNewObj(type, &near, &h, 0, 0, 0, nullptr) != fomSuccess) return fsmOID{};
        if (memberId != 0) {
            const uint32_t offset = ftmMemberOffset(type, memberId);
            memcpy(static_cast<uint8_t *>(h.data) + offset, &value, sizeof value);
        }
        fsmOID oid{};
        fomHanFillOid(&h, &oid);
        fomCloseObj(&h, 0, om);
        return oid;
    }
};

}  // namespace schematest

#endif
