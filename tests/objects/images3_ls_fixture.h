// A federated database with three partitions, a, b and c, each with a lock
// server in a process of its own and a data server (fvams) of its own on a
// loopback port; the FD's own lock server runs in a process too. A
// database's images lie on the data servers, named "host:port" as clients
// reach them. Checks run in fresh processes that boot with locks, and one
// partition's servers can be killed and started again on the same ports.
// Every server is stopped when the test ends, also when it fails.
// SharedDatabase adds a database whose first image lies on a's data
// server, with objects holding a value.
#ifndef FV_TESTS_OBJECTS_IMAGES3_LS_FIXTURE_H
#define FV_TESTS_OBJECTS_IMAGES3_LS_FIXTURE_H

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include "fvams_process.h"
#include "fvtest.h"
#include "objects/fom_catcls.h"
#include "objects/fom_dbrep.h"
#include "objects/fom_lfd.h"
#include "objects/fom_newdb.h"
#include "objects/fom_tran.h"
#include "objlocks_ls_fixture.h"
#include "partition_ls_fixture.h"
#include "transactions/fjm.h"
#include "types/ftm.h"

namespace images3 {

using objlocks::Child;

class ThreePartitions : public objlocks::WithLockServer<objlocks::ObjectsFixture> {
protected:
    struct Partition {
        std::string name;
        uint16_t port = 0;  // the lock server's
        std::string lockHost;
        Child lockServer;
        std::unique_ptr<fvtest::FvamsProcess> ams;
        uint16_t id = 0;
    };

