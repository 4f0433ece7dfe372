// The storage hierarchy and the partitions as the Smalltalk side reaches
// them: libfvst loaded with dlopen, every entry bound by name. Each test
// works on a federation of its own, made by the helper program, in a
// transaction of a context of its own without a lock server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "fvst.h"
#include "fvst_storage_fixture.h"

namespace {

using fvststorage::CapturedStdout;
using fvststorage::contentsOf;
using fvststorage::kContainerClass;
using fvststorage::Storage;
using fvsttest::Errors;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The databases of the federation come one per Next, each once, then 0
// for good; the ones made here are among them.
TEST_F(Storage, FDItrNextGivesEachDatabaseThenZero) {
    const int east = newDB("east"), west = newDB("west");
    ASSERT_NE(east, 0) << text(Errors::take());
    ASSERT_NE(west, 0) << text(Errors::take());
    ASSERT_NO_FATAL_FAILURE(commitAndBegin());

    fciIterator iterator{};
    ASSERT_EQ(st.fdItrInit(unsigned(fd), 0, &iterator, ctx), 1) << text(Errors::take());
    std::vector<int> seen;
    for (int n, guard = 0; guard < 20 && (n = st.fdItrNext(&iterator, ctx)) != 0; ++guard)
        seen.push_back(n);
    EXPECT_EQ(st.fdItrNext(&iterator, ctx), 0);
    EXPECT_THAT(seen, ::testing::Contains(east));
    EXPECT_THAT(seen, ::testing::Contains(west));
    std::vector<int> sorted = seen;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "twice";
    EXPECT_THAT(Errors::take(), IsEmpty());
}

// Mode 0 only finds the database: its number comes back and it stays
// unopened; a mode opens it.
TEST_F(Storage, OpenDBModeZeroOnlyLooksUp) {
    const int db = newDB("lookup");
    ASSERT_NE(db, 0) << text(Errors::take());
    ASSERT_NO_FATAL_FAILURE(commitAndBegin());
    EXPECT_EQ(st.openDB(unsigned(fd), "lookup", 0, ctx), db);
    EXPECT_EQ(st.getDBOpenMode(unsigned(db), ctx), 0);
    EXPECT_EQ(st.openDB(unsigned(fd), "lookup", 1, ctx), db);
    EXPECT_EQ(st.getDBOpenMode(unsigned(db), ctx), 1);
    EXPECT_EQ(st.openDB(unsigned(fd), "absent", 0, ctx), 0);
    EXPECT_THAT(Errors::take(), Not(IsEmpty()));
}

// A refused creation answers 0, not the number of the database made
// before it (which the kernel still holds as the session's default).
TEST_F(Storage, RefusedNewDBGivesZero) {
    ASSERT_NE(newDB("first"), 0) << text(Errors::take());
    struct Case {
        const char *what;
        const char *name;
        unsigned pages;
        unsigned number;
    } cases[] = {
        {"number below the range", "low", 0, 1},
        {"number above the range", "high", 0, 65535},
        {"too many initial pages", "big", 70000, 0},
        {"a name that exists", "first", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Errors::take();
        EXPECT_EQ(st.newDB(unsigned(fd), c.name, c.pages, 0, nullptr, nullptr, 1, c.number, ctx),
                  0);
        EXPECT_THAT(Errors::take(), Not(IsEmpty()));
    }
    // A null name is the binding's own refusal.
    EXPECT_EQ(st.newDB(unsigned(fd), nullptr, 0, 0, nullptr, nullptr, 1, 0, ctx), 0);
    const auto errors = Errors::take();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].number, unsigned(fvstErrNullPtr));
    EXPECT_EQ(errors[0].level, 3);
}

// The partition form is kept as the Smalltalk side binds it: it makes a
// database handle exactly as the database form does.
TEST_F(Storage, SetHandleByAPIDMakesTheSameDatabaseHandleAsByDBID) {
    fvstHandle *byAP = record(), *byDB = record();
    EXPECT_EQ(st.setHandleByAPID(byAP, 5, ctx), byAP);
    EXPECT_EQ(st.setHandleByDBID(byDB, 5, ctx), byDB);
    EXPECT_EQ(byAP->handle.kind, fciKindDB);
    EXPECT_EQ(memcmp(&byAP->handle, &byDB->handle, sizeof(fomHandle)), 0);
    EXPECT_EQ(byAP->handle.oid.db, 5);
    EXPECT_EQ(st.setHandleByAPID(nullptr, 5, ctx), nullptr);
    EXPECT_THAT(Errors::numbers(), ElementsAre(unsigned(fvstErrNullPtr)));
    fvstHandle *byFD = record();
    EXPECT_EQ(st.setHandleByFDID(byFD, unsigned(fd), ctx), byFD);
    EXPECT_EQ(byFD->handle.kind, fciKindFD);
    EXPECT_EQ(byFD->handle.oid.db, fd);
}

