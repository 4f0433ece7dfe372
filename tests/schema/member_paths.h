// Classes made through the schema interface and loaded into the type
// tables in this process (the class load of the runtime schema update, then
// the local layout), for the member search, reflective access and query
// paths. Each test makes its classes in a schema of its own numbers, so
// that the type entries of one test never meet another's when the tests of
// a program share a process.
#ifndef FV_TESTS_SCHEMA_MEMBER_PATHS_H
#define FV_TESTS_SCHEMA_MEMBER_PATHS_H

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "schema/fti_class.h"
#include "schema/fti_schema.h"
#include "schema/fti_search.h"
#include "schema/ftm_load.h"
#include "types/ftm.h"
#include "schema_fixture.h"

class LoadedClasses : public ClassHandles {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ClassHandles::SetUp());
        // The cache belongs to the session, which may outlive a test's
        // federation when the tests share a process.
        ftiPurgeMemberCache();
        static unsigned nextFirstClass = 100;
        shopRef.reset(new ftiSchemaRef);
        ASSERT_EQ(shop().create("Shop", 0, nextFirstClass), 1) << errors();
        nextFirstClass += 100;
        signalled().clear();
    }
    void TearDown() override {
        ftiPurgeMemberCache();
        // The schema's handles go before the federation does.
        shopRef.reset();
        ClassHandles::TearDown();
    }

    // A class of the schema made of the descriptors in order, with the
    // class type given; its shape number (0 on failure).
    unsigned define(const char *name, const std::vector<ftiMember *> &members,
                    int classType = ftiClassUNKNOWN, unsigned number = 0) {
        return defineIn(shop(), name, members, classType, number);
    }
    static unsigned defineIn(ftiSchemaRef &schema, const char *name,
                             const std::vector<ftiMember *> &members, int classType,
                             unsigned number) {
        ftiClassRef c;
        if (c.create(name, schema, number, 0) != 1) return 0;
        if (classType != ftiClassUNKNOWN) c->setClassType(classType);
        for (ftiMember *m : members)
            if (c->addMemberAfter(*m, 0u, 0) != 1) return 0;
        const unsigned shape = c->shapeNumber();
        return c.save() == 1 ? shape : 0;
    }

    // Loads the class of the shape into its type entry and lays it out;
    // embedded classes and bases are loaded first. An entry this process
    // already laid out (a class of a fixed number) is kept.
    void load(unsigned shape, unsigned schemaNumber) {
        ftmEntry *e = ftmFindEntry(shape);
        if (e != nullptr && (e->flags & ftmFlagProcessed)) return;
        ftiClassRef c;
        ASSERT_EQ(c.findShape(shape), 1) << errors();
        ASSERT_EQ(ftmLoadClass(c, schemaNumber), ftmOK) << errors();
        e = ftmFindEntry(shape);
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(ftmProcessEntry(e), ftmOK) << errors();
    }
    void load(unsigned shape) { load(shape, shop()->schemaNumber()); }

    ftiSchemaRef &shop() { return *shopRef; }
    std::unique_ptr<ftiSchemaRef> shopRef;
};

#endif
