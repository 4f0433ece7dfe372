// Databases in the session and stored file identities: string variables
// and their sizes, file identities that do not fit, the open-database
// table, opening and closing databases, finding them by name, and the
// catalog containers that failing lookups leave closed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "sysdb_fixture.h"
#include "objects/fom_file.h"
#include "objects/fom_obj.h"
#include "objects/fom_sdb.h"
#include "objects/fom_var.h"
#include "storage/objects/fsm_obj.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class Databases : public SystemDatabase {
protected:
    // A database object (id db, named name) in the boot partition's
    // catalog, left open for update with the catalog.
    fomHandle dbObject(uint16_t db, const char *name) {
        EXPECT_EQ(fomOpenCatOC(kSysDb, fomDBModeUpdate), fomSuccess);
        fomHandle h{};
        EXPECT_EQ(fomCreateDBObj(kSysDb, db, &h), fomSuccess) << errors();
        auto *rec = static_cast<fomDB2 *>(h.data);
        rec->dbId = db;
        snprintf(rec->name, sizeof rec->name, "%s", name);
        return h;
    }
    void location(uint16_t db, const char *name, uint32_t isFDDB) {
        ASSERT_EQ(fomOpenCatOC(kSysDb, fomDBModeUpdate), fomSuccess);
        fomHandle h{};
        ASSERT_EQ(fomCreateLocObj(kSysDb, db, &h), fomSuccess);
        auto *rec = static_cast<fomDBLocation *>(h.data);
        rec->dbId = db;
        rec->isFDDB = isFDDB;
        snprintf(rec->name, sizeof rec->name, "%s", name);
        fomCloseObj(&h, 0, om);
        ASSERT_EQ(fomCloseCatOC(kSysDb, fomDBModeUpdate), fomSuccess);
    }
    int catalogOpens(uint16_t db) {
        xfsmOc *p = fsmFindOcHash(db, fomCatalogContainer);
        return p == nullptr || p->lockMode == 0 ? 0 : p->openCount;
    }
    static uint32_t elements(fomVCB *var) {
        uint32_t n = 0;
        memcpy(&n, fomVarBytes(var), 4);
        return n;
    }
};

TEST_F(Databases, StringVariablesTakeTheirLengthPlusTwoAndEmptyRemovesTheVarray) {
    fomHandle h = dbObject(7, "seven");
    fnmDiskFileId *file = &static_cast<fomDB2 *>(h.data)->file;
    ASSERT_EQ(fomSetStringVar(file->path, "abcdefghij"), fomSuccess) << errors();
    EXPECT_EQ(elements(file->path), 12u);
    EXPECT_EQ(fsmHanObjSize(&file->path->handle), 4 + 12);
    ASSERT_EQ(fomSetStringVar(file->path, "abc"), fomSuccess);
    EXPECT_EQ(elements(file->path), 5u);
    EXPECT_EQ(fsmHanObjSize(&file->path->handle), 4 + 5);
    char text[64];
    ASSERT_EQ(fomCopyStringVar(file->path, text), fomSuccess);
    EXPECT_STREQ(text, "abc");
    ASSERT_EQ(fomSetStringVar(file->path, ""), fomSuccess);
    EXPECT_EQ(file->path->handle.slot, fomVarrayAbsent);
    ASSERT_EQ(fomCopyStringVar(file->path, text), fomSuccess);
    EXPECT_STREQ(text, "");
    fomCloseObj(&h, 0, om);
    EXPECT_EQ(fomCloseCatOC(kSysDb, fomDBModeUpdate), fomSuccess);
}

TEST_F(Databases, FileIdentitiesSurviveACommitAndOnesThatDoNotFitAreRefusedWhole) {
    fomHandle h = dbObject(7, "seven");
    fnmDiskFileId *file = &static_cast<fomDB2 *>(h.data)->file;
    ASSERT_EQ(fomSetFileIdByPtr(file, "hostA", "/data/seven.fv"), fomSuccess);
    // A host of 256 characters would not read back into a file id.
    const std::string longHost(256, 'h');
    EXPECT_EQ(fomSetFileIdByPtr(file, longHost.c_str(), "/data/other.fv"), fomFailure);
    EXPECT_THAT(numbers(), ElementsAre(fomMsgCatAccess));
    const std::string longPath(1025, 'p');
    EXPECT_EQ(fomSetFileIdPath(file, longPath.c_str()), fomFailure);
    EXPECT_EQ(fomSetFileIdHost(file, std::string(255, 'h').c_str()), fomSuccess);
    ASSERT_EQ(fomSetFileIdHost(file, "hostA"), fomSuccess);
    fomCloseObj(&h, 0, om);
    ASSERT_EQ(fomCloseCatOC(kSysDb, fomDBModeUpdate), fomSuccess);
    ASSERT_NO_FATAL_FAILURE(commit());

    fomHandle again{};
    ASSERT_EQ(fomOpenDBObj(kSysDb, 7, &again, fomDBModeRead), fomSuccess) << errors();
    fomFileId id;
    ASSERT_EQ(fomGetFileId(&static_cast<fomDB2 *>(again.data)->file, &id), fomSuccess);
    EXPECT_STREQ(id.host, "hostA");
    EXPECT_STREQ(id.path, "/data/seven.fv");
    fomCloseObj(&again, 0, om);
    EXPECT_EQ(fomCloseCatOC(kSysDb, fomDBModeRead), fomSuccess);
}

