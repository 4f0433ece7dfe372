// Creating a database, the pieces that stand alone: its file name in the
// partition's directory, the allocation of its id with the wrap from 65534
// to 2, the check of a requested id, and its initialised database root.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "sysdb_fixture.h"
#include "objects/fom_newdb.h"
#include "types/ftm.h"

namespace {

class NewDatabase : public SystemDatabase {
protected:
    // A database location with id db in the global catalog.
    void location(uint16_t db) {
        ASSERT_EQ(fomOpenCatOC(kSysDb, fomDBModeUpdate), fomSuccess);
        fomHandle h{};
        ASSERT_EQ(fomCreateLocObj(kSysDb, db, &h), fomSuccess) << errors();
        auto *rec = static_cast<fomDBLocation *>(h.data);
        rec->dbId = db;
        snprintf(rec->name, sizeof rec->name, "db%u", unsigned(db));
        fomCloseObj(&h, 0, om);
        ASSERT_EQ(fomCloseCatOC(kSysDb, fomDBModeUpdate), fomSuccess);
    }

    // Allocates an id from an FD root whose lastDBID is last; gives the
    // result, the id and the root's lastDBID afterwards.
    struct Allocation {
        fomResult result;
        uint16_t id;
        uint16_t recorded;
    };
    Allocation allocate(uint16_t last) {
        Allocation a{fomFailure, 0, 0};
        EXPECT_EQ(fomOpenCatOC(kSysDb, fomDBModeUpdate), fomSuccess);
        fomHandle root{};
        EXPECT_EQ(fomLookupFDRoot(kSysDb, &root, fomDBModeUpdate), fomSuccess) << errors();
        static_cast<fomRoot2 *>(root.data)->lastDBID = last;
        a.result = fomGetNextDBID(&root, &a.id);
        a.recorded = static_cast<fomRoot2 *>(root.data)->lastDBID;
        fomCloseObj(&root, 0, om);
        EXPECT_EQ(fomCloseCatOC(kSysDb, fomDBModeUpdate), fomSuccess);
        return a;
    }

