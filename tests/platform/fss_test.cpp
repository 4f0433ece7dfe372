// System services: configuration variables, file names and searches,
// locale and code set, signal-action stacks and masks, spawning, process
// checks and timers.
#include "platform/fss.h"

#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "fvtest.h"
#include "platform/feh.h"
#include "platform/fos.h"

namespace {

// Checks the fss services against the real system: files in a temporary directory, environment
// variables set for one scope, signal actions, masks and spawned processes. Most tests compare a
// returned string or number with the state they have just set up. Whatever is process-wide is
// either saved and put back (working directory, signal mask, the SIGUSR1 action) or changed inside
// fvtest::runInChild, whose printed output and exit state the parent then checks. Timer tests
// replace the clock with fvtest::FakeClock, so they need no real waiting.
class FssTest : public fvtest::TempDirTest {
protected:
    void SetUp() override { fehProcessInit(); }

    // Sets the mode with chmod after creating the file, because the mode given to open is reduced
    // by the umask and the search tests depend on exact bits. A failed ASSERT here leaves just
    // this helper; the calling test carries on.
    void makeFile(const std::string &path, mode_t mode) {
        int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE(fd, 0) << path;
        close(fd);
        ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
    }

    void makeDir(const std::string &path, mode_t mode = 0755) {
        ASSERT_EQ(mkdir(path.c_str(), mode), 0) << path;
    }
};

// Turns a null result into the text "(null)", since building a std::string from null is undefined.
// It also copies, so a result stays valid when a later call reuses the same buffer.
std::string str(const char *s) { return s ? s : "(null)"; }

// ---- Environment ----------------------------------------------------------

TEST_F(FssTest, GetEnvReadsOnlyThePrefixedVariable) {
    // The plain variable stays set throughout, so a fallback to it would show up as "/plain/boot"
    // in the inner scope, where null is expected.
    fvtest::ScopedEnv plain("FD_BOOT", "/plain/boot");
    {
        fvtest::ScopedEnv prefixed("FV_FD_BOOT", nullptr);
        EXPECT_EQ(fssGetEnv("FD_BOOT"), nullptr);
        EXPECT_EQ(fssDefaultFDName(), nullptr);
    }
    fvtest::ScopedEnv prefixed("FV_FD_BOOT", "/fv/boot");
    EXPECT_STREQ(fssGetEnv("FD_BOOT"), "/fv/boot");
    EXPECT_STREQ(fssDefaultFDName(), "/fv/boot");
    EXPECT_EQ(fssGetEnv(nullptr), nullptr);
}

TEST_F(FssTest, GetEnvRefusesANameThatDoesNotFitItsBuffer) {
    // "FV_" + 124 characters + NUL fill the 128-character buffer exactly.
    std::string longest(124, 'L');
    // With the prefix and the terminator this needs 3 + 125 + 1 = 129 bytes. Cutting the name to
    // 127 characters would give exactly the name of the variable holding "fits", so a truncating
    // lookup would return that value instead of null.
    std::string tooLong(125, 'L');
    fvtest::ScopedEnv fits(("FV_" + longest).c_str(), "fits");
    fvtest::ScopedEnv over(("FV_" + tooLong).c_str(), "over");
    EXPECT_STREQ(fssGetEnv(longest.c_str()), "fits");
    EXPECT_EQ(fssGetEnv(tooLong.c_str()), nullptr);
    EXPECT_EQ(fssGetEnv(std::string(4000, 'L').c_str()), nullptr);
}

TEST_F(FssTest, DefaultPathIsTheUnprefixedPath) {
    fvtest::ScopedEnv path("PATH", "/one:/two");
    // A decoy: fssDefaultPath must not go through the prefixed lookup that fssGetEnv uses.
    fvtest::ScopedEnv prefixed("FV_PATH", "/wrong");
    EXPECT_STREQ(fssDefaultPath(), "/one:/two");
}

// ---- File names -------------------------------------------------------------

TEST_F(FssTest, PathNameAndFileNameSplitAtTheLastSlash) {
    struct Case {
        const char *path;
        const char *dir;
        const char *file;
    } cases[] = {
        {"/a", "/", "a"},
        {"/", "/", ""},
        {"a/b/c", "a/b", "c"},
        {"abc", "", "abc"},
        {"/usr/lib/x", "/usr/lib", "x"},
        {"dir/", "dir", ""},
        {"", "", ""},
    };
    // The root slash is kept as the directory ("/a" gives "/"), while any other last slash belongs
    // to neither part. The address check places the file part by length: for "a/b/c" it must start
    // at offset 5 - 1 = 4.
    for (const Case &c : cases) {
        EXPECT_STREQ(fssPathName(c.path), c.dir) << c.path;
        const char *file = fssFileName(c.path);
        EXPECT_STREQ(file, c.file) << c.path;
        // The file part is a pointer into the caller's text.
        EXPECT_EQ(file, c.path + strlen(c.path) - strlen(c.file)) << c.path;
    }
    EXPECT_EQ(fssPathName(nullptr), nullptr);
    EXPECT_EQ(fssFileName(nullptr), nullptr);
}

TEST_F(FssTest, ResultsMayBePassedBackIn) {
    // The inner call returns "a/b", and the outer call must split that text even if it writes its
    // answer over its own input.
    EXPECT_STREQ(fssPathName(fssPathName("a/b/c")), "a");
    char *full = fssFullName("/x/y");
    EXPECT_STREQ(fssFullName(full), "/x/y");
}

TEST_F(FssTest, FullNameOfAbsoluteAndRelativeNames) {
    EXPECT_STREQ(fssFullName("/abs/name"), "/abs/name");

    char saved[fosNameBufferSize];
    // The working directory belongs to the whole process, so it is remembered here and restored
    // before the comparisons, keeping a failed EXPECT from leaving later tests in the temporary
    // directory.
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    char cwd[fosNameBufferSize];
    // Read back with getcwd rather than taken from dir.path(), because the two can differ when the
    // path goes through a symbolic link.
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    std::string relative = str(fssFullName("sub/file"));
    std::string dotted = str(fssFullName("./f"));
    ASSERT_EQ(chdir(saved), 0);

    EXPECT_EQ(relative, std::string(cwd) + "/sub/file");
    // The name is appended as given: "./" is not folded away.
    EXPECT_EQ(dotted, std::string(cwd) + "/./f");
    EXPECT_EQ(fssFullName(nullptr), nullptr);
}

TEST_F(FssTest, FullNameExpandsTildeFromThePasswordEntries) {
    // The home directory comes from the password entry, never from HOME.
    fvtest::ScopedEnv home("HOME", dir.path().c_str());
    struct passwd *me = getpwuid(getuid());
    if (me != nullptr) {
        std::string myHome = me->pw_dir;
        EXPECT_EQ(str(fssFullName("~")), myHome);
        EXPECT_EQ(str(fssFullName("~/notes/a")), myHome + "/notes/a");
        std::string byName = std::string("~") + me->pw_name + "/x";
        EXPECT_EQ(str(fssFullName(byName.c_str())), myHome + "/x");
        std::string bare = std::string("~") + me->pw_name;
        EXPECT_EQ(str(fssFullName(bare.c_str())), myHome);
    } else {
        // Without a password entry for the current user the tilde cannot be expanded, and the name
        // comes back unchanged.
        EXPECT_STREQ(fssFullName("~/x"), "~/x");
    }
    // An unknown user is not an error either: the text comes back as it was, with or without a
    // part after the slash.
    EXPECT_STREQ(fssFullName("~no_such_user_fv_test/x"), "~no_such_user_fv_test/x");
    EXPECT_STREQ(fssFullName("~no_such_user_fv_test"), "~no_such_user_fv_test");
}

TEST_F(FssTest, NamesThatDoNotFitTheBuffersAreRefused) {
    // One slash plus fosNameBufferSize characters is too long even before the terminator is
    // counted.
    std::string longAbsolute = "/" + std::string(fosNameBufferSize, 'n');
    EXPECT_EQ(fssFullName(longAbsolute.c_str()), nullptr);
    std::string longRelative(fosNameBufferSize - 2, 'r');
    EXPECT_EQ(fssFullName(longRelative.c_str()), nullptr);  // cwd + "/" makes it too long
    std::string longDir = std::string(fosNameBufferSize + 10, 'd') + "/f";
    EXPECT_EQ(fssPathName(longDir.c_str()), nullptr);
    // The directory part and its terminator fill the buffer exactly. The whole path is longer than
    // the buffer, so this also shows that the limit applies to the directory part and not to the
    // input.
    std::string fitsDir = std::string(fosNameBufferSize - 1, 'd') + "/f";
    EXPECT_EQ(str(fssPathName(fitsDir.c_str())), std::string(fosNameBufferSize - 1, 'd'));
}

TEST_F(FssTest, FileSearchHonoursModeBitsAndListOrder) {
    std::string a = dir.file("a"), b = dir.file("b"), c = dir.file("c");
    makeDir(a);
    makeDir(b);
    makeDir(c);
    // Three directories each hold a "prog" of a different kind, so the path returned tells which
    // condition accepted or rejected each candidate.
    makeFile(a + "/prog", 0644);  // others may not execute
    makeDir(b + "/prog", 0755);   // executable, but a directory
    makeFile(c + "/prog", 0755);
    makeFile(a + "/data", 0644);

    // Empty entries are skipped; a trailing "/" gets no second one.
    std::string list = "::" + a + ":" + b + "/:" + c + ":";
    // The third argument holds mode bits to look for and the fourth holds bits that rule a file
    // out; 0x4000 is the directory bit. Here a/prog lacks execute for others and b/prog is a
    // directory, so c/prog is the first match. Just the last part of "any/where/prog" is searched
    // for.
    EXPECT_EQ(str(fssFileSearch("any/where/prog", list.c_str(), 1, 0x4000)), c + "/prog");
    // Asking for the directory bit itself picks b/prog, and the expected text shows a single slash
    // although the list entry ends in one.
    EXPECT_EQ(str(fssFileSearch("prog", list.c_str(), 0x4000, 0)), b + "/prog");
    // One matching bit is enough: a/prog has 0644, not 0777, and still wins by coming first in the
    // list.
    EXPECT_EQ(str(fssFileSearch("prog", list.c_str(), 0777, 0)), a + "/prog");
    EXPECT_EQ(str(fssFileSearch("data", list.c_str(), 0444, 0)), a + "/data");
    // The one file named data has mode 0644, with no execute bit for others, so the search reaches
    // the end of the list.
    EXPECT_EQ(fssFileSearch("data", list.c_str(), 1, 0), nullptr);
    EXPECT_EQ(fssFileSearch("missing", list.c_str(), 0777, 0), nullptr);
    EXPECT_EQ(fssFileSearch("prog", "", 0777, 0), nullptr);
    EXPECT_EQ(fssFileSearch(nullptr, list.c_str(), 0777, 0), nullptr);
    EXPECT_EQ(fssFileSearch("prog", nullptr, 0777, 0), nullptr);

    std::string path = a + ":" + b + ":" + c;
    fvtest::ScopedEnv pathEnv("PATH", path.c_str());
    // The PATH search must skip the non-executable file and the directory just as the first search
    // above did.
    EXPECT_EQ(str(fssPathSearch("prog")), c + "/prog");
}

// ---- Locale and code set --------------------------------------------------------

TEST_F(FssTest, CodeSetIsAnExactCaseSensitiveMatch) {
    struct Case {
        const char *value;
        int codeSet;
    } cases[] = {
        {nullptr, 0}, {"ascii", 1}, {"binary", 2}, {"ujis", 3},  {"sjis", 4},
        {"jis7", 6},  {"jis8", 7},  {"ASCII", 0},  {"Ascii", 0}, {"ascii ", 0},
        {"asc", 0},   {"", 0},      {"euc", 0},
    };
    // Set to a valid name for the whole loop, so reading the unprefixed variable by mistake would
    // give 1 in the rows that expect 0.
    fvtest::ScopedEnv plain("STRING_CODESET", "ascii");
    for (const Case &c : cases) {
        fvtest::ScopedEnv value("FV_STRING_CODESET", c.value);
        EXPECT_EQ(fssGetCodeSet(), c.codeSet) << str(c.value);
    }
    EXPECT_TRUE(fssCheckLocale("ascii"));
    EXPECT_FALSE(fssCheckLocale("ASCII"));
    EXPECT_FALSE(fssCheckLocale("ascii\n"));
    EXPECT_FALSE(fssCheckLocale(nullptr));
}

TEST_F(FssTest, LocaleIsSetOnceOrNotAtAll) {
    // Runs in a child because the locale and the record that it was already set belong to the
    // whole process. Calling fssNoInitLocale first must turn the later fssInitLocale into a no-op,
    // so the locale stays "C" although LC_ALL asks for another.
    auto child = fvtest::runInChild([] {
        setenv("LC_ALL", "C.UTF-8", 1);
        fssNoInitLocale();
        fssInitLocale();
        printf("%s", setlocale(LC_ALL, nullptr));
    });
    ASSERT_TRUE(child.exited);
    EXPECT_EQ(child.out, "C");

    // A second child is needed, since the behaviour under test happens once per process.
    child = fvtest::runInChild([] {
        setenv("LC_ALL", "C.UTF-8", 1);
        // Finds out whether this system has the locale at all. If not, the child says so and the
        // parent skips the comparison.
        locale_t probe = newlocale(LC_ALL_MASK, "C.UTF-8", (locale_t)0);
        if (probe == (locale_t)0) {
            printf("unavailable");
            return;
        }
        freelocale(probe);
        fssInitLocale();
        printf("%s|", setlocale(LC_ALL, nullptr));
        setlocale(LC_ALL, "C");  // a second init must not redo it
        fssInitLocale();
        printf("%s", setlocale(LC_ALL, nullptr));
    });
    ASSERT_TRUE(child.exited);
    if (child.out != "unavailable") {
        // The first half shows that the environment was applied, the second that the manual reset
        // to "C" outlived another fssInitLocale.
        EXPECT_EQ(child.out, "C.UTF-8|C");
    }
}

// ---- Signals -------------------------------------------------------------------------

void handlerOriginal(int) {}
// The handlers have empty bodies; the tests tell them apart by address to see which stack level is
// installed.
void handler1(int) {}
void handler2(int) {}
void handler3(int) {}
void handler4(int) {}
void handler5(int) {}

// Passing a null new action makes sigaction report the current one without changing it. A signal
// that cannot be queried gives null, the same on every call, so before-and-after comparisons still
// hold for it.
fssSignalHandler currentHandler(int signal) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    if (sigaction(signal, nullptr, &action) != 0) return nullptr;
    return action.sa_handler;
}

