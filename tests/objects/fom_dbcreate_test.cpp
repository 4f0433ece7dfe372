// Creating and deleting databases with their first image: file names and
// the refusals that change nothing, ids, the default container, replacing,
// reading a committed database in a new process, deletion (callbacks,
// the default container last, files) and the undo of a creation.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "sysdb_fixture.h"
#include "fvtest.h"
#include "objects/fom_dbrep.h"
#include "objects/fom_iter.h"
#include "objects/fom_newdb.h"
#include "objects/fom_obj.h"
#include "storage/containers/fsm_filedesc.h"
#include "transactions/fjm.h"

namespace {

// Tests create databases through create() and then read back what a creation leaves behind: the
// file named by its image, the location in the global catalog and the names in the directory. A
// refusal or an undo is judged by those same traces.
class DatabaseLife : public SystemDatabase {
protected:
    // Handed over by address as the weight of the first image. It must not be 0, because a first
    // image of weight 0 is refused with 2194.
    static constexpr int32_t kWeight = 1;

    // Returns the new id, or 0 when the creation is refused. With id 0 the next free id is chosen.
    // Without a replace callback a name in use is refused; with one the old database is deleted
    // first.
    uint16_t create(const char *name, const std::string &path = "", const char *host = "",
                    uint16_t id = 0, int pages = 0, int growth = 0,
                    fomBeforeDeleteFn replace = nullptr) {
        return fomNewDB(om->fdNumber, kBootPartition, name, host, path.c_str(), replace, pages,
                        growth, &kWeight, id);
    }

    static bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

    // Brings a path into the form in which fileOf() returns it, so that the two compare as
    // strings. The host found on the way is dropped.
    static std::string real(const std::string &path) {
        char host[fnmHostNameSize] = "", name[fnmPathNameSize] = "";
        fnmGetRealName("", path.c_str(), host, name);
        return name;
    }

    // The file the image of db names, from its database object.
    std::string fileOf(uint16_t db) {
        char host[fomHostSize] = "", directory[fomJournalPathSize] = "",
             path[fomJournalPathSize] = "";
        // EXPECT, since gtest's ASSERT cannot be used in a function that returns a value. The
        // buffers start empty, so they hold valid strings even if the call fails without writing
        // to them.
        EXPECT_EQ(fomGetDBIDPath(db, host, directory, path), fomSuccess) << errors();
        lastHost = host;
        return path;
    }

    // The ids of every database location of the global catalog.
    std::vector<uint16_t> locations() {
        std::vector<uint16_t> ids;
        EXPECT_EQ(fomOpenCatOC(kSysDb, fomDBModeRead), fomSuccess);
        uint16_t id = 0;
        // The walk starts from id 0, and each call replaces id with the next one found. Any result
        // but success ends it, so an error looks like the end of the list.
        fomHandle h{};
        while (fomCatNextDBEntry(kSysDb, &id, &h, 0, 0) == fomSuccess) ids.push_back(id);
        fomCloseCatOC(kSysDb, fomDBModeRead);
        return ids;
    }

    // The names in the test's directory, sorted.
    std::vector<std::string> files() {
        std::vector<std::string> names;
        if (DIR *d = opendir(dir.path().c_str())) {
            while (const dirent *e = readdir(d)) names.push_back(e->d_name);
            closedir(d);
        }
        // readdir promises no order, and callers compare whole lists from before and after a step.
        // The entries "." and ".." are in both lists and do no harm.
        std::sort(names.begin(), names.end());
        return names;
    }

