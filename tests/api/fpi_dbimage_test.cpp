// The image, tie-breaker and quorum members of database handles and
// references: the questions about a database's images and their names in
// the session's buffers, weights, the partition of the only image, the
// walk over the partitions with an image (kind 23), reading without a
// quorum, and the error paths (the questions never raise, the changes
// raise the object manager's error and change nothing). On the booted
// federated database of tests/support's SystemDatabase; the tie-breaker's
// tests run with the federation and two partitions each having a lock
// server in a process of its own and the database's file behind a data
// server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api_fixture.h"
#include "ftm_entries.h"
#include "fvams_process.h"
#include "fvtest.h"
#include "objects/fom_catcls.h"
#include "objects/fom_db.h"
#include "objects/fom_dbrep.h"
#include "objects/fom_file.h"
#include "objects/fom_lfd.h"
#include "objlocks_ls_fixture.h"
#include "partition_ls_fixture.h"
#include "sysdb_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<uint32_t> numbersOf(const std::vector<Signalled> &entries) {
    std::vector<uint32_t> n;
    for (const auto &e : entries) n.push_back(e.number);
    return n;
}

// The partitions a kind-23 walk delivers, and whether it then keeps
// answering false with a null handle.
struct Walk {
    std::vector<uint16_t> partitions;
    bool staysEnded = true;
};

template <class Scope> Walk walkImages(const Scope &database) {
    Walk walk;
    fpiItr<fvAPObj> it;
    EXPECT_EQ(database.partitionsContainingImage(it), 1);
    EXPECT_EQ(it.iteratorKind(), 23);
    EXPECT_FALSE(it.isValidAP());
    for (int guard = 0; guard < 10 && it.next(); ++guard) walk.partitions.push_back(it.h.oid.db);
    for (int i = 0; i < 3; ++i) walk.staysEnded = walk.staysEnded && !it.next() && !it.isValidAP();
    return walk;
}

constexpr uint32_t kTypeI = 1810071;

// A persistent class of the tests' objects.
class IObj : public fvObj {
public:
    static const uint32_t fpiTypeN = kTypeI;
    fpiPersistentNewForms(kTypeI)
    IObj() : value(4) {}
    explicit IObj(fvInternalObj tag) : fvObj(tag) {}
    int fvIsKindOf(unsigned int t) const override { return t == kTypeI || fvObj::fvIsKindOf(t); }
    unsigned int fvGetTypeN() const override { return kTypeI; }
    ~IObj() override { ++destroyed; }
    int32_t value;
    static int destroyed;
};
int IObj::destroyed = 0;

void declareIObj() {
    static const bool once = [] {
        complete(kTypeI, {base(ftmFindEntry(fpiTypeObj)), rec(ftmAtInt32)});
        const IObj object(fvcInternalObj);
        ftmStealVtbls(kTypeI, &object);
        return true;
    }();
    (void)once;
}

class DatabaseImages : public SystemDatabase {
protected:
    DatabaseImages() { journal = true; }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SystemDatabase::SetUp());
        declareIObj();
        fciSetIsSMInit(1);
        session = fpiSessionDataGetFunction();
        ASSERT_NE(session, nullptr);
        ASSERT_EQ(fd.open(bootFile.c_str(), fvcUpdate), 1) << errors();
        db = new (fd) fvDBObj("imaged");
        ASSERT_TRUE(db.isValidDB()) << errors();
        ASSERT_NO_FATAL_FAILURE(commitAndReopen());
        boot.set_APID(kBootPartition);
        signalled().clear();
    }
    void TearDown() override {
        fvException::_enabled = 0;
        SystemDatabase::TearDown();
    }
    std::vector<uint32_t> numbers() const { return numbersOf(signalled()); }
    void commitAndReopen() {
        ASSERT_NO_FATAL_FAILURE(commit());
        ASSERT_EQ(fd.open(bootFile.c_str(), fvcUpdate), 1) << errors();
    }

    fpiSessionData *session = nullptr;
    fpiHandle<fvFDObj> fd;
    fpiHandle<fvDBObj> db;
    fpiHandle<fvAPObj> boot;  // the federation's own partition, which holds db's image
};