TEST_F(FssTest, FifthPushIsIgnoredAndFourPopsRestoreTheOriginal) {
    struct sigaction original, saved;
    memset(&original, 0, sizeof original);
    original.sa_handler = handlerOriginal;
    sigemptyset(&original.sa_mask);
    // A flag the pushed actions are expected to lack. Finding it again at the end proves that the
    // whole action was restored and not just the handler address.
    original.sa_flags = SA_RESTART;
    ASSERT_EQ(sigaction(SIGUSR1, &original, &saved), 0);

    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    fssSignalHandler pushed[] = {handler1, handler2, handler3, handler4, handler5};
    // After four pushes the stack holds the original action and handlers 1 to 3, with handler4
    // installed. The fifth finds no free slot and must leave handler4 in place.
    for (fssSignalHandler h : pushed) fssPushSignalHandler(&set, h);
    EXPECT_EQ(currentHandler(SIGUSR1), handler4);

    struct sigaction installed;
    sigaction(SIGUSR1, nullptr, &installed);
    EXPECT_EQ(installed.sa_flags & SA_RESTART, 0);

    fssPopSignalHandler(&set);
    EXPECT_EQ(currentHandler(SIGUSR1), handler3);
    // Pops one level for a single signal. It is mixed with the set-based pops to show that both
    // work on the same stack: handler3 gives way to handler2.
    fssRestoreOldHandler(SIGUSR1);
    EXPECT_EQ(currentHandler(SIGUSR1), handler2);
    fssPopSignalHandler(&set);
    EXPECT_EQ(currentHandler(SIGUSR1), handler1);
    fssPopSignalHandler(&set);
    struct sigaction restored;
    sigaction(SIGUSR1, nullptr, &restored);
    EXPECT_EQ(restored.sa_handler, handlerOriginal);
    EXPECT_NE(restored.sa_flags & SA_RESTART, 0);

    // An empty stack pops nothing.
    fssPopSignalHandler(&set);
    fssRestoreOldHandler(SIGUSR1);
    EXPECT_EQ(currentHandler(SIGUSR1), handlerOriginal);
    // Numbers outside 1 to fssMaxSignal must be ignored, not used to index the stacks.
    fssRestoreOldHandler(-1);
    fssRestoreOldHandler(fssMaxSignal + 1);

    // Puts back whatever action was there before the test installed its own.
    sigaction(SIGUSR1, &saved, nullptr);
}