    ThreePartitions() {
        journal = true;
        const char *names[3] = {"a", "b", "c"};
        for (int i = 0; i < 3; i++) {
            Partition &p = parts[i];
            p.name = names[i];
            p.port = fvtest::freeLoopbackPort();
            p.lockHost = std::string(fnmLocalHostName()) + ":" + std::to_string(p.port);
        }
    }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ObjectsFixture::SetUp());
        // No transaction of this process is open while the servers start.
        releaseObjects();
        ASSERT_EQ(fomAbortTran(0), fomSuccess) << errors();
        ASSERT_NO_FATAL_FAILURE(startServer());
        for (Partition &p : parts) {
            p.ams = fvtest::fvamsUnder(dir.file(p.name + "ams"));
            if (powerLossServers) p.ams->usePowerLossPlugin();
            ASSERT_NO_FATAL_FAILURE(startServers(p));
        }
        ASSERT_NO_FATAL_FAILURE(beginHere());
        for (Partition &p : parts) {
            if (ownDirectories) {
                ASSERT_EQ(mkdir(directoryOf(p).c_str(), 0755), 0);
            }
            fomFileId sys = fileId("", sysFileOf(p)),
                      boot = fileId("", directoryOf(p) + "/" + p.name + ".boot"),
                      journals = fileId("", directoryOf(p));
            ASSERT_EQ(fomNewLFD(p.name.c_str(), &sys, ownDirectories ? &journals : nullptr, &boot,
                                p.lockHost.c_str(), 0, 0, &p.id),
                      fomSuccess)
                << errors();
        }
        ASSERT_NO_FATAL_FAILURE(commitHere());
        signalled().clear();
    }

    void TearDown() override {
        objlocks::WithLockServer<objlocks::ObjectsFixture>::TearDown();
        for (Partition &p : parts) {
            p.lockServer.kill();
            if (p.ams != nullptr) p.ams->kill();
        }
    }

    // The directory of the partition's system database, boot file and
    // journals: the federation's own, or with ownDirectories one of its
    // own named after it.
    std::string directoryOf(const Partition &p) const {
        return ownDirectories ? dir.file(p.name) : dir.path();
    }
    std::string sysFileOf(const Partition &p) const {
        return directoryOf(p) + "/" + p.name + ".FDDB";
    }
    // The data server's host name and a file in its served directory.
    static std::string hostOf(const Partition &p) { return p.ams->host(); }
    std::string rootOf(const Partition &p) const { return dir.file(p.name + "ams/root"); }
    std::string fileOn(const Partition &p, const std::string &name) const {
        return rootOf(p) + "/" + name;
    }

    // The partition's lock server and data server, started (again) on
    // their ports.
    void startServers(Partition &p) {
        ASSERT_NO_FATAL_FAILURE(objlocks::startPartitionServer(dir, p.name, sysFileOf(p),
                                                               p.lockHost, p.port, pageSize,
                                                               &p.lockServer));
        ASSERT_TRUE(p.ams->start()) << p.ams->error();
    }
    // Both servers of the partition killed (SIGKILL).
    static void killServers(Partition &p) {
        p.lockServer.kill();
        p.ams->kill();
    }

    // Commits this process's transaction and leaves none open (as while
    // other processes work).
    void commitOnly() {
        releaseObjects();
        fsmSetAllowOpenCatalogsAtCommit(1);
        ASSERT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();
    }
    void commitHere() {
        ASSERT_NO_FATAL_FAILURE(commitOnly());
        ASSERT_NO_FATAL_FAILURE(beginHere());
    }
    void abortOnly() {
        releaseObjects();
        ASSERT_EQ(fomAbortTran(0), fomSuccess) << errors();
    }

    // Runs steps in a fresh process booted with locks, the FD open in
    // mode. steps answers 0, or the number (10 or above) of the step that
    // failed, which becomes the process's exit status with its errors on
    // standard error (below 10: the boot). The transaction then commits
    // (99 when that fails) or, with commit false, is aborted. The result
    // is the process's exit status (-1 when it did not exit).
    int inFreshProcess(uint8_t mode, const std::function<int()> &steps, bool commit = true,
                       std::string *err = nullptr) {
        const fvtest::ChildResult child =
            fvtest::runInChild([&] { runSteps(mode, steps, nullptr, commit); });
        if (err != nullptr) *err = child.err;
        if (!child.exited) {
            ADD_FAILURE() << fvtest::describeChildEnd(child) << "\n" << child.err;
            return -1;
        }
        return child.exitStatus;
    }

    // The same in a process that, once steps are done, says 'W' and waits
    // for 'G' (paused->send('G')), then runs then (when given; it answers as
    // steps do) and commits; its end by paused.exitStatus().
    void startPaused(uint8_t mode, const std::function<int()> &steps, Child *paused,
                     const std::function<int()> &then = nullptr) {
        int down[2], up[2];
        ASSERT_EQ(pipe(down), 0);
        ASSERT_EQ(pipe(up), 0);
        fflush(nullptr);
        paused->pid = fork();
        ASSERT_GE(paused->pid, 0);
        if (paused->pid == 0) {
            close(down[1]);
            close(up[0]);
            runSteps(mode, steps,
                     [&] {
                         const char c = 'W';
                         char go = 0;
                         if (write(up[1], &c, 1) != 1 || read(down[0], &go, 1) != 1) _exit(97);
                         if (!then) return;
                         if (const int step = then()) abortStep(step);
                     },
                     true);
        }
        close(down[0]);
        close(up[1]);
        paused->toChild = down[1];
        paused->fromChild = up[0];
        ASSERT_EQ(paused->receive(60000), 'W') << "the process did not do its steps";
    }

    // In the child: boot, steps, pause (may be null), then commit or
    // abort; a failing step aborts the transaction as an application
    // would and ends the process with its number.
    [[noreturn]] void runSteps(uint8_t mode, const std::function<int()> &steps,
                               const std::function<void()> &pause, bool commit) {
        if (const int step = asApplication ? bootAsApplication(mode, mrowType)
                                           : bootInNewProcess(mode, true, mrowType))
            failStep(step);
        fsmSetLockReqCtrl(30);
        signalled().clear();
        if (const int step = steps()) abortStep(step);
        if (pause) pause();
        releaseObjects();
        if (!commit) endProcess(fomAbortTran(0) == fomSuccess ? 0 : 98);
        fsmSetAllowOpenCatalogsAtCommit(1);
        if (fomCommitTran(0, 0) == fomSuccess) endProcess(0);
        fprintf(stderr, "step 99\n%s", errors().c_str());
        // A commit that failed may leave the transaction open: it goes.
        releaseObjects();
        if (om->tranId != 0) fomAbortTran(0);
        fflush(nullptr);
        _exit(99);
    }
    // In a child: a session as an application's, booted with locks into
    // a transaction with the FD open in mode; 0, or the failed step (2 to
    // 5).
    int bootAsApplication(uint8_t mode, int mrowType) {
        fomSessionInitParamData parameters = {64, 0};
        fcmSession *session = fcmSessionCreate(fcmComponentFom, &parameters, fcmComponentParamEnd);
        if (session == nullptr) return 2;
        fcmSessionCurrentSet(session);
        fomInstallRecoveryDriver();  // as an application's start does
        fomLock();
        fsmLock();
        int32_t id = 0;
        if (fomBeginTran(&id, mrowType, 0) != fomSuccess) return 4;
        uint32_t fd = 0;
        if (fomGetFDID(nullptr, bootFile.c_str(), &fd, mode, nullptr) != fomSuccess) return 5;
        ws = fsmGetWS();
        om = fomGetWS();
        return 0;
    }

    // Ends the child with status; a process started as an application
    // ends as one, its sessions ended (their cached journals gone).
    [[noreturn]] void endProcess(int status) {
        if (asApplication) fcmProcessTermAll();
        _exit(status);
    }

    // A failed step aborts the transaction as an application would and
    // ends the process with its number.
    [[noreturn]] void abortStep(int step) {
        fprintf(stderr, "step %d\n%s", step, errors().c_str());
        releaseObjects();
        fomAbortTran(0);
        _exit(step);
    }
    [[noreturn]] static void failStep(int step) {
        fprintf(stderr, "step %d\n%s", step, errors().c_str());
        fflush(nullptr);
        _exit(step);
    }

    // In a fresh process: a session of its own opens the federation booted
    // from boot with recovery (step 10 when that fails), then has a
    // transaction open (step 11), the lock waits at most 30 seconds.
    void recoverHere(const std::string &boot) {
        fcmSession *session = fcmSessionCreate(fcmComponentParamEnd);
        if (session == nullptr) _exit(2);
        fcmSessionCurrentSet(session);
        if (dbtest::startStorage(pageSize, initialBuffers, maxBuffers, true) != fsmOK) _exit(3);
        ws = fsmGetWS();
        om = fomGetWS();
        ws->noLog = 0;
        fomLock();
        fsmLock();
        fjmSetRecoveryDriver(fomRecoverManyLogs);
        if (fomRecoverLocal(nullptr, boot.c_str(), nullptr, nullptr) != fomSuccess) failStep(10);
        fsmSetLockReqCtrl(30);
        // With nothing to recover no transaction was begun.
        int32_t id = 0;
        if (om->tranId == 0 && fomBeginTran(&id, 0, 0) != fomSuccess) failStep(11);
    }

    // Objects with a value: a catalog class whose data ends in an i32.
    static constexpr uint32_t kValueClass = fomClassCheckOutInfo;
    fsmOID createValued(uint16_t db) { return create(db, fomDefaultContainer, kValueClass); }
    // The value of the open object.
    static int32_t *valueOf(fomHandle *h) {
        const ftmEntry *shape = ftmFindShape(kValueClass);
        return reinterpret_cast<int32_t *>(static_cast<uint8_t *>(h->data) + shape->shape.size -
                                           sizeof(int32_t));
    }
    // Reads the object's value into *value (false when it cannot be read).
    bool readValue(const fsmOID &oid, int32_t *value) {
        fomHandle h = objlocks::closedHandle(oid);
        if (fomOpenObj(&h, fomDBModeRead, 0, om) != fomSuccess) return false;
        *value = *valueOf(&h);
        return fomCloseObj(&h, 0, om) == fomSuccess;
    }
    bool writeValue(const fsmOID &oid, int32_t value) {
        fomHandle h = objlocks::closedHandle(oid);
        if (fomOpenObj(&h, fomDBModeUpdate, 0, om) != fomSuccess) return false;
        *valueOf(&h) = value;
        return fomCloseObj(&h, 0, om) == fomSuccess;
    }
    // Whether every object holds value (0), else the index+1 of the first
    // that cannot be read or holds another.
    template <size_t N> int valuesAre(const std::array<fsmOID, N> &objects, int32_t value) {
        for (size_t i = 0; i < N; i++) {
            int32_t v = 0;
            if (!readValue(objects[i], &v) || v != value) return int(i) + 1;
        }
        return 0;
    }

    // Set in a derived fixture's constructor: each partition keeps its
    // files in a directory of its own (directoryOf).
    bool ownDirectories = false;
    // Set before SetUp: the data servers can lose their power
    // (FvamsProcess::usePowerLossPlugin).
    bool powerLossServers = false;
    // The fresh processes start as an application starts (the object
    // manager's session, the storage manager started by the first
    // transaction, its journal on): a failed commit is rolled back from its
    // journal and a killed process leaves its journal for recovery. Without
    // it they run the tests' storage session, which journals nothing.
    bool asApplication = false;
    // The kind of transaction the fresh processes begin (fomBeginTran's).
    int mrowType = fomMrowNone;
    std::array<Partition, 3> parts;
    Partition &a = parts[0], &b = parts[1], &c = parts[2];
};