TEST_F(DatabaseImages, TheQuestionsAboutADatabaseOfOneImage) {
    fpiRef<fvDBObj> ref;
    ref = db;
    fpiHandle<fvAPObj> elsewhere;
    elsewhere.set_APID(77);
    for (int byRef = 0; byRef < 2; ++byRef) {
        SCOPED_TRACE(byRef ? "reference" : "handle");
        auto ask = [&](auto member) { return byRef ? member(ref) : member(db); };
        EXPECT_EQ(ask([](const auto &d) { return d.isReplicated(); }), 0);
        EXPECT_EQ(ask([](const auto &d) { return d.numImages(); }), 1);
        EXPECT_EQ(ask([&](const auto &d) { return d.hasImageIn(boot); }), 1);
        EXPECT_EQ(ask([&](const auto &d) { return d.hasImageIn(elsewhere); }), 0);
        EXPECT_EQ(ask([](const auto &d) { return d.isAvailable(); }), 1);
        EXPECT_EQ(ask([&](const auto &d) { return d.isImageAvailable(boot); }), 1);
        EXPECT_EQ(ask([&](const auto &d) { return d.getImageWeight(boot); }), 1u);
        EXPECT_EQ(ask([](const auto &d) { return d.getTieBreaker(); }).h.oid.db, 0);
        EXPECT_EQ(ask([](const auto &d) { return d.getTieBreaker(); }).kind(), fpiKindAP);
        EXPECT_EQ(ask([](const auto &d) { return d.getAllowNonQuorumRead(); }), 0);
        EXPECT_EQ(ask([](const auto &d) { return d.isNonQuorumRead(); }), 0);
        EXPECT_EQ(ask([](const auto &d) { return d.negotiateQuorum(fvcRead); }), 1);
        EXPECT_THAT(numbers(), IsEmpty()) << errors();
    }
    // The file's names as the catalog holds them: those of the database's
    // file, in the session's buffers.
    const std::string host = db.hostName(), directory = db.pathName(), file = db.fileName();
    EXPECT_STREQ(db.getImageHostName(boot), host.c_str());
    EXPECT_EQ(db.getImageHostName(boot), session->imageHost);
    EXPECT_STREQ(ref.getImagePathName(boot), directory.c_str());
    EXPECT_EQ(ref.getImagePathName(boot), session->imagePath);
    EXPECT_STREQ(db.getImageFileName(boot), file.c_str());
    EXPECT_EQ(db.getImageFileName(boot), session->imageFile);
    EXPECT_EQ(file.rfind(directory, 0), 0u) << file << " in " << directory;
}

// The handle, the temporary and the reference forms of containingPartition
// name the same partition, from a handle and from a reference.
TEST_F(DatabaseImages, EveryFormOfContainingPartitionGivesTheSamePartition) {
    fpiHandle<fvAPObj> intoHandle;
    intoHandle.set_APID(5);
    EXPECT_EQ(&db.containingPartition(intoHandle), &intoHandle);
    EXPECT_TRUE(intoHandle.isValidAP());
    EXPECT_EQ(intoHandle.h.oid.db, kBootPartition);
    EXPECT_EQ(db.containingPartition().h.oid.db, kBootPartition);
    fpiRef<fvAPObj> intoRef;
    EXPECT_EQ(&db.containingPartition(intoRef), &intoRef);
    EXPECT_EQ(intoRef.id.db, kBootPartition);
    EXPECT_EQ(intoRef.id.oc, 0);

    fpiRef<fvDBObj> ref;
    ref = db;
    fpiRef<fvAPObj> fromRef;
    ref.containingPartition(fromRef);
    EXPECT_EQ(fromRef.id.db, kBootPartition);
    EXPECT_EQ(ref.containingPartition().h.oid.db, kBootPartition);
    fpiHandle<fvAPObj> fromRefHandle;
    EXPECT_EQ(ref.containingPartition(fromRefHandle).h.oid.db, kBootPartition);
    EXPECT_THAT(numbers(), IsEmpty()) << errors();
}