    // The host that the latest fileOf() found; it is empty until fileOf() has run.
    std::string lastHost;
};

TEST_F(DatabaseLife, ADatabaseGetsItsFileLocationImageAndDefaultContainer) {
    const std::string data = dir.file("data");
    ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
    // Checked as a difference further down, so the test does not depend on how many databases the
    // fixture has counted already.
    const uint32_t created = om->stats[fomStatDBsCreated];
    const uint16_t db = create("sales", data);
    ASSERT_NE(db, 0) << errors();
    // The path given is an existing directory, so the file is put inside it under a name built
    // from the database's. A path that is no directory, such as killed.fv in the last test,
    // becomes the file itself.
    const std::string file = real(data + "/sales.catalogtest.DB");
    EXPECT_TRUE(exists(file));
    EXPECT_EQ(fileOf(db), file);
    // A path without a host takes the system database's host.
    EXPECT_EQ(lastHost, std::string(om->fdFile.host));
    uint16_t partition = 0;
    ASSERT_EQ(fomLFDofDBRep(db, &partition), fomSuccess) << errors();
    EXPECT_EQ(partition, kBootPartition);
    uint32_t images = 0;
    ASSERT_EQ(fomNumDBReplicas(db, &images), fomSuccess);
    EXPECT_EQ(images, 1u);
    EXPECT_EQ(fomGetDBID(om->fdNumber, "sales"), db);
    // Initial pages 0 and growth 0: 4 pages, 50 percent.
    const xfsmOc *oc = fsmFindOcHash(db, fomDefaultContainer);
    ASSERT_NE(oc, nullptr);
    EXPECT_EQ(oc->ocDisk.initial, 4u);
    EXPECT_EQ(oc->ocDisk.incr, 50u);
    EXPECT_EQ(om->stats[fomStatDBsCreated], created + 1);
}

TEST_F(DatabaseLife, ANegativePageCountMakesNoDefaultContainer) {
    // Unlike 0, which stands for the default of 4 pages, -1 leaves the container out. The database
    // itself is still made, and asking for the container gives fomEnd rather than a failure.
    const uint16_t bare = create("bare", "", "", 0, -1);
    ASSERT_NE(bare, 0) << errors();
    EXPECT_EQ(fomOCExists(bare, fomDefaultContainer), fomEnd);
}

TEST_F(DatabaseLife, RefusedCreationsChangeNothing) {
    const uint16_t first = create("sales");
    ASSERT_NE(first, 0) << errors();
    // Taken after "sales" exists, so the lists hold the one database that every refused case must
    // leave alone.
    const std::vector<uint16_t> before = locations();
    const auto filesBefore = files();
    const std::string longName(fomDBNameMax + 1, 'n');
    const std::string other = dir.file("other");
    // Longer than the 255 characters that a file identity takes for a host.
    const std::string longHost(300, 'h');
    // Each "/." adds two characters and still names the same directory, so only the length can be
    // the reason for the refusal. The loop stops at 1100 or 1101 characters.
    std::string longPath = dir.path();
    while (longPath.size() < 1100) longPath += "/.";
    struct Case {
        const char *label;
        const char *name;
        std::string path;
        const char *host;
        uint16_t id;
        // The number of the last message signalled; a refusal may signal others before it.
        uint32_t message;
    } cases[] = {
        {"a null name", nullptr, "", "", 0, 2141},
        {"an empty name", "", "", "", 0, 2140},
        {"a name too long for the location", longName.c_str(), "", "", 0, 2131},
        {"a host without a path", "x", "", "somehost", 0, 2158},
        {"a directory part", "a/b", "", "", 0, 2131},
        {"a directory part and a path", "a/b", other, "", 0, 2131},
        {"a name in use", "sales", "", "", 0, 2121},
        {"a host that does not fit", "x", other, longHost.c_str(), 0, 2214},
        {"a path that does not fit", "x", longPath, "", 0, 2214},
        {"an id in use", "fresh", "", "", first, 2668},
    };
    const int32_t noWeight = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        signalled().clear();
        EXPECT_EQ(fomNewDB(om->fdNumber, kBootPartition, c.name, c.host, c.path.c_str(), nullptr, 0,
                           0, &kWeight, c.id),
                  0);
        // Stops here if nothing was signalled, because back() on an empty list is undefined.
        ASSERT_FALSE(signalled().empty());
        EXPECT_EQ(signalled().back().number, c.message) << errors();
        EXPECT_EQ(locations(), before);
        EXPECT_EQ(files(), filesBefore);
    }
    // The list is cleared only at the start of each round, so it still holds the messages of the
    // last case. "An id in use" must therefore stay last in the table.
    EXPECT_EQ(std::string(signalled().back().text),
              std::string("Object Manager: There is already a Database with that id."));
    // A first image of weight 0.
    signalled().clear();
    EXPECT_EQ(fomNewDB(om->fdNumber, kBootPartition, "weightless", "", "", nullptr, 0, 0, &noWeight,
                       0),
              0);
    ASSERT_FALSE(signalled().empty());
    EXPECT_EQ(signalled().back().number, 2194u);
    EXPECT_EQ(locations(), before);
    EXPECT_EQ(files(), filesBefore);
    signalled().clear();
    EXPECT_EQ(create("sales"), 0);
    EXPECT_EQ(std::string(signalled().back().text),
              std::string("Object Manager: There is already a Database with that name."));
}

