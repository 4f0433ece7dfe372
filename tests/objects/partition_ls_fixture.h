// A partition's lock server in a process of its own, started from a boot
// file of its own (the partition's boot file is written by the partition's
// creation) that names the partition's system-database file and the
// server's host:port. Used by the tests of partitions with lock servers.
#ifndef FV_TESTS_OBJECTS_PARTITION_LS_FIXTURE_H
#define FV_TESTS_OBJECTS_PARTITION_LS_FIXTURE_H

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "ipls_server.h"
#include "names/fns.h"
#include "objlocks_ls_fixture.h"
#include "fvtest.h"

namespace objlocks {

// Starts the lock server of the partition whose system database is
// sysFile, at lockHost (this host:port) with its files under dir (named
// after name), into server.
inline void startPartitionServer(const fvtest::TempDir &dir, const std::string &name,
                                 const std::string &sysFile, const std::string &lockHost,
                                 uint16_t port, unsigned pageSize, Child *server) {
    const std::string spool = dir.file(name + "spool");
    ASSERT_TRUE(mkdir(spool.c_str(), 0755) == 0 || errno == EEXIST);
    const std::string boot = dir.file(name + "server.boot");
    ASSERT_EQ(fnsSetLfdInfo(lockHost.c_str(), "", sysFile.c_str(), "", dir.path().c_str(), 1, 0,
                            long(pageSize), "", boot.c_str(), 0),
              fnsOk);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    fflush(nullptr);
    server->pid = fork();
    ASSERT_GE(server->pid, 0);
    if (server->pid == 0) {
        endWithParent();
        close(ready[0]);
        fvtest::ScopedInProcessLockServer s(boot, port, spool);
        const char answer = s.started() ? 'R' : 'F';
        if (write(ready[1], &answer, 1) != 1) _exit(1);
        for (;;) pause();
    }
    close(ready[1]);
    server->fromChild = ready[0];
    ASSERT_EQ(server->receive(20000), 'R') << "the lock server of " << name << " did not start";
}

}  // namespace objlocks

#endif
