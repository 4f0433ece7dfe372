// The write-fault settings and the buffer-check hook are read once per
// process, at the first storage start-up. This executable holds this one
// test so that the start-up it sees is its process's first.
#include "fvtest.h"
#include "storage_fixture.h"
#include "storage/base/fsm_debug.h"

namespace {

class FirstStartUp : public StorageSession {};

TEST_F(FirstStartUp, ReadsTheWriteFaultSettingsAndInstallsTheBufferCheckHook) {
    fvtest::ScopedEnv death("FV_SM_IO_DEATH", "2");
    fvtest::ScopedEnv atOnce("FV_SM_DIE_BY_EXIT", "1");
    fvtest::ScopedEnv check("FV_HOOK_CHECK_BUFS_PGS", "");
    const fvtest::ChildResult child = fvtest::runInChild([] {
        if (fsmInit(0, 4, 0, 8192, 3, "fd") != fsmOK) _exit(3);
        if (fsmGetWS()->debugHook == nullptr) _exit(4);
        fsmCallDebugHook(nullptr);  // an empty cache passes the check silently
        // Read once: a later change of the settings is not seen.
        setenv("FV_SM_IO_DEATH", "5", 1);
        fsmDebugReadWriteFaultSettings();
        fsmSetWriteCount(0);
        fsmEnableWriteHooks(1);
        fsmWriteHook("Data");
        fsmWriteHook("Data");
        _exit(5);
    });
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.exitStatus, 1);
    EXPECT_EQ(child.out, "");
    EXPECT_EQ(child.err, "_exiting on 2 write (type Data)\n");
}

}  // namespace