TEST_F(DatabaseLife, TheNextIdAfter65534IsTwo) {
    ASSERT_EQ(fomOpenCatOC(kSysDb, fomDBModeUpdate), fomSuccess);
    fomHandle root{};
    ASSERT_EQ(fomLookupFDRoot(kSysDb, &root, fomDBModeUpdate), fomSuccess);
    // Pretends that the last id handed out was the highest one. The next creation has to wrap: 0
    // means no database and 1 is the global database, so it gets 2.
    static_cast<fomRoot2 *>(root.data)->lastDBID = fomLastDBID;
    fomCloseObj(&root, 0, om);
    ASSERT_EQ(fomCloseCatOC(kSysDb, fomDBModeUpdate), fomSuccess);
    EXPECT_EQ(create("wrapped"), 2) << errors();
}

// What the destructor callback saw: each container object's id, and how
// many of the database's other containers were still there.
std::vector<uint16_t> destroyed;
// The callbacks receive nothing that belongs to the test, so they record in these globals. The
// lists outlive a test, and each test clears those it reads before the call that fills them.
std::vector<int> othersLeft;
void recordContainer(void *object) {
    const auto *c = static_cast<const fomDefaultContObj *>(object);
    destroyed.push_back(c->ocId);
    int left = 0;
    // The ids that the deletion test gets for its containers "a" and "b". The count is taken
    // during the callback, while the deletion is still under way.
    for (uint16_t other : {3, 4})
        if (fomOCExists(c->dbId, other) == fomSuccess) left++;
    othersLeft.push_back(left);
}
struct Cleared {
    fsmOID oid;
    bool noHandle;
};
std::vector<Cleared> cleared;
void recordHandle(const fsmOID *oid, uint32_t, fomHandle *handle) {
    // Copies the oid, so the record does not depend on the caller's memory once the callback has
    // returned. Of the handle only its absence is kept.
    cleared.push_back({*oid, handle == nullptr});
}

TEST_F(DatabaseLife, ReplacingDeletesTheOldDatabaseFirstAndGivesANewId) {
    const uint16_t old = create("sales");
    ASSERT_NE(old, 0) << errors();
    const std::string oldFile = fileOf(old);
    destroyed.clear();
    // The callback is what permits the replacement: the same call without one is refused with
    // 2121.
    const uint16_t fresh = create("sales", "", "", 0, 0, 0, recordContainer);
    ASSERT_NE(fresh, 0) << errors();
    EXPECT_NE(fresh, old);
    // One call, for the old database's default container; the new one's is not touched.
    EXPECT_EQ(destroyed, std::vector<uint16_t>{fomDefaultContainer});
    EXPECT_EQ(fomGetDBID(om->fdNumber, "sales"), fresh);
    EXPECT_EQ(fvCheckDBID(old), fomSuccess);
    // The new database's file takes the same name again.
    EXPECT_TRUE(exists(oldFile));
}

TEST_F(DatabaseLife, DeletionSeesTheDatabaseFirstAndDeletesTheDefaultContainerLast) {
    const uint16_t db = create("sales");
    ASSERT_NE(db, 0) << errors();
    // recordContainer looks for exactly the ids 3 and 4, so the test stops if these containers get
    // others.
    ASSERT_EQ(fomNewOC(db, 0, 0, 0, "a", 1), 3) << errors();
    ASSERT_EQ(fomNewOC(db, 0, 0, 0, "b", 1), 4) << errors();
    ASSERT_NO_FATAL_FAILURE(commit());
    // Must be read before the deletion, since the path comes from the database's own object.
    const std::string file = fileOf(db);
    destroyed.clear();
    othersLeft.clear();
    cleared.clear();
    ASSERT_EQ(fomDeleteDBwithDestructor(db, recordHandle, recordContainer), fomSuccess) << errors();
    ASSERT_FALSE(cleared.empty());
    // The first call stands for the database as a whole: container 0 and no handle. Calls for
    // single objects can only follow it.
    EXPECT_EQ(cleared.front().oid.db, db);
    EXPECT_EQ(cleared.front().oid.oc, 0);
    EXPECT_TRUE(cleared.front().noHandle);
    // The default container went when the others were gone already.
    EXPECT_EQ(destroyed, std::vector<uint16_t>{fomDefaultContainer});
    // One entry, as the callback ran once, and 0 because both "a" and "b" were gone. Had the
    // default container been deleted first, this would be 2.
    EXPECT_EQ(othersLeft, std::vector<int>{0});
    // The file goes with the deletion itself, not with the commit; the checks after the commit
    // show that nothing comes back.
    EXPECT_FALSE(exists(file));
    EXPECT_EQ(fvCheckDBID(db), fomSuccess);
    EXPECT_EQ(fomGetDBID(om->fdNumber, "sales"), 0);
    ASSERT_NO_FATAL_FAILURE(commit());
    EXPECT_FALSE(exists(file));
    EXPECT_EQ(fvCheckDBID(db), fomSuccess);
}