TEST_F(DatabaseImages, TheWalkOverOneImageDeliversItsPartitionOnce) {
    const Walk walk = walkImages(db);
    EXPECT_THAT(walk.partitions, ElementsAre(kBootPartition));
    EXPECT_TRUE(walk.staysEnded);
    fpiRef<fvDBObj> ref;
    ref = db;
    EXPECT_THAT(walkImages(ref).partitions, ElementsAre(kBootPartition));
    EXPECT_THAT(numbers(), IsEmpty()) << errors();

    // A started walk is started again from the first image, on the same
    // iterator, also after another kind of walk ran on it.
    fpiItr<fvAPObj> it;
    ASSERT_EQ(fd.contains(it), 1) << errors();
    ASSERT_EQ(db.partitionsContainingImage(it), 1);
    ASSERT_TRUE(it.next());
    ASSERT_EQ(db.partitionsContainingImage(it), 1);
    EXPECT_FALSE(it.isValidAP());
    ASSERT_TRUE(it.next());
    EXPECT_EQ(it.h.oid.db, kBootPartition);
    EXPECT_FALSE(it.next());
}

// The weight and the switch for reading without a quorum change through
// the handle and the reference, and a switch already as asked is left.
TEST_F(DatabaseImages, WeightAndNonQuorumReadChange) {
    fpiRef<fvDBObj> ref;
    ref = db;
    EXPECT_EQ(db.setImageWeight(boot, 5), 1) << errors();
    EXPECT_EQ(ref.getImageWeight(boot), 5u);
    EXPECT_EQ(ref.setImageWeight(boot, 3), 1) << errors();
    EXPECT_EQ(db.getImageWeight(boot), 3u);
    ASSERT_NO_FATAL_FAILURE(commitAndReopen());
    EXPECT_EQ(db.getImageWeight(boot), 3u);

    EXPECT_EQ(db.setAllowNonQuorumRead(0), 1) << errors();  // not allowed: nothing to do
    EXPECT_EQ(db.getAllowNonQuorumRead(), 0);
    EXPECT_EQ(db.setAllowNonQuorumRead(1), 1) << errors();
    EXPECT_EQ(db.getAllowNonQuorumRead(), 1);
    EXPECT_EQ(ref.getAllowNonQuorumRead(), 1);
    EXPECT_EQ(db.setAllowNonQuorumRead(7), 1) << errors();  // allowed already
    EXPECT_EQ(db.getAllowNonQuorumRead(), 1);
    EXPECT_EQ(ref.setAllowNonQuorumRead(0), 1) << errors();
    EXPECT_EQ(db.getAllowNonQuorumRead(), 0);
    EXPECT_THAT(numbers(), IsEmpty()) << errors();
    // Reading without a quorum is never needed for a database of one
    // image, even when allowed.
    EXPECT_EQ(db.setAllowNonQuorumRead(1), 1) << errors();
    EXPECT_EQ(db.negotiateQuorum(fvcRead), 1) << errors();
    EXPECT_EQ(db.isNonQuorumRead(), 0);
}

// A name that does not fit its session buffer gives null after 307 and
// writes nothing past the buffer. No database can be made here with a file
// name of 1024 characters, one more than the file-name buffer takes with
// its terminator: the test writes it into the database object of the
// image's partition.
TEST_F(DatabaseImages, ANameLongerThanItsBufferIsRefusedWithoutOverrun) {
    const std::string host = db.hostName();
    const uint16_t catalog = fomSystemDBOf(kBootPartition);
    fomHandle object;
    ASSERT_EQ(fomProbeDBObj(catalog, db.h.oid.db, &object, fomDBModeUpdate), fomSuccess)
        << errors();
    const std::string directory = dir.path() + "/" + std::string(200, 'd');
    const std::string longFile =
        directory + "/" + std::string(fpiImageFileSize - directory.size() - 1, 'f');
    ASSERT_EQ(longFile.size(), size_t(fpiImageFileSize));
    ASSERT_EQ(fomSetFileIdPath(&static_cast<fomDB2 *>(object.data)->file, longFile.c_str()),
              fomSuccess)
        << errors();
    fomCloseObj(&object, 0, fomGetWS());
    ASSERT_EQ(fomCloseCatOC(catalog, fomDBModeUpdate), fomSuccess) << errors();
    // What follows the file-name buffer in the session block.
    void *const scratch = session->varrayScratch;
    const size_t scratchSize = session->varrayScratchSize;
    signalled().clear();
    EXPECT_EQ(db.getImageFileName(boot), nullptr);
    EXPECT_THAT(numbers(), ElementsAre(307u));
    EXPECT_EQ(signalled()[0].level, fvErrorLevelError);
    EXPECT_EQ(signalled()[0].text.rfind("fvHandle(fvDBObj)::getImageFileName(): ", 0), 0u)
        << errors();
    EXPECT_EQ(session->imageFile[0], '\0');
    EXPECT_EQ(session->varrayScratch, scratch);
    EXPECT_EQ(session->varrayScratchSize, scratchSize);
    // The other names fit.
    signalled().clear();
    EXPECT_STREQ(db.getImagePathName(boot), directory.c_str()) << errors();
    EXPECT_STREQ(db.getImageHostName(boot), host.c_str()) << errors();
}

