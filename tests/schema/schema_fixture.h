// The schema tests' fixtures, on a booted federation (SystemDatabase):
// - InitialisedSchema: the master object made in container 3 of database 1,
//   as the creation of a federated database makes it, and initialised by
//   ftmInitSchema. Every test initialises a schema of its own and starts
//   with nothing signalled. ClassHandles adds what the tests of the class
//   handle and of the look-ups through it share.
// - SchemaClasses: the stored schema's classes ready to be used, no schema
//   initialised; each test makes the schema it needs.
// - Tests in a new process (schematest::runNewProcess, NewProcess): a
//   process loads one schema in its lifetime, and a forked child would
//   inherit the schema its parent made. So a test whose schema must be
//   loaded starts this test program again (exec) with a filter naming tests
//   of the suite InNewProcess, which exist only in such a process
//   (FVTEST_CHILD_F with schematest::kBootEnv); the environment names the
//   boot file and the values the parent made (shape numbers, identifiers).
#ifndef FV_TESTS_SCHEMA_SCHEMA_FIXTURE_H
#define FV_TESTS_SCHEMA_SCHEMA_FIXTURE_H

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <sstream>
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

// What every schema fixture adds: the numbers signalled, in order.
class SchemaFederation : public SystemDatabase {
protected:
    std::vector<uint32_t> numbers() const {
        std::vector<uint32_t> n;
        for (const auto &s : signalled()) n.push_back(s.number);
        return n;
    }

    // The description of a built-in class in schema "*", so that classes can
    // derive from it: found when the schema holds it already (the schema's
    // initialisation describes the persistent object base with the index
    // classes), else made with the class type given.
    static void describeBuiltIn(ftiSchemaRef &star, const char *name, uint32_t type,
                                int classType) {
        {
            ftiClassRef found;
            const fpiQuietScope quiet;  // a class not there is no error here
            if (found.find(type, star, ftiAccessREAD) == 1) {
                ASSERT_EQ(found.save(), 1) << errors();
                return;
            }
        }
        ftiClassRef c;
        ASSERT_EQ(c.create(name, star, type, 0), 1) << errors();
        c->setClassType(classType);
        ASSERT_EQ(c.save(), 1) << errors();
    }
};

class InitialisedSchema : public SchemaFederation {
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

/* ---- Tests in a new process ---------------------------------------------------------------- */

namespace schematest {

constexpr char kBootEnv[] = "FV_SCHEMA_TEST_BOOT";
constexpr char kValuesEnv[] = "FV_SCHEMA_TEST_VALUES";

inline std::string valuesText(const std::map<std::string, unsigned long> &values) {
    std::ostringstream out;
    for (const auto &v : values) out << v.first << '=' << v.second << ' ';
    return out.str();
}

// In the new process: a value the parent passed.
inline unsigned long value(const char *key) {
    const char *text = getenv(kValuesEnv);
    std::istringstream in(text != nullptr ? text : "");
    std::string item;
    while (in >> item) {
        const size_t eq = item.find('=');
        if (item.substr(0, eq) == key) return std::stoul(item.substr(eq + 1));
    }
    ADD_FAILURE() << "no value " << key;
    return 0;
}

// An identifier (fvId or fsmOID) as one value to pass, and back.
template <class Id> unsigned long packId(const Id &id) {
    return (static_cast<unsigned long>(id.db) << 48) | (static_cast<unsigned long>(id.oc) << 32) |
           (static_cast<unsigned long>(id.page) << 16) | id.slot;
}
template <class Id = fvId> Id idValue(const char *key) {
    const unsigned long packed = value(key);
    return Id{uint16_t(packed >> 48), uint16_t(packed >> 32), uint16_t(packed >> 16),
              uint16_t(packed)};
}

// Runs this program again with the filter "InNewProcess.<tests>", the boot
// file and the values in its environment (which registers those tests).
// The environment is made before the fork (runTestInNewProcess): a child
// that set it after the fork could wait for ever on the allocator's lock
// if a thread of this process held it then.
inline fvtest::ChildResult runNewProcess(const std::string &tests, const std::string &bootFile,
                                         const std::map<std::string, unsigned long> &values = {}) {
    return fvtest::runTestInNewProcess("InNewProcess." + tests,
                                       {std::string(kBootEnv) + "=" + bootFile,
                                        std::string(kValuesEnv) + "=" + valuesText(values)});
}

}  // namespace schematest

// The parent: a federation whose stored schema's classes are ready to be
// used (the schema unit's virtual tables captured), with no schema
// initialised; each test makes a federation and a schema of its own, also
// when the tests of the program run one after the other in one process.
class SchemaClasses : public SchemaFederation {
protected:
    void SetUp() override {
        ftmClearSchemaTest = ftmClearSchemaValue;
        ASSERT_NO_FATAL_FAILURE(SystemDatabase::SetUp());
        fciSetIsSMInit(1);
        ftiSchemaUnitInitVTables();
        signalled().clear();
    }

    // Commits what the test made and runs the tests "InNewProcess.<tests>"
    // in a new process, which must pass.
    void runInNewProcess(const std::string &tests,
                         const std::map<std::string, unsigned long> &values = {}) {
        ASSERT_NO_FATAL_FAILURE(commit());
        releaseObjects();
        const fvtest::ChildResult child = schematest::runNewProcess(tests, bootFile, values);
        EXPECT_TRUE(child.exited) << child.out << child.err;
        EXPECT_EQ(child.exitStatus, 0) << child.out << child.err;
        EXPECT_THAT(child.out, ::testing::HasSubstr("[       OK ] InNewProcess.")) << child.out;
    }
};

// The child: a new process that boots the federation the parent made, named
// by the boot file in its environment; its tests boot it as they need.
class NewProcess : public SchemaFederation {
protected:
    void SetUp() override {
        const char *boot = getenv(schematest::kBootEnv);
        if (boot == nullptr) GTEST_SKIP() << "run in a new process by the tests of this program";
        fomProcessInit();
        fomProcessInitParam(64, 0);
        ASSERT_NO_FATAL_FAILURE(DbSession::SetUp());
        om = fomGetWS();
        ASSERT_NE(om, nullptr);
        bootFile = boot;
        fciSetIsSMInit(1);
    }
};

#endif