// The federation's questions answer for the open federation; federation 0
// has page size 0.
TEST_F(Storage, FederationQuestions) {
    EXPECT_STRNE(st.getFDName(unsigned(fd), ctx), "");
    EXPECT_EQ(st.getFDPageSize(unsigned(fd), ctx), 8192);
    EXPECT_EQ(st.getFDPageSize(0, ctx), 0);
    EXPECT_EQ(st.getFDOpenMode(unsigned(fd), ctx), 2);
    EXPECT_NE(st.getFDLockServerName(unsigned(fd), ctx), nullptr);
    EXPECT_EQ(st.lockFD(unsigned(fd), 7, ctx), 1);
    EXPECT_THAT(Errors::take(), IsEmpty());
}

// The report of a database file's new place goes to the report file when
// one can be opened, else to standard output; the change runs either way.
TEST_F(Storage, ChangeDBReportsToStandardOutputWithoutAReportFile) {
    const int db = newDB("moved");
    ASSERT_NE(db, 0) << text(Errors::take());
    ASSERT_NO_FATAL_FAILURE(commitAndBegin());
    const std::string host = st.getDBHostName(unsigned(db), ctx);
    const std::string reportFile = dir.file("change.report");
    struct Case {
        const char *what;
        const char *reportPath;
        bool toStdout;
    } cases[] = {
        {"no report path", nullptr, true},
        {"a report path that cannot be opened", "/nonexistent-dir/report", true},
        {"a report file", reportFile.c_str(), false},
    };
    int round = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("moved" + std::to_string(++round) + ".fv");
        CapturedStdout out(dir.file("stdout"));
        EXPECT_EQ(st.changeDB(unsigned(db), "", host.c_str(), path.c_str(), c.reportPath, ctx), 1)
            << text(Errors::take());
        const std::string printed = out.text();
        const std::string report = c.toStdout ? printed : contentsOf(reportFile);
        EXPECT_THAT(report, HasSubstr("Changing mapping of Database ID = " + std::to_string(db)));
        EXPECT_THAT(report, HasSubstr(path));
        if (!c.toStdout) {
            EXPECT_THAT(printed, Not(HasSubstr("Changing mapping")));
        }
        EXPECT_THAT(st.getDBFileName(unsigned(db), ctx), HasSubstr(path));
    }
    EXPECT_THAT(Errors::take(), IsEmpty());
}

// The federation's change and the catalog print need their report file:
// without one the kernel is not asked and nothing is signalled.
TEST_F(Storage, UnopenableReportFileGivesZeroWithoutAsking) {
    const char *unopenable = "/nonexistent-dir/report";
    EXPECT_EQ(st.dumpCatalog(unsigned(fd), unopenable, 0, 1, ctx), 0);
    EXPECT_EQ(st.changeFD(unsigned(fd), nullptr, "elsewhere.example", 0, unopenable, ctx), 0);
    EXPECT_THAT(Errors::take(), IsEmpty());

    const std::string report = dir.file("catalog.report");
    EXPECT_EQ(st.dumpCatalog(unsigned(fd), report.c_str(), 0, 1, ctx), 1) << text(Errors::take());
    EXPECT_THAT(contentsOf(report), HasSubstr("st.fdb"));
}

// stglueGetContHandle answers the container object's page and slot and
// writes nothing through the word it is given, even when that word is the
// address of a record.
TEST_F(Storage, GetContHandleAnswersPageSlotAndWritesNothingThroughItsWord) {
    const int db = newDB("holder");
    ASSERT_NE(db, 0) << text(Errors::take());
    fvstHandle *nearDB = record(), *out = record();
    st.setHandleByDBID(nearDB, unsigned(db), ctx);
    ASSERT_EQ(st.createContObj(kContainerClass, nearDB, "second", 0, 4, 10, out, ctx), 1)
        << text(Errors::take());
    ASSERT_EQ(st.closeContObj(out, 0, ctx), 1) << text(Errors::take());
    ASSERT_EQ(out->handle.kind, fciKindId);
    const unsigned dbOc = (unsigned(db) << 16) | out->handle.oid.oc;
    const int pageSlot = int((unsigned(out->handle.oid.page) << 16) | out->handle.oid.slot);
    ASSERT_NE(pageSlot, 0);

    unsigned char sentinel[128];
    memset(sentinel, 0xA5, sizeof sentinel);
    unsigned char expected[sizeof sentinel];
    memcpy(expected, sentinel, sizeof sentinel);
    EXPECT_EQ(st.getContHandle(dbOc, sentinel, ctx), pageSlot);
    EXPECT_EQ(memcmp(sentinel, expected, sizeof sentinel), 0);
    // A container the database does not have.
    EXPECT_EQ(st.getContHandle((unsigned(db) << 16) | 999u, sentinel, ctx), 0);
    EXPECT_THAT(Errors::take(), IsEmpty());
}

