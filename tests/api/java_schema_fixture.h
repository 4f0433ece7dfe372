// A federation whose schema holds the Java foundation's classes (the
// persistent collections' among them), entered and committed. The test
// process loaded its schema before they were there, so objects of these
// classes are made and read by new processes (the tests "InNewProcess.*").
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "fv.h"
#include "schema_fixture.h"

class JavaFoundationSchema : public InitialisedSchema {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(InitialisedSchema::SetUp());
        ASSERT_EQ(fpiJavaEnterSchema(), 1) << errors();
        ASSERT_NO_FATAL_FAILURE(commit());
        signalled().clear();
    }

    // Commits and runs the tests "InNewProcess.<tests>" in a new process,
    // which must pass.
    void runInNewProcess(const std::string &tests) {
        ASSERT_NO_FATAL_FAILURE(commit());
        releaseObjects();
        const fvtest::ChildResult child = schematest::runNewProcess(tests, bootFile);
        EXPECT_TRUE(child.exited) << child.out << child.err;
        EXPECT_EQ(child.exitStatus, 0) << child.out << child.err;
        EXPECT_THAT(child.out, ::testing::HasSubstr("[       OK ] InNewProcess.")) << child.out;
    }
};
