// Loading the in-process lock server by file name. Each suite runs in its
// own process with its own search path (see CMakeLists.txt): none that
// holds the plug-in, the built plug-in, a plug-in without a stop entry.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "error_recorder.h"
#include "fileaccess/fnm_host.h"
#include "fv.h"
#include "fvtest.h"
#include "ipls_server.h"
#include "names/fns.h"

namespace {

int count(const fvtest::ErrorRecorder &r, uint32_t number) {
    int n = 0;
    for (uint32_t x : r.numbers()) n += x == number;
    return n;
}

TEST(NoPlugin, StopBeforeAnyStartIsDoneAndAStartFailsWith3911) {
    fvtest::ErrorRecorder errors;
    EXPECT_EQ(fvStopInternalLS(5, 1), 1);
    EXPECT_TRUE(errors.entries().empty());
    EXPECT_EQ(fvStartInternalLS(nullptr, nullptr), 0);
    ASSERT_EQ(errors.numbers(), std::vector<uint32_t>{3911});
    EXPECT_NE(errors.entries()[0].text.find("Can't load library \"libfv_ipls.so.6\""),
              std::string::npos)
        << errors.entries()[0].text;
    // It says where it looked: the run's search path (a directory without
    // the plug-in) is among the directories named.
    const char *searchPath = getenv("LD_LIBRARY_PATH");
    ASSERT_NE(searchPath, nullptr);
    EXPECT_NE(errors.entries()[0].text.find(std::string("searched ")), std::string::npos)
        << errors.entries()[0].text;
    EXPECT_NE(errors.entries()[0].text.find(searchPath), std::string::npos)
        << errors.entries()[0].text;
    EXPECT_EQ(errors.entries()[0].level, fvErrorLevelSystemError);
    EXPECT_EQ(fvStopInternalLS(0, 0), 1);
}

TEST(NoStopPlugin, EveryStartFailsWith3912AndNeverStartsTheServer) {
    fvtest::ErrorRecorder errors;
    for (int attempt = 0; attempt < 2; ++attempt) {
        errors.clear();
        // The plug-in's start entry aborts if it is ever called.
        EXPECT_EQ(fvStartInternalLS(nullptr, nullptr), 0);
        ASSERT_EQ(errors.numbers(), std::vector<uint32_t>{3912}) << attempt;
        EXPECT_NE(errors.entries()[0].text.find("Can't find symbol \"flmStopInternalLS\" in "
                                                "dynamic library \"libfv_ipls.so.6\""),
                  std::string::npos)
            << errors.entries()[0].text;
    }
    // Never counted as loaded: nothing to stop.
    EXPECT_EQ(fvStopInternalLS(0, 1), 1);
}

TEST(RealPlugin, StartStopAndStartAgainRunTheServerEachTime) {
    fvtest::TempDir dir;
    const std::string host = fnmLocalHostName();
    const std::string lockHost = host + ":" + std::to_string(fvtest::freeLoopbackPort());
    const std::string boot = dir.file("fed.boot");
    ASSERT_EQ(fnsSetFdInfo(lockHost.c_str(), "dbh", "/dbs/sys.FDB", "jh", "/j", 7, 8192,
                           boot.c_str()),
              0);
    // The plug-in's spool directory goes into this test's directory.
    void *own = dlopen("libfv_ipls.so.6", RTLD_NOW);
    ASSERT_NE(own, nullptr) << dlerror();
    auto setSpool = reinterpret_cast<void (*)(const char *)>(
        dlsym(own, "flmIPLSSetSpoolDirectory"));
    ASSERT_NE(setSpool, nullptr);
    setSpool(dir.path().c_str());

    fvtest::ErrorRecorder errors;
    EXPECT_EQ(fvStartInternalLS(boot.c_str(), nullptr), 1);
    EXPECT_EQ(fvStartInternalLS(boot.c_str(), nullptr), 1);  // already running
    EXPECT_EQ(fvStopInternalLS(0, 1), 1);
    EXPECT_EQ(fvStartInternalLS(boot.c_str(), nullptr), 1);
    EXPECT_EQ(fvStopInternalLS(0, 1), 1);
    EXPECT_EQ(fvStopInternalLS(0, 1), 1);  // unloaded: nothing to stop
    EXPECT_EQ(count(errors, 3911) + count(errors, 3912), 0);
    setSpool(nullptr);
    dlclose(own);
}

}  // namespace