// A container that no partition controls answers 0 in both forms.
TEST_F(Storage, ContControlledByOfAnUncontrolledContainerIsZero) {
    const int db = newDB("free");
    ASSERT_NE(db, 0) << text(Errors::take());
    fvstHandle *nearDB = record(), *out = record();
    st.setHandleByDBID(nearDB, unsigned(db), ctx);
    ASSERT_EQ(st.createContObj(kContainerClass, nearDB, "", 0, 4, 10, out, ctx), 1)
        << text(Errors::take());
    EXPECT_EQ(st.contControlledBy(out, ctx), 0);
    EXPECT_EQ(st.plainContControlledBy(out), 0);
    EXPECT_EQ(st.contControlledBy(nullptr, ctx), 0);
    EXPECT_THAT(Errors::numbers(), ElementsAre(unsigned(fvstErrNullPtr)));
}

// A partition made through the binding reads back through the C
// interface's entries; the offline mark goes on and off; a null location
// is the binding's refusal and changes nothing.
TEST_F(Storage, PartitionReadsBackAndGoesOfflineAndOnline) {
    const int east = newPartition("east");
    ASSERT_NE(east, 0) << text(Errors::take());
    ASSERT_NO_FATAL_FAILURE(commitAndBegin());
    EXPECT_EQ(st.openAP(unsigned(fd), "east", 0, ctx), east);
    EXPECT_EQ(st.isAPExist(unsigned(fd), "east", ctx), 1);
    EXPECT_EQ(st.isAPExist(unsigned(fd), "west", ctx), 0);
    EXPECT_EQ(st.isAPExist(unsigned(fd), nullptr, ctx), 0);
    EXPECT_EQ(st.isAPValid(unsigned(east), ctx), 1);
    EXPECT_STREQ(st.getAPName(unsigned(east), ctx), "east");
    EXPECT_THAT(st.getAPBootFilePath(unsigned(east), ctx), HasSubstr(dir.file("east.boot")));
    EXPECT_THAT(st.getAPJnlDirPath(unsigned(east), ctx), HasSubstr(dir.path()));
    EXPECT_THAT(Errors::take(), IsEmpty());

    const std::string lockHost = st.getAPLockServerHost(unsigned(east), ctx);
    EXPECT_EQ(st.changeAP(unsigned(east), nullptr, "", "", "", "", "", "", ctx), 0);
    EXPECT_THAT(Errors::numbers(), ElementsAre(unsigned(fvstErrNullPtr)));
    EXPECT_EQ(std::string(st.getAPLockServerHost(unsigned(east), ctx)), lockHost);

    EXPECT_EQ(st.isAPOffline(unsigned(east), ctx), 0);
    ASSERT_EQ(st.markAPOffline(unsigned(east), ctx), 1) << text(Errors::take());
    ASSERT_NO_FATAL_FAILURE(commitAndBegin());
    EXPECT_EQ(st.isAPOffline(unsigned(east), ctx), 1);
    ASSERT_EQ(st.markAPOnline(unsigned(east), ctx), 1) << text(Errors::take());
    ASSERT_NO_FATAL_FAILURE(commitAndBegin());
    EXPECT_EQ(st.isAPOffline(unsigned(east), ctx), 0);

    fciIterator partitions{};
    ASSERT_EQ(st.fdForAPsItrInit(unsigned(fd), 0, &partitions, ctx), 1) << text(Errors::take());
    std::vector<int> seen;
    for (int n, guard = 0; guard < 10 && (n = st.fdForAPsItrNext(&partitions, ctx)) != 0; ++guard)
        seen.push_back(n);
    EXPECT_THAT(seen, ::testing::Contains(east));
    EXPECT_EQ(st.fdForAPsItrNext(&partitions, ctx), 0);
    EXPECT_THAT(Errors::take(), IsEmpty());
}

