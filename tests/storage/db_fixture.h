// The shared fixtures of the storage tests that work on a real database
// file (db_file.h does the work):
// - DbSession: a fresh session (StorageSession) with the storage manager
//   started, the real page writers registered as the cache's victim
//   writers, and a temporary directory for the test's files;
// - DbFileSession: in addition one database file "db.fv" of one image made
//   by the page I/O (fd, image), and a transaction record (tr) that is the
//   session's current; the records it collects are dropped at the end.
// Fixtures that describe a container of their own build on DbFileSession;
// those that make their files through the file layer build on DbSession.
#ifndef FV_TESTS_STORAGE_DB_FIXTURE_H
#define FV_TESTS_STORAGE_DB_FIXTURE_H

#include "db_file.h"
#include "fvtest.h"
#include "storage_fixture.h"

class DbSession : public StorageSession {
protected:
    // How the storage manager starts; a derived fixture sets them in its
    // constructor, or in its SetUp before calling this one.
    unsigned pageSize = 8192;
    unsigned initialBuffers = 16;
    unsigned maxBuffers = 0;   // 0: the pool grows
    bool largeVictims = true;  // dirty large buffers go through the large-object writer

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StorageSession::SetUp());
        ASSERT_EQ(dbtest::startStorage(pageSize, initialBuffers, maxBuffers, largeVictims), fsmOK);
    }

    fvtest::TempDir dir;
};

class DbFileSession : public DbSession, protected dbtest::DbFile {
protected:
    // The database number of the file; set like the settings above.
    uint16_t dbId = 1;

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(DbSession::SetUp());
        ASSERT_EQ(makeFile(dbId, dir.file("db.fv")), fsmOK);
    }
    void TearDown() override {
        detachTran();
        DbSession::TearDown();
        freeTran();
    }

    static size_t records(const tfsmSP *list) { return dbtest::records(list); }
};

#endif