// The second call of a name member overwrites the first call's buffer.
TEST_F(DatabaseImages, TheNextCallOfAKindOverwritesTheBuffer) {
    fpiHandle<fvDBObj> other = new (fd) fvDBObj("other");
    ASSERT_TRUE(other.isValidDB()) << errors();
    const std::string mine = db.fileName(), its = other.fileName();
    ASSERT_NE(mine, its);
    const char *first = db.getImageFileName(boot);
    ASSERT_NE(first, nullptr) << errors();
    EXPECT_STREQ(first, mine.c_str());
    EXPECT_EQ(other.getImageFileName(boot), first);
    EXPECT_STREQ(first, its.c_str());
    // A failing call empties it.
    fpiHandle<fvAPObj> elsewhere;
    elsewhere.set_APID(77);
    EXPECT_EQ(db.getImageFileName(elsewhere), nullptr);
    EXPECT_STREQ(first, "");
}

// A database number the object manager does not know: each question
// answers 0, null or a null partition after the object manager's error,
// named by the member's error-context text, and raises nothing even with
// exceptions on.
TEST_F(DatabaseImages, QuestionsAboutAnUnknownDatabaseAnswerZeroAndNeverRaise) {
    fpiHandle<fvDBObj> unknown;
    unknown.setNumber(999);
    struct Case {
        const char *member;
        std::function<bool()> answersNothing;
    };
    const std::vector<Case> cases = {
        {"numImages", [&] { return unknown.numImages() == 0; }},
        {"isReplicated", [&] { return unknown.isReplicated() == 0; }},
        {"hasImageIn", [&] { return unknown.hasImageIn(boot) == 0; }},
        {"getImageWeight", [&] { return unknown.getImageWeight(boot) == 0; }},
        {"getImageHostName", [&] { return unknown.getImageHostName(boot) == nullptr; }},
        {"getImagePathName", [&] { return unknown.getImagePathName(boot) == nullptr; }},
        {"getImageFileName", [&] { return unknown.getImageFileName(boot) == nullptr; }},
        {"getTieBreaker", [&] { return unknown.getTieBreaker().h.oid.db == 0; }},
        {"containingPartition", [&] { return unknown.containingPartition().h.oid.db == 0; }},
        {"negotiateQuorum", [&] { return unknown.negotiateQuorum(fvcRead) == 0; }},
    };
    for (const Case &c : cases) {
        bool nothing = false;
        EXPECT_EQ(apitest::raisedBy([&] { nothing = c.answersNothing(); }), 0u) << c.member;
        EXPECT_TRUE(nothing) << c.member;
        signalled().clear();
        EXPECT_TRUE(c.answersNothing()) << c.member;
        ASSERT_FALSE(signalled().empty()) << c.member;
        const std::string context = std::string("fvHandle(fvDBObj)::") + c.member + "(): ";
        EXPECT_EQ(signalled()[0].text.rfind(context, 0), 0u) << c.member << ": " << errors();
    }
    // A partition handle of an earlier answer is left null by a failure.
    fpiHandle<fvAPObj> partition;
    partition.set_APID(kBootPartition);
    unknown.containingPartition(partition);
    EXPECT_EQ(partition.h.oid.db, 0);
    EXPECT_EQ(partition.kind(), fpiKindAP);
    // The walk over an unknown database's images ends at once.
    Walk walk;
    EXPECT_EQ(apitest::raisedBy([&] { walk = walkImages(unknown); }), 0u);
    EXPECT_TRUE(walk.partitions.empty());
    EXPECT_TRUE(walk.staysEnded);
}