    static std::string real(const std::string &path) {
        char host[fnmHostNameSize] = "", name[fnmPathNameSize] = "";
        fnmGetRealName("", path.c_str(), host, name);
        return name;
    }
};

TEST_F(NewDatabase, FileNamesLieInThePartitionsDirectoryUnlessAPathIsGiven) {
    const std::string other = dir.file("elsewhere");
    ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
    const std::string explicitFile = dir.file("chosen.file");
    struct Case {
        const char *label;
        const char *name;
        std::string path;
        int suffix;
        std::string expected;
    } cases[] = {
        {"the system database's directory", "sales", "", 0, real(dir.file("sales.catalogtest.DB"))},
        {"an image's suffix", "sales", "", 1, real(dir.file("sales.65535.catalogtest.DB"))},
        {"a given directory", "sales", other, 0, real(other + "/sales.catalogtest.DB")},
        {"a path that is no directory is the file", "sales", explicitFile, 0, real(explicitFile)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        char host[fomDBFileBufSize] = "";
        char path[fomDBFileBufSize] = "stale";
        ASSERT_EQ(fomNewDBFName(c.name, host, c.path.c_str(), path, kBootPartition, c.suffix),
                  fomSuccess)
            << errors();
        EXPECT_EQ(std::string(path), c.expected);
        if (c.path.empty()) {
            EXPECT_STREQ(host, om->fdFile.host);
        }
    }
}

TEST_F(NewDatabase, FileNameRefusesANullNameAndOneThatDoesNotFitTheCatalog) {
    char host[fomDBFileBufSize] = "";
    char path[fomDBFileBufSize] = "stale";
    EXPECT_EQ(fomNewDBFName(nullptr, host, "", path, kBootPartition, 0), fomFailure);
    EXPECT_STREQ(path, "");
    ASSERT_FALSE(signalled().empty());
    EXPECT_EQ(signalled().back().number, 2131);
    signalled().clear();
    const std::string longName(300, 'n');
    EXPECT_EQ(fomNewDBFName(longName.c_str(), host, "", path, kBootPartition, 0), fomFailure);
    ASSERT_FALSE(signalled().empty());
    EXPECT_EQ(signalled().back().number, 2131);
}

// A path or a file name that cannot be kept whole is refused with its
// length, never cut to a shorter one that names another file.
TEST_F(NewDatabase, APathOrFileNameThatDoesNotFitIsRefusedWhole) {
    // Repeated "/." keep naming the same directory at any length.
    auto padded = [](std::string directory, size_t length) {
        while (directory.size() + 2 <= length) directory += "/.";
        return directory;
    };
    const std::string deep = dir.file(std::string(240, 'd'));
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    struct Case {
        const char *label;
        std::string path;
    } cases[] = {
        {"a directory whose file name is longer than the catalog keeps", deep},
        {"a directory that fills the file-name buffer", padded(dir.path(), 1010)},
        {"a path longer than any path", padded(dir.path(), 1100)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        signalled().clear();
        char host[fomDBFileBufSize] = "";
        char path[fomDBFileBufSize] = "stale";
        EXPECT_EQ(fomNewDBFName("sales", host, c.path.c_str(), path, kBootPartition, 0),
                  fomFailure);
        EXPECT_STREQ(path, "");
        ASSERT_EQ(signalled().size(), 2u) << errors();
        EXPECT_EQ(signalled()[0].number, 2214u);
        EXPECT_EQ(signalled()[1].number, 2131u);
    }
}

TEST_F(NewDatabase, IdsFollowTheLastOneWrapToTwoAndSkipTakenOnes) {
    ASSERT_NO_FATAL_FAILURE(location(2));
    ASSERT_NO_FATAL_FAILURE(location(7));
    ASSERT_NO_FATAL_FAILURE(location(fomLastDBID));
    struct Case {
        uint16_t last;
        uint16_t expected;
    } cases[] = {
        {0, 3},                // a fresh root: from 2, which is taken
        {5, 6},                // the one after the last
        {6, 8},                // 7 is taken
        {fomLastDBID, 3},      // wraps from 65534 to 2, which is taken
        {fomLastDBID - 1, 3},  // 65534 is taken, then wraps
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.last);
        const Allocation a = allocate(c.last);
        ASSERT_EQ(a.result, fomSuccess) << errors();
        EXPECT_EQ(a.id, c.expected);
        EXPECT_EQ(a.recorded, c.expected);
    }
}

TEST_F(NewDatabase, ARequestedIdIsAcceptedOnlyWhenNoLocationHasIt) {
    ASSERT_NO_FATAL_FAILURE(location(9));
    EXPECT_EQ(fvCheckDBID(9), fomFailure);
    EXPECT_EQ(fvCheckDBID(10), fomSuccess);
}

TEST_F(NewDatabase, TheDatabaseRootNamesItsIdTheCatalogContainerAndTheSchemaVersion) {
    const uint16_t db = 12;
    ASSERT_NO_FATAL_FAILURE(makeDatabase(db, "twelve"));
    ASSERT_EQ(fomOpenCatOC(db, fomDBModeRead), fomSuccess);
    fomHandle root{};
    ASSERT_EQ(fomLookupDBRoot(&root, db, fomDBModeRead), fomSuccess) << errors();
    const auto *r = static_cast<const fomDBRoot2 *>(root.data);
    EXPECT_EQ(r->dbId, db);
    // The default container raised the highest id from the catalog's.
    EXPECT_EQ(r->hiOcId, uint32_t(fomDefaultContainer));
    EXPECT_EQ(r->indexSchemaVersion, ftm_schema_version_number());
    fomCloseObj(&root, 0, om);
    fomCloseCatOC(db, fomDBModeRead);
}

}  // namespace
