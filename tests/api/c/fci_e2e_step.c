/*
 * One step of the C interface's end-to-end test, as a C program sees the
 * kernel: compiled as C from the public header alone, warnings as errors.
 * Each run is a process of its own, without a lock server:
 *
 *   fci_e2e_step create <boot file> <directory>
 *       creates the federation of the boot file (written beforehand through
 *       the name service), then a database "parts" and a partition "east"
 *       with its files in the directory, and commits;
 *   fci_e2e_step change <boot file> <lock-server host>
 *       opens them by name, gives the federation the new lock-server host
 *       and commits;
 *   fci_e2e_step read <boot file>
 *       prints what a new process reads: "lock server <host>" and
 *       "partition <name>".
 *
 * The exit code names the step that failed (0: all done).
 */
#include <stdio.h>
#include <string.h>

#include "fvc.h"

static int create(const char *bootFile, const char *directory) {
    char sysDB[1024], boot[1024];
    int transaction = 0;
    int fd, db, ap;
    if (snprintf(sysDB, sizeof sysDB, "%s/east.FDDB", directory) >= (int)sizeof sysDB ||
        snprintf(boot, sizeof boot, "%s/east.boot", directory) >= (int)sizeof boot)
        return 10;
    if (!fciStartTrans(&transaction)) return 11;
    fd = fciNewFD(bootFile);
    if (fd == 0) return 12;
    if (!fciCommitTrans(&transaction)) return 13;

    if (!fciStartTrans(&transaction)) return 14;
    if (fciOpenFD(bootFile, fvcUpdate) != fd) return 15;
    db = fciNewDB((unsigned)fd, "parts");
    if (db == 0) return 16;
    ap = fciNewAP((unsigned)fd, "east", "", "", sysDB, "", boot, "", directory);
    if (ap == 0) return 17;
    if (!fciCommitTrans(&transaction)) return 18;
    printf("federation %d database %d partition %d\n", fd, db, ap);
    return 0;
}

static int change(const char *bootFile, const char *lockServer) {
    int transaction = 0;
    int fd;
    if (!fciStartTrans(&transaction)) return 20;
    fd = fciOpenFD(bootFile, fvcUpdate);
    if (fd == 0) return 21;
    if (fciOpenDB((unsigned)fd, "parts", fvcRead) == 0) return 22;
    if (fciOpenAP((unsigned)fd, "east", fvcNoOpen) == 0) return 23;
    if (!fciChangeFD((unsigned)fd, NULL, lockServer, 0, stdout)) return 24;
    if (!fciCommitTrans(&transaction)) return 25;
    return 0;
}

static int readBack(const char *bootFile) {
    int transaction = 0;
    int fd, ap;
    const char *lockServer;
    const char *name;
    if (!fciStartTrans(&transaction)) return 30;
    fd = fciOpenFD(bootFile, fvcRead);
    if (fd == 0) return 31;
    lockServer = fciGetFDLockServerName((unsigned)fd);
    if (lockServer == NULL) return 32;
    ap = fciOpenAP((unsigned)fd, "east", fvcNoOpen);
    if (ap == 0) return 33;
    name = fciGetAPName((unsigned)ap);
    if (name == NULL) return 34;
    printf("lock server %s\npartition %s\n", lockServer, name);
    if (!fciCommitTrans(&transaction)) return 35;
    return 0;
}

int main(int argc, char **argv) {
    int result;
    if (argc < 3) return 2;
    if (!fciInit()) return 3;
    if (!fciNoLock()) return 4;
    if (strcmp(argv[1], "create") == 0 && argc == 4) result = create(argv[2], argv[3]);
    else if (strcmp(argv[1], "change") == 0 && argc == 4) result = change(argv[2], argv[3]);
    else if (strcmp(argv[1], "read") == 0 && argc == 3) result = readBack(argv[2]);
    else result = 2;
    fflush(stdout);
    return result;
}