TEST_F(FssTest, NullSetMeansTheDefaultSignals) {
    // Runs in a child because it replaces the actions for signals such as SIGINT and SIGSEGV. The
    // child prints a line for each mismatch, so empty output means success.
    auto child = fvtest::runInChild([] {
        const int defaults[] = {SIGHUP,  SIGINT, SIGQUIT, SIGILL,  SIGTRAP,
                                SIGABRT, SIGBUS, SIGFPE,  SIGSEGV, SIGTERM};
        // Indexed directly by signal number, so element 0 is unused.
        fssSignalHandler before[fssMaxSignal + 1];
        for (int s = 1; s <= fssMaxSignal; ++s) before[s] = currentHandler(s);
        fssPushSignalHandler(nullptr, handler1);
        for (int s : defaults)
            if (currentHandler(s) != handler1) printf("not pushed %d\n", s);
        for (int s = 1; s <= fssMaxSignal; ++s) {
            bool isDefault = false;
            for (int d : defaults) isDefault |= d == s;
            if (!isDefault && currentHandler(s) != before[s]) printf("changed %d\n", s);
        }
        fssPopSignalHandler(nullptr);
        for (int s = 1; s <= fssMaxSignal; ++s)
            if (currentHandler(s) != before[s]) printf("not restored %d\n", s);
    });
    ASSERT_TRUE(child.exited);
    EXPECT_EQ(child.out, "");
}