constexpr uint16_t kDb = 40;
constexpr int32_t kBefore = 11, kAfter = 22;

// Database kDb "shared" on the three partitions' data servers, with
// objects holding a value, and fresh processes that read or write them.
class SharedDatabase : public ThreePartitions {
protected:
    // Database kDb "shared" with its first image on a's data server and
    // objects holding kBefore, committed.
    void makeShared() {
        const int32_t weight = 1;
        ASSERT_EQ(fomNewDB(om->fdNumber, a.id, "shared", hostOf(a).c_str(),
                           fileOn(a, "shared.fv").c_str(), nullptr, 0, 0, &weight, kDb),
                  kDb)
            << errors();
        for (fsmOID &o : objects) {
            o = createValued(kDb);
            ASSERT_TRUE(writeValue(o, kBefore)) << errors();
        }
        ASSERT_NO_FATAL_FAILURE(commitHere());
    }

    // makeShared, then images of kDb in b and in c, each committed; the
    // process is left with no transaction open.
    void makeThreeImages() {
        ASSERT_NO_FATAL_FAILURE(makeShared());
        ASSERT_EQ(addImage(b), fomSuccess) << errors();
        ASSERT_NO_FATAL_FAILURE(commitHere());
        ASSERT_EQ(addImage(c), fomSuccess) << errors();
        ASSERT_NO_FATAL_FAILURE(commitOnly());
    }

