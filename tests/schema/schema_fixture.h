// A booted federation with an initialised stored schema: the master object
// made in container 3 of database 1, as the creation of a federated
// database makes it, and initialised by ftmInitSchema. Every test
// initialises a schema of its own and starts with nothing signalled.
// ClassHandles adds what the tests of the class handle and of the look-ups
// through it share.
#ifndef FV_TESTS_SCHEMA_SCHEMA_FIXTURE_H
#define FV_TESTS_SCHEMA_SCHEMA_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/c/fci_init.h"
#include "fv.h"
#include "fvtest.h"
#include "objects/fom_obj.h"
#include "schema/fti_class.h"
#include "schema/fti_schema.h"
#include "storage/containers/fsm_ocset.h"
#include "types/ftm.h"
#include "sysdb_fixture.h"

class InitialisedSchema : public SystemDatabase {
protected:
    void SetUp() override {
        // Every test initialises a schema of its own, also when the tests
        // of the process run one after the other.
        ftmClearSchemaTest = ftmClearSchemaValue;
        ASSERT_NO_FATAL_FAILURE(SystemDatabase::SetUp());
        fciSetIsSMInit(1);
        fpiPredefinedInitVTables();
        ftmClearSchemaTest = ftmClearSchemaValue;
        ASSERT_NO_FATAL_FAILURE(makeSchemaMaster());
        ASSERT_NO_FATAL_FAILURE(commit());
        signalled().clear();
    }
    void TearDown() override {
        ftmClearSchemaTest = 0;
        SystemDatabase::TearDown();
    }

    std::vector<uint32_t> numbers() const {
        std::vector<uint32_t> n;
        for (const auto &s : signalled()) n.push_back(s.number);
        return n;
    }
    int lastLevel() const { return signalled().empty() ? 0 : signalled().back().level; }
    std::string lastText() const { return signalled().empty() ? "" : signalled().back().text; }
};

class ClassHandles : public InitialisedSchema {
protected:
    // A class in the schema with int32 members of those names appended, saved.
    static void makeClass(ftiSchemaRef &schema, const char *name,
                          const std::vector<const char *> &members, unsigned char versioning = 0) {
        ftiClassRef c;
        ASSERT_EQ(c.create(name, schema, 0, versioning), 1) << errors();
        for (const char *m : members) {
            ftiBasicDesc d(m, ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
            ASSERT_EQ(c->addMemberAfter(d, 0u, 0), 1) << errors();
        }
        ASSERT_EQ(c.save(), 1) << errors();
    }

    static std::vector<std::string> names(ftiClass *c) {
        std::vector<std::string> n;
        for (unsigned i = 0; i < c->memberCount(); ++i) n.push_back(c->member(int(i)).memberName());
        return n;
    }
};

#endif