TEST_F(FssTest, UncatchableSignalsLeaveNoSlot) {
    // SIGKILL cannot be caught: the failed push must not leave a slot whose
    // pop would install an action never read.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGKILL);
    // Paired with SIGKILL in one set to show that a refusal for one signal does not stop the push
    // or the pop for the other.
    sigaddset(&set, SIGUSR2);
    fssSignalHandler before = currentHandler(SIGUSR2);
    fssPushSignalHandler(&set, handler1);
    EXPECT_EQ(currentHandler(SIGUSR2), handler1);
    EXPECT_EQ(currentHandler(SIGKILL), SIG_DFL);
    fssPopSignalHandler(&set);
    EXPECT_EQ(currentHandler(SIGUSR2), before);
    EXPECT_EQ(currentHandler(SIGKILL), SIG_DFL);
}

TEST_F(FssTest, MaskHelpersBlockSetAndUnblock) {
    sigset_t start;
    // A null set makes this a pure read. The mask is kept so that the last line can restore it,
    // whatever the checks in between did.
    sigprocmask(SIG_SETMASK, nullptr, &start);

    sigset_t set, old, now;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR2);
    fssBlockSignals(&set, &old);
    sigprocmask(SIG_SETMASK, nullptr, &now);
    EXPECT_EQ(sigismember(&now, SIGUSR2), 1);
    // The old mask must describe the time before the block. It is compared with start, not with 0,
    // because the test may have been launched with signals already blocked.
    EXPECT_EQ(sigismember(&old, SIGUSR2), sigismember(&start, SIGUSR2));

    fssUnBlockSignals(&set);
    sigprocmask(SIG_SETMASK, nullptr, &now);
    EXPECT_EQ(sigismember(&now, SIGUSR2), 0);

    fssBlockSignals(nullptr, &old);  // all
    sigprocmask(SIG_SETMASK, nullptr, &now);
    EXPECT_EQ(sigismember(&now, SIGTERM), 1);
    EXPECT_EQ(sigismember(&now, SIGUSR1), 1);
    fssSetBlockedSignals(&old);
    sigprocmask(SIG_SETMASK, nullptr, &now);
    EXPECT_EQ(sigismember(&now, SIGTERM), sigismember(&start, SIGTERM));

    // A null set means every signal here as well, so SIGHUP becomes blocked; the null unblock
    // below then releases it.
    fssSetBlockedSignals(nullptr);
    sigprocmask(SIG_SETMASK, nullptr, &now);
    EXPECT_EQ(sigismember(&now, SIGHUP), 1);
    fssUnBlockSignals(nullptr);
    sigprocmask(SIG_SETMASK, nullptr, &now);
    EXPECT_EQ(sigismember(&now, SIGHUP), 0);

    sigprocmask(SIG_SETMASK, &start, nullptr);
}