TEST_F(DatabaseLife, DeletingWithoutTheFileKeepsItAndFreesTheName) {
    const uint16_t db = create("sales");
    ASSERT_NE(db, 0) << errors();
    ASSERT_NO_FATAL_FAILURE(commit());
    const std::string file = fileOf(db);
    ASSERT_EQ(fomDeleteDBNoFile(db), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commit());
    EXPECT_TRUE(exists(file));
    // This passes while the file is still there, so the check does not depend on the file.
    EXPECT_EQ(fvCheckDBID(db), fomSuccess);
    EXPECT_EQ(fomGetDBID(om->fdNumber, "sales"), 0);
}

// The same with the journal on, so that aborts run the undo.
class JournalledDatabaseLife : public DatabaseLife {
protected:
    // Set in the constructor because gtest runs that before SetUp().
    JournalledDatabaseLife() { journal = true; }
};

TEST_F(JournalledDatabaseLife, AbortingACreationRemovesFileLocationAndImage) {
    const uint16_t db = create("sales");
    ASSERT_NE(db, 0) << errors();
    const std::string file = fileOf(db);
    ASSERT_TRUE(exists(file));
    releaseObjects();
    ASSERT_EQ(fomAbortTran(0), fomSuccess) << errors();
    // The abort ended the transaction, so a new one is needed before the catalog can be asked what
    // is left.
    ASSERT_NO_FATAL_FAILURE(bootAndBegin(fomDBModeUpdate));
    EXPECT_FALSE(exists(file));
    EXPECT_EQ(fvCheckDBID(db), fomSuccess);
    EXPECT_EQ(fomGetDBID(om->fdNumber, "sales"), 0);
    // The name and the file are free for a new database.
    EXPECT_NE(create("sales"), 0) << errors();
}

TEST_F(JournalledDatabaseLife, AnAbortWhoseNewFileIsAlreadyGoneWarnsAndSucceeds) {
    const uint16_t db = create("sales");
    ASSERT_NE(db, 0) << errors();
    const std::string file = fileOf(db);
    // Takes the file away behind the session's back, so the undo of the creation finds nothing to
    // remove.
    ASSERT_EQ(unlink(file.c_str()), 0);
    releaseObjects();
    signalled().clear();
    ASSERT_EQ(fomAbortTran(0), fomSuccess) << errors();
    bool warned = false;
    // Searches all messages, since the warning need not be the last. The list was cleared just
    // before the abort, so an earlier 2011 cannot count.
    for (const auto &e : signalled()) warned = warned || e.number == 2011;
    EXPECT_TRUE(warned) << errors();
    ASSERT_NO_FATAL_FAILURE(bootAndBegin(fomDBModeUpdate));
    EXPECT_EQ(fvCheckDBID(db), fomSuccess);
}

