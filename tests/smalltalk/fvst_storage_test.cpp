// The storage hierarchy and the partitions as the Smalltalk side reaches
// them: libfvst loaded with dlopen, every entry bound by name. Each test
// works on a federation of its own, made by the helper program, in a
// transaction of a context of its own without a lock server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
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

}  // namespace