TEST_F(FssTest, KillSignalsTheCallingProcess) {
    auto child = fvtest::runInChild([] {
        // Restores the default action first, so that SIGTERM really ends the child even if a
        // handler was inherited.
        signal(SIGTERM, SIG_DFL);
        fssKill(SIGTERM);
        printf("survived");
    });
    EXPECT_TRUE(child.signaled);
    EXPECT_EQ(child.signal, SIGTERM);
    EXPECT_EQ(child.out, "");
}

// ---- Processes -------------------------------------------------------------------------

bool waitForFile(const std::string &path) {
    for (int i = 0; i < 200; ++i) {
        if (access(path.c_str(), F_OK) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

TEST_F(FssTest, SpawnRunsTheProgramAndLeavesNoZombie) {
    std::string target = dir.file("spawned");
    std::string command = "touch '" + target + "'";
    char *argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"),
                    const_cast<char *>(command.c_str()), nullptr};
    ASSERT_EQ(fssSpawnProc(argv, 0), 0);
    EXPECT_TRUE(waitForFile(target));

    // The intermediate child was reaped and the program is not our child.
    int status;
    errno = 0;
    // With pid -1, waitpid fails with ECHILD when the process has no children at all, running or
    // dead. A leftover intermediate child would give 0 or its pid instead.
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(FssTest, SpawnRefusesAMissingOrOverlongProgram) {
    char *none[] = {nullptr};
    EXPECT_EQ(fssSpawnProc(none, 0), -1);
    EXPECT_EQ(fssSpawnProc(nullptr, 0), -1);
    // As long as the buffer itself, which leaves no room for the terminator.
    std::string longName(fosNameBufferSize, 'p');
    char *tooLong[] = {const_cast<char *>(longName.c_str()), nullptr};
    EXPECT_EQ(fssSpawnProc(tooLong, 0), -1);
}

TEST_F(FssTest, FailedExecNeverReturnsIntoTheCaller) {
    // Run in a child so that a spawned copy that returned would print too.
    auto child = fvtest::runInChild([] {
        char *argv[] = {const_cast<char *>("/no/such/program/fv-test"), nullptr};
        // The result is 0 although the program does not exist: exec fails later, in the spawned
        // process, so the caller is not told. A copy that came back from this call would print a
        // second line.
        int rc = fssSpawnProc(argv, 0);
        printf("returned %d\n", rc);
    });
    ASSERT_TRUE(child.exited);
    EXPECT_EQ(child.out, "returned 0\n");
}

TEST_F(FssTest, CheckProcTellsLiveFromGone) {
    EXPECT_EQ(fssCheckProc(getpid()), 1);

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // Uses _exit so that the forked copy runs no exit handlers and does not flush the test output
    // a second time.
    if (pid == 0) _exit(0);
    int status;
    // The child must be reaped first. Until then its pid still names a zombie, which a
    // signal-based check would report as existing.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(fssCheckProc(pid), 0);

    // 0 and negative numbers name process groups, not processes.
    EXPECT_EQ(fssCheckProc(0), 0);
    EXPECT_EQ(fssCheckProc(-1), 0);
}

// ---- Timers ------------------------------------------------------------------------------

TEST_F(FssTest, TimerMeasuresWholeSecondsOfTheKernelClock) {
    fvtest::FakeClock clock(5000);
    fss_timer_t *timer = fssAllocTimer();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->start, 0);
    EXPECT_EQ(timer->stop, 0);
    EXPECT_EQ(timer->elapsed, 0);

    fssStartTimer(timer);
    // Moves the fake clock from 5000 to 5007, so the elapsed time is exactly 7.
    clock.advance(7);
    fssStopTimer(timer);
    EXPECT_EQ(timer->start, 5000);
    EXPECT_EQ(timer->stop, 5007);
    // This call also stores its result in the timer, as the next line checks.
    EXPECT_EQ(fssCompESec(timer), 7);
    EXPECT_EQ(timer->elapsed, 7);
    fssFreeTimer(timer);
}

TEST_F(FssTest, TimerStoppedBeforeStartedGivesZero) {
    fvtest::FakeClock clock(5000);
    fss_timer_t *timer = fssAllocTimer();
    ASSERT_NE(timer, nullptr);
    // Stop is recorded at 5000 and start at 5030, so the plain difference would be -30; the result
    // is held at 0 instead.
    fssStopTimer(timer);
    clock.advance(30);
    fssStartTimer(timer);
    EXPECT_EQ(fssCompESec(timer), 0);
    EXPECT_EQ(timer->elapsed, 0);
    fssFreeTimer(timer);

    // A null timer is accepted everywhere.
    fssStartTimer(nullptr);
    fssStopTimer(nullptr);
    EXPECT_EQ(fssCompESec(nullptr), 0);
    fssFreeTimer(nullptr);
}

// ---- Miscellaneous ---------------------------------------------------------------------

TEST_F(FssTest, NewStringCopies) {
    EXPECT_EQ(fssNewString(nullptr), nullptr);
    const char text[] = "copy me";
    char *copy = fssNewString(text);
    ASSERT_NE(copy, nullptr);
    // The copy must be separate memory, which the caller releases with fosFree.
    EXPECT_NE(copy, text);
    EXPECT_STREQ(copy, text);
    fosFree(copy);
}

}  // namespace