TEST_F(Databases, DeletingAFileNamedByAnIdentityRemovesIt) {
    const std::string path = dir.file("gone.fv");
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    fomHandle h = dbObject(7, "seven");
    fnmDiskFileId *file = &static_cast<fomDB2 *>(h.data)->file;
    ASSERT_EQ(fomSetFileIdByPtr(file, "", path.c_str()), fomSuccess);
    EXPECT_EQ(fomDeleteFile(file), fomSuccess);
    EXPECT_EQ(access(path.c_str(), F_OK), -1);
    EXPECT_EQ(fomDeleteFile(file), fomFailure);
    EXPECT_THAT(numbers(), ElementsAre(fomMsgCatAccess));
    fomCloseObj(&h, 0, om);
    EXPECT_EQ(fomCloseCatOC(kSysDb, fomDBModeUpdate), fomSuccess);
}

TEST_F(Databases, NamesFindTheBootPartitionsDatabaseFirstAndNeverAPartition) {
    fomHandle h = dbObject(5, "sales");
    fomCloseObj(&h, 0, om);
    ASSERT_EQ(fomCloseCatOC(kSysDb, fomDBModeUpdate), fomSuccess);
    ASSERT_NO_FATAL_FAILURE(location(9, "sales", 0));
    ASSERT_NO_FATAL_FAILURE(location(11, "north", 0));
    ASSERT_NO_FATAL_FAILURE(location(4, "east", 1));
    const int opens = catalogOpens(kSysDb);
    EXPECT_EQ(fomGetDBID(1, "sales"), 5);
    EXPECT_EQ(fomGetDBID(1, "north"), 11);
    EXPECT_EQ(fomGetLFDID(1, "east"), 4);
    EXPECT_THAT(numbers(), IsEmpty());
    EXPECT_EQ(fomGetDBID(1, "east"), 0);
    EXPECT_THAT(numbers(), ElementsAre(fomMsgNoDBName));
    EXPECT_EQ(signalled()[0].text, "Object Manager: No Database exists with name east");
    signalled().clear();
    EXPECT_EQ(fomGetLFDID(1, "north"), 0);
    EXPECT_THAT(numbers(), ElementsAre(fomMsgBadPartitionName));
    // With signalling off an unknown name is silent.
    signalled().clear();
    ASSERT_EQ(fomClearSignalErr(), fomSuccess);
    EXPECT_EQ(fomGetDBID(1, "nowhere"), 0);
    EXPECT_THAT(numbers(), IsEmpty());
    // Every lookup, found or not, closed the catalog it opened.
    EXPECT_EQ(catalogOpens(kSysDb), opens);
}