// A database placed in a partition has its image there: the partition
// contains it, and the walks over the partition's databases (the C
// interface's record and the binding's heap iterator) deliver it.
TEST_F(Storage, DatabaseInAPartitionIsFoundByBothWalks) {
    const int east = newPartition("east");
    ASSERT_NE(east, 0) << text(Errors::take());
    ASSERT_NO_FATAL_FAILURE(commitAndBegin());
    const int db = st.createDBinAP(unsigned(fd), unsigned(east), "placed", 0, 0, nullptr, nullptr,
                                   1, 0, ctx);
    ASSERT_NE(db, 0) << text(Errors::take());
    ASSERT_NO_FATAL_FAILURE(commitAndBegin());
    EXPECT_EQ(st.containingPartition(unsigned(db), ctx), east);
    EXPECT_EQ(st.dbControlledBy(unsigned(db), ctx), east);

    fciIterator databases{};
    ASSERT_EQ(st.apForDBsItrInit(unsigned(east), 0, &databases, ctx), 1) << text(Errors::take());
    EXPECT_EQ(st.apForDBsItrNext(&databases, ctx), db);
    EXPECT_EQ(st.apForDBsItrNext(&databases, ctx), 0);

    void *heap = st.initAPForDBsItr(unsigned(east), 0, ctx);
    ASSERT_NE(heap, nullptr) << text(Errors::take());
    fvstHandle *current = record();
    ASSERT_EQ(st.nextIterator(heap, ctx), 1);
    ASSERT_EQ(st.iteratorHandle(heap, current, ctx), 1);
    EXPECT_EQ(current->handle.kind, fciKindDB);
    EXPECT_EQ(current->handle.oid.db, db);
    EXPECT_EQ(st.nextIterator(heap, ctx), 0);
    EXPECT_EQ(st.deleteIterator(heap, ctx), 1);
    EXPECT_THAT(Errors::take(), IsEmpty());
}

// The heap walk over a database's containers delivers each container
// object; a database number the kernel refuses gives no iterator. The walk
// over the partitions holding a database's image gives an iterator even
// when the kernel refuses to start it, and its first step ends it.
TEST_F(Storage, HeapWalksOverContainersAndImages) {
    const int db = newDB("walked");
    ASSERT_NE(db, 0) << text(Errors::take());
    fvstHandle *nearDB = record(), *made = record();
    st.setHandleByDBID(nearDB, unsigned(db), ctx);
    std::vector<int> expected;
    for (const char *name : {"one", "two"}) {
        ASSERT_EQ(st.createContObj(kContainerClass, nearDB, name, 0, 4, 10, made, ctx), 1)
            << text(Errors::take());
        ASSERT_EQ(st.closeContObj(made, 0, ctx), 1);
        expected.push_back(made->handle.oid.oc);
    }
    ASSERT_NO_FATAL_FAILURE(commitAndBegin());

    void *walk = st.initContainerItr(unsigned(db), 0, 3, ctx);
    ASSERT_NE(walk, nullptr) << text(Errors::take());
    fvstHandle *current = record();
    std::vector<int> seen;
    for (int guard = 0; guard < 10 && st.nextIterator(walk, ctx) == 1; ++guard) {
        ASSERT_EQ(st.iteratorHandle(walk, current, ctx), 1);
        EXPECT_EQ(st.getDBId(current, ctx), db);
        seen.push_back(st.contObjContainedIn(current, ctx) == db ? current->handle.oid.oc : 0);
    }
    EXPECT_EQ(st.deleteIterator(walk, ctx), 1);
    for (int oc : expected) EXPECT_THAT(seen, ::testing::Contains(oc));
    EXPECT_THAT(Errors::take(), IsEmpty());

    EXPECT_EQ(st.initContainerItr(0, 0, 3, ctx), nullptr);
    EXPECT_THAT(Errors::take(), Not(IsEmpty()));

    void *images = st.initDBImageInAPItr(unsigned(db), ctx);
    ASSERT_NE(images, nullptr);
    EXPECT_EQ(st.nextIterator(images, ctx), 1);
    EXPECT_EQ(st.nextIterator(images, ctx), 0);
    EXPECT_EQ(st.deleteIterator(images, ctx), 1);
    void *refused = st.initDBImageInAPItr(4321, ctx);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(st.nextIterator(refused, ctx), 0);
    EXPECT_EQ(st.deleteIterator(refused, ctx), 1);
}