TEST_F(DatabaseLife, ACommittedDatabaseIsReadByANewProcessThroughItsImage) {
    const uint16_t db = create("sales");
    ASSERT_NE(db, 0) << errors();
    // Objects of the default container's class, keyed by their number.
    std::vector<fsmOID> made;
    for (int i = 0; i < 5; i++) {
        fomHandle near{};
        near.kind = fomHandleClosed;
        // Names only the database and the container in which the new object is to be placed; the
        // other two fields stay 0.
        near.oid = fsmOID{db, fomDefaultContainer, 0, 0};
        fomHandle h{};
        ASSERT_EQ(fomNewObj(fomClassDBRepObj, &near, &h, 0, 0, 0, nullptr), fomSuccess) << errors();
        static_cast<fomDBRep *>(h.data)->weight = uint32_t(100 + i);
        // The oid is taken while the handle is still open, and is all that the child needs to find
        // the object again.
        made.push_back(fomOCBOid(h.ocb));
        fomCloseObj(&h, 0, om);
    }
    ASSERT_NO_FATAL_FAILURE(commit());
    const fvtest::ChildResult child = fvtest::runInChild([&] {
        // A failed assertion in the child would not reach this process, so the exit status tells
        // what went wrong: a nonzero boot step, 6 for the name lookup, 7 for an object that does
        // not open, 8 for a wrong weight.
        if (const int step = bootInNewProcess(fomDBModeRead)) _exit(step);
        // Read after the boot, so that it is the session the child has just set up.
        fomSessionData *child = om;
        if (fomGetDBID(om->fdNumber, "sales") != db) _exit(6);
        for (size_t i = 0; i < made.size(); i++) {
            fomHandle h{};
            h.kind = fomHandleClosed;
            h.oid = made[i];
            if (fomOpenObj(&h, fomDBModeRead, 0, child) != fomSuccess) _exit(7);
            if (static_cast<fomDBRep *>(h.data)->weight != 100 + i) _exit(8);
            fomCloseObj(&h, 0, child);
        }
        _exit(0);
    });
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.exitStatus, 0) << child.err;
}

}  // namespace

namespace {

// A database's files go at once when it is deleted; an abort then
// completes the deletion instead of keeping catalog entries of a file
// that is gone.
TEST_F(JournalledDatabaseLife, AnAbortedDeletionLeavesTheDatabaseWhollyGone) {
    const uint16_t db = create("sales");
    ASSERT_NE(db, 0) << errors();
    // Commits the creation, so that the abort below concerns the deletion alone.
    ASSERT_NO_FATAL_FAILURE(commit());
    const std::string file = fileOf(db);
    ASSERT_EQ(fomDeleteDB(db, nullptr), fomSuccess) << errors();
    EXPECT_FALSE(exists(file));
    releaseObjects();
    ASSERT_EQ(fomAbortTran(0), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(bootAndBegin(fomDBModeUpdate));
    EXPECT_FALSE(exists(file));
    EXPECT_EQ(fvCheckDBID(db), fomSuccess);
    EXPECT_EQ(fomGetDBID(om->fdNumber, "sales"), 0);
    EXPECT_NE(create("sales"), 0) << errors();
}

}  // namespace

namespace {

uint32_t recoveredTransactions = 0;
void countRecovered(uint32_t, int) { recoveredTransactions++; }

TEST_F(JournalledDatabaseLife, AProcessKilledWhileCreatingADatabaseIsRolledBack) {
    // Installed for the recovery below and taken out again after it, so that later tests run
    // without it.
    fjmSetRecoveryDriver(fomRecoverManyLogs);
    const std::string path = dir.file("killed.fv");
    // The callback's result tells failures apart: 4 if no database was made, 5 if its file is
    // missing. With 0 the child goes on to be killed with its transaction open.
    const fvtest::ChildResult child = killedBeforeCommit([&](uint32_t fd) {
        const int32_t weight = 1;
        if (fomNewDB(fd, kBootPartition, "killed", "", path.c_str(), nullptr, 0, 0, &weight, 0) ==
            0)
            return 4;
        return access(path.c_str(), F_OK) == 0 ? 0 : 5;
    });
    ASSERT_TRUE(child.signaled) << child.err;
    // The kill must leave the file behind; otherwise its absence after the recovery would prove
    // nothing.
    ASSERT_TRUE(exists(path));
    recoveredTransactions = 0;
    ASSERT_EQ(fomRecoverLocal(nullptr, bootFile.c_str(), nullptr, countRecovered), fomSuccess)
        << errors();
    fjmSetRecoveryDriver(nullptr);
    // Exactly one transaction was open, the killed child's.
    EXPECT_EQ(recoveredTransactions, 1u);
    EXPECT_FALSE(exists(path));
    uint32_t fd = 0;
    // Opens the FD in this process after the recovery; the lookup below uses the number it
    // returns.
    ASSERT_EQ(fomGetFDID(nullptr, bootFile.c_str(), &fd, fomDBModeUpdate, nullptr), fomSuccess)
        << errors();
    EXPECT_EQ(fomGetDBID(fd, "killed"), 0);
    // The name and the file are free again.
    EXPECT_NE(create("killed", path), 0) << errors();
}

}  // namespace
