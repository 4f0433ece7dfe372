// The images3 federation (three partitions, each with a lock server and a
// data server of its own) with database kDb in three images, for the tests
// of what the images hold after crashes: its data servers can lose their
// power (their writes not yet synced dropped), and its fresh processes run
// as applications run, their journals on, so that a process that dies
// leaves its journal for another process's recovery. Each image can be read
// alone (the other data servers stopped) and its file's page 0 compared.
#ifndef FV_TESTS_OBJECTS_INSTEP_LS_FIXTURE_H
#define FV_TESTS_OBJECTS_INSTEP_LS_FIXTURE_H

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "images3_ls_fixture.h"
#include "objects/fom_dbavail.h"
#include "objects/fom_session.h"
#include "transactions/fsm_logdesc.h"

namespace images3 {

class InStepBase : public SharedDatabase {
protected:
    InStepBase() {
        powerLossServers = true;
        asApplication = true;
    }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SharedDatabase::SetUp());
        ASSERT_NO_FATAL_FAILURE(makeShared());
        ASSERT_EQ(addImage(b), fomSuccess) << errors();
        ASSERT_NO_FATAL_FAILURE(commitHere());
        ASSERT_EQ(addImage(c), fomSuccess) << errors();
        ASSERT_NO_FATAL_FAILURE(commitHere());
        for (size_t i = 0; i < parts.size(); i++) {
            char file[fomJournalPathSize] = "";
            ASSERT_EQ(fomGetDBRepInfo(kDb, parts[i].id, nullptr, nullptr, file, nullptr, nullptr,
                                      nullptr),
                      fomSuccess)
                << errors();
            imageFile[i] = file;
        }
        ASSERT_NO_FATAL_FAILURE(commitOnly());
        // The processes forked from here share this one's open files: its
        // cached journals go first, so that no child's recovery takes them
        // for a dead process's.
        fsmDeleteCachedLogFiles();
    }

    size_t indexOf(const Partition &p) const { return size_t(&p - &parts[0]); }

    // The bytes of p's image file from offset on (the whole file from 0).
    std::string imageBytes(const Partition &p, size_t offset = 0, size_t length = SIZE_MAX) const {
        std::ifstream in(imageFile[indexOf(p)], std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return offset >= bytes.size() ? std::string() : bytes.substr(offset, length);
    }
    // Page 0 of p's image: its file record (page count, free map, write
    // counter, catalog roots).
    std::string pageZero(const Partition &p) const {
        const std::string page = imageBytes(p, 0, pageSize);
        EXPECT_EQ(page.size(), size_t(pageSize)) << imageFile[indexOf(p)];
        return page;
    }
    // "" when page 0 of p's and q's images are equal, else the offsets of
    // the first and last byte that differ.
    std::string pageZeroDifference(const Partition &p, const Partition &q) const {
        const std::string x = pageZero(p), y = pageZero(q);
        size_t first = SIZE_MAX, last = 0;
        for (size_t i = 0; i < std::min(x.size(), y.size()); i++)
            if (x[i] != y[i]) {
                if (first == SIZE_MAX) first = i;
                last = i;
            }
        if (first == SIZE_MAX) return "";
        return "page 0 of " + p.name + "'s and " + q.name + "'s images differ in bytes " +
               std::to_string(first) + " to " + std::to_string(last);
    }

    // In a fresh process, an update transaction negotiates a view of every
    // image that answers: stale ones are brought in step. Its exit status.
    int negotiateInFreshProcess(std::string *err) {
        return inFreshProcess(
            fomDBModeUpdate,
            [] {
                if (fomOpenDB(kDb, fomDBModeUpdate) != fomSuccess) return 10;
                if (fomNegotiateDBView(kDb, fomDBModeUpdate) != fomSuccess) return 11;
                return 0;
            },
            true, err);
    }

    // Whether every object of the model holds its value (0), else 21 + the
    // index of the first that cannot be read or holds another.
    int holds(const std::vector<fsmOID> &model, const std::vector<int32_t> &values) {
        for (size_t i = 0; i < model.size(); i++) {
            int32_t v = 0;
            if (!readValue(model[i], &v) || v != values[i]) return 21 + int(i);
        }
        return 0;
    }

    // p's image read alone: the other data servers are stopped (SIGKILL)
    // and a fresh process reads it, allowed to read without a quorum; 0
    // when every object holds its value, else the failing step. The servers
    // are started again.
    int readAlone(Partition &p, const std::vector<fsmOID> &model,
                  const std::vector<int32_t> &values, std::string *err) {
        for (Partition &other : parts)
            if (&other != &p) other.ams->kill();
        const int status = inFreshProcess(
            fomDBModeRead,
            [&] {
                if (fomEnableNonQuorumRead(kDb) != fomSuccess) return 10;
                if (fomOpenDB(kDb, fomDBModeRead) != fomSuccess) return 11;
                return holds(model, values);
            },
            false, err);
        for (Partition &other : parts)
            if (&other != &p && !other.ams->start()) ADD_FAILURE() << other.ams->error();
        return status;
    }

    // A read as an application makes it after a crash: a fresh process
    // opens the federation through boot with recovery and reads every
    // object in a read transaction. 0 when every object holds its value,
    // else the failing step (4 the recovery).
    int readWithRecovery(const std::string &boot, const std::vector<fsmOID> &model,
                         const std::vector<int32_t> &values, std::string *err) {
        const fvtest::ChildResult child = fvtest::runInChild([&] {
            alarm(120);
            fomSessionInitParamData parameters = {64, 0};
            fcmSessionCurrentSet(
                fcmSessionCreate(fcmComponentFom, &parameters, fcmComponentParamEnd));
            fomInstallRecoveryDriver();  // as an application's start does
            fomLock();
            fsmLock();
            fsmSetLockReqCtrl(30);
            if (fomRecoverLocal(nullptr, boot.c_str(), nullptr, nullptr) != fomSuccess) failStep(4);
            int32_t id = 0;
            uint32_t fd = 0;
            // The recovery begins a transaction when it rolled one back.
            if (fomGetWS()->tranId == 0 && fomBeginTran(&id, 0, 0) != fomSuccess) failStep(5);
            if (fomGetFDID(nullptr, boot.c_str(), &fd, fomDBModeRead, nullptr) != fomSuccess)
                failStep(6);
            ws = fsmGetWS();
            om = fomGetWS();
            if (fomOpenDB(kDb, fomDBModeRead) != fomSuccess) failStep(10);
            if (const int bad = holds(model, values)) failStep(bad);
            releaseObjects();
            _exit(fomAbortTran(0) == fomSuccess ? 0 : 7);
        });
        *err = child.err;
        return child.exited ? child.exitStatus : -1;
    }

    // The whole text of the file at path ("" when it cannot be read).
    static std::string fileText(const std::string &path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // The three valued objects of the database and one value for all.
    std::vector<fsmOID> model() const {
        return std::vector<fsmOID>(objects.begin(), objects.end());
    }
    std::vector<int32_t> all(int32_t value) const {
        return std::vector<int32_t>(objects.size(), value);
    }

    // A fresh process, paused before its commit, that sets every object to
    // value and creates grow more (its file grows); its standard error goes
    // to log when one is named.
    void startWriter(int32_t value, int grow, Child *writer, const std::string &log = "") {
        const std::array<fsmOID, 3> o = objects;
        startPaused(
            fomDBModeUpdate,
            [this, o, value, grow, log] {
                if (!log.empty() && freopen(log.c_str(), "w", stderr) == nullptr) return 9;
                if (fomOpenDB(kDb, fomDBModeUpdate) != fomSuccess) return 10;
                for (size_t i = 0; i < o.size(); i++)
                    if (!writeValue(o[i], value)) return 11 + int(i);
                for (int i = 0; i < grow; i++)
                    if (createValued(kDb).db == 0) return 14;
                return 0;
            },
            writer);
    }

    // A writer (startWriter) sets every object to value; then the data
    // servers of victims lose their power at their next sync and it
    // commits. Its exit status (0, or 99 when the commit failed) and its
    // errors; every victim's server is gone afterwards.
    int commitWhilePowerLost(int32_t value, const std::vector<Partition *> &victims,
                             std::string *err) {
        Child writer;
        const std::string log = dir.file("writer.err");
        startWriter(value, 40, &writer, log);
        for (Partition *p : victims) p->ams->losePowerAtNextSync();
        writer.send('G');
        const int status = writer.exitStatus();
        *err = fileText(log);
        for (Partition *p : victims)
            EXPECT_TRUE(p->ams->waitKilled(30)) << "the data server did not lose its power";
        return status;
    }

    std::array<std::string, 3> imageFile;
};

}  // namespace images3

#endif