TEST_F(Databases, FailingLookupsCloseTheCatalogsTheyOpened) {
    ASSERT_NO_FATAL_FAILURE(location(9, "nine", 0));
    // The caller's own open of the catalog, under the lookups'.
    ASSERT_EQ(fomOpenCatOC(kSysDb, fomDBModeUpdate), fomSuccess);
    const int opens = catalogOpens(kSysDb);
    fomHandle h{};
    char name[fomCatNameSize];
    uint16_t oc = 0;
    uint32_t flag = 0;
    const std::vector<std::pair<const char *, std::function<fomResult()>>> lookups = {
        {"database object", [&] { return fomOpenDBObj(kSysDb, 77, &h, fomDBModeRead); }},
        {"database object probe", [&] { return fomProbeDBObj(kSysDb, 77, &h, fomDBModeRead); }},
        {"location", [&] { return fomOpenLocObj(kSysDb, 77, &h, fomDBModeRead); }},
        {"location probe", [&] { return fomProbeLocObj(kSysDb, 77, &h, fomDBModeRead); }},
        {"root", [&] { return fomOpenDBRootObj(kSysDb, 77, &h, fomDBModeRead); }},
        {"name", [&] { return fomGetDBName(77, name); }},
        {"exists", [&] { return fomDBExists(77); }},
        {"system flag", [&] { return fomIsDBFDDB(77, &flag); }},
        {"container entry", [&] { return fomOpenOCObj(kSysDb, 900, &h, fomDBModeRead); }},
        {"container", [&] { return fomOCExists(kSysDb, 900); }},
        {"container name", [&] { return fomOCLookupByName(kSysDb, "none", &oc); }},
        {"location of a container", [&] { return fomOCLocation(kSysDb, 900, &oc); }},
        {"database by name", [&] { return fomResult(fomGetDBID(1, "nobody")); }},
    };
    for (const auto &l : lookups) {
        EXPECT_NE(l.second(), fomSuccess) << l.first;
        EXPECT_EQ(catalogOpens(kSysDb), opens) << l.first;
    }
    // Found: the object's catalog stays open for the caller.
    ASSERT_EQ(fomOpenLocObj(kSysDb, 9, &h, fomDBModeRead), fomSuccess);
    EXPECT_EQ(catalogOpens(kSysDb), opens + 1);
    fomCloseObj(&h, 0, om);
    EXPECT_EQ(fomCloseCatOC(kSysDb, fomDBModeRead), fomSuccess);
    EXPECT_EQ(catalogOpens(kSysDb), opens);
}

TEST_F(Databases, OpeningAndClosingNamesTheirErrors) {
    ASSERT_NO_FATAL_FAILURE(makeDatabase(5, "five"));
    EXPECT_EQ(fomOpenDB(fomGlobalDB, fomDBModeRead), fomFailure);
    EXPECT_THAT(numbers(), ElementsAre(fomMsgGlobalDBOpen));
    EXPECT_EQ(signalled()[0].text, "Object Manager: internal error: Attempt to open global DB 1.");

    // A second open nests; the first close only unnests.
    fomDBEntry *e = nullptr;
    ASSERT_EQ(fomDBOpened(5, &e), fomSuccess);
    const int16_t nesting = e->nesting;
    ASSERT_EQ(fomOpenDB(5, fomDBModeRead), fomSuccess);
    EXPECT_EQ(e->nesting, nesting + 1);
    signalled().clear();
    EXPECT_EQ(fomCloseDB(5, 0), fomSuccess);
    EXPECT_THAT(numbers(), ElementsAre(fomMsgDBCloseMode));
    EXPECT_EQ(e->nesting, nesting);
    EXPECT_EQ(fomDBOpened(5, nullptr), fomSuccess);

    struct Case {
        uint16_t db;
        uint32_t message;
    };
    for (const Case &c : {Case{6, fomMsgCloseDBNotOpen}, Case{0, fomMsgInvalidDB}}) {
        signalled().clear();
        EXPECT_EQ(fomCloseDB(c.db, 1), fomFailure);
        EXPECT_THAT(numbers(), ElementsAre(c.message)) << c.db;
    }
    // Update while the FD is open for read.
    signalled().clear();
    om->tranOpenMode = fomDBModeRead;
    EXPECT_EQ(fomOpenDB(5, fomDBModeUpdate), fomFailure);
    EXPECT_THAT(numbers(), ElementsAre(fomMsgFDReadOnly));
    om->tranOpenMode = fomDBModeUpdate;
    uint8_t mode = 0;
    EXPECT_EQ(fomQueryDBStats(5, &mode), fomSuccess);
    EXPECT_EQ(mode, fomDBModeUpdate);
    EXPECT_EQ(fomQueryDBStats(6, &mode), fomSuccess);
    EXPECT_EQ(mode, 0);
    uint32_t isFDDB = 9;
    EXPECT_EQ(fomIsDBFDDB(5, &isFDDB), fomSuccess);
    EXPECT_EQ(isFDDB, 0u);
    EXPECT_EQ(fomIsValidDB(5), fomSuccess);
    EXPECT_EQ(fomIsValidDB(kSysDb), fomFailure);
}

