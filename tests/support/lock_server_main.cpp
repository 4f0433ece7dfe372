// fvtest_lockserver: a process whose only work is the lock server, as a host
// program that serves locks and does nothing else with the kernel runs it:
// the plug-in loaded by path and started, no other kernel module started by
// this program.
//
//   fvtest_lockserver BOOTFILE SPOOL [SERVERPROGRAM]
//
// The server starts from the boot file (its port is the boot file's), with
// its files in the spool directory; with SERVERPROGRAM the server's
// recovery program is the one beside that name. Prints "ready" once it
// serves ("failed" when it did not start), stops its server on SIGTERM,
// and dies with the process that started it. Automatic recovery's program
// runs without its wait (FVLSREC_TEST_NO_WAIT).
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc != 3 && argc != 4) {
        fprintf(stderr, "usage: fvtest_lockserver BOOTFILE SPOOL [SERVERPROGRAM]\n");
        return 2;
    }
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The server's threads inherit the blocked signal; this thread takes it.
    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
    setenv("FVLSREC_TEST_NO_WAIT", "1", 1);

    void *plugin = dlopen(FV_IPLS_PATH, RTLD_NOW);
    if (plugin == nullptr) {
        fprintf(stderr, "fvtest_lockserver: %s\n", dlerror());
        puts("failed");
        return 1;
    }
    auto start = reinterpret_cast<int (*)(const char *, void (*)(void))>(
        dlsym(plugin, "flmStartInternalLS"));
    auto stop = reinterpret_cast<int (*)(int, int)>(dlsym(plugin, "flmStopInternalLS"));
    auto setSpool = reinterpret_cast<void (*)(const char *)>(
        dlsym(plugin, "flmIPLSSetSpoolDirectory"));
    auto setArguments = reinterpret_cast<void (*)(int, const char *const *)>(
        dlsym(plugin, "flmIPLSSetStartArguments"));
    if (start == nullptr || stop == nullptr || setSpool == nullptr || setArguments == nullptr) {
        puts("failed");
        return 1;
    }
    setSpool(argv[2]);
    if (argc == 4) {
        const char *arguments[] = {argv[3]};
        setArguments(1, arguments);
    }
    if (start(argv[1], nullptr) != 1) {
        puts("failed");
        return 1;
    }
    puts("ready");
    fflush(stdout);
    int signal = 0;
    while (sigwait(&stopping, &signal) != 0) {
    }
    return stop(0, 1) == 1 ? 0 : 1;
}