// A change the object manager refuses raises its error through
// fvThrowException, answers 0 with exceptions off, and leaves things as
// they were.
TEST_F(DatabaseImages, RefusedChangesRaiseAndChangeNothing) {
    fpiHandle<fvAPObj> elsewhere;
    elsewhere.set_APID(77);
    fpiHandle<fvAPObj> none;  // a null partition: removes the tie-breaker
    struct Case {
        const char *member;
        std::function<int()> call;
        uint32_t number;
    };
    const std::vector<Case> cases = {
        {"setImageWeight", [&] { return db.setImageWeight(boot, 0); }, 2194},
        {"setImageWeight", [&] { return db.setImageWeight(elsewhere, 4); }, 2200},
        {"setTieBreaker", [&] { return db.setTieBreaker(none); }, 2652},
        {"setTieBreaker", [&] { return db.setTieBreaker(boot); }, 2203},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.member);
        EXPECT_EQ(apitest::raisedBy([&] { c.call(); }), c.number);
        signalled().clear();
        EXPECT_EQ(c.call(), 0);
        EXPECT_THAT(numbers(), ElementsAre(c.number)) << errors();
        const std::string context = std::string("fvHandle(fvDBObj)::") + c.member + "(): ";
        EXPECT_EQ(signalled()[0].text.rfind(context, 0), 0u) << errors();
        EXPECT_EQ(db.getImageWeight(boot), 1u);
        EXPECT_EQ(db.getTieBreaker().h.oid.db, 0);
        EXPECT_EQ(db.numImages(), 1);
    }
    // The refusals left a transaction that commits the database as it was.
    ASSERT_NO_FATAL_FAILURE(commitAndReopen());
    EXPECT_EQ(db.getImageWeight(boot), 1u);
    EXPECT_EQ(db.numImages(), 1);
}

// ---- Deleting the last image -----------------------------------------------------------------

// The last image goes only with the database: without the flag the
// deletion is refused (2193, raised) and the database stays; with it the
// database is deleted as fvDelete deletes it: the session's handles into it
// are cleared, and neither the handle nor the session's default database
// names it any more.
TEST_F(DatabaseImages, DeletingTheLastImageDeletesTheDatabaseOnlyWhenAsked) {
    IObj *first = new (db) IObj;
    IObj *second = new (db) IObj;
    ASSERT_TRUE(fpiIsStorePers(first) && fpiIsStorePers(second)) << errors();
    const fvId kept = first->fvThisId();
    {
        // The handles take the creations' open references over.
        fpiHandle<IObj> h1(first), h2(second);
    }
    const std::string file = db.fileName();
    ASSERT_NO_FATAL_FAILURE(commitAndReopen());
    session->defaultDBHandle = db;

    EXPECT_EQ(apitest::raisedBy([&] { db.deleteImage(boot, 0); }), 2193u);
    signalled().clear();
    EXPECT_EQ(db.deleteImage(boot, 0), 0);
    EXPECT_THAT(numbers(), ElementsAre(2193u));
    EXPECT_EQ(signalled()[0].text.rfind("fvHandle(fvDBObj)::deleteImage(): ", 0), 0u)
        << errors();
    EXPECT_EQ(db.numImages(), 1);
    EXPECT_TRUE(db.isValid());

    // Open handles on an object and a container of the database.
    fpiHandle<IObj> open(kept);
    ASSERT_NE(*open, nullptr) << errors();
    fpiHandle<fvContObj> container = db.getDefaultContObj(fvcRead);
    ASSERT_TRUE(container.isOpen()) << errors();
    ASSERT_TRUE(open.isOpen());
    const uint16_t number = db.h.oid.db;
    signalled().clear();
    ASSERT_EQ(db.deleteImage(boot, 1), 1) << errors();
    EXPECT_FALSE(container.isOpen());
    EXPECT_FALSE(open.isOpen());
    EXPECT_EQ(open.h.data, nullptr);
    EXPECT_EQ(db.h.oid.db, 0);
    EXPECT_EQ(session->defaultDBHandle.h.oid.db, 0);
    fpiHandle<fvDBObj> gone;
    gone.setNumber(number);
    EXPECT_FALSE(gone.isValid());
    ASSERT_NO_FATAL_FAILURE(commitAndReopen());
    EXPECT_FALSE(gone.isValid());
    EXPECT_EQ(access(file.c_str(), F_OK), -1);
}