TEST_F(Databases, TheOpenDatabaseTableFillsItsHeadBlockBeforeReusingOlderOnes) {
    fomResetOpenDBs();
    fomOpenDBBlock *first = om->openDBs;
    ASSERT_NE(first, nullptr);
    for (uint16_t db = 20; db < 28; db++)
        ASSERT_EQ(fomAddDB(db, nullptr, fomDBModeRead, 0), fomSuccess);
    EXPECT_EQ(om->openDBs, first);
    ASSERT_EQ(fomAddDB(28, nullptr, fomDBModeRead, 0), fomSuccess);
    fomOpenDBBlock *second = om->openDBs;
    EXPECT_NE(second, first);
    EXPECT_EQ(second->next, first);
    // A freed entry of the first block waits until the head block is full.
    first->entries[3].dbId = 0;
    ASSERT_EQ(fomAddDB(29, nullptr, fomDBModeRead, 0), fomSuccess);
    EXPECT_EQ(second->entries[1].dbId, 29);
    for (uint16_t db = 30; db < 36; db++)
        ASSERT_EQ(fomAddDB(db, nullptr, fomDBModeRead, 0), fomSuccess);
    EXPECT_EQ(om->openDBs, second);
    ASSERT_EQ(fomAddDB(36, nullptr, fomDBModeRead, 0), fomSuccess);
    EXPECT_EQ(first->entries[3].dbId, 36);
    EXPECT_EQ(om->openDBs, second);
    ASSERT_EQ(fomAddDB(40, nullptr, fomDBModeCreated, 0), fomSuccess);
    uint8_t mode = 0;
    fomQueryDBStats(40, &mode);
    EXPECT_EQ(mode, fomDBModeUpdate);
    EXPECT_EQ(fomAddDB(0, nullptr, fomDBModeRead, 0), fomFailure);
    EXPECT_THAT(numbers(), IsEmpty());
    fomResetOpenDBs();
}

// The fixture's FD has no partitions: its boot partition is 0xFFFF and
// the boot partition's system database is database 1. Every lookup that
// goes from the boot partition to its database must take that step.
TEST_F(Databases, TheBootPartitionOfAnFDWithoutPartitionsIsReachedThroughDatabaseOne) {
    ASSERT_EQ(om->bootPartition, fomNoBootPartition);
    EXPECT_EQ(fomGetPageSize(), uint16_t(pageSize)) << errors();

    // Names of containers the boot partition controls: database 1 is in
    // the partition's reference cache (as after fomBRmakeFD or during a
    // recovery); its containers have no location records, so the lookups
    // fall through to the database's own catalog.
    ASSERT_EQ(fomUpdateSDBCache(fomGlobalDB), fomSuccess);
    char name[64] = "";
    uint16_t length = 0;
    const fsmOID defaultContainer{fomGlobalDB, fomDefaultContainer, 0, 0};
    EXPECT_EQ(fomLocalGetCName(&defaultContainer, name, sizeof name, &length), fomEnd) << errors();
    uint16_t container = 7;
    uint32_t physical = 7;
    EXPECT_NE(fomLocalOCLookup(&container, &physical, fomGlobalDB, "_fvDefaultContObj"), fomFailure)
        << errors();
    EXPECT_EQ(container, 0);
    EXPECT_EQ(fomOCLookupByName(fomGlobalDB, "_fvDefaultContObj", &container), fomSuccess);
    EXPECT_EQ(container, fomDefaultContainer);
    // A container of a database in the cache, not yet open in the
    // transaction, is looked for in the boot partition first, then in
    // its own file.
    ASSERT_NO_FATAL_FAILURE(makeDatabase(9, "nine"));
    ASSERT_NO_FATAL_FAILURE(commit());
    ASSERT_EQ(fomUpdateSDBCache(9), fomSuccess);
    const uint32_t nineDefault = 9u | (uint32_t(fomDefaultContainer) << 16);
    EXPECT_EQ(fomOpenOC(nineDefault, nullptr, fomDBModeRead), fomSuccess) << errors();
    EXPECT_EQ(fomCloseOC(9, fomDefaultContainer, 1, nullptr), fomSuccess);
    EXPECT_THAT(numbers(), IsEmpty());

    // A commit that holds and downgrades keeps the boot partition's system
    // database open for update.
    releaseObjects();
    fsmSetAllowOpenCatalogsAtCommit(1);
    ASSERT_EQ(fomCommitH(0, 2), fomSuccess) << errors();
    fomDBEntry *e = nullptr;
    ASSERT_EQ(fomDBOpened(kSysDb, &e), fomSuccess);
    EXPECT_EQ(e->mode, fomDBModeUpdate);
    uint32_t isFDDB = 0;
    EXPECT_EQ(fomIsDBFDDB(kSysDb, &isFDDB), fomSuccess);
    EXPECT_EQ(isFDDB, 1u);
}

}  // namespace