    // An image of kDb in p with weight, its file in the directory p's
    // data server serves.
    fomResult addImage(const Partition &p, int32_t weight = 1) {
        return fomNewDBReplica(kDb, p.id, hostOf(p).c_str(), rootOf(p).c_str(), weight);
    }

    // In a fresh process: every object holds value (0), else the failing
    // step.
    int readsInFreshProcess(int32_t value, std::string *err) {
        const std::array<fsmOID, 3> o = objects;
        return inFreshProcess(
            fomDBModeRead,
            [&] {
                if (fomOpenDB(kDb, fomDBModeRead) != fomSuccess) return 10;
                if (const int bad = valuesAre(o, value)) return 10 + bad;
                return 0;
            },
            false, err);
    }

    // A fresh process sets every object to value, then p's servers are
    // killed, then it commits: its exit status (0, 99 the commit failed)
    // and its errors.
    int commitAfterKill(int32_t value, Partition &p, std::string *err) {
        const std::array<fsmOID, 3> o = objects;
        Child writer;
        const std::string log = dir.file("writer.err");
        startPaused(
            fomDBModeUpdate,
            [&] {
                if (freopen(log.c_str(), "w", stderr) == nullptr) return 9;
                if (fomOpenDB(kDb, fomDBModeUpdate) != fomSuccess) return 10;
                for (size_t i = 0; i < o.size(); i++)
                    if (!writeValue(o[i], value)) return 11 + int(i);
                return 0;
            },
            &writer);
        killServers(p);
        writer.send('G');
        const int status = writer.exitStatus();
        std::ifstream in(log);
        err->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return status;
    }

    std::array<fsmOID, 3> objects{};
};

}  // namespace images3

#endif