// Deleting a database, with its last image or through fvDelete, destroys
// every object in it: the destructor of each object of its default
// container and of a container of its own runs once, and the session's
// open handles on them are cleared.
TEST_F(DatabaseImages, DeletingADatabaseRunsEachObjectsDestructorAndClearsItsHandles) {
    const struct {
        const char *label;
        std::function<int(fpiHandle<fvDBObj> &)> remove;
    } ways[] = {
        {"its last image deleted", [&](fpiHandle<fvDBObj> &d) { return d.deleteImage(boot, 1); }},
        {"fvDelete", [](fpiHandle<fvDBObj> &d) { return fvDelete(d); }},
    };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.label);
        fpiHandle<fvDBObj> victim = new (fd) fvDBObj("victim");
        ASSERT_TRUE(victim.isValidDB()) << errors();
        std::vector<fvId> objects;
        fvId extraId;
        {
            const fpiHandle<fvContObj> extra = new ("extra", 0, 0, 0, victim) fvContObj;
            ASSERT_TRUE(extra.isOpen()) << errors();
            extraId = extra.id();
            for (int i = 0; i < 5; ++i) {
                // The handle takes the creation's open reference over.
                const fpiHandle<IObj> made(i < 3 ? new (victim) IObj : new (extra) IObj);
                ASSERT_TRUE(made.isOpen()) << errors();
                objects.push_back(made.id());
            }
        }
        EXPECT_NE(objects[0].oc, objects[4].oc);
        const std::string file = victim.fileName();
        ASSERT_NO_FATAL_FAILURE(commitAndReopen());

        fpiHandle<IObj> inDefault(objects[0]), inExtra(objects[4]);
        ASSERT_NE(*inDefault, nullptr) << errors();
        ASSERT_NE(*inExtra, nullptr) << errors();
        fpiHandle<fvContObj> container(extraId);
        ASSERT_EQ(container.open(fvcRead), 1) << errors();
        IObj::destroyed = 0;
        signalled().clear();
        ASSERT_EQ(way.remove(victim), 1) << errors();
        EXPECT_EQ(IObj::destroyed, 5);
        EXPECT_THAT(numbers(), IsEmpty()) << errors();
        for (const fvHandleBase *h : {static_cast<const fvHandleBase *>(&inDefault),
                                      static_cast<const fvHandleBase *>(&inExtra),
                                      static_cast<const fvHandleBase *>(&container)}) {
            EXPECT_FALSE(h->isOpen());
            EXPECT_EQ(h->h.data, nullptr);
        }
        EXPECT_EQ(victim.h.oid.db, 0);
        ASSERT_NO_FATAL_FAILURE(commitAndReopen());
        EXPECT_EQ(access(file.c_str(), F_OK), -1);
        EXPECT_EQ(IObj::destroyed, 5);
    }
}

// ---- With lock servers and data servers ------------------------------------------------

// The federation and the partitions east and west each with a lock server
// in a process of its own; the database "served" has its image in the
// federation's partition, its file behind a data server.
class ServedImages : public objlocks::WithLockServer<SystemDatabase> {
protected:
    struct Partition {
        std::string name;
        uint16_t port = 0;
        std::string lockHost;
        objlocks::Child server;
        fpiHandle<fvAPObj> handle;
    };