// Container questions on the default container: opened with mode 0 it
// stays closed; its map version and size read through a copy of the
// record; the probes answer 0 at once for a null name or number 0.
TEST_F(Storage, DefaultContainerQuestions) {
    const int db = newDB("plain");
    ASSERT_NE(db, 0) << text(Errors::take());
    ASSERT_NO_FATAL_FAILURE(commitAndBegin());
    fvstHandle *out = record();
    ASSERT_EQ(st.getDefaultContObjOpen(unsigned(db), 0, out, ctx), 1) << text(Errors::take());
    EXPECT_EQ(out->handle.kind, fciKindId);
    const fomHandle before = out->handle;
    EXPECT_GE(st.contTimestamp(out, ctx), 0);
    EXPECT_GT(st.contPhysicalPages(out, ctx), 0);
    EXPECT_EQ(memcmp(&before, &out->handle, sizeof before), 0);
    EXPECT_THAT(Errors::take(), IsEmpty());

    EXPECT_EQ(st.isDBValid(unsigned(db), ctx), 1);
    EXPECT_EQ(st.isDBValid(0, ctx), 0);
    EXPECT_EQ(st.isDBExist(unsigned(fd), nullptr, ctx), 0);
    EXPECT_EQ(st.isDBExist(0, "plain", ctx), 0);
    EXPECT_EQ(st.isDBExist(unsigned(fd), "plain", ctx), 1);
    EXPECT_EQ(st.isContObjExist(0, "x", ctx), 0);
    EXPECT_EQ(st.isContObjExist(unsigned(db), nullptr, ctx), 0);
    EXPECT_THAT(Errors::take(), IsEmpty());
    fvstHandle stale{};
    stale.handle.kind = fciKindId;
    EXPECT_EQ(st.contTimestamp(&stale, ctx), -1);
    EXPECT_EQ(st.contTimestamp(nullptr, ctx), -1);
}

// Control of a container moves to a partition and back, through the C++
// forms and the C interface's forms alike; ContControlledBy then names
// the partition, and 0 again once control went back.
TEST_F(Storage, ContainerControlMovesToAPartitionAndBack) {
    const int db = newDB("shared");
    const int east = newPartition("east");
    ASSERT_NE(db, 0) << text(Errors::take());
    ASSERT_NE(east, 0) << text(Errors::take());
    fvstHandle *nearDB = record(), *container = record();
    st.setHandleByDBID(nearDB, unsigned(db), ctx);
    ASSERT_EQ(st.createContObj(kContainerClass, nearDB, "moving", 0, 4, 10, container, ctx), 1)
        << text(Errors::take());
    ASSERT_EQ(st.closeContObj(container, 0, ctx), 1);
    ASSERT_NO_FATAL_FAILURE(commitAndBegin());

    struct Way {
        const char *what;
        std::function<int()> transfer, giveBack;
    } ways[] = {
        {"handle forms", [&] { return st.contTransferControl(container, unsigned(east), ctx); },
         [&] { return st.contReturnControl(container, ctx); }},
        {"C interface forms",
         [&] { return st.transferControlContObj(container, unsigned(east), ctx); },
         [&] { return st.returnControlContObj(container, ctx); }},
    };
    for (const Way &w : ways) {
        SCOPED_TRACE(w.what);
        ASSERT_EQ(w.transfer(), 1) << text(Errors::take());
        ASSERT_NO_FATAL_FAILURE(commitAndBegin());
        EXPECT_EQ(st.contControlledBy(container, ctx), east);
        EXPECT_EQ(st.contObjControlledBy(container, ctx), east);
        ASSERT_EQ(w.giveBack(), 1) << text(Errors::take());
        ASSERT_NO_FATAL_FAILURE(commitAndBegin());
        EXPECT_EQ(st.contControlledBy(container, ctx), 0);
    }
    EXPECT_THAT(Errors::take(), IsEmpty());
}

// The offline mode takes its two values and refuses others unchanged; a
// database's read-only flag goes on and off; a deleted database is gone.
TEST_F(Storage, OfflineModeReadOnlyAndDeletion) {
    const int before = st.getOfflineMode(ctx);
    for (int mode : {1, 0}) {
        EXPECT_EQ(st.setOfflineMode(mode, ctx), 1);
        EXPECT_EQ(st.getOfflineMode(ctx), mode);
    }
    EXPECT_NE(st.setOfflineMode(7, ctx), 1);
    EXPECT_EQ(st.getOfflineMode(ctx), 0);
    EXPECT_THAT(Errors::take(), Not(IsEmpty()));
    st.setOfflineMode(before, ctx);

    const int db = newDB("flagged");
    ASSERT_NE(db, 0) << text(Errors::take());
    ASSERT_NO_FATAL_FAILURE(commitAndBegin());
    EXPECT_EQ(st.isReadOnly(unsigned(db), ctx), 0);
    st.setReadOnly(unsigned(db), 1, ctx);
    ASSERT_NO_FATAL_FAILURE(commitAndBegin());
    EXPECT_EQ(st.isReadOnly(unsigned(db), ctx), 1);
    st.setReadOnly(unsigned(db), 0, ctx);
    ASSERT_NO_FATAL_FAILURE(commitAndBegin());
    EXPECT_EQ(st.isReadOnly(unsigned(db), ctx), 0);

    EXPECT_EQ(st.deleteDB(unsigned(db), ctx), 1) << text(Errors::take());
    ASSERT_NO_FATAL_FAILURE(commitAndBegin());
    EXPECT_EQ(st.isDBExist(unsigned(fd), "flagged", ctx), 0);
    EXPECT_EQ(st.deleteDB(0, ctx), 0);
    EXPECT_THAT(Errors::take(), Not(IsEmpty()));
}

