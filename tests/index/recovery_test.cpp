// Global indexes rolled back by recovery in a new process, with the lock
// server in a process of its own: a writer changes the entries of a unique
// database-scope index and of a federation-scope index (it deletes indexed
// objects) and is killed before its commit; a process started afresh,
// which has loaded no schema yet, opens the federation through the C++
// interface with recovery as its first act, as an application does after
// a crash. The recovery puts every entry back, and both indexes hold every
// committed object again.
//
// The class and the objects are made through the stored schema (schema
// "Shop"), so that the new process knows the class only once it loads the
// schema, as an application's does.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "api/fpi_index.h"
#include "index/fim_btree.h"
#include "index/fim_open.h"
#include "index/fim_page.h"
#include "objects/fom_index.h"
#include "objects/fom_session.h"
#include "objects/fom_tran.h"
#include "objlocks_ls_fixture.h"
#include "runtime_schema.h"
#include "schema_fixture.h"
#include "scope_fixture.h"

namespace {

using namespace schematest;

constexpr uint16_t kDb = 7;
constexpr int kObjects = 10;

// The objects of an index in key order, and the identifier tree's entries.
scopes::Entries entriesOf(const fsmOID &index) {
    scopes::Entries e;
    scopes::readEntries(index, &e);
    return e;
}

bool sameOids(const std::vector<fsmOID> &a, const std::vector<fsmOID> &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (packId(a[i]) != packId(b[i])) return false;
    return true;
}

class IndexRecovery : public objlocks::WithLockServer<RuntimeSchema> {
protected:
    // Commits, resets the boot and starts the lock server, then runs change
    // in a child process with a session of its own (its journal named after
    // it) that journals its transaction at the lock server, and is killed
    // before its commit.
    fvtest::ChildResult killedWriter(const std::function<int()> &change) {
        releaseObjects();
        EXPECT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();
        EXPECT_EQ(fomResetBoot(), fomSuccess) << errors();
        EXPECT_NO_FATAL_FAILURE(startServer());
        const std::string boot = bootFile;
        return fvtest::runInChild([&] {
            fcmSession *session = fcmSessionCreate(fcmComponentParamEnd);
            if (session == nullptr) _exit(2);
            fcmSessionCurrentSet(session);
            if (dbtest::startStorage(pageSize, initialBuffers, maxBuffers, true) != fsmOK) _exit(2);
            ws = fsmGetWS();
            om = fomGetWS();
            ws->noLog = 0;
            fomLock();
            fsmLock();
            int32_t id = 0;
            uint32_t fd = 0;
            if (fomBeginTran(&id, 0, 0) != fomSuccess ||
                fomGetFDID(nullptr, boot.c_str(), &fd, fomDBModeUpdate, nullptr) != fomSuccess)
                _exit(3);
            if (const int step = change()) _exit(step);
            kill(getpid(), SIGKILL);
            _exit(2);
        });
    }
};

TEST_F(IndexRecovery, RecoveryAsTheFirstActOfANewProcessPutsBackEveryIndexEntry) {
    unsigned member = 0, rec = 0;
    {
        // Let go before the commit: a schema object kept open over it would
        // be written as an open one.
        ftiSchemaRef shop;
        ASSERT_NO_FATAL_FAILURE(makeShop(shop, 50));
        rec = intClass(shop, "Rec", "a", &member);
        ASSERT_NE(rec, 0u) << errors();
    }
    ASSERT_NO_FATAL_FAILURE(activate({rec}));
    fpiIndexInitVTables();
    ASSERT_NO_FATAL_FAILURE(makeDatabase(kDb, "indexed"));
    const fomHandle nearDb = closed(fsmOID{kDb, 2, 0, 0});
    std::vector<fsmOID> objects;
    for (int i = 0; i < kObjects; i++) {
        fomHandle h{};
        ASSERT_EQ(fomNewObj(rec, &nearDb, &h, 0, 0, 0, nullptr), fomSuccess) << errors();
        const int32_t value = i * 10;
        memcpy(static_cast<uint8_t *>(h.data) + ftmMemberOffset(rec, member), &value,
               sizeof value);
        fsmOID oid{};
        fomHanFillOid(&h, &oid);
        objects.push_back(oid);
        fomCloseObj(&h, 0, om);
    }
    // A unique index of the database and an index of the federation.
    std::vector<fsmOID> indexes;
    for (int kind : {3, 2}) {
        fpiHandle<fvObj> nearFirst(fpiIdFromOid(objects[0]));
        fvKeyDesc *desc = new (nearFirst) fvKeyDesc(rec, kind == 3 ? 1 : 0);
        fpiHandle<fvKeyDesc> hd(desc);
        fpiHandle<fvKeyField> f(new (hd) fvKeyField(rec, "a", 0, 0));
        ASSERT_EQ(desc->addField(f), 1) << errors();
        const fomHandle descHandle = closed(fpiOidFromId(hd.id()));
        hd.nullify();
        fomHandle scope{};
        scope.kind = uint8_t(kind);
        scope.oid = fsmOID{uint16_t(kind == 3 ? kDb : 1), 0, 0, 0};
        ASSERT_EQ(fomNewIndex(fpiTypeKeyedIndex, kind, &scope, &descHandle), fomSuccess)
            << errors();
        uint32_t count = 0;
        fsmOID *ids = nullptr;
        ASSERT_EQ(fomGetIndexAllIndexesInScope(&count, &ids, &scope), fomSuccess);
        ASSERT_EQ(count, 1u);
        indexes.push_back(ids[0]);
        free(ids);
    }

    // The writer deletes two of the objects, which takes their entries out
    // of both indexes at once, and dies.
    const fsmOID doomed[] = {objects[3], objects[kObjects - 1]};
    const fvtest::ChildResult killed = killedWriter([&] {
        for (const fsmOID &o : doomed) {
            fomHandle h = closed(o);
            if (fomOpenObj(&h, fomOpenUpdate, 0, om) != fomSuccess) return 6;
            if (fomDeleteObj(&h, nullptr, nullptr) != fomSuccess) return 7;
        }
        return 0;
    });
    ASSERT_TRUE(killed.signaled) << "exit " << killed.exitStatus << "\n" << killed.err;

    std::map<std::string, unsigned long> values = {{"dbIndex", packId(indexes[0])},
                                                   {"fdIndex", packId(indexes[1])}};
    for (int i = 0; i < kObjects; i++) values["object" + std::to_string(i)] = packId(objects[i]);
    const fvtest::ChildResult child =
        runNewProcess("RecoveryIsTheFirstAct", bootFile, values);
    EXPECT_TRUE(child.exited) << child.out << child.err;
    EXPECT_EQ(child.exitStatus, 0) << child.out << child.err;
    EXPECT_NE(child.out.find("[       OK ] InNewProcess."), std::string::npos) << child.out;
}

class InNewProcess : public NewProcess {};

FVTEST_CHILD_F(InNewProcess, RecoveryIsTheFirstAct, kBootEnv) {
    // The application's start: a transaction, and the federation opened
    // with recovery.
    fomInstallRecoveryDriver();  // as process start does
    ws->noLog = 0;               // an application journals
    fomLock();                   // at the lock server the boot file names
    fsmLock();
    fvTrans t;
    ASSERT_EQ(t.start(fvcUpdate), 1) << errors();
    fpiHandle<fvFDObj> fd;
    ASSERT_EQ(fd.open(bootFile.c_str(), fvcUpdate, 1), 1) << errors();
    std::vector<fsmOID> objects;
    for (int i = 0; i < kObjects; i++)
        objects.push_back(idValue<fsmOID>(("object" + std::to_string(i)).c_str()));
    for (const char *index : {"dbIndex", "fdIndex"}) {
        SCOPED_TRACE(index);
        const scopes::Entries e = entriesOf(idValue<fsmOID>(index));
        EXPECT_TRUE(sameOids(e.objects, objects)) << e.objects.size() << " entries\n" << errors();
        EXPECT_EQ(e.oidEntries, size_t(kObjects));
    }
    releaseObjects();
    EXPECT_EQ(t.commit(), 1) << errors();
}

}  // namespace