    ServedImages() {
        journal = true;
        east.name = "east";
        west.name = "west";
        for (Partition *p : {&east, &west}) {
            p->port = fvtest::freeLoopbackPort();
            p->lockHost = std::string(fnmLocalHostName()) + ":" + std::to_string(p->port);
        }
    }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SystemDatabase::SetUp());
        fciSetIsSMInit(1);
        // No transaction of this process is open while the servers start.
        releaseObjects();
        ASSERT_EQ(fomAbortTran(0), fomSuccess) << errors();
        ASSERT_NO_FATAL_FAILURE(startServer());
        for (Partition *p : {&east, &west})
            ASSERT_NO_FATAL_FAILURE(objlocks::startPartitionServer(
                dir, p->name, sysFileOf(*p), p->lockHost, p->port, pageSize, &p->server));
        ams = fvtest::fvamsUnder(dir.file("ams"));
        ASSERT_TRUE(ams->start()) << ams->error();
        ASSERT_NO_FATAL_FAILURE(beginHere());
        ASSERT_EQ(fd.open(bootFile.c_str(), fvcUpdate), 1) << errors();
        const std::string path = servedFile("served.fv");
        db = new (fd) fvDBObj("served", 0, 0, ams->host().c_str(), path.c_str());
        ASSERT_TRUE(db.isValidDB()) << errors();
        for (Partition *p : {&east, &west}) {
            const std::string boot = dir.file(p->name + ".boot");
            p->handle = new (fd) fvAPObj(p->name.c_str(), p->lockHost.c_str(), "",
                                         sysFileOf(*p).c_str(), "", boot.c_str());
            ASSERT_TRUE(p->handle.isValidAP()) << errors();
        }
        ASSERT_NO_FATAL_FAILURE(commitAndReopen());
        signalled().clear();
    }

    void TearDown() override {
        fvException::_enabled = 0;
        WithLockServer<SystemDatabase>::TearDown();
        east.server.kill();
        west.server.kill();
        if (ams != nullptr) ams->kill();
    }

    std::string sysFileOf(const Partition &p) const { return dir.file(p.name + ".FDDB"); }
    // A file in the data server's directory.
    std::string servedFile(const std::string &name) const { return dir.file("ams/root/" + name); }
    std::vector<uint32_t> numbers() const { return numbersOf(signalled()); }
    void commitAndReopen() {
        releaseObjects();
        ASSERT_NO_FATAL_FAILURE(commit());
        ASSERT_EQ(fd.open(bootFile.c_str(), fvcUpdate), 1) << errors();
    }

    Partition east, west;
    std::unique_ptr<fvtest::FvamsProcess> ams;
    fpiHandle<fvFDObj> fd;
    fpiHandle<fvDBObj> db;
};

// setTieBreaker with a partition sets or moves the tie-breaker, which
// getTieBreaker then names; with a null partition handle, in either of its
// forms, it removes it.
TEST_F(ServedImages, SetTieBreakerSetsMovesAndRemoves) {
    fpiRef<fvDBObj> ref;
    ref = db;
    EXPECT_EQ(db.getTieBreaker().h.oid.db, 0);
    ASSERT_EQ(db.setTieBreaker(east.handle), 1) << errors();
    EXPECT_EQ(db.getTieBreaker().h.oid.db, east.handle.h.oid.db);
    ASSERT_NO_FATAL_FAILURE(commitAndReopen());
    EXPECT_EQ(ref.getTieBreaker().h.oid.db, east.handle.h.oid.db);
    ASSERT_EQ(ref.setTieBreaker(west.handle), 1) << errors();
    EXPECT_EQ(db.getTieBreaker().h.oid.db, west.handle.h.oid.db);
    // A tie-breaker votes but holds no image.
    EXPECT_EQ(db.numImages(), 1);
    EXPECT_EQ(db.isReplicated(), 0);
    EXPECT_EQ(db.hasImageIn(west.handle), 0);
    EXPECT_EQ(db.negotiateQuorum(fvcRead), 1) << errors();
    EXPECT_THAT(numbers(), IsEmpty()) << errors();

    fpiHandle<fvAPObj> numberedNull;  // kind 4, all numbers 0
    fpiHandle<fvAPObj> objectNull;    // kind 0, both pointers null
    objectNull.h = fomHandle();
    fpiHandle<fvAPObj> identifierNull;  // kind 1, all numbers 0
    identifierNull.h = fomHandle();
    identifierNull.h.kind = fpiKindId;
    for (const fpiHandle<fvAPObj> *none : {&numberedNull, &objectNull, &identifierNull}) {
        SCOPED_TRACE(int(none->h.kind));
        EXPECT_EQ(db.setTieBreaker(*none), 1) << errors();
        EXPECT_EQ(db.getTieBreaker().h.oid.db, 0);
        ASSERT_NO_FATAL_FAILURE(commitAndReopen());
        EXPECT_EQ(db.getTieBreaker().h.oid.db, 0);
        ASSERT_EQ(db.setTieBreaker(east.handle), 1) << errors();
    }
    // The partition the tie-breaker is in already is refused, and raised.
    EXPECT_EQ(apitest::raisedBy([&] { db.setTieBreaker(east.handle); }), 2209u);
    EXPECT_EQ(db.getTieBreaker().h.oid.db, east.handle.h.oid.db);
}