// The walks over a database's containers, its containers by class and
// the federation's containers by class deliver the same containers, each
// once; the tidy of the federation reports into its file.
TEST_F(Storage, ContainerWalksAgreeAndTidyReports) {
    const int db = newDB("counted");
    ASSERT_NE(db, 0) << text(Errors::take());
    fvstHandle *nearDB = record(), *made = record();
    st.setHandleByDBID(nearDB, unsigned(db), ctx);
    for (const char *name : {"a", "b", "c"})
        ASSERT_EQ(st.createContObj(kContainerClass, nearDB, name, 0, 4, 10, made, ctx), 1)
            << text(Errors::take());
    ASSERT_EQ(st.closeContObj(made, 0, ctx), 1);
    ASSERT_NO_FATAL_FAILURE(commitAndBegin());

    auto names = [&](auto init, auto next) {
        std::vector<std::string> out;
        fciIterator it{};
        if (init(&it) != 1) return out;
        for (int guard = 0; guard < 50 && next(&it) == 1; ++guard) {
            const char *name = st.getContObjName(reinterpret_cast<fvstHandle *>(&it.handle), ctx);
            if (st.contObjContainedIn(reinterpret_cast<fvstHandle *>(&it.handle), ctx) == db)
                out.push_back(name != nullptr ? name : "");
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    const auto walked = names(
        [&](fciIterator *it) { return st.dbItrInit(unsigned(db), 0, it, ctx); },
        [&](fciIterator *it) { return st.dbItrNext(it, ctx); });
    const auto scanned = names(
        [&](fciIterator *it) {
            return st.dbScanItrInit(unsigned(db), kContainerClass, 0, it, ctx);
        },
        [&](fciIterator *it) { return st.dbScanItrNext(it, ctx); });
    const auto federated = names(
        [&](fciIterator *it) {
            return st.fdScanItrInit(unsigned(fd), kContainerClass, 0, it, ctx);
        },
        [&](fciIterator *it) { return st.fdScanItrNext(it, ctx); });
    EXPECT_THAT(walked, ::testing::IsSupersetOf({"a", "b", "c"}));
    EXPECT_EQ(scanned, walked);
    EXPECT_EQ(federated, walked);
    EXPECT_THAT(Errors::take(), IsEmpty());

    const std::string report = dir.file("tidy.report");
    EXPECT_EQ(st.tidyFD(unsigned(fd), report.c_str(), ctx), 1) << text(Errors::take());
    EXPECT_FALSE(contentsOf(report).empty());
    EXPECT_EQ(st.tidyFD(unsigned(fd), "/nonexistent-dir/tidy.report", ctx), 0);
    EXPECT_THAT(Errors::take(), IsEmpty());
}

// Reading a database without a quorum is switched on and off per session;
// switching off what is not on is the kernel's refusal. A view of a
// database of one image is negotiated without asking any server.
TEST_F(Storage, NonQuorumReadSwitchAndViewOfOneImage) {
    const int db = newDB("quorum");
    ASSERT_NE(db, 0) << text(Errors::take());
    ASSERT_NO_FATAL_FAILURE(commitAndBegin());
    constexpr int done = 2000;
    EXPECT_EQ(st.isNonQuorumReadEnabled(unsigned(db), ctx), 0);
    EXPECT_EQ(st.enableNonQuorumRead(unsigned(db), ctx), done);
    EXPECT_NE(st.isNonQuorumReadEnabled(unsigned(db), ctx), 0);
    EXPECT_EQ(st.disableNonQuorumRead(unsigned(db), ctx), done);
    EXPECT_EQ(st.isNonQuorumReadEnabled(unsigned(db), ctx), 0);
    EXPECT_THAT(Errors::take(), IsEmpty());
    EXPECT_EQ(st.disableNonQuorumRead(unsigned(db), ctx), 0);
    EXPECT_THAT(Errors::numbers(), ElementsAre(4390u));
    EXPECT_EQ(st.negotiateDBView(unsigned(db), 1, ctx), done);
    EXPECT_THAT(Errors::take(), IsEmpty());
}

// A container open for read in one context is refreshed after another
// context, with a session of its own, committed a change to it: the
// refresh reports the change once, and nothing when nothing changed.
TEST_F(Storage, RefreshOpenReportsAnotherSessionsCommit) {
    const int db = newDB("watched");
    ASSERT_NE(db, 0) << text(Errors::take());
    fvstHandle *nearDB = record(), *made = record();
    st.setHandleByDBID(nearDB, unsigned(db), ctx);
    ASSERT_EQ(st.createContObj(kContainerClass, nearDB, "box", 0, 4, 10, made, ctx), 1)
        << text(Errors::take());
    ASSERT_EQ(st.closeContObj(made, 0, ctx), 1);
    ASSERT_NO_FATAL_FAILURE(commitAndBegin());
    fvstHandle *reader = record();
    // The container stays open for read; the record only names it, as a
    // refresh closes the container's own object first.
    ASSERT_EQ(st.openContObj(unsigned(db), "box", 1, reader, ctx), 1) << text(Errors::take());
    ASSERT_EQ(st.closeContObj(reader, 0, ctx), 1);
    EXPECT_EQ(st.refreshOpen(reader, 1, ctx), 0) << text(Errors::take());

    void *other = st.initThread(64, 200, 2000);
    ASSERT_NE(other, nullptr);
    st.regErrorHandler(fvsttest::recordError, other);
    ASSERT_EQ(st.noLock(other), 1);
    int32_t otherCell = 0;
    ASSERT_EQ(st.startTrans(&otherCell, 0, 0, 2, boot.c_str(), 0, other), fd)
        << text(Errors::take());
    fvstHandle *writer = st.newHandle(other), *inside = st.newHandle(other);
    ASSERT_EQ(st.openContObj(unsigned(db), "box", 2, writer, other), 1) << text(Errors::take());
    ASSERT_EQ(st.createContObj(kContainerClass, writer, "", 0, 4, 10, inside, other), 1)
        << text(Errors::take());
    st.deleteHandle(inside, other);
    st.deleteHandle(writer, other);
    ASSERT_EQ(st.commitTrans(&otherCell, other), 1) << text(Errors::take());
    st.termThread(other);

    EXPECT_EQ(st.refreshOpen(reader, 1, ctx), 1) << text(Errors::take());
    EXPECT_EQ(st.refreshOpen(reader, 1, ctx), 0);
}

// A database's only image moves to a partition, its control to another
// and back to the federation's own; a deleted partition is no longer valid. Both spellings
// of the plain availability question answer alike.
TEST_F(Storage, DatabaseMovesBetweenPartitionsAndAPartitionIsDeleted) {
    const int db = newDB("travelling");
    const int east = newPartition("east"), west = newPartition("west");
    ASSERT_NE(db, 0) << text(Errors::take());
    ASSERT_NE(east, 0) << text(Errors::take());
    ASSERT_NE(west, 0) << text(Errors::take());
    ASSERT_NO_FATAL_FAILURE(commitAndBegin());
    const int boot = st.getFDBootAP(unsigned(fd), ctx);
    EXPECT_EQ(st.fdControlledBy(unsigned(fd), ctx), boot);
    EXPECT_EQ(st.containingPartition(unsigned(db), ctx), boot);

    ASSERT_EQ(st.changePartition(unsigned(db), unsigned(east), ctx), 1) << text(Errors::take());
    ASSERT_NO_FATAL_FAILURE(commitAndBegin());
    EXPECT_EQ(st.containingPartition(unsigned(db), ctx), east);
    EXPECT_EQ(st.dbControlledBy(unsigned(db), ctx), east);
    ASSERT_EQ(st.transferControlDB(unsigned(db), unsigned(west), ctx), 1) << text(Errors::take());
    ASSERT_NO_FATAL_FAILURE(commitAndBegin());
    EXPECT_EQ(st.dbControlledBy(unsigned(db), ctx), west);
    // Returned control goes to the federation's own partition.
    ASSERT_EQ(st.returnControlDB(unsigned(db), ctx), 1) << text(Errors::take());
    ASSERT_NO_FATAL_FAILURE(commitAndBegin());
    EXPECT_EQ(st.dbControlledBy(unsigned(db), ctx), boot);

    EXPECT_EQ(st.apIsAvailable(unsigned(west)), st.apIsAvaliable(unsigned(west)));
    EXPECT_EQ(st.apReturnAll(unsigned(west), ctx), 1) << text(Errors::take());
    EXPECT_EQ(st.returnAllAP(unsigned(west), ctx), 1) << text(Errors::take());
    EXPECT_EQ(st.apDelete(unsigned(west), ctx), 1) << text(Errors::take());
    ASSERT_NO_FATAL_FAILURE(commitAndBegin());
    EXPECT_EQ(st.isAPValid(unsigned(west), ctx), 0);
    EXPECT_EQ(st.isAPValid(unsigned(east), ctx), 1);
    EXPECT_EQ(st.apDelete(0, ctx), 0);
    EXPECT_THAT(Errors::take(), Not(IsEmpty()));
}

// Null records, iteration records and required texts, and a null
// context, are the binding's refusal: 16000 at level 3 and the entry's
// failure value, before the kernel is asked (nothing else is reported).
TEST_F(Storage, NullInputsAreRefusedBeforeTheKernel) {
    fvstHandle *h = record();
    fciIterator iterator{};
    struct Case {
        const char *what;
        std::function<long()> call;
        long failure;
    } cases[] = {
        {"NewDB name",
         [&] { return long(st.newDB(unsigned(fd), nullptr, 0, 0, nullptr, nullptr, 1, 0, ctx)); },
         0},
        {"OpenDB name", [&] { return long(st.openDB(unsigned(fd), nullptr, 1, ctx)); }, 0},
        {"NewAP name",
         [&] { return long(st.newAP(unsigned(fd), nullptr, "", "", "", "", "", "", "", ctx)); }, 0},
        {"NewAP lock host",
         [&] { return long(st.newAP(unsigned(fd), "x", nullptr, "", "", "", "", "", "", ctx)); },
         0},
        {"CreateDBinAP name",
         [&] {
             return long(
                 st.createDBinAP(unsigned(fd), 1, nullptr, 0, 0, nullptr, nullptr, 1, 0, ctx));
         },
         0},
        {"OpenAP name", [&] { return long(st.openAP(unsigned(fd), nullptr, 0, ctx)); }, 0},
        {"CreateContObj near",
         [&] { return long(st.createContObj(kContainerClass, nullptr, "c", 0, 4, 10, h, ctx)); },
         0},
        {"CreateContObj out",
         [&] { return long(st.createContObj(kContainerClass, h, "c", 0, 4, 10, nullptr, ctx)); },
         0},
        {"CloseContObj", [&] { return long(st.closeContObj(nullptr, 0, ctx)); }, 0},
        {"GetDefaultContObjOpen out",
         [&] { return long(st.getDefaultContObjOpen(1, 0, nullptr, ctx)); }, 0},
        {"GetDBId", [&] { return long(st.getDBId(nullptr, ctx)); }, 0},
        {"SetHandleByDBID", [&] { return long(st.setHandleByDBID(nullptr, 1, ctx) != nullptr); },
         0},
        {"FDItrInit record", [&] { return long(st.fdItrInit(unsigned(fd), 0, nullptr, ctx)); }, 0},
        {"FDItrNext record", [&] { return long(st.fdItrNext(nullptr, ctx)); }, 0},
        {"FDForAPsItrNext record", [&] { return long(st.fdForAPsItrNext(nullptr, ctx)); }, 0},
        {"DumpCatalog path", [&] { return long(st.dumpCatalog(unsigned(fd), nullptr, 0, 1, ctx)); },
         0},
        {"ChangeFD path",
         [&] { return long(st.changeFD(unsigned(fd), nullptr, "h", 0, nullptr, ctx)); }, 0},
        {"ContTimestamp", [&] { return long(st.contTimestamp(nullptr, ctx)); }, -1},
        {"ContPhysicalPages", [&] { return long(st.contPhysicalPages(nullptr, ctx)); }, 0},
        {"FDItrInit context",
         [&] { return long(st.fdItrInit(unsigned(fd), 0, &iterator, nullptr)); }, 0},
        {"NewDB context",
         [&] { return long(st.newDB(unsigned(fd), "n", 0, 0, nullptr, nullptr, 1, 0, nullptr)); },
         0},
        {"GetDBName context", [&] { return long(st.getDBName(1, nullptr) != nullptr); }, 0},
        {"InitContainerItr context",
         [&] { return long(st.initContainerItr(1, 0, 3, nullptr) != nullptr); }, 0},
    };
    Errors::take();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.failure);
        const auto errors = Errors::take();
        ASSERT_EQ(errors.size(), 1u) << text(errors);
        EXPECT_EQ(errors[0].number, unsigned(fvstErrNullPtr));
        EXPECT_EQ(errors[0].level, 3);
    }
    // Nothing was made by any of them.
    EXPECT_EQ(st.isDBExist(unsigned(fd), "n", ctx), 0);
    EXPECT_EQ(st.isAPExist(unsigned(fd), "x", ctx), 0);
    EXPECT_EQ(h->handle.kind, 0);
    EXPECT_EQ(h->handle.data, nullptr);
}

}  // namespace
