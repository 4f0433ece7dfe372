// "NO_SYNC" is read once, at the first sync of the process; this
// executable makes sure that first sync happens with the setting present.
#include <fcntl.h>

#include <fstream>

#include "fileaccess/fnm_file.h"
#include "fnm_fake_fs.h"
#include "fvtest.h"

namespace {

using fnmtest::CountingFile;

class NoSyncTest : public fvtest::TempDirTest {};

TEST_F(NoSyncTest, NoSyncSettingSkipsTheFilesSyncButClearsTheFlag) {
    fvtest::ScopedEnv noSync("FV_NO_SYNC", "1");
    fnmProcessInit();
    fnmtest::FakeRemoteFs fake;
    fvSetDIZUsage(fnmDizLocalAndRemote);
    std::ofstream(dir.file("n")) << "";
    int fd = fnmOpen("", dir.file("n").c_str(), O_RDWR, 0);
    ASSERT_GE(fd, fnmFirstFd);
    ASSERT_EQ(1, fnmWrite(fd, "n", 1));
    EXPECT_EQ(1, fnmSyncNeeded(fd));
    EXPECT_EQ(0, fnmSync(fd));
    EXPECT_EQ(0, CountingFile::syncs);
    EXPECT_EQ(0, fnmSyncNeeded(fd));
    EXPECT_EQ(0, fnmClose(fd));
    // A directory's sync is skipped too: not even a missing one fails.
    EXPECT_EQ(0, fnmSyncDirectoryOf("", dir.file("none/n").c_str()));
    fvSetDIZUsage(fnmDizPreferred);
}

}  // namespace
