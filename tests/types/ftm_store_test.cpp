// The stored schema's calls: the object manager reaches the load and the
// initialisation of the stored schema, above the C++ interface, only through
// the record installed with the type manager.
#include <gtest/gtest.h>

#include "ftm_fixture.h"
#include "seams.h"

namespace {

struct Calls {
    const fomHandle *loaded = nullptr;
    const fomHandle *initialised = nullptr;
};
Calls calls;

int recordLoad(const fomHandle *master) {
    calls.loaded = master;
    return ftmOK;
}
int recordInit(const fomHandle *master) {
    calls.initialised = master;
    return 0;
}

using SchemaStore = TypeManager;

TEST_F(SchemaStore, LoadAndInitialisationGoThroughTheInstalledRecord) {
    calls = Calls{};
    const ftmSchemaStore store = {recordLoad, recordInit};
    fvtest::ScopedSchemaStore installed(&store);
    fomHandle master{};
    master.kind = fomHandleClosed;
    EXPECT_EQ(ftmLoadSchema(&master), ftmOK);
    EXPECT_EQ(calls.loaded, &master);
    EXPECT_EQ(ftmInitSchema(&master), 0);  // the record's answer, as it gives it
    EXPECT_EQ(calls.initialised, &master);
    EXPECT_TRUE(signalled().empty());
}

TEST_F(SchemaStore, WithoutARecordBothAnswerZeroAndSayWhy) {
    struct Case {
        const char *name;
        int (*call)(const fomHandle *);
    };
    const Case cases[] = {{"load", ftmLoadSchema}, {"initialisation", ftmInitSchema}};
    fvtest::ScopedSchemaStore none(nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        signalled().clear();
        fomHandle master{};
        EXPECT_EQ(c.call(&master), 0);
        ASSERT_EQ(signalled().size(), 1u);
        EXPECT_EQ(signalled()[0].number, ftmeInitError.number);
        EXPECT_EQ(signalled()[0].level, fvErrorLevelSystemError);
    }
}

TEST_F(SchemaStore, TheGuardPutsThePreviousRecordBack) {
    const ftmSchemaStore before = ftmGetSchemaStore();
    {
        fvtest::ScopedSchemaStore none(nullptr);
        EXPECT_EQ(ftmGetSchemaStore().load, nullptr);
        EXPECT_EQ(ftmGetSchemaStore().init, nullptr);
    }
    EXPECT_EQ(ftmGetSchemaStore().load, before.load);
    EXPECT_EQ(ftmGetSchemaStore().init, before.init);
}

}  // namespace