// Images added through replicate: the walk delivers their partitions in
// the catalog's order (the order of their creation, not of their
// numbers), and next after the end keeps answering 0; each image's file
// names come from the catalog; the partition of the only image is refused
// for a replicated database.
TEST_F(ServedImages, ReplicatedImagesInCatalogOrder) {
    fpiRef<fvDBObj> ref;
    ref = db;
    ASSERT_EQ(db.replicate(west.handle, ams->host().c_str(), servedFile("west.fv").c_str(), 2), 1)
        << errors();
    ASSERT_EQ(ref.replicate(east.handle, ams->host().c_str(), servedFile("east.fv").c_str(), 3),
              1)
        << errors();
    EXPECT_EQ(db.numImages(), 3);
    EXPECT_EQ(db.isReplicated(), 1);
    ASSERT_NO_FATAL_FAILURE(commitAndReopen());
    const uint16_t eastId = east.handle.h.oid.db, westId = west.handle.h.oid.db;
    ASSERT_LT(eastId, westId);
    const Walk walk = walkImages(db);
    EXPECT_THAT(walk.partitions, ElementsAre(kBootPartition, westId, eastId));
    EXPECT_TRUE(walk.staysEnded);
    EXPECT_THAT(walkImages(ref).partitions, ElementsAre(kBootPartition, westId, eastId));
    EXPECT_EQ(ref.numImages(), 3);
    EXPECT_EQ(db.hasImageIn(east.handle), 1);
    EXPECT_EQ(db.getImageWeight(west.handle), 2u);
    EXPECT_EQ(ref.getImageWeight(east.handle), 3u);
    for (const Partition *p : {&east, &west}) {
        SCOPED_TRACE(p->name);
        EXPECT_EQ(db.isImageAvailable(p->handle), 1) << errors();
        EXPECT_STREQ(db.getImageHostName(p->handle), ams->host().c_str());
        EXPECT_STREQ(db.getImagePathName(p->handle), dir.file("ams/root").c_str());
        EXPECT_STREQ(db.getImageFileName(p->handle), servedFile(p->name + ".fv").c_str());
    }
    EXPECT_EQ(db.isAvailable(), 1);
    EXPECT_EQ(db.negotiateQuorum(fvcRead), 1) << errors();
    EXPECT_THAT(numbers(), IsEmpty()) << errors();
    // Several images: no single containing partition.
    fpiRef<fvAPObj> partition;
    db.containingPartition(partition);
    EXPECT_EQ(partition.id.db, 0);
    EXPECT_THAT(numbers(), ElementsAre(2196u));

    // Deleting one image leaves two.
    signalled().clear();
    ASSERT_EQ(db.deleteImage(west.handle, 0), 1) << errors();
    ASSERT_NO_FATAL_FAILURE(commitAndReopen());
    EXPECT_THAT(walkImages(db).partitions, ElementsAre(kBootPartition, eastId));
    EXPECT_EQ(access(servedFile("west.fv").c_str(), F_OK), -1);
}

// replicate into the partition of the tie-breaker, or with a weight of 0,
// raises the object manager's refusal and adds nothing.
TEST_F(ServedImages, RefusedImagesRaiseAndAddNothing) {
    ASSERT_EQ(db.setTieBreaker(west.handle), 1) << errors();
    ASSERT_NO_FATAL_FAILURE(commitAndReopen());
    struct Case {
        const char *what;
        const Partition *into;
        unsigned weight;
        uint32_t number;
    };
    for (const Case &c : {Case{"the tie-breaker's partition", &west, 1, 2212},
                          Case{"a weight of 0", &east, 0, 2194}}) {
        SCOPED_TRACE(c.what);
        const std::string file = servedFile(c.into->name + ".fv");
        auto call = [&] {
            return db.replicate(c.into->handle, ams->host().c_str(), file.c_str(), c.weight);
        };
        EXPECT_EQ(apitest::raisedBy([&] { call(); }), c.number);
        signalled().clear();
        EXPECT_EQ(call(), 0);
        ASSERT_FALSE(signalled().empty());
        EXPECT_EQ(signalled()[0].number, c.number) << errors();
        EXPECT_EQ(signalled()[0].text.rfind("fvHandle(fvDBObj)::replicate(): ", 0), 0u)
            << errors();
        EXPECT_EQ(db.numImages(), 1);
        EXPECT_EQ(db.hasImageIn(c.into->handle), 0);
        EXPECT_EQ(access(file.c_str(), F_OK), -1);
    }
    EXPECT_EQ(db.getTieBreaker().h.oid.db, west.handle.h.oid.db);
}

}  // namespace
